// Grid tables: tables drawn with "+", "-", "=" and "|", whose cells may hold
// several lines and span columns. Before parsing, each one is rewritten:
// one-line rows become a pipe table; anything richer becomes an HTML table
// whose cells carry markdown="1", so that the Markdown-inside-HTML pass
// converts their contents later.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "passes/block_extensions.h"
#include "base/ascii.h"
#include "base/c_string.h"
#include "base/pass_result.h"
#include "base/skip_regions.h"
#include "base/text_edit.h"
#include "passes/source/verbatim_lines.h"
#include "base/text_trim.h"

namespace druvo {

namespace {

constexpr size_t npos = std::string_view::npos;
// Bounds of one table; lines past the last one stay text.
constexpr size_t max_cells = 64;
constexpr size_t max_table_lines = 100;
// Grids inside cells are converted this many levels deep; deeper ones stay text.
constexpr int max_nesting = 4;

enum class Align { none, center, right };

// "+" then, after blanks, a rule character: where a table may start.
bool starts_grid(std::string_view line) {
    line = trim_spaces_tabs_start(line);
    if (!line.starts_with('+')) return false;
    line = trim_spaces_tabs_start(line.substr(1));
    return !line.empty() && (line[0] == '-' || line[0] == '=' || line[0] == ':');
}

// A line of "+", "-", "=", ":" and blanks with at least one "-" or "=";
// highlight marks may wrap parts of a rule.
bool is_border(std::string_view line) {
    line = trim_spaces_tabs_start(line);
    if (!line.starts_with('+')) return false;
    bool has_rule = false;
    for (size_t i = 0; i < line.size();) {
        const char c = line[i++];
        if (c == '<' && starts_with_at(line, i, "mark>")) {
            i += 5;
        } else if (c == '<' && starts_with_at(line, i, "/mark>")) {
            i += 6;
        } else if (c == '-' || c == '=') {
            has_rule = true;
        } else if (c != '+' && c != ':' && !is_blank(c)) {
            return false;
        }
    }
    return has_rule;
}

bool is_header_rule(std::string_view line) {
    return line.find('=') != npos || line.find("<mark>") != npos;
}

// The alignment of each run between two "+" of a border: a colon at the
// run's start (or after a blank) marks its left end, any other its right end.
std::vector<Align> segments(std::string_view line) {
    std::vector<Align> aligns;
    size_t plus = line.find('+');
    while (plus != npos && aligns.size() < max_cells) {
        const size_t next = line.find('+', plus + 1);
        if (next == npos) break;
        bool left = false;
        bool right = false;
        for (size_t i = plus + 1; i < next; ++i) {
            if (line[i] != ':') continue;
            (i == plus + 1 || is_blank(line[i - 1]) ? left : right) = true;
        }
        aligns.push_back(right ? (left ? Align::center : Align::right) : Align::none);
        plus = next;
    }
    return aligns;
}

// The pieces between "|" of a content line, trailing white space removed.
// The piece after a closing "|" is no cell when blank; past the last
// allowed cell the rest of the line stays in that cell.
std::vector<std::string_view> cells_of(std::string_view line) {
    line = trim_spaces_tabs_start(line);
    if (line.starts_with('+')) line.remove_prefix(1);
    bool had_pipe = line.starts_with('|');
    if (had_pipe) line.remove_prefix(1);
    std::vector<std::string_view> cells;
    while (true) {
        const size_t pipe = cells.size() + 1 < max_cells ? line.find('|') : npos;
        if (pipe == npos) {
            // The closing "|" of a line cut at the last cell.
            std::string_view rest = trim_c_space_end(line);
            if (rest.ends_with('|')) rest = trim_c_space_end(rest.substr(0, rest.size() - 1));
            if (!had_pipe || !rest.empty()) cells.push_back(rest);
            return cells;
        }
        had_pipe = true;
        cells.push_back(trim_c_space_end(line.substr(0, pipe)));
        line.remove_prefix(pipe + 1);
    }
}

// A cell's text from its pieces, one per line: the indentation the lines
// share is removed (so that right-aligned text does not read as indented
// code), and blank lines at either end are dropped.
std::string cell_text(const std::vector<std::string_view> &pieces) {
    size_t first = 0;
    size_t last = pieces.size();
    while (first < last && is_blank_line(pieces[first])) ++first;
    while (last > first && is_blank_line(pieces[last - 1])) --last;
    size_t indent = npos;
    for (size_t i = first; i < last; ++i) {
        if (!is_blank_line(pieces[i])) indent = std::min(indent, leading_blanks(pieces[i]));
    }
    std::string text;
    for (size_t i = first; i < last; ++i) {
        if (i > first) text += '\n';
        if (!is_blank_line(pieces[i])) text.append(pieces[i].substr(indent));
    }
    return text;
}

PassResult convert_grid_tables(std::string_view text, bool nested, int depth);

// One line of a table with what it is.
struct GridLine {
    std::string_view text;
    bool border = false;
    bool header_rule = false;
    size_t segments = 0;  // runs between "+" of a border
    size_t pipes = 0;
    bool is_content() const { return !border && pipes > 0; }
};

class GridTable {
public:
    GridTable(const std::vector<std::string_view> &lines, bool nested, int depth)
        : nested_(nested), depth_(depth) {
        for (std::string_view text : lines) {
            GridLine line{text};
            line.border = is_border(text);
            line.header_rule = line.border && is_header_rule(text);
            if (line.border) line.segments = segments(text).size();
            line.pipes = static_cast<size_t>(std::count(text.begin(), text.end(), '|'));
            lines_.push_back(line);
        }
    }

