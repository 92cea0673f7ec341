#pragma once

// Base64 (standard alphabet, "=" padding) for embedding binary data in text.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Encodes arbitrary bytes with the standard alphabet and "=" padding.
std::string base64_encode(std::string_view bytes);

// Decodes standard-alphabet base64. ASCII white space (space, tab, CR, LF,
// vertical tab, form feed) is skipped anywhere, so wrapped text decodes.
// Returns nullopt on any other character outside the alphabet, on padding
// anywhere but the end, on a wrong amount of padding, or on a length that is
// not a whole number of 4-character groups once white space is removed
// (unpadded input is refused). Leftover bits in the last character must be
// zero, so every byte string has exactly one accepted spelling besides
// white space.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace platform
