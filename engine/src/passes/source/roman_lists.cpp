// Roman-numeral lists: items marked `i)`, `ii)` ... or `I)`, `II)` ... are
// renumbered as ordinary ordered items, and each list is preceded by a
// marker comment that the HTML pass turns into a roman list style on the
// <ol> that follows it.
#include <cstring>
#include <string>
#include <string_view>

#include "passes/block_extensions.h"
#include "base/ascii.h"
#include "base/c_string.h"
#include "base/pass_result.h"
#include "base/skip_regions.h"
#include "base/text_edit.h"
#include "base/code_map.h"

namespace druvo {

namespace {

constexpr size_t npos = std::string_view::npos;
constexpr std::string_view kLowerMarker = "<!-- druvo-alpha-list-lower-roman -->";
constexpr std::string_view kUpperMarker = "<!-- druvo-alpha-list-upper-roman -->";
// The largest number of an ordered item the parser reads (nine digits).
constexpr long kMaxItemNumber = 999999999;

int roman_digit_value(char c) {
    switch (ascii_lower(c)) {
        case 'i': return 1;
        case 'v': return 5;
        case 'x': return 10;
        case 'l': return 50;
        case 'c': return 100;
        case 'd': return 500;
        case 'm': return 1000;
        default: return 0;
    }
}

struct RomanItem {
    size_t indent = 0;  // blanks before the numeral
    bool upper = false;
    long value = 0;
    size_t rest = 0;  // where the item's text starts, past ")" and its blanks
};

// Whether the line starts a roman item; fills `item` when it does.
bool parse_roman_item(std::string_view line, RomanItem &item) {
    const size_t start = leading_blanks(line);
    size_t end = start;
    while (end < line.size() && roman_digit_value(line[end]) != 0) ++end;
    if (end == start || end >= line.size() || line[end] != ')') return false;
    if (end + 1 < line.size() && !is_blank(line[end + 1])) return false;
    const std::string_view numeral = line.substr(start, end - start);
    const bool upper = numeral.front() >= 'A' && numeral.front() <= 'Z';
    long value = 0;
    int right = 0;  // the digit to the right of the one being read
    for (size_t i = numeral.size(); i-- > 0;) {
        const char c = numeral[i];
        if ((c >= 'A' && c <= 'Z') != upper) return false;
        const int digit = roman_digit_value(c);
        value += digit < right ? -digit : digit;
        right = digit;
    }
    // The list's number must stay one the parser reads as a marker.
    if (value <= 0 || value > kMaxItemNumber) return false;
    size_t rest = end + 1;
    while (rest < line.size() && is_blank(line[rest])) ++rest;
    item = {start, upper, value, rest};
    return true;
}

// The list being written: items continue it while they keep its case and
// indent and count on by one.
struct OpenList {
    bool open = false;
    bool upper = false;
    size_t indent = 0;  // in columns
    long previous_value = 0;
    long counter = 1;
    int blank_lines = 0;
    size_t source_indent = 0;  // the indent its first item was written with
};

// A line of paragraph text, which a list can interrupt only when it starts
// at one ("i)"), as an ordered list must: "ii)" wrapped onto the start of a
// line in a sentence such as "with: i) a request, ii) the reason" is text.
bool continues_paragraph(std::string_view previous) {
    const std::string_view rest = previous.substr(leading_blanks(previous));
    return !rest.empty() && rest.front() != '#';
}

PassResult roman_lists(std::string_view text) {
    TextEdit edit(text);
    LineReader lines(text, false);
    // The parser's reading of each line: code, and the list items a line
    // goes on lazily with.
    BlockScanner blocks;
    OpenList list;
    Line line;
    std::string_view previous;  // the line before, outside fenced code
    std::string item_blanks;    // the indent written for a lazy item
    bool after_list = false;    // in text that went on from a list's last item
    while (lines.next(line)) {
        const std::string_view content = line.content;
        const std::string_view before = previous;
        previous = content;
        // Code and raw HTML keep their numerals as written.
        const bool code = is_code_kind(blocks.feed(content));
        const bool lazy = !code && blocks.lazy();
        RomanItem item;
        if (!code && parse_roman_item(content, item)) {
            std::string_view blanks = content.substr(0, item.indent);
            const size_t source_indent = indent_width(blanks);
            // Going on with the paragraph of a list item indented less than
            // its content, the item nests in that item at its content
            // column: less indented, its marker would end the outer list or
            // open indented code. In a quote, or past items nested deeper
            // than any list an author writes, it stays the paragraph's
            // text: no line grows by more than a few columns.
            if (lazy) {
                const size_t column = blocks.lazy_item_target_column();
                if (column == npos) continue;
                item_blanks.assign(column, ' ');
                blanks = item_blanks;
            } else if (list.open && list.source_indent != list.indent &&
                       list.source_indent == source_indent && list.upper == item.upper &&
                       item.value == list.previous_value + 1) {
                // The next item of a list moved so, written as its first
                // item was, goes on with it where it was moved (after a
                // blank line the parser would end the outer item there).
                item_blanks.assign(list.indent, ' ');
                blanks = item_blanks;
            }
            const size_t indent = indent_width(blanks);
            std::string written;
            const bool starts_list = !list.open || list.upper != item.upper ||
                                     list.indent != indent ||
                                     item.value != list.previous_value + 1;
            if (starts_list && item.value != 1 && !list.open && !after_list &&
                continues_paragraph(before)) {
                continue;
            }
            after_list = false;
            if (starts_list) {
                written += blanks;
                written += item.upper ? kUpperMarker : kLowerMarker;
                written += "\n\n";
                // Numbered from its first numeral, the list shows the
                // numerals as written; it follows a blank line, so it
                // starts at any number.
                list = {true, item.upper, indent, 0, item.value, 0, source_indent};
            }
            written += blanks;
            written += std::to_string(list.counter++);
            written += ". ";
            edit.replace(line.start, line.start + item.rest, written);
            list.previous_value = item.value;
            list.blank_lines = 0;
        } else if (list.open) {
            // One blank line, or text indented under the items or going on
            // with the last one's paragraph, keeps the list open; anything
            // else ends it.
            if (is_blank_line(content)) {
                list.open = ++list.blank_lines < 2;
            } else {
                list.open = lazy ||
                            indent_width(content.substr(0, leading_blanks(content))) > list.indent;
                list.blank_lines = 0;
                after_list = !list.open;
            }
        } else if (is_blank_line(content)) {
            after_list = false;
        }
    }
    return edit.finish();
}

// The comment and the white space after it go; the <ol> right after takes
// the list style, unless it already has a style of its own.
PassResult roman_list_styles(std::string_view html) {
    TextEdit edit(html);
    HtmlTagScanner tags(html);
    constexpr std::string_view kPrefix = "<!-- druvo-alpha-list-";
    for (size_t at = find_text(html, kPrefix); at != npos; at = find_text(html, kPrefix, at)) {
        const bool lower = starts_with_at(html, at, kLowerMarker);
        if (!lower && !starts_with_at(html, at, kUpperMarker)) {
            at += kPrefix.size();
            continue;
        }
        size_t next = at + (lower ? kLowerMarker : kUpperMarker).size();
        while (next < html.size() && is_c_space(html[next])) ++next;
        edit.remove(at, next);
        at = next;
        if (!starts_with_at(html, next, "<ol") || next + 3 >= html.size()) continue;
        const char after = html[next + 3];
        if (after != ' ' && after != '\t' && after != '\n' && after != '>') continue;
        const size_t end = tags.tag_end(next);
        if (end == npos || html.substr(next, end - next).find("style=") != npos) continue;
        edit.replace(end - 1, end,
                     lower ? " style=\"list-style-type: lower-roman\">"
                           : " style=\"list-style-type: upper-roman\">");
        at = end;
    }
    return edit.finish();
}

}  // namespace

}  // namespace druvo

extern "C" char *druvo_preprocess_roman_lists(const char *text) {
    if (druvo::is_empty(text) || std::strchr(text, ')') == nullptr) return nullptr;
    const std::string_view view(text);
    druvo::PassResult result = druvo::guarded([&] { return druvo::roman_lists(view); });
    return result ? druvo::copy_to_c_string(*result) : nullptr;
}

extern "C" char *druvo_postprocess_roman_lists_html(const char *html) {
    if (druvo::is_empty(html)) return nullptr;
    const std::string_view view(html);
    if (druvo::find_text(view, "-roman -->") == std::string_view::npos) return nullptr;
    druvo::PassResult result = druvo::guarded([&] { return druvo::roman_list_styles(view); });
    return result ? druvo::copy_to_c_string(*result) : nullptr;
}
