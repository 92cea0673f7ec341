// Emoji shortcodes (":smile:"): before parsing, near-miss names are corrected
// to the nearest known name; after rendering, known names become their glyph,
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
#include <vector>

#include "core/ascii.h"
#include "core/c_string.h"
#include "core/pass_result.h"
#include "core/skip_regions.h"
#include "core/text_edit.h"
#include "inlines/emoji_table.h"
#include "inlines/inline_extensions.h"

namespace druvo {

namespace {

constexpr size_t npos = std::string_view::npos;

// A shortcode's closing colon lies fewer than this many bytes after its
// opening one.
constexpr size_t kCandidateReach = 50;
constexpr size_t kNormalisedMaximum = 63;
constexpr size_t kLongestRow = 31;
constexpr size_t kMaximumEdits = 4;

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

// One bit per character that names hold (a-z, 0-9, "_", "+", "-"); any other
// byte shares the last bit.
std::uint64_t character_set(std::string_view name) {
    std::uint64_t set = 0;
    for (char c : name) {
        unsigned bit = 39;
        if (c >= 'a' && c <= 'z') bit = static_cast<unsigned>(c - 'a');
        else if (c >= '0' && c <= '9') bit = 26 + static_cast<unsigned>(c - '0');
        else if (c == '_') bit = 36;
        else if (c == '+') bit = 37;
        else if (c == '-') bit = 38;
        set |= std::uint64_t{1} << bit;
    }
    return set;
}

// Whether more than `count` bits are set (without a population count, which
// is a library call on plain x86-64).
bool more_bits_than(std::uint64_t bits, size_t count) {
    for (size_t i = 0; i < count && bits != 0; ++i) bits &= bits - 1;
    return bits != 0;
}

// The rows ordered by name length, then table order, with each row's
// character set: the order in which the nearest-name search visits them.
struct RowsByLength {
    struct Entry {
        const EmojiRow *row;
        std::uint64_t characters;
    };
    std::vector<Entry> entries;
    size_t first[kLongestRow + 2] = {};  // the first entry of each length
};

const RowsByLength &rows_by_length() {
    static const RowsByLength rows = [] {
        RowsByLength built;
        for (const EmojiRow &row : emoji_table()) {
            built.entries.push_back({&row, character_set(row.name())});
        }
        std::stable_sort(built.entries.begin(), built.entries.end(),
                         [](const auto &a, const auto &b) {
                             return a.row->name().size() < b.row->name().size();
                         });
        size_t at = 0;
        for (size_t length = 0; length <= kLongestRow + 1; ++length) {
            while (at < built.entries.size() && built.entries[at].row->name().size() < length) ++at;
            built.first[length] = at;
        }
        return built;
    }();
    return rows;
}

// The Levenshtein distance of `a` and `b` (`b` at most 31 bytes), or
// limit + 1 as soon as it must exceed `limit`.
size_t bounded_distance(std::string_view a, std::string_view b, size_t limit) {
    const size_t gap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    if (gap > limit || b.size() > kLongestRow) return limit + 1;
    size_t previous[kLongestRow + 1];
    size_t current[kLongestRow + 1];
    for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        size_t row_minimum = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t substitute = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitute});
            row_minimum = std::min(row_minimum, current[j]);
        }
        if (row_minimum > limit) return limit + 1;
        std::copy(current, current + b.size() + 1, previous);
    }
    return std::min(previous[b.size()], limit + 1);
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

// Walks the shortcodes of Markdown or plain text outside fenced, indented and
// inline code. `handle(line, open, close)` gets each one that is not a table
// rule, with offsets into the text.
template <class Handle>
void for_each_text_shortcode(std::string_view text, Handle &&handle) {
    LineReader lines(text, false);
    FenceTracker fences;
    CodeSpanFinder spans(text);
    Line line;
    size_t resume = 0;  // past a code span that ran over several lines
    while (lines.next(line)) {
        if (fences.in_fence(line.content) || is_indented_code_outside_lists(line.content)) continue;
        const size_t line_end = line.start + line.content.size();
        for (size_t at = std::max(line.start, resume); at < line_end;) {
            const size_t next = text.substr(0, line_end).find_first_of(":`", at);
            if (next == npos) break;
            at = next;
            if (text[at] == '`') {
                const size_t end = spans.span_end(at);
                at = end != npos ? end : at + run_length(text, at, '`');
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
    for_each_text_shortcode(text, [&](const Line &, size_t open, size_t close) {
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
        for (size_t at = html_.find_first_of("<&:"); at != npos;
             at = html_.find_first_of("<&:", at)) {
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
    // Tags, comments and the content of pre and code elements are copied; a
    // heading's tags are noted on the way.
    size_t past_tag(size_t at) {
        if (starts_with_at(html_, at, "<!--")) return html_comment_end(html_, at);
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
        if (is_rule(name) || in_image_tag(open)) return close + 1;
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
    if (name.size() < 3 || name.find_first_not_of("0123456789") == npos) return nullptr;
    size_t limit = std::min((name.size() + 2) / 3, kMaximumEdits);
    if (name.size() > kLongestRow + limit) return nullptr;
    const RowsByLength &rows = rows_by_length();
    const std::uint64_t name_set = character_set(name);
    const EmojiRow *best = nullptr;
    // Shorter rows come first and table order within a length, so the first
    // row found at the smallest distance wins every tie: later rows compete
    // only when nearer.
    const size_t shortest = name.size() > limit ? name.size() - limit : 1;
    for (size_t length = shortest; length <= std::min(name.size() + limit, kLongestRow);
         ++length) {
        if (length + limit < name.size()) continue;  // the limit shrank
        for (size_t i = rows.first[length]; i < rows.first[length + 1]; ++i) {
            const RowsByLength::Entry &entry = rows.entries[i];
            // Each edit adds or removes at most one kind of character.
            if (more_bits_than(name_set & ~entry.characters, limit) ||
                more_bits_than(entry.characters & ~name_set, limit)) {
                continue;
            }
            const size_t distance = bounded_distance(name, entry.row->name(), limit);
            if (distance > limit) continue;
            best = entry.row;
            if (distance == 0) return best;
            limit = distance - 1;
        }
    }
    return best;
}

namespace {

// One-letter names (":x:", ":a:") stay alignment marks: a table writes a
// centred letter that way far more often than that emoji.
bool is_shortcode_name(std::string_view name) {
    if (name.size() < 2 || name.size() > 31) return false;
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
