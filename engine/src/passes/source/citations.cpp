/*
 * Turns citations in Markdown source into comment placeholders, and later turns those placeholders
 * in the HTML into author-year text and a reference list. The two stages share the citation
 * registry: the source pass reads each citation, records it there and writes only its keys into
 * the placeholder. Rendering decodes the keys, checks them against the registry and looks up their
 * bibliography entries, so it must run after the source pass and with the same registry. The
 * reference list is built from the same recorded citations, and its element ids match the links
 * that rendering writes. The C functions at the end check their arguments and pass results back as
 * allocated strings, with null for no result.
 */
#include "passes/source/citations.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/ascii.h"
#include "base/c_string.h"
#include "base/html_escape.h"
#include "base/pass_result.h"
#include "base/skip_regions.h"
#include "base/text_edit.h"
#include "options/flavour_gates.h"

namespace druvo {

namespace {

constexpr std::string_view kPlaceholderOpen = "<!--CITE:";
constexpr std::string_view kPlaceholderClose = "-->";
// Put before a placeholder that may start a line: a line starting with
// "<!--" would be read as an HTML block, losing the paragraph around it.
constexpr std::string_view kLineStartGuard = "<span data-druvo-cite></span>";

bool is_key_start(char c) { return is_ascii_alnum(c) || c == '_'; }
// The test for the null byte is needed because strchr also finds the terminator of its string,
// which would make a null byte a key character.
bool is_key_char(char c) {
    return is_key_start(c) || (c != '\0' && std::strchr("#$%&+-./:<>?~", c) != nullptr);
}

// ---- Reading the source -----------------------------------------------------

struct Item {
    std::string key;
    std::string locator;
    std::string suffix;
    bool suppress_author = false;
    // Byte offset in the source: of the opening bracket for the first item of a group, of its own
    // part for each later one.
    size_t position = 0;
};

// A citation or a group of them, and the source it replaces.
struct Found {
    std::vector<Item> items;
    // Set by the bare form alone, which holds exactly one item. It selects the placeholder without
    // parentheses.
    bool author_in_text = false;
    int kind = DRUVO_CITATION_PANDOC;
    // Offset just past the replaced source, where reading goes on.
    size_t end = 0;
};

// Sorts a piece after the key into locator or suffix. The words may stand anywhere in it, so "33"
// and "see section 3" are locators, while "emphasis added" is a suffix.
bool is_locator(std::string_view item) {
    if (!item.empty() && is_ascii_digit(item.front())) return true;
    for (std::string_view word : {"p.", "pp.", "chap.", "chapter", "sec.", "section"}) {
        if (item.find(word) != std::string_view::npos) return true;
    }
    return false;
}

bool is_cross_reference(std::string_view key) {
    for (std::string_view prefix : {"fig-", "sec-", "tbl-", "eq-"}) {
        if (key.starts_with(prefix)) return true;
    }
    return false;
}

// Tries to read one citation at a given offset. Each reader gives nothing when the text there does
// not fit and changes no state, so the forms can be tried one after another at the same offset.
class CitationReader {
public:
    CitationReader(std::string_view text, const druvo_options &options)
        : text_(text),
          pandoc_(flavour_gates(options.mode).pandoc_citations),
          cross_references_(options.quarto_xrefs) {}

    // At "[": a bracketed citation of any form the mode reads.
    std::optional<Found> bracketed(size_t at) {
        if (at > 0 && is_escape(text_, at - 1)) return std::nullopt;
        // Tried before the general group, which would also accept "[@RFC2119]" but give it the
        // ordinary kind. A key that is no standard falls through to the group below.
        if (pandoc_) {
            if (auto found = standard(at)) return found;
        }
        // This form is read in every mode; the forms with "@" need the Pandoc gate.
        if (auto found = multimarkdown(at)) return found;
        if (pandoc_) return pandoc_group(at);
        return std::nullopt;
    }

