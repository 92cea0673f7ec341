/*
 * The engine's public header used from C: every function it declares is
 * called from a C translation unit that includes nothing of the engine but
 * druvo.h, so a declaration that does not match its definition, or a
 * function that does not link with C linkage, fails here.
 */
#define _POSIX_C_SOURCE 200809L

#include "druvo.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "c_interface_test.h"

/* Counts over all the C files of the test; main turns it into the exit status after the last
   check. */
int failures = 0;

/* Returns normally after a failure, so one run reports every failed check. The code after a CHECK
   therefore still runs with a bad result and needs its own null test before it uses a pointer. */
void check(bool condition, const char *what, int line) {
    if (!condition) {
        fprintf(stderr, "c_interface_test.c:%d: failed: %s\n", line, what);
        ++failures;
    }
}

bool equals_and_free(char *text, const char *expected) {
    /* Null never counts as equal, not even to an empty text. The message has to be printed before
       the free, since it shows the result itself. */
    const bool same = text != NULL && strcmp(text, expected) == 0;
    if (!same) fprintf(stderr, "  got \"%s\", expected \"%s\"\n", text ? text : "(null)", expected);
    druvo_free_string(text);
    return same;
}

bool contains_and_free(char *text, const char *part) {
    const bool found = text != NULL && strstr(text, part) != NULL;
    if (!found) fprintf(stderr, "  \"%s\" lacks \"%s\"\n", text ? text : "(null)", part);
    druvo_free_string(text);
    return found;
}

/* A folder of small files for the functions that read files. */
static char folder[64];

/* `folder` holds at most 63 characters, so a 128-byte path has room for the slash, a name of up to
   63 characters and the terminating zero. */
static void path_in_folder(char *path, size_t size, const char *name) {
    snprintf(path, size, "%s/%s", folder, name);
}

/* A file that cannot be opened is passed over in silence; the check that reads it afterwards then
   fails. */
static void write_file(const char *name, const char *content) {
    char path[128];
    path_in_folder(path, sizeof path, name);
    FILE *file = fopen(path, "w");
    if (file == NULL) return;
    fputs(content, file);
    fclose(file);
}

static void remove_file(const char *name) {
    char path[128];
    path_in_folder(path, sizeof path, name);
    remove(path);
}

static char *copy_string(const char *text) {
    const size_t size = strlen(text) + 1;
    char *copy = malloc(size);
    if (copy != NULL) memcpy(copy, text, size);
    return copy;
}

static void check_metadata(void) {
    /* An array and not a string literal, so the text may be written to. The separate pointer is
       passed by address because the call moves it past the metadata. */
    char document[] = "---\ntitle: Hello\n---\nBody\n";
    char *text = document;
    druvo_metadata_item *front = druvo_extract_metadata_for_mode(&text, DRUVO_MODE_UNIFIED);
    CHECK(front != NULL && strcmp(druvo_metadata_get(front, "title"), "Hello") == 0);
    /* The text resumes right after the closing dashes. */
    CHECK(strcmp(text, "\nBody\n") == 0);

    char mmd_document[] = "Author: Ann\n\nBody\n";
    char *mmd_text = mmd_document;
    druvo_metadata_item *mmd = druvo_extract_metadata(&mmd_text);
    /* The document writes "Author" and the lookup asks for "author", so case does not matter for
       this key. */
    CHECK(mmd != NULL && strcmp(druvo_metadata_get(mmd, "author"), "Ann") == 0);
    /* Here the blank line after the metadata is consumed too, unlike the line end after the
       closing dashes above. */
    CHECK(strcmp(mmd_text, "Body\n") == 0);

    /* A comma separates the pairs, but not inside quotes: the author is "A, B", while the unquoted
       title may hold a space. */
    druvo_metadata_item *command = druvo_parse_command_metadata("title=My Doc, author=\"A, B\"");
    CHECK(command != NULL && strcmp(druvo_metadata_get(command, "author"), "A, B") == 0);

    /* Later lists override earlier ones. */
    druvo_metadata_item *merged = druvo_merge_metadata(front, mmd, command, (druvo_metadata_item *)NULL);
    /* The title is "Hello" in `front` and "My Doc" in `command`; the author is "Ann" in `mmd` and
       "A, B" in `command`. The last list given wins both times. */
    CHECK(merged != NULL && strcmp(druvo_metadata_get(merged, "title"), "My Doc") == 0);
    CHECK(merged != NULL && strcmp(druvo_metadata_get(merged, "author"), "A, B") == 0);

    FILE *stream = tmpfile();
    CHECK(stream != NULL);
    if (stream != NULL) {
        druvo_metadata_fprint_yaml_mapping(stream, front);
        druvo_metadata_fprint_yaml_document(stream, front);
        /* Filled with zeros and read one byte short of its size, so the text is terminated for
           strstr whatever was read. */
        char written[256] = {0};
        /* C requires a repositioning between writing to a stream and reading from it; this one
           also goes back to the start. */
        rewind(stream);
        const size_t read = fread(written, 1, sizeof written - 1, stream);
        CHECK(read > 0 && strstr(written, "title") != NULL && strstr(written, "---") != NULL);
        fclose(stream);
    }
    CHECK(druvo_get_metadata() == NULL);

    write_file("meta.yaml", "title: From File\n");
    char path[128];
    path_in_folder(path, sizeof path, "meta.yaml");
    druvo_metadata_item *loaded = druvo_load_metadata_from_file(path);
    CHECK(loaded != NULL && strcmp(druvo_metadata_get(loaded, "title"), "From File") == 0);
    CHECK(druvo_load_metadata_from_file(NULL) == NULL);

    druvo_options options = druvo_options_default();
    CHECK(equals_and_free(druvo_metadata_replace_variables("Hi [%title]", loaded, &options),
                          "Hi From File"));

    druvo_metadata_item *settings = druvo_parse_command_metadata("mode=gfm, title=Set");
    druvo_apply_metadata_to_options(settings, &options);
    CHECK(options.mode == DRUVO_MODE_GFM);
    CHECK(options.title != NULL && strcmp(options.title, "Set") == 0);
    druvo_apply_metadata_to_options(NULL, NULL);

    CHECK(druvo_load_yaml_document(NULL) == NULL);
    write_file("bundle.yaml", "bundle:\n  - title: One\n  - title: Two\n");
    path_in_folder(path, sizeof path, "bundle.yaml");
    /* A starting value that cannot be right, so a call that leaves the count unset is noticed. */
    size_t count = 99;
    druvo_metadata_item **bundle = druvo_extract_plugin_bundle(path, &count);
    CHECK(bundle != NULL && count == 2);
    /* The CHECK above does not stop the function, so the array is tested again, and its second
       item is touched only if there are two. Each item is released first and the array itself
       last. */
    if (bundle != NULL) {
        if (count == 2) CHECK(strcmp(druvo_metadata_get(bundle[1], "title"), "Two") == 0);
        for (size_t i = 0; i < count; ++i) druvo_free_metadata(bundle[i]);
        free(bundle);
    }

    /* `merged` is freed as well as the three lists it was built from, so merging must not leave
       two lists sharing an item. */
    druvo_free_metadata(settings);
    druvo_free_metadata(loaded);
    druvo_free_metadata(merged);
    druvo_free_metadata(command);
    druvo_free_metadata(mmd);
    druvo_free_metadata(front);
    remove_file("meta.yaml");
    remove_file("bundle.yaml");
}

