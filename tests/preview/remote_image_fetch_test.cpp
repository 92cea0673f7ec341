/*
 * Checks how remote images become data URLs, using a loopback server with canned answers and no
 * outside host. A fetch takes a first read and, after some failures, a second one; the server's
 * request counts show which path was taken, and the last failure text shows why. Batches add the
 * steps around single fetches: repeated sources are merged, a host callback is asked for what
 * failed, a page budget limits what is kept, and a log records the outcome. The failure text
 * outlives a fetch, so a test that reads it must do so before the next fetch that fails.
 */
#include "preview/remote_image_fetch.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stb/stb_image_write.h>

#include <gtest/gtest.h>

#include "eventually.h"
#include "loopback_http_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/base64.h"
#include "platform/group_container.h"
#include "platform/image_codec.h"
#include "platform/url.h"

using namespace LTQLRemoteImageFetch;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using test_support::eventually;

// Callback for the stb writers, which may deliver a picture in several pieces. The context must be
// the std::string that collects them, and each piece is appended in order.
void appendTo(void *context, void *data, int size) {
    static_cast<std::string *>(context)->append(static_cast<const char *>(data),
                                                static_cast<std::size_t>(size));
}

std::string jpegPicture(int width, int height) {
    // Three bytes per pixel, all mid-grey: a 13 x 7 picture takes 273 bytes. The channel count
    // passed to stb has to match this size, or it reads past the buffer.
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width * height * 3), 0x80);
    std::string out;
    stbi_write_jpg_to_func(appendTo, &out, width, height, 3, pixels.data(), 90);
    return out;
}

std::string pngPicture(int width, int height) {
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width * height * 4), 0x40);
    std::string out;
    // The last argument is the length of a row in bytes, four per pixel: 12 for a picture 3 pixels
    // wide.
    stbi_write_png_to_func(appendTo, &out, width, height, 4, pixels.data(), width * 4);
    return out;
}

const std::string kSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>)";
// Here the svg tag is not at the start, so recognising the format means looking past the
// declaration.
const std::string kXmlSvg = "<?xml version=\"1.0\"?>\n" + kSvg;

// A wrong prefix and undecodable base64 both give an empty string, which then fails the caller's
// comparison with real bytes.
std::string payloadOf(const std::string &dataURL, std::string_view prefix) {
    if (!dataURL.starts_with(prefix)) return {};
    return platform::base64_decode(dataURL.substr(prefix.size())).value_or("");
}


using test_support::http_answer;

// An HTTP server on 127.0.0.1 with canned answers, one request per
// connection. It counts the requests each path received.
//   /photo.jpg      a 13 x 7 JPEG labelled text/plain
//   /drawing.svg    SVG text
//   /drawing        SVG behind an XML declaration, no extension
//   /missing        404 with a text body
//   /huge           11,000,000 bytes, chunked (no length announced)
//   /silent         accepts and never answers
//   /to-private     redirect to a private address
class ImageServer {
public:
    // The host can be spelled differently, such as "localhost" or "127.1", to try other names for
    // loopback with the same port.
    std::string url(std::string_view path, std::string_view host = "127.0.0.1") const {
        return server_.url(path, host);
    }
    int requests(const std::string &path) const { return server_.requests(path); }
    int connections() const { return server_.connections(); }

private:
    bool waitReadable(int fd) const { return server_.wait_readable(fd); }

