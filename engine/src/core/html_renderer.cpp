// Placeholder until attributes are carried: renders plain HTML.
#include "core/html_renderer.h"

namespace druvo {
char *render_html_with_attributes(cmark_node *document, int cmark_options,
                                  cmark_llist *extensions) {
    if (document == nullptr) return nullptr;
    return cmark_render_html(document, cmark_options, extensions);
}
}  // namespace druvo

extern "C" char *druvo_render_html_with_attributes(cmark_node *document, int cmark_options) {
    return druvo::render_html_with_attributes(document, cmark_options, nullptr);
}
