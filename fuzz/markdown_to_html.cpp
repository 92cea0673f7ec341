// Fuzzes druvo_markdown_to_html across flavours, option bits and the output
// formats that are built.
//
// Input layout (bytes past the end read as 0):
//   byte 0      flavour (mode = byte % 6)
//   byte 1      bit 0 standalone, 1 pretty, 2 xhtml, 3 strict XHTML,
//               bits 4-5 output (HTML, HTML, TOC as Markdown, TOC entries),
//               bit 6 header anchors, bit 7 convert twice and compare
//   byte 2      bits 0-1 critic mode, 2-3 id format, 4-5 wiki link spaces,
//               bit 6 a style sheet and title, bit 7 TOC levels 2-4
//   bytes 3-10  each bit flips one flag of kFlags from the flavour's value
//   the rest    the Markdown text
//
// Nothing may read or write files outside the input: includes, image and
// style-sheet embedding, plugins, filters and highlighters stay off, and the
// base folder is an empty scratch folder.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "druvo.h"
#include "fuzz_support.h"

namespace {

using O = druvo_options;

// Flags a document's rendering depends on, in a fixed order (the input's
// bits refer to them by position).
constexpr bool O::*kFlags[] = {
    &O::tables, &O::footnotes, &O::definition_lists, &O::smart, &O::math, &O::critic_markup,
    &O::wiki_links, &O::task_lists, &O::callouts, &O::py_callouts, &O::quarto_callouts,
    &O::quarto_extensions, &O::quarto_raw, &O::quarto_example_lists, &O::quarto_line_blocks,
    &O::quarto_roman_lists, &O::quarto_code_attrs, &O::quarto_diagrams, &O::quarto_shortcodes,
    &O::quarto_strict_lists, &O::quarto_xrefs, &O::special_markers, &O::fenced_divs,
    &O::bracketed_spans, &O::grid_tables, &O::metadata_variables, &O::metadata_transforms,
    &O::unsafe, &O::validate_utf8, &O::github_pre_lang, &O::hard_breaks, &O::no_soft_breaks,
    &O::header_ids, &O::relaxed_tables, &O::advanced_tables, &O::mixed_lists, &O::alpha_lists,
    &O::sup_sub, &O::strikethrough, &O::autolink, &O::obfuscate_emails, &O::image_captions,
    &O::title_captions_only, &O::citations, &O::link_citations, &O::indices,
    &O::index_paren_syntax, &O::index_caret_syntax, &O::index_brace_syntax, &O::suppress_index,
    &O::emoji, &O::emoji_autocorrect, &O::markdown_in_html, &O::widont, &O::code_is_poetry,
    &O::random_footnote_ids, &O::hashtags, &O::style_hashtags, &O::proofreader, &O::hr_page_break,
    &O::title_from_h1, &O::page_break_before_footnotes, &O::aria_labels, &O::wikilink_sanitize,
};
static_assert(std::size(kFlags) <= 64, "eight bytes of flag bits");

const char *kStylesheets[] = {"style.css"};

enum class Output { html, tocMarkdown, tocEntries };

struct Setup {
    druvo_options options;
    Output output = Output::html;
    bool convertTwice = false;
};

Setup setupFrom(fuzz::Input &input) {
    Setup setup{druvo_options_for_mode(input.byte() % 6), Output::html, false};
    druvo_options &o = setup.options;

    const std::uint8_t format = input.byte();
    o.standalone = (format & 0x01) != 0;
    o.pretty = (format & 0x02) != 0;
    o.xhtml = (format & 0x04) != 0;
    o.strict_xhtml = (format & 0x08) != 0;
    constexpr Output kOutputs[] = {Output::html, Output::html, Output::tocMarkdown,
                                   Output::tocEntries};
    setup.output = kOutputs[(format >> 4) & 0x03];
    o.header_anchors = (format & 0x40) != 0;
    setup.convertTwice = (format & 0x80) != 0;

    const std::uint8_t numbers = input.byte();
    // Two bits each, so the value past the last one is tried as well.
    o.critic_mode = numbers & 0x03;
    o.id_format = (numbers >> 2) & 0x03;
    o.wikilink_space = (numbers >> 4) & 0x03;
    if ((numbers & 0x40) != 0) {
        o.stylesheets = kStylesheets;
        o.stylesheet_count = std::size(kStylesheets);
        o.title = "Fuzz";
    }
    if ((numbers & 0x80) != 0) {
        o.toc_min_level = 2;
        o.toc_max_level = 4;
    }

    const std::uint64_t flips = input.bits(8);
    for (std::size_t i = 0; i < std::size(kFlags); ++i) {
        if ((flips >> i) & 1U) o.*kFlags[i] = !(o.*kFlags[i]);
    }

    // Never reach outside the input.
    o.enable_plugins = false;
    o.load_plugin_directories = false;
    o.file_includes = false;
    o.embed_images = false;
    o.embed_stylesheets = false;
    o.base_directory = fuzz::scratchFolder().c_str();
    return setup;
}

// The output of one conversion; "<NULL>" when the engine gives nothing.
std::string convert(const std::string &text, const Setup &setup) {
    druvo_options options = setup.options;
    druvo_toc_entry *entries = nullptr;
    std::size_t count = 0;
    if (setup.output != Output::html) options.output_format = DRUVO_FORMAT_TOC;
    if (setup.output == Output::tocEntries) {
        options.toc_entries_out = &entries;
        options.toc_count_out = &count;
    }
    char *result = druvo_markdown_to_html(text.c_str(), text.size(), &options);
    std::string out = result != nullptr ? std::string(result) : std::string("<NULL>");
    druvo_free_string(result);
    for (std::size_t i = 0; i < count; ++i) {
        fuzz::check(entries[i].level >= 1 && entries[i].level <= 6, "TOC entry level in 1-6");
        fuzz::check(entries[i].text != nullptr && entries[i].id != nullptr,
                    "TOC entry has text and id");
        out += entries[i].text;
        out += '#';
        out += entries[i].id;
    }
    fuzz::check(count == 0 || entries != nullptr, "TOC entries for a non-zero count");
    druvo_toc_entries_free(entries, count);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Input input(data, size);
    const Setup setup = setupFrom(input);
    // A C string, as callers hand it over; a NUL inside ends the text.
    const std::string text(input.rest());
    const std::string first = convert(text, setup);
    if (setup.convertTwice) {
        // Nothing may carry over from one conversion to the next.
        fuzz::check(convert(text, setup) == first, "a second conversion gives the same output");
    }
    return 0;
}
