// A small HTTP/1.1 server on 127.0.0.1 for tests: one thread per
// connection, one request per connection, answers given by the test.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace test_support {

// Writes all of `data`; false when the peer has gone.
inline bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// A whole response with a Content-Length (and a Content-Type when given).
inline std::string http_answer(int status, std::string_view type, std::string_view body) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\nConnection: close\r\n";
    if (!type.empty()) head += "Content-Type: " + std::string(type) + "\r\n";
    return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// A socket listening on 127.0.0.1 at a port the system chose, with that
// port; fd -1 when it could not be opened.
struct LoopbackListener {
    int fd = -1;
    int port = 0;
};

inline LoopbackListener listen_on_loopback(int backlog) {
    LoopbackListener listener;
    listener.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener.fd < 0) return listener;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto *raw = reinterpret_cast<sockaddr *>(&address);
    if (bind(listener.fd, raw, length) != 0 || listen(listener.fd, backlog) != 0 ||
        getsockname(listener.fd, raw, &length) != 0) {
        close(listener.fd);
        return {};
    }
    listener.port = ntohs(address.sin_port);
    return listener;
}

// Takes connections and never answers: a fetch from it lasts until the
// fetch's own time limit.
class SilentListener {
public:
    SilentListener() : listener_(listen_on_loopback(8)) {}
    ~SilentListener() {
        if (listener_.fd >= 0) close(listener_.fd);
    }
    SilentListener(const SilentListener &) = delete;
    SilentListener &operator=(const SilentListener &) = delete;

    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(listener_.port) + std::string(path);
    }

private:
    LoopbackListener listener_;
};

struct SeenRequest {
    std::string path;  // as written in the request line
    std::string head;  // the request line and headers, with their final CR LF
};

class LoopbackHttpServer {
public:
    // Answers one request on `fd`; the connection is closed afterwards.
    using Handler = std::function<void(int fd, const SeenRequest &request)>;

    explicit LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
        const LoopbackListener listener = listen_on_loopback(64);
        listener_ = listener.fd;
        port_ = static_cast<std::uint16_t>(listener.port);
        if (listener_ < 0) return;
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~LoopbackHttpServer() {
        stopping_ = true;
        if (acceptor_.joinable()) acceptor_.join();
        // No worker is added once the acceptor is gone. They are joined
        // without the lock: a worker still counting its request takes it.
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(mutex_);
            workers.swap(workers_);
        }
        for (auto &worker : workers) worker.join();
        if (listener_ >= 0) close(listener_);
    }
    LoopbackHttpServer(const LoopbackHttpServer &) = delete;
    LoopbackHttpServer &operator=(const LoopbackHttpServer &) = delete;

    std::uint16_t port() const { return port_; }
    std::string url(std::string_view path, std::string_view host = "127.0.0.1") const {
        return "http://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
    }
    int connections() const { return connections_; }
    int requests(const std::string &path) const {
        std::lock_guard lock(mutex_);
        const auto found = requests_.find(path);
        return found == requests_.end() ? 0 : found->second;
    }
    bool stopping() const { return stopping_; }

    // Waits for readable data while the server runs; false on stop or after 5 s.
    bool wait_readable(int fd) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
            pollfd waiting{fd, POLLIN, 0};
            if (poll(&waiting, 1, 20) > 0) return true;
        }
        return false;
    }

private:
    void accept_loop() {
        while (!stopping_) {
            pollfd waiting{listener_, POLLIN, 0};
            if (poll(&waiting, 1, 20) <= 0) continue;
            const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            ++connections_;
            std::lock_guard lock(mutex_);
            workers_.emplace_back([this, client] {
                serve(client);
                close(client);
            });
        }
    }

    void serve(int fd) {
        const timeval send_limit{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
        std::string request;
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            if (!wait_readable(fd)) return;
            char buffer[4096];
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        const auto start = request.find(' ') + 1;
        SeenRequest seen{request.substr(start, request.find(' ', start) - start),
                         request.substr(0, request.find("\r\n\r\n") + 2)};
        {
            std::lock_guard lock(mutex_);
            ++requests_[seen.path];
        }
        handler_(fd, seen);
    }

    Handler handler_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::map<std::string, int> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace test_support
