// The application's updater: one standard updater controller for the life
// of the process, started at once with no delegates, reached by the
// "Check for Updates…" menu item.
#pragma once

#include "platform/updater.h"

class LTQLSparkleUpdater {
public:
    // The process-wide instance, made on first use.
    static LTQLSparkleUpdater &shared();

    platform::StandardUpdaterController &controller() { return controller_; }

    // The menu item's action: a check, whose outcome the user driver shows.
    void checkForUpdatesAction() { controller_.checkForUpdates(); }

private:
    LTQLSparkleUpdater();

    platform::StandardUpdaterController controller_;
};
