/*
 * Tests citations from the reading of a single key up to whole documents converted with
 * bibliography files. The lower-level tests share a Registry: detection replaces citations in the
 * source with placeholders and records them there, and rendering and the reference list then look
 * up the recorded keys, so detection has to run first. A null result from detection means that the
 * text stays as it was, and the helpers turn it into a visible word or fall back to the source.
 * The fixture and the draft test at the end go through the full converter, where front matter can
 * also name the bibliography files.
 */
#include "passes/source/citations.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/c_string.h"
#include "engine_test_support.h"
#include "temp_folder.h"

namespace {

using druvo::CString;

// A registry that owns hand-made bibliography entries and frees them all.
class Registry {
public:
    Registry() = default;
    // Two copies would point to the same lists, and each destructor would free them.
    Registry(const Registry &) = delete;
    Registry &operator=(const Registry &) = delete;
    ~Registry() { druvo_free_citation_registry(&registry_); }

    // Adds an entry (nullptr leaves a field out); entries added later are
    // found first, as a loader's newest-first list would have them.
    void add_entry(const char *id, const char *author, const char *year,
                   const char *title = nullptr, const char *container = nullptr,
                   const char *volume = nullptr, const char *pages = nullptr,
                   const char *publisher = nullptr) {
        // The bibliography is made with the first entry, so a Registry without entries keeps a
        // null pointer there, and the passes are tested with that state too.
        if (registry_.bibliography == nullptr) {
            registry_.bibliography = static_cast<druvo_bibliography_registry *>(
                std::calloc(1, sizeof(druvo_bibliography_registry)));
        }
        // The memory comes from calloc and strdup because the library's own free function releases
        // it in the destructor. Zeroed memory also leaves the fields not set here null.
        auto *entry = static_cast<druvo_bibliography_entry *>(
            std::calloc(1, sizeof(druvo_bibliography_entry)));
        // strdup must not be given null, so a field left out is passed on as null.
        auto copy = [](const char *text) { return text ? strdup(text) : nullptr; };
        entry->id = copy(id);
        entry->author = copy(author);
        entry->year = copy(year);
        entry->title = copy(title);
        entry->container_title = copy(container);
        entry->volume = copy(volume);
        entry->pages = copy(pages);
        entry->publisher = copy(publisher);
        // Linking at the head is what lets a later entry hide an earlier one with the same id.
        entry->next = registry_.bibliography->entries;
        registry_.bibliography->entries = entry;
        ++registry_.bibliography->count;
    }

    druvo_citation_registry *get() { return &registry_; }

