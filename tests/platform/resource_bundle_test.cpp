#include "platform/resource_bundle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

TEST(ResourceBundle, FindsRegularFilesInsideItsRootOnly) {
    const fs::path root = fs::temp_directory_path() / ("bundle-" + std::to_string(::getpid()));
    fs::create_directories(root / "scripts/themes");
    fs::create_directories(root / "folder.css");
    std::ofstream(root / "scripts/themes/github.min.css") << "x";
    std::ofstream(root / "top.js") << "x";
    std::ofstream(root.parent_path() / "outside.css") << "x";
    const platform::ResourceBundle bundle(root);

    EXPECT_EQ(bundle.path_for_resource("github", "min.css", "scripts/themes"),
              root / "scripts/themes/github.min.css");
    EXPECT_EQ(bundle.path_for_resource("top", "js"), root / "top.js");
    const struct {
        const char *name;
        const char *extension;
        const char *folder;
    } refused[] = {
        {"github", "min.css", "scripts"},    // not in that folder
        {"folder", "css", ""},               // a folder
        {"../outside", "css", ""},           // climbs out
        {"..", "", ""},
        {"outside", "css", ".."},
        {"github", "min.css", "scripts/../scripts/themes"},
        {"", "js", ""},
    };
    for (const auto &c : refused) {
        EXPECT_EQ(bundle.path_for_resource(c.name, c.extension, c.folder), std::nullopt) << c.name;
    }
    fs::remove(root.parent_path() / "outside.css");
    fs::remove_all(root);
}

}  // namespace
