// Runs lumetta-preview as a child process on files, a TextPack and bad input.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <druvo.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "run_program.h"
#include "scoped_env.h"
#include "zip/tw_zip_creator.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;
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

// The current folder of this process, for as long as the object lives.
class InFolder {
public:
    explicit InFolder(const fs::path &folder) : previous_(fs::current_path()) {
        fs::current_path(folder);
    }
    ~InFolder() { fs::current_path(previous_); }
    InFolder(const InFolder &) = delete;
    InFolder &operator=(const InFolder &) = delete;

private:
    fs::path previous_;
};

// lumetta-preview started in the background, with the default actions for
// the signals the test sends (whatever this process ignores) and its output
// thrown away.
pid_t start_preview(const std::vector<std::string> &args) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    }
    std::vector<std::string> words = {LUMETTA_PREVIEW_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, LUMETTA_PREVIEW_PATH, &actions, &attributes, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

// How the child ended: its exit status, or -signal when a signal ended it;
// nullopt while it is running.
std::optional<int> ended(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != pid) return std::nullopt;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Waits a bounded time for the child to end; one that does not is killed.
std::optional<int> wait_for_end(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto status = ended(pid)) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return std::nullopt;
}

// A TextPack that takes a while to unpack (many assets) and to render (a
// long text, stored last).
void write_large_pack(const fs::path &pack) {
    auto zip = TWZipCreator::zipCreatorWithFile(pack);
    ASSERT_NE(zip, nullptr);
    const std::string asset(256 * 1024, 'x');
    for (int i = 0; i < 400; ++i) {
        zip->addData(asset, "Big.textbundle/assets/" + std::to_string(i) + ".bin", true);
    }
    std::string text;
    for (int i = 0; text.size() < 4'000'000; ++i) {
        const std::string n = std::to_string(i);
        text += "## Part " + n + "\n\nSome *text* with `code`, a [link](https://example.com/" + n +
                ") and **more**.\n\n";
    }
    zip->addData(text, "Big.textbundle/text.md", true);
    zip->commitToFile();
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
    ToolRun preview(const std::vector<std::string> &args, std::string_view input = {}) {
        return run_program(LUMETTA_PREVIEW_PATH, args, input);
    }
    // The TextPack folders unpacked in the program's private temporary folder.
    std::vector<fs::path> unpacked() const {
        std::vector<fs::path> folders;
        const fs::path parent = dir_ / ("lumetta-quick-look-" + std::to_string(getuid()));
        std::error_code error;
        for (const auto &entry : fs::directory_iterator(parent, error)) {
            if (entry.path().filename().string().starts_with("ltql-textpack-")) {
                folders.push_back(entry.path());
            }
        }
        return folders;
    }
    // Waits until the running program has unpacked into a folder for which
    // `ready` holds; nothing when it ended first.
    std::optional<fs::path> wait_for_unpacked(pid_t pid,
                                              const std::function<bool(const fs::path &)> &ready) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline && !ended(pid)) {
            for (const fs::path &folder : unpacked()) {
                if (ready(folder)) return folder;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return std::nullopt;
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

TEST_F(LumettaPreviewCli, RelativeDocumentPathsKeepTheirLocalImages) {
    const std::string examples = LUMETTA_EXAMPLES_DIR;
    const fs::path page = dir_ / "p.html";
    InFolder inExamples(examples);
    for (const std::string &file : {std::string("welcome.md"), std::string("./welcome.md"),
                                    examples + "/welcome.md"}) {
        const ToolRun run = preview({file, "--info", "-o", page.string()});
        ASSERT_EQ(run.status, 0) << file << ": " << run.err;
        EXPECT_TRUE(contains(read_file(page), "src=\"data:image/png;base64,")) << file;
        EXPECT_TRUE(contains(run.out, "imageFolder: " + examples)) << file << ": " << run.out;
    }
}

// "-" reads the document from standard input; its local images are looked
// up in the current folder.
TEST_F(LumettaPreviewCli, DocumentFromStandardInput) {
    InFolder inExamples(LUMETTA_EXAMPLES_DIR);
    const ToolRun run = preview({"-", "--toc", (dir_ / "t.json").string()},
                                "# Piped\n\n![banner](welcome-banner.png)\n");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "<title>Standard input</title>"));
    EXPECT_TRUE(contains(run.out, "src=\"data:image/png;base64,"));
    EXPECT_TRUE(contains(read_file(dir_ / "t.json"), "\"id\": \"piped\""));

    const ToolRun invalid = preview({"-"}, "\xff\xfe not text\n");
    EXPECT_EQ(invalid.status, 1);
    EXPECT_TRUE(contains(invalid.err, "not valid UTF-8")) << invalid.err;
}

