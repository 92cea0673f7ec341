// The size of the tree cmark-gfm would build for a text, estimated before
// the parse.
//
// cmark's allocations cannot fail: when memory runs out, its allocator (and
// ours, see parse_memory.h) aborts the process. A tree costs some 250 bytes
// a node through a whole conversion (the node, its text, the renderer's
// output), and a few bytes of text can make several nodes: a line of nested
// block quotes and list items ("> - > 1. " repeated) makes six nodes every
// nine bytes, a paragraph of "*a* " three every four. Such a text is refused
// before its parse, so that a conversion never takes more than about 1 GiB.
#pragma once

#include <cstddef>
#include <string_view>

namespace druvo {

// The most nodes a conversion's tree may hold.
inline constexpr std::size_t kMaxTreeNodes = std::size_t{1} << 22;

// An estimate, from above, of the nodes the parser makes of `text`: per line
// of text one block or line break and its text, per block quote marker one
// node, per list marker a list and an item, per character that may start an
// inline (emphasis, code, link, HTML, entity, escape, table cell, math) two,
// that one and the text after it, and per autolink three. A code or HTML
// block is one node, whatever its lines hold. Counting stops once `limit`
// is passed.
std::size_t estimated_tree_nodes(std::string_view text, std::size_t limit = kMaxTreeNodes);

// The most nodes the estimate gives a byte: an autolink's "@" weighs three,
// and a line's own two nodes come with at least one byte of content.
inline constexpr std::size_t kMaxEstimatedNodesPerByte = 3;

// Whether the tree of `text` stays within kMaxTreeNodes. A text too short
// to reach it even at the estimate's heaviest (most documents, under about
// 1.4 MB) is not scanned.
inline bool tree_affordable(std::string_view text) {
    if (text.size() <= (kMaxTreeNodes - 3) / kMaxEstimatedNodesPerByte) return true;
    return estimated_tree_nodes(text) <= kMaxTreeNodes;
}

}  // namespace druvo
