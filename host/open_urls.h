// What the application does with the URLs the desktop hands it.
#pragma once

#include <string>
#include <vector>

#include "host/host_url_handler.h"

namespace LTQLHost {

// Hands every URL, in order, to handleIncomingURL, also those after one was
// refused. True when every URL was handled (the host may then put its
// windows away); an empty list does nothing and gives false. Runs on the
// main queue.
bool handleOpenURLs(const std::vector<std::string> &urls, const HostURLContext &context = {});

}  // namespace LTQLHost
