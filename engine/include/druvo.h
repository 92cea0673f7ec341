/*
 * Druvo: a multi-flavour Markdown engine over cmark-gfm.
 *
 * This is the engine's whole public interface: the options record, the
 * flavour and output-format numbers, and the exported functions. Every string
 * the engine returns is newly allocated with malloc and released by the caller
 * with druvo_free_string (or the release function named next to it).
 */
#ifndef DRUVO_H
#define DRUVO_H

#include <stdbool.h>
#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* cmark-gfm's types, declared here so that users of this header need not
 * include the parser's own headers. The typedefs repeat cmark-gfm's own
 * exactly, which C11 and C++ allow, so both headers can be included in
 * either order. */
typedef struct cmark_parser cmark_parser;
typedef struct cmark_node cmark_node;

/* Flavours (the `mode` field). */
enum {
    DRUVO_MODE_COMMONMARK = 0,
    DRUVO_MODE_GFM = 1,
    DRUVO_MODE_MULTIMARKDOWN = 2,
    DRUVO_MODE_KRAMDOWN = 3,
    DRUVO_MODE_UNIFIED = 4,
    DRUVO_MODE_QUARTO = 5
};

/* Output formats (the `output_format` field). Any other number renders HTML. */
enum {
    DRUVO_FORMAT_HTML = 0,
    DRUVO_FORMAT_PANDOC_JSON_RAW = 1,   /* tree before the tree passes */
    DRUVO_FORMAT_PANDOC_JSON = 2,       /* tree after the tree passes */
    DRUVO_FORMAT_MARKDOWN_COMMONMARK = 3,
    DRUVO_FORMAT_MARKDOWN_GFM = 4,
    DRUVO_FORMAT_MARKDOWN_MULTIMARKDOWN = 5,
    DRUVO_FORMAT_MARKDOWN_KRAMDOWN = 6,
    DRUVO_FORMAT_MARKDOWN_UNIFIED = 7,
    DRUVO_FORMAT_TERMINAL = 8,
    DRUVO_FORMAT_TERMINAL_256 = 9,
    DRUVO_FORMAT_MAN_ROFF = 10,
    DRUVO_FORMAT_MAN_HTML = 11,
    DRUVO_FORMAT_TOC = 12,
    DRUVO_FORMAT_RTF = 13
};

/* One heading of a table of contents. */
typedef struct druvo_toc_entry {
    int level;  /* heading level 1-6 */
    char *text; /* plain text, white space collapsed and trimmed */
    char *id;   /* the heading's identifier */
} druvo_toc_entry;

/* One metadata pair; a list holds its pairs newest first and owns every node
 * and string. */
typedef struct druvo_metadata_item {
    char *key;
    char *value;
    struct druvo_metadata_item *next;
} druvo_metadata_item;

typedef struct druvo_options druvo_options;
typedef struct druvo_plugin_manager druvo_plugin_manager;

/* Registers in-process plugins with a freshly loaded plugin manager. */
typedef void (*druvo_plugin_register_callback)(druvo_plugin_manager *manager,
                                               const druvo_options *options);
/* Progress report: a stage text (or NULL), always -1, and progress_context. */
typedef void (*druvo_progress_callback)(const char *stage, int percent, void *context);
/* Parser hooks: the parser, the pipeline's working copy of the options, the
 * cmark option bits in use, and hook_context. */
typedef void (*druvo_parser_hook)(cmark_parser *parser, druvo_options *options,
                                  int cmark_options, void *context);

/*
 * The options record. Fields keep their documented order. The record never
 * owns what it points to: strings and lists stay the caller's. Lists are
 * NULL-terminated arrays; stylesheets and ast_filters carry their own counts.
 */
