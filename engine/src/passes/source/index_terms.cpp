/*
 * Turns the index marks of a text, `(!term)`, `{i:term}` and `{^...}`, into small HTML comments
 * carrying an anchor id, and files an entry for them in a registry the caller passes in.
 * IndexScanner walks the text line by line, steps over code and hands what it reads to IndexBook,
 * which looks up and extends the registry's linked lists of entries and tags. Once the text has
 * been rendered to HTML, a second call swaps the comments for empty spans with those ids and
 * restores guarded carets, so it has to come after the scan and see the registry the scan filled.
 * The registry owns its entries and tags until it is freed.
 */
#include "passes/source/index_terms.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/ascii.h"
#include "base/c_string.h"
#include "base/html_escape.h"
#include "base/pass_result.h"
#include "base/skip_regions.h"
#include "base/text_edit.h"

namespace druvo {

namespace {

constexpr size_t npos = std::string_view::npos;

// Written in place of the caret of a `{^...}` left as text, so that the
// superscript syntax leaves it alone; turned back after rendering.
constexpr std::string_view kCaretGuard = "DRUVOTICARET";
// The entry's anchor id goes between the two, so the entry `idxref-3` is found again in the
// rendered page by that name alone.
constexpr std::string_view kMarkerOpen = "<!--IDX:";
constexpr std::string_view kMarkerClose = "-->";
// Put before a marker that would start a line: a line starting with "<!--"
// is read as an HTML block, which would take the rest of the line out of
// its paragraph.
constexpr std::string_view kLineStartGuard = "<span data-druvo-index></span>";
// How far back the "[" of `[some words]{^}` is looked for.
constexpr size_t kBracketReach = 200;
// How many bytes of the word before `word{^}` it indexes.
constexpr size_t kWordReach = 49;

// Letters, digits and a little punctuation only: a byte of a multi-byte character is refused, so
// `(!naïve)` stays text. The test for NUL is needed because strchr also matches the terminator of
// its string.
bool is_term_char(char c, bool paren) {
    if (is_ascii_alnum(c)) return true;
    if (c == '!') return paren;
    return c != '\0' && std::strchr(" \"'-./:;_", c) != nullptr;
}
bool is_tag_name_char(char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; }
// Bytes of multi-byte characters belong to the word: `naïve{^}` is one word.
bool is_word_byte(char c) {
    // The cast matters where char is signed: such bytes would be negative there and fail the
    // comparison.
    return is_tag_name_char(c) || static_cast<unsigned char>(c) >= 0x80;
}

// Lowers ASCII letters only, so "É" and "é" remain different keys.
std::string lower(std::string_view text) {
    std::string result(text);
    for (char &c : result) c = ascii_lower(c);
    return result;
}

std::string without_underscores(std::string_view text) {
    std::string result;
    for (char c : text) {
        if (c != '_') result += c;
    }
    return result;
}

// The key terms are compared by: tags and underscores removed, lower case.
std::string comparison_key(std::string_view term) {
    return lower(without_underscores(strip_tags(term)));
}

// `_x_` becomes <em>x</em>.
std::string emphasize(std::string_view text) {
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '_') {
            // Two underscores in a row enclose nothing, so the first is copied as text and the
            // second may still open: `__x_` keeps one underscore before an emphasized x.
            const size_t close = text.find('_', i + 1);
            if (close != npos && close > i + 1) {
                result.append("<em>").append(text.substr(i + 1, close - i - 1)).append("</em>");
                i = close;
                continue;
            }
        }
        result += text[i];
    }
    return result;
}

std::string_view strip_quotes(std::string_view text) {
    // The size test keeps a lone quote character from counting as both the opening and the closing
    // one.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

// Quotes a piece of a term so that the term forms read it as one segment.
std::string quoted(std::string_view text) {
    std::string result = "\"";
    for (char c : text) {
        // segmented_term drops one backslash before a character inside quotes, so a source holding
        // quotes or backslashes comes back unchanged.
        if (c == '"' || c == '\\') result += '\\';
        result += c;
    }
    return result + "\"";
}

// The first `stop` outside single or double quotes (backslash escapes).
size_t find_outside_quotes(std::string_view text, char stop, bool last = false) {
    // Holds the quote character that is open, or 0. The other kind of quote is plain text inside
    // it, and a quote left open hides the stops that follow it.
    char quote = 0;
    size_t found = npos;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            // Skips the escaped character both inside and outside quotes, so it neither opens nor
            // closes a quote nor counts as a stop.
            ++i;
        } else if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == stop) {
            // With `last` the walk goes on and the final stop wins; otherwise the first one is the
            // answer.
            if (!last) return i;
            found = i;
        }
    }
    return found;
}

// A term as it is filed. From caret marks it may already hold em tags, while the other two
// syntaxes store the text as written. No sub-term is nullopt, and levels below the second are
// joined into the sub-term.
struct Term {
    std::string term;
    std::optional<std::string> subterm;
};

// ---- The registry -----------------------------------------------------------

void free_tag_fields(druvo_index_tag *tag) {
    // Frees the strings but neither the tag itself nor its place in the list; the pointers dangle
    // until define_tag sets them again or the tag is freed.
    std::free(tag->name);
    std::free(tag->source_text);
    std::free(tag->term);
    std::free(tag->subterm);
    std::free(tag->display);
}

