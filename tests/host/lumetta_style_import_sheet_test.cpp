/*
 * Drives the style import sheet in a headless window and checks what the user would see and
 * trigger. The fixture opens the sheet with a list of styles, records its callbacks in order, and
 * finds lists, buttons and texts by searching the rendered tree. Tests act through the application
 * with clicks, picks and keys, then settle, which renders and drains the main queue, before they
 * look at the tree again. The recorded order matters: an import precedes its dismissal, while
 * choosing a folder follows it.
 */
#include "host/lumetta_style_import_sheet.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/form_runtime.h"
#include "ui_test_queue.h"

namespace ui = platform::ui::form;

namespace {

// The path serves as both ID and URL, and the label is part of it, so equal names from different
// folders stay distinct: Dark from Lumetta becomes "/styles/Lumetta/Dark.css".
LTQLLumettaStyleCandidate style(const std::string &name, const std::string &label) {
    const std::string path = "/styles/" + label + "/" + name + ".css";
    return {path, name, path, label};
}

const std::vector<LTQLLumettaStyleCandidate> kThreeStyles = {
    style("Dark", "Lumetta"),
    style("Paper", "Lumetta 2"),
    style("Solarized", "Lumetta (granted access)"),
};

// The sheet alone as the view of a window of the headless runtime, with
// its three actions recorded in the order they run.
class LumettaStyleImportSheetTest : public ::testing::Test {
protected:
    // The windows go first, then the queue is emptied, so that work still waiting runs while the
    // members its callbacks write to exist.
    void TearDown() override {
        app().closeAllWindows();
        queue_.drain();
    }

    static ui::Application &app() { return ui::Application::shared(); }

    // May be called several times in one test; each call replaces the sheet and the window. The
    // recorded events are not cleared, so a test that opens twice clears them itself.
    void open(std::vector<LTQLLumettaStyleCandidate> styles) {
        sheet_ = LumettaStyleImportSheet::make(
            std::move(styles),
            [this](const LTQLLumettaStyleCandidate &chosen) {
                imported_.push_back(chosen);
                events_.push_back("import");
            },
            [this] { events_.push_back("choose"); }, [this] { events_.push_back("dismiss"); });
        window_ = app().openWindow("Import", 460, 320, sheet_);
        settle();
    }
    // The pass comes before the drain, so work queued by the user's action or by the pass itself
    // has run when this returns.
    void settle() {
        app().render();
        queue_.drain();
    }

    // The first node of the window's last tree that `match` accepts.
    template <class Match>
    const ui::Node *first(Match match) const {
        // Depth first, a parent before its children. The pointer leads into the window's tree, so
        // tests ask again after another pass instead of keeping it.
        const ui::Node *found = nullptr;
        // A lambda cannot call itself by name, so it receives itself as the last argument.
        const auto search = [&](const ui::Node &node, auto &&self) -> void {
            if (found) return;
            if (match(node)) {
                found = &node;
                return;
            }
            for (const ui::Node &child : node.children) self(child, self);
        };
        search(window_->tree(), search);
        return found;
    }
    const ui::Node *list() const {
        return first([](const ui::Node &node) { return node.kind == ui::Kind::List; });
    }
    const ui::Node *button(const std::string &title) const {
        return first([&](const ui::Node &node) {
            return node.kind == ui::Kind::Button && node.label == title;
        });
    }
    const ui::Node *text(const std::string &label) const {
        return first([&](const ui::Node &node) {
            return node.kind == ui::Kind::Text && node.label == label;
        });
    }

