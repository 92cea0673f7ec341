// The pipeline's small passes over the rendered HTML: page breaks, widont,
// code as poetry, footnote identifiers, meta tags, e-mail obfuscation, image
// embedding, alphabetic-list styles, empty paragraphs and the title.
#include "passes/html/html_finishing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/c_string.h"
#include "engine_test_support.h"

namespace {

using druvo::PassResult;
using druvo::testing::TempDir;

struct Case {
    const char *input;
    const char *expected;
};

// An empty result means the pass had nothing to change, so the input stands in for it. A case that
// must stay as it is therefore lists the same text twice. This hides the difference between no
// result and an equal copy; tests that care about it look at the result itself.
std::string text_of(const PassResult &result, const std::string &input) {
    return result ? *result : input;
}

constexpr const char *kPageBreak =
    "<div class=\"ltpagebreak manualbreak\" title=\"Page break created from HR\" "
    "data-description=\"PAGE (HR)\" style=\"page-break-after:always\"><span "
    "style=\"display:none\">&nbsp;</span></div>";

// The newline after a rule stays, and two rules in a row give two breaks. A tag needs its closing
// bracket to count, so a trailing "<hr" stays even when an earlier rule was replaced, and
// "<hreflang>" shows that matching the first letters is not enough.
TEST(HtmlFinishing, RulesBecomePageBreaks) {
    const std::string page_break = kPageBreak;
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"<p>a</p>\n<hr />\n", "<p>a</p>\n" + page_break + "\n"},
        {"<hr><hr class=\"x\">", page_break + page_break},
        {"a <hr", "a <hr"},
        {"<hr /> <hr", page_break + " <hr"},
        {"<hreflang>", "<hreflang>"},
    };
    for (const auto &c : cases) EXPECT_EQ(text_of(druvo::hr_to_page_breaks(c.input), c.input), c.expected);
}

