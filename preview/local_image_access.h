// Folders the user granted for local images: kept as bookmarks in the shared
// settings suite (and mirrored as files in the shared support folder, so the
// host and the preview see the same grants), which granted folder covers a
// document, access started and ended for one render, and the access
// generation that tells the preview controller to drop cached pages.
//
// Folder "URLs" are file-system paths. "The path of" a folder below means the
// absolute, standardized path with every symbolic link that exists resolved.
//
// Every function is thread-safe and never throws. Process-wide state: the
// registry of folders whose access was started with startFolderAccess (kept
// for the life of the process) and the access counts of platform/bookmarks.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bookmarks.h"
#include "platform/files.h"

namespace LTQLLocalImageAccess {

// Grant key -> bookmark data (the bytes of platform::create_bookmark).
using BookmarkStore = std::map<std::string, std::string>;

// Shared-suite keys and the mirror folder's name.
inline constexpr std::string_view kFolderBookmarksKey = "localImageFolderBookmarks";
inline constexpr std::string_view kAccessGenerationKey = "localImageFolderAccessGeneration";
inline constexpr std::string_view kFolderBookmarksFolderName = "FolderBookmarks";
inline constexpr std::string_view kBookmarkFileExtension = "bookmark";

// The largest mirror file read back; real bookmarks are a few hundred bytes.
inline constexpr std::uint64_t kMaxBookmarkFileBytes = 64 * 1024;
// The largest local image a render reads.
inline constexpr std::uint64_t kMaxLocalImageBytes = 10485760;

// Bookmark options used when saving and resolving grants.
inline constexpr platform::BookmarkOptions kCreateOptions =
    platform::kBookmarkCreateWithSecurityScope;  // 2048
inline constexpr platform::BookmarkOptions kCreateReadOnlyOptions =
    platform::kBookmarkCreateWithSecurityScope |
    platform::kBookmarkSecurityScopeReadOnly;  // 6144
inline constexpr platform::BookmarkOptions kResolveOptions =
    platform::kBookmarkResolveWithSecurityScope;  // 1024
inline constexpr platform::BookmarkOptions kResolveWithoutUIOptions =
    platform::kBookmarkResolveWithSecurityScope |
    platform::kBookmarkWithoutUserInterface;  // 1280

// The granted folders whose access one render started. Move-only, so that
// one render's access is ended once. Dropping a token without endAccess()
// stops nothing.
class AccessToken {
public:
    AccessToken() = default;
    explicit AccessToken(std::vector<std::filesystem::path> urls) : urls_(std::move(urls)) {}
    AccessToken(AccessToken &&) noexcept = default;
    AccessToken &operator=(AccessToken &&) noexcept = default;
    AccessToken(const AccessToken &) = delete;
    AccessToken &operator=(const AccessToken &) = delete;

    const std::vector<std::filesystem::path> &urls() const { return urls_; }

