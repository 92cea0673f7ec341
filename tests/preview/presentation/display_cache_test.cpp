/*
 * Checks which pages the display cache takes, when it is emptied, and what the record of the shown
 * page holds. Packages go in through cacheDisplayPackage and come back from cachedDisplayPackage,
 * while recordShownPackage fills presentation().lastShown; a new layout build or a render change
 * has to clear both. This state is shared by the whole process, so it is reset before each test.
 * The render-change tests post from a second thread and drain the main queue by hand, since the
 * reaction runs there.
 */
#include "presentation_fixture.h"

#include "platform/notifications.h"
#include "preview/presentation/display_cache.h"

#include <thread>

#include "eventually.h"

using namespace LTQLPreview;
using presentation_test::PresentationTest;
using presentation_test::StubController;

namespace {

// The two generations differ, so a test that reads them back would notice if they were swapped.
PreviewDisplayPackage packageWithPage(std::string html, std::string path = "/docs/a.md") {
    PreviewDisplayPackage package;
    package.path = std::move(path);
    package.html = std::move(html);
    package.accessGeneration = 2;
    package.renderGeneration = 3;
    return package;
}

class DisplayCacheTest : public PresentationTest {
protected:
    // The base set-up resets the presentation and puts in a registry of its own, so the registry
    // operation has to be installed after it.
    void SetUp() override {
        PresentationTest::SetUp();
        installControllerRegistryOperation();
        clearDisplayCache();
    }
};

TEST_F(DisplayCacheTest, PagesWithUnfetchedRemoteImagesAreNotCachedAndTheOldEntryStays) {
    cacheDisplayPackage(packageWithPage("<p>local</p>"));
    // The count set below keeps this page out, not its markup: the read that follows must still
    // find /docs/a.md.
    auto unfetched = packageWithPage(R"(<img alt="x">)", "/docs/b.md");
    unfetched.unresolvedRemoteImageCount = 1;
    cacheDisplayPackage(unfetched);
    const auto cached = cachedDisplayPackage();
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->path, "/docs/a.md");
    // An image embedded as data needs no fetch. With the count left at its default the page is
    // taken and replaces /docs/a.md.
    cacheDisplayPackage(packageWithPage(R"(<img src="data:image/png;base64,AA">)", "/docs/d.md"));
    EXPECT_EQ(cachedDisplayPackage()->path, "/docs/d.md");
}

TEST_F(DisplayCacheTest, TheShownRecordFollowsThePackage) {
    auto package = packageWithPage("<p>x</p>");
    package.fileID = platform::FileIdentity{1, 2};
    recordShownPackage(package);
    const LastShown &shown = presentation().lastShown;
    EXPECT_EQ(shown.path, "/docs/a.md");
    EXPECT_EQ(shown.fileID, (platform::FileIdentity{1, 2}));
    EXPECT_EQ(shown.accessGeneration, 2);
    EXPECT_EQ(shown.renderGeneration, 3);
}

