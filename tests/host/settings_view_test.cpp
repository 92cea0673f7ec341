/*
 * Drives the settings form in a headless window and compares what the page shows with what the
 * shared settings suite holds and how far the render generation has moved. A test stores values if
 * it needs them, calls open(), then acts through showTab(), toggle() or pick(); these settle the
 * form, so the passes they cause are done before the next check. The suite and the folder grants
 * outlive a single test, so the fixtures clear them. Passes wait on the test's own queue, while
 * the process's main queue runs only where a test asks for it, which keeps the observer's bumps
 * out of the counts until then.
 */
#include "host/settings_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bindings/druvo_interface.h"
#include "host/host_preferences.h"
#include "platform/queues.h"
#include "platform/ui/form_runtime.h"
#include "preview/local_image_access.h"
#include "preview/ltql_preferences.h"
#include "preview/preview_page.h"
#include "temp_folder.h"
#include "ui_test_queue.h"

namespace fs = std::filesystem;
namespace ui = platform::ui::form;
using platform::SettingsValue;

namespace {

// The form's settings and the custom style path it reads on appearing.
const std::vector<std::string> kFormKeys = {
    "druvoMode",           "previewStyleIndex",   "useCustomStyle",  "enableSyntaxHighlight",
    "enableMathJax",       "enableMermaid",       "syntaxTheme",     "showTableOfContents",
    "enableQuartoSupport", "fontSizePercent",     "fluidWindowZoom", "frontMatterDisplay",
    "customStylePath",
};

// Expected names come from the style table by id, so the checks pin which style is selected and
// not how it is spelled.
std::string styleName(std::int64_t id) {
    return std::string(LTQLStyles::builtInStyle(id).name);
}

// Each test opens the form over an empty suite in a window of the headless
// runtime; passes run on a manual main queue the test drains.
class SettingsViewTest : public ::testing::Test {
protected:
    // The suite is shared by the tests, so a value left by an earlier one would pass for a stored
    // choice. Only the keys in kFormKeys are removed: a new setting of the form has to be added
    // there too, or its tests depend on the order they run in.
    void SetUp() override {
        for (const std::string &key : kFormKeys) suite().remove(key);
        ui::Pasteboard::general().clearContents();
    }
    // The windows close first because closing may still ask for a pass, and the drain has to come
    // after the last such request.
    void TearDown() override {
        app().closeAllWindows();
        queue_.drain();  // no pass stays asked for once the queue is gone
    }

    static ui::Application &app() { return ui::Application::shared(); }
    // Returned by value, yet a value set through one call is read back through another, so the
    // helpers can ask for it anew instead of keeping it.
    static platform::SettingsSuite suite() { return LTQLPreferences::sharedSuite(); }
    static std::int64_t generation() { return LTQLPreferences::previewRenderGenerationValue(); }

    // A fresh view and window on each call, so a loop can reopen the form and see it appear again.
    // Values the form should find on appearing must be stored before this.
    void open() {
        view_ = std::make_shared<SettingsView>();
        window_ = app().openWindow("Settings", 520, 600, view_);
        settle();
    }
    // A pass now, then every pass its actions ask for.
    void settle() {
        app().render();
        queue_.drain();
    }
    // A fatal assertion leaves only this helper, not the test that called it, so a tab that isn't
    // found is reported here and the test goes on with its next line.
    void showTab(const std::string &title) {
        const std::optional<std::string> id = app().findControl(title);
        ASSERT_TRUE(id) << title;
        ASSERT_TRUE(app().click(*id));
        settle();
    }
    // Sets the switch to a given state instead of flipping it, so asking for the state it already
    // has is allowed; the generation test uses that to write an unchanged value.
    void toggle(const std::string &label, bool on) {
        const std::optional<std::string> id = app().findControl(label);
        ASSERT_TRUE(id) << label << "\n" << page();
        ASSERT_TRUE(app().toggle(*id, on));
        settle();
    }
    // The picker labelled `label` in the window's last tree, on any tab.
    const ui::Node *picker(const std::string &label) const {
        // Stays null when no picker has the label, which is how a test proves that a row is gone.
        // The result points into the window's tree, so use it before the next pass.
        const ui::Node *found = nullptr;
        // A lambda can't name itself, so it is handed itself as an argument to recurse. The walk
        // goes parent first and stops descending once a match is found.
        const auto search = [&](const ui::Node &node, auto &&self) -> void {
            if (found) return;
            if (node.kind == ui::Kind::Picker && node.label == label) found = &node;
            for (const ui::Node &child : node.children) self(child, self);
        };
        search(window_->tree(), search);
        return found;
    }
    // Chooses by the row's tag, not its visible title: the font size row titled "120%" is picked
    // with "120". The id is read from the node before settle() brings a new pass.
    void pick(const std::string &label, const std::string &tag) {
        const ui::Node *node = picker(label);
        ASSERT_NE(node, nullptr) << label;
        ASSERT_TRUE(app().pick(node->id, tag)) << label << " " << tag;
        settle();
    }
    static std::string page() { return ui::dump(app()); }
    // A plain substring search of the whole dump. The dump lists rows only under the selected tab,
    // so open the right tab before relying on the answer.
    static bool shows(const std::string &line) {
        return page().find(line) != std::string::npos;
    }

