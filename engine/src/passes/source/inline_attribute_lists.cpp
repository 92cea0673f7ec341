#include "passes/source/inline_attribute_lists.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "syntax/table_markers.h"
#include "base/ascii.h"
#include "base/c_string.h"
#include "html/node_attributes.h"
#include "pipeline/pipeline_support.h"
#include "base/skip_regions.h"
#include "base/text_edit.h"
#include "base/tree_walk.h"
#include "passes/source/verbatim_lines.h"
#include "passes/inline_extensions.h"

namespace druvo {
namespace {

constexpr size_t npos = std::string_view::npos;

// ---- Finding a list in text ----------------------------------------------------------

// "{#", "{." or "{:" at `at`: where a brace list may begin.
bool opens_list(std::string_view text, size_t at) {
    return at + 1 < text.size() && text[at] == '{' &&
           (text[at + 1] == '#' || text[at + 1] == '.' || text[at + 1] == ':');
}

bool is_white(std::string_view text) { return trim_c_space(text).empty(); }

// U+201C and U+201D, which smart punctuation makes of a list's quotes.
bool typographic_quote_at(std::string_view text, size_t at) {
    return starts_with_at(text, at, "\xE2\x80\x9C") || starts_with_at(text, at, "\xE2\x80\x9D");
}

bool is_key_char(char c) {
    return is_ascii_alnum(c) || c == '-' || c == '_' || c == ':' || c == '.';
}

// Past the value of a pair at `at` (quoted, typographically quoted, or a bare
// word), or npos when none is there.
size_t value_end(std::string_view text, size_t at) {
    if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
        for (size_t i = at + 1; i < text.size(); i += text[i] == '\\' ? 2 : 1) {
            if (text[i] == text[at]) return i + 1;
        }
        return npos;
    }
    if (typographic_quote_at(text, at)) {
        for (size_t i = at + 3; i < text.size(); ++i) {
            if (typographic_quote_at(text, i)) return i + 3;
        }
        return npos;
    }
    size_t end = at;
    while (end < text.size() && !is_c_space(text[end]) && text[end] != '}' && text[end] != '"' &&
           text[end] != '\'' && text[end] != '{') {
        ++end;
    }
    return end > at ? end : npos;
}

// The "}" of a "{key=value ...}" list at `at`, or npos when none is there: a
// list in Pandoc's form that opens with a pair and holds only pairs, "#id"
// and ".class" items. Quarto writes attributes this way; in other flavours
// such braces are text.
size_t key_value_list_close(std::string_view text, size_t at) {
    if (at >= text.size() || text[at] != '{') return npos;
    bool first = true;
    for (size_t i = at + 1; i < text.size();) {
        if (is_c_space(text[i])) {
            ++i;
            continue;
        }
        if (text[i] == '}') return first ? npos : i;
        if (text[i] == '#' || text[i] == '.') {
            if (first) return npos;
            const size_t start = ++i;
            while (i < text.size() && !is_c_space(text[i]) && text[i] != '}') ++i;
            if (i == start) return npos;
            continue;
        }
        if (!is_ascii_alpha(text[i]) && text[i] != '_') return npos;
        while (i < text.size() && is_key_char(text[i])) ++i;
        if (i >= text.size() || text[i] != '=') return npos;
        i = value_end(text, i + 1);
        if (i == npos) return npos;
        first = false;
    }
    return npos;
}

// The "}" of the list that opens at `at`, or npos when none does: one
// opening with "#", "." or ":", and with `key_values` one opening with a
// pair too.
size_t list_close(std::string_view text, size_t at, bool key_values) {
    if (opens_list(text, at)) return text.find('}', at);
    return key_values ? key_value_list_close(text, at) : npos;
}

// Offsets of a list's "{" and of the first "}" after it.
struct ListSpan {
    size_t open;
    size_t close;
};

// The list that ends the text: its last "{" opens one, and only white space
// follows the "}" after it.
std::optional<ListSpan> trailing_list(std::string_view text, bool key_values = false) {
    const size_t open = text.rfind('{');
    if (open == npos) return std::nullopt;
    const size_t close = list_close(text, open, key_values);
    if (close == npos || !is_white(text.substr(close + 1))) return std::nullopt;
    return ListSpan{open, close};
}

// The list that starts the text, after white space.
std::optional<ListSpan> leading_list(std::string_view text, bool key_values) {
    size_t open = 0;
    while (open < text.size() && is_c_space(text[open])) ++open;
    const size_t close = list_close(text, open, key_values);
    if (close == npos) return std::nullopt;
    return ListSpan{open, close};
}

// ---- Reading a list --------------------------------------------------------------------

struct AttributesDeleter {
    void operator()(druvo_attributes *attributes) const noexcept {
        druvo_free_attributes(attributes);
    }
};
using Attributes = std::unique_ptr<druvo_attributes, AttributesDeleter>;

constexpr size_t kMaxListLength = 2047;

const druvo_attributes *definition_named(std::string_view name, const druvo_ald *definitions) {
    for (const druvo_ald *definition = definitions; definition != nullptr;
         definition = definition->next) {
        if (definition->attributes != nullptr && view_or_empty(definition->name) == name) {
            return definition->attributes;
        }
    }
    return nullptr;
}

// The record of a list's inside (between "{" or "{:" and "}"). A first word
// naming a definition stands for the definition's attributes; a word
// followed by "=" is a key, whatever definitions there are.
Attributes read_list(std::string_view inside, const druvo_ald *definitions) {
    if (inside.size() > kMaxListLength) inside = inside.substr(0, kMaxListLength);
    if (is_white(inside)) return nullptr;
    size_t word_start = 0;
    while (is_c_space(inside[word_start])) ++word_start;
    size_t word_end = word_start;
    while (word_end < inside.size() && !is_c_space(inside[word_end]) &&
           std::string_view("#.=").find(inside[word_end]) == npos) {
        ++word_end;
    }
    const bool is_key = word_end < inside.size() && inside[word_end] == '=';
    const std::string_view word = inside.substr(word_start, word_end - word_start);
    if (!word.empty() && !is_key) {
        if (const druvo_attributes *defined = definition_named(word, definitions)) {
            const std::string_view rest = trim_c_space(inside.substr(word_end));
            Attributes overlay(rest.empty() ? nullptr : parse_ial_content(rest.data(), rest.size()));
            return Attributes(merge_attributes(defined, overlay.get()));
        }
    }
    return Attributes(parse_ial_content(inside.data(), inside.size()));
}

Attributes read_list_at(std::string_view text, ListSpan span, const druvo_ald *definitions) {
    size_t start = span.open + 1;
    if (text[start] == ':') ++start;
    return read_list(text.substr(start, span.close - start), definitions);
}

std::string attribute_text(const druvo_attributes *attributes) {
    const CString text(attributes_to_html(attributes));
    if (!text) throw std::bad_alloc();
    return std::string(text.get());
}

// ---- The tree --------------------------------------------------------------------------

bool is_type(cmark_node *node, cmark_node_type type) {
    return node != nullptr && cmark_node_get_type(node) == type;
}

bool is_line_break(cmark_node *node) {
    return is_type(node, CMARK_NODE_SOFTBREAK) || is_type(node, CMARK_NODE_LINEBREAK);
}

std::string_view literal_of(cmark_node *node) {
    return view_or_empty(cmark_node_get_literal(node));
}

// Takes the list out of a text node's literal. A literal left empty takes
// its node out of the tree, and the line break before it when nothing
// follows, so that no break is left dangling at the end of a paragraph.
void cut_list(cmark_node *text_node, ListSpan span) {
    const std::string_view literal = literal_of(text_node);
    std::string kept(literal.substr(0, span.open));
    const std::string_view after = literal.substr(span.close + 1);
    if (is_white(after)) {
        while (!kept.empty() && is_c_space(kept.back())) kept.pop_back();
    } else {
        kept += after;
    }
    if (!kept.empty()) {
        cmark_node_set_literal(text_node, kept.c_str());
        return;
    }
    cmark_node *previous = cmark_node_previous(text_node);
    const bool was_last = cmark_node_next(text_node) == nullptr;
    cmark_node_free(text_node);
    if (was_last && is_line_break(previous)) cmark_node_free(previous);
}

bool is_span_target(cmark_node *node) {
    if (node == nullptr) return false;
    const cmark_node_type type = cmark_node_get_type(node);
    return type == CMARK_NODE_CODE || type == CMARK_NODE_EMPH || type == CMARK_NODE_STRONG ||
           type == CMARK_NODE_LINK || type == CMARK_NODE_IMAGE;
}

bool is_span_container(cmark_node *node) {
    const cmark_node_type type = cmark_node_get_type(node);
    return type == CMARK_NODE_PARAGRAPH || type == CMARK_NODE_EMPH ||
           type == CMARK_NODE_STRONG || type == CMARK_NODE_LINK;
}

void print_link_debug_line(std::string_view attributes) {
    if (!debug_pipeline_enabled()) return;
    std::fprintf(stderr, "[DRUVO_DEBUG] IAL applied to link (attrs: %.80s%s)\n",
                 std::string(attributes).c_str(), attributes.size() > 80 ? "..." : "");
}

// A list in one text child of `container`. One right after an element
// (only white space between) belongs to that element; any other at the
// start or end of a paragraph's text, with text or an element before it,
// belongs to the paragraph, whose lists gather in `paragraph_lists`. A list
// that opens the paragraph stays text, and so does a "{key=value}" list
// (`key_values`) anywhere but right after an element.
bool apply_list_in_text(cmark_node *container, cmark_node *text_node,
                        const druvo_ald *definitions, bool key_values,
                        std::optional<AttributeMerger> &paragraph_lists) {
    const std::string_view literal = literal_of(text_node);
    if (literal.find('{') == npos) return false;
    std::optional<ListSpan> span = leading_list(literal, key_values);
    const bool leading = span.has_value();
    if (!span) span = trailing_list(literal, key_values);
    if (!span) return false;

    cmark_node *previous = cmark_node_previous(text_node);
    cmark_node *target = nullptr;
    if (leading && is_span_target(previous)) {
        target = previous;
    } else if (opens_list(literal, span->open) && is_type(container, CMARK_NODE_PARAGRAPH) &&
               (previous != nullptr || !is_white(literal.substr(0, span->open)))) {
        target = container;
    }
    if (target == nullptr) return false;
    const Attributes record = read_list_at(literal, *span, definitions);
    if (!record) return false;
    const std::string attributes = attribute_text(record.get());
    if (target == container) {
        if (!paragraph_lists) paragraph_lists.emplace(node_attributes(container));
        paragraph_lists->merge(attributes);
    } else if (!merge_node_attributes(target, attributes)) {
        return false;
    }
    if (is_type(target, CMARK_NODE_LINK)) print_link_debug_line(attributes);
    cut_list(text_node, *span);
    return true;
}

// A heading's list ends the last of its texts that ends in one.
void apply_heading_list(cmark_node *heading, const druvo_ald *definitions, bool key_values,
                        SourceLines &source) {
    cmark_node *carrier = nullptr;
    ListSpan span{};
    for (cmark_node *child = cmark_node_first_child(heading); child != nullptr;
         child = cmark_node_next(child)) {
        if (!is_type(child, CMARK_NODE_TEXT)) continue;
        if (const std::optional<ListSpan> found = trailing_list(literal_of(child), key_values)) {
            carrier = child;
            span = *found;
        }
    }
    if (carrier == nullptr) return;
    const std::string_view written = source.heading_line(heading);
    if (list_is_escaped(written)) return;
    const Attributes record = read_list_at(literal_of(carrier), span, definitions);
    if (!record) return;
    if (!merge_node_attributes(heading, attribute_text(record.get()))) return;
    const bool text_before = !is_white(literal_of(carrier).substr(0, span.open));
    cut_list(carrier, span);
    if (text_before) drop_closing_hashes(heading, carrier, written);
}

bool takes_block_list(cmark_node *node) {
    const cmark_node_type type = cmark_node_get_type(node);
    return type == CMARK_NODE_HEADING || type == CMARK_NODE_BLOCK_QUOTE || type == CMARK_NODE_LIST ||
           type == CMARK_NODE_ITEM || type == CMARK_NODE_CODE_BLOCK ||
           type == CMARK_NODE_PARAGRAPH || type == CMARK_NODE_TABLE;
}

// The paragraph after `block` (past HTML and custom blocks) when it is one
// text, optionally ended by a line break. A paragraph the table pass took
// as a caption is the table's.
cmark_node *single_text_paragraph_after(cmark_node *block) {
    cmark_node *next = cmark_node_next(block);
    while (is_type(next, CMARK_NODE_HTML_BLOCK) || is_type(next, CMARK_NODE_CUSTOM_BLOCK)) {
        next = cmark_node_next(next);
    }
    if (!is_type(next, CMARK_NODE_PARAGRAPH) || table_markers::is_removed(next)) return nullptr;
    cmark_node *text = cmark_node_first_child(next);
    if (!is_type(text, CMARK_NODE_TEXT)) return nullptr;
    cmark_node *after = cmark_node_next(text);
    if (after != nullptr && (!is_line_break(after) || cmark_node_next(after) != nullptr)) {
        return nullptr;
    }
    return next;
}

// The block's list: a paragraph after it that holds the list alone (a
// paragraph with more text after the list is the author's text, and stays).
// Returns the list paragraph, which the caller removes after the walk.
cmark_node *apply_block_list(cmark_node *block, const druvo_ald *definitions) {
    cmark_node *paragraph = single_text_paragraph_after(block);
    if (paragraph == nullptr) return nullptr;
    const std::string_view text = trim_c_space(literal_of(cmark_node_first_child(paragraph)));
    if (!opens_list(text, 0) || text.back() != '}') return nullptr;
    const size_t close = text.find('}');
    if (close + 1 != text.size()) return nullptr;
    const Attributes record = read_list_at(text, ListSpan{0, close}, definitions);
    if (!record) return nullptr;
    if (!merge_node_attributes(block, attribute_text(record.get()))) return nullptr;
    return paragraph;
}

// The lists in the text of a paragraph, emphasis, strong emphasis or link
// and of the emphasis and links inside it; whether any was applied.
bool apply_span_lists(cmark_node *node, const druvo_ald *definitions, bool key_values) {
    if (node == nullptr || !is_span_container(node)) return false;
    bool applied = false;
    // Only `node` can be a paragraph: the lists that go to it are merged
    // here and written to it once.
    std::optional<AttributeMerger> paragraph_lists;
    try {
        // A stack rather than recursion: emphasis may nest deeply.
        std::vector<cmark_node *> containers{node};
        while (!containers.empty()) {
            cmark_node *container = containers.back();
            containers.pop_back();
            for (cmark_node *child = cmark_node_first_child(container); child != nullptr;) {
                cmark_node *next = cmark_node_next(child);
                if (is_type(child, CMARK_NODE_TEXT)) {
                    applied |= apply_list_in_text(container, child, definitions, key_values,
                                                  paragraph_lists);
                } else if (is_span_container(child)) {
                    containers.push_back(child);
                }
                child = next;
            }
        }
    } catch (...) {
    }
    try {
        // Lists already cut out keep their attributes when a later one failed.
        if (paragraph_lists) set_node_attributes(node, paragraph_lists->text());
    } catch (...) {
    }
    return applied;
}

void apply_lists_in_tree(cmark_node *document, const druvo_ald *definitions, bool key_values,
                         std::string_view text) {
    SourceLines source(text);
    std::vector<cmark_node *> list_paragraphs;
    std::unordered_set<cmark_node *> taken;
    // Only blocks are walked (tables not entered): paragraphs, headings and
    // cells keep their inlines to themselves, so editing them is safe here.
    for (cmark_node *node = document; node != nullptr;) {
        const cmark_node_type type = cmark_node_get_type(node);
        const bool removed = type == CMARK_NODE_PARAGRAPH && table_markers::is_removed(node);
        // A heading takes a list at the end of its text and, as any block,
        // one on the line after it (that one laid over the first).
        if (type == CMARK_NODE_HEADING) apply_heading_list(node, definitions, key_values, source);
        if (takes_block_list(node) && !removed && !taken.contains(node)) {
            // The lists inside a paragraph first, then the one on the line
            // after it, laid over them.
            if (type == CMARK_NODE_PARAGRAPH) apply_span_lists(node, definitions, key_values);
            if (cmark_node *paragraph = apply_block_list(node, definitions)) {
                list_paragraphs.push_back(paragraph);
                taken.insert(paragraph);
            }
        }
        node = next_in_walk(node, document, may_hold_blocks(node) && type != CMARK_NODE_TABLE);
    }
    for (cmark_node *paragraph : list_paragraphs) cmark_node_free(paragraph);
}

// ---- The text ----------------------------------------------------------------------------

// A line holding a brace list and nothing else.
bool is_list_line(std::string_view line) {
    size_t open = 0;
    while (open < line.size() && is_c_space(line[open])) ++open;
    if (!opens_list(line, open)) return false;
    const size_t close = line.find('}', open + 1);
    return close != npos && is_white(line.substr(close + 1));
}

// The arguments of "{:toc}" or "{: toc h2}" (any case); nothing for other
// lines, and for arguments that could end the marker's comment early.
std::optional<std::string_view> toc_arguments(std::string_view line) {
    size_t open = 0;
    while (open < line.size() && is_c_space(line[open])) ++open;
    if (!starts_with_at(line, open, "{:")) return std::nullopt;
    const size_t close = line.find('}', open + 2);
    if (close == npos) return std::nullopt;
    const std::string_view inside = trim_c_space(line.substr(open + 2, close - open - 2));
    if (inside.size() < 3 || !ascii_iequals(inside.substr(0, 3), "toc") ||
        (inside.size() > 3 && !is_c_space(inside[3]))) {
        return std::nullopt;
    }
    const std::string_view arguments = trim_c_space(inside.substr(3));
    if (arguments.find("--") != npos || arguments.find_first_of("<>") != npos) return std::nullopt;
    return arguments;
}

// The text pass's quick test: a list opening first on its line, outside
// fenced code (only such lines are moved or become a contents marker).
bool has_list_line(std::string_view text) {
    FencedBlocks fences(text);
    for (size_t at = text.find('{'); at != npos; at = text.find('{', at + 1)) {
        if (!opens_list(text, at)) continue;
        // First on its line: only blanks back to the line's start (looked
        // at backwards over the blanks alone, so a long line costs nothing).
        size_t before = at;
        while (before > 0 && is_blank(text[before - 1])) --before;
        if (before > 0 && text[before - 1] != '\n') continue;
        if (!fences.contains(at)) return true;
    }
    return false;
}

PassResult preprocess(std::string_view text) {
    if (!has_list_line(text)) return std::nullopt;
    TextEdit edit(text);
    FenceTracker fences;
    VerbatimLines html;  // what an HTML block holds is its text
    LineReader lines(text, false);
    Line line;
    bool after_content = false;  // the line before is not blank and not a list
    while (lines.next(line)) {
        const std::string_view content = line.content;
        const bool in_html = html.verbatim(content) && html.is_html();
        const bool indented_code =
            !is_blank_line(content) && is_indented_code_outside_lists(content);
        const bool code = (fences.open() ? fences.in_fence(content)
                                         : indented_code || fences.in_fence(content)) ||
                          in_html;
        if (!code) {
            if (const std::optional<std::string_view> arguments = toc_arguments(content)) {
                std::string marker = after_content ? "\n<!--TOC" : "<!--TOC";
                if (!arguments->empty()) marker.append(" ").append(*arguments);
                marker += "-->";
                edit.replace(line.start, line.start + content.size(), marker);
                after_content = true;
                continue;
            }
            if (is_list_line(content)) {
                // A blank line first makes the list a paragraph of its own.
                if (after_content) edit.replace(line.start, line.start, "\n");
                after_content = false;
                continue;
            }
        }
        after_content = !is_blank_line(content);
    }
    return edit.finish();
}

// ---- Keeping lists out of smart punctuation ------------------------------------------

// Whether the characters at `at` start something the parser's smart
// punctuation would replace: a quote, two or more hyphens, three or more dots.
size_t smart_run(std::string_view text, size_t at) {
    const char c = text[at];
    if (c == '\'' || c == '"') return 1;
    if (c == '-') {
        const size_t run = run_length(text, at, '-');
        return run >= 2 ? run : 0;
    }
    if (c == '.') {
        const size_t run = run_length(text, at, '.');
        return run >= 3 ? run : 0;
    }
    return 0;
}

// Writes a backslash before each character of the list at `open` (through
// its "}" at `close`) that smart punctuation would replace; the parser
// takes the escapes out again, and leaves the characters as written.
void escape_smart_runs(std::string_view line, size_t line_start, size_t open, size_t close,
                       TextEdit &edit) {
    for (size_t at = open; at < close;) {
        if (line[at] == '\\') {
            at += 2;  // the author's own escape
            continue;
        }
        const size_t run = smart_run(line, at);
        if (run == 0) {
            ++at;
            continue;
        }
        for (size_t i = at; i < at + run; ++i) edit.replace(line_start + i, line_start + i, "\\");
        at += run;
    }
}

PassResult protect_lists(std::string_view text, bool all_lists) {
    TextEdit edit(text);
    CodeBlockLines code;
    CodeSpanFinder spans(text);
    HtmlTagScanner tags(text);
    LineReader lines(text, false);
    Line line;
    // The end of a code span, tag or HTML block that runs on from an
    // earlier line: the author's raw HTML keeps every character.
    size_t skip_until = 0;
    bool in_paragraph = false;
    while (lines.next(line)) {
        const std::string_view content = line.content;
        const bool was_in_paragraph = in_paragraph;
        in_paragraph = !is_white(content);
        if (code.is_code(content) || line.start < skip_until) continue;
        const size_t block_end = tags.html_block_end(line.start, was_in_paragraph);
        if (block_end != npos) {
            skip_until = block_end;
            in_paragraph = false;
            continue;
        }
        for (size_t at = skip_until > line.start ? skip_until - line.start : 0;
             at < content.size(); ++at) {
            const char c = content[at];
            if (c == '\\') {
                ++at;
            } else if (c == '<') {
                const size_t end = tags.tag_end(line.start + at);
                if (end == npos) continue;
                if (end - line.start > content.size()) {
                    skip_until = end;
                    break;
                }
                at = end - line.start - 1;
            } else if (c == '`') {
                const size_t end = spans.span_end(line.start + at);
                if (end == npos) {
                    at += run_length(content, at, '`') - 1;
                } else if (end - line.start > content.size()) {
                    skip_until = end;
                    break;
                } else {
                    at = end - line.start - 1;
                }
            } else if (c == '{' && opens_list(content, at) &&
                       (all_lists || content[at + 1] == '#')) {
                const size_t close = content.find('}', at);
                if (close == npos) break;
                // A heading's id ends its line.
                if (all_lists || is_white(content.substr(close + 1))) {
                    escape_smart_runs(content, line.start, at, close, edit);
                }
                at = close;
            }
        }
    }
    return edit.finish();
}

}  // namespace

