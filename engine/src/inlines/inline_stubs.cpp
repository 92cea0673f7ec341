// Placeholders for inline and reference extensions that are not built yet:
// each keeps the text and finds nothing, so every registry stays empty.
#include <cstdlib>
#include <initializer_list>

#include "inlines/inline_extensions.h"

extern "C" {



druvo_bibliography_registry *druvo_load_bibliography(const char **, const char *) {
    return nullptr;
}
druvo_bibliography_registry *druvo_load_bibliography_file(const char *) { return nullptr; }

void druvo_bibliography_entry_free(druvo_bibliography_entry *entry) {
    if (entry == nullptr) return;
    for (char *field : {entry->id, entry->type, entry->title, entry->author, entry->year,
                        entry->container_title, entry->publisher, entry->volume, entry->pages}) {
        std::free(field);
    }
    std::free(entry);
}

void druvo_free_bibliography_registry(druvo_bibliography_registry *registry) {
    if (registry == nullptr) return;
    druvo_bibliography_entry *entry = registry->entries;
    while (entry != nullptr) {
        druvo_bibliography_entry *next = entry->next;
        druvo_bibliography_entry_free(entry);
        entry = next;
    }
    std::free(registry);
}

char *druvo_process_citations(const char *, druvo_citation_registry *, const druvo_options *) {
    return nullptr;
}
char *druvo_render_citations(const char *, const druvo_citation_registry *,
                             const druvo_options *) {
    return nullptr;
}
char *druvo_insert_bibliography(const char *, const druvo_citation_registry *,
                                const druvo_options *) {
    return nullptr;
}

// No citation is ever recorded yet, so only the bibliography needs releasing.
void druvo_free_citation_registry(druvo_citation_registry *registry) {
    if (registry == nullptr) return;
    druvo_free_bibliography_registry(registry->bibliography);
    registry->bibliography = nullptr;
    registry->citations = nullptr;
    registry->count = 0;
}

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
