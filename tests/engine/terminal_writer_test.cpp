// The terminal writer (output formats 8 and 9): exact output of the blocks
// and inlines, style words and theme files, tables replayed into a real
// terminal emulator (pyte), outside highlighters and image viewers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "druvo.h"
#include "engine_test_support.h"
#include "run_program.h"
#include "scoped_env.h"
#include "temp_folder.h"
#include "writers/terminal_styles.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempFolder;

// Makes escape sequences readable in expectations and failure messages: each ESC byte becomes the
// two characters \e. The search can go on from the same position, because the replacement holds no
// ESC.
std::string shown(std::string text) {
    for (size_t at = text.find('\x1b'); at != std::string::npos; at = text.find('\x1b', at)) {
        text.replace(at, 1, "\\e");
    }
    return text;
}

// On a developer's machine a missing tool skips the test. With CI set to anything but an empty
// string it fails, so an incomplete setup cannot pass unnoticed.
bool peers_required() {
    const char *ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0';
}

// A macro and not a function, because FAIL and GTEST_SKIP return from the function they are
// written in: it has to stand in the test body itself, before the first use of the tool. The
// do-while makes it one statement that takes a semicolon.
#define REQUIRE_PEER(available, name)                                                   \
    do {                                                                                \
        if (!(available)) {                                                             \
            if (peers_required()) FAIL() << name << " is missing in CI";                \
            GTEST_SKIP() << name << " is not installed: run scripts/bootstrap.sh";      \
        }                                                                               \
    } while (0)

bool executable(const char *path) { return ::access(path, X_OK) == 0; }

