/*
 * These tests follow a text package, either a folder or a zip archive, from its path to the text
 * file that is to be shown. A folder is used in place, while an archive is unpacked into a new
 * "ltql-textpack-<UUID>" folder that someone must later remove. The later tests cover that
 * removal: a single cleanup slot for the folder on show, a lock that marks folders still in use,
 * and sweeps that delete leftovers. The slot belongs to the whole process, so the fixture empties
 * it after each test, and nearly all files live in a temporary folder of the test's own.
 */
#include "preview/text_bundle.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "temp_folder.h"
#include "zip/tw_zip_creator.h"

namespace fs = std::filesystem;
using namespace LTQLTextBundle;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

class TextBundleTest : public ::testing::Test {
protected:
    // Unpacking gets a subfolder of its own, so unpackFolders() sees only what was unpacked and
    // not the bundles and archives built beside it.
    void SetUp() override {
        root_ = temp_.path();
        unpack_ = root_ / "unpack";
        fs::create_directories(unpack_);
    }
    void TearDown() override {
        // A folder registered by one test would otherwise still sit in the slot when the next one
        // starts. This runs while temp_ still exists.
        cleanupResolvedPackages();
    }

    // Creates missing parents, so names such as "assets/a.png" work directly. The stream is a
    // temporary that closes at the end of its statement, so the bytes are on disk when this
    // returns.
    static void write(const fs::path &path, const std::string &bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

    fs::path makeBundle(const std::string &name, const Entries &files) {
        fs::path bundle = root_ / name;
        // Needed for an empty file list, where no write() call would create the folder.
        fs::create_directories(bundle);
        for (const auto &[file, bytes] : files) write(bundle / file, bytes);
        return bundle;
    }

    // Entry names are stored as given, so one ending in a slash, such as "a/", stands for a
    // folder. The path is returned even if the archive could not be created.
    fs::path makePack(const std::string &name, const Entries &entries) {
        fs::path pack = root_ / name;
        auto zip = TWZipCreator::zipCreatorWithFile(pack);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns a path.
        EXPECT_NE(zip, nullptr);
        if (!zip) return pack;
        for (const auto &[entry, bytes] : entries) zip->addData(bytes, entry, true);
        zip->commitToFile();
        return pack;
    }

    // Lists direct children only and in no fixed order, so callers compare just the count or
    // emptiness.
    std::vector<fs::path> unpackFolders() const {
        std::vector<fs::path> folders;
        for (const auto &entry : fs::directory_iterator(unpack_)) folders.push_back(entry.path());
        return folders;
    }

    test_support::TempFolder temp_{"text-bundle-test"};
    fs::path root_;
    fs::path unpack_;
};

// ---- Recognising packages -------------------------------------------------

TEST_F(TextBundleTest, PackagesAreRecognisedByExtensionOrContentType) {
    write(root_ / "note.md", "# Note");
    // The content is no zip archive on purpose: the extension alone decides, whatever its case.
    write(root_ / "Archive.TEXTPACK", "by extension alone");
    fs::create_directories(root_ / "Notes.textbundle");
    fs::create_directories(root_ / "plain-folder");

    struct Case {
        fs::path path;
        bool bundle;
        bool pack;
    };
    // The archive that does not exist is still recognised, so callers learn of its absence only
    // when they resolve it. A trailing slash on a bundle folder makes no difference.
    const Case cases[] = {
        {root_ / "Archive.TEXTPACK", true, true},
        {root_ / "missing.textpack", true, true},
        {root_ / "Notes.textbundle", true, false},
        {root_ / "Notes.textbundle/", true, false},
        {root_ / "note.md", false, false},
        {root_ / "plain-folder", false, false},
        {root_ / "missing.txt", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(isTextBundleURL(c.path), c.bundle);
        EXPECT_EQ(isTextPackURL(c.path), c.pack);
    }

    // A plain file is turned down as notAPackage, a kind of its own, so callers can tell it from a
    // package that is broken.
    ResolveResult plain = resolveTextBundle(root_ / "note.md", unpack_);
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error->kind, ResolveError::Kind::notAPackage);
    EXPECT_EQ(plain.error->description(), "Not a TextBundle or TextPack");
}

// ---- Folder bundles -------------------------------------------------------

TEST_F(TextBundleTest, TheTextFileIsTheShortestTextNameAmongVisibleEntries) {
    struct Case {
        const char *what;
        Entries files;
        std::optional<std::string> expected;
    };
    // A candidate starts with "text." in any case, is not hidden and lies at the top level; the
    // shortest name wins. So "text." (5 characters) beats "text.md" (7), which beats
    // "text.markdown" (13). "Text.qmd" and "text.mmd" both have 8, and the tie goes to byte order,
    // where a capital T comes before a small t.
    const Case cases[] = {
        {"text.md before text.markdown", {{"text.markdown", "m"}, {"text.md", "d"}}, "text.md"},
        {"upper-case name", {{"TEXT.TXT", "t"}, {"info.json", "{}"}}, "TEXT.TXT"},
        {"only the prefix counts", {{"text.", "x"}, {"text.md", "d"}}, "text."},
        {"equal lengths in name order", {{"text.mmd", "b"}, {"Text.qmd", "a"}}, "Text.qmd"},
        {"hidden files do not count", {{".text.md", "h"}, {"notes.md", "n"}}, std::nullopt},
        {"a subfolder is not the top level", {{"sub/text.md", "s"}}, std::nullopt},
        {"empty bundle", {}, std::nullopt},
    };
    // Gives each case a new folder, so files of an earlier case cannot become candidates.
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::path bundle = makeBundle("b" + std::to_string(index++) + ".textbundle", c.files);
        std::optional<fs::path> found = findBundleTextFile(bundle);
        // Stops here on a mismatch, so the expected name below is only read when there is one.
        ASSERT_EQ(found.has_value(), c.expected.has_value());
        if (found) {
            EXPECT_EQ(found->filename().string(), *c.expected);
        }
    }
}

