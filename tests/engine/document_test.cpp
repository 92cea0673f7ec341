// Standalone documents: the wrapper's layout, escaping, the version and the
// XHTML void-tag pass.
#include "html/document.h"
#include "base/html_escape.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/c_string.h"
#include "druvo.h"

namespace {

// Named arguments for wrap(): a test sets only the fields it is about, and the others keep these
// defaults. Designated initialisers must follow the order of declaration, so a new field has to go
// where existing calls still list theirs in order. The struct only points at its strings and
// arrays, which must outlive the call.
struct WrapArgs {
    const char *html = "<p>Hi</p>";
    const char *title = nullptr;
    const char **stylesheets = nullptr;
    size_t count = 0;
    const char *code_highlighter = nullptr;
    const char *header = nullptr;
    const char *footer = nullptr;
    const char *language = nullptr;
    bool xhtml = false;
};

// Hands the fields to the C function in its parameter order. A null result is recorded as a
// failure but does not stop the test: the ASSERT macros return without a value and cannot be used
// in a function that returns a string.
std::string wrap(const WrapArgs &args) {
    druvo::CString result{druvo_wrap_html_document(args.html, args.title, args.stylesheets,
                                                   args.count, args.code_highlighter, args.header,
                                                   args.footer, args.language, args.xhtml)};
    EXPECT_NE(result, nullptr);
    // The check above does not leave the function, so null is handled again here; constructing a
    // std::string from it would be undefined.
    return result == nullptr ? std::string{} : std::string{result.get()};
}

// Resumes one byte after each hit, so overlapping hits count as well. The needles used here start
// with "<" and hold no second one, so they cannot overlap.
size_t count_of(std::string_view text, std::string_view needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string_view::npos;
         at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

// substr cuts the length to what is there, so a text shorter than the prefix simply compares
// unequal.
bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The size check has to come first. For a text shorter than the suffix the unsigned subtraction
// would wrap to a huge position, and substr throws when it starts past the end.
bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Serves as the mark of the default style block. It includes the opening style tag, because the
// highlighter's block opens with the same tag but continues with a comment, so a match tells the
// two apart. It stops inside the second rule and leaves the rest of the block free to change.
constexpr std::string_view kDefaultStyleFirstRule =
    "  <style>\n    body { font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', "
    "Helvetica, Arial, sans-serif; line-height: 1.6; max-width: 800px; margin: 2rem auto; "
    "padding: 0 1rem; color: #333; }\n    pre { ";

// ---- Wrapper layout ----

TEST(WrapHtmlDocument, DefaultsGiveHtml5DocumentWithDefaultStyle) {
    // With everything unset the language falls back to "en" and the title to "Document". Comparing
    // the start as one string also fixes the order of the head lines.
    const std::string doc = wrap({});
    EXPECT_TRUE(starts_with(doc,
                            "<!DOCTYPE html>\n"
                            "<html lang=\"en\">\n"
                            "<head>\n"
                            "  <meta charset=\"UTF-8\">\n"
                            "  <meta name=\"viewport\" content=\"width=device-width, "
                            "initial-scale=1.0\">\n"
                            "  <meta name=\"generator\" content=\"Druvo 1.1.28\">\n"
                            "  <title>Document</title>\n"))
        << doc;
    // Joining title and style into one search string proves that nothing is written between them.
    EXPECT_NE(doc.find(std::string{"  <title>Document</title>\n"} +
                       std::string{kDefaultStyleFirstRule}),
              std::string::npos)
        << doc;
    // The last default rule runs straight into the closing head tag: without stylesheets or a
    // header, no line may come between.
    EXPECT_NE(doc.find("    .ltstyledtag { display: inline-block; background: #e0e0e0; padding: "
                       "3px 9px; border-radius: 20px; font-size: 0.9em; line-height: 1.4; color: "
                       "#333; margin: 0 2px; }\n  </style>\n</head>\n"),
              std::string::npos)
        << doc;
    // The wrapper puts an empty line after the body tag and one newline after the fragment, which
    // here does not end in one itself.
    EXPECT_TRUE(ends_with(doc, "</head>\n<body>\n\n<p>Hi</p>\n</body>\n</html>\n")) << doc;
    EXPECT_EQ(doc.find("<link"), std::string::npos);
    // The highlighter's style block names Pygments in its comments, so the absence of the word
    // shows that the block was left out.
    EXPECT_EQ(doc.find("Pygments"), std::string::npos);
}

// One highlighter name brings in the rules for both class schemes, .highlight and .sourceCode, and
// also marks the body. Two stylesheets are passed as well, to check that the links come after the
// style block.
TEST(WrapHtmlDocument, HighlighterAddsBodyClassAndStyleBlockBeforeLinks) {
    const char *sheets[] = {"a.css", "b.css"};
    const std::string doc = wrap({.stylesheets = sheets, .count = 2, .code_highlighter = "pygments"});

    EXPECT_NE(doc.find("</head>\n<body class=\"code-highlighted\">\n\n<p>Hi</p>\n"),
              std::string::npos)
        << doc;
    // Exact rules for a plain, a bold, an italic and a bold italic class, in both scopes.
    for (const char *rule : {
             "\n    .highlight .k { color: #d73a49; font-weight: 600; } /* Keyword */\n",
             "\n    .highlight .kt { color: #d73a49; } /* ",
             "\n    .highlight .cm { color: #6a737d; font-style: italic; } /* ",
             "\n    .highlight .cs { color: #6a737d; font-weight: 600; font-style: italic; } /* ",
             "\n    .highlight .ne { color: #990000; font-weight: 600; } /* ",
             "\n    .highlight .w { color: #e1e4e8; } /* ",
             "\n    .sourceCode .kw { color: #d73a49; font-weight: 600; } /* ",
             "\n    .sourceCode .cv { color: #6a737d; font-weight: 600; font-style: italic; } /* ",
             "\n    .sourceCode .ot { color: #22863a; } /* ",
         }) {
        // Each needle begins with a newline and ends with the start of the rule's comment, so the
        // complete declaration list is compared: an extra font-weight on a plain class would fail.
        EXPECT_NE(doc.find(rule), std::string::npos) << rule;
    }
    // Block order: title, comments, wrapper rules, Pygments, Skylighting, line numbers, links.
    const size_t positions[] = {
        doc.find("  <title>Document</title>\n  <style>\n"
                 "    /* GitHub-style syntax highlighting for Pygments and Skylighting */\n"
                 "    /* Don't apply background to wrapper when code highlighting is enabled - let "
                 "default styles handle it */\n"
                 "    .code-highlighted .highlight, .code-highlighted .sourceCode {"),
        doc.find("    /* Pygments classes */\n    .highlight .k {"),
        doc.find("    .highlight .w {"),
        doc.find("    /* Skylighting classes */\n    .sourceCode .kw {"),
        doc.find("    .sourceCode .ot {"),
        doc.find("    /* Line numbers (Skylighting) */\n"
                 "    .sourceCode.numberSource .sourceCode { counter-reset: line; }\n"),
        doc.find("color: #aaa; }\n  </style>\n"
                 "  <link rel=\"stylesheet\" href=\"a.css\">\n"
                 "  <link rel=\"stylesheet\" href=\"b.css\">\n</head>\n"),
    };
    // Checks each piece against the one before it, which is enough to fix the order of the whole
    // sequence.
    for (size_t i = 0; i < std::size(positions); ++i) {
        // Must stop the test when a piece is missing. npos is the largest size_t, so a missing
        // last piece would otherwise pass the order check below.
        ASSERT_NE(positions[i], std::string::npos) << "piece " << i << "\n" << doc;
        // The first piece has no predecessor, and i - 1 would wrap around at zero.
        if (i > 0) {
            EXPECT_LT(positions[i - 1], positions[i]) << "piece " << i;
        }
    }
    // The one block counted is the highlighter's, which stays although the links remove the
    // default one.
    EXPECT_EQ(count_of(doc, "<style>"), 1u) << "links replace the default style block";
}

TEST(WrapHtmlDocument, EmptyHighlighterCountsAsUnset) {
    const std::string doc = wrap({.code_highlighter = ""});
    // The tag is matched up to its bracket and newline, so a body tag with a class would not be
    // found.
    EXPECT_NE(doc.find("<body>\n"), std::string::npos);
    // This name appears both in the body's class and in the style rules, so one search covers
    // both.
    EXPECT_EQ(doc.find("code-highlighted"), std::string::npos);
}

// Two limits end the list: the count and the first null entry, whichever comes first. With a count
// of 3 and null at index 1, only "one.css" is linked.
TEST(WrapHtmlDocument, StyleSheetListStopsAtNullEntryAndCountZeroMeansDefaultStyle) {
    const char *sheets[] = {"one.css", nullptr, "never.css"};
    const std::string doc = wrap({.stylesheets = sheets, .count = 3});
    EXPECT_EQ(count_of(doc, "<link "), 1u) << doc;
    EXPECT_NE(doc.find(druvo::stylesheet_link_line("one.css")), std::string::npos);
    EXPECT_EQ(doc.find("never.css"), std::string::npos);
    // A single link is enough to drop the default style block.
    EXPECT_EQ(doc.find("<style>"), std::string::npos);

    // The same array with a count of 0 is treated as no stylesheets at all, so the default style
    // returns.
    const std::string no_count = wrap({.stylesheets = sheets, .count = 0});
    EXPECT_EQ(no_count.find("<link"), std::string::npos);
    EXPECT_NE(no_count.find(kDefaultStyleFirstRule), std::string::npos);
}

TEST(WrapHtmlDocument, XhtmlHead) {
    // The language is written twice, as xml:lang and as lang. The viewport and generator tags
    // still end in a plain ">" at this stage; self_close_void_tags closes such tags in a separate
    // step, as the last test shows.
    const std::string doc = wrap({.title = "T", .language = "de", .xhtml = true});
    EXPECT_TRUE(starts_with(doc,
                            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<!DOCTYPE html>\n"
                            "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"de\" "
                            "lang=\"de\">\n"
                            "<head>\n"
                            "  <meta http-equiv=\"Content-Type\" content=\"application/xhtml+xml; "
                            "charset=UTF-8\" />\n"
                            "  <meta name=\"viewport\" content=\"width=device-width, "
                            "initial-scale=1.0\">\n"
                            "  <meta name=\"generator\" content=\"Druvo 1.1.28\">\n"
                            "  <title>T</title>\n"))
        << doc;
    // The http-equiv line takes the place of the short charset tag, and the two must not appear
    // together.
    EXPECT_EQ(doc.find("<meta charset"), std::string::npos);
}

TEST(WrapHtmlDocument, HeaderAndFooterPlacement) {
    const std::string doc =
        wrap({.header = "<meta name=\"a\" content=\"b\"/>", .footer = "<footer>F</footer>"});
    // The header text comes last in the head, after the styles, with two blanks before it and a
    // newline after it.
    EXPECT_NE(doc.find("  </style>\n  <meta name=\"a\" content=\"b\"/>\n</head>\n"),
              std::string::npos)
        << doc;
    // The footer follows the fragment inside the body and, unlike the header, is not indented.
    EXPECT_TRUE(ends_with(doc, "<p>Hi</p>\n<footer>F</footer>\n</body>\n</html>\n")) << doc;
}

TEST(WrapHtmlDocument, FragmentIsWrappedUnchanged) {
    // This fragment brings its own closing body and html tags. They are copied like any other
    // text, so the finished document holds them twice: once from the fragment and once from the
    // wrapper.
    const char *fragment = "<p>a &amp; <b>b</b></p>\n</body>\n</html>\n";
    const std::string doc = wrap({.html = fragment});
    EXPECT_TRUE(ends_with(doc, std::string{"<body>\n\n"} + fragment + "\n</body>\n</html>\n"))
        << doc;
}

TEST(WrapHtmlDocument, NullFragmentGivesNull) {
    // Calls the C function directly because wrap() reports a null result as a failure, and here
    // null is the expected answer. The other arguments are valid, so it can only come from the
    // missing fragment.
    EXPECT_EQ(druvo_wrap_html_document(nullptr, "T", nullptr, 0, "pygments", nullptr, nullptr,
                                       nullptr, false),
              nullptr);
}

// ---- Escaping of text written into the head ----

TEST(WrapHtmlDocument, TitleStyleSheetAndLanguageAreEscaped) {
    // The quote and bracket in this name would end the href attribute and the link tag if they
    // were written as they are.
    const char *sheets[] = {"x.css\"><script>alert(1)</script>"};
    // The XHTML form is chosen so that the language is written into both of its attributes. The
    // title already contains "&amp;", which must not be escaped a second time.
    const std::string doc = wrap({.title = "</title><script>alert(\"t\")</script> Tom &amp; Jerry",
                                  .stylesheets = sheets,
                                  .count = 1,
                                  .language = "en\" onload=\"x()",
                                  .xhtml = true});
    // The default fragment holds no script, so a hit could only come from one of the three values
    // in the head.
    EXPECT_EQ(doc.find("<script"), std::string::npos) << doc;
    EXPECT_NE(doc.find("  <title>&lt;/title&gt;&lt;script&gt;alert(&quot;t&quot;)&lt;/script&gt; "
                       "Tom &amp; Jerry</title>\n"),
              std::string::npos)
        << doc;
    EXPECT_NE(doc.find("  <link rel=\"stylesheet\" "
                       "href=\"x.css&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\">\n"),
              std::string::npos)
        << doc;
    // Both attributes must stay closed by their own quotes, with the quotes from the value turned
    // into references.
    EXPECT_NE(doc.find("xml:lang=\"en&quot; onload=&quot;x()\" lang=\"en&quot; onload=&quot;x()\">"),
              std::string::npos)
        << doc;
}

TEST(EscapeHtmlKeepingReferences, KeepsOnlyWellFormedReferences) {
    // A reference is kept only when it is complete: "&", then a name starting with a letter, or
    // "#" with decimal digits, or "#x" with hex digits, and a semicolon. "&#12a;" fails at the "a"
    // and "&amp" lacks its semicolon, so their "&" is escaped and "&amp" becomes "&amp;amp".
    // Single quotes are left as they are.
    const struct {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"a<b>c\"d'", "a&lt;b&gt;c&quot;d'"},
        {"R&D", "R&amp;D"},
        {"&amp; &lt; &eacute; &frac12;", "&amp; &lt; &eacute; &frac12;"},
        {"&#123; &#x1F; &#X1f;", "&#123; &#x1F; &#X1f;"},
        {"& alone", "&amp; alone"},
        {"&amp", "&amp;amp"},
        {"&;", "&amp;;"},
        {"&#;", "&amp;#;"},
        {"&#x;", "&amp;#x;"},
        {"&#12a;", "&amp;#12a;"},
        {"&#xZZ;", "&amp;#xZZ;"},
        {"&1abc;", "&amp;1abc;"},
        {"&", "&amp;"},
        {"caf\xC3\xA9 &\xC3\xA9;", "caf\xC3\xA9 &amp;\xC3\xA9;"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(druvo::escape_html_keeping_references(c.in), c.out) << "input: " << c.in;
    }
}

TEST(StylesheetLinkLine, IsTheExactLineTheWrapperWrites) {
    // The line includes its two leading blanks and the newline. Only HTML escaping is applied: the
    // blank in the path stays, and "&x=2" is no reference, so its "&" becomes "&amp;".
    EXPECT_EQ(druvo::stylesheet_link_line("css/a b.css?v=1&x=2"),
              "  <link rel=\"stylesheet\" href=\"css/a b.css?v=1&amp;x=2\">\n");
}

// ---- Version ----

TEST(Version, ReportsOneOneTwentyEight) {
    // The string and its three numbers must change together, along with the generator lines
    // expected in the head tests above.
    EXPECT_STREQ(druvo_version_string(), "1.1.28");
    EXPECT_EQ(druvo_version_major(), 1);
    EXPECT_EQ(druvo_version_minor(), 1);
    EXPECT_EQ(druvo_version_patch(), 28);
}

// ---- XHTML void tags ----

TEST(SelfCloseVoidTags, RewritesOnlyVoidStartTagsOutsideProtectedRegions) {
    // The closing ">" is replaced by " />" and everything before it is kept. A tag that already
    // has a blank there ends up with two, as in the "a.png" row, and one that already ends in "/>"
    // is not touched.
    const struct {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        {"", ""},
        {"<p>text</p>", "<p>text</p>"},
        {"<br>", "<br />"},
        {"<BR>", "<BR />"},
        {"<br/>", "<br/>"},
        {"<br />", "<br />"},
        {"<img src='a.png' >", "<img src='a.png'  />"},
        {"<input\n  type=\"text\"\n>", "<input\n  type=\"text\"\n />"},
        {"< br>", "< br />"},
        // Attribute values are quoted text: a ">" or "/" inside them is not the tag's end.
        {"<img alt=\"a > b\">", "<img alt=\"a > b\" />"},
        {"<img alt='x/'>", "<img alt='x/' />"},
        {"<a title=\"<br>\">x</a>", "<a title=\"<br>\">x</a>"},
        // Only the whole name counts.
        {"<brx><br-x><b>", "<brx><br-x><b>"},
        // Script and style contents, comments and CDATA are left alone.
        {"<script>var s = '<br>';</script><br>", "<script>var s = '<br>';</script><br />"},
        {"<SCRIPT type=\"x\"><hr></Script><hr>", "<SCRIPT type=\"x\"><hr></Script><hr />"},
        {"<style>p<br>{}</style><wbr>", "<style>p<br>{}</style><wbr />"},
        {"<scripts><br>", "<scripts><br />"},
        {"<!-- <br> --><br>", "<!-- <br> --><br />"},
        {"<![CDATA[<br>]]><hr>", "<![CDATA[<br>]]><hr />"},
        // Declarations and end tags are copied, quotes respected.
        {"<!DOCTYPE html><meta charset=\"x\">", "<!DOCTYPE html><meta charset=\"x\" />"},
        {"</br>", "</br>"},
        {"<!x a=\"<br>\"><br>", "<!x a=\"<br>\"><br />"},
        // Unterminated regions and tags leave the rest as it is.
        {"<!-- <br>", "<!-- <br>"},
        {"<script><br>", "<script><br>"},
        {"<![CDATA[<br>", "<![CDATA[<br>"},
        {"<br", "<br"},
        {"x <", "x <"},
        {"<?xml version=\"1.0\"?><br>", "<?xml version=\"1.0\"?><br />"},
    };
    for (const auto &c : cases) {
        const auto result = druvo::self_close_void_tags(c.in);
        // Even empty input must give a value. The check stops the test because reading an empty
        // optional on the next line would be undefined.
        ASSERT_TRUE(result.has_value()) << "input: " << c.in;
        EXPECT_EQ(*result, c.out) << "input: " << c.in;
    }
}

TEST(SelfCloseVoidTags, KnowsAllVoidElementsInEitherCase) {
    // Each name is a copy, because the loop body changes it to upper case in place.
    for (std::string name : {"area", "base", "br", "col", "embed", "hr", "img", "input", "link",
                             "meta", "param", "source", "track", "wbr"}) {
        EXPECT_EQ(druvo::self_close_void_tags("<" + name + " x=\"1\">"),
                  "<" + name + " x=\"1\" />");
        // Shifts each letter by the distance between the cases: 'b' is 98, and 98 - 97 + 65 gives
        // 66, which is 'B'. This works only for lower-case ASCII letters, so a name with a digit
        // could not be added to the list.
        for (char &c : name) c = static_cast<char>(c - 'a' + 'A');
        // The second form also has no attributes, so the name is followed directly by the bracket.
        EXPECT_EQ(druvo::self_close_void_tags("<" + name + ">"), "<" + name + " />");
    }
}

TEST(SelfCloseVoidTags, WrappedXhtmlDocumentComesOutWellFormed) {
    // Runs the two steps in their working order, wrapping first and closing tags afterwards, so
    // tags from the wrapper and from the fragment go through the same pass.
    const std::string doc = wrap({.html = "<p>a<br>b</p>\n<hr>", .xhtml = true});
    const auto result = druvo::self_close_void_tags(doc);
    ASSERT_TRUE(result.has_value());
    // This tag comes from the wrapper, which wrote it with a plain ">".
    EXPECT_NE(result->find("  <meta name=\"viewport\" content=\"width=device-width, "
                           "initial-scale=1.0\" />\n"),
              std::string::npos);
    EXPECT_NE(result->find("<p>a<br />b</p>\n<hr />\n</body>"), std::string::npos) << *result;
    // Already self-closed and non-void tags come through unchanged.
    EXPECT_NE(result->find("charset=UTF-8\" />\n"), std::string::npos);
    // Closing a finished tag again would turn its "/>" into "/ />", so this text must not occur
    // anywhere.
    EXPECT_EQ(result->find("/ />"), std::string::npos);
}

}  // namespace