    // The table's replacement, or nothing when the lines hold no border and
    // content line.
    std::optional<std::string> convert() {
        const auto border = std::find_if(lines_.begin(), lines_.end(),
                                         [](const GridLine &line) { return line.border; });
        const bool has_content = std::any_of(lines_.begin(), lines_.end(),
                                             [](const GridLine &line) { return line.is_content(); });
        if (border == lines_.end() || !has_content) return std::nullopt;
        read_columns(*border);
        find_header_rule();
        if (has_spanning_first_column(border->text)) return spanning_first_column();
        return needs_html() ? html_form() : pipe_form();
    }

private:
    // Columns and their alignment: from the first border, or the header
    // rule when it has more runs; the header rule's colons win either way.
    void read_columns(const GridLine &first_border) {
        aligns_ = segments(first_border.text);
        const auto rule = std::find_if(lines_.begin(), lines_.end(),
                                       [](const GridLine &line) { return line.header_rule; });
        if (rule != lines_.end()) {
            const std::vector<Align> rule_aligns = segments(rule->text);
            if (rule_aligns.size() > aligns_.size()) aligns_.resize(rule_aligns.size());
            for (size_t i = 0; i < rule_aligns.size(); ++i) {
                if (rule_aligns[i] != Align::none) aligns_[i] = rule_aligns[i];
            }
        }
        for (const GridLine &line : lines_) {
            if (!aligns_.empty()) break;
            if (line.border) aligns_ = segments(line.text);
        }
        if (aligns_.empty()) {
            size_t widest = 1;
            for (const GridLine &line : lines_) {
                if (line.is_content()) widest = std::max(widest, cells_of(line.text).size());
            }
            aligns_.assign(widest, Align::none);
        }
        columns_ = aligns_.size();
    }

    // The first header rule with a row above it; rows above it are the head.
    void find_header_rule() {
        bool row_seen = false;
        for (size_t i = 0; i < lines_.size(); ++i) {
            if (lines_[i].header_rule && row_seen) {
                header_rule_ = i;
                return;
            }
            row_seen = row_seen || !lines_[i].border;
        }
    }

    bool in_head(size_t line) const { return header_rule_ != npos && line < header_rule_; }

    // A border with more runs than the table has columns: a cell above it
    // goes on across it.
    bool is_wide(const GridLine &line) const {
        return line.border && !line.header_rule && line.segments > columns_;
    }

