#include "passes/source/image_attributes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/c_string.h"
#include "base/html_escape.h"
#include "html/node_attributes.h"
#include "base/pass_result.h"
#include "pipeline/pipeline_support.h"
#include "base/skip_regions.h"
#include "base/text_edit.h"
#include "base/tree_walk.h"
#include "passes/source/bracketed_spans.h"
#include "passes/source/image_size_comments.h"
#include "passes/inline_extensions.h"
#include "options/flavour_gates.h"

namespace {

using druvo::CString;
using druvo::is_blank;
using druvo::is_c_space;
constexpr size_t npos = std::string_view::npos;

// Attribute texts are short: longer ones are read only this far.
constexpr size_t kMaxAttributeText = 2047;
// How far past an address the closing parenthesis is looked for; an image
// whose attribute text runs longer is left as written.
constexpr size_t kMaxImageRest = 4096;
// Reference labels are no longer than the parser allows.
constexpr size_t kMaxLabelLength = 999;
// Parentheses nest in an address no deeper than the parser allows.
constexpr int kMaxAddressNesting = 32;

// ---- Records and entries ---------------------------------------------------------------

struct RecordDeleter {
    void operator()(druvo_attributes *attributes) const { druvo_free_attributes(attributes); }
};
using Record = std::unique_ptr<druvo_attributes, RecordDeleter>;

Record checked(druvo_attributes *attributes) {
    if (attributes == nullptr) throw std::bad_alloc();
    return Record(attributes);
}

Record empty_record() { return checked(merge_attributes(nullptr, nullptr)); }

Record merged(const druvo_attributes *base, const druvo_attributes *overlay) {
    return checked(merge_attributes(base, overlay));
}

bool is_empty_record(const druvo_attributes *attributes) {
    return attributes == nullptr || (druvo::is_empty(attributes->id) &&
                                     attributes->class_count == 0 &&
                                     attributes->attribute_count == 0);
}

bool has_key(const druvo_attributes *attributes, const char *key) {
    return find_attribute_key(attributes, key) >= 0;
}

void add_pair(druvo_attributes *attributes, std::string_view key, std::string_view value) {
    const std::string key_text(key);
    const std::string value_text(value);
    if (!druvo::add_attribute_pair(attributes, key_text.c_str(), value_text.c_str())) {
        throw std::bad_alloc();
    }
}

void free_entry(druvo_image_attribute_entry *entry) {
    std::free(entry->url);
    druvo_free_attributes(entry->attributes);
    std::free(entry->reference);
    std::free(entry);
}

struct EntryDeleter {
    void operator()(druvo_image_attribute_entry *entry) const { free_entry(entry); }
};
using Entry = std::unique_ptr<druvo_image_attribute_entry, EntryDeleter>;

char *checked_copy(std::string_view text) {
    char *copy = druvo::copy_to_c_string(text);
    if (copy == nullptr) throw std::bad_alloc();
    return copy;
}

Entry make_entry(std::string_view url, Record attributes, int number, int ordinal,
                 const std::string_view *reference) {
    Entry entry(static_cast<druvo_image_attribute_entry *>(
        std::calloc(1, sizeof(druvo_image_attribute_entry))));
    if (!entry) throw std::bad_alloc();
    entry->attributes = attributes.release();
    entry->url = checked_copy(url);
    if (reference != nullptr) entry->reference = checked_copy(*reference);
    entry->image_number = number;
    entry->address_ordinal = ordinal;
    return entry;
}

// ---- Addresses -------------------------------------------------------------------------

bool is_ascii_punctuation(char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
           (c >= '{' && c <= '~');
}

// An address as the parser stores it: without angle brackets, backslash
// escapes and the basic character references.
std::string tree_form(std::string_view address) {
    if (address.size() >= 2 && address.front() == '<' && address.back() == '>') {
        address = address.substr(1, address.size() - 2);
    }
    std::string unescaped;
    unescaped.reserve(address.size());
    for (size_t i = 0; i < address.size(); ++i) {
        if (address[i] == '\\' && i + 1 < address.size() && is_ascii_punctuation(address[i + 1])) {
            ++i;
        }
        unescaped += address[i];
    }
    if (unescaped.find('&') == std::string::npos) return unescaped;
    return druvo::unescape_html_basic(unescaped);
}

// "scheme://": a letter, then letters, digits, "+", "-" or ".".
size_t scheme_end(std::string_view address) {
    if (address.empty() || !druvo::is_ascii_alpha(address[0])) return npos;
    size_t i = 1;
    while (i < address.size() && (druvo::is_ascii_alnum(address[i]) || address[i] == '+' ||
                                  address[i] == '-' || address[i] == '.')) {
        ++i;
    }
    return address.substr(i).starts_with("://") ? i + 3 : npos;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

void append_percent(std::string &out, char c) {
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 15];
}

// Every byte outside the letters, digits and the characters an address may
// hold as they are becomes %XX.
std::string percent_encoded(std::string_view address) {
    constexpr std::string_view kKept = "!#$%&'()*+,-./:;=?@[]_~";
    std::string out;
    out.reserve(address.size());
    for (char c : address) {
        if (druvo::is_ascii_alnum(c) || kKept.find(c) != npos) {
            out += c;
        } else {
            append_percent(out, c);
        }
    }
    return out;
}

// An address for an HTML attribute, written the way the renderer writes an
// image's src, so that a source list and the src agree.
std::string href_escaped(std::string_view address) {
    constexpr std::string_view kKept = "-_.+!*(),%#@?=;:/$~";
    std::string out;
    out.reserve(address.size());
    for (char c : address) {
        if (druvo::is_ascii_alnum(c) || kKept.find(c) != npos) {
            out += c;
        } else if (c == '&') {
            out += "&amp;";
        } else if (c == '\'') {
            out += "&#x27;";
        } else {
            append_percent(out, c);
        }
    }
    return out;
}

// Where an address's file name has its extension: the last "." of the last
// path segment (after any host, before any query or fragment).
struct AddressParts {
    size_t dot = npos;
    size_t query = 0;
};

AddressParts address_parts(std::string_view address) {
    AddressParts parts;
    size_t path = 0;
    if (const size_t after_scheme = scheme_end(address); after_scheme != npos) {
        path = address.find('/', after_scheme);
        if (path == npos) path = address.size();
    }
    parts.query = std::min(address.find_first_of("?#", path), address.size());
    const std::string_view path_part = address.substr(path, parts.query - path);
    const size_t segment = path_part.rfind('/');
    const size_t dot = path_part.rfind('.');
    if (dot != npos && (segment == npos || dot > segment + 1)) parts.dot = path + dot;
    return parts;
}

std::string_view extension_of(std::string_view address) {
    const AddressParts parts = address_parts(address);
    if (parts.dot == npos) return {};
    return address.substr(parts.dot + 1, parts.query - parts.dot - 1);
}

bool is_video_address(std::string_view address) {
    const std::string_view extension = extension_of(address);
    for (std::string_view video : {"mp4", "mov", "ogg", "ogv", "m4v", "webm"}) {
        if (druvo::ascii_iequals(extension, video)) return true;
    }
    return false;
}

// "a.png" with "@2x" before the extension; nothing without one.
std::optional<std::string> with_density(std::string_view address, std::string_view density) {
    const size_t dot = address_parts(address).dot;
    if (dot == npos) return std::nullopt;
    std::string out(address.substr(0, dot));
    out += density;
    out += address.substr(dot);
    return out;
}

// "a.png" as "a.webp", keeping any query and fragment.
std::optional<std::string> with_format(std::string_view address, std::string_view format) {
    const AddressParts parts = address_parts(address);
    if (parts.dot == npos) return std::nullopt;
    std::string out(address.substr(0, parts.dot + 1));
    out += format;
    out += address.substr(parts.query);
    return out;
}

// ---- Reading attribute texts ------------------------------------------------------------

// A quoted string at `at`, its backslash escapes resolved; `at` moves past
// the closing quote. False when the quote is never closed.
bool read_quoted(std::string_view text, size_t &at, std::string &value) {
    const char quote = text[at];
    value.clear();
    size_t i = at + 1;
    while (i < text.size() && text[i] != quote) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        value += text[i++];
    }
    if (i >= text.size()) return false;
    at = i + 1;
    return true;
}

