// Emoji shortcodes (":smile:"): before parsing, a name one typing slip away
// from exactly one known name is corrected to it (any other word between
// colons, ":note:" or ":error:", is meant as written); after rendering, known names become their glyph,
// or an image for the few that have none. A plain-text variant serves the
// terminal writer, and a reverse lookup names a glyph for heading ids.
//
// A shortcode is looked up as written first, so names that hold "-" or
// capitals in the table (":-1:", ":t-rex:") are found before normalising
// would turn them into names that do not exist.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/c_string.h"
#include "base/pass_result.h"
#include "base/skip_regions.h"
#include "base/text_edit.h"
#include "passes/source/emoji_table.h"
#include "passes/inline_extensions.h"

namespace druvo {

namespace {

constexpr size_t npos = std::string_view::npos;

// A shortcode's closing colon lies fewer than this many bytes after its
// opening one.
constexpr size_t kCandidateReach = 50;
constexpr size_t kNormalisedMaximum = 63;
constexpr size_t kLongestRow = 31;

// ---- Candidates -------------------------------------------------------------

// At a colon: the offset of the colon that closes a shortcode opened here, or
// npos. Names hold no blanks or line breaks, and neither colon touches a
// letter or digit on its outer side (so "10:30:45" and "word:smile:" are not
// shortcodes).
size_t candidate_close(std::string_view text, size_t open) {
    if (open > 0 && is_ascii_alnum(text[open - 1])) return npos;
    const size_t reach = std::min(text.size(), open + kCandidateReach);
    for (size_t at = open + 1; at < reach; ++at) {
        const char c = text[at];
        if (c == ':') {
            if (at == open + 1) return npos;
            if (at + 1 < text.size() && is_ascii_alnum(text[at + 1])) return npos;
            return at;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return npos;
    }
    return npos;
}

// A colon adjoining a shortcode must belong to a neighbouring one
// (":smile::tada:"); otherwise the colons join the parts of a name, as in
// "v8::Date::New". `previous_close` is the closing colon of the candidate
// before, or npos.
bool stands_apart(std::string_view text, size_t open, size_t close, size_t previous_close) {
    if (open > 0 && text[open - 1] == ':' && previous_close + 1 != open) return false;
    return close + 1 >= text.size() || text[close + 1] != ':' ||
           candidate_close(text, close + 1) != npos;
}

// Table rules such as ":---:" look like shortcodes.
bool is_rule(std::string_view name) {
    return name.find_first_not_of("-|") == npos;
}

std::string lower_cased(std::string_view name) {
    std::string lower(name);
    for (char &c : lower) c = ascii_lower(c);
    return lower;
}

// Lower case with "_" between words, colons dropped, at most 63 bytes.
std::string normalised(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (out.size() == kNormalisedMaximum) break;
        if (c == ':') continue;
        out += c == '-' ? '_' : ascii_lower(c);
    }
    return out;
}

// The row of a name as written, else lower-cased, else normalised.
const EmojiRow *find_shortcode(std::string_view name) {
    if (const EmojiRow *row = emoji_lookup(name)) return row;
    const std::string lower = lower_cased(name);
    if (const EmojiRow *row = emoji_lookup(lower)) return row;
    return emoji_lookup(normalised(name));
}

// ---- Nearest name -----------------------------------------------------------

// Whether `typed` is `name` with one typing slip: two neighbouring bytes
// swapped (in a name of four bytes or more), or, in a name of five or more,
// a doubled letter typed once or a letter typed twice. Other edits turn
// words into shortcodes too often ("node" into "nose", "test" into "tent",
// "windows" into "window") to be read as slips.
bool is_slip_of(std::string_view typed, std::string_view name) {
    size_t head = 0;
    while (head < typed.size() && head < name.size() && typed[head] == name[head]) ++head;
    if (typed.size() == name.size()) {
        return typed.size() >= 4 && head + 1 < typed.size() && typed[head] == name[head + 1] &&
               typed[head + 1] == name[head] && typed.substr(head + 2) == name.substr(head + 2);
    }
    if (typed.size() < 5) return false;
    const std::string_view longer = typed.size() > name.size() ? typed : name;
    const std::string_view shorter = typed.size() > name.size() ? name : typed;
    if (longer.size() != shorter.size() + 1 || longer.substr(head + 1) != shorter.substr(head)) {
        return false;
    }
    const char extra = longer[head];
    return (head > 0 && longer[head - 1] == extra) ||
           (head + 1 < longer.size() && longer[head + 1] == extra);
}

// The rows ordered by name length, then table order: a name is compared only
// with the rows one byte shorter, as long, or one byte longer.
struct RowsByLength {
    std::vector<const EmojiRow *> rows;
    size_t first[kLongestRow + 2] = {};  // the first row of each length
};

const RowsByLength &rows_by_length() {
    static const RowsByLength rows = [] {
        RowsByLength built;
        for (const EmojiRow &row : emoji_table()) built.rows.push_back(&row);
        std::stable_sort(built.rows.begin(), built.rows.end(), [](const auto *a, const auto *b) {
            return a->name().size() < b->name().size();
        });
        size_t at = 0;
        for (size_t length = 0; length <= kLongestRow + 1; ++length) {
            while (at < built.rows.size() && built.rows[at]->name().size() < length) ++at;
            built.first[length] = at;
        }
        return built;
    }();
    return rows;
}

// ---- Markdown and plain text ------------------------------------------------

// The shortcode fills a table cell: only blanks lie between it and a "|" or
// the line's edge on each side, and a "|" on at least one.
bool is_whole_table_cell(std::string_view line, size_t open, size_t end) {
    while (open > 0 && is_blank(line[open - 1])) --open;
    while (end < line.size() && is_blank(line[end])) ++end;
    const bool pipe_before = open > 0 && line[open - 1] == '|';
    const bool pipe_after = end < line.size() && line[end] == '|';
    return (pipe_before || open == 0) && (pipe_after || end == line.size()) &&
           (pipe_before || pipe_after);
}

// Where a shortcode, a code span or math may start.
constexpr ByteSet kShortcodeOrCode(":`$");
constexpr ByteSet kShortcodeOrCodeOrBackslash(":`$\\");

// Walks the shortcodes of Markdown or plain text outside code (see
// CodeLines), code spans and math. `handle(line, open, close)` gets each one
// that is not a table rule, with offsets into the text.
template <class Handle>
void for_each_text_shortcode(std::string_view text, Handle &&handle) {
    LineReader lines(text, false);
    CodeLines code;
    CodeSpanFinder spans(text);
    MathSpans math(text);
    const ByteSet &stops = math.reads_backslash() ? kShortcodeOrCodeOrBackslash : kShortcodeOrCode;
    Line line;
    size_t resume = 0;  // past a code span or math that ran over several lines
    while (lines.next(line)) {
        if (code.is_code(line.content)) continue;
        const size_t line_end = line.start + line.content.size();
        for (size_t at = std::max(line.start, resume); at < line_end;) {
            const size_t next = stops.find(text.substr(0, line_end), at);
            if (next == npos) break;
            at = next;
            if (text[at] == '`') {
                const size_t end = spans.span_end(at);
                at = end != npos ? end : at + run_length(text, at, '`');
                resume = at;
                continue;
            }
            if (text[at] == '$' || text[at] == '\\') {
                const size_t end = math.span_end(at);
                at = end != npos ? end : at + 1;
                resume = at;
                continue;
            }
            const size_t close = candidate_close(text, at);
            if (close == npos || close >= line_end) {
                ++at;
                continue;
            }
            if (!is_rule(text.substr(at + 1, close - at - 1))) handle(line, at, close);
            at = close + 1;
        }
    }
}

class Autocorrection {
public:
    explicit Autocorrection(std::string_view text) : text_(text), edit_(text) {}

