// The manual page writers: Markdown in and exact roff out, checked by groff,
// mandoc and Pandoc (pandoc-wasm) as readers; the man-style HTML page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "druvo.h"
#include "pandoc_peers.h"
#include "run_program.h"
#include "passes/block_extensions.h"
#include "writers/writers_plugins.h"

namespace {

// The head line of a page without a title of its own. The date in it is a constant, so whole pages
// can be compared exactly on any day.
constexpr std::string_view kHead = ".TH \"Document\" \"1\" \"1 January 1970\" \"\"\n";

// The way most tests here reach the writers. The adjust function runs last, so it can override
// what the mode and format set. It is a plain function pointer: lambdas passed to it can't capture
// anything.
std::string convert(std::string_view markdown, int format, int mode = DRUVO_MODE_COMMONMARK,
                    void (*adjust)(druvo_options &) = nullptr) {
    druvo_options options = druvo_options_for_mode(mode);
    options.output_format = format;
    if (adjust != nullptr) adjust(options);
    char *result = druvo_markdown_to_html(markdown.data(), markdown.size(), &options);
    // Keeps a failed conversion apart from an empty page, which is a valid result.
    if (result == nullptr) return "<NULL>";
    std::string text = result;
    // The result is copied first, because this call ends its lifetime.
    druvo_free_string(result);
    return text;
}

struct RoffCase {
    const char *name;
    int mode;
    const char *markdown;
    const char *body;  // after the default head line, or the whole page when it has its own
};

// This table has two users: the exact comparison, and roff_fixtures, which sends the same pages
// through groff and mandoc. A new row therefore has to give roff that both programs accept without
// a warning or error. In the expected text, \& keeps a leading dot or quote from being read as a
// request, .PD 0 closes the gap between the items of a tight list, and .RS and .RE enclose nested
// blocks.
const RoffCase kRoffCases[] = {
    {"plain paragraph", DRUVO_MODE_COMMONMARK, "plain\n", ".PP\nplain\n"},
    {"line starts with a dot or quote", DRUVO_MODE_COMMONMARK, ".x\n\n'x\n\na.b\n",
     ".PP\n\\&.x\n.PP\n\\&'x\n.PP\na.b\n"},
    {"double hyphen with smart punctuation on", DRUVO_MODE_UNIFIED, "a -- b\n",
     ".PP\na \\-\\- b\n"},
    {"en and em dash, backslash", DRUVO_MODE_COMMONMARK, "a \xE2\x80\x93 b \xE2\x80\x94 c \\\\\n",
     ".PP\na \\-\\- b \\[em] c \\e\n"},
    {"code block keeps its blank lines", DRUVO_MODE_COMMONMARK, "```\na\n\n\n.b\n```\n",
     ".PP\n.nf\n\\fR\na\n\n\n\\&.b\n\\f[]\n.fi\n"},
    {"inlines", DRUVO_MODE_COMMONMARK, "*e* **s** `c-d` <b>x</b>a  \nb\nc\n",
     ".PP\n\\f[I]e\\f[] \\f[B]s\\f[] \\fRc\\-d\\f[] xa\n.br\nb c\n"},
    {"links", DRUVO_MODE_COMMONMARK, "[site](http://x.y/a-b) [none]()\n",
     ".PP\nsite (http://x.y/a\\-b) none\n"},
    {"tight list without space between its items", DRUVO_MODE_COMMONMARK, "- a\n- b\n",
     ".IP \\(bu 2\na\n.PD 0\n.IP \\(bu 2\nb\n.PD\n"},
    {"loose list", DRUVO_MODE_COMMONMARK, "- a\n\n- b\n", ".IP \\(bu 2\na\n.IP \\(bu 2\nb\n"},
    {"ordered list numbered from one", DRUVO_MODE_COMMONMARK, "3. a\n\n4. b\n",
     ".IP \"1.\" 4\na\n.IP \"2.\" 4\nb\n"},
    {"nested lists number on their own", DRUVO_MODE_COMMONMARK, "1. a\n   1. x\n   2. y\n2. b\n",
     ".IP \"1.\" 4\na\n.RS\n.IP \"1.\" 4\nx\n.PD 0\n.IP \"2.\" 4\ny\n.PD\n.RE\n.PD 0\n"
     ".IP \"2.\" 4\nb\n.PD\n"},
    {"task items show their state", DRUVO_MODE_GFM, "- [x] done\n- [ ] open\n",
     ".IP \\(bu 2\n[x] done\n.PD 0\n.IP \\(bu 2\n[ ] open\n.PD\n"},
    {"code in an item at the item's indent", DRUVO_MODE_COMMONMARK,
     "1. Install:\n\n   ```\n   ./configure\n   make\n   ```\n2. Use\n",
     ".IP \"1.\" 4\nInstall:\n.IP\n.nf\n\\fR\n\\&./configure\nmake\n\\f[]\n.fi\n.IP \"2.\" 4\nUse\n"},
    {"code first in an item", DRUVO_MODE_COMMONMARK, "- ```\n  x\n  ```\n",
     ".IP \\(bu 2\n.nf\n\\fR\nx\n\\f[]\n.fi\n"},
    {"item paragraphs after a nested list", DRUVO_MODE_COMMONMARK, "- a\n  - x\n\n  more\n",
     ".IP \\(bu 2\na\n.RS\n.IP \\(bu 2\nx\n.RE\n.IP\nmore\n"},
    {"characters beyond ASCII by code point", DRUVO_MODE_COMMONMARK,
     "Caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80 e\xCC\x81 \xFF\n",
     ".PP\nCaf\\[u00E9] \\[u65E5] \\[u1F600] e\\[u0301] \\[uFFFD]\n"},
    {"control bytes dropped", DRUVO_MODE_COMMONMARK, "a\x01" "b\x1b[31mc\x7f\n",
     ".PP\nab[31mc\n"},
    {"nested emphasis names the font to return to", DRUVO_MODE_COMMONMARK,
     "***both*** **b *bi* `c` b** x\n",
     ".PP\n\\f[I]\\f[BI]both\\f[I]\\f[R] \\f[B]b \\f[BI]bi\\f[B] \\fRc\\f[] b\\f[R] x\n"},
    {"footnotes numbered, notes in their own section", DRUVO_MODE_UNIFIED,
     "A[^n] b[^m].\n\n[^m]: M.\n[^n]: N\n\n    more\n",
     ".PP\nA[1] b[2].\n.SH NOTES\n.IP \"[1]\" 5\nN\n.IP\nmore\n.IP \"[2]\" 5\nM.\n"},
    {"math as its TeX, display math on its own line", DRUVO_MODE_UNIFIED,
     "Roots $x^2 = 1$ here\n\nso $$a-b$$ then\n",
     ".PP\nRoots x^2 = 1 here\n.PP\nso \n.br\na\\-b\n.br\n then\n"},
    {"quote", DRUVO_MODE_COMMONMARK, "> q\n", ".RS\n.PP\nq\n.RE\n"},
    {"thematic break", DRUVO_MODE_COMMONMARK, "***\n", ".PP\n  *  *  *  *  *\n"},
    {"HTML block as the text it shows", DRUVO_MODE_COMMONMARK,
     "<div class=\"note\"><p>Back up.</p>\n<style>p { x: y }</style><!-- c -->\n"
     "<p>.then &amp; a<br>b</p></div>\n\n- <div>in\n  item</div>\n\n  <p>more</p>\n",
     ".PP\nBack up.\n.PP\n\\&.then & a\n.br\nb\n.IP \\(bu 2\nin item\n.IP\nmore\n"},
    {"line break tags", DRUVO_MODE_UNIFIED, "line<br>two<BR/>three<br />four\n",
     ".PP\nline\n.br\ntwo\n.br\nthree\n.br\nfour\n"},
    {"inline scripts, styles and comments left out, blanks around them as one",
     DRUVO_MODE_COMMONMARK,
     "Hello <style>p{color:red}</style> world <script>alert(1)</script> end <!-- c --> x\n",
     ".PP\nHello world end x\n"},
    {"definition lists leave out scripts and comments", DRUVO_MODE_UNIFIED,
     "Term <!-- c --> one\n: Def <script>alert(1)</script> end\n\n"
     "<dl>\n<dt>T <style>x</style> u</dt>\n<dd>D <script>alert(1)</script> e</dd>\n</dl>\n",
     ".TP\nTerm one\nDef end\n.TP\nT u\nD e\n"},
    {"no paragraph request right after a heading", DRUVO_MODE_COMMONMARK, "## A\n\nb\n\n***\n",
     ".SS A\nb\n.PP\n  *  *  *  *  *\n"},
    {"definition list then paragraph", DRUVO_MODE_COMMONMARK,
     "<dl>\n<dt><strong>-v</strong>, <code>--x</code> &amp; <em>y</em></dt>\n"
     "<dd>Be &lt;loud&gt; &quot;now&quot; &#39;ok&#39;.</dd>\n<dt>ignored</dt>\n</dl>\n\nmore\n",
     ".TP\n\\f[B]\\-v\\f[], \\fR\\-\\-x\\f[] & \\f[I]y\\f[]\nBe <loud> \"now\" 'ok'.\nmore\n"},
};

TEST(ManRoffWriter, ExamplesAsData) {
    // The default head is put in front of each body, so a row's Markdown must leave the title at
    // "Document". A level-two heading does that; a level-one heading would become the title.
    for (const RoffCase &c : kRoffCases) {
        EXPECT_EQ(convert(c.markdown, DRUVO_FORMAT_MAN_ROFF, c.mode), std::string(kHead) + c.body)
            << c.name;
    }
}

// Tables are tbl tables (the page's first line asks man to run tbl), their
// columns aligned as the delimiter row says.
TEST(ManRoffWriter, TablesAreTblTables) {
    // The line that asks for tbl comes before the .TH line. In the format, "lb cb rb" sets the
    // heading row in bold and "l c r." the rows after it. A cell holding just _ or = would be
    // drawn by tbl as a rule, so it gets \& in front. The escaped bar in the last cell is text and
    // does not split the column.
    EXPECT_EQ(convert("| Name | Qty | Price |\n|:--|:-:|--:|\n| Apple | 3 | 1.50 |\n| _ | = | "
                      "a\\|b |\n",
                      DRUVO_FORMAT_MAN_ROFF, DRUVO_MODE_GFM),
              "'\\\" t\n" + std::string(kHead) +
                  ".TS\ntab(\t) box;\nlb cb rb\nl c r.\nName\tQty\tPrice\n_\nApple\t3\t1.50\n"
                  "\\&_\t\\&=\ta|b\n.TE\n");
    // A long cell is a text block that tbl fills to its column.
    const std::string words = ".starts with a dot and is a long cell of words";
    // The cell also begins with a dot. Inside T{ and T} it starts a line of its own, where roff
    // would take it for a request, so the \& has to be there too.
    EXPECT_NE(convert("| a |\n|---|\n| " + words + " |\n", DRUVO_FORMAT_MAN_ROFF, DRUVO_MODE_GFM)
                  .find("_\nT{\n\\&" + words + "\nT}\n.TE\n"),
              std::string::npos);
}

// A NAME section beats an earlier heading, and the name ends at the first comma or at the dash
// that stands between blanks, so "git-foo" stays whole. If another heading follows NAME before any
// text, the search ends and the first heading, here NAME itself, becomes the title.
TEST(ManRoffWriter, TitleFromTheNameSection) {
    const struct {
        const char *markdown;
        const char *head;
    } cases[] = {
        {"# NAME\n\nfoo - bar\n", ".TH \"foo\" "},
        {"# NAME\n\nfoo, foo\\-x - bar\n\n# Other\n", ".TH \"foo\" "},
        {"# Tool\n\n# NAME\n\ngit\\-foo - bar\n", ".TH \"git\\-foo\" "},
        {"# NAME\n\n# SYNOPSIS\n\nfoo - bar\n", ".TH \"NAME\" "},
    };
    for (const auto &c : cases) {
        // Only the start is compared, as the section number and date after the title are the same
        // for all rows.
        EXPECT_TRUE(convert(c.markdown, DRUVO_FORMAT_MAN_ROFF).starts_with(c.head))
            << c.markdown << "\n" << convert(c.markdown, DRUVO_FORMAT_MAN_ROFF);
    }
}

TEST(ManRoffWriter, TitleAndDefinitionFlagPerCall) {
    // A level-one heading names the page even when a paragraph comes before it. Its quotes are
    // written as \(dq because the title is a quoted argument of .TH, where a bare quote would end
    // it early.
    EXPECT_EQ(convert("para\n\n# My \"Tool\"\n\n## Sub\n", DRUVO_FORMAT_MAN_ROFF),
              ".TH \"My \\(dqTool\\(dq\" \"1\" \"1 January 1970\" \"\"\n.PP\npara\n"
              ".SH My \\(dqTool\\(dq\n.SS Sub\n");
    // A definition as the last block leaves nothing behind for the next call.
    const std::string definition = convert(
        "<dl><dt>t</dt><dd>d</dd></dl>\n\n    code\n\n# H\n\nafter\n", DRUVO_FORMAT_MAN_ROFF);
    // The block straight after a definition follows without a request of its own, so "code" comes
    // right under "d". The text after the heading has no .PP either, since .SH already begins a
    // paragraph.
    EXPECT_EQ(
        definition,
        ".TH \"H\" \"1\" \"1 January 1970\" \"\"\n.TP\nt\nd\ncode\n.SH H\nafter\n");
    // The result is dropped on purpose. This call ends while the writer has just written a
    // definition; if that state outlived the call, the next page would begin without its .PP.
    convert("<dl><dt>t</dt><dd>d</dd></dl>\n", DRUVO_FORMAT_MAN_ROFF);
    EXPECT_EQ(convert("plain\n", DRUVO_FORMAT_MAN_ROFF), std::string(kHead) + ".PP\nplain\n");
}

// With null arguments both writers return a fixed stub page. These strings are released with free,
// whereas the results of the full conversion go through druvo_free_string.
TEST(ManRoffWriter, StubsAndDeepTrees) {
    char *stub = druvo_cmark_to_man_roff(nullptr, nullptr);
    EXPECT_STREQ(stub, ".TH stub 1 \"\" \"\"\n");
    std::free(stub);
    char *html_stub = druvo_cmark_to_man_html(nullptr, nullptr);
    EXPECT_STREQ(html_stub, "<!DOCTYPE html><html><body><p>stub</p></body></html>");
    std::free(html_stub);
    // 100000 nested quotes. A writer that called itself for each level could run out of stack, so
    // it is enough here that the innermost text comes out of both.
    const std::string deep = std::string(100000, '>') + " deep\n";
    EXPECT_NE(convert(deep, DRUVO_FORMAT_MAN_ROFF).find("deep"), std::string::npos);
    EXPECT_NE(convert(deep, DRUVO_FORMAT_MAN_HTML).find("deep"), std::string::npos);
}

// One page with the usual parts of a manual, shared by the checks with groff and mandoc, the
// Pandoc test and the HTML nesting test. It includes what roff tends to spoil: lines that start
// with a dot or a quote, two blank lines in a row inside code, and dashes beyond ASCII. Text
// changed here may have to change in the expectations of those tests as well.
constexpr const char *kReferencePage =
    "# NAME\n\ndruvo - convert Markdown \xE2\x80\x93 quickly\n\n"
    "# SYNOPSIS\n\n**druvo** [*options*] [*file*...]\n\n"
    "# DESCRIPTION\n\nReads `stdin`. See [the site](https://example.com/a-b).\n\n"
    ".dot and 'quote starts\n\n"
    "## Options in short\n\n- first item\n- second item\n\n1. one\n2. two\n\n"
    "> quoted text\n\n```\nline one\n\n\n.line two\n```\n\n---\n\n"
    "<dl>\n<dt><strong>-m</strong>, <code>--mode</code></dt>\n<dd>The flavour &amp; "
    "more.</dd>\n</dl>\n\n"
    "after the definition\n\n# EXIT STATUS\n\nZero \xE2\x80\x94 or not.\n";

// Each table row is converted in its own mode, since tasks, footnotes and math need more than
// CommonMark. The reference page uses the default mode.
std::vector<std::string> roff_fixtures() {
    std::vector<std::string> pages;
    for (const RoffCase &c : kRoffCases)
        pages.push_back(convert(c.markdown, DRUVO_FORMAT_MAN_ROFF, c.mode));
    pages.push_back(convert(kReferencePage, DRUVO_FORMAT_MAN_ROFF));
    return pages;
}

// Tells the caller to skip when a program is not installed. On a build server, where CI is set, it
// also records a failure, so a check can't vanish there unnoticed. Recording does not leave the
// function, so the caller still gets true and stops before trying to run the program.
bool peer_missing(const char *program) {
    if (std::filesystem::exists(program)) return false;
    const char *ci = std::getenv("CI");
    // A CI variable that is set but empty counts as not set.
    if (ci != nullptr && *ci != '\0') ADD_FAILURE() << program << " is missing";
    return true;
}

TEST(ManRoffWriter, GroffAndMandocFindNothingToSay) {
    // The second program is not looked at when the first is missing, so one run reports at most
    // one of them.
    if (peer_missing("/usr/bin/groff") || peer_missing("/usr/bin/mandoc")) {
        GTEST_SKIP() << "groff-base or mandoc is not installed: run scripts/bootstrap.sh";
    }
    for (const std::string &page : roff_fixtures()) {
        // Here -ww turns on all warnings and -z suppresses the formatted page. Whatever is left on
        // either stream is a complaint, so both must be empty.
        const test_support::ToolRun groff =
            test_support::run_program("/usr/bin/groff", {"-man", "-Tutf8", "-ww", "-z"}, page);
        EXPECT_EQ(groff.status, 0) << page;
        EXPECT_EQ(groff.out + groff.err, "") << page;
        // The lint output with level "error" makes mandoc ignore mere style remarks and warnings;
        // a non-zero status means an error or worse.
        const test_support::ToolRun mandoc =
            test_support::run_program("/usr/bin/mandoc", {"-T", "lint", "-W", "error"}, page);
        EXPECT_EQ(mandoc.status, 0) << mandoc.out << mandoc.err << page;
    }
}

// Reads in binary mode so that the Markdown reaches the converter byte for byte. A file that can't
// be opened gives an empty string.
std::string read_text(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The pages of the documents people are shown first, read the way man reads
// them: mandoc finds no error, and groff (tbl on, no preconv; plain text
// without overstriking) shows the accents and the table.
TEST(ManRoffWriter, ExampleDocumentsReadCleanly) {
    if (peer_missing("/usr/bin/groff") || peer_missing("/usr/bin/mandoc")) {
        GTEST_SKIP() << "groff-base or mandoc is not installed: run scripts/bootstrap.sh";
    }
    // Three steps up from this source file lead from tests/engine to the directory that holds
    // "examples". The path is the one the compiler was given, so the sources must still be there
    // when the test runs.
    const std::filesystem::path examples =
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "examples";
    std::vector<std::string> documents;
    for (const auto &entry : std::filesystem::directory_iterator(examples)) {
        if (entry.path().extension() == ".md") documents.push_back(read_text(entry.path()));
    }
    // Without this check an empty directory would leave the examples untested and the test would
    // still pass. It has to come before the next line, which adds a document and so makes the list
    // non-empty in any case.
    ASSERT_FALSE(documents.empty());
    // Adds accents, Japanese text and a small table under a "# NAME" heading. That heading is also
    // what selects the matching checks further down.
    documents.push_back(
        "# NAME\n\ncaf\xC3\xA9 - na\xC3\xAFve \xC3\x87" "a \xE6\x97\xA5\xE6\x9C\xAC\n\n"
        "| Name | Qty |\n|:--|--:|\n| \xC3\x9C | 3 |\n");
    for (const std::string &markdown : documents) {
        const std::string page = convert(markdown, DRUVO_FORMAT_MAN_ROFF, DRUVO_MODE_UNIFIED);
        const test_support::ToolRun mandoc =
            test_support::run_program("/usr/bin/mandoc", {"-T", "lint", "-W", "error"}, page);
        EXPECT_EQ(mandoc.status, 0) << mandoc.out << mandoc.err << page;
        // The -t option runs tbl first. As groff gets no -k, it takes input bytes as Latin-1, so a
        // raw é would show as two wrong characters; the page must name such characters by code
        // point. The options after -P go to the terminal driver and turn off colour, bold and
        // underlining, which would otherwise split up the words searched for.
        const test_support::ToolRun groff =
            test_support::run_program("/usr/bin/groff", {"-t", "-man", "-Tutf8", "-ww", "-P-cbou"}, page);
        EXPECT_EQ(groff.status, 0) << groff.err;
        EXPECT_EQ(groff.err, "") << page;
        EXPECT_EQ(groff.out.find("\xC3\x83"), std::string::npos) << groff.out;  // "Ã": bytes as Latin-1
        // The writer separates cells with tabs, so a tab left between two headings means that tbl
        // did not format the table.
        EXPECT_EQ(groff.out.find("Name\tQty"), std::string::npos) << groff.out;
        // An example file that began with "# NAME" would be held to the strings of the added
        // document.
        if (markdown.starts_with("# NAME")) {
            // The last string is a vertical box line directly followed by Ü: the frame was drawn,
            // and the cell sits at the left edge as its column asks. One literal is split after
            // \x87 because the letter a would otherwise be read as another hex digit.
            for (const char *shown : {"caf\xC3\xA9", "na\xC3\xAFve \xC3\x87" "a \xE6\x97\xA5\xE6\x9C\xAC",
                                      "\xE2\x94\x82\xC3\x9C"}) {
                EXPECT_NE(groff.out.find(shown), std::string::npos) << shown << "\n" << groff.out;
            }
        } else {
            // Each Markdown file in the examples directory has to contain "Flavour" in its visible
            // text, so a new example needs it too or this line fails. The next check catches two
            // column headings run together.
            EXPECT_NE(groff.out.find("Flavour"), std::string::npos) << groff.out;
            EXPECT_EQ(groff.out.find("FlavourTables"), std::string::npos) << groff.out;
        }
    }
}

// Pandoc is an independent reader: what it recovers from the roff shows that the structure
// survived and not just the letters.
TEST(ManRoffWriter, PandocReadsTheReferencePage) {
    const auto peers = druvo::testing::pandoc_peers();
    if (!peers.pandoc_missing.empty()) {
        // Where the peers are required, a missing Pandoc fails the test; elsewhere the test is
        // skipped.
        if (peers.required) FAIL() << peers.pandoc_missing;
        GTEST_SKIP() << peers.pandoc_missing;
    }
    const std::string page = convert(kReferencePage, DRUVO_FORMAT_MAN_ROFF);
    // Runs Pandoc under Node, reading the page as "man" and writing "html".
    const test_support::ToolRun run =
        test_support::run_program(peers.node.c_str(), {peers.pandoc_script, "man", "html"}, page);
    ASSERT_EQ(run.status, 0) << run.err;
    // The leading dot and quote are back without their \& guards, the code keeps both blank lines,
    // and the link's hyphen, written as \-, is a plain hyphen again.
    for (const char *expected :
         {">SYNOPSIS</h1>", ">DESCRIPTION</h1>", ">Options in short</h2>", ">EXIT STATUS</h1>",
          "<li><p>first item</p></li>", "<li><p>second item</p></li>", "<li><p>one</p></li>",
          "<p>.dot and 'quote starts</p>", "<pre><code>line one\n\n\n.line two</code>",
          "https://example.com/a-b", "Zero \xE2\x80\x94 or not.", "--mode",
          "The flavour &amp; more."}) {
        EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
    }
}

// ---- man-style HTML ----

void standalone(druvo_options &options) { options.standalone = true; }

// The title joins a name and a description with an em dash, and "manual page" stands in when there
// is no description. Runs of blanks shrink to one. The title option replaces the name only when it
// has parentheses, as in "tool(1)"; "Other" is passed over in favour of the NAME section. As in
// the roff title, a heading after NAME ends the search.
TEST(ManHtmlWriter, TitleCases) {
    const struct {
        const char *name;
        const char *markdown;
        const char *title;
        const char *expected;
    } cases[] = {
        {"name and description", "# NAME\n\ntool  -  does   things\n", nullptr,
         "<title>tool \xE2\x80\x94 does things</title>"},
        {"without a dash", "# NAME\n\ntool alone\n", nullptr,
         "<title>tool alone \xE2\x80\x94 manual page</title>"},
        {"title option with parentheses", "# NAME\n\ntool - x\n", "tool(1)",
         "<title>tool(1) \xE2\x80\x94 x</title>"},
        {"title option without parentheses", "# NAME\n\ntool - x\n", "Other",
         "<title>tool \xE2\x80\x94 x</title>"},
        {"no NAME section", "# Other\n\ntool - x\n", nullptr,
         "<title>Document \xE2\x80\x94 manual page</title>"},
        {"heading ends the search", "# NAME\n\n## Sub\n\ntool - x\n", nullptr,
         "<title>Document \xE2\x80\x94 manual page</title>"},
        {"escaped, en dash as two hyphens", "# NAME\n\na<b> - c \xE2\x80\x93 d\n", nullptr,
         "<title>a \xE2\x80\x94 c -- d</title>"},
    };
    for (const auto &c : cases) {
        // The options are set up here and not through convert, because the title differs by row
        // and the adjust function can't carry it.
        druvo_options options = druvo_options_for_mode(DRUVO_MODE_COMMONMARK);
        options.output_format = DRUVO_FORMAT_MAN_HTML;
        options.standalone = true;
        options.title = c.title;
        char *page = druvo_markdown_to_html(c.markdown, std::strlen(c.markdown), &options);
        ASSERT_NE(page, nullptr);
        EXPECT_NE(std::string_view(page).find(c.expected), std::string_view::npos) << c.name << "\n"
                                                                                   << page;
        druvo_free_string(page);
    }
}

// Headings move down one level because the page headline is the h1: # becomes h2 and ## becomes
// h3, while #### becomes h4. An id keeps letters, turns the space into a hyphen and loses the
// closing "!". For "Deep *one*" it is "Deep-", as only the text before the emphasis goes into it.
TEST(ManHtmlWriter, PageSkeletonNavigationAndStyleSheet) {
    const std::string page =
        convert("# NAME\n\nx - y\n\n# Hello World!\n\n## Deep *one*\n\n#### Four\n",
                DRUVO_FORMAT_MAN_HTML, DRUVO_MODE_COMMONMARK, standalone);
    EXPECT_TRUE(
        page.starts_with("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                         "<title>x \xE2\x80\x94 y</title>\n<style>\nbody { font-family: "))
        << page;
    // Most pieces begin with a line end, which ties them to the start of a line. The long one runs
    // from the end of the style sheet to the headline and so fixes the order of the parts between;
    // its navigation lists the two level-one headings and no deeper ones.
    for (const char *line :
         {"\nbody.man-standalone { margin: 0; }\n",
          "\n.man-nav a:hover { color: #2376b1; background: rgba(0,0,0,0.03); }\n",
          "\n.man-section h2, .man-section h3, .man-section h4 { font-size: 1em; margin: 0; color: "
          "#3f789b; }\n",
          "\na { color: #2376b1; }\n</style>\n</head>\n<body class=\"man-standalone\">\n"
          "<nav class=\"man-nav\"><ul>\n<li><a href=\"#NAME\">NAME</a></li>\n"
          "<li><a href=\"#Hello-World\">Hello World!</a></li>\n</ul></nav>\n"
          "<main class=\"man-main\">\n<h1 class=\"man-headline\">x \xE2\x80\x94 y</h1>\n",
          "\n<div class=\"man-section\"><h2 id=\"Hello-World\">Hello World!</h2></div>\n",
          "\n<div class=\"man-section\"><h3 id=\"Deep-\">Deep <em>one</em></h3></div>\n",
          "\n<div class=\"man-section\"><h4 "
          "id=\"Four\">Four</h4></div>\n\n</main>\n</body>\n</html>"}) {
        EXPECT_NE(page.find(line), std::string::npos) << line << "\n" << page;
    }
}

// Navigation stops after 48 links, S0 to S47, though the page has more headings.
TEST(ManHtmlWriter, NavigationLimits) {
    std::string markdown;
    for (int i = 0; i < 50; ++i)
        markdown += "# S" + std::to_string(i) + "\n\n";
    markdown += "# " + std::string(80, 'a') + "\n\n# \xC3\xA9t\xC3\xA9\n";
    const std::string page =
        convert(markdown, DRUVO_FORMAT_MAN_HTML, DRUVO_MODE_COMMONMARK, standalone);
    EXPECT_NE(page.find("href=\"#S47\""), std::string::npos);
    EXPECT_EQ(page.find("href=\"#S48\""), std::string::npos);
    // A second page is needed because on the first one the long heading comes after the limit and
    // would have no link. Both its id and its label are cut to 71 characters. In "été" the
    // accented letters drop out of the id, which leaves "t", but stay in the label.
    const std::string first = convert("# " + std::string(80, 'a') + "\n\n# \xC3\xA9t\xC3\xA9\n",
                                      DRUVO_FORMAT_MAN_HTML, DRUVO_MODE_COMMONMARK, standalone);
    EXPECT_NE(first.find("<li><a href=\"#" + std::string(71, 'a') + "\">" + std::string(71, 'a') +
                         "</a>"),
              std::string::npos)
        << first;
    EXPECT_NE(first.find("<li><a href=\"#t\">\xC3\xA9t\xC3\xA9</a>"), std::string::npos) << first;
}

TEST(ManHtmlWriter, FragmentBody) {
    // An empty document gives an empty string and not a failed conversion, which would read
    // "<NULL>".
    EXPECT_EQ(convert("", DRUVO_FORMAT_MAN_HTML), "");
    // Packs one of each kind of block into a fragment. Raw tags go but their text stays, so
    // <i>x</i> leaves x, and a javascript link is reduced to its text j. The first paragraph of an
    // item is written without p tags and a later one with them. The en dash becomes two hyphens,
    // even inside the definition list.
    const std::string body = convert(
        "para 'q' & <i>x</i> \xE2\x80\x93 [l](http://a?b&c) [j](javascript:alert(1))  \nz\n\n"
        "- first\n\n  second\n- b\n\n1. o\n\n> q\n\n```sh\na < b\n```\n\n***\n\n"
        "<dl><dt>t \xE2\x80\x93</dt><dd>d</dd></dl>\n\n<div>shown &amp; <b>kept</b></div>\n",
        DRUVO_FORMAT_MAN_HTML);
    EXPECT_EQ(body,
              "<p>para &#39;q&#39; &amp; x -- <a href=\"http://a?b&amp;c\">l</a> j<br>\nz</p>\n"
              "\n<ul>\n<li>first\n<p>second</p>\n</li>\n<li>b\n</li>\n</ul>\n"
              "\n<ol>\n<li>o\n</li>\n</ol>\n"
              "\n<blockquote>\n<p>q</p>\n</blockquote>\n"
              "\n<pre><code class=\"language-sh\">a &lt; b\n</code></pre>\n"
              "\n<hr>\n<dl><dt>t --</dt><dd>d</dd></dl>\n<p>shown &amp; kept</p>\n");
}

// Raw HTML is off unless asked for: a definition list written as HTML keeps
// its own tags and text formatting, never scripts or attributes.
TEST(ManHtmlWriter, DefinitionListHtmlWithoutRawHtml) {
    const std::string markdown =
        "<dl class=\"x\"><dt onmouseover=\"alert(1)\"><strong>t</strong><img src=x "
        "onerror=alert(2)></dt><dd>d<script>alert(3)</script><STYLE>p{}</STYLE>"
        "<a href=\"javascript:x\">l</a><!-- c --></dd></dl>\n";
    // The image goes entirely, and so do the contents of the script and style elements in either
    // letter case. The link loses its tag but keeps its text, which is why "d" and "l" meet as
    // "dl".
    EXPECT_EQ(convert(markdown, DRUVO_FORMAT_MAN_HTML),
              "<dl><dt><strong>t</strong></dt><dd>dl</dd></dl>\n");
    // With raw HTML allowed, the same block passes through unchanged, so the output equals the
    // input.
    auto unsafe = [](druvo_options &options) { options.unsafe = true; };
    EXPECT_EQ(convert(markdown, DRUVO_FORMAT_MAN_HTML, DRUVO_MODE_COMMONMARK, unsafe), markdown);
}

// A definition list the parser built is written as the other blocks are:
// its links stay, what raw HTML hides goes.
TEST(ManHtmlWriter, DefinitionListsAndInlineHtmlLeaveOutHiddenText) {
    // Where a hidden element stood between two blanks, one blank is left, so the words around it
    // neither join nor drift apart.
    EXPECT_EQ(convert("Hello <style>p{}</style> world <script>alert(1)</script> end\n\n"
                      "Term <!-- c --> *one*\n: Def [l](http://a.b) <script>alert(1)</script> end\n",
                      DRUVO_FORMAT_MAN_HTML, DRUVO_MODE_UNIFIED),
              "<p>Hello world end</p>\n<dl>\n<dt>Term <em>one</em></dt>\n"
              "<dd>Def <a href=\"http://a.b\">l</a> end</dd>\n</dl>\n");
}

// A task's state is written as text and not as a form control, the same way the roff page shows
// it.
TEST(ManHtmlWriter, TaskItemsStrikethroughAndBreaks) {
    EXPECT_EQ(convert("- [x] done\n- [ ] ~~old~~ open<br/>now\n", DRUVO_FORMAT_MAN_HTML,
                      DRUVO_MODE_GFM),
              "\n<ul>\n<li>[x] done\n</li>\n<li>[ ] <del>old</del> open<br>\nnow\n</li>\n</ul>\n");
}

// Alignment is a style on each cell of the column, heading included. The first column states none
// and gets no style.
TEST(ManHtmlWriter, TablesAreTables) {
    EXPECT_EQ(convert("| a | b |\n|---|--:|\n| 1 | *2* |\n", DRUVO_FORMAT_MAN_HTML, DRUVO_MODE_GFM),
              "\n<table>\n<tr><th>a</th><th style=\"text-align: right\">b</th></tr>\n"
              "<tr><td>1</td><td style=\"text-align: right\"><em>2</em></td></tr>\n</table>\n");
}

// Math stays as its TeX source with "<" escaped. The reference and the note carry the same
// bracketed number, and the note follows the body.
TEST(ManHtmlWriter, MathAndFootnotes) {
    EXPECT_EQ(convert("Roots $x<2$ here[^n]\n\n[^n]: Note.\n", DRUVO_FORMAT_MAN_HTML,
                      DRUVO_MODE_UNIFIED),
              "<p>Roots <span class=\"math inline\">x&lt;2</span> here<sup>[1]</sup></p>\n"
              "\n<div class=\"man-note\"><sup>[1]</sup>\n<p>Note.</p>\n</div>\n");
}

// Every opened element is closed, innermost first.
bool well_nested(std::string_view html, std::string &problem) {
    // Holds the names of the elements still open, innermost last. A closing tag has to match the
    // last one.
    std::vector<std::string> open;
    // Every "<" is taken as the start of a tag. This relies on the writer escaping that character
    // in text.
    for (size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
        if (html.substr(at).starts_with("<!")) continue;
        const size_t end = html.find_first_of(" >", at);
        const bool closing = html[at + 1] == '/';
        // Skips "<" or "</" and stops at the first blank or ">", so attributes are left out: <h2
        // id="NAME"> gives "h2", and </li> gives "li".
        const std::string name(html.substr(at + (closing ? 2 : 1), end - at - (closing ? 2 : 1)));
        // These elements have no closing tag and would otherwise stay open for good. Another one
        // of that kind, such as img, must be added here before a page that uses it can pass.
        if (name == "meta" || name == "link" || name == "br" || name == "hr") continue;
        if (!closing) {
            open.push_back(name);
        } else if (open.empty() || open.back() != name) {
            // Reports the closing tag and its byte offset: "<i><b></i>" gives "</i> at 6".
            problem = "</" + name + "> at " + std::to_string(at);
            return false;
        } else {
            open.pop_back();
        }
    }
    // When several elements are open at the end, the innermost is named.
    if (!open.empty()) problem = "<" + open.back() + "> left open";
    return open.empty();
}

// Checks the standalone page, so that head, navigation and main part are covered along with the
// blocks.
TEST(ManHtmlWriter, ReferencePageIsWellNested) {
    const std::string page =
        convert(kReferencePage, DRUVO_FORMAT_MAN_HTML, DRUVO_MODE_COMMONMARK, standalone);
    std::string problem;
    EXPECT_TRUE(well_nested(page, problem)) << problem << "\n" << page;
    // The description's en dash becomes two hyphens; the em dash is the separator that the title
    // itself adds.
    EXPECT_NE(page.find("<title>druvo \xE2\x80\x94 convert Markdown -- quickly</title>"),
              std::string::npos);
    EXPECT_NE(page.find("<li><a href=\"#EXIT-STATUS\">EXIT STATUS</a></li>"), std::string::npos);
}

// Looks for a span that Pygments writes around the type name "int", which plain escaped code would
// not contain.
TEST(ManHtmlWriter, HighlightsCodeWhenAskedTo) {
    // The fallback follows peer_missing, but FAIL leaves the test at once, so on a build server
    // the skip is not reached.
    if (!druvo_syntax_highlighter_available("pygments")) {
        const char *ci = std::getenv("CI");
        if (ci != nullptr && *ci != '\0') FAIL() << "pygmentize is missing";
        GTEST_SKIP() << "Debian's python3-pygments is not installed: run scripts/bootstrap.sh";
    }
    auto pygments = [](druvo_options &options) { options.code_highlighter = "pygments"; };
    const std::string body =
        convert("```c\nint x = 1;\n```\n", DRUVO_FORMAT_MAN_HTML, DRUVO_MODE_COMMONMARK, pygments);
    EXPECT_NE(body.find("<span class=\"kt\">int</span>"), std::string::npos) << body;
    // Repeats the check for a standalone page, which is put together around the body: the
    // highlighted spans must get there as markup and not as escaped text.
    auto both = [](druvo_options &options) {
        options.code_highlighter = "pygments";
        options.standalone = true;
    };
    const std::string page = convert("# NAME\n\nx - y\n\n```c\nint x;\n```\n",
                                     DRUVO_FORMAT_MAN_HTML, DRUVO_MODE_COMMONMARK, both);
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>")) << page;
    EXPECT_NE(page.find("<span class=\"kt\">int</span>"), std::string::npos) << page;
}

}  // namespace
