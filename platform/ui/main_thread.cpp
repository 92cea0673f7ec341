/*
 * Keeps, for the whole process, which queue and which thread serve the user interface. The first
 * assertMainThread() binds the thread for good, while the queue can be swapped later under a lock.
 */
#include "platform/ui/main_thread.h"

#include <atomic>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace platform::ui {
namespace {

std::atomic<MainQueue *> queueInPlace{nullptr};
std::mutex queueInPlaceLock;  // held while a task is handed to the queue in place
std::atomic<std::thread::id> boundThread{};

}  // namespace

MainQueue &mainQueue() {
    MainQueue *queue = queueInPlace.load();
    return queue ? *queue : MainQueue::shared();
}

void setMainQueue(MainQueue *queue) {
    std::lock_guard guard(queueInPlaceLock);
    queueInPlace.store(queue);
}

void asyncOnMainQueue(std::function<void()> task) {
    // Held through async(), so setMainQueue() cannot return while a task is still being handed to
    // the old queue.
    std::lock_guard guard(queueInPlaceLock);
    mainQueue().async(std::move(task));
}

bool isMainThread() {
    const std::thread::id bound = boundThread.load();
    return bound == std::thread::id{} || bound == std::this_thread::get_id();
}

void assertMainThread() {
    std::thread::id expected{};
    const std::thread::id self = std::this_thread::get_id();
    // Either this call binds the thread, or the failed exchange leaves the bound id in expected
    // for the comparison.
    if (boundThread.compare_exchange_strong(expected, self) || expected == self) {
        return;
    }
    std::fputs("lumetta: a view was used outside the user-interface thread\n", stderr);
    std::abort();
}

}  // namespace platform::ui
