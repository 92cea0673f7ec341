/*
 * Turns menu nodes into a GMenu plus a group of actions, and passes an activated item to the
 * application as a click on the item's id. update() describes the nodes as one string and rebuilds
 * the menu only when that string differs from the last one; enabled states are then set by
 * position on each call. This works because build() fills items_ in the same depth-first order in
 * which visitItems() walks the nodes, which holds as long as items sit inside menus and have no
 * items of their own.
 */
#include "platform/ui/form_gtk/menu_bar.h"

#include <gio/gio.h>

#include "platform/ui/form_runtime.h"

namespace platform::ui::form::gtk {
namespace {

// What decides the menu's make-up: the nodes' kinds, identities and labels.
void describe(const Node &node, std::string &out) {
    // The separators keep neighbouring fields apart: id "a" with label "bc" gives another string
    // than id "ab" with label "c".
    out += std::to_string(static_cast<int>(node.kind));
    out += '\x1f';
    out += node.id;
    out += '\x1f';
    out += node.label;
    out += '\x1e';
    for (const Node &child : node.children) describe(child, out);
    // Closing the list of children makes nesting count: an item moved out of a submenu to stand
    // right after it changes the string although ids and labels stay the same.
    out += '\x1d';
}

// Menu labels take underscores as mnemonics; the model's are plain text.
std::string plainLabel(const std::string &label) {
    std::string out;
    for (const char c : label) {
        // Doubling makes GTK show one underscore: "save_as" is passed as "save__as".
        if (c == '_') out += '_';
        out += c;
    }
    return out;
}

void activated(GSimpleAction *, GVariant *, gpointer data) {
    Application::shared().click(*static_cast<std::string *>(data));
}

template <class Visit>
void visitItems(const std::vector<Node> &nodes, Visit &&visit) {
    for (const Node &node : nodes) {
        if (node.kind == Kind::MenuItem) visit(node);
        visitItems(node.children, visit);
    }
}

}  // namespace

MenuBar::MenuBar() : model_(g_menu_new()), actions_(g_simple_action_group_new()) {}

MenuBar::~MenuBar() {
    g_object_unref(model_);
    g_object_unref(actions_);
}

GMenuModel *MenuBar::model() const { return G_MENU_MODEL(model_); }

bool MenuBar::empty() const { return g_menu_model_get_n_items(G_MENU_MODEL(model_)) == 0; }

GActionGroup *MenuBar::actions() const { return G_ACTION_GROUP(actions_); }

bool MenuBar::update(const std::vector<Node> &menus) {
    std::string shape;
    for (const Node &menu : menus) describe(menu, shape);
    const bool remade = shape != shape_;
    if (remade) {
        shape_ = std::move(shape);
        // The old actions leave the group first because names start again at "item0" once items_
        // is empty.
        for (GSimpleAction *item : items_) {
            g_action_map_remove_action(G_ACTION_MAP(actions_), g_action_get_name(G_ACTION(item)));
        }
        items_.clear();
        g_object_unref(model_);
        model_ = g_menu_new();
        for (const Node &menu : menus) {
            GMenu *submenu = g_menu_new();
            build(submenu, menu.children);
            g_menu_append_submenu(model_, plainLabel(menu.label).c_str(), G_MENU_MODEL(submenu));
            g_object_unref(submenu);
        }
    }
    std::size_t index = 0;
    visitItems(menus, [&](const Node &item) {
        if (index < items_.size()) {
            // An item without an action is greyed out even when its node is enabled.
            g_simple_action_set_enabled(items_[index],
                                        item.enabled && static_cast<bool>(item.action));
        }
        ++index;
    });
    return remade;
}

void MenuBar::build(GMenu *into, const std::vector<Node> &items) {
    // Dividers part the items into sections.
    GMenu *section = g_menu_new();
    // A divider at either end, or two in a row, leaves an empty section, which is dropped here.
    // The lambda works on whichever section is current.
    const auto endSection = [&] {
        if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) {
            g_menu_append_section(into, nullptr, G_MENU_MODEL(section));
        }
        g_object_unref(section);
    };
    for (const Node &item : items) {
        if (item.kind == Kind::Divider) {
            endSection();
            section = g_menu_new();
        } else if (item.kind == Kind::MenuItem) {
            // With three items made so far the next action is "item3", and the menu entry refers
            // to it as "menu.item3".
            const std::string name = "item" + std::to_string(items_.size());
            GSimpleAction *action = g_simple_action_new(name.c_str(), nullptr);
            g_signal_connect_data(
                action, "activate", G_CALLBACK(activated), new std::string(item.id),
                [](gpointer data, GClosure *) { delete static_cast<std::string *>(data); },
                GConnectFlags(0));
            g_action_map_add_action(G_ACTION_MAP(actions_), G_ACTION(action));
            g_object_unref(action);  // the group holds it
            items_.push_back(action);
            const std::string detailed = std::string(kActionPrefix) + "." + name;
            g_menu_append(section, plainLabel(item.label).c_str(), detailed.c_str());
        } else if (item.kind == Kind::Menu) {
            GMenu *submenu = g_menu_new();
            build(submenu, item.children);
            g_menu_append_submenu(section, plainLabel(item.label).c_str(), G_MENU_MODEL(submenu));
            g_object_unref(submenu);
        }
    }
    endSection();
}

}  // namespace platform::ui::form::gtk
