/*
 * Runs the settings form in a headless window and checks what its actions do to the screen, to the
 * stored preferences and to files on disk. A test writes its files, queues open panel answers,
 * opens the form and clicks controls by label; settle() then waits for background work, delivers
 * its results and renders again. Checks read the text dump, the window's node tree, the view's own
 * fields and the shared preferences. Preferences and the presenter are shared by the whole
 * process, so the fixture resets them on both sides of each test. The derived fixtures add image
 * folder rows and a diagnostics run that must end before teardown.
 */
#include "host/settings_view.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bindings/druvo_interface.h"
#include "eventually.h"
#include "host/diagnostics_view.h"
#include "host/folder_grants.h"
#include "host/host_preferences.h"
#include "host/lumetta_style_importer.h"
#include "host/style_manager.h"
#include "platform/notifications.h"
#include "platform/queues.h"
#include "platform/ui/form_runtime.h"
#include "platform/ui/open_panel.h"
#include "platform/workspace.h"
#include "preview/local_image_access.h"
#include "preview/ltql_preferences.h"
#include "scoped_env.h"
#include "temp_folder.h"
#include "ui_test_queue.h"

namespace fs = std::filesystem;
namespace ui = platform::ui::form;
namespace importer = LTQLLumettaStyleImporter;
using LTQLLocalImageAccess::Slot;

