#include "core/node_attributes.h"

#include <cstdlib>

#include "core/c_string.h"

namespace druvo {

namespace {

void free_attribute_string(cmark_mem *, void *attributes) { std::free(attributes); }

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
    std::free(old);
    return true;
}

}  // namespace druvo
