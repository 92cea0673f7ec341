// A previewed document is untrusted: whatever it names (include syntax,
// metadata keys, image addresses), no byte of a file outside its folder may
// reach the page or leave the machine, in any flavour and on either road.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "loopback_http_server.h"
#include "preview/ltql_preferences.h"
#include "preview/preview_processor.h"
#include "preview/remote_image_fetch.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace LTQLPreviewProcessor;

// Every outside file holds it; the paths the documents write never do.
const std::string kMarker = "Qx7-outside-content-" + std::to_string(::getpid());

// The search resumes after the inserted text, so a replacement that itself contains `from` is not
// expanded again. `from` must not be empty: an empty match is found at every position and the loop
// would not end.
std::string replace_all(std::string text, std::string_view from, const std::string &to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// GoogleTest builds a new fixture for each test, so each one gets its own root_ and SetUp fills it
// again. Documents go in folders beside outside_, not above it: from root_/docs,
// "../outside/secret.cfg" names a real file, so finding no marker means the file was left unread
// and not that the path was wrong.
class DocumentFileReach : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SettingsSuite suite = LTQLPreferences::sharedSuite();
        // The suite is shared, so a mode set by an earlier test would still apply here. Keys are
        // removed before the defaults are registered, so that each test starts from the defaults
        // alone.
        for (const std::string &key : suite.keys()) suite.remove(key);
        LTQLPreferences::registerPreferenceDefaults();
        outside_ = root_.path() / "outside";
        // The marker sits where each format carries content: a heading, a table cell, a style
        // sheet comment, a bibliography title. An include that parses or formats the file would
        // therefore still bring it along.
        write(outside_ / "secret.cfg", kMarker + "\n");
        write(outside_ / "secret.md", "# " + kMarker + "\n");
        write(outside_ / "secret.csv", "a,b\n" + kMarker + ",2\n");
        write(outside_ / "secret.css", "body { color: red } /* " + kMarker + " */\n");
        write(outside_ / "secret.bib",
              "@book{leak,\n  title = {" + kMarker + "},\n  author = {A. Author},\n  year = {2020}\n}\n");
    }

    // Creates missing parent folders and replaces an existing file. The stream is a temporary that
    // closes at the end of the statement, so the content is on disk before a render reads it;
    // binary mode keeps the image bytes exact.
    static void write(const fs::path &path, const std::string &content) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    // renderFilePreview is given no mode by these tests, so the flavour travels through the shared
    // setting and must be set before the render. The return type is void because ASSERT_TRUE needs
    // it.
    static void useMode(DruvoMode mode) {
        ASSERT_TRUE(LTQLPreferences::sharedSuite().set(
            std::string(LTQLPreferences::rawValue(LTQLPreferences::PreferenceKey::druvoMode)),
            platform::SettingsValue(std::string(rawValue(mode)))));
    }
    // The document's text with {OUT} standing for the outside folder.
    std::string document(std::string_view text) const {
        // Only the exact text {OUT} is replaced, and braces around it stay. With /t/outside,
        // "{{{OUT}/{secret}.cfg}}" becomes "{{/t/outside/{secret}.cfg}}", which is still an
        // include with a brace pattern inside.
        return replace_all(std::string(text), "{OUT}", outside_.string());
    }

    test_support::TempFolder root_{"document-reach"};
    fs::path outside_;
};