TEST_F(LumettaPreviewCli, OptionFormsVersionAndContentsOnStandardOutput) {
    const ToolRun version = preview({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("lumetta-preview ") + druvo_version_string() + "\n");

    // A document whose name looks like an option follows "--".
    std::ofstream(dir_ / "-notes.md") << "# One\n\n## Two\n";
    InFolder here(dir_);
    const ToolRun page = preview({"--output=page.html", "--", "-notes.md"});
    ASSERT_EQ(page.status, 0) << page.err;
    EXPECT_EQ(page.out, "");
    EXPECT_TRUE(contains(read_file(dir_ / "page.html"), "<title>-notes</title>"));

    // The contents alone on standard output, the grant state beside them on
    // standard error.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--toc", "-", "-o", "page.html", "--info", "--", "-notes.md"},
          {"--toc=-", "--output=page.html", "--", "-notes.md"}}) {
        const ToolRun toc = preview(args);
        ASSERT_EQ(toc.status, 0) << args[0] << ": " << toc.err;
        EXPECT_TRUE(toc.out.starts_with("[\n")) << toc.out;
        EXPECT_TRUE(toc.out.ends_with("]\n")) << toc.out;
        EXPECT_TRUE(contains(toc.out, "\"id\": \"two\"")) << toc.out;
        EXPECT_FALSE(contains(toc.out, "needsFolderGrant"));
    }
    EXPECT_TRUE(contains(preview({"--toc", "-", "-o", "page.html", "--info", "--", "-notes.md"}).err,
                         "needsFolderGrant: false\n"));
}

// Ctrl-C or SIGTERM while a TextPack is unpacked or rendered: the program
// removes the unpacked folder and exits with 128 + the signal. A run killed
// outright leaves its folder to the next run, which removes it.
TEST_F(LumettaPreviewCli, SignalsLeaveNoUnpackedTextPackBehind) {
    const fs::path pack = dir_ / "Big.textpack";
    write_large_pack(pack);
    const std::string page = (dir_ / "page.html").string();
    auto present = [](const fs::path &) { return true; };
    auto textUnpacked = [](const fs::path &folder) {
        return fs::exists(folder / "Big.textbundle" / "text.md");
    };
    struct Round {
        int signal;
        std::function<bool(const fs::path &)> when;
    };
    for (const Round &round : {Round{SIGTERM, present}, Round{SIGINT, textUnpacked}}) {
        SCOPED_TRACE(strsignal(round.signal));
        const pid_t pid = start_preview({pack.string(), "-o", page});
        ASSERT_GT(pid, 0);
        const std::optional<fs::path> folder = wait_for_unpacked(pid, round.when);
        ASSERT_TRUE(folder.has_value()) << "no folder was unpacked";
        kill(pid, round.signal);
        EXPECT_EQ(wait_for_end(pid), 128 + round.signal);
        EXPECT_FALSE(fs::exists(*folder));
        EXPECT_TRUE(unpacked().empty());
    }

    const pid_t killed = start_preview({pack.string(), "-o", page});
    ASSERT_GT(killed, 0);
    ASSERT_TRUE(wait_for_unpacked(killed, present).has_value());
    kill(killed, SIGKILL);
    EXPECT_EQ(wait_for_end(killed), -SIGKILL);
    ASSERT_EQ(unpacked().size(), 1u);

    const fs::path small = dir_ / "Small.textpack";
    {
        auto zip = TWZipCreator::zipCreatorWithFile(small);
        ASSERT_NE(zip, nullptr);
        zip->addData("# Small\n", "text.md", true);
        zip->commitToFile();
    }
    const ToolRun next = preview({small.string(), "-o", page});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_TRUE(unpacked().empty());
}