struct druvo_options {
    int mode;                         /* flavour 0-5 */
    bool enable_plugins;
    bool load_plugin_directories;
    druvo_plugin_register_callback plugin_register_callback;
    bool tables;
    bool footnotes;
    bool definition_lists;
    bool smart;
    bool math;
    bool critic_markup;
    bool wiki_links;
    bool task_lists;
    bool spare_flag_1;                /* read by nothing */
    bool callouts;
    bool py_callouts;
    bool quarto_callouts;
    bool quarto_extensions;           /* Quarto passes outside mode 5 */
    bool quarto_raw;
    bool quarto_example_lists;
    bool quarto_line_blocks;
    bool quarto_roman_lists;
    bool quarto_code_attrs;
    bool quarto_diagrams;
    bool quarto_shortcodes;
    bool quarto_strict_lists;
    bool quarto_xrefs;
    bool special_markers;
    bool fenced_divs;
    bool bracketed_spans;
    bool grid_tables;
    int critic_mode;                  /* 0 accept, 1 reject, 2 show markup */
    bool spare_flag_2;                /* read by nothing */
    bool metadata_variables;
    bool metadata_transforms;
    bool file_includes;
    int spare_int;                    /* read by nothing */
    const char *base_directory;
    int output_format;                /* DRUVO_FORMAT_* */
    bool unsafe;
    bool validate_utf8;
    bool github_pre_lang;
    bool standalone;
    bool pretty;
    bool xhtml;
    bool strict_xhtml;
    const char **stylesheets;
    size_t stylesheet_count;
    const char *title;
    const char *terminal_theme;
    int terminal_width;
    bool paginate;
    bool paginate_symbols;
    bool terminal_inline_images;
    int terminal_image_width;
    bool hard_breaks;
    bool no_soft_breaks;
    bool header_ids;
    bool header_anchors;
    int id_format;                    /* 0 GFM, 1 MultiMarkdown, 2 Kramdown */
    int toc_min_level;
    int toc_max_level;
    druvo_toc_entry **toc_entries_out; /* out-slots of output format 12 */
    size_t *toc_count_out;
    bool relaxed_tables;
    int table_attributes_mode;
    bool advanced_tables;
    bool mixed_lists;
    bool alpha_lists;
    bool sup_sub;
    bool strikethrough;
    bool autolink;
    bool obfuscate_emails;
    bool embed_images;
    bool image_captions;
    bool title_captions_only;
    bool citations;
    const char **bibliography_files;
    const char *csl_file;
    bool suppress_bibliography;
    bool link_citations;
    bool show_tooltips;
    const char *spare_string;         /* read by nothing */
    bool indices;
    bool index_paren_syntax;
    bool index_caret_syntax;
    bool index_brace_syntax;
    bool suppress_index;
    bool group_index_by_letter;
    const char **concordance_files;
    int wikilink_space;               /* 0 dash, 1 removed, 2 underscore, 3 kept */
    const char *wikilink_extension;
    bool wikilink_sanitize;
    const char **scripts;
    bool embed_stylesheets;
    bool aria_labels;
    bool emoji;
    bool emoji_autocorrect;
    const char *code_highlighter;     /* "pygments", "skylighting", "shiki" or NULL */
    bool code_line_numbers;
    bool highlight_language_only;
    const char *code_highlight_theme;
    bool widont;
    bool code_is_poetry;
    bool markdown_in_html;
    bool random_footnote_ids;
    bool hashtags;
    bool style_hashtags;
    bool proofreader;
    bool hr_page_break;
    bool title_from_h1;
    bool page_break_before_footnotes;
    const char *input_file_path;
    const char **ast_filters;
    size_t ast_filter_count;
    bool strict_filters;
    druvo_progress_callback progress_callback;
    void *progress_context;
    druvo_parser_hook parser_hook;
    druvo_parser_hook parser_cleanup_hook;
    void *hook_context;
};

/* ---- Options and flavours ---------------------------------------------- */

/* The defaults: the Unified flavour without citations and without the index. */
druvo_options druvo_options_default(void);
/* The defaults changed for one flavour; a mode outside 0-5 is only stored. */
druvo_options druvo_options_for_mode(int mode);
/* Registers cmark-gfm's core extensions once per process; thread-safe. */
void druvo_ensure_cmark_extensions(void);
/* Loads a metadata file and applies its keys to the record; the strings it
 * sets are newly allocated and become the caller's. True when applied. */
bool druvo_options_apply_meta_file(druvo_options *options, const char *path);

/* ---- Conversion -------------------------------------------------------- */

/* Converts Markdown to the output format chosen by the options (NULL means
 * the defaults). Reads up to the first NUL or `length` bytes. NULL text or
 * zero length gives "". NULL only on a failure to build the document. */
