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

#ifdef __cplusplus
extern "C" {
#endif

/* cmark-gfm's types, declared here so that users of this header need not
 * include the parser's own headers. */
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
/* The table of contents of a document; release with druvo_toc_entries_free.
 * NULL (and *count 0) for empty input; NULL when count is NULL. */
druvo_toc_entry *druvo_markdown_to_toc_entries(const char *text, size_t length,
                                               const druvo_options *options, size_t *count);
void druvo_toc_entries_free(druvo_toc_entry *entries, size_t count);
/* Releases a string returned by the engine; NULL is ignored. */
void druvo_free_string(char *text);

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
