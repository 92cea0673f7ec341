// The stand-alone text buffer, the lightweight parser and its HTML renderer,
// and the UTF-8 helpers of the C interface.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "druvo.h"

namespace {

// ---- Text buffer ---------------------------------------------------------------------

TEST(TextBuffer, GrowsByDoublingAndStaysTerminated) {
    // Walks one buffer through its capacity steps. One byte is always kept for the terminator, so
    // the capacity has to exceed the length.
    druvo_buffer buffer{};
    druvo_buffer_init(&buffer, 0);
    // A requested capacity of 0 is replaced by 256.
    EXPECT_EQ(buffer.capacity, 256u);
    EXPECT_STREQ(druvo_buffer_cstr(&buffer), "");

    const std::string fits(255, 'a');
    druvo_buffer_append(&buffer, fits.data(), fits.size());
    // 255 bytes and the terminator fill the 256 exactly, so nothing grows yet. The next byte needs
    // 257 and doubles the capacity to 512.
    EXPECT_EQ(buffer.capacity, 256u);
    EXPECT_EQ(buffer.len, 255u);
    druvo_buffer_append_char(&buffer, 'b');
    EXPECT_EQ(buffer.capacity, 512u);
    EXPECT_EQ(buffer.data[buffer.len], '\0');

    druvo_buffer_clear(&buffer);
    EXPECT_EQ(buffer.len, 0u);
    // Clearing resets the length but keeps the allocation for reuse.
    EXPECT_EQ(buffer.capacity, 512u);
    druvo_buffer_append_str(&buffer, "xy");
    // A null string, null data with a length, and a length of 0 each add nothing, which leaves
    // "xy" for the append of the buffer to itself.
    druvo_buffer_append_str(&buffer, nullptr);
    druvo_buffer_append(&buffer, nullptr, 3);
    druvo_buffer_append(&buffer, "z", 0);
    // Bytes of the buffer itself, appended while it grows.
    druvo_buffer_append(&buffer, buffer.data, buffer.len);
    EXPECT_STREQ(druvo_buffer_cstr(&buffer), "xyxy");
    druvo_buffer_free(&buffer);

    druvo_buffer fresh{};
    druvo_buffer_init(&fresh, 256);
    const std::string large(300, 'c');
    druvo_buffer_append(&fresh, large.data(), large.size());
    // 300 bytes and a terminator need 301, which one doubling of 256 covers.
    EXPECT_EQ(fresh.capacity, 512u);
    EXPECT_EQ(std::string(druvo_buffer_cstr(&fresh)), large);
    druvo_buffer_free(&fresh);
}

// Detaching hands the allocation to the caller, who releases it with free, and leaves the buffer
// with null data and zero sizes. Such a buffer still reads as an empty string, and initialising it
// again makes it usable.
TEST(TextBuffer, DetachedOrFreedBuffersTakeNoMore) {
    druvo_buffer buffer{};
    druvo_buffer_init(&buffer, 4);
    druvo_buffer_append_str(&buffer, "hello");
    char *text = druvo_buffer_detach(&buffer);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "hello");
    std::free(text);
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.len, 0u);
    EXPECT_EQ(buffer.capacity, 0u);
    EXPECT_STREQ(druvo_buffer_cstr(&buffer), "");

    // Capacity 0 cannot double: appending does nothing (and ends).
    druvo_buffer_append_str(&buffer, "more");
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.len, 0u);
    // Freeing and clearing are accepted on a buffer that holds no data, so cleanup code needs no
    // check of its own.
    druvo_buffer_free(&buffer);
    druvo_buffer_clear(&buffer);

    druvo_buffer_init(&buffer, 0);
    druvo_buffer_append_str(&buffer, "again");
    EXPECT_STREQ(druvo_buffer_cstr(&buffer), "again");
    druvo_buffer_free(&buffer);

    // The same holds for a null buffer: it reads as empty, ignores appends and detaches to null.
    EXPECT_STREQ(druvo_buffer_cstr(nullptr), "");
    druvo_buffer_free(nullptr);
    druvo_buffer_append_str(nullptr, "x");
    EXPECT_EQ(druvo_buffer_detach(nullptr), nullptr);
}

// ---- Parser and renderer ------------------------------------------------------------------

