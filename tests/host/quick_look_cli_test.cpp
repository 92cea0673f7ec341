// lumetta-quick-look's own actions: custom styles, folder grants and the
// updater, each run as the program in this test's shared container.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/folder_grants.h"
#include "host/host_preferences.h"
#include "preview/local_image_access.h"
#include "preview/ltql_preferences.h"
#include "run_program.h"
#include "scoped_env.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using test_support::run_program;
using test_support::TempFolder;
using test_support::ToolRun;

// Starts the built program as a separate process and waits for its result. The tests below meet
// three exit codes: 0 for success, 1 when a well-formed request cannot be met, and 2 for wrong
// arguments or when a window cannot be shown.
ToolRun quick_look(const std::vector<std::string> &args) {
    return run_program(LUMETTA_QUICK_LOOK_PATH, args);
}

class QuickLookProgram : public ::testing::Test {
protected:
    // The program and this test read and write the same stored preferences, so whatever one test
    // leaves behind would show up in the next. Switching custom styles off, dropping the stored
    // path and clearing the folder grants gives each test the same start.
    void SetUp() override {
        LTQLPreferences::setUseCustomStyle(false);
        LTQLPreferences::setCustomStylePath(std::nullopt);
        LTQLLocalImageAccess::saveFolderBookmarks({});
    }
    // Stands for places outside the program's own folders. Links are resolved because the tests
    // compare these paths as plain text with what the program prints, and two spellings of one
    // folder would not match.
    TempFolder outside_{"quick-look-cli", {.resolve_links = true}};
};

