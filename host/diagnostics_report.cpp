/*
 * Turns registration text into a report, and a report into a short piece of advice. Live and
 * pasted input both end in buildDiagnosticsReport, which parses the lines, sorts our own
 * registrations, pairs known peers with theirs and inspects the sample. The query functions then
 * read the finished report, and some depend on its order: the first of our hits stands for the
 * registration that matters. diagnosticsSummary tests its conditions in a fixed order and returns
 * the text for the first that holds.
 */
#include "host/diagnostics_report.h"

#include <algorithm>
#include <set>

#include "platform/content_types.h"
#include "platform/unicode.h"

namespace LTQLDiagnostics {

namespace {

constexpr std::string_view kApplicationsPrefix = "/Applications/";

bool underApplications(const ExtensionHit &hit) {
    // A hit without a path counts as lying elsewhere. Only the start of the path is compared, so
    // "/Users/me/Applications/Viewer.app" does not match.
    return hit.path && hit.path->starts_with(kApplicationsPrefix);
}

bool isPeerID(std::string_view bundleID) {
    return std::any_of(knownPeers().begin(), knownPeers().end(),
                       [&](const KnownPeer &peer) { return peer.id == bundleID; });
}

std::optional<ExtensionHit> hitForPeer(const KnownPeer &peer, const std::vector<ExtensionHit> &hits) {
    // Exact matches are sought through the whole list first, so an exact identifier late in the
    // list beats a variant near its start. Within a pass the first hit wins, whatever its state.
    for (const ExtensionHit &hit : hits) {
        if (hit.bundleID == peer.id) return hit;
    }
    // A peer may register its extension under a variant of its identifier.
    const std::string folded = platform::fold_case(peer.id);
    for (const ExtensionHit &hit : hits) {
        // Substring search on folded text: for the peer "com.example.peek", a hit
        // "com.Example.Peek.beta" matches.
        if (platform::fold_case(hit.bundleID).find(folded) != std::string::npos) return hit;
    }
    return std::nullopt;
}

// The supertypes of a type, nearest first, each once.
std::vector<std::string> supertypes(const platform::ContentType &type) {
    std::vector<std::string> found;
    // Starting with the type itself keeps it out of its own supertypes, even if the parent links
    // lead back to it.
    std::set<std::string> seen = {type.identifier};
    std::vector<std::string> pending = type.parents;
    // Breadth-first walk with the vector as its queue. It goes by index because the insert below
    // can reallocate and would invalidate iterators. For parents B and C that share parent D, the
    // result is B, C, D, with D once.
    for (std::size_t next = 0; next < pending.size(); ++next) {
        const std::string identifier = pending[next];
        if (!seen.insert(identifier).second) continue;
        found.push_back(identifier);
        // An identifier the platform has no type for stays in the result but adds no parents.
        if (const auto parent = platform::type_for_identifier(identifier)) {
            pending.insert(pending.end(), parent->parents.begin(), parent->parents.end());
        }
    }
    return found;
}

// A sample whose content type is known and not one we claim.
const std::string *unclaimedSampleType(const Report &report) {
    // Null means there is nothing to complain about, which includes a sample of unknown type.
    // Otherwise the pointer refers into the report and is valid only while that report lives
    // unchanged.
    if (!report.sample || !report.sample->contentType || report.sample->weClaimContentType)
        return nullptr;
    return &*report.sample->contentType;
}

}  // namespace

Report buildDiagnosticsReport(std::string_view rawOutput, RegistrationSource source,
                              std::optional<std::string> error,
                              const std::optional<std::filesystem::path> &sample,
                              const ReportClock &clock) {
    std::vector<ExtensionHit> hits;
    // An unavailable source is never parsed, even when there is text. The report still keeps the
    // raw text and one entry per known peer, each without a hit.
    if (source != RegistrationSource::unavailable) {
        for (const std::string &line : splitPluginkitLines(rawOutput)) {
            if (auto hit = parsePluginkitLine(line)) hits.push_back(std::move(*hit));
        }
    }

    Report report;
    report.ranAt = clock ? clock() : std::chrono::system_clock::now();
    report.registrationSource = source;
    report.pluginkitError = std::move(error);
    report.rawPluginkitOutput = std::string(rawOutput);
    const auto &own = ownExtensionBundleIDs();
    for (const ExtensionHit &hit : hits) {
        if (own.contains(hit.bundleID)) report.ourHits.push_back(hit);
    }
    // Best registration first, which isNonApplicationsBuild relies on when it looks only at the
    // front. The stable sort leaves hits that compare equal in the order they were listed.
    std::stable_sort(report.ourHits.begin(), report.ourHits.end(), ownHitPrecedes);
    for (const KnownPeer &peer : knownPeers()) {
        report.peers.push_back({peer, hitForPeer(peer, hits)});
    }
    for (const ExtensionHit &hit : hits) {
        // What remains are enabled extensions that are neither ours nor listed under a known
        // peer's exact identifier.
        if (hit.state == RegistrationState::enabled && !own.contains(hit.bundleID) &&
            !isPeerID(hit.bundleID))
            report.otherEnabledPreviewLines.push_back(extensionHitLine(hit));
    }
    if (sample) report.sample = inspectSampleFile(*sample);
    return report;
}

PastedAnalysis parsePastedPluginkitOutput(std::string_view text,
                                          const std::optional<std::filesystem::path> &sample,
                                          const ReportClock &clock) {
    // Counts every line that parses, ours or not, before the report is built, because the count
    // decides its source. Three lines of which two parse give a pasted report and 2; if none
    // parse, the report is unavailable with an error and the count is 0.
    std::size_t count = 0;
    for (const std::string &line : splitPluginkitLines(text)) {
        if (parsePluginkitLine(line)) ++count;
    }
    if (count == 0) {
        return {buildDiagnosticsReport(text, RegistrationSource::unavailable,
                                       std::string(noPastedRegistrationsError), sample, clock),
                0};
    }
    return {buildDiagnosticsReport(text, RegistrationSource::pasted, std::nullopt, sample, clock),
            count};
}

Report runLiveDiagnostics(const std::optional<std::filesystem::path> &sample,
                          std::chrono::milliseconds limit, const ReportClock &clock) {
    PluginkitResult run = runPluginkit(limit);
    // The source must be settled before the error is moved into the report below. With an error,
    // any output is kept as raw text but not analysed.
    const RegistrationSource source =
        run.error ? RegistrationSource::unavailable : RegistrationSource::live;
    return buildDiagnosticsReport(run.output, source, std::move(run.error), sample, clock);
}

SampleFileInfo inspectSampleFile(const std::filesystem::path &path) {
    SampleFileInfo info;
    info.path = path.string();
    const auto type = platform::type_for_file(path);
    // With no type found, only the path is filled in and the claim stays false. The summary does
    // not blame such a sample, since it needs a known type for that.
    if (!type) return info;
    info.contentType = type->identifier;
    info.typeTree.push_back(type->identifier);
    for (std::string &parent : supertypes(*type)) info.typeTree.push_back(std::move(parent));
    const auto &claimed = markdownTypeIdentifiers();
    // The whole tree counts, not just the type itself: a type we do not list is still claimed when
    // one of its ancestors, such as public.plain-text, is in the table.
    info.weClaimContentType = std::any_of(info.typeTree.begin(), info.typeTree.end(),
                                          [&](const std::string &t) { return claimed.contains(t); });
    return info;
}

// Compares by state, then location, then preferred edition, then identifier; the first difference
// decides. An enabled hit under /Users therefore precedes a disabled one under /Applications. Two
// hits alike in all four give false both ways, as sorting requires.
bool ownHitPrecedes(const ExtensionHit &a, const ExtensionHit &b) {
    const bool aEnabled = a.state == RegistrationState::enabled;
    const bool bEnabled = b.state == RegistrationState::enabled;
    if (aEnabled != bEnabled) return aEnabled;
    if (underApplications(a) != underApplications(b)) return underApplications(a);
    const bool aDirect = a.bundleID == preferredOwnExtensionBundleID;
    const bool bDirect = b.bundleID == preferredOwnExtensionBundleID;
    if (aDirect != bDirect) return aDirect;
    return a.bundleID < b.bundleID;
}

bool hasEnabledOwnHit(const Report &report) {
    return std::any_of(report.ourHits.begin(), report.ourHits.end(), [](const ExtensionHit &hit) {
        return hit.state == RegistrationState::enabled;
    });
}

bool isNonApplicationsBuild(const Report &report) {
    // Without a hit or a path the location is unknown, and that is not reported as a wrong one.
    if (report.ourHits.empty() || !report.ourHits.front().path) return false;
    const std::string &path = *report.ourHits.front().path;
    // Either test is enough: "/Applications/DerivedData/Viewer.app" counts because of the folder,
    // although its prefix is right.
    return path.find("/DerivedData/") != std::string::npos || !path.starts_with(kApplicationsPrefix);
}

std::vector<PeerStatus> activePeers(const Report &report) {
    std::vector<PeerStatus> active;
    for (const PeerStatus &status : report.peers) {
        // Only a hit marked "-" counts as ignored. One marked "?" is still active, as it has not
        // been turned off.
        if (status.hit && status.hit->state != RegistrationState::disabled) active.push_back(status);
    }
    return active;
}

std::string diagnosticsSummary(const Report &report) {
    const std::string *unclaimed = unclaimedSampleType(report);
    // This must come first: an unavailable report has no hits of ours, so the next test would
    // wrongly say that we are not registered.
    if (report.registrationSource == RegistrationSource::unavailable) {
        if (unclaimed) {
            return "Sample UTI " + *unclaimed +
                   " is not one Lumetta claims \u2014 that alone can force a plain-text preview. "
                   "For peer conflicts, run the Terminal command below (results copy "
                   "automatically), then Ctrl+V and Analyze.";
        }
        return "Sandbox blocks running pluginkit from the app. Copy the Terminal command below, "
               "run it (output is copied automatically), then press Ctrl+V in the field and "
               "Analyze.";
    }
    if (report.ourHits.empty()) {
        return "Lumetta Quick Look Preview is not registered. Launch the app once, or reinstall, "
               "then run diagnostics again.";
    }
    if (!hasEnabledOwnHit(report)) {
        return "Lumetta Quick Look Preview is registered but disabled. Enable it in System "
               "Settings \u2192 General \u2192 Login Items & Extensions \u2192 Quick Look.";
    }
    // From here on one of our hits is enabled, and the sort has put an enabled one at the front,
    // so the location test below judges a registration in use.
    if (const std::vector<PeerStatus> active = activePeers(report); !active.empty()) {
        std::string names;
        for (const PeerStatus &status : active) {
            if (!names.empty()) names += ", ";
            names += status.peer.displayName;
        }
        return "Lumetta is enabled, but other Markdown Quick Look extensions are also registered "
               "and not ignored (" +
               names +
               "). Preferring Lumetta alone often fails \u2014 those peers usually need to be "
               "ignored.";
    }
    if (isNonApplicationsBuild(report)) {
        return "Lumetta is enabled, but PluginKit is pointing at a DerivedData or "
               "non-Applications build. Install to /Applications and re-register for reliable "
               "Finder use.";
    }
    // The sample is considered last here, so registration problems are reported ahead of it.
    if (unclaimed) {
        return "Lumetta is enabled, but the sample file's UTI (" + *unclaimed +
               ") is not one Lumetta Quick Look claims. See troubleshooting for TeXShop / "
               "unknown.md cases.";
    }
    return std::string("Lumetta Quick Look Preview looks registered and enabled with no known "
                       "Markdown peers active") +
           (report.registrationSource == RegistrationSource::pasted
                ? " (from pasted Terminal output)"
                : "") +
           ". If previews are still plain text, check the sample file UTI and Console for "
           "crashes.";
}

}  // namespace LTQLDiagnostics