// Appends to the entry's references, so they keep the order in which they were written. Nothing is
// linked until the copy of the text has succeeded, and on failure the entry is as it was.
bool add_reference(druvo_index_entry *entry, std::string_view text, bool see_also) {
    auto *reference =
        static_cast<druvo_index_reference *>(std::calloc(1, sizeof(druvo_index_reference)));
    if (reference == nullptr) return false;
    reference->text = copy_to_c_string(text);
    if (reference->text == nullptr) {
        std::free(reference);
        return false;
    }
    reference->see_also = see_also;
    // Walking a pointer to the link, not to the node, lets an empty list take the same path as a
    // filled one. The new node's `next` is already null from calloc.
    druvo_index_reference **tail = &entry->references;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = reference;
    return true;
}

// One item after "|": `other`, `+other`, `@other` or `@+other`.
struct ReferenceItem {
    std::string text;
    bool see_also = false;
    bool reverse = false;
};

// The registry with the look-ups the caret notation makes, indexed so that a
// document with many marks and tags stays linear.
class IndexBook {
public:
    // Indexes what the registry already holds, so tags and entries from an earlier call on the
    // same registry are found too.
    explicit IndexBook(druvo_index_registry &registry) : registry_(registry) {
        for (druvo_index_tag *tag = registry.tags; tag != nullptr; tag = tag->next) {
            // emplace keeps the first tag met; define_tag puts new tags at the front of the list,
            // so that is the one created last.
            tags_.emplace(view_or_empty(tag->name), tag);
            if (!is_empty(tag->source_text)) tags_by_source_.emplace(tag->source_text, tag);
        }
        for (druvo_index_entry *entry = registry.entries; entry != nullptr; entry = entry->next) {
            // The list runs from newest to oldest, so an entry met later in this loop must not
            // displace one already indexed.
            index_entry(entry, false);
        }
    }

    druvo_index_tag *find_tag(std::string_view name) const {
        const auto found = tags_.find(std::string(name));
        return found == tags_.end() ? nullptr : found->second;
    }

    // A second definition of a name replaces the first.
    void define_tag(std::string_view name, std::string_view source, const Term &term) {
        druvo_index_tag *tag = find_tag(name);
        if (tag == nullptr) {
            tag = static_cast<druvo_index_tag *>(std::calloc(1, sizeof(druvo_index_tag)));
            // Without memory the definition is dropped, and a later `#name` finds no tag.
            if (tag == nullptr) return;
            tag->next = registry_.tags;
            registry_.tags = tag;
            tags_.emplace(name, tag);
        } else {
            // Several tags can share a source text, so the slot is erased only if it points to
            // this tag. This must come before the strings are freed, as it reads the old source
            // text.
            const auto old = tags_by_source_.find(std::string(view_or_empty(tag->source_text)));
            if (old != tags_by_source_.end() && old->second == tag) tags_by_source_.erase(old);
            // Only the strings are renewed. The tag keeps its address, so `tags_` and the list
            // stay valid.
            free_tag_fields(tag);
        }
        tag->name = copy_to_c_string(name);
        tag->source_text = copy_to_c_string(source);
        tag->term = copy_to_c_string(term.term);
        tag->subterm = term.subterm ? copy_to_c_string(*term.subterm) : nullptr;
        // What a reference to the tag shows: term "cat" with sub-term "tabby" gives "cat: tabby".
        tag->display =
            copy_to_c_string(term.subterm ? term.term + ": " + *term.subterm : term.term);
        // Assigned, not emplaced: of two tags with the same source text the one defined last
        // answers.
        if (!source.empty()) tags_by_source_[std::string(source)] = tag;
    }

    // `#name` at the start of `text` naming a defined tag: the tag and the
    // rest after it.
    const druvo_index_tag *tag_use(std::string_view text, std::string_view &rest) const {
        // The whole run of name characters is the name, so `#cats` does not fall back to a tag
        // "cat". `rest` is written only when a tag is found; callers must not read it otherwise.
        if (text.empty() || text.front() != '#') return nullptr;
        size_t end = 1;
        while (end < text.size() && is_tag_name_char(text[end])) ++end;
        if (end == 1) return nullptr;
        const druvo_index_tag *tag = find_tag(text.substr(1, end - 1));
        if (tag != nullptr) rest = trim_c_space(text.substr(end));
        return tag;
    }

    // A term part starting with a defined tag, written out as the tag's
    // source text (or its term and sub-term) followed by the rest. Each
    // piece is quoted so that a source of several words stays one segment.
    std::string expand_tag_use(std::string_view part) const {
        // The result goes back through caret_term like typed text. With a tag `mc` whose source is
        // "maine coon", `#mc > paws` becomes `"maine coon" > paws`, which segmented_term splits
        // into two segments, not three.
        std::string_view rest;
        const druvo_index_tag *tag = tag_use(part, rest);
        if (tag == nullptr) return std::string(part);
        std::string expanded;
        if (!is_empty(tag->source_text)) {
            expanded = quoted(tag->source_text);
        } else {
            expanded = quoted(view_or_empty(tag->term));
            if (tag->subterm != nullptr) expanded += " > " + quoted(tag->subterm);
        }
        if (rest.empty()) return expanded;
        // A rest that brings its own ">" gets just a space; a bare rest gets the ">" added, so it
        // becomes a level below the tag.
        return expanded + (rest.front() == '>' ? " " : " > ") + std::string(rest);
    }

