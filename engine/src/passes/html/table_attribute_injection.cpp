// Finishes rendered tables from the markers the advanced-tables tree pass
// left on table, row, cell and paragraph nodes: figure captions, dropped
// caption paragraphs, cells and rows, column and row spans, a table footer,
// the alignment the tree pass read from a cell's colons, and row headers.
// Colons in the HTML are left alone: it no longer shows whether a colon was
// escaped, or written in a link or code span.
//
// The renderer marks each of the tree's tables with its place among them,
// and the tree's paragraphs beside them (see render_html_string), so the
// author's raw HTML tables and paragraphs are never taken for a table or
// its caption; HTML that carries no marks (a caller's own) is read by
// counting the tables the library renders (a `<table` tag followed by
// `<thead>`) and looking at every paragraph.
// The renderer writes every tree cell (short rows are padded in the tree),
// so an HTML cell is matched to its tree cell by table, row and position.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "passes/block_extensions.h"
#include "syntax/table_markers.h"
#include "base/ascii.h"
#include "base/c_string.h"
#include "base/html_escape.h"
#include "html/html_renderer.h"
#include "html/node_attributes.h"
#include "base/text_edit.h"
#include "base/tree_walk.h"

namespace {

using druvo::escape_html;
using druvo::is_c_space;
using druvo::trim_c_space;

// Row headers are made for the first tables of a document only.
constexpr int row_header_table_limit = 50;
// Above this size a document without markers skips the pass.
constexpr size_t large_html = 50001;
// A first text is looked for in its cell by this many bytes.
constexpr size_t first_text_limit = 99;
// Plain GFM alignment attributes beyond this count mark a table-heavy
// document whose only markers are removed paragraphs: it is left alone.
constexpr int many_align_attributes = 18;

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool is_blank(std::string_view text) { return trim_c_space(text).empty(); }

bool is_text(cmark_node *node) {
    return node != nullptr && cmark_node_get_type(node) == CMARK_NODE_TEXT;
}

using druvo::table_markers::is_blank_paragraph;
using druvo::table_markers::is_removed;
using druvo::table_markers::literal_of;

// The first text of a node: its first text child, or else the first text
// child of its first child that has one.
std::optional<std::string_view> first_text(cmark_node *node) {
    for (cmark_node *child = cmark_node_first_child(node); child != nullptr;
         child = cmark_node_next(child)) {
        if (is_text(child)) return literal_of(child);
    }
    for (cmark_node *child = cmark_node_first_child(node); child != nullptr;
         child = cmark_node_next(child)) {
        for (cmark_node *inner = cmark_node_first_child(child); inner != nullptr;
             inner = cmark_node_next(inner)) {
            if (is_text(inner)) return literal_of(inner);
        }
    }
    return std::nullopt;
}

bool is_paragraph(cmark_node *node) {
    return node != nullptr && cmark_node_get_type(node) == CMARK_NODE_PARAGRAPH;
}

// The caption a paragraph beside a table gives when the table has none of
// its own: the text of a link that is its only inline, or `[text]` as its
// only text, with nothing but white space after it ("[!NOTE]" is an
// alert's marker, no caption).
std::string paragraph_caption(cmark_node *paragraph) {
    if (!is_paragraph(paragraph)) return {};
    cmark_node *child = cmark_node_first_child(paragraph);
    if (child == nullptr || cmark_node_next(child) != nullptr) return {};
    if (cmark_node_get_type(child) == CMARK_NODE_LINK) {
        cmark_node *text = cmark_node_first_child(child);
        if (is_text(text) && cmark_node_next(text) == nullptr) return std::string(literal_of(text));
        return {};
    }
    if (!is_text(child)) return {};
    const std::string_view text = literal_of(child);
    if (text.size() < 2 || text.front() != '[' || text[1] == '!') return {};
    const size_t close = text.find(']');
    if (close == std::string_view::npos || !is_blank(text.substr(close + 1))) return {};
    return std::string(text.substr(1, close - 1));
}

// The value of `data-caption="..."`, decoded once: the tree pass writes it
// escaped.
std::string marker_caption(std::string_view attributes) {
    constexpr std::string_view marker = druvo::table_markers::caption;
    const size_t start = attributes.find(marker);
    if (start == std::string_view::npos) return {};
    std::string_view value = attributes.substr(start + marker.size());
    value = value.substr(0, value.find('"'));
    return druvo::unescape_html_basic(value);
}

// A table's attribute text without its caption marker: what a caption's
// attribute block gave it.
std::string own_attributes(std::string_view attributes) {
    std::string own(attributes);
    const size_t start = own.find(druvo::table_markers::caption);
    if (start != std::string::npos) {
        size_t end = own.find('"', start + druvo::table_markers::caption.size());
        end = end == std::string::npos ? own.size() : end + 1;
        own.erase(start, end - start);
    }
    return std::string(trim_c_space(own));
}

struct Cell {
    std::string attributes;
    std::string first_text;  // escaped as rendered; "?" when the cell has no text
    bool removed = false;
};

struct Row {
    std::vector<Cell> cells;
    bool footer = false;
    bool removed = false;  // the row itself, or every one of its cells
};

// What the tree says about one table.
struct Table {
    std::vector<Row> rows;
    std::string caption;         // unescaped; empty when none
    // Whether the table has attributes of its own (id, class, ...), which
    // the renderer writes into its tag.
    bool has_attributes = false;
    std::string removed_before;  // escaped start of a removed paragraph above
    std::string removed_after;   // ... and below
    bool has_removed_before = false;
    bool has_removed_after = false;
};

// A removed paragraph is found again in the HTML by the start of its text.
constexpr size_t paragraph_key_limit = 50;

std::string paragraph_key(cmark_node *paragraph) {
    const std::optional<std::string_view> text = first_text(paragraph);
    return escape_html(text ? *text : std::string_view()).substr(0, paragraph_key_limit);
}

struct Gathered {
    std::vector<Table> tables;
    bool any_cell_record = false;
    bool any_footer = false;
    bool any_caption = false;
    bool any_removed_paragraph = false;

