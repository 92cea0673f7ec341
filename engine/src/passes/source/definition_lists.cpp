// Definition lists: a term line followed by lines starting with ": " (or
// "term :: definition" on one line). The text pass only marks them for the
// parser: each definition line becomes a one-item bullet list ("-" in place
// of the ":", so the lines indented under it stay its blocks), and HTML
// comments say where a list opens, and set terms and definitions off where
// the parser would otherwise join them to what is before them. Every line
// keeps its container prefix (a list item's indentation, ">" markers), so a
// definition list stays where it stands. Terms and definitions are parsed
// with the rest of the document, with all its extensions and references,
// and the tree pass (definition_list_tree.cpp) turns the marked blocks into
// <dl>, <dt> and <dd>.
#include "passes/source/definition_lists.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "passes/block_extensions.h"
#include "base/ascii.h"
#include "base/c_string.h"
#include "base/pass_result.h"
#include "base/skip_regions.h"
#include "base/text_trim.h"
#include "passes/source/verbatim_lines.h"

namespace druvo {

namespace {

constexpr size_t npos = std::string_view::npos;

// Lines this long are never held back as a term.
constexpr size_t kLongestTerm = 4094;

// A line split after its block quote markers: the prefix runs through the
// last ">" and one blank after it; `depth` counts the markers. At most
// `max_depth` markers are taken.
struct Quoted {
    size_t depth = 0;
    size_t prefix = 0;  // bytes
    std::string_view body;
};

Quoted split_quotes(std::string_view line, size_t max_depth = npos) {
    Quoted quoted;
    size_t at = 0;
    while (quoted.depth < max_depth) {
        const size_t blanks = leading_blanks(line.substr(at));
        if (indent_width(line.substr(at, blanks)) > 3 || at + blanks >= line.size() ||
            line[at + blanks] != '>') {
            break;
        }
        at += blanks + 1;
        if (at < line.size() && is_blank(line[at])) ++at;
        ++quoted.depth;
        quoted.prefix = at;
    }
    quoted.body = line.substr(quoted.prefix);
    return quoted;
}

// At the start of a line's text (after its blanks): the length of a ":" or
// "::" definition marker followed by a blank, or 0.
size_t definition_marker(std::string_view rest) {
    if (rest.empty() || rest[0] != ':') return 0;
    const size_t length = rest.size() > 1 && rest[1] == ':' ? 2 : 1;
    if (length >= rest.size() || !is_blank(rest[length])) return 0;  // ":::" included
    return length;
}

// A line's text (after its blanks) that opens a list item, a quote, a
// heading or a table row.
bool starts_item_quote_heading_or_row(std::string_view rest) {
    if (rest.empty()) return false;
    const char first = rest[0];
    if (first == '#' || first == '>' || first == '|') return true;
    if (first == '-' || first == '*' || first == '+') {
        return rest.size() == 1 || is_blank(rest[1]);
    }
    size_t digits = 0;
    while (digits < rest.size() && is_ascii_digit(rest[digits])) ++digits;
    return digits > 0 && digits + 1 < rest.size() &&
           (rest[digits] == '.' || rest[digits] == ')') && is_blank(rest[digits + 1]);
}

// The "::" of a one-line "term :: definition", or npos. Only the line's last
// "::" counts, and only with a blank on each side: "std::vector" and
// ":smile::heart:" in prose are no definitions. Lines that start with "["
// are left alone: they may be link reference definitions whose destinations
// hold "::". Nor are list items, quotes, headings and table rows, whose
// blocks a definition list would break up ("* test: don't connect to ::").
size_t one_line_separator(std::string_view line) {
    if (line.size() < 3) return npos;
    const std::string_view rest = trim_spaces_tabs_start(line);
    if (rest.empty() || rest[0] == '[' || starts_item_quote_heading_or_row(rest)) return npos;
    const size_t at = line.rfind("::");
    if (at == npos) return npos;
    if (at > 0 && (line[at - 1] == ':' || line[at - 1] == '{')) return npos;
    if (at + 2 >= line.size()) return npos;  // nothing after it
    if (at == 0 || !is_blank(line[at - 1]) || !is_blank(line[at + 2])) return npos;
    if (trim_spaces_tabs(line.substr(0, at)).empty()) return npos;
    return at;
}

// Whether a line may hold a one-line definition: a "::" with a blank on each
// side, on a line that `one_line_separator` reads.
bool has_double_colon(std::string_view line) {
    const std::string_view rest = trim_spaces_tabs_start(line);
    if (rest.empty() || rest[0] == '[' || starts_item_quote_heading_or_row(rest)) return false;
    for (size_t at = line.find("::"); at != npos; at = line.find("::", at + 1)) {
        // As a one-line definition asks: a blank on each side.
        if (at > 0 && is_blank(line[at - 1]) && at + 2 < line.size() && is_blank(line[at + 2])) {
            return true;
        }
    }
    return false;
}

// The cheap test: a line outside fenced code with a definition marker or a
// one-line "::".
bool may_hold_definitions(std::string_view text) {
    FencedBlocks fences(text);
    for (size_t colon = text.find(':'); colon != npos;) {
        const size_t line_start = text.rfind('\n', colon) + 1;  // npos + 1 == 0
        const size_t newline = text.find('\n', colon);
        const size_t line_end = newline == npos ? text.size() : newline;
        const std::string_view line = text.substr(line_start, line_end - line_start);
        const std::string_view body = split_quotes(line).body;
        if ((definition_marker(trim_spaces_tabs_start(body)) != 0 || has_double_colon(line)) &&
            !fences.contains(line_start)) {
            return true;
        }
        colon = newline == npos ? npos : text.find(':', newline);
    }
    return false;
}

// Lines that are never held back as a term: they start a block of their own
// or are too long.
bool never_a_term(std::string_view line) {
    if (line.size() > kLongestTerm) return true;
    const std::string_view rest = trim_spaces_tabs_start(line);
    if (rest.empty()) return false;
    if (rest[0] == '[' && rest.find(':') != npos) return true;
    return rest[0] == '<' || starts_item_quote_heading_or_row(rest);
}

// The columns from a definition line's start (after its quote markers) to
// its text, as the parser measures the list item it becomes: the marker,
// then one to four blanks. Nothing when the line holds no text, or more
// blanks than that (which would make the text code).
std::optional<size_t> definition_column(std::string_view body, size_t marker) {
    const size_t marker_end = leading_blanks(body) + marker;
    const size_t column = indent_width(body.substr(0, marker_end));
    size_t width = column;
    size_t at = marker_end;
    for (; at < body.size() && is_blank(body[at]); ++at) {
        width = body[at] == '\t' ? (width / 4 + 1) * 4 : width + 1;
    }
    if (at >= body.size() || width - column > 4) return std::nullopt;
    return width;
}

// Whether "- " and the text make a list item with that text: not when the
// text is empty or all dashes (a rule, with the dash before it).
bool makes_item(std::string_view text) {
    return text.find_first_not_of("- \t") != npos;
}

// The line-by-line pass.
class DefinitionLists {
public:
    DefinitionLists(std::string_view text, std::string_view token) : text_(text), spans_(text) {
        marker_open_ = "<!--" + std::string(token) + "-->";
        marker_term_ = "<!--" + std::string(token) + " dt-->";
        marker_definition_ = "<!--" + std::string(token) + " dd-->";
        marker_close_ = "<!--/" + std::string(token) + "-->";
    }

