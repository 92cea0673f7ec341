// Placeholders until the finishing passes are built: each keeps the HTML.
#include "core/html_finishing.h"

// NULL means no path, whatever the arguments; the disk is not consulted.
extern "C" char *druvo_resolve_local_image_path(const char *, const char *) { return nullptr; }

namespace druvo {
PassResult hr_to_page_breaks(std::string_view) { return std::nullopt; }
PassResult apply_widont(std::string_view) { return std::nullopt; }
PassResult mark_code_as_poetry(std::string_view) { return std::nullopt; }
// The source is not hashed, so footnote identifiers stay as rendered.
PassResult hash_footnote_ids(std::string_view, std::string_view) { return std::nullopt; }
PassResult metadata_meta_tags(const druvo_metadata_item *) { return std::nullopt; }
PassResult obfuscate_email_links(std::string_view) { return std::nullopt; }
// Neither the options nor any image file is read, so image sources stay as they are.
PassResult embed_local_images(std::string_view, const druvo_options &) { return std::nullopt; }
PassResult apply_alpha_list_styles(std::string_view) { return std::nullopt; }
PassResult remove_empty_paragraphs(std::string_view) { return std::nullopt; }
// Reports no title even when the HTML has a level-1 heading.
std::optional<std::string> title_from_first_h1(std::string_view) { return std::nullopt; }
}  // namespace druvo
