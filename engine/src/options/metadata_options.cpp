// Metadata keys mapped onto the options record; metadata files applied to a
// caller's record; YAML documents and plugin bundles read for the plugin
// loader.
#include "druvo.h"

#include <yaml.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/ascii.h"
#include "base/c_string.h"
#include "base/file_reading.h"
#include "flavour_names.h"
#include "readers/metadata.h"

namespace {

using druvo::ascii_iequals;

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char &c : out) c = druvo::ascii_lower(c);
    return out;
}

// "true", "yes" (any case) or "1"; "false", "no" or "0"; else nothing.
std::optional<bool> boolean_word(const char *value) {
    // A value such as "on" gives nothing rather than false, so the rules can tell an unreadable
    // value from an explicit no and leave the option as it was. The value must not be null;
    // apply_metadata skips such items.
    const std::string word = lowered(value);
    if (word == "true" || word == "yes" || std::strcmp(value, "1") == 0) return true;
    if (word == "false" || word == "no" || std::strcmp(value, "0") == 0) return false;
    return std::nullopt;
}

// The leading decimal number of a value, when it is at least 1.
std::optional<int> positive_number(const char *value) {
    char *end = nullptr;
    errno = 0;
    const long number = std::strtol(value, &end, 10);
    // strtol stops at the first character that is no digit, so "12px" gives 12, while "px" leaves
    // end at value and gives nothing. The bounds are checked on the long, so the cast to int keeps
    // the number.
    if (end == value || errno == ERANGE || number < 1 || number > 1000000) return std::nullopt;
    return static_cast<int>(number);
}

// "MIN,MAX" with 1 <= MIN <= MAX <= 6.
void apply_toc_levels(druvo_options &o, const char *value) {
    // Both numbers are read and checked before either field is written, so a bad value changes
    // neither. "2,4" sets 2 and 4; "2" lacks the comma, "0,3" starts too low and "4,2" is
    // reversed, so these are ignored. strtol skips blanks before a number, so "2, 4" is read as
    // well.
    char *end = nullptr;
    errno = 0;
    const long minimum = std::strtol(value, &end, 10);
    if (end == value || errno == ERANGE || *end != ',') return;
    const char *second = end + 1;
    // errno needs no second reset, because an out-of-range first number has already returned.
    const long maximum = std::strtol(second, &end, 10);
    if (end == second || errno == ERANGE) return;
    if (minimum < 1 || maximum > 6 || minimum > maximum) return;
    o.toc_min_level = static_cast<int>(minimum);
    o.toc_max_level = static_cast<int>(maximum);
}

// How one metadata value sets the record: the rules the "metadata rule"
// column of option_fields.def names, each given its row's field. The last
// argument is the style-sheet list the mapping made in this call, if any.
using Rule = void (*)(druvo_options &, const char *value, const char **&own_sheets);

// Gives rows that metadata does not set a callable rule, so that every Row holds a function and
// apply_metadata can call it without a null check.
template <auto Field>
void rule_none(druvo_options &, const char *, const char **&) {}

// True only for an exact match of the member's type, so a row of the .def file that pairs a
// checked rule with the wrong kind of field stops the build instead of converting silently.
template <auto Field, class Type>
constexpr bool is_field_of = std::is_same_v<decltype(Field), Type druvo_options::*>;

template <auto Field>
void rule_flag(druvo_options &o, const char *value, const char **&) {
    static_assert(is_field_of<Field, bool>, "the rule does not fit the field's type");
    // An unreadable word leaves the field at its flavour or caller value.
    if (std::optional<bool> on = boolean_word(value)) o.*Field = *on;
}

template <auto Field>
void rule_text(druvo_options &o, const char *value, const char **&) {
    static_assert(is_field_of<Field, const char *>, "the rule does not fit the field's type");
    // Stores the pointer, not a copy: the text still belongs to the metadata item. When several
    // items set the field, the last in the list wins.
    o.*Field = value;
}

template <auto Field>
void rule_text_if_unset(druvo_options &o, const char *value, const char **&) {
    static_assert(is_field_of<Field, const char *>, "the rule does not fit the field's type");
    // Text already in the record stays, so here the first non-empty item in the list wins, unlike
    // in rule_text.
    if (druvo::is_empty(o.*Field)) o.*Field = value;
}

