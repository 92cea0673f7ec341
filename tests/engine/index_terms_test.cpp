// Index marks in the source text: what each notation leaves in the text, the
// entries it files, and what the marks become through a whole conversion.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/c_string.h"
#include "druvo.h"
#include "engine_test_support.h"
#include "passes/source/index_terms.h"

namespace {

// Sets every notation explicitly, so that a test can switch off a single one and know that the
// others are on.
druvo_options index_options() {
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
    options.indices = true;
    options.index_paren_syntax = true;
    options.index_caret_syntax = true;
    options.index_brace_syntax = true;
    return options;
}

// Runs the text pass on a fresh registry.
class IndexPass {
public:
    explicit IndexPass(const std::string &text, const druvo_options &options = index_options()) {
        // Assigned in the body because output is declared before registry_: in an initialiser list
        // the pass would run on a registry that is not initialised yet.
        output = druvo::testing::pass_text(
            druvo_process_index_entries(text.c_str(), &registry_, &options));
    }
    // The entries and tags reached through registry() belong to this object and must not be used
    // after it is gone.
    ~IndexPass() { druvo_free_index_registry(&registry_); }

    // The entries in the order they were filed, each as
    // "term/subterm !primary ~see-only [see X] [also X] #anchor".
    std::vector<std::string> entries() const {
        std::vector<std::string> described;
        for (const druvo_index_entry *entry = registry_.entries; entry != nullptr;
             entry = entry->next) {
            std::string text = entry->term;
            if (entry->subterm != nullptr) text += std::string("/") + entry->subterm;
            if (entry->primary) text += " !";
            if (entry->reference_only) text += " ~";
            for (const druvo_index_reference *r = entry->references; r != nullptr; r = r->next) {
                text += std::string(r->see_also ? " [also " : " [see ") + r->text + "]";
            }
            if (entry->anchor_id != nullptr) text += std::string(" #") + entry->anchor_id;
            // The list is walked from its newest entry, so inserting at the front turns it back
            // into filing order.
            described.insert(described.begin(), text);
        }
        return described;
    }

    druvo_index_registry &registry() { return registry_; }

