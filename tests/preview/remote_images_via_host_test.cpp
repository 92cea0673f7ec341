/*
 * These tests drive requestHostImageFetch through its whole exchange: a job is stored in the
 * shared settings suite, the URL opener is called with the job's ID, and the answer comes back as
 * a result, a status and a notification. In the first group the answer is made inside the test
 * process. In the last group the real host program is launched and fetches from a small HTTP
 * server on loopback. The opener is one process-wide setting, so both fixtures reset it after each
 * test. Nearly all tests end by checking that no job key is left in the suite.
 */
#include "preview/remote_images_via_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stb/stb_image_write.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base64.h"
#include "platform/host_url_opener.h"
#include "platform/image_codec.h"
#include "platform/notifications.h"
#include "platform/settings.h"
#include "platform/url.h"
#include "preview/ltql_preferences.h"
#include "loopback_http_server.h"
#include "preview/remote_image_fetch.h"

using namespace LTQLRemoteImageFetch;
using namespace std::chrono_literals;
using platform::SettingsValue;

namespace {

// The context is the std::string that pngPicture hands to the writer. Appending instead of
// assigning keeps the output whole however many pieces it arrives in.
void appendTo(void *context, void *data, int size) {
    static_cast<std::string *>(context)->append(static_cast<const char *>(data),
                                                static_cast<std::size_t>(size));
}

// Fills every colour byte with one value and encodes it as three channels without row padding. For
// 5 by 3 that is 45 bytes in rows of 15, which is the stride passed as width * 3.
std::string pngPicture(int width, int height) {
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width * height * 3), 0x20);
    std::string out;
    stbi_write_png_to_func(appendTo, &out, width, height, 3, pixels.data(), width * 3);
    return out;
}

// Filters the suite's keys by the job prefix, so one comparison with an empty list covers the
// URLs, result and status of every job. A key left by one case would also show up in later checks.
std::vector<std::string> jobKeys() {
    std::vector<std::string> keys;
    for (const std::string &key : LTQLPreferences::sharedSuite().keys()) {
        if (key.starts_with(kRemoteImageJobKeyPrefix)) keys.push_back(key);
    }
    return keys;
}

// Gives an empty string for a URL that does not parse, has no "job" item or has one without a
// value. With several "job" items the first one counts.
std::string jobOf(const std::string &wakeURL) {
    const auto url = platform::Url::parse(wakeURL);
    if (!url) return {};
    for (const platform::QueryItem &item : url->query_items()) {
        if (item.name == "job") return item.value.value_or("");
    }
    return {};
}

// Plays the host in this process: on a wake it records the job's URLs,
// answers as told (nothing, "failed", or "done" with a result text) and
// confirms the wake or not.
class FakeHost {
public:
    std::optional<std::string> status;  // none: no answer
    std::optional<std::string> result;
    bool confirm = true;
    // When false, the completion is dropped uncalled. That differs from confirm = false, where the
    // requester is told of the refusal.
    bool callCompletion = true;

    int wakes = 0;
    std::string lastWakeURL;
    std::vector<std::string> urlsSeen;

    // The opener holds a plain pointer to this object and reads its fields at the time of the
    // wake. The fake must therefore outlive the installed opener.
    void install() {
        setHostURLOpener([this](const std::string &url, std::function<void(bool)> completion) {
            ++wakes;
            lastWakeURL = url;
            // The answer is stored before the wake is confirmed, so the requester can find it
            // ready as soon as the completion runs. The opposite order is tested with a separate
            // thread further down.
            answer(jobOf(url));
            if (callCompletion) completion(confirm);
        });
    }

private:
    void answer(const std::string &id) {
        platform::SettingsSuite suite = LTQLPreferences::sharedSuite();
        // Read before the status check, so the URLs are recorded even in cases that give no
        // answer.
        urlsSeen = suite.string_array(remoteImageJobURLsKey(id))
                       .value_or(std::vector<std::string>{});
        if (!status) return;
        // The result goes in before the status. A requester that polls between the two writes must
        // not see "done" while the result is still absent.
        if (result) suite.set(remoteImageJobResultKey(id), SettingsValue::data(*result));
        suite.set(remoteImageJobStatusKey(id), SettingsValue(*status));
        // Posted last, so whoever reacts to the notification finds both values in place.
        platform::SystemNotificationCenter::shared().post(kRemoteImageJobDoneName);
    }
};

