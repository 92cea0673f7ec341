// lumetta-quick-look: the host application. It answers the URLs of its
// scheme (the preview's wake-ups for remote-image jobs, requests for the
// companion application), given as arguments; one host runs per user and
// shared container, and a later start hands its URLs to it. From the
// command line it also manages the custom styles and the folder grants,
// checks for updates and registers itself for its URL scheme.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "command_line.h"
#include "host/folder_grants.h"
#include "host/host_preferences.h"
#include "host/host_url_handler.h"
#include "host/open_urls.h"
#include "host/remote_image_worker.h"
#include "host/sparkle_updater.h"
#include "host/style_manager.h"
#include "platform/files.h"
#include "platform/group_container.h"
#include "platform/queues.h"
#include "platform/single_instance.h"
#include "platform/workspace.h"
#include "preview/ltql_preferences.h"

namespace {

namespace fs = std::filesystem;

constexpr int kExitHandled = 0;
constexpr int kExitNotHandled = 1;
constexpr int kExitUsage = 2;
constexpr int kExitJobTimedOut = 3;

// Time for the work that follows a job's own limit: encoding the images,
// writing the result, posting the notification.
constexpr std::chrono::seconds kJobEndMargin{30};
// How long a start that hands its URLs to the running host waits for the
// host's answer, and for a host to take them at all.
constexpr std::chrono::seconds kForwardWait{5};
constexpr std::chrono::milliseconds kRetryPause{20};

constexpr std::string_view kScheme = "lumettaquicklook";
constexpr std::string_view kDesktopFileName = "lumetta-quick-look.desktop";

constexpr std::string_view kUsage =
    "usage: lumetta-quick-look URL... | --open-url URL\n"
    "       lumetta-quick-look --import-style FILE | --select-style FILE | --style-status\n"
    "       lumetta-quick-look --grants | --revoke-grant ID\n"
    "       lumetta-quick-look --check-for-updates | --register-url-scheme\n"
    "       lumetta-quick-look --help | --version\n"
    "\n"
    "The host application of Lumetta Quick Look. Every start that acts as the\n"
    "host registers the default settings, makes the Custom Styles folder and\n"
    "copies a custom style that lies outside it into it. Then, one action per\n"
    "run:\n"
    "  URL..., --open-url URL\n"
    "                       hands it URLs as the system does when a URL of its\n"
    "                       scheme is opened. One host runs per user and shared\n"
    "                       container: a start while one runs hands the URLs to\n"
    "                       it and exits once it answered. The host ends once\n"
    "                       its jobs have ended. The preview wakes it with\n"
    "                         lumettaquicklook://open?action=fetchImages&job=ID\n"
    "                       to fetch the remote images of job ID from the shared\n"
    "                       settings suite (jobs left over for more than ten\n"
    "                       minutes are removed when a host starts);\n"
    "                         lumettaquicklook://open?file=PATH\n"
    "                       asks the companion application to open a document.\n"
    "  --import-style FILE  copies a CSS file into Custom Styles and uses it;\n"
    "                       prints the copy's path\n"
    "  --select-style FILE  uses a CSS file inside Custom Styles; prints its path\n"
    "  --style-status       prints the warning for the custom style, if any\n"
    "  --grants             lists the granted folders: id, name and path, tab-separated\n"
    "  --revoke-grant ID    revokes the grant ID\n"
    "  --check-for-updates  prints what the updater says\n"
    "  --register-url-scheme\n"
    "                       makes this program the desktop's handler of\n"
    "                       lumettaquicklook: URLs (writes lumetta-quick-look.desktop\n"
    "                       into $XDG_DATA_HOME/applications); prints its path\n"
    "\n"
    "Exit status: 0 done (for URLs: every URL was handled, and the jobs of a\n"
    "host have ended); 1 a URL was not handled, or the style could not be\n"
    "imported or selected, or the registration failed; 2 wrong arguments; 3 a\n"
    "job did not end in time.\n";

int usageError(std::string_view message) {
    std::cerr << "lumetta-quick-look: " << message << "\n" << kUsage;
    return kExitUsage;
}

// What the application does at its start before it takes any URL.
void launchSteps() {
    LTQLPreferences::registerPreferenceDefaults();
    LTQLPreferences::ensureCustomStylesFolder();
    LTQLStyleManager::resolveCustomStyleAtLaunch();
}

// The running host: answers its own URLs and those later starts send it, on
// the main queue, and ends once no job and no message is left.
class Host {
public:
    explicit Host(platform::MainQueue &main) : main_(main) {
        context_.job_started = [this] { jobStarted(); };
        // Runs on a worker thread, which may outlive this object when a
        // job never ended: it reaches only the queue, which is never
        // destroyed, and the queue is not run again then.
        context_.job_finished = [&main = main_, this](LTQLHost::RemoteImageJobOutcome) {
            main.async([this] { jobEnded(); });
        };
    }

