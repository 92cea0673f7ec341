// Where plugins live and how their manifests are read, shared by the plugin
// loader and the installer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "readers/metadata.h"

namespace druvo::plugins {

// The per-user plugin folder: $XDG_CONFIG_HOME/druvo/plugins, else
// $HOME/.config/druvo/plugins; nothing without either.
std::optional<std::string> global_directory();

// The support root ($XDG_CONFIG_HOME/druvo/support, else
// $HOME/.config/druvo/support), created with mode 0700.
std::optional<std::string> support_root();

// `folder` + "/.druvo/plugins" (".druvo/plugins" for an empty name).
std::string project_plugins_path(std::string_view folder);

// The project folders to read, in order: the working folder, the base
// directory, and the git top level when the working folder lies inside it
// and it is not the base directory.
std::vector<std::string> project_plugin_folders(const char *base_directory);

// Ids name folders: empty, "." and "..", a leading dot, '/', '\' and control
// bytes would reach outside the folder or hide the plugin, so they are refused.
bool is_safe_id(std::string_view id);

// Text that must never reach a command line, even as one argument: a
// command substitution, a backquote or a double quote.
bool has_shell_hazard(std::string_view text);

// plugin.yml, else plugin.yaml, inside the folder; nothing when neither is a
// regular file.
std::optional<std::string> manifest_in(const std::string &folder);

// Whether the file's first three bytes are "---".
bool starts_with_yaml_marker(const std::string &path);

// mkdir of every missing folder on the way, each with `mode`.
bool make_folders(const std::string &path, unsigned mode);

// A copy of a metadata value, or nothing.
std::optional<std::string> value_of(const druvo_metadata_item *list, const char *key);

}  // namespace druvo::plugins
