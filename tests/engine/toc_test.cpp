// Tables of contents: the <nav> block that replaces a marker, the entry
// array, the Markdown list, and escaped markers kept as literal text.
#include "passes/html/toc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/c_string.h"
#include "engine_test_support.h"

namespace {

// Frees with std::free and ignores cmark's allocator argument. The attribute strings come from
// copy_to_c_string, and set_attributes also releases them with std::free, so the three have to
// keep using the same heap.
void free_attributes(cmark_mem *, void *attributes) { std::free(attributes); }

// A parsed Markdown document whose headings can be given attribute strings.
class ParsedDocument {
public:
    // The pointer and length go to cmark separately, so the view needs no terminating null. The
    // tree that comes back is owned by this object.
    explicit ParsedDocument(std::string_view markdown)
        : root_(cmark_parse_document(markdown.data(), markdown.size(), CMARK_OPT_DEFAULT)) {}
    // Freeing the root frees the whole tree. For nodes with user data, cmark also calls the free
    // function registered beside it, which is how the attribute strings are released.
    ~ParsedDocument() { cmark_node_free(root_); }
    // A copy would hold the same root, and the tree would be freed twice.
    ParsedDocument(const ParsedDocument &) = delete;
    ParsedDocument &operator=(const ParsedDocument &) = delete;

    // The pointer is borrowed and must not outlive this object.
    cmark_node *get() const { return root_; }

    // The index counts headings of every level from 0 in document order; at() throws when it is
    // too large. The string is stored as the node's user data, which is where the table of
    // contents code finds a heading's attributes.
    void set_attributes(size_t heading_index, const char *attributes) {
        cmark_node *heading = headings().at(heading_index);
        // cmark overwrites user data without freeing the old value, so a second call for the same
        // heading would leak without this. On the first call the pointer is null and free does
        // nothing.
        std::free(cmark_node_get_user_data(heading));
        cmark_node_set_user_data(heading, druvo::copy_to_c_string(attributes));
        cmark_node_set_user_data_free_func(heading, free_attributes);
    }

private:
    // Walks the whole tree, so headings inside block quotes and lists count too.
    std::vector<cmark_node *> headings() const {
        std::vector<cmark_node *> found;
        cmark_iter *iter = cmark_iter_new(root_);
        for (auto event = cmark_iter_next(iter); event != CMARK_EVENT_DONE;
             event = cmark_iter_next(iter)) {
            cmark_node *node = cmark_iter_get_node(iter);
            // The iterator reports a heading twice, on entry and on exit. Taking only the entry
            // keeps one element per heading and so keeps the indexes right.
            if (event == CMARK_EVENT_ENTER && cmark_node_get_type(node) == CMARK_NODE_HEADING) {
                found.push_back(node);
            }
        }
        cmark_iter_free(iter);
        return found;
    }