    // Declared first so that it is destroyed last: members go in reverse order, and the view and
    // the window are released while the queue still exists.
    ui_test::ScopedMainQueue queue_;
    std::shared_ptr<SettingsView> view_;
    std::shared_ptr<ui::Window> window_;
};

TEST_F(SettingsViewTest, EmptySuiteShowsEveryRowWithTheDefaultsAndWritesNothing) {
    open();
    // Comparing the whole dump pins the order, nesting and wording of the rows, so a row added to
    // the form fails here until it is listed. With nothing stored, the selected style is the one
    // with id 3.
    EXPECT_EQ(page(),
              "Window \"Settings\"\n"
              "  Tab \"Processor\"\n"
              "    Picker \"Druvo Mode\" = \"Unified\"\n"
              "    Toggle \"Enable Quarto support\" = on\n"
              "    Text \"Uses Druvo Quarto mode for .qmd files (limited Pandoc/Quarto markdown; "
              "not a full Quarto render).\"\n"
              "    Toggle \"Use Custom Style\" = off\n"
              "    Picker \"Preview Style\" = \"" + styleName(3) + "\"\n"
              "  Tab \"Preview\"\n"
              "  Tab \"About\"\n");

    showTab("Preview");
    EXPECT_EQ(page(),
              "Window \"Settings\"\n"
              "  Tab \"Processor\"\n"
              "  Tab \"Preview\"\n"
              "    Toggle \"Syntax Highlighting (highlight.js)\" = on\n"
              "    Picker \"Syntax Theme\" = \"GitHub\"\n"
              "    Toggle \"MathJax\" = on\n"
              "    Toggle \"Mermaid Diagrams\" = on\n"
              "    Picker \"Font Size\" = \"100%\"\n"
              "    Text \"Scales the preview (including custom styles). Applies to the next "
              "Quick Look.\"\n"
              "    Toggle \"Scale preview with window size\" = off\n"
              "    Text \"When enabled, preview type size tracks the Quick Look content width "
              "(Font Size remains a multiplier). The page still fills the pane; this does not "
              "leave empty side gutters.\"\n"
              "    Toggle \"Show Table of Contents\" = on\n"
              "    Text \"TOC appears for documents with two or more headings. Drag the divider "
              "to resize or collapse it. Hidden automatically when the preview is narrower than "
              "500 points (Finder column Preview).\"\n"
              "    Picker \"Front matter\" = \"Hide\"\n"
              "    Text \"YAML (---) and MultiMarkdown key: value metadata at the top of the "
              "file.\"\n"
              "    Divider\n"
              "    Text \"Local Images\"\n"
              "    Text \"Desktop, Documents, Downloads, Pictures, iCloud Drive, and CloudStorage "
              "folders are readable without a grant. Use these controls for other locations, or "
              "for notes inside another app’s container (for example NotePlan).\"\n"
              "    Text \"Desktop\"\n"
              "    Button \"Grant…\"\n"
              "    Text \"Documents\"\n"
              "    Button \"Grant…\"\n"
              "    Text \"Downloads\"\n"
              "    Button \"Grant…\"\n"
              "    Button \"Add Folder…\"\n"
              "  Tab \"About\"\n");

    showTab("About");
    // The version and the folder are asked for at run time, so this holds on a machine with
    // another home folder and after a version change.
    EXPECT_EQ(page(),
              "Window \"Settings\"\n"
              "  Tab \"Processor\"\n"
              "  Tab \"Preview\"\n"
              "  Tab \"About\"\n"
              "    Text \"Druvo Version\"\n"
              "    Text \"" + Druvo::version() + "\"\n"
              "    Text \"App Support\"\n"
              "    Text \"" + LTQLPreferences::sharedSupportFolderURL().string() + "\"\n"
              "    Text \"Press Spacebar on a Markdown file in Finder to preview. Changes apply to "
              "the next preview.\"\n"
              "    Divider\n"
              "    Button \"Diagnose Quick Look…\"\n"
              "    Button \"Get Quick Look Wendlow…\"\n"
              "    Text \"Checks registration and known Markdown Quick Look conflicts (Highland, "
              "Nova, Folder QL, and others).\"\n");

    // Showing defaults is not choosing them.
    const std::vector<std::string> stored = suite().keys();
    // The key list is checked instead of the values, because a default written back to the suite
    // would look the same on the page. Other keys may be present and are not looked at.
    for (const std::string &key : kFormKeys) {
        EXPECT_EQ(std::count(stored.begin(), stored.end(), key), 0) << key;
    }
}

// Covers what the text dump doesn't print: minimum width, icons, padding and the kind of the
// container nodes.
TEST_F(SettingsViewTest, TabViewLooks) {
    open();
    // The sizes are asserted fatally because front() and the indexing below are undefined on a
    // vector that is too short.
    ASSERT_EQ(window_->tree().children.size(), 1u);
    const ui::Node &tabs = window_->tree().children.front();
    EXPECT_EQ(tabs.kind, ui::Kind::TabView);
    EXPECT_EQ(tabs.minWidth, 420);
    ASSERT_EQ(tabs.children.size(), 3u);
    const std::vector<std::string> icons = {"preferences-system", "view-reveal-symbolic",
                                            "help-about"};
    for (std::size_t i = 0; i < icons.size(); ++i) {
        const ui::Node &tab = tabs.children[i];
        EXPECT_EQ(tab.icon, icons[i]) << tab.label;
        ASSERT_EQ(tab.children.size(), 1u);
        EXPECT_EQ(tab.children.front().kind, ui::Kind::Form) << tab.label;
        EXPECT_EQ(tab.children.front().padding, 8) << tab.label;
    }
    // The selection holds a tab's id, not its position; a newly opened form starts on the first
    // tab.
    EXPECT_EQ(tabs.selection, tabs.children.front().id);
}

// The pickers of the Preview tab are read while the first tab is selected, which works because
// picker() searches the tree and not the dump.
TEST_F(SettingsViewTest, PickerRows) {
    open();
    using Choices = std::vector<ui::Choice>;
    // Quarto is chosen per file by its extension, never here.
    EXPECT_EQ(picker("Druvo Mode")->choices, (Choices{{"commonmark", "CommonMark"},
                                                      {"gfm", "GFM"},
                                                      {"multimarkdown", "MultiMarkdown"},
                                                      {"kramdown", "Kramdown"},
                                                      {"unified", "Unified"}}));
    // Rows follow the order of the style table, and the tag is the id in decimal. Picking tag "0"
    // therefore means the style with id 0, not the first row as such.
    Choices styles;
    for (const LTQLBuiltInStyle &style : LTQLStyles::builtInStyles()) {
        styles.push_back({std::to_string(style.id), std::string(style.name)});
    }
    EXPECT_EQ(picker("Preview Style")->choices, styles);
    EXPECT_EQ(picker("Syntax Theme")->choices, (Choices{{"github", "GitHub"},
                                                        {"monokai", "Monokai"},
                                                        {"nord", "Nord"},
                                                        {"atom-one-dark", "Atom One Dark"}}));
    // The count, the ends and the middle fit steps of ten: row 5 is 50 + 5 * 10 = 100 and row 10
    // is 50 + 10 * 10 = 150.
    const Choices sizes = picker("Font Size")->choices;
    ASSERT_EQ(sizes.size(), 11u);
    EXPECT_EQ(sizes.front(), (ui::Choice{"50", "50%"}));
    EXPECT_EQ(sizes[5], (ui::Choice{"100", "100%"}));
    EXPECT_EQ(sizes.back(), (ui::Choice{"150", "150%"}));
    EXPECT_EQ(picker("Front matter")->choices, (Choices{{"hide", "Hide"},
                                                        {"table", "Display as Table"},
                                                        {"code", "Display as Code Block"}}));
}

// A value the form has no row for must survive being looked at. The picker shows no selection
// instead of falling back to the default, since a fallback written to the suite would lose the
// stored value.
TEST_F(SettingsViewTest, StoredValueWithoutARowSelectsNothingAndIsKept) {
    struct Case {
        std::string key;
        SettingsValue stored;
        std::string tab;
        std::string line;
    };
    // The values are near misses as well as unknown names: 87 lies between the rows 80 and 90, and
    // "Table" differs from the tag "table" only in case, so matching has to be exact.
    const std::vector<Case> cases = {
        {"druvoMode", SettingsValue("quarto"), "Processor", "Picker \"Druvo Mode\" = none"},
        {"previewStyleIndex", SettingsValue(std::int64_t{9}), "Processor",
         "Picker \"Preview Style\" = none"},
        {"fontSizePercent", SettingsValue(std::int64_t{87}), "Preview",
         "Picker \"Font Size\" = none"},
        {"syntaxTheme", SettingsValue("solarized"), "Preview", "Picker \"Syntax Theme\" = none"},
        {"frontMatterDisplay", SettingsValue("Table"), "Preview",
         "Picker \"Front matter\" = none"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_TRUE(suite().set(c.key, c.stored));
        // Taken after the value is stored and before the form opens, so any difference later comes
        // from showing the form.
        const std::int64_t before = generation();
        open();
        showTab(c.tab);
        EXPECT_TRUE(shows(c.line)) << page();
        // A further round of passes gives a late write-back the chance to happen before the suite
        // is checked.
        settle();
        EXPECT_EQ(suite().object(c.key), c.stored);
        EXPECT_EQ(generation(), before);
        // Closing the window and removing the key leaves the next case with its own value only.
        app().closeAllWindows();
        suite().remove(c.key);
    }
}

// Tags are strings, but the two numeric settings must be stored as integers: "120" becomes the
// integer 120. Style "0" checks that zero is stored as a real choice and not taken for an unset
// value.
TEST_F(SettingsViewTest, PickingStoresTheRowsTag) {
    struct Case {
        std::string tab;
        std::string label;
        std::string tag;
        std::string key;
        SettingsValue stored;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"Processor", "Druvo Mode", "gfm", "druvoMode", SettingsValue("gfm"),
         "Picker \"Druvo Mode\" = \"GFM\""},
        {"Processor", "Preview Style", "0", "previewStyleIndex", SettingsValue(std::int64_t{0}),
         "Picker \"Preview Style\" = \"" + styleName(0) + "\""},
        {"Preview", "Syntax Theme", "atom-one-dark", "syntaxTheme", SettingsValue("atom-one-dark"),
         "Picker \"Syntax Theme\" = \"Atom One Dark\""},
        {"Preview", "Font Size", "120", "fontSizePercent", SettingsValue(std::int64_t{120}),
         "Picker \"Font Size\" = \"120%\""},
        {"Preview", "Front matter", "code", "frontMatterDisplay", SettingsValue("code"),
         "Picker \"Front matter\" = \"Display as Code Block\""},
    };
    // One form serves all the cases, so the later picks also run with the earlier choices already
    // stored.
    open();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        showTab(c.tab);
        pick(c.label, c.tag);
        EXPECT_EQ(suite().object(c.key), c.stored);
        EXPECT_TRUE(shows(c.line)) << page();
    }
}

