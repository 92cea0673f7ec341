/*
 * Checks that a panel request and a URL opening are answered correctly, using fakes in place of a
 * dialog and a host. runModal hands the request to the presenter that was installed, checks the
 * returned path against what the request allows, and reports OK or Cancel. The extension context
 * calls its opener at once but leaves the completion on the main queue, which the tests run by
 * hand. Presenter and queue are installed as plain pointers to fixture members, so each fixture
 * resets its pointer in TearDown, before those members are destroyed.
 */
#include "platform/ui/extension_context.h"
#include "platform/ui/main_thread.h"
#include "platform/ui/open_panel.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::ui {
namespace {

namespace fs = std::filesystem;

// Answers every request with one path and keeps the requests it saw.
class ScriptedPresenter : public OpenPanelPresenter {
public:
    std::optional<fs::path> choose(const OpenPanel &request) override {
        // Stored by value, so a test sees the fields as they were during the call, whatever
        // happens to the panel later.
        requests.push_back(request);
        return answer;
    }
    // Empty until a test sets it, which reads as a person cancelling.
    std::optional<fs::path> answer;
    std::vector<OpenPanel> requests;
};

class OpenPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder / "images");
        temp.write("notes.md", "# notes\n");
    }
    void TearDown() override { setOpenPanelPresenter(nullptr); }

    // Both flags have to change: a request takes files by default, and the folders-only cases need
    // files ruled out.
    static OpenPanel folderRequest() {
        OpenPanel panel;
        panel.canChooseFiles = false;
        panel.canChooseDirectories = true;
        return panel;
    }

    test_support::TempFolder temp{"open-panel"};
    // Must stay below temp, since members are initialised in declaration order and this one reads
    // temp.path().
    const fs::path folder = temp.path();
    ScriptedPresenter presenter;
};

TEST_F(OpenPanelTest, WithoutAPresenterTheRequestIsCancelled) {
    OpenPanel panel = folderRequest();
    EXPECT_EQ(panel.runModal(), ModalResponse::Cancel);
    EXPECT_EQ(panel.url(), std::nullopt);
    // The numbers are pinned as well, so reordering the enumerators fails here.
    EXPECT_EQ(static_cast<int>(ModalResponse::OK), 1);
    EXPECT_EQ(static_cast<int>(ModalResponse::Cancel), 0);
}

TEST_F(OpenPanelTest, AChosenFolderIsAnsweredWithOKAndTheRequestReachesThePresenter) {
    setOpenPanelPresenter(&presenter);
    presenter.answer = folder / "images";
    OpenPanel panel = folderRequest();
    panel.directory = folder;
    panel.message = "Allow access to the images";
    panel.prompt = "Grant Access";
    panel.canCreateDirectories = false;

    EXPECT_EQ(panel.runModal(), ModalResponse::OK);
    EXPECT_EQ(panel.url(), folder / "images");

    // Stops the test here if nothing was recorded, because the next line indexes the vector.
    ASSERT_EQ(presenter.requests.size(), 1u);
    const OpenPanel &seen = presenter.requests[0];
    EXPECT_EQ(seen.directory, folder);
    EXPECT_EQ(seen.message, "Allow access to the images");
    EXPECT_EQ(seen.prompt, "Grant Access");
    EXPECT_FALSE(seen.canChooseFiles);
    EXPECT_TRUE(seen.canChooseDirectories);
    EXPECT_FALSE(seen.allowsMultipleSelection);
    EXPECT_FALSE(seen.canCreateDirectories);
}

TEST_F(OpenPanelTest, AChoiceTheRequestDoesNotAllowIsCancelled) {
    setOpenPanelPresenter(&presenter);
    OpenPanel filesOnly;  // the defaults: files, not folders
    struct Case {
        const char *name;
        OpenPanel request;
        std::optional<fs::path> answer;
        ModalResponse expected;
    } cases[] = {
        {"file for a folders-only request", folderRequest(), folder / "notes.md", ModalResponse::Cancel},
        {"folder for a files-only request", filesOnly, folder / "images", ModalResponse::Cancel},
        {"path that does not exist", folderRequest(), folder / "missing", ModalResponse::Cancel},
        {"empty path", folderRequest(), fs::path(), ModalResponse::Cancel},
        {"person cancelled", folderRequest(), std::nullopt, ModalResponse::Cancel},
        {"file for a files-only request", filesOnly, folder / "notes.md", ModalResponse::OK},
    };
    // Taken by reference so that runModal and url() act on the same request.
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        presenter.answer = c.answer;
        EXPECT_EQ(c.request.runModal(), c.expected);
        // A refused path must not leak out: for the folders-only request the presenter did answer
        // notes.md, yet url() stays empty.
        EXPECT_EQ(c.request.url().has_value(), c.expected == ModalResponse::OK);
    }
}

TEST_F(OpenPanelTest, ALaterCancelForgetsTheEarlierChoice) {
    setOpenPanelPresenter(&presenter);
    OpenPanel panel = folderRequest();
    presenter.answer = folder;
    ASSERT_EQ(panel.runModal(), ModalResponse::OK);
    presenter.answer.reset();
    EXPECT_EQ(panel.runModal(), ModalResponse::Cancel);
    EXPECT_EQ(panel.url(), std::nullopt);
}

class ExtensionContextTest : public ::testing::Test {
protected:
    void SetUp() override { setMainQueue(&queue); }
    void TearDown() override { setMainQueue(nullptr); }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    MainQueue queue{clock};
    std::vector<bool> answers;
};

TEST_F(ExtensionContextTest, TheCompletionGetsTheOpenersAnswerOnceOnALaterTurn) {
    // The fixture lives through both rounds, so answers is cleared each time, and the last check
    // of a round proves the queue is empty for the next.
    for (const bool reached : {true, false}) {
        SCOPED_TRACE(reached);
        answers.clear();
        std::vector<std::string> opened;
        ExtensionContext context([&](std::string_view url) {
            opened.emplace_back(url);
            return reached;
        });
        context.openURL("lumetta-quick-look://fetch?id=1", [&](bool ok) { answers.push_back(ok); });
        // The opener ran at once; the completion waits for the queue.
        EXPECT_EQ(opened, std::vector<std::string>{"lumetta-quick-look://fetch?id=1"});
        EXPECT_TRUE(answers.empty());

        // The result is the number of tasks run: 1 for the completion, then 0 because it is not
        // queued again.
        EXPECT_EQ(queue.run_until_idle(), 1u);
        EXPECT_EQ(answers, std::vector<bool>{reached});
        EXPECT_EQ(queue.run_until_idle(), 0u);
    }
}

TEST_F(ExtensionContextTest, AThrowingOpenerCountsAsNotReached) {
    // The return type is spelled out because a lambda that only throws would otherwise return void
    // and not fit a bool opener.
    ExtensionContext context([](std::string_view) -> bool { throw std::runtime_error("no host"); });
    context.openURL("lumetta-quick-look://wake", [&](bool ok) { answers.push_back(ok); });
    queue.run_until_idle();
    EXPECT_EQ(answers, std::vector<bool>{false});
}

TEST_F(ExtensionContextTest, AnEmptyCompletionStillOpensTheURL) {
    int calls = 0;
    ExtensionContext context([&](std::string_view) {
        ++calls;
        return true;
    });
    context.openURL("lumetta-quick-look://wake", {});
    EXPECT_EQ(calls, 1);
    // Zero tasks: with no completion to call, nothing is put on the queue.
    EXPECT_EQ(queue.run_until_idle(), 0u);
}

}  // namespace
}  // namespace platform::ui
