// The preview processor: files, TextBundles and TextPacks to pages, with the
// grant state, the table of contents and the notices.
#include "preview/preview_processor.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "preview/ltql_preferences.h"
#include "preview/text_bundle.h"
#include "zip/tw_zip_creator.h"

namespace {

namespace fs = std::filesystem;
using namespace LTQLPreviewProcessor;
using platform::SettingsValue;

// find returns npos when the part is absent. An empty part is found in any text, so callers pass a
// real fragment.
bool contains(const std::string &text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// The rows pin down how the inputs combine. A protected place without a grant offers the button
// whatever the image counts are. With a grant, the button comes back when nothing was found, as
// with 2 unresolved of 2, and stays away when something was, as with 1 of 2. Without a grant, an
// unresolved image asks for folder access on cloud storage and for showing images in a plain
// folder.
TEST(GrantDecision, ButtonAndTitleFromTheImagesAndTheFolder) {
    const std::string grant = kGrantFolderAccess;
    const std::string show = kShowLocalImages;
    const struct {
        int unresolved;
        int local;
        bool protectedNoGrant;
        bool granted;
        bool cloud;
        GrantState expected;
    } cases[] = {
        {0, 0, false, false, false, {false, show}},  // nothing to ask for
        {0, 2, false, false, true, {false, show}},   // all images found
        {0, 0, true, false, false, {true, grant}},   // protected: always offered
        {0, 1, true, false, false, {true, grant}},   // protected with local images
        {2, 2, false, true, false, {true, grant}},   // granted but none found
        {1, 2, false, true, false, {false, show}},   // granted, some found
        {1, 1, false, false, true, {true, grant}},   // cloud storage, no grant
        {1, 1, false, false, false, {true, show}},   // plain folder, no grant
        {1, 1, true, false, false, {true, grant}},
    };
    // On failure the message prints the inputs as unresolved/local and the flags P, G and C,
    // enough to find the row in the table.
    for (const auto &c : cases) {
        EXPECT_EQ(decideGrantState(c.unresolved, c.local, c.protectedNoGrant, c.granted, c.cloud),
                  c.expected)
            << c.unresolved << "/" << c.local << " P" << c.protectedNoGrant << " G" << c.granted
            << " C" << c.cloud;
    }
}

// Preferences live in a suite that outlives a single test, so a mode stored by one test would
// change the pages of the next. The fixture therefore resets the suite and gives the test a folder
// of its own.
class PreviewProcessor : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SettingsSuite suite = LTQLPreferences::sharedSuite();
        for (const std::string &key : suite.keys()) suite.remove(key);
        // Registration follows the clearing loop, so the loop cannot undo it.
        LTQLPreferences::registerPreferenceDefaults();
        // Process id and test name together keep parallel runs and neighbouring tests out of each
        // other's files.
        folder_ = fs::temp_directory_path() /
                  ("processor-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a run that broke off may have left a folder of this name.
        // Removing a folder that does not exist is no error.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override {
        // A TextPack is unpacked to a folder that stays registered after rendering; a test that
        // ends early still gets it removed here.
        LTQLTextBundle::cleanupResolvedPackages();
        fs::remove_all(folder_);
    }
    // The name may hold subfolders, as in "Notes.textbundle/assets/p.png", and they are created on
    // the way. Binary mode keeps the PNG bytes and line ends as given. The stream is a temporary,
    // so the file is flushed and closed before the path is returned.
    fs::path write(const std::string &name, const std::string &content) const {
        const fs::path path = folder_ / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // ASSERT_TRUE returns from this helper alone: a failed write marks the test as failed, but the
    // calling test runs on with the old setting.
    static void store(LTQLPreferences::PreferenceKey key, const SettingsValue &value) {
        ASSERT_TRUE(LTQLPreferences::sharedSuite().set(std::string(LTQLPreferences::rawValue(key)), value));
    }
    // The resource folder named here is never created, so what these tests find in a page does not
    // depend on bundled files.
    RenderResult render(const fs::path &path) const {
        return renderFilePreview(path, platform::ResourceBundle(folder_ / "no-resources"));
    }

    fs::path folder_;
};

// A 1×1 PNG.
const std::string kPixel(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx"
    "\x9c" "c\xf8\xff\xff?\0\x05\xfe\x02\xfe\xa7\x35\x81\x84\0\0\0\0IEND\xae" "B`\x82",
    67);

// The page title comes from the file name, "Doc One", and not from the heading "Title". The
// picture lies beside the document and is embedded, so no grant is needed. In the contents the
// second-level heading becomes a child of the first-level one.
TEST_F(PreviewProcessor, FileBecomesAPageWithImagesAndContents) {
    write("pic.png", kPixel);
    const fs::path doc = write("Doc One.md", "# Title\n\n## Part\n\n![x](pic.png)\n\n```\ncode\n```\n");
    const RenderResult result = render(doc);
    // The package is dereferenced next, so a failed render has to stop the test here and show its
    // error.
    ASSERT_TRUE(result.ok()) << result.error.value_or("");
    const PreviewPackage &package = *result.package;
    EXPECT_TRUE(contains(package.html, "<title>Doc One</title>"));
    EXPECT_TRUE(contains(package.html, "src=\"data:image/png;base64,"));
    EXPECT_FALSE(package.needsFolderGrant);
    EXPECT_EQ(package.folderGrantTitle, kShowLocalImages);
    EXPECT_EQ(package.imageFolderURL, folder_);
    EXPECT_EQ(package.sourceFileURL, doc);
    EXPECT_FALSE(package.useNeutralWebBaseURL);
    // The sizes are asserted, not just expected, because indexing an empty list would be undefined
    // behaviour.
    ASSERT_EQ(package.tocRoots.size(), 1u);
    EXPECT_EQ(package.tocRoots[0]->title, "Title");
    ASSERT_EQ(package.tocRoots[0]->children.size(), 1u);
    EXPECT_EQ(package.tocRoots[0]->children[0]->fragmentID, "part");
}

TEST_F(PreviewProcessor, InlineMathAloneLoadsTheTypesetter) {
    // A lambda that returns a value cannot use ASSERT macros, which return void. A failed render
    // is recorded by the EXPECT and yields an empty page, so the negative check below cannot hide
    // it.
    const auto page = [&](const std::string &markdown) {
        const RenderResult result = render(write("math.md", markdown));
        EXPECT_TRUE(result.ok()) << result.error.value_or("");
        return result.ok() ? result.package->html : std::string();
    };
    EXPECT_TRUE(contains(page("The area is $\\pi r^2$.\n"), "window.MathJax"));
    // Two dollar signs on a line are not enough to make math: these are prices and must not load
    // the typesetter.
    EXPECT_FALSE(contains(page("From $3 to $4.\n"), "window.MathJax"));
}

// The button is offered where a grant can help: for an image that is there
// but outside the folders the preview may read, not for one that is nowhere.
TEST_F(PreviewProcessor, AnImageOutsideTheDocumentsFolderAsksToShowImages) {
    write("Pictures/pic.png", kPixel);
    const RenderResult outside = render(write("Notes/doc.md", "![x](../Pictures/pic.png)\n"));
    ASSERT_TRUE(outside.ok());
    EXPECT_TRUE(outside.package->needsFolderGrant);
    // Same outcome as the plain-folder row of the grant table: the button appears, titled for
    // showing images and not for granting access.
    EXPECT_EQ(outside.package->folderGrantTitle, kShowLocalImages);

    const RenderResult missing = render(write("Notes/missing.md", "![x](missing.png)\n"));
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing.package->needsFolderGrant);
    // The image that is nowhere still keeps its alternative text in the page.
    EXPECT_TRUE(contains(missing.package->html, "alt=\"x\""));
}

TEST_F(PreviewProcessor, FrontMatterInGfmAndUnified) {
    store(LTQLPreferences::PreferenceKey::druvoMode, SettingsValue(std::string("gfm")));
    store(LTQLPreferences::PreferenceKey::frontMatterDisplay, SettingsValue(std::string("table")));
    const fs::path doc = write("doc.md", "---\ntitle: Hello\n---\n\n| a | b |\n|---|---|\n| 1 | 2 |\n");
    RenderResult result = render(doc);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(contains(result.package->html, "Hello"));
    EXPECT_TRUE(contains(result.package->html, "<td>2</td>"));
    // GFM gets only the body: the block is not rendered as a rule and text.
    EXPECT_FALSE(contains(result.package->html, "<hr />"));

    // Only the setting changes between the two renders of the same file, so a value stored after
    // the first render must reach the second.
    store(LTQLPreferences::PreferenceKey::frontMatterDisplay, SettingsValue(std::string("hide")));
    result = render(doc);
    ASSERT_TRUE(result.ok());
    EXPECT_FALSE(contains(result.package->html, "Hello"));
}

// The preview reads a first block of pairs as the engine does: outside
// MultiMarkdown only a whole block before a blank line, so prose that opens
// with "Key: value" is shown once, as text.
TEST_F(PreviewProcessor, FrontMatterAsTheFlavourReadsIt) {
    store(LTQLPreferences::PreferenceKey::frontMatterDisplay, SettingsValue(std::string("table")));
    const fs::path prose = write("prose.md", "Warning: do not run this\nas root.\n");
    // The second line of the prose has no key, so the opening is no whole block of pairs. The
    // paragraph must come out in one piece, from "Warning" to "as root."
    for (const char *mode : {"unified", "gfm"}) {
        store(LTQLPreferences::PreferenceKey::druvoMode, SettingsValue(std::string(mode)));
        const RenderResult result = render(prose);
        ASSERT_TRUE(result.ok());
        EXPECT_FALSE(contains(result.package->html, "lt-front-matter")) << mode;
        EXPECT_TRUE(contains(result.package->html, "<p>Warning: do not run this"))
            << mode << result.package->html;
        EXPECT_TRUE(contains(result.package->html, "as root.</p>")) << mode;
    }
    // MultiMarkdown does take the opening "Warning:" line as metadata, so the same file now gets a
    // front matter block.
    store(LTQLPreferences::PreferenceKey::druvoMode, SettingsValue(std::string("multimarkdown")));
    const RenderResult mmd = render(prose);
    ASSERT_TRUE(mmd.ok());
    EXPECT_TRUE(contains(mmd.package->html, "lt-front-matter"));
}

TEST_F(PreviewProcessor, EmptyAndUnreadableDocuments) {
    // An empty file is a success with a notice in the page, whereas a file that cannot be read
    // yields no page but an error naming it.
    RenderResult result = render(write("empty.md", ""));
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(contains(result.package->html, "converted this file but the HTML body was empty"));
    EXPECT_TRUE(result.package->tocRoots.empty());
    EXPECT_FALSE(result.package->needsFolderGrant);

    result = render(folder_ / "absent.md");
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(contains(result.error.value_or(""), "absent.md")) << result.error.value_or("");

    // A FIFO named like a document is refused at once, never read.
    const fs::path fifo = folder_ / "pipe.md";
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here. A
    // processor that opened the file before checking its kind would hang this test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(render(fifo).ok());

    // The byte E9 is é in Latin-1, but followed by a line feed it is not valid UTF-8. Such text is
    // refused.
    result = render(write("latin1.md", "caf\xe9\n"));
    EXPECT_FALSE(result.ok());
}

TEST_F(PreviewProcessor, AutolinkingStopsAtTheSizeThreshold) {
    const std::string link = "see www.example.com\n\n";
    // Builds a document of exactly the given size: the link, then x characters, then one line
    // feed, which the "- 1" leaves room for. The size must exceed the length of the link, or the
    // unsigned subtraction wraps.
    auto linked = [&](size_t size) {
        std::string text = link;
        text.append(size - text.size() - 1, 'x');
        text += '\n';
        const RenderResult result = render(write("big.md", text));
        return result.ok() && contains(result.package->html, "href=\"http://www.example.com\"");
    };
    // The boundary itself belongs to the large side: one byte below the threshold still links, the
    // threshold does not.
    EXPECT_TRUE(linked(kAutolinkThreshold - 1));
    EXPECT_FALSE(linked(kAutolinkThreshold));
}

TEST_F(PreviewProcessor, TextBundleAndTextPack) {
    const fs::path bundle = folder_ / "Notes.textbundle";
    write("Notes.textbundle/text.md", "# Bundle\n\n![p](assets/p.png)\n");
    write("Notes.textbundle/assets/p.png", kPixel);
    RenderResult result = renderTextBundlePreview(bundle, platform::ResourceBundle(folder_));
    ASSERT_TRUE(result.ok()) << result.error.value_or("");
    EXPECT_TRUE(contains(result.package->html, "<title>Notes</title>"));
    EXPECT_TRUE(contains(result.package->html, "data:image/png;base64,"));
    // The source is the bundle folder itself, not the text.md inside it, and the title above is
    // likewise the bundle's name without its extension.
    EXPECT_EQ(result.package->sourceFileURL, bundle);

    const fs::path pack = folder_ / "Packed.textpack";
    {
        // The inner block ends the creator's life before the pack is rendered.
        auto zip = TWZipCreator::zipCreatorWithFile(pack);
        ASSERT_NE(zip, nullptr);
        zip->addData("# Packed\n", "Packed.textbundle/text.md", true);
        zip->commitToFile();
    }
    result = renderTextBundlePreview(pack, platform::ResourceBundle(folder_));
    ASSERT_TRUE(result.ok()) << result.error.value_or("");
    EXPECT_TRUE(contains(result.package->html, "id=\"packed\""));
    // The path is copied out before the cleanup, so that the test can still look for the folder
    // once it has been removed.
    const std::optional<fs::path> unpacked = LTQLTextBundle::registeredCleanupFolder();
    ASSERT_TRUE(unpacked);
    EXPECT_TRUE(fs::exists(*unpacked));
    LTQLTextBundle::cleanupResolvedPackages();
    EXPECT_FALSE(fs::exists(*unpacked));
}

TEST_F(PreviewProcessor, BundleThatIsNotMarkdownGivesANotice) {
    const fs::path bundle = folder_ / "Odd.textbundle";
    write("Odd.textbundle/text.md", "x");
    // The declared type carries tags on purpose: the notice quotes it and must escape it. The
    // result is a page, not an error.
    write("Odd.textbundle/info.json", "{\"type\": \"com.example.<b>drawing</b>\"}");
    const RenderResult result = renderTextBundlePreview(bundle, platform::ResourceBundle(folder_));
    ASSERT_TRUE(result.ok()) << result.error.value_or("");
    EXPECT_TRUE(contains(result.package->html, "<code>com.example.&lt;b&gt;drawing&lt;/b&gt;</code>"));
    EXPECT_TRUE(result.package->useNeutralWebBaseURL);
    EXPECT_FALSE(result.package->needsFolderGrant);
}

TEST(ProtectedContainerNotice, NamesTheFileAndOffersTheGrant) {
    // The path need not exist, since the notice is built from its text: the last part is named,
    // with its angle brackets escaped, and the parent becomes the image folder.
    const PreviewPackage notice = protectedContainerNotice(
        "/Users/me/Library/Containers/x/Data/<a>.md", platform::ResourceBundle("/nonexistent"));
    EXPECT_TRUE(contains(notice.html, "<strong>&lt;a&gt;.md</strong> is inside another app\u2019s"));
    EXPECT_TRUE(notice.needsFolderGrant);
    EXPECT_EQ(notice.folderGrantTitle, kGrantFolderAccess);
    EXPECT_TRUE(notice.useNeutralWebBaseURL);
    EXPECT_EQ(notice.imageFolderURL, fs::path("/Users/me/Library/Containers/x/Data"));
}

}  // namespace
