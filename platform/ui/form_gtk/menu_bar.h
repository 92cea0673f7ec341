// The form model's menus (Menu nodes with MenuItem and Divider children) as
// a GMenu for the windows' menu bars, with an action per item that clicks
// the item by its identity. The menu is made anew only when its items
// change; enabled states are brought up to date in place.
//
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/form.h"

typedef struct _GMenu GMenu;
typedef struct _GMenuModel GMenuModel;
typedef struct _GSimpleAction GSimpleAction;
typedef struct _GSimpleActionGroup GSimpleActionGroup;
typedef struct _GActionGroup GActionGroup;

namespace platform::ui::form::gtk {

class MenuBar {
public:
    // The prefix under which windows insert actions().
    static constexpr const char *kActionPrefix = "menu";

    MenuBar();
    ~MenuBar();
    MenuBar(const MenuBar &) = delete;
    MenuBar &operator=(const MenuBar &) = delete;

    // True when the model was made anew (menu bars must take model()).
    bool update(const std::vector<Node> &menus);
    GMenuModel *model() const;
    // No menus: menu bars are hidden.
    bool empty() const;
    GActionGroup *actions() const;

private:
    void build(GMenu *into, const std::vector<Node> &items);

    GMenu *model_ = nullptr;
    GSimpleActionGroup *actions_ = nullptr;
    std::vector<GSimpleAction *> items_;  // in tree order; the group holds them
    std::string shape_;
};

}  // namespace platform::ui::form::gtk