// A folder bundle is read where it lies, so both returned paths point into the original and
// unpack_ plays no part.
TEST_F(TextBundleTest, FolderBundleResolvesInPlaceAndMissingTextIsReported) {
    fs::path bundle = makeBundle("Doc.textbundle", {{"text.md", "# Doc"},
                                                   {"info.json", R"({"type":"net.ia.markdown"})"},
                                                   {"assets/a.png", "png"}});
    ResolveResult result = resolveTextBundle(bundle, unpack_);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.package->markdownURL, bundle / "text.md");
    EXPECT_EQ(result.package->packageRootURL, bundle);
    EXPECT_EQ(result.package->contentTypeUTI, std::optional<std::string>("net.ia.markdown"));
    // Must stay empty for folder bundles: registering a folder for cleanup deletes it, and here
    // that would be the user's own document.
    EXPECT_FALSE(result.package->cleanupDirectoryURL.has_value());
    EXPECT_TRUE(result.package->isPreviewableAsMarkdown);

    fs::path empty = makeBundle("Empty.textbundle", {{"assets/a.png", "png"}});
    ResolveResult missing = resolveTextBundle(empty, unpack_);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error->kind, ResolveError::Kind::missingTextFile);
    EXPECT_EQ(missing.error->description(),
              "No text.* file found in TextBundle at " + empty.string());
    // A failed resolution leaves the bundle untouched, unlike a failed unpack, whose folder is
    // removed.
    EXPECT_TRUE(fs::exists(empty));
}

// The bundle has no text file of its own, as "real.md" lacks the prefix. If either link were
// followed, a text or a content type would turn up, so the empty results prove that both are
// ignored.
TEST_F(TextBundleTest, LinksOutOfTheBundleAreNotTaken) {
    write(root_ / "secret/text.md", "outside");
    write(root_ / "secret/info.json", R"({"type":"public.plain-text"})");
    fs::path bundle = makeBundle("Linked.textbundle", {{"real.md", "inside"}});
    fs::create_symlink(root_ / "secret/text.md", bundle / "text.md");
    fs::create_symlink(root_ / "secret/info.json", bundle / "info.json");

    EXPECT_FALSE(findBundleTextFile(bundle).has_value());
    EXPECT_FALSE(readBundleContentType(bundle).has_value());
    ResolveResult result = resolveTextBundle(bundle, unpack_);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error->kind, ResolveError::Kind::missingTextFile);

    // A link that stays inside the bundle is fine.
    fs::path inside = makeBundle("Inside.textbundle", {{"real.md", "inside"}});
    fs::create_symlink(inside / "real.md", inside / "text.md");
    // The returned path is the link itself and not the file it points to.
    EXPECT_EQ(findBundleTextFile(inside), std::optional<fs::path>(inside / "text.md"));
}

