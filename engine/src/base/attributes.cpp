#include "base/attributes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/ascii.h"
#include "base/c_string.h"
#include "base/html_escape.h"
#include "base/skip_regions.h"
#include "passes/inline_extensions.h"

namespace {

using druvo::copy_to_c_string;
using druvo::is_c_space;

// Longer lists are read only this far: a brace list is a short thing.
constexpr size_t kMaxListLength = 2047;

// Bare words that mark an image or media source; each becomes a pair with
// the value "1" that the image passes read and the writer leaves out.
constexpr std::pair<std::string_view, const char *> kMarkerWords[] = {
    {"ogg", "data-video-ogg"},   {"m4v", "data-video-m4v"},   {"mov", "data-video-mov"},
    {"mp4", "data-video-mp4"},   {"@2x", "data-srcset-2x"},   {"@3x", "data-srcset-3x"},
    {"avif", "data-srcset-avif"}, {"auto", "data-druvo-auto"}, {"webp", "data-srcset-webp"},
    {"webm", "data-video-webm"},
};

bool is_marker_key(std::string_view key) {
    return std::any_of(std::begin(kMarkerWords), std::end(kMarkerWords),
                       [&](const auto &marker) { return key == marker.second; });
}

// U+201C and U+201D, the typographic double quotes smart punctuation makes.
constexpr std::string_view kLeftDoubleQuote = "\xE2\x80\x9C";
constexpr std::string_view kRightDoubleQuote = "\xE2\x80\x9D";

bool typographic_quote_at(std::string_view text, size_t at) {
    return druvo::starts_with_at(text, at, kLeftDoubleQuote) ||
           druvo::starts_with_at(text, at, kRightDoubleQuote);
}

// A width or height that HTML takes as an attribute: digits, optionally
// followed by "px" (dropped); anything else belongs in the style.
bool pixel_size(std::string_view value, std::string_view &digits) {
    if (value.ends_with("px")) value.remove_suffix(2);
    if (!std::all_of(value.begin(), value.end(), druvo::is_ascii_digit)) return false;
    digits = value;
    return true;
}

// Appends one piece of the attribute text, spaced from the piece before.
void append_piece(std::string &out, std::string_view piece) {
    if (!out.empty()) out += ' ';
    out += piece;
}

std::string quoted_attribute(std::string_view name, std::string_view value) {
    std::string piece(name);
    piece += "=\"";
    piece += druvo::escape_html_keeping_references(value);
    piece += '"';
    return piece;
}

druvo_attributes *new_record() {
    return static_cast<druvo_attributes *>(std::calloc(1, sizeof(druvo_attributes)));
}

bool set_id(druvo_attributes *attributes, std::string_view id) {
    char *copy = copy_to_c_string(id);
    if (copy == nullptr) return false;
    std::free(attributes->id);
    attributes->id = copy;
    return true;
}

// Grows a malloc'd array of strings to `count` slots.
bool grow(char ***array, int count) {
    void *grown = std::realloc(*array, static_cast<size_t>(count) * sizeof(char *));
    if (grown == nullptr) return false;
    *array = static_cast<char **>(grown);
    return true;
}

bool add_class(druvo_attributes *attributes, std::string_view name) {
    druvo::CString copy(copy_to_c_string(name));
    if (!copy) return false;
    const int count = attributes->class_count + 1;
    if (!grow(&attributes->classes, count)) return false;
    attributes->classes[count - 1] = copy.release();
    attributes->class_count = count;
    return true;
}

bool add_pair(druvo_attributes *attributes, std::string_view key, std::string_view value) {
    druvo::CString key_copy(copy_to_c_string(key));
    druvo::CString value_copy(copy_to_c_string(value));
    if (!key_copy || !value_copy) return false;
    const int count = attributes->attribute_count + 1;
    if (!grow(&attributes->keys, count) || !grow(&attributes->values, count)) return false;
    attributes->keys[count - 1] = key_copy.release();
    attributes->values[count - 1] = value_copy.release();
    attributes->attribute_count = count;
    return true;
}

// `id=` and `class=` are the id and classes written another way: kept as
// such, a later `#id` or `.class` meets them in the order they were written.
void add_written_pair(druvo_attributes *attributes, std::string_view key, std::string_view value) {
    if (druvo::ascii_iequals(key, "id")) {
        if (!value.empty()) set_id(attributes, value);
        return;
    }
    if (druvo::ascii_iequals(key, "class")) {
        size_t at = 0;
        while (at < value.size()) {
            while (at < value.size() && is_c_space(value[at])) ++at;
            const size_t start = at;
            while (at < value.size() && !is_c_space(value[at])) ++at;
            if (at > start) add_class(attributes, value.substr(start, at - start));
        }
        return;
    }
    add_pair(attributes, key, value);
}

// Whether pair `i` is the last of its name (any case): an element carries an
// attribute once, and the value written last wins.
class LastOfName {
public:
    explicit LastOfName(const druvo_attributes *attributes)
        : last_(static_cast<size_t>(attributes->attribute_count), false) {
        std::unordered_set<std::string> seen;
        for (int i = attributes->attribute_count - 1; i >= 0; --i) {
            std::string name = attributes->keys[i];
            for (char &c : name) c = druvo::ascii_lower(c);
            last_[static_cast<size_t>(i)] = seen.insert(std::move(name)).second;
        }
    }
    bool operator()(int i) const { return last_[static_cast<size_t>(i)]; }

private:
    std::vector<bool> last_;
};

// The first pair whose name is `key` in any case, or -1.
int pair_named(const druvo_attributes *attributes, std::string_view key) {
    for (int i = 0; i < attributes->attribute_count; ++i) {
        if (druvo::ascii_iequals(attributes->keys[i], key)) return i;
    }
    return -1;
}

// Removes the pairs after `index` that have its name.
void remove_pairs_named_after(druvo_attributes *attributes, int index) {
    const std::string_view key = attributes->keys[index];
    int kept = index + 1;
    for (int i = index + 1; i < attributes->attribute_count; ++i) {
        if (druvo::ascii_iequals(attributes->keys[i], key)) {
            std::free(attributes->keys[i]);
            std::free(attributes->values[i]);
            continue;
        }
        attributes->keys[kept] = attributes->keys[i];
        attributes->values[kept] = attributes->values[i];
        ++kept;
    }
    attributes->attribute_count = kept;
}

// Reads a value after "key=" starting at `at`; sets `at` past it. False
// when an ASCII quote is never closed, which ends the reading. `buffer`
// holds a value whose escapes were decoded.
bool read_value(std::string_view text, size_t &at, std::string_view &value, std::string &buffer) {
    const size_t n = text.size();
    if (at < n && (text[at] == '"' || text[at] == '\'')) {
        const char quote = text[at];
        const size_t start = ++at;
        // An escaped quote does not close the value.
        while (at < n && text[at] != quote) at += (text[at] == '\\' && at + 1 < n) ? 2 : 1;
        if (at >= n) {
            value = {};
            return false;
        }
        value = druvo::unescape_attribute_value(text.substr(start, at - start), buffer);
        ++at;
        return true;
    }
    if (typographic_quote_at(text, at)) {
        const size_t start = at + kLeftDoubleQuote.size();
        size_t close = start;
        while (close < n && !typographic_quote_at(text, close)) ++close;
        if (close >= n) {
            // Unclosed: the rest is read as further items.
            value = {};
            at = start;
            return true;
        }
        value = text.substr(start, close - start);
        at = close + kLeftDoubleQuote.size();
        return true;
    }
    const size_t start = at;
    while (at < n && !is_c_space(text[at]) && text[at] != '}') ++at;
    value = text.substr(start, at - start);
    return true;
}

// Whether `line` defines a named list, `{:name: ...}`; fills the name and
// the list's inside (up to the first "}" after the name).
bool definition_line(std::string_view line, std::string_view &name, std::string_view &inside) {
    size_t at = 0;
    while (at < line.size() && is_c_space(line[at])) ++at;
    if (!druvo::starts_with_at(line, at, "{:")) return false;
    const size_t name_start = at + 2;
    const size_t name_end = line.find_first_of(":}", name_start);
    if (name_end == std::string_view::npos || line[name_end] != ':' || name_end == name_start) {
        return false;
    }
    const size_t close = line.find('}', name_end + 1);
    if (close == std::string_view::npos) return false;
    name = line.substr(name_start, name_end - name_start);
    inside = line.substr(name_end + 1, close - name_end - 1);
    return true;
}

}  // namespace