    // Declared first and so destroyed last: the sheet and the window are released while the queue
    // still exists.
    ui_test::ScopedMainQueue queue_;
    std::shared_ptr<LumettaStyleImportSheet> sheet_;
    std::shared_ptr<ui::Window> window_;
    std::vector<LTQLLumettaStyleCandidate> imported_;
    std::vector<std::string> events_;
};

TEST_F(LumettaStyleImportSheetTest, OpensOnTheFirstStyleAndReturnImportsIt) {
    open(kThreeStyles);
    const ui::Node *rows = list();
    ASSERT_NE(rows, nullptr) << ui::dump(app());
    EXPECT_EQ(rows->selection, kThreeStyles.front().id);
    ASSERT_EQ(rows->children.size(), 3u);
    // A row's text holds the style's ID, not its name; the visible name is a separate text node,
    // looked up below.
    for (std::size_t i = 0; i < kThreeStyles.size(); ++i) {
        EXPECT_EQ(rows->children[i].text, kThreeStyles[i].id);
    }
    // Each row names the style and the folder it was found in.
    EXPECT_NE(text("Solarized"), nullptr);
    EXPECT_NE(text("Lumetta (granted access)"), nullptr);
    ASSERT_NE(button("Import"), nullptr);
    EXPECT_TRUE(button("Import")->enabled);

    // True means that something took the key. With Import disabled the same key returns false, as
    // a later test checks.
    EXPECT_TRUE(app().pressKey(ui::KeyEquivalent::returnKey));
    settle();
    EXPECT_EQ(imported_, std::vector<LTQLLumettaStyleCandidate>{kThreeStyles.front()});
    EXPECT_EQ(events_, (std::vector<std::string>{"import", "dismiss"}));
}

TEST_F(LumettaStyleImportSheetTest, APickedRowStaysSelectedAcrossPassesAndIsTheOneImported) {
    open(kThreeStyles);
    ASSERT_NE(list(), nullptr);
    ASSERT_TRUE(app().pick(list()->id, kThreeStyles[2].id));
    // The second pass is the point: rendering again must not put the selection back on the first
    // style, where the sheet opened.
    settle();
    settle();
    EXPECT_EQ(list()->selection, kThreeStyles[2].id);

    ASSERT_TRUE(app().click(button("Import")->id));
    settle();
    EXPECT_EQ(imported_, std::vector<LTQLLumettaStyleCandidate>{kThreeStyles[2]});
    EXPECT_EQ(events_, (std::vector<std::string>{"import", "dismiss"}));
}

TEST_F(LumettaStyleImportSheetTest, EscapeOnlyDismisses) {
    open(kThreeStyles);
    EXPECT_TRUE(app().pressKey(ui::KeyEquivalent::escapeKey));
    settle();
    EXPECT_EQ(events_, std::vector<std::string>{"dismiss"});
}

TEST_F(LumettaStyleImportSheetTest, WithoutASelectionImportIsDisabledAndReturnDoesNothing) {
    open(kThreeStyles);
    // Clears the selection behind the interface's back, a state that opening with styles does not
    // produce.
    sheet_->selectedID.set(std::nullopt);
    settle();
    ASSERT_NE(list(), nullptr);
    EXPECT_EQ(list()->selection, std::nullopt);
    EXPECT_FALSE(button("Import")->enabled);
    EXPECT_FALSE(app().pressKey(ui::KeyEquivalent::returnKey));
    settle();
    EXPECT_TRUE(events_.empty());

    // A selection no listed style has any more imports nothing either.
    sheet_->selectedID.set("/styles/gone.css");
    // The selected ID now matches nothing in the list. Whether the key is taken is left open here;
    // what counts is that it leads to neither an import nor a dismissal.
    sheet_->styles = {kThreeStyles[1]};
    settle();
    app().pressKey(ui::KeyEquivalent::returnKey);
    settle();
    EXPECT_TRUE(events_.empty());
}

TEST_F(LumettaStyleImportSheetTest, EmptyListShowsTheHintInsteadOfAList) {
    struct Case {
        std::vector<LTQLLumettaStyleCandidate> styles;
        bool hint;
        std::string folderButton;
        std::string otherFolderButton;
        bool canImport;
    };
    // The folder button's title depends on the list: "Select…" when it is empty and "Select
    // Folder…" when it has styles. The other title must be absent, so the two never show together
    // in these cases.
    const std::vector<Case> cases = {
        {{}, true, "Select…", "Select Folder…", false},
        {kThreeStyles, false, "Select Folder…", "Select…", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folderButton);
        open(c.styles);
        EXPECT_EQ(list() == nullptr, c.hint);
        EXPECT_EQ(text("No styles to list yet. Use Select to grant access to Lumetta's Custom CSS "
                       "Styles folder.") != nullptr,
                  c.hint)
            << ui::dump(app());
        EXPECT_NE(button(c.folderButton), nullptr);
        EXPECT_EQ(button(c.otherFolderButton), nullptr);
        ASSERT_NE(button("Import"), nullptr);
        EXPECT_EQ(button("Import")->enabled, c.canImport);
        app().closeAllWindows();
    }
}

TEST_F(LumettaStyleImportSheetTest, FolderButtonDismissesAtOnceAndChoosesOnALaterTurn) {
    for (const auto &styles : {std::vector<LTQLLumettaStyleCandidate>{}, kThreeStyles}) {
        SCOPED_TRACE(styles.size());
        // Both rounds share one fixture, so the first round's events must go before the second is
        // judged.
        events_.clear();
        open(styles);
        const ui::Node *folder = button(styles.empty() ? "Select…" : "Select Folder…");
        ASSERT_NE(folder, nullptr);
        ASSERT_TRUE(app().click(folder->id));
        // Checked before any drain: the click itself dismisses, and choosing is only queued.
        // Calling settle() here would drain the queue and hide that difference.
        EXPECT_EQ(events_, std::vector<std::string>{"dismiss"});
        queue_.drain();
        EXPECT_EQ(events_, (std::vector<std::string>{"dismiss", "choose"}));
        app().closeAllWindows();
    }
}

}  // namespace
