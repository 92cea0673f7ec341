// Placeholder until metadata variables are replaced: keeps the text.
#include "core/metadata_variables.h"

extern "C" char *druvo_metadata_replace_variables(const char *, const druvo_metadata_item *,
                                                  const druvo_options *) {
    return nullptr;
}
