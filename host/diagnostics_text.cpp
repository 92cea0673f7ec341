/*
 * Turns a finished Report, and what this machine has installed, into plain text for copying: the
 * report itself, shell commands that change extension choices, and a shell script that gathers the
 * registry listing by hand. The report takes its verdict and its path note from the functions that
 * judge a Report, so only the wording and layout are decided here. For the script, programs are
 * looked up first and kept in TerminalTools, and the command strings are then composed from that
 * value alone. The overloads that take the looked-up value do no lookup of their own, and nothing
 * is remembered between calls.
 */
#include "host/diagnostics_text.h"

#include <sys/utsname.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <vector>

#include "host/diagnostics_report.h"
#include "host/pluginkit_registrations.h"
#include "platform/child_process.h"
#include "platform/unicode.h"

namespace LTQLDiagnostics {

namespace {

// os-release files are a few hundred bytes; this only bounds a strange one.
constexpr std::streamsize kMaxOsReleaseBytes = 64 * 1024;

// The separator goes in front of each line but the first, so the result gets no line feed of its
// own at the end and an empty list gives "". An empty entry becomes a blank line: {"a", "", "b"}
// gives a, a blank line, then b.
std::string joinLines(const std::vector<std::string> &lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    return text;
}

// "2024-05-01T12:34:56Z".
std::string iso8601(std::chrono::system_clock::time_point time) {
    // floor rounds towards the earlier second, before 1970 too: -0.5 s becomes -1, where a plain
    // truncation would give 0.
    const std::time_t seconds = static_cast<std::time_t>(
        std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count());
    std::tm utc{};
    // gmtime_r fills the caller's struct instead of a shared static one, so several threads may
    // format times at once. It fails when the year does not fit, and the result is then empty.
    if (::gmtime_r(&seconds, &utc) == nullptr) return "";
    std::array<char, 32> buffer{};
    // The length excludes the terminating null. A four-digit year needs 20 characters, well within
    // the buffer; a text that did not fit would give length 0 and thus "".
    const std::size_t length = std::strftime(buffer.data(), buffer.size(), "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(buffer.data(), length);
}

// A file that cannot be opened and one without a usable name both give nullopt, so the caller can
// simply try the next path.
std::optional<std::string> prettyNameOfFile(const char *path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string content(static_cast<std::size_t>(kMaxOsReleaseBytes), '\0');
    file.read(content.data(), kMaxOsReleaseBytes);
    // Reading a file shorter than the limit sets the stream's fail state, but gcount still tells
    // how much arrived. Cutting to it removes the zero filling: a 300-byte file leaves 300 bytes.
    content.resize(static_cast<std::size_t>(file.gcount()));
    return osReleasePrettyName(content);
}

// The value of a shell-style assignment: quotes removed, and in double
// quotes the escapes \" \\ \$ \` resolved.
std::string unquote(std::string_view value) {
    // Between single quotes a backslash is an ordinary character, so the inside is taken
    // unchanged. The size test keeps a lone quote from counting as both the opening and the
    // closing one.
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
        return std::string(value.substr(1, value.size() - 2));
    // A value without a matching pair of double quotes is returned as it stands, backslashes
    // included.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
    const std::string_view inner = value.substr(1, value.size() - 2);
    std::string result;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        // Only the backslash is skipped; the character after it is then added and not examined
        // again, so two backslashes give one. Before other characters the backslash stays: a\nb
        // keeps all four characters. So does one at the very end.
        if (inner[i] == '\\' && i + 1 < inner.size() &&
            std::string_view("\"\\$`").find(inner[i + 1]) != std::string_view::npos)
            ++i;
        result += inner[i];
    }
    return result;
}

// Clipboard tools, most likely to work first: Wayland's, then X11's.
constexpr std::array<std::string_view, 3> kClipboardCommands = {
    "wl-copy", "xclip -selection clipboard", "xsel -b"};

constexpr std::string_view kNothingToQuery =
    "echo \"pluginkit is not available on this system, so there are no Quick Look registrations "
    "to query.\"";

// A program path as one shell word: as it is when it holds only characters
// no shell treats specially, else in single quotes.
std::string shellWord(std::string_view word) {
    // An empty word does not count as plain, because it would vanish from the command line; it
    // becomes ''. Bytes outside ASCII fall outside the ranges and lead to quoting.
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("/._-+,:@%").find(c) != std::string_view::npos;
    });
    if (plain) return std::string(word);
    std::string quoted = "'";
    // A single quote cannot be escaped inside single quotes, so the quoting is closed, an escaped
    // quote added and the quoting reopened: it's becomes 'it'\''s'.
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The registry listing the diagnostics read, errors merged into it.
std::string listingCommand(const std::string &program) {
    // The program must already be a shell word, and the arguments are added without quoting, so
    // pluginkitArguments must hold words that need none.
    std::string command = program;
    for (const std::string_view argument : pluginkitArguments) {
        command += ' ';
        command += argument;
    }
    return command + " 2>&1";
}

}  // namespace

