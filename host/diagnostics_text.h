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

// The fixed 19-line Terminal script, without a final line feed.
std::string terminalDiagnosticsScript();

// PRETTY_NAME of /etc/os-release, else of /usr/lib/os-release, else the
// kernel's name and release ("Linux 6.1.0").
std::string operatingSystemDisplayName();

// PRETTY_NAME of an os-release text, its shell quoting removed; nullopt when
// absent or empty.
std::optional<std::string> osReleasePrettyName(std::string_view osRelease);

}  // namespace LTQLDiagnostics
