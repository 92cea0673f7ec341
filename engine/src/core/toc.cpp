// Placeholder until tables of contents are built.
#include "core/toc.h"

#include <cstdlib>

#include "core/c_string.h"

extern "C" {

// The count is set to zero to agree with the null array; a caller may pass null for it.
druvo_toc_entry *druvo_generate_toc_entries(cmark_node *, int, int, int, size_t *count) {
    if (count != nullptr) *count = 0;
    return nullptr;
}

// Hands back an allocated empty string instead of null, so the result has to be released like any
// other.
char *druvo_generate_toc_markdown(cmark_node *, int, int, int) {
    return druvo::copy_to_c_string("");
}

char *druvo_process_toc(const char *, cmark_node *, int, int, int) { return nullptr; }

// Frees the two strings of each entry before the array that holds them. The count must be the one
// that came with the array.
void druvo_toc_entries_free(druvo_toc_entry *entries, size_t count) {
    if (entries == nullptr) return;
    for (size_t i = 0; i < count; ++i) {
        std::free(entries[i].text);
        std::free(entries[i].id);
    }
    std::free(entries);
}

}  // extern "C"

namespace druvo {
// Neither function touches the markers, so protecting and restoring remain a matching pair that
// leaves the text alone.
std::optional<std::string> protect_escaped_toc_markers(std::string_view, EscapedTocMarkers &) {
    return std::nullopt;
}
std::optional<std::string> restore_escaped_toc_markers(std::string_view,
                                                       const EscapedTocMarkers &) {
    return std::nullopt;
}
}  // namespace druvo
