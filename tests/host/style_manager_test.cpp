/*
 * Checks how a stylesheet becomes the custom style, by import, by selection or by the repair at
 * launch, and what the settings hold afterwards. The fixture resets the settings and the Custom
 * Styles folder through LTQLPreferences, and the tests then act through LTQLStyleManager. A
 * success stores a path, turns the style on and moves the render generation on by one; a refusal
 * must leave a Snapshot of these three unchanged. The readability check and the copy hook are
 * shared by the whole process, so they are cleared before and after each test. One import runs in
 * a child process, because a signal has to kill it in the middle of a write.
 */
#include "host/style_manager.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "host/host_preferences.h"
#include "preview/ltql_preferences.h"
#include "temp_folder.h"

namespace fs = std::filesystem;
using LTQLStyleManager::SelectCustomStyleError;

namespace {

// A file that cannot be opened reads as an empty string, so comparing with text that is not empty
// also proves that the file exists.
std::string contents(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes missing parent folders first and replaces what an existing file held.
void writeFile(const fs::path &path, const std::string &content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Lists hidden names too, so leftovers of an unfinished copy show up. A folder that cannot be
// opened gives an empty set rather than an exception.
std::set<std::string> folderNames(const fs::path &folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(folder, ec)) names.insert(entry.path().filename().string());
    return names;
}

TEST(StyleManagerErrors, DescriptionsAreTheUserFacingTexts) {
    EXPECT_EQ(LTQLStyleManager::description(SelectCustomStyleError::outsideCustomStylesFolder),
              "Select a CSS file inside the Custom Styles folder, or use Import\u2026 to copy one in.");
    EXPECT_EQ(LTQLStyleManager::description(SelectCustomStyleError::unreadable),
              "That CSS file could not be read.");
}

// Fresh settings, an empty Custom Styles folder, a real readability check
// and no copy hook for every test; a folder outside the container for
// styles chosen elsewhere.
class StyleManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        LTQLPreferences::registerPreferenceDefaults();
        LTQLPreferences::setCustomStylePath(std::nullopt);
        LTQLPreferences::setUseCustomStyle(false);
        std::error_code ignored;
        // A style left by an earlier test would take a name that the next one expects to be free.
        // The folder is therefore removed whole and made anew just below.
        fs::remove_all(folder(), ignored);
        LTQLPreferences::ensureCustomStylesFolder();
        LTQLStyleManager::setReadabilityCheck({});
        LTQLStyleManager::setBeforeCopyHook({});
    }
    // A hook may hold references to the local variables of its test, so none may stay set once the
    // test has returned.
    void TearDown() override {
        LTQLStyleManager::setReadabilityCheck({});
        LTQLStyleManager::setBeforeCopyHook({});
    }

    static fs::path folder() { return LTQLPreferences::customStylesFolderURL(); }
    static fs::path containerFolder() { return folder().parent_path(); }

    // Turns the custom style on with `path` stored.
    static void storeStyle(const std::optional<std::string> &path) {
        LTQLPreferences::setCustomStylePath(path);
        LTQLPreferences::setUseCustomStyle(true);
    }

    // Makes every path for which `unreadable` holds unreadable.
    static void makeUnreadable(std::function<bool(const fs::path &)> unreadable) {
        LTQLStyleManager::setReadabilityCheck([unreadable](const fs::path &path) {
            // The real access check still counts, so a missing file stays unreadable whatever the
            // predicate says. Taking away permission bits would not do the same job, because root
            // can read such files anyway.
            return !unreadable(path) && ::access(path.c_str(), R_OK) == 0;
        });
    }

    // The generation is part of the comparison, so an operation that writes the old values back
    // but still asks for a new render is noticed as a change.
    struct Snapshot {
        bool use;
        std::optional<std::string> path;
        std::int64_t generation;
        bool operator==(const Snapshot &) const = default;
    };
    static Snapshot snapshot() {
        return {LTQLPreferences::useCustomStyleValue(), LTQLPreferences::customStylePathValue(),
                LTQLPreferences::previewRenderGenerationValue()};
    }

    test_support::TempFolder outside_{"style-outside", {.resolve_links = true}};
};

