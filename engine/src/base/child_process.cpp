/*
 * Starts a program, exchanges bytes with it in a single poll loop, and turns the way it ended into
 * a ChildResult. run_child_process looks up the program, makes two pipes, spawns the child, then
 * writes input and reads output until both pipe ends are closed, and finally waits for the exit.
 * One deadline, set just after the spawn, covers both the exchange and that wait. Pipes, spawn
 * objects, the signal mask and the child itself are held by small scoped classes, so an early
 * return or an exception releases them and leaves no child running.
 */
#include "base/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <thread>

extern char **environ;

namespace druvo {
namespace {

using Clock = std::chrono::steady_clock;

// Owns one descriptor, with -1 meaning none. Closing is repeatable, so the code can end a pipe
// early and leave the destructor nothing to do. Copying is off because two owners would close the
// same number twice.
class FileDescriptor {
public:
    FileDescriptor() = default;
    ~FileDescriptor() { close(); }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    void reset(int fd) {
        close();
        fd_ = fd;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    FileDescriptor read_end;
    FileDescriptor write_end;

    bool make() {
        int fds[2];
        // Close-on-exec is set as the pipe is made, so a process spawned by another thread at that
        // moment cannot inherit an end and hold it open. The dup2 actions in SpawnSetup give the
        // child copies without that flag.
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read_end.reset(fds[0]);
        write_end.reset(fds[1]);
        return true;
    }
};

// posix_spawn's attribute and file-action objects, released on every path.
// The child reads `input_fd`, writes `output_fd`, runs in a process group of
// its own (so a timeout ends what it started too), and starts with no
// signals blocked and SIGPIPE at its default, whatever our own settings.
class SpawnSetup {
public:
    SpawnSetup(int input_fd, int output_fd, bool inherit_errors) {
        if (::posix_spawnattr_init(&attributes_) != 0) return;
        attributes_ready_ = true;
        if (::posix_spawn_file_actions_init(&actions_) != 0) return;
        actions_ready_ = true;
        // A spawned program inherits blocked signals and ignored dispositions, so both are stated
        // here: an empty mask, and SIGPIPE back to its default.
        sigset_t none;
        sigset_t defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        const short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP;
        // The first failing call stops the chain and leaves ready_ false. Process group 0 means
        // the child's own pid becomes its group id, which is what lets RunningChild signal the
        // group as -pid.
        ready_ = ::posix_spawnattr_setflags(&attributes_, flags) == 0 &&
                 ::posix_spawnattr_setpgroup(&attributes_, 0) == 0 &&
                 ::posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
                 ::posix_spawnattr_setsigdefault(&attributes_, &defaults) == 0 &&
                 ::posix_spawn_file_actions_adddup2(&actions_, input_fd, STDIN_FILENO) == 0 &&
                 ::posix_spawn_file_actions_adddup2(&actions_, output_fd, STDOUT_FILENO) == 0 &&
                 (inherit_errors ||
                  ::posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null",
                                                     O_WRONLY, 0) == 0);
    }
    ~SpawnSetup() {
        if (actions_ready_) ::posix_spawn_file_actions_destroy(&actions_);
        if (attributes_ready_) ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;

    bool ready() const { return ready_; }
    const posix_spawnattr_t *attributes() const { return &attributes_; }
    const posix_spawn_file_actions_t *actions() const { return &actions_; }

private:
    posix_spawnattr_t attributes_{};
    posix_spawn_file_actions_t actions_{};
    // Each is set only after its own init succeeded, so the destructor never destroys an object
    // that was not initialised.
    bool attributes_ready_ = false;
    bool actions_ready_ = false;
    bool ready_ = false;
};

// Blocks SIGPIPE on this thread only; a SIGPIPE raised meanwhile (our write
// to a child that stopped reading) is taken back before the old mask returns,
// so it is never delivered. One that was pending before is left alone.
class SigpipeBlocked {
public:
    SigpipeBlocked() {
        sigemptyset(&sigpipe_);
        sigaddset(&sigpipe_, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &sigpipe_, &previous_);
        was_pending_ = pending();
    }
    ~SigpipeBlocked() {
        // Pending standard signals do not count up, so one zero-timeout wait is enough. It has to
        // come before the mask is restored, since unblocking would deliver the signal.
        if (!was_pending_ && pending()) {
            const timespec no_wait{};
            while (::sigtimedwait(&sigpipe_, nullptr, &no_wait) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeBlocked(const SigpipeBlocked &) = delete;
    SigpipeBlocked &operator=(const SigpipeBlocked &) = delete;

private:
    static bool pending() {
        sigset_t set;
        sigemptyset(&set);
        return ::sigpending(&set) == 0 && sigismember(&set, SIGPIPE) == 1;
    }
    sigset_t sigpipe_{};
    sigset_t previous_{};
    bool was_pending_ = false;
};

// Directories carry an execute bit too, meaning they can be searched, so the regular file test is
// needed. Symbolic links are followed.
bool is_executable_file(const std::string &path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// Our environment with the request's variables set over it, as "NAME=value".
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>> &additions) {
    std::vector<std::string> entries;
    // An inherited entry is dropped when an addition has exactly its name: with LANG=C inherited
    // and LANG set to de, only LANG=de remains, so the child does not see two values.
    for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        const bool replaced = std::any_of(additions.begin(), additions.end(),
                                          [&](const auto &added) { return added.first == name; });
        if (!replaced) entries.emplace_back(text);
    }
    for (const auto &[name, value] : additions) entries.push_back(name + "=" + value);
    return entries;
}

// Builds the null-terminated array that posix_spawn expects. The pointers borrow from `strings`,
// which must stay alive and unchanged until the spawn call returns.
std::vector<char *> pointers_to(const std::vector<std::string> &strings) {
    std::vector<char *> pointers;
    pointers.reserve(strings.size() + 1);
    for (const std::string &text : strings) pointers.push_back(const_cast<char *>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// Rounded up, so 0 means the deadline has really passed: 0.3 ms left gives 1, not 0. The cap of
// 60000 keeps the value within poll's int; a longer timeout simply takes several rounds of the
// caller's loop.
int milliseconds_until(Clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// A blocking write larger than the free space in the pipe would stall the loop and leave the
// output unread. The other status flags are kept.
bool set_non_blocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Reads errno, so it must be called straight after the read or write. A count of 0, the end of the
// output, is not a retry.
bool would_retry(ssize_t count) {
    return count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK);
}

// A started child, killed with its process group and reaped on every way
// out (an exception included) that has not waited for it already. It is
// never killed after being reaped, so its ids cannot have passed to another.
class RunningChild {
public:
    explicit RunningChild(pid_t pid) : pid_(pid) {}
    ~RunningChild() { kill(); }
    RunningChild(const RunningChild &) = delete;
    RunningChild &operator=(const RunningChild &) = delete;

    void kill() {
        if (reaped_) return;
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        int status = 0;
        // SIGKILL cannot be caught, so this blocking wait is short; it repeats only when a signal
        // interrupts it.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }

    // Waits for a child whose output has ended; false when the deadline
    // passed first.
    bool wait_for_exit(Clock::time_point deadline, ChildResult &result) {
        // Checks before looking at the clock, so a child that has already exited counts even at
        // the deadline. When a signal ended the child, exit_status stays -1.
        for (;;) {
            int status = 0;
            const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
            if (reaped == pid_) {
                reaped_ = true;
                if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
                return true;
            }
            if (reaped < 0 && errno != EINTR) {  // reaped elsewhere
                reaped_ = true;
                return true;
            }
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

private:
    pid_t pid_;
    bool reaped_ = false;
};

}  // namespace

std::optional<std::string> find_program_on_path(std::string_view name) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string_view::npos) {
        std::string path(name);
        if (is_executable_file(path)) return path;
        return std::nullopt;
    }
    // With PATH set to /bin::/opt, the name ls is tried as /bin/ls, ./ls and /opt/ls, and the
    // first match wins. A trailing colon likewise adds the current folder last.
    const char *variable = std::getenv("PATH");
    std::string_view folders = variable != nullptr ? variable : "/bin:/usr/bin";
    for (;;) {
        const size_t colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        std::string candidate = folder.empty() ? std::string(".") : std::string(folder);
        candidate += '/';
        candidate += name;
        if (is_executable_file(candidate)) return candidate;
        if (colon == std::string_view::npos) return std::nullopt;
        folders.remove_prefix(colon + 1);
    }
}

ChildResult run_child_process(const ChildRequest &request) {
    ChildResult result;
    // Assumed until the spawn succeeds, so each early return above that point reports it without
    // further work.
    result.failed_to_start = true;
    if (request.argv.empty()) return result;
    const std::optional<std::string> program = find_program_on_path(request.argv.front());
    if (!program) return result;
    Pipe input;
    Pipe output;
    if (!input.make() || !output.make()) return result;
    const SpawnSetup setup(input.read_end.get(), output.write_end.get(), request.inherit_errors);
    if (!setup.ready()) return result;

    // The child sees argv[0] as the caller wrote it, while the path found above decides which file
    // runs.
    std::vector<char *> arguments = pointers_to(request.argv);
    std::vector<std::string> environment;
    if (!request.environment.empty()) environment = child_environment(request.environment);
    std::vector<char *> variables = pointers_to(environment);
    pid_t pid = 0;
    if (::posix_spawn(&pid, program->c_str(), setup.actions(), setup.attributes(),
                      arguments.data(), environment.empty() ? environ : variables.data()) != 0) {
        return result;
    }
    result.failed_to_start = false;
    RunningChild child(pid);
    // The child holds its own copies; ours would keep its input from ending.
    input.read_end.close();
    output.write_end.close();
    // On failure the child's destructor kills it; exit_status is still -1, so succeeded() is
    // false.
    if (!set_non_blocking(input.write_end.get()) || !set_non_blocking(output.read_end.get())) {
        return result;
    }
    // Closing at once gives the child end of input; otherwise a program that reads to the end
    // would wait until the timeout.
    if (request.input.empty()) input.write_end.close();

    const SigpipeBlocked sigpipe_blocked;
    const Clock::time_point deadline = Clock::now() + request.timeout;
    std::string_view unwritten = request.input;
    std::array<char, 65536> chunk;
    while (input.write_end.open() || output.read_end.open()) {
        // Rebuilt each round so that a closed end is no longer watched.
        std::array<pollfd, 2> watched{};
        nfds_t count = 0;
        if (input.write_end.open()) watched[count++] = {input.write_end.get(), POLLOUT, 0};
        if (output.read_end.open()) watched[count++] = {output.read_end.get(), POLLIN, 0};
        const int wait = milliseconds_until(deadline);
        // Tested before every poll, so a child that prints without pause is still stopped at the
        // deadline.
        if (wait == 0) {
            result.timed_out = true;
            break;
        }
        const int ready = ::poll(watched.data(), count, wait);
        if (ready < 0 && errno != EINTR) break;
        // An interrupted or expired poll only goes round again, where the remaining time is worked
        // out afresh.
        if (ready <= 0) continue;
        for (nfds_t i = 0; i < count; ++i) {
            if (watched[i].revents == 0) continue;
            if (watched[i].fd == input.write_end.get()) {
                const ssize_t sent = ::write(watched[i].fd, unwritten.data(), unwritten.size());
                // A write may take only part of the text: if 65536 of 100000 bytes go, the
                // remaining 34464 wait for the next round.
                if (sent > 0) unwritten.remove_prefix(static_cast<size_t>(sent));
                // EPIPE: the child stopped reading; what it printed still counts.
                if (unwritten.empty() || (sent <= 0 && !would_retry(sent))) {
                    input.write_end.close();
                }
            } else {
                // A hang-up also leads here, so bytes still in the pipe are read first and the end
                // is closed only when read returns 0.
                const ssize_t got = ::read(watched[i].fd, chunk.data(), chunk.size());
                if (got > 0) {
                    const size_t size = static_cast<size_t>(got);
                    // Checked before appending, so the output never exceeds the cap, though it may
                    // equal it: with a cap of 100 and 90 held, 10 more fit and 11 overflow.
                    if (result.output.size() + size > request.max_output) {
                        result.output_overflow = true;
                        break;
                    }
                    result.output.append(chunk.data(), size);
                } else if (!would_retry(got)) {
                    output.read_end.close();
                }
            }
        }
        // The break above leaves only the inner loop; this one ends the exchange.
        if (result.output_overflow) break;
    }
    if (input.write_end.open() || output.read_end.open()) {
        // Timed out, overflowed, or poll failed: the child is ended.
        child.kill();
        // After a timeout the partial output is kept; only an overflow discards it.
        if (result.output_overflow) result.output.clear();
        return result;
    }
    // Closed output does not mean the child has exited, so what is left of the same deadline is
    // spent waiting for it.
    if (!child.wait_for_exit(deadline, result)) {
        child.kill();
        result.timed_out = true;
    }
    return result;
}

}  // namespace druvo
