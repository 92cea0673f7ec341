// Advanced tables: merged cells (`<<` and `^^`), footer rows under a `===`
// rule, captions above, below or inside a table, per-cell colon alignment and
// the removal of filler rows. A post-process pass over the parsed tree writes
// its decisions as attribute text into the user data of tables, rows, cells
// and caption paragraphs; the table HTML pass turns those markers into
// colspan/rowspan cells, <tfoot>, figure captions and dropped elements.
#include <array>
#include <charconv>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "blocks/block_extensions.h"
#include "blocks/table_markers.h"
#include "core/ascii.h"
#include "core/c_string.h"
#include "core/html_escape.h"
#include "core/node_attributes.h"
#include "core/tree_walk.h"
#include "inlines/attributes.h"
#include "inlines/emoji_table.h"

namespace druvo {

namespace {

// Cells from this column on are neither row-span anchors nor merged upwards.
constexpr size_t max_row_span_columns = 50;

using table_markers::is_blank_paragraph;
using table_markers::is_removed;
using table_markers::literal_of;

// What one extension instance was created with; the extension owns it.
struct AdvancedTablesSettings {
    bool colon_alignment;
};

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool is_blank(std::string_view text) { return trim_c_space(text).empty(); }

bool is_type(cmark_node *node, cmark_node_type type) {
    return node != nullptr && cmark_node_get_type(node) == type;
}

// Adds one attribute to the node's attribute text.
void append_attribute(cmark_node *node, std::string_view attribute) {
    const std::string_view old = node_attributes(node);
    if (old.empty()) {
        set_node_attributes(node, attribute);
    } else {
        set_node_attributes(node, std::string(old) + " " + std::string(attribute));
    }
}

void mark_removed(cmark_node *node) { append_attribute(node, table_markers::removed); }

// The text of a node: the literal of text, code and inline HTML leaves, the
// children's texts joined for any other node.
std::string node_text(cmark_node *root) {
    std::string text;
    for (cmark_node *node = root; node != nullptr; node = next_in_walk(node, root, true)) {
        const cmark_node_type type = cmark_node_get_type(node);
        if (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE || type == CMARK_NODE_HTML_INLINE) {
            text += literal_of(node);
        }
    }
    return text;
}

// The literals of a paragraph's direct text children, joined.
std::string text_children(cmark_node *paragraph) {
    std::string text;
    for (cmark_node *child = cmark_node_first_child(paragraph); child != nullptr;
         child = cmark_node_next(child)) {
        if (is_type(child, CMARK_NODE_TEXT)) text += literal_of(child);
    }
    return text;
}

// A cell's first text leaf: its first child if that is text, else the first
// text child of the first child that has one.
cmark_node *first_text_leaf(cmark_node *cell) {
    cmark_node *first = cmark_node_first_child(cell);
    if (is_type(first, CMARK_NODE_TEXT)) return first;
    for (cmark_node *child = first; child != nullptr; child = cmark_node_next(child)) {
        for (cmark_node *inner = cmark_node_first_child(child); inner != nullptr;
             inner = cmark_node_next(inner)) {
            if (is_type(inner, CMARK_NODE_TEXT)) return inner;
        }
    }
    return nullptr;
}

std::string_view skip_up_to_three_blanks(std::string_view text) {
    for (int i = 0; i < 3 && !text.empty() && text.front() == ' '; ++i) text.remove_prefix(1);
    return text;
}

bool opens_attribute_block(std::string_view text, size_t brace) {
    return brace + 1 < text.size() &&
           (text[brace + 1] == '#' || text[brace + 1] == '.' || text[brace + 1] == ':');
}

// The start of the last "{#", "{." or "{:" that a "}" closes later on.
std::optional<size_t> last_attribute_block(std::string_view text) {
    size_t brace = text.rfind('{');
    while (brace != std::string_view::npos) {
        if (opens_attribute_block(text, brace) && text.find('}', brace) != std::string_view::npos) {
            return brace;
        }
        if (brace == 0) break;
        brace = text.rfind('{', brace - 1);
    }
    return std::nullopt;
}

// The inside of the attribute block, without its braces and leading colon.
std::optional<std::string_view> attribute_block_inside(std::string_view text) {
    const std::optional<size_t> brace = last_attribute_block(text);
    if (!brace) return std::nullopt;
    std::string_view inside = text.substr(*brace + 1);
    inside = inside.substr(0, inside.find('}'));
    if (!inside.empty() && inside.front() == ':') inside.remove_prefix(1);
    return inside;
}

// The caption of "[Caption] ..." or ": Caption {#id}", if the text is one.
std::optional<std::string> caption_of(std::string_view text) {
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close != std::string_view::npos) return std::string(text.substr(1, close - 1));
    }
    std::string_view rest = skip_up_to_three_blanks(text);
    if (rest.size() < 2 || rest[0] != ':' || (rest[1] != ' ' && rest[1] != '\t')) {
        return std::nullopt;
    }
    rest.remove_prefix(1);
    const std::optional<size_t> block = last_attribute_block(rest);
    if (block) rest = rest.substr(0, *block);
    rest = trim_c_space(rest);
    if (rest.empty() && !block) return std::nullopt;
    return std::string(rest);
}

