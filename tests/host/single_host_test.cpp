// One running host per user and container, as lumetta-quick-look processes
// see it: later starts hand their URLs to the running host, a host that
// died is replaced, and the desktop's URL handler reaches it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "eventually.h"
#include "host/remote_image_worker.h"
#include "loopback_http_server.h"
#include "platform/file_descriptor.h"
#include "platform/group_container.h"
#include "platform/settings.h"
#include "platform/single_instance.h"
#include "run_program.h"
#include "scoped_env.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::SettingsSuite;
using platform::SettingsValue;
using test_support::BackgroundProgram;
using test_support::eventually;
using test_support::run_program;
using test_support::ScopedEnv;
using test_support::TempFolder;

constexpr std::string_view kSvg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2\" height=\"2\"></svg>";

// Serves a small picture at every path; "/held" answers only once released.
class ImageServer {
public:
    // The handler runs while a client waits for its answer, so holding back "/held" keeps a job in
    // the host unfinished for as long as a test needs. Every other path is answered at once.
    ImageServer()
        : server_([this](int fd, const test_support::SeenRequest &request) {
              if (request.path == "/held") {
                  std::unique_lock lock(mutex_);
                  // The predicate is checked before waiting, so a request for "/held" that comes
                  // after the release is answered at once. Without a release the wait still ends
                  // after 30 seconds and the picture is sent.
                  released_changed_.wait_for(lock, 30s, [this] { return released_; });
              }
              test_support::send_all(fd, test_support::http_answer(200, "image/svg+xml", kSvg));
          }) {}
    // The body runs before the members are destroyed, so a handler still waiting for "/held" is
    // let go while the mutex and the condition variable exist.
    ~ImageServer() { release(); }

    void release() {
        {
            // The flag changes under the mutex; otherwise a handler between its check and its
            // sleep could miss the notification and wait out the full 30 seconds.
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        released_changed_.notify_all();
    }
    std::string url(std::string_view path) const { return server_.url(path); }
    int requests(const std::string &path) const { return server_.requests(path); }

private:
    std::mutex mutex_;
    std::condition_variable released_changed_;
    bool released_ = false;
    // Declared last: the handler uses the mutex, the condition variable and the flag, which must
    // be built before the server and destroyed after it.
    test_support::LoopbackHttpServer server_;
};

std::string wakeURL(std::string_view job) {
    return "lumettaquicklook://open?action=fetchImages&job=" + std::string(job);
}

// Each test has a container of its own, and so a host of its own.
class SingleHost : public ::testing::Test {
protected:
    // Stores a job of one URL in the settings that the host process reads. The list is written
    // before the status, so a job marked pending already has its URL.
    void addJob(std::string_view job, std::string_view path) {
        suite_.set(LTQLHost::remoteImageJobKey(job, "urls"),
                   SettingsValue(SettingsValue::Array{SettingsValue(server_.url(path))}));
        suite_.set(LTQLHost::remoteImageJobKey(job, "status"), SettingsValue("pending"));
    }
    std::optional<std::string> status(std::string_view job) const {
        return suite_.string(LTQLHost::remoteImageJobKey(job, "status"));
    }
    // The host writes the status from another process, so it is polled for up to 30 seconds rather
    // than read once.
    bool answered(std::string_view job) const {
        return eventually([&] { return status(job) == "done"; }, 30s);
    }

