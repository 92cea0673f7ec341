// Pipe tables without the parts the table syntax requires. A headerless
// table starts with its separator row: an empty header row is put above it.
// A relaxed table has no separator row: a marker comment goes above it and a
// separator under its first row; after rendering, the core turns the header
// of each marked table back into a body row. Code and raw HTML blocks are
// copied untouched, and a pipe inside a code span, an HTML tag or element, or
// a link's parentheses is no cell border.
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "passes/block_extensions.h"
#include "base/ascii.h"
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

// The pipes of the line outside code spans (a run of backticks closed by a
// run of the same length on the line) that no backslash escapes.
size_t count_pipes(std::string_view line) {
    size_t pipes = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\') {
            ++i;
        } else if (line[i] == '|') {
            ++pipes;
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
            i = close + run - 1;
        }
    }
    return pipes;
}

// The cells the table parser sees in a row: pipes not escaped by a
// backslash split it, and a pipe at either end only closes it. Counting the
// ends this way keeps a row like `| a | b` or `a | b` from being sized one
// cell off, which would leave the inserted row unmatched and no table.
// Pipes inside code spans are no borders here: prose like "`--format=a|b`"
// is no row. 0 for a line without such pipes.
size_t cell_count(std::string_view line) {
    const size_t pipes = count_pipes(line);
    if (pipes == 0) return 0;
    size_t cells = pipes + 1;
    if (starts_with_pipe(line)) --cells;
    size_t end = line.size();
    while (end > 0 && is_space_or_newline(line[end - 1])) --end;
    if (end > 0 && line[end - 1] == '|' && (end < 2 || line[end - 2] != '\\')) --cells;
    return cells;
}

// List items, quotes and headings with a "|" in their text
// ("* `fn` {Function|Promise}") are no rows.
bool is_block_start(std::string_view line) {
    const std::string_view rest = trim_spaces_tabs_start(line);
    return rest.starts_with('>') || rest.starts_with('#') || starts_list_item(line);
}

// The cells of a line that may be a relaxed row, code spans read on the
// line alone.
size_t row_cells(std::string_view line) { return is_block_start(line) ? 0 : cell_count(line); }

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

public:
    bool in_fence() const { return fence_char_ != 0; }
    bool paragraph_open() const { return paragraph_open_; }
    void end_paragraph() { paragraph_open_ = false; }
};

// Lines the table passes copy as they are: code, and raw HTML blocks as the
// parser reads them (a <pre>, script or style element, a comment or CDATA
// through the line of its closing text, a block-level tag up to the next
// blank line), whose content the author wrote as HTML, not as Markdown. A
// block whose tag asks for Markdown inside (markdown="1"), which a later
// pass turns into Markdown, is read as Markdown.
class VerbatimLines {
public:
    explicit VerbatimLines(std::string_view text) : text_(text), tags_(text) {}

    // Fed every line in order.
    bool is_verbatim(const Line &line) {
        markdown_tag_ = false;
        if (line.start < html_end_) return true;
        if (!code_.in_fence()) {
            const size_t end = tags_.html_block_end(line.start, code_.paragraph_open());
            markdown_tag_ = end != std::string_view::npos && asks_for_markdown(line);
            if (end != std::string_view::npos && end > line.start && !markdown_tag_) {
                html_end_ = end;
                code_.end_paragraph();
                return true;
            }
        }
        return code_.is_code(line.content);
    }

    // Whether the last line fed was the tag of a block holding Markdown:
    // its element ends in a later line, and no row holds it.
    bool markdown_tag() const { return markdown_tag_; }

private:
    // Whether the tag that starts the line has a markdown attribute.
    bool asks_for_markdown(const Line &line) {
        const size_t at = line.start + leading_blanks(line.content);
        const size_t end = tags_.tag_end(at);
        if (end == std::string_view::npos) return false;
        const std::string_view tag = text_.substr(at, end - at);
        for (size_t found = tag.find("markdown="); found != std::string_view::npos;
             found = tag.find("markdown=", found + 1)) {
            if (is_space_or_newline(tag[found - 1])) return true;
        }
        return false;
    }

    std::string_view text_;
    CodeLines code_;
    HtmlTagScanner tags_;
    size_t html_end_ = 0;
    bool markdown_tag_ = false;
};

