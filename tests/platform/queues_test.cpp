/*
 * Tests a main queue, which runs tasks by due time on whichever thread drives it, a pool of worker
 * threads, and the work items that the main queue hands out. Tests with a manual clock drain the
 * queue on their own thread and move time by hand, so order and due times are exact. Threaded
 * tests put run() on a Runner's thread and use latches or polling with deadlines, so a failure
 * does not hang them. Results kept in plain variables are read only once the writing thread is
 * joined, parked or known to be past the write.
 */
#include "platform/queues.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "eventually.h"

using namespace std::chrono_literals;
using platform::Clock;
using platform::GlobalQueue;
using platform::MainQueue;
using platform::ManualClock;
using platform::WorkItem;

namespace {

// Generous on purpose: a passing test does not wait this long, and a slow machine should not fail.
constexpr auto kDeadline = 5s;

// Polls until the condition holds or the deadline passes.
using test_support::eventually;

// A count-down latch whose waits give up after the deadline.
class Latch {
public:
    explicit Latch(int count) : left_(count) {}
    void arrive() {
        std::lock_guard lock(mutex_);
        // Compares with <= so that arrivals beyond the count do no harm; the latch stays open once
        // it has opened.
        if (--left_ <= 0) {
            // Notified under the lock, so a waiter cannot return and destroy the condition
            // variable while it is being notified.
            opened_.notify_all();
        }
    }
    bool wait() {
        std::unique_lock lock(mutex_);
        return opened_.wait_for(lock, kDeadline, [&] { return left_ <= 0; });
    }
    // With a latch of N and N threads calling this, none goes on until the last has arrived, which
    // makes them start nearly together.
    bool arrive_and_wait() {
        arrive();
        return wait();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    int left_;
};

// Runs a queue's run() on its own thread. A run() that does not return in
// time fails the test instead of hanging it: the thread is then left behind,
// holding its own reference to the queue.
class Runner {
public:
    explicit Runner(std::shared_ptr<MainQueue> queue) : queue_(std::move(queue)) {
        // Shared with the thread, because a detached thread may set the value after this Runner is
        // gone.
        auto finished = std::make_shared<std::promise<void>>();
        finished_ = finished->get_future();
        // Captures copies of the two shared pointers and not `this`, so the thread depends on
        // nothing that dies with the Runner.
        thread_ = std::thread([queue = queue_, finished] {
            queue->run();
            finished->set_value();
        });
        // Kept separately, since a joined std::thread no longer reports its id.
        id_ = thread_.get_id();
    }
    Runner(const Runner &) = delete;
    Runner &operator=(const Runner &) = delete;
    ~Runner() {
        // Once finished() has joined the thread, no further stop() is sent that could end a later
        // run() of the same queue. A thread that is still joinable must be detached, or its
        // destructor would terminate the program.
        if (thread_.joinable() && !stop_and_join()) {
            thread_.detach();
        }
    }

    std::thread::id id() const { return id_; }

    // Whether run() returned within the deadline.
    bool finished() {
        // An earlier call already joined the thread, so the answer stays true.
        if (!thread_.joinable()) {
            return true;
        }
        // std::thread::join() has no time limit; the future supplies one, and the join after it is
        // then short.
        if (finished_.wait_for(kDeadline) != std::future_status::ready) {
            return false;
        }
        thread_.join();
        return true;
    }
    bool stop_and_join() {
        queue_->stop();
        return finished();
    }

private:
    std::shared_ptr<MainQueue> queue_;
    std::future<void> finished_;
    std::thread thread_;
    std::thread::id id_;
};

// ------------------------------------------------------------ manual clock

class MainQueueTest : public ::testing::Test {
protected:
    // Declared before the queue, which takes this clock in its initialiser.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    MainQueue queue{clock};
    std::vector<std::string> log;

