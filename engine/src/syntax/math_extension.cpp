// TeX math between dollars: `$...$` inline, `$$...$$` display. The match
// takes the source exactly as written, backslashes included, before
// backslash escapes and emphasis can touch it, and writes it between the
// \( \) or \[ \] delimiters the page's typesetter reads. Prices stay text:
// a dollar before a blank or a digit opens nothing, and one after a blank or
// before a digit closes nothing.
//
// The math is a custom inline node whose opening text is the whole element,
// escaped, so it is written the same with raw HTML on or off; math_node.h
// reads it back for the other writers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "passes/block_extensions.h"
#include "syntax/math_node.h"
#include "base/ascii.h"
#include "base/html_escape.h"
#include "pipeline/parse_memory.h"

extern "C" {
// The node's source positions have no setters in the library's interface.
#include <cmark-gfm/node.h>
}

namespace druvo {

namespace {

constexpr size_t npos = std::string_view::npos;

struct MathSpan {
    bool display;
    std::string_view content;
    size_t end;  // offset past the closing dollars
};

std::optional<MathSpan> display_math_at(std::string_view input, size_t at) {
    const size_t close = input.find("$$", at + 2);
    if (close == npos || close == at + 2) return std::nullopt;
    return MathSpan{true, input.substr(at + 2, close - at - 2), close + 2};
}

std::optional<MathSpan> inline_math_at(std::string_view input, size_t at) {
    const char first = input[at + 1];
    if (is_c_space(first) || is_ascii_digit(first)) return std::nullopt;
    size_t close = input.find('$', at + 1);
    while (close != npos && input[close - 1] == '\\') close = input.find('$', close + 1);
    if (close == npos || is_c_space(input[close - 1])) return std::nullopt;
    if (close + 1 < input.size() && is_ascii_digit(input[close + 1])) return std::nullopt;
    return MathSpan{false, input.substr(at + 1, close - at - 1), close + 1};
}

// The math starting at the dollar at `at`, if any.
std::optional<MathSpan> math_at(std::string_view input, size_t at) {
    if (input.size() - at < 3) return std::nullopt;
    // The second dollar of a "$$" that found no closing pair opens nothing
    // either, or "$$a$" would become a dollar and math.
    if (at > 0 && input[at - 1] == '$') return std::nullopt;
    return input[at + 1] == '$' ? display_math_at(input, at) : inline_math_at(input, at);
}


void set_source_position(cmark_node *node, cmark_inline_parser *inline_parser,
                         std::string_view matched) {
    node->start_line = cmark_inline_parser_get_line(inline_parser);
    node->start_column = cmark_inline_parser_get_column(inline_parser);
    const size_t last_break = matched.rfind('\n');
    if (last_break == npos) {
        node->end_line = node->start_line;
        node->end_column = node->start_column + static_cast<int>(matched.size()) - 1;
    } else {
        size_t breaks = 0;
        for (char c : matched) breaks += c == '\n' ? 1 : 0;
        node->end_line = node->start_line + static_cast<int>(breaks);
        node->end_column = static_cast<int>(matched.size() - last_break - 1);
    }
}

cmark_node *match_math(cmark_syntax_extension *, cmark_parser *, cmark_node *,
                       unsigned char character, cmark_inline_parser *inline_parser) {
    if (character != '$') return nullptr;
    const cmark_chunk *chunk = cmark_inline_parser_get_chunk(inline_parser);
    const std::string_view input(reinterpret_cast<const char *>(chunk->data),
                                 static_cast<size_t>(chunk->len));
    const size_t at = static_cast<size_t>(cmark_inline_parser_get_offset(inline_parser));
    if (at >= input.size()) return nullptr;
    const std::optional<MathSpan> math = math_at(input, at);
    if (!math) return nullptr;
    try {
        cmark_node *node = make_math_node(math->display, math->content);
        if (node == nullptr) return nullptr;
        set_source_position(node, inline_parser, input.substr(at, math->end - at));
        cmark_inline_parser_set_offset(inline_parser, static_cast<int>(math->end));
        return node;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

namespace {

constexpr std::string_view kInlineOpen = "<span class=\"math inline\">\\(";
constexpr std::string_view kInlineClose = "\\)</span>";
constexpr std::string_view kDisplayOpen = "<span class=\"math display\">\\[";
constexpr std::string_view kDisplayClose = "\\]</span>";

}  // namespace

std::string math_element_html(bool display, std::string_view tex) {
    std::string html(display ? kDisplayOpen : kInlineOpen);
    html += escape_html(tex);
    html += display ? kDisplayClose : kInlineClose;
    return html;
}

std::optional<MathContent> math_of(cmark_node *node) {
    if (node == nullptr || cmark_node_get_type(node) != CMARK_NODE_CUSTOM_INLINE) {
        return std::nullopt;
    }
    const char *exit = cmark_node_get_on_exit(node);
    const char *enter = cmark_node_get_on_enter(node);
    if (enter == nullptr || (exit != nullptr && *exit != '\0')) return std::nullopt;
    const std::string_view html(enter);
    for (const bool display : {false, true}) {
        const std::string_view open = display ? kDisplayOpen : kInlineOpen;
        const std::string_view close = display ? kDisplayClose : kInlineClose;
        if (html.size() >= open.size() + close.size() && html.starts_with(open) &&
            html.ends_with(close)) {
            std::optional<std::string> tex = unescape_escaped_html(
                html.substr(open.size(), html.size() - open.size() - close.size()));
            if (!tex) return std::nullopt;
            return MathContent{display, std::move(*tex)};
        }
    }
    return std::nullopt;
}

cmark_node *make_math_node(bool display, std::string_view tex) {
    try {
        const std::string html = math_element_html(display, tex);
        cmark_node *node = new_tree_node(CMARK_NODE_CUSTOM_INLINE);
        if (node == nullptr) return nullptr;
        cmark_node_set_on_enter(node, html.c_str());
        cmark_node_set_on_exit(node, "");
        return node;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace druvo

extern "C" cmark_syntax_extension *create_math_extension(void) {
    cmark_syntax_extension *extension = cmark_syntax_extension_new("math");
    if (extension == nullptr) return nullptr;
    // Only "$": a backslash is the parser's own, and documents without a
    // dollar never reach the match.
    cmark_llist *triggers = cmark_llist_append(cmark_get_default_mem_allocator(), nullptr,
                                               reinterpret_cast<void *>(std::uintptr_t{'$'}));
    cmark_syntax_extension_set_special_inline_chars(extension, triggers);
    cmark_syntax_extension_set_match_inline_func(extension, druvo::match_math);
    return extension;
}