char *druvo_markdown_to_html(const char *text, size_t length, const druvo_options *options);
/* Whether a text stays within what one conversion may hold in memory: false
 * when its parse would make a tree too large (some four million nodes, about
 * 1 GiB through the conversion), which druvo_markdown_to_html then refuses
 * with NULL rather than run out of memory. One linear scan of the text. */
bool druvo_markdown_within_limits(const char *text, size_t length);
/* The table of contents of a document; release with druvo_toc_entries_free.
 * NULL (and *count 0) for empty input; NULL when count is NULL. */
druvo_toc_entry *druvo_markdown_to_toc_entries(const char *text, size_t length,
                                               const druvo_options *options, size_t *count);
void druvo_toc_entries_free(druvo_toc_entry *entries, size_t count);
/* Releases a string returned by the engine; NULL is ignored. */
void druvo_free_string(char *text);
/* Length in bytes of the last terminal output (formats 8 and 9). */
size_t druvo_terminal_output_length(void);

/* ---- Standalone documents and version ----------------------------------- */

/* Wraps an HTML fragment into a complete HTML5 (or XHTML) document. NULL for
 * a NULL fragment; NULL title means "Document", NULL language "en". */
char *druvo_wrap_html_document(const char *html, const char *title, const char **stylesheets,
                               size_t count, const char *code_highlighter, const char *header,
                               const char *footer, const char *language, bool xhtml);
const char *druvo_version_string(void);
int druvo_version_major(void);
int druvo_version_minor(void);
int druvo_version_patch(void);

/* ---- Metadata ------------------------------------------------------------ */

/* The value of a key (compared without case), borrowed from the list. */
const char *druvo_metadata_get(const druvo_metadata_item *list, const char *key);
void druvo_free_metadata(druvo_metadata_item *list);
/* The metadata block at the start of *text for a flavour; *text is moved
 * forward, within the same buffer, past the block. NULL when none. */
druvo_metadata_item *druvo_extract_metadata_for_mode(char **text, int mode);
/* The same for the Unified flavour. */
druvo_metadata_item *druvo_extract_metadata(char **text);
/* A new list holding the pairs of all lists given (NULL-terminated); later
 * lists override earlier ones. The arguments are not changed. */
druvo_metadata_item *druvo_merge_metadata(druvo_metadata_item *first, ...);
/* A metadata file (YAML, MultiMarkdown or Pandoc title block) of at most
 * 1 MiB; NULL when unreadable, too large or without metadata. */
druvo_metadata_item *druvo_load_metadata_from_file(const char *path);
/* Pairs from command-line text such as `title=My Doc, author="A, B"`. */
druvo_metadata_item *druvo_parse_command_metadata(const char *text);
/* The list written as YAML, without and with the "---" lines. */
void druvo_metadata_fprint_yaml_mapping(FILE *stream, const druvo_metadata_item *list);
void druvo_metadata_fprint_yaml_document(FILE *stream, const druvo_metadata_item *list);
/* Kept for compatibility: always NULL. */
void *druvo_get_metadata(void);

/* ---- Metadata variables ------------------------------------------------ */

/* Replaces "[%key]" (with transform chains such as "[%title:slug]") by the
 * metadata values. A copy of text without metadata; transforms are off
 * without options. NULL for NULL text. */
char *druvo_metadata_replace_variables(const char *text, const druvo_metadata_item *metadata,
                                       const druvo_options *options);

/* ---- Metadata to options ----------------------------------------------- */

/* Maps the list's keys onto the record; nothing for NULL arguments. String
 * fields point into the list: keep it alive while the record is used. */
void druvo_apply_metadata_to_options(const druvo_metadata_item *metadata, druvo_options *options);
/* A heap-allocated libyaml document (yaml_document_t) or NULL; the caller
 * deletes it with yaml_document_delete and frees it. */
void *druvo_load_yaml_document(const char *path);
/* The mappings listed under "bundle" in a YAML file, as metadata lists;
 * *count gets the number filled (0 on failure). The caller frees each list
 * and the array. */
druvo_metadata_item **druvo_extract_plugin_bundle(const char *path, size_t *count);

/* ---- Plugins ----------------------------------------------------------- */

/* Phase bits of a plugin. Only pre_parse and post_render plugins run. */
enum {
    DRUVO_PLUGIN_PRE_PARSE = 1,
    DRUVO_PLUGIN_BLOCK = 2,
    DRUVO_PLUGIN_INLINE = 4,
    DRUVO_PLUGIN_POST_RENDER = 8
};