    PassResult run() {
        for_each_text_shortcode(text_, [this](const Line &line, size_t open, size_t close) {
            correct(line, open, close);
        });
        return edit_.finish();
    }

private:
    void correct(const Line &line, size_t open, size_t close) {
        const std::string_view name = text_.substr(open + 1, close - open - 1);
        if (emoji_lookup(name) != nullptr) return;
        // "Foo::Bar::Baz" and "a::b:" are names and paths, not shortcodes.
        if (open > 0 && text_[open - 1] == ':') return;
        if (close + 1 < text_.size() && text_[close + 1] == ':') return;
        if (is_whole_table_cell(line.content, open - line.start, close + 1 - line.start)) return;
        const EmojiRow *row = find_shortcode(name);
        if (row == nullptr) row = nearest(normalised(name));
        if (row == nullptr || row->name() == name) return;
        edit_.replace(open, close + 1, ":" + std::string(row->name()) + ":");
    }

    // Documents tend to repeat a misspelling: each name is searched for once.
    const EmojiRow *nearest(const std::string &name) {
        const auto known = nearest_.find(name);
        if (known != nearest_.end()) return known->second;
        const EmojiRow *row = nearest_emoji_name(name);
        nearest_.emplace(name, row);
        return row;
    }

    std::string_view text_;
    TextEdit edit_;
    std::unordered_map<std::string, const EmojiRow *> nearest_;
};

PassResult replace_in_text(std::string_view text) {
    TextEdit edit(text);
    size_t previous_close = npos;
    for_each_text_shortcode(text, [&](const Line &, size_t open, size_t close) {
        if (!stands_apart(text, open, close, std::exchange(previous_close, close))) return;
        const EmojiRow *row = find_shortcode(text.substr(open + 1, close - open - 1));
        if (row != nullptr && !row->glyph().empty()) edit.replace(open, close + 1, row->glyph());
    });
    return edit.finish();
}

// ---- HTML -------------------------------------------------------------------

bool ends_tag_name(std::string_view html, size_t at) {
    return at >= html.size() || html[at] == ' ' || html[at] == '\t' || html[at] == '\n' ||
           html[at] == '>' || html[at] == '/';
}

// "<name" (any case) at `at`, the name ending there.
bool opens_element(std::string_view html, size_t at, std::string_view name) {
    if (at + 1 + name.size() > html.size()) return false;
    return ascii_iequals(html.substr(at + 1, name.size()), name) &&
           ends_tag_name(html, at + 1 + name.size());
}

// At "<" or "</": the heading level 1-6 of an h1-h6 tag, else 0.
int heading_level(std::string_view html, size_t name_at) {
    if (name_at + 2 > html.size() || ascii_lower(html[name_at]) != 'h') return 0;
    const char digit = html[name_at + 1];
    if (digit < '1' || digit > '6' || !ends_tag_name(html, name_at + 2)) return 0;
    return digit - '0';
}

// The next offset of `needle` at or after a position that only grows, found
// again only once the position passes the last answer.
class ForwardSearch {
public:
    ForwardSearch(std::string_view text, std::string_view needle) : text_(text), needle_(needle) {}
    size_t from(size_t at) {
        if (searched_ && at >= searched_from_ && (found_ == npos || found_ >= at)) return found_;
        searched_ = true;
        searched_from_ = at;
        found_ = find_text(text_, needle_, at);
        return found_;
    }

private:
    std::string_view text_;
    std::string_view needle_;
    bool searched_ = false;
    size_t searched_from_ = 0;
    size_t found_ = npos;
};

class HtmlReplacement {
public:
    explicit HtmlReplacement(std::string_view html)
        : html_(html),
          edit_(html),
          tags_(html),
          escaped_close_(html, "&gt;"),
          next_tag_(html, "<"),
          next_line_(html, "\n") {}

