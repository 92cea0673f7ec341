// Clean-up passes over the rendered HTML. They scan characters and match the
// literal tag texts of the engine's own rendering (lower-case tags,
// double-quoted attributes) instead of parsing HTML into a tree. Such text
// cannot tell the renderer's markup from the author's raw HTML, so the
// pipeline's forms of the spacing and table passes leave the HTML alone; the
// table clean-up is done on the tree (mark_table_separator_rows).
#include "passes/html/html_cleanup.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/c_string.h"
#include "passes/html/header_ids.h"
#include "base/html_escape.h"
#include "html/node_attributes.h"
#include "syntax/table_markers.h"
#include "base/skip_regions.h"
#include "base/text_edit.h"
#include "base/tree_walk.h"
#include "base/text_trim.h"

namespace druvo {

namespace {

constexpr size_t npos = std::string_view::npos;

// Whether `name` starts a tag at `at`: "<name" followed by white space or ">".
bool is_opening_tag(std::string_view html, size_t at, std::string_view name) {
    // Asked at most "<" of a page: the first letter turns nearly all away.
    if (at + 1 >= html.size() || html[at + 1] != name.front() || html[at] != '<' ||
        !starts_with_at(html, at + 1, name)) {
        return false;
    }
    const size_t after = at + 1 + name.size();
    return after < html.size() && (is_c_space(html[after]) || html[after] == '>');
}

// The digit of "<hN" or "</hN" at `at` when it is 1-6, else 0.
int heading_digit(std::string_view html, size_t at) {
    if (at >= html.size() || html[at] < '1' || html[at] > '6') return 0;
    return html[at] - '0';
}

// Where an attribute sits inside a tag's text: its name, its value (without
// quotes) and the end of the whole attribute (after a closing quote).
struct AttributeSpan {
    size_t name_begin;
    size_t value_begin;
    size_t value_end;
    size_t end;
    bool quoted;
};

// Finds the attribute `name=` at the start of `tag` or after white space,
// outside quoted values, so that neither "data-id=" nor title="a id=b" count
// as an id.
std::optional<AttributeSpan> find_attribute(std::string_view tag, std::string_view name) {
    char quote = 0;
    for (size_t at = 0; at < tag.size(); ++at) {
        if (quote != 0) {
            if (tag[at] == quote) quote = 0;
            continue;
        }
        if (tag[at] == '"' || tag[at] == '\'') {
            quote = tag[at];
            continue;
        }
        const size_t equals = at + name.size();
        if ((at > 0 && !is_c_space(tag[at - 1])) || !starts_with_at(tag, at, name) ||
            equals >= tag.size() || tag[equals] != '=') {
            continue;
        }
        const size_t value = equals + 1;
        if (value < tag.size() && (tag[value] == '"' || tag[value] == '\'')) {
            const size_t close = tag.find(tag[value], value + 1);
            if (close == npos) return AttributeSpan{at, value + 1, tag.size(), tag.size(), false};
            return AttributeSpan{at, value + 1, close, close + 1, true};
        }
        size_t end = value;
        while (end < tag.size() && !is_c_space(tag[end]) && tag[end] != '>') ++end;
        return AttributeSpan{at, value, end, end, false};
    }
    return std::nullopt;
}

// Finds the next occurrence of a needle for a scan whose positions never go
// back. Each search resumes from the last result, so a scan stays linear even
// when the needle is missing after many candidate tags.
class ForwardFinder {
public:
    ForwardFinder(std::string_view text, std::string_view needle) : text_(text), needle_(needle) {}

    size_t next(size_t from) {
        if (!searched_ || (found_ != npos && found_ < from)) {
            found_ = find_text(text_, needle_, from);
            searched_ = true;
        }
        return found_;
    }

private:
    std::string_view text_;
    std::string_view needle_;
    size_t found_ = npos;
    bool searched_ = false;
};

bool has_attribute(std::string_view tag, std::string_view name) {
    return find_attribute(tag, name).has_value();
}

// The value of a quoted attribute, or nothing when absent or unquoted.
std::optional<std::string_view> quoted_attribute(std::string_view tag, std::string_view name) {
    const auto span = find_attribute(tag, name);
    if (!span || !span->quoted) return std::nullopt;
    return tag.substr(span->value_begin, span->value_end - span->value_begin);
}

// ---------------------------------------------------------------------------
// Heading ids

constexpr size_t kHeadingTextLimit = 511;

struct HeadingRecord {
    int level;
    std::string text;
    std::string id;
    bool taken = false;
};

// The tree's headings in document order, handed out to heading tags: the
// first untaken one of the level with the same text, else the first untaken
// one of the level. Indexed so that documents with many headings stay fast.
class HeadingRecords {
public:
    explicit HeadingRecords(std::vector<HeadingRecord> records) : records_(std::move(records)) {
        for (size_t index = 0; index < records_.size(); ++index) {
            const int level = records_[index].level;
            if (level < 1 || level > 6) continue;
            levels_[level].order.push_back(index);
            levels_[level].by_text[records_[index].text].push_back(index);
        }
    }

