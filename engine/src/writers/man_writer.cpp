// Placeholder until the manual page writers are built.
#include "writers/writers_plugins.h"

extern "C" {

char *druvo_cmark_to_man_roff(cmark_node *, const druvo_options *) { return nullptr; }
char *druvo_cmark_to_man_html(cmark_node *, const druvo_options *) { return nullptr; }

}  // extern "C"
