/*
 * Turns typed calls into calls on DruvoStringConversion: a mode travels as its flavour name, and
 * an options value as a dictionary of what was set. The static conversions and the free functions
 * overlap, and some forward to their counterpart, which then reaches the string interface. Where
 * an options value yields an empty dictionary, the plain HTML path is taken or no dictionary is
 * passed, so the flavour's defaults stand. The shared default options are the one object kept
 * between calls.
 */
#include "bindings/druvo_interface.h"

#include "bindings/druvo_string_conversion.h"
#include "flavour_names.h"

namespace {

// The raw values are the flavours' names, so the enumeration keeps mode order.
constexpr bool modes_in_flavour_order() {
    // rawValue indexes the flavour table by the enumerator's value, so a reordered table would
    // send the wrong name with no error at run time. The static_assert turns such a mismatch into
    // a failed build.
    for (DruvoMode mode : kAllDruvoModes) {
        if (druvo::kFlavourNames[static_cast<size_t>(mode)].mode != static_cast<int>(mode)) {
            return false;
        }
    }
    // Equal sizes rule out a table row that has no enumerator, which the loop above would pass
    // over.
    return kAllDruvoModes.size() == druvo::kFlavourNames.size();
}
static_assert(modes_in_flavour_order());

DruvoStringConversion::Mode name_of(DruvoMode mode) { return std::string(rawValue(mode)); }

}  // namespace

std::string_view rawValue(DruvoMode mode) {
    return druvo::kFlavourNames[static_cast<size_t>(mode)].name;
}

std::optional<DruvoMode> druvoModeFromRawValue(std::string_view raw) {
    // Compares with the same table names that rawValue gives out, so the two functions are
    // inverses; "GFM" finds no match.
    for (DruvoMode mode : kAllDruvoModes) {
        if (rawValue(mode) == raw) return mode;
    }
    return std::nullopt;
}

std::string_view rawValue(DruvoAttributedSource source) {
    return source == DruvoAttributedSource::rtf ? "rtf" : "html";
}

std::optional<DruvoAttributedSource> druvoAttributedSourceFromRawValue(std::string_view raw) {
    if (raw == "rtf") return DruvoAttributedSource::rtf;
    if (raw == "html") return DruvoAttributedSource::html;
    return std::nullopt;
}

const DruvoOptions &DruvoOptions::defaults() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // Concurrent first calls still construct it once.
    static const DruvoOptions shared;
    return shared;
}

// What is unset is left out, so a false flag cannot switch off something the flavour turns on. For
// example, pretty = true with title = "A" gives two entries, and default options give an empty
// dictionary.
DruvoDictionary DruvoOptions::dictionary() const {
    DruvoDictionary sent;
    auto flag = [&](const char *key, bool value) {
        if (value) sent.insert_or_assign(key, DruvoValue(true));
    };
    // Presence decides, not content: an empty string is still sent and makes the dictionary
    // non-empty.
    auto text = [&](const char *key, const std::optional<std::string> &value) {
        if (value) sent.insert_or_assign(key, DruvoValue(*value));
    };
    flag("pretty", pretty);
    flag("standalone", standalone);
    text("stylesheet", stylesheet);
    text("title", title);
    flag("hardBreaks", hardBreaks);
    flag("generateHeaderIDs", generateHeaderIDs);
    flag("unsafe", unsafe);
    flag("headerAnchors", headerAnchors);
    flag("obfuscateEmails", obfuscateEmails);
    flag("embedImages", embedImages);
    flag("enablePlugins", enablePlugins);
    if (enableAutolink) sent.insert_or_assign("enableAutolink", DruvoValue(*enableAutolink));
    text("outputFormat", outputFormat);
    return sent;
}

std::string Druvo::version() { return DruvoStringConversion::druvoVersion(); }

bool Druvo::withinLimits(std::string_view text) {
    return DruvoStringConversion::druvoWithinLimits(text);
}

std::string Druvo::convert(std::string_view text) { return DruvoStringConversion::druvoHTML(text); }

std::string Druvo::convert(std::string_view text, DruvoMode mode) { return druvoHTML(text, mode); }

std::string Druvo::convert(std::string_view text, DruvoMode mode, const DruvoOptions &options) {
    return druvoHTML(text, mode, options);
}

