// Passes of the engine core that the conversion pipeline calls.
//
// Some are still identity placeholders (core_stubs.cpp): they return NULL
// (or nullopt), which the pipeline reads as "keep the text". Building one
// means replacing its placeholder with a module of its own.
//
// Exported passes keep C linkage and the engine's C conventions: they take
// NUL-terminated text and return a malloc'd string or NULL. Passes private to
// the pipeline are C++ and return std::nullopt for "keep the text".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmark_compat.h"
#include "druvo.h"

// ---- C interface --------------------------------------------------------

extern "C" {

// Metadata blocks. Moves *text forward, within the same buffer, past the
// block it found; returns the pairs (newest first) or NULL.
druvo_metadata_item *druvo_extract_metadata_for_mode(char **text, int mode);

// Metadata variables ([%key]) in text or HTML.
char *druvo_metadata_replace_variables(const char *text, const druvo_metadata_item *metadata,
                                       const druvo_options *options);

// File includes; depth counts nested includes.
char *druvo_process_includes(const char *text, const char *base_directory,
                             const druvo_metadata_item *metadata, int depth,
                             const char *wikilink_extension, druvo_plugin_manager *plugins,
                             const druvo_options *options);

// Image captions, figures and auto media.
char *druvo_expand_auto_media(const char *html, const char *base_directory);
char *druvo_convert_image_captions(const char *html, int image_captions, int title_captions_only);
char *druvo_strip_figure_paragraph_wrapper(const char *html);
char *druvo_strip_block_paragraph_wrapper(const char *html);

// Wiki links ([[Page]]), rewritten in the tree.
typedef struct wiki_link_config {
    char *base;       // prefix of every target
    char *extension;  // appended to the page part
    int space_mode;   // 0 dash, 1 removed, 2 underscore, 3 kept
    bool sanitize;    // targets turned into slugs
} wiki_link_config;
void druvo_process_wiki_links_in_tree(cmark_node *node, const wiki_link_config *config);

}  // extern "C"

// ---- Passes private to the pipeline ---------------------------------------

namespace druvo {

// Facts about nested lists that the source passes record; they decide
// whether the tight-nested-lists tree pass runs.
struct NestedListFacts {
    bool alpha_nested_without_gap = false;
    bool alpha_nested_after_gap = false;
    bool ordered_gap_inserted = false;
    bool ordered_nested_after_gap = false;
};

using PassResult = std::optional<std::string>;

// Source passes run before parsing.
PassResult process_autolinks(std::string_view text);
PassResult process_alpha_lists(std::string_view text, NestedListFacts &facts);
PassResult process_table_colspans(std::string_view text);
PassResult process_table_captions(std::string_view text);
PassResult process_hashtags(std::string_view text, bool styled);
PassResult process_proofreader(std::string_view text);
// Cuts every "{% ... %}" out into `tags` and leaves an indexed placeholder.
PassResult protect_liquid_tags(std::string_view text, std::vector<std::string> &tags);
// Separates nested ordered items from their parent item; acts in modes 4 and 5.
PassResult process_nested_ordered_sublists(std::string_view text, int mode,
                                           NestedListFacts &facts);

// HTML passes run after rendering.
PassResult hr_to_page_breaks(std::string_view html);
PassResult apply_widont(std::string_view html);
PassResult mark_code_as_poetry(std::string_view html);
// `source` is the Markdown the identifiers are hashed from.
PassResult hash_footnote_ids(std::string_view html, std::string_view source);
// Meta tags for the document head from the whole metadata list.
PassResult metadata_meta_tags(const druvo_metadata_item *metadata);
PassResult obfuscate_email_links(std::string_view html);
PassResult embed_local_images(std::string_view html, const druvo_options &options);
PassResult apply_alpha_list_styles(std::string_view html);
PassResult remove_empty_paragraphs(std::string_view html);
// The text of the first level-1 heading, or nullopt.
std::optional<std::string> title_from_first_h1(std::string_view html);

}  // namespace druvo
