/*
 * Drives the preview controller through a PreviewHost, from a request for a file to the page
 * loaded in a headless web engine. A request is answered at once when the file is already on
 * screen or cached; otherwise a render is started and its result is shown on the main queue,
 * unless a newer request has overtaken it. ControllerTest swaps the renderer for a counting stub,
 * so a test can tell these roads apart by the number of renders and loads. The hosts share one
 * view tree, one cache and one registry, which are reset around each test, and nothing on the main
 * queue runs until a test drains it.
 */
#include "presentation_fixture.h"

#include "platform/ui/preview_host.h"
#include "platform/group_container.h"
#include "platform/ui/open_panel.h"
#include "platform/url.h"
#include "preview/local_image_access.h"
#include "preview/preview_page.h"
#include "preview/presentation/display_cache.h"
#include "preview/presentation/host_attachment.h"
#include "preview/presentation/preview_controller.h"
#include "preview/presentation/toc_sidebar.h"
#include "preview/text_bundle.h"
#include "zip/tw_zip_creator.h"

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "eventually.h"
#include "temp_folder.h"

using namespace LTQLPreview;
using platform::ui::HeadlessWebEngine;
using platform::ui::PreviewHost;
using platform::ui::Rect;
namespace fs = std::filesystem;

namespace {

// A gate a background render can wait at until the test opens it.
class Gate {
public:
    // The predicate lets a gate opened beforehand pass at once and ignores false wake-ups. The
    // ten-second limit keeps a render from hanging for good when a test fails before it opens the
    // gate.
    void wait() {
        std::unique_lock lock(mutex_);
        opened_.wait_for(lock, std::chrono::seconds(10), [this] { return open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    // Read and written only with mutex_ held.
    bool open_ = false;
};

// A page with a heading per entry of `headings`.
LTQLPreviewProcessor::RenderResult pageFor(const fs::path &url, int headings) {
    // The file name goes into the body so that lastPage() can tell which document was loaded.
    std::string body = "<p>" + url.filename().string() + "</p>";
    for (int i = 1; i <= headings; ++i) {
        body += "<h2 id=\"h" + std::to_string(i) + "\">Heading " + std::to_string(i) + "</h2>";
    }
    LTQLPreviewProcessor::PreviewPackage package;
    package.html = "<html><body>" + body + "</body></html>";
    package.sourceFileURL = url;
    package.tocRoots = LTQLTOC::buildTOC(body, 3);
    package.imageFolderURL = url.parent_path();
    package.folderGrantTitle = LTQLPreviewProcessor::kShowLocalImages;
    // The second member is the error; left empty, it marks the render as a success.
    return {package, std::nullopt};
}

// Runs real controllers against a stub renderer. A test sets headings, failing or duringRender
// before its request, then compares renders and the engine's loads with what it expects.
class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetPresentationForTesting();
        resetControllerRegistryForTesting();
        clearDisplayCache();
        LTQLPreferences::registerPreferenceDefaults();
        LTQLPreferences::sharedSuite().remove("showTableOfContents");
        LTQLPreviewViewController::setRendererForTesting(
            [this](const fs::path &url, const platform::ResourceBundle &) {
                // Renders can run away from the main thread, hence the atomic count here and the
                // lock around the list below.
                ++renders;
                {
                    std::lock_guard lock(renderedMutex);
                    rendered.push_back(url.filename().string());
                }
                // The hook runs before the failure check, so it can hold up or alter a file
                // whichever way its render ends.
                if (const auto hook = duringRender) hook(url);
                if (failing.count(url.filename().string())) {
                    return LTQLPreviewProcessor::RenderResult{std::nullopt,
                                                              std::string("no <such> file")};
                }
                return pageFor(url, headings);
            });
    }
    // Hosts are closed first, while the presentation they use still stands, and settle() then runs
    // what closing them queued. The stub renderer captures this fixture, so it has to be taken out
    // before the fixture is gone.
    void TearDown() override {
        hosts.clear();
        settle();
        LTQLPreviewViewController::setRendererForTesting(nullptr);
        resetPresentationForTesting();
        resetControllerRegistryForTesting();
        clearDisplayCache();
    }

    // Writes over a file of the same name. A name with a folder in it, such as docs/notes.md,
    // needs that folder to exist already.
    fs::path file(const std::string &name, const std::string &text = "# Doc\n") {
        const fs::path path = folder.path() / name;
        std::ofstream(path) << text;
        return path;
    }

    // A host showing `path`; waits for the preview's answer.
    PreviewHost &open(const fs::path &path, platform::ui::Size size = {900, 700}) {
        // Each host is held by pointer, so a reference returned earlier stays valid when a second
        // host makes the vector grow.
        hosts.push_back(std::make_unique<PreviewHost>(makePreviewController, size, context));
        auto &host = *hosts.back();
        bool answered = false;
        host.open(path, [&answered](std::optional<std::string> error) {
            // This holds for files that cannot be rendered too: the preview answers without an
            // error and shows an error page in place of the document.
            EXPECT_FALSE(error);
            answered = true;
        });
        EXPECT_TRUE(waitFor([&] { return answered; }));
        return host;
    }

    std::shared_ptr<LTQLPreviewViewController> controllerOf(PreviewHost &host) {
        return std::dynamic_pointer_cast<LTQLPreviewViewController>(host.controller());
    }

    // Requests `path` of an open host's controller; returns its answer count.
    std::shared_ptr<int> request(PreviewHost &host, const fs::path &path) {
        // Shared with the callback, because the answer may come long after this returns. A count
        // and not a flag, so that a request answered twice is noticed.
        auto answers = std::make_shared<int>(0);
        controllerOf(host)->preparePreview(path, [answers](std::optional<std::string> error) {
            EXPECT_FALSE(error);
            ++*answers;
        });
        return answers;
    }

    // Answers are delivered on the main queue, so it is drained before each look at the condition;
    // waiting alone would never see one.
    bool waitFor(const std::function<bool()> &condition) {
        return test_support::eventually([&] {
            main.drain();
            return condition();
        });
    }

    // Moves the test clock on by twenty seconds in all, without real waiting, so delayed layout
    // work comes due. The last drain runs what the final step released.
    void settle() {
        for (int i = 0; i < 20; ++i) {
            main.drain();
            main.clock->advance(std::chrono::seconds(1));
        }
        main.drain();
    }

    // The cast is to a reference, so it throws if the shared web view runs on any other engine.
    HeadlessWebEngine &engine() {
        return dynamic_cast<HeadlessWebEngine &>(sharedWebView()->engine());
    }
    std::string lastPage() {
        const auto loads = engine().loads();
        return loads.empty() ? std::string() : loads.back().text;
    }
    std::size_t loadCount() { return engine().loads().size(); }

    ui_test::ScopedMainQueue main;
    test_support::TempFolder folder{"controller"};
    std::shared_ptr<platform::ui::ExtensionContext> context =
        std::make_shared<platform::ui::ExtensionContext>([](std::string_view) { return true; });
    std::vector<std::unique_ptr<PreviewHost>> hosts;
    std::atomic<int> renders{0};
    std::mutex renderedMutex;
    std::vector<std::string> rendered;
    std::set<std::string> failing;
    // Three headings are enough for a sidebar; a test that wants none sets this to 1.
    int headings = 3;
    std::function<void(const fs::path &)> duringRender;
};

TEST_F(ControllerTest, TheSameRequestAgainNeedsNoRender) {
    const fs::path doc = file("doc.md");
    auto &host = open(doc);
    EXPECT_EQ(renders, 1);
    EXPECT_NE(lastPage().find("doc.md"), std::string::npos);
    const auto answers = request(host, doc);
    EXPECT_EQ(*answers, 1);  // at once, without a turn of the queue
    EXPECT_EQ(renders, 1);
    EXPECT_EQ(loadCount(), 1u);

    // Moved, the same file is still on screen.
    const fs::path moved = folder.path() / "moved.md";
    // A rename keeps the file's identity and modification date, so the new path is recognised as
    // the page on screen and answered without a render.
    fs::rename(doc, moved);
    EXPECT_EQ(*request(host, moved), 1);
    EXPECT_EQ(renders, 1);
}

TEST_F(ControllerTest, ATouchedFileIsRenderedAgain) {
    const fs::path doc = file("doc.md");
    const auto base = fs::last_write_time(doc);
    auto &host = open(doc);
    struct Case {
        std::chrono::microseconds shift;
        int renders;
    };
    // Under a millisecond is the same content; a millisecond or more is new.
    for (const Case c : {Case{std::chrono::microseconds(999), 1}, Case{std::chrono::microseconds(1000), 2}}) {
        // Both shifts count from the date before the first render, not from each other. At 999
        // microseconds the first render still serves; at 1000 a second one is made, and the
        // expected numbers are running totals.
        fs::last_write_time(doc, base + c.shift);
        const auto answers = request(host, doc);
        ASSERT_TRUE(waitFor([&] { return *answers == 1; }));
        EXPECT_EQ(renders, c.renders) << c.shift.count();
    }
}

TEST_F(ControllerTest, OnlyTheLastOfTwoQuickRequestsIsShown) {
    const fs::path a = file("a.md");
    const fs::path b = file("b.md");
    auto &host = open(file("first.md"));
    const auto loadsBefore = loadCount();
    // Neither request is waited for before the next is made, so b.md takes over while a.md is
    // still under way.
    const auto answersA = request(host, a);
    const auto answersB = request(host, b);
    ASSERT_TRUE(waitFor([&] { return *answersA == 1 && *answersB == 1; }));
    // Gives a late load of a.md the chance to show itself before the loads are counted.
    settle();
    EXPECT_EQ(*answersA, 1);
    EXPECT_EQ(*answersB, 1);
    const auto loads = engine().loads();
    // Both callers are answered exactly once, but only one page is loaded: the overtaken request
    // is completed without being shown.
    ASSERT_EQ(loads.size(), loadsBefore + 1);
    EXPECT_NE(loads.back().text.find("b.md"), std::string::npos);
    EXPECT_EQ(controllerOf(host)->displayedPath(), fs::canonical(b).string());
    EXPECT_FALSE(controllerOf(host)->loadInFlightPath());
}

TEST_F(ControllerTest, ARenderErrorShowsTheErrorPageAndIsNeverCached) {
    failing.insert("broken.md");
    const fs::path broken = file("broken.md");
    auto &host = open(broken);
    EXPECT_NE(lastPage().find("<strong>broken.md</strong> could not be previewed."),
              std::string::npos);
    // The error text is escaped before it goes into the page; otherwise <such> would be read as a
    // tag and vanish.
    EXPECT_NE(lastPage().find("no &lt;such&gt; file"), std::string::npos);
    EXPECT_FALSE(cachedDisplayPackage());
    EXPECT_EQ(sidebarContainer()->superview(), nullptr);

    // Another document is shown in between, so the second request for broken.md cannot be taken
    // for a repeat of the page on screen. The renders are then broken, fine, broken: three.
    auto answers = request(host, file("fine.md"));
    ASSERT_TRUE(waitFor([&] { return *answers == 1; }));
    answers = request(host, broken);
    ASSERT_TRUE(waitFor([&] { return *answers == 1; }));
    EXPECT_EQ(renders, 3);  // the failed file was rendered again
}

TEST_F(ControllerTest, NewGenerationsDefeatBothFastPaths) {
    const fs::path doc = file("doc.md");
    auto &host = open(doc);
    ASSERT_TRUE(cachedDisplayPackage());
    // The document is both on screen and cached here, so only the raised generation can force a
    // render. The access generation below is tested the same way, bringing the total to 3.
    LTQLPreferences::sharedSuite().increment("previewRenderGeneration");
    auto answers = request(host, doc);
    ASSERT_TRUE(waitFor([&] { return *answers == 1; }));
    EXPECT_EQ(renders, 2);

    LTQLLocalImageAccess::bumpLocalImageAccessGeneration();
    answers = request(host, doc);
    ASSERT_TRUE(waitFor([&] { return *answers == 1; }));
    EXPECT_EQ(renders, 3);
}

TEST_F(ControllerTest, ASingleHeadingShowsNoSidebar) {
    headings = 1;
    open(file("one.md"), {1000, 700});
    settle();
    EXPECT_FALSE(presentation().layout.sidebarInstalled);
    EXPECT_EQ(sidebarContainer()->superview(), nullptr);
    // The outline is still filled with the one heading; it is the sidebar around it that stays
    // out.
    EXPECT_EQ(sharedTOCOutline()->numberOfRows(), 1);
}

TEST_F(ControllerTest, AnOlderRenderNeverReplacesAPageFromTheCache) {
    failing.insert("error.md");
    const fs::path b = file("b.md");
    auto &host = open(b);
    auto answers = request(host, file("error.md"));  // on screen: an error page; cached: b
    ASSERT_TRUE(waitFor([&] { return *answers == 1; }));

    Gate gate;
    // Holds back a.md alone, so b can be asked for and shown while the older render is still
    // running.
    duringRender = [&gate](const fs::path &url) {
        if (url.filename() == "a.md") gate.wait();
    };
    const auto answersA = request(host, file("a.md"));
    const auto answersB = request(host, b);  // answered from the cache
    // Checked without draining the queue: an answer from the cache comes within the call itself.
    EXPECT_EQ(*answersB, 1);
    EXPECT_NE(lastPage().find("b.md"), std::string::npos);
    const auto loads = loadCount();
    gate.open();
    // The overtaken request still gets its answer once its render ends. The number of loads shows
    // that its page was thrown away.
    ASSERT_TRUE(waitFor([&] { return *answersA == 1; }));
    settle();
    EXPECT_EQ(loadCount(), loads);
    EXPECT_NE(lastPage().find("b.md"), std::string::npos);
    EXPECT_EQ(controllerOf(host)->displayedPath(), fs::canonical(b).string());
}

TEST_F(ControllerTest, AFileChangedDuringItsRenderIsRenderedAgain) {
    const fs::path doc = file("doc.md");
    duringRender = [](const fs::path &url) {
        // The date moves on five seconds while the page is being made, so the page cannot count as
        // the file's present content.
        fs::last_write_time(url, fs::last_write_time(url) + std::chrono::seconds(5));
    };
    auto &host = open(doc);
    // Without the hook the second render leaves the date alone; the request must cause exactly one
    // more.
    duringRender = nullptr;
    const auto answers = request(host, doc);
    ASSERT_TRUE(waitFor([&] { return *answers == 1; }));
    EXPECT_EQ(renders, 2);
}

TEST_F(ControllerTest, TheTreeFollowsTheLastAttachedWindowAndComesBack) {
    auto &first = open(file("one.md"));
    auto &second = open(file("two.md"), {700, 500});
    // There is one shared root view for all hosts, so opening the second takes it away from the
    // first.
    const auto root = sharedRootView();
    EXPECT_EQ(root->window(), second.window());
    EXPECT_EQ(root->superview(), controllerOf(second)->view());

    second.close();
    settle();
    EXPECT_EQ(root->window(), first.window());
    EXPECT_EQ(root->superview(), controllerOf(first)->view());
    // Back in the first window the tree must take that host's 900 by 700 again, not keep the 700
    // by 500 of the closed one.
    EXPECT_EQ(root->frame(), Rect(0, 0, 900, 700));

    first.close();
    // Checked without settling: closing the last host detaches the tree at once.
    EXPECT_EQ(root->superview(), nullptr);
}

TEST_F(ControllerTest, DividerLimitsFollowTheSplitWidth) {
    auto &host = open(file("doc.md"), {1000, 700});
    auto controller = controllerOf(host);
    const auto split = sharedSplitView();
    struct Case {
        double width;
        double proposed;
        double min;
        double max;
    };
    // The lower limit is 160 at every width tried. The upper one shrinks with the split: 260 at
    // 1000, 200 at 400 and 160 at 300. A proposal under the upper limit comes back unchanged, even
    // 100, because raising it to 160 is left to the lower limit.
    const Case cases[] = {{1000, 900, 160, 260}, {1000, 200, 160, 200}, {400, 900, 160, 200},
                          {300, 900, 160, 160},  {300, 100, 160, 100}};
    for (const Case &c : cases) {
        split->setFrameSize({c.width, 700});
        EXPECT_EQ(controller->constrainMinCoordinate(*split, 0, 0), c.min);
        EXPECT_EQ(controller->constrainMaxCoordinate(*split, c.proposed, 0), c.max) << c.width;
    }
    // The limits belong to divider 0; for another index the proposed 7 comes back as it was.
    EXPECT_EQ(controller->constrainMinCoordinate(*split, 7, 1), 7);
    EXPECT_EQ(controller->constrainMaxCoordinate(*split, 7, 1), 7);
}

TEST_F(ControllerTest, ADragCollapseHoldsUntilTheSidebarIsDraggedOpen) {
    open(file("doc.md"), {1000, 700});
    settle();
    ASSERT_TRUE(presentation().layout.sidebarInstalled);
    const auto split = sharedSplitView();
    // A drag to 50, far below the 160 minimum, collapses the sidebar. The layout passes run by
    // settle() must not bring it back, and the content pane takes the full 1000.
    split->userDragDivider(0, 50);
    settle();
    EXPECT_TRUE(presentation().layout.sidebarCollapsedByUser);
    EXPECT_EQ(sharedContentPane()->frame(), Rect(0, 0, 1000, 700));

    split->userDragDivider(0, 120);  // bounded to 160 by the delegate
    settle();
    EXPECT_FALSE(presentation().layout.sidebarCollapsedByUser);
    // The width remembered is the bounded 160, not the 120 of the drag.
    EXPECT_EQ(presentation().layout.preferredSidebarWidth, 160);
    EXPECT_TRUE(presentation().layout.sidebarInstalled);
    EXPECT_DOUBLE_EQ(sidebarContainer()->frame().width(), 160);
}

TEST_F(ControllerTest, ABurstOfLayoutRequestsGivesOneDelayedSync) {
    open(file("doc.md"));
    settle();
    platform::SettingsSuite suite = LTQLPreferences::sharedSuite();
    for (int i = 0; i < 5; ++i) {
        // No step follows the last request, so the 49 ms below are counted from that request and
        // not from an earlier one.
        if (i > 0) main.clock->advance(std::chrono::milliseconds(10));
        scheduleLayout();
        main.drain();
    }
    // Taken after the burst, so that syncs made during it are left out and the delayed one is
    // measured alone.
    const auto afterBurst = suite.integer("debug.syncCount");
    main.clock->advance(std::chrono::milliseconds(49));  // 0.049 s after the last
    main.drain();
    EXPECT_EQ(suite.integer("debug.syncCount"), afterBurst);
    // Now 50 ms have passed since the last request. Each request restarts the delay: had the first
    // one's timer survived, its sync would have come during the 49 ms.
    main.clock->advance(std::chrono::milliseconds(1));
    main.drain();
    EXPECT_EQ(suite.integer("debug.syncCount"), afterBurst + 1);
    // Much more time passes and the count stays, so the four earlier requests left no timers
    // behind.
    settle();
    EXPECT_EQ(suite.integer("debug.syncCount"), afterBurst + 1);
}

TEST_F(ControllerTest, AttachingFromAWindowResizeCompletes) {
    auto &first = open(file("one.md"), {1000, 700});
    auto &second = open(file("two.md"), {1000, 700});
    settle();
    ASSERT_TRUE(presentation().layout.sidebarInstalled);
    const auto firstHost = std::dynamic_pointer_cast<PreviewHostView>(controllerOf(first)->view());
    // While the second window resizes, the tree is attached to the first
    // host, whose sidebar is then refreshed; the layout record reads the
    // registry meanwhile.
    auto observation = platform::ui::Window::observeDidResize([&](platform::ui::Window &window) {
        // Attaches from inside the resize notification, while the second window, which holds the
        // tree, is still being laid out. Getting past the resize at all is part of the test, as a
        // lock or layout that cannot be re-entered would hang here.
        if (&window == second.window().get()) attachSharedRootView(firstHost);
    });
    second.resize({1100, 700});
    settle();
    EXPECT_EQ(sharedRootView()->superview(), firstHost);
}

// The whole road with the real preview processor.
class EndToEndTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        // The base set-up installs the stub, so it is removed afterwards. The render count stays
        // at zero from here on, and these tests look at the loaded page instead.
        LTQLPreviewViewController::setRendererForTesting(nullptr);
    }
};

