// The sidebar's heading tree taken from a rendered page.
#include "preview/toc_extraction.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/regex.h"

namespace {

using namespace LTQLTOC;

// Checks how an HTML page becomes a tree of headings, from decoding entities and nesting
// ready-made entries up to whole pages passed through buildTOC. Page inputs are mostly put
// together from single headings with a quoted id and a matching closing tag. Trees are mostly
// compared as one line of bracketed titles, so a single string shows both order and nesting, while
// other tests read the node fields directly. The raw heading scan is also held against a regular
// expression that serves as its reference. The tests share no state, so they can run in any order.
std::string heading(int level, const std::string &id, const std::string &title) {
    const std::string n = std::to_string(level);
    return "<h" + n + " id=\"" + id + "\">" + title + "</h" + n + ">\n";
}

// "A[B C[D]] E": titles, children in brackets.
std::string outline(const std::vector<LTQLTOCNode::Ptr> &nodes) {
    // Calls itself once per level of nesting, so it suits shallow trees only. Titles are not
    // escaped: a space may separate siblings or belong to a title such as "Also kept".
    std::string text;
    for (const LTQLTOCNode::Ptr &node : nodes) {
        if (!text.empty()) text += ' ';
        text += node->title;
        if (!node->children.empty()) text += "[" + outline(node->children) + "]";
    }
    return text;
}

TEST(TOCExtraction, HeadingsNestByLevel) {
    // A heading goes under the closest earlier one that is shallower, and becomes a root when
    // there is none. In h1 A, h3 B, h2 C, the h2 is not deeper than B, so B and C are siblings
    // under A.
    const struct {
        std::string html;
        std::string expected;
    } cases[] = {
        {heading(1, "a", "A") + heading(2, "b", "B") + heading(2, "c", "C") +
             heading(3, "d", "D") + heading(1, "e", "E"),
         "A[B C[D]] E"},
        {heading(2, "a", "A") + heading(1, "b", "B"), "A B"},
        // A jump of two levels nests under the nearest shallower heading.
        {heading(1, "a", "A") + heading(3, "b", "B") + heading(2, "c", "C"), "A[B C]"},
        {heading(3, "a", "A") + heading(3, "b", "B") + heading(1, "c", "C"), "A B C"},
        {"", ""},
        {"<p>No headings <hr> here</p>", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.html);
        EXPECT_EQ(outline(buildTOC(c.html, kPreviewMaxLevel)), c.expected);
    }
}

TEST(TOCExtraction, NodesCarryLevelIdAndTitle) {
    // The limit is inclusive, so the h3 stays. Its level remains 3 although it sits only one step
    // below the root.
    const auto roots = buildTOC("<h1 class=\"t\" id=\"intro-1\">Intro</h1><h3 id='x'>X</h3>", 3);
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0]->title, "Intro");
    EXPECT_EQ(roots[0]->fragmentID, "intro-1");
    EXPECT_EQ(roots[0]->level, 1);
    ASSERT_EQ(roots[0]->children.size(), 1u);
    EXPECT_EQ(roots[0]->children[0]->level, 3);
    EXPECT_TRUE(roots[0]->children[0]->children.empty());
}

TEST(TOCExtraction, HeadingsWithoutIdTitleOrAllowedLevelAreLeftOut) {
    // The untitled cases hold only an image, or only a non-breaking space, a line break tag and
    // blanks, so no text is left once these are removed.
    const std::string html = heading(1, "kept", "Kept") + "<h2>No id</h2>\n" +
                             "<h2 id=\"\">Empty id</h2>\n" + "<h2 class=\"id\">Class only</h2>\n" +
                             heading(2, "img", "<img src=\"a.png\" alt=\"x\">") +
                             heading(2, "blank", " &nbsp; <br/>\n ") +
                             heading(4, "deep", "Deep") + heading(6, "deeper", "Deeper") +
                             heading(2, "also", "Also kept");
    EXPECT_EQ(outline(buildTOC(html, 3)), "Kept[Also kept]");
    // Headings left out take no part in nesting: Deep (4) goes under Kept (1), not under the
    // dropped h2 before it, and Also kept (2) then returns to Kept.
    EXPECT_EQ(outline(buildTOC(html, 6)), "Kept[Deep[Deeper] Also kept]");
    EXPECT_EQ(outline(buildTOC(html, 0)), "");
}

TEST(TOCExtraction, TitlesArePlainText) {
    // Tags are removed before entities are decoded, otherwise the decoded "<script>" would vanish
    // as a tag. Entities outside the table stay as written, and only the outer whitespace is
    // trimmed.
    const struct {
        const char *inner;
        const char *title;
    } cases[] = {
        {"Q&amp;A&nbsp;time", "Q&A time"},
        {"A&NBSP;B&Nbsp;C", "A B C"},
        {"<em>Bold</em> <a href=\"#x\" title=\"t\">link</a>", "Bold link"},
        // Decoded once per entity in table order, so this ends as markup text.
        {"&amp;lt;script&amp;gt;", "<script>"},
        {"It&#39;s &quot;q&quot; &apos;a&apos;", "It's \"q\" 'a'"},
        {"&copy; 2024 &#60;", "&copy; 2024 &#60;"},
        {"\n  Spaced\tout \n", "Spaced\tout"},
        {"Ünïcødé ✓", "Ünïcødé ✓"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.inner);
        const auto roots = buildTOC(heading(2, "h", c.inner), 3);
        // Stops the test here on a wrong count, since indexing an empty list below would be
        // undefined.
        ASSERT_EQ(roots.size(), 1u);
        EXPECT_EQ(roots[0]->title, c.title);
    }
}

