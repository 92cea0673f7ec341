// The three texts the diagnostics let the user copy: the full report, the
// commands that make the file manager's previews prefer our extension over
// the active peers, and the Terminal script that gathers the registry
// outside the sandbox and copies it for pasting back.
//
// Pure functions of their arguments, except that the report's system line
// reads the operating system's name. Nothing throws.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/diagnostics.h"

namespace LTQLDiagnostics {

// The full report, lines joined by "\n" without a final line feed. Its third
// line is "Linux: " and the system's name (operatingSystemDisplayName, or
// `systemName` when given, so that tests get a fixed text).
std::string diagnosticsReportText(const Report &report);
std::string diagnosticsReportText(const Report &report, std::string_view systemName);

// "# Ignore"/"pluginkit -e ignore" lines per active peer, then the "use"
// command for our first registration and the Quick Look resets; every line
// ends with "\n".
std::string preferIgnoreCommands(const Report &report);

// What the Terminal commands call on this machine.
struct TerminalTools {
    // The program the diagnostics run for pluginkit, ready for a shell
    // (quoted when it needs to be); nullopt when there is none, so nothing
    // to query.
    std::optional<std::string> pluginkit;
    // The command that puts its input on the clipboard; nullopt when none
    // is installed, and the listing is only printed.
    std::optional<std::string> clipboard;

    bool operator==(const TerminalTools &) const = default;
};

// pluginkitProgram() when it can be found; the first of "wl-copy",
// "xclip -selection clipboard" and "xsel -b" found on $PATH.
TerminalTools terminalToolsOfThisSystem();

// The one-line command of "Copy Terminal Command": the listing, printed and
// put on the clipboard ("... 2>&1 | tee /dev/tty | wl-copy"); only printed
// without a clipboard tool; without pluginkit, an echo that says there is
// nothing to query.
std::string terminalCommand(const TerminalTools &tools);

// The 19-line Terminal script, without a final line feed: its first command
// is terminalCommand, the later listings go through the same program.
std::string terminalDiagnosticsScript(const TerminalTools &tools);
std::string terminalDiagnosticsScript();  // with the tools of this system

// PRETTY_NAME of /etc/os-release, else of /usr/lib/os-release, else the
// kernel's name and release ("Linux 6.1.0").
std::string operatingSystemDisplayName();

// PRETTY_NAME of an os-release text, its shell quoting removed; nullopt when
// absent or empty.
std::optional<std::string> osReleasePrettyName(std::string_view osRelease);

}  // namespace LTQLDiagnostics
