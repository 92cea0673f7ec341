/*
 * Steps through a cmark tree by its links, collects headings, and compares a heading's parsed text
 * with its source line. headings_in drives next_in_walk, and may_hold_blocks decides where it
 * descends. SourceLines cuts the written heading out of the source as a view, so the source must
 * outlive both the object and the result. An empty view means the written form is unknown;
 * drop_closing_hashes then judges by the text node alone.
 */
#include "base/tree_walk.h"

#include <string>
#include <string_view>

namespace druvo {

bool may_hold_blocks(cmark_node *node) {
    const cmark_node_type type = cmark_node_get_type(node);
    if ((type & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_INLINE) return false;
    switch (type) {
        case CMARK_NODE_PARAGRAPH:
        case CMARK_NODE_HEADING:
        case CMARK_NODE_CODE_BLOCK:
        case CMARK_NODE_HTML_BLOCK:
        case CMARK_NODE_THEMATIC_BREAK: return false;
        // Types not listed count as possible containers: entering one that holds no blocks only
        // costs time, while skipping one that does would lose headings.
        default: return true;
    }
}

cmark_node *next_in_walk(cmark_node *node, cmark_node *root, bool enter) {
    if (cmark_node *child = enter ? cmark_node_first_child(node) : nullptr) return child;
    while (node != root && cmark_node_next(node) == nullptr) node = cmark_node_parent(node);
    // The climb stops at the root or at a node with a sibling. Testing for the root first keeps
    // the walk from moving on to the root's own siblings.
    return node == root ? nullptr : cmark_node_next(node);
}

std::vector<cmark_node *> headings_in(cmark_node *root) {
    std::vector<cmark_node *> headings;
    // The root is tested too, so a heading passed as root is in the result; a null root gives an
    // empty list.
    for (cmark_node *node = root; node != nullptr;
         node = next_in_walk(node, root, may_hold_blocks(node))) {
        if (cmark_node_get_type(node) == CMARK_NODE_HEADING) headings.push_back(node);
    }
    return headings;
}

namespace {

constexpr size_t npos = std::string_view::npos;

bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

std::string_view without_trailing_blanks(std::string_view text) {
    while (!text.empty() && is_space_or_tab(text.back())) text.remove_suffix(1);
    return text;
}

// The run of "#" ending `written` before its last "{" when it is the
// heading's closing sequence: a blank before it, and no backslash (an
// escaped "#" is text, and so is a run that follows one). Zero otherwise.
size_t written_closing_run(std::string_view written) {
    const size_t open = written.rfind('{');
    if (open == npos) return 0;
    const std::string_view before = without_trailing_blanks(written.substr(0, open));
    const size_t last_other = before.find_last_not_of('#');
    // In "## Title ## {#id}" the part before the brace has 11 bytes and its last other character
    // is the blank at 8, so the run is 2. In "## {#id}" only the opening marker is left, which is
    // no closing run.
    if (last_other == npos || last_other + 1 == before.size()) return 0;
    return is_space_or_tab(before[last_other]) ? before.size() - last_other - 1 : 0;
}

}  // namespace

std::string_view SourceLines::heading_line(cmark_node *heading) {
    if (source_.empty() || cmark_node_get_type(heading) != CMARK_NODE_HEADING) return {};
    const int number = cmark_node_get_start_line(heading);
    if (number <= 0 || number != cmark_node_get_end_line(heading)) return {};
    // The index always holds at least the entry 0 once built, so an empty vector means it was not
    // built yet.
    if (starts_.empty()) {
        starts_.push_back(0);
        for (size_t at = source_.find('\n'); at != npos; at = source_.find('\n', at + 1)) {
            starts_.push_back(at + 1);
        }
    }
    const auto index = static_cast<size_t>(number - 1);
    if (index >= starts_.size()) return {};
    const size_t start = starts_[index];
    const size_t end = index + 1 < starts_.size() ? starts_[index + 1] - 1 : source_.size();
    std::string_view line = source_.substr(start, end - start);
    const int first = cmark_node_get_start_column(heading);
    const int last = cmark_node_get_end_column(heading);
    // Columns count from 1 and include the last one, so 3 to 7 becomes five bytes from offset 2.
    // Positions that do not fit the line give an empty view.
    if (first < 1 || last < first || static_cast<size_t>(last) > line.size()) return {};
    line = line.substr(static_cast<size_t>(first - 1), static_cast<size_t>(last - first + 1));
    while (!line.empty() && (is_space_or_tab(line.back()) || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    return line;
}

bool list_is_escaped(std::string_view written) {
    size_t at = written.rfind('{');
    if (at == npos) return false;
    size_t backslashes = 0;
    while (at > 0 && written[at - 1] == '\\') {
        --at;
        ++backslashes;
    }
    // Backslashes pair up: one before the brace escapes it, while two are an escaped backslash and
    // leave the brace active.
    return backslashes % 2 == 1;
}

void drop_closing_hashes(cmark_node *heading, cmark_node *text, std::string_view written) {
    if (cmark_node_get_type(heading) != CMARK_NODE_HEADING || cmark_node_parent(text) != heading ||
        cmark_node_get_type(text) != CMARK_NODE_TEXT || cmark_node_next(text) != nullptr ||
        cmark_node_get_start_line(heading) != cmark_node_get_end_line(heading)) {
        return;
    }
    const char *literal = cmark_node_get_literal(text);
    std::string_view kept = literal != nullptr ? literal : "";
    kept = without_trailing_blanks(kept);
    if (!written.empty()) {
        // The source knows which "#" were escaped, which the text no longer does.
        const size_t run = written_closing_run(written);
        // The node must itself end in at least `run` hashes. "Title ##" with a run of 2 passes, as
        // 6 is not above 8 - 2; "Title #" is left alone.
        if (run == 0 || kept.size() < run ||
            kept.find_last_not_of('#') + 1 > kept.size() - run) {  // npos + 1 == 0
            return;
        }
        kept = without_trailing_blanks(kept.substr(0, kept.size() - run));
        // The view has no terminator at its shortened end, so a std::string supplies the C string.
        cmark_node_set_literal(text, std::string(kept).c_str());
        return;
    }
    // When the text is all hashes, npos + 1 wraps to 0 and the run is the whole text.
    const size_t run = kept.size() - (kept.find_last_not_of('#') + 1);
    if (run == 0) return;
    kept.remove_suffix(run);
    const bool spaced = !kept.empty() && (kept.back() == ' ' || kept.back() == '\t');
    // Without a blank before it, the run counts only if nothing precedes it in the heading: hashes
    // right after an inline such as a code span are text.
    if (!spaced && !(kept.empty() && cmark_node_previous(text) == nullptr)) return;
    while (!kept.empty() && (kept.back() == ' ' || kept.back() == '\t')) kept.remove_suffix(1);
    cmark_node_set_literal(text, std::string(kept).c_str());
}

}  // namespace druvo
