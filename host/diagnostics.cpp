/*
 * Supplies the tables, raw-value conversions, opening actions and hashes that the diagnostics code
 * builds on. The larger tables are function-local statics, built on the first call and handed out
 * by reference, so callers share one copy. The conversions go both ways through arrays indexed by
 * the enum's numeric value. The opening actions go through the shared workspace and keep no state
 * here. The hashes at the end feed fields through one hasher, and a struct that holds another
 * relies on that struct's own hash.
 */
#include "host/diagnostics.h"

#include <memory>

#include "host/web_addresses.h"
#include "platform/url.h"
#include "platform/workspace.h"

namespace LTQLDiagnostics {

namespace {

// Both arrays are indexed by enumerator value, so their order must match the declarations in the
// header. Reordering an enum without its array would change what each value reads and writes as.
constexpr std::array<std::string_view, 3> kSourceRawValues = {"live", "pasted", "unavailable"};
constexpr std::array<std::string_view, 3> kStateRawValues = {"+", "-", "?"};

}  // namespace

std::string_view rawValue(RegistrationSource source) {
    return kSourceRawValues[static_cast<std::size_t>(source)];
}

std::optional<RegistrationSource> registrationSourceFromRawValue(std::string_view raw) {
    for (std::size_t index = 0; index < kSourceRawValues.size(); ++index) {
        if (kSourceRawValues[index] == raw) return static_cast<RegistrationSource>(index);
    }
    return std::nullopt;
}

std::string_view rawValue(RegistrationState state) {
    return kStateRawValues[static_cast<std::size_t>(state)];
}

std::optional<RegistrationState> registrationStateFromRawValue(std::string_view raw) {
    for (std::size_t index = 0; index < kStateRawValues.size(); ++index) {
        if (kStateRawValues[index] == raw) return static_cast<RegistrationState>(index);
    }
    return std::nullopt;
}

const std::array<KnownPeer, 5> &knownPeers() {
    // The order here is the order of the peers in a report and of their names in the summary.
    static const std::array<KnownPeer, 5> peers = {{
        {"studio.appahead.AA7.Markdown-Quick-Look-Extension", "Folder Quick Look", std::nullopt},
        {"org.sbarex.QLMarkdown.QLExtension", "QLMarkdown", std::nullopt},
        {"com.bigzlabs.peek.peekextension", "Peek", std::nullopt},
        {"com.quoteunquoteapps.highland.pro.qlplugin", "Highland Pro",
         "Ignoring Highland's Quick Look extension also disables previews for .fountain, "
         ".highland, and textbundle files \u2014 pluginkit cannot ignore markdown only."},
        {"com.panic.Nova.NovaQuickLookPreview", "Nova",
         "Preferring Lumetta alone (pluginkit -e use) is often not enough; Nova usually must "
         "be ignored."},
    }};
    return peers;
}

const std::set<std::string, std::less<>> &ownExtensionBundleIDs() {
    // The transparent comparator lets a string_view be looked up without building a string first.
    // The preferred identifier is a string_view, which does not convert to std::string implicitly,
    // hence the explicit construction.
    static const std::set<std::string, std::less<>> ids = {
        "com.corbelworks.LumettaQuickLook.preview",
        std::string(preferredOwnExtensionBundleID),
        "com.corbelworks.LumettaQuickLook-subscription.preview",
    };
    return ids;
}

const std::set<std::string, std::less<>> &markdownTypeIdentifiers() {
    static const std::set<std::string, std::less<>> types = {
        "net.daringfireball.markdown", "net.ia.markdown",   "net.multimarkdown.text",
        "public.markdown",             "io.typora.markdown", "com.unknown.md",
        "public.utf8-plain-text",      "public.plain-text",  "org.quarto.qmd",
        "org.rstudio.qmd",             "org.quarto.qmarkdown",
    };
    return types;
}

bool hasPluginkitData(const Report &report) {
    return report.registrationSource == RegistrationSource::live ||
           report.registrationSource == RegistrationSource::pasted;
}

// Absent parts leave no gap: a hit in the unknown state with neither version nor path gives "?
// com.example.viewer", and one with only a path gives the path straight after the identifier.
std::string extensionHitLine(const ExtensionHit &hit) {
    std::string line(rawValue(hit.state));
    line += ' ';
    line += hit.bundleID;
    if (hit.version) line += " (" + *hit.version + ")";
    if (hit.path) line += " " + *hit.path;
    return line;
}

std::optional<std::filesystem::path> wendlowAppURL() {
    return platform::Workspace::shared()->applicationURL(wendlowBundleID);
}

std::string_view troubleshootingPageURL() { return LTQLHost::kTroubleshootingPageURL; }

std::string_view wendlowDownloadURL() { return LTQLHost::kWendlowDownloadURL; }

void openTroubleshootingPage() {
    platform::Workspace::shared()->openURL(troubleshootingPageURL(), true);
}

void openWendlowDownloadPage() { platform::Workspace::shared()->openURL(wendlowDownloadURL(), true); }

void openWendlowApp() {
    if (const std::optional<std::filesystem::path> tool = wendlowAppURL()) {
        platform::Workspace::shared()->openApplication(*tool);
    }
}

void openExtensionsSettings() {
    // Held for the whole walk so that every attempt goes to one workspace.
    const std::shared_ptr<platform::Workspace> workspace = platform::Workspace::shared();
    for (const std::string_view address : extensionsSettingsURLs) {
        // An address that does not parse is skipped without asking the workspace. The first one
        // that opens ends the function, so at most one pane is opened and the fallback is reached
        // only when all were refused.
        if (platform::Url::parse(address) && workspace->openURL(address, true)) return;
    }
    workspace->openURL(extensionsSettingsFallbackURL, true);
}

}  // namespace LTQLDiagnostics

