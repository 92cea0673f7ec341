#include "core/autolink_fixups.h"

#include <string_view>
#include <vector>

#include "core/ascii.h"

namespace druvo {

bool is_image_name_suffix(std::string_view after_at) {
    size_t i = 0;
    while (i < after_at.size() && is_ascii_digit(after_at[i])) ++i;
    // For "2x.png" the digits end at i = 1, "x." fills 1 and 2, and the extension starts at 3. The
    // size test comes first so that i + 1 stays in range.
    if (i == 0 || i + 1 >= after_at.size() || after_at[i] != 'x' || after_at[i + 1] != '.') {
        return false;
    }
    i += 2;
    if (i == after_at.size()) return false;
    for (; i < after_at.size(); ++i) {
        if (!is_ascii_alnum(after_at[i])) return false;
    }
    return true;
}

bool may_hold_image_name_address(std::string_view text) {
    for (size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
        size_t i = at + 1;
        while (i < text.size() && is_ascii_digit(text[i])) ++i;
        if (i > at + 1 && text.substr(i).starts_with("x.")) return true;
    }
    return false;
}

void unlink_image_names_taken_for_addresses(cmark_node *root) {
    if (root == nullptr) return;
    std::vector<cmark_node *> links;
    cmark_iter *iter = cmark_iter_new(root);
    for (cmark_event_type event = cmark_iter_next(iter); event != CMARK_EVENT_DONE;
         event = cmark_iter_next(iter)) {
        cmark_node *node = cmark_iter_get_node(iter);
        if (event != CMARK_EVENT_ENTER || cmark_node_get_type(node) != CMARK_NODE_LINK) continue;
        const char *url = cmark_node_get_url(node);
        cmark_node *text = cmark_node_first_child(node);
        if (url == nullptr || text == nullptr || cmark_node_next(text) != nullptr ||
            cmark_node_get_type(text) != CMARK_NODE_TEXT) {
            continue;
        }
        const std::string_view target = url;
        const std::string_view label = cmark_node_get_literal(text);
        // The address after the 7 characters of "mailto:" must equal the label, so a link with a
        // different label is kept.
        if (!target.starts_with("mailto:") || target.substr(7) != label) continue;
        const size_t at = label.find('@');
        if (at != std::string_view::npos && is_image_name_suffix(label.substr(at + 1))) {
            links.push_back(node);
        }
    }
    cmark_iter_free(iter);
    // Changed after the walk: the iterator must not see the tree change.
    for (cmark_node *link : links) {
        cmark_node *text = cmark_node_first_child(link);
        // The text leaves the link first, because cmark_node_free also frees a node's children.
        cmark_node_unlink(text);
        cmark_node_insert_before(link, text);
        cmark_node_free(link);
    }
}

}  // namespace druvo
