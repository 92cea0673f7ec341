// Index terms marked in the running text: `(!term)`, `{i:term}` and the
// caret notation `word{^}`, `[some words]{^}`, `{^term|references}` with its
// tags. Each mark becomes an anchor marker and an entry in the per-conversion
// index registry, from which generated_index.h builds the index.
#pragma once

#include <stddef.h>

#include <string>
#include <string_view>

#include "passes/inline_extensions.h"

extern "C" {

// A cross reference from one entry to another term.
typedef struct druvo_index_reference {
    char *text;     // display text of the other term
    bool see_also;  // "See also" rather than "See"
    bool reverse;   // to be attached to the other term
    struct druvo_index_reference *next;
} druvo_index_reference;

// One occurrence of a term; every string owned. Terms are plain text except
// for the <em> elements the caret notation writes for `_x_`.
struct druvo_index_entry {
    char *term;
    char *subterm;  // levels joined by ": ", or NULL
    bool primary;
    bool reference_only;  // cross references only, no anchor
    int position;         // byte offset of the mark in the source
    char *anchor_id;      // "idxref-N", or NULL
    int syntax;           // DRUVO_INDEX_SYNTAX_*
    druvo_index_reference *references;  // in the order written
    struct druvo_index_entry *next;
};

enum {
    DRUVO_INDEX_SYNTAX_PAREN = 0,
    DRUVO_INDEX_SYNTAX_CARET = 1,
    DRUVO_INDEX_SYNTAX_BRACE = 2,
};

// A named shortcut for a term, defined with `#name` in the caret notation.
struct druvo_index_tag {
    char *name;
    char *source_text;
    char *term;
    char *subterm;
    char *display;  // "term: subterm", or the term alone
    struct druvo_index_tag *next;
};

// A zero-filled entry holding a copy of `term`; NULL for a NULL term or when
// memory runs out.
druvo_index_entry *druvo_index_entry_new(const char *term, int syntax);
// Frees the entry with its strings and references.
void druvo_index_entry_free(druvo_index_entry *entry);

}  // extern "C"

namespace druvo {

// Escapes a term for the page, keeping the <em> and </em> that the caret
// notation writes as markup.
std::string escape_index_term(std::string_view term);

}  // namespace druvo
