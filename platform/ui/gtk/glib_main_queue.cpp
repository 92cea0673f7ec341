#include "platform/ui/gtk/glib_main_queue.h"

#include <glib.h>

#include <chrono>

namespace platform::ui::gtk {
namespace {

struct QueueSource {
    GSource source;
    MainQueue *queue;
};

// How long the loop may sleep before the next task is due; -1 for no task.
int millisecondsUntilDue(MainQueue &queue) {
    const auto due = queue.next_due_time();
    if (!due) return -1;
    const auto now = queue.clock().now();
    if (*due <= now) return 0;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - now).count();
    return wait > 60'000 ? 60'000 : static_cast<int>(wait);
}

gboolean prepare(GSource *source, gint *timeout) {
    *timeout = millisecondsUntilDue(*reinterpret_cast<QueueSource *>(source)->queue);
    return *timeout == 0;
}

gboolean check(GSource *source) {
    return millisecondsUntilDue(*reinterpret_cast<QueueSource *>(source)->queue) == 0;
}

gboolean dispatch(GSource *source, GSourceFunc, gpointer) {
    reinterpret_cast<QueueSource *>(source)->queue->run_until_idle();
    return G_SOURCE_CONTINUE;
}

GSourceFuncs queueSourceFuncs = {prepare, check, dispatch, nullptr, nullptr, nullptr};

}  // namespace

GLibMainQueueSource::GLibMainQueueSource(MainQueue &queue) : queue_(queue) {
    GSource *source = g_source_new(&queueSourceFuncs, sizeof(QueueSource));
    reinterpret_cast<QueueSource *>(source)->queue = &queue;
    g_source_set_name(source, "lumetta main queue");
    sourceId_ = g_source_attach(source, nullptr);
    g_source_unref(source);
    // A task queued from another thread wakes the loop, which then
    // recomputes how long it may sleep.
    queue.set_wake_handler([] { g_main_context_wakeup(nullptr); });
}

GLibMainQueueSource::~GLibMainQueueSource() {
    queue_.set_wake_handler(nullptr);
    if (sourceId_ != 0) g_source_remove(sourceId_);
}

}  // namespace platform::ui::gtk
