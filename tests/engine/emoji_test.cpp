// Emoji shortcodes: the generated table, the correction of misspelt names
// before parsing, the replacement in the rendered HTML and in plain text, and
// the glyph-to-name lookup of heading ids.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "engine_test_support.h"
#include "passes/source/emoji_table.h"
#include "passes/inline_extensions.h"

namespace {

using druvo::testing::convert;

// The glyphs are written as UTF-8 bytes, so the comparisons do not depend on how the compiler
// reads the source. U+1F4AF splits into the bits 000 011111 010010 101111, which gives F0 9F 92
// AF.
const std::string kHundred = "\xF0\x9F\x92\xAF";    // U+1F4AF
const std::string kThumbsUp = "\xF0\x9F\x91\x8D";   // U+1F44D
const std::string kThumbsDown = "\xF0\x9F\x91\x8E"; // U+1F44E
const std::string kTada = "\xF0\x9F\x8E\x89";       // U+1F389
const std::string kSmile = "\xF0\x9F\x98\x84";      // U+1F604

// GFM with the HTML replacement on and the correction off.
druvo_options replacing() {
    // Starts from the GFM defaults and sets both emoji switches by hand, so the expectations hold
    // whatever the mode chooses for them.
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_GFM);
    options.emoji = true;
    options.emoji_autocorrect = false;
    return options;
}

// GFM with only the correction on, so the corrected names show in the HTML.
druvo_options correcting() {
    // Both switches flip: with replacement still on, a corrected name would turn into a glyph and
    // its spelling could not be checked.
    druvo_options options = replacing();
    options.emoji = false;
    options.emoji_autocorrect = true;
    return options;
}

// A pass's result as text; the input itself when the pass kept it (NULL).
std::string apply(char *(*pass)(const char *), const std::string &input) {
    // The caller owns the buffer a pass returns, so it is copied and then freed. Because NULL is
    // turned into the input, this helper cannot tell "kept" from "an equal copy". Tests that care
    // call the pass directly and compare with nullptr.
    char *out = pass(input.c_str());
    if (out == nullptr) return input;
    std::string result = out;
    std::free(out);
    return result;
}

TEST(EmojiTable, IsSortedUniqueAndHoldsTheImageOnlyNames) {
    const auto table = druvo::emoji_table();
    // Stops the test here, because front() and back() on an empty table are undefined.
    ASSERT_FALSE(table.empty());
    // '+' sorts before '-', the digits, '_' and the letters in byte order, so "+1" leads the
    // table.
    EXPECT_EQ(table.front().name(), "+1");
    EXPECT_EQ(table.back().name(), "zzz");
    std::set<std::string_view> image_only;
    for (size_t i = 0; i < table.size(); ++i) {
        const druvo::EmojiRow &row = table[i];
        SCOPED_TRACE(std::string(row.name()));
        if (i > 0) {
            EXPECT_LT(table[i - 1].name(), row.name());  // byte order, no repeats
        }
        // Each string ends with a NUL: the C interface hands names out as C strings.
        for (const std::string_view text : {row.name(), row.glyph(), row.image()}) {
            // Reads one byte past the view on purpose. A string_view promises no terminator, so
            // this holds only while the table's storage places a NUL after each string.
            EXPECT_EQ(text.data()[text.size()], '\0');
        }
        EXPECT_GE(row.name().size(), 1u);
        EXPECT_LE(row.name().size(), 31u);
        // Names hold lower case only, so a shortcode such as :Tada: has to be folded before it can
        // match a row.
        EXPECT_EQ(row.name().find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_+-"),
                  std::string_view::npos);
        EXPECT_NE(row.glyph().empty(), row.image().empty());  // exactly one of the two
        if (row.glyph().empty()) {
            image_only.insert(row.name());
            EXPECT_TRUE(row.image().starts_with("https://"));
        }
    }
    // Sets compare by content, so the listing order is free. The 14 names here are the same 14
    // that the glyph index test subtracts; a change to one has to be made to the other.
    EXPECT_EQ(image_only, (std::set<std::string_view>{
                              "bowtie", "feelsgood", "finnadie", "goberserk", "godmode",
                              "hurtrealbad", "neckbeard", "octocat", "rage1", "rage2", "rage3",
                              "rage4", "suspect", "trollface"}));
}

