/*
 * Checks the HTML rendered from a cmark tree whose nodes carry attribute strings as user data.
 * Markdown goes through parse into a tree, nth_node picks a node by type and ordinal,
 * set_attributes hangs a string on it, and render turns the tree into a std::string to compare.
 * render_with chains these steps for one string; tests that need several strings, or the tree
 * afterwards, take them one by one. Strings must be attached between parsing and rendering. Each
 * test builds its own trees, and freeing a tree also frees the strings its nodes hold.
 */
#include "html/html_renderer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "base/c_string.h"
#include "druvo.h"

namespace {

// Lets unique_ptr release a whole tree. Freeing the root frees its descendants and calls the free
// function set on a node's user data, so a node pointer from nth_node dangles once its Document is
// gone.
struct NodeDeleter {
    void operator()(cmark_node *node) const { cmark_node_free(node); }
};
using Document = std::unique_ptr<cmark_node, NodeDeleter>;

// Frees the parser but not a finished document: cmark_parser_finish hands the tree to the caller,
// which is why parse can return a Document after its Parser is destroyed.
struct ParserDeleter {
    void operator()(cmark_parser *parser) const { cmark_parser_free(parser); }
};
using Parser = std::unique_ptr<cmark_parser, ParserDeleter>;

// A parser with the named syntax extensions attached.
Parser make_parser(std::initializer_list<const char *> extensions, int options = CMARK_OPT_UNSAFE) {
    // Must come before the lookups below: cmark_find_syntax_extension only finds extensions that
    // are already registered.
    druvo_ensure_cmark_extensions();
    Parser parser(cmark_parser_new(options));
    for (const char *name : extensions) {
        cmark_syntax_extension *extension = cmark_find_syntax_extension(name);
        // EXPECT rather than ASSERT, because ASSERT needs a function returning void. The null
        // check after it keeps the test running without the extension, with the name in the
        // failure message.
        EXPECT_NE(extension, nullptr) << name;
        if (extension != nullptr) cmark_parser_attach_syntax_extension(parser.get(), extension);
    }
    return parser;
}

// Feeds the text in one piece with its explicit length, then finishes. The parser's options come
// from make_parser's default, CMARK_OPT_UNSAFE.
Document parse(const std::string &markdown, std::initializer_list<const char *> extensions = {}) {
    Parser parser = make_parser(extensions);
    cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
    return Document(cmark_parser_finish(parser.get()));
}

// The n-th node of a type in document order.
cmark_node *nth_node(cmark_node *root, cmark_node_type type, int n = 0) {
    // The iterator enters a container before its children and leaves it after them, which gives
    // document order. The root takes part as well, and null comes back when the tree holds n or
    // fewer nodes of the type.
    cmark_iter *iter = cmark_iter_new(root);
    cmark_node *found = nullptr;
    for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        cmark_node *node = cmark_iter_get_node(iter);
        // Only ENTER counts, otherwise a container would be seen twice. The decrement stands last
        // so that short-circuiting runs it only for nodes of the wanted type: with n = 1 and two
        // paragraphs, the first compares 1 with 0 and leaves n at 0, and the second matches.
        if (ev == CMARK_EVENT_ENTER && cmark_node_get_type(node) == type && n-- == 0) {
            found = node;
            break;
        }
    }
    // Reached after a match as well, since the break leaves only the loop. The node found belongs
    // to the tree and outlives the iterator.
    cmark_iter_free(iter);
    return found;
}

// What a tree pass leaves: a malloc'd attribute string the node frees.
void set_attributes(cmark_node *node, const char *attributes) {
    // Catches an ordinal that nth_node could not find. A failed ASSERT returns from this helper
    // only, so the calling test carries on without the string.
    ASSERT_NE(node, nullptr);
    // The copy is taken before the old string is freed, so the argument may even point into the
    // string being replaced.
    char *copy = druvo::copy_to_c_string(attributes);
    // cmark_node_set_user_data only stores the pointer, so a string the node already had must be
    // released here or it would leak.
    std::free(cmark_node_get_user_data(node));
    cmark_node_set_user_data(node, copy);
    // The lambda matches the malloc behind the copy. Without it, freeing the tree would leave the
    // string allocated.
    cmark_node_set_user_data_free_func(node, [](cmark_mem *, void *data) { std::free(data); });
}

