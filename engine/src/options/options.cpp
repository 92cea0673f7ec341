// The options record's defaults, the six flavours, and the one-time
// registration of cmark-gfm's core extensions.
#include <mutex>

#include "cmark_compat.h"
#include "druvo.h"

namespace {

// Sets every listed flag of the record to `value`.
void set_flags(druvo_options &options, std::initializer_list<bool druvo_options::*> flags,
               bool value) {
    for (bool druvo_options::*flag : flags) options.*flag = value;
}

using O = druvo_options;

void apply_commonmark(druvo_options &o) {
    set_flags(o,
              {&O::tables, &O::footnotes, &O::definition_lists, &O::smart, &O::math,
               &O::critic_markup, &O::wiki_links, &O::task_lists, &O::spare_flag_1, &O::callouts,
               &O::py_callouts, &O::quarto_callouts, &O::special_markers, &O::fenced_divs,
               &O::bracketed_spans, &O::metadata_variables, &O::metadata_transforms,
               &O::file_includes, &O::unsafe, &O::hard_breaks, &O::relaxed_tables,
               &O::advanced_tables, &O::mixed_lists, &O::alpha_lists, &O::sup_sub,
               &O::strikethrough, &O::autolink, &O::image_captions, &O::citations, &O::emoji,
               &O::emoji_autocorrect, &O::markdown_in_html},
              false);
    o.id_format = 0;
}

void apply_gfm(druvo_options &o) {
    set_flags(o,
              {&O::tables, &O::task_lists, &O::hard_breaks, &O::strikethrough, &O::autolink,
               &O::emoji},
              true);
    set_flags(o,
              {&O::footnotes, &O::definition_lists, &O::smart, &O::math, &O::critic_markup,
               &O::wiki_links, &O::spare_flag_1, &O::callouts, &O::py_callouts,
               &O::quarto_callouts, &O::special_markers, &O::fenced_divs, &O::bracketed_spans,
               &O::metadata_variables, &O::metadata_transforms, &O::file_includes, &O::unsafe,
               &O::relaxed_tables, &O::advanced_tables, &O::mixed_lists, &O::alpha_lists,
               &O::sup_sub, &O::image_captions, &O::citations, &O::emoji_autocorrect,
               &O::markdown_in_html},
              false);
    o.id_format = 0;
}

void apply_multimarkdown(druvo_options &o) {
    set_flags(o,
              {&O::tables, &O::footnotes, &O::definition_lists, &O::smart, &O::math,
               &O::metadata_variables, &O::file_includes, &O::mixed_lists, &O::sup_sub,
               &O::autolink, &O::image_captions, &O::citations},
              true);
    set_flags(o,
              {&O::critic_markup, &O::wiki_links, &O::task_lists, &O::spare_flag_1, &O::callouts,
               &O::py_callouts, &O::quarto_callouts, &O::special_markers, &O::fenced_divs,
               &O::bracketed_spans, &O::metadata_transforms, &O::hard_breaks,
               &O::relaxed_tables, &O::advanced_tables, &O::alpha_lists, &O::strikethrough,
               &O::emoji, &O::emoji_autocorrect, &O::indices, &O::index_paren_syntax,
               &O::index_caret_syntax, &O::index_brace_syntax},
              false);
    o.id_format = 1;
}

void apply_kramdown(druvo_options &o) {
    set_flags(o,
              {&O::tables, &O::footnotes, &O::definition_lists, &O::smart, &O::math,
               &O::spare_flag_1, &O::special_markers, &O::relaxed_tables, &O::autolink},
              true);
    set_flags(o,
              {&O::critic_markup, &O::wiki_links, &O::task_lists, &O::callouts, &O::py_callouts,
               &O::quarto_callouts, &O::fenced_divs, &O::bracketed_spans,
               &O::metadata_variables, &O::metadata_transforms, &O::file_includes,
               &O::hard_breaks, &O::advanced_tables, &O::mixed_lists, &O::alpha_lists,
               &O::sup_sub, &O::strikethrough, &O::image_captions, &O::citations, &O::emoji,
               &O::emoji_autocorrect},
              false);
    o.id_format = 2;
}

void apply_unified(druvo_options &o) {
    set_flags(o,
              {&O::math, &O::fenced_divs, &O::bracketed_spans, &O::unsafe, &O::relaxed_tables,
               &O::advanced_tables, &O::mixed_lists, &O::alpha_lists, &O::sup_sub,
               &O::strikethrough, &O::image_captions, &O::citations, &O::indices,
               &O::index_paren_syntax, &O::index_caret_syntax, &O::index_brace_syntax,
               &O::emoji, &O::emoji_autocorrect},
              true);
    set_flags(o, {&O::wiki_links, &O::py_callouts, &O::quarto_callouts}, false);
    o.id_format = 0;
}

// Quarto is Unified plus the Quarto passes, without special markers and the index.
void apply_quarto(druvo_options &o) {
    apply_unified(o);
    set_flags(o,
              {&O::quarto_callouts, &O::quarto_extensions, &O::quarto_raw,
               &O::quarto_example_lists, &O::quarto_line_blocks, &O::quarto_roman_lists,
               &O::quarto_code_attrs, &O::quarto_diagrams, &O::quarto_shortcodes,
               &O::quarto_xrefs},
              true);
    set_flags(o,
              {&O::wiki_links, &O::py_callouts, &O::special_markers, &O::quarto_strict_lists,
               &O::indices, &O::index_paren_syntax, &O::index_caret_syntax,
               &O::index_brace_syntax},
              false);
    o.id_format = 0;
}

}  // namespace