/* An in-process plugin: the current text, the plugin's id, the phase bit and
 * the options; returns a new text (malloc) or NULL for "unchanged". */
typedef char *(*druvo_plugin_callback)(const char *text, const char *plugin_id, int phase,
                                       const druvo_options *options);

/* A new manager with the host callback's plugins and those of the plugin
 * folders; NULL when plugins are off or none was found. */
druvo_plugin_manager *druvo_plugins_load(const druvo_options *options);
/* Adds an in-process plugin (priority 0): bit 1 puts it on the pre_parse
 * list, else bit 8 on the post_render list. False for a missing argument, no
 * such bit, or an id the list already holds. */
bool druvo_plugin_register(druvo_plugin_manager *manager, const char *id, int phases,
                           druvo_plugin_callback callback);
/* Runs the plugins of phase 1 or 8 over the text; a new text when it
 * changed, else NULL. */
char *druvo_plugins_run_text_phase(druvo_plugin_manager *plugins, int phase, const char *text,
                                   const druvo_options *options);
void druvo_plugins_free(druvo_plugin_manager *plugins);
/* Runs a plugin command line with `/bin/sh -c`, the JSON request on its
 * standard input; its whole standard output, or NULL when it could not run,
 * was killed or printed too much. */
char *druvo_run_external_plugin_command(const char *command, const char *phase,
                                        const char *plugin_id, const char *text);
/* The command in DRUVO_PRE_PARSE_PLUGIN run as a pre_parse plugin; NULL when
 * the variable is unset or empty. */
char *druvo_run_preparse_plugin_env(const char *text);

/* ---- Plugin installation and the remote catalogue ------------------------ */

/* One catalogue entry; every string may be NULL. */
typedef struct druvo_plugin_info {
    char *id;
    char *title;
    char *description;
    char *author;
    char *homepage;
    char *repo;
} druvo_plugin_info;

typedef struct druvo_plugin_catalog {
    druvo_plugin_info *plugins;
    size_t count;
} druvo_plugin_catalog;

typedef struct druvo_plugin_install_options {
    bool allow_untrusted_repo; /* a repository address may be installed */
    bool run_post_install;     /* the manifest's post_install command runs */
} druvo_plugin_install_options;

typedef struct druvo_plugin_list_options {
    const char *base_directory;
    bool include_project_directories;
    bool include_global_directory;
} druvo_plugin_list_options;

/* The remote catalogue as the parser's list, in file order. */
typedef struct druvo_remote_plugin_entry {
    char *id;
    char *title;
    char *description;
    char *author;
    char *homepage;
    char *repo;
    struct druvo_remote_plugin_entry *next;
} druvo_remote_plugin_entry;

typedef struct druvo_remote_plugin_list {
    druvo_remote_plugin_entry *first;
    size_t count;
} druvo_remote_plugin_list;

/* The per-user plugin folder written into the buffer; 0, or -1 without a
 * buffer or without XDG_CONFIG_HOME and HOME. */
int druvo_plugin_global_directory(char *buffer, size_t size);
/* The address of the default catalogue: DRUVO_PLUGIN_CATALOG_URL when set
 * and not empty, else the built-in one. Borrowed; do not free. */
const char *druvo_plugin_catalog_default_url(void);
/* The catalogue at the address (or the default one), NULL on any failure. */
druvo_plugin_catalog *druvo_plugin_catalog_fetch_url(const char *url);
druvo_plugin_catalog *druvo_plugin_catalog_fetch_default(void);
void druvo_plugin_catalog_free(druvo_plugin_catalog *catalog);
/* The plugins installed in the project folders and the per-user folder (NULL
 * options: both, no base directory); NULL only when memory runs out. */
druvo_plugin_catalog *druvo_plugins_list_installed(const druvo_plugin_list_options *options);
/* Installs a plugin by catalogue id, repository address or owner/name; 0, or
 * -1 with a message in the buffer. A failing post-install hook leaves its
 * message in the buffer and still returns 0. */
int druvo_plugin_install(const char *id_or_repository, const druvo_plugin_install_options *options,
                         char *error, size_t error_size);
