#include "passes/source/abbreviations.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/c_string.h"
#include "base/html_escape.h"
#include "base/pass_result.h"
#include "base/skip_regions.h"
#include "base/text_edit.h"
#include "base/text_trim.h"

namespace druvo {

namespace {

constexpr size_t npos = std::string_view::npos;
constexpr size_t kMaxAbbreviation = 255;
constexpr size_t kMaxInlineExpansion = 1023;

// Builds the list; whatever it still holds is freed with it, so a pass that
// fails part way leaks nothing.
class ListBuilder {
public:
    ListBuilder() = default;
    ListBuilder(const ListBuilder &) = delete;
    ListBuilder &operator=(const ListBuilder &) = delete;
    ~ListBuilder() { druvo_free_abbreviations(head_); }

    void push_front(std::string_view abbr, std::string_view expansion) {
        druvo_abbreviation *node = make(abbr, expansion);
        if (node == nullptr) return;
        node->next = head_;
        head_ = node;
        if (tail_ == &head_) tail_ = &node->next;
    }
    void push_back(std::string_view abbr, std::string_view expansion) {
        druvo_abbreviation *node = make(abbr, expansion);
        if (node == nullptr) return;
        *tail_ = node;
        tail_ = &node->next;
    }
    druvo_abbreviation *release() {
        tail_ = &head_;
        return std::exchange(head_, nullptr);
    }

private:
    // A node, or nullptr (and the definition is skipped) when memory runs out.
    static druvo_abbreviation *make(std::string_view abbr, std::string_view expansion) {
        auto *node = static_cast<druvo_abbreviation *>(std::calloc(1, sizeof(druvo_abbreviation)));
        if (node == nullptr) return nullptr;
        node->abbr = copy_to_c_string(abbr);
        node->expansion = copy_to_c_string(expansion);
        if (node->abbr == nullptr || node->expansion == nullptr) {
            druvo_free_abbreviations(node);
            return nullptr;
        }
        return node;
    }