std::string render(const std::string &markdown, const druvo_options *options = nullptr) {
    // Runs the full cycle of parser, tree and HTML with one set of options for both parsing and
    // rendering. The HTML is copied before it is freed, and the tree is released before the
    // parser. A null result becomes "<NULL>", which keeps it apart from the empty output of an
    // empty document.
    const druvo_options defaults = druvo_options_default();
    druvo_parser *parser = druvo_parser_new(options != nullptr ? options : &defaults);
    druvo_node *document = druvo_parse(parser, markdown.data(), markdown.size());
    char *html = druvo_render_html(document, options != nullptr ? options : &defaults);
    std::string result = html != nullptr ? html : "<NULL>";
    std::free(html);
    druvo_node_free(document);
    druvo_parser_free(parser);
    return result;
}

// Turns the verdict into a word so that UTF-8 rows fit the same string table as the rendered ones.
std::string validity(const std::string &bytes) {
    return druvo_utf8_validate(bytes.data(), bytes.size()) ? "valid" : "invalid";
}

// The calls sit inside the table, so all of them run before the first comparison.
TEST(LightweightParser, Examples) {
    const struct {
        const char *example;
        std::string actual;
        std::string expected;
    } cases[] = {
        {"heading and paragraph", render("# Title\n\nSome text"), "<h1>Title</h1>\n<p>Some text</p>\n"},
        {"trailing blanks of a heading", render("###### Six  \r\n"), "<h6>Six</h6>\n"},
        {"seven hashes", render("####### x"), "<p>####### x</p>\n"},
        {"no space after the hash", render("#x"), "<p>#x</p>\n"},
        {"info string", render("```js x\nlet a;\n```\nafter"),
         "<pre><code class=\"language-js\">let a;\n</code></pre>\n<p>after</p>\n"},
        {"code without info", render("```\n<b>\n```"), "<pre><code>&lt;b&gt;\n</code></pre>\n"},
        {"escaping", render("a < b & \"c\""), "<p>a &lt; b &amp; &quot;c&quot;</p>\n"},
        {"paragraphs", render("one\ntwo\n\n\n\nthree\r\n"), "<p>one\ntwo</p>\n<p>three</p>\n"},
        // An unclosed fence is a paragraph, and parsing goes on past it.
        {"unclosed fence", render("```js\nno end\n\nnext"), "<p>```js\nno end</p>\n<p>next</p>\n"},
        {"lone fence", render("```"), "<p>```</p>\n"},
        {"empty text", render(""), ""},
        {"lone 0x80 byte", validity("\x80"), "invalid"},
        {"cut 3-byte sequence", validity("a\xE2\x82"), "invalid"},
        {"whole 3-byte sequence", validity("a\xE2\x82\xAC"), "valid"},
    };
    for (const auto &c : cases) EXPECT_EQ(c.actual, c.expected) << c.example;
}

// Builds by hand nodes such as links, images and emphasis to test the renderer without the parser.
TEST(LightweightParser, HandBuiltTreesAndSoftBreaks) {
    auto node = [](int type, const char *text = nullptr) {
        // Zeroed memory leaves all links and strings null, so a node needs just the fields a case
        // uses. Strings are heap copies because the tree is given to druvo_node_free at the end.
        auto *n = static_cast<druvo_node *>(std::calloc(1, sizeof(druvo_node)));
        n->type = type;
        n->text = text != nullptr ? strdup(text) : nullptr;
        return n;
    };
    druvo_node *document = node(DRUVO_NODE_DOCUMENT);
    druvo_node *paragraph = node(DRUVO_NODE_PARAGRAPH);
    document->first_child = paragraph;
    druvo_node *link = node(DRUVO_NODE_LINK);
    link->info = strdup("u?a=1&b=\"2\"");
    link->title = strdup("T");
    link->first_child = node(DRUVO_NODE_EMPHASIS);
    link->first_child->first_child = node(DRUVO_NODE_TEXT, "x<");
    paragraph->first_child = link;
    link->next = node(DRUVO_NODE_SOFT_BREAK);
    link->next->next = node(DRUVO_NODE_IMAGE, "alt");
    link->next->next->info = strdup("i.png");
    link->next->next->next = node(DRUVO_NODE_CODE, "<c>");
    paragraph->next = node(DRUVO_NODE_THEMATIC_BREAK);
    // The text of this node is missing from the expected output, which ends with the thematic
    // break.
    paragraph->next->next = node(4, "ignored");

    druvo_options options = druvo_options_default();
    options.hard_breaks = false;
    options.no_soft_breaks = false;
    const std::string expected_start =
        "<p><a href=\"u?a=1&amp;b=&quot;2&quot;\" title=\"T\"><em>x&lt;</em></a>";
    const std::string expected_end =
        "<img src=\"i.png\" alt=\"alt\" /><code>&lt;c&gt;</code></p>\n<hr />\n";
    const struct {
        bool hard;
        bool none;
        const char *soft;
    } breaks[] = {{false, false, "\n"}, {false, true, " "}, {true, true, "<br />\n"}};
    // One tree is rendered three times, so rendering must not change it. The last row sets both
    // flags and gets "<br />", which shows that hard breaks win over joining lines with a space.
    for (const auto &b : breaks) {
        options.hard_breaks = b.hard;
        options.no_soft_breaks = b.none;
        char *html = druvo_render_html(document, &options);
        ASSERT_NE(html, nullptr);
        EXPECT_EQ(std::string(html), expected_start + b.soft + expected_end);
        std::free(html);
    }
    // Rendering needs both a tree and options; if either is null the result is null.
    EXPECT_EQ(druvo_render_html(document, nullptr), nullptr);
    EXPECT_EQ(druvo_render_html(nullptr, &options), nullptr);
    char *xml = druvo_render_xml(document, &options);
    EXPECT_STREQ(xml, "<xml>Not implemented yet</xml>");
    std::free(xml);
    druvo_node_free(document);
}

