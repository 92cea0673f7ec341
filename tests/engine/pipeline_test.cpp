// The conversion pipeline as a whole: entry points, gates and order of the
// passes, hooks and callbacks, output formats and the standalone document.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmark_compat.h"
#include "engine_test_support.h"
#include "option_fields.h"

namespace {

using druvo::testing::CapturedStderr;
using druvo::testing::convert;
using druvo::testing::ScopedEnv;
using druvo::testing::TempDir;

// All three calls end up with length 0. The third passes real text with that length, which shows
// that the length decides and not the content. The result is still an allocated string that must
// be freed, never null.
TEST(Pipeline, EmptyOrNullInputGivesAnEmptyString) {
    for (const char *text : {static_cast<const char *>(nullptr), "", "# ignored"}) {
        const size_t length = text != nullptr && text[0] == '#' ? 0 : 5;
        char *html = druvo_markdown_to_html(text, text == nullptr || text[0] == '\0' ? 0 : length,
                                            nullptr);
        ASSERT_NE(html, nullptr);
        EXPECT_STREQ(html, "");
        druvo_free_string(html);
    }
    druvo_free_string(nullptr);
}

TEST(Pipeline, LengthCapsTheInput) {
    // Four bytes cover "# A" and its newline, so the second heading must not show up.
    const char text[] = "# A\n# B\n";
    char *html = druvo_markdown_to_html(text, 4, nullptr);
    ASSERT_NE(html, nullptr);
    EXPECT_STREQ(html, "<h1 id=\"a\">A</h1>\n");
    druvo_free_string(html);

    // An embedded NUL ends the text before the length does.
    const char with_nul[] = "*a*\0*b*";
    // sizeof counts the embedded NUL and the closing one, 8 bytes in all, yet only the first three
    // are converted.
    html = druvo_markdown_to_html(with_nul, sizeof with_nul, nullptr);
    EXPECT_STREQ(html, "<p><em>a</em></p>\n");
    druvo_free_string(html);
}

TEST(Pipeline, CommonMarkHeading) {
    // The id is built from the heading's text without its markup, so the emphasis leaves just "x"
    // behind.
    EXPECT_EQ(convert("# Hi *x*\n", DRUVO_MODE_COMMONMARK), "<h1 id=\"hi-x\">Hi <em>x</em></h1>\n");
}

TEST(Pipeline, GfmExtensionsAndTagFilter) {
    // Raw HTML has to be let through for the tag filter to have something to act on.
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_GFM);
    options.unsafe = true;
    const std::string html = convert(
        "| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] t\n\n~~d~~ <script>x</script> <b>ok</b>\n",
        options);
    EXPECT_NE(html.find("<table>"), std::string::npos) << html;
    EXPECT_NE(html.find("<td>2</td>"), std::string::npos);
    EXPECT_NE(html.find("<input type=\"checkbox\" checked=\"\" disabled=\"\" /> t"),
              std::string::npos);
    EXPECT_NE(html.find("<del>d</del>"), std::string::npos);
    // The filter escapes only the opening "<" of a tag on its list, so the ">" stays as it is. The
    // <b> tag is not on that list and passes untouched.
    EXPECT_NE(html.find("&lt;script>x&lt;/script>"), std::string::npos);
    EXPECT_NE(html.find("<b>ok</b>"), std::string::npos);

    // Without unsafe HTML the raw tags are left out altogether.
    const std::string safe = convert("a <script>x</script>\n", DRUVO_MODE_GFM);
    EXPECT_EQ(safe.find("<script>"), std::string::npos) << safe;
}

TEST(Pipeline, TagFilterOnlyInGfm) {
    // Unified keeps raw HTML as it is.
    EXPECT_NE(convert("a <script>x</script>\n", DRUVO_MODE_UNIFIED).find("<script>x</script>"),
              std::string::npos);
}

TEST(Pipeline, OutOfRangeFormatRendersHtml) {
    // An unknown format is not an error: it gives the same result as HTML.
    for (int format : {-1, 14, 99}) {
        druvo_options options = druvo_options_for_mode(DRUVO_MODE_COMMONMARK);
        options.output_format = format;
        EXPECT_EQ(convert("*x*\n", options), "<p><em>x</em></p>\n") << format;
    }
}

TEST(Pipeline, StrictXhtmlForcesSelfClosedVoidTags) {
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
    options.strict_xhtml = true;
    // With xhtml off, the self-closed tag can only come from strict_xhtml.
    options.xhtml = false;
    EXPECT_NE(convert("a<br>b\n", options).find("a<br />b"), std::string::npos);

    options.strict_xhtml = false;
    EXPECT_NE(convert("a<br>b\n", options).find("a<br>b"), std::string::npos);

    // Only the HTML format gets the void-tag pass.
    options.xhtml = true;
    // 42 falls back to HTML rendering, but the void-tag pass looks at the format number itself, so
    // "<br>" stays open even with xhtml on.
    options.output_format = 42;
    EXPECT_NE(convert("a<br>b\n", options).find("a<br>b"), std::string::npos);
}

