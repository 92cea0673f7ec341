// The host's view of the folders granted for local images: the three
// standard folder slots the settings form offers, the test whether a slot
// is granted, the granted folders listed for display, and revocation.
//
// The store itself, saving a grant, the mirror files, resolution and the
// access generation live in preview/local_image_access.h; this file only
// reads and edits that store. Every function is thread-safe and never throws.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "preview/local_image_access.h"

namespace LTQLLocalImageAccess {

// A standard folder the settings form offers to grant. Its grant is stored
// under rawValue(slot).
enum class Slot { desktop, documents, downloads };

// Every slot, in display order.
inline constexpr std::array<Slot, 3> allSlots = {Slot::desktop, Slot::documents, Slot::downloads};

// "desktop", "documents", "downloads".
std::string_view rawValue(Slot slot);
// "Desktop", "Documents", "Downloads".
std::string_view title(Slot slot);
// The slot whose raw value is exactly `raw`; nullopt for anything else.
std::optional<Slot> slotFromRawValue(std::string_view raw);

// The user's folder for a slot (the XDG user folder, else the folder of
// the slot's title in the home folder); nullopt without a home folder.
std::optional<std::filesystem::path> standardFolder(Slot slot);

// One granted folder as the settings form lists it.
struct GrantedFolder {
    std::string id;           // the grant key
    std::string displayName;  // the slot's title, else the folder's name
    std::string path;         // the folder's resolved path

    bool operator==(const GrantedFolder &) const = default;
};

// Whether the store holds a grant under the slot's raw value. The bookmark
// is not resolved, so a grant whose folder is gone still counts.
bool isSlotGranted(Slot slot);

// Removes the grant stored under `identifier` (and its mirror file) and
// raises the access generation. Without such a grant nothing is written
// and the generation stays. true when a grant was removed; false when there
// was none, or it could not be removed (it then stays).
bool revokeFolderGrant(std::string_view identifier);

// The grants that resolve: the slots first (desktop, documents, downloads),
// then every other grant in key order, then sorted by display name ignoring
// case, keeping that order among equal names. A grant that does not resolve
// is left out of the list but stays stored.
std::vector<GrantedFolder> grantedFolders();

}  // namespace LTQLLocalImageAccess
