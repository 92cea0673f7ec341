// Building a diagnostics report from pluginkit's registry text (run live or
// pasted by the user) and an optional sample file, and judging it with the
// one-line verdict that names the most likely reason why the file manager's
// previews do not use our extension.
//
// Everything here is a pure function of its arguments, except that building
// a report reads the clock (injectable) and the sample file's type, and the
// live run starts pluginkit (so never call runLiveDiagnostics on the main
// thread). Nothing throws.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/diagnostics.h"
#include "host/pluginkit_registrations.h"

namespace LTQLDiagnostics {

// Gives the time a report is built at; an empty one reads the system clock.
using ReportClock = std::function<std::chrono::system_clock::time_point()>;

inline constexpr std::string_view noPastedRegistrationsError =
    "No pluginkit extension lines found in the pasted text.";

// The report of a registry text. With source unavailable no line is read.
// Own registrations are ordered by ownHitPrecedes; each known peer gets the
// first registration with exactly its identifier, else the first whose
// identifier contains it ignoring case; every enabled registration that is
// neither ours nor exactly a peer is listed as an other line.
Report buildDiagnosticsReport(std::string_view rawOutput, RegistrationSource source,
                              std::optional<std::string> error,
                              const std::optional<std::filesystem::path> &sample,
                              const ReportClock &clock = {});

struct PastedAnalysis {
    Report report;
    std::size_t registrationCount = 0;  // registration lines in the text
};

// The report of text the user pasted: source pasted when it holds at least
// one registration line, else unavailable with noPastedRegistrationsError.
PastedAnalysis parsePastedPluginkitOutput(std::string_view text,
                                          const std::optional<std::filesystem::path> &sample,
                                          const ReportClock &clock = {});

// Runs pluginkit and builds the report of what it printed: source live, or
// unavailable with the run's error when it failed (always, on Linux, unless
// LUMETTA_PLUGINKIT names a stand-in).
Report runLiveDiagnostics(const std::optional<std::filesystem::path> &sample,
                          std::chrono::milliseconds limit = pluginkitTimeLimit,
                          const ReportClock &clock = {});

// The sample file's content type with its supertypes, and whether we claim
// any of them. A file whose type cannot be had gives the path alone.
SampleFileInfo inspectSampleFile(const std::filesystem::path &path);

// Whether `a` goes before `b` among our own registrations: enabled first,
// then those under /Applications/, then the -direct edition, then by
// identifier (code-point order). Stable sorting keeps equal ones in order.
bool ownHitPrecedes(const ExtensionHit &a, const ExtensionHit &b);

// Some own registration is enabled ("+"; unknown does not count).
bool hasEnabledOwnHit(const Report &report);

// The first own registration's path contains "/DerivedData/" or lies
// outside /Applications/. False without own registration or path.
bool isNonApplicationsBuild(const Report &report);

// The peers, in table order, registered and not ignored (enabled or unknown).
std::vector<PeerStatus> activePeers(const Report &report);

// The one-line verdict: the first of eight cases that applies.
std::string diagnosticsSummary(const Report &report);

}  // namespace LTQLDiagnostics
