// The diagnostics window on the headless form runtime: live runs through a
// pluginkit stand-in, pasted Terminal output, the own-preview and peer
// sections, the sample file, the copies, the links and dismissing it.
#include "host/diagnostics_view.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/diagnostics.h"
#include "host/diagnostics_report.h"
#include "host/diagnostics_text.h"
#include "platform/queues.h"
#include "platform/ui/form_runtime.h"
#include "platform/ui/open_panel.h"
#include "platform/workspace.h"
#include "eventually.h"
#include "scoped_env.h"
#include "temp_folder.h"
#include "ui_test_queue.h"

namespace {

namespace fs = std::filesystem;
namespace ui = platform::ui::form;
namespace diagnostics = LTQLDiagnostics;
using diagnostics::RegistrationSource;
using platform::RecordingWorkspace;
using namespace std::chrono_literals;

constexpr std::string_view kDirect = "com.corbelworks.LumettaQuickLook-direct.preview";
constexpr std::string_view kAppPath =
    "/Applications/LumettaQuickLook.app/Contents/PlugIns/LumettaQuickLookPreview.appex";
// Lies outside /Applications, which is what makes the own-preview section show the path in orange
// together with the debug-build warning.
constexpr std::string_view kBuildPath =
    "/home/dev/src/lumetta/build/Debug/LumettaQuickLook.app/Contents/PlugIns/"
    "LumettaQuickLookPreview.appex";
// Neither one of our extensions nor a known peer. Its line still counts towards the number of
// analyzed lines, which is why the three-line paste below includes it.
constexpr std::string_view kImagePreview = "com.apple.QuickLookThumbnailing.ImageExtension";

constexpr std::string_view kAnalyze = "Analyze Pasted Output";
constexpr std::string_view kPreferIgnore = "Copy Prefer Lumetta + Ignore Peers";
constexpr std::string_view kDebugBuildWarning =
    "PluginKit path looks like a debug or non-Applications build. Install to /Applications for "
    "Finder.";
constexpr std::string_view kNoLinesStatus =
    "No pluginkit extension lines found. Paste the full output of the pluginkit command (not "
    "just echo headers).";

// One line as pluginkit prints it with -v: mark, identifier(version), UUID,
// registration date, path.
std::string registryLine(std::string_view mark, std::string_view identifier,
                         std::string_view path, std::string_view version = "1.0") {
    // Tabs separate the identifier with its version, the UUID, the date and the path, and the
    // newline lets calls be joined into a listing. registryLine("+", "a.b", "/x") starts with "+
    // a.b(1.0)" and ends with "/x". The UUID and date are the same on every line, so extensions
    // are told apart by identifier.
    return std::string(mark) + "    " + std::string(identifier) + "(" + std::string(version) +
           ")\t5E0C7A12-93B4-4F1D-A6C8-2B7D9E4F1A30\t2025-01-30 08:12:44 +0000\t" +
           std::string(path) + "\n";
}

std::string ownLine(std::string_view mark = "+", std::string_view path = kAppPath) {
    return registryLine(mark, kDirect, path, "3.2");
}

// The Terminal command where pluginkit cannot be found.
constexpr std::string_view kNothingToQuery =
    "echo \"pluginkit is not available on this system, so there are no Quick Look registrations "
    "to query.\"";
constexpr std::string_view kAutomaticCopy =
    "Results of the command will be automatically copied to the clipboard.";

// What the echo lines of the Terminal script print around the listings.
const std::string kEchoHeaders =
    "\n=== Filtered Markdown peers (optional) ===\n"
    "\n=== Enabled (+) preview extensions ===\n"
    "(none)\n"
    "\n=== Running Quick Look processes (check for .appex paths) ===\n"
    "\nTip: Come back to Lumetta Quick Look \u2192 Diagnose and press Ctrl+V in the paste "
    "field.\n"
    "Docs: https://corbelworks.example.org/ql/troubleshooting\n";

// Throws on an unknown name, so a misspelt peer ends the test at once instead of passing a null
// along. The reference points into the list from knownPeers(), which has to outlive this call.
const diagnostics::KnownPeer &peerNamed(std::string_view name) {
    for (const diagnostics::KnownPeer &peer : diagnostics::knownPeers()) {
        if (peer.displayName == name) return peer;
    }
    throw std::logic_error("no peer " + std::string(name));
}

// Display names may hold spaces, as in "/Applications/Highland
// Pro.app/Contents/PlugIns/Preview.appex", so these listings also exercise paths that cannot be
// split at blanks.
std::string peerPath(const diagnostics::KnownPeer &peer) {
    return "/Applications/" + peer.displayName + ".app/Contents/PlugIns/Preview.appex";
}

// Every node of a tree that matches, depth first.
void gather(const ui::Node &node, const std::function<bool(const ui::Node &)> &match,
            std::vector<const ui::Node *> &out) {
    // The parent is added before its children, so results come in document order and the first
    // match is the outermost one on its branch. The pointers refer to nodes of the given tree and
    // are no good once that tree is replaced.
    if (match(node)) out.push_back(&node);
    for (const ui::Node &child : node.children) gather(child, match, out);
}

std::vector<const ui::Node *> nodesIn(const ui::Node &root, ui::Kind kind) {
    std::vector<const ui::Node *> out;
    gather(root, [kind](const ui::Node &node) { return node.kind == kind; }, out);
    return out;
}

// Labels must match in full, and the first match in document order wins. A null result is how the
// tests assert that something is not shown, so a label that is out of date would make such an
// assertion pass for the wrong reason.
const ui::Node *nodeIn(const ui::Node &root, ui::Kind kind, std::string_view label) {
    for (const ui::Node *node : nodesIn(root, kind)) {
        if (node->label == label) return node;
    }
    return nullptr;
}

// The value of a two-column row ("Registered", "Path", ...) in a subtree.
std::optional<std::string> rowValue(const ui::Node &root, std::string_view label) {
    // Only a stack with exactly two children counts as a row, and the first one with this label
    // wins. Pass a group node to limit the search to one section; nullopt means that no such row
    // is shown.
    for (const ui::Node *row : nodesIn(root, ui::Kind::HStack)) {
        if (row->children.size() == 2 && row->children[0].kind == ui::Kind::Text &&
            row->children[0].label == label) {
            return row->children[1].label;
        }
    }
    return std::nullopt;
}

// The window opened over a manual main queue; pluginkit is a stand-in
// script (a missing one by default, so a run ends as unavailable at once).
class DiagnosticsViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pasteboard, the panel presenter and the application are shared by the whole process,
        // so what an earlier test left behind is replaced before the test body runs.
        ui::Pasteboard::general().clearContents();
        platform::ui::setOpenPanelPresenter(&panels_);
        usePluginkit((folder_ / "missing-pluginkit").string());
    }
    void TearDown() override {
        // The gate has to open before the wait: a gated script loops until the file exists, and
        // waitForRuns() would otherwise use up its full timeout. The presenter is unset last,
        // before the fixture's panels_ member it points to is destroyed.
        openGate();  // a stand-in still waiting ends now
        waitForRuns();
        app().closeAllWindows();
        queue_.drain();
        platform::ui::setOpenPanelPresenter(nullptr);
    }

    static ui::Application &app() { return ui::Application::shared(); }

    void usePluginkit(const std::string &program) {
        // The previous override is destroyed before the next one is built, so two overrides of the
        // same variable never overlap, even when a loop switches programs several times.
        pluginkit_.reset();
        pluginkit_.emplace("LUMETTA_PLUGINKIT", program);
    }
    std::string standIn(const std::string &script) {
        const std::string path =
            folder_.write("pluginkit-" + std::to_string(++scripts_) + ".sh", "#!/bin/sh\n" + script + "\n");
        ::chmod(path.c_str(), 0755);
        return path;
    }
    // Prints `listing` and exits 0.
    std::string listing(const std::string &text) {
        // scripts_ is raised only inside standIn(), so adding one here gives the listing the
        // number of the script that will print it: listing-1.txt goes with pluginkit-1.sh.
        const std::string file = folder_.write("listing-" + std::to_string(scripts_ + 1) + ".txt", text);
        // The text goes through a file, so tabs, quotes and line breaks in a listing need no shell
        // escaping. Only the path stands inside the quotes.
        return standIn("cat '" + file + "'");
    }
    // Prints `listing` once the test opens the gate.
    std::string gatedListing(const std::string &text) {
        // Written before the script exists, so the listing is complete by the time the gate can
        // open. The run stays under way for exactly as long as the test needs it to.
        const std::string file = folder_.write("listing-" + std::to_string(scripts_ + 1) + ".txt", text);
        return standIn("while [ ! -e '" + gate().string() + "' ]; do sleep 0.02; done\ncat '" + file + "'");
    }
    std::string failing(const std::string &message) {
        // The message goes to standard error and the exit status is 1, which is how a run picks up
        // its error text. It is placed between single quotes in the script, so it must not contain
        // one itself.
        return standIn("printf '%s\\n' '" + message + "' >&2\nexit 1");
    }
    fs::path gate() const { return folder_ / "gate"; }
    // The gate file stays in place for the rest of the test, so a gated script started after this
    // call no longer waits.
    void openGate() { folder_.write("gate", ""); }

    // Earlier windows are closed and their queued work is run first, so a loop over cases sees one
    // window at a time. Opening starts a run of its own, which may still be under way on return;
    // use openAndFinish() when the test needs its result.
    void open() {
        app().closeAllWindows();
        queue_.drain();
        view_ = DiagnosticsView::make([this] { ++dismissals_; });
        window_ = app().openWindow("Diagnostics", 560, 620, view_);
        settle();
    }
    void openAndFinish() {
        open();
        waitForRuns();
    }
    // Opens over an unavailable run and analyses `text` typed into the field.
    void openWithPasted(const std::string &text) {
        // The first run must be over before the paste, or its late result could mix with the
        // analysis. A failed ASSERT in this helper leaves only the helper, and the calling test
        // carries on.
        openAndFinish();
        paste(text);
        ASSERT_TRUE(click(kAnalyze)) << page();
    }
    void settle() {
        app().render();
        queue_.drain();
    }
    // Live runs post their results back: wait for the global queue, then
    // apply what they posted.
    void waitForRuns() {
        // The main queue is drained on each try because applying a result may start more
        // background work. A run can also post its result between that drain and the idle check,
        // so another drain follows the loop, and settle() then renders the new state.
        EXPECT_TRUE(test_support::eventually(
            [&] {
                queue_.drain();
                return platform::GlobalQueue::shared().idle();
            },
            30s));
        queue_.drain();
        settle();
    }

    static std::string page() { return ui::dump(app()); }
    const ui::Node &tree() const { return window_->tree(); }
    const ui::Node *text(std::string_view label) const { return nodeIn(tree(), ui::Kind::Text, label); }
    const ui::Node *group(std::string_view label) const { return nodeIn(tree(), ui::Kind::Group, label); }
    const ui::Node *button(std::string_view label) const {
        // The search goes through the application's controls and also finds disabled ones, so a
        // non-null result says that the button is shown, not that it can be pressed.
        const std::optional<std::string> id = app().findControl(label);
        return id ? app().find(*id) : nullptr;
    }
    const ui::Node *editor() const {
        const std::vector<const ui::Node *> editors = nodesIn(tree(), ui::Kind::TextEditor);
        return editors.empty() ? nullptr : editors.front();
    }
    bool click(std::string_view label) {
        const std::optional<std::string> id = app().findControl(label);
        // False covers both a label that is not there and a control that refuses the click, such
        // as a disabled button. The view is settled only after a successful click.
        if (!id || !app().click(*id)) return false;
        settle();
        return true;
    }
    void paste(const std::string &text) {
        const ui::Node *field = editor();
        ASSERT_NE(field, nullptr) << page();
        ASSERT_TRUE(app().type(field->id, text));
        settle();
    }
    // The status caption, as kept and as shown.
    void expectStatus(std::optional<std::string> message) {
        EXPECT_EQ(view_->statusMessage.get(), message);
        // The kept state and the rendered caption are compared separately, so a message that is
        // stored but never drawn fails. For nullopt there is no text to look for, and only the
        // state is checked.
        if (message) {
            EXPECT_NE(text(*message), nullptr) << page();
        }
    }
    // Dereferences the optional without a check, so call it only once a first run has been
    // applied. While that run is still under way there is no report.
    const diagnostics::Report &report() const { return *view_->report.get(); }

    // Members are destroyed in reverse order, so the window and the view go before the panels, the
    // environment override, the folder and the queue. The dismiss action captures the fixture and
    // raises dismissals_, which is therefore declared before view_.
    ui_test::ScopedMainQueue queue_;
    test_support::TempFolder folder_{"diagnostics-view"};
    std::optional<test_support::ScopedEnv> pluginkit_;
    platform::ui::ScriptedOpenPanelPresenter panels_;
    int scripts_ = 0;
    int dismissals_ = 0;
    std::shared_ptr<DiagnosticsView> view_;
    std::shared_ptr<ui::Window> window_;
};