TEST_F(EndToEndTest, AMarkdownFileBecomesAPageWithItsSidebar) {
    const fs::path doc = file("guide.md", "# Guide\n\nIntro.\n\n## Install\n\nSteps.\n\n## Use\n\nMore.\n");
    open(doc);
    settle();
    const auto loads = engine().loads();
    ASSERT_FALSE(loads.empty());
    EXPECT_NE(loads.back().text.find("id=\"install\""), std::string::npos);
    EXPECT_EQ(loads.back().baseURL, platform::Url::file_url(folder.path(), true).text());
    EXPECT_TRUE(presentation().layout.sidebarInstalled);
    const auto outline = sharedTOCOutline();
    ASSERT_EQ(outline->numberOfRows(), 3);
    EXPECT_EQ(outline->itemAtRow(2).as<LTQLTOCNode>()->title, "Use");
    // The sidebar takes 220 and the divider 1, which leaves the web view 900 - 221 = 679 wide.
    EXPECT_DOUBLE_EQ(sidebarContainer()->frame().width(), 220);
    EXPECT_EQ(sharedWebView()->frame(), Rect(0, 0, 900 - 221, 700));
}

// The page may load files from the resources, the document's folder and
// the folder granted for it; a page without a base folder from the
// resources alone.
TEST_F(EndToEndTest, ThePageLoadsFilesOnlyFromItsOwnFolders) {
    const fs::path resources = previewResourceBundle().root();
    // A document under a Dropbox folder gets a page without a base folder, so the web view has no
    // URL and may read the resources alone. The error page for the missing file below is treated
    // alike.
    fs::create_directories(folder.path() / "Dropbox");
    open(file("Dropbox/cloud.md", "# Cloud\n"));
    EXPECT_EQ(sharedWebView()->url(), std::nullopt);
    EXPECT_EQ(sharedWebView()->fileFolders(), std::vector<fs::path>{resources});

    open(folder.path() / "gone.md");
    EXPECT_EQ(sharedWebView()->fileFolders(), std::vector<fs::path>{resources});

    const fs::path docs = folder.path() / "docs";
    fs::create_directories(docs);
    // The image lies one folder above the document, outside what the page may read until that
    // folder is granted.
    const fs::path doc = file("docs/notes.md", "# Notes\n\n![up](../up.png)\n");
    open(doc);
    EXPECT_EQ(sharedWebView()->fileFolders(), (std::vector<fs::path>{resources, docs}));

    // Saving returns an error if there is one, so an empty result means the grant was stored.
    ASSERT_FALSE(LTQLLocalImageAccess::saveFolderGrant(folder.path()));
    // A grant on the parent also covers documents in its subfolders. It is added after the
    // document's own folder and in resolved form, which may be spelled differently from the path
    // given.
    open(doc);
    EXPECT_EQ(sharedWebView()->fileFolders(),
              (std::vector<fs::path>{resources, docs, LTQLLocalImageAccess::resolvedPath(folder.path())}));
}

