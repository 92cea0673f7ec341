/*
 * Keeps the record of which folders a preview may load images from and decides which grant covers
 * a given folder. Grants live in two places: a registry of folders opened directly in this
 * process, and bookmarks held both in the shared settings and as one file per key, where the file
 * wins on a clash. saveFolderGrant feeds both places; grantedFolderFor and beginLocalImageAccess
 * search both and compare through folderCovers. Bookmark writes run inside the suite's update, so
 * that settings and files change together. endAccess gives back what beginLocalImageAccess opened,
 * except folders the registry holds.
 */
#include "preview/local_image_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "platform/bookmarks.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "platform/unicode.h"
#include "platform/uuid.h"
#include "preview/ltql_preferences.h"

namespace LTQLLocalImageAccess {
namespace {

namespace fs = std::filesystem;
using platform::SettingsValue;

constexpr std::string_view kGrantFailedMessage =
    "Folder access could not be saved for Quick Look. Try granting from the preview’s Show "
    "Local Images… button.";
constexpr std::string_view kGrantNotPersistedMessage =
    "Folder access did not persist. Try granting again from the Quick Look preview.";
// user-dirs.dirs is a handful of lines.
constexpr std::uint64_t kMaxUserDirsBytes = 64 * 1024;

// Folders whose access was started directly; kept for the life of the process.
struct Registry {
    // Guards entries. startFolderAccess keeps it locked through its whole body, and std::mutex is
    // not recursive, so nothing called from there may take it again.
    std::mutex mutex;
    std::vector<std::pair<fs::path, std::string>> entries;  // (folder, its path)
};

Registry &registry() {
    static Registry *shared = new Registry;  // never destroyed: renders may run at exit
    return *shared;
}

// Callers loop over a copy, so the lock is not held while they resolve paths or start access, and
// a folder added meanwhile cannot invalidate their iteration.
std::vector<std::pair<fs::path, std::string>> registryCopy() {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    return r.entries;
}

// The one form in which folders are compared: the registry's second member, endAccess and the
// arguments of folderCovers all come from here, so two spellings that resolve alike count as one
// folder.
std::string pathOf(const fs::path &folder) { return resolvedPath(folder).string(); }

// --- Store <-> settings value ---

BookmarkStore storeFromValue(const std::optional<SettingsValue> &value) {
    BookmarkStore store;
    if (!value) return store;
    const SettingsValue::Dictionary *dictionary = value->dictionary_ptr();
    // A setting that is no dictionary reads as an empty store, just like a missing one.
    if (dictionary == nullptr) return store;
    for (const auto &[key, entry] : *dictionary) {
        // Entries that hold no data are dropped here, and since changeStore writes the whole
        // dictionary back from the store, they vanish from the settings at the next change.
        if (const std::string *bytes = entry.data_ptr()) store.emplace(key, *bytes);
    }
    return store;
}

SettingsValue valueFromStore(const BookmarkStore &store) {
    SettingsValue::Dictionary dictionary;
    for (const auto &[key, bytes] : store) dictionary.emplace(key, SettingsValue::data(bytes));
    return SettingsValue(std::move(dictionary));
}

// Writes the store through `change` under the suite's lock. The mirror files
// are rewritten inside the lock too, so that two processes saving at once
// cannot leave the files of one of them deleted by the other.
bool changeStore(const std::function<void(BookmarkStore &)> &change) {
    platform::SettingsSuite suite = LTQLPreferences::sharedSuite();
    const bool written = suite.update(
        kFolderBookmarksKey, [&](std::optional<SettingsValue> current) -> std::optional<SettingsValue> {
            BookmarkStore store = storeFromValue(current);
            // Files are merged in before the change runs, and they override the settings. The
            // order matters for removals: a key erased by the change is then missing when the
            // files are mirrored, so its file is deleted too. Merged afterwards, the file would
            // bring the key back.
            for (auto &[name, bytes] : readBookmarkFiles()) store[name] = std::move(bytes);
            change(store);
            mirrorBookmarkFiles(store);
            return valueFromStore(store);
        });
    suite.synchronize();
    return written;
}

// --- Mirror files ---

bool isBookmarkFile(const fs::directory_entry &entry) {
    // Hidden names are refused before the extension is looked at, which keeps out the temporary
    // files of writeAtomically as well as a file called just ".bookmark".
    const std::string name = entry.path().filename().string();
    return !name.empty() && name.front() != '.' && entry.path().extension() == ".bookmark";
}

// Collects the entries before anything is done with them, so mirrorBookmarkFiles can delete files
// without disturbing a running iterator. A folder that cannot be opened gives an empty list, and
// an error midway ends the list early.
std::vector<fs::directory_entry> listFolder(const fs::path &folder) {
    std::vector<fs::directory_entry> entries;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return entries;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        entries.push_back(*it);
    }
    return entries;
}

bool writeAll(int fd, std::string_view bytes) {
    // write may take only part of the bytes, so the loop drops what was written and goes on with
    // the rest. An interrupted call is simply repeated.
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Temporary file in the same folder, then rename: readers see the old bytes
// or the new ones, never a part. The temporary name is hidden, so it is
// never taken for a bookmark.
void writeAtomically(const fs::path &target, std::string_view bytes) {
    // The temporary file sits beside the target because rename cannot cross file systems.
    const fs::path temporary = target.parent_path() / (".tmp-" + platform::make_uuid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // The bytes are flushed to disk before the rename, so the target's name is not given to data
    // that is still only in memory.
    const bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    ::close(fd);
    // On failure the old target stays as it was and the temporary file is removed. Nothing is
    // reported; saveFolderGrant finds out by reading the store again.
    if (!ok || ::rename(temporary.c_str(), target.c_str()) != 0) ::unlink(temporary.c_str());
}

// Whether target is a regular file (not a link) that already holds bytes.
bool holds(const platform::ConfinedReader &reader, const fs::path &target, std::string_view bytes) {
    struct stat info {};
    // lstat does not follow links, so a link in the target's place counts as not holding the
    // bytes. The rename in writeAtomically then replaces the link itself, not the file it points
    // to.
    if (::lstat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // Comparing sizes first spares reading a file that cannot match.
    if (static_cast<std::uint64_t>(info.st_size) != bytes.size()) return false;
    const platform::ReadResult read = reader.read(target);
    return read.ok() && read.bytes == bytes;
}

// --- The user's standard folders ---

// The value of one "XDG_<NAME>_DIR=..." line of user-dirs.dirs: "$HOME/x"
// or an absolute path, in double quotes. A folder set to the home folder
// itself is switched off.
std::optional<fs::path> userDirValue(std::string_view value, const fs::path &home) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash is dropped and the character after it taken literally, so a\"b becomes a"b.
        // A backslash at the very end has nothing to escape and is kept.
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        text.push_back(value[i]);
    }
    if (text == "$HOME" || text == "$HOME/") return std::nullopt;
    // With the home folder /home/u, "$HOME/Pictures" gives /home/u/Pictures; the 6 is the length
    // of "$HOME/". Values in neither this form nor the absolute one are rejected below.
    if (text.starts_with("$HOME/")) return home / text.substr(6);
    if (!text.empty() && text.front() == '/') return fs::path(text);
    return std::nullopt;
}

// The user's Desktop, Documents or Downloads folder: as set in the XDG
// user-dirs file, else the folder of that name in the home folder.
std::optional<fs::path> standardFolder(std::string_view xdgName, std::string_view defaultName) {
    const std::optional<std::string> home = platform::home_folder();
    if (!home) return std::nullopt;
    fs::path config;
    // A relative or empty XDG_CONFIG_HOME is ignored in favour of .config in the home folder.
    if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
        config = xdg;
    } else {
        config = fs::path(*home) / ".config";
    }
    const platform::ConfinedReader reader({config}, kMaxUserDirsBytes);
    const platform::ReadResult read = reader.read(config / "user-dirs.dirs");
    // A file that is missing, unreadable or over the size limit acts like an empty one, which
    // leads to the default name at the end.
    std::string_view rest = read.ok() ? std::string_view(read.bytes) : std::string_view();
    const std::string prefix = std::string(xdgName) + "=";
    while (!rest.empty()) {
        // find gives npos on a last line without a newline; both min calls clamp to the remaining
        // size, so that line is still read and the loop ends.
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        std::string_view line = platform::trim_whitespace(rest.substr(0, end));
        rest.remove_prefix(std::min(end + 1, rest.size()));
        // The first matching line decides, even when its value yields nothing: a folder that is
        // switched off does not fall back to the default name.
        if (line.starts_with(prefix)) return userDirValue(line.substr(prefix.size()), *home);
    }
    return fs::path(*home) / std::string(defaultName);
}

// Brings both sides of a comparison to the same Unicode form, so an accented letter stored as one
// code point equals the same letter stored as base plus accent. If normalizing gives no result,
// the standardized path is used as it is.
std::string normalizedStandardPath(std::string_view path) {
    const std::string standard = platform::standardized_path(fs::path(path)).string();
    return platform::normalize(standard, platform::NormalizationForm::nfc).value_or(standard);
}

}  // namespace