// The caption's attribute block as attribute text, every value escaped so
// that none can end its quotes and add an attribute of its own.
// Whether attribute text already names the attribute: one element cannot
// carry an attribute twice.
bool names_attribute(std::string_view text, std::string_view name) {
    const std::string pattern = std::string(name) + "=\"";
    for (size_t at = text.find(pattern); at != std::string_view::npos;
         at = text.find(pattern, at + 1)) {
        if (at == 0 || text[at - 1] == ' ') return true;
    }
    return false;
}

// The attribute text of a caption's attribute block, leaving out attributes
// the table already has (`existing`): a second caption block, or a
// paragraph between two tables seen by both, adds no duplicates.
std::string caption_attribute_text(std::string_view inside, std::string_view existing) {
    druvo_attributes *record = parse_ial_content(inside.data(), inside.size());
    if (record == nullptr) return {};
    std::string text;
    auto add = [&](std::string_view name, std::string_view value) {
        if (names_attribute(existing, name) || names_attribute(text, name)) return;
        if (!text.empty()) text += ' ';
        text += name;
        text += "=\"";
        text += escape_html_keeping_references(value);
        text += '"';
    };
    if (record->id != nullptr) add("id", record->id);
    if (record->class_count > 0) {
        std::string classes;
        for (int i = 0; i < record->class_count; ++i) {
            if (i > 0) classes += ' ';
            classes += record->classes[i];
        }
        add("class", classes);
    }
    for (int i = 0; i < record->attribute_count; ++i) {
        if (is_writable_attribute_name(record->keys[i])) add(record->keys[i], record->values[i]);
    }
    druvo_free_attributes(record);
    return text;
}

// Gives the table its caption, unless it has one already (the first found
// wins), and the attributes of the block found in `source`.
void apply_caption(cmark_node *table, std::string_view caption, std::string_view source) {
    std::string addition;
    if (!table_markers::has(table, table_markers::caption)) {
        addition = std::string(table_markers::caption) + escape_html_keeping_references(caption) + "\"";
    }
    if (const std::optional<std::string_view> inside = attribute_block_inside(source)) {
        const std::string attributes = caption_attribute_text(*inside, node_attributes(table));
        if (!attributes.empty()) {
            if (!addition.empty()) addition += ' ';
            addition += attributes;
        }
    }
    if (!addition.empty()) append_attribute(table, addition);
}

// A paragraph "[Caption]" or ": Caption" above the table.
void take_caption_before(cmark_node *table) {
    cmark_node *paragraph = cmark_node_previous(table);
    while (is_blank_paragraph(paragraph)) paragraph = cmark_node_previous(paragraph);
    if (!is_type(paragraph, CMARK_NODE_PARAGRAPH) || is_removed(paragraph)) return;
    cmark_node *first = cmark_node_first_child(paragraph);
    if (!is_type(first, CMARK_NODE_TEXT) || literal_of(first).empty()) return;
    const std::string text = text_children(paragraph);
    const std::string_view start = skip_up_to_three_blanks(text);
    if (start.empty() || (start.front() != '[' && start.front() != ':')) return;
    if (const std::optional<std::string> caption = caption_of(text)) {
        apply_caption(table, *caption, text);
        mark_removed(paragraph);
    }
}

