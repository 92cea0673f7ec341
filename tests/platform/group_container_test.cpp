/*
 * Checks which paths the group container, the per-user folders and the private temp folder resolve
 * to. The outcome depends on environment variables, so tests pin them with scoped guards and
 * compare the returned paths with spelled-out ones. The path tests use names such as /srv/box and
 * /data that need not exist. The private temp folder tests work on the real file system: their
 * fixture points TMPDIR at a fresh folder, and they look at the modes and leftovers found there.
 */
#include "platform/group_container.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scoped_env.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Sets (or, given nullopt, unsets) an environment variable for one scope.
using test_support::ScopedEnv;

// The umask belongs to the whole process, and umask() returns the previous mask while setting the
// new one, so construction swaps it in and destruction swaps it back. Copying is off because a
// second owner would restore the mask twice.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
    ~ScopedUmask() { umask(old_); }
    ScopedUmask(const ScopedUmask &) = delete;
    ScopedUmask &operator=(const ScopedUmask &) = delete;

private:
    mode_t old_;
};

// A fresh folder removed with everything in it at the end of the test,
// even when a test took the owner's permissions away from it.
class TempFolder : public test_support::TempFolder {
public:
    TempFolder() : test_support::TempFolder("group-container-test", {.restore_permissions = true}) {}
};

// Held as a std::string so that the case table can append it to string literals with +.
const std::string kGroup(platform::kApplicationGroupId);

// In the three environment fields nullopt means unset, which differs from an empty string. The
// label becomes the end of the test's name, so it has to be unique and made of letters, digits or
// underscores. Each row must fill in expected, because the test dereferences it unchecked.
struct ContainerCase {
    const char *label;
    std::optional<std::string> group_container_env;
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> home;
    std::optional<std::string> expected;
};

class GroupContainerPaths : public testing::TestWithParam<ContainerCase> {};

TEST_P(GroupContainerPaths, FollowsTheEnvironment) {
    const ContainerCase &c = GetParam();
    // The guards live until the test returns, so the lookup below sees the row's three values and
    // not those of the user running the tests.
    ScopedEnv container("LUMETTA_GROUP_CONTAINER", c.group_container_env);
    ScopedEnv data("XDG_DATA_HOME", c.xdg_data_home);
    ScopedEnv home("HOME", c.home);

    auto path = platform::group_container();
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, fs::path(*c.expected));
}

// The rows fix the order of precedence: the explicit container, then XDG_DATA_HOME, then HOME. The
// explicit one is returned as it stands, with no group id added. A relative XDG_DATA_HOME counts
// as unset, so "relative/data" with HOME=/home/u ends under /home/u/.local/share.
INSTANTIATE_TEST_SUITE_P(
    Cases, GroupContainerPaths,
    testing::Values(
        ContainerCase{"ExplicitContainerWins", "/srv/box", "/data", "/home/u", "/srv/box"},
        ContainerCase{"EmptyContainerFallsBackToXdg", "", "/data", "/home/u",
                      "/data/lumetta-quick-look/group/" + kGroup},
        ContainerCase{"XdgDataHome", std::nullopt, "/data", "/home/u",
                      "/data/lumetta-quick-look/group/" + kGroup},
        ContainerCase{"HomeWhenXdgUnset", std::nullopt, std::nullopt, "/home/u",
                      "/home/u/.local/share/lumetta-quick-look/group/" + kGroup},
        ContainerCase{"RelativeXdgIgnored", std::nullopt, "relative/data", "/home/u",
                      "/home/u/.local/share/lumetta-quick-look/group/" + kGroup}),
    [](const testing::TestParamInfo<ContainerCase> &param) { return param.param.label; });

TEST(GroupContainer, FoldersInsideTheContainer) {
    ScopedEnv container("LUMETTA_GROUP_CONTAINER", "/srv/box");
    // Comparing an optional with a path is false for nullopt, so no has_value() check is needed
    // first.
    EXPECT_EQ(platform::group_support_folder("Lumetta Quick Look"),
              fs::path("/srv/box/Library/Application Support/Lumetta Quick Look"));
    EXPECT_EQ(platform::group_caches_folder(), fs::path("/srv/box/Library/Caches"));
}

TEST(GroupContainer, OtherGroupIdNamesItsOwnFolder) {
    // The explicit container has to be unset here, because its path carries no group id and would
    // hide the one being tested.
    ScopedEnv container("LUMETTA_GROUP_CONTAINER", std::nullopt);
    ScopedEnv data("XDG_DATA_HOME", "/data");
    EXPECT_EQ(platform::group_container("other.group"),
              fs::path("/data/lumetta-quick-look/group/other.group"));
}

TEST(GroupContainer, NamesThatWouldLeaveTheirFolderAreRefused) {
    ScopedEnv container("LUMETTA_GROUP_CONTAINER", std::nullopt);
    ScopedEnv data("XDG_DATA_HOME", "/data");
    // An empty name or "." would mean the parent folder itself, ".." and "../escape" climb out of
    // it, and "a/b" reaches a level deeper than one name should.
    for (std::string_view bad : {"", ".", "..", "../escape", "a/b"}) {
        SCOPED_TRACE(std::string(bad));
        EXPECT_EQ(platform::group_container(bad), std::nullopt);
        EXPECT_EQ(platform::group_support_folder(bad), std::nullopt);
        EXPECT_EQ(platform::group_caches_folder(bad), std::nullopt);
    }
}