bool is_quote(char c) { return c == '"' || c == '\''; }

// A bare word such as "@2x" or "webm": the attribute record knows the
// marker words, so a word is read as a list of its own.
void add_marker_word(druvo_attributes *attributes, std::string_view word) {
    if (word.empty() || word.size() > 4 || word[0] == '#' || word[0] == '.') return;
    const Record marker = checked(parse_ial_content(word.data(), word.size()));
    for (int i = 0; i < marker->attribute_count; ++i) {
        add_pair(attributes, marker->keys[i], marker->values[i]);
    }
}

// The attribute text after an image's address: `key=value` pairs, a quoted
// string as the title, and the marker words.
Record address_attributes(std::string_view text) {
    text = text.substr(0, kMaxAttributeText);
    Record record = empty_record();
    std::string value;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && is_c_space(text[at])) ++at;
        if (at >= text.size()) break;
        if (is_quote(text[at])) {
            if (!read_quoted(text, at, value)) break;
            add_pair(record.get(), "title", value);
            continue;
        }
        const size_t start = at;
        while (at < text.size() && !is_c_space(text[at]) && text[at] != '=') ++at;
        const std::string_view token = text.substr(start, at - start);
        if (at < text.size() && text[at] == '=') {
            ++at;
            if (at < text.size() && is_quote(text[at])) {
                if (!read_quoted(text, at, value)) break;
            } else {
                const size_t value_start = at;
                while (at < text.size() && !is_c_space(text[at])) ++at;
                value.assign(text.substr(value_start, at - value_start));
            }
            if (!token.empty()) add_pair(record.get(), token, value);
            continue;
        }
        add_marker_word(record.get(), token);
    }
    return record;
}

