// lumetta-viewer --dump: the preview road run headless through the host.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "run_program.h"
#include "temp_folder.h"
#include "zip/tw_zip_creator.h"

namespace fs = std::filesystem;
using test_support::run_program;
using test_support::ToolRun;

namespace {

// A 1 x 1 PNG.
const std::string kPixelPNG(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx"
    "\x9c" "c\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99=\x1d\0\0\0\0IEND\xae" "B`\x82",
    70);

// Bytes are read unchanged, so searches in a page see just what was written. A file that cannot be
// opened gives an empty string, not an error.
std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Every run gets its own shared folders.
class LumettaViewerCli : public ::testing::Test {
protected:
    // The variables go into the test's own environment, which a child process takes over, so they
    // must be set before the first viewer run. All of them point below the fixture's temporary
    // folder.
    void SetUp() override {
        setenv("LUMETTA_GROUP_CONTAINER", (dir.path() / "group").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);
        // The old value is copied into a string before TMPDIR is replaced, because the pointer
        // from getenv may not survive the setenv that follows.
        if (const char *old = getenv("TMPDIR")) oldTmpdir = old;
        setenv("TMPDIR", dir.path().c_str(), 1);
    }
    void TearDown() override {
        // An empty saved value stands for "was not set", so the variable is removed again rather
        // than left as an empty string.
        if (oldTmpdir.empty()) {
            unsetenv("TMPDIR");
        } else {
            setenv("TMPDIR", oldTmpdir.c_str(), 1);
        }
    }
    // Missing parent folders are made on the way. An absolute argument replaces the temporary
    // folder in the join, which lets a test pass a full path such as privateTemp / "notes.html".
    fs::path write(const fs::path &relative, const std::string &bytes) {
        const fs::path path = dir.path() / relative;
        fs::create_directories(path.parent_path());
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before a viewer starts.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Returns the status and both output streams unchecked. Tests that expect a failure, or that
    // read standard error, call this instead of dump().
    ToolRun viewer(std::vector<std::string> args) {
        return run_program(LUMETTA_VIEWER_PATH, args);
    }
    // A wrong exit status is recorded but does not stop the test, so the JSON is still read.
    // Output that does not parse is recorded with both streams, and the caller gets a null value.
    nlohmann::json dump(std::vector<std::string> args, int expectedStatus = 0) {
        args.insert(args.begin(), "--dump");
        const ToolRun run = viewer(args);
        EXPECT_EQ(run.status, expectedStatus) << run.err;
        try {
            return nlohmann::json::parse(run.out);
        } catch (const std::exception &error) {
            ADD_FAILURE() << error.what() << "\n" << run.out << run.err;
            return {};
        }
    }

    test_support::TempFolder dir{"lumetta-viewer-cli"};
    std::string oldTmpdir;
};

// The document sits in docs/notes and its image in docs, so the document's own folder does not
// cover the image. The first run must offer the button and leave the image out; the second,
// granted docs, must embed it and hide the button. Both write the same page file, so the second
// has to replace the first.
TEST_F(LumettaViewerCli, AGrantThroughThePanelShowsTheImageOneFolderUp) {
    write("docs/pixel.png", kPixelPNG);
    const fs::path doc = write("docs/notes/doc.md", "# Notes\n\n![pixel](../pixel.png)\n");
    const fs::path page = dir.path() / "page.html";

    nlohmann::json state = dump({doc.string(), "--page", page.string()});
    EXPECT_EQ(state["grantButton"]["visible"], true);
    EXPECT_EQ(state["grantButton"]["title"], "Show Local Images\u2026");
    EXPECT_EQ(state["page"], page.string());
    EXPECT_EQ(readFile(page).find("data:image/png"), std::string::npos);

    state = dump({doc.string(), "--page", page.string(), "--grant-folder",
                  (dir.path() / "docs").string()});
    EXPECT_EQ(state["grantButton"]["visible"], false);
    EXPECT_NE(readFile(page).find("data:image/png"), std::string::npos);
}

// A file named from its own folder, however it is written, has that folder
// for its images.
TEST_F(LumettaViewerCli, AFileNamedRelativelyEmbedsTheImageBesideIt) {
    write("docs/pixel.png", kPixelPNG);
    write("docs/notes.md", "# Notes\n\n![pixel](pixel.png)\n");
    const fs::path page = dir.path() / "page.html";
    // Remembers the working directory and goes back to it when the test body ends, even on an
    // early exit. The fixture, with its temporary folder, is destroyed later, when the process no
    // longer stands inside it.
    struct BackHome {
        fs::path folder = fs::current_path();
        ~BackHome() { fs::current_path(folder); }
    } backHome;
    // Each pair is a working folder and a spelling that leads from there to docs/notes.md. A bare
    // "notes.md" has no folder part at all, so the image's folder can only come from the working
    // directory.
    for (const auto &[folder, name] : {std::pair{"docs", "notes.md"}, {"docs", "./notes.md"},
                                       {".", "docs/notes.md"}, {"docs", "../docs/notes.md"}}) {
        fs::current_path(dir.path() / folder);
        const nlohmann::json state = dump({name, "--page", page.string()});
        EXPECT_EQ(state["grantButton"]["visible"], false) << name;
        EXPECT_NE(readFile(page).find("data:image/png"), std::string::npos) << name;
    }
}

TEST_F(LumettaViewerCli, TheSidebarListsTheHeadingsWithTheirLevels) {
    const fs::path doc =
        write("guide.md", "# Guide\n\n## Install\n\nText.\n\n## Use\n\nText.\n\n# Appendix\n");
    const fs::path page = dir.path() / "guide.html";
    const nlohmann::json state = dump({doc.string(), "--size", "1000x700", "--page", page.string()});
    EXPECT_EQ(state["window"], nlohmann::json::parse("[1000, 700]"));
    EXPECT_EQ(state["sidebar"]["installed"], true);
    const nlohmann::json rows = nlohmann::json::parse(R"([
        {"title": "Guide", "level": 1, "anchor": "guide"},
        {"title": "Install", "level": 2, "anchor": "install"},
        {"title": "Use", "level": 2, "anchor": "use"},
        {"title": "Appendix", "level": 1, "anchor": "appendix"}])");
    EXPECT_EQ(state["sidebar"]["rows"], rows);
    // The numbers share out the 1000 wide window: 220 for the sidebar, 1 between, and 1000 - 221 =
    // 779 for the content. The web frame starts at 0 because it is measured inside the content.
    EXPECT_EQ(state["frames"]["sidebar"], nlohmann::json::parse("[0, 0, 220, 700]"));
    EXPECT_EQ(state["frames"]["content"], nlohmann::json::parse("[221, 0, 779, 700]"));
    EXPECT_EQ(state["frames"]["web"], nlohmann::json::parse("[0, 0, 779, 700]"));
    EXPECT_EQ(state["pageZoom"], 1.0);
    EXPECT_FALSE(state["scripts"].empty());
    // The page must carry the id that the sidebar row names as its anchor, or the row would have
    // nothing to jump to.
    EXPECT_NE(readFile(page).find("id=\"install\""), std::string::npos);
}

// Without --page nothing is written: no page file is left in the private
// temporary folder, and the copies earlier versions left there go.
TEST_F(LumettaViewerCli, ADumpLeavesNoPageFileBehind) {
    const fs::path privateTemp = dir.path() / ("lumetta-quick-look-" + std::to_string(getuid()));
    fs::create_directories(privateTemp);
    fs::permissions(privateTemp, fs::perms::owner_all);
    const fs::path leftover = write(privateTemp / "lumetta-viewer-page-Ab12Cd.html", "<p>old</p>");
    // Both planted files are made two hours old, so age cannot explain why one goes and the other
    // stays. Only their names differ.
    fs::last_write_time(leftover, fs::file_time_type::clock::now() - std::chrono::hours(2));
    const fs::path unrelated = write(privateTemp / "notes.html", "<p>keep</p>");
    fs::last_write_time(unrelated, fs::file_time_type::clock::now() - std::chrono::hours(2));

    const nlohmann::json state = dump({write("doc.md", "# Doc\n\n## Part\n").string()});
    EXPECT_TRUE(state["page"].is_null());
    for (const auto &entry : fs::directory_iterator(privateTemp)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("lumetta-viewer-page-"))
            << entry.path();
    }
    EXPECT_TRUE(fs::exists(unrelated));

