/*
 * Keeps GTK widgets in step with a tree of form nodes, reusing a widget while its node keeps its
 * id, kind and variant. A pass is beginPass(), then sync() for the root nodes, then sweep(), which
 * releases the entries the pass did not reach. For each node, syncEntry() makes the widget if
 * needed, updates it, syncs and places the children, and finally sets selection and layout. Signal
 * handlers find their node by id and report input to the application, but stay silent while a
 * MirrorUpdate exists. sync() and sweep() do not create one, so the caller needs one around the
 * pass.
 */
#include "platform/ui/form_gtk/node_mirror.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

#include "platform/ui/form_runtime.h"

namespace platform::ui::form::gtk {
namespace {

// A depth rather than a flag, so that MirrorUpdate objects can nest: handlers react again once the
// outermost one is gone.
int updateDepth = 0;

Application &application() { return Application::shared(); }

int whole(double value) { return static_cast<int>(std::lround(value)); }

// ---- People's input --------------------------------------------------------

// Every handler gets its node's identity as its own copy.
void connectWithId(gpointer instance, const char *signal, GCallback callback,
                   const std::string &id) {
    // The closure owns the copied id and deletes it when the handler is disconnected or the
    // instance is destroyed, so the id does not depend on the lifetime of the node, which may be
    // gone by the time the signal comes.
    g_signal_connect_data(
        instance, signal, callback, new std::string(id),
        [](gpointer data, GClosure *) { delete static_cast<std::string *>(data); },
        GConnectFlags(0));
}

// Returns a copy, so the caller's id stays valid even if the closure holding the original is
// destroyed during the call into the application.
std::string idOf(gpointer data) { return *static_cast<std::string *>(data); }

// Input the model did not take leaves a widget showing what the model does
// not hold: the pass asked for here sets it back.
void unlessTaken(bool taken) {
    if (!taken) application().setNeedsRender();
}

void switchToggled(GObject *object, GParamSpec *, gpointer data) {
    // "notify::active" is also emitted when update() sets the switch. Without this check the
    // mirror's own change would come back as a toggle by the user.
    if (MirrorUpdate::active()) return;
    unlessTaken(application().toggle(idOf(data), gtk_switch_get_active(GTK_SWITCH(object))));
}

void dropDownPicked(GObject *object, GParamSpec *, gpointer data) {
    if (MirrorUpdate::active()) return;
    const std::string id = idOf(data);
    const guint position = gtk_drop_down_get_selected(GTK_DROP_DOWN(object));
    const Node *node = application().find(id);
    bool taken = false;
    // When nothing is chosen the position is GTK_INVALID_LIST_POSITION, far above any real number
    // of choices. That case, a vanished node and a position beyond the current choices all count
    // as not taken, so the next pass restores the widget.
    if (node && position < node->choices.size()) {
        taken = application().pick(id, node->choices[position].tag);
    }
    unlessTaken(taken);
}

void buttonClicked(GtkButton *, gpointer data) {
    if (MirrorUpdate::active()) return;
    application().click(idOf(data));
}

void rowSelected(GtkListBox *, GtkListBoxRow *row, gpointer data) {
    // GTK reports a cleared selection with a null row; there is nothing to pick then.
    if (MirrorUpdate::active() || !row) return;
    const std::string id = idOf(data);
    const int index = gtk_list_box_row_get_index(row);
    const Node *node = application().find(id);
    bool taken = false;
    if (node && index >= 0 && static_cast<std::size_t>(index) < node->children.size()) {
        // A list's selection is the text of a row, not its id; updateSelection() looks rows up by
        // text in the same way.
        taken = application().pick(id, node->children[static_cast<std::size_t>(index)].text);
    }
    unlessTaken(taken);
}

std::string bufferText(GtkTextBuffer *buffer) {
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    // GTK hands over a newly allocated string, which is copied and then freed here. FALSE leaves
    // out text hidden by tags.
    char *text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string copy = text ? text : "";
    g_free(text);
    return copy;
}

void textChanged(GtkTextBuffer *buffer, gpointer data) {
    if (MirrorUpdate::active()) return;
    unlessTaken(application().type(idOf(data), bufferText(buffer)));
}

void tabSwitched(GtkNotebook *, GtkWidget *page, guint, gpointer) {
    if (MirrorUpdate::active()) return;
    // The handler's own data is the id of the whole tab view, so the id of the chosen tab is read
    // from the page, where syncEntry() stored it.
    const auto *id = static_cast<const char *>(g_object_get_data(G_OBJECT(page), kNodeIdKey));
    if (id) unlessTaken(application().click(std::string(id)));
}

// ---- Looks -------------------------------------------------------------------

// Which widget a node of a kind is made of, where the kind has more than one.
int variantOf(const Node &node, const Node &parent) {
    // A kind whose variants need different GTK widgets is told apart here, since syncEntry()
    // replaces the widget when the number changes. For example, a Progress without a value is 1 (a
    // spinner) and becomes 0 (a bar) once it has one, and a Divider is 1, a vertical line, inside
    // an HStack.
    switch (node.kind) {
        case Kind::Divider:
            return parent.kind == Kind::HStack ? 1 : 0;
        case Kind::Progress:
            return node.progress ? 0 : 1;
        case Kind::HStack:
            return node.flows ? 1 : 0;
        default:
            return 0;
    }
}

GtkAlign alignOf(Alignment alignment) {
    switch (alignment) {
        case Alignment::leading:
            return GTK_ALIGN_START;
        case Alignment::center:
            return GTK_ALIGN_CENTER;
        case Alignment::trailing:
            return GTK_ALIGN_END;
    }
    return GTK_ALIGN_START;
}

float xalignOf(Alignment alignment) {
    switch (alignment) {
        case Alignment::leading:
            return 0.0f;
        case Alignment::center:
            return 0.5f;
        case Alignment::trailing:
            return 1.0f;
    }
    return 0.0f;
}

// Fonts and tones are style classes (the style sheet is the window
// system's); they apply to the node's whole widget, as they do in the model.
void setStyleClasses(GtkWidget *widget, const Node &node) {
    struct Class {
        const char *name;
        bool wanted;
    };
    const Class classes[] = {
        {"lumetta-caption", node.font == Font::caption},
        {"lumetta-headline", node.font == Font::headline},
        {"lumetta-title", node.font == Font::title},
        {"lumetta-monospaced", node.font == Font::monospaced},
        {"lumetta-secondary", node.tone == Tone::secondary},
        {"lumetta-tertiary", node.tone == Tone::tertiary},
        {"lumetta-orange", node.tone == Tone::orange},
        {"lumetta-red", node.tone == Tone::red},
    };
    // Unwanted classes have to be removed as well, because the widget is reused: a text going from
    // red to orange would otherwise carry both tones.
    for (const Class &styleClass : classes) {
        if (styleClass.wanted) {
            gtk_widget_add_css_class(widget, styleClass.name);
        } else {
            gtk_widget_remove_css_class(widget, styleClass.name);
        }
    }
}

void setLabelText(GtkWidget *label, const std::string &text) {
    // Unchanged text is not set again, so a pass that brings nothing new leaves the label alone.
    if (text != gtk_label_get_text(GTK_LABEL(label))) {
        gtk_label_set_text(GTK_LABEL(label), text.c_str());
    }
}

GtkWidget *newLabel(bool wraps) {
    GtkWidget *label = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    if (wraps) {
        gtk_label_set_wrap(GTK_LABEL(label), TRUE);
        gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
        // Asks for a readable line, not the whole text on one: windows and
        // sheets are sized from it. Given more room, the text takes it.
        gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    }
    return label;
}

GtkWidget *newVerticalBox(int spacing, int margin) {
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, spacing);
    gtk_widget_set_margin_top(box, margin);
    gtk_widget_set_margin_bottom(box, margin);
    gtk_widget_set_margin_start(box, margin);
    gtk_widget_set_margin_end(box, margin);
    return box;
}

void setExpand(GtkWidget *widget, bool horizontally, bool vertically) {
    // Not expanding is left to GTK, which then expands a container whose
    // children do.
    if (horizontally) {
        // Setting the value also marks it as explicit, and an explicit value overrides what the
        // children ask for. The other branch clears just that mark, which also undoes an expand
        // set in an earlier pass.
        gtk_widget_set_hexpand(widget, TRUE);
    } else {
        gtk_widget_set_hexpand_set(widget, FALSE);
    }
    if (vertically) {
        gtk_widget_set_vexpand(widget, TRUE);
    } else {
        gtk_widget_set_vexpand_set(widget, FALSE);
    }
}

// Margins and spacings are in pixels. kFormMargin is added to a node's own padding, for forms in
// update() and for sheets in layOut().
constexpr int kFormMargin = 20;
constexpr int kFormSpacing = 12;
constexpr int kGroupMargin = 12;
constexpr int kGroupSpacing = 10;
constexpr int kRowSpacing = 12;
// Lists and editors without a minimum height of their own.
constexpr int kScrollerMinHeight = 96;
constexpr int kAlertWidth = 320;

// The framed vertical scroller that lists and editors sit in.
GtkWidget *framedScroller() {
    GtkWidget *scroller = gtk_scrolled_window_new();
    // Without horizontal scrolling the content's minimum width becomes the scroller's, so nothing
    // is cut off sideways; height beyond the scroller is reached by scrolling.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_has_frame(GTK_SCROLLED_WINDOW(scroller), TRUE);
    gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroller), kScrollerMinHeight);
    return scroller;
}

}  // namespace

