// Runs lumetta-defaults as a child process on the settings keys the
// programs read: warnings on writes they will not read as written, and the
// listing of every key with its effective value.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "run_program.h"
#include "temp_folder.h"

namespace {

using test_support::run_program;
using test_support::ToolRun;

// Drives the settings tool through separate processes that share nothing but the files under a
// temporary folder, so a value written by one run must survive on disk to be seen by the next. The
// fixture points the tool at that folder through an environment variable, and each test then
// chains writes, reads and deletes, comparing exit status, standard output and standard error. The
// last test also edits the stored files directly between runs, which ties it to their layout on
// disk.
class LumettaDefaultsCli : public ::testing::Test {
protected:
    // The final 1 overwrites a value inherited from the caller's environment, which would
    // otherwise send the writes to that folder. It has to be set before the first run.
    void SetUp() override { setenv("LUMETTA_GROUP_CONTAINER", temp_.path().c_str(), 1); }
    void TearDown() override { unsetenv("LUMETTA_GROUP_CONTAINER"); }

    static ToolRun defaults(const std::vector<std::string> &args) {
        return run_program(LUMETTA_DEFAULTS_PATH, args);
    }
    // Built before SetUp and destroyed after TearDown, so the variable never outlives the folder
    // it names. Googletest makes a new fixture object for each test, so no settings carry over.
    test_support::TempFolder temp_{"lumetta-defaults-cli"};
};

TEST_F(LumettaDefaultsCli, WritesWarnWhenTheProgramsWillNotReadThemAsWritten) {
    struct Case {
        // The arguments after "write": the key first, the value last, and optionally a type flag
        // between them.
        std::vector<std::string> write;
        std::string warning;  // empty: none
    };
    // The type counts as well as the text: 120 written as a string reads as 100, while -int 120 is
    // accepted. An integer may also be adjusted, as 87 is to 90. Cases share one store, so a later
    // write to the same key replaces the earlier one.
    const Case cases[] = {
        {{"druvoMode", "GFM"}, "druvoMode = \"GFM\" as unified (druvoMode takes commonmark, gfm"},
        {{"druvoMode", "gfm"}, ""},
        {{"frontMatterDisplay", "TABLE"}, "frontMatterDisplay = \"TABLE\" as hide"},
        {{"frontMatterDisplay", "code"}, ""},
        {{"fontSizePercent", "120"}, "fontSizePercent = \"120\" as 100"},
        {{"fontSizePercent", "-int", "87"}, "fontSizePercent = 87 as 90"},
        {{"fontSizePercent", "-int", "120"}, ""},
        {{"previewStyleIndex", "2"}, ""},
        {{"previewStyleIndex", "two"}, "previewStyleIndex = \"two\" as 0"},
        {{"enableMermaid", "on"}, "enableMermaid = \"on\" as false"},
        {{"enableMermaid", "no"}, ""},
        {{"enableMermaid", "-bool", "yes"}, ""},
        {{"useCustomStyle", "-int", "2"}, ""},
        {{"customStylePath", "-int", "3"}, "customStylePath = 3 as nothing"},
        {{"syntaxTheme", "github-dark"}, ""},
        {{"druvomode", "gfm"}, "druvomode is not a settings key (did you mean druvoMode?)"},
        {{"colour", "red"}, "colour is not a settings key; stored anyway"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"write"};
        args.insert(args.end(), c.write.begin(), c.write.end());
        const std::string shown = c.write[0] + " " + c.write.back();
        const ToolRun run = defaults(args);
        EXPECT_EQ(run.status, 0) << shown;
        EXPECT_EQ(run.out, "") << shown;
        if (c.warning.empty()) {
            EXPECT_EQ(run.err, "") << shown;
        } else {
            // The prefix must open the output, but the expected text is only a fragment and may
            // stand anywhere after it.
            EXPECT_TRUE(run.err.starts_with("lumetta-defaults: warning: "))
                << shown << ": " << run.err;
            EXPECT_NE(run.err.find(c.warning), std::string::npos) << shown << ": " << run.err;
        }
        // Stored all the same.
        const std::string printed = c.write.back() == "yes" ? "1" : c.write.back();
        // Reading one key gives back what was stored, not the adjusted value: 87 prints as 87
        // although the warning says 90. Only the -bool case changes form, from yes to 1; "no" was
        // written without a flag and stays a string.
        EXPECT_EQ(defaults({"read", c.write[0]}).out, printed + "\n") << shown;
    }
}

TEST_F(LumettaDefaultsCli, ReadListsEverySettingWithItsEffectiveValue) {
    ASSERT_EQ(defaults({"write", "druvoMode", "GFM"}).status, 0);
    ASSERT_EQ(defaults({"write", "enableMermaid", "-bool", "false"}).status, 0);
    ASSERT_EQ(defaults({"write", "fontSizePercent", "-int", "120"}).status, 0);
    // An unknown key is listed after the known ones and does not raise previewRenderGeneration, so
    // these four writes leave it at 3.
    ASSERT_EQ(defaults({"write", "colour", "red"}).status, 0);

    const ToolRun all = defaults({"read"});
    EXPECT_EQ(all.status, 0) << all.err;
    // The whole text is compared, so a new setting, a changed default or another order needs an
    // edit here.
    EXPECT_EQ(all.out,
              "druvoMode = GFM (read as unified)\n"
              "previewStyleIndex = 3 (default)\n"
              "customStylePath (not set)\n"
              "enableSyntaxHighlight = 1 (default)\n"
              "enableMathJax = 1 (default)\n"
              "enableMermaid = 0\n"
              "syntaxTheme = github (default)\n"
              "showOpenInLumettaButton = 1 (default)\n"
              "showTableOfContents = 1 (default)\n"
              "enableQuartoSupport = 1 (default)\n"
              "useCustomStyle = 0 (default)\n"
              "fontSizePercent = 120\n"
              "fluidWindowZoom = 0 (default)\n"
              "frontMatterDisplay = hide (default)\n"
              "previewRenderGeneration = 3\n"  // one for each render-affecting write
              "colour = red\n");
    // One key reads as the programs see it, registered default included.
    EXPECT_EQ(defaults({"read", "syntaxTheme"}).out, "github\n");
}

TEST_F(LumettaDefaultsCli, DamagedValuesShowAsTheirDefaultWithOneWarningEach) {
    ASSERT_EQ(defaults({"write", "fontSizePercent", "-int", "120"}).status, 0);
    ASSERT_EQ(defaults({"write", "customStylePath", "/styles/night.css"}).status, 0);
    ASSERT_EQ(defaults({"write", "colour", "red"}).status, 0);
    std::filesystem::path suite;
    // The loop keeps the last entry it meets, so it counts on the writes above having left exactly
    // one, a folder with one "k." file per key.
    for (const auto &entry : std::filesystem::directory_iterator(temp_.path() / "Library/Preferences")) {
        suite = entry.path();
    }
    // The inner scope closes the reader before the file is truncated, and the temporary output
    // stream closes at the end of its statement, so the change is on disk before the next run.
    const auto rewrite = [&](const std::string &key, const auto &change) {
        const std::filesystem::path file = suite / ("k." + key);
        std::string text;
        {
            std::ifstream in(file, std::ios::binary);
            text.assign(std::istreambuf_iterator<char>(in), {});
        }
        std::ofstream(file, std::ios::binary | std::ios::trunc) << change(text);
    };
    // The number changed behind the checksum's back; the others cut short.
    rewrite("fontSizePercent", [](std::string text) {
        // The last match is taken in case the same digits occur earlier in the file. The length
        // stays the same and 130 is an acceptable size, so neither length nor range gives the
        // change away.
        text.replace(text.rfind("120"), 3, "130");
        return text;
    });
    rewrite("customStylePath", [](const std::string &text) { return text.substr(0, text.size() / 2); });
    rewrite("colour", [](const std::string &) { return std::string("garbage"); });

    const ToolRun all = defaults({"read"});
    EXPECT_EQ(all.status, 0);
    EXPECT_NE(all.out.find("\ncustomStylePath (not set; the stored value is damaged)\n"),
              std::string::npos)
        << all.out;
    // The leading newline ties the match to the start of a line.
    EXPECT_NE(all.out.find("\nfontSizePercent = 100 (default; the stored value is damaged)\n"),
              std::string::npos)
        << all.out;
    // This key has no default to fall back on, so its line names none.
    EXPECT_TRUE(all.out.ends_with("\ncolour (the stored value is damaged)\n")) << all.out;
    for (const std::string key : {"fontSizePercent", "customStylePath", "colour"}) {
        const std::string warning = "lumetta-defaults: warning: the stored value of " + key +
                                    " is damaged and read as its default (";
        const auto first = all.err.find(warning);
        EXPECT_NE(first, std::string::npos) << all.err;
        // If the first search failed, first + 1 wraps round to 0 and this search finds nothing
        // either, so only the check above reports it.
        EXPECT_EQ(all.err.find(warning, first + 1), std::string::npos) << all.err;
    }

    const ToolRun one = defaults({"read", "fontSizePercent"});
    // The default goes to standard output bare, with the warning kept to standard error.
    EXPECT_EQ(one.out, "100\n");
    EXPECT_NE(one.err.find("fontSizePercent is damaged"), std::string::npos) << one.err;
    // A damaged value can be deleted, and a new write replaces it.
    EXPECT_EQ(defaults({"delete", "colour"}).status, 0);
    // The same 130 that was rejected when edited into the file is accepted when the tool writes
    // it.
    ASSERT_EQ(defaults({"write", "fontSizePercent", "-int", "130"}).status, 0);
    const ToolRun after = defaults({"read"});
    EXPECT_NE(after.out.find("\nfontSizePercent = 130\n"), std::string::npos) << after.out;
    EXPECT_EQ(after.out.find("colour"), std::string::npos) << after.out;
}

}  // namespace