// Renders with CMARK_OPT_UNSAFE unless told otherwise, so raw HTML in the Markdown reaches the
// output and can be told apart from generated tags.
std::string render(cmark_node *document, int options = CMARK_OPT_UNSAFE) {
    druvo::CString html(druvo_render_html_with_attributes(document, options));
    EXPECT_NE(html, nullptr);
    // A null result has already failed the test above. The empty string keeps the caller's
    // comparisons from reading a null pointer.
    return html ? std::string(html.get()) : std::string();
}

// The n-th node of the type gets the string, counting from 0. The tree dies on return, so a test
// that inspects nodes after rendering cannot use this shortcut.
std::string render_with(const std::string &markdown, cmark_node_type type, int n,
                        const char *attributes,
                        std::initializer_list<const char *> extensions = {}) {
    Document doc = parse(markdown, extensions);
    set_attributes(nth_node(doc.get(), type, n), attributes);
    return render(doc.get());
}

TEST(HtmlRendererWithAttributes, NullDocumentAndTreesWithoutAttributes) {
    // A null document gives a null result, not an empty string.
    EXPECT_EQ(druvo_render_html_with_attributes(nullptr, CMARK_OPT_DEFAULT), nullptr);

    Document doc = parse("# T\n\n- a\n- [b](u)\n\n![i](x.png)\n");
    // cmark's own renderer supplies the expected text, so a tree without strings must come out
    // byte for byte the same. Both calls use CMARK_OPT_DEFAULT, since the option changes how raw
    // HTML and some addresses are rendered.
    druvo::CString plain(cmark_render_html(doc.get(), CMARK_OPT_DEFAULT, nullptr));
    EXPECT_EQ(render(doc.get(), CMARK_OPT_DEFAULT), plain.get());
}

// Two positions are covered. Paragraphs, headings, images, quotes, lists, items and code blocks
// take the string right after the tag name; links, strong, emphasis and code spans take it at the
// end of the opening tag. A code block's string lands on the pre, not on the code inside it.
TEST(HtmlRendererWithAttributes, PlacesTheStringByElementClass) {
    const struct {
        const char *markdown;
        cmark_node_type type;
        int n;
        const char *attributes;
        const char *expected;
    } cases[] = {
        // After the tag name: a leading space in the string gives two.
        {"text\n", CMARK_NODE_PARAGRAPH, 0, " id=\"x\"", "<p  id=\"x\">text</p>\n"},
        {"## Title\n", CMARK_NODE_HEADING, 0, "id=\"t\"", "<h2 id=\"t\">Title</h2>\n"},
        {"![alt](a.png)\n", CMARK_NODE_IMAGE, 0, "class=\"c\"",
         "<p><img class=\"c\" src=\"a.png\" alt=\"alt\" /></p>\n"},
        {"> q\n", CMARK_NODE_BLOCK_QUOTE, 0, "class=\"q\"", "<blockquote class=\"q\">\n<p>q</p>"},
        {"1. a\n", CMARK_NODE_LIST, 0, "class=\"l\"", "<ol class=\"l\">\n<li>a</li>"},
        {"- a\n- b\n", CMARK_NODE_ITEM, 1, "class=\"i\"", "<li>a</li>\n<li class=\"i\">b</li>"},
        {"```py\nx\n```\n", CMARK_NODE_CODE_BLOCK, 0, "class=\"c\"",
         "<pre class=\"c\"><code class=\"language-py\">x\n</code></pre>"},
        // The auto-media marker stays in the tag for the figure pass.
        {"![](a.png)\n", CMARK_NODE_IMAGE, 0, " data-druvo-replace-auto=1",
         "<img  data-druvo-replace-auto=1 src=\"a.png\" alt=\"\" />"},
        // Before the closing '>'.
        {"[t](http://u \"T\")\n", CMARK_NODE_LINK, 0, "class=\"l\"",
         "<a href=\"http://u\" title=\"T\" class=\"l\">t</a>"},
        {"**s** *e* `c`\n", CMARK_NODE_STRONG, 0, "class=\"s\"", "<strong class=\"s\">s</strong>"},
        {"**s** *e* `c`\n", CMARK_NODE_EMPH, 0, "class=\"e\"", "<em class=\"e\">e</em>"},
        {"**s** *e* `c`\n", CMARK_NODE_CODE, 0, "class=\"c\"", "<code class=\"c\">c</code>"},
        // The author's raw tags of the same name take nothing.
        {"<code />`c`\n", CMARK_NODE_CODE, 0, "class=\"c\"",
         "<p><code /><code class=\"c\">c</code>"},
        {"<em/>*e*\n", CMARK_NODE_EMPH, 0, "class=\"e\"", "<p><em/><em class=\"e\">e</em>"},
    };
    for (const auto &c : cases) {
        const std::string html = render_with(c.markdown, c.type, c.n, c.attributes);
        // A search rather than equality, because several expected strings are only the part of the
        // output around the tag.
        EXPECT_NE(html.find(c.expected), std::string::npos) << c.markdown << "\n" << html;
    }
}