// ---- MirrorUpdate --------------------------------------------------------------

MirrorUpdate::MirrorUpdate() { ++updateDepth; }
MirrorUpdate::~MirrorUpdate() { --updateDepth; }
bool MirrorUpdate::active() { return updateDepth > 0; }

// ---- Placing -------------------------------------------------------------------


namespace {

// A flow box wraps each item in a child widget of its own: that wrapper is
// taken away with the item, so that it never points at a widget it lost.
void detach(GtkWidget *widget) {
    GtkWidget *parent = gtk_widget_get_parent(widget);
    if (parent && GTK_IS_FLOW_BOX_CHILD(parent)) {
        GtkWidget *box = gtk_widget_get_parent(parent);
        // The wrapper has to let go of the item before it is removed. The item itself survives on
        // the reference its entry holds.
        gtk_flow_box_child_set_child(GTK_FLOW_BOX_CHILD(parent), nullptr);
        if (box && GTK_IS_FLOW_BOX(box)) gtk_flow_box_remove(GTK_FLOW_BOX(box), parent);
        return;
    }
    detachWidget(widget);
}

// Puts `widgets` into the flow box in this order, taking out what else it
// held; the items keep their places when they did not change.
void placeInFlowBox(GtkFlowBox *box, const std::vector<GtkWidget *> &widgets) {
    // Looks one place past the expected end: for three widgets index 3 must be empty, or the box
    // holds more than it should. The loop then compares the items one by one and stops at the
    // first difference.
    bool same = gtk_flow_box_get_child_at_index(box, static_cast<int>(widgets.size())) == nullptr;
    for (std::size_t i = 0; same && i < widgets.size(); ++i) {
        GtkFlowBoxChild *item = gtk_flow_box_get_child_at_index(box, static_cast<int>(i));
        same = item && gtk_flow_box_child_get_child(item) == widgets[i];
    }
    if (same) return;
    // Each removal moves the next item to index 0, so asking for index 0 until it gives null
    // empties the box.
    while (GtkFlowBoxChild *item = gtk_flow_box_get_child_at_index(box, 0)) {
        gtk_flow_box_child_set_child(item, nullptr);  // our reference keeps it
        gtk_flow_box_remove(box, GTK_WIDGET(item));
    }
    for (GtkWidget *widget : widgets) {
        // The widget may still sit in another container, and GTK appends only widgets without a
        // parent.
        detach(widget);
        gtk_flow_box_append(box, widget);
        // The item takes focus itself, as in a row.
        gtk_widget_set_focusable(gtk_widget_get_parent(widget), FALSE);
    }
}

}  // namespace

