/*
 * Normalises, decodes, classifies and case-maps text with an ICU library opened at run time, and
 * falls back to simpler rules when it cannot be used. icu() yields either a complete table of
 * function pointers or null, and its callers test for null before using it. Normalisation returns
 * a copy of its input when a step fails. Line breaking first turns both code points into classes,
 * from ICU or from a built-in table, and then applies one set of pair rules to them.
 */
#include "base/unicode_services.h"

#include <dlfcn.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/uversion.h>

#include <string>
#include <string_view>

#include "base/ascii.h"
#include "base/utf8.h"

namespace druvo::unicode {

namespace {

// ICU's headers rename each function after the library's version
// (u_toupper becomes u_toupper_72); the name to look up is that one.
#define DRUVO_ICU_TEXT(x) #x
// The second macro is needed because # does not expand its argument: going through DRUVO_ICU_NAME
// first lets the renamed function or the version number be put in place before it becomes a
// string.
#define DRUVO_ICU_NAME(x) DRUVO_ICU_TEXT(x)

// The pointer types come from ICU's own declarations through decltype, which is not evaluated and
// so needs no linking against the library.
struct Icu {
    decltype(&u_strFromUTF8) from_utf8 = nullptr;
    decltype(&u_strToUTF8) to_utf8 = nullptr;
    decltype(&unorm2_getNFCInstance) nfc = nullptr;
    decltype(&unorm2_getNFDInstance) nfd = nullptr;
    decltype(&unorm2_normalize) normalize = nullptr;
    decltype(&u_charType) char_type = nullptr;
    decltype(&u_isalnum) is_alnum = nullptr;
    decltype(&u_foldCase) fold_case = nullptr;
    decltype(&u_toupper) to_upper = nullptr;
    decltype(&u_getIntPropertyValue) int_property = nullptr;
};

// Function is deduced from the field passed in, so the untyped dlsym address gets that field's
// signature.
template <typename Function>
bool bind(void *library, const char *name, Function &function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

// The library of the version the engine was built against, or nothing.
const Icu *load() {
    // The literals join into a name such as "libicuuc.so.72". RTLD_NOW makes unresolved symbols
    // fail here and not at a later call; RTLD_LOCAL keeps the library's symbols out of other
    // libraries' lookups.
    void *library = dlopen("libicuuc.so." DRUVO_ICU_NAME(U_ICU_VERSION_MAJOR_NUM),
                           RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    static Icu icu;
    // The chain stops at the first missing name, and the partly filled table is then never handed
    // out.
    const bool bound = bind(library, DRUVO_ICU_NAME(u_strFromUTF8), icu.from_utf8) &&
                       bind(library, DRUVO_ICU_NAME(u_strToUTF8), icu.to_utf8) &&
                       bind(library, DRUVO_ICU_NAME(unorm2_getNFCInstance), icu.nfc) &&
                       bind(library, DRUVO_ICU_NAME(unorm2_getNFDInstance), icu.nfd) &&
                       bind(library, DRUVO_ICU_NAME(unorm2_normalize), icu.normalize) &&
                       bind(library, DRUVO_ICU_NAME(u_charType), icu.char_type) &&
                       bind(library, DRUVO_ICU_NAME(u_isalnum), icu.is_alnum) &&
                       bind(library, DRUVO_ICU_NAME(u_foldCase), icu.fold_case) &&
                       bind(library, DRUVO_ICU_NAME(u_toupper), icu.to_upper) &&
                       bind(library, DRUVO_ICU_NAME(u_getIntPropertyValue), icu.int_property);
    // The library stays loaded for the process: its functions are kept.
    return bound ? &icu : nullptr;
}

const Icu *icu() {
    // A local static is initialised once, even with several threads calling. A failed load is
    // remembered as well, so it is not tried again.
    static const Icu *const loaded = load();
    return loaded;
}

bool is_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

}  // namespace

std::string normalized(std::string_view text, Form form) {
    // ASCII is in every normal form; most texts stop here without ICU.
    if (is_ascii(text)) return std::string(text);
    const Icu *library = icu();
    // ICU takes int32_t lengths; this limit keeps the first result buffer, three times the UTF-16
    // length plus 16, within that range.
    if (library == nullptr || text.size() > INT32_MAX / 4) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    // UTF-16 never needs more units than UTF-8 has bytes: one byte gives one unit, four bytes give
    // two.
    std::u16string wide(text.size(), u'\0');
    int32_t wide_length = 0;
    library->from_utf8(wide.data(), static_cast<int32_t>(wide.size()), &wide_length, text.data(),
                       static_cast<int32_t>(text.size()), &status);
    // Ill-formed UTF-8 ends here, so such text comes back unchanged.
    if (U_FAILURE(status)) return std::string(text);
    const UNormalizer2 *normalizer =
        form == Form::composed ? library->nfc(&status) : library->nfd(&status);
    if (U_FAILURE(status)) return std::string(text);
    // A decomposition is at most a few code units a unit; ask again with
    // the size ICU reports when it is more.
    std::u16string result(static_cast<size_t>(wide_length) * 3 + 16, u'\0');
    int32_t length = library->normalize(normalizer, wide.data(), wide_length, result.data(),
                                        static_cast<int32_t>(result.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        // ICU functions return at once when the status already holds a failure, so it must be
        // reset before the second call.
        status = U_ZERO_ERROR;
        result.assign(static_cast<size_t>(length), u'\0');
        length = library->normalize(normalizer, wide.data(), wide_length, result.data(),
                                    static_cast<int32_t>(result.size()), &status);
    }
    if (U_FAILURE(status)) return std::string(text);
    // One UTF-16 unit becomes at most three bytes; a surrogate pair takes four for its two units.
    std::string out(static_cast<size_t>(length) * 3, '\0');
    int32_t out_length = 0;
    library->to_utf8(out.data(), static_cast<int32_t>(out.size()), &out_length, result.data(),
                     length, &status);
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<size_t>(out_length));
    return out;
}

std::u32string code_points(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Continuation bytes and the leads 0xC0 and 0xC1, which could only start overlong forms,
        // get length 0. Leads above 0xF4 get 4 here and are refused by the `valid` test.
        size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
        char32_t c = length == 1 ? byte : length == 2 ? byte & 0x1F : length == 3 ? byte & 0x0F : byte & 0x07;
        bool valid = length != 0 && byte <= 0xF4 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            c = (c << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are ill-formed.
        const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // E0 80 80 decodes to 0, below the 0x800 that three bytes must reach, and is refused.
        valid = valid && c >= smallest[length] && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
        if (!valid) {
            out.push_back(U'\uFFFD');
            // Only one byte is skipped, so a valid character after a broken sequence survives: E2
            // 82 followed by "A" gives two replacement characters and then "A".
            ++i;
            continue;
        }
        out.push_back(c);
        i += length;
    }
    return out;
}

std::string utf8(std::u32string_view code_points) {
    std::string out;
    out.reserve(code_points.size());
    for (char32_t c : code_points) append_utf8(out, c);
    return out;
}

bool is_nonspacing_mark(char32_t c) {
    if (c < 0x80) return false;
    const Icu *library = icu();
    if (library == nullptr) return c >= 0x300 && c <= 0x36F;  // the combining accents
    return library->char_type(static_cast<UChar32>(c)) == U_NON_SPACING_MARK;
}

bool is_letter_or_digit(char32_t c) {
    if (c < 0x80) return is_ascii_alnum(static_cast<char>(c));
    const Icu *library = icu();
    // Without ICU, every code point from 0x80 up counts as a letter or digit, punctuation
    // included.
    return library == nullptr || library->is_alnum(static_cast<UChar32>(c)) != 0;
}

char32_t case_folded(char32_t c) {
    if (c < 0x80) return static_cast<char32_t>(ascii_lower(static_cast<char>(c)));
    const Icu *library = icu();
    if (library == nullptr) return c;
    // Folding is one code point to one, so U+00DF stays itself and does not become "ss".
    return static_cast<char32_t>(library->fold_case(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

char32_t upper_case(char32_t c) {
    // Clearing 0x20 turns 0x61 into 0x41. The letter test matters, since "{" would otherwise
    // become "[".
    if (c < 0x80) return is_ascii_alpha(static_cast<char>(c)) ? (c & ~char32_t{0x20}) : c;
    const Icu *library = icu();
    if (library == nullptr) return c;
    return static_cast<char32_t>(library->to_upper(static_cast<UChar32>(c)));
}

namespace {

bool in_list(std::u32string_view list, char32_t c) { return list.find(c) != std::u32string_view::npos; }

// The line-breaking class from the CJK blocks, for when ICU is missing.
ULineBreak table_line_break(char32_t c) {
    // Closing and other punctuation no line may start with, small kana and
    // the iteration and length marks among them.
    static constexpr std::u32string_view kClosing =
        U"、。，．：；？！）」』】〕〉》〙〗〟｝］｣・ー々ゝゞヽヾ"
        U"ぁぃぅぇぉっゃゅょゎゕゖァィゥェォッャュョヮヵヶ)]},.:;!?";
    static constexpr std::u32string_view kOpening = U"（「『【〔〈《〘〖〝｛［｢([{";
    // Both lists come before the ranges, because many of their characters, such as small kana and
    // fullwidth brackets, also lie in blocks that would make them ideographic.
    if (in_list(kClosing, c)) return U_LB_NONSTARTER;
    if (in_list(kOpening, c)) return U_LB_OPEN_PUNCTUATION;
    // All precomposed syllables get H3. The table gives no jamo class, so telling H2 from H3 would
    // not change any answer in may_break_between.
    if (c >= 0xAC00 && c <= 0xD7A3) return U_LB_H3;
    const bool ideographic = (c >= 0x2E80 && c <= 0x2FFF) || (c >= 0x3040 && c <= 0x30FF) ||
                             (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
                             (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF01 && c <= 0xFF60) ||
                             (c >= 0x20000 && c <= 0x3FFFD);
    return ideographic ? U_LB_IDEOGRAPHIC : U_LB_ALPHABETIC;
}

ULineBreak line_break(char32_t c) {
    const Icu *library = icu();
    if (library == nullptr) return table_line_break(c);
    return static_cast<ULineBreak>(library->int_property(static_cast<UChar32>(c), UCHAR_LINE_BREAK));
}

bool is_hangul(ULineBreak k) {
    return k == U_LB_JL || k == U_LB_JV || k == U_LB_JT || k == U_LB_H2 || k == U_LB_H3;
}

bool is_ideographic(ULineBreak k) {
    // Hangul counts as ideographic here, which lets syllables reach the pair rules.
    return k == U_LB_IDEOGRAPHIC || k == U_LB_E_BASE || k == U_LB_E_MODIFIER || is_hangul(k);
}

}  // namespace

bool may_break_between(char32_t before, char32_t after) {
    const ULineBreak a = line_break(before);
    const ULineBreak b = line_break(after);
    // At least one side must be ideographic: two Latin letters give false, while a Latin letter
    // beside a Han character goes on to the rules below.
    if (!is_ideographic(a) && !is_ideographic(b)) return false;
    switch (b) {
        // Nothing that closes, joins or hangs on what comes before starts
        // a line (small kana, the conditional Japanese starters, count as
        // non-starters by default).
        case U_LB_CLOSE_PUNCTUATION:
        case U_LB_CLOSE_PARENTHESIS:
        case U_LB_EXCLAMATION:
        case U_LB_INFIX_NUMERIC:
        case U_LB_NONSTARTER:
        case U_LB_CONDITIONAL_JAPANESE_STARTER:
        case U_LB_BREAK_SYMBOLS:
        case U_LB_COMBINING_MARK:
        case U_LB_ZWJ:
        case U_LB_GLUE:
        case U_LB_WORD_JOINER:
        case U_LB_QUOTATION:
        case U_LB_BREAK_AFTER:
        case U_LB_HYPHEN:
        case U_LB_INSEPARABLE:
        case U_LB_POSTFIX_NUMERIC: return false;
        default: break;
    }
    switch (a) {
        // Nor does a line end after what opens or binds to what follows.
        case U_LB_OPEN_PUNCTUATION:
        case U_LB_GLUE:
        case U_LB_WORD_JOINER:
        case U_LB_QUOTATION:
        case U_LB_BREAK_BEFORE:
        case U_LB_ZWJ:
        case U_LB_PREFIX_NUMERIC: return false;
        default: break;
    }
    // The jamo of one Hangul syllable stay together.
    if (a == U_LB_JL) return !(b == U_LB_JL || b == U_LB_JV || b == U_LB_H2 || b == U_LB_H3);
    // A vowel or an open syllable can still take a vowel or a final consonant: U+AC00 stays with
    // U+11A8, but a break may fall between U+AC00 and U+AC01.
    if (a == U_LB_JV || a == U_LB_H2) return !(b == U_LB_JV || b == U_LB_JT);
    // After a final consonant, only another final consonant can continue the syllable.
    if (a == U_LB_JT || a == U_LB_H3) return b != U_LB_JT;
    return true;
}

}  // namespace druvo::unicode
