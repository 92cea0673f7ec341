// Metadata blocks (YAML, MultiMarkdown, Pandoc title blocks), lists of
// key-value pairs, metadata files and command-line metadata. Lookup and
// release are in druvo.h.
#pragma once

#include <cstdio>

#include "cmark_compat.h"
#include "druvo.h"

extern "C" {

// The metadata block at the start of *text for a flavour; *text is moved
// forward, within the same buffer, past the block. NULL when none.
druvo_metadata_item *druvo_extract_metadata_for_mode(char **text, int mode);
druvo_metadata_item *druvo_extract_metadata(char **text);
// A new list holding the keys of all lists given (NULL-terminated).
druvo_metadata_item *druvo_merge_metadata(druvo_metadata_item *first, ...);
druvo_metadata_item *druvo_load_metadata_from_file(const char *path);
druvo_metadata_item *druvo_parse_command_metadata(const char *text);
void druvo_metadata_fprint_yaml_mapping(FILE *stream, const druvo_metadata_item *list);
void druvo_metadata_fprint_yaml_document(FILE *stream, const druvo_metadata_item *list);
cmark_syntax_extension *create_metadata_extension(void);
void *druvo_get_metadata(void);

}  // extern "C"