    // The registry's list starts with the newest citation, so inserting each one at the front
    // turns it back into source order. The pointers still belong to the registry and must not be
    // used after it is gone.
    std::vector<const druvo_citation *> citations_oldest_first() const {
        std::vector<const druvo_citation *> list;
        for (const druvo_citation *c = registry_.citations; c != nullptr; c = c->next) {
            list.insert(list.begin(), c);
        }
        return list;
    }

private:
    // Empty braces set every pointer to null and every count to zero, so the destructor can run
    // even if nothing was added.
    druvo_citation_registry registry_{};
};

druvo_options options_for(int mode) {
    druvo_options options = druvo_options_for_mode(mode);
    options.citations = true;
    return options;
}

// Takes over the string and frees it on return; the result is a copy made before that. Null
// becomes a word that can be compared and printed, which keeps "no change" apart from an empty
// result.
std::string or_null(char *text) {
    CString owned(text);
    return owned == nullptr ? "<NULL>" : owned.get();
}

// The detection pass, then the rendering pass on its output (no parser in
// between: the placeholders are read back as written).
std::string cite(Registry &registry, const std::string &text, const druvo_options &options) {
    CString marked(druvo_process_citations(text.c_str(), registry.get(), &options));
    // This may point into marked, so marked has to outlive the rendering call. When detection
    // found nothing, the original text is rendered instead.
    const char *html = marked != nullptr ? marked.get() : text.c_str();
    return or_null(druvo_render_citations(html, registry.get(), &options));
}

// Each text starts where a key would, just after the at sign. Punctuation inside a plain key stays
// but is cut from its end: "a-->b" is read whole, while "a--" gives "a". Braces keep such endings,
// but an empty pair, a space inside or a missing closing brace means that there is no key.
TEST(CitationKeys, PlainKeysEndAtTheirLastWordCharacterAndBracedKeysStayWhole) {
    const struct {
        const char *text;
        const char *key;  // nullptr: no key
        // The offset just past what was read, counting the braces: "{a.b-}" gives a key of four
        // characters and an end of 6.
        size_t end;
    } cases[] = {
        {"ng19. Next", "ng19", 4},
        {"doe:2019, p", "doe:2019", 8},
        {"smith-jones_2: x", "smith-jones_2", 13},
        {"_x", "_x", 2},
        {"a-->b", "a-->b", 5},
        {"a--", "a", 1},
        {"{a.b-}", "a.b-", 6},
        {"{-x:y} z", "-x:y", 6},
        {"{}", nullptr, 0},
        {"{a b}", nullptr, 0},
        {"{abc", nullptr, 0},
        {"-x", nullptr, 0},
        {".x", nullptr, 0},
        {"", nullptr, 0},
    };
    for (const auto &c : cases) {
        auto key = druvo::read_citation_key(c.text, 0);
        if (c.key == nullptr) {
            EXPECT_FALSE(key.has_value()) << c.text;
            continue;
        }
        // The key is dereferenced below, so a missing one has to end the test here.
        ASSERT_TRUE(key.has_value()) << c.text;
        EXPECT_EQ(key->key, c.key) << c.text;
        EXPECT_EQ(key->end, c.end) << c.text;
    }
}

TEST(CitationDetection, RecognisesEachFormInItsModesAndLeavesOtherTextAlone) {
    // The two Quarto option sets differ in one flag. With it on, "@fig-x" and "[@sec-y]" stay in
    // the text as cross-references while "@doe" is still cited; with it off, "@fig-x" is cited as
    // well.
    druvo_options quarto_xrefs = options_for(DRUVO_MODE_QUARTO);
    quarto_xrefs.quarto_xrefs = true;
    druvo_options quarto_plain = quarto_xrefs;
    quarto_plain.quarto_xrefs = false;
    // A bare key gives a placeholder with the key alone, a bracket one with its keys in
    // parentheses: "[@a; -@b, chap. 2]" becomes "(a;-b)", keeping the minus but not the locator.
    // The later cases must stay untouched: mail addresses, code, HTML comments and attributes,
    // link texts and targets, and escaped signs. A bracket in which one part is not a citation is
    // refused as a whole.
    const struct {
        druvo_options options;
        std::string text;
        std::string expected;  // "<NULL>": the text is kept
    } cases[] = {
        {options_for(DRUVO_MODE_UNIFIED), "As @doe99 says", "As <!--CITE:doe99--> says"},
        {options_for(DRUVO_MODE_UNIFIED), "Cited by @ng19.", "Cited by <!--CITE:ng19-->."},
        {options_for(DRUVO_MODE_UNIFIED), "(@doe99) and (see @x)",
         "(<!--CITE:doe99-->) and (see <!--CITE:x-->)"},
        {options_for(DRUVO_MODE_UNIFIED), "See [@doe99, p. 33].", "See <!--CITE:(doe99)-->."},
        {options_for(DRUVO_MODE_UNIFIED), "See [-@doe99].", "See <!--CITE:(-doe99)-->."},
        {options_for(DRUVO_MODE_UNIFIED), "See [@a; -@b, chap. 2].", "See <!--CITE:(a;-b)-->."},
        {options_for(DRUVO_MODE_UNIFIED), "See [@a;\n@b] now", "See <!--CITE:(a;b)--> now"},
        {options_for(DRUVO_MODE_UNIFIED), "See [@RFC2119].", "See <!--CITE:(RFC2119)-->."},
        {options_for(DRUVO_MODE_UNIFIED), "See [@?I-D.ietf-x;].", "See <!--CITE:(I-D.ietf-x)-->."},
        {options_for(DRUVO_MODE_UNIFIED), "See [p. 42][#doe99].",
         "See [p. 42]<!--CITE:(doe99)-->."},
        {options_for(DRUVO_MODE_MULTIMARKDOWN), "See [p. 42][#doe99].",
         "See [p. 42]<!--CITE:(doe99)-->."},
        {quarto_plain, "See @fig-x.", "See <!--CITE:fig-x-->."},
        {quarto_xrefs, "See @fig-x and [@sec-y] by @doe.",
         "See @fig-x and [@sec-y] by <!--CITE:doe-->."},
        // Forms a mode does not read, and places that hold no citation.
        {options_for(DRUVO_MODE_MULTIMARKDOWN), "As @doe99 says [@doe99]", "<NULL>"},
        {options_for(DRUVO_MODE_GFM), "As @doe99 says [#doe99]", "<NULL>"},
        {options_for(DRUVO_MODE_KRAMDOWN), "As @doe99 says [#doe99]", "<NULL>"},
        {options_for(DRUVO_MODE_UNIFIED), "Mail ada@oak.example today", "<NULL>"},
        {options_for(DRUVO_MODE_UNIFIED), "Run `@doe` or ``x @doe ``", "<NULL>"},
        {options_for(DRUVO_MODE_UNIFIED), "```\n@doe [@x]\n```\n", "<NULL>"},
        {options_for(DRUVO_MODE_UNIFIED), "Code:\n\n    @doe [@x]\n", "<NULL>"},
        {options_for(DRUVO_MODE_UNIFIED), "<!-- @todo --> <a title=\" @x\">", "<NULL>"},
        {options_for(DRUVO_MODE_UNIFIED), "[a](@doe) [@doe](x) [#d](#d)\n\n[#d]: Doe", "<NULL>"},
        {options_for(DRUVO_MODE_UNIFIED), "\\[@doe] \\@doe", "<NULL>"},
        {options_for(DRUVO_MODE_UNIFIED), "[@a; see the rest] [@b", "<NULL>"},
        {options_for(DRUVO_MODE_UNIFIED), "@", "<NULL>"},
    };
    for (const auto &c : cases) {
        // A fresh registry for each case, so that no citation found in an earlier text is still
        // recorded.
        Registry registry;
        EXPECT_EQ(or_null(druvo_process_citations(c.text.c_str(), registry.get(), &c.options)),
                  c.expected)
            << c.text;
    }
}

TEST(CitationDetection, RecordsWhatEachCitationSaysInSourceOrder) {
    Registry registry;
    const druvo_options options = options_for(DRUVO_MODE_UNIFIED);
    const std::string text =
        "A @a [p. 3] then [-@b, p. 33, emphasis added; @c, 12] and [ch. 2][#d] or [@RFC2119].";
    CString out(druvo_process_citations(text.c_str(), registry.get(), &options));
    ASSERT_NE(out, nullptr);
    // The bracket after the bare "@a" is taken out of the text, as it is the locator of that
    // citation. The bracket before "[#d]" stays in the text, though it is recorded as a locator
    // too.
    EXPECT_EQ(std::string(out.get()),
              "A <!--CITE:a--> then <!--CITE:(-b;c)--> and [ch. 2]<!--CITE:(d)--> or "
              "<!--CITE:(RFC2119)-->.");
    const auto list = registry.citations_oldest_first();
    // The loop below uses the list's index for the expected table as well, so the sizes must agree
    // first.
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(registry.get()->count, 5u);
    const struct {
        // Text after the key counts as a locator up to the next comma, and the rest is the suffix:
        // ", p. 33, emphasis added" splits into "p. 33" and "emphasis added".
        const char *key, *locator, *suffix;
        // The minus sign sets the first flag, and a key written outside brackets sets the second.
        bool suppress, in_text;
        // Goes by the form of the citation: "[#d]" is the MultiMarkdown kind, and "[@RFC2119]" is
        // told apart from other keys after an at sign.
        int kind;
        // Counted in the source text, not in the output with its longer placeholders. The first
        // citation of a group is placed at its opening bracket, a later one at its own at sign.
        size_t position;
    } expected[] = {
        {"a", "p. 3", nullptr, false, true, DRUVO_CITATION_PANDOC, text.find("@a")},
        {"b", "p. 33", "emphasis added", true, false, DRUVO_CITATION_PANDOC, text.find("[-@b")},
        {"c", "12", nullptr, false, false, DRUVO_CITATION_PANDOC, text.find("@c")},
        {"d", "ch. 2", nullptr, false, false, DRUVO_CITATION_MULTIMARKDOWN, text.find("[#d")},
        {"RFC2119", nullptr, nullptr, false, false, DRUVO_CITATION_STANDARD, text.find("[@RFC")},
    };
    for (size_t i = 0; i < list.size(); ++i) {
        const auto &e = expected[i];
        const druvo_citation &c = *list[i];
        EXPECT_STREQ(c.key, e.key);
        // Going through view_or_empty lets a null in the table match a field without text.
        EXPECT_EQ(druvo::view_or_empty(c.locator), druvo::view_or_empty(e.locator)) << e.key;
        EXPECT_EQ(druvo::view_or_empty(c.suffix), druvo::view_or_empty(e.suffix)) << e.key;
        EXPECT_EQ(c.prefix, nullptr);
        EXPECT_EQ(c.suppress_author, e.suppress) << e.key;
        EXPECT_EQ(c.author_in_text, e.in_text) << e.key;
        EXPECT_EQ(c.kind, e.kind) << e.key;
        EXPECT_EQ(static_cast<size_t>(c.position), e.position) << e.key;
    }
}

TEST(CitationDetection, ACitationStartingALineStaysInlineWhenParsed) {
    druvo_options options = options_for(DRUVO_MODE_UNIFIED);
    Registry registry;
    // An HTML comment at the start of a line opens an HTML block in Markdown, and the emphasis
    // behind it would then stay unparsed. The second paragraph tries the same inside a quote and a
    // list item.
    CString marked(druvo_process_citations("@doe99 argues *this*.\n\n> - [@x] too\n",
                                           registry.get(), &options));
    ASSERT_NE(marked, nullptr);
    char *parsed = druvo_markdown_to_html(marked.get(), std::strlen(marked.get()),
                                          &options);  // citations gated off: no bibliography
    ASSERT_NE(parsed, nullptr);
    // Rendering returns a string of its own, so the parser's result still has to be freed
    // separately afterwards.
    const std::string html = or_null(druvo_render_citations(parsed, registry.get(), &options));
    druvo_free_string(parsed);
    EXPECT_NE(html.find("<p><span class=\"citation\" data-cites=\"doe99\">doe99</span> argues "
                        "<em>this</em>.</p>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<li><span class=\"citation\" data-cites=\"x\">(x)</span> too</li>"),
              std::string::npos)
        << html;
    EXPECT_EQ(html.find("druvo-cite"), std::string::npos) << html;
}

// The ids say which fields an entry has, so "author" or "year" in an expected text is the key
// standing in for something missing. In running text the author is required, so an entry with just
// a year shows its key. In brackets an entry with just a year shows the year, but one with just an
// author falls back to its key. A minus asks for the year, or else the key.
TEST(CitationRendering, FollowsTheAuthorYearTable) {
    Registry registry;
    registry.add_entry("both", "Doe", "1999");
    registry.add_entry("author", "Roe", nullptr);
    registry.add_entry("year", nullptr, "2001");
    // Empty fields have to behave just like missing ones, so this entry shows its key.
    registry.add_entry("empty", "", "");
    const druvo_options options = options_for(DRUVO_MODE_UNIFIED);
    const struct {
        const char *text;
        const char *shown;
    } cases[] = {
        {"x @both", "Doe (1999)"},      {"x @author", "Roe"},       {"x @year", "year"},
        {"x @none", "none"},            {"x @empty", "empty"},      {"x [-@both]", "(1999)"},
        {"x [-@author]", "(author)"},   {"x [-@year]", "(2001)"},   {"x [-@none]", "(none)"},
        {"x [@both]", "(Doe 1999)"},    {"x [@author]", "(author)"}, {"x [@year]", "(2001)"},
        {"x [@none]", "(none)"},        {"x [#both]", "(Doe 1999)"},
        {"x [@both; -@year; @none]", "(Doe 1999; 2001; none)"},
    };
    for (const auto &c : cases) {
        const std::string html = cite(registry, c.text, options);
        // Cuts out what stands between the end of the opening tag and the start of the closing
        // one. This works because each case has one citation and no markup inside it.
        EXPECT_EQ(html.substr(html.find('>') + 1, html.rfind('<') - html.find('>') - 1), c.shown)
            << c.text << " -> " << html;
    }
}

TEST(CitationRendering, SpanOrLinkWithEveryKeyAndFieldEscaped) {
    Registry registry;
    // Puts characters special to HTML in the id, the author and the year, since each of them
    // reaches the output by a different way.
    registry.add_entry("a&b", "O'Neil <Ann>", "\"1999\"");
    registry.add_entry("c", "Cole", "2000");
    druvo_options options = options_for(DRUVO_MODE_UNIFIED);
    // The quotes in the year are escaped too, while the apostrophe in the name stays as it is. A
    // group gives one span, with its keys separated by spaces in the attribute.
    EXPECT_EQ(cite(registry, "By @{a&b} and [@{a&b}; @c].", options),
              "By <span class=\"citation\" data-cites=\"a&amp;b\">O'Neil &lt;Ann&gt; "
              "(&quot;1999&quot;)</span> and <span class=\"citation\" data-cites=\"a&amp;b c\">"
              "(O'Neil &lt;Ann&gt; &quot;1999&quot;; Cole 2000)</span>.");
    options.link_citations = true;
    // One link cannot have two targets, so a group points to the entry of its first key, here "c".
    EXPECT_EQ(cite(registry, "see [@c; @{a&b}]", options),
              "see <a href=\"#ref-c\" class=\"citation\" data-cites=\"c a&amp;b\">"
              "(Cole 2000; O'Neil &lt;Ann&gt; &quot;1999&quot;)</a>");
    // A key holding "-->" cannot end its placeholder early.
    EXPECT_EQ(cite(registry, "x @a-->b and @{-y-} end", options),
              "x <a href=\"#ref-a--&gt;b\" class=\"citation\" data-cites=\"a--&gt;b\">a--&gt;b</a> "
              "and <a href=\"#ref--y-\" class=\"citation\" data-cites=\"-y-\">-y-</a> end");
}

TEST(CitationRendering, PlaceholdersNotInTheRegistryAreDroppedAndUnclosedOnesKept) {
    Registry registry;
    const druvo_options options = options_for(DRUVO_MODE_UNIFIED);
    // Records "known" as the one key that the registry will accept below.
    CString marked(druvo_process_citations("x @known", registry.get(), &options));
    ASSERT_NE(marked, nullptr);
    // The placeholders are written by hand, as if they had been in the document. A group goes as a
    // whole if one of its keys was never recorded, even though "known" was. The last one has no
    // end, so it stays as plain text.
    EXPECT_EQ(or_null(druvo_render_citations(
                  "<p><!--CITE:unknown--><!--CITE:(known;other)--><!--CITE:%zz-->"
                  "<!--CITE:known--> <!--CITE:known</p>",
                  registry.get(), &options)),
              "<p><span class=\"citation\" data-cites=\"known\">known</span> <!--CITE:known</p>");
    druvo_options off = options;
    off.citations = false;
    // With citations off both passes return null, so there is no string to free here.
    EXPECT_EQ(druvo_render_citations("<p></p>", registry.get(), &off), nullptr);
    EXPECT_EQ(druvo_process_citations("x @known", registry.get(), &off), nullptr);
}

TEST(ReferenceList, ListsEachCitedEntryOnceNewestCitationFirst) {
    Registry registry;
    registry.add_entry("lamb21", "Lamb, Ada", "2021", "Tables, Chairs & Benches", nullptr,
                       nullptr, nullptr, "Oak & Sons");
    registry.add_entry("ng19", "Ng, Kim", "2019", "On <Seats>", "Journal of Rest", "12",
                       "3-9");
    // An entry with pages alone must show them without the separators that would follow an author,
    // a year or a title.
    registry.add_entry("pages", nullptr, nullptr, nullptr, nullptr, nullptr, "4-5");
    registry.add_entry("uncited", "Nobody", "2000");
    druvo_options options = options_for(DRUVO_MODE_UNIFIED);
    // The keys are recorded as lamb21, ng19, missing, lamb21, pages. Read from the newest back,
    // that gives pages, lamb21 and ng19: the older lamb21 is a repeat, and "missing" has no entry.
    // The entry nobody cites is left out.
    CString marked(druvo_process_citations("x @lamb21 [@ng19; @missing] @lamb21 @pages",
                                           registry.get(), &options));
    ASSERT_NE(marked, nullptr);
    EXPECT_EQ(or_null(druvo_generate_bibliography(registry.get(), &options)),
              "<div id=\"refs\" class=\"references csl-bib-body\">\n"
              "<div id=\"ref-pages\" class=\"csl-entry\">4-5</div>\n"
              "<div id=\"ref-lamb21\" class=\"csl-entry\">Lamb, Ada 2021. <em>Tables, Chairs "
              "&amp; Benches</em>. Oak &amp; Sons</div>\n"
              "<div id=\"ref-ng19\" class=\"csl-entry\">Ng, Kim 2019. <em>On &lt;Seats&gt;</em>. "
              "<em>Journal of Rest</em> 12: 3-9</div>\n"
              "</div>\n");

    options.suppress_bibliography = true;
    EXPECT_EQ(druvo_generate_bibliography(registry.get(), &options), nullptr);
    // Unlike generation, insertion still returns a document when the list is suppressed: the same
    // HTML without a change.
    EXPECT_EQ(or_null(druvo_insert_bibliography("<p>x</p>", registry.get(), &options)),
              "<p>x</p>");

    // A second registry is needed because the first already holds citations that have entries.
    // Here the one key cited, "b", has none, so there is nothing to list.
    Registry uncited;
    uncited.add_entry("a", "A", "1");
    options.suppress_bibliography = false;
    // The returned text is held just so that it gets freed; the call is made for the citation it
    // records.
    CString none(druvo_process_citations("x @b", uncited.get(), &options));
    EXPECT_EQ(druvo_generate_bibliography(uncited.get(), &options), nullptr);
}

TEST(ReferenceList, GoesToTheFirstTargetPresentInOrderOfPreference) {
    Registry registry;
    registry.add_entry("a", "A", "1");
    const druvo_options options = options_for(DRUVO_MODE_UNIFIED);
    CString marked(druvo_process_citations("x @a", registry.get(), &options));
    // The list ends with a line break of its own. Where it replaces a marker that is followed by
    // one, the result therefore has an empty line.
    const std::string list =
        "<div id=\"refs\" class=\"references csl-bib-body\">\n"
        "<div id=\"ref-a\" class=\"csl-entry\">A 1</div>\n</div>\n";
    // The REFERENCES comment comes first, then the backmatter marker, then the refs div, then the
    // end of the document; targets further down the order stay as they are. A marker inside code
    // does not count. A paragraph with nothing but the marker is replaced along with its tags,
    // while one with other text keeps them. An empty div is replaced, but one with content gets
    // the list before its closing tag.
    const struct {
        std::string html;
        std::string expected;
    } cases[] = {
        {"<p>x</p>\n<!-- REFERENCES -->\n<p>{backmatter}</p>\n<div id=\"refs\"></div>\n",
         "<p>x</p>\n" + list + "\n<p>{backmatter}</p>\n<div id=\"refs\"></div>\n"},
        {"<p><code>{backmatter}</code></p>\n<p>{backmatter}</p>\n<div id=\"refs\"></div>\n",
         "<p><code>{backmatter}</code></p>\n" + list + "\n<div id=\"refs\"></div>\n"},
        {"<p>see {backmatter} here</p>", "<p>see " + list + " here</p>"},
        {"<div id=\"refs\"></div>\n<p>end</p>", list + "\n<p>end</p>"},
        {"<div id=\"refs\"><h2>Works</h2></div>",
         "<div id=\"refs\"><h2>Works</h2>" + list + "</div>"},
        {"<p>end</p>", "<p>end</p>\n" + list},
        {"<p>end</p>\n", "<p>end</p>\n" + list},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(or_null(druvo_insert_bibliography(c.html.c_str(), registry.get(), &options)),
                  c.expected)
            << c.html;
    }
}

TEST(Bibliography, FindEntryComparesIdsExactly) {
    Registry registry;
    registry.add_entry("Doe99", "first", nullptr);
    registry.add_entry("doe99", "second", nullptr);
    registry.add_entry("doe99", "third", nullptr);
    const druvo_bibliography_registry *bibliography = registry.get()->bibliography;
    ASSERT_NE(druvo_find_bibliography_entry(bibliography, "doe99"), nullptr);
    // Of two entries with the same id the one added last is found, as add_entry puts it in front.
    EXPECT_STREQ(druvo_find_bibliography_entry(bibliography, "doe99")->author, "third");
    // The ids differ in case alone, so a search that ignored case would return "third" here.
    EXPECT_STREQ(druvo_find_bibliography_entry(bibliography, "Doe99")->author, "first");
    EXPECT_EQ(druvo_find_bibliography_entry(bibliography, "doe9"), nullptr);
    // A registry without entries has a null bibliography, so the search has to accept one.
    EXPECT_EQ(druvo_find_bibliography_entry(nullptr, "doe99"), nullptr);
    EXPECT_EQ(create_citations_extension(), nullptr);
}

// Whole conversions with a bibliography file read from disk.
class CitedDocument : public ::testing::Test {
protected:
    void SetUp() override {
        // The entries use values in braces, in quotes and without either, braces within a title,
        // and an entry that starts its fields on the first line. The book inside the comment must
        // not become an entry.
        bib_ = folder_.write("refs.bib",
                             "@Book{lamb21,\n"
                             "  author = {Lamb, Ada},\n"
                             "  title = \"Tables, {Chairs} and Benches\",\n"
                             "  year = 2021,\n"
                             "  publisher = {Oak & Sons}\n"
                             "}\n"
                             "@article{ng19, author = {Ng, Kim}, title = {Sitting},\n"
                             "  year = {2019}}\n"
                             "@comment{@book{hidden, author = {Hid}, year = 1}}\n");
        // Just the pointer is kept, so bib_ must not change or go away while options_ is in use.
        files_[0] = bib_.c_str();
        options_ = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
        options_.citations = true;
        options_.bibliography_files = files_;
    }
    std::string convert(const std::string &markdown) {
        return druvo::testing::convert(markdown, options_);
    }

