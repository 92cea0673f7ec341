// Decoding the few character references the writers meet in the HTML the
// engine itself wrote (definition lists, callouts, raw blocks).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace druvo {

using CharacterReference = std::pair<std::string_view, char>;

struct DecodedReference {
    char character;
    std::size_t length;  // of the reference in the text
};

// The first of `references` that `text` begins with, if any.
inline std::optional<DecodedReference> match_reference(
    std::string_view text, std::span<const CharacterReference> references) {
    for (const auto &[reference, character] : references) {
        if (text.starts_with(reference)) return DecodedReference{character, reference.size()};
    }
    return std::nullopt;
}

}  // namespace druvo
