// Figures and media in the rendered HTML: automatic media from sibling
// files, image captions, and the paragraph wrappers around figures.
#include "passes/html/figures_media.h"

#include <gtest/gtest.h>

#include <string>

#include "base/c_string.h"
#include "engine_test_support.h"

namespace {

using druvo::testing::TempDir;

std::string take(char *result) {
    if (result == nullptr) return "<NULL>";
    druvo::CString owned(result);
    return owned.get();
}

std::string auto_media(const std::string &html, const char *base) {
    return take(druvo_expand_auto_media(html.c_str(), base));
}

std::string auto_image(const std::string &src, const std::string &alt = "") {
    return "<img src=\"" + src + "\" alt=\"" + alt + "\" data-druvo-replace-auto=1 />";
}

// A folder of empty sibling files.
class MediaFolder : public ::testing::Test {
protected:
    void add(std::initializer_list<const char *> names) {
        for (const char *name : names) folder_.write(name, "x");
    }
    std::string expand(const std::string &html) { return auto_media(html, base_.c_str()); }

    TempDir folder_;
    std::string base_ = folder_.path().string();
};

TEST_F(MediaFolder, VideoFromTheFirstExistingExtension) {
    add({"clip.mp4", "clip.webm"});
    EXPECT_EQ(expand("<p>" + auto_image("clip.*") + "</p>"),
              "<p><video><source src=\"clip.webm\" type=\"video/webm\"><source src=\"clip.mp4\" "
              "type=\"video/mp4\"><source src=\"clip.mp4\" type=\"video/mp4\"></video></p>");
    add({"talk.ogv", "talk.ogg"});
    EXPECT_EQ(expand(auto_image("talk.ogv", "A &amp; B")),
              "<video title=\"A &amp; B\"><source src=\"talk.ogg\" type=\"video/ogg\"><source "
              "src=\"talk.ogv\" type=\"video/ogg\"></video>");
}

TEST_F(MediaFolder, PictureAndDensityVariants) {
    add({"a.png", "a@2x.png", "a.webp"});
    EXPECT_EQ(expand(auto_image("a.png", "Alt")),
              "<picture><source type=\"image/webp\" srcset=\"a.webp 1x\"><img src=\"a.png\" "
              "alt=\"Alt\" srcset=\"a.png 1x, a@2x.png 2x\"></picture>");

    add({"b.jpg", "b@3x.jpg"});
    EXPECT_EQ(expand("<img title=\"T\" src=\"b.*\" data-druvo-replace-auto=1 alt=\"\">"),
              "<img src=\"b.jpg\" alt=\"\" title=\"T\" srcset=\"b.jpg 1x, b@3x.jpg 3x\">");

    // Only variants that exist are offered: no 1x AVIF that is not there.
    add({"c.png", "c.avif", "c@2x.avif", "c@2x.webp"});
    EXPECT_EQ(expand(auto_image("c.png")),
              "<picture><source type=\"image/avif\" srcset=\"c.avif 1x, c@2x.avif 2x\"><source "
              "type=\"image/webp\" srcset=\"c@2x.webp 2x\"><img src=\"c.png\" alt=\"\"></picture>");
}

TEST_F(MediaFolder, TagsStayWhenNothingApplies) {
    add({"lone.png", "sub/x"});
    const std::string cases[] = {
        auto_image("lone.png"),                         // no variants
        auto_image("missing.*"),                        // no file
        auto_image("/abs/clip.mp4"),                    // absolute
        auto_image("https://x.io/clip.mp4"),            // URL
        "<img src=\"clip.mp4\" alt=\"\">",              // not flagged
        "<p>text</p>",
    };
    for (const std::string &html : cases) EXPECT_EQ(expand(html), html);
    // No base directory: a copy.
    add({"d.mp4"});
    EXPECT_EQ(auto_media(auto_image("d.mp4"), nullptr), auto_image("d.mp4"));
    EXPECT_EQ(auto_media(auto_image("d.mp4"), ""), auto_image("d.mp4"));
    // A tag without an end is text.
    EXPECT_EQ(expand("<img src=\"d.mp4\" data-druvo-replace-auto=1"),
              "<img src=\"d.mp4\" data-druvo-replace-auto=1");
    EXPECT_EQ(druvo_expand_auto_media(nullptr, base_.c_str()), nullptr);
}

// ---- Image captions ------------------------------------------------------------------

std::string captions(const std::string &html, int on = 1, int titles_only = 0) {
    return take(druvo_convert_image_captions(html.c_str(), on, titles_only));
}

// An element alone in its paragraph, the only place where figures are made.
std::string alone(const std::string &element) { return "<p>" + element + "</p>"; }

// What the caption pass makes of it (the paragraph goes in a later pass).
std::string figure(const std::string &content, const std::string &caption) {
    return alone("<figure>" + content + "<figcaption>" + caption + "</figcaption></figure>");
}

TEST(ImageCaptions, CaptionFromTitleThenAlt) {
    const struct {
        const char *img;
        int titles_only;
        const char *caption;  // none: no figure
    } cases[] = {
        {"<img src=\"x\" alt=\"A\" title=\"T\">", 0, "T"},
        {"<img src=\"x\" alt=\" A \" />", 0, "A"},
        {"<img src=\"x\" alt=\"A\">", 1, nullptr},
        {"<img src=\"x\" alt=\"\">", 0, nullptr},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(captions(alone(c.img), 1, c.titles_only),
                  c.caption == nullptr ? alone(c.img) : figure(c.img, c.caption))
            << c.img;
    }
    // The caption attribute goes from the tag into the caption, captions on or off.
    EXPECT_EQ(captions(alone("<img src=\"x\" alt=\"A\" caption=\"C\">")),
              figure("<img src=\"x\" alt=\"A\">", "C"));
    EXPECT_EQ(captions(alone("<img caption=\"C\" src=\"x\">"), 0), figure("<img src=\"x\">", "C"));
    // Captions off: title and alt make no figure.
    EXPECT_EQ(captions(alone("<img src=\"x\" alt=\"A\" title=\"T\">"), 0),
              alone("<img src=\"x\" alt=\"A\" title=\"T\">"));
}

TEST(ImageCaptions, FigAltIsForReadersAndAltBecomesTheCaption) {
    const struct {
        const char *html;
        int on;
        std::string expected;
    } cases[] = {
        {"<p><img src=\"x\" alt=\"Shown\" fig-alt=\"Read\"></p>", 1,
         figure("<img src=\"x\" alt=\"Read\">", "Shown")},
        {"<p><img src=\"x\" alt=\"Shown\" title=\"T\" fig-alt=\"Read\"></p>", 0,
         figure("<img src=\"x\" alt=\"Read\" title=\"T\">", "Shown")},
        {"<p><img fig-alt=\"Read\" src=\"x\" alt=\"Shown\"></p>", 1,
         figure("<img src=\"x\" alt=\"Read\">", "Shown")},
        // Without alt, one is added inside the tag, before a closing "/>".
        {"<p><img src=\"x\" fig-alt=\"Read\" /></p>", 0, alone("<img src=\"x\" alt=\"Read\" />")},
        // Readers get fig-alt also where no figure can be made.
        {"<p>a <img src=\"x\" alt=\"Shown\" fig-alt=\"Read\"> b</p>", 1,
         "<p>a <img src=\"x\" alt=\"Read\"> b</p>"},
        {"<img fig-alt=\"Read\" src=\"x\" alt=\"Shown\">", 0, "<img src=\"x\" alt=\"Read\">"},
    };
    for (const auto &c : cases) EXPECT_EQ(captions(c.html, c.on), c.expected) << c.html;

    // A long text for readers is kept whole.
    const std::string long_alt(2000, 'r');
    EXPECT_EQ(captions("<img src=\"x\" fig-alt=\"" + long_alt + "\">", 0),
              "<img src=\"x\" alt=\"" + long_alt + "\">");
}

// A figure is a block: one made among text would split the paragraph, and
// one inside <p> or <a> is invalid HTML.
TEST(ImageCaptions, OnlyImagesAloneInTheirParagraphBecomeFigures) {
    const std::string img = "<img src=\"i.png\" alt=\"A\">";
    const std::string linked = "<a href=\"/u\">" + img + "</a>";
    const std::string picture = "<picture><source srcset=\"a.webp\">" + img + "</picture>";
    const struct {
        std::string html;
        std::string expected;  // empty: unchanged
    } cases[] = {
        {alone(img), figure(img, "A")},
        {"<p class=\"c\">\n " + img + " \n</p>",
         "<p class=\"c\">\n <figure>" + img + "<figcaption>A</figcaption></figure> \n</p>"},
        {"<P>" + img + "</P>", "<P><figure>" + img + "<figcaption>A</figcaption></figure></P>"},
        // The figure goes around the link, so that no block sits in <a>.
        {alone(linked), figure(linked, "A")},
        {alone(picture), figure(picture, "A")},
        {alone("<a href=\"/u\">" + picture + "</a>"),
         figure("<a href=\"/u\">" + picture + "</a>", "A")},
        // Within text, beside other images or links, or outside any paragraph.
        {alone("an " + img + " in a sentence"), ""},
        {alone(img + "\n[]"), ""},
        {alone(img + " " + img), ""},
        {alone(img + "<br />"), ""},
        {alone(linked + " text"), ""},
        {alone("<a href=\"/u\">" + img + " text</a>"), ""},
        {alone("<a href=\"/u\"><a href=\"/v\">" + img + "</a></a>"), ""},
        {alone("<em>" + img + "</em>"), ""},
        {alone("text " + picture), ""},
        {alone("x <img src=\"i.png\" caption=\"C\">"), ""},
        {"<li>" + img + "</li>", ""},
        {img, ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(captions(c.html), c.expected.empty() ? c.html : c.expected) << c.html;
    }
}

TEST(ImageCaptions, PicturesAndExistingFigures) {
    const std::string picture = "<picture><source srcset=\"a.webp\"><img src=\"a.png\" alt=\"A\"></picture>";
    EXPECT_EQ(captions(alone(picture), 0), alone(picture));
    // An image already in a figure gets no second one; nor does a picture.
    const std::string figure_html =
        "<figure><p><img src=\"x\" alt=\"A\"></p><figcaption>F</figcaption></figure>";
    EXPECT_EQ(captions(figure_html), figure_html);
    EXPECT_EQ(captions("<figure>" + alone(picture) + "</figure>"),
              "<figure>" + alone(picture) + "</figure>");
    // After the figure closes, images get figures again.
    EXPECT_EQ(captions(figure_html + alone("<img alt=\"B\">")),
              figure_html + figure("<img alt=\"B\">", "B"));
    // Inside a picture that never closes, images stay.
    EXPECT_EQ(captions("<p><picture><img alt=\"A\"></p>"), "<p><picture><img alt=\"A\"></p>");
}

TEST(ImageCaptions, CaptionsCannotBringMarkup) {
    EXPECT_EQ(captions(alone("<img alt='<script>x</script>' src=\"x\">")),
              figure("<img alt='<script>x</script>' src=\"x\">", "&lt;script&gt;x&lt;/script&gt;"));
    EXPECT_EQ(captions(alone("<img alt=\"a &amp; b\">")),
              figure("<img alt=\"a &amp; b\">", "a &amp; b"));
}

// ---- Paragraph wrappers -------------------------------------------------------------------

TEST(ParagraphWrappers, ImagesInFiguresLoseTheirParagraph) {
    const struct {
        const char *html;
        const char *expected;
    } cases[] = {
        {"<figure>\n<p> <img src=\"x\" /> </p>\n</figure>", "<figure>\n<img src=\"x\" />\n</figure>"},
        {"<figure class=\"f\"><p class=\"c\">&lt; <img src=\"x\"></p></figure>",
         "<figure class=\"f\"><img src=\"x\"></figure>"},
        {"<p><img src=\"x\"></p>", "<p><img src=\"x\"></p>"},
        {"<figure><p><img src=\"x\"> text</p></figure>", "<figure><p><img src=\"x\"> text</p></figure>"},
        {"<figure></figure><p><img src=\"x\"></p>", "<figure></figure><p><img src=\"x\"></p>"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(take(druvo_strip_figure_paragraph_wrapper(c.html)), c.expected) << c.html;
    }
}

TEST(ParagraphWrappers, WholeBlocksLoseTheirParagraph) {
    const struct {
        const char *html;
        const char *expected;
    } cases[] = {
        {"<p><figure>a</figure></p>", "<figure>a</figure>"},
        {"<p>\n<video><source src=\"a\"></video>\n</p>x", "<video><source src=\"a\"></video>x"},
        {"<p><figure><figure>a</figure></figure></p>", "<figure><figure>a</figure></figure>"},
        {"<p><picture title=\"</picture>\"><img></picture></p>",
         "<picture title=\"</picture>\"><img></picture>"},
        {"<p><figure><img alt=\"</figure>\"></figure></p>", "<figure><img alt=\"</figure>\"></figure>"},
        {"<p title=\"<figure>\">x</p><p><figure>a</figure></p>",
         "<p title=\"<figure>\">x</p><figure>a</figure>"},
        {"<P><figure>a</figure></P>", "<figure>a</figure>"},
        {"<p><figure>a</figure> text</p>", "<p><figure>a</figure> text</p>"},
        {"<p><figure>a</p>", "<p><figure>a</p>"},
        {"<pre><figure>a</figure></pre>", "<pre><figure>a</figure></pre>"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(take(druvo_strip_block_paragraph_wrapper(c.html)), c.expected) << c.html;
    }
    EXPECT_EQ(druvo_strip_block_paragraph_wrapper(nullptr), nullptr);
}

// Through the whole pipeline: figures stand alone, without a paragraph
// around them, and images within text stay in it.
TEST(ParagraphWrappers, PipelineMakesFiguresOnlyOfLoneImages) {
    const struct {
        bool captions;
        const char *markdown;
        const char *expected;
    } cases[] = {
        {true, "![Alt](a.png \"Title\")\n",
         "<figure><img src=\"a.png\" alt=\"Alt\" title=\"Title\" "
         "/><figcaption>Title</figcaption></figure>\n"},
        {true, "[![moon](m.jpg)](/uri)\n",
         "<figure><a href=\"/uri\"><img src=\"m.jpg\" alt=\"moon\" /></a>"
         "<figcaption>moon</figcaption></figure>\n"},
        {true, "an ![icon](i.png) here\n", "<p>an <img src=\"i.png\" alt=\"icon\" /> here</p>\n"},
        {true, "- ![Alt](a.png)\n", "<ul>\n<li><img src=\"a.png\" alt=\"Alt\" /></li>\n</ul>\n"},
        // The caption attribute makes a figure with captions off, and none in text.
        {false, "[<img src=\"a.png\" caption=\"C\">](/u)\n",
         "<figure><a href=\"/u\"><img src=\"a.png\"></a><figcaption>C</figcaption></figure>\n"},
        {false, "A <img src=\"a.png\" caption=\"C\">\n",
         "<p>A <img src=\"a.png\" caption=\"C\"></p>\n"},
        // Captions off: the paragraph stays.
        {false, "![Alt](a.png \"Title\")\n",
         "<p><img src=\"a.png\" alt=\"Alt\" title=\"Title\" /></p>\n"},
    };
    for (const auto &c : cases) {
        druvo_options options = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
        options.image_captions = c.captions;
        EXPECT_EQ(druvo::testing::convert(c.markdown, options), c.expected) << c.markdown;
    }
}

TEST_F(MediaFolder, AutoPicturesAreFiguresOnlyAloneInTheirParagraph) {
    add({"a.png", "a.webp"});
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
    options.base_directory = base_.c_str();
    const std::string picture =
        "<picture><source type=\"image/webp\" srcset=\"a.webp 1x\"><img src=\"a.png\" "
        "alt=\"A\"></picture>";
    const std::string tag = "<img src=\"a.png\" alt=\"A\" data-druvo-replace-auto=1>";
    EXPECT_EQ(druvo::testing::convert("[" + tag + "](/u)\n", options),
              "<figure><a href=\"/u\">" + picture + "</a><figcaption>A</figcaption></figure>\n");
    EXPECT_EQ(druvo::testing::convert("See " + tag + " here\n", options),
              "<p>See " + picture + " here</p>\n");
}

}  // namespace