namespace {

// A file that cannot be opened reads as an empty string, so a missing copy fails the comparison
// with its expected text instead of throwing.
std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the missing parent folders and replaces an existing file. The stream is a temporary,
// closed at the end of its statement, so the content is written out before the path is returned.
// Returning the path lets a test create a file and name it in one expression.
fs::path writeFile(const fs::path &path, const std::string &content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// Every test opens the form in a window of the headless runtime, with a
// home folder of its own, no custom style, no styles folder grant, no image
// grants and no Custom Styles folder; open panels are answered from a
// script the test writes.
class SettingsActionsTest : public ::testing::Test {
protected:
    // The members are already built here, so HOME points into the test's own folder before reset()
    // asks for the styles folder.
    void SetUp() override {
        reset();
        platform::ui::setOpenPanelPresenter(&panels_);
    }
    // The order matters: windows close first, then blocks still on the main queue run while the
    // scripted presenter is installed. The presenter is a pointer to a member, so it has to be
    // taken out before the fixture is destroyed.
    void TearDown() override {
        app().closeAllWindows();
        queue_.drain();
        platform::ui::setOpenPanelPresenter(nullptr);
        reset();
    }
    // Puts the process-wide state back to a first start. It runs before and after each test, so a
    // test that fails halfway leaves nothing for the next one.
    static void reset() {
        platform::SettingsSuite suite = LTQLPreferences::sharedSuite();
        suite.remove("useCustomStyle");
        suite.remove("customStylePath");
        suite.remove(importer::stylesFolderBookmarkKey);
        LTQLLocalImageAccess::saveFolderBookmarks({});
        std::error_code ignored;
        // The error code overload keeps a failed removal from throwing out of SetUp or TearDown; a
        // folder that does not exist is no error to begin with.
        fs::remove_all(LTQLPreferences::customStylesFolderURL(), ignored);
    }

    static ui::Application &app() { return ui::Application::shared(); }
    static std::string page() { return ui::dump(app()); }
    // Looks for a piece of the whole dump, not for a complete line. Callers end the piece with a
    // line break when nothing may follow: a search for Text "x" and a line break does not match
    // the same text tagged [red].
    static bool shows(const std::string &line) { return page().find(line) != std::string::npos; }

    // Replaces the view and window of an earlier call, so a test can open the form several times.
    // The view is kept beside the window so that tests can call its actions and read its fields
    // directly.
    void open() {
        view_ = std::make_shared<SettingsView>();
        window_ = app().openWindow("Settings", 520, 600, view_);
        settle();
    }
    // Imports copy on the global queue and answer on the main queue.
    void settle() {
        // A failed assertion here leaves settle() alone and not the calling test, which goes on
        // and reports its own failures as well.
        ASSERT_TRUE(test_support::eventually([] { return platform::GlobalQueue::shared().idle(); },
                                             std::chrono::seconds(30)));
        // The first drain delivers what the background work posted, the render then shows that
        // state, and the second drain runs what the render itself put on the queue. Without the
        // first one the tree would still show the state before the answer.
        queue_.drain();
        app().render();
        queue_.drain();
    }
    // Clicks the tab, button or toggle labelled `label` in the front sheet,
    // else the window, then lets every pass run.
    void click(const std::string &label) {
        // Works for labels that stand for one control. Where a label repeats, as Revoke and Grant…
        // do in the image rows, tests find the row first and click the id that buttonIn() gives.
        const std::optional<std::string> id = app().findControl(label);
        ASSERT_TRUE(id) << label << "\n" << page();
        ASSERT_TRUE(app().click(*id)) << label;
        settle();
    }
    void openWithCustomStyle() {
        // Stored before the view is built, so the form starts with the custom style on and its
        // buttons can be clicked at once.
        ASSERT_TRUE(LTQLPreferences::sharedSuite().set("useCustomStyle", platform::SettingsValue(true)));
        open();
    }

    // The first node of the window's last tree `match` accepts, below `root`.
    static const ui::Node *first(const ui::Node &root,
                                 const std::function<bool(const ui::Node &)> &match) {
        // Searches depth first and tests a node before its children, so an outer match wins over
        // one nested in it. The result points into the window's tree, which is why tests copy an
        // id out as a string before they click.
        if (match(root)) return &root;
        for (const ui::Node &child : root.children) {
            if (const ui::Node *found = first(child, match)) return found;
        }
        return nullptr;
    }
    // Looks at the direct children of the window's root and gives null when no sheet is up, which
    // is how tests check that one has closed.
    const ui::Node *sheet() const {
        for (const ui::Node &child : window_->tree().children) {
            if (child.kind == ui::Kind::Sheet) return &child;
        }
        return nullptr;
    }
    // The row whose own id is `id` (the runtime prefixes its parents').
    const ui::Node *row(const std::string &id) const {
        // The slash makes the last part of the id match as a whole: "documents" finds a node
        // ending in "/documents" but not one ending in "/my-documents". Null means that the row is
        // not shown.
        return first(window_->tree(),
                     [&](const ui::Node &node) { return node.id.ends_with("/" + id); });
    }
    // Limits the search to one part of the tree, so a title that several rows share leads to the
    // button of the row passed in. Both kind and title must match exactly.
    static std::optional<std::string> buttonIn(const ui::Node &root, const std::string &title) {
        const ui::Node *found = first(root, [&](const ui::Node &node) {
            return node.kind == ui::Kind::Button && node.label == title;
        });
        return found ? std::optional<std::string>(found->id) : std::nullopt;
    }
    static std::vector<std::string> labels(const ui::Node &root) {
        std::vector<std::string> out;
        // The lambda calls itself through the captured name, so it needs a declared std::function
        // type; with auto it could not refer to itself. Nodes without a label are skipped, which
        // lets a row read as plain words, such as Documents, Granted, Revoke.
        const std::function<void(const ui::Node &)> walk = [&](const ui::Node &node) {
            if (!node.label.empty()) out.push_back(node.label);
            for (const ui::Node &child : node.children) walk(child);
        };
        walk(root);
        return out;
    }

    // Lumetta's own styles folder in the test's home.
    fs::path companionFolder() const {
        // Gives the path without creating it. Tests differ in whether this folder is missing,
        // empty or filled, and each sets that up for itself.
        return home_.path() / "Library/Application Support/Lumetta/Custom CSS Styles";
    }
    static fs::path customStyles() { return LTQLPreferences::customStylesFolderURL(); }

    // Paths are compared as text in many checks, so links in the temporary folders' own paths are
    // resolved at the start.
    test_support::TempFolder home_{"settings-actions-home", {.resolve_links = true}};
    test_support::TempFolder files_{"settings-actions-files", {.resolve_links = true}};
    // Must stay below home_: members are built in the order they are declared, and this one reads
    // the folder's path.
    test_support::ScopedEnv homeVariable_{"HOME", home_.path().string()};
    ui_test::ScopedMainQueue queue_;
    // Answers are queued with addAnswer() before the click that uses them. A panel that finds no
    // answer counts as cancelled. requests() keeps growing through a test, so tests with several
    // panels compare with an earlier count.
    platform::ui::ScriptedOpenPanelPresenter panels_;
    std::shared_ptr<SettingsView> view_;
    std::shared_ptr<ui::Window> window_;
};

// ---- Custom style ----------------------------------------------------------

TEST_F(SettingsActionsTest, CustomStyleSectionShowsThePathAndItsStatus) {
    const std::string inside = writeFile(customStyles() / "Mine.css", "body {}\n").string();
    struct Case {
        std::optional<std::string> stored;
        std::string caption;
        std::optional<std::string> status;
    };
    // Three states of the stored path: none, one that points at no file, and one of a file in the
    // Custom Styles folder. The first two each bring an orange status, the last brings none.
    const std::vector<Case> cases = {
        {std::nullopt, "No custom stylesheet selected yet.",
         "No custom CSS file selected. Select or import a stylesheet, or turn off Use Custom "
         "Style."},
        {files_.path() / "missing.css", (files_.path() / "missing.css").string(),
         "This CSS path is not readable by the Quick Look preview (it may live in the app "
         "sandbox). Re-import the file so it is copied into the shared folder."},
        {inside, inside, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.caption);
        // Stored before the form opens, so each pass checks what a newly opened form reads from
        // the preferences.
        LTQLPreferences::setCustomStylePath(c.stored);
        openWithCustomStyle();
        for (const char *button : {"Select…", "Import…", "From Lumetta…", "Reveal"}) {
            EXPECT_TRUE(app().findControl(button)) << button;
        }
        EXPECT_TRUE(shows("Text \"" + c.caption + "\"\n")) << page();
        if (c.status) {
            EXPECT_TRUE(shows("Text \"" + *c.status + "\" [orange]\n")) << page();
        } else {
            EXPECT_FALSE(shows("[orange]")) << page();
        }
        // The dump covers the whole application, so a window left open would mix this case's lines
        // into the search of the next.
        app().closeAllWindows();
    }
}

TEST_F(SettingsActionsTest, FromLumettaWithCompanionStylesOpensTheSheetAndReturnImports) {
    // Written in reverse order of name, so the list order checked below cannot come from the order
    // of creation.
    writeFile(companionFolder() / "Paper.css", "body { color: sepia; }\n");
    writeFile(companionFolder() / "Dark.css", "body { color: white; }\n");
    openWithCustomStyle();

    click("From Lumetta…");
    // With styles to offer, the button opens the sheet and asks for no folder first.
    EXPECT_TRUE(panels_.requests().empty());
    ASSERT_NE(sheet(), nullptr) << page();
    const ui::Node *list =
        first(*sheet(), [](const ui::Node &node) { return node.kind == ui::Kind::List; });
    ASSERT_NE(list, nullptr) << page();
    ASSERT_EQ(list->children.size(), 2u);
    const std::string dark = (companionFolder() / "Dark.css").string();
    EXPECT_EQ(list->children[0].text, dark);
    EXPECT_EQ(list->children[1].text, (companionFolder() / "Paper.css").string());
    // The first entry is selected from the start, so Return can import without a click in the
    // list.
    EXPECT_EQ(list->selection, dark);
    EXPECT_TRUE(buttonIn(*sheet(), "Select Folder…"));

    // Return imports the selected Dark.css: the sheet closes, the file is copied into Custom
    // Styles, and the preferences point at the copy and not at Lumetta's original.
    ASSERT_TRUE(app().pressKey(ui::KeyEquivalent::returnKey));
    settle();
    EXPECT_EQ(sheet(), nullptr) << page();
    EXPECT_FALSE(view_->showLumettaImportSheet.get());
    const std::string copy = (customStyles() / "Dark.css").string();
    EXPECT_EQ(LTQLPreferences::customStylePathValue(), copy);
    EXPECT_TRUE(LTQLPreferences::useCustomStyleValue());
    EXPECT_EQ(readFile(copy), "body { color: white; }\n");
    EXPECT_TRUE(shows("Text \"" + copy + "\"\n")) << page();
    EXPECT_FALSE(shows("[red]")) << page();
}

TEST_F(SettingsActionsTest, FromLumettaWithoutStylesGoesStraightToTheFolderOrFilePanel) {
    // Lumetta's folder is there but holds no style: the panel starts in it.
    fs::create_directories(companionFolder());
    openWithCustomStyle();

    // No answer is queued, so the panel is shown, recorded and then cancelled.
    click("From Lumetta…");
    EXPECT_EQ(sheet(), nullptr) << page();
    ASSERT_EQ(panels_.requests().size(), 1u);
    const platform::ui::OpenPanel &panel = panels_.requests().front();
    EXPECT_EQ(panel.message,
              "Select Lumetta's Custom CSS Styles folder to list styles, or choose a single .css "
              "file to import.");
    EXPECT_EQ(panel.prompt, "Select");
    // One panel takes either a folder, whose styles are then listed, or a single .css file, which
    // is imported straight away.
    EXPECT_TRUE(panel.canChooseFiles);
    EXPECT_TRUE(panel.canChooseDirectories);
    EXPECT_FALSE(panel.allowsMultipleSelection);
    EXPECT_EQ(panel.allowedFileExtensions, std::vector<std::string>{"css"});
    EXPECT_EQ(panel.directory, companionFolder());
    // Cancelled: nothing is stored.
    EXPECT_EQ(LTQLPreferences::customStylePathValue(), std::nullopt);
    EXPECT_FALSE(LTQLPreferences::sharedSuite().data(importer::stylesFolderBookmarkKey));
}

// The grant is kept before it is known whether the folder holds styles, so the bookmark resolves
// to it even though the search ends in an error message.
TEST_F(SettingsActionsTest, PickedFolderWithoutCssIsReportedAndStillGranted) {
    const fs::path folder = files_.path() / "Empty Styles";
    writeFile(folder / "notes.txt", "not a style\n");
    panels_.addAnswer(folder);
    openWithCustomStyle();

    click("From Lumetta…");
    EXPECT_TRUE(shows("Text \"No .css files found in that folder.\" [red]\n")) << page();
    EXPECT_EQ(sheet(), nullptr);
    EXPECT_EQ(importer::resolveStylesFolderBookmark(), folder);
}

TEST_F(SettingsActionsTest, PickedFolderWithCssIsListedInTheSheet) {
    const fs::path folder = files_.path() / "My Styles";
    writeFile(folder / "Ocean.css", "body {}\n");
    panels_.addAnswer(folder);
    openWithCustomStyle();

    click("From Lumetta…");
    ASSERT_NE(sheet(), nullptr) << page();
    const std::vector<std::string> shown = labels(*sheet());
    // A style is listed by its file name without the extension. The label beside it tells a folder
    // the user granted, "Lumetta (granted access)", from Lumetta's own folder, which is labelled
    // "Lumetta".
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Ocean"), shown.end()) << page();
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Lumetta (granted access)"), shown.end());
    EXPECT_FALSE(shows("[red]")) << page();
    EXPECT_EQ(importer::resolveStylesFolderBookmark(), folder);
}

// Picking a file skips the sheet and imports at once. The bookmark goes to the folder around the
// file, here Loose, not to the file itself.
TEST_F(SettingsActionsTest, PickedFileInTheCompanionPanelIsImported) {
    const fs::path file = writeFile(files_.path() / "Loose/Single.css", "h1 {}\n");
    panels_.addAnswer(file);
    openWithCustomStyle();

    click("From Lumetta…");
    EXPECT_EQ(sheet(), nullptr);
    EXPECT_EQ(LTQLPreferences::customStylePathValue(), (customStyles() / "Single.css").string());
    EXPECT_EQ(importer::resolveStylesFolderBookmark(), file.parent_path());
}

// "Select Folder…" in the sheet closes it and runs the panel on a later
// turn of the main queue, when the form may already be gone.
TEST_F(SettingsActionsTest, SheetFolderButtonRunsThePanelLaterOnlyWhileTheFormLives) {
    writeFile(companionFolder() / "Dark.css", "body {}\n");
    for (const bool formStays : {true, false}) {
        SCOPED_TRACE(formStays);
        openWithCustomStyle();
        // The presenter keeps the requests of the first pass, so each pass counts from here: the
        // first goes from 0 to 1, the second starts at 1 and must stay there.
        const std::size_t before = panels_.requests().size();
        click("From Lumetta…");
        ASSERT_NE(sheet(), nullptr);
        const std::optional<std::string> folderButton = buttonIn(*sheet(), "Select Folder…");
        ASSERT_TRUE(folderButton);
        // Clicked without settle(), because draining the queue would run the panel at once and
        // hide the moment in between, when the sheet is closed and no panel has been asked for.
        ASSERT_TRUE(app().click(*folderButton));
        EXPECT_FALSE(view_->showLumettaImportSheet.get());
        EXPECT_EQ(panels_.requests().size(), before);
        if (!formStays) {
            app().closeAllWindows();
            // The fixture holds references of its own to the window and the view. Both must go as
            // well, or the view would still be alive when the queued block runs.
            window_.reset();
            view_.reset();
        }
        queue_.drain();
        EXPECT_EQ(panels_.requests().size(), before + (formStays ? 1 : 0));
        app().closeAllWindows();
    }
}

TEST_F(SettingsActionsTest, ImportCopiesTheFileInAndItsFolderHeadsTheNextDiscovery) {
    const fs::path theme = files_.path() / "theme";
    const fs::path source = writeFile(theme / "Ocean.css", "body { color: navy; }\n");
    // A second style beside the imported one: it can turn up in the discovery below only if the
    // import granted the whole folder.
    writeFile(theme / "Zed.css", "body {}\n");
    // Lumetta has a style of the same name: the imported folder's wins.
    writeFile(companionFolder() / "ocean.css", "body {}\n");
    writeFile(companionFolder() / "Paper.css", "body {}\n");
    open();
    ASSERT_FALSE(LTQLPreferences::useCustomStyleValue());

    // The action turns the custom style on; its button is shown from then on.
    panels_.addAnswer(source);
    // Called on the view because the custom style is still off and its buttons are not shown yet.
    view_->importCustomStyleFile();
    settle();
    ASSERT_EQ(panels_.requests().size(), 1u);
    const platform::ui::OpenPanel &panel = panels_.requests().front();
    EXPECT_EQ(panel.message, "Choose a CSS file for custom preview styling");
    EXPECT_TRUE(panel.canChooseFiles);
    EXPECT_FALSE(panel.canChooseDirectories);
    EXPECT_EQ(panel.allowedFileExtensions, std::vector<std::string>{"css"});

    const std::string copy = (customStyles() / "Ocean.css").string();
    EXPECT_TRUE(LTQLPreferences::useCustomStyleValue());
    EXPECT_EQ(LTQLPreferences::customStylePathValue(), copy);
    EXPECT_EQ(readFile(copy), "body { color: navy; }\n");
    EXPECT_TRUE(shows("Toggle \"Use Custom Style\" = on\n")) << page();
    EXPECT_TRUE(shows("Text \"" + copy + "\"\n")) << page();
    // Importing a file also remembers the folder it came from, and the next discovery reads that
    // folder along with Lumetta's own.
    EXPECT_EQ(importer::resolveStylesFolderBookmark(), theme);

    const std::vector<LTQLLumettaStyleCandidate> found = importer::discoverCompanionStyles();
    // The entries are ordered by name across both folders, so Paper from Lumetta stands between
    // Ocean and Zed. Names that differ only in case count as the same style: ocean.css is dropped
    // in favour of the granted folder's Ocean.css.
    const std::vector<LTQLLumettaStyleCandidate> expected = {
        {source.string(), "Ocean", source, "Lumetta (granted access)"},
        {(companionFolder() / "Paper.css").string(), "Paper", companionFolder() / "Paper.css",
         "Lumetta"},
        {(theme / "Zed.css").string(), "Zed", theme / "Zed.css", "Lumetta (granted access)"},
    };
    EXPECT_EQ(found, expected);

    // Through the button, the same file again: a second copy, never over the first.
    panels_.addAnswer(source);
    click("Import…");
    // A name already taken gets a number before the extension, so the second import of Ocean.css
    // becomes Ocean-1.css and the preferences move to the new copy.
    const std::string second = (customStyles() / "Ocean-1.css").string();
    EXPECT_EQ(LTQLPreferences::customStylePathValue(), second);
    EXPECT_TRUE(shows("Text \"" + second + "\"\n")) << page();
    EXPECT_EQ(readFile(copy), "body { color: navy; }\n");
}

// A pipe among Lumetta's styles would hold the copy for ever: importing it
// from the sheet is refused, in red, and the style in use stays.
TEST_F(SettingsActionsTest, ImportOfAPipeFromTheSheetIsRefusedWithAMessage) {
    fs::create_directories(companionFolder());
    // The pipe is listed because of its .css name and is the sole entry, so Return below tries to
    // import it.
    ASSERT_EQ(::mkfifo((companionFolder() / "Pipe.css").c_str(), 0600), 0);
    openWithCustomStyle();
    click("From Lumetta…");
    ASSERT_NE(sheet(), nullptr) << page();
    ASSERT_TRUE(app().pressKey(ui::KeyEquivalent::returnKey));
    // An import that did open the pipe would block a worker, and the wait for an idle global queue
    // would fail after 30 seconds.
    settle();
    const std::string message =
        make_error_code(LTQLStyleManager::ImportCustomStyleError::notARegularFile).message();
    EXPECT_TRUE(shows("Text \"" + message + "\" [red]\n")) << page();
    EXPECT_EQ(LTQLPreferences::customStylePathValue(), std::nullopt);
}

TEST_F(SettingsActionsTest, SelectRefusesAFileOutsideCustomStylesAndTakesOneInside) {
    const fs::path outside = writeFile(files_.path() / "Outside.css", "body {}\n");
    open();
    const std::string refused(LTQLStyleManager::description(
        LTQLStyleManager::SelectCustomStyleError::outsideCustomStylesFolder));

    // With the custom style off, a refused file leaves it off.
    panels_.addAnswer(outside);
    view_->chooseExistingCustomStyle();
    settle();
    EXPECT_TRUE(shows("Text \"" + refused + "\" [red]\n")) << page();
    EXPECT_FALSE(LTQLPreferences::useCustomStyleValue());
    // A missing key also reads as off, so the value alone cannot tell whether the refused choice
    // wrote anything. The key itself has to be absent.
    const std::vector<std::string> stored = LTQLPreferences::sharedSuite().keys();
    EXPECT_EQ(std::find(stored.begin(), stored.end(), "useCustomStyle"), stored.end());
    EXPECT_EQ(LTQLPreferences::customStylePathValue(), std::nullopt);
    ASSERT_EQ(panels_.requests().size(), 1u);
    const platform::ui::OpenPanel &panel = panels_.requests().front();
    EXPECT_EQ(panel.directory, customStyles());
    EXPECT_EQ(panel.prompt, "Select");
    EXPECT_EQ(panel.message, "Choose an existing CSS file from the Custom Styles folder");
    EXPECT_TRUE(panel.canChooseFiles);
    EXPECT_FALSE(panel.canChooseDirectories);
    EXPECT_EQ(panel.allowedFileExtensions, std::vector<std::string>{"css"});
    // The panel starts in a folder that exists.
    EXPECT_TRUE(fs::is_directory(customStyles()));

    // With it on, a refused file leaves it on.
    const std::optional<std::string> toggle = app().findControl("Use Custom Style");
    ASSERT_TRUE(toggle);
    // The form is already open, so the switch goes through its control and not through the
    // preferences.
    ASSERT_TRUE(app().toggle(*toggle, true));
    settle();
    panels_.addAnswer(outside);
    click("Select…");
    EXPECT_TRUE(shows("Text \"" + refused + "\" [red]\n")) << page();
    EXPECT_TRUE(LTQLPreferences::useCustomStyleValue());
    EXPECT_EQ(LTQLPreferences::customStylePathValue(), std::nullopt);

    const fs::path inside = writeFile(customStyles() / "Chosen.css", "body {}\n");
    panels_.addAnswer(inside);
    click("Select…");
    // The stored path is the canonical one, with links resolved, so the expected text is built the
    // same way.
    const std::string chosen = fs::canonical(inside).string();
    EXPECT_EQ(LTQLPreferences::customStylePathValue(), chosen);
    EXPECT_TRUE(shows("Text \"" + chosen + "\"\n")) << page();
    // A choice that works also clears the message left by the refused one.
    EXPECT_FALSE(shows("[red]")) << page();
}

TEST_F(SettingsActionsTest, RevealMakesTheMissingFolderAndShowsIt) {
    // Takes the place of the real workspace while in scope and records the calls, so no file
    // manager opens.
    const platform::ScopedRecordingWorkspace workspace;
    openWithCustomStyle();
    ASSERT_FALSE(fs::exists(customStyles()));

    click("Reveal");
    EXPECT_TRUE(fs::is_directory(customStyles()));
    // Compares the complete list, so a second call or one of another kind would fail too.
    EXPECT_EQ(workspace->records(),
              (std::vector<platform::RecordingWorkspace::Record>{
                  {platform::RecordingWorkspace::Call::revealFolder, customStyles().string()}}));
    EXPECT_TRUE(panels_.requests().empty());
}

// ---- Local images ------------------------------------------------------------

class SettingsActionsLocalImagesTest : public SettingsActionsTest {
protected:
    void openPreview() {
        open();
        click("Preview");
    }
    fs::path makeFolder(const std::string &name) const {
        const fs::path folder = files_.path() / name;
        fs::create_directories(folder);
        return folder;
    }
    // The labels of the slot row, in order.
    std::vector<std::string> slotRow(const std::string &raw) const {
        const ui::Node *found = row(raw);
        // A row that is not shown gives an empty list, so the comparison fails with a readable
        // difference and no null pointer is followed.
        return found ? labels(*found) : std::vector<std::string>{};
    }
};

TEST_F(SettingsActionsLocalImagesTest, SlotGrantShowsOnlyInItsSlotRow) {
    const fs::path folder = makeFolder("My Documents");
    // The id decides where a grant belongs: "documents" is the id of a slot, so the grant fills
    // that row whatever the folder is called.
    ASSERT_EQ(LTQLLocalImageAccess::saveFolderGrant(folder, "documents"), std::nullopt);
    openPreview();

    EXPECT_EQ(slotRow("desktop"), (std::vector<std::string>{"Desktop", "Grant…"}));
    EXPECT_EQ(slotRow("documents"), (std::vector<std::string>{"Documents", "Granted", "Revoke"}));
    EXPECT_EQ(slotRow("downloads"), (std::vector<std::string>{"Downloads", "Grant…"}));
    // Listed as a granted folder, but never shown as a folder row of its own.
    ASSERT_EQ(view_->grantedImageFolders.get().size(), 1u);
    EXPECT_FALSE(shows(folder.string())) << page();
    EXPECT_FALSE(shows("My Documents")) << page();

    // Taken from the row, because the other rows have buttons with titles of their own kind and a
    // search by label alone could not say which slot is meant.
    const std::optional<std::string> revoke = buttonIn(*row("documents"), "Revoke");
    ASSERT_TRUE(revoke);
    ASSERT_TRUE(app().click(*revoke));
    settle();
    EXPECT_EQ(slotRow("documents"), (std::vector<std::string>{"Documents", "Grant…"}));
    EXPECT_FALSE(LTQLLocalImageAccess::isSlotGranted(Slot::documents));
}

TEST_F(SettingsActionsLocalImagesTest, GrantOfASlotAsksForItsFolder) {
    // Not the real Documents folder: the panel starts in the standard one, but the folder picked
    // there is what the slot is granted.
    const fs::path folder = makeFolder("Docs");
    panels_.addAnswer(folder);
    openPreview();

    const std::optional<std::string> grant = buttonIn(*row("documents"), "Grant…");
    ASSERT_TRUE(grant);
    ASSERT_TRUE(app().click(*grant));
    settle();
    ASSERT_EQ(panels_.requests().size(), 1u);
    const platform::ui::OpenPanel &panel = panels_.requests().front();
    EXPECT_EQ(panel.message, "Select your Documents folder so Quick Look can show local images there.");
    EXPECT_EQ(panel.prompt, "Grant Access");
    EXPECT_FALSE(panel.canChooseFiles);
    EXPECT_TRUE(panel.canChooseDirectories);
    EXPECT_FALSE(panel.allowsMultipleSelection);
    EXPECT_EQ(panel.directory, LTQLLocalImageAccess::standardFolder(Slot::documents).value());

    EXPECT_EQ(slotRow("documents"), (std::vector<std::string>{"Documents", "Granted", "Revoke"}));
    EXPECT_TRUE(LTQLLocalImageAccess::isSlotGranted(Slot::documents));
    EXPECT_FALSE(LTQLLocalImageAccess::isSlotGranted(Slot::desktop));
    EXPECT_FALSE(shows(folder.string())) << page();
}

TEST_F(SettingsActionsLocalImagesTest, AddedFolderGetsARowThatRevokes) {
    const fs::path folder = makeFolder("Notes");
    panels_.addAnswer(folder);
    openPreview();

    click("Add Folder…");
    ASSERT_EQ(panels_.requests().size(), 1u);
    EXPECT_EQ(panels_.requests().front().message,
              "Select a folder that contains Markdown files and their local images.");
    EXPECT_EQ(panels_.requests().front().prompt, "Grant Access");
    EXPECT_TRUE(panels_.requests().front().canChooseDirectories);
    ASSERT_EQ(view_->grantedImageFolders.get().size(), 1u);
    // The id is made when the folder is granted, so the test reads it back and checks just its
    // prefix before using it to find the row.
    const std::string id = view_->grantedImageFolders.get().front().id;
    EXPECT_TRUE(id.starts_with("custom-")) << id;
    EXPECT_EQ(slotRow(id), (std::vector<std::string>{"Notes", folder.string(), "Revoke"}));
    // An added folder must not count as a grant for one of the fixed slots.
    for (const Slot slot : LTQLLocalImageAccess::allSlots) {
        EXPECT_FALSE(LTQLLocalImageAccess::isSlotGranted(slot));
    }

    const std::optional<std::string> revoke = buttonIn(*row(id), "Revoke");
    ASSERT_TRUE(revoke);
    ASSERT_TRUE(app().click(*revoke));
    settle();
    EXPECT_EQ(row(id), nullptr);
    EXPECT_FALSE(shows(folder.string())) << page();
    EXPECT_TRUE(LTQLLocalImageAccess::grantedFolderBookmarks().empty());
}

TEST_F(SettingsActionsLocalImagesTest, AFolderThatCannotBeGrantedIsReportedInRed) {
    // A name that is not UTF-8 cannot be kept in a bookmark.
    const fs::path bad = makeFolder("bad\xff");
    panels_.addAnswer(bad);
    openPreview();

    click("Add Folder…");
    ASSERT_TRUE(view_->imageAccessError.get()) << page();
    // Accepts red text of whatever wording, since the message itself is not what this test
    // settles.
    EXPECT_TRUE(shows(" [red]\n")) << page();
    EXPECT_TRUE(LTQLLocalImageAccess::grantedFolderBookmarks().empty());

    // The next grant that works clears it.
    panels_.addAnswer(makeFolder("Good"));
    // The error belongs to the last attempt, so a grant that succeeds must empty it again.
    click("Add Folder…");
    EXPECT_EQ(view_->imageAccessError.get(), std::nullopt);
    EXPECT_FALSE(shows("[red]")) << page();
}

// A cancelled panel leaves every setting, grant and path as it was, and
// only clears the message of the section.
TEST_F(SettingsActionsTest, CancelledPanelsChangeNothing) {
    // The test starts with a style and a grant in place, because a cancel that wrongly cleared
    // something would go unnoticed on empty settings.
    const std::string inside = writeFile(customStyles() / "Kept.css", "body {}\n").string();
    LTQLPreferences::setCustomStylePath(inside);
    const fs::path granted = files_.path() / "Granted";
    fs::create_directories(granted);
    ASSERT_EQ(LTQLLocalImageAccess::saveFolderGrant(granted, "custom-kept"), std::nullopt);
    const LTQLLocalImageAccess::BookmarkStore grants = LTQLLocalImageAccess::grantedFolderBookmarks();

    struct Case {
        std::string tab;
        std::string button;
        std::optional<std::string> row;  // the row the button is in, by id
    };
    const std::vector<Case> cases = {
        {"Processor", "Select…", std::nullopt},
        {"Processor", "Import…", std::nullopt},
        {"Processor", "From Lumetta…", std::nullopt},
        {"Preview", "Grant…", "desktop"},
        {"Preview", "Add Folder…", std::nullopt},
    };
    openWithCustomStyle();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button);
        click(c.tab);
        // Both sections get a message before every click, so each pass can tell the one that is
        // cleared from the one that must stay.
        view_->importError.set("earlier style message");
        view_->imageAccessError.set("earlier image message");
        settle();
        const std::size_t before = panels_.requests().size();
        // Several slot rows have a Grant… button, so that case goes through its row; the other
        // titles are clicked by label.
        if (c.row) {
            const ui::Node *found = row(*c.row);
            ASSERT_NE(found, nullptr);
            const std::optional<std::string> id = buttonIn(*found, c.button);
            ASSERT_TRUE(id);
            ASSERT_TRUE(app().click(*id));
            settle();
        } else {
            click(c.button);
        }
        // Shows that a panel was really asked for and then cancelled; otherwise a button that did
        // nothing would pass the checks below.
        EXPECT_EQ(panels_.requests().size(), before + 1);
        EXPECT_EQ(sheet(), nullptr);
        EXPECT_TRUE(LTQLPreferences::useCustomStyleValue());
        EXPECT_EQ(LTQLPreferences::customStylePathValue(), inside);
        EXPECT_EQ(view_->customStylePath.get(), inside);
        EXPECT_FALSE(LTQLPreferences::sharedSuite().data(importer::stylesFolderBookmarkKey));
        EXPECT_EQ(LTQLLocalImageAccess::grantedFolderBookmarks(), grants);
        ASSERT_EQ(view_->grantedImageFolders.get().size(), 1u);
        EXPECT_EQ(view_->grantedImageFolders.get().front().id, "custom-kept");
        // The message of the section the button is in goes; the other stays.
        const bool styleSection = c.tab == "Processor";
        // For Select… on the Processor tab styleSection is true: the style message must be gone
        // and the image message still there. For Grant… on the Preview tab it is the other way
        // round.
        EXPECT_EQ(view_->importError.get().has_value(), !styleSection);
        EXPECT_EQ(view_->imageAccessError.get().has_value(), styleSection);
    }
}

