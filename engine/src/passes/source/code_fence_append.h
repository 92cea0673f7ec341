// Growable output of the passes that rewrite fenced code lines (code-fence
// attributes and the Quarto fences): a failed allocation is reported rather
// than thrown, so that a pass can give up and leave the text as it was.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace druvo {

// Appends `piece`; false when memory runs out (the output is then unchanged).
inline bool code_fence_append(std::string &out, std::string_view piece) noexcept {
    try {
        out.append(piece);
        return true;
    } catch (...) {
        return false;
    }
}

// Room for what a pass over `input_length` bytes usually writes, so that
// most passes grow their output once.
inline bool code_fence_reserve(std::string &out, size_t input_length) noexcept {
    try {
        out.reserve(input_length * 2 + 256);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace druvo