// Brings the children into the given order and touches only those out of place. With A, C, B in
// the box and A, B, C wanted, A stays, B is moved behind A, and C then already follows B. Nothing
// is removed here: widgets that are no longer wanted end up behind the others until they are
// placed elsewhere or sweep() releases them.
void placeInBox(GtkWidget *box, const std::vector<GtkWidget *> &widgets) {
    GtkWidget *previous = nullptr;
    for (GtkWidget *widget : widgets) {
        if (gtk_widget_get_parent(widget) != box) {
            detach(widget);
            // A null `previous` means the front of the box, for inserting as well as for
            // reordering.
            gtk_box_insert_child_after(GTK_BOX(box), widget, previous);
        } else if (gtk_widget_get_prev_sibling(widget) != previous) {
            gtk_box_reorder_child_after(GTK_BOX(box), widget, previous);
        }
        previous = widget;
    }
}

namespace {

// Works by position, from the front, so pages no longer wanted are pushed to the end and go when
// their entries are released. The tab label is passed on insertion only; later changes of title
// and icon reach the same label widget through update().
void placeInNotebook(GtkNotebook *notebook,
                     const std::vector<std::pair<GtkWidget *, GtkWidget *>> &pages) {
    int index = 0;
    for (const auto &[page, label] : pages) {
        const int at = gtk_notebook_page_num(notebook, page);
        if (at < 0) {
            detach(page);
            gtk_notebook_insert_page(notebook, page, label, index);
        } else if (at != index) {
            gtk_notebook_reorder_child(notebook, page, index);
        }
        ++index;
    }
}

void placeInList(GtkListBox *list, const std::vector<GtkWidget *> &rows) {
    int index = 0;
    for (GtkWidget *row : rows) {
        if (gtk_widget_get_parent(row) != GTK_WIDGET(list)) {
            detach(row);
            gtk_list_box_insert(list, row, index);
        } else if (gtk_list_box_row_get_index(GTK_LIST_BOX_ROW(row)) != index) {
            // A list box cannot reorder a row, so the row is taken out and put back. Taking out
            // the selected row clears the selection, which is one reason why syncEntry() calls
            // updateSelection() after placing.
            gtk_list_box_remove(list, row);  // our reference keeps it
            gtk_list_box_insert(list, row, index);
        }
        ++index;
    }
}

}  // namespace

// ---- The mirror ----------------------------------------------------------------

NodeMirror::~NodeMirror() {
    // Taking widgets apart can emit signals, such as a notebook switching away from a page that
    // goes. They must not reach the application as input.
    MirrorUpdate updating;
    for (auto &[id, entry] : entries_) release(entry);
}

void NodeMirror::beginPass() {
    for (auto &[id, entry] : entries_) entry.seen = false;
}

void NodeMirror::sweep() {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.seen) {
            ++it;
            continue;
        }
        // Entries go in whatever order the container gives, parent before child or the reverse.
        // That works because each entry holds its own reference to its outer widget.
        release(it->second);
        it = entries_.erase(it);
    }
}

