// The form model's GTK window system, loaded as the program loads it (the
// module resolves the model from this executable), on a virtual display:
// the real widgets drive the model, passes update them in place, sheets,
// menus, the clipboard, pictures and the open panel.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/form.h"
#include "platform/ui/form_gtk/node_mirror.h"
#include "platform/ui/form_runtime.h"
#include "platform/ui/form_window_system.h"
#include "platform/ui/open_panel.h"
#include "scoped_env.h"
#include "temp_folder.h"

namespace {

using namespace platform::ui::form;
using platform::ui::form::gtk::kNodeIdKey;
using test_support::ScopedEnv;
using test_support::TempFolder;

// ---- Driving GLib's loop ---------------------------------------------------------

template <class Condition>
bool spinUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // The steady clock keeps the limit right when the wall clock is changed. The condition is
    // tested before the time, so one that already holds succeeds whatever the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // The iteration must not block, or a quiet loop would keep the deadline from being looked
        // at. The sleep of one millisecond comes only when nothing was dispatched, which keeps the
        // wait from using a whole processor.
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    return true;
}

// Runs the passes asked for and the events they raise.
void settle() {
    // Passes come first, because they make and change the widgets whose events the second loop
    // then handles. That loop ends as soon as GLib has nothing ready, so a timer still running is
    // not waited for.
    ASSERT_TRUE(spinUntil([] { return !Application::shared().needsRender(); }));
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// ---- Finding widgets -------------------------------------------------------------

GtkWidget *findWidget(GtkWidget *widget, const std::function<bool(GtkWidget *)> &matches) {
    // The widget itself is tested before its children, depth first. Of two nested matches the
    // outer one is returned, and a search can return the widget it started from.
    if (matches(widget)) return widget;
    for (GtkWidget *child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child)) {
        if (GtkWidget *found = findWidget(child, matches)) return found;
    }
    return nullptr;
}

GtkWidget *findInToplevels(const std::function<bool(GtkWidget *)> &matches) {
    // GTK owns this list, so it is not released here.
    GListModel *toplevels = gtk_window_get_toplevels();
    GtkWidget *found = nullptr;
    for (guint i = 0; i < g_list_model_get_n_items(toplevels) && !found; ++i) {
        auto *window = GTK_WIDGET(g_list_model_get_item(toplevels, i));
        found = findWidget(window, matches);
        // Getting an item adds a reference, which is given back at once. The widget returned is
        // therefore only borrowed: it lasts as long as its window keeps it, and a test that needs
        // it after a pass looks it up again or marks it.
        g_object_unref(window);
    }
    return found;
}

// The widget showing the node with this identity.
GtkWidget *widgetOf(const std::string &id) {
    return findInToplevels([&](GtkWidget *widget) {
        // A widget that shows no node has no such data and yields null, which must be ruled out
        // before the text is compared.
        const auto *shown =
            static_cast<const char *>(g_object_get_data(G_OBJECT(widget), kNodeIdKey));
        return shown && id == shown;
    });
}

// The widget of a GTK type inside the node's widget.
GtkWidget *controlOf(const std::string &id, GType type) {
    // The node's widget may be the control itself or a container around it; the search covers
    // both, as it starts with the node's widget.
    GtkWidget *node = widgetOf(id);
    if (!node) return nullptr;
    return findWidget(
        node, [type](GtkWidget *widget) { return G_TYPE_CHECK_INSTANCE_TYPE(widget, type); });
}

// The pointer leads into the tree given and is good only while that tree stands. A pass can
// replace the tree, so the tests keep copies of ids and not nodes.
const Node *firstNode(const Node &root, Kind kind) {
    if (root.kind == kind) return &root;
    for (const Node &child : root.children) {
        if (const Node *found = firstNode(child, kind)) return found;
    }
    return nullptr;
}

std::string idOfFirst(const Window &window, Kind kind) {
    const Node *node = firstNode(window.tree(), kind);
    // A missing node gives a text that is readable in a failure message, in place of a null
    // pointer that would be dereferenced.
    return node ? node->id : "<none>";
}

// ---- The toy form ------------------------------------------------------------------

class Toy : public View {
public:
    // Describes the form from the current state. The closures hold a plain pointer to the view, so
    // the view has to outlive the nodes made here.
    Node body() override {
        Node form = Form({
            Toggle("Enabled", enabled.binding()),
            Picker("Flavour", {{"apple", "Apple"}, {"pear", "Pear"}}, flavour.binding()),
            Button("Count", [this] { ++clicks; }),
            TextEditor(notes.binding()),
        });
        // The sheet is tied to a state in both directions: setting it shows the sheet, and the
        // Close button or a dismissal by the window system sets it back. The ideal size is what
        // the sheet test expects as the window's default size.
        return std::move(form).sheet(sheetShown.binding(), [this] {
            return VStack({Text("A sheet"), Button("Close", [this] { sheetShown.set(false); })})
                .withIdealSize(330, 270);
        });
    }

    State<bool> enabled{false};
    State<std::string> flavour{"apple"};
    State<std::string> notes;
    State<bool> sheetShown{false};
    // A plain counter and no State: the tests read it directly to tell one click from two.
    int clicks = 0;
};

// The window system of the process: GTK opens its display once.
bool displayOpened = false;