// ---- About -------------------------------------------------------------------

TEST_F(SettingsActionsTest, AboutShowsTheVersionsTheFolderAndTheWendlowButtons) {
    // The desktop's own lookup, in a data folder of this test's.
    test_support::TempFolder data("settings-actions-data");
    const test_support::ScopedEnv dataHome("XDG_DATA_HOME", data.path().string());
    // Points at a folder that is never created, so applications installed on the machine running
    // the test cannot make the Open button appear.
    const test_support::ScopedEnv dataDirs("XDG_DATA_DIRS", (data.path() / "none").string());
    const fs::path entry = data.path() / "applications/com.corbelworks.QuickLookWendlow.desktop";
    open();
    click("About");

    // The label and its value must be neighbouring lines at the same depth, so a version shown
    // elsewhere on the page does not count.
    EXPECT_TRUE(shows("    Text \"Druvo Version\"\n    Text \"" + Druvo::version() + "\"\n")) << page();
    EXPECT_TRUE(shows("    Text \"App Support\"\n    Text \"" +
                      LTQLPreferences::sharedSupportFolderURL().string() + "\"\n"))
        << page();
    EXPECT_TRUE(app().findControl("Diagnose Quick Look…"));
    EXPECT_TRUE(app().findControl("Get Quick Look Wendlow…"));
    EXPECT_FALSE(app().findControl("Open Quick Look Wendlow…"));

    writeFile(entry, "[Desktop Entry]\nType=Application\nName=Quick Look Wendlow\nExec=true\n");
    // The form stays open and nothing is clicked: rendering again is enough for the lookup to
    // notice the new entry, and later its removal.
    settle();
    EXPECT_TRUE(app().findControl("Get Quick Look Wendlow…"));
    EXPECT_TRUE(app().findControl("Open Quick Look Wendlow…")) << page();

    fs::remove(entry);
    settle();
    EXPECT_FALSE(app().findControl("Open Quick Look Wendlow…")) << page();
}

