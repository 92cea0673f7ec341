// Runs the built druvo tool as a child process and checks what it prints.
#include <gtest/gtest.h>

#include <druvo.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bare_repository.h"
#include "flavour_names.h"
#include "loopback_http_server.h"
#include "run_program.h"
#include "scoped_env.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

using test_support::ToolRun;

// Checks the command-line tool from outside: the tests start built programs through run_program
// and look at exit status, standard output and standard error, often as exact text. DruvoCli gives
// each test its own temporary folder for input files. DruvoPluginCli adds a loopback HTTP server
// and two environment variables, inherited by the child, that lead the plugin commands to that
// server and folder. The expected statuses follow one scheme: 0 for success, 2 for a command line
// that is refused, 1 for an accepted one whose file, repository or download then fails.
ToolRun run_druvo(const std::vector<std::string> &args, std::string_view input = {}) {
    return test_support::run_program(DRUVO_TOOL_PATH, args, input);
}

// A fresh folder for files the tool reads; removed with the test.
class DruvoCli : public ::testing::Test {
protected:
    // Returns the full path, ready to be used as an argument. The name may contain folders, as in
    // "book/doc.md"; they are made on the way.
    std::string write_file(const std::string &name, std::string_view text) {
        return temp_.write(name, text);
    }
    // Must stay above dir_, which is initialised from it: members are set up in the order of their
    // declaration.
    test_support::TempFolder temp_{"druvo-cli"};
    fs::path dir_ = temp_.path();
};

// The emphasis inside the heading shows that inline text is parsed too, and that the id is made
// from the plain text: "Hi *x*" gives hi-x.
constexpr std::string_view kHeading = "# Hi *x*\n";
constexpr std::string_view kTable = "| a | b |\n|---|---|\n| 1 | 2 |\n";

TEST_F(DruvoCli, ConvertsStandardInputInTheChosenMode) {
    // Three ways to name one mode: its name, the name in other letter case, and its number.
    for (const char *mode : {"commonmark", "CommonMark", "0"}) {
        const ToolRun run = run_druvo({"--mode", mode}, kHeading);
        EXPECT_EQ(run.status, 0) << mode << ": " << run.err;
        EXPECT_EQ(run.out, "<h1 id=\"hi-x\">Hi <em>x</em></h1>\n") << mode;
        EXPECT_EQ(run.err, "") << mode;
    }
    // "-" names standard input too, and --name=value works like --name value.
    EXPECT_EQ(run_druvo({"--mode=commonmark", "-"}, kHeading).out, "<h1 id=\"hi-x\">Hi <em>x</em></h1>\n");
    // Empty input gives empty output.
    const ToolRun empty = run_druvo({});
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "");
}

TEST_F(DruvoCli, HelpListsEveryOption) {
    for (const char *flag : {"--help", "-h"}) {
        // The flag follows another option here, and the help must still come with status 0 and on
        // standard output.
        const ToolRun run = run_druvo({"--mode", "gfm", flag});
        EXPECT_EQ(run.status, 0) << flag;
        EXPECT_EQ(run.err, "");
        // The last two are not options but field names for --opt, which the help has to list as
        // well.
        for (const char *option : {"--mode", "--format", "--standalone", "--pretty", "--opt",
                                   "--meta-file", "--help", "stylesheets", "tables"}) {
            EXPECT_NE(run.out.find(option), std::string::npos) << option;
        }
        EXPECT_EQ(run.out.find("spare_"), std::string::npos) << "reserved fields are not offered";
    }
}

// The usage text is written by hand; every name --mode accepts, which come
// from the flavour table, must be in it with its number.
TEST_F(DruvoCli, HelpNamesEveryFlavourOfTheTable) {
    const std::string help = run_druvo({"--help"}).out;
    const std::size_t start = help.find("--mode");
    // Cuts out the part from --mode up to the next --format, so that a flavour name elsewhere in
    // the help cannot satisfy the test.
    const std::string modes = help.substr(start, help.find("--format") - start);
    for (const druvo::FlavourName &flavour : druvo::kFlavourNames) {
        // The trailing space keeps a name from matching the beginning of a longer one.
        const std::size_t name = modes.find(std::string(flavour.name) + " ");
        ASSERT_NE(name, std::string::npos) << flavour.name;
        const std::string number = "(" + std::to_string(flavour.mode);
        // The first parenthesis after the name must be the one that opens with its number. Looking
        // for the number alone could find it further on, behind another flavour.
        EXPECT_EQ(modes.find('(', name), modes.find(number, name)) << flavour.name;
        if (!flavour.alias.empty()) {
            const std::string both =
                std::string(flavour.name) + " or " + std::string(flavour.alias) + " (";
            EXPECT_NE(modes.find(both), std::string::npos) << flavour.alias;
        }
    }
}