    std::string output;

private:
    druvo_index_registry registry_{};
};

struct TextCase {
    const char *name;
    std::string text;
    std::string expected;
};

TEST(IndexTerms, MarksBecomeMarkersInTheText) {
    // Anchors are numbered from 0 in text order, and marks that need no anchor take no number.
    // Those marks are cut without touching the spaces around them, hence the two spaces in "x  y".
    // In the switched-off case "{^-}" and the first "{^+}" are consumed, and the mark between them
    // has its caret replaced by a guard word. The second "{^+}" finds the notation already on and
    // is guarded as well. A marker at the start of a line gets an empty span in front, since a
    // comment there would open an HTML block.
    const std::vector<TextCase> cases = {
        {"paren", "The (!cat) sat.", "The <!--IDX:idxref-0--> sat."},
        {"paren with sub-term", "a (!cat, tabby) b", "a <!--IDX:idxref-0--> b"},
        {"word before a caret", "a kitten{^} b", "a kitten<!--IDX:idxref-0--> b"},
        {"brackets dropped", "a [black cat]{^} b", "a black cat<!--IDX:idxref-0--> b"},
        {"brace", "x {i: cat } y", "x <!--IDX:idxref-0--> y"},
        {"numbered in text order", "x (!a) (!b) {i:c}",
         "x <!--IDX:idxref-0--> <!--IDX:idxref-1--> <!--IDX:idxref-2-->"},
        {"see-only leaves nothing", "x {^feline|cat} y", "x  y"},
        {"tag definition only", "x {^cat ##pet} y", "x  y"},
        {"caret mark without entry", "x {^} y", "x  y"},
        {"switched off", "{^-} a {^x} b {^+} c {^+}",
         " a {DRUVOTICARETx} b  c {DRUVOTICARET+}"},
        {"marker starting a line keeps its paragraph", "(!cat) sat",
         "<span data-druvo-index></span><!--IDX:idxref-0--> sat"},
        {"unclosed code span is text", "`a (!x)", "`a <!--IDX:idxref-0-->"},
        {"every line is read", "plain\n\nx (!a)\n`b\nc` (!c)",
         "plain\n\nx <!--IDX:idxref-0-->\n`b\nc` <!--IDX:idxref-1-->"},
    };
    for (const TextCase &c : cases) EXPECT_EQ(IndexPass(c.text).output, c.expected) << c.name;
}

TEST(IndexTerms, InvalidMarksAndCodeStayAsWritten) {
    // Each text goes wrong in its own way or is code. A letter with an accent is not accepted in
    // the parenthesis form, other marks are never closed, and the last three hold valid marks
    // inside code spans, a fence and an indented block. A pass with nothing to change shows up as
    // "<NULL>", not as a copy of the text.
    const std::vector<std::string> texts = {
        "no marks here",
        "(!café) and (!) and (!cat and (!a, b",
        "{i:ca$t} {i:\"open} {i:cat x",
        "kitten{^ no close",
        "`if (!done)` and `{^x}` and ``{i:x}``",
        "```\n(!fenced)\n```\n",
        "Text\n\n    if (!done) {^x}\n",
    };
    for (const std::string &text : texts) {
        EXPECT_EQ(IndexPass(text).output, "<NULL>") << text;
    }
}

TEST(IndexTerms, OptionsChooseTheNotations) {
    druvo_options options = index_options();
    options.index_paren_syntax = false;
    options.index_brace_syntax = false;
    EXPECT_EQ(IndexPass("(!a) {i:b}", options).output, "<NULL>");
    EXPECT_EQ(IndexPass("(!a) x{^}", options).output, "(!a) x<!--IDX:idxref-0-->");
    options = index_options();
    options.index_caret_syntax = false;
    // With carets off, "{^-}" is no switch either and stays in the text like any other caret mark.
    EXPECT_EQ(IndexPass("x{^} {^-} (!a)", options).output, "x{^} {^-} <!--IDX:idxref-0-->");
    // The main switch wins: the parenthesis notation is still on here, but nothing is read.
    options.indices = false;
    EXPECT_EQ(IndexPass("(!a)", options).output, "<NULL>");
}

struct EntryCase {
    const char *name;
    std::string text;
    std::vector<std::string> entries;
};

TEST(IndexTerms, FileTheirEntries) {
    // A third level is folded into the sub-term, so cat > tabby > ginger is filed as cat with
    // "tabby: ginger". In a pattern "*" is the marked word and "**" its lower-case form. "*^"
    // looks for an earlier term that begins with the word: tab finds cat/tabby, with "-" it files
    // tabby alone, and dog finds nothing and files nothing. A reverse reference creates the other
    // term without an anchor, or adds to an existing one regardless of case, but not to one that
    // has a sub-term.
    const std::vector<EntryCase> cases = {
        {"paren forms", "(!!cat, tabby) (!a b.c)", {"cat/tabby ! #idxref-0", "a b.c #idxref-1"}},
        {"brace quoted with emphasis stars", "{i:\"*Big* cat!tabby\"} {i:\"**x** \\\"y\\\"\"}",
         {"Big cat/tabby #idxref-0", "x \"y\" #idxref-1"}},
        {"word with multi-byte letters", "naïve{^}", {"naïve #idxref-0"}},
        {"emphasis in a bracketed source", "[_Felis_ catus]{^}",
         {"<em>Felis</em> catus #idxref-0"}},
        {"segments", "{^cat > tabby > ginger} {^\"big cat\" kitten}",
         {"cat/tabby: ginger #idxref-0", "big cat/kitten #idxref-1"}},
        {"trailing slash and bang dropped", "{^cat!/}", {"cat #idxref-0"}},
        {"star patterns", "Felis{^\"** and *\"}", {"felis and Felis #idxref-0"}},
        {"earlier term", "(!cat, tabby) tab{^*^} tab{^*^-} dog{^*^}",
         {"cat/tabby #idxref-0", "cat/tabby #idxref-1", "tabby #idxref-2"}},
        {"see-only", "{^feline|cat; \"big cat\"}", {"feline ~ [see cat] [see big cat]"}},
        {"see also keeps the anchor", "{^cat|+pet}", {"cat [also pet] #idxref-0"}},
        {"reverse reference makes the other term",
         "{^cat|@pet} {^dog|@+Pet}",
         {"pet ~ [see cat] [also dog]", "cat #idxref-0", "dog #idxref-1"}},
        {"reverse reference to a term with sub-terms makes a new one",
         "(!pet, old) {^cat|@pet}", {"pet/old #idxref-0", "pet ~ [see cat]", "cat #idxref-1"}},
        {"tag defined and used", "x {^cat ##pet} y {^#pet > wild} {^#pet}",
         {"cat/wild #idxref-0", "cat #idxref-1"}},
        {"tag from a source of several words", "[grey wolf]{^#wolf} {^#wolf > pack}",
         {"grey wolf #idxref-0", "grey wolf/pack #idxref-1"}},
        {"tag named in references", "{^cat > tabby ##t} {^x|#t}", {"x ~ [see cat: tabby]"}},
        {"undefined tag is literal", "{^#nope > x}", {"#nope/x #idxref-0"}},
    };
    for (const EntryCase &c : cases) EXPECT_EQ(IndexPass(c.text).entries(), c.entries) << c.name;
}

TEST(IndexTerms, SecondTagDefinitionReplacesTheFirst) {
    // The two definitions file no entry and use up no number, so the single use at the end gets
    // anchor 0.
    IndexPass pass("{^cat ##pet} {^dog ##pet} {^#pet}");
    EXPECT_EQ(pass.entries(), std::vector<std::string>{"dog #idxref-0"});
    int tags = 0;
    // Counted by walking the list, because a stale first definition could stay there unnoticed
    // while lookups find the newer one.
    for (druvo_index_tag *tag = pass.registry().tags; tag != nullptr; tag = tag->next) ++tags;
    EXPECT_EQ(tags, 1);
}

TEST(IndexTerms, MarkersBecomeAnchorsAndCaretsComeBack) {
    druvo_index_registry registry{};
    const druvo_options options = index_options();
    auto render = [&](const std::string &html) {
        return druvo::testing::pass_text(druvo_render_index_markers(html.c_str(), &registry, &options));
    };
    // Without entries only the carets come back.
    EXPECT_EQ(render("<p>{DRUVOTICARETx} <!--IDX:idxref-0--></p>"),
              "<p>{^x} <!--IDX:idxref-0--></p>");
    EXPECT_EQ(render("<p>plain</p>"), "<NULL>");

    // One entry is enough to switch the rendering on. The markers below carry names that this
    // entry does not have, so a name is not looked up before its anchor is written.
    registry.entries = druvo_index_entry_new("cat", DRUVO_INDEX_SYNTAX_PAREN);
    registry.entry_count = 1;
    // A name of 64 characters is over what a marker may hold, so that comment is passed through
    // untouched.
    const std::string long_name(64, 'n');
    // Also covers the empty span in front of a marker, which is removed, and a quote in a name,
    // which is escaped so that it cannot end the id attribute.
    EXPECT_EQ(render("<p><span data-druvo-index></span><!--IDX:idxref-0--> a"
                     "<!--IDX:\"x-->{DRUVOTICARET}<!--IDX:" + long_name + "--></p>"),
              "<p><span class=\"index\" id=\"idxref-0\"></span> a"
              "<span class=\"index\" id=\"&quot;x\"></span>{^}<!--IDX:" + long_name + "--></p>");
    druvo_free_index_registry(&registry);
    // Freeing also resets the registry, so neither the list nor the count refers to released
    // entries.
    EXPECT_EQ(registry.entries, nullptr);
    EXPECT_EQ(registry.entry_count, 0u);
}

// Every link of the index points at an anchor of the text.
void expect_links_resolve(const std::string &html) {
    // Kept as a named object because the iterator refers to it for as long as the loop runs; a
    // temporary would be gone by then.
    const std::regex link("href=\"#(idxref-[0-9]+)\"");
    std::set<std::string> targets;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), link);
         it != std::sregex_iterator(); ++it) {
        targets.insert((*it)[1]);
    }
    // Without this, a page with no index links at all would pass, because the loop below would
    // have nothing to check.
    EXPECT_FALSE(targets.empty()) << html;
    for (const std::string &target : targets) {
        EXPECT_NE(html.find("id=\"" + target + "\""), std::string::npos) << target << "\n" << html;
    }
}

