// Walks over the parsed tree that only need some kinds of block.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "cmark_compat.h"

namespace druvo {

// Whether a node may hold blocks: leaf blocks (paragraphs, headings, code,
// HTML, rules) and inlines hold none, so block walks need not enter them.
bool may_hold_blocks(cmark_node *node);

// The node after `node` in document order among `root` and its descendants,
// through the parent links (no recursion, however deep the tree): its first
// child when `enter` is true and it has one, else the next sibling of it or
// of the nearest ancestor below `root`; nullptr after the last.
cmark_node *next_in_walk(cmark_node *node, cmark_node *root, bool enter);

// The headings under `root`, in document order. Only blocks that may hold
// other blocks are entered, so the inline content of paragraphs, headings
// and table cells (most of a tree) is never visited.
std::vector<cmark_node *> headings_in(cmark_node *root);

// The lines of the source a tree was parsed from, found when first asked.
// Inline text has lost its escapes ("\#" reads "#"): where that matters,
// the source says what was written.
class SourceLines {
public:
    explicit SourceLines(std::string_view source = {}) : source_(source) {}
    // A one-line heading as written, from its first column to its last
    // (trailing blanks dropped); empty when the source is not known.
    std::string_view heading_line(cmark_node *heading);

private:
    std::string_view source_;
    std::vector<size_t> starts_;  // of each line, built on first use
};

// Whether the last "{" of a heading's line as written (see SourceLines),
// the one opening the attribute list that ends its text, is escaped
// ("\{#id}"), which makes the list text.
bool list_is_escaped(std::string_view written);

// After an attribute block was cut from the end of `text`, the last text of
// a one-line (ATX) heading: its closing run of "#" goes too, as the parser
// removes it when nothing follows ("## Title ## {#id}" reads "Title"). The
// run counts when a space or tab stands before it, or when it is all the
// heading holds; with the heading's line as written (`written`), a run
// written after a backslash ("Issue \# {#id}") is text. Other headings and
// texts stay as they are.
void drop_closing_hashes(cmark_node *heading, cmark_node *text, std::string_view written = {});

}  // namespace druvo
