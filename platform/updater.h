// The software updater. The update framework the application expects does
// not exist here and this build has no update feed, so the controller never
// touches the network: starting it schedules nothing, and a check tells its
// user driver that checking is not available. It never claims the program
// is up to date.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace platform {

// What a check shows the user.
inline constexpr std::string_view kUpdatesUnavailableText =
    "Checking for updates is not available in this build.";

// The updater's user interface: an alert in the application, a line on the
// command line, a recording fake in tests.
class UpdaterUserDriver {
public:
    virtual ~UpdaterUserDriver() = default;
    virtual void showMessage(std::string_view text) = 0;
};

// Delegates the application may give the controller; it gives none.
class UpdaterDelegate;
class UpdaterUserDriverDelegate;

class StandardUpdaterController {
public:
    // `startingUpdater` starts the updater at once. The user driver is the
    // process's standard one (see setStandardUserDriver) when none is given.
    StandardUpdaterController(bool startingUpdater, UpdaterDelegate *updaterDelegate,
                              UpdaterUserDriverDelegate *userDriverDelegate,
                              std::shared_ptr<UpdaterUserDriver> userDriver = nullptr);

    // Starts the updater; without a feed there is nothing to schedule.
    void startUpdater();
    bool started() const;

    // Checks for updates: tells the user driver kUpdatesUnavailableText.
    void checkForUpdates();

private:
    std::shared_ptr<UpdaterUserDriver> userDriver() const;

    mutable std::mutex mutex_;
    bool started_ = false;
    std::shared_ptr<UpdaterUserDriver> user_driver_;
};

// The user driver of controllers made without one; none shows nothing.
void setStandardUserDriver(std::shared_ptr<UpdaterUserDriver> driver);

}  // namespace platform
