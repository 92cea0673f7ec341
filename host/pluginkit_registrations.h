// Reading pluginkit's registry of Quick Look preview extensions: running the
// tool, and turning its lines (from the tool or pasted by the user) into
// registrations.
//
// pluginkit is a macOS tool; on Linux starting it fails and the diagnostics
// take their "unavailable" road. LUMETTA_PLUGINKIT, when set and not empty,
// names another program to run in its place (stand-ins and tests).
//
// The parsing functions are pure. runPluginkit blocks its thread until the
// tool has ended (or been stopped at the time limit): never call it on the
// main thread. Nothing here throws.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/diagnostics.h"

namespace LTQLDiagnostics {

// The tool's own location, and the variable that names a stand-in for it.
inline constexpr std::string_view pluginkitPath = "/usr/bin/pluginkit";
inline constexpr std::string_view pluginkitEnvironmentVariable = "LUMETTA_PLUGINKIT";

// How long the tool may run before it is stopped, so that a hung tool
// cannot keep a diagnostics run going for ever.
inline constexpr std::chrono::milliseconds pluginkitTimeLimit = std::chrono::seconds(30);

struct PluginkitResult {
    std::string output;
    // Why the run gave no usable listing: the tool could not be started,
    // exited with a non-zero status, was ended by a signal or ran out of time.
    std::optional<std::string> error;

    bool operator==(const PluginkitResult &) const = default;
};

// The program runPluginkit starts: $LUMETTA_PLUGINKIT when set and not
// empty, else /usr/bin/pluginkit.
std::string pluginkitProgram();

// Runs the tool once with pluginkitArguments and reads both of its outputs
// to the end while it runs. Output that is not valid UTF-8 reads as empty.
// Exit status 0 gives the output and no error. Otherwise the error is the
// trimmed error output, or, when that is empty, "pluginkit exited N" (or
// "pluginkit was ended by signal N"); the output is the standard output, or
// the untrimmed error output when the standard output is empty. A program
// that cannot be started gives empty output and "Could not start <program>:
// <system message>"; one still running at `limit` is killed with whatever it
// started and gives "pluginkit did not finish within 30 seconds and was
// stopped." (the limit as given).
PluginkitResult runPluginkit(std::chrono::milliseconds limit = pluginkitTimeLimit);

// The lines of a registry text, split at every line feed, a carriage return
// just before it going with it (text pasted from a terminal often has CRLF).
// Empty lines stay; a text ending in a line end gives a last empty line.
std::vector<std::string> splitPluginkitLines(std::string_view text);

// One registration line: an optional mark ("+" enabled, "-" disabled, none
// unknown), then "identifier(version)" and, last, the extension's path when
// the last token begins with "/":
//   "+    com.example.viewer(1.4)    0B1C...    /Applications/Viewer.app/..."
// nullopt for any other line: a line without a mark must hold "." and "(",
// and the identifier must hold ".".
std::optional<ExtensionHit> parsePluginkitLine(std::string_view line);

}  // namespace LTQLDiagnostics
