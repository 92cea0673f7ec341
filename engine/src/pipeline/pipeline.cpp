// The conversion pipeline: the source passes, one parse with cmark-gfm and
// the engine's syntax extensions, the tree passes, then either another
// writer or the HTML renderer followed by the HTML passes. The passes and
// their order are the table in pass_table.cpp; this file walks it and does
// what lies between its stages (the parse, AST filters, rendering).
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/c_string.h"
#include "base/skip_regions.h"
#include "base/utf8.h"
#include "cmark_compat.h"
#include "druvo.h"
#include "html/html_renderer.h"
#include "html/node_attributes.h"
#include "passes/block_extensions.h"
#include "pipeline/conversion_state.h"
#include "pipeline/parser_limits.h"
#include "pipeline/pass_table.h"
#include "pipeline/pipeline_support.h"
#include "pipeline/tree_size.h"
#include "writers/writers_plugins.h"

namespace druvo {

ConversionState::ConversionState(const druvo_options &caller)
    : options(caller), gates(flavour_gates(caller.mode)), start_ms(wall_clock_ms()) {
    if (options.strict_xhtml) options.xhtml = true;
    if (options.output_format == DRUVO_FORMAT_MAN_ROFF ||
        options.output_format == DRUVO_FORMAT_MAN_HTML) {
        options.smart = false;
    }
}

ConversionState::~ConversionState() {
    release_tree_and_parser();
    druvo_free_alds(alds);
    druvo_free_abbreviations(abbreviations);
    druvo_free_image_attributes(image_attributes);
    druvo_free_citation_registry(&citations);
    druvo_free_index_registry(&index);
    druvo_free_metadata(metadata);
    druvo_plugins_free(plugins);
}

void ConversionState::progress(const char *stage) const {
    if (options.progress_callback != nullptr) {
        options.progress_callback(stage, -1, options.progress_context);
    }
}

const char *ConversionState::metadata_value(const char *key) const {
    return druvo_metadata_get(metadata, key);
}

bool ConversionState::citations_on() const {
    return options.citations &&
           (citations.bibliography != nullptr || options.bibliography_files != nullptr ||
            options.csl_file != nullptr || metadata_value("bibliography") != nullptr ||
            metadata_value("csl") != nullptr);
}

void ConversionState::release_tree_and_parser() {
    // A tree the parser made in the conversion's memory goes with that
    // memory at once, its attribute texts (in the C library's) freed first:
    // freeing it node by node would cost a walk with a free for each node.
    // Hooks and filters may have added memory of their own; then it is
    // freed node by node.
    const bool memory_holds_all = !tree_from_elsewhere && options.parser_hook == nullptr &&
                                  options.parser_cleanup_hook == nullptr;
    if (document != nullptr) {
        if (memory_holds_all) {
            free_attribute_strings(document);
        } else {
            cmark_node_free(document);
        }
        document = nullptr;
    }
    if (parser != nullptr) {
        if (options.parser_cleanup_hook != nullptr) {
            options.parser_cleanup_hook(parser, &options, cmark_options, options.hook_context);
        }
        if (!memory_holds_all) cmark_parser_free(parser);
        parser = nullptr;
    }
    cmark_mem *allocator = cmark_get_default_mem_allocator();
    for (cmark_syntax_extension *extension : created_extensions) {
        cmark_syntax_extension_free(allocator, extension);
    }
    created_extensions.clear();
    memory.release();
}

namespace {

// cmark-gfm keeps process-wide tables (registered extensions, a shared
// allocator) and several passes keep static state, so conversions run one at a
// time. Recursive so that a hook or pass may convert a nested document.
std::recursive_mutex &conversion_mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

// Runs `step` and prints its time under `label` when profiling is on.
template <class Step>
void timed(const char *label, Step &&step) {
    const double start = wall_clock_ms();
    step();
    print_profile_line(label, wall_clock_ms() - start);
}

class Conversion {
public:
    explicit Conversion(const druvo_options *caller)
        : state_(caller != nullptr ? *caller : druvo_options_default()) {}
    ~Conversion() { release_spare_buffer(); }
    Conversion(const Conversion &) = delete;
    Conversion &operator=(const Conversion &) = delete;

    // The result for the caller, or nullptr on failure.
    char *run(std::string_view input);

private:
    // Runs the table's passes of `stage` (and of the stages up to `last`) on `text`.
    void run_stage(Stage first, Stage last, std::string &text);
    bool parse();
    bool run_ast_filters();
    char *write_other_format();
    char *render_html();

