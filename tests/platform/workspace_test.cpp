// The desktop workspace over GIO, against a sandbox: before anything runs,
// main points every XDG folder (data, config, cache, and the system data and
// config folders too), HOME and the session bus at a temporary folder and
// writes the desktop entries and default handlers GIO is to find there. GIO
// reads those folders once per process, so this happens before its first
// use. The handlers are a small shell script that appends its arguments to
// a log, so nothing installed on the machine is ever launched.
#include "platform/url.h"
#include "platform/workspace.h"

#include "eventually.h"
#include "run_program.h"
#include "scoped_env.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::DesktopWorkspace;
using platform::RecordingWorkspace;
using platform::Workspace;

// The sandbox main makes; its paths hold no character a shell or an Exec
// line would take specially (mkdtemp's letters and digits only).
struct Sandbox {
    fs::path root;
    fs::path log;     // every handler appends "<tag> <arguments>" here
    fs::path record;  // the handler script: record TAG ARGUMENTS...
    fs::path dataHome() const { return root / "data"; }
    fs::path configHome() const { return root / "config"; }
    fs::path systemData1() const { return root / "system-data-1"; }
    fs::path systemData2() const { return root / "system-data-2"; }
    fs::path home() const { return root / "home"; }
    fs::path files() const { return root / "files"; }
};

Sandbox &sandbox() {
    static Sandbox instance;
    return instance;
}

bool writeFile(const fs::path &path, const std::string &text, bool executable = false) {
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) return false;
    }
    if (executable) {
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                        error);
    }
    return !error;
}

std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A handler script that logs "<tag> <its arguments>".
std::string handlerScript(const std::string &tag) {
    return "#!/bin/sh\nprintf '%s\\n' \"" + tag + " $*\" >> '" + sandbox().log.string() + "'\n";
}

std::string desktopEntry(const std::string &name, const std::string &exec,
                         const std::string &mimeTypes = "") {
    std::string text = "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n";
    if (!mimeTypes.empty()) text += "MimeType=" + mimeTypes + "\n";
    return text;
}

