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

}  // namespace platform