TEST(TOCExtraction, IdAttributeIsFoundInItsWrittenForms) {
    const struct {
        const char *html;
        const char *id;
    } cases[] = {
        {"<h2 id='single'>T</h2>", "single"},
        {"<h2 ID=\"UPPER\">T</h2>", "UPPER"},
        {"<H2 Id = \"spaced\" class=\"c\">T</H2>", "spaced"},
        {"<h2 class=\"c\"\n id=\"next-line\">T</h2>", "next-line"},
        // Kept as written: the id is a fragment, not text.
        {"<h2 id=\"a&amp;b\">T</h2>", "a&amp;b"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.html);
        const auto roots = buildTOC(c.html, 3);
        ASSERT_EQ(roots.size(), 1u);
        EXPECT_EQ(roots[0]->fragmentID, c.id);
    }
}

// The heading scan must find exactly what the heading expression finds when
// run over the page from left to right.
TEST(TOCExtraction, HeadingScanAgreesWithTheHeadingExpression) {
    // The lazy third group ends at the first closing tag with the same digit as the opening one.
    // Attributes end at the first ">", even inside quotes: for title="a>b" the inner text starts
    // at b.
    auto compiled = platform::Regex::compile(R"((?is)<h([1-6])\b([^>]*)>(.*?)</h\1>)");
    ASSERT_TRUE(compiled) << compiled.error;
    // An opening without its closing tag is passed over and the search goes on inside it, so "<h1
    // <h2 id="in">Inner</h2>" yields the h2. A matched heading swallows those within it: on the
    // second page the first h2 runs to the only </h2>, taking in the h3.
    const std::string pages[] = {
        "<h1 id=\"a\">A</h1><h2 id=\"b\">B</h2>",
        "<h2 id=\"u\">unclosed<h3 id=\"c\">C</h3> and <h2>later</h2>",
        "<h1 <h2 id=\"in\">Inner</h2>",
        "<h2 id=\"m\">Mismatched</h3> more</h2>",
        "<h4><h2 id=\"n\">nested</h2></h4><h2 id=\"after\">After</h2>",
        "<h1x>no</h1><h7>no</h7><hr><header>x</header><h1-2>dash</h1>",
        "<H2 ID=\"up\">Up</H2><h2>mixed</H2><h3>x</h3 ><h3>y</h3>",
        "<h2 title=\"a>b\" id=\"q\">T</h2>",
        "<h1\nid=\"nl\">Line\none</h1>",
        "<h1 id=\"é\">Ünï</h1>é<h2>ö</h2><h1é>word</h1>",
        "<h1></h1><h2></h2><h3>",
        "<h3 id=x>never closed<h1 no tag end",
        "<h1 <h1 <h1 <h2 id=x>T</h2>",
        "<h2>a</h2></h2><h2>b<h2>c</h2>d</h2>",
        // The boundary after the digit, before letters, marks and symbols
        // beyond ASCII and at the end of the page.
        "<h1\u00A0id=x>nbsp</h1><h2\u2192>arrow</h2><h3\u0416>word</h3><h1_>u</h1><h2\u0301>m</h2>",
        "<h4\U0001F600>emoji</h4><h5\u0663>digit</h5><h6",
    };
    for (const std::string &page : pages) {
        SCOPED_TRACE(page);
        std::vector<std::string> expected;
        for (const platform::Match &match : compiled.regex->all_matches(page))
            expected.push_back(std::string(match.group(1)) + "|" + std::string(match.group(2)) +
                               "|" + std::string(match.group(3)));
        std::vector<std::string> found;
        for (const HeadingMatch &match : findHeadings(page))
            found.push_back(std::to_string(match.level) + "|" + std::string(match.attributes) +
                            "|" + std::string(match.inner));
        EXPECT_EQ(found, expected);
    }
}

TEST(TOCExtraction, InvalidUTF8IsReadWithReplacementCharacters) {
    // E9 opens a three-byte sequence in UTF-8, but "<" cannot continue it, so this one byte
    // becomes one U+FFFD.
    const auto roots = buildTOC("<h1 id=\"a\">Caf\xE9</h1>", 3);
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0]->title, "Caf\uFFFD");
}