    // Answers one request on the given connection. A path that is not listed gets an empty 500, so
    // a mistyped path in a test shows up as a failed fetch.
    void respond(int fd, const std::string &path) const {
        // A query is accepted too, which lets one picture serve as many different sources.
        if (path == "/photo.jpg" || path.starts_with("/photo.jpg?")) {
            test_support::send_all(fd, http_answer(200, "text/plain", jpegPicture(13, 7)));
        } else if (path == "/drawing.svg") {
            test_support::send_all(fd, http_answer(200, "image/svg+xml", kSvg));
        } else if (path == "/drawing") {
            test_support::send_all(fd, http_answer(200, "application/octet-stream", kXmlSvg));
        } else if (path == "/missing") {
            test_support::send_all(fd, http_answer(404, "text/plain", "not here"));
        } else if (path == "/huge") {
            // No length is announced, so the client cannot refuse the body from its headers and
            // has to count while reading.
            if (!test_support::send_all(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n"
                             "Transfer-Encoding: chunked\r\n\r\n"))
                return;
            const std::string piece(100'000, 'x');
            std::ostringstream chunk;
            // A chunk starts with its size in hexadecimal, here 186a0 for 100,000 bytes. Sent 110
            // times, that makes the 11,000,000 bytes.
            chunk << std::hex << piece.size() << "\r\n" << piece << "\r\n";
            for (int i = 0; i < 110; ++i) {
                if (!test_support::send_all(fd, chunk.str())) return;  // the client hung up
            }
            test_support::send_all(fd, "0\r\n\r\n");
        } else if (path == "/silent") {
            // Reads and drops whatever arrives without ever answering, which keeps the connection
            // open. The loop ends when the client closes it or waitReadable gives up.
            while (waitReadable(fd)) {
                char buffer[256];
                if (recv(fd, buffer, sizeof buffer, 0) <= 0) return;  // the client gave up
            }
        } else if (path == "/to-private") {
            // The first address is loopback, which the tests allow, so a refusal can come only
            // from the redirect target.
            test_support::send_all(fd, "HTTP/1.1 302 Found\r\nConnection: close\r\n"
                        "Location: http://10.255.255.1/x.png\r\nContent-Length: 0\r\n\r\n");
        } else {
            test_support::send_all(fd, http_answer(500, "", ""));
        }
    }

    // The handler keeps a pointer to this object, which must therefore stay at its address while
    // the server runs.
    test_support::LoopbackHttpServer server_{
        [this](int fd, const test_support::SeenRequest &request) { respond(fd, request.path); }};
};

// Loopback allowed, short waits, no host and no log unless a test asks.
FetchOptions loopbackOptions() {
    FetchOptions options;
    options.allowLoopback = true;
    // The request timeout is shorter than the wait around it, so a slow request normally ends by
    // its own timeout. The silent-server test turns this round to reach the other case.
    options.requestTimeout = 3s;
    options.completionWait = 4s;
    options.fallbackWait = 4s;
    options.writeLog = false;
    return options;
}

// A new server for each test means that the request counts start at zero.
class RemoteImageFetchTest : public ::testing::Test {
protected:
    ImageServer server;
};

// The bytes decide, not the label: a JPEG sent as text/plain is recognised, decoded and written
// again as PNG with its 13 x 7 pixels.
TEST_F(RemoteImageFetchTest, JpegLabelledAsTextComesBackAsPng) {
    const auto uri = fetchRemoteImage(server.url("/photo.jpg"), loopbackOptions());
    ASSERT_TRUE(uri.has_value()) << lastFailureText();
    const std::string png = payloadOf(*uri, "data:image/png;base64,");
    ASSERT_EQ(platform::sniff_image_format(png), platform::ImageFormat::png);
    EXPECT_EQ(platform::image_dimensions(png), (platform::ImageDimensions{13, 7}));
}

// SVG is passed on without re-encoding. The second source has neither a telling extension nor an
// image content type, so its text alone must identify it.
TEST_F(RemoteImageFetchTest, SvgIsKeptByteForByte) {
    for (const auto &[path, bytes] : {std::pair{"/drawing.svg", kSvg}, {"/drawing", kXmlSvg}}) {
        const auto uri = fetchRemoteImage(server.url(path), loopbackOptions());
        ASSERT_TRUE(uri.has_value()) << path << ": " << lastFailureText();
        EXPECT_EQ(payloadOf(*uri, "data:image/svg+xml;base64,"), bytes) << path;
    }
}

TEST_F(RemoteImageFetchTest, BodyPastTheCapIsCutOffAndNotReadAgain) {
    EXPECT_FALSE(fetchRemoteImage(server.url("/huge"), loopbackOptions()).has_value());
    EXPECT_NE(lastFailureText().find("exceeds the maximum size"), std::string::npos)
        << lastFailureText();
    // Exceeding the cap is final. A second read would only load the same oversized body again.
    EXPECT_EQ(server.requests("/huge"), 1);
}

TEST_F(RemoteImageFetchTest, SilentServerEndsAtTheWaitThenTheSecondReadIsBounded) {
    FetchOptions options = loopbackOptions();
    options.requestTimeout = 30s;  // so that the wait, not the request, runs out
    options.completionWait = 300ms;
    options.fallbackWait = 300ms;
    EXPECT_FALSE(fetchRemoteImage(server.url("/silent"), options).has_value());
    // With no answer at all, status and byte count both read -1. The text names the outcome of
    // both reads: the wait that ran out, then the timeout of the second.
    EXPECT_EQ(lastFailureText(),
              "status=-1 err=urlSession-timeout; dataContents=The request timed out. bytes=-1");
    // The server counts on its own side and may lag behind the client's return, hence the polling.
    EXPECT_TRUE(eventually([&] { return server.requests("/silent") == 2; }));
}

TEST_F(RemoteImageFetchTest, StatusOutsideTheRangeTakesTheSecondRead) {
    // The second read keeps no error page either: an image nobody could
    // fetch must not pass for an embedded one.
    EXPECT_FALSE(fetchRemoteImage(server.url("/missing"), loopbackOptions()).has_value());
    EXPECT_EQ(lastFailureText(), "status=404 err=nil-data bytes=-1");
    EXPECT_EQ(server.requests("/missing"), 2);
}

// The source itself passes the check, so the private address has to be caught when the redirect is
// followed. "Could not connect" belongs to the connectivity errors, which classifyFetchError
// reports as true and which get no second read.
TEST_F(RemoteImageFetchTest, RedirectToPrivateAddressIsRefusedWhenConnecting) {
    EXPECT_FALSE(fetchRemoteImage(server.url("/to-private"), loopbackOptions()).has_value());
    EXPECT_NE(lastFailureText().find("Could not connect"), std::string::npos) << lastFailureText();
    EXPECT_EQ(server.requests("/to-private"), 1);  // no second read after a refusal
}

TEST(RemoteImageFetchHosts, PrivateHostsAreRecognisedByTheirText) {
    const std::pair<const char *, bool> cases[] = {
        {"192.168.1.20", true},   {"localhost", true},      {"LocalHost", true},
        {"10.1.2.3", true},       {"172.20.0.1", true},     {"172.16.0.1", true},
        {"172.31.255.255", true}, {"169.254.1.1", true},    {"0.0.0.0", true},
        {"127.0.0.1", true},      {"127.1", true},          {"0x7f000001", true},
        {"2130706433", true},     {"[::1]", true},          {"::1", true},
        {"[::ffff:10.0.0.1]", true}, {"10.example.com", true}, {"printer.localhost", true},
        {"", true},               {"172.32.0.1", false},    {"172.15.0.1", false},
        {"172.x.0.1", false},     {"images.example.com", false},
        {"8.8.8.8", false},       {"[2001:4860::8888]", false},
    };
    for (const auto &[host, isPrivate] : cases) {
        EXPECT_EQ(isPrivateHost(host), isPrivate) << host;
    }
    // The overload for a parsed URL must reach the same answer with a port and brackets around the
    // address.
    const auto url = platform::Url::parse("http://[::1]:8080/a.png");
    ASSERT_TRUE(url.has_value());
    EXPECT_TRUE(isPrivateHost(*url));
}

TEST_F(RemoteImageFetchTest, RefusedSourcesMakeNoRequestAndRecordNothing) {
    // Leave a known failure text behind first.
    fetchRemoteImage(server.url("/missing"), loopbackOptions());
    const std::string before = lastFailureText();

    FetchOptions noLoopback = loopbackOptions();
    noLoopback.allowLoopback = false;
    const std::vector<std::pair<std::string, FetchOptions>> refused = {
        {server.url("/photo.jpg"), noLoopback},
        {server.url("/photo.jpg", "localhost"), noLoopback},
        {server.url("/photo.jpg", "127.1"), noLoopback},
        {server.url("/photo.jpg", "[::1]"), noLoopback},
        // Allowing loopback lets no other private address through.
        {"http://192.168.1.20/a.png", loopbackOptions()},
        {"http://10.1.2.3/a.png", loopbackOptions()},
        {"ftp://example.com/a.png", loopbackOptions()},
        {"not a url", loopbackOptions()},
    };
    // Connections are counted rather than requests, so that even one opened and dropped without a
    // request would be noticed.
    const int connectionsBefore = server.connections();
    for (const auto &[source, options] : refused) {
        EXPECT_FALSE(fetchRemoteImage(source, options).has_value()) << source;
    }
    EXPECT_EQ(server.connections(), connectionsBefore);
    // A refused source leaves the earlier 404 text in place, so the last failure text may describe
    // an older fetch than the latest call.
    EXPECT_EQ(lastFailureText(), before);
}

// Failures to reach the host are matched by their message and skip the second read. A timeout does
// not count as one, which is why the silent server sees two requests. A box without an error is no
// connectivity failure either.
TEST(RemoteImageFetchErrors, ConnectivityFailuresSkipTheSecondRead) {
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {"A server with the specified hostname could not be found.", true},
        {"Could not connect to the server.", true},
        {"The Internet connection appears to be offline (not connected to the internet; the "
         "network is down or unreachable).",
         true},
        {"DNS lookup failed", true},
        {"The request timed out.", false},
        {"urlSession-timeout", false},
        {std::nullopt, false},
    };
    for (const auto &[error, connectivity] : cases) {
        FetchBox box;
        box.error = error;
        EXPECT_EQ(classifyFetchError(box), connectivity) << error.value_or("(none)");
    }
}