    test_support::TempFolder folder_{"citations"};
    std::string bib_;
    // The second element stays null and marks the end of the list for the library, which is given
    // no count.
    const char *files_[2] = {nullptr, nullptr};
    druvo_options options_{};
};

// The braces around "Chairs" in the file are gone and the ampersand is escaped, so a match shows
// that the entry was both parsed and rendered.
constexpr const char *kLambEntry =
    "<div id=\"ref-lamb21\" class=\"csl-entry\">Lamb, Ada 2021. <em>Tables, Chairs and "
    "Benches</em>. Oak &amp; Sons</div>";

TEST_F(CitedDocument, CitesFromTheFileInEachForm) {
    // Searched for as parts of the page, since the reference list follows the text. Keys without
    // an entry are shown themselves, and that includes "hidden" from the comment. In the alt text
    // and title of an image, where no tags can stand, a citation becomes plain text. The mail
    // address turns into a link, not a citation.
    const struct {
        const char *markdown;
        const char *expected;
    } cases[] = {
        {"As @lamb21 shows.",
         "<p>As <span class=\"citation\" data-cites=\"lamb21\">Lamb, Ada (2021)</span> "
         "shows.</p>"},
        {"[@ng19, p. 4] says *so*.",
         "<p><span class=\"citation\" data-cites=\"ng19\">(Ng, Kim 2019)</span> says "
         "<em>so</em>.</p>"},
        {"Once [-@lamb21].",
         "<p>Once <span class=\"citation\" data-cites=\"lamb21\">(2021)</span>.</p>"},
        {"Both [@lamb21; @ng19].",
         "<p>Both <span class=\"citation\" data-cites=\"lamb21 ng19\">(Lamb, Ada 2021; Ng, "
         "Kim 2019)</span>.</p>"},
        {"No [@nokey] or [@hidden].",
         "<p>No <span class=\"citation\" data-cites=\"nokey\">(nokey)</span> or <span "
         "class=\"citation\" data-cites=\"hidden\">(hidden)</span>.</p>"},
        {"![By @lamb21 & [@{x&y}]](i.png \"t @ng19\")",
         "<img src=\"i.png\" alt=\"By Lamb, Ada (2021) &amp; (x&amp;y)\" title=\"t Ng, Kim "
         "(2019)\" />"},
        {"Mail ada@oak.example or `@lamb21`.",
         "ada@oak.example</a> or <code>@lamb21</code>.</p>"},
    };
    for (const auto &c : cases) {
        const std::string html = convert(c.markdown);
        EXPECT_NE(html.find(c.expected), std::string::npos) << c.markdown << "\n" << html;
    }
}

TEST_F(CitedDocument, MultiMarkdownKeepsTheLocatorBracketBeforeItsCitation) {
    // The fixture's options are for unified mode, so this test makes its own and shares just the
    // list of files. This mode does not read the bare form, so "@ng19" stays as text.
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_MULTIMARKDOWN);
    options.citations = true;
    options.bibliography_files = files_;
    const std::string html = druvo::testing::convert("See [p. 42][#ng19] and @ng19.\n", options);
    EXPECT_NE(html.find("<p>See [p. 42]<span class=\"citation\" data-cites=\"ng19\">(Ng, Kim "
                        "2019)</span> and @ng19.</p>"),
              std::string::npos)
        << html;
}