std::optional<std::string> osReleasePrettyName(std::string_view osRelease) {
    constexpr std::string_view kKey = "PRETTY_NAME=";
    std::optional<std::string> found;
    std::size_t start = 0;
    // The last line needs no line feed: end falls back to the text's size, and start then becomes
    // size + 1, which ends the loop.
    while (start <= osRelease.size()) {
        std::size_t end = osRelease.find('\n', start);
        if (end == std::string_view::npos) end = osRelease.size();
        const std::string_view line =
            platform::trim_whitespace_and_newlines(osRelease.substr(start, end - start));
        // A later assignment wins, as when the file is sourced by a shell.
        if (line.starts_with(kKey)) found = unquote(line.substr(kKey.size()));
        start = end + 1;
    }
    // An empty value counts as absent. As the last assignment decides, a filled one followed by an
    // empty one gives nullopt too.
    if (!found || found->empty()) return std::nullopt;
    return platform::sanitize_utf8(*found);
}

std::string operatingSystemDisplayName() {
    // The second file is tried when the first is missing and also when it has no usable name.
    for (const char *path : {"/etc/os-release", "/usr/lib/os-release"}) {
        if (auto name = prettyNameOfFile(path)) return *name;
    }
    struct utsname system{};
    if (::uname(&system) != 0) return "Linux";
    return std::string(system.sysname) + " " + system.release;
}

std::string diagnosticsReportText(const Report &report) {
    return diagnosticsReportText(report, operatingSystemDisplayName());
}

// The optional sections each bring their own blank line in front, so leaving one out never leaves
// two blank lines in its place.
std::string diagnosticsReportText(const Report &report, std::string_view systemName) {
    std::vector<std::string> lines = {
        "Lumetta Quick Look diagnostics",
        "Generated: " + iso8601(report.ranAt),
        "Linux: " + std::string(systemName),
        "",
        "Verdict: " + diagnosticsSummary(report),
        "Registration source: " + std::string(rawValue(report.registrationSource)),
        "",
        "=== Lumetta Quick Look Preview ===",
    };
    // Keeps "no listing was read" apart from "the listing does not contain it"; an empty ourHits
    // means not found only when there is data.
    const bool hasData = hasPluginkitData(report);
    if (!hasData) {
        lines.emplace_back("(no pluginkit data yet \u2014 paste Terminal output into Diagnose)");
    } else if (report.ourHits.empty()) {
        lines.emplace_back("(not found in pluginkit)");
    } else {
        for (const ExtensionHit &hit : report.ourHits) lines.push_back(extensionHitLine(hit));
    }
    if (isNonApplicationsBuild(report)) {
        lines.emplace_back(
            "Note: path is not under /Applications (may be a stale debug registration).");
    }

    lines.emplace_back("");
    lines.emplace_back("=== Known Markdown Quick Look peers ===");
    if (!hasData) {
        lines.emplace_back("(no pluginkit data yet)");
    } else {
        for (const PeerStatus &status : report.peers) {
            // The lines after this one dereference the registration, so a peer without one has to
            // leave the loop body here.
            if (!status.hit) {
                lines.push_back(status.peer.displayName + ": not registered");
                continue;
            }
            lines.push_back(status.peer.displayName + ": " + extensionHitLine(*status.hit));
            if (status.peer.ignoreCaveat && status.hit->state != RegistrationState::disabled)
                lines.push_back("  Caveat: " + *status.peer.ignoreCaveat);
        }
    }

    if (!report.otherEnabledPreviewLines.empty()) {
        lines.emplace_back("");
        lines.emplace_back("=== Other enabled (+) preview extensions ===");
        lines.insert(lines.end(), report.otherEnabledPreviewLines.begin(),
                     report.otherEnabledPreviewLines.end());
    }

    if (report.sample) {
        const SampleFileInfo &sample = *report.sample;
        lines.emplace_back("");
        lines.emplace_back("=== Sample file ===");
        lines.push_back("Path: " + sample.path);
        lines.push_back("Content type: " + sample.contentType.value_or("(unknown)"));
        if (!sample.typeTree.empty()) {
            std::string tree;
            for (const std::string &type : sample.typeTree) {
                if (!tree.empty()) tree += ", ";
                tree += type;
            }
            lines.push_back("Type tree: " + tree);
        }
        lines.push_back(std::string("Lumetta claims this UTI: ") +
                        (sample.weClaimContentType ? "yes" : "no"));
    }

    if (report.pluginkitError) {
        lines.emplace_back("");
        lines.emplace_back("=== pluginkit error ===");
        lines.push_back(*report.pluginkitError);
    }

    lines.emplace_back("");
    lines.emplace_back("=== Raw pluginkit (preview extensions) ===");
    lines.push_back(report.rawPluginkitOutput.empty() ? "(empty)" : report.rawPluginkitOutput);
    return joinLines(lines);
}

