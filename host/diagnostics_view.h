// The diagnostics window, shown as a sheet over the settings form: a check
// of our preview extension's registration (run live through pluginkit, or
// from Terminal output the user pasted), the known rival previewers, an
// optional sample file's type, and buttons that copy Terminal commands and
// reports or open pages, the Wendlow tool and the extensions settings. It
// changes nothing on the system but the pasteboard.
//
// The view lives as long as its sheet is shown and keeps its state in its
// own cells; a new presentation starts from nothing again. A live run
// reads pluginkit on the global queue and hands its result back to the
// main queue through a weak handle, so a run that ends after the sheet
// closed finds no view and changes nothing.
//
// Main thread only, but for the background half of a live run.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/diagnostics.h"
#include "host/diagnostics_text.h"
#include "platform/ui/form.h"

namespace LTQLHost {
// Posted by the Help menu's "Diagnose Quick Look…"; the settings form
// answers it by showing the diagnostics.
inline constexpr std::string_view kShowDiagnosticsNotification = "LTQLShowDiagnostics";
}  // namespace LTQLHost

class DiagnosticsView : public platform::ui::form::View,
                        public std::enable_shared_from_this<DiagnosticsView> {
public:
    using Node = platform::ui::form::Node;
    using Report = LTQLDiagnostics::Report;
    template <class T>
    using State = platform::ui::form::State<T>;

    // A new window; `dismiss` closes its sheet. Shared, so that a live run
    // can hold it weakly.
    static std::shared_ptr<DiagnosticsView> make(std::function<void()> dismiss = {});

    Node body() override;

    // ---- State ----
    State<std::optional<Report>> report;
    State<bool> isRunning{false};
    State<std::optional<std::filesystem::path>> sampleURL;
    State<std::optional<std::string>> statusMessage;
    State<std::string> pastedOutput;

    // ---- Actions ----
    // Run when the window is shown: a live run unless a report is shown.
    void startIfNoReport();
    // "Run Again": starts a live run with the current sample; runs are not
    // serialised.
    void runDiagnostics();
    // The main-queue half of a live run. A failed run keeps pluginkit text
    // already shown, re-read as pasted with this run's sample.
    void applyLiveRunResult(Report newReport, std::optional<std::filesystem::path> sample);
    void analyzePastedOutput();
    void clearPastedOutput();
    void chooseSampleFile();
    void clearSampleFile();
    void refreshAfterSampleChange();
    void copyTerminalCommand();
    void copyFullScript();
    void copyFullReport(const Report &report);
    void copyPreferIgnoreCommands(const Report &report);
    void copyPeerIgnoreCommands(const LTQLDiagnostics::PeerStatus &status);

    // The four lines that ignore one peer and prefer our extension, joined
    // by line feeds without a final one.
    static std::string peerIgnoreCommands(std::string_view peerID);

private:
    explicit DiagnosticsView(std::function<void()> dismiss)
        : dismiss_(std::move(dismiss)), terminalTools_(LTQLDiagnostics::terminalToolsOfThisSystem()) {}

    void copy(std::string text, std::string message);
    std::function<void()> action(void (DiagnosticsView::*member)());

    Node header();
    Node verdictSection(const Report &report);
    Node pluginkitDataSection();
    Node ownPreviewSection(const Report &report);
    Node peersSection(const Report &report);
    Node peerRow(const LTQLDiagnostics::PeerStatus &status);
    Node sampleFileSection(const Report &report);
    Node actionsSection(const Report &report);

    std::function<void()> dismiss_;
    // What the Terminal texts call, looked up once per presentation.
    LTQLDiagnostics::TerminalTools terminalTools_;
};

// The two-column row of the own-preview and sample sections: the label in
// a column 120 points wide, then the value, selectable.
platform::ui::form::Node diagnosticsRow(std::string label, std::string value);
