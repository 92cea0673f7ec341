// File services: the identity and modification time that decide whether a
// cached preview still shows the file on disk, path resolution and
// standardizing, and the one confined reader through which documents and
// images are read (real path under an allowed root, regular files only,
// bounded size).
//
// All functions are thread-safe and never throw.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace platform {

// Which file a path names: survives a rename, differs for a file deleted and
// created again (as long as the old one is still alive; a filesystem may hand
// a freed inode number to the next new file).
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
};

// The identity of the file a path names, following symbolic links; nullopt
// when it cannot be had (missing file, no permission).
std::optional<FileIdentity> file_identity(const std::filesystem::path &path);

// A modification time with the nanoseconds the file system keeps; the epoch
// is the Unix epoch.
using FileTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// The modification time of the file a path names, following symbolic links.
std::optional<FileTime> modification_time(const std::filesystem::path &path);

// |a - b| < tolerance_seconds (strictly).
bool times_within(FileTime a, FileTime b, double tolerance_seconds);

// Whether two possibly unknown modification times show the same content:
// both unknown, or both known and within the tolerance. One known and one
// unknown never match.
bool modification_times_match(const std::optional<FileTime> &a, const std::optional<FileTime> &b,
                              double tolerance_seconds = 0.001);

// The user's home folder: $HOME when set and not empty, else the password
// database's entry for the real user (when not empty); nullopt when
// neither is known. The two lookups are also offered on their own.
std::optional<std::string> home_folder();
std::optional<std::string> home_from_environment();
std::optional<std::string> home_from_password_database();

// realpath(3): absolute, every symbolic link resolved, the file must exist.
std::optional<std::filesystem::path> real_path(const std::filesystem::path &path);

// A lexical clean-up that never touches the file system: a leading "~" or
// "~/" becomes $HOME (else the password database's home folder; left as is
// when neither is known; "~user" is left as is); "." components are dropped;
// ".." removes the component before it (at the root it is dropped, in a
// relative path with nothing left to remove it is kept); duplicate and
// trailing slashes are dropped. Absolute stays absolute, relative stays
// relative. An empty path stays empty; a relative path that cleans up to
// nothing becomes ".".
std::filesystem::path standardized_path(const std::filesystem::path &path);

// Whether candidate is root or lies below it, compared component by
// component after standardized_path (so /a/bc is not within /a/b). Lexical
// only: resolve symbolic links first where they matter. An empty path is
// within nothing and contains nothing; absolute and relative never mix.
bool is_within(const std::filesystem::path &candidate, const std::filesystem::path &root);

// Writes `text` to folder/name through a new temporary file in the same
// folder renamed over the name, so that readers see the old or the new
// content whole and a link planted under the name is replaced, not
// followed. Creates the folder (and its parents) when `create_folder`.
// False on any error; the temporary file is then removed.
bool write_file_atomically(const std::filesystem::path &folder, std::string_view name,
                           std::string_view text, bool create_folder = true);

// Replaces the content of the file `target` with `text`: a new file beside
// it, named ".<name>.XXXXXX", is written whole, flushed and then renamed
// over the target, so a failure part-way (disk full, file-size limit) leaves
// the old content in place. The new file keeps the old one's permission
// bits, or gets 0666 less the umask. A symbolic link is followed (the file
// it names is replaced); a device or a pipe is written in place, never
// replaced. The error says why it failed; nothing is left behind then.
std::error_code replace_file_contents(const std::filesystem::path &target, std::string_view text);

// Copies the open file `source`, from its start (a pipe from where it
// is), into a new temporary file in `folder` named after `name` but hidden
// and with another extension (".<name>.XXXXXX", mode 0644), flushed to
// disk, and returns its path; rename_exclusively gives it its name. So no
// process killed half-way ever leaves a partial file under the name. A
// source of more than max_bytes gives errc::file_too_large, and reading
// stops there. On any error nothing is left behind.
std::variant<std::filesystem::path, std::error_code> copy_to_temporary_file(
    int source, const std::filesystem::path &folder, std::string_view name,
    std::uint64_t max_bytes);

// Gives the file at `from` the name `to` (in the same file system) unless
// something is already there: errc::file_exists then, and nothing is ever
// replaced, even a file another process creates at the same moment.
std::error_code rename_exclusively(const std::filesystem::path &from,
                                   const std::filesystem::path &to);

enum class ReadError {
    not_found,
    outside_allowed_roots,
    not_a_regular_file,
    too_large,
    unreadable,
};

struct ReadResult {
    // The file's bytes; empty unless ok().
    std::string bytes;
    // The file that was read: the candidate with symbolic links resolved.
    std::filesystem::path resolved_path;
    std::optional<ReadError> error;
    // A sentence for people, naming the file; empty when ok().
    std::string message;

    bool ok() const { return !error.has_value(); }
};

// Reads whole files confined to a set of folders. The candidate is resolved
// with realpath and must lie within one of the roots (themselves resolved
// when the reader is made; a root that does not resolve is dropped, and no
// roots allow nothing). Only regular files are read: a FIFO, device or
// folder is refused without being read and without blocking. A file may be
// at most max_bytes long; no more than max_bytes + 1 bytes are ever read.
// Immutable after construction, so one reader may serve several threads.
class ConfinedReader {
public:
    ConfinedReader(std::vector<std::filesystem::path> allowed_roots, std::uint64_t max_bytes);

    ReadResult read(const std::filesystem::path &candidate) const;

    // The checks of read() without reading: resolves within a root and names
    // a regular file of at most max_bytes.
    bool is_regular_file_within(const std::filesystem::path &candidate) const;

    const std::vector<std::filesystem::path> &resolved_roots() const { return roots_; }
    std::uint64_t max_bytes() const { return max_bytes_; }

private:
    std::vector<std::filesystem::path> roots_;
    std::uint64_t max_bytes_;
};

}  // namespace platform
