/*
 * Exercises two ways of telling observers that something named has happened: one centre passes
 * posts through a folder, so that other centres and processes using that folder hear them, while
 * the other calls its observers directly inside post(). Deliveries from the folder arrive on
 * another thread, so those tests count them in a Counter and wait with a deadline. To show that
 * something was not delivered, they call settle() first, which sends a marker down the same
 * channel. Counters are declared before the observations that call them and are therefore
 * destroyed after them.
 */
#include "platform/notifications.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "temp_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Upper bound for things that are expected to happen. The waits end as soon as their condition
// holds, so only a failing test takes this long.
constexpr auto kDeadline = 5s;

// A fresh folder removed with everything in it at the end of the test.
using test_support::TempFolder;

// Counts deliveries and lets the test wait, with a deadline, for a number.
class Counter {
public:
    std::function<void()> callback() {
        // The function holds a bare pointer to this counter, so the counter must stay in place and
        // outlive the observation that calls it.
        return [this] { bump(); };
    }
    void bump() {
        {
            std::lock_guard lock(mutex_);
            ++count_;
        }
        // Notifies after the lock is released, so that a woken waiter can take the mutex at once.
        changed_.notify_all();
    }
    int count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }
    // Returns at once if the count was reached before the call, so a delivery that beats the wait
    // is not missed. Extra deliveries are accepted; false means that the deadline passed.
    bool wait_for_at_least(int wanted) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kDeadline, [&] { return count_ >= wanted; });
    }

private:
    // Mutable, so that the const readers count() and wait_for_at_least() can lock and wait.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    int count_ = 0;
};

class SystemNotifications : public testing::Test {
protected:
    // Waits until a post made now is seen: all events posted before it were
    // read by then, since one watcher reads them in order.
    void settle() {
        Counter seen;
        auto observation = center_.observe("test.settle", seen.callback());
        // Asks for one delivery more than were seen before the post. A failed ASSERT returns only
        // from this helper: the calling test goes on, already marked as failed.
        int before = seen.count();
        center_.post("test.settle");
        ASSERT_TRUE(seen.wait_for_at_least(before + 1));
    }

    // The order of these three members matters: each is built from the one before it, and
    // destruction in reverse ends the centre before its folder is deleted. The folder lies one
    // level below the temporary one, so a test can look for files that escaped beside it.
    TempFolder temp_;
    fs::path folder_ = temp_.path() / "notify";
    platform::SystemNotificationCenter center_{folder_};
};

// The fixture only names the folder, so its existence here is the work of the centre's
// constructor.
TEST_F(SystemNotifications, CreatesItsFolder) {
    EXPECT_EQ(center_.folder(), folder_);
    EXPECT_TRUE(fs::is_directory(folder_));
}

TEST_F(SystemNotifications, PostInSameProcessReachesEveryObserver) {
    Counter first;
    Counter second;
    auto a = center_.observe("com.example.changed", first.callback());
    auto b = center_.observe("com.example.changed", second.callback());
    center_.post("com.example.changed");
    EXPECT_TRUE(first.wait_for_at_least(1));
    EXPECT_TRUE(second.wait_for_at_least(1));
}

TEST_F(SystemNotifications, PostFromAnotherCentreOnTheFolderIsSeen) {
    Counter seen;
    auto observation = center_.observe("com.example.changed", seen.callback());
    // This second centre has no observers of its own; the post can reach `seen` only by way of the
    // shared folder.
    platform::SystemNotificationCenter other(folder_);
    other.post("com.example.changed");
    EXPECT_TRUE(seen.wait_for_at_least(1));
}

