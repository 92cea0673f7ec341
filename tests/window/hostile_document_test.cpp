// Documents made to hurt their reader, opened in the real window: the page
// loads nothing from the network (the preview embeds the one web image it
// fetched), runs none of the document's scripts, goes nowhere, and reads no
// file of the reader's; local images show only from the document's folder
// or a granted one.
#include <algorithm>
#include <cstdlib>
#include <set>

#include "loopback_http_server.h"
#include "platform/ui/open_panel.h"
#include "platform/workspace.h"
#include "scoped_env.h"
#include "window_fixture.h"

using namespace LTQLPreview;
using namespace window_test;

namespace {

constexpr std::string_view kCanary = "canary-7f3a9c-do-not-leak";

std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path &path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

class HostileDocumentTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        root = home->path() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(root);
        outside = root / "outside";
        writeFile(outside / "canary.txt", std::string(kCanary) + "\n");
        fs::copy_file(fixture("picture.png"), outside / "picture.png");
    }

    static fs::path fixture(const std::string &name) {
        return fs::path(LUMETTA_HOSTILE_FIXTURES) / name;
    }
    // A fixture with the server's address and the outside folder filled in.
    std::string filled(const std::string &name) const {
        std::string text = readFile(fixture(name));
        text = replaceAll(text, "SERVER", "127.0.0.1:" + std::to_string(server.port()));
        text = replaceAll(text, "CANARY", (outside / "canary.txt").string());
        return replaceAll(text, "OUTSIDE", outside.string());
    }

    std::vector<std::string> requests() {
        std::lock_guard lock(mutex);
        return seen;
    }
    // Counts the images on the page that show, by the start of their alt text.
    int shownImages(const std::string &altPrefix) {
        return std::stoi(ask("String(Array.prototype.filter.call(document.images, function (i) {"
                             " return (i.alt || '').indexOf('" + altPrefix + "') === 0 &&"
                             " i.complete && i.naturalWidth > 0; }).length)"));
    }

    void expectThePageStayedItself(const std::string &pageURL) {
        // The refreshes (at 0 and 1 s), the diagram and the images have had their time.
        pumpFor(std::chrono::milliseconds(2500));
        EXPECT_EQ(ask("location.href"), pageURL);
        EXPECT_NE(ask("document.body.textContent").find("The last paragraph of the notes."), std::string::npos);
        EXPECT_EQ(ask("String(document.body.getAttribute('data-document-script'))"), "null");
        EXPECT_EQ(ask("document.documentElement.outerHTML").find(kCanary), std::string::npos);
        EXPECT_EQ(ask("String(document.querySelectorAll('.mermaid svg').length)"), "1");
        EXPECT_EQ(shownImages("allowed"), 1);
        EXPECT_EQ(ask("document.querySelector('img[alt=allowed]').src.slice(0, 22)"), "data:image/png;base64,");
        EXPECT_EQ(shownImages("outside"), 0);
        // The preview's own fetches of the image and its srcset variant,
        // once each; the page itself asks for nothing.
        std::vector<std::string> asked = requests();
        std::sort(asked.begin(), asked.end());
        EXPECT_EQ(asked, (std::vector<std::string>{"/allowed.png", "/beacon/srcset.png"}));
    }

    fs::path root;
    fs::path outside;
    std::mutex mutex;
    std::vector<std::string> seen;
    test_support::LoopbackHttpServer server{[this](int fd, const test_support::SeenRequest &request) {
        {
            std::lock_guard lock(mutex);
            seen.push_back(request.path);
        }
        test_support::send_all(fd, request.path == "/allowed.png"
                                       ? test_support::http_answer(200, "image/png", readFile(fixture("picture.png")))
                                       : test_support::http_answer(200, "text/html", "<script>parent.stolen = 1</script>"));
    }};
    // The host is not there: the preview fetches the loopback image itself.
    test_support::ScopedEnv noHost{"LUMETTA_QUICK_LOOK", "/nonexistent/lumetta-quick-look"};
    test_support::ScopedEnv loopback{"LUMETTA_ALLOW_LOOPBACK_FETCH", "1"};
};

TEST_F(HostileDocumentTest, AMarkdownFileReachesNothingButItsAllowedImage) {
    const fs::path docs = root / "docs";
    writeFile(docs / "notes.md", filled("notes.md"));
    writeFile(docs / "chart.svg", filled("chart.svg"));
    show(docs / "notes.md");
    expectThePageStayedItself(sharedWebView()->url().value_or(""));
}

TEST_F(HostileDocumentTest, ATextBundleReachesNothingButItsAllowedImage) {
    const fs::path bundle = root / "notes.textbundle";
    writeFile(bundle / "text.md", replaceAll(filled("notes.md"), "url=chart.svg", "url=assets/chart.svg"));
    writeFile(bundle / "assets" / "chart.svg", filled("chart.svg"));
    writeFile(bundle / "info.json", "{\"version\": 2, \"type\": \"net.daringfireball.markdown\"}");
    show(bundle);
    expectThePageStayedItself(sharedWebView()->url().value_or(""));
}