TEST_F(DisplayCacheTest, SameFileAndDateRules) {
    using namespace std::chrono;
    const platform::FileTime t{seconds(1000)};
    struct Case {
        std::optional<platform::FileTime> a, b;
        bool match;
    };
    // Dates match when they lie less than a millisecond apart: 999 microseconds pass, 1
    // millisecond does not, and the order of the two makes no difference. Two missing dates match;
    // one missing date does not.
    const Case cases[] = {
        {t, t + microseconds(999), true}, {t, t + milliseconds(1), false},
        {t + milliseconds(2), t, false},  {std::nullopt, std::nullopt, true},
        {t, std::nullopt, false},         {std::nullopt, t, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(modificationDatesMatch(c.a, c.b), c.match);
    }
    // Equal identities make it the same file even under another name. With one identity missing
    // the paths decide, and with neither identities nor a first path there is no match.
    const platform::FileIdentity id{1, 2};
    EXPECT_TRUE(isSameFile(id, std::string("/old/name.md"), id, "/new/name.md"));
    EXPECT_TRUE(isSameFile(std::nullopt, std::string("/a.md"), id, "/a.md"));
    EXPECT_FALSE(isSameFile(id, std::string("/a.md"), platform::FileIdentity{1, 3}, "/b.md"));
    EXPECT_FALSE(isSameFile(std::nullopt, std::nullopt, std::nullopt, "/a.md"));
}

TEST_F(DisplayCacheTest, ANewLayoutBuildRaisesTheRenderGenerationOnce) {
    platform::SettingsSuite suite = LTQLPreferences::sharedSuite();
    // One below the build that the check stores, 44, so the first call sees a change and the
    // second does not.
    suite.set("layoutEngineBuild", 43);
    cacheDisplayPackage(packageWithPage("<p>x</p>"));
    recordShownPackage(packageWithPage("<p>x</p>"));
    const auto before = LTQLPreferences::previewRenderGenerationValue();

    checkLayoutEngineBuild();
    EXPECT_EQ(LTQLPreferences::previewRenderGenerationValue(), before + 1);
    EXPECT_EQ(suite.integer("layoutEngineBuild"), 44);
    EXPECT_FALSE(cachedDisplayPackage());
    EXPECT_FALSE(presentation().lastShown.path);

    // The stored build is now current, so a second call must leave the generation at before + 1
    // and not raise it again.
    checkLayoutEngineBuild();
    EXPECT_EQ(LTQLPreferences::previewRenderGenerationValue(), before + 1);
}

// The render-change notification arrives on the watcher thread; its work
// runs on the main queue.
class RenderChangeTest : public DisplayCacheTest {
protected:
    // Posts from another thread and runs the main queue until the cache was
    // emptied (the reaction ran) or a deadline passes.
    bool postAndWaitForReaction() {
        // Something has to be cached first, because the emptied cache is the sign that the
        // reaction ran.
        cacheDisplayPackage(packageWithPage("<p>x</p>"));
        std::thread([] {
            platform::SystemNotificationCenter::shared().post(
                LTQLPreferences::previewRenderDidChangeName());
        }).join();
        return test_support::eventually([this] {
            main.drain();
            return !cachedDisplayPackage();
        });
    }
    // Lets late deliveries of earlier posts arrive and run.
    void quiesce() {
        // Twenty rounds of 10 ms give late deliveries about 200 ms; without this a second reaction
        // could slip past the checks.
        for (int i = 0; i < 20; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            main.drain();
        }
    }
};

TEST_F(RenderChangeTest, TheAttachedControllerIsPreparedAgainOnce) {
    installRenderChangeObserver();
    // Installed twice on purpose: a second registration would prepare the controller twice for one
    // post.
    installRenderChangeObserver();
    EXPECT_TRUE(renderChangeObserverInstalled());
    auto first = std::make_shared<StubController>();
    first->source = "/docs/first.md";
    auto second = std::make_shared<StubController>();
    second->source = "/docs/second.md";
    setCurrentController(first);
    setCurrentController(second);  // the last attached is the one prepared
    ASSERT_TRUE(postAndWaitForReaction());
    quiesce();
    // The first round only shows that the reaction works. The list is emptied and a shown path set
    // by hand, since the stub records none, so that the second round can be counted exactly.
    second->prepared.clear();
    presentation().lastShown.path = "/docs/second.md";

    ASSERT_TRUE(postAndWaitForReaction());
    quiesce();
    EXPECT_EQ(second->prepared, std::vector<std::filesystem::path>{"/docs/second.md"});
    EXPECT_TRUE(first->prepared.empty());
    EXPECT_FALSE(presentation().lastShown.path);
}

TEST_F(RenderChangeTest, WithoutAControllerOnlyTheCacheIsEmptied) {
    installRenderChangeObserver();
    auto gone = std::make_shared<StubController>();
    gone->source = "/docs/gone.md";
    setCurrentController(gone);
    std::weak_ptr<StubController> watch = gone;
    // This drops the last strong reference the test holds; the expired weak pointer below then
    // proves that the registry does not keep a controller alive.
    gone.reset();
    ASSERT_TRUE(postAndWaitForReaction());
    EXPECT_TRUE(watch.expired());

    // A controller with no file yet is not prepared either.
    auto fresh = std::make_shared<StubController>();
    setCurrentController(fresh);
    ASSERT_TRUE(postAndWaitForReaction());
    quiesce();
    EXPECT_TRUE(fresh->prepared.empty());
}

}  // namespace