    // Reads the part after the bar, split at semicolons. `@` is looked for before `+`, so `@+dog`
    // sets both flags, while `+@dog` keeps the `@` in its text.
    std::vector<ReferenceItem> reference_items(std::string_view part) const {
        std::vector<ReferenceItem> items;
        while (!part.empty()) {
            const size_t semicolon = part.find(';');
            std::string_view item = trim_c_space(part.substr(0, semicolon));
            part = semicolon == npos ? std::string_view{} : part.substr(semicolon + 1);
            ReferenceItem reference;
            if (!item.empty() && item.front() == '@') {
                reference.reverse = true;
                item = trim_c_space(item.substr(1));
            }
            if (!item.empty() && item.front() == '+') {
                reference.see_also = true;
                item = trim_c_space(item.substr(1));
            }
            std::string_view rest;
            if (const druvo_index_tag *tag = tag_use(item, rest)) {
                reference.text = view_or_empty(tag->display);
                if (!rest.empty()) reference.text += ": " + std::string(rest);
            } else {
                reference.text = strip_quotes(item);
                // An item that matches a tag's source text exactly, case included, shows that
                // tag's display: if a tag made at "tabby" displays "cat: tabby", the item `tabby`
                // becomes "cat: tabby".
                const auto named = tags_by_source_.find(reference.text);
                if (named != tags_by_source_.end()) {
                    reference.text = view_or_empty(named->second->display);
                }
            }
            // Drops empty items, as between the semicolons of `a;;b` or after a lone `@`.
            if (!reference.text.empty()) items.push_back(std::move(reference));
        }
        return items;
    }

    // Makes an entry and files it; NULL when memory runs out.
    druvo_index_entry *record(const Term &term, int syntax, size_t position, bool primary,
                              bool reference_only,
                              const std::vector<ReferenceItem> &references = {}) {
        // The entry is built completely before it is linked. If an allocation fails on the way, it
        // is freed as a whole and the registry is left untouched.
        druvo_index_entry *entry = druvo_index_entry_new(term.term.c_str(), syntax);
        if (entry == nullptr) return nullptr;
        bool complete = true;
        if (term.subterm) {
            entry->subterm = copy_to_c_string(*term.subterm);
            complete = entry->subterm != nullptr;
        }
        entry->primary = primary;
        entry->reference_only = reference_only;
        // The field is an int, so larger offsets are capped at INT32_MAX instead of overflowing.
        entry->position = static_cast<int>(std::min<size_t>(position, INT32_MAX));
        for (size_t i = 0; i < references.size() && complete; ++i) {
            complete = add_reference(entry, references[i].text, references[i].see_also);
        }
        // An entry that only holds references points to no place in the text, so it gets no anchor
        // id, and marker_for writes nothing for it.
        if (complete && !reference_only) {
            entry->anchor_id =
                copy_to_c_string("idxref-" + std::to_string(registry_.next_anchor));
            complete = entry->anchor_id != nullptr;
        }
        if (!complete) {
            druvo_index_entry_free(entry);
            return nullptr;
        }
        // The number moves on only when an entry has used it, which keeps the ids in one registry
        // distinct.
        if (!reference_only) ++registry_.next_anchor;
        // New entries go to the front, so the list runs from newest to oldest; the constructor's
        // indexing relies on that order.
        entry->next = registry_.entries;
        registry_.entries = entry;
        ++registry_.entry_count;
        index_entry(entry, true);
        return entry;
    }

    // `@other`: `other` (the newest entry of that term without sub-term, or
    // a new one holding only references) gets a reference back to `term`.
    void attach_reverse_reference(const ReferenceItem &item, const std::string &term,
                                  size_t position) {
        // With `{^cat|@dog}` this looks for "dog" under its comparison key, so an entry "Dog"
        // serves as well. An entry made here is indexed by record at once, and the next `@dog`
        // finds it instead of adding another.
        const auto found = plain_by_key_.find(comparison_key(item.text));
        druvo_index_entry *target = found != plain_by_key_.end()
                                        ? found->second
                                        : record(Term{item.text, std::nullopt},
                                                 DRUVO_INDEX_SYNTAX_CARET, position, false, true);
        if (target != nullptr) add_reference(target, term, item.see_also);
    }

    // `*^` and `*^-`: the term of the earliest entry whose term or sub-term
    // begins with the source text.
    std::optional<Term> earlier_term(std::string_view source, bool subterm_as_term) {
        const std::string prefix = lower(without_underscores(source));
        // An empty prefix would match every key.
        if (prefix.empty()) return std::nullopt;
        const druvo_index_entry *found = nullptr;
        // Later entries never come before an answer found once.
        if (const auto cached = earliest_by_prefix_.find(prefix);
            cached != earliest_by_prefix_.end()) {
            found = cached->second;
        } else {
            // In a sorted map the keys that share a prefix stand side by side, so the walk starts
            // at the first and stops at the first that differs: "tab" visits "tabby" and "table"
            // and ends at "tack". Among them the lowest position wins.
            for (auto key = earliest_by_key_.lower_bound(prefix);
                 key != earliest_by_key_.end() && key->first.starts_with(prefix); ++key) {
                if (found == nullptr || key->second->position < found->position) {
                    found = key->second;
                }
            }
            // A miss is not cached, because an entry filed later may still match this prefix.
            if (found == nullptr) return std::nullopt;
            earliest_by_prefix_.emplace(prefix, found);
        }
        if (!subterm_as_term) {
            return Term{found->term, found->subterm ? std::optional<std::string>(found->subterm)
                                                    : std::nullopt};
        }
        // For an entry "cat" with sub-term "tabby" and the source "Tabby", `*^` gives both levels
        // back, while `*^-` gives "tabby" as a term of its own. If both levels begin with the
        // prefix, the sub-term is taken.
        const bool subterm_matches =
            found->subterm != nullptr && comparison_key(found->subterm).starts_with(prefix);
        return Term{subterm_matches ? found->subterm : found->term, std::nullopt};
    }

private:
    // Files an entry under its term and, if it has one, its sub-term. Only entries without a
    // sub-term are targets for reverse references; `newest` tells whether this one replaces the
    // target known so far.
    void index_entry(druvo_index_entry *entry, bool newest) {
        const std::string key = comparison_key(view_or_empty(entry->term));
        if (entry->subterm == nullptr) {
            if (newest) {
                plain_by_key_[key] = entry;
            } else {
                plain_by_key_.emplace(key, entry);
            }
        }
        remember_earliest(key, entry);
        if (entry->subterm != nullptr) remember_earliest(comparison_key(entry->subterm), entry);
    }
    void remember_earliest(const std::string &key, druvo_index_entry *entry) {
        auto [slot, added] = earliest_by_key_.emplace(key, entry);
        // On equal positions the entry already there stays.
        if (!added && entry->position < slot->second->position) slot->second = entry;
    }

