// Tables of contents built from the heading nodes of a parsed document.
#include "passes/html/toc.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

#include "base/ascii.h"
#include "base/c_string.h"
#include "passes/html/header_ids.h"
#include "base/html_escape.h"
#include "html/node_attributes.h"
#include "base/pass_result.h"
#include "base/tree_walk.h"

namespace {

using namespace std::string_view_literals;

constexpr int kLowestLevel = 1;
constexpr int kHighestLevel = 6;
// Marker levels are read with this ceiling so that long digit runs cannot
// overflow; anything above six is held to six later anyway.
constexpr int kLevelCeiling = 1000;

// What one heading contributes to the HTML block, the entry array and the Markdown list, all of
// which are built from these records rather than from the tree.
struct HeadingRecord {
    int level = 0;
    std::string text;     // plain, white space collapsed
    std::string id;       // as found: escaped when it came from the attribute string
    bool id_is_escaped = false;

    // The entry array and the Markdown list use this form. The HTML block uses id itself, because
    // references already in an attribute value must survive there.
    std::string plain_id() const { return id_is_escaped ? druvo::unescape_html_basic(id) : id; }
};

// Inclusive at both ends. level_range() builds ranges whose bounds lie within 1 to 6 and whose
// lower never exceeds upper.
struct LevelRange {
    int lower = kLowestLevel;
    int upper = kHighestLevel;

