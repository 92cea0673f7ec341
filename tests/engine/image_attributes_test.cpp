// Image attributes end to end: what an author writes after an image, in a
// list, in a size comment or on a reference definition, and the img,
// picture and video markup the page gets; then the pass's own contract.
#include "passes/source/image_attributes.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "base/c_string.h"
#include "druvo.h"
#include "engine_test_support.h"

namespace {

using druvo::testing::convert;

// One row of the table below: the Markdown is converted in the given mode, and the page is
// searched for the two strings. The struct holds only pointers to literals, so copying it into the
// test framework is cheap and leaves nothing to free.
struct ImageCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits or underscores.
    const char *name;
    int mode;
    const char *markdown;
    const char *expected;   // must be in the HTML
    const char *forbidden;  // must not be (nullptr: nothing)
};

// GoogleTest uses this to print the parameter; without it a failure would show the struct's raw
// bytes. It sits in the same namespace as ImageCase so that lookup finds it.
std::ostream &operator<<(std::ostream &out, const ImageCase &c) { return out << c.name; }

// Empty on purpose: it only ties the parameter type to the test below, and the rows need no setup.
class ImageMarkup : public ::testing::TestWithParam<ImageCase> {};

TEST_P(ImageMarkup, GivesTheMarkupAsked) {
    const ImageCase &c = GetParam();
    const std::string html = convert(c.markdown, c.mode);
    // A search, because convert may wrap the markup in more HTML than a row spells out, such as
    // the figure around an image standing alone.
    EXPECT_NE(html.find(c.expected), std::string::npos) << html;
    // The null check matters, since std::string::find must not be given a null pointer. A
    // forbidden string catches leftovers that the expected one cannot: in PairsAfterTheAddress the
    // unquoted width=640 would mean that the written text reached the page beside the finished
    // width="640".
    if (c.forbidden != nullptr) {
        EXPECT_EQ(html.find(c.forbidden), std::string::npos) << html;
    }
}

constexpr int kUnified = DRUVO_MODE_UNIFIED;