    // The book borrows the registry, and its maps hold plain pointers into the registry's lists,
    // so no entry or tag may be freed while the book is in use.
    druvo_index_registry &registry_;
    std::unordered_map<std::string, druvo_index_tag *> tags_;
    std::unordered_map<std::string, druvo_index_tag *> tags_by_source_;
    std::unordered_map<std::string, druvo_index_entry *> plain_by_key_;
    // Sorted, unlike the other maps, because earlier_term searches it by prefix.
    std::map<std::string, druvo_index_entry *> earliest_by_key_;
    std::unordered_map<std::string, const druvo_index_entry *> earliest_by_prefix_;
};

// ---- The caret notation -------------------------------------------------------

// A `#name` or `##name` that ends a term part: where it starts and its name.
struct TagDefinition {
    size_t start = 0;
    std::string_view name;
    bool only = false;  // `##name`: defines the tag, makes no entry
};

std::optional<TagDefinition> find_tag_definition(std::string_view part) {
    // The last `#` outside quotes is the only candidate, and its name must run to the end of the
    // part. `C# guide` has no name after the sign and so defines nothing.
    const size_t hash = find_outside_quotes(part, '#', true);
    if (hash == npos) return std::nullopt;
    size_t end = hash + 1;
    while (end < part.size() && is_tag_name_char(part[end])) ++end;
    if (end == hash + 1 || !trim_c_space(part.substr(end)).empty()) return std::nullopt;
    TagDefinition definition;
    definition.name = part.substr(hash + 1, end - hash - 1);
    // For `##c` the search stops at the second sign, so the start moves back by one: in `cat ##c`
    // the sign is found at 5, the start becomes 4, and the term before it is "cat".
    definition.only = hash > 0 && part[hash - 1] == '#';
    definition.start = definition.only ? hash - 1 : hash;
    return definition;
}

// The segments of `cat > tabby > ginger`: a quoted string or a run up to
// white space, ";", ">", "[", "|" or "~" each.
std::optional<Term> segmented_term(std::string_view part) {
    // White space separates as ">" does, so `cat tabby` has two levels; a term of several words
    // needs double quotes.
    auto is_stop = [](char c) { return is_c_space(c) || std::strchr(";>[|~", c) != nullptr; };
    std::vector<std::string> segments;
    size_t i = 0;
    while (i < part.size()) {
        while (i < part.size() && is_stop(part[i])) ++i;
        if (i >= part.size()) break;
        std::string segment;
        if (part[i] == '"') {
            // A quoted segment may contain stops. Without a closing quote it runs to the end of
            // the part.
            for (++i; i < part.size() && part[i] != '"'; ++i) {
                if (part[i] == '\\' && i + 1 < part.size()) ++i;
                segment += part[i];
            }
            ++i;
        } else {
            for (; i < part.size() && !is_stop(part[i]); ++i) segment += part[i];
        }
        segment = std::string(trim_c_space(segment));
        if (!segment.empty()) segments.push_back(emphasize(segment));
    }
    if (segments.empty()) return std::nullopt;
    Term term{segments.front(), std::nullopt};
    for (size_t s = 1; s < segments.size(); ++s) {
        // `cat > tabby > ginger` gives the term "cat" and the sub-term "tabby: ginger", as an
        // entry has two levels.
        term.subterm = term.subterm ? *term.subterm + ": " + segments[s] : segments[s];
    }
    return term;
}

// A term with `*` standing for the source text (`**` for it in lower case).
std::optional<Term> pattern_term(std::string_view part, std::string_view source) {
    // The source's own underscores go first, so that those of the pattern decide the emphasis: for
    // the source "_Felis_", `_*_ genus` emphasizes just "Felis".
    const std::string plain = without_underscores(source);
    if (plain.empty()) return std::nullopt;
    part = strip_quotes(part);
    std::string term;
    for (size_t i = 0; i < part.size(); ++i) {
        if (part[i] != '*') {
            // With the source "Cats", `wild *` gives "wild Cats" and `wild **` gives "wild cats".
            term += part[i];
        } else if (i + 1 < part.size() && part[i + 1] == '*') {
            term += lower(plain);
            ++i;
        } else {
            term += plain;
        }
    }
    return Term{emphasize(trim_c_space(term)), std::nullopt};
}

