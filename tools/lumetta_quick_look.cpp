// lumetta-quick-look: the host application. Started without arguments it
// shows its settings window. It answers the URLs of its scheme (the
// preview's wake-ups for remote-image jobs, requests for the companion
// application), given as arguments; one host runs per user and shared
// container, and a later start hands its URLs (or the request to show the
// window) to it. From the command line it also shows the window as text or
// a picture, manages the custom styles and the folder grants, checks for
// updates and registers itself for its URL scheme.

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "command_line.h"
#include "host/app_shell.h"
#include "host/diagnostics_report.h"
#include "host/diagnostics_text.h"
#include "host/folder_grants.h"
#include "host/sparkle_updater.h"
#include "host/style_manager.h"
#include "platform/files.h"
#include "platform/workspace.h"
#include "quick_look_host.h"
#include "quick_look_window.h"

namespace {

namespace fs = std::filesystem;

using quick_look::kExitHandled;
using quick_look::kExitNotHandled;
using quick_look::kExitUsage;

// registerURLScheme passes this to the desktop and names it in its failure message. The usage text
// spells the scheme and the desktop file's name out as literals, so a change here has to be
// repeated there by hand.
constexpr std::string_view kScheme = "lumettaquicklook";
constexpr std::string_view kDesktopFileName = "lumetta-quick-look.desktop";

// Goes to standard output with status kExitHandled for --help, and to standard error behind a
// message when usageError prints it. The text is kept by hand apart from kActions and the option
// table in main, so a new option needs its lines here too.
constexpr std::string_view kUsage =
    "usage: lumetta-quick-look [URL... | --open-url URL]\n"
    "       lumetta-quick-look --dump-ui [--click LABEL | --choose PATH]...\n"
    "       lumetta-quick-look --screenshot PICTURE.png [--click LABEL]...\n"
    "       lumetta-quick-look --import-style FILE | --select-style FILE | --style-status\n"
    "       lumetta-quick-look --grants | --revoke-grant ID\n"
    "       lumetta-quick-look --check-for-updates | --register-url-scheme\n"
    "       lumetta-quick-look --diagnose | --prefer-commands [--pasted FILE|-] [--sample FILE]\n"
    "       lumetta-quick-look --terminal-script\n"
    "       lumetta-quick-look --help | --version\n"
    "\n"
    "The host application of Lumetta Quick Look. Without arguments it shows its\n"
    "settings window. Every start that acts as the host registers the default\n"
    "settings, makes the Custom Styles folder and copies a custom style that\n"
    "lies outside it into it. One host runs per user and shared container: a\n"
    "start while one runs hands its URLs, or the request to show the window,\n"
    "to it and exits once it answered. A host that never showed its window\n"
    "ends once its jobs have ended; one that did runs until it is quit from\n"
    "its menu. Then, one action per run:\n"
    "  URL..., --open-url URL\n"
    "                       hands it URLs as the system does when a URL of its\n"
    "                       scheme is opened. The preview wakes it with\n"
    "                         lumettaquicklook://open?action=fetchImages&job=ID\n"
    "                       to fetch the remote images of job ID from the shared\n"
    "                       settings suite (jobs left over for more than ten\n"
    "                       minutes are removed when a host starts);\n"
    "                         lumettaquicklook://open?file=PATH\n"
    "                       asks the companion application to open a document.\n"
    "  --dump-ui            opens the settings window without a display and\n"
    "                       prints its controls, one per line; --click LABEL\n"
    "                       clicks the tab, button or toggle of that label and\n"
    "                       --choose PATH answers an open panel: the one the\n"
    "                       --click just before it opened, else the next one;\n"
    "                       each step runs once the window has settled\n"
    "  --screenshot PICTURE.png\n"
    "                       shows the window, runs the clicks and writes its\n"
    "                       picture once drawn\n"
    "  --import-style FILE  copies a CSS file into Custom Styles and uses it;\n"
    "                       prints the copy's path\n"
    "  --select-style FILE  uses a CSS file inside Custom Styles; prints its path\n"
    "  --style-status       prints the warning for the custom style, if any\n"
    "  --grants             lists the granted folders: id, name and path, tab-separated\n"
    "  --revoke-grant ID    revokes the grant ID (an id --grants lists)\n"
    "  --check-for-updates  prints what the updater says\n"
    "  --diagnose           prints the report of the Quick Look diagnostics: of a\n"
    "                       live run of pluginkit ($LUMETTA_PLUGINKIT stands in for\n"
    "                       it; without one the registrations are unavailable), or\n"
    "                       of pluginkit's output pasted from a Mac (--pasted, - for\n"
    "                       standard input); --sample adds a file's content type\n"
    "  --prefer-commands    prints the commands that prefer our extension and\n"
    "                       ignore the active peers, from the same report\n"
    "  --terminal-script    prints the Terminal script that gathers pluginkit's\n"
    "                       output on a Mac for pasting\n"
    "  --register-url-scheme\n"
    "                       makes this program the desktop's handler of\n"
    "                       lumettaquicklook: URLs (writes lumetta-quick-look.desktop\n"
    "                       into $XDG_DATA_HOME/applications); prints its path\n"
    "\n"
    "Exit status: 0 done (for URLs: every URL was handled, and the jobs of a\n"
    "host have ended); 1 a URL was not handled, a label matched nothing, no\n"
    "open panel took a --choose, the style could not be imported or selected,\n"
    "no grant has the id, or the registration failed;\n"
    "2 wrong arguments, or no window can be shown (no display); 3 a job did\n"
    "not end in time.\n";

// Returns the status so that main can report and leave in one statement. Standard error is used to
// keep standard output free for results that a script may read.
int usageError(std::string_view message) {
    std::cerr << "lumetta-quick-look: " << message << "\n" << kUsage;
    return kExitUsage;
}

// Prints the updater's messages on standard output.
class PrintingUserDriver : public platform::UpdaterUserDriver {
public:
    void showMessage(std::string_view text) override { std::cout << text << "\n"; }
};

// The path printed comes from the result, so it is the copy's path and not the `file` given.
// std::get would throw if the result did not hold a string, which is why the error case returns
// before it.
int importStyle(const std::string &file) {
    const LTQLStyleManager::ImportCustomStyleResult result =
        LTQLStyleManager::importCustomStyle(file);
    if (const auto *error = std::get_if<std::error_code>(&result)) {
        std::cerr << "lumetta-quick-look: cannot import " << file << ": " << error->message()
                  << "\n";
        return kExitNotHandled;
    }
    std::cout << std::get<std::string>(result) << "\n";
    return kExitHandled;
}

// Works like importStyle, but the error is the style manager's own type, so its wording comes from
// description() and not from a system error code.
int selectStyle(const std::string &file) {
    const LTQLStyleManager::SelectCustomStyleResult result =
        LTQLStyleManager::selectCustomStyle(file);
    if (const auto *error = std::get_if<LTQLStyleManager::SelectCustomStyleError>(&result)) {
        std::cerr << "lumetta-quick-look: " << LTQLStyleManager::description(*error) << "\n";
        return kExitNotHandled;
    }
    std::cout << std::get<std::string>(result) << "\n";
    return kExitHandled;
}

// The unnamed parameter is there to fit the function pointer in Action. With no grants the loop
// prints nothing and the status is still kExitHandled, so an empty list does not count as a
// failure.
int printGrants(const std::string &) {
    for (const LTQLLocalImageAccess::GrantedFolder &folder :
         LTQLLocalImageAccess::grantedFolders()) {
        std::cout << folder.id << "\t" << folder.displayName << "\t" << folder.path << "\n";
    }
    return kExitHandled;
}

// No warning means no output, and the status is kExitHandled in both cases: a caller tells them
// apart by the output, not by the exit status.
int printStyleStatus(const std::string &) {
    if (const std::optional<std::string> status = LTQLStyleManager::customStyleStatusMessage()) {
        std::cout << *status << "\n";
    }
    return kExitHandled;
}

// Tries the revocation first and looks the id up only after a failure, to choose the message: an
// id still among the stored bookmarks is a real grant that could not be removed, another id is
// unknown. Both end with kExitNotHandled.
int revokeGrant(const std::string &identifier) {
    if (LTQLLocalImageAccess::revokeFolderGrant(identifier)) return kExitHandled;
    if (LTQLLocalImageAccess::grantedFolderBookmarks().contains(identifier)) {
        std::cerr << "lumetta-quick-look: cannot revoke the grant " << identifier << "\n";
    } else {
        std::cerr << "lumetta-quick-look: no folder grant has the id " << identifier
                  << " (--grants lists them)\n";
    }
    return kExitNotHandled;
}

int checkForUpdates(const std::string &) {
    // The printing driver has to be in place before the check starts, as it is what puts the
    // updater's messages on standard output. The status returned does not depend on what the
    // updater says.
    platform::setStandardUserDriver(std::make_shared<PrintingUserDriver>());
    LTQLSparkleUpdater::shared().checkForUpdatesAction();
    return kExitHandled;
}

int registerURLScheme(const std::string &) {
    std::error_code error;
    // On Linux this link leads to the running executable, so the path registered does not depend
    // on argv[0], the current folder or PATH.
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    // When the link cannot be read, the registration is skipped and the entry stays empty, so no
    // handler is registered with an empty program path. The branch below then reports both kinds
    // of failure with one message.
    const std::optional<fs::path> entry =
        error ? std::nullopt
              : platform::registerURLSchemeHandler(kDesktopFileName, "Lumetta Quick Look", program,
                                                   kScheme);
    if (!entry) {
        std::cerr << "lumetta-quick-look: cannot register the " << kScheme << " URL scheme\n";
        return kExitNotHandled;
    }
    std::cout << entry->string() << "\n";
    return kExitHandled;
}

// Where the diagnostics' registrations come from: --pasted and --sample.
struct DiagnosticsInput {
    std::optional<std::string> pasted;  // a file, or "-" for standard input
    std::optional<std::string> sample;
};
// Shared at file scope because an action receives just one string, its own value. main fills it
// while parsing and runs the action afterwards, so --pasted works before or after --diagnose on
// the command line.
DiagnosticsInput diagnosticsInput;

// Pasted text is read up to this size; pluginkit's listing is far smaller.
constexpr std::size_t kMaxPastedBytes = 16 * 1024 * 1024;

// Builds the report for both --diagnose and --prefer-commands. Without --pasted it comes from a
// live run, otherwise from the pasted text. When the pasted file cannot be read, the reason is
// printed here, so the callers just turn an empty result into kExitNotHandled.
std::optional<LTQLDiagnostics::Report> diagnosticsReport() {
    std::optional<std::filesystem::path> sample;
    if (diagnosticsInput.sample) sample = *diagnosticsInput.sample;
    if (!diagnosticsInput.pasted) return LTQLDiagnostics::runLiveDiagnostics(sample);
    std::string text;
    if (*diagnosticsInput.pasted == "-") {
        // Inserting the stream buffer copies standard input up to its end, line feeds included.
        // Empty input sets the fail bit of `in`, but str() still gives an empty text, which goes
        // on to the parser.
        std::ostringstream in;
        in << std::cin.rdbuf();
        text = in.str();
    } else {
        const platform::ReadResult read =
            platform::ConfinedReader({"/"}, kMaxPastedBytes).read(*diagnosticsInput.pasted);
        // Stops at a failed read, so that it is reported with the reader's own message and not
        // parsed as though it were a listing.
        if (!read.ok()) {
            std::cerr << "lumetta-quick-look: " << read.message << "\n";
            return std::nullopt;
        }
        text = read.bytes;
    }
    return LTQLDiagnostics::parsePastedPluginkitOutput(text, sample).report;
}

// Prints a text with a final line feed.
int printText(std::string text) {
    // The empty test comes first because back() on an empty string is undefined. "abc" becomes
    // "abc\n", "abc\n" stays as it is, and an empty text prints as a single line feed.
    if (text.empty() || text.back() != '\n') text += '\n';
    std::cout << text;
    return kExitHandled;
}

int printDiagnosticsReport(const std::string &) {
    const std::optional<LTQLDiagnostics::Report> report = diagnosticsReport();
    if (!report) return kExitNotHandled;
    return printText(LTQLDiagnostics::diagnosticsReportText(*report));
}

int printPreferCommands(const std::string &) {
    const std::optional<LTQLDiagnostics::Report> report = diagnosticsReport();
    if (!report) return kExitNotHandled;
    return printText(LTQLDiagnostics::preferIgnoreCommands(*report));
}

// Needs no report, so diagnosticsInput plays no part; main refuses --pasted and --sample with this
// action.
int printTerminalScript(const std::string &) {
    return printText(LTQLDiagnostics::terminalDiagnosticsScript());
}

// The actions other than URLs, one per run: the option, what its value is
// (empty when it takes none) and what it does.
struct Action {
    // Compared whole, leading dashes included.
    std::string_view name;
    // Serves both as the switch for whether a value is read and as the wording of the error: "a
    // grant id" gives "--revoke-grant needs a grant id".
    std::string_view value;
    // Returns the program's exit status. Actions that take no value are called with an empty
    // string.
    int (*run)(const std::string &value);
};

// A new row is enough for main to recognise an action and read its value. An action that uses the
// diagnostics input must also be named in takesReport in main, or --pasted and --sample are
// refused with it.
constexpr Action kActions[] = {
    {"--import-style", "a file", importStyle},
    {"--select-style", "a file", selectStyle},
    {"--style-status", "", printStyleStatus},
    {"--grants", "", printGrants},
    {"--revoke-grant", "a grant id", revokeGrant},
    {"--check-for-updates", "", checkForUpdates},
    {"--register-url-scheme", "", registerURLScheme},
    {"--diagnose", "", printDiagnosticsReport},
    {"--prefer-commands", "", printPreferCommands},
    {"--terminal-script", "", printTerminalScript},
};

// Returns a pointer into the constant table, so it stays valid for the whole run; null means the
// name is no action, which main reports as an unknown argument.
const Action *findAction(std::string_view name) {
    for (const Action &action : kActions) {
        if (action.name == name) return &action;
    }
    return nullptr;
}

}  // namespace