    // A failure says why on standard error, with no page to point to.
    const ToolRun failed = viewer({"--dump", (dir.path() / "missing.md").string()});
    // The run fails with status 1, yet standard output still holds JSON that parses, so a caller
    // can read it either way.
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("missing.md could not be previewed: "), std::string::npos) << failed.err;
    EXPECT_TRUE(nlohmann::json::parse(failed.out)["page"].is_null());
}

TEST_F(LumettaViewerCli, ATextPackIsUnpackedOnlyWhileItIsShown) {
    const fs::path pack = dir.path() / "notes.textpack";
    {
        // The block ends the archive object's use before the viewer opens the pack.
        auto zip = TWZipCreator::zipCreatorWithFile(pack);
        ASSERT_NE(zip, nullptr);
        zip->addData("{\"version\": 2}", "notes.textbundle/info.json", true);
        zip->addData("# Packed\n\n## One\n\n## Two\n", "notes.textbundle/text.md", true);
        zip->commitToFile();
    }
    const nlohmann::json state = dump({pack.string()});
    // Three rows, for Packed, One and Two, show that the text inside the archive was really read.
    EXPECT_EQ(state["sidebar"]["rows"].size(), 3u);
    const fs::path privateTemp = dir.path() / ("lumetta-quick-look-" + std::to_string(getuid()));
    // With an error code the iterator does not throw when the folder was never made; the loop then
    // runs zero times, which also means nothing was left.
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(privateTemp, error)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("ltql-textpack-")) << entry.path();
    }
}

