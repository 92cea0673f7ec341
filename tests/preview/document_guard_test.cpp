// The document guard: what a document's HTML may not keep in the page, read
// the way a browser reads tags.
#include "preview/document_guard.h"

#include <gtest/gtest.h>

namespace {

using LTQLDocumentGuard::guardDocumentHTML;

struct Case {
    const char *name;
    const char *html;
    const char *guarded;
};

class DocumentGuardCases : public ::testing::TestWithParam<Case> {};

TEST_P(DocumentGuardCases, GuardsTheHTML) {
    EXPECT_EQ(guardDocumentHTML(GetParam().html).html, GetParam().guarded);
}

INSTANTIATE_TEST_SUITE_P(
    , DocumentGuardCases,
    ::testing::Values(
        // Ordinary HTML passes as written.
        Case{"plain", "<p class=\"a\">Text &amp; <em>more</em></p>\n<img src=\"data:image/png;base64,AA\" alt=\"x\">",
             "<p class=\"a\">Text &amp; <em>more</em></p>\n<img src=\"data:image/png;base64,AA\" alt=\"x\">"},
        Case{"web_image", "<img src=\"https://example.org/a.png\">", "<img src=\"https://example.org/a.png\">"},
        Case{"text_with_angles", "a < b <= c <3 </ >", "a < b <= c <3 </ >"},

        // meta, base and link go, in any spelling a parser accepts.
        Case{"refresh", "a<meta http-equiv=\"refresh\" content=\"0;url=chart.svg\">b", "ab"},
        Case{"upper_case", "<META HTTP-EQUIV=refresh CONTENT=\"0;URL=http://x/\">", ""},
        Case{"slash_separated", "<meta/http-equiv=refresh/content=0;url=x>", ""},
        Case{"quoted_gt", "<meta content=\"a>b\" http-equiv=refresh>after", "after"},
        Case{"base", "<base href=\"http://x/\"><a href=\"p\">p</a>", "<a href=\"p\">p</a>"},
        Case{"links", "<link rel=stylesheet href=//x/a.css><LINK rel=prefetch href=http://x/>", ""},
        Case{"not_meta", "<metadata>m</metadata><linked>l</linked>", "<metadata>m</metadata><linked>l</linked>"},

        // Wherever the scanner does not take them for tags, they cannot
        // become tags either.
        Case{"in_comment", "<!-- <meta http-equiv=refresh> -->", "<!-- &lt;meta http-equiv=refresh> -->"},
        Case{"in_raw_text", "<style><link rel=x></style>", "<style>&lt;link rel=x></style>"},
        Case{"in_attribute", "<p title=\"<meta x>\">t</p>", "<p title=\"&lt;meta x>\">t</p>"},
        Case{"joined", "<<meta x>meta http-equiv=refresh content=0;url=y>", "&lt;meta http-equiv=refresh content=0;url=y>"},
        Case{"at_the_end", "text <meta", "text "},
        Case{"joined_image", "<<meta x>img src=p.png>", "&lt;img src=p.png>"},

        // Tags and constructs cut off by the end would swallow the page.
        Case{"open_tag", "<p>text</p><img src=\"a.png", "<p>text</p>"},
        Case{"open_end_tag", "<p>text</p", "<p>text"},
        Case{"open_comment", "a<!-- b", "a<!-- b-->"},
        Case{"open_raw_text", "<textarea>a <b>", "<textarea>a <b></textarea>"},
        Case{"raw_text_end_cut_off", "<iframe>x</iframe", "<iframe>x</iframe</iframe>"},
        Case{"raw_text_end_tag_cut_off", "<iframe>x</iframe a='b", "<iframe>x</iframe>"},
        Case{"open_declaration", "<!doctype", "<!doctype>"},

        // Images the preview did not embed lose their address, not their
        // alt text; data and web addresses stay.
        Case{"outside_image", "<img src=\"../../elsewhere/pic.png\" alt=\"Pic\">", "<img  alt=\"Pic\">"},
        Case{"absolute_image", "<img alt=Pic src=/etc/pic.png>", "<img alt=Pic >"},
        Case{"file_url", "<IMG SRC='file:///home/u/pic.png'alt=\"Pic\">", "<IMG alt=\"Pic\">"},
        Case{"protocol_relative", "<img src=\"//host/pic.png\">", "<img >"},
        Case{"hidden_scheme", "<img src=\"&#104;ttp://x/a.png\">", "<img >"},
        Case{"repeated_src", "<img src=\"a.png\" src=\"http://x/b.png\">", "<img  >"},
        Case{"repeated_after_allowed", "<img src=\"http://x/a.png\" src=\"b.png\">", "<img src=\"http://x/a.png\" >"},
        Case{"srcset", "<img srcset=\"data:image/png;base64,AA 1x, ../p.png 2x\" alt=a>", "<img  alt=a>"},
        Case{"web_srcset", "<img srcset=\"http://x/a.png 1x,https://x/b.png 2x\">",
             "<img srcset=\"http://x/a.png 1x,https://x/b.png 2x\">"},
        Case{"picture_source", "<picture><source srcset=\"p.png\"><source src=\"movie.mp4\"></picture>",
             "<picture><source ><source src=\"movie.mp4\"></picture>"},
        Case{"image_input", "<input type=image src=p.png>", "<input type=image >"},
        Case{"poster", "<video src=\"movie.mp4\" poster=\"/p.png\"></video>", "<video src=\"movie.mp4\" ></video>"},
        Case{"background", "<table background=\"p.png\"><td background=http://x/p.png>",
             "<table ><td background=http://x/p.png>"},
        Case{"svg_image", "<svg><image href=\"p.png\"/><use xlink:href=\"#shape\"/><use href=\"s.svg#a\"/></svg>",
             "<svg><image /><use xlink:href=\"#shape\"/><use /></svg>"},
        // Raw text is not markup: nothing in it changes.
        Case{"script_text", "<script>var s = '<img src=p.png>';</script>", "<script>var s = '<img src=p.png>';</script>"}),
    [](const ::testing::TestParamInfo<Case> &param) { return std::string(param.param.name); });

TEST(DocumentGuard, ListsTheWebAddressesOfImagesOnce) {
    const auto guarded = guardDocumentHTML(
        "<img src=\"http://x/a.png?b=1&amp;c=2\"><img src='https://y/b.png'>"
        "<img src=\"http://x/a.png?b=1&amp;c=2\"><img src=\"data:image/png;base64,AA\">"
        "<img src=local.png><input type=image src=\"http://z/c.png\">"
        "<!-- <img src=\"http://w/comment.png\"> --><img srcset=\"http://v/set.png\">");
    EXPECT_EQ(guarded.remoteImageSources,
              (std::vector<std::string>{"http://x/a.png?b=1&c=2", "https://y/b.png"}));
}

}  // namespace
