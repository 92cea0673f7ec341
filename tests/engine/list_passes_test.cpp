// Tree passes over lists: merging adjacent lists of different kinds and
// tightening lists whose items hold nested lists.
#include "passes/tree/list_passes.h"

#include <gtest/gtest.h>

#include <string>

#include "base/c_string.h"

namespace {

// Parses CommonMark, runs `pass` over the tree and renders HTML.
template <class Pass>
std::string render_after(const std::string &markdown, Pass pass) {
    cmark_node *document = cmark_parse_document(markdown.c_str(), markdown.size(), 0);
    pass(document);
    druvo::CString html(cmark_render_html(document, 0, nullptr));
    cmark_node_free(document);
    return html.get();
}

TEST(MixedLists, FollowingListsOfTheOtherKindAreAbsorbed) {
    const struct {
        const char *markdown;
        const char *html;
    } cases[] = {
        {"- a\n1. b\n", "<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n"},
        {"1. a\n- b\n", "<ol>\n<li>a</li>\n<li>b</li>\n</ol>\n"},
        // The list after the absorbed one is of the first list's kind: left alone.
        {"1. a\n- b\n2. c\n",
         "<ol>\n<li>a</li>\n<li>b</li>\n</ol>\n<ol start=\"2\">\n<li>c</li>\n</ol>\n"},
        // A list of the same kind ends the run: it takes the lists after it
        // itself, so no item moves past another.
        {"- a\n+ b\n1. c\n", "<ul>\n<li>a</li>\n</ul>\n<ul>\n<li>b</li>\n<li>c</li>\n</ul>\n"},
        {"- a\n1. b\n- c\n1. d\n- e\n",
         "<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n<ul>\n<li>c</li>\n<li>d</li>\n</ul>\n<ul>\n"
         "<li>e</li>\n</ul>\n"},
        {"1. First rule.\n- Example A.\n2. Second rule.\n- Example B.\n",
         "<ol>\n<li>First rule.</li>\n<li>Example A.</li>\n</ol>\n<ol start=\"2\">\n"
         "<li>Second rule.</li>\n<li>Example B.</li>\n</ol>\n"},
        // Lists of the other kind in a row all join.
        {"1. a\n- b\n* c\n", "<ol>\n<li>a</li>\n<li>b</li>\n<li>c</li>\n</ol>\n"},
        // Each run has its own first list.
        {"- a\n1. b\n\npara\n\n1. c\n- d\n",
         "<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n<p>para</p>\n<ol>\n<li>c</li>\n<li>d</li>\n</ol>\n"},
        // A paragraph between the lists stops the merge.
        {"- a\n\npara\n\n1. b\n", "<ul>\n<li>a</li>\n</ul>\n<p>para</p>\n<ol>\n<li>b</li>\n</ol>\n"},
        // Lists nested in moved items are merged too.
        {"- a\n1. b\n   - c\n   1. d\n",
         "<ul>\n<li>a</li>\n<li>b\n<ul>\n<li>c</li>\n<li>d</li>\n</ul>\n</li>\n</ul>\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(render_after(c.markdown, druvo::merge_mixed_lists), c.html) << c.markdown;
    }
}

TEST(MixedLists, DeepNestingDoesNotExhaustTheStack) {
    std::string markdown;
    for (int i = 0; i < 50000; ++i) markdown += "> ";
    markdown += "- a\n";
    for (int i = 0; i < 50000; ++i) markdown += "> ";
    markdown += "1. b\n";
    const std::string html = render_after(markdown, druvo::merge_mixed_lists);
    EXPECT_NE(html.find("<li>a</li>\n<li>b</li>"), std::string::npos);
}

TEST(TightNestedLists, ListWithAParagraphFollowedByAListIsTightened) {
    const std::string loose = "- a\n\n  - b\n\n- c\n";
    EXPECT_EQ(render_after(loose, druvo::tighten_nested_lists),
              "<ul>\n<li>a\n<ul>\n<li>b</li>\n</ul>\n</li>\n<li>c</li>\n</ul>\n");
    // Without a nested list, a loose list stays loose.
    EXPECT_EQ(render_after("- a\n\n- c\n", druvo::tighten_nested_lists),
              "<ul>\n<li>\n<p>a</p>\n</li>\n<li>\n<p>c</p>\n</li>\n</ul>\n");
    // An item with two paragraphs keeps the list loose, or they would run together.
    EXPECT_EQ(render_after("- a\n  - b\n- c\n\n  d\n", druvo::tighten_nested_lists),
              "<ul>\n<li>\n<p>a</p>\n<ul>\n<li>b</li>\n</ul>\n</li>\n<li>\n<p>c</p>\n"
              "<p>d</p>\n</li>\n</ul>\n");
}

}  // namespace