    PassResult run() {
        static constexpr ByteSet kTagEscapeOrShortcode("<&:");
        for (size_t at = kTagEscapeOrShortcode.find(html_); at != npos;
             at = kTagEscapeOrShortcode.find(html_, at)) {
            if (html_[at] == '<') {
                at = past_tag(at);
            } else if (html_[at] == '&') {
                at = past_escaped_tag(at);
            } else {
                at = replace_shortcode(at);
            }
        }
        return edit_.finish();
    }

private:
    // Tags, comments, the content of pre and code elements and math are
    // copied; a heading's tags are noted on the way.
    size_t past_tag(size_t at) {
        if (starts_with_at(html_, at, "<!--")) return html_comment_end(html_, at);
        if (starts_with_at(html_, at, "<span class=\"math ")) {
            // The TeX is escaped text: the element's first "</span>" closes it.
            const size_t end = find_text(html_, "</span>", at);
            return end == npos ? html_.size() : end + 7;
        }
        for (std::string_view element : {std::string_view("pre"), std::string_view("code")}) {
            if (!opens_element(html_, at, element)) continue;
            const std::string closing = "</" + std::string(element) + ">";
            const size_t end = find_text(html_, closing, at);
            return end == npos ? html_.size() : end + closing.size();
        }
        const bool closing = at + 1 < html_.size() && html_[at + 1] == '/';
        if (heading_level(html_, at + (closing ? 2 : 1)) != 0) in_heading_ = !closing;
        const size_t end = tags_.tag_end(at);
        return end == npos ? at + 1 : end;
    }

