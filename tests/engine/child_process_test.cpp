/*
 * Starts real programs through run_child_process and checks what comes back: the output, the exit
 * status and the flags for a failed start, a timeout or too much output. Simple cases go through
 * run(), which builds a request from arguments and input; cases that need an environment, a time
 * limit or an output cap fill in a ChildRequest themselves. The tests rely on sh, cat, yes, head
 * and sleep being found on PATH. Some change the environment or the SIGPIPE handler of the whole
 * process, so they must not share a process with tests running at the same time.
 */
#include "base/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "engine_test_support.h"

namespace {

using druvo::ChildRequest;
using druvo::ChildResult;
using druvo::find_program_on_path;
using druvo::run_child_process;
using druvo::testing::ScopedEnv;
using druvo::testing::TempDir;

// The input is a view, so the caller's text has to stay alive until the call returns with the
// child's result.
ChildResult run(std::vector<std::string> argv, std::string_view input = {}) {
    ChildRequest request;
    request.argv = std::move(argv);
    request.input = input;
    return run_child_process(request);
}

// Puts SIGPIPE at its default for the test, so that a SIGPIPE reaching the
// process would end it rather than be ignored by some earlier setting.
class DefaultSigpipe {
public:
    // signal() returns the handler it replaces, which the destructor puts back. A copy of the
    // object would put it back a second time, so copying is ruled out.
    DefaultSigpipe() { previous_ = ::signal(SIGPIPE, SIG_DFL); }
    ~DefaultSigpipe() { ::signal(SIGPIPE, previous_); }
    DefaultSigpipe(const DefaultSigpipe &) = delete;
    DefaultSigpipe &operator=(const DefaultSigpipe &) = delete;

private:
    void (*previous_)(int) = SIG_DFL;
};

TEST(ChildProcess, LargeInputIsFedWhileOutputIsRead) {
    // More than both pipe buffers: writing all before reading would stall.
    std::string input;
    // Every line carries its own number, so a chunk that is lost, repeated or out of order makes
    // the comparison fail. The loop ends with the first line that brings the size to 4 MiB or
    // more.
    for (int line = 0; input.size() < (4u << 20); ++line) input += "line " + std::to_string(line) + "\n";
    const ChildResult result = run({"cat"}, input);
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.output, input);
}

TEST(ChildProcess, ExitStatusArgumentsAndErrorsAreKeptApart) {
    // Arguments reach the program as they are, never through a shell.
    const ChildResult result =
        run({"sh", "-c", "printf '%s|' \"$@\"; echo oops >&2; exit 3", "sh", "a b", "$(x)", ";"});
    EXPECT_FALSE(result.failed_to_start);
    // The argument after the script becomes $0, so "$@" starts at "a b". The shell's printf
    // repeats its format for each argument, which gives one bar after each of the three.
    EXPECT_EQ(result.exit_status, 3);
    // The "oops" written to standard error must not turn up in the output.
    EXPECT_EQ(result.output, "a b|$(x)|;|");
    EXPECT_FALSE(result.succeeded());
}

TEST(ChildProcess, EnvironmentAdditionsReachOnlyTheChild) {
    ScopedEnv existing("DRUVO_CHILD_TEST_OLD", "ours");
    ChildRequest request;
    request.argv = {"sh", "-c", "printf '%s/%s/%s' \"$DRUVO_CHILD_TEST_OLD\" "
                                "\"$DRUVO_CHILD_TEST_NEW\" \"$DRUVO_CHILD_TEST_KEPT\""};
    request.environment = {{"DRUVO_CHILD_TEST_OLD", "replaced"}, {"DRUVO_CHILD_TEST_NEW", "added"}};
    // Set after the request is filled in but before it is run: the child must still see it, though
    // the request does not name it.
    ScopedEnv kept("DRUVO_CHILD_TEST_KEPT", "kept");
    const ChildResult result = run_child_process(request);
    EXPECT_EQ(result.output, "replaced/added/kept");
    EXPECT_STREQ(std::getenv("DRUVO_CHILD_TEST_OLD"), "ours");
    EXPECT_EQ(std::getenv("DRUVO_CHILD_TEST_NEW"), nullptr);
}