    druvo_abbreviation *head_ = nullptr;
    druvo_abbreviation **tail_ = &head_;
};

// Whether a line break inside `text` is followed by a blank line: a
// definition never reaches across paragraphs.
bool crosses_blank_line(std::string_view text) {
    for (size_t at = text.find('\n'); at != npos; at = text.find('\n', at + 1)) {
        size_t next = at + 1;
        while (next < text.size() && (is_blank(text[next]) || text[next] == '\r')) ++next;
        if (next < text.size() && text[next] == '\n') return true;
    }
    return false;
}

// At "[>(": reads "[>(ABBR) expansion]", the abbreviation on one line and
// at most 255 bytes, the expansion after optional blanks at most 1023 bytes
// up to the next "]". Returns the offset past "]", or npos.
size_t read_inline_definition(std::string_view text, size_t at, std::string_view &abbr,
                              std::string_view &expansion) {
    const size_t open = at + 3;
    const size_t paren = text.substr(open, kMaxAbbreviation + 1).find(')');
    if (paren == npos || paren == 0) return npos;
    abbr = text.substr(open, paren);
    if (abbr.find_first_of("\r\n]") != npos) return npos;
    size_t start = open + paren + 1;
    while (start < text.size() && is_blank(text[start])) ++start;
    const size_t bracket = text.substr(start, kMaxInlineExpansion + 1).find(']');
    if (bracket == npos || bracket == 0) return npos;
    expansion = text.substr(start, bracket);
    if (crosses_blank_line(expansion)) return npos;
    return start + bracket + 1;
}

// Inline definitions outside fenced code and code spans: each is added at
// the front of the list and leaves its abbreviation, as written, in the text.
PassResult take_inline_definitions(std::string_view text, ListBuilder &list) {
    size_t at = find_text(text, "[>(");
    if (at == npos) return std::nullopt;
    FencedBlocks fences(text);
    CodeSpanFinder spans(text);
    TextEdit edit(text);
    size_t ticks_read = 0;  // backtick runs before this offset are settled
    for (; at != npos; at = find_text(text, "[>(", at)) {
        size_t span_over_candidate = 0;
        for (size_t tick = text.find('`', ticks_read); tick != npos && tick < at;
             tick = text.find('`', ticks_read)) {
            const size_t end = fences.contains(tick) ? npos : spans.span_end(tick);
            ticks_read = end == npos ? tick + run_length(text, tick, '`') : end;
            if (end != npos && end > at) {
                span_over_candidate = end;
                break;
            }
        }
        if (span_over_candidate != 0) {
            at = span_over_candidate;
            continue;
        }
        std::string_view abbr;
        std::string_view expansion;
        const size_t end = fences.contains(at)
                               ? npos
                               : read_inline_definition(text, at, abbr, expansion);
        if (end == npos || fences.contains(end - 1) || trim_c_space(abbr).empty() ||
            trim_c_space(expansion).empty()) {
            at += 3;
            continue;
        }
        list.push_front(trim_c_space(abbr), trim_c_space(expansion));
        edit.replace(at, end, trim_c_space_end(abbr));
        ticks_read = std::max(ticks_read, end);
        at = end;
    }
    return edit.finish();
}

// Whether the character at `at` is escaped by the backslashes before it.
bool is_escaped(std::string_view line, size_t at) {
    size_t backslashes = 0;
    while (backslashes < at && line[at - 1 - backslashes] == '\\') ++backslashes;
    return backslashes % 2 == 1;
}

// "*[ABBR]: expansion" or "[>ABBR]: expansion" from the first column; an
// escaped bracket ("[>MM\]: ...") closes no label.
bool definition_line(std::string_view line, std::string_view &abbr, std::string_view &expansion) {
    if (!line.starts_with("*[") && !line.starts_with("[>")) return false;
    size_t close = line.find("]:", 2);
    while (close != npos && is_escaped(line, close)) close = line.find("]:", close + 2);
    if (close == npos) return false;
    abbr = trim_c_space(line.substr(2, close - 2));
    expansion = trim_c_space(line.substr(close + 2));
    return true;
}

// Definition lines outside fenced code leave the text; those with both an
// abbreviation and an expansion are appended to the list.
PassResult take_definition_lines(std::string_view text, ListBuilder &list) {
    if (find_text(text, "*[") == npos && find_text(text, "[>") == npos) return std::nullopt;
    TextEdit edit(text);
    FenceTracker fences;
    LineReader lines(text, false);
    Line line;
    while (lines.next(line)) {
        if (fences.in_fence(line.content)) continue;
        std::string_view abbr;
        std::string_view expansion;
        if (!definition_line(line.content, abbr, expansion)) continue;
        if (!abbr.empty() && !expansion.empty()) list.push_back(abbr, expansion);
        edit.remove(line.start, line.end());
    }
    return edit.finish();
}

// The abbreviations as they read in rendered HTML (escaped), sorted so that
// those sharing a prefix sit together: finding the match at one place walks
// down the keys byte by byte instead of trying every abbreviation, so many
// abbreviations over a long page stay cheap.
class AbbreviationIndex {
public:
    struct Entry {
        std::string key;    // the abbreviation, escaped like text
        std::string title;  // the expansion, escaped for the attribute
        size_t order;       // place in the list: the lower wins
    };

    explicit AbbreviationIndex(const druvo_abbreviation *list) {
        for (size_t order = 0; list != nullptr; list = list->next, ++order) {
            std::string key = escape_html_keeping_references(view_or_empty(list->abbr));
            if (key.empty()) continue;  // would match everywhere
            first_bytes_[static_cast<unsigned char>(key[0])] = true;
            entries_.push_back({std::move(key),
                                escape_html_keeping_references(view_or_empty(list->expansion)),
                                order});
        }
        // Stable: equal keys keep list order, so the first of them wins.
        std::stable_sort(entries_.begin(), entries_.end(),
                         [](const Entry &a, const Entry &b) { return a.key < b.key; });
    }

    // The entry that wins at `at`: the earliest in the list whose abbreviation
    // starts here and is not followed by a letter or digit.
    const Entry *match(std::string_view html, size_t at) const {
        if (!first_bytes_[static_cast<unsigned char>(html[at])]) return nullptr;
        const Entry *best = nullptr;
        auto lo = entries_.begin();
        auto hi = entries_.end();
        for (size_t depth = 0; lo != hi; ++depth) {
            // Keys in [lo, hi) share the text's first `depth` bytes; those of
            // exactly that length come first.
            if (lo->key.size() == depth) {
                const size_t end = at + depth;
                if ((end == html.size() || !is_ascii_alnum(html[end])) &&
                    (best == nullptr || lo->order < best->order)) {
                    best = &*lo;
                }
                while (lo != hi && lo->key.size() == depth) ++lo;
                if (lo == hi) break;
            }
            if (at + depth >= html.size()) break;
            const auto byte = static_cast<unsigned char>(html[at + depth]);
            auto byte_of = [depth](const Entry &entry) {
                return static_cast<unsigned char>(entry.key[depth]);
            };
            lo = std::lower_bound(lo, hi, byte, [&](const Entry &entry, unsigned char value) {
                return byte_of(entry) < value;
            });
            hi = std::upper_bound(lo, hi, byte, [&](unsigned char value, const Entry &entry) {
                return value < byte_of(entry);
            });
        }
        return best;
    }