// The inside of a `{...}` list after an image: an attribute list, or when
// that says nothing, attribute text as after an address.
Record list_attributes(std::string_view inside) {
    std::string_view list = inside;
    if (!list.empty() && list[0] == ':') list.remove_prefix(1);
    Record record = checked(parse_ial_content(list.data(), list.size()));
    if (!is_empty_record(record.get())) return record;
    return address_attributes(inside);
}

// Whether attribute text (or a title) starts here: a quoted string, a
// parenthesised title, a `key=value` pair or a marker word.
bool starts_attribute_text(std::string_view text) {
    if (text.empty()) return false;
    if (is_quote(text[0]) || text[0] == '(') return true;
    size_t end = 0;
    while (end < text.size() && !is_c_space(text[end]) && text[end] != ')') ++end;
    const std::string_view token = text.substr(0, end);
    if (token.find('=') != npos) return true;
    const Record marker = empty_record();
    add_marker_word(marker.get(), token);
    return marker->attribute_count > 0;
}

// A list may follow an image when its inside starts like one.
bool opens_list(std::string_view text, size_t brace) {
    if (brace + 1 >= text.size()) return false;
    const char c = text[brace + 1];
    return c == '#' || c == '.' || c == ':' || druvo::is_ascii_alpha(c) || is_blank(c);
}

// A size comment's values as a record: its id and classes as such, the
// rest as pairs. Values stay as written; the attribute text escapes them.
Record comment_attributes(const druvo_bear_image_attrs &comment) {
    Record record = empty_record();
    for (int i = 0; i < comment.count; ++i) {
        const std::string_view key = comment.pairs[i].key;
        const std::string_view value = druvo::view_or_empty(comment.pairs[i].value);
        if (key == "id") {
            if (!value.empty()) {
                std::free(record->id);
                record->id = checked_copy(value);
            }
        } else if (key == "class") {
            size_t at = 0;
            while (at < value.size()) {
                while (at < value.size() && is_c_space(value[at])) ++at;
                const size_t start = at;
                while (at < value.size() && !is_c_space(value[at])) ++at;
                if (at == start) break;
                const std::string name(value.substr(start, at - start));
                if (!druvo::add_attribute_class(record.get(), name.c_str())) throw std::bad_alloc();
            }
        } else {
            add_pair(record.get(), key, value);
        }
    }
    return record;
}

// Frees the comment's strings on every way out.
struct CommentReading {
    druvo_bear_image_attrs attrs{};
    ~CommentReading() { druvo_free_bear_image_attrs(&attrs); }
};

// ---- Finding things ahead --------------------------------------------------------------

// The first occurrence of a needle at or after a position. Searches mostly
// move forward, so the last answer is kept while it still holds: however
// many places ask, the text is read about once.
class NextFinder {
public:
    NextFinder(std::string_view text, std::string_view needle) : text_(text), needle_(needle) {}
    size_t at_or_after(size_t from) {
        if (!(from >= searched_from_ && (found_ == npos || from <= found_))) {
            found_ = druvo::find_text(text_, needle_, from);
            searched_from_ = from;
        }
        return found_;
    }

private:
    std::string_view text_;
    std::string_view needle_;
    size_t searched_from_ = npos;
    size_t found_ = npos;
};

// ---- Reference definitions -------------------------------------------------------------

// Labels compare without case and with any run of white space as one space.
std::string label_key(std::string_view label) {
    std::string key;
    bool space = false;
    for (char c : druvo::trim_c_space(label)) {
        if (is_c_space(c)) {
            space = true;
            continue;
        }
        if (space) key += ' ';
        space = false;
        key += druvo::ascii_lower(c);
    }
    return key;
}

struct Definition {
    size_t line_start = 0;
    std::string_view label;
    std::string address;  // as the tree holds it
    Record attributes;    // null when the line carries none
    size_t cut_from = 0;  // the attribute text removed from the line
    size_t cut_to = 0;
};

// The end of the quoted or parenthesised title at `at`, or npos.
size_t title_end(std::string_view line, size_t at) {
    const char open = line[at];
    const char close = open == '(' ? ')' : open;
    for (size_t i = at + 1; i < line.size(); ++i) {
        if (line[i] == '\\') {
            ++i;
        } else if (line[i] == close) {
            return i + 1;
        }
    }
    return npos;
}

// The end of an address starting at `at`: angle brackets, or up to white
// space. npos when an angle bracket is not closed.
size_t address_end_in_line(std::string_view line, size_t at) {
    if (line[at] == '<') {
        const size_t close = line.find('>', at);
        return close == npos ? npos : close + 1;
    }
    while (at < line.size() && !is_c_space(line[at])) ++at;
    return at;
}

