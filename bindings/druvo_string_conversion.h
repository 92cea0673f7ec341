// The engine behind plain strings: flavour names instead of mode numbers, an
// options dictionary instead of the options record, std::string results
// instead of engine-allocated C strings. It keeps no state; every conversion
// fills an options record for one call, runs the engine and copies the
// result out, releasing the engine's string at once.
//
// Failures never surface: empty input, text the engine cannot take, or an
// engine failure give the empty result ("", no entries, an empty attributed
// string or nothing).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bindings/druvo_attributed_string.h"
#include "bindings/druvo_dictionary.h"
#include "druvo.h"

// One heading of a table of contents.
struct DruvoTocItem {
    int level = 0;
    std::string text;
    std::string id;

    bool operator==(const DruvoTocItem &) const = default;
};

class DruvoStringConversion {
public:
    using Mode = std::optional<std::string>;  // a flavour name; none means Unified

    static druvo_options defaultDruvoOptions();
    static std::string druvoVersion();
    // Whether the engine converts a text of this size and shape: false when
    // its parse would outgrow a conversion's memory, and then every
    // conversion of it gives "".
    static bool druvoWithinLimits(std::string_view text);
    // Lower-cased flavour name to mode number: "commonmark" 0, "gfm" 1,
    // "multimarkdown" or "mmd" 2, "kramdown" 3, "quarto" 5, anything else 4.
    static int druvoModeFromString(const Mode &name);

    static std::string convertWithDruvo(std::string_view text);
    static std::string convertWithDruvo(std::string_view text, const Mode &mode);
    static std::string convertWithDruvo(std::string_view text, const Mode &mode, bool standalone,
                                        const std::optional<std::string> &stylesheet,
                                        const std::optional<std::string> &title);
    static std::string convertWithDruvo(std::string_view text, const Mode &mode, bool pretty);
    // No dictionary: the flavour's defaults.
    static std::string convertWithDruvo(std::string_view text, const Mode &mode,
                                        const std::optional<DruvoDictionary> &options);
    static std::string convertWithDruvo(std::string_view text, const Mode &mode,
                                        bool generateHeaderIDs, bool hardBreaks, bool pretty);
    // The preview's profile: raw HTML kept, heading ids, CriticMarkup shown,
    // images left as they are, and, for a file URL, the document's path and
    // folder for relative references.
    // `refused`, when given, tells whether the engine refused the text (its
    // tree would outgrow a conversion's memory once the text passes ran).
    static std::string convertWithDruvoSourceURL(std::string_view text, const Mode &mode,
                                                 const std::optional<std::string> &sourceURL,
                                                 bool enableAutolink = true,
                                                 bool *refused = nullptr);
    // The preview's conversion of a document whose folder it may not read:
    // the flavour and the dictionary as convertWithDruvo gives them, under the
    // preview profile's file limits (no includes, no engine-embedded images).
    static std::string convertWithDruvoForPreview(std::string_view text, const Mode &mode,
                                                  const std::optional<DruvoDictionary> &options,
                                                  bool *refused = nullptr);

    static std::vector<DruvoTocItem> tableOfContentsWithDruvo(
        std::string_view text, const Mode &mode = std::nullopt,
        const std::optional<DruvoDictionary> &options = std::nullopt);

    // Forms taking the text first, as the receiver of the conversion.
    static std::string druvoHTML(std::string_view text);
    static std::string druvoHTMLWithMode(std::string_view text, const Mode &mode);
    static std::string druvoRTF(std::string_view text);
    static std::string druvoRTFWithMode(std::string_view text, const Mode &mode);
    // The caller's dictionary is not changed; "outputFormat" becomes "rtf".
    static std::string druvoRTFWithMode(std::string_view text, const Mode &mode,
                                        const std::optional<DruvoDictionary> &options);
    static std::optional<DruvoAttributedString> druvoAttributedString(std::string_view text);
    static std::optional<DruvoAttributedString> druvoAttributedStringUsingHTML(
        std::string_view text, bool usingHTML);
    static std::optional<DruvoAttributedString> druvoAttributedStringWithMode(
        std::string_view text, const Mode &mode, const std::optional<DruvoDictionary> &options,
        bool usingHTML);
    static std::vector<DruvoTocItem> druvoTableOfContents(std::string_view text);
    static std::vector<DruvoTocItem> druvoTableOfContentsWithMode(
        std::string_view text, const Mode &mode, const std::optional<DruvoDictionary> &options);
};