    // The handler of the messages of later starts; runs on the instance's
    // thread and leaves the work to the main queue.
    platform::PrimaryInstance::Handler messageHandler() {
        return [this](std::vector<std::string> urls, platform::PrimaryInstance::Reply reply) {
            ++messagesWaiting_;
            main_.async([this, urls = std::move(urls), reply = std::move(reply)] {
                reply(LTQLHost::handleOpenURLs(urls, context_));
                --messagesWaiting_;
                endWhenIdle();
            });
        };
    }

    int run(const std::vector<std::string> &urls, platform::PrimaryInstance *instance) {
        instance_ = instance;
        main_.async([this, &urls] {
            exitCode_ = LTQLHost::handleOpenURLs(urls, context_) ? kExitHandled : kExitNotHandled;
            endWhenIdle();
        });
        main_.run();
        if (instance_) instance_->close();
        return exitCode_;
    }

private:
    void jobStarted() {
        ++jobsRunning_;
        // A job ends by its own limit; this only guards against one that
        // never reports back.
        watchdog_.cancel();
        watchdog_ = main_.async_after(context_.worker.job_time_limit + kJobEndMargin, [this] {
            std::cerr << "lumetta-quick-look: a job did not end in time\n";
            exitCode_ = kExitJobTimedOut;
            main_.stop();
        });
    }

    void jobEnded() {
        --jobsRunning_;
        endWhenIdle();
    }

    void endWhenIdle() {
        if (jobsRunning_ > 0 || messagesWaiting_ > 0) return;
        // Starts that connected before the socket went still get their
        // answer: their messages come back through the handler.
        if (instance_ && instance_->close() > 0) return;
        if (messagesWaiting_ > 0) return;
        watchdog_.cancel();
        main_.stop();
    }

