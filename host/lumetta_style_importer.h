// Finding the custom CSS styles of the companion application "Lumetta", so
// that the settings form can offer them: the folders each edition keeps its
// styles in (and one the user granted through the open panel), the CSS files
// in them, and one list of styles with the first of each file name winning.
//
// Everything here only reads: nothing is ever written into the companion
// application's folders. Calls are synchronous, nothing is cached, and no
// error is reported: a folder that cannot be read adds nothing to the list.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One style found in a companion folder.
struct LTQLLumettaStyleCandidate {
    std::string id;                // the file's full path: its identity
    std::string name;              // the file name without its last extension
    std::filesystem::path url;     // the file
    std::string sourceLabel;       // the label of the folder it was found in

    bool operator==(const LTQLLumettaStyleCandidate &) const = default;
};

template <>
struct std::hash<LTQLLumettaStyleCandidate> {
    std::size_t operator()(const LTQLLumettaStyleCandidate &candidate) const noexcept;
};

namespace LTQLLumettaStyleImporter {

// The shared-suite key holding a security-scoped bookmark of the styles
// folder the user picked.
inline constexpr std::string_view stylesFolderBookmarkKey = "lumettaStylesFolderBookmark";

// A folder searched for styles.
struct StyleFolder {
    std::filesystem::path url;
    std::string label;
    // Access is started on the folder before it is listed, and stopped after.
    bool needsSecurityScope = false;

    bool operator==(const StyleFolder &) const = default;
};

// The user's home folder: $HOME when set, else the password database's
// entry; "/" when neither is known, so that no folder is looked for
// relative to the working folder.
std::filesystem::path realHomeDirectory();

// The folder of the stored bookmark, when there is one and it resolves. A
// stale bookmark is replaced by a fresh one of the folder it resolved to; one
// that does not resolve stays stored. Access is not started.
std::optional<std::filesystem::path> resolveStylesFolderBookmark();

// Stores a read-only security-scoped bookmark of `folder`; nothing when it is
// not an existing directory or no bookmark can be made of it.
void saveStylesFolderBookmark(const std::filesystem::path &folder);

// The folders searched, in order (which is also the priority among files of
// the same name): the granted folder when its bookmark resolves, the two
// folders of the direct editions, then two per sandboxed edition's container.
// Whether they exist is not checked.
std::vector<StyleFolder> companionStyleFolders();

// The entries of `folder` whose extension is "css" in any case (folders
// named so too), hidden ones left out, in file-browser order of their names.
// Empty when the folder is missing or cannot be read.
std::vector<std::filesystem::path> cssFilesInFolder(const std::filesystem::path &folder);

// The styles of every folder of companionStyleFolders(); of files with the
// same name (ignoring case) only the first found is kept. Sorted by name in
// file-browser order, styles of equal names in the order found.
std::vector<LTQLLumettaStyleCandidate> discoverCompanionStyles();

// Where the open panel for picking the styles folder starts: the granted
// folder when it still exists, else the first of companionStyleFolders()
// that exists, else none.
std::optional<std::filesystem::path> firstExistingStyleFolder();

}  // namespace LTQLLumettaStyleImporter