    // At "@": a bare citation, the author part of the sentence.
    std::optional<Found> bare(size_t at) {
        if (!pandoc_) return std::nullopt;
        if (at > 0) {
            const char before = text_[at - 1];
            // In an address such as "me@host" a letter comes before the "@", so it stays text.
            if (before != '(' && !is_c_space(before)) return std::nullopt;
            if (before == '(' && at > 1 && text_[at - 2] == ']') return std::nullopt;  // link
        }
        auto key = read_citation_key(text_, at + 1);
        if (!key || excluded(key->key)) return std::nullopt;
        Found found;
        found.author_in_text = true;
        Item item{std::move(key->key), {}, {}, false, at};
        found.end = key->end;
        size_t open = key->end;
        while (open < text_.size() && is_blank(text_[open])) ++open;
        // A bracket after at least one blank belongs to the citation: "@smith [p. 33]" is replaced
        // whole, with "p. 33" as the locator. In "@smith[p. 33]" only the key is taken.
        if (open > key->end && open < text_.size() && text_[open] == '[') {
            const size_t close = closing_bracket(open);
            const std::string_view inside =
                close == std::string_view::npos ? std::string_view{}
                                                : text_.substr(open + 1, close - open - 1);
            // A bracket that opens with one of these characters may be a citation or a footnote of
            // its own. The end then stays just after the key, so the main loop meets that bracket
            // separately.
            if (close != std::string_view::npos && !inside.empty() &&
                std::string_view("@-#^").find(inside.front()) == std::string_view::npos &&
                !ends_in_link(close)) {
                item.locator = std::string(inside);
                found.end = close + 1;
            }
        }
        found.items.push_back(std::move(item));
        return found;
    }

private:
    // `[@RFC2119]`, `[@?I-D.name]`, `[@-W3C.x;]`.
    std::optional<Found> standard(size_t at) {
        if (!starts_with_at(text_, at, "[@")) return std::nullopt;
        size_t p = at + 2;
        bool suppress = false;
        // The "?" and "!" marks are accepted and dropped; only "-" has an effect, leaving out the
        // author.
        if (p < text_.size() && (text_[p] == '?' || text_[p] == '-' || text_[p] == '!')) {
            suppress = text_[p] == '-';
            ++p;
        }
        const std::string_view rest = text_.substr(p);
        // A digit must follow the three letters, so "[@RFC2119]" is a standard and "[@RFCs]" is
        // left to the general group.
        const bool numbered = (rest.starts_with("BCP") || rest.starts_with("STD") ||
                               rest.starts_with("RFC")) &&
                              rest.size() > 3 && is_ascii_digit(rest[3]);
        if (!numbered && !rest.starts_with("I-D.") && !rest.starts_with("W3C.")) {
            return std::nullopt;
        }
        size_t end = p;
        while (end < text_.size() && (is_ascii_alnum(text_[end]) || text_[end] == '#' ||
                                      text_[end] == '-' || text_[end] == '.')) {
            ++end;
        }
        // The key stops before an optional ";". For "[@RFC2119]" at offset 0 the key spans offsets
        // 2 to 9, the "]" is at 9 and the citation ends at 10.
        const size_t key_end = end;
        if (end < text_.size() && text_[end] == ';') ++end;
        if (end >= text_.size() || text_[end] != ']' || ends_in_link(end)) return std::nullopt;
        Found found;
        found.kind = DRUVO_CITATION_STANDARD;
        found.items.push_back({std::string(text_.substr(p, key_end - p)), {}, {}, suppress, at});
        found.end = end + 1;
        return found;
    }

    // `[#key]`, with the bracket just before it, if any, as its locator.
    std::optional<Found> multimarkdown(size_t at) {
        if (!starts_with_at(text_, at, "[#")) return std::nullopt;
        auto key = read_citation_key(text_, at + 2);
        // The key must reach the bracket exactly. The key reader leaves out trailing punctuation,
        // so "[#key.]" is not a citation.
        if (!key || key->end >= text_.size() || text_[key->end] != ']') return std::nullopt;
        // "[#key]:" defines the work; "[#key](...)" is a link.
        const size_t after = key->end + 1;
        if (after < text_.size() && (text_[after] == ':' || text_[after] == '(')) {
            return std::nullopt;
        }
        Item item{std::move(key->key), {}, {}, false, at};
        // Looks back for the start of the preceding bracket without leaving the line. In "[p.
        // 5][#key]" the citation is at 6, the scan stops at 1, and the four bytes "p. 5" become
        // the locator.
        if (at > 0 && text_[at - 1] == ']') {
            size_t open = at - 1;
            while (open > 0 && std::strchr("[]\n", text_[open - 1]) == nullptr) --open;
            if (open > 0 && text_[open - 1] == '[') {
                item.locator = text_.substr(open, at - 1 - open);
            }
        }
        Found found;
        found.kind = DRUVO_CITATION_MULTIMARKDOWN;
        found.items.push_back(std::move(item));
        found.end = after;
        return found;
    }

    // `[@key]`, `[-@key, p. 4]`, `[@a; -@b, chap. 2]`: every part separated
    // by ";" must be a citation, and the whole bracket is replaced.
    std::optional<Found> pandoc_group(size_t at) {
        if (!starts_with_at(text_, at, "[@") && !starts_with_at(text_, at, "[-@")) {
            return std::nullopt;
        }
        const size_t close = closing_bracket(at);
        if (close == std::string_view::npos || ends_in_link(close)) return std::nullopt;
        Found found;
        size_t part = at + 1;
        // The last part ends at the bracket, which moves the start past it and ends the loop. In
        // "[@a;]" the second part is empty, so the group fails and the source stays as written.
        while (part <= close) {
            size_t part_end = text_.find(';', part);
            if (part_end == std::string_view::npos || part_end > close) part_end = close;
            auto item = group_item(part, part_end);
            if (!item) return std::nullopt;
            item->position = found.items.empty() ? at : item->position;
            found.items.push_back(std::move(*item));
            part = part_end + 1;
        }
        found.end = close + 1;
        return found;
    }

