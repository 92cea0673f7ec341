// Placeholders for engine-core passes that are not built yet. Each keeps the
// text (NULL or nullopt) so that the pipeline runs unchanged around it.
#include "core/c_string.h"
#include "core/core_passes.h"

extern "C" {

// NULL stands for no pairs. *text is not moved, so a metadata block at the start stays part of the
// text the caller goes on with.
druvo_metadata_item *druvo_extract_metadata_for_mode(char **, int) { return nullptr; }

// With NULL returned, a [%key] stays in the text as written, even when the metadata holds that
// key.
char *druvo_metadata_replace_variables(const char *, const druvo_metadata_item *,
                                       const druvo_options *) {
    return nullptr;
}

// Returns false without opening the file or changing the options.
bool druvo_options_apply_meta_file(druvo_options *, const char *) { return false; }

// No file is read and depth is not looked at, so include marks stay in the text as they are.
char *druvo_process_includes(const char *, const char *, const druvo_metadata_item *, int,
                             const char *, druvo_plugin_manager *, const druvo_options *) {
    return nullptr;
}

char *druvo_expand_auto_media(const char *, const char *) { return nullptr; }
char *druvo_convert_image_captions(const char *, int, int) { return nullptr; }
char *druvo_strip_figure_paragraph_wrapper(const char *) { return nullptr; }
char *druvo_strip_block_paragraph_wrapper(const char *) { return nullptr; }

// Neither argument is read: the tree is unchanged and [[Page]] stays as the parser left it.
void druvo_process_wiki_links_in_tree(cmark_node *, const wiki_link_config *) {}

}  // extern "C"

namespace druvo {

PassResult process_autolinks(std::string_view) { return std::nullopt; }
// The facts keep the values the caller gave them; from a fresh NestedListFacts all four stay
// false.
PassResult process_alpha_lists(std::string_view, NestedListFacts &) { return std::nullopt; }
PassResult process_table_colspans(std::string_view) { return std::nullopt; }
PassResult process_table_captions(std::string_view) { return std::nullopt; }
PassResult process_hashtags(std::string_view, bool) { return std::nullopt; }
PassResult process_proofreader(std::string_view) { return std::nullopt; }
// `tags` gets no entries and no placeholder enters the text, so the two still agree.
PassResult protect_liquid_tags(std::string_view, std::vector<std::string> &) {
    return std::nullopt;
}
// The result is the same in every mode, 4 and 5 included, and the facts are not changed.
PassResult process_nested_ordered_sublists(std::string_view, int, NestedListFacts &) {
    return std::nullopt;
}

PassResult hr_to_page_breaks(std::string_view) { return std::nullopt; }
PassResult apply_widont(std::string_view) { return std::nullopt; }
PassResult mark_code_as_poetry(std::string_view) { return std::nullopt; }
PassResult hash_footnote_ids(std::string_view, std::string_view) { return std::nullopt; }
// nullopt is not the same as an empty string, which would count as a result.
PassResult metadata_meta_tags(const druvo_metadata_item *) { return std::nullopt; }
PassResult obfuscate_email_links(std::string_view) { return std::nullopt; }
PassResult embed_local_images(std::string_view, const druvo_options &) { return std::nullopt; }
PassResult apply_alpha_list_styles(std::string_view) { return std::nullopt; }
PassResult remove_empty_paragraphs(std::string_view) { return std::nullopt; }
std::optional<std::string> title_from_first_h1(std::string_view) { return std::nullopt; }

}  // namespace druvo
