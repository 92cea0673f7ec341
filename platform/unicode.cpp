#include "platform/unicode.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <cstdint>
#include <limits>
#include <memory>

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// ICU's string and break-iterator offsets are 32-bit; longer texts are
// refused by the functions that need ICU rather than silently truncated.
constexpr std::size_t kMaxIcuBytes = std::numeric_limits<std::int32_t>::max() / 4;

unsigned byte_at(std::string_view text, std::size_t index) {
    return static_cast<unsigned char>(text[index]);
}

UChar32 icu_char(char32_t c) { return static_cast<UChar32>(c); }

bool in_categories(char32_t c, std::uint32_t mask) {
    if (c > 0x10FFFF) return false;
    return (U_MASK(u_charType(icu_char(c))) & mask) != 0;
}

icu::UnicodeString to_icu(std::string_view text) {
    // fromUTF8 reads each ill-formed part as U+FFFD, like decode_utf8.
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string from_icu(const icu::UnicodeString &text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

bool is_ascii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// ASCII text is mapped here, as ICU would map it, so that file extensions
// and the like never wake ICU up.
template <typename Mapping>
std::string map_text(std::string_view text, Mapping mapping, char from, char to) {
    if (text.size() > kMaxIcuBytes) return std::string(text);
    if (is_ascii(text)) {
        std::string mapped(text);
        for (char &c : mapped)
            if (c >= from && c <= to) c = static_cast<char>(c ^ 0x20);
        return mapped;
    }
    icu::UnicodeString mapped = to_icu(text);
    mapping(mapped);
    return from_icu(mapped);
}

template <typename Keep>
std::string_view trim_if(std::string_view text, Keep is_trimmed) {
    // Only the ends are looked at: trimming a whole page asks about a few
    // characters, not every one. An ill-formed sequence is never trimmed.
    std::size_t begin = 0;
    while (begin < text.size()) {
        DecodedCodePoint decoded = decode_utf8(text, begin);
        if (!decoded.valid || !is_trimmed(decoded.code_point)) break;
        begin += decoded.length;
    }
    if (begin == text.size()) return text.substr(0, 0);
    std::size_t end = text.size();
    for (;;) {
        // The last character starts at the last byte that is no continuation
        // byte; a well-formed one ends right at `end`.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (byte_at(text, start) & 0xC0) == 0x80) --start;
        DecodedCodePoint decoded = decode_utf8(text, start);
        if (!decoded.valid || start + decoded.length != end || !is_trimmed(decoded.code_point))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

struct CollatorCloser {
    void operator()(UCollator *collator) const { ucol_close(collator); }
};
using CollatorPointer = std::unique_ptr<UCollator, CollatorCloser>;

// The default locale's collator set up for names, or null when ICU cannot
// give one. ICU maps the C and POSIX locales to en_US_POSIX, whose collation
// orders ASCII by code point (every capital before every small letter); the
// root collation stands in for it.
CollatorPointer open_name_collator() {
    const char *locale = uloc_getDefault();
    char variant[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    uloc_getVariant(locale, variant, sizeof variant, &status);
    if (U_SUCCESS(status) && std::string_view(variant) == "POSIX") locale = "";

    status = U_ZERO_ERROR;
    CollatorPointer collator(ucol_open(locale, &status));
    if (U_FAILURE(status) || !collator) return nullptr;
    ucol_setAttribute(collator.get(), UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    ucol_setStrength(collator.get(), UCOL_SECONDARY);
    if (U_FAILURE(status)) return nullptr;
    return collator;
}

// A collator is not safe to use from two threads at once: one per thread,
// opened on first use.
UCollator *name_collator() {
    thread_local const CollatorPointer collator = open_name_collator();
    return collator.get();
}

int byte_compare(std::string_view a, std::string_view b) {
    const int order = a.compare(b);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace

// ---- UTF-8 ---------------------------------------------------------------

DecodedCodePoint decode_utf8(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) return {};
    unsigned lead = byte_at(text, offset);
    if (lead < 0x80) return {lead, 1, true};

    // Well-formed sequences as the Unicode standard tabulates them; the
    // second byte's range is narrower after some leads (no overlongs, no
    // surrogates, nothing above U+10FFFF).
    std::size_t continuation = 0;
    char32_t value = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuation = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuation = 2;
        value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuation = 3;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {kReplacement, 1, false};
    }
    for (std::size_t i = 1; i <= continuation; ++i) {
        // A truncated or broken sequence is one U+FFFD up to the bad byte.
        if (offset + i >= text.size()) return {kReplacement, i, false};
        unsigned next = byte_at(text, offset + i);
        if (next < low || next > high) return {kReplacement, i, false};
        low = 0x80;
        high = 0xBF;
        value = (value << 6) | (next & 0x3F);
    }
    return {value, continuation + 1, true};
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // ASCII runs are the common case; skip them without decoding.
        if (byte_at(text, i) < 0x80) {
            ++i;
            continue;
        }
        DecodedCodePoint decoded = decode_utf8(text, i);
        if (!decoded.valid) return false;
        i += decoded.length;
    }
    return true;
}

std::u32string to_code_points(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        DecodedCodePoint decoded = decode_utf8(text, i);
        out += decoded.code_point;
        i += decoded.length;
    }
    return out;
}

void append_utf8(std::string &out, char32_t c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
    auto put = [&out](char32_t bits) { out += static_cast<char>(bits); };
    if (c < 0x80) {
        put(c);
    } else if (c < 0x800) {
        put(0xC0 | (c >> 6));
        put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        put(0xE0 | (c >> 12));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    } else {
        put(0xF0 | (c >> 18));
        put(0x80 | ((c >> 12) & 0x3F));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    }
}

std::string to_utf8(std::u32string_view code_points) {
    std::string out;
    out.reserve(code_points.size());
    for (char32_t c : code_points) append_utf8(out, c);
    return out;
}

std::string sanitize_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        DecodedCodePoint decoded = decode_utf8(text, i);
        if (decoded.valid)
            out.append(text.substr(i, decoded.length));
        else
            append_utf8(out, kReplacement);
        i += decoded.length;
    }
    return out;
}

std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        DecodedCodePoint decoded = decode_utf8(text, i);
        units += decoded.code_point > 0xFFFF ? 2 : 1;
        i += decoded.length;
    }
    return units;
}

