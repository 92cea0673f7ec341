#include "html/node_attributes.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_set>
#include <vector>

#include "base/ascii.h"
#include "base/c_string.h"
#include "base/tree_walk.h"

namespace druvo {

namespace {

// Attribute strings held by nodes on this thread: while there are none,
// free_attribute_strings need not walk a tree for them.
thread_local size_t live_attribute_strings = 0;

void free_attribute_string(cmark_mem *, void *attributes) {
    std::free(attributes);
    if (attributes != nullptr && live_attribute_strings > 0) --live_attribute_strings;
}

// One attribute of attribute text: `name="value"`, `name='value'`,
// `name=value` or a bare `name`.
struct AttributeItem {
    std::string_view name;
    std::string_view text;   // the whole item as written
    std::string_view value;  // without its quotes
    bool open = false;       // a quoted value without its closing quote
};

bool has_double_quote(std::string_view text) { return text.find('"') != std::string_view::npos; }

std::vector<AttributeItem> split_attributes(std::string_view attributes) {
    std::vector<AttributeItem> items;
    size_t at = 0;
    while (true) {
        while (at < attributes.size() && is_c_space(attributes[at])) ++at;
        if (at >= attributes.size()) break;
        const size_t start = at;
        while (at < attributes.size() && !is_c_space(attributes[at]) && attributes[at] != '=') ++at;
        AttributeItem item;
        item.name = attributes.substr(start, at - start);
        if (at < attributes.size() && attributes[at] == '=') {
            ++at;
            const char quote = at < attributes.size() ? attributes[at] : '\0';
            if (quote == '"' || quote == '\'') {
                const size_t close = attributes.find(quote, at + 1);
                const size_t end = close == std::string_view::npos ? attributes.size() : close;
                item.open = close == std::string_view::npos;
                item.value = attributes.substr(at + 1, end - at - 1);
                at = std::min(end + 1, attributes.size());
            } else {
                const size_t value_start = at;
                while (at < attributes.size() && !is_c_space(attributes[at])) ++at;
                item.value = attributes.substr(value_start, at - value_start);
            }
        }
        item.text = attributes.substr(start, at - start);
        items.push_back(item);
    }
    return items;
}

}  // namespace

std::string_view node_attributes(cmark_node *node) {
    if (node == nullptr) return {};
    return view_or_empty(static_cast<const char *>(cmark_node_get_user_data(node)));
}

// User data in this engine is always a malloc'd attribute string (cmark-gfm
// cannot report which free function a node has), so the old one goes to free.
bool set_node_attributes(cmark_node *node, std::string_view attributes) {
    char *copy = copy_to_c_string(attributes);
    if (copy == nullptr) return false;
    void *old = cmark_node_get_user_data(node);
    cmark_node_set_user_data(node, copy);
    cmark_node_set_user_data_free_func(node, free_attribute_string);
    if (old == nullptr) ++live_attribute_strings;
    std::free(old);
    return true;
}

void free_attribute_strings(cmark_node *root) {
    if (live_attribute_strings == 0) return;
    for (cmark_node *node = root; node != nullptr; node = next_in_walk(node, root, true)) {
        void *attributes = cmark_node_get_user_data(node);
        if (attributes == nullptr) continue;
        cmark_node_set_user_data(node, nullptr);
        free_attribute_string(nullptr, attributes);
    }
}

bool has_attribute(std::string_view attributes, std::string_view name) {
    for (const AttributeItem &item : split_attributes(attributes)) {
        if (item.name == name) return true;
    }
    return false;
}

std::optional<std::string_view> attribute_value(std::string_view attributes,
                                                std::string_view name) {
    for (const AttributeItem &item : split_attributes(attributes)) {
        if (item.name == name) return item.value;
    }
    return std::nullopt;
}

std::string merged_attribute_text(std::string_view base, std::string_view overlay) {
    AttributeMerger merger;
    merger.read(base);
    merger.lay_over(overlay);
    return merger.text();
}

bool merge_node_attributes(cmark_node *node, std::string_view overlay) {
    const std::string_view old = node_attributes(node);
    if (old.empty()) return set_node_attributes(node, overlay);
    return set_node_attributes(node, merged_attribute_text(old, overlay));
}

AttributeMerger::AttributeMerger(std::string_view attributes) : raw_(attributes) {}

void AttributeMerger::merge(std::string_view overlay) {
    // An empty string takes the overlay as it is, as merge_node_attributes does.
    if (read_ ? items_.empty() : raw_.empty()) {
        read_ = false;
        raw_.assign(overlay);
        items_.clear();
        first_.clear();
        open_items_ = 0;
        quoted_joins_ = 0;
        return;
    }
    if (!read_) {
        const std::string text = std::move(raw_);
        raw_.clear();
        read(text);
    }
    lay_over(overlay);
    if (!items_read_back()) {
        raw_ = text();
        read_ = false;
    }
}

std::string AttributeMerger::text() const {
    if (!read_) return raw_;
    std::string out;
    for (const Item &item : items_) {
        if (!out.empty()) out += ' ';
        if (item.joined) {
            out.append("class=\"").append(item.value) += '"';
        } else {
            out += item.text;
        }
    }
    return out;
}

void AttributeMerger::read(std::string_view attributes) {
    read_ = true;
    items_.clear();
    first_.clear();
    open_items_ = 0;
    quoted_joins_ = 0;
    for (const AttributeItem &item : split_attributes(attributes)) {
        first_.emplace(item.name, items_.size());
        items_.push_back({std::string(item.name), std::string(item.text), std::string(item.value),
                          false, item.open, has_double_quote(item.value)});
        if (item.open) ++open_items_;
    }
}

// An attribute of the overlay replaces the first one of its name, in its
// place; a class joins a class that has a value (the value the text had
// before this overlay: of several classes in one overlay the last wins);
// new attributes follow.
void AttributeMerger::lay_over(std::string_view overlay) {
    struct Change {
        size_t index;
        const AttributeItem *item;
        bool join;
    };
    const std::vector<AttributeItem> over = split_attributes(overlay);
    std::vector<Change> changes;
    for (const AttributeItem &item : over) {
        const auto found = first_.find(std::string(item.name));
        if (found == first_.end()) {
            first_.emplace(item.name, items_.size());
            items_.push_back({std::string(item.name), std::string(item.text),
                              std::string(item.value), false, item.open,
                              has_double_quote(item.value)});
            if (item.open) ++open_items_;
            continue;
        }
        const bool join = item.name == "class" && !items_[found->second].value.empty();
        changes.push_back({found->second, &item, join});
    }
    // The last change to an item decides it, from the item as it was.
    std::unordered_set<size_t> decided;
    for (auto change = changes.rbegin(); change != changes.rend(); ++change) {
        if (!decided.insert(change->index).second) continue;
        Item &target = items_[change->index];
        const AttributeItem &item = *change->item;
        if (target.open) --open_items_;
        if (target.joined && target.value_quote) --quoted_joins_;
        if (change->join) {
            // Values in attribute text are escaped already, so joining them is safe.
            target.value.append(" ").append(item.value);
            target.joined = true;
            target.open = false;
            target.value_quote = target.value_quote || has_double_quote(item.value);
            if (target.value_quote) ++quoted_joins_;
        } else {
            target.text.assign(item.text);
            target.value.assign(item.value);
            target.joined = false;
            target.open = item.open;
            target.value_quote = has_double_quote(item.value);
            if (target.open) ++open_items_;
        }
    }
}

bool AttributeMerger::items_read_back() const {
    if (open_items_ > 1 || (open_items_ == 1 && !items_.back().open)) return false;
    return quoted_joins_ == 0;
}

}  // namespace druvo
