/*
 * Converts between bytes and base64 text. Encoding packs three bytes into 24 bits and indexes the
 * alphabet with four 6-bit values; decoding looks each character up in a table built at compile
 * time from the same alphabet, gathers four sextets and emits three bytes.
 */
#include "platform/base64.h"

#include <array>
#include <cstdint>

namespace platform {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// These markers share the table with the sextet values 0 to 63, so they are negative and the
// entries signed.
constexpr std::int8_t kInvalid = -1;
constexpr std::int8_t kSpace = -2;
constexpr std::int8_t kPad = -3;

constexpr std::array<std::int8_t, 256> make_decode_table() {
    std::array<std::int8_t, 256> table{};
    for (auto& entry : table) entry = kInvalid;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    for (char c : std::string_view(" \t\r\n\v\f")) table[static_cast<unsigned char>(c)] = kSpace;
    table[static_cast<unsigned char>('=')] = kPad;
    return table;
}

constexpr auto kDecode = make_decode_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto byte = [&](std::size_t at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        // "Man" gives 0x4D616E, whose sextets 19, 22, 5 and 46 spell "TWFu".
        const std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t v = byte(i) << 16;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += '=';
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;  // sextets of the current 4-character group
    int filled = 0;           // alphabet characters in the current group
    int padding = 0;          // "=" seen so far (only at the very end)
    for (char c : text) {
        // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
        const std::int8_t v = kDecode[static_cast<unsigned char>(c)];
        if (v == kSpace) continue;
        if (v == kInvalid) return std::nullopt;
        if (v == kPad) {
            // Padding only completes a group of two or three characters.
            if (filled + padding < 2 || filled + padding >= 4) return std::nullopt;
            ++padding;
            continue;
        }
        if (padding > 0) return std::nullopt;  // data after padding
        group = group << 6 | static_cast<std::uint32_t>(v);
        if (++filled == 4) {
            out += static_cast<char>(group >> 16 & 0xFF);
            out += static_cast<char>(group >> 8 & 0xFF);
            out += static_cast<char>(group & 0xFF);
            group = 0;
            filled = 0;
        }
    }
    // Empty or all-blank text decodes to an empty string, not nullopt.
    if (filled == 0 && padding == 0) return out;
    // A partial group must be closed by exactly the padding that fills it.
    if (filled + padding != 4) return std::nullopt;
    // Two characters hold 12 bits, one byte and four spare bits: "TQ==" gives 0x4D0 and so the
    // byte 0x4D, while "TR==" gives 0x4D1 and is refused.
    if (filled == 2) {
        if ((group & 0xF) != 0) return std::nullopt;  // non-canonical trailing bits
        out += static_cast<char>(group >> 4 & 0xFF);
    } else if (filled == 3) {
        // Three characters hold 18 bits, two bytes and two spare bits.
        if ((group & 0x3) != 0) return std::nullopt;
        out += static_cast<char>(group >> 10 & 0xFF);
        out += static_cast<char>(group >> 2 & 0xFF);
    } else {
        return std::nullopt;
    }
    return out;
}

}  // namespace platform
