// Memory for one conversion's parser and tree.
//
// cmark-gfm asks for a great many small blocks (nodes, text buffers,
// delimiters) and frees each one again; through the C library's allocator
// that is a large share of a conversion's time. A ParseMemory serves them
// from chunks it owns, keeps freed blocks for reuse by size, and gives every
// block back at once when it ends.
//
// cmark's allocator record carries no context, so the functions of
// `allocator()` use the ParseMemory made last on this thread; one made
// inside another (a nested conversion) is used until it ends, then the outer
// one again. A tree made here must be freed before its ParseMemory ends or
// is released.
#pragma once

#include <cstddef>

#include "cmark-gfm.h"

namespace druvo {

class ParseMemory {
public:
    ParseMemory();
    ~ParseMemory();
    ParseMemory(const ParseMemory &) = delete;
    ParseMemory &operator=(const ParseMemory &) = delete;

    // Gives back every block at once, while the pool stays in use; nothing
    // made from it may be used after.
    void release();

    // The allocator record of every ParseMemory.
    static cmark_mem *allocator();

    // The allocator for nodes and parsers made now: the pool of the
    // conversion running on this thread, or cmark's default outside one.
    // cmark links a node only into a tree of the same allocator.
    static cmark_mem *current();

    struct Pool;

private:
    Pool *pool_;
};

// A node or a parser with the allocator of the tree it is made for (see
// ParseMemory::current); one made for a tree of its own may use cmark's
// functions directly.
cmark_node *new_tree_node(cmark_node_type type);
cmark_parser *new_tree_parser(int options);

}  // namespace druvo
