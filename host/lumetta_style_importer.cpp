/*
 * Looks for stylesheets in a folder the user granted and in fixed places under the home folder,
 * and merges them into one list sorted by name. The granted folder is kept as a bookmark in the
 * shared settings, and resolving it can also renew it. companionStyleFolders sets the search
 * order; discoverCompanionStyles relies on it to decide which of two files with the same name is
 * kept, and firstExistingStyleFolder to pick a folder. Failures give a shorter or empty result,
 * not an error.
 */
#include "host/lumetta_style_importer.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "host/companion_app.h"
#include "platform/bookmarks.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "platform/settings_value.h"
#include "platform/unicode.h"
#include "preview/ltql_preferences.h"

namespace fs = std::filesystem;

// A field mixed in here must also count in the equality of candidates, or equal candidates could
// get different hashes.
std::size_t std::hash<LTQLLumettaStyleCandidate>::operator()(
    const LTQLLumettaStyleCandidate &candidate) const noexcept {
    std::size_t seed = 0;
    const auto combine = [&seed](std::size_t value) {
        // Each step depends on the seed so far, so the same text in two fields does not cancel out
        // as it would with a plain xor.
        seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    combine(std::hash<std::string>{}(candidate.id));
    combine(std::hash<std::string>{}(candidate.name));
    combine(fs::hash_value(candidate.url));
    combine(std::hash<std::string>{}(candidate.sourceLabel));
    return seed;
}

namespace LTQLLumettaStyleImporter {

namespace {

constexpr std::string_view kGrantedFolderLabel = "Lumetta (granted access)";
constexpr std::string_view kApplicationSupport = "Library/Application Support";
constexpr std::string_view kContainersFolder = "Library/Containers";
constexpr std::string_view kContainerApplicationSupport = "Data/Library/Application Support";
// The styles folders of the application and of its version 2, relative to
// Application Support.
constexpr std::string_view kStylesFolder = "Lumetta/Custom CSS Styles";
constexpr std::string_view kVersion2StylesFolder = "Lumetta 2/Custom CSS";
// Appended to an edition's label, as in "Lumetta (Mac App Store) · Lumetta 2".
constexpr std::string_view kVersion2LabelSuffix = " \u00B7 Lumetta 2";

// The sandboxed editions' containers (named by their bundle identifiers) and
// their labels, in search order.
struct Container {
    std::string_view folderName;
    std::string_view label;
};
// Labels and identifiers are paired by position, so a new order in companionBundleIdentifiers
// would need the same order here.
constexpr std::array<Container, 3> kEditionContainers = {{
    {LTQLHost::companionBundleIdentifiers[0], "Lumetta (Mac App Store)"},
    {LTQLHost::companionBundleIdentifiers[1], "Lumetta (direct/pro)"},
    {LTQLHost::companionBundleIdentifiers[2], "Lumetta (Subscription)"},
}};

platform::SettingsSuite suite() { return LTQLPreferences::sharedSuite(); }

// The extension as the platform's file names have it: after the last ".",
// none when there is no "." ("css") and empty after a trailing one ("a.").
std::optional<std::string_view> pathExtension(std::string_view name) {
    // The result is a view into `name` and is valid only as long as that text is.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    return name.substr(dot + 1);
}

// "dark.min.css" gives "dark.min". Without a "." rfind returns npos, and substr then keeps the
// whole name.
std::string nameWithoutExtension(std::string_view fileName) {
    return std::string(fileName.substr(0, fileName.rfind('.')));
}

// A path that cannot be examined counts as missing; the error code form keeps the test from
// throwing.
bool existsAt(const fs::path &path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

}  // namespace

fs::path realHomeDirectory() {
    // $HOME, else the password database.
    if (std::optional<std::string> home = platform::home_folder()) return *home;
    return "/";
}

std::optional<fs::path> resolveStylesFolderBookmark() {
    const std::optional<std::string> data = suite().data(stylesFolderBookmarkKey);
    if (!data) return std::nullopt;
    const std::optional<platform::ResolvedBookmark> resolved =
        platform::resolve_bookmark(*data, platform::kBookmarkResolveWithSecurityScope);
    if (!resolved) return std::nullopt;
    // A stale bookmark still resolved, so it is made anew from the path it led to. If that fails
    // the old data stays stored, and the path is returned either way.
    if (resolved->stale) saveStylesFolderBookmark(resolved->path);
    return resolved->path;
}

void saveStylesFolderBookmark(const fs::path &folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return;
    // Held to the end of the function, so the access is open while the bookmark is created.
    const platform::ScopedAccess access(folder);
    // Read-only: the styles are only ever read, and a folder the user may
    // not write to can still be granted.
    const platform::CreatedBookmark bookmark = platform::create_bookmark(
        folder, platform::kBookmarkCreateWithSecurityScope | platform::kBookmarkSecurityScopeReadOnly);
    if (!bookmark.ok()) return;
    suite().set(stylesFolderBookmarkKey, platform::SettingsValue::data(bookmark.data));
}

// Folders are listed whether or not they exist: two under Application Support and two in each of
// three containers make eight, and a granted folder makes nine.
std::vector<StyleFolder> companionStyleFolders() {
    std::vector<StyleFolder> folders;
    // The granted folder goes first, so its files win over files of the same name in the places
    // below.
    if (std::optional<fs::path> granted = resolveStylesFolderBookmark()) {
        folders.push_back({std::move(*granted), std::string(kGrantedFolderLabel), true});
    }
    const fs::path home = realHomeDirectory();
    const fs::path applicationSupport = home / kApplicationSupport;
    folders.push_back({applicationSupport / kStylesFolder, "Lumetta", true});
    folders.push_back({applicationSupport / kVersion2StylesFolder, "Lumetta 2", true});
    for (const Container &container : kEditionContainers) {
        const fs::path containerSupport =
            home / kContainersFolder / container.folderName / kContainerApplicationSupport;
        const std::string label(container.label);
        folders.push_back({containerSupport / kStylesFolder, label, false});
        folders.push_back(
            {containerSupport / kVersion2StylesFolder, label + std::string(kVersion2LabelSuffix), false});
    }
    return folders;
}

std::vector<fs::path> cssFilesInFolder(const fs::path &folder) {
    try {
        std::vector<std::pair<std::string, fs::path>> named;
        std::error_code ec;
        fs::directory_iterator entry(folder, ec);
        if (ec) return {};
        // On an error increment turns the iterator into the end iterator, so the loop stops and
        // only `ec` tells a broken listing from a complete one.
        for (; entry != fs::directory_iterator(); entry.increment(ec)) {
            std::string name = entry->path().filename().string();
            if (name.empty() || name.front() == '.') continue;
            const std::optional<std::string_view> extension = pathExtension(name);
            if (!extension || platform::to_lower(*extension) != "css") continue;
            // `extension` points into `name`, so the name may be moved only after the test above.
            named.emplace_back(std::move(name), entry->path());
        }
        // A listing that broke off part-way is a listing that failed.
        if (ec) return {};

        // Names the collation finds equal ("a.css", "A.css") fall back to
        // byte order, so that the result does not follow the listing order.
        std::sort(named.begin(), named.end(), [](const auto &a, const auto &b) {
            const int order = platform::localized_standard_compare(a.first, b.first);
            return order != 0 ? order < 0 : a.first < b.first;
        });
        std::vector<fs::path> files;
        files.reserve(named.size());
        for (auto &item : named) files.push_back(std::move(item.second));
        return files;
    } catch (...) {
        return {};
    }
}

std::vector<LTQLLumettaStyleCandidate> discoverCompanionStyles() {
    std::vector<LTQLLumettaStyleCandidate> candidates;
    try {
        std::set<std::string> seen;
        for (const StyleFolder &folder : companionStyleFolders()) {
            std::optional<platform::ScopedAccess> access;
            // Opened before the listing and released at the end of this folder's turn, so at most
            // one folder's access is held here at a time.
            if (folder.needsSecurityScope) access.emplace(folder.url);
            for (const fs::path &file : cssFilesInFolder(folder.url)) {
                const std::string fileName = file.filename().string();
                // `seen` spans all folders and ignores case: once "Dark.css" is taken from the
                // granted folder, a "dark.css" in a later one is skipped.
                if (!seen.insert(platform::to_lower(fileName)).second) continue;
                candidates.push_back(
                    {file.string(), nameWithoutExtension(fileName), file, folder.label});
            }
        }
        // Being stable, the sort leaves names that the collation finds equal in search order.
        std::stable_sort(candidates.begin(), candidates.end(), [](const auto &a, const auto &b) {
            return platform::localized_standard_less(a.name, b.name);
        });
    } catch (...) {
        // What was found before the failure is still offered.
    }
    return candidates;
}

std::optional<fs::path> firstExistingStyleFolder() {
    if (std::optional<fs::path> granted = resolveStylesFolderBookmark(); granted && existsAt(*granted)) {
        return granted;
    }
    // A granted folder that failed the test above heads this list too and is simply tested once
    // more.
    for (const StyleFolder &folder : companionStyleFolders()) {
        if (existsAt(folder.url)) return folder.url;
    }
    return std::nullopt;
}

}  // namespace LTQLLumettaStyleImporter
