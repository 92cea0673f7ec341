// AST filters: real commands through /bin/sh, over the conversion and over
// the tree directly, with pandocfilters as a filter written the usual way.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "druvo.h"
#include "engine_test_support.h"
#include "pandoc_peers.h"
#include "writers/writers_plugins.h"

namespace {

using druvo::testing::ScopedEnv;
using druvo::testing::TempDir;

// Headings, emphasis, lists, a quote, code and raw HTML: what a copying
// filter must give back unchanged.
constexpr const char *kDocument =
    "# Title *one*\n\nSome **strong** text and `code`.\nNext line  \nbreak.\n\n"
    "3. three\n4. four\n   - inner\n\n> quoted\n\n```py\nx = 1\n```\n\n<div>raw</div>\n\n---\n";

// Options running the commands as filters, strict unless made lenient.
struct Filtered {
    std::vector<std::string> commands;
    std::vector<const char *> filters;
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_COMMONMARK);

    explicit Filtered(std::vector<std::string> list, int format = DRUVO_FORMAT_PANDOC_JSON)
        : commands(std::move(list)) {
        for (const std::string &command : commands) filters.push_back(command.c_str());
        options.output_format = format;
        options.ast_filters = filters.empty() ? nullptr : filters.data();
        options.ast_filter_count = filters.size();
    }
    Filtered(const Filtered &) = delete;
    Filtered &operator=(const Filtered &) = delete;

    Filtered &lenient() {
        options.strict_filters = false;
        return *this;
    }
    std::string convert(const std::string &markdown) const {
        return druvo::testing::convert(markdown, options);
    }
};

std::string unfiltered(const std::string &markdown, int format = DRUVO_FORMAT_PANDOC_JSON) {
    return Filtered({}, format).convert(markdown);
}

// A filter that prints a document of one paragraph holding `text`.
std::string printing(const std::string &text) {
    return R"(printf '%s' '{"blocks":[{"t":"Para","c":[{"t":"Str","c":")" + text +
           R"("}]}]}')";
}

// A tree of its own, for the calls on trees.
cmark_node *parse(const std::string &markdown) {
    return cmark_parse_document(markdown.c_str(), markdown.size(), CMARK_OPT_DEFAULT);
}

std::string json_of(cmark_node *document) {
    char *json = druvo_cmark_to_pandoc_json(document);
    std::string text = json != nullptr ? json : "<NULL>";
    std::free(json);
    return text;
}

std::string large_document() {
    std::string markdown;
    while (markdown.size() < (1u << 20)) markdown += kDocument;
    return markdown;
}

// Puts SIGPIPE at its default for the test, so that a SIGPIPE reaching the
// process would end it rather than be ignored by some earlier setting.
class DefaultSigpipe {
public:
    DefaultSigpipe() { previous_ = ::signal(SIGPIPE, SIG_DFL); }
    ~DefaultSigpipe() { ::signal(SIGPIPE, previous_); }
    DefaultSigpipe(const DefaultSigpipe &) = delete;
    DefaultSigpipe &operator=(const DefaultSigpipe &) = delete;

private:
    void (*previous_)(int) = SIG_DFL;
};

TEST(AstFilters, NothingToRunGivesTheInputBack) {
    cmark_node *document = parse("a\n");
    Filtered none({});
    EXPECT_EQ(druvo_run_ast_filters(document, &none.options, "html"), document);
    EXPECT_EQ(druvo_run_ast_filters(document, nullptr, "html"), document);
    EXPECT_EQ(druvo_run_ast_filters(nullptr, &none.options, "html"), nullptr);
    // Missing and empty commands are skipped, not failures.
    const char *blank[] = {nullptr, ""};
    none.options.ast_filters = blank;
    none.options.ast_filter_count = 2;
    EXPECT_EQ(druvo_run_ast_filters(document, &none.options, "html"), document);
    cmark_node_free(document);
}