TEST_F(SettingsActionsTest, WendlowButtonsGoToTheWorkspace) {
    const platform::ScopedRecordingWorkspace workspace;
    // Registers the application with the recorder, so the Open button is shown without a desktop
    // entry on disk.
    workspace->installApplication(LTQLDiagnostics::wendlowBundleID, "/apps/wendlow.desktop");
    open();
    click("About");
    click("Get Quick Look Wendlow…");
    click("Open Quick Look Wendlow…");
    using platform::RecordingWorkspace;
    // The records follow the order of the clicks, first the download page and then the
    // application.
    EXPECT_EQ(workspace->records(),
              (std::vector<RecordingWorkspace::Record>{
                  {RecordingWorkspace::Call::openURL, std::string(LTQLDiagnostics::wendlowDownloadURL()),
                   true},
                  {RecordingWorkspace::Call::openApplication, "/apps/wendlow.desktop", false}}));
}

// The diagnostics sheet starts a live pluginkit run on the global queue:
// pluginkit is missing so that it fails fast, and each test ends only after
// the run and what it hands back to the main queue.
class SettingsActionsDiagnosticsTest : public SettingsActionsTest {
protected:
    void TearDown() override {
        // An expectation and not an assertion, because a timeout must not skip the rest: the base
        // teardown still has to close the windows and take out the presenter.
        EXPECT_TRUE(test_support::eventually([] { return platform::GlobalQueue::shared().idle(); },
                                             std::chrono::seconds(30)));
        queue_.drain();
        SettingsActionsTest::TearDown();
    }
    // A sheet alone is not enough, since the Lumetta import uses one too; its title text tells
    // them apart.
    bool showsDiagnostics() const {
        const ui::Node *shown = sheet();
        return shown && first(*shown, [](const ui::Node &node) {
                   return node.kind == ui::Kind::Text && node.label == "Diagnose Quick Look";
               });
    }