// A run killed outright leaves its folder; the next run of any document,
// not only a TextPack, removes it, and spares the folder of a run still
// going (held here stopped, so that it cannot finish first).
TEST_F(LumettaPreviewCli, NextRunOfAnyDocumentRemovesFoldersOfKilledRuns) {
    const fs::path pack = dir_ / "Big.textpack";
    write_large_pack(pack);
    const std::string page = (dir_ / "page.html").string();
    auto any = [](const fs::path &) { return true; };
    const pid_t running = start_preview({pack.string(), "-o", page});
    ASSERT_GT(running, 0);
    const std::optional<fs::path> runningFolder = wait_for_unpacked(running, any);
    ASSERT_TRUE(runningFolder.has_value());
    kill(running, SIGSTOP);

    const pid_t killed = start_preview({pack.string(), "-o", page});
    ASSERT_GT(killed, 0);
    const std::optional<fs::path> killedFolder =
        wait_for_unpacked(killed, [&](const fs::path &folder) { return folder != *runningFolder; });
    ASSERT_TRUE(killedFolder.has_value());
    kill(killed, SIGKILL);
    EXPECT_EQ(wait_for_end(killed), -SIGKILL);
    ASSERT_TRUE(fs::exists(*killedFolder));

    const fs::path note = dir_ / "note.md";
    std::ofstream(note) << "# Note\n";
    const ToolRun next = preview({note.string(), "-o", page});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_FALSE(fs::exists(*killedFolder));
    EXPECT_TRUE(fs::exists(*runningFolder));

    kill(running, SIGKILL);
    kill(running, SIGCONT);
    EXPECT_EQ(wait_for_end(running), -SIGKILL);
}