// ---------------------------------------------------------------- tokens

void AccessToken::endAccess() {
    // Folders in the registry stay open for the process, so ending a token must not stop them,
    // even if they were registered after the token was made.
    std::set<std::string> kept;
    for (const auto &entry : registryCopy()) kept.insert(entry.second);
    for (const fs::path &url : urls_) {
        if (!kept.contains(pathOf(url))) platform::stop_accessing(url);
    }
    // Emptying the list makes a second call do nothing, so no access is stopped twice.
    urls_.clear();
}

// ---------------------------------------------------------------- grants

std::optional<std::string> saveFolderGrant(const fs::path &folder, std::optional<std::string> key) {
    // Access is started and registered before the bookmark is made. The folder stays in the
    // registry on the error returns below too, so the current process goes on counting it as
    // granted.
    startFolderAccess(folder);

    platform::CreatedBookmark bookmark = platform::create_bookmark(folder, kCreateOptions);
    // Read-only is the second choice, tried only when the first set of options yields no bookmark.
    if (!bookmark.ok()) bookmark = platform::create_bookmark(folder, kCreateReadOnlyOptions);
    if (!bookmark.ok()) {
        const platform::BookmarkError &error = *bookmark.error;
        // This text tells the user nothing useful, so the error's domain and code are shown in its
        // place. Both apostrophe forms are matched; other descriptions pass through unchanged.
        if (error.description == "The file couldn’t be opened." ||
            error.description == "The file couldn't be opened.") {
            return "Could not save folder access (" + error.domain + " " +
                   std::to_string(error.code) + "). Try choosing the folder again.";
        }
        return error.description;
    }
    // A bookmark that cannot be resolved right away is turned down here, before it could overwrite
    // a working one under the same key.
    if (!resolveStoredBookmark(bookmark.data)) return std::string(kGrantFailedMessage);

    const std::string grantKey = key && !key->empty() ? *key : grantKeyFor(folder);
    changeStore([&](BookmarkStore &store) { store[grantKey] = bookmark.data; });
    // Raised after the store is written, so a reader that sees this new number can already find
    // the grant.
    bumpLocalImageAccessGeneration();

    // The result of changeStore is not looked at; reading the grant back and resolving it is the
    // test of whether it was kept.
    const BookmarkStore saved = grantedFolderBookmarks();
    const auto entry = saved.find(grantKey);
    if (entry == saved.end() || !resolveStoredBookmark(entry->second))
        return std::string(kGrantNotPersistedMessage);
    return std::nullopt;
}

