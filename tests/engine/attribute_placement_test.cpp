// Ids and attribute lists reach the element they belong to, read as the
// author wrote them, in every flavour that reads the syntax; the author's
// raw HTML never takes one.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "engine_test_support.h"

namespace {

// The namespace-scope lists keep their backing arrays for the whole run, so each case below can
// hold a cheap copy of the list. CommonMark stands in this one alone; a case over kAllModes
// therefore also claims that plain CommonMark behaves the same.
constexpr std::initializer_list<int> kAllModes = {
    DRUVO_MODE_COMMONMARK, DRUVO_MODE_GFM,     DRUVO_MODE_MULTIMARKDOWN,
    DRUVO_MODE_KRAMDOWN,   DRUVO_MODE_UNIFIED, DRUVO_MODE_QUARTO};
// The flavours that read attribute lists.
constexpr std::initializer_list<int> kListModes = {DRUVO_MODE_KRAMDOWN, DRUVO_MODE_UNIFIED,
                                                  DRUVO_MODE_QUARTO};
// The flavours with pipe tables.
constexpr std::initializer_list<int> kTableModes = {DRUVO_MODE_GFM, DRUVO_MODE_MULTIMARKDOWN,
                                                   DRUVO_MODE_KRAMDOWN, DRUVO_MODE_UNIFIED,
                                                   DRUVO_MODE_QUARTO};
// The flavours that pass raw HTML through.
constexpr std::initializer_list<int> kRawHtmlModes = {
    DRUVO_MODE_MULTIMARKDOWN, DRUVO_MODE_KRAMDOWN, DRUVO_MODE_UNIFIED, DRUVO_MODE_QUARTO};

// Matches may overlap, because the search resumes one character after the last hit: "aa" is found
// twice in "aaa". An empty part would match at every position, the end included, so it is no use
// as an expectation.
size_t count(const std::string &text, const std::string &part) {
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++found;
    }
    return found;
}

// One input and what its HTML must show in every listed mode. Parts in once may overlap each
// other: a full heading together with its bare id="real" proves both that the right element has
// the id and that no other element repeats it.
struct Case {
    const char *name;
    // A view, not a container: braces written inside a case make an array that lives only as long
    // as that case.
    std::initializer_list<int> modes;
    std::string markdown;
    std::vector<std::string> once;    // each present exactly once
    std::vector<std::string> absent;
};

// The options alone steer the conversion; mode serves only to label failures, and c.modes is not
// read here, so the caller does the looping. EXPECT rather than ASSERT lets one run report every
// part that is off.
void check(const Case &c, const druvo_options &options, int mode) {
    const std::string html = druvo::testing::convert(c.markdown, options);
    for (const std::string &part : c.once) {
        EXPECT_EQ(count(html, part), 1u)
            << c.name << " (mode " << mode << "): wanted once " << part << "\n" << html;
    }
    for (const std::string &part : c.absent) {
        EXPECT_EQ(html.find(part), std::string::npos)
            << c.name << " (mode " << mode << "): unwanted " << part << "\n" << html;
    }
}