void NodeMirror::release(Entry &entry) {
    // The widget leaves its parent while the entry's reference still keeps it alive, and only then
    // is the reference given up. An entry without a widget passes through unharmed.
    if (entry.outer) {
        detach(entry.outer);
        g_object_unref(entry.outer);
    }
    if (entry.tab) g_object_unref(entry.tab);
    // The reset also clears the inner widget pointers, which are dangling by now, and the
    // remembered choices, so that syncEntry() can make a new widget in the same entry.
    entry = Entry{};
}

// Returns null when the node's id was already used in this pass. Otherwise the widget remains the
// mirror's; placing it is up to the caller.
GtkWidget *NodeMirror::sync(const Node &node, const Node &parent) {
    Entry *entry = syncEntry(node, parent);
    return entry ? entry->outer : nullptr;
}

NodeMirror::Entry *NodeMirror::syncEntry(const Node &node, const Node &parent) {
    // An unknown id gets an empty entry here. The reference, and the pointers collected in
    // `children`, are used after the recursion has added more entries, so entries_ must be a
    // container whose elements stay where they are on insertion.
    Entry &entry = entries_[node.id];
    // Ids must be unique within a pass. Of two nodes with the same id the first one gets the
    // widget; the second yields null and is left out by its parent, since one widget cannot stand
    // in two places.
    if (entry.seen) return nullptr;
    const int variant = variantOf(node, parent);
    // Only this node's widget is replaced. The children keep their entries and widgets, which are
    // placed into the new container further down.
    if (entry.outer && (entry.kind != node.kind || entry.variant != variant)) release(entry);
    if (!entry.outer) {
        entry.kind = node.kind;
        entry.variant = variant;
        make(entry, node);
        // Tabs need this id: tabSwitched() reads it from the page. The copy is freed together with
        // the widget.
        g_object_set_data_full(G_OBJECT(entry.outer), kNodeIdKey, g_strdup(node.id.c_str()),
                               g_free);
    }
    entry.seen = true;
    update(entry, node);
    // Tab views and lists take their pages and rows directly in `control`, so they have no
    // `children` box. For other kinds without such a box, child nodes are not visited and get no
    // widgets.
    if (entry.children || entry.kind == Kind::TabView || entry.kind == Kind::List) {
        std::vector<Entry *> children;
        children.reserve(node.children.size());
        for (const Node &child : node.children) {
            if (Entry *made = syncEntry(child, node)) children.push_back(made);
        }
        placeChildren(entry, node, children);
    }
    // Selection comes after placing because a page or row can be selected only once it is in its
    // container.
    updateSelection(entry, node);
    layOut(entry, node, parent);
    return &entry;
}

