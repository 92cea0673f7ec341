// File includes: transclusion syntaxes, wildcards, sections and ranges, and
// CSV or TSV files as tables.
#pragma once

#include <stdbool.h>

#include "druvo.h"

extern "C" {

char *druvo_process_includes(const char *text, const char *base_directory,
                             const druvo_metadata_item *metadata, int depth,
                             const char *wikilink_extension, druvo_plugin_manager *plugins,
                             const druvo_options *options);
char *druvo_csv_to_table_with_delimiter(const char *text, bool tsv, char delimiter);
char *druvo_csv_to_table(const char *text, bool tsv);
char *druvo_resolve_wildcard(const char *path, const char *base_directory);
bool druvo_file_exists(const char *path);

}  // extern "C"

#include <string_view>

namespace druvo {

// Whether the include pass can change the text at all: it needs an include
// syntax ("![[", "{{", "<<", or "/" opening a line) or a fence of an even
// number of backticks, which it rewrites. Documents with none skip it.
bool includes_may_change(std::string_view text);

}  // namespace druvo
