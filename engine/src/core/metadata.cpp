// Lookup and release of metadata lists.
#include <cstdlib>

#include "core/ascii.h"
#include "core/metadata.h"
#include "druvo.h"

extern "C" {

// Placeholders until metadata blocks, files and merging are read.
druvo_metadata_item *druvo_extract_metadata_for_mode(char **, int) { return nullptr; }
// A null list means no metadata here; the text pointer is ignored, so the caller's position does
// not move.
druvo_metadata_item *druvo_extract_metadata(char **) { return nullptr; }
druvo_metadata_item *druvo_merge_metadata(druvo_metadata_item *, ...) { return nullptr; }
druvo_metadata_item *druvo_load_metadata_from_file(const char *) { return nullptr; }
druvo_metadata_item *druvo_parse_command_metadata(const char *) { return nullptr; }
void druvo_metadata_fprint_yaml_mapping(FILE *, const druvo_metadata_item *) {}
void druvo_metadata_fprint_yaml_document(FILE *, const druvo_metadata_item *) {}
cmark_syntax_extension *create_metadata_extension(void) { return nullptr; }
void *druvo_get_metadata(void) { return nullptr; }

// Returns the first match in list order, ignoring ASCII case, so an earlier item hides a later one
// with the same key. The value still belongs to the list and must not be used after the list is
// freed.
const char *druvo_metadata_get(const druvo_metadata_item *list, const char *key) {
    if (key == nullptr) return nullptr;
    for (const druvo_metadata_item *item = list; item != nullptr; item = item->next) {
        if (item->key != nullptr && druvo::ascii_iequals(item->key, key)) return item->value;
    }
    return nullptr;
}

void druvo_free_metadata(druvo_metadata_item *list) {
    while (list != nullptr) {
        // The link is read before its item is freed. Key, value and item are three separate malloc
        // blocks.
        druvo_metadata_item *next = list->next;
        std::free(list->key);
        std::free(list->value);
        std::free(list);
        list = next;
    }
}

}  // extern "C"