TEST(Pipeline, CallersRecordIsNotWritten) {
    // These settings make the pipeline adjust its options while it runs, for example by turning
    // smart punctuation off for manual pages. Such changes belong in its working copy.
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_MULTIMARKDOWN);
    options.strict_xhtml = true;
    options.output_format = DRUVO_FORMAT_MAN_ROFF;
    std::map<std::string, std::string> before;
    // The snapshot goes through the option table and compares values as text, so a field added to
    // that table is covered without a change here.
    for (const auto &field : druvo::tool::option_fields()) {
        before[std::string(field.name)] = druvo::tool::render_option_field(options, field);
    }
    convert("# A\n", options);
    for (const auto &field : druvo::tool::option_fields()) {
        EXPECT_EQ(druvo::tool::render_option_field(options, field), before[std::string(field.name)])
            << field.name;
    }
}

TEST(Pipeline, MixedListsAreMergedUnlessTurnedOff) {
    // The marker changes from bullet to number with no blank line between. The merged list takes
    // the type of its first item, so the numbered items end up in the <ul>.
    const std::string markdown = "- a\n- b\n1. c\n2. d\n";
    const std::string merged = convert(markdown, DRUVO_MODE_UNIFIED);
    EXPECT_EQ(merged, "<ul>\n<li>a</li>\n<li>b</li>\n<li>c</li>\n<li>d</li>\n</ul>\n");
    EXPECT_NE(convert(markdown, DRUVO_MODE_COMMONMARK).find("<ol>"), std::string::npos);
}

TEST(Pipeline, PageBreakBeforeFootnotes) {
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
    options.page_break_before_footnotes = true;
    const std::string html = convert("Text[^1].\n\n[^1]: Note.\n", options);
    const size_t page_break = html.find("<div class=\"ltpagebreak manualbreak\" title=\"Page break "
                                        "created before footnotes\"");
    const size_t footnotes = html.find("<section class=\"footnotes\"");
    // Both positions must be asserted before they are compared: npos is the largest size_t, so a
    // missing section would otherwise satisfy EXPECT_LT.
    ASSERT_NE(footnotes, std::string::npos) << html;
    ASSERT_NE(page_break, std::string::npos) << html;
    EXPECT_LT(page_break, footnotes);

    // No footnotes, no page break.
    EXPECT_EQ(convert("Text.\n", options).find("ltpagebreak"), std::string::npos);
}

// ---- Profiling -----------------------------------------------------------------

// The labels of the "[PROFILE]" lines, in order.
std::vector<std::string> profile_labels(const std::string &stderr_text) {
    std::vector<std::string> labels;
    std::istringstream lines(stderr_text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string prefix = "[PROFILE] ";
        // Other output on stderr is skipped, so warnings between the profile lines do no harm.
        if (line.rfind(prefix, 0) != 0) continue;
        const size_t colon = line.find(':', prefix.size());
        std::string label = line.substr(prefix.size(), colon - prefix.size());
        // Labels are padded with spaces up to the colon. If a label were all spaces, npos + 1
        // wraps to 0 and the whole string is erased.
        label.erase(label.find_last_not_of(' ') + 1);
        labels.push_back(label);
    }
    return labels;
}

// Every option that gates a pass turned on. The document has a footnote and
// an attribute list but no metadata, abbreviations, citations, index terms or
// diagrams, so the passes gated by those stay out.
druvo_options every_gate_on() {
    // The options only hold pointers to these null-terminated arrays and are returned by value, so
    // the arrays must be static to outlive the call.
    static const char *bibliography[] = {"missing.bib", nullptr};
    static const char *concordance[] = {"missing.txt", nullptr};
    druvo_options o = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
    // Pointers to members let one loop set the flags. A new gated option has to be added to this
    // list before its pass can show up in the expected labels.
    for (bool druvo_options::*flag :
         {&druvo_options::py_callouts, &druvo_options::quarto_callouts,
          &druvo_options::quarto_extensions, &druvo_options::quarto_raw,
          &druvo_options::quarto_example_lists, &druvo_options::quarto_line_blocks,
          &druvo_options::quarto_roman_lists, &druvo_options::quarto_code_attrs,
          &druvo_options::quarto_diagrams, &druvo_options::quarto_shortcodes,
          &druvo_options::quarto_strict_lists, &druvo_options::quarto_xrefs,
          &druvo_options::grid_tables, &druvo_options::standalone, &druvo_options::xhtml,
          &druvo_options::hr_page_break, &druvo_options::widont, &druvo_options::code_is_poetry,
          &druvo_options::random_footnote_ids, &druvo_options::page_break_before_footnotes,
          &druvo_options::obfuscate_emails, &druvo_options::embed_images,
          &druvo_options::aria_labels, &druvo_options::hashtags, &druvo_options::wiki_links,
          &druvo_options::embed_stylesheets, &druvo_options::title_from_h1}) {
        o.*flag = true;
    }
    // The named files need not exist: a non-empty list is enough to open the gate, and the pass
    // prints its label even when it loads nothing.
    o.bibliography_files = bibliography;
    o.concordance_files = concordance;
    o.csl_file = "missing.csl";
    o.code_highlighter = "pygments";
    return o;
}