TEST_F(EndToEndTest, ATextPackIsUnpackedWhileShownAndRemovedOnClose) {
    const fs::path pack = folder.path() / "notes.textpack";
    {
        // The inner scope ends the creator's life before the pack is opened; by then the archive
        // has been committed to disk.
        auto zip = TWZipCreator::zipCreatorWithFile(pack);
        ASSERT_NE(zip, nullptr);
        zip->addData("{\"version\": 2}", "notes.textbundle/info.json", true);
        zip->addData("# Packed\n\nText.\n", "notes.textbundle/text.md", true);
        zip->commitToFile();
    }
    auto &host = open(pack);
    EXPECT_NE(lastPage().find("Packed"), std::string::npos);
    // Copied while the document is open, because the path is needed after closing to see that the
    // folder is gone.
    const auto unpacked = LTQLTextBundle::registeredCleanupFolder();
    ASSERT_TRUE(unpacked);
    EXPECT_TRUE(fs::exists(*unpacked));
    host.close();
    EXPECT_FALSE(fs::exists(*unpacked));
}

TEST_F(EndToEndTest, AFileThatCannotBeReadShowsTheErrorPage) {
    const fs::path missing = folder.path() / "gone.md";
    open(missing);
    EXPECT_NE(lastPage().find("<strong>gone.md</strong> could not be previewed."), std::string::npos);
    // A folder can carry a document's name and does exist, so this reaches the error page by
    // another way than a missing file.
    const fs::path folderNamedLikeAFile = folder.path() / "folder.md";
    fs::create_directory(folderNamedLikeAFile);
    open(folderNamedLikeAFile);
    EXPECT_NE(lastPage().find("<strong>folder.md</strong> could not be previewed."),
              std::string::npos);
}