TEST_F(CitedDocument, LinksCitationsToTheReferenceListAtTheMarker) {
    options_.link_citations = true;
    const std::string html =
        convert("# Text\n\nAs @lamb21 shows.\n\n<!-- REFERENCES -->\n\nEnd.\n");
    EXPECT_NE(html.find("<a href=\"#ref-lamb21\" class=\"citation\" data-cites=\"lamb21\">"
                        "Lamb, Ada (2021)</a>"),
              std::string::npos)
        << html;
    const size_t list = html.find("<div id=\"refs\" class=\"references csl-bib-body\">");
    ASSERT_NE(list, std::string::npos) << html;
    // Searching from the start of the list shows that the entry is inside it. A missing entry also
    // fails here, because find then returns the largest possible value, which is not below the
    // position of "End.".
    EXPECT_LT(html.find(kLambEntry, list), html.find("End."));
    EXPECT_EQ(html.find("ref-ng19"), std::string::npos) << "only cited works are listed";
    // Links do not nest: inside one, a citation stays a span.
    EXPECT_NE(convert("[See @lamb21](u) @lamb21").find(
                  "<a href=\"u\">See <span class=\"citation\" data-cites=\"lamb21\">Lamb, Ada "
                  "(2021)</span></a> <a href=\"#ref-lamb21\""),
              std::string::npos);
    EXPECT_EQ(html.find("REFERENCES"), std::string::npos);
}