TEST(RemoteImageDataURI, ChoosesBetweenSvgPngAndTheBytesAsReceived) {
    const std::string png = pngPicture(3, 2);
    // A header claiming 100000 x 100000 pixels: refused before decoding, and
    // not handed to the web view's decoder either.
    std::string huge = png;
    // In a PNG the width and height follow the 8-byte signature, the chunk length and the "IHDR"
    // tag, so they begin at offset 16 as two big-endian 32-bit numbers. Hex 000186A0 is 100000.
    // The explicit length 8 is needed because the literal begins with a zero byte.
    huge.replace(16, 8, std::string("\x00\x01\x86\xA0\x00\x01\x86\xA0", 8));
    struct Case {
        std::string data;
        std::string extension;
        std::optional<std::string> prefix;  // none: no data URL
        // When true, the payload must equal the input. When false, the bytes are not compared, so
        // the row says nothing about them.
        bool sameBytes;
    };
    // Content is tried first. Bytes that match no format fall back on the extension: the same text
    // passes unchanged under "png" and is refused under "txt". The extension is matched regardless
    // of case, as the "SVG" row shows.
    const Case cases[] = {
        {kSvg, "", "data:image/svg+xml;base64,", true},
        {"  <g/>", "SVG", "data:image/svg+xml;base64,", true},
        {"<!-- x --><svg/>", "", "data:image/svg+xml;base64,", true},
        {jpegPicture(4, 4), "jpg", "data:image/png;base64,", false},
        {png, "", "data:image/png;base64,", false},
        {huge, "", std::nullopt, false},
        {"not an image at all", "png", "data:image/png;base64,", true},
        {"not an image at all", "txt", std::nullopt, false},
        {"", "", std::nullopt, false},
    };
    for (const Case &c : cases) {
        const auto uri = imageDataURI(c.data, c.extension);
        // Both sides must agree on whether there is a URL at all, so once uri holds a value the
        // prefix below can be dereferenced.
        ASSERT_EQ(uri.has_value(), c.prefix.has_value()) << c.data.substr(0, 20);
        if (!uri) continue;
        ASSERT_TRUE(uri->starts_with(*c.prefix)) << *uri;
        if (c.sameBytes) {
            EXPECT_EQ(payloadOf(*uri, *c.prefix), c.data);
        }
    }
    EXPECT_FALSE(pngDataForImage(huge).has_value());
}

