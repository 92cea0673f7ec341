// Running a helper program and reading what it prints, with a bounded wait.
//
// The program is started with posix_spawnp (looked up on PATH unless the
// name holds a slash) from an argv list, never a shell string. Its input is
// /dev/null; its output and errors are read through two pipes watched with
// poll, so a child that fills one of them never blocks. It runs in a
// process group of its own with no signals blocked and SIGPIPE at its
// default; when it has not ended by the deadline, the whole group is killed
// and the child reaped. The run ends when the child exits: what it wrote is
// read until its pipes end or stay quiet for a short grace, and whatever it
// started that still holds them open then is killed with its group, so a
// background process it left behind cannot hold us to the deadline. Nothing
// is written to the child, so no SIGPIPE can reach us.
//
// Thread-safe: the pipes are close-on-exec, so children started at the same
// time from other threads do not hold them open.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct ChildOutcome {
    bool started = false;    // the program was found and started
    int launch_error = 0;    // when not started: the errno of the failure
    bool timed_out = false;  // the child had not exited by the deadline: killed
    int exit_code = -1;      // its exit status when it exited by itself, else -1
    int term_signal = 0;     // the signal that ended it, when one did
    std::string output;      // what it printed, cut at the cap
    std::string errors;      // what it wrote to its error output, cut at the cap

    bool succeeded() const { return started && !timed_out && exit_code == 0; }
};

// Runs argv[0] with the arguments argv[1...]; output and errors beyond
// `max_output` bytes each are read and dropped.
ChildOutcome run_child_process(const std::vector<std::string> &argv,
                               std::chrono::milliseconds timeout,
                               std::size_t max_output = 64 * 1024);

// Whether `path` is a regular file this process may run.
bool is_executable_file(const std::filesystem::path &path);

// Where run_child_process finds `program`: the name itself when it holds a
// slash, else the first folder of $PATH (when unset, /bin:/usr/bin) that has
// it; only an executable regular file counts. nullopt when there is none.
std::optional<std::filesystem::path> find_program(std::string_view program);

}  // namespace platform