TEST_F(CitedDocument, PlacesTheListAtBackmatterThenTheRefsDivThenTheEnd) {
    const std::string cited = "As @lamb21 shows.\n\n";
    // Both targets are present: the marker wins and disappears, and the div stays in place after
    // the list.
    std::string html = convert(cited + "{backmatter}\n\n<div id=\"refs\"></div>\n\nEnd.\n");
    EXPECT_LT(html.find(kLambEntry), html.find("<div id=\"refs\"></div>")) << html;
    EXPECT_EQ(html.find("{backmatter}"), std::string::npos) << html;

    // Without the marker the empty div is next in order, and the list takes its place.
    html = convert(cited + "<div id=\"refs\"></div>\n\nEnd.\n");
    EXPECT_LT(html.find(kLambEntry), html.find("End.")) << html;
    EXPECT_EQ(html.find("<div id=\"refs\"></div>"), std::string::npos) << html;

    html = convert(cited + "End.\n");
    EXPECT_GT(html.find(kLambEntry), html.find("End.")) << html;
    // Needed beside the check above, which would also hold for a list that is missing altogether.
    EXPECT_NE(html.find(kLambEntry), std::string::npos) << html;

    // Comes last because the option stays set for later conversions. It takes away the list, but
    // the citation in the text keeps its author and year.
    options_.suppress_bibliography = true;
    html = convert(cited + "<!-- REFERENCES -->\n");
    EXPECT_EQ(html.find("csl-entry"), std::string::npos) << html;
    EXPECT_NE(html.find("Lamb, Ada (2021)"), std::string::npos) << html;
}