// Each part feeds a gate: the attribute list on the heading, the footnote reference with its
// definition, and the wiki link. Adding other syntax here can open more gates and so change the
// expected labels.
const char *const kGateDocument = "# Title {.wide}\n\nText[^1] and [[Page]].\n\n[^1]: Note.\n";

// Both variables must be set before convert runs, and the captured text is read while the capture
// is still active. The HTML itself is of no interest and is dropped.
std::vector<std::string> labels_of_run(const druvo_options &options) {
    ScopedEnv profile("DRUVO_PROFILE", "1");
    ScopedEnv quiet("DRUVO_SUPPRESS_HIGHLIGHT_WARNINGS", "1");
    CapturedStderr captured;
    convert(kGateDocument, options);
    return profile_labels(captured.text());
}

TEST(PipelineProfiling, LabelsFollowThePassOrder) {
    // Every pass whose gate opens prints its line, in table order. The
    // document has no "+" or "=", so the grid-table, highlight and insert
    // passes stay out.
    const std::vector<std::string> expected = {
        "quarto_shortcodes_preprocess", "footnote_hash_source", "py_callouts_preprocess",
        "metadata", "attribute_definitions", "abbreviation_definitions",
        "bibliography_load", "citations", "concordance",
        "indices", "autolinks", "image_attrs_preprocess",
        "ial_preprocess", "spans_preprocess", "includes",
        "special_markers", "inline_tables", "example_lists_preprocess",
        "line_blocks_preprocess", "roman_lists_preprocess", "quarto_strict_lists_preprocess",
        "alpha_lists", "emoji_autocorrect", "inline_footnotes",
        "sup_sub", "relaxed_tables", "headerless_tables",
        "table_colspans_preprocess", "table_captions_preprocess", "definition_lists",
        "raw_content_preprocess", "code_fence_attrs_preprocess", "quarto_diagrams_preprocess",
        "quarto_callouts_preprocess", "fenced_divs", "html_markdown",
        "hashtags", "critic", "liquid_tags",
        "nested_ordered_sublists", "escaped_toc_markers", "attribute_lists_smart", "parsing",
        "wiki_links", "callouts", "ial",
        "manual_header_ids", "mixed_lists", "header_ids", "rendering",
        "fenced_divs_html", "inject_table_attributes", "hr_page_break",
        "widont", "code_is_poetry", "footnote_hash_ids",
        "page_break_before_footnotes", "image_captions",
        "obfuscate_emails", "embed_images", "toc",
        "escaped_toc_markers_restore", "aria_labels", "release_tree",
        "syntax_highlight", "code_fence_attrs_postprocess", "emoji",
        "bibliography", "html_clean", "collapse_intertag_newlines",
        "relaxed_tables_convert", "alpha_lists_postprocess", "roman_lists_postprocess",
        "quarto_xrefs_postprocess", "remove_empty_paragraphs", "scripts",
        "standalone_wrap", "remove_table_blank_lines", "remove_table_separator_rows",
        "xhtml_void_tags", "total", "---",
    };
    // The whole list is compared, so a pass that is added, removed or moved fails here and the
    // table must be updated with it. "parsing" and "rendering" mark the borders: text passes come
    // before the first, tree passes between the two, and passes over the finished HTML after the
    // second. "total" and "---" close the report.
    EXPECT_EQ(labels_of_run(every_gate_on()), expected);
}

// Each of the two options swaps one pass for another, so the replacement's label must be present
// and the label of the pass it replaces must be absent.
TEST(PipelineProfiling, ProofreaderAndPrettyReplaceTheirCounterparts) {
    druvo_options options = every_gate_on();
    options.proofreader = true;
    options.pretty = true;
    const std::vector<std::string> labels = labels_of_run(options);
    auto has = [&](const char *label) {
        return std::find(labels.begin(), labels.end(), label) != labels.end();
    };
    EXPECT_TRUE(has("proofreader"));
    EXPECT_TRUE(has("pretty_print"));
    EXPECT_FALSE(has("highlights"));
    EXPECT_FALSE(has("collapse_intertag_newlines"));
}

