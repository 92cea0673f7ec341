// Fenced divs: Markdown between colon fences (`::: {.note}` ... `:::`) is
// wrapped in an HTML element whose tags stand on lines of their own, so the
// content stays part of the document. An element the parser would not take
// as the start of an HTML block goes out as a placeholder div, renamed after
// rendering.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "passes/block_extensions.h"
#include "passes/source/container_prefix.h"
#include "base/ascii.h"
#include "base/c_string.h"
#include "base/html_escape.h"
#include "base/pass_result.h"
#include "base/skip_regions.h"
#include "base/text_edit.h"
#include "base/attributes.h"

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

// A line starting with ":::" after its container prefix somewhere in the
// text: the cheap test that lets a text without fences through uncopied.
bool may_hold_fences(std::string_view text) {
    for (size_t at = find_rare(text, ":::"); at != npos; at = find_rare(text, ":::", at)) {
        size_t line_start = at;
        while (line_start > 0 && text[line_start - 1] != '\n' && text[line_start - 1] != '\r') {
            --line_start;
        }
        const std::string_view before = text.substr(line_start, at - line_start);
        if (container_prefix(before, true).length == before.size()) return true;
        // Any later colons on this line follow text: on to the next line.
        at = text.find_first_of("\r\n", at);
        if (at == npos) return false;
    }
    return false;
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

// A quoted value from just past its opening quote: the value, its
// backslash escapes decoded, and the offset past the closing quote; nothing
// when the quote is never closed.
std::optional<std::pair<std::string, size_t>> quoted_value(std::string_view text, size_t at,
                                                           char quote) {
    for (size_t i = at; i < text.size(); i += text[i] == '\\' ? 2 : 1) {
        if (text[i] != quote) continue;
        std::string buffer;
        std::string value(unescape_attribute_value(text.substr(at, i - at), buffer));
        return std::pair{std::move(value), i + 1};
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

// An open fence: the tag that closes it, and the container prefixes for
// closing it at the end of the text.
struct OpenFence {
    std::string closing_tag;
    std::string blank;
    std::string continuation;
};

// Each fence becomes an HTML-block line of its own with a blank line between
// it and the content, so that the parser ends the HTML block there and reads
// the content as part of the document (headings, footnotes and every syntax
// of the flavour). The lines keep their container prefixes, so a fence in a
// list item or a quote stays inside it.
PassResult convert_fences(std::string_view text) {
    TextEdit edit(text);
    std::vector<OpenFence> open;  // innermost last
    CodeLines code;
    LineReader reader(text);
    Line line;
    bool previous_blank = true;  // the line before ends a block already
    while (reader.next(line)) {
        const bool was_blank = std::exchange(previous_blank, is_blank_in_container(line.content));
        const ContainerPrefix prefix = container_prefix(line.content, true);
        // Colon lines in a code sample are part of the sample.
        if (code.is_code(line.content.substr(prefix.quote_end))) continue;
        const std::string_view rest = line.content.substr(prefix.length);
        const size_t colons = run_length(rest, 0, ':');
        if (colons < 3) continue;
        const std::string_view after = rest.substr(colons);
        const std::string_view ending = line.ending.empty() ? "\n" : line.ending;
        const std::string_view blank = prefix.blank(line.content);
        const bool more_follows =
            line.end() < text.size() && !is_blank_line(line_at(text, line.end()).content);
        if (skip_space(after, 0) == after.size()) {
            // Nothing to close, or a list item's first line: text.
            if (open.empty() || prefix.list_marker) continue;
            std::string closing;
            if (!was_blank) closing.append(blank).append(ending);
            // A closing fence at the margin of a list item still closes the
            // div inside the item.
            const std::string_view container = open.back().continuation;
            closing.append(indented_less_than(line.content, prefix, container)
                               ? container
                               : line.content.substr(0, prefix.length));
            closing.append(open.back().closing_tag);
            closing.append(ending);
            if (more_follows) closing.append(blank).append(ending);
            edit.replace(line.start, line.end(), closing);
            open.pop_back();
            previous_blank = true;
            continue;
        }
        std::string_view info = info_text(after);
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
        std::string opening(line.content.substr(0, prefix.length));
        if (is_block_name(name)) {
            opening.append("<").append(name).append(*attributes).append(">");
            open.push_back({"</" + std::string(name) + ">", {}, {}});
        } else {
            // The parser takes no other element as an HTML block: a div
            // stands in for it until the HTML is rendered.
            opening.append(placeholder_start).append(name).append("\"");
            opening.append(*attributes).append(">");
            open.push_back({"</div>", {}, {}});
        }
        open.back().blank = std::string(blank);
        open.back().continuation = prefix.continuation(line.content);
        opening.append(ending);
        if (more_follows) opening.append(blank).append(ending);
        edit.replace(line.start, line.end(), opening);
        previous_blank = true;
    }
    if (open.empty()) return edit.finish();
    std::string unclosed;
    if (!text.empty() && text.back() != '\n' && text.back() != '\r') unclosed += '\n';
    for (auto fence = open.rbegin(); fence != open.rend(); ++fence) {
        unclosed.append(fence->blank).append("\n");
        unclosed.append(fence->continuation).append(fence->closing_tag).append("\n");
    }
    edit.replace(text.size(), text.size(), unclosed);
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