// Short bounds for the cases that wait them out.
HostWaitLimits shortLimits() {
    HostWaitLimits limits;
    limits.confirmation = 300ms;
    limits.answerAfterConfirmation = 300ms;
    limits.answerWithoutConfirmation = 300ms;
    // Each 300 ms bound spans six polls, so an answer missed by the notification can still be
    // found within it.
    limits.pollInterval = 50ms;
    return limits;
}

class RemoteImagesViaHostTest : public ::testing::Test {
protected:
    // Drops the opener while host still exists, since the installed lambda points to it.
    void TearDown() override { setHostURLOpener({}); }
    FakeHost host;
};

const std::string kPngBase64 = platform::base64_encode(pngPicture(2, 2));

// The detail string has two independent halves: what became of the answer, and whether the wake
// was confirmed. The case with an unconfirmed wake and a good answer shows that a refusal does not
// discard an image that arrives anyway.
TEST_F(RemoteImagesViaHostTest, AnswersOfTheHostBecomeDetailsAndLeaveNoJobBehind) {
    struct Case {
        const char *name;
        std::optional<std::string> status;
        std::optional<std::string> result;
        bool confirm;
        std::string detail;
        std::size_t images;
    };
    const std::string url = "https://example.com/a.png";
    // A result that is missing, is not JSON or has the wrong shape counts as a failure of the
    // whole job, just like the status "failed". If the shape is right, bad entries are dropped one
    // by one and the job still succeeds, with embedded=0 when none remains.
    const Case cases[] = {
        {"refused wake, no answer", std::nullopt, std::nullopt, false,
         "host-open-failed; open-false", 0},
        {"confirmed wake, no answer", std::nullopt, std::nullopt, true, "host-timeout; open-ok",
         0},
        {"failed", "failed", std::nullopt, true, "host-failed-status; open-ok", 0},
        {"done without result", "done", std::nullopt, true, "host-failed-status; open-ok", 0},
        {"done, not JSON", "done", "{not json", true, "host-failed-status; open-ok", 0},
        {"done, images of the wrong shape", "done", R"({"images": {"x": {"mime": 1}}})", true,
         "host-failed-status; open-ok", 0},
        {"done with a non-image", "done",
         R"({"state": "done", "images": {")" + url +
             R"(": {"mime": "text/html", "base64": "PGI+"}}})",
         true, "host-ok embedded=0; open-ok", 0},
        {"done with an image", "done",
         R"({"state": "done", "images": {")" + url + R"(": {"mime": "image/png", "base64": ")" +
             kPngBase64 + R"("}}})",
         true, "host-ok embedded=1; open-ok", 1},
        {"done with an image, wake not confirmed", "done",
         R"({"images": {")" + url + R"(": {"mime": "image/png", "base64": ")" + kPngBase64 +
             R"("}}})",
         false, "host-ok embedded=1; open-false", 1},
        {"done with unusable entries", "done",
         R"({"images": {")" + url + R"(": {"mime": "image/png\" onload=\"x", "base64": "AAAA"},
                         "https://example.com/b.png": {"mime": "image/png", "base64": "%%%%"},
                         "https://example.com/c.png": {"mime": "image/png", "base64": ""}}})",
         true, "host-ok embedded=0; open-ok", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host.status = c.status;
        host.result = c.result;
        host.confirm = c.confirm;
        host.install();
        const HostImageFetch fetched = requestHostImageFetch({url}, shortLimits());
        EXPECT_EQ(fetched.detail, c.detail);
        EXPECT_EQ(fetched.images.size(), c.images);
        // Guarded because at() throws for a missing key, which would end the whole table instead
        // of failing one case.
        if (c.images == 1) {
            EXPECT_EQ(fetched.images.at(url), "data:image/png;base64," + kPngBase64);
        }
        EXPECT_EQ(host.urlsSeen, std::vector<std::string>{url});
        // Holds for timeouts and failures too: the requester clears its job whatever the outcome.
        EXPECT_EQ(jobKeys(), std::vector<std::string>{});
    }
}

TEST_F(RemoteImagesViaHostTest, NothingToAskOrNoOpenerLeavesTheSuiteAlone) {
    // A working opener is installed on purpose, so the skip can only come from the list having no
    // usable URL. Two empty strings count as an empty list.
    host.install();
    EXPECT_EQ(requestHostImageFetch({}).detail, "host-skip-empty");
    EXPECT_EQ(requestHostImageFetch({"", ""}).detail, "host-skip-empty");
    EXPECT_EQ(host.wakes, 0);

    setHostURLOpener({});
    EXPECT_EQ(requestHostImageFetch({"https://example.com/a.png"}).detail, "host-no-opener");
    EXPECT_EQ(jobKeys(), std::vector<std::string>{});
}