TEST(PipelineProfiling, LineFormatAndSwitch) {
    {
        // "yes" switches profiling on just as "1" does in labels_of_run.
        ScopedEnv profile("DRUVO_PROFILE", "yes");
        CapturedStderr captured;
        convert("x\n", DRUVO_MODE_COMMONMARK);
        // The five spaces expected after the colon are the format's own space plus the four that
        // pad a time such as 0.12 to eight characters.
        const std::string text = captured.text();
        // "%-30s: %8.2f ms": the label padded to 30, the time right-aligned in 8.
        EXPECT_NE(text.find("[PROFILE] parsing                       :     "), std::string::npos)
            << text;
        EXPECT_NE(text.find(" ms\n"), std::string::npos);
        EXPECT_NE(text.find("[PROFILE] ---                           :      ---\n"),
                  std::string::npos);
    }
    // The value is compared exactly, case included. Being set is not enough, so "TRUE" and the
    // empty string leave stderr silent.
    for (const char *value : {"0", "no", "TRUE", ""}) {
        ScopedEnv profile("DRUVO_PROFILE", value);
        CapturedStderr captured;
        convert("x\n", DRUVO_MODE_COMMONMARK);
        EXPECT_EQ(captured.text(), "") << value;
    }
}

TEST(PipelineDebug, DumpsTheStagesWhenAsked) {
    // Unlike the profiling switch, this one only has to be set: an empty value turns it on.
    ScopedEnv debug("DRUVO_DEBUG_PIPELINE", "");
    CapturedStderr captured;
    convert(std::string(300, 'a') + "\n", DRUVO_MODE_UNIFIED);
    const std::string text = captured.text();
    // The input is 300 letters and a newline, so 301 bytes, and the stage dump cuts its preview
    // after 200 characters and adds dots.
    EXPECT_NE(text.find("[DRUVO_DEBUG] pipeline start (len=301): " + std::string(200, 'a') + "...\n"),
              std::string::npos);
    EXPECT_NE(text.find("[DRUVO_DEBUG] after metadata (len=301)"), std::string::npos);
    EXPECT_NE(text.find("[DRUVO_DEBUG] markdown to parse (len="), std::string::npos);
    // 308 is 3 for <p>, 300 letters, 4 for </p> and 1 for the newline.
    EXPECT_NE(text.find("[DRUVO_DEBUG] rendered html len=308\n"), std::string::npos);
    // The final HTML is written in full, not cut like the stage previews. The second newline is
    // the dump's own, after the one that ends the HTML.
    EXPECT_NE(text.find("[DRUVO_DEBUG] html: <p>" + std::string(300, 'a') + "</p>\n\n"),
              std::string::npos);
}

// ---- Callbacks and hooks ---------------------------------------------------------

struct ProgressLog {
    std::vector<std::string> stages;  // "(null)" for a NULL stage
    std::vector<int> values;
};

void record_progress(const char *stage, int value, void *context) {
    auto *log = static_cast<ProgressLog *>(context);
    log->stages.emplace_back(stage != nullptr ? stage : "(null)");
    log->values.push_back(value);
}

TEST(PipelineProgress, StagesInOrderWhenTheirPassesRun) {
    ProgressLog log;
    druvo_options options = every_gate_on();
    options.progress_callback = record_progress;
    options.progress_context = &log;
    convert(kGateDocument, options);
    // A stage is reported when its pass runs, so this order follows the pass order. The null stage
    // comes after the last of the passes over the text and before wiki links.
    EXPECT_EQ(log.stages, (std::vector<std::string>{
                              "Processing citations", "Applying concordance",
                              "Processing indices", "Processing autolinks",
                              "Processing relaxed tables", "(null)", "Processing wiki links"}));
    // No stage reports a percentage: the value is -1 in each call.
    for (int value : log.values) EXPECT_EQ(value, -1);

    // CommonMark runs none of those passes.
    ProgressLog quiet;
    // Assigning a fresh record also clears the callback and its context, so both have to be set
    // again.
    options = druvo_options_for_mode(DRUVO_MODE_COMMONMARK);
    options.progress_callback = record_progress;
    options.progress_context = &quiet;
    convert("[[Page]]\n", options);
    EXPECT_TRUE(quiet.stages.empty());
}

// What the two hooks saw. The test fills in caller before it converts, and the start values are
// picked so that a hook that never ran is noticed: counts at 0, parsers null and working_smart
// true, which only a real call can turn to false.
struct HookLog {
    int setup_calls = 0;
    int cleanup_calls = 0;
    cmark_parser *setup_parser = nullptr;
    cmark_parser *cleanup_parser = nullptr;
    const druvo_options *caller = nullptr;
    bool saw_working_copy = false;
    bool working_smart = true;
    int bits = 0;
    size_t extensions_attached = 0;
};

