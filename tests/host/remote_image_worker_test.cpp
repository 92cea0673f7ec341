/*
 * Tests the host's half of the remote image jobs, in which the preview leaves a list of addresses
 * in a settings suite and the host fetches them. A test writes the list, runs the worker and then
 * reads back the status, the JSON result and the host's time stamp. TestServer supplies the
 * answers over loopback, and DoneCounter listens for the notification that ends a job. Most tests
 * call the worker directly; the last ones start the real program and look at its exit code, its
 * output and the suite it shares with the test. Job ids must differ between runs, because a job
 * that already has an answer is not fetched again.
 */
#include "host/remote_image_worker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stb/stb_image_write.h>

#include <gtest/gtest.h>

#include "eventually.h"
#include "loopback_http_server.h"
#include "scoped_env.h"
#include "temp_folder.h"
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/base64.h"
#include "platform/group_container.h"
#include "platform/http_client.h"
#include "platform/image_codec.h"
#include "platform/notifications.h"
#include "platform/settings.h"
#include "platform/url.h"
#include "preview/ltql_preferences.h"
#include "preview/remote_image_fetch.h"
#include "preview/remote_images_via_host.h"

// POSIX leaves it to the program to declare this variable. It is read below to build the child's
// environment.
extern char **environ;

using namespace std::chrono_literals;
using LTQLHost::remoteImageJobKey;
using LTQLHost::RemoteImageJobOutcome;
using platform::SettingsSuite;
using platform::SettingsValue;

namespace {

namespace fs = std::filesystem;

using test_support::eventually;
using TemporaryFolder = test_support::TempFolder;

// The JPEG writer hands over its output in pieces, calling this several times. The context pointer
// is the string that collects them, so each call must append and not assign.
void append_to_string(void *context, void *data, int size) {
    static_cast<std::string *>(context)->append(static_cast<const char *>(data),
                                                static_cast<std::size_t>(size));
}

// A real 5 x 3 JPEG, which the decoder reads.
const std::string &jpeg_fixture() {
    // Encoded once, at the first call, and shared from then on. The picture has 5 * 3 = 15 pixels
    // of three bytes, a number the pixel cap test depends on. Values past 255 wrap in the cast:
    // the last one, 44 * 9 = 396, becomes 140.
    static const std::string jpeg = [] {
        std::vector<unsigned char> pixels(5 * 3 * 3);
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<unsigned char>(i * 9);
        std::string out;
        stbi_write_jpg_to_func(append_to_string, &out, 5, 3, 3, pixels.data(), 90);
        return out;
    }();
    return jpeg;
}

constexpr std::string_view kSvg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>";

using test_support::send_all;

using test_support::http_answer;

// An HTTP/1.1 server on 127.0.0.1, one request per connection. Routes:
//   /jpeg        a decodable JPEG labelled text/plain
//   /svg         SVG as image/svg+xml         /svg-text   SVG as text/plain
//   /late-svg    "<svg" after 300 bytes       /cut-svg    "<svg" early, but
//                                                          byte 256 splits a
//                                                          character
//   /icon        undecodable bytes as image/x-icon
//   /missing     404 with a body              /empty-404  404, empty body
//   /bytes/N     N bytes with Content-Length
//   /endless     a chunked body that never ends (counts what it sent)
//   /hang        reads the request and never answers (until the server stops)
//   /redirect?to=LOCATION                     a 302 to LOCATION
//   /hops/N      N redirects in a row (N >= 1), the last one to /jpeg
class TestServer {
public:
    std::uint16_t port() const { return server_.port(); }
    std::string url(std::string_view path, std::string_view host = "127.0.0.1") const {
        return server_.url(path, host);
    }
    // Read by the test while the server may still be sending, which is why the counter is atomic.
    std::uint64_t endless_bytes_sent() const { return endless_sent_; }

private:
    // Compares the whole request target, so a query string is part of the path; the redirect route
    // relies on that. An address without a route gets a 500 with no body.
    void respond(int fd, const std::string &path) {
        if (path == "/jpeg") {
            send_all(fd, http_answer(200, "text/plain", jpeg_fixture()));
        } else if (path == "/svg") {
            send_all(fd, http_answer(200, "image/svg+xml", kSvg));
        } else if (path == "/svg-text") {
            send_all(fd, http_answer(200, "text/plain", kSvg));
        } else if (path == "/late-svg") {
            // The marker starts at byte 300, past the first 256 bytes that the /cut-svg route is
            // built around. The job test expects this body to be reported as
            // application/octet-stream, not as SVG.
            send_all(fd, http_answer(200, "text/plain", std::string(300, ' ') + std::string(kSvg)));
        } else if (path == "/cut-svg") {
            // "é" takes bytes 255 and 256: the first 256 bytes end inside it.
            std::string body = " " + std::string(kSvg);
            body.resize(255, ' ');
            send_all(fd, http_answer(200, "text/plain", body + "\xC3\xA9 tail"));
        } else if (path == "/icon") {
            // The length is given because the data begins with zero bytes; without it the string
            // would end before its first character.
            send_all(fd, http_answer(200, "image/x-icon", std::string("\0\0\1\0junk", 8)));
        } else if (path == "/missing") {
            send_all(fd, http_answer(404, "text/html", "not here"));
        } else if (path == "/empty-404") {
            send_all(fd, http_answer(404, "", ""));
        } else if (path.starts_with("/bytes/")) {
            // Skips the seven characters of "/bytes/" and reads the rest as the size.
            const std::size_t size = std::stoull(path.substr(7));
            // The head goes out alone and the body follows in pieces of 64 KiB, so a large body is
            // never held in memory as a whole. A failed send means the client has hung up, as it
            // does when a body is too large, and ends the answer quietly.
            if (!send_all(fd, "HTTP/1.1 200 X\r\nConnection: close\r\nContent-Length: " +
                                  std::to_string(size) + "\r\n\r\n"))
                return;
            const std::string piece(64 * 1024, 'x');
            for (std::size_t left = size; left > 0;) {
                const std::size_t part = std::min(left, piece.size());
                if (!send_all(fd, std::string_view(piece).substr(0, part))) return;
                left -= part;
            }
        } else if (path == "/hang") {
            while (!server_.stopping()) std::this_thread::sleep_for(10ms);
        } else if (path.starts_with("/redirect?to=")) {
            // Everything after the 13 characters of "/redirect?to=" is used as it stands. Nothing
            // is percent-decoded, so tests pass the target address unescaped.
            send_all(fd, redirect(path.substr(13)));
        } else if (path.starts_with("/hops/")) {
            // The number counts down with each step: /hops/3 leads to /hops/2, then to /hops/1 and
            // then to /jpeg, which makes three redirects.
            const int left = std::stoi(path.substr(6));
            send_all(fd, redirect(left > 1 ? "/hops/" + std::to_string(left - 1) : "/jpeg"));
        } else if (path == "/endless") {
            if (!send_all(fd,
                          "HTTP/1.1 200 X\r\nConnection: close\r\n"
                          "Transfer-Encoding: chunked\r\n\r\n"))
                return;
            // A chunk starts with its size in hexadecimal: 10000 is 65536, the number of bytes
            // that follow. The closing chunk of size 0 is never sent, so the client cannot see an
            // end.
            const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
            // Stops when the client hangs up, or after 1 GiB at the most.
            for (int i = 0; i < 16384 && !server_.stopping(); ++i) {
                if (!send_all(fd, chunk)) return;
                // Counts a chunk only once it has been sent in full, and only its payload, without
                // the framing around it.
                endless_sent_ += 0x10000;
            }
        } else {
            send_all(fd, http_answer(500, "", ""));
        }
    }