// A paragraph "[Caption]" or ": Caption" right below the table.
void take_caption_after(cmark_node *table) {
    cmark_node *paragraph = cmark_node_next(table);
    if (!is_type(paragraph, CMARK_NODE_PARAGRAPH) || cmark_node_first_child(paragraph) == nullptr ||
        is_removed(paragraph)) {
        return;
    }
    const std::string text = text_children(paragraph);
    if (const std::optional<std::string> caption = caption_of(text)) {
        apply_caption(table, *caption, text);
        mark_removed(paragraph);
    }
}

// The caption of a cell "[Caption]" with nothing after the "]".
std::optional<std::string_view> cell_caption(cmark_node *cell) {
    cmark_node *first = cmark_node_first_child(cell);
    if (!is_type(first, CMARK_NODE_TEXT)) return std::nullopt;
    const std::string_view text = literal_of(first);
    const size_t close = text.find(']');
    if (text.empty() || text.front() != '[' || close == std::string_view::npos ||
        !is_blank(text.substr(close + 1))) {
        return std::nullopt;
    }
    return text.substr(1, close - 1);
}

// The last row holding only "[Caption]" cells (or one such cell alone)
// gives its first caption and is removed.
void take_caption_row(cmark_node *table) {
    cmark_node *caption_row = nullptr;
    std::string_view caption;
    for (cmark_node *row = cmark_node_first_child(table); row != nullptr;
         row = cmark_node_next(row)) {
        int cells = 0;
        int captions = 0;
        std::optional<std::string_view> first_caption;
        for (cmark_node *cell = cmark_node_first_child(row); cell != nullptr;
             cell = cmark_node_next(cell)) {
            ++cells;
            if (const std::optional<std::string_view> found = cell_caption(cell)) {
                ++captions;
                if (!first_caption) first_caption = found;
            }
        }
        if (captions > 0 && (cells == 1 || captions == cells)) {
            caption_row = row;
            caption = *first_caption;
        }
    }
    if (caption_row == nullptr) return;
    apply_caption(table, caption, {});
    set_node_attributes(caption_row, table_markers::removed);
}

// "===" or more "=" with white space around: a cell of a footer rule.
bool is_footer_rule_cell(cmark_node *cell) {
    cmark_node *leaf = first_text_leaf(cell);
    if (leaf == nullptr) return false;
    const std::string_view text = trim_c_space(literal_of(leaf));
    return text.size() >= 3 && text.find_first_not_of('=') == std::string_view::npos;
}

// A row whose every cell is empty or a lone em dash.
bool is_filler_row(cmark_node *row) {
    for (cmark_node *cell = cmark_node_first_child(row); cell != nullptr;
         cell = cmark_node_next(cell)) {
        cmark_node *first = cmark_node_first_child(cell);
        if (first == nullptr) continue;
        if (cmark_node_next(first) == nullptr && is_type(first, CMARK_NODE_TEXT) &&
            literal_of(first) == "\xE2\x80\x94") {
            continue;
        }
        return false;
    }
    return true;
}

// Whether nothing of the cell comes before (or after) the node.
bool opens_cell(cmark_node *node, cmark_node *cell) {
    for (; node != cell; node = cmark_node_parent(node)) {
        if (cmark_node_previous(node) != nullptr) return false;
    }
    return true;
}

bool closes_cell(cmark_node *node, cmark_node *cell) {
    for (; node != cell; node = cmark_node_parent(node)) {
        if (cmark_node_next(node) != nullptr) return false;
    }
    return true;
}