template <auto Field>
void rule_positive(druvo_options &o, const char *value, const char **&) {
    static_assert(is_field_of<Field, int>, "the rule does not fit the field's type");
    // "0", "-3" and "abc" leave the field alone.
    if (std::optional<int> number = positive_number(value)) o.*Field = *number;
}

// "true" or "1" turns it on, any other word off.
template <auto Field>
void rule_true_word(druvo_options &o, const char *value, const char **&) {
    static_assert(is_field_of<Field, bool>, "the rule does not fit the field's type");
    // Unlike rule_flag, this writes the field for every value, so "yes" turns it off here.
    o.*Field = lowered(value) == "true" || std::strcmp(value, "1") == 0;
}

template <auto Field>
void rule_indices(druvo_options &o, const char *value, const char **&) {
    std::optional<bool> on = boolean_word(value);
    if (!on) return;
    o.*Field = *on;
    // Turning the option on brings both syntaxes with it; turning it off leaves them as they are,
    // since they may have been set on their own.
    if (*on) {
        o.index_paren_syntax = true;
        o.index_caret_syntax = true;
    }
}

template <auto Field>
void rule_captions_from_titles(druvo_options &o, const char *value, const char **&) {
    std::optional<bool> on = boolean_word(value);
    if (!on) return;
    o.*Field = *on;
    if (*on) o.image_captions = true;
}

template <auto Field>
void rule_code_is_poetry(druvo_options &o, const char *value, const char **&) {
    std::optional<bool> on = boolean_word(value);
    if (!on) return;
    o.*Field = *on;
    if (*on) o.highlight_language_only = true;
}

template <auto Field>
void rule_proofreader(druvo_options &o, const char *value, const char **&) {
    std::optional<bool> on = boolean_word(value);
    if (!on) return;
    o.*Field = *on;
    // Only switching on touches the critic fields; "false" clears the field itself and keeps an
    // earlier critic_markup or critic_mode.
    if (*on) {
        o.critic_markup = true;
        o.critic_mode = 2;
    }
}

// The presence of the key is enough to turn citations on; the value is not read.
template <auto Field>
void rule_bibliography(druvo_options &o, const char *, const char **&) {
    o.citations = true;
}

template <auto Field>
void rule_csl(druvo_options &o, const char *value, const char **&) {
    o.*Field = value;
    o.citations = true;
}

// A one-sheet list of the mapping's own; a list it made earlier in the same
// call is released first.
template <auto Field>
void rule_style(druvo_options &o, const char *value, const char **&own_sheets) {
    o.standalone = true;
    // Two slots: the sheet and the null that ends the list. The array is new, but the string in it
    // still belongs to the metadata item.
    auto *sheets = static_cast<const char **>(std::calloc(2, sizeof(const char *)));
    if (sheets == nullptr) return;
    sheets[0] = value;
    // own_sheets is null until this rule has run once in the call, so an array that the caller put
    // in the record is replaced but not freed here.
    if (own_sheets != nullptr && o.*Field == own_sheets) std::free(own_sheets);
    own_sheets = sheets;
    o.*Field = sheets;
    o.stylesheet_count = 1;
}

template <auto Field>
void rule_id_format(druvo_options &o, const char *value, const char **&) {
    const std::string word = lowered(value);
    if (word == "gfm") o.*Field = 0;
    else if (word == "mmd") o.*Field = 1;
    else if (word == "kramdown") o.*Field = 2;
}

// Ignores its Field argument, because one value sets both the lowest and the highest level.
template <auto Field>
void rule_toc_levels(druvo_options &o, const char *value, const char **&) {
    apply_toc_levels(o, value);
}

template <auto Field>
void rule_wikilink_space(druvo_options &o, const char *value, const char **&) {
    const std::string word = lowered(value);
    if (word == "dash") o.*Field = 0;
    else if (word == "none") o.*Field = 1;
    else if (word == "underscore") o.*Field = 2;
    else if (word == "space") o.*Field = 3;
}