// Four inputs become two: the empty string and the repeated a.png are dropped, and the rest keep
// the order in which they first appeared.
TEST_F(RemoteImagesViaHostTest, JobListsEachURLOnceAndWakesWithItsID) {
    host.status = "done";
    // An empty images object is a valid answer, so this gives "host-ok" with embedded=0 and not a
    // failure.
    host.result = R"({"images": {}})";
    host.install();
    const HostImageFetch fetched =
        requestHostImageFetch({"https://example.com/a.png", "", "https://example.com/b.png",
                               "https://example.com/a.png"});
    EXPECT_EQ(fetched.detail, "host-ok embedded=0; open-ok");
    EXPECT_EQ(host.urlsSeen,
              (std::vector<std::string>{"https://example.com/a.png", "https://example.com/b.png"}));
    const std::string id = jobOf(host.lastWakeURL);
    // 36 characters is the text form of a UUID: 32 hex digits and 4 hyphens.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(host.lastWakeURL, "lumettaquicklook://open?action=fetchImages&job=" + id);
    EXPECT_EQ(hostWakeURL(id), host.lastWakeURL);
    // Without an ID there is no wake URL at all, instead of one with an empty job item.
    EXPECT_FALSE(hostWakeURL("").has_value());
}

// Neither a confirmation nor an answer arrives here, so both waits have to run out by themselves.
// Silence ends in the same detail as an explicit refusal.
TEST_F(RemoteImagesViaHostTest, AnOpenerThatNeverAnswersCountsAsRefused) {
    host.callCompletion = false;
    host.install();
    EXPECT_EQ(requestHostImageFetch({"https://example.com/a.png"}, shortLimits()).detail,
              "host-open-failed; open-false");
    EXPECT_EQ(jobKeys(), std::vector<std::string>{});
}

TEST_F(RemoteImagesViaHostTest, LateAnswerFromAnotherThreadIsPickedUp) {
    // The opener confirms at once and the answer comes later from another
    // thread, as from the host process; the default limits leave it 8 s.
    std::thread answering;
    setHostURLOpener([&](const std::string &url, std::function<void(bool)> completion) {
        completion(true);
        // The ID is copied into the thread, because the url reference need not be valid any more
        // once the opener has returned.
        answering = std::thread([id = jobOf(url)] {
            std::this_thread::sleep_for(100ms);
            platform::SettingsSuite suite = LTQLPreferences::sharedSuite();
            suite.set(remoteImageJobResultKey(id),
                      SettingsValue::data(R"({"images": {"https://example.com/a.png": )"
                                          R"({"mime": "image/png", "base64": ")" +
                                          kPngBase64 + R"("}}})"));
            suite.set(remoteImageJobStatusKey(id), SettingsValue("done"));
            platform::SystemNotificationCenter::shared().post(kRemoteImageJobDoneName);
        });
    });
    const HostImageFetch fetched = requestHostImageFetch({"https://example.com/a.png"});
    // Joined before the checks, since destroying a std::thread that is still joinable ends the
    // program.
    answering.join();
    EXPECT_EQ(fetched.detail, "host-ok embedded=1; open-ok");
    EXPECT_EQ(jobKeys(), std::vector<std::string>{});
}

// Uses a fixed ID and calls the reader directly, without an opener. A status that is absent,
// "pending" or not a string means "keep waiting", which is different from a failed job.
TEST(RemoteImagesViaHostResult, PendingOrMissingStatusIsNoAnswerYet) {
    platform::SettingsSuite suite = LTQLPreferences::sharedSuite();
    const std::string id = "00000000-0000-4000-8000-000000000001";
    EXPECT_FALSE(readHostJobResult(id).has_value());
    suite.set(remoteImageJobStatusKey(id), SettingsValue("pending"));
    EXPECT_FALSE(readHostJobResult(id).has_value());
    suite.set(remoteImageJobStatusKey(id), SettingsValue(std::int64_t{1}));
    EXPECT_FALSE(readHostJobResult(id).has_value());
    // No request runs here to tidy up, so the test removes the status key itself.
    clearHostJob(id);
    EXPECT_EQ(jobKeys(), std::vector<std::string>{});
}

// --- The real host program ---