// Each string goes to its own node's tag, whatever text, raw HTML or tight
// list items (which render no <p>) come before it.
TEST(HtmlRendererWithAttributes, GoesToItsOwnNode) {
    // The ordinal counts tree nodes, not rendered tags. In "- a\n- b\n\n*x*\n" the two tight items
    // hold paragraphs 0 and 1, which render no tag, so the visible paragraph is number 2. Raw HTML
    // such as <h2>Raw</h2> is no heading node, so the Markdown heading after it is still number 0.
    const struct {
        const char *markdown;
        cmark_node_type type;
        int n;
        const char *expected;
    } cases[] = {
        {"Same\n\nSame\n", CMARK_NODE_PARAGRAPH, 1, "<p>Same</p>\n<p class=\"k\">Same</p>\n"},
        {"- a\n- b\n\n*x*\n", CMARK_NODE_PARAGRAPH, 2,
         "<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n<p class=\"k\"><em>x</em></p>\n"},
        {"- a\n- b\n\n**Note:** t\n", CMARK_NODE_PARAGRAPH, 2,
         "</ul>\n<p class=\"k\"><strong>Note:</strong> t</p>\n"},
        {"<h2>Raw</h2>\n\n## Real\n", CMARK_NODE_HEADING, 0,
         "<h2>Raw</h2>\n<h2 class=\"k\">Real</h2>\n"},
        {"<p>raw</p>\n\ntext\n", CMARK_NODE_PARAGRAPH, 0, "<p>raw</p>\n<p class=\"k\">text</p>\n"},
        {"<a href=\"u\">b</a> [a]() [b](u)\n", CMARK_NODE_LINK, 1,
         "<p><a href=\"u\">b</a> <a href=\"\">a</a> <a href=\"u\" class=\"k\">b</a></p>\n"},
        {"[one](u) [one](u)\n", CMARK_NODE_LINK, 1,
         "<p><a href=\"u\">one</a> <a href=\"u\" class=\"k\">one</a></p>\n"},
        {"<table><tr><td>raw</td></tr></table>\n\n> q\n", CMARK_NODE_BLOCK_QUOTE, 0,
         "</table>\n<blockquote class=\"k\">\n<p>q</p>\n</blockquote>\n"},
        // Items: tight, loose, empty and opening with a block.
        {"- a\n- b\n", CMARK_NODE_ITEM, 0, "<ul>\n<li class=\"k\">a</li>\n<li>b</li>\n</ul>\n"},
        {"- a\n\n- b\n", CMARK_NODE_ITEM, 1,
         "<li>\n<p>a</p>\n</li>\n<li class=\"k\">\n<p>b</p>\n</li>\n</ul>\n"},
        {"-\n- b\n", CMARK_NODE_ITEM, 0, "<ul>\n<li class=\"k\"></li>\n<li>b</li>\n</ul>\n"},
        {"- ```\n  x\n  ```\n", CMARK_NODE_ITEM, 0,
         "<ul>\n<li class=\"k\">\n<pre><code>x\n</code></pre>\n</li>\n</ul>\n"},
        {"- a\n  - b\n", CMARK_NODE_LIST, 1,
         "<ul>\n<li>a\n<ul class=\"k\">\n<li>b</li>\n</ul>\n</li>\n</ul>\n"},
    };
    for (const auto &c : cases) {
        // Every case gets the same string, so a misplaced one shows up as class="k" on the wrong
        // tag.
        const std::string html = render_with(c.markdown, c.type, c.n, "class=\"k\"");
        EXPECT_NE(html.find(c.expected), std::string::npos) << c.markdown << "\n" << html;
    }
    // Several strings, nested and side by side.
    Document doc = parse("> *a* **b**\n");
    // Four node types in one tree, two of them siblings inside the paragraph. The full comparison
    // below proves that each tag gets its own string and nothing is repeated or left over.
    set_attributes(nth_node(doc.get(), CMARK_NODE_BLOCK_QUOTE, 0), "class=\"q\"");
    set_attributes(nth_node(doc.get(), CMARK_NODE_PARAGRAPH, 0), "class=\"p\"");
    set_attributes(nth_node(doc.get(), CMARK_NODE_EMPH, 0), "class=\"e\"");
    set_attributes(nth_node(doc.get(), CMARK_NODE_STRONG, 0), "class=\"s\"");
    EXPECT_EQ(render(doc.get()),
              "<blockquote class=\"q\">\n<p class=\"p\"><em class=\"e\">a</em> <strong "
              "class=\"s\">b</strong></p>\n</blockquote>\n");
}