    // One part of a bracket, [from, to): "-@key", then ", item" pieces.
    std::optional<Item> group_item(size_t from, size_t to) {
        while (from < to && is_c_space(text_[from])) ++from;
        Item item;
        item.position = from;
        if (from < to && text_[from] == '-') {
            item.suppress_author = true;
            ++from;
        }
        if (from >= to || text_[from] != '@') return std::nullopt;
        // The view is cut at the end of the part but still starts at 0, so the key cannot run into
        // the next part and its end remains an offset in the full text.
        auto key = read_citation_key(text_.substr(0, to), from + 1);
        if (!key || excluded(key->key)) return std::nullopt;
        item.key = std::move(key->key);
        std::string_view rest = trim_c_space(text_.substr(key->end, to - key->end));
        if (rest.empty()) return item;
        // Without a comma the whole remainder is the suffix, and no locator is looked for.
        if (rest.front() != ',') {
            item.suffix = rest;
            return item;
        }
        rest.remove_prefix(1);
        // Goes through the pieces between commas. For "@a, p. 4, emphasis added" the locator
        // becomes "p. 4" and the suffix "emphasis added"; empty pieces are passed over.
        while (true) {
            const size_t comma = rest.find(',');
            const std::string_view piece = trim_c_space(rest.substr(0, comma));
            if (!piece.empty()) (is_locator(piece) ? item.locator : item.suffix) = piece;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        return item;
    }

    // With cross-references on, a key such as "fig-plot" is not a citation. The bare and group
    // forms ask this, and one such key in a group leaves the whole bracket as written.
    bool excluded(std::string_view key) const {
        return cross_references_ && is_cross_reference(key);
    }

    // A "]" followed by "(" or "[" closes a link's text, not a citation.
    bool ends_in_link(size_t close) const {
        return close + 1 < text_.size() && (text_[close + 1] == '(' || text_[close + 1] == '[');
    }

    // The "]" closing the "[" at `open`, within its paragraph and with no
    // other "[" before it (so that each byte is read by one search only).
    size_t closing_bracket(size_t open) const {
        for (size_t at = open + 1; at < text_.size(); ++at) {
            const char c = text_[at];
            if (c == ']') return at;
            if (c == '[') return std::string_view::npos;
            // The search looks at the line after each line end, so a bracket may run over several
            // lines but not over a blank one.
            if (c == '\n' && is_blank_line(line_at(text_, at + 1).content)) {
                return std::string_view::npos;
            }
        }
        return std::string_view::npos;
    }

    // A view of the caller's text, which must outlive the reader.
    std::string_view text_;
    bool pandoc_;
    bool cross_references_;
};

// Keys go into a comment: "%" is escaped so that "-" can be, where it would
// make "--" or stand first or last.
void append_placeholder_key(std::string &out, std::string_view key) {
    // The key "a--b" is written as "a%2D-b", and "-x" as "%2Dx". A bare "-" in front would be read
    // back as the mark of an omitted author. The separator ";" needs no escape, since the key
    // readers do not accept it. A new escape here must also be understood by
    // decode_placeholder_key.
    for (size_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        if (c == '%') {
            out += "%25";
        } else if (c == '-' && (i == 0 || i + 1 == key.size() || key[i + 1] == '-')) {
            out += "%2D";
        } else {
            out += c;
        }
    }
}

// `<!--CITE:key-->` for an author in the text; `<!--CITE:(a;-b)-->` for a
// parenthetical citation, "-" marking a key whose author is left out.
std::string placeholder(const Found &found) {
    std::string out(kPlaceholderOpen);
    if (found.author_in_text) {
        append_placeholder_key(out, found.items.front().key);
    } else {
        out += '(';
        for (size_t i = 0; i < found.items.size(); ++i) {
            if (i > 0) out += ';';
            if (found.items[i].suppress_author) out += '-';
            append_placeholder_key(out, found.items[i].key);
        }
        out += ')';
    }
    out += kPlaceholderClose;
    return out;
}

// Whether only blanks, quote markers and list markers precede `at` on its
// line, so that a placeholder there could start an HTML block.
bool may_start_block(std::string_view text, size_t at) {
    // Scans back to the line start: "> 1. @a" gives true, "see @a" false. A line such as "2024 @a"
    // also gives true, which costs nothing, as rendering removes the guard together with the
    // placeholder.
    while (at > 0 && text[at - 1] != '\n' && text[at - 1] != '\r') {
        const char c = text[at - 1];
        if (!is_blank(c) && !is_ascii_digit(c) && std::strchr(">-*+.)", c) == nullptr) {
            return false;
        }
        --at;
    }
    return true;
}

// Stores an absent field as null. The copy belongs to the citation, and druvo_citation_free
// releases it.
char *owned_or_null(const std::string &text) {
    return text.empty() ? nullptr : copy_to_c_string(text);
}

// Adds the citations of `found` to the registry (newest first); false when
// memory ran out, and then the source is kept as written.
bool record(druvo_citation_registry &registry, const Found &found) {
    for (const Item &item : found.items) {
        druvo_citation *citation = druvo_citation_new(item.key.c_str(), found.kind);
        if (citation == nullptr) return false;
        citation->locator = owned_or_null(item.locator);
        citation->suffix = owned_or_null(item.suffix);
        citation->suppress_author = item.suppress_author;
        citation->author_in_text = found.author_in_text;
        citation->position = static_cast<int>(item.position);
        // Putting each item in front reverses the source order: "[@a; @b]" leaves b before a. Code
        // that needs source order must walk the list backwards.
        citation->next = registry.citations;
        registry.citations = citation;
        ++registry.count;
    }
    return true;
}

// The cheap test: an "@" where a citation may start, or "[#", outside
// fenced code.
bool may_hold_citation(std::string_view text, bool pandoc) {
    FencedBlocks fences(text);
    if (pandoc) {
        for (size_t at = text.find('@'); at != std::string_view::npos;
             at = text.find('@', at + 1)) {
            // At offset 0 the missing byte counts as a space, since a bare citation may open the
            // text. The "[" and "-" cover "[@" and "[-@"; later parts of a group need no test, as
            // its first part already passes. A new form in the reader must pass here too, or texts
            // holding only that form are skipped.
            const char before = at > 0 ? text[at - 1] : ' ';
            if ((before == '(' || before == '[' || before == '-' || is_c_space(before)) &&
                !fences.contains(at)) {
                return true;
            }
        }
    }
    // Searched in every mode, because the reader takes this form in every mode.
    for (size_t at = find_text(text, "[#"); at != std::string_view::npos;
         at = find_text(text, "[#", at + 1)) {
        if (!fences.contains(at)) return true;
    }
    return false;
}

// Where a citation, or text it must pass over, may start.
constexpr ByteSet kCitationStops("\\`<[@");

// Walks the lines outside code blocks and jumps from one stop byte to the next. Each case sets how
// far to move on, and a citation is recorded and replaced on the spot. Gives nothing when the
// cheap test finds no candidate.
PassResult process_citations(std::string_view text, druvo_citation_registry &registry,
                             const druvo_options &options) {
    const bool pandoc = flavour_gates(options.mode).pandoc_citations;
    if (!may_hold_citation(text, pandoc)) return std::nullopt;

    CitationReader reader(text, options);
    TextEdit edit(text);
    CodeBlockLines code;
    CodeSpanFinder spans(text);
    HtmlTagScanner tags(text);
    LineReader lines(text, false);
    Line line;
    size_t resume = 0;  // past a span, tag or citation that ran over a line end
    while (lines.next(line)) {
        // The code test comes first, so it is given every line in turn, even those that an earlier
        // span or citation has already passed.
        if (code.is_code(line.content) || line.end() <= resume) continue;
        const size_t stop = line.start + line.content.size();
        size_t at = std::max(line.start, resume);
        while (at < stop) {
            // The view starts at the beginning of the text, not of the line, so that offsets need
            // no conversion. It stops at the line's end to keep the search on this line; a failed
            // search gives the largest value, which the minimum turns into the stop.
            const std::string_view line_text(text.data(), stop);
            at = std::min(kCitationStops.find(line_text, at), stop);
            if (at == stop) break;
            size_t next = at + 1;
            std::optional<Found> found;
            switch (text[at]) {
                case '\\':
                    // Steps over the escaped byte as well, so the bracket in "\[@a]" is not tried
                    // as a citation.
                    if (is_escape(text, at)) next = at + 2;
                    break;
                case '`': {
                    const size_t end = spans.span_end(at);
                    // A closed span is skipped whole, even onto a later line. An unclosed run is
                    // skipped as one, so that its later backticks are not taken for a shorter
                    // opener.
                    next = end != std::string_view::npos ? end : at + run_length(text, at, '`');
                    break;
                }
                case '<': {
                    size_t end = starts_html_tag(text, at) ? tags.tag_end(at)
                                                           : std::string_view::npos;
                    // What is neither a tag nor an autolink is text, and reading goes on at the
                    // next byte.
                    if (end == std::string_view::npos) end = angle_autolink_end(text, at);
                    if (end != std::string_view::npos) next = end;
                    break;
                }
                case '[':
                    // When this finds nothing, the next byte is tried, so in "[see @a]" the "@"
                    // can still be read as a bare citation.
                    found = reader.bracketed(at);
                    break;
                default:
                    found = reader.bare(at);
                    break;
            }
            // Recording comes first because rendering drops any placeholder whose key is not in
            // the registry. If recording fails, the source text must therefore stay.
            if (found && record(registry, *found)) {
                std::string replacement = placeholder(*found);
                if (may_start_block(text, at)) replacement.insert(0, kLineStartGuard);
                edit.replace(at, found->end, replacement);
                next = found->end;
            }
            at = next;
        }
        // A span, tag or citation may have moved past this line's end. Keeping the furthest offset
        // stops the following lines from reading those bytes again.
        resume = std::max(resume, at);
    }
    return edit.finish();
}

// ---- Rendering ----------------------------------------------------------------

struct PlaceholderItem {
    std::string key;
    bool suppress_author = false;
};

// Reverses append_placeholder_key: "%2D" gives 2 * 16 + 13 = 45, the code of "-". An empty key or
// a "%" without two hex digits makes the whole placeholder invalid.
std::optional<std::string> decode_placeholder_key(std::string_view encoded) {
    std::string key;
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            key += encoded[i];
        } else if (i + 2 < encoded.size() && is_hex_digit(encoded[i + 1]) &&
                   is_hex_digit(encoded[i + 2])) {
            key += static_cast<char>(hex_digit_value(encoded[i + 1]) * 16 +
                                     hex_digit_value(encoded[i + 2]));
            i += 2;
        } else {
            return std::nullopt;
        }
    }
    if (key.empty()) return std::nullopt;
    return key;
}

// The citations a placeholder's text names, or nothing when it is not one
// of ours.
std::optional<std::vector<PlaceholderItem>> read_placeholder(std::string_view body,
                                                             bool &author_in_text) {
    std::vector<PlaceholderItem> items;
    // Parentheses alone tell the two forms apart, which works because the key readers accept no
    // parentheses. This output is set even when nothing is returned.
    author_in_text = !(body.size() >= 2 && body.front() == '(' && body.back() == ')');
    if (author_in_text) {
        auto key = decode_placeholder_key(body);
        if (!key) return std::nullopt;
        items.push_back({std::move(*key), false});
        return items;
    }
    body = body.substr(1, body.size() - 2);
    while (true) {
        const size_t semicolon = body.find(';');
        std::string_view part = body.substr(0, semicolon);
        PlaceholderItem item;
        // A "-" here can only be the mark of an omitted author, as one that starts the key itself
        // was written "%2D". So "(a;-b)" gives a, and b without its author.
        if (part.starts_with('-')) {
            item.suppress_author = true;
            part.remove_prefix(1);
        }
        auto key = decode_placeholder_key(part);
        if (!key) return std::nullopt;
        item.key = std::move(*key);
        items.push_back(std::move(item));
        if (semicolon == std::string_view::npos) break;
        body.remove_prefix(semicolon + 1);
    }
    return items;
}

bool has_text(const char *field) { return !is_empty(field); }

// The author-year text of one citation, escaped.
std::string citation_text(const PlaceholderItem &item, const druvo_bibliography_entry *entry,
                          bool author_in_text) {
    // Both flags are false without an entry, so the entry is read below only where it exists. With
    // author Smith and year 2004 the results are "Smith (2004)" in the text, "Smith 2004" in
    // parentheses and "2004" with the author left out. The outer parentheses of a group are added
    // by the caller.
    const bool author = entry != nullptr && has_text(entry->author);
    const bool year = entry != nullptr && has_text(entry->year);
    if (author_in_text) {
        if (author && year) {
            return escape_html(entry->author) + " (" + escape_html(entry->year) + ")";
        }
        return author ? escape_html(entry->author) : escape_html(item.key);
    }
    if (item.suppress_author) return year ? escape_html(entry->year) : escape_html(item.key);
    if (author && year) return escape_html(entry->author) + " " + escape_html(entry->year);
    // Inside parentheses an author without a year is not enough and falls through to the key,
    // whereas in the text the author alone is used.
    if (year && !author) return escape_html(entry->year);
    return escape_html(item.key);
}

// First entry of each id.
std::unordered_map<std::string_view, const druvo_bibliography_entry *> entries_by_id(
    const druvo_bibliography_registry *bibliography) {
    // The map's keys are views of the entries' own ids, so it must not outlive the bibliography. A
    // null bibliography gives an empty map, and callers need no test of their own.
    std::unordered_map<std::string_view, const druvo_bibliography_entry *> entries;
    if (bibliography == nullptr) return entries;
    for (const druvo_bibliography_entry *entry = bibliography->entries; entry != nullptr;
         entry = entry->next) {
        if (entry->id != nullptr) entries.emplace(entry->id, entry);
    }
    return entries;
}

// Whether offsets, asked in increasing order, lie inside an <a> element: a
// citation there is not made a link, as links do not nest.
class LinkDepth {
public:
    bool inside(std::string_view html, size_t at) {
        // Counts only the tags between the last offset asked and this one, so all calls together
        // read the HTML once. Asking for a smaller offset would not undo tags already counted. A
        // failed search gives the largest value and ends the loop.
        for (size_t tag = html.find('<', read_); tag < at; tag = html.find('<', tag + 1)) {
            // Four bytes are enough for both tests, and the space or ">" after the "a" keeps tags
            // such as abbr from counting as links.
            const std::string_view rest = html.substr(tag, 4);
            if (rest.starts_with("<a ") || rest.starts_with("<a>")) {
                ++depth_;
            } else if (rest == "</a>" && depth_ > 0) {
                --depth_;
            }
        }
        read_ = std::max(read_, at);
        return depth_ > 0;
    }

private:
    size_t read_ = 0;
    int depth_ = 0;
};

// Replaces placeholders using lookup tables built once from the registry. The tables hold views
// and pointers into the registry, which must stay unchanged and alive while the renderer is used.
class CitationRenderer {
public:
    CitationRenderer(const druvo_citation_registry &registry, bool link)
        : entries_(entries_by_id(registry.bibliography)), link_(link) {
        for (const druvo_citation *c = registry.citations; c != nullptr; c = c->next) {
            if (c->key != nullptr) cited_.insert(c->key);
        }
    }

