// Placeholder until the plugin system is built: no manager, so no plugin runs.
#include "writers/writers_plugins.h"

extern "C" {

druvo_plugin_manager *druvo_plugins_load(const druvo_options *) { return nullptr; }
char *druvo_plugins_run_text_phase(druvo_plugin_manager *, int, const char *,
                                   const druvo_options *) {
    return nullptr;
}
void druvo_plugins_free(druvo_plugin_manager *) {}

}  // extern "C"