// Markdown images and raw <img> tags render to the same element name, often with the same address,
// so neither name nor address is enough to tell them apart. The ordinal counts image nodes only:
// in the third case n = 1 means ![b], because the raw tag between the two images is an inline HTML
// node.
TEST(HtmlRendererWithAttributes, ImagesTakeOnlyTheirOwnTags) {
    const struct {
        const char *markdown;
        int n;  // the image given the attributes
        const char *expected;
        std::initializer_list<const char *> extensions;
    } cases[] = {
        // A raw <img>, of another address or the same, takes nothing.
        {"<img src=\"raw.png\"> ![c](y.png)\n", 0,
         "<p><img src=\"raw.png\"> <img width=\"7\" src=\"y.png\" alt=\"c\" /></p>\n", {}},
        {"<img src=\"a.png\">\n\n![q](a.png)\n", 0,
         "<img src=\"a.png\">\n<p><img width=\"7\" src=\"a.png\" alt=\"q\" /></p>\n", {}},
        {"![a](a.png) <img src=\"a.png\"> ![b](a.png)\n", 1,
         "<p><img src=\"a.png\" alt=\"a\" /> <img src=\"a.png\"> <img width=\"7\" src=\"a.png\" "
         "alt=\"b\" /></p>\n",
         {}},
        // Not even one that spells out the mark the rendering uses.
        {"<img src=\"a.png#-druvo-image-0\"> ![q](a.png)\n", 0,
         "<p><img src=\"a.png#-druvo-image-0\"> <img width=\"7\" src=\"a.png\" alt=\"q\" /></p>\n",
         {}},
        {"![q](a.png#-druvo-image-0) ![r](a.png)\n", 1,
         "<p><img src=\"a.png#-druvo-image-0\" alt=\"q\" /> <img width=\"7\" src=\"a.png\" "
         "alt=\"r\" /></p>\n",
         {}},
        {"| <img src=\"t.png\"> | ![t](t.png) |\n|---|---|\n", 0,
         "<th><img src=\"t.png\"></th>\n<th><img width=\"7\" src=\"t.png\" alt=\"t\" /></th>",
         {"table"}},
    };
    for (const auto &c : cases) {
        Document doc = parse(c.markdown, c.extensions);
        cmark_node *image = nth_node(doc.get(), CMARK_NODE_IMAGE, c.n);
        set_attributes(image, "width=\"7\"");
        // Copied into a std::string so that the check after rendering compares contents. A kept
        // pointer could end up being compared with itself, or with freed memory.
        const std::string url = cmark_node_get_url(image);
        const std::string html = render(doc.get());
        EXPECT_NE(html.find(c.expected), std::string::npos) << c.markdown << html;
        // The tree keeps its addresses.
        EXPECT_EQ(cmark_node_get_url(image), url);
    }
}