// A large page and pages full of broken heading tags: all headings are found
// (or correctly none), without the search giving up or running away.
TEST(TOCExtraction, LargePagesAreScannedWhole) {
    // Each filler is 238 bytes; with two headings a round adds at least 544, so 10000 rounds
    // exceed the size asserted below.
    const std::string filler = "<p>" + std::string(230, 'x') + "</p>\n";
    std::string page;
    for (int i = 0; i < 10000; ++i) {
        page += heading(1, "s" + std::to_string(i), "Section " + std::to_string(i) + " &amp; more");
        page += filler;
        page += heading(2, "t" + std::to_string(i), "<em>Sub</em>");
        page += filler;
    }
    ASSERT_GT(page.size(), 5'000'000u);
    const auto roots = buildTOC(page, 3);
    ASSERT_EQ(roots.size(), 10000u);
    EXPECT_EQ(roots.back()->title, "Section 9999 & more");
    ASSERT_EQ(roots.back()->children.size(), 1u);
    EXPECT_EQ(roots.back()->children[0]->fragmentID, "t9999");
    std::vector<LTQLTOCNode::Ptr> flat;
    flattenTOCNodes(roots, flat);
    EXPECT_EQ(flat.size(), 20000u);

    std::string unclosed;
    // Every opening tag is complete but has no </h2>. Reading to the page's end for each one would
    // cover about 5 MB up to 20000 times.
    for (int i = 0; i < 20000; ++i) unclosed += "<h2 id=\"open\">never closed" + filler;
    unclosed += heading(3, "end", "End");
    EXPECT_EQ(outline(buildTOC(unclosed, 3)), "End");

    std::string noTagEnd;
    for (int i = 0; i < 1'000'000; ++i) noTagEnd += "<h1 ";
    EXPECT_EQ(outline(buildTOC(noTagEnd, 3)), "");
    // The first ">" now belongs to the h2, so each "<h1 " before it gets a tag end but still finds
    // no </h1>.
    EXPECT_EQ(outline(buildTOC(noTagEnd + heading(2, "x", "Last"), 3)), "Last");
    // The only ">" is that of the closing tag. An opening that takes it as its own end has no
    // </h1> left after it.
    EXPECT_EQ(outline(buildTOC(noTagEnd + "</h1>", 3)), "");

    std::string tagsInTitle = "<h2 id=\"t\">Title";
    for (int i = 0; i < 100000; ++i) tagsInTitle += "<b>x</b>";
    tagsInTitle += "</h2>";
    const auto tagged = buildTOC(tagsInTitle, 3);
    ASSERT_EQ(tagged.size(), 1u);
    EXPECT_EQ(tagged[0]->title, "Title" + std::string(100000, 'x'));
}

TEST(TOCNesting, EntriesNestAndFlattenInDocumentOrder) {
    // An entry is written as level, title, id, while the node constructor below takes title, id,
    // level.
    const std::vector<Entry> entries = {
        {1, "A", "a"}, {2, "B", "b"}, {2, "C", "c"}, {3, "D", "d"}, {1, "E", "e"}, {2, "F", "f"},
    };
    const auto roots = nestTOCEntries(entries);
    EXPECT_EQ(outline(roots), "A[B C[D]] E[F]");

    // Appends to what the list already holds; the nodes are the tree's own.
    std::vector<LTQLTOCNode::Ptr> flat = {std::make_shared<LTQLTOCNode>("Z", "z", 1)};
    flattenTOCNodes(roots, flat);
    std::string order;
    // Joined ids show that a parent comes before its children, and these before its next sibling.
    for (const auto &node : flat) order += node->fragmentID;
    EXPECT_EQ(order, "zabcdef");
    // With Z at index 0, index 4 is D. Comparing pointers proves it is the same node, not an equal
    // copy.
    EXPECT_EQ(flat[4].get(), roots[0]->children[1]->children[0].get());

    EXPECT_TRUE(nestTOCEntries({}).empty());
}

TEST(TOCNesting, DeepChainsFlattenAndFreeWithoutRecursing) {
    std::vector<Entry> entries;
    // Each entry is one level deeper than the last, giving a single chain of 200000 nodes.
    // Recursion per level could exhaust the stack, so outline is not used here.
    for (int level = 1; level <= 200000; ++level) entries.push_back({level, "t", "i"});
    const auto roots = nestTOCEntries(entries);
    // Declared after roots and so destroyed first. The tree still holds its nodes then, and
    // releasing roots afterwards frees the whole chain at once.
    std::vector<LTQLTOCNode::Ptr> flat;
    flattenTOCNodes(roots, flat);
    EXPECT_EQ(flat.size(), 200000u);
    EXPECT_EQ(flat.back()->level, 200000);
}

TEST(HTMLEntities, DecodeInTableOrder) {
    // The ampersand is decoded first: "&amp;lt;" becomes "&lt;" and then "<", while "&amp;amp;" is
    // reduced only once. Names are case-sensitive, and "&nbsp;" is left alone here although titles
    // turn it into a space.
    const struct {
        const char *text;
        const char *decoded;
    } cases[] = {
        {"&amp;lt;", "<"},
        {"&amp;amp;", "&amp;"},
        {"&amp;quot;&amp;#39;", "\"'"},
        {"&lt;b&gt; &quot;x&quot; &#39;y&#39; &apos;z&apos;", "<b> \"x\" 'y' 'z'"},
        {"&AMP; &nbsp; &#x27; &", "&AMP; &nbsp; &#x27; &"},
        {"", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(decodeHTMLEntities(c.text), c.decoded) << c.text;
}

}  // namespace
