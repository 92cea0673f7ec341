// Heading identifiers: ids in the GFM, MultiMarkdown and Kramdown styles,
// the plain text they are made from, and manual ids written by authors.
#include "passes/html/header_ids.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <optional>

#include "base/ascii.h"
#include "base/c_string.h"
#include "base/html_escape.h"
#include "base/tree_walk.h"
#include "html/node_attributes.h"
#include "pipeline/parse_memory.h"
#include "passes/inline_extensions.h"

namespace druvo {
namespace {

enum IdFormat { kGfm = 0, kMultiMarkdown = 1, kKramdown = 2 };

// ---- Reading the text as UTF-8 --------------------------------------------------

enum class UnitKind {
    Ascii,      // one byte below 0x80
    Dash,       // U+2013 or U+2014
    Quote,      // U+2018 or U+2019
    Multibyte,  // any other complete sequence
    Invalid,    // a lead byte without its continuation bytes
};

struct Unit {
    UnitKind kind;
    std::string_view bytes;
    size_t offset;  // of the first byte in the text
};

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the sequence a lead byte announces; 0 when it cannot lead one.
size_t sequence_length(unsigned char lead) {
    if (lead >= 0xC0 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF7) return 4;
    return 0;
}

// Splits text into characters. A continuation byte met on its own is skipped;
// a broken sequence yields only its lead byte, so ASCII after it still counts.
class Utf8Reader {
public:
    explicit Utf8Reader(std::string_view text) : text_(text) {}

    bool next(Unit &unit) {
        while (pos_ < text_.size() && is_continuation(byte(pos_))) ++pos_;
        if (pos_ >= text_.size()) return false;
        const size_t start = pos_;
        const unsigned char lead = byte(start);
        if (lead < 0x80) {
            ++pos_;
            unit = {UnitKind::Ascii, text_.substr(start, 1), start};
            return true;
        }
        const size_t length = sequence_length(lead);
        if (length == 0 || !continues(start, length)) {
            ++pos_;
            unit = {UnitKind::Invalid, text_.substr(start, 1), start};
            return true;
        }
        pos_ += length;
        const std::string_view bytes = text_.substr(start, length);
        unit = {classify(bytes), bytes, start};
        return true;
    }

private:
    unsigned char byte(size_t index) const { return static_cast<unsigned char>(text_[index]); }

    bool continues(size_t start, size_t length) const {
        if (start + length > text_.size()) return false;
        for (size_t i = start + 1; i < start + length; ++i) {
            if (!is_continuation(byte(i))) return false;
        }
        return true;
    }

    static UnitKind classify(std::string_view bytes) {
        if (bytes == "\u2013" || bytes == "\u2014") return UnitKind::Dash;
        if (bytes == "\u2018" || bytes == "\u2019") return UnitKind::Quote;
        return UnitKind::Multibyte;
    }