TEST_F(TextBundleTest, ContentTypeComesFromAStringTypeInInfoJson) {
    struct Case {
        const char *info;  // nullptr: no info.json
        std::optional<std::string> type;
        bool previewable;
    };
    // Only a string under "type" in a JSON object counts, and it is returned with its case
    // unchanged. A number, an array at the root, a missing key and cut-off JSON all give no type.
    // An empty string is kept as a value, distinct from no type, though both are previewable.
    const Case cases[] = {
        {R"({"type":"org.textbundle.package","version":2})", "org.textbundle.package", false},
        {R"({"type":"net.ia.markdown"})", "net.ia.markdown", true},
        {R"({"type":"com.example.MarkDownish"})", "com.example.MarkDownish", true},
        {R"({"type":"public.json"})", "public.json", false},
        {R"({"type":""})", "", true},
        {R"({"type":5})", std::nullopt, true},
        {R"(["type","org.textbundle.package"])", std::nullopt, true},
        {R"({"version":2})", std::nullopt, true},
        {R"({"type":"org.textbundle.package")", std::nullopt, true},  // invalid JSON
        {nullptr, std::nullopt, true},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.info ? c.info : "(none)");
        // Each case has a text file, so resolution succeeds and only the type varies.
        Entries files = {{"text.md", "# T"}};
        if (c.info) files.emplace_back("info.json", c.info);
        fs::path bundle = makeBundle("t" + std::to_string(index++) + ".textbundle", files);
        EXPECT_EQ(readBundleContentType(bundle), c.type);
        ResolveResult result = resolveTextBundle(bundle, unpack_);
        // A type that is not previewable is no error: the package still resolves, and the caller
        // has to look at isPreviewableAsMarkdown.
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result.package->contentTypeUTI, c.type);
        EXPECT_EQ(result.package->isPreviewableAsMarkdown, c.previewable);
    }
}

TEST_F(TextBundleTest, PreviewableContentTypes) {
    // Unknown is treated kindly: no type and an empty type both pass. Case is ignored, and
    // "plain-text" is accepted in the middle of a longer name. "public.text" passes but
    // "public.text-like" does not, so that one is no mere prefix match.
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, true},
        {"", true},
        {"NET.DARINGFIREBALL.MARKDOWN", true},
        {"org.quarto.qmd", true},
        {"com.unknown.md", true},
        {"com.example.plain-text.variant", true},
        {"public.text", true},
        {"public.text-like", false},
        {"public.html", false},
        {"org.textbundle.package", false},
        {"org.textbundle.compressed", false},
    };
    for (const auto &[uti, expected] : cases) {
        SCOPED_TRACE(uti.value_or("(absent)"));
        EXPECT_EQ(isPreviewableContentType(uti), expected);
    }
}

// ---- TextPacks --------------------------------------------------------------

