/*
 * Checks against real folders that a bookmark leads back to the folder it was made from, and that
 * access to a folder is counted by where its path really leads. The fixture gives each test a
 * temporary root with a Notes folder in it. The bookmark tests hand the text from create_bookmark
 * to resolve_bookmark, sometimes moving or replacing the folder between the two calls. The access
 * tests pair start_accessing with stop_accessing and read the balance from access_count, which
 * carries over from one call to the next.
 */
#include "platform/bookmarks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

class BookmarksTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = temp_.path();
        folder_ = root_ / "Notes";
        fs::create_directory(folder_);
    }

    // Links in the temporary path are resolved up front because the tests compare root_ and
    // folder_ with resolved paths. If the system's temporary folder were itself reached through a
    // link, those comparisons would fail.
    test_support::TempFolder temp_{"bookmarks-test", {.resolve_links = true}};
    fs::path root_;
    fs::path folder_;
};

TEST_F(BookmarksTest, ResolvesToTheRealPathOfTheBookmarkedFolder) {
    fs::create_directory_symlink(folder_, root_ / "link");
    const platform::CreatedBookmark created =
        platform::create_bookmark(root_ / "link", platform::kBookmarkCreateWithSecurityScope);
    ASSERT_TRUE(created.ok()) << created.error->description;
    EXPECT_NE(created.data.find("\"format\":\"lumetta-bookmark\""), std::string::npos);

    const auto resolved = platform::resolve_bookmark(created.data, platform::kBookmarkResolveWithSecurityScope);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->path, folder_);
    EXPECT_FALSE(resolved->stale);
}

TEST_F(BookmarksTest, IsStaleWhenAnotherFolderTookThePlace) {
    const std::string data =
        platform::create_bookmark(folder_, platform::kBookmarkCreateWithSecurityScope).data;

    // The old folder stays alive under another name, so the new one cannot
    // be given its inode.
    fs::rename(folder_, root_ / "Old");
    // The path leads to a folder again, so resolution succeeds. What differs is the identity
    // recorded in the bookmark, and that shows as stale rather than as a failure.
    fs::create_directory(folder_);
    auto resolved = platform::resolve_bookmark(data, 0);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->path, folder_);
    EXPECT_TRUE(resolved->stale);

    // A link in its place leads elsewhere: stale, and resolved to the target.
    fs::remove(folder_);
    // The link leads to the very folder that was bookmarked, identity unchanged, and the result is
    // still stale because its path is no longer the recorded one.
    fs::create_directory_symlink(root_ / "Old", folder_);
    resolved = platform::resolve_bookmark(data, 0);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->path, root_ / "Old");
    EXPECT_TRUE(resolved->stale);

    // Nothing there: no resolution at all.
    fs::remove(folder_);
    EXPECT_FALSE(platform::resolve_bookmark(data, 0).has_value());
}

TEST_F(BookmarksTest, DataThatIsNotABookmarkDoesNotResolve) {
    const std::string path = folder_.string();
    // The last five cases each spoil one field: the format, a relative path, a negative dev, a dev
    // given as a string, and no path. Where a full path is given it exists, so the refusal must
    // come from the data and not from a missing folder.
    const std::vector<std::string> cases = {
        "",
        "not json",
        "[1,2]",
        "{}",
        R"({"format":"other","path":")" + path + R"(","dev":1,"ino":1})",
        R"({"format":"lumetta-bookmark","path":"Notes","dev":1,"ino":1})",
        R"({"format":"lumetta-bookmark","path":")" + path + R"(","dev":-1,"ino":1})",
        R"({"format":"lumetta-bookmark","path":")" + path + R"(","dev":"1","ino":1})",
        R"({"format":"lumetta-bookmark","dev":1,"ino":1})",
    };
    for (const std::string &data : cases) {
        EXPECT_FALSE(platform::resolve_bookmark(data, 0).has_value()) << data;
    }
}

