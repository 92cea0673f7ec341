// The folders both programs share or keep for themselves: the application
// group's container, the support and cache folders inside it, and the
// per-user cache and temporary folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

// The one application group that joins the preview and the host.
inline constexpr std::string_view kApplicationGroupId =
    "ZX4QK8M2VD.group.com.corbelworks.lumettaquicklook-direct";

// The group's container folder: $LUMETTA_GROUP_CONTAINER when set and not
// empty, else $XDG_DATA_HOME (or ~/.local/share)/lumetta-quick-look/group/
// <group id>. nullopt when neither can be determined. Nothing is created.
std::optional<std::filesystem::path> group_container(
    std::string_view group_id = kApplicationGroupId);

// <container>/Library/Application Support/<product folder>.
std::optional<std::filesystem::path> group_support_folder(std::string_view product_folder,
                                                          std::string_view group_id =
                                                              kApplicationGroupId);
// <container>/Library/Caches.
std::optional<std::filesystem::path> group_caches_folder(
    std::string_view group_id = kApplicationGroupId);

// The user's data folder: $XDG_DATA_HOME (an absolute path), else
// ~/.local/share. Nothing is created.
std::optional<std::filesystem::path> user_data_folder();

// The user's own Application Support folder, used when the container cannot
// be had: $XDG_DATA_HOME (or ~/.local/share)/lumetta-quick-look.
std::optional<std::filesystem::path> user_support_folder();

// The user's cache folder: $XDG_CACHE_HOME (or ~/.cache)/lumetta-quick-look.
std::optional<std::filesystem::path> user_caches_folder();

// A temporary folder private to this user: $TMPDIR (or /tmp)/
// lumetta-quick-look-<uid>, created with mode 0700 when missing. An existing
// one must be a real folder (not a link) owned by this user with no access
// for others; otherwise nullopt.
std::optional<std::filesystem::path> private_temp_folder();

// A folder private to this user for sockets and locks:
// $XDG_RUNTIME_DIR/lumetta-quick-look, else private_temp_folder(). The same
// rules as there.
std::optional<std::filesystem::path> private_runtime_folder();

// Creates `folder` with mode 0700 when missing; an existing one must be a
// real folder owned by this user with no access for others. nullopt when it
// is not (or cannot be made) so.
std::optional<std::filesystem::path> private_folder(const std::filesystem::path &folder);

}  // namespace platform
