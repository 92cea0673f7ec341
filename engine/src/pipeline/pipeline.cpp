// The conversion pipeline: text passes, one parse with cmark-gfm and the
// engine's syntax extensions, tree passes, then either another writer or the
// HTML renderer followed by the HTML passes and the standalone document.
//
// Every pass has its fixed place and gate here; what a pass does lives in its
// own module. A pass returns new text, or nothing to keep the current text.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "passes/block_extensions.h"
#include "passes/source/definition_lists.h"
#include "cmark_compat.h"
#include "passes/source/autolink_fixups.h"
#include "base/c_string.h"
#include "html/document.h"
#include "passes/html/figures_media.h"
#include "passes/html/header_ids.h"
#include "passes/html/html_cleanup.h"
#include "passes/html/html_finishing.h"
#include "html/html_renderer.h"
#include "passes/source/includes.h"
#include "passes/tree/list_passes.h"
#include "readers/metadata.h"
#include "passes/source/metadata_variables.h"
#include "html/node_attributes.h"
#include "pipeline/parse_memory.h"
#include "pipeline/parser_limits.h"
#include "pipeline/pipeline_support.h"
#include "passes/source/text_passes.h"
#include "passes/html/toc.h"
#include "base/tree_walk.h"
#include "base/utf8.h"
#include "passes/tree/wiki_links.h"
#include "druvo.h"
#include "readers/bibliography.h"
#include "passes/source/citations.h"
#include "passes/inline_extensions.h"
#include "writers/writers_plugins.h"

namespace druvo {
namespace {

// cmark-gfm keeps process-wide tables (registered extensions, a shared
// allocator) and several passes keep static state, so conversions run one at a
// time. Recursive so that a hook or pass may convert a nested document.
std::recursive_mutex &conversion_mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

bool contains(std::string_view text, std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
}

bool has_text(const char *text) { return !is_empty(text); }

// Runs an extractor on the text as a C buffer, which it may edit in place
// (cutting it short with a NUL) or whose start it may move past what it
// took; returns what the extractor took.
template <class Extract>
auto extract_from(std::string &text, Extract extract) {
    char *const start = text.data();
    char *cursor = start;
    auto taken = extract(&cursor);
    const auto length = std::strlen(cursor);
    text.erase(0, static_cast<size_t>(cursor - start));
    text.resize(length);
    return taken;
}

// Takes a pass's malloc'd result: non-NULL replaces `text`.
void adopt(std::string &text, char *result) {
    if (result == nullptr) return;
    CString owned(result);
    text.assign(owned.get());
}

void adopt(std::string &text, PassResult result) {
    if (result) text = std::move(*result);
}

// The text ending in a line feed, as the table passes read it: a copy with
// one added (kept in `copy`) only when it lacks one.
const char *with_final_newline(const std::string &text, std::string &copy) {
    if (!text.empty() && text.back() == '\n') return text.c_str();
    copy = text + "\n";
    return copy.c_str();
}

// Runs `pass` and prints its time under `label` when profiling is on.
template <class Pass>
void timed(const char *label, Pass &&pass) {
    const double start = wall_clock_ms();
    pass();
    print_profile_line(label, wall_clock_ms() - start);
}

bool in_modes(int mode, int first, int last) { return mode >= first && mode <= last; }

// Values the HTML path takes from the document's metadata.
struct MetadataValues {
    std::string css;
    std::string html_header;
    std::string html_footer;
    std::string language;
    std::string meta_tags;
    int header_level = 1;  // where level-1 headings were shifted to
};

class Conversion {
public:
    explicit Conversion(const druvo_options *caller);
    ~Conversion();
    Conversion(const Conversion &) = delete;
    Conversion &operator=(const Conversion &) = delete;

    // The result for the caller, or nullptr on failure.
    char *run(std::string_view input);

private:
    void progress(const char *stage) const;
    bool quarto_gate(bool flag) const {
        return flag && (options_.quarto_extensions || options_.mode == DRUVO_MODE_QUARTO);
    }
    const char *metadata_value(const char *key) const {
        return druvo_metadata_get(metadata_, key);
    }

    void run_text_passes();
    void load_bibliography();
    bool parse();
    bool run_ast_filters();
    void run_tree_passes();
    bool nested_lists_need_tightening() const;
    char *write_other_format();
    char *render_html();
    MetadataValues apply_metadata_to_html(std::string &html);
    std::string script_text(const std::string &html) const;
    void wrap_standalone(std::string &html, const MetadataValues &metadata,
                         const std::string &scripts);
    void release_tree_and_parser();

