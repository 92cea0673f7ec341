/*
 * Checks how styles of companion installations are found and how a folder granted by the user is
 * remembered. Every fixture test points HOME at a temporary folder, so the folder table is built
 * inside it, and clears the bookmark in the shared settings suite before and after. A saved
 * bookmark puts its folder at the front of the table; discovery then walks the table in order,
 * keeps the first file of each name and sorts the result. The bookmark tests cover renewal when
 * stale, survival when it cannot be resolved, and refusal of paths that are not folders.
 */
#include "host/lumetta_style_importer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/bookmarks.h"
#include "platform/files.h"
#include "preview/ltql_preferences.h"
#include "scoped_env.h"
#include "temp_folder.h"

namespace fs = std::filesystem;
namespace importer = LTQLLumettaStyleImporter;
using importer::StyleFolder;

namespace {

// A small CSS file (or any file) at `path`, made with the folders on the way.
fs::path writeFile(const fs::path &path) {
    // The parents must exist first, as opening a stream creates no folders. The stream is a
    // temporary, so the file is written and closed by the end of the next statement.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << "body {}\n";
    return path;
}

std::vector<std::string> fileNames(const std::vector<fs::path> &files) {
    std::vector<std::string> names;
    for (const fs::path &file : files) names.push_back(file.filename().string());
    return names;
}

// Each test has a home folder of its own and no stored styles folder (the
// shared suite lives as long as the test process).
class LumettaStyleImporterTest : public ::testing::Test {
protected:
    // Cleared on both sides: before, so that a bookmark left by other tests in the process has no
    // effect, and after, so that this test leaves none.
    void SetUp() override { clearBookmark(); }
    void TearDown() override { clearBookmark(); }

    static void clearBookmark() {
        LTQLPreferences::sharedSuite().remove(importer::stylesFolderBookmarkKey);
    }
    // Gives the raw stored data without resolving it, so tests can tell a bookmark that was kept
    // from one that was rewritten or never stored.
    static std::optional<std::string> storedBookmark() {
        return LTQLPreferences::sharedSuite().data(importer::stylesFolderBookmarkKey);
    }

    const fs::path &home() const { return home_.path(); }

    // The folder table without a granted folder (rows 2 to 9), written out.
    std::vector<StyleFolder> companionRows() const {
        const fs::path support = home() / "Library/Application Support";
        const auto container = [this](const char *name) {
            return home() / "Library/Containers" / name / "Data/Library/Application Support";
        };
        // The order is part of what is checked, since an earlier folder wins when a file name
        // repeats. Row 2 is index 0 and row 9 is index 7. The flag is true for the two folders
        // outside the containers, the ones whose access count the discovery test looks at.
        return {
            {support / "Lumetta/Custom CSS Styles", "Lumetta", true},
            {support / "Lumetta 2/Custom CSS", "Lumetta 2", true},
            {container("com.corbelworks.lumetta") / "Lumetta/Custom CSS Styles",
             "Lumetta (Mac App Store)", false},
            {container("com.corbelworks.lumetta") / "Lumetta 2/Custom CSS",
             "Lumetta (Mac App Store) \xC2\xB7 Lumetta 2", false},
            {container("com.corbelworks.lumetta.pro") / "Lumetta/Custom CSS Styles",
             "Lumetta (direct/pro)", false},
            {container("com.corbelworks.lumetta.pro") / "Lumetta 2/Custom CSS",
             "Lumetta (direct/pro) \xC2\xB7 Lumetta 2", false},
            {container("com.corbelworks.lumetta-subscription") / "Lumetta/Custom CSS Styles",
             "Lumetta (Subscription)", false},
            {container("com.corbelworks.lumetta-subscription") / "Lumetta 2/Custom CSS",
             "Lumetta (Subscription) \xC2\xB7 Lumetta 2", false},
        };
    }
    // The folder of table row `number` (2 to 9).
    fs::path row(std::size_t number) const { return companionRows().at(number - 2).url; }

    // A folder outside the table, links resolved like a resolved bookmark.
    fs::path elsewhere(const std::string &name) const {
        // Made first, because canonical fails for a path that does not exist. A folder that is
        // already there is left alone, so a name may be asked for twice.
        fs::create_directories(other_.path() / name);
        return fs::canonical(other_.path() / name);
    }

