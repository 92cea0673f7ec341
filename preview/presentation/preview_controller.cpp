/*
 * Answers preview requests on the main thread and leaves rendering to a background queue. A
 * request is known by its resolved path, file identity, modification date and two generation
 * numbers, and these decide whether the page on screen or the cached page can serve it. If neither
 * can, a Request goes by value to the global queue, is turned into a PreviewDisplayPackage there
 * and comes back to the main queue, where prepareGeneration_ tells whether it is still the newest.
 * The view tree, the last shown page and the layout state are shared through presentation(), so a
 * request attaches its controller before it shows anything.
 */
#include "preview/presentation/preview_controller.h"

#include "platform/files.h"
#include "platform/queues.h"
#include "platform/ui/main_thread.h"
#include "platform/url.h"
#include "preview/local_image_access.h"
#include "preview/ltql_html.h"
#include "preview/ltql_preferences.h"
#include "preview/preview_page.h"
#include "preview/presentation/debug_stamps.h"
#include "preview/presentation/display_cache.h"
#include "preview/presentation/host_attachment.h"
#include "preview/presentation/preview_views.h"
#include "preview/presentation/preview_web_view.h"
#include "preview/presentation/toc_sidebar.h"
#include "preview/remote_image_fetch.h"
#include "preview/remote_images_via_host.h"
#include "preview/text_bundle.h"

#include <exception>
#include <mutex>
#include <utility>

