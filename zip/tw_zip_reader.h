// Reading zip archives over minizip: walk the entries, extract one to
// memory or to a file, or unpack the whole archive into a folder (how a
// TextPack is opened for its preview).
//
// Entry names are the stored names read as UTF-8 with every backslash turned
// into a slash. The walk skips names that are empty, not valid UTF-8 or hold
// a NUL byte, and folder entries (names ending in "/"). Nothing whose path
// contains "__MACOSX" (resource forks of the archiving Mac) is ever written.
//
// Unpacking into a folder never writes outside it: entries whose names are
// absolute, start with a drive prefix ("C:") or hold a ".." component are
// skipped, every folder on the way is opened without following symbolic
// links (a link planted inside the destination leads nowhere), and every
// file is created afresh without following links (an existing file or link
// of that name is replaced, never written through).
//
// Archives are bounded (see TWZipLimits). Byte counts are 64-bit.
//
// Failures are silent: nothing for an archive that cannot be opened, 0 bytes
// or a skipped entry otherwise. Nothing throws. A reader is used by one
// thread at a time; separate readers are independent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Caps against zip bombs. An archive that declares more entries, or more
// uncompressed bytes in all, than these is not unpacked at all; the bytes
// actually written are counted as well, in case the declared sizes lie.
struct TWZipLimits {
    std::uint64_t maxEntries = 10'000;
    std::uint64_t maxTotalBytes = std::uint64_t{512} << 20;  // 512 MiB
};

class TWZipReader {
public:
    // extractFilesIntoFolder's result for an archive over the limits.
    static constexpr std::int64_t kLimitsExceeded = -1;

    // Called for each entry the walk reports; set `stop` to end the walk.
    // The block may call extractCurrentEntry / extractCurrentEntryToFile.
    using EntryBlock = std::function<void(TWZipReader &reader, const std::string &name, bool &stop)>;

    // The archive at the path (regular files only; links are followed);
    // nullptr when it cannot be opened as a zip archive.
    static std::unique_ptr<TWZipReader> zipReaderWithFile(const std::filesystem::path &path);
    // The bytes are written to a new file, named by a fresh UUID in the
    // private temporary folder, that the reader deletes when it goes away.
    static std::unique_ptr<TWZipReader> zipReaderWithData(std::string_view data);
    // zipReaderWithFile / zipReaderWithData, then extractFilesIntoFolder;
    // 0 when the archive cannot be opened.
    static std::int64_t extractFilesFrom(const std::filesystem::path &archive,
                                         const std::filesystem::path &folder,
                                         const TWZipLimits &limits = {});
    static std::int64_t extractFilesFromData(std::string_view data,
                                             const std::filesystem::path &folder,
                                             const TWZipLimits &limits = {});

    ~TWZipReader();
    TWZipReader(const TWZipReader &) = delete;
    TWZipReader &operator=(const TWZipReader &) = delete;

    // Walks the entries in archive order. An entry that cannot be opened
    // ends the walk.
    void recurseWithBlock(const EntryBlock &block);

    // The current entry's bytes; empty when nothing can be read or when the
    // entry is larger than TWZipLimits{}.maxTotalBytes. Only inside a walk.
    std::string extractCurrentEntry();

    // Writes the current entry to the path (its parent folders are created;
    // the path's own parents are the caller's choice and are followed).
    // Records the parent folder in extractedFiles(). Returns the bytes
    // written: 0 for a path containing "__MACOSX" or a file that cannot be
    // created. At most TWZipLimits{}.maxTotalBytes are written.
    std::uint64_t extractCurrentEntryToFile(const std::filesystem::path &path);

    // Each distinct parent folder of a file written, in order of first use.
    std::vector<std::string> extractedFiles() const { return extractedFilePaths_; }

    // The first entry named exactly `name` (and not under "__MACOSX"):
    // its bytes, or nullopt when there is none.
    std::optional<std::string> extractFile(std::string_view name);
    // Like extractFile, written to a path; 0 when there is no such entry.
    std::uint64_t extractFile(std::string_view name, const std::filesystem::path &intoPath);

    // Unpacks every entry into the folder (created when missing). Returns the
    // number of entries the walk reported, counting those skipped for
    // "__MACOSX", for an unsafe name or because their file could not be
    // written; 0 for an empty archive or one whose first entry cannot be
    // opened; kLimitsExceeded when the archive is over the limits (checked
    // before anything is written, and again while writing).
    std::int64_t extractFilesIntoFolder(const std::filesystem::path &folder,
                                        const TWZipLimits &limits = {});

    // The file this reader deletes when it goes away (zipReaderWithData).
    const std::optional<std::filesystem::path> &volatilePath() const { return volatilePath_; }

private:
    struct CopyResult {
        std::uint64_t bytes = 0;
        bool overBudget = false;
    };

    TWZipReader() = default;
    bool open(const std::filesystem::path &path);
    bool withinLimits(const TWZipLimits &limits);
    void recordParent(const std::string &folder);
    CopyResult writeCurrentEntryAt(int folderFd, const std::string &leaf, std::uint64_t budget);

    void *unzFile_ = nullptr;  // minizip's handle, kept opaque here
    std::optional<std::filesystem::path> volatilePath_;
    std::vector<std::string> extractedFilePaths_;
    std::set<std::string> extractedFolderSet_;
};
