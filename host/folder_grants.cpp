#include "host/folder_grants.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "platform/bookmarks.h"
#include "platform/unicode.h"

namespace LTQLLocalImageAccess {

namespace {

namespace fs = std::filesystem;

// Tried in order; the first that resolves wins. The platform asks nobody
// anything either way, but an older bookmark may resolve only without the
// security-scope flag.
constexpr std::array<platform::BookmarkOptions, 4> kListResolveOptions = {
    kResolveOptions,                        // 1024
    kResolveWithoutUIOptions,               // 1280
    platform::kBookmarkWithoutUserInterface,  // 256
    0,
};

// The raw value and the title of each slot, in the order of Slot.
struct SlotNames {
    std::string_view raw;
    std::string_view title;
};
constexpr std::array<SlotNames, 3> kSlotNames = {{
    {"desktop", "Desktop"},
    {"documents", "Documents"},
    {"downloads", "Downloads"},
}};

std::optional<fs::path> resolveForList(std::string_view data) {
    for (const platform::BookmarkOptions options : kListResolveOptions) {
        if (std::optional<fs::path> path = resolveFolderBookmark(data, options)) return path;
    }
    return std::nullopt;
}

std::string lastComponent(const fs::path &path) {
    fs::path name = path.filename();
    if (name.empty()) name = path.parent_path().filename();  // "/a/b/" -> "b"
    return name.empty() ? path.string() : name.string();
}

}  // namespace

std::optional<fs::path> standardFolder(Slot slot) { return standardFolderForKey(rawValue(slot)); }

std::string_view rawValue(Slot slot) { return kSlotNames[static_cast<std::size_t>(slot)].raw; }

std::string_view title(Slot slot) { return kSlotNames[static_cast<std::size_t>(slot)].title; }

std::optional<Slot> slotFromRawValue(std::string_view raw) {
    for (const Slot slot : allSlots) {
        if (rawValue(slot) == raw) return slot;
    }
    return std::nullopt;
}

bool isSlotGranted(Slot slot) {
    try {
        return grantedFolderBookmarks().contains(std::string(rawValue(slot)));
    } catch (...) {
        return false;
    }
}

bool revokeFolderGrant(std::string_view identifier) {
    try {
        const std::string key(identifier);
        // A grant that is not there leaves the store and the generation alone.
        if (!grantedFolderBookmarks().contains(key)) return false;

        // Remove it under the suite's lock, so that a grant another process
        // saves at the same moment is not lost by writing back an old copy.
        bool removed = false;
        if (!modifyFolderBookmarks([&](BookmarkStore &store) { removed = store.erase(key) > 0; })) {
            return false;
        }
        if (removed) bumpLocalImageAccessGeneration();
        return removed;
    } catch (...) {
        return false;  // the grant simply stays
    }
}

std::vector<GrantedFolder> grantedFolders() {
    std::vector<GrantedFolder> folders;
    try {
        const BookmarkStore store = grantedFolderBookmarks();

        for (const Slot slot : allSlots) {
            const auto entry = store.find(std::string(rawValue(slot)));
            if (entry == store.end()) continue;
            if (const std::optional<fs::path> path = resolveForList(entry->second)) {
                folders.push_back({entry->first, std::string(title(slot)), path->string()});
            }
        }
        for (const auto &[identifier, data] : store) {
            if (slotFromRawValue(identifier)) continue;
            if (const std::optional<fs::path> path = resolveForList(data)) {
                folders.push_back({identifier, lastComponent(*path), path->string()});
            }
        }

        // Fold each name once rather than on every comparison.
        std::vector<std::pair<std::string, GrantedFolder>> keyed;
        keyed.reserve(folders.size());
        for (GrantedFolder &folder : folders) {
            std::string folded = platform::fold_case(folder.displayName);
            keyed.emplace_back(std::move(folded), std::move(folder));
        }
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        folders.clear();
        for (auto &entry : keyed) folders.push_back(std::move(entry.second));
    } catch (...) {
        folders.clear();
    }
    return folders;
}

}  // namespace LTQLLocalImageAccess
