#include "quick_look_host.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "host/app_shell.h"
#include "host/host_url_handler.h"
#include "host/open_urls.h"
#include "host/remote_image_worker.h"
#include "platform/files.h"
#include "platform/group_container.h"
#include "platform/queues.h"
#include "platform/single_instance.h"
#include "platform/ui/form_window_system.h"
#include "preview/ltql_preferences.h"

namespace quick_look {
namespace {

namespace fs = std::filesystem;
using platform::ui::form::Application;

// Time for the work that follows a job's own limit: encoding the images,
// writing the result, posting the notification.
constexpr std::chrono::seconds kJobEndMargin{30};
// How long a start that hands its URLs to the running host waits for the
// host's answer, and for a host to take them at all.
constexpr std::chrono::seconds kForwardWait{5};
constexpr std::chrono::milliseconds kRetryPause{20};
// The message that asks the running host to show its window.
constexpr std::string_view kPresentMessage = "--present-window";

// How long the host waits for a job to report back before giving it up:
// the job's own limit and the margin after it, unless
// LUMETTA_JOB_WATCHDOG_MS names a number of milliseconds (tests shorten it).
std::chrono::milliseconds jobWatchdogTime(std::chrono::milliseconds jobTimeLimit) {
    if (const char *text = std::getenv("LUMETTA_JOB_WATCHDOG_MS")) {
        char *end = nullptr;
        errno = 0;
        const unsigned long long value = std::strtoull(text, &end, 10);
        if (end != text && *end == '\0' && errno == 0 && value > 0 && value <= 86'400'000) {
            return std::chrono::milliseconds(value);
        }
    }
    return jobTimeLimit + kJobEndMargin;
}

// The running host: answers its own URLs and those later starts send it, on
// the main queue, and shows its window when asked. One that never showed a
// window ends once no job and no message is left; one that did runs until
// it is quit.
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
        return [this](std::vector<std::string> message, platform::PrimaryInstance::Reply reply) {
            ++messagesWaiting_;
            main_.async([this, message = std::move(message), reply = std::move(reply)] {
                if (message.size() == 1 && message.front() == kPresentMessage) {
                    reply(presentWindow(true));
                } else {
                    reply(app_->handleOpenURLs(message, context_));
                }
                --messagesWaiting_;
                endWhenIdle();
            });
        };
    }

    // Runs as the host until it ends; the exit status.
    int run(const std::vector<std::string> &urls, bool showWindow,
            platform::PrimaryInstance *instance) {
        instance_ = instance;
        app_ = std::make_unique<LTQLHost::LumettaQuickLookApp>();
        app_->onQuit = [this] { quit(); };
        if (showWindow) {
            if (!presentWindow(true)) return kExitUsage;
            exitCode_ = kExitHandled;
        } else {
            main_.async([this, &urls] {
                const bool handled = app_->handleOpenURLs(urls, context_);
                exitCode_ = handled ? kExitHandled : kExitNotHandled;
                // As on the desktop it stands in for, a start whose URLs were
                // not all handled shows the window, where there is a display.
                if (!handled) presentWindow(false);
                endWhenIdle();
            });
        }
        // A host that shows its window for the first time goes over from
        // the main queue's loop to the window system's.
        do {
            switchToWindowLoop_ = false;
            if (windows_) {
                inWindowLoop_ = true;
                windows_->run();
                inWindowLoop_ = false;
            } else {
                inMainLoop_ = true;
                main_.run();
                inMainLoop_ = false;
            }
        } while (switchToWindowLoop_);
        if (instance_) instance_->close();
        Application::shared().setBackend(nullptr);
        return exitCode_;
    }

private:
    // Shows the main window; false when no window can be shown (said on
    // standard error when `sayWhy`).
    bool presentWindow(bool sayWhy) {
        if (!windows_) {
            std::string reason;
            windows_ = platform::ui::form::loadWindowSystem(reason);
            if (!windows_) {
                if (sayWhy) std::cerr << "lumetta-quick-look: cannot show a window: " << reason << "\n";
                return false;
            }
            Application::shared().setBackend(windows_.get());
            if (inMainLoop_) {
                switchToWindowLoop_ = true;
                main_.stop();
            }
        }
        app_->showMainWindow();
        return true;
    }

    void jobStarted() {
        ++jobsRunning_;
        // A job ends by its own limit; this only guards against one that
        // never reports back, from the latest start on.
        watchdog_.cancel();
        watchdog_ = main_.async_after(jobWatchdogTime(context_.worker.job_time_limit), [this] {
            std::cerr << "lumetta-quick-look: a job did not end in time\n";
            // The jobs still out are given up; a host whose window was
            // shown stays for the user, one without a window ends.
            jobsRunning_ = 0;
            if (app_->showedWindow()) return;
            exitCode_ = kExitJobTimedOut;
            stop();
        });
    }