static void check_includes(void) {
    write_file("chapter.md", "Chapter text.\n");
    char path[128];
    path_in_folder(path, sizeof path, "chapter.md");
    CHECK(druvo_file_exists(path));
    CHECK(!druvo_file_exists(NULL));
    /* The pattern is matched in the folder passed beside it, and the answer is the path with that
       folder in front. */
    CHECK(equals_and_free(druvo_resolve_wildcard("chapter.*", folder), path));

    druvo_options options = druvo_options_default();
    CHECK(contains_and_free(
        druvo_process_includes("Before\n\n{{chapter.md}}\n", folder, NULL, 0, NULL, NULL, &options),
        "Chapter text."));

    CHECK(contains_and_free(druvo_csv_to_table("a,b\n1,2\n", false), "| 1 | 2 |"));
    /* The same cells, split at the character passed in: "1;2" gives the row that "1,2" gave. */
    CHECK(contains_and_free(druvo_csv_to_table_with_delimiter("a;b\n1;2\n", false, ';'),
                            "| 1 | 2 |"));
    remove_file("chapter.md");
}

static void check_header_ids(void) {
    /* Letters become small, the punctuation goes and the space turns into a hyphen. */
    CHECK(equals_and_free(druvo_generate_header_id("Hello, World!", 0), "hello-world"));
    /* No node gives an empty string that has to be freed, not null. */
    CHECK(equals_and_free(druvo_extract_heading_text(NULL), ""));
    CHECK(!druvo_process_manual_header_id(NULL));

    /* A heap copy, because the call takes the address of the pointer and the text is released with
       druvo_free_string afterwards. A literal could not be freed. */
    char *text = copy_string("Setup {#install}");
    char *id = NULL;
    CHECK(druvo_extract_manual_header_id(&text, &id));
    /* The space before the brace goes along with the id, so "Setup " is not enough. */
    CHECK(text != NULL && strcmp(text, "Setup") == 0);
    CHECK(id != NULL && strcmp(id, "install") == 0);
    druvo_free_string(text);
    druvo_free_string(id);
}