    test_support::TempFolder home_{"style-importer-home", {.resolve_links = true}};
    test_support::TempFolder other_{"style-importer-other", {.resolve_links = true}};
    // Declared after the home folder, because its value is that folder's path. It is also
    // destroyed earlier, so HOME is put back before the folder goes.
    test_support::ScopedEnv homeVariable_{"HOME", home_.path().string()};
};

TEST_F(LumettaStyleImporterTest, HomeIsTheEnvironmentsElseThePasswordDatabases) {
    EXPECT_EQ(importer::realHomeDirectory(), home());
    // An empty optional unsets HOME for the rest of the test. The password database is then the
    // source, with "/" when it has no answer.
    test_support::ScopedEnv noHome{"HOME", std::nullopt};
    const fs::path fromDatabase = platform::home_from_password_database().value_or("/");
    EXPECT_EQ(importer::realHomeDirectory(), fromDatabase);
}

TEST_F(LumettaStyleImporterTest, FolderTableWithoutAndWithAGrantedFolder) {
    EXPECT_EQ(importer::companionStyleFolders(), companionRows());

    const fs::path granted = elsewhere("Picked Styles");
    importer::saveStylesFolderBookmark(granted);
    ASSERT_TRUE(storedBookmark());
    std::vector<StyleFolder> expected = companionRows();
    // The granted folder goes before the fixed rows, which keep their order. Its place decides
    // which copy of a repeated style is listed.
    expected.insert(expected.begin(), StyleFolder{granted, "Lumetta (granted access)", true});
    EXPECT_EQ(importer::companionStyleFolders(), expected);
}

TEST_F(LumettaStyleImporterTest, CssFilesAreTheCssEntriesInFileBrowserOrder) {
    const fs::path folder = home() / "styles";
    // Only the last extension counts, in either case: "Report.CSS" and "a.b.css" stay, and
    // "theme.css.bak" goes. The hidden ".old.css" is dropped despite its extension, while "file."
    // and "css" have none to match.
    for (const char *name : {"Report.CSS", "notes.txt", "README", ".old.css", "file.", "css",
                             "Style 10.css", "Style 2.css", "banana.css", "Apple.css", "apple.css",
                             "a.b.css", "theme.css.bak"}) {
        writeFile(folder / name);
    }
    // The kind of entry is not looked at: a folder named like a style counts.
    fs::create_directories(folder / "theme.css");

    const std::vector<fs::path> files = importer::cssFilesInFolder(folder);
    // Case is ignored and numbers go by value; names equal but for case
    // fall back to byte order.
    EXPECT_EQ(fileNames(files),
              (std::vector<std::string>{"a.b.css", "Apple.css", "apple.css", "banana.css",
                                        "Report.CSS", "Style 2.css", "Style 10.css", "theme.css"}));
    // The entries are full paths under the folder asked for, which the comparison of bare names
    // above does not show.
    EXPECT_EQ(files.front(), folder / "a.b.css");

    // A missing folder and a path that is a plain file both give an empty list instead of an
    // error.
    EXPECT_TRUE(importer::cssFilesInFolder(home() / "missing").empty());
    EXPECT_TRUE(importer::cssFilesInFolder(folder / "Report.CSS").empty());
}

TEST_F(LumettaStyleImporterTest, UnreadableFolderGivesNoFiles) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    // With its permissions taken away the folder could not be emptied, so the helper is told to
    // restore them before it deletes.
    test_support::TempFolder locked{"style-importer-locked", {.restore_permissions = true}};
    writeFile(locked / "a.css");
    // Locked only after the file is inside, so an empty result comes from the lock and not from an
    // empty folder.
    fs::permissions(locked.path(), fs::perms::none);
    EXPECT_TRUE(importer::cssFilesInFolder(locked.path()).empty());
}

TEST_F(LumettaStyleImporterTest, DiscoveryKeepsTheFirstOfEachFileNameAndSortsByName) {
    // This file and the one in row 4 differ only in case and count as one name. Row 2 comes first
    // in the table, so its spelling and label are the ones listed.
    writeFile(row(2) / "Dark.css");
    writeFile(row(4) / "dark.css");
    writeFile(row(9) / "Style 10.css");
    writeFile(row(3) / "Style 2.css");
    // Equal names under the ordering (leading zeros do not count), found in
    // this order: the order found is kept.
    writeFile(row(5) / "Style 002.css");
    writeFile(row(2) / "a.b.css");
    writeFile(row(2) / "notes.txt");

    // Seven files give five styles: the text file is no style and the second dark.css repeats a
    // name. "Style 2" and "Style 002" are different file names, so both stay, and as the ordering
    // sees them as equal, row 3 precedes row 5. "Style 10" follows because 10 is larger than 2.
    const std::vector<LTQLLumettaStyleCandidate> expected = {
        {(row(2) / "a.b.css").string(), "a.b", row(2) / "a.b.css", "Lumetta"},
        {(row(2) / "Dark.css").string(), "Dark", row(2) / "Dark.css", "Lumetta"},
        {(row(3) / "Style 2.css").string(), "Style 2", row(3) / "Style 2.css", "Lumetta 2"},
        {(row(5) / "Style 002.css").string(), "Style 002", row(5) / "Style 002.css",
         "Lumetta (Mac App Store) \xC2\xB7 Lumetta 2"},
        {(row(9) / "Style 10.css").string(), "Style 10", row(9) / "Style 10.css",
         "Lumetta (Subscription) \xC2\xB7 Lumetta 2"},
    };
    EXPECT_EQ(importer::discoverCompanionStyles(), expected);
    // The access started on the scoped folders was stopped again.
    EXPECT_EQ(platform::access_count(row(2)), 0);
    EXPECT_EQ(platform::access_count(row(3)), 0);
}