// Compares whole outputs, so a second title, address or start value on a tag would fail the test.
TEST(HtmlRendererWithAttributes, TagsCarryEachAttributeOnce) {
    // The string's title wins over the one the image was written with; the
    // checked address stays; classes join.
    EXPECT_EQ(render_with("![i](p.png \"x\")\n", CMARK_NODE_IMAGE, 0,
                          "class=\"k\" title=\"y\" src=\"evil.png\""),
              "<p><img class=\"k\" title=\"y\" src=\"p.png\" alt=\"i\" /></p>\n");
    EXPECT_EQ(render_with("[l](http://a \"t\")\n", CMARK_NODE_LINK, 0,
                          "title=\"u\" href=\"javascript:x\""),
              "<p><a href=\"http://a\" title=\"u\">l</a></p>\n");
    // A list starting at 3 normally renders start="3"; the value 7 from the string replaces it
    // instead of standing beside it.
    EXPECT_EQ(render_with("3. a\n", CMARK_NODE_LIST, 0, "class=\"c\" start=\"7\""),
              "<ol class=\"c\" start=\"7\">\n<li>a</li>\n</ol>\n");
    // Nothing merges here: the string's class goes on the pre and the language class stays on the
    // code.
    EXPECT_EQ(render_with("```py\nx\n```\n", CMARK_NODE_CODE_BLOCK, 0, "class=\"wide\""),
              "<pre class=\"wide\"><code class=\"language-py\">x\n</code></pre>\n");
}

// A string without a matching tag must vanish without a trace, and above all must not slide on to
// the next tag of the same kind.
TEST(HtmlRendererWithAttributes, DropsEntriesThatNoTagTakes) {
    const struct {
        const char *markdown;
        cmark_node_type type;
        int n;
    } cases[] = {
        // A paragraph of a tight list item renders no tag of its own.
        {"- a\n- b\n\n*x*\n", CMARK_NODE_PARAGRAPH, 1},
        // Raw HTML nodes belong to no class, even when they render a tag.
        {"<em>x</em>\n", CMARK_NODE_HTML_INLINE, 0},
    };
    for (const auto &c : cases) {
        Document doc = parse(c.markdown);
        set_attributes(nth_node(doc.get(), c.type, c.n), "class=\"lost\"");
        // The expected text is rendered by cmark from the same tree, with the string already
        // attached. In the first case *x* is a paragraph too, so a string passed on from item b
        // would show up there.
        druvo::CString plain(cmark_render_html(doc.get(), CMARK_OPT_UNSAFE, nullptr));
        EXPECT_EQ(render(doc.get()), plain.get()) << c.markdown;
    }
}