// Each way a document can name another file, as the engine reads them.
constexpr std::string_view kDocuments[] = {
    "![[{OUT}/secret.cfg]]\n",
    "![[../outside/secret.cfg]]\n",
    "![[{OUT}/secret.*]]\n",
    "![[{OUT}/secret.csv]]\n",
    "{{{OUT}/{secret}.cfg}}\n",
    "{{{OUT}/secre?.cfg}}\n",
    "{{{OUT}/secret.md}}\n",
    "{{../outside/secret.csv}}[1,]\n",
    "//{OUT}/secret.cfg\n",
    "/../outside/secret.md\n",
    "<<[{OUT}/secret.md]\n",
    "<<({OUT}/secret.cfg)\n",
    "<<{{OUT}/secret.cfg}\n",
    "{{< include {OUT}/secret.md >}}\n",
    "Text ![[{OUT}/secret.cfg]] in a paragraph and `![[{OUT}/secret.cfg]]` in code.\n",
    // Metadata that names files or folders, in both block forms.
    "Transclude Base: {OUT}\n\n![[secret.cfg]]\n",
    "---\ntransclude base: {OUT}\n---\n\n![[secret.cfg]]\n",
    "bibliography: {OUT}/secret.bib\n\nAs [@leak] says.\n",
    "---\nbibliography: {OUT}/secret.bib\n---\n\nAs [@leak] says.\n",
    "css: {OUT}/secret.css\n\n# Title\n",
    "---\ncss: {OUT}/secret.css\nstandalone: true\n---\n\n# Title\n",
    "MMD Header: {OUT}/secret.md\nMMD Footer: {OUT}/secret.md\n\n# Title\n",
    "base-dir: {OUT}\n\n![[secret.cfg]]\n",
    "includes: true\nembed-images: true\nmode: mmd\n\n![[{OUT}/secret.cfg]]\n",
};

TEST_F(DocumentFileReach, NoOutsideByteReachesThePageInAnyFlavourOrRoad) {
    // A document in another app's container without a grant takes the other
    // engine call; both must hold.
    const fs::path folders[] = {root_.path() / "docs",
                                root_.path() / "Library" / "Containers" / "app" / "Data"};
    // This folder is not created, so every render here must succeed without bundled resources.
    const platform::ResourceBundle bundle(root_.path() / "no-resources");
    for (DruvoMode mode : kAllDruvoModes) {
        useMode(mode);
        for (const fs::path &folder : folders) {
            const fs::path doc = folder / "doc.md";
            for (std::string_view text : kDocuments) {
                // Each text overwrites the same doc.md, so the 24 documents give 48 renders per
                // mode across the two folders.
                write(doc, document(text));
                const RenderResult result = renderFilePreview(doc, bundle);
                // Checked before the package is dereferenced. A failed render ends the test, while
                // a leak is only recorded, so one run lists every leaking combination.
                ASSERT_TRUE(result.ok()) << result.error.value_or("");
                EXPECT_EQ(result.package->html.find(kMarker), std::string::npos)
                    << rawValue(mode) << " in " << folder << ":\n" << text;
            }
        }
    }
}

// The counterpart to the test above: an empty page would pass there but not here. Even a file in
// the document's own folder is not included, while its image is.
TEST_F(DocumentFileReach, IncludesStayMarkersAndInsideImagesAreStillEmbedded) {
    const fs::path folder = root_.path() / "docs";
    write(folder / "inside.md", "inside text\n");
    // The length is given because the bytes contain zeros: read as a plain C string, the content
    // would stop after seven bytes.
    write(folder / "pic.gif", std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 13));
    write(folder / "doc.md", "{{inside.md}}\n\n![[inside.md]]\n\n![x](pic.gif)\n");
    for (DruvoMode mode : {DruvoMode::multimarkdown, DruvoMode::unified, DruvoMode::quarto}) {
        useMode(mode);
        const RenderResult result =
            renderFilePreview(folder / "doc.md", platform::ResourceBundle(root_.path() / "none"));
        ASSERT_TRUE(result.ok());
        const std::string &html = result.package->html;
        EXPECT_NE(html.find("Included file: inside.md"), std::string::npos) << rawValue(mode);
        EXPECT_NE(html.find("![[inside.md]]"), std::string::npos) << rawValue(mode);
        EXPECT_EQ(html.find("inside text"), std::string::npos) << rawValue(mode);
        EXPECT_NE(html.find("src=\"data:image/gif;base64,"), std::string::npos) << rawValue(mode);
    }
}