TEST_F(SystemNotifications, PostFromChildProcessReachesParent) {
    Counter seen;
    auto observation = center_.observe("com.example.fromChild", seen.callback());
    // Made before the fork so that the child only posts and leaves.
    platform::SystemNotificationCenter poster(folder_);

    // Only the forking thread exists in the child, so post() has to work there without any helper
    // thread of the centre.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        poster.post("com.example.fromChild");
        // Leaves without running destructors or exit handlers; otherwise the child would delete
        // the temporary folder that the parent still uses.
        _exit(0);
    }
    EXPECT_TRUE(seen.wait_for_at_least(1));

    int status = 0;
    pid_t reaped = 0;
    // With WNOHANG, waitpid() returns 0 while the child still runs, so the loop can give up at the
    // deadline where a blocking wait might hang the test.
    for (auto end = std::chrono::steady_clock::now() + kDeadline;
         (reaped = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(5ms);
    }
    if (reaped == 0) {
        // After SIGKILL the blocking wait is short, and it collects the child so that no zombie is
        // left behind.
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the child did not exit";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(SystemNotifications, RepeatedPostsAreEachDeliveredWhenApart) {
    Counter seen;
    auto observation = center_.observe("com.example.tick", seen.callback());
    for (int i = 1; i <= 3; ++i) {
        center_.post("com.example.tick");
        // Waiting before the next post keeps the posts apart: round 3 starts only once two
        // deliveries were counted. Nothing is claimed here about posts made back to back.
        ASSERT_TRUE(seen.wait_for_at_least(i));
    }
}

TEST_F(SystemNotifications, CancelStopsDelivery) {
    Counter cancelled;
    Counter kept;
    auto doomed = center_.observe("com.example.changed", cancelled.callback());
    auto keeper = center_.observe("com.example.changed", kept.callback());
    center_.post("com.example.changed");
    ASSERT_TRUE(cancelled.wait_for_at_least(1));
    ASSERT_TRUE(kept.wait_for_at_least(1));

    doomed.cancel();
    EXPECT_FALSE(doomed.active());
    // Read after cancel(), so that deliveries which came in before it are not held against it.
    int before = cancelled.count();
    center_.post("com.example.changed");
    // The second observer of the same name proves that the second post arrived, so an unchanged
    // count for the first one cannot be put down to a slow post.
    ASSERT_TRUE(kept.wait_for_at_least(2));
    settle();
    EXPECT_EQ(cancelled.count(), before);
}

TEST_F(SystemNotifications, CallbackMayCancelItselfAndObserveMore) {
    Counter self_cancelling;
    Counter added;
    // The lock orders the assignment of `self` before the callback for
    // thread checkers, which cannot see the order that the post gives.
    std::mutex mutex;
    platform::Observation self;
    std::optional<platform::Observation> late;
    {
        std::lock_guard lock(mutex);
        self = center_.observe("com.example.once", [&] {
            std::lock_guard inner(mutex);
            self_cancelling.bump();
            // Runs inside the callback being cancelled, so cancel() must not wait here for that
            // callback to end, as it does when called from another thread.
            self.cancel();
            late = center_.observe("com.example.late", added.callback());
        });
    }

    center_.post("com.example.once");
    ASSERT_TRUE(self_cancelling.wait_for_at_least(1));
    // The callback bumps the counter before it sets `late`, so a count of 1 does not yet mean that
    // the new observation exists. The marker's delivery comes after the callback is done.
    settle();
    ASSERT_TRUE(late.has_value());
    center_.post("com.example.once");
    center_.post("com.example.late");
    EXPECT_TRUE(added.wait_for_at_least(1));
    settle();
    EXPECT_EQ(self_cancelling.count(), 1);
}

// Callbacks capture locals by reference, so a caller of cancel() relies on no callback still
// running once it returns. The test holds a callback open, cancels it from here and checks that it
// had finished.
TEST_F(SystemNotifications, CancelFromAnotherThreadWaitsForARunningCallback) {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool release = false;
    bool finished = false;
    auto observation = center_.observe("com.example.slow", [&] {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        // Waiting gives up the mutex, which lets the test see `entered` and the releaser set
        // `release`.
        changed.wait_for(lock, kDeadline, [&] { return release; });
        finished = true;
    });
    center_.post("com.example.slow");
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, kDeadline, [&] { return entered; }));
    }
    // The pause makes it likely that cancel() is called while the callback still runs. The thread
    // starts after the last ASSERT, because returning early with a joinable std::thread would
    // terminate the program.
    std::thread releaser([&] {
        std::this_thread::sleep_for(20ms);
        std::lock_guard lock(mutex);
        release = true;
        changed.notify_all();
    });
    observation.cancel();
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(finished);
    }
    releaser.join();
}

struct NamePair {
    const char *posted;
    const char *other;
};

class DistinctNames : public SystemNotifications,
                      public testing::WithParamInterface<NamePair> {};

// Each pair is a possible collision of file names. Since %2F is the percent form of a slash, an
// encoding that escapes "/" but leaves "%" alone would turn both "a/b" and "a%2Fb" into "a%2Fb".
// "alpha" and "Alpha" would meet on a file system that ignores case.
TEST_P(DistinctNames, DoNotCross) {
    Counter posted;
    Counter other;
    auto a = center_.observe(GetParam().posted, posted.callback());
    auto b = center_.observe(GetParam().other, other.callback());
    center_.post(GetParam().posted);
    ASSERT_TRUE(posted.wait_for_at_least(1));
    // Gives a wrongly crossed delivery time to show up before its absence is checked.
    settle();
    EXPECT_EQ(other.count(), 0);
}