    bool empty() const { return records_.empty(); }

    const HeadingRecord *take(int level, const std::string &text) {
        if (level < 1 || level > 6) return nullptr;
        Level &entry = levels_[level];
        const auto same_text = entry.by_text.find(text);
        if (same_text != entry.by_text.end()) {
            if (auto *record = first_untaken(same_text->second)) return mark_taken(record);
        }
        return mark_taken(first_untaken(entry.order));
    }

private:
    // Indices in document order; those before `front` are taken. A vector
    // with a cursor, as most texts have one heading each.
    struct Queue {
        std::vector<size_t> items;
        size_t front = 0;
        void push_back(size_t index) { items.push_back(index); }
    };

    struct Level {
        Queue order;
        std::unordered_map<std::string, Queue> by_text;
    };

    HeadingRecord *first_untaken(Queue &queue) {
        while (queue.front < queue.items.size() && records_[queue.items[queue.front]].taken) {
            ++queue.front;
        }
        return queue.front < queue.items.size() ? &records_[queue.items[queue.front]] : nullptr;
    }

    static HeadingRecord *mark_taken(HeadingRecord *record) {
        if (record != nullptr) record->taken = true;
        return record;
    }

    std::vector<HeadingRecord> records_;
    std::array<Level, 7> levels_;
};

// Takes ownership of a malloc'd string from the heading-id helpers; they
// return NULL only when memory ran out.
std::string take_c_string(char *text) {
    const CString owned(text);
    if (owned == nullptr) throw std::bad_alloc();
    return owned.get();
}

std::vector<HeadingRecord> collect_headings(cmark_node *document, int id_format, int base_level) {
    const int shift = base_level >= 2 && base_level <= 6 ? base_level - 1 : 0;
    std::vector<HeadingRecord> records;
    for (cmark_node *node : headings_in(document)) {
        HeadingRecord record{std::min(cmark_node_get_heading_level(node) + shift, 6),
                             take_c_string(druvo_extract_heading_text(node)), {}};
        const auto manual = quoted_attribute(node_attributes(node), "id");
        if (manual && !manual->empty()) {
            record.id = *manual;
        } else {
            record.id = take_c_string(druvo_generate_header_id(record.text.c_str(), id_format));
        }
        records.push_back(std::move(record));
    }
    return records;
}

// The plain text between a heading tag and `close`, the first "</h" after it,
// for matching the tag against the tree's headings.
std::string heading_text_between(std::string_view html, size_t content_begin, size_t close) {
    if (close == npos || heading_digit(html, close + 3) == 0 ||
        !starts_with_at(html, close + 4, ">")) {
        return {};
    }
    const std::string_view raw =
        html.substr(content_begin, std::min(close - content_begin, kHeadingTextLimit));
    return std::string(trim_ascii_whitespace(unescape_html_basic(strip_tags(raw))));
}

// The heading tag with `id` as its id attribute: an existing value is replaced.
std::string with_id(std::string_view tag, std::string_view id) {
    const std::string_view inside = tag.substr(0, tag.size() - 1);
    const auto span = find_attribute(inside, "id");
    std::string out;
    if (!span) {
        out.append(inside).append(" id=\"").append(id).append("\">");
        return out;
    }
    out.append(inside.substr(0, span->name_begin)).append("id=\"").append(id).append("\"");
    out.append(tag.substr(span->end));
    return out;
}

std::string inject_header_ids(std::string_view html, HeadingRecords &records, bool anchors) {
    ForwardFinder tag_ends(html, ">");
    ForwardFinder closings(html, "</h");
    std::string out = take_spare_buffer(html.size() + html.size() / 8);
    size_t i = 0;
    while (i < html.size()) {
        const int level = starts_with_at(html, i, "<h") ? heading_digit(html, i + 2) : 0;
        const bool opens = level != 0 && i + 3 < html.size() &&
                           (html[i + 3] == '>' || is_c_space(html[i + 3]));
        const size_t tag_end = opens ? tag_ends.next(i + 3) : npos;
        if (tag_end == npos) {
            // Copied up to the next possible heading tag at once.
            const size_t next = html.find("<h", i + 1);
            const size_t to = next == npos ? html.size() : next;
            out.append(html.substr(i, to - i));
            i = to;
            continue;
        }
        const std::string_view tag = html.substr(i, tag_end + 1 - i);
        const HeadingRecord *record = records.take(
            level, heading_text_between(html, tag_end + 1, closings.next(tag_end + 1)));
        i = tag_end + 1;
        if (record == nullptr || record->id.empty()) {
            out += tag;
            continue;
        }
        // Ids from attribute text are escaped already, generated ones are
        // plain: either way the id must not end its attribute early.
        const std::string id = escape_html_keeping_references(record->id);
        if (anchors) {
            out.append(tag).append("<a href=\"#").append(id);
            out.append("\" aria-hidden=\"true\" class=\"anchor\" id=\"").append(id).append("\"></a>");
        } else {
            out += with_id(tag, id);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Tag spacing and newlines between tags

// The end of a comment, declaration, processing instruction or closing tag
// starting at `i`, which are kept as they are.
size_t unchanged_markup_end(std::string_view html, size_t i) {
    const bool comment = starts_with_at(html, i, "<!--");
    const std::string_view terminator = comment ? "-->" : ">";
    const size_t close = html.find(terminator, i + (comment ? 4 : 1));
    return close == npos ? html.size() : close + terminator.size();
}

// The text of <pre> elements is shown as written, blank lines and runs of
// spaces included: passes that change white space or lines leave it alone.
// When `at` starts a <pre> start tag: where its content ends (the "</pre>",
// or the end of the text for an element that never closes). Otherwise npos.
// Found by the passes as they meet tags, so no pass reads the text twice.
size_t preformatted_content_end(std::string_view html, size_t at) {
    if (!is_opening_tag(html, at, "pre")) return npos;
    const size_t tag_end = html.find('>', at);
    if (tag_end == npos) return html.size();
    const size_t close = find_text(html, "</pre>", tag_end);
    return close == npos ? html.size() : close;
}

// Inside the start tag [begin, end) (`end` at its ">"): each white-space run
// between attributes becomes one space, and none is left before the end.
// Quoted values stay as written: a title over several lines keeps its lines.
void respace_tag(std::string_view html, size_t begin, size_t end, TextEdit &edit) {
    char quote = 0;
    bool value_next = false;  // after "=": a quote here opens a value
    size_t j = begin;
    while (j < end) {
        const char c = html[j];
        if (quote != 0) {
            if (c == quote) quote = 0;
            ++j;
            continue;
        }
        if (is_c_space(c)) {
            size_t run_end = j;
            while (run_end < end && is_c_space(html[run_end])) ++run_end;
            const std::string_view spacing = run_end == end ? "" : " ";
            if (html.substr(j, run_end - j) != spacing) edit.replace(j, run_end, spacing);
            j = run_end;
            continue;
        }
        if ((c == '"' || c == '\'') && value_next) quote = c;
        value_next = c == '=';
        ++j;
    }
}

PassResult clean_tag_spacing(std::string_view html) {
    TextEdit edit(html);
    for (size_t i = html.find('<'); i != npos && i + 1 < html.size(); i = html.find('<', i)) {
        // "<" before a space or digit is text ("a < b"), not a tag.
        if (!starts_html_tag(html, i)) {
            ++i;
            continue;
        }
        const char next = html[i + 1];
        if (next == '!' || next == '/' || next == '?') {
            i = unchanged_markup_end(html, i);
            continue;
        }
        const size_t close = html.find('>', i);
        if (close == npos) break;
        respace_tag(html, i, close, edit);
        const size_t content_end = preformatted_content_end(html, i);
        i = content_end != npos ? content_end : close + 1;
    }
    return edit.finish();
}

PassResult collapse_intertag_newlines(std::string_view html) {
    TextEdit edit(html);
    const auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    for (size_t open = html.find('<'); open != npos; open = html.find('<', open + 1)) {
        // The white space between the ">" before and this "<".
        size_t start = open;
        int breaks = 0;
        while (start > 0 && is_blank(html[start - 1])) {
            --start;
            if (html[start] == '\r' || html[start] == '\n') ++breaks;
        }
        if (breaks > 0 && start > 0 && html[start - 1] == '>') {
            const std::string_view collapsed = breaks == 1 ? "\n" : "\n\n";
            if (html.substr(start, open - start) != collapsed) edit.replace(start, open, collapsed);
        }
        if (const size_t content_end = preformatted_content_end(html, open); content_end != npos) {
            if (content_end == html.size()) break;
            open = content_end;  // the white space before "</pre>" is the pre's own
        }
    }
    return edit.finish();
}

// ---------------------------------------------------------------------------
// Tables

constexpr std::string_view kRelaxedTableMarker = "<!--druvo-relaxed-table-->";

// Whether the thead content holds header cells and all of them are blank.
bool header_cells_all_blank(std::string_view content) {
    int cells = 0;
    for (size_t at = content.find("<th"); at != npos; at = content.find("<th", at + 1)) {
        if (at + 3 >= content.size()) break;
        const char after = content[at + 3];
        if (after != ' ' && after != '\t' && after != '>') continue;
        const size_t tag_end = content.find('>', at + 3);
        if (tag_end == npos) break;
        size_t close = content.find("</th>", tag_end + 1);
        if (close == npos) close = content.size();
        for (size_t j = tag_end + 1; j < close; ++j) {
            if (!is_c_space(content[j])) return false;
        }
        ++cells;
        at = close;
    }
    return cells > 0;
}

std::string header_cells_to_data_cells(std::string_view content) {
    std::string out;
    size_t i = 0;
    while (i < content.size()) {
        if (starts_with_at(content, i, "<th>") || starts_with_at(content, i, "<th ")) {
            out += "<td";
            i += 3;
        } else if (starts_with_at(content, i, "</th>")) {
            out += "</td>";
            i += 5;
        } else {
            out += content[i++];
        }
    }
    return out;
}

// `pipeline`: the pipeline's form, which leaves blank headers to the tree
// (mark_table_separator_rows) and writes no blank line between the former
// header row and the body's rows. Otherwise every header whose cells are all
// blank is dropped here, and a later pass removes blank lines.
PassResult convert_relaxed_table_headers(std::string_view html, bool pipeline) {
    TextEdit edit(html);
    ForwardFinder thead_ends(html, "</thead>");
    bool armed = false;
    for (size_t i = html.find('<'); i != npos; i = html.find('<', i)) {
        if (starts_with_at(html, i, kRelaxedTableMarker)) {
            size_t end = i + kRelaxedTableMarker.size();
            if (starts_with_at(html, end, "\r\n")) {
                end += 2;
            } else if (starts_with_at(html, end, "\n")) {
                end += 1;
            }
            edit.remove(i, end);
            i = end;
            armed = true;
            continue;
        }
        const size_t close = starts_with_at(html, i, "<thead>") ? thead_ends.next(i) : npos;
        if (close == npos) {
            ++i;
            continue;
        }
        const std::string_view content = html.substr(i + 7, close - (i + 7));
        size_t after = close + 8;
        if (!pipeline && header_cells_all_blank(content)) {
            edit.remove(i, after);
        } else if (armed) {
            // The header row becomes the first row of the body.
            const std::string rows = "<tbody>" + header_cells_to_data_cells(content);
            while (after < html.size() && is_c_space(html[after])) ++after;
            if (starts_with_at(html, after, "<tbody>")) {
                after += 7;
                if (pipeline && content.ends_with('\n') && starts_with_at(html, after, "\n")) {
                    ++after;
                }
            }
            edit.replace(i, after, rows);
        }
        i = after;
        armed = false;
    }
    return edit.finish();
}

// Tracks whether a scan is inside a table; nested tables count.
struct TableDepth {
    int depth = 0;

    void update(std::string_view html, size_t at) {
        if (is_opening_tag(html, at, "table")) {
            ++depth;
        } else if (depth > 0 && starts_with_at(html, at, "</table>")) {
            --depth;
        }
    }
    bool inside() const { return depth > 0; }
};

// Outside tables: the offset of the next "<table" start tag that is not in
// the text of a <pre>, or the end. One look at each "<" finds both.
size_t next_table(std::string_view html, size_t from) {
    for (size_t at = html.find('<', from); at != npos; at = html.find('<', at + 1)) {
        if (is_opening_tag(html, at, "table")) return at;
        if (const size_t content_end = preformatted_content_end(html, at); content_end != npos) {
            at = content_end;
        }
    }
    return html.size();
}

PassResult remove_table_blank_lines(std::string_view html) {
    TextEdit edit(html);
    TableDepth tables;
    bool line_start = true;
    size_t i = 0;
    while (i < html.size()) {
        if (!tables.inside()) {
            i = next_table(html, i);
            if (i == html.size()) break;
        }
        // Code in a table cell keeps its blank lines, as does all of <pre>.
        if (html[i] == '<') {
            if (const size_t end = preformatted_content_end(html, i); end != npos) {
                i = end;
                line_start = false;
                continue;
            }
        }
        if (line_start && tables.inside()) {
            size_t end = i;
            while (end < html.size() && (html[end] == ' ' || html[end] == '\t' || html[end] == '\r')) {
                ++end;
            }
            if (end < html.size() && html[end] == '\n') {
                edit.remove(i, end + 1);
                i = end + 1;
                continue;
            }
        }
        tables.update(html, i);
        line_start = html[i] == '\n';
        ++i;
    }
    return edit.finish();
}

constexpr std::string_view kEmDash = "\xE2\x80\x94";

// Non-empty, only white space, "|", "-", ":" and em dashes, with at least
// one dash or colon.
bool is_separator_cell(std::string_view cell) {
    bool marked = false;
    for (size_t i = 0; i < cell.size();) {
        if (starts_with_at(cell, i, kEmDash)) {
            marked = true;
            i += kEmDash.size();
            continue;
        }
        const char c = cell[i++];
        if (c == '-' || c == ':') {
            marked = true;
        } else if (c != '|' && !is_c_space(c)) {
            return false;
        }
    }
    return marked;
}

// Whether the content of a "<tr>" row is only cells that all look like a
// Markdown table separator.
bool is_separator_row(std::string_view row) {
    int cells = 0;
    size_t i = 0;
    while (true) {
        while (i < row.size() && is_c_space(row[i])) ++i;
        if (i == row.size()) return cells > 0;
        const bool data = is_opening_tag(row, i, "td");
        if (!data && !is_opening_tag(row, i, "th")) return false;
        const size_t tag_end = row.find('>', i);
        const size_t close = row.find(data ? "</td>" : "</th>", tag_end);
        if (close == npos || !is_separator_cell(row.substr(tag_end + 1, close - tag_end - 1))) {
            return false;
        }
        ++cells;
        i = close + 5;
    }
}

// The text of a table cell when it is plain text only, as a separator cell
// is; nothing when an element (code, emphasis, a tag) is in it.
std::optional<std::string> plain_cell_text(cmark_node *cell) {
    std::string text;
    for (cmark_node *child = cmark_node_first_child(cell); child != nullptr;
         child = cmark_node_next(child)) {
        if (cmark_node_get_type(child) != CMARK_NODE_TEXT) return std::nullopt;
        text += view_or_empty(cmark_node_get_literal(child));
    }
    return text;
}

// Whether every cell of the row that stays in the output looks like a
// separator, as in a second delimiter row in a table's body.
bool is_separator_row_node(cmark_node *row) {
    if (cmark_node_get_type(row) != CMARK_NODE_TABLE_ROW || !node_attributes(row).empty()) {
        return false;
    }
    int cells = 0;
    for (cmark_node *cell = cmark_node_first_child(row); cell != nullptr;
         cell = cmark_node_next(cell)) {
        if (table_markers::is_removed(cell)) continue;
        const std::optional<std::string> text = plain_cell_text(cell);
        if (!text || !is_separator_cell(*text)) return false;
        ++cells;
    }
    return cells > 0;
}

// A header row whose cells are all blank, as the headerless-table pass
// writes above a table that starts with its separator.
bool is_blank_header_row(cmark_node *row) {
    if (cmark_node_get_type(row) != CMARK_NODE_TABLE_ROW || !node_attributes(row).empty() ||
        cmark_gfm_extensions_get_table_row_is_header(row) == 0) {
        return false;
    }
    int cells = 0;
    for (cmark_node *cell = cmark_node_first_child(row); cell != nullptr;
         cell = cmark_node_next(cell)) {
        const std::optional<std::string> text = plain_cell_text(cell);
        if (!text || !trim_ascii_whitespace(*text).empty()) return false;
        ++cells;
    }
    return cells > 0;
}

PassResult remove_table_separator_rows(std::string_view html) {
    TextEdit edit(html);
    TableDepth tables;
    ForwardFinder row_ends(html, "</tr>");
    size_t i = 0;
    while (i < html.size()) {
        if (!tables.inside()) {
            i = next_table(html, i);
            if (i == html.size()) break;
        }
        if (html[i] == '<') {
            tables.update(html, i);
            if (tables.inside() && starts_with_at(html, i, "<tr>")) {
                const size_t close = row_ends.next(i + 4);
                if (close != npos && is_separator_row(html.substr(i + 4, close - (i + 4)))) {
                    edit.remove(i, close + 5);
                    i = close + 5;
                    continue;
                }
            }
        }
        ++i;
    }
    return edit.finish();
}

// ---------------------------------------------------------------------------
// Heading levels and quotation marks

std::string adjust_header_levels(std::string_view html, int base_level) {
    const auto shifted = [base_level](int level) {
        return static_cast<char>('0' + std::min(level + base_level - 1, 6));
    };
    ForwardFinder tag_ends(html, ">");
    std::string out = take_spare_buffer(html.size());
    size_t i = 0;
    while (i < html.size()) {
        if (starts_with_at(html, i, "<h")) {
            const int level = heading_digit(html, i + 2);
            if (level != 0 && i + 3 < html.size() &&
                (html[i + 3] == '>' || is_c_space(html[i + 3])) && tag_ends.next(i + 3) != npos) {
                out.append("<h").push_back(shifted(level));
                i += 3;
                continue;
            }
        } else if (starts_with_at(html, i, "</h")) {
            const int level = heading_digit(html, i + 3);
            if (level != 0 && starts_with_at(html, i + 4, ">")) {
                out.append("</h").append(1, shifted(level)).append(">");
                i += 5;
                continue;
            }
        }
        out += html[i++];
    }
    return out;
}

// Replacements for the opening double, closing double, opening single and
// closing single quote.
struct QuoteMarks {
    std::string_view names[2];
    std::string_view marks[4];
};

constexpr QuoteMarks kQuoteLanguages[] = {
    {{"french", "fr"}, {"&laquo;&nbsp;", "&nbsp;&raquo;", "&rsquo;", "&rsquo;"}},
    {{"german", "de"}, {"&bdquo;", "&ldquo;", "&sbquo;", "&lsquo;"}},
    {{"germanguillemets", ""}, {"&raquo;", "&laquo;", "&rsaquo;", "&lsaquo;"}},
    {{"spanish", "es"}, {"&laquo;", "&raquo;", "&lsquo;", "&rsquo;"}},
    {{"dutch", "nl"}, {"&bdquo;", "&ldquo;", "&sbquo;", "&lsquo;"}},
    {{"swedish", "sv"}, {"&rdquo;", "&rdquo;", "&rsquo;", "&rsquo;"}},
};

// Lower-cased without white space; only the first 63 characters count.
std::string normalise_language(std::string_view language) {
    std::string name;
    for (const char c : language) {
        if (is_c_space(c)) continue;
        if (name.size() == 63) break;
        name += ascii_lower(c);
    }
    return name;
}

const QuoteMarks *find_quote_marks(std::string_view name) {
    if (name.empty()) return nullptr;
    for (const auto &language : kQuoteLanguages) {
        if (name == language.names[0] || name == language.names[1]) return &language;
    }
    return nullptr;
}

std::string adjust_quotes(std::string_view html, const QuoteMarks &quotes) {
    // Each quote as entity and as UTF-8 character, in the order of the marks.
    static constexpr std::string_view kEntities[] = {"&ldquo;", "&rdquo;", "&lsquo;", "&rsquo;"};
    static constexpr std::string_view kCharacters[] = {"\xE2\x80\x9C", "\xE2\x80\x9D",
                                                       "\xE2\x80\x98", "\xE2\x80\x99"};
    std::string out = take_spare_buffer(html.size());
    // The closing single quote is the apostrophe too: it closes a quote only
    // when one is open and no letter or digit follows ("foo’s", "it’s" and
    // "the users’ files" keep their apostrophe).
    size_t open_singles = 0;
    size_t i = 0;
    while (i < html.size()) {
        bool replaced = false;
        for (size_t q = 0; q < 4 && !replaced; ++q) {
            for (const std::string_view quote : {kEntities[q], kCharacters[q]}) {
                if (starts_with_at(html, i, quote)) {
                    if (q == 2) ++open_singles;
                    if (q == 3 && (open_singles == 0 || letter_or_digit_at(html, i + quote.size()))) {
                        out += quote;
                    } else {
                        out += quotes.marks[q];
                        if (q == 3) --open_singles;
                    }
                    i += quote.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += html[i++];
    }
    return out;
}

// ---------------------------------------------------------------------------
// ARIA labels

constexpr size_t kFigureLookBack = 199;
constexpr size_t kTableLookBack = 499;

struct TableCaption {
    size_t figure;
    size_t caption;
    std::string id;
};

// The nearest "<figure" tag starting at most kFigureLookBack characters
// before `caption` and ending before it, when it is a table figure.
bool follows_table_figure(std::string_view html, size_t caption, size_t &figure) {
    const size_t earliest = caption > kFigureLookBack ? caption - kFigureLookBack : 0;
    const std::string_view window = html.substr(earliest, caption - earliest);
    for (size_t at = window.rfind("<figure"); at != npos;
         at = at == 0 ? npos : window.rfind("<figure", at - 1)) {
        if (!is_opening_tag(window, at, "figure")) continue;
        const size_t tag_end = window.find('>', at);
        if (tag_end == npos) return false;
        const std::string_view tag = window.substr(at, tag_end + 1 - at);
        if (quoted_attribute(tag, "class") != "table-figure") return false;
        figure = earliest + at;
        return true;
    }
    return false;
}

std::vector<TableCaption> find_table_captions(std::string_view html) {
    std::vector<TableCaption> captions;
    ForwardFinder tag_ends(html, ">");
    int generated = 0;
    for (size_t at = html.find("<figcaption"); at != npos; at = html.find("<figcaption", at + 1)) {
        size_t figure = 0;
        const size_t tag_end = tag_ends.next(at);
        if (!is_opening_tag(html, at, "figcaption") || tag_end == npos ||
            !follows_table_figure(html, at, figure)) {
            continue;
        }
        const auto own_id = quoted_attribute(html.substr(at, tag_end + 1 - at), "id");
        captions.push_back({figure, at,
                            own_id ? std::string(*own_id)
                                   : "table-caption-" + std::to_string(++generated)});
    }
    return captions;
}

// The attributes ARIA adds to the tag at `at`, which ends at `tag_end`.
std::string aria_additions(std::string_view html, size_t at, size_t tag_end,
                           const std::vector<TableCaption> &captions) {
    const std::string_view tag = html.substr(at, tag_end + 1 - at);
    std::string added;
    if (is_opening_tag(html, at, "nav")) {
        if (quoted_attribute(tag, "class") == "toc" && !has_attribute(tag, "aria-label")) {
            added = " aria-label=\"Table of contents\"";
        }
    } else if (is_opening_tag(html, at, "figure")) {
        if (!has_attribute(tag, "role")) added = " role=\"figure\"";
    } else if (is_opening_tag(html, at, "table")) {
        if (!has_attribute(tag, "role")) added = " role=\"table\"";
        if (!has_attribute(tag, "aria-describedby")) {
            const size_t earliest = at > kTableLookBack ? at - kTableLookBack : 0;
            // Captions are in document order, and so are their figures.
            const auto after = std::partition_point(
                captions.begin(), captions.end(),
                [at](const TableCaption &caption) { return caption.figure < at; });
            if (after != captions.begin() && std::prev(after)->figure >= earliest) {
                added += " aria-describedby=\"" +
                         escape_html_keeping_references(std::prev(after)->id) + "\"";
            }
        }
    } else if (is_opening_tag(html, at, "figcaption") && !has_attribute(tag, "id")) {
        const auto caption = std::partition_point(
            captions.begin(), captions.end(),
            [at](const TableCaption &entry) { return entry.caption < at; });
        if (caption != captions.end() && caption->caption == at) {
            added = " id=\"" + caption->id + "\"";
        }
    }
    return added;
}

std::string apply_aria_labels(std::string_view html) {
    const std::vector<TableCaption> captions = find_table_captions(html);
    ForwardFinder tag_ends(html, ">");
    std::string out = take_spare_buffer(html.size() + html.size() / 16);
    size_t i = 0;
    while (i < html.size()) {
        const size_t tag_end = html[i] == '<' ? tag_ends.next(i) : npos;
        const std::string added = tag_end == npos ? std::string{}
                                                  : aria_additions(html, i, tag_end, captions);
        if (added.empty()) {
            out += html[i++];
            continue;
        }
        out.append(html.substr(i, tag_end - i)).append(added).append(">");
        i = tag_end + 1;
    }
    return out;
}

// Runs a pass over NUL-terminated HTML; NULL input, or any failure part way,
// gives NULL so that the caller keeps its text. A pass that gives no result
// left the HTML as it was, which is then copied.
template <class Pass>
char *run_pass(const char *html, Pass &&pass) noexcept {
    if (html == nullptr) return nullptr;
    try {
        const std::string_view text{html};
        auto result = pass(text);
        if constexpr (std::is_same_v<decltype(result), PassResult>) {
            return copy_to_c_string(result ? std::string_view(*result) : text);
        } else {
            return copy_to_c_string(result);
        }
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

PassResult inject_header_ids_pass(std::string_view html, cmark_node *document, bool anchors,
                                  int id_format, int base_level) {
    return guarded([&]() -> PassResult {
        if (document == nullptr) return std::nullopt;
        HeadingRecords records(collect_headings(document, id_format, base_level));
        if (records.empty()) return std::nullopt;
        return inject_header_ids(html, records, anchors);
    });
}

// The renderer and the pipeline's passes write tags with single spaces and
// one line break between blocks: what the spacing passes would change in a
// conversion is the author's own HTML (an indented table, a tag over several
// lines), which is written as it came.
PassResult clean_tag_spacing_pass(std::string_view) { return std::nullopt; }

PassResult collapse_intertag_newlines_pass(std::string_view) { return std::nullopt; }

// The renderer writes no blank line into a table, and the rows and headers
// the pipeline drops go with their lines: only the author's own HTML could
// hold one, and that stays as written.
PassResult remove_table_blank_lines_pass(std::string_view) { return std::nullopt; }

// Separator rows are marked on the tree (mark_table_separator_rows), where
// the rows of Markdown tables are known: the author's own HTML tables, which
// the rendered text cannot tell apart from them, keep every row.
PassResult remove_table_separator_rows_pass(std::string_view) { return std::nullopt; }

void mark_table_separator_rows(cmark_node *table) {
    for (cmark_node *row = cmark_node_first_child(table); row != nullptr;
         row = cmark_node_next(row)) {
        if (is_separator_row_node(row) || is_blank_header_row(row)) {
            set_node_attributes(row, table_markers::removed);
        }
    }
}

PassResult convert_relaxed_table_headers_pass(std::string_view html) {
    if (!contains(html, kRelaxedTableMarker)) return std::nullopt;
    return guarded([&] { return convert_relaxed_table_headers(html, true); });
}

}  // namespace druvo

extern "C" {

char *druvo_inject_header_ids(const char *html, cmark_node *document, int generate_ids,
                              int anchors, int id_format) {
    return druvo::run_pass(html, [&](std::string_view text) -> druvo::PassResult {
        if (generate_ids == 0) return std::nullopt;
        return druvo::inject_header_ids_pass(text, document, anchors != 0, id_format);
    });
}

char *druvo_clean_html_tag_spacing(const char *html) {
    return druvo::run_pass(html, druvo::clean_tag_spacing);
}

char *druvo_collapse_intertag_newlines(const char *html) {
    return druvo::run_pass(html, druvo::collapse_intertag_newlines);
}

char *druvo_convert_relaxed_table_headers(const char *html) {
    return druvo::run_pass(html, [](std::string_view text) {
        return druvo::convert_relaxed_table_headers(text, false);
    });
}

char *druvo_remove_table_blank_lines(const char *html) {
    return druvo::run_pass(html, druvo::remove_table_blank_lines);
}

char *druvo_remove_table_separator_rows(const char *html) {
    return druvo::run_pass(html, druvo::remove_table_separator_rows);
}

char *druvo_adjust_header_levels(const char *html, int base_level) {
    return druvo::run_pass(html, [base_level](std::string_view text) -> std::string {
        if (base_level <= 1 || base_level > 6) return std::string(text);
        return druvo::adjust_header_levels(text, base_level);
    });
}

char *druvo_adjust_quote_language(const char *html, const char *language) {
    return druvo::run_pass(html, [language](std::string_view text) -> std::string {
        const auto *quotes =
            druvo::find_quote_marks(druvo::normalise_language(druvo::view_or_empty(language)));
        return quotes == nullptr ? std::string(text) : druvo::adjust_quotes(text, *quotes);
    });
}

char *druvo_apply_aria_labels(const char *html, cmark_node * /*document*/) {
    return druvo::run_pass(html, druvo::apply_aria_labels);
}

}  // extern "C"