// Loads the window system on the first call and hands out the same one after that. A failed load
// is kept as well: later calls return null again with the same reason.
WindowSystem *windowSystem(std::string *whyNot = nullptr) {
    // Declared before the system, whose initializer writes into it.
    static std::string reason;
    static std::unique_ptr<WindowSystem> system = [] {
        // The module's path is set only for the time of the load, so the loading tests can put
        // their own in its place.
        ScopedEnv module("LUMETTA_FORM_GTK_MODULE", LUMETTA_FORM_GTK_MODULE_PATH);
        // Set before the attempt and not after its success, since a load that fails may already
        // have opened the display.
        displayOpened = true;
        return loadWindowSystem(reason);
    }();
    if (whyNot) *whyNot = reason;
    return system.get();
}

// Runs first: a process that has opened a display cannot lose it again.
TEST(FormGtkLoading, WithoutDisplayTheModuleSaysSo) {
    // Another test order, as with shuffling, can open the display before this test runs.
    if (displayOpened) GTEST_SKIP() << "a display is open in this process already";
    ScopedEnv module("LUMETTA_FORM_GTK_MODULE", LUMETTA_FORM_GTK_MODULE_PATH);
    // GTK can reach a display through X11 or through Wayland, so both variables have to go.
    ScopedEnv display("DISPLAY", std::nullopt);
    ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    std::string reason;
    EXPECT_EQ(loadWindowSystem(reason), nullptr);
    EXPECT_EQ(reason, "no display");
}

TEST(FormGtkLoading, AMissingOrBrokenModuleIsReported) {
    // Declared first so that the folder and the broken module in it last through all cases.
    TempFolder folder("form-gtk-module");
    const std::string notALibrary = folder.write("lumetta-form-gtk.so", "not a library");
    const struct {
        std::string path;
        std::string reasonStart;
    } cases[] = {
        {(folder / "absent.so").string(),
         "the window module is missing (" + (folder / "absent.so").string()},
        {notALibrary, notALibrary},  // dlerror names the file
    };
    for (const auto &c : cases) {
        ScopedEnv module("LUMETTA_FORM_GTK_MODULE", c.path);
        std::string reason;
        EXPECT_EQ(loadWindowSystem(reason), nullptr) << c.path;
        // Searching backwards from position 0 can match only at the start, which makes this a test
        // for a prefix. What follows the prefix is left open, as the loader's own wording differs
        // between systems.
        EXPECT_EQ(reason.rfind(c.reasonStart, 0), 0U) << reason;
    }
}

class FormGtk : public ::testing::Test {
protected:
    // Leaves each test with one Toy window whose widgets exist. When the window system cannot be
    // loaded, the fatal failure here keeps the test's body from running.
    void SetUp() override {
        std::string reason;
        system_ = windowSystem(&reason);
        ASSERT_NE(system_, nullptr) << reason;
        Application &application = Application::shared();
        // Windows left by an earlier test go before the backend is set, so that it does not begin
        // by building them.
        application.closeAllWindows();
        application.setBackend(system_);
        toy_ = std::make_shared<Toy>();
        window_ = application.openWindow("Toy", 420, 360, toy_);
        // Opening changes only the model; the pass run here makes the widgets that the tests look
        // up.
        settle();
    }

    void TearDown() override {
        Application &application = Application::shared();
        application.closeAllWindows();
        application.render();  // the window system lets the windows go
        settle();
        // The backend is detached last, because it is needed in the pass above to destroy the GTK
        // windows.
        application.setBackend(nullptr);
    }

    std::string control(std::string_view label) {
        return Application::shared().findControl(label).value_or("<none>");
    }

    // Borrowed: windowSystem() owns it for the whole process, and all tests of this fixture share
    // it.
    WindowSystem *system_ = nullptr;
    // Kept here beside the window so that a test can change the view's state and read what the
    // widgets wrote into it.
    std::shared_ptr<Toy> toy_;
    std::shared_ptr<Window> window_;
};

TEST_F(FormGtk, TheWidgetsDriveTheModel) {
    GtkWidget *toggle = controlOf(control("Enabled"), GTK_TYPE_SWITCH);
    GtkWidget *picker = controlOf(idOfFirst(*window_, Kind::Picker), GTK_TYPE_DROP_DOWN);
    GtkWidget *button = controlOf(control("Count"), GTK_TYPE_BUTTON);
    GtkWidget *editor = controlOf(idOfFirst(*window_, Kind::TextEditor), GTK_TYPE_TEXT_VIEW);
    // All four are checked together before use, since the lookups answer null for a control that
    // was not built.
    ASSERT_TRUE(toggle && picker && button && editor);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(gtk_widget_get_root(toggle))), "Toy");

    // Activating a switch or a button plays its press first: the model
    // hears of it a moment later.
    gtk_widget_activate(toggle);
    gtk_widget_activate(button);
    // Positions follow the order of the picker's choices: 0 is "apple", 1 is "pear".
    gtk_drop_down_set_selected(GTK_DROP_DOWN(picker), 1);
    gtk_text_buffer_insert_at_cursor(gtk_text_view_get_buffer(GTK_TEXT_VIEW(editor)), "hello", -1);
    // Waits for the two delayed effects. The clicks are only asked to be above zero here; the
    // exact count is checked after settling, so a second click from the same press would show.
    EXPECT_TRUE(spinUntil([&] { return toy_->enabled.get() && toy_->clicks > 0; }));
    settle();

    EXPECT_TRUE(toy_->enabled.get());
    EXPECT_EQ(toy_->clicks, 1);
    EXPECT_EQ(toy_->flavour.get(), "pear");
    EXPECT_EQ(toy_->notes.get(), "hello");
    EXPECT_TRUE(gtk_switch_get_active(GTK_SWITCH(toggle)));
}

TEST_F(FormGtk, APassUpdatesTheSameWidgetsAndKeepsTyping) {
    // Taken once and used again after the pass, which also requires the node to keep its identity
    // between passes.
    const std::string editorId = idOfFirst(*window_, Kind::TextEditor);
    GtkWidget *toggle = controlOf(control("Enabled"), GTK_TYPE_SWITCH);
    GtkWidget *editor = controlOf(editorId, GTK_TYPE_TEXT_VIEW);
    ASSERT_TRUE(toggle && editor);
    // Marks, not addresses: a new widget could take a freed one's address.
    g_object_set_data(G_OBJECT(toggle), "test-mark", toggle);
    // The data belongs to the widget object, so a widget made anew would answer null for the mark.
    g_object_set_data(G_OBJECT(editor), "test-mark", editor);
    GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(editor));
    gtk_text_buffer_insert_at_cursor(buffer, "draft", -1);
    GtkTextIter cursor;
    // Offset 2 lies inside the word, between "dr" and "aft". Writing the text into the buffer
    // again would move the cursor away from there.
    gtk_text_buffer_get_iter_at_offset(buffer, &cursor, 2);
    gtk_text_buffer_place_cursor(buffer, &cursor);
    // Lets the typed text reach the model first, so the next pass finds the same text on both
    // sides and has no reason to touch the buffer.
    settle();

    toy_->enabled.set(true);  // a change by the model: another pass
    settle();

    GtkWidget *toggleAfter = controlOf(control("Enabled"), GTK_TYPE_SWITCH);
    GtkWidget *editorAfter = controlOf(editorId, GTK_TYPE_TEXT_VIEW);
    ASSERT_TRUE(toggleAfter && editorAfter);
    // The mark is compared with the address kept from before: equal means the same object, null a
    // new one.
    EXPECT_EQ(g_object_get_data(G_OBJECT(toggleAfter), "test-mark"), toggle);
    EXPECT_EQ(g_object_get_data(G_OBJECT(editorAfter), "test-mark"), editor);
    EXPECT_TRUE(gtk_switch_get_active(GTK_SWITCH(toggleAfter)));
    EXPECT_EQ(toy_->notes.get(), "draft");
    GtkTextIter insert;
    gtk_text_buffer_get_iter_at_mark(buffer, &insert, gtk_text_buffer_get_insert(buffer));
    EXPECT_EQ(gtk_text_iter_get_offset(&insert), 2);

    // A text the model changes itself replaces what is shown.
    toy_->notes.set("replaced");
    settle();
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    // GTK hands over a copy of the text, which has to be freed here.
    char *shown = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    EXPECT_STREQ(shown, "replaced");
    g_free(shown);
}

TEST_F(FormGtk, ThePickerShowsTheChoiceOfTheSelectionOrNone) {
    // "plum" is the tag of no choice, so the list shows no position for it. The order matters for
    // the picker that is changed: it goes from a choice to none, back to a choice, and to none
    // again.
    const struct {
        std::string selection;
        guint shown;
    } cases[] = {{"pear", 1},
                 {"plum", GTK_INVALID_LIST_POSITION},
                 {"apple", 0},
                 {"", GTK_INVALID_LIST_POSITION}};
    for (const auto &c : cases) {
        // A picker made with the selection, and one the model changes.
        auto made = std::make_shared<Toy>();
        // Set before the window opens, so that the widget is built with this selection and not
        // corrected later.
        made->flavour.set(c.selection);
        auto window = Application::shared().openWindow("Picker", 300, 200, made);
        toy_->flavour.set(c.selection);
        settle();
        // Both pickers face the same expectations: the one just made and the fixture's, which has
        // been updated through all cases so far. The id is taken from the window meant, because
        // the widget search covers all toplevels.
        for (const auto &[view, shownIn] : {std::pair{made, window}, std::pair{toy_, window_}}) {
            GtkWidget *picker = controlOf(idOfFirst(*shownIn, Kind::Picker), GTK_TYPE_DROP_DOWN);
            ASSERT_NE(picker, nullptr);
            EXPECT_EQ(gtk_drop_down_get_selected(GTK_DROP_DOWN(picker)), c.shown) << c.selection;
            EXPECT_EQ(view->flavour.get(), c.selection);  // showing none writes nothing
        }
        // Hides the extra window, so that the windows of the cases do not pile up.
        window->orderOut();
        settle();
    }
}

TEST_F(FormGtk, ASheetIsAModalWindowAndClosingItDismissesIt) {
    toy_->sheetShown.set(true);
    settle();
    // Copied while the sheet is up: after the dismissal the tree has no sheet node left to ask,
    // yet the id is still needed to show that its widget is gone.
    const std::string sheetId = idOfFirst(*window_, Kind::Sheet);
    GtkWidget *sheetContent = widgetOf(sheetId);
    ASSERT_NE(sheetContent, nullptr);
    // The sheet has a toplevel of its own, so the root of its content is the sheet's window and
    // not the form's.
    auto *sheet = GTK_WINDOW(gtk_widget_get_root(sheetContent));
    // The sheet's content is a VStack, so the first Form in the tree is the main window's.
    GtkWidget *windowContent = widgetOf(idOfFirst(*window_, Kind::Form));
    ASSERT_NE(windowContent, nullptr);
    auto *parent = GTK_WINDOW(gtk_widget_get_root(windowContent));
    EXPECT_NE(sheet, parent);
    EXPECT_TRUE(gtk_window_get_modal(sheet));
    EXPECT_EQ(gtk_window_get_transient_for(sheet), parent);
    int width = 0;
    int height = 0;
    gtk_window_get_default_size(sheet, &width, &height);
    EXPECT_EQ(width, 330);  // it opens at its content's ideal size
    EXPECT_EQ(height, 270);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(sheet)));

    // Goes through the window's close request, as its close button does, and so tests the way from
    // GTK back to the model.
    gtk_window_close(sheet);
    settle();
    // The dismissal wrote through the binding; if the state stayed true, the next pass would put
    // the sheet up again.
    EXPECT_FALSE(toy_->sheetShown.get());
    EXPECT_EQ(widgetOf(sheetId), nullptr);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(parent)));
}

// A row of buttons that flows: what does not fit goes on to the next line
// instead of widening the window; the buttons keep their widgets when the
// row is reordered, loses an item or stops flowing.
class ButtonRow : public View {
public:
    // The titles serve as ids, which lets a pass match each button with its widget wherever it
    // moves in the row. The row's fixed id keeps it the same node when it stops flowing.
    Node body() override {
        std::vector<Node> buttons;
        for (const std::string &title : titles.get()) buttons.push_back(Button(title, [] {}).withId(title));
        Node row = HStack(std::move(buttons));
        row.flows = flows.get();
        return VStack({std::move(row).withId("row")});
    }

    // Four titles that together are wider than the 240 the test's window is opened with, so the
    // row has to wrap.
    State<std::vector<std::string>> titles{
        std::vector<std::string>{"First choice", "Second choice", "Third choice", "Fourth choice"}};
    State<bool> flows{true};
};

TEST_F(FormGtk, AFlowingRowWrapsWithinTheWindow) {
    auto view = std::make_shared<ButtonRow>();
    auto window = Application::shared().openWindow("Row", 240, 200, view);
    settle();
    // The button of this title in the row's window.
    const auto button = [&](const std::string &title) -> GtkWidget * {
        // A lambda cannot call itself by name, so the search is held in a std::function it
        // captures.
        std::function<const Node *(const Node &)> find = [&](const Node &node) -> const Node * {
            if (node.kind == Kind::Button && node.label == title) return &node;
            for (const Node &child : node.children) {
                if (const Node *found = find(child)) return found;
            }
            return nullptr;
        };
        // Searched anew on each call, because the tree is not the same after a pass.
        const Node *node = find(window->tree());
        return node ? controlOf(node->id, GTK_TYPE_BUTTON) : nullptr;
    };
    // The upper edge of a button, measured from its window, so that buttons on different lines can
    // be compared. It is -1 when the button is missing or has no bounds yet.
    const auto top = [&](const std::string &title) {
        graphene_rect_t bounds;
        GtkWidget *widget = button(title);
        if (!widget || !gtk_widget_compute_bounds(widget, GTK_WIDGET(gtk_widget_get_root(widget)),
                                                  &bounds)) {
            return -1.0f;
        }
        return bounds.origin.y;
    };
    GtkWidget *first = button("First choice");
    ASSERT_NE(first, nullptr);
    // A widget has no width until GTK has laid it out, which can come later than the pass that
    // made it.
    ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_width(first) > 0; }));
    // A row that did not wrap would have forced the window wider than it was opened.
    EXPECT_EQ(gtk_widget_get_width(GTK_WIDGET(gtk_widget_get_root(first))), 240);
    // The y axis points down, so the greater value means a lower line.
    EXPECT_GT(top("Fourth choice"), top("First choice"));
    EXPECT_NE(gtk_widget_get_ancestor(first, GTK_TYPE_FLOW_BOX), nullptr);

    g_object_set_data(G_OBJECT(first), "test-mark", first);
    // The first order drops the third button and moves the first from place 0 to 2. The second
    // moves it back to 0, drops two others and brings the third back, so moving, removing and
    // adding are all covered.
    const std::vector<std::vector<std::string>> orders = {
        {"Fourth choice", "Second choice", "First choice"},
        {"First choice", "Third choice"},
    };
    for (const auto &order : orders) {
        view->titles.set(order);
        settle();
        ASSERT_NE(button("First choice"), nullptr);
        // The button was in each order, so it has to be the very widget marked above, only placed
        // elsewhere.
        EXPECT_EQ(g_object_get_data(G_OBJECT(button("First choice")), "test-mark"), first);
        for (const std::string &title : order) EXPECT_NE(button(title), nullptr) << title;
    }
    view->flows.set(false);  // the row is made again as a plain row
    settle();
    EXPECT_EQ(gtk_widget_get_ancestor(button("First choice"), GTK_TYPE_FLOW_BOX), nullptr);
    // The mark also survives the change of container: the button is moved out of the flow box and
    // not rebuilt.
    EXPECT_EQ(g_object_get_data(G_OBJECT(button("First choice")), "test-mark"), first);
    window->orderOut();
    settle();
}

TEST_F(FormGtk, TheCloseButtonHidesTheWindowThroughTheModel) {
    // The fixture's window is the only one open, so closing it is also hiding the last one.
    bool lastHidden = false;
    Application::shared().setLastWindowHiddenHandler([&] { lastHidden = true; });
    GtkWidget *content = widgetOf(idOfFirst(*window_, Kind::Form));
    ASSERT_NE(content, nullptr);
    auto *gtkWindow = GTK_WINDOW(gtk_widget_get_root(content));

    gtk_window_close(gtkWindow);
    settle();
    EXPECT_FALSE(window_->isVisible());
    EXPECT_TRUE(lastHidden);
    // The model still has the window and its tree, from which the id is read; only the GTK widgets
    // are gone.
    EXPECT_EQ(widgetOf(idOfFirst(*window_, Kind::Form)), nullptr);

    window_->makeKeyAndOrderFront();
    settle();
    // Looked up again, since the earlier pointers belong to the window that was let go.
    GtkWidget *shownAgain = widgetOf(idOfFirst(*window_, Kind::Form));
    ASSERT_NE(shownAgain, nullptr);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(gtk_widget_get_root(shownAgain))));
}

// The menu items of a menu model, with their actions, sections and
// submenus flattened.
void collectMenuItems(GMenuModel *model, std::vector<std::pair<std::string, std::string>> &items) {
    for (int i = 0; i < g_menu_model_get_n_items(model); ++i) {
        char *label = nullptr;
        char *action = nullptr;
        // Only an entry with both a label and an action counts as an item. An entry that merely
        // links to a section or submenu adds nothing itself, but its contents are collected below.
        if (g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_LABEL, "s", &label) &&
            g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_ACTION, "s", &action)) {
            items.emplace_back(label, action);
        }
        // Both start as null and freeing null does nothing, so this holds whichever attribute was
        // found.
        g_free(label);
        g_free(action);
        // An entry can lead on to a section, a submenu or neither. The linked model comes with a
        // reference of its own, released after the walk.
        for (const char *link : {G_MENU_LINK_SECTION, G_MENU_LINK_SUBMENU}) {
            if (GMenuModel *linked = g_menu_model_get_item_link(model, i, link)) {
                collectMenuItems(linked, items);
                g_object_unref(linked);
            }
        }
    }
}

TEST_F(FormGtk, MenusAreAMenuBarWhoseItemsClickTheModel) {
    int done = 0;
    int refused = 0;
    // The menus are given as a function, so the model can ask for them again and get fresh nodes.
    Application::shared().setMenus([&] {
        return std::vector<Node>{Menu("Toy", {MenuItem("Do_it", [&] { ++done; }), Divider(),
                                              MenuItem("Never", [&] { ++refused; }).disabled()})};
    });
    settle();
    GtkWidget *bar =
        findInToplevels([](GtkWidget *widget) { return GTK_IS_POPOVER_MENU_BAR(widget); });
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(gtk_widget_get_visible(bar));
    std::vector<std::pair<std::string, std::string>> items;
    collectMenuItems(gtk_popover_menu_bar_get_menu_model(GTK_POPOVER_MENU_BAR(bar)), items);
    // The divider and the "Toy" menu itself bring no entry: the divider only parts sections, and
    // the menu has no action.
    ASSERT_EQ(items.size(), 2U);
    // GTK takes a single underscore as the mark of a mnemonic, and a doubled one shows as one.
    EXPECT_EQ(items[0].first, "Do__it");  // an underscore of the model's is no mnemonic
    EXPECT_EQ(items[1].first, "Never");

    for (const auto &[label, action] : items) {
        // Activates by name what a click on the item would. The disabled item is tried as well and
        // must not reach its closure, which the refused count shows.
        gtk_widget_activate_action(bar, action.c_str(), nullptr);
    }
    settle();
    EXPECT_EQ(done, 1);
    EXPECT_EQ(refused, 0);
}

TEST_F(FormGtk, ThePasteboardGoesToTheClipboard) {
    Pasteboard::general().setString("copied text");
    // The text is handed to the clipboard during a pass, so one is asked for here.
    Application::shared().setNeedsRender();
    settle();
    std::optional<std::string> read;
    // Reading is asynchronous even when this process owns the clipboard, since the answer needs
    // the loop to run. The callback writes into the local variable, whose address goes along as
    // data.
    gdk_clipboard_read_text_async(
        gdk_display_get_clipboard(gdk_display_get_default()), nullptr,
        [](GObject *clipboard, GAsyncResult *result, gpointer data) {
            // A failed read gives null and is stored as a text too: the wait then ends at once and
            // the comparison fails with a readable value.
            char *text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(clipboard), result, nullptr);
            *static_cast<std::optional<std::string> *>(data) = text ? text : "<nothing>";
            g_free(text);
        },
        &read);
    ASSERT_TRUE(spinUntil([&] { return read.has_value(); }));
    EXPECT_EQ(*read, "copied text");
}

struct Picture {
    int width = 0;
    int height = 0;
    std::size_t colours = 0;  // up to 16
};