// Strips a leading and/or trailing colon of the cell's first text and
// aligns the cell accordingly. Only colons at the very start or end of the
// cell count: in "[Modules: `node:module` API](m.html)" the first text ends
// with a colon that is part of the sentence.
void apply_colon_alignment(cmark_node *cell) {
    cmark_node *leaf = first_text_leaf(cell);
    if (leaf == nullptr) return;
    std::string text(literal_of(leaf));
    const size_t first = text.find_first_not_of(" \t\n\v\f\r");
    if (first == std::string::npos) return;
    const size_t last = text.find_last_not_of(" \t\n\v\f\r");
    // Colons of an emoji shortcode (":smile:", "ok :+1:") are no alignment.
    const std::string_view content = std::string_view(text).substr(first, last + 1 - first);
    const bool starts =
        text[first] == ':' && !starts_with_shortcode(content) && opens_cell(leaf, cell);
    const bool ends = text[last] == ':' && !ends_with_shortcode(content) && closes_cell(leaf, cell);
    if (!starts && !ends) return;
    if (ends) text.erase(last, 1);
    if (starts && !(ends && first == last)) text.erase(first, 1);
    if (cmark_node_set_literal(leaf, text.c_str()) == 0) return;
    const char *alignment = starts && ends ? "center" : starts ? "left" : "right";
    append_attribute(cell, std::string("style=\"text-align: ") + alignment + "\"");
}

// The number in `name="N"` within attribute text; 1 when absent.
int span_of(std::string_view attributes, std::string_view name) {
    const std::string prefix = std::string(name) + "=\"";
    const size_t at = attributes.find(prefix);
    if (at == std::string_view::npos) return 1;
    int value = 1;
    const char *start = attributes.data() + at + prefix.size();
    std::from_chars(start, attributes.data() + attributes.size(), value);
    return value;
}

// The attribute text with `name="…"` replaced by `name="count"` (or added).
std::string with_span(std::string_view attributes, std::string_view name, int count) {
    const std::string prefix = std::string(name) + "=\"";
    std::string result(attributes);
    const size_t at = result.find(prefix);
    if (at != std::string::npos) {
        size_t end = result.find('"', at + prefix.size());
        end = end == std::string::npos ? result.size() : end + 1;
        size_t begin = at;
        if (begin > 0 && result[begin - 1] == ' ') --begin;
        result.erase(begin, end - begin);
    }
    if (!result.empty()) result += ' ';
    result += prefix + std::to_string(count) + "\"";
    return result;
}

void widen(cmark_node *anchor, std::string_view span) {
    const std::string_view attributes = node_attributes(anchor);
    set_node_attributes(anchor, with_span(attributes, span, span_of(attributes, span) + 1));
}

// Whether the cell reads exactly `marker` with white space around it.
bool is_merge_marker(cmark_node *cell, std::string_view marker) {
    cmark_node *first = cmark_node_first_child(cell);
    if (!is_type(first, CMARK_NODE_TEXT) || trim_c_space(literal_of(first)) != marker) return false;
    return trim_c_space(node_text(cell)) == marker;
}

cmark_node *cell_at(cmark_node *row, size_t column) {
    cmark_node *cell = row == nullptr ? nullptr : cmark_node_first_child(row);
    for (size_t i = 0; cell != nullptr && i < column; ++i) cell = cmark_node_next(cell);
    return cell;
}

class TablePass {
public:
    TablePass(cmark_node *table, bool colon_alignment)
        : table_(table), colon_alignment_(colon_alignment) {}

