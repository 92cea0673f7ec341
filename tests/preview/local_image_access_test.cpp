/*
 * Checks how access to folders is granted, stored, looked up and used for reading images. A grant
 * is a bookmark held under a key in the shared settings suite and copied to a mirror file; lookups
 * merge both places, resolve the bookmarks and compare folder paths. The fixture redirects the
 * container and home folders through environment variables, which must happen before a test
 * touches the store. Three pieces of state are followed across calls: the stored entries, the
 * access count of a folder, and a generation number, which tests compare with a value read
 * earlier.
 */
#include "preview/local_image_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/bookmarks.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "preview/ltql_preferences.h"
#include "scoped_env.h"
#include "temp_folder.h"

namespace fs = std::filesystem;
namespace grants = LTQLLocalImageAccess;

namespace {

// Sets an environment variable for one test and puts the old value back.
using test_support::ScopedEnv;

void writeFile(const fs::path &path, const std::string &bytes) {
    // The temporary stream is closed at the end of this statement, so the bytes can be read back
    // as soon as the function returns. An existing file is replaced, but a missing parent folder
    // is not created.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const fs::path &path) {
    // A file that cannot be opened reads as empty, so comparing with non-empty bytes also proves
    // that the file exists.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets its own container and home folder, so grants, mirror files
// and the generation start empty.
class LocalImageAccessTest : public ::testing::Test {
protected:
    // The variables have to be set before the first call into the store, or that call would work
    // on the real container and home folder.
    void SetUp() override {
        root_ = temp_.path();
        home_ = root_ / "home";
        fs::create_directories(home_ / ".config");
        container_.emplace("LUMETTA_GROUP_CONTAINER", (root_ / "group").string());
        homeEnv_.emplace("HOME", home_.string());
        configEnv_.emplace("XDG_CONFIG_HOME", (home_ / ".config").string());
    }
    // Puts the variables back in the reverse of the order they were set.
    void TearDown() override {
        configEnv_.reset();
        homeEnv_.reset();
        container_.reset();
    }

    fs::path makeFolder(const std::string &relative) {
        const fs::path folder = root_ / relative;
        fs::create_directories(folder);
        return folder;
    }

    // Makes a bookmark without saving it, so a test can fill the store by hand. Going through
    // saveFolderGrant would also start access and raise the generation.
    static std::string bookmarkOf(const fs::path &folder) {
        return platform::create_bookmark(folder, grants::kCreateOptions).data;
    }

    // The store as the suite holds it, without the mirror files.
    static grants::BookmarkStore suiteStore() {
        grants::BookmarkStore store;
        const auto dictionary = LTQLPreferences::sharedSuite().dictionary(grants::kFolderBookmarksKey);
        // A suite without the key counts as an empty store.
        if (!dictionary) return store;
        for (const auto &[key, value] : *dictionary) {
            // Values of another type are left out, which matters for the test that stores a plain
            // string among the bookmarks.
            if (auto bytes = value.as_data()) store[key] = *bytes;
        }
        return store;
    }

    // Lists every name in the folder, not just bookmark files, so strangers such as notes.txt show
    // up too. The set makes the order of the directory listing irrelevant.
    static std::set<std::string> mirrorFileNames() {
        std::set<std::string> names;
        for (const auto &entry : fs::directory_iterator(grants::folderBookmarksDirectoryURL()))
            names.insert(entry.path().filename().string());
        return names;
    }

    // Declared first and so destroyed last. Links in the temporary path are resolved up front
    // because tests compare folders returned by the lookups with paths built from root_, and an
    // unresolved link would make equal folders look different.
    test_support::TempFolder temp_{"local-image-access", {.resolve_links = true}};
    fs::path root_;
    fs::path home_;
    std::optional<ScopedEnv> container_;
    std::optional<ScopedEnv> homeEnv_;
    std::optional<ScopedEnv> configEnv_;
};

// ---------------------------------------------------------------- coverage

TEST(LocalImageAccessCoverage, FolderCovers) {
    struct Case {
        const char *path;
        const char *granted;
        bool covers;
    };
    // Whole path components are compared, so NotesOld is not covered by Notes although the text
    // begins the same. Dots are resolved first: "Notes/../Other" means Other, which a plain prefix
    // test would accept. An empty grant covers nothing, while the root covers everything.
    const Case cases[] = {
        {"/Users/a/Notes", "/Users/a/Notes", true},
        {"/users/a/notes", "/Users/a/Notes", true},
        {"/Users/a/Notes/Sub", "/Users/a/Notes", true},
        {"/Users/a/NotesOld", "/Users/a/Notes", false},
        {"/Users/a/NotesOld/x", "/Users/a/Notes", false},
        {"/Users/a", "/Users/a/Notes", false},
        {"/Users/a/Notes/Sub", "/Users/a/Notes/", true},
        {"/Users/a/Notes/", "/Users/a/Notes", true},
        {"/Users/a/Caf\u00e9/Sub", "/Users/a/Cafe\u0301", true},   // NFC against NFD
        {"/Users/a/Cafe\u0301", "/Users/a/Caf\u00e9", true},       // NFD against NFC
        {"/Users/a/CAF\u00c9/x", "/Users/a/caf\u00e9", true},     // case beyond ASCII
        {"/Users/a/Notes/../Notes/x", "/Users/a/./Notes", true},  // standardized
        {"/Users/a/Notes/../Other", "/Users/a/Notes", false},
        {"/anything", "", false},
        {"/anything", "/", true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(grants::folderCovers(c.path, c.granted), c.covers) << c.path << " by " << c.granted;
    }
}

TEST(LocalImageAccessCoverage, ProtectedContainers) {
    struct Case {
        const char *path;
        bool inside;
    };
    // Data must be a whole component directly below the container's own folder. Data itself
    // already counts as inside, but DataOld or a Data folder one level deeper does not. Unlike
    // folderCovers, letter case matters.
    const Case cases[] = {
        {"/Users/a/Library/Containers/co.noteplan.NotePlan3/Data/Documents/note.md", true},
        {"/Users/a/Library/Containers/com.example.app/Data", true},
        {"/Users/a/Library/Containers/com.example.app/Data/", true},
        {"/Users/a/Library/Containers/com.example.app/DataOld/x.md", false},
        {"/Users/a/Library/Containers/com.example.app/Other/Data/x.md", false},
        {"/Users/a/Library/Containers/com.example.app", false},
        {"/Users/a/library/containers/com.example.app/Data/x.md", false},  // case-sensitive
        {"/Users/a/Documents/x.md", false},
    };
    for (const Case &c : cases) EXPECT_EQ(grants::isInProtectedContainer(c.path), c.inside) << c.path;
}

TEST(LocalImageAccessCoverage, CloudStoragePaths) {
    struct Case {
        const char *path;
        bool cloud;
    };
    // A service folder counts by its complete name in its exact letter case, and the folder itself
    // is included. MEGAsync therefore does not match through its first four letters, and neither
    // does dropbox in lower case.
    const Case cases[] = {
        {"/Users/a/Library/CloudStorage/GoogleDrive-a@b.c/My Drive/x.md", true},
        {"/Users/a/Library/Mobile Documents/com~apple~CloudDocs/x.md", true},
        {"/Users/a/Dropbox/x.md", true},
        {"/Users/a/Dropbox", true},
        {"/Users/a/DropboxOld/x.md", false},
        {"/Users/a/dropbox/x.md", false},
        {"/home/a/SynologyDrive/x.md", true},
        {"/home/a/Google Drive/x.md", true},
        {"/home/a/GoogleDrive/x.md", true},
        {"/home/a/OneDrive/x.md", true},
        {"/home/a/MEGA/x.md", true},
        {"/home/a/MEGAsync/x.md", false},
        {"/home/a/Documents/x.md", false},
    };
    for (const Case &c : cases) EXPECT_EQ(grants::isCloudStoragePath(c.path), c.cloud) << c.path;
}

TEST_F(LocalImageAccessTest, LocationChecksLookAtTheResolvedPath) {
    const fs::path data = makeFolder("Library/Containers/com.example.app/Data/Notes");
    const fs::path cloud = makeFolder("Dropbox/Notes");
    fs::create_directory_symlink(data, root_ / "notes-link");
    fs::create_directory_symlink(cloud, root_ / "cloud-link");
    // Neither link's own path contains a telling folder name, so only following the link can give
    // these answers. The note file is never created, so the check must cope with a missing last
    // component.
    EXPECT_TRUE(grants::isInProtectedContainer(root_ / "notes-link/note.md"));
    EXPECT_TRUE(grants::isCloudStoragePath(root_ / "cloud-link"));
    EXPECT_FALSE(grants::isCloudStoragePath(root_ / "notes-link"));
}

// ---------------------------------------------------------------- grants

TEST_F(LocalImageAccessTest, SavedGrantIsStoredMirroredAndCoversSubfolders) {
    const fs::path folder = makeFolder("Notes");
    const fs::path sub = makeFolder("Notes/Sub");
    const std::int64_t generation = grants::accessGeneration();

    // An empty optional means success; a failed save returns the message to show.
    ASSERT_EQ(grants::saveFolderGrant(folder), std::nullopt);

    const grants::BookmarkStore stored = suiteStore();
    ASSERT_EQ(stored.size(), 1u);
    const auto &[key, data] = *stored.begin();
    EXPECT_TRUE(key.starts_with("custom-")) << key;
    // The key is the seven characters of the prefix plus 36 more.
    EXPECT_EQ(key.size(), std::string("custom-").size() + 36);
    // The mirror file is named after the key and holds the same bytes as the suite.
    EXPECT_EQ(readFile(grants::folderBookmarksDirectoryURL() / (key + ".bookmark")), data);
    EXPECT_EQ(grants::resolveStoredBookmark(data), folder);
    // Started access and the saved grant each raise the generation.
    EXPECT_EQ(grants::accessGeneration(), generation + 2);

    EXPECT_EQ(grants::grantedFolderFor(sub), folder);
    // Lookup ignores letter case, as folderCovers does, so the path need not be spelled like the
    // granted folder. The next check makes sure that a longer name with the same beginning is not
    // taken for a subfolder.
    EXPECT_TRUE(grants::hasFolderGrant(root_ / "NOTES/Sub"));
    EXPECT_FALSE(grants::hasFolderGrant(makeFolder("NotesOld")));

    // A second grant of the same custom folder is a second entry.
    ASSERT_EQ(grants::saveFolderGrant(folder), std::nullopt);
    EXPECT_EQ(suiteStore().size(), 2u);
}

// Two grants cover the document's folder, the inner one saved first: the
// outer one is used, as it also covers images beside the inner folder.
TEST_F(LocalImageAccessTest, TheOutermostOfNestedGrantsIsUsed) {
    const fs::path outer = makeFolder("Projects");
    const fs::path inner = makeFolder("Projects/Notes");
    const fs::path document = makeFolder("Projects/Notes/Doc");
    ASSERT_EQ(grants::saveFolderGrant(inner), std::nullopt);
    // With only the inner grant stored, that one is the answer. The same question gives another
    // result after the second save, so the answer must not be kept from here.
    EXPECT_EQ(grants::grantedFolderFor(document), inner);
    ASSERT_EQ(grants::saveFolderGrant(outer), std::nullopt);
    EXPECT_EQ(grants::grantedFolderFor(document), outer);
    // The outer grant wins even when the folder asked about is exactly the inner granted one.
    EXPECT_EQ(grants::grantedFolderFor(inner), outer);
    EXPECT_EQ(grants::grantedFolderFor(makeFolder("Elsewhere")), std::nullopt);
}

TEST_F(LocalImageAccessTest, StandardFoldersAreGrantedUnderTheirSlotKey) {
    const fs::path documents = home_ / "Documents";
    fs::create_directory(documents);
    fs::create_directory_symlink(documents, root_ / "docs-link");
    // The link is resolved before the folder is compared with the standard ones. Only the standard
    // folder itself has the fixed key; anything below it gets a custom one.
    EXPECT_EQ(grants::grantKeyFor(root_ / "docs-link"), "documents");
    EXPECT_TRUE(grants::grantKeyFor(documents / "Sub").starts_with("custom-"));

    ASSERT_EQ(grants::saveFolderGrant(root_ / "docs-link"), std::nullopt);
    ASSERT_EQ(grants::saveFolderGrant(documents), std::nullopt);
    const grants::BookmarkStore stored = suiteStore();
    ASSERT_EQ(stored.size(), 1u);  // the second grant replaced the first
    EXPECT_EQ(stored.begin()->first, "documents");

    // The user-dirs file moves a standard folder.
    const fs::path elsewhere = makeFolder("Downloads-elsewhere");
    // Written after the lookups above, so a table of standard folders kept from them would fail
    // the checks below. One entry uses $HOME, which must expand to the test's home, and the other
    // gives an absolute path.
    writeFile(home_ / ".config/user-dirs.dirs",
              "# written by xdg-user-dirs-update\n"
              "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
              "XDG_DOWNLOAD_DIR=\"" + elsewhere.string() + "\"\n");
    fs::create_directory(home_ / "Schreibtisch");
    // The usual Downloads folder exists as well, but once the file names another place it is
    // treated like any custom folder.
    fs::create_directory(home_ / "Downloads");
    EXPECT_EQ(grants::grantKeyFor(home_ / "Schreibtisch"), "desktop");
    EXPECT_EQ(grants::grantKeyFor(elsewhere), "downloads");
    EXPECT_TRUE(grants::grantKeyFor(home_ / "Downloads").starts_with("custom-"));
    EXPECT_EQ(grants::grantKeyFor(documents), "documents");  // not named there: the default
}

TEST_F(LocalImageAccessTest, GivenKeyIsUsedAsIs) {
    const fs::path folder = makeFolder("Pictures");
    // The key is not checked against the folder: Pictures is stored under "desktop", in the suite
    // and in the mirror alike.
    ASSERT_EQ(grants::saveFolderGrant(folder, "desktop"), std::nullopt);
    EXPECT_EQ(suiteStore().count("desktop"), 1u);
    EXPECT_TRUE(fs::exists(grants::folderBookmarksDirectoryURL() / "desktop.bookmark"));
}

TEST_F(LocalImageAccessTest, FailedGrantsExplainThemselves) {
    EXPECT_EQ(grants::saveFolderGrant(root_ / "Missing"),
              "The file “Missing” couldn’t be opened because there is no such file.");
    // The byte 0xff can't occur in UTF-8, so the folder exists but no bookmark can be made for its
    // name. The expected message takes the error number from EILSEQ because its value differs
    // between platforms.
    const fs::path odd = makeFolder("bad\xff");
    EXPECT_EQ(grants::saveFolderGrant(odd),
              "Could not save folder access (posix " + std::to_string(EILSEQ) +
                  "). Try choosing the folder again.");
    // Neither failure may leave an entry behind.
    EXPECT_TRUE(suiteStore().empty());
}

TEST_F(LocalImageAccessTest, StoreMergesMirrorFilesOverSuiteEntries) {
    const fs::path a = makeFolder("A");
    const fs::path b = makeFolder("B");
    // Two of the four keys survive the merge. The entry holding text and the empty mirror file are
    // dropped, which leaves custom-a from the suite and custom-b, which is in both places.
    platform::SettingsValue::Dictionary dictionary;
    dictionary.emplace("custom-a", platform::SettingsValue::data(bookmarkOf(a)));
    dictionary.emplace("custom-text", platform::SettingsValue(std::string("not data")));
    // Points to folder A on purpose while the mirror file of the same key points to B, so
    // resolving the merged entry shows which source won.
    dictionary.emplace("custom-b", platform::SettingsValue::data(bookmarkOf(a)));
    ASSERT_TRUE(LTQLPreferences::sharedSuite().set(grants::kFolderBookmarksKey,
                                                   platform::SettingsValue(std::move(dictionary))));
    writeFile(grants::folderBookmarksDirectoryURL() / "custom-b.bookmark", bookmarkOf(b));
    writeFile(grants::folderBookmarksDirectoryURL() / "custom-empty.bookmark", "");

    const grants::BookmarkStore store = grants::grantedFolderBookmarks();
    EXPECT_EQ(store.size(), 2u);
    EXPECT_EQ(store.count("custom-text"), 0u);
    EXPECT_EQ(store.count("custom-empty"), 0u);
    EXPECT_EQ(grants::resolveStoredBookmark(store.at("custom-b")), b);
}

TEST_F(LocalImageAccessTest, MirroringDeletesOnlyStaleBookmarkFiles) {
    // The files are written straight into this folder, so it has to exist once the function has
    // returned its path.
    const fs::path mirror = grants::folderBookmarksDirectoryURL();
    writeFile(mirror / "custom-gone.bookmark", "old");
    writeFile(mirror / "notes.txt", "keep");
    writeFile(mirror / "custom-kept.bookmark", "old bytes");

    // The given store decides what stays: custom-gone has no entry and is deleted, custom-kept is
    // overwritten, and notes.txt is left alone because it is no bookmark file. The slash in a key
    // becomes an underscore, since it would otherwise name a subfolder.
    grants::mirrorBookmarkFiles({{"custom-kept", "new bytes"}, {"a/b", "slashed"}});

    EXPECT_EQ(mirrorFileNames(),
              (std::set<std::string>{"a_b.bookmark", "custom-kept.bookmark", "notes.txt"}));
    EXPECT_EQ(readFile(mirror / "custom-kept.bookmark"), "new bytes");
    EXPECT_EQ(readFile(mirror / "a_b.bookmark"), "slashed");
}

TEST_F(LocalImageAccessTest, MirrorFilesAreReadConfinedRegularAndBounded) {
    const fs::path mirror = grants::folderBookmarksDirectoryURL();
    const fs::path outside = makeFolder("outside");
    writeFile(outside / "secret", "outside bytes");
    // The name lies in the mirror folder but the bytes lie outside it, so the entry must not be
    // followed.
    fs::create_symlink(outside / "secret", mirror / "custom-link.bookmark");
    // Asserted because without the FIFO the test would pass without having tried that case.
    ASSERT_EQ(::mkfifo((mirror / "custom-fifo.bookmark").c_str(), 0600), 0);
    // One byte over the limit, the smallest size that must be refused.
    writeFile(mirror / "custom-huge.bookmark", std::string(grants::kMaxBookmarkFileBytes + 1, 'x'));
    writeFile(mirror / ".custom-hidden.bookmark", "hidden");
    writeFile(mirror / "custom-ok.bookmark", "ok");

    // Returns (a FIFO would block a plain read) with only the regular file.
    EXPECT_EQ(grants::readBookmarkFiles(), (grants::BookmarkStore{{"custom-ok", "ok"}}));
}

TEST_F(LocalImageAccessTest, StaleBookmarkIsRenewedInTheStore) {
    const fs::path folder = makeFolder("Notes");
    const std::string old = bookmarkOf(folder);
    // Stores the bookmark without starting access, so the access count checked further down can be
    // exactly zero.
    ASSERT_TRUE(grants::modifyFolderBookmarks([&](grants::BookmarkStore &s) { s["custom-x"] = old; }));
    // The path stays the same but now leads to a different folder, which makes the bookmark stale
    // while it can still be resolved.
    fs::rename(folder, root_ / "Previous");
    fs::create_directory(folder);
    const std::int64_t generation = grants::accessGeneration();

    // This lookup is what renews the bookmark: it returns the folder and also writes fresh data to
    // the suite and the mirror file. Sub does not have to exist, as only paths are compared.
    EXPECT_EQ(grants::grantedFolderFor(folder / "Sub"), folder);

    const std::string renewed = suiteStore().at("custom-x");
    EXPECT_NE(renewed, old);
    const auto resolved = platform::resolve_bookmark(renewed, grants::kResolveOptions);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_FALSE(resolved->stale);
    EXPECT_EQ(readFile(grants::folderBookmarksDirectoryURL() / "custom-x.bookmark"), renewed);
    // Renewal keeps the same grant, so the generation must not move.
    EXPECT_EQ(grants::accessGeneration(), generation);
    EXPECT_EQ(platform::access_count(folder), 0);  // access for the renewal was stopped again

    // A bookmark that is stored nowhere still resolves but changes nothing.
    fs::rename(folder, root_ / "Previous2");
    // Replacing the folder once more makes a renewal due again. The old bytes were overwritten in
    // the store, so there is no entry to update, and custom-x must keep its renewed data.
    fs::create_directory(folder);
    EXPECT_EQ(grants::resolveFolderBookmark(old, grants::kResolveOptions), folder);
    EXPECT_EQ(suiteStore().at("custom-x"), renewed);
}

TEST_F(LocalImageAccessTest, UnresolvableGrantsAreSkipped) {
    const fs::path gone = makeFolder("Gone");
    const fs::path kept = makeFolder("Kept");
    // One bookmark loses its folder below, one is not a bookmark at all, and one is good. The good
    // one must still be found beside the other two.
    ASSERT_TRUE(grants::modifyFolderBookmarks([&](grants::BookmarkStore &s) {
        s["custom-1"] = bookmarkOf(gone);
        s["custom-2"] = "garbage";
        s["custom-3"] = bookmarkOf(kept);
    }));
    fs::remove(gone);
    EXPECT_FALSE(grants::hasFolderGrant(gone));
    EXPECT_EQ(grants::grantedFolderFor(kept), kept);
    EXPECT_EQ(grants::grantedFolderBookmarks().size(), 3u);  // nothing is removed
}

// ---------------------------------------------------------------- access

TEST_F(LocalImageAccessTest, TokenStartsAndEndsAccessForOneRender) {
    const fs::path folder = makeFolder("Notes");
    const fs::path other = makeFolder("Other");
    const fs::path sub = makeFolder("Notes/Sub");
    // Filled directly and not through saveFolderGrant, whose started access would keep the counts
    // from beginning at zero.
    ASSERT_TRUE(grants::modifyFolderBookmarks([&](grants::BookmarkStore &s) {
        s["custom-notes"] = bookmarkOf(folder);
        s["custom-other"] = bookmarkOf(other);
    }));

    // Only the grant that covers the document's folder is started, so the count of Notes goes from
    // 0 to 1 while Other stays at 0.
    grants::AccessToken token = grants::beginLocalImageAccess(sub);
    EXPECT_EQ(token.urls(), std::vector<fs::path>{folder});
    EXPECT_EQ(platform::access_count(folder), 1);
    EXPECT_EQ(platform::access_count(other), 0);

    token.endAccess();
    EXPECT_EQ(platform::access_count(folder), 0);
    EXPECT_TRUE(token.urls().empty());
    token.endAccess();  // nothing left to stop
    EXPECT_EQ(platform::access_count(folder), 0);

    // Without a covering grant the token is simply empty, not an error.
    EXPECT_TRUE(grants::beginLocalImageAccess(makeFolder("Elsewhere")).urls().empty());
}

TEST_F(LocalImageAccessTest, DirectlyStartedAccessLastsForTheProcess) {
    const fs::path folder = makeFolder("Chosen");
    const std::int64_t generation = grants::accessGeneration();
    // Raises the generation by one, whereas saving a grant raises it by two.
    grants::startFolderAccess(folder);
    EXPECT_EQ(grants::accessGeneration(), generation + 1);

    // Granted without any stored bookmark, in any letter case.
    EXPECT_TRUE(grants::grantedFolderBookmarks().empty());
    // The folder comes back as it was passed to startFolderAccess, not in the spelling of the
    // question.
    EXPECT_EQ(grants::grantedFolderFor(root_ / "CHOSEN/Sub"), folder);

    // A stored grant of the same folder is not stopped by a render's token.
    ASSERT_TRUE(grants::modifyFolderBookmarks(
        [&](grants::BookmarkStore &s) { s["custom-chosen"] = bookmarkOf(folder); }));
    // Taken after the bookmark is stored, so the differences below come from the token alone. If
    // the count is 1 here, it goes to 3 and is still 3 after endAccess.
    const int before = platform::access_count(folder);
    EXPECT_GT(before, 0);
    grants::AccessToken token = grants::beginLocalImageAccess(folder);
    // The folder is known both from the direct start and from the store, yet the token lists it
    // once.
    EXPECT_EQ(token.urls(), std::vector<fs::path>{folder});
    // Started again for the registry entry and once for the token...
    EXPECT_EQ(platform::access_count(folder), before + 2);
    token.endAccess();
    // ...and ending the token leaves both running.
    EXPECT_EQ(platform::access_count(folder), before + 2);
}

// ---------------------------------------------------------------- processes

TEST_F(LocalImageAccessTest, GrantsSavedByTwoProcessesAtOnceAreAllKept) {
    constexpr int kPerProcess = 50;
    // All hundred folders exist before the fork, so the children compete only for the store.
    for (int i = 0; i < 2 * kPerProcess; ++i) makeFolder("Grants/" + std::to_string(i));
    const std::int64_t generation = grants::accessGeneration();

    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child has to leave through _exit. Returning would run the rest of the test and the
        // fixture's cleanup in a second process, deleting the temporary folder under its parent
        // and sibling.
        if (pid == 0) {
            int failures = 0;
            for (int i = 0; i < kPerProcess; ++i) {
                // Child 0 takes folders 0 to 49 and child 1 takes 50 to 99, so no folder is
                // granted twice.
                const fs::path folder = root_ / "Grants" / std::to_string(child * kPerProcess + i);
                // A returned message means failure. A failed check in the child would not reach
                // the parent's test result, so the exit status carries it.
                if (grants::saveFolderGrant(folder)) ++failures;
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    // Bounded wait: children that hang are killed after the deadline, which
    // leaves a sanitized build on a busy machine time for its hundred saves.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    // Both children share one deadline, so the second does not get another 240 seconds.
    for (pid_t pid : children) {
        // The starting value does not count as a normal exit, so the check below also fails if
        // waitpid returns an error and never fills it in.
        int status = -1;
        // With WNOHANG the call returns 0 while the child is still running, which lets the loop
        // look at the clock between short sleeps.
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            ::usleep(10000);
        }
        // A child that was killed did not exit normally and fails here as well.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    const grants::BookmarkStore stored = suiteStore();
    // If one process wrote back a store it had read before the other's save, that save would be
    // lost and the count would fall below 100.
    EXPECT_EQ(stored.size(), 2u * kPerProcess);
    EXPECT_EQ(mirrorFileNames().size(), 2u * kPerProcess);
    // Collecting the resolved folders in a set shows that the hundred entries stand for a hundred
    // different folders.
    std::set<fs::path> folders;
    for (const auto &[key, data] : stored) {
        if (auto folder = grants::resolveStoredBookmark(data)) folders.insert(*folder);
    }
    EXPECT_EQ(folders.size(), 2u * kPerProcess);
    // Each save raises the generation by two, so 100 saves add 200, which is 4 times 50.
    EXPECT_EQ(grants::accessGeneration(), generation + 4 * kPerProcess);
}

// ---------------------------------------------------------------- images

TEST_F(LocalImageAccessTest, LocalImageReadsStayInsideTheAllowedFolders) {
    const fs::path top = makeFolder("top");
    const fs::path base = makeFolder("top/notes/doc");
    const fs::path secret = makeFolder("secret");
    writeFile(base / "a.png", "in base");
    writeFile(top / "notes/b.png", "one level up");
    writeFile(top / "c.png", "two levels up");
    writeFile(secret / "key.png", "secret");
    // Two links inside the base folder: one leads to the secret folder, the other only one level
    // up.
    fs::create_symlink(secret / "key.png", base / "link.png");
    fs::create_symlink(top / "notes/b.png", base / "inside-link.png");

    // Without a grant the document's own folder is the only place to read from. Links are judged
    // by their target, so even the one ending a single level up is refused.
    const platform::ConfinedReader reader = grants::localImageReader(base, std::nullopt);
    EXPECT_EQ(reader.read(base / "a.png").bytes, "in base");
    EXPECT_EQ(reader.read(top / "notes/b.png").error, platform::ReadError::outside_allowed_roots);
    EXPECT_EQ(reader.read(base / "inside-link.png").error,
              platform::ReadError::outside_allowed_roots);
    EXPECT_EQ(reader.read(top / "c.png").error, platform::ReadError::outside_allowed_roots);
    const platform::ReadResult viaLink = reader.read(base / "link.png");
    EXPECT_EQ(viaLink.error, platform::ReadError::outside_allowed_roots);
    // A refused read must not hand out bytes along with its error.
    EXPECT_TRUE(viaLink.bytes.empty());
    // The base folder passes the location check, so the error is about its being a folder.
    EXPECT_EQ(reader.read(base).error, platform::ReadError::not_a_regular_file);

    // A grant opens its whole folder, and nothing beyond it.
    const platform::ConfinedReader granted = grants::localImageReader(base, top);
    EXPECT_EQ(granted.read(top / "c.png").bytes, "two levels up");
    // The link's target lies outside the granted folder too, so the wider grant does not help it.
    EXPECT_EQ(granted.read(base / "link.png").error, platform::ReadError::outside_allowed_roots);

    // The last argument limits the size in bytes: "in base" has 7, which is over 3.
    const platform::ConfinedReader small = grants::localImageReader(base, top, 3);
    EXPECT_EQ(small.read(base / "a.png").error, platform::ReadError::too_large);
}

}  // namespace
