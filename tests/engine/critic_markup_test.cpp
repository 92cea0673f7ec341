// CriticMarkup: the recogniser, the renderings in each mode, the text pass,
// the tree pass, and what reaches the page through the whole conversion.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cmark_compat.h"
#include "base/c_string.h"
#include "druvo.h"
#include "engine_test_support.h"
#include "passes/source/critic_markup.h"
#include "passes/inline_extensions.h"

namespace {

using druvo::kCriticAccept;
using druvo::kCriticReject;
using druvo::kCriticShowMarkup;

// Wraps the C text pass so its result can be compared as a std::string. The cases rely on "<NULL>"
// and "" being different results: the first means the pass had nothing to change, the second that
// it changed the text and nothing was left.
std::string pass_output(const std::string &text, int mode) {
    return druvo::testing::pass_text(druvo_process_critic_markup_text(text.c_str(), mode));
}

// Parses without extensions, runs the tree pass and renders with raw HTML on.
std::string tree_output(const std::string &markdown, int mode) {
    // Options 0 is cmark's default parse. The tree pass has to run between parsing and rendering,
    // since it edits the document in place and its effect is seen only in the HTML.
    cmark_node *document = cmark_parse_document(markdown.c_str(), markdown.size(), 0);
    druvo_process_critic_markup_in_tree(document, mode);
    char *html = cmark_render_html(document, CMARK_OPT_UNSAFE, nullptr);
    // The rendered buffer belongs to the caller, so it is copied into the string before being
    // freed. The document is a separate allocation with its own free function.
    std::string result = html;
    std::free(html);
    cmark_node_free(document);
    return result;
}

// The search resumes one character after each hit, so overlapping hits count: "aa" is found twice
// in "aaa". The needle used below cannot overlap itself, so there the count equals the number of
// rendered constructs.
size_t count_of(const std::string &text, const std::string &needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

TEST(CriticMarkup, RecognisesEachKindAtItsBrace) {
    // `length` covers the whole construct with braces and markers: "{~~old~>new~~}" is 3 + 3 + 2 +
    // 3 + 3 = 14. The first "~>" splits old from new, so later arrows stay in the content. Opening
    // and closing cannot share characters, which is why "{+++}" is no match, and a construct
    // further along, as in "x{++a++}", is not searched for.
    const struct {
        const char *text;
        int kind;
        size_t length;
        const char *content;
        const char *old_text;  // nullptr: none
    } cases[] = {
        {"{++add++} tail", druvo::kCriticInsertion, 9, "add", nullptr},
        {"{--cut--}", druvo::kCriticDeletion, 9, "cut", nullptr},
        {"{~~old~>new~~}", druvo::kCriticSubstitution, 14, "new", "old"},
        {"{~~a~>b~>c~~}", druvo::kCriticSubstitution, 13, "b~>c", "a"},
        {"{~~only~~}", druvo::kCriticSubstitution, 10, "only", nullptr},
        {"{==mark==}", druvo::kCriticHighlight, 10, "mark", nullptr},
        {"{>>note<<}", druvo::kCriticComment, 10, "note", nullptr},
        {"{++++}", druvo::kCriticInsertion, 6, "", nullptr},
        {"{++two\nlines++}", druvo::kCriticInsertion, 15, "two\nlines", nullptr},
        // Constructs do not nest: the first closing ends the outer one.
        {"{++a {++b++} c++}", druvo::kCriticInsertion, 12, "a {++b", nullptr},
        {"{++unclosed", druvo::kCriticNone, 0, "", nullptr},
        {"{+x+} and more", druvo::kCriticNone, 0, "", nullptr},
        {"{++--}", druvo::kCriticNone, 0, "", nullptr},
        {"{+++}", druvo::kCriticNone, 0, "", nullptr},
        {"{<<a<<}", druvo::kCriticNone, 0, "", nullptr},
        {"x{++a++}", druvo::kCriticNone, 0, "", nullptr},
    };
    for (const auto &c : cases) {
        const druvo::CriticMatch match = druvo::critic_match(c.text);
        EXPECT_EQ(match.kind, c.kind) << c.text;
        // Without a match only the kind is checked; the length and content columns of those rows
        // are fillers.
        if (c.kind == druvo::kCriticNone) continue;
        EXPECT_EQ(match.length, c.length) << c.text;
        EXPECT_EQ(match.content, c.content) << c.text;
        EXPECT_EQ(match.old_text.has_value(), c.old_text != nullptr) << c.text;
        // EXPECT_EQ does not stop the test, so a match lacking its old text must be tested for
        // here before it is dereferenced.
        if (c.old_text != nullptr && match.old_text) {
            EXPECT_EQ(*match.old_text, c.old_text) << c.text;
        }
    }
}

TEST(CriticMarkup, RendersEachKindInEachMode) {
    // An absent old text and an empty one are separate inputs, yet both must render as a plain
    // insertion. The "break" class appears only when there is old text to pair with the new.
    const std::optional<std::string_view> none;
    const struct {
        const char *name;
        int kind;
        std::optional<std::string_view> old_text;
        const char *markup;
        const char *accept;
        const char *reject;
    } cases[] = {
        {"insertion", druvo::kCriticInsertion, none, "<ins class=\"critic\">x</ins>", "x", ""},
        {"deletion", druvo::kCriticDeletion, none, "<del class=\"critic\">x</del>", "", "x"},
        {"substitution", druvo::kCriticSubstitution, "o",
         "<del class=\"critic break\">o</del><ins class=\"critic break\">x</ins>", "x", "o"},
        {"substitution without an arrow", druvo::kCriticSubstitution, none,
         "<ins class=\"critic\">x</ins>", "x", ""},
        {"substitution with an empty old text", druvo::kCriticSubstitution, "",
         "<ins class=\"critic\">x</ins>", "x", ""},
        {"highlight", druvo::kCriticHighlight, none, "<mark class=\"critic\">x</mark>", "x", "x"},
        {"comment", druvo::kCriticComment, none, "<span class=\"critic comment\">x</span>", "",
         ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(druvo::critic_render(c.kind, "x", c.old_text, kCriticShowMarkup), c.markup)
            << c.name;
        EXPECT_EQ(druvo::critic_render(c.kind, "x", c.old_text, kCriticAccept), c.accept)
            << c.name;
        EXPECT_EQ(druvo::critic_render(c.kind, "x", c.old_text, kCriticReject), c.reject)
            << c.name;
        // Modes outside the three known ones must give no value at all. An empty string would not
        // do, because it is a valid rendering, such as a deletion under accept.
        EXPECT_EQ(druvo::critic_render(c.kind, "x", c.old_text, 3), std::nullopt) << c.name;
        EXPECT_EQ(druvo::critic_render(c.kind, "x", c.old_text, -1), std::nullopt) << c.name;
    }
}

TEST(CriticMarkup, TextPassResolvesOrMarksEveryConstruct) {
    const std::string sentence = "Keep {--this--}{++that++} and {~~red~>blue~~}.";
    // Only the construct itself is replaced and the text around it is kept byte for byte, so
    // rejecting "{++b++}" in "a {++b++} c" leaves both blanks. An opening that never closes is
    // copied as text and does not stop a later construct from resolving: "{++a {--b--}" accepted
    // gives "{++a ".
    const struct {
        const char *name;
        std::string text;
        int mode;
        std::string expected;
    } cases[] = {
        {"markup", sentence, kCriticShowMarkup,
         "Keep <del class=\"critic\">this</del><ins class=\"critic\">that</ins> and "
         "<del class=\"critic break\">red</del><ins class=\"critic break\">blue</ins>."},
        {"accept", sentence, kCriticAccept, "Keep that and blue."},
        {"reject", sentence, kCriticReject, "Keep this and red."},
        {"reject leaves two blanks", "a {++b++} c", kCriticReject, "a  c"},
        {"comment gone on accept", "a{>>note<<}b", kCriticAccept, "ab"},
        {"comment gone on reject", "a{>>note<<}b", kCriticReject, "ab"},
        {"spans lines", "{--one\ntwo--}!", kCriticShowMarkup,
         "<del class=\"critic\">one\ntwo</del>!"},
        // Code samples show constructs as written.
        {"inside a code span", "`config {--old--}`", kCriticAccept, "<NULL>"},
        {"inside a fence", "```\n{--a--}\n```\n", kCriticAccept, "<NULL>"},
        {"indented code", "a\n\n    x {--a--}\n", kCriticAccept, "<NULL>"},
        {"after a code span", "`{++a++}` {++b++}", kCriticAccept, "`{++a++}` b"},
        {"code span after a construct over lines", "{--a\nb--} `{++c++}`", kCriticAccept,
         " `{++c++}`"},
        {"construct after a fence", "```\n{--a--}\n```\n{++b++}", kCriticAccept, "```\n{--a--}\n```\nb"},
        {"content verbatim", "{++<b>&amp;++}", kCriticShowMarkup,
         "<ins class=\"critic\"><b>&amp;</ins>"},
        {"braces around", "{{++a++}}", kCriticAccept, "{a}"},
        {"unclosed then closed", "{++a {--b--}", kCriticAccept, "{++a "},
        {"unclosed", "{++text", kCriticShowMarkup, "<NULL>"},
        {"single markers", "{+x+}", kCriticShowMarkup, "<NULL>"},
        {"plain braces", "f() { return {a}; }", kCriticShowMarkup, "<NULL>"},
        {"unknown mode", sentence, 3, "<NULL>"},
        {"negative mode", sentence, -1, "<NULL>"},
        {"empty", "", kCriticShowMarkup, "<NULL>"},
    };
    for (const auto &c : cases) EXPECT_EQ(pass_output(c.text, c.mode), c.expected) << c.name;
}

TEST(CriticMarkup, TreePassSplitsTextNodes) {
    // The constructs stand at the start, middle and end of a text, so the pieces before and after
    // each must survive as siblings in the right order, also below a heading or emphasis.
    const struct {
        const char *name;
        const char *markdown;
        int mode;
        const char *html;
    } cases[] = {
        {"middle and end", "a {++b++} c {--d--}", kCriticShowMarkup,
         "<p>a <ins class=\"critic\">b</ins> c <del class=\"critic\">d</del></p>\n"},
        {"at the start", "{~~x~>y~~} z", kCriticAccept, "<p>y z</p>\n"},
        {"reject", "{~~x~>y~~} z {>>n<<}", kCriticReject, "<p>x z </p>\n"},
        {"inside emphasis and a heading", "# T {==h==}\n\n*{++e++}*", kCriticShowMarkup,
         "<h1>T <mark class=\"critic\">h</mark></h1>\n"
         "<p><em><ins class=\"critic\">e</ins></em></p>\n"},
        {"unknown mode", "a {++b++}", 7, "<p>a {++b++}</p>\n"},
        {"nothing to do", "a {b} c", kCriticShowMarkup, "<p>a {b} c</p>\n"},
    };
    for (const auto &c : cases) EXPECT_EQ(tree_output(c.markdown, c.mode), c.html) << c.name;
}

TEST(CriticMarkup, RenderThroughTheConversion) {
    const std::string sentence = "Keep {--this--}{++that++} and {~~red~>blue~~}.";
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
    // The checks that follow change only the mode at first, so they mean something only if this
    // mode turns the feature on by default.
    ASSERT_TRUE(options.critic_markup);
    EXPECT_EQ(druvo::testing::convert(sentence, options),
              "<p>Keep <del class=\"critic\">this</del><ins class=\"critic\">that</ins> and "
              "<del class=\"critic break\">red</del><ins class=\"critic break\">blue</ins>.</p>\n");
    EXPECT_EQ(druvo::testing::convert("{==crit==}", options),
              "<p><mark class=\"critic\">crit</mark></p>\n");
    options.critic_mode = kCriticAccept;
    EXPECT_EQ(druvo::testing::convert(sentence, options), "<p>Keep that and blue.</p>\n");
    options.critic_mode = kCriticReject;
    EXPECT_EQ(druvo::testing::convert(sentence, options), "<p>Keep this and red.</p>\n");
    // An unknown mode leaves the construct in the text, and the renderer then escapes its angle
    // brackets like any others.
    options.critic_mode = 9;
    EXPECT_EQ(druvo::testing::convert("a {>>n<<}", options), "<p>a {&gt;&gt;n&lt;&lt;}</p>\n");
    // A valid mode is put back first, so that the unchanged construct can be due only to the
    // switch being off.
    options.critic_mode = kCriticShowMarkup;
    options.critic_markup = false;
    EXPECT_EQ(druvo::testing::convert("a {>>n<<}", options), "<p>a {&gt;&gt;n&lt;&lt;}</p>\n");
}

TEST(CriticMarkup, ManyConstructsAllConvert) {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "{++a++}";
    const std::string out = pass_output(text, kCriticShowMarkup);
    EXPECT_EQ(count_of(out, "<ins class=\"critic\">a</ins>"), 3000u);
    // Together with the count, the exact size shows that nothing was written between or around the
    // 3000 results. The page below has a paragraph around them, so only the count is compared
    // there.
    EXPECT_EQ(out.size(), 3000 * std::string("<ins class=\"critic\">a</ins>").size());
    const std::string page = druvo::testing::convert(text, DRUVO_MODE_UNIFIED);
    EXPECT_EQ(count_of(page, "<ins class=\"critic\">a</ins>"), 3000u);
}

TEST(CriticMarkup, UnclosedOpeningsStayLinear) {
    std::string text;
    // This makes 600,000 openings in 3,000,000 characters with no closing. Searching to the end
    // again from each one would take time quadratic in the length, which would show as a test that
    // hardly finishes.
    for (int i = 0; i < 200000; ++i) text += "{++a {--b {~~c ";
    EXPECT_EQ(pass_output(text, kCriticAccept), "<NULL>");
    // The first opening takes the one closing at the end.
    text += "++}";
    // The insertion now runs from the first character to the last, with the other openings as its
    // content. Rejecting it removes everything, hence "" and not "<NULL>".
    EXPECT_EQ(pass_output(text, kCriticReject), "");
}

}  // namespace
