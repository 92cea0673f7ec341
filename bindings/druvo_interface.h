// The value-type face of the engine that application code uses: a flavour
// enumeration, an options value, and conversions that return std::string.
// It keeps no state and reaches the engine only through the string
// conversion interface.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "bindings/druvo_attributed_string.h"
#include "bindings/druvo_dictionary.h"

// The engine's flavours; raw values are exactly these six lower-case names.
enum class DruvoMode { commonmark, gfm, multimarkdown, kramdown, unified, quarto };

inline constexpr std::array<DruvoMode, 6> kAllDruvoModes = {
    DruvoMode::commonmark, DruvoMode::gfm,     DruvoMode::multimarkdown,
    DruvoMode::kramdown,   DruvoMode::unified, DruvoMode::quarto};

std::string_view rawValue(DruvoMode mode);
// Exact, case-sensitive match of a raw value; nullopt for anything else.
std::optional<DruvoMode> druvoModeFromRawValue(std::string_view raw);

enum class DruvoAttributedSource { rtf, html };
std::string_view rawValue(DruvoAttributedSource source);
std::optional<DruvoAttributedSource> druvoAttributedSourceFromRawValue(std::string_view raw);

struct DruvoOptions {
    bool pretty = false;
    bool standalone = false;
    std::optional<std::string> stylesheet;
    std::optional<std::string> title;
    bool hardBreaks = false;
    bool generateHeaderIDs = false;
    bool unsafe = false;
    bool headerAnchors = false;
    bool obfuscateEmails = false;
    bool embedImages = false;
    bool enablePlugins = false;
    std::optional<bool> enableAutolink;  // none: the flavour decides
    std::optional<std::string> outputFormat;

    // The shared value equal to DruvoOptions().
    static const DruvoOptions &defaults();

    // The dictionary the string interface reads: true flags only, strings
    // when present, enableAutolink whenever present (so false switches it off).
    DruvoDictionary dictionary() const;

    bool operator==(const DruvoOptions &) const = default;
};

// Namespace of the static conversions.
struct Druvo {
    // A plugin catalogue entry as a value (bindings/druvo_plugin_catalog.h).
    struct DruvoPluginInfo;

    static std::string version();
    // Whether a text is within what one conversion may hold in memory; the
    // conversions of one that is not give "".
    static bool withinLimits(std::string_view text);
    static std::string convert(std::string_view text);
    static std::string convert(std::string_view text, DruvoMode mode);
    static std::string convert(std::string_view text, DruvoMode mode, const DruvoOptions &options);
    // The preview's conversion of a document at `sourceURL` (a URL text), with
    // the same file limits as convertForPreview. `refused`, when given, tells
    // whether the engine refused the text: withinLimits judges the text as
    // given, the engine the text its passes made of it, which may be longer.
    static std::string convert(std::string_view text, DruvoMode mode,
                               const std::optional<std::string> &sourceURL, bool enableAutolink,
                               bool *refused = nullptr);
    // The preview's conversion where it may not read the document's folder:
    // as convert(text, mode, options), with includes and the engine's image
    // embedding off whatever the flavour says.
    static std::string convertForPreview(std::string_view text, DruvoMode mode,
                                         const DruvoOptions &options = DruvoOptions::defaults(),
                                         bool *refused = nullptr);
    static std::string convert(std::string_view text, DruvoMode mode, bool standalone,
                               const std::optional<std::string> &stylesheet,
                               const std::optional<std::string> &title);
    static std::string convert(std::string_view text, bool pretty, DruvoMode mode);
    static std::string convert(std::string_view text, DruvoMode mode, bool generateHeaderIDs,
                               bool hardBreaks, bool pretty);
};

// Conversions of a text, in the manner of methods on the string type.
std::string druvoHTML(std::string_view text);
std::string druvoHTML(std::string_view text, DruvoMode mode);
std::string druvoHTML(std::string_view text, DruvoMode mode, const DruvoOptions &options);
std::string druvoHTML(std::string_view text, DruvoMode mode, bool standalone,
                      const std::optional<std::string> &stylesheet,
                      const std::optional<std::string> &title);
std::string druvoHTML(std::string_view text, bool pretty, DruvoMode mode);
std::string druvoHTML(std::string_view text, DruvoMode mode, bool generateHeaderIDs,
                      bool hardBreaks, bool pretty);
std::string druvoRTF(std::string_view text, DruvoMode mode, const DruvoOptions &options);
std::optional<DruvoAttributedString> druvoAttributedString(std::string_view text, DruvoMode mode,
                                                           const DruvoOptions &options,
                                                           DruvoAttributedSource source);