const ImageCase kImageCases[] = {
    // Attributes after the address, in a list, in a size comment.
    {"PairsAfterTheAddress", kUnified, "![chart](img/chart.png width=640 title=\"Sales\")\n",
     "<img width=\"640\" title=\"Sales\" src=\"img/chart.png\" alt=\"chart\" />", "width=640"},
    {"ListAfterTheImage", kUnified, "![c](c.png){.framed #fig1}\n",
     "<img id=\"fig1\" class=\"framed\" src=\"c.png\" alt=\"c\" />", "{"},
    {"SizeCommentValuesEscapedOnce", kUnified,
     "![s](s.png)<!--{\"height\":120,\"class\":\"shot wide\",\"title\":\"a \\\"q\\\" & b\"}-->\n",
     "<img class=\"shot wide\" height=\"120\" title=\"a &quot;q&quot; &amp; b\" src=\"s.png\"",
     "<!--"},
    {"QuotedTitleBeforePairs", kUnified, "![k](k.png \"T\" width=5)\n",
     "<img width=\"5\" title=\"T\" src=\"k.png\" alt=\"k\" />", nullptr},
    {"TitleAloneLeftToTheParser", kUnified, "![cat](cat.png \"A cat\")\n",
     "<img src=\"cat.png\" alt=\"cat\" title=\"A cat\" />", nullptr},
    {"ParenthesisedTitleLeftToTheParser", kUnified, "![cat](cat.png (A cat))\n",
     "<img src=\"cat.png\" alt=\"cat\" title=\"A cat\" />", nullptr},
    {"ParenthesesInsideAttributeText", kUnified, "![g](g.png data-x=f(1) width=2)\n",
     "<img width=\"2\" data-x=\"f(1)\" src=\"g.png\" alt=\"g\" />", nullptr},

    // Densities, formats, videos and automatic media.
    {"ThreeDensities", kUnified, "![r](r.png @3x)\n",
     "<img srcset=\"r.png 1x, r@2x.png 2x, r@3x.png 3x\" src=\"r.png\" alt=\"r\" />", nullptr},
    {"DensityThenAttributes", kUnified, "![cat](cat.png @2x width=300)\n",
     "<img srcset=\"cat.png 1x, cat@2x.png 2x\" width=\"300\" src=\"cat.png\"", nullptr},
    {"VariantsKeepHostQueryAndEscaping", kUnified,
     "![a](https://cdn.example.com/img/a.png?v=2&x=1 @2x)\n",
     "srcset=\"https://cdn.example.com/img/a.png?v=2&amp;x=1 1x, "
     "https://cdn.example.com/img/a@2x.png?v=2&amp;x=1 2x\"",
     nullptr},
    {"NoVariantWithoutExtension", kUnified, "![a](https://example.com/logo @2x)\n",
     "<img src=\"https://example.com/logo\" alt=\"a\" />", "srcset"},
    {"WebpPictureAtTwoDensities", kUnified, "![p](photo.jpg webp @2x)\n",
     "<picture><source type=\"image/webp\" srcset=\"photo.webp 1x, photo@2x.webp 2x\">"
     "<img src=\"photo.jpg\" alt=\"p\"></picture>",
     nullptr},
    {"AvifPicture", kUnified, "![q](photo.jpg avif)\n",
     "<picture><source type=\"image/avif\" srcset=\"photo.avif 1x\"><img src=\"photo.jpg\" "
     "alt=\"q\"></picture>",
     nullptr},
    {"WebmVideo", kUnified, "![clip](clip.webm)\n",
     "<video title=\"clip\"><source src=\"clip.webm\" type=\"video/webm\"></video>", "<img"},
    {"VideoWithOtherSources", kUnified, "![clip](clip.MP4 webm)\n",
     "<video title=\"clip\"><source src=\"clip.webm\" type=\"video/webm\"><source "
     "src=\"clip.MP4\" type=\"video/mp4\"></video>",
     nullptr},
    {"AnyFormatIsAutomatic", kUnified, "![m](movie.*)\n", "data-druvo-replace-auto=1", nullptr},

    // Addresses.
    {"SpacesEncoded", kUnified, "![plan](floor plan v2.png)\n",
     "<img src=\"floor%20plan%20v2.png\" alt=\"plan\" />", nullptr},
    {"SpacedAddressWithAttributes", kUnified, "![a](my pic.png width=3 \"T\")\n",
     "<img width=\"3\" title=\"T\" src=\"my%20pic.png\" alt=\"a\" />", nullptr},
    {"GfmKeepsAddress", DRUVO_MODE_GFM, "![plan](floor plan v2.png)\n",
     "<p>![plan](floor plan v2.png)</p>", nullptr},
    {"CommonMarkKeepsAddressTakesAttributes", DRUVO_MODE_COMMONMARK,
     "![a](a%20b.png width=3)\n", "<img width=\"3\" src=\"a%20b.png\" alt=\"a\" />", nullptr},

    // Reference definitions.
    {"DefinitionWithSize", kUnified, "![Badge][b]\n\n[b]: img/badge.png height=32\n",
     "<img height=\"32\" src=\"img/badge.png\" alt=\"Badge\" />", "[b]:"},
    {"DefinitionTitleStaysListTaken", kUnified,
     "![x][Big  Logo] ![Logo][]\n\n[big logo]: logo.png \"Logo\" {.brand}\n[logo]: l.png "
     "width=8\n",
     "<img class=\"brand\" src=\"logo.png\" alt=\"x\" title=\"Logo\" /> <img width=\"8\" "
     "src=\"l.png\" alt=\"Logo\" />",
     nullptr},
    {"ShortcutReference", kUnified, "![Logo]\n\n[logo]: l.png width=8\n",
     "<img width=\"8\" src=\"l.png\" alt=\"Logo\" />", nullptr},
    {"DefinitionAfterHeading", kUnified, "# T\n[d]: d.png width=4\n\n![d]\n",
     "<img width=\"4\" src=\"d.png\" alt=\"d\" />", nullptr},
    {"DefinitionCannotInterruptParagraph", kUnified, "Para\n[e]: e.png width=4\n",
     "[e]: e.png width=4", nullptr},
    {"FootnoteDefinitionLeftAlone", kUnified, "Text[^n]\n\n[^n]: width=3 note\n", "width=3",
     nullptr},

    // Pairing: each image keeps its own attributes.
    {"SameAddressTwice", kUnified, "![a](same.png) ![b](same.png width=10)\n",
     "<img src=\"same.png\" alt=\"a\" /> <img width=\"10\" src=\"same.png\" alt=\"b\" />",
     nullptr},
    {"ReferenceImageCountsForItsAddress", kUnified,
     "![r] ![b](same.png width=10)\n\n[r]: same.png\n",
     "<img src=\"same.png\" alt=\"r\" /> <img width=\"10\" src=\"same.png\" alt=\"b\" />",
     nullptr},
    {"ImageWithoutAttributesBeforeOne", kUnified, "![a](a.png) ![b](b.png width=2)\n",
     "<img src=\"a.png\" alt=\"a\" /> <img width=\"2\" src=\"b.png\" alt=\"b\" />", nullptr},

    // Each image takes its own attributes, once: a raw <img> of the same
    // address is another element, and so is an inline image naming a
    // definition's file.
    {"RawImgBeforeImageOfSameAddress", kUnified, "<img src=\"a.png\">\n\n![q](a.png){width=50%}\n",
     "<img src=\"a.png\">\n<figure><img style=\"width: 50%\" src=\"a.png\" alt=\"q\" />",
     "style=\"width: 50%\" src=\"a.png\">"},
    {"RawImgBetweenImagesOfSameAddress", kUnified,
     "<img src=\"a.png\"> ![q](a.png){.x} <img src=\"a.png\"> ![r](a.png)\n",
     "<p><img src=\"a.png\"> <img class=\"x\" src=\"a.png\" alt=\"q\" /> <img src=\"a.png\"> "
     "<img src=\"a.png\" alt=\"r\" /></p>",
     nullptr},
    {"DefinitionAttributesOnlyWhereUsed", kUnified,
     "[ref]: pic.png width=300 \"T\"\n\n![i](pic.png 'x')\n\n![r][ref]\n",
     "<figure><img src=\"pic.png\" alt=\"i\" title=\"x\" /><figcaption>x</figcaption></figure>\n"
     "<figure><img width=\"300\" title=\"T\" src=\"pic.png\" alt=\"r\" />",
     "title=\"T\" src=\"pic.png\" alt=\"i\""},
    {"ListRepeatingAnAttribute", kUnified, "Text ![i](x.png){: data-x=1 data-x=2 .a class=b}\n",
     "<img class=\"a b\" data-x=\"2\" src=\"x.png\" alt=\"i\" />", "data-x=\"1\""},
    {"ListTitleOverWrittenTitle", kUnified, "Text ![i](p.png \"x\"){title=\"y\"}\n",
     "<img title=\"y\" src=\"p.png\" alt=\"i\" />", "title=\"x\""},
    {"ListAndPairsSayTheSameKey", kUnified, "Text ![i](p.png width=3 data-k=a){data-k=b width=4}\n",
     "<img width=\"4\" data-k=\"b\" src=\"p.png\" alt=\"i\" />", "data-k=\"a\""},

    // Code is left as written.
    {"CodeSpan", kUnified, "`![x](a.png width=3)`\n", "<code>![x](a.png width=3)</code>",
     nullptr},
    {"FencedCode", kUnified, "```\n![x](a.png width=3)\n```\n",
     "<code>![x](a.png width=3)\n</code>", nullptr},
    {"IndentedCode", kUnified, "Text\n\n    ![x](a.png width=3)\n",
     "<code>![x](a.png width=3)\n</code>", nullptr},
    {"IndentedListContentIsNoCode", kUnified, "1. Step\n\n    ![s](s.png width=30)\n",
     "<img width=\"30\" src=\"s.png\" alt=\"s\" />", nullptr},
    {"EscapedBangIsNoImage", kUnified, "\\![x](a.png width=3)\n", "<p>![x](a.png width=3)</p>",
     nullptr},

    // Kramdown: attribute text only, no lists, comments or automatic media.
    {"KramdownPairs", DRUVO_MODE_KRAMDOWN, "![a](b.png width=3)\n",
     "<img width=\"3\" src=\"b.png\" alt=\"a\" />", nullptr},
    {"KramdownKeepsSizeComment", DRUVO_MODE_KRAMDOWN, "![d](d.png)<!--{\"width\":7}-->\n",
     "<img src=\"d.png\" alt=\"d\" /><!--{\"width\":7}-->", "width=\"7\""},
    {"KramdownNoAutomaticMedia", DRUVO_MODE_KRAMDOWN, "![m](m.*)\n",
     "<img src=\"m.*\" alt=\"m\" />", "data-druvo"},
    {"KramdownQuoteStartsATitle", DRUVO_MODE_KRAMDOWN, "![e](e.png \"T\" width=4)\n",
     "width=4", "width=\""},
};