    // Builds a task that logs its name when run, so the log shows the order of running and not of
    // queueing.
    std::function<void()> record(std::string name) {
        return [this, name = std::move(name)] { log.push_back(name); };
    }
};

TEST_F(MainQueueTest, DelayedTaskRunsWhenTheClockReachesItsDueTimeAndNotBefore) {
    queue.async_after(10ms, record("due"));

    EXPECT_EQ(queue.run_until_idle(), 0u);
    // One nanosecond short of the due time nothing may run; the next nanosecond makes the task
    // due, so the bound is inclusive.
    clock->advance(10ms - 1ns);
    EXPECT_EQ(queue.run_until_idle(), 0u);
    EXPECT_TRUE(log.empty());

    clock->advance(1ns);
    EXPECT_EQ(queue.run_until_idle(), 1u);
    EXPECT_EQ(queue.run_until_idle(), 0u);
    EXPECT_EQ(log, std::vector<std::string>{"due"});
}

TEST_F(MainQueueTest, AnOuterLoopSeesTheNextDueTimeAndIsWokenForEachTask) {
    EXPECT_FALSE(queue.next_due_time());
    int wakes = 0;
    queue.set_wake_handler([&] { ++wakes; });
    const auto start = clock->now();
    queue.async_after(30ms, record("late"));
    queue.async_after(10ms, record("soon"));
    // One wake for each task queued, though the second came due sooner than the first.
    EXPECT_EQ(wakes, 2);
    EXPECT_EQ(queue.next_due_time(), start + 10ms);
    // Queued from another thread; after the join, the wake must already have been counted.
    std::thread([&] { queue.async(record("now")); }).join();
    EXPECT_EQ(wakes, 3);
    // A task without delay is due at the time it was queued, which is still `start` because the
    // clock has not moved.
    EXPECT_EQ(queue.next_due_time(), start);
    queue.run_until_idle();
    EXPECT_EQ(queue.next_due_time(), start + 10ms);
    queue.set_wake_handler(nullptr);
    queue.async(record("unheard"));
    EXPECT_EQ(wakes, 3);
}

// Equal due times keep queueing order. "now", "z" and "neg" all count as due at 0, a negative
// delay being treated as none, so "neg" does not jump ahead of them. "a" and "b" follow at 10 ns,
// "c" and "d" at 30 ns.
TEST_F(MainQueueTest, DueTasksRunByDueTimeThenQueueingOrder) {
    struct Case {
        const char *name;
        std::optional<Clock::Duration> delay;  // none: async()
    };
    const std::vector<Case> cases = {
        {"c", 30ns}, {"a", 10ns},  {"now", std::nullopt}, {"b", 10ns},
        {"z", 0ns},  {"neg", -5ns}, {"d", 30ns},
    };
    for (const auto &c : cases) {
        if (c.delay) {
            queue.async_after(*c.delay, record(c.name));
        } else {
            queue.async(record(c.name));
        }
    }
    clock->advance(30ns);

    EXPECT_EQ(queue.run_until_idle(), cases.size());
    EXPECT_EQ(log, (std::vector<std::string>{"now", "z", "neg", "a", "b", "c", "d"}));
}

TEST_F(MainQueueTest, TaskQueuedAfterTheClockMovedRunsAfterEarlierDueWork) {
    queue.async_after(10ns, record("delayed"));
    clock->advance(20ns);
    // Gets the current time, 20 ns, as its due time and so comes after "delayed", due at 10 ns.
    queue.async(record("later"));

    EXPECT_EQ(queue.run_until_idle(), 2u);
    EXPECT_EQ(log, (std::vector<std::string>{"delayed", "later"}));
}

TEST_F(MainQueueTest, FarFutureDelayDoesNotWrapAroundIntoThePast) {
    clock->advance(1h);  // from zero, now + max would not overflow
    queue.async_after(Clock::Duration::max(), record("never"));
    // With the clock at one hour this sum overflows too, so handling only the exact maximum as a
    // special case would not do.
    queue.async_after(Clock::Duration::max() - 1ns, record("never either"));
    // A hundred years fits in a signed 64-bit count of nanoseconds, which reaches about 292 years,
    // so the advance itself does not overflow.
    clock->advance(24h * 365 * 100);

    EXPECT_EQ(queue.run_until_idle(), 0u);
    EXPECT_TRUE(log.empty());
}

TEST_F(MainQueueTest, TaskMayQueueMoreTasks) {
    queue.async([this] {
        log.push_back("first");
        queue.async(record("queued by first"));
        queue.async_after(5ns, record("delayed by first"));
    });
    queue.async(record("second"));

    // One drain also takes tasks queued while it runs, behind those already waiting: "first",
    // "second", then "queued by first". The delayed one needs the clock to move and is left for
    // the next drain.
    EXPECT_EQ(queue.run_until_idle(), 3u);
    EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "queued by first"}));

    clock->advance(5ns);
    EXPECT_EQ(queue.run_until_idle(), 1u);
    EXPECT_EQ(log.back(), "delayed by first");
}

