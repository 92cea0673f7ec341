// lumetta-quick-look: the host application. For now it answers the URLs the
// preview opens to wake it (remote-image jobs): one URL per run, and the
// program ends once that URL's job has ended.

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "command_line.h"
#include "host/host_url_handler.h"
#include "host/remote_image_worker.h"
#include "preview/ltql_preferences.h"

namespace {

constexpr int kExitHandled = 0;
constexpr int kExitNotHandled = 1;
constexpr int kExitUsage = 2;
constexpr int kExitJobTimedOut = 3;

// Time for the work that follows the job's own limit: encoding the images,
// writing the result, posting the notification.
constexpr std::chrono::seconds kJobEndMargin{30};

constexpr std::string_view kUsage =
    "usage: lumetta-quick-look --open-url URL\n"
    "       lumetta-quick-look --help | --version\n"
    "\n"
    "The host application of Lumetta Quick Look. --open-url hands it a URL as the\n"
    "system does when a URL of its scheme is opened. The preview wakes it with\n"
    "  lumettaquicklook://open?action=fetchImages&job=ID\n"
    "to fetch the remote images of job ID from the shared settings suite; the\n"
    "program exits once the job has ended. Jobs left over for more than ten\n"
    "minutes are removed at start.\n"
    "\n"
    "Exit status: 0 the URL was handled and its job has ended; 1 the URL was\n"
    "not handled; 2 wrong arguments; 3 the job did not end in time.\n";

int usageError(std::string_view message) {
    std::cerr << "lumetta-quick-look: " << message << "\n" << kUsage;
    return kExitUsage;
}

// One job's end, waited for by main and signalled by the worker thread,
// which may outlive main's wait.
struct JobEnd {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
};

int openURL(const std::string &url) {
    LTQLPreferences::registerPreferenceDefaults();
    platform::SettingsSuite suite = LTQLPreferences::sharedSuite();
    LTQLHost::sweepStaleRemoteImageJobs(suite);

    auto end = std::make_shared<JobEnd>();
    LTQLHost::HostURLContext context;
    context.job_finished = [end](LTQLHost::RemoteImageJobOutcome) {
        std::lock_guard lock(end->mutex);
        end->done = true;
        end->ended.notify_all();
    };
    if (!LTQLHost::handleIncomingURL(url, context)) return kExitNotHandled;

    std::unique_lock lock(end->mutex);
    const auto limit = context.worker.job_time_limit + kJobEndMargin;
    if (!end->ended.wait_for(lock, limit, [&end] { return end->done; })) {
        std::cerr << "lumetta-quick-look: the job did not end in time\n";
        return kExitJobTimedOut;
    }
    return kExitHandled;
}

}  // namespace

int main(int argc, char **argv) {
    std::optional<std::string> url;
    druvo::tool::Arguments args(argc, argv);
    while (args.next()) {
        const std::string_view name = args.name();
        if (args.is_operand()) return usageError("unknown argument '" + std::string(name) + "'");
        if (name == "--help" || name == "-h") {
            std::cout << kUsage;
            return kExitHandled;
        }
        if (name == "--version") {
            std::cout << druvo::tool::version_line("lumetta-quick-look");
            return kExitHandled;
        }
        if (name != "--open-url") {
            return usageError("unknown argument '" + std::string(args.text()) + "'");
        }
        const std::optional<std::string_view> value = args.value();
        if (!value) return usageError("--open-url needs a URL");
        if (url) return usageError("only one --open-url is handled per run");
        url = std::string(*value);
    }
    if (!url) return usageError("nothing to do: give --open-url URL");
    return openURL(*url);
}
