// Placeholders for inline and reference extensions that are not built yet:
// each keeps the text and finds nothing, so every registry stays empty.
#include <cstdlib>
#include <initializer_list>

#include "inlines/inline_extensions.h"

extern "C" {



char *druvo_apply_concordance(const char *, const druvo_options *) { return nullptr; }
char *druvo_process_index_entries(const char *, druvo_index_registry *, const druvo_options *) {
    return nullptr;
}
char *druvo_render_index_markers(const char *, const druvo_index_registry *,
                                 const druvo_options *) {
    return nullptr;
}
char *druvo_insert_index(const char *, const druvo_index_registry *, const druvo_options *) {
    return nullptr;
}

// No entry is ever recorded yet.
void druvo_free_index_registry(druvo_index_registry *registry) {
    if (registry == nullptr) return;
    registry->entries = nullptr;
    registry->tags = nullptr;
    registry->entry_count = 0;
    registry->next_anchor = 0;
}


cmark_syntax_extension *create_advanced_footnotes_extension(void) { return nullptr; }

}  // extern "C"