TEST_F(TextBundleTest, TextPackRootIsTheFolderHoldingTheText) {
    struct Case {
        const char *what;
        Entries entries;
        std::string root;  // relative to the unpack folder
        std::string text;  // relative to the root
    };
    // The top level is the root if it holds a text file or an info.json, even when the text lies
    // deeper, and then resolution fails. Otherwise the subfolder with a text file and the shortest
    // path wins: "short" (5 characters) over "longer-name" (11). With no text anywhere, a single
    // subfolder is the root, while two leave it at the top. The __MACOSX folder does not count as
    // a second one.
    const Case cases[] = {
        {"one package folder",
         {{"Doc.textbundle/", ""},
          {"Doc.textbundle/text.md", "# Doc"},
          {"__MACOSX/Doc.textbundle/._text.md", "fork"}},
         "Doc.textbundle",
         "text.md"},
        {"text at the top level",
         {{"text.markdown", "# Top"}, {"assets/a.png", "png"}},
         "",
         "text.markdown"},
        {"info.json at the top keeps the top", {{"info.json", "{}"}, {"sub/text.md", "s"}}, "", ""},
        {"shortest candidate path wins",
         {{"longer-name/text.md", "l"}, {"short/info.json", "{}"}, {"short/TEXT.md", "s"}},
         "short",
         "TEXT.md"},
        {"the only subfolder without a text file", {{"only/readme.txt", "r"}}, "only", ""},
        {"two subfolders without a text file", {{"a/x.txt", "a"}, {"b/y.txt", "b"}}, "", ""},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::path pack = makePack("p" + std::to_string(index++) + ".textpack", c.entries);
        ResolveResult result = resolveTextBundle(pack, unpack_);
        // An empty text name marks the cases that must fail. They still state a root, because the
        // error reports where the search took place.
        if (c.text.empty()) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error->kind, ResolveError::Kind::missingTextFile);
            // The root searched, below "ltql-textpack-<UUID>".
            std::string relative =
                result.error->packageRoot.lexically_relative(unpack_).generic_string();
            // 50 is 14 characters for "ltql-textpack-" plus 36 for the UUID. What follows is the
            // root inside the archive, such as "/only", or nothing for the top level. A shorter
            // string would make substr(50) throw.
            ASSERT_GE(relative.size(), 50u);
            EXPECT_EQ(relative.substr(50), c.root.empty() ? "" : "/" + c.root);
            EXPECT_TRUE(unpackFolders().empty()) << "a failed unpack leaves its folder";
            continue;
        }
        ASSERT_TRUE(result.ok()) << result.error->description();
        const ResolvedPackage &package = *result.package;
        ASSERT_TRUE(package.cleanupDirectoryURL.has_value());
        // This is the folder to delete, and it may lie above the package root: for
        // "Doc.textbundle" the root is one level further down. Deleting just the root would leave
        // the outer folder behind.
        const fs::path &folder = *package.cleanupDirectoryURL;
        EXPECT_EQ(folder.parent_path(), unpack_);
        EXPECT_EQ(folder.filename().string().rfind("ltql-textpack-", 0), 0u);
        EXPECT_EQ(folder.filename().string().size(), std::string("ltql-textpack-").size() + 36);
        EXPECT_EQ(package.packageRootURL, c.root.empty() ? folder : folder / c.root);
        EXPECT_EQ(package.markdownURL, package.packageRootURL / c.text);
        EXPECT_TRUE(fs::is_regular_file(package.markdownURL));
        // Nothing was registered for cleanup, so the case removes its folder itself. Otherwise the
        // later failing cases would not find unpack_ empty.
        fs::remove_all(folder);
    }
}

TEST_F(TextBundleTest, UnpackFailuresNameTheArchiveAndLeaveNoFolder) {
    write(root_ / "NotZip.textpack", "plain text, not an archive");
    fs::path empty = makePack("Empty.textpack", {});
    // This archive opens normally, but folder entries do not count as extracted, so it fails later
    // and with a different message from the other three.
    fs::path foldersOnly = makePack("Folders.textpack", {{"a/", ""}, {"b/", ""}});

    const std::pair<fs::path, std::string> cases[] = {
        {root_ / "NotZip.textpack", "not a readable zip archive: "},
        {root_ / "Missing.textpack", "not a readable zip archive: "},
        // minizip cannot open an archive with no entries at all.
        {empty, "not a readable zip archive: "},
        {foldersOnly, "no entries extracted from "},
    };
    // A missing file and a file that is no archive give the same message, and each message ends
    // with the archive's path.
    for (const auto &[pack, message] : cases) {
        SCOPED_TRACE(pack.string());
        ResolveResult result = resolveTextBundle(pack, unpack_);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error->kind, ResolveError::Kind::unzipFailed);
        EXPECT_EQ(result.error->description(),
                  "Could not unpack TextPack: " + message + pack.string());
        EXPECT_TRUE(unpackFolders().empty());
    }
}

TEST_F(TextBundleTest, ArchiveOverTheEntryCapFailsWithTheLimitsMessage) {
    Entries entries = {{"text.md", "# Many"}};
    // With text.md this makes 10,001 entries, one more than the cap. The added ones are empty, so
    // the size limit plays no part.
    for (int i = 0; i < 10'000; ++i) entries.emplace_back("f/" + std::to_string(i), "");
    fs::path pack = makePack("Many.textpack", entries);

    ResolveResult result = resolveTextBundle(pack, unpack_);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error->description(),
              "Could not unpack TextPack: archive exceeds the unpack limits (10000 entries, "
              "512 MiB): " +
                  pack.string());
    // Passing the limit must not leave a partly unpacked folder behind.
    EXPECT_TRUE(unpackFolders().empty());
}

// ---- Temporary folders ------------------------------------------------------

