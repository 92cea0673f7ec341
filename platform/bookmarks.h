// Bookmarks: saved references to a file or folder that survive the process,
// and the counted "access" a program starts on a location before reading it
// and stops afterwards.
//
// A bookmark is JSON text: {"format":"lumetta-bookmark","version":1,
// "path":<real path>,"dev":<device>,"ino":<inode>,"directory":<bool>,
// "scope":"read-write"|"read-only"|"none"}. It resolves by its path; when
// the file there is no longer the one bookmarked (device or inode changed)
// the bookmark is reported stale, so that its owner can make a fresh one.
// A bookmark whose path no longer exists does not resolve.
//
// Access counts are the one process-wide state (one count per real path,
// guarded by a mutex). All functions are thread-safe and never throw.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// Option flags, combined with "|". Creation and resolution take different
// flags; flags that mean nothing here are accepted and ignored.
using BookmarkOptions = std::uint32_t;
// Resolving: never ask the user anything (nobody is ever asked here).
inline constexpr BookmarkOptions kBookmarkWithoutUserInterface = 1u << 8;
// Resolving: the location is meant for start_accessing.
inline constexpr BookmarkOptions kBookmarkResolveWithSecurityScope = 1u << 10;
// Creating: the bookmark carries access to the location (read-write unless
// combined with kBookmarkSecurityScopeReadOnly).
inline constexpr BookmarkOptions kBookmarkCreateWithSecurityScope = 1u << 11;
inline constexpr BookmarkOptions kBookmarkSecurityScopeReadOnly = 1u << 12;

struct BookmarkError {
    std::string domain;  // "posix": code is an errno value
    int code = 0;
    // A sentence for people. "The file couldn’t be opened." when nothing
    // more precise is known.
    std::string description;
};

struct CreatedBookmark {
    std::string data;                   // empty unless ok()
    std::optional<BookmarkError> error;
    bool ok() const { return !error.has_value(); }
};

// Bookmarks an existing file or folder (symbolic links resolved). Refused
// when the location is missing or not readable, when a read-write scope is
// asked for a location that is not writable, or when its path is not UTF-8.
CreatedBookmark create_bookmark(const std::filesystem::path &path, BookmarkOptions options);

struct ResolvedBookmark {
    std::filesystem::path path;  // the real path it resolves to now
    bool stale = false;          // the file there is not the one bookmarked
};

// nullopt when the data is not a bookmark or its location no longer exists.
std::optional<ResolvedBookmark> resolve_bookmark(std::string_view data, BookmarkOptions options);

// Starts access on an existing location: true and its count raised, else
// (missing or unreadable) false and nothing counted.
bool start_accessing(const std::filesystem::path &path);
// Lowers the location's count; a stop without a matching start is ignored.
void stop_accessing(const std::filesystem::path &path);
// Access held for the life of a scope: started when made, stopped (when it
// started) at the end of the scope or by an earlier stop().
class ScopedAccess {
public:
    ScopedAccess() = default;
    explicit ScopedAccess(std::filesystem::path path)
        : path_(std::move(path)), started_(start_accessing(path_)) {}
    ScopedAccess(const ScopedAccess &) = delete;
    ScopedAccess &operator=(const ScopedAccess &) = delete;
    ~ScopedAccess() { stop(); }

    void stop() {
        if (started_) stop_accessing(path_);
        started_ = false;
    }

private:
    std::filesystem::path path_;
    bool started_ = false;
};

// The location's current count (0 when none).
int access_count(const std::filesystem::path &path);

// The location access is counted by: the path made absolute and
// standardized, with the longest part of it that exists resolved by
// realpath (so a location still names the same entry after it is deleted,
// and a link names its target).
std::filesystem::path resolved_location(const std::filesystem::path &path);

}  // namespace platform
