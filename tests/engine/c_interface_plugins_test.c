/* The plugin functions of the public header, called from C. Nothing here
 * reaches the network: the catalogue address is a closed loopback port. */
#define _POSIX_C_SOURCE 200809L

#include "druvo.h"

#include <stdlib.h>
#include <string.h>

#include "c_interface_test.h"

/* Returns the text with "!" added, so "hi" becomes "hi!". The copy comes from malloc and no
   pointer to it is kept here, so whoever receives it has to release it. */
static char *shout(const char *text, const char *id, int phase, const druvo_options *options) {
    (void)id;
    (void)options;
    (void)phase;
    const size_t length = strlen(text);
    /* One byte more for the "!" and one for the terminating zero, which the memcpy below does not
       copy. */
    char *copy = malloc(length + 2);
    if (copy == NULL) return NULL;
    memcpy(copy, text, length);
    copy[length] = '!';
    copy[length + 1] = '\0';
    return copy;
}

static void register_shout(druvo_plugin_manager *manager, const druvo_options *options) {
    (void)options;
    CHECK(druvo_plugin_register(manager, "shout", DRUVO_PLUGIN_POST_RENDER, shout));
}

void check_plugin_functions(void) {
    druvo_options options = druvo_options_default();
    options.enable_plugins = true;
    /* Keeps plugins installed on the machine out of the run; "hi!" is the right answer only if
       `shout` alone handles the text. */
    options.load_plugin_directories = false;
    options.plugin_register_callback = register_shout;
    druvo_plugin_manager *manager = druvo_plugins_load(&options);
    CHECK(manager != NULL);
    CHECK(equals_and_free(druvo_plugins_run_text_phase(manager, DRUVO_PLUGIN_POST_RENDER, "hi", &options),
                          "hi!"));
    druvo_plugins_free(manager);
    /* `cat` sends back what it is given, so the result shows the request written to the command:
       JSON with the text under "text". */
    CHECK(contains_and_free(druvo_run_external_plugin_command("cat", "pre_parse", "c", "x"),
                            "\"text\": \"x\""));
    /* A command set in the environment of whoever runs the tests would otherwise be found here. */
    unsetenv("DRUVO_PRE_PARSE_PLUGIN");
    CHECK(druvo_run_preparse_plugin_env("x") == NULL);

    char buffer[16];
    /* With size 0 there is no room even for a terminating zero, so the call has to fail. */
    CHECK(druvo_plugin_global_directory(buffer, 0) == -1);
    /* The last argument overwrites an address that is already set. The variable must stay set
       until the default fetch below has failed. */
    setenv("DRUVO_PLUGIN_CATALOG_URL", "http://127.0.0.1:1/catalog.json", 1);
    CHECK(strcmp(druvo_plugin_catalog_default_url(), "http://127.0.0.1:1/catalog.json") == 0);
    CHECK(druvo_plugin_catalog_fetch_default() == NULL);
    CHECK(druvo_plugin_catalog_fetch_url(NULL) == NULL);
    CHECK(druvo_remote_fetch_directory(NULL) == NULL);
    CHECK(druvo_remote_fetch_filters_directory(NULL) == NULL);
    CHECK(druvo_remote_fetch_json(NULL) == NULL);
    unsetenv("DRUVO_PLUGIN_CATALOG_URL");
    CHECK(equals_and_free(druvo_remote_extract_string("{\"id\": \"a\"}", "id"), "a"));
    CHECK(druvo_remote_find_plugin(NULL, "a") == NULL);
    CHECK(druvo_remote_plugin_repo(NULL) == NULL);
    druvo_remote_free_plugins(NULL);
    /* The two print calls have no result to check; they just have to cope with a list that has no
       items. */
    druvo_remote_plugin_list empty = {NULL, 0};
    druvo_remote_print_plugins(&empty);
    druvo_remote_print_plugins_filtered(&empty, NULL, 0, "filters");

    const druvo_plugin_list_options nothing = {NULL, false, false};
    druvo_plugin_catalog *catalog = druvo_plugins_list_installed(&nothing);
    /* Nothing installed is a catalogue with a count of 0, not null, and it still has to be freed. */
    CHECK(catalog != NULL && catalog->count == 0);
    druvo_plugin_catalog_free(catalog);
    char message[512];
    const druvo_plugin_install_options install = {false, true};
    /* `message` is not initialised, so the comparison below relies on the refused call having
       written a terminated text. */
    CHECK(druvo_plugin_install("", &install, message, sizeof message) == -1);
    CHECK(strcmp(message, "plugin id or repository URL is required") == 0);
    CHECK(druvo_plugin_uninstall("", message, sizeof message) == -1);
    CHECK(strcmp(message, "plugin id is required") == 0);
}