// Turning highlighting off hides the theme row but must not clear the theme. "nord" differs from
// the default "github", so its return shows that the stored value was used.
TEST_F(SettingsViewTest, SyntaxThemeIsShownOnlyWhileHighlighting) {
    ASSERT_TRUE(suite().set("syntaxTheme", SettingsValue("nord")));
    open();
    showTab("Preview");
    EXPECT_TRUE(shows("Picker \"Syntax Theme\" = \"Nord\""));

    toggle("Syntax Highlighting (highlight.js)", false);
    EXPECT_FALSE(shows("Syntax Theme")) << page();
    EXPECT_EQ(suite().object("enableSyntaxHighlight"), SettingsValue(false));
    EXPECT_EQ(suite().object("syntaxTheme"), SettingsValue("nord"));

    toggle("Syntax Highlighting (highlight.js)", true);
    EXPECT_TRUE(shows("Picker \"Syntax Theme\" = \"Nord\"")) << page();
}

// The stored index 5 is not the default 3, so seeing style 5 again at the end proves that the
// choice was kept while its row was hidden.
TEST_F(SettingsViewTest, CustomStyleTakesThePlaceOfTheStylePicker) {
    ASSERT_TRUE(suite().set("previewStyleIndex", SettingsValue(std::int64_t{5})));
    open();
    toggle("Use Custom Style", true);
    EXPECT_FALSE(shows("Preview Style")) << page();
    // Checks the tree as well as the dump: the row is not built at all, rather than left out of
    // the printed page.
    EXPECT_EQ(picker("Preview Style"), nullptr);
    EXPECT_EQ(suite().object("previewStyleIndex"), SettingsValue(std::int64_t{5}));

    toggle("Use Custom Style", false);
    EXPECT_TRUE(shows("Picker \"Preview Style\" = \"" + styleName(5) + "\"")) << page();
}

