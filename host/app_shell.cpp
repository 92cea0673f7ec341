/*
 * Ties the host app together: launch preparation, the two settings windows, incoming addresses and
 * the menu bar. Constructing the app object installs the updater's message driver, runs the launch
 * steps and hands the form layer a callback that builds the menus. That callback and the menu
 * items keep a pointer to the app object, so it has to outlive them. The window methods share two
 * stored handles, which decide between opening a window and raising the one already there.
 */
#include "host/app_shell.h"

#include "bindings/druvo_interface.h"
#include "host/companion_app.h"
#include "host/diagnostics.h"
#include "host/host_preferences.h"
#include "host/open_urls.h"
#include "host/settings_view.h"
#include "host/sparkle_updater.h"
#include "host/style_manager.h"
#include "host/web_addresses.h"
#include "platform/updater.h"
#include "platform/workspace.h"
#include "preview/ltql_preferences.h"

namespace LTQLHost {
namespace {

namespace form = platform::ui::form;

void openWebAddress(std::string_view url) { platform::Workspace::shared()->openURL(url, true); }

// The updater's messages, as an alert over the front window.
class AlertUserDriver : public platform::UpdaterUserDriver {
public:
    void showMessage(std::string_view text) override {
        form::Application::shared().showAlert(std::string(text), "");
    }
};

}  // namespace

// Defaults are registered first, so the folder and style steps already run with them in place.
void launchSteps() {
    LTQLPreferences::registerPreferenceDefaults();
    LTQLPreferences::ensureCustomStylesFolder();
    LTQLStyleManager::resolveCustomStyleAtLaunch();
}

LumettaQuickLookApp::LumettaQuickLookApp() {
    // Installed ahead of the first request for the updater below, so a driver is already there for
    // whatever the updater reports from then on.
    platform::setStandardUserDriver(std::make_shared<AlertUserDriver>());
    LTQLSparkleUpdater::shared();
    launchSteps();
    LTQLPreferences::PreviewRenderDefaultsObserver::shared()->startIfNeeded();
    form::Application::shared().setMenus([this] { return menus(); });
}

void LumettaQuickLookApp::showMainWindow() {
    if (!mainWindow_) {
        mainWindow_ = form::Application::shared().openWindow(
            std::string(kMainWindowTitle), kMainWindowWidth, kMainWindowHeight,
            std::make_shared<SettingsView>());
    } else {
        // The handle stays set after the window is ordered out, so a hidden window comes back here
        // with its existing view and no second one is built.
        mainWindow_->makeKeyAndOrderFront();
    }
    form::Application::shared().activate();
}

void LumettaQuickLookApp::showSettingsWindow() {
    if (!settingsWindow_) {
        settingsWindow_ = form::Application::shared().openWindow(
            "Settings", kMainWindowWidth, kMainWindowHeight, std::make_shared<SettingsView>());
    } else {
        settingsWindow_->makeKeyAndOrderFront();
    }
    form::Application::shared().activate();
}

bool LumettaQuickLookApp::handleOpenURLs(const std::vector<std::string> &urls,
                                         const HostURLContext &context) {
    // The qualifier is needed: inside this method the plain name finds the member itself, and the
    // call would recurse without end. When the free function declines the addresses, the windows
    // are left as they are.
    if (!LTQLHost::handleOpenURLs(urls, context)) return false;
    // Answering a wake-up is no reason to show the settings.
    for (const auto &window : form::Application::shared().windows()) window->orderOut();
    return true;
}

void LumettaQuickLookApp::showDiagnosticsFromMenu() {
    form::Application &application = form::Application::shared();
    application.activate();
    // Raises the first visible window in list order and stops there, before the notification goes
    // out.
    for (const auto &window : application.windows()) {
        if (window->isVisible()) {
            window->makeKeyAndOrderFront();
            break;
        }
    }
    platform::InProcessNotificationCenter::shared().post(kShowDiagnosticsNotification);
}

std::vector<form::Node> LumettaQuickLookApp::helpMenuCommands() {
    std::vector<form::Node> items;
    items.push_back(form::MenuItem("Diagnose Quick Look…", [this] { showDiagnosticsFromMenu(); }));
    items.push_back(form::Divider());
    items.push_back(form::MenuItem("Contact Support…", [] { openWebAddress(kSupportMailURL); }));
    items.push_back(form::MenuItem("Support Site", [] { openWebAddress(kSupportSiteURL); }));
    items.push_back(form::MenuItem("Troubleshooting", LTQLDiagnostics::openTroubleshootingPage));
    items.push_back(
        form::MenuItem("Get Quick Look Wendlow…", LTQLDiagnostics::openWendlowDownloadPage));
    // Checked when the menu is built, so the item is present only if an address for the app was
    // found at that moment.
    if (LTQLDiagnostics::wendlowAppURL()) {
        items.push_back(form::MenuItem("Open Quick Look Wendlow…", LTQLDiagnostics::openWendlowApp));
    }
    items.push_back(form::Divider());
    // Only the label depends on the installed app; both labels open the same website.
    items.push_back(form::MenuItem(
        isCompanionAppInstalled() ? "Lumetta 3 Website" : "Learn about Lumetta 3",
        [] { openWebAddress(kCompanionWebsiteURL); }));
    return items;
}

std::vector<form::Node> LumettaQuickLookApp::menus() {
    std::vector<form::Node> application = {
        form::MenuItem("About Lumetta Quick Look",
                       [] {
                           form::Application::shared().showAlert(
                               "Lumetta Quick Look", "Druvo " + Druvo::version());
                       }),
        form::MenuItem("Check for Updates…",
                       [] { LTQLSparkleUpdater::shared().checkForUpdatesAction(); }),
        form::Divider(),
        form::MenuItem("Settings…", [this] { showSettingsWindow(); }),
        form::Divider(),
        form::MenuItem("Quit Lumetta Quick Look",
                       [this] {
                           // Tested at the click, not when the menu is built, so the handler may
                           // be set later; with none set, the item does nothing.
                           if (onQuit) onQuit();
                       }),
    };
    return {form::Menu("Lumetta Quick Look", std::move(application)),
            form::Menu("Help", helpMenuCommands())};
}

}  // namespace LTQLHost
