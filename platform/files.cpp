/*
 * Resolves and compares paths, reads files confined to allowed roots, and writes files so that a
 * half-written one does not appear under the final name. ConfinedReader resolves its roots once,
 * then puts each candidate through real_path(), the root check, a look at the file type and a
 * bounded read. The regular-file writers share one pattern: a hidden temporary file in the
 * destination folder is filled and closed, and only then renamed. Copying splits that in two, with
 * copy_to_temporary_file() leaving the final name to rename_exclusively(). Failures come back as
 * values, often built from errno, which has to be read before another call can change it.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/file_descriptor.h"

namespace platform {
namespace {

// Leaves errno as stat set it, which ConfinedReader::read() relies on to explain a nullopt.
std::optional<struct stat> stat_following(const std::filesystem::path &path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return info;
}

std::string error_text(int error_number) {
    return std::error_code(error_number, std::generic_category()).message();
}

// The components are views into the text that was split, so that string must outlive this object
// and stay unchanged.
struct SplitPath {
    bool absolute = false;
    std::vector<std::string_view> components;  // never "." or empty
};

// Splits an already standardized path.
SplitPath split_standardized(std::string_view text) {
    SplitPath split;
    split.absolute = !text.empty() && text.front() == '/';
    std::size_t start = 0;
    // Runs once more when start equals the size, which is harmless because the empty part is
    // dropped. For "/a//b" the parts are "", "a", "" and "b", and only "a" and "b" are kept.
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view part = text.substr(start, end - start);
        if (!part.empty() && part != ".") split.components.push_back(part);
        start = end + 1;
    }
    return split;
}

// Only too_large uses max_bytes and only unreadable uses error_number; for the other errors they
// are ignored.
std::string describe(ReadError error, const std::filesystem::path &path, std::uint64_t max_bytes,
                     int error_number) {
    const std::string name = path.string();
    switch (error) {
    case ReadError::not_found:
        return "The file " + name + " could not be found.";
    case ReadError::outside_allowed_roots:
        return "The file " + name + " is outside the folders that may be read.";
    case ReadError::not_a_regular_file:
        return name + " is not a regular file.";
    case ReadError::too_large:
        return "The file " + name + " is larger than " + std::to_string(max_bytes) + " bytes.";
    case ReadError::unreadable:
        return "The file " + name + " could not be read: " + error_text(error_number) + ".";
    }
    return "The file " + name + " could not be read.";
}

// Starts from a fresh result, so bytes and resolved_path stay empty whatever had been read before
// the failure.
ReadResult failure(ReadError error, const std::filesystem::path &path, std::uint64_t max_bytes,
                   int error_number = 0) {
    ReadResult result;
    result.error = error;
    result.message = describe(error, path, max_bytes, error_number);
    return result;
}

// Expects a path that has already been through real_path(), because is_within() compares text and
// does not see symbolic links.
bool within_any(const std::filesystem::path &resolved,
                const std::vector<std::filesystem::path> &roots) {
    return std::any_of(roots.begin(), roots.end(),
                       [&](const auto &root) { return is_within(resolved, root); });
}

// Reads until end of file or until limit bytes are in; short reads and
// interruptions are resumed. Returns errno on failure, 0 on success.
int read_bounded(int fd, std::uint64_t limit, std::uint64_t size_hint, std::string &out) {
    constexpr std::uint64_t kChunk = 64 * 1024;
    // Up to one byte past the size the file gave, which tells a file that
    // ended from one that grew; chunks after that. A short file is read
    // without zeroing (and faulting in) a whole chunk or two per read.
    out.reserve(static_cast<std::size_t>(size_hint < limit ? size_hint + 1 : limit));
    std::uint64_t total = 0;
    while (total < limit) {
        // Worked through for a hint of 10 and a large limit: the first read asks for 11 bytes and
        // gets 10, the second asks for 1 and gets 0, and the loop ends. Had the file grown, the
        // eleventh byte would arrive and whole chunks would follow.
        const std::uint64_t promised = total <= size_hint ? size_hint + 1 - total : kChunk;
        // At least 1, since total is below limit here and promised is never 0. A request for 0
        // bytes would look like the end of the file.
        const auto want = static_cast<std::size_t>(std::min({kChunk, limit - total, promised}));
        const std::size_t old_size = out.size();
        out.resize(old_size + want);
        const ssize_t got = ::read(fd, out.data() + old_size, want);
        if (got < 0) {
            out.resize(old_size);
            if (errno == EINTR) continue;
            return errno;
        }
        // Cuts off the part of the buffer that a short read did not fill, so out holds only bytes
        // from the file.
        out.resize(old_size + static_cast<std::size_t>(got));
        if (got == 0) break;
        total += static_cast<std::uint64_t>(got);
    }
    return 0;
}

}  // namespace

std::optional<std::string> home_from_environment() {
    if (const char *home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    return std::nullopt;
}

std::optional<std::string> home_from_password_database() {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no limit, hence the fixed fallback size.
    std::string buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384, '\0');
    struct passwd entry {};
    struct passwd *found = nullptr;
    // A return of 0 is not enough: a user without an entry also gives 0, but leaves found null.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0')
        return std::nullopt;
    // pw_dir points into buffer, so the text must be copied before this function returns.
    return std::string(found->pw_dir);
}

std::optional<std::string> home_folder() {
    if (auto home = home_from_environment()) return home;
    return home_from_password_database();
}

std::optional<FileIdentity> file_identity(const std::filesystem::path &path) {
    auto info = stat_following(path);
    if (!info) return std::nullopt;
    return FileIdentity{info->st_dev, info->st_ino};
}

std::optional<FileTime> modification_time(const std::filesystem::path &path) {
    auto info = stat_following(path);
    if (!info) return std::nullopt;
    return FileTime(std::chrono::seconds(info->st_mtim.tv_sec) +
                    std::chrono::nanoseconds(info->st_mtim.tv_nsec));
}

bool times_within(FileTime a, FileTime b, double tolerance_seconds) {
    // Subtracts the earlier from the later, so the order of the arguments does not matter. As the
    // comparison below is strict, a tolerance of 0 matches nothing, not even equal times.
    const auto difference = a > b ? a - b : b - a;
    return std::chrono::duration<double>(difference).count() < tolerance_seconds;
}

bool modification_times_match(const std::optional<FileTime> &a, const std::optional<FileTime> &b,
                              double tolerance_seconds) {
    if (!a || !b) return !a && !b;
    return times_within(*a, *b, tolerance_seconds);
}

std::optional<std::filesystem::path> real_path(const std::filesystem::path &path) {
    // With a null second argument realpath allocates the result with malloc, so it has to be
    // released with free. On failure errno is left for the caller, and read() uses it.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) return std::nullopt;
    return std::filesystem::path(resolved.get());
}

std::filesystem::path standardized_path(const std::filesystem::path &path) {
    std::string text = path.string();
    if (text.empty()) return {};
    if (text.front() == '~' && (text.size() == 1 || text[1] == '/')) {
        // Drops only the "~" and keeps the slash after it: with a home of /home/u, "~/x" becomes
        // "/home/u/x".
        if (auto home = home_folder()) text = *home + text.substr(1);
    }

    // From here on text must not change, because split and kept hold views into it.
    const SplitPath split = split_standardized(text);
    std::vector<std::string_view> kept;
    // Relative "a/../../b" keeps a, removes it, keeps the second ".." and gives "../b". Absolute
    // "/a/../../b" has nothing to remove at the second ".." and gives "/b". A kept ".." is not
    // removed by the next one, so "../.." stays as it is.
    for (std::string_view part : split.components) {
        if (part != "..") {
            kept.push_back(part);
        } else if (!kept.empty() && kept.back() != "..") {
            kept.pop_back();
        } else if (!split.absolute) {
            kept.push_back(part);  // nothing left to climb out of lexically
        }
    }

    std::string result;
    for (std::string_view part : kept) {
        // An absolute path gets a slash before each component, a relative one only between
        // components.
        if (split.absolute || !result.empty()) result += '/';
        result += part;
    }
    if (result.empty()) return split.absolute ? "/" : ".";
    return result;
}

bool is_within(const std::filesystem::path &candidate, const std::filesystem::path &root) {
    if (candidate.empty() || root.empty()) return false;
    const std::string candidate_text = standardized_path(candidate).string();
    const std::string root_text = standardized_path(root).string();
    // Splitting drops ".", so a root of "." has no components. The loop below then has nothing to
    // compare, and the final test decides: "docs/a" is within it, "../a" is not.
    const SplitPath inner = split_standardized(candidate_text);
    const SplitPath outer = split_standardized(root_text);
    if (inner.absolute != outer.absolute) return false;
    // Besides settling the answer early, this keeps the index in the loop below within the
    // candidate's components.
    if (outer.components.size() > inner.components.size()) return false;
    for (std::size_t i = 0; i < outer.components.size(); ++i) {
        if (inner.components[i] != outer.components[i]) return false;
    }
    // In a relative path a ".." left after the root's components climbs out of it.
    return inner.components.size() == outer.components.size() ||
           inner.components[outer.components.size()] != "..";
}

ConfinedReader::ConfinedReader(std::vector<std::filesystem::path> allowed_roots,
                               std::uint64_t max_bytes)
    : max_bytes_(max_bytes) {
    // A relative root is resolved against the working directory of this moment, so a later change
    // of directory does not move it. A relative candidate is resolved anew at each read.
    for (const auto &root : allowed_roots) {
        if (root.empty()) continue;
        if (auto resolved = real_path(root)) roots_.push_back(std::move(*resolved));
    }
}

// The checks run in a fixed order: resolve, compare with the roots, look at the type, open, look
// again through the descriptor, then read. A candidate outside the roots is therefore refused
// before it is opened. Messages name the candidate as the caller gave it, not the resolved path.
ReadResult ConfinedReader::read(const std::filesystem::path &candidate) const {
    auto resolved = real_path(candidate);
    if (!resolved) {
        // Saved at once, because building the message may make calls that change errno.
        const int error_number = errno;
        // ENOTDIR means that something used as a folder is not one, as in "notes.txt/b", so no
        // such file can exist.
        const bool missing = error_number == ENOENT || error_number == ENOTDIR;
        return failure(missing ? ReadError::not_found : ReadError::unreadable, candidate,
                       max_bytes_, error_number);
    }
    if (!within_any(*resolved, roots_))
        return failure(ReadError::outside_allowed_roots, candidate, max_bytes_);

    // Look before opening, so that no device or FIFO is ever opened; the
    // descriptor is checked again below because the file may change between.
    auto before = stat_following(*resolved);
    if (!before) {
        const int error_number = errno;
        return failure(error_number == ENOENT ? ReadError::not_found : ReadError::unreadable,
                       candidate, max_bytes_, error_number);
    }
    if (!S_ISREG(before->st_mode))
        return failure(ReadError::not_a_regular_file, candidate, max_bytes_);

    // O_NONBLOCK: should a FIFO have taken the file's place, opening it must
    // not wait for a writer.
    const int fd = ::open(resolved->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error_number = errno;
        if (error_number == ENOENT) return failure(ReadError::not_found, candidate, max_bytes_);
        // A symbolic link put in its place since realpath.
        if (error_number == ELOOP)
            return failure(ReadError::not_a_regular_file, candidate, max_bytes_);
        return failure(ReadError::unreadable, candidate, max_bytes_, error_number);
    }
    // Takes ownership right after the open, so that each return below closes the descriptor.
    const FileDescriptor closer(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return failure(ReadError::unreadable, candidate, max_bytes_, errno);
    if (!S_ISREG(info.st_mode))
        return failure(ReadError::not_a_regular_file, candidate, max_bytes_);
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // Refuses by the reported size before any byte is read. The same size then serves
    // read_bounded() as its hint.
    if (size > max_bytes_) return failure(ReadError::too_large, candidate, max_bytes_);

    // Sizes can lie (files that grow, kernel files that report 0): one byte
    // past the cap tells too large from exactly the cap.
    const std::uint64_t limit = max_bytes_ == UINT64_MAX ? max_bytes_ : max_bytes_ + 1;
    ReadResult result;
    if (int error_number = read_bounded(fd, limit, size, result.bytes); error_number != 0)
        return failure(ReadError::unreadable, candidate, max_bytes_, error_number);
    if (result.bytes.size() > max_bytes_)
        return failure(ReadError::too_large, candidate, max_bytes_);
    result.resolved_path = std::move(*resolved);
    return result;
}

// The answer holds only for the moment of the call, so read() makes its own checks again. It
// compares the size the file system reports and does not say why something was refused.
bool ConfinedReader::is_regular_file_within(const std::filesystem::path &candidate) const {
    auto resolved = real_path(candidate);
    if (!resolved) return false;
    if (!within_any(*resolved, roots_)) return false;
    auto info = stat_following(*resolved);
    return info && S_ISREG(info->st_mode) &&
           static_cast<std::uint64_t>(info->st_size) <= max_bytes_;
}

bool write_file_atomically(const std::filesystem::path &folder, std::string_view name,
                           std::string_view text, bool create_folder) {
    // Building paths and strings can throw when memory runs out; the catch turns that into false.
    try {
        std::error_code error;
        if (create_folder) std::filesystem::create_directories(folder, error);
        // A slash in the name would point the temporary file and the rename at another folder.
        // When create_folder is false, error was never set and does not count here.
        if (error || name.empty() || name.find('/') != std::string_view::npos) return false;
        std::string temporary = (folder / ("." + std::string(name) + ".XXXXXX")).string();
        // mkostemp writes the chosen letters over the six X's, so temporary holds the real name
        // afterwards. The file is created with mode 0600, and this function leaves it so.
        const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (fd < 0) return false;
        bool written = true;
        for (std::string_view rest = text; written && !rest.empty();) {
            const ssize_t count = ::write(fd, rest.data(), rest.size());
            if (count < 0 && errno == EINTR) continue;
            // A count of 0 with bytes still to write is treated as a failure, which ends the loop
            // instead of repeating it forever.
            written = count > 0;
            if (written) rest.remove_prefix(static_cast<std::size_t>(count));
        }
        // close stands first so that it runs even after a failed write. Its own failure counts
        // too, since some file systems report write errors only then.
        written = ::close(fd) == 0 && written;
        if (!written || ::rename(temporary.c_str(), (folder / name).c_str()) != 0) {
            ::unlink(temporary.c_str());
            return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

namespace {

// The process's file-creation mask, read without changing it (umask(2)
// would, for every thread at once); 022 when the kernel does not say.
mode_t process_umask() {
    std::FILE *status = std::fopen("/proc/self/status", "re");
    if (status == nullptr) return 022;
    char line[256];
    unsigned mask = 022;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        // The kernel prints the mask in octal, which %o reads. If no line matches, mask keeps its
        // 022.
        if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
    }
    std::fclose(status);
    return static_cast<mode_t>(mask & 0777);
}

}  // namespace

namespace {

// Writes the text into what `target` names as it is (a device, a pipe).
std::error_code write_in_place(const std::filesystem::path &target, std::string_view text) {
    const auto last_error = [] { return std::error_code(errno, std::generic_category()); };
    // Without O_CREAT, a target that has vanished since the caller looked is an error and is not
    // created as a regular file. Opening a named pipe waits here until a reader has it open.
    FileDescriptor out(::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!out.valid()) return last_error();
    for (std::string_view rest = text; !rest.empty();) {
        const ssize_t count = ::write(out.get(), rest.data(), rest.size());
        if (count < 0) {
            if (errno != EINTR) return last_error();
            continue;
        }
        rest.remove_prefix(static_cast<std::size_t>(count));
    }
    // close() gives up the descriptor before closing it, so the destructor does not close it a
    // second time. Its result is checked because a write error may surface only here.
    return out.close() ? std::error_code() : last_error();
}

}  // namespace

std::error_code replace_file_contents(const std::filesystem::path &given, std::string_view text) {
    const auto last_error = [] { return std::error_code(errno, std::generic_category()); };
    // A link is followed: the file it names gets the new content. Only a
    // regular file (or none yet) is replaced by renaming; a device or a
    // pipe (/dev/null, /dev/stdout) is written as it is, never replaced.
    std::filesystem::path target = given;
    // A path that does not resolve, as for a file that does not exist yet, is used as given.
    if (const std::optional<std::filesystem::path> real = real_path(given)) target = *real;
    struct stat status {};
    // A failing stat is not an error here: the code goes on to create the file, and a real
    // obstacle shows up in a later step.
    if (::stat(target.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        if (S_ISDIR(status.st_mode)) return std::make_error_code(std::errc::is_a_directory);
        return write_in_place(target, text);
    }
    std::string temporary;
    try {
        const std::filesystem::path name = target.filename();
        // A path such as "dir/" has no last component, and "." and ".." name folders, so there is
        // no file name to build on.
        if (name.empty() || name == "." || name == "..")
            return std::make_error_code(std::errc::is_a_directory);
        // The temporary file must be in the target's folder, because rename does not work across
        // file systems. For a bare "a.txt" the parent is empty and the result is ".a.txt.XXXXXX"
        // in the working directory.
        temporary = (target.parent_path() / ("." + name.string() + ".XXXXXX")).string();
    } catch (...) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
    FileDescriptor out(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!out.valid()) return last_error();

    struct stat existing {};
    mode_t mode = 0;
    if (::stat(target.c_str(), &existing) == 0) {
        // The mask keeps the set-user-ID, set-group-ID and sticky bits along with the nine
        // permission bits, and drops the file type.
        mode = existing.st_mode & 07777;
    } else {
        // mkostemp created the file as 0600 and fchmod ignores the umask, so the mode of an
        // ordinary new file is worked out by hand: 0666 with a mask of 022 gives 0644.
        mode = 0666 & ~process_umask();
    }
    std::error_code error;
    if (::fchmod(out.get(), mode) != 0) error = last_error();
    // Each step from here on runs only while error is clear, so the first failure skips the rest,
    // including the rename, and is the one returned.
    for (std::string_view rest = text; !error && !rest.empty();) {
        const ssize_t count = ::write(out.get(), rest.data(), rest.size());
        if (count < 0) {
            if (errno != EINTR) error = last_error();
            continue;
        }
        rest.remove_prefix(static_cast<std::size_t>(count));
    }
    // Must come before the rename; otherwise a crash could leave the new name on content that had
    // not reached the disk.
    if (!error && ::fsync(out.get()) != 0) error = last_error();
    if (!error && !out.close()) error = last_error();
    if (!error && ::rename(temporary.c_str(), target.c_str()) != 0) error = last_error();
    if (error) ::unlink(temporary.c_str());
    return error;
}

// The source descriptor stays open and belongs to the caller, but its position moves: it is
// rewound if it can be, then read to the end or until the copy fails. On success the caller owns
// the temporary file and has to rename or remove it.
std::variant<std::filesystem::path, std::error_code> copy_to_temporary_file(
    int source, const std::filesystem::path &folder, std::string_view name,
    std::uint64_t max_bytes) {
    const auto last_error = [] { return std::error_code(errno, std::generic_category()); };
    std::string temporary;
    try {
        temporary = (folder / ("." + std::string(name) + ".XXXXXX")).string();
    } catch (...) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
    FileDescriptor out(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!out.valid()) return last_error();

    std::error_code error;
    // A pipe has no start to go back to: it is read from where it is.
    if (::fchmod(out.get(), 0644) != 0 ||
        (::lseek(source, 0, SEEK_SET) < 0 && errno != ESPIPE)) {
        error = last_error();
    }
    std::uint64_t copied = 0;
    char buffer[64 * 1024];
    while (!error) {
        const ssize_t got = ::read(source, buffer, sizeof buffer);
        if (got < 0) {
            if (errno != EINTR) error = last_error();
            continue;
        }
        if (got == 0) break;
        copied += static_cast<std::uint64_t>(got);
        // Checked before the chunk is written. With max_bytes of 100, a file of 101 bytes read in
        // one go makes copied 101 and none of it is written, while exactly 100 bytes pass.
        if (copied > max_bytes) {
            error = std::make_error_code(std::errc::file_too_large);
            break;
        }
        // A write may take only part of the chunk. If 40000 of 65536 bytes go out, the next round
        // writes the remaining 25536 from offset 40000.
        for (ssize_t written = 0; written < got && !error;) {
            const ssize_t put =
                ::write(out.get(), buffer + written, static_cast<std::size_t>(got - written));
            if (put < 0) {
                if (errno != EINTR) error = last_error();
                continue;
            }
            written += put;
        }
    }
    // On disk before it gets its name, so that a crash cannot leave an
    // empty file under the name either.
    if (!error && ::fsync(out.get()) != 0) error = last_error();
    // close() stands first so that it runs even after an error, while an error found earlier is
    // kept.
    if (!out.close() && !error) error = last_error();
    if (error) {
        ::unlink(temporary.c_str());
        return error;
    }
    return std::filesystem::path(std::move(temporary));
}

std::error_code rename_exclusively(const std::filesystem::path &from,
                                   const std::filesystem::path &to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    // Only EINVAL and ENOSYS, which say that the flag or the call is not supported, lead to the
    // fallback. Any other error, such as EEXIST for a name already taken, is the answer. In the
    // fallback both names refer to the same file for a moment, until the old one is unlinked.
    if (errno != EINVAL && errno != ENOSYS) return std::error_code(errno, std::generic_category());
    // A file system without the no-replace rename: a new link never
    // replaces either.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return std::error_code(errno, std::generic_category());
    }
    ::unlink(from.c_str());
    return {};
}

}  // namespace platform