TEST_F(StyleManagerTest, ImportCopiesUnderTheNextFreeNameAndSelectsTheCopy) {
    // The number goes before the last extension, whose case is kept: "a.b.CSS" becomes
    // "a.b-1.CSS". A name without an extension gets ".css", so "theme" is stored as "theme.css".
    const struct {
        std::string source_name;
        std::vector<std::string> expected;  // one import per entry
    } cases[] = {
        {"Dark.css", {"Dark.css", "Dark-1.css", "Dark-2.css"}},
        {"theme", {"theme.css", "theme-1.css"}},
        {"a.b.CSS", {"a.b.CSS", "a.b-1.CSS"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source_name);
        const fs::path source = outside_ / c.source_name;
        // The source keeps its name while its text changes with i. For "Dark.css" the first round
        // takes the plain name, the second finds it taken and gets "Dark-1.css", and the third
        // gets "Dark-2.css".
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const std::string content = "body { order: " + std::to_string(i) + "; }";
            writeFile(source, content);
            // Read just before the import, so that the check below counts this import alone.
            // Storing the path and turning the style on must together make one step, not two.
            const std::int64_t generation = LTQLPreferences::previewRenderGenerationValue();

            const auto result = LTQLStyleManager::importCustomStyle(source);

            ASSERT_TRUE(std::holds_alternative<std::string>(result));
            const fs::path copy = folder() / c.expected[i];
            // The returned path and the stored path are both that of the copy, never that of the
            // source.
            EXPECT_EQ(std::get<std::string>(result), copy.string());
            EXPECT_EQ(contents(copy), content);
            EXPECT_EQ(LTQLPreferences::customStylePathValue(), copy.string());
            EXPECT_TRUE(LTQLPreferences::useCustomStyleValue());
            EXPECT_EQ(LTQLPreferences::previewRenderGenerationValue(), generation + 1);
        }
        // Earlier copies keep their own contents.
        EXPECT_EQ(contents(folder() / c.expected[0]), "body { order: 0; }");
    }
}

TEST_F(StyleManagerTest, ImportNeverReplacesANameTakenJustBeforeTheCopy) {
    const fs::path source = outside_ / "Dark.css";
    writeFile(source, "mine");
    int calls = 0;
    LTQLStyleManager::setBeforeCopyHook([&](const fs::path &destination) {
        // The first call puts a file at the chosen destination after the name was found free.
        // Later calls do nothing, so the second attempt, with "Dark-1.css", can succeed.
        if (calls++ == 0) writeFile(destination, "theirs");
    });

    const auto result = LTQLStyleManager::importCustomStyle(source);

    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result), (folder() / "Dark-1.css").string());
    // A copy that overwrote its destination would leave "mine" here.
    EXPECT_EQ(contents(folder() / "Dark.css"), "theirs");
    EXPECT_EQ(contents(folder() / "Dark-1.css"), "mine");
    EXPECT_EQ(LTQLPreferences::customStylePathValue(), (folder() / "Dark-1.css").string());
}

TEST_F(StyleManagerTest, FailedImportReturnsTheErrorAndWritesNothing) {
    using LTQLStyleManager::ImportCustomStyleError;
    // The name ends in ".css", so only the kind of the file can be the reason for refusing it.
    fs::create_directories(outside_ / "Folder.css");
    // Nobody ever writes to the FIFO: opening it to read would wait for ever.
    ASSERT_EQ(::mkfifo((outside_ / "Pipe.css").c_str(), 0600), 0);
    const fs::path huge = outside_ / "Huge.css";
    writeFile(huge, "");
    // Growing the empty file sets its size without writing the data, so going one byte over the
    // limit costs little time or disk space.
    fs::resize_file(huge, LTQLStyleManager::kMaxCustomStyleBytes + 1);
    const struct {
        fs::path source;
        std::error_code error;
    } cases[] = {
        {outside_ / "Missing.css", std::make_error_code(std::errc::no_such_file_or_directory)},
        {outside_ / "Folder.css", ImportCustomStyleError::notARegularFile},
        {outside_ / "Pipe.css", ImportCustomStyleError::notARegularFile},
        {"/dev/zero", ImportCustomStyleError::notARegularFile},
        {huge, ImportCustomStyleError::tooLarge},
    };
    // With a style already chosen, a failed import that cleared or replaced the setting would
    // show. The path is only stored, so it need not exist.
    storeStyle("/elsewhere/Before.css");
    const Snapshot before = snapshot();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        const auto result = LTQLStyleManager::importCustomStyle(c.source);
        ASSERT_TRUE(std::holds_alternative<std::error_code>(result));
        // Two error codes are equal only if both number and category match, so a missing source
        // must be reported in the generic category.
        EXPECT_EQ(std::get<std::error_code>(result), c.error);
        EXPECT_EQ(snapshot(), before);
        // The set includes hidden names, so a temporary file left by a failed import would fail
        // this too.
        EXPECT_TRUE(folderNames(folder()).empty());
    }
    const std::string tooLarge = make_error_code(ImportCustomStyleError::tooLarge).message();
    EXPECT_NE(tooLarge.find("larger than 10 MiB"), std::string::npos) << tooLarge;

    // The limit itself is allowed.
    fs::resize_file(huge, LTQLStyleManager::kMaxCustomStyleBytes);
    // The same file at exactly the limit is accepted, so only sizes above it are too large.
    const auto result = LTQLStyleManager::importCustomStyle(huge);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(fs::file_size(std::get<std::string>(result)), LTQLStyleManager::kMaxCustomStyleBytes);
}

