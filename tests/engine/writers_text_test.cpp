// What every writer of a format other than HTML keeps of a document: the
// words a reader of that format sees. Pandoc JSON and Markdown are read as
// written, terminal text without its colours, roff as groff shows it, RTF
// without its control words and man-style HTML without its tags.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "druvo.h"
#include "engine_test_support.h"
#include "run_program.h"
#include "writers/html_block_text.h"

namespace {

const std::filesystem::path kRoot = std::filesystem::path(__FILE__).parent_path() / ".." / "..";

constexpr int kFormats[] = {
    DRUVO_FORMAT_PANDOC_JSON_RAW,   DRUVO_FORMAT_PANDOC_JSON,    DRUVO_FORMAT_MARKDOWN_COMMONMARK,
    DRUVO_FORMAT_MARKDOWN_GFM,      DRUVO_FORMAT_MARKDOWN_MULTIMARKDOWN,
    DRUVO_FORMAT_MARKDOWN_KRAMDOWN, DRUVO_FORMAT_MARKDOWN_UNIFIED, DRUVO_FORMAT_TERMINAL,
    DRUVO_FORMAT_MAN_ROFF,          DRUVO_FORMAT_MAN_HTML,       DRUVO_FORMAT_RTF};

std::string convert(const std::string &markdown, int mode, int format, bool unsafe = false) {
    druvo_options options = druvo_options_for_mode(mode);
    options.output_format = format;
    options.unsafe = unsafe;
    return druvo::testing::convert(markdown, options);
}

bool groff_missing() {
    if (std::filesystem::exists("/usr/bin/groff") && std::filesystem::exists("/usr/bin/mandoc")) {
        return false;
    }
    const char *ci = std::getenv("CI");
    if (ci != nullptr && *ci != '\0') ADD_FAILURE() << "groff or mandoc is missing";
    return true;
}

// The page as groff shows it on a terminal (tables through tbl, no
// hyphenation, no overstriking), after groff's and mandoc's checks found
// nothing to say.
std::string groff_text(const std::string &page) {
    const test_support::ToolRun lint =
        test_support::run_program("/usr/bin/groff", {"-t", "-man", "-Tutf8", "-ww", "-z"}, page);
    EXPECT_EQ(lint.status, 0) << page;
    EXPECT_EQ(lint.out + lint.err, "") << page;
    const test_support::ToolRun mandoc =
        test_support::run_program("/usr/bin/mandoc", {"-T", "lint", "-W", "error"}, page);
    EXPECT_EQ(mandoc.status, 0) << mandoc.out << mandoc.err << page;
    const test_support::ToolRun shown = test_support::run_program(
        "/usr/bin/groff", {"-t", "-man", "-Tutf8", "-rHY=0", "-P-cbou"}, page);
    EXPECT_EQ(shown.status, 0) << shown.err;
    return shown.out;
}

std::string without_terminal_colours(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            i += 2;
            while (i < text.size() && !((text[i] >= '@' && text[i] <= '~'))) ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

// RTF text: control words dropped ("\line" and "\par" as line feeds,
// cells, tabs, raised text and characters by number apart),
// escaped characters as themselves, groups opened and closed.
std::string rtf_text(std::string_view rtf) {
    std::string out;
    for (size_t i = 0; i < rtf.size(); ++i) {
        const char c = rtf[i];
        if (c == '{' || c == '}' || c == '\n') continue;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i + 1 < rtf.size() && std::string_view("{}\\").find(rtf[i + 1]) != std::string_view::npos) {
            out += rtf[++i];
            continue;
        }
        size_t end = i + 1;
        while (end < rtf.size() && std::isalpha(static_cast<unsigned char>(rtf[end]))) ++end;
        const std::string_view word = rtf.substr(i + 1, end - i - 1);
        while (end < rtf.size() && (rtf[end] == '-' || std::isdigit(static_cast<unsigned char>(rtf[end])))) {
            ++end;
        }
        if (word == "u" && end < rtf.size() && rtf[end] == '?') ++end;  // the fallback character
        if (end < rtf.size() && rtf[end] == ' ') ++end;
        if (word == "line" || word == "par") out += '\n';
        // A character beyond ASCII is no letter of a word here, and raised
        // text no part of the word before it.
        if (word == "cell" || word == "tab" || word == "u" || word == "super") out += ' ';
        i = end - 1;
    }
    return out;
}

// Markdown read as text: backslash escapes of punctuation dropped.
std::string markdown_text(std::string_view markdown) {
    std::string out;
    for (size_t i = 0; i < markdown.size(); ++i) {
        if (markdown[i] == '\\' && i + 1 < markdown.size() &&
            std::ispunct(static_cast<unsigned char>(markdown[i + 1]))) {
            ++i;
        }
        out += markdown[i];
    }
    return out;
}

// JSON strings' escapes of white space, quotes and backslashes decoded.
std::string json_text(std::string_view json) {
    std::string out;
    for (size_t i = 0; i < json.size(); ++i) {
        if (json[i] == '\\' && i + 1 < json.size()) {
            const char next = json[++i];
            out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
            continue;
        }
        out += json[i];
    }
    return out;
}

std::string html_text(std::string_view html) {
    std::string out;
    for (const druvo::HtmlParagraph &paragraph : druvo::html_block_paragraphs(html)) {
        out += paragraph.text;
        out += '\n';
    }
    return out;
}

// Lines with runs of blanks as one space, trimmed; blank lines dropped.
std::string normalised(std::string_view text) {
    std::string out;
    bool blank = false;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\r') {
            blank = true;
            continue;
        }
        if (c == '\n') {
            if (!out.empty() && out.back() != '\n') out += '\n';
            blank = false;
            continue;
        }
        if (blank && !out.empty() && out.back() != '\n') out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

// What a reader of the format sees of `markdown`.
std::string shown(const std::string &markdown, int mode, int format) {
    const std::string written = convert(markdown, mode, format);
    switch (format) {
        case DRUVO_FORMAT_TERMINAL: return normalised(without_terminal_colours(written));
        case DRUVO_FORMAT_MAN_ROFF: return normalised(groff_text(written));
        case DRUVO_FORMAT_MAN_HTML: return normalised(html_text(written));
        case DRUVO_FORMAT_RTF: return normalised(rtf_text(written));
        case DRUVO_FORMAT_PANDOC_JSON_RAW:
        case DRUVO_FORMAT_PANDOC_JSON: return json_text(written);
        default: return normalised(markdown_text(written));
    }
}

bool is_one_of(int format, std::initializer_list<int> formats) {
    for (const int f : formats) {
        if (f == format) return true;
    }
    return false;
}

// The formats that show text rather than keep raw HTML as written.
constexpr std::initializer_list<int> kTextFormats = {DRUVO_FORMAT_TERMINAL, DRUVO_FORMAT_MAN_ROFF,
                                                     DRUVO_FORMAT_MAN_HTML, DRUVO_FORMAT_RTF};

TEST(WritersText, EachFormatShowsWhatTheDocumentSays) {
    if (groff_missing()) GTEST_SKIP() << "groff-base or mandoc is not installed: run scripts/bootstrap.sh";
    const struct {
        const char *name;
        int mode;
        const char *markdown;
        std::vector<std::string> present;
        std::vector<std::string> absent;
        std::initializer_list<int> formats;  // empty: every format
    } cases[] = {
        {"template tags in text, code, items and links", DRUVO_MODE_GFM,
         "Use {% include note.html %} here.\n\n```\n{% raw %}\n```\n\n"
         "- item {% if a %}x{% endif %}\n\n    {% indented %}\n",
         {"Use {% include note.html %} here.", "{% raw %}", "item {% if a %}x{% endif %}",
          "{% indented %}"},
         {"DRUVO", "LIQUID"},
         {}},
        {"template tags in link addresses", DRUVO_MODE_GFM, "See [a]({% link a.md %}).\n",
         {"{% link a.md %}"},
         {"DRUVO", "LIQUID"},
         {DRUVO_FORMAT_PANDOC_JSON_RAW, DRUVO_FORMAT_PANDOC_JSON, DRUVO_FORMAT_MARKDOWN_GFM,
          DRUVO_FORMAT_TERMINAL, DRUVO_FORMAT_MAN_ROFF, DRUVO_FORMAT_RTF}},
        {"template tags between emphasis and in headings", DRUVO_MODE_UNIFIED,
         "# Title {% t %}\n\n**{% b %}**_x_{% c %}.\n",
         {"Title {% t %}", "{% b %}", "{% c %}"},
         {"DRUVO", "LIQUID"},
         {}},
        {"HTML block text without scripts, styles or comments", DRUVO_MODE_GFM,
         "<div class=\"note\"><p>Back up your data first.</p>\n"
         "<style>.x { color: red }</style><script>alert(1)</script><!-- secret -->\n"
         "<p>Then &amp; only then.</p></div>\n",
         {"Back up your data first.\nThen & only then."},
         {"color", "alert", "secret", "<p>"},
         kTextFormats},
        {"inline scripts, styles, templates and comments", DRUVO_MODE_UNIFIED,
         "Hello <style>p{color:red}</style> world <script>alert(1)</script> end "
         "<!-- secret --> now <template>tpl</template>.\n",
         {"Hello world end now ."},
         {"color", "alert", "secret", "tpl"},
         kTextFormats},
        {"hidden elements in any case, holding markup, closing inside emphasis",
         DRUVO_MODE_UNIFIED,
         "a <SCRIPT type=\"x\">[link](http://hidden.example) `code` *emph*</Script> b "
         "<style>*styled</style> shown* end\n",
         {"a b shown end"},
         {"hidden.example", "link", "code", "emph", "styled"},
         kTextFormats},
        {"a hidden element left open hides the rest of its paragraph only", DRUVO_MODE_UNIFIED,
         "a <script>never *closed*\n\nnext para\n",
         {"a\nnext para"},
         {"never", "closed"},
         kTextFormats},
        {"hidden elements end with their table cell", DRUVO_MODE_UNIFIED,
         "| head | <style>hidden</style>shown |\n|---|---|\n| <script>secret | kept |\n",
         {"head", "shown", "kept"},
         {"hidden", "secret"},
         kTextFormats},
        {"callouts and definition lists leave out what raw HTML hides", DRUVO_MODE_UNIFIED,
         "> [!NOTE]\n> Hello <style>p{}</style> world\n\n"
         "Term <!-- secret --> one\n: Def <script>alert(1)</script> end &amp; more\n",
         {"Hello world", "Term one", "Def end & more"},
         {"p{}", "alert", "secret"},
         kTextFormats},
        {"line break tags", DRUVO_MODE_UNIFIED, "line<br>two<BR/>three<br />four\n",
         {"line\ntwo\nthree\nfour"},
         {"linetwo"},
         kTextFormats},
        {"code in a list item on lines of its own", DRUVO_MODE_GFM,
         "1. Install:\n\n   ```\n   ./configure --prefix=/usr\n   make\n   ```\n2. Run it.\n",
         {"Install:\n./configure --prefix=/usr\nmake\n"},
         {},
         {DRUVO_FORMAT_MAN_ROFF, DRUVO_FORMAT_MAN_HTML, DRUVO_FORMAT_RTF}},
        {"task items with their state", DRUVO_MODE_GFM, "- [x] done\n- [ ] open\n",
         {"[x] done", "[ ] open"},
         {},
         {DRUVO_FORMAT_TERMINAL, DRUVO_FORMAT_MAN_ROFF, DRUVO_FORMAT_MAN_HTML,
          DRUVO_FORMAT_MARKDOWN_GFM}},
    };
    for (const auto &c : cases) {
        for (const int format : kFormats) {
            if (c.formats.size() != 0 && !is_one_of(format, c.formats)) continue;
            const std::string text = shown(c.markdown, c.mode, format);
            for (const std::string &words : c.present) {
                EXPECT_NE(text.find(words), std::string::npos)
                    << c.name << ", format " << format << ": missing\n" << words << "\nin\n" << text;
            }
            for (const std::string &words : c.absent) {
                EXPECT_EQ(text.find(words), std::string::npos)
                    << c.name << ", format " << format << ": has\n" << words << "\nin\n" << text;
            }
        }
    }
}

// The words of a text: runs of ASCII letters and digits (other characters
// are left to the exact tests of each writer).
std::set<std::string> words_of(std::string_view text) {
    std::set<std::string> words;
    std::string word;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            word += c;
        } else if (!word.empty()) {
            words.insert(word);
            word.clear();
        }
    }
    if (!word.empty()) words.insert(word);
    return words;
}