    // Text that shows a tag ("&lt;b :smile:&gt;") is copied up to its "&gt;"
    // when that comes before the next tag or line break.
    size_t past_escaped_tag(size_t at) {
        if (!starts_with_at(html_, at, "&lt;")) return at + 1;
        const size_t close = escaped_close_.from(at + 4);
        const size_t stop = std::min(next_tag_.from(at), next_line_.from(at));
        return close != npos && close < stop ? close + 4 : at + 4;
    }

    size_t replace_shortcode(size_t open) {
        const size_t close = candidate_close(html_, open);
        if (close == npos) return open + 1;
        const std::string_view name = html_.substr(open + 1, close - open - 1);
        const size_t previous_close = std::exchange(previous_close_, close);
        if (is_rule(name) || in_image_tag(open) ||
            !stands_apart(html_, open, close, previous_close)) {
            return close + 1;
        }
        const EmojiRow *row = find_shortcode(name);
        if (row == nullptr) return close + 1;
        if (!row->glyph().empty()) {
            edit_.replace(open, close + 1, row->glyph());
        } else {
            edit_.replace(open, close + 1, image_html(*row));
        }
        return close + 1;
    }

    // Within 50 bytes after an "<img" that no ">" has closed yet (a tag the
    // scanner could not read whole).
    bool in_image_tag(size_t open) const {
        const size_t stop = open > kCandidateReach ? open - kCandidateReach : 0;
        for (size_t at = open; at > stop; --at) {
            const char c = html_[at - 1];
            if (c == '>') return false;
            if (c == '<') return opens_element(html_, at - 1, "img");
        }
        return false;
    }

    std::string image_html(const EmojiRow &row) const {
        std::string html = "<img class=\"emoji\" src=\"";
        html += row.image();
        html += "\" alt=\":";
        html += row.name();
        html += in_heading_ ? ":\" style=\"height: 1em; width: auto; vertical-align: middle;\">"
                            : ":\" height=\"20\" width=\"20\" align=\"absmiddle\">";
        return html;
    }