// true, false or "symbols" (which paginates with symbols).
template <auto Field>
void rule_paginate(druvo_options &o, const char *value, const char **&) {
    // Checked before boolean_word, which does not know this word and would leave the record
    // unchanged.
    if (lowered(value) == "symbols") {
        o.*Field = true;
        o.paginate_symbols = true;
        return;
    }
    std::optional<bool> on = boolean_word(value);
    if (!on) return;
    o.*Field = *on;
    // A plain true or false also cancels symbols, so "symbols" followed by "true" ends with
    // ordinary pagination.
    o.paginate_symbols = false;
}

template <auto Field>
void rule_code_highlighter(druvo_options &o, const char *value, const char **&) {
    const std::string word = lowered(value);
    if (word == "pygments" || word == "p" || word == "pyg") {
        // The names stored by this rule are string literals, which live as long as the program, so
        // they do not depend on the metadata list as the values in rule_text do.
        o.*Field = "pygments";
    } else if (word == "skylighting" || word == "s" || word == "sky") {
        o.*Field = "skylighting";
    } else if (word == "shiki" || word == "sh") {
        o.*Field = "shiki";
    } else if (word == "none" || boolean_word(value) == false) {
        // An unknown word makes boolean_word return an empty optional, which does not equal false.
        // So "no" and "0" arrive here, while "true" or a misspelt name leaves the field unchanged.
        o.*Field = nullptr;
    }
}

struct Row {
    std::array<const char *, 4> keys;  // unused slots are null
    Rule rule;
};

#define DRUVO_KEYS(...) {{__VA_ARGS__}}
// Turns a row of option_fields.def into a Row. The keys column is a parenthesised list, so putting
// DRUVO_KEYS in front of it makes a macro call that yields the braces of the array. The rule
// column is pasted onto rule_ and instantiated for the row's field, so a new rule name needs a
// template of that name above.
#define DRUVO_OPTION(field, type, default_value, commonmark, gfm, multimarkdown, kramdown, \
                     unified, quarto, bindings_key, rule, keys)                            \
    Row{DRUVO_KEYS keys, rule_##rule<&druvo_options::field>},

// One row per field of the record, in its order; rows without keys are never
// found.
constexpr Row kRows[] = {
#include "option_fields.def"
};

#undef DRUVO_OPTION
#undef DRUVO_KEYS

// Together with same_key this is constexpr, because the static_assert below compares the keys
// while compiling.
constexpr char lower_letter(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool same_key(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower_letter(a[i]) != lower_letter(b[i])) return false;
    }
    return true;
}

// Each key names one field, and none is "mode", which is applied first.
constexpr bool keys_are_unique() {
    // Each key's length is measured once: compilers bound the steps of a
    // constant evaluation, and the pairs are many.
    std::array<std::string_view, 4 * std::size(kRows)> all{};
    // Counts the keys gathered so far; each new key is compared with those only, so every pair is
    // looked at once. Keys that differ only in case count as the same.
    std::size_t count = 0;
    for (const Row &row : kRows) {
        for (const char *text : row.keys) {
            // Unused slots must be skipped before the string_view is made, since its constructor
            // reads through the pointer.
            if (text == nullptr) continue;
            const std::string_view key(text);
            for (std::size_t i = 0; i < count; ++i) {
                if (same_key(all[i], key)) return false;
            }
            if (same_key(key, "mode")) return false;
            all[count++] = key;
        }
    }
    return true;
}
static_assert(keys_are_unique(), "a metadata key of option_fields.def names two fields");

// Searches the rows in order, ignoring case. As the keys are unique, the first hit is the only
// one, and the order of the rows does not affect the result. An unknown key gives null and is
// skipped by the caller.
const Row *row_for(const char *key) {
    for (const Row &row : kRows) {
        for (const char *name : row.keys) {
            if (name != nullptr && ascii_iequals(key, name)) return &row;
        }
    }
    return nullptr;
}

std::optional<int> mode_named(const char *value) { return druvo::flavour_named(value); }