TEST(LightweightParser, NullArgumentsAndDeepTrees) {
    // A parser can be made without options, but parsing gives null when the parser or the text is
    // null, even with a length of 3.
    druvo_parser *parser = druvo_parser_new(nullptr);
    ASSERT_NE(parser, nullptr);
    EXPECT_EQ(druvo_parse(parser, nullptr, 3), nullptr);
    EXPECT_EQ(druvo_parse(nullptr, "x", 1), nullptr);
    druvo_parser_free(parser);
    druvo_parser_free(nullptr);
    druvo_node_free(nullptr);

    // Deep nesting is rendered and freed without recursion.
    druvo_node *document = static_cast<druvo_node *>(std::calloc(1, sizeof(druvo_node)));
    druvo_node *parent = document;
    // Makes each quote the first child of the one before: a single chain 200000 levels deep.
    for (int i = 0; i < 200000; ++i) {
        auto *quote = static_cast<druvo_node *>(std::calloc(1, sizeof(druvo_node)));
        quote->type = DRUVO_NODE_BLOCK_QUOTE;
        parent->first_child = quote;
        parent = quote;
    }
    druvo_options options = druvo_options_default();
    char *html = druvo_render_html(document, &options);
    ASSERT_NE(html, nullptr);
    // An opening tag line has 13 characters and a closing one 14, so the output is 5400000 long.
    // The root, whose type stays zero, adds nothing.
    EXPECT_EQ(std::strlen(html), 200000u * (std::strlen("<blockquote>\n") + std::strlen("</blockquote>\n")));
    std::free(html);
    druvo_node_free(document);
}

// ---- UTF-8 -----------------------------------------------------------------------------------

TEST(Utf8, LeadBytesAndValidation) {
    const struct {
        int byte;
        bool start;
        int length;
    } bytes[] = {{0x00, true, 1}, {0x7F, true, 1}, {0x80, false, 0}, {0xBF, false, 0},
                 {0xC0, true, 2}, {0xDF, true, 2},  {0xE0, true, 3},  {0xEF, true, 3},
                 {0xF0, true, 4}, {0xF7, true, 4},  {0xF8, false, 0}, {0xFF, false, 0}};
    for (const auto &b : bytes) {
        EXPECT_EQ(druvo_utf8_is_valid_start(b.byte), b.start) << b.byte;
        EXPECT_EQ(druvo_utf8_char_length(b.byte), b.length) << b.byte;
    }
    // Validation checks that a lead byte is followed by the right number of continuation bytes.
    // 0xE2 followed by 0x28 fails because 0x28 does not start with the bits 10, and 0xF8 fails
    // because it is no lead byte.
    const struct {
        std::string data;
        bool valid;
    } texts[] = {
        {"plain", true},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
        {"\xED\xA0\x80", true},  // a surrogate form is accepted
        {"\xC0\x80", true},      // and an overlong one
        {"\xE2\x28\xA1", false},
        {"\xF8\x88\x80\x80\x80", false},
        {"", true},
    };
    for (const auto &t : texts) {
        EXPECT_EQ(druvo_utf8_validate(t.data.data(), t.data.size()), t.valid) << t.data;
    }
    // Null data with a length is invalid, unlike the empty text above.
    EXPECT_FALSE(druvo_utf8_validate(nullptr, 2));
}

}  // namespace