extern "C" {

druvo_options druvo_options_default(void) {
    druvo_options o{};  // every pointer, count and unlisted flag starts empty
    o.mode = DRUVO_MODE_UNIFIED;
    o.load_plugin_directories = true;
    set_flags(o,
              {&O::tables, &O::footnotes, &O::definition_lists, &O::smart, &O::math,
               &O::critic_markup, &O::task_lists, &O::spare_flag_1, &O::callouts,
               &O::special_markers, &O::fenced_divs, &O::bracketed_spans, &O::spare_flag_2,
               &O::metadata_variables, &O::metadata_transforms, &O::file_includes, &O::unsafe,
               &O::validate_utf8, &O::github_pre_lang, &O::terminal_inline_images,
               &O::header_ids, &O::relaxed_tables, &O::advanced_tables, &O::mixed_lists,
               &O::alpha_lists, &O::sup_sub, &O::strikethrough, &O::autolink,
               &O::image_captions, &O::group_index_by_letter, &O::emoji, &O::emoji_autocorrect,
               &O::markdown_in_html, &O::strict_filters},
              true);
    o.critic_mode = 2;
    o.spare_int = 10;
    o.output_format = DRUVO_FORMAT_HTML;
    o.terminal_image_width = 50;
    o.id_format = 0;
    o.toc_min_level = 1;
    o.toc_max_level = 3;
    o.table_attributes_mode = 1;
    o.wikilink_space = 0;
    return o;
}

druvo_options druvo_options_for_mode(int mode) {
    druvo_options o = druvo_options_default();
    o.mode = mode;
    switch (mode) {
        case DRUVO_MODE_COMMONMARK: apply_commonmark(o); break;
        case DRUVO_MODE_GFM: apply_gfm(o); break;
        case DRUVO_MODE_MULTIMARKDOWN: apply_multimarkdown(o); break;
        case DRUVO_MODE_KRAMDOWN: apply_kramdown(o); break;
        case DRUVO_MODE_UNIFIED: apply_unified(o); break;
        case DRUVO_MODE_QUARTO: apply_quarto(o); break;
        default: break;  // unknown flavours keep the defaults
    }
    return o;
}

void druvo_ensure_cmark_extensions(void) {
    static std::once_flag registered;
    std::call_once(registered, [] {
        cmark_gfm_core_extensions_ensure_registered();
        // The table extension lets a cell hold only the library's own
        // inlines, so the parser dropped an inline of the engine's syntax
        // extensions (math) written in a cell, and its text with it. A cell
        // holds any inline.
        if (cmark_syntax_extension *table = cmark_find_syntax_extension("table")) {
            cmark_syntax_extension_set_can_contain_func(
                table, [](cmark_syntax_extension *, cmark_node *node, cmark_node_type child) {
                    const cmark_node_type type = cmark_node_get_type(node);
                    if (type == CMARK_NODE_TABLE) return int{child == CMARK_NODE_TABLE_ROW};
                    if (type == CMARK_NODE_TABLE_ROW) return int{child == CMARK_NODE_TABLE_CELL};
                    if (type == CMARK_NODE_TABLE_CELL) return int{(child & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_INLINE};
                    return 0;
                });
        }
    });
}

}  // extern "C"
