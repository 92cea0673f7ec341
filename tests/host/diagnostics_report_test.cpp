/*
 * Checks the path from a registry listing to the advice shown to the user. Listing text, pasted or
 * captured from a tool, is parsed into a report of own registrations, known peers, other enabled
 * extensions and an optional sample file; the verdict, the full text and the suggested commands
 * are then derived from that report. Most tests build their listings with one line helper and read
 * them through the paste parser. A fixed clock and explicit tool or system names keep the exact
 * text comparisons independent of the machine. Tests that do consult the system redirect it
 * through scoped environment variables and temporary folders.
 */
#include "host/diagnostics_report.h"
#include "host/diagnostics_text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scoped_env.h"
#include "temp_folder.h"

namespace diagnostics = LTQLDiagnostics;
using diagnostics::ExtensionHit;
using diagnostics::RegistrationSource;
using diagnostics::RegistrationState;
using diagnostics::Report;

namespace {

// 2025-02-11T14:03:27Z.
const std::chrono::system_clock::time_point kRanAt{std::chrono::seconds(1'739'282'607)};
// Passed wherever a report is built, so the time of generation is a constant that exact
// comparisons can include.
const diagnostics::ReportClock kClock = [] { return kRanAt; };

// The three own identifiers differ only after the product name. In code-point order '-' (0x2D)
// comes before '.' (0x2E), so both suffixed forms sort ahead of the plain one.
constexpr std::string_view kDirect = "com.corbelworks.LumettaQuickLook-direct.preview";
constexpr std::string_view kPlain = "com.corbelworks.LumettaQuickLook.preview";
constexpr std::string_view kSubscription = "com.corbelworks.LumettaQuickLook-subscription.preview";
constexpr std::string_view kAppPath =
    "/Applications/LumettaQuickLook.app/Contents/PlugIns/LumettaQuickLookPreview.appex";
// Fails the location test in two ways: it does not start with /Applications/, and it contains
// DerivedData.
constexpr std::string_view kBuildPath =
    "/Users/dev/Library/Developer/Xcode/DerivedData/Lumetta-abc/Build/Products/Debug/"
    "LumettaQuickLook.app/Contents/PlugIns/LumettaQuickLookPreview.appex";

// One line as the registry tool prints it with -v: mark, identifier(version),
// UUID, registration date, path.
std::string registryLine(std::string_view mark, std::string_view identifier,
                         std::string_view path, std::string_view version = "1.0") {
    // An empty mark leaves only the leading spaces, which the parser reads as a registration of
    // unknown state. Tabs separate the fields, so a path may contain spaces.
    return std::string(mark) + "    " + std::string(identifier) + "(" + std::string(version) +
           ")\t5E0C7A12-93B4-4F1D-A6C8-2B7D9E4F1A30\t2025-01-30 08:12:44 +0000\t" +
           std::string(path) + "\n";
}

// Keeps only the report and drops the line count, which has its own test.
Report pasted(const std::string &text, const std::optional<std::filesystem::path> &sample = {}) {
    return diagnostics::parsePastedPluginkitOutput(text, sample, kClock).report;
}

// The version is appended because it is the only thing that tells two registrations with the same
// identifier and path apart. A missing version leaves a bare slash at the end.
std::vector<std::string> ownIDs(const Report &report) {
    std::vector<std::string> ids;
    for (const ExtensionHit &hit : report.ourHits) ids.push_back(hit.bundleID + "/" + hit.version.value_or(""));
    return ids;
}

// The sort keys, strongest first, are enabled state, location under /Applications, the -direct
// identifier, code-point order and finally the order of the lines. Each case lets a stronger key
// overrule weaker ones.
TEST(DiagnosticsOwnHits, RankingOfOwnRegistrations) {
    struct Case {
        const char *name;
        std::string text;
        std::vector<std::string> order;
    };
    // In the first case the direct build in /Applications loses because it is disabled. In the
    // third all lines are enabled and in place, so -subscription precedes the plain identifier,
    // and plain versions 1 and 3 keep their input order; an unstable sort could swap them.
    const std::vector<Case> cases = {
        {"enabled before /Applications",
         registryLine("-", kDirect, kAppPath, "1") + registryLine("+", kPlain, kBuildPath, "2"),
         {std::string(kPlain) + "/2", std::string(kDirect) + "/1"}},
        {"/Applications before a build folder, then -direct",
         registryLine("+", kPlain, kBuildPath, "1") + registryLine("+", kPlain, kAppPath, "2") +
             registryLine("+", kDirect, kAppPath, "3"),
         {std::string(kDirect) + "/3", std::string(kPlain) + "/2", std::string(kPlain) + "/1"}},
        {"code-point order, equal identifiers in line order",
         registryLine("+", kPlain, kAppPath, "1") + registryLine("+", kSubscription, kAppPath, "2") +
             registryLine("+", kPlain, kAppPath, "3"),
         {std::string(kSubscription) + "/2", std::string(kPlain) + "/1", std::string(kPlain) + "/3"}},
        {"unknown counts as not enabled",
         registryLine("", kDirect, kAppPath, "1") + registryLine("+", kSubscription, kBuildPath, "2"),
         {std::string(kSubscription) + "/2", std::string(kDirect) + "/1"}},
    };
    for (const Case &c : cases) EXPECT_EQ(ownIDs(pasted(c.text)), c.order) << c.name;

    const Report first = pasted(cases[0].text);
    EXPECT_TRUE(diagnostics::hasEnabledOwnHit(first));
    // The top-ranked hit decides. Here that is the enabled build folder, although a disabled copy
    // sits in /Applications; in the next check the top hit is in /Applications, and the build
    // further down does not count.
    EXPECT_TRUE(diagnostics::isNonApplicationsBuild(first));
    EXPECT_FALSE(diagnostics::isNonApplicationsBuild(pasted(cases[1].text)));
    // A path under /Applications/ that holds DerivedData still counts as a build.
    EXPECT_TRUE(diagnostics::isNonApplicationsBuild(
        pasted(registryLine("+", kDirect, "/Applications/DerivedData/X.appex"))));
    // A line without a path gives no evidence of a wrong location, so it is not reported as a
    // build.
    EXPECT_FALSE(diagnostics::isNonApplicationsBuild(pasted("+ " + std::string(kDirect) + "(1)\n")));
}

// Peers are looked up in a fixed table whose order the report keeps: Folder Quick Look,
// QLMarkdown, Peek, Highland Pro, Nova. The indexes below refer to that order, not to the order of
// the lines.
TEST(DiagnosticsPeers, ExactThenCaseInsensitiveContainment) {
    // Contains Nova's table identifier once case is ignored but has an extra suffix, so it can
    // match only by containment. Placing it before the exact line would expose a search that takes
    // the first match.
    const std::string novaVariant = "COM.PANIC.NOVA.novaquicklookpreview.Beta";
    const std::string text =
        registryLine("+", novaVariant, "/Applications/Nova.app/Contents/PlugIns/B.appex", "9") +
        registryLine("+", "com.panic.Nova.NovaQuickLookPreview", "/Applications/Nova.app/N.appex") +
        registryLine("+", "com.example.other.QLPreview", "/Applications/Other.app/O.appex") +
        registryLine("+", "com.bigzlabs.peek.peekextension.Lite", "/Applications/Peek.app/P.appex") +
        registryLine("-", "com.example.ignored.preview", "/Applications/Ignored.app/I.appex") +
        registryLine("", "org.sbarex.QLMarkdown.QLExtension", "/Applications/QLMarkdown.app/Q.appex") +
        registryLine("-", "com.quoteunquoteapps.highland.pro.qlplugin", "/Applications/Highland.app/H.appex");
    const Report report = pasted(text);

    // The list has an entry for each table peer even when nothing matched; an absent one, like the
    // first, simply has no hit.
    ASSERT_EQ(report.peers.size(), 5u);
    EXPECT_EQ(report.peers[0].hit, std::nullopt);
    ASSERT_TRUE(report.peers[1].hit);
    // The unmarked line matches exactly but its state stays unknown instead of being taken as
    // enabled or disabled.
    EXPECT_EQ(report.peers[1].hit->state, RegistrationState::unknown);
    ASSERT_TRUE(report.peers[2].hit);
    // No exact Peek line exists, so the suffixed one is accepted as the hit.
    EXPECT_EQ(report.peers[2].hit->bundleID, "com.bigzlabs.peek.peekextension.Lite");
    ASSERT_TRUE(report.peers[4].hit);
    // The exact identifier wins over an earlier line that only contains it.
    EXPECT_EQ(report.peers[4].hit->bundleID, "com.panic.Nova.NovaQuickLookPreview");

    // Peers found by containment are other lines too; exact peers and
    // disabled lines are not.
    EXPECT_EQ(report.otherEnabledPreviewLines,
              (std::vector<std::string>{
                  "+ " + novaVariant + " (9) /Applications/Nova.app/Contents/PlugIns/B.appex",
                  "+ com.example.other.QLPreview (1.0) /Applications/Other.app/O.appex",
                  "+ com.bigzlabs.peek.peekextension.Lite (1.0) /Applications/Peek.app/P.appex",
              }));

    // Unknown and enabled are active; disabled is not.
    std::vector<std::string> active;
    // Highland Pro drops out because its line is marked '-', Folder Quick Look because it has no
    // hit. The names come in table order, although Nova's line precedes Peek's in the text.
    for (const auto &status : diagnostics::activePeers(report)) active.push_back(status.peer.displayName);
    EXPECT_EQ(active, (std::vector<std::string>{"QLMarkdown", "Peek", "Nova"}));

    // Only the variant present: containment finds it.
    const Report variantOnly =
        pasted(registryLine("+", novaVariant, "/Applications/Nova.app/Contents/PlugIns/B.appex"));
    ASSERT_TRUE(variantOnly.peers[4].hit);
    EXPECT_EQ(variantOnly.peers[4].hit->bundleID, novaVariant);
    // The variant is Nova's hit and is listed among the other lines as well, because only an exact
    // match removes a line from that list.
    EXPECT_EQ(variantOnly.otherEnabledPreviewLines.size(), 1u);
}

TEST(DiagnosticsPasted, CountsEveryRegistrationLine) {
    // The heading with its CRLF ending, the '=' line and the blank line must not disturb the
    // parser. The '+', '-' and unmarked preview lines remain, which gives the count of 3.
    const std::string text = "Some heading of the tool\r\n" +
                             registryLine("+", kDirect, kAppPath) +
                             registryLine("-", "com.example.a.preview", "/Applications/A.app/A.appex") +
                             "=\tcom.example.viewer(1.0)\n\n" +
                             registryLine("", "com.example.b.preview", "/Library/B.appex");
    const auto analysis = diagnostics::parsePastedPluginkitOutput(text, std::nullopt, kClock);
    EXPECT_EQ(analysis.registrationCount, 3u);
    EXPECT_EQ(analysis.report.registrationSource, RegistrationSource::pasted);
    EXPECT_EQ(analysis.report.pluginkitError, std::nullopt);
    // The raw text is kept unchanged, carriage return included, because the report prints it back
    // to the user.
    EXPECT_EQ(analysis.report.rawPluginkitOutput, text);
    EXPECT_EQ(analysis.report.ranAt, kRanAt);

    const auto none = diagnostics::parsePastedPluginkitOutput("no such extension\n", std::nullopt, kClock);
    EXPECT_EQ(none.registrationCount, 0u);
    // Text without a single registration is treated as missing data, not as proof that nothing is
    // registered. The source therefore becomes unavailable and an error is set, which leads to
    // different advice than an empty but valid listing would.
    EXPECT_EQ(none.report.registrationSource, RegistrationSource::unavailable);
    EXPECT_EQ(none.report.pluginkitError, "No pluginkit extension lines found in the pasted text.");
    EXPECT_EQ(none.report.peers.size(), 5u);
    EXPECT_TRUE(none.report.ourHits.empty());
}

// Each test gets its own temporary folder. The files share one content, so differences in the
// detected type come from the extension alone.
class DiagnosticsSample : public ::testing::Test {
protected:
    std::string file(const std::string &name) { return folder_.write(name, "# Title\n"); }
    test_support::TempFolder folder_{"diagnostics-sample"};
};

TEST_F(DiagnosticsSample, TypeTreeAndClaim) {
    const auto markdown = diagnostics::inspectSampleFile(file("notes.md"));
    // The tree starts with the type itself and goes on to broader ones.
    EXPECT_EQ(markdown.contentType, "net.daringfireball.markdown");
    EXPECT_EQ(markdown.typeTree,
              (std::vector<std::string>{"net.daringfireball.markdown", "public.markdown",
                                        "public.plain-text", "public.text", "public.data",
                                        "public.content", "public.item"}));
    EXPECT_TRUE(markdown.weClaimContentType);

    const auto text = diagnostics::inspectSampleFile(file("notes.txt"));
    EXPECT_EQ(text.contentType, "public.plain-text");
    EXPECT_TRUE(text.weClaimContentType);

    // Text, but not plain text: not ours.
    EXPECT_FALSE(diagnostics::inspectSampleFile(file("table.csv")).weClaimContentType);

    const auto tex = diagnostics::inspectSampleFile(file("paper.tex"));
    // An extension without a known type gets a made-up identifier, dyn.ext. plus the extension,
    // and a short tree that contains no text type; hence no claim.
    EXPECT_EQ(tex.contentType, "dyn.ext.tex");
    EXPECT_EQ(tex.typeTree, (std::vector<std::string>{"dyn.ext.tex", "public.data", "public.item"}));
    EXPECT_FALSE(tex.weClaimContentType);

    const std::string missing = (folder_ / "gone.md").string();
    // A file that cannot be read still yields a result with its path, but with no type, an empty
    // tree and no claim. Callers have to tell this apart from a known type that is not claimed.
    EXPECT_EQ(diagnostics::inspectSampleFile(missing),
              (diagnostics::SampleFileInfo{missing, std::nullopt, {}, false}));
}

// The verdict is the first rule that applies, and the case names give its number. Several reports
// satisfy later rules too, so reordering the checks in the summary breaks these cases.
TEST_F(DiagnosticsSample, Verdicts) {
    const std::string own = registryLine("+", kDirect, kAppPath);
    // One enabled own hit in the right place and one disabled peer, so neither the registration,
    // the location nor the peers give cause for complaint.
    const std::string clean = own + registryLine("-", "com.panic.Nova.NovaQuickLookPreview", "/Applications/Nova.app/N.appex");
    const std::string claimed = file("notes.md");
    const std::string unclaimed = file("paper.tex");
    // An unreadable sample has no type, so it must not trigger the unclaimed-type advice. It is
    // tried both without registry data (1b) and with a good listing (7).
    const std::string missing = (folder_ / "gone.md").string();
    struct Case {
        const char *name;
        Report report;
        std::string verdict;
    };
    // Used whenever there is no usable registry data and the sample does not give a better clue.
    // An unavailable source leads here even if the report holds an enabled own hit.
    const std::string sandbox =
        "Sandbox blocks running pluginkit from the app. Copy the Terminal command below, run it "
        "(output is copied automatically), then press Ctrl+V in the field and Analyze.";
    const std::string cleanTail =
        ". If previews are still plain text, check the sample file UTI and Console for crashes.";
    // Case 2 has an active peer and an unclaimed sample, yet the missing registration comes first.
    // Case 4 also has a build path and an unclaimed sample, yet the peers win; it names the
    // unknown Highland Pro and the enabled Nova, not the disabled QLMarkdown. Case 5 puts the
    // build path before the sample. Only the pasted source adds the remark in brackets to the
    // final verdict.
    const std::vector<Case> cases = {
        {"1a", pasted("nothing here\n", unclaimed),
         "Sample UTI dyn.ext.tex is not one Lumetta claims \u2014 that alone can force a "
         "plain-text preview. For peer conflicts, run the Terminal command below (results copy "
         "automatically), then Ctrl+V and Analyze."},
        {"1b with a claimed sample", pasted("", claimed), sandbox},
        {"1b with an unreadable sample", pasted("", missing), sandbox},
        {"1b even with lines", diagnostics::buildDiagnosticsReport(own, RegistrationSource::unavailable,
                                                                  "m", std::nullopt, kClock),
         sandbox},
        {"2", pasted(registryLine("+", "com.panic.Nova.NovaQuickLookPreview", "/Applications/N.appex"), unclaimed),
         "Lumetta Quick Look Preview is not registered. Launch the app once, or reinstall, then "
         "run diagnostics again."},
        {"3 unknown only", pasted(registryLine("", kPlain, kAppPath)),
         "Lumetta Quick Look Preview is registered but disabled. Enable it in System Settings "
         "\u2192 General \u2192 Login Items & Extensions \u2192 Quick Look."},
        {"4", pasted(registryLine("+", kDirect, kBuildPath) +
                     registryLine("", "com.quoteunquoteapps.highland.pro.qlplugin", "/Applications/H.appex") +
                     registryLine("-", "org.sbarex.QLMarkdown.QLExtension", "/Applications/Q.appex") +
                     registryLine("+", "com.panic.Nova.NovaQuickLookPreview", "/Applications/N.appex"),
                     unclaimed),
         "Lumetta is enabled, but other Markdown Quick Look extensions are also registered and not "
         "ignored (Highland Pro, Nova). Preferring Lumetta alone often fails \u2014 those peers "
         "usually need to be ignored."},
        {"5", pasted(registryLine("-", kPlain, kAppPath) + registryLine("+", kDirect, kBuildPath), unclaimed),
         "Lumetta is enabled, but PluginKit is pointing at a DerivedData or non-Applications "
         "build. Install to /Applications and re-register for reliable Finder use."},
        {"6", pasted(clean, unclaimed),
         "Lumetta is enabled, but the sample file's UTI (dyn.ext.tex) is not one Lumetta Quick "
         "Look claims. See troubleshooting for TeXShop / unknown.md cases."},
        {"7 pasted", pasted(clean, claimed),
         "Lumetta Quick Look Preview looks registered and enabled with no known Markdown peers "
         "active (from pasted Terminal output)" + cleanTail},
        {"7 pasted, unreadable sample", pasted(clean, missing),
         "Lumetta Quick Look Preview looks registered and enabled with no known Markdown peers "
         "active (from pasted Terminal output)" + cleanTail},
        {"7 live", diagnostics::buildDiagnosticsReport(clean, RegistrationSource::live, std::nullopt,
                                                      std::nullopt, kClock),
         "Lumetta Quick Look Preview looks registered and enabled with no known Markdown peers "
         "active" + cleanTail},
    };
    for (const Case &c : cases) EXPECT_EQ(diagnostics::diagnosticsSummary(c.report), c.verdict) << c.name;
}

TEST_F(DiagnosticsSample, LiveRunThroughStandIn) {
    const std::string listing = folder_.write(
        "listing.txt", registryLine("+", kDirect, kAppPath) +
                           registryLine("+", "com.example.other.QLPreview", "/Applications/O.appex"));
    // The script ignores its arguments and prints the prepared listing, so the real launch and
    // capture are exercised without the actual tool. It needs the execute bit set below to be
    // started directly.
    const std::string tool = folder_.write("pluginkit.sh", "#!/bin/sh\ncat '" + listing + "'\n");
    ::chmod(tool.c_str(), 0755);
    const std::string sample = file("notes.md");
    {
        // Lives only in this inner block, so the first setting is gone before the second one is
        // made.
        const test_support::ScopedEnv env("LUMETTA_PLUGINKIT", tool);
        const Report report = diagnostics::runLiveDiagnostics(sample, std::chrono::seconds(10), kClock);
        EXPECT_EQ(report.registrationSource, RegistrationSource::live);
        EXPECT_EQ(report.pluginkitError, std::nullopt);
        EXPECT_EQ(report.ourHits.size(), 1u);
        // The own registration is enabled too but is not repeated among the other lines; only the
        // foreign one counts.
        EXPECT_EQ(report.otherEnabledPreviewLines.size(), 1u);
        ASSERT_TRUE(report.sample);
        EXPECT_TRUE(report.sample->weClaimContentType);
    }
    // A tool that cannot be started must end in a report with an error text, not in an exception.
    // The wording is not compared, only that there is one.
    const test_support::ScopedEnv env("LUMETTA_PLUGINKIT", (folder_ / "missing-tool").string());
    const Report failed = diagnostics::runLiveDiagnostics(std::nullopt, std::chrono::seconds(10), kClock);
    EXPECT_EQ(failed.registrationSource, RegistrationSource::unavailable);
    EXPECT_TRUE(failed.pluginkitError);
    EXPECT_TRUE(failed.ourHits.empty());
}

// Without data the own and peer sections say so instead of claiming that nothing is registered.
// The sections for other extensions and for the sample are left out altogether, and the text ends
// without a newline.
TEST(DiagnosticsText, UnavailableReportWithoutSample) {
    const Report report = diagnostics::buildDiagnosticsReport(
        "", RegistrationSource::unavailable,
        "Could not start /usr/bin/pluginkit: No such file or directory", std::nullopt, kClock);
    EXPECT_EQ(diagnostics::diagnosticsReportText(report, "Debian GNU/Linux 12 (bookworm)"),
              "Lumetta Quick Look diagnostics\n"
              "Generated: 2025-02-11T14:03:27Z\n"
              "Linux: Debian GNU/Linux 12 (bookworm)\n"
              "\n"
              "Verdict: Sandbox blocks running pluginkit from the app. Copy the Terminal command "
              "below, run it (output is copied automatically), then press Ctrl+V in the field "
              "and Analyze.\n"
              "Registration source: unavailable\n"
              "\n"
              "=== Lumetta Quick Look Preview ===\n"
              "(no pluginkit data yet \u2014 paste Terminal output into Diagnose)\n"
              "\n"
              "=== Known Markdown Quick Look peers ===\n"
              "(no pluginkit data yet)\n"
              "\n"
              "=== pluginkit error ===\n"
              "Could not start /usr/bin/pluginkit: No such file or directory\n"
              "\n"
              "=== Raw pluginkit (preview extensions) ===\n"
              "(empty)");
    // Without a given name the line names this system.
    const std::string text = diagnostics::diagnosticsReportText(report);
    // Finds the start of the third line: the inner search gives the end of the first line, the
    // outer one the end of the second, and 1 steps past it. The label is 7 characters long, so the
    // name begins at offset 7 and must not be an immediate line end.
    const std::size_t third = text.find('\n', text.find('\n') + 1) + 1;
    EXPECT_EQ(text.substr(third, 7), "Linux: ");
    EXPECT_NE(text[third + 7], '\n');
}

TEST_F(DiagnosticsSample, PastedReportWithSample) {
    // The four versions differ, so a value printed with the wrong registration is noticed.
    // Highland Pro is disabled, Nova unmarked, and the last line belongs to no known peer.
    const std::string raw =
        registryLine("+", kDirect, kBuildPath, "2.4") +
        registryLine("-", "com.quoteunquoteapps.highland.pro.qlplugin", "/Applications/H.appex", "3") +
        registryLine("", "com.panic.Nova.NovaQuickLookPreview", "/Applications/N.appex", "11") +
        registryLine("+", "com.example.other.QLPreview", "/Applications/O.appex", "5");
    const std::string sample = folder_.write("paper.tex", "x");
    const std::string text =
        diagnostics::diagnosticsReportText(pasted(raw, sample), "Fedora Linux 41");
    // The verdict names only Nova, since peers rank above the wrong location; the build path still
    // gets its own note further down. The disabled Highland Pro is shown in the peer list but not
    // in the verdict. The raw listing closes the text and brings its own final newline.
    EXPECT_EQ(text,
              "Lumetta Quick Look diagnostics\n"
              "Generated: 2025-02-11T14:03:27Z\n"
              "Linux: Fedora Linux 41\n"
              "\n"
              "Verdict: Lumetta is enabled, but other Markdown Quick Look extensions are also "
              "registered and not ignored (Nova). Preferring Lumetta alone often fails \u2014 "
              "those peers usually need to be ignored.\n"
              "Registration source: pasted\n"
              "\n"
              "=== Lumetta Quick Look Preview ===\n"
              "+ " + std::string(kDirect) + " (2.4) " + std::string(kBuildPath) + "\n"
              "Note: path is not under /Applications (may be a stale debug registration).\n"
              "\n"
              "=== Known Markdown Quick Look peers ===\n"
              "Folder Quick Look: not registered\n"
              "QLMarkdown: not registered\n"
              "Peek: not registered\n"
              "Highland Pro: - com.quoteunquoteapps.highland.pro.qlplugin (3) /Applications/H.appex\n"
              "Nova: ? com.panic.Nova.NovaQuickLookPreview (11) /Applications/N.appex\n"
              "  Caveat: Preferring Lumetta alone (pluginkit -e use) is often not enough; Nova "
              "usually must be ignored.\n"
              "\n"
              "=== Other enabled (+) preview extensions ===\n"
              "+ com.example.other.QLPreview (5) /Applications/O.appex\n"
              "\n"
              "=== Sample file ===\n"
              "Path: " + sample + "\n"
              "Content type: dyn.ext.tex\n"
              "Type tree: dyn.ext.tex, public.data, public.item\n"
              "Lumetta claims this UTI: no\n"
              "\n"
              "=== Raw pluginkit (preview extensions) ===\n" + raw);
}

// There is data here, just none about the own extension, so the section says not found rather than
// no data yet. For the unreadable sample the type tree line is omitted, not printed empty: the
// claim line follows the type directly.
TEST_F(DiagnosticsSample, PastedWithoutOwnHitAndUnreadableSample) {
    const std::string missing = (folder_ / "gone.md").string();
    const std::string text = diagnostics::diagnosticsReportText(
        pasted(registryLine("+", "com.example.other.QLPreview", "/Applications/O.appex"), missing),
        "X");
    EXPECT_NE(text.find("=== Lumetta Quick Look Preview ===\n(not found in pluginkit)\n\n"),
              std::string::npos);
    EXPECT_NE(text.find("=== Sample file ===\nPath: " + missing +
                        "\nContent type: (unknown)\nLumetta claims this UTI: no\n"),
              std::string::npos);
}

TEST(DiagnosticsText, PreferCommands) {
    // A disabled peer needs no ignore command. With no own registration to take the identifier
    // from, the command falls back to the -direct one.
    const Report none = pasted(registryLine("-", "com.panic.Nova.NovaQuickLookPreview", "/A/N.appex"));
    EXPECT_EQ(diagnostics::preferIgnoreCommands(none),
              "# No known Markdown peers were enabled. Prefer Lumetta anyway:\n"
              "pluginkit -e use -i com.corbelworks.LumettaQuickLook-direct.preview\n"
              "killall quicklookd QuickLookUIService 2>/dev/null\n"
              "qlmanage -r cache\n");

    // The peer's table identifier is named, not the variant that was found.
    const Report active = pasted(
        registryLine("+", kSubscription, kAppPath) + registryLine("+", kPlain, kBuildPath) +
        registryLine("", "org.sbarex.QLMarkdown.QLExtension.Extra", "/A/Q.appex") +
        registryLine("+", "com.panic.Nova.NovaQuickLookPreview", "/A/N.appex"));
    // The ignore commands come before the use command, in table order. The unmarked QLMarkdown
    // counts as active. The use command takes the top-ranked own hit: both are enabled, but only
    // the subscription edition lies in /Applications.
    EXPECT_EQ(diagnostics::preferIgnoreCommands(active),
              "# Ignore QLMarkdown\n"
              "pluginkit -e ignore -i org.sbarex.QLMarkdown.QLExtension\n"
              "# Ignore Nova\n"
              "# Note: Preferring Lumetta alone (pluginkit -e use) is often not enough; Nova "
              "usually must be ignored.\n"
              "pluginkit -e ignore -i com.panic.Nova.NovaQuickLookPreview\n"
              "pluginkit -e use -i com.corbelworks.LumettaQuickLook-subscription.preview\n"
              "killall quicklookd QuickLookUIService 2>/dev/null\n"
              "qlmanage -r cache\n");
}

TEST(DiagnosticsText, TerminalScript) {
    // Given explicitly instead of being looked up, so the expected script is the same on each
    // machine.
    const diagnostics::TerminalTools tools{"/usr/bin/pluginkit", "wl-copy"};
    // Writing to /dev/tty lets the user see the listing while the pipe feeds the clipboard, and
    // 2>&1 carries error messages along. A grep without matches exits with a failure status; the
    // alternatives after || turn that into success or a visible (none).
    EXPECT_EQ(
        diagnostics::terminalDiagnosticsScript(tools),
        "# Lumetta Quick Look \u2014 Terminal diagnostics\n"
        "# First command prints output and copies it for Ctrl+V into Diagnose Quick Look.\n"
        "/usr/bin/pluginkit -m -D -p com.apple.quicklook.preview -A -v 2>&1 | tee /dev/tty | wl-copy\n"
        "\n"
        "echo\n"
        "echo \"=== Filtered Markdown peers (optional) ===\"\n"
        "/usr/bin/pluginkit -m -D -p com.apple.quicklook.preview -A -v 2>&1 | grep -E "
        "\"LumettaQuickLook|Markdown-Quick-Look|Highland|Peek|QLMarkdown|NovaQuickLook\" || true\n"
        "\n"
        "echo\n"
        "echo \"=== Enabled (+) preview extensions ===\"\n"
        "/usr/bin/pluginkit -m -D -p com.apple.quicklook.preview -A -v 2>&1 | grep \"^+\" || echo "
        "\"(none)\"\n"
        "\n"
        "echo\n"
        "echo \"=== Running Quick Look processes (check for .appex paths) ===\"\n"
        "ps auxww | grep -iE \"LumettaQuickLookPreview|Markdown Quick Look Extension|"
        "HighlandQuickLook|QLMarkdown|Peek\\.app|quicklookd|QuickLookUIService\" | grep -v grep || "
        "true\n"
        "\n"
        "echo\n"
        "echo \"Tip: Come back to Lumetta Quick Look \u2192 Diagnose and press Ctrl+V in the paste "
        "field.\"\n"
        "echo \"Docs: https://corbelworks.example.org/ql/troubleshooting\"");
}

// Without a clipboard tool the listing is only printed; without pluginkit
// every listing says plainly that there is nothing to query.
TEST(DiagnosticsText, TerminalCommandsFollowTheToolsAtHand) {
    // The tool path arrives already quoted for the shell and is inserted as it is. The space in it
    // would split the command if the quotes were lost.
    const std::string listing = "'/opt/stand in/pluginkit' -m -D -p com.apple.quicklook.preview -A -v 2>&1";
    const std::string nothing =
        "echo \"pluginkit is not available on this system, so there are no Quick Look "
        "registrations to query.\"";
    struct Case {
        const char *name;
        diagnostics::TerminalTools tools;
        std::string command;
        std::string enabledListing;  // line 11 of the script
    };
    // The last case has a clipboard tool but no pluginkit: the message is only printed, because
    // copying it would give the user nothing worth pasting.
    const std::vector<Case> cases = {
        {"clipboard", {"'/opt/stand in/pluginkit'", "xclip -selection clipboard"},
         listing + " | tee /dev/tty | xclip -selection clipboard",
         listing + " | grep \"^+\" || echo \"(none)\""},
        {"no clipboard", {"'/opt/stand in/pluginkit'", std::nullopt}, listing,
         listing + " | grep \"^+\" || echo \"(none)\""},
        {"no pluginkit", {std::nullopt, "xsel -b"}, nothing, "echo \"(nothing to query)\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(diagnostics::terminalCommand(c.tools), c.command);
        const std::string script = diagnostics::terminalDiagnosticsScript(c.tools);
        // The newlines on both sides demand a complete line, so a command with something appended,
        // such as an unexpected clipboard pipe, does not pass.
        EXPECT_NE(script.find("\n" + c.command + "\n"), std::string::npos) << script;
        EXPECT_NE(script.find("\n" + c.enabledListing + "\n"), std::string::npos) << script;
        // The heading may promise a copy only if both tools are there. With either one missing,
        // the phrase must not appear in the script.
        EXPECT_EQ(script.find("copies it") != std::string::npos,
                  c.tools.pluginkit && c.tools.clipboard) << script;
    }
}

// The tools are looked up as the diagnostics run them: the pluginkit
// stand-in (quoted for the shell), and the first clipboard tool on PATH.
TEST(DiagnosticsText, TerminalToolsOfThisSystem) {
    test_support::TempFolder folder{"terminal-tools"};
    // Creates an executable file in the folder that becomes the whole PATH below. Its content does
    // not matter, as the tools are only looked up.
    const auto tool = [&](const std::string &name) {
        const std::string path = folder.write("bin/" + name, "#!/bin/sh\n");
        ::chmod(path.c_str(), 0755);
        return path;
    };
    // The space and the apostrophe force proper quoting. Inside single quotes an apostrophe cannot
    // be escaped, so the quote is closed, an escaped apostrophe added and the quote reopened,
    // giving '\'' in the expected text.
    const std::string standIn = tool("stand in's pluginkit");
    tool("xsel");
    tool("xclip");
    // With this folder alone on PATH, clipboard tools installed on the machine cannot change the
    // result. Of the two present, xclip is preferred although xsel was created first.
    test_support::ScopedEnv path{"PATH", (folder / "bin").string()};
    test_support::ScopedEnv pluginkit{"LUMETTA_PLUGINKIT", standIn};
    EXPECT_EQ(diagnostics::terminalToolsOfThisSystem(),
              (diagnostics::TerminalTools{"'" + (folder / "bin").string() +
                                              "/stand in'\\''s pluginkit'",
                                          "xclip -selection clipboard"}));

    // Added after the first lookup, this tool takes precedence over xclip at once, so the search
    // has to be repeated on each call.
    tool("wl-copy");
    // A configured path that does not exist gives no pluginkit at all, while the clipboard tool is
    // still found. This second setting of the same variable is destroyed before the first.
    test_support::ScopedEnv missing{"LUMETTA_PLUGINKIT", (folder / "no-pluginkit").string()};
    EXPECT_EQ(diagnostics::terminalToolsOfThisSystem(),
              (diagnostics::TerminalTools{std::nullopt, "wl-copy"}));
}

TEST(DiagnosticsText, OsReleasePrettyName) {
    struct Case {
        const char *text;
        std::optional<std::string> name;
    };
    // Quotes of either kind are removed, as is a carriage return at the line end, and backslash
    // escapes inside double quotes are resolved. A line without a final newline is still read.
    // NAME is no substitute for the missing key, and an empty value counts as absent.
    const std::vector<Case> cases = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Arch Linux'\r\n", "Arch Linux"},
        {"PRETTY_NAME=Alpine\n", "Alpine"},
        {"PRETTY_NAME=\"Say \\\"hi\\\" \\$5\"", "Say \"hi\" $5"},
        {"NAME=Debian\n", std::nullopt},
        {"PRETTY_NAME=\"\"\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) EXPECT_EQ(diagnostics::osReleasePrettyName(c.text), c.name) << c.text;
    // The actual name depends on the machine, so the only demand is that there is some text to
    // print.
    EXPECT_FALSE(diagnostics::operatingSystemDisplayName().empty());
}

}  // namespace
