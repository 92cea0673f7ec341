/*
 * Finds an executable and starts it with a URL as an argument, then leaves the child to a
 * background reaper. The function object from host_program_url_opener resolves the path anew for
 * each URL and passes it to launch_host_program, which builds the argument list, spawns, and calls
 * reapLater only once a child exists. Nothing is cached between calls, so a changed environment or
 * a newly installed program takes effect on the next URL.
 */
#include "platform/host_url_opener.h"
#include "platform/child_process.h"
#include "platform/spawn_setup.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char **environ;

namespace platform {
namespace {

constexpr const char *kProgramName = "lumetta-quick-look";

std::optional<std::filesystem::path> besideRunningProgram() {
    std::error_code error;
    // The error_code overload turns an unreadable link into nullopt instead of an exception. A
    // program at /opt/app/preview gives the candidate /opt/app/lumetta-quick-look.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || self.empty()) return std::nullopt;
    std::filesystem::path candidate = self.parent_path() / kProgramName;
    if (!is_executable_file(candidate)) return std::nullopt;
    return candidate;
}

// Waits for the child on a thread of its own, so that it never stays a
// zombie and nobody blocks on it.
void reapLater(pid_t pid) {
    const auto reap = [pid] {
        int status = 0;
        // A signal can interrupt waitpid before the child ends, so EINTR retries; any other
        // failure ends the loop.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    };
    try {
        std::thread(reap).detach();
    } catch (const std::system_error &) {
        // No thread to be had: take it now if it has already ended.
        int status = 0;
        ::waitpid(pid, &status, WNOHANG);
    }
}

}  // namespace

std::optional<std::filesystem::path> host_program_path() {
    const char *configured = std::getenv("LUMETTA_QUICK_LOOK");
    if (configured != nullptr && *configured != '\0') return std::filesystem::path(configured);
    if (auto beside = besideRunningProgram()) return beside;
    return find_program(kProgramName);
}

bool launch_host_program(const std::filesystem::path &program, std::string_view url) {
    // The C strings in argv end at the first NUL, so a URL holding one would reach the child cut
    // short.
    if (program.empty() || url.empty() || url.find('\0') != std::string_view::npos) return false;
    try {
        // argv needs writable char pointers, so these local copies back it and must live until the
        // spawn returns.
        std::string programText = program.string();
        std::string option = "--open-url";
        std::string urlText(url);
        std::vector<char *> argv = {programText.data(), option.data(), urlText.data(), nullptr};

        // The host neither reads our input nor writes into our output.
        const SpawnSetup setup(SpawnSetup::kDiscard, SpawnSetup::kInherit, false);
        if (!setup.ready()) return false;
        pid_t pid = 0;
        // posix_spawn returns an error number directly; on nonzero there is no child, hence
        // nothing to reap.
        if (::posix_spawn(&pid, programText.c_str(), setup.actions(), setup.attributes(),
                          argv.data(), environ) != 0) {
            return false;
        }
        reapLater(pid);
        return true;
    } catch (...) {
        return false;
    }
}

HostUrlOpenFunction host_program_url_opener() {
    return [](std::string_view url) {
        const std::optional<std::filesystem::path> program = host_program_path();
        return program.has_value() && launch_host_program(*program, url);
    };
}

}  // namespace platform
