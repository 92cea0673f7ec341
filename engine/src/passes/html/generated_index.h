// The index page built from the index registry: terms in alphabetical order,
// optionally under their initial letters, each with links back to its marks,
// sub-entries in nested lists, and "See" and "See also" references.
#pragma once

#include "passes/source/index_terms.h"

extern "C" {

// The index HTML (a new string): empty when the registry is NULL or empty,
// or when memory runs out.
char *druvo_generate_index_html(const druvo_index_registry *registry,
                                const druvo_options *options);

}  // extern "C"

namespace druvo {

// The sort order: by term, an entry without sub-term first, by sub-term,
// then by position. Terms compare without tags and without regard to case.
int index_entry_compare(const druvo_index_entry &a, const druvo_index_entry &b);
bool index_same_term(const druvo_index_entry &a, const druvo_index_entry &b);
// Equal sub-terms, or both without one.
bool index_same_subterm(const druvo_index_entry &a, const druvo_index_entry &b);

}  // namespace druvo