    // A rule starting inside a row right under the first column's right
    // edge: the first cell goes on while the others are split.
    size_t partial_rule_at(const GridLine &line) const {
        if (!line.is_content() || first_column_edge_ == npos) return npos;
        const size_t pipe = leading_blanks(line.text);
        if (line.text[pipe] != '|' || first_column_edge_ <= pipe) return npos;
        const std::string_view rest = line.text.substr(std::min(first_column_edge_, line.text.size()));
        return rest.starts_with("+-") || rest.starts_with("+=") ? first_column_edge_ : npos;
    }

    bool has_spanning_first_column(std::string_view first_border) {
        const size_t start = first_border.find('+');
        first_column_edge_ = first_border.find('+', start + 1);
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](const GridLine &line) { return partial_rule_at(line) != npos; });
    }

    // A row going on past its first line: a one-cell row, or lines with the
    // same number of "|".
    bool continues_row(size_t i) const {
        const GridLine &first = lines_[i];
        const GridLine &next = lines_[i + 1];
        if (first.border || next.border) return false;
        if (first.is_content() && next.is_content() && first.pipes == next.pipes) return true;
        return cells_of(first.text).size() == 1;
    }

    // Pipe tables have one-line rows, one header row and no spanning borders.
    bool needs_html() const {
        if (nested_) return true;
        size_t head_rows = 0;
        for (size_t i = 0; i < lines_.size(); ++i) {
            if (is_wide(lines_[i])) return true;
            if (i + 1 < lines_.size() && continues_row(i)) return true;
            if (in_head(i) && !lines_[i].border) ++head_rows;
        }
        return head_rows > 1;
    }

    // Cell text that holds a grid table gets that table converted too.
    std::string with_nested_grids(std::string text) const {
        if (depth_ >= max_nesting || text.find('+') == npos) return text;
        PassResult converted = convert_grid_tables(text, true, depth_ + 1);
        return converted ? std::move(*converted) : text;
    }

    static void open_cell(std::string &out, std::string_view tag, size_t colspan,
                          size_t rowspan = 1) {
        out += '<';
        out += tag;
        out += " markdown=\"1\"";
        if (colspan > 1) out += " colspan=\"" + std::to_string(colspan) + '"';
        if (rowspan > 1) out += " rowspan=\"" + std::to_string(rowspan) + '"';
        out += ">\n\n";
    }

    static void write_cell(std::string &out, std::string_view tag, std::string_view text,
                           size_t colspan, size_t rowspan = 1) {
        open_cell(out, tag, colspan, rowspan);
        out += text;
        out += "\n\n</";
        out += tag;
        out += ">\n";
    }

    // A row whose first cell absorbs the columns it lacks.
    void write_row(std::string &out, std::string_view tag,
                   const std::vector<std::string> &cells) const {
        out += "<tr>\n";
        for (size_t i = 0; i < cells.size(); ++i) {
            const size_t colspan = i == 0 && cells.size() < columns_ ? columns_ - cells.size() + 1 : 1;
            write_cell(out, tag, cells[i], colspan);
        }
        out += "</tr>\n";
    }

    // The cells of a row written on several lines: column by column, each
    // line's piece on a line of its own.
    static std::vector<std::string> joined_cells(const std::vector<std::string_view> &lines) {
        std::vector<std::vector<std::string_view>> columns;
        for (std::string_view line : lines) {
            const std::vector<std::string_view> cells = cells_of(line);
            if (cells.size() > columns.size()) columns.resize(cells.size());
            for (size_t i = 0; i < cells.size(); ++i) columns[i].push_back(cells[i]);
        }
        if (columns.empty()) columns.resize(1);
        std::vector<std::string> texts;
        for (const auto &pieces : columns) texts.push_back(cell_text(pieces));
        return texts;
    }

