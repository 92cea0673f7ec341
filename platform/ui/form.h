// The declarative form model the host's windows are written in: a view is
// an object whose body() builds a tree of nodes (tab views, grouped forms,
// stacks, texts, toggles, pickers, buttons, lists, editors, progress
// indicators) from its bindings, the way the host's views read. The runtime
// (form_runtime.h) builds every window's tree again after any change and
// lets a back end mirror it: the headless one is the tree itself (tests and
// --dump-ui query and drive it), the GTK one shows it to people.
//
// Bindings read their value afresh each time the tree is built: a setting
// straight from the settings suite (so changes by other processes show),
// view state from the view object. Writing through a binding writes at once
// and asks the runtime for another pass.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/settings.h"

namespace platform::ui::form {

// ---- Bindings ----------------------------------------------------------

// Asks the runtime for one more pass of building the trees (coalesced, on
// the main queue). Bindings call it after every write.
void setNeedsRender();

template <class T>
struct Binding {
    std::function<T()> get;
    std::function<void(T)> set;

    static Binding constant(T value) {
        return {[value] { return value; }, [](T) {}};
    }
};

// A value owned by a view object: copies share one cell, so a view keeps
// its state however often its body runs. Setting it asks for a pass.
template <class T>
class State {
public:
    explicit State(T initial = T{}) : cell_(std::make_shared<T>(std::move(initial))) {}
    const T &get() const { return *cell_; }
    void set(T value) {
        *cell_ = std::move(value);
        setNeedsRender();
    }
    Binding<T> binding() const {
        auto cell = cell_;
        return {[cell] { return *cell; },
                [cell](T value) {
                    *cell = std::move(value);
                    setNeedsRender();
                }};
    }

private:
    std::shared_ptr<T> cell_;
};

// Settings bound to one key of a suite: the stored value when it has the
// right type, else the registered default of the suite, else `fallback`.
// Writing stores the value (a write of the value already stored is still a
// write: the runtime's change actions only fire for real changes).
Binding<bool> settingBool(SettingsSuite suite, std::string key, bool fallback);
Binding<std::int64_t> settingInteger(SettingsSuite suite, std::string key, std::int64_t fallback);
Binding<std::string> settingString(SettingsSuite suite, std::string key, std::string fallback);

// ---- Nodes ---------------------------------------------------------------

enum class Kind {
    Window,      // made by the runtime: a window, labelled with its title
    TabView,     // children: Tab nodes; the runtime keeps which is selected
    Tab,         // label, icon; children: the tab's content
    Form,        // a grouped form in a scroll view
    Group,       // a group box: label, children
    VStack,
    HStack,
    Spacer,
    Divider,
    Text,
    Toggle,
    Picker,
    Button,
    List,        // children: Row nodes; single selection by tag
    Row,         // tag; children: what the row shows
    TextEditor,
    Progress,
    Sheet,       // made by the runtime from a sheet modifier, or an alert
    Menu,        // label; children: MenuItem and Divider nodes
    MenuItem,    // label, action, enabled
};

enum class Font { body, caption, headline, title, monospaced };
enum class Tone { primary, secondary, tertiary, orange, red };
enum class Alignment { leading, center, trailing };
enum class KeyEquivalent { none, returnKey, escapeKey };

// One row of a picker: what it shows and the tag a selection stores.
struct Choice {
    std::string tag;
    std::string title;
    bool operator==(const Choice &) const = default;
};

struct Node;

// What a node asks of the runtime beside being shown.
struct Modifiers {
    // Run when the node appears (first built after not being in the tree).
    std::vector<std::function<void()>> onAppear;
    // Run after a pass in which `value` differs from the pass before, for
    // the same node; never on the node's first pass.
    struct Change {
        std::string value;
        std::function<void()> action;
    };
    std::vector<Change> onChange;
    // A sheet over the node's window while `isPresented` holds. Dismissing
    // it (Escape, closing it) sets the flag false.
    struct Sheet {
        Binding<bool> isPresented;
        std::function<Node()> content;
    };
    std::vector<Sheet> sheets;
    // Run on each post of the in-process notification `name`
    // (platform::InProcessNotificationCenter) while the node is in the tree.
    struct Receive {
        std::string name;
        std::function<void()> action;
    };
    std::vector<Receive> onReceive;
};

struct Node {
    Kind kind = Kind::VStack;
    // Identity among its siblings; the runtime prefixes the parent's. Empty:
    // the kind and position stand in.
    std::string id;
    std::string label;  // title, text or caption
    std::vector<Node> children;

    // Looks.
    Font font = Font::body;
    Tone tone = Tone::primary;
    Alignment alignment = Alignment::leading;
    double spacing = 0;
    double padding = 0;      // around the node (the form's bottom padding)
    double minWidth = 0;     // points; 0: as its content needs
    double minHeight = 0;
    double idealWidth = 0;   // the size a window or sheet of it opens at; 0:
    double idealHeight = 0;  // as its content needs
    bool flows = false;       // HStack: items that do not fit go on to a new line
    bool selectable = false;  // text people may select and copy
    bool wraps = true;        // false: one line, truncated in the middle
    std::string icon;         // a tab's freedesktop icon name

    // State and actions of controls.
    bool enabled = true;
    KeyEquivalent keyEquivalent = KeyEquivalent::none;
    bool isOn = false;                                      // Toggle
    std::vector<Choice> choices;                            // Picker
    std::optional<std::string> selection;                   // Picker, List: the tag
    std::string text;                                       // TextEditor
    std::optional<double> progress;                         // Progress: 0...1, none spinning
    std::function<void()> action;                           // Button, MenuItem
    std::function<void(bool)> toggled;                      // Toggle
    std::function<void(const std::string &)> picked;        // Picker, List: tag; editor: text

    Modifiers modifiers;

    // Chainable setters, so that bodies read like the views they describe.
    Node &&withId(std::string value) && { id = std::move(value); return std::move(*this); }
    Node &&withFont(Font value) && { font = value; return std::move(*this); }
    Node &&withTone(Tone value) && { tone = value; return std::move(*this); }
    Node &&withSelectable() && { selectable = true; return std::move(*this); }
    Node &&singleLine() && { wraps = false; return std::move(*this); }
    Node &&withPadding(double value) && { padding = value; return std::move(*this); }
    Node &&withMinSize(double width, double height) && {
        minWidth = width;
        minHeight = height;
        return std::move(*this);
    }
    Node &&withIdealSize(double width, double height) && {
        idealWidth = width;
        idealHeight = height;
        return std::move(*this);
    }
    Node &&flowing() && { flows = true; return std::move(*this); }
    Node &&disabled(bool value = true) && { enabled = !value; return std::move(*this); }
    Node &&withKey(KeyEquivalent value) && { keyEquivalent = value; return std::move(*this); }
    Node &&onAppear(std::function<void()> run) && {
        modifiers.onAppear.push_back(std::move(run));
        return std::move(*this);
    }
    Node &&onChange(std::string value, std::function<void()> run) && {
        modifiers.onChange.push_back({std::move(value), std::move(run)});
        return std::move(*this);
    }
    Node &&sheet(Binding<bool> isPresented, std::function<Node()> content) && {
        modifiers.sheets.push_back({std::move(isPresented), std::move(content)});
        return std::move(*this);
    }
    Node &&onReceive(std::string name, std::function<void()> run) && {
        modifiers.onReceive.push_back({std::move(name), std::move(run)});
        return std::move(*this);
    }
};

// ---- Building ------------------------------------------------------------

struct Tab {
    std::string title;
    std::string icon;  // freedesktop icon name
    Node content;
};
Node TabView(std::vector<Tab> tabs);
// A grouped form in a vertical scroll view.
Node Form(std::vector<Node> rows);
Node Group(std::string title, std::vector<Node> children);
Node VStack(std::vector<Node> children, Alignment alignment = Alignment::center,
            double spacing = 8);
Node HStack(std::vector<Node> children, Alignment alignment = Alignment::center,
            double spacing = 8);
Node Spacer();
Node Divider();
Node Text(std::string text);
// A text with the caption font in the secondary tone.
Node Caption(std::string text);
Node Toggle(std::string label, Binding<bool> isOn);
Node Picker(std::string label, std::vector<Choice> choices, Binding<std::string> selection);
// An integer-tagged picker: the tags are the integers' decimal texts.
Node Picker(std::string label, std::vector<Choice> choices, Binding<std::int64_t> selection);
Node Button(std::string title, std::function<void()> action);
struct ListRow {
    std::string tag;
    Node content;
};
Node List(std::vector<ListRow> rows, Binding<std::optional<std::string>> selection);
Node TextEditor(Binding<std::string> text);
Node ProgressView(std::optional<double> fraction = std::nullopt);
// A progress indicator with a text beside it.
Node ProgressView(std::string label, std::optional<double> fraction = std::nullopt);
// Nothing at all: a placeholder that builds no node (an empty stack).
Node Empty();

// Menus of the menu bar.
Node Menu(std::string title, std::vector<Node> items);
Node MenuItem(std::string title, std::function<void()> action);

// ---- Views ---------------------------------------------------------------

// A view: its body builds the node tree from its state and bindings.
class View {
public:
    virtual ~View() = default;
    virtual Node body() = 0;
};

}  // namespace platform::ui::form