// Pairs whose file names a careless encoding would confuse.
INSTANTIATE_TEST_SUITE_P(Cases, DistinctNames,
                         testing::Values(NamePair{"alpha", "beta"},
                                         NamePair{"alpha", "alphabet"},
                                         NamePair{"alpha", "Alpha"},
                                         NamePair{"a/b", "a%2Fb"},
                                         NamePair{"a%2Fb", "a/b"},
                                         NamePair{"..", "%2E%2E"},
                                         NamePair{".", ".."},
                                         NamePair{"caf\xc3\xa9", "caf%C3%A9"}));

TEST_F(SystemNotifications, PathLikeNamesStayInsideTheFolder) {
    const std::vector<std::string> names = {
        "..", ".", "../escape", "/etc/passwd", "a/b", "../../x", "with space", "tab\there",
        std::string(400, 'n'), std::string(300, '/')};
    // Held by pointer because the callbacks keep each counter's address, which must not change as
    // the vector grows.
    std::vector<std::unique_ptr<Counter>> counters;
    std::vector<platform::Observation> observations;
    for (const auto &name : names) {
        counters.push_back(std::make_unique<Counter>());
        observations.push_back(center_.observe(name, counters.back()->callback()));
    }
    for (const auto &name : names) {
        center_.post(name);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(counters[i]->wait_for_at_least(1)) << names[i].substr(0, 40);
    }
    // Nothing beside the folder, and only plain files in it.
    std::set<fs::path> beside;
    for (const auto &entry : fs::directory_iterator(temp_.path())) {
        beside.insert(entry.path());
    }
    // A name such as "../escape" used as a path would leave its file here, next to the folder.
    EXPECT_EQ(beside, std::set<fs::path>{folder_});
    for (const auto &entry : fs::directory_iterator(folder_)) {
        EXPECT_TRUE(entry.is_regular_file()) << entry.path();
        // Common file systems allow 255 bytes in a file name, so the 400-character name cannot be
        // stored as it stands.
        EXPECT_LE(entry.path().filename().string().size(), 255u);
    }
}

TEST_F(SystemNotifications, UnobservedNamesAndEmptyNamesAreHarmless) {
    center_.post("nobody.listens");
    center_.post("");
    Counter seen;
    auto empty = center_.observe("", seen.callback());
    // An empty name is refused without an exception: the caller gets an observation that is
    // inactive from the start.
    EXPECT_FALSE(empty.active());
    settle();
    EXPECT_EQ(seen.count(), 0);
}

TEST_F(SystemNotifications, ObserverThrowingDoesNotStopOthers) {
    Counter seen;
    auto thrower = center_.observe("com.example.changed", [] { throw std::runtime_error("boom"); });
    auto observer = center_.observe("com.example.changed", seen.callback());
    center_.post("com.example.changed");
    EXPECT_TRUE(seen.wait_for_at_least(1));
    // A second round shows that the throw did not end later deliveries either.
    center_.post("com.example.changed");
    EXPECT_TRUE(seen.wait_for_at_least(2));
}

TEST_F(SystemNotifications, FolderRemovedAndRecreatedIsWatchedAgain) {
    Counter seen;
    auto observation = center_.observe("com.example.changed", seen.callback());
    fs::remove_all(folder_);
    // The poster recreates the folder; the watcher finds it again and, having
    // possibly missed posts meanwhile, delivers to its observers.
    platform::SystemNotificationCenter poster(folder_);
    poster.post("com.example.changed");
    // At least one, because both finding the folder again and the post itself may cause a
    // delivery.
    EXPECT_TRUE(seen.wait_for_at_least(1));
}

TEST(SystemNotificationCentre, DestroyedWithActiveObserversIsClean) {
    TempFolder temp;
    Counter seen;
    platform::Observation outliving;
    {
        platform::SystemNotificationCenter center(temp.path());
        outliving = center.observe("com.example.changed", seen.callback());
        auto inner = center.observe("com.example.other", seen.callback());
        center.post("com.example.changed");
        ASSERT_TRUE(seen.wait_for_at_least(1));
    }
    // Tells that the observation was not cancelled, not that its centre still exists.
    EXPECT_TRUE(outliving.active());
    outliving.cancel();  // the centre is gone: nothing to do, nothing to crash
}