TEST(EmojiTable, GlyphIndexCoversEveryGlyphInOrder) {
    const auto table = druvo::emoji_table();
    const auto index = druvo::emoji_glyph_index();
    std::set<size_t> rows;
    for (size_t i = 0; i < index.size(); ++i) {
        // An assertion rather than an expectation, because the value is used as a subscript just
        // below.
        ASSERT_LT(index[i], table.size());
        rows.insert(index[i]);
        EXPECT_FALSE(table[index[i]].glyph().empty());
        if (i > 0) {
            // Equal neighbours are allowed, since several names may share one glyph, as "+1" and
            // "thumbsup" do.
            EXPECT_LE(table[index[i - 1]].glyph(), table[index[i]].glyph());
        }
    }
    // A repeated row would shrink the set below the length of the index.
    EXPECT_EQ(rows.size(), index.size());
    // The index holds distinct rows that all have a glyph. If it is also as long as the table less
    // its 14 image-only rows, no glyph row can be left out.
    EXPECT_EQ(index.size() + 14, table.size());
}

TEST(EmojiLookup, FindsExactNamesOnly) {
    ASSERT_NE(druvo::emoji_lookup("100"), nullptr);
    EXPECT_EQ(druvo::emoji_lookup("100")->glyph(), kHundred);
    EXPECT_EQ(druvo::emoji_lookup("+1")->glyph(), kThumbsUp);
    EXPECT_EQ(druvo::emoji_lookup("zzz")->name(), "zzz");
    // The misses cover a wrong case, a prefix and an extension of a real name, and both ends of
    // the order: "" and "+" sort before the first row "+1", and "zzzz" after the last row "zzz".
    for (std::string_view missing : {"", "Smile", "smil", "smilee", "zzzz", "+"}) {
        EXPECT_EQ(druvo::emoji_lookup(missing), nullptr) << missing;
    }
}

TEST(NearestEmojiName, CorrectsOneTypingSlipTowardsOneNameOnly) {
    struct Case {
        const char *misspelt;
        const char *expected;  // nullptr: no correction
    };
    // Two names at the same distance cancel each other. In "housse", dropping the doubled s gives
    // "house" and swapping the last two letters gives "houses", so nothing is chosen. A missing or
    // extra letter counts only beside its twin: "umbrela" gains a second l, while "thumbup" lacks
    // an s with no s next to it and stays.
    const Case cases[] = {
        {"smiel", "smile"},                    // neighbours swapped
        {"rocekt", "rocket"},
        {"umbrela", "umbrella"},               // a doubled letter typed once
        {"thumbsupp", "thumbsup"},             // a letter typed twice
        {"housse", nullptr},                   // "house" and "houses" are as near
        {"dgo", nullptr},                      // swaps in names of four bytes or more
        {"smil", nullptr},                     // other slips in names of five or more
        // Words one other edit away from a name are meant as written.
        {"note", nullptr},                     // "nose", "notes"
        {"error", nullptr},
        {"todo", nullptr},
        {"node", nullptr},                     // "nose"
        {"windows", nullptr},                  // "window"
        {"thumbup", nullptr},
        {"umbrellla", "umbrella"},
        {"umbrexlla", nullptr},                // the extra letter doubles no neighbour
        {"1234", nullptr},                     // a name already, and digits only
        {"12345", nullptr},
        {"ab", nullptr},
    };
    for (const Case &c : cases) {
        const druvo::EmojiRow *row = druvo::nearest_emoji_name(c.misspelt);
        if (c.expected == nullptr) {
            EXPECT_EQ(row, nullptr) << c.misspelt << " -> " << (row ? row->name() : "");
        } else {
            // Ends the test on a null row, which the next line would otherwise dereference.
            ASSERT_NE(row, nullptr) << c.misspelt;
            EXPECT_EQ(row->name(), c.expected) << c.misspelt;
        }
    }
}