// The grant keys of the standard folders, with the folders they stand for.
constexpr std::array<std::array<std::string_view, 3>, 3> kStandardFolderKeys = {{
    {"desktop", "XDG_DESKTOP_DIR", "Desktop"},
    {"documents", "XDG_DOCUMENTS_DIR", "Documents"},
    {"downloads", "XDG_DOWNLOAD_DIR", "Downloads"},
}};

std::optional<fs::path> standardFolderForKey(std::string_view key) {
    for (const auto &[slotKey, xdgName, defaultName] : kStandardFolderKeys) {
        if (slotKey == key) return standardFolder(xdgName, defaultName);
    }
    return std::nullopt;
}

// A standard folder gets its fixed key, so granting it again replaces the earlier bookmark. Any
// other folder gets a new key on each call, so replacing such a grant needs the old key passed to
// saveFolderGrant.
std::string grantKeyFor(const fs::path &folder) {
    const fs::path path = resolvedPath(folder);
    for (const auto &[key, xdgName, defaultName] : kStandardFolderKeys) {
        const std::optional<fs::path> standard = standardFolder(xdgName, defaultName);
        if (standard && resolvedPath(*standard) == path) return std::string(key);
    }
    return "custom-" + platform::make_uuid();
}

void startFolderAccess(const fs::path &folder) {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    platform::start_accessing(folder);  // a folder that cannot be read still counts as granted
    const std::string path = pathOf(folder);
    const auto existing = std::find_if(r.entries.begin(), r.entries.end(),
                                       [&](const auto &entry) { return entry.second == path; });
    if (existing != r.entries.end()) {
        // The folder is already known, perhaps under another spelling: the newest spelling is kept
        // and the list gains no duplicate.
        existing->first = folder;
    } else {
        r.entries.emplace_back(folder, path);
    }
    bumpLocalImageAccessGeneration();
}

