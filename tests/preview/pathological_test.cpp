// The preview's own text scanners on hostile documents: thousands of
// headings and keys, tags and markers that never close, huge lines. Each
// must finish with every piece accounted for; inputs are generated here and
// sized so that the file stays quick, also under the sanitizers.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "generated_text.h"
#include "preview/front_matter.h"
#include "preview/include_markers.h"
#include "preview/toc_extraction.h"

namespace {

using test_support::count;
using test_support::repeat;

// ---- Headings of a page --------------------------------------------------------------

using LTQLTOC::buildTOC;
using LTQLTOC::findHeadings;

// Keep this a multiple of six: the expected counts divide it by 6 for the h1 headings and by 2 for
// levels 1 to 3.
constexpr size_t kHeadings = 30000;

// Levels 1 to 6 in turn, each heading with its own id.
std::string page_of_headings(size_t headings) {
    std::string html;
    for (size_t i = 0; i < headings; ++i) {
        // The level follows from the index, so heading 0 is an h1 with id h0 and heading 7 is an
        // h2 with id h7. Ids are unique, which lets a test tell a lost heading from a repeated
        // one.
        const std::string level = std::to_string(i % 6 + 1);
        html += "<h" + level + " id=\"h" + std::to_string(i) + "\">Title " + std::to_string(i) +
                "</h" + level + ">\n<p>text</p>\n";
    }
    return html;
}

// Turns the out-parameter of flattenTOCNodes into a return value. The nodes come in document
// order, parents before their children, so back() is the last heading of the page.
std::vector<LTQLTOCNode::Ptr> flattened(const std::vector<LTQLTOCNode::Ptr> &roots) {
    std::vector<LTQLTOCNode::Ptr> nodes;
    LTQLTOC::flattenTOCNodes(roots, nodes);
    return nodes;
}

TEST(HostilePages, ThousandsOfHeadingsAllReachTheTree) {
    const std::string html = page_of_headings(kHeadings);
    EXPECT_EQ(findHeadings(html).size(), kHeadings);

    const std::vector<LTQLTOCNode::Ptr> roots = buildTOC(html, 6);
    // Each h1 opens a new root and the h2 to h6 after it nest below, which gives 5000 roots for
    // 30000 headings.
    EXPECT_EQ(roots.size(), kHeadings / 6);  // one h1 in every six headings
    const std::vector<LTQLTOCNode::Ptr> all = flattened(roots);
    ASSERT_EQ(all.size(), kHeadings);
    // The set drops duplicates, so a full count shows that no node was lost and made up for by
    // another one appearing twice.
    std::set<std::string> ids;
    for (const LTQLTOCNode::Ptr &node : all) ids.insert(node->fragmentID);
    EXPECT_EQ(ids.size(), kHeadings);
    EXPECT_EQ(all.back()->title, "Title 29999");

    // The sidebar's depth keeps levels 1 to 3: half of them.
    EXPECT_EQ(flattened(buildTOC(html, LTQLTOC::kPreviewMaxLevel)).size(), kHeadings / 2);
}

// The long runs also guard the running time: searching the rest of the text afresh from each of
// 50000 open tags would take quadratic time. The one real heading at the end must still be found,
// or be swallowed by the match that began at the first open tag.
TEST(HostilePages, HeadingTagsThatNeverCloseGiveOneMatch) {
    constexpr size_t kRun = 50000;
    const std::string real = "<h2 id=\"z\">Real</h2>";
    const struct {
        const char *name;
        std::string html;
        size_t headings;
        int level;              // of the one match
        std::string inner_end;  // how its inner text ends
    } cases[] = {
        // A match runs to the first closing tag of its own level, over
        // every unclosed tag on the way.
        {"open tags with text", repeat("<h2 id=\"a\">x ", kRun) + real, 1, 2, "Real"},
        {"open tags without >", repeat("<h2", kRun) + real, 1, 2, "Real"},
        {"closing tags of another level", repeat("<h1 id=\"a\">x</h2>", kRun) + "</h1>", 1, 1,
         "x</h2>"},
        {"bare angle brackets", repeat("<", kRun) + real, 1, 2, "Real"},
        {"closing tags alone", repeat("</h2>", kRun) + real, 1, 2, "Real"},
        {"no closing tag at all", repeat("<h3 id=\"a\">x", kRun), 0, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<LTQLTOC::HeadingMatch> found = findHeadings(c.html);
        ASSERT_EQ(found.size(), c.headings);
        // With no match there is no front() to look at, so the level and inner text given in the
        // last case are placeholders that are not compared.
        if (found.empty()) continue;
        EXPECT_EQ(found.front().level, c.level);
        EXPECT_TRUE(found.front().inner.ends_with(c.inner_end));
        // The match must also survive as one node in the tree. The limit of 6 keeps every HTML
        // heading level, so none is dropped for its depth.
        EXPECT_EQ(flattened(buildTOC(c.html, 6)).size(), 1u);
    }
}

// Entities are decoded in two rounds: the escaped ampersand becomes a plain one, and the lt entity
// this completes becomes an angle bracket. Eight characters of input thus give one character of
// title. Nested tags are dropped and only their text stays. The long text ends in a word, so the
// result does not depend on how trailing spaces are treated.
TEST(HostilePages, HugeHeadingTitlesAreDecodedWhole) {
    constexpr size_t kRun = 100000;
    const struct {
        const char *name;
        std::string inner;
        std::string title;
    } cases[] = {
        {"entities", repeat("&amp;lt;", kRun), repeat("<", kRun)},
        {"nested markup", repeat("<b>", kRun) + "x" + repeat("</b>", kRun), "x"},
        {"long text", repeat("word ", kRun) + "end", repeat("word ", kRun) + "end"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<LTQLTOCNode::Ptr> roots =
            buildTOC("<h1 id=\"a\">" + c.inner + "</h1>", 6);
        // An assertion and not an expectation, because front() on an empty list is undefined.
        ASSERT_EQ(roots.size(), 1u);
        EXPECT_EQ(roots.front()->title, c.title);
    }
}

TEST(HostilePages, LevelsRisingWithoutEndNestAndComeApart) {
    // Deeper than any page can be: the tree is a single chain that must be
    // walked and released without running out of stack.
    constexpr int kDepth = 100000;
    // The entries go straight to nestTOCEntries, since HTML headings stop at level 6 and could not
    // build such a chain. Each entry is one level below the one before and so becomes its child.
    std::vector<LTQLTOC::Entry> entries;
    for (int level = 1; level <= kDepth; ++level) {
        entries.push_back({level, "t", "id" + std::to_string(level)});
    }
    std::vector<LTQLTOCNode::Ptr> roots = LTQLTOC::nestTOCEntries(entries);
    ASSERT_EQ(roots.size(), 1u);
    // Both the walk here and the release at the end of the test cover 100000 nested nodes; one
    // call per level could exhaust the stack.
    const std::vector<LTQLTOCNode::Ptr> all = flattened(roots);
    ASSERT_EQ(all.size(), static_cast<size_t>(kDepth));
    EXPECT_EQ(all.back()->fragmentID, "id100000");
}

// ---- Front matter ----------------------------------------------------------------------

using LTQLFrontMatter::Extraction;

constexpr size_t kKeys = 20000;

// The lines are valid both between YAML fences and as bare MultiMarkdown pairs, so both formats
// share them. Numbering starts at 0, so the last of 20000 keys is key19999.
std::string numbered_pairs(size_t pairs) {
    std::string out;
    for (size_t i = 0; i < pairs; ++i) out += "key" + std::to_string(i) + ": value\n";
    return out;
}

// Follows the whole path: the extraction cuts off the fences and the body, the parser splits the
// inner text into entries, and the HTML step makes one table row for each entry. An additional
// header row with a plain tr tag would break the count.
TEST(HostileFrontMatter, ThousandsOfYamlKeysAllReachTheTable) {
    const std::optional<Extraction> yaml =
        LTQLFrontMatter::extractYAMLFrontMatter("---\n" + numbered_pairs(kKeys) + "---\nBody\n");
    ASSERT_TRUE(yaml);
    EXPECT_EQ(yaml->body, "Body\n");
    const auto entries = LTQLFrontMatter::parseYAMLTopLevel(*yaml->yamlInner);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), kKeys);
    EXPECT_EQ(entries->back().key, "key19999");
    const std::string html =
        LTQLFrontMatter::frontMatterHTML(yaml, LTQLPreferences::FrontMatterDisplay::table);
    EXPECT_EQ(count(html, "<tr>"), kKeys);
}

// A value of 1048576 characters must come back uncut. The 20000 list lines belong to the single
// key above them, so they form one entry with many items and not many entries.
TEST(HostileFrontMatter, LongYamlValuesAndListsStayWhole) {
    const std::string value = repeat("x", 1 << 20);
    const std::optional<Extraction> scalar =
        LTQLFrontMatter::extractYAMLFrontMatter("---\nk: " + value + "\n---\nBody\n");
    ASSERT_TRUE(scalar);
    const auto scalar_entries = LTQLFrontMatter::parseYAMLTopLevel(*scalar->yamlInner);
    ASSERT_TRUE(scalar_entries);
    ASSERT_EQ(scalar_entries->size(), 1u);
    EXPECT_EQ(scalar_entries->front().value.text, value);

    const std::optional<Extraction> list = LTQLFrontMatter::extractYAMLFrontMatter(
        "---\ntags:\n" + repeat("  - item\n", kKeys) + "---\nBody\n");
    ASSERT_TRUE(list);
    const auto list_entries = LTQLFrontMatter::parseYAMLTopLevel(*list->yamlInner);
    ASSERT_TRUE(list_entries);
    ASSERT_EQ(list_entries->size(), 1u);
    EXPECT_EQ(list_entries->front().value.items.size(), kKeys);
}

// An opening fence alone is not enough. The result is empty, so the document is not swallowed up
// to its end as front matter, whether keys or blank lines follow the fence.
TEST(HostileFrontMatter, YamlBlockThatNeverClosesIsNoFrontMatter) {
    EXPECT_FALSE(LTQLFrontMatter::extractYAMLFrontMatter("---\n" + numbered_pairs(kKeys)));
    EXPECT_FALSE(LTQLFrontMatter::extractYAMLFrontMatter("---\n" + repeat("\n", kKeys)));
}

// This format has no fences: the block starts on the first line and the blank line ends it. That
// blank line belongs to neither the pairs nor the body.
TEST(HostileFrontMatter, ThousandsOfMultiMarkdownPairs) {
    const std::optional<Extraction> mmd =
        LTQLFrontMatter::extractMultiMarkdownFrontMatter(numbered_pairs(kKeys) + "\nBody\n", "");
    ASSERT_TRUE(mmd);
    ASSERT_EQ(mmd->mmdPairs.size(), kKeys);
    EXPECT_EQ(mmd->mmdPairs.back().key, "key19999");
    EXPECT_EQ(mmd->body, "Body\n");
}

// Unlike YAML, where a value of this size is kept, an oversized line here means that the text has
// no front matter at all. The last case repeats an e with a combining accent, three bytes for one
// visible character, so it is 786432 bytes long but only 262144 visible characters.
TEST(HostileFrontMatter, MegabyteLinesAreNoMultiMarkdownPair) {
    const std::string big = repeat("x", 1 << 20);
    const struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"long value", "k: " + big + "\n\nBody\n"},
        {"long key", big + ": v\n\nBody\n"},
        {"long line without colon", big + "\n\nBody\n"},
        {"long run of combining marks", "k: " + repeat("e\xCC\x81", 1 << 18) + "\n\nBody\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(LTQLFrontMatter::extractMultiMarkdownFrontMatter(c.text, ""));
    }
}