std::optional<Term> caret_term(IndexBook &book, std::string_view part, std::string_view source) {
    // Tested before the general asterisk rule, which would otherwise read the `*` as the source
    // text and keep the caret as a character of the term.
    if (part == "*^" || part == "*^-") return book.earlier_term(source, part == "*^-");
    // Next to a ">" the asterisk has no special meaning, and the part is split into segments with
    // the asterisk kept.
    if (part.find('*') != npos && part.find('>') == npos) return pattern_term(part, source);
    if (part.empty()) {
        // An empty mark, `{^}`, indexes the words before it; with no words there it indexes
        // nothing.
        if (source.empty()) return std::nullopt;
        return Term{emphasize(source), std::nullopt};
    }
    return segmented_term(part);
}

// ---- The scan -------------------------------------------------------------------

class IndexScanner {
public:
    IndexScanner(std::string_view text, druvo_index_registry &registry,
                 const druvo_options &options)
        : text_(text), book_(registry), options_(options) {}

    PassResult run() {
        LineReader lines(text_, false);
        CodeBlockLines code;
        CodeSpanFinder spans(text_);
        // The backtick is an opener whatever the options say, since code spans have to be stepped
        // over for every syntax. The others are added only when a syntax that starts with them is
        // enabled.
        std::string openers = "`";
        if (options_.index_paren_syntax) openers += '(';
        if (options_.index_caret_syntax || options_.index_brace_syntax) openers += '{';
        Line line;
        size_t resume = 0;  // past a code span that ran over a line end
        while (lines.next(line)) {
            if (code.is_code(line.content)) {
                keep_until(line.end());
                continue;
            }
            if (line.end() <= resume) continue;
            // Marks end on the line they start on: the readers below stop here, before the line
            // end.
            line_stop_ = line.start + line.content.size();
            // Forgets the previous line's "}" search: with npos here, closing_brace has to search
            // anew.
            close_from_ = npos;
            size_t at = std::max(line.start, resume);
            while (at < line_stop_) {
                // The view starts at the beginning of the text and is cut at the line's end, so
                // the offsets found need no conversion.
                at = std::string_view(text_.data(), line_stop_).find_first_of(openers, at);
                if (at == npos) {
                    at = line_stop_;
                    break;
                }
                size_t next = at + 1;
                if (text_[at] == '`') {
                    const size_t end = spans.span_end(at);
                    // A run of backticks without a partner is passed whole, so that no part of it
                    // is tried as a shorter opener. A span may end on a later line; `at` then lies
                    // past this line, and `resume` carries it on.
                    next = end != npos ? end : at + run_length(text_, at, '`');
                    keep_until(next);
                } else if (const size_t end = mark(at); end != npos) {
                    next = end;
                }
                at = next;
            }
            resume = std::max(resume, at);
        }
        // No mark was replaced, so whatever was copied to `out_` is dropped and the caller keeps
        // its text.
        if (!changed_) return std::nullopt;
        copy_to(text_.size());
        return std::move(out_);
    }

private:
    // The offset past a mark at `at`, or npos when none starts there.
    size_t mark(size_t at) {
        if (options_.index_caret_syntax && starts_with_at(text_, at, "{^")) {
            // Switches are tried even while marking is off; otherwise `{^+}` could not turn it on
            // again.
            if (const size_t end = caret_switch(at); end != npos) return end;
            if (!marking_) return protect_caret(at);
            return caret_mark(at);
        }
        if (options_.index_paren_syntax && starts_with_at(text_, at, "(!")) return paren_mark(at);
        if (options_.index_brace_syntax && starts_with_at(text_, at, "{i:")) {
            return brace_mark(at);
        }
        return npos;
    }

    // `{^-}` and `{^+}` turn the caret notation off and on.
    size_t caret_switch(size_t at) {
        const bool off = starts_with_at(text_, at, "{^-}");
        if (!off && !starts_with_at(text_, at, "{^+}")) return npos;
        // True only when the switch changes something. One that does not, such as `{^+}` while
        // marking is on, is kept as visible text.
        if (marking_ == off) {
            replace(at, at + 4, {});
            marking_ = !off;
            return at + 4;
        }
        return protect_caret(at);
    }

    // A `{^...}` kept as text: its caret guarded, the rest copied as it is.
    size_t protect_caret(size_t at) {
        // Only the two opening characters are replaced here. The offset returned lies past the
        // closing brace, so marks inside are not read either, and copy_to brings over the skipped
        // text later.
        replace(at, at + 2, std::string("{").append(kCaretGuard));
        const size_t close = closing_brace(at + 2);
        return close == npos ? at + 2 : close + 1;
    }

    // Reads `(!term)`, `(!term, sub-term)` and, with a second "!", their primary form: `(!!cat,
    // tabby)` files a primary entry "cat" with sub-term "tabby".
    size_t paren_mark(size_t at) {
        size_t i = at + 2;
        const bool primary = i < line_stop_ && text_[i] == '!';
        if (primary) ++i;
        // "(!!!)" and "(! note)" are prose, not marks.
        if (i >= line_stop_ || !is_ascii_alnum(text_[i])) return npos;
        const size_t term_start = i;
        while (i < line_stop_ && text_[i] != ')' && text_[i] != ',') {
            if (!is_term_char(text_[i], true)) return npos;
            ++i;
        }
        if (i >= line_stop_) return npos;
        Term term{std::string(trim_c_space(text_.substr(term_start, i - term_start))),
                  std::nullopt};
        if (term.term.empty()) return npos;
        if (text_[i] == ',') {
            ++i;
            while (i < line_stop_ && is_blank(text_[i])) ++i;
            const size_t sub_start = i;
            while (i < line_stop_ && text_[i] != ')') {
                // A comma is not a term character, so `(!a, b, c)` is refused here and stays text.
                if (!is_term_char(text_[i], true)) return npos;
                ++i;
            }
            if (i >= line_stop_) return npos;
            const std::string_view sub = trim_c_space(text_.substr(sub_start, i - sub_start));
            // `(!cat,)` is accepted as a term without sub-term.
            if (!sub.empty()) term.subterm = std::string(sub);
        }
        // The steps that can refuse the mark all lie before this one, so text that is left as it
        // was has filed no entry. The same order holds in brace_mark.
        const druvo_index_entry *entry =
            book_.record(term, DRUVO_INDEX_SYNTAX_PAREN, at, primary, false);
        replace(at, i + 1, marker_for(entry, at));
        return i + 1;
    }

