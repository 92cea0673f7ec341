#include "platform/notifications.h"

#include "platform/group_container.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;

using Callback = std::shared_ptr<const std::function<void()>>;
// Observers of one name, by observation id; ordered so that delivery follows
// the order of observe() calls.
using ObserverMap = std::map<std::uint64_t, Callback>;

// Long names are cut and tagged with a hash so that the file name stays well
// under NAME_MAX (255).
constexpr std::size_t kMaxFileNameLength = 200;
constexpr std::size_t kTruncatedPrefixLength = 160;

// Posts that the watcher turns into deliveries. IN_CLOSE_WRITE is what post()
// produces; IN_ATTRIB covers posters that only touch the time stamps, and
// IN_MOVED_TO posters that rename a file into place.
constexpr std::uint32_t kPostEvents = IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_TO;

// How often a watcher without a working watch tries to get one back.
constexpr int kRewatchIntervalMs = 1000;

bool is_safe_file_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '_' || c == '-';
}

void append_escaped(std::string &out, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
}

std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : text) {
        hash = (hash ^ c) * 1099511628211ULL;
    }
    return hash;
}

// The file that stands for a notification name. Injective: '%' itself is
// escaped, "." and ".." are escaped whole, and '~' (never produced otherwise)
// marks a shortened long name.
std::string file_name_for(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (unsigned char c : name) {
        if (is_safe_file_char(c)) {
            out += static_cast<char>(c);
        } else {
            append_escaped(out, c);
        }
    }
    if (out == "." || out == "..") {
        out.clear();
        for (std::size_t i = 0; i < name.size(); ++i) {
            append_escaped(out, '.');
        }
    }
    if (out.size() > kMaxFileNameLength) {
        std::uint64_t hash = fnv1a(name);
        out.resize(kTruncatedPrefixLength);
        out += '~';
        for (int shift = 60; shift >= 0; shift -= 4) {
            out += "0123456789abcdef"[(hash >> shift) & 0x0F];
        }
    }
    return out;
}

void call_quietly(const Callback &callback) {
    try {
        (*callback)();
    } catch (...) {
        // An observer's failure is its own; it must not end delivery to others.
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// SystemNotificationCenter

struct SystemNotificationCenter::State {
    explicit State(fs::path notify_folder) : folder(std::move(notify_folder)) {}
    ~State() {
        if (inotify_fd >= 0) {
            close(inotify_fd);
        }
        if (wake_fd >= 0) {
            close(wake_fd);
        }
    }
    State(const State &) = delete;
    State &operator=(const State &) = delete;

    const fs::path folder;

    std::mutex mutex;
    std::condition_variable callback_finished;
    // Guarded by mutex.
    std::map<std::string, ObserverMap> observers;  // by file name
    std::uint64_t next_id = 1;
    std::uint64_t running_id = 0;  // the observation whose callback runs now
    bool started = false;
    std::thread watcher;
    std::thread::id watcher_id;
    pid_t watcher_pid = 0;

    std::atomic<bool> stopping{false};
    // Set up before the watcher starts; afterwards only the watcher uses them.
    int wake_fd = -1;
    int inotify_fd = -1;
    int watch = -1;

    void start_locked(const std::shared_ptr<State> &self);
    void stop();
    void cancel(std::uint64_t id, const std::string &file);

    bool add_watch();
    void run();
    void read_events(std::set<std::string> &files, bool &everything);
    void deliver(const std::set<std::string> &files, bool everything);
};

bool SystemNotificationCenter::State::add_watch() {
    if (inotify_fd < 0) {
        inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotify_fd < 0) {
            return false;
        }
    }
    watch = inotify_add_watch(inotify_fd, folder.c_str(),
                              kPostEvents | IN_MOVE_SELF | IN_ONLYDIR);
    return watch >= 0;
}

// The watch is added here, before observe() returns, so that a post made
// right after observe() is already seen.
void SystemNotificationCenter::State::start_locked(const std::shared_ptr<State> &self) {
    if (started || folder.empty()) {
        return;
    }
    if (wake_fd < 0) {
        wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wake_fd < 0) {
            return;
        }
    }
    if (watch < 0) {
        add_watch();
    }
    try {
        // The thread holds the state so that a centre destroyed from inside
        // a callback leaves the running thread something to finish with.
        watcher = std::thread([self] { self->run(); });
    } catch (const std::system_error &) {
        return;  // tried again at the next observe()
    }
    watcher_id = watcher.get_id();
    watcher_pid = getpid();
    started = true;
}