TEST_F(LumettaViewerCli, AFileThatCannotBePreviewedEndsInTheErrorPage) {
    const fs::path page = dir.path() / "error.html";
    // Status 1 goes together with a written page here: the error page lands at the --page path,
    // but there is no sidebar and its frame is null.
    const nlohmann::json state = dump({(dir.path() / "missing.md").string(), "--page", page.string()}, 1);
    EXPECT_EQ(state["page"], page.string());
    EXPECT_NE(readFile(page).find("<strong>missing.md</strong> could not be previewed."),
              std::string::npos);
    EXPECT_EQ(state["sidebar"]["installed"], false);
    EXPECT_TRUE(state["frames"]["sidebar"].is_null());
}

TEST_F(LumettaViewerCli, UsageErrors) {
    const fs::path doc = write("doc.md", "# Doc\n");
    // The cases are a missing document, a size that is no number, a zero width, an unknown option,
    // two documents, --dump mixed with --screenshot, and --page without --dump. Status 2 keeps
    // these apart from the 1 of a document that cannot be shown.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--dump"}, {"--dump", doc.string(), "--size", "wide"},
          {"--dump", doc.string(), "--size", "0x100"}, {"--dump", doc.string(), "--bogus"},
          {"--dump", doc.string(), doc.string()}, {"--dump", "--screenshot", "a.png", doc.string()},
          {"--page", "p.html", doc.string()}}) {
        const ToolRun run = viewer(args);
        EXPECT_EQ(run.status, 2) << args.back();
        EXPECT_NE(run.err.find("Usage: lumetta-viewer"), std::string::npos);
        EXPECT_TRUE(run.out.empty());
    }
    EXPECT_EQ(viewer({"--help"}).status, 0);
}

TEST_F(LumettaViewerCli, WithoutADisplayTheWindowModeSaysSo) {
    const fs::path doc = write("doc.md", "# Doc\n");
    std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
    std::string wayland = getenv("WAYLAND_DISPLAY") ? getenv("WAYLAND_DISPLAY") : "";
    // Both variables must go, since either one could still lead to a display. They are put back
    // before the checks, so later tests in this process find them again.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    const ToolRun run = viewer({doc.string()});
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
    if (!wayland.empty()) setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
    EXPECT_EQ(run.status, 1);
    // The message has to point to --dump as the way to run without a display, but not print the
    // usage text, as the command line itself was valid.
    EXPECT_NE(run.err.find("--dump"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Usage:"), std::string::npos);
}

}  // namespace
