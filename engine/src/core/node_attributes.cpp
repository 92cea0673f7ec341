/*
 * Keeps one malloc'd attribute string per node in the node's user data, and edits such strings as
 * lists of items. Merging splits both texts, combines them by name and stores a fresh string,
 * which replaces and frees the old one. A per-thread counter of held strings is raised when a node
 * gets its first string and lowered when one is freed, which lets the tree-wide release return at
 * once when there is nothing to do.
 */
#include "core/node_attributes.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/ascii.h"
#include "core/c_string.h"
#include "core/tree_walk.h"

namespace druvo {

namespace {

// Attribute strings held by nodes on this thread: while there are none,
// free_attribute_strings need not walk a tree for them.
thread_local size_t live_attribute_strings = 0;

// Has the signature cmark-gfm expects of a user data free function. The allocator argument is
// ignored because the strings come from malloc. The counter stops at zero instead of wrapping
// round.
void free_attribute_string(cmark_mem *, void *attributes) {
    std::free(attributes);
    if (attributes != nullptr && live_attribute_strings > 0) --live_attribute_strings;
}

// One attribute of attribute text: `name="value"`, `name='value'`,
// `name=value` or a bare `name`.
struct AttributeItem {
    // The three views point into the text that was split, so that text must outlive the item.
    std::string_view name;
    std::string_view text;   // the whole item as written
    std::string_view value;  // without its quotes
};

// Splits at whitespace outside quotes: `id="a b" hidden` gives id with the value "a b", and hidden
// with an empty value. Names are not checked, and duplicates are kept in order.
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
            // A text ending in "=" has no character to read here; the zero stands in for it and
            // leads to an empty unquoted value.
            const char quote = at < attributes.size() ? attributes[at] : '\0';
            if (quote == '"' || quote == '\'') {
                const size_t close = attributes.find(quote, at + 1);
                // A quote that is not closed takes the rest of the text as its value.
                const size_t end = close == std::string_view::npos ? attributes.size() : close;
                item.value = attributes.substr(at + 1, end - at - 1);
                // With no closing quote, end is already the text's size, and stepping past it
                // would put the substr below out of step with the text.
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

// The view points at the node's own string and is valid only until that string is replaced or
// freed.
std::string_view node_attributes(cmark_node *node) {
    if (node == nullptr) return {};
    return view_or_empty(static_cast<const char *>(cmark_node_get_user_data(node)));
}

// User data in this engine is always a malloc'd attribute string (cmark-gfm
// cannot report which free function a node has), so the old one goes to free.
bool set_node_attributes(cmark_node *node, std::string_view attributes) {
    // The copy is made before anything changes, so a failure leaves the node intact, and
    // `attributes` may even be a view of the node's present string.
    char *copy = copy_to_c_string(attributes);
    if (copy == nullptr) return false;
    void *old = cmark_node_get_user_data(node);
    cmark_node_set_user_data(node, copy);
    cmark_node_set_user_data_free_func(node, free_attribute_string);
    // Replacing a string leaves the number held unchanged, so only a node that had none adds to
    // the counter. For the same reason the old string goes straight to free, not through
    // free_attribute_string, which would count down.
    if (old == nullptr) ++live_attribute_strings;
    std::free(old);
    return true;
}

void free_attribute_strings(cmark_node *root) {
    if (live_attribute_strings == 0) return;
    for (cmark_node *node = root; node != nullptr; node = next_in_walk(node, root, true)) {
        void *attributes = cmark_node_get_user_data(node);
        if (attributes == nullptr) continue;
        // The pointer is cleared first, so that freeing the node later cannot free the same string
        // twice.
        cmark_node_set_user_data(node, nullptr);
        free_attribute_string(nullptr, attributes);
    }
}

// Names are compared exactly, including case, and quoted values are skipped: `title="id"` does not
// hold id.
bool has_attribute(std::string_view attributes, std::string_view name) {
    for (const AttributeItem &item : split_attributes(attributes)) {
        if (item.name == name) return true;
    }
    return false;
}

// For example, `id="a" class="x"` overlaid with `class="y" id="b" hidden` gives `id="b" class="x
// y" hidden`.
std::string merged_attribute_text(std::string_view base, std::string_view overlay) {
    std::vector<AttributeItem> base_items = split_attributes(base);
    std::vector<std::string> texts;
    texts.reserve(base_items.size());
    for (const AttributeItem &item : base_items) texts.emplace_back(item.text);
    for (const AttributeItem &item : split_attributes(overlay)) {
        size_t found = 0;
        while (found < base_items.size() && base_items[found].name != item.name) ++found;
        if (found == base_items.size()) {
            // Both vectors grow together, because an index found in base_items is used to address
            // texts.
            base_items.push_back(item);
            texts.emplace_back(item.text);
        } else if (item.name == "class" && !base_items[found].value.empty()) {
            // Values in attribute text are escaped already, so joining them is safe.
            texts[found] = "class=\"";
            texts[found].append(base_items[found].value).append(" ").append(item.value);
            texts[found] += '"';
        } else {
            texts[found] = item.text;
        }
    }
    std::string merged;
    for (const std::string &text : texts) {
        if (!merged.empty()) merged += ' ';
        merged += text;
    }
    return merged;
}

// With nothing to merge, the overlay is stored exactly as written. Otherwise the merged text is
// complete before the old string, which `old` points into, is freed.
bool merge_node_attributes(cmark_node *node, std::string_view overlay) {
    const std::string_view old = node_attributes(node);
    if (old.empty()) return set_node_attributes(node, overlay);
    return set_node_attributes(node, merged_attribute_text(old, overlay));
}

}  // namespace druvo
