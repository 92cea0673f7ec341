// The pipeline's own small passes over the rendered HTML.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/pass_result.h"
#include "druvo.h"

namespace druvo {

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
