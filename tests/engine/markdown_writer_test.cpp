// The Markdown writer: Markdown in and exact Markdown out per flavour, and
// Debian's cmark-gfm reading our output back to the source's HTML.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "druvo.h"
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
    {"two paragraphs", 0, "a\n\nb\n", "a\n\n\nb\n\n\n"},
    {"every always-escaped character", 0, "\\! \\# \\( \\) \\* \\+ \\. \\[ \\\\ \\] \\_ \\` \\<\n",
     "\\! \\# \\( \\) \\* \\+ \\. \\[ \\\\ \\] \\_ \\` \\<\n\n\n"},
    {"hyphen and braces escaped outside GFM", 0, "a-b {c}\n", "a\\-b \\{c\\}\n\n\n"},
    {"hyphen and braces bare in GFM", 1, "a-b {c}\n", "a-b {c}\n\n\n"},
    {"the other flavours write the same", 4, "a-b {c}\n", "a\\-b \\{c\\}\n\n\n"},
    {"TOC paragraph kept in GFM", 1, "{{TOC:2-3}}\n", "{{TOC}}\n\n\n"},
    {"TOC paragraph escaped elsewhere", 0, "{{TOC:2-3}}\n", "\\{\\{TOC:2\\-3\\}\\}\n\n\n"},
    {"TOC marker inside text", 1, "see {{TOC:1}} here\n", "see {{TOC}} here\n\n\n"},
    {"unclosed TOC marker written once", 1, "see {{TOC here\n", "see {{TOC here\n\n\n"},
    {"heading levels", 0, "# One\n\n### Three *x*\n", "# One\n\n\n### Three *x*\n\n\n"},
    {"setext heading", 0, "Title\n=====\n", "# Title\n\n\n"},
    {"inline markup", 0, "*e* **s** `c` a  \nb\nc\n", "*e* **s** `c` a  \nb\nc\n\n\n"},
    {"code span holding backticks", 0, "`` a`b ``\n", "``a`b``\n\n\n"},
    {"raw inline HTML disappears", 0, "a <b>x</b> c\n", "a x c\n\n\n"},
    {"link with title", 0, "[a *b*](http://x.y/p \"T \\\"q\\\"\")\n",
     "[a *b*](http://x.y/p \"T \\\"q\\\"\")\n\n\n"},
    {"link address with spaces", 0, "[a](<x y>)\n", "[a](<x y>)\n\n\n"},
    {"image", 0, "![alt *t*](i.png \"T\")\n", "![alt *t*](i.png \"T\")\n\n\n"},
    {"bullet list", 0, "- a\n- b\n", "- a\n\n- b\n\n\n"},
    {"ordered list from 3", 0, "3. a\n4. b\n5. c\n", "3. a\n\n4. b\n\n5. c\n\n\n"},
    {"code block without its last line feed", 0, "```py\nx = 1\n\n```\n",
     "```py\nx = 1\n\n```\n\n\n"},
    {"empty code block", 0, "```\n```\n", "```\n```\n\n\n"},
    {"code block of one blank line", 0, "```\n\n```\n", "```\n\n```\n\n\n"},
    {"fence longer than backticks inside", 0, "````\n```\n````\n", "````\n```\n````\n\n\n"},
    {"quote of two lines", 0, "> a\n> b\n", "> a\n> b\n\n\n"},
    {"quote of two paragraphs", 0, "> a\n>\n> b\n", "> a\n> b\n\n\n"},
    {"nested quote", 0, "> > a\n", "> > a\n\n\n"},
    {"quote of a heading and a paragraph", 0, "> # h\n>\n> p\n", "> # h\n\n> p\n\n\n"},
    {"thematic break", 0, "a\n\n***\n", "a\n\n\n---\n\n\n"},
    {"HTML block", 0, "<div>\nx\n</div>\n", "<div>\nx\n</div>\n\n\n\n"},
    {"TOC comment kept in GFM", 1, "<!--TOC-->\n", "{{TOC}}\n\n\n"},
    {"empty document", 0, "", ""},
};

TEST(MarkdownWriter, ExamplesAsData) {
    for (const Case &c : kCases) {
        EXPECT_EQ(to_markdown(c.markdown, c.flavour), c.expected) << c.name;
    }
}

TEST(MarkdownWriter, FlavoursAboveFourAreFour) {
    cmark_node *document = cmark_parse_document("a-b {{TOC}}\n", 12, CMARK_OPT_DEFAULT);
    for (int flavour : {4, 5, 100}) {
        char *written = druvo_cmark_to_markdown(document, nullptr, flavour);
        ASSERT_NE(written, nullptr);
        EXPECT_STREQ(written, "a\\-b \\{\\{TOC\\}\\}\n\n\n") << flavour;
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

// cmark-gfm renders the source and our Markdown of it alike.
TEST(MarkdownWriter, CmarkGfmReadsItBack) {
    constexpr const char *kCmark = "/usr/bin/cmark-gfm";
    if (!std::filesystem::exists(kCmark)) {
        const char *ci = std::getenv("CI");
        if (ci != nullptr && *ci != '\0') FAIL() << "cmark-gfm is missing";
        GTEST_SKIP() << "Debian's cmark-gfm is not installed: run scripts/bootstrap.sh";
    }
    const std::string source =
        "# Title with *emphasis* and `code`\n\n"
        "A paragraph with **strong**, a [link](http://example.com/a_b \"T\") and an\n"
        "![image](pic.png). Characters: ! # ( ) * + . [ ] _ \\\\ - { } 1. done\n\n"
        "## Second-level heading\n\n"
        "> A quoted line\n> over two lines.\n\n"
        "- first item\n- second item\n\n"
        "7. seventh\n8. eighth\n\n"
        "```c\nint main(void) { return 0; }\n\n/* end */\n```\n\n"
        "---\n\n"
        "Line  \nbreak and `a ``b`` c`.\n";
    auto render = [&](const std::string &markdown) {
        const test_support::ToolRun run = test_support::run_program(kCmark, {}, markdown);
        EXPECT_EQ(run.status, 0) << run.err;
        std::string html = run.out;
        // A list written back is loose: its items' paragraphs gain tags.
        for (const char *tag : {"<li>\n<p>", "</p>\n</li>"}) {
            const std::string plain = std::string_view(tag) == "<li>\n<p>" ? "<li>" : "</li>";
            for (size_t at; (at = html.find(tag)) != std::string::npos;) {
                html.replace(at, std::string_view(tag).size(), plain);
            }
        }
        return html;
    };
    for (int flavour : {0, 1}) {
        const std::string written = to_markdown(source, flavour);
        EXPECT_EQ(render(written), render(source)) << "flavour " << flavour << ":\n" << written;
    }
}

}  // namespace