// A data-remove marker on a paragraph silences the strings of the whole subtree. The second
// emphasis gets no string, so a class="inner" that strayed from the first would show on it.
TEST(HtmlRendererWithAttributes, RemovedSubtreesAndMarkersInjectNothing) {
    Document doc = parse("[Caption *inner*]\n\n*outer*\n");
    set_attributes(nth_node(doc.get(), CMARK_NODE_PARAGRAPH, 0), " data-remove=\"true\"");
    set_attributes(nth_node(doc.get(), CMARK_NODE_EMPH, 0), "class=\"inner\"");
    set_attributes(nth_node(doc.get(), CMARK_NODE_PARAGRAPH, 1), "class=\"p2\"");
    // The caption stays for the table pass; its emphasis was never collected
    // and does not count, and the next paragraph still finds its tag.
    EXPECT_EQ(render(doc.get()),
              "<p>[Caption <em>inner</em>]</p>\n<p class=\"p2\"><em>outer</em></p>\n");

    // colspan on a list item leaves the tag bare: the string is dropped as a whole.
    EXPECT_EQ(render_with("- a\n", CMARK_NODE_ITEM, 0, "colspan=\"2\""),
              "<ul>\n<li>a</li>\n</ul>\n");
}

TEST(HtmlRendererWithAttributes, TablesDropCaptionAndMergeMarkers) {
    // CMARK_NODE_TABLE is read as an argument before render_with gets to its own registration, so
    // the call is needed here first.
    druvo_ensure_cmark_extensions();  // the table node type exists once registered
    const std::string table = "| a | b |\n|---|---|\n| 1 | 2 |\n";
    // Only the attribute named exactly data-caption goes: data-captions=1 stays, and so does
    // data-tfoot on the table itself. Escaped quotes must not end the caption early, or in 'A \'
    // b' the rest of the value would leak into the tag.
    const struct {
        const char *attributes;
        const char *opening;
    } cases[] = {
        {"data-caption=\"Cap\" class=\"t\"", "<table class=\"t\">"},
        {"data-caption=\"Cap\"", "<table>"},
        {"data-caption='A \\' b' data-captions=1 id=\"t1\"", "<table data-captions=1 id=\"t1\">"},
        {"class=\"t\" data-caption=\"A \\\"q\\\" b\" data-tfoot=\"x\"",
         "<table class=\"t\" data-tfoot=\"x\">"},
        {"class=\"plain\"", "<table class=\"plain\">"},
    };
    for (const auto &c : cases) {
        const std::string html = render_with(table, CMARK_NODE_TABLE, 0, c.attributes, {"table"});
        // The opening tag stands alone on the first line of the output, so cutting at the first
        // newline isolates it.
        EXPECT_EQ(html.substr(0, html.find('\n')), c.opening) << c.attributes;
    }

    // Rows and cells are collected but no tag takes them; the table still
    // finds the first table entry.
    Document doc = parse(table, {"table"});
    // Row 0 is the header, so this is the body row. The strings are attached from row to cell to
    // table, which shows that the order of attaching does not matter.
    set_attributes(nth_node(doc.get(), CMARK_NODE_TABLE_ROW, 1), " data-tfoot=\"true\"");
    set_attributes(nth_node(doc.get(), CMARK_NODE_TABLE_CELL, 0), "style=\"x\"");
    set_attributes(nth_node(doc.get(), CMARK_NODE_TABLE, 0), "id=\"t\"");
    // A match at position 0 means the output starts with this text. The bare th shows that the
    // first cell's string was dropped.
    EXPECT_EQ(render(doc.get()).find("<table id=\"t\">\n<thead>\n<tr>\n<th>a</th>"), 0u);
}

