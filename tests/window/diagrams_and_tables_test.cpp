// Diagrams and tables in the real window: a Quarto diagram cell is drawn,
// and table cells keep their words of code whole in a narrow window, a
// table too wide for it scrolling in its own box.
#include <sstream>

#include "window_fixture.h"

using namespace window_test;

namespace {

class DiagramsAndTablesTest : public WindowTest {
protected:
    // The page's answer to a script that may wait for something.
    std::string await(const std::string &script) {
        std::optional<std::string> answer;
        bool done = false;
        engine().awaitScript(script, [&](std::optional<std::string> text) {
            answer = std::move(text);
            done = true;
        });
        EXPECT_TRUE(pumpUntil([&] { return done; }, std::chrono::seconds(60)));
        return answer.value_or("(no answer)");
    }
};

TEST_F(DiagramsAndTablesTest, QuartoDiagramCellIsDrawn) {
    show(write("report.qmd", "---\ntitle: Report\n---\n\n## Flow\n\n"
                             "```{mermaid}\nflowchart LR\n  A[Start] --> B[End]\n```\n\n"
                             "Text after the diagram.\n"));
    EXPECT_EQ(await("await window.previewScriptsDone;\n"
                    "const drawn = document.querySelectorAll('#wrapper pre.mermaid > svg');\n"
                    "const nodes = drawn.length ? drawn[0].querySelectorAll('g.node') : [];\n"
                    "return drawn.length + ': ' + Array.from(nodes, node => node.textContent).join(', ');"),
              "1: Start, End");
}

// One line per table: whether it scrolls sideways, whether it stays within
// the page, and whether each header cell lines up with the cell below it;
// then each word of code that broke across lines.
constexpr const char *kTableReport = R"(
const lines = [];
const page = document.getElementById('wrapper').getBoundingClientRect();
for (const table of document.querySelectorAll('#wrapper table')) {
  const box = table.getBoundingClientRect();
  const heads = table.querySelectorAll('thead th');
  const cells = table.querySelectorAll('tbody tr:first-child td');
  const aligned = Array.from(heads).every((head, i) =>
      Math.abs(head.getBoundingClientRect().left - cells[i].getBoundingClientRect().left) < 1);
  lines.push((table.scrollWidth > table.clientWidth ? 'scrolls' : 'fits') +
             (box.right <= page.right + 1 ? ' inside' : ' outside') +
             (aligned ? ' aligned' : ' misaligned'));
}
for (const code of document.querySelectorAll('#wrapper td code')) {
  if (code.getClientRects().length > 1) lines.push('broken ' + code.textContent);
}
return lines.join('\n');
)";

TEST_F(DiagramsAndTablesTest, TableCellsKeepCodeWholeAndWideTablesScroll) {
    show(write("options.md",
               "| Option | Default | Description |\n|---|---|---|\n"
               "| `mode` | `default` | The flavour the engine reads the document in; every "
               "flavour keeps its own rules for tables, footnotes and metadata blocks. |\n"
               "| `width` | `80` | Columns of terminal output before a line is wrapped. |\n\n"
               "Next, a wide one.\n\n"
               "| `first_long_identifier_name` | `second_long_identifier_name` | "
               "`third_long_identifier_name` |\n|---|---|---|\n"
               "| `value_one_is_long_too` | `value_two_is_long_too` | `value_three_is_long` |\n"),
         {480, 700});
    EXPECT_EQ(await(kTableReport),
              "fits inside aligned\nscrolls inside aligned");
}

}  // namespace