    std::string_view text_;
    size_t pos_ = 0;
};

// ---- The three formats ----------------------------------------------------------

// The ASCII letter for a Latin-1 letter after lead byte C3, or 0 for none.
char transliterate_latin1(unsigned char second) {
    if (second >= 0x80 && second <= 0x85) return 'a';
    if (second == 0x87 || second == 0xA7) return 'c';
    if (second >= 0x88 && second <= 0x8B) return 'e';
    if (second >= 0x8C && second <= 0x8F) return 'i';
    if (second == 0x91 || second == 0xB1) return 'n';
    if (second >= 0x92 && second <= 0x98) return 'o';
    if (second >= 0x99 && second <= 0x9C) return 'u';
    if (second == 0x9D || second == 0xBD) return 'y';
    if (second == 0x9F) return 's';
    return '\0';
}

// GFM style; other format numbers use it too, but untrimmed.
std::string gfm_id(std::string_view text, EmojiNameLookup lookup, bool trim) {
    std::string id;
    bool separator_last = false;  // runs of spaces and dashes give one '-'
    auto write = [&](std::string_view part) {
        if (part.empty()) return;
        id += part;
        separator_last = false;
    };
    Utf8Reader reader(text);
    Unit unit{};
    while (reader.next(unit)) {
        if (unit.kind == UnitKind::Ascii) {
            const char c = unit.bytes[0];
            if (is_ascii_alnum(c)) {
                const char lower = ascii_lower(c);
                write(std::string_view(&lower, 1));
            } else if ((c == ' ' || c == '-') && !id.empty() && !separator_last) {
                id += '-';
                separator_last = true;
            }
        } else if (unit.kind == UnitKind::Multibyte) {
            const char *name = lookup != nullptr ? lookup(unit.bytes.data(), unit.bytes.size())
                                                 : nullptr;
            if (name != nullptr) {
                write(name);
            } else if (unit.bytes.size() == 2 && unit.bytes[0] == '\xC3') {
                const char letter = transliterate_latin1(static_cast<unsigned char>(unit.bytes[1]));
                if (letter != '\0') write(std::string_view(&letter, 1));
            }
        }
    }
    if (trim) {
        const size_t first = id.find_first_not_of('-');
        if (first == std::string::npos) return {};
        id = id.substr(first, id.find_last_not_of('-') - first + 1);
    }
    return id;
}

std::string multimarkdown_id(std::string_view text) {
    std::string id;
    Utf8Reader reader(text);
    Unit unit{};
    while (reader.next(unit)) {
        switch (unit.kind) {
            case UnitKind::Ascii:
                if (is_ascii_alnum(unit.bytes[0]) || unit.bytes[0] == '-') {
                    id += ascii_lower(unit.bytes[0]);
                }
                break;
            case UnitKind::Dash:
            case UnitKind::Multibyte:
                id += unit.bytes;
                break;
            case UnitKind::Quote:
            case UnitKind::Invalid:  // copying half a character would break the id's UTF-8
                break;
        }
    }
    return id;
}

bool is_line_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string kramdown_id(std::string_view text) {
    // Punctuation becomes '-' only when something visible follows it.
    size_t last_visible = std::string_view::npos;
    for (size_t i = text.size(); i > 0; --i) {
        if (!is_line_space(text[i - 1])) {
            last_visible = i - 1;
            break;
        }
    }
    std::string id;
    bool punctuation_dash_last = false;  // a space right after it is absorbed once
    Utf8Reader reader(text);
    Unit unit{};
    while (reader.next(unit)) {
        if (unit.kind != UnitKind::Ascii) continue;
        const char c = unit.bytes[0];
        if (is_ascii_alnum(c) || c == '-') {
            id += ascii_lower(c);
            punctuation_dash_last = false;
        } else if (c == ' ') {
            if (punctuation_dash_last) {
                punctuation_dash_last = false;
            } else {
                id += '-';
            }
        } else if (last_visible != std::string_view::npos && unit.offset < last_visible) {
            id += '-';
            punctuation_dash_last = true;
        }
    }
    const size_t first = id.find_first_not_of('-');
    return first == std::string::npos ? std::string{} : id.substr(first);
}

// ---- Manual ids -------------------------------------------------------------------

struct ManualId {
    std::string text;  // the heading text without the id
    std::string id;
    bool brace = false;  // written "{#id}"
};


bool only_white_space(std::string_view text) {
    for (char c : text) {
        if (!is_c_space(c)) return false;
    }
    return true;
}

std::string without_trailing_white_space(std::string_view text) {
    size_t end = text.size();
    while (end > 0 && is_c_space(text[end - 1])) --end;
    return std::string(text.substr(0, end));
}

// "Setup [install]"; "[%name]" is a metadata variable, not an id. Unless
// labels may hold spaces (MultiMarkdown's "[First Level e]"), words with
// spaces between them ("Release 3.0 [27 Jan 2026]") are the heading's own
// text.
std::optional<ManualId> bracket_id(std::string_view text, bool spaced_labels) {
    const size_t open = text.rfind('[');
    if (open == std::string_view::npos) return std::nullopt;
    const size_t close = text.find(']', open + 1);
    if (close == std::string_view::npos || close == open + 1 || text[open + 1] == '%') {
        return std::nullopt;
    }
    if (!spaced_labels &&
        text.substr(open + 1, close - open - 1).find_first_of(" \t\r\n") != std::string_view::npos) {
        return std::nullopt;
    }
    if (!only_white_space(text.substr(close + 1))) return std::nullopt;
    return ManualId{without_trailing_white_space(text.substr(0, open)),
                    std::string(text.substr(open + 1, close - open - 1))};
}

// "Setup {#install}"; the id is kept exactly as written.
std::optional<ManualId> brace_id(std::string_view text) {
    const size_t open = text.rfind('{');
    if (open == std::string_view::npos || open + 1 >= text.size() || text[open + 1] != '#') {
        return std::nullopt;
    }
    const size_t start = open + 2;
    const size_t close = text.find('}', start);
    if (close == std::string_view::npos || close == start) return std::nullopt;
    if (!only_white_space(text.substr(close + 1))) return std::nullopt;
    return ManualId{without_trailing_white_space(text.substr(0, open)),
                    std::string(text.substr(start, close - start)), true};
}

std::optional<ManualId> find_manual_id(std::string_view text, bool spaced_labels = false) {
    if (auto found = bracket_id(text, spaced_labels)) return found;
    return brace_id(text);
}

// ---- Heading nodes -----------------------------------------------------------------

struct IterDeleter {
    void operator()(cmark_iter *iter) const noexcept { cmark_iter_free(iter); }
};

struct NodeDeleter {
    void operator()(cmark_node *node) const noexcept { cmark_node_free(node); }
};

bool is_heading(cmark_node *node) {
    return node != nullptr && cmark_node_get_type(node) == CMARK_NODE_HEADING;
}

bool is_line_break(cmark_node *node) {
    const cmark_node_type type = cmark_node_get_type(node);
    return type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK;
}

std::string_view literal_of(cmark_node *node) {
    return view_or_empty(cmark_node_get_literal(node));
}

// What a reader sees of raw HTML: the text between its tags, references
// decoded. Passes write spans and marks into headings as HTML
// ("<span class="warn">red</span>", "<mark>Key</mark>"); their tags are no
// part of the heading's words. Comments (and the markers passes leave in
// them, <!--CITE:key-->) show nothing.
void append_visible_text(std::string_view html, std::string &text) {
    std::string visible;
    size_t at = 0;
    while (at < html.size()) {
        const size_t open = html.find('<', at);
        visible.append(html.substr(at, open == std::string_view::npos ? open : open - at));
        if (open == std::string_view::npos) break;
        if (html.substr(open).starts_with("<!--")) {
            const size_t close = html.find("-->", open + 4);
            at = close == std::string_view::npos ? html.size() : close + 3;
            continue;
        }
        // A quoted attribute value may hold ">".
        char quote = 0;
        at = html.size();
        for (size_t i = open + 1; i < html.size(); ++i) {
            const char c = html[i];
            if (quote != 0) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                at = i + 1;
                break;
            }
        }
    }
    text += visible.find('&') == std::string::npos ? visible : unescape_html_basic(visible);
}

std::string heading_text(cmark_node *heading) {
    std::string text;
    std::unique_ptr<cmark_iter, IterDeleter> iter(cmark_iter_new(heading));
    if (!iter) throw std::bad_alloc();
    for (cmark_event_type event = cmark_iter_next(iter.get()); event != CMARK_EVENT_DONE;
         event = cmark_iter_next(iter.get())) {
        if (event != CMARK_EVENT_ENTER) continue;
        cmark_node *node = cmark_iter_get_node(iter.get());
        const cmark_node_type type = cmark_node_get_type(node);
        if (type == CMARK_NODE_HTML_INLINE) {
            append_visible_text(literal_of(node), text);
        } else if (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE) {
            text += literal_of(node);
        }
    }
    return text;
}

// Attribute strings are malloc'd throughout the engine.
// The heading's attribute string with id="ID" added. The id is escaped so
// that an author's id can never close the attribute and open another one.
std::string attributes_with_id(cmark_node *heading, std::string_view id) {
    const std::string item = "id=\"" + escape_html(id) + "\"";
    const std::string_view old = node_attributes(heading);
    return old.empty() ? item : std::string(old) + " " + item;
}

// A direct text child ending in a manual id; the last such child wins.
bool apply_text_id(cmark_node *heading, bool spaced_labels, SourceLines *source) {
    cmark_node *found = nullptr;
    std::optional<ManualId> manual;
    for (cmark_node *child = cmark_node_first_child(heading); child != nullptr;
         child = cmark_node_next(child)) {
        if (cmark_node_get_type(child) != CMARK_NODE_TEXT) continue;
        if (auto candidate = find_manual_id(literal_of(child), spaced_labels)) {
            found = child;
            manual = std::move(candidate);
        }
    }
    if (found == nullptr) return false;
    const std::string_view written =
        manual->brace && source != nullptr ? source->heading_line(heading) : std::string_view{};
    if (list_is_escaped(written)) return false;
    const std::string attributes = attributes_with_id(heading, manual->id);
    if (cmark_node_set_literal(found, manual->text.c_str()) == 0) return false;
    if (manual->brace) drop_closing_hashes(heading, found, written);
    return set_node_attributes(heading, attributes);
}

// Whether the link was written "[word]" (a shortcut reference), not
// "[word](target)" or "[word][label]", judged by its source span: only the
// shortcut form spans exactly the word and its two brackets.
bool is_shortcut_link(cmark_node *link, std::string_view word) {
    const int start = cmark_node_get_start_column(link);
    const int end = cmark_node_get_end_column(link);
    return start > 0 && cmark_node_get_start_line(link) == cmark_node_get_end_line(link) &&
           static_cast<size_t>(end - start + 1) == word.size() + 2;
}

// "## Setup [install]" where [install] became a link: its single word is
// the id and stays visible as plain text. A link with a target of its own
// ("[#35631](https://...)") stays a link.
bool apply_link_id(cmark_node *heading) {
    cmark_node *last = cmark_node_last_child(heading);
    while (last != nullptr && is_line_break(last)) last = cmark_node_previous(last);
    if (last == nullptr || cmark_node_get_type(last) != CMARK_NODE_LINK ||
        last == cmark_node_first_child(heading)) {
        return false;
    }
    cmark_node *label = cmark_node_first_child(last);
    if (label == nullptr || cmark_node_get_type(label) != CMARK_NODE_TEXT) return false;
    const std::string word(literal_of(label));
    if (word.find_first_of(" \t\r\n%") != std::string::npos) return false;
    if (!is_shortcut_link(last, word)) return false;

    std::unique_ptr<cmark_node, NodeDeleter> replacement(new_tree_node(CMARK_NODE_TEXT));
    if (!replacement || cmark_node_set_literal(replacement.get(), word.c_str()) == 0) return false;
    const std::string attributes = attributes_with_id(heading, word);
    if (cmark_node_replace(last, replacement.get()) == 0) return false;
    replacement.release();  // now owned by the heading
    cmark_node_free(last);
    return set_node_attributes(heading, attributes);
}

// The anchor that opens a heading in the anchors style.
bool prepend_anchor(cmark_node *heading, std::string_view id) {
    std::unique_ptr<cmark_node, NodeDeleter> anchor(new_tree_node(CMARK_NODE_CUSTOM_INLINE));
    if (!anchor) return false;
    const std::string html = "<a href=\"#" + std::string(id) +
                             "\" aria-hidden=\"true\" class=\"anchor\" id=\"" + std::string(id) +
                             "\"></a>";
    if (cmark_node_set_on_enter(anchor.get(), html.c_str()) == 0 ||
        cmark_node_prepend_child(heading, anchor.get()) == 0) {
        return false;
    }
    anchor.release();  // now owned by the heading
    return true;
}

}  // namespace