    // Declared first, so that it ends last: the parser and the tree live in it.
    ParseMemory memory_;
    druvo_options options_;
    double start_ms_;
    std::string text_;
    std::string hash_source_;  // the source after plugins, for footnote ids
    druvo_plugin_manager *plugins_ = nullptr;
    druvo_metadata_item *metadata_ = nullptr;
    druvo_ald *alds_ = nullptr;
    druvo_abbreviation *abbreviations_ = nullptr;
    druvo_image_attribute_entry *image_attributes_ = nullptr;
    druvo_citation_registry citations_{};
    bool citations_gate_ = false;
    druvo_index_registry index_{};
    bool index_marks_ = false;  // the index pass changed the text
    std::vector<std::string> liquid_tags_;
    EscapedTocMarkers escaped_toc_markers_;
    NestedListFacts list_facts_;
    cmark_parser *parser_ = nullptr;
    cmark_node *document_ = nullptr;
    bool tree_from_elsewhere_ = false;  // an AST filter's, not the parser's
    std::vector<cmark_syntax_extension *> created_extensions_;
    int cmark_options_ = 0;
    std::string definition_list_token_;  // the markers' name; empty: no lists
};

Conversion::Conversion(const druvo_options *caller)
    : options_(caller != nullptr ? *caller : druvo_options_default()),
      start_ms_(wall_clock_ms()) {
    if (options_.strict_xhtml) options_.xhtml = true;
    if (options_.output_format == DRUVO_FORMAT_MAN_ROFF ||
        options_.output_format == DRUVO_FORMAT_MAN_HTML) {
        options_.smart = false;
    }
}

Conversion::~Conversion() {
    release_tree_and_parser();
    druvo_free_alds(alds_);
    druvo_free_abbreviations(abbreviations_);
    druvo_free_image_attributes(image_attributes_);
    druvo_free_citation_registry(&citations_);
    druvo_free_index_registry(&index_);
    druvo_free_metadata(metadata_);
    druvo_plugins_free(plugins_);
}

void Conversion::progress(const char *stage) const {
    if (options_.progress_callback != nullptr) {
        options_.progress_callback(stage, -1, options_.progress_context);
    }
}

// Frees the tree, then the parser (announced to the clean-up hook), then the
// syntax extensions made for this conversion, which both still point to.
void Conversion::release_tree_and_parser() {
    // A tree the parser made in the conversion's memory goes with that
    // memory at once, its attribute texts (in the C library's) freed first:
    // freeing it node by node would cost a walk with a free for each node.
    // Hooks and filters may have added memory of their own; then it is
    // freed node by node.
    const bool memory_holds_all = !tree_from_elsewhere_ && options_.parser_hook == nullptr &&
                                  options_.parser_cleanup_hook == nullptr;
    if (document_ != nullptr) {
        if (memory_holds_all) {
            free_attribute_strings(document_);
        } else {
            cmark_node_free(document_);
        }
        document_ = nullptr;
    }
    if (parser_ != nullptr) {
        if (options_.parser_cleanup_hook != nullptr) {
            options_.parser_cleanup_hook(parser_, &options_, cmark_options_,
                                         options_.hook_context);
        }
        if (!memory_holds_all) cmark_parser_free(parser_);
        parser_ = nullptr;
    }
    cmark_mem *allocator = cmark_get_default_mem_allocator();
    for (cmark_syntax_extension *extension : created_extensions_) {
        cmark_syntax_extension_free(allocator, extension);
    }
    created_extensions_.clear();
    memory_.release();
}

char *Conversion::run(std::string_view input) {
    // A byte-order mark would hide front matter and metadata from every pass
    // that looks for them at the start; the parser drops it anyway.
    if (input.starts_with("\xEF\xBB\xBF")) input.remove_prefix(3);
    text_.assign(input);
    if (options_.enable_plugins) plugins_ = druvo_plugins_load(&options_);

    run_text_passes();
    if (!parse()) return nullptr;

    if (options_.output_format == DRUVO_FORMAT_PANDOC_JSON_RAW) {
        char *json = druvo_cmark_to_pandoc_json(document_);
        release_tree_and_parser();
        return json;
    }
    if (!run_ast_filters()) return nullptr;
    run_tree_passes();

    switch (options_.output_format) {
        case DRUVO_FORMAT_PANDOC_JSON:
        case DRUVO_FORMAT_MARKDOWN_COMMONMARK:
        case DRUVO_FORMAT_MARKDOWN_GFM:
        case DRUVO_FORMAT_MARKDOWN_MULTIMARKDOWN:
        case DRUVO_FORMAT_MARKDOWN_KRAMDOWN:
        case DRUVO_FORMAT_MARKDOWN_UNIFIED:
        case DRUVO_FORMAT_TERMINAL:
        case DRUVO_FORMAT_TERMINAL_256:
        case DRUVO_FORMAT_MAN_ROFF:
        case DRUVO_FORMAT_MAN_HTML:
        case DRUVO_FORMAT_TOC:
        case DRUVO_FORMAT_RTF: return write_other_format();
        default: return render_html();
    }
}

// ---- Text passes before parsing -------------------------------------------

void Conversion::run_text_passes() {
    druvo_options &o = options_;
    std::string &text = text_;
    const int mode = o.mode;

    if (quarto_gate(o.quarto_shortcodes)) {
        timed("quarto_shortcodes_preprocess", [&] {
            const bool verbose = std::getenv("DRUVO_VERBOSE") != nullptr;
            adopt(text, druvo_preprocess_quarto_shortcodes(text.c_str(), verbose, o.unsafe));
        });
    }
    if (plugins_ != nullptr) {
        adopt(text, druvo_plugins_run_text_phase(plugins_, DRUVO_PLUGIN_PHASE_PRE_PARSE,
                                                 text.c_str(), &o));
    }
    if (o.random_footnote_ids) hash_source_ = text;
    if (o.py_callouts) {
        timed("py_callouts_preprocess",
              [&] { adopt(text, druvo_preprocess_py_callouts(text.c_str())); });
    }
    debug_dump("pipeline start", text, 200);
    druvo_deflist_debug_touch(o.definition_lists);

    if (in_modes(mode, DRUVO_MODE_MULTIMARKDOWN, DRUVO_MODE_QUARTO)) {
        timed("metadata", [&] {
            metadata_ = extract_from(
                text, [&](char **cursor) { return druvo_extract_metadata_for_mode(cursor, mode); });
        });
        debug_dump("after extract_metadata", text, 200);
        if (in_modes(mode, DRUVO_MODE_KRAMDOWN, DRUVO_MODE_QUARTO)) {
            alds_ = extract_from(text, druvo_extract_alds);
            debug_dump("after extract_alds", text, 200);
        }
        abbreviations_ = extract_from(text, druvo_extract_abbreviations);
    }

    if (metadata_ != nullptr && !o.citations &&
        (metadata_value("bibliography") != nullptr || metadata_value("csl") != nullptr)) {
        o.citations = true;
    }
    if (const char *link = metadata_value("link-citations"); metadata_ != nullptr && link) {
        // Read as a metadata file's key is read.
        druvo_metadata_item *key = nullptr;
        if (metadata_prepend(&key, "link-citations", link)) {
            druvo_apply_metadata_to_options(key, &o);
        }
        druvo_free_metadata(key);
    }
    if (metadata_ != nullptr && o.metadata_variables) {
        timed("metadata_replace_pre", [&] {
            adopt(text, druvo_metadata_replace_variables(text.c_str(), metadata_, &o));
        });
    }
    load_bibliography();

    citations_gate_ = o.citations &&
                      (citations_.bibliography != nullptr || o.bibliography_files != nullptr ||
                       o.csl_file != nullptr || metadata_value("bibliography") != nullptr ||
                       metadata_value("csl") != nullptr);
    if (citations_gate_) {
        progress("Processing citations");
        timed("citations",
              [&] { adopt(text, druvo_process_citations(text.c_str(), &citations_, &o)); });
        warn_citations_without_entry(citations_);
    }
    if (o.indices && o.concordance_files != nullptr && o.concordance_files[0] != nullptr) {
        progress("Applying concordance");
        timed("concordance", [&] { adopt(text, druvo_apply_concordance(text.c_str(), &o)); });
    }
    if (o.indices) {
        progress("Processing indices");
        timed("indices", [&] {
            char *marked = druvo_process_index_entries(text.c_str(), &index_, &o);
            index_marks_ = marked != nullptr;
            adopt(text, marked);
        });
    }
    if (o.autolink) {
        progress("Processing autolinks");
        timed("autolinks", [&] { adopt(text, process_autolinks(text, o.tables)); });
    }
    if (in_modes(mode, DRUVO_MODE_COMMONMARK, DRUVO_MODE_QUARTO)) {
        timed("image_attrs_preprocess", [&] {
            adopt(text, druvo_preprocess_image_attributes(text.c_str(), &image_attributes_, mode));
        });
        debug_dump("after image_attrs", text, 250);
    }
    if (in_modes(mode, DRUVO_MODE_KRAMDOWN, DRUVO_MODE_QUARTO)) {
        timed("ial_preprocess", [&] { adopt(text, druvo_preprocess_ial(text.c_str())); });
        debug_dump("after ial_preprocess", text, 250);
    }
    if (o.grid_tables && o.tables) {
        timed("grid_tables_preprocess", [&] {
            std::string copy;
            adopt(text, druvo_preprocess_grid_tables(with_final_newline(text, copy)));
        });
    }
    if (o.bracketed_spans && in_modes(mode, DRUVO_MODE_KRAMDOWN, DRUVO_MODE_QUARTO)) {
        timed("spans_preprocess",
              [&] { adopt(text, druvo_preprocess_bracketed_spans(text.c_str())); });
    }
    if (o.file_includes) {
        timed("includes", [&] {
            if (!includes_may_change(text)) return;
            adopt(text, include_files(text, o.base_directory, metadata_, o.wikilink_extension,
                                      plugins_, &o));
        });
    }
    if (o.special_markers) {
        timed("special_markers",
              [&] { adopt(text, druvo_process_special_markers(text.c_str())); });
    }
    timed("inline_tables", [&] { adopt(text, druvo_process_inline_tables(text.c_str())); });
    if (quarto_gate(o.quarto_example_lists)) {
        timed("example_lists_preprocess",
              [&] { adopt(text, druvo_preprocess_example_lists(text.c_str())); });
    }
    if (quarto_gate(o.quarto_line_blocks)) {
        timed("line_blocks_preprocess",
              [&] { adopt(text, druvo_preprocess_line_blocks(text.c_str(), o.unsafe)); });
    }
    if (quarto_gate(o.quarto_roman_lists)) {
        timed("roman_lists_preprocess",
              [&] { adopt(text, druvo_preprocess_roman_lists(text.c_str())); });
    }
    if (quarto_gate(o.quarto_strict_lists)) {
        timed("quarto_strict_lists_preprocess",
              [&] { adopt(text, druvo_preprocess_quarto_strict_lists(text.c_str())); });
    }
    if (o.alpha_lists) {
        timed("alpha_lists", [&] { adopt(text, process_alpha_lists(text, list_facts_)); });
    }
    if (o.emoji_autocorrect) {
        timed("emoji_autocorrect",
              [&] { adopt(text, druvo_autocorrect_emoji_names(text.c_str())); });
    }
    if (o.footnotes) {
        timed("inline_footnotes",
              [&] { adopt(text, druvo_process_inline_footnotes(text.c_str())); });
    }
    // Highlights and inserts are written as HTML tags, which the parser
    // drops when raw HTML is off: the marks would vanish with the tags, so
    // then the text keeps them as written.
    if (!o.proofreader && o.unsafe) {
        timed("highlights", [&] { adopt(text, druvo_process_highlights(text.c_str())); });
    }
    if (o.unsafe) timed("inserts", [&] { adopt(text, druvo_process_inserts(text.c_str())); });
    if (o.sup_sub) {
        timed("sup_sub", [&] { adopt(text, druvo_process_sup_sub(text.c_str())); });
    }
    if (o.relaxed_tables && o.tables) {
        progress("Processing relaxed tables");
        timed("relaxed_tables", [&] {
            std::string copy;
            adopt(text, druvo_process_relaxed_tables(with_final_newline(text, copy)));
        });
        progress(nullptr);
    }
    if (o.tables) {
        timed("headerless_tables",
              [&] { adopt(text, druvo_process_headerless_tables(text.c_str())); });
        timed("table_colspans_preprocess", [&] { adopt(text, process_table_colspans(text)); });
        timed("table_captions_preprocess", [&] { adopt(text, process_table_captions(text)); });
    }
    if (o.definition_lists) {
        timed("definition_lists",
              [&] { adopt(text, mark_definition_lists(text, definition_list_token_)); });
    }
    if (quarto_gate(o.quarto_raw)) {
        timed("raw_content_preprocess",
              [&] { adopt(text, druvo_preprocess_raw_content(text.c_str(), o.unsafe)); });
    }
    if (quarto_gate(o.quarto_code_attrs)) {
        timed("code_fence_attrs_preprocess",
              [&] { adopt(text, druvo_preprocess_code_fence_attrs(text.c_str())); });
    }
    if (quarto_gate(o.quarto_diagrams)) {
        timed("quarto_diagrams_preprocess",
              [&] { adopt(text, druvo_preprocess_quarto_diagrams(text.c_str(), o.unsafe)); });
    }
    if (o.quarto_callouts) {
        timed("quarto_callouts_preprocess",
              [&] { adopt(text, druvo_preprocess_quarto_callouts(text.c_str())); });
    }
    if (o.fenced_divs && (mode == DRUVO_MODE_UNIFIED || mode == DRUVO_MODE_QUARTO)) {
        timed("fenced_divs", [&] { adopt(text, druvo_process_fenced_divs(text.c_str())); });
    }
    if (o.markdown_in_html) {
        timed("html_markdown", [&] {
            adopt(text, druvo_process_html_markdown(text.c_str(), image_attributes_));
        });
    }
    if (o.hashtags) {
        timed("hashtags", [&] { adopt(text, process_hashtags(text, o.style_hashtags)); });
    }
    if (o.proofreader) {
        timed("proofreader", [&] { adopt(text, process_proofreader(text)); });
    }
    if (o.critic_markup) {
        timed("critic", [&] {
            adopt(text, druvo_process_critic_markup_text(text.c_str(), o.critic_mode));
        });
    }
    adopt(text, protect_liquid_tags(text, liquid_tags_));
    timed("nested_ordered_sublists",
          [&] { adopt(text, process_nested_ordered_sublists(text, mode, list_facts_)); });
    if (o.special_markers || mode == DRUVO_MODE_MULTIMARKDOWN) {
        adopt(text, protect_escaped_toc_markers(text, escaped_toc_markers_));
    }
}

// Bibliography files from the options, then the one the metadata names; the
// first file to define a key wins. The citation registry owns the result.
void Conversion::load_bibliography() {
    druvo_bibliography_registry *bibliography = nullptr;
    if (options_.bibliography_files != nullptr) {
        timed("bibliography_load", [&] {
            bibliography =
                druvo_load_bibliography(options_.bibliography_files, options_.base_directory);
        });
    }
    const char *named = metadata_value("bibliography");
    if (metadata_ != nullptr && named != nullptr) {
        timed("bibliography_load_meta", [&] {
            for (const std::string &name : bibliography_names(named, options_.base_directory)) {
                const std::string path = join_base_directory(options_.base_directory, name);
                // With file includes off (as in the preview), a document may
                // name a bibliography in its own folder, but no file outside it.
                if (!options_.file_includes && !lies_inside_folder(path, options_.base_directory)) {
                    struct stat info {};
                    if (::stat(path.c_str(), &info) == 0) {
                        warn_bibliography_outside_folder(name);
                    } else {
                        warn_unreadable_bibliography(name);
                    }
                    continue;
                }
                druvo_bibliography_registry *loaded = druvo_load_bibliography_file(path.c_str());
                if (loaded == nullptr) {
                    warn_unreadable_bibliography(name);
                    continue;
                }
                if (bibliography == nullptr) {
                    bibliography = static_cast<druvo_bibliography_registry *>(
                        std::calloc(1, sizeof(druvo_bibliography_registry)));
                }
                if (bibliography == nullptr) {
                    druvo_free_bibliography_registry(loaded);
                    return;
                }
                merge_bibliography(*bibliography, loaded);
            }
        });
    }
    citations_.bibliography = bibliography;
}

// ---- Parse -------------------------------------------------------------------

bool Conversion::parse() {
    const druvo_options &o = options_;
    if (text_.empty() || (text_.back() != '\n' && text_.back() != '\r')) text_.push_back('\n');
    escape_costly_image_openers(text_);

    int bits = CMARK_OPT_DEFAULT;
    // Raw HTML is what CommonMark reads as a tag: with liberal tags, text in
    // angle brackets ("RSplit<T, P>", "<docs.example.org>") would vanish
    // into a tag the browser drops.
    if (o.unsafe) bits |= CMARK_OPT_UNSAFE;
    if (o.validate_utf8) bits |= CMARK_OPT_VALIDATE_UTF8;
    if (o.hard_breaks) bits |= CMARK_OPT_HARDBREAKS;
    if (o.no_soft_breaks) bits |= CMARK_OPT_NOBREAKS;
    if (o.github_pre_lang) bits |= CMARK_OPT_GITHUB_PRE_LANG;
    if (o.footnotes) bits |= CMARK_OPT_FOOTNOTES;
    if (o.smart && smart_quotes_affordable(text_)) bits |= CMARK_OPT_SMART;
    cmark_options_ = bits;

    // The parser's UTF-8 check copies every line it reads; text already
    // well-formed passes it unchanged, so it is checked once here instead
    // (unless a hook sees the parser's options).
    int parser_bits = bits;
    if ((bits & CMARK_OPT_VALIDATE_UTF8) != 0 && o.parser_hook == nullptr &&
        is_valid_utf8(text_)) {
        parser_bits &= ~CMARK_OPT_VALIDATE_UTF8;
    }
    parser_ = cmark_parser_new_with_mem(parser_bits, ParseMemory::allocator());
    if (parser_ == nullptr) return false;

    druvo_ensure_cmark_extensions();
    auto attach_core = [&](const char *name, bool wanted) {
        if (!wanted) return;
        if (cmark_syntax_extension *extension = cmark_find_syntax_extension(name)) {
            cmark_parser_attach_syntax_extension(parser_, extension);
        }
    };
    auto attach_own = [&](cmark_syntax_extension *extension) {
        if (extension == nullptr) return;
        created_extensions_.push_back(extension);
        cmark_parser_attach_syntax_extension(parser_, extension);
    };
    const int mode = o.mode;
    attach_core("table", o.tables && table_rows_affordable(text_));
    attach_core("tasklist", o.task_lists);
    attach_core("strikethrough", o.strikethrough);
    attach_core("autolink", o.autolink && (mode == DRUVO_MODE_GFM || mode == DRUVO_MODE_UNIFIED ||
                                           mode == DRUVO_MODE_QUARTO));
    attach_core("tagfilter", mode == DRUVO_MODE_GFM);
    if (o.math) attach_own(create_math_extension());
    if (o.footnotes) attach_own(create_advanced_footnotes_extension());
    if (o.tables) {
        cmark_syntax_extension *advanced = create_advanced_tables_extension(o.advanced_tables);
        set_advanced_tables_source(advanced, text_);
        attach_own(advanced);
    }

    if (o.parser_hook != nullptr) o.parser_hook(parser_, &options_, bits, o.hook_context);
    debug_dump("markdown to parse", text_, 350);
    timed("parsing", [&] {
        cmark_parser_feed(parser_, text_.data(), text_.size());
        document_ = cmark_parser_finish(parser_);
    });
    return document_ != nullptr;
}

// ---- Tree passes ---------------------------------------------------------------

const char *ast_filter_target(int format) {
    switch (format) {
        case DRUVO_FORMAT_PANDOC_JSON: return "json";
        case DRUVO_FORMAT_MARKDOWN_COMMONMARK:
        case DRUVO_FORMAT_MARKDOWN_GFM:
        case DRUVO_FORMAT_MARKDOWN_MULTIMARKDOWN:
        case DRUVO_FORMAT_MARKDOWN_KRAMDOWN:
        case DRUVO_FORMAT_MARKDOWN_UNIFIED: return "markdown";
        case DRUVO_FORMAT_TERMINAL:
        case DRUVO_FORMAT_TERMINAL_256: return "terminal";
        case DRUVO_FORMAT_RTF: return "rtf";
        default: return "html";
    }
}

bool Conversion::run_ast_filters() {
    if (options_.ast_filters == nullptr || options_.ast_filter_count == 0) return true;
    cmark_node *filtered =
        druvo_run_ast_filters(document_, &options_, ast_filter_target(options_.output_format));
    if (filtered == nullptr) {
        if (options_.strict_filters) {
            release_tree_and_parser();
            return false;
        }
        return true;
    }
    if (filtered != document_) {
        cmark_node_free(document_);
        document_ = filtered;
        tree_from_elsewhere_ = true;
    }
    return true;
}

// The source passes decide from what they met whether nested lists in the
// Unified and Quarto flavours are made tight.
bool Conversion::nested_lists_need_tightening() const {
    if (options_.mode != DRUVO_MODE_UNIFIED && options_.mode != DRUVO_MODE_QUARTO) return false;
    const NestedListFacts &facts = list_facts_;
    if (facts.ordered_gap_inserted && !facts.ordered_nested_after_gap) return true;
    return facts.alpha_nested_without_gap && !facts.alpha_nested_after_gap;
}

void Conversion::run_tree_passes() {
    const druvo_options &o = options_;
    const int mode = o.mode;

    if (o.wiki_links && contains(text_, "[[")) {
        progress("Processing wiki links");
        std::string base;
        std::string extension = o.wikilink_extension != nullptr ? o.wikilink_extension : "";
        wiki_link_config config{base.data(), extension.data(), o.wikilink_space,
                                o.wikilink_sanitize};
        druvo_process_wiki_links_in_tree(document_, &config);
    }
    if (o.autolink && (mode == DRUVO_MODE_GFM || mode == DRUVO_MODE_UNIFIED ||
                       mode == DRUVO_MODE_QUARTO) &&
        may_hold_refused_mail_link(text_)) {
        unlink_refused_mail_links(document_);
    }
    if (!definition_list_token_.empty()) {
        timed("definition_lists_tree", [&] {
            build_definition_lists(document_, definition_list_token_, alds_,
                                   alds_ != nullptr ||
                                       in_modes(mode, DRUVO_MODE_KRAMDOWN, DRUVO_MODE_QUARTO));
        });
    }
    if (o.callouts) druvo_process_callouts_in_tree(document_, o.py_callouts);
    if ((alds_ != nullptr || in_modes(mode, DRUVO_MODE_KRAMDOWN, DRUVO_MODE_QUARTO)) &&
        (contains(text_, "{:") || contains(text_, "{#") || contains(text_, "{."))) {
        timed("ial", [&] { druvo_process_ial_in_tree(document_, alds_); });
    }
    if (o.header_ids) {
        // Collected first: giving a heading its id may rewrite its children.
        for (cmark_node *heading : headings_in(document_)) druvo_process_manual_header_id(heading);
    }
    if (image_attributes_ != nullptr) {
        timed("image_attrs", [&] { druvo_apply_image_attributes(document_, image_attributes_); });
    }
    if (o.mixed_lists) merge_mixed_lists(document_);
    if (nested_lists_need_tightening()) tighten_nested_lists(document_);
    // No later step reads the source: its memory is given back before the
    // output is made.
    std::string().swap(text_);
}

// ---- Other output formats ----------------------------------------------------------

char *Conversion::write_other_format() {
    const druvo_options &o = options_;
    char *result = nullptr;
    switch (o.output_format) {
        case DRUVO_FORMAT_TOC:
            if (o.toc_entries_out != nullptr && o.toc_count_out != nullptr) {
                *o.toc_entries_out = druvo_generate_toc_entries(
                    document_, o.id_format, o.toc_min_level, o.toc_max_level, o.toc_count_out);
                result = copy_to_c_string("");
            } else {
                result = druvo_generate_toc_markdown(document_, o.id_format, o.toc_min_level,
                                                     o.toc_max_level);
                if (result == nullptr) result = copy_to_c_string("");
            }
            break;
        case DRUVO_FORMAT_PANDOC_JSON: result = druvo_cmark_to_pandoc_json(document_); break;
        case DRUVO_FORMAT_TERMINAL:
        case DRUVO_FORMAT_TERMINAL_256:
            result = druvo_cmark_to_terminal(document_, &o,
                                             o.output_format == DRUVO_FORMAT_TERMINAL_256);
            break;
        case DRUVO_FORMAT_MAN_ROFF:
            result = druvo_cmark_to_man_roff(document_, &o);
            if (result == nullptr) result = copy_to_c_string(".TH stub 1 \"\" \"\"\n");
            break;
        case DRUVO_FORMAT_MAN_HTML:
            result = druvo_cmark_to_man_html(document_, &o);
            if (result == nullptr) {
                result = copy_to_c_string("<!DOCTYPE html><html><body><p>stub</p></body></html>");
            }
            break;
        case DRUVO_FORMAT_RTF:
            result = druvo_cmark_to_rtf(document_, &o);
            if (result == nullptr) result = copy_to_c_string("{\\rtf1\\ansi\\deff0\\pard\\par}\n");
            break;
        default:  // the five Markdown flavours
            result = druvo_cmark_to_markdown(document_, &o,
                                             o.output_format - DRUVO_FORMAT_MARKDOWN_COMMONMARK);
            break;
    }
    release_tree_and_parser();
    return result;
}

// ---- HTML -----------------------------------------------------------------------

MetadataValues Conversion::apply_metadata_to_html(std::string &html) {
    MetadataValues values;
    if (metadata_ == nullptr) return values;
    auto first_of = [&](std::initializer_list<const char *> keys) -> const char * {
        for (const char *key : keys) {
            if (const char *value = metadata_value(key)) return value;
        }
        return nullptr;
    };
    auto text_of = [](const char *value) { return value != nullptr ? std::string(value) : ""; };
    values.css = text_of(metadata_value("css"));
    values.html_header = text_of(first_of({"HTML Header", "html header"}));
    values.html_footer = text_of(first_of({"HTML Footer", "html footer"}));
    values.language = text_of(metadata_value("language"));
    const char *quotes_language =
        first_of({"Quotes Language", "quotes language", "quoteslanguage", "language"});
    const int header_level =
        parse_header_level(first_of({"HTML Header Level", "Base Header Level"}));
    if (PassResult tags = metadata_meta_tags(metadata_)) values.meta_tags = std::move(*tags);

    if (header_level >= 2) {
        values.header_level = header_level;
        timed("adjust_header_levels",
              [&] { adopt(html, druvo_adjust_header_levels(html.c_str(), header_level)); });
    }
    if (quotes_language != nullptr) {
        timed("adjust_quotes",
              [&] { adopt(html, druvo_adjust_quote_language(html.c_str(), quotes_language)); });
    }
    return values;
}

// Scripts for the end of the document; a standalone document that shows
// diagrams also gets the diagram script unless one was given.
std::string Conversion::script_text(const std::string &html) const {
    std::string scripts;
    bool has_diagram_script = false;
    for (const char **entry = options_.scripts; entry != nullptr && *entry != nullptr; ++entry) {
        if ((*entry)[0] == '\0') continue;
        scripts += *entry;
        scripts += '\n';
        if (contains(*entry, "mermaid")) has_diagram_script = true;
    }
    if (options_.standalone && options_.quarto_diagrams && !has_diagram_script &&
        druvo_html_has_mermaid_diagram(html.c_str())) {
        timed("mermaid", [&] {
            scripts += druvo_mermaid_script_tag();
            scripts += '\n';
        });
    }
    return scripts;
}

// Joins two optional pieces with a newline; either alone when the other is empty.
std::string join_lines(const std::string &first, const std::string &second) {
    if (first.empty()) return second;
    if (second.empty()) return first;
    return first + "\n" + second;
}

const char *null_if_empty(const std::string &text) {
    return text.empty() ? nullptr : text.c_str();
}

void Conversion::wrap_standalone(std::string &html, const MetadataValues &metadata,
                                 const std::string &scripts) {
    const druvo_options &o = options_;
    std::string title = has_text(o.title) ? o.title : "";
    if (title.empty() && o.title_from_h1) {
        if (std::optional<std::string> heading = title_from_first_h1(html)) title = *heading;
    }

    std::vector<std::string> sheets;
    if (o.stylesheets != nullptr && o.stylesheet_count > 0) {
        for (size_t i = 0; i < o.stylesheet_count && o.stylesheets[i] != nullptr; ++i) {
            sheets.emplace_back(o.stylesheets[i]);
        }
    } else if (!metadata.css.empty()) {
        sheets.push_back(metadata.css);
    }
    std::vector<const char *> sheet_pointers;
    for (const std::string &sheet : sheets) sheet_pointers.push_back(sheet.c_str());

    const std::string footer = join_lines(metadata.html_footer, scripts);
    const std::string header = join_lines(metadata.meta_tags, metadata.html_header);
    timed("standalone_wrap", [&] {
        adopt(html, druvo_wrap_html_document(
                        html.c_str(), null_if_empty(title), sheet_pointers.data(),
                        sheet_pointers.size(), has_text(o.code_highlighter) ? o.code_highlighter : nullptr,
                        null_if_empty(header), null_if_empty(footer),
                        null_if_empty(metadata.language), o.strict_xhtml));
    });
    if (o.embed_stylesheets) html = embed_stylesheets(std::move(html), sheets, o.base_directory);
}

char *Conversion::render_html() {
    const druvo_options &o = options_;
    const int mode = o.mode;
    std::string html;
    bool rendered = false;
    timed("rendering", [&] {
        const bool with_attributes = alds_ != nullptr || image_attributes_ != nullptr ||
                                     in_modes(mode, DRUVO_MODE_KRAMDOWN, DRUVO_MODE_QUARTO);
        // The parser's extension list lets extensions that filter output (the
        // tag filter of GFM) act on the rendering too.
        cmark_llist *extensions = cmark_parser_get_syntax_extensions(parser_);
        std::optional<std::string> result =
            render_html_string(document_, cmark_options_, extensions, with_attributes);
        if (result) {
            html = std::move(*result);
            rendered = true;
        }
    });
    if (!rendered) return nullptr;
    if (debug_pipeline_enabled()) {
        std::fprintf(stderr, "[DRUVO_DEBUG] rendered html len=%zu\n", html.size());
        if (!html.empty() && html.size() < 600) {
            const int shown = static_cast<int>(std::min<size_t>(html.size(), 500));
            std::fprintf(stderr, "[DRUVO_DEBUG] html: %.*s%s\n", shown, html.c_str(),
                         html.size() > 500 ? "..." : "");
        }
    }

    if (!liquid_tags_.empty()) html = restore_liquid_tags(html, liquid_tags_, !o.unsafe);
    if (o.fenced_divs && (mode == DRUVO_MODE_UNIFIED || mode == DRUVO_MODE_QUARTO)) {
        adopt(html, druvo_postprocess_fenced_divs_html(html.c_str()));
    }
    if (o.tables) {
        timed("inject_table_attributes", [&] {
            adopt(html, inject_table_attributes(html, document_, o.table_attributes_mode));
        });
    }
    if (o.hr_page_break) timed("hr_page_break", [&] { adopt(html, hr_to_page_breaks(html)); });
    if (o.widont) timed("widont", [&] { adopt(html, apply_widont(html)); });
    if (o.code_is_poetry) {
        timed("code_is_poetry", [&] { adopt(html, mark_code_as_poetry(html)); });
    }
    if (o.random_footnote_ids) {
        timed("footnote_hash_ids", [&] { adopt(html, hash_footnote_ids(html, hash_source_)); });
    }
    if (o.page_break_before_footnotes && contains(html, "<section class=\"footnotes\"")) {
        timed("page_break_before_footnotes",
              [&] { adopt(html, insert_page_break_before_footnotes(html)); });
    }
    const MetadataValues metadata = apply_metadata_to_html(html);
    if (contains(html, "data-druvo-replace-auto=1")) {
        timed("expand_auto_media", [&] {
            const char *base = has_text(o.base_directory) ? o.base_directory : ".";
            adopt(html, druvo_expand_auto_media(html.c_str(), base));
        });
    }
    // Without captions on, only an image's own caption or fig-alt can change it.
    if (o.image_captions || contains(html, "caption=") || contains(html, "fig-alt")) {
        timed("image_captions", [&] {
            adopt(html, convert_image_captions_pass(html, o.image_captions, o.title_captions_only));
        });
    }
    // Figures come from the captions, auto media or the document's own HTML.
    if (contains(html, "<figure")) adopt(html, strip_figure_paragraph_wrapper_pass(html));
    if (contains(html, "<figure") || contains(html, "<video") || contains(html, "<picture")) {
        adopt(html, strip_block_paragraph_wrapper_pass(html));
    }
    if (o.header_ids) {
        timed("header_ids", [&] {
            adopt(html, inject_header_ids_pass(html, document_, o.header_anchors, o.id_format,
                                               metadata.header_level));
        });
    }
    if (o.obfuscate_emails) {
        timed("obfuscate_emails", [&] { adopt(html, obfuscate_email_links(html)); });
    }
    if (o.embed_images) timed("embed_images", [&] { adopt(html, embed_local_images(html, o)); });
    if (metadata_ != nullptr && o.metadata_variables) {
        timed("metadata_replace", [&] {
            adopt(html, druvo_metadata_replace_variables(html.c_str(), metadata_, &o));
        });
    }
    if (o.special_markers || mode == DRUVO_MODE_MULTIMARKDOWN) {
        timed("toc", [&] {
            adopt(html, process_toc_pass(html, document_, o.id_format, o.toc_min_level,
                                         o.toc_max_level));
        });
        adopt(html, restore_escaped_toc_markers(html, escaped_toc_markers_));
    }
    if (o.aria_labels) {
        timed("aria_labels", [&] { adopt(html, druvo_apply_aria_labels(html.c_str(), document_)); });
    }
    // The passes from here on read only the HTML: the tree and the parser
    // go before they make their copies of it.
    release_tree_and_parser();
    if (has_text(o.code_highlighter)) {
        timed("syntax_highlight", [&] {
            adopt(html, druvo_apply_syntax_highlighting(html.c_str(), o.code_highlighter,
                                                        o.code_line_numbers,
                                                        o.highlight_language_only, false,
                                                        o.code_highlight_theme));
        });
    }
    if (quarto_gate(o.quarto_code_attrs)) {
        timed("code_fence_attrs_postprocess",
              [&] { adopt(html, druvo_postprocess_code_fence_attrs_html(html.c_str())); });
    }
    if (abbreviations_ != nullptr) {
        timed("abbreviations",
              [&] { adopt(html, druvo_replace_abbreviations(html.c_str(), abbreviations_)); });
    }
    if (o.emoji) timed("emoji", [&] { adopt(html, druvo_replace_emoji(html.c_str())); });
    if (citations_gate_) {
        if (citations_.count > 0) {
            timed("citations_render",
                  [&] { adopt(html, druvo_render_citations(html.c_str(), &citations_, &o)); });
        }
        if (!o.suppress_bibliography) {
            timed("bibliography",
                  [&] { adopt(html, druvo_insert_bibliography(html.c_str(), &citations_, &o)); });
        }
    }
    if (o.indices && (index_marks_ || index_.entry_count > 0)) {
        // Runs without entries too: carets of switched-off marks come back.
        timed("index_render",
              [&] { adopt(html, druvo_render_index_markers(html.c_str(), &index_, &o)); });
        if (index_.entry_count > 0) {
            timed("index_insert",
                  [&] { adopt(html, druvo_insert_index(html.c_str(), &index_, &o)); });
        }
        druvo_free_index_registry(&index_);
    }
    timed("html_clean", [&] { adopt(html, clean_tag_spacing_pass(html)); });
    if (!o.pretty) {
        timed("collapse_intertag_newlines",
              [&] { adopt(html, collapse_intertag_newlines_pass(html)); });
    }
    if (o.tables && o.relaxed_tables) {
        timed("relaxed_tables_convert",
              [&] { adopt(html, convert_relaxed_table_headers_pass(html)); });
    }
    if (o.alpha_lists) {
        timed("alpha_lists_postprocess", [&] { adopt(html, apply_alpha_list_styles(html)); });
    }
    if (quarto_gate(o.quarto_roman_lists)) {
        timed("roman_lists_postprocess",
              [&] { adopt(html, druvo_postprocess_roman_lists_html(html.c_str())); });
    }
    if (quarto_gate(o.quarto_xrefs)) {
        timed("quarto_xrefs_postprocess",
              [&] { adopt(html, druvo_postprocess_quarto_xrefs_html(html.c_str())); });
    }
    if (o.special_markers) {
        timed("remove_empty_paragraphs", [&] { adopt(html, remove_empty_paragraphs(html)); });
    }

    if (plugins_ != nullptr) {
        adopt(html, druvo_plugins_run_text_phase(plugins_, DRUVO_PLUGIN_PHASE_POST_RENDER,
                                                 html.c_str(), &o));
        druvo_plugins_free(plugins_);
        plugins_ = nullptr;
    }

    const std::string scripts = script_text(html);
    if (o.standalone) {
        wrap_standalone(html, metadata, scripts);
    } else if (!scripts.empty()) {
        if (!html.empty() && html.back() != '\n') html.push_back('\n');
        html += scripts;
    }

    timed("remove_table_blank_lines",
          [&] { adopt(html, remove_table_blank_lines_pass(html)); });
    if (o.tables) {
        timed("remove_table_separator_rows",
              [&] { adopt(html, remove_table_separator_rows_pass(html)); });
    }
    if (o.pretty) timed("pretty_print", [&] { adopt(html, druvo_pretty_print_html(html.c_str())); });
    if (o.xhtml && o.output_format == DRUVO_FORMAT_HTML) {
        timed("xhtml_void_tags", [&] { adopt(html, self_close_void_tags(html)); });
    }

    print_profile_line("total", wall_clock_ms() - start_ms_);
    print_profile_footer();
    return copy_to_c_string(html);
}

}  // namespace
}  // namespace druvo

extern "C" {

char *druvo_markdown_to_html(const char *text, size_t length, const druvo_options *options) {
    if (text == nullptr || length == 0) return druvo::copy_to_c_string("");
    try {
        std::lock_guard<std::recursive_mutex> lock(druvo::conversion_mutex());
        druvo::Conversion conversion(options);
        return conversion.run(std::string_view(text, strnlen(text, length)));
    } catch (...) {
        // No exception crosses the C interface; running out of memory is the
        // only one the passes raise.
        return nullptr;
    }
}

druvo_toc_entry *druvo_markdown_to_toc_entries(const char *text, size_t length,
                                               const druvo_options *options, size_t *count) {
    if (count == nullptr) return nullptr;
    *count = 0;
    if (text == nullptr || length == 0) return nullptr;
    druvo_options working = options != nullptr ? *options : druvo_options_default();
    druvo_toc_entry *entries = nullptr;
    size_t entry_count = 0;
    working.output_format = DRUVO_FORMAT_TOC;
    working.toc_entries_out = &entries;
    working.toc_count_out = &entry_count;
    druvo_free_string(druvo_markdown_to_html(text, length, &working));
    *count = entry_count;
    return entries;
}

void druvo_free_string(char *text) { std::free(text); }

}  // extern "C"