// Builds the widgets of a node and connects their signals, but leaves nearly all values from the
// node to update(), which runs right after and again on later passes. `outer` is what the parent
// places, `control` takes input or shows the value, and `children` is the container for child
// nodes where there is one.
void NodeMirror::make(Entry &entry, const Node &node) {
    GtkWidget *outer = nullptr;
    const std::string &id = node.id;
    switch (node.kind) {
        case Kind::TabView:
            outer = entry.control = gtk_notebook_new();
            gtk_notebook_set_scrollable(GTK_NOTEBOOK(outer), TRUE);
            gtk_notebook_set_show_border(GTK_NOTEBOOK(outer), FALSE);
            connectWithId(outer, "switch-page", G_CALLBACK(tabSwitched), id);
            break;
        case Kind::Tab: {
            outer = entry.children = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
            GtkWidget *tab = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
            entry.icon = gtk_image_new();
            gtk_image_set_pixel_size(GTK_IMAGE(entry.icon), 24);
            entry.title = gtk_label_new(nullptr);
            gtk_box_append(GTK_BOX(tab), entry.icon);
            gtk_box_append(GTK_BOX(tab), entry.title);
            // The tab label is not inside `outer`, so it needs a reference of its own. That keeps
            // it alive when the page leaves the notebook.
            entry.tab = GTK_WIDGET(g_object_ref_sink(tab));
            break;
        }
        case Kind::Form: {
            outer = gtk_scrolled_window_new();
            gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(outer), GTK_POLICY_NEVER,
                                           GTK_POLICY_AUTOMATIC);
            // The scroll bar gets space of its own instead of lying over the controls at the edge.
            gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(outer), FALSE);
            entry.children = newVerticalBox(kFormSpacing, kFormMargin);
            gtk_widget_add_css_class(entry.children, "lumetta-form");
            gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(outer), entry.children);
            break;
        }
        case Kind::Group:
            outer = gtk_frame_new(nullptr);
            gtk_widget_add_css_class(outer, "lumetta-group");
            entry.children = newVerticalBox(kGroupSpacing, kGroupMargin);
            gtk_frame_set_child(GTK_FRAME(outer), entry.children);
            break;
        case Kind::HStack:
            if (entry.variant == 1) {
                outer = entry.children = gtk_flow_box_new();
                gtk_flow_box_set_selection_mode(GTK_FLOW_BOX(outer), GTK_SELECTION_NONE);
                gtk_flow_box_set_homogeneous(GTK_FLOW_BOX(outer), FALSE);
                // GTK's default of seven items per line would break a longer row even when there
                // is room. Now the width decides, up to 64 items.
                gtk_flow_box_set_max_children_per_line(GTK_FLOW_BOX(outer), 64);
                gtk_widget_add_css_class(outer, "lumetta-flow");
                break;
            }
            [[fallthrough]];
        case Kind::VStack:
            // The spacing starts at 0 because update() sets it from the node on each pass.
            outer = entry.children = gtk_box_new(
                node.kind == Kind::HStack ? GTK_ORIENTATION_HORIZONTAL : GTK_ORIENTATION_VERTICAL,
                0);
            break;
        case Kind::Divider:
            outer = gtk_separator_new(entry.variant == 1 ? GTK_ORIENTATION_VERTICAL
                                                         : GTK_ORIENTATION_HORIZONTAL);
            break;
        case Kind::Text:
            outer = entry.control = newLabel(false);
            break;
        case Kind::Toggle:
            outer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kRowSpacing);
            entry.title = newLabel(true);
            // The label takes the spare width, which pushes the switch to the far end of the row.
            gtk_widget_set_hexpand(entry.title, TRUE);
            entry.control = gtk_switch_new();
            gtk_widget_set_valign(entry.control, GTK_ALIGN_CENTER);
            gtk_box_append(GTK_BOX(outer), entry.title);
            gtk_box_append(GTK_BOX(outer), entry.control);
            connectWithId(entry.control, "notify::active", G_CALLBACK(switchToggled), id);
            break;
        case Kind::Picker:
            outer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kRowSpacing);
            entry.title = newLabel(true);
            gtk_widget_set_hexpand(entry.title, TRUE);
            // The list of choices starts empty and matches the entry's empty `choices`, so
            // update() fills it as soon as the node has any.
            entry.control = gtk_drop_down_new_from_strings(nullptr);
            gtk_widget_set_valign(entry.control, GTK_ALIGN_CENTER);
            gtk_box_append(GTK_BOX(outer), entry.title);
            gtk_box_append(GTK_BOX(outer), entry.control);
            connectWithId(entry.control, "notify::selected", G_CALLBACK(dropDownPicked), id);
            break;
        case Kind::Button:
            outer = entry.control = gtk_button_new_with_label("");
            connectWithId(outer, "clicked", G_CALLBACK(buttonClicked), id);
            break;
        case Kind::List:
            outer = framedScroller();
            entry.control = gtk_list_box_new();
            gtk_list_box_set_selection_mode(GTK_LIST_BOX(entry.control), GTK_SELECTION_SINGLE);
            gtk_widget_add_css_class(entry.control, "rich-list");
            gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(outer), entry.control);
            connectWithId(entry.control, "row-selected", G_CALLBACK(rowSelected), id);
            break;
        case Kind::Row:
            outer = gtk_list_box_row_new();
            // These margins belong to the content inside the row; the node's own padding is set on
            // the row itself by layOut().
            entry.children = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
            gtk_widget_set_margin_top(entry.children, 4);
            gtk_widget_set_margin_bottom(entry.children, 4);
            gtk_widget_set_margin_start(entry.children, 6);
            gtk_widget_set_margin_end(entry.children, 6);
            gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(outer), entry.children);
            break;
        case Kind::TextEditor: {
            outer = framedScroller();
            entry.control = gtk_text_view_new();
            gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(entry.control), GTK_WRAP_WORD_CHAR);
            gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(outer), entry.control);
            // The signal belongs to the buffer, not the view. The handler stays connected as long
            // as the view keeps this buffer, so text is replaced inside it rather than by a new
            // buffer.
            connectWithId(gtk_text_view_get_buffer(GTK_TEXT_VIEW(entry.control)), "changed",
                          G_CALLBACK(textChanged), id);
            break;
        }
        case Kind::Progress:
            // The indicator, then its label (hidden while it has none).
            outer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kRowSpacing);
            if (entry.variant == 0) {
                entry.control = gtk_progress_bar_new();
                gtk_widget_set_valign(entry.control, GTK_ALIGN_CENTER);
                gtk_widget_set_hexpand(entry.control, TRUE);
            } else {
                entry.control = gtk_spinner_new();
                gtk_spinner_start(GTK_SPINNER(entry.control));
            }
            entry.title = newLabel(true);
            gtk_box_append(GTK_BOX(outer), entry.control);
            gtk_box_append(GTK_BOX(outer), entry.title);
            break;
        case Kind::Sheet:
            outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, kFormSpacing);
            entry.title = newLabel(true);
            gtk_widget_add_css_class(entry.title, "lumetta-alert-title");
            entry.children = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
            // The content takes the spare height, which keeps the row of buttons at the bottom
            // edge.
            gtk_widget_set_vexpand(entry.children, TRUE);
            entry.buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
            gtk_widget_set_halign(entry.buttons, GTK_ALIGN_END);
            gtk_box_append(GTK_BOX(outer), entry.title);
            gtk_box_append(GTK_BOX(outer), entry.children);
            gtk_box_append(GTK_BOX(outer), entry.buttons);
            break;
        // These kinds get an empty box as a placeholder. `children` stays null, so syncEntry()
        // does not descend into them.
        case Kind::Spacer:
        case Kind::Window:
        case Kind::Menu:
        case Kind::MenuItem:
            outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
            break;
    }
    // A new widget has a floating reference; sinking it makes it the entry's own, given back in
    // release(). It is what lets the placing functions take a widget out of one container and put
    // it into another without destroying it.
    entry.outer = GTK_WIDGET(g_object_ref_sink(outer));
}