    // The first entry in the list whose abbreviation is exactly `key`.
    const Entry *find(std::string_view key) const {
        const auto found = std::lower_bound(
            entries_.begin(), entries_.end(), key,
            [](const Entry &entry, std::string_view value) { return entry.key < value; });
        return found != entries_.end() && found->key == key ? &*found : nullptr;
    }

private:
    std::vector<Entry> entries_;
    std::array<bool, 256> first_bytes_{};
};

std::string abbr_element(std::string_view title, std::string_view text) {
    std::string element;
    element.reserve(title.size() + text.size() + 27);
    element.append("<abbr title=\"").append(title).append("\">").append(text).append("</abbr>");
    return element;
}

// At "<": the offset past the markup starting here (tag, comment,
// declaration, processing instruction), or npos when "<" is plain text.
// Quoted attribute values may hold ">". Unclosed markup runs to the end, so
// nothing in it is ever taken for text.
size_t markup_end(std::string_view html, size_t at) {
    if (starts_with_at(html, at, "<!--")) return html_comment_end(html, at);
    if (at + 1 >= html.size()) return npos;
    const char kind = html[at + 1];
    if (!is_ascii_alpha(kind) && kind != '/' && kind != '!' && kind != '?') return npos;
    bool after_equals = false;
    for (size_t i = at + 1; i < html.size(); ++i) {
        const char c = html[i];
        if (c == '>') return i + 1;
        if ((c == '"' || c == '\'') && after_equals) {
            const size_t close = html.find(c, i + 1);
            if (close == npos) return html.size();
            i = close;
            after_equals = false;
        } else if (c == '=') {
            after_equals = true;
        } else if (!is_c_space(c)) {
            after_equals = false;
        }
    }
    return html.size();
}

// Elements whose content is code, script, markup of another language or
// already an abbreviation: nothing inside is wrapped.
bool keeps_content(std::string_view name) {
    static constexpr std::string_view kNames[] = {"abbr",  "code", "math",     "pre",  "script",
                                                  "style", "svg",  "textarea", "title"};
    return std::any_of(std::begin(kNames), std::end(kNames),
                       [&](std::string_view kept) { return ascii_iequals(name, kept); });
}

// The tag from `at` to `end` has been read: where scanning goes on. For an
// element that keeps its content that is its closing tag (or the end).
size_t after_tag(std::string_view html, size_t at, size_t end) {
    if (!is_ascii_alpha(html[at + 1]) || html[end - 2] == '/') return end;
    size_t name_end = at + 1;
    while (name_end < end && is_ascii_alnum(html[name_end])) ++name_end;
    const std::string_view name = html.substr(at + 1, name_end - at - 1);
    if (!keeps_content(name)) return end;
    for (size_t close = find_text(html, "</", end); close != npos;
         close = find_text(html, "</", close + 2)) {
        const size_t after_name = close + 2 + name.size();
        if (after_name <= html.size() && ascii_iequals(html.substr(close + 2, name.size()), name) &&
            (after_name == html.size() || !is_ascii_alnum(html[after_name]))) {
            return close;
        }
    }
    return html.size();
}

// At "&": the offset past a character reference ("&amp;", "&#39;"), which
// is one character and never part of a word; otherwise the next byte.
size_t after_reference(std::string_view html, size_t at) {
    size_t i = at + 1;
    if (i < html.size() && html[i] == '#') ++i;
    const size_t name = i;
    while (i < html.size() && i - name < 32 && is_ascii_alnum(html[i])) ++i;
    return i > name && i < html.size() && html[i] == ';' ? i + 1 : at + 1;
}

// The first "]", line feed or "<" at or after an offset. Remembers its last
// answer, so that a line full of "[&gt;" without "]" is read once.
class StopFinder {
public:
    explicit StopFinder(std::string_view html) : html_(html) {}
    size_t next(size_t from) {
        if (from_ == npos || from < from_ || (found_ != npos && from > found_)) {
            from_ = from;
            found_ = html_.find_first_of("]\n<", from);
        }
        return found_;
    }

private:
    std::string_view html_;
    size_t from_ = npos;
    size_t found_ = npos;
};

// At "[&gt;": the escaped inline forms left in the text. "[&gt;(ABBR)
// expansion]" is written as its element; "[&gt;ABBR]" as the element of
// that abbreviation in the list. Returns the offset past "]", or npos.
size_t escaped_form(std::string_view html, size_t at, const AbbreviationIndex &index,
                    StopFinder &stops, std::string &element) {
    const size_t body = at + 5;
    const size_t stop = stops.next(body);
    if (stop == npos || html[stop] != ']') return npos;
    const std::string_view inside = html.substr(body, stop - body);
    if (inside.starts_with('(')) {
        const size_t paren = inside.find(')');
        if (paren == npos) return npos;
        const std::string_view abbr = trim_c_space(inside.substr(1, paren - 1));
        const std::string_view expansion = trim_c_space(inside.substr(paren + 1));
        if (abbr.empty() || expansion.empty()) return npos;
        element = abbr_element(escape_html_keeping_references(expansion), abbr);
        return stop + 1;
    }
    if (inside.size() > kMaxAbbreviation) return npos;
    const std::string_view abbr = trim_c_space(inside);
    const AbbreviationIndex::Entry *entry = index.find(abbr);
    if (entry == nullptr) return npos;
    element = abbr_element(entry->title, abbr);
    return stop + 1;
}

// Wraps the abbreviations in the text of the HTML, leaving tags, comments,
// character references and elements that keep their content as they are.
PassResult wrap_abbreviations(std::string_view html, const AbbreviationIndex &index) {
    TextEdit edit(html);
    StopFinder stops(html);
    std::string element;
    size_t at = 0;
    while (at < html.size()) {
        const char c = html[at];
        if (c == '<') {
            const size_t end = markup_end(html, at);
            if (end != npos) {
                at = after_tag(html, at, end);
                continue;
            }
        } else if (c == '[' && starts_with_at(html, at, "[&gt;")) {
            const size_t end = escaped_form(html, at, index, stops, element);
            if (end != npos) {
                edit.replace(at, end, element);
                at = end;
                continue;
            }
        }
        if (at == 0 || !is_ascii_alnum(html[at - 1])) {
            if (const AbbreviationIndex::Entry *entry = index.match(html, at)) {
                const size_t end = at + entry->key.size();
                edit.replace(at, end, abbr_element(entry->title, entry->key));
                at = end;
                continue;
            }
        }
        at = c == '&' ? after_reference(html, at) : at + 1;
    }
    return edit.finish();
}

}  // namespace

}  // namespace druvo