TEST_F(DruvoCli, BadCommandLinesAndInputsFailWithOneMessage) {
    const std::string doc = write_file("doc.md", kHeading);
    const std::string folder = dir_.string();
    const std::string missing = (dir_ / "missing.md").string();
    // The piece is 9 bytes long and 7 << 20 is 7340032, so the loop stops after 815560 pieces, at
    // 7340040 bytes. That is well below the input limit of 67108864 bytes, so this case is refused
    // for its complexity and not for its size.
    std::string nested_containers;
    while (nested_containers.size() < (7u << 20)) nested_containers += "> - > 1. ";
    struct Case {
        std::vector<std::string> args;
        int status;
        // A part the message must contain, often the argument at fault, so that the user can see
        // what was refused.
        std::string in_message;
    };
    // The list is built in full before the loop, so the files it writes exist by the first run.
    // The UTF-16 texts need the sv suffix: they contain zero bytes, and a view made from a plain
    // literal would end at the first one. They differ in byte order, FF FE marking little-endian
    // and FE FF big-endian.
    const Case cases[] = {
        {{"--bogus"}, 2, "--bogus"},
        {{"-x"}, 2, "-x"},
        {{"--mode", "nope"}, 2, "nope"},
        {{"--mode", "6"}, 2, "'6'"},
        {{"--mode"}, 2, "--mode"},
        {{"--opt"}, 2, "--opt"},
        {{"--opt", "nosuch=1"}, 2, "nosuch"},
        {{"--opt", "tables=maybe"}, 2, "maybe"},
        {{"--opt", "toc_max_level=9"}, 2, "toc_max_level"},
        {{"--opt", "tables"}, 2, "FIELD=VALUE"},
        {{"--opt", "progress_callback=1"}, 2, "progress_callback"},
        {{"--opt", "stylesheet_count=3"}, 2, "stylesheet_count"},
        {{"--format", "html"}, 2, "html"},
        {{"--format", "3x"}, 2, "3x"},
        {{"--standalone=yes"}, 2, "--standalone"},
        {{doc, doc}, 2, "one input file"},
        {{missing}, 1, "missing.md"},
        {{folder}, 1, "is a directory"},
        {{"--meta-file", missing}, 1, "missing.md"},
        {{"--meta-file", folder}, 1, "regular file"},
        // An endless device is read up to the input limit, then refused.
        {{"/dev/zero"}, 1, "larger than 67108864 bytes"},
        // Six parse nodes every nine bytes: past what a conversion may hold.
        {{write_file("nested.md", nested_containers)}, 1, "too large or too complex to convert"},
        {{write_file("utf16.md", "\xFF\xFE#\0 \0H\0i\0"sv)}, 1, "UTF-16"},
        {{write_file("utf16be.md", "\xFE\xFF\0#\0 \0H\0i"sv)}, 1, "UTF-16"},
    };
    for (const Case &c : cases) {
        std::string shown;
        for (const std::string &arg : c.args) shown += arg + " ";
        // Every case also gets a good document on standard input, so the failure has to come from
        // the arguments.
        const ToolRun run = run_druvo(c.args, kHeading);
        EXPECT_EQ(run.status, c.status) << shown;
        EXPECT_EQ(run.out, "") << shown;
        EXPECT_TRUE(run.err.starts_with("druvo: ")) << shown << "-> " << run.err;
        EXPECT_NE(run.err.find(c.in_message), std::string::npos) << shown << "-> " << run.err;
        // The first newline must be the last character. For an empty text both sides would be the
        // largest size_t and agree, so it is the check of the prefix above that demands a message
        // at all.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    }
}

TEST_F(DruvoCli, NulBytesReadAsReplacementCharactersAndTheRestIsKept) {
    // One zero byte in the first paragraph and two side by side in the second: each must become
    // its own U+FFFD, which is EF BF BD in UTF-8. The sv suffix keeps the text from ending at the
    // first of them.
    const std::string_view text = "Line one\0 rest\n\nSecond \0\0paragraph\n"sv;
    // A file and standard input must give the same result.
    for (const bool fromFile : {false, true}) {
        const ToolRun run = fromFile ? run_druvo({"--mode", "commonmark", write_file("nul.md", text)})
                                     : run_druvo({"--mode", "commonmark"}, text);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out,
                  "<p>Line one\xEF\xBF\xBD rest</p>\n<p>Second \xEF\xBF\xBD\xEF\xBF\xBDparagraph</p>\n");
    }
}