void NodeMirror::update(Entry &entry, const Node &node) {
    GtkWidget *outer = entry.outer;
    // In GTK an insensitive widget makes everything inside it insensitive too, so a disabled
    // container disables its contents.
    gtk_widget_set_sensitive(outer, node.enabled);
    setStyleClasses(outer, node);
    switch (node.kind) {
        case Kind::Tab:
            setLabelText(entry.title, node.label);
            gtk_image_set_from_icon_name(GTK_IMAGE(entry.icon),
                                         node.icon.empty() ? nullptr : node.icon.c_str());
            gtk_widget_set_visible(entry.icon, !node.icon.empty());
            break;
        case Kind::Form: {
            // A padding of 8 gives 20 + 8 = 28 pixels on each side. It goes on the box inside the
            // scroller, so it scrolls with the content.
            const int margin = kFormMargin + whole(node.padding);
            gtk_widget_set_margin_top(entry.children, margin);
            gtk_widget_set_margin_bottom(entry.children, margin);
            gtk_widget_set_margin_start(entry.children, margin);
            gtk_widget_set_margin_end(entry.children, margin);
            break;
        }
        case Kind::Group: {
            // A frame without a label returns null, which is compared as an empty string. An empty
            // label is set as null, so that no blank title is left in the border.
            const char *shown = gtk_frame_get_label(GTK_FRAME(outer));
            if (node.label != (shown ? shown : "")) {
                gtk_frame_set_label(GTK_FRAME(outer),
                                    node.label.empty() ? nullptr : node.label.c_str());
            }
            break;
        }
        case Kind::VStack:
        case Kind::HStack:
            // Variant 1 occurs for an HStack only, so a VStack takes the other branch.
            if (entry.variant == 1) {
                gtk_flow_box_set_column_spacing(GTK_FLOW_BOX(outer), whole(node.spacing));
                gtk_flow_box_set_row_spacing(GTK_FLOW_BOX(outer), whole(node.spacing));
            } else {
                gtk_box_set_spacing(GTK_BOX(outer), whole(node.spacing));
            }
            break;
        case Kind::Text: {
            GtkLabel *label = GTK_LABEL(outer);
            setLabelText(outer, node.label);
            // Wrapping and cutting short exclude each other. A wrapping text asks for up to 60
            // characters a line, while any other stays on one line and loses its middle when space
            // is short, so that both its beginning and its end can be read.
            gtk_label_set_wrap(label, node.wraps);
            gtk_label_set_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
            gtk_label_set_max_width_chars(label, node.wraps ? 60 : -1);
            gtk_label_set_single_line_mode(label, !node.wraps);
            gtk_label_set_ellipsize(label,
                                    node.wraps ? PANGO_ELLIPSIZE_NONE : PANGO_ELLIPSIZE_MIDDLE);
            if (gtk_label_get_selectable(label) != node.selectable) {
                gtk_label_set_selectable(label, node.selectable);
            }
            break;
        }
        case Kind::Toggle:
            setLabelText(entry.title, node.label);
            // This also takes back input the model refused: after unlessTaken() asks for a pass,
            // the switch is on while isOn is still false, and it is set back here.
            if (gtk_switch_get_active(GTK_SWITCH(entry.control)) != node.isOn) {
                gtk_switch_set_active(GTK_SWITCH(entry.control), node.isOn);
            }
            break;
        case Kind::Picker: {
            setLabelText(entry.title, node.label);
            gtk_widget_set_visible(entry.title, !node.label.empty());
            GtkDropDown *dropDown = GTK_DROP_DOWN(entry.control);
            // The choices are compared with those last shown, so an ordinary pass keeps the
            // drop-down's model. Replacing the model can change the selected position, which is
            // why the selection is checked afterwards.
            if (entry.choices != node.choices) {
                std::vector<const char *> titles;
                for (const Choice &choice : node.choices) titles.push_back(choice.title.c_str());
                // GTK expects the array to end with a null pointer. It copies the strings, so the
                // pointers into the node have to last for this call only.
                titles.push_back(nullptr);
                GtkStringList *list = gtk_string_list_new(titles.data());
                gtk_drop_down_set_model(dropDown, G_LIST_MODEL(list));
                g_object_unref(list);
                entry.choices = node.choices;
            }
            // A selection that is none of the choices shows no choice.
            guint wanted = GTK_INVALID_LIST_POSITION;
            for (std::size_t i = 0; i < node.choices.size(); ++i) {
                if (node.selection && node.choices[i].tag == *node.selection) {
                    wanted = static_cast<guint>(i);
                    break;
                }
            }
            if (gtk_drop_down_get_selected(dropDown) != wanted) {
                gtk_drop_down_set_selected(dropDown, wanted);
            }
            break;
        }
        case Kind::Button: {
            const char *shown = gtk_button_get_label(GTK_BUTTON(outer));
            if (node.label != (shown ? shown : "")) {
                gtk_button_set_label(GTK_BUTTON(outer), node.label.c_str());
            }
            if (node.keyEquivalent == KeyEquivalent::returnKey) {
                gtk_widget_add_css_class(outer, "suggested-action");
            } else {
                // The button is reused, so the highlight has to go when its node no longer answers
                // to Return.
                gtk_widget_remove_css_class(outer, "suggested-action");
            }
            break;
        }
        case Kind::TextEditor: {
            GtkTextView *view = GTK_TEXT_VIEW(entry.control);
            GtkTextBuffer *buffer = gtk_text_view_get_buffer(view);
            // Only a text the model changed itself is set: what people type
            // comes back unchanged and leaves the cursor where it is.
            if (bufferText(buffer) != node.text) {
                gtk_text_buffer_set_text(buffer, node.text.c_str(),
                                         static_cast<int>(node.text.size()));
            }
            gtk_text_view_set_editable(view, node.enabled);
            gtk_text_view_set_monospace(view, node.font == Font::monospaced);
            break;
        }
        case Kind::Progress:
            if (entry.variant == 0) {
                GtkProgressBar *bar = GTK_PROGRESS_BAR(entry.control);
                // Values outside the range are shown as its ends: 1.2 as a full bar, -0.5 as an
                // empty one.
                const double fraction = std::clamp(node.progress.value_or(0.0), 0.0, 1.0);
                if (gtk_progress_bar_get_fraction(bar) != fraction) {
                    gtk_progress_bar_set_fraction(bar, fraction);
                }
            }
            setLabelText(entry.title, node.label);
            gtk_widget_set_visible(entry.title, !node.label.empty());
            break;
        case Kind::Sheet:
            setLabelText(entry.title, node.label);
            gtk_widget_set_visible(entry.title, !node.label.empty());
            // An alert (a sheet with a title) is as wide as a short message.
            gtk_widget_set_size_request(outer, node.label.empty() ? -1 : kAlertWidth, -1);
            break;
        default:
            break;
    }
}

