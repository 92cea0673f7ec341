#include "host/settings_view.h"

#include <array>
#include <string_view>
#include <utility>

#include "bindings/druvo_interface.h"
#include "host/host_preferences.h"
#include "host/style_manager.h"
#include "preview/ltql_preferences.h"
#include "preview/preview_page.h"

namespace ui = platform::ui::form;
using LTQLPreferences::PreferenceKey;

ui::Node ScrollableSettingsForm(std::vector<ui::Node> rows) {
    return ui::Form(std::move(rows)).withPadding(8);
}

namespace {

std::string key(PreferenceKey preference) {
    return std::string(LTQLPreferences::rawValue(preference));
}

ui::Binding<bool> boolSetting(PreferenceKey preference, bool fallback) {
    return ui::settingBool(LTQLPreferences::sharedSuite(), key(preference), fallback);
}

ui::Binding<std::int64_t> integerSetting(PreferenceKey preference, std::int64_t fallback) {
    return ui::settingInteger(LTQLPreferences::sharedSuite(), key(preference), fallback);
}

ui::Binding<std::string> stringSetting(PreferenceKey preference, std::string fallback) {
    return ui::settingString(LTQLPreferences::sharedSuite(), key(preference), std::move(fallback));
}

// What a change action compares from one pass to the next.
std::string text(bool value) { return value ? "true" : "false"; }
std::string text(std::int64_t value) { return std::to_string(value); }
std::string text(std::string value) { return value; }

std::string_view title(DruvoMode mode) {
    switch (mode) {
    case DruvoMode::commonmark: return "CommonMark";
    case DruvoMode::gfm: return "GFM";
    case DruvoMode::multimarkdown: return "MultiMarkdown";
    case DruvoMode::kramdown: return "Kramdown";
    case DruvoMode::unified: return "Unified";
    case DruvoMode::quarto: return "Quarto";
    }
    return {};
}

}  // namespace

SettingsView::SettingsView()
    : customStylePath(LTQLPreferences::customStylePathValue().value_or("")) {}

// ---- Settings ------------------------------------------------------------

ui::Binding<std::string> SettingsView::druvoModeRaw() const {
    return stringSetting(PreferenceKey::druvoMode, "unified");
}
ui::Binding<std::int64_t> SettingsView::previewStyleIndex() const {
    return integerSetting(PreferenceKey::previewStyleIndex, LTQLStyles::kDefaultStyleId);
}
ui::Binding<bool> SettingsView::useCustomStyle() const {
    return boolSetting(PreferenceKey::useCustomStyle, false);
}
ui::Binding<bool> SettingsView::enableSyntaxHighlight() const {
    return boolSetting(PreferenceKey::enableSyntaxHighlight, true);
}
ui::Binding<bool> SettingsView::enableMathJax() const {
    return boolSetting(PreferenceKey::enableMathJax, true);
}
ui::Binding<bool> SettingsView::enableMermaid() const {
    return boolSetting(PreferenceKey::enableMermaid, true);
}
ui::Binding<std::string> SettingsView::syntaxTheme() const {
    return stringSetting(PreferenceKey::syntaxTheme, "github");
}
ui::Binding<bool> SettingsView::showTableOfContents() const {
    return boolSetting(PreferenceKey::showTableOfContents, true);
}
ui::Binding<bool> SettingsView::enableQuartoSupport() const {
    return boolSetting(PreferenceKey::enableQuartoSupport, true);
}
ui::Binding<std::int64_t> SettingsView::fontSizePercent() const {
    return integerSetting(PreferenceKey::fontSizePercent, 100);
}
ui::Binding<bool> SettingsView::fluidWindowZoom() const {
    return boolSetting(PreferenceKey::fluidWindowZoom, false);
}
ui::Binding<std::string> SettingsView::frontMatterDisplayRaw() const {
    return stringSetting(PreferenceKey::frontMatterDisplay, "hide");
}

// ---- Picker rows -----------------------------------------------------------

std::vector<ui::Choice> SettingsView::druvoModeChoices() {
    std::vector<ui::Choice> choices;
    for (DruvoMode mode : kAllDruvoModes) {
        if (mode == DruvoMode::quarto) continue;
        choices.push_back({std::string(rawValue(mode)), std::string(title(mode))});
    }
    return choices;
}

std::vector<ui::Choice> SettingsView::previewStyleChoices() {
    std::vector<ui::Choice> choices;
    for (const LTQLBuiltInStyle &style : LTQLStyles::builtInStyles()) {
        choices.push_back({std::to_string(style.id), std::string(style.name)});
    }
    return choices;
}

std::vector<ui::Choice> SettingsView::syntaxThemeChoices() {
    return {{"github", "GitHub"},
            {"monokai", "Monokai"},
            {"nord", "Nord"},
            {"atom-one-dark", "Atom One Dark"}};
}

std::vector<ui::Choice> SettingsView::fontSizeChoices() {
    std::vector<ui::Choice> choices;
    for (int percent : LTQLPreferences::fontSizePercentChoices()) {
        choices.push_back({std::to_string(percent), std::to_string(percent) + "%"});
    }
    return choices;
}

