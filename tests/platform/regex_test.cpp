/*
 * Exercises the regular expression wrapper through its public calls: a pattern is compiled once,
 * and the resulting object then searches, replaces and splits text. The helper compiled() serves
 * the tests whose pattern is expected to compile, while tests about compile errors look at the
 * result of Regex::compile itself. Ranges are byte offsets into UTF-8 text with an exclusive end,
 * so expected numbers count bytes, not characters. Failures during a search come back through an
 * optional MatchStatus pointer, and several tests preset that variable to a different value so
 * that a call which leaves it untouched is noticed.
 */
#include "platform/regex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::Match;
using platform::MatchStatus;
using platform::Regex;
using platform::RegexOptions;
using platform::TextRange;

// For patterns that are expected to compile; a failure is recorded with the pattern and the error
// text. The regex is moved out of the local result, so nothing may read the result after that.
Regex compiled(std::string_view pattern, RegexOptions options = {}) {
    auto result = Regex::compile(pattern, options);
    EXPECT_TRUE(result) << pattern << ": " << result.error;
    return std::move(*result.regex);
}

// ---- Compiling --------------------------------------------------------------

TEST(RegexCompile, ErrorsCarryAMessageAndTheOffset) {
    struct Case {
        const char *pattern;
        std::size_t offset;
    };
    // Offsets count bytes from the start of the pattern. An unclosed group or a trailing backslash
    // is reported at the end (5 for ab(cd, 2 for x\), a stray parenthesis at itself, [z-a] at the
    // a that ends the range, a{2,1} at its closing brace, and the unknown name at its first
    // letter.
    for (const Case &c : {Case{"ab(cd", 5}, Case{"ab)", 2}, Case{"x\\", 2}, Case{"[z-a]", 3},
                          Case{"a{2,1}", 5}, Case{"\\k<missing>", 3}}) {
        auto result = Regex::compile(c.pattern);
        EXPECT_FALSE(result) << c.pattern;
        EXPECT_FALSE(result.error.empty()) << c.pattern;
        EXPECT_EQ(result.error_offset, c.offset) << c.pattern << ": " << result.error;
    }
}

TEST(RegexCompile, RefusesWhatWouldBreakCharacterBoundaries) {
    EXPECT_FALSE(Regex::compile("a\\Cb"));            // a single byte inside a character
    // 0xC3 announces a two-byte character, but the parenthesis after it is no continuation byte.
    EXPECT_FALSE(Regex::compile(std::string("\xC3(", 2)));  // the pattern itself is not UTF-8
}

TEST(RegexCompile, ReportsGroupsAndPattern) {
    Regex regex = compiled("(a)(?<word>b)(?:c)");
    EXPECT_EQ(regex.pattern(), "(a)(?<word>b)(?:c)");
    // The named group takes the next number in line, hence 2, and (?:c) takes none. The whole
    // match is not counted here, unlike in group_count() of a match.
    EXPECT_EQ(regex.capture_count(), 2u);
    EXPECT_EQ(regex.group_index("word"), 2u);
    EXPECT_EQ(regex.group_index("other"), std::nullopt);
}

// ---- Options and Unicode ------------------------------------------------