TEST_F(LumettaStyleImporterTest, FileNamesRepeatIgnoringCaseInAnyScript) {
    // Full case mapping: "Ärger.css" and "ärger.CSS" are one name.
    writeFile(row(6) / "\xC3\x84rger.css");
    writeFile(row(7) / "\xC3\xA4rger.CSS");
    const std::vector<LTQLLumettaStyleCandidate> found = importer::discoverCompanionStyles();
    ASSERT_EQ(found.size(), 1u);
    // Row 6 precedes row 7, so its label is kept. Folding only ASCII letters would have left two
    // styles here.
    EXPECT_EQ(found[0].sourceLabel, "Lumetta (direct/pro)");
}

TEST_F(LumettaStyleImporterTest, GrantedFolderThatIsAlsoACompanionFolderIsListedOnce) {
    writeFile(row(2) / "Solarized.css");
    // The same folder now stands in the table twice, first as the granted one and then as row 2.
    // The second visit finds a file name already taken, which leaves the granted label.
    importer::saveStylesFolderBookmark(row(2));
    ASSERT_TRUE(storedBookmark());

    const std::vector<LTQLLumettaStyleCandidate> found = importer::discoverCompanionStyles();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].sourceLabel, "Lumetta (granted access)");
    EXPECT_EQ(found[0].url, row(2) / "Solarized.css");
    // Both visits have given back the access they started; one missed stop would leave the count
    // above zero.
    EXPECT_EQ(platform::access_count(row(2)), 0);
}

TEST_F(LumettaStyleImporterTest, SavedBookmarkIsReadOnlyAndResolvesToTheFolder) {
    const fs::path folder = elsewhere("Styles");
    importer::saveStylesFolderBookmark(folder);
    const std::optional<std::string> data = storedBookmark();
    ASSERT_TRUE(data);
    // Looks into the stored data itself, since resolving the bookmark to a path would not show
    // which scope it was saved with.
    EXPECT_NE(data->find("\"scope\":\"read-only\""), std::string::npos) << *data;
    // Saving may not leave access to the folder open once it returns.
    EXPECT_EQ(platform::access_count(folder), 0);
    EXPECT_EQ(importer::resolveStylesFolderBookmark(), folder);
    EXPECT_EQ(storedBookmark(), data);  // not stale: left as it was
}

TEST_F(LumettaStyleImporterTest, FolderTheUserCannotWriteToCanBeGranted) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write to every folder";
    const fs::path folder = elsewhere("Read Only");
    // Readable and searchable but not writable. A bookmark that asked for write access would not
    // fit such a folder.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    importer::saveStylesFolderBookmark(folder);
    // Writable again before the test ends, so that the temporary folder can be cleaned up.
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_TRUE(storedBookmark());
}

TEST_F(LumettaStyleImporterTest, StaleBookmarkIsRenewed) {
    const fs::path folder = elsewhere("Styles");
    importer::saveStylesFolderBookmark(folder);
    const std::optional<std::string> before = storedBookmark();
    ASSERT_TRUE(before);

    // A new folder at the same path: made before the old one goes, so that
    // its inode cannot be the old one's.
    const fs::path replacement = elsewhere("Styles (new)");
    fs::remove_all(folder);
    fs::rename(replacement, folder);
    // Resolved directly first, to prove that the bookmark really is stale yet still leads
    // somewhere. Otherwise the renewal below could be checked on a bookmark that needed none.
    const std::optional<platform::ResolvedBookmark> old =
        platform::resolve_bookmark(*before, platform::kBookmarkResolveWithSecurityScope);
    ASSERT_TRUE(old);
    ASSERT_TRUE(old->stale);

    EXPECT_EQ(importer::resolveStylesFolderBookmark(), folder);
    const std::optional<std::string> after = storedBookmark();
    ASSERT_TRUE(after);
    // Resolving has a side effect in this case: new data is stored. For a bookmark that is not
    // stale the data stays as it was, as the read-only test checks.
    EXPECT_NE(after, before);
    const std::optional<platform::ResolvedBookmark> renewed =
        platform::resolve_bookmark(*after, platform::kBookmarkResolveWithSecurityScope);
    ASSERT_TRUE(renewed);
    EXPECT_EQ(renewed->path, folder);
    EXPECT_FALSE(renewed->stale);
}

