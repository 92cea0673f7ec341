// Wiki links rewritten into link nodes of the parsed tree.
#include "passes/tree/wiki_links.h"

#include <gtest/gtest.h>

#include <string>

#include "base/c_string.h"
#include "engine_test_support.h"

namespace {

// Parses CommonMark, runs the pass with the config and renders HTML.
std::string linked(const std::string &markdown, const wiki_link_config *config = nullptr) {
    // The pass changes the tree in place, so it has to run between parsing and rendering. The tree
    // is freed once the HTML is rendered, and the result is copied into the returned string before
    // html goes out of scope.
    cmark_node *document = cmark_parse_document(markdown.c_str(), markdown.size(), 0);
    druvo_process_wiki_links_in_tree(document, config);
    druvo::CString html(cmark_render_html(document, 0, nullptr));
    cmark_node_free(document);
    return html.get();
}

// The cast only fits the field's type. Callers hand in string literals or null, so the text must
// not be written to or freed through the config.
wiki_link_config config(const char *extension, int space_mode, bool sanitize) {
    return wiki_link_config{nullptr, const_cast<char *>(extension), space_mode, sanitize};
}

// Without a config, spaces in the page become dashes and no extension is added. Mode 1 drops the
// spaces, and mode 3 keeps them, to be escaped as %20. An extension gives the same address with or
// without its dot. A section keeps its spaces in every case here, and is left out of the label:
// "Notes#Part Two" shows as "Notes".
TEST(WikiLinks, TargetsLabelsAndSections) {
    const wiki_link_config html = config("html", 0, false);
    const wiki_link_config dotted = config(".html", 0, false);
    const wiki_link_config removed = config("", 1, false);
    const wiki_link_config kept = config(nullptr, 3, false);
    const struct {
        const char *markdown;
        const wiki_link_config *config;
        const char *html;
    } cases[] = {
        {"[[Home Page]]", nullptr, "<p><a href=\"Home-Page\">Home Page</a></p>\n"},
        {"[[Home Page|start]]", &html, "<p><a href=\"Home-Page.html\">start</a></p>\n"},
        {"[[Home Page|start]]", &dotted, "<p><a href=\"Home-Page.html\">start</a></p>\n"},
        {"[[Notes#Part Two]]", nullptr, "<p><a href=\"Notes#Part%20Two\">Notes</a></p>\n"},
        {"[[a b]]", &removed, "<p><a href=\"ab\">a b</a></p>\n"},
        {"[[a b]]", &kept, "<p><a href=\"a%20b\">a b</a></p>\n"},
        {"x [[A]] y [[B|b]]!", nullptr,
         "<p>x <a href=\"A\">A</a> y <a href=\"B\">b</a>!</p>\n"},
        // An empty label falls back to the page.
        {"[[Page|]]", nullptr, "<p><a href=\"Page\">Page</a></p>\n"},
    };
    for (const auto &c : cases) EXPECT_EQ(linked(c.markdown, c.config), c.html) << c.markdown;
}

// Sanitising lowers case, strips accents whether precomposed or combining, and spells out letters
// such as Æ as ae and ß as ss. Quotes and the exclamation mark vanish, while slash and dot stay.
// In "a×b / v1.2" the × and both spaces each turn into a dash, giving "a-b-/-v1.2"; leading spaces
// leave none.
TEST(WikiLinks, SanitisedSlugs) {
    const struct {
        const char *page;
        int space_mode;
        const char *url;
    } cases[] = {
        {"Crème Brûlée!", 0, "creme-brulee"},
        {"Crème Brûlée!", 1, "cremebrulee"},
        {"Crème Brûlée!", 2, "creme_brulee"},
        {"Crème Brûlée!", 3, "creme%20brulee"},
        {"  Æsop's “Fables” ß ÿ", 0, "aesops-fables-ss-y"},
        {"a×b / v1.2", 0, "a-b-/-v1.2"},
        {"e\xCC\x81t\xC3\xA9", 0, "ete"},
    };
    for (const auto &c : cases) {
        const wiki_link_config sanitized = config(nullptr, c.space_mode, true);
        const std::string html = linked(std::string("[[") + c.page + "]]", &sanitized);
        // Both quotes are part of the search, so the whole address has to match and a stray dash
        // at either end fails.
        EXPECT_NE(html.find(std::string("href=\"") + c.url + "\""), std::string::npos)
            << c.page << ": " << html;
    }
}

TEST(WikiLinks, OtherFormsStayText) {
    for (const char *markdown : {"![[file.md]]", "[[]]", "[[open", "`[[code]]`", "a ]] [[ b"}) {
        const std::string html = linked(markdown);
        // The inputs render differently, the code span with tags of its own, so the test looks for
        // two signs instead of a full page: no link was made, and the brackets are still there.
        EXPECT_EQ(html.find("<a "), std::string::npos) << markdown << ": " << html;
        EXPECT_NE(html.find("[["), std::string::npos) << html;
    }
    // Inside an existing link no second link is made.
    EXPECT_EQ(linked("[see [[x]]](u)"), "<p><a href=\"u\">see [[x]]</a></p>\n");
}

// Runs the whole conversion rather than the pass alone. The flag is set both ways on the same
// options, so the result doesn't depend on the mode's default and only the flag can explain the
// difference.
TEST(WikiLinks, PipelineGate) {
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
    options.wiki_links = true;
    EXPECT_EQ(druvo::testing::convert("[[Home Page]]\n", options),
              "<p><a href=\"Home-Page\">Home Page</a></p>\n");
    options.wiki_links = false;
    EXPECT_EQ(druvo::testing::convert("[[Home Page]]\n", options), "<p>[[Home Page]]</p>\n");
}

// The last two calls have no expectation: the test passes when they return after being given null
// for the tree, the config and the rest.
TEST(WikiLinks, ExtensionHooks) {
    EXPECT_EQ(create_wiki_links_extension(), nullptr);
    wiki_links_set_config(nullptr, nullptr);
    druvo_process_wiki_links_in_tree(nullptr, nullptr);
}

}  // namespace
