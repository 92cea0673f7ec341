/*
 * Checks the small text stamps that record preview activity, by writing them and reading the files
 * back. A stamp goes to the cache, temporary and group container folders alike, so the fixture
 * redirects all three into one temporary home through environment variables. The prepare markers
 * go into the shared settings as well. Build number 44 is written out in the expectations and must
 * change together with the code's own number.
 */
#include "preview/presentation/debug_stamps.h"

#include "platform/group_container.h"
#include "preview/ltql_preferences.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "scoped_env.h"
#include "temp_folder.h"

using namespace LTQLPreview;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string and no error, so a missing stamp shows up as
// a failed comparison.
std::string readFile(const fs::path &path) {
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Points the cache, temporary and container folders into one temporary home.
class DebugStampsTest : public ::testing::Test {
protected:
    // This must stay the first member: members are built in order, and the three below use its
    // path.
    test_support::TempFolder home{"stamps"};
    test_support::ScopedEnv cache{"XDG_CACHE_HOME", (home.path() / "cache").string()};
    test_support::ScopedEnv temp{"TMPDIR", (home.path() / "tmp").string()};
    test_support::ScopedEnv container{"LUMETTA_GROUP_CONTAINER", (home.path() / "group").string()};

    // Only the temporary folder is made here. The cache and container folders are left for the
    // code under test to create.
    void SetUp() override { fs::create_directories(home.path() / "tmp"); }
};

TEST_F(DebugStampsTest, AStampLandsInAllThreeFoldersAndReplacesTheLastOne) {
    const auto folders = debugStampFolders();
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0], *platform::user_caches_folder());
    EXPECT_EQ(folders[1], *platform::private_temp_folder());
    EXPECT_EQ(folders[2], home.path() / "group" / "Library" / "Caches");
    // The private folder's path must begin with the redirected temporary folder, which shows that
    // TMPDIR is honoured.
    EXPECT_TRUE(folders[1].string().starts_with((home.path() / "tmp").string()));

    writeDebugStamp("ltql-test-stamp.txt", "first");
    writeDebugStamp("ltql-test-stamp.txt", "second");
    for (const auto &folder : folders) {
        EXPECT_EQ(readFile(folder / "ltql-test-stamp.txt"), "second\n") << folder;
        // Nothing is left of the temporary files.
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto &entry : fs::directory_iterator(folder)) ++entries;
        EXPECT_EQ(entries, 1u) << folder;
    }
}

TEST_F(DebugStampsTest, AFolderThatCannotBeWrittenIsSkipped) {
    // The cache folder's place is taken by a file.
    std::ofstream(home.path() / "cache") << "not a folder";
    // The blocked cache folder comes first in the list, so a failure there must not end the loop
    // over the others.
    writeDebugStamp("ltql-test-stamp.txt", "still written");
    EXPECT_EQ(readFile(*platform::private_temp_folder() / "ltql-test-stamp.txt"), "still written\n");
    EXPECT_EQ(readFile(*platform::group_caches_folder() / "ltql-test-stamp.txt"), "still written\n");
}

TEST_F(DebugStampsTest, PrepareMarkersNameTheBuildAndTheFile) {
    writePrepareDebugMarkers("read me.md");
    platform::SettingsSuite suite = LTQLPreferences::sharedSuite();
    EXPECT_EQ(suite.integer("debug.buildMarker"), 44);
    EXPECT_EQ(suite.string("debug.lastFile"), "read me.md");
    // The time is in seconds since 1970; the bound lies in late 2023 and would expose a count from
    // a later epoch.
    EXPECT_GT(suite.real("debug.prepareAt"), 1.7e9);
    const std::string stamp = readFile(*platform::group_caches_folder() / "ltql-prepare-stamp.txt");
    EXPECT_TRUE(std::regex_match(
        stamp, std::regex("build=44 file=read me\\.md at=\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\+0000\n")))
        << stamp;

    writeLoadViewStamp();
    const std::string loadView = readFile(*platform::user_caches_folder() / "ltql-loadview-stamp.txt");
    EXPECT_TRUE(std::regex_match(loadView, std::regex("loadView at .* \\+0000 build=44\n"))) << loadView;
}

TEST(DateDescriptionTest, IsTheUTCDateAndTime) {
    EXPECT_EQ(dateDescription(std::chrono::system_clock::from_time_t(0)), "1970-01-01 00:00:00 +0000");
    // This value is exactly 20800 days, so it falls on midnight UTC and a description in local
    // time would show another hour wherever the zone differs.
    EXPECT_EQ(dateDescription(std::chrono::system_clock::from_time_t(1797120000)),
              "2026-12-13 00:00:00 +0000");
}

}  // namespace