TEST(AstFilters, CopyingFilterKeepsTheDocument) {
    EXPECT_EQ(Filtered({"cat"}).convert(kDocument), unfiltered(kDocument));
    // More than the pipes hold: the input is fed while the output is read.
    const std::string large = large_document();
    const std::string expected = unfiltered(large);
    ASSERT_GT(expected.size(), 1u << 20);
    EXPECT_TRUE(Filtered({"cat"}).convert(large) == expected);
    EXPECT_TRUE(Filtered({"cat", "cat"}).convert(large) == expected);
}

TEST(AstFilters, AnswersReplaceTheDocumentInTurn) {
    EXPECT_EQ(Filtered({printing("one"), "cat"}, DRUVO_FORMAT_HTML).convert("x\n"), "<p>one</p>\n");
    EXPECT_EQ(Filtered({printing("one"), printing("two")}, DRUVO_FORMAT_HTML).convert("x\n"),
              "<p>two</p>\n");
    // No blocks for a document that has some: the document stays.
    EXPECT_EQ(Filtered({R"(printf '{"blocks":[]}')"}).convert(kDocument), unfiltered(kDocument));
}

TEST(AstFilters, FailuresStopStrictConversionsAndAreSkippedOtherwise) {
    const std::vector<std::string> failing = {
        "false",                     // exit status
        "cat; exit 1",               // exit status after a good answer
        "echo not json",             // an answer that does not read
        "no-such-filter-command",    // the shell's 127
        "kill -9 $$",                // a signal
    };
    for (const std::string &command : failing) {
        EXPECT_EQ(Filtered({command}, DRUVO_FORMAT_HTML).convert("x\n"), "<NULL>") << command;
        // The next filter gets the document as it was.
        const std::string next = printing("next");
        EXPECT_EQ(Filtered({command, "cat"}, DRUVO_FORMAT_HTML).lenient().convert("x\n"),
                  "<p>x</p>\n")
            << command;
        EXPECT_EQ(Filtered({command, next}, DRUVO_FORMAT_HTML).lenient().convert("x\n"),
                  "<p>next</p>\n")
            << command;
    }
}

TEST(AstFilters, AFailureNamesTheFilterAndWhy) {
    const struct {
        const char *command;
        const char *message;
    } cases[] = {
        {"exit 3", "druvo: AST filter \"exit 3\" exited with status 3\n"},
        {"kill -9 $$", "druvo: AST filter \"kill -9 $$\" was killed by a signal\n"},
        {"echo not json", "druvo: AST filter \"echo not json\" printed no Pandoc JSON the engine "
                          "could read\n"},
    };
    for (const auto &c : cases) {
        druvo::testing::CapturedStderr captured;
        EXPECT_EQ(Filtered({c.command}, DRUVO_FORMAT_HTML).convert("x\n"), "<NULL>");
        EXPECT_EQ(captured.text(), c.message);
    }
    druvo::testing::CapturedStderr captured;
    EXPECT_EQ(Filtered({"false"}, DRUVO_FORMAT_HTML).lenient().convert("x\n"), "<p>x</p>\n");
    EXPECT_EQ(captured.text(), "druvo: AST filter \"false\" exited with status 1; it was skipped\n");
}

const std::filesystem::path kRoot = std::filesystem::path(__FILE__).parent_path() / ".." / "..";

// Real documents (the example, the structure fixtures, one of tables, nested
// lists, footnotes, math and escapes), each in the modes that read it.
struct ModeDocument {
    std::filesystem::path path;
    int mode;
};