extern "C" {

druvo_attributes *parse_ial_content(const char *text_in, size_t length) {
    druvo_attributes *attributes = new_record();
    if (attributes == nullptr) return nullptr;
    if (text_in == nullptr) return attributes;
    const std::string_view text(text_in, strnlen(text_in, std::min(length, kMaxListLength)));
    const size_t n = text.size();
    size_t at = 0;
    while (at < n) {
        while (at < n && is_c_space(text[at])) ++at;
        if (at >= n) break;
        const char c = text[at];
        if (c == '#') {
            const size_t start = ++at;
            while (at < n && !is_c_space(text[at]) && text[at] != '.' && text[at] != '}') ++at;
            if (at > start) set_id(attributes, text.substr(start, at - start));
            continue;
        }
        if (c == '.') {
            const size_t start = ++at;
            while (at < n && !is_c_space(text[at]) && std::strchr("#.}", text[at]) == nullptr) {
                ++at;
            }
            if (at > start) add_class(attributes, text.substr(start, at - start));
            continue;
        }
        const size_t start = at;
        while (at < n && std::strchr(" \t}=", text[at]) == nullptr) ++at;
        const std::string_view token = text.substr(start, at - start);
        if (at < n && text[at] == '=') {
            ++at;
            std::string_view value;
            std::string buffer;
            const bool go_on = read_value(text, at, value, buffer);
            add_written_pair(attributes, token, value);
            if (!go_on) break;
            continue;
        }
        for (const auto &[word, key] : kMarkerWords) {
            if (token == word) add_pair(attributes, key, "1");
        }
        if (at == start) ++at;  // a "}" on its own
    }
    return attributes;
}

char *attributes_to_html(const druvo_attributes *attributes) {
    if (attributes == nullptr) return copy_to_c_string("");
    const LastOfName last(attributes);
    const auto is_key = [&](int i, std::string_view name) {
        return druvo::ascii_iequals(attributes->keys[i], name);
    };
    // Pairs named id or class (from records made by hand) join the id and
    // classes rather than make a second attribute of that name.
    std::string_view id = druvo::view_or_empty(attributes->id);
    for (int i = 0; i < attributes->attribute_count && id.empty(); ++i) {
        if (is_key(i, "id") && last(i)) id = attributes->values[i];
    }
    std::string out;
    if (!id.empty()) append_piece(out, quoted_attribute("id", id));
    std::string names;
    for (int i = 0; i < attributes->class_count; ++i) {
        if (!names.empty()) names += ' ';
        names += attributes->classes[i];
    }
    for (int i = 0; i < attributes->attribute_count; ++i) {
        if (!is_key(i, "class") || druvo::is_empty(attributes->values[i])) continue;
        if (!names.empty()) names += ' ';
        names += attributes->values[i];
    }
    if (!names.empty()) append_piece(out, quoted_attribute("class", names));

    // Of a width, height or style given twice, the last counts.
    std::string style;
    for (int i = 0; i < attributes->attribute_count; ++i) {
        if (is_key(i, "style") && last(i)) style = attributes->values[i];
    }
    for (int i = 0; i < attributes->attribute_count; ++i) {
        if (!(is_key(i, "width") || is_key(i, "height")) || !last(i)) continue;
        const std::string_view key = attributes->keys[i];
        const std::string_view value = attributes->values[i];
        std::string_view digits;
        if (pixel_size(value, digits)) {
            append_piece(out, quoted_attribute(key, digits));
            continue;
        }
        if (!style.empty()) style += "; ";
        style.append(key).append(": ").append(value);
    }
    if (!style.empty()) append_piece(out, quoted_attribute("style", style));

    for (int i = 0; i < attributes->attribute_count; ++i) {
        const std::string_view key = attributes->keys[i];
        if (is_key(i, "width") || is_key(i, "height") || is_key(i, "style") || is_key(i, "id") ||
            is_key(i, "class") || is_marker_key(key) || !last(i)) {
            continue;
        }
        if (!druvo::is_writable_attribute_name(key)) continue;
        append_piece(out, quoted_attribute(key, attributes->values[i]));
    }
    return copy_to_c_string(out);
}

void druvo_free_attributes(druvo_attributes *attributes) {
    if (attributes == nullptr) return;
    std::free(attributes->id);
    for (int i = 0; i < attributes->class_count; ++i) std::free(attributes->classes[i]);
    std::free(attributes->classes);
    for (int i = 0; i < attributes->attribute_count; ++i) {
        std::free(attributes->keys[i]);
        std::free(attributes->values[i]);
    }
    std::free(attributes->keys);
    std::free(attributes->values);
    std::free(attributes);
}

druvo_attributes *merge_attributes(const druvo_attributes *base, const druvo_attributes *overlay) {
    druvo_attributes *merged = new_record();
    if (merged == nullptr) return nullptr;
    bool complete = true;
    for (const druvo_attributes *source : {base, overlay}) {
        if (source == nullptr) continue;
        if (source->id != nullptr) complete &= set_id(merged, source->id);
        for (int i = 0; i < source->class_count; ++i) {
            complete &= add_class(merged, source->classes[i]);
        }
        for (int i = 0; i < source->attribute_count; ++i) {
            const int existing = source == overlay ? pair_named(merged, source->keys[i]) : -1;
            if (existing < 0) {
                complete &= add_pair(merged, source->keys[i], source->values[i]);
                continue;
            }
            char *value = copy_to_c_string(source->values[i]);
            if (value == nullptr) {
                complete = false;
                continue;
            }
            std::free(merged->values[existing]);
            merged->values[existing] = value;
            // The base's later pairs of that name would outvote the overlay.
            remove_pairs_named_after(merged, existing);
        }
    }
    if (!complete) {
        druvo_free_attributes(merged);
        return nullptr;
    }
    return merged;
}

int find_attribute_key(const druvo_attributes *attributes, const char *key) {
    if (attributes == nullptr || key == nullptr) return -1;
    for (int i = 0; i < attributes->attribute_count; ++i) {
        if (std::strcmp(attributes->keys[i], key) == 0) return i;
    }
    return -1;
}

druvo_ald *druvo_extract_alds(char **text) {
    if (text == nullptr || *text == nullptr) return nullptr;
    const std::string_view source(*text);
    druvo_ald *head = nullptr;
    druvo_ald **tail = &head;
    std::string kept;
    size_t copied = 0;  // source before this offset is settled in `kept`
    druvo::FenceTracker fences;
    for (size_t at = 0; at < source.size();) {
        const size_t line_end = std::min(source.find('\n', at), source.size());
        const size_t next = std::min(line_end + 1, source.size());
        std::string_view line = source.substr(at, line_end - at);
        if (line.ends_with('\r')) line.remove_suffix(1);
        std::string_view name;
        std::string_view inside;
        // Definition-shaped lines inside fenced code are the code's text.
        if (!fences.in_fence(line) && definition_line(line, name, inside)) {
            auto *definition = static_cast<druvo_ald *>(std::calloc(1, sizeof(druvo_ald)));
            if (definition != nullptr) definition->name = copy_to_c_string(name);
            if (definition == nullptr || definition->name == nullptr) {
                std::free(definition);
                druvo_free_alds(head);
                return nullptr;
            }
            definition->attributes = parse_ial_content(inside.data(), inside.size());
            *tail = definition;
            tail = &definition->next;
            kept.append(source.substr(copied, at - copied));
            copied = next;
        }
        at = next;
    }
    if (head == nullptr) return nullptr;
    kept.append(source.substr(copied));
    // Only whole lines leave, so the text never grows: rewrite it in place.
    std::memcpy(*text, kept.c_str(), kept.size() + 1);
    return head;
}

void druvo_free_alds(druvo_ald *list) {
    while (list != nullptr) {
        druvo_ald *next = list->next;
        std::free(list->name);
        druvo_free_attributes(list->attributes);
        std::free(list);
        list = next;
    }
}

}  // extern "C"

namespace druvo {

bool add_attribute_class(druvo_attributes *attributes, const char *name) {
    if (attributes == nullptr || name == nullptr) return false;
    return add_class(attributes, name);
}

bool add_attribute_pair(druvo_attributes *attributes, const char *key, const char *value) {
    if (attributes == nullptr || key == nullptr) return false;
    return add_pair(attributes, key, view_or_empty(value));
}

std::string_view unescape_attribute_value(std::string_view raw, std::string &buffer) {
    if (raw.find('\\') == std::string_view::npos) return raw;
    buffer.clear();
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size() && is_ascii_punctuation(raw[i + 1])) ++i;
        buffer += raw[i];
    }
    return buffer;
}

bool is_writable_attribute_name(std::string_view name) {
    if (name.empty()) return false;
    // Event handlers would run the document's script even with raw HTML off.
    if (name.size() >= 2 && ascii_lower(name[0]) == 'o' && ascii_lower(name[1]) == 'n') {
        return false;
    }
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f || std::strchr("\"'<>/=&`", c) != nullptr;
    });
}

}  // namespace druvo