    PassResult run() {
        out_.reserve(text_.size() + text_.size() / 4);
        LineReader reader(text_);
        Line line;
        while (reader.next(line)) take(line);
        if (!pending_) close_list(true);
        flush_pending();
        if (!converted_) return std::nullopt;
        return std::move(out_);
    }

private:
    // A line held back as a possible term, with the blank lines after it.
    struct Pending {
        size_t start = 0;
        size_t line_end = 0;  // past its line ending
        size_t end = 0;       // past its blank lines too
        size_t depth = 0;
        size_t indent = 0;
        std::string_view prefix;  // quote markers and indentation
    };

    void take(const Line &line) {
        const std::string_view content = line.content;
        // Raw HTML is copied as it is and ends what it interrupts.
        if (html_.verbatim(content) && html_.is_html() && !fences_.open()) {
            flush_pending_and_list();
            code_span_until_ = 0;
            copy(line);
            return;
        }
        if (fences_.open()) {
            const Quoted inside = split_quotes(content, fence_depth_);
            if (inside.depth == fence_depth_ &&
                (is_blank_line(inside.body) ||
                 indent_width(inside.body.substr(0, leading_blanks(inside.body))) >=
                     fence_container_)) {
                take_fenced(line, inside.body);
                return;
            }
            fences_ = FenceTracker();  // its container ended, and the fence with it
        }
        const Quoted quoted = split_quotes(content);
        const std::string_view body = quoted.body;
        const std::string_view rest = trim_spaces_tabs_start(body);
        const size_t indent = indent_width(body.substr(0, body.size() - rest.size()));
        const bool after_table_row = previous_was_table_row_;
        previous_was_table_row_ = rest.starts_with('|');

        if (list_open_ && quoted.depth != list_depth_) close_list();
        if (pending_ && quoted.depth != pending_->depth) flush_pending();
        if (is_blank_line(body)) {
            if (pending_) {
                pending_->end = line.end();
            } else if (list_open_) {
                held_.append(text_.substr(line.start, line.end() - line.start));
            } else {
                copy(line);
            }
            return;
        }
        if (indent <= 3 && code_span_until_ <= line.start) {
            const size_t marker = definition_marker(rest);
            // Next to a table, a colon line standing alone is the table's
            // caption; right under a line of text it is that line's definition.
            if (marker != 0 && !after_table_row &&
                (follows_text_line(line.start) || !next_text_is_table_row(line.end()))) {
                write_definition(line, quoted, indent, marker);
                return;
            }
        }
        if (list_open_ && !pending_ && indent >= definition_column_) {
            // The open definition's own blocks, indented under it.
            release_held();
            if (fences_.in_fence(body)) {
                fence_depth_ = quoted.depth;
                fence_column_ = indent;
                fence_container_ = definition_column_;
            }
            copy(line);
            code_span_until_ = code_spans_end(line);
            return;
        }
        if (fences_.in_fence(body)) {
            fence_depth_ = quoted.depth;
            fence_column_ = indent;
            fence_container_ = 0;
            close_list();
            flush_pending();
            code_span_until_ = 0;
            copy(line);
            return;
        }
        if (is_indented_code_outside_lists(body)) {
            close_list();
            flush_pending();
            copy(line);
            code_span_until_ = code_spans_end(line);
            return;
        }
        const size_t separator = quoted.depth == 0 ? one_line_separator(content) : npos;
        bool separator_in_code = false;
        const size_t span_end = code_spans_end(line, separator, &separator_in_code);
        if (separator != npos && !separator_in_code) {
            write_one_line(line, separator);
            return;
        }
        code_span_until_ = span_end;
        const bool term = !never_a_term(body);
        // A term line after a definition may go on with its list.
        if (!term || pending_ || indent < list_indent_) flush_pending_and_list();
        if (!term) {
            copy(line);
        } else {
            pending_ = Pending{line.start, line.end(), line.end(), quoted.depth, indent,
                               content.substr(0, content.size() - rest.size())};
        }
    }