TEST(RegexOptionsTest, ChangeWhatMatches) {
    // Each designated initializer switches on one option and leaves the others at their defaults,
    // so a row shows the effect of a single option.
    RegexOptions caseless{.case_insensitive = true};
    RegexOptions lines{.multiline = true};
    RegexOptions dot_all{.dot_all = true};
    RegexOptions extended{.extended = true};
    struct Case {
        const char *pattern;
        RegexOptions options;
        const char *text;
        bool matches;
    };
    // Without dot_all the dot stops at a lone CR as well as at LF; the option or an inline (?s)
    // lifts that. The U+2028 text is written as two adjacent literals because a hex escape
    // swallows every hex digit that follows, and b is one.
    const Case cases[] = {
        {"é", {}, "CAFÉ", false},
        {"é", caseless, "CAFÉ", true},
        {"straße", caseless, "STRASSE", false},  // one character folds to one only
        {"^b$", {}, "a\nb\nc", false},
        {"^b$", lines, "a\nb\nc", true},
        {"^b$", lines, "a\r\nb\r\nc", true},       // CRLF is a line end
        {"^b$", lines, "a\xE2\x80\xA8" "b", true},  // so is U+2028
        {"a.b", {}, "a\nb", false},
        {"a.b", {}, "a\rb", false},
        {"a.b", dot_all, "a\nb", true},
        {"(?s)a.b", {}, "a\nb", true},
        {"(?m)^b", {}, "a\nb", true},
        {"a b # comment", extended, "ab", true},
        {"a b", {}, "ab", false},
        {"^\\w+$", {}, "Ünïcødé", true},   // \w knows letters of every script
        {"^\\d+$", {}, "١٢٣", true},        // Arabic-Indic digits
        {"^\\s$", {}, "\xE2\x80\x83", true},  // EM SPACE
        {"\\bcafé\\b", {}, "un café noir", true},
        {"^.$", {}, "😀", true},           // one character, four bytes
    };
    for (const Case &c : cases) {
        auto result = Regex::compile(c.pattern, c.options);
        // Fatal, because the next line goes through result.regex.
        ASSERT_TRUE(result) << c.pattern << ": " << result.error;
        EXPECT_EQ(result.regex->matches(c.text), c.matches) << c.pattern << " on " << c.text;
    }
}

// ---- Matches and groups ---------------------------------------------------

TEST(RegexMatch, GroupsThatTookNoPartAreMarkedAbsent) {
    // In xxb the first alternative fails at every offset, and the second takes b at 2 with no c
    // behind it. Groups 1 and 3 therefore stay unset while group 2 covers the whole match.
    Regex regex = compiled("(a)|(b)(c)?");
    auto match = regex.first_match("xxb");
    ASSERT_TRUE(match);
    EXPECT_EQ(match->range(), (TextRange{2, 3}));
    // Three capturing groups plus group 0, the whole match.
    EXPECT_EQ(match->group_count(), 4u);
    EXPECT_FALSE(match->matched(1));
    EXPECT_EQ(match->group_range(1), std::nullopt);
    // group() gives the same empty text for an absent group as for one that matched nothing;
    // matched() and group_range() are what tell the two apart.
    EXPECT_EQ(match->group(1), "");
    EXPECT_TRUE(match->matched(2));
    EXPECT_EQ(match->group_range(2), (TextRange{2, 3}));
    EXPECT_EQ(match->group(2), "b");
    EXPECT_FALSE(match->matched(3));
    EXPECT_FALSE(match->matched(9));  // beyond the pattern's groups
    EXPECT_EQ(match->group(9), "");
}

TEST(RegexMatch, AnEmptyGroupIsPresent) {
    // The regex is a temporary that is gone after this statement, so the match has to stay usable
    // without it.
    auto match = compiled("a(x*)b").first_match("ab");
    ASSERT_TRUE(match);
    EXPECT_TRUE(match->matched(1));
    // x* takes no characters between a and b, which leaves an empty range at offset 1 rather than
    // no range.
    EXPECT_EQ(match->group_range(1), (TextRange{1, 1}));
}

TEST(RegexMatch, FirstMatchFromAnOffsetStillSeesWhatCameBefore) {
    Regex regex = compiled("(?<=a)b");
    // Starting at 2 passes over the b at 1 and finds the one at 3. The range still counts from the
    // start of the text, not from the given offset.
    auto match = regex.first_match("abab", 2);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->range(), (TextRange{3, 4}));
    EXPECT_FALSE(compiled("^b").first_match("ab", 1));  // ^ is the text's start, not the offset

    MatchStatus status = MatchStatus::ok;
    // The offset is checked as well as the text: 3 lies beyond the two bytes of ab, and 1 in the
    // next case falls between the two bytes of é.
    EXPECT_FALSE(regex.first_match("ab", 3, &status));
    EXPECT_EQ(status, MatchStatus::invalid_subject);
    EXPECT_FALSE(compiled(".").first_match("é", 1, &status));  // inside a character
    EXPECT_EQ(status, MatchStatus::invalid_subject);
}