std::vector<ModeDocument> real_documents() {
    const std::filesystem::path structure = kRoot / "tests" / "fixtures" / "structure";
    std::vector<ModeDocument> documents;
    for (const std::filesystem::path &path :
         {kRoot / "examples" / "welcome.md", structure / "quarto_report.md",
          structure / "multimarkdown.md", structure / "kramdown.md",
          structure / "kramdown_pandoc.md", kRoot / "tests" / "fixtures" / "writers" / "roundtrip.md"}) {
        for (int mode : {DRUVO_MODE_COMMONMARK, DRUVO_MODE_GFM, DRUVO_MODE_MULTIMARKDOWN,
                         DRUVO_MODE_KRAMDOWN, DRUVO_MODE_UNIFIED, DRUVO_MODE_QUARTO}) {
            documents.push_back({path, mode});
        }
    }
    return documents;
}

// A filter that changes nothing leaves the page as it was.
void expect_identity(const std::string &command) {
    for (const ModeDocument &document : real_documents()) {
        const std::string source = druvo::testing::read_test_file(document.path);
        Filtered filtered({command}, DRUVO_FORMAT_HTML);
        filtered.options = druvo_options_for_mode(document.mode);
        filtered.options.ast_filters = filtered.filters.data();
        filtered.options.ast_filter_count = filtered.filters.size();
        druvo_options plain = druvo_options_for_mode(document.mode);
        EXPECT_EQ(filtered.convert(source), druvo::testing::convert(source, plain))
            << command << " on " << document.path.filename() << " in mode " << document.mode;
    }
}

TEST(AstFilters, CopyingFilterKeepsRealDocumentsWhole) { expect_identity("cat"); }

// pandocfilters writes every character beyond ASCII as \u escapes, and those
// beyond the first plane as pairs of surrogates.
TEST(AstFilters, PandocfiltersIdentityKeepsRealDocumentsWhole) {
    const auto peers = druvo::testing::pandoc_peers();
    if (!peers.pandocfilters_missing.empty()) {
        if (peers.required) FAIL() << peers.pandocfilters_missing;
        GTEST_SKIP() << peers.pandocfilters_missing;
    }
    TempDir temp;
    const std::string script = temp.write("identity.py",
                                          "from pandocfilters import toJSONFilter\n"
                                          "toJSONFilter(lambda key, value, format, meta: None)\n");
    expect_identity(peers.python + " '" + script + "'");
}

// Pandoc as the filter: its own JSON (elements without "c", Space between
// words, Plain in tight lists, its tables and notes) reads back.
TEST(AstFilters, PandocAsAFilterKeepsTheDocument) {
    const auto peers = druvo::testing::pandoc_peers();
    if (!peers.pandoc_missing.empty()) {
        if (peers.required) FAIL() << peers.pandoc_missing;
        GTEST_SKIP() << peers.pandoc_missing;
    }
    const std::string command = "'" + peers.node + "' '" + peers.pandoc_script + "' json json";
    const std::string source =
        "# Title\n\nWords with *stress* and ~~gone~~ text[^1].\n\n- tight\n- list\n\n"
        "| a | b |\n|:--|--:|\n| 1 | 2 |\n\n[^1]: A note.\n";
    Filtered filtered({command}, DRUVO_FORMAT_HTML);
    filtered.options = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
    filtered.options.ast_filters = filtered.filters.data();
    filtered.options.ast_filter_count = filtered.filters.size();
    EXPECT_EQ(filtered.convert(source),
              druvo::testing::convert(source, druvo_options_for_mode(DRUVO_MODE_UNIFIED)));
}

TEST(AstFilters, CallersTreeIsNeverFreed) {
    cmark_node *document = parse("x\n");
    const std::string before = json_of(document);
    const std::string one = printing("one");
    Filtered changing({one, "cat"});
    cmark_node *result = druvo_run_ast_filters(document, &changing.options, "html");
    ASSERT_NE(result, nullptr);
    ASSERT_NE(result, document);
    EXPECT_NE(json_of(result).find(R"("c":"one")"), std::string::npos);
    EXPECT_EQ(json_of(document), before);
    cmark_node_free(result);
    // A strict failure after a change frees the intermediate tree, not ours.
    Filtered failing({one, "false"});
    EXPECT_EQ(druvo_run_ast_filters(document, &failing.options, "html"), nullptr);
    EXPECT_EQ(json_of(document), before);
    cmark_node_free(document);
}

