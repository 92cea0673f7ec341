// Placeholder until the RTF writer is built.
#include "writers/writers_plugins.h"

extern "C" {

char *druvo_cmark_to_rtf(cmark_node *, const druvo_options *) { return nullptr; }

}  // extern "C"