// Asks the window system for a picture and reads it back.
std::optional<Picture> takePicture(WindowSystem &system) {
    TempFolder folder("form-gtk-picture");
    const std::filesystem::path file = folder / "picture.png";
    // Empty means not called back yet, while false means the picture could not be written; a plain
    // bool could not tell the two apart.
    std::optional<bool> written;
    system.screenshot(file, [&](bool ok) { written = ok; });
    if (!spinUntil([&] { return written.has_value(); }, std::chrono::seconds(30)) || !*written) {
        return std::nullopt;
    }
    GdkTexture *texture = gdk_texture_new_from_filename(file.c_str(), nullptr);
    if (!texture) return std::nullopt;
    Picture picture{gdk_texture_get_width(texture), gdk_texture_get_height(texture)};
    // The download writes four bytes per pixel, with rows of width * 4 bytes and no gap between
    // them, so the buffer is sized to match.
    std::vector<guchar> pixels(static_cast<std::size_t>(picture.width) *
                               static_cast<std::size_t>(picture.height) * 4);
    gdk_texture_download(texture, pixels.data(), static_cast<gsize>(picture.width) * 4);
    g_object_unref(texture);
    std::set<std::uint32_t> colours;
    // Stops at 16 different colours, which is enough to tell a drawn window from an empty one
    // without going through the whole picture.
    for (std::size_t i = 0; i + 3 < pixels.size() && colours.size() < 16; i += 4) {
        std::uint32_t colour = 0;
        // Packs the four bytes into one number to compare, so 1, 2, 3, 4 becomes 0x01020304. Their
        // order does not matter as long as it is the same for each pixel.
        for (std::size_t c = 0; c < 4; ++c) colour = colour << 8 | pixels[i + c];
        colours.insert(colour);
    }
    picture.colours = colours.size();
    return picture;
}

TEST_F(FormGtk, AScreenshotShowsTheFrontWindowOrItsSheet) {
    const std::optional<Picture> window = takePicture(*system_);
    ASSERT_TRUE(window);
    // At least the size asked for, as the controls or the window's frame may need more.
    EXPECT_GE(window->width, 420);
    EXPECT_GE(window->height, 360);
    EXPECT_EQ(window->colours, 16U);  // controls and text, not one plain colour

    toy_->sheetShown.set(true);
    settle();
    // The root of the sheet's node is its own window, whose size tells the sheet's picture from
    // one of the window behind it.
    GtkWidget *sheet = GTK_WIDGET(gtk_widget_get_root(widgetOf(idOfFirst(*window_, Kind::Sheet))));
    const std::optional<Picture> front = takePicture(*system_);
    ASSERT_TRUE(front);
    EXPECT_EQ(front->width, gtk_widget_get_width(sheet));
    EXPECT_EQ(front->height, gtk_widget_get_height(sheet));
    EXPECT_EQ(front->colours, 16U);
}

// Presses a key in a toolkit window as its key controller hears it.
bool pressKey(GtkWindow *window, guint keyval) {
    // This list is made for the caller, unlike the list of toplevels, and is released at the end.
    GListModel *controllers = gtk_widget_observe_controllers(GTK_WIDGET(window));
    gboolean handled = FALSE;
    for (guint i = 0; i < g_list_model_get_n_items(controllers) && !handled; ++i) {
        auto *controller = static_cast<GObject *>(g_list_model_get_item(controllers, i));
        if (GTK_IS_EVENT_CONTROLLER_KEY(controller)) {
            g_signal_emit_by_name(controller, "key-pressed", keyval, 0U, GdkModifierType(0),
                                  &handled);
        }
        g_object_unref(controller);
    }
    g_object_unref(controllers);
    return handled;
}

TEST_F(FormGtk, ReturnAndEscapeGoToTheModel) {
    toy_->sheetShown.set(true);
    settle();
    GtkWidget *sheet = widgetOf(idOfFirst(*window_, Kind::Sheet));
    ASSERT_NE(sheet, nullptr);
    // An ordinary letter has to be left alone, or typing into the fields of a window would be
    // swallowed.
    EXPECT_FALSE(pressKey(GTK_WINDOW(gtk_widget_get_root(sheet)), GDK_KEY_a));
    EXPECT_TRUE(pressKey(GTK_WINDOW(gtk_widget_get_root(sheet)), GDK_KEY_Escape));  // dismisses
    settle();
    EXPECT_FALSE(toy_->sheetShown.get());

    std::optional<std::size_t> chosen;
    Application::shared().showAlert("Sure?", "Really.", {"Yes", "No"},
                                    [&](std::size_t button) { chosen = button; });
    settle();
    // The alert is added at the end of the window's tree, so the last child is its node.
    GtkWidget *alert = widgetOf(window_->tree().children.back().id);
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(pressKey(GTK_WINDOW(gtk_widget_get_root(alert)), GDK_KEY_Return));
    settle();
    // Return chose the first button, "Yes", whose index is 0. Had no button been chosen, the
    // optional would be empty and unequal to it.
    EXPECT_EQ(chosen, 0U);
}

class TabsAndList : public View {
public:
    // The first page holds a list whose rows carry the tags "a" and "b". The chosen tag goes to
    // the state below, but the chosen tab has no binding here, so the test reads it from the node.
    Node body() override {
        return TabView({
            {"Rows", "view-list",
             List({{"a", Text("Row A")}, {"b", Text("Row B")}}, row.binding())},
            {"Other", "", Text("Another page")},
        });
    }
    State<std::optional<std::string>> row;
};