    bool nothing() const {
        return !any_cell_record && !any_footer && !any_caption && !any_removed_paragraph;
    }
};

Table gather_table(cmark_node *table, Gathered &gathered) {
    Table result;
    for (cmark_node *row = cmark_node_first_child(table); row != nullptr;
         row = cmark_node_next(row)) {
        Row record;
        const std::string_view row_attributes = druvo::node_attributes(row);
        record.footer = contains(row_attributes, "data-tfoot");
        gathered.any_footer |= record.footer;
        bool every_cell_removed = true;
        for (cmark_node *cell = cmark_node_first_child(row); cell != nullptr;
             cell = cmark_node_next(cell)) {
            Cell c;
            c.attributes = druvo::node_attributes(cell);
            c.removed = contains(c.attributes, "data-remove");
            gathered.any_cell_record |= !c.attributes.empty();
            const std::optional<std::string_view> text = first_text(cell);
            c.first_text = text ? escape_html(trim_c_space(*text)) : "?";
            every_cell_removed &= c.removed;
            record.cells.push_back(std::move(c));
        }
        record.removed = contains(row_attributes, "data-remove") ||
                         (!record.cells.empty() && every_cell_removed);
        gathered.any_cell_record |= contains(row_attributes, "data-remove");
        result.rows.push_back(std::move(record));
    }

    cmark_node *before = cmark_node_previous(table);
    while (is_blank_paragraph(before)) before = cmark_node_previous(before);
    cmark_node *after = cmark_node_next(table);

    result.caption = marker_caption(druvo::node_attributes(table));
    result.has_attributes = !own_attributes(druvo::node_attributes(table)).empty();
    gathered.any_caption |= result.has_attributes;
    if (result.caption.empty()) result.caption = paragraph_caption(cmark_node_previous(table));
    if (result.caption.empty()) result.caption = paragraph_caption(after);
    gathered.any_caption |= !result.caption.empty();

    if (is_paragraph(before) && is_removed(before)) {
        result.has_removed_before = true;
        result.removed_before = paragraph_key(before);
    }
    if (is_paragraph(after) && is_removed(after)) {
        result.has_removed_after = true;
        result.removed_after = paragraph_key(after);
    }
    gathered.any_removed_paragraph |= result.has_removed_before || result.has_removed_after;
    return result;
}

Gathered gather(cmark_node *document) {
    Gathered gathered;
    for (cmark_node *node = document; node != nullptr;) {
        const bool table = cmark_node_get_type(node) == CMARK_NODE_TABLE;
        if (table) gathered.tables.push_back(gather_table(node, gathered));
        node = druvo::next_in_walk(node, document, !table && druvo::may_hold_blocks(node));
    }
    return gathered;
}

int count_align_attributes(std::string_view html) {
    int count = 0;
    for (size_t at = html.find("align="); at != std::string_view::npos && count <= 100;
         at = html.find("align=", at + 6)) {
        ++count;
    }
    return count;
}

// Whether the rest of a caption paragraph after its caption is blank or
// one attribute block: otherwise the brackets are the paragraph's words.
bool ends_caption(std::string_view rest) {
    rest = trim_c_space(rest);
    return rest.empty() || (rest.size() >= 3 && rest.front() == '{' && rest.back() == '}' &&
                            (rest[1] == '#' || rest[1] == '.' || rest[1] == ':'));
}

// The caption a paragraph's HTML shows: `[text]` or `&lt;text&gt;` alone or
// before an attribute block, `: text` before a trailing attribute block, or
// a lone link's text.
std::optional<std::string_view> html_paragraph_caption(std::string_view content) {
    content = trim_c_space(content);
    auto between = [&](std::string_view open,
                       std::string_view close) -> std::optional<std::string_view> {
        if (content.substr(0, open.size()) != open) return std::nullopt;
        const size_t end = content.find(close, open.size());
        if (end == std::string_view::npos || !ends_caption(content.substr(end + close.size()))) {
            return std::nullopt;
        }
        return trim_c_space(content.substr(open.size(), end - open.size()));
    };
    if (auto text = between("[", "]")) return text;
    if (auto text = between("&lt;", "&gt;")) return text;
    if (content.size() >= 2 && content[0] == ':' && (content[1] == ' ' || content[1] == '\t')) {
        std::string_view rest = content.substr(2);
        for (std::string_view block : {"{#", "{.", "{:"}) {
            const size_t at = rest.rfind(block);
            if (at != std::string_view::npos && rest.find('}', at) != std::string_view::npos) {
                rest = rest.substr(0, at);
            }
        }
        return trim_c_space(rest);
    }
    if (content.substr(0, 3) == "<a " && content.size() >= 4 &&
        content.substr(content.size() - 4) == "</a>") {
        const size_t open_end = content.find('>');
        std::string_view text = content.substr(open_end + 1, content.size() - 4 - open_end - 1);
        if (!contains(text, "<")) return text;
    }
    return std::nullopt;
}

bool is_caption_candidate(std::string_view content) {
    content = trim_c_space(content);
    if (content.empty()) return false;
    if (content.front() == '[' || content.substr(0, 4) == "&lt;" || content.substr(0, 3) == "<a ") {
        return true;
    }
    return content.size() >= 2 && content[0] == ':' && (content[1] == ' ' || content[1] == '\t');
}

// Whether a cell record's text is only `style="text-align: ..."`.
bool is_style_only(std::string_view attributes) {
    attributes = trim_c_space(attributes);
    constexpr std::string_view prefix = "style=\"text-align: ";
    return attributes.substr(0, prefix.size()) == prefix && attributes.back() == '"' &&
           attributes.find('"', prefix.size()) == attributes.size() - 1;
}

void erase_align_attribute(std::string &tag_attributes) {
    const size_t at = tag_attributes.find(" align=\"");
    if (at == std::string::npos) return;
    const size_t end = tag_attributes.find('"', at + 8);
    if (end == std::string::npos) return;
    tag_attributes.erase(at, end + 1 - at);
}

class Injector {
public:
    Injector(std::string_view html, const Gathered &gathered, int mode, std::string_view mark)
        : html_(html), gathered_(gathered), mode_(mode),
          // Only a caption or a removed paragraph can drop a paragraph.
          paragraphs_matter_(gathered.any_caption || gathered.any_removed_paragraph),
          mark_(mark), paragraph_mark_(mark.empty() ? std::string() : std::string(mark) + "p\x03") {}