// One 10 MiB image named 300 times from a TextPack of a few KiB: the page
// holds only the copies the cap allows, and the program ends normally and
// removes its unpacked folder.
TEST_F(LumettaPreviewCli, TextPackNamingOneLargeImageManyTimesStaysBounded) {
    const fs::path pack = dir_ / "Gallery.textpack";
    constexpr std::size_t kImageBytes = 10 << 20;       // the largest local image
    constexpr std::size_t kEmbeddedPerPage = 64 << 20;  // the page's cap on data URLs
    const std::string image = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(kImageBytes - 8, '\0');
    {
        auto zip = TWZipCreator::zipCreatorWithFile(pack);
        ASSERT_NE(zip, nullptr);
        zip->addData(image, "Gallery.textbundle/assets/big.png", true);
        std::string text = "# Gallery\n\n";
        for (int i = 0; i < 300; ++i) text += "![](assets/big.png)\n";
        zip->addData(text, "Gallery.textbundle/text.md", true);
        zip->commitToFile();
    }
    EXPECT_LT(fs::file_size(pack), 64u << 10);
    const fs::path page = dir_ / "page.html";
    // Several passes over a 64 MiB page take a while on a busy machine.
    const ToolRun run = run_program(LUMETTA_PREVIEW_PATH, {pack.string(), "-o", page.string()}, {},
                                    std::chrono::minutes(2));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string html = read_file(page);
    EXPECT_LT(html.size(), kEmbeddedPerPage + (1u << 20));
    const std::size_t urlSize = std::string_view("data:image/png;base64,").size() + (kImageBytes + 2) / 3 * 4;
    auto count = [&html](std::string_view needle) {
        std::size_t n = 0;
        for (auto at = html.find(needle); at != std::string::npos; at = html.find(needle, at + 1)) ++n;
        return n;
    };
    const std::size_t embedded = kEmbeddedPerPage / urlSize;
    EXPECT_EQ(count("src=\"data:image/png;base64,"), embedded);
    // The rest lose their address: the page shows no local image the
    // preview did not embed.
    EXPECT_EQ(count("assets/big.png"), 0u);
    EXPECT_EQ(count("<img "), 300u);
    EXPECT_TRUE(unpacked().empty());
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

// One line of nested block quotes and lists makes six parse nodes every nine
// bytes: the preview refuses it before the engine runs out of memory, with
// its error page.
TEST_F(LumettaPreviewCli, OverComplexDocumentsGiveTheErrorPage) {
    std::string nested;
    while (nested.size() < (7u << 20)) nested += "> - > 1. ";
    std::ofstream(dir_ / "nested.md") << nested << "\n";
    const ToolRun run = preview({(dir_ / "nested.md").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.out, "<strong>nested.md</strong> could not be previewed")) << run.err;
    EXPECT_TRUE(contains(run.out, "The document is too large or too complex to preview."));
    EXPECT_TRUE(contains(run.err, "too large or too complex to preview")) << run.err;

    // A short line of the same is shown.
    nested.resize(900);
    std::ofstream(dir_ / "shorter.md") << nested << "\n";
    const ToolRun shown = preview({(dir_ / "shorter.md").string()});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_TRUE(contains(shown.out, "<blockquote>"));
}

// A short document whose metadata value its variables repeat: the text is
// small, the one the engine's passes make of it too complex to parse. The
// engine refuses that one, and the preview shows its error page rather
// than an empty body.
TEST_F(LumettaPreviewCli, TextTheEngineExpandsPastItsLimitGivesTheErrorPage) {
    std::string value;
    while (value.size() < 890) value += "> - > 1. ";
    const auto write = [&](const std::string &name, int uses) {
        std::string text = "---\nbig: \"" + value + "\"\n---\n\n";
        for (int i = 0; i < uses; ++i) text += "[%big]\n\n";
        std::ofstream(dir_ / name) << text;
    };
    write("repeated.md", 8000);
    ASSERT_LT(fs::file_size(dir_ / "repeated.md"), 100u << 10);
    const ToolRun run = preview({(dir_ / "repeated.md").string()});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(contains(run.out, "<strong>repeated.md</strong> could not be previewed")) << run.err;
    EXPECT_TRUE(contains(run.out, "The document is too large or too complex to preview."));
    EXPECT_FALSE(contains(run.out, "the HTML body was empty"));
    EXPECT_TRUE(contains(run.err, "too large or too complex to preview")) << run.err;

    // A few uses are shown.
    write("few.md", 3);
    const ToolRun shown = preview({(dir_ / "few.md").string()});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_TRUE(contains(shown.out, "<blockquote>"));
}

TEST_F(LumettaPreviewCli, OutputFilesAreReplacedWholeAndNeverTheDocument) {
    const fs::path doc = dir_ / "doc.md";
    std::ofstream(doc) << "# Kept\n";
    fs::create_hard_link(doc, dir_ / "linked.md");
    fs::create_symlink(doc, dir_ / "symlinked.md");
    for (const fs::path &output : {doc, dir_ / "linked.md", dir_ / "symlinked.md"}) {
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{doc.string(), "-o", output.string()},
              {doc.string(), "-o", "-", "--toc", output.string()}}) {
            const ToolRun run = preview(args);
            EXPECT_EQ(run.status, 1) << output;
            EXPECT_TRUE(contains(run.err, "is the document itself")) << run.err;
            EXPECT_EQ(read_file(doc), "# Kept\n");
        }
    }

    // A write that cannot finish (here the file-size limit) leaves the old
    // page and says why.
    const fs::path page = dir_ / "page.html";
    std::ofstream(page) << "old page";
    const ToolRun limited = run_program("/bin/sh", {"-c", "ulimit -f 4; exec \"$0\" \"$@\"",
                                                    LUMETTA_PREVIEW_PATH, doc.string(), "-o",
                                                    page.string()});
    EXPECT_EQ(limited.status, 1);
    EXPECT_TRUE(contains(limited.err, "cannot write " + page.string() + ": File too large"))
        << limited.err;
    EXPECT_EQ(read_file(page), "old page");
    for (const auto &entry : fs::directory_iterator(dir_)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".page.html")) << entry.path();
    }
    const ToolRun missingFolder = preview({doc.string(), "-o", (dir_ / "no/page.html").string()});
    EXPECT_EQ(missingFolder.status, 1);
    EXPECT_TRUE(contains(missingFolder.err, "No such file or directory")) << missingFolder.err;

    // A link is followed, not replaced; a pipe (as /dev/null or
    // /dev/stdout would be) is written into, never replaced by a file.
    const fs::path real = dir_ / "real.html";
    std::ofstream(real) << "old";
    fs::create_symlink(real, dir_ / "link.html");
    ASSERT_EQ(preview({doc.string(), "-o", (dir_ / "link.html").string()}).status, 0);
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.html"));
    EXPECT_TRUE(contains(read_file(real), "Kept</h1>"));
    const fs::path fifo = dir_ / "page.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string piped;
    std::thread reader([&] { piped = read_file(fifo); });
    const ToolRun toFifo = preview({doc.string(), "-o", fifo.string()});
    reader.join();
    EXPECT_EQ(toFifo.status, 0) << toFifo.err;
    EXPECT_TRUE(contains(piped, "Kept</h1>"));
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);

    // A good run replaces the page and keeps its permissions.
    fs::permissions(page, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_EQ(preview({doc.string(), "-o", page.string()}).status, 0);
    EXPECT_TRUE(contains(read_file(page), "Kept</h1>"));
    EXPECT_EQ(fs::status(page).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(LumettaPreviewCli, NulBytesReadAsReplacementCharacters) {
    const ToolRun run = preview({"-"}, "Line one\0 rest\n\nSecond\n"sv);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "<p>Line one\xEF\xBF\xBD rest</p>")) << run.out;
    EXPECT_TRUE(contains(run.out, "<p>Second</p>"));
}

