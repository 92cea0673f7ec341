// Placeholder until the Markdown writer is built.
#include "writers/writers_plugins.h"

extern "C" {

char *druvo_cmark_to_markdown(cmark_node *, const druvo_options *, int) { return nullptr; }

}  // extern "C"