TEST(AstFilters, TargetFormatReachesTheChildOnly) {
    const ScopedEnv unset("DRUVO_TARGET_FORMAT", std::nullopt);
    TempDir temp;
    const std::string seen = (temp.path() / "seen").string();
    const std::string command = "printf %s \"$DRUVO_TARGET_FORMAT\" > '" + seen + "'; cat";
    auto target_seen = [&] {
        std::ifstream file(seen);
        std::stringstream text;
        text << file.rdbuf();
        std::filesystem::remove(seen);
        return text.str();
    };
    const std::pair<int, const char *> formats[] = {
        {DRUVO_FORMAT_HTML, "html"},
        {DRUVO_FORMAT_PANDOC_JSON, "json"},
        {DRUVO_FORMAT_MARKDOWN_COMMONMARK, "markdown"},
        {DRUVO_FORMAT_TERMINAL, "terminal"},
        {DRUVO_FORMAT_RTF, "rtf"},
    };
    for (const auto &[format, target] : formats) {
        Filtered({command}, format).convert("x\n");
        EXPECT_EQ(target_seen(), target) << format;
    }
    // Format 1 writes before the filters; called directly, it is "html".
    cmark_node *document = parse("x\n");
    Filtered direct({command});
    cmark_node *result = druvo_run_ast_filters(document, &direct.options, "html");
    EXPECT_EQ(target_seen(), "html");
    if (result != document) cmark_node_free(result);
    cmark_node_free(document);
    EXPECT_EQ(std::getenv("DRUVO_TARGET_FORMAT"), nullptr);
}

TEST(AstFilters, FilterThatExitsUnreadLeavesUsAlive) {
    const DefaultSigpipe default_sigpipe;
    const std::string large = large_document();
    EXPECT_EQ(Filtered({"true"}).convert(large), "<NULL>");
    EXPECT_TRUE(Filtered({"true"}).lenient().convert(large) == unfiltered(large));
}

TEST(AstFilters, DeepDocumentThroughAFilter) {
    const std::string deep = std::string(100'000, '>') + " x\n";
    // Deeper than the reader follows: the answer does not read.
    EXPECT_EQ(Filtered({"cat"}).convert(deep), "<NULL>");
    EXPECT_TRUE(Filtered({"cat"}).lenient().convert(deep) == unfiltered(deep));
    EXPECT_TRUE(Filtered({"cat"}, DRUVO_FORMAT_HTML).lenient().convert(deep) ==
                unfiltered(deep, DRUVO_FORMAT_HTML));
}

TEST(AstFilters, PandocfiltersFilterChangesTheText) {
    const auto peers = druvo::testing::pandoc_peers();
    if (!peers.pandocfilters_missing.empty()) {
        if (peers.required) FAIL() << peers.pandocfilters_missing;
        GTEST_SKIP() << peers.pandocfilters_missing;
    }
    TempDir temp;
    const std::string script = temp.write("caps.py",
                                          "from pandocfilters import toJSONFilter, Str\n"
                                          "\n"
                                          "def caps(key, value, format, meta):\n"
                                          "    if key == 'Str':\n"
                                          "        return Str(value.upper())\n"
                                          "\n"
                                          "toJSONFilter(caps)\n");
    const std::string command = peers.python + " '" + script + "'";
    EXPECT_EQ(Filtered({command}, DRUVO_FORMAT_HTML)
                  .convert("# Big *news*\n\n- one `code`\n\n> said \u00e9t\u00e9 \U0001F600\n"),
              "<h1 id=\"big-news\">BIG <em>NEWS</em></h1>\n"
              "<ul>\n<li>ONE <code>code</code></li>\n</ul>\n"
              "<blockquote>\n<p>SAID \u00c9T\u00c9 \U0001F600</p>\n</blockquote>\n");
}

}  // namespace