/* Removes an installed plugin's folder; 0, or -1 with a message. */
int druvo_plugin_uninstall(const char *id, char *error, size_t error_size);

/* The array under "plugins" (or "filters") of the JSON at the address. */
druvo_remote_plugin_list *druvo_remote_fetch_directory(const char *url);
druvo_remote_plugin_list *druvo_remote_fetch_filters_directory(const char *url);
/* The text at the address, or NULL. */
char *druvo_remote_fetch_json(const char *url);
/* The raw string value of the first "key" in the object text, or NULL. */
char *druvo_remote_extract_string(const char *object, const char *key);
const druvo_remote_plugin_entry *druvo_remote_find_plugin(const druvo_remote_plugin_list *list,
                                                          const char *id);
const char *druvo_remote_plugin_repo(const druvo_remote_plugin_entry *entry);
void druvo_remote_free_plugins(druvo_remote_plugin_list *list);
/* The list for a command-line user on standard output, leaving out the
 * excluded ids; an empty list is reported on standard error with the noun
 * ("plugins" for NULL). */
void druvo_remote_print_plugins(const druvo_remote_plugin_list *list);
void druvo_remote_print_plugins_filtered(const druvo_remote_plugin_list *list,
                                         const char *const *excluded_ids, size_t excluded_count,
                                         const char *noun);

/* ---- File includes ----------------------------------------------------- */

/* Replaces every include construct of the text by the included content,
 * recursively; depth is 0 for a document. NULL for NULL text. Includes add
 * at most ten times the text's length, and at least 1 MiB, all levels
 * together; where the first include that does not fit stood, a bold notice
 * "Includes stopped here: ..." says so, and no later include is done. */
char *druvo_process_includes(const char *text, const char *base_directory,
                             const druvo_metadata_item *metadata, int depth,
                             const char *wikilink_extension, druvo_plugin_manager *plugins,
                             const druvo_options *options);
/* CSV or TSV text as a Markdown pipe table; delimiter 0 means a comma (a
 * tab for TSV). NULL when the text holds no table. */
char *druvo_csv_to_table_with_delimiter(const char *text, bool tsv, char delimiter);
char *druvo_csv_to_table(const char *text, bool tsv);
/* The file a wildcard path names (the extension ".*" tries .html, .md,
 * .txt and .tex; "*", "?", "[" and "{" are shell patterns), joined to the
 * base; NULL when none matches. A path without wildcards is only joined. */
char *druvo_resolve_wildcard(const char *path, const char *base_directory);
/* Whether stat can examine the path. */
bool druvo_file_exists(const char *path);

/* ---- Header identifiers ------------------------------------------------ */

/* The id for a heading text in format 0 (GFM), 1 (MultiMarkdown) or
 * 2 (Kramdown); "header" when nothing is left. Never NULL. */
char *druvo_generate_header_id(const char *text, int format);
/* The heading's plain text ("" for NULL or a node that is not a heading). */
char *druvo_extract_heading_text(cmark_node *heading);
/* When *text ends with a manual id ("{#id}" or "[id]"): *id gets the id,
 * *text is replaced by a new string without it (the old one is freed), and
 * the result is true. Otherwise false, *id NULL and *text unchanged. */
bool druvo_extract_manual_header_id(char **text, char **id);
/* Moves a manual id from the heading's text into its attribute string. */
bool druvo_process_manual_header_id(cmark_node *heading);

/* ---- HTML renderer with attributes ------------------------------------- */

/* Renders the document and injects each node's attribute string into its
 * opening tag; NULL for a NULL document or when the renderer fails. */
char *druvo_render_html_with_attributes(cmark_node *document, int cmark_options);

/* ---- HTML clean-up passes ---------------------------------------------- */

/* Each takes NUL-terminated HTML and returns a new string, or NULL (for NULL
 * HTML or a failure part way) to keep the HTML as it was. */

/* Ids on heading tags (or anchor elements after them) from the tree's headings. */
char *druvo_inject_header_ids(const char *html, cmark_node *document, int generate_ids,
                              int anchors, int id_format);
