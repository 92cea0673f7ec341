// The helper-program runner: what it reads back, and that no child can make
// it wait past its deadline or block on a full pipe.
#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>

#include "eventually.h"
#include "scoped_env.h"
#include "temp_folder.h"

namespace {

using namespace std::chrono_literals;
using platform::run_child_process;

TEST(ChildProcess, ReadsOutputErrorsAndExitCode) {
    const auto outcome =
        run_child_process({"/bin/sh", "-c", "printf out; printf err >&2; exit 3"}, 5s);
    EXPECT_TRUE(outcome.started);
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_code, 3);
    EXPECT_EQ(outcome.output, "out");
    EXPECT_EQ(outcome.errors, "err");
    EXPECT_FALSE(outcome.succeeded());
}

TEST(ChildProcess, ArgumentsReachTheProgramAsGivenAndPathIsSearched) {
    const auto outcome =
        run_child_process({"printf", "%s|", "two words", "$HOME", "; exit 1", ""}, 5s);
    EXPECT_TRUE(outcome.succeeded());
    EXPECT_EQ(outcome.output, "two words|$HOME|; exit 1||");
}

TEST(ChildProcess, ProgramThatCannotStart) {
    EXPECT_FALSE(run_child_process({"lumetta-no-such-program"}, 5s).started);
    EXPECT_FALSE(run_child_process({"/"}, 5s).started);
    EXPECT_FALSE(run_child_process({}, 5s).started);
}

// Errors first, then output, each far more than a pipe holds: both pipes
// are drained as they fill, and each is kept only up to the cap.
TEST(ChildProcess, LargeOutputOnBothPipesIsDrainedAndCapped) {
    const auto outcome = run_child_process(
        {"/bin/sh", "-c", "head -c 300000 /dev/zero >&2; head -c 300000 /dev/zero; echo done >&2"},
        30s, 1000);
    EXPECT_TRUE(outcome.succeeded());
    EXPECT_EQ(outcome.output.size(), 1000u);
    EXPECT_EQ(outcome.errors.size(), 1000u);
}

TEST(ChildProcess, ChildStillRunningAtTheDeadlineIsKilled) {
    const auto outcome = run_child_process({"/bin/sh", "-c", "printf started; exec sleep 30"}, 200ms);
    EXPECT_TRUE(outcome.started);
    EXPECT_TRUE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_code, -1);
    EXPECT_EQ(outcome.output, "started");
}

// Programs are found as the runner starts them: a name with a slash as it
// is, any other in the folders of PATH, in order; only executable files.
TEST(ChildProcess, FindProgram) {
    test_support::TempFolder folder{"find-program"};
    const auto file = [&](const std::string &name, bool executable) {
        const std::string path = folder.write(name, "#!/bin/sh\n");
        ::chmod(path.c_str(), executable ? 0755 : 0644);
        return std::filesystem::path(path);
    };
    const auto first = file("first/tool", true);
    file("second/tool", true);
    file("first/plain", false);
    const auto plainElsewhere = file("second/plain", true);
    std::filesystem::create_directories(folder / "first" / "folder");
    test_support::ScopedEnv path{
        "PATH", (folder / "first").string() + ":" + (folder / "second").string()};

    EXPECT_EQ(platform::find_program("tool"), first);
    EXPECT_EQ(platform::find_program("plain"), plainElsewhere);
    EXPECT_EQ(platform::find_program("folder"), std::nullopt);
    EXPECT_EQ(platform::find_program("missing"), std::nullopt);
    EXPECT_EQ(platform::find_program(""), std::nullopt);
    EXPECT_EQ(platform::find_program(first.string()), first);
    EXPECT_EQ(platform::find_program((folder / "first" / "plain").string()), std::nullopt);
}

// What the shell starts in the background keeps its output pipe open. A
// shell that exits at once ends the run with its status and output (not at
// the deadline); one still running at the deadline is killed. Either way
// what it started is ended too, not left behind.
TEST(ChildProcess, WhatTheChildStartedEndsWithTheRun) {
    struct Case {
        const char *script;
        std::chrono::milliseconds timeout;
        bool timed_out;
        int exit_code;
    };
    for (const Case &c : {Case{"sleep 30 & echo $!; echo last; exit 4", 30s, false, 4},
                          Case{"sleep 30 & echo $!; exec sleep 30", 300ms, true, -1}}) {
        SCOPED_TRACE(c.script);
        const auto outcome = run_child_process({"/bin/sh", "-c", c.script}, c.timeout);
        EXPECT_EQ(outcome.timed_out, c.timed_out);
        EXPECT_EQ(outcome.exit_code, c.exit_code);
        const std::string pid = outcome.output.substr(0, outcome.output.find('\n'));
        ASSERT_FALSE(pid.empty());
        if (!c.timed_out) {
            EXPECT_EQ(outcome.output, pid + "\nlast\n");
        }
        // Gone, or a zombie waiting for whoever adopted it.
        EXPECT_TRUE(test_support::eventually([&] {
            std::ifstream stat("/proc/" + pid + "/stat");
            std::string id, name, state;
            return !(stat >> id >> name >> state) || state == "Z";
        }));
    }
}

}  // namespace