TEST_F(CitedDocument, ReadsJsonAndTheFileTheMetadataNames) {
    const std::string json = folder_.write("refs.json", "[{\"id\": \"x\", \"title\": \"X\"}]");
    // Takes the place of the BibTeX file in the fixture's list, so this conversion reads the JSON
    // file alone.
    files_[0] = json.c_str();
    std::string html = convert("See [@x].\n");
    // The entry has neither author nor year, so its key is shown.
    EXPECT_NE(html.find("<span class=\"citation\" data-cites=\"x\">(x)</span>"),
              std::string::npos)
        << html;
    EXPECT_EQ(html.find("csl-entry"), std::string::npos) << html;

    // Starts from new options without a list of files, so the entries can come just from the file
    // that the front matter names.
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
    options.citations = false;  // the metadata's key turns citations on
    // The options keep a pointer to this text, so it needs a variable that lives through the
    // conversions below.
    const std::string base = folder_.path().string();
    options.base_directory = base.c_str();
    html = druvo::testing::convert("---\nbibliography: refs.bib\n---\n\nAs @ng19 says.\n",
                                   options);
    EXPECT_NE(html.find("Ng, Kim (2019)"), std::string::npos) << html;
    EXPECT_NE(html.find("<div id=\"ref-ng19\" class=\"csl-entry\">Ng, Kim 2019. "
                        "<em>Sitting</em></div>"),
              std::string::npos)
        << html;

    // With file includes off, as in the preview, the document's own folder
    // still serves; a file outside it is never read.
    options.file_includes = false;
    html = druvo::testing::convert("---\nbibliography: refs.bib\n---\n\nAs @ng19 says.\n",
                                   options);
    EXPECT_NE(html.find("Ng, Kim (2019)"), std::string::npos) << html;
    // From this folder "../refs.bib" leads to a file that exists and was read a moment ago, so its
    // place outside the folder is what has to rule it out.
    const std::string inside = folder_.path().string() + "/inside";
    std::filesystem::create_directories(inside);
    options.base_directory = inside.c_str();
    ::testing::internal::CaptureStderr();
    html = druvo::testing::convert("---\nbibliography: ../refs.bib\n---\n\nAs @ng19 says.\n",
                                   options);
    EXPECT_EQ(html.find("Ng, Kim"), std::string::npos) << html;
    // Refusing the file leaves the key without an entry, which brings the second warning.
    // Comparing the whole text also shows that nothing else was reported.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Warning: bibliography file outside the document's folder: ../refs.bib\n"
              "Warning: no bibliography entry for citation key: ng19\n");
}

