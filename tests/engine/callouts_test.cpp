// Callouts: the type table, the tree pass through whole conversions, and
// the two text passes that rewrite admonitions and Quarto callout divs.
#include <gtest/gtest.h>

#include <string>

#include "passes/block_extensions.h"
#include "passes/tree/callout_types.h"
#include "base/c_string.h"
#include "engine_test_support.h"
#include "generated_text.h"

namespace {

using druvo::testing::convert;
using test_support::repeat;

std::string unified(const std::string &markdown, bool py_callouts = false) {
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
    // Set either way, so the mode's own choice for this option never counts.
    options.py_callouts = py_callouts;
    return convert(markdown, options);
}

// A pass's new text, or the input itself when the pass keeps it.
template <class Pass>
std::string rewritten(Pass pass, const std::string &text) {
    // A null result gives back the input, so this helper cannot tell a text that was kept from one
    // that was written out unchanged. The tests for texts left alone look at the pointer itself.
    druvo::CString out(pass(text.c_str()));
    return out == nullptr ? text : std::string(out.get());
}

// Group 0 means that the word is no callout type. The whole word has to match: "NOT" is too short,
// "notes" too long, and "note " fails for its trailing space.
TEST(CalloutTypes, GroupsWordsWithoutCase) {
    const struct {
        std::string word;
        int group;
    } cases[] = {
        {"NOTE", 1},     {"tldr", 2},     {"Info", 3},      {"todo", 4},     {"important", 5},
        {"done", 6},     {"FAQ", 7},      {"Caution", 8},   {"fail", 9},     {"error", 10},
        {"bug", 11},     {"example", 12}, {"cite", 13},     {"Remember", 0}, {"", 0},
        {"notes", 0},    {"NOT", 0},      {"note ", 0},     {repeat("x", 63), 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(druvo::callout_type_group(c.word), c.group) << c.word;
    }
    // Several words can share a group, and the group gives the class: "Caution" is in group 8, so
    // its box gets the class for "warning", and "cite" in group 13 becomes "quote".
    EXPECT_EQ(druvo::callout_class_name(8), "warning");
    EXPECT_EQ(druvo::callout_class_name(1), "note");
    EXPECT_EQ(druvo::callout_class_name(13), "quote");
}

// The sign after the marker chooses the element: none gives a plain div, "-" a closed details
// element and "+" an open one. The body stays a blockquote inside the box, even when it is empty.
// Without a title the box still gets one, as "tip" for `[!TIP]+`.
TEST(CalloutTree, WrapsMarkedQuotesInBoxes) {
    const struct {
        const char *name;
        std::string markdown;
        std::string html;
    } cases[] = {
        {"plain box with a title", "> [!CAUTION] Hot surface\n> Do not touch\n",
         "<div class=\"callout callout-warning\">\n<div class=\"callout-title\">Hot surface</div>\n"
         "<div class=\"callout-content\">\n<blockquote>\n<p>Do not touch</p>\n</blockquote>\n\n"
         "</div>\n</div>\n"},
        {"closed box", "> [!faq]- Why?\n> Because.\n",
         "<details class=\"callout callout-question\">\n<summary>Why?</summary>\n"
         "<div class=\"callout-content\">\n<blockquote>\n<p>Because.</p>\n</blockquote>\n\n"
         "</div>\n</details>\n"},
        {"open box with the default title and no body", "> [!TIP]+\n",
         "<details class=\"callout callout-tip\" open>\n<summary>tip</summary>\n"
         "<div class=\"callout-content\">\n<blockquote>\n</blockquote>\n\n</div>\n</details>\n"},
        {"marker alone on its line, body after a blank quote line",
         "> [!note]\n>\n> Body\n",
         "<div class=\"callout callout-note\">\n<div class=\"callout-title\">note</div>\n"
         "<div class=\"callout-content\">\n<blockquote>\n<p>Body</p>\n</blockquote>\n\n"
         "</div>\n</div>\n"},
    };
    for (const auto &c : cases) EXPECT_EQ(unified(c.markdown), c.html) << c.name;
}

TEST(CalloutTree, TitleIsTheWholeFirstLineAsEscapedText) {
    // The lone "<" and the "&" are text, so they have to be escaped in the title as they would be
    // in a paragraph.
    const std::string salt = unified("> [!note] Salt & pepper <x\n> body\n");
    EXPECT_NE(salt.find("<div class=\"callout-title\">Salt &amp; pepper &lt;x</div>"),
              std::string::npos)
        << salt;

    // Inline markup in the title gives its text; none of the line is left in the body.
    const std::string marked = unified("> [!bug] A *big* `deal`\n> body\n");
    // The title keeps the words of the emphasis and of the code span, but neither their signs nor
    // their tags.
    EXPECT_NE(marked.find("<div class=\"callout-title\">A big deal</div>"), std::string::npos)
        << marked;
    EXPECT_NE(marked.find("<blockquote>\n<p>body</p>"), std::string::npos) << marked;

    // Titles are never cut.
    const std::string long_title = repeat("word ", 400) + "end";
    // The title has 2,003 characters: 400 times "word " and "end".
    const std::string html = unified("> [!info] " + long_title + "\n");
    EXPECT_NE(html.find(long_title + "</div>"), std::string::npos);
}

TEST(CalloutTree, LeavesOtherQuotesAndNestsOnlyOutsideCallouts) {
    // An unknown word, a type of 64 letters, a marker that is not at the start of the quote, and
    // the question form, which needs an option that is off here.
    const std::string plain_quotes[] = {"> [!Remember] x\n", "> [!OTHER]\n> body\n",
                                        "> [!" + repeat("n", 64) + "]\n", "> text [!NOTE]\n",
                                        "> ? tip: Hello\n"};
    for (const std::string &markdown : plain_quotes) {
        const std::string html = unified(markdown);
        EXPECT_EQ(html.find("callout"), std::string::npos) << markdown;
        // Finding no callout is not enough, since a quote that was lost would pass that too.
        EXPECT_NE(html.find("<blockquote>"), std::string::npos) << markdown;
    }

    // A marker inside a callout stays a quote; one inside a plain quote is a callout.
    const std::string inner = unified("> [!note]\n> > [!tip]\n> > x\n");
    // The space at the end of the searched text matters: it matches the class list of the box, but
    // not "callout-title" or "callout-content".
    EXPECT_EQ(test_support::count(inner, "class=\"callout "), 1u) << inner;
    EXPECT_NE(inner.find("[!tip]"), std::string::npos) << inner;
    const std::string outer = unified("> plain\n>\n> > [!tip]\n> > x\n");
    EXPECT_NE(outer.find("callout-tip"), std::string::npos) << outer;

    // Neighbouring callouts each get their box.
    const std::string two = unified("> [!note] A\n\n> [!danger] B\n\n- > [!bug] C\n");
    // The third callout sits in a list item, so the search for quotes has to go below the top
    // level of the document.
    for (const char *name : {"callout-note", "callout-danger", "callout-bug"}) {
        EXPECT_NE(two.find(name), std::string::npos) << name << "\n" << two;
    }
}

TEST(CalloutTree, QuestionFormComesWithAdmonitions) {
    // The question form gives a closed details element, as "-" does after a marker.
    const std::string html = unified("> ? tip: Hello & bye\n> more\n", true);
    EXPECT_NE(html.find("<details class=\"callout callout-tip\">\n<summary>Hello &amp; bye"
                        "</summary>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<p>more</p>"), std::string::npos) << html;
    // With the option on, an unknown word still leaves a plain quote.
    EXPECT_EQ(unified("> ? mood: fine\n", true).find("callout"), std::string::npos);
}

// The pass only translates notation: its output is the marked quote that the tree pass turns into
// a box. The type is copied as written, as in `[!Tip]`, which works because types are looked up
// without regard to case. A blank line inside a body becomes ">" so that the quote stays in one
// piece. The empty line added before following text is needed because Markdown would otherwise
// read that text as a continuation of the quote's last paragraph.
TEST(AdmonitionPass, RewritesAdmonitionsAsMarkedQuotes) {
    const struct {
        const char *name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"quoted title, indented body with a blank line",
         "!!! danger \"Careful\"\n    line one\n\n    line two\nafter\n",
         "> [!danger] Careful\n> line one\n>\n> line two\n\nafter\n"},
        {"single quotes, tab-indented body, body to the end",
         "!!! note 'Two words'\n\tbody\n", "> [!note] Two words\n> body\n"},
        {"unquoted title trimmed; no title", "!!!  tip   Rest of line  \n\n!!! bug\n    x\n",
         "> [!tip] Rest of line\n>\n\n> [!bug]\n> x\n"},
        {"body keeps indentation beyond four columns", "!!! example\n        code\n",
         "> [!example]\n>     code\n"},
        {"collapsed form", ">? faq: Why not?\n> Because.\n>? help:\n",
         "> [!faq]- Why not?\n> Because.\n> [!help]-\n"},
        {"word form quotes its paragraph", "Tip: drink water\nevery day\n\nafter\n",
         "> [!Tip]\n> drink water\n> every day\n\nafter\n"},
        {"word form without text", "  WARNING:\nhot\n", "> [!WARNING]\n> hot\n"},
        {"a long title is kept whole", "!!! note \"" + repeat("t", 700) + "\"\n",
         "> [!note] " + repeat("t", 700) + "\n"},
        {"CRLF line ends are kept on copied lines", "!!! note\r\n    a\r\nb\r\n",
         "> [!note]\r\n> a\r\n\nb\r\n"},
    };
    // Indented bodies lose four columns or one tab, and what goes beyond that is kept: eight
    // spaces leave four after "> ".
    for (const auto &c : cases) {
        EXPECT_EQ(rewritten(druvo_preprocess_py_callouts, c.text), c.expected) << c.name;
    }
}

TEST(AdmonitionPass, LeavesOtherTextAndCodeAlone) {
    // A word and a colon are not enough: the word must be a known type and open its paragraph.
    // Code, a metadata block, list items and "!!!" without a type are left as they are.
    for (const char *text : {
             "Remember: milk\n",
             "http://x\n",
             "See the note: here\n",
             "```\n!!! note\n    x\nNote: y\n```\n",
             "~~~~\nTip: in code\n~~~~\n",
             "Para\n\n    Note: indented code\n",
             "---\nnote: metadata\nsummary: too\n---\n\nText\n",
             "!!!\n!!! \"no type\"\n",
             "- Note: in a list\n",
         }) {
        // The streamed text is evaluated only if the check fails, and then `out` is not null, so a
        // null pointer is never printed.
        druvo::CString out(druvo_preprocess_py_callouts(text));
        EXPECT_EQ(out, nullptr) << text << "\n-> " << out.get();
    }
    EXPECT_EQ(druvo_preprocess_py_callouts(nullptr), nullptr);
}

// The div becomes a marked quote: collapse=true adds "-", collapse=false adds "+", and no collapse
// adds nothing. The value may be quoted and its case is ignored. The closing line turns into a
// blank line that ends the quote, so text after the div stays outside; a div that is never closed
// gets no such line.
TEST(QuartoCalloutPass, RewritesCalloutDivsAsMarkedQuotes) {
    const struct {
        const char *name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"quoted title with blanks; text after the div stays outside",
         "::: {.callout-note title=\"Read this first\"}\nBody\n:::\nAfter\n",
         "> [!note] Read this first\n> Body\n\nAfter\n"},
        {"collapse true, with other attributes",
         "::: {#c1 .callout-tip title=Hint collapse=\"true\"}\nx\n:::\n",
         "> [!tip]- Hint\n> x\n\n"},
        {"collapse false, no title", ":::: {.callout-warning collapse=FALSE}\nx\n::::\n",
         "> [!warning]+\n> x\n\n"},
        {"leading blank lines dropped, inner blank lines quoted",
         "::: {.callout-important}\n\nA\n\nB\n:::\n", "> [!important]\n> A\n>\n> B\n\n"},
        {"a heading opening the body is the title",
         "::: {.callout-caution}\n## Mind *this*\nBody\n:::\n",
         "> [!caution] Mind *this*\n> Body\n\n"},
        {"divs and code inside stay in the callout",
         "::: {.callout-note}\n::: {.inner}\nx\n:::\n```\n:::\n```\n:::\nout\n",
         "> [!note]\n> ::: {.inner}\n> x\n> :::\n> ```\n> :::\n> ```\n\nout\n"},
        {"a div opening a list item inside nests too",
         "::: {.callout-note}\n- ::: inner\n  y\n  :::\n:::\nout\n",
         "> [!note]\n> - ::: inner\n>   y\n>   :::\n\nout\n"},
        {"no closing line: runs to the end", "::: {.callout-bug}\nx\n", "> [!bug]\n> x\n"},
        {"in a list item the quote keeps the item's indentation",
         "1. Step\n\n   ::: {.callout-note}\n   ## Head\n   Body\n\n   More\n   :::\n\n2. Two\n",
         "1. Step\n\n   > [!note] Head\n   > Body\n   >\n   > More\n\n\n2. Two\n"},
        {"a div opening a list item", "- ::: {.callout-tip}\n  x\n  :::\n",
         "- > [!tip]\n  > x\n\n"},
        {"in a quote the callout is a quote inside it", "> ::: {.callout-tip}\n> Body\n> :::\n",
         "> > [!tip]\n> > Body\n>\n"},
        {"class written bare", "::: callout-note\nBody\n:::\n", "> [!note]\n> Body\n\n"},
        {"bare class with closing colons, a heading as its title",
         "::: callout-warning :::\n## Careful\nBody\n:::\n", "> [!warning] Careful\n> Body\n\n"},
        {"bare class opening a list item", "- ::: callout-tip\n  x\n  :::\n",
         "- > [!tip]\n  > x\n\n"},
        {"a long title is kept whole",
         "::: {.callout-note title=\"" + repeat("long ", 200) + "end\"}\nx\n:::\n",
         "> [!note] " + repeat("long ", 200) + "end\n> x\n\n"},
    };
    // To find its end, a callout has to count the divs opened inside it and skip code: in the case
    // with both, three lines of ":::" come before the one that closes it. In a list item or a
    // quote the new lines keep the prefix of their container, so "> :::" leaves ">" and not an
    // empty line, which would end the outer quote.
    for (const auto &c : cases) {
        EXPECT_EQ(rewritten(druvo_preprocess_quarto_callouts, c.text), c.expected) << c.name;
    }
}

