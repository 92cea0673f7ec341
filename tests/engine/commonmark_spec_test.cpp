// Runs every example of the CommonMark spec through the druvo program
// (CommonMark mode, raw HTML on, heading ids off) and compares the result
// with the spec's expected HTML. The examples rendered differently on
// purpose are listed, with the reason, in commonmark/expected_differences.txt.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "run_program.h"

namespace {

struct Example {
    int number = 0;
    std::string section;
    std::string markdown;
    std::string html;
};

bool read_file(const char *path, std::string &text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return true;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The spec writes tabs as "→" in examples so that they can be seen.
std::string with_tabs(std::string text) {
    static constexpr std::string_view kArrow = "\u2192";
    for (size_t at = text.find(kArrow); at != std::string::npos; at = text.find(kArrow, at + 1)) {
        text.replace(at, kArrow.size(), "\t");
    }
    return text;
}

// Examples sit between a fence of 32 backticks followed by " example" and a
// bare fence of 32 backticks, Markdown and HTML separated by a line ".".
// Numbers count examples from 1 in document order, as the spec numbers them.
std::vector<Example> extract_examples(std::string_view spec) {
    const std::string fence(32, '`');
    const std::string opening = fence + " example";
    std::vector<Example> examples;
    std::string section;
    Example *current = nullptr;
    bool in_html = false;
    for (std::string_view line : split_lines(spec)) {
        if (current == nullptr) {
            if (line == opening) {
                examples.push_back({static_cast<int>(examples.size()) + 1, section, "", ""});
                current = &examples.back();
                in_html = false;
            } else if (line.starts_with('#')) {
                const size_t title = line.find_first_not_of('#');
                if (title != std::string_view::npos && line[title] == ' ') {
                    section = line.substr(title + 1);
                }
            }
        } else if (line == fence) {
            current->markdown = with_tabs(std::move(current->markdown));
            current->html = with_tabs(std::move(current->html));
            current = nullptr;
        } else if (line == "." && !in_html) {
            in_html = true;
        } else {
            std::string &target = in_html ? current->html : current->markdown;
            target.append(line);
            target += '\n';
        }
    }
    return examples;
}

// Reads "NUMBER reason" lines; blank lines and "#" comments are skipped.
std::map<int, std::string> read_expected_differences(std::string_view text) {
    std::map<int, std::string> differences;
    for (std::string_view line : split_lines(text)) {
        if (line.empty() || line.starts_with('#')) continue;
        std::istringstream fields{std::string(line)};
        int number = 0;
        std::string reason;
        fields >> number;
        std::getline(fields >> std::ws, reason);
        EXPECT_TRUE(number > 0 && !reason.empty()) << "expected a number and a reason: " << line;
        EXPECT_TRUE(differences.emplace(number, reason).second) << "listed twice: " << number;
    }
    return differences;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The start tag at `at` ("<" and a letter) up to its ">", white-space runs
// outside quoted values made one space and none left before the ">"; empty
// when the tag does not close. Quotes count only for values, after "=".
// `end` is set to the position after the tag.
std::string respaced_start_tag(std::string_view html, size_t at, size_t &end) {
    std::string tag;
    char last = 0;
    for (size_t i = at; i < html.size(); ++i) {
        const char c = html[i];
        if (c == '>') {
            if (tag.back() == ' ') tag.pop_back();
            end = i + 1;
            return tag + '>';
        }
        if ((c == '"' || c == '\'') && last == '=') {
            const size_t close = html.find(c, i + 1);
            if (close == std::string_view::npos) break;
            tag.append(html.substr(i, close + 1 - i));
            i = close;
            last = c;
        } else if (is_space(c)) {
            if (tag.back() != ' ') tag += ' ';
        } else {
            tag += c;
            last = c;
        }
    }
    return {};
}

// Exact text but for two kinds of layout that the engine's HTML clean-up
// changes on purpose and that the spec's own test runner ignores too: white
// space inside a start tag (outside quoted values) becomes one space, with
// none before the ">", and white space holding a line break between two
// tags becomes one line feed. Attribute values, comments and the content of
// <pre> are compared as they are, so that faults there still show.
std::string normalise_layout(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    size_t i = 0;
    while (i < html.size()) {
        const std::string_view rest = html.substr(i);
        if (rest.starts_with("<!--")) {
            const size_t close = rest.find("-->", 4);
            const size_t length = close == std::string_view::npos ? rest.size() : close + 3;
            out.append(rest.substr(0, length));
            i += length;
            continue;
        }
        if (rest.size() > 1 && rest[0] == '<' && std::isalpha(static_cast<unsigned char>(rest[1]))) {
            size_t end = 0;
            const std::string tag = respaced_start_tag(html, i, end);
            if (!tag.empty()) {
                out += tag;
                i = end;
                if (tag == "<pre>" || tag.starts_with("<pre ")) {
                    const size_t pre_end = std::min(html.find("</pre>", i), html.size());
                    out.append(html.substr(i, pre_end - i));
                    i = pre_end;
                }
                continue;
            }
        }
        if (is_space(rest[0]) && !out.empty() && out.back() == '>') {
            const size_t end = std::min(html.find_first_not_of(" \t\r\n", i), html.size());
            const std::string_view run = html.substr(i, end - i);
            const bool between_tags = end < html.size() && html[end] == '<';
            out.append(between_tags && run.find('\n') != std::string_view::npos ? "\n" : run);
            i = end;
            continue;
        }
        out += rest[0];
        ++i;
    }
    return out;
}

// Tabs shown as the spec shows them, so that they can be told from spaces.
std::string visible(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\t') {
            out += "\u2192";
        } else {
            out += c;
        }
    }
    return out;
}

std::string describe(const Example &example, const test_support::ToolRun &run) {
    std::ostringstream text;
    text << "Example " << example.number << " (" << example.section << ")\n"
         << "--- Markdown\n" << visible(example.markdown)
         << "--- expected\n" << visible(example.html)
         << "--- druvo";
    if (run.status != 0) text << " (exit status " << run.status << ")";
    text << "\n" << visible(run.out);
    if (!run.err.empty()) text << "--- standard error\n" << run.err;
    return text.str();
}

// One druvo process per example, one at a time per core (eight at most):
// starting a process is most of the cost.
std::vector<test_support::ToolRun> run_druvo_on(const std::vector<Example> &examples) {
    const std::vector<std::string> args = {"--mode", "commonmark", "--opt", "unsafe=1", "--opt",
                                           "header_ids=0"};
    std::vector<test_support::ToolRun> runs(examples.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i = next++; i < examples.size(); i = next++) {
            runs[i] = test_support::run_program(DRUVO_TOOL_PATH, args, examples[i].markdown);
        }
    };
    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) threads.emplace_back(work);
    for (std::thread &thread : threads) thread.join();
    return runs;
}

