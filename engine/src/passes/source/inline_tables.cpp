// Tables given as data: a fence whose info word is "table", or the lines
// after a `<!--TABLE-->` line up to a blank line, holding tab- or
// comma-separated rows. The core's CSV reader turns the data into a pipe
// table that replaces the block. Other fenced code is copied untouched.
#include <cstddef>
#include <string>
#include <string_view>

#include "passes/block_extensions.h"
#include "base/ascii.h"
#include "base/c_string.h"
#include "base/pass_result.h"
#include "base/skip_regions.h"
#include "base/text_edit.h"
#include "passes/source/verbatim_lines.h"

namespace druvo {

namespace {

constexpr size_t npos = std::string_view::npos;
constexpr std::string_view table_marker = "<!--TABLE-->";

bool is_table_fence(std::string_view line) {
    const std::string_view trimmed = trim_c_space(line);
    return trimmed.starts_with("```") && ascii_iequals(trim_c_space(trimmed.substr(3)), "table");
}

bool is_fence_close(std::string_view line) { return trim_c_space(line).starts_with("```"); }

bool is_table_marker(std::string_view line) {
    return line.starts_with(table_marker) && trim_c_space(line.substr(table_marker.size())).empty();
}

// Whether a document may hold a table block, found without reading it line
// by line.
bool may_hold_tables(std::string_view text) {
    if (find_text(text, table_marker) != npos) return true;
    for (size_t at = find_rare(text, "```"); at != npos; at = find_rare(text, "```", at + 3)) {
        size_t line_start = at;
        while (line_start > 0 && is_blank(text[line_start - 1])) --line_start;
        if (line_start > 0 && text[line_start - 1] != '\n') continue;
        if (is_table_fence(line_at(text, line_start).content)) return true;
    }
    return false;
}

// What stands between the fields of the records the CSV reader is handed
// once quoted fields are read: a control character no field holds.
constexpr char field_separator = '\x1f';

// The field as one table cell: its pipes escaped, its line breaks as <br>.
void append_cell(std::string &out, std::string_view field) {
    for (size_t i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '|') {
            out += "\\|";
        } else if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < field.size() && field[i + 1] == '\n') ++i;
            out += "<br>";
        } else if (c == field_separator) {
            out += ' ';
        } else {
            out += c;
        }
    }
}

// Comma-separated data read as CSV reads it: a field in double quotes may
// hold commas, line feeds and "" for a quote; what follows its closing
// quote up to the next comma is kept as written. The records come back one
// a line, their fields apart by `field_separator`.
std::string read_quoted_csv(std::string_view data) {
    std::string records;
    std::string field;
    size_t i = 0;
    bool record_open = false;
    while (i < data.size()) {
        size_t start = i;
        while (start < data.size() && is_blank(data[start])) ++start;
        field.clear();
        if (start < data.size() && data[start] == '"') {
            i = start + 1;
            while (i < data.size()) {
                if (data[i] == '"') {
                    if (i + 1 < data.size() && data[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += data[i++];
            }
        }
        // The unquoted field, or what follows a closing quote.
        while (i < data.size() && data[i] != ',' && data[i] != '\n' && data[i] != '\r') {
            field += data[i++];
        }
        if (record_open) records += field_separator;
        append_cell(records, field);
        record_open = true;
        if (i < data.size() && data[i] == ',') {
            ++i;
            if (i == data.size()) records += field_separator;  // an empty last field
            continue;
        }
        if (i < data.size() && data[i] == '\r') ++i;
        if (i < data.size() && data[i] == '\n') ++i;
        records += '\n';
        record_open = false;
    }
    if (record_open) records += '\n';
    return records;
}

// The table for a block's data; nothing when the data is neither tab- nor
// comma-separated, or the reader refuses it.
PassResult table_from(std::string_view data) {
    const bool tabs = data.find('\t') != npos;
    if (!tabs && data.find(',') == npos) return std::nullopt;
    CString table;
    if (!tabs && data.find('"') != npos) {
        const std::string records = read_quoted_csv(data);
        table.reset(druvo_csv_to_table_with_delimiter(records.c_str(), false, field_separator));
    } else {
        const std::string copy(data);
        table.reset(druvo_csv_to_table(copy.c_str(), tabs));
    }
    if (table == nullptr) return std::nullopt;
    return std::string(table.get());
}

PassResult convert_table_blocks(std::string_view text) {
    TextEdit edit(text);
    LineReader lines(text, false);
    FenceTracker fences;
    VerbatimLines html;  // what an HTML block holds is its text
    Line line;
    bool previous_blank = true;
    // Replaces [from, to) by the table, set apart from its neighbours by
    // blank lines so that it neither joins a paragraph nor takes the next
    // line as a row.
    auto replace = [&](size_t from, size_t to, std::string_view data) {
        PassResult table = table_from(data);
        if (!table) return false;
        if (!previous_blank) *table = "\n" + *table;
        if (to < text.size() && !is_blank_line(line_at(text, to).content)) table->push_back('\n');
        edit.replace(from, to, *table);
        return true;
    };
    while (lines.next(line)) {
        const size_t start = line.start;
        const bool outside = !fences.open() &&
                             !(html.verbatim(line.content) && html.is_html() && !html.opens_block());
        if (outside && is_table_fence(line.content)) {
            Line data_line;
            LineReader ahead = lines;
            size_t data_end = npos;
            while (ahead.next(data_line)) {
                if (is_fence_close(data_line.content)) {
                    data_end = data_line.start;
                    break;
                }
            }
            if (data_end != npos && replace(start, data_line.end(),
                                            text.substr(line.end(), data_end - line.end()))) {
                lines = ahead;
                previous_blank = true;
                continue;
            }
        } else if (outside && is_table_marker(line.content)) {
            LineReader ahead = lines;
            Line data_line;
            size_t data_end = line.end();
            LineReader last = ahead;
            while (ahead.next(data_line) && !is_blank_line(data_line.content)) {
                data_end = data_line.end();
                last = ahead;
            }
            if (data_end > line.end() &&
                replace(start, data_end, text.substr(line.end(), data_end - line.end()))) {
                lines = last;
                previous_blank = false;
                continue;
            }
        }
        fences.in_fence(line.content);
        previous_blank = is_blank_line(line.content);
    }
    return edit.finish();
}

}  // namespace

}  // namespace druvo

extern "C" char *druvo_process_inline_tables(const char *text) {
    if (druvo::is_empty(text) || !druvo::may_hold_tables(text)) return nullptr;
    druvo::PassResult result = druvo::guarded([&] { return druvo::convert_table_blocks(text); });
    return result ? druvo::copy_to_c_string(*result) : nullptr;
}
