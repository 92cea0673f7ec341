// The one web view that shows every preview page for the life of the
// process: its construction, its fit to the content pane, the page zoom
// from the font-size setting (optionally following the window width), the
// two scripts that undo page-side width and zoom overrides, the reset of
// what was last shown, and the layout record kept for diagnosis.
// Main thread only.
#pragma once

#include "platform/ui/web_view.h"
#include "preview/presentation/presentation_state.h"

#include <memory>
#include <string>
#include <string_view>

namespace LTQLPreview {

// Clears any CSS zoom and fixed width on the page's root element, so that
// only the web view's page zoom scales the page.
inline constexpr std::string_view kZoomResetScript =
    "(function () {\n  var root = document.documentElement;\n  if (!root) return;\n"
    "  root.style.zoom = '';\n  root.style.removeProperty('width');\n})();";

// Removes inline widths and side margins of the body and the wrapper.
inline constexpr std::string_view kFitWidthScript =
    "(function () {\n  var body = document.body;\n  if (!body) return;\n"
    "  var wrap = document.getElementById('wrapper');\n"
    "  body.style.removeProperty('width');\n  body.style.removeProperty('max-width');\n"
    "  if (wrap) {\n    wrap.style.removeProperty('width');\n"
    "    wrap.style.removeProperty('max-width');\n"
    "    wrap.style.removeProperty('margin-left');\n"
    "    wrap.style.removeProperty('margin-right');\n  }\n})();";

inline constexpr std::string_view kLayoutStampName = "ltql-layout-stamp.txt";

// Forgets the zoom cache and asks for a layout pass when a page finished
// loading, so the new page gets the zoom and the fit script. A web or mail
// link the reader activates opens in the desktop's browser or mail program
// (the page itself stays); links of any other scheme lead nowhere.
class PreviewWebNavigation : public platform::ui::WebNavigationDelegate {
public:
    void didFinishNavigation(platform::ui::WebView &webView) override;
    void didRefuseLinkActivation(platform::ui::WebView &webView, const std::string &url) override;
};

// A mailto: URL without its attach= and attachment= fields (the names read
// as a lenient mail program reads them: percent-escapes decoded, "+" a
// space, space around them and letter case ignored), which some mail
// programs take as files of the reader's to send. The other fields stay as
// written and in order; empty ones go. Any other text comes back as it is.
std::string withoutMailAttachments(std::string_view url);

// The shared web view, made on first use by makeSharedWebView.
std::shared_ptr<platform::ui::WebView> sharedWebView();
std::shared_ptr<platform::ui::WebView> makeSharedWebView();

void applyPageZoom();
void syncWebViewLayout();
// Forgets the page last shown (but not the controller's source file, which
// re-renders need), clears the grant panel's start folder, hides the grant
// button and puts the page zoom back to 1.
void resetPreviewDisplayState();
void resetZoomCache();

// The layout record: debug values in the shared settings and one stamp
// line, "<reason> root= split= side= pane= web= host= win= pref=", in the
// user's cache folder and the private temporary folder.
std::string layoutStampLine(std::string_view reason);
void writeLayoutDebugRecord(std::string_view reason);

}  // namespace LTQLPreview