// Runs "lumetta-quick-look --import-style `source`" with the files it
// writes capped at `cap` bytes, so that the signal of the cap kills it in
// the middle of a write; its wait status.
int importWithFileSizeCap(const fs::path &source, rlim_t cap) {
    // execv takes pointers to writable characters, hence these local strings. They are built
    // before the fork, so the child has no memory to allocate.
    std::string program = LUMETTA_QUICK_LOOK_PATH;
    std::string option = "--import-style";
    std::string file = source.string();
    char *const argv[] = {program.data(), option.data(), file.data(), nullptr};
    // Soft and hard limit are both the cap. Limits survive execv, so they hold for the program
    // that the child becomes.
    const rlimit limit{cap, cap};
    // The default action of SIGXFSZ also dumps core; a limit of zero keeps a core file from being
    // written.
    const rlimit noCore{0, 0};
    const pid_t child = ::fork();
    if (child == 0) {
        // An ignored signal stays ignored across execv. The write would then fail with an error
        // instead of killing the program, and the test would no longer see a sudden death.
        std::signal(SIGXFSZ, SIG_DFL);
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::execv(argv[0], argv);
        // Reached only when execv failed. _Exit leaves out the exit handlers and buffered output
        // that the child copied from the test process, which must run and be written once, in the
        // parent.
        std::_Exit(127);
    }
    int status = 0;
    // The value -1 does not count as death by a signal, so the caller's assertion fails for it.
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return status;
}

// An import killed half-way leaves no file under the style's name, nothing
// a style list would show, and the settings as they were.
TEST_F(StyleManagerTest, AnImportKilledHalfWayLeavesNoStyle) {
    const fs::path source = outside_ / "Dark.css";
    // 1 MiB against a cap of 64 KiB: the signal comes when a sixteenth of the copy has been
    // written.
    writeFile(source, std::string(1024 * 1024, 'x'));
    storeStyle("/elsewhere/Before.css");
    const Snapshot before = snapshot();

    const int status = importWithFileSizeCap(source, 64 * 1024);
    // Checked first, because an import that ended in another way would make the checks below say
    // nothing about an interrupted copy.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;

    EXPECT_EQ(snapshot(), before);
    // A leftover is allowed as long as its name starts with a dot and does not end in ".css".
    for (const std::string &name : folderNames(folder())) {
        EXPECT_EQ(name.front(), '.') << name;
        EXPECT_NE(fs::path(name).extension(), ".css") << name;
    }
    // The next import takes the name.
    const auto result = LTQLStyleManager::importCustomStyle(source);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result), (folder() / "Dark.css").string());
}

TEST_F(StyleManagerTest, FreeNameSkipsEveryTakenNameIncludingDanglingLinks) {
    writeFile(folder() / "Dark.css", "x");
    // A folder occupies a name just as a file does.
    fs::create_directory(folder() / "Dark-1.css");
    // The target does not exist, and fs::exists follows links, so it would call this name free.
    // The search has to look at the link itself.
    fs::create_symlink(outside_ / "gone.css", folder() / "Dark-2.css");

    // Only the last part of the given path counts; "/anywhere" need not exist. Dark.css,
    // Dark-1.css and Dark-2.css are taken, so the number reaches 3.
    EXPECT_EQ(LTQLStyleManager::uniqueCustomStyleURL("/anywhere/Dark.css"), folder() / "Dark-3.css");
    EXPECT_EQ(LTQLStyleManager::uniqueCustomStyleURL("/anywhere/Light.css"), folder() / "Light.css");
    // The call only proposes a name and creates nothing, so the name can still be taken before a
    // copy is made.
    EXPECT_FALSE(fs::exists(folder() / "Light.css"));
}

