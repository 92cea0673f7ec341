/*
 * Checks the file helpers against a real file system: file identity and modification time, path
 * clean-up and containment, reading confined to given roots, and copies that get their final name
 * only once complete. Tests that touch the disk build what they need in a temporary folder, while
 * those for path clean-up, containment and time tolerance are tables of inputs and expected
 * results. The confined reader resolves a path, compares it with its resolved roots, and then
 * applies the checks on file kind and size, so the tests tell apart which check refused. The copy
 * tests follow a file from an open descriptor to a temporary name and on to its final one.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <variant>

#include "platform/file_descriptor.h"
#include "scoped_env.h"
#include "temp_folder.h"

namespace fs = std::filesystem;
using platform::ConfinedReader;
using platform::FileTime;
using platform::ReadError;

namespace {

// A fresh folder, with symbolic links resolved, removed afterwards.
class TempFolder : public test_support::TempFolder {
public:
    TempFolder() : test_support::TempFolder("files-test", {.resolve_links = true}) {}
};

// Creates missing parent folders and replaces earlier contents. ASSERT in a helper returns from
// the helper alone; the calling test is marked as failed but runs on.
void write_file(const fs::path &path, const std::string &contents) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    ASSERT_TRUE(out.good()) << path;
}

void set_modification_time(const fs::path &path, time_t seconds, long nanoseconds) {
    // The first entry is the access time and the second the modification time; both get the same
    // value. With flags of 0 the call follows links.
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

FileTime file_time(std::int64_t seconds, std::int64_t nanoseconds) {
    return FileTime(std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds));
}

// Sets an environment variable for one scope.
using test_support::ScopedEnv;

}  // namespace

// --- identity and modification time -----------------------------------------

TEST(FilesIdentity, SurvivesRenameAndFollowsLinks) {
    TempFolder temp;
    write_file(temp / "a.md", "# A");
    const auto before = platform::file_identity(temp / "a.md");
    ASSERT_TRUE(before);

    fs::rename(temp / "a.md", temp / "b.md");
    // Renaming within one file system keeps the file itself, so its identity holds. The ASSERT
    // above rules out that two empty results are being compared.
    EXPECT_EQ(platform::file_identity(temp / "b.md"), before);
    EXPECT_FALSE(platform::file_identity(temp / "a.md"));

    fs::create_symlink(temp / "b.md", temp / "link.md");
    EXPECT_EQ(platform::file_identity(temp / "link.md"), before);
}

TEST(FilesIdentity, ChangesWhenFileIsDeletedAndCreatedAgain) {
    TempFolder temp;
    const fs::path path = temp / "doc.md";
    write_file(path, "old");
    const auto old_identity = platform::file_identity(path);
    ASSERT_TRUE(old_identity);

    // Keep the old file alive while the new one is made: otherwise the file
    // system may give its freed inode number to the new file, which a real
    // editor's save would not be guaranteed to avoid either.
    const int old_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(old_fd, 0);
    fs::remove(path);
    write_file(path, "new");
    const auto new_identity = platform::file_identity(path);
    ::close(old_fd);

    // The descriptor is closed before this check, which may leave the test early.
    ASSERT_TRUE(new_identity);
    EXPECT_NE(*new_identity, *old_identity);
}

TEST(FilesTime, ReadsNanosecondsAndFollowsLinks) {
    TempFolder temp;
    const fs::path path = temp / "doc.md";
    write_file(path, "x");
    fs::create_symlink(path, temp / "link.md");

    set_modification_time(path, 1700000000, 123456789);
    EXPECT_EQ(platform::modification_time(path), file_time(1700000000, 123456789));

    // Only the nanoseconds change: a time truncated to seconds or
    // microseconds would not see it.
    set_modification_time(path, 1700000000, 123456790);
    EXPECT_EQ(platform::modification_time(path), file_time(1700000000, 123456790));
    EXPECT_EQ(platform::modification_time(temp / "link.md"), file_time(1700000000, 123456790));

    EXPECT_FALSE(platform::modification_time(temp / "missing.md"));
}

TEST(FilesTime, MatchWithinTolerance) {
    const FileTime base = file_time(1700000000, 500000000);
    struct Case {
        std::optional<FileTime> a, b;
        bool match;
    };
    // Two missing times match and a missing one never matches a present one. The difference counts
    // in both directions and must stay below one millisecond: 999 microseconds pass, exactly 1
    // millisecond does not.
    const Case cases[] = {
        {std::nullopt, std::nullopt, true},
        {base, std::nullopt, false},
        {std::nullopt, base, false},
        {base, base, true},
        {base, base + std::chrono::microseconds(999), true},
        {base + std::chrono::microseconds(999), base, true},
        {base, base + std::chrono::milliseconds(1), false},  // strictly less than
        {base, base - std::chrono::milliseconds(2), false},
        {base, base + std::chrono::seconds(3600), false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(platform::modification_times_match(c.a, c.b), c.match)
            << (c.a ? c.a->time_since_epoch().count() : -1) << " vs "
            << (c.b ? c.b->time_since_epoch().count() : -1);
    }
    // The tolerance is given in seconds, so 0.5 admits 400 milliseconds and refuses 600.
    EXPECT_TRUE(platform::times_within(base, base + std::chrono::milliseconds(400), 0.5));
    EXPECT_FALSE(platform::times_within(base, base + std::chrono::milliseconds(600), 0.5));
}

// --- paths -------------------------------------------------------------------

TEST(FilesPath, Standardized) {
    // The trailing slash is deliberate: the expansion of "~/Notes" must not end up with a double
    // slash, nor "~" with one at the end.
    ScopedEnv home("HOME", "/home/reader/");
    struct Case {
        const char *input, *expected;
    };
    // Each ".." removes the name before it. With none left, an absolute path stays at "/", while a
    // relative one keeps the dots: in "a/../../x" the first ".." cancels "a" and the second
    // remains, giving "../x". A relative path that cancels out entirely becomes ".". The tilde is
    // expanded only as a whole first component.
    const Case cases[] = {
        {"", ""},
        {"/", "/"},
        {"//", "/"},
        {"/a//b///c/", "/a/b/c"},
        {"/a/./b/.", "/a/b"},
        {"/a/b/../c", "/a/c"},
        {"/a/b/../../..", "/"},
        {"/../a", "/a"},
        {"/a/b/c/../../d", "/a/d"},
        {"/a/..b/c..", "/a/..b/c.."},  // names that merely contain dots
        {"/a/.hidden", "/a/.hidden"},
        {"a/b/", "a/b"},
        {"./a", "a"},
        {"a/..", "."},
        {".", "."},
        {"../a/../b", "../b"},
        {"../../x", "../../x"},
        {"a/../../x", "../x"},
        {"~", "/home/reader"},
        {"~/Notes//x/../a.md", "/home/reader/Notes/a.md"},
        {"~other/a", "~other/a"},
        {"/a/~/b", "/a/~/b"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(platform::standardized_path(c.input).string(), c.expected) << c.input;
    }
}

TEST(FilesPath, IsWithinComparesWholeComponents) {
    struct Case {
        const char *candidate, *root;
        bool within;
    };
    // Both sides are cleaned up first, so "/a/b/../c" counts as "/a/c" and is outside. "/a/bc"
    // starts with the text "/a/b" but its second component is a different name. An absolute path
    // and a relative one do not contain each other, and an empty path on either side means no.
    const Case cases[] = {
        {"/a/b", "/a/b", true},
        {"/a/b/c/d.png", "/a/b", true},
        {"/a/b/", "/a/b", true},
        {"/a/b", "/a/b/", true},
        {"/a/bc", "/a/b", false},
        {"/a/bc/d", "/a/b", false},
        {"/a", "/a/b", false},
        {"/A/b", "/a/b", false},  // case matters on this file system
        {"/a/b/../c", "/a/b", false},
        {"/a/c/../b/x", "/a/b", true},
        {"/anything", "/", true},
        {"/", "/", true},
        {"a/b", "/a", false},
        {"/a/b", "a", false},
        {"a/b", "a", true},
        {"x", ".", true},
        {"../x", ".", false},
        {"../x", "..", true},
        {"", "/", false},
        {"/a", "", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(platform::is_within(c.candidate, c.root), c.within)
            << c.candidate << " in " << c.root;
    }
}

TEST(FilesPath, RealPathResolvesLinksAndDots) {
    TempFolder temp;
    write_file(temp / "real/doc.md", "x");
    fs::create_directory_symlink(temp / "real", temp / "alias");

    EXPECT_EQ(platform::real_path(temp / "alias/./doc.md"), temp / "real/doc.md");
    // The link leads to "real", whose parent is the temporary folder, so ".." followed by "real"
    // arrives back at the same file.
    EXPECT_EQ(platform::real_path(temp / "alias/../real/doc.md"), temp / "real/doc.md");
    EXPECT_FALSE(platform::real_path(temp / "alias/missing.md"));
}

// --- confined reader ---------------------------------------------------------

class FilesConfinedReader : public ::testing::Test {
protected:
    // Kept small so that files exactly at the cap and one byte over it are cheap to write.
    static constexpr std::uint64_t kMax = 100;

    void SetUp() override {
        write_file(temp / "root/doc.md", "# Title\n");
        write_file(temp / "root/images/a.png", "PNG");
        write_file(temp / "outside/secret.txt", "secret");
        fs::create_directory_symlink(temp / "root", temp / "root-link");
    }

    ConfinedReader reader(std::uint64_t max = kMax) const { return ConfinedReader({root()}, max); }
    fs::path root() const { return temp / "root"; }

    TempFolder temp;
};

TEST_F(FilesConfinedReader, ReadsFilesInsideTheRoot) {
    const auto result = reader().read(root() / "images/a.png");
    ASSERT_TRUE(result.ok()) << result.message;
    EXPECT_EQ(result.bytes, "PNG");
    EXPECT_EQ(result.resolved_path, root() / "images/a.png");
    EXPECT_TRUE(result.message.empty());

    // A root given through a link, a candidate through a link and "..":
    // both sides are resolved before they are compared.
    fs::create_symlink(root() / "doc.md", root() / "images/doc-link.md");
    const ConfinedReader linked({temp / "root-link"}, kMax);
    // The path runs through root-link to images, up and back down, and then through doc-link.md,
    // which points to doc.md. The result must name that final file, not the link.
    const auto through_links = linked.read(temp / "root-link/images/../images/doc-link.md");
    ASSERT_TRUE(through_links.ok()) << through_links.message;
    EXPECT_EQ(through_links.bytes, "# Title\n");
    EXPECT_EQ(through_links.resolved_path, root() / "doc.md");
    EXPECT_TRUE(linked.is_regular_file_within(temp / "root-link/doc.md"));
}

TEST_F(FilesConfinedReader, RefusesWhatResolvesOutsideTheRoots) {
    fs::create_symlink(temp / "outside/secret.txt", root() / "escape.txt");
    fs::create_symlink("/dev/zero", root() / "zero");
    // The name "rootbeer" begins with "root", so comparing paths as plain text would let this file
    // in.
    write_file(temp / "rootbeer/x.md", "sibling whose name extends the root's");

    // Two of these are links that lie inside the root but lead out of it. The link to /dev/zero
    // must be refused for its location, before its kind matters.
    const fs::path refused[] = {
        root() / "escape.txt",
        root() / "zero",
        root() / "../outside/secret.txt",
        temp / "rootbeer/x.md",
        temp / "outside/secret.txt",
    };
    const ConfinedReader confined = reader();
    for (const auto &path : refused) {
        const auto result = confined.read(path);
        EXPECT_EQ(result.error, ReadError::outside_allowed_roots) << path;
        EXPECT_TRUE(result.bytes.empty()) << path;
        // The message names the path as the caller gave it.
        EXPECT_NE(result.message.find(path.string()), std::string::npos) << result.message;
        EXPECT_FALSE(confined.is_regular_file_within(path)) << path;
    }

    // No usable root allows nothing.
    const ConfinedReader no_roots({}, kMax);
    EXPECT_EQ(no_roots.read(root() / "doc.md").error, ReadError::outside_allowed_roots);
    // A root that does not exist and an empty one are dropped from the list. An empty list must
    // refuse everything rather than lift the confinement.
    const ConfinedReader missing_root({temp / "gone", ""}, kMax);
    EXPECT_TRUE(missing_root.resolved_roots().empty());
    EXPECT_EQ(missing_root.read(root() / "doc.md").error, ReadError::outside_allowed_roots);
}

TEST_F(FilesConfinedReader, RefusesFifoWithoutBlocking) {
    const fs::path fifo = root() / "pipe.md";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    const ConfinedReader confined = reader();
    // An ordinary open of a FIFO for reading waits for a writer, and there is none here. Reading
    // on another thread lets the test notice the hang instead of hanging with it.
    auto pending = std::async(std::launch::async, [&] { return confined.read(fifo); });
    if (pending.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Release a reader stuck in open() or read(), then fail.
        const int fd = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        pending.wait();
        FAIL() << "reading a FIFO blocked";
    }
    EXPECT_EQ(pending.get().error, ReadError::not_a_regular_file);
    EXPECT_FALSE(confined.is_regular_file_within(fifo));
}

TEST_F(FilesConfinedReader, RefusesFoldersAndDevices) {
    EXPECT_EQ(reader().read(root() / "images").error, ReadError::not_a_regular_file);
    EXPECT_EQ(reader().read(root()).error, ReadError::not_a_regular_file);

    // With /dev itself as the root the location is allowed, so the refusal has to come from the
    // kind of file. Reading /dev/zero or /dev/urandom would find no end.
    const ConfinedReader devices({"/dev"}, kMax);
    for (const char *device : {"/dev/zero", "/dev/null", "/dev/urandom"}) {
        EXPECT_EQ(devices.read(device).error, ReadError::not_a_regular_file) << device;
        EXPECT_FALSE(devices.is_regular_file_within(device)) << device;
    }
}

TEST_F(FilesConfinedReader, ReportsMissingAndUnresolvableFiles) {
    const auto missing = reader().read(root() / "nope.md");
    EXPECT_EQ(missing.error, ReadError::not_found);
    EXPECT_NE(missing.message.find("nope.md"), std::string::npos);
    // Here a regular file stands where a folder is needed, which is reported like a missing file.
    EXPECT_EQ(reader().read(root() / "doc.md/child").error, ReadError::not_found);

    // The link exists and its target would lie inside the root, but the target does not exist.
    fs::create_symlink(root() / "dangling-target", root() / "dangling.md");
    EXPECT_EQ(reader().read(root() / "dangling.md").error, ReadError::not_found);

    // The two links point at each other, so resolving never arrives at a file. That is unreadable,
    // not missing.
    fs::create_symlink(root() / "loop-b", root() / "loop-a");
    fs::create_symlink(root() / "loop-a", root() / "loop-b");
    const auto loop = reader().read(root() / "loop-a");
    EXPECT_EQ(loop.error, ReadError::unreadable);
    EXPECT_FALSE(loop.message.empty());
}

TEST_F(FilesConfinedReader, EnforcesTheSizeCap) {
    // The cap is inclusive: 100 bytes are read in full and 101 are refused with no bytes returned.
    write_file(root() / "exact.bin", std::string(kMax, 'x'));
    write_file(root() / "over.bin", std::string(kMax + 1, 'x'));
    write_file(root() / "empty.bin", "");

    const auto exact = reader().read(root() / "exact.bin");
    ASSERT_TRUE(exact.ok()) << exact.message;
    EXPECT_EQ(exact.bytes.size(), kMax);
    EXPECT_TRUE(reader().is_regular_file_within(root() / "exact.bin"));

    const auto over = reader().read(root() / "over.bin");
    EXPECT_EQ(over.error, ReadError::too_large);
    EXPECT_TRUE(over.bytes.empty());
    EXPECT_NE(over.message.find(std::to_string(kMax)), std::string::npos) << over.message;
    // The yes-or-no check applies the same cap as read, so it does not approve a file that read
    // would refuse.
    EXPECT_FALSE(reader().is_regular_file_within(root() / "over.bin"));

    // A cap of 0 still admits an empty file.
    EXPECT_TRUE(reader(0).read(root() / "empty.bin").ok());
    EXPECT_EQ(reader(0).read(root() / "exact.bin").error, ReadError::too_large);
    // At the largest cap, code that adds one to it to detect an overrun would wrap round to 0 and
    // refuse the file.
    EXPECT_TRUE(reader(UINT64_MAX).read(root() / "exact.bin").ok());
}

TEST_F(FilesConfinedReader, NeverReadsMuchPastTheCap) {
    // 64 GiB of holes: reading it whole would take minutes.
    const fs::path huge = root() / "huge.bin";
    write_file(huge, "");
    // Growing a file with truncate leaves a hole instead of writing data, so this takes almost no
    // disk space. The shift is done in off_t because 2 to the power of 36 does not fit a 32-bit
    // int.
    ASSERT_EQ(::truncate(huge.c_str(), off_t{1} << 36), 0);
    EXPECT_EQ(ConfinedReader({root()}, 10 * 1024 * 1024).read(huge).error, ReadError::too_large);

    // Kernel files report a size of 0 yet have content: only the bounded
    // read can tell that they are over the cap.
    const ConfinedReader proc({"/proc/self"}, 16);
    const auto status = proc.read("/proc/self/status");
    EXPECT_EQ(status.error, ReadError::too_large) << status.message;
    // The same file under a cap of 1 MiB comes back whole, so the reported size of 0 must not be
    // taken as the amount to read.
    const auto whole = ConfinedReader({"/proc/self"}, 1 << 20).read("/proc/self/status");
    ASSERT_TRUE(whole.ok()) << whole.message;
    EXPECT_NE(whole.bytes.find("Name:"), std::string::npos);
}

// --- copies given their name only when complete ------------------------------

TEST(FilesCopy, ATemporaryCopyIsHiddenUntilRenamedAndNeverReplacesAFile) {
    TempFolder folder;
    write_file(folder.path() / "source.css", "body {}");
    write_file(folder.path() / "taken.css", "theirs");
    const platform::FileDescriptor source(::open((folder.path() / "source.css").c_str(), O_RDONLY));
    ASSERT_TRUE(source.valid());

    // "body {}" is exactly 7 bytes, so a source that just reaches the limit is still copied.
    auto copied = platform::copy_to_temporary_file(source.get(), folder.path(), "new.css", 7);
    ASSERT_TRUE(std::holds_alternative<fs::path>(copied));
    const fs::path temporary = std::get<fs::path>(copied);
    EXPECT_EQ(temporary.parent_path(), folder.path());
    // The leading dot hides the file, and rfind with position 0 tests for a prefix. Because the
    // name does not end in .css, a search by that extension passes over the unfinished copy.
    EXPECT_EQ(temporary.filename().string().rfind(".new.css.", 0), 0u) << temporary;
    EXPECT_NE(temporary.extension(), ".css");

    // The refused rename must leave the temporary file where it is, since the second rename below
    // still needs it.
    EXPECT_EQ(platform::rename_exclusively(temporary, folder.path() / "taken.css"),
              std::errc::file_exists);
    std::ifstream taken(folder.path() / "taken.css");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(taken), {}), "theirs");

    // An error code converts to false when there is no error, so this expects success.
    EXPECT_FALSE(platform::rename_exclusively(temporary, folder.path() / "new.css"));
    EXPECT_FALSE(fs::exists(temporary));
    std::ifstream copy(folder.path() / "new.css");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), "body {}");
}

// A source that is longer than the limit (a pipe here, whose size is not
// known beforehand) is refused once the limit is passed, and leaves nothing.
TEST(FilesCopy, ASourceOverTheLimitLeavesNothing) {
    TempFolder folder;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // Each end is owned by a descriptor object from here on, which closes it when the test ends.
    const platform::FileDescriptor reading(ends[0]);
    platform::FileDescriptor writing(ends[1]);
    // Eight bytes fit into the pipe's buffer, so the write finishes although nobody is reading
    // yet.
    ASSERT_EQ(::write(writing.get(), "12345678", 8), 8);
    // Closes the writing end so that a reader finds the end of the data after eight bytes. While
    // it stayed open, reading on would wait for more.
    writing.reset();

    auto copied = platform::copy_to_temporary_file(reading.get(), folder.path(), "pipe.css", 7);
    ASSERT_TRUE(std::holds_alternative<std::error_code>(copied));
    EXPECT_EQ(std::get<std::error_code>(copied), std::errc::file_too_large);
    // The partly written temporary file has to be gone as well, not just the final name.
    EXPECT_TRUE(fs::is_empty(folder.path()));
}