    // A one-cell row: its lines without the outer "|" of each.
    std::string single_cell(const std::vector<std::string_view> &lines) const {
        std::vector<std::string_view> pieces;
        for (std::string_view line : lines) {
            line = trim_c_space(line);
            if (line.starts_with('|')) line.remove_prefix(1);
            if (line.ends_with('|')) line.remove_suffix(1);
            pieces.push_back(trim_c_space_end(line));
        }
        return with_nested_grids(cell_text(pieces));
    }

    // Rows lie between borders. A row starting with one cell takes every
    // line up to the next border; otherwise lines with the same number of
    // "|", lines without any and wide borders continue it.
    std::string html_form() const {
        std::string out = "\n\n<table>\n";
        bool head_open = false;
        bool body_open = false;
        for (size_t i = 0; i < lines_.size();) {
            const GridLine &first = lines_[i];
            if (first.border) {
                ++i;
                continue;
            }
            const bool one_cell = cells_of(first.text).size() == 1;
            std::vector<std::string_view> row{first.text};
            size_t next = i + 1;
            for (; next < lines_.size(); ++next) {
                const GridLine &line = lines_[next];
                const bool wide = is_wide(line);
                if (line.border && !wide) break;
                if (!one_cell && !wide && line.pipes != 0 && line.pipes != first.pipes) break;
                row.push_back(line.text);
            }
            const bool head = in_head(i);
            if (head && !head_open) {
                out += "<thead>\n";
                head_open = true;
            } else if (!head && head_open) {
                out += "</thead>\n<tbody>\n";
                head_open = false;
                body_open = true;
            } else if (!head && !body_open) {
                out += "<tbody>\n";
                body_open = true;
            }
            const char *tag = head ? "th" : "td";
            if (one_cell) {
                write_row(out, tag, {single_cell(row)});
            } else {
                write_row(out, tag, joined_cells(row));
            }
            i = next;
        }
        if (head_open) out += "</thead>\n";
        if (head_open || !body_open) out += "<tbody>\n";
        out += "</tbody>\n</table>\n\n";
        return out;
    }

    // A first column spanning rows that are split further right: the head
    // as one row, then one first cell spanning a row per content line.
    std::string spanning_first_column() const {
        std::string out = "\n\n<table>\n";
        std::vector<std::string_view> head;
        std::vector<std::string> first_pieces;
        std::vector<std::vector<std::string>> rows;
        for (size_t i = 0; i < lines_.size(); ++i) {
            const GridLine &line = lines_[i];
            if (line.border) continue;
            if (in_head(i)) {
                head.push_back(line.text);
                continue;
            }
            const size_t rule = partial_rule_at(line);
            if (rule != npos) {
                const size_t pipe = leading_blanks(line.text);
                first_pieces.emplace_back(trim_c_space(line.text.substr(pipe + 1, rule - pipe - 1)));
                continue;
            }
            const std::vector<std::string_view> cells = cells_of(line.text);
            if (!cells.empty()) first_pieces.emplace_back(trim_c_space(cells[0]));
            if (cells.size() < 2) continue;
            std::vector<std::string> row;
            for (size_t c = 1; c < cells.size(); ++c) row.emplace_back(trim_c_space(cells[c]));
            rows.push_back(std::move(row));
        }
        if (!head.empty()) {
            out += "<thead>\n";
            write_row(out, "th", joined_cells(head));
            out += "</thead>\n";
        }
        std::string first_cell;
        for (const std::string &piece : first_pieces) {
            if (piece.empty()) continue;
            if (!first_cell.empty()) first_cell += ' ';
            first_cell += piece;
        }
        out += "<tbody>\n";
        for (size_t r = 0; r < rows.size(); ++r) {
            out += "<tr>\n";
            if (r == 0) write_cell(out, "td", first_cell, 1, rows.size());
            for (const std::string &cell : rows[r]) write_cell(out, "td", cell, 1);
            out += "</tr>\n";
        }
        out += "</tbody>\n</table>\n\n";
        return out;
    }

