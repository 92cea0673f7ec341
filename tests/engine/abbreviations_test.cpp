/*
 * Checks abbreviation support at three depths: a whole Markdown conversion, the extraction that
 * takes definitions out of the source text, and the replacement that wraps words of finished HTML.
 * Extraction yields a linked list and a shortened text, and replacement takes HTML and such a
 * list. The list's order matters between them, because the first entry that fits a word wins. The
 * helpers turn C strings and list nodes into standard strings and pairs.
 */
#include "passes/source/abbreviations.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/c_string.h"
#include "engine_test_support.h"
#include "generated_text.h"

namespace {

using test_support::count;

std::string unified(const std::string &markdown) {
    return druvo::testing::convert(markdown, DRUVO_MODE_UNIFIED);
}

using Definitions = std::vector<std::pair<std::string, std::string>>;

// Runs the extraction: the definitions in list order and the text left.
Definitions extract(std::string &text) {
    druvo::CString buffer(druvo::copy_to_c_string(text));
    char *cursor = buffer.get();
    // The pass gets the address of the pointer, so the remaining text is read through cursor;
    // buffer still owns the allocation and has to outlive that read.
    druvo_abbreviation *list = druvo_extract_abbreviations(&cursor);
    Definitions found;
    for (const druvo_abbreviation *node = list; node != nullptr; node = node->next) {
        found.emplace_back(node->abbr, node->expansion);
    }
    druvo_free_abbreviations(list);
    text = cursor;
    return found;
}

// A list built from pairs, in order.
class List {
public:
    explicit List(const Definitions &definitions) {
        // tail points at the link to fill next: first head_, then the next field of the newest
        // node. This keeps the order of the pairs, and calloc leaves the last next null.
        druvo_abbreviation **tail = &head_;
        for (const auto &[abbr, expansion] : definitions) {
            auto *node = static_cast<druvo_abbreviation *>(calloc(1, sizeof(druvo_abbreviation)));
            node->abbr = druvo::copy_to_c_string(abbr);
            node->expansion = druvo::copy_to_c_string(expansion);
            *tail = node;
            tail = &node->next;
        }
    }
    ~List() { druvo_free_abbreviations(head_); }
    // A copy would share head_, and both destructors would free the same nodes.
    List(const List &) = delete;
    List &operator=(const List &) = delete;
    const druvo_abbreviation *get() const { return head_; }

private:
    druvo_abbreviation *head_ = nullptr;
};

std::string replace(const std::string &html, const List &list) {
    druvo::CString out(druvo_replace_abbreviations(html.c_str(), list.get()));
    // Building a std::string from a null pointer is undefined, so a null result becomes a marker
    // that fails the comparison readably.
    return out == nullptr ? "<NULL>" : out.get();
}

// "GPUs" and "eGPU" stay plain because a letter touches the word. In "U.S.A" the dot after "U.S"
// is a boundary, so a list with "U.S" first gives that element followed by ".A".
TEST(AbbreviationConversion, WrapsWholeWordsInTextOnly) {
    const std::string gpu = "<abbr title=\"Graphics Processing Unit\">GPU</abbr>";
    const struct {
        std::string markdown;
        std::string expected;  // the rendered paragraph(s)
    } cases[] = {
        {"*[GPU]: Graphics Processing Unit\n\nThe GPU and GPUs and eGPU.\n",
         "<p>The " + gpu + " and GPUs and eGPU.</p>\n"},
        // Definitions may come after their uses; a line in a paragraph leaves it.
        {"GPU first.\n*[GPU]: Graphics Processing Unit\nthen GPU.\n",
         "<p>" + gpu + " first.\nthen " + gpu + ".</p>\n"},
        {"*[GPU]: Graphics Processing Unit\n\nSee the [guide](GPU.html \"GPU\").\n",
         "<p>See the <a href=\"GPU.html\" title=\"GPU\">guide</a>.</p>\n"},
        {"*[GPU]: Graphics Processing Unit\n\nRun `GPU` on a GPU.\n",
         "<p>Run <code>GPU</code> on a " + gpu + ".</p>\n"},
        {"*[GPU]: Graphics Processing Unit\n\n```\nGPU\n*[CPU]: kept\n```\n",
         "<pre><code>GPU\n*[CPU]: kept\n</code></pre>\n"},
        // Multi-byte characters are word boundaries.
        {"*[GPU]: Graphics Processing Unit\n\n\xC3\xA9GPU.\n", "<p>\xC3\xA9" + gpu + ".</p>\n"},
        {"Add [>(RAM) Random Access Memory] now; RAM is cheap.\n",
         "<p>Add <abbr title=\"Random Access Memory\">RAM</abbr> now; "
         "<abbr title=\"Random Access Memory\">RAM</abbr> is cheap.</p>\n"},
        // Earlier in the list wins, even when a longer one also fits.
        {"*[U.S]: United States\n*[U.S.A]: United States of America\n\nThe U.S.A and the U.S.\n",
         "<p>The <abbr title=\"United States\">U.S</abbr>.A and the "
         "<abbr title=\"United States\">U.S</abbr>.</p>\n"},
        {"*[U.S.A]: United States of America\n*[U.S]: United States\n\nThe U.S.A.\n",
         "<p>The <abbr title=\"United States of America\">U.S.A</abbr>.</p>\n"},
        {"*[Q]: say \"hi\" <b>&\n\nQ?\n",
         "<p><abbr title=\"say &quot;hi&quot; &lt;b&gt;&amp;\">Q</abbr>?</p>\n"},
        {"*[R&D]: Research and Development\n\nOur R&D team.\n",
         "<p>Our <abbr title=\"Research and Development\">R&amp;D</abbr> team.</p>\n"},
        {"*[X]:\n\nX marks.\n", "<p>X marks.</p>\n"},
        {" *[X]: y\n\nX marks.\n", "<p>*[X]: y</p>\n<p>X marks.</p>\n"},
        // A named abbreviation in brackets is written as its element.
        {"*[GPU]: Graphics Processing Unit\n\nA [>GPU] here.\n", "<p>A " + gpu + " here.</p>\n"},
    };
    for (const auto &c : cases) {
        // The complete HTML is compared, so a definition line left behind or an extra wrap fails
        // the case.
        EXPECT_EQ(unified(c.markdown), c.expected) << c.markdown;
    }
}

TEST(AbbreviationConversion, RunsOnlyInTheModesThatDefineThem) {
    const std::string markdown = "*[GPU]: Graphics Processing Unit\n\nA GPU.\n";
    for (int mode : {DRUVO_MODE_COMMONMARK, DRUVO_MODE_GFM}) {
        const std::string html = druvo::testing::convert(markdown, mode);
        EXPECT_EQ(count(html, "<abbr"), 0u) << mode;
        EXPECT_EQ(count(html, "*[GPU]"), 1u) << mode;
    }
    // The text uses GPU once outside its definition, so a second element would mean that the
    // definition line was wrapped too.
    for (int mode : {DRUVO_MODE_MULTIMARKDOWN, DRUVO_MODE_KRAMDOWN, DRUVO_MODE_QUARTO}) {
        EXPECT_EQ(count(druvo::testing::convert(markdown, mode), "<abbr"), 1u) << mode;
    }
}

// The inline forms are met as A1, A2, A3 and come out reversed, ahead of B and C. Spaces around an
// abbreviation or expansion are trimmed in the list, while a single line break within the
// expansion stays.
TEST(AbbreviationExtraction, ListsInlineDefinitionsNewestFirstThenLinesInOrder) {
    std::string text =
        "*[B]: bee\n"
        "An [>(A1) first] and [>( A2 )   second ] here.\n"
        "[>C]: sea\n"
        "Last [>(A3) third\nline].\n";
    const Definitions expected = {
        {"A3", "third\nline"}, {"A2", "second"}, {"A1", "first"}, {"B", "bee"}, {"C", "sea"}};
    // extract overwrites text with what remains, so it has to run before the next check. An inline
    // definition leaves its abbreviation in place; a definition line goes together with its
    // newline.
    EXPECT_EQ(extract(text), expected);
    EXPECT_EQ(text, "An A1 and  A2 here.\nLast A3.\n");
}

TEST(AbbreviationExtraction, LeavesWhatIsNotADefinition) {
    // Lengths the pass refuses: 256 characters for an abbreviation, 1024 for an expansion. The
    // longest accepted lengths are not tested here.
    const std::string long_abbr(256, 'A');
    const std::string long_expansion(1024, 'e');
    const std::string kept[] = {
        "no definitions here\n",
        "```\n*[A]: in a fence\n[>(B) in a fence]\n```\n",
        "~~~~\n```\n*[A]: still fenced\n~~~~\n",
        "Code `[>(A) in a span]` stays.\n",
        "[>(" + long_abbr + ") too long]\n",
        "[>(A) " + long_expansion + "]\n",
        "[>() empty]\n",
        "[>(A)   ]\n",
        "[>(A) across\n\na paragraph]\n",
        "[>(A\nB) abbreviation on two lines]\n",
        "*[A] no colon\n",
        "  *[A]: indented\n",
        "[>(A) unclosed\n",
        // An escaped bracket closes no label: the line is text.
        "[>MM\\]: MultiMarkdown\n",
        "*[A\\]: escaped\n",
    };
    for (const std::string &markdown : kept) {
        std::string text = markdown;
        EXPECT_TRUE(extract(text).empty()) << markdown;
        EXPECT_EQ(text, markdown);
    }
    // Empty sides define nothing, yet the line leaves.
    for (const std::string markdown : {"*[A]:   \nx\n", "*[ ]: y\nx\n", "[>]: z\nx\n"}) {
        std::string text = markdown;
        EXPECT_TRUE(extract(text).empty()) << markdown;
        EXPECT_EQ(text, "x\n") << markdown;
    }
}

// The lone backtick after x does not close a span opened by two, so C stays code. B and E lie
// outside the code and are still taken.
TEST(AbbreviationExtraction, KeepsCodeAroundDefinitions) {
    std::string text =
        "`[>(A) code]` and [>(B) bee] and ``x ` [>(C) code]``\n"
        "```\n*[D]: code\n```\n"
        "*[E]: eel\n";
    const Definitions expected = {{"B", "bee"}, {"E", "eel"}};
    EXPECT_EQ(extract(text), expected);
    EXPECT_EQ(text,
              "`[>(A) code]` and B and ``x ` [>(C) code]``\n```\n*[D]: code\n```\n");
}

TEST(AbbreviationReplacement, LeavesMarkupCodeAndReferencesAlone) {
    // gt is listed to show that the name inside "&gt;" is not taken for a word, and the quotes in
    // the GPU expansion show that titles are escaped.
    const List list({{"GPU", "Graphics \"Processing\" Unit"},
                     {"WHO", "World Health Organization"},
                     {"gt", "greater than"},
                     {"CSS", "Cascading Style Sheets"}});
    const std::string gpu = "<abbr title=\"Graphics &quot;Processing&quot; Unit\">GPU</abbr>";
    const std::string who = "<abbr title=\"World Health Organization\">WHO</abbr>";
    const struct {
        std::string html;
        std::string expected;
    } cases[] = {
        {"<p><a href=\"GPU.html\" title='GPU > CPU'>GPU</a></p>",
         "<p><a href=\"GPU.html\" title='GPU > CPU'>" + gpu + "</a></p>"},
        {"<p>WHO<!--CITE:WHO--> said</p>", "<p>" + who + "<!--CITE:WHO--> said</p>"},
        {"<pre><code class=\"x\">GPU <b>WHO</b></code></pre> GPU",
         "<pre><code class=\"x\">GPU <b>WHO</b></code></pre> " + gpu},
        {"<CODE>GPU</CODE><script>WHO</script><style>WHO{}</style>WHO",
         "<CODE>GPU</CODE><script>WHO</script><style>WHO{}</style>" + who},
        {"<abbr title=\"x\">GPU</abbr> <code>unclosed GPU",
         "<abbr title=\"x\">GPU</abbr> <code>unclosed GPU"},
        {"<img alt=\"GPU\"/>GPU<br/>GPU", "<img alt=\"GPU\"/>" + gpu + "<br/>" + gpu},
        {"<div data-x=\"a\n\nGPU\">", "<div data-x=\"a\n\nGPU\">"},
        // Character references stay whole; a reference is a word boundary.
        {"a &gt; b, gt", "a &gt; b, <abbr title=\"greater than\">gt</abbr>"},
        {"&amp;GPU &#71;PU", "&amp;" + gpu + " &#71;PU"},
        // The bracket forms that reach the HTML.
        {"[&gt;(HTML) Hyper &quot;Text&quot;] x",
         "<abbr title=\"Hyper &quot;Text&quot;\">HTML</abbr> x"},
        {"[&gt; GPU ] [&gt;CPU] [&gt;GPU", gpu + " [&gt;CPU] [&gt;" + gpu},
        {"[&gt;(A)] [&gt;() b] [&gt;(A) b\n]", "[&gt;(A)] [&gt;() b] [&gt;(A) b\n]"},
        {"[&gt;(A) <em>b</em>]", "[&gt;(A) <em>b</em>]"},
        {"CSS3 and xCSS, CSS.",
         "CSS3 and xCSS, <abbr title=\"Cascading Style Sheets\">CSS</abbr>."},
    };
    // A quoted attribute is skipped as a unit, so the ">" in 'GPU > CPU' does not end the tag, and
    // an unclosed code element protects the rest of the text. "[&gt;(HTML) ...]" brings its own
    // expansion and needs no list entry, whereas "[&gt;CPU]" stays because the list has no CPU.
    for (const auto &c : cases) {
        EXPECT_EQ(replace(c.html, list), c.expected) << c.html;
    }
}

// For "ABC" the entry AB comes first, but a letter follows it in the text, so the search goes on
// to ABC. "ABD" stays plain since AB and A would both end before another letter.
TEST(AbbreviationReplacement, FirstOfTheListWinsAmongPrefixesAndDuplicates) {
    const List list({{"AB", "first"}, {"ABC", "longer"}, {"AB", "duplicate"}, {"A", "short"}});
    EXPECT_EQ(replace("ABC AB A ABD", list),
              "<abbr title=\"longer\">ABC</abbr> <abbr title=\"first\">AB</abbr> "
              "<abbr title=\"short\">A</abbr> ABD");
}

TEST(AbbreviationReplacement, NullArguments) {
    // A null list means no replacements, yet the result is still an allocation the caller has to
    // free, hence the CString.
    druvo::CString copy(druvo_replace_abbreviations("GPU", nullptr));
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy.get(), "GPU");
    const List list(Definitions{{"GPU", "x"}});
    EXPECT_EQ(druvo_replace_abbreviations(nullptr, list.get()), nullptr);
    EXPECT_EQ(druvo_extract_abbreviations(nullptr), nullptr);
}

}  // namespace
