// Wiki links ("[[Page]]"), rewritten in the tree.
#pragma once

#include "cmark_compat.h"
#include "druvo.h"

extern "C" {

// Kept for compatibility: no syntax extension exists for wiki links, so
// creating one gives NULL; the configuration is stored on an extension the
// caller made.
void wiki_links_set_config(cmark_syntax_extension *extension, void *config);
cmark_syntax_extension *create_wiki_links_extension(void);

}  // extern "C"