// Elements without content, which never close.
bool is_void_element(std::string_view name) {
    static constexpr std::string_view kNames[] = {"area",  "base", "br",     "col",   "embed",
                                                  "hr",    "img",  "input",  "link",  "meta",
                                                  "param", "source", "track", "wbr", "keygen"};
    for (std::string_view candidate : kNames) {
        if (ascii_iequals(name, candidate)) return true;
    }
    return false;
}

// The closing tags "</name" of a text, met by one forward sweep as the
// elements they close are asked for, so that every "</" is read once however
// many elements stay open.
class ClosingTags {
public:
    explicit ClosingTags(std::string_view text) : text_(text) {}

    // The first "</name" at or after `from` and before `limit`, or npos.
    size_t find(std::string_view name, size_t from, size_t limit) {
        lower(name);
        Queue &queue = by_name_[key_];
        while (queue.front < queue.at.size() && queue.at[queue.front] < from) ++queue.front;
        if (queue.front < queue.at.size()) {
            return queue.at[queue.front] < limit ? queue.at[queue.front] : npos;
        }
        while (swept_ < limit) {
            const size_t at = text_.find("</", swept_);
            if (at == npos || at >= limit) {
                swept_ = at == npos ? text_.size() : at;
                break;
            }
            swept_ = at + 2;
            size_t end = at + 2;
            while (end < text_.size() && (is_ascii_alnum(text_[end]) || text_[end] == '-')) ++end;
            if (end == at + 2) continue;
            const std::string_view found = text_.substr(at + 2, end - at - 2);
            lower(found);
            Queue &owner = by_name_[key_];
            owner.at.push_back(at);
            if (&owner == &queue && at >= from) return at;
        }
        return npos;
    }

private:
    static constexpr size_t npos = std::string_view::npos;
    struct Queue {
        std::vector<size_t> at;
        size_t front = 0;
    };
    void lower(std::string_view name) {
        key_.clear();
        for (char c : name) key_ += ascii_lower(c);
    }

    std::string_view text_;
    size_t swept_ = 0;
    std::string key_;
    std::unordered_map<std::string, Queue> by_name_;
};

// The pipes of a line as the table parser should see them: borders, and
// pipes it must not split at because they lie inside a code span, an HTML
// tag (its attributes), an HTML element up to its closing tag (or, unclosed,
// up to the paragraph's end), an autolink, or the parentheses after "]" of a
// link. Such regions may run on into the next lines of the paragraph. Fed
// the lines of a paragraph in order; `restart` at a paragraph's start.
class RowPipes {
public:
    explicit RowPipes(std::string_view text)
        : text_(text), spans_(text), tags_(text), closings_(text) {}

    void restart() { resume_ = 0; }

    // Reads the line into `borders` and `inside` (offsets in the text).
    // False when a region runs into the line or on past its end: such a
    // line is no row, as a row would cut the region.
    bool read(const Line &line, std::vector<size_t> &borders, std::vector<size_t> &inside) {
        borders.clear();
        inside.clear();
        const size_t end = line.start + line.content.size();
        const bool continued = resume_ > line.start;
        size_t i = line.start;
        if (continued) {
            i = std::min(resume_, end);
            note_inside(line.start, i, inside);
        }
        while (i < end) {
            const char c = text_[i];
            if (c == '|') {
                borders.push_back(i++);
                continue;
            }
            if (c == '\\') {
                i += is_escape(text_, i) ? 2 : 1;
                continue;
            }
            const size_t region = c == '`' || c == '<' || c == ']' ? region_end(i, end) : npos;
            if (region == npos) {
                i += c == '`' ? run_length(text_, i, '`') : 1;
                continue;
            }
            note_inside(i, std::min(region, end), inside);
            if (region > end) resume_ = region;
            i = region;
        }
        return !continued && resume_ <= end;
    }

private:
    static constexpr size_t npos = std::string_view::npos;

    // Unescaped pipes in [from, to), looked for there only.
    void note_inside(size_t from, size_t to, std::vector<size_t> &inside) const {
        const std::string_view region = text_.substr(0, to);
        for (size_t at = region.find('|', from); at != npos; at = region.find('|', at + 1)) {
            if (text_[at - 1] != '\\') inside.push_back(at);
        }
    }