namespace {

// Mixes each field into one value in the order given, so that fields
// holding the same values in another order hash differently.
class FieldHasher {
public:
    template <typename T>
    FieldHasher &add(const T &value) {
        // Overloads for times, optionals and vectors take precedence over this general one, which
        // needs a std::hash for T.
        mix(std::hash<T>{}(value));
        return *this;
    }
    FieldHasher &add(std::chrono::system_clock::time_point time) {
        return add(time.time_since_epoch().count());
    }
    // Presence first, so that a missing value never collides with a
    // present one by chance of its hash.
    template <typename T>
    FieldHasher &add(const std::optional<T> &value) {
        // An absent value adds one step and a present one adds two.
        add(value.has_value());
        if (value) add(*value);
        return *this;
    }
    template <typename T>
    FieldHasher &add(const std::vector<T> &values) {
        // The length goes in first so that the boundary between neighbouring vectors counts:
        // {a},{b} and {a,b},{} feed the same elements but different sizes.
        add(values.size());
        for (const T &value : values) add(value);
        return *this;
    }
    std::size_t value() const { return seed_; }

private:
    void mix(std::size_t hash) {
        constexpr auto kGoldenRatio = static_cast<std::size_t>(0x9e3779b97f4a7c15ULL);
        // The shifted seed makes each step depend on the ones before it, which is what makes order
        // matter. The added constant keeps zero hashes from vanishing: with seed 0 and hash 0 the
        // seed becomes the constant, not 0.
        seed_ ^= hash + kGoldenRatio + (seed_ << 6) + (seed_ >> 2);
    }
    std::size_t seed_ = 0;
};

}  // namespace

std::size_t std::hash<LTQLDiagnostics::KnownPeer>::operator()(
    const LTQLDiagnostics::KnownPeer &peer) const noexcept {
    // Equality is defaulted and picks up a new field by itself, but these hash lists do not. A
    // field added to a struct has to be added to its chain too if it is to count in the hash.
    return FieldHasher().add(peer.id).add(peer.displayName).add(peer.ignoreCaveat).value();
}

std::size_t std::hash<LTQLDiagnostics::ExtensionHit>::operator()(
    const LTQLDiagnostics::ExtensionHit &hit) const noexcept {
    return FieldHasher().add(hit.bundleID).add(hit.state).add(hit.version).add(hit.path).value();
}

std::size_t std::hash<LTQLDiagnostics::PeerStatus>::operator()(
    const LTQLDiagnostics::PeerStatus &status) const noexcept {
    return FieldHasher().add(status.peer).add(status.hit).value();
}

std::size_t std::hash<LTQLDiagnostics::SampleFileInfo>::operator()(
    const LTQLDiagnostics::SampleFileInfo &sample) const noexcept {
    return FieldHasher()
        .add(sample.path)
        .add(sample.contentType)
        .add(sample.typeTree)
        .add(sample.weClaimContentType)
        .value();
}

std::size_t std::hash<LTQLDiagnostics::Report>::operator()(
    const LTQLDiagnostics::Report &report) const noexcept {
    // The time of the report takes part, as it does in equality, so two runs with the same
    // findings at different times are different values.
    return FieldHasher()
        .add(report.ranAt)
        .add(report.registrationSource)
        .add(report.pluginkitError)
        .add(report.rawPluginkitOutput)
        .add(report.ourHits)
        .add(report.peers)
        .add(report.sample)
        .add(report.otherEnabledPreviewLines)
        .value();
}
