// The defaults of the options record and the exact fields each flavour changes.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cmark_compat.h"
#include "druvo.h"
#include "option_fields.h"

namespace {

using druvo::tool::option_fields;
using druvo::tool::render_option_field;

// Turns an options record into a map from field name to text, driven by the table in
// option_fields. Flags read "true" or "false" and numbers are decimal, so the tests can edit
// single entries and compare two records as a whole.
std::map<std::string, std::string> rendered(const druvo_options &options) {
    std::map<std::string, std::string> values;
    for (const auto &field : option_fields()) {
        values[std::string(field.name)] = render_option_field(options, field);
    }
    return values;
}

// The loop walks the record's own fields rather than the list, so a field added to option_fields
// with a default that is not off, zero or empty fails here until it is listed.
TEST(OptionsDefault, EveryFieldHasItsDocumentedDefault) {
    // Fields not listed here are off, zero or empty.
    const std::map<std::string, std::string> non_empty = {
        {"mode", "4"},
        {"load_plugin_directories", "true"},
        {"tables", "true"},
        {"footnotes", "true"},
        {"definition_lists", "true"},
        {"smart", "true"},
        {"math", "true"},
        {"critic_markup", "true"},
        {"task_lists", "true"},
        {"spare_flag_1", "true"},
        {"callouts", "true"},
        {"special_markers", "true"},
        {"fenced_divs", "true"},
        {"bracketed_spans", "true"},
        {"critic_mode", "2"},
        {"spare_flag_2", "true"},
        {"metadata_variables", "true"},
        {"metadata_transforms", "true"},
        {"file_includes", "true"},
        {"spare_int", "10"},
        {"unsafe", "true"},
        {"validate_utf8", "true"},
        {"github_pre_lang", "true"},
        {"terminal_inline_images", "true"},
        {"terminal_image_width", "50"},
        {"header_ids", "true"},
        {"toc_min_level", "1"},
        {"toc_max_level", "3"},
        {"relaxed_tables", "true"},
        {"table_attributes_mode", "1"},
        {"advanced_tables", "true"},
        {"mixed_lists", "true"},
        {"alpha_lists", "true"},
        {"sup_sub", "true"},
        {"strikethrough", "true"},
        {"autolink", "true"},
        {"image_captions", "true"},
        {"group_index_by_letter", "true"},
        {"emoji", "true"},
        {"emoji_autocorrect", "true"},
        {"markdown_in_html", "true"},
        {"strict_filters", "true"},
    };
    const druvo_options options = druvo_options_default();
    for (const auto &[name, value] : rendered(options)) {
        const auto expected = non_empty.find(name);
        if (expected != non_empty.end()) {
            EXPECT_EQ(value, expected->second) << name;
        } else {
            // An unlisted field has no single expected text, since any of these three counts as
            // empty, so the message prints the value too.
            EXPECT_TRUE(value == "false" || value == "0" || value == "(none)") << name << "=" << value;
        }
    }
}

// The expected result for one flavour. `on` and `off` give final values, not changes, and may name
// fields whose default already agrees: mode 1 lists "tables" as on although it is on by default.
// Fields left out must keep their default, such as critic_mode at 2.
struct Flavour {
    int mode;
    std::vector<std::string> on;
    std::vector<std::string> off;
    int id_format;
};

// Each flavour starts from the defaults; only the listed fields, `mode` and
// `id_format` may differ.
const std::vector<Flavour> kFlavours = {
    {0,
     {},
     {"tables", "footnotes", "definition_lists", "smart", "math", "critic_markup", "wiki_links",
      "task_lists", "spare_flag_1", "callouts", "py_callouts", "quarto_callouts",
      "special_markers", "fenced_divs", "bracketed_spans", "metadata_variables",
      "metadata_transforms", "file_includes", "unsafe", "hard_breaks", "relaxed_tables",
      "advanced_tables", "mixed_lists", "alpha_lists", "sup_sub", "strikethrough", "autolink",
      "image_captions", "citations", "emoji", "emoji_autocorrect", "markdown_in_html"},
     0},
    {1,
     {"tables", "task_lists", "hard_breaks", "strikethrough", "autolink", "emoji"},
     {"footnotes", "definition_lists", "smart", "math", "critic_markup", "wiki_links",
      "spare_flag_1", "callouts", "py_callouts", "quarto_callouts", "special_markers",
      "fenced_divs", "bracketed_spans", "metadata_variables", "metadata_transforms",
      "file_includes", "unsafe", "relaxed_tables", "advanced_tables", "mixed_lists",
      "alpha_lists", "sup_sub", "image_captions", "citations", "emoji_autocorrect",
      "markdown_in_html"},
     0},
    {2,
     {"tables", "footnotes", "definition_lists", "smart", "math", "metadata_variables",
      "file_includes", "mixed_lists", "sup_sub", "autolink", "image_captions", "citations"},
     {"critic_markup", "wiki_links", "task_lists", "spare_flag_1", "callouts", "py_callouts",
      "quarto_callouts", "special_markers", "fenced_divs", "bracketed_spans",
      "metadata_transforms", "hard_breaks", "relaxed_tables", "advanced_tables", "alpha_lists",
      "strikethrough", "emoji", "emoji_autocorrect", "indices", "index_paren_syntax",
      "index_caret_syntax", "index_brace_syntax"},
     1},
    {3,
     {"tables", "footnotes", "definition_lists", "smart", "math", "spare_flag_1",
      "special_markers", "relaxed_tables", "autolink"},
     {"critic_markup", "wiki_links", "task_lists", "callouts", "py_callouts", "quarto_callouts",
      "fenced_divs", "bracketed_spans", "metadata_variables", "metadata_transforms",
      "file_includes", "hard_breaks", "advanced_tables", "mixed_lists", "alpha_lists",
      "sup_sub", "strikethrough", "image_captions", "citations", "emoji", "emoji_autocorrect"},
     2},
    {4,
     {"math", "fenced_divs", "bracketed_spans", "unsafe", "relaxed_tables", "advanced_tables",
      "mixed_lists", "alpha_lists", "sup_sub", "strikethrough", "image_captions", "citations",
      "indices", "index_paren_syntax", "index_caret_syntax", "index_brace_syntax", "emoji",
      "emoji_autocorrect"},
     {"wiki_links", "py_callouts", "quarto_callouts"},
     0},
    {5,
     {"math", "fenced_divs", "bracketed_spans", "unsafe", "relaxed_tables", "advanced_tables",
      "mixed_lists", "alpha_lists", "sup_sub", "strikethrough", "image_captions", "citations",
      "emoji", "emoji_autocorrect", "quarto_callouts", "quarto_extensions", "quarto_raw",
      "quarto_example_lists", "quarto_line_blocks", "quarto_roman_lists", "quarto_code_attrs",
      "quarto_diagrams", "quarto_shortcodes", "quarto_xrefs"},
     {"wiki_links", "py_callouts", "special_markers", "quarto_strict_lists", "indices",
      "index_paren_syntax", "index_caret_syntax", "index_brace_syntax"},
     0},
};

// Each row is laid over a fresh copy of the defaults and compared with what druvo_options_for_mode
// returns. For mode 1, hard_breaks goes from false to true and smart from true to false, while the
// unlisted header_ids must still be true. A flavour that touches a field outside its row therefore
// fails just like one that misses a change.
TEST(OptionsForMode, EachFlavourChangesExactlyItsFields) {
    for (const Flavour &flavour : kFlavours) {
        // The message below carries just the field name, so the trace adds which mode failed.
        SCOPED_TRACE("mode " + std::to_string(flavour.mode));
        std::map<std::string, std::string> expected = rendered(druvo_options_default());
        // at() throws on an unknown name, where [] would add an entry and hide a misspelled field
        // in the table.
        for (const auto &name : flavour.on) expected.at(name) = "true";
        for (const auto &name : flavour.off) expected.at(name) = "false";
        expected.at("mode") = std::to_string(flavour.mode);
        expected.at("id_format") = std::to_string(flavour.id_format);

        const auto actual = rendered(druvo_options_for_mode(flavour.mode));
        // Comparing field by field reports each wrong field by name. Both maps are built from the
        // same field table, so they have the same keys.
        for (const auto &[name, value] : expected) EXPECT_EQ(actual.at(name), value) << name;
    }
}

// Checks mode 4 without relying on its row in kFlavours. Comparing the whole maps also catches a
// change to a field other than these five.
TEST(OptionsForMode, UnifiedIsTheDefaultsWithCitationsAndTheIndex) {
    auto expected = rendered(druvo_options_default());
    for (const char *name : {"citations", "indices", "index_paren_syntax", "index_caret_syntax",
                             "index_brace_syntax"}) {
        // The field must be off by default, or setting it below would not stand for a difference
        // made by the mode.
        EXPECT_EQ(expected.at(name), "false");
        expected.at(name) = "true";
    }
    EXPECT_EQ(rendered(druvo_options_for_mode(4)), expected);
}

// Modes 0 to 5 have a row in kFlavours; -1 lies just below that range, 6 just above and 9 further
// out. The number is kept as given, neither clamped nor replaced by the default 4.
TEST(OptionsForMode, UnknownModeIsStoredWithoutOtherChanges) {
    for (int mode : {-1, 6, 9}) {
        auto expected = rendered(druvo_options_default());
        expected.at("mode") = std::to_string(mode);
        EXPECT_EQ(rendered(druvo_options_for_mode(mode)), expected) << mode;
    }
}

// Eight threads may enter the registration at the same time, and afterwards each of the five
// extensions must be found by name; cmark returns null for a name that is not registered.
TEST(CoreExtensions, RegisteredOnceFromManyThreads) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([] { druvo_ensure_cmark_extensions(); });
    // Joining first means no registration is still running during the lookups. Destroying a
    // std::thread that is still joinable would also end the program.
    for (auto &thread : threads) thread.join();
    for (const char *name : {"table", "tasklist", "strikethrough", "autolink", "tagfilter"}) {
        EXPECT_NE(cmark_find_syntax_extension(name), nullptr) << name;
    }
}

}  // namespace
