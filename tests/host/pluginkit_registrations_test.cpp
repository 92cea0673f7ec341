/*
 * Checks how the output of pluginkit is obtained and read. The line tests cover the parser by
 * itself: how text is cut into lines and which lines become an extension hit. The run tests put a
 * shell script in the tool's place through an environment variable and compare output and error
 * for normal exits, failures, signals, large streams and a time limit. The last test covers a
 * program that cannot be started.
 */
#include "host/pluginkit_registrations.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "scoped_env.h"
#include "temp_folder.h"

namespace diagnostics = LTQLDiagnostics;
using diagnostics::ExtensionHit;
using diagnostics::RegistrationState;
using namespace std::chrono_literals;

namespace {

TEST(PluginkitLine, Grammar) {
    struct Case {
        std::string line;
        // Empty when the line is rejected as a whole. A hit may still lack its version or its
        // path.
        std::optional<ExtensionHit> hit;
    };
    const std::string viewerPath = "/Applications/Viewer.app/Contents/PlugIns/Viewer.appex";
    const std::vector<Case> cases = {
        {"+\tcom.example.viewer(1.4)\t0B1C\t" + viewerPath,
         ExtensionHit{"com.example.viewer", RegistrationState::enabled, "1.4", viewerPath}},
        {"-com.example.viewer(2)",
         ExtensionHit{"com.example.viewer", RegistrationState::disabled, "2", std::nullopt}},
        {"    com.example.viewer(1.0)    /Library/QuickLook/X.appex",
         ExtensionHit{"com.example.viewer", RegistrationState::unknown, "1.0",
                      "/Library/QuickLook/X.appex"}},
        {"com.example.viewer /x", std::nullopt},
        {"=\tcom.example.viewer(1.0)", std::nullopt},
        {"+ com.example.viewer",
         ExtensionHit{"com.example.viewer", RegistrationState::enabled, std::nullopt, std::nullopt}},
        {"+ viewer(1.0)", std::nullopt},
        {"+ com.example.viewer)1.0(",
         ExtensionHit{"com.example.viewer)1.0(", RegistrationState::enabled, std::nullopt,
                      std::nullopt}},
        {"+ com.example.viewer(1.0) /Applications/My Viewer.app/Contents/PlugIns/V.appex",
         ExtensionHit{"com.example.viewer", RegistrationState::enabled, "1.0", std::nullopt}},
        {"", std::nullopt},
        {"     ", std::nullopt},
        // No-break space (a space separator) around the mark; an empty version.
        {"\u00a0+\u00a0com.example.viewer()\u2003/opt/V.appex",
         ExtensionHit{"com.example.viewer", RegistrationState::enabled, "", "/opt/V.appex"}},
        // A line end inside the line separates tokens but does not trim.
        {"+ com.example.viewer(1.0)\r",
         ExtensionHit{"com.example.viewer", RegistrationState::enabled, "1.0", std::nullopt}},
        {"+", std::nullopt},
    };
    // The leading mark gives the state: plus is enabled, minus is disabled and none is unknown,
    // while an equals sign rejects the line. A name without a dot is rejected too. The extra field
    // "0B1C" is passed over on the way to the path. A path with a space falls apart into two
    // tokens, so that hit has no path. Brackets in the wrong order stay part of the identifier.
    for (const Case &c : cases) EXPECT_EQ(diagnostics::parsePluginkitLine(c.line), c.hit) << c.line;
}

TEST(PluginkitLine, SplitsAtLineFeedsAndCrlf) {
    using Lines = std::vector<std::string>;
    // Each line end starts another line, so an empty line in the middle is kept, a final line end
    // leaves an empty last entry, and empty text is one empty line. A carriage return alone does
    // not split.
    EXPECT_EQ(diagnostics::splitPluginkitLines("a\r\nb\n\nc"), (Lines{"a", "b", "", "c"}));
    EXPECT_EQ(diagnostics::splitPluginkitLines("x\n"), (Lines{"x", ""}));
    EXPECT_EQ(diagnostics::splitPluginkitLines(""), (Lines{""}));
    EXPECT_EQ(diagnostics::splitPluginkitLines("a\rb\r"), (Lines{"a\rb\r"}));
    EXPECT_EQ(diagnostics::splitPluginkitLines("\r\n\r\n"), (Lines{"", "", ""}));
}

// Stand-in programs for pluginkit, started through LUMETTA_PLUGINKIT.
class PluginkitRun : public ::testing::Test {
protected:
    diagnostics::PluginkitResult run(const std::string &script,
                                     std::chrono::milliseconds limit = 10s) {
        const std::string path = folder_.write("pluginkit.sh", "#!/bin/sh\n" + script + "\n");
        ::chmod(path.c_str(), 0755);
        // Lives until after the run in the return statement and then restores the variable, so
        // each script is used for one call only.
        const test_support::ScopedEnv env("LUMETTA_PLUGINKIT", path);
        return diagnostics::runPluginkit(limit);
    }