std::string preferIgnoreCommands(const Report &report) {
    std::string text;
    const std::vector<PeerStatus> active = activePeers(report);
    if (active.empty()) text += "# No known Markdown peers were enabled. Prefer Lumetta anyway:\n";
    for (const PeerStatus &status : active) {
        text += "# Ignore " + status.peer.displayName + "\n";
        if (status.peer.ignoreCaveat) text += "# Note: " + *status.peer.ignoreCaveat + "\n";
        text += "pluginkit -e ignore -i " + status.peer.id + "\n";
    }
    // ourHits is sorted by ownHitPrecedes, so an enabled registration wins over a disabled one.
    // With no registration the preferred identifier is used, which keeps the commands complete.
    text += "pluginkit -e use -i ";
    text += report.ourHits.empty() ? std::string(preferredOwnExtensionBundleID)
                                   : report.ourHits.front().bundleID;
    text += "\n";
    // The resets follow the pluginkit lines so that Quick Look starts again with the new choices.
    // killall complains when no such process runs, hence the discarded errors.
    text += "killall quicklookd QuickLookUIService 2>/dev/null\n";
    text += "qlmanage -r cache\n";
    return text;
}

TerminalTools terminalToolsOfThisSystem() {
    TerminalTools tools;
    if (std::optional<std::filesystem::path> program = platform::find_program(pluginkitProgram())) {
        tools.pluginkit = shellWord(program->string());
    }
    for (const std::string_view command : kClipboardCommands) {
        // Only the first word names the program: "xclip -selection clipboard" looks for xclip. For
        // "wl-copy" no space is found and the whole text is used.
        if (platform::find_program(command.substr(0, command.find(' ')))) {
            tools.clipboard = std::string(command);
            break;
        }
    }
    return tools;
}

std::string terminalCommand(const TerminalTools &tools) {
    if (!tools.pluginkit) return std::string(kNothingToQuery);
    std::string command = listingCommand(*tools.pluginkit);
    // tee copies the listing to the terminal while its standard output goes on to the clipboard
    // tool; without it the user would see nothing.
    if (tools.clipboard) command += " | tee /dev/tty | " + *tools.clipboard;
    return command;
}

std::string terminalDiagnosticsScript() { return terminalDiagnosticsScript(terminalToolsOfThisSystem()); }

std::string terminalDiagnosticsScript(const TerminalTools &tools) {
    // Without pluginkit the later listings have nothing to filter either.
    const auto listing = [&](std::string_view filter) {
        if (!tools.pluginkit) return std::string("echo \"(nothing to query)\"");
        // A filter may end in a fallback such as || echo "(none)". The pipe binds tighter than ||,
        // so the fallback runs when grep, the last program in the pipe, matches nothing.
        return listingCommand(*tools.pluginkit) + " | " + std::string(filter);
    };
    // Only terminalCommand writes to the clipboard, so the later listings do not overwrite what
    // the user is to paste. In the process listing, grep -v grep drops the line of the searching
    // grep itself.
    return joinLines({
        "# Lumetta Quick Look \u2014 Terminal diagnostics",
        tools.clipboard && tools.pluginkit
            ? "# First command prints output and copies it for Ctrl+V into Diagnose Quick Look."
            : "# First command prints output to copy for Ctrl+V into Diagnose Quick Look.",
        terminalCommand(tools),
        "",
        "echo",
        "echo \"=== Filtered Markdown peers (optional) ===\"",
        listing("grep -E \"LumettaQuickLook|Markdown-Quick-Look|Highland|Peek|QLMarkdown|"
                "NovaQuickLook\" || true"),
        "",
        "echo",
        "echo \"=== Enabled (+) preview extensions ===\"",
        listing("grep \"^+\" || echo \"(none)\""),
        "",
        "echo",
        "echo \"=== Running Quick Look processes (check for .appex paths) ===\"",
        "ps auxww | grep -iE \"LumettaQuickLookPreview|Markdown Quick Look Extension|"
        "HighlandQuickLook|QLMarkdown|Peek\\.app|quicklookd|QuickLookUIService\" | grep -v grep "
        "|| true",
        "",
        "echo",
        "echo \"Tip: Come back to Lumetta Quick Look \u2192 Diagnose and press Ctrl+V in the "
        "paste field.\"",
        "echo \"Docs: " + std::string(troubleshootingPageURL()) + "\"",
    });
}

}  // namespace LTQLDiagnostics
