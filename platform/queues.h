// Work queues: the main queue, which one thread runs and on which all user
// interface state lives, and a global pool for background work.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

// Monotonic time as the queues see it.
class Clock {
public:
    using Duration = std::chrono::nanoseconds;
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
};

class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
};

// A clock that moves only when told to; for tests.
class ManualClock final : public Clock {
public:
    TimePoint now() const override;
    void advance(Duration by);

private:
    mutable std::mutex mutex_;
    TimePoint now_{};
};

// A task that can be cancelled before it runs. Copies share one state.
class WorkItem {
public:
    explicit WorkItem(std::function<void()> task);
    void cancel();
    bool cancelled() const;
    // Runs the task unless cancelled; a task runs at most once.
    void perform() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

class MainQueue {
public:
    // The process's main queue, on the system clock.
    static MainQueue &shared();

    explicit MainQueue(std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>());
    ~MainQueue();
    MainQueue(const MainQueue &) = delete;
    MainQueue &operator=(const MainQueue &) = delete;

    // Queue work from any thread. Tasks run in the order they were queued
    // (delayed ones when due, in due-time order, ties in queueing order).
    void async(std::function<void()> task);
    WorkItem async_after(Clock::Duration delay, std::function<void()> task);
    void async_after(Clock::Duration delay, WorkItem item);

    // Runs, on the calling thread, every task that is due, including tasks
    // those tasks queue and that are due; returns how many ran. The calling
    // thread becomes the queue's thread.
    std::size_t run_until_idle();
    // Runs tasks as they become due until stop() is called.
    void run();
    void stop();

    // Whether the calling thread is the one that runs this queue.
    bool on_queue_thread() const;

    const Clock &clock() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A small pool of worker threads (at least two) for background work.
class GlobalQueue {
public:
    static GlobalQueue &shared();
    explicit GlobalQueue(std::size_t workers);
    ~GlobalQueue();  // finishes queued tasks, then joins
    GlobalQueue(const GlobalQueue &) = delete;
    GlobalQueue &operator=(const GlobalQueue &) = delete;

    void async(std::function<void()> task);
    std::size_t worker_count() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform
