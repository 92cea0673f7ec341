/*
 * Turns a registry's linked list of index entries into an HTML index and splices it into a
 * rendered page. Entries are wrapped in sort keys with tags stripped, then sorted, so that entries
 * of one term lie side by side and one forward walk can write each run as a single list item.
 * Sorting and grouping must therefore agree on what counts as equal: both ignore case on the
 * stripped text, and the exported comparisons go through the same key functions.
 */
#include "inlines/generated_index.h"

#include <strings.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/ascii.h"
#include "core/c_string.h"
#include "core/html_escape.h"
#include "core/pass_result.h"
#include "core/skip_regions.h"

namespace druvo {

namespace {

// An entry with the texts it is sorted by: tags removed.
struct SortKey {
    // Borrowed: the registry's entries must outlive the key.
    const druvo_index_entry *entry;
    std::string term;
    // No value means the entry has no subterm, which sorts and groups differently from an empty
    // one.
    std::optional<std::string> subterm;

    explicit SortKey(const druvo_index_entry &e)
        : entry(&e), term(strip_index_tags(view_or_empty(e.term))) {
        if (e.subterm != nullptr) subterm = strip_index_tags(e.subterm);
    }
};

// Orders by term, then entries without a subterm first, then by subterm, then by position. So
// "Apple" at position 9 without a subterm comes before "apple" with subterm "red" at position 2.
int compare_keys(const SortKey &a, const SortKey &b) {
    if (const int order = strcasecmp(a.term.c_str(), b.term.c_str()); order != 0) return order;
    if (a.subterm.has_value() != b.subterm.has_value()) return a.subterm ? 1 : -1;
    if (a.subterm) {
        if (const int order = strcasecmp(a.subterm->c_str(), b.subterm->c_str()); order != 0) {
            return order;
        }
    }
    // Yields -1, 0 or 1 without subtracting positions, which could overflow or wrap.
    return (a.entry->position > b.entry->position) - (a.entry->position < b.entry->position);
}
bool same_term(const SortKey &a, const SortKey &b) {
    return strcasecmp(a.term.c_str(), b.term.c_str()) == 0;
}
bool same_subterm(const SortKey &a, const SortKey &b) {
    // Two missing subterms match; a missing one never matches a present one, even an empty one.
    if (!a.subterm || !b.subterm) return a.subterm.has_value() == b.subterm.has_value();
    return strcasecmp(a.subterm->c_str(), b.subterm->c_str()) == 0;
}

// The letter a term (tags removed) is filed under: its first ASCII letter or
// digit, in upper case, or "?".
char index_letter(std::string_view term) {
    for (char c : term) {
        // Clearing bit 0x20 turns 'b' (0x62) into 'B' (0x42). Digits must bypass this, since '1'
        // (0x31) would become the control character 0x11. Leading punctuation is skipped, so
        // "(beta)" is filed under B.
        if (is_ascii_alnum(c)) return is_ascii_alpha(c) ? static_cast<char>(c & ~0x20) : c;
    }
    return '?';
}

// The entry must have an anchor; callers test for that first.
std::string go_link(const druvo_index_entry &entry, bool strong) {
    std::string link = " <a class=\"index-return\" href=\"#" + escape_html(entry.anchor_id) +
                       "\"><sup>[go]</sup></a>";
    // Drops the link's leading space and puts it before the strong tag, so the gap is not inside
    // the emphasis.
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
                // The insertion fails for a text already seen, so "Trees" followed by "trees"
                // lists only "Trees", in the first spelling.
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
    std::vector<const druvo_index_entry *> group;
    for (const SortKey *key : keys) group.push_back(key->entry);
    // The heading keeps the first entry's own spelling and markup, not the stripped key. The group
    // must not be empty.
    page += "<li>\n" + escape_index_term(view_or_empty(group.front()->term));
    bool has_subterms = false;
    for (const druvo_index_entry *entry : group) {
        if (entry->subterm != nullptr) {
            // Links of entries with a subterm wait for the nested list; only the others follow the
            // term itself.
            has_subterms = true;
        } else if (entry->anchor_id != nullptr) {
            page += go_link(*entry, entry->primary);
        }
    }
    if (has_subterms) {
        page += "<ul>\n";
        // The last key written, whose list item is still open. Sorting puts equal subterms
        // together, so "green", "red", "red" gives two items, the second "red" adding only its
        // link.
        const SortKey *previous = nullptr;
        for (const SortKey *key : keys) {
            const druvo_index_entry *entry = key->entry;
            if (entry->subterm == nullptr) continue;
            if (previous == nullptr || !same_subterm(*previous, *key)) {
                if (previous != nullptr) page += "</li>\n";
                page += "<li>\n" + escape_index_term(entry->subterm);
            }
            // A primary entry is not emphasised under a subterm.
            if (entry->anchor_id != nullptr) page += go_link(*entry, false);
            previous = key;
        }
        if (previous != nullptr) page += "</li>\n";
        for (const druvo_index_entry *entry : group) {
            for (const druvo_index_reference *reference = entry->references; reference != nullptr;
                 reference = reference->next) {
                if (reference->see_also) {
                    page += "<li>\n<em>See also</em> " + escape_index_term(reference->text) +
                            "</li>\n";
                }
            }
        }
        page += "</ul>\n";
        // Repeated texts are kept here, whereas a term without subterms lists each one once.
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
        entries.emplace_back(*entry);
    }
    // An empty page tells the insertion below that there is nothing to add.
    if (entries.empty()) return {};
    std::stable_sort(entries.begin(), entries.end(), [](const SortKey &a, const SortKey &b) {
        return compare_keys(a, b) < 0;
    });

    std::string page = "<h1 id=\"index-section\">Index</h1>\n<div class=\"index\">\n";
    const bool by_letter = options.group_index_by_letter;
    if (!by_letter) page += "<ul>\n";
    // Zero means no letter block is open yet; a filing letter is never zero.
    char letter = 0;
    for (size_t start = 0; start < entries.size();) {
        // The run is [start, end): "apple", "Apple", "pear" gives [0, 2) and then [2, 3).
        size_t end = start + 1;
        while (end < entries.size() && same_term(entries[start], entries[end])) ++end;
        if (by_letter) {
            const char group_letter = index_letter(entries[start].term);
            if (group_letter != letter) {
                if (letter != 0) page += "</ul>\n</dd>\n</dl>\n";
                page += std::string("<dl>\n<dt>") + group_letter + "</dt>\n<dd>\n<ul>\n";
                letter = group_letter;
            }
        }
        std::vector<const SortKey *> keys;
        // These pointers stay valid because the vector no longer grows once sorted.
        for (size_t i = start; i < end; ++i) keys.push_back(&entries[i]);
        write_group(page, keys);
        start = end;
    }
    page += by_letter ? "</ul>\n</dd>\n</dl>\n" : "</ul>\n";
    return page + "</div>\n";
}

PassResult insert_index(std::string_view html, std::string_view index) {
    std::string result;
    size_t at = find_text(html, "<!--INDEX-->");
    size_t removed = 0;
    if (at != std::string_view::npos) {
        // The length of the marker, which the index replaces; only the first marker counts.
        removed = 12;
    } else {
        at = find_text(html, "</body>");
        // Without a marker the index goes before the first closing body tag, or at the very end if
        // there is none.
        if (at == std::string_view::npos) at = html.size();
    }
    result.reserve(html.size() + index.size());
    result.append(html.substr(0, at)).append(index).append(html.substr(at + removed));
    return result;
}

}  // namespace

int index_entry_compare(const druvo_index_entry &a, const druvo_index_entry &b) {
    // Strips both entries' tags on every call, which is why the page builder sorts ready-made keys
    // instead.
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
    // A failed build gives an empty string, as missing arguments do, not NULL.
    return druvo::copy_to_c_string(page ? *page : std::string());
}

char *druvo_insert_index(const char *html, const druvo_index_registry *registry,
                         const druvo_options *options) {
    if (html == nullptr || registry == nullptr || options == nullptr || !options->indices ||
        options->suppress_index || registry->entry_count == 0) {
        return nullptr;
    }
    druvo::PassResult result = druvo::guarded([&]() -> druvo::PassResult {
        const std::string page = druvo::index_page(*registry, *options);
        // The list itself is checked too, as the entry count is a separate field.
        if (page.empty()) return std::nullopt;
        return druvo::insert_index(html, page);
    });
    return result ? druvo::copy_to_c_string(*result) : nullptr;
}

}  // extern "C"