// Everything is read during the call, since the parser and the working options belong to the
// pipeline and may be gone once convert returns. The record counts as a working copy when its
// address differs from the caller's.
void setup_hook(cmark_parser *parser, druvo_options *options, int bits, void *context) {
    auto *log = static_cast<HookLog *>(context);
    ++log->setup_calls;
    log->setup_parser = parser;
    log->saw_working_copy = options != nullptr && options != log->caller;
    log->working_smart = options->smart;
    log->bits = bits;
    for (cmark_llist *item = cmark_parser_get_syntax_extensions(parser); item != nullptr;
         item = item->next) {
        ++log->extensions_attached;
    }
}

// Only the address is kept, to be compared with the one from setup. It must not be used to reach
// the parser later.
void cleanup_hook(cmark_parser *parser, druvo_options *, int, void *context) {
    auto *log = static_cast<HookLog *>(context);
    ++log->cleanup_calls;
    log->cleanup_parser = parser;
}

TEST(PipelineHooks, CalledOnceEachWithTheParserAndTheWorkingOptions) {
    // The braces turn the enum constants into int, as the loop's list needs one common type to
    // hold 77 beside them. The formats cover HTML, a manual page, the table of contents and an
    // unknown number, so the hooks do not depend on how the output is made.
    for (int format : {int{DRUVO_FORMAT_HTML}, int{DRUVO_FORMAT_MAN_ROFF}, int{DRUVO_FORMAT_TOC}, 77}) {
        SCOPED_TRACE(format);
        HookLog log;
        druvo_options options = druvo_options_for_mode(DRUVO_MODE_GFM);
        options.output_format = format;
        options.unsafe = true;
        options.parser_hook = setup_hook;
        options.parser_cleanup_hook = cleanup_hook;
        options.hook_context = &log;
        log.caller = &options;
        convert("# A\n", options);
        EXPECT_EQ(log.setup_calls, 1);
        EXPECT_EQ(log.cleanup_calls, 1);
        EXPECT_NE(log.setup_parser, nullptr);
        // The same parser must reach both hooks, so that whatever setup attached to it can be
        // released in cleanup.
        EXPECT_EQ(log.setup_parser, log.cleanup_parser);
        EXPECT_TRUE(log.saw_working_copy);
        EXPECT_TRUE(log.bits & CMARK_OPT_UNSAFE);
        // The test never asks for hard breaks: this bit comes from the GFM defaults, while the
        // unsafe bit above comes from the option set here.
        EXPECT_TRUE(log.bits & CMARK_OPT_HARDBREAKS);
        // GFM attaches table, tasklist, strikethrough, autolink, tagfilter
        // and advanced_tables.
        EXPECT_EQ(log.extensions_attached, 6u);
    }
}

TEST(PipelineHooks, ManualPageFormatsParseWithoutSmartPunctuation) {
    for (int format : {int{DRUVO_FORMAT_MAN_ROFF}, int{DRUVO_FORMAT_MAN_HTML}, int{DRUVO_FORMAT_HTML}}) {
        HookLog log;
        druvo_options options = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
        // Smart punctuation has to be on to begin with, or the checks below would not show that
        // the manual page formats turn it off.
        ASSERT_TRUE(options.smart);
        options.output_format = format;
        options.parser_hook = setup_hook;
        options.hook_context = &log;
        convert("\"quoted\"\n", options);
        // The option and the parser bit are checked apart: the working copy must be changed before
        // the bits are derived from it, or the two would disagree.
        EXPECT_EQ(log.working_smart, format == DRUVO_FORMAT_HTML) << format;
        EXPECT_EQ((log.bits & CMARK_OPT_SMART) != 0, format == DRUVO_FORMAT_HTML) << format;
    }
}

// ---- Table of contents entry points -------------------------------------------------

TEST(PipelineToc, EntryPointValidatesItsArguments) {
    // The odd start value shows that the count is really reset to 0 when the call fails, and not
    // just left alone.
    size_t count = 42;
    // Without a place for the count there is no way to report the array's size, so the call
    // returns null even for good input.
    EXPECT_EQ(druvo_markdown_to_toc_entries("# A\n", 4, nullptr, nullptr), nullptr);
    EXPECT_EQ(druvo_markdown_to_toc_entries(nullptr, 4, nullptr, &count), nullptr);
    EXPECT_EQ(count, 0u);
    count = 42;
    EXPECT_EQ(druvo_markdown_to_toc_entries("# A\n", 0, nullptr, &count), nullptr);
    EXPECT_EQ(count, 0u);
    // Freeing null is allowed, whatever count comes with it.
    druvo_toc_entries_free(nullptr, 3);
}

