/*
 * Exercises the folder grant functions against the real grant store, real bookmarks and folders on
 * disk. The slot test checks fixed names and needs no store; the others share a fixture that fills
 * the store directly through its helpers and then calls the listing and revoking functions.
 * Results are compared as whole lists, so order, titles and paths are all checked at once. Tests
 * that care about writes also read a generation counter before and after the call. Since the store
 * is shared state, these tests must not run at the same time against one store.
 */
#include "host/folder_grants.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/bookmarks.h"
#include "preview/local_image_access.h"
#include "preview/ltql_preferences.h"
#include "temp_folder.h"

namespace fs = std::filesystem;
namespace grants = LTQLLocalImageAccess;

namespace {

// Each test starts with an empty grant store and real folders of its own.
class FolderGrantsTest : public ::testing::Test {
protected:
    void SetUp() override { grants::saveFolderBookmarks({}); }
    // The store outlives the fixture, so the grants of the last test would otherwise stay behind
    // in it.
    void TearDown() override { grants::saveFolderBookmarks({}); }

    // A new folder at `relative` under the test's folder, with symbolic
    // links resolved so that it compares equal to a resolved bookmark.
    fs::path makeFolder(const std::string &relative) {
        const fs::path folder = temp_.path() / relative;
        fs::create_directories(folder);
        // `canonical` fails on a path that doesn't exist, so the folder has to be created first.
        return fs::canonical(folder);
    }

    // Stores a bookmark of `folder` under `key`, straight into the store.
    static void grant(const std::string &key, const fs::path &folder) {
        const platform::CreatedBookmark bookmark =
            platform::create_bookmark(folder, grants::kCreateOptions);
        // A failed assertion returns from this helper, not from the calling test: nothing is
        // stored under `key` and the test carries on.
        ASSERT_TRUE(bookmark.ok()) << folder;
        storeRaw(key, bookmark.data);
    }

    // Saving takes the whole store, so the current one is read, changed and written back; this
    // keeps earlier grants. An existing entry under `key` is replaced. `data` isn't checked, which
    // lets tests plant bytes that are no bookmark.
    static void storeRaw(const std::string &key, const std::string &data) {
        grants::BookmarkStore store = grants::grantedFolderBookmarks();
        store[key] = data;
        grants::saveFolderBookmarks(store);
    }

    // Tests compare this with a value read earlier in the same test, so the number left by setup
    // or by previous tests doesn't matter.
    static std::int64_t generation() {
        return LTQLPreferences::sharedSuite().integer(grants::kAccessGenerationKey);
    }

    // Built before SetUp and destroyed after TearDown, so the folders exist for as long as grants
    // may point at them.
    test_support::TempFolder temp_{"folder-grants", {.resolve_links = true}};
};

TEST(FolderGrantsSlot, RawValuesTitlesAndParsing) {
    struct Case {
        grants::Slot slot;
        std::string_view raw;
        std::string_view title;
    };
    const std::vector<Case> cases = {
        {grants::Slot::desktop, "desktop", "Desktop"},
        {grants::Slot::documents, "documents", "Documents"},
        {grants::Slot::downloads, "downloads", "Downloads"},
    };
    // Must hold before the loop, which indexes both lists with the same `i`. The loop also pins
    // the order of `allSlots`.
    ASSERT_EQ(grants::allSlots.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].raw);
        EXPECT_EQ(grants::allSlots[i], cases[i].slot);
        EXPECT_EQ(grants::rawValue(cases[i].slot), cases[i].raw);
        EXPECT_EQ(grants::title(cases[i].slot), cases[i].title);
        EXPECT_EQ(grants::slotFromRawValue(cases[i].raw), cases[i].slot);
    }
    // Raw values match exactly: titles, other case and blanks are no slot.
    for (const std::string_view unknown : {"Desktop", "DOCUMENTS", "pictures", "", " downloads"}) {
        EXPECT_EQ(grants::slotFromRawValue(unknown), std::nullopt) << unknown;
    }
}

TEST_F(FolderGrantsTest, ListsSlotsByTitleAndOtherFoldersByName) {
    const fs::path documents = makeFolder("home/Documents");
    const fs::path archive = makeFolder("elsewhere/Archive");
    grant("documents", documents);
    grant("custom-1234", archive);

    // "Archive" comes first although slots are gathered before other grants, so the list is sorted
    // by the name shown.
    const std::vector<grants::GrantedFolder> expected = {
        {"custom-1234", "Archive", archive.string()},
        {"documents", "Documents", documents.string()},
    };
    EXPECT_EQ(grants::grantedFolders(), expected);
    EXPECT_TRUE(grants::isSlotGranted(grants::Slot::documents));
    EXPECT_FALSE(grants::isSlotGranted(grants::Slot::desktop));
    EXPECT_FALSE(grants::isSlotGranted(grants::Slot::downloads));
}

TEST_F(FolderGrantsTest, SlotKeyIsListedOnceWithTheSlotTitle) {
    // The folder's own name differs from the title, so a second listing as
    // an ordinary grant would show up as "papers".
    const fs::path papers = makeFolder("papers");
    grant("documents", papers);

    const std::vector<grants::GrantedFolder> expected = {
        {"documents", "Documents", papers.string()},
    };
    EXPECT_EQ(grants::grantedFolders(), expected);
}