// `[label]: address` with optional title, then attributes: a list, attribute
// text, a size comment (outside Kramdown).
std::optional<Definition> read_definition(std::string_view line, bool kramdown) {
    size_t at = druvo::leading_blanks(line);
    if (at > 3 || at >= line.size() || line[at] != '[') return std::nullopt;
    const size_t label_close = line.find(']', at + 1);
    if (label_close == npos || label_close + 2 >= line.size() || line[label_close + 1] != ':' ||
        !is_blank(line[label_close + 2])) {
        return std::nullopt;
    }
    Definition definition;
    definition.label = line.substr(at + 1, label_close - at - 1);
    if (druvo::trim_c_space(definition.label).empty() || definition.label[0] == '^') {
        return std::nullopt;
    }
    at = label_close + 2;
    while (at < line.size() && is_blank(line[at])) ++at;
    if (at >= line.size()) return std::nullopt;
    const size_t address_end = address_end_in_line(line, at);
    if (address_end == npos) return std::nullopt;
    definition.address = tree_form(line.substr(at, address_end - at));

    size_t kept = address_end;
    at = address_end;
    while (at < line.size() && is_blank(line[at])) ++at;
    if (at < line.size() && (is_quote(line[at]) || line[at] == '(')) {
        if (const size_t end = title_end(line, at); end != npos) {
            kept = end;
            at = end;
            while (at < line.size() && is_blank(line[at])) ++at;
        }
    }
    if (at >= line.size()) return definition;

    Record attributes = empty_record();
    if (line[at] == '{' && opens_list(line, at)) {
        if (const size_t close = line.find('}', at); close != npos) {
            attributes = list_attributes(line.substr(at + 1, close - at - 1));
            at = close + 1;
        }
    }
    std::string_view text = line.substr(at);
    if (const size_t comment = text.find("<!--"); comment != npos && !kramdown) {
        CommentReading reading;
        const char *after = nullptr;
        if (druvo_parse_bear_image_comment(text.data() + comment, text.data() + text.size(),
                                           &after, &reading.attrs)) {
            attributes = merged(attributes.get(), address_attributes(text.substr(0, comment)).get());
            attributes = merged(attributes.get(), comment_attributes(reading.attrs).get());
            text = {};
        }
    }
    if (!text.empty()) attributes = merged(attributes.get(), address_attributes(text).get());
    if (is_empty_record(attributes.get())) return definition;
    definition.attributes = std::move(attributes);
    definition.cut_from = kept;
    definition.cut_to = line.size();
    return definition;
}

// The definitions of the text outside code, in text order. A definition
// cannot interrupt a paragraph.
std::vector<Definition> read_definitions(std::string_view text, bool kramdown) {
    std::vector<Definition> definitions;
    if (druvo::find_text(text, "]:") == npos) return definitions;
    druvo::LineReader lines(text, false);
    druvo::CodeBlockLines code;
    druvo::Line line;
    bool in_paragraph = false;
    while (lines.next(line)) {
        if (code.is_code(line.content)) {
            in_paragraph = false;
            continue;
        }
        if (druvo::is_blank_line(line.content)) {
            in_paragraph = false;
            continue;
        }
        std::optional<Definition> definition;
        if (!in_paragraph && line.content.find("]:") != npos) {
            definition = read_definition(line.content, kramdown);
        }
        if (!definition) {
            // A heading line holds no paragraph to continue.
            const size_t blanks = druvo::leading_blanks(line.content);
            in_paragraph = blanks > 3 || line.content.substr(blanks, 1) != "#";
            continue;
        }
        definition->line_start = line.start;
        definitions.push_back(std::move(*definition));
    }
    return definitions;
}

// ---- The text pass ---------------------------------------------------------------------

class ImageTextPass {
public:
    ImageTextPass(std::string_view text, const druvo::FlavourGates &gates)
        : text_(text),
          kramdown_(gates.kramdown_image_sizes),
          keeps_addresses_(gates.plain_image_addresses),
          edit_(text),
          spans_(text),
          brackets_(text, "]"),
          closing_parens_(text, ")"),
          opening_parens_(text, "("),
          closing_braces_(text, "}"),
          double_quotes_(text, "\""),
          single_quotes_(text, "'"),
          angle_closes_(text, ">"),
          line_feeds_(text, "\n"),
          comment_ends_(text, "-->") {}

    druvo::PassResult run() {
        definitions_ = read_definitions(text_, kramdown());
        for (const Definition &definition : definitions_) {
            const std::string key = label_key(definition.label);
            if (!key.empty()) by_label_.try_emplace(key, &definition);
        }
        size_t next_definition = 0;
        druvo::CodeBlockLines code;
        size_t i = 0;
        while (i < text_.size()) {
            if (i == 0 || text_[i - 1] == '\n') {
                const druvo::Line line = druvo::line_at(text_, i);
                if (code.is_code(line.content)) {
                    i = line.end();
                    continue;
                }
                while (next_definition < definitions_.size() &&
                       definitions_[next_definition].line_start < i) {
                    ++next_definition;
                }
                if (next_definition < definitions_.size() &&
                    definitions_[next_definition].line_start == i) {
                    take_definition(definitions_[next_definition++]);
                    i = line.end();
                    continue;
                }
            }
            i = step(i);
        }
        return edit_.finish();
    }