// Pictures that could not be fetched are said once, with the reason.
TEST_F(LumettaPreviewCli, UnfetchedRemoteImagesAreSaidOnce) {
    test_support::ScopedEnv loopback{"LUMETTA_ALLOW_LOOPBACK_FETCH", "1"};
    test_support::ScopedEnv noHost{"LUMETTA_QUICK_LOOK", "/nonexistent"};
    const ToolRun run = preview({"-"}, "![a](http://127.0.0.1:1/a.png) ![b](http://127.0.0.1:1/b.png)\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "lumetta-preview: 2 remote images were not fetched (")) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_TRUE(contains(run.out, "<img alt=\"a\">")) << run.out;
}

TEST_F(LumettaPreviewCli, UsageErrors) {
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{}, {"--bogus", "x.md"}, {"a.md", "b.md"}, {"x.md", "-o"},
          {"--toc", "-", "x.md"}, {"--info=yes", "x.md"}, {"--", "x.md", "--info"}}) {
        const ToolRun run = preview(args);
        EXPECT_EQ(run.status, 2) << (args.empty() ? "" : args[0]);
        EXPECT_TRUE(run.err.starts_with("lumetta-preview: ")) << run.err;
    }
    const ToolRun help = preview({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(contains(help.out, "Usage: lumetta-preview"));
}

}  // namespace