// The replace marker turns the img into a video, with the alt text as its title when there is one.
// A variant swaps the extension in front of any query or fragment: a.mp4?t=1 with the webm marker
// gives a.webm?t=1. The written address always comes last, even when a variant differs from it
// only in case, as with clip.mov and clip.MOV.
TEST(HtmlRendererWithAttributes, VideoImagesBecomeVideoElements) {
    const struct {
        const char *markdown;
        const char *attributes;
        const char *expected;
    } cases[] = {
        {"![](a.mp4)", " data-druvo-replace-video=1 data-druvo-video-webm=1",
         "<p><video><source src=\"a.webm\" type=\"video/webm\"><source src=\"a.mp4\" "
         "type=\"video/mp4\"></video></p>\n"},
        {"![x](a.mp4)", " data-druvo-replace-video=1",
         "<p><video title=\"x\"><source src=\"a.mp4\" type=\"video/mp4\"></video></p>\n"},
        {"![](a.mp4?t=1)", " data-druvo-replace-video=1 data-druvo-video-webm=1",
         "<p><video><source src=\"a.webm?t=1\" type=\"video/webm\"><source src=\"a.mp4?t=1\" "
         "type=\"video/mp4\"></video></p>\n"},
        // Every variant in its fixed order, whatever the marker order.
        {"![](d/clip.MOV#t)",
         " data-druvo-replace-video=1 data-druvo-video-m4v=1 data-druvo-video-mov=1 "
         "data-druvo-video-mp4=1 data-druvo-video-ogg=1 data-druvo-video-webm=1",
         "<p><video><source src=\"d/clip.webm#t\" type=\"video/webm\"><source src=\"d/clip.ogg#t\" "
         "type=\"video/ogg\"><source src=\"d/clip.mp4#t\" type=\"video/mp4\"><source "
         "src=\"d/clip.mov#t\" type=\"video/quicktime\"><source src=\"d/clip.m4v#t\" "
         "type=\"video/mp4\"><source src=\"d/clip.MOV#t\" type=\"video/quicktime\"></video></p>\n"},
        // A dot only in the query: no variant can be made.
        {"![](clip?v=1.2)", " data-druvo-replace-video=1 data-druvo-video-webm=1",
         "<p><video><source src=\"clip?v=1.2\" type=\"video/mp4\"></video></p>\n"},
        // Escapes stay as rendered.
        {"![a&b](v.webm?x=1&y=2)", " data-druvo-replace-video=1",
         "<p><video title=\"a&amp;b\"><source src=\"v.webm?x=1&amp;y=2\" "
         "type=\"video/webm\"></video></p>\n"},
    };
    for (const auto &c : cases) {
        const std::string html = render_with(c.markdown, CMARK_NODE_IMAGE, 0, c.attributes);
        // Compares the start of the output, so a failure prints the two strings side by side.
        EXPECT_EQ(html.substr(0, std::strlen(c.expected)), c.expected) << c.markdown;
    }

    // The source type follows the extension, ignoring case: .ogv gives video/ogg and .WebM gives
    // video/webm. An extension without a type of its own, .mkv here, falls back to video/mp4.
    Document doc = parse("![](a.ogv) ![](b.WebM) ![](c.mkv)\n");
    for (int i = 0; i < 3; ++i) {
        // Each search starts again at the root, and attaching a string does not change the tree's
        // shape, so the ordinals stay valid through the loop.
        set_attributes(nth_node(doc.get(), CMARK_NODE_IMAGE, i), "data-druvo-replace-video=1");
    }
    EXPECT_EQ(render(doc.get()),
              "<p><video><source src=\"a.ogv\" type=\"video/ogg\"></video> <video><source "
              "src=\"b.WebM\" type=\"video/webm\"></video> <video><source src=\"c.mkv\" "
              "type=\"video/mp4\"></video></p>\n");
}

