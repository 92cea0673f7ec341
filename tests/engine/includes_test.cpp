// File includes: every include form, sections, options, CSV tables,
// wildcards, nesting limits and the bounds on hostile files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "passes/source/includes.h"
#include "readers/metadata.h"
#include "engine_test_support.h"

namespace {

using druvo::testing::TempDir;

// Takes ownership of the text: it is copied and then released, so the pointer must not be used
// afterwards. Null becomes a visible word, which keeps "no result" apart from an empty result in
// comparisons.
std::string take(char *text) {
    if (text == nullptr) return "<NULL>";
    std::string out = text;
    druvo_free_string(text);
    return out;
}

// Counts matches that do not overlap, since each search resumes after the whole previous match.
// The part must not be empty, or the position would never advance.
std::size_t count_of(const std::string &text, const std::string &part) {
    std::size_t count = 0;
    for (std::size_t pos = text.find(part); pos != std::string::npos;
         pos = text.find(part, pos + part.size())) {
        ++count;
    }
    return count;
}

class Includes : public ::testing::Test {
protected:
    std::string base() const { return dir_.path().string(); }
    void write(const std::string &name, const std::string &content) const {
        // Creates the parent folders first, so that a test can write names such as "sub/inner.md"
        // directly.
        std::filesystem::create_directories((dir_.path() / name).parent_path());
        dir_.write(name, content);
    }
    std::string include(const std::string &text, const druvo_metadata_item *metadata = nullptr,
                        const char *wikilink_extension = nullptr) const {
        return take(druvo_process_includes(text.c_str(), base().c_str(), metadata, 0,
                                           wikilink_extension, nullptr, nullptr));
    }

