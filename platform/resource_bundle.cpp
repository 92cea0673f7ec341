/*
 * Turns a resource name into the path of an existing regular file under a root folder, and picks
 * that root. locate_resource_root takes an override first, then a folder relative to the
 * executable, then the build folder. path_for_resource checks the request as text before it
 * touches the disk, and answers nullopt for a refused name and a missing file alike.
 */
#include "platform/resource_bundle.h"

#include <sys/stat.h>

#include <string>
#include <system_error>

namespace platform {

namespace {

bool is_plain_component(std::string_view part) {
    if (part.empty() || part.find('/') != std::string_view::npos ||
        part.find('\0') != std::string_view::npos) {
        return false;
    }
    // Parts made only of dots, such as "..", are refused; ".a" and "a..b" pass.
    return part.find_first_not_of('.') != std::string_view::npos;
}

// Each "/"-separated part of a subfolder must be a plain component too.
bool is_plain_relative_path(std::string_view path) {
    while (!path.empty()) {
        const size_t slash = path.find('/');
        // A leading slash gives an empty first part and is refused, as an absolute path would
        // replace the root when joined. "a/" passes.
        if (!is_plain_component(path.substr(0, slash))) return false;
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return true;
}

}  // namespace

std::optional<std::filesystem::path> ResourceBundle::path_for_resource(
    std::string_view name, std::string_view extension, std::string_view subdirectory) const {
    const std::string file = std::string(name) + (extension.empty() ? "" : ".") + std::string(extension);
    // The name is checked alone too: "." with "txt" would form "..txt", which passes as a file
    // name.
    if (!is_plain_component(name) || !is_plain_component(file)) return std::nullopt;
    if (!subdirectory.empty() && !is_plain_relative_path(subdirectory)) return std::nullopt;
    std::filesystem::path path = root_;
    if (!subdirectory.empty()) path /= std::string(subdirectory);
    path /= file;
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file counts.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return path;
}

std::filesystem::path locate_resource_root(const std::filesystem::path &executable,
                                           std::string_view override_root,
                                           const std::filesystem::path &installed_relative,
                                           const std::filesystem::path &build_root) {
    // Returned without checking that it exists.
    if (!override_root.empty()) return std::filesystem::path(override_root);
    if (!executable.empty() && !installed_relative.empty()) {
        const std::filesystem::path installed =
            (executable.parent_path() / installed_relative).lexically_normal();
        std::error_code error;
        if (std::filesystem::is_directory(installed, error)) return installed;
    }
    return build_root;
}

std::filesystem::path running_executable_path() {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    // An empty path makes locate_resource_root skip the installed folder.
    if (error) return {};
    return self;
}

}  // namespace platform