// ---- Live runs -------------------------------------------------------------------

TEST_F(DiagnosticsViewTest, ShowsProgressWhileTheFirstRunIsUnderWay) {
    // The gate holds the first run open, so the progress state can be examined without racing
    // against the script.
    usePluginkit(gatedListing(ownLine()));
    open();
    const ui::Node *progress = nodeIn(tree(), ui::Kind::Progress, "Running diagnostics…");
    ASSERT_NE(progress, nullptr) << page();
    // No value means that the indicator does not claim a known fraction of the work.
    EXPECT_EQ(progress->progress, std::nullopt);
    EXPECT_EQ(text("Checks PluginKit registration, known Markdown Quick Look conflicts, and an "
                   "optional sample file UTI."),
              nullptr);
    ASSERT_NE(button("Run Again"), nullptr);
    // The button is disabled while a run is under way, and the failed click below confirms that
    // the runtime honours this, so a second run cannot be started from here.
    EXPECT_FALSE(button("Run Again")->enabled);
    EXPECT_FALSE(click("Run Again"));

    openGate();
    waitForRuns();
    EXPECT_FALSE(view_->isRunning.get());
    EXPECT_EQ(nodesIn(tree(), ui::Kind::Progress).size(), 0u) << page();
    EXPECT_TRUE(button("Run Again")->enabled);
    EXPECT_EQ(report().registrationSource, RegistrationSource::live);
    EXPECT_NE(group("Verdict"), nullptr) << page();
    EXPECT_EQ(text("Based on pasted Terminal output."), nullptr);
    EXPECT_EQ(group("Get PluginKit data"), nullptr);
}