PassResult protect_backslash_math_from_smart(std::string_view text) {
    if (!reads_backslash_math()) return std::nullopt;
    return guarded([&]() -> PassResult {
        TextEdit edit(text);
        CodeCursor code(text);
        for (size_t at = text.find("\\\\"); at != npos; at = text.find("\\\\", at + 1)) {
            if (!starts_with_at(text, at, "\\\\(") && !starts_with_at(text, at, "\\\\[")) continue;
            // The math starting here holds the offset after it.
            const size_t end = code.code_end(at + 1);
            if (end == npos || end < at + 6) continue;
            const std::string_view closer = text.substr(end - 3, 3);
            if (closer != (text[at + 2] == '(' ? "\\\\)" : "\\\\]")) {
                at = end - 1;  // code holding the backslashes
                continue;
            }
            escape_smart_runs(text, 0, at + 3, end - 3, edit);
            at = end - 1;
        }
        return edit.finish();
    });
}

PassResult protect_attribute_lists_from_smart(std::string_view text, bool all_lists) {
    // Only a list holding a quote, "--" or "..." needs an escape, and only
    // outside code blocks, which the pass copies as they are.
    CodeMap code(text);
    bool candidate = false;
    size_t close = 0;  // the end of the last list looked at; a list inside it was seen whole
    for (size_t at = text.find('{'); at != npos && !candidate; at = text.find('{', at + 1)) {
        if (!opens_list(text, at) || (!all_lists && text[at + 1] != '#') || at < close) continue;
        if (code.in_code(at)) continue;
        close = std::min(text.find_first_of("}\n", at), text.size());
        const std::string_view inside = text.substr(at, close - at);
        candidate = inside.find_first_of("'\"") != npos || inside.find("--") != npos ||
                    inside.find("...") != npos;
    }
    if (!candidate) return std::nullopt;
    return guarded([&] { return protect_lists(text, all_lists); });
}