    static std::string redirect(std::string_view location) {
        return "HTTP/1.1 302 X\r\nConnection: close\r\nLocation: " + std::string(location) +
               "\r\nContent-Length: 0\r\n\r\n";
    }

    // Declared before server_, so it is created first and destroyed last. The server's handler
    // adds to it and must not outlive it.
    std::atomic<std::uint64_t> endless_sent_{0};
    // The handler captures this, so a TestServer has to stay at one address for as long as it
    // runs.
    test_support::LoopbackHttpServer server_{
        [this](int fd, const test_support::SeenRequest &request) { respond(fd, request.path); }};
};

// A port on loopback that nothing listens on.
std::uint16_t closed_port() {
    // The address is zeroed, so the port is 0 and bind makes the kernel pick a free one;
    // getsockname then reads which. The socket never listens and is closed again, so a connection
    // to that port is refused at once instead of having to time out.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto *raw = reinterpret_cast<sockaddr *>(&address);
    bind(fd, raw, length);
    getsockname(fd, raw, &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Builds the form in which a job stores its addresses: an array in which every element is a
// string. The worker turns down a list of any other shape.
SettingsValue string_array(const std::vector<std::string> &strings) {
    SettingsValue::Array array;
    for (const auto &text : strings) array.emplace_back(text);
    return SettingsValue(std::move(array));
}

// Counts the done notifications of a centre over its own folder.
class DoneCounter {
public:
    // Starts observing right away, so a counter has to be created before the job that it should
    // hear from is run.
    explicit DoneCounter(const fs::path &folder)
        : center_(folder),
          observation_(center_.observe(LTQLRemoteImageFetch::kRemoteImageJobDoneName, [this] { ++count_; })) {}
    platform::SystemNotificationCenter &center() { return center_; }
    // Waits, because the callback may run some time after the post. It asks for at least one
    // notification and does not notice if there were more.
    bool eventually_posted() {
        return eventually([this] { return count_ > 0; });
    }

private:
    platform::SystemNotificationCenter center_;
    std::atomic<int> count_{0};
    // The order of these members matters. The callback uses count_, so the observation is set up
    // after it and, being destroyed first, ends before the counter and the centre go away.
    platform::Observation observation_;
};

// Jobs in the shared suite (the test's temporary container), each test with
// its own job id and notification centre.
class RemoteImageJobTest : public ::testing::Test {
protected:
    // Sends the worker's notifications to this test's own centre and gives the test a new job id.
    // The suite outlives a single test, so a repeated id could find the answer of an earlier job
    // and fetch nothing.
    void SetUp() override {
        ASSERT_FALSE(folder_.path().empty());
        options_.notification_center = &done_.center();
        job_ = "JOB-" + std::to_string(next_job_++);
    }

    std::string key(std::string_view field) const { return remoteImageJobKey(job_, field); }

    // Gives nullopt when no result is stored. The last argument of parse turns exceptions off:
    // damaged text becomes a discarded value that is not an object, so a test fails on its checks
    // and not on a throw.
    std::optional<nlohmann::json> result() const {
        const std::optional<std::string> data = suite_.data(key("result"));
        if (!data) return std::nullopt;
        return nlohmann::json::parse(*data, nullptr, false);
    }

    // Plays the preview's part and then the host's: it stores the list, marks the job as pending
    // and runs the worker in this thread. When it returns, the status can be read without waiting;
    // only the notification may come later.
    RemoteImageJobOutcome run_job(const std::vector<std::string> &urls) {
        suite_.set(key("urls"), string_array(urls));
        suite_.set(key("status"), SettingsValue("pending"));
        return LTQLHost::processRemoteImageJob(job_, options_);
    }

    static inline int next_job_ = 0;
    TemporaryFolder folder_;
    // Needs folder_ to exist already, so it must stay below it. options_ keeps a bare pointer to
    // the centre in here.
    DoneCounter done_{folder_.path() / "notify"};
    SettingsSuite suite_ = LTQLPreferences::sharedSuite();
    LTQLHost::RemoteImageWorkerOptions options_;
    std::string job_;
};

// ---------------------------------------------------------------------------
// Names shared with the preview's half

TEST(RemoteImageJobNames, AgreeWithThePreviewSide) {
    // The two sides build their key names separately. If one changed alone, the preview would wait
    // for a key that the host never writes.
    EXPECT_EQ(remoteImageJobKey("A-1", "urls"), LTQLRemoteImageFetch::remoteImageJobURLsKey("A-1"));
    EXPECT_EQ(remoteImageJobKey("A-1", "status"),
              LTQLRemoteImageFetch::remoteImageJobStatusKey("A-1"));
    EXPECT_EQ(remoteImageJobKey("A-1", "result"),
              LTQLRemoteImageFetch::remoteImageJobResultKey("A-1"));
}

// ---------------------------------------------------------------------------
// Addresses

TEST(NormalizedRemoteImageURL, AcceptsOnlyWebAddresses) {
    // Shows what is changed on the way: white space around the address is cut off, a leading "//"
    // gets https, and the scheme is put into lower case. Other schemes, relative paths and a space
    // inside the host are refused, with nullopt as the expected value.
    const struct {
        std::string_view text;
        std::optional<std::string_view> expected;
    } cases[] = {
        {"http://example.com/a.png", "http://example.com/a.png"},
        {"  //cdn.example.com/a.png \n", "https://cdn.example.com/a.png"},
        {"\thttps://example.com/a.png\r\n", "https://example.com/a.png"},
        {"HTTP://example.com/a.png", "http://example.com/a.png"},
        {"ftp://example.com/a.png", std::nullopt},
        {"data:image/png;base64,AAAA", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"images/a.png", std::nullopt},
        {"", std::nullopt},
        {"http://exa mple.com/", std::nullopt},
    };
    for (const auto &c : cases) {
        const auto url = LTQLHost::normalizedRemoteImageURL(c.text);
        // Once this holds, both sides have a value or neither does, so the expected value can be
        // read whenever there is a URL.
        ASSERT_EQ(url.has_value(), c.expected.has_value()) << c.text;
        if (url) {
            EXPECT_EQ(url->text(), *c.expected) << c.text;
        }
    }
}

// ---------------------------------------------------------------------------
// One job against a loopback server

TEST_F(RemoteImageJobTest, AnswersEachAddressByWhatItServes) {
    TestServer server;
    ASSERT_NE(server.port(), 0);
    // The result is keyed by the address exactly as the list gave it, not by its tidied form. The
    // spaces here, and the capital letters in the next address, must therefore come back in the
    // member names, or the preview could not match them to its images.
    const std::string spaced = "  " + server.url("/jpeg") + "  ";
    const std::string capitals = "HTTP://127.0.0.1:" + std::to_string(server.port()) + "/svg";
    const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port()) + "/a.png";
    const struct {
        std::string address;
        std::optional<std::string_view> mime;  // nullopt: no member
    } cases[] = {
        {server.url("/jpeg"), "image/png"},
        {spaced, "image/png"},
        {server.url("/svg"), "image/svg+xml"},
        {capitals, "image/svg+xml"},
        {server.url("/svg-text"), "image/svg+xml"},
        {server.url("/late-svg"), "application/octet-stream"},
        {server.url("/cut-svg"), "application/octet-stream"},
        {server.url("/icon"), "image/x-icon"},
        // A refused status falls back on a plain read, which takes any body.
        {server.url("/missing"), "application/octet-stream"},
        {server.url("/empty-404"), std::nullopt},
        {refused, std::nullopt},
        {"ftp://127.0.0.1/a.png", std::nullopt},
        {"data:image/png;base64,AAAA", std::nullopt},
    };
    std::vector<std::string> urls;
    for (const auto &c : cases) urls.push_back(c.address);
    // Repeats the first row's address. It must not lead to a second member, which the count at the
    // end of the test would show.
    urls.push_back(server.url("/jpeg"));  // listed twice, one member

    // The preview reads the result as soon as the status says "done".
    bool result_present_when_done = false;
    // Looks at the suite at the moment the status changes. A worker that set "done" before storing
    // the result could pass every check made after the job, but not this one. The flag is declared
    // first, so it outlives the callback that writes to it.
    const platform::Observation status_watch =
        suite_.observe({key("status")}, [&](const std::string &) {
            if (suite_.string(key("status")) == "done")
                result_present_when_done = suite_.data(key("result")).has_value();
        });

    EXPECT_EQ(run_job(urls), RemoteImageJobOutcome::done);
    EXPECT_EQ(suite_.string(key("status")), "done");
    EXPECT_TRUE(result_present_when_done);
    // The stamp is what the sweep of stale jobs later goes by, to tell how old an answer is.
    EXPECT_TRUE(suite_.object(key("hostStamp")).has_value());
    EXPECT_TRUE(done_.eventually_posted());

    const auto json = result();
    ASSERT_TRUE(json && json->is_object());
    EXPECT_EQ(json->value("state", ""), "done");
    const nlohmann::json &images = json->at("images");
    std::size_t members = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        // Holds in both directions: an address that should be answered has to be there, and one
        // that should not must be absent altogether, not present with an error.
        ASSERT_EQ(images.contains(c.address), c.mime.has_value());
        if (!c.mime) continue;
        ++members;
        EXPECT_EQ(images[c.address].at("mime").get<std::string>(), *c.mime);
        ASSERT_TRUE(platform::base64_decode(images[c.address].at("base64").get<std::string>()));
    }
    // Of the 14 addresses sent, 9 rows expect a member. Comparing the sizes rules out extra ones,
    // such as a second entry for the repeated address.
    EXPECT_EQ(images.size(), members);

    const auto png =
        platform::base64_decode(images[server.url("/jpeg")]["base64"].get<std::string>());
    ASSERT_TRUE(png);
    // The JPEG was labelled text/plain but comes back as a PNG of the same 5 x 3 size, so its type
    // was found from the bytes and the picture was encoded anew. The SVG below is passed on byte
    // for byte.
    EXPECT_EQ(platform::sniff_image_format(*png), platform::ImageFormat::png);
    EXPECT_EQ(platform::image_dimensions(*png), (platform::ImageDimensions{5, 3}));
    EXPECT_EQ(platform::base64_decode(images[server.url("/svg")]["base64"].get<std::string>()),
              std::string(kSvg));
}

TEST_F(RemoteImageJobTest, BodiesPastTenMebibytesAreAbortedNotKept) {
    TestServer server;
    ASSERT_NE(server.port(), 0);
    // 10 * 1024 * 1024 is 10485760. A body of exactly that size is kept and one byte more is
    // dropped, so the limit itself still counts as allowed.
    const std::string exact = server.url("/bytes/10485760");
    const std::string over = server.url("/bytes/10485761");
    // States no length in advance, so the worker can only stop it by counting what arrives. The
    // size in the head of the other two answers would be enough to judge them.
    const std::string endless = server.url("/endless");

    EXPECT_EQ(run_job({exact, over, endless}), RemoteImageJobOutcome::done);
    const auto json = result();
    ASSERT_TRUE(json);
    const nlohmann::json &images = json->at("images");
    ASSERT_TRUE(images.contains(exact));
    EXPECT_EQ(platform::base64_decode(images[exact]["base64"].get<std::string>())->size(),
              10485760u);
    EXPECT_FALSE(images.contains(over));
    EXPECT_FALSE(images.contains(endless));
    // Two tries (the fetch and the plain read), each cut off near the limit:
    // far less than an unbounded read would have taken.
    EXPECT_LT(server.endless_bytes_sent(), 64u << 20);
}

TEST_F(RemoteImageJobTest, FetchesTheAddressesThePreviewRefuses) {
    // The user's intranet images: the preview refuses these hosts and hands
    // them over, and the host fetches them with no switch of any kind.
    test_support::ScopedEnv no_switch{"LUMETTA_ALLOW_LOOPBACK_FETCH", std::nullopt};
    TestServer server;
    ASSERT_NE(server.port(), 0);
    // One host is given as a number and one by name, since both spellings have to be treated as
    // private.
    const std::vector<std::string> urls = {server.url("/jpeg"), server.url("/svg", "localhost")};
    for (const std::string &url : urls) {
        // Confirms the premise first: if the preview did not count these hosts as private, the
        // rest of the test would show nothing about addresses that are handed over.
        EXPECT_TRUE(LTQLRemoteImageFetch::isPrivateHost(*platform::Url::parse(url))) << url;
    }

    EXPECT_EQ(run_job(urls), RemoteImageJobOutcome::done);
    const auto json = result();
    ASSERT_TRUE(json);
    const nlohmann::json &images = json->at("images");
    EXPECT_EQ(images.size(), 2u);
    // A member that is not there becomes an empty object and then an empty type, so the test
    // reports a mismatch instead of ending in an exception.
    EXPECT_EQ(images.value(urls[0], nlohmann::json::object()).value("mime", ""), "image/png");
    EXPECT_EQ(images.value(urls[1], nlohmann::json::object()).value("mime", ""), "image/svg+xml");
}

TEST_F(RemoteImageJobTest, RedirectsWaitsPixelsAndResultSizeStayBounded) {
    TestServer server;
    ASSERT_NE(server.port(), 0);
    const fs::path local = folder_.path() / "local.jpg";
    std::ofstream(local, std::ios::binary) << jpeg_fixture();
    // Taken from the client's own default, so the cases just at and just above the limit move with
    // it when it is changed.
    const long cap = platform::HttpClientOptions{}.max_redirects;
    const std::string hang = server.url("/hang");
    const std::string jpeg = server.url("/jpeg");
    const std::string at_cap = server.url("/hops/" + std::to_string(cap));
    const std::string to_web = server.url("/redirect?to=" + jpeg);
    // These sizes serve the last case, with a limit of 1500 bytes. The 1000 bytes fit, the next
    // 600 would make 1600 and are left out, and the 500 after them bring the total to exactly 1500
    // and are kept. So the limit is inclusive, counts bytes before base64, and one image that is
    // too big does not end the list.
    const std::string small = server.url("/bytes/500");
    const std::string large = server.url("/bytes/1000");
    const std::string middle = server.url("/bytes/600");
    using Options = LTQLHost::RemoteImageWorkerOptions;
    const struct {
        std::string_view name;
        // Changes just the limit that a case is about. The cases that use the defaults leave it
        // empty, so it is tested before it is called.
        std::function<void(Options &)> limit;
        std::vector<std::string> urls;
        std::map<std::string, std::string> images;  // address -> MIME type
    } cases[] = {
        {"redirects are followed on http and https only",
         {},
         {server.url("/redirect?to=file://" + local.string()), to_web},
         {{to_web, "image/png"}}},
        {"redirects are capped",
         {},
         {at_cap, server.url("/hops/" + std::to_string(cap + 1))},
         {{at_cap, "image/png"}}},
        // Were the fetch not cut at fetch_wait, it would run into the job's
        // limit and the image after it would be skipped.
        {"a server that never answers is given up at fetch_wait",
         [](Options &o) {
             o.fetch_wait = 300ms;
             o.job_time_limit = 30s;
         },
         {hang, jpeg},
         {{jpeg, "image/png"}}},
        {"the job's limit cuts a fetch short and skips the rest",
         [](Options &o) {
             // The reverse of the case before: now the whole job runs out of time while its first
             // fetch hangs. The JPEG behind it is never tried, yet the job still counts as done,
             // with no images.
             o.fetch_wait = 60s;
             o.job_time_limit = 300ms;
         },
         {hang, jpeg},
         {}},
        // The fixture has 15 pixels; above the cap it stays undecoded.
        {"pictures above the pixel cap are not decoded",
         [](Options &o) { o.max_decoded_pixels = 14; },
         {jpeg},
         {{jpeg, "application/octet-stream"}}},
        {"the result keeps what fits",
         [](Options &o) { o.max_result_image_bytes = 1500; },
         {large, middle, small},
         {{large, "application/octet-stream"}, {small, "application/octet-stream"}}},
    };
    // Kept aside because the loop gives job_ a new value for every case. With one id for all, the
    // second case would find the first one's result and be taken as answered.
    const std::string job = job_;
    const Options defaults = [this] {
        Options o = options_;
        // Long enough that only the limit under test can end a wait early.
        o.request_timeout = o.resource_timeout = 60s;
        return o;
    }();
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        job_ = job + "-" + std::to_string(index++);
        // Starts each case from the same options, so a limit set for one does not carry over to
        // the next.
        options_ = defaults;
        if (c.limit) c.limit(options_);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(run_job(c.urls), RemoteImageJobOutcome::done);
        // Far below the 60 s the client itself would wait.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
        const auto json = result();
        ASSERT_TRUE(json);
        std::map<std::string, std::string> images;
        // Reduces the result to address and MIME type. Comparing whole maps then finds images that
        // are absent and images that should not be there in one check.
        for (const auto &[address, image] : json->at("images").items()) {
            images[address] = image.value("mime", "");
        }
        EXPECT_EQ(images, c.images);
    }
}

// ---------------------------------------------------------------------------
// Outcomes that fetch nothing

TEST_F(RemoteImageJobTest, OutcomesWithoutFetchesStillPostTheNotification) {
    // Stands for a key that is not set. It is not valid JSON, so it cannot be confused with a
    // result that the worker stored.
    const std::string no_result = "<no result>";
    const struct {
        std::string_view name;
        std::function<void(SettingsSuite &, const std::string &job)> write;
        RemoteImageJobOutcome outcome;
        std::string status;
        std::string result;  // exact JSON, or no_result
    } cases[] = {
        {"already done",
         [](SettingsSuite &suite, const std::string &job) {
             suite.set(remoteImageJobKey(job, "urls"), string_array({"ftp://x/a.png"}));
             suite.set(remoteImageJobKey(job, "status"), SettingsValue("done"));
         },
         RemoteImageJobOutcome::alreadyAnswered, "done", no_result},
        {"result already there",
         [](SettingsSuite &suite, const std::string &job) {
             // A stored result alone makes the job answered, even while the status still says
             // pending. The worker leaves that status as it found it.
             suite.set(remoteImageJobKey(job, "urls"), string_array({"ftp://x/a.png"}));
             suite.set(remoteImageJobKey(job, "status"), SettingsValue("pending"));
             suite.set(remoteImageJobKey(job, "result"), SettingsValue::data("{}"));
         },
         RemoteImageJobOutcome::alreadyAnswered, "pending", "{}"},
        {"no job at all", [](SettingsSuite &, const std::string &) {},
         RemoteImageJobOutcome::failed, "failed", no_result},
        {"empty list",
         [](SettingsSuite &suite, const std::string &job) {
             // No status is written here, so the "failed" that is expected must come from the
             // worker.
             suite.set(remoteImageJobKey(job, "urls"), string_array({}));
         },
         RemoteImageJobOutcome::failed, "failed", no_result},
        {"list with a number",
         [](SettingsSuite &suite, const std::string &job) {
             // One element of the wrong type spoils the whole list: the valid address before it is
             // not fetched either, and the job fails instead of being answered in part.
             suite.set(remoteImageJobKey(job, "urls"),
                       SettingsValue(SettingsValue::Array{SettingsValue("http://x/a.png"),
                                                          SettingsValue(3)}));
         },
         RemoteImageJobOutcome::failed, "failed", no_result},
        {"addresses as one string",
         [](SettingsSuite &suite, const std::string &job) {
             suite.set(remoteImageJobKey(job, "urls"), SettingsValue("http://x/a.png"));
         },
         RemoteImageJobOutcome::failed, "failed", no_result},
        {"every address skipped",
         [](SettingsSuite &suite, const std::string &job) {
             // Addresses that cannot be fetched are no error in the job itself. It ends as done
             // with an empty set of images, in contrast to the empty list above, which fails. The
             // JSON text can be compared exactly because the library writes an object's keys in
             // sorted order.
             suite.set(remoteImageJobKey(job, "urls"),
                       string_array({"ftp://x/a.png", "file:///a.png", "  "}));
         },
         RemoteImageJobOutcome::done, "done", R"({"images":{},"state":"done"})"},
    };
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string job = job_ + "-" + std::to_string(index);
        // Each case has its own folder and counter. With a shared one, the notification of an
        // earlier case would satisfy the check of a later one.
        TemporaryFolder notify;
        DoneCounter done(notify.path());
        options_.notification_center = &done.center();
        c.write(suite_, job);

        EXPECT_EQ(LTQLHost::processRemoteImageJob(job, options_), c.outcome);
        EXPECT_EQ(suite_.string(remoteImageJobKey(job, "status")), c.status);
        EXPECT_EQ(suite_.data(remoteImageJobKey(job, "result")).value_or(no_result), c.result);
        EXPECT_TRUE(done.eventually_posted());
        // An answered job is left exactly as it was.
        EXPECT_EQ(suite_.object(remoteImageJobKey(job, "hostStamp")).has_value(),
                  c.outcome != RemoteImageJobOutcome::alreadyAnswered);
        ++index;
    }
}

