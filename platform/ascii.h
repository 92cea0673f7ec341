// ASCII-only case helpers for protocol text (schemes, hosts, MIME types,
// identifiers, markers): only 'A' to 'Z' change, every other byte (UTF-8
// included) is left as it is, and no locale is consulted.
//
// All functions are pure, thread-safe and never throw (beyond allocation).
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace platform {

constexpr char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char &c : lower) c = ascii_lower(c);
    return lower;
}

// Equal once both are ASCII lower-cased.
constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Whether needle occurs in text, ASCII case ignored. An empty needle is
// found in any non-empty text (and not in an empty one).
constexpr bool contains_ignoring_ascii_case(std::string_view text, std::string_view needle) {
    const auto found =
        std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                    [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
    return found != text.end();
}

}  // namespace platform
