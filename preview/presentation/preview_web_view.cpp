/*
 * Fits the shared web view to its pane, scales the page and decides where activated links go. A
 * layout pass runs through syncWebViewLayout: the frame first, then applyPageZoom, then the fit
 * script if the width has moved. Both scripts are held back by the cache in presentation().zoom,
 * so code that replaces the page or its zoom has to call resetZoomCache before the next pass. The
 * debug values and the stamp line record the widths such a pass ended with.
 */
#include "preview/presentation/preview_web_view.h"

#include "platform/ascii.h"
#include "platform/files.h"
#include "platform/group_container.h"
#include "platform/url.h"
#include "platform/workspace.h"
#include "platform/ui/main_thread.h"
#include "preview/ltql_preferences.h"
#include "preview/presentation/preview_views.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace LTQLPreview {

using platform::SettingsValue;
using platform::ui::WebView;

namespace {

// Zoom follows the window between 75 % and 120 % of the setting, 700
// points wide being 100 %.
constexpr double kFluidZoomReferenceWidth = 700;
// With the 700-point reference these limits are reached at 525 points (0.75) and 840 points (1.2);
// beyond them the zoom no longer follows the window.
constexpr double kFluidZoomMin = 0.75;
constexpr double kFluidZoomMax = 1.2;

// Wall-clock time, so it can jump when the system clock is set; it serves as a time stamp, not for
// measuring intervals.
double secondsSince1970() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Cuts toward zero rather than rounding: 699.9 becomes 699. The value must be finite and fit a
// long long, since the cast is undefined otherwise.
long long wholePoints(double value) { return static_cast<long long>(value); }

// Debug values are written on every layout and sync pass: they stay in the
// suite's memory until the next synchronize instead of costing file writes.
void setDebugValue(platform::SettingsSuite &suite, const char *key, SettingsValue value) {
    suite.set_deferred(key, value);
}

void countDebugValue(platform::SettingsSuite &suite, const char *key) {
    suite.set_deferred(key, suite.integer(key) + 1);
}

// Gives -1 for anything but a hex digit, so callers test for >= 0 before using the result. 'F' is
// lowered first and gives 'f' - 'a' + 10 = 15.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = platform::ascii_lower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Whether a mail field (name=value) names a file to attach, its name read
// as a lenient mail program reads it: valid escapes decoded (others kept),
// "+" a space, space around it and letter case ignored.
bool isAttachmentField(std::string_view field) {
    // Without a "=" find gives npos and substr takes the whole field, so a bare "attach" counts as
    // a name too.
    const std::string_view name = field.substr(0, field.find('='));
    std::string decoded;
    for (std::size_t at = 0; at < name.size(); ++at) {
        // The length test comes first so that both digits exist before they are read; "%6" at the
        // end stays as written. "%61ttach" gives 6 * 16 + 1 = 97, which is 'a', and so reads
        // "attach".
        if (name[at] == '%' && at + 2 < name.size() && hexValue(name[at + 1]) >= 0 &&
            hexValue(name[at + 2]) >= 0) {
            decoded += static_cast<char>(hexValue(name[at + 1]) * 16 + hexValue(name[at + 2]));
            // Skips the two digits; the loop's own step passes the last one. Decoded text is not
            // scanned again, so "%2561" ends as "%61".
            at += 2;
        } else {
            decoded += name[at] == '+' ? ' ' : name[at];
        }
    }
    // Trimming follows decoding, so space written as "%20" or "+" goes too. A name of nothing but
    // space has no first character and becomes an empty view, as substr would throw on npos. The
    // view points into decoded, which has to outlive it.
    const std::size_t first = decoded.find_first_not_of(" \t\r\n");
    const std::string_view trimmed =
        first == std::string::npos
            ? std::string_view()
            : std::string_view(decoded).substr(first, decoded.find_last_not_of(" \t\r\n") + 1 - first);
    return platform::ascii_iequals(trimmed, "attach") || platform::ascii_iequals(trimmed, "attachment");
}

}  // namespace

std::string withoutMailAttachments(std::string_view url) {
    if (!platform::ascii_iequals(url.substr(0, 7), "mailto:")) return std::string(url);
    // A fragment counts as part of the fields: mail programs that split
    // the URL by hand do not set it apart.
    const std::size_t query = url.find('?');
    if (query == std::string_view::npos) return std::string(url);
    std::string kept;
    std::string_view fields = url.substr(query + 1);
    // Takes one field per turn and rebuilds the query from those kept:
    // "?subject=Hi&attach=x&body=Yo" becomes "?subject=Hi&body=Yo". If none is kept, the "?" goes
    // as well. The last field has no "&", so both min calls hold the positions to the text's end;
    // remove_prefix past it would be undefined.
    while (!fields.empty()) {
        const std::size_t end = std::min(fields.find('&'), fields.size());
        const std::string_view field = fields.substr(0, end);
        fields.remove_prefix(std::min(end + 1, fields.size()));
        if (field.empty() || isAttachmentField(field)) continue;
        kept += kept.empty() ? "?" : "&";
        kept += field;
    }
    return std::string(url.substr(0, query)) + kept;
}

