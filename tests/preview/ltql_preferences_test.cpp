// The shared settings: readers with their fallbacks, the render generation
// and its notification, and the observer that turns changes into bumps.
#include "preview/ltql_preferences.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "eventually.h"
#include "platform/group_container.h"

namespace {

using namespace LTQLPreferences;
using platform::SettingsValue;

// Each test starts from an empty shared suite with the defaults registered.
class Preferences : public ::testing::Test {
protected:
    // Stored values win over registered defaults and outlast the test that wrote them, so the
    // leftovers are removed key by key before the defaults are registered again. Without this, a
    // font size stored by one test would be read by the next.
    void SetUp() override {
        platform::SettingsSuite suite = sharedSuite();
        for (const std::string &key : suite.keys()) suite.remove(key);
        registerPreferenceDefaults();
    }
    // A failed assertion here returns from this helper only. The calling test goes on and then
    // fails at the reader it checks.
    static void store(PreferenceKey key, const SettingsValue &value) {
        ASSERT_TRUE(sharedSuite().set(std::string(rawValue(key)), value));
    }
};

TEST_F(Preferences, RegisteredDefaultsAreRead) {
    EXPECT_EQ(druvoModeValue(), DruvoMode::unified);
    EXPECT_EQ(previewStyleIndexValue(), 3);
    // No value at all differs from a stored empty string, which the same reader hands back as ""
    // in CustomStylePathExpandsHome.
    EXPECT_EQ(customStylePathValue(), std::nullopt);
    EXPECT_TRUE(enableSyntaxHighlightValue());
    EXPECT_TRUE(enableMathJaxValue());
    EXPECT_TRUE(enableMermaidValue());
    EXPECT_TRUE(showTableOfContentsValue());
    EXPECT_TRUE(enableQuartoSupportValue());
    EXPECT_FALSE(useCustomStyleValue());
    EXPECT_FALSE(fluidWindowZoomValue());
    EXPECT_EQ(syntaxThemeValue(), "github");
    EXPECT_EQ(fontSizePercentValue(), 100);
    EXPECT_EQ(frontMatterDisplayValue(), FrontMatterDisplay::hide);
    EXPECT_EQ(previewRenderGenerationValue(), 0);
    // Registered defaults live in memory only.
    EXPECT_TRUE(sharedSuite().keys().empty());
}

// Numbers are rounded to the nearest ten, halves upwards, and held between 50 and 150: 85 gives
// 90, 155 would give 160 and is cut to 150, and -30 is lifted to 50. Fractions count as numbers
// too. Text and Booleans are not converted, so "120" reads as the default 100.
TEST_F(Preferences, FontSizeRoundsToTensWithinRange) {
    const struct {
        SettingsValue stored;
        int percent;
    } cases[] = {
        {SettingsValue(std::int64_t{87}), 90},  {SettingsValue(std::int64_t{84}), 80},
        {SettingsValue(std::int64_t{85}), 90},  {SettingsValue(std::int64_t{144}), 140},
        {SettingsValue(std::int64_t{155}), 150}, {SettingsValue(std::int64_t{0}), 50},
        {SettingsValue(std::int64_t{400}), 150}, {SettingsValue(std::int64_t{-30}), 50},
        {SettingsValue(87.9), 90},              {SettingsValue(std::string("120")), 100},
        {SettingsValue(true), 100},
    };
    for (const auto &c : cases) {
        store(PreferenceKey::fontSizePercent, c.stored);
        EXPECT_EQ(fontSizePercentValue(), c.percent);
    }
    EXPECT_EQ(clampFontSizePercent(45), 50);
    // 44.9 would round down to 40 and is lifted by the lower bound, while 45 reaches 50 by
    // rounding alone.
    EXPECT_EQ(clampFontSizePercent(44.9), 50);
}

// The match is exact, including case, and a value of the wrong type is treated like unknown text.
// The fallback is the registered default: unified for the mode, hide for the front matter.
TEST_F(Preferences, EnumerationsFallBackOnUnknownText) {
    const struct {
        SettingsValue stored;
        DruvoMode mode;
    } modes[] = {
        {SettingsValue(std::string("quarto")), DruvoMode::quarto},
        {SettingsValue(std::string("gfm")), DruvoMode::gfm},
        {SettingsValue(std::string("Unified")), DruvoMode::unified},
        {SettingsValue(std::string("GFM")), DruvoMode::unified},
        {SettingsValue(std::int64_t{1}), DruvoMode::unified},
    };
    // Each store replaces the value of the same key. "Unified" follows "gfm" here, so a reader
    // that kept its last good value instead of falling back would fail.
    for (const auto &c : modes) {
        store(PreferenceKey::druvoMode, c.stored);
        EXPECT_EQ(druvoModeValue(), c.mode);
    }
    const struct {
        SettingsValue stored;
        FrontMatterDisplay display;
    } displays[] = {
        {SettingsValue(std::string("table")), FrontMatterDisplay::table},
        {SettingsValue(std::string("code")), FrontMatterDisplay::code},
        {SettingsValue(std::string("TABLE")), FrontMatterDisplay::hide},
        {SettingsValue(false), FrontMatterDisplay::hide},
    };
    for (const auto &c : displays) {
        store(PreferenceKey::frontMatterDisplay, c.stored);
        EXPECT_EQ(frontMatterDisplayValue(), c.display);
    }
    store(PreferenceKey::syntaxTheme, SettingsValue(std::int64_t{7}));
    EXPECT_EQ(syntaxThemeValue(), "github");
    // The style index is passed on without a range check, so whoever uses it to pick a style must
    // cope with a value such as 42.
    store(PreferenceKey::previewStyleIndex, SettingsValue(std::int64_t{42}));
    EXPECT_EQ(previewStyleIndexValue(), 42);
    // Boolean readers do accept text: "NO" turns off a setting whose default is on. The font size
    // reader is stricter and ignores text.
    store(PreferenceKey::enableMermaid, SettingsValue(std::string("NO")));
    EXPECT_FALSE(enableMermaidValue());
}

// Only a tilde followed directly by a slash stands for the home folder; "~other" is left as
// written. An empty path expands to no path, so callers need not test for "" themselves.
TEST_F(Preferences, CustomStylePathExpandsHome) {
    store(PreferenceKey::customStylePath, SettingsValue(std::string("")));
    EXPECT_EQ(customStylePathValue(), "");
    EXPECT_EQ(expandedCustomStylePath(), std::nullopt);
    store(PreferenceKey::customStylePath, SettingsValue(std::string("~/styles/a.css")));
    EXPECT_EQ(expandedCustomStylePath(), std::string(std::getenv("HOME")) + "/styles/a.css");
    store(PreferenceKey::customStylePath, SettingsValue(std::string("~other/a.css")));
    EXPECT_EQ(expandedCustomStylePath(), "~other/a.css");
}

TEST_F(Preferences, KeysNamesAndFolders) {
    // The comparison covers the order as well as the names. The render generation must stay out of
    // this list, because a bump writes that key and would otherwise set off the next bump.
    EXPECT_EQ(renderAffectingKeys(),
              (std::vector<std::string>{"druvoMode", "previewStyleIndex", "customStylePath",
                                        "enableSyntaxHighlight", "enableMathJax", "enableMermaid",
                                        "syntaxTheme", "showTableOfContents",
                                        "enableQuartoSupport", "useCustomStyle",
                                        "fontSizePercent", "fluidWindowZoom",
                                        "frontMatterDisplay"}));
    EXPECT_EQ(previewRenderDidChangeName(),
              "ZX4QK8M2VD.group.com.corbelworks.lumettaquicklook-direct.previewRenderDidChange");
    EXPECT_EQ(sharedSupportFolderURL(),
              *platform::group_container() / "Library/Application Support/Lumetta Quick Look");
    EXPECT_TRUE(mermaidFileExtensions().contains("mermaid"));
    EXPECT_TRUE(quartoFileExtensions().contains("qmd"));
}

// Waits until `done` holds or a few seconds pass.
using test_support::eventually;

TEST_F(Preferences, BumpWritesTheNextGenerationAndTellsOtherProcesses) {
    // The counter is declared before the observation, so it is destroyed after it and the
    // callback's reference stays valid. It is atomic because the callback may run on another
    // thread, and the notification need not have arrived when the bump returns.
    std::atomic<int> notified{0};
    platform::Observation observation = platform::SystemNotificationCenter::shared().observe(
        previewRenderDidChangeName(), [&] { ++notified; });

    bumpPreviewRenderGeneration();
    EXPECT_EQ(previewRenderGenerationValue(), 1);
    EXPECT_TRUE(eventually([&] { return notified > 0; }));

    // Another process sees the new value at once and bumps it further.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit status, as a failed expectation in its own copy of the
    // test would not reach the parent. Leaving with _exit skips destructors and exit handlers
    // inherited from the parent.
    if (child == 0) {
        const bool seen = previewRenderGenerationValue() == 1;
        sharedSuite().increment("previewRenderGeneration");
        _exit(seen ? 0 : 1);
    }
    int status = 0;
    // Waiting first makes sure the child's increment from 1 to 2 is done before the parent reads
    // the generation again.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(previewRenderGenerationValue(), 2);
}

// The first relevant change sets the handling flag and queues one job; further changes add nothing
// while that job waits. The job bumps the generation and clears the flag. The queue does its work
// only inside run_until_idle, so the state in between can be checked.
TEST_F(Preferences, ObserverTurnsABurstIntoOneBump) {
    auto clock = std::make_shared<platform::ManualClock>();
    platform::MainQueue queue(clock);
    auto observer = std::make_shared<PreviewRenderDefaultsObserver>(queue);
    EXPECT_FALSE(observer->started());
    observer->startIfNeeded();
    observer->startIfNeeded();  // once only
    EXPECT_TRUE(observer->started());

    platform::SettingsSuite suite = sharedSuite();
    // Neither key is in renderAffectingKeys, so nothing is queued. Writing the generation also
    // gives the test a known start of 0.
    suite.set("showOpenInLumettaButton", SettingsValue(false));
    suite.set("previewRenderGeneration", SettingsValue(std::int64_t{0}));
    EXPECT_FALSE(observer->isHandlingChange());
    EXPECT_EQ(queue.run_until_idle(), 0u);

    // The observer looks at the key and not at the value, so text that is invalid for a font size
    // still counts as a change.
    for (const char *key : {"druvoMode", "fontSizePercent", "syntaxTheme", "useCustomStyle",
                            "frontMatterDisplay"}) {
        suite.set(key, SettingsValue(std::string("changed")));
    }
    EXPECT_TRUE(observer->isHandlingChange());
    EXPECT_EQ(previewRenderGenerationValue(), 0);
    // Five changes led to one job, and the generation moves from 0 to 1 only when that job runs.
    EXPECT_EQ(queue.run_until_idle(), 1u);
    EXPECT_EQ(previewRenderGenerationValue(), 1);
    EXPECT_FALSE(observer->isHandlingChange());

    // The next change bumps again; no key or another key does nothing.
    observer->handleRenderDefaultsChange(nullptr);
    const std::string other = "remoteImageJob.x.status";
    observer->handleRenderDefaultsChange(&other);
    EXPECT_EQ(queue.run_until_idle(), 0u);
    // This works only because the job cleared the flag; a flag left set would swallow each later
    // change.
    suite.set("enableMermaid", SettingsValue(false));
    EXPECT_EQ(queue.run_until_idle(), 1u);
    EXPECT_EQ(previewRenderGenerationValue(), 2);
}

}  // namespace