    // The rewritten HTML, or nothing when it stays as it is.
    druvo::PassResult run() {
        size_t i = 0;
        size_t next_paragraph = 0;
        size_t next_table = 0;
        while (i < html_.size()) {
            size_t lt;
            if (in_table_) {
                lt = html_.find('<', i);
            } else {
                // Outside tables only paragraphs and tables matter: skip
                // straight to the next of them.
                // With marks, only the tree's paragraphs beside a table
                // are looked at (and their marks always go).
                if (next_paragraph < i) {
                    next_paragraph = marked()               ? html_.find(paragraph_mark_, i)
                                     : paragraphs_matter_ ? html_.find("<p>", i)
                                                          : std::string_view::npos;
                }
                if (next_table < i) next_table = html_.find(marked() ? mark_ : "<table", i);
                lt = std::min(next_paragraph, next_table);
            }
            if (lt == std::string_view::npos) break;
            i = tag(lt);
        }
        druvo::PassResult edited = edit_.finish();
        druvo::PassResult restored = replace_placeholder(edited ? *edited : html_);
        return restored ? std::move(restored) : std::move(edited);
    }

private:
    struct State {
        int table = -1;  // index into the gathered tables; -1 outside
        int row = -1;
        int cell = 0;
        bool in_head = false;
        bool body_open = false;
        bool footer_open = false;
        bool row_headers = false;
        size_t end = 0;  // input offset just after the last table's `</table>`
    };