TEST(IndexTerms, ConvertWithTheIndexInUnifiedMode) {
    using druvo::testing::convert;
    // Has a plain mark, a primary one and one with a sub-term, so links of all three kinds are
    // followed to their anchors.
    const std::string plants =
        convert("Plants (!fern) grow. A (!!fern) again. Also (!moss, peat).", DRUVO_MODE_UNIFIED);
    EXPECT_NE(plants.find("<p>Plants <span class=\"index\" id=\"idxref-0\"></span> grow."),
              std::string::npos)
        << plants;
    expect_links_resolve(plants);

    const std::string animals =
        convert("A [grey wolf]{^} howls and a lynx{^} hides.", DRUVO_MODE_UNIFIED);
    EXPECT_NE(animals.find("<p>A grey wolf<span class=\"index\" id=\"idxref-0\"></span> howls "
                           "and a lynx<span class=\"index\" id=\"idxref-1\"></span> hides.</p>"),
              std::string::npos)
        << animals;
    expect_links_resolve(animals);

    const std::string start = convert("(!cat) *sat* here.", DRUVO_MODE_UNIFIED);
    // Only the first line is compared, since the index itself follows it. The emphasis after the
    // mark shows that the rest of the line was still read as Markdown.
    EXPECT_EQ(start.substr(0, start.find('\n')),
              "<p><span class=\"index\" id=\"idxref-0\"></span> <em>sat</em> here.</p>");
}

