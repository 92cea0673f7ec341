/*
 * Builds the settings form as node trees and carries out what its controls ask for. A pass enters
 * at settingsTabs(), whose page builders read the setting bindings and the State fields, so an
 * action shows its result by setting a State field and not by touching a node. Style choices end
 * in showChosenStyle(), folder grants go through grantFolder(), and their errors land in
 * importError or imageAccessError, which the pages show as red captions. Work that can finish
 * after the form has gone holds it weakly and checks before use.
 */
#include "host/settings_view.h"

#include <array>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "bindings/druvo_interface.h"
#include "host/diagnostics.h"
#include "host/host_preferences.h"
#include "host/style_manager.h"
#include "platform/workspace.h"
#include "preview/local_image_access.h"
#include "preview/ltql_preferences.h"
#include "preview/preview_page.h"

namespace ui = platform::ui::form;
namespace fs = std::filesystem;
using LTQLLocalImageAccess::Slot;
using LTQLPreferences::PreferenceKey;
using platform::ui::ModalResponse;
using platform::ui::OpenPanel;

// Takes the rows by value so that the tab pages can move their vectors in; all three end here,
// which keeps their padding alike.
ui::Node ScrollableSettingsForm(std::vector<ui::Node> rows) {
    return ui::Form(std::move(rows)).withPadding(8);
}

