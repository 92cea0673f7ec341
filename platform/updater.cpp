/*
 * Keeps a started flag and passes a fixed message to a user driver when a check is asked for. A
 * driver given at construction wins; otherwise the process-wide one is looked up at each check, so
 * replacing it also affects controllers that already exist. One mutex guards each controller's
 * flag and another the shared driver, and the two are not held together.
 */
#include "platform/updater.h"

#include <utility>

namespace platform {
namespace {

std::mutex &standardDriverMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<UpdaterUserDriver> &standardDriver() {
    static std::shared_ptr<UpdaterUserDriver> driver;
    return driver;
}

}  // namespace

void setStandardUserDriver(std::shared_ptr<UpdaterUserDriver> driver) {
    std::lock_guard<std::mutex> lock(standardDriverMutex());
    standardDriver() = std::move(driver);
}

StandardUpdaterController::StandardUpdaterController(bool startingUpdater,
                                                     UpdaterDelegate * /*updaterDelegate*/,
                                                     UpdaterUserDriverDelegate * /*userDriverDelegate*/,
                                                     std::shared_ptr<UpdaterUserDriver> userDriver)
    : user_driver_(std::move(userDriver)) {
    if (startingUpdater) startUpdater();
}

void StandardUpdaterController::startUpdater() {
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = true;  // no feed: no check is scheduled
}

bool StandardUpdaterController::started() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
}

std::shared_ptr<UpdaterUserDriver> StandardUpdaterController::userDriver() const {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (user_driver_) return user_driver_;
    }
    std::lock_guard<std::mutex> lock(standardDriverMutex());
    return standardDriver();
}

void StandardUpdaterController::checkForUpdates() {
    // The local shared_ptr keeps the driver alive during the call. Both locks are released by
    // then, so showMessage may call back into this controller.
    if (const std::shared_ptr<UpdaterUserDriver> driver = userDriver()) {
        driver->showMessage(kUpdatesUnavailableText);
    }
}

}  // namespace platform
