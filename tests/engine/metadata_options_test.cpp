// Metadata keys applied to the options record, metadata files applied to a
// caller's record, YAML documents and plugin bundles.
#include <gtest/gtest.h>

#include <yaml.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "readers/metadata.h"
#include "engine_test_support.h"
#include "option_fields.h"

namespace {

using druvo::testing::TempDir;
using druvo::tool::FieldKind;
using druvo::tool::option_fields;
using druvo::tool::render_option_field;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using Fields = std::map<std::string, std::string>;

// Builds a map from field name to printed text by walking option_fields(). The map owns its
// strings, so it stays readable after the strings that the record pointed to are released, which
// apply() relies on.
Fields rendered(const druvo_options &options) {
    Fields values;
    for (const auto &field : option_fields()) {
        values[std::string(field.name)] = render_option_field(options, field);
    }
    return values;
}

// The fields whose text differs, with their new text.
Fields changes(const druvo_options &before, const druvo_options &after) {
    // Both maps come from the same field table and so hold the same names; at() therefore finds
    // every name that the loop below asks for.
    const Fields old_values = rendered(before);
    Fields changed;
    for (const auto &[name, value] : rendered(after)) {
        // Only the new text is kept. A field set to the value it already had leaves no trace, so a
        // test has to start from a different value to see a key take effect.
        if (old_values.at(name) != value) changed[name] = value;
    }
    return changed;
}

// A record with every flag on or off and nothing else set.
druvo_options all_flags(bool on) {
    // The braces zero every number and pointer, so the flags are the only thing that differs
    // between the record for on and the one for off.
    druvo_options options{};
    for (const auto &field : option_fields()) {
        // The flag member is read only for fields of kind Bool; other kinds keep the zero from the
        // initialisation.
        if (field.kind == FieldKind::Bool) options.*(field.flag) = on;
    }
    return options;
}

// Applies pairs written in this order and reports what changed; the list is
// released afterwards, so string fields are rendered first.
Fields apply(const Pairs &in_document_order, const druvo_options &start) {
    // Prepending turns document order round: the pair written last becomes the head of the list,
    // as it does when a document is read.
    druvo_metadata_item *list = nullptr;
    for (const auto &[key, value] : in_document_order) druvo::metadata_prepend(&list, key, value);
    // The work is done on a copy, because start is still needed below for the comparison and for
    // telling which style sheet array is new.
    druvo_options options = start;
    druvo_apply_metadata_to_options(list, &options);
    Fields changed = changes(start, options);
    // A pointer that differs from the start means that applying the list allocated an array. Only
    // the array is freed here, not the strings in it, unlike with a metadata file, where the
    // caller frees the strings as well.
    if (options.stylesheets != start.stylesheets) std::free(options.stylesheets);
    druvo_free_metadata(list);
    return changed;
}

// Each row names a key and the one field it controls, often once with hyphens and once with
// underscores. A new flag key needs a row for each spelling that is accepted.
TEST(MetadataOptions, EveryFlagKeySetsItsField) {
    const std::pair<const char *, const char *> rows[] = {
        {"wikilinks", "wiki_links"}, {"wiki-links", "wiki_links"},
        {"includes", "file_includes"}, {"file-includes", "file_includes"},
        {"relaxed-tables", "relaxed_tables"}, {"relaxed_tables", "relaxed_tables"},
        {"grid-tables", "grid_tables"}, {"grid_tables", "grid_tables"},
        {"alpha-lists", "alpha_lists"}, {"alpha_lists", "alpha_lists"},
        {"mixed-lists", "mixed_lists"}, {"mixed_lists", "mixed_lists"},
        {"sup-sub", "sup_sub"}, {"sup_sub", "sup_sub"},
        {"autolink", "autolink"},
        {"strikethrough", "strikethrough"}, {"strike-through", "strikethrough"},
        {"emoji", "emoji"}, {"enable-emoji", "emoji"}, {"enable_emoji", "emoji"},
        {"emoji-autocorrect", "emoji_autocorrect"}, {"emoji_autocorrect", "emoji_autocorrect"},
        {"transforms", "metadata_transforms"}, {"metadata-transforms", "metadata_transforms"},
        {"unsafe", "unsafe"},
        {"plugins", "enable_plugins"}, {"enable-plugins", "enable_plugins"},
        {"enable_plugins", "enable_plugins"},
        {"tables", "tables"},
        {"footnotes", "footnotes"},
        {"one-line-definitions", "definition_lists"}, {"one_line_definitions", "definition_lists"},
        {"smart", "smart"}, {"smart-typography", "smart"},
        {"math", "math"},
        {"callouts", "callouts"},
        {"py-callouts", "py_callouts"}, {"py_callouts", "py_callouts"},
        {"quarto-extensions", "quarto_extensions"}, {"quarto_extensions", "quarto_extensions"},
        {"quarto-raw", "quarto_raw"}, {"quarto_raw", "quarto_raw"},
        {"quarto-list-continuation", "quarto_example_lists"},
        {"quarto_list_continuation", "quarto_example_lists"},
        {"quarto-example-lists", "quarto_example_lists"},
        {"quarto_example_lists", "quarto_example_lists"},
        {"quarto-line-blocks", "quarto_line_blocks"}, {"quarto_line_blocks", "quarto_line_blocks"},
        {"quarto-roman-lists", "quarto_roman_lists"}, {"quarto_roman_lists", "quarto_roman_lists"},
        {"quarto-code-attrs", "quarto_code_attrs"}, {"quarto_code_attrs", "quarto_code_attrs"},
        {"quarto-strict-lists", "quarto_strict_lists"},
        {"quarto_strict_lists", "quarto_strict_lists"},
        {"quarto-xrefs", "quarto_xrefs"}, {"quarto_xrefs", "quarto_xrefs"},
        {"quarto-callouts", "quarto_callouts"}, {"quarto_callouts", "quarto_callouts"},
        {"quarto-diagrams", "quarto_diagrams"}, {"quarto_diagrams", "quarto_diagrams"},
        {"quarto-shortcodes", "quarto_shortcodes"}, {"quarto_shortcodes", "quarto_shortcodes"},
        {"divs", "fenced_divs"},
        {"spans", "bracketed_spans"},
        {"ids", "header_ids"}, {"header-ids", "header_ids"},
        {"header-anchors", "header_anchors"}, {"header_anchors", "header_anchors"},
        {"embed-images", "embed_images"}, {"embed_images", "embed_images"},
        {"image-captions", "image_captions"}, {"image_captions", "image_captions"},
        {"link-citations", "link_citations"}, {"link_citations", "link_citations"},
        {"show-tooltips", "show_tooltips"}, {"show_tooltips", "show_tooltips"},
        {"suppress-bibliography", "suppress_bibliography"},
        {"suppress_bibliography", "suppress_bibliography"},
        {"suppress-index", "suppress_index"}, {"suppress_index", "suppress_index"},
        {"group-index-by-letter", "group_index_by_letter"},
        {"group_index_by_letter", "group_index_by_letter"},
        {"obfuscate-emails", "obfuscate_emails"}, {"obfuscate_emails", "obfuscate_emails"},
        {"pretty", "pretty"},
        {"standalone", "standalone"},
        {"hardbreaks", "hard_breaks"}, {"hard-breaks", "hard_breaks"},
        {"widont", "widont"},
        {"markdown-in-html", "markdown_in_html"}, {"markdown_in_html", "markdown_in_html"},
        {"random-footnote-ids", "random_footnote_ids"},
        {"random_footnote_ids", "random_footnote_ids"},
        {"hashtags", "hashtags"},
        {"style-hashtags", "style_hashtags"}, {"style_hashtags", "style_hashtags"},
        {"hr-page-break", "hr_page_break"}, {"hr_page_break", "hr_page_break"},
        {"title-from-h1", "title_from_h1"}, {"title_from_h1", "title_from_h1"},
        {"page-break-before-footnotes", "page_break_before_footnotes"},
        {"page_break_before_footnotes", "page_break_before_footnotes"},
        {"terminal.inline_images", "terminal_inline_images"},
        {"terminal_inline_images", "terminal_inline_images"},
        {"code-line-numbers", "code_line_numbers"}, {"code_line_numbers", "code_line_numbers"},
        {"highlight-language-only", "highlight_language_only"},
        {"highlight_language_only", "highlight_language_only"},
    };
    // Each key starts from the opposite state, since only a difference shows up in the result. The
    // whole map of changes is compared, so a key that also touched a second field would fail:
    // "wikilinks: YES" on a cleared record must give exactly wiki_links = true.
    for (const auto &[key, field] : rows) {
        EXPECT_EQ(apply({{key, "YES"}}, all_flags(false)), (Fields{{field, "true"}})) << key;
        EXPECT_EQ(apply({{key, "No"}}, all_flags(true)), (Fields{{field, "false"}})) << key;
        // Keys ignore case; other words change nothing.
        std::string upper = key;
        // toupper is undefined for negative values, and plain char may be signed, hence the cast
        // to unsigned char first. Hyphens, underscores and dots pass through unchanged.
        for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(apply({{upper, "1"}}, all_flags(false)), (Fields{{field, "true"}})) << upper;
        EXPECT_EQ(apply({{key, "maybe"}}, all_flags(false)), Fields{}) << key;
    }
}

// Covers keys that do more than switch one flag: they set several fields, take numbers or words,
// or read their value in a stricter way. An empty expected map means that the value is refused and
// the record stays as it was.
TEST(MetadataOptions, KeysWithTheirOwnRules) {
    struct Case {
        const char *key;
        const char *value;
        // Selects the record the key is applied to, with all flags on or all off. Turning
        // "indices" off from the record with all flags on changes only indices; the two syntax
        // flags that "yes" had switched on along with it stay on.
        bool start_on;
        // The complete set of changes, not just the interesting ones. For "toc-min-max", "2,4"
        // gives both levels, while "0,3", "2,7", "4,2" and "3" give none: a level outside 1 to 6,
        // a reversed pair or a missing half rejects the whole value.
        Fields expected;
    } cases[] = {
        {"indices", "yes", false,
         {{"indices", "true"}, {"index_paren_syntax", "true"}, {"index_caret_syntax", "true"}}},
        {"indices", "false", true, {{"indices", "false"}}},
        {"title-captions-only", "true", false,
         {{"image_captions", "true"}, {"title_captions_only", "true"}}},
        {"title_captions_only", "0", true, {{"title_captions_only", "false"}}},
        {"code-is-poetry", "TRUE", false,
         {{"code_is_poetry", "true"}, {"highlight_language_only", "true"}}},
        {"code_is_poetry", "no", true, {{"code_is_poetry", "false"}}},
        {"proofreader", "yes", false,
         {{"proofreader", "true"}, {"critic_markup", "true"}, {"critic_mode", "2"}}},
        {"proofreader", "no", true, {{"proofreader", "false"}}},
        {"bibliography", "anything", false, {{"citations", "true"}}},
        {"csl", "style.csl", false, {{"csl_file", "style.csl"}, {"citations", "true"}}},
        {"title", "My Title", false, {{"title", "My Title"}}},
        {"css", "print.css", false,
         {{"stylesheets", "[print.css]"}, {"stylesheet_count", "1"}, {"standalone", "true"}}},
        {"Style", "a.css", false,
         {{"stylesheets", "[a.css]"}, {"stylesheet_count", "1"}, {"standalone", "true"}}},
        {"id-format", "Kramdown", false, {{"id_format", "2"}}},
        {"id_format", "mmd", false, {{"id_format", "1"}}},
        {"id-format", "pandoc", false, {}},
        {"toc-min-max", "2,4", false, {{"toc_min_level", "2"}, {"toc_max_level", "4"}}},
        {"toc_min_max", "1,6", false, {{"toc_min_level", "1"}, {"toc_max_level", "6"}}},
        {"toc-min-max", "0,3", false, {}},
        {"toc-min-max", "2,7", false, {}},
        {"toc-min-max", "4,2", false, {}},
        {"toc-min-max", "3", false, {}},
        {"base-dir", "/docs", false, {{"base_directory", "/docs"}}},
        {"base_dir", "rel", false, {{"base_directory", "rel"}}},
        {"wikilink-space", "underscore", false, {{"wikilink_space", "2"}}},
        {"wikilink_space", "SPACE", false, {{"wikilink_space", "3"}}},
        {"wikilink-space", "none", false, {{"wikilink_space", "1"}}},
        {"wikilink-space", "tab", false, {}},
        {"wikilink-extension", ".txt", false, {{"wikilink_extension", ".txt"}}},
        {"wikilink_extension", "md", false, {{"wikilink_extension", "md"}}},
        {"wikilink-sanitize", "yes", true, {{"wikilink_sanitize", "false"}}},
        {"wikilink_sanitize", "True", false, {{"wikilink_sanitize", "true"}}},
        {"wikilink-sanitize", "1", false, {{"wikilink_sanitize", "true"}}},
        {"terminal.theme", "dark", false, {{"terminal_theme", "dark"}}},
        {"terminal_theme", "light", false, {{"terminal_theme", "light"}}},
        {"terminal.width", "80 columns", false, {{"terminal_width", "80"}}},
        {"terminal_width", "0", false, {}},
        {"terminal.image_width", "40", false, {{"terminal_image_width", "40"}}},
        {"terminal_image_width", "-3", false, {}},
        {"paginate", "Symbols", false, {{"paginate", "true"}, {"paginate_symbols", "true"}}},
        {"terminal.paginate", "true", true, {{"paginate_symbols", "false"}}},
        {"terminal_paginate", "yes", false, {{"paginate", "true"}}},
        {"paginate", "false", true, {{"paginate", "false"}, {"paginate_symbols", "false"}}},
        {"code-highlight", "Sky", false, {{"code_highlighter", "skylighting"}}},
        {"code-highlight", "s", false, {{"code_highlighter", "skylighting"}}},
        {"code_highlight", "pyg", false, {{"code_highlighter", "pygments"}}},
        {"code-highlight", "P", false, {{"code_highlighter", "pygments"}}},
        {"code-highlight", "sh", false, {{"code_highlighter", "shiki"}}},
        {"code-highlight", "prism", false, {}},
        {"code-highlight-theme", "monokai", false, {{"code_highlight_theme", "monokai"}}},
        {"code_highlight_theme", "nord", false, {{"code_highlight_theme", "nord"}}},
        {"unknown-key", "true", false, {}},
    };
    // Numbers are read from the front of the text, so "80 columns" gives 80, and 0 or -3 is
    // ignored. Highlighter names may be shortened: "s" means skylighting, but "sh" means shiki.
    // For "wikilink-sanitize", "yes" does not count as true and even clears a flag that was on.
    for (const Case &c : cases) {
        // One pair is applied at a time, so the order of pairs plays no part here. With
        // "terminal.paginate: true" on a record that has all flags on, paginate stays true and
        // drops out of the result, which leaves just paginate_symbols going to false.
        EXPECT_EQ(apply({{c.key, c.value}}, all_flags(c.start_on)), c.expected)
            << c.key << ": " << c.value;
    }
}

// Two keys that depend on what the record already holds: the highlighter can be cleared again by a
// word for "off", whereas a theme from metadata gives way to one that the caller has chosen.
TEST(MetadataOptions, HighlighterOffAndThemeOnlyWhenUnset) {
    druvo_options start = all_flags(false);
    // A highlighter has to be set beforehand, or clearing it would make no difference that
    // changes() could report.
    start.code_highlighter = "pygments";
    for (const char *off : {"no", "none", "NONE", "false", "0"}) {
        EXPECT_EQ(apply({{"code-highlight", off}}, start), (Fields{{"code_highlighter", "(none)"}}))
            << off;
    }
    // A theme that is already there wins, so the expected set of changes is empty even though
    // "dark" is a value the key accepts.
    start.terminal_theme = "mine";
    EXPECT_EQ(apply({{"terminal.theme", "dark"}}, start), Fields{});
    start.terminal_theme = "";
    EXPECT_EQ(apply({{"terminal.theme", "dark"}}, start), (Fields{{"terminal_theme", "dark"}}));
}

// The list is newest first and is applied from its head, so the pair at the top of the document
// comes last and overrides the ones below it. Here "true" is applied first and "symbols" after it;
// the other way round, "true" would have cleared paginate_symbols.
TEST(MetadataOptions, PairWrittenFirstIsAppliedLast) {
    EXPECT_EQ(apply({{"paginate", "symbols"}, {"paginate", "true"}}, all_flags(false)),
              (Fields{{"paginate", "true"}, {"paginate_symbols", "true"}}));
    // "no" is applied first and changes nothing, as smart is already off; then "yes" turns it on.
    // Were the order of application reversed, the result would be empty.
    EXPECT_EQ(apply({{"smart", "yes"}, {"smart", "no"}}, all_flags(false)),
              (Fields{{"smart", "true"}}));
    // Two style sheets: the one written first wins and the other list is released.
    EXPECT_EQ(apply({{"css", "first.css"}, {"style", "second.css"}}, all_flags(false)),
              (Fields{{"stylesheets", "[first.css]"}, {"stylesheet_count", "1"},
                      {"standalone", "true"}}));
}

// A mode replaces the whole record with the defaults of that mode, and the other keys are then
// applied on top. Whatever the caller had set before is gone, including its strings.
TEST(MetadataOptions, ModeResetsTheWholeRecordFirst) {
    druvo_options start = druvo_options_default();
    start.base_directory = "/callers/folder";
    start.title = "caller";
    druvo_metadata_item *list = nullptr;
    druvo::metadata_prepend(&list, "smart", "true");
    // Prepended last, so "mode" is the head of the list and "smart" follows it.
    druvo::metadata_prepend(&list, "mode", "gfm");
    druvo_options options = start;
    druvo_apply_metadata_to_options(list, &options);
    // The expected record is built from the defaults of the mode rather than from start, so the
    // comparison below fails if any rendered field of the caller's record, such as its title,
    // survives.
    druvo_options expected = druvo_options_for_mode(DRUVO_MODE_GFM);
    expected.smart = true;
    EXPECT_EQ(rendered(options), rendered(expected));
    EXPECT_EQ(options.base_directory, nullptr);
    druvo_free_metadata(list);

    // Names ignore case; the latest `mode` decides; unknown names reset nothing.
    EXPECT_EQ(apply({{"mode", "quarto"}, {"Mode", "Kramdown"}}, start)["mode"], "3");
    // "markdown" is not the name of a mode, so there is no reset: the caller's title and folder
    // stay, and "smart" is the only field that changes.
    EXPECT_EQ(apply({{"mode", "markdown"}, {"smart", "false"}}, start),
              (Fields{{"smart", "false"}}));
    // Indexing the returned map yields an empty string when mode did not change, so a failure
    // shows up as a plain mismatch and not as an exception.
    EXPECT_EQ(apply({{"mode", "MMD"}}, start)["mode"], "2");

    // A null list and a null record are both accepted. There is no result to compare; the calls
    // just have to return.
    druvo_apply_metadata_to_options(nullptr, &options);
    druvo_apply_metadata_to_options(nullptr, nullptr);
}

// ---- Metadata files ----------------------------------------------------------------------

const char *druvo_options::*const kOwnedStrings[] = {
    &druvo_options::csl_file,       &druvo_options::title,
    &druvo_options::base_directory, &druvo_options::wikilink_extension,
    &druvo_options::terminal_theme, &druvo_options::code_highlight_theme,
};

// When the pairs come from a file, the caller never sees the metadata list, so the strings put
// into the record are copies that belong to the caller. The test reads them after the call and
// then frees them one by one.
TEST(MetadataMetaFile, StringsBecomeTheCallersOwn) {
    TempDir dir;
    const std::string path = dir.write(
        "meta.yaml",
        "---\ntitle: T\ncsl: s.csl\nbase-dir: /b\nwikilink-extension: txt\n"
        "terminal.theme: dark\ncode-highlight-theme: nord\ncss: print.css\nsmart: no\n---\n");
    druvo_options options = druvo_options_default();
    // Keeps the pointers from before the call; the clean-up at the end compares against them to
    // find the strings that were allocated.
    const druvo_options before = options;
    ASSERT_TRUE(druvo_options_apply_meta_file(&options, path.c_str()));
    // The metadata list is gone; the strings must still read correctly.
    EXPECT_STREQ(options.title, "T");
    EXPECT_STREQ(options.csl_file, "s.csl");
    EXPECT_STREQ(options.base_directory, "/b");
    EXPECT_STREQ(options.wikilink_extension, "txt");
    EXPECT_STREQ(options.terminal_theme, "dark");
    EXPECT_STREQ(options.code_highlight_theme, "nord");
    // Asserted rather than expected, because the next lines index the array and would read through
    // a null pointer if no sheet had been set.
    ASSERT_EQ(options.stylesheet_count, 1u);
    EXPECT_STREQ(options.stylesheets[0], "print.css");
    // The array ends with a null pointer after its last entry, in addition to the count, so one
    // sheet takes two slots.
    EXPECT_EQ(options.stylesheets[1], nullptr);
    // The file does not mention standalone or citations: "css" switches on the first and "csl" the
    // second.
    EXPECT_TRUE(options.standalone);
    EXPECT_FALSE(options.smart);
    EXPECT_TRUE(options.citations);
    // Only a pointer that changed may be freed. One that did not is still the default from
    // druvo_options_default(), which the test did not allocate.
    for (auto field : kOwnedStrings) {
        if (options.*field != before.*field) std::free(const_cast<char *>(options.*field));
    }
    // The sheet's name and the array are separate allocations. The name goes first, because it is
    // reached through the array.
    std::free(const_cast<char *>(options.stylesheets[0]));
    std::free(options.stylesheets);
}

// A file that holds only flags must not replace or copy the strings of the caller. Otherwise the
// caller could no longer tell by comparing pointers which strings it has to free.
TEST(MetadataMetaFile, BooleansLeaveStringPointersAlone) {
    TempDir dir;
    const std::string path = dir.write("meta.txt", "smart: false\ntables: no\n");
    druvo_options options = druvo_options_default();
    options.title = "caller's";
    // Lives on the stack and ends with a null pointer like an allocated list. The record must come
    // back pointing at this very array.
    const char *sheets[] = {"mine.css", nullptr};
    options.stylesheets = sheets;
    options.stylesheet_count = 1;
    const druvo_options before = options;
    ASSERT_TRUE(druvo_options_apply_meta_file(&options, path.c_str()));
    // Compares addresses, not text: a fresh copy with the same letters would fail.
    EXPECT_EQ(options.title, before.title);
    EXPECT_EQ(options.stylesheets, sheets);
    // Both flags are on in the default record, which is why turning them off appears as a change.
    EXPECT_EQ(changes(before, options), (Fields{{"smart", "false"}, {"tables", "false"}}));
}

// Covers a file without metadata, a missing file, an empty path and a directory. Each returns
// false and leaves the record untouched, so a caller can carry on with the record it had.
TEST(MetadataMetaFile, FailuresLeaveTheRecordAsItWas) {
    TempDir dir;
    druvo_options options = druvo_options_default();
    options.title = "caller's";
    const druvo_options before = options;
    const std::string prose = dir.write("prose.txt", "no metadata here\n");
    for (const std::string &path : {prose, (dir.path() / "missing").string(), std::string(),
                                    dir.path().string()}) {
        EXPECT_FALSE(druvo_options_apply_meta_file(&options, path.c_str())) << path;
        EXPECT_EQ(rendered(options), rendered(before)) << path;
        // The rendered text would be equal for a copied title too; this checks that the pointer
        // itself is unchanged.
        EXPECT_EQ(options.title, before.title);
    }
    // A null path and a null record are reported as failures in the same way.
    EXPECT_FALSE(druvo_options_apply_meta_file(&options, nullptr));
    EXPECT_FALSE(druvo_options_apply_meta_file(nullptr, prose.c_str()));
}

// The reset by "mode" also happens when the pairs come from a file, so a base folder set before
// the call is lost. A caller that wants to keep its own folder has to set it after applying the
// file.
TEST(MetadataMetaFile, ModeInTheFileWipesTheCallersBase) {
    TempDir dir;
    const std::string path = dir.write("meta.txt", "mode: gfm\nsmart: true\n");
    druvo_options options = druvo_options_default();
    options.base_directory = "/callers/folder";
    ASSERT_TRUE(druvo_options_apply_meta_file(&options, path.c_str()));
    EXPECT_EQ(options.mode, DRUVO_MODE_GFM);
    EXPECT_TRUE(options.smart);
    EXPECT_EQ(options.base_directory, nullptr);
}

// ---- YAML documents and bundles ------------------------------------------------------------

TEST(MetadataYamlDocument, LoadsTheFrontMatterOrTheWholeFile) {
    TempDir dir;
    // The first text has a line after the closing dashes that is not valid YAML, so it loads only
    // if parsing stops at the end of the front matter. The second has no dashes and is parsed
    // whole.
    for (const char *content : {"---\nkey: v\n---\nnot: yaml: [\n", "key: v\n"}) {
        const std::string path = dir.write("doc.yaml", content);
        auto *document = static_cast<yaml_document_t *>(druvo_load_yaml_document(path.c_str()));
        ASSERT_NE(document, nullptr) << content;
        // The node lies in memory owned by the document, so it may be used only until the document
        // is deleted below.
        const yaml_node_t *root = yaml_document_get_root_node(document);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->type, YAML_MAPPING_NODE);
        // yaml_document_delete releases the contents but not the yaml_document_t itself, which was
        // allocated by the loader. Both steps are needed, in this order.
        yaml_document_delete(document);
        std::free(document);
    }
    // A file that does not parse gives null rather than a partly filled document, just like a null
    // path or a missing file.
    const std::string broken = dir.write("broken.yaml", "key: [unclosed\n");
    EXPECT_EQ(druvo_load_yaml_document(broken.c_str()), nullptr);
    EXPECT_EQ(druvo_load_yaml_document(nullptr), nullptr);
    EXPECT_EQ(druvo_load_yaml_document((dir.path() / "missing").c_str()), nullptr);
}

