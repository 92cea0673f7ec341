// Footnote definitions with block content that the parser kept as one
// literal block (in practice an HTML block): the literal is parsed again as
// Markdown and its blocks take that block's place in the footnote.
#pragma once

#include "cmark_compat.h"

extern "C" {

// The pass over a whole tree, in place; returns `document` (NULL for NULL).
cmark_node *druvo_process_advanced_footnotes(cmark_node *document);

// The post-process hook of the "advanced_footnotes" extension.
cmark_node *advanced_footnotes_postprocess(cmark_syntax_extension *extension,
                                           cmark_parser *parser, cmark_node *document);

// Declared with the other inline extensions too.
cmark_syntax_extension *create_advanced_footnotes_extension(void);

}  // extern "C"