    // The end of the region starting at `at` on the line ending at
    // `line_end`, or npos when none starts there.
    size_t region_end(size_t at, size_t line_end) {
        switch (text_[at]) {
        case '`':
            return spans_.span_end(at);
        case ']':
            return starts_with_at(text_, at, "](") ? parentheses_end(at + 1, line_end) : npos;
        default:
            break;
        }
        const size_t autolink = angle_autolink_end(text_, at);
        if (autolink != npos) return autolink;
        const size_t tag = tags_.tag_end(at);
        if (tag == npos || !is_ascii_alpha(text_[at + 1]) || text_[tag - 2] == '/') return tag;
        size_t name_end = at + 1;
        while (name_end < tag && (is_ascii_alnum(text_[name_end]) || text_[name_end] == '-')) {
            ++name_end;
        }
        const std::string_view name = text_.substr(at + 1, name_end - at - 1);
        if (is_void_element(name)) return tag;
        const size_t limit = paragraph_end(tag);
        const size_t close = closings_.find(name, tag, limit);
        if (close == npos) return std::max(limit, tag);
        const size_t close_end = tags_.tag_end(close);
        return close_end == npos ? close + 2 + name.size() : close_end;
    }

    // From "(" at `open`: past its matching ")" on the line, or npos.
    // Parentheses nest 32 deep at most, as in the parser, which keeps
    // many unclosed ones linear.
    size_t parentheses_end(size_t open, size_t line_end) const {
        size_t depth = 0;
        for (size_t i = open; i < line_end; ++i) {
            const char c = text_[i];
            if (c == '\\' && is_escape(text_, i)) {
                ++i;
            } else if (c == '(') {
                if (++depth > 32) return npos;
            } else if (c == ')' && --depth == 0) {
                return i + 1;
            }
        }
        return npos;
    }

    // The line feed that ends the paragraph holding `from` (the text's end
    // when none does), remembered for the lines after.
    size_t paragraph_end(size_t from) {
        if (from >= paragraph_from_ && from < paragraph_end_) return paragraph_end_;
        paragraph_from_ = from;
        size_t newline = text_.find('\n', from);
        while (newline != npos) {
            size_t j = newline + 1;
            while (j < text_.size() && (is_blank(text_[j]) || text_[j] == '\r')) ++j;
            if (j >= text_.size() || text_[j] == '\n') break;
            newline = text_.find('\n', newline + 1);
        }
        paragraph_end_ = newline == npos ? text_.size() : newline;
        return paragraph_end_;
    }

    std::string_view text_;
    CodeSpanFinder spans_;
    HtmlTagScanner tags_;
    ClosingTags closings_;
    size_t resume_ = 0;
    size_t paragraph_from_ = 0;
    size_t paragraph_end_ = 0;
};

