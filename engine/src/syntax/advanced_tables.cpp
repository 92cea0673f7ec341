// Advanced tables: merged cells (`<<` and `^^`), footer rows under a `===`
// rule, captions above, below or inside a table, per-cell colon alignment and
// the removal of filler rows. A post-process pass over the parsed tree writes
// its decisions as attribute text into the user data of tables, rows, cells
// and caption paragraphs; the table HTML pass turns those markers into
// colspan/rowspan cells, <tfoot>, figure captions and dropped elements.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "passes/block_extensions.h"
#include "passes/html/html_cleanup.h"
#include "syntax/table_markers.h"
#include "base/ascii.h"
#include "base/c_string.h"
#include "base/html_escape.h"
#include "html/node_attributes.h"
#include "passes/source/text_passes.h"
#include "base/tree_walk.h"
#include "base/attributes.h"
#include "passes/source/emoji_table.h"

namespace druvo {

namespace {

// Cells from this column on are neither row-span anchors nor merged upwards.
constexpr size_t max_row_span_columns = 50;

using table_markers::is_blank_paragraph;
using table_markers::is_removed;
using table_markers::literal_of;

// What one extension instance was created with; the extension owns it.
// The source is the text the parser reads, when the caller gives it: colon
// alignment looks at how a cell was written.
struct AdvancedTablesSettings {
    bool colon_alignment;
    std::string_view source;
    bool emoji = false;  // shortcodes become emoji: their colons are no alignment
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

// The caption of "[Caption]", alone or followed by an attribute block, or
// of ": Caption {#id}", if the text is one. Brackets followed by anything
// else are the paragraph's own words ("[WIP] Numbers below ..."), and
// "[!NOTE]" is an alert's marker.
std::optional<std::string> caption_of(std::string_view text) {
    const std::string_view trimmed = trim_c_space(text);
    if (!trimmed.empty() && trimmed.front() == '[') {
        const size_t close = trimmed.find(']');
        if (close == std::string_view::npos || trimmed[1] == '!') return std::nullopt;
        const std::string_view rest = trim_c_space(trimmed.substr(close + 1));
        const bool attributes_only = rest.size() >= 3 && rest.back() == '}' &&
                                     last_attribute_block(rest) == size_t{0};
        if (!rest.empty() && !attributes_only) return std::nullopt;
        // Empty brackets are a caption only for the attributes they carry.
        if (close == 1 && !attributes_only) return std::nullopt;
        return std::string(trimmed.substr(1, close - 1));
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

// A paragraph's words: its text and code, line breaks as blanks.
std::string paragraph_words(cmark_node *paragraph) {
    std::string text;
    for (cmark_node *node = cmark_node_first_child(paragraph); node != nullptr;
         node = next_in_walk(node, paragraph, true)) {
        const cmark_node_type type = cmark_node_get_type(node);
        if (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE) {
            text += literal_of(node);
        } else if (type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK) {
            text += ' ';
        }
    }
    return text;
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
    const std::string_view start = skip_up_to_three_blanks(literal_of(first));
    if (start.empty() || (start.front() != '[' && start.front() != ':')) return;
    const std::string text = paragraph_words(paragraph);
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
    const std::string text = paragraph_words(paragraph);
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

// The lines of the parsed source, indexed when a cell first asks.
class SourceLines {
public:
    explicit SourceLines(std::string_view source) : source_(source) {}

    bool known() const { return !source_.empty(); }

    // Line `number` (from 1) without its line end; empty past the end.
    std::string_view line(int number) {
        if (starts_.empty()) index();
        if (number < 1 || static_cast<size_t>(number) > starts_.size()) return {};
        const size_t start = starts_[static_cast<size_t>(number) - 1];
        size_t end = start;
        while (end < source_.size() && source_[end] != '\n' && source_[end] != '\r') ++end;
        return source_.substr(start, end - start);
    }

private:
    // Line ends as the parser reads them: LF, CR LF or a lone CR.
    void index() {
        starts_.push_back(0);
        for (size_t i = 0; i < source_.size(); ++i) {
            if (source_[i] == '\r' && i + 1 < source_.size() && source_[i + 1] == '\n') ++i;
            if (source_[i] == '\n' || source_[i] == '\r') starts_.push_back(i + 1);
        }
    }

    std::string_view source_;
    std::vector<size_t> starts_;
};

// The cells of a row as written: the line split at pipes that are not
// escaped (the table parser splits there, inside code spans too), without
// the quote markers and blanks before the first cell, nor the empty rest
// after a trailing pipe.
std::vector<std::string_view> written_cells(std::string_view line) {
    std::vector<std::string_view> cells;
    size_t start = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\') {
            ++i;
        } else if (line[i] == '|') {
            cells.push_back(line.substr(start, i - start));
            start = i + 1;
        }
    }
    cells.push_back(line.substr(start));
    std::string_view &first = cells.front();
    first.remove_prefix(std::min(first.find_first_not_of(" \t>"), first.size()));
    if (cells.size() > 1 && first.empty()) cells.erase(cells.begin());
    const size_t last = line.find_last_not_of(" \t");
    if (cells.size() > 1 && trim_c_space(cells.back()).empty() && last != std::string_view::npos &&
        line[last] == '|') {
        cells.pop_back();
    }
    return cells;
}

// Which ends of a cell's written text are colons: a colon escaped with a
// backslash is text.
struct EdgeColons {
    bool starts = false;
    bool ends = false;
};

EdgeColons edge_colons(std::string_view written) {
    written = trim_c_space(written);
    EdgeColons colons;
    if (written.empty()) return colons;
    colons.starts = written.front() == ':';
    size_t backslashes = 0;
    while (backslashes + 1 < written.size() &&
           written[written.size() - 2 - backslashes] == '\\') {
        ++backslashes;
    }
    colons.ends = written.back() == ':' && backslashes % 2 == 0;
    return colons;
}

// Strips a colon that begins or ends the cell and aligns the cell
// accordingly. Only a colon that is the first or last character of the
// cell as written counts, and so only one in a text that is the cell's
// own first or last child: colons within a link, a code span or emphasis
// belong to them, and "Name\:" keeps its escaped colon.
void apply_colon_alignment(cmark_node *cell, EdgeColons written, bool emoji) {
    cmark_node *first = cmark_node_first_child(cell);
    cmark_node *last = cmark_node_last_child(cell);
    if (!is_type(first, CMARK_NODE_TEXT) && !is_type(last, CMARK_NODE_TEXT)) return;
    std::string head(is_type(first, CMARK_NODE_TEXT) ? literal_of(first) : std::string_view());
    std::string tail(is_type(last, CMARK_NODE_TEXT) ? literal_of(last) : std::string_view());
    const std::string_view head_words = trim_c_space(head);
    const std::string_view tail_words = trim_c_space(tail);
    // Where shortcodes become emoji, their colons (":x:", "ok :+1:") are no
    // alignment.
    const bool starts = written.starts && !head_words.empty() && head_words.front() == ':' &&
                        !(emoji && starts_with_shortcode(head_words));
    const bool ends = written.ends && !tail_words.empty() && tail_words.back() == ':' &&
                      !(emoji && ends_with_shortcode(tail_words));
    if (!starts && !ends) return;
    if (first == last) {
        // One text: a lone ":" is both ends and goes once.
        const size_t front = head.find_first_not_of(" \t\n\v\f\r");
        const size_t back = head.find_last_not_of(" \t\n\v\f\r");
        if (ends) head.erase(back, 1);
        if (starts && !(ends && front == back)) head.erase(front, 1);
        if (cmark_node_set_literal(first, head.c_str()) == 0) return;
    } else {
        if (starts) {
            head.erase(head.find(':'), 1);
            if (cmark_node_set_literal(first, head.c_str()) == 0) return;
        }
        if (ends) {
            tail.erase(tail.rfind(':'), 1);
            if (cmark_node_set_literal(last, tail.c_str()) == 0) return;
        }
    }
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
    TablePass(cmark_node *table, const AdvancedTablesSettings &settings, SourceLines &source)
        : table_(table), settings_(settings), source_(source) {}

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
        written_ = std::nullopt;
        size_t column = 0;
        for (cmark_node *cell = cmark_node_first_child(row); cell != nullptr;
             cell = cmark_node_next(cell), ++column) {
            process_cell(cell, row, column, previous, kept_on_left);
            if (!is_removed(cell)) kept_on_left = cell;
        }
    }

    // The colons that begin and end the cell as written; both count when
    // the source is unknown.
    EdgeColons written_colons(cmark_node *row, size_t column) {
        if (!source_.known()) return {true, true};
        if (!written_) written_ = written_cells(source_.line(cmark_node_get_start_line(row)));
        if (column >= written_->size()) return {};
        return edge_colons((*written_)[column]);
    }

    // Whether a text at either end of the cell begins or ends with a colon.
    static bool may_align(cmark_node *cell) {
        cmark_node *first = cmark_node_first_child(cell);
        cmark_node *last = cmark_node_last_child(cell);
        if (is_type(first, CMARK_NODE_TEXT)) {
            const std::string_view words = trim_c_space(literal_of(first));
            if (!words.empty() && words.front() == ':') return true;
        }
        if (is_type(last, CMARK_NODE_TEXT)) {
            const std::string_view words = trim_c_space(literal_of(last));
            if (!words.empty() && words.back() == ':') return true;
        }
        return false;
    }

    void process_cell(cmark_node *cell, cmark_node *row, size_t column, cmark_node *previous,
                      cmark_node *kept_on_left) {
        if (is_removed(cell)) return;
        if (settings_.colon_alignment && may_align(cell)) {
            apply_colon_alignment(cell, written_colons(row, column), settings_.emoji);
        }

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
    const AdvancedTablesSettings &settings_;
    SourceLines &source_;
    std::optional<std::vector<std::string_view>> written_;  // the current row's cells
    bool in_footer_ = false;
    std::array<cmark_node *, max_row_span_columns> anchors_{};
};

// The marker line before a table whose header has several rows, and how
// many rows after the first belong to the header; 0 when it is none.
size_t header_rows_of(cmark_node *node) {
    if (!is_type(node, CMARK_NODE_HTML_BLOCK)) return 0;
    std::string_view text = trim_c_space(literal_of(node));
    if (!text.starts_with(header_rows_marker) || !text.ends_with("-->")) return 0;
    text = text.substr(header_rows_marker.size(), text.size() - header_rows_marker.size() - 3);
    size_t rows = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rows);
    return error == std::errc() && end == text.data() + text.size() ? rows : 0;
}

// Rows after the first that the marker before the table puts into the
// header; the marker itself goes.
void take_header_rows(cmark_node *table) {
    cmark_node *marker = cmark_node_previous(table);
    size_t rows = header_rows_of(marker);
    if (rows == 0) return;
    cmark_node_free(marker);
    cmark_node *row = cmark_node_first_child(table);
    for (row = row == nullptr ? nullptr : cmark_node_next(row); row != nullptr && rows > 0;
         row = cmark_node_next(row), --rows) {
        cmark_gfm_extensions_set_table_row_is_header(row, 1);
    }
}

void process_advanced_tables(cmark_node *root, const AdvancedTablesSettings &settings) {
    SourceLines lines(settings.source);
    for (cmark_node *node = root; node != nullptr;) {
        if (is_type(node, CMARK_NODE_TABLE)) {
            take_header_rows(node);
            if (cmark_node_first_child(node) != nullptr) {
                TablePass(node, settings, lines).run();
                mark_table_separator_rows(node);
            }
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
    if (root != nullptr && settings != nullptr) {
        process_advanced_tables(root, *settings);
    }
    return root;
}

void free_settings(cmark_mem *, void *settings) {
    delete static_cast<AdvancedTablesSettings *>(settings);
}

}  // namespace

void set_advanced_tables_source(cmark_syntax_extension *extension, std::string_view source) {
    if (extension == nullptr) return;
    auto *settings =
        static_cast<AdvancedTablesSettings *>(cmark_syntax_extension_get_private(extension));
    if (settings != nullptr) settings->source = source;
}

void set_advanced_tables_emoji(cmark_syntax_extension *extension, bool emoji) {
    if (extension == nullptr) return;
    auto *settings =
        static_cast<AdvancedTablesSettings *>(cmark_syntax_extension_get_private(extension));
    if (settings != nullptr) settings->emoji = emoji;
}

}  // namespace druvo

extern "C" cmark_syntax_extension *create_advanced_tables_extension(bool advanced_tables) {
    cmark_syntax_extension *extension = cmark_syntax_extension_new("advanced_tables");
    if (extension == nullptr) return nullptr;
    auto *settings = new (std::nothrow) druvo::AdvancedTablesSettings{advanced_tables, {}};
    if (settings == nullptr) {
        cmark_syntax_extension_free(cmark_get_default_mem_allocator(), extension);
        return nullptr;
    }
    cmark_syntax_extension_set_private(extension, settings, druvo::free_settings);
    cmark_syntax_extension_set_postprocess_func(extension, druvo::advanced_tables_postprocess);
    return extension;
}
