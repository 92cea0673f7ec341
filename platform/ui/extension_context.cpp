/*
 * Hands a URL to the stored opener and queues the outcome for the caller.
 */
#include "platform/ui/extension_context.h"

#include "platform/ui/main_thread.h"

#include <utility>

namespace platform::ui {

ExtensionContext::ExtensionContext(HostUrlOpenFunction opener) : opener_(std::move(opener)) {}

void ExtensionContext::openURL(std::string url, std::function<void(bool)> completion) {
    bool opened = false;
    try {
        opened = opener_ && opener_(url);
    } catch (...) {
        opened = false;
    }
    if (!completion) return;
    // The result is captured by value, so the queued block does not need this object to still
    // exist.
    mainQueue().async([completion = std::move(completion), opened] { completion(opened); });
}

}  // namespace platform::ui
