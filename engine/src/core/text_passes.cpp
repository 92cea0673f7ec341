// Placeholders until the source passes are built: each keeps the text.
#include "core/text_passes.h"

namespace druvo {
// An empty result means no new text, so the caller goes on with the text it passed in.
PassResult process_autolinks(std::string_view) { return std::nullopt; }
// The list facts are left exactly as the caller set them up.
PassResult process_alpha_lists(std::string_view, NestedListFacts &) { return std::nullopt; }
PassResult process_table_colspans(std::string_view) { return std::nullopt; }
PassResult process_table_captions(std::string_view) { return std::nullopt; }
PassResult process_hashtags(std::string_view, bool) { return std::nullopt; }
PassResult process_proofreader(std::string_view) { return std::nullopt; }
// Nothing is added to the vector, which matches the text staying unprotected.
PassResult protect_liquid_tags(std::string_view, std::vector<std::string> &) {
    return std::nullopt;
}
PassResult process_nested_ordered_sublists(std::string_view, int, NestedListFacts &) {
    return std::nullopt;
}
}  // namespace druvo