    bool at(size_t pos, std::string_view text) const {
        return html_.substr(pos, text.size()) == text;
    }

    size_t skip_newline(size_t pos) const {
        return pos < html_.size() && html_[pos] == '\n' ? pos + 1 : pos;
    }

    // Passes over a tag that stays as it is.
    size_t copy_tag(size_t lt) const {
        const size_t gt = html_.find('>', lt);
        return gt == std::string_view::npos ? html_.size() : gt + 1;
    }

    const Table *current_table() const {
        if (state_.table < 0 || static_cast<size_t>(state_.table) >= gathered_.tables.size()) {
            return nullptr;
        }
        return &gathered_.tables[static_cast<size_t>(state_.table)];
    }

    const Row *current_row() const {
        const Table *table = current_table();
        if (table == nullptr || state_.row < 0 ||
            static_cast<size_t>(state_.row) >= table->rows.size()) {
            return nullptr;
        }
        return &table->rows[static_cast<size_t>(state_.row)];
    }

    bool marked() const { return !mark_.empty(); }

    // The table the mark at `pos` stands before, and the end of the mark.
    std::optional<std::pair<int, size_t>> mark_at(size_t pos) const {
        if (!marked() || !at(pos, mark_)) return std::nullopt;
        int index = 0;
        size_t end = pos + mark_.size();
        for (; end < html_.size() && druvo::is_ascii_digit(html_[end]) && index < 1000000; ++end) {
            index = index * 10 + (html_[end] - '0');
        }
        if (end >= html_.size() || html_[end] != '\x03') return std::nullopt;
        return std::pair{index, end + 1};
    }

    // The tree table whose tag starts at `pos` (after its mark): with marks
    // the one the mark names, without them the next one counted.
    std::optional<int> table_at(size_t pos) const {
        if (marked()) {
            const auto mark = mark_at(pos);
            if (!mark) return std::nullopt;
            return mark->first;
        }
        if (!is_rendered_table(pos)) return std::nullopt;
        return tables_seen_;
    }

    // A `<table` tag the library rendered: its header follows at once.
    bool is_rendered_table(size_t lt) const {
        if (!at(lt, "<table")) return false;
        const char next = lt + 6 < html_.size() ? html_[lt + 6] : '\0';
        if (next != ' ' && next != '>' && !druvo::is_ascii_alnum(next)) return false;
        const size_t gt = html_.find('>', lt);
        return gt != std::string_view::npos && at(gt + 1, "\n<thead>");
    }