void apply_attribute_lists_in_tree(cmark_node *document, const druvo_ald *definitions,
                                   bool key_value_lists, std::string_view source) {
    if (document == nullptr) return;
    try {
        apply_lists_in_tree(document, definitions, key_value_lists, source);
    } catch (...) {
    }
}

}  // namespace druvo

extern "C" {

int parse_ial_with_definitions(const char *text, druvo_attributes **out_attributes,
                               const druvo_ald *definitions) {
    if (out_attributes == nullptr) return 0;
    *out_attributes = nullptr;
    if (text == nullptr) return 0;
    const std::string_view view(text);
    const std::optional<druvo::ListSpan> span = druvo::trailing_list(view);
    if (!span) return 0;
    try {
        *out_attributes = druvo::read_list_at(view, *span, definitions).release();
    } catch (...) {
        return 0;
    }
    return *out_attributes != nullptr ? 1 : 0;
}

int apply_span_ials(cmark_node *node, const druvo_ald *definitions) {
    return druvo::apply_span_lists(node, definitions, false) ? 1 : 0;
}

char *druvo_preprocess_ial(const char *text) {
    if (text == nullptr) return nullptr;
    try {
        druvo::PassResult result = druvo::preprocess(text);
        return result ? druvo::copy_to_c_string(*result) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

void druvo_process_ial_in_tree(cmark_node *document, const druvo_ald *definitions) {
    druvo::apply_attribute_lists_in_tree(document, definitions, false);
}

}  // extern "C"