std::vector<ui::Choice> SettingsView::frontMatterChoices() {
    using LTQLPreferences::FrontMatterDisplay;
    const std::array<std::pair<FrontMatterDisplay, const char *>, 3> rows = {{
        {FrontMatterDisplay::hide, "Hide"},
        {FrontMatterDisplay::table, "Display as Table"},
        {FrontMatterDisplay::code, "Display as Code Block"},
    }};
    std::vector<ui::Choice> choices;
    for (const auto &[display, name] : rows) {
        choices.push_back({std::string(LTQLPreferences::rawValue(display)), name});
    }
    return choices;
}

// ---- Body ------------------------------------------------------------------

ui::Node SettingsView::settingsTabs() {
    const auto bump = [] { LTQLPreferences::bumpPreviewRenderGeneration(); };
    // The window owns this view and the trees built from it, so the view
    // outlives every action of its nodes.
    return ui::TabView({
                           {"Processor", "preferences-system", processorTab()},
                           {"Preview", "view-reveal-symbolic", previewTab()},
                           {"About", "help-about", ScrollableSettingsForm({})},
                       })
        .withMinSize(420, 0)
        .onAppear([this] { settingsOnAppear(); })
        .onChange(text(previewStyleIndex().get()), bump)
        .onChange(text(useCustomStyle().get()), bump)
        .onChange(text(druvoModeRaw().get()), bump)
        .onChange(text(enableSyntaxHighlight().get()), bump)
        .onChange(text(syntaxTheme().get()), bump)
        .onChange(text(enableMathJax().get()), bump)
        .onChange(text(enableMermaid().get()), bump)
        .onChange(text(showTableOfContents().get()), bump)
        .onChange(text(enableQuartoSupport().get()), bump)
        .onChange(text(fontSizePercent().get()), bump)
        .onChange(text(fluidWindowZoom().get()), bump)
        .onChange(text(frontMatterDisplayRaw().get()), bump);
}

ui::Node SettingsView::processorTab() {
    std::vector<ui::Node> rows;
    rows.push_back(ui::Picker("Druvo Mode", druvoModeChoices(), druvoModeRaw()));
    rows.push_back(ui::Toggle("Enable Quarto support", enableQuartoSupport()));
    rows.push_back(ui::Caption("Uses Druvo Quarto mode for .qmd files (limited Pandoc/Quarto "
                               "markdown; not a full Quarto render)."));
    rows.push_back(ui::Toggle("Use Custom Style", useCustomStyle()));
    if (useCustomStyle().get()) {
        rows.push_back(customStyleSection());
    } else {
        rows.push_back(ui::Picker("Preview Style", previewStyleChoices(), previewStyleIndex()));
    }
    if (const std::optional<std::string> &message = importError.get()) {
        rows.push_back(ui::Caption(*message).withTone(ui::Tone::red));
    }
    return ScrollableSettingsForm(std::move(rows));
}

ui::Node SettingsView::previewTab() {
    std::vector<ui::Node> rows;
    rows.push_back(ui::Toggle("Syntax Highlighting (highlight.js)", enableSyntaxHighlight()));
    if (enableSyntaxHighlight().get()) {
        rows.push_back(ui::Picker("Syntax Theme", syntaxThemeChoices(), syntaxTheme()));
    }
    rows.push_back(ui::Toggle("MathJax", enableMathJax()));
    rows.push_back(ui::Toggle("Mermaid Diagrams", enableMermaid()));
    rows.push_back(ui::Picker("Font Size", fontSizeChoices(), fontSizePercent()));
    rows.push_back(ui::Caption(
        "Scales the preview (including custom styles). Applies to the next Quick Look."));
    rows.push_back(ui::Toggle("Scale preview with window size", fluidWindowZoom()));
    rows.push_back(ui::Caption(
        "When enabled, preview type size tracks the Quick Look content width (Font Size "
        "remains a multiplier). The page still fills the pane; this does not leave empty "
        "side gutters."));
    rows.push_back(ui::Toggle("Show Table of Contents", showTableOfContents()));
    rows.push_back(ui::Caption(
        "TOC appears for documents with two or more headings. Drag the divider to resize or "
        "collapse it. Hidden automatically when the preview is narrower than 500 points "
        "(Finder column Preview)."));
    rows.push_back(ui::Picker("Front matter", frontMatterChoices(), frontMatterDisplayRaw()));
    rows.push_back(
        ui::Caption("YAML (---) and MultiMarkdown key: value metadata at the top of the file."));
    rows.push_back(ui::Divider());
    rows.push_back(localImagesSection());
    return ScrollableSettingsForm(std::move(rows));
}

ui::Node SettingsView::customStyleSection() { return ui::VStack({}, ui::Alignment::leading, 8); }

ui::Node SettingsView::localImagesSection() { return ui::Empty(); }

void SettingsView::settingsOnAppear() {
    LTQLStyleManager::resolveCustomStyleAtLaunch();
    customStylePath.set(LTQLPreferences::customStylePathValue().value_or(""));
    grantedImageFolders.set(LTQLLocalImageAccess::grantedFolders());
    LTQLPreferences::PreviewRenderDefaultsObserver::shared()->startIfNeeded();
}