    // A line inside fenced code; `body` is it without the quote markers the
    // fence stands in.
    void take_fenced(const Line &line, std::string_view body) {
        if (list_open_) release_held();
        // A closing fence stands less than four columns further in than
        // the opening one (which stands where its container's text starts,
        // in a list item); one further in is code.
        FenceTracker after = fences_;
        after.in_fence(body);
        if (after.open() || indent_width(body.substr(0, leading_blanks(body))) < fence_column_ + 4) {
            fences_ = after;
        }
        if (!fences_.open()) code_span_until_ = 0;
        copy(line);
    }

    // Steps over the code spans of a line: where the last one ends (past the
    // line when it goes on), and whether `probe` (an offset in the line)
    // lies inside one.
    size_t code_spans_end(const Line &line, size_t probe = npos, bool *probe_in_code = nullptr) {
        const size_t line_end = line.start + line.content.size();
        const size_t absolute_probe = probe == npos ? npos : line.start + probe;
        size_t until = code_span_until_;
        bool inside = absolute_probe != npos && absolute_probe < until;
        for (size_t at = std::max(line.start, until); at < line_end;) {
            const size_t tick = text_.find('`', at);
            if (tick == npos || tick >= line_end) break;
            const size_t end = spans_.span_end(tick);
            if (end == npos) {
                at = tick + run_length(text_, tick, '`');
                continue;
            }
            if (absolute_probe != npos && tick < absolute_probe && absolute_probe < end) {
                inside = true;
            }
            at = end;
            until = end;
        }
        if (probe_in_code != nullptr) *probe_in_code = inside;
        return until;
    }