// The avif source precedes webp although the string names webp first; a browser takes the first
// source it supports. The markers themselves leave no trace, while other attributes such as class
// move to the inner img.
TEST(HtmlRendererWithAttributes, PictureImagesBecomePictureElements) {
    EXPECT_EQ(
        render_with("![A](i.png \"T\")\n", CMARK_NODE_IMAGE, 0,
                    "class=\"c\" data-druvo-replace-picture=1 data-druvo-picture-webp=\"i.webp\" "
                    "data-druvo-picture-avif=\"i.avif\""),
        "<p><picture><source type=\"image/avif\" srcset=\"i.avif\"><source type=\"image/webp\" "
        "srcset=\"i.webp\"><img src=\"i.png\" alt=\"A\" title=\"T\" class=\"c\"></picture></p>\n");
    // The title may come from the attribute string; a srcset item is kept.
    EXPECT_EQ(
        render_with("![A](i.png)\n", CMARK_NODE_IMAGE, 0,
                    " srcset=\"i.png 1x, i@2x.png 2x\" title=\"From attrs\" "
                    "data-druvo-replace-picture=1 data-druvo-picture-webp=\"i.webp\""),
        "<p><picture><source type=\"image/webp\" srcset=\"i.webp\"><img src=\"i.png\" alt=\"A\" "
        "title=\"From attrs\" srcset=\"i.png 1x, i@2x.png 2x\"></picture></p>\n");
    // With a single format there is one source. The empty alt is still written, and no title is
    // made up.
    EXPECT_EQ(render_with("![](i.png)\n", CMARK_NODE_IMAGE, 0,
                          "data-druvo-replace-picture=1 data-druvo-picture-avif=\"i.avif\""),
              "<p><picture><source type=\"image/avif\" srcset=\"i.avif\"><img src=\"i.png\" "
              "alt=\"\"></picture></p>\n");
}

TEST(HtmlRendererWithAttributes, RendersWithTheGivenExtensions) {
    // The parser is kept by hand instead of using parse, because the extension list passed to the
    // renderer below belongs to it and must outlive that call.
    Parser parser = make_parser({"tagfilter"});
    const std::string markdown = "<script>alert(1)</script>\n\ntext\n";
    cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
    Document doc(cmark_parser_finish(parser.get()));
    set_attributes(nth_node(doc.get(), CMARK_NODE_PARAGRAPH, 0), "class=\"k\"");

    druvo::CString filtered(druvo::render_html_with_attributes(
        doc.get(), CMARK_OPT_UNSAFE, cmark_parser_get_syntax_extensions(parser.get())));
    ASSERT_NE(filtered, nullptr);
    // tagfilter acts while rendering and escapes only the opening "<" of the tags it blocks. The
    // paragraph after the filtered block still gets its class.
    EXPECT_STREQ(filtered.get(), "&lt;script>alert(1)&lt;/script>\n<p class=\"k\">text</p>\n");

    // The same tree through the entry point that takes no extension list: the script tag comes out
    // as written, so the filtering never touched the tree.
    EXPECT_EQ(render(doc.get()), "<script>alert(1)</script>\n<p class=\"k\">text</p>\n");
}

TEST(HtmlRendererWithAttributes, HandlesDeepNestingAndLeavesTheTreeAlone) {
    // Deep enough that a walk recursing once per level would risk running out of stack.
    constexpr int depth = 50000;
    Document doc = parse(std::string(depth, '>') + " deep\n");
    cmark_node *paragraph = nth_node(doc.get(), CMARK_NODE_PARAGRAPH);
    set_attributes(paragraph, "class=\"d\"");
    // Both the pointer and its text are checked later, so neither a replaced string nor one edited
    // in place would go unnoticed.
    const void *attributes = cmark_node_get_user_data(paragraph);

    const std::string html = render(doc.get());
    EXPECT_NE(html.find("<p class=\"d\">deep</p>"), std::string::npos);
    // A second rendering must match the first, which it would not if the first left marks behind
    // in the tree.
    EXPECT_EQ(render(doc.get()), html);
    EXPECT_EQ(cmark_node_get_user_data(paragraph), attributes);
    EXPECT_STREQ(static_cast<const char *>(attributes), "class=\"d\"");
}

}  // namespace
