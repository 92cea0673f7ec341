// lumetta-quick-look's settings window on a virtual display: a click in the
// window reaches the shared settings, and its picture shows the form.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "eventually.h"
#include "host/remote_image_worker.h"
#include "loopback_http_server.h"
#include "platform/files.h"
#include "platform/group_container.h"
#include "platform/settings.h"
#include "platform/single_instance.h"
#include "picture.h"
#include "run_program.h"
#include "scoped_env.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

TEST(QuickLookWindowTest, SwitchingMathJaxOffStoresItAndThePictureShowsTheForm) {
    test_support::TempFolder folder{"quick-look-window"};
    const fs::path container = folder.path() / "group";
    test_support::ScopedEnv containerEnv{"LUMETTA_GROUP_CONTAINER", container.string()};
    const fs::path picture = folder.path() / "settings.png";

    const auto run = test_support::run_program(
        LUMETTA_QUICK_LOOK_PATH,
        {"--screenshot", picture.string(), "--click", "Preview", "--click", "MathJax"});
    ASSERT_EQ(run.status, 0) << run.err;

    const platform::SettingsSuite suite = platform::SettingsSuite::at(
        container / "Library" / "Preferences" / std::string(platform::kApplicationGroupId));
    ASSERT_TRUE(suite.object("enableMathJax"));
    EXPECT_FALSE(suite.boolean("enableMathJax"));

    const window_test::Picture shot = window_test::readPicture(picture);
    EXPECT_GE(shot.width, 420);
    EXPECT_GE(shot.height, 480);
    std::set<std::uint32_t> colours;
    for (std::size_t i = 0; i + 3 < shot.pixels.size(); i += 4) {
        colours.insert(shot.pixels[i] | shot.pixels[i + 1] << 8 | shot.pixels[i + 2] << 16);
    }
    EXPECT_GT(colours.size(), 8u);  // text and controls, not one colour
}

// The About tab's diagnostics button opens the diagnostics window as a sheet
// over the form; without pluginkit its run ends in the paste workflow. The
// picture is of the sheet, which is wider than the form.
TEST(QuickLookWindowTest, DiagnoseButtonShowsTheDiagnosticsSheet) {
    test_support::TempFolder folder{"quick-look-diagnostics"};
    test_support::ScopedEnv containerEnv{"LUMETTA_GROUP_CONTAINER",
                                         (folder.path() / "group").string()};
    test_support::ScopedEnv pluginkitEnv{"LUMETTA_PLUGINKIT",
                                         (folder.path() / "no-pluginkit").string()};
    const fs::path picture = folder.path() / "diagnostics.png";

    const auto run = test_support::run_program(
        LUMETTA_QUICK_LOOK_PATH,
        {"--screenshot", picture.string(), "--click", "About", "--click", "Diagnose Quick Look…"});
    ASSERT_EQ(run.status, 0) << run.err;

    // It opens at its ideal size, which shows the paste field whole.
    const window_test::Picture shot = window_test::readPicture(picture);
    EXPECT_EQ(shot.width, 560);
    EXPECT_EQ(shot.height, 620);
}