// The reset must come before the layout pass: at an unchanged width and zoom the cache would
// otherwise match, and the new page would get neither script.
void PreviewWebNavigation::didFinishNavigation(WebView &) {
    resetZoomCache();
    callScheduleLayout();
}

// Text that does not parse as a URL is dropped. What is opened is the parsed URL's own text, not
// the string handed in.
void PreviewWebNavigation::didRefuseLinkActivation(WebView &, const std::string &url) {
    const std::optional<platform::Url> parsed = platform::Url::parse(url);
    if (!parsed) return;
    const std::string &scheme = parsed->scheme();
    if (scheme == "http" || scheme == "https") {
        platform::Workspace::shared()->openURL(parsed->text(), true);
    } else if (scheme == "mailto") {
        platform::Workspace::shared()->openURL(withoutMailAttachments(parsed->text()), true);
    }
}

// The page reads no file itself: what it shows from files (its scripts,
// styles, the document's media) it loads as resources. Without a sandbox
// around it, file access from file pages would let a file page the
// document names read any file of the user's.
std::shared_ptr<WebView> makeSharedWebView() {
    platform::ui::WebViewConfiguration configuration;
    configuration.javaScriptEnabled = true;
    configuration.setPreference("allowFileAccessFromFileURLs", false);
    configuration.setValue("allowUniversalAccessFromFileURLs", false);
    auto webView = std::make_shared<WebView>(configuration);
    webView->setTranslatesAutoresizingMask(true);
    webView->setAutoresizingMask(platform::ui::AutoresizeWidth | platform::ui::AutoresizeHeight);
    // The navigation delegate is kept with the shared views and reused if it exists. The new web
    // view itself is not stored here; sharedWebView does that, and a direct call makes another
    // one.
    auto &views = presentation().views;
    if (!views.navigation) {
        views.navigation = std::make_shared<PreviewWebNavigation>();
    }
    webView->setNavigationDelegate(views.navigation);
    return webView;
}

std::shared_ptr<WebView> sharedWebView() {
    auto &views = presentation().views;
    if (!views.webView) {
        views.webView = makeSharedWebView();
    }
    return views.webView;
}

// Makes the next pass miss the cache. The empty key does this for the zoom, as it never equals a
// formatted one, even where a width of 0 lies within 2 points of -1. For the fit script the -1 is
// enough, since widths of 1 or less never get that far.
void resetZoomCache() {
    auto &zoom = presentation().zoom;
    zoom.lastZoomWidth = -1;
    zoom.lastZoomKey.clear();
    zoom.lastFitWidth = -1;
}

// The zoom is the font-size setting, times the clamped width ratio when it follows the window. At
// 110 % and 630 points that is 1.1 * 0.9 = 0.99, with the cache key "0.9900@630".
void applyPageZoom() {
    const auto webView = sharedWebView();
    double zoom = LTQLPreferences::fontSizePercentValue() / 100.0;
    const double width = webView->bounds().width();
    if (LTQLPreferences::fluidWindowZoomValue()) {
        // A view not laid out yet has no usable width. Returning before the cache is touched
        // leaves the work to a later pass; the negated test also catches NaN.
        if (!(width > 1)) {
            return;
        }
        zoom *= std::clamp(width / kFluidZoomReferenceWidth, kFluidZoomMin, kFluidZoomMax);
    }
    char key[64];
    std::snprintf(key, sizeof key, "%.4f@%.0f", zoom, width);
    auto &cache = presentation().zoom;
    // Skips the pass only if the width moved less than 2 points and the key, zoom to four decimals
    // and width to the whole point, is the same.
    if (std::fabs(width - cache.lastZoomWidth) < 2 && cache.lastZoomKey == key) {
        return;
    }
    cache.lastZoomWidth = width;
    cache.lastZoomKey = key;
    // Avoids setting a zoom the view already has. The reset script below still runs, because a
    // freshly loaded page can bring its own root zoom or width.
    if (std::fabs(webView->pageZoom() - zoom) > 0.0005) {
        webView->setPageZoom(zoom);
    }
    webView->evaluateJavaScript(std::string(kZoomResetScript));
}

