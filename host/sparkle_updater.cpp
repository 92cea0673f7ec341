/*
 * Constructs the updater on the first shared() call; construction starts it with both delegates
 * null.
 */
#include "host/sparkle_updater.h"

LTQLSparkleUpdater &LTQLSparkleUpdater::shared() {
    static LTQLSparkleUpdater updater;
    return updater;
}

LTQLSparkleUpdater::LTQLSparkleUpdater()
    : controller_(/*startingUpdater=*/true, /*updaterDelegate=*/nullptr,
                  /*userDriverDelegate=*/nullptr) {}