TEST_F(TextBundleTest, CleanupSlotKeepsTheSameFolderAndRemovesThePreviousOne) {
    // Starts from an empty slot, so the first registration has nothing to replace.
    cleanupResolvedPackages();
    fs::path first = root_ / "first";
    fs::path second = root_ / "second";
    write(first / "text.md", "1");
    write(second / "text.md", "2");

    registerCleanup(first);
    // Registering the same folder again must not count as a replacement, or the slot would delete
    // the very folder it is meant to keep.
    registerCleanup(first);
    EXPECT_TRUE(fs::exists(first / "text.md"));
    EXPECT_EQ(registeredCleanupFolder(), std::optional<fs::path>(first));

    // The previous folder goes at the moment of replacement and not at the next cleanup. Whatever
    // still reads from it has to be finished by then.
    registerCleanup(second);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second));

    cleanupResolvedPackages();
    EXPECT_FALSE(fs::exists(second));
    EXPECT_FALSE(registeredCleanupFolder().has_value());
    cleanupResolvedPackages();  // an empty slot stays empty
}

// Each resolution unpacks into a folder of its own, even for the same archive, so replacing one
// never touches the other. Resolving does not fill the slot; the caller does that with
// registerCleanup.
TEST_F(TextBundleTest, ResolvedTextPackFolderLivesUntilReplacedOrCleanedUp) {
    fs::path pack = makePack("Doc.textpack", {{"text.md", "# Doc"}});
    ResolveResult first = resolveTextBundle(pack, unpack_);
    ResolveResult second = resolveTextBundle(pack, unpack_);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());
    fs::path a = *first.package->cleanupDirectoryURL;
    fs::path b = *second.package->cleanupDirectoryURL;
    EXPECT_NE(a, b);

    registerCleanup(a);
    registerCleanup(b);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_TRUE(fs::exists(b / "text.md"));
    cleanupResolvedPackages();
    EXPECT_TRUE(unpackFolders().empty());
}

TEST_F(TextBundleTest, StaleUnpackFoldersOfEarlierRunsAreSwept) {
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
    auto makeFolder = [&](const std::string &name, bool stale) {
        fs::path folder = unpack_ / name;
        write(folder / "text.md", "x");
        // Set after the file is written, because creating an entry in a folder renews the folder's
        // modification time.
        if (stale) fs::last_write_time(folder, old);
        return folder;
    };
    fs::path staleFolder = makeFolder("ltql-textpack-STALE", true);
    fs::path freshFolder = makeFolder("ltql-textpack-FRESH", false);
    fs::path kept = makeFolder("ltql-textpack-SHOWN", true);
    fs::path foreign = makeFolder("someone-else", true);
    // A link with the prefix is not followed into its target.
    fs::path target = root_ / "target";
    write(target / "keep.txt", "x");
    fs::last_write_time(target, old);
    fs::create_directory_symlink(target, unpack_ / "ltql-textpack-LINK");

    // Exactly one of the five entries qualifies. FRESH is too young, SHOWN is passed in as the one
    // to keep, "someone-else" lacks the prefix and LINK is a symbolic link.
    EXPECT_EQ(sweepStaleUnpackFolders(unpack_, kStaleUnpackFolderAge, kept), 1u);
    EXPECT_FALSE(fs::exists(staleFolder));
    EXPECT_TRUE(fs::exists(freshFolder));
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_TRUE(fs::exists(foreign));
    EXPECT_TRUE(fs::exists(target / "keep.txt"));

    // Resolving a TextPack sweeps too, sparing the folder in the slot.
    registerCleanup(kept);
    // Made after the first sweep and just as old as the registered folder, so only the slot can
    // explain why one goes and the other stays.
    fs::path another = makeFolder("ltql-textpack-ANOTHER", true);
    ResolveResult result = resolveTextBundle(makePack("Doc.textpack", {{"text.md", "#"}}), unpack_);
    ASSERT_TRUE(result.ok());
    EXPECT_FALSE(fs::exists(another));
    EXPECT_TRUE(fs::exists(kept));
}

