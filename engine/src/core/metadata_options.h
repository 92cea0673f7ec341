// Metadata keys mapped onto the options record, and metadata files and
// plugin bundles read for it. druvo_options_apply_meta_file is in druvo.h.
#pragma once

#include <cstddef>

#include "druvo.h"

extern "C" {

void druvo_apply_metadata_to_options(const druvo_metadata_item *metadata, druvo_options *options);
// A heap-allocated libyaml document (yaml_document_t); the caller deletes and frees it.
void *druvo_load_yaml_document(const char *path);
druvo_metadata_item **druvo_extract_plugin_bundle(const char *path, size_t *count);

}  // extern "C"