TEST_F(RemoteImageJobTest, ASecondWakeUpOnlyRepeatsTheNotification) {
    EXPECT_EQ(run_job({"ftp://x/a.png"}), RemoteImageJobOutcome::done);
    const auto first = suite_.data(key("result"));
    ASSERT_TRUE(first);
    // Calls the worker directly, because run_job would write the list and the status again before
    // the second run. The result must then be the same text as before.
    EXPECT_EQ(LTQLHost::processRemoteImageJob(job_, options_),
              RemoteImageJobOutcome::alreadyAnswered);
    EXPECT_EQ(suite_.data(key("result")), first);
    EXPECT_TRUE(done_.eventually_posted());
}

// ---------------------------------------------------------------------------
// Stale jobs

TEST(StaleRemoteImageJobSweep, RemovesOldJobsAndStampsNewOnes) {
    TemporaryFolder folder;
    // A suite of its own, so that the list of all keys checked at the end holds just what this
    // test has written.
    SettingsSuite suite = SettingsSuite::at(folder.path() / "suite");
    const auto now = std::chrono::system_clock::now();
    const std::int64_t seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // Writes a job as it looks after an answer. Leaving out the stamp gives one that the sweep has
    // not yet seen and cannot judge by age.
    const auto write_job = [&suite](std::string_view job, std::optional<SettingsValue> stamp) {
        suite.set(remoteImageJobKey(job, "urls"), string_array({"http://x/a.png"}));
        suite.set(remoteImageJobKey(job, "status"), SettingsValue("done"));
        suite.set(remoteImageJobKey(job, "result"), SettingsValue::data("{}"));
        if (stamp) suite.set(remoteImageJobKey(job, "hostStamp"), *stamp);
    };
    write_job("OLD", SettingsValue(seconds - 3600));
    // The dots are part of the id. Splitting the key at its first or second dot would cut the id
    // short, so the field name has to be taken from the end.
    write_job("dotted.old.id", SettingsValue(seconds - 3600));
    write_job("FUTURE", SettingsValue(seconds + 3600));  // the clock was set back
    // A stamp that is not a number tells no age. Such a job is removed, as it could otherwise stay
    // for good.
    write_job("DAMAGED", SettingsValue("yesterday"));
    write_job("FRESH", SettingsValue(seconds - 60));
    write_job("UNSTAMPED", std::nullopt);
    // A stamp with no other field still counts as a job and has to go. The key after it has the
    // prefix of a job but a field that is not one of the four, so it must stay even though the job
    // OLD is removed.
    suite.set(remoteImageJobKey("LONE", "hostStamp"), SettingsValue(seconds - 3600));
    suite.set("remoteImageJob.OLD.other", SettingsValue("not ours"));
    suite.set("fontSizePercent", SettingsValue(120));

    const LTQLHost::StaleJobSweep sweep = LTQLHost::sweepStaleRemoteImageJobs(suite, now);
    // The five are OLD, dotted.old.id, FUTURE, DAMAGED and LONE; jobs are counted, not keys.
    // UNSTAMPED is the one that gets a stamp, and FRESH, a minute old, is left alone.
    EXPECT_EQ(sweep.removed, 5u);
    EXPECT_EQ(sweep.stamped, 1u);

    const std::vector<std::string> expected = {
        "fontSizePercent",
        "remoteImageJob.FRESH.hostStamp",
        "remoteImageJob.FRESH.result",
        "remoteImageJob.FRESH.status",
        "remoteImageJob.FRESH.urls",
        "remoteImageJob.OLD.other",
        "remoteImageJob.UNSTAMPED.hostStamp",
        "remoteImageJob.UNSTAMPED.result",
        "remoteImageJob.UNSTAMPED.status",
        "remoteImageJob.UNSTAMPED.urls",
    };
    EXPECT_EQ(suite.keys(), expected);
    // The new stamp is the time that was passed in, not a fresh reading of the clock. From here on
    // the job ages like the others and a later sweep can remove it.
    EXPECT_EQ(suite.integer(remoteImageJobKey("UNSTAMPED", "hostStamp")), seconds);
}