// The draft's front matter names a list of files: each is read, the first
// to define a key wins, and what cannot be found is reported.
TEST(CitedDraft, ReadsEveryFileOfTheListAndWarnsOfWhatIsMissing) {
    // The fixtures are found from the path of this source file, so the source tree has to be there
    // when the test runs.
    const std::string base =
        (std::filesystem::path(__FILE__).parent_path() / ".." / "fixtures" / "references")
            .string();
    std::string draft;
    {
        std::ifstream file(base + "/draft.md");
        draft.assign(std::istreambuf_iterator<char>(file), {});
    }
    // A file that could not be opened leaves the draft empty. Stopping here tells that apart from
    // an error in the conversion.
    ASSERT_FALSE(draft.empty());
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
    options.base_directory = base.c_str();

    ::testing::internal::CaptureStderr();
    const std::string html = druvo::testing::convert(draft, options);
    // The missing file is reported while the list is read, the unknown key afterwards, so the
    // order of the two lines is part of what is checked.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Warning: could not read bibliography file: missing.bib\n"
              "Warning: no bibliography entry for citation key: unknown2000\n");
    // A key without an entry is still linked and shows itself. The names contain letters outside
    // ASCII, which must pass through unchanged and not be turned into entities.
    EXPECT_NE(html.find("<p>As <a href=\"#ref-mueller2019\" class=\"citation\" "
                        "data-cites=\"mueller2019\">Müller, Hans (2018)</a> show, <a "
                        "href=\"#ref-erdos1950\" class=\"citation\" data-cites=\"erdos1950 "
                        "notes2024\">(Erdős, Paul 1950; Lindqvist, Britt 2024)</a> agree; <a "
                        "href=\"#ref-unknown2000\" class=\"citation\" "
                        "data-cites=\"unknown2000\">unknown2000</a> does not.</p>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<div id=\"ref-erdos1950\" class=\"csl-entry\">Erdős, Paul 1950. "
                        "<em>Random Graphs—A Survey</em>. Akadémiai Kiadó</div>"),
              std::string::npos)
        << html;

    // Each way of writing the list reads both files; without link-citations
    // the citations are spans.
    for (const char *front_matter :
         {"bibliography: [local.bib, draft.bib]", "bibliography:\n  - local.bib\n  - draft.bib",
          "bibliography: local.bib, draft.bib"}) {
        // The lists are written in brackets, as indented items and as one text with commas. The
        // same two keys are cited each time, so the expected HTML does not depend on the form.
        const std::string text = std::string("---\n") + front_matter +
                                 "\n---\n\n[@notes2024] and [@erdos1950]\n";
        const std::string cited = druvo::testing::convert(text, options);
        EXPECT_NE(cited.find("<p><span class=\"citation\" data-cites=\"notes2024\">(Lindqvist, "
                             "Britt 2024)</span> and <span class=\"citation\" "
                             "data-cites=\"erdos1950\">(Erdős, Paul 1950)</span></p>"),
                  std::string::npos)
            << front_matter << "\n" << cited;
    }
}

}  // namespace
