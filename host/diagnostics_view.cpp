/*
 * Builds the diagnostics sheet from a few observable values and carries out what its buttons ask
 * for. body() reads the report, the running flag, the chosen sample, the pasted text and the
 * status message, and the handlers change them through set(). A report comes either from a live
 * run, which works on a background queue and delivers its result on the main queue, or from pasted
 * text, which is analyzed directly; both end in the same report value. The copy handlers share one
 * helper that fills the pasteboard and leaves a status message. The view must be owned by a
 * shared_ptr, because its handlers and the background run take pointers to it from itself.
 */
#include "host/diagnostics_view.h"

#include <utility>
#include <vector>

#include "host/diagnostics_report.h"
#include "host/diagnostics_text.h"
#include "platform/queues.h"
#include "platform/ui/form_runtime.h"
#include "platform/ui/main_thread.h"
#include "platform/ui/open_panel.h"
#include "platform/unicode.h"

namespace ui = platform::ui::form;
namespace fs = std::filesystem;
using namespace LTQLDiagnostics;

namespace {

// A group box whose content is a leading stack with the given spacing.
ui::Node section(std::string label, std::vector<ui::Node> content, double spacing) {
    return ui::Group(std::move(label), {ui::VStack(std::move(content), ui::Alignment::leading,
                                                   spacing)});
}

ui::Node caption(std::string text, ui::Tone tone = ui::Tone::secondary) {
    return ui::Caption(std::move(text)).withTone(tone);
}

struct PeerLook {
    const char *word;
    ui::Tone tone;
};

// Orange marks each peer that is registered and not ignored, since such a peer can still compete
// for the previews. A peer without a registration gets a wording of its own, so it is not mistaken
// for an ignored one.
PeerLook peerLook(const std::optional<ExtensionHit> &hit) {
    if (!hit) return {"Not registered", ui::Tone::secondary};
    switch (hit->state) {
        case RegistrationState::enabled: return {"Enabled (+)", ui::Tone::orange};
        case RegistrationState::disabled: return {"Ignored (\u2212)", ui::Tone::secondary};
        case RegistrationState::unknown: return {"Registered (not ignored)", ui::Tone::orange};
    }
    // Reached only with a value outside the enumerators. As the switch has no default, a compiler
    // that checks enum switches can point out a newly added state.
    return {"", ui::Tone::secondary};
}

// The separator depends on the text so far, not on the position, so empty parts at the front leave
// no separator behind: {"", "a"} gives "a".
std::string joined(const std::vector<std::string> &parts, std::string_view separator) {
    std::string out;
    for (const std::string &part : parts) {
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

}  // namespace

// The minimum width of 120 for the label lets the values of rows placed under each other start in
// one column, as long as the labels fit in it.
ui::Node diagnosticsRow(std::string label, std::string value) {
    return ui::HStack({ui::Text(std::move(label)).withTone(ui::Tone::secondary).withMinSize(120, 0),
                       ui::Text(std::move(value)).withSelectable()},
                      ui::Alignment::leading, 8);
}

// The owning shared_ptr must exist before body() or runDiagnostics() is used. Without it
// shared_from_this throws, and weak_from_this gives an empty pointer, so a live result would be
// dropped.
std::shared_ptr<DiagnosticsView> DiagnosticsView::make(std::function<void()> dismiss) {
    return std::shared_ptr<DiagnosticsView>(new DiagnosticsView(std::move(dismiss)));
}

// ---- Body --------------------------------------------------------------------

// The controls hold the view: a click that arrives after the sheet let go of
// it still finds it.
std::function<void()> DiagnosticsView::action(void (DiagnosticsView::*member)()) {
    // The returned function keeps the view alive for as long as it exists itself. Storing one
    // inside the view would therefore form a cycle that is never freed.
    return [self = shared_from_this(), member] { ((*self).*member)(); };
}

ui::Node DiagnosticsView::body() {
    std::vector<ui::Node> items;
    // The running flag does not hide an existing report: during a repeated run the old report
    // stays below the progress line. The introductory text appears only when there is neither a
    // run nor a report.
    if (isRunning.get()) items.push_back(ui::ProgressView("Running diagnostics…"));
    if (const std::optional<Report> &shown = report.get()) {
        const Report &current = *shown;
        items.push_back(verdictSection(current));
        if (current.registrationSource == RegistrationSource::unavailable) {
            items.push_back(pluginkitDataSection());
        }
        if (hasPluginkitData(current)) {
            items.push_back(ownPreviewSection(current));
            items.push_back(peersSection(current));
        }
        items.push_back(sampleFileSection(current));
        items.push_back(actionsSection(current));
    } else if (!isRunning.get()) {
        items.push_back(ui::Text("Checks PluginKit registration, known Markdown Quick Look "
                                 "conflicts, and an optional sample file UTI.")
                            .withTone(ui::Tone::secondary));
    }
    if (const std::optional<std::string> &message = statusMessage.get()) {
        items.push_back(caption(*message));
    }
    // The form's own margin is the content's padding.
    return ui::VStack({header(), ui::Divider(),
                       ui::Form({ui::VStack(std::move(items), ui::Alignment::leading, 16)})},
                      ui::Alignment::leading, 0)
        .withMinSize(520, 480)
        .withIdealSize(560, 620)
        .onAppear(action(&DiagnosticsView::startIfNoReport));
}

ui::Node DiagnosticsView::header() {
    // Run Again is disabled during a run, so this button cannot start a second one on top of it.
    // Done remains usable; a result that arrives after the view is gone is dropped.
    return ui::HStack(
               {ui::Text("Diagnose Quick Look").withFont(ui::Font::title), ui::Spacer(),
                ui::Button("Run Again", action(&DiagnosticsView::runDiagnostics)).disabled(isRunning.get()),
                ui::Button("Done",
                           [dismiss = dismiss_] {
                               // The callback is captured by itself, so this button does not hold
                               // the view. Calling an empty std::function would throw, hence the
                               // test.
                               if (dismiss) dismiss();
                           })
                    .withKey(ui::KeyEquivalent::escapeKey)},
               ui::Alignment::center, 8)
        .withPadding(14);
}

ui::Node DiagnosticsView::verdictSection(const Report &current) {
    const bool hasData = hasPluginkitData(current);
    std::vector<ui::Node> content;
    content.push_back(ui::Text(diagnosticsSummary(current)).withSelectable());
    if (current.registrationSource == RegistrationSource::pasted) {
        content.push_back(caption("Based on pasted Terminal output."));
    }
    // The error explains why there is no listing, so it is left out once there is data to judge.
    // The full report text prints it in either case.
    if (current.pluginkitError && !hasData) {
        content.push_back(caption(*current.pluginkitError).withSelectable());
    }
    return section(hasData ? "Verdict" : "Next step", std::move(content), 8);
}

ui::Node DiagnosticsView::pluginkitDataSection() {
    const std::string &pasted = pastedOutput.get();
    std::vector<ui::Node> analyzeRow;
    // Text of nothing but blanks and line feeds cannot be analyzed but can still be cleared: with
    // a single space in the field this button is disabled while Clear Paste is shown.
    analyzeRow.push_back(ui::Button("Analyze Pasted Output", action(&DiagnosticsView::analyzePastedOutput))
                             .disabled(platform::trim_whitespace_and_newlines(pasted).empty())
                             .withKey(ui::KeyEquivalent::returnKey));
    if (!pasted.empty()) {
        analyzeRow.push_back(ui::Button("Clear Paste", action(&DiagnosticsView::clearPastedOutput)));
    }
    // Without a clipboard tool the command only prints what it finds.
    std::string advice = "Run this command in Terminal, then come back here and hit Ctrl+V in the "
                         "field below.";
    // This condition has to match terminalCommand, which pipes into the clipboard tool only when
    // pluginkit was found as well. Otherwise the advice would promise a copy that the command does
    // not make.
    if (terminalTools_.clipboard && terminalTools_.pluginkit) {
        advice += " Results of the command will be automatically copied to the clipboard.";
    }
    return section(
        "Get PluginKit data",
        {caption(std::move(advice)),
         ui::HStack({ui::Button("Copy Terminal Command", action(&DiagnosticsView::copyTerminalCommand)),
                     ui::Button("Copy Full Script…", action(&DiagnosticsView::copyFullScript))}),
         ui::TextEditor(pastedOutput.binding()).withFont(ui::Font::monospaced).withMinSize(0, 120),
         ui::HStack(std::move(analyzeRow))},
        10);
}

ui::Node DiagnosticsView::ownPreviewSection(const Report &current) {
    const bool registered = !current.ourHits.empty();
    const bool nonApplications = isNonApplicationsBuild(current);
    std::vector<ui::Node> content;
    content.push_back(diagnosticsRow("Registered", registered ? "Yes" : "No"));
    // Enabled looks at all own registrations, not just the first. The dash means that nothing is
    // registered, so the question does not arise.
    content.push_back(diagnosticsRow("Enabled", hasEnabledOwnHit(current) ? "Yes (+)"
                                                : registered ? "No (\u2212)"
                                                             : "\u2014"));
    if (registered) {
        // The list is sorted by ownHitPrecedes, so its front is the registration that matters
        // most, and its version and path are the ones shown. The enclosing test makes front()
        // valid.
        const ExtensionHit &best = current.ourHits.front();
        if (best.version) content.push_back(diagnosticsRow("Version", *best.version));
        if (best.path) {
            content.push_back(
                caption(*best.path, nonApplications ? ui::Tone::orange : ui::Tone::secondary)
                    .withSelectable());
        }
    }
    // Needs no check for a registration of its own, because isNonApplicationsBuild is false
    // without a registration or a path.
    if (nonApplications) {
        content.push_back(caption("PluginKit path looks like a debug or non-Applications build. "
                                  "Install to /Applications for Finder.",
                                  ui::Tone::orange));
    }
    return section("Lumetta Quick Look Preview", std::move(content), 8);
}

ui::Node DiagnosticsView::peersSection(const Report &current) {
    std::vector<ui::Node> content;
    content.push_back(
        caption("Ignoring a peer disables all of its Quick Look types, not Markdown alone."));
    for (const PeerStatus &status : current.peers) {
        content.push_back(peerRow(status));
        // The divider goes between rows, not after the last one. The last row is recognized by its
        // identifier, so the identifiers in the peer table must differ: an earlier row sharing the
        // last one's would lose its divider.
        if (status.peer.id != current.peers.back().peer.id) content.push_back(ui::Divider());
    }
    return section("Known Markdown Quick Look peers", std::move(content), 10);
}

ui::Node DiagnosticsView::peerRow(const PeerStatus &status) {
    const PeerLook look = peerLook(status.hit);
    std::vector<ui::Node> content;
    content.push_back(ui::HStack({ui::Text(status.peer.displayName), ui::Spacer(),
                                  caption(look.word, look.tone)},
                                 ui::Alignment::leading));
    content.push_back(caption(status.peer.id, ui::Tone::tertiary).withSelectable());
    // The same condition as in activePeers, enabled or unknown, so a peer gets a button here
    // exactly when the combined commands would ignore it too.
    if (status.hit && status.hit->state != RegistrationState::disabled) {
        if (status.peer.ignoreCaveat) content.push_back(caption(*status.peer.ignoreCaveat, ui::Tone::orange));
        // The status is captured by value, because the report it comes from may be replaced before
        // the click.
        content.push_back(ui::Button("Copy ignore commands for " + status.peer.displayName,
                                     [self = shared_from_this(), status] { self->copyPeerIgnoreCommands(status); }));
    }
    return ui::VStack(std::move(content), ui::Alignment::leading, 4).withId(status.peer.id);
}

ui::Node DiagnosticsView::sampleFileSection(const Report &current) {
    std::vector<ui::Node> buttons;
    buttons.push_back(ui::Button("Choose Sample…", action(&DiagnosticsView::chooseSampleFile)));
    // The buttons follow the user's current choice, while the rows below follow the report. The
    // two can differ while a run with a newly chosen sample is still under way.
    if (sampleURL.get()) buttons.push_back(ui::Button("Clear", action(&DiagnosticsView::clearSampleFile)));
    std::vector<ui::Node> content;
    content.push_back(ui::HStack(std::move(buttons)));
    if (!current.sample) {
        content.push_back(caption("Pick a .md (or other) file to see its content type and whether "
                                  "Lumetta claims it — works without pluginkit."));
    } else {
        const SampleFileInfo &sample = *current.sample;
        content.push_back(diagnosticsRow("Path", sample.path));
        content.push_back(diagnosticsRow("UTI", sample.contentType.value_or("(unknown)")));
        content.push_back(diagnosticsRow("Lumetta claims it", sample.weClaimContentType ? "Yes" : "No"));
        if (!sample.typeTree.empty()) {
            content.push_back(caption(joined(sample.typeTree, " \u2192 ")).withSelectable());
        }
    }
    return section("Sample file (optional)", std::move(content), 8);
}

ui::Node DiagnosticsView::actionsSection(const Report &current) {
    std::vector<ui::Node> content;
    // The report is copied into the handler: the reference is good only while the body is being
    // built, and a later run may replace the report. The click copies the report this button was
    // built for.
    content.push_back(ui::Button("Copy Full Report", [self = shared_from_this(), current] { self->copyFullReport(current); }));
    // Without a listing no peer is known to be registered, so the commands would ignore nobody.
    if (hasPluginkitData(current)) {
        content.push_back(ui::Button("Copy Prefer Lumetta + Ignore Peers",
                                     [self = shared_from_this(), current] { self->copyPreferIgnoreCommands(current); }));
    }
    content.push_back(ui::Button("Open Troubleshooting…", openTroubleshootingPage));
    content.push_back(ui::Button("Get Quick Look Wendlow…", openWendlowDownloadPage));
    if (wendlowAppURL()) content.push_back(ui::Button("Open Quick Look Wendlow…", openWendlowApp));
    content.push_back(ui::Button("Open System Settings Extensions…", openExtensionsSettings));
    content.push_back(caption("System Settings → General → Login Items & Extensions → Quick Look "
                              "(wording varies by macOS)."));
    return section("Actions", std::move(content), 10);
}

// ---- Live run ----------------------------------------------------------------

void DiagnosticsView::startIfNoReport() {
    // Appearing again does not start a new run once there is a report, so an analysis of pasted
    // text is not replaced just because the view is shown once more.
    if (!report.get()) runDiagnostics();
}

void DiagnosticsView::runDiagnostics() {
    // Set before the work is queued, so the progress line and the disabled button do not wait for
    // the background queue. The old status message goes too, as it belongs to an earlier action.
    isRunning.set(true);
    statusMessage.set(std::nullopt);
    // The sample is copied here, so the background task never reads the view's values. The same
    // copy travels on to applyLiveRunResult, which may need it to rebuild a report.
    const std::optional<fs::path> sample = sampleURL.get();
    // The weak pointer lets the view be freed during a run, which may last as long as
    // pluginkitTimeLimit allows. pluginkit has to be started away from the main thread, or the
    // window would freeze for that time.
    platform::GlobalQueue::shared().async([view = weak_from_this(), sample] {
        Report result = runLiveDiagnostics(sample);
        // The view's values are changed only after this hop to the main queue. mutable lets the
        // captured report be moved on; in a const closure the move would become a copy.
        platform::ui::asyncOnMainQueue([view, result = std::move(result), sample]() mutable {
            // The sheet may have closed meanwhile: then nothing is left to update.
            if (const std::shared_ptr<DiagnosticsView> shown = view.lock()) {
                shown->applyLiveRunResult(std::move(result), sample);
            }
        });
    });
}

void DiagnosticsView::applyLiveRunResult(Report newReport, std::optional<fs::path> sample) {
    const std::optional<Report> &current = report.get();
    // Applies when the run failed but the report on screen has a listing. For example, after a
    // paste is analyzed on a machine without pluginkit, Run Again finds nothing; the old listing
    // is then judged afresh with the run's sample, so a change of sample still shows.
    if (!hasPluginkitData(newReport) && current && hasPluginkitData(*current)) {
        // Keep the pluginkit text on screen rather than a failed run's advice.
        report.set(parsePastedPluginkitOutput(current->rawPluginkitOutput, sample).report);
    } else {
        report.set(std::move(newReport));
    }
    // Cleared after the report is set, so there is no moment with neither progress nor report.
    // Both branches must reach this line, or Run Again would stay disabled.
    isRunning.set(false);
}

// ---- Pasted output and sample ------------------------------------------------

void DiagnosticsView::analyzePastedOutput() {
    // The report is replaced even when no registration line was found. Its source is then
    // unavailable, so the paste field stays on screen with its text, ready to be corrected.
    PastedAnalysis analysis = parsePastedPluginkitOutput(pastedOutput.get(), sampleURL.get());
    report.set(std::move(analysis.report));
    // Moving the report out does not touch the count, which is a plain number beside it. It also
    // picks the wording below: "1 extension line", but "3 extension lines".
    const std::size_t count = analysis.registrationCount;
    if (count == 0) {
        statusMessage.set("No pluginkit extension lines found. Paste the full output of the "
                          "pluginkit command (not just echo headers).");
    } else {
        statusMessage.set("Analyzed " + std::to_string(count) + " extension line" +
                          (count == 1 ? "" : "s") + " from Terminal.");
    }
}

// Empties only the field; a report already made from the text stays on screen.
void DiagnosticsView::clearPastedOutput() { pastedOutput.set(""); }

void DiagnosticsView::chooseSampleFile() {
    platform::ui::OpenPanel panel;
    panel.canChooseFiles = true;
    panel.canChooseDirectories = false;
    panel.allowsMultipleSelection = false;
    panel.message = "Choose a file to inspect its UTI (Markdown recommended).";
    panel.prompt = "Inspect";
    // Cancelling leaves the old sample and its report as they are, and no run is started.
    if (panel.runModal() != platform::ui::ModalResponse::OK || !panel.url()) return;
    // The new choice must be stored before the refresh, which takes the sample from sampleURL and
    // not from an argument. Clearing the sample keeps the same order.
    sampleURL.set(*panel.url());
    refreshAfterSampleChange();
}

void DiagnosticsView::clearSampleFile() {
    sampleURL.set(std::nullopt);
    refreshAfterSampleChange();
}

void DiagnosticsView::refreshAfterSampleChange() {
    const std::optional<Report> &current = report.get();
    // A pasted listing is judged again from its own text, since a live run might not be able to
    // produce it. In the other cases, with no report yet or with one not made from a paste,
    // pluginkit is run again.
    if (!current || current->registrationSource != RegistrationSource::pasted) {
        return runDiagnostics();
    }
    PastedAnalysis analysis = parsePastedPluginkitOutput(current->rawPluginkitOutput, sampleURL.get());
    // The analysis is complete before the old report is replaced, because the text it read belongs
    // to that old report.
    report.set(std::move(analysis.report));
    if (analysis.registrationCount == 0) {
        statusMessage.set("No pluginkit lines in pasted text.");
    } else {
        statusMessage.set(std::nullopt);
    }
}

// ---- Copies --------------------------------------------------------------------

void DiagnosticsView::copy(std::string text, std::string message) {
    // The old contents are cleared before the new text is written, and the message comes last. It
    // replaces the previous one, so the sheet names only the latest copy.
    ui::Pasteboard &pasteboard = ui::Pasteboard::general();
    pasteboard.clearContents();
    pasteboard.setString(std::move(text));
    statusMessage.set(std::move(message));
}

void DiagnosticsView::copyTerminalCommand() {
    // Uses the same tools value as the advice above the paste field, so the promise of an
    // automatic copy and the copied command agree.
    copy(LTQLDiagnostics::terminalCommand(terminalTools_),
         "Copied Terminal command. Run it, then press Ctrl+V below.");
}

void DiagnosticsView::copyFullScript() {
    copy(terminalDiagnosticsScript(terminalTools_), "Copied full diagnostics script.");
}

void DiagnosticsView::copyFullReport(const Report &shown) {
    // The text is composed at the click, and so is the lookup of the system's name, which reads a
    // small file on the calling thread.
    copy(diagnosticsReportText(shown), "Copied full diagnostics report.");
}

void DiagnosticsView::copyPreferIgnoreCommands(const Report &shown) {
    copy(preferIgnoreCommands(shown),
         "Copied prefer/ignore Terminal commands. Paste into Terminal to run.");
}

void DiagnosticsView::copyPeerIgnoreCommands(const PeerStatus &status) {
    copy(peerIgnoreCommands(status.peer.id),
         "Copied Terminal commands for " + status.peer.displayName + ".");
}

std::string DiagnosticsView::peerIgnoreCommands(std::string_view peerID) {
    // Each command is on its own line and not joined with &&, so a failing one does not stop the
    // rest. Unlike the combined commands, this names the preferred identifier whatever is
    // registered, and the text has no final line feed. For the peer a.b the first line is
    // pluginkit -e ignore -i a.b.
    return "pluginkit -e ignore -i " + std::string(peerID) + "\npluginkit -e use -i " +
           std::string(preferredOwnExtensionBundleID) +
           "\nkillall quicklookd QuickLookUIService 2>/dev/null\nqlmanage -r cache";
}