void SystemNotificationCenter::State::stop() {
    std::thread thread;
    {
        std::lock_guard lock(mutex);
        if (!started) {
            return;
        }
        thread = std::move(watcher);
    }
    if (watcher_pid != getpid()) {
        // A forked child: the thread and its wake-up belong to the parent.
        thread.detach();
        return;
    }
    stopping = true;
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = write(wake_fd, &one, sizeof one);
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();  // destroyed from one of its own callbacks
    } else {
        thread.join();
    }
}

void SystemNotificationCenter::State::cancel(std::uint64_t id, const std::string &file) {
    std::unique_lock lock(mutex);
    if (auto it = observers.find(file); it != observers.end()) {
        it->second.erase(id);
        if (it->second.empty()) {
            observers.erase(it);
        }
    }
    // Once cancel() returns the callback is not running and never runs again,
    // so whatever it captured may go. A callback cancelling itself runs on the
    // watcher and must not wait for itself; nor can a forked child, whose
    // copy of the state has no watcher to wait for.
    if (std::this_thread::get_id() != watcher_id && watcher_pid == getpid()) {
        callback_finished.wait(lock, [&] { return running_id != id; });
    }
}

void SystemNotificationCenter::State::run() {
    while (!stopping) {
        bool everything = false;
        if (watch < 0 && add_watch()) {
            everything = true;  // posts may have been missed while unwatched
        }
        std::set<std::string> files;
        if (!everything) {
            pollfd fds[2] = {{wake_fd, POLLIN, 0}, {inotify_fd, POLLIN, 0}};
            int ready = poll(fds, 2, watch < 0 ? kRewatchIntervalMs : -1);
            if (ready < 0 && errno != EINTR) {
                // Only transient failures (ENOMEM) are possible here; pause
                // instead of spinning.
                std::this_thread::sleep_for(std::chrono::milliseconds(kRewatchIntervalMs));
                continue;
            }
            if (ready <= 0 || stopping) {
                continue;
            }
            if (fds[0].revents != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] auto got = read(wake_fd, &count, sizeof count);
            }
            if (fds[1].revents != 0) {
                read_events(files, everything);
            }
        }
        deliver(files, everything);
    }
}

void SystemNotificationCenter::State::read_events(std::set<std::string> &files, bool &everything) {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        ssize_t length = read(inotify_fd, buffer, sizeof buffer);
        if (length <= 0) {
            return;  // drained (EAGAIN) or failed; poll tells us when there is more
        }
        std::size_t offset = 0;
        while (offset + sizeof(inotify_event) <= static_cast<std::size_t>(length)) {
            inotify_event event{};
            std::memcpy(&event, buffer + offset, sizeof event);
            const char *name = buffer + offset + sizeof(inotify_event);
            offset += sizeof(inotify_event) + event.len;

            if ((event.mask & IN_Q_OVERFLOW) != 0) {
                everything = true;
            } else if (event.wd != watch) {
                continue;  // left over from a watch given up earlier
            } else if ((event.mask & (IN_IGNORED | IN_MOVE_SELF)) != 0) {
                // The folder went away or moved; posters recreate it at the
                // old path, so watch that path again once it is back.
                inotify_rm_watch(inotify_fd, watch);
                watch = -1;
            } else if ((event.mask & kPostEvents) != 0 && event.len > 0) {
                files.insert(std::string(name, strnlen(name, event.len)));
            }
        }
    }
}

void SystemNotificationCenter::State::deliver(const std::set<std::string> &files, bool everything) {
    struct Pending {
        std::string file;  // a copy: the map entry may go while callbacks run
        std::uint64_t id;
        Callback callback;
    };
    std::vector<Pending> pending;
    {
        std::lock_guard lock(mutex);
        for (const auto &[file, by_id] : observers) {
            if (everything || files.count(file) != 0) {
                for (const auto &[id, callback] : by_id) {
                    pending.push_back({file, id, callback});
                }
            }
        }
    }
    // Callbacks run without the lock so that they may observe, cancel or
    // post. An observer cancelled meanwhile is skipped.
    for (auto &item : pending) {
        {
            std::lock_guard lock(mutex);
            if (stopping) {
                return;
            }
            auto it = observers.find(item.file);
            if (it == observers.end() || it->second.count(item.id) == 0) {
                continue;
            }
            running_id = item.id;
        }
        call_quietly(item.callback);
        {
            std::lock_guard lock(mutex);
            running_id = 0;
        }
        callback_finished.notify_all();
    }
}