void NodeMirror::placeChildren(Entry &entry, const Node &node,
                               const std::vector<Entry *> &children) {
    switch (node.kind) {
        case Kind::TabView: {
            std::vector<std::pair<GtkWidget *, GtkWidget *>> pages;
            // Only Tab nodes have a `tab` widget. For a child of another kind it is null, and GTK
            // then makes up a default label.
            for (Entry *child : children) pages.emplace_back(child->outer, child->tab);
            placeInNotebook(GTK_NOTEBOOK(entry.control), pages);
            return;
        }
        case Kind::List: {
            std::vector<GtkWidget *> rows;
            // The children of a list must be Row nodes: placeInList() and updateSelection() treat
            // their widgets as GtkListBoxRow.
            for (Entry *child : children) rows.push_back(child->outer);
            placeInList(GTK_LIST_BOX(entry.control), rows);
            return;
        }
        case Kind::Sheet: {
            // An alert's buttons stand in a row at its foot.
            std::vector<GtkWidget *> content;
            std::vector<GtkWidget *> buttons;
            for (Entry *child : children) {
                (child->kind == Kind::Button ? buttons : content).push_back(child->outer);
            }
            // Buttons move to the foot wherever they stand among the children, and each group
            // keeps its own order: text, button, text becomes two texts above one button.
            placeInBox(entry.children, content);
            placeInBox(entry.buttons, buttons);
            // A visible but empty row would still take up the sheet's spacing.
            gtk_widget_set_visible(entry.buttons, !buttons.empty());
            return;
        }
        default: {
            std::vector<GtkWidget *> widgets;
            for (Entry *child : children) widgets.push_back(child->outer);
            // The container decides, not the kind, because an HStack may be a plain box or a flow
            // box.
            if (GTK_IS_FLOW_BOX(entry.children)) {
                placeInFlowBox(GTK_FLOW_BOX(entry.children), widgets);
                return;
            }
            placeInBox(entry.children, widgets);
            return;
        }
    }
}