TEST_F(FormGtk, TabsAndListRowsAreChosenThroughTheModel) {
    auto view = std::make_shared<TabsAndList>();
    auto window = Application::shared().openWindow("Tabs", 300, 240, view);
    settle();
    const Node *tabs = firstNode(window->tree(), Kind::TabView);
    ASSERT_NE(tabs, nullptr);
    // Ids are copied before anything changes, as the pointer to the node may not outlive the next
    // pass.
    const std::string tabsId = tabs->id;
    const std::string otherTab = tabs->children[1].id;
    const std::string listId = idOfFirst(*window, Kind::List);
    // The notebook is the node's own widget, while the list box is searched for inside its node's
    // widget.
    auto *notebook = GTK_NOTEBOOK(widgetOf(tabsId));
    auto *list = GTK_LIST_BOX(controlOf(listId, GTK_TYPE_LIST_BOX));
    ASSERT_TRUE(notebook && list);
    EXPECT_EQ(gtk_notebook_get_n_pages(notebook), 2);
    EXPECT_EQ(gtk_notebook_get_current_page(notebook), 0);
    EXPECT_EQ(gtk_list_box_get_selected_row(list), nullptr);

    // Index 1 is the second row, whose tag is "b".
    gtk_list_box_select_row(list, gtk_list_box_get_row_at_index(list, 1));
    settle();
    EXPECT_EQ(view->row.get(), "b");

    view->row.set(std::nullopt);  // the model lets the row go
    settle();
    EXPECT_EQ(gtk_list_box_get_selected_row(list), nullptr);

    gtk_notebook_set_current_page(notebook, 1);
    settle();
    // The tab's choice is found in the new tree: selecting the page in GTK made the model store
    // the id of the second child.
    const Node *after = Application::shared().find(tabsId);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->selection, otherTab);
    EXPECT_EQ(gtk_notebook_get_current_page(notebook), 1);
}

// ---- The open panel ---------------------------------------------------------------

// Answers the file chooser the panel shows, from inside its modal loop.
struct ChooserScript {
    // Called once, when the dialog is up. It has to end the dialog, because the panel's modal call
    // returns only then.
    std::function<void(GtkFileChooserDialog *)> answer;
    std::string title;
    std::string filter;
    bool answered = false;
};

// Has to be called before the panel runs, since that call blocks and only its inner loop lets the
// timer fire. The script is passed by address and must live until the timer has removed itself.
void answerChooserSoon(ChooserScript &script) {
    g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
            auto *state = static_cast<ChooserScript *>(data);
            GtkWidget *found = findInToplevels(
                [](GtkWidget *widget) { return GTK_IS_FILE_CHOOSER_DIALOG(widget); });
            // The dialog is not up yet: the timer stays and looks again after another 50
            // milliseconds.
            if (!found) return G_SOURCE_CONTINUE;
            auto *dialog = GTK_FILE_CHOOSER_DIALOG(found);
            // Title and filter are copied before the answer is given, because the answer may close
            // the dialog that owns them.
            state->title = gtk_window_get_title(GTK_WINDOW(dialog));
            if (GtkFileFilter *filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(dialog))) {
                state->filter = gtk_file_filter_get_name(filter);
            }
            state->answer(dialog);
            state->answered = true;
            return G_SOURCE_REMOVE;
        },
        &script);
}

TEST_F(FormGtk, AnOpenPanelForFilesAndFoldersChoosesTheFolderShown) {
    TempFolder folder("form-gtk-panel");
    platform::ui::OpenPanel panel;
    panel.canChooseFiles = true;
    panel.canChooseDirectories = true;
    panel.allowedFileExtensions = {"css"};
    panel.directory = folder.path();
    panel.message = "Choose a style or a folder";
    panel.prompt = "Use";
    ChooserScript script;
    script.answer = [](GtkFileChooserDialog *dialog) {
        // The button is found by its label, in which the underscore is the mnemonic mark. A button
        // without a label gives null, so that is ruled out before the text is built.
        GtkWidget *chooseFolder = findWidget(GTK_WIDGET(dialog), [](GtkWidget *widget) {
            return GTK_IS_BUTTON(widget) && gtk_button_get_label(GTK_BUTTON(widget)) &&
                   std::string(gtk_button_get_label(GTK_BUTTON(widget))) == "Choose _Folder";
        });
        if (chooseFolder) gtk_widget_activate(chooseFolder);
    };
    answerChooserSoon(script);

    // Blocks until the dialog is answered; the timer set above does so from inside this call.
    EXPECT_EQ(panel.runModal(), platform::ui::ModalResponse::OK);
    EXPECT_TRUE(script.answered);
    EXPECT_EQ(script.title, "Choose a style or a folder");
    EXPECT_EQ(script.filter, "*.css");
    ASSERT_TRUE(panel.url());
    // Compares the folders themselves and not their spelling, as the chooser may return another
    // path to the same place.
    EXPECT_TRUE(std::filesystem::equivalent(*panel.url(), folder.path()));
}

