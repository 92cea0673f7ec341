// Fenced divs: Markdown between colon fences (`::: {.note}` ... `:::`)
// becomes an HTML element marked markdown="1", which the Markdown-inside-HTML
// pass converts. An element the parser would not take as the start of an
// HTML block goes out as a placeholder div, renamed after rendering.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "blocks/block_extensions.h"
#include "core/ascii.h"
#include "core/c_string.h"
#include "core/html_escape.h"
#include "core/pass_result.h"
#include "core/skip_regions.h"
#include "core/text_edit.h"
#include "inlines/attributes.h"

namespace druvo {

namespace {

constexpr size_t npos = std::string_view::npos;
constexpr std::string_view placeholder_start = "<div data-druvo-fenced-element=\"";
constexpr size_t max_placeholder_name = 127;

// Elements written as they are: the parser's block-level names, which start
// an HTML block wherever they stand, and "source", which the block list of
// the CommonMark version this syntax follows also names.
bool is_block_name(std::string_view name) {
    return is_html_block_tag_name(name) || ascii_iequals(name, "source");
}

bool is_element_name_char(char c) { return is_ascii_alnum(c) || c == '-'; }

size_t skip_space(std::string_view text, size_t at) {
    while (at < text.size() && is_c_space(text[at])) ++at;
    return at;
}

// A line starting with ":::" after white space somewhere in the text: the
// cheap test that lets a text without fences through uncopied.
bool may_hold_fences(std::string_view text) {
    for (size_t at = find_rare(text, ":::"); at != npos; at = find_rare(text, ":::", at + 3)) {
        size_t line_start = at;
        while (line_start > 0 && is_blank(text[line_start - 1])) --line_start;
        if (line_start == 0 || text[line_start - 1] == '\n' || text[line_start - 1] == '\r') {
            return true;
        }
    }
    return false;
}

// What follows the colons of a fence line (three or more after white
// space), or nothing for any other line.
std::optional<std::string_view> after_fence_colons(std::string_view line) {
    const size_t start = skip_space(line, 0);
    const size_t colons = run_length(line, start, ':');
    if (colons < 3) return std::nullopt;
    return line.substr(start + colons);
}

// The fence's info text: without white space in front, nor colons and white
// space behind.
std::string_view info_text(std::string_view rest) {
    rest.remove_prefix(skip_space(rest, 0));
    while (!rest.empty() && (rest.back() == ':' || is_c_space(rest.back()))) rest.remove_suffix(1);
    return rest;
}

struct FenceAttributes {
    std::string_view id;
    std::vector<std::string_view> classes;
    std::vector<std::pair<std::string_view, std::string>> pairs;
};

// A quoted value from just past its opening quote: the value, with a
// backslash taken as escaping the next quote or backslash, and the offset
// past the closing quote; nothing when the quote is never closed.
std::optional<std::pair<std::string, size_t>> quoted_value(std::string_view text, size_t at,
                                                           char quote) {
    std::string value;
    for (size_t i = at; i < text.size(); ++i) {
        if (text[i] == quote) return std::pair{std::move(value), i + 1};
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[i + 1];
            if (next == quote || next == '\\') {
                value += next;
                ++i;
                continue;
            }
        }
        value += text[i];
    }
    return std::nullopt;
}

// The inside of a brace list: "#id", ".class" and key=value pairs (values
// bare, or in single or double quotes); anything else is skipped.
FenceAttributes parse_brace_list(std::string_view inside) {
    FenceAttributes attributes;
    auto word_end = [&](size_t from, std::string_view stops) {
        while (from < inside.size() && !is_c_space(inside[from]) &&
               stops.find(inside[from]) == npos) {
            ++from;
        }
        return from;
    };
    size_t i = 0;
    while (i < inside.size()) {
        const char c = inside[i];
        if (c == '#') {
            const size_t end = word_end(i + 1, ".}");
            attributes.id = inside.substr(i + 1, end - i - 1);
            i = end;
        } else if (c == '.') {
            const size_t end = word_end(i + 1, "#.}");
            if (end > i + 1) attributes.classes.push_back(inside.substr(i + 1, end - i - 1));
            i = end;
        } else if (is_c_space(c) || c == '}' || c == '=' || c == '"' || c == '\'') {
            ++i;
        } else {
            const size_t key_end = word_end(i, "=}\"'");
            const std::string_view key = inside.substr(i, key_end - i);
            i = key_end;
            if (i >= inside.size() || inside[i] != '=') continue;  // a bare word
            ++i;
            std::string value;
            if (i < inside.size() && (inside[i] == '"' || inside[i] == '\'')) {
                auto quoted = quoted_value(inside, i + 1, inside[i]);
                if (!quoted) break;  // never closed: the pair is dropped with the rest
                value = std::move(quoted->first);
                i = quoted->second;
            } else {
                const size_t end = word_end(i, "}");
                value = std::string(inside.substr(i, end - i));
                i = end;
            }
            // A name that could end the tag or run script is never written.
            if (is_writable_attribute_name(key)) {
                attributes.pairs.emplace_back(key, std::move(value));
            }
        }
    }
    return attributes;
}

// The attributes as they go into the opening tag, each after one blank.
// Nothing when the text is neither a brace list ending the line nor a
// single class word: the fence line then stays text, rather than its words
// after the first being lost.
std::optional<std::string> attribute_html(std::string_view text) {
    FenceAttributes attributes;
    if (text.starts_with('{')) {
        if (!text.ends_with('}')) return std::nullopt;
        attributes = parse_brace_list(text.substr(1, text.size() - 2));
    } else if (!text.empty()) {
        if (std::any_of(text.begin(), text.end(), is_c_space)) return std::nullopt;
        attributes.classes.push_back(text);
    }
    std::string html;
    if (!attributes.id.empty()) {
        html += " id=\"" + escape_html_keeping_references(attributes.id) + '"';
    }
    if (!attributes.classes.empty()) {
        html += " class=\"";
        for (size_t i = 0; i < attributes.classes.size(); ++i) {
            if (i > 0) html += ' ';
            html += escape_html_keeping_references(attributes.classes[i]);
        }
        html += '"';
    }
    for (const auto &[key, value] : attributes.pairs) {
        html += ' ';
        html += key;
        html += "=\"" + escape_html_keeping_references(value) + '"';
    }
    return html;
}

PassResult convert_fences(std::string_view text) {
    TextEdit edit(text);
    std::vector<std::string> closing_tags;  // of the open fences, innermost last
    FenceTracker code;
    LineReader reader(text);
    Line line;
    while (reader.next(line)) {
        // Colon lines in a code sample are part of the sample.
        if (code.in_fence(line.content)) continue;
        const std::optional<std::string_view> rest = after_fence_colons(line.content);
        if (!rest) continue;
        if (skip_space(*rest, 0) == rest->size()) {
            if (closing_tags.empty()) continue;  // nothing to close: text
            // The tag keeps the line end, and a blank line follows it: the
            // parser's HTML block runs to the next blank line, so the text
            // after the fence would otherwise be swallowed as raw HTML.
            std::string closing = closing_tags.back() + std::string(line.ending);
            const Line next = line_at(text, line.end());
            if (line.end() < text.size() && !is_blank_line(next.content)) {
                closing += std::string(line.ending);
            }
            edit.replace(line.start, line.end(), closing);
            closing_tags.pop_back();
            continue;
        }
        std::string_view info = info_text(*rest);
        if (info.empty()) continue;  // colons only
        std::string_view name = "div";
        if (info.size() > 1 && info[0] == '>' && is_element_name_char(info[1])) {
            size_t end = 1;
            while (end < info.size() && is_element_name_char(info[end])) ++end;
            name = info.substr(1, end - 1);
            info = info.substr(skip_space(info, end));
        }
        const std::optional<std::string> attributes = attribute_html(info);
        if (!attributes) continue;
        std::string tag;
        if (is_block_name(name)) {
            tag = "<" + std::string(name) + *attributes + " markdown=\"1\">\n";
            closing_tags.push_back("</" + std::string(name) + ">");
        } else {
            // The parser takes no other element as an HTML block: a div
            // stands in for it until the HTML is rendered.
            tag = std::string(placeholder_start) + std::string(name) + '"' + *attributes +
                  " markdown=\"1\">\n";
            closing_tags.push_back("</div>");
        }
        edit.replace(line.start, line.end(), tag);
    }
    std::string unclosed;
    for (auto tag = closing_tags.rbegin(); tag != closing_tags.rend(); ++tag) unclosed += *tag;
    if (!unclosed.empty()) edit.replace(text.size(), text.size(), unclosed);
    return edit.finish();
}

// Renames each placeholder div, and the "</div>" that closes it, to the
// element it stands for. Divs are paired in one pass with a stack; a
// placeholder left open keeps its div.
PassResult rename_placeholders(std::string_view html, size_t first) {
    struct OpenDiv {
        size_t tag_start;
        size_t tag_end;         // past ">"; 0 for a plain div
        std::string_view name;  // of the element a placeholder stands for
        std::string_view attributes;
    };
    struct Edit {
        size_t from;
        size_t to;
        std::string text;
    };
    std::vector<OpenDiv> open;
    std::vector<Edit> edits;
    // The last ">" found ends every placeholder tag that starts before it;
    // once none is left, none is looked for again.
    size_t tag_close = 0;
    for (size_t i = html.find('<', first); i != npos; i = html.find('<', i + 1)) {
        if (starts_with_at(html, i, "</div>")) {
            if (open.empty()) continue;
            const OpenDiv div = open.back();
            open.pop_back();
            if (div.tag_end == 0) continue;
            std::string tag = "<" + std::string(div.name);
            if (!div.attributes.empty()) tag += " " + std::string(div.attributes);
            edits.push_back({div.tag_start, div.tag_end, tag + ">"});
            edits.push_back({i, i + 6, "</" + std::string(div.name) + ">"});
            continue;
        }
        if (!starts_with_at(html, i, "<div") || i + 4 >= html.size() ||
            (html[i + 4] != '>' && !is_c_space(html[i + 4]))) {
            continue;
        }
        OpenDiv div{i, 0, {}, {}};
        if (starts_with_at(html, i, placeholder_start)) {
            const size_t name_start = i + placeholder_start.size();
            size_t name_end = name_start;
            while (name_end < html.size() && is_element_name_char(html[name_end])) ++name_end;
            // Only names the text pass writes; anything else stays a div.
            const size_t name_length = name_end - name_start;
            if (name_length >= 1 && name_length <= max_placeholder_name &&
                starts_with_at(html, name_end, "\"")) {
                const size_t attributes_start = skip_space(html, name_end + 1);
                if (tag_close != npos && tag_close < attributes_start) {
                    tag_close = html.find('>', attributes_start);
                }
                if (tag_close != npos) {
                    div = {i, tag_close + 1, html.substr(name_start, name_length),
                           html.substr(attributes_start, tag_close - attributes_start)};
                }
            }
        }
        open.push_back(div);
    }
    if (edits.empty()) return std::nullopt;
    std::sort(edits.begin(), edits.end(),
              [](const Edit &a, const Edit &b) { return a.from < b.from; });
    TextEdit edit(html);
    for (const Edit &e : edits) edit.replace(e.from, e.to, e.text);
    return edit.finish();
}

}  // namespace

}  // namespace druvo

extern "C" {

char *druvo_process_fenced_divs(const char *text) {
    if (text == nullptr) return nullptr;
    const std::string_view source(text);
    if (!druvo::may_hold_fences(source)) return nullptr;
    druvo::PassResult result = druvo::guarded([&] { return druvo::convert_fences(source); });
    return result ? druvo::copy_to_c_string(*result) : nullptr;
}

char *druvo_postprocess_fenced_divs_html(const char *html) {
    if (html == nullptr) return nullptr;
    const std::string_view page(html);
    const size_t first = druvo::find_text(page, druvo::placeholder_start);
    if (first == druvo::npos) return nullptr;
    druvo::PassResult result =
        druvo::guarded([&] { return druvo::rename_placeholders(page, first); });
    return result ? druvo::copy_to_c_string(*result) : nullptr;
}

}  // extern "C"