TEST(ProgramVersions, EveryProgramAnswersWithTheEnginesVersion) {
    struct Program {
        const char *path;
        std::string name;
    };
    const Program programs[] = {{DRUVO_TOOL_PATH, "druvo"},
                                {LUMETTA_PREVIEW_PATH, "lumetta-preview"},
                                {LUMETTA_DEFAULTS_PATH, "lumetta-defaults"},
                                {LUMETTA_QUICK_LOOK_PATH, "lumetta-quick-look"}};
    for (const Program &program : programs) {
        const ToolRun run = test_support::run_program(program.path, {"--version"});
        EXPECT_EQ(run.status, 0) << program.name;
        // The expected version is asked of the library inside the test process, so no number has
        // to be kept up to date here.
        EXPECT_EQ(run.out, program.name + " " + druvo_version_string() + "\n");
        EXPECT_EQ(run.err, "") << program.name;
    }
}

TEST_F(DruvoCli, ModeIsAppliedBeforeOptionsWhateverTheirOrder) {
    // Shows first that gfm alone renders the table; without this, its absence below would prove
    // nothing.
    const ToolRun gfm = run_druvo({"--mode", "gfm"}, kTable);
    EXPECT_NE(gfm.out.find("<table"), std::string::npos) << gfm.out;

    // If arguments took effect strictly from left to right, the later --mode gfm would switch
    // tables on again and the output would contain "<table".
    const ToolRun after = run_druvo({"--opt", "tables=off", "--mode", "gfm"}, kTable);
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(after.out.find("<table"), std::string::npos) << after.out;
}

TEST_F(DruvoCli, ListOptionsAppendInOrder) {
    // A second use that replaced the first would lose "<!--first-->".
    const ToolRun scripts = run_druvo({"--mode", "commonmark", "--opt", "scripts=<!--first-->",
                                   "--opt", "scripts=<!--second-->"},
                                  kHeading);
    EXPECT_EQ(scripts.status, 0) << scripts.err;
    const std::size_t first = scripts.out.find("<!--first-->");
    const std::size_t second = scripts.out.find("<!--second-->");
    // Both must be found before they are compared: npos is the largest value, so a missing second
    // entry would pass as coming later.
    ASSERT_NE(first, std::string::npos) << scripts.out;
    ASSERT_NE(second, std::string::npos) << scripts.out;
    EXPECT_LT(first, second);

    const ToolRun sheets = run_druvo({"--standalone", "--opt", "stylesheets=one.css", "--opt",
                                  "stylesheets=two.css"},
                                 kHeading);
    EXPECT_EQ(sheets.status, 0) << sheets.err;
    // Searches for the whole element, so each value must have arrived as the href of its own link.
    const std::size_t one = sheets.out.find("<link rel=\"stylesheet\" href=\"one.css\">");
    const std::size_t two = sheets.out.find("<link rel=\"stylesheet\" href=\"two.css\">");
    ASSERT_NE(one, std::string::npos) << sheets.out;
    ASSERT_NE(two, std::string::npos) << sheets.out;
    EXPECT_LT(one, two);
}

TEST_F(DruvoCli, FormatAndSwitchesReachTheEngine) {
    // This run without options is the reference for the unknown format below, so the test stops if
    // it fails.
    const ToolRun html = run_druvo({}, kHeading);
    ASSERT_EQ(html.status, 0) << html.err;
    EXPECT_NE(html.out.find("<h1"), std::string::npos) << html.out;

    // Numbers outside the known formats are passed on and render HTML.
    const ToolRun unknown = run_druvo({"--format", "99"}, kHeading);
    EXPECT_EQ(unknown.status, 0) << unknown.err;
    EXPECT_EQ(unknown.out, html.out);

    // The table of contents comes back as text, not as HTML.
    const ToolRun toc = run_druvo({"--format", "12"}, kHeading);
    EXPECT_EQ(toc.status, 0) << toc.err;
    EXPECT_EQ(toc.out.find("<h1"), std::string::npos) << toc.out;

    const ToolRun standalone = run_druvo({"--standalone"}, kHeading);
    EXPECT_EQ(standalone.status, 0) << standalone.err;
    // Without the switch the output is a bare fragment; with it, a whole page from doctype to
    // closing tag.
    EXPECT_TRUE(standalone.out.starts_with("<!DOCTYPE html>")) << standalone.out;
    EXPECT_NE(standalone.out.find("</html>"), std::string::npos);
}