// Moving up with the path bar leaves the folder the chooser came from
// selected; answering then means the folder moved to, not that child.
TEST_F(FormGtk, AFolderPanelMovedUpWithItsPathBarChoosesTheFolderShown) {
    TempFolder folder("form-gtk-folder-panel");
    const std::filesystem::path child = folder.path() / "pictures";
    // Makes the child folder along with one inside it, so the panel opens two levels above the
    // innermost folder.
    std::filesystem::create_directories(child / "inner");
    platform::ui::OpenPanel panel;
    panel.canChooseFiles = false;
    panel.canChooseDirectories = true;
    panel.directory = child;
    panel.message = "Choose a folder";

    // What the timer remembers between its ticks. It serves as a small state machine: wait for the
    // dialog, move up, wait again, accept.
    struct Steps {
        std::string parentName;
        int ticks = 0;
        bool movedUp = false;
        bool answered = false;
    } steps{folder.path().filename().string()};
    g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
            auto *state = static_cast<Steps *>(data);
            GtkWidget *found = findInToplevels(
                [](GtkWidget *widget) { return GTK_IS_FILE_CHOOSER_DIALOG(widget); });
            // Ticks are counted only once the dialog exists, because the test for it comes first.
            // The first three pass unused and the fourth acts, which gives the chooser about 150
            // milliseconds to fill itself.
            if (!found || ++state->ticks < 4) return G_SOURCE_CONTINUE;
            if (!state->movedUp) {
                // The path bar's button for the parent folder.
                GtkWidget *up = findWidget(found, [&](GtkWidget *widget) {
                    if (!GTK_IS_TOGGLE_BUTTON(widget)) return false;
                    // The folder's name is on a label inside the toggle button, so the button's
                    // own widgets are searched for it.
                    GtkWidget *label = findWidget(widget, [&](GtkWidget *inner) {
                        return GTK_IS_LABEL(inner) &&
                               state->parentName == gtk_label_get_text(GTK_LABEL(inner));
                    });
                    return label != nullptr;
                });
                // The path bar may be filled late, so the search goes on for up to 100 ticks,
                // about five seconds.
                if (!up && state->ticks < 100) return G_SOURCE_CONTINUE;
                if (!up) {  // no path bar: fail instead of waiting for ever
                    gtk_dialog_response(GTK_DIALOG(found), GTK_RESPONSE_CANCEL);
                    return G_SOURCE_REMOVE;
                }
                g_signal_emit_by_name(up, "clicked");
                state->movedUp = true;
                // Counting starts again, so that the next wait is measured from the click and not
                // from the dialog's opening.
                state->ticks = 0;
                return G_SOURCE_CONTINUE;
            }
            if (state->ticks < 10) return G_SOURCE_CONTINUE;  // the folder loads, the child is selected
            // Sends the accept response directly, with the child still selected, which is the case
            // in question.
            gtk_dialog_response(GTK_DIALOG(found), GTK_RESPONSE_ACCEPT);
            state->answered = true;
            return G_SOURCE_REMOVE;
        },
        &steps);

    EXPECT_EQ(panel.runModal(), platform::ui::ModalResponse::OK);
    // Tells a path bar that was not found from a wrong answer: in the first case the dialog was
    // cancelled and this stays false.
    EXPECT_TRUE(steps.movedUp);
    ASSERT_TRUE(steps.answered);
    ASSERT_TRUE(panel.url());
    EXPECT_TRUE(std::filesystem::equivalent(*panel.url(), folder.path())) << panel.url()->string();
}

TEST_F(FormGtk, AnOpenPanelForFilesFiltersByExtensionAndCanBeCancelled) {
    platform::ui::OpenPanel panel;
    panel.canChooseFiles = true;
    panel.allowedFileExtensions = {"css", "scss"};
    panel.message = "Choose a style";
    ChooserScript script;
    script.answer = [](GtkFileChooserDialog *dialog) {
        // Cancels without choosing anything; the panel must then report Cancel, whatever the
        // filter allowed.
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    };
    answerChooserSoon(script);

    EXPECT_EQ(panel.runModal(), platform::ui::ModalResponse::Cancel);
    EXPECT_TRUE(script.answered);
    EXPECT_EQ(script.title, "Choose a style");
    // The filter's name is made from the extensions in the order given, each as a pattern and
    // joined by commas.
    EXPECT_EQ(script.filter, "*.css, *.scss");
}

// Settings, notifications and GTK's own files (recent files among them) go
// to a fresh folder, never to the user's; GTK's settings stay in memory and
// it starts no accessibility bus (the virtual display has no session bus).
class TemporaryHome : public ::testing::Environment {
public:
    // Runs before the first test and so before GTK is loaded, which matters because GLib and GTK
    // read such variables once and keep them. The last argument replaces values inherited from the
    // user's session.
    void SetUp() override {
        folder_ = std::make_unique<TempFolder>("form-gtk-home");
        setenv("LUMETTA_GROUP_CONTAINER", (*folder_ / "group").c_str(), 1);
        setenv("XDG_DATA_HOME", (*folder_ / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (*folder_ / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (*folder_ / "cache").c_str(), 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        setenv("GTK_A11Y", "none", 1);
    }
    void TearDown() override { folder_.reset(); }

private:
    // Made in SetUp and given up in TearDown, so the folder spans exactly the run of the tests.
    std::unique_ptr<TempFolder> folder_;
};

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new TemporaryHome);
    // GoogleTest owns the environment passed above and deletes it, so it is not freed here. Its
    // SetUp runs inside this call, ahead of the tests.
    return RUN_ALL_TESTS();
}