// How many spaces are joined depends on the length of the words as well as their number. "Hello
// big world" joins both of its spaces, while "delta epsilon" at the end of a longer heading joins
// only the one between them.
TEST(HtmlFinishing, WidontJoinsTheLastWords) {
    const Case cases[] = {
        {"<h2>Hello big world</h2>", "<h2>Hello&nbsp;big&nbsp;world</h2>"},
        {"<h2>Alpha beta gamma delta epsilon</h2>", "<h2>Alpha beta gamma delta&nbsp;epsilon</h2>"},
        {"<h1>Introduction</h1>", "<h1>Introduction</h1>"},
        // One space and a long last word: unchanged; more words: the last space joins.
        {"<h3>Hello wonderfulness</h3>", "<h3>Hello wonderfulness</h3>"},
        {"<h3>A long wonderfulness</h3>", "<h3>A long&nbsp;wonderfulness</h3>"},
        // Tags are copied; only spaces of the text count and change.
        {"<h1 id=\"a b\">Some <em>long</em> words here ok</h1>",
         "<h1 id=\"a b\">Some <em>long</em> words&nbsp;here&nbsp;ok</h1>"},
        {"<h2><a href=\"#x y\"></a>One two</h2>", "<h2><a href=\"#x y\"></a>One&nbsp;two</h2>"},
        // Without its end tag a heading is left alone, the next one is not.
        {"<h2>a b <h3>c d</h3>", "<h2>a b <h3>c&nbsp;d</h3>"},
        {"<h7>a b</h7><hr>", "<h7>a b</h7><hr>"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(text_of(druvo::apply_widont(c.input), c.input), c.expected) << c.input;
    }
}

// Only a code tag directly inside a pre tag and without a language class is marked. "<codex>"
// shares the prefix but is another element, and a tag cut off before its bracket is left alone.
TEST(HtmlFinishing, CodeWithoutLanguageIsPoetry) {
    const Case cases[] = {
        {"<pre><code>x</code></pre>", "<pre><code class=\"poetry\">x</code></pre>"},
        {"<pre><code class='language-c'>x", "<pre><code class='language-c'>x"},
        {"<pre><code class=\"language-js\" data-x=\"1\">", "<pre><code class=\"language-js\" data-x=\"1\">"},
        // An existing class keeps its place; the tag gets no second class attribute.
        {"<pre><code class=\"x\">", "<pre><code class=\"x poetry\">"},
        {"<pre><code", "<pre><code"},
        {"<pre><codex>", "<pre><codex>"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(text_of(druvo::mark_code_as_poetry(c.input), c.input), c.expected) << c.input;
    }
}

// The number in each identifier gets the same prefix in all four places, the two ids and the two
// links to them. If one were missed, the jump to the note or back from it would break.
TEST(HtmlFinishing, FootnoteIdsCarryTheSourceHash) {
    const std::string html =
        "<a href=\"#fn-1\" id=\"fnref-1\">1</a><li id=\"fn-1\"><a href=\"#fnref-1\">↩</a>";
    const std::string hashed = *druvo::hash_footnote_ids(html, "Text[^1].\n");
    // djb2 in 64 bits; the first eight hex digits of "%08lx".
    uint64_t hash = 5381;
    // The bytes are read as unsigned, so one of 0x80 or more would add its value and not a
    // negative number. Overflow of the 64-bit unsigned hash simply wraps, which the language
    // defines.
    for (unsigned char c : std::string("Text[^1].\n")) hash = hash * 33 + c;
    char digits[32];
    // Ten source bytes bring the hash to about 8.2e18, which already fills sixteen hex digits, so
    // the zero padding adds nothing here.
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    // The leading digits change in steps of 2^32. Turning the "x" of "Text" into "s" shifts the
    // hash by 5 * 33^7, about 2.1e11, which is some 49 steps and so visible in these eight digits.
    const std::string id = std::string(digits).substr(0, 8) + "-";
    EXPECT_EQ(hashed, "<a href=\"#fn-" + id + "1\" id=\"fnref-" + id + "1\">1</a><li id=\"fn-" +
                          id + "1\"><a href=\"#fnref-" + id + "1\">↩</a>");
    EXPECT_EQ(*druvo::hash_footnote_ids(html, "Text[^1].\n"), hashed);
    // The identifier is the hash's leading digits: a changed byte shows
    // there once a few more bytes follow it.
    EXPECT_NE(*druvo::hash_footnote_ids(html, "Test[^1].\n"), hashed);
}

// Builds one node in front of `next`, so nested calls read from the head of the list to its tail.
// The strings are duplicated because the list must own its memory: druvo_free_metadata is later
// called on the head. A null key or value stays null, which is how the entry without a value is
// made.
druvo_metadata_item *item(const char *key, const char *value, druvo_metadata_item *next) {
    auto *node = static_cast<druvo_metadata_item *>(std::calloc(1, sizeof(druvo_metadata_item)));
    node->key = key != nullptr ? strdup(key) : nullptr;
    node->value = value != nullptr ? strdup(value) : nullptr;
    node->next = next;
    return node;
}

TEST(HtmlFinishing, MetaTagsInDocumentOrderWithoutReservedKeys) {
    // Newest first: the document said Title, Author, then the rest.
    druvo_metadata_item *list =
        item("Base Header Level", "2",
             item("Quotes Language", "fr",
                  item("Note", "a \"b\" & 'c' <d>",
                       item("Empty", nullptr, item("Author", "Y", item("Title", "X", nullptr))))));
    // The list is walked from its tail to restore document order. Of the six entries only two give
    // a tag: Title, Quotes Language and Base Header Level are reserved, and Empty has no value.
    const PassResult tags = druvo::metadata_meta_tags(list);
    ASSERT_TRUE(tags);
    // Apostrophes become "&#39;" here, unlike in escape_html, which leaves them as they are.
    EXPECT_EQ(*tags, "  <meta name=\"Author\" content=\"Y\"/>\n"
                     "  <meta name=\"Note\" content=\"a &quot;b&quot; &amp; &#39;c&#39; &lt;d&gt;\"/>\n");
    druvo_free_metadata(list);

    // When every key is reserved the result is empty, not a present but blank string, and the same
    // holds for a null list.
    druvo_metadata_item *reserved = item("HTML Header", "x", item("css", "a.css", nullptr));
    EXPECT_FALSE(druvo::metadata_meta_tags(reserved));
    druvo_free_metadata(reserved);
    EXPECT_FALSE(druvo::metadata_meta_tags(nullptr));
}

// Both the address in the href, "mailto:" included, and the visible link text are written as hex
// references: "a" is 0x61 and "@" is 0x40. Text after the closing tag is untouched. "é" takes two
// bytes in UTF-8 but must give the single reference "&#xE9;", so the text is encoded by code
// point. "&bogus;" is no reference and is encoded character by character, its ampersand first.
TEST(HtmlFinishing, MailtoLinksAreEncoded) {
    const Case cases[] = {
        {"<a href=\"mailto:a@b\" class=\"m\">a@b</a> c",
         "<a href=\"&#x6D;&#x61;&#x69;&#x6C;&#x74;&#x6F;&#x3A;&#x61;&#x40;&#x62;\" class=\"m\">"
         "&#x61;&#x40;&#x62;</a> c"},
        // Tags inside the link stay; references stay as they are; other
        // characters are encoded whole.
        {"<a href=\"mailto:x\"><em>&amp;é</em></a>",
         "<a href=\"&#x6D;&#x61;&#x69;&#x6C;&#x74;&#x6F;&#x3A;&#x78;\"><em>&amp;&#xE9;</em></a>"},
        // However many digits a numeric reference has; only known names are kept.
        {"<a href=\"mailto:x\">&#0000000064;&hellip;&bogus;</a>",
         "<a href=\"&#x6D;&#x61;&#x69;&#x6C;&#x74;&#x6F;&#x3A;&#x78;\">&#0000000064;&hellip;"
         "&#x26;&#x62;&#x6F;&#x67;&#x75;&#x73;&#x3B;</a>"},
        {"<a href=\"mailto:x", "<a href=\"mailto:x"},
        {"<a href=\"https://x\">x</a>", "<a href=\"https://x\">x</a>"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(text_of(druvo::obfuscate_email_links(c.input), c.input), c.expected) << c.input;
    }
}

// ---- Image embedding ----------------------------------------------------------------

std::string embedded(const std::string &html, const std::string &base) {
    druvo_options options = druvo_options_default();
    options.embed_images = true;
    // The options only borrow this pointer. `base` outlives the call below, and the options do not
    // leave this function.
    options.base_directory = base.c_str();
    return text_of(druvo::embed_local_images(html, options), html);
}

// A file of `size` bytes without writing them all (sparse).
void make_file(const std::string &path, off_t size) {
    // The helper returns void because the ASSERT macros need that. A failed one leaves only this
    // helper, and the calling test goes on.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Growing the file this way fills it with bytes that read as zero, which is why its base64
    // text begins with "AAAA".
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

TEST(ImageEmbedding, LocalImagesBecomeDataUrls) {
    TempDir folder;
    // The upper-case extension must still give the SVG type. The next file has an extension
    // without a type of its own here and falls back to image/png.
    folder.write("pic.SVG", "<svg/>");
    folder.write("pic.tiff", "abcd");
    folder.write("a b.png", "xy");
    folder.write("empty.png", "");
    // Relative sources are looked up below this folder; one case puts it in front of the name to
    // test an absolute path. A replaced source is written in double quotes even where the tag had
    // single ones, and the other attributes keep their text and place.
    const std::string base = folder.path().string();
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"<img src=\"pic.SVG\" alt=\"x\" />",
         "<img src=\"data:image/svg+xml;base64,PHN2Zy8+\" alt=\"x\" />"},
        {"<img alt='y' src='pic.tiff'>", "<img alt='y' src=\"data:image/png;base64,YWJjZA==\">"},
        {"<img src=\"" + base + "/pic.tiff\">", "<img src=\"data:image/png;base64,YWJjZA==\">"},
        // The renderer percent-encodes spaces.
        {"<img src=\"a%20b.png\">", "<img src=\"data:image/png;base64,eHk=\">"},
        // Remote, inline, empty and missing images keep their tags.
        {"<img src=\"https://x/a.png\">", "<img src=\"https://x/a.png\">"},
        {"<img src=\"//x/a.png\">", "<img src=\"//x/a.png\">"},
        {"<img src=\"data:image/png;base64,AA\">", "<img src=\"data:image/png;base64,AA\">"},
        {"<img src=\"empty.png\">", "<img src=\"empty.png\">"},
        {"<img src=\"missing.png\">", "<img src=\"missing.png\">"},
        {"<img data-src=\"pic.tiff\">", "<img data-src=\"pic.tiff\">"},
    };
    for (const auto &c : cases) EXPECT_EQ(embedded(c.input, base), c.expected) << c.input;

    // Off: a copy.
    druvo_options off = druvo_options_default();
    off.base_directory = base.c_str();
    // With embedding off the pass still returns a value, so it can be dereferenced without a
    // check.
    EXPECT_EQ(*druvo::embed_local_images("<img src=\"pic.tiff\">", off), "<img src=\"pic.tiff\">");
}

TEST(ImageEmbedding, TenMebibytesIsTheLargestImage) {
    TempDir folder;
    const std::string base = folder.path().string();
    // 10485760 is 10 * 1024 * 1024. The limit itself is accepted and one byte more is refused, so
    // the pair catches a comparison that is off by one.
    make_file(base + "/limit.png", 10485760);
    make_file(base + "/over.png", 10485761);
    const std::string limit = embedded("<img src=\"limit.png\">", base);
    EXPECT_TRUE(limit.starts_with("<img src=\"data:image/png;base64,AAAA"));
    // Base64 writes four characters for each started group of three bytes. Adding 2 before the
    // integer division rounds up: 10485762 / 3 is 3495254 groups, or 13981016 characters, padding
    // included.
    EXPECT_EQ(limit.size(), std::string("<img src=\"data:image/png;base64,\">").size() +
                                (10485760 + 2) / 3 * 4);
    EXPECT_EQ(embedded("<img src=\"over.png\">", base), "<img src=\"over.png\">");
}

TEST(ImageEmbedding, OnlyRegularFilesAreRead) {
    TempDir folder;
    const std::string base = folder.path().string();
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here. A plain
    // blocking open in the pass would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo((base + "/pipe.png").c_str(), 0600), 0);
    ::mkdir((base + "/dir.png").c_str(), 0700);
    // Neither a FIFO without a writer nor an endless device blocks or is read.
    for (const std::string &src : {std::string("pipe.png"), std::string("dir.png"),
                                   std::string("/dev/zero"), std::string("/dev/null")}) {
        const std::string html = "<img src=\"" + src + "\">";
        // The tag must come back byte for byte, so a refused file leaves neither an empty data URL
        // nor a changed path.
        EXPECT_EQ(embedded(html, base), html);
    }
}

TEST(ImageEmbedding, ResolvesPathsAgainstTheBase) {
    const struct {
        const char *path;
        const char *base;
        const char *expected;
    } cases[] = {
        {"a.png", "/docs", "/docs/a.png"},
        {"/abs/a.png", "/docs", "/abs/a.png"},
        {"a.png", "", "a.png"},
        {"a.png", nullptr, "a.png"},
    };
    for (const auto &c : cases) {
        // The wrapper owns the returned string for the length of one round. An absolute path
        // ignores the base, and an empty base acts like a null one: the path comes back as given.
        druvo::CString resolved(druvo_resolve_local_image_path(c.path, c.base));
        EXPECT_STREQ(resolved.get(), c.expected);
    }
    EXPECT_EQ(druvo_resolve_local_image_path(nullptr, "/docs"), nullptr);
}

// ---- Lists, paragraphs and title ---------------------------------------------------------

TEST(HtmlFinishing, AlphaListMarkersStyleTheNextList) {
    // A marker is written either as an HTML comment or in brackets, and a paragraph holding only
    // the bracket form goes with it. Whitespace between marker and list stays, and the style is
    // added after the attributes the list already has. Only a list that follows directly is
    // styled: a paragraph in between cancels the marker, and "<old>" is not taken for a list.
    const Case cases[] = {
        {"<!-- druvo-alpha-list-lower -->\n<ol>\n<li>a</li>",
         "\n<ol style=\"list-style-type: lower-alpha\">\n<li>a</li>"},
        {"<p>[druvo-alpha-list:upper]</p>\n<ol start=\"3\">",
         "\n<ol start=\"3\" style=\"list-style-type: upper-alpha\">"},
        // A list with its own style, or no list next: the marker only goes.
        {"<!-- druvo-alpha-list-lower --><ol style=\"x\">", "<ol style=\"x\">"},
        {"<!-- druvo-alpha-list-lower --><p>x</p><ol>", "<p>x</p><ol>"},
        {"a [druvo-alpha-list:lower]<ol>", "a <ol>"},
        {"<!-- druvo-alpha-list-upper --><old>", "<old>"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(text_of(druvo::apply_alpha_list_styles(c.input), c.input), c.expected) << c.input;
    }
    // Without a marker there is no result at all, even though the text holds a list.
    EXPECT_FALSE(druvo::apply_alpha_list_styles("<ol><li>a</li></ol>"));
}

TEST(HtmlFinishing, InvisibleParagraphsAreRemoved) {
    // "&#8203;" and the bytes E2 80 8B are both the zero-width space U+200B, and either counts as
    // invisible, like blanks, tabs and newlines. A paragraph with nothing between its tags is
    // kept, and so is one with attributes, which may be there for styling or as a link target.
    const Case cases[] = {
        {"<p> \n</p><p>x</p>", "<p>x</p>"},
        {"a<p>&#8203;\xE2\x80\x8B\t</p>b", "ab"},
        {"<p></p>", "<p></p>"},
        {"<p> . </p>", "<p> . </p>"},
        {"<p class=\"x\"> </p>", "<p class=\"x\"> </p>"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(text_of(druvo::remove_empty_paragraphs(c.input), c.input), c.expected) << c.input;
    }
}

TEST(HtmlFinishing, TitleFromTheFirstLevelOneHeading) {
    // The level-two heading before it is skipped, tags inside are dropped, and blanks at both ends
    // are trimmed. The second level-one heading plays no part.
    EXPECT_EQ(druvo::title_from_first_h1("<h2>No</h2><h1 id=\"t\">\n <em>My</em> Title </h1><h1>B</h1>"),
              "My Title");
    // A heading left with nothing but blanks once its tags are gone gives no title, not an empty
    // one. One that is never closed gives none either.
    EXPECT_EQ(druvo::title_from_first_h1("<h1> <br> </h1>"), std::nullopt);
    EXPECT_EQ(druvo::title_from_first_h1("<h2>x</h2>"), std::nullopt);
    EXPECT_EQ(druvo::title_from_first_h1("<h1>open"), std::nullopt);
}

}  // namespace