    // Placeholders in markup become elements; escaped ones, which the
    // parser leaves in image descriptions and link titles, become the
    // citation's plain text.
    std::string render(std::string_view html) const {
        std::string out = replace(html, kPlaceholderOpen, kPlaceholderClose, kLineStartGuard, true);
        constexpr std::string_view escaped_open = "&lt;!--CITE:";
        // The second pass works on the output of the first and is skipped when no escaped
        // placeholder is left.
        if (find_rare(out, escaped_open) == std::string::npos) return out;
        return replace(out, escaped_open, "--&gt;", escape_html(kLineStartGuard), false);
    }

private:
    std::string replace(std::string_view html, std::string_view open, std::string_view close,
                        std::string_view guard, bool markup) const {
        std::string out;
        out.reserve(html.size() + html.size() / 8);
        // Everything before this offset has been copied or replaced; the next search starts there
        // too.
        size_t copied = 0;
        LinkDepth links;
        for (size_t at = find_rare(html, open); at != std::string_view::npos;
             at = find_rare(html, open, at)) {
            const bool in_link = links.inside(html, at);
            const size_t body_start = at + open.size();
            const size_t end = find_text(html, close, body_start);
            if (end == std::string_view::npos) break;  // copied as text
            size_t from = at;
            // The guard is removed only if it lies wholly in text not yet copied. The first
            // comparison also keeps the subtraction below from wrapping around near the start.
            if (from >= copied + guard.size() &&
                html.substr(from - guard.size(), guard.size()) == guard) {
                from -= guard.size();
            }
            out.append(html.substr(copied, from - copied));
            copied = end + close.size();
            at = copied;
            std::string_view body = html.substr(body_start, end - body_start);
            std::string unescaped;
            // Escaping has changed keys that hold "&", "<" or ">", so it is undone before
            // decoding. The string is a separate variable because the view must point at bytes
            // that live until the call below.
            if (!markup) body = unescaped = unescape_html_basic(body);
            out += citation(body, markup, in_link);
        }
        out.append(html.substr(copied));
        return out;
    }

