/*
 * Checks UTF-8 text and encodes single code points. The check walks from the front, stepping over
 * eight plain ASCII bytes at once where it can, else over one ASCII byte or one decoded multi-byte
 * sequence, and stops at the first NUL or ill-formed sequence. Encoding is independent of it, and
 * neither keeps state between calls.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace druvo {
namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
constexpr std::uint64_t kLowBits = 0x0101010101010101ULL;

// Whether eight bytes are all ASCII and none is NUL.
bool plain_ascii_word(const unsigned char *bytes) {
    std::uint64_t word;
    // Copied rather than cast, since the bytes may lie at any alignment.
    std::memcpy(&word, bytes, sizeof word);
    const bool ascii = (word & kHighBits) == 0;
    // Subtracting 1 from a zero byte borrows and sets its high bit: 0x00 becomes 0xFF, while 0x41
    // becomes 0x40.
    const bool has_zero = ((word - kLowBits) & ~word & kHighBits) != 0;
    return ascii && !has_zero;
}

bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed sequence at `at`, or 0.
std::size_t sequence_length(const unsigned char *bytes, std::size_t at, std::size_t size) {
    const unsigned char lead = bytes[at];
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead >= 0xC0 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;  // a continuation byte, or a lead byte of no valid length
    }
    // Must precede the loop, which would otherwise read past the end of a truncated sequence.
    if (size - at < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if (!continuation(bytes[at + i])) return 0;
        // E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        code = (code << 6) | (bytes[at + i] & 0x3F);
    }
    switch (length) {
        // Rejects overlong forms: C0 80 decodes to 0, which fits one byte.
        case 2: return code >= 0x80 ? 2 : 0;
        case 3: return code >= 0x800 && (code < 0xD800 || code > 0xDFFF) ? 3 : 0;
        // Leads F5 to F7 pass the range test above but fail here.
        default: return code >= 0x10000 && code <= 0x10FFFF ? 4 : 0;
    }
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t size = text.size();
    std::size_t at = 0;
    while (at < size) {
        // A failed word proves nothing yet; the byte steps below decide.
        if (size - at >= 8 && plain_ascii_word(bytes + at)) {
            at += 8;
            continue;
        }
        const unsigned char byte = bytes[at];
        if (byte == 0) return false;
        if (byte < 0x80) {
            ++at;
            continue;
        }
        const std::size_t length = sequence_length(bytes, at, size);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

void append_utf8(std::string &out, char32_t code) {
    // Replaced before the length is chosen, so U+FFFD takes the three-byte branch.
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = U'\uFFFD';
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace druvo