static void check_cleanup_passes(void) {
    CHECK(druvo_render_html_with_attributes(NULL, 0) == NULL);
    /* Without a tree the id pass keeps the HTML. */
    CHECK(equals_and_free(druvo_inject_header_ids("<h1>A</h1>", NULL, 1, 0, 0), "<h1>A</h1>"));
    CHECK(equals_and_free(druvo_clean_html_tag_spacing("<p   class=\"a\"  >x</p>"),
                          "<p class=\"a\">x</p>"));
    /* Four line ends shrink to two, which leaves one blank line between the blocks. */
    CHECK(equals_and_free(druvo_collapse_intertag_newlines("<p>a</p>\n\n\n\n<p>b</p>"),
                          "<p>a</p>\n\n<p>b</p>"));
    CHECK(contains_and_free(
        druvo_convert_relaxed_table_headers("<table>\n<thead>\n<tr>\n<th>a</th>\n</tr>\n</thead>\n"
                                            "<tbody>\n<tr>\n<td>b</td>\n</tr>\n</tbody>\n</table>\n"),
        "<td>b</td>"));
    CHECK(equals_and_free(druvo_remove_table_blank_lines("<table>\n\n<tr></tr>\n</table>"),
                          "<table>\n<tr></tr>\n</table>"));
    /* Only the row itself goes. The line end behind it stays, which is why the expected text has
       an empty line there. */
    CHECK(equals_and_free(
        druvo_remove_table_separator_rows("<table>\n<tr><td>---</td></tr>\n<tr><td>x</td></tr>\n</table>"),
        "<table>\n\n<tr><td>x</td></tr>\n</table>"));
    CHECK(equals_and_free(druvo_adjust_header_levels("<h1>T</h1>", 2), "<h2>T</h2>"));
    /* The German closing mark is the English opening one. Replacing the closing marks first and
       the opening ones after that would turn both into `&bdquo;`. */
    CHECK(equals_and_free(druvo_adjust_quote_language("&ldquo;x&rdquo;", "German"),
                          "&bdquo;x&ldquo;"));
    CHECK(contains_and_free(druvo_apply_aria_labels("<nav class=\"toc\"><ul></ul></nav>", NULL),
                            "aria-label=\"Table of contents\""));
    CHECK(druvo_clean_html_tag_spacing(NULL) == NULL);
}

static void check_figures_and_finishing(void) {
    CHECK(contains_and_free(
        druvo_convert_image_captions("<p><img src=\"a.png\" alt=\"Cap\" /></p>", 1, 0),
        "<figcaption>Cap</figcaption>"));
    /* Here the paragraph is inside the figure and the image moves up; in the next check the
       paragraph is around the figure. */
    CHECK(equals_and_free(
        druvo_strip_figure_paragraph_wrapper("<figure>\n<p><img src=\"a.png\" /></p>\n</figure>"),
        "<figure>\n<img src=\"a.png\" />\n</figure>"));
    CHECK(equals_and_free(druvo_strip_block_paragraph_wrapper("<p><figure>x</figure></p>"),
                          "<figure>x</figure>"));
    CHECK(equals_and_free(druvo_expand_auto_media("<p>x</p>", NULL), "<p>x</p>"));
    CHECK(contains_and_free(druvo_pretty_print_html("<div><p>x</p></div>"), "\n  <p>\n"));
    /* A relative path is joined to the base folder, an absolute one is kept. */
    CHECK(equals_and_free(druvo_resolve_local_image_path("a.png", "/base"), "/base/a.png"));
    CHECK(equals_and_free(druvo_resolve_local_image_path("/abs.png", "/base"), "/abs.png"));
    /* The line end has a short escape in JSON, while the control character 0x1b needs the form
       with four hex digits. */
    CHECK(equals_and_free(druvo_json_escape("a\"\x1b\n"), "a\\\"\\u001B\\n"));
}

static void check_contents_and_wiki_links_without_tree(void) {
    /* Starts at 7, so the call has to write the 0 itself when there is no tree. */
    size_t count = 7;
    CHECK(druvo_generate_toc_entries(NULL, 0, 1, 6, &count) == NULL && count == 0);
    CHECK(equals_and_free(druvo_generate_toc_markdown(NULL, 0, 1, 6), ""));
    CHECK(equals_and_free(druvo_process_toc("<p>{{TOC}}</p>", NULL, 0, 1, 6), "<p>{{TOC}}</p>"));
    druvo_process_wiki_links_in_tree(NULL, NULL);
}

static void check_terminal_output_length(void) {
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_COMMONMARK);
    options.output_format = 8;
    /* 4 is the length of "# T\n" without the terminating zero. */
    char *text = druvo_markdown_to_html("# T\n", 4, &options);
    /* The length is reported apart from the text, so it is compared with the text of the
       conversion just made. */
    CHECK(text != NULL && druvo_terminal_output_length() == strlen(text));
    druvo_free_string(text);
}

int main(void) {
    /* mkdtemp replaces the six X's in place, so the template must lie in a writable array. The
       file helpers read the same array, so this has to come before the checks. */
    strcpy(folder, "/tmp/druvo-c-interface-XXXXXX");
    if (mkdtemp(folder) == NULL) {
        perror("mkdtemp");
        return 1;
    }
    check_metadata();
    check_includes();
    check_header_ids();
    check_cleanup_passes();
    check_figures_and_finishing();
    check_contents_and_wiki_links_without_tree();
    check_tree_functions();
    check_plugin_functions();
    check_terminal_output_length();
    /* rmdir removes only an empty folder, so each check has to delete the files it wrote. */
    rmdir(folder);

    if (failures > 0) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    puts("C interface: all checks passed");
    return 0;
}