    platform::MainQueue &main_;
    LTQLHost::HostURLContext context_;
    platform::PrimaryInstance *instance_ = nullptr;
    std::size_t jobsRunning_ = 0;  // main queue only
    std::atomic<std::size_t> messagesWaiting_{0};
    platform::WorkItem watchdog_{nullptr};
    int exitCode_ = kExitNotHandled;
};

// The key that names the one host: the shared container's real path.
std::string hostKey() {
    const std::optional<fs::path> container = platform::group_container();
    if (!container) return {};
    std::error_code ignored;
    fs::create_directories(*container, ignored);
    return platform::real_path(*container).value_or(*container).string();
}

int runHost(const std::vector<std::string> &urls,
            std::unique_ptr<platform::PrimaryInstance> instance, Host &host) {
    launchSteps();
    platform::SettingsSuite suite = LTQLPreferences::sharedSuite();
    LTQLHost::sweepStaleRemoteImageJobs(suite);
    return host.run(urls, instance.get());
}

int openURLs(const std::vector<std::string> &urls) {
    Host host(platform::MainQueue::shared());
    const std::optional<platform::InstanceEndpoint> endpoint =
        platform::instance_endpoint(hostKey());
    if (!endpoint) return runHost(urls, nullptr, host);  // a host on its own

    const auto deadline = std::chrono::steady_clock::now() + kForwardWait;
    for (;;) {
        platform::PrimaryInstance::Claim claim =
            platform::PrimaryInstance::claim(*endpoint, host.messageHandler());
        if (claim.instance) return runHost(urls, std::move(claim.instance), host);
        if (claim.error == platform::PrimaryInstance::ClaimError::failed) {
            return runHost(urls, nullptr, host);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        switch (platform::forward_to_instance(*endpoint, urls,
                                              std::max(left, std::chrono::milliseconds(1)))) {
            case platform::ForwardOutcome::handled:
                return kExitHandled;
            case platform::ForwardOutcome::not_handled:
                return kExitNotHandled;
            case platform::ForwardOutcome::no_instance:
                break;  // the host is ending: take its place or try again
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            std::cerr << "lumetta-quick-look: the running host did not take the URLs\n";
            return kExitNotHandled;
        }
        std::this_thread::sleep_for(kRetryPause);
    }
}

// Prints the updater's messages on standard output.
class PrintingUserDriver : public platform::UpdaterUserDriver {
public:
    void showMessage(std::string_view text) override { std::cout << text << "\n"; }
};

int importStyle(const std::string &file) {
    const LTQLStyleManager::ImportCustomStyleResult result =
        LTQLStyleManager::importCustomStyle(file);
    if (const auto *error = std::get_if<std::error_code>(&result)) {
        std::cerr << "lumetta-quick-look: cannot import " << file << ": " << error->message()
                  << "\n";
        return kExitNotHandled;
    }
    std::cout << std::get<std::string>(result) << "\n";
    return kExitHandled;
}

int selectStyle(const std::string &file) {
    const LTQLStyleManager::SelectCustomStyleResult result =
        LTQLStyleManager::selectCustomStyle(file);
    if (const auto *error = std::get_if<LTQLStyleManager::SelectCustomStyleError>(&result)) {
        std::cerr << "lumetta-quick-look: " << LTQLStyleManager::description(*error) << "\n";
        return kExitNotHandled;
    }
    std::cout << std::get<std::string>(result) << "\n";
    return kExitHandled;
}

int printGrants(const std::string &) {
    for (const LTQLLocalImageAccess::GrantedFolder &folder :
         LTQLLocalImageAccess::grantedFolders()) {
        std::cout << folder.id << "\t" << folder.displayName << "\t" << folder.path << "\n";
    }
    return kExitHandled;
}

int printStyleStatus(const std::string &) {
    if (const std::optional<std::string> status = LTQLStyleManager::customStyleStatusMessage()) {
        std::cout << *status << "\n";
    }
    return kExitHandled;
}

int revokeGrant(const std::string &identifier) {
    LTQLLocalImageAccess::revokeFolderGrant(identifier);
    return kExitHandled;
}

int checkForUpdates(const std::string &) {
    platform::setStandardUserDriver(std::make_shared<PrintingUserDriver>());
    LTQLSparkleUpdater::shared().checkForUpdatesAction();
    return kExitHandled;
}

int registerURLScheme(const std::string &) {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    const std::optional<fs::path> entry =
        error ? std::nullopt
              : platform::registerURLSchemeHandler(kDesktopFileName, "Lumetta Quick Look", program,
                                                   kScheme);
    if (!entry) {
        std::cerr << "lumetta-quick-look: cannot register the " << kScheme << " URL scheme\n";
        return kExitNotHandled;
    }
    std::cout << entry->string() << "\n";
    return kExitHandled;
}

// The actions other than URLs, one per run: the option, what its value is
// (empty when it takes none) and what it does.
struct Action {
    std::string_view name;
    std::string_view value;
    int (*run)(const std::string &value);
};

constexpr Action kActions[] = {
    {"--import-style", "a file", importStyle},
    {"--select-style", "a file", selectStyle},
    {"--style-status", "", printStyleStatus},
    {"--grants", "", printGrants},
    {"--revoke-grant", "a grant id", revokeGrant},
    {"--check-for-updates", "", checkForUpdates},
    {"--register-url-scheme", "", registerURLScheme},
};

const Action *findAction(std::string_view name) {
    for (const Action &action : kActions) {
        if (action.name == name) return &action;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char **argv) {
    const Action *action = nullptr;
    std::string value;
    std::vector<std::string> urls;
    druvo::tool::Arguments args(argc, argv);
    while (args.next()) {
        if (args.is_operand()) {
            urls.emplace_back(args.text());
            continue;
        }
        const std::string_view name = args.name();
        if (name == "--help" || name == "-h") {
            std::cout << kUsage;
            return kExitHandled;
        }
        if (name == "--version") {
            std::cout << druvo::tool::version_line("lumetta-quick-look");
            return kExitHandled;
        }
        if (name == "--open-url") {
            const std::optional<std::string_view> given = args.value();
            if (!given) return usageError("--open-url needs a URL");
            urls.emplace_back(*given);
            continue;
        }
        const Action *found = findAction(name);
        if (found == nullptr) return usageError("unknown argument '" + std::string(args.text()) + "'");
        if (action != nullptr) return usageError("only one action is taken per run");
        action = found;
        if (!action->value.empty()) {
            const std::optional<std::string_view> given = args.value();
            if (!given) return usageError(std::string(name) + " needs " + std::string(action->value));
            value = std::string(*given);
        } else if (args.has_inline_value()) {
            return usageError(std::string(name) + " takes no value");
        }
    }
    if (action != nullptr && !urls.empty()) return usageError("only one action is taken per run");
    if (!urls.empty()) return openURLs(urls);
    if (action == nullptr) return usageError("nothing to do");
    launchSteps();
    return action->run(value);
}
