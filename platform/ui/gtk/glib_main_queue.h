// Runs a main queue inside GLib's main loop: its tasks run when they are
// due, between the toolkit's own events, on the loop's thread.
#pragma once

#include "platform/queues.h"

namespace platform::ui::gtk {

// Attaches `queue` to the default main context for the life of the object.
class GLibMainQueueSource {
public:
    explicit GLibMainQueueSource(MainQueue &queue);
    ~GLibMainQueueSource();
    GLibMainQueueSource(const GLibMainQueueSource &) = delete;
    GLibMainQueueSource &operator=(const GLibMainQueueSource &) = delete;

private:
    MainQueue &queue_;
    unsigned sourceId_ = 0;
};

}  // namespace platform::ui::gtk
