/*
 * Builds an HTML index from a linked list of entries and places it in a document. Each entry is
 * wrapped in a key holding its tag-free and folded texts, the keys are sorted by way of an array
 * of positions, and neighbouring entries of the same term are written as one list item with their
 * links, sub-entries and references. Grouping only looks at neighbours, so it depends on the sort
 * having put equal terms side by side. The comparison functions offered to other code build the
 * same keys, so they agree with the order within a letter block. The two C entry points differ in
 * how they report nothing to do: one gives an empty string, the other null.
 */
#include "passes/html/generated_index.h"

#include <strings.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/ascii.h"
#include "base/c_string.h"
#include "base/html_escape.h"
#include "base/pass_result.h"
#include "base/skip_regions.h"
#include "base/unicode_services.h"

namespace druvo {

namespace {

// Letters that carry a stroke or are ligatures have no decomposition, yet
// are read as their base letters when terms are ordered.
const char *base_of_undecomposed(char32_t c) {
    // Both cases of a letter are listed because this lookup happens before case folding. The
    // results are lower case to match the rest of the folded text.
    switch (c) {
        case 0x00F8: case 0x00D8: return "o";    // ø Ø
        case 0x0142: case 0x0141: return "l";    // ł Ł
        case 0x0111: case 0x0110: case 0x00F0: case 0x00D0: return "d";  // đ Đ ð Ð
        case 0x0127: case 0x0126: return "h";    // ħ Ħ
        case 0x0167: case 0x0166: return "t";    // ŧ Ŧ
        case 0x0131: return "i";                 // ı
        case 0x00E6: case 0x00C6: return "ae";   // æ Æ
        case 0x0153: case 0x0152: return "oe";   // œ Œ
        case 0x00DF: case 0x1E9E: return "ss";   // ß ẞ
        case 0x00FE: case 0x00DE: return "th";   // þ Þ
        default: return nullptr;
    }
}

// The text a term is ordered and filed by: accents removed (Unicode's
// decomposition gives the base letter) and case folded.
std::string folded(std::string_view text) {
    std::string out;
    // Plain ASCII has no accents to remove, so lowering its letters is enough and the Unicode
    // round trip is skipped.
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        out.reserve(text.size());
        for (char c : text) out.push_back(ascii_lower(c));
        return out;
    }
    std::u32string result;
    for (const char32_t c :
         unicode::code_points(unicode::normalized(text, unicode::Form::decomposed))) {
        // Decomposition splits "É" into "E" and a combining accent. Dropping the accent here
        // leaves "E", which is then folded to "e".
        if (unicode::is_nonspacing_mark(c)) continue;
        if (const char *base = base_of_undecomposed(c)) {
            // One character may give two letters: "Œuvre" becomes "oeuvre" and sorts between "odd"
            // and "of".
            for (const char *letter = base; *letter != '\0'; ++letter) result.push_back(*letter);
        } else {
            result.push_back(unicode::case_folded(c));
        }
    }
    return unicode::utf8(result);
}

// The letter a folded term is filed under: its first letter or digit, in
// upper case, or "?" when it has none.
std::string letter_of(std::string_view folded_term) {
    for (char c : folded_term) {
        // Stop at the first non-ASCII byte, since it may belong to a letter that comes before any
        // later ASCII one: "жa" belongs under "Ж", not "A". The second loop then decides, starting
        // again from the beginning.
        if (static_cast<unsigned char>(c) >= 0x80) break;
        // Clearing bit 0x20 turns a lower-case ASCII letter into upper case: 'a' is 0x61 and
        // becomes 0x41, 'A'.
        if (is_ascii_alpha(c)) return std::string(1, static_cast<char>(c & ~0x20));
        if (is_ascii_digit(c)) return std::string(1, c);
    }
    for (const char32_t c : unicode::code_points(folded_term)) {
        if (unicode::is_letter_or_digit(c)) {
            return unicode::utf8(std::u32string(1, unicode::upper_case(c)));
        }
    }
    return "?";
}

// An entry with the texts it is sorted by: tags removed, accents and case
// folded.
struct SortKey {
    // Borrowed, not owned: the registry entry must outlive the key.
    const druvo_index_entry *entry;
    std::string term;
    // Empty optional means the entry has no sub-term, which sorts and groups differently from a
    // sub-term whose text is empty.
    std::optional<std::string> subterm;
    std::string folded_term;
    std::optional<std::string> folded_subterm;

