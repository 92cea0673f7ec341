// Pipe tables without the parts the table syntax requires. A headerless
// table starts with its separator row: an empty header row is put above it.
// A relaxed table has no separator row: a marker comment goes above it and a
// separator under its first row; after rendering, the core turns the header
// of each marked table back into a body row. Code is copied untouched.
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "passes/block_extensions.h"
#include "base/c_string.h"
#include "base/pass_result.h"
#include "base/skip_regions.h"
#include "base/text_edit.h"
#include "base/text_trim.h"

namespace druvo {

namespace {

constexpr std::string_view relaxed_table_marker = "<!--druvo-relaxed-table-->\n";

// Only "-" and white space, with more than two "-": a thematic break.
bool is_rule_line(std::string_view line) {
    size_t dashes = 0;
    for (char c : trim_spaces_tabs_start(line)) {
        if (c == '-') {
            ++dashes;
        } else if (!is_space_or_newline(c)) {
            return false;
        }
    }
    return dashes > 2;
}

bool is_separator_row(std::string_view line) {
    if (is_rule_line(line)) return false;
    bool dash = false;
    bool pipe = false;
    for (char c : line) {
        if (c == '-') {
            dash = true;
        } else if (c == '|') {
            pipe = true;
        } else if (!is_blank(c) && c != '+' && c != ':') {
            return false;
        }
    }
    return dash && pipe;
}

// A "|" and something that is neither "-", "|" nor white space.
bool is_content_row(std::string_view line) {
    bool pipe = false;
    bool content = false;
    for (char c : line) {
        if (c == '|') {
            pipe = true;
        } else if (c != '-' && !is_space_or_newline(c)) {
            content = true;
        }
    }
    return pipe && content;
}

bool starts_with_pipe(std::string_view line) {
    return trim_spaces_tabs_start(line).starts_with('|');
}

// Calls `border(i)` for each pipe of the line outside code spans that no
// backslash escapes, and `in_code(i)` for each unescaped pipe inside a code
// span (a run of backticks closed by a run of the same length).
template <class Border, class InCode>
void scan_pipes(std::string_view line, Border &&border, InCode &&in_code) {
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\') {
            ++i;
        } else if (line[i] == '|') {
            border(i);
        } else if (line[i] == '`') {
            const size_t run = run_length(line, i, '`');
            size_t close = line.find('`', i + run);
            while (close != std::string_view::npos && run_length(line, close, '`') != run) {
                close = line.find('`', close + run_length(line, close, '`'));
            }
            if (close == std::string_view::npos) {
                i += run - 1;  // no closing run: the backticks are text
                continue;
            }
            for (size_t k = i + run; k < close; ++k) {
                if (line[k] == '|' && line[k - 1] != '\\') in_code(k);
            }
            i = close + run - 1;
        }
    }
}

// The cells the table parser sees in a row: pipes not escaped by a
// backslash split it, and a pipe at either end only closes it. Counting the
// ends this way keeps a row like `| a | b` or `a | b` from being sized one
// cell off, which would leave the inserted row unmatched and no table.
// Pipes inside code spans are no borders here: prose like "`--format=a|b`"
// is no row, and in a relaxed table they are escaped before the parser,
// which splits at every unescaped pipe, sees them (`escape_code_pipes`).
// 0 for a line without such pipes.
size_t cell_count(std::string_view line) {
    size_t pipes = 0;
    scan_pipes(line, [&](size_t) { ++pipes; }, [](size_t) {});
    if (pipes == 0) return 0;
    size_t cells = pipes + 1;
    if (starts_with_pipe(line)) --cells;
    size_t end = line.size();
    while (end > 0 && is_space_or_newline(line[end - 1])) --end;
    if (end > 0 && line[end - 1] == '|' && (end < 2 || line[end - 2] != '\\')) --cells;
    return cells;
}

// The cells of a line that may be a relaxed row: list items, quotes and
// headings with a "|" in their text ("* `fn` {Function|Promise}") are none.
size_t row_cells(std::string_view line) {
    const std::string_view rest = trim_spaces_tabs_start(line);
    if (rest.starts_with('>') || rest.starts_with('#') || starts_list_item(line)) return 0;
    return cell_count(line);
}