    ImageServer server_;
    // The order of the next members matters: the environment variable and the settings path are
    // both built from this folder. The variable must be set before a test starts a program, which
    // inherits it.
    TempFolder container_{"single-host", {.resolve_links = true}};
    ScopedEnv container_env_{"LUMETTA_GROUP_CONTAINER", container_.path().string()};
    SettingsSuite suite_ = SettingsSuite::at(container_.path() / "Library" / "Preferences" /
                                             std::string(platform::kApplicationGroupId));
};

TEST_F(SingleHost, ALaterStartHandsItsURLsToTheRunningHost) {
    addJob("SLOW", "/held");
    addJob("FAST", "/fast");
    BackgroundProgram host(LUMETTA_QUICK_LOOK_PATH, {"--open-url", wakeURL("SLOW")});
    // The request for "/held" shows that the first process has become the host and is busy with
    // SLOW. Without this wait the next start could come first and be the host itself.
    ASSERT_TRUE(eventually([&] { return server_.requests("/held") == 1; }, 30s)) << host.err();

    // Answered as soon as the host took the job, while the host still
    // works on its own.
    const test_support::ToolRun later = run_program(LUMETTA_QUICK_LOOK_PATH, {wakeURL("FAST")});
    EXPECT_EQ(later.status, 0) << later.err;
    EXPECT_TRUE(host.running());
    EXPECT_TRUE(answered("FAST"));
    // SLOW is still held back, so FAST was finished beside it and not after it.
    EXPECT_EQ(status("SLOW"), "pending");

    // Refused URLs are answered as such; the host goes on.
    const test_support::ToolRun refused = run_program(
        LUMETTA_QUICK_LOOK_PATH, {"lumettaquicklook://open?action=getLumetta", wakeURL("FAST")});
    // One refused URL is enough for status 1, even though the FAST URL beside it is a valid one.
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_TRUE(host.running());

    // With its last job answered, the host ends by itself with status 0; nothing else tells it to
    // stop.
    server_.release();
    EXPECT_EQ(host.wait(30s), 0) << host.err();
    EXPECT_EQ(status("SLOW"), "done");
}

// A host without a window gives up on a job that never reports back and
// ends with its own status, saying why.
TEST_F(SingleHost, AHostWithoutAWindowGivesUpOnAJobThatNeverEnds) {
    constexpr int kJobTimedOut = 3;
    // Set before the host starts, since a child process gets its environment at launch. 300 ms is
    // far below the 30 seconds for which the server can hold its answer, so the watchdog ends the
    // job first.
    ScopedEnv watchdog("LUMETTA_JOB_WATCHDOG_MS", "300");
    addJob("SLOW", "/held");
    BackgroundProgram host(LUMETTA_QUICK_LOOK_PATH, {"--open-url", wakeURL("SLOW")});
    EXPECT_EQ(host.wait(30s), kJobTimedOut) << host.err();
    EXPECT_NE(host.err().find("a job did not end in time"), std::string::npos) << host.err();
    // Giving up does not mark the job: its status stays as addJob wrote it.
    EXPECT_EQ(status("SLOW"), "pending");
}

// Starts that connect and send nothing do not keep a later start from
// handing over its URL.
TEST_F(SingleHost, IdleConnectionsDoNotStopALaterStart) {
    addJob("SLOW", "/held");
    addJob("FAST", "/fast");
    BackgroundProgram host(LUMETTA_QUICK_LOOK_PATH, {wakeURL("SLOW")});
    ASSERT_TRUE(eventually([&] { return server_.requests("/held") == 1; }, 30s)) << host.err();

    const std::optional<platform::InstanceEndpoint> endpoint =
        platform::instance_endpoint(container_.path().string());
    ASSERT_TRUE(endpoint);
    std::vector<platform::FileDescriptor> idle;
    for (int i = 0; i < 3; ++i) {
        // SOCK_CLOEXEC keeps these sockets out of the program started below, so this test process
        // alone holds the idle connections.
        platform::FileDescriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The structure is zeroed and one byte is left over, so the path is always terminated.
        std::strncpy(address.sun_path, endpoint->socket.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(connect(fd.get(), reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        // The vector owns the descriptors until the test ends. Closing one earlier would end its
        // connection, and the host would no longer have an idle client.
        idle.push_back(std::move(fd));
    }

    const test_support::ToolRun later = run_program(LUMETTA_QUICK_LOOK_PATH, {wakeURL("FAST")});
    EXPECT_EQ(later.status, 0) << later.err;
    EXPECT_TRUE(answered("FAST"));
    server_.release();
    EXPECT_EQ(host.wait(30s), 0) << host.err();
}

// URLs too long for a message to the running host are refused, with a
// message, whether a host runs or not.
TEST_F(SingleHost, URLsOverTheMessageLimitAreRefusedWithOrWithoutAHost) {
    // The job name alone fills the whole limit, and the 47 characters of the URL before it take
    // the message over.
    const std::string longURL = wakeURL(std::string(platform::kMaxInstanceMessageBytes, 'J'));
    addJob("SLOW", "/held");
    for (const bool hostRunning : {false, true}) {
        SCOPED_TRACE(hostRunning);
        // Empty in the first round. In the second it holds the host, which lives until the end of
        // that round.
        std::optional<BackgroundProgram> host;
        if (hostRunning) {
            host.emplace(LUMETTA_QUICK_LOOK_PATH, std::vector<std::string>{wakeURL("SLOW")});
            // A count of one is right here, because the first round starts no host and its refused
            // URL names another job.
            ASSERT_TRUE(eventually([&] { return server_.requests("/held") == 1; }, 30s));
        }
        const test_support::ToolRun run = run_program(LUMETTA_QUICK_LOOK_PATH, {longURL});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "lumetta-quick-look: URLs of more than 64 KiB in all are not handled\n");
    }
}

TEST_F(SingleHost, AStartTakesThePlaceOfAHostThatDied) {
    addJob("SLOW", "/held");
    addJob("AFTER", "/after");
    {
        BackgroundProgram host(LUMETTA_QUICK_LOOK_PATH, {wakeURL("SLOW")});
        ASSERT_TRUE(eventually([&] { return server_.requests("/held") == 1; }, 30s));
        host.kill();
        // The killed process must be gone before the next start, or that start might still meet a
        // running host.
        ASSERT_TRUE(host.wait(10s));
    }
    const test_support::ToolRun next = run_program(LUMETTA_QUICK_LOOK_PATH, {wakeURL("AFTER")});
    EXPECT_EQ(next.status, 0) << next.err;
    // Read once, without polling: this start found no host, became one itself and finished the job
    // before it ended.
    EXPECT_EQ(status("AFTER"), "done");
}

TEST_F(SingleHost, TheDesktopsURLHandlerReachesTheHost) {
    TempFolder xdg("url-scheme");
    // Both home folders lie in the temporary folder, so registering leaves the user's own desktop
    // settings alone. XDG_DATA_DIRS names a folder that does not exist, which keeps entries
    // installed system-wide out of the search.
    ScopedEnv data_home("XDG_DATA_HOME", (xdg.path() / "data").string());
    ScopedEnv config_home("XDG_CONFIG_HOME", (xdg.path() / "config").string());
    ScopedEnv data_dirs("XDG_DATA_DIRS", (xdg.path() / "none").string());

    const test_support::ToolRun registered =
        run_program(LUMETTA_QUICK_LOOK_PATH, {"--register-url-scheme"});
    ASSERT_EQ(registered.status, 0) << registered.err;
    const fs::path entry = xdg.path() / "data" / "applications" / "lumetta-quick-look.desktop";
    EXPECT_EQ(registered.out, entry.string() + "\n");
    std::stringstream text;
    text << std::ifstream(entry).rdbuf();
    EXPECT_NE(text.str().find("MimeType=x-scheme-handler/lumettaquicklook;\n"), std::string::npos)
        << text.str();
    // The entry must name the program by its resolved absolute path, since the desktop starts it
    // from any folder. "%u" is where the launcher puts the URL.
    EXPECT_NE(text.str().find(std::string("Exec=") + fs::canonical(LUMETTA_QUICK_LOOK_PATH).string() +
                              " %u\n"),
              std::string::npos)
        << text.str();

    addJob("WAKE", "/wake");
    const test_support::ToolRun opened = run_program("/usr/bin/gio", {"open", wakeURL("WAKE")});
    EXPECT_EQ(opened.status, 0) << opened.err;
    // gio's own status tells only that a handler was launched, so the job itself shows whether the
    // URL arrived.
    EXPECT_TRUE(answered("WAKE"));
}

}  // namespace