TEST_F(LumettaStyleImporterTest, BookmarkThatNoLongerResolvesIsLeftOutButKept) {
    const fs::path folder = elsewhere("Gone");
    importer::saveStylesFolderBookmark(folder);
    const std::optional<std::string> data = storedBookmark();
    ASSERT_TRUE(data);
    fs::remove_all(folder);

    EXPECT_EQ(importer::resolveStylesFolderBookmark(), std::nullopt);
    EXPECT_EQ(importer::companionStyleFolders(), companionRows());
    // Failing to resolve hides the granted folder from the table but does not erase what is
    // stored.
    EXPECT_EQ(storedBookmark(), data);

    // Data that is no bookmark at all is treated the same.
    LTQLPreferences::sharedSuite().set(importer::stylesFolderBookmarkKey,
                                       platform::SettingsValue::data("not a bookmark"));
    // Just the eight fixed rows: data that cannot be read adds no row and does not stop the table
    // from being built.
    EXPECT_EQ(importer::companionStyleFolders().size(), 8u);
}

TEST_F(LumettaStyleImporterTest, SavingWhatIsNotAFolderStoresNothing) {
    // An existing plain file and a path with nothing at it are the two ways of not being a folder
    // that are tried here, first with nothing stored and then with a folder stored.
    const fs::path file = writeFile(elsewhere("Files") / "style.css");
    const fs::path missing = other_.path() / "missing";
    for (const fs::path &path : {file, missing}) {
        SCOPED_TRACE(path);
        importer::saveStylesFolderBookmark(path);
        EXPECT_EQ(storedBookmark(), std::nullopt);
    }

    // Nor does it replace a stored folder.
    importer::saveStylesFolderBookmark(elsewhere("Styles"));
    const std::optional<std::string> stored = storedBookmark();
    ASSERT_TRUE(stored);
    for (const fs::path &path : {file, missing}) {
        importer::saveStylesFolderBookmark(path);
        EXPECT_EQ(storedBookmark(), stored);
    }
}

TEST_F(LumettaStyleImporterTest, FirstExistingStyleFolder) {
    EXPECT_EQ(importer::firstExistingStyleFolder(), std::nullopt);

    // Made in the reverse of table order, so the answer shows that the table decides and not which
    // folder came first on disk.
    fs::create_directories(row(7));
    fs::create_directories(row(5));
    EXPECT_EQ(importer::firstExistingStyleFolder(), row(5));
    // Anything at the path counts, not only a folder.
    writeFile(row(3));
    // Row 3 precedes row 5, so the plain file just written there now wins over an existing folder
    // further down.
    EXPECT_EQ(importer::firstExistingStyleFolder(), row(3));

    const fs::path granted = elsewhere("Picked");
    importer::saveStylesFolderBookmark(granted);
    // The granted folder heads the table, so it wins although rows 3, 5 and 7 exist too.
    EXPECT_EQ(importer::firstExistingStyleFolder(), granted);
}

TEST(LumettaStyleCandidate, EqualityAndHashCoverEveryField) {
    // Each copy below changes one field only, so leaving any of the four out of the comparison
    // would make that copy equal to the base.
    const LTQLLumettaStyleCandidate base{"/s/a.css", "a", "/s/a.css", "Lumetta"};
    LTQLLumettaStyleCandidate otherId = base;
    otherId.id = "/t/a.css";
    LTQLLumettaStyleCandidate otherName = base;
    otherName.name = "b";
    LTQLLumettaStyleCandidate otherUrl = base;
    otherUrl.url = "/t/a.css";
    LTQLLumettaStyleCandidate otherLabel = base;
    otherLabel.sourceLabel = "Lumetta 2";

    EXPECT_EQ(base, LTQLLumettaStyleCandidate(base));
    const std::unordered_set<LTQLLumettaStyleCandidate> set = {base, base, otherId, otherName,
                                                               otherUrl, otherLabel};
    // Six values go in and the base is among them twice, which leaves the base and four variants.
    EXPECT_EQ(set.size(), 5u);
    // Equal values must have equal hashes, or a set would fail to recognise a repeat.
    EXPECT_EQ(std::hash<LTQLLumettaStyleCandidate>{}(base),
              std::hash<LTQLLumettaStyleCandidate>{}(LTQLLumettaStyleCandidate(base)));
}

}  // namespace
