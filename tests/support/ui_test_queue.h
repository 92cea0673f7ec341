// A main queue on a manual clock, put in place of the process's main queue
// for the life of a test.
#pragma once

#include "platform/queues.h"
#include "platform/ui/main_thread.h"

#include <chrono>
#include <memory>

namespace ui_test {

class ScopedMainQueue {
public:
    ScopedMainQueue() { platform::ui::setMainQueue(&queue); }
    ~ScopedMainQueue() {
        platform::ui::setMainQueue(nullptr);
    }
    ScopedMainQueue(const ScopedMainQueue &) = delete;
    ScopedMainQueue &operator=(const ScopedMainQueue &) = delete;

    std::size_t drain() { return queue.run_until_idle(); }
    void advance(std::chrono::nanoseconds by) {
        clock->advance(by);
        queue.run_until_idle();
    }

    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    platform::MainQueue queue{clock};
};

}  // namespace ui_test
