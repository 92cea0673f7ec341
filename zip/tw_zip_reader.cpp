/*
 * Reads zip archives through one minizip handle, which has a single current entry at a time.
 * recurseWithBlock moves that position and opens each entry; the extract functions then read
 * whatever entry is open, so they depend on being called from its block. Unpacking a folder first
 * sums the declared sizes in withinLimits, then walks again, resolving each name folder by folder
 * through descriptors and charging the bytes written to one shared budget. Archives given as bytes
 * are first put in a temporary file that the reader owns.
 */
#include "zip/tw_zip_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <minizip/unzip.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/group_container.h"
#include "platform/unicode.h"
#include "platform/uuid.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyBufferSize = 4096;
// Matched as a substring of the path, not as a whole component, so a folder called "old__MACOSX"
// is left out too.
constexpr std::string_view kResourceForkFolder = "__MACOSX";

unzFile handle(void *p) { return static_cast<unzFile>(p); }

// Closes a descriptor when it goes out of scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(FileDescriptor &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileDescriptor &operator=(FileDescriptor &&other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

// minizip opens archives with fopen, which would block on a FIFO and read a
// device. Only regular files are opened; O_NONBLOCK keeps open() itself from
// waiting on a FIFO before the check.
voidpf ZCALLBACK openRegularFile(voidpf, const void *filename, int mode) {
    if (filename == nullptr ||
        (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) {
        return nullptr;
    }
    int fd = ::open(static_cast<const char *>(filename), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info {};
    // The check runs on the open descriptor, not on the path, so it judges the very file that will
    // be read.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // On success the FILE owns the descriptor and closes it with fclose; only a failed fdopen
    // leaves it to be closed here.
    FILE *file = fdopen(fd, "rb");
    if (file == nullptr) ::close(fd);
    return file;
}

// The stored name as the walk reports it: "" when it is not usable text.
std::string entryName(std::string_view raw) {
    if (raw.find('\0') != std::string_view::npos || !platform::is_valid_utf8(raw)) return {};
    std::string name(raw);
    // Bytes of multi-byte UTF-8 characters are all 0x80 or above, so this touches real backslashes
    // only: "img\x.png" becomes "img/x.png".
    for (char &c : name) {
        if (c == '\\') c = '/';
    }
    return name;
}

bool isDrivePrefix(std::string_view component) {
    if (component.size() < 2 || component[1] != ':') return false;
    char c = component[0];
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The folder and file components of an entry name that stays inside the
// destination; nullopt for an absolute name, a drive prefix or any "..".
std::optional<std::vector<std::string>> safeComponents(std::string_view name) {
    if (name.empty() || name.front() == '/') return std::nullopt;
    std::vector<std::string> components;
    std::size_t start = 0;
    // Empty and "." parts are dropped, so "a//./b.txt" gives "a" and "b.txt". Using <= lets a
    // trailing slash produce one last empty part, after which start passes the end and the loop
    // stops.
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        std::string_view part = name.substr(start, end - start);
        if (part == "..") return std::nullopt;
        // Tested until a component has been kept, so "./C:/x" is refused like "C:/x", while "a/C:"
        // passes.
        if (components.empty() && isDrivePrefix(part)) return std::nullopt;
        if (!part.empty() && part != ".") components.emplace_back(part);
        start = end + 1;
    }
    if (components.empty()) return std::nullopt;
    return components;
}

// Opens, creating when missing, one folder below `parent` without following
// a link in its place.
FileDescriptor openChildFolder(int parent, const std::string &name) {
    // EEXIST does not say what already exists there. The openat below settles it: a file or a link
    // in that place fails to open, and the caller gets an invalid descriptor.
    if (mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) return FileDescriptor();
    return FileDescriptor(
        openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool writeAll(int fd, const char *data, std::size_t size) {
    while (size > 0) {
        // write may take less than asked: if 1000 of 4096 bytes go out, the loop carries on with
        // the other 3096.
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::unique_ptr<TWZipReader> TWZipReader::zipReaderWithFile(const fs::path &path) {
    std::unique_ptr<TWZipReader> reader(new TWZipReader());
    if (!reader->open(path)) return nullptr;
    return reader;
}

std::unique_ptr<TWZipReader> TWZipReader::zipReaderWithData(std::string_view data) {
    auto folder = platform::private_temp_folder();
    if (!folder) return nullptr;
    fs::path file = *folder / platform::make_uuid();
    {
        // The enclosing block closes this descriptor before the archive is opened again by path.
        // O_EXCL makes the call fail if the name already exists.
        FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                 0600));
        if (!fd.valid()) return nullptr;
        bool written = writeAll(fd.get(), data.data(), data.size());
        if (!written) {
            std::error_code ignored;
            // No reader owns the file yet, so a partial one has to be removed by hand.
            fs::remove(file, ignored);
            return nullptr;
        }
    }
    // The reader owns the file from here on: it goes away with the reader,
    // also when the data is not an archive.
    std::unique_ptr<TWZipReader> reader(new TWZipReader());
    reader->volatilePath_ = file;
    if (!reader->open(file)) return nullptr;
    return reader;
}

std::int64_t TWZipReader::extractFilesFrom(const fs::path &archive, const fs::path &folder,
                                           const TWZipLimits &limits) {
    auto reader = zipReaderWithFile(archive);
    return reader ? reader->extractFilesIntoFolder(folder, limits) : 0;
}

std::int64_t TWZipReader::extractFilesFromData(std::string_view data, const fs::path &folder,
                                               const TWZipLimits &limits) {
    auto reader = zipReaderWithData(data);
    return reader ? reader->extractFilesIntoFolder(folder, limits) : 0;
}

bool TWZipReader::open(const fs::path &path) {
    zlib_filefunc64_def io{};
    fill_fopen64_filefunc(&io);
    // Only the open callback is replaced. It returns a FILE, which is what the remaining stdio
    // callbacks work on.
    io.zopen64_file = openRegularFile;
    unzFile file = unzOpen2_64(path.c_str(), &io);
    if (file == nullptr) return false;
    unz_global_info64 info{};
    if (unzGetGlobalInfo64(file, &info) != UNZ_OK) {
        unzClose(file);
        return false;
    }
    unzFile_ = file;
    extractedFilePaths_.clear();
    extractedFolderSet_.clear();
    return true;
}

TWZipReader::~TWZipReader() {
    if (unzFile_ != nullptr) unzClose(handle(unzFile_));
    if (volatilePath_ && !volatilePath_->empty()) {
        std::error_code ignored;
        fs::remove(*volatilePath_, ignored);
    }
}

void TWZipReader::recurseWithBlock(const EntryBlock &block) {
    // The position belongs to the handle, not to this call, so a block must not start another walk
    // on the same reader, as extractFile does: the outer walk would go on from wherever the inner
    // one ended.
    unzFile file = handle(unzFile_);
    if (file == nullptr || unzGoToFirstFile(file) != UNZ_OK) return;
    do {
        if (unzOpenCurrentFile(file) != UNZ_OK) return;
        bool stop = false;
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(file, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK) {
            // The first call gives the name's length and the second fetches the name. The extra
            // byte is for the terminator: a 9-byte name gets a 10-byte buffer and is cut back to
            // 9. Sizing by length keeps embedded NULs visible to entryName.
            std::string raw(info.size_filename + 1, '\0');
            if (unzGetCurrentFileInfo64(file, &info, raw.data(), static_cast<uLong>(raw.size()),
                                        nullptr, 0, nullptr, 0) == UNZ_OK) {
                raw.resize(info.size_filename);
                std::string name = entryName(raw);
                if (!name.empty() && name.back() != '/') block(*this, name, stop);
            }
        }
        unzCloseCurrentFile(file);
        if (stop) return;
    } while (unzGoToNextFile(file) == UNZ_OK);
}

std::string TWZipReader::extractCurrentEntry() {
    const std::uint64_t cap = TWZipLimits{}.maxTotalBytes;
    std::string data;
    std::array<char, kCopyBufferSize> buffer{};
    while (true) {
        int n = unzReadCurrentFile(handle(unzFile_), buffer.data(),
                                   static_cast<unsigned>(buffer.size()));
        if (n <= 0) break;
        // Checked before appending, so the string never grows past the cap, and an entry that is
        // too large gives nothing rather than its beginning.
        if (data.size() + static_cast<std::size_t>(n) > cap) return {};
        data.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return data;
}

void TWZipReader::recordParent(const std::string &folder) {
    // The set detects repeats and the vector keeps the order: parents a, b, a are listed as a, b.
    if (extractedFolderSet_.insert(folder).second) extractedFilePaths_.push_back(folder);
}

TWZipReader::CopyResult TWZipReader::writeCurrentEntryAt(int folderFd, const std::string &leaf,
                                                         std::uint64_t budget) {
    CopyResult result;
    // extractCurrentEntryToFile passes a path's last component unchecked, and that is empty for
    // "dir/" and can be "..".
    if (leaf.empty() || leaf == "." || leaf == "..") return result;
    // A later entry of the same name replaces the file; a link in its place
    // is removed, never written through. A folder stays.
    struct stat existing {};
    if (fstatat(folderFd, leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISDIR(existing.st_mode)) {
        unlinkat(folderFd, leaf.c_str(), 0);
    }
    // O_EXCL insists on a new file. If a folder holds the name, or the unlink failed, the open
    // fails and the entry counts 0 bytes.
    FileDescriptor out(openat(folderFd, leaf.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out.valid()) return result;

    std::array<char, kCopyBufferSize> buffer{};
    while (true) {
        int n = unzReadCurrentFile(handle(unzFile_), buffer.data(),
                                   static_cast<unsigned>(buffer.size()));
        if (n <= 0) break;
        auto size = static_cast<std::uint64_t>(n);
        // Tested before the block is written, so bytes never exceeds the budget. With a budget of
        // 5000, a 5000-byte entry fits as 4096 and 904; a 6000-byte one stops after 4096, and that
        // part stays on disk.
        if (result.bytes + size > budget) {
            result.overBudget = true;
            break;
        }
        if (!writeAll(out.get(), buffer.data(), static_cast<std::size_t>(n))) break;
        result.bytes += size;
    }
    return result;
}

std::uint64_t TWZipReader::extractCurrentEntryToFile(const fs::path &path) {
    if (path.native().find(kResourceForkFolder) != std::string::npos) return 0;
    fs::path parent = path.parent_path();
    // A bare file name has an empty parent, which open() would reject.
    if (parent.empty()) parent = ".";
    recordParent(parent.string());
    std::error_code ignored;
    fs::create_directories(parent, ignored);
    FileDescriptor folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return 0;
    return writeCurrentEntryAt(folder.get(), path.filename().string(), TWZipLimits{}.maxTotalBytes)
        .bytes;
}

std::optional<std::string> TWZipReader::extractFile(std::string_view name) {
    std::optional<std::string> found;
    recurseWithBlock([&](TWZipReader &reader, const std::string &entry, bool &stop) {
        // The name compared already has its backslashes turned into slashes, so callers ask for
        // "img/x.png" however it was stored. Among duplicates the first wins here, whereas
        // unpacking a folder lets the last one replace the others.
        if (entry == name && entry.find(kResourceForkFolder) == std::string::npos) {
            found = reader.extractCurrentEntry();
            stop = true;
        }
    });
    return found;
}

std::uint64_t TWZipReader::extractFile(std::string_view name, const fs::path &intoPath) {
    std::uint64_t written = 0;
    recurseWithBlock([&](TWZipReader &reader, const std::string &entry, bool &stop) {
        if (entry == name && entry.find(kResourceForkFolder) == std::string::npos) {
            written = reader.extractCurrentEntryToFile(intoPath);
            stop = true;
        }
    });
    return written;
}

// Reads the central directory only: the declared entry count and sizes,
// before anything is written.
bool TWZipReader::withinLimits(const TWZipLimits &limits) {
    unzFile file = handle(unzFile_);
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(file, &global) != UNZ_OK) return true;  // the walk fails on its own
    if (global.number_entry > limits.maxEntries) return false;
    std::uint64_t entries = 0;
    std::uint64_t total = 0;
    if (unzGoToFirstFile(file) != UNZ_OK) return true;
    do {
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(file, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
            break;
        }
        ++entries;
        // total never exceeds the limit, so the subtraction cannot wrap, whereas adding a huge
        // declared size to total could. With a limit of 100 and 90 used, an entry of 20 fails
        // against the 10 left. Folder and "__MACOSX" entries count here too.
        if (info.uncompressed_size > limits.maxTotalBytes - total) return false;
        total += info.uncompressed_size;
        if (entries > limits.maxEntries) return false;
    } while (unzGoToNextFile(file) == UNZ_OK);
    return true;
}

std::int64_t TWZipReader::extractFilesIntoFolder(const fs::path &folder,
                                                 const TWZipLimits &limits) {
    if (unzFile_ == nullptr) return 0;
    if (!withinLimits(limits)) return kLimitsExceeded;

    std::error_code ignored;
    fs::create_directories(folder, ignored);
    // The destination itself may be a link, being the caller's choice; only the folders below it
    // are opened without following links. If it cannot be opened, the walk still runs and counts
    // entries but writes nothing.
    FileDescriptor root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    std::int64_t count = 0;
    // One budget for the whole archive: with 10000 bytes allowed, a 6000-byte file leaves 4000 for
    // the rest. writeCurrentEntryAt never reports more than it was given, so this cannot go below
    // zero.
    std::uint64_t remaining = limits.maxTotalBytes;
    bool exceeded = false;
    recurseWithBlock([&](TWZipReader &, const std::string &name, bool &stop) {
        ++count;
        if (static_cast<std::uint64_t>(count) > limits.maxEntries) {
            exceeded = stop = true;
            return;
        }
        if ((folder / name).native().find(kResourceForkFolder) != std::string::npos) return;
        auto components = safeComponents(name);
        if (!components || !root.valid()) return;

        FileDescriptor current;
        int parentFd = root.get();
        fs::path parent = folder;
        for (std::size_t i = 0; i + 1 < components->size(); ++i) {
            // For "a/b/c.txt" this opens a below the root, then b below a. The new folder is
            // opened before the assignment closes the old one, so parentFd is still valid during
            // the call. current must outlive the loop, since the write below uses its descriptor.
            current = openChildFolder(parentFd, (*components)[i]);
            if (!current.valid()) return;
            parentFd = current.get();
            parent /= (*components)[i];
        }
        recordParent(parent.string());
        CopyResult copied = writeCurrentEntryAt(parentFd, components->back(), remaining);
        remaining -= copied.bytes;
        if (copied.overBudget) exceeded = stop = true;
    });
    // Files unpacked before the limit was hit stay in the folder.
    return exceeded ? kLimitsExceeded : count;
}
