/*
 * Pins down the diagnostics data model and lookup tables with no window involved: raw-value
 * conversions, the one-line form of an extension hit, report equality and hashing, the peer and
 * type tables, and the calls made through the workspace. The report tests share sampleReport(),
 * which builds the same fully filled report on each call, so a test can alter one copy and compare
 * it with another. The workspace tests put a recording workspace in place before they call the
 * code under test, then read back what was asked of it. Exact texts, orders and set sizes are
 * spelled out here, so a deliberate change to a table has to be repeated in this code.
 */
#include "host/diagnostics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/workspace.h"

namespace diagnostics = LTQLDiagnostics;

namespace {

TEST(DiagnosticsRawValues, StatesAndSourcesBothWays) {
    struct StateCase {
        diagnostics::RegistrationState state;
        std::string_view raw;
    };
    // Each pair is checked in both directions, so a raw string that formats correctly but no
    // longer parses back, or the reverse, fails here.
    for (const StateCase &c : {StateCase{diagnostics::RegistrationState::enabled, "+"},
                               StateCase{diagnostics::RegistrationState::disabled, "-"},
                               StateCase{diagnostics::RegistrationState::unknown, "?"}}) {
        EXPECT_EQ(diagnostics::rawValue(c.state), c.raw);
        EXPECT_EQ(diagnostics::registrationStateFromRawValue(c.raw), c.state) << c.raw;
    }
    struct SourceCase {
        diagnostics::RegistrationSource source;
        std::string_view raw;
    };
    for (const SourceCase &c : {SourceCase{diagnostics::RegistrationSource::live, "live"},
                                SourceCase{diagnostics::RegistrationSource::pasted, "pasted"},
                                SourceCase{diagnostics::RegistrationSource::unavailable,
                                           "unavailable"}}) {
        EXPECT_EQ(diagnostics::rawValue(c.source), c.raw);
        EXPECT_EQ(diagnostics::registrationSourceFromRawValue(c.raw), c.source) << c.raw;
    }
    // One list serves both parsers because none of these strings is a raw value of either enum. "+
    // " shows that the input is not trimmed, "Live" that case matters, and "enabled" that the C++
    // enumerator name is not accepted in place of "+".
    for (const std::string_view raw : {"=", "", "+ ", "Live", "enabled"}) {
        EXPECT_EQ(diagnostics::registrationStateFromRawValue(raw), std::nullopt) << raw;
        EXPECT_EQ(diagnostics::registrationSourceFromRawValue(raw), std::nullopt) << raw;
    }
}

TEST(DiagnosticsReport, PluginkitDataOnlyWhenLiveOrPasted) {
    diagnostics::Report report;
    // Only the source changes between the checks while the rest of the report stays at its
    // defaults, so the answer must come from the source and not from whether raw output or hits
    // are present.
    report.registrationSource = diagnostics::RegistrationSource::live;
    EXPECT_TRUE(diagnostics::hasPluginkitData(report));
    report.registrationSource = diagnostics::RegistrationSource::pasted;
    EXPECT_TRUE(diagnostics::hasPluginkitData(report));
    report.registrationSource = diagnostics::RegistrationSource::unavailable;
    EXPECT_FALSE(diagnostics::hasPluginkitData(report));
}

TEST(DiagnosticsHitLine, OptionalPartsWithoutTrailingSpace) {
    struct Case {
        diagnostics::ExtensionHit hit;
        std::string line;
    };
    // A hit is listed as identifier, state, version, path. Each absent part takes its separating
    // space with it: version "2.0" without a path gives "- com.example.viewer (2.0)", and a path
    // without a version follows the identifier after a single space.
    const std::vector<Case> cases = {
        {{"com.example.viewer", diagnostics::RegistrationState::enabled, "1.4",
          "/Applications/Viewer.app/Contents/PlugIns/Viewer.appex"},
         "+ com.example.viewer (1.4) /Applications/Viewer.app/Contents/PlugIns/Viewer.appex"},
        {{"com.example.viewer", diagnostics::RegistrationState::unknown, std::nullopt,
          std::nullopt},
         "? com.example.viewer"},
        {{"com.example.viewer", diagnostics::RegistrationState::disabled, "2.0", std::nullopt},
         "- com.example.viewer (2.0)"},
        {{"com.example.viewer", diagnostics::RegistrationState::enabled, std::nullopt,
          "/opt/Viewer.appex"},
         "+ com.example.viewer /opt/Viewer.appex"},
    };
    for (const Case &c : cases) EXPECT_EQ(diagnostics::extensionHitLine(c.hit), c.line);
}

diagnostics::Report sampleReport() {
    diagnostics::Report report;
    // A fixed instant keeps two calls equal. Reading the clock here would make the equality and
    // hash checks compare reports with different times.
    report.ranAt = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    report.registrationSource = diagnostics::RegistrationSource::pasted;
    report.rawPluginkitOutput = "+ com.corbelworks.LumettaQuickLook-direct.preview(1.1)";
    report.ourHits = {{"com.corbelworks.LumettaQuickLook-direct.preview",
                       diagnostics::RegistrationState::enabled, "1.1", std::nullopt}};
    // The peers are copied in table order, each without a hit. The equality test reaches into
    // entries 3 and 4 by index, and entry 3 must be a peer that has a caveat for its reset to
    // change anything.
    for (const diagnostics::KnownPeer &peer : diagnostics::knownPeers()) {
        report.peers.push_back({peer, std::nullopt});
    }
    // The sample has to be present with two different entries in its type tree, because the
    // equality test dereferences it and swaps those entries to prove that their order counts.
    report.sample = diagnostics::SampleFileInfo{
        "/tmp/a.md", "net.daringfireball.markdown",
        {"net.daringfireball.markdown", "public.plain-text"}, true};
    return report;
}

TEST(DiagnosticsReport, EqualityAndHashCoverEveryField) {
    const std::hash<diagnostics::Report> hash;
    const diagnostics::Report report = sampleReport();
    // The two sides are built separately, so equality and hash must depend on contents, not on the
    // identity of the objects or their buffers.
    EXPECT_EQ(report, sampleReport());
    EXPECT_EQ(hash(report), hash(sampleReport()));

    // Each change touches one field, several of them deep inside.
    const std::vector<std::function<void(diagnostics::Report &)>> changes = {
        [](auto &r) { r.ranAt += std::chrono::seconds(1); },
        [](auto &r) { r.registrationSource = diagnostics::RegistrationSource::live; },
        [](auto &r) { r.pluginkitError = ""; },
        [](auto &r) { r.rawPluginkitOutput.clear(); },
        [](auto &r) { r.ourHits[0].state = diagnostics::RegistrationState::disabled; },
        [](auto &r) { r.ourHits[0].path = ""; },
        [](auto &r) { r.peers[4].hit = diagnostics::ExtensionHit{}; },
        [](auto &r) { r.peers[3].peer.ignoreCaveat.reset(); },
        [](auto &r) { r.sample->contentType.reset(); },
        [](auto &r) { r.sample->weClaimContentType = false; },
        [](auto &r) { std::swap(r.sample->typeTree[0], r.sample->typeTree[1]); },
        [](auto &r) { r.sample.reset(); },
        [](auto &r) { r.otherEnabledPreviewLines.push_back(""); },
    };
    // Every change is applied to a fresh sample, so changes do not pile up and the index in a
    // failure message points at the single field that was missed. A new report field needs its own
    // entry in the list above to be covered.
    for (std::size_t index = 0; index < changes.size(); ++index) {
        diagnostics::Report changed = sampleReport();
        changes[index](changed);
        EXPECT_NE(changed, report) << "change " << index;
        // std::hash allows unequal values to share a hash, so this asks for more than the standard
        // does. It catches a field that was left out of the hash, which the equality check alone
        // would not reveal.
        EXPECT_NE(hash(changed), hash(report)) << "change " << index;
    }
}

TEST(DiagnosticsTables, PeersInOrderWithTheirCaveats) {
    const auto &peers = diagnostics::knownPeers();
    const std::vector<std::string_view> ids = {
        "studio.appahead.AA7.Markdown-Quick-Look-Extension",
        "org.sbarex.QLMarkdown.QLExtension",
        "com.bigzlabs.peek.peekextension",
        "com.quoteunquoteapps.highland.pro.qlplugin",
        "com.panic.Nova.NovaQuickLookPreview",
    };
    // A fatal check, because the loop and the fixed indexes below would read past the end of a
    // shorter table.
    ASSERT_EQ(peers.size(), ids.size());
    for (std::size_t index = 0; index < ids.size(); ++index) EXPECT_EQ(peers[index].id, ids[index]);
    EXPECT_EQ(peers[0].displayName, "Folder Quick Look");
    EXPECT_EQ(peers[3].displayName, "Highland Pro");
    // The escaped bytes are the UTF-8 form of an em dash. The space after the last escape also
    // ends it, since a hex escape takes in as many hex digits as follow.
    EXPECT_EQ(peers[3].ignoreCaveat,
              "Ignoring Highland's Quick Look extension also disables previews for .fountain, "
              ".highland, and textbundle files \xE2\x80\x94 pluginkit cannot ignore markdown "
              "only.");
    EXPECT_EQ(peers[4].ignoreCaveat,
              "Preferring Lumetta alone (pluginkit -e use) is often not enough; Nova usually "
              "must be ignored.");
    for (std::size_t index = 0; index < 3; ++index) {
        EXPECT_EQ(peers[index].ignoreCaveat, std::nullopt) << peers[index].id;
    }
}

TEST(DiagnosticsTables, SetsAndArguments) {
    const auto &own = diagnostics::ownExtensionBundleIDs();
    // The exact size makes the membership checks complete: the three identifiers named below are
    // the whole set, so an extra one fails here.
    EXPECT_EQ(own.size(), 3U);
    EXPECT_TRUE(own.contains(diagnostics::preferredOwnExtensionBundleID));
    EXPECT_TRUE(own.contains("com.corbelworks.LumettaQuickLook.preview"));
    EXPECT_TRUE(own.contains("com.corbelworks.LumettaQuickLook-subscription.preview"));

    const auto &types = diagnostics::markdownTypeIdentifiers();
    EXPECT_EQ(types.size(), 11U);
    EXPECT_TRUE(types.contains("net.daringfireball.markdown"));
    EXPECT_TRUE(types.contains("org.quarto.qmarkdown"));
    // Spellings with capitals or a trailing space are not members, so identifiers must be passed
    // in their exact form.
    EXPECT_FALSE(types.contains("Public.Markdown"));
    EXPECT_FALSE(types.contains("public.markdown "));

    // Copying into a vector compares the order as well as the contents. The order matters because
    // the value after "-p" belongs to that option.
    EXPECT_EQ(std::vector<std::string_view>(diagnostics::pluginkitArguments.begin(),
                                            diagnostics::pluginkitArguments.end()),
              (std::vector<std::string_view>{"-m", "-D", "-p", "com.apple.quicklook.preview",
                                             "-A", "-v"}));
}

TEST(DiagnosticsWorkspace, ExtensionsSettingsFallThroughToTheSettingsApplication) {
    // No scheme is accepted yet, so each attempt is refused and the code goes on to the next
    // address. The records therefore show the full fallback chain, from the most specific settings
    // pane to the bare scheme.
    platform::ScopedRecordingWorkspace workspace;
    diagnostics::openExtensionsSettings();
    EXPECT_EQ(workspace->openedURLs(),
              (std::vector<std::string>{
                  "x-apple.systempreferences:com.apple.LoginItems-Settings.extension"
                  "?ExtensionPointIdentifier=com.apple.quicklook.preview",
                  "x-apple.systempreferences:com.apple.ExtensionsPreferences",
                  "x-apple.systempreferences:com.apple.preference.security?Privacy",
                  "x-apple.systempreferences:",
              }));
    for (const platform::RecordingWorkspace::Record &record : workspace->records()) {
        EXPECT_TRUE(record.activates) << record.target;
    }

    // Dropping the earlier records leaves only the second call's attempts. With the scheme
    // accepted the first address succeeds, and a single record proves that the chain stops there.
    workspace->clear();
    workspace->acceptScheme("x-apple.systempreferences");
    diagnostics::openExtensionsSettings();
    EXPECT_EQ(workspace->openedURLs(),
              (std::vector<std::string>{std::string(diagnostics::extensionsSettingsURLs[0])}));
}

TEST(DiagnosticsWorkspace, WendlowFoundOnlyOnceInstalled) {
    platform::ScopedRecordingWorkspace workspace;
    EXPECT_EQ(diagnostics::wendlowAppURL(), std::nullopt);
    const std::filesystem::path entry =
        "/usr/share/applications/com.corbelworks.QuickLookWendlow.desktop";
    // The lookup goes by bundle identifier and hands back the registered entry path unchanged, so
    // the result can be compared directly with the path given here.
    workspace->installApplication("com.corbelworks.QuickLookWendlow", entry);
    EXPECT_EQ(diagnostics::wendlowAppURL(), entry);
}

TEST(DiagnosticsWebAddresses, MakerPages) {
    EXPECT_EQ(diagnostics::troubleshootingPageURL(),
              "https://corbelworks.example.org/ql/troubleshooting");
    EXPECT_EQ(diagnostics::wendlowDownloadURL(), "https://corbelworks.example.org/ql/wendlow");
}

}  // namespace