// The cells of a row whose border pipes are `borders`: a pipe at either end
// only closes the row.
size_t cells_between(std::string_view text, const Line &line, const std::vector<size_t> &borders) {
    if (borders.empty()) return 0;
    size_t cells = borders.size() + 1;
    const size_t first = line.start + leading_blanks(line.content);
    if (borders.front() == first) --cells;
    size_t last = line.start + line.content.size();
    while (last > line.start && is_space_or_newline(text[last - 1])) --last;
    if (borders.back() + 1 == last) --cells;
    return cells;
}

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
    VerbatimLines verbatim(text);
    LineReader lines(text, false);
    Line line;
    // A separator under any row with cells, even one of empty cells, is
    // that row's table: only one that starts a table is headerless.
    bool previous_has_cells = false;
    while (lines.next(line)) {
        const std::string_view content = line.content;
        if (verbatim.is_verbatim(line)) {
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
    explicit RelaxedTables(std::string_view text)
        : text_(text), edit_(text), verbatim_(text), pipes_(text), next_pipe_(text.find('|')) {}

    PassResult run() {
        LineReader lines(text_, false);
        Line line;
        while (lines.next(line)) {
            const std::string_view content = line.content;
            if (verbatim_.is_verbatim(line) || verbatim_.markdown_tag() ||
                is_blank_line(content)) {
                finish_table();
                in_pipe_table_ = false;
                pipes_.restart();
                unread_ = npos;
                continue;
            }
            if (!holds_pipe(line)) {
                // No row, whatever its regions: read only when a later line
                // of the paragraph holds a pipe, for the regions that run on.
                if (unread_ == npos) unread_ = line.start;
                if (trim_spaces_tabs_start(content).starts_with('+')) {
                    drop_rows();
                } else {
                    finish_table();
                    in_pipe_table_ = false;
                }
                continue;
            }
            read_unread(line.start);
            const bool whole = pipes_.read(line, borders_, inside_);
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
            const size_t cells =
                !whole || is_block_start(content) ? 0 : cells_between(text_, line, borders_);
            if (cells == 0) {
                finish_table();
                in_pipe_table_ = false;
                continue;
            }
            if (in_pipe_table_) continue;
            if (!rows_.empty() && cells != cells_) drop_rows();
            if (rows_.empty()) cells_ = cells;
            rows_.push_back({line, inside_pipes_.size()});
            inside_pipes_.insert(inside_pipes_.end(), inside_.begin(), inside_.end());
        }
        finish_table();
        return edit_.finish();
    }

private:
    static constexpr size_t npos = std::string_view::npos;

    struct Row {
        Line line;
        size_t first_inside;  // its pipes in inside_pipes_ start here
    };

    // The next pipe of the text is found once for all the lines before it.
    bool holds_pipe(const Line &line) {
        if (next_pipe_ < line.start) next_pipe_ = text_.find('|', line.start);
        return next_pipe_ < line.start + line.content.size();
    }

    // Reads the paragraph's lines from unread_ up to `end`, so that a region
    // they open reaches the line at `end`.
    void read_unread(size_t end) {
        if (unread_ == npos) return;
        LineReader lines(text_.substr(unread_, end - unread_), false);
        Line line;
        while (lines.next(line)) {
            line.start += unread_;
            pipes_.read(line, borders_, inside_);
        }
        unread_ = npos;
    }

    // The gathered rows stay as they are.
    void drop_rows() {
        rows_.clear();
        inside_pipes_.clear();
    }

    // A pipe that is no border gets a backslash, which the table parser
    // takes away again before it reads the cell, so that the code span, tag
    // or link stays whole in its cell.
    void escape_inside(size_t row) {
        const size_t end =
            row + 1 < rows_.size() ? rows_[row + 1].first_inside : inside_pipes_.size();
        for (size_t k = rows_[row].first_inside; k < end; ++k) {
            edit_.replace(inside_pipes_[k], inside_pipes_[k], "\\");
        }
    }

    void finish_table() {
        if (rows_.size() >= 2) {
            const Line &first = rows_.front().line;
            const size_t first_row_end = first.start + first.content.size();
            edit_.replace(first.start, first.start, relaxed_table_marker);
            escape_inside(0);
            edit_.replace(first_row_end, rows_[1].line.start,
                          "\n" + separator_row(starts_with_pipe(first.content), cells_));
            for (size_t i = 1; i < rows_.size(); ++i) escape_inside(i);
        }
        drop_rows();
    }

    std::string_view text_;
    TextEdit edit_;
    VerbatimLines verbatim_;
    RowPipes pipes_;
    bool in_pipe_table_ = false;
    // The rows gathered so far and the pipes inside their regions; the
    // vectors keep their room from table to table.
    std::vector<Row> rows_;
    std::vector<size_t> inside_pipes_;
    std::vector<size_t> borders_;
    std::vector<size_t> inside_;
    size_t cells_ = 0;
    size_t next_pipe_;
    size_t unread_ = npos;  // the paragraph's first line not read for regions
};

// The relaxed pass's quick test: the same gathering of rows, over the lines
// that hold a "|" only, with fenced code passed over. Documents whose tables
// all have separator rows pay no line-by-line reading. It may say yes where
// the pass finds no table, never the other way round: a line that may hold
// a code span, tag or link, whose regions the pass reads over lines, counts
// as a row of any cell count and as one that may end a pipe table.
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
        const bool regions =
            !is_block_start(line) && line.find_first_of("`<]") != std::string_view::npos;
        const size_t count = regions ? 1 : row_cells(line);
        if (fences.contains(start) || count == 0) {
            previous_end = std::string_view::npos;
        } else if (is_separator_row(line)) {
            rows = 0;
            in_pipe_table = true;
        } else if (trim_spaces_tabs_start(line).starts_with('+')) {
            rows = 0;
        } else if (regions) {
            in_pipe_table = false;
            if (rows > 0) cells = 0;  // any count continues the rows
            ++rows;
        } else if (!in_pipe_table) {
            if (rows > 0 && cells != 0 && count != cells) rows = 0;
            if (rows == 0 || cells == 0) cells = count;
            ++rows;
        }
        if (newline == std::string_view::npos) break;
        pipe = text.find('|', newline);
    }
    return rows >= 2;
}

PassResult insert_relaxed_table_separators(std::string_view text) {
    if (!may_hold_relaxed_table(text)) return std::nullopt;
    return RelaxedTables(text).run();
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