    // Members are initialised in the order they are declared, so term must stay declared before
    // folded_term, which is computed from it.
    explicit SortKey(const druvo_index_entry &e)
        : entry(&e), term(strip_tags(view_or_empty(e.term))), folded_term(folded(term)) {
        if (e.subterm != nullptr) {
            subterm = strip_tags(e.subterm);
            folded_subterm = folded(*subterm);
        }
    }
};

// Folded texts first; texts that fold alike are told apart as written, so
// that entries of one term stay together.
int compare_texts(const std::string &folded_a, const std::string &folded_b,
                  const std::string &a, const std::string &b) {
    if (const int order = folded_a.compare(folded_b); order != 0) return order;
    // "Resume" and "Résumé" both fold to "resume". Without this second comparison their entries
    // would be ordered by sub-term and position alone and could alternate, which would split each
    // term into several groups.
    return strcasecmp(a.c_str(), b.c_str());
}

int compare_keys(const SortKey &a, const SortKey &b) {
    if (const int order = compare_texts(a.folded_term, b.folded_term, a.term, b.term); order != 0) {
        return order;
    }
    // The entry without a sub-term comes first, so a term's own entries precede its sub-entries.
    if (a.subterm.has_value() != b.subterm.has_value()) return a.subterm ? 1 : -1;
    if (a.subterm) {
        if (const int order =
                compare_texts(*a.folded_subterm, *b.folded_subterm, *a.subterm, *b.subterm);
            order != 0) {
            return order;
        }
    }
    // Gives -1, 0 or 1 without subtracting the positions, so large values cannot overflow or wrap.
    return (a.entry->position > b.entry->position) - (a.entry->position < b.entry->position);
}
// Compares the unfolded texts, so "Cafe" and "Café" sort next to each other yet stay separate
// terms, while "Cafe" and "cafe" are one.
bool same_term(const SortKey &a, const SortKey &b) {
    return strcasecmp(a.term.c_str(), b.term.c_str()) == 0;
}
bool same_subterm(const SortKey &a, const SortKey &b) {
    if (!a.subterm || !b.subterm) return a.subterm.has_value() == b.subterm.has_value();
    return strcasecmp(a.subterm->c_str(), b.subterm->c_str()) == 0;
}

// Letter blocks in order: terms without a letter or digit, then digits, then
// letters.
int compare_letters(const std::string &a, const std::string &b) {
    // "?" needs its own rule because its code, 0x3F, lies after the digits (0x30 to 0x39). The
    // plain comparison below already puts digits before letters.
    if ((a == "?") != (b == "?")) return a == "?" ? -1 : 1;
    return a.compare(b);
}

// The entry must have an anchor id; write_group checks this before each call.
std::string go_link(const druvo_index_entry &entry, bool strong) {
    std::string link = " <a class=\"index-return\" href=\"#" + escape_html(entry.anchor_id) +
                       "\"><sup>[go]</sup></a>";
    // The leading space is moved outside the strong element, so it still separates the link from
    // the text before it.
    return strong ? " <strong>" + link.substr(1) + "</strong>" : link;
}

// "; "-joined reference texts of one kind; with `unique`, a text equal
// (ignoring case) to an earlier one is left out.
std::string references_of(const std::vector<const druvo_index_entry *> &group, bool see_also,
                          bool unique) {
    std::unordered_set<std::string> seen;
    std::string joined;
    for (const druvo_index_entry *entry : group) {
        for (const druvo_index_reference *reference = entry->references; reference != nullptr;
             reference = reference->next) {
            if (reference->see_also != see_also) continue;
            const std::string_view text = view_or_empty(reference->text);
            if (unique) {
                std::string lowered(text);
                for (char &c : lowered) c = ascii_lower(c);
                // The set spans the whole group, so a repeat is caught even when it comes from
                // another entry. The first spelling met is the one shown.
                if (!seen.insert(std::move(lowered)).second) continue;
            }
            if (!joined.empty()) joined += "; ";
            joined += escape_index_term(text);
        }
    }
    return joined;
}

// One term group: sorted entries of the same term.
void write_group(std::string &page, const std::vector<const SortKey *> &keys) {
    // The keys must be sorted and not empty. The heading is taken from the first entry, so when
    // spellings differ only in case, the one sorted first is displayed.
    std::vector<const druvo_index_entry *> group;
    for (const SortKey *key : keys) group.push_back(key->entry);
    page += "<li>\n" + escape_index_term(view_or_empty(group.front()->term));
    bool has_subterms = false;
    for (const druvo_index_entry *entry : group) {
        if (entry->subterm != nullptr) {
            has_subterms = true;
        } else if (entry->anchor_id != nullptr) {
            // Links of entries without a sub-term follow the term itself; those with one are
            // written in the nested list below. Only here does a primary entry get a strong link.
            page += go_link(*entry, entry->primary);
        }
    }
    if (has_subterms) {
        page += "<ul>\n";
        const SortKey *previous = nullptr;
        for (const SortKey *key : keys) {
            const druvo_index_entry *entry = key->entry;
            if (entry->subterm == nullptr) continue;
            // Equal sub-terms are neighbours after sorting, so comparing with the previous one is
            // enough. The item stays open so that further entries of the same sub-term can add
            // their links to it.
            if (previous == nullptr || !same_subterm(*previous, *key)) {
                if (previous != nullptr) page += "</li>\n";
                page += "<li>\n" + escape_index_term(entry->subterm);
            }
            if (entry->anchor_id != nullptr) page += go_link(*entry, false);
            previous = key;
        }
        if (previous != nullptr) page += "</li>\n";
        for (const druvo_index_entry *entry : group) {
            for (const druvo_index_reference *reference = entry->references; reference != nullptr;
                 reference = reference->next) {
                // With a nested list present, these references become items at its end; without
                // one, they are joined into a sentence after the term.
                if (reference->see_also) {
                    page += "<li>\n<em>See also</em> " + escape_index_term(reference->text) +
                            "</li>\n";
                }
            }
        }
        page += "</ul>\n";
        const std::string see = references_of(group, false, false);
        if (!see.empty()) page += ". <em>See</em> " + see;
    } else {
        const std::string see = references_of(group, false, true);
        if (!see.empty()) page += ". <em>See</em> " + see;
        const std::string see_also = references_of(group, true, true);
        if (!see_also.empty()) page += ". <em>See also</em> " + see_also;
    }
    page += "</li>\n";
}

std::string index_page(const druvo_index_registry &registry, const druvo_options &options) {
    std::vector<SortKey> entries;
    for (const druvo_index_entry *entry = registry.entries; entry != nullptr;
         entry = entry->next) {
        // All keys are built before any pointer to them is taken, because a growing vector moves
        // its elements.
        entries.emplace_back(*entry);
    }
    if (entries.empty()) return {};
    // Each letter's block is whole: a term such as "'Apfel" sorts among the
    // signs but is filed under A.
    const bool by_letter = options.group_index_by_letter;
    std::vector<std::string> letters;
    if (by_letter) {
        for (const SortKey &key : entries) letters.push_back(letter_of(key.folded_term));
    }
    // Positions are sorted instead of the keys, so entries and letters stay parallel and one
    // position is valid in both.
    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (by_letter) {
            // The letter decides before the text does. By text alone "'apfel" would come before
            // "1", since the apostrophe is 0x27, and the A block would be broken in two.
            if (const int by = compare_letters(letters[a], letters[b]); by != 0) return by < 0;
        }
        return compare_keys(entries[a], entries[b]) < 0;
    });

    std::string page = "<h1 id=\"index-section\">Index</h1>\n<div class=\"index\">\n";
    if (!by_letter) page += "<ul>\n";
    const std::string *letter = nullptr;
    for (size_t start = 0; start < order.size();) {
        // The group is the range from start up to, but not including, end. Terms equal but for
        // ASCII case fold alike and so share a letter, which lets the first entry's letter stand
        // for the group.
        size_t end = start + 1;
        while (end < order.size() && same_term(entries[order[start]], entries[order[end]])) ++end;
        if (by_letter) {
            const std::string &group_letter = letters[order[start]];
            if (letter == nullptr || group_letter != *letter) {
                if (letter != nullptr) page += "</ul>\n</dd>\n</dl>\n";
                page += "<dl>\n<dt>" + escape_html(group_letter) + "</dt>\n<dd>\n<ul>\n";
                letter = &group_letter;
            }
        }
        std::vector<const SortKey *> keys;
        for (size_t i = start; i < end; ++i) keys.push_back(&entries[order[i]]);
        write_group(page, keys);
        start = end;
    }
    // There is at least one entry by now, so a list, and with letters also a block, is still open
    // and must be closed.
    page += by_letter ? "</ul>\n</dd>\n</dl>\n" : "</ul>\n";
    return page + "</div>\n";
}

