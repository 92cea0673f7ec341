#include "platform/unicode.h"

// Only ICU's C interface: its functions are looked up by name in the library
// loaded below, which its C++ classes could not be.
#define U_SHOW_CPLUSPLUS_API 0
#include <dlfcn.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/uversion.h>

#include <algorithm>
#include <cstdint>
#include <functional>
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

template <typename Text>
std::int32_t size32(const Text &text) {
    return static_cast<std::int32_t>(text.size());
}

// ---- ICU, loaded when a text first needs it -------------------------------
//
// Loading ICU costs a program that converts one document more than the
// conversion, and ASCII, which most names and many documents are, is
// answered here without it. The engine loads the same library the same way
// (engine/src/base/unicode_services.cpp); a process doing both shares one
// copy. Without ICU only ASCII is classified and mapped: other characters
// read as letters, keep their case and are not normalised, names compare
// byte by byte and each code point counts as a character.

// ICU's headers rename each function after the library's version
// (u_charType becomes u_charType_72); the name to look up is that one.
#define LUMETTA_ICU_TEXT(x) #x
#define LUMETTA_ICU_NAME(x) LUMETTA_ICU_TEXT(x)
#define LUMETTA_ICU_BIND(library, function, field) \
    bind(library, LUMETTA_ICU_NAME(function), field)

