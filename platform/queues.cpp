#include "platform/queues.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

namespace {

// Runs a task so that nothing it throws reaches the loop that runs it.
void run_guarded(std::string_view queue_name, const std::function<void()> &task) {
    try {
        task();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%.*s: a task threw: %s\n", static_cast<int>(queue_name.size()),
                     queue_name.data(), error.what());
    } catch (...) {
        std::fprintf(stderr, "%.*s: a task threw a non-standard exception\n",
                     static_cast<int>(queue_name.size()), queue_name.data());
    }
}

Clock::TimePoint due_time(Clock::TimePoint now, Clock::Duration delay) {
    if (delay <= Clock::Duration::zero()) {
        return now;
    }
    // Saturate instead of overflowing into the past.
    if (delay >= Clock::TimePoint::max() - now) {
        return Clock::TimePoint::max();
    }
    return now + delay;
}

}  // namespace

// ---------------------------------------------------------------- clocks

Clock::TimePoint ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualClock::advance(Duration by) {
    if (by <= Duration::zero()) {
        return;
    }
    std::lock_guard lock(mutex_);
    now_ = due_time(now_, by);
}

// ---------------------------------------------------------------- WorkItem

struct WorkItem::State {
    std::mutex mutex;
    std::function<void()> task;
    bool cancelled = false;
};

WorkItem::WorkItem(std::function<void()> task) : state_(std::make_shared<State>()) {
    state_->task = std::move(task);
}

void WorkItem::cancel() {
    std::function<void()> released;
    {
        std::lock_guard lock(state_->mutex);
        state_->cancelled = true;
        released = std::move(state_->task);
        state_->task = nullptr;
    }
    // `released` is destroyed here, outside the lock: what it captured may
    // itself touch this item.
}

bool WorkItem::cancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

void WorkItem::perform() const { try_perform(); }

bool WorkItem::try_perform() const {
    std::function<void()> task;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled || !state_->task) {
            return false;
        }
        // Taking the task out makes it run at most once, and lets it cancel
        // or perform its own item without deadlock.
        task = std::move(state_->task);
        state_->task = nullptr;
    }
    task();
    return true;
}

// ---------------------------------------------------------------- MainQueue

namespace {

struct Entry {
    Clock::TimePoint due;
    std::uint64_t sequence;
    WorkItem item;
};

// Orders the heap so that the earliest due time, then the earliest queued,
// is at the front.
bool later(const Entry &a, const Entry &b) {
    if (a.due != b.due) {
        return a.due > b.due;
    }
    return a.sequence > b.sequence;
}

// How often run() looks at a clock it cannot sleep to.
constexpr std::chrono::milliseconds manual_clock_poll{1};

}  // namespace

struct MainQueue::State {
    std::shared_ptr<const Clock> clock;
    bool system_clock = false;

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::vector<Entry> heap;
    std::uint64_t next_sequence = 0;
    bool stop_requested = false;

    // The thread running the queue now (depth > 0) or last.
    std::atomic<std::thread::id> runner{};
    int depth = 0;  // guarded by mutex

    void push(Clock::Duration delay, WorkItem item) {
        std::shared_ptr<const std::function<void()>> handler;
        {
            std::lock_guard lock(mutex);
            // The clock is read under the lock so that due times and
            // sequence numbers agree on what was queued first.
            heap.push_back(Entry{due_time(clock->now(), delay), next_sequence++, std::move(item)});
            std::push_heap(heap.begin(), heap.end(), later);
            handler = wake_handler;
        }
        wake.notify_all();
        if (handler) (*handler)();
    }

    std::shared_ptr<const std::function<void()>> wake_handler;  // guarded by mutex

    // Takes the first task that is due; caller holds the lock.
    std::optional<WorkItem> pop_due(Clock::TimePoint now) {
        if (heap.empty() || heap.front().due > now) {
            return std::nullopt;
        }
        std::pop_heap(heap.begin(), heap.end(), later);
        WorkItem item = std::move(heap.back().item);
        heap.pop_back();
        return item;
    }

    // Claims the queue for the calling thread; false while another thread
    // runs it.
    bool enter(std::string_view what) {
        const auto self = std::this_thread::get_id();
        std::lock_guard lock(mutex);
        if (depth > 0 && runner.load() != self) {
            std::fprintf(stderr, "MainQueue: %.*s refused: another thread is running the queue\n",
                         static_cast<int>(what.size()), what.data());
            return false;
        }
        ++depth;
        runner.store(self);
        return true;
    }

    void leave() {
        std::lock_guard lock(mutex);
        --depth;
    }

    enum class Step { idle, ran, skipped };

    // Runs the first due task, if any. A cancelled item is skipped.
    Step run_one() {
        std::optional<WorkItem> item;
        {
            std::lock_guard lock(mutex);
            item = pop_due(clock->now());
        }
        if (!item) {
            return Step::idle;
        }
        bool ran = true;  // stays true when the task throws: it did run
        run_guarded("MainQueue", [&] { ran = item->try_perform(); });
        return ran ? Step::ran : Step::skipped;
    }

    // Holds the queue for one run, released however the run ends.
    class Scope {
    public:
        Scope(State &state, std::string_view what) : state_(state), entered_(state.enter(what)) {}
        ~Scope() {
            if (entered_) {
                state_.leave();
            }
        }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;
        bool entered() const { return entered_; }