// Which lines are code and so copied as they are: fenced blocks (up to
// three blanks before a run of three or more backticks or tildes, closed by
// an at least as long run with nothing but white space after it, so that a
// "```js" line inside a block stays code) and indented code, which begins
// only where no paragraph goes on.
class CodeLines {
public:
    bool is_code(std::string_view line) {
        if (fence_char_ != 0) {
            if (closes_fence(line)) {
                fence_char_ = 0;
                paragraph_open_ = false;
            }
            return true;
        }
        if (opens_fence(line)) return true;
        if (is_blank_line(line)) {
            paragraph_open_ = false;
            return false;
        }
        if (!paragraph_open_ && is_indented_code_line(line)) return true;
        paragraph_open_ = !is_atx_heading(line);
        return false;
    }

private:
    static std::string_view fence_part(std::string_view line) {
        const size_t indent = leading_blanks(line);
        if (indent_width(line.substr(0, indent)) > 3) return {};
        return line.substr(indent);
    }

    static bool is_atx_heading(std::string_view line) {
        const std::string_view rest = fence_part(line);
        size_t level = 0;
        while (level < rest.size() && rest[level] == '#') ++level;
        return level >= 1 && level <= 6 && (level == rest.size() || is_blank(rest[level]));
    }

    bool opens_fence(std::string_view line) {
        const std::string_view rest = fence_part(line);
        if (rest.empty() || (rest.front() != '`' && rest.front() != '~')) return false;
        const size_t run = run_length(rest, 0, rest.front());
        if (run < 3) return false;
        // A backtick in a backtick fence's info string makes the line a code span.
        if (rest.front() == '`' && rest.find('`', run) != std::string_view::npos) return false;
        fence_char_ = rest.front();
        fence_length_ = run;
        return true;
    }

    bool closes_fence(std::string_view line) const {
        const std::string_view rest = fence_part(line);
        if (rest.empty() || rest.front() != fence_char_) return false;
        const size_t run = run_length(rest, 0, fence_char_);
        return run >= fence_length_ && is_blank_line(rest.substr(run));
    }

    char fence_char_ = 0;
    size_t fence_length_ = 0;
    bool paragraph_open_ = false;
};

// The empty header row put above a separator row with `cells` cells.
std::string empty_header_row(bool leading_pipe, size_t cells) {
    std::string row;
    if (leading_pipe) {
        row = "| ";
        for (size_t i = 0; i < cells; ++i) row += i + 1 < cells ? " | " : " |";
    } else {
        // The first " |" is read as the leading pipe, so one more is needed.
        for (size_t i = 0; i <= cells; ++i) row += " | ";
    }
    return row + "\n";
}

std::string separator_row(bool leading_pipe, size_t cells) {
    std::string row;
    if (leading_pipe) {
        row = "| ";
        for (size_t i = 0; i < cells; ++i) row += i + 1 < cells ? "--- | " : "--- |";
    } else {
        for (size_t i = 0; i < cells; ++i) row += "---|";
    }
    return row + "\n";
}

// Whether some separator row follows a line without cells: only then can a
// table be headerless. Reads only the lines that hold a "|".
bool may_hold_headerless_table(std::string_view text) {
    for (size_t pipe = text.find('|'); pipe != std::string_view::npos;) {
        const size_t start = text.rfind('\n', pipe) + 1;  // npos + 1 == 0
        const size_t newline = text.find('\n', pipe);
        const size_t end = newline == std::string_view::npos ? text.size() : newline;
        if (is_separator_row(text.substr(start, end - start))) {
            if (start <= 1) return true;  // no previous line, or an empty one
            const size_t previous = text.rfind('\n', start - 2) + 1;
            if (text.substr(previous, start - 1 - previous).find('|') == std::string_view::npos) {
                return true;
            }
        }
        if (newline == std::string_view::npos) break;
        pipe = text.find('|', newline);
    }
    return false;
}

PassResult insert_headerless_headers(std::string_view text) {
    if (!may_hold_headerless_table(text)) return std::nullopt;
    TextEdit edit(text);
    CodeLines code;
    LineReader lines(text, false);
    Line line;
    // A separator under any row with cells, even one of empty cells, is
    // that row's table: only one that starts a table is headerless.
    bool previous_has_cells = false;
    while (lines.next(line)) {
        const std::string_view content = line.content;
        if (code.is_code(content)) {
            previous_has_cells = false;
            continue;
        }
        if (!previous_has_cells && is_separator_row(content)) {
            LineReader ahead(text.substr(line.end()), false);
            Line next;
            while (ahead.next(next) && is_blank_line(next.content)) {
            }
            if (is_content_row(next.content)) {
                const size_t cells = cell_count(content);
                edit.replace(line.start, line.start,
                             empty_header_row(starts_with_pipe(content), cells == 0 ? 1 : cells));
            }
        }
        previous_has_cells = content.find('|') != std::string_view::npos;
    }
    return edit.finish();
}

// Consecutive rows of one cell count, waiting for what ends them.
class RelaxedTables {
public:
    explicit RelaxedTables(std::string_view text) : edit_(text) {}