bool process_manual_header_id(cmark_node *heading, bool spaced_labels, SourceLines *source) {
    if (!is_heading(heading)) return false;
    // An id given by an attribute list stands: a heading has one id.
    if (has_attribute(node_attributes(heading), "id")) return false;
    try {
        return apply_text_id(heading, spaced_labels, source) || apply_link_id(heading);
    } catch (...) {
        return false;
    }
}

void assign_header_ids(cmark_node *document, int format, bool anchors) {
    for (cmark_node *heading : headings_in(document)) {
        const std::optional<std::string_view> given =
            attribute_value(node_attributes(heading), "id");
        // Ids from attribute text are escaped already, generated ones are
        // plain: either way the id must not end its attribute early.
        if (given && !given->empty()) {
            if (anchors) prepend_anchor(heading, escape_html_keeping_references(*given));
            continue;
        }
        const std::string id = escape_html_keeping_references(
            generate_header_id(heading_text(heading), format, druvo_find_emoji_name));
        if (anchors) {
            prepend_anchor(heading, id);
        } else {
            merge_node_attributes(heading, "id=\"" + id + "\"");
        }
    }
}

std::string generate_header_id(std::string_view text, int format, EmojiNameLookup lookup) {
    std::string id;
    switch (format) {
        case kGfm: id = gfm_id(text, lookup, true); break;
        case kMultiMarkdown: id = multimarkdown_id(text); break;
        case kKramdown: id = kramdown_id(text); break;
        default: id = gfm_id(text, lookup, false); break;
    }
    return id.empty() ? std::string("header") : id;
}

}  // namespace druvo

