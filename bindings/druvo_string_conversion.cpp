/*
 * Turns Markdown held in plain strings into HTML, RTF, attributed text or heading lists, running
 * the engine once per document. The string conversions meet in convert, which checks the text,
 * builds the flavour's record, lets the caller's lambda change it, runs the engine and copies the
 * result out. RTF forms set an output format in the dictionary and go the same way; attributed
 * strings are then read from that RTF or from HTML. Tables of contents take their own path with
 * the same input checks. Flavour defaults must come before overrides, since each lambda changes a
 * record that is already filled.
 */
#include "bindings/druvo_string_conversion.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <functional>
#include <memory>

#include "bindings/druvo_options_mapping.h"
#include "bindings/utf8.h"
#include "flavour_names.h"

namespace {

// Owns a string the engine returned.
struct EngineStringDeleter {
    void operator()(char *text) const { druvo_free_string(text); }
};
using EngineString = std::unique_ptr<char, EngineStringDeleter>;

// Releases the entries on every way out, including an exception while they are being copied. The
// release function needs the count as well, so both fields must stay as the engine set them.
// Copying this struct would free the array twice.
struct TocEntries {
    druvo_toc_entry *entries = nullptr;
    size_t count = 0;
    ~TocEntries() { druvo_toc_entries_free(entries, count); }
};

// The text as the engine reads it: up to its first NUL byte.
std::string_view engine_text(std::string_view text) {
    // Later checks then see the same bytes as the engine: "ab", a NUL and a stray 0xFF are cut to
    // "ab", which passes the UTF-8 test that the whole string would fail.
    const size_t nul = text.find('\0');
    return nul == std::string_view::npos ? text : text.substr(0, nul);
}

// Runs one conversion: the flavour's record, the caller's overrides, the
// engine, and the result copied out. Strings the overrides point the record
// at live in `keep` until the call returns. `refused`, when given, is set
// when the engine gave no document for a text it was handed.
std::string convert(std::string_view text, const DruvoStringConversion::Mode &mode,
                    const std::function<void(druvo_options &)> &overrides,
                    bool *refused = nullptr) {
    // Cleared before the early returns, so that empty or invalid input never leaves an old true in
    // the caller's flag.
    if (refused != nullptr) *refused = false;
    text = engine_text(text);
    if (text.empty() || !druvo_bindings::is_valid_utf8(text)) return "";
    try {
        druvo_options options =
            druvo_options_for_mode(DruvoStringConversion::druvoModeFromString(mode));
        // The plain overload passes nullptr, which makes an empty function; calling that would
        // throw and turn the conversion into "".
        if (overrides) overrides(options);
        EngineString result(druvo_markdown_to_html(text.data(), text.size(), &options));
        // Null is the refusal. An empty string from the engine is an ordinary result and leaves
        // the flag false.
        if (!result) {
            if (refused != nullptr) *refused = true;
            return "";
        }
        std::string html(result.get());
        // Strings set by the overrides, such as a title, were not covered by the check on the
        // input, so the output is tested too.
        if (!druvo_bindings::is_valid_utf8(html)) return "";
        return html;
    } catch (...) {
        // The flag stays false here: an exception, such as running out of memory during the copy,
        // does not count as a refusal.
        return "";  // conversions report no errors
    }
}

}  // namespace

druvo_options DruvoStringConversion::defaultDruvoOptions() { return druvo_options_default(); }

// True does not promise output, because UTF-8 is not checked here: a short invalid text can be
// within the limits and still convert to "".
bool DruvoStringConversion::druvoWithinLimits(std::string_view text) {
    text = engine_text(text);
    return druvo_markdown_within_limits(text.data(), text.size());
}

std::string DruvoStringConversion::druvoVersion() {
    const char *version = druvo_version_string();
    return version != nullptr ? version : "";
}

int DruvoStringConversion::druvoModeFromString(const Mode &name) {
    if (!name) return DRUVO_MODE_UNIFIED;
    // CommonMark is number 0, so the optional, not a test for zero, tells a known flavour from an
    // unknown name.
    return druvo::flavour_named(*name).value_or(DRUVO_MODE_UNIFIED);
}

std::string DruvoStringConversion::convertWithDruvo(std::string_view text) {
    return convertWithDruvo(text, Mode{"unified"});
}

std::string DruvoStringConversion::convertWithDruvo(std::string_view text, const Mode &mode) {
    return convert(text, mode, nullptr);
}

std::string DruvoStringConversion::convertWithDruvo(std::string_view text, const Mode &mode,
                                                    bool standalone,
                                                    const std::optional<std::string> &stylesheet,
                                                    const std::optional<std::string> &title) {
    // Declared outside the lambda because the record only points at these strings; inside it they
    // would be gone before the engine reads them.
    druvo_bindings::RecordStrings strings;
    return convert(text, mode, [&](druvo_options &options) {
        options.standalone = standalone;
        // An empty stylesheet or title counts as none and leaves the record's own value in place.
        if (stylesheet && !stylesheet->empty()) strings.set_stylesheet(options, *stylesheet);
        if (title && !title->empty()) strings.set_title(options, *title);
    });
}

std::string DruvoStringConversion::convertWithDruvo(std::string_view text, const Mode &mode,
                                                    bool pretty) {
    return convert(text, mode, [&](druvo_options &options) { options.pretty = pretty; });
}

std::string DruvoStringConversion::convertWithDruvo(std::string_view text, const Mode &mode,
                                                    const std::optional<DruvoDictionary> &options) {
    druvo_bindings::RecordStrings strings;
    return convert(text, mode, [&](druvo_options &record) {
        if (options) druvo_bindings::apply_conversion_options(*options, record, strings);
    });
}

