// The one thread on which the view model lives, and the queue that runs on
// it. Views, windows and their controls are not locked: touching them from
// any other thread is a programming error that stops the process at once
// (with a message), instead of corrupting the tree now and crashing later.
#pragma once

#include "platform/queues.h"

#include <functional>

namespace platform::ui {

// The queue on which user-interface work is scheduled: the process's main
// queue unless a test put its own (with a manual clock) in place.
MainQueue &mainQueue();
// Puts a queue in place of the main queue, or the main queue back (nullptr).
// The queue must outlive its use.
void setMainQueue(MainQueue *queue);

// Queues a task on mainQueue() from any thread. Unlike
// mainQueue().async(...), it cannot reach a queue that setMainQueue has
// just taken out of place (and that may be gone).
void asyncOnMainQueue(std::function<void()> task);

// Binds the user-interface thread to the calling thread on first use and
// aborts when called from another thread later.
void assertMainThread();
// Whether the calling thread is the user-interface thread (or none is bound
// yet).
bool isMainThread();

}  // namespace platform::ui