    void jobEnded() {
        // A job given up on may still report back.
        if (jobsRunning_ > 0) --jobsRunning_;
        if (jobsRunning_ == 0) watchdog_.cancel();
        endWhenIdle();
    }

    // A host whose window was shown keeps running, its windows hidden or
    // not, until it is quit; one that never showed a window ends once its
    // work is done.
    void endWhenIdle() {
        if (app_->showedWindow()) return;
        if (jobsRunning_ > 0 || messagesWaiting_ > 0) return;
        // Starts that connected before the socket went still get their
        // answer: their messages come back through the handler.
        if (instance_ && instance_->close() > 0) return;
        if (messagesWaiting_ > 0) return;
        quit();
    }

    void quit() {
        watchdog_.cancel();
        stop();
    }

    void stop() {
        if (inWindowLoop_) {
            windows_->quit();
        } else {
            main_.stop();
        }
    }

    platform::MainQueue &main_;
    LTQLHost::HostURLContext context_;
    platform::PrimaryInstance *instance_ = nullptr;
    std::size_t jobsRunning_ = 0;  // main queue only
    std::atomic<std::size_t> messagesWaiting_{0};
    platform::WorkItem watchdog_{nullptr};
    int exitCode_ = kExitNotHandled;
    std::unique_ptr<LTQLHost::LumettaQuickLookApp> app_;
    std::unique_ptr<platform::ui::form::WindowSystem> windows_;
    bool inMainLoop_ = false;
    bool inWindowLoop_ = false;
    bool switchToWindowLoop_ = false;
};

// The key that names the one host: the shared container's real path.
std::string hostKey() {
    const std::optional<fs::path> container = platform::group_container();
    if (!container) return {};
    std::error_code ignored;
    fs::create_directories(*container, ignored);
    return platform::real_path(*container).value_or(*container).string();
}

int runHost(const std::vector<std::string> &urls, bool showWindow,
            std::unique_ptr<platform::PrimaryInstance> instance, Host &host) {
    platform::SettingsSuite suite = LTQLPreferences::sharedSuite();
    LTQLHost::sweepStaleRemoteImageJobs(suite);
    return host.run(urls, showWindow, instance.get());
}

// Becomes the host, or hands `message` to the running one.
int claimOrForward(const std::vector<std::string> &urls, bool showWindow) {
    const std::vector<std::string> message =
        showWindow ? std::vector<std::string>{std::string(kPresentMessage)} : urls;
    // Refused whether a host runs or not: a running host could not take them.
    if (!platform::fits_instance_message(message)) {
        std::cerr << "lumetta-quick-look: URLs of more than "
                  << platform::kMaxInstanceMessageBytes / 1024 << " KiB in all are not handled\n";
        return kExitNotHandled;
    }
    Host host(platform::MainQueue::shared());
    const std::optional<platform::InstanceEndpoint> endpoint =
        platform::instance_endpoint(hostKey());
    if (!endpoint) return runHost(urls, showWindow, nullptr, host);  // a host on its own

    const auto deadline = std::chrono::steady_clock::now() + kForwardWait;
    for (;;) {
        platform::PrimaryInstance::Claim claim =
            platform::PrimaryInstance::claim(*endpoint, host.messageHandler());
        if (claim.instance) return runHost(urls, showWindow, std::move(claim.instance), host);
        if (claim.error == platform::PrimaryInstance::ClaimError::failed) {
            return runHost(urls, showWindow, nullptr, host);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        switch (platform::forward_to_instance(*endpoint, message,
                                              std::max(left, std::chrono::milliseconds(1)))) {
            case platform::ForwardOutcome::handled:
                return kExitHandled;
            case platform::ForwardOutcome::not_handled:
                if (showWindow) std::cerr << "lumetta-quick-look: the running host cannot show its window\n";
                return kExitNotHandled;
            case platform::ForwardOutcome::no_answer_in_time:
                std::cerr << "lumetta-quick-look: the running host did not answer in time\n";
                return kExitNotHandled;
            case platform::ForwardOutcome::no_instance:
                break;  // the host is ending: take its place or try again
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            std::cerr << "lumetta-quick-look: the running host did not answer in time\n";
            return kExitNotHandled;
        }
        std::this_thread::sleep_for(kRetryPause);
    }
}

}  // namespace

int openURLs(const std::vector<std::string> &urls) { return claimOrForward(urls, false); }

int showWindow() { return claimOrForward({}, true); }

}  // namespace quick_look
