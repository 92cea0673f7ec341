// The source passes that rewrite the starts of lines (lettered, roman and
// example lists, line blocks, grid tables, admonitions, markers, definition
// lists, callouts, list spacing, merged cells, tables of contents, data
// tables) leave alone what the parser reads as raw HTML or code: an HTML
// block of any kind, at the top, in a quote or in a list item, reaches the
// page exactly as written, and fenced code as its text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "druvo.h"
#include "engine_test_support.h"

namespace {

std::string escaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Every line of `text` behind `prefix`.
std::string prefixed(const std::string &prefix, const std::string &text) {
    std::string out = prefix;
    for (char c : text) {
        out += c;
        if (c == '\n') out += prefix;
    }
    return out;
}

druvo_options with_line_passes(int mode) {
    druvo_options options = druvo_options_for_mode(mode);
    for (bool druvo_options::*flag :
         {&druvo_options::alpha_lists, &druvo_options::quarto_roman_lists,
          &druvo_options::quarto_example_lists, &druvo_options::quarto_line_blocks,
          &druvo_options::grid_tables, &druvo_options::py_callouts, &druvo_options::special_markers,
          &druvo_options::quarto_strict_lists, &druvo_options::footnotes,
          &druvo_options::definition_lists, &druvo_options::fenced_divs,
          &druvo_options::quarto_callouts, &druvo_options::callouts, &druvo_options::tables,
          &druvo_options::relaxed_tables, &druvo_options::quarto_extensions,
          &druvo_options::unsafe}) {
        options.*flag = true;
    }
    return options;
}

TEST(RawHtmlBlocks, LineSyntaxInsideReachesThePageAsWritten) {
    const struct {
        const char *name;
        std::string body;
    } syntaxes[] = {
        {"lettered list", "a. one\nb. two"},
        {"roman list", "i) one\nii) two"},
        {"example list", "(@) one\n(@x) two"},
        {"line block", "| line one\n|   line two"},
        {"grid table", "+---+---+\n| a | b |\n+===+===+\n| c | d |\n+---+---+"},
        {"admonition", "!!! note \"T\"\n    body text"},
        {"separator", "x\n^\ny"},
        {"page break", "{::pagebreak /}"},
        {"index place", "{index}"},
        {"definition", "Term\n: definition"},
        {"Quarto callout", "::: {.callout-note}\nbody\n:::"},
        {"list after text", "para\n- item\n- item2"},
        {"nested ordered list", "- a\n  1. b\n  2. c"},
        {"merged cells", "| a | b |\n|---|---|\n| c || d |"},
        {"table of contents", "{:toc}"},
        {"data table", "```table\na,b\n```"},
    };
    struct Container {
        const char *name;
        std::string open;
        std::string close;
        std::string prefix;  // of the opening line
        std::string rest;    // of the others
    };
    const std::vector<Container> containers = {
        {"div", "<div>", "</div>", "", ""},
        {"pre", "<pre>", "</pre>", "", ""},
        {"comment", "<!--", "-->", "", ""},
        {"script", "<script>", "</script>", "", ""},
        {"instruction", "<?php", "?>", "", ""},
        {"CDATA", "<![CDATA[", "]]>", "", ""},
        {"custom element", "<custom-el>", "</custom-el>", "", ""},
        {"div in a quote", "<div>", "</div>", "> ", "> "},
        {"div in a list item", "<div>", "</div>", "- ", "  "},
        {"pre in a list item", "<pre>", "</pre>", "1. ", "   "},
    };
    for (int mode : {DRUVO_MODE_UNIFIED, DRUVO_MODE_QUARTO}) {
        const druvo_options options = with_line_passes(mode);
        for (const auto &syntax : syntaxes) {
            for (const Container &c : containers) {
                const std::string block = c.open + "\n" + syntax.body + "\n" + c.close;
                const std::string markdown = c.prefix + c.open + "\n" +
                                             prefixed(c.rest, syntax.body + "\n") + c.close +
                                             "\n\ntext\n";
                const std::string html = druvo::testing::convert(markdown, options);
                EXPECT_NE(html.find(block), std::string::npos)
                    << syntax.name << " in " << c.name << ", mode " << mode << ":\n"
                    << markdown << "---\n" << html;
            }
            // Fenced code opened on an item's line or inside the item.
            for (const std::string &item : {std::string("- ~~~\n"), std::string("- x\n\n  ~~~\n")}) {
                const std::string markdown = item + prefixed("  ", syntax.body + "\n") + "~~~\n";
                const std::string html = druvo::testing::convert(markdown, options);
                EXPECT_NE(html.find("<code>" + escaped(syntax.body) + "\n</code>"), std::string::npos)
                    << syntax.name << " in fenced code, mode " << mode << ":\n" << html;
            }
        }
    }
}

TEST(RawHtmlBlocks, SyntaxAroundHtmlBlocksIsStillRead) {
    const druvo_options options = with_line_passes(DRUVO_MODE_QUARTO);
    const struct {
        const char *name;
        std::string markdown;
        std::vector<std::string> expected;
    } cases[] = {
        // An element asking for Markdown inside holds the document's text.
        {"lettered list in a Markdown element", "<div markdown=\"1\">\na. one\nb. two\n</div>\n",
         {"<ol style=\"list-style-type: lower-alpha\">\n<li>one</li>\n<li>two</li>\n</ol>"}},
        // An HTML block ends a list as the parser sees it; the next item starts another.
        {"lettered lists around a block", "a. one\n<div>\nb. x\n</div>\n\nc. two\n",
         {"<li>one</li>\n</ol>\n<div>\nb. x\n</div>\n", "<li>two</li>"}},
        {"roman list after a comment", "<!-- note -->\ni) one\nii) two\n",
         {"<!-- note -->\n", "<ol style=\"list-style-type: lower-roman\">\n<li>one</li>"}},
        {"markers that open a block of their own", "<!--BREAK-->\n\n<!--PAUSE:3-->\n",
         {"ltpagebreak", "data-pause=\"3\""}},
        {"definition after a comment", "<!-- c -->\n\nTerm\n: definition\n",
         {"<dt>Term</dt>"}},
    };
    for (const auto &c : cases) {
        const std::string html = druvo::testing::convert(c.markdown, options);
        for (const std::string &part : c.expected) {
            EXPECT_NE(html.find(part), std::string::npos) << c.name << ":\n" << html;
        }
    }
}

}  // namespace