TEST_F(FolderGrantsTest, UnresolvableGrantsAreHiddenButKept) {
    const fs::path desktop = makeFolder("gone/Desktop");
    grant("desktop", desktop);
    // The bookmark has to be made while the folder exists; removing the folder afterwards leaves a
    // well-formed bookmark with no target. The garbage entry below covers the other case, data
    // that can't be read as a bookmark at all.
    fs::remove(desktop);
    storeRaw("custom-garbage", "these bytes are not a bookmark");
    const fs::path downloads = makeFolder("Downloads");
    grant("downloads", downloads);
    const grants::BookmarkStore before = grants::grantedFolderBookmarks();
    // Read after the last grant, so that a later difference could come only from the listing or
    // the slot query.
    const std::int64_t generationBefore = generation();

    const std::vector<grants::GrantedFolder> expected = {
        {"downloads", "Downloads", downloads.string()},
    };
    EXPECT_EQ(grants::grantedFolders(), expected);
    // A slot counts as granted while its key is in the store, even if the folder is gone and the
    // listing leaves it out.
    EXPECT_TRUE(grants::isSlotGranted(grants::Slot::desktop));
    EXPECT_EQ(grants::grantedFolderBookmarks(), before);
    EXPECT_EQ(generation(), generationBefore);
}

TEST_F(FolderGrantsTest, SortIgnoresCaseAndKeepsOrderAmongEqualNames) {
    // Equal names keep the order they were gathered in: slots first, then
    // the other grants by key. A plain byte-wise sort would put "Alpha"
    // before "alpha" and "Documents" before "beta".
    const fs::path documents = makeFolder("Documents");
    // Names that differ only in case get separate parents, so they stay distinct folders on a
    // case-insensitive file system too.
    const fs::path lowerDocuments = makeFolder("a/documents");
    const fs::path beta = makeFolder("beta");
    const fs::path lowerAlpha = makeFolder("b/alpha");
    const fs::path upperAlpha = makeFolder("c/Alpha");
    grant("documents", documents);
    grant("custom-a", lowerDocuments);
    grant("custom-b", beta);
    grant("custom-c", lowerAlpha);
    grant("custom-d", upperAlpha);

    // Gathered order is Documents, documents, beta, alpha, Alpha. Ignoring case, the two alphas
    // move to the front and beta follows, while each equal pair keeps its order: custom-c before
    // custom-d, and the slot before custom-a.
    const std::vector<grants::GrantedFolder> expected = {
        {"custom-c", "alpha", lowerAlpha.string()},
        {"custom-d", "Alpha", upperAlpha.string()},
        {"custom-b", "beta", beta.string()},
        {"documents", "Documents", documents.string()},
        {"custom-a", "documents", lowerDocuments.string()},
    };
    EXPECT_EQ(grants::grantedFolders(), expected);
}

TEST_F(FolderGrantsTest, RevokeRemovesOnceAndBumpsOnce) {
    const fs::path documents = makeFolder("Documents");
    const fs::path archive = makeFolder("Archive");
    grant("documents", documents);
    grant("custom-archive", archive);
    const fs::path mirror =
        grants::folderBookmarksDirectoryURL() / grants::bookmarkFileName("documents");
    // Shows that saving wrote a file for this key; without it, the check after the revoke could
    // pass for a file that was never there.
    ASSERT_TRUE(fs::exists(mirror));
    const std::int64_t start = generation();

    EXPECT_TRUE(grants::revokeFolderGrant("documents"));
    EXPECT_FALSE(grants::isSlotGranted(grants::Slot::documents));
    EXPECT_FALSE(fs::exists(mirror));
    EXPECT_EQ(generation(), start + 1);
    const std::vector<grants::GrantedFolder> remaining = {
        {"custom-archive", "Archive", archive.string()},
    };
    EXPECT_EQ(grants::grantedFolders(), remaining);

    // Nothing left under the key: no write, no bump, other grants untouched.
    const grants::BookmarkStore before = grants::grantedFolderBookmarks();
    EXPECT_FALSE(grants::revokeFolderGrant("documents"));
    EXPECT_FALSE(grants::revokeFolderGrant("never-granted"));
    // One check covers both calls above: had either bumped the counter, it would be past `start +
    // 1`.
    EXPECT_EQ(generation(), start + 1);
    EXPECT_EQ(grants::grantedFolderBookmarks(), before);
}

// Revoking goes by key and doesn't depend on the bookmark resolving, so a grant hidden from the
// listing can still be removed. It returns true and bumps the counter once, as for a working
// grant.
TEST_F(FolderGrantsTest, RevokeRemovesAGrantThatNoLongerResolves) {
    storeRaw("desktop", "not a bookmark");
    const std::int64_t start = generation();

    EXPECT_TRUE(grants::revokeFolderGrant("desktop"));
    EXPECT_FALSE(grants::isSlotGranted(grants::Slot::desktop));
    EXPECT_TRUE(grants::grantedFolderBookmarks().empty());
    EXPECT_EQ(generation(), start + 1);
}

}  // namespace
