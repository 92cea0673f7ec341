// Callouts in the parsed tree: a block quote whose first line is a type
// marker (`[!WARNING] Title`, or `? tip: Title` in the question form) is
// put between two HTML blocks that make it a titled box, or a collapsible
// <details> box when the marker says so. The text passes that turn other
// callout syntaxes into this form live in callout_preprocess.cpp.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "passes/block_extensions.h"
#include "passes/tree/callout_types.h"
#include "base/html_escape.h"
#include "pipeline/parse_memory.h"
#include "base/tree_walk.h"
#include "base/text_trim.h"

namespace druvo {

namespace {

struct CalloutType {
    std::string_view word;
    int group;
};

constexpr std::array<std::string_view, 14> class_names = {
    "",        "note",     "abstract", "info",   "todo", "tip",     "success",
    "question", "warning", "failure",  "danger", "bug",  "example", "quote"};

constexpr CalloutType callout_types[] = {
    {"NOTE", 1},      {"ABSTRACT", 2}, {"SUMMARY", 2},  {"TLDR", 2},      {"INFO", 3},
    {"TODO", 4},      {"TIP", 5},      {"HINT", 5},     {"IMPORTANT", 5}, {"SUCCESS", 6},
    {"CHECK", 6},     {"DONE", 6},     {"QUESTION", 7}, {"HELP", 7},      {"FAQ", 7},
    {"WARNING", 8},   {"CAUTION", 8},  {"ATTENTION", 8}, {"FAILURE", 9},  {"MISSING", 9},
    {"FAIL", 9},      {"DANGER", 10},  {"ERROR", 10},   {"BUG", 11},      {"EXAMPLE", 12},
    {"QUOTE", 13},    {"CITE", 13},
};

}  // namespace

int callout_type_group(std::string_view word) {
    if (word.empty() || word.size() > 63) return 0;
    for (const CalloutType &type : callout_types) {
        if (ascii_iequals(word, type.word)) return type.group;
    }
    return 0;
}

std::string_view callout_class_name(int group) {
    return group > 0 && group < static_cast<int>(class_names.size()) ? class_names[group] : "";
}

namespace {

struct Marker {
    int group = 0;
    bool collapsible = false;
    bool open = false;
    size_t end = 0;  // where the title starts in the literal
};

size_t skip_blanks(std::string_view text, size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    return at;
}

// `? type: Title`: a closed collapsible callout.
std::optional<Marker> question_marker(std::string_view literal) {
    if (!literal.starts_with("? ")) return std::nullopt;
    const size_t length = callout_word_length(literal, 2);
    const size_t colon = 2 + length;
    if (length == 0 || colon >= literal.size() || literal[colon] != ':') return std::nullopt;
    const int group = callout_type_group(literal.substr(2, length));
    if (group == 0) return std::nullopt;
    return Marker{group, true, false, skip_blanks(literal, colon + 1)};
}

// `[!TYPE]`, then "+" (collapsible, open) or "-" (collapsible, closed).
std::optional<Marker> bracket_marker(std::string_view literal) {
    if (!literal.starts_with("[!")) return std::nullopt;
    const size_t close = literal.find(']', 2);
    if (close == std::string_view::npos) return std::nullopt;
    Marker marker;
    marker.group = callout_type_group(literal.substr(2, close - 2));
    if (marker.group == 0) return std::nullopt;
    size_t at = close + 1;
    if (at < literal.size() && (literal[at] == '+' || literal[at] == '-')) {
        marker.collapsible = true;
        marker.open = literal[at] == '+';
        ++at;
    }
    marker.end = skip_blanks(literal, at);
    return marker;
}

bool is_line_break(cmark_node *node) {
    const cmark_node_type type = cmark_node_get_type(node);
    return type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK;
}

std::string_view literal_of(cmark_node *node) {
    const char *literal = cmark_node_get_literal(node);
    return literal == nullptr ? std::string_view{} : std::string_view{literal};
}

// The plain text of an inline node and what it holds (emphasis and links
// give their text; raw HTML gives none).
void append_plain_text(cmark_node *inline_node, std::string &out) {
    for (cmark_node *node = inline_node; node != nullptr;
         node = next_in_walk(node, inline_node, true)) {
        const cmark_node_type type = cmark_node_get_type(node);
        if (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE) {
            out.append(literal_of(node));
        } else if (is_line_break(node)) {
            out.push_back(' ');
        }
    }
}

std::string opening_html(const Marker &marker, std::string_view title) {
    const std::string_view name = callout_class_name(marker.group);
    const std::string escaped = escape_html(title.empty() ? name : title);
    std::string html;
    if (marker.collapsible) {
        html.append("<details class=\"callout callout-").append(name).append("\"");
        if (marker.open) html.append(" open");
        html.append(">\n<summary>").append(escaped).append("</summary>\n");
    } else {
        html.append("<div class=\"callout callout-").append(name).append("\">\n");
        html.append("<div class=\"callout-title\">").append(escaped).append("</div>\n");
    }
    html.append("<div class=\"callout-content\">\n");
    return html;
}

cmark_node *new_html_block(const std::string &html) {
    cmark_node *block = new_tree_node(CMARK_NODE_HTML_BLOCK);
    if (block != nullptr && cmark_node_set_literal(block, html.c_str()) == 0) {
        cmark_node_free(block);
        return nullptr;
    }
    return block;
}

// Removes the marker line from the quote's first paragraph: the first text
// up to and including the line break after it; a paragraph left empty goes.
void remove_marker_line(cmark_node *paragraph, cmark_node *first_text) {
    const std::string_view literal = literal_of(first_text);
    const size_t newline = literal.find('\n');
    if (newline != std::string_view::npos && newline + 1 < literal.size()) {
        const std::string rest(literal.substr(newline + 1));
        cmark_node_set_literal(first_text, rest.c_str());
        return;
    }
    for (cmark_node *node = first_text; node != nullptr;) {
        cmark_node *next = cmark_node_next(node);
        const bool line_end = is_line_break(node);
        cmark_node_free(node);  // unlinks it too
        if (line_end) break;
        node = next;
    }
    if (cmark_node_first_child(paragraph) == nullptr) cmark_node_free(paragraph);
}

// Makes the block quote a callout when its first line is a marker.
bool make_callout(cmark_node *quote, bool question_form) {
    cmark_node *paragraph = cmark_node_first_child(quote);
    if (paragraph == nullptr || cmark_node_get_type(paragraph) != CMARK_NODE_PARAGRAPH) {
        return false;
    }
    cmark_node *first_text = cmark_node_first_child(paragraph);
    if (first_text == nullptr || cmark_node_get_type(first_text) != CMARK_NODE_TEXT) return false;
    const std::string_view literal = literal_of(first_text);
    std::optional<Marker> marker = question_form ? question_marker(literal) : std::nullopt;
    if (!marker) marker = bracket_marker(literal);
    if (!marker) return false;

    // The title is the rest of the first line, whatever inlines it holds.
    std::string title(literal.substr(marker->end, literal.find('\n', marker->end) - marker->end));
    if (literal.find('\n') == std::string_view::npos) {
        for (cmark_node *node = cmark_node_next(first_text); node != nullptr && !is_line_break(node);
             node = cmark_node_next(node)) {
            append_plain_text(node, title);
        }
    }
    title = std::string(trim_spaces_tabs(title));

    cmark_node *open = new_html_block(opening_html(*marker, title));
    cmark_node *close =
        new_html_block(marker->collapsible ? "\n</div>\n</details>" : "\n</div>\n</div>");
    if (open == nullptr || close == nullptr) {
        if (open != nullptr) cmark_node_free(open);
        if (close != nullptr) cmark_node_free(close);
        return false;
    }
    remove_marker_line(paragraph, first_text);
    cmark_node_insert_before(quote, open);
    cmark_node_insert_after(quote, close);
    return true;
}

}  // namespace

}  // namespace druvo

extern "C" void druvo_process_callouts_in_tree(cmark_node *root, bool question_form) {
    // Only blocks are visited; a callout is not entered, so a marker inside
    // one stays a plain block quote.
    for (cmark_node *node = root; node != nullptr;) {
        bool enter = druvo::may_hold_blocks(node);
        if (cmark_node_get_type(node) == CMARK_NODE_BLOCK_QUOTE &&
            druvo::make_callout(node, question_form)) {
            enter = false;
        }
        node = druvo::next_in_walk(node, root, enter);
    }
}
