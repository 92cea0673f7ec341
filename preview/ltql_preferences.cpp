/*
 * Reads the settings the host and the preview share, and signals when a change calls for a new
 * render. Readers open the suite through sharedSuite on each call and cache nothing, so a change
 * shows at the next read. The observer watches renderAffectingKeys; a change passes through
 * handleRenderDefaultsChange to the main queue, where bumpPreviewRenderGeneration raises the
 * counter and posts the notification. Call registerPreferenceDefaults before the boolean readers,
 * which name no fallback of their own.
 */
#include "preview/ltql_preferences.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "platform/group_container.h"
#include "platform/notifications.h"

namespace LTQLPreferences {

namespace {

using platform::SettingsSuite;
using platform::SettingsValue;

// Indexed by the enum's numeric value, so the order must match PreferenceKey entry for entry; a
// swapped pair would read each other's settings. fontSizePercent has the value 11 and so finds the
// twelfth name.
constexpr std::array<std::string_view, 15> kKeyNames = {
    "druvoMode",           "previewStyleIndex",   "customStylePath",
    "enableSyntaxHighlight", "enableMathJax",     "enableMermaid",
    "syntaxTheme",         "showOpenInLumettaButton", "showTableOfContents",
    "enableQuartoSupport", "useCustomStyle",      "fontSizePercent",
    "fluidWindowZoom",     "frontMatterDisplay",  "previewRenderGeneration",
};

constexpr std::string_view kProductFolder = "Lumetta Quick Look";

std::string key(PreferenceKey preference) { return std::string(rawValue(preference)); }

bool boolPreference(PreferenceKey preference) { return sharedSuite().boolean(key(preference)); }

// The string stored under a key, when it holds a string.
std::optional<std::string> stringPreference(PreferenceKey preference) {
    const std::optional<SettingsValue> value = sharedSuite().object(key(preference));
    if (!value) return std::nullopt;
    return value->as_string();
}

}  // namespace

std::string_view rawValue(PreferenceKey preference) {
    return kKeyNames[static_cast<size_t>(preference)];
}

std::string_view rawValue(FrontMatterDisplay display) {
    switch (display) {
        case FrontMatterDisplay::table: return "table";
        case FrontMatterDisplay::code: return "code";
        case FrontMatterDisplay::hide: break;
    }
    return "hide";
}

std::string_view applicationGroupIdentifier() { return platform::kApplicationGroupId; }

SettingsSuite sharedSuite() {
    if (std::optional<SettingsSuite> suite = SettingsSuite::open(applicationGroupIdentifier())) {
        return *suite;
    }
    return SettingsSuite::standard();
}

// customStylePath and previewRenderGeneration get no default, so an unset path stays absent for
// customStylePathValue. The defaults for strings and the font size are repeated as fallbacks in
// their readers; change both places together.
void registerPreferenceDefaults() {
    sharedSuite().register_defaults({
        {key(PreferenceKey::druvoMode), SettingsValue(std::string("unified"))},
        {key(PreferenceKey::previewStyleIndex), SettingsValue(std::int64_t{3})},
        {key(PreferenceKey::enableSyntaxHighlight), SettingsValue(true)},
        {key(PreferenceKey::enableMathJax), SettingsValue(true)},
        {key(PreferenceKey::enableMermaid), SettingsValue(true)},
        {key(PreferenceKey::syntaxTheme), SettingsValue(std::string("github"))},
        {key(PreferenceKey::showOpenInLumettaButton), SettingsValue(true)},
        {key(PreferenceKey::showTableOfContents), SettingsValue(true)},
        {key(PreferenceKey::enableQuartoSupport), SettingsValue(true)},
        {key(PreferenceKey::useCustomStyle), SettingsValue(false)},
        {key(PreferenceKey::fontSizePercent), SettingsValue(std::int64_t{100})},
        {key(PreferenceKey::fluidWindowZoom), SettingsValue(false)},
        {key(PreferenceKey::frontMatterDisplay), SettingsValue(std::string("hide"))},
    });
}

DruvoMode druvoModeValue() {
    const std::string name = stringPreference(PreferenceKey::druvoMode).value_or("unified");
    // The line above covers a missing or non-string value, this fallback a name that
    // druvoModeFromRawValue does not know.
    return druvoModeFromRawValue(name).value_or(DruvoMode::unified);
}

std::int64_t previewStyleIndexValue() {
    return sharedSuite().integer(key(PreferenceKey::previewStyleIndex));
}

std::optional<std::string> customStylePathValue() {
    return stringPreference(PreferenceKey::customStylePath);
}

std::optional<std::string> expandedCustomStylePath() {
    std::optional<std::string> path = customStylePathValue();
    if (!path || path->empty()) return std::nullopt;
    // Just a lone "~" or a leading "~/" is expanded: with HOME=/home/u, "~/a.css" becomes
    // "/home/u/a.css", while "~other/a.css" stays as it is. With HOME unset or empty the "~" is
    // kept.
    if ((*path)[0] == '~' && (path->size() == 1 || (*path)[1] == '/')) {
        const char *home = std::getenv("HOME");
        if (home != nullptr && home[0] != '\0') path->replace(0, 1, home);
    }
    return path;
}

bool useCustomStyleValue() { return boolPreference(PreferenceKey::useCustomStyle); }
bool enableSyntaxHighlightValue() { return boolPreference(PreferenceKey::enableSyntaxHighlight); }
bool enableMathJaxValue() { return boolPreference(PreferenceKey::enableMathJax); }
bool enableMermaidValue() { return boolPreference(PreferenceKey::enableMermaid); }
bool showTableOfContentsValue() { return boolPreference(PreferenceKey::showTableOfContents); }
bool enableQuartoSupportValue() { return boolPreference(PreferenceKey::enableQuartoSupport); }
bool fluidWindowZoomValue() { return boolPreference(PreferenceKey::fluidWindowZoom); }

std::string syntaxThemeValue() {
    return stringPreference(PreferenceKey::syntaxTheme).value_or("github");
}

// Rounds first and clamps second; both bounds are tens, so the result stays a multiple of ten: 44
// becomes 40, then 50, and 155 becomes 160, then 150. The caller must keep NaN out, since the
// clamp would pass it on to the cast.
int clampFontSizePercent(double value) {
    // Tens, halves rounded away from zero: 84 -> 80, 85 -> 90.
    const double tens = std::round(value / 10.0) * 10.0;
    return static_cast<int>(std::clamp(tens, 50.0, 150.0));
}

int fontSizePercentValue() {
    const std::optional<SettingsValue> value = sharedSuite().object(key(PreferenceKey::fontSizePercent));
    // Stands when the key is missing, holds another type, or holds a real that is infinite or NaN.
    double percent = 100;
    if (value) {
        if (const auto integer = value->as_integer()) {
            // Stays a double until it is clamped, so a huge stored integer ends at 150 instead of
            // overflowing int.
            percent = static_cast<double>(*integer);
        } else if (const auto real = value->as_real(); real && std::isfinite(*real)) {
            percent = std::trunc(*real);  // read as an integer
        }
    }
    return clampFontSizePercent(percent);
}

// The strings must agree with rawValue(FrontMatterDisplay). Matching is exact, so an unknown or
// differently cased value such as "Table" gives hide.
FrontMatterDisplay frontMatterDisplayValue() {
    const std::string value = stringPreference(PreferenceKey::frontMatterDisplay).value_or("hide");
    if (value == "table") return FrontMatterDisplay::table;
    if (value == "code") return FrontMatterDisplay::code;
    return FrontMatterDisplay::hide;
}

std::int64_t previewRenderGenerationValue() {
    return sharedSuite().integer(key(PreferenceKey::previewRenderGeneration));
}

const std::vector<std::string> &renderAffectingKeys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> list;
        for (PreferenceKey preference : kAllPreferenceKeys) {
            // The generation must stay out: each bump writes it, and observing it would make every
            // bump queue another. This leaves 13 of the 15 keys.
            if (preference == PreferenceKey::showOpenInLumettaButton ||
                preference == PreferenceKey::previewRenderGeneration) {
                continue;
            }
            list.push_back(key(preference));
        }
        return list;
    }();
    return keys;
}