// The lambda names each test after its row, giving
// Images/ImageMarkup.GivesTheMarkupAsked/WebmVideo instead of a number, so a single row can be
// picked with a filter.
INSTANTIATE_TEST_SUITE_P(Images, ImageMarkup, ::testing::ValuesIn(kImageCases),
                         [](const auto &param) { return std::string(param.param.name); });

// ---- The text pass's contract ----------------------------------------------------------

struct TextPassResult {
    // The marker keeps "no new text" apart from an empty result, which a plain empty string could
    // not.
    std::string text;  // "<NULL>" when the pass kept the text
    // Starts as null so that the destructor has a defined value to pass on, even when the pass
    // records nothing.
    druvo_image_attribute_entry *entries = nullptr;
    // Frees the list even when an ASSERT leaves the test early. A copy would share the pointer and
    // free the list twice, which is why run_text_pass fills a result by reference instead of
    // returning one.
    ~TextPassResult() { druvo_free_image_attributes(entries); }
};

// Takes a result that has not been used yet: the pass writes its list through the pointer, and a
// list already held there could no longer be freed.
void run_text_pass(const char *text, int mode, TextPassResult &result) {
    druvo::CString out(druvo_preprocess_image_attributes(text, &result.entries, mode));
    // The text is copied out before the holder releases the buffer at the end of the function.
    result.text = out ? out.get() : "<NULL>";
}