    size_t tag(size_t lt) {
        if (marked() && at(lt, paragraph_mark_)) {
            const size_t p = lt + paragraph_mark_.size();
            if (paragraphs_matter_ && at(p, "<p>")) return paragraph(lt, p);
            edit_.remove(lt, p);
            return p;
        }
        if (!marked() && at(lt, "<p>")) return paragraph(lt, lt);
        if (!in_table_) {
            if (const auto mark = mark_at(lt)) {
                edit_.remove(lt, mark->second);
                return table_start(mark->second, mark->first);
            }
            if (!marked() && is_rendered_table(lt)) return table_start(lt, tables_seen_);
        }
        if (marked() && mark_at(lt)) {
            // A table inside a table's cell cannot be: the mark just goes.
            const size_t end = mark_at(lt)->second;
            edit_.remove(lt, end);
            return end;
        }
        if (!in_table_) return copy_tag(lt);
        if (at(lt, "</table>")) return table_end(lt);
        if (at(lt, "<thead>")) {
            // The parser writes each row of a header of several rows in a
            // <thead> of its own: they become one.
            constexpr std::string_view head_end = "</thead>\n";
            if (lt >= head_end.size() && lt != head_removed_until_ &&
                at(lt - head_end.size(), head_end)) {
                const size_t end = skip_newline(lt + 7);
                edit_.remove(lt - head_end.size(), end);
                state_.in_head = true;
                return end;
            }
            const size_t end = removed_header_end(lt);
            if (end != std::string_view::npos) {
                ++state_.row;
                edit_.remove(lt, end);
                head_removed_until_ = end;
                return end;
            }
            state_.in_head = true;
            return copy_tag(lt);
        }
        if (at(lt, "</thead>")) {
            state_.in_head = false;
            return copy_tag(lt);
        }
        if (at(lt, "<tbody>")) {
            state_.body_open = true;
            return copy_tag(lt);
        }
        if (at(lt, "</tbody>")) {
            state_.body_open = false;
            if (state_.footer_open) {
                const size_t end = skip_newline(lt + 8);
                edit_.remove(lt, end);
                return end;
            }
            return copy_tag(lt);
        }
        if (at(lt, "<tr>")) return row_start(lt);
        if (at(lt, "<td") || at(lt, "<th")) {
            const char next = lt + 3 < html_.size() ? html_[lt + 3] : '\0';
            if (next == '>' || next == ' ') return cell(lt);
        }
        return copy_tag(lt);
    }

    // The paragraph whose tag is at `lt`, its mark (if any) starting at
    // `from`: dropped when it is a caption, else kept without the mark.
    size_t paragraph(size_t from, size_t lt) {
        const size_t close = html_.find("</p>", lt);
        if (close != std::string_view::npos && !in_table_) {
            const std::string_view content = html_.substr(lt + 3, close - lt - 3);
            if (is_caption_candidate(content) && drops_paragraph(from, close, content)) {
                const size_t end = skip_newline(close + 4);
                edit_.remove(from, end);
                return end;
            }
        }
        if (from != lt) edit_.remove(from, lt);
        return copy_tag(lt);
    }

    // A caption paragraph goes when it sits right beside its table and is
    // either marked removed or shows that table's caption.
    bool drops_paragraph(size_t lt, size_t close, std::string_view content) const {
        const std::optional<std::string_view> shown = html_paragraph_caption(content);
        auto matches = [&](const Table &table, bool has_removed, const std::string &key) {
            if (has_removed && contains(content, key)) return true;
            return shown && !table.caption.empty() && *shown == escape_html(table.caption);
        };
        size_t next = close + 4;
        while (next < html_.size() && is_c_space(html_[next])) ++next;
        const std::optional<int> following = table_at(next);
        if (following && static_cast<size_t>(*following) < gathered_.tables.size()) {
            const Table &table = gathered_.tables[static_cast<size_t>(*following)];
            if (matches(table, table.has_removed_before, table.removed_before)) return true;
        }
        if (last_table_ >= 0 && is_blank(html_.substr(state_.end, lt - state_.end)) &&
            static_cast<size_t>(last_table_) < gathered_.tables.size()) {
            const Table &table = gathered_.tables[static_cast<size_t>(last_table_)];
            if (matches(table, table.has_removed_after, table.removed_after)) return true;
        }
        return false;
    }

    static std::string figcaption(const std::string &caption) {
        return "<figcaption>" + druvo::escape_html_keeping_references(caption) + "</figcaption>\n";
    }

