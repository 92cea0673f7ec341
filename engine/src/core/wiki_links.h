// Wiki links ("[[Page]]"), rewritten in the tree.
#pragma once

#include "cmark_compat.h"

extern "C" {

typedef struct wiki_link_config {
    char *base;       // prefix of every target
    char *extension;  // appended to the page part
    int space_mode;   // 0 dash, 1 removed, 2 underscore, 3 kept
    bool sanitize;    // targets turned into slugs
} wiki_link_config;

void druvo_process_wiki_links_in_tree(cmark_node *node, const wiki_link_config *config);
void wiki_links_set_config(cmark_syntax_extension *extension, void *config);
cmark_syntax_extension *create_wiki_links_extension(void);

}  // extern "C"
