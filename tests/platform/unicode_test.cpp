/*
 * Checks the Unicode helpers on fixed tables: reading and writing UTF-8, normalising, counting
 * graphemes, changing case, ordering names, classifying characters and trimming. Bytes that are
 * not valid UTF-8 get attention throughout, because the functions treat them differently: decoding
 * and case mapping put U+FFFD in their place, normalising refuses the text, and trimming keeps the
 * bytes as they are. Expected values are mostly spelled as byte escapes where the text would look
 * alike or cannot be written directly. Two tests also use ICU itself, one to compare the ASCII
 * results and one to switch the default locale.
 */
#include "platform/unicode.h"

#include <gtest/gtest.h>

#include <unicode/uchar.h>
#include <unicode/uloc.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using platform::NormalizationForm;

// ---- UTF-8 ---------------------------------------------------------------

struct DecodeCase {
    // Becomes part of the test's name, so it has to be unique in the table and made of letters,
    // digits or underscores.
    const char *name;
    std::string text;
    std::u32string code_points;  // ill-formed parts as U+FFFD
    bool valid;
};

class UnicodeDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(UnicodeDecode, ReadsEachIllFormedPartAsOneReplacement) {
    const DecodeCase &c = GetParam();
    EXPECT_EQ(platform::is_valid_utf8(c.text), c.valid);
    EXPECT_EQ(platform::to_code_points(c.text), c.code_points);
    // Walking by decode_utf8 covers every byte exactly once.
    std::size_t walked = 0;
    while (walked < c.text.size()) {
        auto decoded = platform::decode_utf8(c.text, walked);
        // An assertion that ends the test, not an expectation: with a length of 0 the loop would
        // not move on and would run forever.
        ASSERT_GT(decoded.length, 0u);
        walked += decoded.length;
    }
    EXPECT_EQ(walked, c.text.size());
    // Cleaning the bytes must give the same result as decoding with replacements and encoding
    // again.
    EXPECT_EQ(platform::sanitize_utf8(c.text), platform::to_utf8(c.code_points));
}

// The number of replacements follows how much of a sequence could still have become valid. E2 82
// is a proper start, so cut short it counts as one. ED may be followed by 80 to 9F only, so in ED
// A0 80 the lead fails by itself and the two bytes after it are strays, which makes three. C0 and
// F5 cannot start a character at all. U+FFFF is valid here, although it is a noncharacter.
INSTANTIATE_TEST_SUITE_P(
    Table, UnicodeDecode,
    testing::Values(
        DecodeCase{"Empty", "", U"", true},
        DecodeCase{"Mixed", "aé€😀", U"aé€😀", true},
        DecodeCase{"Boundaries", "\x7F\xC2\x80\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
                   U"\x7F\x80\x7FF\xFFFF\x10FFFF", true},
        DecodeCase{"StrayContinuation", "a\x80z", U"a\xFFFDz", false},
        DecodeCase{"Overlong", "\xC0\xAF", U"\xFFFD\xFFFD", false},
        DecodeCase{"OverlongThreeBytes", "\xE0\x80\xAF", U"\xFFFD\xFFFD\xFFFD", false},
        DecodeCase{"Surrogate", "\xED\xA0\x80", U"\xFFFD\xFFFD\xFFFD", false},
        DecodeCase{"AboveMax", "\xF4\x90\x80\x80", U"\xFFFD\xFFFD\xFFFD\xFFFD", false},
        DecodeCase{"InvalidLead", "\xF5\xFF", U"\xFFFD\xFFFD", false},
        // A truncated sequence is one replacement, and the next character survives.
        DecodeCase{"TruncatedThenAscii", "\xE2\x82z", U"\xFFFDz", false},
        DecodeCase{"TruncatedAtEnd", "a\xF0\x9F\x98", U"a\xFFFD", false}),
    [](const auto &test_info) { return test_info.param.name; });