void NodeMirror::updateSelection(Entry &entry, const Node &node) {
    if (node.kind == Kind::TabView) {
        GtkNotebook *notebook = GTK_NOTEBOOK(entry.control);
        // Without a selection, or with one that matches no tab, the notebook keeps its current
        // page. A list is different: below, its selection is cleared in that case.
        for (const Node &tab : node.children) {
            if (!node.selection || tab.id != *node.selection) continue;
            const auto found = entries_.find(tab.id);
            if (found == entries_.end()) break;
            const int page = gtk_notebook_page_num(notebook, found->second.outer);
            // Setting the page only when it differs avoids needless page switches on each pass.
            if (page >= 0 && gtk_notebook_get_current_page(notebook) != page) {
                gtk_notebook_set_current_page(notebook, page);
            }
            break;
        }
    } else if (node.kind == Kind::List) {
        GtkListBox *list = GTK_LIST_BOX(entry.control);
        GtkListBoxRow *wanted = nullptr;
        for (const Node &row : node.children) {
            // Rows are matched by text, and the first match wins: with rows "a", "b", "b" and the
            // selection "b", the second row is highlighted.
            if (!node.selection || row.text != *node.selection) continue;
            const auto found = entries_.find(row.id);
            if (found != entries_.end()) wanted = GTK_LIST_BOX_ROW(found->second.outer);
            break;
        }
        if (gtk_list_box_get_selected_row(list) != wanted) {
            if (wanted) {
                gtk_list_box_select_row(list, wanted);
            } else {
                gtk_list_box_unselect_all(list);
            }
        }
    }
}

// Sets margins, minimum size, expansion and alignment, which depend on the parent as well as on
// the node. It runs on each pass, since both can change while the widget stays.
void NodeMirror::layOut(Entry &entry, const Node &node, const Node &parent) {
    GtkWidget *widget = entry.outer;
    const bool inRow = parent.kind == Kind::HStack;
    const bool inColumn = parent.kind == Kind::VStack;

    if (node.kind != Kind::Form) {  // a form's padding is inside its scroll view
        // A sheet with a padding of 4 gets 4 + 20 = 24 pixels on each side.
        const int margin = whole(node.padding) + (node.kind == Kind::Sheet ? kFormMargin : 0);
        gtk_widget_set_margin_top(widget, margin);
        gtk_widget_set_margin_bottom(widget, margin);
        gtk_widget_set_margin_start(widget, margin);
        gtk_widget_set_margin_end(widget, margin);
    }
    gtk_widget_set_size_request(widget, node.minWidth > 0 ? whole(node.minWidth) : -1,
                                node.minHeight > 0 ? whole(node.minHeight) : -1);

    // Across a stack, its alignment places what does not fill it.
    GtkAlign across = GTK_ALIGN_FILL;
    // The same alignment works on different axes: in an HStack leading means the top edge, in a
    // VStack the side where text starts.
    if (inRow || inColumn) across = alignOf(parent.alignment);
    switch (node.kind) {
        case Kind::Spacer:
            // A spacer grows along its parent's direction: sideways in an HStack, downwards
            // anywhere else.
            setExpand(widget, inRow, !inRow);
            break;
        case Kind::TabView:
        case Kind::Form:
        case Kind::List:
        case Kind::TextEditor:
            setExpand(widget, true, true);
            break;
        case Kind::Text: {
            // A text fills the width it is given and aligns its lines in it.
            const float xalign = inColumn ? xalignOf(parent.alignment) : 0.0f;
            // xalign places the block of text in its width, while justify aligns the lines of a
            // wrapped text with each other, so both are needed. Comparing floats exactly works
            // here because xalignOf() returns these very constants.
            gtk_label_set_xalign(GTK_LABEL(widget), xalign);
            gtk_label_set_justify(GTK_LABEL(widget), xalign == 0.5f   ? GTK_JUSTIFY_CENTER
                                                     : xalign == 1.0f ? GTK_JUSTIFY_RIGHT
                                                                      : GTK_JUSTIFY_LEFT);
            // A wrapping text in a row shares the row's spare room with its
            // spacer: given none, it would be broken inside its words.
            setExpand(widget, inRow && node.wraps, false);
            // Only the vertical alignment is set. In a column the text keeps the full width, and
            // xalign does the aligning within it.
            if (inRow) gtk_widget_set_valign(widget, across);
            break;
        }
        case Kind::Button:
        case Kind::Progress:
            // A bar is treated apart because it should stretch; a spinner falls through to the
            // rules for buttons below.
            if (node.kind == Kind::Progress && entry.variant == 0) {
                setExpand(widget, inRow, false);
                if (inRow) {
                    gtk_widget_set_valign(widget,
                                          across == GTK_ALIGN_FILL ? GTK_ALIGN_CENTER : across);
                }
                break;
            }
            // Buttons and spinners keep their natural size. In a stack its alignment places them,
            // and in containers such as a form or group they stand at the start instead of being
            // stretched over the full width. In a sheet the alignment is left alone, since the row
            // of buttons is itself placed at the end.
            setExpand(widget, false, false);
            if (inRow) {
                gtk_widget_set_valign(widget, across);
            } else if (inColumn) {
                gtk_widget_set_halign(widget, across);
            } else if (parent.kind != Kind::Sheet) {
                gtk_widget_set_halign(widget, GTK_ALIGN_START);
            }
            break;
        default:
            // The remaining kinds, such as toggles, pickers and groups, get no horizontal
            // alignment here. In a column they therefore fill the width, whatever alignment the
            // column has.
            setExpand(widget, false, false);
            if (inRow) gtk_widget_set_valign(widget, across);
            break;
    }
}

}  // namespace platform::ui::form::gtk