    cmark_node *root_;
};

// Takes ownership of a C string from the library and turns it into a std::string. Null becomes a
// visible text, so a comparison fails with a readable message instead of building a string from a
// null pointer.
std::string take(char *result) {
    if (result == nullptr) return "<NULL>";
    const druvo::CString owned(result);
    // The returned std::string is built before the owner is destroyed, so the copy is complete
    // when the buffer is released.
    return owned.get();
}

std::string process(std::string_view html, const ParsedDocument &document, int min_level = 1,
                    int max_level = 3) {
    // The temporary string supplies the terminating null that a view may lack, and it lives until
    // the whole expression ends, after the call has returned.
    return take(druvo_process_toc(std::string(html).c_str(), document.get(), 0, min_level,
                                  max_level));
}

std::string markdown_list(const ParsedDocument &document, int min_level, int max_level) {
    return take(druvo_generate_toc_markdown(document.get(), 0, min_level, max_level));
}

// The href targets of a nav block, in order.
std::vector<std::string> linked_ids(std::string_view html) {
    std::vector<std::string> ids;
    constexpr std::string_view href = "href=\"#";
    for (size_t at = html.find(href); at != std::string_view::npos; at = html.find(href, at)) {
        // Steps past the prefix, so the id starts here and the next search cannot find the same
        // link again. For href="#a" the loop takes the single character up to the closing quote.
        at += href.size();
        ids.emplace_back(html.substr(at, html.find('"', at) - at));
    }
    return ids;
}

// Every tag is closed in the order opened; <li> sits only in <ul>, and <ul>
// only in <nav> or <li>.
::testing::AssertionResult well_nested(std::string_view html) {
    // Stack of the tags still open, innermost last.
    std::vector<std::string> open;
    for (size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
        // The name stops at a space or at the closing bracket, so a link with an href gives "a"
        // and a closing item gives "/li". Void elements such as img would count as left open, so
        // this suits only markup where each tag has a closing partner.
        const size_t name_end = html.find_first_of(" >", at);
        const std::string name(html.substr(at + 1, name_end - at - 1));
        if (name.front() == '/') {
            if (open.empty() || open.back() != name.substr(1)) {
                return ::testing::AssertionFailure() << "stray <" << name << "> at " << at;
            }
            open.pop_back();
            continue;
        }
        // At the top level the parent is empty, so an item or a list outside the nav block is
        // reported as misplaced.
        const std::string parent = open.empty() ? "" : open.back();
        const bool misplaced = (name == "li" && parent != "ul") ||
                               (name == "ul" && parent != "nav" && parent != "li");
        if (misplaced) {
            return ::testing::AssertionFailure() << "<" << name << "> inside <" << parent << ">";
        }
        open.push_back(name);
    }
    // Tags that were opened but never closed do not fail inside the loop; they show only as a
    // leftover on the stack.
    if (!open.empty()) return ::testing::AssertionFailure() << "<" << open.back() << "> left open";
    return ::testing::AssertionSuccess();
}

// ---- The nav block ---------------------------------------------------------------------

constexpr const char *kNestedBlock =
    "<nav class=\"toc\">\n<ul>\n<li><a href=\"#a\">A</a><ul>\n<li><a href=\"#b\">B</a></li>\n"
    "<li><a href=\"#c\">C</a><ul>\n<li><a href=\"#d\">D</a></li>\n</ul>\n</li>\n</ul>\n</li>\n"
    "</ul>\n</nav>\n";

constexpr const char *kSingleItemBlock =
    "<nav class=\"toc\">\n<ul>\n<li><a href=\"#a\">A</a></li>\n</ul>\n</nav>\n";

TEST(TocHtml, MarkerBecomesNestedLists) {
    const ParsedDocument document("# A\n## B\n## C\n### D\n");
    // The block ends with its own newline and the one after the marker stays, hence the blank
    // line. When a whole paragraph is replaced, as below, the newline after it goes too and no
    // blank line remains.
    EXPECT_EQ(process("<p>x</p>\n{{TOC}}\n<p>y</p>\n", document),
              std::string("<p>x</p>\n") + kNestedBlock + "\n<p>y</p>\n");
    EXPECT_EQ(process("<!--TOC-->", document), kNestedBlock);
    // A marker alone in a paragraph takes the paragraph along; one in running
    // text does not.
    EXPECT_EQ(process("<p>{{TOC}}</p>\n<p>y</p>\n", document),
              std::string(kNestedBlock) + "<p>y</p>\n");
    EXPECT_EQ(process("<p>See {{TOC}}</p>\n", document),
              std::string("<p>See ") + kNestedBlock + "</p>\n");
}

// From D at level 3 to E at level 1, two inner lists close, each followed by the item that holds
// it, and E then joins the outermost list.
TEST(TocHtml, ShallowerHeadingClosesItemsBeforeLists) {
    const ParsedDocument document("# A\n## B\n## C\n### D\n# E\n");
    EXPECT_EQ(process("{{TOC}}", document),
              "<nav class=\"toc\">\n<ul>\n<li><a href=\"#a\">A</a><ul>\n"
              "<li><a href=\"#b\">B</a></li>\n<li><a href=\"#c\">C</a><ul>\n"
              "<li><a href=\"#d\">D</a></li>\n</ul>\n</li>\n</ul>\n</li>\n"
              "<li><a href=\"#e\">E</a></li>\n</ul>\n</nav>\n");
}

TEST(TocHtml, ListsStayBalancedForAnyLevelSequence) {
    const char *documents[] = {
        "# A\n#### B\n### C\n# D\n",          // jumps open one list per item
        "### A\n# B\n## C\n###### D\n## E\n",  // starts deeper than the first level
        "## A\n## B\n## C\n",
        "###### A\n# B\n###### C\n",
        "# A\n## B\n### C\n#### D\n##### E\n###### F\n# G\n",
    };
    for (const char *markdown : documents) {
        const ParsedDocument document(markdown);
        // The full range 1 to 6 filters nothing out, so every heading must show up as a link.
        const std::string html = process("{{TOC}}", document, 1, 6);
        EXPECT_TRUE(well_nested(html)) << markdown << "\n" << html;
        const std::string_view source = markdown;
        // Each heading takes exactly one line in these sources, so the newline count is the
        // expected number of links.
        EXPECT_EQ(linked_ids(html).size(),
                  static_cast<size_t>(std::count(source.begin(), source.end(), '\n')))
            << markdown;
    }
    // The jump from level 1 to 4 opens a single list, so B sits at depth 2. C at level 3 is still
    // deeper than that and lands inside B, although its heading is the shallower one. D returns to
    // the outer list.
    const ParsedDocument jumps("# A\n#### B\n### C\n# D\n");
    EXPECT_EQ(process("{{TOC}}", jumps, 1, 6),
              "<nav class=\"toc\">\n<ul>\n<li><a href=\"#a\">A</a><ul>\n"
              "<li><a href=\"#b\">B</a><ul>\n<li><a href=\"#c\">C</a></li>\n</ul>\n</li>\n"
              "</ul>\n</li>\n<li><a href=\"#d\">D</a></li>\n</ul>\n</nav>\n");
}

TEST(TocHtml, LargeTablesAreComplete) {
    std::string markdown;
    // The number in each text keeps the generated ids distinct, so the last id identifies the last
    // heading.
    for (int i = 0; i < 400; ++i) markdown += "## Section number " + std::to_string(i) + "\n";
    const ParsedDocument document(markdown);
    const std::string html = process("{{TOC}}", document);
    // Confirms that the output really is long; the count, the last id and the nesting check then
    // show that nothing was cut off at the end.
    EXPECT_GT(html.size(), 4096u);
    EXPECT_EQ(linked_ids(html).size(), 400u);
    EXPECT_EQ(linked_ids(html).back(), "section-number-399");
    EXPECT_TRUE(well_nested(html));
}

TEST(TocHtml, MarkerOptionsChooseLevels) {
    const ParsedDocument document("# H1\n## H2\n### H3\n#### H4\n##### H5\n###### H6\n");
    using Ids = std::vector<std::string>;
    // The defaults are the levels passed by the caller, used when the marker names none. A lone
    // lower bound runs on to level 6 and not to the default maximum: min=2 with defaults 1 and 3
    // gives h2 to h6. Out-of-range numbers are clamped, so 0 acts as 1 and the huge number as 6.
    const struct {
        const char *marker;
        int default_min;
        int default_max;
        Ids ids;
    } cases[] = {
        {"{{TOC}}", 1, 3, {"h1", "h2", "h3"}},
        {"{{TOC}}", 2, 2, {"h2"}},
        {"{{TOC max2}}", 1, 3, {"h1", "h2"}},
        {"<!--TOC min=2-->", 1, 3, {"h2", "h3", "h4", "h5", "h6"}},
        {"{{TOC:2-3}}", 1, 6, {"h2", "h3"}},
        {"{{TOC: 4}}", 1, 3, {"h4", "h5", "h6"}},
        {"<!--TOC:5-->", 1, 3, {"h5", "h6"}},  // the "-" of "-->" is no range
        {"{{TOC min=2 max=4}}", 1, 3, {"h2", "h3", "h4"}},
        {"{{TOC min=2 max=4:5-6}}", 1, 3, {"h5", "h6"}},  // the colon form wins
        {"{{TOC max=2 min=4}}", 1, 3, {"h2"}},  // max below min: only the max level
        {"{{TOC max=99999999999999999999}}", 1, 3, {"h1", "h2", "h3", "h4", "h5", "h6"}},
        {"{{TOC min=0 max=1}}", 1, 3, {"h1"}},
        {"{{TOC max}}", 2, 3, {"h2", "h3"}},  // no number: defaults
    };
    for (const auto &c : cases) {
        EXPECT_EQ(linked_ids(process(c.marker, document, c.default_min, c.default_max)), c.ids)
            << c.marker;
    }
}

TEST(TocHtml, MarkersInCodeOrTagsAreSkipped) {
    const ParsedDocument document("# A\n");
    const std::string nav = kSingleItemBlock;
    // Tag names match in any case and may end in a tab, but must match whole, so codex does not
    // count as code. A marker inside an attribute value is skipped as well. An unfinished marker
    // inside code must not swallow the text after it, where a later marker still counts.
    const struct {
        std::string html;
        std::string expected;
    } cases[] = {
        {"<pre><code>{{TOC}}\n</code></pre>\n<p>{{TOC}}</p>",
         "<pre><code>{{TOC}}\n</code></pre>\n<p>" + nav + "</p>"},
        {"<p><code>&lt;!--TOC--&gt;</code> <CODE\tclass=\"x\"><!--TOC--></CODE>{{TOC}}</p>",
         "<p><code>&lt;!--TOC--&gt;</code> <CODE\tclass=\"x\"><!--TOC--></CODE>" + nav + "</p>"},
        {"<pre>{{TOC}}</pre><code>{{TOC}}</code><!--TOC-->",
         "<pre>{{TOC}}</pre><code>{{TOC}}</code>" + nav},
        // Closing tags never push the count below zero.
        {"</code></pre><code>{{TOC}}</code>{{TOC}}", "</code></pre><code>{{TOC}}</code>" + nav},
        {"<codex>{{TOC}}", "<codex>" + nav},
        {"<img alt=\"{{TOC}}\" /> {{TOC}}", "<img alt=\"{{TOC}}\" /> " + nav},
        {"<pre><code>{{TOC", "<pre><code>{{TOC"},
        {"<pre><code>{{TOC</code></pre><!--TOC-->", "<pre><code>{{TOC</code></pre>" + nav},
    };
    for (const auto &c : cases) EXPECT_EQ(process(c.html, document), c.expected) << c.html;
}

TEST(TocHtml, OnlyTheFirstCompleteMarkerIsReplaced) {
    const ParsedDocument document("# A\n");
    const std::string nav = kSingleItemBlock;
    // Both orders are tried because position decides, not the marker's form. The later marker
    // stays as literal text.
    EXPECT_EQ(process("{{TOC}} <!--TOC-->", document), nav + " <!--TOC-->");
    EXPECT_EQ(process("<!--TOC--> {{TOC}}", document), nav + " {{TOC}}");
    // Without its closing token a marker stays as it is.
    EXPECT_EQ(process("<p>{{TOC max=2</p>", document), "<p>{{TOC max=2</p>");
    EXPECT_EQ(process("<!--TOC", document), "<!--TOC");
}

TEST(TocHtml, UnchangedWithoutMarkerHeadingsOrDocument) {
    const ParsedDocument headings("# A\n");
    const ParsedDocument no_headings("text\n");
    EXPECT_EQ(process("<p>no marker</p>", headings), "<p>no marker</p>");
    EXPECT_EQ(process("<p>{{TOC}}</p>", no_headings), "<p>{{TOC}}</p>");
    // Called directly because the helper always passes a document. Without one, the text comes
    // back unchanged, while null HTML below gives null.
    EXPECT_EQ(take(druvo_process_toc("<p>{{TOC}}</p>", nullptr, 0, 1, 3)), "<p>{{TOC}}</p>");
    EXPECT_EQ(druvo_process_toc(nullptr, headings.get(), 0, 1, 3), nullptr);
    // Headings exist but none is in range: an empty block.
    EXPECT_EQ(process("{{TOC}}", headings, 4, 6), "<nav class=\"toc\">\n</nav>\n");
}

TEST(TocHtml, TextAndIdsAreEscaped) {
    ParsedDocument document("# A < B & C\n# Given\n# Quote\n");
    // Index 1 is the second heading; the first keeps an id derived from its text. The stored value
    // is decoded and escaped again on output, so x&quot;y must appear once-escaped and not as
    // x&amp;quot;y.
    document.set_attributes(1, "id=\"x&quot;y\"");
    document.set_attributes(2, "class=\"c\" id=\"a&amp;b\"");
    const std::string html = process("{{TOC}}", document);
    EXPECT_NE(html.find("<a href=\"#a-b-c\">A &lt; B &amp; C</a>"), std::string::npos) << html;
    EXPECT_NE(html.find("<a href=\"#x&quot;y\">Given</a>"), std::string::npos) << html;
    EXPECT_NE(html.find("<a href=\"#a&amp;b\">Quote</a>"), std::string::npos) << html;
}

// ---- Heading records in all three forms -------------------------------------------

struct EntryCopy {
    int level;
    std::string text;
    std::string id;
    bool operator==(const EntryCopy &) const = default;
};

// GoogleTest uses this operator to print entries when a comparison fails.
std::ostream &operator<<(std::ostream &out, const EntryCopy &entry) {
    return out << "{" << entry.level << ", \"" << entry.text << "\", \"" << entry.id << "\"}";
}

std::vector<EntryCopy> entries_of(const ParsedDocument &document, int min_level, int max_level) {
    // A nonzero start shows that the call writes the count even when it finds nothing.
    size_t count = 99;
    druvo_toc_entry *entries =
        druvo_generate_toc_entries(document.get(), 0, min_level, max_level, &count);
    std::vector<EntryCopy> copies;
    for (size_t i = 0; i < count; ++i) {
        // The strings are copied here because the array and its texts are released before
        // returning.
        copies.push_back({entries[i].level, entries[i].text, entries[i].id});
    }
    // An empty result is a null pointer, not an array of length zero.
    if (count == 0) {
        EXPECT_EQ(entries, nullptr);
    }
    druvo_toc_entries_free(entries, count);
    return copies;
}

TEST(TocEntries, LevelsCollapsedTextsAndIds) {
    ParsedDocument document(
        "#   Many   spaces\there  \n## Given\n## Data id\n## Empty id\n### Deep\n#### Too deep\n");
    document.set_attributes(1, "class=\"x\" id=\"a&amp;b&quot;c\"");
    // An attribute whose name merely ends in "id" must not be taken for the id, so this heading
    // falls back to one made from its text.
    document.set_attributes(2, "data-id=\"nope\"");
    // An empty id counts as absent and also falls back to the text.
    document.set_attributes(3, "id=\"\"");
    const std::vector<EntryCopy> expected = {
        {1, "Many spaces here", "many-spaces-here"},
        {2, "Given", "a&b\"c"},
        {2, "Data id", "data-id"},
        {2, "Empty id", "empty-id"},
        {3, "Deep", "deep"},
    };
    EXPECT_EQ(entries_of(document, 1, 3), expected);
}

TEST(TocEntries, LevelRangeAndEmptyResults) {
    const ParsedDocument document("# One\n## Two\n### Three\n#### Four\n");
    // With the maximum below the minimum, only the maximum level is kept, so 4 and 2 select level
    // 2. The next two calls show the clamping: -5 becomes 1 and 40 becomes 6.
    EXPECT_EQ(entries_of(document, 4, 2), (std::vector<EntryCopy>{{2, "Two", "two"}}));
    EXPECT_EQ(entries_of(document, -5, 1), (std::vector<EntryCopy>{{1, "One", "one"}}));
    EXPECT_EQ(entries_of(document, 4, 40), (std::vector<EntryCopy>{{4, "Four", "four"}}));
    EXPECT_TRUE(entries_of(document, 5, 6).empty());
    const ParsedDocument no_headings("text\n");
    EXPECT_TRUE(entries_of(no_headings, 1, 6).empty());

    size_t count = 99;
    EXPECT_EQ(druvo_generate_toc_entries(nullptr, 0, 1, 6, &count), nullptr);
    EXPECT_EQ(count, 0u);
    // Without a place for the count the call gives null even though headings exist, since the
    // caller could not know the array's length.
    EXPECT_EQ(druvo_generate_toc_entries(document.get(), 0, 1, 6, nullptr), nullptr);
    // A null array must be accepted whatever the count says.
    druvo_toc_entries_free(nullptr, 3);
}

TEST(TocEntries, HeadingsDeepInsideContainersAreFound) {
    std::string markdown;
    // Each marker opens another block quote, so the heading lies 20000 containers deep. A search
    // that recursed once per container would need as many stack frames.
    for (int i = 0; i < 20000; ++i) markdown += "> ";
    const ParsedDocument document(markdown + "# Deep\n");
    EXPECT_EQ(entries_of(document, 1, 6), (std::vector<EntryCopy>{{1, "Deep", "deep"}}));
}

TEST(TocEntries, NoTocHeadingsAreLeftOutEverywhere) {
    ParsedDocument document("# Kept\n## Hidden\n## Also kept\n");
    document.set_attributes(1, "class=\"no_toc\"");
    EXPECT_EQ(entries_of(document, 1, 6),
              (std::vector<EntryCopy>{{1, "Kept", "kept"}, {2, "Also kept", "also-kept"}}));
    // Leaving out the hidden heading does not shift the next one: its indent comes from its own
    // level.
    EXPECT_EQ(markdown_list(document, 1, 6), "- [Kept](#kept)\n  - [Also kept](#also-kept)\n");
    EXPECT_EQ(linked_ids(process("{{TOC}}", document)),
              (std::vector<std::string>{"kept", "also-kept"}));
}

TEST(TocMarkdown, IndentsByLevelBelowTheLowerBound) {
    ParsedDocument document("# A\n## B\n### C\n## D\n# A < B\n");
    document.set_attributes(3, "id=\"x&quot;y\"");
    // The indent is two spaces per level above the lower bound: C at level 3 gets four spaces with
    // bound 1, but two with bound 2. Text and ids are not HTML-escaped here, so the decoded quote
    // and the bare < appear as they are.
    EXPECT_EQ(markdown_list(document, 1, 3),
              "- [A](#a)\n  - [B](#b)\n    - [C](#c)\n  - [D](#x\"y)\n- [A < B](#a-b)\n");
    EXPECT_EQ(markdown_list(document, 2, 6), "- [B](#b)\n  - [C](#c)\n- [D](#x\"y)\n");
    // No match gives an empty string and not null, which the helper would have shown as its null
    // text.
    EXPECT_EQ(markdown_list(document, 5, 6), "");
    EXPECT_EQ(take(druvo_generate_toc_markdown(nullptr, 0, 1, 6)), "");
}

// ---- Escaped markers -------------------------------------------------------------------

TEST(TocEscapedMarkers, ProtectParksMarkersUnderPlaceholders) {
    // The old element must vanish, because placeholder numbers are indexes into this store and
    // start at 0.
    druvo::EscapedTocMarkers markers = {"left over"};
    const auto text = druvo::protect_escaped_toc_markers(
        "a \\{\\{TOC\\}\\} b \\{\\{TOC:2-3\\}\\}\\{\\{TOC open", markers);
    ASSERT_TRUE(text);
    // The store keeps the markers without backslashes. The third one has no closing token, so it
    // stays untouched and uses up no index.
    EXPECT_EQ(*text, "a @DRUVO_ESCAPED_TOC_0@ b @DRUVO_ESCAPED_TOC_1@\\{\\{TOC open");
    EXPECT_EQ(markers, (druvo::EscapedTocMarkers{"{{TOC}}", "{{TOC:2-3}}"}));

    // Nothing to protect: no new text, and the store is emptied.
    EXPECT_FALSE(druvo::protect_escaped_toc_markers("{{TOC}} \\{\\{TOC", markers));
    EXPECT_TRUE(markers.empty());
}

TEST(TocEscapedMarkers, RestoreReplacesKnownIndexesOnly) {
    // The second marker holds a tag to show that text is HTML-escaped when it is put back.
    const druvo::EscapedTocMarkers markers = {"{{TOC}}", "{{TOC <b>}}"};
    const struct {
        const char *html;
        const char *expected;
    } cases[] = {
        {"<p>@DRUVO_ESCAPED_TOC_0@</p>", "<p>{{TOC}}</p>"},
        {"@DRUVO_ESCAPED_TOC_1@@DRUVO_ESCAPED_TOC_0@", "{{TOC &lt;b&gt;}}{{TOC}}"},
        {"@DRUVO_ESCAPED_TOC_2@", "@DRUVO_ESCAPED_TOC_2@"},
        {"@DRUVO_ESCAPED_TOC_@", "@DRUVO_ESCAPED_TOC_@"},
        {"@DRUVO_ESCAPED_TOC_1x@", "@DRUVO_ESCAPED_TOC_1x@"},
        {"@DRUVO_ESCAPED_TOC_99999999999999999999999999999@",
         "@DRUVO_ESCAPED_TOC_99999999999999999999999999999@"},
        {"@DRUVO_ESCAPED_TOC_0000000000000000000000000000000@", "{{TOC}}"},
        {"@DRUVO_ESCAPED_TOC_00000000000000000000000000000000@",
         "@DRUVO_ESCAPED_TOC_00000000000000000000000000000000@"},
        {"@DRUVO_ESCAPED_TOC_@DRUVO_ESCAPED_TOC_1@", "@DRUVO_ESCAPED_TOC_{{TOC &lt;b&gt;}}"},
        {"@DRUVO_ESCAPED_TOC_0", "@DRUVO_ESCAPED_TOC_0"},
    };
    // A number too large to represent must not wrap round to a valid index. Leading zeros are
    // accepted up to a length limit. When a placeholder turns out malformed, the search resumes
    // early enough to find one that begins at its final @.
    for (const auto &c : cases) {
        const auto html = druvo::restore_escaped_toc_markers(c.html, markers);
        // A value comes back even when no placeholder matched, as long as the store is not empty.
        // With an empty store, checked last, there is none.
        ASSERT_TRUE(html) << c.html;
        EXPECT_EQ(*html, c.expected) << c.html;
    }
    EXPECT_FALSE(druvo::restore_escaped_toc_markers("@DRUVO_ESCAPED_TOC_0@", {}));
}

TEST(TocEscapedMarkers, ConversionKeepsEscapedMarkerLiteral) {
    druvo_options options = druvo_options_default();
    options.special_markers = true;
    // The escaped marker comes first on purpose. Only the first marker is replaced, so if its text
    // were restored before the table was inserted, it would receive the block and the real marker
    // would stay literal.
    const std::string html =
        druvo::testing::convert("# Title\n\n\\{\\{TOC\\}\\}\n\n{{TOC}}\n", options);
    EXPECT_NE(html.find("<p>{{TOC}}</p>"), std::string::npos) << html;
    EXPECT_NE(html.find("<nav class=\"toc\">"), std::string::npos) << html;
    // No placeholder may leak into the finished page.
    EXPECT_EQ(html.find("DRUVO_ESCAPED_TOC"), std::string::npos) << html;
}

}  // namespace
