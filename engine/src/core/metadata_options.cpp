// Placeholders until metadata is mapped onto options.
#include "core/metadata_options.h"

extern "C" {
void druvo_apply_metadata_to_options(const druvo_metadata_item *, druvo_options *) {}
void *druvo_load_yaml_document(const char *) { return nullptr; }
// The count is zeroed along with the null result, so a caller looping up to it reads nothing. A
// null count is accepted.
druvo_metadata_item **druvo_extract_plugin_bundle(const char *, size_t *count) {
    if (count != nullptr) *count = 0;
    return nullptr;
}
bool druvo_options_apply_meta_file(druvo_options *, const char *) { return false; }
}
