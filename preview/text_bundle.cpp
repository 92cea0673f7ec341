#include "preview/text_bundle.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "platform/ascii.h"
#include "platform/content_types.h"
#include "platform/files.h"
#include "platform/group_container.h"
#include "platform/unicode.h"
#include "platform/uuid.h"
#include "zip/tw_zip_reader.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBundleType = "org.textbundle.package";
constexpr std::string_view kPackType = "org.textbundle.compressed";
constexpr std::uint64_t kInfoFileMaxBytes = 1 << 20;

// The extension of the last component, lower-cased; a trailing slash on a
// folder path does not hide it.
std::string lowerExtension(const fs::path &url) {
    fs::path last = url.filename().empty() ? url.parent_path().filename() : url.filename();
    std::string extension = last.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    return platform::ascii_lower(extension);
}

std::optional<std::string> contentTypeOf(const fs::path &url) {
    auto type = platform::type_for_file(url);
    if (!type) return std::nullopt;
    return type->identifier;
}

// The unpack folders this process made and has not removed yet, each held
// open under an exclusive flock for as long as it lives: a sweep in another
// process that can lock such a folder knows that its maker is gone. Never
// destroyed, so that a thread ending the program on a signal may still use
// it while the program's statics go.
struct OwnedFolders {
    std::mutex lock;
    std::map<fs::path, int> descriptors;
};

OwnedFolders &ownedFolders() {
    static OwnedFolders *folders = new OwnedFolders;
    return *folders;
}

std::string errnoText() { return std::error_code(errno, std::generic_category()).message(); }

// A new unpack folder, locked and owned by this process. It is made under a
// hidden name, locked, then renamed: no sweep ever sees it unlocked.
std::optional<fs::path> makeUnpackFolder(const fs::path &parent, std::string &error) {
    const std::string name =
        std::string(LTQLTextBundle::kUnpackFolderPrefix) + platform::make_uuid();
    const fs::path hidden = parent / ("." + name);
    const fs::path folder = parent / name;
    OwnedFolders &owned = ownedFolders();
    std::lock_guard guard(owned.lock);
    if (::mkdir(hidden.c_str(), 0700) != 0) {
        error = "Could not create the folder " + folder.string() + ": " + errnoText();
        return std::nullopt;
    }
    const int fd = ::open(hidden.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        ::rename(hidden.c_str(), folder.c_str()) != 0) {
        error = "Could not create the folder " + folder.string() + ": " + errnoText();
        if (fd >= 0) ::close(fd);
        ::rmdir(hidden.c_str());
        return std::nullopt;
    }
    owned.descriptors.emplace(folder, fd);
    return folder;
}

// Where an unpack writes into a folder this process made: through the
// folder's own descriptor when the system names descriptors by path, so
// that once the folder is removed (a signal ending the program) the unpack
// cannot create it again.
fs::path writingPath(const fs::path &folder) {
    OwnedFolders &owned = ownedFolders();
    std::lock_guard guard(owned.lock);
    const auto found = owned.descriptors.find(folder);
    if (found == owned.descriptors.end()) return folder;
    const fs::path byDescriptor = "/proc/self/fd/" + std::to_string(found->second);
    std::error_code error;
    return fs::is_directory(byDescriptor, error) ? byDescriptor : folder;
}

// Removes the folder and, when this process made it, gives up its lock.
void removeQuietly(const fs::path &folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    OwnedFolders &owned = ownedFolders();
    std::lock_guard guard(owned.lock);
    if (auto found = owned.descriptors.find(folder); found != owned.descriptors.end()) {
        ::close(found->second);
        owned.descriptors.erase(found);
    }
}

// The folder opened and locked when no live process holds it, else -1;
// the sweep keeps the lock while it removes the folder.
int lockIfAbandoned(const fs::path &folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Visible entry names in name order (the file system's own order is not
// stable across systems); nullopt when the folder cannot be listed.
std::optional<std::vector<std::string>> visibleEntries(const fs::path &folder) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return std::nullopt;
    std::vector<std::string> names;
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) return std::nullopt;
        std::string name = it->path().filename().string();
        if (!name.empty() && name.front() != '.') names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A regular file that, links resolved, still lies inside the package.
bool isFileInside(const fs::path &file, const std::optional<fs::path> &realRoot) {
    if (!realRoot) return false;
    auto real = platform::real_path(file);
    std::error_code error;
    return real && platform::is_within(*real, *realRoot) && fs::is_regular_file(*real, error);
}

bool holdsInfoFile(const fs::path &folder) {
    std::error_code error;
    return fs::exists(fs::symlink_status(folder / "info.json", error));
}

ResolveResult failure(ResolveError error) { return ResolveResult{std::nullopt, std::move(error)}; }

struct CleanupSlot {
    std::mutex lock;
    std::optional<fs::path> folder;
};

CleanupSlot &cleanupSlot() {
    static CleanupSlot slot;
    return slot;
}

std::string limitsMessage() {
    TWZipLimits limits;
    return "archive exceeds the unpack limits (" + std::to_string(limits.maxEntries) +
           " entries, " + std::to_string(limits.maxTotalBytes >> 20) + " MiB): ";
}

// The entries of `parent` named like unpack folders. Every run sweeps the
// user's shared temporary folder, which also holds other programs' files
// (instance sockets and locks), so names are matched before any path is
// made of them.
std::vector<fs::path> unpackFolderCandidates(const fs::path &parent) {
    std::vector<fs::path> found;
    DIR *listing = ::opendir(parent.c_str());
    if (listing == nullptr) return found;
    while (const dirent *entry = ::readdir(listing)) {
        if (std::string_view(entry->d_name).starts_with(LTQLTextBundle::kUnpackFolderPrefix)) {
            found.push_back(parent / entry->d_name);
        }
    }
    ::closedir(listing);
    return found;
}

}  // namespace