// Serves one picture on 127.0.0.1 at /picture, labelled as octet-stream, to
// every connection until destroyed.
class PictureServer {
public:
    // The thread starts only once the listener works. If listening fails, listener_ stays
    // negative, no thread runs and the destructor has nothing to join or close.
    explicit PictureServer(std::string body) : body_(std::move(body)) {
        const test_support::LoopbackListener listener = test_support::listen_on_loopback(16);
        listener_ = listener.fd;
        port_ = static_cast<std::uint16_t>(listener.port);
        if (listener_ < 0) return;
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: raise the flag, wait for the thread, then close the socket. Closing first
    // would let the thread poll a descriptor number that may already belong to something else.
    ~PictureServer() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) close(listener_);
    }
    // The thread works on this very object, so a copy would share its socket but not its thread.
    PictureServer(const PictureServer &) = delete;
    PictureServer &operator=(const PictureServer &) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/picture"; }

private:
    // One connection at a time: read the request head (bounded), answer.
    void serve() {
        while (!stopping_) {
            pollfd waiting{listener_, POLLIN, 0};
            // The 20 ms limit lets the loop look at stopping_ regularly. Timeouts and interrupted
            // polls both simply go round again.
            if (poll(&waiting, 1, 20) <= 0) continue;
            // Close-on-exec keeps a host program launched meanwhile from inheriting the
            // connection, which would hold it open after close() here.
            const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::string request;
            // A client that sends no complete head is given up after 5 s or 64 KiB, so it cannot
            // block the connections behind it for good.
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536 &&
                   std::chrono::steady_clock::now() < deadline && !stopping_) {
                pollfd readable{client, POLLIN, 0};
                if (poll(&readable, 1, 20) <= 0) continue;
                char buffer[4096];
                const ssize_t got = recv(client, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            // Only a complete head gets a reply; a client that hung up early is just closed.
            // Method and path are not looked at, so any request receives the picture.
            if (request.find("\r\n\r\n") != std::string::npos) {
                const std::string reply =
                    "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: "
                    "application/octet-stream\r\nContent-Length: " +
                    std::to_string(body_.size()) + "\r\n\r\n" + body_;
                // MSG_NOSIGNAL turns a client that has already gone into an error return instead
                // of a SIGPIPE that would kill the test program.
                send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
            close(client);
        }
    }

    std::string body_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    // Written by the destroying thread and read by the serving one, hence atomic.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

class RemoteImagesThroughHostProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // Wraps the real launcher only to count its calls. The lambda points to this fixture, so
        // TearDown has to remove it.
        setHostURLOpener(hostProgramOpener([this](std::string_view url) {
            ++hostWakes;
            return platform::launch_host_program(LUMETTA_QUICK_LOOK_PATH, url);
        }));
    }
    void TearDown() override { setHostURLOpener({}); }

    // The host program inherits the environment, and so the same group
    // container (settings and notifications). It fetches from loopback, the
    // stand-in for the user's intranet, with no switch.
    std::atomic<int> hostWakes{0};
    // Must stay declared before server, which is initialised from it. The sides differ, so swapped
    // width and height would be noticed.
    const std::string picture = pngPicture(5, 3);
    PictureServer server{picture};
};

// The server labels the picture octet-stream, yet the data URI must say image/png, so the type
// cannot simply be copied from the response header.
TEST_F(RemoteImagesThroughHostProgram, HostFetchesTheImageAndAnswersThroughTheSuite) {
    const HostImageFetch fetched = requestHostImageFetch({server.url()});
    EXPECT_EQ(fetched.detail, "host-ok embedded=1; open-ok");
    ASSERT_EQ(fetched.images.count(server.url()), 1u);
    const std::string &uri = fetched.images.at(server.url());
    ASSERT_TRUE(uri.starts_with("data:image/png;base64,")) << uri.substr(0, 60);
    // The prefix "data:image/png;base64," is 22 characters long, so the rest is pure base64. The
    // check above makes sure the prefix is there before it is cut off.
    const auto png = platform::base64_decode(uri.substr(22));
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(platform::image_dimensions(*png), (platform::ImageDimensions{5, 3}));
    EXPECT_EQ(jobKeys(), std::vector<std::string>{});
}

TEST_F(RemoteImagesThroughHostProgram, SourceThePreviewRefusesIsEmbeddedByTheHost) {
    // The preview refuses loopback itself and hands the source over; the
    // host fetches it.
    FetchOptions options = defaultFetchOptions();
    options.allowLoopback = false;
    options.writeLog = false;
    const auto result = fetchRemoteImagesConcurrently({server.url()}, options);
    // The refused source costs exactly one launch, and its image comes back under the original URL
    // like any other.
    EXPECT_EQ(hostWakes, 1);
    ASSERT_EQ(result.count(server.url()), 1u);
    EXPECT_TRUE(result.at(server.url()).starts_with("data:image/png;base64,"));
    EXPECT_EQ(jobKeys(), std::vector<std::string>{});
}

}  // namespace