// Standard output on a file while it lives, so that no viewer is chosen
// whatever runs the tests.
class StdoutNotATerminal {
public:
    StdoutNotATerminal() {
        // Text already buffered by stdio is written while descriptor 1 still leads to the real
        // output; left in the buffer, it could end up in /dev/null.
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    // Puts the saved output back on descriptor 1 and closes the extra copy, so a test can create
    // many of these one after the other without using up descriptors.
    ~StdoutNotATerminal() {
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
    // A copy would restore and close the same saved descriptor a second time.
    StdoutNotATerminal(const StdoutNotATerminal &) = delete;
    StdoutNotATerminal &operator=(const StdoutNotATerminal &) = delete;

private:
    int saved_ = -1;
};

class TerminalWriter : public ::testing::Test {
protected:
    // An empty home: no theme unless a test writes one.
    TempFolder home_{"druvo-terminal-home"};
    // Declared after home_ because it reads the folder's path, and members are built in the order
    // of their declaration.
    ScopedEnv home_env_{"HOME", home_.path().string()};
    ScopedEnv debug_terminal_{"DRUVO_DEBUG_TERMINAL", std::nullopt};
    ScopedEnv debug_theme_{"DRUVO_DEBUG_THEME", std::nullopt};

    // Format 8 writes the basic colours and 9 those of the 256-colour palette. Fields that a test
    // does not set keep the defaults of the given mode.
    static druvo_options options(int format, int mode = 0) {
        druvo_options o = druvo_options_for_mode(mode);
        o.output_format = format;
        return o;
    }

    static std::string render(const std::string &markdown, const druvo_options &o) {
        // Lives until the conversion has returned, so the result is the same whether the tests run
        // in a shell, behind a pipe or in an editor.
        StdoutNotATerminal no_terminal;
        return druvo::testing::convert(markdown, o);
    }
    static std::string render(const std::string &markdown, int format = 8) {
        return render(markdown, options(format));
    }

    void write_theme(const std::string &name, const std::string &text) {
        home_.write(".config/druvo/terminal/themes/" + name + ".theme", text);
    }
    // The options hold the pointer and not a copy of the name, so the caller's string has to last
    // through the call. A null theme names none and leaves the choice to the writer.
    std::string render_with_theme(const std::string &markdown, const char *theme, int format = 8) {
        druvo_options o = options(format);
        o.terminal_theme = theme;
        return render(markdown, o);
    }
};

// ---- blocks and inlines with the built-in styles ---------------------------

TEST_F(TerminalWriter, BlocksAndInlinesWithBuiltInStyles) {
    struct Case {
        const char *markdown;
        int format;
        const char *expected;  // ESC shown as \e
    };
    // An ordered list counts on from its start number, 7 in one case, but a start of 0 gives 1 and
    // 2. The same quoted q is 37 in format 8 and 38;5;250 in format 9. Quoted text is styled line
    // by line, so that each marker can stand in front with a style of its own. The tags of an HTML
    // block go and its lines join to one.
    const Case cases[] = {
        {"# Title\n", 8, "\\e[1m\\e[90m\\e[47mTitle\\e[0m\n\n"},
        {"## Two\n", 8, "\\e[1m\\e[37m\\e[100mTwo\\e[0m\n\n"},
        {"### Three\n", 8, "\\e[4m\\e[1m\\e[33mThree\\e[0m\n\n"},
        {"#### Four\n", 8, "\\e[1m\\e[37mFour\\e[0m\n\n"},
        {"*a* **b**\n", 8, "\\e[3ma\\e[0m \\e[1mb\\e[0m\n\n"},
        {"x `c` y\n", 8, "x \\e[1m\\e[37m\\e[100mc\\e[0m y\n\n"},
        {"[t](http://u)\n", 8, "\\e[4m\\e[1m\\e[34mt\\e[0m \\e[36m(http://u)\\e[0m\n\n"},
        {"- a\n- b\n", 8, "\\e[1m\\e[91m* \\e[0m  a\n\\e[1m\\e[91m* \\e[0m  b\n\n"},
        {"0. a\n0. b\n", 8, "\\e[1m\\e[91m1. \\e[0m  a\n\\e[1m\\e[91m2. \\e[0m  b\n\n"},
        {"7. a\n", 8, "\\e[1m\\e[91m7. \\e[0m  a\n\n"},
        {"- a\n  - b\n", 8,
         "\\e[1m\\e[91m* \\e[0m  a\n  \\e[1m\\e[91m* \\e[0m    b\n\n\n"},
        {"***\n", 8, "----------------------------------------\n\n"},
        {"> q\n> r\n", 8,
         "\\e[33m> \\e[0m\\e[3m\\e[37mq\\e[0m\n\\e[33m> \\e[0m\\e[3m\\e[37mr\\e[0m\n\n"},
        // Every line of a quote has its marker, the later items' and the
        // code's too.
        {"> - a\n> - b\n", 8,
         "\\e[33m> \\e[0m\\e[1m\\e[91m* \\e[0m  a\n\\e[33m> \\e[0m\\e[1m\\e[91m* \\e[0m  b\n\n"},
        {"> ```\n> x\n> ```\n", 8,
         "\\e[33m> \\e[0m\\e[37m\\e[40m```\\e[0m\n\\e[33m> \\e[0m\\e[37m\\e[40mx\\e[0m\n"
         "\\e[33m> \\e[0m\\e[37m\\e[40m```\\e[0m\n\n"},
        // Code in an item is indented with the item's text.
        {"- a\n\n  ```\n  x\n  ```\n", 8,
         "\\e[1m\\e[91m* \\e[0m  a\n  \\e[37m\\e[40m```\\e[0m\n  \\e[37m\\e[40mx\\e[0m\n"
         "  \\e[37m\\e[40m```\\e[0m\n\n\n"},
        {"> q\n", 9, "\\e[33m> \\e[0m\\e[3m\\e[38;5;250mq\\e[0m\n\n"},
        {"> a\n>\n> b\n", 8,
         "\\e[33m> \\e[0m\\e[3m\\e[37ma\\e[0m\n\\e[33m> \\e[0m\\e[3m\\e[37mb\\e[0m\n\n"},
        {"```py\nprint(1)\n```\n", 8, "\\e[37m\\e[40m```py\nprint(1)\n```\\e[0m\n\n"},
        {"a DRUVOLTLT b\n", 8, "a << b\n\n"},
        {"a  \nb\n", 8, "a  \nb\n\n"},
        {"<div>\na\n<i>b</i>\n\n", 8, "a b\n\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(shown(render(c.markdown, c.format)), c.expected) << c.markdown;
    }
}

TEST_F(TerminalWriter, TaskItemsAndFootnotes) {
    const druvo_options o = options(8, DRUVO_MODE_UNIFIED);
    // The box follows the marker directly, with three spaces before the text. In the footnote case
    // below, n is referenced first and becomes 1 though m is defined first; its second reference
    // repeats the 1, and the notes print in number order.
    EXPECT_EQ(shown(render("- [x] done\n- [ ] todo\n", o)),
              "\\e[1m\\e[91m* \\e[0m[x]   done\n\\e[1m\\e[91m* \\e[0m[ ]   todo\n\n");
    // Notes are numbered in the order of their first reference.
    EXPECT_EQ(shown(render("A[^n] b[^m] c[^n].\n\n[^m]: M.\n[^n]: N.\n", o)),
              "A\\e[36m[1]\\e[0m b\\e[36m[2]\\e[0m c\\e[36m[1]\\e[0m.\n\n"
              "\\e[36m[1]\\e[0m   N.\n\n\\e[36m[2]\\e[0m   M.\n\n");
}

TEST_F(TerminalWriter, MathAsItsTex) {
    const druvo_options o = options(8, DRUVO_MODE_UNIFIED);
    // The dollar signs go and the TeX stays as typed. Display math gets a line of its own even
    // inside a paragraph. The spaces that stood round it remain, which is why the expected text
    // has one before the first break and one after the second.
    EXPECT_EQ(render("Roots $x^2 = 1$ here\n\n$$\n\\frac{1}{2}\n$$\n\nso $$a$$ then\n", o),
              "Roots x^2 = 1 here\n\n\\frac{1}{2}\n\nso \na\n then\n\n");
}

TEST_F(TerminalWriter, OutputLengthIsTheLastOutputs) {
    const std::string out = render("# Title\n\nSome *text*.\n");
    // The length belongs to the most recent conversion, so it has to be read before the next
    // render replaces it. The short document further down gives 3: the letter and two line feeds.
    EXPECT_EQ(druvo_terminal_output_length(), out.size());
    EXPECT_EQ(render("a\n"), "a\n\n");
    EXPECT_EQ(druvo_terminal_output_length(), 3u);
}

TEST_F(TerminalWriter, EmojiShortcodesFollowTheOption) {
    druvo_options o = options(8);
    o.emoji = true;
    // Eight bytes are compared: two letters and a space, four bytes of UTF-8 for the emoji, and
    // one more space. That stops short of the code span, where style sequences would begin.
    EXPECT_EQ(render("hi :smile: `:smile:`\n", o).substr(0, 8), "hi \xF0\x9F\x98\x84 ");
    o.emoji = false;
    EXPECT_EQ(render("hi :smile:\n", o), "hi :smile:\n\n");
}

TEST_F(TerminalWriter, DocumentControlBytesNeverReachTheTerminal) {
    // ESC ] opens an operating system command and BEL ends it. A terminal that received both would
    // act on the text between them instead of showing it.
    const std::string osc52 = "\x1b]52;c;SGVsbG8=\x07";
    // The sequence stands in plain text, in a code span, in a fenced block and between raw HTML
    // tags, and the link address has an ESC in percent form. These are different node types, and
    // the control bytes have to be dropped from all of them.
    const std::string markdown = "text " + osc52 + " end\n\n`" + osc52 + "`\n\n```\n" + osc52 +
                                 "\n```\n\n[l](http://x/" + "%1b) <b>" + osc52 + "</b>\n";
    const std::string out = render(markdown);
    // The pair ESC ] is looked for and not ESC alone, because the writer's own styles start with
    // ESC [. BEL is part of no style, so that byte may not occur at all.
    EXPECT_EQ(out.find("\x1b]"), std::string::npos) << shown(out);
    EXPECT_EQ(out.find('\x07'), std::string::npos);
    EXPECT_NE(out.find("]52;c;SGVsbG8="), std::string::npos);  // the visible rest stays
}

TEST_F(TerminalWriter, DeeplyNestedQuotesConvert) {
    // Each character opens one more quote. Code that used a stack frame for each level could run
    // out of stack at such a depth. The lists below take two characters a level and go 20000 deep.
    const std::string markdown = std::string(100000, '>') + " deep\n";
    const std::string out = render(markdown);
    EXPECT_NE(out.find("deep"), std::string::npos);
    const std::string lists = [] {
        std::string text;
        for (int i = 0; i < 20000; ++i) text += "- ";
        return text + "x\n";
    }();
    EXPECT_NE(render(lists).find('x'), std::string::npos);
}

TEST_F(TerminalWriter, HtmlBlocksDefinitionListsAndCallouts) {
    druvo_options o = options(8);
    o.unsafe = true;
    // The term gets a line of its own and the definition is indented by two spaces. The line break
    // inside the definition folds to a space, as it does in HTML.
    EXPECT_EQ(render("<dl>\n<dt>Term</dt>\n<dd>Meaning\nhere</dd>\n</dl>\n", o),
              "\nTerm\n  Meaning here\n\n");
    // The label in brackets is taken from the class callout-note, and the bold tag in the title
    // leaves just its text.
    EXPECT_EQ(shown(render("<div class=\"callout callout-note\"><div class=\"callout-title\">Heads "
                           "<b>up</b></div><div class=\"callout-content\">Body\ntext</div></div>\n",
                           o)),
              "\\e[1m\\e[33m[note]\\e[0m Heads up\nBody text\n\n");
    // Hidden raw HTML goes in callouts and definition lists as elsewhere.
    EXPECT_EQ(shown(render("<div class=\"callout callout-note\"><div class=\"callout-title\">Heads "
                           "<style>p{}</style>up</div><div class=\"callout-content\">Body "
                           "<script>alert(1)</script>text &amp; more</div></div>\n",
                           o)),
              "\\e[1m\\e[33m[note]\\e[0m Heads up\nBody text & more\n\n");
    // The comment and the script go with all they contain, and the spaces on both sides of them
    // merge into one, so the term reads "Term one". The entity for the ampersand is decoded.
    EXPECT_EQ(render("<dl><dt>Term <!-- c --> one</dt><dd>Def <script>alert(1)</script> "
                     "end &amp; more</dd></dl>\n",
                     o),
              "\nTerm one\n  Def end & more\n\n");
    // Here the hidden parts are inline HTML in a Markdown definition and in a paragraph, not in an
    // HTML block. The result has to be the same.
    EXPECT_EQ(render("Term\n: Def <script>alert(1)</script> end\n\n"
                     "Hello <style>p{}</style> world <!-- c --> end\n",
                     options(8, DRUVO_MODE_UNIFIED)),
              "\nTerm\n  Def end\n\nHello world end\n\n");
}

// ---- styles and themes -----------------------------------------------------

TEST(TerminalStyles, WordsAndColours) {
    struct Case {
        const char *style;
        bool use_256;
        const char *expected;
    };
    // In the 256-colour cube #ff0000 is 16 + 36 * 5 = 196 and #00f is 16 + 5 = 21. Greys use the
    // ramp that starts at 232 with steps of 8 + 10 * n: 128 is step 12 and gives 244, while
    // #070707 lies below the ramp and becomes 16, the black of the cube. Without the palette a hex
    // value is reduced to a basic colour, so #123, strongest in blue, gives 34.
    const Case cases[] = {
        {"b white on_intense_black", false, "\\e[1m\\e[37m\\e[100m"},
        {"d i u r bold dark italic underline underscore reverse negative", false,
         "\\e[2m\\e[3m\\e[4m\\e[7m\\e[1m\\e[2m\\e[3m\\e[4m\\e[4m\\e[7m\\e[7m"},
        {"#ff0000", true, "\\e[38;5;196m"},
        {"#ff0000", false, "\\e[31m"},
        {"#808080", true, "\\e[38;5;244m"},
        {"#000000 #FFFFFF #070707", true, "\\e[38;5;16m\\e[38;5;231m\\e[38;5;16m"},
        {"on_#00f", true, "\\e[48;5;21m"},
        {"bg00f on_00F", false, "\\e[34m\\e[34m"},
        {"#0f0 #123 #12 #888", false, "\\e[32m\\e[34m\\e[37m"},
        {"purple bgred RED Red", true, ""},
        {"bright_red on_bright_cyan on_intense_white on_blue", false,
         "\\e[91m\\e[106m\\e[107m\\e[44m"},
        {"38;5;208 48;5;17 38;5;1\x1b]x", true, "\\e[38;5;208m\\e[48;5;17m"},
    };
    for (const Case &c : cases) {
        std::string out;
        // Each word that is understood gives a sequence of its own, in the order of the words. The
        // others give nothing: names are case-sensitive, #12 has too few digits, and a numeric
        // word with a stray byte in it is dropped whole.
        druvo::terminal::append_style(out, c.style, c.use_256);
        EXPECT_EQ(shown(out), c.expected) << c.style << " 256=" << c.use_256;
    }
}

TEST_F(TerminalWriter, BoldCountsOnlyAfterColourInBothSyntaxes) {
    const std::vector<std::pair<std::string, const char *>> themes = {
        {"h1:\n  color: red\n  bold: yes\n", "\\e[1m\\e[31mT\\e[0m\n\n"},
        {"h1:\n  bold: yes\n  color: red\n", "\\e[31mT\\e[0m\n\n"},
        // A tab makes the YAML parser fail: the line syntax reads it.
        {"h1:\n\tcolor: red\n\tbold: On\n", "\\e[1m\\e[31mT\\e[0m\n\n"},
        {"h1:\n\tbold: true\n\tcolor: 'red'  \n", "\\e[31mT\\e[0m\n\n"},
    };
    // Each case rewrites the same theme file, so this also needs the writer to read the file again
    // for each conversion. The first two texts are YAML and the last two go by lines; both
    // readings have to agree that a bold before the colour has no effect.
    for (const auto &[text, expected] : themes) {
        write_theme("mine", text);
        EXPECT_EQ(shown(render_with_theme("# T\n", "mine")), expected) << text;
    }
}

TEST_F(TerminalWriter, ThemesCoverEveryElement) {
    write_theme("full",
                "# comment\n"
                "h2: {color: green}\n"
                "link:\n  text: magenta\n  url: \"#ff0000\"\n  bold: 1\n"
                "code_span:\n  color: yellow\n"
                "code_block:\n  color: blue\n"
                "blockquote:\n  character: \"|\"\n  color: red\n"
                "table:\n  border: green\n"
                "list_marker: cyan\n"
                "span_classes:\n  warn: b red\n  warn: magenta\n");
    // Format 9 is used, so the link address in #ff0000 comes out as palette entry 196. The span
    // has two classes and matches on the second. The key warn is given twice, and the later value,
    // magenta, counts.
    const std::string out = shown(render_with_theme(
        "## H\n\n[t](u) `c` <span class=\"x warn\">s</span>\n\n> q\n\n- i\n\n```\nk\n```\n",
        "full", 9));
    EXPECT_NE(out.find("\\e[32mH"), std::string::npos) << out;
    EXPECT_NE(out.find("\\e[1m\\e[35mt\\e[0m \\e[38;5;196m(u)"), std::string::npos) << out;
    EXPECT_NE(out.find("\\e[33mc\\e[0m"), std::string::npos) << out;
    EXPECT_NE(out.find("\\e[35ms\\e[0m"), std::string::npos) << out;
    // The theme's colour is for the quoted text, red as 31. The marker takes the new character but
    // keeps the 33 of the built-in style.
    EXPECT_NE(out.find("\\e[33m| \\e[0m\\e[31mq"), std::string::npos) << out;
    EXPECT_NE(out.find("\\e[36m* "), std::string::npos) << out;
    EXPECT_NE(out.find("\\e[34m```"), std::string::npos) << out;
}

TEST_F(TerminalWriter, YamlWithoutHeadingCodeSpanOrClassesIsReadAgainByLines) {
    // Only `link`: the YAML reading is not used; the line syntax gives the
    // same link style for the same file.
    write_theme("link", "link:\n  text: green\n");
    const std::string out = shown(render_with_theme("[t](u)\n", "link"));
    EXPECT_NE(out.find("\\e[32mt\\e[0m"), std::string::npos) << out;
    // Reads the same text with the line parser directly, to show that it gives the style the
    // rendered link had.
    const druvo::terminal::Theme lines = druvo::terminal::theme_from_lines("link:\n  text: green\n");
    ASSERT_TRUE(lines.link_text.has_value());
    EXPECT_EQ(*lines.link_text, "green");
}

TEST_F(TerminalWriter, MissingThemeFallsBackToDefaultThenBuiltIn) {
    write_theme("default", "h1:\n  color: blue\n");
    // The search goes from the named theme to default.theme and then to the built-in styles. A
    // call without a name gets default.theme too. Once that file is removed, the same absent name
    // falls through to the built-in heading.
    EXPECT_EQ(shown(render_with_theme("# T\n", "absent")), "\\e[34mT\\e[0m\n\n");
    EXPECT_EQ(shown(render_with_theme("# T\n", nullptr)), "\\e[34mT\\e[0m\n\n");
    fs::remove(home_ / ".config/druvo/terminal/themes/default.theme");
    EXPECT_EQ(shown(render_with_theme("# T\n", "absent")), "\\e[1m\\e[90m\\e[47mT\\e[0m\n\n");
}

TEST(TerminalStyles, SpanClassLookup) {
    druvo::terminal::Theme theme;
    theme.span_classes = {{"a", "red"}, {"b", "blue"}};
    struct Case {
        const char *attributes;
        const char *style;  // nullptr: none
    };
    // The order in the attribute decides, not the one in the theme: x has no style and b stands
    // before a, so the first case is blue. Names match whole, so ab is neither a nor b, and
    // data-class is a different attribute. An unquoted value ends before the slash.
    const Case cases[] = {
        {"class=\"x b a\"", "blue"}, {"id='q' class='a'", "red"}, {"class=b/>", "blue"},
        {"class=\"ab\"", nullptr},  {"data-class=\"a\"", nullptr}, {"", nullptr},
    };
    for (const Case &c : cases) {
        const std::string *style = druvo::terminal::span_style(&theme, c.attributes);
        if (c.style == nullptr) {
            EXPECT_EQ(style, nullptr) << c.attributes;
        } else {
            ASSERT_NE(style, nullptr) << c.attributes;
            EXPECT_EQ(*style, c.style);
        }
    }
}

TEST_F(TerminalWriter, DebugLinesOfTheRunAndTheTheme) {
    // These locals take the place of the fixture's empty values for this test. PATH leads to the
    // home folder, which has no programs in it, so no image tool is found whatever the machine has
    // installed.
    ScopedEnv terminal("DRUVO_DEBUG_TERMINAL", "1");
    ScopedEnv theme("DRUVO_DEBUG_THEME", "1");
    ScopedEnv path("PATH", home_.path().string());
    druvo_options o = options(8);
    o.code_highlighter = "pygments";
    // Has to exist before the render, which is when the lines are written.
    druvo::testing::CapturedStderr err;
    render("*x*\n", o);
    const std::string text = err.text();
    // Entries without a final line feed are beginnings of lines: what follows them, such as the
    // number of the node type, differs between builds or documents and is not compared.
    for (const char *line :
         {"[DRUVO_DEBUG_TERMINAL] use_256=0 stdout_tty=0 paginate=0 paginate_symbols=0 "
          "inline_images=",
          "[DRUVO_DEBUG_TERMINAL]   chafa: (not on PATH)\n",
          "[DRUVO_DEBUG_TERMINAL] selected image tool: (none) (width=50)\n",
          "[DRUVO_DEBUG_TERMINAL] code_highlighter=pygments theme=(default)\n",
          "[DRUVO_DEBUG_THEME] theme_name=(null) code_span=(null) span_classes_count=0\n",
          "[DRUVO_DEBUG_THEME] inline node type="}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
    }
}

// ---- tables, replayed into pyte --------------------------------------------

constexpr const char *kPython = "/usr/bin/python3";

// Tries the import with the same fixed interpreter that replay() runs, since another python3 on
// PATH may have other modules. The file is checked first, so no shell is started when it is
// absent.
bool pyte_available() {
    return executable(kPython) && std::system("/usr/bin/python3 -c 'import pyte' 2>/dev/null") == 0;
}

// The screen lines a terminal shows for the output; with `borders`, the
// screen columns of each line's box-drawing borders instead.
std::vector<std::string> replay(const std::string &output, int width = 200,
                                bool borders = false) {
    // The script lies beside this source file, so its path comes from __FILE__ and does not depend
    // on the working directory.
    const std::string script = (fs::path(__FILE__).parent_path() / "terminal_replay.py").string();
    std::vector<std::string> arguments = {script, std::to_string(width)};
    if (borders) arguments.push_back("borders");
    const test_support::ToolRun run = test_support::run_program(kPython, arguments, output);
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) {
        // Blank screen lines are left out. Callers count and compare just the lines with something
        // on them, and can read the first byte of each without a check.
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// Columns of a line of box drawing and ASCII.
size_t columns(const std::string &line) {
    // Counts the bytes that start a UTF-8 character and skips continuation bytes, which have the
    // form 10xxxxxx: a box corner of three bytes counts as one. That holds for characters one
    // column wide; lines with wide ones go through screen_columns().
    size_t count = 0;
    for (unsigned char c : line) count += (c & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

TEST_F(TerminalWriter, TablesLineUpOnAScreen) {
    REQUIRE_PEER(pyte_available(), "Debian's python3-pyte");
    druvo_options o = options(8, DRUVO_MODE_UNIFIED);
    // Needed for the cases below: spans, colons that align a single cell, and footers after ===
    // are part of the advanced tables.
    o.advanced_tables = true;
    struct Case {
        const char *markdown;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"| a | bb |\n|---|---|\n| ccc | d |\n",
         {"┌─────┬────┐", "│ a   │ bb │", "├─────┼────┤", "│ ccc │ d  │", "└─────┴────┘"}},
        // A header spanning two columns; the body splits it.
        {"| Wide header | << | x |\n|---|---|---|\n| a | b | c |\n",
         {"┌────────┬────────┬───┐", "│ Wide header     │ x │", "├────────┼────────┼───┤",
          "│ a      │ b      │ c │", "└────────┴────────┴───┘"}},
        // Per-cell alignment: right, centre and left padding.
        {"| h | i | j |\n|---|---|---|\n| wide left | wide right | wide centre |\n"
         "| r: | :k k: | :l |\n",
         {"┌───────────┬────────────┬─────────────┐", "│ h         │ i          │ j           │",
          "├───────────┼────────────┼─────────────┤", "│ wide left │ wide right │ wide centre │",
          "│         r │    k k     │ l           │", "└───────────┴────────────┴─────────────┘"}},
        // A tab in a cell takes one column.
        {"| a\tb | c |\n|---|---|\n| d | e |\n",
         {"┌─────┬───┐", "│ a b │ c │", "├─────┼───┤", "│ d   │ e │", "└─────┴───┘"}},
        // The rule row above a footer.
        {"| a | b |\n|---|---|\n| 1 | 2 |\n| === | === |\n| s | t |\n",
         {"┌───┬───┐", "│ a │ b │", "├───┼───┤", "│ 1 │ 2 │", "├───┼───┤", "│ s │ t │",
          "└───┴───┘"}},
    };
    for (const Case &c : cases) {
        const std::vector<std::string> lines = replay(render(c.markdown, o));
        EXPECT_EQ(lines, c.expected) << c.markdown;
        // Guards the expectations too: an expected table with a ragged edge, copied from faulty
        // output, would fail here.
        for (const std::string &line : lines) {
            EXPECT_EQ(columns(line), columns(lines.front())) << line;
        }
    }
}

TEST_F(TerminalWriter, WideAndCombiningCharactersKeepBordersInLine) {
    REQUIRE_PEER(pyte_available(), "Debian's python3-pyte");
    const druvo_options o = options(8, DRUVO_MODE_GFM);
    // Accents precomposed and combining (e + U+0301), CJK two columns wide,
    // and the delimiter row's alignment: left, centre, right.
    const std::string markdown =
        "| Name | Qty | Price |\n|:-----|:---:|------:|\n"
        "| \xC3\x87\xC3\xA9 \xC3\xBC \xE6\x97\xA5\xE6\x9C\xAC | 3 | 1.50 |\n"
        "| e\xCC\x81x | 12 | 10.00 |\n";
    // The widest name takes nine columns: five for the accented letters and spaces and four for
    // the two wide characters. With a space on each side the cell has eleven, so its borders stand
    // at 0 and 12. The next cells, five and seven wide, put the others at 18 and 26.
    const std::string out = render(markdown, o);
    const std::vector<std::string> borders = replay(out, 80, true);
    ASSERT_EQ(borders.size(), 6u) << out;
    for (const std::string &line : borders) EXPECT_EQ(line, "0 12 18 26") << out;
    // The emulator joins e and its combining accent into one character, so the expected line has
    // the precomposed letter where the source has two code points.
    EXPECT_EQ(replay(out, 80),
              (std::vector<std::string>{
                  "┌───────────┬─────┬───────┐", "│ Name      │ Qty │ Price │",
                  "├───────────┼─────┼───────┤",
                  "│ \xC3\x87\xC3\xA9 \xC3\xBC \xE6\x97\xA5\xE6\x9C\xAC │  3  │  1.50 │",
                  "│ \xC3\xA9x        │ 12  │ 10.00 │", "└───────────┴─────┴───────┘"}));
}

// ---- filling lines to the terminal width -------------------------------------

TEST_F(TerminalWriter, ParagraphsQuotesAndItemsFillTheWidth) {
    REQUIRE_PEER(pyte_available(), "Debian's python3-pyte");
    const std::string words =
        "one two three four five six seven eight nine ten eleven twelve thirteen fourteen "
        "fifteen sixteen seventeen eighteen nineteen twenty twenty-one twenty-two";
    // The lead paragraph mixes bold, code and link text. The same words then stand in a quote, a
    // nested quote, an item and a nested item, so filling is tried with each of these line
    // beginnings.
    const std::string markdown = "Lead **" + words + "** `code span` [link](http://x.y/z)\n\n> " +
                                 words + "\n> > " + words + "\n\n- " + words + "\n  - " +
                                 words + "\n\nhard  \nbreak\n";
    for (const int width : {40, 100}) {
        druvo_options o = options(9, DRUVO_MODE_GFM);
        o.terminal_width = width;
        const std::string out = render(markdown, o);
        // Every sequence is whole: ESC '[' parameters 'm'.
        for (size_t at = out.find('\x1b'); at != std::string::npos; at = out.find('\x1b', at + 1)) {
            // The search starts past ESC and the bracket, and the first byte that is neither digit
            // nor semicolon must be the m, as in \e[38;5;250m. A line break put inside a sequence
            // fails here.
            const size_t end = out.find_first_not_of("0123456789;", at + 2);
            ASSERT_TRUE(out.compare(at, 2, "\x1b[") == 0 && end != std::string::npos &&
                        out[end] == 'm')
                << shown(out.substr(at, 20));
        }
        // The emulated screen has 200 columns, more than both widths, so it does not wrap by
        // itself and a line that the writer left too long is seen as too long.
        const std::vector<std::string> lines = replay(out, 200);
        std::string joined;
        size_t quote_lines = 0, inner_quote_lines = 0;
        for (const std::string &line : lines) {
            EXPECT_LE(columns(line), static_cast<size_t>(width)) << line;
            // A line of the inner quote also starts with the outer marker and is counted twice,
            // here and below. That is why quote_lines has to reach twice the fill.
            if (line.starts_with("> > ")) ++inner_quote_lines;
            if (line.starts_with("> ")) ++quote_lines;
            joined += line + "\n";
        }
        // Every line of a quote has its markers; the list's lines start
        // under the text of their item.
        const size_t fill = width == 40 ? 4 : 2;
        // The words are 153 characters long. Beside one marker they have 38 columns at width 40
        // and need at least four lines; at width 100 they have 98 and need two.
        EXPECT_GE(inner_quote_lines, fill) << joined;
        EXPECT_GE(quote_lines, 2 * fill) << joined;
        // The text of an item starts in column 4, after the marker and its padding, and that of a
        // nested item in column 8. Filled lines have to start there as well.
        EXPECT_NE(joined.find("\n    "), std::string::npos) << joined;
        EXPECT_NE(joined.find("\n        "), std::string::npos) << joined;
        // The hard break stays, though both words would fit on one line.
        EXPECT_NE(joined.find("\nhard\nbreak\n"), std::string::npos) << joined;
        // Nothing is lost: the words come back in order.
        std::string flat;
        for (const char c : joined) flat += c == '\n' ? ' ' : c;
        // With line ends turned to spaces, a phrase is found even where it was broken. The lead
        // paragraph suits this best, as its lines carry no marker or indent.
        EXPECT_NE(flat.find("eighteen nineteen"), std::string::npos) << joined;
        EXPECT_NE(flat.find("code span link (http://x.y/z)"), std::string::npos) << joined;
    }
    // Without a width, soft breaks are the source's.
    EXPECT_EQ(render("a b\nc\n"), "a b\nc\n\n");
}

// The columns a screen line takes (wide characters two).
size_t screen_columns(const std::string &line) { return druvo::terminal::display_columns(line); }

TEST_F(TerminalWriter, EveryLineOfAQuoteHasItsMarker) {
    REQUIRE_PEER(pyte_available(), "Debian's python3-pyte");
    // Puts blocks that begin their lines in different ways into one quote: filled text, items, a
    // heading, a nested quote, raw HTML and a table. The fenced code has a blank line in it, which
    // needs its marker too.
    const std::string markdown =
        "> A quoted paragraph that is long enough to be filled over several lines.\n"
        ">\n"
        "> - first item in the quote, long enough to take more than one line\n"
        "> - second item\n"
        ">\n"
        ">   ```\n"
        ">   code line one\n"
        ">\n"
        ">   code line three\n"
        ">   ```\n"
        "> - third item\n"
        ">\n"
        "> ## A heading inside the quote, long enough to be filled as well\n"
        ">\n"
        "> > A nested quote whose text also runs over several lines when filled.\n"
        "> >\n"
        "> > - and an item in it that is long enough to be filled too\n"
        ">\n"
        "> <div>\n"
        "> Text of an HTML block in the quote, long enough to be filled.\n"
        "> </div>\n"
        ">\n"
        "> | a | b |\n"
        "> |---|---|\n"
        "> | 1 | 2 |\n"
        ">\n"
        "> Closing paragraph of the quote.\n"
        "\n"
        "After the quote.\n";
    // Width 0 turns filling off: the lines are then the source's own, and the markers still have
    // to be there.
    for (const int width : {0, 40, 100}) {
        druvo_options o = options(8, DRUVO_MODE_GFM);
        o.terminal_width = width;
        const std::string out = render(markdown, o);
        const std::vector<std::string> lines = replay(out, 200);
        std::string joined;
        for (const std::string &line : lines) joined += line + "\n";
        ASSERT_GE(lines.size(), 2u) << joined;
        // The last paragraph is the one line outside the quote, so the loop below stops before it.
        EXPECT_EQ(lines.back(), "After the quote.") << joined;
        bool nested = false;
        for (size_t i = 0; i + 1 < lines.size(); ++i) {
            const std::string &line = lines[i];
            EXPECT_TRUE(line.starts_with(">")) << "width " << width << ": " << line << "\n" << joined;
            if (width > 0) {
                EXPECT_LE(screen_columns(line), static_cast<size_t>(width)) << line;
            }
            // From here until the item inside the nested quote, the lines belong to its filled
            // paragraph and must carry both markers.
            if (line.find("nested quote") != std::string::npos) nested = true;
            if (nested && line.find("and an item") != std::string::npos) nested = false;
            if (nested) {
                EXPECT_TRUE(line.starts_with("> > ")) << line << "\n" << joined;
            }
        }
        // Code lines start under the item's text, in the quote.
        EXPECT_NE(joined.find("\n>   code line one\n>\n>   code line three\n"), std::string::npos)
            << joined;
        EXPECT_NE(joined.find("\n> > * "), std::string::npos) << joined;
        // Nothing is lost: the words come back in order.
        std::string flat;
        for (const std::string &line : lines) {
            // Takes off markers and indentation, so that text filled over several lines reads as
            // one again. A line with nothing but markers has no text and is passed over.
            size_t text = line.find_first_not_of("> ");
            if (text != std::string::npos) flat += line.substr(text) + " ";
        }
        for (const char *words :
             {"long enough to be filled over several lines.", "take more than one line",
              "quote, long enough to be filled as well", "runs over several lines when filled.",
              "an HTML block in the quote, long enough to be filled.", "Closing paragraph"}) {
            EXPECT_NE(flat.find(words), std::string::npos) << words << "\n" << joined;
        }
    }
}

TEST_F(TerminalWriter, HeadingsDefinitionsHtmlAndIdeographsFillTheWidth) {
    REQUIRE_PEER(pyte_available(), "Debian's python3-pyte");
    const std::string heading = "A heading long enough that it has to be filled over more lines";
    const std::string definition =
        "A definition whose text is long enough to be filled over several lines";
    const std::string html = "Raw HTML block text, long enough to be filled over several lines.";
    // Japanese puts no spaces between words: lines break between the
    // characters, never before a closing mark or after an opening one.
    const std::string japanese =
        "日本語の文章は単語の間に空白を置かないので、行は文字と文字の間で折り返されます。"
        "「括弧」の中も同じです。句読点は行頭に来ません。これは十分に長い文です。";
    const std::string markdown = "# " + heading + "\n\nTerm\n: " + definition + "\n\n<div>\n" +
                                 html + "\n</div>\n\n" + japanese + "\n";
    for (const int width : {40, 100}) {
        druvo_options o = options(8, DRUVO_MODE_UNIFIED);
        o.terminal_width = width;
        const std::vector<std::string> lines = replay(render(markdown, o), 200);
        std::string joined;
        for (const std::string &line : lines) joined += line + "\n";
        // Kept apart because they are put together differently: Latin lines get back the space at
        // which they were broken, Japanese lines had none.
        std::string latin, ideographs;
        bool in_definition = false;
        for (const std::string &line : lines) {
            EXPECT_LE(screen_columns(line), static_cast<size_t>(width)) << line << "\n" << joined;
            // A first byte of 0x80 or more begins a character outside ASCII, and here just the
            // Japanese paragraph has such lines.
            if (static_cast<unsigned char>(line[0]) >= 0x80) {
                ideographs += line;
                for (const char *closing : {"、", "。", "」"}) {
                    EXPECT_FALSE(line.starts_with(closing)) << line;
                }
                EXPECT_FALSE(line.ends_with("「")) << line;
                continue;
            }
            // A definition's lines start under its first.
            if (line.find("A definition") != std::string::npos) in_definition = true;
            if (line.find("Raw HTML") != std::string::npos) in_definition = false;
            if (in_definition) {
                EXPECT_TRUE(line.starts_with("  ")) << line << "\n" << joined;
            }
            latin += line.substr(line.find_first_not_of(' ')) + " ";
        }
        // Equality and not a search: no character may be lost, doubled or added at a break.
        EXPECT_EQ(ideographs, japanese) << joined;
        for (const std::string &text : {heading, definition, html}) {
            EXPECT_NE(latin.find(text), std::string::npos) << text << "\n" << joined;
        }
        // At forty columns the heading, the definition and the HTML text
        // take two lines each, the term one and the Japanese four.
        if (width == 40) {
            // The Japanese text is 76 characters of two columns, 152 in all, so 40 columns cannot
            // hold it in three lines.
            EXPECT_GE(lines.size(), 11u) << joined;
        }
    }
}

// ---- highlighters ----------------------------------------------------------

// A program in `folder` that logs its arguments to `log`, prints `output`
// and exits with `status`.
void write_fake(const TempFolder &folder, const std::string &name, const std::string &log,
                const std::string &body) {
    // The log line is written before the body runs, so a fake that fails has still left its
    // arguments. Each run appends a line. The shell has echo built in, so this also works when
    // PATH holds nothing but the fakes.
    const std::string path = folder.write(name, "#!/bin/sh\necho \"$0 $*\" >> '" + log + "'\n" + body);
    // Sets the execute bit, without which the file could not be started as a program.
    fs::permissions(path, fs::perms::owner_all);
}

TEST_F(TerminalWriter, PygmentizeHighlightsCode) {
    REQUIRE_PEER(executable("/usr/bin/pygmentize"), "Debian's python3-pygments");
    druvo_options o = options(9);
    o.code_highlighter = "pygments";
    // The fence lines go when a highlighter has taken the block, and the 38;5; sequences show that
    // format 9 asked it for 256 colours. The keyword is looked for alone, since colour codes may
    // stand between the tokens.
    const std::string out = render("```python\ndef f(): return 1\n```\n", o);
    EXPECT_EQ(out.find("```"), std::string::npos) << shown(out);
    EXPECT_NE(out.find("\x1b[38;5;"), std::string::npos) << shown(out);
    EXPECT_NE(out.find("def"), std::string::npos);
}

TEST_F(TerminalWriter, SkylightingSmoke) {
    REQUIRE_PEER(executable("/usr/bin/skylighting"), "Debian's skylighting");
    druvo_options o = options(8);
    o.code_highlighter = "skylighting";
    const std::string out = render("```python\nx = 1\n```\n", o);
    EXPECT_EQ(out.find("```"), std::string::npos) << shown(out);
    EXPECT_NE(out.find('\x1b'), std::string::npos);
}

TEST_F(TerminalWriter, HighlighterArgumentsAndFallbacks) {
    TempFolder fakes("druvo-fakes");
    const std::string log = (fakes / "log").string();
    write_fake(fakes, "skylighting", log, "printf 'LIT\\n'\n");
    write_fake(fakes, "pygmentize", log, "exit 1\n");
    // The fakes stand first and so hide highlighters that are installed on the machine.
    ScopedEnv path("PATH", fakes.path().string() + ":/usr/bin:/bin");
    // Reading also removes the log, so each check sees just the runs since the last one. Without a
    // file the text is empty, which is how a highlighter that was not started is recognised.
    auto read_log = [&] {
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        fs::remove(log);
        return text.str();
    };

    druvo_options o = options(9);
    o.code_highlighter = "skylighting";
    EXPECT_EQ(render("```python\nx\n```\n", o), "LIT\n\n");
    EXPECT_EQ(read_log(), (fakes / "skylighting").string() +
                              " --syntax python --color-level=256 -f ansi\n");
    // Format 8 asks for 16 colours instead of 256. The fence names no language, so --syntax is
    // left out, and the theme adds --style.
    o.output_format = 8;
    o.code_highlight_theme = "kate";
    render("```\nx\n```\n", o);
    EXPECT_EQ(read_log(), (fakes / "skylighting").string() + " --color-level=16 --style kate -f ansi\n");

    // A failing highlighter falls back to the plain fence.
    o.code_highlighter = "pygments";
    o.code_highlight_theme = nullptr;
    // The fake exits with 1, so the fence is printed in the built-in style as if no highlighter
    // were set. The log shows that it was tried, with pastie as the style when no theme is given.
    EXPECT_EQ(shown(render("```c\nx\n```\n", o)), "\\e[37m\\e[40m```c\nx\n```\\e[0m\n\n");
    EXPECT_EQ(read_log(), (fakes / "pygmentize").string() + " -l c -f terminal -O style=pastie\n");

    // A language that is no plain name is passed as unknown, never to a shell.
    const std::string marker = (fakes / "created").string();
    // A shell that was given this language would run touch and create the marker file. The ${IFS}
    // stands for a space, which would end the language word. The log then has -g, which lets
    // pygmentize guess the language, in place of -l and a name.
    render("```x$(touch${IFS}" + marker + ")\ny\n```\n", o);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(read_log(), (fakes / "pygmentize").string() + " -g -f terminal -O style=pastie\n");

    // A command line over 512 bytes is not run.
    o.code_highlight_theme = nullptr;
    // A language of 60 letters alone stays within the limit, so the tool is run. With the theme of
    // 500 letters added further down the command is too long: the plain fence comes back and the
    // log stays empty.
    render("```" + std::string(60, 'a') + "\ny\n```\n", o);
    EXPECT_NE(read_log(), "");
    std::string long_theme(500, 't');
    // The options take just the pointer, so long_theme has to outlive the render.
    o.code_highlight_theme = long_theme.c_str();
    EXPECT_NE(render("```c\ny\n```\n", o).find("```c"), std::string::npos);
    EXPECT_EQ(read_log(), "");
}

// ---- inline images -----------------------------------------------------------

// A 4x4 red PNG.
const std::string kPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x04"
    "\x00\x00\x00\x04\x08\x02\x00\x00\x00\x26\x93\x09\x29\x00\x00\x00\x10\x49\x44\x41"
    "\x54\x78\x9c\x63\xf8\xcf\xc0\x00\x47\x0c\xc4\x71\x00\xae\x93\x0f\xf1\xd0\x5f\x23"
    "\x9e\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    73);

class TerminalImages : public TerminalWriter {
protected:
    // The two folders come before log_ and picture_, which are built from their paths; members are
    // initialised in this order.
    TempFolder fakes_{"druvo-image-fakes"};
    TempFolder files_{"druvo-image-files"};
    std::string log_ = (fakes_ / "log").string();
    // The picture's string is made with an explicit length, because it contains zero bytes at
    // which a plain C string would end.
    std::string picture_ = files_.write("pic.png", kPng);

    // Leaving SetUp by a skip or a fatal failure also keeps the test body from running.
    void SetUp() override {
        if (!executable("/usr/bin/script")) {
            if (peers_required()) FAIL() << "util-linux's script is missing in CI";
            GTEST_SKIP() << "script (util-linux) is not installed: run scripts/bootstrap.sh";
        }
    }

    void fake(const std::string &name, const std::string &body = "printf 'DRAWN\\n'\n") {
        write_fake(fakes_, name, log_, body);
    }

    // Takes the log away after reading it, so the next call tells just of later runs. An empty
    // result means that no fake was started.
    std::string log() {
        std::ifstream in(log_);
        std::stringstream text;
        text << in.rdbuf();
        fs::remove(log_);
        return text.str();
    }

    // Runs druvo under a pseudo-terminal with only the fakes on PATH.
    std::string run_in_terminal(const std::string &markdown, const std::string &extra = "",
                                const std::string &environment = "",
                                const std::string &path = "") {
        // Written beside pic.png, so a relative image address in the Markdown leads to that
        // picture.
        const std::string input = files_.write("doc.md", markdown);
        // An environment emptied by env -i keeps the variables of the developer's own terminal
        // from choosing the viewer; a case gives its own through the environment parameter. The
        // extra options follow the fixed ones, and a second --format among them takes the place of
        // the 8.
        const std::string command = "env -i HOME='" + home_.path().string() + "' PATH='" +
                                    (path.empty() ? fakes_.path().string() : path) + "' " +
                                    environment + " '" + DRUVO_TERMINAL_TOOL_PATH +
                                    "' --format 8 --opt terminal_inline_images=true " + extra +
                                    " '" + input + "'";
        // The script tool runs the command on a pseudo-terminal: -e passes on its exit status,
        // checked below, -q leaves out the start and end notes, and the recording goes to
        // /dev/null. Callers search for pieces of the output, since a terminal may change the line
        // ends.
        const test_support::ToolRun run =
            test_support::run_program("/usr/bin/script", {"-qec", command, "/dev/null"});
        EXPECT_EQ(run.status, 0) << run.err;
        return run.out;
    }
};

TEST_F(TerminalImages, NotATerminalGivesTheLinkForm) {
    fake("chafa");
    // A viewer can be found on PATH, so the link form must come from the output not being a
    // terminal, which render() sees to. The empty log confirms that chafa was not started.
    ScopedEnv path("PATH", fakes_.path().string());
    druvo_options o = options(8);
    o.terminal_inline_images = true;
    EXPECT_EQ(shown(render("![alt](" + picture_ + ")\n", o)),
              "\\e[4m\\e[1m\\e[34malt\\e[0m \\e[36m(" + picture_ + ")\\e[0m\n\n");
    EXPECT_EQ(log(), "");
}

TEST_F(TerminalImages, ViewerArgumentsFollowTheTerminal) {
    struct Case {
        std::vector<const char *> viewers;
        std::string environment;
        std::string extra;
        std::string expected;  // after the program's path
    };
    // The first case shows chafa taken before viu and catimg, but in iTerm imgcat goes before
    // chafa. With viu and catimg together the missing -b shows that catimg ran, as viu alone gets
    // -b in the same environment. Under kitty viu is called without it.
    const std::vector<Case> cases = {
        {{"chafa", "viu", "catimg"}, "", "", " -f symbols -c 16 -s 50 "},
        {{"chafa"}, "", "--format 9 --opt terminal_image_width=30", " -f symbols -c 256 -s 30 "},
        {{"chafa"}, "TERM_PROGRAM=iTerm.app", "", " -f iterm -c 16 -s 50 "},
        {{"chafa"}, "KITTY_WINDOW_ID=1", "", " -f kitty -c 16 -s 50 "},
        {{"chafa"}, "WEZTERM_PANE=1", "", " -f iterm -c 16 -s 50 "},
        {{"chafa", "imgcat"}, "TERM_PROGRAM=iTerm.app", "", " -W 50 "},
        {{"viu", "catimg"}, "", "", " -w 50 "},
        {{"viu"}, "", "", " -b -w 50 "},
        {{"viu"}, "KITTY_WINDOW_ID=1", "", " -w 50 "},
        {{"chafa", "imgcat"}, "", "--opt paginate_symbols=true", " -f symbols -c 16 -s 50 "},
    };
    for (const Case &c : cases) {
        // A new folder for each case, so that the viewers of earlier cases are not on PATH.
        TempFolder folder("druvo-viewers");
        for (const char *viewer : c.viewers) write_fake(folder, viewer, log_, "printf 'DRAWN\\n'\n");
        const std::string out = run_in_terminal("![alt](pic.png \"T\")\n", c.extra, c.environment,
                                                folder.path().string());
        EXPECT_NE(out.find("DRAWN"), std::string::npos) << out;
        // The caption is the file name, the title and the alt text, with em dashes between them.
        EXPECT_NE(out.find("pic.png \xE2\x80\x94 T \xE2\x80\x94 alt"), std::string::npos) << out;
        const std::string line = log();
        // The line begins with the path of the fake, which changes from run to run, so the
        // comparison starts at the first space. An empty log has none; starting at 0 then gives an
        // ordinary failure instead of an exception from substr.
        const size_t space = line.find(' ');
        EXPECT_EQ(line.substr(space == std::string::npos ? 0 : space),
                  c.expected + files_.path().string() + "/pic.png\n")
            << c.environment << " " << c.extra << " " << line;
    }
}

TEST_F(TerminalImages, PaginateSymbolsWithoutChafaGivesLinks) {
    // A viewer is there, yet paginate_symbols asks for pictures made of symbols, which the writer
    // gets from chafa alone. It gives the link and does not fall back to viu.
    fake("viu");
    const std::string out = run_in_terminal("![alt](pic.png)\n", "--opt paginate_symbols=true");
    EXPECT_EQ(out.find("DRAWN"), std::string::npos);
    EXPECT_NE(out.find("(pic.png)"), std::string::npos) << out;
    EXPECT_EQ(log(), "");
}

TEST_F(TerminalImages, FileAddressesAndCaptions) {
    fake("chafa");
    // The path of the picture is absolute, so the address with localhost and the one with an empty
    // host name the same file. The ftp address is not fetched and stays a link, which leaves two
    // viewer runs in the log.
    const std::string out =
        run_in_terminal("![same](file://localhost" + picture_ + " \"same\")\n\n![x](file://" +
                        picture_ + ")\n\n![y](ftp://host/a.png)\n");
    // Title and alt text are equal and appear once. The reset directly behind the word shows that
    // nothing follows it.
    EXPECT_NE(out.find("pic.png \xE2\x80\x94 same\x1b[0m"), std::string::npos) << out;
    EXPECT_EQ(out.find("same \xE2\x80\x94 same"), std::string::npos) << out;
    EXPECT_NE(out.find("(ftp://host/a.png)"), std::string::npos) << out;
    const std::string lines = log();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
    EXPECT_NE(lines.find(" " + picture_ + "\n"), std::string::npos) << lines;
}

TEST_F(TerminalImages, DownloadsAreBoundedAndRemoved) {
    fake("chafa");
    TempFolder tmp("druvo-image-tmp");
    // The fake curl writes the size its address names into the -o file.
    fake("curl",
         "out=$5; url=$6; size=${url##*/}\n/usr/bin/head -c \"$size\" /dev/zero > \"$out\"\n");
    // The fake reads its arguments by position: after -fsSL -m 60 -o, the file is the fifth and
    // the address the sixth. The size is what follows the last slash, so the three downloads have
    // 100 bytes, 11534336 bytes, which is 11 MiB, and none. It calls head by its full path because
    // PATH holds just the fakes.
    const std::string out = run_in_terminal(
        "![small](http://example.test/100)\n\n![big](https://example.test/11534336)\n\n"
        "![empty](http://example.test/0)\n",
        "", "TMPDIR='" + tmp.path().string() + "'");
    // The log is shared by both fakes, so the four lines expected in it are three runs of curl and
    // one of chafa.
    const std::string lines = log();
    EXPECT_NE(lines.find("/curl -fsSL -m 60 -o " + tmp.path().string() + "/druvo-timg-"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find(" http://example.test/100\n"), std::string::npos) << lines;
    // Only the small picture reaches the viewer; the others are links.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 4) << lines;
    EXPECT_NE(out.find("(https://example.test/11534336)"), std::string::npos) << out;
    EXPECT_NE(out.find("(http://example.test/0)"), std::string::npos) << out;
    // Downloads that were too large or empty have to be removed as well as the one that was shown.
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST_F(TerminalImages, RealChafaDraws) {
    REQUIRE_PEER(executable("/usr/bin/chafa"), "Debian's chafa");
    // The PATH is the system's here, so the installed chafa draws. Its picture may differ between
    // versions, so the test looks just for a 256-colour sequence and the caption.
    const std::string out = run_in_terminal("![alt](" + picture_ + ")\n", "--format 9", "",
                                            "/usr/bin:/bin");
    EXPECT_NE(out.find("\x1b[38;5;"), std::string::npos) << out;
    EXPECT_NE(out.find("pic.png \xE2\x80\x94 alt"), std::string::npos) << out;
}

}  // namespace