void syncWebViewLayout() {
    const auto webView = sharedWebView();
    const auto pane = sharedContentPane();
    const auto paneBounds = pane->bounds();
    // The pane's bounds are a valid frame only while the web view is the pane's direct child. A
    // collapsed pane leaves the old frame alone, and differences up to half a point are not worth
    // another resize.
    if (webView->superview() == pane && paneBounds.width() > 1 && paneBounds.height() > 1 &&
        platform::ui::differsBy(webView->frame(), paneBounds, 0.5)) {
        webView->setFrame(paneBounds);
    }
    applyPageZoom();
    // Read after the frame was set, so the record and the fit script see the new width. Without a
    // usable width neither is done.
    const double webWidth = webView->bounds().width();
    if (!(webWidth > 1)) {
        return;
    }
    platform::SettingsSuite suite = LTQLPreferences::sharedSuite();
    setDebugValue(suite, "debug.webWidth", webWidth);
    setDebugValue(suite, "debug.paneWidth", paneBounds.width());
    setDebugValue(suite, "debug.splitWidth", sharedSplitView()->bounds().width());
    setDebugValue(suite, "debug.pageZoom", webView->pageZoom());
    setDebugValue(suite, "debug.syncAt", secondsSince1970());
    countDebugValue(suite, "debug.syncCount");
    auto &cache = presentation().zoom;
    // Compares with the width of the last fit, not of the last pass, so small steps add up: after
    // a fit at 600, 600.6 is skipped and 601.2 runs the script.
    if (std::fabs(webWidth - cache.lastFitWidth) >= 1) {
        cache.lastFitWidth = webWidth;
        webView->evaluateJavaScript(std::string(kFitWidthScript));
    }
}

void resetPreviewDisplayState() {
    auto &state = presentation();
    state.lastShown = LastShown{};
    state.folderGrantStartFolder.reset();
    grantFolderButton()->setHidden(true);
    // Setting the zoom directly bypasses the cache, so the cache is cleared next; otherwise a page
    // at the same width and setting would stay at 1.
    sharedWebView()->setPageZoom(1);
    resetZoomCache();
}

// Builds the line in a fixed field order, with widths cut to whole points. A missing host view,
// window or controller is written as -1, which tells it apart from a width of 0.
std::string layoutStampLine(std::string_view reason) {
    const RegistrySnapshot registry = readRegistry();
    const auto rootWindow = sharedRootView()->window();
    std::string line(reason);
    auto field = [&line](const char *name, long long value) {
        line += ' ';
        line += name;
        line += std::to_string(value);
    };
    field("root=", wholePoints(sharedRootView()->bounds().width()));
    field("split=", wholePoints(sharedSplitView()->bounds().width()));
    field("side=", wholePoints(sidebarContainer()->bounds().width()));
    field("pane=", wholePoints(sharedContentPane()->bounds().width()));
    field("web=", wholePoints(sharedWebView()->bounds().width()));
    field("host=", registry.hostView ? wholePoints(registry.hostView->bounds().width()) : -1);
    field("win=", rootWindow ? wholePoints(rootWindow->contentLayoutRect().width()) : -1);
    field("pref=",
          registry.controller ? wholePoints(registry.controller->preferredContentSize.width) : -1);
    line += '\n';
    return line;
}

// Shares the split, pane and web width keys with syncWebViewLayout, so those hold whichever of the
// two wrote last; the times and counts are kept apart.
void writeLayoutDebugRecord(std::string_view reason) {
    platform::SettingsSuite suite = LTQLPreferences::sharedSuite();
    setDebugValue(suite, "debug.rootWidth", sharedRootView()->bounds().width());
    setDebugValue(suite, "debug.splitWidth", sharedSplitView()->bounds().width());
    setDebugValue(suite, "debug.sidebarWidth", sidebarContainer()->bounds().width());
    setDebugValue(suite, "debug.paneWidth", sharedContentPane()->bounds().width());
    setDebugValue(suite, "debug.webWidth", sharedWebView()->bounds().width());
    setDebugValue(suite, "debug.layoutReason", std::string(reason));
    setDebugValue(suite, "debug.layoutAt", secondsSince1970());
    countDebugValue(suite, "debug.layoutCount");

    // Both folders are this user's own; the temporary one is not the shared
    // /tmp, where a fixed name could be planted by someone else.
    const std::string line = layoutStampLine(reason);
    for (const auto &folder : {platform::user_caches_folder(), platform::private_temp_folder()}) {
        // With an error code is_directory returns false for a missing or unreadable folder instead
        // of throwing, so one bad folder does not keep the line from the other.
        std::error_code error;
        if (folder && std::filesystem::is_directory(*folder, error)) {
            platform::write_file_atomically(*folder, kLayoutStampName, line, false);
        }
    }
}

}  // namespace LTQLPreview
