// Waking the host program: what opening a URL through the preview's
// extension context becomes here. The preview starts
//     lumetta-quick-look --open-url URL
// and does not wait for it; the host answers through the shared suite.
//
// The program is $LUMETTA_QUICK_LOOK when that is set and not empty, else
// "lumetta-quick-look" in the folder of the running program, else the first
// executable of that name on PATH.
//
// The child is started with posix_spawn and an argv list (never a shell),
// with stdin and stdout on /dev/null, stderr inherited, the signal mask
// cleared and SIGPIPE back to its default. It is reaped by a detached thread
// so that no zombie stays, and nothing waits for it to finish.
//
// All functions are thread-safe and never throw.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace platform {

// The host program's path by the rules above; nullopt when none is found
// (an explicit $LUMETTA_QUICK_LOOK is taken as is, found or not).
std::optional<std::filesystem::path> host_program_path();

// Starts `program --open-url url`. True when the program was started (the
// spawn, exec included, succeeded); whether it then succeeds is not known
// here. False for an empty url or one holding NUL.
bool launch_host_program(const std::filesystem::path &program, std::string_view url);

// Opens a URL through the host; true when the host was reached. Tests put a
// fake in place of the real one.
using HostUrlOpenFunction = std::function<bool(std::string_view url)>;

// launch_host_program with host_program_path() (looked up on every call);
// false when no program is found.
HostUrlOpenFunction host_program_url_opener();

}  // namespace platform
