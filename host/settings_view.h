// The host's settings form: a tab view with the processor, preview and
// about pages over the shared settings, the custom style and local image
// controls, and two sheets (the companion style import and the
// diagnostics window, which also opens on LTQLShowDiagnostics). Every setting is bound straight to
// the shared suite, so each pass shows what is stored now (another
// process's change too) and each edit is stored at once; a real change of
// a setting raises the preview render generation, so that open previews
// render again.
//
// A stored value no picker row stands for (a flavour the form does not
// offer, a style index or font size out of range) shows the picker without
// a selection and is left as it is.
//
// Main thread only, like the form model.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/diagnostics_view.h"
#include "host/folder_grants.h"
#include "host/lumetta_style_import_sheet.h"
#include "host/lumetta_style_importer.h"
#include "platform/ui/form.h"
#include "platform/ui/open_panel.h"

// A settings page: its rows in a grouped, scrolling form with 8 points
// below it.
platform::ui::form::Node ScrollableSettingsForm(std::vector<platform::ui::form::Node> rows);

class SettingsView : public platform::ui::form::View,
                     public std::enable_shared_from_this<SettingsView> {
public:
    using Node = platform::ui::form::Node;
    using Choice = platform::ui::form::Choice;
    template <class T>
    using Binding = platform::ui::form::Binding<T>;
    template <class T>
    using State = platform::ui::form::State<T>;

    SettingsView();

    // ---- Settings: read from the shared suite on every call and pass,
    // written at once ----
    Binding<std::string> druvoModeRaw() const;
    Binding<std::int64_t> previewStyleIndex() const;
    Binding<bool> useCustomStyle() const;
    Binding<bool> enableSyntaxHighlight() const;
    Binding<bool> enableMathJax() const;
    Binding<bool> enableMermaid() const;
    Binding<std::string> syntaxTheme() const;
    Binding<bool> showTableOfContents() const;
    Binding<bool> enableQuartoSupport() const;
    Binding<std::int64_t> fontSizePercent() const;
    Binding<bool> fluidWindowZoom() const;
    Binding<std::string> frontMatterDisplayRaw() const;

    // ---- View state ----
    // The stored custom style path as last read ("" when none).
    State<std::string> customStylePath;
    State<std::optional<std::string>> importError;
    State<bool> showLumettaImportSheet{false};
    State<std::vector<LTQLLumettaStyleCandidate>> lumettaStyles;
    State<std::vector<LTQLLocalImageAccess::GrantedFolder>> grantedImageFolders;
    State<std::optional<std::string>> imageAccessError;
    State<bool> showDiagnostics{false};

    // ---- Picker rows, in display order ----
    // The flavours a document may be rendered in (Quarto is chosen per
    // file, not here); tags are the raw values.
    static std::vector<Choice> druvoModeChoices();
    // The built-in styles; tags are their ids.
    static std::vector<Choice> previewStyleChoices();
    static std::vector<Choice> syntaxThemeChoices();
    // 50% ... 150%; tags are the percentages.
    static std::vector<Choice> fontSizeChoices();
    static std::vector<Choice> frontMatterChoices();

    Node body() override { return settingsTabs(); }
    Node settingsTabs();

    // Each time the form is shown: repairs a custom style that lies outside
    // the Custom Styles folder, reads the custom style path and the granted
    // image folders again, and starts the render observer once per process.
    void settingsOnAppear();

    // ---- Actions: each runs its open panel modally; a cancelled panel
    // ends it with no change beyond the cleared message ----
    // "Select…": a file already in Custom Styles.
    void chooseExistingCustomStyle();
    // "Import…": any CSS file; its folder is kept as the companion styles
    // folder grant.
    void importCustomStyleFile();
    // "From Lumetta…": the import sheet when the companion's styles are
    // found, else the companion panel.
    void importFromLumetta();
    // "Reveal": the Custom Styles folder in the file manager, made first
    // when missing.
    void revealCustomStylesFolder();
    // A companion styles folder (listed in the import sheet) or one CSS
    // file (imported).
    void importFromCompanionApp();
    // Copies one style sheet into Custom Styles and selects the copy; the
    // copy is made off the main thread, and the form shows its path or the
    // error once it is done.
    void importStyleCandidate(const std::filesystem::path &url);
    void grantSlotFolder(LTQLLocalImageAccess::Slot slot);
    void revokeSlotFolder(LTQLLocalImageAccess::Slot slot);
    // "Add Folder…": a grant under a key of its own.
    void addImageFolder();
    void revokeGrantedFolder(const LTQLLocalImageAccess::GrantedFolder &folder);

private:
    Node processorTab();
    Node previewTab();
    Node aboutTab();
    Node customStyleSection();
    Node localImagesSection();
    Node importSheet();
    Node diagnosticsSheet();
    // Shows a style sheet that was just selected or imported.
    void showChosenStyle(const std::string &path);
    // Grants the folder chosen in `panel` under `key` (none: a key of its own).
    void grantFolder(platform::ui::OpenPanel &panel, std::optional<std::string> key);

    // The views of the sheets while they are shown; a pass without the
    // sheet lets its view go, so a new presentation starts a new one.
    std::shared_ptr<LumettaStyleImportSheet> importSheet_;
    std::shared_ptr<DiagnosticsView> diagnosticsView_;
};
