// Placeholders for block extensions that are not built yet: each keeps the
// text, attaches no syntax and finds nothing.
#include "passes/block_extensions.h"

extern "C" {


void druvo_deflist_debug_touch(bool) {}




}  // extern "C"
