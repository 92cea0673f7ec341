// A fresh temporary folder, removed with everything in it when the object goes.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace test_support {

struct TempFolderOptions {
    // Resolve symbolic links in the folder's path (e.g. a /tmp that is a link).
    bool resolve_links = false;
    // Give the owner full access to the folder again before removing it, for
    // tests that take permissions away from it.
    bool restore_permissions = false;
};

class TempFolder {
public:
    // Creates <temp>/<prefix>-XXXXXX; throws when the folder cannot be made.
    explicit TempFolder(std::string_view prefix = "test", TempFolderOptions options = {})
        : options_(options) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
        path_ = options_.resolve_links ? std::filesystem::canonical(pattern) : std::filesystem::path(pattern);
    }
    ~TempFolder() {
        std::error_code ignored;
        if (options_.restore_permissions) {
            std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    const std::filesystem::path &path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path &name) const { return path_ / name; }

    // Writes `content` to the file `name` in the folder (making the folders
    // on the way) and returns the file's path.
    std::string write(const std::string &name, std::string_view content) const {
        const auto file = path_ / name;
        std::error_code ignored;
        std::filesystem::create_directories(file.parent_path(), ignored);
        std::ofstream(file, std::ios::binary) << content;
        return file.string();
    }

private:
    TempFolderOptions options_;
    std::filesystem::path path_;
};

}  // namespace test_support
