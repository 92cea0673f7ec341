// Placeholders until wiki links are built: the tree is left alone.
#include "core/wiki_links.h"

extern "C" {
void druvo_process_wiki_links_in_tree(cmark_node *, const wiki_link_config *) {}
void wiki_links_set_config(cmark_syntax_extension *, void *) {}
cmark_syntax_extension *create_wiki_links_extension(void) { return nullptr; }
}