namespace {

// The three binding helpers below take their store key from here, so rawValue() alone decides
// under which name the form reads and writes a setting.
std::string key(PreferenceKey preference) {
    return std::string(LTQLPreferences::rawValue(preference));
}

// Joins suite, key and fallback in a new binding. The fallbacks given by the accessors below are
// the form's own defaults, so code that reads the same key elsewhere has to use the same one to
// agree with what the form shows.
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
// The comparison is made on text, so an integer setting is turned into its decimal digits: 100
// becomes "100".
std::string text(std::int64_t value) { return std::to_string(value); }
// Identity overload, which lets settingsTabs() call text() on a setting whatever type its binding
// holds.
std::string text(std::string value) { return value; }

// There is no default case, so a compiler that warns about unhandled enumerators can point here
// when a mode is added. A value outside the listed ones falls through to the empty title.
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

// Reads the stored path at construction so that a pass before settingsOnAppear() already has it;
// settingsOnAppear() reads it again once the stored style has been resolved.
SettingsView::SettingsView()
    : customStylePath(LTQLPreferences::customStylePathValue().value_or("")) {}

// ---- Settings ------------------------------------------------------------

ui::Binding<std::string> SettingsView::druvoModeRaw() const {
    // The fallback is a stored raw value, like the tags of druvoModeChoices(), and not the title
    // shown to the user.
    return stringSetting(PreferenceKey::druvoMode, "unified");
}
ui::Binding<std::int64_t> SettingsView::previewStyleIndex() const {
    // Holds a style id, not a position in builtInStyles(): previewStyleChoices() tags its rows
    // with style.id, and the fallback is an id too.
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
    // Has to stay one of the tags in syntaxThemeChoices(), or the picker would show no selection
    // for it.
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
    // Written out as text, while frontMatterChoices() takes its tags from rawValue(); the fallback
    // selects the "Hide" row only as long as both spell it alike.
    return stringSetting(PreferenceKey::frontMatterDisplay, "hide");
}

// ---- Picker rows -----------------------------------------------------------

std::vector<ui::Choice> SettingsView::druvoModeChoices() {
    std::vector<ui::Choice> choices;
    for (DruvoMode mode : kAllDruvoModes) {
        // Quarto has its own toggle in processorTab(), so it gets no row; the other modes keep the
        // order of kAllDruvoModes.
        if (mode == DruvoMode::quarto) continue;
        choices.push_back({std::string(rawValue(mode)), std::string(title(mode))});
    }
    return choices;
}

std::vector<ui::Choice> SettingsView::previewStyleChoices() {
    std::vector<ui::Choice> choices;
    for (const LTQLBuiltInStyle &style : LTQLStyles::builtInStyles()) {
        // Picker tags are text even where the setting is an integer, so a style with the id 3 is
        // tagged "3".
        choices.push_back({std::to_string(style.id), std::string(style.name)});
    }
    return choices;
}

std::vector<ui::Choice> SettingsView::syntaxThemeChoices() {
    // The first string of each row is what gets stored, the second is only shown. A label can
    // change freely, but a changed tag leaves values stored earlier without a row.
    return {{"github", "GitHub"},
            {"monokai", "Monokai"},
            {"nord", "Nord"},
            {"atom-one-dark", "Atom One Dark"}};
}

std::vector<ui::Choice> SettingsView::fontSizeChoices() {
    std::vector<ui::Choice> choices;
    for (int percent : LTQLPreferences::fontSizePercentChoices()) {
        // The tag has to be the bare number because the setting is an integer; the percent sign
        // belongs to the label only, so 100 gives "100" and "100%".
        choices.push_back({std::to_string(percent), std::to_string(percent) + "%"});
    }
    return choices;
}

std::vector<ui::Choice> SettingsView::frontMatterChoices() {
    using LTQLPreferences::FrontMatterDisplay;
    // Fixes the order and the labels of the rows. A further FrontMatterDisplay value appears in
    // the picker only once it has a row here and the array size is raised.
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
    // Shared by the twelve onChange lines below, one for each setting accessor. Each line hands
    // over the setting's text as of this pass, so switching MathJax off turns "true" into "false"
    // and runs this. A new setting needs its own line there, or a change to it will not raise the
    // generation from this form.
    const auto bump = [] { LTQLPreferences::bumpPreviewRenderGeneration(); };
    // A sheet that was closed starts afresh when it is presented again.
    if (!showLumettaImportSheet.get()) importSheet_.reset();
    // Both resets have to come before the sheets are built, since importSheet() and
    // diagnosticsSheet() reuse whatever view is still held.
    if (!showDiagnostics.get()) diagnosticsView_.reset();
    // The window owns this view and the trees built from it, so the view
    // outlives every action of its nodes.
    return ui::TabView({
                           {"Processor", "preferences-system", processorTab()},
                           {"Preview", "view-reveal-symbolic", previewTab()},
                           {"About", "help-about", aboutTab()},
                       })
        .withMinSize(420, 0)
        .onAppear([this] { settingsOnAppear(); })
        .sheet(showLumettaImportSheet.binding(), [this] { return importSheet(); })
        .sheet(showDiagnostics.binding(), [this] { return diagnosticsSheet(); })
        .onReceive(std::string(LTQLHost::kShowDiagnosticsNotification),
                   [this] { showDiagnostics.set(true); })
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
    // The custom style controls and the built-in style picker stand in for each other. The stored
    // style index is not touched here, so turning the toggle off brings the earlier choice back.
    if (useCustomStyle().get()) {
        rows.push_back(customStyleSection());
    } else {
        rows.push_back(ui::Picker("Preview Style", previewStyleChoices(), previewStyleIndex()));
    }
    // Stands outside the branch above, so a failed import stays visible even after the custom
    // style has been switched off.
    if (const std::optional<std::string> &message = importError.get()) {
        rows.push_back(ui::Caption(*message).withTone(ui::Tone::red));
    }
    return ScrollableSettingsForm(std::move(rows));
}

ui::Node SettingsView::previewTab() {
    std::vector<ui::Node> rows;
    rows.push_back(ui::Toggle("Syntax Highlighting (highlight.js)", enableSyntaxHighlight()));
    // Hiding the theme row leaves the stored theme alone; it is there again when highlighting is
    // switched back on.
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

ui::Node SettingsView::aboutTab() {
    std::vector<ui::Node> rows;
    rows.push_back(ui::HStack({ui::Text("Druvo Version"), ui::Spacer(),
                               ui::Text(Druvo::version()).withTone(ui::Tone::secondary)}));
    rows.push_back(ui::VStack(
        {ui::Text("App Support").withTone(ui::Tone::secondary),
         ui::Caption(LTQLPreferences::sharedSupportFolderURL().string()).withSelectable()},
        ui::Alignment::leading, 4));
    rows.push_back(ui::Caption(
        "Press Spacebar on a Markdown file in Finder to preview. Changes apply to the next "
        "preview."));
    rows.push_back(ui::Divider());
    // Raises the same flag as the notification receiver in settingsTabs(), so both ways lead to
    // one sheet and one DiagnosticsView.
    rows.push_back(ui::Button("Diagnose Quick Look…", [this] { showDiagnostics.set(true); }));
    rows.push_back(
        ui::Button("Get Quick Look Wendlow…", LTQLDiagnostics::openWendlowDownloadPage));
    // Looked up again on every pass, so the button comes and goes with the app and not with the
    // state at launch.
    if (LTQLDiagnostics::wendlowAppURL()) {
        rows.push_back(ui::Button("Open Quick Look Wendlow…", LTQLDiagnostics::openWendlowApp));
    }
    rows.push_back(ui::Caption("Checks registration and known Markdown Quick Look conflicts "
                               "(Highland, Nova, Folder QL, and others)."));
    return ScrollableSettingsForm(std::move(rows));
}

ui::Node SettingsView::customStyleSection() {
    std::vector<ui::Node> content;
    content.push_back(
        ui::HStack({ui::Button("Select…", [this] { chooseExistingCustomStyle(); }),
                    ui::Button("Import…", [this] { importCustomStyleFile(); }),
                    ui::Button("From Lumetta…", [this] { importFromLumetta(); }),
                    ui::Button("Reveal", [this] { revealCustomStylesFolder(); })},
                   ui::Alignment::center, 8)
            .flowing());  // wraps rather than widen the window for every tab
    // Shows the State copy and not the store, so an action that changes the stored path must also
    // set customStylePath; showChosenStyle() does this for selecting and importing.
    const std::string &path = customStylePath.get();
    if (path.empty()) {
        content.push_back(ui::Caption("No custom stylesheet selected yet."));
    } else {
        content.push_back(ui::Caption(path).withSelectable());
    }
    content.push_back(ui::Caption("Select picks a file already in Custom Styles. Import / From "
                                  "Lumetta copy a stylesheet in; Lumetta is not modified."));
    // Describes the state of the stored style as of this pass, unlike importError, which reports
    // how the last action ended. Both can be shown at once, hence the different tones.
    if (const std::optional<std::string> status = LTQLStyleManager::customStyleStatusMessage()) {
        content.push_back(ui::Caption(*status).withTone(ui::Tone::orange));
    }
    return ui::VStack(std::move(content), ui::Alignment::leading, 8);
}

ui::Node SettingsView::localImagesSection() {
    std::vector<ui::Node> content;
    content.push_back(ui::Text("Local Images").withFont(ui::Font::headline));
    content.push_back(ui::Caption(
        "Desktop, Documents, Downloads, Pictures, iCloud Drive, and CloudStorage folders are "
        "readable without a grant. Use these controls for other locations, or for notes inside "
        "another app’s container (for example NotePlan)."));
    for (const Slot slot : LTQLLocalImageAccess::allSlots) {
        std::vector<ui::Node> row;
        row.push_back(ui::Text(std::string(LTQLLocalImageAccess::title(slot))));
        row.push_back(ui::Spacer());
        // Asked of the grant store itself on each pass and not looked up in grantedImageFolders,
        // which feeds the extra rows further down.
        if (LTQLLocalImageAccess::isSlotGranted(slot)) {
            row.push_back(ui::Text("Granted").withTone(ui::Tone::secondary));
            // The slot is captured by value because the loop variable is gone by the time the
            // button is pressed.
            row.push_back(ui::Button("Revoke", [this, slot] { revokeSlotFolder(slot); }));
        } else {
            row.push_back(ui::Button("Grant…", [this, slot] { grantSlotFolder(slot); }));
        }
        // The slot's raw value serves both as row id and as the key grantSlotFolder() saves under.
        // The loop below skips folders with such an id, which keeps a slot grant from appearing
        // twice and the row ids from clashing.
        content.push_back(ui::HStack(std::move(row)).withId(
            std::string(LTQLLocalImageAccess::rawValue(slot))));
    }
    content.push_back(ui::Button("Add Folder…", [this] { addImageFolder(); }));
    for (const LTQLLocalImageAccess::GrantedFolder &folder : grantedImageFolders.get()) {
        if (LTQLLocalImageAccess::slotFromRawValue(folder.id)) continue;  // shown in its slot row
        // The button captures a copy of the folder. A reference would point into the list that
        // revokeGrantedFolder() replaces while the action is still running.
        content.push_back(
            ui::HStack({ui::VStack({ui::Text(folder.displayName),
                                    ui::Caption(folder.path).singleLine()},
                                   ui::Alignment::leading, 2),
                        ui::Spacer(),
                        ui::Button("Revoke", [this, folder] { revokeGrantedFolder(folder); })})
                .withId(folder.id));
    }
    if (const std::optional<std::string> &message = imageAccessError.get()) {
        content.push_back(ui::Caption(*message).withTone(ui::Tone::red));
    }
    return ui::VStack(std::move(content), ui::Alignment::leading, 8);
}

ui::Node SettingsView::importSheet() {
    // The view is made once per presentation and kept over later passes, so whatever state it
    // holds survives a rebuild of the form; settingsTabs() drops it once the flag is down.
    if (!importSheet_) {
        // The actions that capture plain this rely on the form outliving its nodes, as noted in
        // settingsTabs(). The empty list is only a start value, replaced right after this block.
        importSheet_ = LumettaStyleImportSheet::make(
            {}, [this](const LTQLLumettaStyleCandidate &style) { importStyleCandidate(style.url); },
            // Called on a later turn of the main queue, when this form may be gone.
            [form = weak_from_this()] {
                if (const std::shared_ptr<SettingsView> shown = form.lock()) {
                    shown->importFromCompanionApp();
                }
            },
            [this] { showLumettaImportSheet.set(false); });
    }
    importSheet_->styles = lumettaStyles.get();  // the latest discovery
    return importSheet_->body();
}

ui::Node SettingsView::diagnosticsSheet() {
    if (!diagnosticsView_) {
        // Kept across passes like the import sheet's view. The close action only lowers the flag
        // and leaves letting go of the view to settingsTabs().
        diagnosticsView_ = DiagnosticsView::make([this] { showDiagnostics.set(false); });
    }
    return diagnosticsView_->body();
}

void SettingsView::settingsOnAppear() {
    // Has to run before the path is read, since it may change the stored path; the other way round
    // the form would show the old one.
    LTQLStyleManager::resolveCustomStyleAtLaunch();
    customStylePath.set(LTQLPreferences::customStylePathValue().value_or(""));
    grantedImageFolders.set(LTQLLocalImageAccess::grantedFolders());
    LTQLPreferences::PreviewRenderDefaultsObserver::shared()->startIfNeeded();
}

// ---- Custom style actions --------------------------------------------------------

namespace {

// A panel for one CSS file.
OpenPanel cssFilePanel(std::string message) {
    // Common ground for the three style panels; callers set the prompt, the start folder or the
    // choice of folders on the returned panel before running it.
    OpenPanel panel;
    panel.canChooseFiles = true;
    panel.canChooseDirectories = false;
    panel.allowsMultipleSelection = false;
    panel.allowedFileExtensions = {"css"};
    panel.message = std::move(message);
    return panel;
}

// A panel for one folder.
OpenPanel folderPanel(std::string message) {
    OpenPanel panel;
    panel.canChooseFiles = false;
    panel.canChooseDirectories = true;
    panel.allowsMultipleSelection = false;
    panel.message = std::move(message);
    // Set here and not by the callers, so the slot panels and "Add Folder…" show the same button.
    panel.prompt = "Grant Access";
    return panel;
}

// The chosen path when the panel answered OK with one.
std::optional<fs::path> run(OpenPanel &panel) {
    // Blocks until the panel is answered. An OK without a path counts as a cancel, so callers have
    // one empty case to handle and may use the path without a further check.
    if (panel.runModal() != ModalResponse::OK || !panel.url()) return std::nullopt;
    return panel.url();
}

}  // namespace

void SettingsView::chooseExistingCustomStyle() {
    importError.set(std::nullopt);
    // Done before the panel is set up, so that the folder it is told to open in exists.
    LTQLPreferences::ensureCustomStylesFolder();
    OpenPanel panel =
        cssFilePanel("Choose an existing CSS file from the Custom Styles folder");
    panel.prompt = "Select";
    panel.directory = LTQLPreferences::customStylesFolderURL();
    const std::optional<fs::path> chosen = run(panel);
    if (!chosen) return;
    // The panel merely starts in the Custom Styles folder and the user can browse away from it, so
    // the style manager judges the file. The result holds either the path to show or the reason it
    // was turned down.
    const LTQLStyleManager::SelectCustomStyleResult result =
        LTQLStyleManager::selectCustomStyle(*chosen);
    if (const std::string *path = std::get_if<std::string>(&result)) {
        showChosenStyle(*path);
    } else {
        importError.set(std::string(
            LTQLStyleManager::description(std::get<LTQLStyleManager::SelectCustomStyleError>(result))));
    }
}

void SettingsView::importCustomStyleFile() {
    importError.set(std::nullopt);
    OpenPanel panel = cssFilePanel("Choose a CSS file for custom preview styling");
    const std::optional<fs::path> chosen = run(panel);
    if (!chosen) return;
    // Kept whatever folder the file lies in: a later discovery lists it first.
    LTQLLumettaStyleImporter::saveStylesFolderBookmark(chosen->parent_path());
    // The folder was remembered before this copy starts, so it stays remembered even if the copy
    // fails.
    importStyleCandidate(*chosen);
}

void SettingsView::importStyleCandidate(const fs::path &url) {
    // The copy runs off the main thread; the form may be gone when it ends.
    LTQLStyleManager::importCustomStyleInBackground(
        url, [form = weak_from_this()](const LTQLStyleManager::ImportCustomStyleResult &result) {
            // The lock keeps the form alive until the callback returns. If it has already gone,
            // only the display update is dropped; the import itself has run its course by then.
            const std::shared_ptr<SettingsView> shown = form.lock();
            if (!shown) return;
            if (const std::string *path = std::get_if<std::string>(&result)) {
                shown->showChosenStyle(*path);
            } else {
                // Any result other than a path is an error code, whose system message is shown as
                // it is. customStylePath stays as it was, so the page goes on showing the previous
                // style.
                shown->importError.set(std::get<std::error_code>(result).message());
            }
        });
}

// The style manager has stored the path and turned the custom style on.
void SettingsView::showChosenStyle(const std::string &path) {
    customStylePath.set(path);
    // Cleared again although the actions clear it at their start: an import ends later, and
    // another action may have left a message in the meantime.
    importError.set(std::nullopt);
}

void SettingsView::importFromLumetta() {
    importError.set(std::nullopt);
    // The list is filled before the flag is raised, because importSheet() copies it into the view
    // when the sheet is built.
    lumettaStyles.set(LTQLLumettaStyleImporter::discoverCompanionStyles());
    if (!lumettaStyles.get().empty()) {
        showLumettaImportSheet.set(true);
    } else {
        // With nothing found an empty sheet would be no help, so the user is asked for the place
        // directly.
        importFromCompanionApp();
    }
}

void SettingsView::importFromCompanionApp() {
    importError.set(std::nullopt);
    OpenPanel panel = cssFilePanel("Select Lumetta's Custom CSS Styles folder to list styles, or "
                                   "choose a single .css file to import.");
    // Switches folders back on, which cssFilePanel() turned off, so one panel takes either a
    // folder to list or a single file.
    panel.canChooseDirectories = true;
    panel.prompt = "Select";
    // Without an existing style folder the panel's directory is left unset.
    if (const auto start = LTQLLumettaStyleImporter::firstExistingStyleFolder()) {
        panel.directory = *start;
    }
    const std::optional<fs::path> chosen = run(panel);
    if (!chosen) return;
    std::error_code error;
    // The error_code overload returns false instead of throwing when the path can't be examined.
    // Such a path takes the file route, where the import reports what is wrong. For a file a.css
    // in a folder styles, styles is remembered and a.css is imported; choosing styles itself
    // remembers and lists it.
    if (!fs::is_directory(*chosen, error)) {
        LTQLLumettaStyleImporter::saveStylesFolderBookmark(chosen->parent_path());
        importStyleCandidate(*chosen);
        return;
    }
    // Has to come before the discovery, which takes the remembered folder into account; in the
    // reverse order the folder just chosen could be missed.
    LTQLLumettaStyleImporter::saveStylesFolderBookmark(*chosen);
    lumettaStyles.set(LTQLLumettaStyleImporter::discoverCompanionStyles());
    if (lumettaStyles.get().empty()) {
        importError.set("No .css files found in that folder.");
    } else {
        // Should the sheet still be up because the user came here from it, importSheet() gives the
        // view it holds the new list on the next pass.
        showLumettaImportSheet.set(true);
    }
}

void SettingsView::revealCustomStylesFolder() {
    LTQLPreferences::ensureCustomStylesFolder();
    platform::Workspace::shared()->revealFolder(LTQLPreferences::customStylesFolderURL());
}

// ---- Local image actions ---------------------------------------------------------

void SettingsView::grantFolder(OpenPanel &panel, std::optional<std::string> key) {
    // Cleared before the panel runs, so a message from an earlier attempt does not outlast a
    // cancel.
    imageAccessError.set(std::nullopt);
    const std::optional<fs::path> chosen = run(panel);
    if (!chosen) return;
    // A returned message means the grant was not saved and an empty result means success. On
    // failure the method ends with grantedImageFolders untouched, so the rows still match the
    // earlier grants.
    if (std::optional<std::string> message =
            LTQLLocalImageAccess::saveFolderGrant(*chosen, std::move(key))) {
        imageAccessError.set(std::move(message));
        return;
    }
    // Read back from the store instead of appending the chosen folder, so a grant that replaces
    // one under the same key does not end up as a second row.
    grantedImageFolders.set(LTQLLocalImageAccess::grantedFolders());
    imageAccessError.set(std::nullopt);
}

void SettingsView::grantSlotFolder(Slot slot) {
    OpenPanel panel = folderPanel("Select your " + std::string(LTQLLocalImageAccess::title(slot)) +
                                  " folder so Quick Look can show local images there.");
    // The standard folder is only a starting point: whichever folder the user picks is passed on
    // under this slot's key. Without a standard folder the panel opens wherever it does by
    // default.
    if (const auto start = LTQLLocalImageAccess::standardFolder(slot)) panel.directory = *start;
    grantFolder(panel, std::string(LTQLLocalImageAccess::rawValue(slot)));
}

void SettingsView::addImageFolder() {
    OpenPanel panel =
        folderPanel("Select a folder that contains Markdown files and their local images.");
    // With no key given, the folder is not tied to a slot and is listed among the extra rows below
    // them.
    grantFolder(panel, std::nullopt);
}

void SettingsView::revokeSlotFolder(Slot slot) {
    // Uses the same raw value as grantSlotFolder(); the two must stay in step, or a slot's grant
    // could not be withdrawn from its own row.
    LTQLLocalImageAccess::revokeFolderGrant(LTQLLocalImageAccess::rawValue(slot));
    grantedImageFolders.set(LTQLLocalImageAccess::grantedFolders());
}

void SettingsView::revokeGrantedFolder(const LTQLLocalImageAccess::GrantedFolder &folder) {
    // Revoked by id, the key of the grant, and not by path. The list is read again only
    // afterwards, so the row is gone on the next pass.
    LTQLLocalImageAccess::revokeFolderGrant(folder.id);
    grantedImageFolders.set(LTQLLocalImageAccess::grantedFolders());
}
