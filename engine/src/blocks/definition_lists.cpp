// Definition lists: a term line followed by lines starting with ": " (or
// "term :: definition" on one line) become <dl> blocks before the document is
// parsed. Terms and definitions are rendered to inline HTML at once by a
// small parse of their own, so that the main parse sees finished HTML.
//
// That small parse sees the document's link reference definitions (only the
// ones the snippet's brackets may name), never the rest of the document: an
// unclosed fence or HTML block elsewhere cannot swallow the snippet, and the
// pass stays linear however many definitions the document holds.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "blocks/block_extensions.h"
#include "core/ascii.h"
#include "core/c_string.h"
#include "core/pass_result.h"
#include "core/skip_regions.h"

namespace druvo {

namespace {

constexpr size_t npos = std::string_view::npos;

// Lines this long are never held back as a term.
constexpr size_t kLongestTerm = 4094;
// Reference labels are at most this long.
constexpr size_t kLongestLabel = 999;
// Lines after a reference definition's first that may still belong to it
// (destination or title on the next lines).
constexpr size_t kReferenceContinuationLines = 8;

std::string_view without_leading_blanks(std::string_view text) {
    return text.substr(leading_blanks(text));
}

std::string_view trim_blanks(std::string_view text) {
    text = without_leading_blanks(text);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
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
    const std::string_view rest = without_leading_blanks(line);
    if (rest.empty() || rest[0] == '[' || starts_item_quote_heading_or_row(rest)) return npos;
    const size_t at = line.rfind("::");
    if (at == npos) return npos;
    if (at > 0 && (line[at - 1] == ':' || line[at - 1] == '{')) return npos;
    if (at + 2 >= line.size()) return npos;  // nothing after it
    if (at == 0 || !is_blank(line[at - 1]) || !is_blank(line[at + 2])) return npos;
    if (trim_blanks(line.substr(0, at)).empty()) return npos;
    return at;
}

// Whether a line may hold a one-line definition: a "::" with a blank on each
// side, on a line that `one_line_separator` reads.
bool has_double_colon(std::string_view line) {
    const std::string_view rest = without_leading_blanks(line);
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
        if ((definition_marker(without_leading_blanks(line)) != 0 || has_double_colon(line)) &&
            !fences.contains(line_start)) {
            return true;
        }
        colon = newline == npos ? npos : text.find(':', newline);
    }
    return false;
}

// Indented lines (code, or text continuing a definition) pass through.
bool is_continuation(std::string_view line) {
    return !is_blank_line(line) && is_indented_code_outside_lists(line);
}

// Lines that are never held back as a term: they start a block of their own
// or are too long.
bool never_a_term(std::string_view line) {
    if (line.size() > kLongestTerm) return true;
    const std::string_view rest = without_leading_blanks(line);
    if (rest.empty()) return false;
    if (rest[0] == '[' && rest.find(':') != npos) return true;
    return rest[0] == '<' || starts_item_quote_heading_or_row(rest);
}

// A reference label as the parser matches it: case-folded (ASCII here) with
// runs of white space made one space.
std::string label_key(std::string_view label) {
    std::string key;
    key.reserve(label.size());
    bool space = false;
    for (char c : trim_c_space(label)) {
        if (is_c_space(c)) {
            space = true;
            continue;
        }
        if (space) key.push_back(' ');
        space = false;
        key.push_back(ascii_lower(c));
    }
    return key;
}

bool has_non_ascii(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Calls `found` with the text of each innermost bracket pair ("[label]") of
// a line; escaped brackets belong to the label.
template <class Found>
void for_each_bracketed(std::string_view line, Found &&found) {
    size_t open = npos;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\') {
            ++i;
        } else if (c == '[') {
            open = i + 1;
        } else if (c == ']' && open != npos) {
            if (i - open <= kLongestLabel) found(line.substr(open, i - open));
            open = npos;
        }
    }
}

// The label of a link reference definition starting the line (after up to
// three spaces and any block quote markers), or nothing.
std::optional<std::string_view> reference_label(std::string_view line) {
    size_t i = 0;
    for (;;) {
        const size_t indent = leading_blanks(line.substr(i));
        if (indent_width(line.substr(i, indent)) > 3) return std::nullopt;
        i += indent;
        if (i < line.size() && line[i] == '>') {
            ++i;
            continue;
        }
        break;
    }
    if (i >= line.size() || line[i] != '[') return std::nullopt;
    std::optional<std::string_view> label;
    for_each_bracketed(line.substr(i), [&](std::string_view inside) {
        if (!label) label = inside;
    });
    if (!label || label->data() != line.data() + i + 1) return std::nullopt;
    const size_t colon = i + 1 + label->size() + 1;
    if (colon >= line.size() || line[colon] != ':' || trim_c_space(*label).empty()) {
        return std::nullopt;
    }
    return label;
}

