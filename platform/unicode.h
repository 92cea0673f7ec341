// Unicode text services over UTF-8: validation and decoding, normalisation,
// user-perceived character counts, case mapping, character classes and the
// order in which names are shown to people.
//
// Ill-formed UTF-8 never stops these functions: where they decode, each
// maximal ill-formed subsequence (in the Unicode standard's sense) reads as
// one U+FFFD. Only normalize() refuses such text instead.
//
// All functions are pure and safe to call from any thread. Nothing throws.
// Texts beyond 512 MiB are not handed to ICU: normalize() gives nullopt, the
// case mappings return them unchanged and grapheme_count() counts code points.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// ---- UTF-8 -----------------------------------------------------------------

bool is_valid_utf8(std::string_view text);

struct DecodedCodePoint {
    char32_t code_point = 0;  // U+FFFD for an ill-formed sequence
    std::size_t length = 0;   // bytes consumed, at least 1 inside the text
    bool valid = false;
};

// The character starting at byte `offset`. Past the end: length 0, invalid.
// Walk a text with `for (i = 0; i < text.size(); i += d.length)`.
DecodedCodePoint decode_utf8(std::string_view text, std::size_t offset);

// Every character of the text, ill-formed parts as U+FFFD.
std::u32string to_code_points(std::string_view text);

// UTF-8 of a code point; surrogates and values above U+10FFFF become U+FFFD.
void append_utf8(std::string &out, char32_t code_point);
std::string to_utf8(std::u32string_view code_points);

// The text with each ill-formed part replaced by U+FFFD.
std::string sanitize_utf8(std::string_view text);

// The text with each NUL byte replaced by U+FFFD, as CommonMark reads it.
std::string with_nul_bytes_replaced(std::string_view text);

// Length in UTF-16 code units, the measure of the platform's strings (a
// character beyond U+FFFF counts 2).
std::size_t utf16_length(std::string_view text);

// ---- Normalisation, characters, case ------------------------------------

enum class NormalizationForm { nfc, nfd, nfkc, nfkd };

// nullopt when the text is not valid UTF-8 (or ICU fails).
std::optional<std::string> normalize(std::string_view text, NormalizationForm form);

// User-perceived characters: extended grapheme clusters. "e" + U+0301, a
// flag, and a family emoji joined by ZWJ each count 1. CRLF counts 1.
std::size_t grapheme_count(std::string_view text);

// Full Unicode case mapping in the root locale: the string can grow ("ß"
// upper-cases to "SS"), and no language rules apply (no Turkish dotless i).
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
// Full case folding, for comparisons that ignore case.
std::string fold_case(std::string_view text);

// ---- Ordering for people --------------------------------------------------

// Compares two names as a file browser orders them: by the default locale's
// collation (the root collation when that locale is C or POSIX), runs of
// digits by their numeric value, case ignored, accents counted: "Style 2" <
// "Style 10", "apple" == "Apple", "a" < "B". Negative, zero or positive.
// Byte order when no collator can be had or a text is beyond the ICU limit.
// The default locale is read once per thread, at its first comparison.
int localized_standard_compare(std::string_view a, std::string_view b);
inline bool localized_standard_less(std::string_view a, std::string_view b) {
    return localized_standard_compare(a, b) < 0;
}

// ---- Character classes -------------------------------------------------

bool is_letter(char32_t c);          // general category L*
bool is_mark(char32_t c);            // M*
bool is_digit(char32_t c);           // Nd: decimal digits of any script
bool has_numeric_value(char32_t c);  // any numeral: Nd, Nl, No, and CJK numerals
bool is_punctuation(char32_t c);     // P*
// Letters, marks and numbers (L*, M*, N*), as the platform's alphanumeric set.
bool is_alphanumeric(char32_t c);
// Space separators (Zs) and tab; line ends are not white space here.
bool is_whitespace(char32_t c);
// Line ends: U+000A to U+000D, U+0085, U+2028, U+2029.
bool is_newline(char32_t c);
bool is_whitespace_or_newline(char32_t c);

// The text without leading and trailing white space (is_whitespace), or
// without white space and line ends. A view into `text`.
std::string_view trim_whitespace(std::string_view text);
std::string_view trim_whitespace_and_newlines(std::string_view text);

}  // namespace platform