// Parsing just collects: an action, the URLs or a window mode starts after the whole command line
// has been read and checked, so a wrong argument at the end prevents the work. --help and
// --version are the exception and answer as soon as they are met.
int main(int argc, char **argv) {
    const Action *action = nullptr;
    std::string value;
    // Operands and the values of --open-url are gathered in one list in command-line order, and no
    // check of their form is made here.
    std::vector<std::string> urls;
    bool dumpUI = false;
    std::optional<std::string> screenshot;
    // Clicks and panel answers share one list because their order matters: a --choose answers the
    // panel opened by the --click just before it.
    std::vector<quick_look::UIStep> steps;
    druvo::tool::Arguments args(argc, argv);
    while (args.next()) {
        if (args.is_operand()) {
            urls.emplace_back(args.text());
            continue;
        }
        const std::string_view name = args.name();
        if (name == "--help" || name == "-h") {
            std::cout << kUsage;
            return kExitHandled;
        }
        if (name == "--version") {
            std::cout << druvo::tool::version_line("lumetta-quick-look");
            return kExitHandled;
        }
        if (name == "--dump-ui") {
            if (args.has_inline_value()) return usageError("--dump-ui takes no value");
            dumpUI = true;
            continue;
        }
        // The options with a value of their own.
        const struct {
            std::string_view name;
            std::string_view what;
        } valued[] = {{"--open-url", "a URL"},
                      {"--screenshot", "a file"},
                      {"--click", "a label"},
                      {"--choose", "a path"},
                      {"--pasted", "a file"},
                      {"--sample", "a file"}};
        // This table is searched before kActions. An option found here is not an action and does
        // not set `action`, so it can be combined with one or repeated.
        const auto found_valued = std::find_if(std::begin(valued), std::end(valued),
                                               [&](const auto &option) { return option.name == name; });
        if (found_valued != std::end(valued)) {
            const std::optional<std::string_view> given = args.value();
            if (!given) {
                return usageError(std::string(name) + " needs " + std::string(found_valued->what));
            }
            // An option added to `valued` needs its own line here, or its value is read and
            // dropped. Repeats differ: URLs and steps add up, while for --screenshot, --pasted and
            // --sample the last one wins.
            if (name == "--open-url") urls.emplace_back(*given);
            if (name == "--screenshot") screenshot = std::string(*given);
            if (name == "--click") steps.push_back({quick_look::UIStep::Kind::click, std::string(*given)});
            if (name == "--choose") steps.push_back({quick_look::UIStep::Kind::choose, std::string(*given)});
            if (name == "--pasted") diagnosticsInput.pasted = std::string(*given);
            if (name == "--sample") diagnosticsInput.sample = std::string(*given);
            continue;
        }
        const Action *found = findAction(name);
        if (found == nullptr) return usageError("unknown argument '" + std::string(args.text()) + "'");
        // Refuses a repeated action as well as two different ones, so --grants --grants is an
        // error.
        if (action != nullptr) return usageError("only one action is taken per run");
        action = found;
        if (!action->value.empty()) {
            const std::optional<std::string_view> given = args.value();
            if (!given) return usageError(std::string(name) + " needs " + std::string(action->value));
            value = std::string(*given);
        } else if (args.has_inline_value()) {
            return usageError(std::string(name) + " takes no value");
        }
    }
    // Counts the kinds of work asked for, each condition adding 0 or 1. With --grants and a URL
    // the sum is 1 + 1 = 2 and the run is refused; three URLs alone still count as 1.
    const int modes = (action != nullptr) + !urls.empty() + dumpUI + screenshot.has_value();
    if (modes > 1) return usageError("only one action is taken per run");
    // The null test must come first, since `action` is null for URLs, the window modes and a bare
    // start.
    const bool takesReport = action != nullptr && (action->name == "--diagnose" ||
                                                   action->name == "--prefer-commands");
    // Refused rather than ignored, so that a forgotten --diagnose does not end up opening the
    // settings window.
    if ((diagnosticsInput.pasted || diagnosticsInput.sample) && !takesReport) {
        return usageError("--pasted and --sample go with --diagnose or --prefer-commands");
    }
    if (!steps.empty() && !dumpUI && !screenshot) {
        return usageError("--click and --choose go with --dump-ui or --screenshot");
    }
    // --dump-ui cannot be set here as well, since two modes were refused above. With no steps
    // any_of is false, and a plain --screenshot passes.
    if (screenshot && std::any_of(steps.begin(), steps.end(), [](const quick_look::UIStep &step) {
            return step.kind == quick_look::UIStep::Kind::choose;
        })) {
        return usageError("--choose goes with --dump-ui");
    }
    if (!urls.empty()) return quick_look::openURLs(urls);
    // A start with no arguments ends here. Stray --click, --choose, --pasted or --sample options
    // do not count as a mode, so the checks above have to come before this line.
    if (modes == 0) return quick_look::showWindow();
    // The window's starts go through the application's own start-up.
    if (dumpUI) return quick_look::dumpUI(steps);
    if (screenshot) return quick_look::screenshotUI(*screenshot, steps);
    // From here `action` is not null: exactly one mode is set, and the other three have returned.
    // The launch steps run before the action, which may depend on the settings and folders of a
    // started host.
    LTQLHost::launchSteps();
    return action->run(value);
}
