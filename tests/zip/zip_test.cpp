/*
 * Packs small archives with TWZipCreator, unpacks them with TWZipReader, and checks return values
 * against what is really on disk. Archives, sources and destinations all lie below one temporary
 * root, so a file written in the wrong place shows up when that root is listed. Creation has a
 * fixed order: add entries, commit, and only then open a reader. The tests cover unpacking whole
 * folders, opening archives, single entries, and building archives from folders, files and
 * wrappers.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/group_container.h"
#include "temp_folder.h"
#include "zip/tw_zip_creator.h"
#include "zip/tw_zip_reader.h"

namespace fs = std::filesystem;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// The destination is only named here, not created, so a test that unpacks into it also checks that
// the reader makes the folder itself. A test that needs something there beforehand has to create
// it first.
class ZipTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = temp_.path();
        destination_ = root_ / "out";
    }

    // Entries go in compressed and in the order given, with duplicates kept, since some tests
    // depend on both. A failed creator is reported with EXPECT because ASSERT cannot be used in a
    // function that returns a value; the path is then returned without an archive written. A
    // second archive in the same test needs its own name.
    fs::path makeArchive(const Entries &entries, const std::string &name = "a.zip") {
        fs::path archive = root_ / name;
        auto zip = TWZipCreator::zipCreatorWithFile(archive);
        EXPECT_NE(zip, nullptr);
        if (!zip) return archive;
        for (const auto &[entry, data] : entries) zip->addData(data, entry, true);
        zip->commitToFile();
        return archive;
    }

    // A file that cannot be opened reads as an empty string, so comparing with non-empty bytes
    // also proves that the file exists.
    static std::string read(const fs::path &path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // The stream is a temporary that closes at the end of its statement, so the bytes can be read
    // back as soon as this returns.
    static void write(const fs::path &path, const std::string &bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // Every file and link below a folder (links not followed), relative.
    static std::set<std::string> filesBelow(const fs::path &folder) {
        std::set<std::string> names;
        std::error_code error;
        // The error code keeps a missing folder from throwing: the loop does not run and the set
        // stays empty. Tests use this to treat "destination not created" and "nothing written"
        // alike.
        for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            // is_directory() looks through a link, so a link to a folder needs the second test to
            // be listed. Real folders are left out, which means an empty folder does not show in
            // the result.
            if (!it->is_directory() || it->is_symlink()) {
                names.insert(it->path().lexically_relative(folder).generic_string());
            }
        }
        return names;
    }

    test_support::TempFolder temp_{"twzip-test"};
    fs::path root_;
    fs::path destination_;
};

// ---- Unpacking into a folder -------------------------------------------

TEST_F(ZipTest, FolderEntryIsNotReportedAndResourceForksAreCountedButNotWritten) {
    fs::path archive = makeArchive({{"pkg/", ""},
                                    {"pkg/text.md", "# Title\n"},
                                    {"__MACOSX/pkg/._text.md", "fork"}});
    auto reader = TWZipReader::zipReaderWithFile(archive);
    ASSERT_NE(reader, nullptr);

    // Two of the three entries count: the text file and the resource fork. The count is therefore
    // not the number of files written, which is one.
    EXPECT_EQ(reader->extractFilesIntoFolder(destination_), 2);
    EXPECT_EQ(filesBelow(destination_), std::set<std::string>{"pkg/text.md"});
    EXPECT_EQ(read(destination_ / "pkg/text.md"), "# Title\n");
    // The list names the folder that received a file, not the file itself.
    EXPECT_EQ(reader->extractedFiles(), std::vector<std::string>{(destination_ / "pkg").string()});
}

TEST_F(ZipTest, BackslashNamesBecomeSubfoldersAndLaterDuplicatesReplace) {
    fs::path archive = makeArchive({{"a\\b\\c.txt", "deep"},
                                    {"a/top.txt", "old"},
                                    {"a/top.txt", "new"}});
    // All three entries count although two of them share a name and only two files result.
    EXPECT_EQ(TWZipReader::extractFilesFrom(archive, destination_), 3);
    EXPECT_EQ(filesBelow(destination_), (std::set<std::string>{"a/b/c.txt", "a/top.txt"}));
    EXPECT_EQ(read(destination_ / "a/b/c.txt"), "deep");
    EXPECT_EQ(read(destination_ / "a/top.txt"), "new");
}

TEST_F(ZipTest, NamesThatClimbOutOrAreAbsoluteWriteNothingOutside) {
    fs::path outside = root_ / "outside";
    fs::create_directories(outside);
    // Deep destination so that each climb would land inside root_, where
    // the check below would see it.
    fs::path destination = root_ / "d1/d2/d3/out";
    // These names climb above the destination or start at a root or drive, spelled with both kinds
    // of slash. For example "a/../../x" goes down one level and up two, which amounts to "../x".
    const std::vector<std::string> unsafe = {
        "../x",       "a/../../x",   "..\\x",    "a\\..\\..\\x", "C:/x",
        "c:x",        "C:\\x",       "/x",       "\\x",          (outside / "abs").string(),
        "//host/x",   "./../x",      "a/b/../../../x",
    };
    Entries entries;
    for (const std::string &name : unsafe) entries.emplace_back(name, "escaped " + name);
    entries.emplace_back("safe/./kept.txt", "kept");
    fs::path archive = makeArchive(entries);

    // Refused names still count: 13 of them and the one good entry give 14, while a single file is
    // written.
    EXPECT_EQ(TWZipReader::extractFilesFrom(archive, destination),
              static_cast<std::int64_t>(entries.size()));

    std::set<std::string> everything = filesBelow(root_);
    // Comparing the whole set also shows that a refused name is not shortened and kept inside the
    // destination, as "/x" turned into "x" would be. The "." inside "safe/./kept.txt" simply drops
    // out.
    EXPECT_EQ(everything, (std::set<std::string>{"a.zip", "d1/d2/d3/out/safe/kept.txt"}));
    // The listing above leaves out empty folders, so this catches a folder created here without a
    // file in it.
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(ZipTest, LinksInsideTheDestinationAreNeverFollowed) {
    fs::path outside = root_ / "outside";
    write(outside / "victim.txt", "original");
    fs::create_directories(destination_);
    fs::create_directory_symlink(outside, destination_ / "linked");
    fs::create_symlink(outside / "victim.txt", destination_ / "file-link");

    fs::path archive = makeArchive({{"linked/planted.txt", "through folder link"},
                                    {"linked/victim.txt", "through folder link"},
                                    {"file-link", "replaces the link"}});
    EXPECT_EQ(TWZipReader::extractFilesFrom(archive, destination_), 3);

    // The first entry would add a file here and the second would overwrite one, so the names and
    // the bytes are both checked.
    EXPECT_EQ(filesBelow(outside), std::set<std::string>{"victim.txt"});
    EXPECT_EQ(read(outside / "victim.txt"), "original");
    // The file link was replaced by a regular file of the entry's bytes.
    EXPECT_FALSE(fs::is_symlink(destination_ / "file-link"));
    EXPECT_EQ(read(destination_ / "file-link"), "replaces the link");
}

TEST_F(ZipTest, ArchivesOverTheLimitsAreRefusedBeforeAnythingIsWritten) {
    fs::path archive = makeArchive({{"one.txt", std::string(600, 'a')},
                                    {"two.txt", std::string(600, 'b')},
                                    {"three.txt", std::string(600, 'c')}});
    struct Case {
        const char *what;
        TWZipLimits limits;
        std::int64_t expected;
    };
    // The limits are the number of entries, then the total unpacked bytes; the archive holds 3
    // entries and 3 × 600 = 1800 bytes. With 1500 bytes allowed, the first two files (1200) would
    // still fit, so finding none shows that the total is checked before writing starts. The last
    // case shows that reaching a limit exactly is allowed.
    const Case cases[] = {
        {"too many entries", {2, 1 << 20}, TWZipReader::kLimitsExceeded},
        {"too many bytes", {100, 1500}, TWZipReader::kLimitsExceeded},
        {"exactly at both limits", {3, 1800}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::path folder = root_ / c.what;
        auto reader = TWZipReader::zipReaderWithFile(archive);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->extractFilesIntoFolder(folder, c.limits), c.expected);
        // This relies on kLimitsExceeded not being positive, so that a refused case expects an
        // empty folder.
        EXPECT_EQ(filesBelow(folder).size(), c.expected > 0 ? 3u : 0u);
    }
}

TEST_F(ZipTest, DefaultLimitsRefuseAHighlyCompressedBomb) {
    // 513 MiB of zeros deflate to about half a megabyte.
    auto zip = TWZipCreator::zipCreatorWithFile(root_ / "bomb.zip");
    ASSERT_NE(zip, nullptr);
    zip->addData(std::string((std::size_t{513} << 20), '\0'), "zeros.bin", true);
    zip->commitToFile();
    // Keeps the test meaningful: the archive itself is under 4 MiB, so the refusal below must come
    // from the unpacked size.
    ASSERT_LT(fs::file_size(root_ / "bomb.zip"), std::uintmax_t{4} << 20);

    EXPECT_EQ(TWZipReader::extractFilesFrom(root_ / "bomb.zip", destination_),
              TWZipReader::kLimitsExceeded);
    EXPECT_TRUE(filesBelow(destination_).empty());
}

TEST_F(ZipTest, FolderEntriesAndUnusableNamesExtractNothing) {
    // Folder entries are not reported, so nothing is counted.
    auto folders = TWZipReader::zipReaderWithFile(makeArchive({{"a/", ""}, {"b/", ""}}, "f.zip"));
    ASSERT_NE(folders, nullptr);
    EXPECT_EQ(folders->extractFilesIntoFolder(destination_), 0);
    EXPECT_TRUE(filesBelow(destination_).empty());

    // Names that are not UTF-8 are not reported by the walk at all.
    fs::path archive = makeArchive({{std::string("bad\xff\xfe.txt"), "x"}, {"ok.txt", "y"}});
    auto reader = TWZipReader::zipReaderWithFile(archive);
    ASSERT_NE(reader, nullptr);
    std::vector<std::string> names;
    // The walk is used here because it hands over the names themselves, where a count would not
    // tell which entry was passed over.
    reader->recurseWithBlock(
        [&](TWZipReader &, const std::string &name, bool &) { names.push_back(name); });
    EXPECT_EQ(names, std::vector<std::string>{"ok.txt"});
}

// ---- Opening archives ---------------------------------------------------

TEST_F(ZipTest, OnlyRegularZipFilesOpen) {
    write(root_ / "note.txt", "not a zip archive");
    ASSERT_EQ(mkfifo((root_ / "fifo").c_str(), 0600), 0);
    // A FIFO would block a plain open; it is refused without waiting.
    EXPECT_EQ(TWZipReader::zipReaderWithFile(root_ / "fifo"), nullptr);
    EXPECT_EQ(TWZipReader::zipReaderWithFile(root_ / "note.txt"), nullptr);
    EXPECT_EQ(TWZipReader::zipReaderWithFile(root_ / "missing.zip"), nullptr);
    EXPECT_EQ(TWZipReader::zipReaderWithFile(root_), nullptr);
    // An archive that cannot be opened gives 0, the same result as one holding only folder
    // entries; callers cannot tell the two apart by the count.
    EXPECT_EQ(TWZipReader::extractFilesFrom(root_ / "note.txt", destination_), 0);

    fs::path archive = makeArchive({{"x.txt", "x"}});
    fs::create_symlink(archive, root_ / "link.zip");
    // A link to a regular archive is accepted, unlike the links inside a destination, which are
    // not written through.
    EXPECT_NE(TWZipReader::zipReaderWithFile(root_ / "link.zip"), nullptr);
}

TEST_F(ZipTest, ReaderFromDataDeletesItsFileButAReaderFromAFileDoesNot) {
    fs::path archive = makeArchive({{"x.txt", "from data"}});
    std::string bytes = read(archive);

    fs::path volatileFile;
    {
        auto reader = TWZipReader::zipReaderWithData(bytes);
        ASSERT_NE(reader, nullptr);
        ASSERT_TRUE(reader->volatilePath().has_value());
        // The path is copied out because the reader is gone when the block ends, and the file must
        // vanish with it.
        volatileFile = *reader->volatilePath();
        EXPECT_TRUE(fs::is_regular_file(volatileFile));
        EXPECT_EQ(reader->extractFile("x.txt"), std::optional<std::string>("from data"));
    }
    EXPECT_FALSE(fs::exists(volatileFile));

    EXPECT_FALSE(TWZipReader::zipReaderWithFile(archive)->volatilePath().has_value());
    EXPECT_TRUE(fs::exists(archive));

    // Data that is no archive leaves no file behind either.
    auto temp = platform::private_temp_folder();
    ASSERT_TRUE(temp.has_value());
    std::size_t before = std::distance(fs::directory_iterator(*temp), fs::directory_iterator());
    EXPECT_EQ(TWZipReader::zipReaderWithData("not a zip"), nullptr);
    // Only growth counts as a failure, so a file that disappears from this folder in the meantime
    // does not break the test.
    EXPECT_LE(std::distance(fs::directory_iterator(*temp), fs::directory_iterator()),
              static_cast<std::ptrdiff_t>(before));

    EXPECT_EQ(TWZipReader::extractFilesFromData(bytes, destination_), 1);
    EXPECT_EQ(read(destination_ / "x.txt"), "from data");
}

// ---- Single entries -----------------------------------------------------

TEST_F(ZipTest, SingleEntriesRoundTripToMemoryAndFiles) {
    std::string binary;
    // Since 7 and 256 share no factor, the pattern runs through all 256 byte values, zero
    // included, before it repeats. Code that stopped at a zero byte or altered line ends would
    // fail the comparison.
    for (int i = 0; i < 20000; ++i) binary.push_back(static_cast<char>(i * 7 % 256));
    auto zip = TWZipCreator::zipCreatorWithFile(root_ / "single.zip");
    ASSERT_NE(zip, nullptr);
    zip->addData(binary, "stored.bin", false);
    zip->addData(binary, "deflated.bin", true);
    zip->addData("", "empty.txt", true);
    zip->addData("fork", "__MACOSX/fork.txt", true);
    zip->commitToFile();

    auto reader = TWZipReader::zipReaderWithFile(root_ / "single.zip");
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->extractFile("stored.bin"), std::optional<std::string>(binary));
    EXPECT_EQ(reader->extractFile("deflated.bin"), std::optional<std::string>(binary));
    // An empty entry gives an empty string, distinct from the nullopt for an entry that is absent
    // or under __MACOSX. The last lookup shows that case matters in names.
    EXPECT_EQ(reader->extractFile("empty.txt"), std::optional<std::string>(""));
    EXPECT_EQ(reader->extractFile("__MACOSX/fork.txt"), std::nullopt);
    EXPECT_EQ(reader->extractFile("missing"), std::nullopt);
    EXPECT_EQ(reader->extractFile("Stored.bin"), std::nullopt);

    fs::path target = root_ / "made/here/copy.bin";
    // This form returns the number of bytes written and creates the missing parent folders. Zero
    // stands for failure.
    EXPECT_EQ(reader->extractFile("deflated.bin", target), binary.size());
    EXPECT_EQ(read(target), binary);
    EXPECT_EQ(reader->extractFile("missing", root_ / "never.bin"), 0u);
    EXPECT_FALSE(fs::exists(root_ / "never.bin"));
    // The entry is a good one; it is the target path containing __MACOSX that is refused.
    EXPECT_EQ(reader->extractFile("stored.bin", root_ / "__MACOSX/copy.bin"), 0u);
    EXPECT_FALSE(fs::exists(root_ / "__MACOSX/copy.bin"));
    // Neither the extractions to memory nor the failed ones to files leave a trace in this list.
    EXPECT_EQ(reader->extractedFiles(), std::vector<std::string>{(root_ / "made/here").string()});
}

TEST_F(ZipTest, TheWalkStopsWhenAsked) {
    fs::path archive = makeArchive({{"1", "a"}, {"2", "b"}, {"3", "c"}});
    auto reader = TWZipReader::zipReaderWithFile(archive);
    ASSERT_NE(reader, nullptr);
    std::vector<std::string> seen;
    reader->recurseWithBlock([&](TWZipReader &r, const std::string &name, bool &stop) {
        seen.push_back(name + "=" + r.extractCurrentEntry());
        // The flag takes effect after the current entry, so "2" is still seen and "3" is not
        // reached.
        stop = name == "2";
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"1=a", "2=b"}));
}

// ---- Creating archives --------------------------------------------------

TEST_F(ZipTest, ZipFolderSkipsOnlyTheTopLevelDSStoreAndWhatTheBlockSkips) {
    fs::path source = root_ / "source";
    write(source / "text.md", "text");
    write(source / ".DS_Store", "top");
    write(source / "assets/.DS_Store", "nested");
    write(source / "assets/image.png", "png");
    write(source / "assets/skip-me.txt", "skipped");
    fs::create_directories(source / "empty-folder");

    std::vector<std::string> offered;
    // The source is spelled with a trailing "/./" to show that entry names still come out relative
    // to the folder. The archive's own parent folder does not exist yet and has to be made.
    TWZipCreator::zipFolder(source / "." / "", root_ / "nested/archive.zip",
                            [&](const fs::path &file, bool &skip) {
                                offered.push_back(file.filename().string());
                                skip = file.filename() == "skip-me.txt";
                            });
    // The four are text.md, the nested .DS_Store, image.png and skip-me.txt. The top .DS_Store is
    // dropped before the block is asked, and folders are not offered.
    EXPECT_EQ(offered.size(), 4u);

    EXPECT_EQ(TWZipReader::extractFilesFrom(root_ / "nested/archive.zip", destination_), 3);
    EXPECT_EQ(filesBelow(destination_),
              (std::set<std::string>{"text.md", "assets/.DS_Store", "assets/image.png"}));
    EXPECT_EQ(read(destination_ / "assets/.DS_Store"), "nested");
}

TEST_F(ZipTest, AddFolderAndFileWrappersNameEntriesByTheirPaths) {
    fs::path source = root_ / "source";
    write(source / "a.txt", "a");
    write(source / "sub/b.txt", "b");
    write(root_ / "existing.zip", "replaced by the new archive");

    auto zip = TWZipCreator::zipCreatorWithFile(root_ / "existing.zip");
    ASSERT_NE(zip, nullptr);
    zip->addFolder(source, "pack");
    // A missing file, an empty entry name and data added after the commit each add no entry, and
    // the archive stays readable.
    zip->addFile(root_ / "missing.txt", "missing.txt", true);
    zip->addData("never", "", true);
    zip->commitToFile();
    zip->addData("after commit", "late.txt", true);

    // The outer wrapper only holds the contents: its own name does not appear in the entries,
    // while the inner folder's name does.
    auto wrapper = TWFileWrapper::folder(
        "ignored", {TWFileWrapper::file("text.md", "md"),
                    TWFileWrapper::folder("assets", {TWFileWrapper::file("i.png", "png")})});
    TWZipCreator::zipFileWrapper(wrapper, root_ / "wrapper.zip");

    for (const auto &[archive, expected] :
         std::vector<std::pair<std::string, std::set<std::string>>>{
             {"existing.zip", {"pack/a.txt", "pack/sub/b.txt"}},
             {"wrapper.zip", {"text.md", "assets/i.png"}}}) {
        SCOPED_TRACE(archive);
        auto reader = TWZipReader::zipReaderWithFile(root_ / archive);
        ASSERT_NE(reader, nullptr);
        std::set<std::string> names;
        reader->recurseWithBlock(
            [&](TWZipReader &, const std::string &name, bool &) { names.insert(name); });
        EXPECT_EQ(names, expected);
    }
}

TEST_F(ZipTest, IsFolderDoesNotFollowALinkAtTheEnd) {
    fs::create_directories(root_ / "folder");
    write(root_ / "file", "x");
    fs::create_directory_symlink(root_ / "folder", root_ / "link");
    EXPECT_TRUE(TWIsFolder(root_ / "folder"));
    EXPECT_FALSE(TWIsFolder(root_ / "file"));
    // The link points to a real folder, so a check that followed links would answer true here.
    EXPECT_FALSE(TWIsFolder(root_ / "link"));
    EXPECT_FALSE(TWIsFolder(root_ / "missing"));
}

}  // namespace