// A line that would start a block of its own rather than continue a
// reference definition's paragraph.
bool starts_other_block(std::string_view line) {
    std::string_view rest = without_leading_blanks(line);
    while (!rest.empty() && rest[0] == '>') rest = without_leading_blanks(rest.substr(1));
    if (rest.empty()) return true;
    return std::string_view("`~<>#-*+=|_").find(rest[0]) != npos || is_ascii_digit(rest[0]);
}

// The document's link reference definitions, found once, by label.
class ReferenceDefinitions {
public:
    explicit ReferenceDefinitions(std::string_view text) {
        LineReader reader(text);
        FenceTracker fences;
        Line line;
        bool continuing = false;
        size_t continuation_lines = 0;
        while (reader.next(line)) {
            if (fences.in_fence(line.content) || is_blank_line(line.content)) {
                continuing = false;
                continue;
            }
            if (const auto label = reference_label(line.content)) {
                add(*label, line.content);
                continuing = true;
                continuation_lines = 0;
            } else if (continuing && continuation_lines < kReferenceContinuationLines &&
                       !starts_other_block(line.content)) {
                definitions_.back().append(line.content).push_back('\n');
                ++continuation_lines;
            } else {
                continuing = false;
            }
        }
    }

    // Appends, in document order and each followed by a blank line, the
    // definitions that the bracketed labels of `snippet` may name.
    void append_for(std::string_view snippet, std::string &out) const {
        std::vector<size_t> wanted;
        for_each_bracketed(snippet, [&](std::string_view label) {
            if (has_non_ascii(label)) {
                // Unicode case folding is the parser's: offer it every
                // label that is not plain ASCII.
                wanted.insert(wanted.end(), non_ascii_.begin(), non_ascii_.end());
            }
            const auto found = by_label_.find(label_key(label));
            if (found != by_label_.end()) {
                wanted.insert(wanted.end(), found->second.begin(), found->second.end());
            }
        });
        std::sort(wanted.begin(), wanted.end());
        wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
        for (size_t index : wanted) out.append(definitions_[index]).push_back('\n');
    }

private:
    void add(std::string_view label, std::string_view line) {
        const size_t index = definitions_.size();
        definitions_.emplace_back(line).push_back('\n');
        if (has_non_ascii(label)) {
            non_ascii_.push_back(index);
        } else {
            by_label_[label_key(label)].push_back(index);
        }
    }

    std::vector<std::string> definitions_;  // each ends with "\n"
    std::unordered_map<std::string, std::vector<size_t>> by_label_;
    std::vector<size_t> non_ascii_;
};

// Renders terms and definitions to inline HTML.
class SnippetRenderer {
public:
    SnippetRenderer(std::string_view text, bool unsafe)
        : text_(text),
          options_(CMARK_OPT_SMART | (unsafe ? CMARK_OPT_UNSAFE : 0)) {}

    // The snippet's HTML without its paragraph tags; empty when it renders
    // to nothing.
    std::string render(std::string_view snippet) {
        std::string document;
        if (snippet.find(']') != npos) references().append_for(snippet, document);
        const int snippet_line =
            static_cast<int>(std::count(document.begin(), document.end(), '\n')) + 1;
        document.append(snippet).push_back('\n');

        cmark_node *root = cmark_parse_document(document.data(), document.size(), options_);
        if (root == nullptr) return {};
        std::string html;
        cmark_node *last = cmark_node_last_child(root);
        // A node before the snippet's line comes from the definitions'
        // leftovers, not from the snippet.
        if (last != nullptr && cmark_node_get_start_line(last) >= snippet_line) {
            if (char *rendered = cmark_render_html(last, options_, nullptr)) {
                html = without_paragraph(rendered);
                cmark_get_default_mem_allocator()->free(rendered);
            }
        }
        cmark_node_free(root);
        return html;
    }

private:
    static std::string_view without_paragraph(std::string_view html) {
        if (html.starts_with("<p>")) html.remove_prefix(3);
        if (html.ends_with("</p>\n")) {
            html.remove_suffix(5);
        } else if (html.ends_with("</p>")) {
            html.remove_suffix(4);
        }
        return html;
    }

    const ReferenceDefinitions &references() {
        if (!references_) references_.emplace(text_);
        return *references_;
    }

    std::string_view text_;
    int options_;
    std::optional<ReferenceDefinitions> references_;  // found when first needed
};

// The line-by-line pass.
class DefinitionLists {
public:
    DefinitionLists(std::string_view text, bool unsafe)
        : text_(text), spans_(text), renderer_(text, unsafe) {}

    PassResult run() {
        out_.reserve(text_.size() + text_.size() / 4);
        LineReader reader(text_);
        Line line;
        while (reader.next(line)) take(line);
        close_item();
        close_list();
        flush_pending();
        if (!converted_) return std::nullopt;
        return std::move(out_);
    }

private:
    // A line held back as a possible term, with the blank lines after it.
    struct Pending {
        std::string_view line;
        size_t start = 0;
        size_t end = 0;  // past its line ending and its blank lines
    };

