// The string-conversion interface: flavour names, option dictionaries, the
// preview profile and tables of contents, over the real engine.
#include "bindings/druvo_string_conversion.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "bindings/druvo_options_mapping.h"

namespace {

using Conversion = DruvoStringConversion;

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// A name is matched without regard to case, and whatever is not recognised becomes 4, the number
// of unified: "pandoc", the empty name and no name at all.
TEST(DruvoModeNames, LowerCasedNamesAndUnifiedForTheRest) {
    const std::map<std::string, int> cases = {
        {"commonmark", 0}, {"CommonMark", 0}, {"gfm", 1},      {"GFM", 1},
        {"multimarkdown", 2}, {"MMD", 2},     {"kramdown", 3}, {"unified", 4},
        {"quarto", 5},     {"Quarto", 5},     {"pandoc", 4},   {"", 4},
    };
    for (const auto &[name, mode] : cases) {
        EXPECT_EQ(Conversion::druvoModeFromString(name), mode) << name;
    }
    EXPECT_EQ(Conversion::druvoModeFromString(std::nullopt), 4);
}

// The mode itself is not visible from outside, so the test recognises it by its output: the form
// of a heading's id, or whether a table is converted.
TEST(DruvoConversion, FlavourNamesChooseTheEngineMode) {
    // MultiMarkdown ids drop spaces and punctuation; Unified and GFM use dashes.
    EXPECT_TRUE(contains(Conversion::convertWithDruvo("# Version 2.0\n", "MMD"), "id=\"version20\""));
    EXPECT_TRUE(
        contains(Conversion::convertWithDruvo("# Version 2.0\n", "pandoc"), "id=\"version-20\""));
    const std::string table = "| a | b |\n|---|---|\n| 1 | 2 |\n";
    // The same source is a table in GFM and ordinary text in CommonMark, which tells the two modes
    // apart.
    EXPECT_TRUE(contains(Conversion::convertWithDruvo(table, "gfm"), "<table>"));
    EXPECT_FALSE(contains(Conversion::convertWithDruvo(table, "commonmark"), "<table>"));
    EXPECT_EQ(Conversion::convertWithDruvo("*x*\n"), Conversion::convertWithDruvo("*x*\n", "unified"));
}

// Invalid UTF-8 anywhere discards the whole text, so the readable "# A" before the bad bytes is
// not converted either. Callers get an empty string or list and no error.
TEST(DruvoConversion, EmptyOrInvalidInputGivesEmptyResults) {
    EXPECT_EQ(Conversion::convertWithDruvo("", "gfm"), "");
    // The length is passed because a string made from the literal alone would end at the NUL. With
    // the NUL in first place nothing is left to read.
    EXPECT_EQ(Conversion::druvoHTML(std::string("\0# A\n", 5)), "");
    EXPECT_EQ(Conversion::convertWithDruvo("# A \xff\xfe\n", "gfm"), "");
    EXPECT_EQ(Conversion::convertWithDruvo("caf\xc3\n"), "");  // cut-off sequence
    EXPECT_TRUE(Conversion::tableOfContentsWithDruvo("# A \xc0\x80\n").empty());  // overlong
    EXPECT_TRUE(Conversion::tableOfContentsWithDruvo("").empty());
    // Text after a NUL byte is not read.
    EXPECT_EQ(Conversion::druvoHTML(std::string("*a*\0*b*", 7)), "<p><em>a</em></p>\n");
}

TEST(DruvoConversion, FixedArgumentForms) {
    // The texts are wrapped in std::string on purpose: a bare literal is a pointer, which converts
    // to bool more readily than to a string, and could choose the form that takes three flags.
    const std::string standalone =
        Conversion::convertWithDruvo("x\n", "gfm", true, std::string("s.css"), std::string("T"));
    EXPECT_TRUE(contains(standalone, "<title>T</title>"));
    EXPECT_TRUE(contains(standalone, "<link rel=\"stylesheet\" href=\"s.css\">"));
    // Empty texts count as not given: no stylesheet link is written and the title becomes
    // "Document".
    const std::string unnamed =
        Conversion::convertWithDruvo("x\n", "gfm", true, std::string(""), std::string(""));
    EXPECT_TRUE(contains(unnamed, "<title>Document</title>"));
    EXPECT_FALSE(contains(unnamed, "<link"));

    // A single flag asks for pretty output, seen by the two-space indent of the inner paragraph.
    EXPECT_TRUE(contains(Conversion::convertWithDruvo("<div><p>x</p></div>\n", "unified", true),
                         "<div>\n  <p>"));
    // With these three flags the newline between b and c becomes a line break, and the heading
    // carries no id.
    const std::string plain = Conversion::convertWithDruvo("# A\nb\nc\n", "commonmark", false, true, false);
    EXPECT_TRUE(contains(plain, "<h1>A</h1>"));
    EXPECT_TRUE(contains(plain, "b<br />"));
}

// The format name is matched without regard to case, and any name other than RTF's gives HTML, as
// "json" shows.
TEST(DruvoConversion, RtfFollowsTheOutputFormatKey) {
    const DruvoDictionary rtf = {{"outputFormat", "RTF"}};
    EXPECT_TRUE(Conversion::convertWithDruvo("x\n", "unified", rtf).starts_with("{\\rtf1"));
    const DruvoDictionary json = {{"outputFormat", "json"}};
    EXPECT_EQ(Conversion::convertWithDruvo("x\n", "unified", json), "<p>x</p>\n");

    // The RTF forms set the key on their own copy of the options.
    const DruvoDictionary html = {{"outputFormat", "html"}, {"pretty", true}};
    // A copy taken beforehand, so the comparison after the call would show a change made to the
    // caller's dictionary.
    const DruvoDictionary before = html;
    // The function decides the format, so the "html" in the options is overridden.
    EXPECT_TRUE(Conversion::druvoRTFWithMode("x\n", "gfm", html).starts_with("{\\rtf1"));
    EXPECT_EQ(html, before);
    EXPECT_TRUE(Conversion::druvoRTF("x\n").starts_with("{\\rtf1"));
}

// Applies a dictionary to the defaults of `mode` and reads one field.
druvo_options with_options(const DruvoDictionary &dictionary, int mode = DRUVO_MODE_UNIFIED) {
    // The record holds raw pointers, such as its title and stylesheet list, whose texts are kept
    // in this store. A local one would leave them dangling on return. All calls in the process
    // share it.
    static druvo_bindings::RecordStrings strings;  // outlives the returned record
    druvo_options options = druvo_options_for_mode(mode);
    druvo_bindings::apply_conversion_options(dictionary, options, strings);
    return options;
}

// Numbers and booleans set a flag, where any number but zero means true: 0.5 is not cut to 0.
// Strings, arrays and unknown keys change nothing, so those rows expect unified's default, which
// is true for unsafe and false for pretty.
TEST(DruvoOptionsDictionary, ValuesToFields) {
    struct Case {
        const char *description;
        DruvoDictionary dictionary;
        // A pointer to the member lets one loop read a different field for each row.
        bool druvo_options::*flag;
        bool expected;
    };
    const Case cases[] = {
        {"number 1 sets", {{"pretty", 1}}, &druvo_options::pretty, true},
        {"boolean sets", {{"standalone", true}}, &druvo_options::standalone, true},
        {"string is ignored", {{"pretty", "yes"}}, &druvo_options::pretty, false},
        {"number 0 clears a flavour's flag", {{"unsafe", 0}}, &druvo_options::unsafe, false},
        {"false clears", {{"generateHeaderIDs", false}}, &druvo_options::header_ids, false},
        {"real number counts", {{"hardBreaks", 0.5}}, &druvo_options::hard_breaks, true},
        {"array is ignored", {{"unsafe", DruvoArray{0}}}, &druvo_options::unsafe, true},
        {"anchors", {{"headerAnchors", true}}, &druvo_options::header_anchors, true},
        {"e-mail", {{"obfuscateEmails", true}}, &druvo_options::obfuscate_emails, true},
        {"images", {{"embedImages", 1}}, &druvo_options::embed_images, true},
        {"plugins", {{"enablePlugins", true}}, &druvo_options::enable_plugins, true},
        {"autolink off", {{"enableAutolink", false}}, &druvo_options::autolink, false},
        {"unknown key", {{"tables", false}}, &druvo_options::tables, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(with_options(c.dictionary).*(c.flag), c.expected) << c.description;
    }

    // A name in any letter case selects RTF; an unknown name or a value that is no string leaves
    // HTML.
    EXPECT_EQ(with_options({{"outputFormat", "Rtf"}}).output_format, DRUVO_FORMAT_RTF);
    EXPECT_EQ(with_options({{"outputFormat", "json"}}).output_format, DRUVO_FORMAT_HTML);
    EXPECT_EQ(with_options({{"outputFormat", 13}}).output_format, DRUVO_FORMAT_HTML);

    const druvo_options sheet = with_options({{"stylesheet", "a.css"}, {"title", "T"}});
    // One stylesheet name becomes a list of one. The count is asserted because the next line reads
    // the first element.
    ASSERT_EQ(sheet.stylesheet_count, 1u);
    EXPECT_STREQ(sheet.stylesheets[0], "a.css");
    EXPECT_STREQ(sheet.title, "T");
    // Empty strings leave the pointers null and the count at zero. DruvoOptions does send an empty
    // stylesheet, and here is where it loses its effect.
    const druvo_options empty = with_options({{"stylesheet", ""}, {"title", ""}});
    EXPECT_EQ(empty.stylesheet_count, 0u);
    EXPECT_EQ(empty.stylesheets, nullptr);
    EXPECT_EQ(empty.title, nullptr);
}

// A range is taken whole or not at all: both levels must lie within 1 to 6 and the first may not
// exceed the second. "1,7" therefore gives 1 to 3 and is not cut to 1 to 6. Spaces may stand
// before a number but not before the comma, so " 2, 5" is read and "2 ,4" is not. An array needs
// at least two elements, numbers or numeric strings, and those after the second are ignored, as
// with 2, 5, 9.
TEST(DruvoOptionsDictionary, TableOfContentsKeys) {
    struct Case {
        DruvoValue levels;
        int min;
        int max;
    };
    const Case cases[] = {
        {"2,4", 2, 4},          {" 2, 5", 2, 5},       {"2 ,4", 1, 3},        {"0,3", 1, 3},
        {"4,2", 1, 3},          {"1,7", 1, 3},         {"3", 1, 3},           {"x,4", 1, 3},
        {DruvoArray{2, 5, 9}, 2, 5}, {DruvoArray{"2", "3"}, 2, 3}, {DruvoArray{2}, 1, 3},
        {DruvoArray{4, 2}, 1, 3}, {24, 1, 3},
    };
    for (const Case &c : cases) {
        // Fresh defaults for each row, so a rejected range cannot show the levels of the row
        // before.
        druvo_options options = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
        druvo_bindings::apply_toc_options({{"tocMinMax", c.levels}}, options);
        EXPECT_EQ(options.toc_min_level, c.min);
        EXPECT_EQ(options.toc_max_level, c.max);
    }
    const std::map<std::string, int> formats = {{"mmd", 1}, {"Kramdown", 2}, {"gfm", 0}, {"", 0}};
    for (const auto &[name, format] : formats) {
        // Kramdown's own id format is 2, so the 0 for "gfm" and for the empty name shows that the
        // key really overwrites it, even with a name that is not recognised.
        druvo_options options = druvo_options_for_mode(DRUVO_MODE_KRAMDOWN);
        druvo_bindings::apply_toc_options({{"idFormat", name}}, options);
        EXPECT_EQ(options.id_format, format) << name;
    }
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_KRAMDOWN);
    druvo_bindings::apply_toc_options({{"idFormat", 1}}, options);
    EXPECT_EQ(options.id_format, 2);  // a number changes nothing
}

// Titles come without markup, and an id written in the heading replaces the one made from its
// text: "Setup" has "install". The default range ends at level 3, which leaves "Four" out.
TEST(DruvoTableOfContents, LevelTextAndIdOfEachHeading) {
    const std::string markdown = "# Intro\n\n## Setup {#install}\n\n### Deep *dive*\n\n#### Four\n";
    EXPECT_EQ(Conversion::tableOfContentsWithDruvo(markdown),
              (std::vector<DruvoTocItem>{{1, "Intro", "intro"},
                                         {2, "Setup", "install"},
                                         {3, "Deep dive", "deep-dive"}}));
    // The range "3,4" drops the first two headings and lets "Four" in, and the mmd flavour forms
    // ids without dashes, so "deep-dive" becomes "deepdive".
    const auto deep = Conversion::druvoTableOfContentsWithMode(
        markdown, "mmd", DruvoDictionary{{"tocMinMax", "3,4"}});
    EXPECT_EQ(deep, (std::vector<DruvoTocItem>{{3, "Deep dive", "deepdive"}, {4, "Four", "four"}}));
    EXPECT_EQ(Conversion::druvoTableOfContents(markdown), Conversion::tableOfContentsWithDruvo(markdown));
    EXPECT_TRUE(Conversion::tableOfContentsWithDruvo("no headings\n").empty());
}

TEST(DruvoPreviewProfile, FixedFlagsAndTheDocumentsFolder) {
    struct Case {
        std::optional<std::string> url;
        const char *input_file_path;  // nullptr: not set
        const char *base_directory;
    };
    const Case cases[] = {
        {std::string("file:///Users/me/notes/doc.md"), "/Users/me/notes/doc.md", "/Users/me/notes"},
        {std::string("file:///doc.md"), "/doc.md", "/"},
        {std::string("file://localhost/a%20b/c.md"), "/a b/c.md", "/a b"},
        {std::string("FILE:///x/y.md?v=1#top"), "/x/y.md", "/x"},
        {std::string("https://example.com/doc.md"), nullptr, nullptr},
        {std::string("file://server/share/doc.md"), nullptr, nullptr},
        {std::string("file://"), nullptr, nullptr},
        {std::nullopt, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        // Declared beside the options and for one row only, because the path and folder pointers
        // in the record refer to texts kept here.
        druvo_bindings::RecordStrings strings;
        druvo_options options = druvo_options_for_mode(DRUVO_MODE_GFM);
        // The profile is laid over the GFM defaults; the false switches automatic links off, which
        // is checked below.
        druvo_bindings::apply_preview_profile(options, c.url, false, strings);
        const std::string label = c.url.value_or("(none)");
        EXPECT_TRUE(options.unsafe && options.header_ids && options.critic_markup) << label;
        EXPECT_EQ(options.critic_mode, 2);
        EXPECT_FALSE(options.embed_images);
        EXPECT_FALSE(options.autolink);
        // The path and the folder are set together or both stay null, so a remote or missing
        // address leaves no half-filled record.
        if (c.input_file_path == nullptr) {
            EXPECT_EQ(options.input_file_path, nullptr) << label;
            EXPECT_EQ(options.base_directory, nullptr) << label;
        } else {
            EXPECT_STREQ(options.input_file_path, c.input_file_path) << label;
            EXPECT_STREQ(options.base_directory, c.base_directory) << label;
        }
    }
}

TEST(DruvoPreviewProfile, ConvertsWithRawHtmlAndOptionalAutolinks) {
    const std::string text = "Go to www.example.com\n\n<b>raw</b>\n";
    // A web address gives no folder but does not stop the conversion. Automatic links are on when
    // the last argument is left out.
    const std::string linked =
        Conversion::convertWithDruvoSourceURL(text, "gfm", std::string("https://x/doc.md"));
    EXPECT_TRUE(contains(linked, "<a href=\"http://www.example.com\">")) << linked;
    EXPECT_TRUE(contains(linked, "<b>raw</b>"));  // unsafe is on even in GFM
    // The same text without automatic links, and with no address at all, which is accepted too.
    EXPECT_FALSE(contains(Conversion::convertWithDruvoSourceURL(text, "gfm", std::nullopt, false),
                          "<a href"));
}

}  // namespace