// The folder-grant panel, answered by a script.
class ScriptedPanel : public platform::ui::OpenPanelPresenter {
public:
    // Left empty, it plays a user who cancels the panel.
    std::optional<fs::path> answer;
    std::vector<platform::ui::OpenPanel> requests;
    std::optional<fs::path> choose(const platform::ui::OpenPanel &request) override {
        requests.push_back(request);
        return answer;
    }
};

class GrantPanelTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        // The presenter is kept as a plain pointer to a member of this fixture, so TearDown takes
        // it out before the panel is destroyed.
        platform::ui::setOpenPanelPresenter(&panel);
    }
    void TearDown() override {
        platform::ui::setOpenPanelPresenter(nullptr);
        ControllerTest::TearDown();
    }
    // Clicks the grant button's action and lets a re-prepare finish.
    void clickGrant(LTQLPreviewViewController &controller) {
        platform::ui::View sender;
        controller.performAction("grantImagesFolderClicked:", sender);
        // Without a re-prepare no load is in flight and this passes at once, so the helper also
        // serves cancelled panels.
        ASSERT_TRUE(waitFor([&] { return !controller.loadInFlightPath(); }));
        settle();
    }
    ScriptedPanel panel;
};

TEST(GrantPanelMessageTest, DependsOnWhereTheFileLies) {
    const std::string container = "/home/u/Library/Containers/co.noteplan/Data/Notes/a.md";
    const std::string cloud = "/home/u/Dropbox/notes/a.md";
    // This path matches both rules; the NotePlan container has to win over the cloud folder.
    const std::string both = "/home/u/Dropbox/Library/Containers/co.noteplan/Data/a.md";
    EXPECT_NE(grantPanelMessage(fs::path(container)).find("for NotePlan"), std::string::npos);
    EXPECT_NE(grantPanelMessage(fs::path(both)).find("for NotePlan"), std::string::npos);
    EXPECT_EQ(grantPanelMessage(fs::path(cloud)),
              "Select this folder so Lumetta Quick Look can show local images (required for "
              "Dropbox / iCloud). Choose a folder that holds both this document and its images.");
    EXPECT_EQ(grantPanelMessage(fs::path("/home/u/notes/a.md")),
              "Select this folder so Lumetta Quick Look can show local images here. Choose a "
              "folder that holds both this document and its images.");
    EXPECT_EQ(grantPanelMessage(std::nullopt),
              "Select this folder so Lumetta Quick Look can show local images here. Choose a "
              "folder that holds both this document and its images.");
}