ResolveError ResolveError::missingTextFile(fs::path root) {
    return ResolveError{Kind::missingTextFile, std::move(root), {}};
}
ResolveError ResolveError::unzipFailed(std::string text) {
    return ResolveError{Kind::unzipFailed, {}, std::move(text)};
}
ResolveError ResolveError::notAPackage() { return ResolveError{Kind::notAPackage, {}, {}}; }
ResolveError ResolveError::fileSystem(std::string text) {
    return ResolveError{Kind::fileSystem, {}, std::move(text)};
}

std::string ResolveError::description() const {
    switch (kind) {
    case Kind::missingTextFile:
        return "No text.* file found in TextBundle at " + packageRoot.string();
    case Kind::unzipFailed:
        return "Could not unpack TextPack: " + message;
    case Kind::notAPackage:
        return "Not a TextBundle or TextPack";
    case Kind::fileSystem:
        return message;
    }
    return message;
}

namespace LTQLTextBundle {

bool isTextBundleURL(const fs::path &url) {
    std::string extension = lowerExtension(url);
    if (extension == "textbundle" || extension == "textpack") return true;
    auto type = contentTypeOf(url);
    if (!type) return false;
    if (*type == kBundleType || *type == kPackType) return true;
    return platform::conforms(*type, kBundleType) || platform::conforms(*type, kPackType);
}

bool isTextPackURL(const fs::path &url) {
    return lowerExtension(url) == "textpack" || contentTypeOf(url) == std::string(kPackType);
}

ResolveResult resolveTextBundle(const fs::path &url) {
    if (isTextBundleURL(url) && isTextPackURL(url)) {
        auto parent = platform::private_temp_folder();
        if (!parent) {
            return failure(ResolveError::fileSystem(
                "Could not use a private temporary folder to unpack " + url.string()));
        }
        return resolveTextBundle(url, *parent);
    }
    // Folder bundles and non-packages never unpack anything.
    return resolveTextBundle(url, fs::path());
}

ResolveResult resolveTextBundle(const fs::path &url, const fs::path &unpackParent) {
    if (!isTextBundleURL(url)) return failure(ResolveError::notAPackage());

    fs::path root = url;
    std::optional<fs::path> cleanup;
    if (isTextPackURL(url)) {
        sweepAbandonedUnpackFolders(unpackParent, registeredCleanupFolder());
        std::string problem;
        std::optional<fs::path> made = makeUnpackFolder(unpackParent, problem);
        if (!made) return failure(ResolveError::fileSystem(problem));
        const fs::path folder = *made;
        if (auto error = unpackTextPack(url, writingPath(folder))) {
            removeQuietly(folder);
            return failure(std::move(*error));
        }
        root = findTextPackRoot(folder);
        cleanup = folder;
    }

    std::optional<std::string> contentType = readBundleContentType(root);
    std::optional<fs::path> textFile = findBundleTextFile(root);
    if (!textFile) {
        if (cleanup) removeQuietly(*cleanup);
        return failure(ResolveError::missingTextFile(root));
    }
    bool previewable = isPreviewableContentType(contentType);
    return ResolveResult{
        ResolvedPackage{*textFile, root, std::move(contentType), cleanup, previewable},
        std::nullopt};
}

std::optional<ResolveError> unpackTextPack(const fs::path &url, const fs::path &folder) {
    auto reader = TWZipReader::zipReaderWithFile(url);
    if (!reader) return ResolveError::unzipFailed("not a readable zip archive: " + url.string());
    std::int64_t count = reader->extractFilesIntoFolder(folder);
    if (count == TWZipReader::kLimitsExceeded) {
        return ResolveError::unzipFailed(limitsMessage() + url.string());
    }
    if (count <= 0) return ResolveError::unzipFailed("no entries extracted from " + url.string());
    return std::nullopt;
}

fs::path findTextPackRoot(const fs::path &folder) {
    if (findBundleTextFile(folder) || holdsInfoFile(folder)) return folder;

    std::vector<fs::path> subfolders;
    for (const std::string &name : visibleEntries(folder).value_or(std::vector<std::string>{})) {
        std::error_code error;
        if (fs::is_directory(fs::symlink_status(folder / name, error))) {
            subfolders.push_back(folder / name);
        }
    }
    std::vector<fs::path> candidates;
    for (const fs::path &subfolder : subfolders) {
        if (findBundleTextFile(subfolder) || holdsInfoFile(subfolder)) {
            candidates.push_back(subfolder);
        }
    }
    if (!candidates.empty()) {
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const fs::path &a, const fs::path &b) {
                             return platform::grapheme_count(a.string()) <
                                    platform::grapheme_count(b.string());
                         });
        return candidates.front();
    }
    return subfolders.size() == 1 ? subfolders.front() : folder;
}

