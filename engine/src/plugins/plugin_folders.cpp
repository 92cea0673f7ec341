/*
 * Works out where plugins are kept, and holds the checks that names and text pass before they
 * become paths or command arguments. Per-user folders come from environment variables; project
 * folders come from the working folder, a base directory and git's answer. Nothing is remembered
 * between calls, so a changed environment or working folder shows at the next one. A failed lookup
 * comes back as nothing or false, or leaves its folder out of the list.
 */
#include "plugins/plugin_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "base/child_process.h"

namespace druvo::plugins {
namespace {

const char *non_empty_env(const char *name) {
    const char *value = std::getenv(name);
    // An empty variable counts as unset; otherwise an empty XDG_CONFIG_HOME would give
    // "/druvo/plugins" at the root of the disk instead of falling back to HOME.
    return (value != nullptr && value[0] != '\0') ? value : nullptr;
}

std::optional<std::string> working_directory() {
    std::error_code error;
    auto path = std::filesystem::current_path(error);
    if (error) return std::nullopt;
    return path.string();
}

// The git work tree's top level of the working folder, asked of git itself.
std::optional<std::string> git_top_level() {
    ChildRequest request;
    request.argv = {"git", "rev-parse", "--show-toplevel"};
    request.timeout = std::chrono::seconds(10);
    request.max_output = 1 << 16;
    const ChildResult result = run_child_process(request);
    if (!result.succeeded()) return std::nullopt;
    std::string line = result.output.substr(0, result.output.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty()) return std::nullopt;
    return line;
}

}  // namespace

std::optional<std::string> global_directory() {
    if (const char *config = non_empty_env("XDG_CONFIG_HOME")) {
        return std::string(config) + "/druvo/plugins";
    }
    if (const char *home = non_empty_env("HOME")) return std::string(home) + "/.config/druvo/plugins";
    return std::nullopt;
}

std::optional<std::string> support_root() {
    std::string root;
    if (const char *config = non_empty_env("XDG_CONFIG_HOME")) {
        root = std::string(config) + "/druvo/support";
    } else if (const char *home = non_empty_env("HOME")) {
        root = std::string(home) + "/.config/druvo/support";
    } else {
        return std::nullopt;
    }
    if (!make_folders(root, 0700)) return std::nullopt;
    return root;
}

std::string project_plugins_path(std::string_view folder) {
    if (folder.empty()) return ".druvo/plugins";
    return std::string(folder) + "/.druvo/plugins";
}

std::vector<std::string> project_plugin_folders(const char *base_directory) {
    std::vector<std::string> folders;
    const std::optional<std::string> cwd = working_directory();
    if (cwd) folders.push_back(project_plugins_path(*cwd));
    const bool has_base = base_directory != nullptr && base_directory[0] != '\0';
    if (has_base) folders.push_back(project_plugins_path(base_directory));
    if (cwd) {
        if (const auto top = git_top_level()) {
            // The byte after the prefix must be '/': with the top level /w/app, /w/app/src lies
            // inside, while /w/app-old shares the prefix and does not.
            const bool inside = *cwd == *top || (cwd->size() > top->size() &&
                                                 cwd->compare(0, top->size(), *top) == 0 &&
                                                 (*cwd)[top->size()] == '/');
            if (inside && (!has_base || *top != base_directory)) {
                folders.push_back(project_plugins_path(*top));
            }
        }
    }
    return folders;
}

bool is_safe_id(std::string_view id) {
    if (id.empty() || id.front() == '.') return false;
    for (const char c : id) {
        // Plain char may be signed, and then the bytes of UTF-8 letters would be negative and fail
        // the test below 0x20. As unsigned values they pass.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) return false;
    }
    return true;
}

bool has_shell_hazard(std::string_view text) {
    return text.find("$(") != std::string_view::npos ||
           text.find_first_of("`\"") != std::string_view::npos;
}

std::optional<std::string> manifest_in(const std::string &folder) {
    for (const char *name : {"/plugin.yml", "/plugin.yaml"}) {
        std::error_code error;
        const std::string path = folder + name;
        if (std::filesystem::is_regular_file(path, error)) return path;
    }
    return std::nullopt;
}

bool starts_with_yaml_marker(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    char head[3] = {};
    return file.read(head, 3) && head[0] == '-' && head[1] == '-' && head[2] == '-';
}

bool make_folders(const std::string &path, unsigned mode) {
    if (path.empty()) return false;
    std::size_t position = 0;
    while (true) {
        // The search starts one past the last slash, so a leading '/' is not taken as a part. For
        // "/a/b" the parts are "/a" and then, with no slash left, the whole "/a/b".
        position = path.find('/', position + 1);
        const std::string part = path.substr(0, position);
        // Parents come first because mkdir makes one level only. EEXIST is no failure, and an
        // existing folder keeps its mode.
        if (!part.empty() && ::mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 &&
            errno != EEXIST) {
            return false;
        }
        if (position == std::string::npos) break;
    }
    // EEXIST also comes back for a plain file of that name, so the final stat decides whether the
    // path really is a folder.
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<std::string> value_of(const druvo_metadata_item *list, const char *key) {
    const char *value = druvo_metadata_get(list, key);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace druvo::plugins