extern "C" {

char *druvo_generate_header_id(const char *text, int format) {
    if (text == nullptr) return druvo::copy_to_c_string("");
    try {
        return druvo::copy_to_c_string(
            druvo::generate_header_id(text, format, druvo_find_emoji_name));
    } catch (...) {
        return druvo::copy_to_c_string("");
    }
}

char *druvo_extract_heading_text(cmark_node *heading) {
    if (!druvo::is_heading(heading)) return druvo::copy_to_c_string("");
    try {
        return druvo::copy_to_c_string(druvo::heading_text(heading));
    } catch (...) {
        return druvo::copy_to_c_string("");
    }
}

bool druvo_extract_manual_header_id(char **text, char **id) {
    if (id == nullptr) return false;
    *id = nullptr;
    if (text == nullptr || *text == nullptr) return false;
    try {
        auto manual = druvo::find_manual_id(*text);
        if (!manual) return false;
        druvo::CString new_text(druvo::copy_to_c_string(manual->text));
        druvo::CString new_id(druvo::copy_to_c_string(manual->id));
        if (!new_text || !new_id) return false;
        std::free(*text);
        *text = new_text.release();
        *id = new_id.release();
        return true;
    } catch (...) {
        return false;
    }
}

bool druvo_process_manual_header_id(cmark_node *heading) {
    return druvo::process_manual_header_id(heading, false);
}

}  // extern "C"
