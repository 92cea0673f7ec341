// The lines a pass that rewrites line starts must copy as they are: what
// the parser reads as fenced code or raw HTML (every kind of HTML block, in
// block quotes and list items too) and, unless the pass reads indented
// bodies of its own, indented code. (An element asking for Markdown inside,
// markdown="1", is HTML on its tag's line only: see BlockScanner.)
#pragma once

#include <string_view>

#include "base/code_map.h"

namespace druvo {

class VerbatimLines {
public:
    explicit VerbatimLines(bool indented_code = true) : indented_code_(indented_code) {}

    // Feeds the next line (without its ending): true when it is to be
    // copied as written.
    bool verbatim(std::string_view line) {
        kind_ = kinds_.feed(line);
        if (kind_ == BlockKind::indented_code) return indented_code_;
        return is_code_kind(kind_);
    }
    bool is_html() const { return kind_ == BlockKind::raw_html || kind_ == BlockKind::html_block; }
    // Whether the last line, when code, opens its block.
    bool opens_block() const { return kinds_.opens_block(); }

private:
    LineKinds kinds_;
    BlockKind kind_ = BlockKind::blank;
    bool indented_code_;
};

}  // namespace druvo
