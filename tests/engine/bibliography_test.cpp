/*
 * Checks how BibTeX and CSL YAML, given as text or as files, become a registry of bibliography
 * entries. Parsed registries are flattened to one string per entry and compared as whole lists, so
 * entry order and absent fields are tested along with the values. The flattening helper also frees
 * the registry, which is why parse and load calls are passed straight into it. One test compares
 * author names with Pandoc's reading of the same file and is skipped where Pandoc is missing,
 * unless it is required. The file tests work in a temporary folder and cover the choice of reader,
 * size limits, merging and path lookup.
 */
#include "readers/bibliography.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json_reader.h"
#include "engine_test_support.h"
#include "pandoc_peers.h"
#include "run_program.h"
#include "temp_folder.h"

namespace {

// Each entry as "id|type|title|author|year|container|publisher|volume|pages",
// "-" for an absent field, in list order (newest first).
std::vector<std::string> describe(const druvo_bibliography_registry *registry) {
    // Needs a registry that is not null; take checks that first.
    std::vector<std::string> rows;
    for (const druvo_bibliography_entry *e = registry->entries; e != nullptr; e = e->next) {
        std::string row;
        // The order here fixes the columns of every expected row in the tests, so a field added or
        // moved changes them all.
        for (const char *field : {e->id, e->type, e->title, e->author, e->year,
                                  e->container_title, e->publisher, e->volume, e->pages}) {
            if (!row.empty()) row += '|';
            // A null field becomes "-", while an empty string leaves nothing between the bars, so
            // the two can be told apart.
            row += field == nullptr ? "-" : field;
        }
        rows.push_back(row);
    }
    // The stored count must agree with the length of the linked list. A mismatch is reported, but
    // the rows are still returned for comparison.
    EXPECT_EQ(rows.size(), registry->count);
    return rows;
}

// Describes and frees a registry; {"<NULL>"} for none.
std::vector<std::string> take(druvo_bibliography_registry *registry) {
    // An empty registry gives an empty list instead, so a refused input and one without entries
    // look different.
    if (registry == nullptr) return {"<NULL>"};
    std::vector<std::string> rows = describe(registry);
    // The rows own copies of the text, so they outlive the registry. The caller's pointer must not
    // be used after this.
    druvo_free_bibliography_registry(registry);
    return rows;
}

using Rows = std::vector<std::string>;

// Found from this source file's own path, so the fixtures need no copying next to the test
// program.
const std::filesystem::path kFixtures =
    std::filesystem::path(__FILE__).parent_path() / ".." / "fixtures" / "references";

std::string read_fixture(const std::string &name) {
    return druvo::testing::read_test_file(kFixtures / name);
}

// The expected rows are in list order, so for input with several entries the last one in the text
// comes first.
struct ParseCase {
    const char *name;
    std::string text;
    Rows expected;
};

TEST(BibtexParsing, ReadsEntriesAsWritten) {
    // Braces protect what they hold: in "A, {B} and {"C"}" the quotes around C do not end the
    // value, and the result is A, B and "C". A field left open is dropped with whatever follows,
    // so the unclosed title leaves only year 2001. Types are mapped too, which is why @misc shows
    // as article and @article as article-journal.
    const ParseCase cases[] = {
        {"nested braces are removed",
         "@Article{doe99, title = {The {Big} Book}, year = 1999}",
         {"doe99|article-journal|The Big Book|-|1999|-|-|-|-"}},
        {"a quoted value keeps its comma and loses quotes and braces",
         "@Book{smith20,\n  title = \"A, {B} and {\"C\"}\",\n  author = {Smith, John},\n"
         "  publisher = \"Pub\",\n  YEAR = \"2020\"\n}",
         {"smith20|book|A, B and \"C\"|Smith, John|2020|-|Pub|-|-"}},
        {"the seven fields and no others",
         "@article{k, journal = {J}, volume = 12, pages = {3--9}, note = {N}, url = {U}}",
         {"k|article-journal|-|-|-|J|-|12|3–9"}},
        {"parts joined with # are concatenated", "@misc{k, title = \"A\" # { B} # \" C\"}",
         {"k|article|A B C|-|-|-|-|-|-"}},
        {"an @ inside a field starts no entry",
         "@book{a, note = {see @book{b, title={B}}}, author = {x@y.org}}",
         {"a|book|-|x@y.org|-|-|-|-|-"}},
        {"comment, string and preamble make no entry",
         "@comment{@book{hidden, title={H}}}\n@string{pub = \"P\"}\n@preamble{\"\\x{}\"}\n"
         "@COMMENT{x}",
         {}},
        {"an entry needs a key", "@book{ , }\n@book{}\n@book{,", {}},
        {"white space and commas before the key are skipped", "@book{ ,, key , title = {T}}",
         {"key|book|T|-|-|-|-|-|-"}},
        {"a type needs a brace right after it",
         "mail me at a@b.org {soon}\n@ book{x, title={T}}\n@{y, title={T}}", {}},
        {"an entry without fields", "@book{bare}", {"bare|book|-|-|-|-|-|-|-"}},
        {"TeX's escaped specials become the characters",
         "@book{k, publisher = {Oak \\& Sons}, title = {100\\% \\$5 \\#1 a\\_b \\emph{x}}}",
         {"k|book|100% $5 #1 a_b x|-|-|-|Oak & Sons|-|-"}},
        {"an unclosed value ends the fields and keeps those before it",
         "@book{a, year = 2001, title = {Open {x}", {"a|book|-|-|2001|-|-|-|-"}},
        {"entries come newest first", "@book{first, title={1}}\n\n@article{second, title={2}}",
         {"second|article-journal|2|-|-|-|-|-|-", "first|book|1|-|-|-|-|-|-"}},
        {"empty text", "", {}},
    };
    for (const ParseCase &c : cases) {
        EXPECT_EQ(take(druvo_parse_bibtex(c.text.c_str())), c.expected) << c.name;
    }
}

// A .bib value is LaTeX: what it shows is the text LaTeX typesets, with
// accents composed into one character each.
TEST(BibtexParsing, DecodesLatexToTheTextItTypesets) {
    // Raw strings keep each backslash as a .bib file has it. Accents give one composed character
    // where Unicode has one: a dotless i under an acute becomes í. No composed j with diaeresis
    // exists, so that sample expects j followed by U+0308. An accent over an empty group leaves
    // the bare sign, and math between dollar signs stays as written.
    const std::pair<const char *, const char *> cases[] = {
        {R"(M\"uller, M\"{u}ller, M{\"u}ller, M\" uller)", "Müller, Müller, Müller, Müller"},
        {R"(Garc\'{\i}a, Garc\'\i a, Garc{\'i}a)", "García, García, García"},
        {R"(Erd\H{o}s, \v{C}apek, \v Sk, \u{g}, \c{c}, \k{e}, \={a}, \.{Z}, \r{u})",
         "Erdős, Čapek, Šk, ğ, ç, ę, ā, Ż, ů"},
        {R"(\`{e}\'{e}\^{e}\~{n}\"{\j})", "èéêñj\u0308"},
        {R"({\ss} \o\ \O{} \ae{} \AE{} \oe{} \OE{} \aa{} \AA{} \l{} \L{} \i{} \j{})",
         "ß ø Ø æ Æ œ Œ å Å ł Ł ı ȷ"},
        {R"({DNA} of {{Big}} \& \% \_ \$ \# and \{x\})", "DNA of Big & % _ $ # and {x}"},
        {"12--18, A---B, A~B", "12\u201318, A\u2014B, A\u00A0B"},
        {R"(\emph{x}, \textbf {bold} \unknown y)", "x, bold y"},
        {"``Quoted'' text", "\u201CQuoted\u201D text"},
        {"one\n   two\tthree ", "one two three"},
        {R"(An $\alpha$-helix)", R"(An $\alpha$-helix)"},
        {R"(\~{}user, \^{}, \"{})", "~user, ^, \""},
    };
    for (const auto &[latex, text] : cases) {
        // The value is wrapped in braces because several samples contain double quotes. Each
        // sample must therefore balance its own braces, or the value would end early.
        const std::string bibtex = std::string("@misc{k, title = {") + latex + "}}";
        EXPECT_EQ(take(druvo_parse_bibtex(bibtex.c_str())),
                  Rows{std::string("k|article|") + text + "|-|-|-|-|-|-"})
            << latex;
    }
}

TEST(BibtexParsing, ReadsTheDraftsReferencesAsTheyAreMeantToBeRead) {
    // The rows run opposite to the fixture: mueller2019, the last row, is its first entry. All
    // authors stay in one field, joined by " and ", with each name as family, then given.
    EXPECT_EQ(take(druvo_parse_bibtex(read_fixture("draft.bib").c_str())),
              (Rows{"celik2022|article-journal|\u201CQuoted\u201D Names|Çelik, Ayşe and Erdoğan, "
                    "Mehmet and Żeromski, Stefan and Ångström, Anders and Kjær, Søren and "
                    "Ferrière, Jean and Ōsawa, Ken and Bœuf, Chloë and Crête, Luc|2022|-|-|-|-",
                    "capek2020|article|R.U.R.\u00A0Revisited|Čapek, Karel and Dvořák, Antonín "
                    "and Straße, Fritz|2020|-|-|-|-",
                    "nunez2021|paper-conference|Café Culture & Dynamics|Núñez, José and "
                    "Østergaard, Søren and Wałęsa, Lech|2021|-|-|-|101\u2013110",
                    "erdos1950|book|Random Graphs\u2014A Survey|Erdős, Paul|1950|-|Akadémiai "
                    "Kiadó|-|-",
                    "mueller2019|article-journal|Sequencing DNA at Scale|Müller, Hans and García, "
                    "Ana|2019|Journal of Über-Studies|-|12|12\u201318"}));
}

// The names druvo reads from the draft's .bib file are the names Pandoc
// reads from it: its BibTeX reader is the one --citeproc reads .bib files
// with, and its CSL JSON gives each name's parts.
TEST(BibtexParsing, NamesMatchPandocsReadingOfTheSameFile) {
    const auto peers = druvo::testing::pandoc_peers();
    // Both branches leave the test, so the code below can count on Pandoc being there. A setup
    // that requires it fails instead of quietly skipping the comparison.
    if (!peers.pandoc_missing.empty()) {
        if (peers.required) FAIL() << peers.pandoc_missing;
        GTEST_SKIP() << peers.pandoc_missing;
    }
    const std::string bib = read_fixture("draft.bib");
    const test_support::ToolRun run = test_support::run_program(
        peers.node.c_str(), {peers.pandoc_script, "bibtex", "csljson"}, bib);
    // Stops here on failure, since the output could not be compared; the tool's error text goes
    // into the message.
    ASSERT_EQ(run.status, 0) << run.err;
    const auto items = druvo::json::parse_document(run.out, 16);
    // The parse result is tested before it is dereferenced. Anything but a top-level array would
    // leave no items to walk.
    ASSERT_TRUE(items && items->kind == druvo::json::Value::Kind::array) << run.out;

    // Pandoc keeps TeX's dotless i under an accent; the reader sees an í.
    auto undotted = [](std::string name) {
        for (size_t at; (at = name.find("\u0131\u0301")) != std::string::npos;) {
            // The dotless i and the combining acute take two bytes each in UTF-8, hence 4. Each
            // pass removes one pair and adds none, so the loop ends.
            name.replace(at, 4, "\u00ED");
        }
        return name;
    };
    std::vector<std::string> pandoc;
    for (const druvo::json::Value &item : items->items) {
        // Collected across the whole item and joined only after the loop, so it does not matter
        // whether the id or the authors come first in the JSON.
        std::string id, names;
        for (const druvo::json::Member &field : item.members) {
            if (field.key == "id") id = field.value.text;
            if (field.key != "author") continue;
            for (const druvo::json::Value &name : field.value.items) {
                std::string family, given;
                for (const druvo::json::Member &part : name.members) {
                    if (part.key == "family") family = part.value.text;
                    if (part.key == "given") given = part.value.text;
                }
                if (!names.empty()) names += " and ";
                // Rebuilds the form druvo keeps in its author field, such as "Müller, Hans and
                // García, Ana". A name with only one part would still get the comma, so the
                // fixture's names need both.
                names += undotted(family + ", " + given);
            }
        }
        pandoc.push_back(id + ": " + names);
    }
    std::vector<std::string> druvo;
    druvo_bibliography_registry *registry = druvo_parse_bibtex(bib.c_str());
    for (const druvo_bibliography_entry *e = registry->entries; e != nullptr; e = e->next) {
        // Inserting at the front turns the newest-first list back into file order, the order in
        // which Pandoc's items are compared. Each entry in the fixture must have an author, since
        // appending a null pointer to a string is undefined.
        druvo.insert(druvo.begin(), std::string(e->id) + ": " + e->author);
    }
    druvo_free_bibliography_registry(registry);
    EXPECT_EQ(druvo, pandoc);
}

TEST(BibtexParsing, MapsEntryTypes) {
    // Type names match in any case, and one without a mapping of its own, such as online, ends as
    // article just like misc.
    const std::pair<const char *, const char *> types[] = {
        {"article", "article-journal"},   {"ARTICLE", "article-journal"},
        {"book", "book"},                 {"inbook", "chapter"},
        {"incollection", "chapter"},      {"inproceedings", "paper-conference"},
        {"phdthesis", "thesis"},          {"mastersthesis", "thesis"},
        {"techreport", "report"},         {"misc", "article"},
        {"online", "article"},
    };
    for (const auto &[bibtex, csl] : types) {
        // An entry with nothing but a key leaves every other column absent, so only the type can
        // make a row differ.
        const std::string text = std::string("@") + bibtex + "{k}";
        EXPECT_EQ(take(druvo_parse_bibtex(text.c_str())),
                  Rows{std::string("k|") + csl + "|-|-|-|-|-|-|-"})
            << bibtex;
    }
}

TEST(CslYamlParsing, ReadsBlockAndFlowStyleAlike) {
    // Only the first number of a date counts: [2020, 5] gives 2020, and "2017b" gives 2017. A
    // missing type stays absent here, whereas the BibTeX reader gives every entry one. An empty id
    // counts as none, while the number 7 is a valid id read as text. An alias yields nothing,
    // either as an item or as a field's value.
    const ParseCase cases[] = {
        {"block style",
         "- id: doe99\n"
         "  type: book\n"
         "  author:\n"
         "    - family: Doe\n"
         "      given: Jane\n"
         "  issued:\n"
         "    date-parts:\n"
         "      - - 2020\n"
         "        - 5\n"
         "  title: \"A: Title # not a comment\"\n"
         "  container-title: Journal  # a comment\n"
         "  publisher: 'Pub''s'\n"
         "  volume: 3\n"
         "  page: 1-10\n",
         {"doe99|book|A: Title # not a comment|Doe, Jane|2020|Journal|Pub's|3|1-10"}},
        {"flow style",
         "- {id: dove18, author: [{family: Dove, given: Ivy}], issued: {date-parts: [[2018]]}}",
         {"dove18|-|-|Dove, Ivy|2018|-|-|-|-"}},
        {"fields before the id count", "- title: T\n  id: late\n",
         {"late|-|T|-|-|-|-|-|-"}},
        {"the references list of a document",
         "---\nreferences:\n- id: a\n  issued: {year: 2019}\n- id: b\n  year: 2017b\n...\n",
         {"b|-|-|-|2017|-|-|-|-", "a|-|-|-|2019|-|-|-|-"}},
        {"an author with one name part",
         "- id: f\n  author: [{family: Solo}]\n- id: g\n  author:\n    given: Only\n",
         {"g|-|-|Only|-|-|-|-|-", "f|-|-|Solo|-|-|-|-|-"}},
        {"items without an id are skipped", "- title: none\n- id: ''\n- id: 7\n",
         {"7|-|-|-|-|-|-|-|-"}},
        {"aliases are not followed", "- &x {id: a}\n- *x\n- {id: b, title: *x}\n",
         {"b|-|-|-|-|-|-|-|-", "a|-|-|-|-|-|-|-|-"}},
        {"a mapping without references", "title: T\nid: x\n", {}},
        {"empty text", "", {}},
    };
    for (const ParseCase &c : cases) {
        EXPECT_EQ(take(druvo_parse_csl_yaml(c.text.c_str())), c.expected) << c.name;
    }
}

TEST(CslYamlParsing, KeepsTheFirstAuthor) {
    // Unlike the BibTeX reader, which joins all names, this one stores a single author: the paired
    // work shows just "Doe, Jane".
    EXPECT_EQ(take(druvo_parse_csl_yaml(read_fixture("two-authors.yaml").c_str())),
              (Rows{"whoguide|report|Guide|World Health Organization|2020|-|-|-|-",
                    "doeroe|article-journal|Paired Work|Doe, Jane|2018|-|-|-|-"}));
}

TEST(CslYamlParsing, KeepsItemsReadBeforeAFault) {
    // The flow list opened by "[x" is never closed, so the fault lies inside the second item.
    const Rows rows = take(druvo_parse_csl_yaml("- id: a\n  title: T\n- id: b\n  title: [x\n"));
    ASSERT_FALSE(rows.empty());
    // The oldest entry is last in the list, so this is item a, read before the fault. Whether b
    // survives is left open. The check above matters because back() on an empty vector is
    // undefined.
    EXPECT_EQ(rows.back(), "a|-|T|-|-|-|-|-|-");
}

TEST(BibliographyParsing, NullTextGivesNullAndJsonGivesNoEntries) {
    EXPECT_EQ(druvo_parse_bibtex(nullptr), nullptr);
    EXPECT_EQ(druvo_parse_csl_yaml(nullptr), nullptr);
    EXPECT_EQ(druvo_parse_csl_json(nullptr), nullptr);
    // JSON text is accepted but yields an empty registry, not null. Callers cannot take a non-null
    // result as a sign that entries were found.
    EXPECT_EQ(take(druvo_parse_csl_json("[{\"id\": \"a\", \"title\": \"T\"}]")), Rows{});
}

TEST(BibliographyParsing, NothingIsCutForSize) {
    // Long enough to expose a fixed-size buffer in either reader, since the row must hold all 5000
    // characters.
    const std::string title(5000, 't');
    EXPECT_EQ(take(druvo_parse_bibtex(("@book{k, title = {" + title + "}}").c_str())),
              Rows{"k|book|" + title + "|-|-|-|-|-|-"});
    EXPECT_EQ(take(druvo_parse_csl_yaml(("- id: k\n  title: " + title + "\n").c_str())),
              Rows{"k|-|" + title + "|-|-|-|-|-|-"});
}

// GoogleTest builds a new fixture object for each test, so files written by one test are not left
// in the folder member of another.
class BibliographyFiles : public ::testing::Test {
protected:
    // The paths are taken by value so that the strings stay alive while the list points into them.
    druvo_bibliography_registry *load(std::vector<std::string> paths, const char *base) {
        std::vector<const char *> list;
        for (const std::string &path : paths) list.push_back(path.c_str());
        // The loader takes no length; the null pointer marks the end. With no paths the list is
        // just this terminator, which is different from passing no list at all.
        list.push_back(nullptr);
        return druvo_load_bibliography(list.data(), base);
    }
    druvo_bibliography_registry *load_file(const std::string &name) {
        // An empty name resolves to the folder itself, which one test uses as a path that is no
        // regular file.
        return druvo_load_bibliography_file((folder / name).c_str());
    }