    PassResult run(std::string_view text) {
        CodeLines code;
        LineReader lines(text, false);
        Line line;
        while (lines.next(line)) {
            const std::string_view content = line.content;
            if (code.is_code(content)) {
                finish_table();
                in_pipe_table_ = false;
                continue;
            }
            if (is_separator_row(content)) {
                // An ordinary pipe table, or a headerless one: left as it is.
                drop_rows();
                in_pipe_table_ = true;
                continue;
            }
            if (trim_spaces_tabs_start(content).starts_with('+')) {
                // A grid table's border: its rows are no relaxed table.
                drop_rows();
                continue;
            }
            const size_t cells = row_cells(content);
            if (cells == 0 || is_blank_line(content)) {
                finish_table();
                in_pipe_table_ = false;
                continue;
            }
            if (in_pipe_table_) continue;
            if (!rows_.empty() && cells != cells_) drop_rows();
            if (rows_.empty()) cells_ = cells;
            rows_.push_back(line);
        }
        finish_table();
        return edit_.finish();
    }

private:
    // The gathered rows stay as they are.
    void drop_rows() { rows_.clear(); }

    // A pipe inside a code span gets a backslash, which the table parser
    // takes away again, so that the span stays whole in its cell.
    void escape_code_pipes(const Line &row) {
        scan_pipes(row.content, [](size_t) {},
                   [&](size_t at) { edit_.replace(row.start + at, row.start + at, "\\"); });
    }

    void finish_table() {
        if (rows_.size() >= 2) {
            const Line &first = rows_.front();
            const size_t first_row_end = first.start + first.content.size();
            edit_.replace(first.start, first.start, relaxed_table_marker);
            escape_code_pipes(first);
            edit_.replace(first_row_end, rows_[1].start,
                          "\n" + separator_row(starts_with_pipe(first.content), cells_));
            for (size_t i = 1; i < rows_.size(); ++i) escape_code_pipes(rows_[i]);
        }
        rows_.clear();
    }

    TextEdit edit_;
    bool in_pipe_table_ = false;
    // The rows gathered so far; the vector keeps its room from table to table.
    std::vector<Line> rows_;
    size_t cells_ = 0;
};

// The relaxed pass's quick test: the same gathering of rows, over the lines
// that hold a "|" only, with fenced code passed over. Documents whose tables
// all have separator rows pay no line-by-line reading.
bool may_hold_relaxed_table(std::string_view text) {
    FencedBlocks fences(text);
    size_t previous_end = std::string_view::npos;  // where the last pipe line ended
    bool in_pipe_table = false;
    size_t rows = 0;
    size_t cells = 0;
    for (size_t pipe = text.find('|'); pipe != std::string_view::npos;) {
        const size_t start = text.rfind('\n', pipe) + 1;  // npos + 1 == 0
        const size_t newline = text.find('\n', pipe);
        const size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
        std::string_view line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (start != previous_end || fences.contains(start)) {
            // Lines without cells, or code, came between: the gathering ends.
            if (rows >= 2) return true;
            rows = 0;
            in_pipe_table = false;
        }
        previous_end = end;
        const size_t count = row_cells(line);
        if (fences.contains(start) || count == 0) {
            previous_end = std::string_view::npos;
        } else if (is_separator_row(line)) {
            rows = 0;
            in_pipe_table = true;
        } else if (trim_spaces_tabs_start(line).starts_with('+')) {
            rows = 0;
        } else if (!in_pipe_table) {
            if (rows > 0 && count != cells) rows = 0;
            if (rows == 0) cells = count;
            ++rows;
        }
        if (newline == std::string_view::npos) break;
        pipe = text.find('|', newline);
    }
    return rows >= 2;
}

PassResult insert_relaxed_table_separators(std::string_view text) {
    if (!may_hold_relaxed_table(text)) return std::nullopt;
    return RelaxedTables(text).run(text);
}

// Text passes run only on text holding a pipe.
template <class Pass>
char *run_table_pass(const char *text, Pass &&pass) noexcept {
    if (is_empty(text) || std::strchr(text, '|') == nullptr) return nullptr;
    PassResult result = guarded([&] { return pass(std::string_view(text)); });
    return result ? copy_to_c_string(*result) : nullptr;
}

}  // namespace

}  // namespace druvo

extern "C" {

char *druvo_process_headerless_tables(const char *text) {
    return druvo::run_table_pass(text, druvo::insert_headerless_headers);
}

char *druvo_process_relaxed_tables(const char *text) {
    return druvo::run_table_pass(text, druvo::insert_relaxed_table_separators);
}

char *druvo_process_relaxed_tables_with_progress(const char *text) {
    return druvo_process_relaxed_tables(text);
}

}  // extern "C"