TEST_F(StyleManagerTest, SelectRefusesPathsOutsideTheFolderAndUnreadableFiles) {
    // This folder's path begins with the text of the Custom Styles path. A plain comparison of
    // prefixes would take it for the inside.
    writeFile(containerFolder() / "Custom Styles Old" / "x.css", "old");
    writeFile(outside_ / "out.css", "out");
    // The link lies in the folder but its target does not, and the target decides.
    fs::create_symlink(outside_ / "out.css", folder() / "link.css");
    writeFile(folder() / "locked.css", "locked");
    makeUnreadable([](const fs::path &path) { return path.filename() == "locked.css"; });

    // The first three rows all lead to the folder itself, which is not a style in it. The last two
    // lie inside, so they pass the test of place and fail only for being unreadable; a missing
    // file gives the same error.
    const struct {
        fs::path path;
        SelectCustomStyleError error;
    } cases[] = {
        {folder(), SelectCustomStyleError::outsideCustomStylesFolder},
        {folder().string() + "/", SelectCustomStyleError::outsideCustomStylesFolder},
        {folder() / "sub" / "..", SelectCustomStyleError::outsideCustomStylesFolder},
        {containerFolder() / "Custom Styles Old" / "x.css", SelectCustomStyleError::outsideCustomStylesFolder},
        {folder() / ".." / "Custom Styles Old" / "x.css", SelectCustomStyleError::outsideCustomStylesFolder},
        {folder() / "link.css", SelectCustomStyleError::outsideCustomStylesFolder},
        {outside_ / "out.css", SelectCustomStyleError::outsideCustomStylesFolder},
        {folder() / "locked.css", SelectCustomStyleError::unreadable},
        {folder() / "missing.css", SelectCustomStyleError::unreadable},
    };
    storeStyle("/elsewhere/Before.css");
    const Snapshot before = snapshot();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const auto result = LTQLStyleManager::selectCustomStyle(c.path);
        ASSERT_TRUE(std::holds_alternative<SelectCustomStyleError>(result));
        EXPECT_EQ(std::get<SelectCustomStyleError>(result), c.error);
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(StyleManagerTest, SelectStoresTheResolvedPathAndTurnsTheStyleOn) {
    writeFile(folder() / "Dark.css", "dark");
    // A path through this link begins outside the folder yet ends inside it, the reverse of
    // link.css in the test above.
    fs::create_symlink(folder(), outside_ / "styles-link");
    // fs::canonical fails for a path that does not exist, so the file is written first.
    const fs::path resolved = fs::canonical(folder() / "Dark.css");
    // Three spellings of one file. The folder "sub" does not exist, so the second works only if
    // ".." is resolved without needing it on disk.
    const fs::path ways_in[] = {
        folder() / "Dark.css",
        folder() / "sub" / ".." / "Dark.css",
        outside_ / "styles-link" / "Dark.css",
    };
    for (const auto &path : ways_in) {
        SCOPED_TRACE(path);
        // Each round starts with nothing selected; otherwise the result of the round before would
        // satisfy the checks even if this call stored nothing.
        LTQLPreferences::setCustomStylePath(std::nullopt);
        LTQLPreferences::setUseCustomStyle(false);
        const std::int64_t generation = LTQLPreferences::previewRenderGenerationValue();

        const auto result = LTQLStyleManager::selectCustomStyle(path);

        ASSERT_TRUE(std::holds_alternative<std::string>(result));
        EXPECT_EQ(std::get<std::string>(result), resolved.string());
        EXPECT_EQ(LTQLPreferences::customStylePathValue(), resolved.string());
        EXPECT_TRUE(LTQLPreferences::useCustomStyleValue());
        EXPECT_EQ(LTQLPreferences::previewRenderGenerationValue(), generation + 1);
    }
}

TEST_F(StyleManagerTest, LaunchRepairCopiesAReadableOutsideStyleIn) {
    writeFile(outside_ / "Dark.css", "outside dark");
    // Takes the plain name, so the outside file of the same name must be copied in as
    // "Dark-1.css".
    writeFile(folder() / "Dark.css", "already here");
    writeFile(containerFolder() / "Custom Styles Old" / "Old.css", "old");
    writeFile(containerFolder() / "Elsewhere" / "Sneaky.css", "sneaky");
    // The rounds share one folder and earlier copies stay in it, so each expected name takes
    // account of the files already there.
    const struct {
        std::string stored;
        std::string copy_name;
        std::string content;
    } cases[] = {
        {(outside_ / "Dark.css").string(), "Dark-1.css", "outside dark"},
        {(containerFolder() / "Custom Styles Old" / "Old.css").string(), "Old.css", "old"},
        // Begins with the folder's path but leads out of it.
        {(folder() / ".." / "Elsewhere" / "Sneaky.css").string(), "Sneaky.css", "sneaky"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        storeStyle(c.stored);
        // Read after the style is stored, so that only the step made by the repair is counted.
        const std::int64_t generation = LTQLPreferences::previewRenderGenerationValue();

        // The result tells whether a repair was made: true here, and false when asked again at the
        // end of the round.
        EXPECT_TRUE(LTQLStyleManager::resolveCustomStyleAtLaunch());

        EXPECT_EQ(contents(folder() / c.copy_name), c.content);
        EXPECT_EQ(LTQLPreferences::customStylePathValue(), (folder() / c.copy_name).string());
        EXPECT_TRUE(LTQLPreferences::useCustomStyleValue());
        EXPECT_EQ(LTQLPreferences::previewRenderGenerationValue(), generation + 1);
        // The repaired setting needs no second repair.
        EXPECT_FALSE(LTQLStyleManager::resolveCustomStyleAtLaunch());
    }
    EXPECT_EQ(contents(folder() / "Dark.css"), "already here");
}

TEST_F(StyleManagerTest, LaunchRepairLeavesEverythingElseAlone) {
    writeFile(folder() / "Inside.css", "inside");
    writeFile(outside_ / "Locked.css", "locked");
    writeFile(outside_ / "Fine.css", "fine");
    // Leads to the container by another path, so a stored style can look like an outside one and
    // still resolve into the folder.
    fs::create_symlink(containerFolder(), outside_ / "container-link");
    makeUnreadable([](const fs::path &path) { return path.filename() == "Locked.css"; });
    // Each row has its own reason for no repair. "style off" names a readable outside file that
    // would be copied in if the style were on, so the switch alone decides there.
    const struct {
        const char *name;
        bool use;
        std::optional<std::string> stored;
    } cases[] = {
        {"style off", false, (outside_ / "Fine.css").string()},
        {"no path", true, std::nullopt},
        {"empty path", true, ""},
        {"inside", true, (folder() / "Inside.css").string()},
        {"inside through a linked container", true,
         (outside_ / "container-link" / "Custom Styles" / "Inside.css").string()},
        {"inside through ..", true, (folder() / ".." / "Custom Styles" / "Inside.css").string()},
        {"unreadable", true, (outside_ / "Locked.css").string()},
        {"missing", true, (outside_ / "Missing.css").string()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LTQLPreferences::setCustomStylePath(c.stored);
        // The switch is set by itself, as storeStyle would turn the style on in every row.
        LTQLPreferences::setUseCustomStyle(c.use);
        const Snapshot before = snapshot();

        EXPECT_FALSE(LTQLStyleManager::resolveCustomStyleAtLaunch());

        EXPECT_EQ(snapshot(), before);
        // The folder must hold just the one file written above, so a copy made and then not
        // selected would also fail the test.
        EXPECT_EQ(folderNames(folder()), std::set<std::string>{"Inside.css"});
    }
}

TEST_F(StyleManagerTest, StatusMessageWarnsAboutAMissingOrUnreadableStyle) {
    // Expected for an empty stored path as well as for none at all.
    const std::string no_file =
        "No custom CSS file selected. Select or import a stylesheet, or turn off Use Custom Style.";
    // Expected for every stored path that cannot be read, including one whose file is missing.
    const std::string unreadable =
        "This CSS path is not readable by the Quick Look preview (it may live in the app sandbox). "
        "Re-import the file so it is copied into the shared folder.";
    writeFile(folder() / "Fine.css", "fine");
    writeFile(outside_ / "Locked.css", "locked");
    makeUnreadable([](const fs::path &path) { return path.filename() == "Locked.css"; });
    // No message means nothing to warn about. With the style off even an unreadable path is passed
    // over, since the style is not in use.
    const struct {
        const char *name;
        bool use;
        std::optional<std::string> stored;
        std::optional<std::string> message;
    } cases[] = {
        {"off", false, std::nullopt, std::nullopt},
        {"off with unreadable path", false, (outside_ / "Locked.css").string(), std::nullopt},
        {"no path", true, std::nullopt, no_file},
        {"empty path", true, "", no_file},
        {"unreadable", true, (outside_ / "Locked.css").string(), unreadable},
        {"missing", true, (outside_ / "Missing.css").string(), unreadable},
        {"fine", true, (folder() / "Fine.css").string(), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LTQLPreferences::setCustomStylePath(c.stored);
        LTQLPreferences::setUseCustomStyle(c.use);
        EXPECT_EQ(LTQLStyleManager::customStyleStatusMessage(), c.message);
    }
}

}  // namespace