    // Stops the access of every folder of the token, except folders whose
    // access was started with startFolderAccess (those stay for the life of
    // the process). The token is empty afterwards, so a second call stops
    // nothing.
    void endAccess();

private:
    std::vector<std::filesystem::path> urls_;
};

// --- Grants ---

// Starts access on the folder, stores a bookmark of it (read-write scope,
// else read-only) under `key` (none: grantKeyFor(folder)) and raises the
// access generation. The store is changed under the suite's lock, so grants
// saved at once by several processes are all kept. nullopt on success, else
// a message for the user.
std::optional<std::string> saveFolderGrant(const std::filesystem::path &folder,
                                           std::optional<std::string> key = std::nullopt);

// "desktop", "documents" or "downloads" when the path of folder is exactly
// the user's Desktop, Documents or Downloads folder (the XDG user folders of
// $HOME, else of the password database's home); else "custom-" + a new UUID.
std::string grantKeyFor(const std::filesystem::path &folder);

// The folder a standard grant key ("desktop", "documents", "downloads")
// stands for, as grantKeyFor finds it; nullopt for any other key or when
// the home folder is unknown.
std::optional<std::filesystem::path> standardFolderForKey(std::string_view key);

// Starts access on the folder and records it in the process-wide registry
// (an entry with the same path gets the new folder), then raises the access
// generation. The folder counts as granted for the rest of the process.
void startFolderAccess(const std::filesystem::path &folder);

// The granted folder covering folder: of the registry entries and stored
// bookmarks (resolved) that cover it, the outermost, which covers every
// image the others do; the first of them when two name the same folder.
std::optional<std::filesystem::path> grantedFolderFor(const std::filesystem::path &folder);
bool hasFolderGrant(const std::filesystem::path &folder);

// Starts access for one render on every stored grant that covers folder
// (and again on covering registry entries, which the token does not hold).
AccessToken beginLocalImageAccess(const std::filesystem::path &folder);

// --- Access generation ---

// The integer under kAccessGenerationKey (0 when missing).
std::int64_t accessGeneration();
// Raises it by one atomically (under the suite's lock) and syncs the suite.
void bumpLocalImageAccessGeneration();

// --- Locations that need a grant ---

// True for a path inside another application's protected container:
// ".../Library/Containers/<application>/Data" or below it.
bool isInProtectedContainer(const std::filesystem::path &url);
// True for a path in a cloud-synced folder: it contains
// "/Library/CloudStorage/", "/Library/Mobile Documents/", "/Dropbox/",
// "/SynologyDrive/", "/Google Drive/", "/GoogleDrive/", "/OneDrive/" or
// "/MEGA/", or ends with "/Dropbox" (case-sensitive). There is no
// system-wide "ubiquitous item" flag here, so nothing else counts.
bool isCloudStoragePath(const std::filesystem::path &url);

// --- The store and its mirror files ---

// The data entries under kFolderBookmarksKey (other values skipped), with
// every mirror file stored over the entry of the same name.
BookmarkStore grantedFolderBookmarks();
// Writes the whole store (replacing what is there) under the suite's lock,
// syncs the suite, and mirrors it to the files.
void saveFolderBookmarks(const BookmarkStore &store);
// Read-modify-write of the store under the suite's lock: `change` gets the
// current store (entries and mirror files merged as grantedFolderBookmarks
// does) and edits it; the result is written and mirrored before the lock is
// released. Use this rather than grantedFolderBookmarks + saveFolderBookmarks
// when another process may change the store at the same time. false when
// the store could not be written.
bool modifyFolderBookmarks(const std::function<void(BookmarkStore &)> &change);

// Resolves bookmark data. A stale bookmark that is stored under some key is
// renewed in the store (without raising the access generation). nullopt
// when it does not resolve.
std::optional<std::filesystem::path> resolveFolderBookmark(std::string_view data,
                                                           platform::BookmarkOptions options);
// Resolves with kResolveOptions, else kResolveWithoutUIOptions.
std::optional<std::filesystem::path> resolveStoredBookmark(std::string_view data);

// <shared support folder>/FolderBookmarks, created when missing (an error is
// ignored).
std::filesystem::path folderBookmarksDirectoryURL();
// The key with every "/" replaced by "_", + ".bookmark".
std::string bookmarkFileName(std::string_view key);
// name (the file name without ".bookmark") -> contents, for every regular,
// non-empty, non-hidden "*.bookmark" file of at most kMaxBookmarkFileBytes
// in the mirror folder. Files reached through symbolic links that lead out
// of the folder are not read.
BookmarkStore readBookmarkFiles();
// Deletes every "*.bookmark" file whose name is not bookmarkFileName of a key
// of the store, and writes each entry atomically (files already holding the
// same bytes are left alone). Errors are ignored.
void mirrorBookmarkFiles(const BookmarkStore &store);

// Whether a grant of grantedPath covers path: both standardized and in
// canonical composition (NFC); equal ignoring case, or path begins with
// grantedPath + "/" ignoring case. An empty grantedPath covers nothing.
bool folderCovers(std::string_view path, std::string_view grantedPath);

// The path of folder (see above): symbolic links of the part that exists
// resolved, the rest standardized.
std::filesystem::path resolvedPath(const std::filesystem::path &folder);

// --- Reading local images ---

// The folders a render may read local images from: the document's base
// folder and the granted folder when there is one. A lookup may name a
// candidate one level up, but without a grant that folder stays closed.
std::vector<std::filesystem::path> localImageRoots(
    const std::filesystem::path &baseFolder,
    const std::optional<std::filesystem::path> &grantedFolder);
// A reader confined to localImageRoots: real path under a root, regular
// files only, at most maxBytes.
platform::ConfinedReader localImageReader(const std::filesystem::path &baseFolder,
                                          const std::optional<std::filesystem::path> &grantedFolder,
                                          std::uint64_t maxBytes = kMaxLocalImageBytes);

}  // namespace LTQLLocalImageAccess