TEST(EmojiReplacement, ShortcodesInTheHtmlBecomeGlyphs) {
    struct Case {
        std::string markdown;
        std::string expected_html;
    };
    // A shortcode has to stand free of words: a letter or a further colon joined to either side
    // keeps it as text, as in "word:smile:" and "a::smile:". Two shortcodes back to back are the
    // exception, so ":smile::smile:" gives two glyphs although "::" stands in the middle. Names
    // match without regard to case. Code and link targets keep their colons.
    const Case cases[] = {
        {":100: and :+1:", "<p>" + kHundred + " and " + kThumbsUp + "</p>\n"},
        {":-1: :thumbsdown:", "<p>" + kThumbsDown + " " + kThumbsDown + "</p>\n"},
        {":Tada: :TADA:", "<p>" + kTada + " " + kTada + "</p>\n"},
        {"(:smile:)", "<p>(" + kSmile + ")</p>\n"},
        {":smile::smile:", "<p>" + kSmile + kSmile + "</p>\n"},
        // Colons that join the parts of a name.
        {"v8::Date::New a::smile: :smile::b", "<p>v8::Date::New a::smile: :smile::b</p>\n"},
        {"10:30:45", "<p>10:30:45</p>\n"},
        {"word:smile: and :smile:s", "<p>word:smile: and :smile:s</p>\n"},
        {":no_such_emoji: and :: and :a b:", "<p>:no_such_emoji: and :: and :a b:</p>\n"},
        {"`:smile:`", "<p><code>:smile:</code></p>\n"},
        {"```\n:smile:\n```", "<pre><code>:smile:\n</code></pre>\n"},
        {"    :smile:", "<pre><code>:smile:\n</code></pre>\n"},
        {"[x](http://e.com/:smile:)", "<p><a href=\"http://e.com/:smile:\">x</a></p>\n"},
    };
    for (const Case &c : cases) {
        // Runs the whole conversion, so the pass meets code spans, code blocks and link targets in
        // the form the renderer gives them.
        EXPECT_EQ(convert(c.markdown, replacing()), c.expected_html) << c.markdown;
    }
}

TEST(EmojiReplacement, ImageOnlyNamesGetAnImageSizedForWhereTheyStand) {
    const std::string paragraph = convert(":feelsgood:", replacing());
    // Only the scheme and, below, the file name are checked; the part of the image address between
    // them is left open.
    EXPECT_NE(paragraph.find("<p><img class=\"emoji\" src=\"https://"), std::string::npos)
        << paragraph;
    EXPECT_NE(paragraph.find("feelsgood.png\" alt=\":feelsgood:\" height=\"20\" width=\"20\" "
                             "align=\"absmiddle\"></p>"),
              std::string::npos)
        << paragraph;

    // The same name stands in a heading and in a paragraph, so one conversion shows both sizes:
    // relative to the text in the heading, fixed at 20 in the paragraph.
    const std::string heading = convert("## Win :feelsgood:\n\nthen :feelsgood:", replacing());
    const size_t paragraph_at = heading.find("<p>");
    const size_t em = heading.find(
        "alt=\":feelsgood:\" style=\"height: 1em; width: auto; vertical-align: middle;\">");
    // This also fails when the heading image is missing, because npos is the largest size_t and is
    // below nothing.
    EXPECT_LT(em, paragraph_at) << heading;
    // The search starts at the paragraph, so a fixed height in the heading could not satisfy it.
    // If there is no paragraph, the search starts at npos and finds nothing.
    EXPECT_NE(heading.find("height=\"20\"", paragraph_at), std::string::npos) << heading;
}

