// A program's resources: files under one root folder, looked up by name,
// extension and optional subfolder.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

class ResourceBundle {
public:
    explicit ResourceBundle(std::filesystem::path root) : root_(std::move(root)) {}

    // root/[subdirectory/]name.extension when it is a regular file. Names and
    // extensions are single path components: one holding "/" or made of
    // dots only finds nothing, so a name taken from settings cannot reach
    // outside the bundle.
    std::optional<std::filesystem::path> path_for_resource(std::string_view name,
                                                           std::string_view extension,
                                                           std::string_view subdirectory = {}) const;

    const std::filesystem::path &root() const { return root_; }

private:
    std::filesystem::path root_;
};

// The folder holding a program's resources, tried in this order:
// `override_root` when not empty (the user's choice); the installed folder,
// `installed_relative` taken from the executable's own folder (for example
// "../share/NAME" beside "bin"), when it is a folder; else `build_root`, the
// folder the build laid the resources out in, so that programs and tests run
// from the build tree find them too.
std::filesystem::path locate_resource_root(const std::filesystem::path &executable,
                                           std::string_view override_root,
                                           const std::filesystem::path &installed_relative,
                                           const std::filesystem::path &build_root);

// The running program's file (/proc/self/exe, links resolved); empty when
// it cannot be read.
std::filesystem::path running_executable_path();

}  // namespace platform