std::string Druvo::convert(std::string_view text, DruvoMode mode,
                           const std::optional<std::string> &sourceURL, bool enableAutolink,
                           bool *refused) {
    return DruvoStringConversion::convertWithDruvoSourceURL(text, name_of(mode), sourceURL,
                                                            enableAutolink, refused);
}

std::string Druvo::convertForPreview(std::string_view text, DruvoMode mode,
                                     const DruvoOptions &options, bool *refused) {
    DruvoDictionary dictionary = options.dictionary();
    std::optional<DruvoDictionary> sent;
    // With nothing set, the string interface gets nullopt rather than an empty dictionary.
    if (!dictionary.empty()) sent = std::move(dictionary);
    return DruvoStringConversion::convertWithDruvoForPreview(text, name_of(mode), sent, refused);
}

std::string Druvo::convert(std::string_view text, DruvoMode mode, bool standalone,
                           const std::optional<std::string> &stylesheet,
                           const std::optional<std::string> &title) {
    return DruvoStringConversion::convertWithDruvo(text, name_of(mode), standalone, stylesheet,
                                                   title);
}

std::string Druvo::convert(std::string_view text, bool pretty, DruvoMode mode) {
    return druvoHTML(text, pretty, mode);
}

std::string Druvo::convert(std::string_view text, DruvoMode mode, bool generateHeaderIDs,
                           bool hardBreaks, bool pretty) {
    return DruvoStringConversion::convertWithDruvo(text, name_of(mode), generateHeaderIDs,
                                                   hardBreaks, pretty);
}

// Here the free function calls Druvo::convert, while the overload with a mode is called by it. One
// side of each such pair must go to DruvoStringConversion, or the two would call each other
// without end.
std::string druvoHTML(std::string_view text) { return Druvo::convert(text); }

std::string druvoHTML(std::string_view text, DruvoMode mode) {
    return DruvoStringConversion::druvoHTMLWithMode(text, name_of(mode));
}

// An options value with nothing to send takes the plain path, so it
// converts exactly as druvoHTML(text, mode).
std::string druvoHTML(std::string_view text, DruvoMode mode, const DruvoOptions &options) {
    DruvoDictionary dictionary = options.dictionary();
    if (dictionary.empty()) return DruvoStringConversion::druvoHTMLWithMode(text, name_of(mode));
    return DruvoStringConversion::convertWithDruvo(
        text, name_of(mode), std::optional<DruvoDictionary>(std::move(dictionary)));
}

std::string druvoHTML(std::string_view text, DruvoMode mode, bool standalone,
                      const std::optional<std::string> &stylesheet,
                      const std::optional<std::string> &title) {
    return DruvoStringConversion::convertWithDruvo(text, name_of(mode), standalone, stylesheet,
                                                   title);
}

std::string druvoHTML(std::string_view text, bool pretty, DruvoMode mode) {
    return DruvoStringConversion::convertWithDruvo(text, name_of(mode), pretty);
}

std::string druvoHTML(std::string_view text, DruvoMode mode, bool generateHeaderIDs,
                      bool hardBreaks, bool pretty) {
    return DruvoStringConversion::convertWithDruvo(text, name_of(mode), generateHeaderIDs,
                                                   hardBreaks, pretty);
}

std::string druvoRTF(std::string_view text, DruvoMode mode, const DruvoOptions &options) {
    // Works on a copy, since the caller's options are const and may be the shared defaults. An
    // outputFormat already set is replaced, and as that key is now present the dictionary cannot
    // be empty, so no plain path is needed as in druvoHTML.
    DruvoOptions rtf = options;
    rtf.outputFormat = "rtf";
    return DruvoStringConversion::convertWithDruvo(text, name_of(mode),
                                                   std::optional<DruvoDictionary>(rtf.dictionary()));
}

std::optional<DruvoAttributedString> druvoAttributedString(std::string_view text, DruvoMode mode,
                                                           const DruvoOptions &options,
                                                           DruvoAttributedSource source) {
    DruvoDictionary dictionary = options.dictionary();
    std::optional<DruvoDictionary> sent;
    if (!dictionary.empty()) sent = std::move(dictionary);
    // The source travels as a boolean: html is true and rtf is false.
    return DruvoStringConversion::druvoAttributedStringWithMode(
        text, name_of(mode), sent, source == DruvoAttributedSource::html);
}