TEST_F(SettingsViewTest, ImportErrorIsShownInRedUnderTheStyleRows) {
    open();
    // The error is set directly on the view, so no import has to fail. Setting it must be enough
    // to ask for the pass that shows it.
    view_->importError.set("The style could not be copied.");
    settle();
    // One string spans all three rows, so it also pins the message directly below the style
    // picker; three separate searches would accept any order.
    EXPECT_TRUE(shows("    Toggle \"Use Custom Style\" = off\n"
                      "    Picker \"Preview Style\" = \"" + styleName(3) + "\"\n"
                      "    Text \"The style could not be copied.\" [red]\n"))
        << page();
    view_->importError.set(std::nullopt);
    settle();
    EXPECT_FALSE(shows("could not be copied")) << page();
}

// Every setting's real change raises the generation once from the form; a
// write of the value already stored raises nothing. The render observer the
// form starts adds one bump of its own per burst, when the process's main
// queue runs.
TEST_F(SettingsViewTest, EachRealChangeBumpsTheRenderGenerationOnce) {
    open();
    // The last check counts a bump made by this observer, so it has to be running before the first
    // change.
    ASSERT_TRUE(LTQLPreferences::PreviewRenderDefaultsObserver::shared()->started());
    platform::MainQueue::shared().run_until_idle();  // the observer's bumps so far
    std::int64_t expected = generation();

    struct Step {
        std::string tab;
        std::string label;
        std::optional<std::string> tag;  // a picker's row, else the toggle goes to `on`
        bool on = false;
    };
    // Each value differs from the default, so each step is a real change. The order matters: the
    // style is picked before custom style hides its row, and the theme before highlighting is
    // turned off, because pick() needs the row to be in the tree.
    const std::vector<Step> steps = {
        {"Processor", "Druvo Mode", "gfm"},
        {"Processor", "Preview Style", "0"},
        {"Processor", "Enable Quarto support", std::nullopt, false},
        {"Processor", "Use Custom Style", std::nullopt, true},
        {"Preview", "Syntax Theme", "nord"},
        {"Preview", "Syntax Highlighting (highlight.js)", std::nullopt, false},
        {"Preview", "MathJax", std::nullopt, false},
        {"Preview", "Mermaid Diagrams", std::nullopt, false},
        {"Preview", "Font Size", "120"},
        {"Preview", "Scale preview with window size", std::nullopt, true},
        {"Preview", "Show Table of Contents", std::nullopt, false},
        {"Preview", "Front matter", "table"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.label);
        showTab(step.tab);
        if (step.tag) {
            pick(step.label, *step.tag);
        } else {
            toggle(step.label, step.on);
        }
        // The count rises by exactly one a step: from a start of 40, the twelve steps end at 52.
        // The observer adds nothing yet, as settle() doesn't run the process's main queue.
        EXPECT_EQ(generation(), ++expected);
    }

    // Both values are already stored by the steps above, so the controls are used but the count
    // must stand still.
    pick("Font Size", "120");
    toggle("MathJax", false);
    EXPECT_EQ(suite().object("fontSizePercent"), SettingsValue(std::int64_t{120}));
    EXPECT_EQ(generation(), expected);

    // A change by another process shows and counts too.
    ASSERT_TRUE(suite().set("enableMathJax", SettingsValue(true)));
    // There is no render() here: draining alone has to update the page, so the write itself must
    // have made the form ask for a pass. MathJax was turned off above, which makes this a real
    // change.
    queue_.drain();
    EXPECT_TRUE(shows("Toggle \"MathJax\" = on")) << page();
    EXPECT_EQ(generation(), ++expected);

    platform::MainQueue::shared().run_until_idle();
    // All the writes since the baseline form one burst for the observer, so it adds a single bump:
    // from a start of 40, the count is 53 after the outside change and 54 here.
    EXPECT_EQ(generation(), ++expected);
}