    test_support::TempFolder folder_{"pluginkit"};
};

TEST_F(PluginkitRun, StatusAndStreams) {
    struct Case {
        const char *script;
        diagnostics::PluginkitResult expected;
    };
    const std::vector<Case> cases = {
        {"printf '%s|' \"$@\"", {"-m|-D|-p|com.apple.quicklook.preview|-A|-v|", std::nullopt}},
        {"exit 3", {"", "pluginkit exited 3"}},
        {"printf 'm\\n' >&2; exit 1", {"m\n", "m"}},
        {"printf 'partial\\n'; printf '  boom \\n\\n' >&2; exit 2", {"partial\n", "boom"}},
        {"printf 'listing\\n'; printf 'warning\\n' >&2", {"listing\n", std::nullopt}},
        {"printf '+ com.example.viewer(1) \\377\\n'", {"", std::nullopt}},
        {"printf '\\377' >&2; exit 4", {"", "pluginkit exited 4"}},
        {"kill -9 $$", {"", "pluginkit was ended by signal 9"}},
    };
    // The first script echoes its arguments, which fixes their number and order. Error text counts
    // only with a failing exit: it is trimmed, and when empty or not valid UTF-8 a message with
    // the exit status takes its place. A warning beside a zero exit is no error. One invalid byte
    // in the output empties all of it.
    for (const Case &c : cases) EXPECT_EQ(run(c.script), c.expected) << c.script;
}

TEST_F(PluginkitRun, DrainsBothLargeStreams) {
    // The error output is written first: a reader that waited for the
    // output's end before reading errors would leave the child blocked.
    const auto result = run(
        "head -c 204800 /dev/zero | tr '\\0' e >&2; head -c 204800 /dev/zero | tr '\\0' o; exit 0");
    EXPECT_EQ(result.error, std::nullopt);
    // 204800 bytes exceed the usual 64 KiB pipe buffer on Linux, so neither stream fits without
    // being read along the way. The comparison also shows that nothing was lost or mixed in from
    // the error stream.
    EXPECT_EQ(result.output, std::string(204800, 'o'));
}

TEST_F(PluginkitRun, HungToolIsStoppedAtTheLimit) {
    const auto started = std::chrono::steady_clock::now();
    // The script would sleep for thirty seconds, far past the ten allowed below, so waiting for
    // its natural end fails the test. The wide margin over 300 milliseconds leaves room for a slow
    // machine.
    const auto result = run("printf 'first\\n'; sleep 30", 300ms);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(result.error, "pluginkit did not finish within 300 milliseconds and was stopped.");
    // What the tool wrote before it was stopped is kept beside the error.
    EXPECT_EQ(result.output, "first\n");
}

TEST(PluginkitLaunch, MissingProgramGivesLaunchError) {
    {
        // The block ends this setting before the next one begins, so the two cases do not overlap.
        const test_support::ScopedEnv env("LUMETTA_PLUGINKIT", "/nonexistent/pluginkit");
        EXPECT_EQ(diagnostics::runPluginkit(),
                  (diagnostics::PluginkitResult{
                      "", "Could not start /nonexistent/pluginkit: No such file or directory"}));
    }
    // Empty counts as unset: the real tool's path, absent on Linux.
    const test_support::ScopedEnv env("LUMETTA_PLUGINKIT", "");
    EXPECT_EQ(diagnostics::pluginkitProgram(), "/usr/bin/pluginkit");
    struct stat info{};
    // What follows expects the start to fail, which holds only where nothing is installed at that
    // path. The check of the path itself has already run.
    if (::stat("/usr/bin/pluginkit", &info) == 0) GTEST_SKIP() << "this machine has pluginkit";
    const auto result = diagnostics::runPluginkit();
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.error, "Could not start /usr/bin/pluginkit: No such file or directory");
}

}  // namespace
