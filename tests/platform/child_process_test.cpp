// The helper-program runner: what it reads back, and that no child can make
// it wait past its deadline or block on a full pipe.
#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "eventually.h"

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

// The shell ends at once, but what it started keeps the output open: that
// is ended too, not left behind.
TEST(ChildProcess, WhatTheChildStartedIsKilledWithIt) {
    const auto outcome = run_child_process({"/bin/sh", "-c", "sleep 30 & echo $!"}, 300ms);
    EXPECT_TRUE(outcome.timed_out);
    const std::string pid = outcome.output.substr(0, outcome.output.find('\n'));
    ASSERT_FALSE(pid.empty());
    // Gone, or a zombie waiting for whoever adopted it.
    EXPECT_TRUE(test_support::eventually([&] {
        std::ifstream stat("/proc/" + pid + "/stat");
        std::string id, name, state;
        return !(stat >> id >> name >> state) || state == "Z";
    }));
}

}  // namespace