/* White-space runs inside opening tags collapsed to one space. */
char *druvo_clean_html_tag_spacing(const char *html);
/* Blank runs between tags reduced to one or two line feeds. */
char *druvo_collapse_intertag_newlines(const char *html);
/* Header rows of relaxed tables made body rows; empty header rows dropped. */
char *druvo_convert_relaxed_table_headers(const char *html);
/* Blank lines inside tables removed. */
char *druvo_remove_table_blank_lines(const char *html);
/* Rows of dashes, colons and bars inside tables removed. */
char *druvo_remove_table_separator_rows(const char *html);
/* Heading levels shifted so that h1 becomes h<base_level>. */
char *druvo_adjust_header_levels(const char *html, int base_level);
/* Curly quotes replaced by the marks of a language. */
char *druvo_adjust_quote_language(const char *html, const char *language);
/* ARIA roles, labels and caption ids on tables of contents and table
 * figures; the document is not read. */
char *druvo_apply_aria_labels(const char *html, cmark_node *document);

/* ---- Image captions, figures and automatic media ----------------------- */

/* NULL for NULL HTML, otherwise a new string. */

/* Images flagged for automatic media become video, picture or srcset markup
 * from sibling files; a copy without a base directory. */
char *druvo_expand_auto_media(const char *html, const char *base_directory);
/* Images and picture blocks wrapped in figures with captions. */
char *druvo_convert_image_captions(const char *html, int image_captions, int title_captions_only);
/* Paragraphs around a lone image inside a figure removed. */
char *druvo_strip_figure_paragraph_wrapper(const char *html);
/* Paragraphs around a lone figure, video or picture removed. */
char *druvo_strip_block_paragraph_wrapper(const char *html);

/* ---- Table of contents ------------------------------------------------- */

/* The headings within the levels as entries (release with
 * druvo_toc_entries_free); NULL and *count 0 when there are none. */
druvo_toc_entry *druvo_generate_toc_entries(cmark_node *document, int id_format, int min_level,
                                            int max_level, size_t *count);
/* The headings as a nested Markdown list of links; "" when there are none. */
char *druvo_generate_toc_markdown(cmark_node *document, int id_format, int min_level,
                                  int max_level);
/* Replaces the first TOC marker outside code with a <nav class="toc"> block. */
char *druvo_process_toc(const char *html, cmark_node *document, int id_format, int min_level,
                        int max_level);

/* ---- Wiki links -------------------------------------------------------- */

/* How "[[Page]]" targets are built; a NULL configuration means all defaults
 * (empty strings, mode 0, no slugs). */
typedef struct wiki_link_config {
    char *base;      /* prefix of every target */
    char *extension; /* appended to the page part */
    int space_mode;  /* 0 dash, 1 removed, 2 underscore, 3 kept */
    bool sanitize;   /* targets turned into slugs */
} wiki_link_config;

/* Rewrites wiki links in the text of the subtree into link nodes. */
void druvo_process_wiki_links_in_tree(cmark_node *node, const wiki_link_config *config);

/* ---- HTML finishing ---------------------------------------------------- */

/* Block elements on their own lines, indented two spaces per level; inline
 * elements and the contents of pre and code unchanged. NULL for NULL. */
char *druvo_pretty_print_html(const char *html);
/* `path` joined to `base` unless it is absolute or there is no base; NULL
 * for a NULL path. */
char *druvo_resolve_local_image_path(const char *path, const char *base);

/* ---- JSON -------------------------------------------------------------- */

/* A copy of the text with JSON string escapes, without quotes around it:
 * '"' and '\\' escaped, tab, line feed and carriage return as \t, \n and
 * \r, other bytes below 0x20 as \u00XX in upper-case hexadecimal; every
 * other byte, UTF-8 included, unchanged. NULL for NULL. */
char *druvo_json_escape(const char *text);

/* ---- Text buffer ------------------------------------------------------- */

/* A growable byte buffer whose text stays NUL-terminated; owned by whoever
 * declares it. After every operation on an initialised buffer,
 * len + 1 <= capacity and data[len] is NUL. */
typedef struct druvo_buffer {
    char *data;      /* the text; owned by the buffer until detached */
    size_t len;      /* bytes of text, without the NUL */
    size_t capacity; /* bytes allocated for data */
} druvo_buffer;

/* Allocates `capacity` bytes (256 for 0) holding "". When the allocation
 * fails, data stays NULL and a later append allocates. */