namespace LTQLPreview {

namespace fs = std::filesystem;
using platform::ui::View;

namespace {

// Guards the renderer slot, which tests write on one thread and background renders copy on
// another.
std::mutex rendererLock;
// Callers hold rendererLock for as long as they use the reference. An empty function here means
// that the preview processor does the rendering.
LTQLPreviewViewController::Renderer &rendererInPlace() {
    static LTQLPreviewViewController::Renderer renderer;
    return renderer;
}

// The path a request is known by: links resolved, then standardized.
std::string keyPathOf(const fs::path &url) {
    // If the links cannot be resolved, the path is standardized as given, so every request gets a
    // key.
    return platform::standardized_path(platform::real_path(url).value_or(url)).string();
}

std::string lastPathComponent(const fs::path &url) {
    return platform::standardized_path(url).filename().string();
}

// Gives only the body; buildPreviewPage puts the page around it. The file name and the message are
// both escaped, because a name such as "a<b" would otherwise be read as markup.
std::string errorPageBody(const fs::path &url, const std::string &message) {
    return "<div class=\"ltql-style-warning\" role=\"alert\">\n<p><strong>" +
           LTQLHTML::escape(lastPathComponent(url)) + "</strong> could not be previewed.</p>\n<p>" +
           LTQLHTML::escape(message) + "</p>\n</div>";
}

// Opens a URL through the extension context of the controller that asked,
// else of the current one; false when neither has a context.
void openURLViaExtensionContext(const std::weak_ptr<LTQLPreviewViewController> &asking,
                                const std::string &url, const std::function<void(bool)> &done) {
    std::shared_ptr<platform::ui::ExtensionContext> context;
    if (const auto controller = asking.lock()) {
        context = controller->extensionContext();
    }
    if (!context) {
        if (const auto current = currentController()) {
            context = current->extensionContext();
        }
    }
    if (!context) {
        // Without a context nothing else would call done, so it is answered here; otherwise
        // openURL takes it over.
        if (done) done(false);
        return;
    }
    context->openURL(url, done);
}

// Reached through PreviewHostView::askOwnerToAttach. The order matters: the owner becomes the
// current controller, the shared root moves into its host, the frames are fitted to the window,
// and the layout passes then work on those frames.
void hostViewMoved(PreviewHostView &view) {
    // The notice also comes when the view is taken out of its superview, and then there is nothing
    // to attach to.
    if (!view.superview()) {
        return;
    }
    // The host holds its controller weakly and may outlive it.
    const auto owner = std::dynamic_pointer_cast<LTQLPreviewViewController>(view.owner.lock());
    if (!owner) {
        return;
    }
    attachController(owner, owner, owner);
    const auto host = std::static_pointer_cast<PreviewHostView>(view.shared_from_this());
    attachSharedRootView(host);
    if (const auto window = view.window()) {
        fitPreviewToWindow(view, window.get());
    }
    runLayoutPasses();
}

// The controller side of the presentation, put in place once per state.
void installControllerOperations() {
    auto &operations = presentation().operations;
    // hostViewMoved is assigned last and so doubles as the mark that the other operations are in
    // place. Later calls from loadView and attachSelf end here.
    if (operations.hostViewMoved) {
        return;
    }
    installLayoutPassOperations();
    installHostAttachmentOperations();
    operations.hostViewMoved = hostViewMoved;
}

}  // namespace

// All that a background render needs, gathered on the main thread so that the worker reads no
// controller field. The weak pointer lets the controller go away during a render, while the
// completion stays with the request.
struct LTQLPreviewViewController::Request {
    fs::path url;
    std::optional<platform::FileTime> modDate;
    std::string keyPath;
    std::optional<platform::FileIdentity> fileID;
    // Both generations are those of the moment of asking. They travel into the package, so a page
    // rendered before a change does not match a request made after it.
    std::int64_t accessGeneration = 0;
    std::int64_t renderGeneration = 0;
    // The value of prepareGeneration_ given to this request, compared with the field again when
    // the result returns.
    std::int64_t generation = 0;
    std::weak_ptr<LTQLPreviewViewController> controller;
    Completion completion;
};

void LTQLPreviewViewController::setRendererForTesting(Renderer renderer) {
    // The lock covers just the swap: a render that has already copied the old renderer finishes
    // with it.
    std::lock_guard guard(rendererLock);
    rendererInPlace() = std::move(renderer);
}

void LTQLPreviewViewController::preparePreviewOfFile(const fs::path &file, Completion completion) {
    preparePreview(file, std::move(completion));
}

// Null until the view is loaded. A request can come before that, so preparePreview and
// applyDisplayPackage test the result.
std::shared_ptr<PreviewHostView> LTQLPreviewViewController::hostView() {
    return isViewLoaded() ? std::dynamic_pointer_cast<PreviewHostView>(view()) : nullptr;
}

void LTQLPreviewViewController::attachSelf() {
    installControllerOperations();
    const auto self = shared_from_this();
    attachController(self, self, self);
}

// Tries the page on screen, then the cache, then a render. Each road raises prepareGeneration_, so
// whichever one is taken outdates the renders started before it. The first two call the completion
// before returning; the third calls it later from the main queue.
void LTQLPreviewViewController::preparePreview(const fs::path &url, Completion completion) {
    platform::ui::assertMainThread();
    LTQLPreferences::registerPreferenceDefaults();
    checkLayoutEngineBuild();

    const std::weak_ptr<LTQLPreviewViewController> weakSelf = weak_from_this();
    // Set anew by each request. The opener holds the controller weakly so as not to keep it alive,
    // and hops to the main queue because it reads controllers and their extension contexts.
    LTQLRemoteImageFetch::setHostURLOpener(
        [weakSelf](const std::string &hostURL, std::function<void(bool)> done) {
            platform::ui::asyncOnMainQueue([weakSelf, hostURL, done = std::move(done)] {
                openURLViaExtensionContext(weakSelf, hostURL, done);
            });
        });

    writePrepareDebugMarkers(lastPathComponent(url));
    // Set before a road is chosen, so sourceFileURL() names the newest request even while its page
    // is still being rendered.
    sourceFileURL_ = url;
    installRenderChangeObserver();
    attachSelf();
    if (const auto host = hostView()) {
        attachSharedRootView(host);
    }
    openInLumettaButton()->setHidden(true);

    // The values are read once, so the test against the screen, the test against the cache and the
    // render request all work with the same state.
    const std::string keyPath = keyPathOf(url);
    const auto fileID = platform::file_identity(url);
    const auto modDate = platform::modification_time(url);
    const std::int64_t accessGeneration = LTQLLocalImageAccess::accessGeneration();
    const std::int64_t renderGeneration = LTQLPreferences::previewRenderGenerationValue();

    // The page on screen is this file as it is now.
    const LastShown &shown = presentation().lastShown;
    // The loaded check comes first because the next test dereferences view(). One difference is
    // enough to fail: if the page was shown at render generation 4 and 5 is read now, the request
    // goes on to the cache.
    if (isViewLoaded() && isInLastShownWindow(*view()) &&
        accessGeneration == shown.accessGeneration &&
        renderGeneration == shown.renderGeneration &&
        isSameFile(shown.fileID, shown.path, fileID, keyPath) &&
        modificationDatesMatch(shown.modDate, modDate)) {
        // A render still in flight is for an older request: it must not
        // replace this page.
        ++prepareGeneration_;
        forgetLoadInFlight();
        // The page is not loaded again; this controller's own record is brought into line with it,
        // as the shared page may have been shown by another controller.
        displayedPath_ = keyPath;
        displayedFileID_ = fileID;
        displayedContentModDate_ = modDate;
        checkSidebarWidth();
        runLayoutPasses();
        if (completion) completion(std::nullopt);
        return;
    }

    // The cached page is this file as it is now.
    if (const auto cached = cachedDisplayPackage();
        cached && cached->accessGeneration == accessGeneration &&
        cached->renderGeneration == renderGeneration &&
        isSameFile(cached->fileID, cached->path, fileID, keyPath) &&
        modificationDatesMatch(cached->contentModificationDate, modDate)) {
        ++prepareGeneration_;
        forgetLoadInFlight();
        applyDisplayPackage(*cached);
        if (completion) completion(std::nullopt);
        return;
    }

    // Raised before it is copied into the Request, so just the newest request matches. Two
    // requests in a row starting from 0 get 1 and 2; when the first render returns, the field
    // holds 2 and its page is cached but not shown.
    ++prepareGeneration_;
    loadInFlightPath_ = keyPath;
    loadInFlightModDate_ = modDate;
    Request request{url,      modDate,          keyPath,           fileID,    accessGeneration,
                    renderGeneration, prepareGeneration_, weakSelf, std::move(completion)};
    // The lambda is mutable so that the request, with its completion, can be moved on and not
    // copied.
    platform::GlobalQueue::shared().async(
        [request = std::move(request)]() mutable { renderPreviewInBackground(std::move(request)); });
}

// Turns the request into a package and posts one block to the main queue, on success and on
// failure alike. That block calls the completion, through the controller or directly.
void LTQLPreviewViewController::renderPreviewInBackground(Request request) {
    const platform::ResourceBundle bundle = previewResourceBundle();
    Renderer renderer;
    {
        // The renderer is copied under the lock and called outside it, so a long render holds up
        // neither other renders nor setRendererForTesting.
        std::lock_guard guard(rendererLock);
        renderer = rendererInPlace();
    }
    LTQLPreviewProcessor::RenderResult result;
    // Whatever is thrown becomes a result without a package and takes the error road below, so the
    // completion is still reached.
    try {
        result = renderer ? renderer(request.url, bundle)
                          : LTQLPreviewProcessor::renderPreview(
                                request.url, bundle, LTQLRemoteImageFetch::remoteImageFetcher());
    } catch (const std::exception &error) {
        result = {std::nullopt, std::string(error.what())};
    } catch (...) {
        result = {std::nullopt, std::string("The preview failed.")};
    }

    // The key fields come from the request and are not read again, so the page is filed under the
    // state it was asked for.
    PreviewDisplayPackage package;
    package.path = request.keyPath;
    package.fileID = request.fileID;
    package.accessGeneration = request.accessGeneration;
    package.renderGeneration = request.renderGeneration;
    package.contentModificationDate = request.modDate;

    // A missing package is the sign of failure. The error page may read the bundle's folder alone
    // and sets no readAccessPath, so it is loaded without a base URL.
    if (!result.package) {
        const std::string message = result.error.value_or("The file could not be read.");
        package.html = buildPreviewPage(platform::standardized_path(request.url).stem().string(),
                                        errorPageBody(request.url, message), bundle, {});
        package.imageFolderPath = request.url.parent_path().string();
        package.fileFolders = {bundle.root()};
        package.needsFolderGrant = false;
        package.folderGrantTitle = LTQLPreviewProcessor::kShowLocalImages;
        package.errorPage = true;
        package.errorMessage = message;
        platform::ui::asyncOnMainQueue([request = std::move(request),
                                        package = std::move(package)] {
            // With the controller gone there is nothing to show, but the host still gets its
            // answer.
            if (const auto controller = request.controller.lock()) {
                controller->clearLoadInFlight(package, request.generation, request.completion);
            } else if (request.completion) {
                request.completion(std::nullopt);
            }
        });
        return;
    }

    LTQLPreviewProcessor::PreviewPackage &rendered = *result.package;
    std::vector<LTQLTOCNode::Ptr> nodes;
    // The heading tree is flattened into plain level, title and id items, which the package can
    // carry between threads and into the cache; reloadTOC nests them again.
    LTQLTOC::flattenTOCNodes(rendered.tocRoots, nodes);
    for (const auto &node : nodes) {
        package.toc.push_back({node->level, node->title, node->fragmentID});
    }
    // The date read before the render wins: a file changed during the render
    // must look changed to the next request. The date read now only fills
    // in a missing one.
    if (!package.contentModificationDate) {
        package.contentModificationDate = platform::modification_time(request.url);
    }
    package.fileFolders = {bundle.root()};
    // A page with a neutral base gets no folder but the bundle's. Otherwise the file's own folder
    // becomes the base and is added to the readable ones.
    if (!rendered.useNeutralWebBaseURL) {
        package.readAccessPath = request.url.parent_path().string();
        package.fileFolders.push_back(request.url.parent_path());
        // Keeps the same folder from being listed twice. A file in /a with images in /a/img gets
        // the bundle, /a and /a/img; with images in /a it gets the bundle and /a.
        if (rendered.imageFolderURL != request.url.parent_path()) {
            package.fileFolders.push_back(rendered.imageFolderURL);
        }
    }
    package.html = std::move(rendered.html);
    package.imageFolderPath = rendered.imageFolderURL.string();
    package.needsFolderGrant = rendered.needsFolderGrant;
    package.folderGrantTitle = rendered.folderGrantTitle;
    package.unresolvedRemoteImageCount = rendered.unresolvedRemoteImageCount;
    platform::ui::asyncOnMainQueue([request = std::move(request), package = std::move(package)] {
        // Caching happens in finishPreviewOnMain, so a page whose controller is gone is not cached
        // from here.
        if (const auto controller = request.controller.lock()) {
            controller->finishPreviewOnMain(package, request.generation, request.completion);
        } else if (request.completion) {
            request.completion(std::nullopt);
        }
    });
}

void LTQLPreviewViewController::finishPreviewOnMain(const PreviewDisplayPackage &package,
                                                    std::int64_t generation,
                                                    const Completion &completion) {
    // Cached even if the request is outdated: the package carries its own keys, so a later request
    // takes it just when they match.
    cacheDisplayPackage(package);
    if (generation == prepareGeneration_) {
        const LastShown &shown = presentation().lastShown;
        // The same page may have come on screen during the render. Then the record and the grant
        // button are updated and a reload is spared.
        if (package.accessGeneration == shown.accessGeneration &&
            package.renderGeneration == shown.renderGeneration &&
            isSameFile(shown.fileID, shown.path, package.fileID, package.path) &&
            modificationDatesMatch(shown.modDate, package.contentModificationDate)) {
            showDisplayedFields(package);
            updateGrantButton(package);
        } else {
            applyDisplayPackage(package);
        }
    }
    // Tested again because the number may have been raised by something called above; the
    // in-flight fields would then belong to a newer request and must stay.
    if (generation == prepareGeneration_) {
        forgetLoadInFlight();
    }
    // Stands outside the tests so that an outdated request is answered too.
    if (completion) completion(std::nullopt);
}

void LTQLPreviewViewController::clearLoadInFlight(const PreviewDisplayPackage &package,
                                                  std::int64_t generation,
                                                  const Completion &completion) {
    // A late error must not cover the page of a newer request.
    if (generation == prepareGeneration_) {
        forgetLoadInFlight();
        applyDisplayPackage(package);  // error pages are never cached
    }
    if (completion) completion(std::nullopt);
}

void LTQLPreviewViewController::forgetLoadInFlight() {
    loadInFlightPath_.reset();
    loadInFlightModDate_.reset();
}

void LTQLPreviewViewController::showDisplayedFields(const PreviewDisplayPackage &package) {
    displayedPath_ = package.path;
    displayedFileID_ = package.fileID;
    displayedContentModDate_ = package.contentModificationDate;
}

// Attaches the shared tree first, so that the page loads in this controller's host and not in the
// one that held the tree before.
void LTQLPreviewViewController::applyDisplayPackage(const PreviewDisplayPackage &package) {
    if (const auto host = hostView()) {
        attachSharedRootView(host);
    }
    showDisplayedFields(package);
    showingErrorPage_ = package.errorPage;
    errorMessage_ = package.errorMessage;
    reloadTOC(package.toc);

    auto &layout = presentation().layout;
    // The count is that of the flat list, not of the roots: one top heading with two below it
    // counts as 3.
    layout.sidebarWanted = sidebarWantedFor(package.toc.size());
    if (layout.sidebarWanted) {
        // A page that wants a sidebar undoes the user's collapse; a page that wants none leaves
        // that choice as it was.
        layout.sidebarCollapsedByUser = false;
    }
    applySidebarState();

    // With a base URL, relative addresses in the page resolve against the file's folder; without
    // one they have no folder to start from.
    std::optional<std::string> baseURL;
    if (package.readAccessPath) {
        baseURL = platform::Url::file_url(*package.readAccessPath, true).text();
    }
    sharedWebView()->loadHTMLString(package.html, baseURL, package.fileFolders);

    recordShownPackage(package);
    resetZoomCache();
    scheduleLayout();
    openInLumettaButton()->setHidden(true);
    updateGrantButton(package);
    runLayoutPasses();
}

void LTQLPreviewViewController::reloadTOC(const std::vector<PreviewDisplayPackage::TOCItem> &toc) {
    std::vector<LTQLTOC::Entry> entries;
    entries.reserve(toc.size());
    for (const auto &item : toc) {
        entries.push_back({item.level, item.text, item.id});
    }
    showTOCRoots(LTQLTOC::nestTOCEntries(entries));
}

void LTQLPreviewViewController::updateGrantButton(const PreviewDisplayPackage &package) {
    // Cleared when no grant is needed, so the folder of an earlier page is not left behind as the
    // start folder.
    presentation().folderGrantStartFolder =
        package.needsFolderGrant ? std::optional<fs::path>(package.imageFolderPath) : std::nullopt;
    const auto button = grantFolderButton();
    button->setTitle(package.folderGrantTitle);
    button->setHidden(!package.needsFolderGrant);
}

std::shared_ptr<View> LTQLPreviewViewController::loadView() {
    // Must precede the host view's first move, which it reports through the hostViewMoved
    // operation.
    installControllerOperations();
    auto host = std::make_shared<PreviewHostView>(platform::ui::Rect(0, 0, 800, 600));
    // Weak, because the controller holds the view and a strong pointer back would keep both alive.
    host->owner = weak_from_this();
    host->wantsLayer = true;
    host->layerBackgroundColor = "windowBackgroundColor";
    // A first wish; fitPreviewToWindow replaces it with the window's size when the two differ by
    // more than 1.
    preferredContentSize = {900, 700};
    writeLoadViewStamp();
    return host;
}

void LTQLPreviewViewController::viewDidAppear() {
    fitPreviewToWindow(*view(), nullptr);
    // Another controller may have taken the shared tree since this view was loaded, so this one
    // makes itself current again.
    attachSelf();
    attachSharedRootView(hostView());
    runLayoutPasses();
    openInLumettaButton()->setHidden(true);
}

// The root is laid out after it is attached and fitted, so the sidebar clamp judges frames that
// belong to the new size.
void LTQLPreviewViewController::viewDidLayout() {
    attachSharedRootView(hostView());
    fitPreviewToWindow(*view(), nullptr);
    layoutRootView();
    clampOversizedSidebar();
    scheduleLayout();
}

void LTQLPreviewViewController::viewWillDisappear() {}

void LTQLPreviewViewController::viewDidDisappear() {
    // The late result is not shown, yet finishPreviewOnMain still caches a good page and calls the
    // completion.
    ++prepareGeneration_;  // a result still in flight is dropped
    forgetLoadInFlight();
    LTQLTextBundle::cleanupResolvedPackages();
    const bool stillShown = isViewLoaded() && view()->window() && view()->superview();
    detachSharedRootView(*this, stillShown);
}

// The result tells whether the action counts as handled. The names must match those given to the
// overlay buttons in preview_views.cpp.
bool LTQLPreviewViewController::performAction(std::string_view action, View &) {
    if (action == "openInLumettaClicked:") {
        return true;
    }
    if (action == "grantImagesFolderClicked:") {
        runGrantFolderPanel();
        return true;
    }
    return false;
}

std::shared_ptr<platform::ui::PreviewingController> makePreviewController() {
    // The controller must be owned by a shared_ptr, since attachSelf calls shared_from_this().
    return std::make_shared<LTQLPreviewViewController>();
}

}  // namespace LTQLPreview
