// The files a page may load in the real window: its own resources, files of
// the document's folder and of a folder granted for it, and no other file,
// even where the page's content policy would let a font or a sound through.
// Whether a file was read is seen from outside the web engine: inotify
// reports every open of a file in the watched folders.
#include <sys/inotify.h>
#include <unistd.h>

#include <set>

#include <nlohmann/json.hpp>

#include "platform/ui/open_panel.h"
#include "platform/url.h"
#include "window_fixture.h"

using namespace LTQLPreview;
using namespace window_test;

namespace {

// The names of the files opened in some folders, by anyone.
class OpenedFiles {
public:
    explicit OpenedFiles(const std::vector<fs::path> &folders)
        : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        for (const fs::path &folder : folders) EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), IN_OPEN), 0);
    }
    ~OpenedFiles() { close(fd_); }
    OpenedFiles(const OpenedFiles &) = delete;
    OpenedFiles &operator=(const OpenedFiles &) = delete;

    // Every name opened since the watch began.
    const std::set<std::string> &names() {
        alignas(inotify_event) char buffer[4096];
        ssize_t length;
        while ((length = read(fd_, buffer, sizeof buffer)) > 0) {
            for (char *at = buffer; at < buffer + length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                if (event->len > 0) names_.insert(event->name);
                at += sizeof(inotify_event) + event->len;
            }
        }
        return names_;
    }

private:
    int fd_;
    std::set<std::string> names_;
};