    std::vector<Entry> &entries() { return entries_; }

private:
    bool kramdown() const { return kramdown_; }
    bool keeps_addresses() const { return keeps_addresses_; }

    // Reads what starts at `i` and returns where reading goes on.
    size_t step(size_t i) {
        const char c = text_[i];
        if (c == '\\') return std::min(i + 2, text_.size());
        if (c == '`') {
            const size_t end = spans_.span_end(i);
            return end == npos ? i + druvo::run_length(text_, i, '`') : end;
        }
        if (c == '!' && i + 1 < text_.size() && text_[i + 1] == '[') {
            if (const size_t end = inline_image(i); end != npos) return end;
            if (const size_t end = reference_image(i); end != npos) return end;
            return i + 2;
        }
        if (c == '\n') return i + 1;
        // Nothing else matters: go to the next character that may.
        const size_t line_end = std::min(line_feeds_.at_or_after(i), text_.size());
        const std::string_view rest = text_.substr(i + 1, line_end - i - 1);
        const size_t next = rest.find_first_of("\\`!");
        return next == npos ? line_end + (line_end < text_.size() ? 1 : 0) : i + 1 + next;
    }

    void take_definition(const Definition &definition) {
        if (!definition.attributes) return;
        edit_.remove(definition.line_start + definition.cut_from,
                     definition.line_start + definition.cut_to);
        entries_.push_back(make_entry(definition.address,
                                      merged(definition.attributes.get(), nullptr), -1, -1,
                                      &definition.label));
    }

    int next_ordinal(const std::string &address) { return ordinals_[address]++; }

    struct Parentheses {
        size_t address_start = 0;
        size_t address_end = 0;
        size_t close = 0;  // the closing parenthesis
    };

    // The parenthesised part of an inline image whose "(" is just before
    // `at`: the address, then anything up to the ")" that closes it,
    // passing over quoted strings; all on the line of the "(".
    std::optional<Parentheses> parentheses(size_t at) {
        const size_t line_end = std::min(line_feeds_.at_or_after(at), text_.size());
        const size_t first_close = closing_parens_.at_or_after(at);
        if (first_close == npos || first_close >= line_end) return std::nullopt;
        Parentheses found;
        while (at < line_end && is_blank(text_[at])) ++at;
        found.address_start = at;
        if (at < line_end && text_[at] == '<') {
            const size_t close = angle_closes_.at_or_after(at);
            if (close == npos || close >= line_end) return std::nullopt;
            at = close + 1;
        } else {
            // White space belongs to the address ("floor plan.png") unless
            // attribute text or a title follows it.
            int depth = 0;
            while (at < line_end) {
                const char c = text_[at];
                if (c == '\\' && at + 1 < line_end) {
                    at += 2;
                    continue;
                }
                if (is_c_space(c)) {
                    size_t next = at;
                    while (next < line_end && is_c_space(text_[next])) ++next;
                    if (next >= line_end || (text_[next] == ')' && depth == 0) ||
                        starts_attribute_text(text_.substr(next, line_end - next))) {
                        break;
                    }
                    at = next;
                    continue;
                }
                if (c == '(') {
                    if (++depth > kMaxAddressNesting) return std::nullopt;
                } else if (c == ')') {
                    if (depth == 0) break;
                    --depth;
                }
                ++at;
            }
        }
        found.address_end = at;
        const size_t limit = std::min(line_end, at + kMaxImageRest);
        // The first ")" closes unless a quote or a "(" before it hides it;
        // none can close earlier.
        const size_t close = closing_parens_.at_or_after(at);
        if (close == npos || close >= limit) return std::nullopt;
        if (std::min({double_quotes_.at_or_after(at), single_quotes_.at_or_after(at),
                      opening_parens_.at_or_after(at)}) > close) {
            found.close = close;
            return found;
        }
        char quote = 0;
        int depth = 0;
        for (; at < limit; ++at) {
            const char c = text_[at];
            if (quote != 0) {
                if (c == '\\') {
                    ++at;
                } else if (c == quote) {
                    quote = 0;
                }
            } else if (is_quote(c)) {
                quote = c;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')') {
                if (depth == 0) {
                    found.close = at;
                    return found;
                }
                --depth;
            }
        }
        // A quote never closed is no quote: the first ")" closes.
        if (quote == 0 || close >= limit) return std::nullopt;
        found.close = close;
        return found;
    }

    // Whether what follows the address is a title left to the parser
    // rather than attribute text.
    bool is_title_only(std::string_view rest) const {
        if (rest.empty()) return false;
        if (kramdown()) return is_quote(rest[0]) || rest[0] == '(';
        if (is_quote(rest[0]) || rest[0] == '(') return title_end(rest, 0) == rest.size();
        return false;
    }