// Copies the lists of a bundle into plain vectors and releases the originals. The count goes back
// through the reference, so a test can also check it when there is no bundle.
std::vector<Pairs> bundle_of(const std::string &path, std::size_t &count) {
    druvo_metadata_item **lists = druvo_extract_plugin_bundle(path.c_str(), &count);
    std::vector<Pairs> result;
    if (lists == nullptr) return result;
    // A mapping without pairs still adds an empty entry, which keeps the positions in the result
    // equal to those in the returned array.
    for (std::size_t i = 0; i < count; ++i) {
        Pairs pairs;
        for (const druvo_metadata_item *item = lists[i]; item != nullptr; item = item->next) {
            pairs.emplace_back(item->key, item->value);
        }
        result.push_back(pairs);
        // Each list is released on its own, and the array that held them after the loop; freeing
        // the array alone would leak the items.
        druvo_free_metadata(lists[i]);
    }
    std::free(lists);
    return result;
}

TEST(MetadataBundle, OneListPerMappingOfTheBundle) {
    TempDir dir;
    const std::string path = dir.write(
        "bundle.yml",
        "name: set\nbundle:\n"
        "  - {id: one, opts: {a: 1, deep: {x: 1}}, list: [1, 2]}\n"
        "  - just a scalar\n"
        "  - {id: two}\n"
        "  - {}\n");
    // Starts at a value that no case expects, so the checks show that the function really wrote
    // the count.
    std::size_t count = 99;
    const std::vector<Pairs> lists = bundle_of(path, count);
    EXPECT_EQ(count, 3u);
    ASSERT_EQ(lists.size(), 3u);
    // Nested mappings are followed one level down: opts.a is kept, while opts.deep.x and the
    // sequence under "list" are left out. The pairs are newest first, so "opts.a" comes before
    // "id".
    EXPECT_EQ(lists[0], (Pairs{{"opts.a", "1"}, {"id", "one"}}));
    EXPECT_EQ(lists[1], (Pairs{{"id", "two"}}));
    // The scalar item is skipped and adds no list, but the empty mapping counts, which makes three
    // lists out of four items.
    EXPECT_EQ(lists[2], Pairs{});

    // A bundle has to be a sequence under the key "bundle" of a root mapping. That key is matched
    // with its case, unlike the option keys, so "Bundle" is not found.
    for (const char *content :
         {"bundle: scalar\n", "other: [1]\n", "- a\n", "Bundle: [{a: 1}]\n"}) {
        const std::string bad = dir.write("bad.yml", content);
        count = 99;
        EXPECT_EQ(druvo_extract_plugin_bundle(bad.c_str(), &count), nullptr) << content;
        EXPECT_EQ(count, 0u);
    }
}

// A mapping of 200 pairs is named 20000 times, which would expand to four million pairs from a
// small file. The limit holds for the pairs of all lists together, not for each list.
TEST(MetadataBundle, AliasFanOutIsBounded) {
    TempDir dir;
    std::string content = "m: &m {";
    for (int i = 0; i < 200; ++i) content += (i > 0 ? ", k" : "k") + std::to_string(i) + ": v";
    content += "}\nbundle: [";
    for (int i = 0; i < 20000; ++i) content += i > 0 ? ", *m" : "*m";
    content += "]\n";
    const std::string path = dir.write("bomb.yml", content);
    std::size_t count = 0;
    const std::vector<Pairs> lists = bundle_of(path, count);
    std::size_t pairs = 0;
    for (const Pairs &list : lists) pairs += list.size();
    EXPECT_LE(pairs, druvo::kYamlNodeVisitLimit);
    // Some pairs must still come through: reaching the limit cuts the result short instead of
    // discarding it.
    EXPECT_GT(pairs, 0u);
}

}  // namespace