template <typename Function>
bool bind(void *library, const char *name, Function &function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

// The library of the version we were built against (libicuuc.so.72), or
// null. It stays loaded for the process: its functions are kept.
void *open_icu_library(const char *name) {
    const std::string file = std::string("lib") + name + ".so." +
                             LUMETTA_ICU_NAME(U_ICU_VERSION_MAJOR_NUM);
    return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

// Character properties, conversion, case, normalisation and breaks:
// libicuuc.
struct Icu {
    decltype(&u_charType) char_type = nullptr;
    decltype(&u_getNumericValue) numeric_value = nullptr;
    decltype(&u_strFromUTF8WithSub) from_utf8 = nullptr;
    decltype(&u_strToUTF8) to_utf8 = nullptr;
    decltype(&u_strToLower) to_lower = nullptr;
    decltype(&u_strToUpper) to_upper = nullptr;
    decltype(&u_strFoldCase) fold_case = nullptr;
    decltype(&unorm2_getNFCInstance) nfc = nullptr;
    decltype(&unorm2_getNFDInstance) nfd = nullptr;
    decltype(&unorm2_getNFKCInstance) nfkc = nullptr;
    decltype(&unorm2_getNFKDInstance) nfkd = nullptr;
    decltype(&unorm2_normalize) normalize = nullptr;
    decltype(&utext_openUTF8) open_text = nullptr;
    decltype(&utext_close) close_text = nullptr;
    decltype(&ubrk_open) open_breaks = nullptr;
    decltype(&ubrk_setUText) set_break_text = nullptr;
    decltype(&ubrk_next) next_break = nullptr;
    decltype(&ubrk_close) close_breaks = nullptr;
    decltype(&uloc_getDefault) default_locale = nullptr;
    decltype(&uloc_getVariant) locale_variant = nullptr;
};

const Icu *load_icu() {
    void *library = open_icu_library("icuuc");
    if (library == nullptr) return nullptr;
    static Icu icu;
    const bool bound = LUMETTA_ICU_BIND(library, u_charType, icu.char_type) &&
                       LUMETTA_ICU_BIND(library, u_getNumericValue, icu.numeric_value) &&
                       LUMETTA_ICU_BIND(library, u_strFromUTF8WithSub, icu.from_utf8) &&
                       LUMETTA_ICU_BIND(library, u_strToUTF8, icu.to_utf8) &&
                       LUMETTA_ICU_BIND(library, u_strToLower, icu.to_lower) &&
                       LUMETTA_ICU_BIND(library, u_strToUpper, icu.to_upper) &&
                       LUMETTA_ICU_BIND(library, u_strFoldCase, icu.fold_case) &&
                       LUMETTA_ICU_BIND(library, unorm2_getNFCInstance, icu.nfc) &&
                       LUMETTA_ICU_BIND(library, unorm2_getNFDInstance, icu.nfd) &&
                       LUMETTA_ICU_BIND(library, unorm2_getNFKCInstance, icu.nfkc) &&
                       LUMETTA_ICU_BIND(library, unorm2_getNFKDInstance, icu.nfkd) &&
                       LUMETTA_ICU_BIND(library, unorm2_normalize, icu.normalize) &&
                       LUMETTA_ICU_BIND(library, utext_openUTF8, icu.open_text) &&
                       LUMETTA_ICU_BIND(library, utext_close, icu.close_text) &&
                       LUMETTA_ICU_BIND(library, ubrk_open, icu.open_breaks) &&
                       LUMETTA_ICU_BIND(library, ubrk_setUText, icu.set_break_text) &&
                       LUMETTA_ICU_BIND(library, ubrk_next, icu.next_break) &&
                       LUMETTA_ICU_BIND(library, ubrk_close, icu.close_breaks) &&
                       LUMETTA_ICU_BIND(library, uloc_getDefault, icu.default_locale) &&
                       LUMETTA_ICU_BIND(library, uloc_getVariant, icu.locale_variant);
    return bound ? &icu : nullptr;
}

const Icu *icu() {
    static const Icu *const loaded = load_icu();
    return loaded;
}

// Collation: libicui18n, loaded at the first comparison of names.
struct IcuCollation {
    decltype(&ucol_open) open = nullptr;
    decltype(&ucol_setAttribute) set_attribute = nullptr;
    decltype(&ucol_setStrength) set_strength = nullptr;
    decltype(&ucol_strcollUTF8) compare = nullptr;
    decltype(&ucol_close) close = nullptr;
};

const IcuCollation *load_collation() {
    if (icu() == nullptr) return nullptr;
    void *library = open_icu_library("icui18n");
    if (library == nullptr) return nullptr;
    static IcuCollation collation;
    const bool bound = LUMETTA_ICU_BIND(library, ucol_open, collation.open) &&
                       LUMETTA_ICU_BIND(library, ucol_setAttribute, collation.set_attribute) &&
                       LUMETTA_ICU_BIND(library, ucol_setStrength, collation.set_strength) &&
                       LUMETTA_ICU_BIND(library, ucol_strcollUTF8, collation.compare) &&
                       LUMETTA_ICU_BIND(library, ucol_close, collation.close);
    return bound ? &collation : nullptr;
}

const IcuCollation *icu_collation() {
    static const IcuCollation *const loaded = load_collation();
    return loaded;
}

// ---- Text through ICU -----------------------------------------------------

// What an ICU function writes into a buffer (`write(buffer, capacity,
// status)` giving the length), in a buffer of `guess` units, asked again
// with the length ICU reports when that was too small.
template <typename Text, typename Write>
std::optional<Text> written(std::size_t guess, Write write) {
    Text out(std::min<std::size_t>(guess, std::numeric_limits<std::int32_t>::max()), '\0');
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t length = write(out.data(), size32(out), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        out.assign(static_cast<std::size_t>(length), '\0');
        length = write(out.data(), size32(out), &status);
    }
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// UTF-8 text through an ICU function over UTF-16, `transform(buffer,
// capacity, text, length, status)`, and back. Each ill-formed part of the
// text reads as one U+FFFD. nullopt when ICU fails.
template <typename Transform>
std::optional<std::string> transformed(const Icu &library, std::string_view text,
                                       Transform transform) {
    // A unit for each byte is always room enough.
    const std::optional<std::u16string> wide =
        written<std::u16string>(text.size(), [&](UChar *buffer, std::int32_t capacity,
                                                 UErrorCode *status) {
            std::int32_t length = 0;
            library.from_utf8(buffer, capacity, &length, text.data(), size32(text), kReplacement,
                              nullptr, status);
            return length;
        });
    if (!wide) return std::nullopt;
    const std::optional<std::u16string> result = written<std::u16string>(
        wide->size() + 16, [&](UChar *buffer, std::int32_t capacity, UErrorCode *status) {
            return transform(buffer, capacity, wide->data(), size32(*wide), status);
        });
    if (!result) return std::nullopt;
    return written<std::string>(result->size() * 3, [&](char *buffer, std::int32_t capacity,
                                                         UErrorCode *status) {
        std::int32_t length = 0;
        library.to_utf8(buffer, capacity, &length, result->data(), size32(*result), status);
        return length;
    });
}

bool is_ascii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// A case mapping of ICU's, `map(library, buffer, capacity, text, length,
// status)`. ASCII text is mapped here, as ICU would map it (the letters
// from `from` to `to`), so that file extensions and the like never load
// ICU; without ICU only the ASCII letters of other text are mapped.
template <typename Mapping>
std::string map_text(std::string_view text, Mapping map, char from, char to) {
    if (text.size() > kMaxIcuBytes) return std::string(text);
    const bool ascii = is_ascii(text);
    if (!ascii) {
        if (const Icu *library = icu()) {
            std::optional<std::string> mapped =
                transformed(*library, text, std::bind_front(map, std::cref(*library)));
            if (mapped) return std::move(*mapped);
        }
    }
    std::string mapped = ascii ? std::string(text) : sanitize_utf8(text);
    for (char &c : mapped)
        if (c >= from && c <= to) c = static_cast<char>(c ^ 0x20);
    return mapped;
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

// ---- Character classes ------------------------------------------------------

// ASCII's classes as ICU gives them, answered without it.
bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
constexpr std::u32string_view kAsciiPunctuation = U"!\"#%&'()*,-./:;?@[\\]_{}";

// Whether a character beyond ASCII is of a general category in `mask`.
// Without ICU it reads as a letter.
bool in_categories(char32_t c, std::uint32_t mask) {
    if (c > 0x10FFFF) return false;
    const Icu *library = icu();
    if (library == nullptr) return (mask & U_GC_L_MASK) != 0;
    return (U_MASK(library->char_type(static_cast<UChar32>(c))) & mask) != 0;
}

// ---- Collation ----------------------------------------------------------------

struct CollatorCloser {
    void operator()(UCollator *collator) const { icu_collation()->close(collator); }
};
using CollatorPointer = std::unique_ptr<UCollator, CollatorCloser>;

// The default locale's collator set up for names, or null when ICU cannot
// give one. ICU maps the C and POSIX locales to en_US_POSIX, whose collation
// orders ASCII by code point (every capital before every small letter); the
// root collation stands in for it.
CollatorPointer open_name_collator() {
    const IcuCollation *collation = icu_collation();
    if (collation == nullptr) return nullptr;
    const Icu &library = *icu();
    const char *locale = library.default_locale();
    char variant[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    library.locale_variant(locale, variant, sizeof variant, &status);
    if (U_SUCCESS(status) && std::string_view(variant) == "POSIX") locale = "";

    status = U_ZERO_ERROR;
    CollatorPointer collator(collation->open(locale, &status));
    if (U_FAILURE(status) || !collator) return nullptr;
    collation->set_attribute(collator.get(), UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    collation->set_strength(collator.get(), UCOL_SECONDARY);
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

std::string with_nul_bytes_replaced(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t from = 0; from <= text.size();) {
        const std::size_t nul = std::min(text.find('\0', from), text.size());
        result.append(text, from, nul - from);
        if (nul == text.size()) break;
        result += "\xEF\xBF\xBD";
        from = nul + 1;
    }
    return result;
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
    // ASCII is in every normal form.
    if (is_ascii(text)) return std::string(text);
    const Icu *library = icu();
    if (library == nullptr) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2 *normalizer = nullptr;
    switch (form) {
    case NormalizationForm::nfc: normalizer = library->nfc(&status); break;
    case NormalizationForm::nfd: normalizer = library->nfd(&status); break;
    case NormalizationForm::nfkc: normalizer = library->nfkc(&status); break;
    case NormalizationForm::nfkd: normalizer = library->nfkd(&status); break;
    }
    if (U_FAILURE(status) || !normalizer) return std::nullopt;
    return transformed(*library, text,
                       [&](UChar *buffer, std::int32_t capacity, const UChar *source,
                           std::int32_t length, UErrorCode *error) {
                           return library->normalize(normalizer, source, length, buffer, capacity,
                                                     error);
                       });
}

std::size_t grapheme_count(std::string_view text) {
    if (text.empty()) return 0;
    if (is_ascii(text)) {
        // In ASCII only CR LF makes one character of two.
        std::size_t count = text.size();
        for (std::size_t i = 1; i < text.size(); ++i)
            if (text[i - 1] == '\r' && text[i] == '\n') --count;
        return count;
    }
    auto count_code_points = [&text] { return to_code_points(text).size(); };
    const Icu *library = icu();
    if (library == nullptr || text.size() > kMaxIcuBytes) return count_code_points();

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, decltype(library->close_text)> utext(
        library->open_text(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status),
        library->close_text);
    // A fresh iterator per call: iterators are not thread-safe and creating
    // one is cheap next to the rules data, which ICU loads once.
    std::unique_ptr<UBreakIterator, decltype(library->close_breaks)> iterator(
        library->open_breaks(UBRK_CHARACTER, "", nullptr, 0, &status), library->close_breaks);
    if (U_FAILURE(status) || !utext || !iterator) return count_code_points();
    library->set_break_text(iterator.get(), utext.get(), &status);
    if (U_FAILURE(status)) return count_code_points();

    std::size_t count = 0;
    while (library->next_break(iterator.get()) != UBRK_DONE) ++count;
    return count;
}

// Case mappings in the root locale ("").
std::string to_lower(std::string_view text) {
    return map_text(
        text,
        [](const Icu &library, UChar *buffer, std::int32_t capacity, const UChar *source,
           std::int32_t length, UErrorCode *status) {
            return library.to_lower(buffer, capacity, source, length, "", status);
        },
        'A', 'Z');
}

std::string to_upper(std::string_view text) {
    return map_text(
        text,
        [](const Icu &library, UChar *buffer, std::int32_t capacity, const UChar *source,
           std::int32_t length, UErrorCode *status) {
            return library.to_upper(buffer, capacity, source, length, "", status);
        },
        'a', 'z');
}

std::string fold_case(std::string_view text) {
    return map_text(
        text,
        [](const Icu &library, UChar *buffer, std::int32_t capacity, const UChar *source,
           std::int32_t length, UErrorCode *status) {
            return library.fold_case(buffer, capacity, source, length, U_FOLD_CASE_DEFAULT,
                                     status);
        },
        'A', 'Z');
}

// ---- Ordering for people --------------------------------------------------

int localized_standard_compare(std::string_view a, std::string_view b) {
    UCollator *collator = name_collator();
    if (!collator || a.size() > kMaxIcuBytes || b.size() > kMaxIcuBytes) return byte_compare(a, b);
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult order = icu_collation()->compare(
        collator, a.data(), static_cast<std::int32_t>(a.size()), b.data(),
        static_cast<std::int32_t>(b.size()), &status);
    if (U_FAILURE(status)) return byte_compare(a, b);
    return order == UCOL_LESS ? -1 : (order == UCOL_GREATER ? 1 : 0);
}

// ---- Character classes -------------------------------------------------

bool is_letter(char32_t c) { return c < 0x80 ? is_ascii_letter(c) : in_categories(c, U_GC_L_MASK); }

bool is_mark(char32_t c) { return c >= 0x80 && in_categories(c, U_GC_M_MASK); }

bool is_digit(char32_t c) { return c < 0x80 ? is_ascii_digit(c) : in_categories(c, U_GC_ND_MASK); }

bool has_numeric_value(char32_t c) {
    if (c < 0x80) return is_ascii_digit(c);
    const Icu *library = c <= 0x10FFFF ? icu() : nullptr;
    return library != nullptr &&
           library->numeric_value(static_cast<UChar32>(c)) != U_NO_NUMERIC_VALUE;
}

bool is_punctuation(char32_t c) {
    if (c < 0x80) return kAsciiPunctuation.find(c) != std::u32string_view::npos;
    return in_categories(c, U_GC_P_MASK);
}

bool is_alphanumeric(char32_t c) {
    if (c < 0x80) return is_ascii_letter(c) || is_ascii_digit(c);
    return in_categories(c, U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK);
}

bool is_whitespace(char32_t c) {
    // The space separators (Zs) are few and have long been the same; known
    // here, they spare ICU's loading to every heading that starts with "Ü".
    if (c < 0x80) return c == U'\t' || c == U' ';
    return c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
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