    // Whether the line before the one at `start` holds text (in the same
    // quote or not): a term or a definition the colon line goes on from.
    bool follows_text_line(size_t start) const {
        if (start == 0) return false;
        size_t line_start = start - 1;
        while (line_start > 0 && text_[line_start - 1] != '\n') --line_start;
        const Line before = line_at(text_, line_start);
        return !is_blank_line(split_quotes(before.content).body);
    }

    // Colon lines right above a pipe table are its caption.
    bool next_text_is_table_row(size_t from) const {
        while (from < text_.size()) {
            const Line next = line_at(text_, from);
            const std::string_view body = split_quotes(next.content).body;
            if (!is_blank_line(body)) return trim_spaces_tabs_start(body).starts_with('|');
            from = next.end();
        }
        return false;
    }

    // A ": definition" line: a one-item list under the term held back, in
    // the open list when it stands in the same container.
    void write_definition(const Line &line, const Quoted &quoted, size_t indent, size_t marker) {
        if (pending_ && indent < pending_->indent) flush_pending_and_list();
        if (list_open_ && indent < list_indent_) close_list();
        if (!list_open_) {
            if (pending_) {
                open_list(pending_->prefix, pending_->depth, pending_->indent);
            } else {
                const std::string_view content = line.content;
                open_list(content.substr(0, quoted.prefix + leading_blanks(quoted.body)),
                          quoted.depth, indent);
            }
        }
        release_held();
        bool after_term = false;
        if (pending_) {
            write_term_marker();
            append_lines(text_.substr(pending_->start, pending_->line_end - pending_->start));
            pending_.reset();  // its blank lines go with it
            after_term = true;
        }
        const std::string_view content = line.content;
        const size_t colon = quoted.prefix + leading_blanks(quoted.body);
        // A definition right under its term, the list's start or a definition
        // as far in is an item of its own without a marker, unless its text
        // would not make one.
        const bool follows = after_term || written_ == Written::opened ||
                             (written_ == Written::definition && indent == definition_indent_);
        if (!follows || !makes_item(content.substr(colon + marker))) {
            write_marker(marker_definition_);
        }
        out_.append(content.substr(0, colon)).push_back('-');
        if (const std::optional<size_t> column = definition_column(quoted.body, marker)) {
            if (marker == 2) out_.push_back(' ');
            out_.append(content.substr(colon + marker));
            definition_column_ = *column;
        } else {
            out_.push_back(' ');
            out_.append(trim_spaces_tabs_start(content.substr(colon + marker)));
            definition_column_ = indent + 2;
        }
        out_.push_back('\n');
        written_ = Written::definition;
        definition_indent_ = indent;
        converted_ = true;
    }

    // "term :: definition": the term on a line of its own, the definition as
    // a one-item list.
    void write_one_line(const Line &line, size_t separator) {
        const std::string_view content = line.content;
        const size_t blanks = leading_blanks(content);
        const size_t indent = indent_width(content.substr(0, blanks));
        if (pending_) {
            close_list();
            flush_pending();
        }
        if (list_open_ && indent < list_indent_) close_list();
        if (!list_open_) open_list(content.substr(0, blanks), 0, indent);
        release_held();
        const std::string_view prefix = content.substr(0, blanks);
        write_term_marker();
        out_.append(prefix).append(trim_spaces_tabs(content.substr(0, separator))).push_back('\n');
        const std::string_view definition = trim_spaces_tabs_start(content.substr(separator + 2));
        if (!makes_item(definition)) write_marker(marker_definition_);
        out_.append(prefix).append("- ").append(definition).push_back('\n');
        definition_column_ = indent + 2;
        written_ = Written::definition;
        definition_indent_ = indent;
        converted_ = true;
    }