TEST_F(DruvoCli, PandocJsonAndAstFilters) {
    const std::string code = "```py\nx = 1\n```\n";
    // The three parts of the block's attributes are identifier, classes and key-value pairs: the
    // info string "py" becomes the only class. The code "x = 1" comes without its final newline.
    const std::string json =
        R"({"pandoc-api-version":[1,23,1],"meta":{},"blocks":[{"t":"CodeBlock","c":[["",["py"],[]],"x = 1"]}]})";
    for (const char *format : {"1", "2"}) {
        const ToolRun run = run_druvo({"--mode", "commonmark", "--format", format}, code);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, json) << format;
    }
    // Filters are given with --opt, one per use, and run in that order.
    const ToolRun filtered = run_druvo(
        {"--opt", "ast_filters=cat", "--opt", "ast_filters=sed s/x/y/g", "--format", "2"}, code);
    EXPECT_EQ(filtered.status, 0) << filtered.err;
    EXPECT_NE(filtered.out.find(R"("y = 1")"), std::string::npos) << filtered.out;
    // Here `false` is the command that exits with 1: one failing filter fails the whole
    // conversion, and nothing is printed.
    const ToolRun failed = run_druvo({"--opt", "ast_filters=false"}, code);
    EXPECT_NE(failed.status, 0);
    EXPECT_EQ(failed.out, "");
    EXPECT_NE(failed.err.find("conversion failed"), std::string::npos) << failed.err;
    // The second `false` is a switch value. With strictness off the failing filter is passed over,
    // and the output equals that of a run without filters.
    const ToolRun lenient =
        run_druvo({"--opt", "ast_filters=false", "--opt", "strict_filters=false"}, code);
    EXPECT_EQ(lenient.status, 0) << lenient.err;
    EXPECT_EQ(lenient.out, run_druvo({}, code).out);
}

TEST_F(DruvoCli, FileInputResolvesReferencesAgainstItsFolder) {
    const std::string doc = write_file("book/doc.md", "# Hi *x*\n\n{{part.md}}\n");
    write_file("book/part.md", "Included *part*.\n");
    // A second part.md with different text shows which folder a reference was resolved against.
    write_file("other/part.md", "Other *part*.\n");

    const ToolRun run = run_druvo({doc});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("<h1"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Included <em>part</em>."), std::string::npos) << run.out;

    // An explicit base_directory wins over the file's folder.
    const ToolRun moved = run_druvo({"--opt", "base_directory=" + (dir_ / "other").string(), doc});
    EXPECT_EQ(moved.status, 0) << moved.err;
    EXPECT_NE(moved.out.find("Other <em>part</em>."), std::string::npos) << moved.out;

    // The same text on standard input has no folder to resolve against.
    const ToolRun piped = run_druvo({}, "# Hi *x*\n\n{{part.md}}\n");
    EXPECT_EQ(piped.out.find("Included"), std::string::npos) << piped.out;
}

TEST_F(DruvoCli, MetadataFileSetsOptionsThatTheCommandLineOverrides) {
    const std::string meta = write_file("meta.txt", "title: Meta Title\nstandalone: true\n");
    // --standalone is not given, so the page around the title comes from the file's own
    // "standalone: true".
    const ToolRun run = run_druvo({"--meta-file", meta}, kHeading);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("<title>Meta Title</title>"), std::string::npos) << run.out;

    // --opt stands before --meta-file on purpose: the command line must win by rank, not by coming
    // last.
    const ToolRun overridden = run_druvo({"--opt", "title=Mine", "--meta-file", meta}, kHeading);
    EXPECT_EQ(overridden.status, 0) << overridden.err;
    EXPECT_NE(overridden.out.find("<title>Mine</title>"), std::string::npos) << overridden.out;
}

TEST_F(DruvoCli, MetadataFileWithoutMetadataIsAnError) {
    // The file can be read but holds no "key: value" line. That is an error too, not an empty set
    // of options.
    const std::string empty = write_file("empty.txt", "no metadata here\n");
    const ToolRun nothing = run_druvo({"--meta-file", empty}, kHeading);
    EXPECT_EQ(nothing.status, 1);
    EXPECT_EQ(nothing.out, "");
    EXPECT_EQ(nothing.err, "druvo: no metadata could be read from " + empty + "\n");
}

// Plugin commands, offline: a loopback catalogue and a bare repository in
// the test's folder, the per-user folder under the test's configuration home.
class DruvoPluginCli : public DruvoCli {
protected:
    // Makes the repository inside the test's folder; the result is what --install-plugin takes as
    // its source.
    std::string bare_repository(const std::string &name, const std::string &manifest) {
        return test_support::bare_plugin_repository(dir_, name, manifest);
    }

