// Placeholders for inline and reference extensions that are not built yet:
// each keeps the text and finds nothing, so every registry stays empty.
#include <cstdlib>
#include <initializer_list>

#include "passes/inline_extensions.h"

extern "C" {






}  // extern "C"
