// The attribute string a tree pass leaves on a node (its user data), such as
// `class="x" id="y"`; the HTML renderer writes it into the node's opening tag.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cmark_compat.h"

namespace druvo {

// The node's attribute string; empty when it has none.
std::string_view node_attributes(cmark_node *node);

// Replaces the node's attribute string by a copy of `attributes`; the node
// owns the copy and frees it with the tree. False when memory runs out (the
// node keeps its old string).
bool set_node_attributes(cmark_node *node, std::string_view attributes);

// Frees the attribute text of every node under `root` (which lives in the C
// library's memory, whatever the nodes' allocator), for a tree that goes
// without being freed node by node.
void free_attribute_strings(cmark_node *root);

// Whether attribute text such as `id="a" class="b"` holds the attribute `name`.
bool has_attribute(std::string_view attributes, std::string_view name);

// The value of the first attribute `name` in attribute text (without its
// quotes); nothing when there is none.
std::optional<std::string_view> attribute_value(std::string_view attributes,
                                                std::string_view name);

// `overlay` laid over `base`, both attribute text: an attribute of the
// overlay replaces the base's one of the same name in its place, classes are
// joined (base first), new attributes follow; single spaces between them.
std::string merged_attribute_text(std::string_view base, std::string_view overlay);

// Lays `overlay` over the node's attribute string (see merged_attribute_text),
// so that what other passes left there (captions, markers) stays.
bool merge_node_attributes(cmark_node *node, std::string_view overlay);

// A node's attribute string under many overlays in turn: the text is what
// merge_node_attributes would leave after each, but an overlay costs its own
// length only. A paragraph holding thousands of lists would otherwise copy
// its whole, growing class value once per list.
class AttributeMerger {
public:
    // Starts from the node's attribute string (empty when it has none).
    explicit AttributeMerger(std::string_view attributes = {});
    void merge(std::string_view overlay);
    std::string text() const;

private:
    friend std::string merged_attribute_text(std::string_view base, std::string_view overlay);

    struct Item {
        std::string name;
        std::string text;   // as written; not used while `joined`
        std::string value;  // as reading the whole text again would find it
        bool joined = false;       // the text is class="value"
        bool open = false;         // a quoted value never closed: it runs to the end
        bool value_quote = false;  // the value holds a double quote
    };

    void read(std::string_view attributes);
    // merged_attribute_text's rule, on the items.
    void lay_over(std::string_view overlay);
    // Whether reading text() again gives the items back: not so after an
    // unclosed value that is no longer last, or a joined class value with a
    // double quote. Then the text is kept as text and read at the next merge.
    bool items_read_back() const;

    bool read_ = false;  // while false, raw_ is the text
    std::string raw_;
    std::vector<Item> items_;
    std::unordered_map<std::string, std::size_t> first_;  // a name's first item
    std::size_t open_items_ = 0;
    std::size_t quoted_joins_ = 0;  // joined items whose value holds a double quote
};

}  // namespace druvo
