/*
 * Turns the views of the open windows into trees of nodes, pass by pass, and feeds people's input
 * back into them. A call to setNeedsRender() queues a pass. render() then builds each visible
 * window's tree, gives the nodes their identities, collects what their modifiers ask for, hands
 * the result to the back end and only then runs the collected actions. Input such as click() or
 * pick() looks its node up by identity in the trees of the last pass, runs the node's callback and
 * asks for another pass. What must outlast a pass, such as chosen tabs and the open alert, lives
 * in PassState. dump() prints the same trees as text.
 */
#include "platform/ui/form_runtime.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <utility>

#include "platform/ui/main_thread.h"

namespace platform::ui::form {
namespace {

std::string_view kindName(Kind kind) {
    switch (kind) {
        case Kind::Window: return "Window";
        case Kind::TabView: return "TabView";
        case Kind::Tab: return "Tab";
        case Kind::Form: return "Form";
        case Kind::Group: return "Group";
        case Kind::VStack: return "VStack";
        case Kind::HStack: return "HStack";
        case Kind::Spacer: return "Spacer";
        case Kind::Divider: return "Divider";
        case Kind::Text: return "Text";
        case Kind::Toggle: return "Toggle";
        case Kind::Picker: return "Picker";
        case Kind::Button: return "Button";
        case Kind::List: return "List";
        case Kind::Row: return "Row";
        case Kind::TextEditor: return "TextEditor";
        case Kind::Progress: return "Progress";
        case Kind::Sheet: return "Sheet";
        case Kind::Menu: return "Menu";
        case Kind::MenuItem: return "MenuItem";
    }
    return "Node";
}

// Containers that show no line of their own in a dump: their children
// stand at their level.
bool isTransparent(Kind kind) {
    return kind == Kind::TabView || kind == Kind::Form || kind == Kind::VStack ||
           kind == Kind::HStack || kind == Kind::Spacer;
}

// Gives every node of a tree its identity below `parent`.
void assignIds(Node &node, const std::string &parent, std::size_t index) {
    // A node without an id of its own is named by its kind and its place among all its siblings: a
    // Toggle that is the second child of "Window0/Form0" becomes "Window0/Form0/Toggle1". Putting
    // a sibling before it therefore changes its identity. Run this once per tree, since a second
    // run would put the parent's path in front again.
    const std::string own =
        node.id.empty() ? std::string(kindName(node.kind)) + std::to_string(index) : node.id;
    node.id = parent.empty() ? own : parent + "/" + own;
    for (std::size_t i = 0; i < node.children.size(); ++i) assignIds(node.children[i], node.id, i);
}

// Walks parents before children and stops as soon as the visitor returns true; the result tells
// whether it was stopped. Visitors that want the whole tree return false throughout.
template <class Visit>
bool visit(const Node &node, Visit &&visit_node) {
    if (visit_node(node)) return true;
    for (const Node &child : node.children) {
        if (visit(child, visit_node)) return true;
    }
    return false;
}

// The pointer leads into the tree itself, so it is good only until that tree is replaced. If an
// identity occurs twice, the first node in walking order wins.
const Node *findIn(const Node &root, std::string_view id) {
    const Node *found = nullptr;
    visit(root, [&](const Node &node) {
        if (node.id != id) return false;
        found = &node;
        return true;
    });
    return found;
}

// The selected tab of a tab view in a built tree.
bool isSelectedTab(const Node &tabView, const Node &tab) {
    return tabView.selection && *tabView.selection == tab.id;
}

// What people see of a tree: hidden tab pages left out.
template <class Visit>
void visitShown(const Node &node, Visit &&visit_node) {
    // Each tab is visited here even when it is not selected, so that it can still be found and
    // clicked; only the selected tab's children follow. Tabs get visit_node rather than
    // visitShown, which would walk into their pages.
    visit_node(node);
    if (node.kind == Kind::TabView) {
        for (const Node &tab : node.children) {
            visit_node(tab);
            if (!isSelectedTab(node, tab)) continue;
            for (const Node &child : tab.children) visitShown(child, visit_node);
        }
        return;
    }
    for (const Node &child : node.children) visitShown(child, visit_node);
}

struct Alert {
    std::string title;
    std::string message;
    std::vector<std::string> buttons;
    std::function<void(std::size_t)> completion;
};

// An alert as the sheet over its window: the message, then a button per
// answer (the first takes Return).
Node alertSheet(const Alert &alert, const std::string &windowId,
                const std::function<void(std::size_t)> &answer) {
    Node sheet;
    sheet.kind = Kind::Sheet;
    // Set before assignIds(), so the sheet ends up as, say, "Window0/Alert". dismissFrontSheet()
    // recognises an alert by that ending, so the two must change together.
    sheet.id = "Alert";
    sheet.label = alert.title;
    sheet.children.push_back(Text(alert.message));
    for (std::size_t b = 0; b < alert.buttons.size(); ++b) {
        Node button = Button(alert.buttons[b], [answer, b] { answer(b); });
        if (b == 0) button.keyEquivalent = KeyEquivalent::returnKey;
        sheet.children.push_back(std::move(button));
    }
    assignIds(sheet, windowId, 0);
    return sheet;
}

// Tab views keep the tab people chose (by tab view identity); the first
// one at first.
void selectTabs(Node &node, std::map<std::string, std::string> &selectedTabs) {
    // Needs the identities in place, because both the tab view and its tabs are looked up by them.
    // The map entry is changed through the reference: a new tab view starts with an empty choice,
    // which matches no tab and becomes the first one. A chosen tab that has gone is replaced the
    // same way, so the old choice does not come back with it.
    if (node.kind == Kind::TabView && !node.children.empty()) {
        std::string &chosen = selectedTabs[node.id];
        const bool known = std::any_of(node.children.begin(), node.children.end(),
                                       [&](const Node &tab) { return tab.id == chosen; });
        if (!known) chosen = node.children.front().id;
        node.selection = chosen;
    }
    for (Node &child : node.children) selectTabs(child, selectedTabs);
}

// What one pass read from one settings folder; the set keeps a key read twice from counting twice.
struct SettingsWatch {
    SettingsSuite suite;
    std::set<std::string> keys;
};

// The settings read by the pass under way (nullptr between passes).
std::map<std::string, SettingsWatch> *settingsReadNow = nullptr;

}  // namespace

// Counts only while render() has settingsReadNow pointing at its map; reads made by actions or
// input handlers are ignored. The first suite seen for a folder is kept, and later reads from that
// folder only add their keys.
void noteSettingRead(const SettingsSuite &suite, const std::string &key) {
    if (settingsReadNow == nullptr) return;
    auto [entry, added] = settingsReadNow->try_emplace(suite.folder().string(), SettingsWatch{suite, {}});
    entry->second.keys.insert(key);
}

// What one pass leaves for the next. closeAllWindows() swaps in a fresh one, so code that runs
// callbacks must either hold its own shared pointer, as render() does, or go through state_ again
// each time.
struct Application::PassState {
    std::set<std::string> shownIds;                  // every node of the last pass
    std::map<std::string, std::string> changeValues;  // node id "#" index -> value
    std::map<std::string, std::string> selectedTabs;  // tab view id -> tab id
    std::optional<Alert> alert;
    std::map<std::string, SettingsWatch> watchedSettings;
    std::vector<Observation> settingsObservations;
    std::map<std::string, Observation> notificationObservations;
};

Application &Application::shared() {
    // Never destroyed: work finishing at exit may still ask for a pass.
    static Application *application = [] {
        auto *made = new Application();
        made->state_ = std::make_shared<PassState>();
        return made;
    }();
    return *application;
}

// ---- Windows ---------------------------------------------------------------

void Window::makeKeyAndOrderFront() {
    Application &application = Application::shared();
    visible_ = true;
    auto &order = application.frontOrder_;
    const auto self = std::find_if(application.windows_.begin(), application.windows_.end(),
                                   [this](const auto &window) { return window.get() == this; });
    if (self != application.windows_.end()) {
        // Removing before appending keeps a window in the order at most once, with the front one
        // last. A window that is no longer in windows_ gets no place in the order, so
        // frontWindow() cannot return it.
        std::erase(order, *self);
        order.push_back(*self);
    }
    application.setNeedsRender();
}

void Window::orderOut() {
    Application &application = Application::shared();
    const bool wasVisible = visible_;
    visible_ = false;
    application.setNeedsRender();
    // The handler runs later from the main queue, and the condition is tested again there: by then
    // another window may have been shown, or closeAllWindows() may have cleared the handler. A
    // window that was hidden already does not trigger it. The hidden window keeps its place in
    // frontOrder_, where frontWindow() skips it.
    if (wasVisible && !application.frontWindow() && application.lastWindowHidden_) {
        asyncOnMainQueue([] {
            Application &app = Application::shared();
            if (!app.frontWindow() && app.lastWindowHidden_) app.lastWindowHidden_();
        });
    }
}

void Application::setLastWindowHiddenHandler(std::function<void()> handler) {
    lastWindowHidden_ = std::move(handler);
}

std::shared_ptr<Window> Application::openWindow(std::string title, double width, double height,
                                                std::shared_ptr<View> view) {
    assertMainThread();
    auto window = std::shared_ptr<Window>(new Window());
    window->title_ = std::move(title);
    window->width_ = width;
    window->height_ = height;
    window->view_ = std::move(view);
    // Must come before makeKeyAndOrderFront(), which looks the window up in this list. The
    // position here also gives the window its identity: the first one opened is "Window0".
    windows_.push_back(window);
    window->makeKeyAndOrderFront();
    return window;
}

std::shared_ptr<Window> Application::frontWindow() const {
    for (auto it = frontOrder_.rbegin(); it != frontOrder_.rend(); ++it) {
        if ((*it)->isVisible()) return *it;
    }
    return nullptr;
}

void Application::activate() {
    active_ = true;
    if (backend_) backend_->activate();
}

void Application::closeAllWindows() {
    assertMainThread();
    windows_.clear();
    frontOrder_.clear();
    menus_.clear();
    buildMenus_ = nullptr;
    lastWindowHidden_ = nullptr;
    state_ = std::make_shared<PassState>();
    active_ = false;
    renderRequested_ = false;  // a pass asked of a queue that is gone
}

void Application::setMenus(std::function<std::vector<Node>()> build) {
    buildMenus_ = std::move(build);
    setNeedsRender();
}

void Application::showAlert(std::string title, std::string message,
                            std::vector<std::string> buttons,
                            std::function<void(std::size_t)> completion) {
    // There is always at least one button, which dismissFrontSheet() relies on when it clicks the
    // sheet's last child. Only one alert is held, so a later call takes the place of one still
    // unanswered.
    if (buttons.empty()) buttons.emplace_back("OK");
    state_->alert = Alert{std::move(title), std::move(message), std::move(buttons),
                          std::move(completion)};
    setNeedsRender();
}

// ---- Passes ----------------------------------------------------------------

void Application::setNeedsRender() {
    // Many requests before the queue gets to run make one pass. The queued block tests the flag
    // again because a direct render() or closeAllWindows() may have cleared it meanwhile. Were the
    // flag left set with no block queued, each later request would return here and no pass would
    // come.
    if (renderRequested_) return;
    renderRequested_ = true;
    asyncOnMainQueue([] {
        Application &application = shared();
        if (application.renderRequested_) application.render();
    });
}

void Application::render() {
    assertMainThread();
    // Cleared before anything is built, so that a request made during this pass, for instance by
    // an onAppear action, queues a further one.
    renderRequested_ = false;
    ++passes_;
    const std::shared_ptr<PassState> state = state_;  // actions may reset it

    std::map<std::string, SettingsWatch> settingsRead;
    settingsReadNow = &settingsRead;
    // Actions are only gathered while the trees are walked and run at the very end, since they may
    // change the windows, the state or the data being shown.
    std::vector<std::function<void()>> actions;
    std::set<std::string> shownIds;
    std::map<std::string, std::string> changeValues;
    std::set<std::string> notificationNames;

    // Collects the modifiers of a built tree and the sheets it presents.
    std::deque<Node> sheets;  // grows while sheets are visited: no reallocation
    // The lambda receives itself as `self` because it cannot name itself; this lets a sheet's
    // content present further sheets. It uses visit(), not visitShown(), so the modifiers on
    // unselected tab pages count too.
    const auto collect = [&](const Node &root, auto &&self) -> void {
        visit(root, [&](const Node &node) {
            shownIds.insert(node.id);
            // A node appears when the last pass did not have its identity. One that is gone for a
            // pass, for example because its window was hidden, appears anew when it returns.
            if (!state->shownIds.contains(node.id)) {
                for (const auto &appear : node.modifiers.onAppear) actions.push_back(appear);
            }
            for (std::size_t i = 0; i < node.modifiers.onChange.size(); ++i) {
                const auto &change = node.modifiers.onChange[i];
                // The key is the node's identity and the modifier's index, such as
                // "Window0/Form0#1". A value seen for the first time has nothing to be compared
                // with and runs no action; going from "a" in one pass to "b" in the next runs it
                // once.
                const std::string key = node.id + "#" + std::to_string(i);
                const auto before = state->changeValues.find(key);
                if (before != state->changeValues.end() && before->second != change.value) {
                    actions.push_back(change.action);
                }
                changeValues[key] = change.value;
            }
            for (const auto &receive : node.modifiers.onReceive) notificationNames.insert(receive.name);
            for (std::size_t i = 0; i < node.modifiers.sheets.size(); ++i) {
                const auto &sheet = node.modifiers.sheets[i];
                // The content of a sheet that is not presented is not built at all. The flag is
                // read within the pass, so a setting read by the getter is watched as well.
                if (!sheet.isPresented.get()) continue;
                Node made;
                made.kind = Kind::Sheet;
                made.children.push_back(sheet.content());
                made.toggled = [set = sheet.isPresented.set](bool shown) { set(shown); };
                made.id = "Sheet" + std::to_string(i);
                // Identities must be complete before the recursive call, which files modifiers
                // under them. The sheet's path starts with the node presenting it, such as
                // "Window0/Form0/Sheet0". A nested sheet is appended after its presenter, and
                // frontPart() takes the last sheet as the front one.
                assignIds(made, node.id, 0);
                sheets.push_back(std::move(made));
                self(sheets.back(), self);
            }
            return false;
        });
    };
    for (std::size_t w = 0; w < windows_.size(); ++w) {
        Window &window = *windows_[w];
        Node root;
        root.kind = Kind::Window;
        root.label = window.title_;
        root.id = "Window" + std::to_string(w);
        // A hidden window keeps a bare root without children, so none of its controls can be found
        // or clicked.
        if (window.visible_ && window.view_) {
            root.children.push_back(window.view_->body());
            assignIds(root.children.back(), root.id, 0);
            selectTabs(root.children.back(), state->selectedTabs);
            sheets.clear();
            // Sheets go into the separate deque during this walk. Adding them to root.children
            // straight away could move the very node that is being visited.
            collect(root.children.back(), collect);
            for (Node &sheet : sheets) {
                selectTabs(sheet, state->selectedTabs);
                root.children.push_back(std::move(sheet));
            }
            // Added after the other sheets, so that frontPart() finds the alert first and keys go
            // to it.
            if (state->alert && frontWindow().get() == &window) {
                root.children.push_back(alertSheet(*state->alert, root.id, [this](std::size_t b) {
                    // The alert is taken out of the state before its completion runs, so a
                    // completion may call showAlert() without its new alert being cleared
                    // afterwards.
                    std::optional<Alert> answered = std::move(state_->alert);
                    state_->alert.reset();
                    if (answered && answered->completion) answered->completion(b);
                    setNeedsRender();
                }));
                shownIds.insert(root.children.back().id);
            }
        }
        // The old tree ends here, and with it every Node pointer into it that find() gave out.
        window.tree_ = std::move(root);
    }
    menus_ = buildMenus_ ? buildMenus_() : std::vector<Node>{};
    for (std::size_t m = 0; m < menus_.size(); ++m) {
        assignIds(menus_[m], "Menu", m);
        collect(menus_[m], collect);
    }
    // Views, sheets and menus have all been built by now. The pointer must be reset before the map
    // it leads to is moved from or goes out of scope.
    settingsReadNow = nullptr;

    state->shownIds = std::move(shownIds);
    state->changeValues = std::move(changeValues);

    // A change by another process of a setting a view shows builds again.
    bool sameWatch = settingsRead.size() == state->watchedSettings.size();
    for (const auto &[folder, watch] : settingsRead) {
        const auto known = state->watchedSettings.find(folder);
        sameWatch = sameWatch && known != state->watchedSettings.end() &&
                    known->second.keys == watch.keys;
    }
    if (!sameWatch) {
        state->settingsObservations.clear();
        for (const auto &[folder, watch] : settingsRead) {
            state->settingsObservations.push_back(watch.suite.observe(
                std::vector<std::string>(watch.keys.begin(), watch.keys.end()),
                [](const std::string &) { asyncOnMainQueue([] { shared().setNeedsRender(); }); }));
        }
        state->watchedSettings = std::move(settingsRead);
    }
    // The notifications the trees listen to.
    std::erase_if(state->notificationObservations,
                  [&](const auto &entry) { return !notificationNames.contains(entry.first); });
    // There is one observation per name, however many nodes listen, and names already observed
    // keep theirs. The callback searches the trees current when the notification arrives, not
    // those of the pass that registered it.
    for (const std::string &name : notificationNames) {
        if (state->notificationObservations.contains(name)) continue;
        state->notificationObservations.emplace(
            name, platform::InProcessNotificationCenter::shared().observe(name, [this, name] {
                std::vector<std::function<void()>> receivers;
                const auto gather = [&](const Node &root) {
                    visit(root, [&](const Node &node) {
                        for (const auto &receive : node.modifiers.onReceive) {
                            if (receive.name == name) receivers.push_back(receive.action);
                        }
                        return false;
                    });
                };
                for (const auto &window : windows_) gather(window->tree_);
                for (const Node &menu : menus_) gather(menu);
                // Run from copies once the search is over, because a receiver may start something
                // that replaces the trees being searched.
                for (const auto &receiver : receivers) receiver();
                setNeedsRender();
            }));
    }

    // The back end shows the new trees before any onAppear or onChange action runs, so those
    // actions find the widgets up to date.
    if (backend_) backend_->mirror(*this);
    for (const auto &action : actions) {
        if (action) action();
    }
}

// ---- Input -----------------------------------------------------------------

const Node *Application::find(std::string_view id) const {
    // Searches the complete trees, unselected tab pages and content beneath a sheet included. The
    // pointer does not survive the next pass or closeAllWindows(), so callers copy what they need
    // before running a callback.
    for (const auto &window : windows_) {
        if (const Node *node = findIn(window->tree_, id)) return node;
    }
    for (const Node &menu : menus_) {
        if (const Node *node = findIn(menu, id)) return node;
    }
    return nullptr;
}

bool Application::click(std::string_view id) {
    assertMainThread();
    const Node *node = find(id);
    if (!node || !node->enabled) return false;
    // Choosing a tab changes no tree. It records the choice under the tab view's identity, and
    // selectTabs() applies it in the pass requested below.
    if (node->kind == Kind::Tab) {
        const std::string tab = node->id;
        const auto isItsTabView = [&](const Node &candidate) {
            if (candidate.kind != Kind::TabView) return false;
            return std::any_of(candidate.children.begin(), candidate.children.end(),
                               [&](const Node &child) { return child.id == tab; });
        };
        for (const auto &window : windows_) {
            visit(window->tree_, [&](const Node &candidate) {
                if (!isItsTabView(candidate)) return false;
                state_->selectedTabs[candidate.id] = tab;
                return true;
            });
        }
        setNeedsRender();
        return true;
    }
    if ((node->kind != Kind::Button && node->kind != Kind::MenuItem) || !node->action) return false;
    const std::function<void()> action = node->action;  // the pass it starts replaces the tree
    action();
    setNeedsRender();
    return true;
}

// `on` is the state wanted, not a request to flip. The node's isOn is left alone; the callback has
// to store the value for the next pass to show it.
bool Application::toggle(std::string_view id, bool on) {
    assertMainThread();
    const Node *node = find(id);
    if (!node || node->kind != Kind::Toggle || !node->enabled || !node->toggled) return false;
    const auto toggled = node->toggled;
    toggled(on);
    setNeedsRender();
    return true;
}

bool Application::pick(std::string_view id, std::string_view tag) {
    assertMainThread();
    const Node *node = find(id);
    if (!node || !node->enabled || !node->picked) return false;
    // Only a value on offer is passed on: a picker's choices are compared by tag, a list's rows by
    // their text. Anything else returns false without running the callback.
    bool known = false;
    if (node->kind == Kind::Picker) {
        known = std::any_of(node->choices.begin(), node->choices.end(),
                            [&](const Choice &choice) { return choice.tag == tag; });
    } else if (node->kind == Kind::List) {
        known = std::any_of(node->children.begin(), node->children.end(),
                            [&](const Node &row) { return row.text == tag; });
    }
    if (!known) return false;
    const auto picked = node->picked;
    picked(std::string(tag));
    setNeedsRender();
    return true;
}

bool Application::type(std::string_view id, std::string text) {
    assertMainThread();
    const Node *node = find(id);
    if (!node || node->kind != Kind::TextEditor || !node->enabled || !node->picked) return false;
    // A text editor receives its input through `picked`, the callback pickers and lists use for
    // their choice; it gets the whole text, not the part just typed.
    const auto typed = node->picked;
    typed(text);
    setNeedsRender();
    return true;
}

namespace {

// The front sheet of a window's tree, else its content.
const Node *frontPart(const Node &windowTree) {
    for (auto it = windowTree.children.rbegin(); it != windowTree.children.rend(); ++it) {
        if (it->kind == Kind::Sheet) return &*it;
    }
    return windowTree.children.empty() ? nullptr : &windowTree.children.front();
}

}  // namespace

bool Application::pressKey(KeyEquivalent key) {
    assertMainThread();
    const std::shared_ptr<Window> window = frontWindow();
    // KeyEquivalent::none is turned away because it would equal the keyEquivalent of a button that
    // has none.
    if (!window || key == KeyEquivalent::none) return false;
    const Node *part = frontPart(window->tree_);
    if (!part) return false;
    std::optional<std::string> target;
    // The first enabled button with this key wins, and hidden tab pages are passed over. A button
    // always goes before the built-in meaning of Escape, which dismisses a sheet only when no
    // button claims the key.
    visitShown(*part, [&](const Node &node) {
        if (!target && node.kind == Kind::Button && node.enabled && node.keyEquivalent == key)
            target = node.id;
    });
    if (target) return click(*target);
    if (key == KeyEquivalent::escapeKey && part->kind == Kind::Sheet) {
        return dismissFrontSheet(*window);
    }
    return false;
}

bool Application::dismissFrontSheet(Window &window) {
    assertMainThread();
    const Node *part = frontPart(window.tree_);
    if (!part || part->kind != Kind::Sheet) return false;
    if (part->id.ends_with("/Alert")) {
        // Dismissing an alert chooses its last button.
        return click(part->children.back().id);
    }
    if (!part->toggled) return false;
    const auto toggled = part->toggled;
    // The sheet is not removed here. The callback sets its isPresented binding to false, and the
    // next pass leaves it out if the binding then reads false.
    toggled(false);
    setNeedsRender();
    return true;
}

std::optional<std::string> Application::findControl(std::string_view label) const {
    const std::shared_ptr<Window> window = frontWindow();
    if (!window) return std::nullopt;
    const Node *part = frontPart(window->tree_);
    if (!part) return std::nullopt;
    std::optional<std::string> found;
    // The label must match exactly, and the first match in the front part wins, whether enabled or
    // not. While a sheet is up, the controls beneath it are not found.
    visitShown(*part, [&](const Node &node) {
        if (found || node.label != label) return;
        if (node.kind == Kind::Tab || node.kind == Kind::Button || node.kind == Kind::Toggle)
            found = node.id;
    });
    return found;
}

// The back end is not owned; it must stay alive until it is replaced or set to nullptr, which
// turns mirroring off. No pass is requested here, so a new back end sees the trees at the next
// one.
void Application::setBackend(Backend *backend) { backend_ = backend; }

// ---- Dump ------------------------------------------------------------------

namespace {

std::string quotedText(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // Escaping quotes, backslashes and line breaks keeps each text on one line and
        // unambiguous: a"b is written as "a\"b".
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

void dumpNode(const Node &node, int level, std::string &out) {
    if (isTransparent(node.kind)) {
        if (node.kind == Kind::TabView) {
            for (const Node &tab : node.children) {
                // A stand-alone node with only the label prints the tab's line. Passing the tab
                // itself would also print its children, which belong in the dump only for the
                // selected tab, one level deeper.
                Node line;
                line.kind = Kind::Tab;
                line.label = tab.label;
                dumpNode(line, level, out);
                if (!isSelectedTab(node, tab)) continue;
                for (const Node &child : tab.children) dumpNode(child, level + 1, out);
            }
            return;
        }
        for (const Node &child : node.children) dumpNode(child, level, out);
        return;
    }
    std::string line(static_cast<std::size_t>(level) * 2, ' ');
    line += kindName(node.kind);
    if (!node.label.empty()) line += " " + quotedText(node.label);
    switch (node.kind) {
        case Kind::Toggle:
            line += node.isOn ? " = on" : " = off";
            break;
        case Kind::Picker: {
            // Shows the title people see rather than the tag. A selection that matches no choice
            // prints "none", just like no selection at all.
            const auto chosen = std::find_if(node.choices.begin(), node.choices.end(),
                                             [&](const Choice &choice) {
                                                 return node.selection && choice.tag == *node.selection;
                                             });
            line += chosen == node.choices.end() ? " = none" : " = " + quotedText(chosen->title);
            break;
        }
        case Kind::List:
            line += node.selection ? " = " + quotedText(*node.selection) : " = none";
            break;
        case Kind::TextEditor:
            line += " = " + quotedText(node.text);
            break;
        default:
            break;
    }
    if (!node.enabled) line += " [disabled]";
    if (node.tone == Tone::orange) line += " [orange]";
    if (node.tone == Tone::red) line += " [red]";
    out += line + "\n";
    for (const Node &child : node.children) dumpNode(child, level + 1, out);
}

}  // namespace

std::string dump(const Application &application) {
    std::string out;
    // Prints the trees as the last pass left them, in the order the windows were opened; changes
    // still waiting for a pass do not show.
    for (const auto &window : application.windows()) {
        if (window->isVisible()) dumpNode(window->tree(), 0, out);
    }
    for (const Node &menu : application.menus()) dumpNode(menu, 0, out);
    if (const auto &text = Pasteboard::general().string()) out += "Pasteboard " + quotedText(*text) + "\n";
    return out;
}

// ---- Pasteboard ----------------------------------------------------------------

Pasteboard &Pasteboard::general() {
    static Pasteboard *pasteboard = new Pasteboard();
    return *pasteboard;
}

void Pasteboard::clearContents() {
    text_.reset();
    // The count rises with each call, even if the pasteboard was empty already, so clearing and
    // then setting a text adds two.
    ++changes_;
}

void Pasteboard::setString(std::string text) {
    text_ = std::move(text);
    ++changes_;
}

}  // namespace platform::ui::form
