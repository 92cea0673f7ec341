// Mirrors the node trees of one form window (its content and its sheets)
// into GTK widgets, in place by node identity: a node keeps its widget for
// as long as a node with its identity is shown, and only what changed is
// set again, so that focus, selection and typing survive the runtime's
// passes. What people do with the widgets goes to Application::shared(),
// addressed by identity; the mirror decides nothing itself.
//
// Main thread only.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ui/form.h"
#include "platform/ui/gtk/gtk_widgets.h"

typedef struct _GtkWidget GtkWidget;

namespace platform::ui::form::gtk {

// Held while the back end changes widgets itself: the signals those
// changes raise are not people's input and are not passed on.
class MirrorUpdate {
public:
    MirrorUpdate();
    ~MirrorUpdate();
    MirrorUpdate(const MirrorUpdate &) = delete;
    MirrorUpdate &operator=(const MirrorUpdate &) = delete;
    static bool active();
};

// The object data key under which every node's widget carries its
// identity (a string).
inline constexpr const char *kNodeIdKey = "lumetta-form-id";

using platform::ui::gtk::detachWidget;

// Puts `widgets` into the box in this order. Other widgets in the box stay
// after them (until the pass is swept).
void placeInBox(GtkWidget *box, const std::vector<GtkWidget *> &widgets);
class NodeMirror {
public:
    NodeMirror() = default;
    ~NodeMirror();
    NodeMirror(const NodeMirror &) = delete;
    NodeMirror &operator=(const NodeMirror &) = delete;

    // A pass: beginPass(), sync() each tree shown, then sweep() the widgets
    // of the nodes that were not shown again. Call inside a MirrorUpdate.
    void beginPass();
    // The widget showing `node`, a child of `parent`, made or brought up to
    // date with its whole subtree; nullptr for a second node of an identity
    // already shown in this pass.
    GtkWidget *sync(const Node &node, const Node &parent);
    void sweep();

private:
    struct Entry {
        Kind kind = Kind::VStack;
        int variant = 0;                // the make-up within the kind (see variantOf)
        GtkWidget *outer = nullptr;     // a reference of ours; goes into the parent's widget
        GtkWidget *control = nullptr;   // what people use: `outer` or inside it
        GtkWidget *title = nullptr;     // a toggle's, picker's, sheet's or tab's label
        GtkWidget *tab = nullptr;       // a tab's label widget (a reference of ours)
        GtkWidget *icon = nullptr;      // a tab's icon
        GtkWidget *children = nullptr;  // where the children's widgets go
        GtkWidget *buttons = nullptr;   // a sheet's row of buttons
        std::vector<Choice> choices;    // what a picker's drop-down lists
        bool seen = false;
    };

    Entry *syncEntry(const Node &node, const Node &parent);
    void make(Entry &entry, const Node &node);
    void update(Entry &entry, const Node &node);
    void placeChildren(Entry &entry, const Node &node, const std::vector<Entry *> &children);
    void updateSelection(Entry &entry, const Node &node);
    static void layOut(Entry &entry, const Node &node, const Node &parent);
    static void release(Entry &entry);

    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace platform::ui::form::gtk