TEST_F(MainQueueTest, CancelledItemNeverRuns) {
    WorkItem cancelled_early = queue.async_after(5ns, record("cancelled early"));
    cancelled_early.cancel();

    // Cancelled by a task that runs in the same drain, before it is due.
    WorkItem cancelled_late = queue.async_after(10ns, record("cancelled late"));
    // Both tasks are due by the time of the drain at 10 ns, but this one is due at 5 ns and so
    // cancels the other before its turn.
    queue.async_after(5ns, [&] { cancelled_late.cancel(); });

    clock->advance(10ns);
    EXPECT_EQ(queue.run_until_idle(), 1u);  // only the cancelling task
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(cancelled_early.cancelled());
    EXPECT_TRUE(cancelled_late.cancelled());
}

TEST_F(MainQueueTest, CancelReleasesWhatTheTaskCaptured) {
    auto captured = std::make_shared<int>(1);
    std::weak_ptr<int> watch = captured;
    WorkItem item = queue.async_after(1h, [captured] {});
    // Leaves the task's own copy as the last owner, so `watch` shows exactly when the task is
    // destroyed.
    captured.reset();

    EXPECT_FALSE(watch.expired());
    // Must free the captures at once and not when the task would have come due, an hour later on
    // this clock.
    item.cancel();
    EXPECT_TRUE(watch.expired());
}

TEST_F(MainQueueTest, ExceptionFromTaskIsNotedAndTheQueueGoesOn) {
    queue.async(record("before"));
    queue.async([] { throw std::runtime_error("render exploded"); });
    // Not derived from std::exception, so a handler for that type alone would let it through and
    // stop the drain.
    queue.async([] { throw 42; });
    queue.async(record("after"));

    testing::internal::CaptureStderr();
    const auto ran = queue.run_until_idle();
    const std::string errors = testing::internal::GetCapturedStderr();

    // Tasks that throw count as run: two logged and two thrown make 4.
    EXPECT_EQ(ran, 4u);
    EXPECT_EQ(log, (std::vector<std::string>{"before", "after"}));
    EXPECT_NE(errors.find("render exploded"), std::string::npos) << errors;

    queue.async(record("still working"));
    EXPECT_EQ(queue.run_until_idle(), 1u);
}

// ------------------------------------------------------------ WorkItem

TEST(WorkItemTest, RunsAtMostOnceEvenWhenQueuedTwice) {
    auto clock = std::make_shared<ManualClock>();
    MainQueue queue(clock);
    int runs = 0;
    WorkItem item([&] { ++runs; });
    queue.async_after(0ns, item);
    queue.async_after(1ns, item);
    clock->advance(1ns);

    // Both entries are due, but the second finds the work already done and is not counted.
    EXPECT_EQ(queue.run_until_idle(), 1u);
    item.perform();
    EXPECT_FALSE(item.try_perform());
    EXPECT_EQ(runs, 1);
}