// A link is no image, and a quoted title alone counts as no attribute, in an image or in a
// definition. In all three texts there is nothing to cut, so the pass reports null and records no
// entries.
TEST(ImageTextPass, KeepsTextWithoutImagesOrAttributes) {
    for (const char *text : {"No images [here](x.png).", "![a](a.png) and ![b](b.png \"t\")",
                             "[a]: a.png \"title\""}) {
        // Declared inside the loop so that each text starts with an empty list and frees it before
        // the next.
        TextPassResult result;
        run_text_pass(text, DRUVO_MODE_UNIFIED, result);
        EXPECT_EQ(result.text, "<NULL>") << text;
        EXPECT_EQ(result.entries, nullptr) << text;
    }
    TextPassResult unknown_mode;
    // The text does hold an attribute, so only the mode can be the reason that it is kept.
    run_text_pass("![a](a.png width=1)", 6, unknown_mode);
    EXPECT_EQ(unknown_mode.text, "<NULL>");
    EXPECT_EQ(unknown_mode.entries, nullptr);
}

// Images are counted from 0 over the whole text and again for each address. Here a, b and c are
// images 0, 1 and 2; for x.png, a has ordinal 0 and c has ordinal 1, while b has ordinal 0 for
// y.png. Image a has no attributes and so no entry, yet it still uses up its numbers.
TEST(ImageTextPass, NumbersImagesPerAddressInTextOrder) {
    TextPassResult result;
    run_text_pass("![a](x.png) ![b](y.png w=1) ![c](x.png w=2)\n\n[r]: x.png w=3\n",
                  DRUVO_MODE_UNIFIED, result);
    // Each attribute goes together with the space before it, and the definition stays in place
    // with its bare address.
    EXPECT_EQ(result.text, "![a](x.png) ![b](y.png) ![c](x.png)\n\n[r]: x.png\n");
    // Newest first: the definition, then the images.
    const druvo_image_attribute_entry *entry = result.entries;
    // ASSERT, because the lines after it read through the pointer; a shorter list should end the
    // test, not crash it.
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->url, "x.png");
    // A definition is not an image in the text, so it gets -1 and is known by its label instead.
    EXPECT_EQ(entry->image_number, -1);
    EXPECT_STREQ(entry->reference, "r");
    entry = entry->next;
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->url, "x.png");
    EXPECT_EQ(entry->image_number, 2);
    // The plain image a came first with this address. If it were not counted, the width given to c
    // would end up on a.
    EXPECT_EQ(entry->address_ordinal, 1);
    entry = entry->next;
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->url, "y.png");
    EXPECT_EQ(entry->address_ordinal, 0);
    // Three entries in all: the definition, c and b. An entry for a would show up here.
    EXPECT_EQ(entry->next, nullptr);
}

TEST(ImageTextPass, DebugLinesDescribeThePass) {
    // Set before the pass runs and held in a local object, as is the capture on the next line, so
    // both last for the whole test.
    druvo::testing::ScopedEnv debug("DRUVO_DEBUG_PIPELINE", "1");
    druvo::testing::CapturedStderr captured;
    TextPassResult result;
    run_text_pass("![Badge][b] ![c](c.png @2x)\n\n[b]: b.png height=3\n", DRUVO_MODE_UNIFIED,
                  result);
    // Read only after the pass has returned, when all its lines have been written.
    const std::string log = captured.text();
    // The input is 49 bytes: 27 for the first line, two newlines, 19 for the definition and a
    // final newline. The reference image yields an entry of its own with index 0, beside the
    // definition's entry with index -1. Strings ending in a newline pin down the rest of the line;
    // the first and last leave it open, so the output length is not fixed.
    for (const char *line : {
             "[DRUVO_DEBUG] preprocess_image_attributes in (len=49): ![Badge][b]",
             "[DRUVO_DEBUG] expand ref [b] -> inline image\n",
             "[DRUVO_DEBUG] image_attr_entries:\n",
             "  - url=\"c.png\" index=1 ref=\"\" has_2x=yes\n",
             "  - url=\"b.png\" index=0 ref=\"b\" has_2x=no\n",
             "  - url=\"b.png\" index=-1 ref=\"b\" has_2x=no\n",
             "[DRUVO_DEBUG] preprocess_image_attributes out (len=",
         }) {
        // Each line is searched for on its own, so their order in the log is not checked.
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
}

}  // namespace
