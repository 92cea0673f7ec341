/*
 * Checks the highlighting of code blocks with shell scripts in place of the real highlighters, so
 * that the expected HTML shows which arguments and input a program received. The fixture puts a
 * folder of such scripts first on PATH, and each script logs its start before it does anything
 * else. That log tells a block left alone without starting a program from one whose program
 * failed. Some tests hand HTML straight to the pass, others convert Markdown from end to end. A
 * test that needs other behaviour replaces a script before it converts; the final one runs the
 * real pygmentize if present.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "passes/block_extensions.h"
#include "engine_test_support.h"

namespace {

using druvo::testing::CapturedStderr;
using druvo::testing::convert;
using druvo::testing::ScopedEnv;
using druvo::testing::TempDir;

// What the echoing stand-ins print: their arguments, then their input.
constexpr const char *kEchoBody = "printf '<hl args=\"%s\">' \"$*\"; cat; printf '</hl>'";

// Stand-ins for the highlighters, first on PATH, each recording one line of
// arguments per start in the file "calls".
class Highlighting : public ::testing::Test {
protected:
    // The old PATH stays behind the folder of scripts, because the scripts themselves need
    // programs such as cat and sed.
    Highlighting()
        : path_("PATH", bin_.path().string() + ":" + std::getenv("PATH")),
          warnings_("DRUVO_SUPPRESS_HIGHLIGHT_WARNINGS", std::nullopt) {
        for (const char *name : {"pygmentize", "skylighting", "shiki"}) stand_in(name, kEchoBody);
    }

    // Writes an executable script that appends its arguments to "calls" and then runs the body.
    // Logging comes first, so a start is counted even if the body fails or is killed. A second
    // call with the same name changes the behaviour but keeps the log. "$*" joins the arguments
    // with blanks, so the log does not show where one argument ends and the next begins.
    void stand_in(const std::string &name, const std::string &body) {
        const std::string script = bin_.write(
            name, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + (bin_ / "calls").string() + "'\n" +
                      body + "\n");
        ::chmod(script.c_str(), 0755);
    }

    // Before the first start there is no such file; the stream then yields nothing and the result
    // is "", which tests compare with to show that no program ran.
    std::string calls() const {
        std::ifstream file(bin_ / "calls");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // A null result means the pass changed nothing, and the input is returned for it, so a test
    // for an untouched block compares with its own HTML. Any other result is owned by the caller
    // and freed here once copied.
    static std::string highlight(const std::string &html, const char *tool = "pygments",
                                 bool line_numbers = false, bool language_only = false,
                                 bool ansi = false, const char *theme = nullptr) {
        char *result = druvo_apply_syntax_highlighting(html.c_str(), tool, line_numbers,
                                                       language_only, ansi, theme);
        if (result == nullptr) return html;
        std::string text = result;
        std::free(result);
        return text;
    }

    // Tests compare with a plain GFM conversion, so the highlighter must stay the only difference
    // between these options and the mode's defaults.
    static druvo_options pygments_options() {
        druvo_options options = druvo_options_for_mode(DRUVO_MODE_GFM);
        options.code_highlighter = "pygments";
        return options;
    }

    // The folder must be declared before path_: members are initialised in this order, and the
    // value for PATH is made from the folder's path.
    TempDir bin_;
    ScopedEnv path_;
    ScopedEnv warnings_;
};

// The program gets the code itself, not its HTML form: the quotes and "<" arrive decoded. A block
// without a language makes pygmentize guess with -g, unless highlight_language_only is set, which
// keeps the block as it was. The log proves that: four conversions, three starts.
TEST_F(Highlighting, RubyBlockThroughTheWholeConversion) {
    druvo_options options = pygments_options();
    const std::string markdown = "```ruby\nputs \"a\" if x < 1\n```\n";
    EXPECT_EQ(convert(markdown, options),
              "<hl args=\"-l ruby -f html\">puts \"a\" if x < 1\n</hl>\n");

    // Both settings share one -O argument, joined by a comma.
    options.code_line_numbers = true;
    options.code_highlight_theme = "monokai";
    EXPECT_NE(convert(markdown, options).find("args=\"-l ruby -f html -O linenos=1,style=monokai\""),
              std::string::npos);

    options = pygments_options();
    const std::string plain = "```\nx\n```\n";
    EXPECT_EQ(convert(plain, options), "<hl args=\"-g -f html\">x\n</hl>\n");
    options.highlight_language_only = true;
    EXPECT_EQ(convert(plain, options), "<pre><code>x\n</code></pre>\n");
    EXPECT_EQ(calls(), "-l ruby -f html\n-l ruby -f html -O linenos=1,style=monokai\n-g -f html\n");
}

TEST_F(Highlighting, BlocksLanguagesCodeAndLineNumbersFoundInTheHtml) {
    struct Case {
        const char *html;
        const char *expected;  // nullptr: unchanged
    };
    // Decoding goes over the text once: "&amp;lt;" becomes "&lt;" and is not read again as "<". A
    // reference the renderer does not write, such as "&copy;", passes through as it is. The
    // language may come from lang on the pre element or from a language- class anywhere in the
    // code element's class list.
    const Case cases[] = {
        {"<pre lang=\"c\"><code>x</code></pre>", "<hl args=\"-l c -f html\">x</hl>"},
        {"<p>a</p>\n<pre class=\"x\">\n  <code class=\"foo language-py bar\">y</code></pre>\n<p>b</p>",
         "<p>a</p>\n<hl args=\"-l py -f html\">y</hl>\n<p>b</p>"},
        // data-lang is another attribute; the class gives the language.
        {"<pre data-lang=\"no\"><code class=\"language-go\">z</code></pre>",
         "<hl args=\"-l go -f html\">z</hl>"},
        // The renderer's references are decoded once; others stay.
        {"<pre><code class=\"language-c\">&amp;lt; &lt;&gt;&quot;&#39;&apos; &copy; &</code></pre>",
         "<hl args=\"-l c -f html\">&lt; <>\"'' &copy; &</hl>"},
        {"<pre data-linenos=\"true\"><code class=\"language-rb\">r</code></pre>",
         "<hl args=\"-l rb -f html -O linenos=1\">r</hl>"},
        {"<!-- attrs data-linenos=\"true\" -->\n<pre><code class=\"language-rb\">r</code></pre>",
         "<!-- attrs data-linenos=\"true\" -->\n<hl args=\"-l rb -f html -O linenos=1\">r</hl>"},
        // A marker belongs to the block after it, not to the next one.
        {"<pre data-linenos=\"true\"><code>a</code></pre><pre><code>b</code></pre>",
         "<hl args=\"-g -f html -O linenos=1\">a</hl><hl args=\"-g -f html\">b</hl>"},
        // Not code blocks, or not closed.
        {"<prefix><code>x</code></pre>", nullptr},
        {"<pre><p><code>x</code></pre>", nullptr},
        {"<pre><codex>x</code></pre>", nullptr},
        {"<pre><code>x</code>", nullptr},
        // Names that could be misread as options or by a shell keep the block.
        {"<pre><code class=\"language-c;touch${IFS}pwned\">x</code></pre>", nullptr},
        {"<pre lang=\"-O\"><code>x</code></pre>", nullptr},
        {"<pre><code class=\"language-a$(id)\">x</code></pre>", nullptr},
        {"<pre><code class=\"language-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
         "x</code></pre>",
         nullptr},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(highlight(c.html), c.expected != nullptr ? c.expected : c.html) << c.html;
    }
    // Earlier rows do start programs, so the log cannot be expected empty; instead the refused
    // name must not appear in it.
    EXPECT_EQ(calls().find("pwned"), std::string::npos);
    EXPECT_EQ(calls().find("-O\n"), std::string::npos);
}

// Without a language pygmentize is told to guess, while the other two just get no language
// argument. An empty theme counts as none. Line numbers add nothing for shiki, whose argument list
// is the same with and without them.
TEST_F(Highlighting, ArgumentListOfEachProgram) {
    struct Case {
        const char *tool;
        bool language;
        bool line_numbers;
        const char *theme;
        bool ansi;
        const char *arguments;
    };
    const Case cases[] = {
        {"pygments", false, true, "monokai", false, "-g -f html -O linenos=1,style=monokai"},
        {"pygments", false, true, nullptr, false, "-g -f html -O linenos=1"},
        {"pygments", false, false, "monokai", false, "-g -f html -O style=monokai"},
        {"pygments", false, false, nullptr, false, "-g -f html"},
        {"pygments", true, true, "monokai", false, "-l ruby -f html -O linenos=1,style=monokai"},
        {"pygments", true, true, nullptr, false, "-l ruby -f html -O linenos=1"},
        {"pygments", true, false, "monokai", false, "-l ruby -f html -O style=monokai"},
        {"pygments", true, false, "", false, "-l ruby -f html"},
        {"skylighting", false, true, "kate", false, "--style kate -f html -r -n"},
        {"skylighting", false, true, nullptr, false, "-f html -r -n"},
        {"skylighting", false, false, "kate", false, "--style kate -f html -r"},
        {"skylighting", false, false, nullptr, false, "-f html -r"},
        {"skylighting", true, true, "kate", false, "--syntax ruby --style kate -f html -r -n"},
        {"skylighting", true, true, nullptr, false, "--syntax ruby -f html -r -n"},
        {"skylighting", true, false, "kate", false, "--syntax ruby --style kate -f html -r"},
        {"skylighting", true, false, nullptr, false, "--syntax ruby -f html -r"},
        {"shiki", false, true, "nord", false, "--theme nord --format html"},
        {"shiki", false, false, nullptr, false, "--format html"},
        {"shiki", true, false, "nord", false, "--lang ruby --theme nord --format html"},
        {"shiki", true, true, nullptr, false, "--lang ruby --format html"},
        {"shiki", true, false, "nord", true, "--lang ruby --theme nord --format ansi"},
    };
    for (const Case &c : cases) {
        const std::string html = c.language ? "<pre><code class=\"language-ruby\">x</code></pre>"
                                            : "<pre><code>x</code></pre>";
        // Comparing the whole output also checks that the program's input was just the code, "x".
        EXPECT_EQ(highlight(html, c.tool, c.line_numbers, false, c.ansi, c.theme),
                  std::string("<hl args=\"") + c.arguments + "\">x</hl>")
            << c.tool << " " << c.arguments;
    }
    // A theme that could be misread is never passed: nothing is highlighted.
    EXPECT_EQ(highlight("<pre><code>x</code></pre>", "pygments", false, false, false, "-x"),
              "<pre><code>x</code></pre>");
}

// The four ways to fail are a non-zero exit after complete output, success with no output, death
// by a signal, and a closed standard output. The first shows that output alone is not enough: the
// exit status must be zero as well.
TEST_F(Highlighting, FailingProgramsKeepTheBlock) {
    const char *bodies[] = {"cat; exit 1", "cat >/dev/null", "kill -9 $$", "exec 1>&-; cat"};
    const std::string html = "<pre><code class=\"language-c\">x</code></pre>";
    for (const char *body : bodies) {
        stand_in("pygmentize", body);
        EXPECT_EQ(highlight(html), html) << body;
    }
}

TEST_F(Highlighting, ProgramThatExitsWithoutReadingEndsTheConversionNormally) {
    // SIGPIPE may be ignored in the process that runs the tests, which would hide a missing guard
    // in the pass. The default action is therefore set for this test and the previous one put back
    // at its end.
    const struct sigaction default_action {};
    struct sigaction previous {};
    ::sigaction(SIGPIPE, &default_action, &previous);  // a SIGPIPE would end the test run
    // Four MiB is far more than a pipe holds, so the pass is still writing when the program exits.
    const std::string code(4u << 20, 'x');
    const std::string markdown = "```c\n" + code + "\n```\n\n```c\ny\n```\n";

    stand_in("pygmentize", "echo '<b>early</b>'");
    // Leaving input unread is no failure: output with exit status zero is used for both blocks.
    // The first line feed after each "</b>" comes from echo, the second from the page around it.
    EXPECT_EQ(convert(markdown, pygments_options()), "<b>early</b>\n\n<b>early</b>\n\n");
    // Success without any output keeps both blocks, so the page equals the one made with no
    // highlighter.
    stand_in("pygmentize", "exit 0");
    const std::string plain = convert(markdown, druvo_options_for_mode(DRUVO_MODE_GFM));
    EXPECT_TRUE(convert(markdown, pygments_options()) == plain);  // too long to print
    ::sigaction(SIGPIPE, &previous, nullptr);
}

// Input and output each pass one MiB, more than the pipes hold. If the pass wrote all the input
// before reading, cat would block on its full output, stop reading, and both sides would wait for
// ever. The operators and quotes in each line also check decoding across a long text.
TEST_F(Highlighting, LargeBlockEchoedBackCompletes) {
    stand_in("pygmentize", "exec cat");
    std::string code;
    while (code.size() < (1u << 20)) code += "if (a < b && c > \"d\") {}\n";
    EXPECT_TRUE(convert("```c\n" + code + "```\n", pygments_options()) == code + "\n");
}

// yes writes without end and never reads, so the pass has to cut it off itself. Two blocks but one
// line in the log show that the program is given up for the rest of the conversion, and both
// blocks stay plain.
TEST_F(Highlighting, FloodingProgramIsNotStartedAgain) {
    stand_in("pygmentize", "exec yes");
    const std::string markdown = "```c\na\n```\n\n```c\nb\n```\n";
    const std::string plain = convert(markdown, druvo_options_for_mode(DRUVO_MODE_GFM));
    EXPECT_EQ(convert(markdown, pygments_options()), plain);
    EXPECT_EQ(calls(), "-l c -f html\n");
}

// Takes the full ten seconds of the per-block limit once.
TEST_F(Highlighting, HangingProgramIsStoppedAndNotStartedAgain) {
    // With exec the shell becomes sleep, so the process that the pass started is the one that
    // hangs. Otherwise stopping the shell could leave a child behind that holds the pipes open.
    stand_in("pygmentize", "exec sleep 60");
    const std::string markdown = "```c\na\n```\n\n```c\nb\n```\n";
    const std::string plain = convert(markdown, druvo_options_for_mode(DRUVO_MODE_GFM));
    EXPECT_EQ(convert(markdown, pygments_options()), plain);
    EXPECT_EQ(calls(), "-l c -f html\n");
}

// A shell would expand ${IFS} to white space and run touch, so the name carries a command without
// containing a blank, which would end the language word in the fence line. The conversion runs
// inside an empty folder, where a file made by that command would show up.
TEST_F(Highlighting, HostileLanguageRunsNothing) {
    TempDir work;
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(work.path());
    const std::string markdown = "```c;touch${IFS}pwned\nx\n```\n";
    const std::string html = convert(markdown, pygments_options());
    // Must come before the temporary folder goes out of scope, so that later tests do not run in a
    // directory that is gone.
    std::filesystem::current_path(previous);
    EXPECT_EQ(html, convert(markdown, druvo_options_for_mode(DRUVO_MODE_GFM)));
    EXPECT_FALSE(std::filesystem::exists(work / "pwned"));
    // The name is refused before any start, not passed on as a quoted argument.
    EXPECT_EQ(calls(), "");
}

// Two code blocks give a single warning, as the exact comparison of the captured text shows. A
// name that is no known tool is printed as it was given.
TEST_F(Highlighting, MissingToolWarnsOncePerConversion) {
    const std::string markdown = "```c\na\n```\n\n```c\nb\n```\n";
    const std::string plain = convert(markdown, druvo_options_for_mode(DRUVO_MODE_GFM));
    druvo_options options = pygments_options();
    options.code_highlighter = "nonesuch";
    {
        CapturedStderr captured;
        EXPECT_EQ(convert(markdown, options), plain);
        EXPECT_EQ(captured.text(),
                  "Warning: Syntax highlighting tool 'nonesuch' not found in PATH. Code blocks "
                  "will not be highlighted.\n");
    }
    {
        // A known tool missing from PATH is named by its program.
        ScopedEnv empty_path("PATH", bin_.path().string() + "/none");
        CapturedStderr captured;
        // This input is Markdown and holds no pre element, so the warning shows that the program
        // is looked up even when there is no block to highlight.
        EXPECT_EQ(highlight(markdown, "pygments"), markdown);
        EXPECT_NE(captured.text().find("tool 'pygmentize' not found"), std::string::npos);
        EXPECT_FALSE(druvo_syntax_highlighter_available("pygments"));
    }
    {
        // The variable counts as soon as it is set, even to an empty value.
        ScopedEnv suppress("DRUVO_SUPPRESS_HIGHLIGHT_WARNINGS", "");
        CapturedStderr captured;
        EXPECT_EQ(convert(markdown, options), plain);
        EXPECT_EQ(captured.text(), "");
    }
    EXPECT_TRUE(druvo_syntax_highlighter_available("shiki"));
    EXPECT_FALSE(druvo_syntax_highlighter_available("nonesuch"));
    EXPECT_FALSE(druvo_syntax_highlighter_available(nullptr));
    // Asking whether a highlighter is available only looks for it and does not start it.
    EXPECT_EQ(calls(), "");
}

// Line numbers are off in the options here, so linenos=1 can only come from the numberLines class.
// The second block has no such class and must be started without it.
TEST_F(Highlighting, LineNumberClassOfAFenceAttributeBlockReachesTheProgram) {
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_QUARTO);
    options.code_highlighter = "pygments";
    const std::string html =
        convert("```{.ruby .numberLines}\nputs 1\n```\n\n```ruby\nx\n```\n", options);
    EXPECT_NE(html.find("<hl args=\"-l ruby -f html -O linenos=1\">puts 1\n</hl>"),
              std::string::npos)
        << html;
    EXPECT_EQ(calls(), "-l ruby -f html -O linenos=1\n-l ruby -f html\n");
}

// A wrapper's own class and the fence's classes make one class attribute:
// a browser reads only the first of two.
TEST_F(Highlighting, FenceClassesJoinTheWrappersClass) {
    stand_in("pygmentize", "printf '<div class=\"highlight\"><pre>'; cat; printf '</pre></div>'");
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_QUARTO);
    options.code_highlighter = "pygments";
    // The class r is used up as the language and does not return in the HTML. The remaining class,
    // fold, is added after the wrapper's own, and calc becomes the wrapper's id.
    EXPECT_EQ(convert("```{.r .fold #calc}\nx\n```\n", options),
              "<div class=\"highlight fold\" id=\"calc\"><pre>x\n</pre></div>\n");
}

// Highlighters number every block's lines alike; each block's ids get its
// own prefix, and the links the highlighter wrote to them follow.
TEST_F(Highlighting, LineAnchorsAreUniquePerDocument) {
    stand_in("skylighting",
             "printf '<pre><code><span id=\"1\"><a href=\"#1\"></a>'; "
             "sed 's/&/\\&amp;/g; s/</\\&lt;/g; s/>/\\&gt;/g; s/\"/\\&quot;/g'; "
             "printf '</span><a href=\"#top\">t</a><span data-id=\"1\" title=\"id=1\"></span>"
             "</code></pre>'");
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_GFM);
    options.code_highlighter = "skylighting";
    const std::string html =
        convert("```\nid=\"1\" <a href=\"#1\">\n```\n\n```c\nb\n```\n", options);
    const std::string tail =
        "</span><a href=\"#top\">t</a><span data-id=\"1\" title=\"id=1\"></span></code></pre>";
    // The prefix counts blocks, so id 1 becomes cb1-1 in the first and cb2-1 in the second, and
    // "#1" changes with it. The first block's code itself looks like an anchor, but it is escaped
    // text and stays as written.
    EXPECT_EQ(html,
              "<pre><code><span id=\"cb1-1\"><a href=\"#cb1-1\"></a>"
              "id=&quot;1&quot; &lt;a href=&quot;#1&quot;&gt;\n" +
                  tail + "\n<pre><code><span id=\"cb2-1\"><a href=\"#cb2-1\"></a>b\n" + tail +
                  "\n");
}

// Does without the fixture, whose scripts would hide the real program. The checks stay loose, as
// the exact markup belongs to the installed pygmentize: its wrapper class must be there, and the
// class of the original block must be gone.
TEST(HighlightingWithPygments, RealProgramHighlightsPython) {
    if (!druvo_syntax_highlighter_available("pygments")) GTEST_SKIP() << "pygmentize not on PATH";
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_GFM);
    options.code_highlighter = "pygments";
    const std::string html = convert("```python\nprint(\"hi\")\n```\n", options);
    EXPECT_NE(html.find("class=\"highlight\""), std::string::npos) << html;
    EXPECT_EQ(html.find("language-python"), std::string::npos) << html;
}

}  // namespace
