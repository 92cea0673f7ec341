// How the string interface's options dictionaries set fields of the
// engine's options record.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bindings/druvo_dictionary.h"
#include "druvo.h"

namespace druvo_bindings {

// Strings the record points at for one call; they live as long as this.
struct RecordStrings {
    std::string stylesheet;
    const char *stylesheets[1] = {nullptr};
    std::string title;
    std::string input_file_path;
    std::string base_directory;

    RecordStrings() = default;
    RecordStrings(const RecordStrings &) = delete;  // the record points into it
    RecordStrings &operator=(const RecordStrings &) = delete;

    void set_stylesheet(druvo_options &options, std::string_view sheet);
    void set_title(druvo_options &options, std::string_view text);
};

// Conversion keys: "pretty", "standalone", "stylesheet", "title",
// "hardBreaks", "generateHeaderIDs", "unsafe", "headerAnchors",
// "obfuscateEmails", "embedImages", "enablePlugins", "enableAutolink" and
// "outputFormat". A missing key, or a value of the wrong kind, leaves the
// flavour's default.
void apply_conversion_options(const DruvoDictionary &dictionary, druvo_options &options,
                              RecordStrings &strings);

// Table-of-contents keys: "idFormat" and "tocMinMax".
void apply_toc_options(const DruvoDictionary &dictionary, druvo_options &options);

// What no preview conversion lets a document make the engine open: included
// files, images the engine would inline (the preview embeds its own, confined
// to the folders it may read), plugins, and the style sheets of a standalone
// document. Applied last, so neither the flavour nor a dictionary turns them on.
void apply_preview_file_limits(druvo_options &options);

// The preview's fixed profile: raw HTML kept, heading ids, CriticMarkup shown
// as markup, images left as they are, autolinking as asked, the file limits
// above; for a file URL, the document's path and its folder.
void apply_preview_profile(druvo_options &options, const std::optional<std::string> &source_url,
                           bool enable_autolink, RecordStrings &strings);

// Lower-cases ASCII letters.
std::string lower_ascii(std::string_view text);

}  // namespace druvo_bindings
