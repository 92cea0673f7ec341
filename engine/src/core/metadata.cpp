// Lookup and release of metadata lists.
#include <cstdlib>

#include "core/ascii.h"
#include "druvo.h"

extern "C" {

const char *druvo_metadata_get(const druvo_metadata_item *list, const char *key) {
    if (key == nullptr) return nullptr;
    for (const druvo_metadata_item *item = list; item != nullptr; item = item->next) {
        if (item->key != nullptr && druvo::ascii_iequals(item->key, key)) return item->value;
    }
    return nullptr;
}

void druvo_free_metadata(druvo_metadata_item *list) {
    while (list != nullptr) {
        druvo_metadata_item *next = list->next;
        std::free(list->key);
        std::free(list->value);
        std::free(list);
        list = next;
    }
}

}  // extern "C"
