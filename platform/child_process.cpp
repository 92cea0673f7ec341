#include "platform/child_process.h"
#include "platform/file_descriptor.h"
#include "platform/spawn_setup.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <thread>

extern char **environ;

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// After the child exited: how long its pipes may stay quiet before what is
// left is taken to be held by something it started, and how long they are
// read at most (something it started may keep writing).
constexpr std::chrono::milliseconds kDrainGrace{100};
constexpr std::chrono::milliseconds kDrainLimit{1000};
constexpr std::chrono::milliseconds kExitCheckInterval{20};

// The read and write ends of the output and error pipes, closed when they go.
class Pipes {
public:
    Pipes() {
        ready_ = ::pipe2(output_, O_CLOEXEC) == 0 && ::pipe2(errors_, O_CLOEXEC) == 0;
    }
    ~Pipes() {
        for (int fd : {output_[0], output_[1], errors_[0], errors_[1]}) {
            if (fd >= 0) ::close(fd);
        }
    }
    Pipes(const Pipes &) = delete;
    Pipes &operator=(const Pipes &) = delete;

    bool ready() const { return ready_; }
    int output_read() const { return output_[0]; }
    int output_write() const { return output_[1]; }
    int errors_read() const { return errors_[0]; }
    int errors_write() const { return errors_[1]; }
    // The child holds its own copies; ours would keep the pipes from ending.
    void close_write_ends() {
        for (int *fd : {&output_[1], &errors_[1]}) {
            ::close(*fd);
            *fd = -1;
        }
    }

private:
    int output_[2] = {-1, -1};
    int errors_[2] = {-1, -1};
    bool ready_ = false;
};

int milliseconds_until(Clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Reads what is there into `into`, keeping at most `cap` bytes; false once
// the pipe has ended.
bool read_some(int fd, std::string &into, std::size_t cap) {
    std::array<char, 4096> buffer;
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count < 0) return errno == EINTR || errno == EAGAIN;
    if (count == 0) return false;
    const std::size_t room = cap > into.size() ? cap - into.size() : 0;
    into.append(buffer.data(), std::min(room, static_cast<std::size_t>(count)));
    return true;
}

// Whether the child has exited, without reaping it: while it is a zombie
// its process id, and so its group id, cannot pass to another process.
bool has_exited(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// A descriptor that polls readable once the child has exited; -1 where the
// kernel has no pidfd.
int open_exit_watch(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

void record_end(int status, ChildOutcome &outcome) {
    if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.term_signal = WTERMSIG(status);
}

}  // namespace

bool is_executable_file(const std::filesystem::path &path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> find_program(std::string_view program) {
    if (program.empty() || program.find('\0') != std::string_view::npos) return std::nullopt;
    if (program.find('/') != std::string_view::npos) {
        std::filesystem::path path(program);
        if (!is_executable_file(path)) return std::nullopt;
        return path;
    }
    const char *variable = std::getenv("PATH");
    const std::string_view folders = variable != nullptr ? variable : "/bin:/usr/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string_view::npos) end = folders.size();
        // An empty entry means the current folder, as for the shell.
        const std::string_view folder = folders.substr(start, end - start);
        std::filesystem::path candidate =
            std::filesystem::path(folder.empty() ? "." : folder) / program;
        if (is_executable_file(candidate)) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

ChildOutcome run_child_process(const std::vector<std::string> &argv,
                               std::chrono::milliseconds timeout, std::size_t max_output) {
    ChildOutcome outcome;
    outcome.launch_error = EINVAL;
    if (argv.empty() || argv.front().empty()) return outcome;
    // The errno of a failed pipe or spawn setup, when it left one.
    const auto failure = [] { return errno != 0 ? errno : EIO; };
    errno = 0;
    Pipes pipes;
    if (!pipes.ready()) {
        outcome.launch_error = failure();
        return outcome;
    }
    const SpawnSetup setup(pipes.output_write(), pipes.errors_write(), true);
    if (!setup.ready()) {
        outcome.launch_error = failure();
        return outcome;
    }

    std::vector<char *> arguments;
    arguments.reserve(argv.size() + 1);
    for (const std::string &argument : argv) arguments.push_back(const_cast<char *>(argument.c_str()));
    arguments.push_back(nullptr);
    pid_t pid = 0;
    if (const int failed = ::posix_spawnp(&pid, arguments.front(), setup.actions(),
                                          setup.attributes(), arguments.data(), environ);
        failed != 0) {
        outcome.launch_error = failed;
        return outcome;
    }
    outcome.started = true;
    outcome.launch_error = 0;
    pipes.close_write_ends();

    const Clock::time_point deadline = Clock::now() + timeout;
    // Tells when the child exits while its pipes are read. Without pidfd
    // (kernels before 5.3) poll wakes every kExitCheckInterval to look.
    const FileDescriptor exit_watch(open_exit_watch(pid));
    std::array<pollfd, 3> watched = {{{pipes.output_read(), POLLIN, 0},
                                      {pipes.errors_read(), POLLIN, 0},
                                      {exit_watch.get(), POLLIN, 0}}};
    const std::array<std::string *, 2> sinks = {&outcome.output, &outcome.errors};
    int open_pipes = 2;
    bool exited = false;
    Clock::time_point drain_end = deadline;
    while (open_pipes > 0 && Clock::now() < drain_end) {
        int wait = milliseconds_until(drain_end);
        if (exited) {
            wait = std::min<int>(wait, kDrainGrace.count());
        } else if (!exit_watch.valid()) {
            wait = std::min<int>(wait, kExitCheckInterval.count());
        }
        const int ready = ::poll(watched.data(), watched.size(), wait);
        if (ready < 0 && errno != EINTR) break;
        // Once the child has exited, a quiet grace means what it wrote has
        // been read; the pipes can only be held open by what it started.
        if (exited && ready == 0) break;
        for (std::size_t i = 0; i < sinks.size(); ++i) {
            if (watched[i].fd < 0 || watched[i].revents == 0) continue;
            if (!read_some(watched[i].fd, *sinks[i], max_output)) {
                watched[i].fd = -1;  // poll skips it from now on
                --open_pipes;
            }
        }
        if (!exited && has_exited(pid)) {
            exited = true;
            watched[2].fd = -1;
            drain_end = std::min(deadline, Clock::now() + kDrainLimit);
        }
    }

    // Both pipes ended: the child is about to exit; give it until the
    // deadline. A pipe still open then may be held by something it started,
    // so the whole group is ended. The child is not reaped before the kill,
    // so its group id cannot have passed to another process.
    int status = 0;
    while (open_pipes == 0) {
        const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
        if (reaped == pid) {
            record_end(status, outcome);
            return outcome;
        }
        if (reaped < 0 && errno != EINTR) return outcome;  // reaped elsewhere
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(-pid, SIGKILL);
    if (!exited) ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child that exited by itself keeps its status and what it printed,
    // even though what it started held the pipes open.
    if (exited) {
        record_end(status, outcome);
    } else {
        outcome.timed_out = true;
    }
    return outcome;
}

}  // namespace platform