// A marker that would begin a line of a paragraph, list item or quote must
// not start an HTML block there: the rest of the line stays Markdown and
// the paragraph stays whole, for the first mark and every later one.
TEST(IndexTerms, MarksAtLineStartsLeaveTheirBlocksWhole) {
    using druvo::testing::convert;
    // The expected anchor is number 1 in every case, so it is the second mark that is checked. In
    // the third case the see-only marks take no number, and removing the one at the start of the
    // line leaves "(!b)" to begin it.
    const std::string anchor = "<span class=\"index\" id=\"idxref-1\"></span>";
    const struct {
        std::string markdown;
        std::string expected;  // a part of the HTML
    } cases[] = {
        {"First part\n{i:salt} y *a*.\n\nSecond part\n{i:pepper} z *b*.",
         "<p>Second part\n" + anchor + " z <em>b</em>.</p>"},
        {"First part\n{i:salt} y *a*.\n\nSecond part\n(!pepper) z *b*.",
         "<p>Second part\n" + anchor + " z <em>b</em>.</p>"},
        {"x {^feline|cat} (!a)\n{^feline|cat}(!b) *c*", "\n" + anchor + " <em>c</em></p>"},
        {"(!a) x\n\n- (!b) *c*", "<li>" + anchor + " <em>c</em></li>"},
        {"(!a) x\n\n> (!b) *c*", "<blockquote>\n<p>" + anchor + " <em>c</em></p>"},
    };
    for (const auto &c : cases) {
        const std::string html = convert(c.markdown, DRUVO_MODE_UNIFIED);
        EXPECT_NE(html.find(c.expected), std::string::npos) << c.markdown << "\n" << html;
        // Neither the marker comments nor the helper span may survive into the finished page.
        EXPECT_EQ(html.find("IDX"), std::string::npos) << html;
        EXPECT_EQ(html.find("data-druvo-index"), std::string::npos) << html;
    }
}

// "(!" opens a mark only before a letter or digit: exclamations in
// parentheses are prose.
TEST(IndexTerms, ExclamationsInParenthesesStayText) {
    for (const char *text : {"Breaking changes (!!!)", "(!) (!!) (! x) (!!?) (!-a)"}) {
        EXPECT_EQ(IndexPass(text).output, "<NULL>") << text;
    }
    // Only the leading exclamation marks are notation: in "(!!a!)" the second one makes the entry
    // primary, and the last belongs to the term.
    EXPECT_EQ(IndexPass("(!!a!) (!1)").entries(),
              (std::vector<std::string>{"a! ! #idxref-0", "1 #idxref-1"}));
    const std::string html = druvo::testing::convert("Breaking changes (!!!)", DRUVO_MODE_UNIFIED);
    // The whole page is compared, so an index section added without entries would fail here.
    EXPECT_EQ(html, "<p>Breaking changes (!!!)</p>\n");
}

// A switched-off caret mark shows as written, whether or not the document
// has entries, and never shows the guard.
TEST(IndexTerms, SwitchedOffMarksShowAsWritten) {
    using druvo::testing::convert;
    // Both switches are consumed and the mark between them gets its caret back, although no entry
    // was filed.
    EXPECT_EQ(convert("{^-} literal {^x} text {^+}", DRUVO_MODE_UNIFIED),
              "<p>literal {^x} text</p>\n");
    // The added entry takes the conversion through the path that also writes anchors, where the
    // guard has to be undone as well.
    const std::string with_entry = convert("{^-} literal {^x} text {^+} (!a)", DRUVO_MODE_UNIFIED);
    EXPECT_NE(with_entry.find("<p>literal {^x} text"), std::string::npos) << with_entry;
    EXPECT_EQ(with_entry.find("DRUVOTICARET"), std::string::npos) << with_entry;
}

}  // namespace