    // `{...}` after an image (outside Kramdown): its attributes, and the
    // offset past it, or `at` when there is none.
    Record list_after(size_t &at) {
        size_t brace = at;
        while (brace < text_.size() && is_blank(text_[brace])) ++brace;
        if (brace >= text_.size() || text_[brace] != '{' || !opens_list(text_, brace)) {
            return nullptr;
        }
        const size_t line_end = std::min(line_feeds_.at_or_after(brace), text_.size());
        const size_t close = closing_braces_.at_or_after(brace);
        if (close == npos || close >= line_end) return nullptr;
        at = close + 1;
        return list_attributes(text_.substr(brace + 1, close - brace - 1));
    }

    // A size comment after an image (outside Kramdown): its attributes, and
    // the offset past it, or `at` when there is none.
    Record comment_after(size_t &at) {
        size_t open = at;
        while (open < text_.size() && is_blank(text_[open])) ++open;
        if (!druvo::starts_with_at(text_, open, "<!--")) return nullptr;
        const size_t line_end = std::min(line_feeds_.at_or_after(open), text_.size());
        const size_t close = comment_ends_.at_or_after(open + 4);
        if (close == npos || close >= line_end) return nullptr;
        CommentReading reading;
        const char *after = nullptr;
        if (!druvo_parse_bear_image_comment(text_.data() + open, text_.data() + close + 3, &after,
                                            &reading.attrs)) {
            return nullptr;
        }
        at = static_cast<size_t>(after - text_.data());
        return comment_attributes(reading.attrs);
    }

    // `![alt](address ...)` at `i`: the offset past all it took, or npos
    // when no inline image starts there.
    size_t inline_image(size_t i) {
        const size_t bracket = brackets_.at_or_after(i + 2);
        if (bracket == npos || bracket + 1 >= text_.size() || text_[bracket + 1] != '(') return npos;
        const size_t open = bracket + 1;
        // Every "![" before the same "](" fails alike: read it once.
        if (open == failed_open_) return npos;
        const std::optional<Parentheses> found = parentheses(open + 1);
        if (!found) {
            failed_open_ = open;
            return npos;
        }

        const std::string_view written =
            text_.substr(found->address_start, found->address_end - found->address_start);
        const std::string_view rest = druvo::trim_c_space(
            text_.substr(found->address_end, found->close - found->address_end));
        const bool title_only = is_title_only(rest);

        Record attributes = rest.empty() || title_only ? empty_record() : address_attributes(rest);
        size_t end = found->close + 1;
        bool taken = !rest.empty() && !title_only;
        if (!kramdown()) {
            if (const Record list = list_after(end)) {
                attributes = merged(attributes.get(), list.get());
                taken = true;
            }
            if (const Record comment = comment_after(end)) {
                attributes = merged(attributes.get(), comment.get());
                taken = true;
            }
        }

        std::string address = tree_form(written);
        const bool automatic = !kramdown() && address.ends_with(".*");
        if (automatic && !has_key(attributes.get(), "data-druvo-auto")) {
            add_pair(attributes.get(), "data-druvo-auto", "1");
        }
        std::string address_out(written);
        if (!keeps_addresses() && scheme_end(address) == npos) {
            address_out = percent_encoded(address);
            address = address_out;
        }

        const int number = image_number_++;
        const int ordinal = next_ordinal(address);
        if (!is_empty_record(attributes.get()) || automatic || is_video_address(address)) {
            entries_.push_back(make_entry(address, std::move(attributes), number, ordinal, nullptr));
        }
        if (taken || address_out != written) {
            std::string replacement = address_out;
            if (title_only) {
                replacement += ' ';
                replacement += rest;
            }
            replacement += ')';
            edit_.replace(open + 1, end, replacement);
        }
        return end;
    }

    // `![alt][label]`, `![alt][]` or `![alt]` at `i` naming a definition:
    // the offset past it, or npos. Each such image takes its own copy of
    // the definition's attributes.
    size_t reference_image(size_t i) {
        if (by_label_.empty()) return npos;
        const size_t bracket = brackets_.at_or_after(i + 2);
        if (bracket == npos) return npos;
        std::string_view label = text_.substr(i + 2, bracket - i - 2);
        size_t end = bracket + 1;
        if (end < text_.size() && text_[end] == '[') {
            const size_t label_close = brackets_.at_or_after(end + 1);
            if (label_close == npos) return npos;
            if (label_close > end + 1) label = text_.substr(end + 1, label_close - end - 1);
            end = label_close + 1;
        }
        if (label.size() > kMaxLabelLength) return npos;
        const auto found = by_label_.find(label_key(label));
        if (found == by_label_.end() ||
            !druvo::reference_labels_match(found->second->label, label)) {
            return npos;
        }
        const Definition &definition = *found->second;
        const int number = image_number_++;
        const int ordinal = next_ordinal(definition.address);
        if (definition.attributes) {
            if (druvo::debug_pipeline_enabled()) {
                std::fprintf(stderr, "[DRUVO_DEBUG] expand ref [%.*s] -> inline image\n",
                             static_cast<int>(label.size()), label.data());
            }
            entries_.push_back(make_entry(definition.address,
                                          merged(definition.attributes.get(), nullptr), number,
                                          ordinal, &definition.label));
        }
        return end;
    }