TEST(QuartoCalloutPass, LeavesOtherDivsAndCodeAlone) {
    // An unknown type, the class name as mere text, code, a dotted class without braces, and extra
    // words after a bare class all leave the div alone.
    for (const char *text : {
             "::: {.callout-custom}\nx\n:::\n",
             "::: {.note}\n.callout-note\n:::\n",
             "```\n::: {.callout-note}\nx\n:::\n```\n",
             "::: .callout-note\nx\n:::\n",
             "::: callout-custom\nx\n:::\n",
             "::: callout-note extra words\nx\n:::\n",
             "```\n::: callout-note\nx\n:::\n```\n",
             "text .callout-note without a div\n",
         }) {
        druvo::CString out(druvo_preprocess_quarto_callouts(text));
        EXPECT_EQ(out, nullptr) << text << "\n-> " << out.get();
    }
    EXPECT_EQ(druvo_preprocess_quarto_callouts(nullptr), nullptr);
}

TEST(CalloutConversion, OtherSyntaxesBecomeBoxesUnderTheirOptions) {
    // The line after the indented body has no blank line before it, so this also shows that the
    // box ends where the indentation does.
    const std::string admonition =
        "!!! note \"Two words\"\n    Inside the box.\nNext paragraph.\n\nTip: drink water\n";
    const std::string with = unified(admonition, true);
    EXPECT_NE(with.find("<div class=\"callout callout-note\">\n<div class=\"callout-title\">"
                        "Two words</div>"),
              std::string::npos)
        << with;
    EXPECT_NE(with.find("<p>Inside the box.</p>"), std::string::npos) << with;
    // Both divs of the box are closed before the paragraph, which proves that it lies outside.
    EXPECT_NE(with.find("</div>\n</div>\n<p>Next paragraph.</p>"), std::string::npos) << with;
    EXPECT_NE(with.find("<div class=\"callout callout-tip\">\n<div class=\"callout-title\">tip"
                        "</div>\n<div class=\"callout-content\">\n<blockquote>\n"
                        "<p>drink water</p>"),
              std::string::npos)
        << with;
    EXPECT_EQ(unified(admonition, false).find("callout"), std::string::npos);

    const std::string quarto_div =
        "::: {.callout-note title=\"Read this first\"}\nBody text\n:::\n";
    // The mode alone turns this pass on; no option is set by hand.
    const std::string quarto = convert(quarto_div, DRUVO_MODE_QUARTO);
    EXPECT_NE(quarto.find("<div class=\"callout-title\">Read this first</div>"),
              std::string::npos)
        << quarto;
    EXPECT_NE(quarto.find("<p>Body text</p>"), std::string::npos) << quarto;
    // The search is for "callout-title" and not for "callout", because the class name in the
    // source may itself show up in the output.
    EXPECT_EQ(unified(quarto_div).find("callout-title"), std::string::npos);

    // Pandoc's bare form of the class is the same callout.
    const std::string bare = convert("::: callout-note\nBody text\n:::\n", DRUVO_MODE_QUARTO);
    // Two wrong results could also be equal, so the next check makes sure that the shared result
    // is a callout.
    EXPECT_EQ(bare, convert("::: {.callout-note}\nBody text\n:::\n", DRUVO_MODE_QUARTO));
    EXPECT_NE(bare.find("<div class=\"callout callout-note\">"), std::string::npos) << bare;
}

