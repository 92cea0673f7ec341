// Work queues: the main queue, which one thread runs and on which all user
// interface state lives, and a global pool for background work.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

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

// A clock that moves only when told to; for tests. It starts at the epoch of
// the steady clock. Thread-safe.
class ManualClock final : public Clock {
public:
    TimePoint now() const override;
    // Negative amounts are ignored: the queues rely on time never going back.
    void advance(Duration by);

private:
    mutable std::mutex mutex_;
    TimePoint now_{};
};

// A task that can be cancelled before it runs. Copies share one state.
// Thread-safe; the task may cancel or perform its own item while it runs.
class WorkItem {
public:
    explicit WorkItem(std::function<void()> task);
    // Cancelling also releases the task (and what it captured) unless it has
    // already started.
    void cancel();
    bool cancelled() const;
    // Runs the task unless cancelled; a task runs at most once. An exception
    // thrown by the task reaches the caller.
    void perform() const;
    // As perform(); returns whether the task ran (false when cancelled, empty
    // or already taken by another perform).
    bool try_perform() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// A run loop driven by the thread that calls run() or run_until_idle().
//
// The queue's thread: the thread that last started run() or run_until_idle()
// stays the queue's thread after the call returns, until another thread runs
// the queue; before the first run no thread is. One thread runs the queue at
// a time: while one runs it, run()/run_until_idle() from another thread
// return at once (noting it on stderr). A task may run the queue again from
// inside (nested).
//
// An exception thrown by a task is caught and noted on stderr; the queue goes
// on with the next task.
class MainQueue {
public:
    // The process's main queue, on the system clock. Never destroyed, so that
    // background work finishing during exit can still post to it.
    static MainQueue &shared();

    // A null clock is taken as the system clock.
    explicit MainQueue(std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>());
    // Drops the tasks that have not run. Must not run while a thread runs
    // the queue.
    ~MainQueue();
    MainQueue(const MainQueue &) = delete;
    MainQueue &operator=(const MainQueue &) = delete;

    // Queue work from any thread. Tasks run in the order they were queued
    // (delayed ones when due, in due-time order, ties in queueing order).
    // A task is due at clock().now() + delay (a negative delay counts as 0;
    // a delay past the end of time never comes due). Empty tasks are ignored.
    void async(std::function<void()> task);
    WorkItem async_after(Clock::Duration delay, std::function<void()> task);
    void async_after(Clock::Duration delay, WorkItem item);

    // Runs, on the calling thread, every task that is due, including tasks
    // those tasks queue and that are due; returns how many ran. The calling
    // thread becomes the queue's thread.
    std::size_t run_until_idle();
    // Runs tasks as they become due until stop() is called. Between tasks it
    // sleeps on a condition variable until the next due time or a new task.
    // With any clock other than SystemClock (a ManualClock, say) the due time
    // cannot be slept to: run() then wakes for new tasks and stop(), and
    // while delayed tasks wait it also looks at the clock again every
    // millisecond, so advancing a manual clock from another thread is seen.
    void run();
    // Ends run() after the task in progress, from any thread (a task too).
    // Tasks not yet run stay queued. A stop() while no run() is active makes
    // the next run() return at once.
    void stop();

    // Whether the calling thread is the one that runs this queue.
    bool on_queue_thread() const;

    // For an outer event loop that runs the queue: the due time of the
    // earliest queued task (nullopt when none is queued), and a handler
    // called on the queuing thread, after the task is in, each time one is
    // queued (so that the loop can wake). Thread-safe; an empty handler
    // removes it.
    std::optional<Clock::TimePoint> next_due_time() const;
    void set_wake_handler(std::function<void()> handler);

    const Clock &clock() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A small pool of worker threads (at least two) for background work.
// Tasks start in FIFO order. An exception thrown by a task is caught and
// noted on stderr.
class GlobalQueue {
public:
    // max(2, hardware threads) workers, at most 8. Never destroyed: the
    // process does not wait for background work at exit.
    static GlobalQueue &shared();
    // At least one worker. Should no thread start at all, async() runs tasks
    // on the caller's thread.
    explicit GlobalQueue(std::size_t workers);
    ~GlobalQueue();  // finishes queued tasks, then joins
    GlobalQueue(const GlobalQueue &) = delete;
    GlobalQueue &operator=(const GlobalQueue &) = delete;

    void async(std::function<void()> task);
    std::size_t worker_count() const;
    // No task is queued or running (a snapshot: one may be queued next).
    bool idle() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform
