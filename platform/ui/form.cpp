/*
 * Builds the Node values that views are made of and the bindings that tie them to settings. A
 * control's builder reads its binding once, while the tree is being built, and keeps only the
 * setter in the node. A control therefore shows the value of its own pass, and a write shows
 * through the next pass, which setNeedsRender() asks for. The setting bindings are such pairs of
 * getter and setter, and the builders only fill in data: no widget is touched here.
 */
#include "platform/ui/form.h"

#include <charconv>

#include "platform/ui/form_runtime.h"

namespace platform::ui::form {

void setNeedsRender() { Application::shared().setNeedsRender(); }

// ---- Settings bindings ---------------------------------------------------
// Each read tells the runtime which keys a pass read, so that a change by
// another process builds the trees again.

Binding<bool> settingBool(SettingsSuite suite, std::string key, bool fallback) {
    // Both closures hold their own copies of the suite and key, so the binding can outlive the
    // arguments. The read is noted before the lookup, so a key with no value yet is noted too.
    return {[suite, key, fallback] {
                noteSettingRead(suite, key);
                const std::optional<SettingsValue> value = suite.object(key);
                return value ? SettingsSuite::boolean_value(*value) : fallback;
            },
            [suite, key](bool value) {
                // The captured suite is const inside this lambda, so the copy gives set() an
                // object it may change.
                SettingsSuite(suite).set(key, SettingsValue(value));
                setNeedsRender();
            }};
}

Binding<std::int64_t> settingInteger(SettingsSuite suite, std::string key, std::int64_t fallback) {
    return {[suite, key, fallback] {
                noteSettingRead(suite, key);
                const std::optional<SettingsValue> value = suite.object(key);
                return value ? SettingsSuite::integer_value(*value) : fallback;
            },
            [suite, key](std::int64_t value) {
                SettingsSuite(suite).set(key, SettingsValue(value));
                setNeedsRender();
            }};
}

Binding<std::string> settingString(SettingsSuite suite, std::string key, std::string fallback) {
    return {[suite, key, fallback] {
                noteSettingRead(suite, key);
                return suite.string(key).value_or(fallback);
            },
            [suite, key](std::string value) {
                SettingsSuite(suite).set(key, SettingsValue(std::move(value)));
                setNeedsRender();
            }};
}

// ---- Builders ------------------------------------------------------------

namespace {

Node make(Kind kind, std::string label = {}, std::vector<Node> children = {}) {
    Node node;
    node.kind = kind;
    node.label = std::move(label);
    node.children = std::move(children);
    return node;
}

}  // namespace

Node TabView(std::vector<Tab> tabs) {
    Node node = make(Kind::TabView);
    for (Tab &tab : tabs) {
        Node item = make(Kind::Tab, std::move(tab.title));
        item.icon = std::move(tab.icon);
        // Taken from the label because tab.title has been moved from by now. As the title is the
        // tab's identity among its siblings, titles need to differ within one TabView.
        item.id = item.label;
        item.children.push_back(std::move(tab.content));
        node.children.push_back(std::move(item));
    }
    return node;
}

Node Form(std::vector<Node> rows) { return make(Kind::Form, {}, std::move(rows)); }

Node Group(std::string title, std::vector<Node> children) {
    return make(Kind::Group, std::move(title), std::move(children));
}

Node VStack(std::vector<Node> children, Alignment alignment, double spacing) {
    Node node = make(Kind::VStack, {}, std::move(children));
    node.alignment = alignment;
    node.spacing = spacing;
    return node;
}

Node HStack(std::vector<Node> children, Alignment alignment, double spacing) {
    Node node = make(Kind::HStack, {}, std::move(children));
    node.alignment = alignment;
    node.spacing = spacing;
    return node;
}

Node Spacer() { return make(Kind::Spacer); }
Node Divider() { return make(Kind::Divider); }
Node Text(std::string text) { return make(Kind::Text, std::move(text)); }

Node Caption(std::string text) {
    Node node = make(Kind::Text, std::move(text));
    node.font = Font::caption;
    node.tone = Tone::secondary;
    return node;
}

Node Toggle(std::string label, Binding<bool> isOn) {
    Node node = make(Kind::Toggle, std::move(label));
    node.isOn = isOn.get();
    node.toggled = std::move(isOn.set);
    return node;
}

Node Picker(std::string label, std::vector<Choice> choices, Binding<std::string> selection) {
    Node node = make(Kind::Picker, std::move(label));
    const std::string current = selection.get();
    for (const Choice &choice : choices) {
        // The selection is filled in only when a choice carries the current tag: with choices "a"
        // and "b" and a stored "c" it stays empty.
        if (choice.tag == current) node.selection = current;
    }
    node.choices = std::move(choices);
    node.picked = [set = std::move(selection.set)](const std::string &tag) { set(tag); };
    return node;
}

Node Picker(std::string label, std::vector<Choice> choices, Binding<std::int64_t> selection) {
    return Picker(std::move(label), std::move(choices),
                  Binding<std::string>{
                      [get = selection.get] { return std::to_string(get()); },
                      [set = selection.set](std::string tag) {
                          // Only a tag that is a whole number in range is stored: "12" sets 12,
                          // while "", "12x" and a number too big for 64 bits are ignored. Tags
                          // must be spelled the way std::to_string writes them: "07" would store 7
                          // when picked, but the getter then gives "7", which does not match "07".
                          std::int64_t value = 0;
                          const char *end = tag.data() + tag.size();
                          const auto [stop, error] = std::from_chars(tag.data(), end, value);
                          if (error == std::errc() && stop == end) set(value);
                      }});
}

Node Button(std::string title, std::function<void()> action) {
    Node node = make(Kind::Button, std::move(title));
    node.action = std::move(action);
    return node;
}

Node List(std::vector<ListRow> rows, Binding<std::optional<std::string>> selection) {
    Node node = make(Kind::List);
    const std::optional<std::string> current = selection.get();
    for (ListRow &row : rows) {
        // A selection whose row is gone is left out of the node, though the binding keeps it.
        if (current && row.tag == *current) node.selection = current;
        Node item = make(Kind::Row);
        // The tag is copied twice: the id serves identity, which the runtime prefixes with the
        // parent's, and the text keeps the bare tag.
        item.id = row.tag;
        item.text = row.tag;
        item.children.push_back(std::move(row.content));
        node.children.push_back(std::move(item));
    }
    node.picked = [set = std::move(selection.set)](const std::string &tag) { set(tag); };
    return node;
}

Node TextEditor(Binding<std::string> text) {
    Node node = make(Kind::TextEditor);
    node.text = text.get();
    node.picked = [set = std::move(text.set)](const std::string &value) { set(value); };
    return node;
}

Node ProgressView(std::optional<double> fraction) {
    Node node = make(Kind::Progress);
    node.progress = fraction;
    return node;
}

Node ProgressView(std::string label, std::optional<double> fraction) {
    Node node = ProgressView(fraction);
    node.label = std::move(label);
    return node;
}

Node Empty() { return make(Kind::VStack); }

Node Menu(std::string title, std::vector<Node> items) {
    Node node = make(Kind::Menu, std::move(title), std::move(items));
    // The title has been moved into the node, so the id is read back from there. With an id, the
    // menu's identity does not depend on its position.
    node.id = node.label;
    return node;
}

Node MenuItem(std::string title, std::function<void()> action) {
    Node node = make(Kind::MenuItem, std::move(title));
    node.action = std::move(action);
    return node;
}

}  // namespace platform::ui::form
