// Named notifications without payload, in two reaches:
//  - system-wide: between processes, like Darwin notifications. Posting
//    touches a file named after the notification in a folder of the group
//    container; one watcher thread per process sees it through inotify and
//    calls the observers. Deliveries may coalesce.
//  - in-process: a notification centre for named events inside one program.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// Keeps an observation alive; destroying or cancelling it stops delivery.
// Safe to destroy from inside its own callback.
class Observation {
public:
    Observation() = default;
    explicit Observation(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Observation(Observation &&other) noexcept : cancel_(std::move(other.cancel_)) {
        other.cancel_ = nullptr;
    }
    Observation &operator=(Observation &&other) noexcept {
        if (this != &other) {
            cancel();
            cancel_ = std::move(other.cancel_);
            other.cancel_ = nullptr;
        }
        return *this;
    }
    Observation(const Observation &) = delete;
    Observation &operator=(const Observation &) = delete;
    ~Observation() { cancel(); }

    void cancel() {
        if (cancel_) {
            auto cancel = std::move(cancel_);
            cancel_ = nullptr;
            cancel();
        }
    }
    bool active() const { return static_cast<bool>(cancel_); }

private:
    std::function<void()> cancel_;
};

class SystemNotificationCenter {
public:
    // The process-wide centre over <group container>/Notifications; when the
    // container cannot be had, over a folder in the private temp folder.
    static SystemNotificationCenter &shared();

    // A centre over its own folder (created when missing), for tests.
    explicit SystemNotificationCenter(std::filesystem::path folder);
    ~SystemNotificationCenter();
    SystemNotificationCenter(const SystemNotificationCenter &) = delete;
    SystemNotificationCenter &operator=(const SystemNotificationCenter &) = delete;

    // Delivers `name` to its observers in every process watching this folder,
    // this one included. Never blocks on observers.
    void post(std::string_view name);

    // Calls `callback` on the centre's watcher thread each time `name` is
    // posted (several posts close together may arrive as one).
    // A post made after observe() returns is delivered at least once. Once
    // the observation is cancelled the callback is not called again; a cancel
    // from another thread waits until a call under way has returned.
    // Callbacks may observe, cancel and post. Empty names are ignored.
    [[nodiscard]] Observation observe(std::string_view name, std::function<void()> callback);

    const std::filesystem::path &folder() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

class InProcessNotificationCenter {
public:
    static InProcessNotificationCenter &shared();

    // Calls every observer of `name` synchronously on the posting thread.
    // Observers added by a callback are called from the next post on; one
    // cancelled by a callback is not called any more, even in this post.
    void post(std::string_view name);
    [[nodiscard]] Observation observe(std::string_view name, std::function<void()> callback);

private:
    struct State;
    std::shared_ptr<State> state_ = make_state();
    static std::shared_ptr<State> make_state();
};

}  // namespace platform