    std::string_view text_;
    bool kramdown_;
    bool keeps_addresses_;
    druvo::TextEdit edit_;
    druvo::CodeSpanFinder spans_;
    NextFinder brackets_;
    NextFinder closing_parens_;
    NextFinder opening_parens_;
    NextFinder closing_braces_;
    NextFinder double_quotes_;
    NextFinder single_quotes_;
    NextFinder angle_closes_;
    NextFinder line_feeds_;
    NextFinder comment_ends_;
    std::vector<Definition> definitions_;
    std::unordered_map<std::string, const Definition *> by_label_;
    std::unordered_map<std::string, int> ordinals_;
    std::vector<Entry> entries_;
    int image_number_ = 0;
    size_t failed_open_ = npos;
};

void print_entries(const druvo_image_attribute_entry *entries) {
    std::fprintf(stderr, "[DRUVO_DEBUG] image_attr_entries:\n");
    for (const druvo_image_attribute_entry *entry = entries; entry != nullptr;
         entry = entry->next) {
        std::fprintf(stderr, "  - url=\"%s\" index=%d ref=\"%s\" has_2x=%s\n", entry->url,
                     entry->image_number, entry->reference != nullptr ? entry->reference : "",
                     has_key(entry->attributes, "data-srcset-2x") ? "yes" : "no");
    }
}

// ---- The tree pass ---------------------------------------------------------------------

std::string joined(std::string text, std::string_view more) {
    if (more.empty()) return text;
    if (!text.empty()) text += ' ';
    text += more;
    return text;
}

// "a.webp 1x, a@2x.webp 2x" for the densities asked for; `format` empty
// keeps the address's own. Nothing when the address has no extension.
std::optional<std::string> source_list(std::string_view address, std::string_view format,
                                       int densities) {
    std::string list;
    for (int density = 1; density <= densities; ++density) {
        std::optional<std::string> scaled(std::string{address});
        if (density > 1) scaled = with_density(address, density == 2 ? "@2x" : "@3x");
        if (scaled && !format.empty()) scaled = with_format(*scaled, format);
        if (!scaled) return std::nullopt;
        if (!list.empty()) list += ", ";
        list += href_escaped(*scaled);
        list += density == 1 ? " 1x" : (density == 2 ? " 2x" : " 3x");
    }
    return list;
}

// The attribute text an image with `address` takes from its entry.
std::string image_user_data(std::string_view address, const druvo_attributes *attributes) {
    const CString attribute_text(attributes_to_html(attributes));
    if (!attribute_text) throw std::bad_alloc();
    std::string text = attribute_text.get();
    if (has_key(attributes, "data-druvo-auto")) return joined(text, "data-druvo-replace-auto=1");
    if (is_video_address(address)) {
        text = joined(text, "data-druvo-replace-video=1");
        for (std::string_view format : {"webm", "ogg", "mp4", "mov", "m4v"}) {
            const std::string marker = "data-video-" + std::string(format);
            if (has_key(attributes, marker.c_str())) {
                text += " data-druvo-video-";
                text += format;
                text += "=1";
            }
        }
        return text;
    }
    const int densities = has_key(attributes, "data-srcset-3x")   ? 3
                          : has_key(attributes, "data-srcset-2x") ? 2
                                                                  : 1;
    const std::optional<std::string> webp =
        has_key(attributes, "data-srcset-webp") ? source_list(address, "webp", densities)
                                                : std::nullopt;
    const std::optional<std::string> avif =
        has_key(attributes, "data-srcset-avif") ? source_list(address, "avif", densities)
                                                : std::nullopt;
    if (webp) {
        text = joined(text, "data-druvo-replace-picture=1 data-druvo-picture-webp=\"" + *webp + '"');
        if (avif) text += " data-druvo-picture-avif=\"" + *avif + '"';
        return text;
    }
    if (avif) {
        return joined(text,
                      "data-druvo-picture-avif=\"" + *avif + "\" data-druvo-replace-picture=1");
    }
    if (densities > 1) {
        if (const std::optional<std::string> plain = source_list(address, {}, densities)) {
            return joined("srcset=\"" + *plain + '"', druvo::trim_c_space(text));
        }
    }
    return text;
}

// The entries of one address: those of the images in the order the text
// holds them. A definition's attributes reach the images that use it through
// entries of their own: an inline image naming the same file is another
// image and takes none of them.
struct AddressEntries {
    std::vector<druvo_image_attribute_entry *> images;
    size_t next = 0;  // the first image entry not passed yet
    int seen = 0;     // images with this address met so far
};