    // A pipe table: a row per line, the separator under the head (or under
    // the first row). Cells past the last column join the last one.
    std::string pipe_form() const {
        std::string out = "\n\n";
        bool separated = false;
        size_t rows = 0;
        const auto separate = [&] {
            for (Align align : aligns_) {
                out += align == Align::center  ? "| :---: "
                       : align == Align::right ? "| ---: "
                                               : "| --- ";
            }
            out += "|\n";
            separated = true;
        };
        for (size_t i = 0; i < lines_.size(); ++i) {
            if (lines_[i].border) {
                if (i == header_rule_ && !separated) separate();
                continue;
            }
            const std::vector<std::string_view> cells = cells_of(lines_[i].text);
            out += '|';
            if (cells.size() <= 1) {
                out += ' ';
                append_pipe_cell(out, cells.empty() ? std::string_view{} : trim_c_space(cells[0]));
                out += " |";
                for (size_t c = 1; c < columns_; ++c) out += " << |";
            } else {
                for (size_t c = 0; c < columns_; ++c) {
                    out += ' ';
                    const size_t last = c + 1 == columns_ ? cells.size() : std::min(c + 1, cells.size());
                    for (size_t piece = c; piece < last; ++piece) {
                        if (piece > c) out += " &#124; ";
                        append_pipe_cell(out, trim_c_space(cells[piece]));
                    }
                    out += " |";
                }
            }
            out += '\n';
            if (++rows == 1 && header_rule_ == npos) separate();
        }
        return out;
    }

    static void append_pipe_cell(std::string &out, std::string_view text) {
        for (char c : text) {
            if (c == '|') {
                out += "&#124;";
            } else {
                out += c;
            }
        }
    }

    std::vector<GridLine> lines_;
    std::vector<Align> aligns_;
    size_t columns_ = 1;
    size_t header_rule_ = npos;
    size_t first_column_edge_ = npos;
    bool nested_;
    int depth_;
};

// Some line's first non-blank character is "+": only then can a table start.
bool may_hold_grid(std::string_view text) {
    for (size_t plus = text.find('+'); plus != npos; plus = text.find('+', plus + 1)) {
        size_t before = plus;
        while (before > 0 && is_blank(text[before - 1])) --before;
        if (before == 0 || text[before - 1] == '\n') return true;
    }
    return false;
}

PassResult convert_grid_tables(std::string_view text, bool nested, int depth) {
    if (!may_hold_grid(text)) return std::nullopt;
    TextEdit edit(text);
    VerbatimLines verbatim;
    for (size_t at = 0; at < text.size();) {
        const Line line = line_at(text, at);
        at = line.end();
        if (verbatim.verbatim(line.content) || !starts_grid(line.content)) continue;
        // The table runs to a blank line, a fence or HTML block, or its last
        // allowed line. Only a line that may open one is tried on a copy of
        // the tracker; the table's own lines are fed to it.
        std::vector<std::string_view> lines{line.content};
        while (lines.size() < max_table_lines && at < text.size()) {
            const Line next = line_at(text, at);
            if (is_blank_line(next.content)) break;
            const size_t first = leading_blanks(next.content);
            if (std::string_view("`~<").find(next.content[first]) != std::string_view::npos) {
                VerbatimLines probe = verbatim;
                if (probe.verbatim(next.content)) break;
            }
            verbatim.verbatim(next.content);
            lines.push_back(next.content);
            at = next.end();
        }
        std::optional<std::string> table = GridTable(lines, nested, depth).convert();
        if (!table) continue;
        // A table cut at its last allowed line ends its block before the rest.
        if (at < text.size() && !is_blank_line(line_at(text, at).content)) *table += '\n';
        edit.replace(line.start, at, *table);
    }
    return edit.finish();
}

}  // namespace

}  // namespace druvo

extern "C" char *druvo_preprocess_grid_tables(const char *text) {
    if (text == nullptr) return nullptr;
    const druvo::PassResult result =
        druvo::guarded([&] { return druvo::convert_grid_tables(text, false, 0); });
    return result ? druvo::copy_to_c_string(*result) : nullptr;
}