    test_support::TempFolder folder{"bibliography"};
};

TEST_F(BibliographyFiles, ChoosesTheReaderByExtensionThenContent) {
    const std::string bibtex = "@book{b, title = {T}}";
    const std::string yaml = "- id: y\n  title: T\n";
    folder.write("refs.bib", bibtex);
    folder.write("refs.BibTeX", bibtex);
    folder.write("refs.YML", yaml);
    folder.write("refs.yaml", yaml);
    folder.write("refs.json", "[{\"id\": \"j\"}]");
    folder.write("refs.json.bib", bibtex);
    folder.write("sniffed-bibtex", bibtex);
    folder.write("sniffed-json.txt", "[{\"id\": \"j\"}]");
    folder.write("unknown.txt", yaml);
    folder.write("bibtex-as.yaml", bibtex);
    // A known extension settles the reader, in any case, and the last one counts: refs.json.bib is
    // BibTeX. Content is then not consulted, so BibTeX text in a .yaml file gives an empty
    // registry. Without a known extension, BibTeX and JSON are recognised by content but YAML is
    // not, so unknown.txt gives null.
    const std::pair<const char *, Rows> cases[] = {
        {"refs.bib", {"b|book|T|-|-|-|-|-|-"}},
        {"refs.BibTeX", {"b|book|T|-|-|-|-|-|-"}},
        {"refs.YML", {"y|-|T|-|-|-|-|-|-"}},
        {"refs.yaml", {"y|-|T|-|-|-|-|-|-"}},
        {"refs.json", {}},
        {"refs.json.bib", {"b|book|T|-|-|-|-|-|-"}},
        {"sniffed-bibtex", {"b|book|T|-|-|-|-|-|-"}},
        {"sniffed-json.txt", {}},
        {"unknown.txt", {"<NULL>"}},
        {"bibtex-as.yaml", {}},
        {"missing.bib", {"<NULL>"}},
    };
    for (const auto &[name, expected] : cases) EXPECT_EQ(take(load_file(name)), expected) << name;
}

TEST_F(BibliographyFiles, RefusesFilesOverTenMebibytesAndNonRegularFiles) {
    const std::string entry = "@book{k, title = {T}}\n";
    // Ten times 1024 times 1024 bytes; a file of exactly this size is still read.
    const std::size_t limit = 10485760;
    // Trailing spaces bring the file to the exact size without adding entries. The next file is
    // one byte longer, so the pair pins down both sides of the limit.
    folder.write("at-limit.bib", entry + std::string(limit - entry.size(), ' '));
    folder.write("over-limit.bib", entry + std::string(limit - entry.size() + 1, ' '));
    EXPECT_EQ(take(load_file("at-limit.bib")), Rows{"k|book|T|-|-|-|-|-|-"});
    EXPECT_EQ(take(load_file("over-limit.bib")), Rows{"<NULL>"});

    // Nothing writes to the FIFO: reading it would wait for ever.
    ASSERT_EQ(mkfifo((folder / "fifo.bib").c_str(), 0600), 0);
    EXPECT_EQ(take(load_file("fifo.bib")), Rows{"<NULL>"});
    EXPECT_EQ(take(load_file("")), Rows{"<NULL>"});  // the folder itself
}

TEST_F(BibliographyFiles, MergesFilesSoThatTheFirstToDefineAnIdWins) {
    folder.write("first.bib",
                 "@Book{shared, title = \"First, {Second} Edition\", author = {Roe, Al}}\n"
                 "@comment{@article{hidden}}\n"
                 "@article{one, title = {1}, journal = {J}}\n");
    folder.write("second.yaml", "- id: shared\n  title: Second\n- id: two\n  title: '2'\n");
    // Capture has to start before the load, because the warning is written while the files are
    // being read.
    testing::internal::CaptureStderr();
    const Rows rows = take(load({"first.bib", "missing.bib", "second.yaml"},
                                folder.path().c_str()));
    // The unreadable file costs one warning, which names the path as it was given and not joined
    // to the base. The files after it are still loaded.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: could not read bibliography file: missing.bib\n");
    // The second file's shared entry is dropped whole: the kept one gains no fields from it.
    // Entries of a later file stand before those of an earlier one. Within first.bib, shared now
    // precedes one, the reverse of what parsing that file alone would give.
    EXPECT_EQ(rows, (Rows{"two|-|2|-|-|-|-|-|-",
                          "shared|book|First, Second Edition|Roe, Al|-|-|-|-|-",
                          "one|article-journal|1|-|-|J|-|-|-"}));
}

TEST_F(BibliographyFiles, ResolvesPathsAgainstTheBaseDirectoryUnlessExplicit) {
    folder.write("base/refs.bib", "@book{relative}");
    // Uses the path returned by write, which serves below as the absolute path that must not be
    // joined to the base.
    const std::string absolute = folder.write("elsewhere/abs.bib", "@book{absolute}");
    const std::string base = (folder / "base").string();
    // Both files load although only one lies under the base. The entry from the path listed later
    // comes first.
    EXPECT_EQ(take(load({"refs.bib", absolute}, base.c_str())),
              (Rows{"absolute|book|-|-|-|-|-|-|-", "relative|book|-|-|-|-|-|-|-"}));
    // A base that already ends in a slash must find the same file.
    EXPECT_EQ(take(load({"refs.bib"}, (base + "/").c_str())),
              Rows{"relative|book|-|-|-|-|-|-|-"});
    // ./ and ../ are taken from the current directory, not the base.
    EXPECT_EQ(take(load({"./refs.bib", "../base/refs.bib"}, base.c_str())), Rows{});
    // Unreadable or not: the loader still gives a registry, but not for no list.
    EXPECT_EQ(take(load({}, base.c_str())), Rows{});
    EXPECT_EQ(druvo_load_bibliography(nullptr, base.c_str()), nullptr);
}

}  // namespace
