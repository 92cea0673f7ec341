// Figures and media in the rendered HTML: automatic media from sibling
// files, image captions, and the paragraph wrappers around figures.
#include "core/figures_media.h"

#include <gtest/gtest.h>

#include <string>

#include "core/c_string.h"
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

TEST(ImageCaptions, CaptionFromTitleThenAlt) {
    const struct {
        const char *html;
        int titles_only;
        const char *expected;
    } cases[] = {
        {"<img src=\"x\" alt=\"A\" title=\"T\">", 0,
         "<figure><img src=\"x\" alt=\"A\" title=\"T\"><figcaption>T</figcaption></figure>"},
        {"<img src=\"x\" alt=\" A \" />", 0,
         "<figure><img src=\"x\" alt=\" A \" /><figcaption>A</figcaption></figure>"},
        {"<img src=\"x\" alt=\"A\">", 1, "<img src=\"x\" alt=\"A\">"},
        {"<img src=\"x\" alt=\"\">", 0, "<img src=\"x\" alt=\"\">"},
        {"<img src=\"x\" alt=\"A\" caption=\"C\">", 0,
         "<figure><img src=\"x\" alt=\"A\"><figcaption>C</figcaption></figure>"},
    };
    for (const auto &c : cases) EXPECT_EQ(captions(c.html, 1, c.titles_only), c.expected) << c.html;
    // Captions off: only an explicit caption makes a figure.
    EXPECT_EQ(captions("<img src=\"x\" alt=\"A\" title=\"T\">", 0), "<img src=\"x\" alt=\"A\" title=\"T\">");
    EXPECT_EQ(captions("<img caption=\"C\" src=\"x\">", 0),
              "<figure><img src=\"x\"><figcaption>C</figcaption></figure>");
}

TEST(ImageCaptions, FigAltIsForReadersAndAltBecomesTheCaption) {
    const struct {
        const char *html;
        int on;
        const char *expected;
    } cases[] = {
        {"<img src=\"x\" alt=\"Shown\" fig-alt=\"Read\">", 1,
         "<figure><img src=\"x\" alt=\"Read\"><figcaption>Shown</figcaption></figure>"},
        {"<img src=\"x\" alt=\"Shown\" title=\"T\" fig-alt=\"Read\">", 0,
         "<figure><img src=\"x\" alt=\"Read\" title=\"T\"><figcaption>Shown</figcaption></figure>"},
        {"<img fig-alt=\"Read\" src=\"x\" alt=\"Shown\">", 1,
         "<figure><img src=\"x\" alt=\"Read\"><figcaption>Shown</figcaption></figure>"},
        // Without alt, one is added inside the tag, before a closing "/>".
        {"<img src=\"x\" fig-alt=\"Read\" />", 0, "<img src=\"x\" alt=\"Read\" />"},
    };
    for (const auto &c : cases) EXPECT_EQ(captions(c.html, c.on), c.expected) << c.html;

    // A long text for readers is kept whole.
    const std::string long_alt(2000, 'r');
    EXPECT_EQ(captions("<img src=\"x\" fig-alt=\"" + long_alt + "\">", 0),
              "<img src=\"x\" alt=\"" + long_alt + "\">");
}

TEST(ImageCaptions, PicturesAndExistingFigures) {
    const std::string picture = "<picture><source srcset=\"a.webp\"><img src=\"a.png\" alt=\"A\"></picture>";
    EXPECT_EQ(captions(picture), "<figure>" + picture + "<figcaption>A</figcaption></figure>");
    EXPECT_EQ(captions(picture, 0), picture);
    // An image already in a figure gets no second one; nor does a picture.
    const std::string figure = "<figure><img src=\"x\" alt=\"A\"><figcaption>F</figcaption></figure>";
    EXPECT_EQ(captions(figure), figure);
    EXPECT_EQ(captions("<figure>" + picture + "</figure>"), "<figure>" + picture + "</figure>");
    // After the figure closes, images get figures again.
    EXPECT_EQ(captions(figure + "<img alt=\"B\">"),
              figure + "<figure><img alt=\"B\"><figcaption>B</figcaption></figure>");
    // Inside a picture that never closes, images stay.
    EXPECT_EQ(captions("<picture><img alt=\"A\">"), "<picture><img alt=\"A\">");
}

TEST(ImageCaptions, CaptionsCannotBringMarkup) {
    EXPECT_EQ(captions("<img alt='<script>x</script>' src=\"x\">"),
              "<figure><img alt='<script>x</script>' src=\"x\"><figcaption>&lt;script&gt;x&lt;/"
              "script&gt;</figcaption></figure>");
    EXPECT_EQ(captions("<img alt=\"a &amp; b\">"),
              "<figure><img alt=\"a &amp; b\"><figcaption>a &amp; b</figcaption></figure>");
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
        {"<p><figure>a</figure> text</p>", "<p><figure>a</figure> text</p>"},
        {"<p><figure>a</p>", "<p><figure>a</p>"},
        {"<pre><figure>a</figure></pre>", "<pre><figure>a</figure></pre>"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(take(druvo_strip_block_paragraph_wrapper(c.html)), c.expected) << c.html;
    }
    EXPECT_EQ(druvo_strip_block_paragraph_wrapper(nullptr), nullptr);
}

TEST(ParagraphWrappers, PipelineMakesFiguresFromCaptionedImages) {
    EXPECT_EQ(druvo::testing::convert("![Alt](a.png \"Title\")\n", DRUVO_MODE_UNIFIED),
              "<figure><img src=\"a.png\" alt=\"Alt\" title=\"Title\" "
              "/><figcaption>Title</figcaption></figure>\n");
}

}  // namespace
