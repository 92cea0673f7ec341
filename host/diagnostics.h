// The diagnostics model: what a check of the Quick Look preview
// registrations found (our own extensions, the known rival previewers, a
// sample file's type), the fixed tables the check reads, and the small
// actions the diagnostics window offers (opening the extensions settings,
// the troubleshooting page, the maker's Wendlow tool).
//
// The value types are equatable and hashable over all their fields in
// declaration order; an optional field counts with its presence. The tables
// are built once and never change, so any thread may read them. Every
// function is thread-safe and never throws.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace LTQLDiagnostics {

// Where the registration lines of a report came from: running pluginkit,
// output the user pasted, or neither (pluginkit could not be run).
enum class RegistrationSource { live, pasted, unavailable };

// "live", "pasted", "unavailable".
std::string_view rawValue(RegistrationSource source);
// The source whose raw value is exactly `raw`; nullopt for anything else.
std::optional<RegistrationSource> registrationSourceFromRawValue(std::string_view raw);

// The mark pluginkit puts before a registration: "+" enabled (preferred),
// "-" disabled (ignored), "?" neither.
enum class RegistrationState { enabled, disabled, unknown };

// "+", "-", "?".
std::string_view rawValue(RegistrationState state);
// The state whose raw value is exactly `raw`; nullopt for anything else
// ("=" and "" too).
std::optional<RegistrationState> registrationStateFromRawValue(std::string_view raw);

// Another application's Quick Look extension that may take Markdown
// previews from ours.
struct KnownPeer {
    std::string id;  // the extension's bundle identifier
    std::string displayName;
    // Shown when ignoring this extension costs more than Markdown previews.
    std::optional<std::string> ignoreCaveat;

    bool operator==(const KnownPeer &) const = default;
};

// One registration line of pluginkit's output.
struct ExtensionHit {
    std::string bundleID;
    RegistrationState state = RegistrationState::unknown;
    std::optional<std::string> version;
    std::optional<std::string> path;

    bool operator==(const ExtensionHit &) const = default;
};

// A known peer and its registration, if pluginkit listed it.
struct PeerStatus {
    KnownPeer peer;
    std::optional<ExtensionHit> hit;

    bool operator==(const PeerStatus &) const = default;
};

// The sample file the user chose and what the system makes of its type.
struct SampleFileInfo {
    std::string path;
    std::optional<std::string> contentType;
    std::vector<std::string> typeTree;  // the content type and its parents
    bool weClaimContentType = false;

    bool operator==(const SampleFileInfo &) const = default;
};

struct Report {
    std::chrono::system_clock::time_point ranAt;  // when the report was built
    RegistrationSource registrationSource = RegistrationSource::unavailable;
    std::optional<std::string> pluginkitError;
    std::string rawPluginkitOutput;
    std::vector<ExtensionHit> ourHits;
    std::vector<PeerStatus> peers;  // one per known peer, in table order
    std::optional<SampleFileInfo> sample;
    std::vector<std::string> otherEnabledPreviewLines;

    bool operator==(const Report &) const = default;
};

// The rival previewers, in the order the report lists them.
const std::array<KnownPeer, 5> &knownPeers();

// The bundle identifiers of our own preview extension in its editions.
const std::set<std::string, std::less<>> &ownExtensionBundleIDs();
// The edition listed first among our own registrations, and the one a
// command names when no registration of ours was found.
inline constexpr std::string_view preferredOwnExtensionBundleID =
    "com.corbelworks.LumettaQuickLook-direct.preview";

// The content types our extension previews; membership is exact text
// equality.
const std::set<std::string, std::less<>> &markdownTypeIdentifiers();

// The arguments that make pluginkit list every Quick Look preview
// extension with its state, version and path.
inline constexpr std::array<std::string_view, 6> pluginkitArguments = {
    "-m", "-D", "-p", "com.apple.quicklook.preview", "-A", "-v",
};

// The settings panes that manage extensions, newest system first.
inline constexpr std::array<std::string_view, 3> extensionsSettingsURLs = {
    "x-apple.systempreferences:com.apple.LoginItems-Settings.extension"
    "?ExtensionPointIdentifier=com.apple.quicklook.preview",
    "x-apple.systempreferences:com.apple.ExtensionsPreferences",
    "x-apple.systempreferences:com.apple.preference.security?Privacy",
};
// Opened when none of the panes above opened: the settings application.
inline constexpr std::string_view extensionsSettingsFallbackURL = "x-apple.systempreferences:";

// The maker's diagnostics tool "Quick Look Wendlow".
inline constexpr std::string_view wendlowBundleID = "com.corbelworks.QuickLookWendlow";

// Whether the report holds pluginkit lines to analyse (live or pasted).
bool hasPluginkitData(const Report &report);

// "<state> <bundle id>", then " (<version>)" and " <path>" when present:
// "+ com.example.viewer (1.4) /Applications/Viewer.app/Contents/PlugIns/Viewer.appex".
std::string extensionHitLine(const ExtensionHit &hit);

// Where the shared workspace finds Wendlow, asked afresh on every call;
// nullopt when it is not installed.
std::optional<std::filesystem::path> wendlowAppURL();

std::string_view troubleshootingPageURL();
std::string_view wendlowDownloadURL();

// The pages and the tool, opened through the shared workspace, activating;
// the same actions for the Help menu, the settings form and the diagnostics
// window. Failures are not reported.
void openTroubleshootingPage();
void openWendlowDownloadPage();
// Looks the tool up again (it may have gone since a button was built) and
// launches it when found; nothing otherwise.
void openWendlowApp();

// Opens the first of extensionsSettingsURLs that the workspace opens,
// activating; when none opens, opens extensionsSettingsFallbackURL without
// looking at the result.
void openExtensionsSettings();

}  // namespace LTQLDiagnostics

// Field by field, in declaration order (the enums use the standard hash).
template <>
struct std::hash<LTQLDiagnostics::KnownPeer> {
    std::size_t operator()(const LTQLDiagnostics::KnownPeer &peer) const noexcept;
};
template <>
struct std::hash<LTQLDiagnostics::ExtensionHit> {
    std::size_t operator()(const LTQLDiagnostics::ExtensionHit &hit) const noexcept;
};
template <>
struct std::hash<LTQLDiagnostics::PeerStatus> {
    std::size_t operator()(const LTQLDiagnostics::PeerStatus &status) const noexcept;
};
template <>
struct std::hash<LTQLDiagnostics::SampleFileInfo> {
    std::size_t operator()(const LTQLDiagnostics::SampleFileInfo &sample) const noexcept;
};
template <>
struct std::hash<LTQLDiagnostics::Report> {
    std::size_t operator()(const LTQLDiagnostics::Report &report) const noexcept;
};
