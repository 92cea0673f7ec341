// Front matter: which documents open with a metadata block, what is left for
// the converter, and the HTML shown for each display setting.
#include "preview/front_matter.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "preview/ltql_html.h"

namespace {

using namespace LTQLFrontMatter;
using LTQLPreferences::FrontMatterDisplay;

// The processor's order: strip blank lines, try YAML, then MultiMarkdown.
std::optional<Extraction> detect(std::string_view document) {
    // Blank lines are set apart rather than dropped because the two readers treat them
    // differently. YAML is read from the stripped text alone, while MultiMarkdown also gets the
    // removed lines: "\n\nTitle: A\n\nText" must find nothing, although its stripped text opens
    // with a pair.
    const StrippedText stripped = stripLeadingBlankLines(document);
    // YAML has to be tried first, and a failed try is not final: "---\ntitle: A\n\nText\n" has no
    // closing line, falls through to the MultiMarkdown reader and must be refused there too.
    if (auto yaml = extractYAMLFrontMatter(stripped.text)) return yaml;
    return extractMultiMarkdownFrontMatter(stripped.text, stripped.removedPrefix);
}

std::string repeated(std::string_view piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += piece;
    return out;
}

// Callers join the rows with nothing between them; the line breaks sit next to the tbody tags.
// With no rows two line breaks remain between the tags, which is what an empty YAML block must
// produce.
std::string table(std::string_view rows) {
    return "<table class=\"lt-front-matter\">\n<tbody>\n" + std::string(rows) +
           "\n</tbody>\n</table>";
}

// Neither argument is escaped here, so expected cells come in already escaped. That also lets a
// nested block go in as a ready pre element.
std::string row(std::string_view key, std::string_view cell) {
    return "<tr><th>" + std::string(key) + "</th><td>" + std::string(cell) + "</td></tr>";
}

std::string code(std::string_view escapedRaw) {
    return "<pre class=\"lt-front-matter\"><code>" + std::string(escapedRaw) + "</code></pre>";
}

TEST(FrontMatterDetection, DocumentsTable) {
    const std::string bom = "\xEF\xBB\xBF";
    // 100 user-perceived characters, though 194 UTF-16 units and 288 bytes:
    // each "e" + combining acute is one character.
    const std::string hundredCharacterPair = "Note: " + repeated("e\xCC\x81", 94);
    // One character past the longest lone pair that counts. On its own it is refused, yet followed
    // by "B: c" the same line is accepted, so the limit holds just for a block of one pair.
    const std::string longPair = "Note: " + repeated("x", 95);  // 101 characters
    const struct {
        const char *name;
        std::string document;
        bool found;
        Kind kind;
        std::vector<Pair> pairs;
        // Includes both fence lines but not the line feed after the last one. With CRLF the
        // carriage return of the closing fence stays in the block, which ends in "---\r", and the
        // body starts at "Text".
        std::string rawBlock;
        // A line that ends the block by not being metadata stays here in full. For a setext
        // heading that means both lines: "Part: One\n---" goes to the body although its first line
        // looks like a pair.
        std::string body;
    } cases[] = {
        {"bom and blank lines before yaml", bom + "\n\r\n---\ntitle: A\n---\nText", true,
         Kind::yaml, {}, "---\ntitle: A\n---", "Text"},
        {"bom and blank lines before mmd", bom + "\n\nTitle: A\n\nText", false, {}, {}, {}, {}},
        {"yaml closed by dots", "---\ntitle: A\n...\nText", true, Kind::yaml, {},
         "---\ntitle: A\n...", "Text"},
        {"yaml never closed", "---\ntitle: A\n\nText\n", false, {}, {}, {}, {}},
        {"one blank line after yaml is dropped, a second stays", "---\na: 1\n---\n\n\nText",
         true, Kind::yaml, {}, "---\na: 1\n---", "\nText"},
        {"empty yaml block", "---\n---\nText", true, Kind::yaml, {}, "---\n---", "Text"},
        {"yaml with crlf", "---\r\ntitle: A\r\n---\r\nText\r\n", true, Kind::yaml, {},
         "---\r\ntitle: A\r\n---\r", "Text\r\n"},
        {"two mmd pairs then blank line", "Title: A\nAuthor: B\n\nText", true, Kind::mmd,
         {{"Title", "A"}, {"Author", "B"}}, "Title: A\nAuthor: B", "Text"},
        {"mmd ends before a prose line", "Note: see the manual\nA line without colon",
         true, Kind::mmd, {{"Note", "see the manual"}}, "Note: see the manual",
         "A line without colon"},
        {"mmd single pair of 100 characters", hundredCharacterPair + "\nMore", true,
         Kind::mmd, {{"Note", repeated("e\xCC\x81", 94)}}, hundredCharacterPair, "More"},
        {"mmd single pair of 101 characters", longPair + "\nMore", false, {}, {}, {}, {}},
        {"long line is fine with a second pair", longPair + "\nB: c", true, Kind::mmd,
         {{"Note", repeated("x", 95)}, {"B", "c"}}, longPair + "\nB: c", ""},
        {"value with a web address", "Link: https://example.com\n\nText", false, {}, {}, {},
         {}},
        {"numbered list item", "1. Step: one\n2. Step: two", false, {}, {}, {}, {}},
        {"numbered list item in other digits", "\xD9\xA1) Step: one", false, {}, {}, {}, {}},
        {"bullet list item", "- Step: one", false, {}, {}, {}, {}},
        {"atx heading", "# Title: A\n\nText", false, {}, {}, {}, {}},
        {"heading ends an mmd block", "Title: A\n# Heading", true, Kind::mmd,
         {{"Title", "A"}}, "Title: A", "# Heading"},
        {"setext heading is not metadata", "Zstandard library : usage examples\n====\n\nText",
         false, {}, {}, {}, {}},
        {"pairs before a setext heading", "Title: A\nPart: One\n---\nText", true, Kind::mmd,
         {{"Title", "A"}}, "Title: A", "Part: One\n---\nText"},
        {"callout marker is not metadata", "Tip: [!NOTE] read this", false, {}, {}, {}, {}},
        {"markdown link is not metadata", "See: [the guide](guide.md)", false, {}, {}, {}, {}},
        {"key with punctuation is not metadata", "Why? Because: yes", false, {}, {}, {}, {}},
        {"key outside ascii is fine", "Titel\xC3\xA4: A", true, Kind::mmd,
         {{"Titel\xC3\xA4", "A"}}, "Titel\xC3\xA4: A", ""},
        {"colon without space", "Time:12", false, {}, {}, {}, {}},
        {"dashes that do not open yaml", "--- Title: A", false, {}, {}, {}, {}},
        {"plain prose", "Just some text.", false, {}, {}, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Extraction> found = detect(c.document);
        ASSERT_EQ(found.has_value(), c.found);
        if (!found) continue;
        EXPECT_EQ(found->kind, c.kind);
        EXPECT_EQ(found->mmdPairs, c.pairs);
        EXPECT_EQ(found->rawBlock, c.rawBlock);
        EXPECT_EQ(found->body, c.body);
        // An empty YAML block still has an inner text, namely an empty one, so the check is on
        // whether it is set and not on its length.
        EXPECT_EQ(found->yamlInner.has_value(), c.kind == Kind::yaml);
    }
}

// Outside MultiMarkdown a block counts only whole: pairs and indented
// continuations, then a blank line. Prose that opens with "Key: value" keeps
// every line for the converter.
TEST(FrontMatterDetection, WholeBlocksOnlyOutsideMultiMarkdown) {
    const struct {
        const char *name;
        std::string document;
        // Doubles as the expected verdict, since a found block has at least one pair. Continuation
        // lines are folded in: "Title: A long" and "  title" give the value "A long title", the
        // indent shrinking to one space.
        std::vector<Pair> pairs;  // empty: no front matter
        std::string body;
    } cases[] = {
        {"pairs then a blank line", "Title: A\nAuthor: B\n\nText", {{"Title", "A"}, {"Author", "B"}},
         "Text"},
        {"indented continuation", "Title: A long\n  title\n\nText", {{"Title", "A long title"}},
         "Text"},
        {"prose line after a pair", "Warning: do not run this\nas root.\n", {}, {}},
        {"heading after a pair", "Title: A\n# Heading\n", {}, {}},
        {"one pair, no blank line after", "Step 1: install Ruby.", {}, {}},
        {"pairs up to the end", "Title: A\nAuthor: B\n", {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The third argument turns on the strict rule. Without it two pairs that run to the end of
        // the text count as a block, as the first table shows; with it the missing blank line
        // refuses them.
        const std::optional<Extraction> found = extractMultiMarkdownFrontMatter(c.document, "", true);
        ASSERT_EQ(found.has_value(), !c.pairs.empty());
        if (!found) continue;
        EXPECT_EQ(found->mmdPairs, c.pairs);
        EXPECT_EQ(found->body, c.body);
    }
}

TEST(FrontMatterDetection, StrippingKeepsTheRemovedLinesButNotTheMark) {
    // The start is split three ways: the byte order mark disappears, "\r\n" and "\n" move to the
    // prefix with their line ends unchanged, and the rest stays as text.
    const StrippedText stripped = stripLeadingBlankLines("\xEF\xBB\xBF\r\n\n \nText");
    EXPECT_EQ(stripped.text, " \nText");  // a line holding a space stops it
    EXPECT_EQ(stripped.removedPrefix, "\r\n\n");

    const std::optional<Extraction> yaml = extractYAMLFrontMatter("---\na: 1\nb: 2\n---");
    ASSERT_TRUE(yaml);
    // Neither the fences nor the line feed before the closing one belong to the inner text.
    EXPECT_EQ(yaml->yamlInner, "a: 1\nb: 2");
    EXPECT_EQ(yaml->body, "");
}

// ---- Display --------------------------------------------------------------

class FrontMatterDisplayHTML : public ::testing::Test {
protected:
    // The setting lives in a shared suite, so a test sets it before each call of shown and does
    // not count on an earlier value. ASSERT_TRUE compiles only in a function returning void.
    static void setDisplay(std::string_view raw) {
        ASSERT_TRUE(LTQLPreferences::sharedSuite().set("frontMatterDisplay", std::string(raw)));
    }
    // Takes the setting from the store instead of an enum argument, so the way from the stored
    // word to the display value is tested along with the HTML.
    static std::string shown(const std::optional<Extraction> &extraction) {
        return frontMatterHTML(extraction, LTQLPreferences::frontMatterDisplayValue());
    }
};

TEST_F(FrontMatterDisplayHTML, EachSettingShowsMultiMarkdownItsWay) {
    const std::optional<Extraction> mmd =
        extractMultiMarkdownFrontMatter("Title: <A & \"B\">\nAuthor: O'Neil\n\nText", "");
    ASSERT_TRUE(mmd);

    setDisplay("hide");
    EXPECT_EQ(shown(mmd), "");
    setDisplay("table");
    EXPECT_EQ(shown(mmd), table(row("Title", "&lt;A &amp; &quot;B&quot;&gt;") +
                                row("Author", "O'Neil")));
    setDisplay("code");
    EXPECT_EQ(shown(mmd), code("Title: &lt;A &amp; &quot;B&quot;&gt;\nAuthor: O'Neil"));

    // Nothing found shows nothing, whatever the setting.
    for (FrontMatterDisplay display :
         {FrontMatterDisplay::hide, FrontMatterDisplay::table, FrontMatterDisplay::code}) {
        EXPECT_EQ(frontMatterHTML(std::nullopt, display), "");
    }
}

TEST_F(FrontMatterDisplayHTML, YAMLShowsAsCodeOrHidden) {
    const std::optional<Extraction> yaml = detect("---\ntitle: <x>\n---\nText");
    ASSERT_TRUE(yaml);
    setDisplay("code");
    EXPECT_EQ(shown(yaml), code("---\ntitle: &lt;x&gt;\n---"));
    setDisplay("hide");
    EXPECT_EQ(shown(yaml), "");
}

// The YAML table: what the simple top-level reader makes of each block, and
// the raw block whenever it can not read one.
TEST(FrontMatterYAMLTable, TopLevelValues) {
    // A nested value loses the indent its lines share and keeps the rest: "\t- a\n\t  b" becomes
    // "- a\n  b". Quotes come off in pairs, so a lone ' remains the value.
    const struct {
        const char *name;
        std::string inner;
        // An empty string expects a table without rows, which is not the same as nullopt. One
        // unreadable line is enough for the raw block: "title: A" followed by "just text" gives no
        // partial table.
        std::optional<std::string> rows;  // nullopt: shown as the raw block
    } cases[] = {
        {"empty block", "", ""},
        {"scalars, quoted and not", "title: 'Hello'\nsubtitle: \"Hi\"\nq: '\nn: 3",
         row("title", "Hello") + row("subtitle", "Hi") + row("q", "'") + row("n", "3")},
        {"comments and blank lines skipped", "# note\n\na: 1\n  # indented comment\nb: 2",
         row("a", "1") + row("b", "2")},
        {"key without value and block", "draft:\nnext: x", row("draft", "") + row("next", "x")},
        // Quoted items and items whose key part holds a space are not mappings.
        {"flat list", "tags:\n  - a\n  - 'b: c'\n  - d : e\n\nnext: x",
         row("tags", "a, b: c, d : e") + row("next", "x")},
        {"list of mappings is nested",
         "people:\n  - name: <x>",
         row("people", "<pre class=\"lt-front-matter-nested\"><code>- name: &lt;x&gt;"
                       "</code></pre>")},
        {"item that continues deeper is nested", "tags:\n\t- a\n\t  b",
         row("tags", "<pre class=\"lt-front-matter-nested\"><code>- a\n  b</code></pre>")},
        {"indented mapping is nested", "author:\n  name: A\n\n  mail: a@b",
         row("author",
             "<pre class=\"lt-front-matter-nested\"><code>name: A\n\nmail: a@b</code></pre>")},
        {"list at the top", "- a\n- b", std::nullopt},
        {"line without colon", "title: A\njust text", std::nullopt},
        {"key starting with a dash", "-x: 1", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The line feed goes in just for a non-empty inner text; otherwise the block would be
        // "---\n\n---", with a blank line inside, and not the empty "---\n---".
        const std::string raw = "---\n" + c.inner + (c.inner.empty() ? "" : "\n") + "---";
        const std::optional<Extraction> yaml = extractYAMLFrontMatter(raw + "\nText");
        ASSERT_TRUE(yaml);
        const std::string html = frontMatterHTML(yaml, FrontMatterDisplay::table);
        if (c.rows) {
            EXPECT_EQ(html, table(*c.rows));
        } else {
            EXPECT_EQ(html, code(LTQLHTML::escape(raw)));
        }
    }
}

}  // namespace