// Applies the list; returns the style-sheet array the mapping made, if any.
const char **apply_metadata(const druvo_metadata_item *metadata, druvo_options &o) {
    for (const druvo_metadata_item *item = metadata; item != nullptr; item = item->next) {
        if (item->key == nullptr || item->value == nullptr || !ascii_iequals(item->key, "mode")) {
            continue;
        }
        // The flavour's defaults replace the whole record, including what the caller had set. That
        // is why this loop runs before the other keys are applied: in list order, a late "mode"
        // would wipe out the keys before it.
        if (std::optional<int> mode = mode_named(item->value)) o = druvo_options_for_mode(*mode);
        // Only the first "mode" item with a value counts, even when it names no flavour and so
        // changes nothing.
        break;
    }
    const char **own_sheets = nullptr;
    for (const druvo_metadata_item *item = metadata; item != nullptr; item = item->next) {
        if (item->key == nullptr || item->value == nullptr || ascii_iequals(item->key, "mode")) {
            continue;
        }
        const Row *row = row_for(item->key);
        if (row == nullptr) continue;
        // Items are applied in list order, so for most rules a later item overrides an earlier
        // one.
        row->rule(o, item->value, own_sheets);
    }
    // If no rule_style call made a list, own_sheets is null and null is returned, whatever
    // stylesheets holds.
    return o.stylesheets == own_sheets ? own_sheets : nullptr;
}

// ---- YAML documents ------------------------------------------------------------

struct YamlDocumentOwner {
    // Releases in two steps, as druvo_load_yaml_document allocates: yaml_document_delete frees
    // what the document holds, and free then gives back the struct itself. The owner must not be
    // copied, or both copies would release the same document.
    yaml_document_t *document = nullptr;
    ~YamlDocumentOwner() {
        if (document != nullptr) {
            yaml_document_delete(document);
            std::free(document);
        }
    }
};

// The node must be a scalar, because data is a union. The view points into the document and ends
// with it; the length comes from the node, not from a terminating null.
std::string_view scalar_text(const yaml_node_t *node) {
    return {reinterpret_cast<const char *>(node->data.scalar.value), node->data.scalar.length};
}

std::string dotted(std::string_view parent, std::string_view key) {
    std::string path(parent);
    path.push_back('.');
    path.append(key);
    return path;
}

// One metadata list from a mapping of the bundle; `budget` counts the nodes
// the whole bundle may still read (aliases may repeat one mapping many times).
druvo_metadata_item *bundle_entry(yaml_document_t *document, const yaml_node_t *mapping,
                                  std::size_t &budget) {
    // Scalar values become one item each, and a mapping value is flattened one level deep: key "a"
    // holding "b: 1" becomes "a.b" with the value "1". Sequences and deeper mappings are left out.
    druvo::MetadataList list;
    for (const yaml_node_pair_t *pair = mapping->data.mapping.pairs.start;
         pair != mapping->data.mapping.pairs.top; ++pair) {
        // An exhausted budget ends the list early but keeps the items read so far. Skipped pairs
        // are charged as well, so a key that holds a mapping of three pairs costs four.
        if (budget == 0) break;
        --budget;
        const yaml_node_t *key = yaml_document_get_node(document, pair->key);
        const yaml_node_t *value = yaml_document_get_node(document, pair->value);
        if (key == nullptr || value == nullptr || key->type != YAML_SCALAR_NODE) continue;
        // The list is handed over as a raw head pointer because metadata_prepend updates one;
        // reset below takes it back, also when the value was of a kind that adds nothing.
        druvo_metadata_item *head = list.release();
        if (value->type == YAML_SCALAR_NODE) {
            druvo::metadata_prepend(&head, scalar_text(key), scalar_text(value));
        } else if (value->type == YAML_MAPPING_NODE) {
            for (const yaml_node_pair_t *inner = value->data.mapping.pairs.start;
                 inner != value->data.mapping.pairs.top && budget > 0; ++inner) {
                --budget;
                const yaml_node_t *inner_key = yaml_document_get_node(document, inner->key);
                const yaml_node_t *inner_value = yaml_document_get_node(document, inner->value);
                if (inner_key == nullptr || inner_value == nullptr ||
                    inner_key->type != YAML_SCALAR_NODE || inner_value->type != YAML_SCALAR_NODE) {
                    continue;
                }
                druvo::metadata_prepend(&head, dotted(scalar_text(key), scalar_text(inner_key)),
                                        scalar_text(inner_value));
            }
        }
        list.reset(head);
    }
    return list.release();
}

}  // namespace

