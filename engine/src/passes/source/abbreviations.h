// Abbreviations: `*[HTML]: Hyper Text Markup Language` lines and inline
// `[>(CSS) Cascading Style Sheets]` definitions, taken out of the source,
// then every use in the rendered HTML's text wrapped in an `abbr` element.
#pragma once

#include "passes/inline_extensions.h"

extern "C" {

// One definition. The list holds the inline definitions newest first, then
// the definition lines in document order: where two abbreviations start
// alike, the earlier in the list wins.
struct druvo_abbreviation {
    char *abbr;       // owned
    char *expansion;  // owned
    druvo_abbreviation *next;
};

}  // extern "C"
