// The engine's one attribute record: what a brace list such as
// `{: #intro .lead lang="en" width=300}` says, its text form in an opening
// tag, the merge of two lists, and the named lists (`{:name: ...}` lines)
// that later lists refer to. Tree passes store the text form in a node's
// user data; the HTML renderer splices it into the node's opening tag.
//
// Values are kept as written (a quoted one with its backslash escapes
// decoded); the text form escapes them (see
// attributes_to_html), so no value can add an attribute of its own.
#pragma once

#include <stddef.h>

extern "C" {

// Owned by whoever made it; free with druvo_free_attributes. Strings and
// arrays are malloc'd; values are never NULL (a missing value is "").
typedef struct druvo_attributes {
    char *id;             // may be NULL; a later #id replaces an earlier one
    char **classes;       // in order of appearance, duplicates kept
    int class_count;
    char **keys;          // in order of appearance; a key may repeat
    char **values;        // parallel to keys
    int attribute_count;
} druvo_attributes;

// One attribute list definition; a list in document order.
struct druvo_ald {
    char *name;
    druvo_attributes *attributes;  // may be NULL
    struct druvo_ald *next;
};

// Reads the inside of a brace list (without its opening brace and leading
// colon; a closing brace is skipped); at most the first 2047 bytes of
// `length`. `id=` and `class=` are read as an id and classes. NULL only
// when the record cannot be allocated.
druvo_attributes *parse_ial_content(const char *text, size_t length);

// The attribute text: `id="…"`, `class="…"`, width and height (as attributes
// or in the style), `style="…"`, then the other pairs, separated by single
// spaces and never beginning with one; marker keys are never written. Each
// attribute is written once: of pairs with one name (in any case) the last
// wins, and `id` and `class` pairs join the id and classes. Ids, classes and
// values are escaped ("&" only where it does not begin a character
// reference). A new string ("" for NULL); the caller frees it.
char *attributes_to_html(const druvo_attributes *attributes);

void druvo_free_attributes(druvo_attributes *attributes);

// A new record: a copy of `base` (NULL: an empty record) with `overlay`
// applied (its id replaces, its classes are appended, each of its pairs
// replaces the first pair of that name, in any case, and drops the base's
// later ones, or is appended). Never `base` itself; NULL only when memory
// runs out.
druvo_attributes *merge_attributes(const druvo_attributes *base, const druvo_attributes *overlay);

// The index of the first pair whose key is `key` (exact bytes), or -1.
int find_attribute_key(const druvo_attributes *attributes, const char *key);

}  // extern "C"

#include <string>
#include <string_view>

namespace druvo {

// Adds a copy of a class, and of a pair (no check for an existing key).
// False when memory runs out (the record is unchanged).
bool add_attribute_class(druvo_attributes *attributes, const char *name);
bool add_attribute_pair(druvo_attributes *attributes, const char *key, const char *value);

// A quoted value's text with its backslash escapes decoded: a backslash
// before ASCII punctuation stands for that character (`\"` a quote, `\\`
// one backslash), as in the Markdown around it; before anything else it
// stays. The result views `raw` when it holds no backslash, else `buffer`.
std::string_view unescape_attribute_value(std::string_view raw, std::string &buffer);

// Whether a key from a document may be written into a tag: one attribute
// name and nothing more (no white space, quotes, "<", ">", "/", "=", "&",
// backtick or control characters), and no event handler ("on…").
bool is_writable_attribute_name(std::string_view name);

}  // namespace druvo
