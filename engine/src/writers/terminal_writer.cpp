// Placeholder until the terminal writer is built: the conversion fails.
#include "writers/writers_plugins.h"

extern "C" {

char *druvo_cmark_to_terminal(cmark_node *, const druvo_options *, bool) { return nullptr; }

}  // extern "C"