TEST_F(QuickLookProgram, CheckForUpdatesSaysItIsNotAvailable) {
    const ToolRun run = quick_look({"--check-for-updates"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Checking for updates is not available in this build.\n");
}

TEST_F(QuickLookProgram, ImportsSelectsAndReportsStyles) {
    const std::string source = outside_.write("Night.css", "body { color: white; }\n");
    const ToolRun imported = quick_look({"--import-style", source});
    ASSERT_EQ(imported.status, 0) << imported.err;
    const fs::path copy = LTQLPreferences::customStylesFolderURL() / "Night.css";
    EXPECT_EQ(imported.out, copy.string() + "\n");
    // Importing does three things in one call: it copies the file, selects the copy and switches
    // custom styles on. No --select-style is needed afterwards, and the status has nothing to
    // report.
    EXPECT_TRUE(LTQLPreferences::useCustomStyleValue());
    EXPECT_EQ(quick_look({"--style-status"}).out, "");

    // The source file still exists and was just imported, yet selecting it directly is refused:
    // only files inside the Custom Styles folder may be selected. The way in for other files is
    // --import-style.
    const ToolRun outside = quick_look({"--select-style", source});
    EXPECT_EQ(outside.status, 1);
    EXPECT_NE(outside.err.find("Select a CSS file inside the Custom Styles folder"),
              std::string::npos)
        << outside.err;

    const ToolRun missing = quick_look({"--import-style", (outside_ / "none.css").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");

    // The import above left custom styles switched on, so a selection without a file is now worth
    // a message. It goes to standard output as the answer to --style-status, not to standard
    // error.
    LTQLPreferences::setCustomStylePath(std::string(""));
    EXPECT_EQ(quick_look({"--style-status"}).out,
              "No custom CSS file selected. Select or import a stylesheet, or turn off Use "
              "Custom Style.\n");
}

TEST_F(QuickLookProgram, EveryStartCopiesAStyleFromOutsideIn) {
    const std::string source = outside_.write("Paper.css", "body {}\n");
    LTQLPreferences::setCustomStylePath(source);
    LTQLPreferences::setUseCustomStyle(true);
    // Listing grants has nothing to do with styles. It is used here to show that the copy is made
    // at start, whichever action was asked for.
    ASSERT_EQ(quick_look({"--grants"}).status, 0);
    const std::optional<std::string> stored = LTQLPreferences::customStylePathValue();
    ASSERT_TRUE(stored);
    // The stored path must have moved from the outside folder to the copy. Checking both the
    // parent folder and the file's existence catches a path that was rewritten without the file
    // being copied.
    EXPECT_EQ(fs::path(*stored).parent_path(), LTQLPreferences::customStylesFolderURL());
    EXPECT_TRUE(fs::exists(*stored));
}

TEST_F(QuickLookProgram, ListsAndRevokesGrants) {
    const fs::path folder = outside_ / "Reports";
    fs::create_directories(folder);
    // A true result here would mean that the grant was not saved, hence ASSERT_FALSE.
    ASSERT_FALSE(LTQLLocalImageAccess::saveFolderGrant(folder, std::string("documents")));
    // One line per grant, with tabs between the id, a display name and the path. The folder is
    // called Reports while the name reads Documents, so the name does not come from the path.
    EXPECT_EQ(quick_look({"--grants"}).out,
              "documents\tDocuments\t" + folder.string() + "\n");
    EXPECT_EQ(quick_look({"--revoke-grant", "documents"}).status, 0);
    EXPECT_EQ(quick_look({"--grants"}).out, "");

    // The first id was valid until the lines above revoked it, the second never existed; both get
    // the same answer. The loop variable is a std::string, not a char pointer, so that it can be
    // joined to the message with +.
    for (const std::string id : {"documents", "no-such-grant"}) {
        const ToolRun unknown = quick_look({"--revoke-grant", id});
        EXPECT_EQ(unknown.status, 1) << id;
        EXPECT_NE(unknown.err.find("no folder grant has the id " + id), std::string::npos)
            << unknown.err;
    }
}

TEST_F(QuickLookProgram, RefusesWrongArguments) {
    // Each row pairs an argument list with a fragment of the expected message. The rows cover a
    // value left out, two actions at once, a value given to a flag that takes none, and options
    // used without the action they belong to.
    const struct {
        std::vector<std::string> args;
        std::string err_holds;
    } cases[] = {
        {{"--import-style"}, "--import-style needs a file"},
        {{"--revoke-grant"}, "--revoke-grant needs a grant id"},
        {{"--grants", "--style-status"}, "only one"},
        {{"--grants=x"}, "takes no value"},
        {{"--dump-ui", "--grants"}, "only one"},
        {{"--click", "Preview"}, "go with --dump-ui or --screenshot"},
        {{"--screenshot", "a.png", "--choose", "/tmp"}, "--choose goes with --dump-ui"},
    };
    for (const auto &c : cases) {
        const ToolRun run = quick_look(c.args);
        EXPECT_EQ(run.status, 2) << c.err_holds;
        EXPECT_NE(run.err.find(c.err_holds), std::string::npos) << run.err;
    }
}

TEST_F(QuickLookProgram, DumpsTheSettingsWindowAfterClicks) {
    // With the stored values removed, the window shows its defaults, which the checks below
    // expect: MathJax on and a font size of 100%.
    for (const char *key : {"enableMathJax", "fontSizePercent"}) {
        LTQLPreferences::sharedSuite().remove(key);
    }
    const ToolRun preview = quick_look({"--dump-ui", "--click", "Preview"});
    ASSERT_EQ(preview.status, 0) << preview.err;
    // rfind with position 0 can match only at the very start, so this tests that the dump begins
    // with the window's title line.
    EXPECT_EQ(preview.out.rfind("Window \"Lumetta Quick Look\"\n", 0), 0u) << preview.out;
    EXPECT_NE(preview.out.find("\n    Toggle \"MathJax\" = on\n"), std::string::npos) << preview.out;
    EXPECT_NE(preview.out.find("\n    Picker \"Font Size\" = \"100%\"\n"), std::string::npos);

    // Every run is a new process with a new window, so Preview has to be clicked again before
    // MathJax can be reached. The click turns the default on into off, and the next check reads
    // the stored value from this process to see that the change was saved.
    const ToolRun off = quick_look({"--dump-ui", "--click", "Preview", "--click", "MathJax"});
    EXPECT_NE(off.out.find("Toggle \"MathJax\" = off"), std::string::npos) << off.out;
    EXPECT_FALSE(LTQLPreferences::enableMathJaxValue());
    LTQLPreferences::sharedSuite().remove("enableMathJax");

    // A control that cannot be found ends the run with an error and no dump at all, so a caller
    // cannot mistake a half-clicked window for the result.
    const ToolRun unknown = quick_look({"--dump-ui", "--click", "No Such Control"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("\"No Such Control\""), std::string::npos) << unknown.err;
    EXPECT_EQ(unknown.out, "");
}

TEST_F(QuickLookProgram, ChooseAnswersThePanelOfTheClickBeforeOrAfterIt) {
    const fs::path first = outside_ / "First";
    const fs::path second = outside_ / "Second";
    fs::create_directories(first);
    fs::create_directories(second);
    // Reads the grants in this process, so the checks see what the program stored and not just
    // what its window displayed.
    const auto granted = [] {
        std::vector<std::string> paths;
        for (const auto &folder : LTQLLocalImageAccess::grantedFolders()) paths.push_back(folder.path);
        return paths;
    };
    const std::vector<std::string> after = {"--dump-ui", "--click", "Preview", "--click",
                                            "Add Folder…", "--choose", first.string()};
    const ToolRun chosenAfter = quick_look(after);
    ASSERT_EQ(chosenAfter.status, 0) << chosenAfter.err;
    EXPECT_NE(chosenAfter.out.find(first.string()), std::string::npos) << chosenAfter.out;
    EXPECT_EQ(granted(), std::vector<std::string>{first.string()});

    // Here the path comes before the click that opens the panel, so it has to be kept until a
    // panel asks for it. The first grant is still stored, and the new one is expected after it.
    const ToolRun chosenBefore = quick_look({"--dump-ui", "--click", "Preview", "--choose",
                                             second.string(), "--click", "Add Folder…"});
    ASSERT_EQ(chosenBefore.status, 0) << chosenBefore.err;
    EXPECT_EQ(granted(), (std::vector<std::string>{first.string(), second.string()}));

    // A path no panel asks for is an error, not dropped.
    LTQLLocalImageAccess::saveFolderBookmarks({});
    // The first run opens no panel, so its single path is left over. The second opens one panel
    // but brings two paths, so one of them is left over. Both must fail without printing a dump.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--dump-ui", "--choose", first.string()},
          std::vector<std::string>{"--dump-ui", "--click", "Preview", "--click", "Add Folder…",
                                   "--choose", first.string(), "--choose", second.string()}}) {
        const ToolRun unused = quick_look(args);
        EXPECT_EQ(unused.status, 1);
        EXPECT_EQ(unused.out, "");
        EXPECT_NE(unused.err.find("no open panel took --choose"), std::string::npos) << unused.err;
    }
}

TEST_F(QuickLookProgram, RegistersItsSchemeFromAFolderWhosePathHoldsAPercent) {
    // The program inherits these variables, so the desktop entry and the default handler list are
    // written below this temporary folder and not into the home of whoever runs the test.
    TempFolder xdg("url-scheme-percent", {.resolve_links = true});
    test_support::ScopedEnv home("HOME", xdg.path().string());
    test_support::ScopedEnv dataHome("XDG_DATA_HOME", (xdg.path() / "data").string());
    test_support::ScopedEnv configHome("XDG_CONFIG_HOME", (xdg.path() / "config").string());
    // Quoted for the space; "%u" would be a field code if not doubled.
    const fs::path program = xdg.path() / "100% sure %u" / "lumetta-quick-look";
    fs::create_directories(program.parent_path());
    std::error_code linked;
    // A hard link gives the program a second real path without copying it. It cannot cross file
    // systems, so the overload with an error code is used and a plain copy takes over when linking
    // fails.
    fs::create_hard_link(LUMETTA_QUICK_LOOK_PATH, program, linked);
    if (linked) fs::copy_file(LUMETTA_QUICK_LOOK_PATH, program);

    const ToolRun registered = run_program(program.c_str(), {"--register-url-scheme"});
    ASSERT_EQ(registered.status, 0) << registered.err;
    const fs::path entry = xdg.path() / "data" / "applications" / "lumetta-quick-look.desktop";
    EXPECT_EQ(registered.out, entry.string() + "\n");
    std::ifstream in(entry);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    // The folder name "100% sure %u" must come out as "100%% sure %%u". Only the %u after the
    // closing quote stays single, because it is the field code that the desktop replaces with the
    // URL to open.
    EXPECT_NE(text.find("\nExec=/usr/bin/env \"" + xdg.path().string() +
                        "/100%% sure %%u/lumetta-quick-look\" %u\n"),
              std::string::npos)
        << text;
    std::ifstream list(xdg.path() / "config" / "mimeapps.list");
    const std::string defaults{std::istreambuf_iterator<char>(list), {}};
    EXPECT_NE(defaults.find("x-scheme-handler/lumettaquicklook=lumetta-quick-look.desktop"),
              std::string::npos)
        << defaults;
}

TEST_F(QuickLookProgram, AWindowNeedsADisplayAndAWakeNeverLoadsTheToolkit) {
    // std::nullopt removes a variable for the length of the test. With neither an X nor a Wayland
    // display named, a start without arguments, which asks for the window, has to end with a
    // message.
    test_support::ScopedEnv noX("DISPLAY", std::nullopt);
    test_support::ScopedEnv noWayland("WAYLAND_DISPLAY", std::nullopt);
    const ToolRun window = quick_look({});
    EXPECT_EQ(window.status, 2);
    EXPECT_NE(window.err.find("cannot show a window"), std::string::npos) << window.err;

    // The toolkit is a module loaded for windows only.
    const ToolRun libraries = run_program("/usr/bin/ldd", {LUMETTA_QUICK_LOOK_PATH});
    ASSERT_EQ(libraries.status, 0);
    EXPECT_EQ(libraries.out.find("libgtk"), std::string::npos) << libraries.out;
}

TEST_F(QuickLookProgram, PrintsTheDiagnosticsTexts) {
    // Points the program at a pluginkit that does not exist, so the report has to state that live
    // registration data is unavailable, and still exit with 0.
    test_support::ScopedEnv noPluginkit("LUMETTA_PLUGINKIT", (outside_ / "no-pluginkit").string());
    const ToolRun live = quick_look({"--diagnose"});
    EXPECT_EQ(live.status, 0);
    EXPECT_NE(live.out.find("\nRegistration source: unavailable\n"), std::string::npos) << live.out;
    EXPECT_EQ(live.out.back(), '\n');

    // One registration record with tabs between its fields and a Windows line end. The command
    // expected further down uses only the identifier, without the leading plus sign or the version
    // in brackets.
    const std::string pasted =
        "+    com.corbelworks.LumettaQuickLook-direct.preview(1.2)\t1A2B\t2026-01-02 03:04:05 "
        "+0000\t/Applications/QL.app/Contents/PlugIns/Preview.appex\r\n";
    const std::string file = outside_.write("pasted.txt", pasted);
    const ToolRun fromFile = quick_look({"--diagnose", "--pasted", file});
    EXPECT_NE(fromFile.out.find("\nRegistration source: pasted\n"), std::string::npos)
        << fromFile.out;
    // The dash stands for standard input, and the third argument is the text that is fed to it.
    const ToolRun commands = run_program(LUMETTA_QUICK_LOOK_PATH,
                                         {"--prefer-commands", "--pasted", "-"}, pasted);
    EXPECT_EQ(commands.status, 0);
    EXPECT_NE(commands.out.find("pluginkit -e use -i com.corbelworks.LumettaQuickLook-direct.preview\n"),
              std::string::npos)
        << commands.out;

    const ToolRun script = quick_look({"--terminal-script"});
    EXPECT_EQ(script.status, 0);
    // Counts line ends, so adding or removing a line of the script means changing this number too.
    EXPECT_EQ(std::count(script.out.begin(), script.out.end(), '\n'), 19);
    EXPECT_EQ(quick_look({"--diagnose", "--pasted", (outside_ / "missing.txt").string()}).status, 1);
}

}  // namespace
