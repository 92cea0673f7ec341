// A bare git repository for plugin installs, made in a test's folder: one
// commit holding plugin.yml, cloned bare so that `git clone file://...`
// works offline.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace test_support {

// Makes <folder>/sources/<name> with the manifest and <folder>/bare/<name>.git;
// returns the bare repository's file:// address.
inline std::string bare_plugin_repository(const std::filesystem::path &folder,
                                          const std::string &name, const std::string &manifest) {
    const std::filesystem::path source = folder / "sources" / name;
    std::filesystem::create_directories(source);
    std::ofstream(source / "plugin.yml", std::ios::binary) << manifest;
    const std::filesystem::path bare = folder / "bare" / (name + ".git");
    const std::string script = "cd '" + source.string() +
                               "' && git init -q . && git add -A && git -c user.name=t "
                               "-c user.email=t@example.org commit -q -m init && git clone -q "
                               "--bare . '" + bare.string() + "'";
    EXPECT_EQ(std::system(script.c_str()), 0);
    return "file://" + bare.string();
}

}  // namespace test_support