    // What a placeholder's text becomes; nothing when it names a key that
    // was not cited here.
    std::string citation(std::string_view body, bool markup, bool in_link) const {
        bool author_in_text = false;
        auto items = read_placeholder(body, author_in_text);
        if (!items) return {};
        // All keys are checked before any text is built, so one unknown key drops the whole group
        // instead of leaving part of it.
        for (const auto &item : *items) {
            if (!cited_.contains(item.key)) return {};
        }
        std::string text;
        std::string keys;
        for (const auto &item : *items) {
            if (!text.empty()) text += "; ";
            text += citation_text(item, entry_of(item.key), author_in_text);
            if (!keys.empty()) keys += ' ';
            keys += escape_html(item.key);
        }
        // A group of two such as "[@a; -@b]" becomes "(Smith 2004; 2010)".
        if (!author_in_text) text = "(" + text + ")";
        // This text is still HTML-escaped, because it lands inside an attribute value.
        if (!markup) return text;
        // A group becomes a single link to the entry of its first key, while data-cites names all
        // its keys separated by spaces. The target must keep the "ref-" form that reference_list
        // gives its ids.
        if (link_ && !in_link) {
            return "<a href=\"#ref-" + escape_html(items->front().key) +
                   "\" class=\"citation\" data-cites=\"" + keys + "\">" + text + "</a>";
        }
        return "<span class=\"citation\" data-cites=\"" + keys + "\">" + text + "</span>";
    }

