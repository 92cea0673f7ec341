// Runs a program as a child process (an argv list, no shell), feeds it its
// standard input and collects both outputs, with a bounded wait.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <string_view>
#include <vector>

// Starts programs with posix_spawn for tests, in two ways that share one scheme for building argv
// and pass on this process's environment. run_program blocks: it gives the child three pipes,
// moves bytes in one poll loop until both outputs reach end of file, then reaps the child.
// BackgroundProgram returns at once, lets the child write to files, and learns of its end through
// running(), which wait, kill and the destructor go through, so that a pid already reaped is not
// signalled.
extern char **environ;

namespace test_support {

struct ToolRun {
    int status = -1;  // exit status, or -1 when the tool did not exit normally
    std::string out;
    std::string err;
};

// Starts `program` with `args`, feeds it `input` and collects both outputs.
// A program silent for `silence` is taken for hung and killed.
inline ToolRun run_program(const char *program, const std::vector<std::string> &args,
                           std::string_view input = {},
                           std::chrono::milliseconds silence = std::chrono::seconds(30)) {
    // The setting holds for the whole process and is not put back. A write to a closed pipe then
    // fails with EPIPE instead of ending the test program.
    std::signal(SIGPIPE, SIG_IGN);  // the tool may exit without reading its input
    ToolRun run;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // O_CLOEXEC keeps the parent's ends out of the child: holding its own copy of in_pipe[1], it
    // would never see the end of its input. The dup2 actions below give it descriptors without
    // that flag.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
        pipe2(err_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);

    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // The pointers lead into the strings of `words`, so they are taken only once that vector has
    // stopped growing.
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held a write end of an output pipe, read could not report end of file and
    // the loop below would not finish.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program;
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(err_pipe[0]);
        return run;
    }

    // From here on -1 means closed. poll skips negative descriptors and clears their revents, so
    // the three slots keep their places.
    int to_child = in_pipe[1];
    if (input.empty()) {
        close(to_child);
        to_child = -1;
    }
    int from_out = out_pipe[0];
    int from_err = err_pipe[0];
    std::size_t written = 0;
    while (from_out >= 0 || from_err >= 0) {
        pollfd fds[3] = {{to_child, POLLOUT, 0}, {from_out, POLLIN, 0}, {from_err, POLLIN, 0}};
        // The timeout starts afresh with each poll, so it limits the silence, not the whole run:
        // at 30 s, a program that prints every 20 s goes on.
        const int ready = poll(fds, 3, static_cast<int>(silence.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            ADD_FAILURE() << program << " did not finish";
            kill(pid, SIGKILL);
            break;
        }
        if (to_child >= 0 && fds[0].revents != 0) {
            const ssize_t n = write(to_child, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            // A failed write, as when the tool has quit early, just ends the feeding; it is no
            // test failure.
            if (n < 0 || written == input.size()) {
                close(to_child);
                to_child = -1;
            }
        }
        int *readers[] = {&from_out, &from_err};
        std::string *sinks[] = {&run.out, &run.err};
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not just POLLIN: a hang-up may come alone, and the read
            // that returns 0 is what closes the descriptor.
            if (*readers[i] < 0 || fds[i + 1].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(*readers[i], buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(*readers[i]);
                *readers[i] = -1;
            }
        }
    }
    for (int fd : {to_child, from_out, from_err}) {
        if (fd >= 0) close(fd);
    }
    int wait_status = 0;
    while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wait_status)) run.status = WEXITSTATUS(wait_status);
    return run;
}

// A program started in the background with its standard input on
// /dev/null and its outputs in temporary files; killed when the handle goes
// while it still runs.
class BackgroundProgram {
public:
    BackgroundProgram(const char *program, const std::vector<std::string> &args) {
        std::signal(SIGPIPE, SIG_IGN);
        char pattern[] = "/tmp/background-program-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        folder_ = pattern;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (folder_ + "/out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (folder_ + "/err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> words = {program};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        // After a failed spawn the value of the pid is unspecified, so it is reset for started()
        // and running() to rely on.
        if (posix_spawn(&pid_, program, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~BackgroundProgram() {
        // A killed child must still be reaped, which wait does. The files go before the folder,
        // since rmdir removes only an empty one.
        if (running()) {
            ::kill(pid_, SIGKILL);
            wait(std::chrono::seconds(10));
        }
        if (!folder_.empty()) {
            std::remove((folder_ + "/out").c_str());
            std::remove((folder_ + "/err").c_str());
            ::rmdir(folder_.c_str());
        }
    }
    BackgroundProgram(const BackgroundProgram &) = delete;
    BackgroundProgram &operator=(const BackgroundProgram &) = delete;

    bool started() const { return pid_ > 0; }
    bool running() {
        if (pid_ <= 0 || ended_) return false;
        // Asking has an effect: the first call after the program's end reaps it and stores its
        // status.
        reap(WNOHANG);
        return !ended_;
    }
    // The exit status once the program has ended within `limit`; -1 when it
    // did not exit normally; nullopt while it still runs.
    std::optional<int> wait(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // A program that never started also gives nullopt, and without waiting, because running()
        // is false from the start.
        if (!ended_) return std::nullopt;
        return status_;
    }
    void kill(int signal = SIGKILL) {
        if (running()) ::kill(pid_, signal);
    }
    std::string out() const { return read(folder_ + "/out"); }
    std::string err() const { return read(folder_ + "/err"); }

private:
    void reap(int options) {
        int wait_status = 0;
        const pid_t got = waitpid(pid_, &wait_status, options);
        // With WNOHANG, waitpid returns 0 while the child runs; that and an error leave the state
        // as it was.
        if (got != pid_) return;
        ended_ = true;
        status_ = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    }
    static std::string read(const std::string &path) {
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    std::string folder_;
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = -1;
};

}  // namespace test_support