    TempDir dir_;
};

// The brace, wiki and slash forms stay as written when the file is missing, because such text may
// be ordinary prose. The three forms that begin with "<<" vanish but keep their line's newline,
// which gives the run of empty lines in the expected text.
TEST_F(Includes, MissingFilesStayOrVanishByForm) {
    const std::string text =
        "a {{missing.md}} b\n"
        "<<[missing.md]\n"
        "<<(missing.py) [2,3]\n"
        "<<{missing.html}\n"
        "![[missing]]\n"
        "/missing.md\n";
    EXPECT_EQ(include(text), "a {{missing.md}} b\n\n\n\n![[missing]]\n/missing.md\n");
    EXPECT_EQ(druvo_process_includes(nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr),
              nullptr);
}

TEST_F(Includes, EachFormByFileKind) {
    // The file's own last newline and the newline after the mark both survive, so an include alone
    // on its line ends in two.
    write("part.md", "Included *part*.\n");
    write("script.py", "print(1)\n");
    // The content is deliberately no image: an image name turns into Markdown image syntax, and
    // the expected text shows nothing of what the file holds.
    write("pic.png", "not really a picture");
    write("page.txt", "Page text\n");
    write("my part.md", "Spaced\n");
    // The same script comes out differently by form. The "<<(" form names the language python, the
    // wiki form uses the bare extension py, and the brace form pastes the text without a fence. In
    // a brace name %20 stands for a space, and the label after "|" in a wiki embed is dropped. The
    // "<<[" form counts only at the start of a line.
    struct Case {
        const char *text;
        const char *expected;
    } cases[] = {
        {"{{part.md}}\n", "Included *part*.\n\n"},
        {"x {{my%20part.md}} y", "x Spaced\n y"},
        {"<<[part.md]\n", "Included *part*.\n\n"},
        {"/part.md\n", "Included *part*.\n\n"},
        {"/ part.md \n", "Included *part*.\n\n"},
        {"![[part]]\n", "Included *part*.\n\n"},
        {"![[part|Shown]]\n", "Included *part*.\n\n"},
        {"<<(script.py)\n", "\n```python\nprint(1)\n\n```\n\n"},
        {"![[script.py]]\n", "\n```py\nprint(1)\n\n```\n\n"},
        {"{{script.py}}\n", "print(1)\n\n"},
        {"![[pic.png]]\n", "![](pic.png)\n\n"},
        {"/pic.png\n", "![](pic.png)\n\n"},
        {"{{page.txt}}", "Page text\n"},
        {"not at line start <<[part.md]", "not at line start <<[part.md]"},
    };
    for (const Case &c : cases) EXPECT_EQ(include(c.text), c.expected) << c.text;
}

TEST_F(Includes, CodeLanguagesAndLongerFences) {
    // One file for each extension checked below, plus a name without an extension, which has to
    // give a fence with no language.
    for (const char *name : {"a.h", "a.cc", "a.rb", "a.sh", "a.js", "a.swift", "Makefile"}) {
        write(name, "x\n");
    }
    EXPECT_EQ(include("<<(a.h)"), "\n```c\nx\n\n```\n");
    EXPECT_EQ(include("<<(a.cc)"), "\n```cpp\nx\n\n```\n");
    EXPECT_EQ(include("<<(a.rb)"), "\n```ruby\nx\n\n```\n");
    EXPECT_EQ(include("<<(a.sh)"), "\n```bash\nx\n\n```\n");
    EXPECT_EQ(include("<<(a.js)"), "\n```javascript\nx\n\n```\n");
    EXPECT_EQ(include("<<(a.swift)"), "\n```swift\nx\n\n```\n");
    EXPECT_EQ(include("<<(Makefile)"), "\n```\nx\n\n```\n");
    // A listing that holds a fence gets a longer one around it.
    write("gen.py", "print('```')\n");
    // The listing contains a run of three backticks, so the fence around it needs four; with
    // three, the listing would close its own block.
    EXPECT_EQ(include("<<(gen.py)"), "\n````python\nprint('```')\n\n````\n");
}

TEST_F(Includes, SelfIncludeStopsAfterDepthTen) {
    write("self.md", "A\n{{self.md}}\n");
    const std::string out = include("{{self.md}}");
    // The outer mark brings in the first copy and ten more nest inside it, which makes eleven. The
    // mark in the deepest copy is left as text, hence the single one remaining.
    EXPECT_EQ(count_of(out, "A\n"), 11u);
    EXPECT_EQ(count_of(out, "{{self.md}}"), 1u);
}

TEST_F(Includes, CodeIsCopiedAndEvenFencesGetOneMoreBacktick) {
    write("part.md", "PART\n");
    write("fenced.md", "````\n{{part.md}}\n````\n");
    // The outer fence of four backticks grows to five, while the three-backtick lines inside it
    // are content and keep their length. The tilde fence is left alone. The fence that arrives
    // through fenced.md grows in the same way, and the mark inside it stays unexpanded.
    const std::string text =
        "````md\n{{part.md}}\n```\n{{part.md}}\n```\n````\n"
        "Use `{{part.md}}` inline.\n"
        "~~~\n{{part.md}}\n~~~\n"
        "{{part.md}}\n"
        "{{fenced.md}}\n";
    EXPECT_EQ(include(text),
              "`````md\n{{part.md}}\n```\n{{part.md}}\n```\n`````\n"
              "Use `{{part.md}}` inline.\n"
              "~~~\n{{part.md}}\n~~~\n"
              "PART\n\n"
              "`````\n{{part.md}}\n`````\n\n");
    // An unmatched backtick hides nothing; a longer span may hold a backtick.
    EXPECT_EQ(include("a ` b\n\n{{part.md}}"), "a ` b\n\nPART\n");
    // The span opens with two backticks, so the single one inside does not close it. The first
    // mark is therefore code and the second is expanded.
    EXPECT_EQ(include("``a ` {{part.md}}`` {{part.md}}"), "``a ` {{part.md}}`` PART\n");
}

TEST_F(Includes, IncludedMetadataIsCutAndSteersNestedIncludes) {
    // The base named in this metadata applies to the marks of this file. The two inner.md files
    // differ in content, so the output tells which folder was searched.
    write("chapter.md", "---\ntitle: Chapter\ntransclude base: sub\n---\nBody {{inner.md}}\n");
    write("sub/inner.md", "INNER");
    write("inner.md", "WRONG");
    write("mmd.md", "Title: X\n\nText {{inner.md}}\n");
    write("nested/child.md", "Child {{sibling.md}}\n");
    write("nested/sibling.md", "SIB");
    write("sibling.md", "WRONG");

    const std::string chapter = include("{{chapter.md}}");
    // The metadata block is gone except for one newline in front, and INNER shows that the search
    // went to the sub folder.
    EXPECT_EQ(chapter, "\nBody INNER\n");
    // This metadata names no base, so the mark is looked up beside the file. The header and the
    // blank line after it are both cut.
    EXPECT_EQ(include("{{mmd.md}}"), "Text WRONG\n");
    // A nested mark resolves from the folder of the file that holds it, not from the folder of the
    // outer document; otherwise the decoy at the top would be found.
    EXPECT_EQ(include("{{nested/child.md}}"), "Child SIB\n");

    // The document's own `transclude base`.
    druvo_metadata_item *metadata = nullptr;
    for (const char *value : {"sub", "./sub"}) {
        // The key is written with capitals here and in lower case further down, so both spellings
        // have to be recognised.
        druvo::metadata_prepend(&metadata, "Transclude Base", value);
        EXPECT_EQ(include("{{inner.md}}", metadata), "INNER") << value;
        druvo_free_metadata(metadata);
        // Reset so that the next prepend starts a new list instead of building on the freed one.
        metadata = nullptr;
    }
    druvo::metadata_prepend(&metadata, "transclude base", ".");
    EXPECT_EQ(include("{{inner.md}}", metadata), "WRONG");
    druvo_free_metadata(metadata);
    metadata = nullptr;
    // An absolute base is used as it stands rather than being joined to the folder of the
    // document.
    druvo::metadata_prepend(&metadata, "transclude base", (dir_.path() / "nested").string());
    EXPECT_EQ(include("{{sibling.md}}", metadata), "SIB");
    druvo_free_metadata(metadata);
}

TEST_F(Includes, CsvAndTsvBecomeTables) {
    // The second row holds only alignment words, so it becomes the separator row and not data. The
    // last row is one cell short and is padded with an empty cell.
    write("data.csv", "Name,Qty,Price\nleft,center,right\napple,1,2\npear,3\n");
    write("semi.csv", "a;b\n1;2\n");
    write("data.tsv", "a\tb\n:--\t--:\n1\t2\n");
    const std::string table =
        "| Name | Qty | Price |\n| :--- | :---: | ---: |\n| apple | 1 | 2 |\n| pear | 3 |  |\n";
    EXPECT_EQ(include("{{data.csv}}\n"), table + "\n");
    EXPECT_EQ(include("<<[data.csv]\n"), table + "\n");
    // The next three checks give the same delimiter in three places: in braces inside the mark, as
    // a named setting, and in braces after the closing bracket. In the first, the first of the
    // three closing braces ends the delimiter and the other two end the mark.
    EXPECT_EQ(include("{{semi.csv{;}}}\n"), "| a | b |\n| --- | --- |\n| 1 | 2 |\n\n");
    EXPECT_EQ(include("<<[semi.csv{delimiter = ;}]"), "| a | b |\n| --- | --- |\n| 1 | 2 |\n");
    EXPECT_EQ(include("<<[semi.csv]{;}"), "| a | b |\n| --- | --- |\n| 1 | 2 |\n");
    EXPECT_EQ(include("{{data.tsv}}"), "| a | b |\n| :--- | ---: |\n| 1 | 2 |\n");
    // The code form lists the raw file, alignment row included, and makes no table.
    EXPECT_EQ(include("<<(data.csv)"),
              "\n```csv\nName,Qty,Price\nleft,center,right\napple,1,2\npear,3\n\n```\n");
}

TEST(IncludesCsv, TableConversion) {
    // A row is taken for alignment only if all its cells qualify and it covers every column. So
    // ":-:,-" sets alignment, while ":,-" is data because of the lone colon, and a single "left"
    // under two columns is data as well. Cells beyond the header's columns are dropped: 1,2,3
    // under a,b keeps 1 and 2. A delimiter of zero means comma, or tab when tsv is set. Text that
    // is empty or starts with an empty line gives no table.
    struct Case {
        const char *text;
        bool tsv;
        char delimiter;
        const char *expected;  // nullptr: no table
    } cases[] = {
        {"a,b\n1,2,3\n", false, 0, "| a | b |\n| --- | --- |\n| 1 | 2 |\n"},
        {"a,b\nauto,RIGHT\n", false, 0, "| a | b |\n| --- | ---: |\n"},
        {"a,b\n:-:,-\n", false, 0, "| a | b |\n| :---: | --- |\n"},
        {"a,b\n:,-\n", false, 0, "| a | b |\n| --- | --- |\n| : | - |\n"},
        {"a,b\nleft\n", false, 0, "| a | b |\n| --- | --- |\n| left |  |\n"},
        {"a\tb", true, 0, "| a | b |\n| --- | --- |\n"},
        {"a|b\r\nc|d\r\n", false, '|', "| a | b |\n| --- | --- |\n| c | d |\n"},
        {" a , b ", false, 0, "|  a  |  b  |\n| --- | --- |\n"},
        {"", false, 0, nullptr},
        {"\nx", false, 0, nullptr},
    };
    for (const Case &c : cases) {
        char *table = druvo_csv_to_table_with_delimiter(c.text, c.tsv, c.delimiter);
        if (c.expected == nullptr) {
            EXPECT_EQ(table, nullptr) << c.text;
            // On success the pointer is null here. The call matters when the expectation fails, to
            // release the table that came back unexpectedly.
            druvo_free_string(table);
        } else {
            EXPECT_EQ(take(table), c.expected) << c.text;
        }
    }
    EXPECT_EQ(take(druvo_csv_to_table("x,y\n", false)), "| x | y |\n| --- | --- |\n");
    EXPECT_EQ(druvo_csv_to_table(nullptr, false), nullptr);
}

TEST_F(Includes, SectionsByHeading) {
    // A section runs from its heading to the next one of the same or a higher level. Setup
    // therefore keeps the deeper Detail and ends at Next, and the "#" line inside the fence
    // neither starts nor ends anything.
    write("notes.md",
          "# Intro\nintro\n## Setup\nsetup text\n```\n# not a heading\n```\n### Detail\ndetail\n"
          "## Next\nnext\n");
    write("setext.md", "Intro\n=====\nx\nSet  Up\n-------\ny\nOther\n-----\nz\n");
    EXPECT_EQ(include("{{notes.md#Setup}}"),
              "## Setup\nsetup text\n```\n# not a heading\n```\n### Detail\ndetail\n");
    // The space before the name and the difference in case are both ignored when headings are
    // compared.
    EXPECT_EQ(include("{{notes.md# detail}}"), "### Detail\ndetail\n");
    // An unknown heading is not an error: the whole file is included.
    EXPECT_EQ(include("{{notes.md#Missing}}"), include("{{notes.md}}"));
    // Runs of spaces count as one, so "set up" finds the heading written with two spaces. The
    // section ends at Other, which is underlined with the same character.
    EXPECT_EQ(include("{{setext.md#set up}}"), "Set  Up\n-------\ny\n");
    EXPECT_EQ(include("<<[notes.md#Next]"), "## Next\nnext\n");
    EXPECT_EQ(include("![[notes#Next]]"), "## Next\nnext\n");
}

TEST_F(Includes, LineRangesPatternsAndPrefixes) {
    // The blank middle line is there for the prefix case: an empty line gets no prefix.
    write("log.txt", "one\n\ntwo\n");
    write("run.txt", "a\nBEGIN\nb\nEND\nc\n");
    // An end pattern stops before the line it matches, so BEGIN to END gives BEGIN and b. An end
    // number is inclusive, so 2,3 gives lines two and three. A lone pattern runs on to the end of
    // the file, but a lone number picks one line. An end before the start, as in 4,1, is ignored.
    // A start of 0 gives the whole file, and a pattern that is not a valid expression is treated
    // as if it were absent.
    struct Case {
        const char *text;
        const char *expected;
    } cases[] = {
        {"{{log.txt}}[prefix=\"> \"]", "> one\n\n> two\n"},
        {"{{run.txt}}[/^BEGIN/,/^END/]", "BEGIN\nb\n"},
        {"{{run.txt}}[/^BEGIN/ /^END/]", "BEGIN\nb\n"},
        {"{{run.txt}}[/^b/;prefix=\"- \"]", "- b\n- END\n- c\n"},
        {"{{run.txt}}[/^NOPE/]", ""},
        {"{{run.txt}}[/(/,/^END/]", "a\nBEGIN\nb\n"},
        {"{{run.txt}}[/(/,/[/;prefix=\"# \"]", "# a\n# BEGIN\n# b\n# END\n# c\n"},
        {"{{run.txt}}[2,3]", "BEGIN\nb\n"},
        {"{{run.txt}}[2]", "BEGIN\n"},
        {"{{run.txt}}[4,]", "END\nc\n"},
        {"{{run.txt}}[4,1]", "END\nc\n"},
        {"{{run.txt}}[9]", ""},
        {"{{run.txt}}[0,2]", "a\nBEGIN\nb\nEND\nc\n"},
        {"{{run.txt}}[2,3;prefix=\"> \"]", "> BEGIN\n> b\n"},
        {"<<(run.txt) [2,2]", "\n```txt\nBEGIN\n\n```\n"},
        {"<<[run.txt]\t[5]", "c\n"},
        // A bracket that is not an option list stays text.
        {"{{run.txt}}[a link](x)", "a\nBEGIN\nb\nEND\nc\n[a link](x)"},
    };
    for (const Case &c : cases) EXPECT_EQ(include(c.text), c.expected) << c.text;
}

TEST_F(Includes, WikiEmbedsCompleteTheExtension) {
    write("Page.txt", "from txt\n");
    write("Other.md", "from md\n");
    EXPECT_EQ(include("![[Page]]", nullptr, ".txt"), "from txt\n");
    // The odd extension does not prevent the match: the file is still found under its .md name.
    EXPECT_EQ(include("![[Other]]", nullptr, "..txt"), "from md\n");
    // Without a configured extension Page.txt is not considered, and there is no Page.md, so the
    // embed stays.
    EXPECT_EQ(include("![[Page]]"), "![[Page]]");
}

TEST_F(Includes, Wildcards) {
    // Written before chap1.md, so that picking chap1.md below shows that the choice follows the
    // names and not the order of creation.
    write("chap2.md", "TWO\n");
    write("chap1.md", "ONE\n");
    write("intro.md", "INTRO-MD\n");
    write("intro.txt", "INTRO-TXT\n");
    write("b.md", "B\n");
    EXPECT_EQ(include("{{chap*.md}}"), "ONE\n");
    EXPECT_EQ(include("{{intro.*}}"), "INTRO-MD\n");
    // The alternatives are tried against the folder: a.md does not exist, so b.md is used. The
    // inner pair of braces belongs to the pattern, the outer two to the mark.
    EXPECT_EQ(include("{{{a,b}.md}}"), "B\n");
    EXPECT_EQ(include("{{nothing*.md}}"), "{{nothing*.md}}");

    const std::string b = base();
    EXPECT_EQ(take(druvo_resolve_wildcard("intro.*", b.c_str())), b + "/intro.md");
    // A name without wildcards is only joined to the base and not looked up; plain.md was never
    // written. An absolute path comes back unchanged, and an empty base adds no slash.
    EXPECT_EQ(take(druvo_resolve_wildcard("plain.md", b.c_str())), b + "/plain.md");
    EXPECT_EQ(take(druvo_resolve_wildcard("/abs/x.md", b.c_str())), "/abs/x.md");
    EXPECT_EQ(take(druvo_resolve_wildcard("rel.md", "")), "rel.md");
    EXPECT_EQ(druvo_resolve_wildcard("none.*", b.c_str()), nullptr);
    // A pattern that is too long gives null, just like one without a match.
    EXPECT_EQ(druvo_resolve_wildcard((std::string(1024, 'x') + ".*").c_str(), b.c_str()), nullptr);
    EXPECT_EQ(druvo_resolve_wildcard(nullptr, b.c_str()), nullptr);
    // Brace patterns that would expand to a great many names are refused.
    std::string braces;
    // Forty groups of two alternatives multiply to 2^40 names, more than a trillion, so listing
    // them first and filtering afterwards is not an option.
    for (int i = 0; i < 40; ++i) braces += "{a,b}";
    EXPECT_EQ(druvo_resolve_wildcard(braces.c_str(), b.c_str()), nullptr);

    EXPECT_TRUE(druvo_file_exists((b + "/b.md").c_str()));
    // A folder counts as existing too, so this check alone does not tell whether something can be
    // included.
    EXPECT_TRUE(druvo_file_exists(b.c_str()));
    EXPECT_FALSE(druvo_file_exists((b + "/none").c_str()));
    EXPECT_FALSE(druvo_file_exists(nullptr));
}

TEST_F(Includes, WildcardsMatchInsideTheBaseFolderOnly) {
    write("book/inner.md", "INNER\n");
    write("book/parts/p1.md", "P1\n");
    // Placed beside the book folder, which serves as the base below, so that a pattern has to
    // leave the base to reach it.
    write("secret.md", "SECRET\n");
    const std::string book = base() + "/book";
    // Runs the pass with the book folder as the base; the fixture's own helper would use the
    // folder above it, where secret.md is within reach.
    auto include_from_book = [&](const std::string &text) {
        return take(druvo_process_includes(text.c_str(), book.c_str(), nullptr, 0, nullptr,
                                           nullptr, nullptr));
    };
    // Below the base, wildcards in folders and files match as in the shell.
    EXPECT_EQ(include_from_book("{{p*/p?.md}}"), "P1\n");
    EXPECT_EQ(include_from_book("{{*/{x,p1}.md}}"), "P1\n");
    // Absolute patterns and patterns that climb out (also through a brace
    // alternative or a wildcard that would match "..") include nothing.
    for (const std::string &pattern : std::vector<std::string>{base() + "/secre*.md", "/etc/host?", "../secre*.md", "{x,..}/secre*.md",
          ".*/secre*.md", "parts/../../secre*.md"}) {
        const std::string text = "{{" + pattern + "}}";
        // The first pattern does match an existing file, so an unchanged mark shows that it was
        // refused and not merely unmatched. The resolver is asked as well, because it can be
        // called without the include pass.
        EXPECT_EQ(include_from_book(text), text) << pattern;
        EXPECT_EQ(druvo_resolve_wildcard(pattern.c_str(), book.c_str()), nullptr) << pattern;
    }
    // A plain path keeps its reach: only wildcards are confined.
    EXPECT_EQ(include_from_book("{{../secret.md}}"), "SECRET\n");
}

TEST_F(Includes, WildcardsReadABoundedNumberOfEntries) {
    // 200 folders of 60 files: 12,000 entries, more than one pattern may read.
    for (int folder = 1000; folder < 1200; ++folder) {
        // The folder numbers all have four digits, so name order equals numeric order. None of
        // these file names matches the patterns used below.
        for (int file = 0; file < 60; ++file) {
            write("d" + std::to_string(folder) + "/f" + std::to_string(file) + ".txt", "");
        }
    }
    // One target lies in the folder that sorts first and the other in the folder that sorts last.
    // The first is reached before the bound on entries, the second only after it.
    write("d1000/a.md", "FIRST\n");
    write("d1199/z.md", "LAST\n");
    EXPECT_EQ(include("{{*/a.md}}"), "FIRST\n");
    // Found only by reading every folder: past the bound it is not found.
    EXPECT_EQ(include("{{*/z*.md}}"), "{{*/z*.md}}");
}

TEST_F(Includes, RawIncludeMarkerCannotBeBrokenOut) {
    write("page.html", "<p>raw</p>");
    write("a-->b.html", "<p>raw</p>");
    // Only the path goes into the marker; the content of the page does not appear in this pass's
    // output.
    EXPECT_EQ(include("<<{page.html}\n"), "<!--DRUVO_RAW_INCLUDE:" + base() + "/page.html-->\n");
    const std::string marker = include("<<{a-->b.html}");
    // The ">" in the file name is written as %3E. Left as it is, the name would end the comment
    // early and the rest of the path would spill into the document.
    EXPECT_EQ(marker, "<!--DRUVO_RAW_INCLUDE:" + base() + "/a--%3Eb.html-->");
    EXPECT_EQ(count_of(marker, "-->"), 1u);
}

TEST_F(Includes, SpecialFilesAreNeverWaitedOn) {
    // Opening a pipe for reading normally blocks until something opens it for writing, and nothing
    // here does. An include that opened it plainly would hang the test instead of failing it.
    ASSERT_EQ(mkfifo((dir_.path() / "fifo.md").c_str(), 0600), 0);
    std::filesystem::create_directory(dir_.path() / "folder.md");
    EXPECT_EQ(include("{{fifo.md}}"), "{{fifo.md}}");
    // A special file is handled like a missing one: this form vanishes while the brace form stays.
    EXPECT_EQ(include("<<[fifo.md]"), "");
    EXPECT_EQ(include("{{folder.md}}"), "{{folder.md}}");
    // This device never reaches an end, so reading it until end of file would not finish.
    EXPECT_EQ(include("{{/dev/zero}}"), "{{/dev/zero}}");
    EXPECT_EQ(include("<<{/dev/zero}"), "");
}

TEST_F(Includes, OversizedFilesAndNamesStay) {
    // One byte more than 10 MiB, the smallest size that has to be refused if the limit is exactly
    // that.
    write("big.md", std::string(10485760 + 1, 'x'));
    EXPECT_EQ(include("{{big.md}}"), "{{big.md}}");
    const std::string long_name = "{{" + std::string(1024, 'n') + "}}";
    EXPECT_EQ(include(long_name), long_name);
}

TEST_F(Includes, IncludeBombIsBounded) {
    // Every copy includes itself ten times: 10^10 copies without a bound.
    std::string bomb(1000, 'b');
    bomb += "\n";
    for (int i = 0; i < 10; ++i) bomb += "{{bomb.md}}\n";
    write("bomb.md", bomb);
    const std::string text = "{{bomb.md}}\n";
    const std::string out = include(text);
    // The document is 12 bytes long, so the bound is 120 + 10485760 + 12 = 10485892 bytes.
    EXPECT_LE(out.size(), text.size() * 10 + 10485760 + text.size());
    // Guards against meeting the size bound trivially by expanding nothing at all.
    EXPECT_GT(count_of(out, std::string(1000, 'b')), 100u);
}

// Includes add at most ten times the document, and at least 1 MiB, all
// levels together; where the first include that did not fit stood, the text
// says so, and no include after it is done.
TEST_F(Includes, TotalIncludedTextIsBoundedAndTheCutIsShown) {
    constexpr std::size_t kFloor = 1048576;
    // Builds the exact notice expected in the output, with the limit that applied to that document
    // filled in.
    const auto stopped = [](std::size_t limit) {
        return "**Includes stopped here: the included text reached its limit of " +
               std::to_string(limit) +
               " bytes (ten times the document, at least 1 MiB), so the includes from here on "
               "are not expanded.**";
    };
    std::string self;
    for (int i = 0; i < 10; ++i) self += "{{self.md}} ";
    write("self.md", self + "\n");  // 121 bytes, 10^10 copies of itself without a bound
    const std::string bomb = include("{{self.md}}\n");
    // The output may pass the limit by 1024 bytes at most. The next check asks for at least 80
    // percent of it, 838860 bytes, so stopping far too early fails as well.
    EXPECT_LE(bomb.size(), kFloor + 1024);
    EXPECT_GE(bomb.size(), kFloor * 8 / 10);
    // Many marks are still unexpanded when the limit is reached, yet the notice must appear just
    // once.
    EXPECT_EQ(count_of(bomb, stopped(kFloor)), 1u);

    // Larger than the total allowed for a short document but well below the 10 MiB limit on one
    // file, so it is the total that stops it.
    write("big.md", std::string(2 * kFloor, 'x') + "\n");
    write("part.md", "PART\n");
    write("chapter.md", "Chapter {{big.md}} {{part.md}}\n");
    EXPECT_EQ(include("a {{big.md}} b\n"), "a " + stopped(kFloor) + " {{big.md}} b\n");
    // In this form the mark itself disappears and only the notice takes its place. The part after
    // it is small enough to fit, but still stays unexpanded.
    EXPECT_EQ(include("<<[big.md]\n{{part.md}}\n"), stopped(kFloor) + "\n{{part.md}}\n");
    // Cut inside an included file: shown there, and the includes after it stay.
    EXPECT_EQ(include("{{chapter.md}} {{part.md}}\n"),
              "Chapter " + stopped(kFloor) + " {{big.md}} {{part.md}}\n {{part.md}}\n");
    // A longer document may include more.
    const std::string filler(300000, 'y');
    // The document has 300012 bytes, so its limit is 3000120, and the file of 2097153 bytes fits.
    const std::string long_document = filler + "\n{{big.md}}\n";
    EXPECT_EQ(include(long_document), filler + "\n" + std::string(2 * kFloor, 'x') + "\n\n");

    druvo_options options = druvo_options_default();
    // The options keep only a pointer, so the string has to stay alive and unchanged until the
    // conversion is done.
    const std::string folder = base();
    options.base_directory = folder.c_str();
    // The same bomb through the whole conversion: the stars of the notice are read as Markdown and
    // come out as strong text.
    const std::string html = druvo::testing::convert("{{self.md}}\n", options);
    EXPECT_EQ(count_of(html, "<strong>Includes stopped here: "), 1u);
}

// ---- Through the pipeline ---------------------------------------------------------------

TEST_F(Includes, PipelineResolvesAgainstTheBaseDirectory) {
    write("part.md", "Included *part*.\n");
    druvo_options options = druvo_options_default();
    const std::string folder = base();
    options.base_directory = folder.c_str();
    // The emphasis shows that includes are expanded before Markdown is parsed; text pasted in
    // later would keep its stars.
    EXPECT_EQ(druvo::testing::convert("# Hi\n\n{{part.md}}\n", options),
              "<h1 id=\"hi\">Hi</h1>\n<p>Included <em>part</em>.</p>\n");
    // With includes off the mark reaches the output as ordinary text, although the file exists.
    options.file_includes = false;
    EXPECT_EQ(druvo::testing::convert("{{part.md}}\n", options), "<p>{{part.md}}</p>\n");
}

}  // namespace
