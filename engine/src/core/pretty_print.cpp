// Placeholder until the pretty printer is built: keeps the HTML.
#include "core/pretty_print.h"

extern "C" char *druvo_pretty_print_html(const char *) { return nullptr; }
