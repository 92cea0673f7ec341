// lumetta-quick-look: the host application. It answers the URLs the preview
// opens to wake it (remote-image jobs): one URL per run, and the program
// ends once that URL's job has ended. From the command line it also manages
// the custom styles and the folder grants, and checks for updates.

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "command_line.h"
#include "host/folder_grants.h"
#include "host/host_preferences.h"
#include "host/host_url_handler.h"
#include "host/remote_image_worker.h"
#include "host/sparkle_updater.h"
#include "host/style_manager.h"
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
    "       lumetta-quick-look --import-style FILE | --select-style FILE | --style-status\n"
    "       lumetta-quick-look --grants | --revoke-grant ID\n"
    "       lumetta-quick-look --check-for-updates\n"
    "       lumetta-quick-look --help | --version\n"
    "\n"
    "The host application of Lumetta Quick Look. Every start registers the\n"
    "default settings, makes the Custom Styles folder and copies a custom style\n"
    "that lies outside it into it. Then, one action per run:\n"
    "  --open-url URL       hands it a URL as the system does when a URL of its\n"
    "                       scheme is opened. The preview wakes it with\n"
    "                         lumettaquicklook://open?action=fetchImages&job=ID\n"
    "                       to fetch the remote images of job ID from the shared\n"
    "                       settings suite; the program exits once the job has\n"
    "                       ended. Jobs left over for more than ten minutes are\n"
    "                       removed at start.\n"
    "  --import-style FILE  copies a CSS file into Custom Styles and uses it;\n"
    "                       prints the copy's path\n"
    "  --select-style FILE  uses a CSS file inside Custom Styles; prints its path\n"
    "  --style-status       prints the warning for the custom style, if any\n"
    "  --grants             lists the granted folders: id, name and path, tab-separated\n"
    "  --revoke-grant ID    revokes the grant ID\n"
    "  --check-for-updates  prints what the updater says\n"
    "\n"
    "Exit status: 0 done (for --open-url: the URL was handled and its job has\n"
    "ended); 1 the URL was not handled, or the style could not be imported or\n"
    "selected; 2 wrong arguments; 3 the job did not end in time.\n";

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

// The actions, one per run: the option, what its value is (empty when it
// takes none) and what it does.
struct Action {
    std::string_view name;
    std::string_view value;
    int (*run)(const std::string &value);
};

constexpr Action kActions[] = {
    {"--open-url", "a URL", openURL},
    {"--import-style", "a file", importStyle},
    {"--select-style", "a file", selectStyle},
    {"--style-status", "", printStyleStatus},
    {"--grants", "", printGrants},
    {"--revoke-grant", "a grant id", revokeGrant},
    {"--check-for-updates", "", checkForUpdates},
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
    if (action == nullptr) return usageError("nothing to do");

    // What the application does at every start before anything else.
    LTQLPreferences::registerPreferenceDefaults();
    LTQLPreferences::ensureCustomStylesFolder();
    LTQLStyleManager::resolveCustomStyleAtLaunch();
    return action->run(value);
}
