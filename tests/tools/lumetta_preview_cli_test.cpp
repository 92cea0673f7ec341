// Runs lumetta-preview as a child process on files, a TextPack and bad input.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "run_program.h"
#include "zip/tw_zip_creator.h"

namespace {

namespace fs = std::filesystem;
using test_support::run_program;
using test_support::ToolRun;

std::string read_file(const fs::path &path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool contains(const std::string &text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// Every run gets its own shared folders and output folder.
class LumettaPreviewCli : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "lumetta-preview-cli-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        setenv("LUMETTA_GROUP_CONTAINER", (dir_ / "group").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        if (const char *old = getenv("TMPDIR")) old_tmpdir_ = old;
        setenv("TMPDIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (old_tmpdir_.empty()) {
            unsetenv("TMPDIR");
        } else {
            setenv("TMPDIR", old_tmpdir_.c_str(), 1);
        }
        fs::remove_all(dir_);
    }
    ToolRun preview(const std::vector<std::string> &args) {
        return run_program(LUMETTA_PREVIEW_PATH, args);
    }
    fs::path dir_;
    std::string old_tmpdir_;
};

TEST_F(LumettaPreviewCli, WelcomeExampleWithContentsAndGrantState) {
    const fs::path page = dir_ / "p.html";
    const fs::path toc = dir_ / "t.json";
    const ToolRun run = preview({std::string(LUMETTA_EXAMPLES_DIR) + "/welcome.md", "-o",
                                 page.string(), "--toc", toc.string(), "--info"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string html = read_file(page);
    EXPECT_TRUE(html.starts_with("<!DOCTYPE html>"));
    EXPECT_TRUE(contains(html, "highlight.min.js"));
    EXPECT_TRUE(contains(html, "mermaid.min.js"));
    EXPECT_TRUE(contains(html, "mathjax-tex-svg.js"));
    EXPECT_TRUE(contains(html, "src=\"data:image/png;base64,"));
    const std::string tree = read_file(toc);
    EXPECT_TRUE(contains(tree, "\"id\": \"welcome-to-druvo\"")) << tree;
    EXPECT_TRUE(contains(tree, "\"id\": \"tables\"")) << tree;
    EXPECT_TRUE(contains(run.out, "needsFolderGrant: false\n"));
    EXPECT_TRUE(contains(run.out, "useNeutralWebBaseURL: false\n"));
}

TEST_F(LumettaPreviewCli, TextPackIsRenderedAndItsFolderRemoved) {
    const fs::path pack = dir_ / "Packed.textpack";
    {
        auto zip = TWZipCreator::zipCreatorWithFile(pack);
        ASSERT_NE(zip, nullptr);
        zip->addData("# Packed\n", "Packed.textbundle/text.md", true);
        zip->commitToFile();
    }
    const ToolRun run = preview({pack.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "<title>Packed</title>"));
    EXPECT_TRUE(contains(run.out, "id=\"packed\""));
    // Nothing unpacked is left in the private temporary folder.
    for (const auto &entry : fs::recursive_directory_iterator(dir_)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("ltql-textpack-"))
            << entry.path();
    }
}

TEST_F(LumettaPreviewCli, UnreadableFilesGiveAPageNamingThem) {
    const ToolRun run = preview({(dir_ / "absent <notes>.md").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.out, "<strong>absent &lt;notes&gt;.md</strong> could not be previewed"))
        << run.out;
    EXPECT_TRUE(contains(run.err, "lumetta-preview: "));

    std::ofstream(dir_ / "empty.md") << "";
    const ToolRun empty = preview({(dir_ / "empty.md").string()});
    EXPECT_EQ(empty.status, 0);
    EXPECT_TRUE(contains(empty.out, "converted this file but the HTML body was empty"));
}

TEST_F(LumettaPreviewCli, UsageErrors) {
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{}, {"--bogus", "x.md"}, {"a.md", "b.md"}, {"x.md", "-o"}}) {
        const ToolRun run = preview(args);
        EXPECT_EQ(run.status, 2) << (args.empty() ? "" : args[0]);
        EXPECT_TRUE(run.err.starts_with("lumetta-preview: ")) << run.err;
    }
    const ToolRun help = preview({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(contains(help.out, "Usage: lumetta-preview"));
}

}  // namespace