TEST(WorkItemTest, TaskMayPerformAndCancelItsOwnItem) {
    int runs = 0;
    // An optional lets the task name the item that will hold it: the reference is taken before the
    // item exists and used only after emplace() has filled it.
    std::optional<WorkItem> self;
    self.emplace([&] {
        ++runs;
        self->perform();  // must neither deadlock nor run again
        self->cancel();
    });

    EXPECT_TRUE(self->try_perform());
    EXPECT_EQ(runs, 1);
    // Cancelling after the task has begun does not undo the run, yet it is still recorded.
    EXPECT_TRUE(self->cancelled());
}

TEST(WorkItemTest, ConcurrentPerformsRunTheTaskOnce) {
    std::atomic<int> runs{0};
    std::atomic<int> performed{0};
    WorkItem item([&] { ++runs; });
    Latch start(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // Each thread works on its own copy of the item. The copies share one state, so just one
        // of the eight calls may report that it ran the task.
        threads.emplace_back([&, copy = item] {
            start.arrive_and_wait();
            performed += copy.try_perform() ? 1 : 0;
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(performed.load(), 1);
}

// ------------------------------------------------------------ threads

TEST(MainQueueThreads, TasksFromEightThreadsRunOnTheQueueThreadInOrderPerPoster) {
    constexpr int kPosters = 8;
    constexpr int kPerPoster = 500;
    auto queue = std::make_shared<MainQueue>();
    struct Record {
        int poster;
        int index;
        std::thread::id thread;
        bool on_queue_thread;
    };
    // Needs no lock: the test reads it after stop_and_join() has ended the thread that fills it.
    std::vector<Record> records;  // touched only on the queue's thread
    Runner runner(queue);

    std::atomic<int> posters_on_queue_thread{0};
    std::vector<std::thread> posters;
    Latch start(kPosters);
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            start.arrive_and_wait();
            posters_on_queue_thread += queue->on_queue_thread() ? 1 : 0;
            for (int i = 0; i < kPerPoster; ++i) {
                queue->async([&records, &queue, p, i] {
                    records.push_back({p, i, std::this_thread::get_id(), queue->on_queue_thread()});
                });
            }
        });
    }
    for (auto &poster : posters) {
        poster.join();
    }
    // Queued after all posters were joined, so it runs behind their 4000 tasks and tells that
    // these are done.
    std::atomic<bool> drained{false};
    queue->async([&] { drained = true; });
    ASSERT_TRUE(eventually([&] { return drained.load(); }));
    ASSERT_TRUE(runner.stop_and_join());

    EXPECT_EQ(posters_on_queue_thread.load(), 0);
    ASSERT_EQ(records.size(), static_cast<std::size_t>(kPosters * kPerPoster));
    // next[p] is the index expected next from poster p. Posters may interleave freely, but each
    // one's tasks must appear as 0, 1, 2 and so on without a gap.
    std::vector<int> next(kPosters, 0);
    for (const auto &r : records) {
        EXPECT_EQ(r.thread, runner.id());
        EXPECT_TRUE(r.on_queue_thread);
        ASSERT_EQ(r.index, next[static_cast<std::size_t>(r.poster)]) << "poster " << r.poster;
        ++next[static_cast<std::size_t>(r.poster)];
    }
}

TEST(MainQueueThreads, RunWakesForNewAndDelayedTasksAndStopsFromAnotherThread) {
    auto queue = std::make_shared<MainQueue>();
    Runner runner(queue);

    std::atomic<bool> immediate{false};
    queue->async([&] { immediate = true; });
    ASSERT_TRUE(eventually([&] { return immediate.load(); }));

    // Read before queueing, so the due time cannot be earlier than this plus 20 ms. Only the lower
    // bound is checked, because a busy machine may run the task later.
    const auto posted_at = queue->clock().now();
    std::atomic<bool> delayed{false};
    Clock::TimePoint ran_at{};
    queue->async_after(20ms, [&] {
        // A plain variable is enough: it is written before the atomic flag is set and read after
        // the flag was seen.
        ran_at = queue->clock().now();
        delayed = true;
    });
    ASSERT_TRUE(eventually([&] { return delayed.load(); }));
    EXPECT_GE(ran_at, posted_at + 20ms);

    EXPECT_TRUE(runner.stop_and_join());
}

