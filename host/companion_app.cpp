/*
 * Finds an installed edition of the companion application and hands documents to it as URLs. The
 * two jobs are independent: a document is sent without first checking that an edition is
 * installed, and an empty path yields no URL, so nothing is opened.
 */
#include "host/companion_app.h"

#include <memory>

#include "platform/queues.h"
#include "platform/url.h"
#include "platform/workspace.h"

namespace LTQLHost {

std::optional<std::filesystem::path> companionAppURL() {
    const std::shared_ptr<platform::Workspace> workspace = platform::Workspace::shared();
    for (const std::string_view identifier : companionBundleIdentifiers) {
        if (std::optional<std::filesystem::path> found = workspace->applicationURL(identifier)) {
            return found;
        }
    }
    return std::nullopt;
}

bool isCompanionAppInstalled() { return companionAppURL().has_value(); }

std::optional<std::string> companionOpenURL(const std::filesystem::path &file) {
    if (file.empty()) return std::nullopt;
    return "x-lumetta-3://open?" + platform::compose_query({{"file", file.string()}});
}

void openInCompanionApp(const std::filesystem::path &file) {
    if (const std::optional<std::string> url = companionOpenURL(file)) openURLActivating(*url, true);
}

void openURLActivating(std::string_view url, bool activates) {
    platform::MainQueue &main = platform::MainQueue::shared();
    if (main.on_queue_thread()) {
        platform::Workspace::shared()->openURL(url, activates);
        return;
    }
    // The lambda owns a copy of the text because the caller's view may no longer be valid when the
    // queue gets to it.
    main.async([url = std::string(url), activates] {
        platform::Workspace::shared()->openURL(url, activates);
    });
}

}  // namespace LTQLHost
