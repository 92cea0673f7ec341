// Readers of bibliography files: BibTeX and CSL YAML into one entry list.
// The loaders themselves are declared with the other reference extensions
// in inline_extensions.h.
#pragma once

#include "inlines/inline_extensions.h"

extern "C" {

// Each returns a new registry (empty for an empty text), NULL for NULL.
druvo_bibliography_registry *druvo_parse_bibtex(const char *text);
druvo_bibliography_registry *druvo_parse_csl_yaml(const char *text);
// CSL JSON is accepted but not read: always an empty registry.
druvo_bibliography_registry *druvo_parse_csl_json(const char *text);

}  // extern "C"