TEST(MainQueueThreads, StopFromATaskOrBeforeRunEndsRun) {
    auto queue = std::make_shared<MainQueue>();
    std::atomic<int> after_stop{0};
    {
        Runner runner(queue);
        queue->async([&] { queue->stop(); });
        // Calls finished() and not stop_and_join(), so that only the stop from the task can have
        // ended run().
        EXPECT_TRUE(runner.finished());
    }
    {
        // A stop that arrives before run() starts is not lost.
        queue->stop();
        // The stop is already pending, so run() returns without taking this task, and the drain
        // below finds it.
        queue->async([&] { ++after_stop; });
        Runner runner(queue);
        EXPECT_TRUE(runner.finished());
    }
    EXPECT_EQ(after_stop.load(), 0);
    EXPECT_EQ(queue->run_until_idle(), 1u);  // it stayed queued
}

TEST(MainQueueThreads, RunOnAManualClockSeesTheClockAdvancedFromAnotherThread) {
    auto clock = std::make_shared<ManualClock>();
    auto queue = std::make_shared<MainQueue>(clock);
    Runner runner(queue);

    std::atomic<bool> delayed{false};
    std::atomic<bool> marker{false};
    queue->async_after(10ns, [&] { delayed = true; });
    queue->async([&] { marker = true; });
    // The marker is due at once and the other task 10 ns later, so seeing the marker proves that
    // run() has been at work on this queue.
    ASSERT_TRUE(eventually([&] { return marker.load(); }));
    EXPECT_FALSE(delayed.load());  // the marker ran, and the clock has not moved

    clock->advance(10ns);
    // No real waiting can make the task due on a manual clock; run() has to notice the advance
    // even if it was asleep.
    EXPECT_TRUE(eventually([&] { return delayed.load(); }));
    EXPECT_TRUE(runner.stop_and_join());
}

TEST(MainQueueThreads, QueueThreadIsTheThreadThatLastRanTheQueue) {
    MainQueue queue{std::make_shared<ManualClock>()};
    EXPECT_FALSE(queue.on_queue_thread());

    // The first task opens `entered` and then stays in the queue until `release` opens, which pins
    // the other thread inside run_until_idle() during the checks.
    Latch entered(1);
    Latch release(1);
    std::atomic<bool> other_on_queue_thread{false};
    std::size_t other_ran = 0;
    queue.async([&] {
        other_on_queue_thread = queue.on_queue_thread();
        entered.arrive();
        release.wait();
    });
    std::thread other([&] { other_ran = queue.run_until_idle(); });

    EXPECT_TRUE(entered.wait());
    EXPECT_TRUE(other_on_queue_thread.load());
    EXPECT_FALSE(queue.on_queue_thread());

    // A second runner is refused while the other thread runs the queue.
    bool late_ran = false;
    queue.async([&] { late_ran = true; });
    // Keeps what the refused call may print out of the test's output; the text is not checked.
    testing::internal::CaptureStderr();
    EXPECT_EQ(queue.run_until_idle(), 0u);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(late_ran);

    release.arrive();
    other.join();
    EXPECT_EQ(other_ran, 2u);  // the running thread drained the late task too
    EXPECT_TRUE(late_ran);

    // Running it here makes this the queue's thread, and it stays so.
    bool here = false;
    queue.async([&] { here = queue.on_queue_thread(); });
    EXPECT_EQ(queue.run_until_idle(), 1u);
    EXPECT_TRUE(here);
    // Still true after the drain has returned: the role passes on when another thread runs the
    // queue, not when this one stops.
    EXPECT_TRUE(queue.on_queue_thread());
}