void druvo_buffer_init(druvo_buffer *buffer, size_t capacity);
/* Appends bytes, doubling the capacity as needed. Nothing happens for a NULL
 * buffer or bytes, a zero length, a buffer of capacity 0 (freed or detached:
 * initialise it again), or when growing fails (the text stays as it was). */
void druvo_buffer_append(druvo_buffer *buffer, const char *bytes, size_t length);
/* Appends a NUL-terminated string; NULL is ignored. */
void druvo_buffer_append_str(druvo_buffer *buffer, const char *text);
void druvo_buffer_append_char(druvo_buffer *buffer, char c);
/* The text; "" for a NULL buffer or one without data. */
const char *druvo_buffer_cstr(const druvo_buffer *buffer);
/* Empties the text and keeps the allocation. */
void druvo_buffer_clear(druvo_buffer *buffer);
/* Releases the text; data, len and capacity become NULL and 0. */
void druvo_buffer_free(druvo_buffer *buffer);
/* Hands the text to the caller (release with free or druvo_free_string);
 * data, len and capacity become NULL and 0. */
char *druvo_buffer_detach(druvo_buffer *buffer);

/* ---- Lightweight parser and renderer ------------------------------------ */

/* A small stand-alone Markdown reader of its own (headings, fenced code and
 * paragraphs) with an HTML renderer, independent of the pipeline. */

/* Node types. */
enum {
    DRUVO_NODE_DOCUMENT = 0,
    DRUVO_NODE_PARAGRAPH = 1,
    DRUVO_NODE_HEADING = 2,
    DRUVO_NODE_CODE_BLOCK = 3,
    DRUVO_NODE_THEMATIC_BREAK = 5,
    DRUVO_NODE_BLOCK_QUOTE = 6,
    DRUVO_NODE_LIST = 7,
    DRUVO_NODE_ITEM = 8,
    DRUVO_NODE_TEXT = 9,
    DRUVO_NODE_SOFT_BREAK = 10,
    DRUVO_NODE_LINE_BREAK = 11,
    DRUVO_NODE_CODE = 12,
    DRUVO_NODE_EMPHASIS = 14,
    DRUVO_NODE_STRONG = 15,
    DRUVO_NODE_LINK = 16,
    DRUVO_NODE_IMAGE = 17
};

typedef struct druvo_parser {
    const druvo_options *options; /* not owned */
    const char *text;             /* the text being parsed, not owned */
    size_t length;
    size_t line;   /* 1 when parsing starts */
    size_t column; /* 1 when parsing starts */
} druvo_parser;

/* A node of the tree; every string is owned by its node. */
typedef struct druvo_node {
    int type;                       /* DRUVO_NODE_* */
    struct druvo_node *first_child;
    struct druvo_node *next;        /* next sibling */
    char *text;  /* heading, paragraph, code, text and code span content;
                    an image's alt text */
    char *info;  /* code block: info string; link and image: URL */
    char *title; /* link and image: title */
    int level;   /* heading level 1-6 */
} druvo_node;

/* NULL when memory runs out. */
druvo_parser *druvo_parser_new(const druvo_options *options);
void druvo_parser_free(druvo_parser *parser);
/* The document node of `length` bytes of text; NULL for a NULL parser or
 * text, or when memory runs out. Release with druvo_node_free. */
druvo_node *druvo_parse(druvo_parser *parser, const char *text, size_t length);
/* Frees the node, its descendants and their strings (not its siblings). */
void druvo_node_free(druvo_node *node);
/* HTML of the tree; reads only the soft-break flags of the options. NULL
 * when either argument is NULL or memory runs out. */
char *druvo_render_html(const druvo_node *document, const druvo_options *options);
/* Not built: always a new copy of "<xml>Not implemented yet</xml>". */
char *druvo_render_xml(const druvo_node *document, const druvo_options *options);

/* UTF-8: a byte that may start a sequence (below 0x80, or 0xC0-0xF7). */
bool druvo_utf8_is_valid_start(int byte);
/* The sequence length a lead byte announces: 1-4, or 0 for an invalid one. */
int druvo_utf8_char_length(int byte);
/* Whole sequences only, each a valid lead byte and continuation bytes
 * 0x80-0xBF lying within the length. */
bool druvo_utf8_validate(const char *data, size_t length);

#ifdef __cplusplus
}
#endif

#endif /* DRUVO_H */
