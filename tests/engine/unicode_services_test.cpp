// The Unicode services the engine loads from ICU on first use.
#include <gtest/gtest.h>

#include <string>

#include "base/unicode_services.h"

namespace {

using druvo::unicode::Form;

// Composed form joins u and U+0308 into the single U+00FC, bytes C3 BC; decomposed form splits
// U+00C9 into E and U+0301.
TEST(UnicodeServices, NormalFormsComposeAndDecompose) {
    EXPECT_EQ(druvo::unicode::normalized("Mu\xCC\x88ller", Form::composed), "M\xC3\xBCller");
    // The literals are split because a hex escape takes every hex digit that follows: unsplit, the
    // c of "coute" would become part of \x89.
    EXPECT_EQ(druvo::unicode::normalized("\xC3\x89" "coute", Form::decomposed),
              "E\xCC\x81" "coute");
    EXPECT_EQ(druvo::unicode::normalized("plain", Form::composed), "plain");
    // Ill-formed text is left as it is rather than guessed at.
    EXPECT_EQ(druvo::unicode::normalized("a\xFF" "b", Form::composed), "a\xFF" "b");
}

TEST(UnicodeServices, CodePointsRoundTripAndMarkIllFormedBytes) {
    // Ten bytes holding one character of each length, one to four bytes, so four code points are
    // expected.
    const std::string text = "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x84";
    EXPECT_EQ(druvo::unicode::code_points(text), (std::u32string{U'a', 0xE9, 0x65E5, 0x1F604}));
    EXPECT_EQ(druvo::unicode::utf8(druvo::unicode::code_points(text)), text);
    // Overlong, surrogate, cut off and past U+10FFFF: each bad byte is one U+FFFD.
    EXPECT_EQ(druvo::unicode::code_points("\xC0\xAF"), (std::u32string{0xFFFD, 0xFFFD}));
    // These bytes would decode to the surrogate U+D800. Only the first result is compared here, so
    // the number of replacements is left open.
    EXPECT_EQ(druvo::unicode::code_points("\xED\xA0\x80").front(), U'\uFFFD');
    // E6 announces three bytes but only two are there; each of them gets its own mark, which makes
    // three code points with the x.
    EXPECT_EQ(druvo::unicode::code_points("x\xE6\x97"), (std::u32string{U'x', 0xFFFD, 0xFFFD}));
    EXPECT_EQ(druvo::unicode::code_points("\xF4\x90\x80\x80").front(), U'\uFFFD');
}

TEST(UnicodeServices, CharacterProperties) {
    EXPECT_TRUE(druvo::unicode::is_nonspacing_mark(0x301));
    EXPECT_FALSE(druvo::unicode::is_nonspacing_mark(U'e'));
    EXPECT_TRUE(druvo::unicode::is_letter_or_digit(0x3A9));  // Ω
    EXPECT_FALSE(druvo::unicode::is_letter_or_digit(0x2014));  // —
    EXPECT_EQ(druvo::unicode::case_folded(0xC4), char32_t{0xE4});  // Ä
    EXPECT_EQ(druvo::unicode::upper_case(0xF6), char32_t{0xD6});    // ö
    EXPECT_EQ(druvo::unicode::upper_case(U'q'), U'Q');
}

TEST(UnicodeServices, LineBreaksInIdeographicText) {
    struct Case {
        char32_t before, after;
        bool breaks;
    };
    // Pairs are ordered: a line may break after an ideographic full stop but not before it, and an
    // opening bracket must stay with what follows. Hangul syllables may be parted, the jamo inside
    // one may not.
    const Case cases[] = {
        {U'日', U'本', true},   {U'字', U'a', true},    {U'a', U'字', true},
        {U'한', U'국', true},   {U'。', U'字', true},   {U'」', U'字', true},
        {U'字', U'。', false},  {U'字', U'、', false},  {U'字', U'」', false},
        {U'「', U'字', false},  {U'字', U'ー', false},  {U'字', U'ぁ', false},
        {U'字', 0x301, false},  // a combining mark
        {0x1100, 0x1161, false},  // the jamo of one syllable
        {U'a', U'b', false},    {U'a', U'.', false},
    };
    for (const Case &c : cases) {
        // The cast makes a failure print both code points as hex numbers.
        EXPECT_EQ(druvo::unicode::may_break_between(c.before, c.after), c.breaks)
            << std::hex << static_cast<unsigned>(c.before) << " " << static_cast<unsigned>(c.after);
    }
}

}  // namespace
