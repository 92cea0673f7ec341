#include "platform/group_container.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/files.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProductDirectory = "lumetta-quick-look";

// An environment value, or nullopt when unset or empty.
std::optional<std::string> env_value(const char *name) {
    const char *value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

// An environment value naming a base folder; the XDG rules ignore relative
// paths, which would otherwise resolve against whatever the working folder is.
std::optional<fs::path> absolute_env_path(const char *name) {
    auto value = env_value(name);
    if (!value || (*value)[0] != '/') {
        return std::nullopt;
    }
    return fs::path(*value);
}

std::optional<fs::path> absolute_home_folder() {
    if (auto home = absolute_env_path("HOME")) {
        return home;
    }
    // Services started without HOME still have a password entry.
    if (auto home = home_from_password_database(); home && home->front() == '/') {
        return fs::path(*home);
    }
    return std::nullopt;
}

std::optional<fs::path> xdg_folder(const char *variable, std::string_view home_relative) {
    if (auto base = absolute_env_path(variable)) {
        return base;
    }
    if (auto home = absolute_home_folder()) {
        return *home / home_relative;
    }
    return std::nullopt;
}

// One path component that cannot climb out of or reach past its parent.
bool is_single_component(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool has_owner_access(mode_t mode) { return (mode & S_IRWXU) == S_IRWXU; }

}  // namespace

std::optional<fs::path> group_container(std::string_view group_id) {
    if (!is_single_component(group_id)) {
        return std::nullopt;
    }
    if (auto container = env_value("LUMETTA_GROUP_CONTAINER")) {
        return fs::path(*container);
    }
    auto data = xdg_folder("XDG_DATA_HOME", ".local/share");
    if (!data) {
        return std::nullopt;
    }
    return *data / kProductDirectory / "group" / group_id;
}

std::optional<fs::path> group_support_folder(std::string_view product_folder,
                                             std::string_view group_id) {
    if (!is_single_component(product_folder)) {
        return std::nullopt;
    }
    auto container = group_container(group_id);
    if (!container) {
        return std::nullopt;
    }
    return *container / "Library" / "Application Support" / product_folder;
}

std::optional<fs::path> group_caches_folder(std::string_view group_id) {
    auto container = group_container(group_id);
    if (!container) {
        return std::nullopt;
    }
    return *container / "Library" / "Caches";
}

std::optional<fs::path> user_data_folder() { return xdg_folder("XDG_DATA_HOME", ".local/share"); }

std::optional<fs::path> user_support_folder() {
    auto data = user_data_folder();
    if (!data) {
        return std::nullopt;
    }
    return *data / kProductDirectory;
}

std::optional<fs::path> user_caches_folder() {
    auto cache = xdg_folder("XDG_CACHE_HOME", ".cache");
    if (!cache) {
        return std::nullopt;
    }
    return *cache / kProductDirectory;
}

std::optional<fs::path> private_folder(const fs::path &folder) {
    bool created = mkdir(folder.c_str(), 0700) == 0;
    if (!created && errno != EEXIST) {
        return std::nullopt;
    }
    // O_NOFOLLOW refuses a link planted in a shared temp folder (lstat
    // semantics), O_DIRECTORY a file; the checks then run on the very folder
    // opened, so nothing can be swapped in between.
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    bool safe = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid();
    // A strict umask may have stripped our own access from a new folder.
    if (safe && created && !has_owner_access(info.st_mode)) {
        safe = fchmod(fd, 0700) == 0 && fstat(fd, &info) == 0;
    }
    close(fd);
    if (!safe || (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return std::nullopt;
    }
    return folder;
}

std::optional<fs::path> private_temp_folder() {
    fs::path base = absolute_env_path("TMPDIR").value_or(fs::path("/tmp"));
    return private_folder(base / (std::string(kProductDirectory) + "-" + std::to_string(getuid())));
}

std::optional<fs::path> private_runtime_folder() {
    if (const std::optional<fs::path> runtime = absolute_env_path("XDG_RUNTIME_DIR")) {
        if (std::optional<fs::path> folder = private_folder(*runtime / kProductDirectory)) {
            return folder;
        }
    }
    return private_temp_folder();
}

}  // namespace platform