    bool contains(int level) const { return lower <= level && level <= upper; }
};

// When the bounds are reversed, the maximum wins and the range shrinks to that single level: 4 and
// 2 give 2 to 2. Out-of-range values are clamped, so 0 and 9 give 1 to 6.
LevelRange level_range(int min_level, int max_level) {
    const int lower = max_level < min_level ? max_level : min_level;
    return {std::clamp(lower, kLowestLevel, kHighestLevel),
            std::clamp(max_level, kLowestLevel, kHighestLevel)};
}

bool is_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A space is written only when another visible character follows, so runs become one space and
// trailing white space vanishes. "  A \n B " becomes "A B".
std::string collapse_white_space(std::string_view text) {
    std::string collapsed;
    collapsed.reserve(text.size());
    bool pending_space = false;
    for (char c : text) {
        if (is_white_space(c)) {
            // Leading white space leaves the flag false because nothing has been collected yet.
            pending_space = !collapsed.empty();
            continue;
        }
        if (pending_space) collapsed += ' ';
        pending_space = false;
        collapsed += c;
    }
    return collapsed;
}

// The value of id="…" in an attribute string, or empty. The name must start
// the string or follow white space so that data-id="…" does not count.
std::string_view attribute_id(std::string_view attributes) {
    constexpr auto name = "id=\""sv;
    // A rejected match moves the search on by one character, so a real id after a data-id is still
    // found.
    for (size_t at = attributes.find(name); at != std::string_view::npos;
         at = attributes.find(name, at + 1)) {
        if (at != 0 && !is_white_space(attributes[at - 1])) continue;
        const size_t value = at + name.size();
        const size_t close = attributes.find('"', value);
        // A value without its closing quote counts as no id, and record_for() then generates one.
        if (close == std::string_view::npos) return {};
        return attributes.substr(value, close - value);
    }
    return {};
}

// Takes ownership of a string from the heading helpers; NULL means they ran
// out of memory.
std::string take_c_string(char *result) {
    if (result == nullptr) throw std::bad_alloc();
    // The owner is set up before the copy is made, so the C string is released even if
    // constructing the std::string throws.
    const druvo::CString owned(result);
    return std::string(owned.get());
}

// An id given in the attributes is kept as written. A missing or empty one is generated from the
// collapsed text, so white space differences in the source do not reach the generator.
HeadingRecord record_for(cmark_node *heading, std::string_view attributes, int id_format) {
    HeadingRecord record;
    record.level = cmark_node_get_heading_level(heading);
    record.text = collapse_white_space(take_c_string(druvo_extract_heading_text(heading)));
    const std::string_view given = attribute_id(attributes);
    if (!given.empty()) {
        record.id = given;
        record.id_is_escaped = true;
    } else {
        record.id = take_c_string(druvo_generate_header_id(record.text.c_str(), id_format));
    }
    return record;
}

// Every heading in document order, except those marked no_toc.
std::vector<HeadingRecord> collect_headings(cmark_node *document, int id_format) {
    // Level filtering is left to the callers, because process_toc() must tell a document without
    // headings from one whose headings all fall outside the range.
    std::vector<HeadingRecord> records;
    for (cmark_node *node : druvo::headings_in(document)) {
        const std::string_view attributes = druvo::node_attributes(node);
        if (attributes.find("no_toc"sv) != std::string_view::npos) continue;
        records.push_back(record_for(node, attributes, id_format));
    }
    return records;
}

std::vector<HeadingRecord> headings_in_range(cmark_node *document, int id_format,
                                             LevelRange range) {
    std::vector<HeadingRecord> records = collect_headings(document, id_format);
    std::erase_if(records, [&](const HeadingRecord &r) { return !range.contains(r.level); });
    return records;
}

// ---- Markers in the rendered HTML ---------------------------------------------------

bool starts_with_ignoring_case(std::string_view text, size_t at, std::string_view prefix) {
    // The position must not exceed text.size(), or the unsigned subtraction would wrap and let the
    // substr call run past the end.
    return text.size() - at >= prefix.size() &&
           druvo::ascii_iequals(text.substr(at, prefix.size()), prefix);
}

// An opening tag "<name" followed by tab, line feed, space or ">".
bool opening_tag_at(std::string_view html, size_t at, std::string_view open) {
    if (!starts_with_ignoring_case(html, at, open)) return false;
    const size_t next = at + open.size();
    // The character after the name decides the match: it keeps "<codec>" from counting as code,
    // and a name cut off by the end of the HTML is no tag.
    if (next >= html.size()) return false;
    const char c = html[next];
    return c == '\t' || c == '\n' || c == ' ' || c == '>';
}

// Open <code> and <pre> elements, counted as the HTML is scanned forwards,
// and whether the scan stopped inside a tag (an attribute value).
class CodeTagBalance {
public:
    // Call this with adjoining, ascending ranges, as the counts and bracket positions carry over
    // from one call to the next. Tags are recognised by where they start, and their names may be
    // read beyond the end of the range. The loop also ends when nothing is found, since npos is
    // never below the end.
    void scan(std::string_view html, size_t from, size_t to) {
        const std::string_view chunk = html.substr(from, to - from);
        if (const size_t lt = chunk.rfind('<'); lt != std::string_view::npos) last_lt_ = from + lt;
        if (const size_t gt = chunk.rfind('>'); gt != std::string_view::npos) last_gt_ = from + gt;
        for (size_t at = html.find('<', from); at < to; at = html.find('<', at + 1)) {
            if (opening_tag_at(html, at, "<code"sv)) {
                ++code_;
            } else if (opening_tag_at(html, at, "<pre"sv)) {
                ++pre_;
            } else if (starts_with_ignoring_case(html, at, "</code>"sv)) {
                // A stray closing tag is ignored at zero. The counter is unsigned, so decrementing
                // it would wrap and make everything after it look like code.
                if (code_ > 0) --code_;
            } else if (starts_with_ignoring_case(html, at, "</pre>"sv)) {
                if (pre_ > 0) --pre_;
            }
        }
    }
    bool inside_code() const { return code_ > 0 || pre_ > 0; }
    // Inside a tag means that the latest "<" has no ">" after it. For a marker in <img
    // alt="{{TOC}}"> the last bracket seen is the opening one, so the answer is true.
    bool inside_tag() const { return last_lt_ && (!last_gt_ || *last_gt_ < *last_lt_); }

private:
    size_t code_ = 0;
    size_t pre_ = 0;
    // Offsets into the whole HTML, not into the scanned range, so that brackets from different
    // scans can be compared. Empty until the first such bracket is seen.
    std::optional<size_t> last_lt_;
    std::optional<size_t> last_gt_;
};

struct MarkerSpan {
    size_t start = 0;
    size_t end = 0;  // just past the closing "-->" or "}}"
};

// The first complete TOC marker outside code and outside tags (a block put
// into an attribute value would break the tag). A marker without its closing
// token is left alone.
std::optional<MarkerSpan> find_marker_outside_code(std::string_view html) {
    constexpr auto comment_open = "<!--TOC"sv;
    constexpr auto brace_open = "{{TOC"sv;
    CodeTagBalance balance;
    // Two separate cursors: scanned is how far tags have been counted, from is where the next
    // marker is searched. Counting resumes at the start of a skipped marker, so tags within or
    // after it are not missed.
    size_t scanned = 0;
    size_t from = 0;
    while (true) {
        const size_t comment = html.find(comment_open, from);
        const size_t brace = html.find(brace_open, from);
        // npos is the largest value, so the minimum picks whichever kind comes first, and is npos
        // only when neither is left.
        const size_t start = std::min(comment, brace);
        if (start == std::string_view::npos) return std::nullopt;
        const bool is_comment = start == comment;
        const std::string_view close = is_comment ? "-->"sv : "}}"sv;
        const size_t after_open = start + (is_comment ? comment_open : brace_open).size();
        const size_t close_at = html.find(close, after_open);

        balance.scan(html, scanned, start);
        scanned = start;
        if (!balance.inside_code() && !balance.inside_tag()) {
            if (close_at == std::string_view::npos) return std::nullopt;
            return MarkerSpan{start, close_at + close.size()};
        }
        // Continuing behind the rejected marker puts the search past start in either case, which
        // guarantees that the loop ends.
        from = close_at == std::string_view::npos ? after_open : close_at + close.size();
    }
}

// Reads a run of digits at `at`, moving past it.
std::optional<int> read_number(std::string_view text, size_t &at) {
    // No digit gives an empty result, which keeps "no level given" apart from a written 0. The
    // latter is raised to 1 later by level_range().
    if (at >= text.size() || !druvo::is_ascii_digit(text[at])) return std::nullopt;
    int value = 0;
    for (; at < text.size() && druvo::is_ascii_digit(text[at]); ++at) {
        // Capping at each step keeps the product small: from 1000, another 9 gives 10009, which is
        // cut back to 1000.
        value = std::min(kLevelCeiling, value * 10 + (text[at] - '0'));
    }
    return value;
}

// "max" or "min" followed, after anything that is not a digit, by a number.
std::optional<int> keyword_level(std::string_view marker, std::string_view keyword) {
    const size_t found = marker.find(keyword);
    if (found == std::string_view::npos) return std::nullopt;
    size_t at = found + keyword.size();
    while (at < marker.size() && !druvo::is_ascii_digit(marker[at])) ++at;
    return read_number(marker, at);
}

// The levels a marker asks for, settled against the caller's defaults.
LevelRange marker_range(std::string_view marker, int default_min, int default_max) {
    std::optional<int> min_level = keyword_level(marker, "min"sv);
    std::optional<int> max_level = keyword_level(marker, "max"sv);

    // ":2" or ":2-4" is read last and wins.
    if (const size_t colon = marker.find(':'); colon != std::string_view::npos) {
        size_t at = colon + 1;
        while (at < marker.size() && is_white_space(marker[at])) ++at;
        // "{{TOC:2-4}}" gives 2 to 4, and "{{TOC:2}}" gives 2 to 6 through the fallback below. If
        // no digit follows the colon, the keyword levels stand.
        if (const auto low = read_number(marker, at)) {
            min_level = low;
            // A digit must follow the hyphen because a comment marker closes with hyphens itself:
            // in "<!--TOC:2-->" the "-" after the 2 belongs to "-->" and starts no range.
            if (at + 1 < marker.size() && marker[at] == '-' &&
                druvo::is_ascii_digit(marker[at + 1])) {
                ++at;
                max_level = read_number(marker, at);
            }
        }
    }

    // Once a marker names one bound, the other opens up to the limit instead of using the caller's
    // default, so "{{TOC max=3}}" means 1 to 3. The defaults apply only when the marker names
    // neither.
    if (min_level && !max_level) max_level = kHighestLevel;
    if (max_level && !min_level) min_level = kLowestLevel;
    return level_range(min_level.value_or(default_min), max_level.value_or(default_max));
}

// Nested lists, one level deeper at most per item; every <li> and <ul> that
// is opened is closed in order.
std::string toc_block(const std::vector<HeadingRecord> &records, int lower) {
    std::string block = "<nav class=\"toc\">\n";
    int open = 0;
    for (const HeadingRecord &record : records) {
        const int wanted = record.level - lower + 1;
        // Skipped levels do not produce empty lists. With lower 2, the levels 2, 4, 2 want depths
        // 1, 3, 1: the second item opens just one list, and the third closes it again.
        if (open == 0 || wanted > open) {
            block += "<ul>\n";
            ++open;
        } else {
            // The previous item is closed first. Each deeper list that ends then also closes the
            // <li> that contained it.
            block += "</li>\n";
            for (; wanted < open; --open) block += "</ul>\n</li>\n";
        }
        block += "<li><a href=\"#";
        // The id may already contain character references from the attribute string, which must
        // not be escaped twice. The text is plain and gets the full escaping.
        block += druvo::escape_html_keeping_references(record.id);
        block += "\">";
        block += druvo::escape_html(record.text);
        block += "</a>";
    }
    for (; open > 0; --open) block += "</li>\n</ul>\n";
    block += "</nav>\n";
    return block;
}

std::optional<std::string> process_toc(std::string_view html, cmark_node *document,
                                       int id_format, int default_min, int default_max) {
    // The marker is looked up first so that the tree is walked only when there is something to
    // replace. Just the first eligible marker is handled.
    const std::optional<MarkerSpan> marker = find_marker_outside_code(html);
    if (!marker) return std::nullopt;
    std::vector<HeadingRecord> records = collect_headings(document, id_format);
    // Without any listed headings the marker stays in the output. If headings exist but none lies
    // in the range, the marker is replaced by an empty block instead.
    if (records.empty()) return std::nullopt;

    const LevelRange range = marker_range(
        html.substr(marker->start, marker->end - marker->start), default_min, default_max);
    std::erase_if(records, [&](const HeadingRecord &r) { return !range.contains(r.level); });

    // A marker that is a paragraph of its own takes the paragraph with it: a
    // <nav> block cannot stand inside <p>.
    size_t start = marker->start;
    size_t end = marker->end;
    constexpr auto open_p = "<p>"sv;
    constexpr auto close_p = "</p>\n"sv;
    // The size check comes first because the subtraction would wrap for a marker near the
    // beginning. For "<p>{{TOC}}</p>\n" the span 3 to 10 grows to 0 to 15. A paragraph with other
    // content fails the test and only the marker is replaced.
    if (start >= open_p.size() && html.substr(start - open_p.size(), open_p.size()) == open_p &&
        html.substr(end, close_p.size()) == close_p) {
        start -= open_p.size();
        end += close_p.size();
    }

    const std::string block = toc_block(records, range.lower);
    std::string result;
    result.reserve(html.size() + block.size());
    result.append(html.substr(0, start));
    result += block;
    result.append(html.substr(end));
    return result;
}

// ---- Escaped markers ------------------------------------------------------------------

constexpr auto kPlaceholderPrefix = "@DRUVO_ESCAPED_TOC_"sv;
// Digits allowed between the placeholder prefix and its closing "@".
constexpr size_t kPlaceholderDigitsLimit = 31;

// The store index of a placeholder whose digits start at `digits`, and the
// position just past its closing "@".
std::optional<std::pair<size_t, size_t>> placeholder_at(std::string_view html, size_t digits) {
    const size_t close =
        html.substr(digits, kPlaceholderDigitsLimit + 1).find('@');
    // The window covers 31 digits plus the "@", so a longer run finds no terminator and is
    // rejected. A position of 0 means that there are no digits at all.
    if (close == 0 || close == std::string_view::npos) return std::nullopt;
    size_t index = 0;
    for (char c : html.substr(digits, close)) {
        if (!druvo::is_ascii_digit(c)) return std::nullopt;
        // Saturates: any index this large is unknown anyway.
        const auto digit = static_cast<size_t>(c - '0');
        // The bound leaves room for any digit: up to it, index * 10 + 9 still fits. Once
        // saturated, the index stays at SIZE_MAX and fails the range check in
        // restore_escaped_toc_markers().
        index = index > (SIZE_MAX - 9) / 10 ? SIZE_MAX : index * 10 + digit;
    }
    return std::pair{index, digits + close + 1};
}

}  // namespace