// The custom style section's four buttons wrap within the form's width
// rather than widen the window, which would then stay wider for every tab.
TEST(QuickLookWindowTest, CustomStyleButtonsKeepTheFormsWidth) {
    test_support::TempFolder folder{"quick-look-custom-style"};
    test_support::ScopedEnv containerEnv{"LUMETTA_GROUP_CONTAINER",
                                         (folder.path() / "group").string()};
    const fs::path picture = folder.path() / "about.png";

    const auto run = test_support::run_program(
        LUMETTA_QUICK_LOOK_PATH,
        {"--screenshot", picture.string(), "--click", "Use Custom Style", "--click", "About"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(window_test::readPicture(picture).width, 420);
}

// Started without arguments while the host shows its window, a second start
// asks that host to show it and ends.
TEST(QuickLookWindowTest, ASecondStartShowsTheRunningHostsWindow) {
    test_support::TempFolder folder{"quick-look-second"};
    const fs::path container = folder.path() / "group";
    fs::create_directories(container);
    test_support::ScopedEnv containerEnv{"LUMETTA_GROUP_CONTAINER", container.string()};
    const std::optional<platform::InstanceEndpoint> endpoint =
        platform::instance_endpoint(platform::real_path(container).value_or(container).string());
    ASSERT_TRUE(endpoint);

    test_support::BackgroundProgram host(LUMETTA_QUICK_LOOK_PATH, {});
    ASSERT_TRUE(test_support::eventually([&] { return fs::exists(endpoint->socket); },
                                         std::chrono::seconds(30)))
        << host.err();
    const auto second = test_support::run_program(LUMETTA_QUICK_LOOK_PATH, {});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(host.running()) << host.err();
}

// A host that shows its window stays for the user whatever its jobs do: a
// job that ended (offline, its fetch refused at once) is not given up on
// later, and one that never reports back is given up on while the host and
// its window go on.
TEST(QuickLookWindowTest, AHostShowingItsWindowOutlivesItsJobs) {
    using namespace std::chrono_literals;
    test_support::TempFolder folder{"quick-look-jobs"};
    const fs::path container = folder.path() / "group";
    fs::create_directories(container);
    test_support::ScopedEnv containerEnv{"LUMETTA_GROUP_CONTAINER", container.string()};
    test_support::ScopedEnv watchdogEnv{"LUMETTA_JOB_WATCHDOG_MS", "300"};
    const std::optional<platform::InstanceEndpoint> endpoint =
        platform::instance_endpoint(platform::real_path(container).value_or(container).string());
    ASSERT_TRUE(endpoint);
    platform::SettingsSuite suite = platform::SettingsSuite::at(
        container / "Library" / "Preferences" / std::string(platform::kApplicationGroupId));
    const auto addJob = [&](std::string_view job, const std::string &url) {
        suite.set(LTQLHost::remoteImageJobKey(job, "urls"),
                  platform::SettingsValue(platform::SettingsValue::Array{platform::SettingsValue(url)}));
        suite.set(LTQLHost::remoteImageJobKey(job, "status"), platform::SettingsValue("pending"));
    };
    const auto wake = [](std::string_view job) {
        return "lumettaquicklook://open?action=fetchImages&job=" + std::string(job);
    };
    constexpr std::string_view kGaveUp = "a job did not end in time";

    test_support::BackgroundProgram host(LUMETTA_QUICK_LOOK_PATH, {});
    ASSERT_TRUE(test_support::eventually([&] { return fs::exists(endpoint->socket); }, 30s))
        << host.err();

    // Port 1 on the loopback refuses the connection: the job ends at once.
    addJob("OFFLINE", "http://127.0.0.1:1/badge.svg");
    const auto offline = test_support::run_program(LUMETTA_QUICK_LOOK_PATH, {wake("OFFLINE")});
    EXPECT_EQ(offline.status, 0) << offline.err;
    EXPECT_TRUE(test_support::eventually(
        [&] { return suite.string(LTQLHost::remoteImageJobKey("OFFLINE", "status")) == "done"; },
        30s));
    std::this_thread::sleep_for(1500ms);  // five times the watchdog's wait
    EXPECT_TRUE(host.running()) << host.err();
    EXPECT_EQ(host.err().find(kGaveUp), std::string::npos) << host.err();

    test_support::SilentListener silent;
    addJob("SILENT", silent.url("/badge.svg"));
    const auto held = test_support::run_program(LUMETTA_QUICK_LOOK_PATH, {wake("SILENT")});
    EXPECT_EQ(held.status, 0) << held.err;
    EXPECT_TRUE(test_support::eventually(
        [&] { return host.err().find(kGaveUp) != std::string::npos; }, 30s))
        << host.err();
    EXPECT_TRUE(host.running()) << host.err();
    // The host still answers: a second start finds it and has it show its window.
    const auto second = test_support::run_program(LUMETTA_QUICK_LOOK_PATH, {});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(host.running()) << host.err();
}

}  // namespace