    test_support::TempFolder tools_{"settings-actions-tools"};
    // The folder exists but the tool in it is never created, so starting it fails whatever the
    // machine has installed. It stands below tools_ because it uses that path.
    test_support::ScopedEnv pluginkit_{"LUMETTA_PLUGINKIT", (tools_.path() / "no-pluginkit").string()};
};

TEST_F(SettingsActionsDiagnosticsTest, ButtonOrNotificationPresentsTheSheetAndDoneOrEscapeCloses) {
    struct Case {
        std::string name;
        std::function<void()> present;
        std::function<void()> close;
    };
    // Each way in is paired with a way out. Both run on the same open form, so the second pass
    // also shows that the sheet can come back after it was closed.
    const std::vector<Case> cases = {
        {"button, Done", [this] { click("Diagnose Quick Look…"); }, [this] { click("Done"); }},
        {"notification, Escape",
         [this] {
             platform::InProcessNotificationCenter::shared().post(
                 LTQLHost::kShowDiagnosticsNotification);
             settle();
         },
         [this] {
             ASSERT_TRUE(app().pressKey(ui::KeyEquivalent::escapeKey));
             settle();
         }},
    };
    open();
    click("About");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Checked before presenting, so a sheet left over from the pass before cannot pass for a
        // new one.
        ASSERT_FALSE(showsDiagnostics());
        c.present();
        EXPECT_TRUE(view_->showDiagnostics.get());
        EXPECT_TRUE(showsDiagnostics()) << page();
        // The run fails without pluginkit and its result arrives while shown.
        ASSERT_TRUE(test_support::eventually(
            [] { return platform::GlobalQueue::shared().idle(); }, std::chrono::seconds(30)));
        // Hands the failed run's result to the form while the sheet is up; the sheet has to
        // survive that and close only when told to.
        settle();
        EXPECT_TRUE(showsDiagnostics()) << page();
        c.close();
        EXPECT_FALSE(view_->showDiagnostics.get());
        EXPECT_EQ(sheet(), nullptr) << page();
    }
}

}  // namespace
