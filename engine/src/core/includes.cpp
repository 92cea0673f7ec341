// Placeholders until file includes are built: keep the text.
#include "core/includes.h"

extern "C" {
char *druvo_process_includes(const char *, const char *, const druvo_metadata_item *, int,
                             const char *, druvo_plugin_manager *, const druvo_options *) {
    return nullptr;
}
// NULL for any delimiter and any CSV text, empty text included.
char *druvo_csv_to_table_with_delimiter(const char *, bool, char) { return nullptr; }
char *druvo_csv_to_table(const char *, bool) { return nullptr; }
char *druvo_resolve_wildcard(const char *, const char *) { return nullptr; }
// False for every path, even one that exists, so callers take their missing-file branch.
bool druvo_file_exists(const char *) { return false; }
}
