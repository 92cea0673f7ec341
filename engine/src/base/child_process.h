// Running an outside program on some input and reading what it prints, for
// the highlighters, plugins, filters and image tools the engine starts.
//
// The program is started with posix_spawn from an argument list, never a
// shell string; its name is looked up on PATH unless it holds a slash. Its
// input is fed and its output read at the same time through close-on-exec
// pipes watched with poll, so a program that answers before it has read
// everything cannot stall us. It runs in a process group of its own; when it
// outlives the timeout or prints more than the cap, the group is killed and
// the child reaped. A program that exits without reading its input cannot
// kill us: SIGPIPE is blocked on the calling thread while we write, and one
// raised by our write is taken back before the mask is restored.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace druvo {

struct ChildRequest {
    std::vector<std::string> argv;  // argv[0] is the program
    // Variables set for the child only, over those of our environment.
    std::vector<std::pair<std::string, std::string>> environment;
    std::string_view input;  // written to the child's standard input
    std::chrono::milliseconds timeout{10'000};
    std::size_t max_output = 16u << 20;  // bytes of standard output
    bool inherit_errors = false;         // else standard error goes to /dev/null
};

struct ChildResult {
    bool failed_to_start = false;  // not found, or pipes or spawn failed
    bool timed_out = false;        // killed at the timeout
    bool output_overflow = false;  // killed for printing more than the cap
    int exit_status = -1;          // its exit code when it exited by itself, else -1
    std::string output;            // what it printed; empty after an overflow

    bool succeeded() const {
        return !failed_to_start && !timed_out && !output_overflow && exit_status == 0;
    }
};

ChildResult run_child_process(const ChildRequest &request);

// The path of the executable regular file `name` in the folders of PATH (an
// empty entry is the current folder), or nothing. A name with a slash is
// checked as it is.
std::optional<std::string> find_program_on_path(std::string_view name);

}  // namespace druvo
