// The settings the preview and the host share: their keys, registered
// defaults, typed readers (each falls back on its own when a value is
// missing or damaged), the shared support folder, and the render-change
// signal that tells every open preview to render again.
#pragma once

#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bindings/druvo_interface.h"
#include "platform/notifications.h"
#include "platform/queues.h"
#include "platform/settings.h"

namespace LTQLPreferences {

enum class PreferenceKey {
    druvoMode,
    previewStyleIndex,
    customStylePath,
    enableSyntaxHighlight,
    enableMathJax,
    enableMermaid,
    syntaxTheme,
    showOpenInLumettaButton,
    showTableOfContents,
    enableQuartoSupport,
    useCustomStyle,
    fontSizePercent,
    fluidWindowZoom,
    frontMatterDisplay,
    previewRenderGeneration,
};

inline constexpr std::array<PreferenceKey, 15> kAllPreferenceKeys = {
    PreferenceKey::druvoMode,           PreferenceKey::previewStyleIndex,
    PreferenceKey::customStylePath,     PreferenceKey::enableSyntaxHighlight,
    PreferenceKey::enableMathJax,       PreferenceKey::enableMermaid,
    PreferenceKey::syntaxTheme,         PreferenceKey::showOpenInLumettaButton,
    PreferenceKey::showTableOfContents, PreferenceKey::enableQuartoSupport,
    PreferenceKey::useCustomStyle,      PreferenceKey::fontSizePercent,
    PreferenceKey::fluidWindowZoom,     PreferenceKey::frontMatterDisplay,
    PreferenceKey::previewRenderGeneration,
};

// The key string, which is the case's name.
std::string_view rawValue(PreferenceKey key);

enum class FrontMatterDisplay { hide, table, code };
std::string_view rawValue(FrontMatterDisplay display);

// The application group naming the shared suite and container.
std::string_view applicationGroupIdentifier();

// The shared suite, opened afresh; the standard suite when it cannot be.
platform::SettingsSuite sharedSuite();

// Registers the 13 defaults in the suite's registration domain (memory only).
void registerPreferenceDefaults();

DruvoMode druvoModeValue();
std::int64_t previewStyleIndexValue();
std::optional<std::string> customStylePathValue();
// The custom style path with a leading "~" expanded; none when unset or empty.
std::optional<std::string> expandedCustomStylePath();
bool useCustomStyleValue();
bool enableSyntaxHighlightValue();
bool enableMathJaxValue();
bool enableMermaidValue();
bool showTableOfContentsValue();
bool enableQuartoSupportValue();
bool fluidWindowZoomValue();
std::string syntaxThemeValue();
// Always one of 50, 60, ..., 150.
int fontSizePercentValue();
int clampFontSizePercent(double value);
FrontMatterDisplay frontMatterDisplayValue();
std::int64_t previewRenderGenerationValue();

// The keys whose change must render an open preview again, in their fixed
// order: every settings key except showOpenInLumettaButton and the
// generation itself.
const std::vector<std::string> &renderAffectingKeys();
bool isRenderAffectingKey(std::string_view key);
// "<application group>.previewRenderDidChange".
const std::string &previewRenderDidChangeName();

// Raises previewRenderGeneration by one (an atomic increment under the
// suite's lock) and posts previewRenderDidChangeName system-wide.
void bumpPreviewRenderGeneration();

// <container>/Library/Application Support/Lumetta Quick Look, or the user's
// own support folder when the container cannot be had. Not created here.
std::filesystem::path sharedSupportFolderURL();

// File-name extensions of files shown as one diagram, and of Quarto files.
const std::set<std::string> &mermaidFileExtensions();
const std::set<std::string> &quartoFileExtensions();

// Watches the render-affecting keys and turns each burst of changes into
// one generation bump on the main queue.
class PreviewRenderDefaultsObserver
    : public std::enable_shared_from_this<PreviewRenderDefaultsObserver> {
public:
    // The process-wide observer, made on first use (both flags false).
    static std::shared_ptr<PreviewRenderDefaultsObserver> shared();

    explicit PreviewRenderDefaultsObserver(platform::MainQueue &queue = platform::MainQueue::shared());

    // Observes the shared suite's render-affecting keys, once: later calls do
    // nothing while `started` is set. The observations are never removed.
    void startIfNeeded();

    // A change of `keyPath` (nullptr: none was given).
    void handleRenderDefaultsChange(const std::string *keyPath);

    bool started() const { return started_; }
    bool isHandlingChange() const { return is_handling_change_; }

private:
    platform::MainQueue &queue_;
    std::atomic<bool> started_{false};
    std::atomic<bool> is_handling_change_{false};
    platform::Observation observation_;
};

}  // namespace LTQLPreferences
