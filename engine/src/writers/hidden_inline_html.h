// Raw inline HTML as the text writers (terminal, manual pages, RTF) show
// it: the parser gives "<style>", the text inside and "</style>" as
// separate inline nodes, but a browser shows nothing of a script, style or
// template element, nor of a comment. The writers ask this filter about
// each inline node they enter and leave, in document order.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cmark_compat.h"

namespace druvo {

class HiddenInlineHtml {
public:
    // Whether the node's own output is left out. Nodes inside a hidden
    // element are; so are the element's tags and comments. An element left
    // open hides the rest of its block. Entering a block starts afresh.
    bool enter(cmark_node *node);
    // For the leaving of a node whose entering was left out.
    bool leave(cmark_node *node);
    // The literal of a text node that is shown; after hidden content that
    // followed white space, its leading blanks go, as a browser collapses
    // them.
    std::string_view text(cmark_node *node);
    void reset();

private:
    std::string hidden_;           // the open hidden element's name
    size_t depth_ = 0;             // inline containers open
    std::vector<size_t> skipped_;  // the depths of those entered while hidden
    bool after_hidden_ = false;
    bool after_blank_ = true;      // what was shown last ends in white space
};

}  // namespace druvo