SystemNotificationCenter &SystemNotificationCenter::shared() {
    static SystemNotificationCenter center([] {
        if (auto container = group_container()) {
            return *container / "Notifications";
        }
        if (auto temp = private_temp_folder()) {
            return *temp / "notifications";
        }
        return fs::path();  // nowhere safe: posts and observations do nothing
    }());
    return center;
}

SystemNotificationCenter::SystemNotificationCenter(fs::path folder)
    : state_(std::make_shared<State>(std::move(folder))) {
    if (!state_->folder.empty()) {
        std::error_code error;
        fs::create_directories(state_->folder, error);
    }
}

SystemNotificationCenter::~SystemNotificationCenter() { state_->stop(); }

void SystemNotificationCenter::post(std::string_view name) {
    if (name.empty() || state_->folder.empty()) {
        return;
    }
    const fs::path file = state_->folder / file_name_for(name);
    // Opening for writing and closing is what watchers see (IN_CLOSE_WRITE);
    // the truncation also moves the time stamp. No link is followed, and a
    // FIFO planted under the name cannot block us.
    constexpr int kFlags =
        O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = open(file.c_str(), kFlags, 0600);
    if (fd < 0 && errno == ENOENT) {
        std::error_code error;
        fs::create_directories(state_->folder, error);
        fd = open(file.c_str(), kFlags, 0600);
    }
    if (fd >= 0) {
        close(fd);
    }
}

Observation SystemNotificationCenter::observe(std::string_view name,
                                              std::function<void()> callback) {
    if (name.empty() || !callback) {
        return Observation();
    }
    std::string file = file_name_for(name);
    auto shared_callback = std::make_shared<const std::function<void()>>(std::move(callback));
    std::uint64_t id = 0;
    {
        std::lock_guard lock(state_->mutex);
        id = state_->next_id++;
        state_->observers[file].emplace(id, std::move(shared_callback));
        state_->start_locked(state_);
    }
    std::weak_ptr<State> weak = state_;
    return Observation([weak, id, file = std::move(file)] {
        if (auto state = weak.lock()) {
            state->cancel(id, file);
        }
    });
}

const fs::path &SystemNotificationCenter::folder() const { return state_->folder; }

// ---------------------------------------------------------------------------
// InProcessNotificationCenter

struct InProcessNotificationCenter::State {
    std::mutex mutex;
    std::map<std::string, ObserverMap, std::less<>> observers;
    std::uint64_t next_id = 1;

    bool registered(std::string_view name, std::uint64_t id) {
        std::lock_guard lock(mutex);
        auto it = observers.find(name);
        return it != observers.end() && it->second.count(id) != 0;
    }
};

std::shared_ptr<InProcessNotificationCenter::State> InProcessNotificationCenter::make_state() {
    return std::make_shared<State>();
}

InProcessNotificationCenter &InProcessNotificationCenter::shared() {
    static InProcessNotificationCenter center;
    return center;
}

void InProcessNotificationCenter::post(std::string_view name) {
    std::vector<std::pair<std::uint64_t, Callback>> snapshot;
    {
        std::lock_guard lock(state_->mutex);
        auto it = state_->observers.find(name);
        if (it == state_->observers.end()) {
            return;
        }
        snapshot.assign(it->second.begin(), it->second.end());
    }
    // Called from a copy and without the lock: a callback may cancel itself or
    // others, observe, or post again. One cancelled meanwhile is skipped.
    for (const auto &[id, callback] : snapshot) {
        if (state_->registered(name, id)) {
            call_quietly(callback);
        }
    }
}

Observation InProcessNotificationCenter::observe(std::string_view name,
                                                 std::function<void()> callback) {
    if (!callback) {
        return Observation();
    }
    auto shared_callback = std::make_shared<const std::function<void()>>(std::move(callback));
    std::uint64_t id = 0;
    {
        std::lock_guard lock(state_->mutex);
        id = state_->next_id++;
        auto it = state_->observers.find(name);
        if (it == state_->observers.end()) {
            it = state_->observers.emplace(std::string(name), ObserverMap{}).first;
        }
        it->second.emplace(id, std::move(shared_callback));
    }
    std::weak_ptr<State> weak = state_;
    return Observation([weak, id, key = std::string(name)] {
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            if (auto it = state->observers.find(key); it != state->observers.end()) {
                it->second.erase(id);
                if (it->second.empty()) {
                    state->observers.erase(it);
                }
            }
        }
    });
}

}  // namespace platform
