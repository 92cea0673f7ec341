// Building large test inputs and counting what came out of them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace test_support {

// `piece` written `times` times.
inline std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Occurrences of `needle` in `text` that do not overlap.
inline std::size_t count(std::string_view text, std::string_view needle) {
    std::size_t found = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos;
         at = text.find(needle, at + needle.size())) {
        ++found;
    }
    return found;
}

}  // namespace test_support
