// Inline and reference extensions the conversion pipeline calls: attribute
// lists, image attributes, bracketed spans, citations and bibliographies, the
// index and concordance, emoji, abbreviations, footnotes, CriticMarkup and
// highlights, with the per-conversion registries they fill.
//
// The pipeline owns every registry for one conversion and releases it with
// the matching free function. Passes not built yet are placeholders in
// inline_stubs.cpp.
#pragma once

#include <stddef.h>

#include "cmark_compat.h"
#include "druvo.h"

extern "C" {

// Attribute-list definitions ({:name: ...}) and abbreviations, opaque here.
typedef struct druvo_ald druvo_ald;
typedef struct druvo_abbreviation druvo_abbreviation;
typedef struct druvo_image_attribute_entry druvo_image_attribute_entry;
typedef struct druvo_citation druvo_citation;
typedef struct druvo_index_entry druvo_index_entry;
typedef struct druvo_index_tag druvo_index_tag;

// One work of a bibliography; every string owned, NULL when absent.
typedef struct druvo_bibliography_entry {
    char *id;
    char *type;
    char *title;
    char *author;
    char *year;
    char *container_title;
    char *publisher;
    char *volume;
    char *pages;
    struct druvo_bibliography_entry *next;
} druvo_bibliography_entry;

typedef struct druvo_bibliography_registry {
    druvo_bibliography_entry *entries;  // newest first
    size_t count;
} druvo_bibliography_registry;

// Citations found in one document; owns its bibliography.
typedef struct druvo_citation_registry {
    druvo_citation *citations;  // newest first
    size_t count;
    druvo_bibliography_registry *bibliography;
} druvo_citation_registry;

// Index terms found in one document.
typedef struct druvo_index_registry {
    druvo_index_entry *entries;  // newest first
    druvo_index_tag *tags;       // newest first
    size_t entry_count;
    int next_anchor;
} druvo_index_registry;

// Attribute lists. The two extractors below remove their definitions from
// *text by editing the buffer in place (the text never grows).
druvo_ald *druvo_extract_alds(char **text);
void druvo_free_alds(druvo_ald *list);
char *druvo_preprocess_ial(const char *text);
void druvo_process_ial_in_tree(cmark_node *document, const druvo_ald *definitions);
char *druvo_preprocess_bracketed_spans(const char *text);

// Abbreviations.
druvo_abbreviation *druvo_extract_abbreviations(char **text);
char *druvo_replace_abbreviations(const char *html, const druvo_abbreviation *list);
void druvo_free_abbreviations(druvo_abbreviation *list);

// Bibliographies and citations.
druvo_bibliography_registry *druvo_load_bibliography(const char **paths,
                                                     const char *base_directory);
druvo_bibliography_registry *druvo_load_bibliography_file(const char *path);
void druvo_bibliography_entry_free(druvo_bibliography_entry *entry);
void druvo_free_bibliography_registry(druvo_bibliography_registry *registry);
char *druvo_process_citations(const char *text, druvo_citation_registry *registry,
                              const druvo_options *options);
char *druvo_render_citations(const char *html, const druvo_citation_registry *registry,
                             const druvo_options *options);
char *druvo_insert_bibliography(const char *html, const druvo_citation_registry *registry,
                                const druvo_options *options);
// Releases the citations and the bibliography and empties the registry.
void druvo_free_citation_registry(druvo_citation_registry *registry);

// Index and concordance.
char *druvo_apply_concordance(const char *text, const druvo_options *options);
char *druvo_process_index_entries(const char *text, druvo_index_registry *registry,
                                  const druvo_options *options);
char *druvo_render_index_markers(const char *html, const druvo_index_registry *registry,
                                 const druvo_options *options);
char *druvo_insert_index(const char *html, const druvo_index_registry *registry,
                         const druvo_options *options);
// Releases every entry and tag and zeroes the counters.
void druvo_free_index_registry(druvo_index_registry *registry);

// Image attributes.
char *druvo_preprocess_image_attributes(const char *text, druvo_image_attribute_entry **entries,
                                        int mode);
void druvo_apply_image_attributes(cmark_node *document, druvo_image_attribute_entry *entries);
void druvo_free_image_attributes(druvo_image_attribute_entry *entries);

// Emoji, highlights, CriticMarkup.
char *druvo_autocorrect_emoji_names(const char *text);
char *druvo_replace_emoji(const char *html);
const char *druvo_find_emoji_name(const char *glyph, size_t length);
// Plain text (the terminal writer's): shortcodes outside code become their
// glyph; names with only an image stay. NULL when nothing changed.
char *druvo_replace_emoji_text(const char *text);
char *druvo_process_highlights(const char *text);
char *druvo_process_critic_markup_text(const char *text, int critic_mode);
// The same over the text nodes of `node` and its descendants, in place.
void druvo_process_critic_markup_in_tree(cmark_node *node, int critic_mode);

// Footnotes.
cmark_syntax_extension *create_advanced_footnotes_extension(void);

}  // extern "C"