std::optional<fs::path> grantedFolderFor(const fs::path &folder) {
    // Grants that cover one folder lie one inside the other: the outermost
    // covers every image any of them does.
    const std::string path = pathOf(folder);
    std::optional<fs::path> widest;
    std::size_t widestLength = 0;
    auto consider = [&](const fs::path &url, const std::string &grantedPath) {
        if (!folderCovers(path, grantedPath)) return;
        // All candidates contain the same path, so the shortest is the outermost. For
        // /home/u/docs/a, grants on /home/u/docs and /home/u give /home/u. On equal length the
        // first one stays, which favours the registry.
        if (!widest || grantedPath.size() < widestLength) {
            widest = url;
            widestLength = grantedPath.size();
        }
    };
    for (const auto &[url, grantedPath] : registryCopy()) consider(url, grantedPath);
    // The loop runs over its own copy of the store, so resolveStoredBookmark may renew a stale
    // bookmark in the settings meanwhile.
    for (const auto &[key, data] : grantedFolderBookmarks()) {
        if (const std::optional<fs::path> url = resolveStoredBookmark(data)) consider(*url, pathOf(*url));
    }
    return widest;
}

bool hasFolderGrant(const fs::path &folder) { return grantedFolderFor(folder).has_value(); }

AccessToken beginLocalImageAccess(const fs::path &folder) {
    const std::string path = pathOf(folder);
    for (const auto &[url, grantedPath] : registryCopy()) {
        // Registry folders are started but left out of the token, since they stay open for the
        // life of the process.
        if (folderCovers(path, grantedPath)) platform::start_accessing(url);
    }
    std::vector<fs::path> started;
    for (const auto &[key, data] : grantedFolderBookmarks()) {
        const std::optional<fs::path> url = resolveStoredBookmark(data);
        // The tests run left to right, so a folder that does not cover the path is never started,
        // and only a start that succeeded enters the token to be stopped later.
        if (url && folderCovers(path, pathOf(*url)) && platform::start_accessing(*url))
            started.push_back(*url);
    }
    return AccessToken(std::move(started));
}

// ---------------------------------------------------------------- generation

std::int64_t accessGeneration() {
    return LTQLPreferences::sharedSuite().integer(kAccessGenerationKey);
}

// startFolderAccess and saveFolderGrant call this; changeStore does not, so edits through
// modifyFolderBookmarks or saveFolderBookmarks leave the number alone unless the caller raises it.
void bumpLocalImageAccessGeneration() {
    platform::SettingsSuite suite = LTQLPreferences::sharedSuite();
    suite.increment(kAccessGenerationKey);
    suite.synchronize();
}

// ---------------------------------------------------------------- locations