// Another process's folder is one it holds locked; a leftover of a killed
// run is one nobody holds.
TEST_F(TextBundleTest, SweepsSpareFoldersALiveProcessHoldsAndTakeLeftoversOfEarlierRuns) {
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::path held = unpack_ / "ltql-textpack-HELD";
    write(held / "text.md", "x");
    fs::last_write_time(held, old);
    // A flock belongs to the open file description, not to the process. A sweep that opens the
    // same folder again in this process therefore meets the lock as if another process held it.
    const int lock = ::open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    EXPECT_EQ(sweepStaleUnpackFolders(unpack_, kStaleUnpackFolderAge, std::nullopt), 0u);
    EXPECT_TRUE(fs::exists(held / "text.md"));
    ::close(lock);
    // The folder's age has not changed since the sweep above; only the lock is gone. So the lock
    // alone spared it.
    EXPECT_EQ(sweepStaleUnpackFolders(unpack_, kStaleUnpackFolderAge, std::nullopt), 1u);
    EXPECT_FALSE(fs::exists(held));

    // A resolution takes every leftover, not only those a day old: also one
    // younger than this process (a run started after it and killed), as no
    // live process holds it.
    fs::path leftover = unpack_ / "ltql-textpack-LEFTOVER";
    write(leftover / "text.md", "x");
    // An hour is well below the age limit, so the age-based sweep would leave this folder alone.
    fs::last_write_time(leftover, fs::file_time_type::clock::now() - std::chrono::hours(1));
    fs::path young = unpack_ / "ltql-textpack-YOUNG";
    write(young / "text.md", "x");
    fs::path youngHeld = unpack_ / "ltql-textpack-YOUNG-HELD";
    write(youngHeld / "text.md", "x");
    const int youngLock = ::open(youngHeld.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(youngLock, 0);
    ASSERT_EQ(::flock(youngLock, LOCK_EX), 0);
    ResolveResult result = resolveTextBundle(makePack("Doc.textpack", {{"text.md", "#"}}), unpack_);
    ASSERT_TRUE(result.ok());
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_FALSE(fs::exists(young));
    EXPECT_TRUE(fs::exists(youngHeld / "text.md"));
    // The sweep during a resolution must not take the folder that this same resolution has just
    // unpacked.
    EXPECT_TRUE(fs::exists(*result.package->cleanupDirectoryURL));
    ::close(youngLock);
    // This sweep goes by the lock and takes no age. It finds two folders: the one just released
    // goes, and the one unpacked above stays because this process still holds it, hence a count of
    // 1.
    EXPECT_EQ(sweepAbandonedUnpackFolders(unpack_, std::nullopt), 1u);
    EXPECT_FALSE(fs::exists(youngHeld));
}

// The lock protects a folder from the moment it is unpacked, which covers the time before
// registerCleanup is called. The removal before exit has to reach both folders, whether in the
// slot or not.
TEST_F(TextBundleTest, UnpackedFoldersAreHeldUntilRemovedAndAllGoBeforeExit) {
    fs::path pack = makePack("Doc.textpack", {{"text.md", "# Doc"}});
    ResolveResult shown = resolveTextBundle(pack, unpack_);
    ResolveResult unpacking = resolveTextBundle(pack, unpack_);  // not registered yet
    ASSERT_TRUE(shown.ok());
    ASSERT_TRUE(unpacking.ok());
    registerCleanup(*shown.package->cleanupDirectoryURL);

    // No sweep takes a folder its process still holds, however old.
    EXPECT_EQ(sweepStaleUnpackFolders(unpack_, std::chrono::seconds(-60), std::nullopt), 0u);
    // The age of -60 s puts the limit a minute into the future, so even these new folders count as
    // old enough. Only their locks keep them.
    EXPECT_EQ(unpackFolders().size(), 2u);

    removeUnpackFoldersBeforeExit();
    EXPECT_TRUE(unpackFolders().empty());
}

TEST_F(TextBundleTest, DefaultUnpackFolderIsInThePrivateTemporaryFolder) {
    // No unpack folder is passed, so the default one is used, which lies outside the fixture's
    // temporary folder.
    ResolveResult result = resolveTextBundle(makePack("Doc.textpack", {{"text.md", "# Doc"}}));
    ASSERT_TRUE(result.ok()) << result.error->description();
    const fs::path folder = *result.package->cleanupDirectoryURL;
    EXPECT_EQ(folder.filename().string().rfind("ltql-textpack-", 0), 0u);
    // The mask covers read, write and search for users other than owner and group. Group
    // permissions are not checked here.
    EXPECT_EQ(fs::status(folder.parent_path()).permissions() & fs::perms::others_all,
              fs::perms::none);
    // The fixture would not remove this folder along with its own, so it goes through the cleanup
    // slot.
    registerCleanup(folder);
    cleanupResolvedPackages();
    EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