extern "C" {

// On success the caller owns the array and releases it with druvo_toc_entries_free() and the
// returned count. NULL with a count of 0 stands for no headings as well as for failure. Exceptions
// are stopped here because the function has C linkage.
druvo_toc_entry *druvo_generate_toc_entries(cmark_node *document, int id_format, int min_level,
                                            int max_level, size_t *count) {
    if (count == nullptr) return nullptr;
    *count = 0;
    if (document == nullptr) return nullptr;
    try {
        const std::vector<HeadingRecord> records =
            headings_in_range(document, id_format, level_range(min_level, max_level));
        if (records.empty()) return nullptr;
        // Unescaping can throw, so all ids are prepared before the raw array exists. An exception
        // later would skip its release.
        std::vector<std::string> ids;
        ids.reserve(records.size());
        for (const HeadingRecord &record : records) ids.push_back(record.plain_id());

        // Zeroed memory matters for the cleanup below: a string that was never set is NULL, which
        // std::free accepts.
        auto *entries =
            static_cast<druvo_toc_entry *>(std::calloc(records.size(), sizeof(druvo_toc_entry)));
        if (entries == nullptr) return nullptr;
        for (size_t i = 0; i < records.size(); ++i) {
            entries[i].level = records[i].level;
            entries[i].text = druvo::copy_to_c_string(records[i].text);
            entries[i].id = druvo::copy_to_c_string(ids[i]);
            if (entries[i].text == nullptr || entries[i].id == nullptr) {
                // The count includes the current entry, since one of its two strings may have been
                // allocated.
                druvo_toc_entries_free(entries, i + 1);
                return nullptr;
            }
        }
        *count = records.size();
        return entries;
    } catch (...) {
        return nullptr;
    }
}

// A null document or one without matching headings gives an empty string; NULL is returned only on
// failure.
char *druvo_generate_toc_markdown(cmark_node *document, int id_format, int min_level,
                                  int max_level) {
    try {
        std::string list;
        if (document != nullptr) {
            const LevelRange range = level_range(min_level, max_level);
            for (const HeadingRecord &record : headings_in_range(document, id_format, range)) {
                // Indentation is relative to the lower bound of the range, not to the shallowest
                // heading present: with a range from 2, a level 4 item gets four spaces. Filtering
                // guarantees that the difference is not negative before the cast.
                list.append(2 * static_cast<size_t>(record.level - range.lower), ' ');
                list += "- [";
                list += record.text;
                list += "](#";
                list += record.plain_id();
                list += ")\n";
            }
        }
        return druvo::copy_to_c_string(list);
    } catch (...) {
        return nullptr;
    }
}

// Returns a new string even when nothing was replaced, so the caller can treat the result alike in
// both cases. The pipeline uses process_toc_pass() to avoid that copy.
char *druvo_process_toc(const char *html, cmark_node *document, int id_format, int min_level,
                        int max_level) {
    if (html == nullptr) return nullptr;
    try {
        if (document == nullptr) return druvo::copy_to_c_string(html);
        const std::optional<std::string> result =
            process_toc(html, document, id_format, min_level, max_level);
        return druvo::copy_to_c_string(result ? std::string_view(*result) : html);
    } catch (...) {
        return nullptr;
    }
}

// The count must be the one returned with the array, as the strings of exactly that many entries
// are released before the array.
void druvo_toc_entries_free(druvo_toc_entry *entries, size_t count) {
    if (entries == nullptr) return;
    for (size_t i = 0; i < count; ++i) {
        std::free(entries[i].text);
        std::free(entries[i].id);
    }
    std::free(entries);
}

}  // extern "C"

