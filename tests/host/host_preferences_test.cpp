// The host's own preferences members and the updater stand-in.
#include "host/host_preferences.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/sparkle_updater.h"
#include "platform/updater.h"
#include "preview/ltql_preferences.h"

namespace {

using LTQLPreferences::FrontMatterDisplay;

// Stored values match exactly: a capital letter, a plural, a leading space or an empty string
// gives no display at all, and nothing is trimmed or folded to a near match.
TEST(HostPreferences, FrontMatterDisplayFromStoredValues) {
    EXPECT_EQ(LTQLPreferences::frontMatterDisplayFromRawValue("hide"), FrontMatterDisplay::hide);
    EXPECT_EQ(LTQLPreferences::frontMatterDisplayFromRawValue("table"), FrontMatterDisplay::table);
    EXPECT_EQ(LTQLPreferences::frontMatterDisplayFromRawValue("code"), FrontMatterDisplay::code);
    for (const char *other : {"Table", "", "tables", " code"}) {
        EXPECT_FALSE(LTQLPreferences::frontMatterDisplayFromRawValue(other)) << other;
    }
}

TEST(HostPreferences, FontSizeChoicesRunFromFiftyToOneHundredFifty) {
    const std::vector<int> &choices = LTQLPreferences::fontSizePercentChoices();
    ASSERT_EQ(choices.size(), 11u);
    // Each step is ten percent: index 0 is 50, index 5 is 100 and index 10 is 150. The size is
    // asserted first, so a shortened list cannot pass by running fewer rounds.
    for (size_t i = 0; i < choices.size(); ++i) EXPECT_EQ(choices[i], 50 + 10 * static_cast<int>(i));
}

TEST(HostPreferences, CustomStylesFolderIsMadeOnceInTheSharedSupportFolder) {
    const std::filesystem::path folder = LTQLPreferences::customStylesFolderURL();
    EXPECT_EQ(folder, LTQLPreferences::sharedSupportFolderURL() / "Custom Styles");
    LTQLPreferences::ensureCustomStylesFolder();
    // The second call meets the folder the first one made and must accept it without error.
    LTQLPreferences::ensureCustomStylesFolder();
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST(HostPreferences, CustomStyleWritersStoreAndRemoveWithoutBumping) {
    LTQLPreferences::registerPreferenceDefaults();
    // Read after the defaults are registered and compared on the last line, so that it covers both
    // the storing and the removing calls below. A writer that also moved the generation would fail
    // here.
    const std::int64_t generation = LTQLPreferences::previewRenderGenerationValue();

    LTQLPreferences::setCustomStylePath(std::string("/styles/a.css"));
    LTQLPreferences::setUseCustomStyle(true);
    EXPECT_EQ(LTQLPreferences::customStylePathValue(), "/styles/a.css");
    EXPECT_TRUE(LTQLPreferences::useCustomStyleValue());

    // An empty optional takes the stored path away. Both readers then have to report no path, the
    // plain one and the expanded one, instead of an empty string.
    LTQLPreferences::setCustomStylePath(std::nullopt);
    LTQLPreferences::setUseCustomStyle(false);
    EXPECT_FALSE(LTQLPreferences::customStylePathValue());
    EXPECT_FALSE(LTQLPreferences::expandedCustomStylePath());
    EXPECT_FALSE(LTQLPreferences::useCustomStyleValue());
    EXPECT_EQ(LTQLPreferences::previewRenderGenerationValue(), generation);
}

TEST(HostPreferences, TheRenderObserverIsMadeOnceAcrossThreads) {
    std::shared_ptr<LTQLPreferences::PreviewRenderDefaultsObserver> seen[2];
    // Each thread writes its own slot, so the array needs no lock. The slots are read only after
    // both joins, which make the writes visible here.
    std::thread first([&] { seen[0] = LTQLPreferences::PreviewRenderDefaultsObserver::shared(); });
    std::thread second([&] { seen[1] = LTQLPreferences::PreviewRenderDefaultsObserver::shared(); });
    first.join();
    second.join();
    EXPECT_EQ(seen[0], seen[1]);
    // Made with both flags false (the shared one may have been started by
    // an earlier test in this process).
    EXPECT_FALSE(LTQLPreferences::PreviewRenderDefaultsObserver().started());
    EXPECT_FALSE(LTQLPreferences::PreviewRenderDefaultsObserver().isHandlingChange());
}

class RecordingDriver : public platform::UpdaterUserDriver {
public:
    void showMessage(std::string_view text) override { messages.emplace_back(text); }
    std::vector<std::string> messages;
};

TEST(Updater, ACheckSaysUpdatesAreUnavailableAndNeverUpToDate) {
    auto driver = std::make_shared<RecordingDriver>();
    // The test keeps its own share of the driver, so the messages can be read while the controller
    // uses it. True asks for a started controller; the idle one below passes false.
    platform::StandardUpdaterController controller(true, nullptr, nullptr, driver);
    EXPECT_TRUE(controller.started());
    EXPECT_TRUE(driver->messages.empty()) << "starting schedules no check";
    controller.checkForUpdates();
    // Asserted, since the next line indexes the first message and would read past an empty vector.
    ASSERT_EQ(driver->messages.size(), 1u);
    EXPECT_EQ(driver->messages[0], "Checking for updates is not available in this build.");

    platform::StandardUpdaterController idle(false, nullptr, nullptr, driver);
    EXPECT_FALSE(idle.started());
}

TEST(Updater, TheApplicationsUpdaterIsOneStartedControllerUsingTheStandardDriver) {
    auto driver = std::make_shared<RecordingDriver>();
    // Set before the check below runs, so that its message lands in this recorder and not in
    // whatever driver stood there before.
    platform::setStandardUserDriver(driver);
    LTQLSparkleUpdater &updater = LTQLSparkleUpdater::shared();
    // Comparing addresses shows that both calls give the same object, not two equal ones.
    EXPECT_EQ(&updater, &LTQLSparkleUpdater::shared());
    EXPECT_TRUE(updater.controller().started());
    updater.checkForUpdatesAction();
    EXPECT_EQ(driver->messages, std::vector<std::string>{std::string(platform::kUpdatesUnavailableText)});
    // The standard driver is process-wide and outlives this test, so the recorder is taken out
    // again before later tests run.
    platform::setStandardUserDriver(nullptr);
}

}  // namespace