TEST_F(DiagnosticsViewTest, UnavailableRunAsksForTerminalOutput) {
    struct Case {
        const char *name;
        std::string program;
        std::string error;
    };
    const std::string missing = (folder_ / "no-such-pluginkit").string();
    // These are two different ways to fail. A program that cannot be started yields a message
    // built from its path and the system error; one that exits with status 1 yields its standard
    // error text, without the newline that the script prints after it.
    const std::vector<Case> cases = {
        {"missing program", missing, "Could not start " + missing + ": No such file or directory"},
        {"failing program", failing("pluginkit: connection invalid"), "pluginkit: connection invalid"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        usePluginkit(c.program);
        openAndFinish();
        EXPECT_EQ(report().registrationSource, RegistrationSource::unavailable);
        const ui::Node *advice = group("Next step");
        ASSERT_NE(advice, nullptr) << page();
        EXPECT_NE(nodeIn(*advice, ui::Kind::Text, c.error), nullptr) << page();
        EXPECT_NE(group("Get PluginKit data"), nullptr);
        // The sections that interpret registrations are left out when there is no data, because an
        // empty listing would otherwise read as "nothing registered". The full report can still be
        // copied.
        EXPECT_EQ(group("Verdict"), nullptr);
        EXPECT_EQ(group("Lumetta Quick Look Preview"), nullptr);
        EXPECT_EQ(group("Known Markdown Quick Look peers"), nullptr);
        EXPECT_EQ(button(kPreferIgnore), nullptr);
        EXPECT_NE(button("Copy Full Report"), nullptr);
        EXPECT_EQ(nodesIn(tree(), ui::Kind::Progress).size(), 0u);
    }
}

TEST_F(DiagnosticsViewTest, FailedRunAfterPastedAnalysisKeepsTheData) {
    const std::string pasted = ownLine() + registryLine("+", peerNamed("Nova").id, peerPath(peerNamed("Nova")));
    openWithPasted(pasted);
    ASSERT_NE(group("Verdict"), nullptr) << page();

    // Switched only after the paste has been analyzed, so Run Again is the first run to reach this
    // program.
    usePluginkit(failing("pluginkit: connection invalid"));
    ASSERT_TRUE(click("Run Again"));
    waitForRuns();
    // A failed run must not throw away data that is already there. Source and raw text stay as
    // they were, and the new error is neither stored in the report nor shown, so the verdict keeps
    // matching the text it is based on.
    EXPECT_EQ(report().registrationSource, RegistrationSource::pasted);
    EXPECT_EQ(report().rawPluginkitOutput, pasted);
    EXPECT_EQ(report().pluginkitError, std::nullopt);
    EXPECT_NE(group("Verdict"), nullptr) << page();
    EXPECT_NE(text("Based on pasted Terminal output."), nullptr);
    EXPECT_EQ(text("pluginkit: connection invalid"), nullptr);
    EXPECT_NE(group("Lumetta Quick Look Preview"), nullptr);
    EXPECT_NE(group("Known Markdown Quick Look peers"), nullptr);
    EXPECT_NE(button("Copy ignore commands for Nova"), nullptr);
    EXPECT_FALSE(view_->isRunning.get());
}

TEST_F(DiagnosticsViewTest, FailedRunAfterLiveRunShowsTheLiveTextAsPasted) {
    const std::string live = ownLine() + registryLine("-", peerNamed("Peek").id, peerPath(peerNamed("Peek")));
    usePluginkit(listing(live));
    openAndFinish();
    ASSERT_EQ(report().registrationSource, RegistrationSource::live);
    EXPECT_EQ(text("Based on pasted Terminal output."), nullptr);

    usePluginkit(failing("pluginkit: connection invalid"));
    ASSERT_TRUE(click("Run Again"));
    waitForRuns();
    // The text survives unchanged, but it no longer comes from the latest run, so its source goes
    // from live to pasted and the caption appears. Code that relies on "live" can therefore take
    // the data to be from the last run.
    EXPECT_EQ(report().registrationSource, RegistrationSource::pasted);
    EXPECT_EQ(report().rawPluginkitOutput, live);
    EXPECT_NE(group("Verdict"), nullptr) << page();
    EXPECT_NE(text("Based on pasted Terminal output."), nullptr);
    EXPECT_NE(group("Lumetta Quick Look Preview"), nullptr);
    EXPECT_NE(group("Known Markdown Quick Look peers"), nullptr);
    EXPECT_EQ(group("Get PluginKit data"), nullptr);
}

TEST_F(DiagnosticsViewTest, ClosingDuringARunLetsTheViewGoAndAppliesNothing) {
    usePluginkit(gatedListing(ownLine()));
    open();
    ASSERT_TRUE(view_->isRunning.get());
    // Copies of the state share its cells: they outlive the view.
    const DiagnosticsView::State<std::optional<diagnostics::Report>> shownReport = view_->report;
    const DiagnosticsView::State<bool> running = view_->isRunning;
    const std::weak_ptr<DiagnosticsView> held = view_;

    // The window and the fixture each hold the view, so both have to let go. The drain then runs
    // anything still queued on the main queue before the weak pointer is checked.
    app().closeAllWindows();
    window_.reset();
    view_.reset();
    queue_.drain();
    EXPECT_TRUE(held.expired());  // the run holds it weakly only

    // Only now does the run finish, with the view already gone, so its result arrives when there
    // is nothing left to apply it to.
    openGate();
    waitForRuns();
    EXPECT_EQ(shownReport.get(), std::nullopt);
    // The flag still reads true because only the view would have cleared it. Together with the
    // empty report this shows that the late result touched no state.
    EXPECT_TRUE(running.get());
}

// ---- Pasted output ---------------------------------------------------------------

TEST_F(DiagnosticsViewTest, BlankPasteCanBeClearedButNotAnalyzed) {
    openAndFinish();
    ASSERT_NE(button(kAnalyze), nullptr) << page();
    EXPECT_FALSE(button(kAnalyze)->enabled);
    EXPECT_EQ(button("Clear Paste"), nullptr);
    // Puts a status in place, so that the last check can show that clearing the paste leaves it
    // alone.
    ASSERT_TRUE(click("Copy Terminal Command"));
    const diagnostics::Report before = report();

    // Whitespace counts as content for Clear Paste but not for analysis. The two buttons follow
    // different conditions, and this input is where they differ.
    paste("  \n ");
    EXPECT_FALSE(button(kAnalyze)->enabled) << page();
    EXPECT_FALSE(click(kAnalyze));
    ASSERT_NE(button("Clear Paste"), nullptr) << page();
    EXPECT_TRUE(button("Clear Paste")->enabled);

    ASSERT_TRUE(click("Clear Paste"));
    EXPECT_EQ(view_->pastedOutput.get(), "");
    EXPECT_EQ(editor()->text, "");
    EXPECT_EQ(button("Clear Paste"), nullptr);
    // Report equality includes the time of the run, so an equal report also means that clearing
    // did not start another run or rebuild the report.
    EXPECT_EQ(report(), before);
    EXPECT_NE(group("Next step"), nullptr);
    expectStatus("Copied Terminal command. Run it, then press Ctrl+V below.");
}

TEST_F(DiagnosticsViewTest, AnalyzingPastedOutput) {
    struct Case {
        const char *name;
        std::string text;
        bool viaReturnKey;
        std::string status;
        bool hasData;
    };
    const diagnostics::KnownPeer &nova = peerNamed("Nova");
    // The first text holds our line, Nova's and an image preview's, which makes 3; headers,
    // "(none)" and tips are not counted. The second ends in a stray "\r\n" and checks the singular
    // wording. The third has no extension line at all, so it ends as unavailable instead of as an
    // empty analysis.
    const std::vector<Case> cases = {
        {"three lines among echo headers",
         "=== pluginkit ===\n" + ownLine() + kEchoHeaders + registryLine("+", nova.id, peerPath(nova)) +
             registryLine("+", kImagePreview, "/System/Library/Frameworks/QuickLookThumbnailing.framework/"
                                              "Versions/A/PlugIns/ImageExtension.appex"),
         false, "Analyzed 3 extension lines from Terminal.", true},
        {"one line, Return", ownLine() + "\r\n", true, "Analyzed 1 extension line from Terminal.", true},
        {"echo headers only", kEchoHeaders, false, std::string(kNoLinesStatus), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        openAndFinish();
        paste(c.text);
        if (c.viaReturnKey) {
            // Return has to do the same as the Analyze button, so both paths share the checks
            // below.
            ASSERT_TRUE(app().pressKey(ui::KeyEquivalent::returnKey));
            settle();
        } else {
            ASSERT_TRUE(click(kAnalyze));
        }
        expectStatus(c.status);
        EXPECT_FALSE(view_->isRunning.get());
        if (c.hasData) {
            EXPECT_EQ(report().registrationSource, RegistrationSource::pasted);
            const ui::Node *verdict = group("Verdict");
            ASSERT_NE(verdict, nullptr) << page();
            EXPECT_NE(nodeIn(*verdict, ui::Kind::Text, "Based on pasted Terminal output."), nullptr);
            EXPECT_NE(group("Lumetta Quick Look Preview"), nullptr);
            EXPECT_NE(group("Known Markdown Quick Look peers"), nullptr);
            EXPECT_EQ(group("Get PluginKit data"), nullptr);
            EXPECT_NE(button(kPreferIgnore), nullptr);
        } else {
            EXPECT_EQ(report().registrationSource, RegistrationSource::unavailable);
            const ui::Node *advice = group("Next step");
            ASSERT_NE(advice, nullptr) << page();
            // The advice in the report has a text of its own, separate from the status caption
            // checked above, and both must explain why nothing was analyzed.
            EXPECT_NE(nodeIn(*advice, ui::Kind::Text, diagnostics::noPastedRegistrationsError), nullptr);
            EXPECT_EQ(group("Verdict"), nullptr);
            EXPECT_NE(group("Get PluginKit data"), nullptr);
            EXPECT_EQ(group("Known Markdown Quick Look peers"), nullptr);
            EXPECT_EQ(button(kPreferIgnore), nullptr);
            EXPECT_EQ(editor()->text, c.text);  // still there to be fixed
        }
    }
}

// ---- Own preview and peers -----------------------------------------------------------

TEST_F(DiagnosticsViewTest, OwnPreviewSection) {
    struct Case {
        const char *name;
        std::string lines;
        std::string registered;
        std::string enabled;
        std::optional<std::string> path;  // the path caption, when shown
        bool debugBuild;
    };
    const diagnostics::KnownPeer &nova = peerNamed("Nova");
    // Only a "+" counts as enabled for our own extension, so an unmarked line reads "No" although
    // it is registered; an unmarked peer, by contrast, is treated as active. The last case lists
    // only Nova: the report then has data and the section is shown, but without a version or path.
    const std::vector<Case> cases = {
        {"enabled in /Applications", ownLine("+"), "Yes", "Yes (+)", std::string(kAppPath), false},
        {"ignored in /Applications", ownLine("-"), "Yes", "No (\u2212)", std::string(kAppPath), false},
        {"enabled build", ownLine("+", kBuildPath), "Yes", "Yes (+)", std::string(kBuildPath), true},
        {"unmarked build", ownLine("", kBuildPath), "Yes", "No (\u2212)", std::string(kBuildPath), true},
        {"not registered", registryLine("+", nova.id, peerPath(nova)), "No", "\u2014", std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        openWithPasted(c.lines);
        const ui::Node *own = group("Lumetta Quick Look Preview");
        ASSERT_NE(own, nullptr) << page();
        EXPECT_EQ(rowValue(*own, "Registered"), c.registered);
        EXPECT_EQ(rowValue(*own, "Enabled"), c.enabled);
        EXPECT_EQ(rowValue(*own, "Version"), c.path ? std::optional<std::string>("3.2") : std::nullopt);
        if (c.path) {
            const ui::Node *path = nodeIn(*own, ui::Kind::Text, *c.path);
            ASSERT_NE(path, nullptr) << page();
            // The tone and the warning below follow from the path alone. The unmarked build gets
            // both of them although it is not enabled.
            EXPECT_EQ(path->tone, c.debugBuild ? ui::Tone::orange : ui::Tone::secondary);
            EXPECT_TRUE(path->selectable);
        }
        const ui::Node *warning = nodeIn(*own, ui::Kind::Text, kDebugBuildWarning);
        EXPECT_EQ(warning != nullptr, c.debugBuild) << page();
        if (warning) {
            EXPECT_EQ(warning->tone, ui::Tone::orange);
        }
    }
}

TEST_F(DiagnosticsViewTest, PeerRowsAreSeparatedByDividers) {
    openWithPasted(ownLine());
    const ui::Node *peers = group("Known Markdown Quick Look peers");
    ASSERT_NE(peers, nullptr) << page();
    ASSERT_EQ(peers->children.size(), 1u);
    std::vector<std::string> shape;
    // Reduces the section to a list of short names, so that order and separators can be compared
    // in one step and a failure prints the whole layout.
    for (const ui::Node &child : peers->children.front().children) {
        if (child.kind == ui::Kind::Divider) {
            shape.push_back("Divider");
        } else if (child.kind == ui::Kind::VStack) {
            // A row is recognised by the last segment of its node id, which is the peer's
            // identifier. This works because those identifiers contain no slash.
            shape.push_back(child.id.substr(child.id.rfind('/') + 1));
        } else {
            shape.push_back(child.label);
        }
    }
    std::vector<std::string> expected = {
        "Ignoring a peer disables all of its Quick Look types, not Markdown alone."};
    for (const diagnostics::KnownPeer &peer : diagnostics::knownPeers()) {
        // The list starts with the caption alone, so the size exceeds 1 only once a peer has been
        // added. Dividers thus stand between rows and not before the first or after the last: five
        // peers give four dividers and ten entries in all.
        if (expected.size() > 1) expected.push_back("Divider");
        expected.push_back(peer.id);
    }
    EXPECT_EQ(shape, expected);
}

TEST_F(DiagnosticsViewTest, PeerRowShowsItsState) {
    struct Case {
        const char *peer;
        std::optional<std::string> mark;  // nullopt: not listed
        std::string word;
        ui::Tone tone;
        bool active;  // the copy button, and the caveat of a peer that has one
    };
    // A peer counts as active when it is registered and not marked "-". Highland Pro and Nova
    // appear in both active and inactive cases because they are the peers with a caveat, which
    // must come and go along with the copy button.
    const std::vector<Case> cases = {
        {"Highland Pro", std::nullopt, "Not registered", ui::Tone::secondary, false},
        {"QLMarkdown", "+", "Enabled (+)", ui::Tone::orange, true},
        {"Peek", "-", "Ignored (\u2212)", ui::Tone::secondary, false},
        {"Folder Quick Look", "", "Registered (not ignored)", ui::Tone::orange, true},
        {"Highland Pro", "+", "Enabled (+)", ui::Tone::orange, true},
        {"Highland Pro", "-", "Ignored (\u2212)", ui::Tone::secondary, false},
        {"Nova", "", "Registered (not ignored)", ui::Tone::orange, true},
        {"Nova", "-", "Ignored (\u2212)", ui::Tone::secondary, false},
    };
    const std::vector<std::string> words = {"Not registered", "Enabled (+)", "Ignored (\u2212)",
                                            "Registered (not ignored)"};
    for (const Case &c : cases) {
        const diagnostics::KnownPeer &listed = peerNamed(c.peer);
        SCOPED_TRACE(std::string(c.peer) + " " + c.mark.value_or("not listed"));
        // Our own line is always included, so the report has data and the peer section is shown
        // even when the peer itself is not listed.
        openWithPasted(ownLine() + (c.mark ? registryLine(*c.mark, listed.id, peerPath(listed)) : ""));
        for (const diagnostics::KnownPeer &peer : diagnostics::knownPeers()) {
            // All peers are checked in each case, not just the listed one. The others must stay
            // "Not registered", which catches a line matched to the wrong peer.
            const bool target = peer.id == listed.id;
            const std::string word = target ? c.word : "Not registered";
            const ui::Tone tone = target ? c.tone : ui::Tone::secondary;
            const bool active = target && c.active;
            std::vector<const ui::Node *> rows;
            gather(tree(), [&](const ui::Node &node) { return node.id.ends_with("/" + peer.id); }, rows);
            ASSERT_EQ(rows.size(), 1u) << peer.id << "\n" << page();
            const ui::Node &row = *rows.front();

            std::vector<const ui::Node *> shownWords;
            // Collects every state word found in the row, so a row that shows two states at once
            // fails, which a search for the expected word alone would miss.
            gather(row,
                   [&](const ui::Node &node) {
                       return node.kind == ui::Kind::Text &&
                              std::find(words.begin(), words.end(), node.label) != words.end();
                   },
                   shownWords);
            ASSERT_EQ(shownWords.size(), 1u) << peer.displayName;
            EXPECT_EQ(shownWords.front()->label, word) << peer.displayName;
            EXPECT_EQ(shownWords.front()->tone, tone) << peer.displayName;
            EXPECT_NE(nodeIn(row, ui::Kind::Text, peer.displayName), nullptr);
            EXPECT_NE(nodeIn(row, ui::Kind::Text, peer.id), nullptr);

            EXPECT_EQ(nodeIn(row, ui::Kind::Button, "Copy ignore commands for " + peer.displayName) != nullptr,
                      active)
                << peer.displayName;
            if (peer.ignoreCaveat) {
                const ui::Node *caveat = nodeIn(row, ui::Kind::Text, *peer.ignoreCaveat);
                EXPECT_EQ(caveat != nullptr, active) << peer.displayName;
                if (caveat) {
                    EXPECT_EQ(caveat->tone, ui::Tone::orange);
                }
            }
        }
    }
}

// ---- Sample file ---------------------------------------------------------------

TEST_F(DiagnosticsViewTest, SampleOverPastedOutputIsReadWithoutARun) {
    const std::string sample = folder_.write("notes.md", "# Notes\n");
    openWithPasted(ownLine());
    expectStatus("Analyzed 1 extension line from Terminal.");
    EXPECT_EQ(button("Clear"), nullptr);

    panels_.addAnswer(sample);
    const std::optional<std::string> choose = app().findControl("Choose Sample…");
    ASSERT_TRUE(choose);
    // Clicks through the application directly, because click() would also settle the view and
    // could hide a run that started and finished in between. The next two checks have to come
    // before settle().
    ASSERT_TRUE(app().click(*choose));
    EXPECT_FALSE(view_->isRunning.get());
    EXPECT_TRUE(platform::GlobalQueue::shared().idle());
    settle();

    ASSERT_EQ(panels_.requests().size(), 1u);
    const platform::ui::OpenPanel &request = panels_.requests().front();
    EXPECT_EQ(request.message, "Choose a file to inspect its UTI (Markdown recommended).");
    EXPECT_EQ(request.prompt, "Inspect");
    EXPECT_TRUE(request.canChooseFiles);
    EXPECT_FALSE(request.canChooseDirectories);
    EXPECT_FALSE(request.allowsMultipleSelection);

    EXPECT_EQ(report().registrationSource, RegistrationSource::pasted);
    // Choosing a sample clears the earlier "Analyzed 1 extension line" message.
    expectStatus(std::nullopt);
    const ui::Node *section = group("Sample file (optional)");
    ASSERT_NE(section, nullptr) << page();
    EXPECT_EQ(rowValue(*section, "Path"), sample);
    EXPECT_EQ(rowValue(*section, "UTI"), "net.daringfireball.markdown");
    EXPECT_EQ(rowValue(*section, "Lumetta claims it"), "Yes");
    EXPECT_NE(button("Clear"), nullptr);

    // Cancelling the panel leaves everything as it was.
    ASSERT_TRUE(click("Copy Full Report"));
    const diagnostics::Report before = report();
    // The one queued answer has been used, so this second request comes back as cancelled. The
    // request count proves that the panel was really opened; the report, the chosen file and the
    // status must all stay as they were.
    ASSERT_TRUE(click("Choose Sample…"));
    EXPECT_EQ(panels_.requests().size(), 2u);
    EXPECT_FALSE(view_->isRunning.get());
    EXPECT_EQ(report(), before);
    EXPECT_EQ(view_->sampleURL.get(), fs::path(sample));
    expectStatus("Copied full diagnostics report.");

    // Clearing reads the pasted text again, still without a run.
    ASSERT_TRUE(click("Clear"));
    EXPECT_FALSE(view_->isRunning.get());
    EXPECT_EQ(view_->sampleURL.get(), std::nullopt);
    EXPECT_EQ(report().sample, std::nullopt);
    EXPECT_EQ(report().registrationSource, RegistrationSource::pasted);
    // Searches the whole window, not just the sample section. That works because our own
    // extension's path is shown as a plain caption and not as a "Path" row.
    EXPECT_EQ(rowValue(tree(), "Path"), std::nullopt);
    EXPECT_EQ(button("Clear"), nullptr);
}

TEST_F(DiagnosticsViewTest, SampleOverLiveRunRunsAgain) {
    const std::string sample = folder_.write("notes.md", "# Notes\n");
    usePluginkit(listing(ownLine()));
    openAndFinish();
    ASSERT_EQ(report().registrationSource, RegistrationSource::live);
    ASSERT_EQ(report().sample, std::nullopt);

    panels_.addAnswer(sample);
    const std::optional<std::string> choose = app().findControl("Choose Sample…");
    ASSERT_TRUE(choose);
    // A direct click again, so the running flag is read before anything is drained. Live data is
    // refreshed by a new run, whereas the pasted text in the test above is simply read again.
    ASSERT_TRUE(app().click(*choose));
    EXPECT_TRUE(view_->isRunning.get());
    waitForRuns();
    EXPECT_FALSE(view_->isRunning.get());
    EXPECT_EQ(report().registrationSource, RegistrationSource::live);
    ASSERT_TRUE(report().sample);
    EXPECT_EQ(report().sample->path, sample);
    EXPECT_EQ(rowValue(tree(), "Lumetta claims it"), "Yes") << page();
}

// ---- Copies and links --------------------------------------------------------------

TEST_F(DiagnosticsViewTest, CopyButtonsFillThePasteboard) {
    struct Case {
        std::string button;
        std::string text;
        std::string status;
    };
    const auto check = [&](const std::vector<Case> &cases) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.button);
            // Cleared before each click, so text left by an earlier copy cannot make a button that
            // does nothing pass.
            ui::Pasteboard::general().clearContents();
            ASSERT_TRUE(click(c.button)) << page();
            EXPECT_EQ(ui::Pasteboard::general().string(), c.text);
            expectStatus(c.status);
        }
    };

    openAndFinish();
    // pluginkit is missing here, so the Terminal command is only an echo that says so. The
    // expected report text is built from the report on show, so that both sides carry the same run
    // time.
    check({
        {"Copy Terminal Command", std::string(kNothingToQuery),
         "Copied Terminal command. Run it, then press Ctrl+V below."},
        {"Copy Full Script…", diagnostics::terminalDiagnosticsScript(), "Copied full diagnostics script."},
        {"Copy Full Report", diagnostics::diagnosticsReportText(report()), "Copied full diagnostics report."},
    });

    const diagnostics::KnownPeer &highland = peerNamed("Highland Pro");
    openWithPasted(ownLine() + registryLine("+", highland.id, peerPath(highland)));
    const std::string preferIgnore = diagnostics::preferIgnoreCommands(report());
    // The expected text comes from the same function that the button uses. This check makes sure
    // that it really contains the active peer's command, since otherwise two equally incomplete
    // texts would match.
    ASSERT_NE(preferIgnore.find("pluginkit -e ignore -i " + highland.id + "\n"), std::string::npos);
    check({
        {"Copy Full Report", diagnostics::diagnosticsReportText(report()), "Copied full diagnostics report."},
        {std::string(kPreferIgnore), preferIgnore,
         "Copied prefer/ignore Terminal commands. Paste into Terminal to run."},
        {"Copy ignore commands for Highland Pro", DiagnosticsView::peerIgnoreCommands(highland.id),
         "Copied Terminal commands for Highland Pro."},
    });
}