// A file that cannot be opened reads as an empty string, and the searches for log lines then fail.
std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Of the four sources, the photo appears twice, the private one is refused without a request and
// the missing one answers 404. The host is asked for the last two and supplies the private one,
// which leaves two pictures embedded and one failure.
TEST_F(RemoteImageFetchTest, BatchAsksTheHostForWhatFailedAndLogsTheOutcome) {
    const std::string photo = server.url("/photo.jpg");
    const std::string privateSource = "http://192.168.1.20/a.png";
    const std::string missing = server.url("/missing");
    const std::string hostPng =
        "data:image/png;base64," + platform::base64_encode(pngPicture(1, 1));

    std::vector<std::string> asked;
    FetchOptions options = loopbackOptions();
    options.writeLog = true;
    options.host = [&](const std::vector<std::string> &sources) {
        asked = sources;
        // One answer for a source that failed, one for a source never asked.
        return HostImageFetch{{{privateSource, hostPng}, {"http://other/x.png", hostPng}},
                              "host-ok embedded=2; open-ok"};
    };
    const auto result =
        fetchRemoteImagesConcurrently({photo, privateSource, missing, photo}, options);

    std::vector<std::string> expected = {privateSource, missing};
    // Both lists are sorted because the order in which failures reach the host is not part of what
    // is tested.
    std::sort(asked.begin(), asked.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(asked, expected);
    // The picture the host sent for a source nobody asked about is dropped, and the missing source
    // has no entry.
    ASSERT_EQ(result.size(), 2u);
    EXPECT_TRUE(result.at(photo).starts_with("data:image/png;base64,"));
    EXPECT_EQ(result.at(privateSource), hostPng);
    EXPECT_EQ(server.requests("/photo.jpg"), 1);  // the repeated source is fetched once

    const auto caches = platform::user_caches_folder();
    const auto groupCaches = platform::group_caches_folder();
    ASSERT_TRUE(caches && groupCaches);
    const std::string log = readFile(*caches / "ltql-remote-embed.txt");
    // The log goes to the user's caches and to the group's, with identical text.
    EXPECT_EQ(readFile(*groupCaches / "ltql-remote-embed.txt"), log);
    // The attempted count includes the repeated photo, while failed counts what is still missing
    // after the host answered. These figures are the batch's own; the "embedded=2" inside the
    // detail line is the host's note, copied as it came.
    EXPECT_NE(log.find("\nattempted=4\nembedded=2\nfailed=1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\nfail=" + missing + "\ndetail=status=404 err=nil-data bytes=-1; "
                       "host-ok embedded=2; open-ok\n"),
              std::string::npos)
        << log;
}

// A page with room for two pictures: the first two are decoded and kept,
// the others neither decoded nor asked of the host, and the log counts what
// the page holds.
TEST_F(RemoteImageFetchTest, PicturesPastThePageBudgetAreNotDecodedNorAskedOfTheHost) {
    std::vector<std::string> sources;
    // The differing queries make twelve distinct sources; identical ones would be merged into a
    // single fetch.
    for (int i = 0; i < 12; ++i) sources.push_back(server.url("/photo.jpg?n=" + std::to_string(i)));
    const std::optional<std::string> one = fetchRemoteImage(sources.front(), loopbackOptions());
    ASSERT_TRUE(one.has_value());

    FetchOptions options = loopbackOptions();
    options.writeLog = true;
    // Two and a half times the length of one data URL. If one takes 400 characters, the budget is
    // 1000: two use 800, and a third would need 1200.
    options.pageBudget = 2 * one->size() + one->size() / 2;
    bool hostAsked = false;
    options.host = [&](const std::vector<std::string> &) {
        hostAsked = true;
        return HostImageFetch{};
    };
    const auto result = fetchRemoteImagesConcurrently(sources, options);
    EXPECT_EQ(result.size(), 2u);
    // The sources kept are the first two in the order given, although the fetches run
    // concurrently.
    EXPECT_TRUE(result.contains(sources[0]) && result.contains(sources[1]));
    // These ten failed for lack of room, not because they could not be fetched, so the host has
    // nothing to add.
    EXPECT_FALSE(hostAsked);

    const auto caches = platform::user_caches_folder();
    ASSERT_TRUE(caches);
    const std::string log = readFile(*caches / "ltql-remote-embed.txt");
    EXPECT_NE(log.find("\nattempted=12\nembedded=2\nfailed=10\n"), std::string::npos) << log;
    EXPECT_NE(log.find("page-image-budget-spent"), std::string::npos) << log;
}

TEST(RemoteEmbedLog, ListsAtMostFiveFailuresAndDropsEmptyLines) {
    const std::vector<std::string> failed = {"a", "b", "c", "d", "e", "f", "g"};
    const std::string text = remoteEmbedLogText(9, 2, failed, "");
    // The first line varies from call to call, so only its start is checked and the rest is
    // compared from the end.
    EXPECT_TRUE(text.starts_with("at=")) << text;
    const auto container = platform::group_container();
    ASSERT_TRUE(container.has_value());
    // The failed count is 7, the full length of the list, though only the first five sources get a
    // line. An empty detail adds no line at all.
    EXPECT_TRUE(text.ends_with("\nattempted=9\nembedded=2\nfailed=7\ngroup=" +
                               std::string(platform::kApplicationGroupId) + "\ngroupURL=" +
                               container->string() +
                               "\nfail=a\nfail=b\nfail=c\nfail=d\nfail=e\n"))
        << text;

    // Without failures the detail line follows the group folder directly.
    const std::string withDetail = remoteEmbedLogText(1, 1, {}, "host-skip-empty");
    EXPECT_TRUE(withDetail.ends_with(container->string() + "\ndetail=host-skip-empty\n"))
        << withDetail;
    // A source cannot start a line of its own.
    EXPECT_NE(remoteEmbedLogText(1, 0, {"x\ndetail=forged"}, "").find("fail=x detail=forged\n"),
              std::string::npos);
}

// The embedder takes the fetcher as a function. The comparison covers the whole page, so nothing
// but the value of src may change.
TEST_F(RemoteImageFetchTest, EmbedderReceivesDataURLsThroughTheFetcher) {
    const std::string html = "<p><img src=\"" + server.url("/drawing.svg") + "\"></p>";
    const auto result = LTQLImageEmbedder::embedImages(html, fs::temp_directory_path(),
                                                       std::nullopt, false,
                                                       remoteImageFetcher(loopbackOptions()));
    EXPECT_EQ(result.unresolvedRemoteImageCount, 0);
    EXPECT_EQ(result.html, "<p><img src=\"data:image/svg+xml;base64," +
                               platform::base64_encode(kSvg) + "\"></p>");
}

// With no sources the call ends early: the result is empty and the host is not asked.
TEST(RemoteImageFetchBatch, NoSourcesDoNothing) {
    bool hostAsked = false;
    FetchOptions options = loopbackOptions();
    options.host = [&](const std::vector<std::string> &) {
        hostAsked = true;
        return HostImageFetch{};
    };
    EXPECT_TRUE(fetchRemoteImagesConcurrently({}, options).empty());
    EXPECT_FALSE(hostAsked);
}

}  // namespace
