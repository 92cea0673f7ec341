// The table of passes. Each row names its gate (option fields, then a
// condition on what earlier passes found) and its entry point; the rows run
// in table order, and a comment says where a row relies on an earlier one.
// To add a pass: write it in its own module under passes/, then add a row
// at its place here.
#include "pipeline/pass_table.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/c_string.h"
#include "base/skip_regions.h"
#include "base/tree_walk.h"
#include "html/document.h"
#include "passes/block_extensions.h"
#include "passes/html/figures_media.h"
#include "passes/html/html_cleanup.h"
#include "passes/html/header_ids.h"
#include "passes/html/html_finishing.h"
#include "passes/html/toc.h"
#include "passes/inline_extensions.h"
#include "passes/source/autolink_fixups.h"
#include "passes/source/citations.h"
#include "passes/source/definition_lists.h"
#include "passes/source/includes.h"
#include "passes/source/inline_attribute_lists.h"
#include "passes/source/metadata_variables.h"
#include "passes/source/text_passes.h"
#include "passes/tree/list_passes.h"
#include "passes/tree/wiki_links.h"
#include "pipeline/pipeline_support.h"
#include "readers/bibliography.h"
#include "readers/metadata.h"
#include "writers/writers_plugins.h"

namespace druvo {
namespace {

using O = druvo_options;
using State = ConversionState;

// A C pass's malloc'd result as the table's result; the copy goes into the
// spare buffer of an earlier text.
PassResult from_c(char *result) {
    // Null is a pass's way of saying it changed nothing, and becomes the empty result that keeps
    // the text. An empty string is a different answer: it is not null, so it replaces the whole
    // text with nothing.
    if (result == nullptr) return std::nullopt;
    // Ownership is taken before the buffer request and the copy below, both of which can throw, so
    // the C pass's memory is released on every way out.
    CString owned(result);
    const size_t length = std::strlen(owned.get());
    // The length is measured first, so the buffer is asked for once at the size the copy needs.
    std::string text = take_spare_buffer(length);
    text.assign(owned.get(), length);
    return text;
}

// Runs an extractor on the text as a C buffer, which it may edit in place
// (cutting it short with a NUL) or whose start it may move past what it
// took; stores what it took in `taken` and gives the text that remains.
// The buffer is the pipeline's own text, which the result replaces.
template <class Taken, class Extract>
PassResult extract_from(const std::string &text, Taken &taken, Extract extract) {
    // The extractor writes through this pointer into the string's own characters, but the string's
    // size() does not follow such edits. The comparison below relies on that: size() still gives
    // the length before the call, and strlen gives the length after it.
    char *const start = const_cast<char *>(text.c_str());
    char *cursor = start;
    taken = extract(&cursor);
    // Example with 100 bytes of text: an extractor that took the first 30 leaves the cursor 30
    // bytes on, and 70 bytes remain. One that cut the text at byte 60 leaves the cursor at the
    // start, and strlen gives 60.
    const size_t length = std::strlen(cursor);
    // Both tests are needed: a moved start shows what was taken from the front, a shorter length
    // what was cut from the end. An edit that keeps start and length reports no new text, yet it
    // stays in `text`, since it was made there.
    if (cursor == start && length == text.size()) return std::nullopt;
    std::string rest = take_spare_buffer(length);
    rest.assign(cursor, length);
    return rest;
}

// The text ending in a line feed, as the table passes read it: a copy with
// one added (kept in `copy`) only when it lacks one.
const char *with_final_newline(const std::string &text, std::string &copy) {
    // The pointer returned belongs either to `text` or to `copy`, so both must outlive its use,
    // and the caller declares `copy` before the call. Empty text also lacks a line feed and is
    // read as a single "\n".
    if (!text.empty() && text.back() == '\n') return text.c_str();
    copy = text + "\n";
    return copy.c_str();
}

// Whether the HTML holds a <figure> (or, with `media`, also a <video> or
// <picture>) start tag: one look at each "<" rather than a search per name.
bool has_figure_tag(std::string_view html, bool media) {
    // Only start tags match, because in "</figure>" the character after "<" is a slash. The name
    // is compared as a prefix and in lower case, so a longer name beginning with "figure" matches
    // too. That costs one needless run of the pass and nothing more.
    for (size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
        // When "<" is the last character, at + 1 equals the size, which substr accepts and answers
        // with an empty view, so no bounds test is needed.
        const std::string_view rest = html.substr(at + 1);
        if (rest.starts_with("figure")) return true;
        if (media && (rest.starts_with("video") || rest.starts_with("picture"))) return true;
    }
    return false;
}

// ---- Conditions ---------------------------------------------------------------

// A pass whose every construct starts with one of `bytes` has nothing to do
// in a text without them; the lookups are shared by the passes (see
// TriggerBytes).
template <const char *bytes>
bool holds(const State &s, const std::string &text) {
    // The bytes are a template argument so that holds<kBrace> and the like are plain functions of
    // the signature a row's condition has, and can stand in the table without a lambda around
    // them.
    return s.triggers.any(text, bytes);
}
// These are named arrays because a template argument may point to an array with static storage but
// not to a string literal.
constexpr char kBrace[] = "{";
constexpr char kEquals[] = "=";
constexpr char kPlus[] = "+";
// A set of bytes and not a sequence: either a caret or a tilde is enough to open the gate.
constexpr char kCaretTilde[] = "^~";
constexpr char kCaret[] = "^";
constexpr char kColon[] = ":";

// The text goes unread; the parameter is there so that the function fits a row's condition. Rows
// that also need a trigger byte call this first and look at the text second.
bool quarto_passes(const State &s, const std::string &) {
    return s.options.quarto_extensions || s.gates.quarto;
}
// This turns true only once the metadata row has run and found something, so a row using it has to
// stand below that one.
bool has_metadata(const State &s, const std::string &) { return s.metadata != nullptr; }
// The metadata and abbreviation_definitions rows share this gate, so a document has both kinds of
// block read or neither.
bool metadata_blocks(const State &s, const std::string &) { return s.gates.metadata_blocks; }
bool attribute_lists(const State &s, const std::string &) { return s.gates.attribute_lists; }
// Wider than attribute_lists, as definitions already extracted are enough on their own. It takes
// no text, so rows use it inside their conditions and also hand its answer to the passes they
// call.
bool attributes_in_use(const State &s) {
    return s.alds != nullptr || s.gates.attribute_lists;
}
// Whether the tree goes to the HTML renderer rather than to another writer.
bool renders_html(const State &s) { return is_html_output_format(s.options.output_format); }
// Three rows share this condition: the one that protects escaped markers, the table of contents,
// and the one that restores them. They must go on sharing it, or markers hidden in the source
// could stay hidden in the page.
bool toc_markers(const State &s, const std::string &) {
    return s.options.special_markers || s.gates.toc_markers;
}

// ---- Source passes ------------------------------------------------------------

PassResult quarto_shortcodes(State &s, const std::string &text) {
    // Being set is what counts: an empty value or "0" also turns the messages on.
    const bool verbose = std::getenv("DRUVO_VERBOSE") != nullptr;
    return from_c(druvo_preprocess_quarto_shortcodes(text.c_str(), verbose, s.options.unsafe,
                                                     s.options.file_includes));
}

// Changes the options and not the text, hence the empty result. Rows further down test those
// options when their turn comes, so this one has to stand above the bibliography and citation
// rows.
PassResult metadata_options(State &s, const std::string &) {
    druvo_options &o = s.options;
    // Metadata can turn citations on but not off here. When they are already on, neither key is
    // looked up.
    if (!o.citations &&
        (s.metadata_value("bibliography") != nullptr || s.metadata_value("csl") != nullptr)) {
        o.citations = true;
    }
    if (const char *link = s.metadata_value("link-citations")) {
        // Read as a metadata file's key is read.
        druvo_metadata_item *key = nullptr;
        // A list of one item is built so that only this key is applied; no other option the
        // metadata may name is touched at this point.
        if (metadata_prepend(&key, "link-citations", link)) {
            druvo_apply_metadata_to_options(key, &o);
        }
        // The list is temporary and is released whether or not the item could be added.
        druvo_free_metadata(key);
    }
    return std::nullopt;
}

// Bibliography files from the options, then the one the metadata names; the
// first file to define a key wins. The citation registry owns the result.
PassResult load_bibliography(State &s, const std::string &) {
    const druvo_options &o = s.options;
    druvo_bibliography_registry *bibliography = nullptr;
    // Files from the options are loaded before those of the metadata, and this order decides who
    // wins. If the options' file defines key k, and the metadata's file defines k and m, the
    // result holds k from the first and m from the second.
    if (o.bibliography_files != nullptr) {
        bibliography = druvo_load_bibliography(o.bibliography_files, o.base_directory);
    }
    if (const char *named = s.metadata_value("bibliography")) {
        // One metadata value can name several files. Each is handled alone: a name that is refused
        // or cannot be read gives a warning and the loop goes on with the next.
        for (const std::string &name : bibliography_names(named, o.base_directory)) {
            const std::string path = join_base_directory(o.base_directory, name);
            // With file includes off (as in the preview), a document may
            // name a bibliography in its own folder, but no file outside it.
            if (!o.file_includes && !lies_inside_folder(path, o.base_directory)) {
                // The look at the file only chooses the warning: one that exists outside the
                // folder is reported as being outside, one that does not as unreadable. In both
                // cases it is skipped without being loaded.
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
            // The registry is made only once a file has really loaded, so when nothing loads the
            // pointer stays null. calloc gives it zeroed fields to merge into.
            if (bibliography == nullptr) {
                bibliography = static_cast<druvo_bibliography_registry *>(
                    std::calloc(1, sizeof(druvo_bibliography_registry)));
            }
            if (bibliography == nullptr) {
                // Without a registry to merge into, the file just loaded still belongs to this
                // function, so it is freed here before the loop is left. Later names are not
                // tried, since memory has run out.
                druvo_free_bibliography_registry(loaded);
                break;
            }
            merge_bibliography(*bibliography, loaded);
        }
    }
    // Stored even when null, which is how the state says that no bibliography was loaded.
    s.citations.bibliography = bibliography;
    return std::nullopt;
}

bool names_bibliography(const State &s, const std::string &) {
    // Reads the metadata, so it gives its full answer only below the metadata row. It does not ask
    // whether citations are on; loading depends on a file being named and on nothing else.
    return s.options.bibliography_files != nullptr || s.metadata_value("bibliography") != nullptr;
}

PassResult citations(State &s, const std::string &text) {
    s.progress("Processing citations");
    // The result is held rather than returned at once, because the warning that follows needs the
    // citations this call records in the state.
    PassResult result = from_c(druvo_process_citations(text.c_str(), &s.citations, &s.options));
    warn_citations_without_entry(s.citations);
    return result;
}

PassResult indices(State &s, const std::string &text) {
    s.progress("Processing indices");
    char *marked = druvo_process_index_entries(text.c_str(), &s.index, &s.options);
    // Noted before from_c takes the buffer over and frees it. A changed text counts as marked even
    // when no entry was recorded, and that alone is enough for the index_render row to run on the
    // HTML.
    s.index_marks = marked != nullptr;
    return from_c(marked);
}

PassResult relaxed_tables(State &s, const std::string &text) {
    s.progress("Processing relaxed tables");
    // Declared here so that it outlives the call, which may be reading its characters instead of
    // those of `text`.
    std::string copy;
    PassResult result = from_c(druvo_process_relaxed_tables(with_final_newline(text, copy)));
    s.progress(nullptr);
    return result;
}

// ---- Tree passes -----------------------------------------------------------------

PassResult wiki_links(State &s, const std::string &) {
    const druvo_options &o = s.options;
    s.progress("Processing wiki links");
    // The configuration takes pointers to writable characters, so it gets the buffers of two local
    // strings. They must stay alive and unchanged until the tree has been walked. An extension
    // that was not set is passed as an empty string and not as null.
    std::string base;
    std::string extension = o.wikilink_extension != nullptr ? o.wikilink_extension : "";
    wiki_link_config config{base.data(), extension.data(), o.wikilink_space, o.wikilink_sanitize};
    druvo_process_wiki_links_in_tree(s.document, &config);
    return std::nullopt;
}

// The source passes decide from what they met whether nested lists in the
// Unified and Quarto flavours are made tight.
bool nested_lists_need_tightening(const State &s, const std::string &) {
    if (!s.gates.nested_list_passes) return false;
    // Both the alpha_lists row and the nested_ordered_sublists row write to these facts, so the
    // answer is complete only after the source stage.
    const NestedListFacts &facts = s.list_facts;
    // If a gap was inserted and an ordered list was also found nested after a gap, this test
    // fails, and the answer rests on the alphabetic lists below. Either kind of list can ask for
    // tightening by itself.
    if (facts.ordered_gap_inserted && !facts.ordered_nested_after_gap) return true;
    return facts.alpha_nested_without_gap && !facts.alpha_nested_after_gap;
}

// ---- HTML passes -------------------------------------------------------------------

// Values the page takes from the metadata; header levels and quotes are
// adjusted by the two rows after this one.
PassResult read_metadata_values(State &s, const std::string &) {
    // Fills the values that adjust_header_levels, adjust_quotes and standalone_wrap use later; the
    // HTML itself is left alone.
    MetadataValues &values = s.metadata_values;
    // The order of the keys is their precedence: the first one the metadata has wins, and the rest
    // are not looked up.
    auto first_of = [&](std::initializer_list<const char *> keys) -> const char * {
        for (const char *key : keys) {
            if (const char *value = s.metadata_value(key)) return value;
        }
        return nullptr;
    };
    // Turns a missing value into an empty string, since a std::string cannot be built from null.
    // The page wrapper later treats empty as not given.
    auto text_of = [](const char *value) { return value != nullptr ? std::string(value) : ""; };
    values.css = text_of(s.metadata_value("css"));
    values.html_header = text_of(first_of({"HTML Header", "html header"}));
    values.html_footer = text_of(first_of({"HTML Footer", "html footer"}));
    values.language = text_of(s.metadata_value("language"));
    // Kept as a pointer and not copied into a string like the values above, so that null can mean
    // "leave the quotes alone" in the adjust_quotes condition. The page's general language is the
    // last resort.
    values.quotes_language =
        first_of({"Quotes Language", "quotes language", "quoteslanguage", "language"});
    const int header_level = parse_header_level(first_of({"HTML Header Level", "Base Header Level"}));
    // Smaller levels are dropped, as headings that start at level 1 need no shift. A value of 3 is
    // stored and opens the adjust_header_levels row; a value of 1 leaves the field as it was.
    if (header_level >= 2) values.header_level = header_level;
    if (PassResult tags = metadata_meta_tags(s.metadata)) values.meta_tags = std::move(*tags);
    return std::nullopt;
}

PassResult release_tree(State &s, const std::string &) {
    // No row below this one may use s.document. The rows that take the tree during the HTML stage,
    // such as inject_table_attributes, toc and aria_labels, therefore stand above it.
    s.release_tree_and_parser();
    return std::nullopt;
}

PassResult index_render(State &s, const std::string &html) {
    // Runs without entries too: carets of switched-off marks come back.
    return from_c(druvo_render_index_markers(html.c_str(), &s.index, &s.options));
}

PassResult plugins_post_render(State &s, const std::string &html) {
    // from_c has copied the result by the time this statement ends, so the plugins can be freed
    // next without touching the page.
    PassResult result = from_c(druvo_plugins_run_text_phase(
        s.plugins, DRUVO_PLUGIN_PHASE_POST_RENDER, html.c_str(), &s.options));
    druvo_plugins_free(s.plugins);
    // Cleared so that nothing later sees a pointer to freed plugins. Both plugin rows test this
    // field, and the includes row passes it on, so this has to be the last use.
    s.plugins = nullptr;
    return result;
}

// Scripts for the end of the page; a standalone page that shows diagrams
// also gets the diagram script unless one was given. A fragment gets them
// here; a standalone page in its wrapper (the next row).
PassResult scripts(State &s, const std::string &html) {
    const druvo_options &o = s.options;
    std::string &scripts = s.scripts;
    bool has_diagram_script = false;
    // The list ends at a null entry, and the list pointer itself may be null when no scripts were
    // given.
    for (const char **entry = o.scripts; entry != nullptr && *entry != nullptr; ++entry) {
        // An empty entry is left out, as it would add nothing but a blank line.
        if ((*entry)[0] == '\0') continue;
        scripts += *entry;
        scripts += '\n';
        // The word may stand anywhere in the entry, in an address as well as in inline code, so a
        // script supplied by the user keeps the built-in one from being added a second time.
        if (contains(*entry, "mermaid")) has_diagram_script = true;
    }
    // The search through the page comes last, after the cheap tests, so pages that cannot get the
    // script are not scanned. A fragment does not get it even when it shows a diagram.
    if (o.standalone && o.quarto_diagrams && !has_diagram_script &&
        druvo_html_has_mermaid_diagram(html.c_str())) {
        scripts += druvo_mermaid_script_tag();
        scripts += '\n';
    }
    // For a standalone page the text stays in s.scripts, where standalone_wrap picks it up.
    // Appending it here as well would put the scripts in the page twice.
    if (o.standalone || scripts.empty()) return std::nullopt;
    // The extra byte is for the line feed that may have to be put between the page and the
    // scripts, so the buffer need not grow while it is filled.
    std::string out = take_spare_buffer(html.size() + 1 + scripts.size());
    out.assign(html);
    // Only a page that does not already end its last line gets the separator: "<p>a</p>" gets one,
    // "<p>a</p>\n" does not, and an empty page starts directly with the scripts.
    if (!out.empty() && out.back() != '\n') out.push_back('\n');
    out += scripts;
    return out;
}

// Joins two optional pieces with a newline; either alone when the other is empty.
std::string join_lines(const std::string &first, const std::string &second) {
    // No stray newline appears when a piece is missing: "a" and "b" give "a\nb", while "a" and an
    // empty piece give just "a".
    if (first.empty()) return second;
    if (second.empty()) return first;
    return first + "\n" + second;
}

const char *null_if_empty(const std::string &text) {
    // The pointer is into the string passed in, so that string has to live, unchanged, for as long
    // as the pointer is used. Do not call this with a temporary that ends before the use.
    return text.empty() ? nullptr : text.c_str();
}

PassResult standalone_wrap(State &s, const std::string &html) {
    const druvo_options &o = s.options;
    const MetadataValues &metadata = s.metadata_values;
    // The title option comes first; the page's first h1 is tried only when that option is empty
    // and title_from_h1 is on. If neither gives a title, the wrapper is passed null.
    std::string title = !is_empty(o.title) ? o.title : "";
    if (title.empty() && o.title_from_h1) {
        if (std::optional<std::string> heading = title_from_first_h1(html)) title = *heading;
    }
    std::vector<std::string> sheets;
    // Stylesheets from the options replace the one in the metadata instead of adding to it. The
    // loop stops at the count or at a null entry, whichever comes first.
    if (o.stylesheets != nullptr && o.stylesheet_count > 0) {
        for (size_t i = 0; i < o.stylesheet_count && o.stylesheets[i] != nullptr; ++i) {
            sheets.emplace_back(o.stylesheets[i]);
        }
    } else if (!metadata.css.empty()) {
        sheets.push_back(metadata.css);
    }
    // The pointers are collected only after the list of sheets is complete. Adding a sheet later
    // could move the strings and leave these pointers dangling.
    std::vector<const char *> sheet_pointers;
    for (const std::string &sheet : sheets) sheet_pointers.push_back(sheet.c_str());

    // Scripts go after the metadata's own footer. The scripts row must have run by now, since it
    // is the one that fills s.scripts.
    const std::string footer = join_lines(metadata.html_footer, s.scripts);
    const std::string header = join_lines(metadata.meta_tags, metadata.html_header);
    // The title, header and footer are passed as pointers into the named strings above, which is
    // why those are not built inside the call.
    PassResult page = from_c(druvo_wrap_html_document(
        html.c_str(), null_if_empty(title), sheet_pointers.data(), sheet_pointers.size(),
        !is_empty(o.code_highlighter) ? o.code_highlighter : nullptr, null_if_empty(header),
        null_if_empty(footer), null_if_empty(metadata.language), o.strict_xhtml));
    // If the wrapper gave nothing, this returns nothing too, and the pipeline goes on with the
    // unwrapped page.
    if (!o.embed_stylesheets) return page;
    // Sheets are embedded in the wrapped page, or in the page as it came in when wrapping gave
    // nothing. `sheets` holds the same names that the wrapper was given.
    return embed_stylesheets(page ? std::move(*page) : html, sheets, o.base_directory);
}

// ---- The table ------------------------------------------------------------------

constexpr OptionFlag none = nullptr;

// A row holds its name, its stage, two option flags that must both be on (`none` for no demand), a
// condition (nullptr for none) and its entry point. An entry point returns new text, or nothing to
// keep the current one. Many rows work only by what they leave in the state for later rows, so
// moving one means checking which fields it reads and writes.
const Pass kPasses[] = {
    // Source passes. Shortcodes and plugins come first: what they write is
    // Markdown for every later pass.
    {"quarto_shortcodes_preprocess", Stage::source, {&O::quarto_shortcodes, none},
     [](const State &s, const std::string &text) {
         // The switch is tested before the text, so a document without the Quarto extensions pays
         // for no lookup here.
         return quarto_passes(s, text) && holds<kBrace>(s, text);
     },
     quarto_shortcodes},
    {"plugins_pre_parse", Stage::source, {none, none},
     [](const State &s, const std::string &) { return s.plugins != nullptr; },
     [](State &s, const std::string &text) {
         // The plugins stay loaded after this phase, as the includes row and the phase after
         // rendering use them too.
         return from_c(druvo_plugins_run_text_phase(s.plugins, DRUVO_PLUGIN_PHASE_PRE_PARSE,
                                                    text.c_str(), &s.options));
     }},
    {"footnote_hash_source", Stage::source, {&O::random_footnote_ids, none}, nullptr,
     [](State &s, const std::string &text) -> PassResult {
         // A full copy is needed because the rows below replace the text. The footnote_hash_ids
         // row reads it and hangs on the same option, so the copy exists whenever it is wanted.
         s.hash_source = text;
         return std::nullopt;
     }},
    {"py_callouts_preprocess", Stage::source, {&O::py_callouts, none}, nullptr,
     [](State &, const std::string &text) {
         return from_c(druvo_preprocess_py_callouts(text.c_str()));
     }},
    // Metadata, attribute definitions and abbreviations are cut out before
    // any pass could mistake them for text.
    {"metadata", Stage::source, {none, none}, metadata_blocks,
     [](State &s, const std::string &text) {
         // The mode is copied into the lambda because extract_from calls its extractor with the
         // cursor alone.
         const int mode = s.options.mode;
         return extract_from(text, s.metadata, [mode](char **cursor) {
             return druvo_extract_metadata_for_mode(cursor, mode);
         });
     }},
    {"attribute_definitions", Stage::source, {none, none}, attribute_lists,
     [](State &s, const std::string &text) {
         // Runs after the metadata row, so the definitions are looked for in the text that remains
         // once the metadata is gone.
         return extract_from(text, s.alds, druvo_extract_alds);
     }},
    {"abbreviation_definitions", Stage::source, {none, none}, metadata_blocks,
     [](State &s, const std::string &text) {
         // Only the definitions are taken out here. The abbreviations row applies them much later,
         // to the HTML, and is skipped when this leaves null.
         return extract_from(text, s.abbreviations, druvo_extract_abbreviations);
     }},
    {"metadata_options", Stage::source, {none, none}, has_metadata, metadata_options},
    {"metadata_replace_pre", Stage::source, {&O::metadata_variables, none}, has_metadata,
     [](State &s, const std::string &text) {
         // Only variables present at this point are replaced. The includes row brings in its files
         // later, and metadata_replace repeats the work on the HTML.
         return replace_metadata_variables(text, s.metadata, s.options.metadata_transforms);
     }},
    // After the metadata rows: the metadata may name a bibliography and turn
    // citations on.
    {"bibliography_load", Stage::source, {none, none}, names_bibliography, load_bibliography},
    {"citations", Stage::source, {none, none},
     [](const State &s, const std::string &) { return s.citations_on(); }, citations},
    {"concordance", Stage::source, {&O::indices, none},
     [](const State &s, const std::string &) {
         // The list ends at a null entry, so a first entry of null means an empty list and nothing
         // to apply. The row stands directly above indices, which then reads the text as this one
         // left it.
         return s.options.concordance_files != nullptr && s.options.concordance_files[0] != nullptr;
     },
     [](State &s, const std::string &text) {
         s.progress("Applying concordance");
         return from_c(druvo_apply_concordance(text.c_str(), &s.options));
     }},
    {"indices", Stage::source, {&O::indices, none}, nullptr, indices},
    {"autolinks", Stage::source, {&O::autolink, none}, nullptr,
     [](State &s, const std::string &text) {
         s.progress("Processing autolinks");
         return process_autolinks(text, s.options.tables);
     }},
    {"image_attrs_preprocess", Stage::source, {none, none},
     [](const State &s, const std::string &) { return s.gates.valid; },
     [](State &s, const std::string &text) {
         // The attributes found are stored in the state and have two readers: html_markdown later
         // in this stage, and the image_attrs row, which puts them on the tree and is skipped when
         // none were found.
         return from_c(druvo_preprocess_image_attributes(text.c_str(), &s.image_attributes,
                                                         s.options.mode));
     }},
    {"ial_preprocess", Stage::source, {none, none},
     [](const State &s, const std::string &text) {
         return attribute_lists(s, text) && holds<kBrace>(s, text);
     },
     [](State &, const std::string &text) { return from_c(druvo_preprocess_ial(text.c_str())); }},
    {"grid_tables_preprocess", Stage::source, {&O::grid_tables, &O::tables}, holds<kPlus>,
     [](State &, const std::string &text) {
         // Lives until the lambda returns, by which time from_c has made its own copy of the
         // pass's result.
         std::string copy;
         return from_c(druvo_preprocess_grid_tables(with_final_newline(text, copy)));
     }},
    {"spans_preprocess", Stage::source, {&O::bracketed_spans, none},
     [](const State &s, const std::string &text) {
         return attribute_lists(s, text) && holds<kBrace>(s, text);
     },
     [](State &, const std::string &text) {
         return from_c(druvo_preprocess_bracketed_spans(text.c_str()));
     }},
    {"includes", Stage::source, {&O::file_includes, none}, nullptr,
     [](State &s, const std::string &text) -> PassResult {
         // A cheap look at the text comes first, so a document that cannot include anything skips
         // the whole include machinery.
         if (!includes_may_change(text)) return std::nullopt;
         const druvo_options &o = s.options;
         return include_files(text, o.base_directory, s.metadata, o.wikilink_extension,
                              s.plugins, &o);
     }},
    {"special_markers", Stage::source, {&O::special_markers, none}, nullptr,
     [](State &, const std::string &text) {
         return from_c(druvo_process_special_markers(text.c_str()));
     }},
    {"inline_tables", Stage::source, {none, none}, nullptr,
     [](State &, const std::string &text) {
         return from_c(druvo_process_inline_tables(text.c_str()));
     }},
    {"example_lists_preprocess", Stage::source, {&O::quarto_example_lists, none}, quarto_passes,
     [](State &, const std::string &text) {
         return from_c(druvo_preprocess_example_lists(text.c_str()));
     }},
    {"line_blocks_preprocess", Stage::source, {&O::quarto_line_blocks, none}, quarto_passes,
     [](State &s, const std::string &text) {
         return from_c(druvo_preprocess_line_blocks(text.c_str(), s.options.unsafe));
     }},
    {"roman_lists_preprocess", Stage::source, {&O::quarto_roman_lists, none}, quarto_passes,
     [](State &, const std::string &text) {
         return from_c(druvo_preprocess_roman_lists(text.c_str()));
     }},
    {"quarto_strict_lists_preprocess", Stage::source, {&O::quarto_strict_lists, none},
     quarto_passes,
     [](State &, const std::string &text) {
         return from_c(druvo_preprocess_quarto_strict_lists(text.c_str()));
     }},
    {"alpha_lists", Stage::source, {&O::alpha_lists, none}, nullptr,
     [](State &s, const std::string &text) { return process_alpha_lists(text, s.list_facts); }},
    {"emoji_autocorrect", Stage::source, {&O::emoji_autocorrect, none}, holds<kColon>,
     [](State &, const std::string &text) {
         // Corrects the names only. The emoji row replaces them with characters after rendering,
         // so this has to happen while they are still source text.
         return from_c(druvo_autocorrect_emoji_names(text.c_str()));
     }},
    {"inline_footnotes", Stage::source, {&O::footnotes, none}, holds<kCaret>,
     [](State &, const std::string &text) {
         return from_c(druvo_process_inline_footnotes(text.c_str()));
     }},
    // Highlights and inserts are written as HTML tags, which the parser
    // drops when raw HTML is off: the marks would vanish with the tags, so
    // then the text keeps them as written.
    {"highlights", Stage::source, {&O::unsafe, none},
     [](const State &s, const std::string &text) {
         // With the proofreader option on, the marks are left as written, and the proofreader row
         // further down gets the text with them still in it.
         return !s.options.proofreader && holds<kEquals>(s, text);
     },
     [](State &, const std::string &text) {
         return from_c(druvo_process_highlights(text.c_str()));
     }},
    {"inserts", Stage::source, {&O::unsafe, none}, holds<kPlus>,
     [](State &, const std::string &text) { return from_c(druvo_process_inserts(text.c_str())); }},
    {"sup_sub", Stage::source, {&O::sup_sub, none}, holds<kCaretTilde>,
     [](State &, const std::string &text) { return from_c(druvo_process_sup_sub(text.c_str())); }},
    {"relaxed_tables", Stage::source, {&O::relaxed_tables, &O::tables}, nullptr, relaxed_tables},
    {"headerless_tables", Stage::source, {&O::tables, none}, nullptr,
     [](State &, const std::string &text) {
         return from_c(druvo_process_headerless_tables(text.c_str()));
     }},
    {"table_colspans_preprocess", Stage::source, {&O::tables, none}, nullptr,
     [](State &, const std::string &text) { return process_table_colspans(text); }},
    {"table_captions_preprocess", Stage::source, {&O::tables, none}, nullptr,
     [](State &, const std::string &text) { return process_table_captions(text); }},
    {"definition_lists", Stage::source, {&O::definition_lists, none}, nullptr,
     [](State &s, const std::string &text) {
         // The token is the link between this row and definition_lists_tree, which stays closed
         // while it is empty.
         return mark_definition_lists(text, s.definition_list_token);
     }},
    {"raw_content_preprocess", Stage::source, {&O::quarto_raw, none}, quarto_passes,
     [](State &s, const std::string &text) {
         return from_c(druvo_preprocess_raw_content(text.c_str(), s.options.unsafe));
     }},
    {"code_fence_attrs_preprocess", Stage::source, {&O::quarto_code_attrs, none}, quarto_passes,
     [](State &, const std::string &text) {
         return from_c(druvo_preprocess_code_fence_attrs(text.c_str()));
     }},
    {"quarto_diagrams_preprocess", Stage::source, {&O::quarto_diagrams, none}, quarto_passes,
     [](State &s, const std::string &text) {
         return from_c(druvo_preprocess_quarto_diagrams(text.c_str(), s.options.unsafe));
     }},
    {"quarto_callouts_preprocess", Stage::source, {&O::quarto_callouts, none}, nullptr,
     [](State &, const std::string &text) {
         return from_c(druvo_preprocess_quarto_callouts(text.c_str()));
     }},
    {"fenced_divs", Stage::source, {&O::fenced_divs, none},
     [](const State &s, const std::string &text) {
         // The fenced_divs_html row has the same option and gate but no test for a colon, because
         // its text is HTML and no longer the source that was tested here.
         return s.gates.pandoc_divs && holds<kColon>(s, text);
     },
     [](State &, const std::string &text) {
         return from_c(druvo_process_fenced_divs(text.c_str()));
     }},
    // After image attributes: an image inside an HTML element is read with
    // the attributes found for it.
    {"html_markdown", Stage::source, {&O::markdown_in_html, none}, nullptr,
     [](State &s, const std::string &text) {
         return from_c(druvo_process_html_markdown(text.c_str(), s.image_attributes));
     }},
    {"hashtags", Stage::source, {&O::hashtags, none}, nullptr,
     [](State &s, const std::string &text) {
         return process_hashtags(text, s.options.style_hashtags);
     }},
    {"proofreader", Stage::source, {&O::proofreader, none}, nullptr,
     [](State &, const std::string &text) { return process_proofreader(text); }},
    {"critic", Stage::source, {&O::critic_markup, none}, holds<kBrace>,
     [](State &s, const std::string &text) {
         return from_c(druvo_process_critic_markup_text(text.c_str(), s.options.critic_mode));
     }},
    {"liquid_tags", Stage::source, {none, none}, holds<kBrace>,
     [](State &s, const std::string &text) { return protect_liquid_tags(text, s.liquid_tags); }},
    {"nested_ordered_sublists", Stage::source, {none, none},
     [](const State &s, const std::string &) { return s.gates.nested_list_passes; },
     [](State &s, const std::string &text) {
         // Adds to the same facts that alpha_lists wrote to, so both must finish before
         // tighten_nested_lists asks whether it is needed.
         return process_nested_ordered_sublists(text, s.list_facts);
     }},
    {"escaped_toc_markers", Stage::source, {none, none}, toc_markers,
     [](State &s, const std::string &text) {
         // What was escaped is remembered in the state until the toc row has run, so that an
         // escaped marker is not taken for a real one.
         return protect_escaped_toc_markers(text, s.escaped_toc_markers);
     }},

    // Last of the source passes, once every list stands where the parser
    // will read it.
    {"attribute_lists_smart", Stage::source, {&O::smart, none},
     [](const State &s, const std::string &text) {
         // Header ids open this row on their own, since headings may carry an id in braces even
         // where attribute lists are off. The pass is told which case it is by its second
         // argument.
         return (attributes_in_use(s) || s.options.header_ids) && holds<kBrace>(s, text);
     },
     [](State &s, const std::string &text) {
         return protect_attribute_lists_from_smart(text, attributes_in_use(s));
     }},

    {"backslash_math_smart", Stage::source, {&O::smart, &O::math},
     [](const State &s, const std::string &text) {
         // The literal stands for two backslashes in a row. Text with \\(x\\) passes the test;
         // text with only \(x\) does not, and the pass is skipped.
         return s.gates.backslash_math && contains(text, "\\\\");
     },
     [](State &, const std::string &text) { return protect_backslash_math_from_smart(text); }},

    // Tree passes; they read the tree, and the source only to skip work.
    {"wiki_links", Stage::tree, {&O::wiki_links, none},
     [](const State &, const std::string &text) { return contains(text, "[["); }, wiki_links},
    {"refused_mail_links", Stage::tree, {&O::autolink, none},
     [](const State &s, const std::string &text) {
         return s.gates.extended_autolinks && may_hold_refused_mail_link(text);
     },
     [](State &s, const std::string &) -> PassResult {
         // The tree is edited in place, so there is no new text to hand back. The same goes for
         // every row of this stage.
         unlink_refused_mail_links(s.document);
         return std::nullopt;
     }},
    // The definition-lists row of the source passes left the markers' name.
    {"definition_lists_tree", Stage::tree, {none, none},
     [](const State &s, const std::string &) { return !s.definition_list_token.empty(); },
     [](State &s, const std::string &) -> PassResult {
         // Stands above the ial row, so the definition lists are already in the tree when
         // attribute lists are applied to it.
         build_definition_lists(s.document, s.definition_list_token, s.alds,
                                attributes_in_use(s));
         return std::nullopt;
     }},
    {"callouts", Stage::tree, {&O::callouts, none}, nullptr,
     [](State &s, const std::string &) -> PassResult {
         druvo_process_callouts_in_tree(s.document, s.options.py_callouts);
         return std::nullopt;
     }},
    {"keyboard_keys", Stage::tree, {&O::quarto_shortcodes, none},
     [](const State &, const std::string &text) { return may_hold_keyboard_keys(text); },
     [](State &s, const std::string &) -> PassResult {
         build_keyboard_keys(s.document);
         return std::nullopt;
     }},
    {"ial", Stage::tree, {none, none},
     [](const State &s, const std::string &text) {
         // Quarto's lists may open with a pair: "{key=".
         return attributes_in_use(s) &&
                (contains(text, "{:") || contains(text, "{#") || contains(text, "{.") ||
                 (s.gates.quarto && holds<kBrace>(s, text) && holds<kEquals>(s, text)));
     },
     [](State &s, const std::string &text) -> PassResult {
         apply_attribute_lists_in_tree(s.document, s.alds, s.gates.quarto, text);
         return std::nullopt;
     }},
    {"manual_header_ids", Stage::tree, {&O::header_ids, none}, nullptr,
     [](State &s, const std::string &text) -> PassResult {
         // Collected first: giving a heading its id may rewrite its children.
         SourceLines source(text);
         for (cmark_node *heading : headings_in(s.document)) {
             process_manual_header_id(heading, s.gates.spaced_heading_labels, &source);
         }
         return std::nullopt;
     }},
    {"image_attrs", Stage::tree, {none, none},
     [](const State &s, const std::string &) { return s.image_attributes != nullptr; },
     [](State &s, const std::string &) -> PassResult {
         // Uses the attributes image_attrs_preprocess collected from the source, which the
         // condition has just shown to exist.
         druvo_apply_image_attributes(s.document, s.image_attributes);
         return std::nullopt;
     }},
    {"mixed_lists", Stage::tree, {&O::mixed_lists, none}, nullptr,
     [](State &s, const std::string &) -> PassResult {
         merge_mixed_lists(s.document);
         return std::nullopt;
     }},
    {"tighten_nested_lists", Stage::tree, {none, none}, nested_lists_need_tightening,
     [](State &s, const std::string &) -> PassResult {
         // Runs after mixed_lists, so it sees the lists as they stand once neighbours have been
         // merged.
         tighten_nested_lists(s.document);
         return std::nullopt;
     }},
    // Last of the tree passes, once every heading has its final text; the
    // renderer writes the ids into the headings' own tags.
    {"header_ids", Stage::tree, {&O::header_ids, none},
     [](const State &s, const std::string &) { return renders_html(s); },
     [](State &s, const std::string &) -> PassResult {
         // The toc row is given the same id_format and the same tree. Keep the two in step,
         // because its links have to lead to the ids written here.
         assign_header_ids(s.document, s.options.id_format, s.options.header_anchors);
         return std::nullopt;
     }},

    // HTML passes with the tree at hand.
    {"liquid_tags_restore", Stage::html, {none, none},
     [](const State &s, const std::string &) { return !s.liquid_tags.empty(); },
     [](State &s, const std::string &html) -> PassResult {
         return restore_liquid_tags(html, s.liquid_tags, !s.options.unsafe);
     }},
    {"fenced_divs_html", Stage::html, {&O::fenced_divs, none},
     [](const State &s, const std::string &) { return s.gates.pandoc_divs; },
     [](State &, const std::string &html) {
         return from_c(druvo_postprocess_fenced_divs_html(html.c_str()));
     }},
    {"inject_table_attributes", Stage::html, {&O::tables, none}, nullptr,
     [](State &s, const std::string &html) {
         // Needs the tree as well as the HTML, so it cannot move below release_tree.
         return inject_table_attributes(html, s.document, s.options.table_attributes_mode);
     }},
    {"hr_page_break", Stage::html, {&O::hr_page_break, none}, nullptr,
     [](State &, const std::string &html) { return hr_to_page_breaks(html); }},
    {"widont", Stage::html, {&O::widont, none}, nullptr,
     [](State &, const std::string &html) { return apply_widont(html); }},
    {"code_is_poetry", Stage::html, {&O::code_is_poetry, none}, nullptr,
     [](State &, const std::string &html) { return mark_code_as_poetry(html); }},
    {"footnote_hash_ids", Stage::html, {&O::random_footnote_ids, none}, nullptr,
     [](State &s, const std::string &html) { return hash_footnote_ids(html, s.hash_source); }},
    {"page_break_before_footnotes", Stage::html, {&O::page_break_before_footnotes, none},
     [](const State &, const std::string &html) {
         // The search text stops before the end of the tag, so a section with further attributes
         // after its class is found as well.
         return contains(html, "<section class=\"footnotes\"");
     },
     [](State &, const std::string &html) { return insert_page_break_before_footnotes(html); }},
    {"metadata_values", Stage::html, {none, none}, has_metadata, read_metadata_values},
    {"adjust_header_levels", Stage::html, {none, none},
     [](const State &s, const std::string &) { return s.metadata_values.header_level >= 2; },
     [](State &s, const std::string &html) {
         // The condition lets only levels of 2 and more through, which matches what
         // read_metadata_values stores. The metadata_values row must therefore come first.
         return from_c(druvo_adjust_header_levels(html.c_str(), s.metadata_values.header_level));
     }},
    {"adjust_quotes", Stage::html, {none, none},
     [](const State &s, const std::string &) {
         return s.metadata_values.quotes_language != nullptr;
     },
     [](State &s, const std::string &html) {
         return from_c(
             druvo_adjust_quote_language(html.c_str(), s.metadata_values.quotes_language));
     }},
    {"expand_auto_media", Stage::html, {none, none},
     [](const State &, const std::string &html) {
         // The attribute marks the elements that are to be expanded, so a page without it is not
         // copied or parsed for nothing.
         return contains(html, "data-druvo-replace-auto=1");
     },
     [](State &s, const std::string &html) {
         // Without a base directory, media files are looked for relative to the current directory.
         const char *base = !is_empty(s.options.base_directory) ? s.options.base_directory : ".";
         return from_c(druvo_expand_auto_media(html.c_str(), base));
     }},
    // Without captions on, only an image's own caption or fig-alt can change it.
    {"image_captions", Stage::html, {none, none},
     [](const State &s, const std::string &html) {
         // When captions are on, the page is not searched at all. Otherwise a match in plain
         // running text also opens the row, which costs a run but decides nothing by itself.
         return s.options.image_captions || contains(html, "caption=") ||
                contains(html, "fig-alt");
     },
     [](State &s, const std::string &html) {
         return convert_image_captions_pass(html, s.options.image_captions,
                                            s.options.title_captions_only);
     }},
    // Figures come from the captions, auto media or the document's own HTML.
    {"figure_paragraphs", Stage::html, {none, none},
     [](const State &, const std::string &html) { return has_figure_tag(html, false); },
     [](State &, const std::string &html) { return strip_figure_paragraph_wrapper_pass(html); }},
    {"block_paragraphs", Stage::html, {none, none},
     [](const State &, const std::string &html) { return has_figure_tag(html, true); },
     [](State &, const std::string &html) { return strip_block_paragraph_wrapper_pass(html); }},
    {"obfuscate_emails", Stage::html, {&O::obfuscate_emails, none}, nullptr,
     [](State &, const std::string &html) { return obfuscate_email_links(html); }},
    {"embed_images", Stage::html, {&O::embed_images, none}, nullptr,
     [](State &s, const std::string &html) { return embed_local_images(html, s.options); }},
    {"metadata_replace", Stage::html, {&O::metadata_variables, none}, has_metadata,
     [](State &s, const std::string &html) {
         return replace_metadata_variables(html, s.metadata, s.options.metadata_transforms);
     }},
    // After the header ids: the table of contents links to them.
    {"toc", Stage::html, {none, none}, toc_markers,
     [](State &s, const std::string &html) {
         const druvo_options &o = s.options;
         return process_toc_pass(html, s.document, o.id_format, o.toc_min_level,
                                 o.toc_max_level);
     }},
    {"escaped_toc_markers_restore", Stage::html, {none, none}, toc_markers,
     [](State &s, const std::string &html) {
         // Comes directly after toc: restored any earlier, an escaped marker would look to that
         // pass like a request for a table of contents.
         return restore_escaped_toc_markers(html, s.escaped_toc_markers);
     }},
    {"aria_labels", Stage::html, {&O::aria_labels, none}, nullptr,
     [](State &s, const std::string &html) {
         // The last row that reads the tree, and so the last that has to run before release_tree.
         return from_c(druvo_apply_aria_labels(html.c_str(), s.document));
     }},
    // The passes from here on read only the HTML: the tree and the parser
    // go before they make their copies of it.
    {"release_tree", Stage::html, {none, none}, nullptr, release_tree},

    {"syntax_highlight", Stage::html_only, {none, none},
     [](const State &s, const std::string &) { return !is_empty(s.options.code_highlighter); },
     [](State &s, const std::string &html) {
         const druvo_options &o = s.options;
         // The highlighter named here is also passed to the page wrapper by standalone_wrap, so
         // both work from one option.
         return from_c(druvo_apply_syntax_highlighting(html.c_str(), o.code_highlighter,
                                                       o.code_line_numbers,
                                                       o.highlight_language_only, false,
                                                       o.code_highlight_theme));
     }},
    {"code_fence_attrs_postprocess", Stage::html_only, {&O::quarto_code_attrs, none},
     quarto_passes,
     [](State &, const std::string &html) {
         // The second half of code_fence_attrs_preprocess, under the same option and condition. It
         // reads the code blocks after syntax highlighting has had its turn.
         return from_c(druvo_postprocess_code_fence_attrs_html(html.c_str()));
     }},
    {"abbreviations", Stage::html_only, {none, none},
     [](const State &s, const std::string &) { return s.abbreviations != nullptr; },
     [](State &s, const std::string &html) {
         // Works on the HTML with the definitions cut from the source long before, so the two rows
         // depend on each other only through the state.
         return from_c(druvo_replace_abbreviations(html.c_str(), s.abbreviations));
     }},
    {"emoji", Stage::html_only, {&O::emoji, none}, nullptr,
     [](State &, const std::string &html) { return from_c(druvo_replace_emoji(html.c_str())); }},
    {"citations_render", Stage::html_only, {none, none},
     [](const State &s, const std::string &) {
         // The count comes from the citations row of the source stage. If no citation was recorded
         // there, there is nothing to render.
         return s.citations_on() && s.citations.count > 0;
     },
     [](State &s, const std::string &html) {
         return from_c(druvo_render_citations(html.c_str(), &s.citations, &s.options));
     }},
    {"bibliography", Stage::html_only, {none, none},
     [](const State &s, const std::string &) {
         // Unlike the row above, this one does not ask for a count, so it also runs for a document
         // that cites nothing.
         return s.citations_on() && !s.options.suppress_bibliography;
     },
     [](State &s, const std::string &html) {
         return from_c(druvo_insert_bibliography(html.c_str(), &s.citations, &s.options));
     }},
    {"index_render", Stage::html_only, {&O::indices, none},
     [](const State &s, const std::string &) {
         // Either sign is enough. The marks alone open the row when the source was changed without
         // an entry being recorded; index_insert below needs at least one entry.
         return s.index_marks || s.index.entry_count > 0;
     },
     index_render},
    {"index_insert", Stage::html_only, {&O::indices, none},
     [](const State &s, const std::string &) { return s.index.entry_count > 0; },
     [](State &s, const std::string &html) {
         return from_c(druvo_insert_index(html.c_str(), &s.index, &s.options));
     }},
    {"html_clean", Stage::html_only, {none, none}, nullptr,
     [](State &, const std::string &html) { return clean_tag_spacing_pass(html); }},
    {"collapse_intertag_newlines", Stage::html_only, {none, none},
     [](const State &s, const std::string &) { return !s.options.pretty; },
     [](State &, const std::string &html) { return collapse_intertag_newlines_pass(html); }},
    {"relaxed_tables_convert", Stage::html_only, {&O::tables, &O::relaxed_tables}, nullptr,
     [](State &, const std::string &html) { return convert_relaxed_table_headers_pass(html); }},
    {"alpha_lists_postprocess", Stage::html_only, {&O::alpha_lists, none}, nullptr,
     [](State &, const std::string &html) { return apply_alpha_list_styles(html); }},
    {"roman_lists_postprocess", Stage::html_only, {&O::quarto_roman_lists, none}, quarto_passes,
     [](State &, const std::string &html) {
         return from_c(druvo_postprocess_roman_lists_html(html.c_str()));
     }},
    {"quarto_xrefs_postprocess", Stage::html_only, {&O::quarto_xrefs, none}, quarto_passes,
     [](State &, const std::string &html) {
         return from_c(druvo_postprocess_quarto_xrefs_html(html.c_str()));
     }},
    {"remove_empty_paragraphs", Stage::html_only, {&O::special_markers, none}, nullptr,
     [](State &, const std::string &html) { return remove_empty_paragraphs(html); }},
    {"plugins_post_render", Stage::html_only, {none, none},
     [](const State &s, const std::string &) { return s.plugins != nullptr; },
     plugins_post_render},
    {"scripts", Stage::html_only, {none, none}, nullptr, scripts},
    {"standalone_wrap", Stage::html_only, {&O::standalone, none}, nullptr, standalone_wrap},

    // The finished page.
    {"remove_table_blank_lines", Stage::document, {none, none}, nullptr,
     [](State &, const std::string &html) { return remove_table_blank_lines_pass(html); }},
    {"remove_table_separator_rows", Stage::document, {&O::tables, none}, nullptr,
     [](State &, const std::string &html) { return remove_table_separator_rows_pass(html); }},
    {"pretty_print", Stage::document, {&O::pretty, none}, nullptr,
     [](State &, const std::string &html) {
         // The collapse_intertag_newlines row is open exactly when this option is off, so a page
         // is either collapsed or laid out for reading, not first one and then the other.
         return from_c(druvo_pretty_print_html(html.c_str()));
     }},
    {"xhtml_void_tags", Stage::document, {&O::xhtml, none},
     [](const State &s, const std::string &) {
         // Compares with this one format, so turning xhtml on changes nothing for a page written
         // in another output format.
         return s.options.output_format == DRUVO_FORMAT_HTML;
     },
     [](State &, const std::string &html) { return self_close_void_tags(html); }},
};

}  // namespace

// The span refers to the constant table itself, which lives as long as the program, so callers may
// keep it. Its order is the order the passes must run in.
std::span<const Pass> pass_table() { return kPasses; }

// Ask this just before the pass would run and not for all rows in advance: conditions read what
// earlier passes left in the state. Before the metadata row has run, for instance, has_metadata
// would refuse every row that needs it. `text` must be the current text, source or HTML according
// to the stage.
bool pass_gate_open(const Pass &pass, const ConversionState &state, const std::string &text) {
    for (OptionFlag flag : pass.options) {
        // Flags are pointers to members of the options, so one loop serves every row. An unused
        // place holds null and is skipped, and the first option that is off closes the gate.
        if (flag != nullptr && !(state.options.*flag)) return false;
    }
    // Reached only when all flags are on, so a condition that searches the text costs nothing for
    // a feature that is off. A row without a condition is open at this point.
    return pass.when == nullptr || pass.when(state, text);
}

}  // namespace druvo
