// The pipeline's own small steps: Liquid-tag restoration, footnote page
// breaks, header levels, bibliography merging and style-sheet inlining.
#include "pipeline/pipeline_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine_test_support.h"

namespace {

using druvo::testing::TempDir;

// The number after the marker is an index into tags, and it is read whole: DRUVO_LIQUID_TAG_10 is
// index 10, not tag 1 followed by a 0. An index at or past tags.size(), here 2 with two tags,
// leaves the marker as text, and so does one too large for an integer. After a broken prefix the
// search has to pick up again inside it, or the real marker in DRUVO_LIQUID_DRUVO_LIQUID_TAG_1
// would be missed.
TEST(LiquidRestore, ReplacesOnlyKnownMarkers) {
    const std::vector<std::string> tags = {"{% include a %}", "{% raw %}"};
    const struct {
        const char *html;
        const char *expected;
    } cases[] = {
        {"<p>DRUVO_LIQUID_TAG_0</p>", "<p>{% include a %}</p>"},
        {"DRUVO_LIQUID_TAG_1DRUVO_LIQUID_TAG_0", "{% raw %}{% include a %}"},
        {"DRUVO_LIQUID_TAG_2 stays", "DRUVO_LIQUID_TAG_2 stays"},
        {"DRUVO_LIQUID_TAG_10", "DRUVO_LIQUID_TAG_10"},
        {"DRUVO_LIQUID_TAG_x DRUVO_LIQUID_TAG_", "DRUVO_LIQUID_TAG_x DRUVO_LIQUID_TAG_"},
        {"DRUVO_LIQUID_TAG_99999999999999999999999", "DRUVO_LIQUID_TAG_99999999999999999999999"},
        {"DRUVO_LIQUID_DRUVO_LIQUID_TAG_1", "DRUVO_LIQUID_{% raw %}"},
        {"no markers", "no markers"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(druvo::restore_liquid_tags(c.html, tags), c.expected) << c.html;
    }
    // Without raw HTML a restored tag cannot bring markup in.
    EXPECT_EQ(druvo::restore_liquid_tags("<p>DRUVO_LIQUID_TAG_0</p>", {"{% x \"<b>\" %}"}, true),
              "<p>{% x &quot;&lt;b&gt;&quot; %}</p>");
}

// On the tree the writers of other formats walk: every node that holds
// text gets its tags back, and the text nodes the parser cut a marker into
// (at its underscores) become one.
TEST(LiquidRestore, TreeNodesGetTheirTagsBack) {
    // One marker for each place a node can hold text: plain text, a code span, a link's URL and
    // title, inline HTML, a fenced block and an HTML block. Index 7 has no tag and DRUVO_x is no
    // marker, so both must come through unchanged.
    const std::string markdown =
        "a DRUVO_LIQUID_TAG_0 *b*DRUVO_LIQUID_TAG_1 `DRUVO_LIQUID_TAG_0` "
        "[l](DRUVO_LIQUID_TAG_1 \"DRUVO_LIQUID_TAG_0\") <i title=DRUVO_LIQUID_TAG_1>\n\n"
        "```\nDRUVO_LIQUID_TAG_1\n```\n\n<div>DRUVO_LIQUID_TAG_0</div>\n\nDRUVO_LIQUID_TAG_7 "
        "DRUVO_x\n";
    cmark_node *document = cmark_parse_document(markdown.data(), markdown.size(), CMARK_OPT_UNSAFE);
    druvo::restore_liquid_tags_in_tree(document, {"{% a %}", "{% b %}"});
    char *html = cmark_render_html(document, CMARK_OPT_UNSAFE, nullptr);
    // The URL is the one place where the tag looks different: the renderer percent-encodes braces
    // and spaces in an href, while a title is only HTML-escaped.
    EXPECT_STREQ(html,
                 "<p>a {% a %} <em>b</em>{% b %} <code>{% a %}</code> "
                 "<a href=\"%7B%%20b%20%%7D\" title=\"{% a %}\">l</a> <i title={% b %}></p>\n"
                 "<pre><code>{% b %}\n</code></pre>\n<div>{% a %}</div>\n"
                 "<p>DRUVO_LIQUID_TAG_7 DRUVO_x</p>\n");
    // The HTML is a separate malloc'd buffer from cmark's default allocator, so it can go while
    // the tree is still being inspected.
    std::free(html);
    // The marker's pieces are one text node now.
    cmark_node *emphasis = cmark_node_first_child(cmark_node_first_child(document));
    while (cmark_node_get_type(emphasis) != CMARK_NODE_EMPH) emphasis = cmark_node_next(emphasis);
    // The trailing space belongs to the same node: it is the text between the marker and the code
    // span that follows. The literal is owned by the tree, which is why the document is freed
    // last.
    EXPECT_STREQ(cmark_node_get_literal(cmark_node_next(emphasis)), "{% b %} ");
    cmark_node_free(document);
}

TEST(FootnotesPageBreak, InsertedRightBeforeTheSection) {
    const auto html = druvo::insert_page_break_before_footnotes(
        "<p>a</p>\n<section class=\"footnotes\" data-footnotes>");
    // The result is dereferenced below, so the test has to stop here if it is empty.
    ASSERT_TRUE(html);
    EXPECT_EQ(*html, std::string("<p>a</p>\n") + druvo::kFootnotesPageBreak +
                         "<section class=\"footnotes\" data-footnotes>");
    // Without a footnotes section the result is empty, not a copy of the input, so a caller can
    // tell that nothing changed.
    EXPECT_FALSE(druvo::insert_page_break_before_footnotes("<p>a</p>"));
}

// Levels run from 1 to 6. A leading number is enough, so "4 levels" gives 4 and " 3" gives 3, but
// a value outside the range is not clamped to the nearest end: "7" becomes 1, not 6.
TEST(HeaderLevel, OutOfRangeOrNonNumbersCountAsOne) {
    const struct {
        const char *value;
        int level;
    } cases[] = {{"2", 2}, {"6", 6}, {" 3", 3}, {"4 levels", 4}, {"0", 1},
                 {"7", 1}, {"-2", 1}, {"two", 1}, {"", 1},       {nullptr, 1}};
    for (const auto &c : cases) {
        EXPECT_EQ(druvo::parse_header_level(c.value), c.level) << (c.value ? c.value : "NULL");
    }
}

// The caller owns the result. Strings are copied with strdup and structs come zeroed from calloc,
// so fields not set here are null and druvo_free_bibliography_registry can release the whole list.
// A null in ids makes an entry without a key.
druvo_bibliography_registry *registry_of(std::vector<const char *> ids) {
    auto *registry = static_cast<druvo_bibliography_registry *>(
        std::calloc(1, sizeof(druvo_bibliography_registry)));
    // Built so that the list reads in the order given.
    for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
        auto *entry = static_cast<druvo_bibliography_entry *>(
            std::calloc(1, sizeof(druvo_bibliography_entry)));
        entry->id = *id != nullptr ? strdup(*id) : nullptr;
        entry->title = strdup("title");
        entry->next = registry->entries;
        registry->entries = entry;
        ++registry->count;
    }
    return registry;
}

// Each entry must have an id, because a std::string cannot be built from null. Use it on a merged
// list, not on one made with a null key.
std::vector<std::string> ids_of(const druvo_bibliography_registry &registry) {
    std::vector<std::string> ids;
    for (auto *entry = registry.entries; entry != nullptr; entry = entry->next) ids.push_back(entry->id);
    return ids;
}

// The incoming entries are taken in order and put in front one at a time. Starting from a, b: c
// gives c, a, b; a is already known; the entry without a key is dropped; d gives d, c, a, b; the
// second c is known by then. The incoming registry is handed over, as the test keeps no pointer to
// it.
TEST(BibliographyMerge, NewKeysGoInFrontAndKnownKeysAreDropped) {
    druvo_bibliography_registry *registry = registry_of({"a", "b"});
    druvo::merge_bibliography(*registry, registry_of({"c", "a", nullptr, "d", "c"}));
    EXPECT_EQ(ids_of(*registry), (std::vector<std::string>{"d", "c", "a", "b"}));
    EXPECT_EQ(registry->count, 4u);
    druvo::merge_bibliography(*registry, nullptr);
    EXPECT_EQ(registry->count, 4u);
    druvo_free_bibliography_registry(registry);
}

// Exactly one slash joins the two parts, whether or not the base ends in one. An absolute path
// ignores the base, and an empty or null base leaves the path as given.
TEST(BaseDirectory, JoinsRelativePathsOnly) {
    EXPECT_EQ(druvo::join_base_directory("/docs", "refs.bib"), "/docs/refs.bib");
    EXPECT_EQ(druvo::join_base_directory("/docs/", "refs.bib"), "/docs/refs.bib");
    EXPECT_EQ(druvo::join_base_directory("/docs", "/abs/refs.bib"), "/abs/refs.bib");
    EXPECT_EQ(druvo::join_base_directory("", "refs.bib"), "refs.bib");
    EXPECT_EQ(druvo::join_base_directory(nullptr, "refs.bib"), "refs.bib");
}

TEST(StylesheetEmbedding, OnlyReadableNonEmptyRegularFilesAreInlined) {
    TempDir folder;
    const std::string good = folder.write("good.css", "a{}");
    folder.write("empty.css", "");
    std::filesystem::create_directory(folder.path() / "dir.css");
    const std::string base = folder.path().string();
    const std::vector<std::string> sheets = {good, "empty.css", "dir.css", "absent.css"};
    std::string html;
    // The links carry the names just as they appear in sheets, since a link is found by that name
    // and not by the resolved path.
    for (const auto &sheet : sheets) html += "  <link rel=\"stylesheet\" href=\"" + sheet + "\">\n";

    const std::string result = druvo::embed_stylesheets(html, sheets, base.c_str());
    // A sheet that cannot be inlined keeps its link byte for byte, so the order of the sheets, and
    // with it the cascade, stays the same.
    EXPECT_EQ(result, "  <style>\na{}\n  </style>\n"
                      "  <link rel=\"stylesheet\" href=\"empty.css\">\n"
                      "  <link rel=\"stylesheet\" href=\"dir.css\">\n"
                      "  <link rel=\"stylesheet\" href=\"absent.css\">\n");
}

// The limit is exclusive: 10 * 1024 * 1024 = 10485760 bytes stays a link, and one byte less is
// inlined. The null base directory is fine here because both paths come complete from TempDir.
TEST(StylesheetEmbedding, TenMebibytesOrMoreStayLinked) {
    TempDir folder;
    const std::string big = folder.write("big.css", std::string(10 * 1024 * 1024, 'x'));
    const std::string just_under = folder.write("under.css", std::string(10 * 1024 * 1024 - 1, 'y'));
    const std::string html = "  <link rel=\"stylesheet\" href=\"" + big +
                             "\">\n  <link rel=\"stylesheet\" href=\"" + just_under + "\">\n";
    const std::string result = druvo::embed_stylesheets(html, {big, just_under}, nullptr);
    EXPECT_NE(result.find("href=\"" + big + "\""), std::string::npos);
    EXPECT_EQ(result.find("href=\"" + just_under + "\""), std::string::npos);
}

}  // namespace