TEST(AttributePlacement, GoesToItsOwnElementInEveryFlavourThatReadsIt) {
    // Most of these inputs put a lookalike before the real target, so an attribute placed by
    // searching for the first matching tag would land on the wrong one. Where order matters, a
    // single expected string spans both elements, as with the two "Note" paragraphs. An absent
    // "{:" shows that the list was consumed and not printed as text.
    const Case cases[] = {
        {"raw heading before a heading", kRawHtmlModes, "<h2>Raw</h2>\n\n## Real\n",
         {"<h2>Raw</h2>", "<h2 id=\"real\">Real</h2>", "id=\"real\""}, {}},
        {"contents link to the real heading",
         {DRUVO_MODE_MULTIMARKDOWN, DRUVO_MODE_KRAMDOWN, DRUVO_MODE_UNIFIED},
         "<h2>Raw</h2>\n\n## Real\n\n{{TOC}}\n",
         {"<h2>Raw</h2>", "id=\"real\"", "<a href=\"#real\">Real</a>"}, {}},
        {"heading id without raw HTML", kAllModes, "## Real\n", {"<h2 id=\"real\">Real</h2>"}, {}},
        {"raw paragraph before a list's paragraph", kListModes,
         "<p>raw</p>\n\nText\n{: .c}\n", {"<p>raw</p>", "<p class=\"c\">Text</p>"}, {"{:"}},
        {"second of two same paragraphs", kListModes, "Note\n\nNote\n{: .warn}\n",
         {"<p>Note</p>\n<p class=\"warn\">Note</p>"}, {"{:"}},
        {"paragraph after a tight list", kListModes, "- a\n- b\n\n**Note:** text\n{: .note}\n",
         {"<p class=\"note\"><strong>Note:</strong> text</p>"}, {"{:", "<li class"}},
        {"span and block list together", kListModes, "A *word*{: .hl} here.\n{: .para}\n",
         {"<p class=\"para\">A <em class=\"hl\">word</em> here.</p>"}, {"{:"}},
        {"caption of the second table", kTableModes,
         "| a | b |\n|---|---|\n| 1 | 2 |\n\n| c | d |\n|---|---|\n| 3 | 4 |\n"
         "Table: Second {#tbl-2}\n",
         {"id=\"tbl-2\"", "<table>\n<thead>\n<tr>\n<th>a</th>",
          "<table id=\"tbl-2\">\n<thead>\n<tr>\n<th>c</th>"},
         {}},
        {"raw table before a captioned one", kRawHtmlModes,
         "<table><tr><td>raw</td></tr></table>\n\n| c | d |\n|---|---|\n| 3 | 4 |\n"
         "Table: Second {#tbl-2}\n",
         {"<table><tr><td>raw</td></tr></table>", "<table id=\"tbl-2\">"}, {}},
        // A raw table shaped as the parser writes one takes neither the
        // caption nor its figure, and the caption line goes.
        {"raw rendered-looking table before a captioned one", kRawHtmlModes,
         "<table>\n<thead>\n<tr><th>raw</th></tr>\n</thead>\n</table>\n\n"
         "| c | d |\n|---|---|\n| 3 | 4 |\nTable: Second {#tbl-2}\n",
         {"<table>\n<thead>\n<tr><th>raw</th></tr>\n</thead>\n</table>\n<figure class=\"table-figure\">"
          "\n<table id=\"tbl-2\">",
          "<figcaption>Second</figcaption>"},
         {"[Second]", "\x02"}},
    };
    for (const Case &c : cases) {
        for (int mode : c.modes) check(c, druvo_options_for_mode(mode), mode);
    }
}

// With anchors on, the id sits on the inserted link and the h2 itself has none. The slug comes
// from the heading's text without its markup: "Real *one*" gives real-one. The raw h2 gets neither
// link nor id.
TEST(AttributePlacement, AnchorsOpenOnlyTheTreesHeadings) {
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
    options.header_anchors = true;
    // The mode list can stay empty because check never looks at it.
    check({"anchors", {}, "<h2>Raw</h2>\n\n## Real *one*\n",
           {"<h2>Raw</h2>",
            "<h2><a href=\"#real-one\" aria-hidden=\"true\" class=\"anchor\" id=\"real-one\"></a>"
            "Real <em>one</em></h2>"},
           {}},
          options, DRUVO_MODE_UNIFIED);
}

TEST(AttributePlacement, ListsAreReadBeforeSmartPunctuation) {
    // The absent strings are the characters smart punctuation would make of the same input: an en
    // dash from "--", an em dash from "---", an ellipsis from "..." and a curly quote from a
    // straight one. The last case is the control: its prose does get curly quotes and a dash,
    // while the list-like text in code keeps its "--".
    const Case cases[] = {
        {"block list", kListModes, "Para\n{: title='hello world' #sec--2}\n",
         {"<p id=\"sec--2\" title=\"hello world\">Para</p>"}, {"\u2013", "\u2018"}},
        {"span list", kListModes, "A *w*{: title=\"a...b\" data-x='it--s'} b\n",
         {"<em title=\"a...b\" data-x=\"it--s\">w</em>"}, {"\u2026", "\u2013"}},
        {"heading list", kListModes, "## Head {: #h---1 title=\"q\"}\n",
         {"<h2 id=\"h---1\" title=\"q\">Head</h2>"}, {"\u2014"}},
        {"heading id", kAllModes, "## Head {#a--b}\n", {"<h2 id=\"a--b\">Head</h2>"}, {"\u2013"}},
        // The author's raw HTML keeps every character.
        {"raw HTML", kRawHtmlModes,
         "<span data-x=\"{#a--b}\">s</span> x\n\n<div title=\"{.c 'q'}\">\n</div>\n",
         {"data-x=\"{#a--b}\"", "<div title=\"{.c 'q'}\">"}, {"\\"}},
        // The prose around the lists, and code, stay as they were.
        {"prose and code", kListModes,
         "It's \"so\" -- done `{: x='a--b'}`\n{: .p}\n",
         {"<p class=\"p\">It\u2019s \u201cso\u201d \u2013 done <code>{: x='a--b'}</code></p>"}, {}},
    };
    for (const Case &c : cases) {
        // Options are built afresh for each mode, so nothing set for one run carries into the
        // next.
        for (int mode : c.modes) check(c, druvo_options_for_mode(mode), mode);
    }
}

}  // namespace