// ---- Normalisation, characters, case ------------------------------------

std::optional<std::string> normalize(std::string_view text, NormalizationForm form) {
    if (!is_valid_utf8(text) || text.size() > kMaxIcuBytes) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *normalizer = nullptr;
    switch (form) {
    case NormalizationForm::nfc: normalizer = icu::Normalizer2::getNFCInstance(status); break;
    case NormalizationForm::nfd: normalizer = icu::Normalizer2::getNFDInstance(status); break;
    case NormalizationForm::nfkc: normalizer = icu::Normalizer2::getNFKCInstance(status); break;
    case NormalizationForm::nfkd: normalizer = icu::Normalizer2::getNFKDInstance(status); break;
    }
    if (U_FAILURE(status) || !normalizer) return std::nullopt;

    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<std::int32_t>(text.size()));
    normalizer->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())),
                              sink, nullptr, status);
    if (U_FAILURE(status)) return std::nullopt;
    return out;
}

std::size_t grapheme_count(std::string_view text) {
    if (text.empty()) return 0;
    auto count_code_points = [&text] { return to_code_points(text).size(); };
    if (text.size() > kMaxIcuBytes) return count_code_points();

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, decltype(&utext_close)> utext(
        utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status),
        &utext_close);
    // A fresh iterator per call: iterators are not thread-safe and creating
    // one is cheap next to the rules data, which ICU loads once.
    std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !utext || !iterator) return count_code_points();
    iterator->setText(utext.get(), status);
    if (U_FAILURE(status)) return count_code_points();

    std::size_t count = 0;
    iterator->first();
    while (iterator->next() != icu::BreakIterator::DONE) ++count;
    return count;
}

std::string to_lower(std::string_view text) {
    return map_text(
        text, [](icu::UnicodeString &s) { s.toLower(icu::Locale::getRoot()); }, 'A', 'Z');
}

std::string to_upper(std::string_view text) {
    return map_text(
        text, [](icu::UnicodeString &s) { s.toUpper(icu::Locale::getRoot()); }, 'a', 'z');
}

std::string fold_case(std::string_view text) {
    return map_text(
        text, [](icu::UnicodeString &s) { s.foldCase(U_FOLD_CASE_DEFAULT); }, 'A', 'Z');
}

// ---- Ordering for people --------------------------------------------------

int localized_standard_compare(std::string_view a, std::string_view b) {
    UCollator *collator = name_collator();
    if (!collator || a.size() > kMaxIcuBytes || b.size() > kMaxIcuBytes) return byte_compare(a, b);
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult order = ucol_strcollUTF8(
        collator, a.data(), static_cast<std::int32_t>(a.size()), b.data(),
        static_cast<std::int32_t>(b.size()), &status);
    if (U_FAILURE(status)) return byte_compare(a, b);
    return order == UCOL_LESS ? -1 : (order == UCOL_GREATER ? 1 : 0);
}

// ---- Character classes -------------------------------------------------

bool is_letter(char32_t c) { return in_categories(c, U_GC_L_MASK); }

bool is_mark(char32_t c) { return in_categories(c, U_GC_M_MASK); }

bool is_digit(char32_t c) { return in_categories(c, U_GC_ND_MASK); }

bool has_numeric_value(char32_t c) {
    return c <= 0x10FFFF && u_getNumericValue(icu_char(c)) != U_NO_NUMERIC_VALUE;
}

bool is_punctuation(char32_t c) { return in_categories(c, U_GC_P_MASK); }

bool is_alphanumeric(char32_t c) {
    return in_categories(c, U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK);
}

bool is_whitespace(char32_t c) {
    // The one ASCII space separator is U+0020.
    if (c < 0x80) return c == U'\t' || c == U' ';
    return in_categories(c, U_GC_ZS_MASK);
}

bool is_newline(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool is_whitespace_or_newline(char32_t c) { return is_whitespace(c) || is_newline(c); }

std::string_view trim_whitespace(std::string_view text) {
    return trim_if(text, [](char32_t c) { return is_whitespace(c); });
}

std::string_view trim_whitespace_and_newlines(std::string_view text) {
    return trim_if(text, [](char32_t c) { return is_whitespace_or_newline(c); });
}

}  // namespace platform