bool isRenderAffectingKey(std::string_view candidate) {
    const std::vector<std::string> &keys = renderAffectingKeys();
    return std::find(keys.begin(), keys.end(), candidate) != keys.end();
}

const std::string &previewRenderDidChangeName() {
    static const std::string name = std::string(applicationGroupIdentifier()) + ".previewRenderDidChange";
    return name;
}

void bumpPreviewRenderGeneration() {
    // Raised before the post, so a receiver that reads the generation on the notification finds
    // the new number.
    sharedSuite().increment(key(PreferenceKey::previewRenderGeneration));
    platform::SystemNotificationCenter::shared().post(previewRenderDidChangeName());
}

std::filesystem::path sharedSupportFolderURL() {
    if (auto folder = platform::group_support_folder(kProductFolder, applicationGroupIdentifier())) {
        return *folder;
    }
    if (auto own = platform::user_support_folder()) return *own / std::string(kProductFolder);
    return std::filesystem::temp_directory_path() / std::string(kProductFolder);
}

const std::set<std::string> &mermaidFileExtensions() {
    static const std::set<std::string> extensions = {"mmd", "mermaid"};
    return extensions;
}

const std::set<std::string> &quartoFileExtensions() {
    static const std::set<std::string> extensions = {"qmd"};
    return extensions;
}

// The static pointer keeps the observer alive between uses. weak_from_this needs an owning
// shared_ptr; without one, the callback of startIfNeeded would find no observer to call.
std::shared_ptr<PreviewRenderDefaultsObserver> PreviewRenderDefaultsObserver::shared() {
    static const std::shared_ptr<PreviewRenderDefaultsObserver> observer =
        std::make_shared<PreviewRenderDefaultsObserver>();
    return observer;
}

PreviewRenderDefaultsObserver::PreviewRenderDefaultsObserver(platform::MainQueue &queue)
    : queue_(queue) {}

void PreviewRenderDefaultsObserver::startIfNeeded() {
    if (started_.exchange(true)) return;
    // Held weakly, so the callback does not keep alive the observer that owns the observation.
    std::weak_ptr<PreviewRenderDefaultsObserver> weak = weak_from_this();
    observation_ = sharedSuite().observe(renderAffectingKeys(), [weak](const std::string &changed) {
        if (auto self = weak.lock()) self->handleRenderDefaultsChange(&changed);
    });
}

// A burst of changes queues one bump: the flag stays set until the queued
// bump has run on the main queue.
void PreviewRenderDefaultsObserver::handleRenderDefaultsChange(const std::string *keyPath) {
    if (keyPath == nullptr || !isRenderAffectingKey(*keyPath)) return;
    // exchange returns the old value, so just the first change of a burst goes on: three changes
    // before the main queue runs raise the generation by one.
    if (is_handling_change_.exchange(true)) return;
    std::weak_ptr<PreviewRenderDefaultsObserver> weak = weak_from_this();
    queue_.async([weak] {
        bumpPreviewRenderGeneration();
        // Cleared after the bump, and from here the next change can queue another. The bump itself
        // needs no observer and runs even when that is gone.
        if (auto self = weak.lock()) self->is_handling_change_ = false;
    });
}

}  // namespace LTQLPreferences