namespace druvo {

// With "\{\{TOC:2\}\}" the text receives "@DRUVO_ESCAPED_TOC_0@" and markers[0] holds "{{TOC:2}}".
// An empty result means the original text is to be used unchanged. Restoring has to wait until the
// TOC marker has been processed, since the parked text looks like a live marker.
std::optional<std::string> protect_escaped_toc_markers(std::string_view text,
                                                       EscapedTocMarkers &markers) {
    constexpr auto open = "\\{\\{TOC"sv;
    constexpr auto close = "\\}\\}"sv;
    markers.clear();
    try {
        std::string result;
        size_t copied = 0;
        for (size_t at = text.find(open); at != std::string_view::npos;
             at = text.find(open, copied)) {
            const size_t body = at + open.size();
            const size_t close_at = text.find(close, body);
            // An unclosed marker ends the search, as no later one could find a closing token
            // either. The tail is copied unchanged after the loop.
            if (close_at == std::string_view::npos) break;
            result.append(text.substr(copied, at - copied));
            result += kPlaceholderPrefix;
            // The number is the index the literal is about to receive, so it must be written
            // before the push_back.
            result += std::to_string(markers.size());
            result += '@';
            std::string literal = "{{TOC";
            literal.append(text.substr(body, close_at - body));
            literal += "}}";
            markers.push_back(std::move(literal));
            copied = close_at + close.size();
        }
        if (markers.empty()) return std::nullopt;
        result.append(text.substr(copied));
        return result;
    } catch (...) {
        // The caller keeps the original text in this case, so no parked markers may remain that
        // have no placeholder in it.
        markers.clear();
        return std::nullopt;
    }
}

std::optional<std::string> process_toc_pass(std::string_view html, cmark_node *document,
                                            int id_format, int min_level, int max_level) {
    if (document == nullptr) return std::nullopt;
    return guarded([&] { return process_toc(html, document, id_format, min_level, max_level); });
}

std::optional<std::string> restore_escaped_toc_markers(std::string_view html,
                                                       const EscapedTocMarkers &markers) {
    if (markers.empty()) return std::nullopt;
    try {
        std::string result;
        result.reserve(html.size());
        size_t copied = 0;
        for (size_t at = html.find(kPlaceholderPrefix); at != std::string_view::npos;) {
            const auto placeholder = placeholder_at(html, at + kPlaceholderPrefix.size());
            // Text that merely resembles a placeholder, or has an unknown index, stays in the
            // output: copied is not moved, so the next append includes it.
            if (!placeholder || placeholder->first >= markers.size()) {
                at = html.find(kPlaceholderPrefix, at + 1);
                continue;
            }
            result.append(html.substr(copied, at - copied));
            // The marker's text comes from the document: it must not become markup.
            result += escape_html(markers[placeholder->first]);
            copied = placeholder->second;
            // The search continues in the input behind the placeholder, so restored text is not
            // examined again. A placeholder that occurs twice is restored both times, because the
            // store is only read.
            at = html.find(kPlaceholderPrefix, copied);
        }
        result.append(html.substr(copied));
        return result;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace druvo
