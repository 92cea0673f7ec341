// TextBundle and TextPack packages: recognising them, unpacking a TextPack
// into a temporary folder, finding the package's root folder, its Markdown
// text file and its declared content type, and the one process-wide slot
// that remembers the folder of the last unpacked TextPack so that it can be
// removed once its preview is gone.
//
// A TextBundle is a folder holding a text file ("text.md", "text.markdown",
// ...), an optional "info.json" and assets; a TextPack is the same folder
// zipped. A TextPack is unpacked into "ltql-textpack-<UUID>" inside the
// private temporary folder, within the zip reader's limits (10,000 entries,
// 512 MiB). The process that made such a folder holds an exclusive flock on
// it until it removes the folder or ends, however it ends; so each TextPack
// resolution first sweeps the folders of that prefix that no live process
// holds and that are older than the process or a day, whichever is shorter
// (left by runs that were killed), except the one in the slot.
//
// The text file and "info.json" are only taken when they are regular files
// inside the package root once links are resolved: a link out of the bundle
// is never read. Readers of the package's files should read through a
// ConfinedReader rooted at packageRootURL, which keeps that promise at read
// time.
//
// Resolution holds no lock and may run on any thread. The clean-up slot is
// guarded by its own lock. Nothing throws.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct ResolvedPackage {
    std::filesystem::path markdownURL;     // the text file to render
    std::filesystem::path packageRootURL;  // relative image paths resolve here
    std::optional<std::string> contentTypeUTI;               // "type" of info.json
    std::optional<std::filesystem::path> cleanupDirectoryURL;  // a TextPack's unpack folder
    bool isPreviewableAsMarkdown = true;
};

struct ResolveError {
    enum class Kind {
        missingTextFile,  // packageRoot names the folder searched
        unzipFailed,      // message is the unzip message
        notAPackage,
        fileSystem,       // message is the system's text (unpack folder not created)
    };

    Kind kind = Kind::notAPackage;
    std::filesystem::path packageRoot;
    std::string message;

    static ResolveError missingTextFile(std::filesystem::path root);
    static ResolveError unzipFailed(std::string message);
    static ResolveError notAPackage();
    static ResolveError fileSystem(std::string message);

    // For people:
    //   "No text.* file found in TextBundle at <root>"
    //   "Could not unpack TextPack: <message>", the message being one of
    //     "not a readable zip archive: <archive>",
    //     "no entries extracted from <archive>",
    //     "archive exceeds the unpack limits (10000 entries, 512 MiB): <archive>"
    //   "Not a TextBundle or TextPack"
    //   the message itself for a file-system error.
    std::string description() const;
};

struct ResolveResult {
    std::optional<ResolvedPackage> package;
    std::optional<ResolveError> error;  // set exactly when package is not

    bool ok() const { return package.has_value(); }
};

namespace LTQLTextBundle {

inline constexpr std::string_view kUnpackFolderPrefix = "ltql-textpack-";
inline constexpr std::chrono::hours kStaleUnpackFolderAge{24};

// By extension ("textbundle", "textpack", any letter case), else by the
// file's content type (a TextBundle or TextPack type, or one conforming to
// them). A missing file counts only by its extension.
bool isTextBundleURL(const std::filesystem::path &url);

// A TextPack by extension or content type; anything else is a folder bundle.
bool isTextPackURL(const std::filesystem::path &url);

// The package's text file, root and content type. A TextPack is unpacked
// into a new folder inside the private temporary folder; that folder is
// removed again when the resolution fails, and is not registered: the
// caller registers it (registerCleanup) once it shows the package.
ResolveResult resolveTextBundle(const std::filesystem::path &url);
// The same, unpacking into a new folder inside `unpackParent` (which must
// exist) and sweeping abandoned unpack folders there.
ResolveResult resolveTextBundle(const std::filesystem::path &url,
                                const std::filesystem::path &unpackParent);

// Remember the folder of the last unpacked TextPack. Registering the folder
// already remembered does nothing; another one removes the previous folder
// from disk first. Removal failures are ignored.
void registerCleanup(const std::filesystem::path &folder);
// Remove the remembered folder, if any, and forget it; then sweep the
// abandoned unpack folders of the private temporary folder.
void cleanupResolvedPackages();
// The folder in the slot.
std::optional<std::filesystem::path> registeredCleanupFolder();

// Absent or empty types, the known Markdown and plain-text identifiers, and
// any identifier containing "markdown" or "plain-text" (ignoring case).
bool isPreviewableContentType(const std::optional<std::string> &uti);

// ---- Steps of resolveTextBundle, for tools and tests ----

// Unpacks the archive into the folder; the error when nothing came out.
std::optional<ResolveError> unpackTextPack(const std::filesystem::path &url,
                                           const std::filesystem::path &folder);
// The folder, when it holds a text file or "info.json"; else the subfolder
// that does with the shortest path (ties: name order); else the only
// subfolder; else the folder.
std::filesystem::path findTextPackRoot(const std::filesystem::path &folder);
// The entry whose name starts with "text." (ignoring case) with the shortest
// name (ties: name order), hidden entries left out; "text.md" when the
// folder cannot be listed but that file is there.
std::optional<std::filesystem::path> findBundleTextFile(const std::filesystem::path &folder);
// The string "type" of the folder's "info.json" (read up to 1 MiB); none for
// a missing or broken file or any other shape.
std::optional<std::string> readBundleContentType(const std::filesystem::path &folder);

// Removes the unpack folders inside `parent` last modified more than
// `maxAge` ago that no live process holds, leaving `keep` alone; returns how
// many were removed.
std::size_t sweepStaleUnpackFolders(const std::filesystem::path &parent,
                                    std::chrono::nanoseconds maxAge,
                                    const std::optional<std::filesystem::path> &keep);

// Removes every unpack folder inside `parent` that no live process holds,
// whatever its age, leaving `keep` alone; returns how many were removed.
// A process holds each of its folders under an exclusive flock from before
// the folder gets its visible name until it is removed, so a folder nobody
// holds is one whose process is gone (killed, crashed). The lock, not a
// process id in the name, decides: ids are reused, and a process in another
// pid namespace sharing the folder would look gone.
std::size_t sweepAbandonedUnpackFolders(const std::filesystem::path &parent,
                                        const std::optional<std::filesystem::path> &keep);

// Removes every unpack folder this process made and has not removed: the
// one in the slot and one still being unpacked (which can not be created
// again by its unpack). For a program about to end on a signal; it takes
// locks, so it runs on an ordinary thread (one that waits for the signals),
// never in a signal handler.
void removeUnpackFoldersBeforeExit();

}  // namespace LTQLTextBundle