std::string DruvoStringConversion::convertWithDruvo(std::string_view text, const Mode &mode,
                                                    bool generateHeaderIDs, bool hardBreaks,
                                                    bool pretty) {
    return convert(text, mode, [&](druvo_options &options) {
        // All three flags replace the flavour's values, so false switches a feature off rather
        // than keeping the default.
        options.header_ids = generateHeaderIDs;
        options.hard_breaks = hardBreaks;
        options.pretty = pretty;
    });
}

std::string DruvoStringConversion::convertWithDruvoSourceURL(
    std::string_view text, const Mode &mode, const std::optional<std::string> &sourceURL,
    bool enableAutolink, bool *refused) {
    druvo_bindings::RecordStrings strings;
    return convert(
        text, mode,
        [&](druvo_options &options) {
            druvo_bindings::apply_preview_profile(options, sourceURL, enableAutolink, strings);
        },
        refused);
}

std::string DruvoStringConversion::convertWithDruvoForPreview(
    std::string_view text, const Mode &mode, const std::optional<DruvoDictionary> &options,
    bool *refused) {
    druvo_bindings::RecordStrings strings;
    return convert(
        text, mode,
        [&](druvo_options &record) {
            if (options) druvo_bindings::apply_conversion_options(*options, record, strings);
            // Applied after the dictionary, so that the file limits have the last word over its
            // settings.
            druvo_bindings::apply_preview_file_limits(record);
        },
        refused);
}

std::vector<DruvoTocItem> DruvoStringConversion::tableOfContentsWithDruvo(
    std::string_view text, const Mode &mode, const std::optional<DruvoDictionary> &options) {
    text = engine_text(text);
    if (text.empty() || !druvo_bindings::is_valid_utf8(text)) return {};
    try {
        druvo_options record =
            druvo_options_for_mode(druvoModeFromString(mode ? mode : Mode{"unified"}));
        if (options) druvo_bindings::apply_toc_options(*options, record);
        TocEntries toc;
        // The count is written straight into the owner, so the destructor has the right number
        // even if a later step throws.
        toc.entries = druvo_markdown_to_toc_entries(text.data(), text.size(), &record, &toc.count);
        std::vector<DruvoTocItem> items;
        // Null covers both a document without headings and a failure; the caller gets an empty
        // list for either.
        if (toc.entries == nullptr) return items;
        items.reserve(toc.count);
        for (size_t i = 0; i < toc.count; ++i) {
            const druvo_toc_entry &entry = toc.entries[i];
            // A std::string must not be built from a null pointer, so a missing text or id becomes
            // "".
            items.push_back({entry.level, entry.text != nullptr ? entry.text : "",
                             entry.id != nullptr ? entry.id : ""});
        }
        return items;
    } catch (...) {
        // Items gathered before an exception are dropped, so the list is complete or empty.
        return {};
    }
}

std::string DruvoStringConversion::druvoHTML(std::string_view text) { return convertWithDruvo(text); }

std::string DruvoStringConversion::druvoHTMLWithMode(std::string_view text, const Mode &mode) {
    return convertWithDruvo(text, mode);
}

std::string DruvoStringConversion::druvoRTF(std::string_view text) {
    return druvoRTFWithMode(text, Mode{"unified"}, std::nullopt);
}

std::string DruvoStringConversion::druvoRTFWithMode(std::string_view text, const Mode &mode) {
    return druvoRTFWithMode(text, mode, std::nullopt);
}

std::string DruvoStringConversion::druvoRTFWithMode(std::string_view text, const Mode &mode,
                                                    const std::optional<DruvoDictionary> &options) {
    DruvoDictionary rtf = options.value_or(DruvoDictionary{});
    // Replaces a format the caller already set: "html" becomes "rtf", where a plain insert would
    // have kept "html".
    rtf.insert_or_assign("outputFormat", DruvoValue("rtf"));
    return convertWithDruvo(text, mode, std::optional<DruvoDictionary>(std::move(rtf)));
}

std::optional<DruvoAttributedString> DruvoStringConversion::druvoAttributedString(
    std::string_view text) {
    return druvoAttributedStringWithMode(text, Mode{"unified"}, std::nullopt, false);
}

std::optional<DruvoAttributedString> DruvoStringConversion::druvoAttributedStringUsingHTML(
    std::string_view text, bool usingHTML) {
    return druvoAttributedStringWithMode(text, Mode{"unified"}, std::nullopt, usingHTML);
}

std::optional<DruvoAttributedString> DruvoStringConversion::druvoAttributedStringWithMode(
    std::string_view text, const Mode &mode, const std::optional<DruvoDictionary> &options,
    bool usingHTML) {
    // The HTML branch passes the dictionary on unchanged, so an "outputFormat" in it has to suit
    // the HTML reader below.
    const std::string document = usingHTML ? convertWithDruvo(text, mode, options)
                                           : druvoRTFWithMode(text, mode, options);
    // Empty or failed conversions give an empty attributed string; nothing at all can come only
    // from the reader.
    if (document.empty()) return DruvoAttributedString{};
    return DruvoAttributedString::read(document,
                                       usingHTML ? DruvoDocumentType::html : DruvoDocumentType::rtf);
}

std::vector<DruvoTocItem> DruvoStringConversion::druvoTableOfContents(std::string_view text) {
    return tableOfContentsWithDruvo(text);
}

std::vector<DruvoTocItem> DruvoStringConversion::druvoTableOfContentsWithMode(
    std::string_view text, const Mode &mode, const std::optional<DruvoDictionary> &options) {
    return tableOfContentsWithDruvo(text, mode, options);
}