// A callout's body is read with the document, so a div inside it is a div.
TEST(CalloutConversion, DivsInsideQuartoCalloutsAreDivs) {
    // The first closing line belongs to the inner div and the second to the callout.
    const std::string html = convert(
        "::: {.callout-note}\nBody\n\n::: {.column-margin}\nIn the *margin*\n:::\n:::\n\nAfter\n",
        DRUVO_MODE_QUARTO);
    // The inner div closes before the blockquote does, so it lies inside the callout's body, and
    // the emphasis in it is still read as Markdown.
    EXPECT_NE(html.find("<p>Body</p>\n<div class=\"column-margin\">\n<p>In the <em>margin</em>"
                        "</p>\n</div>\n</blockquote>"),
              std::string::npos)
        << html;
    // No fence may be left over as text, neither the inner one nor the outer.
    EXPECT_EQ(html.find(":::"), std::string::npos) << html;
    EXPECT_NE(html.find("</div>\n<p>After</p>"), std::string::npos) << html;

    // In a list item the callout stays in the item, and the list stays one list.
    const std::string listed = convert(
        "1. Step\n\n   ::: {.callout-tip}\n   Body\n   :::\n\n2. Two\n", DRUVO_MODE_QUARTO);
    EXPECT_NE(listed.find("<p>Step</p>\n<div class=\"callout callout-tip\">"), std::string::npos)
        << listed;
    // If the callout broke the list in two, the second item would open a new list numbered from 2,
    // which is rendered with a start attribute.
    EXPECT_EQ(listed.find("<ol start"), std::string::npos) << listed;
}

}  // namespace