    void open_list(std::string_view prefix, size_t depth, size_t indent) {
        list_prefix_ = prefix;
        list_depth_ = depth;
        list_indent_ = indent;
        list_open_ = true;
        write_marker(marker_open_);
        written_ = Written::opened;
    }
    // A line right after the list's last would continue its paragraph: a
    // marker ends the list first. After blank lines, or at the end, none is
    // needed.
    void close_list(bool at_end = false) {
        if (!list_open_) return;
        if (held_.empty() && !at_end) write_marker(marker_close_);
        list_open_ = false;
        release_held();
    }
    // Terms after the first need a marker: the parser would read the term
    // line as going on with the definition before it.
    void write_term_marker() {
        if (written_ != Written::opened) write_marker(marker_term_);
        written_ = Written::term;
    }
    void write_marker(const std::string &marker) {
        out_.append(list_prefix_).append(marker).push_back('\n');
    }
    // Blank lines seen in an open list go out once it is known what they
    // stand before.
    void release_held() {
        out_.append(held_);
        held_.clear();
    }
    // A line held back after a definition stands after its list.
    void flush_pending() {
        if (!pending_) return;
        close_list();
        append_lines(text_.substr(pending_->start, pending_->end - pending_->start));
        pending_.reset();
    }
    void flush_pending_and_list() {
        flush_pending();
        close_list();
    }
    void copy(const Line &line) { append_lines(text_.substr(line.start, line.end() - line.start)); }
    // Copied text always ends its line, so that what is written next starts one.
    void append_lines(std::string_view lines) {
        out_.append(lines);
        if (!lines.empty() && lines.back() != '\n' && lines.back() != '\r') out_.push_back('\n');
    }

    std::string_view text_;
    CodeSpanFinder spans_;
    FenceTracker fences_;
    VerbatimLines html_;
    size_t fence_depth_ = 0;   // the quote depth the open fence stands at
    size_t fence_column_ = 0;     // where its opening line's text starts
    size_t fence_container_ = 0;  // where a definition holding it has its text
    std::string marker_open_;
    std::string marker_term_;
    std::string marker_definition_;
    std::string marker_close_;
    std::string out_;
    std::string held_;  // blank lines in an open list, not yet written
    std::optional<Pending> pending_;
    size_t code_span_until_ = 0;  // a code span from earlier lines runs up to here
    bool previous_was_table_row_ = false;
    bool list_open_ = false;
    enum class Written { opened, term, definition };
    Written written_ = Written::opened;  // the last thing written in the open list
    size_t definition_indent_ = 0;      // the last definition's marker indentation
    std::string_view list_prefix_;  // what the list's markers are written after
    size_t list_depth_ = 0;
    size_t list_indent_ = 0;
    size_t definition_column_ = 0;  // where the last definition's text starts
    bool converted_ = false;
};

}  // namespace

std::string definition_list_token(std::string_view text) {
    std::string token = "druvo-dl";
    for (int n = 1; text.find(token) != npos; ++n) token = "druvo-dl" + std::to_string(n);
    return token;
}

PassResult mark_definition_lists(std::string_view text, std::string &token) {
    token.clear();
    if (!may_hold_definitions(text)) return std::nullopt;
    std::string chosen = definition_list_token(text);
    PassResult result = guarded([&] { return DefinitionLists(text, chosen).run(); });
    if (result) token = std::move(chosen);
    return result;
}

}  // namespace druvo

extern "C" {

char *druvo_process_definition_lists(const char *text, bool) {
    if (text == nullptr) return nullptr;
    std::string token;
    druvo::PassResult result = druvo::mark_definition_lists(text, token);
    return result ? druvo::copy_to_c_string(*result) : nullptr;
}

}  // extern "C"