// The comparison must forgive the clean-up's layout and nothing more.
TEST(CommonMarkSpec, LayoutNormalisationForgivesOnlySpacingInAndBetweenTags) {
    const struct {
        std::string_view a, b;
        bool same;
    } cases[] = {
        {"<div id=\"x\"\n  class=\"y\" >\n</div>", "<div id=\"x\" class=\"y\">\n</div>", true},
        {"<table>\n  <tr>\n\n</tr>", "<table>\n<tr>\n</tr>", true},
        {"<a  /><b2\ndata=\"foo\" >", "<a /><b2 data=\"foo\">", true},
        {"<a title=\"a\n  b\">", "<a title=\"a b\">", false},
        {"<a title='>  <'>", "<a title='> <'>", false},
        {"<pre><code>\n  \n</code></pre>", "<pre><code>\n\n</code></pre>", false},
        {"<pre lang=\"x\"><code>a  b\n</code></pre>", "<pre lang=\"x\"><code>a b\n</code></pre>", false},
        {"<em>a</em> <em>b</em>", "<em>a</em><em>b</em>", false},
        {"<!-- <a  b> -->", "<!-- <a b> -->", false},
        {"< a  >", "< a >", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(normalise_layout(c.a) == normalise_layout(c.b), c.same) << c.a << "\nversus\n" << c.b;
    }
}

TEST(CommonMarkSpec, EveryExampleMatchesUnlessListedAsDifferentOnPurpose) {
    std::string spec, listed;
    ASSERT_TRUE(read_file(COMMONMARK_SPEC_PATH, spec))
        << "cannot read " << COMMONMARK_SPEC_PATH << "; scripts/bootstrap.sh installs it";
    ASSERT_TRUE(read_file(COMMONMARK_DIFFERENCES_PATH, listed)) << "cannot read " << COMMONMARK_DIFFERENCES_PATH;
    const std::vector<Example> examples = extract_examples(spec);
    // Version 0.31.2 has 652 examples; fewer means the extraction broke.
    ASSERT_EQ(examples.size(), 652u);
    const std::map<int, std::string> differences = read_expected_differences(listed);
    for (const auto &[number, reason] : differences) {
        EXPECT_LE(number, static_cast<int>(examples.size())) << "no example " << number << " to differ";
    }

    const std::vector<test_support::ToolRun> runs = run_druvo_on(examples);
    int unexpected = 0;
    for (size_t i = 0; i < examples.size(); ++i) {
        const Example &example = examples[i];
        const test_support::ToolRun &run = runs[i];
        const bool matches =
            run.status == 0 && normalise_layout(run.out) == normalise_layout(example.html);
        const auto listed_difference = differences.find(example.number);
        if (listed_difference == differences.end()) {
            if (!matches) {
                ++unexpected;
                ADD_FAILURE() << describe(example, run);
            }
        } else if (matches) {
            // A listed example that matches now would hide a fault coming
            // back later under the reason given for it: take it off the list.
            ADD_FAILURE() << "Example " << example.number << " is listed as differing ("
                          << listed_difference->second << ") but matches the spec now";
        }
    }
    EXPECT_EQ(unexpected, 0) << "examples that differ from the spec and are not listed";
}

}  // namespace
