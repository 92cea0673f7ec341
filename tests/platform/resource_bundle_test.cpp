/*
 * Checks how the program finds its resource files: a bundle looks up a file by name, extension and
 * folder below its root, and locate_resource_root picks that root from the executable's path, the
 * user's choice and the build's folder. The tests lay out real files and folders first, because
 * the answers depend on what exists on disk.
 */
#include "platform/resource_bundle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

TEST(ResourceBundle, FindsRegularFilesInsideItsRootOnly) {
    // The process id keeps test programs that run at the same time out of each other's folder.
    const fs::path root = fs::temp_directory_path() / ("bundle-" + std::to_string(::getpid()));
    fs::create_directories(root / "scripts/themes");
    fs::create_directories(root / "folder.css");
    std::ofstream(root / "scripts/themes/github.min.css") << "x";
    std::ofstream(root / "top.js") << "x";
    // Placed beside the root so that the paths that climb out name a file that exists; they must
    // be refused for where they lead, not because nothing is there.
    std::ofstream(root.parent_path() / "outside.css") << "x";
    const platform::ResourceBundle bundle(root);

    EXPECT_EQ(bundle.path_for_resource("github", "min.css", "scripts/themes"),
              root / "scripts/themes/github.min.css");
    EXPECT_EQ(bundle.path_for_resource("top", "js"), root / "top.js");
    // The folder scripts/../scripts/themes leads back to a file inside the root and is refused all
    // the same.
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

// An installed program finds its resources from its own folder, a program
// or test run from the build finds the build's folder, and the user's
// choice wins over both.
TEST(ResourceRoot, FollowsTheProgramsLayout) {
    const test_support::TempFolder folder("resource-root");
    const fs::path prefix = folder / "some prefix";
    const fs::path build = folder / "build/resources";
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "share/lumetta");
    fs::create_directories(build);
    folder.write("build/tools/lumetta-preview", "");
    folder.write("file-prefix/share/lumetta", "not a folder");
    const fs::path installed_relative = "../share/lumetta";

    // None of the prefix executables is created, so the lookup has to work from the path alone. A
    // chosen folder comes back as given, even when it is relative or does not exist.
    const struct {
        const char *what;
        fs::path executable;
        const char *chosen;
        fs::path expected;
    } cases[] = {
        {"installed", prefix / "bin/lumetta-preview", "", prefix / "share/lumetta"},
        {"run from the build", folder / "build/tools/lumetta-preview", "", build},
        {"a test in the build", folder / "build/tests/preview/preview_tests", "", build},
        {"share is a file", folder / "file-prefix/bin/lumetta-preview", "", build},
        {"executable unknown", fs::path(), "", build},
        {"chosen over installed", prefix / "bin/lumetta-preview", "/elsewhere", "/elsewhere"},
        {"chosen over build", folder / "build/tools/lumetta-preview", "mine", "mine"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(platform::locate_resource_root(c.executable, c.chosen, installed_relative, build),
                  c.expected)
            << c.what;
    }
}

TEST(ResourceRoot, RunningExecutableIsThisProgram) {
    const fs::path self = platform::running_executable_path();
    ASSERT_TRUE(self.is_absolute()) << self;
    // Compares the identity of the files rather than the text of the paths, so a link on the way
    // does not matter.
    EXPECT_TRUE(fs::equivalent(self, "/proc/self/exe"));
}

}  // namespace