extern "C" {

druvo_abbreviation *druvo_extract_abbreviations(char **text) {
    if (text == nullptr || *text == nullptr) return nullptr;
    const std::string_view source(*text);
    // Definitions shown in code samples define nothing.
    if (!druvo::occurs_outside_code(source, "*[") && !druvo::occurs_outside_code(source, "[>")) {
        return nullptr;
    }
    try {
        druvo::ListBuilder list;
        const druvo::PassResult inline_done = druvo::take_inline_definitions(source, list);
        const druvo::PassResult lines_done =
            druvo::take_definition_lines(inline_done ? *inline_done : source, list);
        const druvo::PassResult &edited = lines_done ? lines_done : inline_done;
        // Definitions only ever shrink to their abbreviation or leave whole
        // lines, so the text never grows: rewrite it in place.
        if (edited) std::memcpy(*text, edited->c_str(), edited->size() + 1);
        return list.release();
    } catch (...) {
        return nullptr;  // the text is left as it was
    }
}

char *druvo_replace_abbreviations(const char *html, const druvo_abbreviation *list) {
    if (html == nullptr) return nullptr;
    if (list == nullptr) return druvo::copy_to_c_string(html);
    try {
        const druvo::AbbreviationIndex index(list);
        const druvo::PassResult wrapped = druvo::wrap_abbreviations(html, index);
        return druvo::copy_to_c_string(wrapped ? std::string_view(*wrapped) : html);
    } catch (...) {
        return nullptr;
    }
}

void druvo_free_abbreviations(druvo_abbreviation *list) {
    while (list != nullptr) {
        druvo_abbreviation *next = list->next;
        std::free(list->abbr);
        std::free(list->expansion);
        std::free(list);
        list = next;
    }
}

}  // extern "C"
