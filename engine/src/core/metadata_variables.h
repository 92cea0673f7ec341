// Metadata variables ("[%key]", with transform chains) in text or HTML.
#pragma once

#include "druvo.h"

extern "C" {

char *druvo_metadata_replace_variables(const char *text, const druvo_metadata_item *metadata,
                                       const druvo_options *options);

}  // extern "C"