    void run() {
        // Text split at characters the inline parser stops at ("[", "<",
        // ":") is joined, so that each cell's markers are one literal.
        cmark_consolidate_text_nodes(table_);
        take_caption_before(table_);
        take_caption_after(table_);
        take_caption_row(table_);
        cmark_node *previous = nullptr;
        for (cmark_node *row = cmark_node_first_child(table_); row != nullptr;
             row = cmark_node_next(row)) {
            if (!is_removed(row)) process_row(row, previous);
            previous = row;
        }
    }

private:
    void process_row(cmark_node *row, cmark_node *previous) {
        bool rule = false;
        for (cmark_node *cell = cmark_node_first_child(row); cell != nullptr;
             cell = cmark_node_next(cell)) {
            if (is_footer_rule_cell(cell)) {
                rule = true;
                mark_removed(cell);
            }
        }
        if (rule) in_footer_ = true;
        if (in_footer_) set_node_attributes(row, table_markers::footer);

        if (is_filler_row(row)) {
            for (cmark_node *cell = cmark_node_first_child(row); cell != nullptr;
                 cell = cmark_node_next(cell)) {
                mark_removed(cell);
            }
            return;
        }

        // The nearest kept cell on the left, so that a run of "<<" costs no
        // walk back over the cells it already merged.
        cmark_node *kept_on_left = nullptr;
        size_t column = 0;
        for (cmark_node *cell = cmark_node_first_child(row); cell != nullptr;
             cell = cmark_node_next(cell), ++column) {
            process_cell(cell, column, previous, kept_on_left);
            if (!is_removed(cell)) kept_on_left = cell;
        }
    }

    void process_cell(cmark_node *cell, size_t column, cmark_node *previous,
                      cmark_node *kept_on_left) {
        if (is_removed(cell)) return;
        if (colon_alignment_) apply_colon_alignment(cell);

        // A styled cell is content of its own, never a merge marker.
        const bool plain = !contains(node_attributes(cell), "style=");
        if (plain && column > 0 && kept_on_left != nullptr && is_merge_marker(cell, "<<")) {
            widen(kept_on_left, "colspan");
            mark_removed(cell);
            return;
        }
        if (column >= max_row_span_columns) return;
        if (plain && is_merge_marker(cell, "^^")) {
            if (merge_up(cell, column, previous)) return;
        }
        anchors_[column] = cell;
    }

    // Merges a "^^" cell into the cell above; false when there is no cell
    // above at all, and the marker stays as text.
    bool merge_up(cmark_node *cell, size_t column, cmark_node *previous) {
        cmark_node *anchor = anchors_[column];
        if (anchor == nullptr) {
            cmark_node *above = cell_at(previous, column);
            if (above == nullptr) return false;
            if (!is_removed(above)) anchor = above;
        }
        if (anchor != nullptr) widen(anchor, "rowspan");
        mark_removed(cell);
        return true;
    }

    cmark_node *table_;
    bool colon_alignment_;
    bool in_footer_ = false;
    std::array<cmark_node *, max_row_span_columns> anchors_{};
};

void process_advanced_tables(cmark_node *root, bool colon_alignment) {
    for (cmark_node *node = root; node != nullptr;) {
        if (is_type(node, CMARK_NODE_TABLE)) {
            if (cmark_node_first_child(node) != nullptr) TablePass(node, colon_alignment).run();
            node = next_in_walk(node, root, false);
        } else {
            node = next_in_walk(node, root, may_hold_blocks(node));
        }
    }
}

cmark_node *advanced_tables_postprocess(cmark_syntax_extension *extension, cmark_parser *,
                                        cmark_node *root) {
    const auto *settings =
        static_cast<const AdvancedTablesSettings *>(cmark_syntax_extension_get_private(extension));
    if (root != nullptr) process_advanced_tables(root, settings != nullptr && settings->colon_alignment);
    return root;
}

void free_settings(cmark_mem *, void *settings) {
    delete static_cast<AdvancedTablesSettings *>(settings);
}

}  // namespace

}  // namespace druvo

extern "C" cmark_syntax_extension *create_advanced_tables_extension(bool advanced_tables) {
    cmark_syntax_extension *extension = cmark_syntax_extension_new("advanced_tables");
    if (extension == nullptr) return nullptr;
    auto *settings = new (std::nothrow) druvo::AdvancedTablesSettings{advanced_tables};
    if (settings == nullptr) {
        cmark_syntax_extension_free(cmark_get_default_mem_allocator(), extension);
        return nullptr;
    }
    cmark_syntax_extension_set_private(extension, settings, druvo::free_settings);
    cmark_syntax_extension_set_postprocess_func(extension, druvo::advanced_tables_postprocess);
    return extension;
}