TEST(HostileFrontMatter, ThousandsOfLeadingBlankLinesAreAllTaken) {
    constexpr size_t kLines = 20000;
    // A carriage return with its line feed counts as one line end, and both bytes go into the
    // removed prefix: 40000 bytes for 20000 lines, against 20000 with plain line feeds. Prefix and
    // text together have the length of the input.
    for (std::string_view line_end : {"\n", "\r\n"}) {
        const LTQLFrontMatter::StrippedText stripped =
            LTQLFrontMatter::stripLeadingBlankLines(repeat(line_end, kLines) + "Body\n");
        EXPECT_EQ(stripped.text, "Body\n");
        EXPECT_EQ(stripped.removedPrefix.size(), kLines * line_end.size());
    }
}

// ---- Include markers ---------------------------------------------------------------------

using LTQLIncludeMarkers::replaceIncludeSyntax;

constexpr size_t kMarkers = 10000;

// Each of the four spellings stands on its own line. A list item is accepted although a dash comes
// before the braces, whereas several includes on one line are left as text.
TEST(HostileIncludes, ThousandsOfIncludesEachGetAMarker) {
    const struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"double braces", repeat("{{a.md}}\n", kMarkers)},
        {"angle brackets", repeat("<<[a.md]\n", kMarkers)},
        {"slash lines", repeat("/a.md\n", kMarkers)},
        {"list items", repeat("- {{a.md}}\n", kMarkers)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string result = replaceIncludeSyntax(c.text);
        // The expected number is counted in the input, where each include names a.md once. The
        // search in the result covers the marker's label and closing tag, so a path merely copied
        // through does not count.
        const size_t expected = count(c.text, "a.md");
        EXPECT_EQ(count(result, "Included file: a.md</p>"), expected);
    }
}