TEST(EmojiReplacement, LeavesMarkupCodeAndCommentsAlone) {
    const std::string both = kSmile + "</p>";
    // These go straight to the HTML pass, so they can hold markup the renderer might not write.
    // Text between &lt; and &gt; is treated like a tag and kept, while a lone &lt; does not hold
    // back the shortcode after it. The img tag that is not closed before the next tag keeps its
    // attribute text.
    const std::string cases[][2] = {
        {"<p><a title=\":smile:\">:smile:</a></p>", "<p><a title=\":smile:\">" + kSmile + "</a></p>"},
        {"<pre class=\"x\">:smile:</pre>:smile:", "<pre class=\"x\">:smile:</pre>" + kSmile},
        {"<code>:smile:</code> :smile:", "<code>:smile:</code> " + kSmile},
        {"<!-- :smile: --><p>:smile:</p>", "<!-- :smile: --><p>" + both},
        {"<p>&lt;b :smile:&gt; :smile:</p>", "<p>&lt;b :smile:&gt; " + both},
        {"<p>a &lt; b :smile:</p>", "<p>a &lt; b " + both},
        {"<p><img src=x alt=:smile: <br></p>", "<p><img src=x alt=:smile: <br></p>"},
        {"<p>|:---:|</p>", "<p>|:---:|</p>"},
    };
    for (const auto &c : cases) EXPECT_EQ(apply(druvo_replace_emoji, c[0]), c[1]) << c[0];
    // Called without apply(), which would hide the NULL that reports an unchanged page.
    EXPECT_EQ(druvo_replace_emoji("<p>one: two</p>"), nullptr);
}

