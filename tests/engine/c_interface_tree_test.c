/*
 * The functions of the engine that take a cmark-gfm tree, called from C on a
 * document parsed by cmark-gfm. Including the parser's header before druvo.h
 * also shows that the header's own cmark typedefs agree with the parser's.
 */
#include <cmark-gfm.h>
#include <stdlib.h>
#include <string.h>

#include "druvo.h"

#include "c_interface_test.h"

/* One heading whose id is derived from its text, one that carries its own id, and a wiki link: the
   three things the functions below treat differently. */
static const char kDocument[] =
    "# Hello, World!\n"
    "\n"
    "## Setup {#install}\n"
    "\n"
    "See [[Page One]].\n";

/* The calls share one tree and change it, so their order counts. The id is taken out of the second
   heading before its text, the HTML and the contents are checked, and the wiki link is converted
   before the tree is rendered. */
void check_tree_functions(void) {
    cmark_node *document = cmark_parse_document(kDocument, strlen(kDocument), CMARK_OPT_DEFAULT);
    CHECK(document != NULL);
    if (document == NULL) return;
    cmark_node *title = cmark_node_first_child(document);
    /* Blank lines make no nodes, so the second heading follows the first directly. */
    cmark_node *setup = cmark_node_next(title);

    CHECK(equals_and_free(druvo_extract_heading_text(title), "Hello, World!"));
    /* Takes `{#install}` out of the heading's text, which the next check then reads as "Setup". */
    CHECK(druvo_process_manual_header_id(setup));
    CHECK(equals_and_free(druvo_extract_heading_text(setup), "Setup"));

    druvo_process_wiki_links_in_tree(document, NULL);
    /* The space in the page name becomes a hyphen in the address. */
    CHECK(contains_and_free(druvo_render_html_with_attributes(document, CMARK_OPT_DEFAULT),
                            "href=\"Page-One\""));

    /* The HTML passed in does not mention "install", so the id can only come from the tree. */
    CHECK(contains_and_free(druvo_inject_header_ids("<h1>Hello, World!</h1>\n<h2>Setup</h2>\n",
                                                    document, 1, 0, 0),
                            "<h2 id=\"install\">"));
    CHECK(contains_and_free(druvo_apply_aria_labels("<p>x</p>", document), "<p>x</p>"));

    size_t count = 0;
    druvo_toc_entry *entries = druvo_generate_toc_entries(document, 0, 1, 6, &count);
    CHECK(entries != NULL && count == 2);
    if (entries != NULL && count == 2) {
        CHECK(entries[0].level == 1 && strcmp(entries[0].id, "hello-world") == 0);
        CHECK(entries[1].level == 2 && strcmp(entries[1].id, "install") == 0);
    }
    druvo_toc_entries_free(entries, count);
    /* Each level below the first is indented by two spaces, and the links use the same ids as the
       entries above. */
    CHECK(equals_and_free(druvo_generate_toc_markdown(document, 0, 1, 6),
                          "- [Hello, World!](#hello-world)\n  - [Setup](#install)\n"));
    CHECK(contains_and_free(druvo_process_toc("<p>{{TOC}}</p>\n", document, 0, 1, 6),
                            "href=\"#install\""));

    cmark_node_free(document);
}