    // Reads `{i:term}` and the quoted form, in which "!" splits the levels: `{i:"cat!tabby"}` is
    // "cat" with sub-term "tabby". Asterisks in the quoted form are dropped.
    size_t brace_mark(size_t at) {
        size_t i = at + 3;
        while (i < line_stop_ && is_blank(text_[i])) ++i;
        Term term;
        if (i < line_stop_ && text_[i] == '"') {
            std::string content;
            for (++i; i < line_stop_ && text_[i] != '"'; ++i) {
                if (text_[i] == '\\' && i + 1 < line_stop_) ++i;
                if (text_[i] != '*') content += text_[i];
            }
            if (i >= line_stop_) return npos;
            ++i;
            const size_t bang = content.find('!');
            term.term = trim_c_space(std::string_view(content).substr(0, bang));
            if (bang != npos) {
                const std::string_view sub = trim_c_space(std::string_view(content).substr(bang + 1));
                if (!sub.empty()) term.subterm = std::string(sub);
            }
        } else {
            const size_t start = i;
            while (i < line_stop_ && text_[i] != '}') {
                // Without quotes a "!" refuses the mark, so this form has no sub-term.
                if (!is_term_char(text_[i], false)) return npos;
                ++i;
            }
            term.term = trim_c_space(text_.substr(start, i - start));
        }
        while (i < line_stop_ && is_blank(text_[i])) ++i;
        // Only blanks may stand between the term and the brace, and the line's end is tested
        // before the character is read.
        if (i >= line_stop_ || text_[i] != '}' || term.term.empty()) return npos;
        const druvo_index_entry *entry =
            book_.record(term, DRUVO_INDEX_SYNTAX_BRACE, at, false, false);
        replace(at, i + 1, marker_for(entry, at));
        return i + 1;
    }

    size_t caret_mark(size_t at) {
        const size_t close = closing_brace(at + 2);
        if (close == npos) return npos;
        const size_t end = close + 1;
        const std::string_view inner = text_.substr(at + 2, close - at - 2);

        // The output must reach up to the mark first, because take_source_text reads its words
        // from there and may remove brackets from it. That edit does not set `changed_`, but the
        // paths below all end in replace, which does.
        copy_to(at);
        const std::string source = take_source_text(at);

        const size_t bar = find_outside_quotes(inner, '|');
        std::string_view part = inner.substr(0, bar);
        const std::string_view reference_part =
            bar == npos ? std::string_view{} : inner.substr(bar + 1);
        if (bar == npos) {
            // Without a bar, trailing "/" and "!" characters are cut off, so `{^cat!}` indexes
            // "cat".
            while (!part.empty() && (part.back() == '/' || part.back() == '!')) {
                part.remove_suffix(1);
            }
        }
        part = trim_c_space(part);

        std::optional<TagDefinition> definition = find_tag_definition(part);
        // The same spelling both defines and uses: the first `{^#c}` after a word defines the tag
        // from that word, a later one files the tag's term. `{^##c}` redefines the tag each time.
        if (definition && definition->start == 0 && !definition->only &&
            book_.find_tag(definition->name) != nullptr) {
            definition.reset();  // `{^#name}` uses the tag
        }
        if (definition) part = trim_c_space(part.substr(0, definition->start));
        const std::optional<Term> term =
            caret_term(book_, book_.expand_tag_use(part), source);
        // Defined only after the term is known, so a tag used in the part was expanded with its
        // earlier meaning.
        if (term && definition) book_.define_tag(definition->name, source, *term);
        // A mark that yields no term, or only defines a tag, disappears from the text without an
        // entry.
        if (!term || (definition && definition->only)) {
            replace(at, end, {});
            return end;
        }

        std::vector<ReferenceItem> references;
        std::vector<ReferenceItem> reverse;
        bool see_only = false;
        for (ReferenceItem &item : book_.reference_items(reference_part)) {
            // A plain item makes the whole entry a bare reference: `{^cat|dog}` files "cat" with
            // the reference "dog" and leaves no marker. With `{^cat|+dog;@pet}` the entry keeps
            // its place, holds "dog" as a see-also, and "pet" gets a reference to "cat". The flags
            // are read before the item is moved.
            see_only = see_only || (!item.reverse && !item.see_also);
            (item.reverse ? reverse : references).push_back(std::move(item));
        }
        for (const ReferenceItem &item : reverse) {
            book_.attach_reverse_reference(item, term->term, at);
        }
        const druvo_index_entry *entry =
            book_.record(*term, DRUVO_INDEX_SYNTAX_CARET, at, false, see_only, references);
        replace(at, end, see_only ? std::string() : marker_for(entry, at));
        return end;
    }