TEST_F(RemoteImageJobTest, AnAnswerNobodyCollectsIsSweptLater) {
    // The preview gave up and removed the job before the host came.
    EXPECT_EQ(LTQLHost::processRemoteImageJob(job_, options_), RemoteImageJobOutcome::failed);
    ASSERT_EQ(suite_.string(key("status")), "failed");

    // Passes a time in the future instead of waiting. The extra minute puts the job clearly past
    // the age limit, whatever time went by since it was stamped.
    const auto later = std::chrono::system_clock::now() + LTQLHost::kStaleJobAge + 1min;
    LTQLHost::sweepStaleRemoteImageJobs(suite_, later);
    // The dot after the id matters: without it, the prefix for JOB-1 would also match the keys of
    // JOB-10.
    for (const std::string &stored : suite_.keys()) {
        EXPECT_FALSE(stored.starts_with("remoteImageJob." + job_ + ".")) << stored;
    }
}

// ---------------------------------------------------------------------------
// The program

struct ChildResult {
    // Stays at -1 when the program could not be started, was ended by a signal or ran out of time,
    // so none of these can pass for a real exit code.
    int exit_code = -1;
    std::string out;
    std::string err;
};

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs lumetta-quick-look with `arguments` and the environment changed by
// `overrides`; killed when it runs for more than a minute.
ChildResult run_program(const std::vector<std::string> &arguments,
                        const std::map<std::string, std::string> &overrides = {}) {
    TemporaryFolder folder;
    const fs::path out = folder.path() / "out";
    const fs::path err = folder.path() / "err";

    std::vector<std::string> environment;
    // Leaves out the inherited entries that are about to be replaced. With two entries for one
    // name, it would be up to the child which of them counts.
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        if (!overrides.contains(std::string(text.substr(0, text.find('=')))))
            environment.emplace_back(text);
    }
    for (const auto &[name, value] : overrides) environment.push_back(name + "=" + value);
    std::vector<std::string> argv_text = {LUMETTA_QUICK_LOOK_PATH};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    // The pointers refer to the characters inside argv_text, so that vector must not change from
    // here until the program has been started. The same holds for environment and envp. Both
    // arrays have to end with a null pointer.
    std::vector<char *> argv;
    for (auto &text : argv_text) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (auto &text : environment) envp.push_back(text.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads from /dev/null, so it cannot wait for input. Its output goes to files and
    // not to pipes, since a full pipe that nobody empties would block the child while this
    // function waits for it to end.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    // Reports failure through its return value, an error number, and not through errno. The file
    // actions are released before that value is looked at, so both ways out have freed them.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ChildResult result;
    if (spawned != 0) return result;

    int status = 0;
    // WNOHANG makes each call return at once, so the wait can be given up after 60 seconds. The
    // poll ends with the first call that returns the pid, because the child is then reaped and
    // cannot be waited for again.
    const bool exited = eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60s);
    if (!exited) {
        kill(pid, SIGKILL);
        // Blocks until the killed child is gone, so that no zombie remains and the folder is not
        // removed while the child may still be writing to it.
        waitpid(pid, &status, 0);
        return result;
    }
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    // Both files have to be read before the return, which removes the temporary folder.
    result.out = read_file(out);
    result.err = read_file(err);
    return result;
}