TEST_F(GrantPanelTest, ACancelledPanelChangesNothing) {
    auto &host = open(file("doc.md"));
    const auto generation = LTQLLocalImageAccess::accessGeneration();
    clickGrant(*controllerOf(host));
    ASSERT_EQ(panel.requests.size(), 1u);
    const auto &request = panel.requests[0];
    // With no start folder set by a page, the panel opens in the document's own folder.
    EXPECT_EQ(request.directory, folder.path());
    EXPECT_EQ(request.prompt, "Grant Access");
    EXPECT_FALSE(request.canChooseFiles);
    EXPECT_TRUE(request.canChooseDirectories);
    EXPECT_FALSE(request.allowsMultipleSelection);
    EXPECT_FALSE(request.canCreateDirectories);
    EXPECT_EQ(LTQLLocalImageAccess::accessGeneration(), generation);
    EXPECT_EQ(renders, 1);
}

TEST_F(GrantPanelTest, AChosenFolderIsGrantedAndThePreviewRenderedAgain) {
    const fs::path images = folder.path() / "images";
    fs::create_directory(images);
    auto &host = open(file("doc.md"));
    // Set after opening, so it is in place when the button is clicked; it goes before the
    // document's own folder as the place to start.
    presentation().folderGrantStartFolder = images;  // as a page asking for a grant sets it
    const auto generation = LTQLLocalImageAccess::accessGeneration();
    const auto loads = loadCount();
    panel.answer = images;
    clickGrant(*controllerOf(host));
    EXPECT_EQ(panel.requests.at(0).directory, images);
    // The raised generation makes the page on screen out of date, so the repeated request renders
    // again: two renders in all and one more load.
    EXPECT_GT(LTQLLocalImageAccess::accessGeneration(), generation);
    EXPECT_TRUE(LTQLLocalImageAccess::hasFolderGrant(images));
    EXPECT_EQ(renders, 2);
    EXPECT_EQ(loadCount(), loads + 1);
    std::ifstream stamp(*platform::group_caches_folder() / "ltql-grant-stamp.txt");
    std::string line;
    std::getline(stamp, line);
    EXPECT_EQ(line, "grant-persist-ok path=" + images.string());
}