// Real documents: every word the HTML page shows (raw HTML kept) is shown
// in every other format too. The flavours are those without GFM's tag
// filter, which shows scripts and styles on the page as text.
TEST(WritersText, RealDocumentsKeepEveryVisibleWord) {
    if (groff_missing()) GTEST_SKIP() << "groff-base or mandoc is not installed: run scripts/bootstrap.sh";
    std::vector<std::filesystem::path> documents = {
        kRoot / "tests" / "fixtures" / "writers" / "roundtrip.md",
        kRoot / "tests" / "fixtures" / "writers" / "template_and_html.md"};
    for (const auto &entry : std::filesystem::directory_iterator(kRoot / "examples")) {
        if (entry.path().extension() == ".md") documents.push_back(entry.path());
    }
    for (const auto &entry :
         std::filesystem::directory_iterator(kRoot / "tests" / "fixtures" / "structure")) {
        if (entry.path().extension() == ".md") documents.push_back(entry.path());
    }
    for (const std::filesystem::path &path : documents) {
        const std::string markdown = druvo::testing::read_test_file(path);
        for (const int mode : {DRUVO_MODE_MULTIMARKDOWN, DRUVO_MODE_UNIFIED}) {
            // Raised text is not joined to the word before it; a footnote's
            // number is the page's own (Markdown keeps the note's label).
            std::string html = convert(markdown, mode, DRUVO_FORMAT_HTML, true);
            for (size_t at = html.find("<sup"); at != std::string::npos;
                 at = html.find("<sup", at + 2)) {
                if (html.compare(at, 25, "<sup class=\"footnote-ref\"") == 0) {
                    html.erase(at, html.find("</sup>", at) + 6 - at);
                } else {
                    html.insert(at++, " ");
                }
            }
            const std::set<std::string> page = words_of(html_text(html));
            for (const int format : kFormats) {
                const std::set<std::string> kept = words_of(shown(markdown, mode, format));
                std::string lost;
                for (const std::string &word : page) {
                    if (!kept.contains(word)) lost += " " + word;
                }
                EXPECT_EQ(lost, "") << path.filename() << ", mode " << mode << ", format " << format;
            }
        }
    }
}

}  // namespace