PassResult insert_index(std::string_view html, std::string_view index) {
    std::string result;
    size_t at = find_text(html, "<!--INDEX-->");
    size_t removed = 0;
    if (at != std::string_view::npos) {
        // The length of the marker, which the index replaces. In the other cases nothing is
        // removed: the index goes before the closing body tag, or at the end when there is none.
        removed = 12;
    } else {
        at = find_text(html, "</body>");
        if (at == std::string_view::npos) at = html.size();
    }
    result.reserve(html.size() + index.size());
    result.append(html.substr(0, at)).append(index).append(html.substr(at + removed));
    return result;
}

}  // namespace

// Both keys are rebuilt on each call, with tags stripped and texts folded again, so sorting many
// entries through this costs more than index_page, which builds each key once.
int index_entry_compare(const druvo_index_entry &a, const druvo_index_entry &b) {
    return compare_keys(SortKey(a), SortKey(b));
}

bool index_same_term(const druvo_index_entry &a, const druvo_index_entry &b) {
    return same_term(SortKey(a), SortKey(b));
}

bool index_same_subterm(const druvo_index_entry &a, const druvo_index_entry &b) {
    return same_subterm(SortKey(a), SortKey(b));
}

}  // namespace druvo

extern "C" {

char *druvo_generate_index_html(const druvo_index_registry *registry,
                                const druvo_options *options) {
    if (registry == nullptr || options == nullptr) return druvo::copy_to_c_string("");
    druvo::PassResult page = druvo::guarded(
        [&]() -> druvo::PassResult { return druvo::index_page(*registry, *options); });
    // No result from the guarded call becomes an empty string, so a caller cannot tell a failure
    // from an empty index.
    return druvo::copy_to_c_string(page ? *page : std::string());
}

char *druvo_insert_index(const char *html, const druvo_index_registry *registry,
                         const druvo_options *options) {
    // Null tells the caller that there is no new document and the HTML it passed in still stands.
    if (html == nullptr || registry == nullptr || options == nullptr || !options->indices ||
        options->suppress_index || registry->entry_count == 0) {
        return nullptr;
    }
    druvo::PassResult result = druvo::guarded([&]() -> druvo::PassResult {
        const std::string page = druvo::index_page(*registry, *options);
        // The page is built by walking the list, not from entry_count, so an empty list is caught
        // here as well and leaves the document unchanged.
        if (page.empty()) return std::nullopt;
        return druvo::insert_index(html, page);
    });
    return result ? druvo::copy_to_c_string(*result) : nullptr;
}

}  // extern "C"
