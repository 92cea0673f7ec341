// Attribute blocks on fenced code (```{.ruby #listing .numberLines
// filename="a.rb"}). The parser only understands a language, so before
// parsing the fence is cut down to its language and the rest is parked, as
// attribute text, in a comment line just above it; after rendering (and after
// syntax highlighting, which reads the parked line-number marker) the parked
// text moves onto the first tag of the rendered block.
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "passes/block_extensions.h"
#include "passes/source/code_fence_append.h"
#include "base/ascii.h"
#include "base/c_string.h"
#include "base/html_escape.h"
#include "html/node_attributes.h"
#include "base/pass_result.h"
#include "base/skip_regions.h"
#include "base/text_edit.h"
#include "base/attributes.h"

namespace druvo {

namespace {

constexpr std::string_view kParkingOpen = "<!-- druvo-code-fence-attrs ";
constexpr std::string_view kParkingClose = " -->";
constexpr std::string_view kLineNumberMarker = "data-linenos=\"true\" ";
// Longest attribute name made from another key ("data-" and the key).
constexpr size_t kMaxDataName = 127;
// How far after a parking comment its block's tag may start.
constexpr size_t kTagWindow = 512;

// What an attribute block says. Views point into the fence line.
struct FenceAttributes {
    std::string_view id;
    std::vector<std::string_view> classes;
    // A pair's value is absent for a bare line-number key ("linenos").
    std::vector<std::pair<std::string_view, std::optional<std::string>>> pairs;
};

bool is_any_of(std::string_view word, std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) {
        if (ascii_iequals(word, name)) return true;
    }
    return false;
}

bool is_line_number_class(std::string_view name) {
    return is_any_of(name, {"numberLines", "line-numbers"});
}

bool is_line_number_key(std::string_view key) {
    return is_any_of(key, {"linenos", "line-numbers", "line_numbers"});
}

bool is_true_value(const std::optional<std::string> &value) {
    return !value || value->empty() || is_any_of(*value, {"true", "yes", "1"});
}

// Reads the inside of an attribute block, after its "{", up to its "}". A
// bare word first names the language, as an executable cell writes it
// ("{python}", "{r, echo=FALSE}"); commas between items are separators.
FenceAttributes parse_attribute_block(std::string_view text) {
    FenceAttributes attributes;
    const size_t n = text.size();
    auto word_end = [&](size_t at, const char *stops) {
        while (at < n && !is_c_space(text[at]) && std::strchr(stops, text[at]) == nullptr) ++at;
        return at;
    };
    bool first_item = true;
    size_t at = 0;
    while (at < n) {
        const char c = text[at];
        if (is_c_space(c) || c == ',') {
            ++at;
            continue;
        }
        if (c == '}') break;
        const bool first = std::exchange(first_item, false);
        if (c == '#' || c == '.') {
            const size_t start = at + 1;
            at = word_end(start, c == '#' ? ".}" : "#.}");
            const std::string_view name = text.substr(start, at - start);
            if (name.empty()) continue;
            if (c == '#') {
                attributes.id = name;
            } else {
                attributes.classes.push_back(name);
            }
            continue;
        }
        const size_t key_start = at;
        at = word_end(at, "=},");
        const std::string_view key = text.substr(key_start, at - key_start);
        if (at >= n || text[at] != '=') {
            // A bare word says nothing, except that line numbers are wanted,
            // or, first, the language.
            if (is_line_number_key(key)) {
                attributes.pairs.emplace_back(key, std::nullopt);
            } else if (first) {
                attributes.classes.insert(attributes.classes.begin(), key);
            }
            continue;
        }
        ++at;
        std::string value;
        if (at < n && (text[at] == '"' || text[at] == '\'')) {
            const char quote = text[at];
            const size_t start = ++at;
            while (at < n && text[at] != quote) at += text[at] == '\\' ? 2 : 1;
            if (at >= n) break;  // an unterminated quote gives no value
            std::string buffer;
            value = unescape_attribute_value(text.substr(start, at - start), buffer);
            ++at;
        } else {
            const size_t start = at;
            at = word_end(at, "},");
            value = text.substr(start, at - start);
        }
        if (!key.empty()) attributes.pairs.emplace_back(key, std::move(value));
    }
    return attributes;
}

void append_attribute(std::string &out, std::string_view name, std::string_view value) {
    out.append(name).append("=\"").append(escape_html(value)).append("\" ");
}

// The attribute name a pair is written under, or "" when it is dropped.
std::string attribute_name(std::string_view key) {
    std::string name;
    if (ascii_iequals(key, "filename")) {
        name = "data-filename";
    } else if (key.starts_with("data-")) {
        name = key;
    } else {
        name = "data-";
        name.append(key.substr(0, kMaxDataName - name.size()));
    }
    return is_writable_attribute_name(name) ? name : std::string();
}

// The attribute text of a block: line-number markers, the classes after the
// language, the id, then the pairs; each item followed by one blank.
std::string attribute_text(const FenceAttributes &attributes, std::string_view &language) {
    std::string text;
    std::vector<std::string_view> classes;
    bool have_language = false;
    for (std::string_view name : attributes.classes) {
        if (is_line_number_class(name)) {
            text += kLineNumberMarker;
        } else if (!have_language) {
            language = name;
            have_language = true;
        } else {
            classes.push_back(name);
        }
    }
    if (!classes.empty()) {
        std::string joined;
        for (std::string_view name : classes) {
            if (!joined.empty()) joined += ' ';
            joined += name;
        }
        append_attribute(text, "class", joined);
    }
    if (!attributes.id.empty()) append_attribute(text, "id", attributes.id);
    for (const auto &[key, value] : attributes.pairs) {
        if (is_line_number_key(key)) {
            if (is_true_value(value)) text += kLineNumberMarker;
            continue;
        }
        const std::string name = attribute_name(key);
        if (!name.empty()) append_attribute(text, name, value.value_or(""));
    }
    return text;
}

// The lines that replace an opening fence line carrying an attribute block,
// or nothing when the line stays as it is.
std::optional<std::string> rewrite_fence_line(const Line &line) {
    const std::string_view content = line.content;
    const size_t indent = leading_blanks(content);
    const size_t ticks = run_length(content, indent, '`');
    if (ticks < 3) return std::nullopt;
    std::string_view info = content.substr(indent + ticks);
    info.remove_prefix(leading_blanks(info));
    while (!info.empty() && is_c_space(info.back())) info.remove_suffix(1);
    // "{=format}" marks a raw block, which the raw-content pass owns.
    // "{{python}}" shows a cell as it is written, braces and all.
    if (info.size() < 2 || info[0] != '{' || info[1] == '=' || info[1] == '{') return std::nullopt;

    const FenceAttributes attributes = parse_attribute_block(info.substr(1));
    std::string_view language;
    const std::string text = attribute_text(attributes, language);
    if (text.empty() && language.empty()) return std::nullopt;

    const std::string_view leading = content.substr(0, indent);
    std::string lines;
    if (!text.empty()) {
        // Indented like the fence, so that a fence in a list item stays there.
        lines.append(leading).append(kParkingOpen).append(text).append(kParkingClose) += '\n';
    }
    lines.append(leading).append(ticks, '`').append(language).append(line.ending);
    return lines;
}

// The text with every opening backtick fence that carries an attribute block
// rewritten; nothing when no fence changed or memory ran out. Lines inside
// fenced code (backticks or tildes) are code and stay as they are.
PassResult park_fence_attributes(std::string_view text) {
    std::string out;
    size_t copied = 0;
    bool changed = false;
    FenceTracker fences;
    LineReader reader(text);
    Line line;
    while (reader.next(line)) {
        const bool inside = fences.open();
        fences.in_fence(line.content);
        if (inside || !fences.open()) continue;
        const std::optional<std::string> lines = rewrite_fence_line(line);
        if (!lines) continue;
        if (!changed && !code_fence_reserve(out, text.size())) return std::nullopt;
        changed = true;
        if (!code_fence_append(out, text.substr(copied, line.start - copied)) ||
            !code_fence_append(out, *lines)) {
            return std::nullopt;
        }
        copied = line.end();
    }
    if (!changed) return std::nullopt;
    if (!code_fence_append(out, text.substr(copied))) return std::nullopt;
    return out;
}

// The start of the first rendered code block's tag at or after `from`
// (a highlighter's wrapper or a <pre>), when it starts within the window.
size_t code_block_tag(std::string_view html, size_t from) {
    size_t nearest = std::string_view::npos;
    for (std::string_view needle : {std::string_view("<div class=\"highlight\""),
                                    std::string_view("<div class=\"sourceCode\""),
                                    std::string_view("<pre")}) {
        const std::string_view window = html.substr(from, kTagWindow - 1 + needle.size());
        size_t at = 0;
        while ((at = window.find(needle, at)) != std::string_view::npos) {
            const size_t after = at + needle.size();
            // "<pre" must be the whole element name.
            if (needle != "<pre" || after >= window.size() || window[after] == '>' ||
                is_c_space(window[after])) {
                break;
            }
            at = after;
        }
        if (at != std::string_view::npos && from + at < nearest) nearest = from + at;
    }
    return nearest;
}

// A block's opening tag (without its ">") carrying the parked attributes
// too. A tag with attributes of its own (a highlighter's wrapper) is merged
// with them, so that it never holds one name twice: a browser keeps only
// the first class attribute, and the author's classes would be lost.
std::string opening_with(std::string_view tag, std::string_view attributes) {
    size_t name_end = 1;
    while (name_end < tag.size() && !is_c_space(tag[name_end])) ++name_end;
    std::string opening(tag.substr(0, name_end));
    const std::string_view own = trim_c_space(tag.substr(name_end));
    if (own.empty()) {
        opening.append(tag.substr(name_end)).append(" ").append(attributes) += '>';
        return opening;
    }
    opening.append(" ").append(merged_attribute_text(own, trim_c_space(attributes))) += '>';
    return opening;
}

// Moves each parked attribute text onto the tag of the block after it and
// drops the comment; nothing when the HTML holds no parking comment.
PassResult restore_fence_attributes(std::string_view html) {
    TextEdit edit(html);
    size_t at = 0;
    size_t comment = 0;
    while ((comment = find_text(html, kParkingOpen, at)) != std::string_view::npos) {
        const size_t text_start = comment + kParkingOpen.size();
        const size_t text_end = find_text(html, kParkingClose, text_start);
        if (text_end == std::string_view::npos) break;
        const std::string_view attributes = html.substr(text_start, text_end - text_start);
        const size_t comment_end = text_end + kParkingClose.size();

        size_t point = comment_end;
        while (point < html.size() && is_c_space(html[point])) ++point;
        if (starts_with_at(html, point, "<p>")) {
            point += 3;
            while (point < html.size() && is_c_space(html[point])) ++point;
        }
        const size_t tag = code_block_tag(html, point);
        const size_t tag_close = tag == std::string_view::npos ? tag : html.find('>', tag);
        if (tag_close == std::string_view::npos) {
            edit.remove(comment, comment_end);
            at = comment_end;
            continue;
        }
        // What lies between the comment and the tag is dropped only when it
        // is the white space (and "<p>") skipped above; other content stays.
        edit.remove(comment, tag == point ? tag : comment_end);
        edit.replace(tag, tag_close + 1, opening_with(html.substr(tag, tag_close - tag), attributes));
        at = tag_close + 1;
    }
    return edit.finish();
}

}  // namespace

}  // namespace druvo

extern "C" {

char *druvo_preprocess_code_fence_attrs(const char *text) {
    if (druvo::is_empty(text) || std::strchr(text, '{') == nullptr) return nullptr;
    const std::string_view view(text);
    if (druvo::find_text(view, "```") == std::string_view::npos) return nullptr;
    druvo::PassResult result = druvo::guarded([&] { return druvo::park_fence_attributes(view); });
    return result ? druvo::copy_to_c_string(*result) : nullptr;
}

char *druvo_postprocess_code_fence_attrs_html(const char *html) {
    if (druvo::is_empty(html)) return nullptr;
    const std::string_view view(html);
    if (druvo::find_text(view, druvo::kParkingOpen) == std::string_view::npos) return nullptr;
    druvo::PassResult result =
        druvo::guarded([&] { return druvo::restore_fence_attributes(view); });
    return result ? druvo::copy_to_c_string(*result) : nullptr;
}

}  // extern "C"