std::optional<fs::path> findBundleTextFile(const fs::path &folder) {
    auto realRoot = platform::real_path(folder);
    if (auto names = visibleEntries(folder)) {
        std::vector<std::string> candidates;
        for (const std::string &name : *names) {
            if (platform::ascii_lower(name).rfind("text.", 0) == 0 && isFileInside(folder / name, realRoot)) {
                candidates.push_back(name);
            }
        }
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const std::string &a, const std::string &b) {
                             return platform::grapheme_count(a) < platform::grapheme_count(b);
                         });
        if (!candidates.empty()) return folder / candidates.front();
    }
    if (isFileInside(folder / "text.md", realRoot)) return folder / "text.md";
    return std::nullopt;
}

std::optional<std::string> readBundleContentType(const fs::path &folder) {
    platform::ConfinedReader reader({folder}, kInfoFileMaxBytes);
    platform::ReadResult file = reader.read(folder / "info.json");
    if (!file.ok()) return std::nullopt;
    try {
        nlohmann::json info = nlohmann::json::parse(file.bytes, nullptr, false);
        if (!info.is_object()) return std::nullopt;
        auto type = info.find("type");
        if (type == info.end() || !type->is_string()) return std::nullopt;
        return type->get<std::string>();
    } catch (...) {
        // A broken info.json only means the type is unknown.
        return std::nullopt;
    }
}

bool isPreviewableContentType(const std::optional<std::string> &uti) {
    static const std::set<std::string, std::less<>> previewable = {
        "net.daringfireball.markdown", "net.ia.markdown",        "net.multimarkdown.text",
        "public.markdown",             "io.typora.markdown",     "com.unknown.md",
        "public.plain-text",           "public.utf8-plain-text", "public.text",
        "org.quarto.qmd",              "org.rstudio.qmd",        "org.quarto.qmarkdown",
    };
    if (!uti || uti->empty()) return true;
    std::string lower = platform::to_lower(*uti);
    return previewable.count(lower) > 0 || lower.find("markdown") != std::string::npos ||
           lower.find("plain-text") != std::string::npos || lower == "public.text";
}

void registerCleanup(const fs::path &folder) {
    CleanupSlot &slot = cleanupSlot();
    std::lock_guard guard(slot.lock);
    if (slot.folder == folder) return;
    if (slot.folder) removeQuietly(*slot.folder);
    slot.folder = folder;
}

void cleanupResolvedPackages() {
    {
        CleanupSlot &slot = cleanupSlot();
        std::lock_guard guard(slot.lock);
        if (slot.folder) removeQuietly(*slot.folder);
        slot.folder.reset();
    }
    // Every run, not only a TextPack's, removes what killed runs left.
    if (const auto parent = platform::private_temp_folder())
        sweepAbandonedUnpackFolders(*parent, std::nullopt);
}

std::optional<fs::path> registeredCleanupFolder() {
    CleanupSlot &slot = cleanupSlot();
    std::lock_guard guard(slot.lock);
    return slot.folder;
}

std::size_t sweepStaleUnpackFolders(const fs::path &parent, std::chrono::nanoseconds maxAge,
                                    const std::optional<fs::path> &keep) {
    std::vector<fs::path> stale;
    const auto now = fs::file_time_type::clock::now();
    for (const fs::path &entry : unpackFolderCandidates(parent)) {
        std::error_code entryError;
        if (!fs::is_directory(fs::symlink_status(entry, entryError))) continue;
        if (keep && fs::equivalent(entry, *keep, entryError)) continue;
        auto modified = fs::last_write_time(entry, entryError);
        if (!entryError && now - modified > maxAge) stale.push_back(entry);
    }
    std::size_t removed = 0;
    for (const fs::path &folder : stale) {
        const int lock = lockIfAbandoned(folder);
        if (lock < 0) continue;  // a live process still shows it
        std::error_code removeError;
        fs::remove_all(folder, removeError);
        ::close(lock);
        if (!removeError) ++removed;
    }
    return removed;
}

std::size_t sweepAbandonedUnpackFolders(const fs::path &parent,
                                        const std::optional<fs::path> &keep) {
    return sweepStaleUnpackFolders(parent, std::chrono::nanoseconds::min(), keep);
}

void removeUnpackFoldersBeforeExit() {
    OwnedFolders &owned = ownedFolders();
    std::lock_guard guard(owned.lock);
    for (const auto &[folder, fd] : owned.descriptors) {
        // An unpack still running may add entries while the folder goes;
        // once the folder itself is gone nothing more can be added to it.
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::error_code error;
            fs::remove_all(folder, error);
            if (!error) break;
        }
    }
    // The descriptors stay open until the program ends: an unpack may still
    // be writing through one, and its number must not name anything else.
}

}  // namespace LTQLTextBundle
