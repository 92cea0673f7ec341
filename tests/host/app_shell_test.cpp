// The application shell on the headless form runtime: start-up, hiding the
// windows after handled URLs, the menus and the diagnostics item.
#include "host/app_shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "host/web_addresses.h"
#include "platform/queues.h"
#include "platform/updater.h"
#include "platform/workspace.h"
#include "preview/ltql_preferences.h"
#include "eventually.h"
#include "ui_test_queue.h"

namespace {

namespace form = platform::ui::form;
using platform::RecordingWorkspace;

// The form application is shared by the whole process, so windows are closed both before and after
// each test; one left open would falsify the visibility and window-count checks of the next. The
// two members are built before SetUp runs and destroyed after TearDown.
class AppShell : public ::testing::Test {
protected:
    void SetUp() override {
        form::Application::shared().closeAllWindows();
        // The test's thread runs the process's main queue too, as the
        // host's main thread does.
        platform::MainQueue::shared().run_until_idle();
    }
    // Runs each queue once, the form's first. Work that the platform queue posts back to the
    // form's queue waits for the next call, so a chain of reactions can need two drains.
    void drain() {
        queue_.drain();
        platform::MainQueue::shared().run_until_idle();
    }
    void TearDown() override { form::Application::shared().closeAllWindows(); }

    // The titles of a menu's items, dividers as "-".
    std::vector<std::string> titles(LTQLHost::LumettaQuickLookApp &app, std::string_view menu) {
        // Menus are matched by exact label, and an unknown one gives an empty list. The tree is
        // asked for afresh on each call, so the result reflects what is installed at that moment.
        std::vector<std::string> out;
        for (const form::Node &node : app.menus()) {
            if (node.label != menu) continue;
            for (const form::Node &item : node.children) {
                out.push_back(item.kind == form::Kind::Divider ? "-" : item.label);
            }
        }
        return out;
    }

    bool anyWindowVisible() {
        const auto &windows = form::Application::shared().windows();
        return std::any_of(windows.begin(), windows.end(),
                           [](const auto &window) { return window->isVisible(); });
    }