TEST(ChildProcess, ChildThatExitsWithoutReadingDoesNotKillUs) {
    const DefaultSigpipe default_sigpipe;
    // At 8 MiB the input is far larger than a pipe holds, so writing is still under way when the
    // shell exits without reading it.
    const std::string input(8u << 20, 'x');
    const ChildResult result = run({"sh", "-c", "echo early"}, input);
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.output, "early\n");
    // Nothing of it is left pending for the thread either.
    sigset_t pending;
    sigemptyset(&pending);
    ASSERT_EQ(sigpending(&pending), 0);
    // A SIGPIPE that was blocked during the write and left pending would strike as soon as it was
    // unblocked, long after the call.
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(ChildProcess, HangingChildIsKilledAtTheTimeout) {
    ChildRequest request;
    // The grandchild holds the output open too: the whole group must go.
    request.argv = {"sh", "-c", "sleep 30 & sleep 30"};
    request.timeout = std::chrono::milliseconds(200);
    const ChildResult result = run_child_process(request);
    EXPECT_TRUE(result.timed_out);
    EXPECT_FALSE(result.succeeded());
}

TEST(ChildProcess, OutputBeyondTheCapStopsTheChild) {
    ChildRequest request;
    // The program writes without end, so reaching the cap is what has to stop it.
    request.argv = {"yes"};
    request.max_output = 1u << 20;
    const ChildResult result = run_child_process(request);
    EXPECT_TRUE(result.output_overflow);
    // Output over the cap is dropped whole, not handed back cut short.
    EXPECT_TRUE(result.output.empty());
    EXPECT_FALSE(result.succeeded());

    // The cap itself is still allowed: the same request now passes exactly 1,048,576 bytes through
    // head, and none of them may be lost.
    request.argv = {"head", "-c", std::to_string(request.max_output)};
    const std::string exact(request.max_output, 'y');
    request.input = exact;
    const ChildResult at_cap = run_child_process(request);
    EXPECT_TRUE(at_cap.succeeded());
    EXPECT_EQ(at_cap.output.size(), exact.size());
}

TEST(ChildProcess, MissingProgramFailsToStart) {
    EXPECT_TRUE(run({"druvo-no-such-program"}).failed_to_start);
    EXPECT_TRUE(run({}).failed_to_start);
    EXPECT_TRUE(run({"/nonexistent/cat"}).failed_to_start);
}

TEST(ChildProcess, ProgramsAreFoundOnlyAsExecutableFilesOnPath) {
    TempDir first;
    TempDir second;
    const std::string plain = first.write("tool", "#!/bin/sh\n");  // not executable
    std::filesystem::create_directory(first / "folder-tool");
    const std::string runnable = second.write("tool", "#!/bin/sh\necho second\n");
    second.write("folder-tool", "");
    ::chmod(runnable.c_str(), 0755);
    // The doubled colon leaves an empty entry between the folders, which the search has to get
    // past to reach the second one.
    ScopedEnv path("PATH", first.path().string() + "::" + second.path().string());

    // The first folder also has a "tool", but without execute permission, so the search moves on
    // instead of stopping there.
    EXPECT_EQ(find_program_on_path("tool"), runnable);
    // One folder holds a directory of this name and the other a file that cannot be executed;
    // neither counts.
    EXPECT_EQ(find_program_on_path("folder-tool"), std::nullopt);
    // A name with a slash is checked as a path of its own, under the same rule: it must be
    // executable.
    EXPECT_EQ(find_program_on_path(plain), std::nullopt);
    EXPECT_EQ(find_program_on_path(runnable), runnable);
    EXPECT_EQ(find_program_on_path(""), std::nullopt);
    EXPECT_EQ(run({"tool"}).output, "second\n");
}

}  // namespace