TEST_F(GrantPanelTest, AFailedSaveIsStampedAndThePreviewStillRenderedAgain) {
    // The byte 0xFF never occurs in valid UTF-8, so the folder can exist on disk while its name
    // cannot be saved as text.
    const fs::path unnamed = folder.path() / "bad\xff";  // a name no bookmark can hold
    fs::create_directory(unnamed);
    auto &host = open(file("doc.md"));
    panel.answer = unnamed;
    clickGrant(*controllerOf(host));
    // The preview is prepared again although nothing was granted; the failure is seen in the
    // stamp, with its reason after the colon.
    EXPECT_EQ(renders, 2);
    std::ifstream stamp(*platform::group_caches_folder() / "ltql-grant-stamp.txt");
    std::string line;
    std::getline(stamp, line);
    EXPECT_TRUE(line.starts_with("grant-persist-failed: ")) << line;
}

TEST_F(GrantPanelTest, WithoutAFolderToStartInThereIsNoPanel) {
    // Never attached to a host and never given a file, so it has no document folder to fall back
    // on and the click ends before a panel is shown.
    LTQLPreviewViewController fresh;
    clickGrant(fresh);
    EXPECT_TRUE(panel.requests.empty());

    // A start folder but no file: the panel shows; nothing is prepared after.
    const fs::path images = folder.path() / "images";
    fs::create_directory(images);
    presentation().folderGrantStartFolder = images;
    panel.answer = images;
    clickGrant(fresh);
    ASSERT_EQ(panel.requests.size(), 1u);
    EXPECT_EQ(panel.requests[0].message,
              "Select this folder so Lumetta Quick Look can show local images here. Choose a "
              "folder that holds both this document and its images.");
    // The folder was chosen, but with no document there is nothing to prepare again.
    EXPECT_EQ(renders, 0);
}

}  // namespace