    const druvo_bibliography_entry *entry_of(const std::string &key) const {
        auto found = entries_.find(key);
        return found == entries_.end() ? nullptr : found->second;
    }

    std::unordered_set<std::string_view> cited_;
    std::unordered_map<std::string_view, const druvo_bibliography_entry *> entries_;
    bool link_;
};

// ---- The reference list -------------------------------------------------------

std::string entry_text(const druvo_bibliography_entry &entry) {
    std::string text;
    // Appends a field with its separator, or nothing when the field is empty. The separator is
    // also left out at the start, so an entry without an author begins directly with its year or
    // title.
    auto add = [&](const char *field, std::string_view separator, std::string_view open,
                   std::string_view close) {
        if (!has_text(field)) return;
        if (!text.empty()) text += separator;
        text += open;
        text += escape_html(field);
        text += close;
    };
    // With every field set this gives, for example, "Smith 2004. On Trees. Journal 12: 3-9.
    // Press", with the title and the container title emphasised. The order of the calls is the
    // order in the output.
    add(entry.author, "", "", "");
    add(entry.year, " ", "", "");
    add(entry.title, ". ", "<em>", "</em>");
    add(entry.container_title, ". ", "<em>", "</em>");
    add(entry.volume, " ", "", "");
    add(entry.pages, ": ", "", "");
    add(entry.publisher, ". ", "", "");
    return text;
}

// Builds the list from cited entries only and gives nothing when the list is suppressed, no
// entries are loaded or no citation matches one. Entries follow the registry's list, newest
// citation first.
std::optional<std::string> reference_list(const druvo_citation_registry &registry,
                                          const druvo_options &options) {
    if (options.suppress_bibliography || registry.bibliography == nullptr ||
        registry.bibliography->entries == nullptr) {
        return std::nullopt;
    }
    const auto entries = entries_by_id(registry.bibliography);
    std::unordered_set<const druvo_bibliography_entry *> listed;
    std::string out;
    for (const druvo_citation *c = registry.citations; c != nullptr; c = c->next) {
        if (c->key == nullptr) continue;
        auto found = entries.find(c->key);
        // The set holds entry pointers, so a work cited several times is listed once. The
        // insertion runs only for a key that was found.
        if (found == entries.end() || !listed.insert(found->second).second) continue;
        out += "<div id=\"ref-" + escape_html(c->key) + "\" class=\"csl-entry\">";
        out += entry_text(*found->second);
        out += "</div>\n";
    }
    if (out.empty()) return std::nullopt;
    return "<div id=\"refs\" class=\"references csl-bib-body\">\n" + out + "</div>\n";
}

// Whether `at` lies inside a <code> element (a sample of the marker).
bool inside_code(std::string_view html, size_t at) {
    // Compares the last opening and the last closing tag before the offset: the offset is inside
    // when the opening one comes later or nothing closes it.
    const std::string_view before = html.substr(0, at);
    const size_t open = before.rfind("<code");
    if (open == std::string_view::npos) return false;
    const size_t closed = before.rfind("</code>");
    return closed == std::string_view::npos || closed < open;
}

// Tries the places in a fixed order and uses the first that fits: the comment marker, a
// "{backmatter}" outside code, an existing holder element, then the end of the document.
std::string insert_reference_list(std::string_view html, const std::string &list) {
    // Replaces the range by the list. With equal offsets nothing is removed and the list is only
    // inserted.
    auto spliced = [&](size_t from, size_t to) {
        std::string out(html.substr(0, from));
        out += list;
        out += html.substr(to);
        return out;
    };
    constexpr std::string_view marker = "<!-- REFERENCES -->";
    if (size_t at = find_text(html, marker); at != std::string_view::npos) {
        return spliced(at, at + marker.size());
    }
    constexpr std::string_view backmatter = "{backmatter}";
    for (size_t at = find_rare(html, backmatter); at != std::string_view::npos;
         at = find_rare(html, backmatter, at + 1)) {
        if (inside_code(html, at)) continue;
        // A paragraph of its own is replaced whole: a <div> cannot sit in a <p>.
        const size_t end = at + backmatter.size();
        if (at >= 3 && html.substr(at - 3, 3) == "<p>" && html.substr(end).starts_with("</p>")) {
            return spliced(at - 3, end + 4);
        }
        return spliced(at, end);
    }
    constexpr std::string_view refs = "<div id=\"refs\">";
    if (size_t at = find_text(html, refs); at != std::string_view::npos) {
        const size_t inner = at + refs.size();
        const size_t close = find_text(html, "</div>", inner);
        if (close != std::string_view::npos) {
            // An empty holder is replaced, so that no two elements share its id.
            if (trim_c_space(html.substr(inner, close - inner)).empty()) {
                // The 6 is the length of the closing tag, so the holder goes away whole.
                return spliced(at, close + 6);
            }
            // A holder with content keeps it, and the list goes in just before the closing tag.
            return spliced(close, close);
        }
    }
    std::string out(html);
    // Starts the list on a line of its own; an empty document gets no leading line break.
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += list;
    return out;
}

// Runs a pass for the C functions and turns any exception into null, so that none leaves through
// the C interface.
template <class Pass>
char *to_c_string(Pass &&pass) noexcept {
    try {
        return copy_to_c_string(pass());
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

// Reads the key after "@" or "#". In braces any key characters are allowed and the end lies past
// the "}"; empty or unclosed braces give nothing. Without braces the key must begin with a letter,
// digit or "_". An offset at the end of the text is accepted and gives nothing, so callers may
// pass the next offset untested.
std::optional<CitationKey> read_citation_key(std::string_view text, size_t at) {
    if (at >= text.size()) return std::nullopt;
    if (text[at] == '{') {
        size_t end = at + 1;
        while (end < text.size() && is_key_char(text[end])) ++end;
        if (end == at + 1 || end >= text.size() || text[end] != '}') return std::nullopt;
        return CitationKey{std::string(text.substr(at + 1, end - at - 1)), end + 1};
    }
    if (!is_key_start(text[at])) return std::nullopt;
    size_t end = at + 1;
    size_t last_word = end;  // just past the last letter, digit or "_"
    while (end < text.size() && is_key_char(text[end])) {
        if (is_key_start(text[end])) last_word = end + 1;
        ++end;
    }
    // Trailing punctuation belongs to the sentence: "smith2004." gives the key "smith2004" with
    // its end at the full stop, while the inner one in "a.b" stays.
    return CitationKey{std::string(text.substr(at, last_word - at)), last_word};
}

// Without a bibliography the lookup is empty, so each distinct cited key gets a warning.
void warn_citations_without_entry(const druvo_citation_registry &registry) {
    const auto entries = entries_by_id(registry.bibliography);
    std::vector<const char *> missing;  // newest first, as the list holds them
    for (const druvo_citation *c = registry.citations; c != nullptr; c = c->next) {
        if (c->key != nullptr && !entries.contains(c->key)) missing.push_back(c->key);
    }
    std::unordered_set<std::string_view> warned;
    // Going backwards restores the order in which the citations were recorded, and the set limits
    // each key to one warning.
    for (auto key = missing.rbegin(); key != missing.rend(); ++key) {
        if (warned.insert(*key).second) {
            std::fprintf(stderr, "Warning: no bibliography entry for citation key: %s\n", *key);
        }
    }
}

}  // namespace druvo

extern "C" {

// Makes a citation that owns a copy of its key. The memory is zeroed, so the other strings start
// as null and druvo_citation_free works however many of them are filled in later. Gives null for a
// null key or when memory runs out.
druvo_citation *druvo_citation_new(const char *key, int kind) {
    if (key == nullptr) return nullptr;
    auto *citation = static_cast<druvo_citation *>(std::calloc(1, sizeof(druvo_citation)));
    if (citation == nullptr) return nullptr;
    citation->key = druvo::copy_to_c_string(key);
    if (citation->key == nullptr) {
        std::free(citation);
        return nullptr;
    }
    citation->kind = kind;
    return citation;
}

// Frees one citation and its strings but not the ones after it, so a caller walking a list must
// keep the next pointer.
void druvo_citation_free(druvo_citation *citation) {
    if (citation == nullptr) return;
    std::free(citation->key);
    std::free(citation->prefix);
    std::free(citation->locator);
    std::free(citation->suffix);
    std::free(citation);
}

// Null means that there is no replacement text, whether citations are off, the flavour has none or
// the pass gave no result. New citations are added in front of those already in the registry.
char *druvo_process_citations(const char *text, druvo_citation_registry *registry,
                              const druvo_options *options) {
    if (text == nullptr || registry == nullptr || options == nullptr || !options->citations) {
        return nullptr;
    }
    if (!druvo::flavour_gates(options->mode).citations) return nullptr;
    const std::string_view source(text);
    // The shortest citation, "@a", takes two bytes.
    if (source.size() < 2) return nullptr;
    auto result =
        druvo::guarded([&] { return druvo::process_citations(source, *registry, *options); });
    return result ? druvo::copy_to_c_string(*result) : nullptr;
}

// Unlike the source pass, this gives a full copy of the HTML even when it holds no placeholder.
char *druvo_render_citations(const char *html, const druvo_citation_registry *registry,
                             const druvo_options *options) {
    if (html == nullptr || registry == nullptr || options == nullptr || !options->citations) {
        return nullptr;
    }
    return druvo::to_c_string([&] {
        return druvo::CitationRenderer(*registry, options->link_citations).render(html);
    });
}

char *druvo_generate_bibliography(const druvo_citation_registry *registry,
                                  const druvo_options *options) {
    if (registry == nullptr || options == nullptr) return nullptr;
    try {
        auto list = druvo::reference_list(*registry, *options);
        // Null stands both for no list to show and for a failed copy.
        return list ? druvo::copy_to_c_string(*list) : nullptr;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

char *druvo_insert_bibliography(const char *html, const druvo_citation_registry *registry,
                                const druvo_options *options) {
    if (html == nullptr || registry == nullptr || options == nullptr) return nullptr;
    return druvo::to_c_string([&] {
        auto list = druvo::reference_list(*registry, *options);
        // Without a list the HTML is still copied, so a result that is not null can always replace
        // the input.
        return list ? druvo::insert_reference_list(html, *list) : std::string(html);
    });
}

// The first entry with the id wins, as in entries_by_id. The result points into the bibliography
// and must not be freed by the caller.
druvo_bibliography_entry *druvo_find_bibliography_entry(
    const druvo_bibliography_registry *bibliography, const char *key) {
    if (bibliography == nullptr || key == nullptr) return nullptr;
    for (druvo_bibliography_entry *entry = bibliography->entries; entry != nullptr;
         entry = entry->next) {
        if (entry->id != nullptr && std::strcmp(entry->id, key) == 0) return entry;
    }
    return nullptr;
}

// Gives no extension: citations are read from the source text and restored in the HTML, not by a
// parser extension.
cmark_syntax_extension *create_citations_extension(void) { return nullptr; }

// Releases the citations and the bibliography held by the registry, then clears its fields. The
// registry object itself is not freed and remains the caller's.
void druvo_free_citation_registry(druvo_citation_registry *registry) {
    if (registry == nullptr) return;
    druvo_citation *citation = registry->citations;
    while (citation != nullptr) {
        // Read before the citation that holds it is freed.
        druvo_citation *next = citation->next;
        druvo_citation_free(citation);
        citation = next;
    }
    druvo_free_bibliography_registry(registry->bibliography);
    registry->bibliography = nullptr;
    registry->citations = nullptr;
    registry->count = 0;
}

}  // extern "C"
