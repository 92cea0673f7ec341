/*
 * Turns a file path into a small JSON record and back, and counts accesses per location.
 * create_bookmark checks permissions and records the resolved path with its device and inode
 * numbers; resolve_bookmark follows that path again and marks the result stale when the file or
 * the route to it has changed. start_accessing and stop_accessing share a process-wide registry
 * keyed by resolved path, so each successful start needs its own stop.
 */
#include "platform/bookmarks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/unicode.h"

namespace platform {
namespace {

constexpr std::string_view kFormat = "lumetta-bookmark";
constexpr int kVersion = 1;
// Bookmarks are small; anything much larger is not one of ours.
constexpr std::size_t kMaxBookmarkBytes = 64 * 1024;

// Several codes share one text, but the raw code is kept in the result, so ENOENT and ENOTDIR can
// still be told apart.
BookmarkError posix_error(int code, const std::filesystem::path &path) {
    const std::string name = path.filename().string();
    std::string description;
    switch (code) {
    case ENOENT:
    case ENOTDIR:
        description = "The file “" + name + "” couldn’t be opened because there is no such file.";
        break;
    case EACCES:
    case EPERM:
    case EROFS:
        description = "The file “" + name +
                      "” couldn’t be opened because you don’t have permission to view it.";
        break;
    default:
        description = "The file couldn’t be opened.";
        break;
    }
    return BookmarkError{"posix", code, std::move(description)};
}

CreatedBookmark failure(int code, const std::filesystem::path &path) {
    return CreatedBookmark{{}, posix_error(code, path)};
}

// The read-only flag counts only together with the security-scope flag; alone it gives "none".
std::string scope_name(BookmarkOptions options) {
    if ((options & kBookmarkCreateWithSecurityScope) == 0) return "none";
    return (options & kBookmarkSecurityScopeReadOnly) != 0 ? "read-only" : "read-write";
}

// Access counts per resolved location; lives for the process.
struct AccessRegistry {
    std::mutex mutex;
    std::map<std::filesystem::path, int> counts;
};

AccessRegistry &access_registry() {
    static AccessRegistry *registry = new AccessRegistry;  // never destroyed: used at exit
    return *registry;
}

}  // namespace

std::filesystem::path resolved_location(const std::filesystem::path &path) {
    if (path.empty()) return {};
    // Standardize first: it expands a leading "~".
    std::filesystem::path absolute = standardized_path(path);
    if (!absolute.is_absolute()) {
        std::error_code error;
        absolute = std::filesystem::absolute(absolute, error);
        // When the working directory cannot be determined, a relative path comes back standardised
        // but still relative.
        if (error) return standardized_path(path);
        absolute = standardized_path(absolute);
    }
    if (auto real = real_path(absolute)) return *real;
    // Resolve the longest prefix that exists and keep the rest as written.
    std::filesystem::path rest;
    // If only /a exists, /a/b/c moves "c" and then "b" into rest and yields the real /a joined
    // with b/c. A file deleted while in use can thus still be found under its registry key.
    std::filesystem::path prefix = absolute;
    while (prefix.has_relative_path()) {
        rest = rest.empty() ? prefix.filename() : prefix.filename() / rest;
        prefix = prefix.parent_path();
        if (auto real = real_path(prefix)) return standardized_path(*real / rest);
    }
    return absolute;
}

CreatedBookmark create_bookmark(const std::filesystem::path &path, BookmarkOptions options) {
    if (path.empty()) return failure(ENOENT, path);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return failure(errno, path);
    const std::optional<std::filesystem::path> real = real_path(path);
    if (!real) return failure(ENOENT, path);
    const bool directory = S_ISDIR(info.st_mode);
    // A directory also needs search permission, without which the files in it cannot be reached.
    if (::access(real->c_str(), directory ? (R_OK | X_OK) : R_OK) != 0) return failure(errno, *real);
    const std::string scope = scope_name(options);
    if (scope == "read-write" && ::access(real->c_str(), W_OK) != 0) return failure(errno, *real);
    const std::string text = real->string();
    // JSON strings must be UTF-8 and dump() throws on other bytes, so such a path fails here with
    // EILSEQ and the general message.
    if (!is_valid_utf8(text)) return failure(EILSEQ, *real);

    nlohmann::json json = {
        {"format", kFormat},
        {"version", kVersion},
        {"path", text},
        {"dev", static_cast<std::uint64_t>(info.st_dev)},
        {"ino", static_cast<std::uint64_t>(info.st_ino)},
        {"directory", directory},
        {"scope", scope},
    };
    return CreatedBookmark{json.dump(), std::nullopt};
}

std::optional<ResolvedBookmark> resolve_bookmark(std::string_view data, BookmarkOptions) {
    if (data.empty() || data.size() > kMaxBookmarkBytes) return std::nullopt;
    // With exceptions turned off, malformed text yields a discarded value, tested next.
    const nlohmann::json json = nlohmann::json::parse(data, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    const auto format = json.find("format");
    const auto path = json.find("path");
    const auto device = json.find("dev");
    const auto inode = json.find("ino");
    if (format == json.end() || !format->is_string() || format->get<std::string>() != kFormat ||
        path == json.end() || !path->is_string() || device == json.end() ||
        !device->is_number_unsigned() || inode == json.end() || !inode->is_number_unsigned())
        return std::nullopt;
    const std::string text = path->get<std::string>();
    // Only absolute paths are accepted, so the result cannot depend on the working directory.
    if (text.empty() || text.front() != '/') return std::nullopt;

    const std::optional<std::filesystem::path> real = real_path(text);
    if (!real) return std::nullopt;
    const std::optional<FileIdentity> now = file_identity(*real);
    if (!now) return std::nullopt;
    // A file saved by renaming a new one over the old keeps its path but has another inode, so it
    // comes back stale; a missing file has already returned nullopt.
    const bool same = static_cast<std::uint64_t>(now->device) == device->get<std::uint64_t>() &&
                      static_cast<std::uint64_t>(now->inode) == inode->get<std::uint64_t>();
    // A path that now leads elsewhere (a link put in its place) is stale too.
    return ResolvedBookmark{*real, !same || real->string() != text};
}

// Unlike stop_accessing, this requires the file to exist and be readable; a refused start counts
// nothing and needs no stop.
bool start_accessing(const std::filesystem::path &path) {
    const std::optional<std::filesystem::path> real = real_path(path);
    if (!real || ::access(real->c_str(), R_OK) != 0) return false;
    AccessRegistry &registry = access_registry();
    std::lock_guard lock(registry.mutex);
    ++registry.counts[*real];
    return true;
}

void stop_accessing(const std::filesystem::path &path) {
    // Resolved before the lock is taken, which keeps file system calls out of the locked section.
    const std::filesystem::path location = resolved_location(path);
    AccessRegistry &registry = access_registry();
    std::lock_guard lock(registry.mutex);
    const auto entry = registry.counts.find(location);
    // A stop without a matching start is ignored, so no count goes below zero.
    if (entry == registry.counts.end()) return;
    // Erasing at zero keeps only locations in use in the map; access_count reports an absent entry
    // as 0.
    if (--entry->second <= 0) registry.counts.erase(entry);
}

int access_count(const std::filesystem::path &path) {
    const std::filesystem::path location = resolved_location(path);
    AccessRegistry &registry = access_registry();
    std::lock_guard lock(registry.mutex);
    const auto entry = registry.counts.find(location);
    return entry == registry.counts.end() ? 0 : entry->second;
}

}  // namespace platform