TEST(PipelineToc, FormatTwelveFillsTheOutSlotsAndReturnsEmptyText) {
    // This address is a marker that is never dereferenced. It only serves to show that the slot
    // was overwritten, whether with null or with a real array.
    druvo_toc_entry *entries = reinterpret_cast<druvo_toc_entry *>(0x1);
    size_t count = 42;
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
    options.output_format = DRUVO_FORMAT_TOC;
    options.toc_entries_out = &entries;
    options.toc_count_out = &count;
    // Once the out slots are set, the headings go there and the text result is empty. Without them
    // the same format returns a Markdown list, as TocEntriesAndFormatTwelve shows.
    EXPECT_EQ(convert("# A\n", options), "");
    EXPECT_NE(entries, reinterpret_cast<druvo_toc_entry *>(0x1));
    druvo_toc_entries_free(entries, count);
}

// ---- Standalone documents --------------------------------------------------------------

TEST(PipelineStandalone, CompleteDocumentWithDefaults) {
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
    options.standalone = true;
    const std::string html = convert("Hello\n", options);
    // rfind with position 0 matches only at the very start, so nothing may come before the
    // doctype.
    EXPECT_EQ(html.rfind("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n", 0), 0u) << html;
    // The version is part of the expected text and has to change together with the engine's.
    EXPECT_NE(html.find("<meta name=\"generator\" content=\"Druvo 1.1.28\">"), std::string::npos);
    EXPECT_NE(html.find("<title>Document</title>"), std::string::npos);
    EXPECT_NE(html.find("<body>\n\n<p>Hello</p>\n"), std::string::npos);
    EXPECT_NE(html.find("</body>\n</html>\n"), std::string::npos);
}

TEST(PipelineStandalone, StrictXhtmlDocument) {
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
    options.standalone = true;
    options.strict_xhtml = true;
    const std::string html = convert("a<br>b\n", options);
    // The XML declaration has to be the first thing in the file, ahead of the doctype, or the
    // document is not well-formed.
    EXPECT_EQ(html.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n", 0), 0u);
    EXPECT_NE(html.find("a<br />b"), std::string::npos);
    // The inner comparison is true when the tag is absent, so this passes only if no <meta charset
    // tag is written. The XML declaration already names the encoding.
    EXPECT_NE(html.find("<meta charset") == std::string::npos, false);
}

TEST(PipelineStandalone, ScriptsGoAfterTheBodyOrAfterTheFragment) {
    // The list ends at the null pointer. An empty string does not end it: it is skipped and leaves
    // no blank line behind.
    const char *scripts[] = {"<script src=\"a.js\"></script>", "", nullptr};
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_COMMONMARK);
    options.scripts = scripts;
    EXPECT_EQ(convert("x\n", options), "<p>x</p>\n<script src=\"a.js\"></script>\n");

    options.standalone = true;
    const std::string html = convert("x\n", options);
    // In a full document the scripts move inside, right before </body>, so they load after the
    // content.
    EXPECT_NE(html.find("<p>x</p>\n\n<script src=\"a.js\"></script>\n\n</body>"), std::string::npos)
        << html;
}

TEST(PipelineStandalone, TitleIsEscaped) {
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
    options.standalone = true;
    // Unescaped, this title would close its element early and the rest would run as a script.
    options.title = "</title><script>alert(1)</script>";
    const std::string html = convert("x\n", options);
    EXPECT_EQ(html.find("<script>alert"), std::string::npos) << html;
    EXPECT_NE(html.find("<title>&lt;/title&gt;&lt;script&gt;"), std::string::npos);
}

TEST(PipelineStandalone, EmbeddedStylesheetsReplaceTheirLinks) {
    TempDir folder;
    folder.write("screen.css", "body { color: red; }");
    const std::string absolute = folder.write("print.css", "p { margin: 0; }");
    const std::string relative_missing = "missing.css";
    // This list has no null at its end, so stylesheet_count must match its length. It holds bare
    // pointers into strings that have to live until the last convert.
    const char *sheets[] = {"screen.css", absolute.c_str(), relative_missing.c_str()};
    const std::string base = folder.path().string();

    druvo_options options = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
    options.standalone = true;
    options.embed_stylesheets = true;
    options.stylesheets = sheets;
    options.stylesheet_count = 3;
    options.base_directory = base.c_str();
    const std::string html = convert("x\n", options);
    // The relative name is found through base_directory and the absolute path is used as it is.
    // The missing file keeps its link, and all three stay in the order given.
    EXPECT_NE(html.find("  <style>\nbody { color: red; }\n  </style>\n  <style>\np { margin: 0; "
                        "}\n  </style>\n  <link rel=\"stylesheet\" href=\"missing.css\">\n"),
              std::string::npos)
        << html;

    options.embed_stylesheets = false;
    // The link shows the name as the caller wrote it; the base directory is used only to read
    // files.
    EXPECT_NE(convert("x\n", options).find("<link rel=\"stylesheet\" href=\"screen.css\">"),
              std::string::npos);
}