TEST(EmojiAutocorrection, CorrectsNearMissesOutsideCodeAndWholeTableCells) {
    struct Case {
        std::string markdown;
        std::string expected_html;
    };
    // Correction also folds case, so :Tada: becomes :tada: with no letter changed, while :+1: and
    // :t-rex: are names already. The last case is indented by four spaces but is a nested list
    // item, not code, so it is still corrected.
    const Case cases[] = {
        {"It rains :umbrela: :Tada: :+1: :t-rex:",
         "<p>It rains :umbrella: :tada: :+1: :t-rex:</p>\n"},
        {":ab: :123: :xyzzyq: :---:", "<p>:ab: :123: :xyzzyq: :---:</p>\n"},
        {"`:umbrela:` and\n\n```\n:umbrela:\n```\n\n    :umbrela:",
         "<p><code>:umbrela:</code> and</p>\n<pre><code>:umbrela:\n</code></pre>\n"
         "<pre><code>:umbrela:\n</code></pre>\n"},
        {"- a\n    - :umbrela:", "<ul>\n<li>a\n<ul>\n<li>:umbrella:</li>\n</ul>\n</li>\n</ul>\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(convert(c.markdown, correcting()), c.expected_html) << c.markdown;
    }
    // A shortcode alone in a table cell may be the cell's alignment colons
    // around a word, which stays as written.
    const std::string cells[][2] = {
        {"| :Umbrela: | see :Umbrela: |", "| :Umbrela: | see :umbrella: |"},
        {"|:Umbrela:|\t:Umbrela:\t|", "|:Umbrela:|\t:Umbrela:\t|"},
        {":Umbrela: | :Umbrela: x", ":Umbrela: | :umbrella: x"},
        {":Umbrela:", ":umbrella:"},
    };
    for (const auto &c : cells) {
        EXPECT_EQ(apply(druvo_autocorrect_emoji_names, c[0]), c[1]) << c[0];
    }
    EXPECT_EQ(druvo_autocorrect_emoji_names("no shortcode: here"), nullptr);
    // A correctly spelt name is no change, so the pass returns NULL here too and not a copy.
    EXPECT_EQ(druvo_autocorrect_emoji_names(":smile: is known"), nullptr);
}

// Words and names between colons that are no attempt at a shortcode stay as
// written in the Unified flavour, which corrects names by default.
TEST(EmojiAutocorrection, LeavesOrdinaryTextAlone) {
    // The last row is the counterpart: it shows that correction and replacement are both active in
    // this mode, so the other rows stay because of the rules and not because a switch is off.
    const std::string cases[][2] = {
        {"Ruby Foo::Bar::Baz", "<p>Ruby Foo::Bar::Baz</p>\n"},
        {"levels :error: :note: :todo:", "<p>levels :error: :note: :todo:</p>\n"},
        {"see ::Smiel: and :smiel:: or a:b::smiel:", "<p>see ::Smiel: and :smiel:: or a:b::smiel:</p>\n"},
        {":test: :node: :windows:", "<p>:test: :node: :windows:</p>\n"},
        {"I :smiel: :Smile: :smile:", "<p>I " + kSmile + " " + kSmile + " " + kSmile + "</p>\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(convert(c[0], druvo_options_for_mode(DRUVO_MODE_UNIFIED)), c[1]) << c[0];
    }
}

TEST(EmojiAutocorrection, CorrectedNamesThenBecomeGlyphs) {
    druvo_options options = correcting();
    // With both switches on, correction has to run first. ":thumbsupp:" is no name in the table,
    // so a replacement that came earlier would leave it as text.
    options.emoji = true;
    EXPECT_EQ(convert(":thumbsupp: :Smile:", options), "<p>" + kThumbsUp + " " + kSmile + "</p>\n");
}

TEST(EmojiPlainText, ReplacesGlyphNamesOutsideCode) {
    // Plain text has no place for an image, so :feelsgood: stays, and this pass does not correct
    // :umbrela: either. In the last case the code span, the fenced line and the tab-indented line
    // are kept, while the line after them is replaced, which shows that the code state ends again.
    const std::string cases[][2] = {
        {"Done :+1: :-1: :Tada:", "Done " + kThumbsUp + " " + kThumbsDown + " " + kTada},
        {":feelsgood: :umbrela: 10:30:45", ":feelsgood: :umbrela: 10:30:45"},
        {"v8::Date::New :Tada::+1:", "v8::Date::New " + kTada + kThumbsUp},
        {"`:smile:`\n```\n:smile:\n```\n\t:smile:\n:smile:",
         "`:smile:`\n```\n:smile:\n```\n\t:smile:\n" + kSmile},
    };
    for (const auto &c : cases) EXPECT_EQ(apply(druvo_replace_emoji_text, c[0]), c[1]) << c[0];
}

TEST(EmojiReverseLookup, NamesAGlyphByItsLongestName) {
    const auto name = [](const std::string &glyph) {
        // The glyph is passed with its length, so it needs no terminator. The name that comes back
        // is copied here and not freed.
        const char *found = druvo_find_emoji_name(glyph.data(), glyph.size());
        // Building a std::string from a null pointer is undefined, so a miss gets a visible text
        // of its own.
        return std::string(found == nullptr ? "<none>" : found);
    };
    EXPECT_EQ(name(kThumbsUp), "thumbsup");  // "+1" is shorter
    EXPECT_EQ(name(kHundred), "100");
    EXPECT_EQ(name(kTada), "tada");
    // The first three of the four bytes must not match as a prefix.
    EXPECT_EQ(name(kSmile.substr(0, 3)), "<none>");  // part of a glyph
    EXPECT_EQ(name("a"), "<none>");
    EXPECT_EQ(druvo_find_emoji_name(nullptr, 0), nullptr);
}

TEST(EmojiInTables, ShortcodesAtCellEdgesAreNoAlignment) {
    // Each cell tests one reading: a shortcode that ends at the cell's edge, one that fills the
    // cell, and a number between colons that is no emoji name.
    const std::string table = "| a | b | c |\n|---|---|---|\n| ok :+1: | :Smile: | :42: |\n";
    for (const int mode : {DRUVO_MODE_GFM, DRUVO_MODE_UNIFIED}) {
        const std::string html = druvo::testing::convert(table, mode);
        EXPECT_NE(html.find("<td>ok \xF0\x9F\x91\x8D</td>"), std::string::npos) << html;
        EXPECT_NE(html.find("<td>\xF0\x9F\x98\x84</td>"), std::string::npos) << html;
        // Colons align a cell only with advanced tables, which GFM lacks.
        const std::string aligned = mode == DRUVO_MODE_GFM
                                        ? "<td>:42:</td>"
                                        : "<td style=\"text-align: center\">42</td>";
        // In the Unified flavour the colons around 42 are consumed and centre the cell; in GFM
        // they remain as text. The two emoji cells come out the same in both flavours.
        EXPECT_NE(html.find(aligned), std::string::npos) << html;
    }
}

}  // namespace
