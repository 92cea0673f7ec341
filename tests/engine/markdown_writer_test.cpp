// The Markdown writer: Markdown in and exact Markdown out per flavour, and
// Debian's cmark-gfm reading our output back to the source's HTML.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "druvo.h"
#include "engine_test_support.h"
#include "run_program.h"
#include "writers/writers_plugins.h"

namespace {

// The document written back as Markdown in `flavour` (0-4).
std::string to_markdown(std::string_view markdown, int flavour, int mode = DRUVO_MODE_COMMONMARK) {
    druvo_options options = druvo_options_for_mode(mode);
    options.output_format = DRUVO_FORMAT_MARKDOWN_COMMONMARK + flavour;
    char *result = druvo_markdown_to_html(markdown.data(), markdown.size(), &options);
    if (result == nullptr) return "<NULL>";
    std::string text = result;
    druvo_free_string(result);
    return text;
}

struct Case {
    const char *name;
    int flavour;
    const char *markdown;
    const char *expected;
};

const Case kCases[] = {
    {"two paragraphs", 0, "a\n\nb\n", "a\n\nb\n"},
    {"every always-escaped character", 0, "\\! \\# \\( \\) \\* \\+ \\. \\[ \\\\ \\] \\_ \\` \\<\n",
     "\\! \\# \\( \\) \\* \\+ \\. \\[ \\\\ \\] \\_ \\` \\<\n"},
    {"hyphen and braces escaped outside GFM", 0, "a-b {c}\n", "a\\-b \\{c\\}\n"},
    {"hyphen and braces bare in GFM", 1, "a-b {c}\n", "a-b {c}\n"},
    {"the other flavours write the same", 4, "a-b {c}\n", "a\\-b \\{c\\}\n"},
    {"TOC paragraph kept in GFM", 1, "{{TOC:2-3}}\n", "{{TOC}}\n"},
    {"TOC paragraph escaped elsewhere", 0, "{{TOC:2-3}}\n", "\\{\\{TOC:2\\-3\\}\\}\n"},
    {"TOC marker inside text", 1, "see {{TOC:1}} here\n", "see {{TOC}} here\n"},
    {"unclosed TOC marker written once", 1, "see {{TOC here\n", "see {{TOC here\n"},
    {"heading levels", 0, "# One\n\n### Three *x*\n", "# One\n\n### Three *x*\n"},
    {"setext heading", 0, "Title\n=====\n", "# Title\n"},
    {"inline markup", 0, "*e* **s** `c` a  \nb\nc\n", "*e* **s** `c` a  \nb\nc\n"},
    {"code span holding backticks", 0, "`` a`b ``\n", "``a`b``\n"},
    {"code span keeping its blanks", 0, "`  a  `\n", "`  a  `\n"},
    {"straight double quotes keep a backslash", 0, "say \"hi\" &#34;x&#34; it's\n",
     "say \\\"hi\\\" \\\"x\\\" it's\n"},
    {"raw inline HTML is kept", 0, "a <b>x</b> <a name=\"n\">c</a>\n", "a <b>x</b> <a name=\"n\">c</a>\n"},
    {"link with title", 0, "[a *b*](http://x.y/p \"T \\\"q\\\"\")\n",
     "[a *b*](http://x.y/p \"T \\\"q\\\"\")\n"},
    {"link address with spaces", 0, "[a](<x y>)\n", "[a](<x y>)\n"},
    {"image", 0, "![alt *t*](i.png \"T\")\n", "![alt *t*](i.png \"T\")\n"},
    {"tight list", 0, "- a\n- b\n", "- a\n- b\n"},
    {"loose list", 0, "- a\n\n- b\n", "- a\n\n- b\n"},
    {"ordered list from 3", 0, "3. a\n4. b\n5. c\n", "3. a\n4. b\n5. c\n"},
    {"nested lists are indented", 0, "- a\n  1. b\n     - c\n- d\n",
     "- a\n  1. b\n     - c\n- d\n"},
    {"adjacent lists change their marker", 0, "- a\n\n* b\n\n- c\n\n1. d\n2) e\n",
     "- a\n\n* b\n\n- c\n\n1. d\n\n2) e\n"},
    {"code block without its last line feed", 0, "```py\nx = 1\n\n```\n",
     "```py\nx = 1\n\n```\n"},
    {"empty code block", 0, "```\n```\n", "```\n```\n"},
    {"code block of one blank line", 0, "```\n\n```\n", "```\n\n```\n"},
    {"fence longer than backticks inside", 0, "````\n```\n````\n", "````\n```\n````\n"},
    {"code block in a list item", 0, "- a\n\n  ```\n  x\n  ```\n",
     "- a\n\n  ```\n  x\n  ```\n"},
    {"quote of two lines", 0, "> a\n> b\n", "> a\n> b\n"},
    {"quote of two paragraphs", 0, "> a\n>\n> b\n", "> a\n>\n> b\n"},
    {"nested quote", 0, "> > a\n", "> > a\n"},
    {"quote of a heading and a list", 0, "> # h\n>\n> - p\n", "> # h\n>\n> - p\n"},
    {"thematic break", 0, "a\n\n***\n", "a\n\n***\n"},
    {"HTML block", 0, "<div>\nx\n</div>\n", "<div>\nx\n</div>\n"},
    {"TOC comment kept in GFM", 1, "<!--TOC-->\n", "{{TOC}}\n"},
    {"empty document", 0, "", ""},
    // What either reader would take for syntax keeps its backslash.
    {"references, quotes, underlines and extension marks stay text", 1,
     "&amp;copy; x\n\\> y \\~\\~s\\~\\~ $5 a\\|b \\^c\\^ \\=\\=d\\=\\=\n\\- e\n",
     "\\&copy; x\n\\> y \\~\\~s\\~\\~ \\$5 a\\|b \\^c\\^ \\=\\=d\\=\\=\n\\- e\n"},
};

// Written with the extensions of a mode that has them.
struct ModeCase {
    const char *name;
    int mode;
    const char *markdown;
    const char *expected;
    int flavour = 0;
};

const ModeCase kExtensionCases[] = {
    {"pipe table with alignments, a pipe in code and an empty cell", DRUVO_MODE_GFM,
     "| a | b | c |\n|:--|:-:|--:|\n| `x\\|y` | ~~s~~ | |\n",
     "| a | b | c |\n| :-- | :-: | --: |\n| `x\\|y` | ~~s~~ |  |\n"},
    {"footnotes keep their labels", DRUVO_MODE_UNIFIED,
     "x[^n] y[^2] z[^n]\n\n[^n]: N\n\n    more\n\n[^2]: T\n",
     "x[^n] y[^2] z[^n]\n\n[^n]: N\n\n    more\n\n[^2]: T\n"},
    {"task items", DRUVO_MODE_GFM, "- [ ] a\n- [x] b\n", "- [ ] a\n- [x] b\n"},
    {"math", DRUVO_MODE_UNIFIED, "Roots $x^2 = 1$ here $$a_b$$\n",
     "Roots $x^2 = 1$ here $$a_b$$\n"},
    // The table reader splits a row at every bare pipe, inside any inline.
    {"every pipe in a cell is escaped", DRUVO_MODE_UNIFIED,
     "| a | b |\n|---|---|\n| $\\|x\\|$ | [l](u\\|v \"t\\|w\") |\n"
     "| ![i](q.png \"p\\|q\") | <http://x.y/a\\|b> |\n| <b title=\"p\\|q\">B</b> | `c\\|d` a\\|b |\n",
     "| a | b |\n| --- | --- |\n| $\\|x\\|$ | [l](u\\|v \"t\\|w\") |\n"
     "| ![i](q.png \"p\\|q\") | [http://x\\.y/a\\|b](http://x.y/a\\|b) |\n"
     "| <b title=\"p\\|q\">B</b> | `c\\|d` a\\|b |\n"},
    // Read with smart punctuation, what stayed straight was meant so.
    {"straight quotes and hyphens under smart punctuation", DRUVO_MODE_UNIFIED,
     "&#34;a&#34; &#39;b&#39; &#45;&#45; c-d\n", "\\\"a\\\" \\'b\\' \\-- c-d\n", 1},
};

TEST(MarkdownWriter, ExamplesAsData) {
    for (const Case &c : kCases) {
        EXPECT_EQ(to_markdown(c.markdown, c.flavour), c.expected) << c.name;
    }
    for (const ModeCase &c : kExtensionCases) {
        EXPECT_EQ(to_markdown(c.markdown, c.flavour, c.mode), c.expected) << c.name;
    }
}

TEST(MarkdownWriter, FlavoursAboveFourAreFour) {
    cmark_node *document = cmark_parse_document("a-b {{TOC}}\n", 12, CMARK_OPT_DEFAULT);
    for (int flavour : {4, 5, 100}) {
        char *written = druvo_cmark_to_markdown(document, nullptr, flavour);
        ASSERT_NE(written, nullptr);
        EXPECT_STREQ(written, "a\\-b \\{\\{TOC\\}\\}\n") << flavour;
        std::free(written);
    }
    cmark_node_free(document);
}

TEST(MarkdownWriter, RefusesWhatIsNotADocument) {
    EXPECT_EQ(druvo_cmark_to_markdown(nullptr, nullptr, 0), nullptr);
    cmark_node *paragraph = cmark_node_new(CMARK_NODE_PARAGRAPH);
    EXPECT_EQ(druvo_cmark_to_markdown(paragraph, nullptr, 0), nullptr);
    cmark_node_free(paragraph);
}

TEST(MarkdownWriter, DeepQuotesDoNotExhaustTheStack) {
    const std::string markdown = std::string(100000, '>') + " deep\n";
    const std::string written = to_markdown(markdown, 0);
    EXPECT_NE(written.find("deep"), std::string::npos);
}

// The visible text and the element structure of HTML: tags without their
// attributes (a checkbox keeps whether it is checked), line breaks as
// blanks, white space collapsed, math delimiters as dollars, spans dropped.
// Ids, classes and alignments are attributes the Markdown has no syntax for.
std::string visible(std::string_view html) {
    std::string out;
    bool blank = false;
    auto add = [&](std::string_view text) {
        if (blank && !out.empty() && out.back() != '>' && text.front() != '<') out += ' ';
        blank = false;
        out += text;
    };
    for (size_t i = 0; i < html.size();) {
        const char c = html[i];
        if (c == '<') {
            const size_t end = html.find('>', i);
            if (end == std::string_view::npos) break;
            const std::string_view tag = html.substr(i, end + 1 - i);
            size_t name_end = 1;
            while (name_end < tag.size() && tag[name_end] != ' ' && tag[name_end] != '>' &&
                   tag[name_end] != '/') {
                ++name_end;
            }
            if (tag[1] == '/' && name_end == 1) {
                name_end = 2;
                while (name_end < tag.size() && tag[name_end] != '>') ++name_end;
            }
            const std::string name(tag.substr(0, name_end));
            i = end + 1;
            if (name == "<br") {
                blank = true;
            } else if (name != "<span" && name != "</span") {
                add(name + (tag.find(" checked") != std::string_view::npos ? " checked>" : ">"));
                blank = false;
            }
            continue;
        }
        if (c == ' ' || c == '\n' || c == '\t') {
            blank = true;
            ++i;
            continue;
        }
        if (c == '\\' && i + 1 < html.size() && std::string_view("()[]").find(html[i + 1]) != std::string_view::npos) {
            add(html[i + 1] == '(' || html[i + 1] == ')' ? "$" : "$$");
            i += 2;
            continue;
        }
        add(html.substr(i, 1));
        ++i;
    }
    return out;
}

std::string html_of(std::string_view markdown, int mode) {
    druvo_options options = druvo_options_for_mode(mode);
    char *result = druvo_markdown_to_html(markdown.data(), markdown.size(), &options);
    if (result == nullptr) return "<NULL>";
    std::string text = result;
    druvo_free_string(result);
    return text;
}

const std::filesystem::path kRoot = std::filesystem::path(__FILE__).parent_path() / ".." / "..";

// Real documents: the example, the structure fixtures (a Quarto report, a
// MultiMarkdown and two Kramdown documents), one of tables, nested lists,
// footnotes, math and escapes, and one of table cells holding pipes in
// every kind of inline.
std::vector<std::filesystem::path> documents() {
    return {kRoot / "examples" / "welcome.md",
            kRoot / "tests" / "fixtures" / "structure" / "quarto_report.md",
            kRoot / "tests" / "fixtures" / "structure" / "multimarkdown.md",
            kRoot / "tests" / "fixtures" / "structure" / "kramdown.md",
            kRoot / "tests" / "fixtures" / "structure" / "kramdown_pandoc.md",
            kRoot / "tests" / "fixtures" / "writers" / "roundtrip.md",
            kRoot / "tests" / "fixtures" / "writers" / "table_cells.md"};
}

// The engine reads our Markdown of a document back to what it shows of the
// document itself.
TEST(MarkdownWriter, TheEngineReadsItBack) {
    for (const std::filesystem::path &path : documents()) {
        const std::string source = druvo::testing::read_test_file(path);
        for (int mode : {DRUVO_MODE_COMMONMARK, DRUVO_MODE_GFM, DRUVO_MODE_UNIFIED}) {
            for (int flavour : {0, 1}) {
                const std::string written = to_markdown(source, flavour, mode);
                EXPECT_EQ(visible(html_of(written, mode)), visible(html_of(source, mode)))
                    << path.filename() << " mode " << mode << " flavour " << flavour << ":\n"
                    << written;
            }
        }
    }
}

// cmark-gfm with GitHub's extensions reads our Markdown of a document to
// what the engine shows of the document in its GFM mode; the cells also
// as written in the unified mode, whose math cmark-gfm reads as text with
// the same dollars (and the unified mode's curled quotes as they stand).
TEST(MarkdownWriter, CmarkGfmReadsItBack) {
    constexpr const char *kCmark = "/usr/bin/cmark-gfm";
    if (!std::filesystem::exists(kCmark)) {
        const char *ci = std::getenv("CI");
        if (ci != nullptr && *ci != '\0') FAIL() << "cmark-gfm is missing";
        GTEST_SKIP() << "Debian's cmark-gfm is not installed: run scripts/bootstrap.sh";
    }
    const std::pair<const char *, int> reads[] = {{"roundtrip.md", DRUVO_MODE_GFM},
                                                  {"table_cells.md", DRUVO_MODE_GFM},
                                                  {"table_cells.md", DRUVO_MODE_UNIFIED}};
    for (const auto &[name, mode] : reads) {
        const std::string source =
            druvo::testing::read_test_file(kRoot / "tests" / "fixtures" / "writers" / name);
        for (int flavour : {0, 1}) {
            const std::string written = to_markdown(source, flavour, mode);
            std::vector<std::string> arguments = {"-e", "table", "-e", "strikethrough", "-e",
                                                  "tasklist"};
            // Raw HTML as the mode has it: kept or left out.
            if (druvo_options_for_mode(mode).unsafe) arguments.emplace_back("--unsafe");
            const test_support::ToolRun run = test_support::run_program(kCmark, arguments, written);
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(visible(run.out), visible(html_of(source, mode)))
                << name << " mode " << mode << " flavour " << flavour << ":\n" << written;
        }
    }
}

}  // namespace