// The Terminal command calls the pluginkit the diagnostics run and the
// clipboard tool at hand; the window promises the copy only when it happens.
TEST_F(DiagnosticsViewTest, TerminalCommandUsesTheToolsAtHand) {
    // An executable of this name at the front of PATH is enough for the tool to be found; the
    // script itself is empty. The old PATH is kept behind it, so the shell's own tools stay within
    // reach.
    const std::string bin = (folder_ / "bin").string();
    ::chmod(folder_.write("bin/wl-copy", "#!/bin/sh\n").c_str(), 0755);
    const char *path = std::getenv("PATH");
    test_support::ScopedEnv pathEnv{"PATH", bin + ":" + (path ? path : "/bin:/usr/bin")};
    const std::string failingTool = failing("no registry here");
    struct Case {
        const char *name;
        std::string program;
        std::string command;
        bool promisesCopy;
    };
    const std::vector<Case> cases = {
        {"stand-in", failingTool,
         failingTool + " -m -D -p com.apple.quicklook.preview -A -v 2>&1 | tee /dev/tty | wl-copy",
         true},
        {"no pluginkit", (folder_ / "no-pluginkit").string(), std::string(kNothingToQuery), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        usePluginkit(c.program);
        openAndFinish();
        bool promised = false;
        for (const ui::Node *caption : nodesIn(tree(), ui::Kind::Text)) {
            // The promise may be part of a longer caption, so it is searched for inside each text
            // instead of being compared with the whole label.
            promised = promised || caption->label.find(kAutomaticCopy) != std::string::npos;
        }
        EXPECT_EQ(promised, c.promisesCopy) << page();
        ASSERT_TRUE(click("Copy Terminal Command")) << page();
        EXPECT_EQ(ui::Pasteboard::general().string(), c.command);
    }
}

TEST_F(DiagnosticsViewTest, PeerIgnoreCommandsAreFourLines) {
    const diagnostics::KnownPeer &peek = peerNamed("Peek");
    openWithPasted(ownLine() + registryLine("", peek.id, peerPath(peek)));
    ASSERT_TRUE(click("Copy ignore commands for Peek")) << page();
    const std::optional<std::string> &copied = ui::Pasteboard::general().string();
    ASSERT_TRUE(copied);
    // The peer is ignored first, then our extension is preferred, and only after that are the
    // Quick Look processes ended and the cache reset. The last line has no newline after it.
    EXPECT_EQ(*copied,
              "pluginkit -e ignore -i com.bigzlabs.peek.peekextension\n"
              "pluginkit -e use -i com.corbelworks.LumettaQuickLook-direct.preview\n"
              "killall quicklookd QuickLookUIService 2>/dev/null\n"
              "qlmanage -r cache");
    expectStatus("Copied Terminal commands for Peek.");
}

TEST_F(DiagnosticsViewTest, LinksGoThroughTheWorkspace) {
    // In place before the window opens, because the view asks the workspace during rendering
    // whether the companion application is installed.
    platform::ScopedRecordingWorkspace workspace;
    workspace->acceptScheme("x-apple.systempreferences");
    openAndFinish();
    EXPECT_EQ(button("Open Quick Look Wendlow…"), nullptr);
    ASSERT_TRUE(click("Open Troubleshooting…"));
    ASSERT_TRUE(click("Get Quick Look Wendlow…"));
    ASSERT_TRUE(click("Open System Settings Extensions…"));
    // Compares all records at once, so the order of the clicks and the absence of extra calls are
    // checked too. Only the first settings address appears, as its scheme is accepted and no
    // fallback is needed.
    EXPECT_EQ(workspace->records(),
              (std::vector<RecordingWorkspace::Record>{
                  {RecordingWorkspace::Call::openURL, std::string(diagnostics::troubleshootingPageURL()), true},
                  {RecordingWorkspace::Call::openURL, std::string(diagnostics::wendlowDownloadURL()), true},
                  {RecordingWorkspace::Call::openURL, std::string(diagnostics::extensionsSettingsURLs[0]),
                   true}}));

    // An installed tool gets its button, which launches it.
    workspace->installApplication(diagnostics::wendlowBundleID, "/apps/wendlow.desktop");
    // Rendering again is enough for the new button to appear; the window does not have to be
    // reopened.
    settle();
    workspace->clear();
    ASSERT_TRUE(click("Open Quick Look Wendlow…")) << page();
    EXPECT_EQ(workspace->records(),
              (std::vector<RecordingWorkspace::Record>{
                  {RecordingWorkspace::Call::openApplication, "/apps/wendlow.desktop", false}}));
}

TEST_F(DiagnosticsViewTest, WendlowButtonFollowsItsDesktopEntry) {
    const test_support::TempFolder data("diagnostics-data");
    // No recording workspace is used here, so the lookup reads real desktop entries. The data
    // folder has to be redirected before the window opens, or entries installed on the machine
    // could decide the result.
    const test_support::ScopedEnv dataHome("XDG_DATA_HOME", data.path().string());
    openAndFinish();
    EXPECT_EQ(button("Open Quick Look Wendlow…"), nullptr);

    const std::string entry = data.write(
        "applications/com.corbelworks.QuickLookWendlow.desktop",
        "[Desktop Entry]\nType=Application\nName=Quick Look Wendlow\nExec=/bin/true\n");
    // The entry is noticed at the next render and its removal at the one after, so the answer must
    // not be cached between renders. The file name has to be the bundle identifier followed by
    // ".desktop".
    settle();
    EXPECT_NE(button("Open Quick Look Wendlow…"), nullptr) << page();

    fs::remove(entry);
    settle();
    EXPECT_EQ(button("Open Quick Look Wendlow…"), nullptr);
}

// ---- Dismissing ------------------------------------------------------------------

TEST_F(DiagnosticsViewTest, DoneAndEscapeDismiss) {
    openAndFinish();
    ASSERT_TRUE(click("Done"));
    EXPECT_EQ(dismissals_, 1);
    // The action only counts and does not close the window, so the same window can still receive
    // Escape after Done.
    EXPECT_TRUE(app().pressKey(ui::KeyEquivalent::escapeKey));
    EXPECT_EQ(dismissals_, 2);

    // Without an action, Done does nothing.
    view_ = DiagnosticsView::make();
    app().closeAllWindows();
    window_ = app().openWindow("Diagnostics", 560, 620, view_);
    settle();
    waitForRuns();
    EXPECT_TRUE(click("Done"));
    EXPECT_EQ(dismissals_, 2);
}

}  // namespace