TEST(UnicodeUtf8, DecodePastTheEndConsumesNothing) {
    // Offset 2 is the end of the text. A length of 0 tells this apart from an ill-formed byte,
    // which has a length of at least 1.
    auto decoded = platform::decode_utf8("ab", 2);
    EXPECT_EQ(decoded.length, 0u);
    EXPECT_FALSE(decoded.valid);
}

TEST(UnicodeUtf8, EncodeReplacesWhatIsNotACharacter) {
    EXPECT_EQ(platform::to_utf8(U"a\x10FFFF"), "a\xF4\x8F\xBF\xBF");
    // A lone surrogate and a value above U+10FFFF each become U+FFFD, which is EF BF BD in UTF-8.
    EXPECT_EQ(platform::to_utf8(std::u32string{0xD800, 0x110000}), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(UnicodeUtf8, Utf16LengthCountsSupplementaryCharactersTwice) {
    EXPECT_EQ(platform::utf16_length(""), 0u);
    EXPECT_EQ(platform::utf16_length("aé€"), 3u);
    // Characters above U+FFFF take a surrogate pair in UTF-16, so this one counts as 2 although it
    // is a single code point of four bytes.
    EXPECT_EQ(platform::utf16_length("😀"), 2u);
    EXPECT_EQ(platform::utf16_length("a\xFF"), 2u);  // the bad byte reads as U+FFFD
}

// ---- Normalisation -------------------------------------------------------

struct NormalizeCase {
    std::string text;
    NormalizationForm form;
    std::string expected;
};

class UnicodeNormalize : public testing::TestWithParam<NormalizeCase> {};

TEST_P(UnicodeNormalize, GivesTheForm) {
    const NormalizeCase &c = GetParam();
    EXPECT_EQ(platform::normalize(c.text, c.form), c.expected);
}

// Three spellings of one visible letter. As bytes they stay distinct, where typed characters could
// not be told apart.
const std::string kAngstromComposed = "\xC3\x85";      // U+00C5
const std::string kAngstromDecomposed = "A\xCC\x8A";   // A + U+030A
const std::string kAngstromSign = "\xE2\x84\xAB";      // U+212B

// The angstrom sign has a canonical mapping to U+00C5, so even NFC replaces it. The ligature has
// just a compatibility mapping, so NFC keeps it and NFKC splits it. In the reordering case the
// circumflex comes before the dot below; sorting by combining class puts the dot first, and then
// both join the letter as U+1EC7. The text with a null byte is built with its length, since a
// plain literal would end at the null.
INSTANTIATE_TEST_SUITE_P(
    Table, UnicodeNormalize,
    testing::Values(
        NormalizeCase{kAngstromDecomposed, NormalizationForm::nfc, kAngstromComposed},
        NormalizeCase{kAngstromComposed, NormalizationForm::nfd, kAngstromDecomposed},
        NormalizeCase{kAngstromSign, NormalizationForm::nfc, kAngstromComposed},
        NormalizeCase{"\xEF\xAC\x81" "le", NormalizationForm::nfkc, "file"},  // ﬁ ligature
        NormalizeCase{"\xEF\xAC\x81", NormalizationForm::nfc, "\xEF\xAC\x81"},
        NormalizeCase{"x\xC2\xB2", NormalizationForm::nfkd, "x2"},
        NormalizeCase{"\xE1\xBB\x87", NormalizationForm::nfkd, "e\xCC\xA3\xCC\x82"},  // ệ
        // Canonical reordering of combining marks.
        NormalizeCase{"e\xCC\x82\xCC\xA3", NormalizationForm::nfc, "\xE1\xBB\x87"},
        NormalizeCase{"", NormalizationForm::nfc, ""},
        NormalizeCase{std::string("a\0b", 3), NormalizationForm::nfc, std::string("a\0b", 3)}));

TEST(UnicodeNormalizeInvalid, RefusesIllFormedText) {
    // The second byte starts a character that does not follow. Nothing is replaced here: the whole
    // call gives no value.
    EXPECT_EQ(platform::normalize("A\xCC", NormalizationForm::nfc), std::nullopt);
    EXPECT_EQ(platform::normalize("\xFF", NormalizationForm::nfkd), std::nullopt);
}

// ---- Grapheme clusters ---------------------------------------------------

TEST(UnicodeGraphemes, CountsUserPerceivedCharacters) {
    struct Case {
        const char *text;
        std::size_t count;
    };
    // Regional indicators pair up from the left, so F R D gives a flag and a single indicator, 2
    // in all. Zero width joiners hold the family together as 1. Ill-formed bytes do not merge with
    // each other or with their neighbours: a, FF, FE and b give 4.
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"e\xCC\x81", 1},                                   // e + combining acute
        {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", 1},            // flag: regional indicators F R
        {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9", 2},  // F R D: a flag and a lone one
        {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 1},  // family
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 1},            // thumbs up + skin tone
        {"\xED\x95\x9C\xEA\xB8\x80", 2},                    // 한글, precomposed syllables
        {"\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", 1},        // 한 from conjoining jamo
        {"a\r\nb", 3},                                      // CRLF is one
        {"a\xFF\xFE" "b", 4},                               // each bad byte is one
    };
    for (const Case &c : cases)
        EXPECT_EQ(platform::grapheme_count(c.text), c.count) << testing::PrintToString(c.text);
}

// ---- Case --------------------------------------------------------------

TEST(UnicodeCase, FullMappingInTheRootLocale) {
    struct Case {
        const char *text;
        const char *lower;
        const char *upper;
    };
    const Case cases[] = {
        {"Straße", "straße", "STRASSE"},
        {"ÉCOLE été", "école été", "ÉCOLE ÉTÉ"},
        {"Iı", "iı", "II"},                       // no Turkish rules: I lowers to i
        {"İ", "i\xCC\x87", "İ"},                  // dotted capital I keeps its dot as a mark
        {"ΌΣΟΣ", "όσος", "ΌΣΟΣ"},                 // final sigma in context
        {"ﬁ", "ﬁ", "FI"},
        {"123 !?", "123 !?", "123 !?"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(platform::to_lower(c.text), c.lower) << c.text;
        EXPECT_EQ(platform::to_upper(c.text), c.upper) << c.text;
    }
}

TEST(UnicodeCase, FoldingMakesCaselessFormsEqual) {
    // Lowering alone would leave "ß" and "ss" different; folding turns both into "ss".
    EXPECT_EQ(platform::fold_case("Straße"), platform::fold_case("STRASSE"));
    EXPECT_EQ(platform::fold_case("/Users/A/Notes"), "/users/a/notes");
}

TEST(UnicodeCase, AsciiTextMapsAsInTextThatNeedsICU) {
    // ASCII alone is mapped without ICU; beside an "É" the same characters go through it.
    for (int byte = 0; byte < 0x80; ++byte) {
        // Built from a count and a character, so that byte 0 gives a string of length 1 and not an
        // empty one.
        const std::string c(1, static_cast<char>(byte));
        SCOPED_TRACE(byte);
        // The left side maps the ASCII character alone and appends the mapped accent by hand; the
        // right side maps both together. They differ if the ASCII shortcut disagrees with ICU for
        // this byte.
        EXPECT_EQ(platform::to_lower(c) + "é", platform::to_lower(c + "É"));
        EXPECT_EQ(platform::to_upper(c) + "É", platform::to_upper(c + "é"));
        EXPECT_EQ(platform::fold_case(c) + "é", platform::fold_case(c + "É"));
        // White space means a space separator or a tab. Line feed and carriage return are control
        // characters in ICU's categories and so do not count here.
        EXPECT_EQ(platform::is_whitespace(static_cast<char32_t>(byte)),
                  (U_MASK(u_charType(byte)) & U_GC_ZS_MASK) != 0 || byte == '\t');
    }
}

TEST(UnicodeCase, IllFormedBytesBecomeReplacements) {
    // The literal is split because "b" is a hexadecimal digit and would otherwise be read as part
    // of the escape.
    EXPECT_EQ(platform::to_upper("a\xFF" "b"), "A\xEF\xBF\xBD" "B");
    EXPECT_EQ(platform::to_lower("\xC3"), "\xEF\xBF\xBD");
}

// ---- Ordering for people ---------------------------------------------------

int sign(int value) { return (value > 0) - (value < 0); }

TEST(UnicodeOrder, ComparesNamesAsAFileBrowserDoes) {
    struct Case {
        const char *a;
        const char *b;
        int order;
    };
    // Runs of digits compare by value, so "Style 2" precedes "Style 10", and 9 precedes 010, which
    // is 10. Case makes no difference, but an accent does.
    const Case cases[] = {
        {"Style 2", "Style 10", -1},
        {"file9.css", "file010.css", -1},
        {"apple", "Apple", 0},
        {"a", "B", -1},
        {"b", "A", 1},
        {"resume", "r\u00E9sum\u00E9", -1},  // accents count
        {"", "a", -1},
        {"same", "same", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " <> " + c.b);
        EXPECT_EQ(sign(platform::localized_standard_compare(c.a, c.b)), c.order);
        // Swapping the arguments must reverse the order; equal names stay at 0.
        EXPECT_EQ(sign(platform::localized_standard_compare(c.b, c.a)), -c.order);
        EXPECT_EQ(platform::localized_standard_less(c.a, c.b), c.order < 0);
    }
    // Ill-formed bytes are compared, not refused.
    EXPECT_NE(platform::localized_standard_compare("a\xFF", "b"), 0);
}

// The comparison in a new thread (whose collator opens afresh) under the
// default locale `locale`; the process's default is put back afterwards.
int compareUnderLocale(const char *locale, const char *a, const char *b) {
    // Copied before the default changes, because ICU returns a pointer to its own storage.
    const std::string previous = uloc_getDefault();
    UErrorCode status = U_ZERO_ERROR;
    uloc_setDefault(locale, &status);
    int order = 0;
    // Joining before the result is read makes the capture by reference sound, and keeps the
    // changed locale in place until the comparison is over.
    std::thread([&] { order = platform::localized_standard_compare(a, b); }).join();
    // ICU functions do nothing when they are passed a failed status, so without this reset a
    // failure above would also stop the old locale from being restored.
    status = U_ZERO_ERROR;
    uloc_setDefault(previous.c_str(), &status);
    return sign(order);
}

TEST(UnicodeOrder, FollowsTheDefaultLocale) {
    // Swedish sorts "\u00F6" after "z"; the root collation sorts it with "o".
    EXPECT_EQ(compareUnderLocale("sv_SE", "\u00F6l", "zebra"), 1);
    EXPECT_EQ(compareUnderLocale("en_US", "\u00F6l", "zebra"), -1);
    // The C locale's own collation is byte order; names are still compared
    // ignoring case.
    EXPECT_EQ(compareUnderLocale("en_US_POSIX", "a", "B"), -1);
    EXPECT_EQ(compareUnderLocale("en_US_POSIX", "apple", "Apple"), 0);
}

// ---- Character classes ---------------------------------------------------

TEST(UnicodeClasses, ClassifyCodePoints) {
    struct Case {
        char32_t c;
        bool letter, digit, numeric, punctuation, alphanumeric, whitespace, newline;
    };
    // The classes overlap in places. A numeral such as "½" has a numeric value and is alphanumeric
    // without being a digit, and a combining mark is alphanumeric without being a letter. White
    // space and newline do not overlap: a line feed is a newline and not white space. The last row
    // lies beyond the Unicode range and must belong to no class.
    const Case cases[] = {
        //            letter digit  numeric punct  alnum  space  newline
        {U'a',        true,  false, false,  false, true,  false, false},
        {U'Ж',        true,  false, false,  false, true,  false, false},
        {U'中',       true,  false, false,  false, true,  false, false},
        {U'7',        false, true,  true,   false, true,  false, false},
        {U'٣',        false, true,  true,   false, true,  false, false},  // Arabic-Indic 3
        {U'Ⅻ',        false, false, true,   false, true,  false, false},  // Roman numeral
        {U'½',        false, false, true,   false, true,  false, false},
        {U'\u0301',   false, false, false,  false, true,  false, false},  // combining mark
        {U'!',        false, false, false,  true,  false, false, false},
        {U'«',        false, false, false,  true,  false, false, false},
        {U'\u3002',   false, false, false,  true,  false, false, false},  // ideographic full stop
        {U'$',        false, false, false,  false, false, false, false},  // a symbol
        {U' ',        false, false, false,  false, false, true,  false},
        {U'\t',       false, false, false,  false, false, true,  false},
        {U'\u00A0',   false, false, false,  false, false, true,  false},
        {U'\u3000',   false, false, false,  false, false, true,  false},
        {U'\n',       false, false, false,  false, false, false, true},
        {U'\r',       false, false, false,  false, false, false, true},
        {U'\u0085',   false, false, false,  false, false, false, true},
        {U'\u2028',   false, false, false,  false, false, false, true},
        {U'\u200B',   false, false, false,  false, false, false, false},  // zero width space: Cf
        {0x110000,    false, false, false,  false, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(c.c));
        EXPECT_EQ(platform::is_letter(c.c), c.letter);
        EXPECT_EQ(platform::is_digit(c.c), c.digit);
        EXPECT_EQ(platform::has_numeric_value(c.c), c.numeric);
        EXPECT_EQ(platform::is_punctuation(c.c), c.punctuation);
        EXPECT_EQ(platform::is_alphanumeric(c.c), c.alphanumeric);
        EXPECT_EQ(platform::is_whitespace(c.c), c.whitespace);
        EXPECT_EQ(platform::is_newline(c.c), c.newline);
        // The combined test has to equal the union of the two separate ones.
        EXPECT_EQ(platform::is_whitespace_or_newline(c.c), c.whitespace || c.newline);
    }
    EXPECT_TRUE(platform::is_mark(U'\u0301'));
    EXPECT_FALSE(platform::is_mark(U'e'));
}

TEST(UnicodeTrim, WhiteSpaceWithOrWithoutLineEnds) {
    // The carriage return counts as a line end, so trimming stops at it and the space in front of
    // it stays too.
    EXPECT_EQ(platform::trim_whitespace(" \t\u3000key: v \r"), "key: v \r");
    // The spaces lie inside the line feeds, so nothing at either end can be trimmed.
    EXPECT_EQ(platform::trim_whitespace("\n x \n"), "\n x \n");
    EXPECT_EQ(platform::trim_whitespace_and_newlines("\n\u2029 x y\u00A0\r\n"), "x y");
    EXPECT_EQ(platform::trim_whitespace_and_newlines(" \n\t "), "");
    EXPECT_EQ(platform::trim_whitespace(""), "");
    // An ill-formed byte is content, never trimmed away.
    EXPECT_EQ(platform::trim_whitespace(" \xFF "), "\xFF");
    // Characters of every length at the end, and broken ones.
    const struct {
        const char *text;
        const char *trimmed;
    } ends[] = {
        {"x\u3000\u00A0 ", "x"},
        {"\u00A0\U0001F600\u3000", "\U0001F600"},
        {"é\u3000", "é"},
        {"x\xE3\x80", "x\xE3\x80"},          // a space cut short
        {"x\x80\x80\x80\x80 ", "x\x80\x80\x80\x80"},
        {"\xE3\x80\x80\x80 ", "\x80"},      // U+3000 and a stray continuation byte
        {" \xF0\x9F\x98 ", "\xF0\x9F\x98"},
    };
    for (const auto &c : ends) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::trim_whitespace(c.text), c.trimmed);
    }
}

}  // namespace