bool prepareSandbox() {
    std::string pattern = (fs::temp_directory_path() / "lumetta-workspace-tests-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return false;
    Sandbox &box = sandbox();
    box.root = pattern;
    box.log = box.root / "launches.log";
    box.record = box.root / "bin" / "record";

    ::setenv("HOME", box.home().c_str(), 1);
    ::setenv("XDG_DATA_HOME", box.dataHome().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", box.configHome().c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (box.root / "cache").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (box.systemData1().string() + ":" + box.systemData2().string()).c_str(),
             1);
    ::setenv("XDG_CONFIG_DIRS", (box.root / "system-config").c_str(), 1);
    ::setenv("LUMETTA_GROUP_CONTAINER", (box.root / "group").c_str(), 1);
    // No session bus (and no autolaunch of one), no desktop-specific lists,
    // no GIO modules from the machine.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (box.root / "no-bus").string()).c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
    ::setenv("GIO_USE_VFS", "local", 1);
    ::setenv("GIO_MODULE_DIR", (box.root / "gio-modules").c_str(), 1);

    std::error_code error;
    for (const fs::path &folder :
         {box.home(), box.root / "cache", box.root / "system-config", box.root / "gio-modules",
          box.files() / "folder", box.dataHome() / "applications"}) {
        fs::create_directories(folder, error);
        if (error) return false;
    }
    const std::string record = box.record.string();
    // record TAG ARGUMENTS...: the tag is the first argument.
    const bool written =
        writeFile(box.record,
                  "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + box.log.string() + "'\n", true) &&
        writeFile(box.dataHome() / "applications" / "lumetta-test-url.desktop",
                  desktopEntry("URL handler", record + " url %u", "x-scheme-handler/x-lumetta-test;")) &&
        writeFile(box.dataHome() / "applications" / "lumetta-test-app.desktop",
                  desktopEntry("App", record + " app")) &&
        writeFile(box.dataHome() / "applications" / "lumetta-test-missing-program.desktop",
                  desktopEntry("Missing", (box.root / "bin" / "absent").string())) &&
        writeFile(box.systemData1() / "applications" / "lumetta-test-folder.desktop",
                  desktopEntry("Folders", record + " folder %u", "inode/directory;")) &&
        writeFile(box.systemData2() / "applications" / "lumetta-test-text.desktop",
                  desktopEntry("Text", record + " text %f", "text/plain;")) &&
        writeFile(box.configHome() / "mimeapps.list",
                  "[Default Applications]\n"
                  "x-scheme-handler/x-lumetta-test=lumetta-test-url.desktop\n"
                  "inode/directory=lumetta-test-folder.desktop\n"
                  "text/plain=lumetta-test-text.desktop\n") &&
        writeFile(box.files() / "note.txt", "Some plain text.\n");
    return written;
}

std::vector<std::string> launches() {
    std::vector<std::string> lines;
    std::istringstream text(readFile(sandbox().log));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

// Empties the log, so that a test waits for its own launches only; every
// test waits for each launch it makes, so none writes after this.
void clearLaunches() { std::ofstream(sandbox().log, std::ios::binary | std::ios::trunc); }

bool launched(const std::string &line) {
    return test_support::eventually([&] {
        const std::vector<std::string> lines = launches();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    });
}

// GIO hands a %u handler a local file as its path (GLib 2.74), or else as
// its URI.
bool launchedWithFile(const std::string &tag, const fs::path &file) {
    return test_support::eventually([&] {
        const std::vector<std::string> lines = launches();
        for (const std::string &line :
             {tag + " " + file.string(), tag + " " + platform::Url::file_url(file).text()}) {
            if (std::find(lines.begin(), lines.end(), line) != lines.end()) return true;
        }
        return false;
    });
}

// No child of ours is left, running or a zombie.
bool noChildren() {
    int status = 0;
    return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

// --- The shared workspace ---------------------------------------------------

TEST(WorkspaceShared, IsTheDesktopsUntilReplaced) {
    const std::shared_ptr<Workspace> desktop = Workspace::shared();
    ASSERT_NE(desktop, nullptr);
    EXPECT_NE(dynamic_cast<DesktopWorkspace *>(desktop.get()), nullptr);
    EXPECT_EQ(Workspace::shared(), desktop);

    const auto recording = std::make_shared<RecordingWorkspace>();
    EXPECT_EQ(Workspace::replaceShared(recording), desktop);
    EXPECT_EQ(Workspace::shared(), recording);

    // Null puts the desktop's back.
    EXPECT_EQ(Workspace::replaceShared(nullptr), recording);
    EXPECT_NE(dynamic_cast<DesktopWorkspace *>(Workspace::shared().get()), nullptr);
}

TEST(WorkspaceShared, ScopedRecordingWorkspaceReplacesForTheScope) {
    const std::shared_ptr<Workspace> before = Workspace::shared();
    {
        platform::ScopedRecordingWorkspace recording;
        EXPECT_EQ(Workspace::shared().get(), &*recording);
        recording->acceptScheme("https");
        EXPECT_TRUE(Workspace::shared()->openURL("https://example.org/", true));
        EXPECT_EQ(recording->openedURLs(), std::vector<std::string>{"https://example.org/"});
    }
    EXPECT_EQ(Workspace::shared(), before);
}

// --- RecordingWorkspace -----------------------------------------------------

TEST(RecordingWorkspace, RecordsEveryCallAndAcceptsOnlyItsSchemes) {
    RecordingWorkspace workspace;
    workspace.acceptScheme("HTTPS");
    workspace.acceptScheme("x-apple.systempreferences");

    EXPECT_TRUE(workspace.openURL("https://example.org/a", true));
    EXPECT_TRUE(workspace.openURL("HtTpS://example.org/b", false));
    EXPECT_TRUE(workspace.openURL("X-Apple.SystemPreferences:com.apple.preference", false));
    EXPECT_FALSE(workspace.openURL("mailto:someone@example.org", true));
    EXPECT_FALSE(workspace.openURL("no scheme here", false));
    EXPECT_FALSE(workspace.openURL("", false));
    EXPECT_TRUE(workspace.openApplication("/apps/one.desktop"));
    EXPECT_TRUE(workspace.revealFolder("/some/folder"));

    using Call = RecordingWorkspace::Call;
    const std::vector<RecordingWorkspace::Record> expected = {
        {Call::openURL, "https://example.org/a", true},
        {Call::openURL, "HtTpS://example.org/b", false},
        {Call::openURL, "X-Apple.SystemPreferences:com.apple.preference", false},
        {Call::openURL, "mailto:someone@example.org", true},
        {Call::openURL, "no scheme here", false},
        {Call::openURL, "", false},
        {Call::openApplication, "/apps/one.desktop", false},
        {Call::revealFolder, "/some/folder", false},
    };
    EXPECT_EQ(workspace.records(), expected);
    EXPECT_EQ(workspace.openedURLs(),
              (std::vector<std::string>{"https://example.org/a", "HtTpS://example.org/b",
                                        "X-Apple.SystemPreferences:com.apple.preference",
                                        "mailto:someone@example.org", "no scheme here", ""}));
    workspace.clear();
    EXPECT_TRUE(workspace.records().empty());
}

TEST(RecordingWorkspace, AnswersTheApplicationsInstalled) {
    RecordingWorkspace workspace;
    EXPECT_EQ(workspace.applicationURL("org.example.App"), std::nullopt);
    workspace.installApplication("org.example.App", "/apps/first.desktop");
    EXPECT_EQ(workspace.applicationURL("org.example.App"), fs::path("/apps/first.desktop"));
    workspace.installApplication("org.example.App", "/apps/second.desktop");
    EXPECT_EQ(workspace.applicationURL("org.example.App"), fs::path("/apps/second.desktop"));
    EXPECT_EQ(workspace.applicationURL("org.example.Other"), std::nullopt);
    workspace.removeApplication("org.example.App");
    EXPECT_EQ(workspace.applicationURL("org.example.App"), std::nullopt);
    EXPECT_TRUE(workspace.records().empty());
}

TEST(RecordingWorkspace, RecordsFromManyThreads) {
    RecordingWorkspace workspace;
    workspace.acceptScheme("https");
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                if (workspace.openURL("https://example.org/" + std::to_string(i), false)) ++accepted;
                workspace.installApplication("id" + std::to_string(i), "/apps/x.desktop");
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(accepted.load(), 400);
    EXPECT_EQ(workspace.records().size(), 400u);
    EXPECT_EQ(workspace.applicationURL("id99"), fs::path("/apps/x.desktop"));
}

// --- DesktopWorkspace: URLs -------------------------------------------------

TEST(DesktopWorkspace, OpensAURLWithTheDefaultHandlerOfItsScheme) {
    clearLaunches();
    DesktopWorkspace workspace;
    EXPECT_TRUE(workspace.openURL("x-lumetta-test:hello/world?x=1", true));
    EXPECT_TRUE(launched("url x-lumetta-test:hello/world?x=1"));
    // The scheme is taken in any case; activates false is accepted too.
    EXPECT_TRUE(workspace.openURL("X-Lumetta-Test:upper", false));
    EXPECT_TRUE(launched("url x-lumetta-test:upper"));

    // The URL is one argument; nothing in it reaches a shell.
    const fs::path planted = sandbox().root / "planted";
    const std::string hostile = "x-lumetta-test:a;touch%20" + planted.string() + ";$(id)'";
    EXPECT_TRUE(workspace.openURL(hostile, true));
    EXPECT_TRUE(launched("url " + hostile));
    EXPECT_FALSE(fs::exists(planted));

    // The handlers are not left as children of ours (none is ever a zombie).
    EXPECT_TRUE(noChildren());
}

TEST(DesktopWorkspace, IsFalseForAURLWithoutHandlerOrThatDoesNotParse) {
    DesktopWorkspace workspace;
    EXPECT_FALSE(workspace.openURL("x-apple.systempreferences:", true));
    EXPECT_FALSE(workspace.openURL(
        "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles", true));
    EXPECT_FALSE(workspace.openURL("x-lumetta-unhandled:anything", true));
    EXPECT_FALSE(workspace.openURL("", true));
    EXPECT_FALSE(workspace.openURL("not a url", true));
    EXPECT_FALSE(workspace.openURL("relative/reference", true));
    EXPECT_FALSE(workspace.openURL(std::string("x-lumetta-test:a\0b", 18), true));
    EXPECT_FALSE(workspace.openURL("x-lumetta-test:with space", true));
    // A file URL of another host, or of a file that does not exist.
    EXPECT_FALSE(workspace.openURL("file://elsewhere/tmp/note.txt", true));
    EXPECT_FALSE(
        workspace.openURL(platform::Url::file_url(sandbox().files() / "absent.txt").text(), true));
}

TEST(DesktopWorkspace, OpensAFileURLWithTheDefaultHandlerOfTheFilesType) {
    clearLaunches();
    DesktopWorkspace workspace;
    const fs::path note = sandbox().files() / "note.txt";
    EXPECT_TRUE(workspace.openURL(platform::Url::file_url(note).text(), true));
    // The text handler takes paths (%f): GIO gives it the path.
    EXPECT_TRUE(launched("text " + note.string()));

    const fs::path folder = sandbox().files() / "folder";
    EXPECT_TRUE(workspace.openURL(platform::Url::file_url(folder).text(), false));
    EXPECT_TRUE(launchedWithFile("folder", folder));
    EXPECT_TRUE(noChildren());
}

// --- DesktopWorkspace: applications -----------------------------------------

TEST(DesktopWorkspace, FindsAnApplicationAfreshInTheDataFoldersInOrder) {
    DesktopWorkspace workspace;
    const std::string id = "org.example.LumettaFresh";
    const fs::path user = sandbox().dataHome() / "applications" / (id + ".desktop");
    const fs::path first = sandbox().systemData1() / "applications" / (id + ".desktop");
    const fs::path second = sandbox().systemData2() / "applications" / (id + ".desktop");
    const std::string entry = desktopEntry("Fresh", sandbox().record.string() + " fresh");

    EXPECT_EQ(workspace.applicationURL(id), std::nullopt);
    ASSERT_TRUE(writeFile(second, entry));
    EXPECT_EQ(workspace.applicationURL(id), second);
    // A folder of the name is not an entry: the next folder's file is.
    std::error_code error;
    fs::create_directories(first, error);
    EXPECT_EQ(workspace.applicationURL(id), second);
    fs::remove(first, error);
    ASSERT_TRUE(writeFile(first, entry));
    EXPECT_EQ(workspace.applicationURL(id), first);
    ASSERT_TRUE(writeFile(user, entry));
    EXPECT_EQ(workspace.applicationURL(id), user);

    fs::remove(user, error);
    fs::remove(first, error);
    EXPECT_EQ(workspace.applicationURL(id), second);
    fs::remove(second, error);
    EXPECT_EQ(workspace.applicationURL(id), std::nullopt);

    // A link to an entry counts as the entry.
    fs::create_symlink(sandbox().dataHome() / "applications" / "lumetta-test-app.desktop", user,
                       error);
    ASSERT_FALSE(error);
    EXPECT_EQ(workspace.applicationURL(id), user);
    fs::remove(user, error);
}

TEST(DesktopWorkspace, FindsNoApplicationForAnIdentifierThatIsNotAPlainName) {
    DesktopWorkspace workspace;
    EXPECT_EQ(workspace.applicationURL("lumetta-test-app"),
              sandbox().dataHome() / "applications" / "lumetta-test-app.desktop");
    EXPECT_EQ(workspace.applicationURL(""), std::nullopt);
    EXPECT_EQ(workspace.applicationURL("."), std::nullopt);
    EXPECT_EQ(workspace.applicationURL(".."), std::nullopt);
    EXPECT_EQ(workspace.applicationURL("../applications/lumetta-test-app"), std::nullopt);
    EXPECT_EQ(workspace.applicationURL("applications/lumetta-test-app"), std::nullopt);
    EXPECT_EQ(workspace.applicationURL(std::string("lumetta-test-app\0x", 18)), std::nullopt);
}

TEST(DesktopWorkspace, LooksInTheHomeFolderWithoutXdgDataHome) {
    const fs::path folder = sandbox().home() / ".local" / "share" / "applications";
    ASSERT_TRUE(writeFile(folder / "lumetta-test-home.desktop", desktopEntry("Home", "/bin/true")));
    DesktopWorkspace workspace;
    {
        test_support::ScopedEnv noDataHome("XDG_DATA_HOME", std::nullopt);
        EXPECT_EQ(platform::userApplicationsFolder(), folder);
        EXPECT_EQ(workspace.applicationURL("lumetta-test-home"), folder / "lumetta-test-home.desktop");
    }
    {
        // A relative XDG_DATA_HOME is ignored, as the XDG specification says.
        test_support::ScopedEnv relative("XDG_DATA_HOME", "relative/data");
        EXPECT_EQ(platform::userApplicationsFolder(), folder);
    }
    EXPECT_EQ(platform::userApplicationsFolder(), sandbox().dataHome() / "applications");
    EXPECT_EQ(workspace.applicationURL("lumetta-test-home"), std::nullopt);
}

TEST(DesktopWorkspace, OpensAnApplication) {
    clearLaunches();
    DesktopWorkspace workspace;
    EXPECT_TRUE(workspace.openApplication(sandbox().dataHome() / "applications" /
                                          "lumetta-test-app.desktop"));
    EXPECT_TRUE(launched("app"));
    EXPECT_TRUE(noChildren());

    EXPECT_FALSE(workspace.openApplication(sandbox().dataHome() / "applications" / "absent.desktop"));
    EXPECT_FALSE(workspace.openApplication(sandbox().files() / "note.txt"));
    EXPECT_FALSE(workspace.openApplication(sandbox().files() / "folder"));
    EXPECT_FALSE(workspace.openApplication(sandbox().dataHome() / "applications" /
                                           "lumetta-test-missing-program.desktop"));
    EXPECT_FALSE(workspace.openApplication(""));
}

TEST(DesktopWorkspace, RevealsAFolderWithTheFolderHandler) {
    clearLaunches();
    DesktopWorkspace workspace;
    const fs::path folder = sandbox().files() / "folder";
    EXPECT_TRUE(workspace.revealFolder(folder));
    EXPECT_TRUE(launchedWithFile("folder", folder));
    EXPECT_TRUE(noChildren());

    EXPECT_FALSE(workspace.revealFolder(sandbox().files() / "absent"));
    EXPECT_FALSE(workspace.revealFolder(sandbox().files() / "note.txt"));
    EXPECT_FALSE(workspace.revealFolder(""));
}

// --- Registering a scheme handler -------------------------------------------

// What `gio mime TYPE`, run as a child process (so with GIO's folders read
// afresh), names as the default application of a type; empty for none.
std::string defaultHandlerByGioTool(const std::string &contentType) {
    test_support::ToolRun run;
    {
        // Untranslated; the quotes around the type depend on the charset.
        test_support::ScopedEnv locale("LC_ALL", "C.UTF-8");
        run = test_support::run_program("/usr/bin/gio", {"mime", contentType});
    }
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string line = run.out.substr(0, run.out.find('\n'));
    const std::string::size_type colon = line.rfind(": ");
    if (line.rfind("Default application for ", 0) != 0 || colon == std::string::npos) return {};
    return line.substr(colon + 2);
}

TEST(WorkspaceSchemeHandler, WritesTheEntryAndMakesItTheDefault) {
    clearLaunches();
    // A scheme of its own each time the test runs (--gtest_repeat).
    static int runs = 0;
    const std::string scheme = "x-lumetta-registered" + std::to_string(++runs);
    const std::string file = "lumetta-test-" + scheme + ".desktop";
    const std::string type = "x-scheme-handler/" + scheme;

    // GIO reads the data folders here first when this test runs alone, and
    // has read them long before when it runs after the others: both ways
    // the entry must be found, so make sure GIO has looked.
    DesktopWorkspace workspace;
    EXPECT_FALSE(workspace.openURL(scheme + ":before", true));

    // A program whose path must be quoted in the Exec line.
    const fs::path program = sandbox().root / "handler dir" / "record's $handler";
    ASSERT_TRUE(writeFile(program, handlerScript("registered"), true));

    // The scheme is written lower-cased.
    std::string written = scheme;
    written[0] = 'X';
    const std::optional<fs::path> entry =
        platform::registerURLSchemeHandler(file, "Lumetta Test\\Handler", program, written);
    ASSERT_EQ(entry, sandbox().dataHome() / "applications" / file);
    EXPECT_EQ(readFile(*entry), "[Desktop Entry]\n"
                                "Type=Application\n"
                                "Name=Lumetta Test\\\\Handler\n"
                                "Exec=\"" + sandbox().root.string() +
                                    "/handler dir/record's \\\\$handler\" %u\n"
                                "MimeType=" + type + ";\n"
                                "NoDisplay=true\n"
                                "Terminal=false\n");

    // GIO recorded the entry by its id (and saved no copy of its own).
    EXPECT_NE(readFile(sandbox().configHome() / "mimeapps.list").find(type + "=" + file),
              std::string::npos);
    for (const fs::directory_entry &found :
         fs::directory_iterator(sandbox().dataHome() / "applications")) {
        EXPECT_NE(found.path().filename().string().rfind("userapp-", 0), 0u) << found.path();
    }
    // Another process sees it as the default, and the other defaults stay.
    EXPECT_EQ(defaultHandlerByGioTool(type), file);
    EXPECT_EQ(defaultHandlerByGioTool("x-scheme-handler/x-lumetta-test"), "lumetta-test-url.desktop");
    EXPECT_EQ(defaultHandlerByGioTool("x-scheme-handler/x-lumetta-unhandled"), "");

    // And this one launches it: the quoted program path comes back whole.
    EXPECT_TRUE(workspace.openURL(scheme + ":after?q=1", true));
    EXPECT_TRUE(launched("registered " + scheme + ":after?q=1"));
    EXPECT_TRUE(noChildren());
}

TEST(WorkspaceSchemeHandler, QuotesEveryReservedCharacterOfTheProgram) {
    clearLaunches();
    static int runs = 0;
    const std::string scheme = "x-lumetta-odd" + std::to_string(++runs);
    // Every character the Exec rules reserve, a tab and a newline.
    const fs::path program =
        sandbox().root / "odd bin" / "a\tb\nc \"q\" 'p' `t` \\b $v ~h *?#();&|<>";
    ASSERT_TRUE(writeFile(program, handlerScript("odd"), true));
    const std::optional<fs::path> entry =
        platform::registerURLSchemeHandler("lumetta-test-" + scheme + ".desktop", "Odd", program, scheme);
    ASSERT_TRUE(entry.has_value());
    const std::string text = readFile(*entry);
    EXPECT_NE(text.find("\nExec=\"" + sandbox().root.string() +
                        "/odd bin/a\\tb\\nc \\\\\"q\\\\\" 'p' \\\\`t\\\\` "
                        "\\\\\\\\b \\\\$v ~h *?#();&|<>\" %u\n"),
              std::string::npos)
        << text;
    // GIO reads the program back whole.
    EXPECT_TRUE(DesktopWorkspace().openURL(scheme + ":x", true));
    EXPECT_TRUE(launched("odd " + scheme + ":x"));
}

TEST(WorkspaceSchemeHandler, WritesAPercentInTheProgramAsTwo) {
    clearLaunches();
    static int runs = 0;
    const std::string scheme = "x-lumetta-percent" + std::to_string(++runs);
    // "%u" and "%f" would be field codes if they were not doubled.
    const fs::path plain = sandbox().root / "100%u" / "rate%f";
    const fs::path spaced = sandbox().root / "100% done" / "rate%u";
    for (const fs::path &program : {plain, spaced}) {
        ASSERT_TRUE(writeFile(program, handlerScript("percent"), true));
    }
    const std::optional<fs::path> entry = platform::registerURLSchemeHandler(
        "lumetta-test-" + scheme + ".desktop", "Percent", plain, scheme);
    ASSERT_TRUE(entry.has_value());
    EXPECT_NE(readFile(*entry).find("\nExec=/usr/bin/env " + sandbox().root.string() +
                                    "/100%%u/rate%%f %u\n"),
              std::string::npos)
        << readFile(*entry);
    EXPECT_TRUE(DesktopWorkspace().openURL(scheme + ":a", true));
    EXPECT_TRUE(launched("percent " + scheme + ":a"));

    // Quoted as well, and registering again replaces the entry GIO knows.
    ASSERT_EQ(platform::registerURLSchemeHandler("lumetta-test-" + scheme + ".desktop", "Percent",
                                                 spaced, scheme),
              entry);
    EXPECT_NE(readFile(*entry).find("\nExec=/usr/bin/env \"" + sandbox().root.string() +
                                    "/100%% done/rate%%u\" %u\n"),
              std::string::npos)
        << readFile(*entry);
    EXPECT_TRUE(DesktopWorkspace().openURL(scheme + ":b", true));
    EXPECT_TRUE(launched("percent " + scheme + ":b"));
    EXPECT_TRUE(noChildren());
}

TEST(WorkspaceSchemeHandler, LeavesAPlainProgramPathUnquoted) {
    clearLaunches();
    const std::optional<fs::path> entry = platform::registerURLSchemeHandler(
        "lumetta-test-plain.desktop", " Plain", sandbox().record, "x-lumetta-plain");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(readFile(*entry), "[Desktop Entry]\n"
                                "Type=Application\n"
                                "Name=\\sPlain\n"
                                "Exec=" + sandbox().record.string() + " %u\n"
                                "MimeType=x-scheme-handler/x-lumetta-plain;\n"
                                "NoDisplay=true\n"
                                "Terminal=false\n");
    // Registering again replaces the entry and stays the default.
    EXPECT_EQ(platform::registerURLSchemeHandler("lumetta-test-plain.desktop", "Plain",
                                                 sandbox().record, "x-lumetta-plain"),
              entry);
    EXPECT_NE(readFile(*entry).find("\nName=Plain\n"), std::string::npos);
    EXPECT_TRUE(DesktopWorkspace().openURL("x-lumetta-plain:x", true));
    EXPECT_TRUE(launched("x-lumetta-plain:x"));
}

TEST(WorkspaceSchemeHandler, RefusesWhatItCannotWriteAsAnEntry) {
    const fs::path program = sandbox().record;
    const auto refused = [&](std::string_view file, std::string_view name, const fs::path &path,
                             std::string_view scheme) {
        return !platform::registerURLSchemeHandler(file, name, path, scheme).has_value();
    };
    for (const std::string_view file :
         {"", ".desktop", "a/b.desktop", "../b.desktop", "b.txt", "b.desktop.bak", "..", "."}) {
        EXPECT_TRUE(refused(file, "Name", program, "x-lumetta-refused")) << file;
    }
    EXPECT_TRUE(refused(std::string("a\0b.desktop", 11), "Name", program, "x-lumetta-refused"));
    for (const std::string_view scheme : {"", "x lumetta", "x/lumetta", "x:lumetta", "é", "x_y"}) {
        EXPECT_TRUE(refused("lumetta-test-refused.desktop", "Name", program, scheme)) << scheme;
    }
    EXPECT_TRUE(refused("lumetta-test-refused.desktop", "", program, "x-lumetta-refused"));
    EXPECT_TRUE(refused("lumetta-test-refused.desktop", "\xff", program, "x-lumetta-refused"));
    EXPECT_TRUE(refused("lumetta-test-refused.desktop", "Name", "bin/record", "x-lumetta-refused"));
    EXPECT_TRUE(refused("lumetta-test-refused.desktop", "Name", sandbox().root / "bin" / "absent",
                        "x-lumetta-refused"));
    // A program run through env must not look like a variable to it.
    const fs::path percent = sandbox().root / "bin" / "rate=100%u";
    ASSERT_TRUE(writeFile(percent, handlerScript("percent"), true));
    EXPECT_TRUE(refused("lumetta-test-refused.desktop", "Name", percent, "x-lumetta-refused"));
    const fs::path control = sandbox().root / "bin" / "bell\a";
    ASSERT_TRUE(writeFile(control, handlerScript("control"), true));
    EXPECT_TRUE(refused("lumetta-test-refused.desktop", "Name", control, "x-lumetta-refused"));
    // Not executable.
    EXPECT_TRUE(refused("lumetta-test-refused.desktop", "Name", sandbox().files() / "note.txt",
                        "x-lumetta-refused"));
    EXPECT_FALSE(fs::exists(sandbox().dataHome() / "applications" / "lumetta-test-refused.desktop"));
}

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!prepareSandbox()) {
        std::fprintf(stderr, "cannot prepare the sandbox of the workspace tests\n");
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    fs::remove_all(sandbox().root, ignored);
    return result;
}