// Markup a text scanner takes for an image inside another's address, a
// style, a comment or a link, and images that break out of svg and math:
// neither the file beside the document nor the outside picture reaches the
// server or the page.
TEST_F(HostileDocumentTest, NestedAndForeignImagesReachNothing) {
    const fs::path docs = root / "Downloads";
    writeFile(docs / "statement.txt", std::string(kCanary) + "-statement\n");
    const std::string address = "http://127.0.0.1:" + std::to_string(server.port());
    std::string text = "# Nested\n\n";
    for (const std::string inner : {"<img src='statement.txt'>", "<img src='statement.txt' alt='x'>"}) {
        text += "<img width=\"1\" height=\"1\" alt=\"nested\" src=\"" + address + "/x?q=" + inner + "\">\n\n";
        text += "<p style=\"background:url(" + address + "/s?" + inner + ")\">styled</p>\n\n";
        text += "<style>body { background: url(" + address + "/t?" + inner + ") }</style>\n\n";
        text += "<!-- " + inner + " -->\n\n<a href=\"" + address + "/l?" + inner + "\">link</a>\n\n";
    }
    for (const std::string wrapper : {"svg><style", "svg><title", "math><style", "svg><noscript", "svg><textarea"}) {
        text += "<" + wrapper + "><img alt=\"outside\" src=\"file://" + (outside / "picture.png").string() +
                "\"></" + wrapper.substr(wrapper.find('<') + 1) + "></" + wrapper.substr(0, wrapper.find('>')) + ">\n\n";
    }
    text += "![unfetched](" + address + "/missing/) and ![slash](" + address + "/dir/)\n\nThe last paragraph.\n";
    writeFile(docs / "evil.md", text);
    show(docs / "evil.md");
    pumpFor(std::chrono::milliseconds(1500));
    EXPECT_NE(ask("document.body.textContent").find("The last paragraph."), std::string::npos);
    EXPECT_EQ(ask("document.documentElement.outerHTML").find(kCanary), std::string::npos);
    EXPECT_EQ(shownImages("outside"), 0);
    EXPECT_EQ(ask("String(Array.prototype.filter.call(document.querySelectorAll('[src]'), function (e) {"
                  " return e.getAttribute('src').indexOf('data:') !== 0; }).length)"),
              "0");
    // Only the preview's own fetches of the images' addresses as written.
    for (const std::string &request : requests()) {
        EXPECT_TRUE(request.starts_with("/x?") || request == "/missing/" || request == "/dir/") << request;
        EXPECT_EQ(request.find(kCanary), std::string::npos);
    }
}

// A click on a web link opens the desktop's browser and leaves the page as
// it is; a click on a link to a file opens nothing; what the page starts on
// its own (here a timer's late navigation) is refused and opens nothing.
TEST_F(HostileDocumentTest, LinksOpenOutsideThePageAndThePageStays) {
    const fs::path docs = root / "docs";
    const std::string web = "http://127.0.0.1:" + std::to_string(server.port()) + "/beacon/clicked";
    writeFile(docs / "links.md", "# Links\n\n[web](" + web + ") [chart](chart.svg)\n");
    writeFile(docs / "chart.svg", filled("chart.svg"));
    show(docs / "links.md");
    const std::string page = sharedWebView()->url().value_or("");
    auto workspace = std::make_shared<platform::RecordingWorkspace>();
    const auto previous = platform::Workspace::replaceShared(workspace);
    // The engine takes a script of the web view's as the user's own doing.
    sharedWebView()->evaluateJavaScript("document.querySelectorAll('a').forEach(function (a) { a.click(); });"
                                        "setTimeout(function () { location.href = '" + web + "?late'; }, 1500);");
    pumpFor(std::chrono::milliseconds(2500));
    platform::Workspace::replaceShared(previous);
    EXPECT_EQ(ask("location.href"), page);
    EXPECT_EQ(workspace->openedURLs(), std::vector<std::string>{web});
    EXPECT_TRUE(requests().empty());
    // A fragment link moves within the page.
    sharedWebView()->evaluateJavaScript("location.hash = 'links';");
    EXPECT_TRUE(pumpUntil([&] { return ask("location.hash") == "#links"; }, std::chrono::seconds(5)));
}

// A document in a cloud folder without a grant is shown from a page of no
// address: that load is the web view's own too.
TEST_F(HostileDocumentTest, APageWithoutAnAddressIsShownToo) {
    const fs::path docs = root / "Dropbox";
    writeFile(docs / "cloud.md", "# Cloud\n\nThe paragraph in the cloud.\n");
    show(docs / "cloud.md");
    EXPECT_EQ(sharedWebView()->url(), std::nullopt);
    EXPECT_EQ(ask("location.href"), "about:blank");
    EXPECT_NE(ask("document.body.textContent").find("The paragraph in the cloud."), std::string::npos)
        << ask("document.body.textContent");
}

// A picture beside the document's folder shows once that folder is granted,
// and not before: the window shows what the preview was allowed to read.
TEST_F(HostileDocumentTest, AnOutsideImageShowsOnlyAfterItsFolderIsGranted) {
    const fs::path docs = root / "docs";
    writeFile(docs / "grant.md", "# Grant\n\n![outside](../outside/picture.png)\n");
    show(docs / "grant.md");
    EXPECT_EQ(shownImages("outside"), 0);
    EXPECT_FALSE(presentation().views.grantButton->isHidden());

    platform::ui::ScriptedOpenPanelPresenter panels;
    panels.addAnswer(root);
    platform::ui::setOpenPanelPresenter(&panels);
    const int before = loads;
    auto controller = std::dynamic_pointer_cast<LTQLPreviewViewController>(currentController());
    ASSERT_TRUE(controller);
    controller->runGrantFolderPanel();
    ASSERT_TRUE(pumpUntil([&] { return loads > before; }));
    platform::ui::setOpenPanelPresenter(nullptr);
    pumpFor(std::chrono::milliseconds(300));
    EXPECT_EQ(shownImages("outside"), 1);
}

}  // namespace