TEST(LumettaQuickLookProgram, ArgumentsAndRefusedURLs) {
    // Code 2 means that the command line itself was wrong, code 1 that it was understood but the
    // URL was refused. The last row has the right scheme and action but names no job.
    const struct {
        std::vector<std::string> arguments;
        int exit_code;
        std::string_view out_holds;
        std::string_view err_holds;
    } cases[] = {
        {{"--help"}, 0, "--open-url URL", ""},
        {{"--bogus"}, 2, "", "unknown argument '--bogus'"},
        {{"--open-url"}, 2, "", "needs a URL"},
        {{"--open-url", "a:", "--grants"}, 2, "", "only one"},
        {{"a:", "--open-url", "b:"}, 1, "", ""},
        {{"--open-url", "https://example.com/"}, 1, "", ""},
        {{"--open-url", "lumettaquicklook://open?action=fetchImages"}, 1, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const ChildResult result = run_program(c.arguments);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_NE(result.out.find(c.out_holds), std::string::npos) << result.out;
        EXPECT_NE(result.err.find(c.err_holds), std::string::npos) << result.err;
    }
}

TEST(LumettaQuickLookProgram, AnswersAJobInItsContainerAndSweepsStaleOnes) {
    TestServer server;
    ASSERT_NE(server.port(), 0);
    TemporaryFolder container;
    // The path has to be the one the program works out from its container folder, or the two would
    // look at different suites and the job would never be found.
    SettingsSuite suite = SettingsSuite::at(container.path() / "Library" / "Preferences" /
                                            std::string(platform::kApplicationGroupId));
    // Uses the same unit as the stamps, whole seconds since the epoch, and is old enough for the
    // sweep to remove the job.
    const std::int64_t an_hour_ago = std::chrono::duration_cast<std::chrono::seconds>(
                                         (std::chrono::system_clock::now() - 1h).time_since_epoch())
                                         .count();
    suite.set(remoteImageJobKey("STALE", "status"), SettingsValue("failed"));
    suite.set(remoteImageJobKey("STALE", "hostStamp"), SettingsValue(an_hour_ago));
    suite.set(remoteImageJobKey("JOB", "urls"),
              string_array({server.url("/jpeg"), server.url("/svg-text")}));
    suite.set(remoteImageJobKey("JOB", "status"), SettingsValue("pending"));
    // Has to exist before the program runs, and watches the folder inside the container where that
    // process posts its notifications.
    DoneCounter done(container.path() / "Notifications");

    const ChildResult result =
        run_program({"--open-url", "lumettaquicklook://open?action=fetchImages&job=JOB"},
                    {{"LUMETTA_GROUP_CONTAINER", container.path().string()},
                     // Switched off: the host needs no leave to reach
                     // loopback, here the stand-in for an intranet server.
                     {"LUMETTA_ALLOW_LOOPBACK_FETCH", "0"}});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(suite.string(remoteImageJobKey("JOB", "status")), "done");
    const auto data = suite.data(remoteImageJobKey("JOB", "result"));
    ASSERT_TRUE(data);
    const auto json = nlohmann::json::parse(*data, nullptr, false);
    ASSERT_TRUE(json.is_object());
    // Having ended with 0, the program must have finished the fetches before it exited. The types
    // are the same as those the worker gives when it is called directly.
    EXPECT_EQ(json.at("images").at(server.url("/jpeg")).at("mime").get<std::string>(), "image/png");
    EXPECT_EQ(json.at("images").at(server.url("/svg-text")).at("mime").get<std::string>(),
              "image/svg+xml");
    EXPECT_TRUE(done.eventually_posted());
    // The same start that answered JOB has also cleared the stale job, without being asked to.
    EXPECT_FALSE(suite.object(remoteImageJobKey("STALE", "status")));
    EXPECT_FALSE(suite.object(remoteImageJobKey("STALE", "hostStamp")));
}

}  // namespace