// ------------------------------------------------------------ GlobalQueue

TEST(GlobalQueueTest, RunsTasksOnAtLeastTwoThreadsAtOnce) {
    constexpr int kTasks = 64;
    GlobalQueue pool(4);
    EXPECT_EQ(pool.worker_count(), 4u);

    // Two tasks that can only finish together: they must run side by side.
    Latch both(2);
    std::mutex mutex;
    std::set<std::thread::id> meeting_threads;
    std::atomic<int> met{0};
    for (int i = 0; i < 2; ++i) {
        pool.async([&] {
            {
                std::lock_guard lock(mutex);
                meeting_threads.insert(std::this_thread::get_id());
            }
            met += both.arrive_and_wait() ? 1 : 0;
        });
    }
    std::atomic<int> done{0};
    for (int i = 0; i < kTasks; ++i) {
        pool.async([&] { ++done; });
    }

    ASSERT_TRUE(eventually([&] { return done.load() == kTasks && met.load() == 2; }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(meeting_threads.size(), 2u);
}

TEST(GlobalQueueTest, SingleWorkerRunsTasksInQueueingOrder) {
    std::vector<int> order;
    {
        GlobalQueue pool(0);  // taken as one worker
        EXPECT_EQ(pool.worker_count(), 1u);
        for (int i = 0; i < 100; ++i) {
            // Appends without a lock, which is sound only because one worker runs all the tasks.
            // The pool's destructor at the end of the block finishes them before the vector is
            // read.
            pool.async([&order, i] { order.push_back(i); });
        }
    }
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
}

TEST(GlobalQueueTest, DestructorFinishesQueuedWorkIncludingWorkQueuedMeanwhile) {
    std::atomic<int> done{0};
    std::atomic<bool> follow_up{false};
    {
        GlobalQueue pool(2);
        Latch gate(1);
        for (int i = 0; i < 2; ++i) {
            pool.async([&] { gate.wait(); });  // keep both workers busy
        }
        for (int i = 0; i < 200; ++i) {
            pool.async([&] { ++done; });
        }
        // Queued last, so the follow-up may be added when the destructor is already draining the
        // pool; async() has to accept it even then.
        pool.async([&] { pool.async([&] { follow_up = true; }); });
        gate.arrive();
    }
    EXPECT_EQ(done.load(), 200);
    EXPECT_TRUE(follow_up.load());
}

TEST(GlobalQueueTest, ThrowingTaskDoesNotStopItsWorker) {
    bool after = false;
    testing::internal::CaptureStderr();
    {
        // With a single worker, the second task can run only if that same worker survived the
        // exception.
        GlobalQueue pool(1);
        pool.async([] { throw std::runtime_error("background failure"); });
        pool.async([&] { after = true; });
    }
    // Read after the pool is destroyed, when the worker has nothing more to print.
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(after);
    EXPECT_NE(errors.find("background failure"), std::string::npos) << errors;
}

TEST(GlobalQueueTest, SharedQueuesUseTheSystemClockAndABoundedPool) {
    EXPECT_EQ(&MainQueue::shared(), &MainQueue::shared());
    // Casting a pointer yields null for another type of clock, so a mismatch fails the check and
    // throws nothing.
    EXPECT_NE(dynamic_cast<const platform::SystemClock *>(&MainQueue::shared().clock()), nullptr);

    GlobalQueue &pool = GlobalQueue::shared();
    EXPECT_GE(pool.worker_count(), 2u);
    EXPECT_LE(pool.worker_count(), 8u);
    std::atomic<bool> ran{false};
    pool.async([&] { ran = true; });
    // The shared pool does not end with this test, so completion has to be polled for, and `ran`
    // must not go out of scope before the task has set it.
    EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

}  // namespace
