// Placeholders for writers and plugins that are not built yet. A writer
// that gives nothing makes the pipeline fall back as it does on failure.
#include "writers/writers_plugins.h"

extern "C" {

char *druvo_cmark_to_markdown(cmark_node *, const druvo_options *, int) { return nullptr; }
char *druvo_cmark_to_terminal(cmark_node *, const druvo_options *, bool) { return nullptr; }
char *druvo_cmark_to_man_roff(cmark_node *, const druvo_options *) { return nullptr; }
char *druvo_cmark_to_man_html(cmark_node *, const druvo_options *) { return nullptr; }
char *druvo_cmark_to_rtf(cmark_node *, const druvo_options *) { return nullptr; }

druvo_plugin_manager *druvo_plugins_load(const druvo_options *) { return nullptr; }
char *druvo_plugins_run_text_phase(druvo_plugin_manager *, int, const char *,
                                   const druvo_options *) {
    return nullptr;
}
void druvo_plugins_free(druvo_plugin_manager *) {}

}  // extern "C"