    void take(const Line &line) {
        const std::string_view content = line.content;
        const std::string_view rest = without_leading_blanks(content);
        const bool after_table_row = previous_was_table_row_;
        previous_was_table_row_ = rest.starts_with('|');

        const bool fence_was_open = fences_.open();
        if (fences_.in_fence(content)) {
            if (!fence_was_open || !fences_.open()) {  // opening or closing line
                close_item();
                close_list();
                flush_pending();
                code_span_until_ = 0;
            }
            copy(line);
            return;
        }
        if (is_continuation(content)) {
            flush_pending();
            if (item_open_ && !out_.ends_with('\n')) out_.push_back('\n');  // end the <dd> line
            copy(line);
            code_span_until_ = code_spans_end(line);
            return;
        }
        if (code_span_until_ <= line.start) {
            const size_t marker = definition_marker(rest);
            if (marker != 0 && !after_table_row && !next_text_is_table_row(line.end())) {
                write_definition(without_leading_blanks(rest.substr(marker)));
                return;
            }
        }
        const size_t separator = one_line_separator(content);
        bool separator_in_code = false;
        const size_t span_end = code_spans_end(line, separator, &separator_in_code);
        if (separator != npos && !separator_in_code) {
            write_one_line(trim_blanks(content.substr(0, separator)),
                           without_leading_blanks(content.substr(separator + 2)));
            return;
        }
        code_span_until_ = span_end;
        take_other(line);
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

    // Colon lines right above a pipe table are its caption.
    bool next_text_is_table_row(size_t from) const {
        while (from < text_.size()) {
            const Line next = line_at(text_, from);
            if (!is_blank_line(next.content)) {
                return without_leading_blanks(next.content).starts_with('|');
            }
            from = next.end();
        }
        return false;
    }

    void write_definition(std::string_view definition) {
        open_list();
        close_item();
        if (pending_) {
            out_.append("<dt>").append(renderer_.render(trim_blanks(pending_->line)));
            out_.append("</dt>\n");
            pending_.reset();  // its blank lines go with it
        }
        out_.append("<dd>").append(renderer_.render(definition));
        item_open_ = true;
        converted_ = true;
    }

    void write_one_line(std::string_view term, std::string_view definition) {
        close_item();
        if (pending_) {
            close_list();
            flush_pending();
        }
        open_list();
        out_.append("<dt>").append(renderer_.render(term)).append("</dt>\n");
        out_.append("<dd>").append(renderer_.render(definition)).append("</dd>\n");
        converted_ = true;
    }

    void take_other(const Line &line) {
        close_item();
        if (is_blank_line(line.content)) {
            if (pending_) {
                pending_->end = line.end();
            } else if (!list_open_) {
                copy(line);
            }
            return;
        }
        close_list();
        flush_pending();
        if (never_a_term(line.content)) {
            copy(line);
        } else {
            pending_ = Pending{line.content, line.start, line.end()};
        }
    }

    void open_list() {
        if (list_open_) return;
        out_.append("<dl>\n");
        list_open_ = true;
    }
    void close_list() {
        if (!list_open_) return;
        out_.append("</dl>\n\n");
        list_open_ = false;
    }
    void close_item() {
        if (!item_open_) return;
        out_.append("</dd>\n");
        item_open_ = false;
    }
    void flush_pending() {
        if (!pending_) return;
        append_lines(text_.substr(pending_->start, pending_->end - pending_->start));
        pending_.reset();
    }
    void copy(const Line &line) { append_lines(text_.substr(line.start, line.end() - line.start)); }
    // Copied text always ends its line, so that what is written next starts one.
    void append_lines(std::string_view lines) {
        out_.append(lines);
        if (!lines.empty() && lines.back() != '\n' && lines.back() != '\r') out_.push_back('\n');
    }

    std::string_view text_;
    CodeSpanFinder spans_;
    SnippetRenderer renderer_;
    FenceTracker fences_;
    std::string out_;
    std::optional<Pending> pending_;
    size_t code_span_until_ = 0;  // a code span from earlier lines runs up to here
    bool previous_was_table_row_ = false;
    bool list_open_ = false;
    bool item_open_ = false;
    bool converted_ = false;
};

}  // namespace

}  // namespace druvo

extern "C" {

char *druvo_process_definition_lists(const char *text, bool unsafe) {
    if (text == nullptr) return nullptr;
    const std::string_view source(text);
    if (!druvo::may_hold_definitions(source)) return nullptr;
    druvo::PassResult result =
        druvo::guarded([&] { return druvo::DefinitionLists(source, unsafe).run(); });
    return result ? druvo::copy_to_c_string(*result) : nullptr;
}

}  // extern "C"
