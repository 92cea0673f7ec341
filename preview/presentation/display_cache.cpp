/*
 * Keeps one rendered package behind a mutex and empties it when the render settings or the layout
 * build change. A render-change notification hops to the main queue, where the cache and the
 * last-shown record are cleared before the current controller prepares its file again. The mutex
 * guards the package alone; the last-shown record belongs to the presentation state, so code that
 * touches it has to stay on the main thread.
 */
#include "preview/presentation/display_cache.h"

#include "platform/notifications.h"
#include "platform/ui/main_thread.h"
#include "preview/ltql_preferences.h"
#include "preview/presentation/controller_registry.h"
#include "preview/presentation/debug_stamps.h"
#include "preview/presentation/preview_web_view.h"

#include <atomic>
#include <mutex>

namespace LTQLPreview {
namespace {

struct DisplayCache {
    std::mutex lock;
    std::optional<PreviewDisplayPackage> package;
};

DisplayCache &displayCache() {
    static auto *cache = new DisplayCache;  // outlives late main-queue work
    return *cache;
}

struct RenderChangeObserver {
    std::once_flag once;
    std::atomic<bool> installed{false};
    platform::Observation observation;  // kept for the life of the process
};

RenderChangeObserver &renderChangeObserver() {
    static auto *observer = new RenderChangeObserver;
    return *observer;
}

}  // namespace

bool modificationDatesMatch(const std::optional<platform::FileTime> &a,
                            const std::optional<platform::FileTime> &b) {
    return platform::modification_times_match(a, b, 0.001);
}

bool isSameFile(const std::optional<platform::FileIdentity> &idA,
                const std::optional<std::string> &pathA,
                const std::optional<platform::FileIdentity> &idB, const std::string &pathB) {
    // Known but different identities do not rule out a match: a file replaced at the same path
    // still matches by path. Two absent identities prove nothing, so the paths decide.
    return (idA && idB && *idA == *idB) || (pathA && *pathA == pathB);
}

void cacheDisplayPackage(const PreviewDisplayPackage &package) {
    if (package.unresolvedRemoteImageCount > 0) return;
    auto &cache = displayCache();
    std::lock_guard guard(cache.lock);
    cache.package = package;
}

std::optional<PreviewDisplayPackage> cachedDisplayPackage() {
    auto &cache = displayCache();
    std::lock_guard guard(cache.lock);
    return cache.package;
}

void clearDisplayCache() {
    auto &cache = displayCache();
    std::optional<PreviewDisplayPackage> dropped;
    {
        std::lock_guard guard(cache.lock);
        dropped.swap(cache.package);
    }
    // The page is freed here, outside the lock.
}

void recordShownPackage(const PreviewDisplayPackage &package) {
    LastShown &shown = presentation().lastShown;
    shown.path = package.path;
    shown.fileID = package.fileID;
    shown.modDate = package.contentModificationDate;
    shown.accessGeneration = package.accessGeneration;
    shown.renderGeneration = package.renderGeneration;
}

void checkLayoutEngineBuild() {
    platform::SettingsSuite suite = LTQLPreferences::sharedSuite();
    if (suite.integer("layoutEngineBuild") == kLayoutEngineBuild) {
        return;
    }
    // Stored before the generation is raised, so that a prepare set off by that change finds the
    // build matching and does not raise it again.
    suite.set("layoutEngineBuild", kLayoutEngineBuild);
    LTQLPreferences::bumpPreviewRenderGeneration();
    // The notification handler runs on a later main-queue turn, so the prepare that called this
    // could still meet the old page if the cache were not emptied here.
    clearDisplayCache();
    resetPreviewDisplayState();
    suite.synchronize();
}

void installRenderChangeObserver() {
    auto &observer = renderChangeObserver();
    std::call_once(observer.once, [&observer] {
        observer.observation = platform::SystemNotificationCenter::shared().observe(
            LTQLPreferences::previewRenderDidChangeName(),
            [] { platform::ui::asyncOnMainQueue([] { handleRenderDidChange(); }); });
        // Set last, so a caller that reads true knows the observation is already stored.
        observer.installed = true;
    });
}

bool renderChangeObserverInstalled() { return renderChangeObserver().installed; }

void handleRenderDidChange() {
    clearDisplayCache();
    resetPreviewDisplayState();
    reloadCurrentPreview();
}

void reloadCurrentPreview() {
    const auto controller = currentController();
    if (!controller) {
        return;
    }
    if (const auto url = controller->sourceFileURL()) {
        // Nobody waits for this reload, so its completion ignores the result.
        controller->preparePreview(*url, [](std::optional<std::string>) {});
    }
}

}  // namespace LTQLPreview