TEST(RegexMatch, BackreferencesAndLazyGroupsAcrossLines) {
    // The shape of a heading search over rendered HTML.
    Regex headings = compiled("(?is)<h([1-6])\\b([^>]*)>(.*?)</h\\1>");
    auto matches = headings.all_matches("<H2 id=\"a\">One\n<b>two</b></h2><h3>x</h2> <h3>y</H3>");
    // Fatal, because the lines below index both matches.
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].group(1), "2");
    EXPECT_EQ(matches[0].group(2), " id=\"a\"");
    EXPECT_EQ(matches[0].group(3), "One\n<b>two</b>");
    EXPECT_EQ(matches[1].group(3), "x</h2> <h3>y");
}

struct AllMatchesCase {
    const char *pattern;
    const char *text;
    std::vector<TextRange> ranges;
};

class RegexAllMatches : public testing::TestWithParam<AllMatchesCase> {};

TEST_P(RegexAllMatches, StepOverEmptyMatchesAndWholeCharacters) {
    const AllMatchesCase &c = GetParam();
    std::vector<TextRange> ranges;
    // Preset to error, so that ok can only come from the call.
    MatchStatus status = MatchStatus::error;
    for (const Match &match : compiled(c.pattern).all_matches(c.text, &status))
        ranges.push_back(match.range());
    EXPECT_EQ(status, MatchStatus::ok);
    EXPECT_EQ(ranges, c.ranges);
}

// In baaac the star matches nothing at 0, takes 1 to 4, then matches nothing at 4 and at the end.
// Matches do not overlap: aa in aaaaa gives two, and the fifth a is left over. é takes two bytes
// and the emoji four, hence the boundaries 0, 2 and 6.
INSTANTIATE_TEST_SUITE_P(
    Table, RegexAllMatches,
    testing::Values(
        AllMatchesCase{"a*", "baaac", {{0, 0}, {1, 4}, {4, 4}, {5, 5}}},
        AllMatchesCase{"x*", "", {{0, 0}}},
        AllMatchesCase{"x", "", {}},
        // Empty matches between multi-byte characters land on boundaries only.
        AllMatchesCase{"", "é😀", {{0, 0}, {2, 2}, {6, 6}}},
        // A CRLF pair is one line end: no empty line start between CR and LF.
        AllMatchesCase{"(?m)^", "a\r\nb", {{0, 0}, {3, 3}}},
        // After an empty match a non-empty one at the same place is preferred.
        AllMatchesCase{"|b", "ab", {{0, 0}, {1, 1}, {1, 2}, {2, 2}}},
        AllMatchesCase{"aa", "aaaaa", {{0, 2}, {2, 4}}}));

// ---- Replacement ------------------------------------------------------------

struct ReplaceCase {
    const char *pattern;
    const char *text;
    const char *replacement;
    const char *expected;
};

class RegexTemplate : public testing::TestWithParam<ReplaceCase> {};

TEST_P(RegexTemplate, ExpandsReferencesAndEscapes) {
    const ReplaceCase &c = GetParam();
    // Everything the template does not produce, such as text between matches, has to come through
    // unchanged, so whole results are compared.
    EXPECT_EQ(compiled(c.pattern).replace_all(c.text, c.replacement), c.expected);
}