// Adds folder grants and files on disk to the base fixture, for the tests of what the form reads
// when it appears.
class SettingsViewAppearTest : public SettingsViewTest {
protected:
    // Folder grants are not among the keys SetUp removes, so they are emptied here, or a later
    // test would find them.
    void TearDown() override {
        LTQLLocalImageAccess::saveFolderBookmarks({});
        SettingsViewTest::TearDown();
    }
    // Folder paths are compared as strings, and one folder reached through a link would have a
    // different string, so links are resolved up front.
    test_support::TempFolder temp_{"settings-view", {.resolve_links = true}};
};

TEST_F(SettingsViewAppearTest, EachShowingReadsTheStylePathAndTheGrantedFolders) {
    ASSERT_TRUE(suite().set("customStylePath", SettingsValue("/nowhere/first.css")));
    const fs::path folder = temp_.path() / "pictures";
    fs::create_directories(folder);
    // The call returns an optional that is empty on success, so nullopt is the good outcome here.
    ASSERT_EQ(LTQLLocalImageAccess::saveFolderGrant(folder, "custom-pictures"), std::nullopt);

    open();
    EXPECT_EQ(view_->customStylePath.get(), "/nowhere/first.css");
    ASSERT_EQ(view_->grantedImageFolders.get().size(), 1u);
    EXPECT_EQ(view_->grantedImageFolders.get().front().id, "custom-pictures");
    EXPECT_EQ(view_->grantedImageFolders.get().front().path, folder.string());

    // Read again when the window is shown again, not on every pass.
    ASSERT_TRUE(suite().set("customStylePath", SettingsValue("/nowhere/second.css")));
    LTQLLocalImageAccess::saveFolderBookmarks({});
    // Both sources have changed by now, but the window has stayed visible, so these passes must
    // still show the old path.
    settle();
    EXPECT_EQ(view_->customStylePath.get(), "/nowhere/first.css");
    // The form has to see the window go before it comes back, hence a settle() between hiding and
    // showing; only then does the second showing count as a new one.
    window_->orderOut();
    settle();
    window_->makeKeyAndOrderFront();
    settle();
    EXPECT_EQ(view_->customStylePath.get(), "/nowhere/second.css");
    EXPECT_TRUE(view_->grantedImageFolders.get().empty());
}

TEST_F(SettingsViewAppearTest, AStyleOutsideTheCustomStylesFolderIsRepairedBeforeItIsRead) {
    const fs::path outside = temp_.path() / "mine.css";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the form looks at it.
    std::ofstream(outside) << "body { color: teal; }\n";
    ASSERT_TRUE(suite().set("useCustomStyle", SettingsValue(true)));
    ASSERT_TRUE(suite().set("customStylePath", SettingsValue(outside.string())));

    open();
    // Read after open(), since it is the appearing form that replaces the path. The view must hold
    // the replaced path, which fails if it reads the setting before the repair.
    const std::optional<std::string> stored = LTQLPreferences::customStylePathValue();
    ASSERT_TRUE(stored);
    EXPECT_NE(*stored, outside.string());
    EXPECT_EQ(view_->customStylePath.get(), *stored);
    // The stored path is no longer the file in the temporary folder, so it is removed here. The
    // error code overload keeps a failed removal from throwing.
    std::error_code ignored;
    fs::remove(*stored, ignored);
}

}  // namespace