bool isInProtectedContainer(const fs::path &url) {
    const std::string path = pathOf(url);
    constexpr std::string_view kContainers = "/Library/Containers/";
    const std::size_t found = path.find(kContainers);
    if (found == std::string::npos) return false;
    // For /Users/u/Library/Containers/app/Data/x the rest is "app/Data/x" and the part after its
    // first slash "Data/x", which matches. "app/Database" does not, because Data must be a whole
    // path component.
    const std::string_view rest = std::string_view(path).substr(found + kContainers.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return false;
    const std::string_view inside = rest.substr(slash + 1);
    return inside == "Data" || inside.starts_with("Data/");
}

bool isCloudStoragePath(const fs::path &url) {
    const std::string path = pathOf(url);
    static constexpr std::array<std::string_view, 3> kFirst = {
        "/Library/CloudStorage/", "/Library/Mobile Documents/", "/Dropbox/"};
    static constexpr std::array<std::string_view, 5> kThen = {
        "/SynologyDrive/", "/Google Drive/", "/GoogleDrive/", "/OneDrive/", "/MEGA/"};
    for (std::string_view marker : kFirst) {
        if (path.find(marker) != std::string::npos) return true;
    }
    // The markers end in a slash and so match only what lies inside a folder; this catches the
    // Dropbox folder itself.
    if (path.ends_with("/Dropbox")) return true;
    for (std::string_view marker : kThen) {
        if (path.find(marker) != std::string::npos) return true;
    }
    return false;
}

// ---------------------------------------------------------------- store

BookmarkStore grantedFolderBookmarks() {
    BookmarkStore store = storeFromValue(LTQLPreferences::sharedSuite().object(kFolderBookmarksKey));
    for (auto &[name, bytes] : readBookmarkFiles()) store[name] = std::move(bytes);
    return store;
}

// Replaces everything: unlike changeStore it merges nothing in, so a grant absent from the given
// store loses its settings entry and its file.
void saveFolderBookmarks(const BookmarkStore &store) {
    platform::SettingsSuite suite = LTQLPreferences::sharedSuite();
    suite.update(kFolderBookmarksKey, [&](std::optional<SettingsValue>) -> std::optional<SettingsValue> {
        mirrorBookmarkFiles(store);
        return valueFromStore(store);
    });
    suite.synchronize();
}

bool modifyFolderBookmarks(const std::function<void(BookmarkStore &)> &change) {
    return changeStore(change);
}

std::optional<fs::path> resolveFolderBookmark(std::string_view data,
                                              platform::BookmarkOptions options) {
    const std::optional<platform::ResolvedBookmark> resolved = platform::resolve_bookmark(data, options);
    if (!resolved) return std::nullopt;
    // Only a stale bookmark goes further, to be renewed. That path writes the settings, so calling
    // this from inside a change callback would nest one update in another.
    if (!resolved->stale) return resolved->path;

    const BookmarkStore store = grantedFolderBookmarks();
    const auto owner = std::find_if(store.begin(), store.end(),
                                    [&](const auto &entry) { return entry.second == data; });
    // Bytes that belong to no stored grant have no key to renew under, as with the new bookmark
    // saveFolderGrant checks before storing it. The path is still good to return.
    if (owner == store.end()) return resolved->path;

    // Access has to be open while the new bookmark is made, and it ends with this scope.
    const platform::ScopedAccess access(resolved->path);
    platform::CreatedBookmark fresh = platform::create_bookmark(resolved->path, kCreateOptions);
    if (!fresh.ok()) fresh = platform::create_bookmark(resolved->path, kCreateReadOnlyOptions);
    if (fresh.ok()) {
        // Renew only what is still there: a grant saved meanwhile under the
        // same key is newer than this renewal.
        const std::string &key = owner->first;
        changeStore([&](BookmarkStore &current) {
            const auto entry = current.find(key);
            if (entry != current.end() && entry->second == data) entry->second = fresh.data;
        });
    }
    return resolved->path;
}

std::optional<fs::path> resolveStoredBookmark(std::string_view data) {
    // The second set of options is tried only when the first resolves to nothing.
    if (auto url = resolveFolderBookmark(data, kResolveOptions)) return url;
    return resolveFolderBookmark(data, kResolveWithoutUIOptions);
}

// Creates the folder as a side effect. Failure is ignored: the path comes back anyway, and
// listFolder then finds nothing in it.
fs::path folderBookmarksDirectoryURL() {
    fs::path folder = LTQLPreferences::sharedSupportFolderURL() / std::string(kFolderBookmarksFolderName);
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    return folder;
}

// A slash would point into a subfolder, so the key "a/b" gets the file name "a_b" plus extension.
// isBookmarkFile tests for a literal ".bookmark", so the extension constant and that test must
// change together.
std::string bookmarkFileName(std::string_view key) {
    std::string name(key);
    std::replace(name.begin(), name.end(), '/', '_');
    return name + "." + std::string(kBookmarkFileExtension);
}

BookmarkStore readBookmarkFiles() {
    BookmarkStore store;
    const fs::path folder = folderBookmarksDirectoryURL();
    const platform::ConfinedReader reader({folder}, kMaxBookmarkFileBytes);
    for (const fs::directory_entry &entry : listFolder(folder)) {
        if (!isBookmarkFile(entry)) continue;
        const platform::ReadResult read = reader.read(entry.path());
        // Unreadable, oversized and empty files are skipped, so for their keys the entry in the
        // settings counts.
        if (!read.ok() || read.bytes.empty()) continue;
        // The key is the name without its last extension: custom-1.bookmark gives "custom-1".
        store[entry.path().stem().string()] = read.bytes;
    }
    return store;
}

// Makes the folder match the store: first bookmark files without a key are removed, then missing
// or differing ones written. Both callers run it inside the suite's update, which keeps two
// processes from mirroring at once.
void mirrorBookmarkFiles(const BookmarkStore &store) {
    const fs::path folder = folderBookmarksDirectoryURL();
    std::set<std::string> wanted;
    for (const auto &entry : store) wanted.insert(bookmarkFileName(entry.first));
    for (const fs::directory_entry &entry : listFolder(folder)) {
        if (isBookmarkFile(entry) && !wanted.contains(entry.path().filename().string())) {
            std::error_code ignored;
            fs::remove(entry.path(), ignored);
        }
    }
    const platform::ConfinedReader reader({folder}, kMaxBookmarkFileBytes);
    for (const auto &[key, bytes] : store) {
        // A NUL would cut the file name short and hit another key's file.
        if (key.find('\0') != std::string::npos) continue;
        std::error_code ignored;
        fs::create_directories(folder, ignored);
        const fs::path target = folder / bookmarkFileName(key);
        if (!holds(reader, target, bytes)) writeAtomically(target, bytes);
    }
}

bool folderCovers(std::string_view path, std::string_view grantedPath) {
    if (grantedPath.empty()) return false;
    const std::string granted = normalizedStandardPath(grantedPath);
    if (granted.empty()) return false;
    const std::string lowerPath = platform::to_lower(normalizedStandardPath(path));
    std::string lowerGranted = platform::to_lower(granted);
    if (lowerPath == lowerGranted) return true;
    // The added slash makes the prefix end at a component: a grant on /home/u/pic covers
    // /home/u/pic/a but not /home/u/pictures. A grant on "/" already ends in one and gets no
    // second.
    if (!lowerGranted.ends_with('/')) lowerGranted.push_back('/');
    return lowerPath.starts_with(lowerGranted);
}

fs::path resolvedPath(const fs::path &folder) { return platform::resolved_location(folder); }

// ---------------------------------------------------------------- images

std::vector<fs::path> localImageRoots(const fs::path &baseFolder,
                                      const std::optional<fs::path> &grantedFolder) {
    // The base folder is a root even without any grant; a granted folder only widens what the
    // reader may open.
    std::vector<fs::path> roots = {baseFolder};
    if (grantedFolder) roots.push_back(*grantedFolder);
    return roots;
}

platform::ConfinedReader localImageReader(const fs::path &baseFolder,
                                          const std::optional<fs::path> &grantedFolder,
                                          std::uint64_t maxBytes) {
    return platform::ConfinedReader(localImageRoots(baseFolder, grantedFolder), maxBytes);
}

}  // namespace LTQLLocalImageAccess