// The centre's destructor runs inside one of its own deliveries, so waiting there for that
// delivery to end would block forever.
TEST(SystemNotificationCentre, DestroyedFromItsOwnCallback) {
    TempFolder temp;
    Counter seen;
    auto center = std::make_unique<platform::SystemNotificationCenter>(temp.path());
    // Posts from another centre: the callback may free `center` before a
    // post() on it has returned.
    platform::SystemNotificationCenter poster(temp.path());
    std::mutex mutex;
    platform::Observation observation;
    {
        // Held until `observation` is assigned, so the callback cannot destroy the centre while
        // observe() is still at work on it.
        std::lock_guard lock(mutex);
        observation = center->observe("com.example.changed", [&] {
            std::lock_guard inner(mutex);
            center.reset();
            seen.bump();
        });
    }
    poster.post("com.example.changed");
    ASSERT_TRUE(seen.wait_for_at_least(1));
    // The callback bumps the counter while holding this mutex, so taking it here also waits until
    // the callback has let go of `center`.
    std::lock_guard lock(mutex);
    EXPECT_EQ(center, nullptr);
}

TEST(SystemNotificationCentre, SharedCentreLivesInTheGroupContainer) {
    TempFolder temp;
    // Only named, not created, so the shared centre has to make both this folder and the one
    // inside it.
    const fs::path container = temp.path() / "container";
    // A new process (re-run, not only forked), so that the shared centre is
    // made there for the first time, under this container.
    const std::string old_style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Failed expectations in the child would not reach this process, so the result travels as the
    // exit code. The environment variable is set only in the child. Since std::_Exit runs no
    // destructors, the child removes its temporary folder by hand.
    EXPECT_EXIT(
        {
            setenv("LUMETTA_GROUP_CONTAINER", container.c_str(), 1);
            auto &center = platform::SystemNotificationCenter::shared();
            bool right = &center == &platform::SystemNotificationCenter::shared() &&
                         center.folder() == container / "Notifications" &&
                         fs::is_directory(container / "Notifications");
            std::error_code error;
            fs::remove_all(temp.path(), error);  // the re-run made its own
            std::_Exit(right ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, old_style);
}

// --- in-process centre -------------------------------------------------------

TEST(InProcessNotifications, DeliversSynchronouslyToObserversOfTheName) {
    platform::InProcessNotificationCenter center;
    std::vector<std::string> calls;
    auto a = center.observe("show", [&] { calls.push_back("a"); });
    auto b = center.observe("show", [&] { calls.push_back("b"); });
    auto other = center.observe("hide", [&] { calls.push_back("other"); });
    center.post("show");
    // Checked straight after post() with no wait: the callbacks have already run, in the order in
    // which they were registered.
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b"}));
    center.post("nobody");
    EXPECT_EQ(calls.size(), 2u);
}

// Covers both ways to end an observation: an explicit cancel(), and destruction at the end of the
// inner block.
TEST(InProcessNotifications, CancelAndDestroyStopDelivery) {
    platform::InProcessNotificationCenter center;
    int count = 0;
    auto cancelled = center.observe("show", [&] { ++count; });
    cancelled.cancel();
    { auto dropped = center.observe("show", [&] { ++count; }); }
    center.post("show");
    EXPECT_EQ(count, 0);
}

TEST(InProcessNotifications, CallbacksMayCancelAndObserveDuringAPost) {
    platform::InProcessNotificationCenter center;
    std::vector<std::string> calls;
    platform::Observation first;
    platform::Observation second;
    // Keeps the observation made inside the callback; dropped there, it would be cancelled at
    // once.
    std::vector<platform::Observation> added;
    first = center.observe("show", [&] {
        calls.push_back("first");
        first.cancel();   // itself
        second.cancel();  // a later observer of this very post
        added.push_back(center.observe("show", [&] { calls.push_back("added"); }));
    });
    second = center.observe("show", [&] { calls.push_back("second"); });

    center.post("show");
    // The first post reaches "first" alone: "second" was cancelled before its turn, and "added"
    // joined too late for the running post. The second post finds only "added" left.
    EXPECT_EQ(calls, (std::vector<std::string>{"first"}));
    center.post("show");
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "added"}));
}

// cancel() must cope with a centre that has gone and still leave the observation inactive.
TEST(InProcessNotifications, ObservationOutlivingItsCentre) {
    platform::Observation outliving;
    {
        platform::InProcessNotificationCenter center;
        outliving = center.observe("show", [] {});
    }
    outliving.cancel();
    EXPECT_FALSE(outliving.active());
}

TEST(InProcessNotifications, SharedIsOneCentre) {
    auto &center = platform::InProcessNotificationCenter::shared();
    EXPECT_EQ(&center, &platform::InProcessNotificationCenter::shared());
    int count = 0;
    // The shared centre outlives this test, so the name is one of the test's own, and the
    // observation is declared after `count` so that it ends first.
    auto observation = center.observe("test.inprocess.shared", [&] { ++count; });
    platform::InProcessNotificationCenter::shared().post("test.inprocess.shared");
    EXPECT_EQ(count, 1);
}

}  // namespace