// Each match expands the template anew: for <$2> on ab, the match a gives <> and the match b gives
// <b>. Backslashes are doubled for C++, so the template \$1 reaches the call as three characters.
// A backslash at the very end and a ${ without its closing brace stay as they are. Empty matches
// are replaced too: x* matches at 0, 1 and 2 of ab, which gives -a-b-.
INSTANTIATE_TEST_SUITE_P(
    Table, RegexTemplate,
    testing::Values(
        ReplaceCase{"(\\w+)@(\\w+)", "me@host, you@there", "$2 at $1",
                    "host at me, there at you"},
        ReplaceCase{"b+", "abbbc", "[$0]", "a[bbb]c"},
        // $10 with one group is group 1 followed by "0".
        ReplaceCase{"(b)", "abc", "$10", "ab0c"},
        // With ten groups it is group 10.
        ReplaceCase{"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "abcdefghij", "$10$1", "ja"},
        ReplaceCase{"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "abcdefghij", "$11", "a1"},
        // A group that took no part, or does not exist, gives nothing.
        ReplaceCase{"(a)|(b)", "ab", "<$2>", "<><b>"},
        ReplaceCase{"b", "abc", "<$5>", "a<>c"},
        // Backslash makes the next character literal.
        ReplaceCase{"b", "abc", "\\$1", "a$1c"},
        ReplaceCase{"b", "abc", "\\\\", "a\\c"},
        ReplaceCase{"b", "abc", "\\é", "aéc"},
        ReplaceCase{"b", "abc", "x\\", "ax\\c"},
        // A dollar before anything but a digit or a name is itself.
        ReplaceCase{"b", "abc", "$x$", "a$x$c"},
        ReplaceCase{"(?<mid>b)", "abc", "[${mid}|${nope}]", "a[b|]c"},
        ReplaceCase{"b", "abc", "${mid", "a${midc"},
        ReplaceCase{"x*", "ab", "-", "-a-b-"},
        ReplaceCase{"z", "abc", "$0$0", "abc"}));

TEST(RegexReplace, WithAFunctionSeesEachMatch) {
    Regex regex = compiled("(\\d+)");
    // The function's return value takes the place of the match: digit runs of length 1, 2 and 3
    // become those numbers.
    std::string out = regex.replace_all("a1b22c333", [](const Match &match) {
        return std::to_string(match.group(1).size());
    });
    EXPECT_EQ(out, "a1b2c3");
}

TEST(RegexReplace, ExpandOneMatch) {
    Regex regex = compiled("(\\w)(\\w)");
    auto match = regex.first_match("xy");
    ASSERT_TRUE(match);
    // Gives the expanded template alone, without the text around the match.
    EXPECT_EQ(regex.expand(*match, "$2$1"), "yx");
}

TEST(RegexSplit, KeepsEmptyPieces) {
    Regex comma = compiled("\\s*,\\s*");
    // The separator takes the spaces around a comma with it, so pieces come out trimmed. Two
    // commas in a row enclose an empty piece, a lone comma has one on either side, and text
    // without a separator is returned whole.
    EXPECT_EQ(comma.split("a , b,,c"), (std::vector<std::string>{"a", "b", "", "c"}));
    EXPECT_EQ(comma.split("abc"), (std::vector<std::string>{"abc"}));
    EXPECT_EQ(comma.split(","), (std::vector<std::string>{"", ""}));
}

// ---- Failure modes ------------------------------------------------------------

TEST(RegexLimits, CatastrophicBacktrackingStopsAtTheLimit) {
    // Nested repetition can divide a run of 40 a's in 2^39 ways, and the b behind it makes $ fail
    // for each of them. Without a limit this search would not end in any useful time.
    Regex regex = compiled("(a+)+$");
    std::string text(40, 'a');
    text += 'b';

    MatchStatus status = MatchStatus::ok;
    EXPECT_FALSE(regex.matches(text, &status));
    EXPECT_EQ(status, MatchStatus::limit_exceeded);

    // Matches found before the limit stand; the rest of the text is kept.
    Regex alternation = compiled("x|(a+)+$");
    // The x at 0 matches at once, the dash matches nothing, and the run of a's then hits the
    // limit. One match is kept, and the replacement changes the x and copies everything after it.
    std::string subject = "x-" + text;
    EXPECT_EQ(alternation.all_matches(subject, &status).size(), 1u);
    EXPECT_EQ(status, MatchStatus::limit_exceeded);
    EXPECT_EQ(alternation.replace_all(subject, "y", &status), "y-" + text);
    EXPECT_EQ(status, MatchStatus::limit_exceeded);

    // The same pattern is fine where it has little to try.
    EXPECT_TRUE(regex.matches("aaaa", &status));
    EXPECT_EQ(status, MatchStatus::ok);
}

TEST(RegexLimits, DeepRepetitionOverLongTextFailsCleanly) {
    // Each repetition of the group nests one more backtracking level.
    std::string text(2'000'000, 'a');
    MatchStatus status = MatchStatus::ok;
    auto match = compiled("^(?:a|b)*$").first_match(text, 0, &status);
    // Either outcome is accepted, since it depends on how much the engine can hold: a match must
    // cover all two million characters, and a failure must be reported as the limit. A crash or a
    // partial match fails the test.
    if (match) {
        EXPECT_EQ(status, MatchStatus::ok);
        EXPECT_EQ(match->range().size(), text.size());
    } else {
        EXPECT_EQ(status, MatchStatus::limit_exceeded);
    }
}

TEST(RegexSubject, InvalidUtf8GivesNoMatchAndTheTextUnchanged) {
    Regex regex = compiled("b");
    // The four texts hold a byte that UTF-8 does not use, a character cut short, an encoded
    // surrogate and an overlong form. Two of them contain a b that the pattern would otherwise
    // find, so the refusal comes from the encoding.
    for (std::string bad : {std::string("ab\xFF"), std::string("a\xC3"), std::string("\xED\xA0\x80"),
                            std::string("\xC0\xAF" "b")}) {
        MatchStatus status = MatchStatus::ok;
        EXPECT_FALSE(regex.matches(bad, &status));
        EXPECT_EQ(status, MatchStatus::invalid_subject);
        EXPECT_TRUE(regex.all_matches(bad, &status).empty());
        EXPECT_EQ(status, MatchStatus::invalid_subject);
        EXPECT_EQ(regex.replace_all(bad, "x", &status), bad);
        EXPECT_EQ(regex.split(bad), std::vector<std::string>{bad});
    }
}

TEST(RegexSubject, EmbeddedNulIsOrdinaryText) {
    // The length is given because a string built from the bare literal would end at the NUL.
    std::string text("a\0b", 3);
    auto match = compiled("a.b").first_match(text);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->range(), (TextRange{0, 3}));
}

// ---- Threads ------------------------------------------------------------

TEST(RegexThreads, OneCompiledExpressionServesFourThreads) {
    Regex regex = compiled("(\\w+)=(\\d+)");
    std::string text;
    for (int i = 0; i < 200; ++i) text += "key" + std::to_string(i) + "=" + std::to_string(i) + "; ";
    // Computed before any thread starts, as the reference for all of them; key7=7, for example,
    // becomes 7:key7.
    const std::string expected = regex.replace_all(text, "$2:$1");
    const std::size_t expected_count = regex.all_matches(text).size();
    ASSERT_EQ(expected_count, 200u);

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Copies share the compiled pattern; half the threads use a copy.
        threads.emplace_back([&, copy = t % 2 == 0 ? regex : Regex(regex)] {
            for (int round = 0; round < 50; ++round) {
                // Mismatches are counted in an atomic and checked once after the join, which keeps
                // the assertion on the main thread.
                if (copy.replace_all(text, "$2:$1") != expected) ++failures;
                if (copy.all_matches(text).size() != expected_count) ++failures;
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
