// Writers for output formats other than HTML, the plugin runner and the AST
// filters. Writers return a malloc'd string or NULL; one module each.
#pragma once

#include "cmark_compat.h"
#include "druvo.h"

extern "C" {

// Plugin phases.
enum { DRUVO_PLUGIN_PHASE_PRE_PARSE = 1, DRUVO_PLUGIN_PHASE_POST_RENDER = 8 };

// The document as Pandoc JSON (API 1.23.1), without white space; NULL when
// `document` is not a document node or memory runs out.
char *druvo_cmark_to_pandoc_json(cmark_node *document);
// A new document read from Pandoc JSON, freed by the caller with
// cmark_node_free; NULL when the text is not read as one.
cmark_node *druvo_pandoc_json_to_cmark(const char *json);
// flavour 0-4: CommonMark, GFM, MultiMarkdown, Kramdown, Unified.
char *druvo_cmark_to_markdown(cmark_node *document, const druvo_options *options, int flavour);
char *druvo_cmark_to_terminal(cmark_node *document, const druvo_options *options, bool use_256);
char *druvo_cmark_to_man_roff(cmark_node *document, const druvo_options *options);
char *druvo_cmark_to_man_html(cmark_node *document, const druvo_options *options);
char *druvo_cmark_to_rtf(cmark_node *document, const druvo_options *options);

// NULL unless plugins are enabled and some were found.
druvo_plugin_manager *druvo_plugins_load(const druvo_options *options);
char *druvo_plugins_run_text_phase(druvo_plugin_manager *plugins, int phase, const char *text,
                                   const druvo_options *options);
void druvo_plugins_free(druvo_plugin_manager *plugins);

// Runs the AST filters over the tree for a target format ("json",
// "markdown", "terminal", "rtf" or "html"). Returns the tree to go on with:
// `document` itself, or a new tree the caller owns; NULL on a strict failure.
cmark_node *druvo_run_ast_filters(cmark_node *document, const druvo_options *options,
                                  const char *target_format);

}  // extern "C"
