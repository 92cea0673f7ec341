/*
 * Decides node by node what raw inline HTML hides, carrying its state across the siblings of one
 * block. enter() keeps the name of an opened hidden element, reports what follows as hidden until
 * the matching closing tag, and records which containers began meanwhile, so that leave() can give
 * the same answer for them. text() trims a shown literal according to two flags that it and
 * enter() maintain. The calls must come in document order, with text() after enter() has returned
 * false for that node.
 */
#include "writers/hidden_inline_html.h"

#include "base/ascii.h"
#include "base/c_string.h"
#include "writers/html_block_text.h"

namespace druvo {

namespace {

// The node types cmark's iterator enters without leaving.
bool is_leaf(cmark_node_type type) {
    // Inline leaves are enough here, because enter() and leave() deal with blocks by is_block().
    switch (type) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_LINEBREAK:
        case CMARK_NODE_CODE:
        case CMARK_NODE_HTML_INLINE: return true;
        default: return false;
    }
}

bool is_block(cmark_node_type type) {
    // cmark keeps the block or inline class in the high bits of a type, so this also holds for
    // types that extensions add at run time.
    return (type & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_BLOCK;
}

bool is_name_char(char c) { return is_ascii_alnum(c) || c == '-' || c == ':'; }

// Whether `html` is the closing tag of element `name` (in any case).
bool is_closing_tag_of(std::string_view html, std::string_view name) {
    if (!html.starts_with("</") || html.size() < 2 + name.size()) return false;
    const size_t after = 2 + name.size();
    // For "style" the name must end at byte 7: "</style>" has ">" there and matches, "</styles>"
    // has a name character and does not.
    return ascii_iequals(html.substr(2, name.size()), name) &&
           (after == html.size() || !is_name_char(html[after]));
}

// The name of the hidden element `html` opens; empty for other markup.
std::string_view opened_hidden_element(std::string_view html) {
    if (html.size() < 2 || html[0] != '<' || !is_ascii_alpha(html[1])) return {};
    size_t end = 1;
    while (end < html.size() && is_name_char(html[end])) ++end;
    const std::string_view name = html.substr(1, end - 1);
    return is_hidden_element(name) ? name : std::string_view{};
}

}  // namespace

void HiddenInlineHtml::reset() {
    hidden_.clear();
    depth_ = 0;
    skipped_.clear();
    after_hidden_ = false;
    after_blank_ = true;
}

bool HiddenInlineHtml::enter(cmark_node *node) {
    const cmark_node_type type = cmark_node_get_type(node);
    if (is_block(type)) {
        reset();
        return false;
    }
    if (!is_leaf(type)) {
        ++depth_;
        if (hidden_.empty()) return false;
        // The element may close inside this container: in "<style>*x</style>y*" the emphasis began
        // hidden, so its depth is kept and leave() drops its end too.
        skipped_.push_back(depth_);
        return true;
    }
    if (type == CMARK_NODE_HTML_INLINE) {
        const std::string_view html = view_or_empty(cmark_node_get_literal(node));
        if (!hidden_.empty()) {
            if (is_closing_tag_of(html, hidden_)) {
                hidden_.clear();
                after_hidden_ = true;
            }
            return true;
        }
        if (html.starts_with("<!") || html.starts_with("<?")) {
            // One value serves as state and answer: true for comments, declarations and
            // instructions, false for CDATA.
            after_hidden_ = !html.starts_with("<![CDATA[");
            return after_hidden_;
        }
        if (const std::string_view name = opened_hidden_element(html); !name.empty()) {
            // A copy, as `name` is a view into this node's literal.
            hidden_.assign(name);
            return true;
        }
        after_hidden_ = false;
        return false;
    }
    if (!hidden_.empty()) return true;
    if (type != CMARK_NODE_TEXT) {
        after_hidden_ = false;
        // Of the leaves left here, soft and hard breaks count as white space and code does not.
        after_blank_ = type != CMARK_NODE_CODE;
    }
    return false;
}

bool HiddenInlineHtml::leave(cmark_node *node) {
    const cmark_node_type type = cmark_node_get_type(node);
    if (is_block(type) || is_leaf(type)) return false;
    const bool skipped = !skipped_.empty() && skipped_.back() == depth_;
    if (skipped) skipped_.pop_back();
    if (depth_ > 0) --depth_;
    return skipped;
}

std::string_view HiddenInlineHtml::text(cmark_node *node) {
    std::string_view literal = view_or_empty(cmark_node_get_literal(node));
    // In "a <!-- x --> b" the first text ends in a blank, so " b" is shown as "b" and one space
    // remains.
    if (after_hidden_ && after_blank_) {
        while (!literal.empty() && (literal.front() == ' ' || literal.front() == '\t')) {
            literal.remove_prefix(1);
        }
    }
    // A literal that trimming has emptied leaves both flags alone, so the next text is trimmed as
    // well.
    if (!literal.empty()) {
        after_hidden_ = false;
        after_blank_ = literal.back() == ' ' || literal.back() == '\t';
    }
    return literal;
}

}  // namespace druvo
