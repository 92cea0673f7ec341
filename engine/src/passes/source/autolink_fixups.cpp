/*
 * Finds the bare e-mail address around an "@" and judges by its neighbours whether a link made of
 * it may stay. A scan of the source text tries one "@" after another and stops at the first
 * refused address, so it can tell cheaply whether the tree is worth walking. The tree pass puts
 * the same refusal test to mail links already parsed, taking the characters around them from the
 * sibling text nodes. Both share that one test, so a change to it moves scan and tree pass
 * together.
 */
#include "passes/source/autolink_fixups.h"

#include <string_view>
#include <vector>

#include "base/ascii.h"

namespace druvo {

namespace {

bool is_beyond_ascii(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// A domain such as "2x.png": digits, "x", "." and letters or digits to the end.
bool is_image_name_suffix(std::string_view domain) {
    // For "2x.png" the digits end at 1, "x" and "." sit at 1 and 2, and the suffix "png" is
    // checked from 3. A second dot, as in "2x.co.uk", makes it an ordinary domain.
    size_t i = 0;
    while (i < domain.size() && is_ascii_digit(domain[i])) ++i;
    if (i == 0 || i + 1 >= domain.size() || domain[i] != 'x' || domain[i + 1] != '.') {
        return false;
    }
    i += 2;
    if (i == domain.size()) return false;
    for (; i < domain.size(); ++i) {
        if (!is_ascii_alnum(domain[i])) return false;
    }
    return true;
}

// The character before and after [start, end), '\0' at the text's ends.
char char_before(std::string_view text, size_t start) { return start > 0 ? text[start - 1] : '\0'; }
char char_after(std::string_view text, size_t end) { return end < text.size() ? text[end] : '\0'; }

// Made by the extension: a link without a source position, or one whose
// source is the address itself (no brackets around it, as the author's
// links have).
bool made_by_extension(cmark_node *link, size_t label_size) {
    const int line = cmark_node_get_start_line(link);
    if (line == 0) return true;
    // Both columns are inclusive, hence the + 1: an address of 6 bytes at columns 5 to 10 matches
    // its label, while the same address in angle brackets spans 8 and counts as the author's.
    const int columns = cmark_node_get_end_column(link) - cmark_node_get_start_column(link) + 1;
    return cmark_node_get_end_line(link) == line && static_cast<size_t>(columns) == label_size;
}

// The last or first character of a neighbouring text node; '\0' for none.
char edge_of(cmark_node *node, bool last) {
    // A sibling of another type, such as emphasis, counts as no neighbour and so never causes a
    // refusal.
    if (node == nullptr || cmark_node_get_type(node) != CMARK_NODE_TEXT) return '\0';
    const std::string_view literal = cmark_node_get_literal(node);
    if (literal.empty()) return '\0';
    return last ? literal.back() : literal.front();
}

}  // namespace

bool is_mail_local_part_char(char c) {
    return is_ascii_alnum(c) || c == '.' || c == '+' || c == '-' || c == '_';
}

MailAddress gfm_mail_address(std::string_view text, size_t at, size_t floor) {
    size_t start = at;
    while (start > floor && is_mail_local_part_char(text[start - 1])) --start;
    // Nothing usable before the "@": the default result has start equal to end, which found()
    // reports as false.
    if (start == at) return {};
    size_t end = at + 1;
    size_t dots = 0;
    while (end < text.size()) {
        const char c = text[end];
        if (is_ascii_alnum(c) || c == '-' || c == '_') {
            ++end;
        } else if (c == '.' && end + 1 < text.size() && is_ascii_alnum(text[end + 1])) {
            ++dots;
            ++end;
        } else if (c == '@') {
            return {};
        } else {
            break;
        }
    }
    if (dots == 0 || !is_ascii_alpha(text[end - 1])) return {};
    return {start, end};
}

bool refuses_mail_address(char before, std::string_view address, char after) {
    // A local part character can stand here when `floor` stopped the backward scan or when a link
    // begins in the middle of a word.
    if (before == '/' || before == ':' || before == '@' || is_beyond_ascii(before) ||
        is_mail_local_part_char(before)) {
        return true;
    }
    if (after == ':' || after == '/' || after == '@' || is_beyond_ascii(after)) return true;
    const size_t at = address.find('@');
    return at != std::string_view::npos && is_image_name_suffix(address.substr(at + 1));
}

bool may_hold_refused_mail_link(std::string_view text) {
    for (size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
        const MailAddress address = gfm_mail_address(text, at);
        if (address.found() &&
            refuses_mail_address(char_before(text, address.start),
                                 text.substr(address.start, address.end - address.start),
                                 char_after(text, address.end))) {
            return true;
        }
    }
    return false;
}

void unlink_refused_mail_links(cmark_node *root) {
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
        // The label must equal the target after the 7 bytes of "mailto:", so a link with wording
        // of its own is left alone.
        if (!target.starts_with("mailto:") || target.substr(7) != label ||
            !made_by_extension(node, label.size())) {
            continue;
        }
        if (refuses_mail_address(edge_of(cmark_node_previous(node), true), label,
                                 edge_of(cmark_node_next(node), false))) {
            links.push_back(node);
        }
    }
    cmark_iter_free(iter);
    // Changed after the walk: the iterator must not see the tree change.
    for (cmark_node *link : links) {
        // The text node has to leave the link first, because freeing a node frees its children
        // too.
        cmark_node *text = cmark_node_first_child(link);
        cmark_node_unlink(text);
        cmark_node_insert_before(link, text);
        cmark_node_free(link);
    }
}

}  // namespace druvo
