// The preview's extension context: what the preview uses to wake the host
// program by opening a URL.
#pragma once

#include "platform/host_url_opener.h"

#include <functional>
#include <string>

namespace platform::ui {

class ExtensionContext {
public:
    explicit ExtensionContext(HostUrlOpenFunction opener = host_program_url_opener());

    // Opens the URL through the opener on the calling thread, then calls the
    // completion (if any) once, on a later main-queue turn, with whether the
    // host was reached. An opener that throws, or none, counts as not reached.
    void openURL(std::string url, std::function<void(bool)> completion);

private:
    HostUrlOpenFunction opener_;
};

}  // namespace platform::ui