    private:
        State &state_;
        bool entered_;
    };
};

MainQueue &MainQueue::shared() {
    static MainQueue *const queue = new MainQueue();
    return *queue;
}

MainQueue::MainQueue(std::shared_ptr<const Clock> clock) : state_(std::make_unique<State>()) {
    if (!clock) {
        clock = std::make_shared<SystemClock>();
    }
    state_->system_clock = dynamic_cast<const SystemClock *>(clock.get()) != nullptr;
    state_->clock = std::move(clock);
}

MainQueue::~MainQueue() = default;

void MainQueue::async(std::function<void()> task) {
    if (task) {
        state_->push(Clock::Duration::zero(), WorkItem(std::move(task)));
    }
}

WorkItem MainQueue::async_after(Clock::Duration delay, std::function<void()> task) {
    const bool empty = !task;
    WorkItem item(std::move(task));
    if (!empty) {
        state_->push(delay, item);
    }
    return item;
}

void MainQueue::async_after(Clock::Duration delay, WorkItem item) {
    state_->push(delay, std::move(item));
}

std::optional<Clock::TimePoint> MainQueue::next_due_time() const {
    std::lock_guard lock(state_->mutex);
    if (state_->heap.empty()) return std::nullopt;
    return state_->heap.front().due;
}

void MainQueue::set_wake_handler(std::function<void()> handler) {
    auto shared = handler ? std::make_shared<const std::function<void()>>(std::move(handler)) : nullptr;
    std::lock_guard lock(state_->mutex);
    state_->wake_handler = std::move(shared);
}

std::size_t MainQueue::run_until_idle() {
    State::Scope scope(*state_, "run_until_idle");
    if (!scope.entered()) {
        return 0;
    }
    std::size_t count = 0;
    for (;;) {
        const auto step = state_->run_one();
        if (step == State::Step::idle) {
            return count;
        }
        count += step == State::Step::ran ? 1 : 0;
    }
}

void MainQueue::run() {
    State::Scope scope(*state_, "run");
    if (!scope.entered()) {
        return;
    }
    State &s = *state_;
    for (;;) {
        {
            std::unique_lock lock(s.mutex);
            if (s.stop_requested) {
                s.stop_requested = false;
                return;
            }
            const auto now = s.clock->now();
            if (s.heap.empty()) {
                s.wake.wait(lock);
                continue;
            }
            const auto due = s.heap.front().due;
            if (due > now) {
                if (s.system_clock) {
                    // Bounded so that a far-off due time cannot overflow the
                    // wait; the loop simply sleeps again.
                    const auto limit = std::chrono::steady_clock::now() + std::chrono::hours(1);
                    s.wake.wait_until(lock, std::min(due, limit));
                } else {
                    s.wake.wait_for(lock, manual_clock_poll);
                }
                continue;
            }
        }
        s.run_one();
    }
}

void MainQueue::stop() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stop_requested = true;
    }
    state_->wake.notify_all();
}

bool MainQueue::on_queue_thread() const {
    return state_->runner.load() == std::this_thread::get_id();
}

const Clock &MainQueue::clock() const { return *state_->clock; }

// ---------------------------------------------------------------- GlobalQueue

struct GlobalQueue::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    std::size_t running = 0;
    bool stopping = false;
    std::vector<std::thread> workers;

    void work() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stopping || !tasks.empty(); });
                if (tasks.empty()) {
                    return;  // stopping, and nothing left to finish
                }
                task = std::move(tasks.front());
                tasks.pop_front();
                ++running;
            }
            run_guarded("GlobalQueue", task);
            std::lock_guard lock(mutex);
            --running;
        }
    }
};

bool GlobalQueue::idle() const {
    std::lock_guard lock(state_->mutex);
    return state_->tasks.empty() && state_->running == 0;
}

GlobalQueue &GlobalQueue::shared() {
    static GlobalQueue *const queue = [] {
        const std::size_t hardware = std::thread::hardware_concurrency();
        return new GlobalQueue(std::clamp<std::size_t>(hardware, 2, 8));
    }();
    return *queue;
}

GlobalQueue::GlobalQueue(std::size_t workers) : state_(std::make_unique<State>()) {
    workers = std::max<std::size_t>(workers, 1);
    state_->workers.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
        try {
            state_->workers.emplace_back([state = state_.get()] { state->work(); });
        } catch (const std::system_error &error) {
            // Go on with the workers that did start rather than fail.
            std::fprintf(stderr, "GlobalQueue: could not start a worker: %s\n", error.what());
            break;
        }
    }
}

GlobalQueue::~GlobalQueue() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    for (auto &worker : state_->workers) {
        worker.join();
    }
}

void GlobalQueue::async(std::function<void()> task) {
    if (!task) {
        return;
    }
    if (state_->workers.empty()) {
        run_guarded("GlobalQueue", task);
        return;
    }
    {
        std::lock_guard lock(state_->mutex);
        state_->tasks.push_back(std::move(task));
    }
    state_->wake.notify_one();
}

std::size_t GlobalQueue::worker_count() const { return state_->workers.size(); }

}  // namespace platform