TEST_F(BookmarksTest, CreationFailuresCarryAnErrorForPeople) {
    const platform::CreatedBookmark missing =
        platform::create_bookmark(root_ / "Missing", platform::kBookmarkCreateWithSecurityScope);
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.data.empty());
    EXPECT_EQ(missing.error->domain, "posix");
    EXPECT_EQ(missing.error->code, ENOENT);
    EXPECT_EQ(missing.error->description,
              "The file “Missing” couldn’t be opened because there is no such file.");

    // A name that is not UTF-8 cannot be written into the bookmark.
    const fs::path odd = root_ / "bad\xff";
    fs::create_directory(odd);
    const platform::CreatedBookmark refused = platform::create_bookmark(odd, 0);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error->code, EILSEQ);
    EXPECT_EQ(refused.error->description, "The file couldn’t be opened.");
}

TEST_F(BookmarksTest, ReadWriteScopeNeedsAWritableFolder) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    // Reading and entering stay allowed, so the missing write permission alone decides between the
    // two calls below.
    fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
    const auto readWrite = platform::create_bookmark(folder_, platform::kBookmarkCreateWithSecurityScope);
    EXPECT_FALSE(readWrite.ok());
    const auto readOnly = platform::create_bookmark(
        folder_, platform::kBookmarkCreateWithSecurityScope | platform::kBookmarkSecurityScopeReadOnly);
    EXPECT_TRUE(readOnly.ok());
    // The checks above are EXPECT and not ASSERT, so this runs even after one fails and the folder
    // is writable again for the clean-up.
    fs::permissions(folder_, fs::perms::owner_all);
}

TEST_F(BookmarksTest, AccessIsCountedPerLocation) {
    const fs::path link = root_ / "link";
    fs::create_directory_symlink(folder_, link);

    EXPECT_FALSE(platform::start_accessing(root_ / "Missing"));
    EXPECT_EQ(platform::access_count(root_ / "Missing"), 0);

    EXPECT_TRUE(platform::start_accessing(folder_));
    EXPECT_TRUE(platform::start_accessing(link));
    EXPECT_EQ(platform::access_count(folder_), 2);  // the link counts for its target
    platform::stop_accessing(link);
    EXPECT_EQ(platform::access_count(folder_), 1);

    // A location deleted while accessed can still be stopped.
    fs::remove(link);
    fs::remove(folder_);
    // The path no longer exists and cannot be resolved in full, yet it must find the count kept
    // under it and take it from 1 to 0.
    platform::stop_accessing(folder_);
    EXPECT_EQ(platform::access_count(folder_), 0);
    platform::stop_accessing(folder_);  // unbalanced: ignored
    // With the folder back, a count that the extra stop had pushed below zero would show here.
    fs::create_directory(folder_);
    EXPECT_EQ(platform::access_count(folder_), 0);
}

TEST_F(BookmarksTest, ConcurrentStartsAndStopsBalance) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Four threads make 200 rounds each on one path, up to 800 pairs. An update lost between
        // threads would leave the final count off zero. Stopping only after a successful start
        // keeps each round balanced.
        threads.emplace_back([this] {
            for (int i = 0; i < 200; ++i) {
                if (platform::start_accessing(folder_)) platform::stop_accessing(folder_);
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(platform::access_count(folder_), 0);
}

TEST_F(BookmarksTest, ResolvedLocationResolvesTheExistingPart) {
    fs::create_directory_symlink(folder_, root_ / "link");
    EXPECT_EQ(platform::resolved_location(root_ / "link"), folder_);
    // The link becomes Notes, the dot drops out and "gone/.." cancels, which leaves
    // Notes/Sub/x.png. Neither "gone" nor "Sub" exists, so that tail is worked out from the names
    // alone.
    EXPECT_EQ(platform::resolved_location(root_ / "link/./gone/../Sub/x.png"), folder_ / "Sub/x.png");
    EXPECT_EQ(platform::resolved_location(root_ / "link/"), folder_);
    EXPECT_EQ(platform::resolved_location(""), fs::path());
}

}  // namespace