    std::string_view html_;
    TextEdit edit_;
    HtmlTagScanner tags_;
    ForwardSearch escaped_close_;
    ForwardSearch next_tag_;
    ForwardSearch next_line_;
    size_t previous_close_ = npos;
    bool in_heading_ = false;
};

// Some colon is followed by another: the least a shortcode needs.
// Whether some ":name:" could be a shortcode or a misspelt one.
bool has_candidate(std::string_view text) {
    for (size_t open = text.find(':'); open != npos; open = text.find(':', open + 1)) {
        const size_t close = candidate_close(text, open);
        if (close != npos && !is_rule(text.substr(open + 1, close - open - 1))) return true;
    }
    return false;
}

// Whether some ":name:" names a row of the table: the replacement's quick
// test, so that pages full of colons ("Added in: v1") but without a
// shortcode are not read tag by tag.
bool has_known_shortcode(std::string_view text) {
    for (size_t open = text.find(':'); open != npos; open = text.find(':', open + 1)) {
        const size_t close = candidate_close(text, open);
        if (close == npos) continue;
        const std::string_view name = text.substr(open + 1, close - open - 1);
        if (!is_rule(name) && find_shortcode(name) != nullptr) return true;
    }
    return false;
}

char *to_c_string(const PassResult &result) {
    return result ? copy_to_c_string(*result) : nullptr;
}

}  // namespace

const EmojiRow *emoji_lookup(std::string_view name) {
    const std::span<const EmojiRow> table = emoji_table();
    const auto found = std::lower_bound(
        table.begin(), table.end(), name,
        [](const EmojiRow &row, std::string_view key) { return row.name() < key; });
    return found != table.end() && found->name() == name ? &*found : nullptr;
}

const EmojiRow *nearest_emoji_name(std::string_view name) {
    if (name.size() < 4 || name.find_first_not_of("0123456789") == npos) return nullptr;
    if (name.size() > kLongestRow + 1) return nullptr;
    const RowsByLength &rows = rows_by_length();
    const EmojiRow *found = nullptr;
    const size_t last = std::min(name.size() + 1, kLongestRow);
    for (size_t i = rows.first[name.size() - 1]; i < rows.first[last + 1]; ++i) {
        if (!is_slip_of(name, rows.rows[i]->name())) continue;
        // Two names as near show that the word is meant as written.
        if (found != nullptr) return nullptr;
        found = rows.rows[i];
    }
    return found;
}

namespace {

bool is_shortcode_name(std::string_view name) {
    if (name.empty() || name.size() > 31) return false;
    std::string lower(name);
    for (char &c : lower) c = ascii_lower(c);
    return emoji_lookup(lower) != nullptr;
}

}  // namespace

bool starts_with_shortcode(std::string_view text) {
    if (text.size() < 3 || text.front() != ':') return false;
    const size_t close = text.find(':', 1);
    return close != std::string_view::npos && is_shortcode_name(text.substr(1, close - 1));
}

bool ends_with_shortcode(std::string_view text) {
    if (text.size() < 3 || text.back() != ':') return false;
    const size_t open = text.rfind(':', text.size() - 2);
    return open != std::string_view::npos &&
           is_shortcode_name(text.substr(open + 1, text.size() - open - 2));
}

}  // namespace druvo

extern "C" {

char *druvo_autocorrect_emoji_names(const char *text) {
    if (druvo::is_empty(text)) return nullptr;
    const std::string_view view(text);
    if (!druvo::has_candidate(view)) return nullptr;
    return druvo::to_c_string(druvo::guarded([&] { return druvo::Autocorrection(view).run(); }));
}

char *druvo_replace_emoji(const char *html) {
    if (druvo::is_empty(html)) return nullptr;
    const std::string_view view(html);
    if (!druvo::has_known_shortcode(view)) return nullptr;
    return druvo::to_c_string(druvo::guarded([&] { return druvo::HtmlReplacement(view).run(); }));
}

char *druvo_replace_emoji_text(const char *text) {
    if (druvo::is_empty(text)) return nullptr;
    const std::string_view view(text);
    if (!druvo::has_known_shortcode(view)) return nullptr;
    return druvo::to_c_string(druvo::guarded([&] { return druvo::replace_in_text(view); }));
}

const char *druvo_find_emoji_name(const char *glyph, size_t length) {
    if (glyph == nullptr || length == 0) return nullptr;
    const std::string_view key(glyph, length);
    const std::span<const druvo::EmojiRow> table = druvo::emoji_table();
    const std::span<const std::uint16_t> index = druvo::emoji_glyph_index();
    const auto found = std::lower_bound(
        index.begin(), index.end(), key,
        [&](std::uint16_t row, std::string_view wanted) { return table[row].glyph() < wanted; });
    if (found == index.end() || table[*found].glyph() != key) return nullptr;
    return table[*found].name().data();
}

}  // extern "C"