    size_t table_start(size_t lt, int index) {
        in_table_ = true;
        state_ = State{};
        state_.table = index;
        last_table_ = index;
        ++tables_seen_;
        const Table *table = current_table();
        std::string before;
        if (table != nullptr && !table->caption.empty()) {
            before = "<figure class=\"table-figure\">\n" +
                     (mode_ == 0 ? figcaption(table->caption) : std::string());
        }
        if (!before.empty()) edit_.replace(lt, lt, before);
        return copy_tag(lt);
    }

    size_t table_end(size_t lt) {
        if (state_.footer_open) {
            edit_.replace(lt, lt, "</tfoot>\n");
        } else if (state_.body_open) {
            edit_.replace(lt, lt, "</tbody>\n");
        }
        size_t next = copy_tag(lt);
        const Table *table = current_table();
        if (table != nullptr && !table->caption.empty()) {
            const size_t tag_end = next;
            next = skip_newline(next);
            edit_.replace(tag_end, next,
                          "\n" + (mode_ == 1 ? figcaption(table->caption) : std::string()) +
                              "</figure>\n");
        }
        in_table_ = false;
        state_.end = next;
        return next;
    }

    // At <thead>: when its one row is removed (an empty header row put above
    // a headerless table), the end of the whole header, which would
    // otherwise stay behind empty; npos otherwise.
    size_t removed_header_end(size_t lt) const {
        const Table *table = current_table();
        const size_t next = static_cast<size_t>(state_.row + 1);
        if (table == nullptr || next >= table->rows.size() || !table->rows[next].removed) {
            return std::string_view::npos;
        }
        const size_t close = html_.find("</thead>", lt);
        if (close == std::string_view::npos) return std::string_view::npos;
        const std::string_view head = html_.substr(lt, close - lt);
        if (head.find("<tr>") != head.rfind("<tr>")) return std::string_view::npos;
        return skip_newline(close + 8);
    }

    size_t row_start(size_t lt) {
        ++state_.row;
        state_.cell = 0;
        const Row *row = current_row();
        if (row != nullptr && row->footer && !state_.in_head && !state_.footer_open) {
            constexpr std::string_view body_open = "<tbody>\n";
            if (lt >= body_open.size() && at(lt - body_open.size(), body_open)) {
                edit_.replace(lt - body_open.size(), lt, "<tfoot>\n");  // no empty body
            } else {
                edit_.replace(lt, lt, state_.body_open ? "</tbody>\n<tfoot>\n" : "<tfoot>\n");
            }
            state_.footer_open = true;
        }
        if (row != nullptr && row->removed) {
            const size_t close = html_.find("</tr>", lt);
            if (close != std::string_view::npos) {
                const size_t end = skip_newline(close + 5);
                edit_.remove(lt, end);
                return end;
            }
        }
        return copy_tag(lt);
    }

    // The tree cell at this position when its text agrees with the HTML.
    const Cell *tree_cell(std::string_view content) const {
        const Row *row = current_row();
        if (row == nullptr || static_cast<size_t>(state_.cell) >= row->cells.size()) return nullptr;
        const Cell &cell = row->cells[static_cast<size_t>(state_.cell)];
        if (cell.first_text == "?") return &cell;
        const std::string_view text = std::string_view(cell.first_text).substr(0, first_text_limit);
        return contains(content, text) ? &cell : nullptr;
    }

    size_t cell(size_t lt) {
        const std::string_view name = html_.substr(lt + 1, 2);
        const size_t gt = html_.find('>', lt);
        const std::string close_tag = "</" + std::string(name) + ">";
        const size_t close = gt == std::string_view::npos ? gt : html_.find(close_tag, gt);
        if (close == std::string_view::npos) return copy_tag(lt);
        const size_t after = skip_newline(close + close_tag.size());
        const std::string_view content = trim_c_space(html_.substr(gt + 1, close - gt - 1));
        const Cell *record = tree_cell(content);
        const bool first = state_.cell == 0;
        ++state_.cell;

        // Every header row beginning with an empty cell: the first cells of
        // the body rows head their rows.
        if (state_.in_head && first) {
            state_.row_headers = (state_.row == 0 || state_.row_headers) && is_blank(content) &&
                                 state_.table < row_header_table_limit;
        }
        if ((record != nullptr && record->removed) || content == "^^" || content == "<<" ||
            content == "&lt;&lt;") {
            edit_.remove(lt, after);
            return after;
        }

        std::string tag_attributes(html_.substr(lt + 3, gt - lt - 3));
        if (record != nullptr &&
            (contains(record->attributes, "colspan=") || contains(record->attributes, "rowspan=") ||
             is_style_only(record->attributes))) {
            if (contains(record->attributes, "style=")) erase_align_attribute(tag_attributes);
            tag_attributes += ' ';
            tag_attributes += trim_c_space(record->attributes);
        }

        const bool row_header = first && state_.row_headers && !state_.in_head;
        const std::string_view written_name = row_header ? "th" : name;
        std::string written = "<" + std::string(written_name);
        if (row_header) written += " scope=\"row\"";
        written += tag_attributes;
        written += '>';
        written += content;
        written += "</" + std::string(written_name) + ">";
        const size_t end = close + close_tag.size();
        if (written != html_.substr(lt, end - lt)) edit_.replace(lt, end, written);
        return end;
    }