    // The words a caret mark indexes, from the output just written: the
    // bracketed text before `]{^` (the brackets are dropped) or the word
    // right before `{^`.
    std::string take_source_text(size_t at) {
        // Nothing is taken after white space or directly after code. The output counts, not the
        // source: in `cat{^##c}{^}` the first mark leaves nothing behind, so the second indexes
        // "cat" as well.
        if (at == 0 || is_c_space(text_[at - 1]) || out_.size() <= floor_) return {};
        if (text_[at - 1] == ']' && out_.back() == ']') {
            const size_t limit = std::max(floor_, out_.size() > kBracketReach + 1
                                                      ? out_.size() - kBracketReach - 1
                                                      : size_t{0});
            int depth = 0;
            // Starts just before the closing bracket and counts nested pairs, so `[a [b] c]{^}`
            // reaches the outer bracket and not the one before b.
            for (size_t i = out_.size() - 1; i-- > limit;) {
                if (out_[i] == ']') {
                    ++depth;
                } else if (out_[i] == '[' && depth-- == 0) {
                    // For the output "see [big cat]", of 13 bytes with the bracket at 4, this
                    // takes 7 bytes from 5, "big cat". Dropping both brackets then leaves "see big
                    // cat".
                    std::string source(
                        trim_c_space(std::string_view(out_).substr(i + 1, out_.size() - i - 2)));
                    out_.pop_back();
                    out_.erase(i, 1);
                    return source;
                }
            }
            // With no opening bracket in reach, the bracket stays and the mark has no source text.
            return {};
        }
        // Up to 49 bytes, widened to the start of a character cut in two.
        size_t start = out_.size();
        // The mask picks out UTF-8 continuation bytes: past the limit the walk goes on only while
        // the first byte taken is one of them.
        while (start > floor_ && is_word_byte(out_[start - 1]) &&
               (out_.size() - start < kWordReach ||
                (static_cast<unsigned char>(out_[start]) & 0xC0) == 0x80)) {
            --start;
        }
        return out_.substr(start);
    }

    std::string marker_for(const druvo_index_entry *entry, size_t at) {
        if (entry == nullptr || entry->anchor_id == nullptr) return {};
        // The text before the mark has to be in the output before output_starts_line looks at it.
        copy_to(at);
        std::string marker;
        if (output_starts_line()) marker = kLineStartGuard;
        return marker.append(kMarkerOpen).append(entry->anchor_id).append(kMarkerClose);
    }

    // Whether the output's last line may so far hold only blanks and the
    // markers of block quotes and list items, so that a marker appended
    // would begin a block's text. The output is asked, since marks before
    // on the line may have left nothing. An unneeded guard costs an empty
    // span.
    bool output_starts_line() const {
        // Walks back to the last line end and gives up at the first other character. "- " and "12.
        // " count as a line start, and so does a line of digits alone.
        for (size_t i = out_.size(); i > 0 && out_[i - 1] != '\n'; --i) {
            const char c = out_[i - 1];
            if (!is_blank(c) && !is_ascii_digit(c) && std::strchr(">-*+.)", c) == nullptr) {
                return false;
            }
        }
        return true;
    }

    // The first "}" at or after `from` on the line, or npos. Searches come
    // in text order, so the last answer serves until the scan passes it:
    // many unclosed marks on one line cost linear time.
    size_t closing_brace(size_t from) {
        // The stored answer holds for offsets from where the search began up to the brace: a
        // search from 10 that found 30 also answers 20, while 31 searches again. A stored npos
        // holds for the rest of the line.
        if (from < close_from_ || (close_at_ != npos && from > close_at_)) {
            const size_t found =
                text_.substr(from, line_stop_ > from ? line_stop_ - from : 0).find('}');
            close_at_ = found == npos ? npos : from + found;
            close_from_ = from;
        }
        return close_at_;
    }

    // `copied_` only moves forward, so asking again for an offset already passed does nothing and
    // no text is written twice.
    void copy_to(size_t at) {
        if (at > copied_) out_.append(text_.substr(copied_, at - copied_));
        copied_ = std::max(copied_, at);
    }
    // Code up to `at` is kept; a caret mark after it never reaches into it.
    void keep_until(size_t at) {
        copy_to(at);
        floor_ = out_.size();
    }
    // Edits must come in text order: what lies before `from` is copied, and the text from there to
    // `to` is skipped.
    void replace(size_t from, size_t to, std::string_view with) {
        copy_to(from);
        out_.append(with);
        copied_ = to;
        changed_ = true;
    }

    std::string_view text_;
    IndexBook book_;
    const druvo_options &options_;
    std::string out_;
    size_t copied_ = 0;
    size_t floor_ = 0;  // the output before it is code
    size_t line_stop_ = 0;
    size_t close_from_ = npos;  // where the last "}" search started
    size_t close_at_ = npos;    // and what it found
    // Carries over from line to line until a switch changes it; a new scan starts with marking on.
    bool marking_ = true;
    bool changed_ = false;
};

// Lets a text without an opening of an enabled syntax skip the scan and the indexing of the
// registry. The caret switches begin with "{^" too, so they are covered.
bool may_hold_marks(std::string_view text, const druvo_options &options) {
    return (options.index_paren_syntax && occurs_outside_code(text, "(!")) ||
           (options.index_caret_syntax && occurs_outside_code(text, "{^")) ||
           (options.index_brace_syntax && occurs_outside_code(text, "{i:"));
}

