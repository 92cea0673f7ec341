// UTF-8 validation for the bindings, which hand only valid text across.
#pragma once

#include <cstddef>
#include <string_view>

namespace druvo_bindings {

// Strict: no overlong forms, no surrogates, nothing above U+10FFFF.
inline bool is_valid_utf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        char32_t code = 0;
        if (lead < 0x80) {
            ++i;
            // Bytes 0x80 to 0xC1 and above 0xF4 match no branch below: they are continuation
            // bytes, overlong leads or leads beyond U+10FFFF.
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07u;
        } else {
            return false;
        }
        // Keeps the loop inside the text: E2 82 at the very end announces three bytes, has two and
        // fails.
        if (i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0u) != 0x80u) return false;
            // Each continuation byte adds six bits: E2 82 AC grows from 2 to 0x82 to 0x20AC.
            code = (code << 6) | (next & 0x3Fu);
        }
        const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        // Catches what the lead byte cannot show: E0 80 80 gives 0, ED A0 80 gives 0xD800, F4 90
        // 80 80 gives 0x110000.
        if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

}  // namespace druvo_bindings
