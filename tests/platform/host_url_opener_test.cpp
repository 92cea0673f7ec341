/*
 * Starts real child processes to check how a URL is handed to the host program and how that
 * program is found. The fixture writes a small shell script to a temp folder; once launched, it
 * records its process id, standard input and arguments in a file that the tests read back line by
 * line. The script learns the file's name from HOST_OPENER_TEST_OUT, so that variable must be set
 * before a launch. Lookup is steered through LUMETTA_QUICK_LOOK, which wins unless it is empty or
 * unset, and then PATH.
 */
#include "platform/host_url_opener.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "scoped_env.h"
#include "temp_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using ScopedEnvironment = test_support::ScopedEnv;

// The inner block closes the stream before the mode is set, so the contents are on file by then.
// It also matters for scripts about to be run, since Linux refuses to execute a file that is still
// open for writing.
void writeFile(const fs::path &path, const std::string &contents, fs::perms permissions) {
    fs::create_directories(path.parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << contents;
    }
    fs::permissions(path, permissions);
}

// A missing file reads as an empty string, not as an error.
std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A stand-in host program: writes its process id, where its input comes
// from and each argument (one per line) into $HOST_OPENER_TEST_OUT, renamed
// into place so that a reader never sees half of it.
constexpr const char *kFakeHost =
    "#!/bin/sh\n"
    "{ echo \"$$\"; readlink /proc/$$/fd/0; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; }"
    " > \"$HOST_OPENER_TEST_OUT.tmp\"\n"
    "mv \"$HOST_OPENER_TEST_OUT.tmp\" \"$HOST_OPENER_TEST_OUT\"\n";

class HostUrlOpenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = temp_.path();
        // Sits in a folder of its own so that a test can put just that folder on PATH.
        fakeHost_ = folder_ / "bin" / "lumetta-quick-look";
        writeFile(fakeHost_, kFakeHost, fs::perms::owner_all);
        // Only the name is set. The file must not exist yet, because its appearance is the sign
        // that the script has written its lines.
        output_ = folder_ / "out.txt";
    }
    // The lines the fake host wrote, once it has written them.
    std::vector<std::string> waitForOutput() const {
        // The outcome of the wait is not checked here: if the file never appears, no lines are
        // returned and the caller's size check fails.
        test_support::eventually([&] { return fs::exists(output_); });
        std::vector<std::string> lines;
        std::istringstream in(readFile(output_));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    test_support::TempFolder temp_{"host-opener"};
    fs::path folder_;
    fs::path fakeHost_;
    fs::path output_;
};

TEST_F(HostUrlOpenerTest, StartsTheProgramWithTheURLAsOneArgumentAndReapsIt) {
    const ScopedEnvironment out("HOST_OPENER_TEST_OUT", output_.string());
    // Full of characters a shell would act on: a command substitution, quotes, a semicolon, spaces
    // and a star. They must arrive unchanged as one argument.
    const std::string url = "lumettaquicklook://open?action=fetchImages&job=$(touch x); 'a' *";
    ASSERT_TRUE(platform::launch_host_program(fakeHost_, url));

    const std::vector<std::string> lines = waitForOutput();
    // The four lines are the process id, the target of standard input, the option and the URL. A
    // URL split at its spaces would give more.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "/dev/null");
    EXPECT_EQ(lines[2], "--open-url");
    EXPECT_EQ(lines[3], url);
    // Had a shell expanded the URL, touch would have run and could have left this file in the
    // working directory.
    EXPECT_FALSE(fs::exists("x"));

    // Nobody waits for the child, yet it does not stay behind as a zombie.
    const fs::path process = "/proc/" + lines[0];
    // A finished child keeps its /proc entry until it is reaped. The script may still be exiting
    // after its rename, so the check polls for up to five seconds.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (fs::exists(process) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_FALSE(fs::exists(process));
}

TEST_F(HostUrlOpenerTest, ReportsWhatCannotBeStarted) {
    const fs::path plainFile = folder_ / "plain";
    // Readable and writable but not executable, so it exists and still cannot be started.
    writeFile(plainFile, "#!/bin/sh\n", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(platform::launch_host_program(folder_ / "missing", "lumettaquicklook://open"));
    EXPECT_FALSE(platform::launch_host_program(folder_, "lumettaquicklook://open"));
    EXPECT_FALSE(platform::launch_host_program(plainFile, "lumettaquicklook://open"));
    EXPECT_FALSE(platform::launch_host_program("", "lumettaquicklook://open"));
    EXPECT_FALSE(platform::launch_host_program(fakeHost_, ""));
    // The length is given because the string holds a NUL. Program arguments end at the first NUL,
    // so this URL would be passed on as just "a".
    EXPECT_FALSE(platform::launch_host_program(fakeHost_, std::string("a\0b", 3)));
}

TEST_F(HostUrlOpenerTest, FindsTheProgramFromTheEnvironmentThenOnPath) {
    // Has the right name and comes first on PATH but is not executable, so the search has to pass
    // over it and go on to the next folder.
    const fs::path notExecutable = folder_ / "first" / "lumetta-quick-look";
    writeFile(notExecutable, "#!/bin/sh\n", fs::perms::owner_read | fs::perms::owner_write);
    // The test program's own folder holds no host program, so PATH decides.
    const ScopedEnvironment path(
        "PATH", (folder_ / "first").string() + ":" + fakeHost_.parent_path().string());
    {
        // A configured path is returned as given, even though nothing exists there.
        const ScopedEnvironment configured("LUMETTA_QUICK_LOOK", "/somewhere/else");
        EXPECT_EQ(platform::host_program_path(), fs::path("/somewhere/else"));
    }
    {
        const ScopedEnvironment configured("LUMETTA_QUICK_LOOK", "");
        EXPECT_EQ(platform::host_program_path(), fakeHost_);
    }
    const ScopedEnvironment unset("LUMETTA_QUICK_LOOK", std::nullopt);
    EXPECT_EQ(platform::host_program_path(), fakeHost_);
    // Leaves just the folder with the non-executable file on PATH, so nothing is found.
    const ScopedEnvironment empty("PATH", (folder_ / "first").string());
    EXPECT_EQ(platform::host_program_path(), std::nullopt);
}

TEST_F(HostUrlOpenerTest, OpenerStartsTheProgramItFinds) {
    const ScopedEnvironment out("HOST_OPENER_TEST_OUT", output_.string());
    // Made before LUMETTA_QUICK_LOOK is set. The two calls below see different values of it, which
    // shows that the lookup happens at each call and not here.
    const platform::HostUrlOpenFunction open = platform::host_program_url_opener();
    {
        const ScopedEnvironment missing("LUMETTA_QUICK_LOOK", (folder_ / "missing").string());
        EXPECT_FALSE(open("lumettaquicklook://open?action=fetchImages&job=1"));
    }
    const ScopedEnvironment configured("LUMETTA_QUICK_LOOK", fakeHost_.string());
    EXPECT_TRUE(open("lumettaquicklook://open?action=fetchImages&job=2"));
    const std::vector<std::string> lines = waitForOutput();
    ASSERT_EQ(lines.size(), 4u);
    // The number tells the calls apart: job=2 means the output came from the second one.
    EXPECT_EQ(lines[3], "lumettaquicklook://open?action=fetchImages&job=2");
}

}  // namespace