PassResult render_markers(std::string_view html, const druvo_index_registry &registry) {
    // Owns the text with its carets restored. `html` is pointed at it below, so it must live as
    // long as the marker edit does.
    std::string uncovered;
    // Done before the registry is looked at, because carets are guarded even when no entry was
    // filed.
    if (find_text(html, kCaretGuard) != npos) {
        TextEdit edit(html);
        for (size_t at = find_text(html, kCaretGuard); at != npos;
             at = find_text(html, kCaretGuard, at + kCaretGuard.size())) {
            edit.replace(at, at + kCaretGuard.size(), "^");
        }
        uncovered = *edit.finish();
        html = uncovered;
    }
    if (registry.entry_count == 0 || find_text(html, kMarkerOpen) == npos) {
        if (uncovered.empty()) return std::nullopt;
        return uncovered;
    }
    TextEdit edit(html);
    for (size_t at = find_text(html, kMarkerOpen); at != npos;
         at = find_text(html, kMarkerOpen, at + 1)) {
        const size_t name_start = at + kMarkerOpen.size();
        const size_t close = find_text(html, kMarkerClose, name_start);
        // Without a closing sequence from here on, no later marker can be closed either.
        if (close == npos) break;
        const std::string_view name = html.substr(name_start, close - name_start);
        // Comments with a name this long are left as they are; an id like `idxref-12` is far below
        // the limit.
        if (name.size() >= 64) continue;
        size_t from = at;
        // Takes the guard span in front along, as the index span that replaces both makes it
        // needless.
        if (from >= kLineStartGuard.size() &&
            html.substr(from - kLineStartGuard.size(), kLineStartGuard.size()) ==
                kLineStartGuard) {
            from -= kLineStartGuard.size();
        }
        edit.replace(from, close + kMarkerClose.size(),
                     "<span class=\"index\" id=\"" + escape_html(name) + "\"></span>");
    }
    PassResult result = edit.finish();
    // When no marker was replaced, the restored carets must still reach the caller.
    if (!result && !uncovered.empty()) return uncovered;
    return result;
}

// NULL tells the caller to keep using its input; otherwise the caller owns the copy.
char *to_c_result(const PassResult &result) {
    return result ? copy_to_c_string(*result) : nullptr;
}

}  // namespace

// Escapes a term for HTML but lets the em tags written by emphasize through.
std::string escape_index_term(std::string_view term) {
    std::string result;
    size_t plain = 0;
    // `plain` marks where the text not yet written begins. A "<" that starts neither tag stays in
    // that run and is escaped with it.
    for (size_t at = term.find('<'); at != npos; at = term.find('<', at + 1)) {
        for (std::string_view tag : {"<em>", "</em>"}) {
            if (term.substr(at).starts_with(tag)) {
                result += escape_html(term.substr(plain, at - plain));
                result += tag;
                plain = at + tag.size();
                break;
            }
        }
    }
    return result + escape_html(term.substr(plain));
}

}  // namespace druvo

extern "C" {

// The fields other than the term and the syntax start as zero from calloc, and freeing a
// half-built entry depends on that. The entry belongs to the caller until it is linked into a
// registry.
druvo_index_entry *druvo_index_entry_new(const char *term, int syntax) {
    if (term == nullptr) return nullptr;
    auto *entry = static_cast<druvo_index_entry *>(std::calloc(1, sizeof(druvo_index_entry)));
    if (entry == nullptr) return nullptr;
    entry->term = druvo::copy_to_c_string(term);
    if (entry->term == nullptr) {
        std::free(entry);
        return nullptr;
    }
    entry->syntax = syntax;
    return entry;
}

// Frees one entry with its references and does not follow `next`, so a caller walking a list has
// to read the link first. Unset strings are null, which free accepts.
void druvo_index_entry_free(druvo_index_entry *entry) {
    if (entry == nullptr) return;
    for (druvo_index_reference *reference = entry->references; reference != nullptr;) {
        druvo_index_reference *next = reference->next;
        std::free(reference->text);
        std::free(reference);
        reference = next;
    }
    std::free(entry->term);
    std::free(entry->subterm);
    std::free(entry->anchor_id);
    std::free(entry);
}

void druvo_free_index_registry(druvo_index_registry *registry) {
    if (registry == nullptr) return;
    for (druvo_index_entry *entry = registry->entries; entry != nullptr;) {
        druvo_index_entry *next = entry->next;
        druvo_index_entry_free(entry);
        entry = next;
    }
    for (druvo_index_tag *tag = registry->tags; tag != nullptr;) {
        druvo_index_tag *next = tag->next;
        druvo::free_tag_fields(tag);
        std::free(tag);
        tag = next;
    }
    // The registry struct itself is not freed, just emptied. A second call then finds nothing to
    // free, and anchor numbers start again from 0.
    registry->entries = nullptr;
    registry->tags = nullptr;
    registry->entry_count = 0;
    registry->next_anchor = 0;
}

// Returns the marked text, or NULL when it stays as it was. The entries are added to those already
// in the registry, and anchor numbers carry on, so several texts can share one.
char *druvo_process_index_entries(const char *text, druvo_index_registry *registry,
                                  const druvo_options *options) {
    if (text == nullptr || registry == nullptr || options == nullptr || !options->indices) {
        return nullptr;
    }
    const std::string_view source(text);
    if (!druvo::may_hold_marks(source, *options)) return nullptr;
    return druvo::to_c_result(druvo::guarded(
        [&] { return druvo::IndexScanner(source, *registry, *options).run(); }));
}

// Reads the registry only for its entry count: with no entries the markers stay in the HTML, and
// only guarded carets are restored.
char *druvo_render_index_markers(const char *html, const druvo_index_registry *registry,
                                 const druvo_options *options) {
    if (html == nullptr || registry == nullptr || options == nullptr || !options->indices) {
        return nullptr;
    }
    return druvo::to_c_result(
        druvo::guarded([&] { return druvo::render_markers(html, *registry); }));
}

}  // extern "C"