    ui_test::ScopedMainQueue queue_;
    platform::ScopedRecordingWorkspace workspace_;
};

TEST_F(AppShell, StartUpRegistersTheDefaultsAndStartsTheObserverOnce) {
    // A value stored earlier would hide the registered default that is read below.
    LTQLPreferences::sharedSuite().remove("enableMathJax");
    LTQLHost::LumettaQuickLookApp app;
    EXPECT_TRUE(LTQLPreferences::PreviewRenderDefaultsObserver::shared()->started());
    EXPECT_TRUE(LTQLPreferences::enableMathJaxValue());  // the registered default

    app.showMainWindow();  // its appear action starts the observer again: no-op
    // Work queued by the window's appearance has to finish before the baseline is read, or its
    // effects could be counted as part of the change.
    queue_.drain();
    const std::int64_t before = LTQLPreferences::previewRenderGenerationValue();
    LTQLPreferences::sharedSuite().set("enableMathJax", platform::SettingsValue(false));
    drain();
    drain();
    // One bump from the form's change action, one from the observer.
    EXPECT_EQ(LTQLPreferences::previewRenderGenerationValue(), before + 2);
    LTQLPreferences::sharedSuite().remove("enableMathJax");
}

TEST_F(AppShell, WindowsHideOnlyWhenEveryURLWasHandled) {
    LTQLHost::LumettaQuickLookApp app;
    app.showMainWindow();
    queue_.drain();
    const std::string job = "lumettaquicklook://open?action=fetchImages&job=SHELL";

    // Refused, then handled: both are handed over, the windows stay.
    int started = 0;
    // The counter is shared and atomic because a job may finish on another thread, and its
    // callback holds a reference that stays valid even if the wait at the end times out. The plain
    // started counter suffices because it is read straight after each hand-over.
    auto finished = std::make_shared<std::atomic<int>>(0);
    LTQLHost::HostURLContext context;
    context.job_started = [&started] { ++started; };
    context.job_finished = [finished](LTQLHost::RemoteImageJobOutcome) { ++*finished; };
    // The result is true only if both URLs succeed, but a refusal does not stop the loop: the job
    // behind it still starts.
    EXPECT_FALSE(app.handleOpenURLs({"lumettaquicklook://open?action=getLumetta", job}, context));
    EXPECT_EQ(started, 1);
    EXPECT_EQ(workspace_->openedURLs(),
              (std::vector<std::string>{std::string(LTQLHost::kCompanionWebsiteURL)}));
    EXPECT_TRUE(anyWindowVisible());

    EXPECT_FALSE(app.handleOpenURLs({"lumettaquicklook://open?file=/tmp/a.md"}, context));
    EXPECT_TRUE(anyWindowVisible());

    // A second window shows that hiding reaches more than the main one. The count of 2 afterwards
    // proves that the windows were hidden, not closed.
    app.showSettingsWindow();
    EXPECT_TRUE(app.handleOpenURLs({job}, context));
    EXPECT_FALSE(anyWindowVisible());
    EXPECT_EQ(form::Application::shared().windows().size(), 2u);
    // The jobs run on; the test ends after them, not while they still use
    // the process's services.
    EXPECT_TRUE(test_support::eventually([&] { return *finished == started; },
                                         std::chrono::seconds(30)));
}

TEST_F(AppShell, TheHelpMenuFollowsWhatIsInstalled) {
    LTQLHost::LumettaQuickLookApp app;
    const std::vector<std::string> bare = {
        "Diagnose Quick Look…", "-", "Contact Support…", "Support Site", "Troubleshooting",
        "Get Quick Look Wendlow…", "-", "Learn about Lumetta 3"};
    EXPECT_EQ(titles(app, "Help"), bare);

    workspace_->installApplication("com.corbelworks.QuickLookWendlow", "/apps/wendlow.desktop");
    workspace_->installApplication("com.corbelworks.lumetta.pro", "/apps/lumetta.desktop");
    std::vector<std::string> full = bare;
    // Index 6 is the divider after the Get item, so the new entry lands between them and the Get
    // item stays. Only the last title changes for the installed companion.
    full.insert(full.begin() + 6, "Open Quick Look Wendlow…");
    full.back() = "Lumetta 3 Website";
    EXPECT_EQ(titles(app, "Help"), full);

    // The items act through the workspace; the tool is looked up again.
    app.showMainWindow();
    queue_.drain();
    form::Application &runtime = form::Application::shared();
    // Item numbers start at 0 and count dividers: 6 is the inserted Open item, 2 is Contact
    // Support. The last field of a record is the activation flag, false for the application launch
    // and true for the mail URL.
    ASSERT_TRUE(runtime.click("Menu/Help/MenuItem6"));
    ASSERT_TRUE(runtime.click("Menu/Help/MenuItem2"));
    EXPECT_EQ(workspace_->records(),
              (std::vector<RecordingWorkspace::Record>{
                  {RecordingWorkspace::Call::openApplication, "/apps/wendlow.desktop", false},
                  {RecordingWorkspace::Call::openURL, std::string(LTQLHost::kSupportMailURL), true}}));
    EXPECT_EQ(titles(app, "Lumetta Quick Look"),
              (std::vector<std::string>{"About Lumetta Quick Look", "Check for Updates…", "-",
                                        "Settings…", "-", "Quit Lumetta Quick Look"}));
}

TEST_F(AppShell, DiagnoseFrontsTheFirstVisibleWindowOnlyAndPosts) {
    LTQLHost::LumettaQuickLookApp app;
    int posted = 0;
    // The observation is declared after the counter its callback refers to, so it is destroyed
    // first. No queue is drained before the counter is read, so the notification must arrive
    // during the call.
    platform::Observation observation = platform::InProcessNotificationCenter::shared().observe(
        std::string(LTQLHost::kShowDiagnosticsNotification), [&posted] { ++posted; });

    // No window visible: nothing is fronted, the notification goes out.
    app.showDiagnosticsFromMenu();
    EXPECT_EQ(posted, 1);
    EXPECT_FALSE(anyWindowVisible());
    EXPECT_TRUE(form::Application::shared().isActive());

    app.showMainWindow();
    app.showSettingsWindow();  // in front now
    app.showDiagnosticsFromMenu();
    EXPECT_EQ(posted, 2);
    // The main window was opened first and is therefore at index 0; it has to come forward over
    // the settings window.
    EXPECT_EQ(form::Application::shared().frontWindow(), form::Application::shared().windows()[0]);
}

TEST_F(AppShell, CheckForUpdatesSaysSoInAnAlert) {
    LTQLHost::LumettaQuickLookApp app;
    app.showMainWindow();
    queue_.drain();
    // Item 1 is the update check, counted from 0. The alert appears as a sheet only after the
    // queue has been drained.
    ASSERT_TRUE(form::Application::shared().click("Menu/Lumetta Quick Look/MenuItem1"));
    queue_.drain();
    EXPECT_NE(form::dump(form::Application::shared())
                  .find("  Sheet \"" + std::string(platform::kUpdatesUnavailableText) + "\"\n"),
              std::string::npos)
        << form::dump(form::Application::shared());
}

}  // namespace
