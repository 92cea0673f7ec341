#include "host/open_urls.h"

namespace LTQLHost {

bool handleOpenURLs(const std::vector<std::string> &urls, const HostURLContext &context) {
    if (urls.empty()) return false;
    bool everyURLHandled = true;
    for (const std::string &url : urls) {
        // Not short-circuited: every URL is handed over.
        everyURLHandled = handleIncomingURL(url, context) && everyURLHandled;
    }
    return everyURLHandled;
}

}  // namespace LTQLHost
