// Runs lumetta-defaults as a child process on the settings keys the
// programs read: warnings on writes they will not read as written, and the
// listing of every key with its effective value.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "run_program.h"
#include "temp_folder.h"

namespace {

using test_support::run_program;
using test_support::ToolRun;

class LumettaDefaultsCli : public ::testing::Test {
protected:
    void SetUp() override { setenv("LUMETTA_GROUP_CONTAINER", temp_.path().c_str(), 1); }
    void TearDown() override { unsetenv("LUMETTA_GROUP_CONTAINER"); }

    static ToolRun defaults(const std::vector<std::string> &args) {
        return run_program(LUMETTA_DEFAULTS_PATH, args);
    }
    test_support::TempFolder temp_{"lumetta-defaults-cli"};
};

TEST_F(LumettaDefaultsCli, WritesWarnWhenTheProgramsWillNotReadThemAsWritten) {
    struct Case {
        std::vector<std::string> write;
        std::string warning;  // empty: none
    };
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
            EXPECT_TRUE(run.err.starts_with("lumetta-defaults: warning: "))
                << shown << ": " << run.err;
            EXPECT_NE(run.err.find(c.warning), std::string::npos) << shown << ": " << run.err;
        }
        // Stored all the same.
        const std::string printed = c.write.back() == "yes" ? "1" : c.write.back();
        EXPECT_EQ(defaults({"read", c.write[0]}).out, printed + "\n") << shown;
    }
}

TEST_F(LumettaDefaultsCli, ReadListsEverySettingWithItsEffectiveValue) {
    ASSERT_EQ(defaults({"write", "druvoMode", "GFM"}).status, 0);
    ASSERT_EQ(defaults({"write", "enableMermaid", "-bool", "false"}).status, 0);
    ASSERT_EQ(defaults({"write", "fontSizePercent", "-int", "120"}).status, 0);
    ASSERT_EQ(defaults({"write", "colour", "red"}).status, 0);

    const ToolRun all = defaults({"read"});
    EXPECT_EQ(all.status, 0) << all.err;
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

}  // namespace