// Text that only resembles an include must come back byte for byte. A space rules out the slash
// form, and empty braces name no file.
TEST(HostileIncludes, IncludeSyntaxThatNeverCompletesLeavesTheTextAlone) {
    constexpr size_t kRun = 50000;
    const struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"angle openers", repeat("<<[", kRun)},
        {"brace openers", repeat("{{", kRun)},
        {"empty braces", repeat("{{}}", kRun)},
        {"slash lines with spaces", repeat("/a b\n", kRun)},
        {"slashes alone", repeat("/\n", kRun)},
        // Not alone on a line: text, however many there are.
        {"double braces on one line", repeat("{{a.md}} ", kRun)},
        {"bracket groups that never close", repeat("<<(a.md) [", kRun)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The end mark shows that copying goes on past the last unfinished opener and does not
        // drop the tail.
        EXPECT_EQ(replaceIncludeSyntax(c.text + "ENDMARK"), c.text + "ENDMARK");
    }
}

// The path is 1048576 bytes long, half of them angle brackets. Each bracket must be escaped,
// because the path goes into HTML. The text has no final newline, so an include that ends the
// document is recognised too.
TEST(HostileIncludes, MegabytePathBecomesOneEscapedMarker) {
    const std::string path = repeat("a<", 1 << 19);
    const std::string result = replaceIncludeSyntax("{{" + path + "}}");
    EXPECT_EQ(count(result, "Included file: "), 1u);
    EXPECT_EQ(count(result, "a&lt;"), size_t{1} << 19);
}

}  // namespace