    // The catalogue served to the tool; a test fills it before the run. It stands above server_,
    // whose handler reads it, so it is destroyed after the server.
    std::string body_;
    test_support::LoopbackHttpServer server_{[this](int fd, const test_support::SeenRequest &seen) {
        // Any other path gets a 404 with an empty body, which the test of a failed download uses.
        const bool known = seen.path == "/catalog.json";
        test_support::send_all(fd, test_support::http_answer(known ? 200 : 404, "", known ? body_ : ""));
    }};
    // Set in the test process and handed down through environ, so plugins are installed under
    // dir_/config/druvo/plugins. ScopedEnv puts the old value back after the test.
    test_support::ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "config").string()};
    // Needs the server's address, so it has to come after server_.
    test_support::ScopedEnv catalog_{"DRUVO_PLUGIN_CATALOG_URL", server_.url("/catalog.json")};
};

TEST_F(DruvoPluginCli, CatalogueListsInOrder) {
    // The ids are in reverse alphabetical order, so a sorted listing would fail. The second entry
    // has neither title nor author: its id stands in for the title, and the author part is left
    // out.
    body_ = R"({"plugins": [{"id": "zeta", "title": "Zeta", "author": "Z", "repo": "r1"},
                            {"id": "alpha", "description": "First", "repo": "r2"}]})";
    const std::string expected =
        "zeta                 - Zeta  (author: Z)\n    repo: r1\n"
        "alpha                - alpha\n    First\n    repo: r2\n";
    // The word "default" makes the tool use the address from DRUVO_PLUGIN_CATALOG_URL, which is
    // the same catalogue, so both runs must print the same.
    for (const std::string &url : {server_.url("/catalog.json"), std::string("default")}) {
        const ToolRun run = run_druvo({"--plugin-catalog", url});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, expected);
    }
    const ToolRun missing = run_druvo({"--plugin-catalog", server_.url("/none.json")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    // Only the end is compared, which leaves room for other messages before it.
    EXPECT_TRUE(missing.err.ends_with("druvo: failed to fetch plugin directory\n")) << missing.err;
    // Two plugin commands in one call are refused as a bad command line.
    const ToolRun twice = run_druvo({"--list-plugins", "--uninstall-plugin", "x"});
    EXPECT_EQ(twice.status, 2);
    const std::string help = run_druvo({"--help"}).out;
    for (const char *option : {"--plugin-catalog", "--list-plugins", "--install-plugin",
                               "--allow-untrusted-repo", "--no-post-install", "--uninstall-plugin"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
}

TEST_F(DruvoPluginCli, InstallListAndUninstall) {
    // The hook leaves a file and then fails, so a test can tell whether it ran and also how its
    // failure is reported.
    const std::string repo =
        bare_repository("hooked", "---\nid: hooked\ntitle: Hooked\npost_install: 'touch ran; exit 1'\n");
    const ToolRun refused = run_druvo({"--install-plugin", repo});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "druvo: untrusted repository install requires allow_untrusted_repo\n");

    const ToolRun quiet = run_druvo({"--install-plugin", repo, "--allow-untrusted-repo", "--no-post-install"});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    // The missing file shows that --no-post-install really skipped the hook.
    EXPECT_FALSE(fs::exists(dir_ / "config/druvo/plugins/hooked/ran"));
    // Clears the way for the second install of the same id.
    EXPECT_EQ(run_druvo({"--uninstall-plugin", "hooked"}).status, 0);

    const ToolRun hooked = run_druvo({"--allow-untrusted-repo", "--install-plugin=" + repo});
    // A failing hook does not undo the install: the status is 0, and the plugin is listed below.
    EXPECT_EQ(hooked.status, 0);
    // 256 is the raw wait status, which holds the exit code in its second byte: 1 << 8.
    EXPECT_EQ(hooked.err, "druvo: post-install hook for 'hooked' exited with status 256\n");
    // The hook created "ran" by a relative name, so it runs inside the plugin's own folder.
    EXPECT_TRUE(fs::exists(dir_ / "config/druvo/plugins/hooked/ran"));

    const ToolRun listed = run_druvo({"--list-plugins"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out, "hooked               - Hooked\n");

    EXPECT_EQ(run_druvo({"--uninstall-plugin", "hooked"}).status, 0);
    const ToolRun again = run_druvo({"--uninstall-plugin", "hooked"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "druvo: plugin is not installed\n");
    const ToolRun none = run_druvo({"--list-plugins"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "");
    // An empty list counts as success. The notice goes to standard error, so standard output
    // carries plugin lines and nothing else.
    EXPECT_EQ(none.err, "No plugins found in remote directory.\n");
}

}  // namespace