// A tenth of a second of silence as an 8 kHz, 8-bit WAV file.
std::string silentWave() {
    auto le = [](std::uint32_t value, int bytes) {
        std::string text;
        for (int i = 0; i < bytes; ++i) text += static_cast<char>((value >> (8 * i)) & 0xff);
        return text;
    };
    const std::uint32_t samples = 800;
    return "RIFF" + le(36 + samples, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(8000, 4) +
           le(8000, 4) + le(1, 2) + le(8, 2) + "data" + le(samples, 4) + std::string(samples, '\x80');
}

void copyTestFont(const fs::path &to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(LUMETTA_TEST_FONT, to, fs::copy_options::overwrite_existing);
}

void writeFile(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Loads the fonts of these families and waits for the sounds to load or
// fail; gives the state of each: {"fonts": {family: status}, "sounds":
// [readyState, ...]} (1 and more: the file was read).
constexpr const char *kLoadFontsAndSounds = R"(
const families = ['Inside', 'Outside', 'Sibling', 'Granted'];
await Promise.all(families.map(f => document.fonts.load('16px ' + f).catch(() => null)));
const fonts = {};
document.fonts.forEach(face => { fonts[face.family.replace(/"/g, '')] = face.status; });
const sounds = Array.from(document.querySelectorAll('audio'));
await Promise.all(sounds.map(sound => sound.readyState >= 1 || sound.error ? null : new Promise(done => {
  sound.addEventListener('loadedmetadata', done);
  sound.addEventListener('error', done);
  setTimeout(done, 5000);
})));
return JSON.stringify({fonts, sounds: sounds.map(sound => sound.readyState)});
)";

class LocalFilesTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        root = home->path() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(root);
        // The document's folder has a name to escape; its sibling's name
        // only starts like it.
        docs = root / "my docs (\u00e9)";
        sibling = root / "my docs (\u00e9)2";
        outside = root / "outside";
        copyTestFont(docs / "inside.woff");
        copyTestFont(sibling / "sibling.woff");
        copyTestFont(outside / "outside.woff");
        writeFile(docs / "inside.wav", silentWave());
        writeFile(sibling / "sibling.wav", silentWave());
        writeFile(outside / "outside.wav", silentWave());
    }

    std::string fileURL(const fs::path &path) { return platform::Url::file_url(path).text(); }

    // A document that names a font and a sound in each folder, and a code
    // block the page's own highlighter colours.
    fs::path document(const std::string &more = {}) {
        const fs::path doc = docs / "notes.md";
        writeFile(doc, "# Local files\n\n<style>\n"
                       "@font-face { font-family: Inside; src: url(\"inside.woff\"); }\n"
                       "@font-face { font-family: Sibling; src: url(\"../my docs (\u00e9)2/sibling.woff\"); }\n"
                       "@font-face { font-family: Outside; src: url(\"" + fileURL(outside / "outside.woff") + "\"); }\n" +
                       more + "</style>\n\n"
                       "<audio src=\"inside.wav\" preload=\"auto\"></audio>\n"
                       "<audio src=\"../my docs (\u00e9)2/sibling.wav\" preload=\"auto\"></audio>\n"
                       "<audio src=\"" + fileURL(outside / "outside.wav") + "\" preload=\"auto\"></audio>\n\n"
                       "```cpp\nint main() { return 0; }\n```\n");
        return doc;
    }

    nlohmann::json loadFontsAndSounds() {
        std::optional<std::string> answer;
        bool done = false;
        engine().awaitScript(kLoadFontsAndSounds, [&](std::optional<std::string> text) {
            answer = std::move(text);
            done = true;
        });
        EXPECT_TRUE(pumpUntil([&] { return done; }));
        return nlohmann::json::parse(answer.value_or("{}"));
    }

    fs::path root;
    fs::path docs;
    fs::path sibling;
    fs::path outside;
};

TEST_F(LocalFilesTest, ThePageReadsFilesOfTheDocumentsFolderAndNoOthers) {
    OpenedFiles opened({docs, sibling, outside});
    show(document());
    const nlohmann::json state = loadFontsAndSounds();
    EXPECT_EQ(state["fonts"]["Inside"], "loaded") << state;
    EXPECT_EQ(state["fonts"]["Sibling"], "error") << state;
    EXPECT_EQ(state["fonts"]["Outside"], "error") << state;
    EXPECT_GE(state["sounds"][0], 1) << state;
    EXPECT_EQ(state["sounds"][1], 0) << state;
    EXPECT_EQ(state["sounds"][2], 0) << state;
    const std::set<std::string> &names = opened.names();
    EXPECT_TRUE(names.contains("inside.woff") && names.contains("inside.wav"));
    for (const char *name : {"sibling.woff", "sibling.wav", "outside.woff", "outside.wav"}) {
        EXPECT_FALSE(names.contains(name)) << name << " was read";
    }

    // The page itself and its own scripts from the resources folder.
    EXPECT_EQ(ask("location.href"), platform::Url::file_url(docs, true).text());
    EXPECT_TRUE(pumpUntil([&] { return ask("String(document.querySelectorAll('code.hljs').length)") == "1"; },
                          std::chrono::seconds(10)));
}

// A folder granted for the document opens to the page once it is granted,
// and not before.
TEST_F(LocalFilesTest, AGrantedFolderOpensToThePageOnceGranted) {
    const fs::path granted = root / "shared";
    copyTestFont(granted / "granted.woff");
    const std::string face = "@font-face { font-family: Granted; src: url(\"../shared/granted.woff\"); }\n";
    // A picture one folder up asks for the grant.
    fs::copy_file(fs::path(LUMETTA_HOSTILE_FIXTURES) / "picture.png", root / "up.png");
    const fs::path doc = document(face);
    std::ofstream(doc, std::ios::app) << "\n![up](../up.png)\n";
    OpenedFiles opened({granted});
    show(doc);
    EXPECT_EQ(loadFontsAndSounds()["fonts"]["Granted"], "error");
    EXPECT_TRUE(opened.names().empty());

    platform::ui::ScriptedOpenPanelPresenter panels;
    panels.addAnswer(root);
    platform::ui::setOpenPanelPresenter(&panels);
    const int before = loads;
    auto controller = std::dynamic_pointer_cast<LTQLPreviewViewController>(currentController());
    ASSERT_TRUE(controller);
    controller->runGrantFolderPanel();
    ASSERT_TRUE(pumpUntil([&] { return loads > before; }));
    platform::ui::setOpenPanelPresenter(nullptr);
    const nlohmann::json state = loadFontsAndSounds();
    EXPECT_EQ(state["fonts"]["Granted"], "loaded") << state;
    EXPECT_EQ(state["fonts"]["Outside"], "loaded") << state;  // the grant covers it too
    EXPECT_EQ(opened.names(), std::set<std::string>{"granted.woff"});
}

}  // namespace
