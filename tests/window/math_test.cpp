// Formulas in the real window. The page's policy runs only the scripts the
// page names, so MathJax must draw every command without loading an
// extension, and a formula that fails must fail alone.
#include <map>
#include <sstream>

#include "window_fixture.h"

using namespace window_test;

namespace {

// Waits for MathJax to finish, then answers with a line per formula it
// found, "TeX<tab>state" (typeset, error, or raw when nothing was drawn),
// then a line per script the page asked for beyond its own.
constexpr const char *kTypesetReport = R"(
for (let i = 0; i < 1200 && !(window.MathJax && MathJax.startup && MathJax.startup.promise); ++i) {
  await new Promise(resolve => setTimeout(resolve, 25));
}
const lines = [];
try { await MathJax.startup.promise; } catch (error) { lines.push('failed\t' + error); }
for (const item of (MathJax.startup && MathJax.startup.document ? MathJax.startup.document.math : [])) {
  const root = item.typesetRoot;
  const state = !root || !root.querySelector('svg') ? 'raw'
      : root.querySelector('[data-mml-node="merror"]') ? 'error' : 'typeset';
  lines.push(item.math + '\t' + state);
}
const own = /\/(highlight\.min|mermaid\.min|mathjax-tex-svg)\.js$/;
const requested = Array.from(document.querySelectorAll('script[src]'), script => script.src)
    .concat(performance.getEntriesByType('resource').map(entry => entry.name)
                .filter(name => /\.js([?#]|$)/.test(name)));
for (const src of new Set(requested)) {
  if (!own.test(src)) lines.push('script\t' + src);
}
return lines.join('\n');
)";

class MathWindowTest : public WindowTest {
protected:
    // What the report says, by TeX (or "script" and "failed").
    std::multimap<std::string, std::string> typesetReport() {
        std::optional<std::string> answer;
        bool done = false;
        engine().awaitScript(kTypesetReport, [&](std::optional<std::string> text) {
            answer = std::move(text);
            done = true;
        });
        EXPECT_TRUE(pumpUntil([&] { return done; }, std::chrono::seconds(60)));
        EXPECT_TRUE(answer) << "the page gave no report";
        std::multimap<std::string, std::string> report;
        std::istringstream lines(answer.value_or(""));
        for (std::string line; std::getline(lines, line);) {
            const auto tab = line.find('\t');
            if (tab != std::string::npos) report.emplace(line.substr(0, tab), line.substr(tab + 1));
        }
        return report;
    }
};

// Each of the first five commands comes from an extension that MathJax would
// otherwise load when it meets it; one refused load kept every formula on
// the page as TeX. An unknown extension or a malformed formula is an error
// in its own formula only, and the unbalanced one is left as text.
TEST_F(MathWindowTest, EveryCommandIsTypesetWithoutLoadingAnything) {
    show(write("math.md",
               "# Math\n\n"
               "Colour $\\color{red}{a}$, cancelled $\\cancel{b}$, a code point $\\unicode{x41}$,\n"
               "a class $\\class{wide}{c}$, a style $\\style{color: blue}{d}$ and a plain $x^2$.\n\n"
               "$$\\require{nonexistent} x$$\n\n"
               "$$\\frac{a$$\n\n"
               "$$\\sum_i i$$\n\n"
               "$$\\frac{a}$$\n\n"
               "$$\\require{physics} \\abs{y}$$\n"));
    const std::multimap<std::string, std::string> report = typesetReport();
    const std::map<std::string, std::string> expected = {
        {"\\color{red}{a}", "typeset"},
        {"\\cancel{b}", "typeset"},
        {"\\unicode{x41}", "typeset"},
        {"\\class{wide}{c}", "typeset"},
        {"\\style{color: blue}{d}", "typeset"},
        {"x^2", "typeset"},
        {"\\sum_i i", "typeset"},
        // A built-in extension may still be asked for by name.
        {"\\require{physics} \\abs{y}", "typeset"},
        {"\\require{nonexistent} x", "error"},
        {"\\frac{a}", "error"},
    };
    for (const auto &[tex, state] : expected) {
        const auto found = report.find(tex);
        EXPECT_EQ(found == report.end() ? "missing" : found->second, state) << tex;
    }
    EXPECT_EQ(report.size(), expected.size());
    for (const char *key : {"script", "failed"}) {
        for (auto [at, end] = report.equal_range(key); at != end; ++at) {
            ADD_FAILURE() << key << ": " << at->second;
        }
    }
}

}  // namespace
