/*
 * Runs the lumetta-defaults program as a real child process and checks its exit status, its output
 * and the settings it leaves behind. Each test gets a temporary folder that serves as the child's
 * group container and home, so real settings stay untouched. The test process opens the same suite
 * inside that folder, either to verify what the tool wrote or to prepare values for it to read.
 * Each call starts a new process, so anything seen by a later call must have been stored on disk.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "platform/group_container.h"
#include "platform/notifications.h"
#include "platform/settings.h"
#include "temp_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::SettingsSuite;
using platform::SettingsValue;

namespace {

// Limits one whole run of the tool, not each wait within it.
constexpr auto kDeadline = 10s;

// The -1 also stands when a pipe or the process could not be created, so it never matches the
// statuses 0, 1 and 2 that the tests expect.
struct ToolResult {
    int status = -1;  // exit status; -1 when it did not exit normally in time
    std::string out;
    std::string err;
};

// Runs lumetta-defaults with `args` and only `environment`, collecting both
// outputs; a run that outlives the deadline is killed.
ToolResult run_tool(const std::vector<std::string> &args, const std::vector<std::string> &environment) {
    ToolResult result;
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps the original pipe ends out of the child. The copies made by dup2 onto
    // its standard output and error lack that flag, so they stay open there.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return result;
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);

    std::vector<std::string> argv_strings = {LUMETTA_DEFAULTS_PATH};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // Pointers are taken only after the string vector is complete, since growing it could move the
    // strings. posix_spawn wants writable char pointers and a null at the end.
    for (auto &arg : argv_strings) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_strings = environment;
    std::vector<char *> envp;
    // This list replaces the inherited environment entirely, so variables set in the test process
    // do not reach the tool unless they are passed in.
    for (auto &entry : env_strings) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, LUMETTA_DEFAULTS_PATH, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // posix_spawn returns the error number directly instead of setting errno, so any non-zero
    // value means there is no child to wait for.
    if (spawned != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return result;
    }

    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    // Both pipes are watched together. Draining one to its end first could deadlock: the child
    // would block on a full second pipe and never close the first.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    // Counts the pipes that have not reached end of file. It can fall to zero only because the
    // parent closed its own write ends above; otherwise read would never report the end.
    int open_pipes = 2;
    bool timed_out = false;
    while (open_pipes > 0) {
        // The remaining time is worked out anew on every turn, so steady output cannot extend the
        // limit. It is rounded down, so less than one millisecond left counts as expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        // A failed poll, for instance one interrupted by a signal, is tried again; the deadline
        // check above still ends the loop.
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not just POLLIN, because a closed pipe with nothing left
            // may report only a hang-up. The read then returns 0 and the pipe is retired.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            // One read per turn is enough: whatever does not fit the buffer makes the next poll
            // return at once.
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else {
                ::close(fds[i].fd);
                // poll ignores negative descriptors, and the clean-up loop below uses the same
                // mark to avoid closing twice.
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    for (auto &fd : fds) {
        if (fd.fd >= 0) ::close(fd.fd);
    }
    // Must come before the wait, which would otherwise block for as long as the stuck child lives.
    if (timed_out) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A timed-out run or one ended by a signal keeps -1, while the output collected so far is
    // still returned.
    if (!timed_out && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

// Gives each test its own folder and a short way to run the tool in it. GoogleTest builds a new
// fixture object per test, so no settings carry over.
class LumettaDefaultsTool : public testing::Test {
protected:
    // This sets the variable for the test process itself, while run() passes its own value to the
    // child. The final 0 keeps a value that is already set.
    static void SetUpTestSuite() {
        // Writes made here post system notifications: keep them out of the
        // real home. The folder goes when the process ends.
        static const test_support::TempFolder container("lumetta-defaults-notify");
        ::setenv("LUMETTA_GROUP_CONTAINER", container.path().c_str(), 0);
    }

    // Both variables point to the same temporary folder, and they are all the environment the tool
    // sees.
    ToolResult run(const std::vector<std::string> &args) const {
        return run_tool(args, {"LUMETTA_GROUP_CONTAINER=" + container_.string(), "HOME=" + container_.string()});
    }
    // The suite the two programs open, seen from this process.
    SettingsSuite shared_suite() const {
        // The path spells out where the tool is expected to store the default suite. A change of
        // location in the tool alone would make these tests fail.
        return SettingsSuite::at(container_ / "Library/Preferences" /
                                 std::string(platform::kApplicationGroupId));
    }

    // Has to be declared before container_, which is initialised from it; members are built in
    // declaration order.
    test_support::TempFolder temp_{"lumetta-defaults-test"};
    fs::path container_ = temp_.path();
};

TEST_F(LumettaDefaultsTool, WritesWhereTheProgramsReadAndReadsItBack) {
    const auto written = run({"write", "druvoMode", "-string", "gfm"});
    ASSERT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(written.out, "");
    // Looks at the stored value directly before the tool reads it back, so a write and a read that
    // are wrong in the same way cannot hide each other.
    EXPECT_EQ(shared_suite().object("druvoMode"), SettingsValue("gfm"));

    const auto read = run({"read", "druvoMode"});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, "gfm\n");
}

TEST_F(LumettaDefaultsTool, TypedWritesRoundTrip) {
    // write holds the arguments after the subcommand, with the key first. stored is the typed
    // value expected in the suite, and printed is what read shows without its newline: a true
    // boolean comes back as 1, not YES.
    struct Case {
        std::vector<std::string> write;
        SettingsValue stored;
        std::string printed;
    };
    const std::vector<Case> cases = {
        {{"enableMermaid", "-bool", "YES"}, true, "1"},
        {{"enableMathJax", "-bool", "false"}, false, "0"},
        {{"useCustomStyle", "-bool", "1"}, true, "1"},
        {{"fontSizePercent", "-int", "120"}, 120, "120"},
        {{"previewStyleIndex", "-integer", "-3"}, -3, "-3"},
        {{"zoom", "-float", "1.25"}, 1.25, "1.25"},
        {{"syntaxTheme", "github dark"}, "github dark", "github dark"},
        {{"negative", "-7"}, "-7", "-7"},  // no type flag: a string, even one like a flag
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"write"};
        args.insert(args.end(), c.write.begin(), c.write.end());
        const auto written = run(args);
        ASSERT_EQ(written.status, 0) << c.write[0] << ": " << written.err;
        // Comparing typed values separates the string "-7" from the number -7, which would look
        // the same when printed.
        EXPECT_EQ(shared_suite().object(c.write[0]), c.stored) << c.write[0];
        EXPECT_EQ(run({"read", c.write[0]}).out, c.printed + "\n") << c.write[0];
    }
}

TEST_F(LumettaDefaultsTool, ReadsEveryKeySortedAndPrintsStructuredValues) {
    auto suite = shared_suite();
    // Keys are stored in the order b, a, c, so the sorted output cannot come from insertion order.
    ASSERT_TRUE(suite.set("b", SettingsValue::Array{"x", 1, true}));
    ASSERT_TRUE(suite.set("a", SettingsValue::data("\x01\xff")));
    ASSERT_TRUE(suite.set("c", SettingsValue::Dictionary{{"k", "say \"hi\""}}));

    // The settings keys come first with their effective values, then the
    // other stored keys sorted.
    const auto all = run({"read"});
    EXPECT_EQ(all.status, 0);
    // Data prints as lowercase hex in angle brackets. Inside arrays and dictionaries strings are
    // quoted with inner quotes escaped, and true prints as 1, just like the number before it.
    const std::string others = "a = <01ff>\nb = [\"x\", 1, 1]\nc = {\"k\": \"say \\\"hi\\\"\"}\n";
    // If the output were shorter than the expected tail, the subtraction below would wrap around
    // and substr would throw.
    ASSERT_GE(all.out.size(), others.size());
    EXPECT_EQ(all.out.substr(all.out.size() - others.size()), others);
    // Nothing has stored druvoMode in this test, so the line shows the built-in value and marks it
    // as a default.
    EXPECT_TRUE(all.out.starts_with("druvoMode = unified (default)\n")) << all.out;
}

TEST_F(LumettaDefaultsTool, DeleteAndMissingKeys) {
    ASSERT_EQ(run({"write", "customStylePath", "/tmp/x.css"}).status, 0);
    EXPECT_EQ(run({"delete", "customStylePath"}).status, 0);
    EXPECT_FALSE(shared_suite().object("customStylePath"));

    // Reading and deleting a missing key must give the same text on standard error and status 1,
    // which differs from the 2 used for bad usage.
    const std::string missing = "The domain/default pair of (" + std::string(platform::kApplicationGroupId) +
                                ", customStylePath) does not exist\n";
    const auto read = run({"read", "customStylePath"});
    EXPECT_EQ(read.status, 1);
    EXPECT_EQ(read.out, "");
    EXPECT_EQ(read.err, missing);
    const auto deleted = run({"delete", "customStylePath"});
    EXPECT_EQ(deleted.status, 1);
    EXPECT_EQ(deleted.err, missing);
}

// Open previews re-render on the render-change notification, which the host
// posts only for changes it sees while it runs: the tool posts it too.
TEST_F(LumettaDefaultsTool, RenderAffectingChangesRaiseTheGenerationAndNotify) {
    // Watches the notification folder inside the container given to the tool, so a post from the
    // child process can be seen here.
    platform::SystemNotificationCenter centre(container_ / "Notifications");
    // Atomic because the callback may run on another thread than the one polling it. Declared
    // before the observation, so it outlives the callback that refers to it.
    std::atomic<int> notified{0};
    const platform::Observation observation = centre.observe(
        std::string(platform::kApplicationGroupId) + ".previewRenderDidChange", [&] { ++notified; });

    struct Case {
        std::vector<std::string> args;
        bool announced;
    };
    const std::vector<Case> cases = {
        {{"write", "fontSizePercent", "-int", "150"}, true},
        {{"write", "druvoMode", "gfm"}, true},
        {{"delete", "fontSizePercent"}, true},
        {{"write", "showOpenInLumettaButton", "-bool", "true"}, false},
        {{"write", "debug.layoutCount", "-int", "3"}, false},
        {{"--suite", "other.suite", "write", "fontSizePercent", "-int", "120"}, false},
        {{"delete", "druvoMode", "extra"}, false},  // refused
    };
    // Expected counter value, carried across the cases because they share one suite. It goes 1, 2,
    // 3 over the first three rows and stays 3 for the rest, including the other suite and the
    // refused delete.
    std::int64_t generation = 0;
    for (const auto &c : cases) {
        // Taken before the tool runs, since the notification may arrive before run() returns.
        const int before = notified;
        run(c.args);
        const std::string label = c.args[0] + " " + c.args[1];
        if (c.announced) {
            ++generation;
            // Delivery is asynchronous, so the test waits for the count to rise instead of
            // checking it once.
            EXPECT_TRUE(test_support::eventually([&] { return notified > before; })) << label;
        }
        EXPECT_EQ(shared_suite().integer("previewRenderGeneration"), generation) << label;
    }
}

TEST_F(LumettaDefaultsTool, SuiteOptionChoosesAnotherSuite) {
    // The same key is then read from both suites: found in the named one, missing in the default
    // one, whose name appears in the error.
    ASSERT_EQ(run({"--suite", "other.suite", "write", "k", "v"}).status, 0);
    EXPECT_EQ(run({"--suite", "other.suite", "read", "k"}).out, "v\n");
    const auto default_suite = run({"read", "k"});
    EXPECT_EQ(default_suite.status, 1);
    EXPECT_EQ(default_suite.err, "The domain/default pair of (" +
                                     std::string(platform::kApplicationGroupId) + ", k) does not exist\n");
}

TEST_F(LumettaDefaultsTool, BadUsageExitsWithTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"read", "a", "b"},
        {"write"},
        {"write", "k"},
        {"write", "k", "-int", "12abc"},
        {"write", "k", "-bool", "maybe"},
        {"write", "k", "-float", "fast"},
        {"write", "k", "-date", "1"},
        {"write", "k", "-int", "1", "2"},
        {"delete"},
        {"--suite"},
    };
    // Covers missing and surplus arguments, an unknown command, an unknown type flag and values
    // that do not parse. A partly numeric value such as 12abc must be refused as a whole, not
    // stored as 12.
    for (const auto &args : cases) {
        const auto result = run(args);
        std::string joined;
        for (const auto &arg : args) joined += arg + " ";
        EXPECT_EQ(result.status, 2) << joined;
        EXPECT_TRUE(result.err.starts_with("lumetta-defaults: ")) << joined << "-> " << result.err;
    }
    // Checked once after all cases: a refused command must not leave any key behind, even when the
    // key itself was valid.
    EXPECT_TRUE(shared_suite().keys().empty());
}

TEST_F(LumettaDefaultsTool, HelpAndUnopenableSuite) {
    const auto help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: lumetta-defaults"), std::string::npos);

    // The command line is well formed, so the status is 1 rather than 2: it is the suite that
    // cannot be opened.
    const auto escape = run({"--suite", "../outside", "write", "k", "v"});
    EXPECT_EQ(escape.status, 1);
    EXPECT_TRUE(escape.err.starts_with("lumetta-defaults: ")) << escape.err;
    // Seen from Library/Preferences, ../outside would be Library/outside, so this is where a write
    // that left the folder would land.
    EXPECT_FALSE(fs::exists(container_ / "Library/outside"));
}

}  // namespace
