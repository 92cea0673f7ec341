#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/file_descriptor.h"
#include "platform/files.h"
#include "platform/group_container.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kReceived = 'R';
constexpr char kHandled = '1';
constexpr char kNotHandled = '0';

std::optional<sockaddr_un> socket_address(const fs::path &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string &text = path.native();
    if (text.empty() || text.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

int milliseconds_left(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// Waits for `events` on a non-blocking descriptor until the deadline.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = poll(&entry, 1, milliseconds_left(deadline));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

bool send_all(int fd, std::string_view data, Clock::time_point deadline) {
    while (!data.empty()) {
        const ssize_t sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            data.remove_prefix(static_cast<std::size_t>(sent));
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_for(fd, POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

void send_byte(int fd, char byte) {
    (void)send_all(fd, std::string_view(&byte, 1), Clock::now() + std::chrono::milliseconds(200));
}

// One accepted connection, kept open until its reply.
struct Connection {
    FileDescriptor fd;
    std::atomic<bool> answered{false};

    void answer(bool handled) {
        if (answered.exchange(true)) return;
        send_byte(fd.get(), handled ? kHandled : kNotHandled);
        fd.reset();
    }
};

bool from_own_user(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           credentials.uid == geteuid();
}

// The arguments of a whole message, each ended by NUL; nullopt when the
// message is not of that form.
std::optional<std::vector<std::string>> parse_message(std::string_view message) {
    if (message.empty() || message.back() != '\0') return std::nullopt;
    std::vector<std::string> arguments;
    while (!message.empty()) {
        const std::size_t end = message.find('\0');
        arguments.emplace_back(message.substr(0, end));
        message.remove_prefix(end + 1);
    }
    return arguments;
}

// Hands a whole message on and answers "R"; the connection stays open
// until the handler replies.
void hand_on(FileDescriptor fd, std::vector<std::string> arguments,
             const PrimaryInstance::Handler &handler) {
    auto connection = std::make_shared<Connection>();
    connection->fd = std::move(fd);
    send_byte(connection->fd.get(), kReceived);
    // A reply dropped uncalled closes the connection with the last copy.
    try {
        handler(std::move(arguments), [connection](bool handled) { connection->answer(handled); });
    } catch (...) {
        connection->answer(false);
    }
}

// How many connections are read at a time; more wait in the listener's queue.
constexpr std::size_t kMaxConnectionsRead = 64;

// The connections whose messages are being read, all at once and each
// within its own read limit, so that a sender that is slow or sends nothing
// holds up no other.
class MessageReader {
public:
    explicit MessageReader(const PrimaryInstance::Handler &handler) : handler_(handler) {}

    bool empty() const { return reading_.empty(); }
    bool full() const { return reading_.size() >= kMaxConnectionsRead; }

    // Accepts the connections waiting now, while there is room.
    void accept_waiting(int listener) {
        while (!full()) {
            FileDescriptor fd(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!fd.valid()) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            if (!from_own_user(fd.get())) continue;  // closed without a word
            reading_.push_back({std::move(fd), {}, Clock::now() + kInstanceReadLimit});
        }
    }

    // One entry per connection, in order, for poll().
    void add_poll_entries(std::vector<pollfd> &entries) const {
        for (const Reading &reading : reading_) entries.push_back({reading.fd.get(), POLLIN, 0});
    }

    // The poll timeout until the earliest read limit; -1 when none.
    int poll_timeout() const {
        if (reading_.empty()) return -1;
        Clock::time_point earliest = reading_.front().deadline;
        for (const Reading &reading : reading_) earliest = std::min(earliest, reading.deadline);
        // Rounded up, so that the limit has passed when poll returns.
        return milliseconds_left(earliest + std::chrono::milliseconds(1));
    }

    // After poll() with the entries of add_poll_entries: reads what
    // arrived, hands on whole messages, refuses bad ones and those past
    // their limit. How many messages were handed on.
    std::size_t step(const pollfd *entries) {
        std::size_t handed_on = 0;
        std::vector<Reading> still_reading;
        const Clock::time_point now = Clock::now();
        for (std::size_t i = 0; i < reading_.size(); ++i) {
            Reading &reading = reading_[i];
            Progress progress =
                entries[i].revents != 0 ? read_available(reading) : Progress::reading;
            if (progress == Progress::reading && now >= reading.deadline) {
                progress = Progress::refused;
            }
            if (progress == Progress::whole) {
                if (auto arguments = parse_message(reading.message)) {
                    hand_on(std::move(reading.fd), std::move(*arguments), handler_);
                    ++handed_on;
                    continue;
                }
                progress = Progress::refused;
            }
            if (progress == Progress::refused) {
                send_byte(reading.fd.get(), kNotHandled);
            } else {
                still_reading.push_back(std::move(reading));
            }
        }
        reading_ = std::move(still_reading);
        return handed_on;
    }

private:
    struct Reading {
        FileDescriptor fd;
        std::string message;
        Clock::time_point deadline;
    };
    enum class Progress { reading, whole, refused };

    static Progress read_available(Reading &reading) {
        for (;;) {
            char buffer[4096];
            const ssize_t got = recv(reading.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                reading.message.append(buffer, static_cast<std::size_t>(got));
                if (reading.message.size() > kMaxInstanceMessageBytes) return Progress::refused;
            } else if (got == 0) {
                return Progress::whole;
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return Progress::reading;
            } else if (errno != EINTR) {
                return Progress::refused;
            }
        }
    }

    const PrimaryInstance::Handler &handler_;
    std::vector<Reading> reading_;
};

// Whether the open file is the one at `path`.
bool is_file_at(int fd, const fs::path &path) {
    struct stat open_file {};
    const std::optional<FileIdentity> at_path = file_identity(path);
    return fstat(fd, &open_file) == 0 && at_path &&
           *at_path == FileIdentity{open_file.st_dev, open_file.st_ino};
}

// Opens and locks the lock file without waiting. An instance removes its
// lock file when it closes, so a lock won on a file that is no longer at
// the path claims nothing: try again with the file now there. On failure
// `error` says why and the descriptor is invalid.
FileDescriptor take_lock(const fs::path &path, std::optional<PrimaryInstance::ClaimError> &error) {
    using ClaimError = PrimaryInstance::ClaimError;
    constexpr int kAttempts = 16;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        FileDescriptor lock(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!lock.valid()) break;
        int locked = 0;
        while ((locked = flock(lock.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        if (locked != 0) {
            error = errno == EWOULDBLOCK ? ClaimError::held_elsewhere : ClaimError::failed;
            return FileDescriptor();
        }
        if (is_file_at(lock.get(), path)) return lock;
    }
    error = ClaimError::failed;
    return FileDescriptor();
}

}  // namespace

std::string instance_name(std::string_view key) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : key) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::optional<InstanceEndpoint> instance_endpoint(std::string_view key) {
    const std::string name = instance_name(key);
    for (auto folder_of : {private_runtime_folder, private_temp_folder}) {
        const std::optional<fs::path> folder = folder_of();
        if (!folder) continue;
        InstanceEndpoint endpoint{*folder / (name + ".sock"), *folder / (name + ".lock")};
        if (socket_address(endpoint.socket)) return endpoint;
    }
    return std::nullopt;
}

struct PrimaryInstance::State {
    InstanceEndpoint endpoint;
    Handler handler;
    MessageReader reader{handler};
    FileDescriptor lock;
    FileDescriptor listener;
    FileDescriptor wake;  // an eventfd that ends the instance's thread
    std::thread thread;
    bool closed = false;

    void run() {
        std::vector<pollfd> entries;
        for (;;) {
            entries.clear();
            entries.push_back({wake.get(), POLLIN, 0});
            // A negative descriptor is skipped: while full, senders wait in the queue.
            entries.push_back({reader.full() ? -1 : listener.get(), POLLIN, 0});
            reader.add_poll_entries(entries);
            const int ready = poll(entries.data(), entries.size(), reader.poll_timeout());
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0 || entries[0].revents != 0) return;
            reader.step(entries.data() + 2);
            if (entries[1].revents != 0) reader.accept_waiting(listener.get());
        }
    }

    // Reads and hands on, on this thread, the messages of the senders that
    // connected before the name went: those being read and those still
    // in the listener's queue. How many were handed on.
    std::size_t finish() {
        std::size_t handed_on = 0;
        std::vector<pollfd> entries;
        for (;;) {
            reader.accept_waiting(listener.get());
            if (reader.empty()) return handed_on;
            entries.clear();
            reader.add_poll_entries(entries);
            if (poll(entries.data(), entries.size(), reader.poll_timeout()) < 0 && errno != EINTR) {
                return handed_on;
            }
            handed_on += reader.step(entries.data());
        }
    }
};

PrimaryInstance::PrimaryInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}

PrimaryInstance::Claim PrimaryInstance::claim(const InstanceEndpoint &endpoint, Handler handler) {
    Claim claim;
    try {
        const std::optional<sockaddr_un> address = socket_address(endpoint.socket);
        if (!address) {
            claim.error = ClaimError::failed;
            return claim;
        }
        FileDescriptor lock = take_lock(endpoint.lock, claim.error);
        if (!lock.valid()) return claim;
        // Holding the lock, the name is ours: whatever lies there was left
        // by an instance that is gone.
        unlink(endpoint.socket.c_str());
        FileDescriptor listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        FileDescriptor wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!listener.valid() || !wake.valid() ||
            bind(listener.get(), reinterpret_cast<const sockaddr *>(&*address), sizeof *address) !=
                0 ||
            listen(listener.get(), 64) != 0) {
            claim.error = ClaimError::failed;
            return claim;
        }
        auto state = std::make_unique<State>();
        state->endpoint = endpoint;
        state->handler = std::move(handler);
        state->lock = std::move(lock);
        state->listener = std::move(listener);
        state->wake = std::move(wake);
        State *raw = state.get();
        state->thread = std::thread([raw] { raw->run(); });
        claim.instance.reset(new PrimaryInstance(std::move(state)));
    } catch (...) {
        claim.instance.reset();
        claim.error = ClaimError::failed;
    }
    return claim;
}

std::size_t PrimaryInstance::close() {
    State &state = *state_;
    if (state.closed) return 0;
    state.closed = true;
    // No sender can connect once the name is gone; those that connected
    // before are still served below.
    unlink(state.endpoint.socket.c_str());
    const std::uint64_t one = 1;
    (void)!write(state.wake.get(), &one, sizeof one);
    if (state.thread.joinable()) state.thread.join();
    const std::size_t served = state.finish();
    state.listener.reset();
    // The lock file goes while still locked; a process that opened it
    // before sees, once it wins the lock, that the file is no longer the
    // one at the path, and starts over (take_lock).
    unlink(state.endpoint.lock.c_str());
    state.lock.reset();
    return served;
}

PrimaryInstance::~PrimaryInstance() { close(); }

bool fits_instance_message(const std::vector<std::string> &arguments) {
    std::size_t size = 0;
    for (const std::string &argument : arguments) {
        if (argument.find('\0') != std::string::npos) return false;
        size += argument.size() + 1;
        if (size > kMaxInstanceMessageBytes) return false;
    }
    return size > 0;
}

ForwardOutcome forward_to_instance(const InstanceEndpoint &endpoint,
                                   const std::vector<std::string> &arguments,
                                   std::chrono::milliseconds wait) {
    try {
        if (!fits_instance_message(arguments)) return ForwardOutcome::not_handled;
        std::string message;
        for (const std::string &argument : arguments) {
            message += argument;
            message += '\0';
        }
        const std::optional<sockaddr_un> address = socket_address(endpoint.socket);
        if (!address) return ForwardOutcome::no_instance;
        FileDescriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd.valid()) return ForwardOutcome::not_handled;
        // Non-blocking: a full listener queue (EAGAIN) is one more reason
        // to try again, not a wait without bound.
        if (connect(fd.get(), reinterpret_cast<const sockaddr *>(&*address), sizeof *address) != 0) {
            return ForwardOutcome::no_instance;
        }
        const Clock::time_point deadline = Clock::now() + wait;
        if (!send_all(fd.get(), message, deadline)) return ForwardOutcome::no_instance;
        shutdown(fd.get(), SHUT_WR);

        bool received = false;
        for (;;) {
            char byte = 0;
            const ssize_t got = recv(fd.get(), &byte, 1, MSG_DONTWAIT);
            if (got == 1) {
                if (byte == kReceived) {
                    received = true;
                    continue;
                }
                return byte == kHandled ? ForwardOutcome::handled : ForwardOutcome::not_handled;
            }
            if (got == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
                // The end without a word: the instance never took the message.
                return received ? ForwardOutcome::not_handled : ForwardOutcome::no_instance;
            }
            if (errno != EINTR && !wait_for(fd.get(), POLLIN, deadline)) {
                return ForwardOutcome::no_answer_in_time;
            }
        }
    } catch (...) {
        return ForwardOutcome::not_handled;
    }
}

}  // namespace platform