// ---- Concurrency ---------------------------------------------------------------------------

TEST(PipelineConcurrency, ConversionsFromManyThreadsAgree) {
    const std::string markdown = "# T\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n- x\n1. y\n";
    // The reference result is made before any thread starts, so it does not depend on how the
    // threads interleave.
    const std::string expected = convert(markdown, DRUVO_MODE_UNIFIED);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, so the counts need no lock, and they are read only
    // after the joins.
    std::vector<int> mismatches(4, 0);
    for (size_t t = 0; t < mismatches.size(); ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs; the
        // rest outlives the threads and can be captured by reference.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                if (convert(markdown, DRUVO_MODE_UNIFIED) != expected) ++mismatches[t];
            }
        });
    }
    for (auto &thread : threads) thread.join();
    for (int count : mismatches) EXPECT_EQ(count, 0);
}

}  // namespace

namespace {

// ---- Headings and tables of contents through the whole pipeline -----------------------

TEST(PipelineHeadings, IdsAndTableOfContents) {
    const std::string html = convert("# A\n## B {#bee}\n\n{{TOC}}\n", DRUVO_MODE_UNIFIED);
    EXPECT_NE(html.find("<h1 id=\"a\">A</h1>"), std::string::npos) << html;
    EXPECT_NE(html.find("<h2 id=\"bee\">B</h2>"), std::string::npos) << html;
    // The links use the final ids, so the manual "bee" appears here too. That requires ids to be
    // settled before the table is built. The nested list sits inside the item of its parent
    // heading.
    EXPECT_NE(html.find("<nav class=\"toc\">\n<ul>\n<li><a href=\"#a\">A</a><ul>\n"
                        "<li><a href=\"#bee\">B</a></li>\n</ul>\n</li>\n</ul>\n</nav>"),
              std::string::npos)
        << html;
    // The marker stands in a paragraph of its own, and that paragraph has to go with it, because a
    // <nav> inside a <p> is invalid HTML.
    EXPECT_EQ(html.find("<p><nav"), std::string::npos) << html;
}

TEST(PipelineHeadings, IdsInEveryFlavour) {
    // The dot and the space set the flavours apart. MultiMarkdown drops both and gives version20,
    // Kramdown turns both into hyphens and gives version-2-0, and the others drop the dot and turn
    // the space into a hyphen.
    const struct {
        int mode;
        const char *heading;
    } cases[] = {
        {DRUVO_MODE_COMMONMARK, "<h2 id=\"version-20\">Version 2.0</h2>"},
        {DRUVO_MODE_GFM, "<h2 id=\"version-20\">Version 2.0</h2>"},
        {DRUVO_MODE_MULTIMARKDOWN, "<h2 id=\"version20\">Version 2.0</h2>"},
        {DRUVO_MODE_KRAMDOWN, "<h2 id=\"version-2-0\">Version 2.0</h2>"},
        {DRUVO_MODE_UNIFIED, "<h2 id=\"version-20\">Version 2.0</h2>"},
        {DRUVO_MODE_QUARTO, "<h2 id=\"version-20\">Version 2.0</h2>"},
    };
    for (const auto &c : cases) {
        EXPECT_NE(convert("## Version 2.0\n", c.mode).find(c.heading), std::string::npos)
            << c.mode << ": " << convert("## Version 2.0\n", c.mode);
    }
}

TEST(PipelineHeadings, ManualIdCannotAddAnAttribute) {
    for (int mode : {int{DRUVO_MODE_COMMONMARK}, int{DRUVO_MODE_UNIFIED}}) {
        druvo_options options = druvo_options_for_mode(mode);
        // The id is written in more than one place: on the heading, in the anchor when
        // header_anchors is on, and in the link from the table of contents. The two modes together
        // cover these.
        options.header_anchors = mode == DRUVO_MODE_COMMONMARK;
        const std::string html = convert("# A {#x\" onclick=\"y}\n\n{{TOC}}\n", options);
        // A quote from the id must come out escaped, or it would end the attribute and start a new
        // one. The word onclick itself may remain as part of the value.
        EXPECT_EQ(html.find("onclick=\""), std::string::npos) << html;
        EXPECT_EQ(html.find("\" onclick"), std::string::npos) << html;
    }
}

TEST(PipelineHeadings, TocEntriesAndFormatTwelve) {
    const std::string markdown = "# A\n## B {#bee}\n\ntext\n";
    size_t count = 0;
    druvo_toc_entry *entries =
        druvo_markdown_to_toc_entries(markdown.c_str(), markdown.size(), nullptr, &count);
    // The entries are indexed below, so a wrong count has to stop the test here.
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(entries[0].level, 1);
    EXPECT_STREQ(entries[0].text, "A");
    EXPECT_STREQ(entries[0].id, "a");
    EXPECT_EQ(entries[1].level, 2);
    EXPECT_STREQ(entries[1].text, "B");
    EXPECT_STREQ(entries[1].id, "bee");
    druvo_toc_entries_free(entries, count);

    druvo_options options = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
    options.output_format = DRUVO_FORMAT_TOC;
    // No out slots are set this time, so the result is the list as text, indented by two spaces
    // for each level below the first.
    EXPECT_EQ(convert(markdown, options), "- [A](#a)\n  - [B](#bee)\n");
}

TEST(PipelineHeadings, TocMarkerForms) {
    const std::string headings = "# One\n## Two\n### Three\n#### Four\n\n";
    // Returns the headings that are linked, in document order. It looks only for href, so the id
    // on the heading itself does not count as a link.
    auto links = [&](const std::string &marker) {
        const std::string html = convert(headings + marker + "\n", DRUVO_MODE_UNIFIED);
        std::string found;
        for (const char *id : {"one", "two", "three", "four"}) {
            if (html.find(std::string("href=\"#") + id + "\"") != std::string::npos) {
                found += std::string(found.empty() ? "" : " ") + id;
            }
        }
        return found;
    };
    // A plain marker stops at level 3 by default, which is why the fourth heading is missing here,
    // yet "min=2" alone reaches level 4.
    EXPECT_EQ(links("{{TOC}}"), "one two three");
    EXPECT_EQ(links("{{TOC max2}}"), "one two");
    EXPECT_EQ(links("<!--TOC min=2-->"), "two three four");
    EXPECT_EQ(links("{{TOC:2-3}}"), "two three");

    druvo_options options = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
    options.toc_min_level = 2;
    options.toc_max_level = 4;
    // The level options move the limits of a plain marker, so with a maximum of 4 the fourth
    // heading is linked as well.
    EXPECT_NE(convert(headings + "{{TOC}}\n", options).find("href=\"#four\""), std::string::npos);
}

TEST(PipelineHeadings, EscapedOrCodeMarkersStayLiteral) {
    // The C++ string holds \{\{TOC\}\}. Markdown removes those backslashes, so the marker has to
    // stay hidden until the table has been placed, or the unescaped text would be taken for a real
    // one.
    const std::string escaped = convert("# A\n\n\\{\\{TOC\\}\\}\n", DRUVO_MODE_UNIFIED);
    EXPECT_NE(escaped.find("<p>{{TOC}}</p>"), std::string::npos) << escaped;
    EXPECT_EQ(escaped.find("<nav"), std::string::npos);

    // A literal marker and a real one in the same document: skipping the code span must not keep
    // the second from being replaced.
    const std::string code = convert("# A\n\n`{{TOC}}`\n\n{{TOC}}\n", DRUVO_MODE_UNIFIED);
    EXPECT_NE(code.find("<code>{{TOC}}</code>"), std::string::npos) << code;
    EXPECT_NE(code.find("<nav class=\"toc\">"), std::string::npos) << code;
}

TEST(PipelinePretty, IndentsBlocksAndKeepsPreformattedText) {
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_COMMONMARK);
    options.pretty = true;
    options.header_ids = false;
    // The raw HTML goes through a separate Unified record, since that mode keeps such tags. Block
    // tags get a line each and two spaces per level, while the inline <em> stays within its line,
    // where added whitespace could show.
    EXPECT_EQ(convert("<div><p>Hi <em>there</em></p></div>\n", [] {
                  druvo_options o = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
                  o.pretty = true;
                  return o;
              }()),
              "<div>\n  <p>\n    Hi <em>there</em>\n  </p>\n</div>\n");
    // Leading spaces and runs of blank lines count inside <pre>, so the pretty printer must not
    // touch anything between the tags.
    const std::string code = "```\n  indented\n\n\n<b>tag</b>\n```\n";
    const std::string pretty = convert(code, options);
    EXPECT_NE(pretty.find("<pre><code>  indented\n\n\n&lt;b&gt;tag&lt;/b&gt;\n</code></pre>"),
              std::string::npos)
        << pretty;
}

}  // namespace

namespace {

TEST(PipelineAutolinks, ImageNamesAreNotAddresses) {
    for (int mode : {int{DRUVO_MODE_GFM}, int{DRUVO_MODE_UNIFIED}, int{DRUVO_MODE_MULTIMARKDOWN}}) {
        const std::string html = convert("Write to me@example.com about logo@2x.png\n", mode);
        EXPECT_NE(html.find("href=\"mailto:me@example.com\""), std::string::npos) << mode << html;
        EXPECT_EQ(html.find("mailto:logo"), std::string::npos) << mode << html;
        // The image name must also stay whole as text, not just without a link.
        EXPECT_NE(html.find("logo@2x.png"), std::string::npos) << mode << html;
    }
}

}  // namespace