druvo_image_attribute_entry *entry_for(AddressEntries &slot) {
    const int ordinal = slot.seen++;
    while (slot.next < slot.images.size() && slot.images[slot.next]->address_ordinal < ordinal) {
        ++slot.next;
    }
    if (slot.next < slot.images.size()) {
        druvo_image_attribute_entry *entry = slot.images[slot.next];
        if (entry->address_ordinal == ordinal && entry->image_number != -2) {
            entry->image_number = -2;
            return entry;
        }
    }
    return nullptr;
}

void apply_entries(cmark_node *document, druvo_image_attribute_entry *entries) {
    std::unordered_map<std::string_view, AddressEntries> by_address;
    for (druvo_image_attribute_entry *entry = entries; entry != nullptr; entry = entry->next) {
        if (entry->image_number != -1) by_address[entry->url].images.push_back(entry);
    }
    for (auto &[address, slot] : by_address) {
        std::sort(slot.images.begin(), slot.images.end(), [](const auto *a, const auto *b) {
            return a->address_ordinal < b->address_ordinal;
        });
    }
    for (cmark_node *node = document; node != nullptr;
         node = druvo::next_in_walk(node, document, true)) {
        if (cmark_node_get_type(node) != CMARK_NODE_IMAGE) continue;
        const std::string_view address = druvo::view_or_empty(cmark_node_get_url(node));
        const auto found = by_address.find(address);
        if (found == by_address.end()) continue;
        const druvo_image_attribute_entry *entry = entry_for(found->second);
        if (entry == nullptr) continue;
        try {
            // Laid over what the node holds, so that no attribute is there twice.
            druvo::merge_node_attributes(node, image_user_data(address, entry->attributes));
        } catch (const std::bad_alloc &) {
            // This image stays without its attributes.
        }
    }
}

// Whether a line may be a reference definition with attributes: "[" after
// at most three blanks, then "]:", an address, and after it "=", "{" or
// "<!--". Documents
// full of plain definitions and without images skip the pass this way.
bool may_hold_attributed_definition(std::string_view text) {
    for (size_t start = 0; start < text.size();) {
        const size_t newline = text.find('\n', start);
        const size_t end = newline == npos ? text.size() : newline;
        const std::string_view line = text.substr(start, end - start);
        const size_t blanks = druvo::leading_blanks(line);
        if (blanks <= 3 && blanks < line.size() && line[blanks] == '[') {
            if (const size_t colon = line.find("]:"); colon != npos) {
                // Past the address, which may hold "=" in its query.
                std::string_view rest = line.substr(colon + 2);
                rest.remove_prefix(std::min(rest.size(), druvo::leading_blanks(rest)));
                rest.remove_prefix(std::min(rest.size(), rest.find_first_of(" \t")));
                if (rest.find_first_of("={") != npos || rest.find("<!--") != npos) return true;
            }
        }
        if (newline == npos) break;
        start = newline + 1;
    }
    return false;
}

}  // namespace

extern "C" {

char *druvo_preprocess_image_attributes(const char *text, druvo_image_attribute_entry **entries,
                                        int mode) {
    if (entries != nullptr) *entries = nullptr;
    const druvo::FlavourGates gates = druvo::flavour_gates(mode);
    if (text == nullptr || !gates.valid) return nullptr;
    const std::string_view source(text);
    if (druvo::find_rare(source, "![") == npos && !may_hold_attributed_definition(source)) {
        return nullptr;
    }
    const bool debug = druvo::debug_pipeline_enabled();
    if (debug) druvo::debug_dump("preprocess_image_attributes in", source, 300);
    try {
        ImageTextPass pass(source, gates);
        const druvo::PassResult result = pass.run();
        char *rewritten = nullptr;
        if (result) {
            rewritten = druvo::copy_to_c_string(*result);
            if (rewritten == nullptr) return nullptr;
        }
        druvo_image_attribute_entry *list = nullptr;
        for (Entry &entry : pass.entries()) {
            entry->next = list;
            list = entry.release();
        }
        if (debug) {
            print_entries(list);
            druvo::debug_dump("preprocess_image_attributes out", result ? *result : source, 300);
        }
        if (entries != nullptr) {
            *entries = list;
        } else {
            druvo_free_image_attributes(list);
        }
        return rewritten;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void druvo_apply_image_attributes(cmark_node *document, druvo_image_attribute_entry *entries) {
    if (document == nullptr || entries == nullptr) return;
    try {
        apply_entries(document, entries);
    } catch (const std::bad_alloc &) {
        // Images met so far keep what they took.
    }
}

void druvo_free_image_attributes(druvo_image_attribute_entry *entries) {
    while (entries != nullptr) {
        druvo_image_attribute_entry *next = entries->next;
        free_entry(entries);
        entries = next;
    }
}

}  // extern "C"