    // Text passes hide "<<" from the parser as a placeholder.
    static druvo::PassResult replace_placeholder(std::string_view text) {
        constexpr std::string_view placeholder = "DRUVOLTLT";
        druvo::TextEdit edit(text);
        for (size_t found = text.find(placeholder); found != std::string_view::npos;
             found = text.find(placeholder, found + placeholder.size())) {
            edit.replace(found, found + placeholder.size(), "&lt;&lt;");
        }
        return edit.finish();
    }

    std::string_view html_;
    const Gathered &gathered_;
    const int mode_;
    const bool paragraphs_matter_;
    druvo::TextEdit edit_{html_};
    State state_;
    bool in_table_ = false;
    std::string_view mark_;  // the renderer's table mark; empty when the HTML has none
    std::string paragraph_mark_;  // its mark of a paragraph beside a table
    int tables_seen_ = 0;
    int last_table_ = -1;  // the table last finished
    size_t head_removed_until_ = std::string_view::npos;  // end of a header dropped whole
};

}  // namespace

namespace druvo {

// The HTML without the renderer's table marks; nothing when it has none.
PassResult without_marks(std::string_view text, std::string_view mark) {
    if (mark.empty()) return std::nullopt;
    TextEdit edit(text);
    for (size_t at = text.find(mark); at != std::string_view::npos; at = text.find(mark, at + 1)) {
        const size_t end = text.find('\x03', at + mark.size());
        if (end != std::string_view::npos) edit.remove(at, end + 1);
    }
    return edit.finish();
}

PassResult inject_table_attributes(std::string_view text, cmark_node *document, int mode) {
    if (document == nullptr) return std::nullopt;
    return guarded([&]() -> PassResult {
        // The renderer marks the tree's tables (a control character no
        // document text holds where it is used); HTML from elsewhere is
        // read by counting its tables.
        const std::string mark = text.find('\x02') != std::string_view::npos
                                     ? table_mark_prefix(document)
                                     : std::string();
        const std::string_view used_mark = contains(text, mark) ? std::string_view(mark) : "";
        // A `^^` the tree pass did not take shows as a cell of its own; one in
        // code or prose is no reason to rewrite the page.
        const bool has_up_marker = contains(text, "^^</td>") || contains(text, "^^</th>");
        // Every rendered table has a header: without one there is nothing here.
        if (!contains(text, "<thead>") && !has_up_marker) return without_marks(text, used_mark);
        const Gathered gathered = gather(document);
        if (gathered.nothing() && text.size() >= large_html && !has_up_marker) {
            return without_marks(text, used_mark);
        }
        if (!gathered.nothing() && !gathered.any_footer && !gathered.any_cell_record &&
            !gathered.any_caption && count_align_attributes(text) > many_align_attributes) {
            return without_marks(text, used_mark);
        }
        return Injector(text, gathered, mode, used_mark).run();
    });
}

}  // namespace druvo

extern "C" char *druvo_inject_table_attributes(const char *html, cmark_node *document, int mode) {
    if (html == nullptr || document == nullptr) return const_cast<char *>(html);
    const druvo::PassResult result =
        druvo::inject_table_attributes(std::string_view(html), document, mode);
    if (!result) return const_cast<char *>(html);
    char *copy = druvo::copy_to_c_string(*result);
    return copy == nullptr ? const_cast<char *>(html) : copy;
}