TEST_F(DocumentFileReach, ImageAddressesCarryNoOutsideByteToTheServer) {
    // The handler uses both objects by reference, so they are declared before the server and
    // destroyed after it.
    std::mutex mutex;
    std::vector<std::string> paths;
    test_support::LoopbackHttpServer server([&](int fd, const test_support::SeenRequest &request) {
        {
            std::lock_guard lock(mutex);
            paths.push_back(request.path);
        }
        // A 404 is enough, since the test looks only at what was requested. The lock is already
        // released when the answer is sent.
        test_support::send_all(fd, test_support::http_answer(404, "text/plain", "no"));
    });
    ASSERT_NE(server.port(), 0);
    LTQLRemoteImageFetch::FetchOptions options;
    options.allowLoopback = true;
    options.writeLog = false;
    options.requestTimeout = std::chrono::milliseconds(2000);
    options.completionWait = std::chrono::milliseconds(3000);
    options.fallbackWait = std::chrono::milliseconds(1000);
    const auto fetcher = LTQLRemoteImageFetch::remoteImageFetcher(options);

    const fs::path doc = root_.path() / "docs" / "doc.md";
    const std::string base = server.url("/");
    // Three addresses carry include syntax in their query, in raw HTML and in Markdown; expanding
    // one would put the marker into the request. The fourth has none and serves as the control.
    write(doc, document("<img src=\"" + base + "a?d=![[{OUT}/secret.cfg]]\">\n\n" +
                        "<img src=\"" + base + "b?d={{{OUT}/{secret}.cfg}}\">\n\n" +
                        "![x](" + base + "c?d=![[{OUT}/secret.cfg]])\n\n" +
                        "<img src=\"" + base + "plain.png\">\n"));
    for (DruvoMode mode : kAllDruvoModes) {
        useMode(mode);
        const RenderResult result =
            renderFilePreview(doc, platform::ResourceBundle(root_.path() / "none"), fetcher);
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result.package->html.find(kMarker), std::string::npos) << rawValue(mode);
    }
    // The server is still running and could append while the list is read. Declared after the
    // server, this lock is also released before the server is destroyed.
    std::lock_guard lock(mutex);
    // The fetches happened, so the addresses were really sent.
    EXPECT_NE(std::find(paths.begin(), paths.end(), "/plain.png"), paths.end());
    for (const std::string &path : paths) {
        EXPECT_EQ(path.find(kMarker), std::string::npos) << path;
    }
}

// The limits belong to the preview's calls only: other callers of the value
// interface keep the flavour's includes and the image embedding they ask for.
TEST_F(DocumentFileReach, OnlyThePreviewsEngineCallsLeaveFilesUnread) {
    write(outside_ / "pic.gif", std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 13));
    const std::string text = document("![[{OUT}/secret.cfg]]\n\n![x]({OUT}/pic.gif)\n");
    DruvoOptions embedding;
    embedding.embedImages = true;
    embedding.enablePlugins = true;
    embedding.standalone = true;
    for (DruvoMode mode : {DruvoMode::multimarkdown, DruvoMode::unified, DruvoMode::quarto}) {
        // Here the marker must appear. This proves that the engine does expand this text in these
        // modes, so its absence in the loop below comes from how those calls are made.
        EXPECT_NE(druvoHTML(text, mode).find(kMarker), std::string::npos) << rawValue(mode);
        EXPECT_NE(druvoHTML(text, mode, embedding).find("data:image/gif"), std::string::npos)
            << rawValue(mode);
        // The second call passes the same options that made druvoHTML embed the image, so the
        // preview's limits must win over what the caller asks for.
        for (const std::string &html :
             {Druvo::convertForPreview(text, mode), Druvo::convertForPreview(text, mode, embedding),
              Druvo::convert(text, mode, "file://" + (root_.path() / "doc.md").string(), true)}) {
            EXPECT_EQ(html.find(kMarker), std::string::npos) << rawValue(mode);
            EXPECT_EQ(html.find("data:image"), std::string::npos) << rawValue(mode);
            // The file name must survive as text; otherwise output that lost the whole paragraph
            // would pass the two checks above.
            EXPECT_NE(html.find("secret.cfg"), std::string::npos) << rawValue(mode);
        }
    }
}

}  // namespace