extern "C" {

// Text options and the entries of a style-sheet list end up pointing into the metadata, so the
// list must outlive the use of the record. Exceptions stop here, since callers come through a C
// interface.
void druvo_apply_metadata_to_options(const druvo_metadata_item *metadata, druvo_options *options) {
    if (metadata == nullptr || options == nullptr) return;
    try {
        apply_metadata(metadata, *options);
    } catch (...) {
    }
}

// Returns a yaml_document_t on the heap, or null when the file can't be read or parsed. The caller
// owns it and must release both its contents and the struct, as YamlDocumentOwner does.
void *druvo_load_yaml_document(const char *path) {
    try {
        std::optional<std::string> content =
            druvo::read_regular_file(path, druvo::kMetadataFileLimit);
        if (!content) return nullptr;
        // Built from c_str, so the text ends at the first null byte in the file.
        std::string_view text(content->c_str());
        // Keeps just the front matter when the file opens with "---". For "---\nbundle:
        // x\n---\nrest" start is 4 and end is 13, which leaves "bundle: x". A "..." line is looked
        // for only when no further "---" line exists, and without either the text runs to its end.
        if (text.size() > 2 && text.starts_with("---")) {
            const std::size_t newline = text.find('\n');
            const std::size_t start = newline == std::string_view::npos ? 3 : newline + 1;
            std::size_t end = text.find("\n---", start);
            if (end == std::string_view::npos) end = text.find("\n...", start);
            if (end == std::string_view::npos) end = text.size();
            text = text.substr(start, end - start);
        }
        auto *document = static_cast<yaml_document_t *>(std::calloc(1, sizeof(yaml_document_t)));
        if (document == nullptr) return nullptr;
        yaml_parser_t parser;
        if (yaml_parser_initialize(&parser) == 0) {
            std::free(document);
            return nullptr;
        }
        // The parser reads from this buffer instead of copying it, so content must stay alive
        // until the load is done.
        yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char *>(text.data()),
                                     text.size());
        const bool loaded = yaml_parser_load(&parser, document) != 0;
        yaml_parser_delete(&parser);
        if (!loaded) {
            std::free(document);
            return nullptr;
        }
        return document;
    } catch (...) {
        return nullptr;
    }
}

// Returns an array of metadata lists, one for each mapping in the top-level "bundle" sequence.
// Null means that there is no readable bundle; an empty sequence gives an array with a count of 0.
// The caller owns the array and its lists.
druvo_metadata_item **druvo_extract_plugin_bundle(const char *path, size_t *count) {
    if (count != nullptr) *count = 0;
    try {
        YamlDocumentOwner owner;
        owner.document = static_cast<yaml_document_t *>(druvo_load_yaml_document(path));
        if (owner.document == nullptr) return nullptr;
        yaml_document_t *document = owner.document;
        const yaml_node_t *root = yaml_document_get_root_node(document);
        // A file without any YAML content loads as a document that has no root node.
        if (root == nullptr || root->type != YAML_MAPPING_NODE) return nullptr;
        const yaml_node_t *bundle = nullptr;
        for (const yaml_node_pair_t *pair = root->data.mapping.pairs.start;
             pair != root->data.mapping.pairs.top; ++pair) {
            const yaml_node_t *key = yaml_document_get_node(document, pair->key);
            if (key != nullptr && key->type == YAML_SCALAR_NODE && scalar_text(key) == "bundle") {
                bundle = yaml_document_get_node(document, pair->value);
                break;
            }
        }
        // Only the first "bundle" key is considered; if it holds something other than a sequence,
        // the search does not go on.
        if (bundle == nullptr || bundle->type != YAML_SEQUENCE_NODE) return nullptr;
        const yaml_node_item_t *begin = bundle->data.sequence.items.start;
        const yaml_node_item_t *end = bundle->data.sequence.items.top;
        const auto slots = static_cast<std::size_t>(end - begin);
        auto *lists = static_cast<druvo_metadata_item **>(
            std::calloc(slots > 0 ? slots : 1, sizeof(druvo_metadata_item *)));
        if (lists == nullptr) return nullptr;
        std::size_t filled = 0;
        // One budget serves all entries, because aliases can make a small file repeat a large
        // mapping in many of them.
        std::size_t budget = druvo::kYamlNodeVisitLimit;
        for (const yaml_node_item_t *item = begin; item != end && budget > 0; ++item) {
            const yaml_node_t *entry = yaml_document_get_node(document, *item);
            if (entry == nullptr || entry->type != YAML_MAPPING_NODE) continue;
            // Entries that are no mappings were skipped without using a slot, so the lists stay
            // packed at the front and filled may be smaller than slots. A mapping without usable
            // pairs still takes a slot.
            lists[filled++] = bundle_entry(document, entry, budget);
        }
        if (count != nullptr) *count = filled;
        return lists;
    } catch (...) {
        if (count != nullptr) *count = 0;
        return nullptr;
    }
}

