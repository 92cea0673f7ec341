// The one rendered page the preview keeps per process (the display cache),
// the record of the page last put on screen, and the events that make them
// stale: a change of the render settings (the render-change notification,
// after which the file on screen is prepared again unasked), the first run
// of a new layout build, and a new folder grant.
//
// The cache is read and written under its own lock, held only to copy or
// assign the value, never together with the controller registry's lock.
#pragma once

#include "preview/presentation/display_package.h"

#include <optional>
#include <string_view>

namespace LTQLPreview {

// Keeps the package unless some of its remote images could not be fetched
// (then the earlier entry stays).
void cacheDisplayPackage(const PreviewDisplayPackage &package);
// A copy of the cached package, if any.
std::optional<PreviewDisplayPackage> cachedDisplayPackage();
void clearDisplayCache();

// The last-shown values follow the package put on screen.
void recordShownPackage(const PreviewDisplayPackage &package);

// At the start of every prepare: when the stored "layoutEngineBuild" is not
// this build's, store it, raise the render generation (which also tells
// every preview), empty the cache and forget what was shown.
void checkLayoutEngineBuild();

// Once per process: the render-change notification, from any thread, runs
// handleRenderDidChange on the main queue.
void installRenderChangeObserver();
bool renderChangeObserverInstalled();
// Empties the cache, forgets what was shown and prepares the current
// controller's file again.
void handleRenderDidChange();
void reloadCurrentPreview();

}  // namespace LTQLPreview