TEST(GroupContainer, CreatesNothing) {
    TempFolder temp;
    ScopedEnv container("LUMETTA_GROUP_CONTAINER", std::nullopt);
    // Both base folders are the same empty temp folder, so a folder created by one of the calls
    // below would show up in the final check.
    ScopedEnv data("XDG_DATA_HOME", temp.path().string());
    ScopedEnv cache("XDG_CACHE_HOME", temp.path().string());

    ASSERT_TRUE(platform::group_container().has_value());
    ASSERT_TRUE(platform::group_support_folder("Lumetta Quick Look").has_value());
    ASSERT_TRUE(platform::user_support_folder().has_value());
    ASSERT_TRUE(platform::user_caches_folder().has_value());
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST(UserFolders, FollowXdgThenHome) {
    {
        ScopedEnv data("XDG_DATA_HOME", "/data");
        ScopedEnv cache("XDG_CACHE_HOME", "/cache");
        EXPECT_EQ(platform::user_support_folder(), fs::path("/data/lumetta-quick-look"));
        EXPECT_EQ(platform::user_caches_folder(), fs::path("/cache/lumetta-quick-look"));
    }
    {
        // Unset and empty are treated alike: both fall back to the default below HOME,
        // .local/share for data and .cache for caches.
        ScopedEnv data("XDG_DATA_HOME", std::nullopt);
        ScopedEnv cache("XDG_CACHE_HOME", "");
        ScopedEnv home("HOME", "/home/u");
        EXPECT_EQ(platform::user_support_folder(),
                  fs::path("/home/u/.local/share/lumetta-quick-look"));
        EXPECT_EQ(platform::user_caches_folder(), fs::path("/home/u/.cache/lumetta-quick-look"));
    }
}

// --- private temp folder -----------------------------------------------------

class PrivateTempFolder : public testing::Test {
protected:
    // The user id is part of the name, so user 1000 gets lumetta-quick-look-1000 below TMPDIR.
    fs::path expected() const {
        return temp_.path() / ("lumetta-quick-look-" + std::to_string(getuid()));
    }
    // Uses lstat so that a link would be measured itself and not its target. The mask drops the
    // file type but keeps the setuid, setgid and sticky bits: 040700 becomes 0700, while a sticky
    // folder would give 01700 and fail the comparison.
    static mode_t mode_of(const fs::path &path) {
        struct stat info {};
        EXPECT_EQ(lstat(path.c_str(), &info), 0);
        return info.st_mode & 07777;
    }

    // Must stay above tmpdir_: members are built in this order and tmpdir_ reads its path. On the
    // way out TMPDIR is restored before the folder is removed.
    TempFolder temp_;
    ScopedEnv tmpdir_{"TMPDIR", temp_.path().string()};
};

TEST_F(PrivateTempFolder, CreatedOwnerOnlyWhateverTheUmask) {
    // With mask 0 nothing is stripped from a mode that is too wide. With 0777 a plain mkdir would
    // leave mode 0, so 0700 has to be set in a way the mask cannot touch.
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0777}}) {
        SCOPED_TRACE(mask);
        std::optional<fs::path> folder;
        {
            ScopedUmask scoped(mask);
            folder = platform::private_temp_folder();
        }
        ASSERT_EQ(folder, expected());
        EXPECT_EQ(mode_of(*folder), mode_t{0700});
        // An existing safe folder is taken as it is.
        EXPECT_EQ(platform::private_temp_folder(), expected());
        // Removed so that the next mask meets a missing folder and tests creation again, not
        // reuse.
        fs::remove(*folder);
    }
}

TEST_F(PrivateTempFolder, UnsafeExistingPathsAreRefused) {
    const fs::path path = expected();
    // The decoy is itself owner-only, so a check that followed the link to it would find nothing
    // to refuse.
    const fs::path decoy = temp_.path() / "decoy";
    ASSERT_EQ(mkdir(decoy.c_str(), 0700), 0);

    struct Case {
        const char *label;
        std::function<void()> make;
    };
    // The folder cases call chmod after mkdir because the umask trims the mode given to mkdir:
    // 0720 under 022 would come out as 0700, which is acceptable. The ASSERT macros need a
    // function returning void, which these lambdas are.
    const std::vector<Case> cases = {
        {"link to a private folder", [&] { fs::create_directory_symlink(decoy, path); }},
        {"folder others can read", [&] {
             ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
             ASSERT_EQ(chmod(path.c_str(), 0755), 0);
         }},
        {"folder group can write", [&] {
             ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
             ASSERT_EQ(chmod(path.c_str(), 0720), 0);
         }},
        {"regular file", [&] { std::ofstream(path) << "x"; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        c.make();
        EXPECT_EQ(platform::private_temp_folder(), std::nullopt);
        // Refusing leaves the path alone.
        EXPECT_TRUE(fs::exists(fs::symlink_status(path)));
        // Removes the link and not the decoy behind it, and clears the path for the next case.
        fs::remove(path);
    }
}

TEST_F(PrivateTempFolder, MissingTempBaseGivesNothing) {
    // Shadows the fixture's TMPDIR for this test with a folder that was never created.
    ScopedEnv tmpdir("TMPDIR", (temp_.path() / "absent").string());
    EXPECT_EQ(platform::private_temp_folder(), std::nullopt);
}

}  // namespace