// Applies a metadata file so that the record does not depend on the loaded list afterwards. It
// works in stages: apply, copy every new string, then install the copies. Any failure puts the
// saved record back, so the caller sees either the full result or no change.
bool druvo_options_apply_meta_file(druvo_options *options, const char *path) {
    if (options == nullptr || druvo::is_empty(path)) return false;
    // Copies the pointers, not the strings behind them. That is enough for undoing, because
    // nothing below frees the strings or arrays the caller had.
    const druvo_options saved = *options;
    druvo::MetadataList metadata(druvo_load_metadata_from_file(path));
    if (!metadata) return false;

    const char **made_sheets = nullptr;
    try {
        made_sheets = apply_metadata(metadata.get(), *options);
    } catch (...) {
        *options = saved;
        return false;
    }

    // The strings now point into the list: make them the caller's own.
    const char *druvo_options::*const fields[] = {
        &druvo_options::csl_file,       &druvo_options::title,
        &druvo_options::base_directory, &druvo_options::wikilink_extension,
        &druvo_options::terminal_theme, &druvo_options::code_highlight_theme,
    };
    constexpr std::size_t kFieldCount = sizeof fields / sizeof fields[0];
    char *copies[kFieldCount] = {};
    bool failed = false;
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        // Compares pointers, not text: a field that still has its saved pointer was not set by the
        // metadata and needs no copy.
        const char *now = options->*fields[i];
        if (now != nullptr && now != saved.*fields[i]) {
            copies[i] = druvo::copy_to_c_string(now);
            if (copies[i] == nullptr) failed = true;
        }
    }
    const char **sheets = nullptr;
    const bool new_sheets =
        options->stylesheets != nullptr && options->stylesheets != saved.stylesheets;
    if (new_sheets && !failed) {
        // One slot more than the count keeps the list null-terminated, and the zeroed slots let
        // the cleanup below free entries that were never filled.
        sheets = static_cast<const char **>(
            std::calloc(options->stylesheet_count + 1, sizeof(const char *)));
        if (sheets == nullptr) failed = true;
        for (std::size_t i = 0; sheets != nullptr && i < options->stylesheet_count; ++i) {
            if (options->stylesheets[i] == nullptr) continue;
            sheets[i] = druvo::copy_to_c_string(options->stylesheets[i]);
            if (sheets[i] == nullptr) failed = true;
        }
    }
    // Comes after the loop above, which still reads the array. From here until the record is
    // restored or gets the copied list, options->stylesheets must not be followed if it was this
    // array.
    std::free(const_cast<const char **>(made_sheets));
    if (failed) {
        for (char *copy : copies) std::free(copy);
        if (sheets != nullptr) {
            // Uses the new stylesheet_count, so it has to run before the saved record, with its
            // old count, is put back.
            for (std::size_t i = 0; i < options->stylesheet_count; ++i) {
                std::free(const_cast<char *>(sheets[i]));
            }
            std::free(const_cast<const char **>(sheets));
        }
        *options = saved;
        return false;
    }
    // Nothing can fail from here on, so the copies now pass to the record. A null copy means that
    // the field keeps its present pointer.
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        if (copies[i] != nullptr) options->*fields[i] = copies[i];
    }
    if (new_sheets) options->stylesheets = sheets;
    return true;
}

}  // extern "C"