    ConversionState state_;
};

void Conversion::run_stage(Stage first, Stage last, std::string &text) {
    const bool debug = debug_pipeline_enabled();
    // What the passes' gates and quick tests find in a text is shared until
    // the text changes.
    auto text_is_new = [&] {
        share_code_map_of(text, state_.options.math, state_.gates.backslash_math);
        state_.triggers.forget();
    };
    text_is_new();
    for (const Pass &pass : pass_table()) {
        if (pass.stage < first || pass.stage > last) continue;
        if (!pass_gate_open(pass, state_, text)) continue;
        const double start = wall_clock_ms();
        PassResult result = guarded([&] { return pass.run(state_, text); });
        if (result) {
            keep_spare_buffer(std::move(text));
            text = std::move(*result);
            text_is_new();
        }
        print_profile_line(pass.name, wall_clock_ms() - start);
        if (debug && pass.stage == Stage::source) {
            debug_dump((std::string("after ") + pass.name).c_str(), text, 200);
        }
    }
    share_code_map_of({});
}

char *Conversion::run(std::string_view input) {
    druvo_options &o = state_.options;
    // A byte-order mark would hide front matter and metadata from every pass
    // that looks for them at the start; the parser drops it anyway.
    if (input.starts_with("\xEF\xBB\xBF")) input.remove_prefix(3);
    state_.source.assign(input);
    if (o.enable_plugins) state_.plugins = druvo_plugins_load(&o);

    debug_dump("pipeline start", state_.source, 200);
    druvo_deflist_debug_touch(o.definition_lists);
    run_stage(Stage::source, Stage::source, state_.source);
    if (!parse()) return nullptr;

    if (o.output_format == DRUVO_FORMAT_PANDOC_JSON_RAW) {
        restore_liquid_tags_in_tree(state_.document, state_.liquid_tags);
        char *json = druvo_cmark_to_pandoc_json(state_.document);
        state_.release_tree_and_parser();
        return json;
    }
    if (!run_ast_filters()) return nullptr;
    run_stage(Stage::tree, Stage::tree, state_.source);
    // No later step reads the source: its memory goes to the spare buffer
    // for the output.
    keep_spare_buffer(std::move(state_.source));
    state_.source = std::string();

    return is_html_output_format(o.output_format) ? render_html() : write_other_format();
}

// ---- Parse -------------------------------------------------------------------

bool Conversion::parse() {
    const druvo_options &o = state_.options;
    std::string &text = state_.source;
    if (text.empty() || (text.back() != '\n' && text.back() != '\r')) text.push_back('\n');
    // The parser cannot stop once memory runs out: a text whose tree would
    // outgrow a conversion's share is refused before it starts.
    if (!tree_affordable(text)) return false;
    escape_costly_image_openers(text);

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
    if (o.smart && smart_quotes_affordable(state_.source)) bits |= CMARK_OPT_SMART;
    state_.cmark_options = bits;

    // The parser's UTF-8 check copies every line it reads; text already
    // well-formed passes it unchanged, so it is checked once here instead
    // (unless a hook sees the parser's options).
    int parser_bits = bits;
    if ((bits & CMARK_OPT_VALIDATE_UTF8) != 0 && o.parser_hook == nullptr &&
        is_valid_utf8(state_.source)) {
        parser_bits &= ~CMARK_OPT_VALIDATE_UTF8;
    }
    state_.parser = cmark_parser_new_with_mem(parser_bits, ParseMemory::allocator());
    if (state_.parser == nullptr) return false;

    druvo_ensure_cmark_extensions();
    auto attach_core = [&](const char *name, bool wanted) {
        if (!wanted) return;
        if (cmark_syntax_extension *extension = cmark_find_syntax_extension(name)) {
            cmark_parser_attach_syntax_extension(state_.parser, extension);
        }
    };
    auto attach_own = [&](cmark_syntax_extension *extension) {
        if (extension == nullptr) return;
        state_.created_extensions.push_back(extension);
        cmark_parser_attach_syntax_extension(state_.parser, extension);
    };
    attach_core("table", o.tables && table_rows_affordable(state_.source));
    attach_core("tasklist", o.task_lists);
    attach_core("strikethrough", o.strikethrough);
    attach_core("autolink", o.autolink && state_.gates.extended_autolinks);
    attach_core("tagfilter", state_.gates.tag_filter);
    if (o.math) attach_own(create_math_extension());
    if (o.footnotes) attach_own(create_advanced_footnotes_extension());
    if (o.tables) {
        cmark_syntax_extension *advanced = create_advanced_tables_extension(o.advanced_tables);
        set_advanced_tables_source(advanced, state_.source);
        set_advanced_tables_emoji(advanced, o.emoji);
        attach_own(advanced);
    }

    if (o.parser_hook != nullptr) o.parser_hook(state_.parser, &state_.options, bits, o.hook_context);
    debug_dump("markdown to parse", state_.source, 350);
    timed("parsing", [&] {
        cmark_parser_feed(state_.parser, state_.source.data(), state_.source.size());
        state_.document = cmark_parser_finish(state_.parser);
    });
    return state_.document != nullptr;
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
    if (state_.options.ast_filters == nullptr || state_.options.ast_filter_count == 0) return true;
    cmark_node *filtered =
        druvo_run_ast_filters(state_.document, &state_.options, ast_filter_target(state_.options.output_format));
    if (filtered == nullptr) {
        if (state_.options.strict_filters) {
            state_.release_tree_and_parser();
            return false;
        }
        return true;
    }
    if (filtered != state_.document) {
        cmark_node_free(state_.document);
        state_.document = filtered;
        state_.tree_from_elsewhere = true;
    }
    return true;
}

// ---- Other output formats ----------------------------------------------------------

char *Conversion::write_other_format() {
    const druvo_options &o = state_.options;
    // The HTML road restores the tags in the rendered page; the writers of
    // the other formats get them back in the tree they walk.
    restore_liquid_tags_in_tree(state_.document, state_.liquid_tags);
    char *result = nullptr;
    switch (o.output_format) {
        case DRUVO_FORMAT_TOC:
            if (o.toc_entries_out != nullptr && o.toc_count_out != nullptr) {
                *o.toc_entries_out = druvo_generate_toc_entries(
                    state_.document, o.id_format, o.toc_min_level, o.toc_max_level, o.toc_count_out);
                result = copy_to_c_string("");
            } else {
                result = druvo_generate_toc_markdown(state_.document, o.id_format, o.toc_min_level,
                                                     o.toc_max_level);
                if (result == nullptr) result = copy_to_c_string("");
            }
            break;
        case DRUVO_FORMAT_PANDOC_JSON: result = druvo_cmark_to_pandoc_json(state_.document); break;
        case DRUVO_FORMAT_TERMINAL:
        case DRUVO_FORMAT_TERMINAL_256:
            result = druvo_cmark_to_terminal(state_.document, &o,
                                             o.output_format == DRUVO_FORMAT_TERMINAL_256);
            break;
        case DRUVO_FORMAT_MAN_ROFF:
            result = druvo_cmark_to_man_roff(state_.document, &o);
            if (result == nullptr) result = copy_to_c_string(".TH stub 1 \"\" \"\"\n");
            break;
        case DRUVO_FORMAT_MAN_HTML:
            result = druvo_cmark_to_man_html(state_.document, &o);
            if (result == nullptr) {
                result = copy_to_c_string("<!DOCTYPE html><html><body><p>stub</p></body></html>");
            }
            break;
        case DRUVO_FORMAT_RTF:
            result = druvo_cmark_to_rtf(state_.document, &o);
            if (result == nullptr) result = copy_to_c_string("{\\rtf1\\ansi\\deff0\\pard\\par}\n");
            break;
        default:  // the five Markdown flavours
            result = druvo_cmark_to_markdown(state_.document, &o,
                                             o.output_format - DRUVO_FORMAT_MARKDOWN_COMMONMARK);
            break;
    }
    state_.release_tree_and_parser();
    return result;
}

// ---- HTML -----------------------------------------------------------------------

char *Conversion::render_html() {
    std::string html;
    bool rendered = false;
    timed("rendering", [&] {
        // The parser's extension list lets extensions that filter output (the
        // tag filter of GFM) act on the rendering too.
        cmark_llist *extensions = cmark_parser_get_syntax_extensions(state_.parser);
        std::optional<std::string> result = render_html_string(
            state_.document, state_.cmark_options, extensions, state_.options.tables);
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
    run_stage(Stage::html, Stage::document, html);

    print_profile_line("total", wall_clock_ms() - state_.start_ms);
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

bool druvo_markdown_within_limits(const char *text, size_t length) {
    if (text == nullptr) return true;
    return druvo::tree_affordable(std::string_view(text, strnlen(text, length)));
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
