// Readers of bibliography files: BibTeX and CSL YAML into one entry list.
// The loaders themselves are declared with the other reference extensions
// in inline_extensions.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "passes/inline_extensions.h"

extern "C" {

// Each returns a new registry (empty for an empty text), NULL for NULL.
druvo_bibliography_registry *druvo_parse_bibtex(const char *text);
druvo_bibliography_registry *druvo_parse_csl_yaml(const char *text);
// CSL JSON is accepted but not read: always an empty registry.
druvo_bibliography_registry *druvo_parse_csl_json(const char *text);

}  // extern "C"

namespace druvo {

// The files a metadata "bibliography" value names. A list arrives joined
// with ", ": the value is split there unless it names one file as a whole
// (looked up as `join_base_directory` would).
std::vector<std::string> bibliography_names(std::string_view value, const char *base_directory);

// Warnings on standard error, where the engine's other notices go.
void warn_unreadable_bibliography(std::string_view name);
void warn_bibliography_outside_folder(std::string_view name);

}  // namespace druvo
