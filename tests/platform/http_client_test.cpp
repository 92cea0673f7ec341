/*
 * Drives the HTTP client against a real server on the loopback interface and checks whether each
 * fetch ends in the right response or error. The path of a URL selects the canned answer, so a
 * test chooses the server's behaviour by what it fetches. A client refuses private addresses by
 * default, which includes this server, so tests that need to reach it start from
 * loopback_options() or install an allow hook. Results hold a response or an error, and tests
 * assert which one before reading it. The address tests at the end need no server and call the
 * classification functions directly.
 */
#include "platform/http_client.h"

#include <gtest/gtest.h>

#include "eventually.h"
#include "loopback_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::HttpClient;
using platform::HttpClientOptions;
using platform::HttpErrorCode;
using platform::HttpRequest;
using platform::HttpResult;

namespace {

using Clock = std::chrono::steady_clock;

// Polls until the condition holds or a few seconds pass.
using test_support::eventually;

using test_support::send_all;

// The start and end of a JPEG file, NUL bytes included.
std::string jpeg_bytes() {
    // The array's size gives the length, less one for the literal's closing NUL, which makes 14
    // bytes. Building the string from the pointer alone would stop at the first embedded NUL,
    // after four.
    static constexpr char bytes[] = "\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01\xFF\xD9";
    return std::string(bytes, sizeof bytes - 1);
}

// Leaves the header block open: extra has to supply the remaining headers and the blank line that
// ends them, and may carry the body too. Without that blank line the client would go on waiting
// for headers.
std::string head(int status, std::string_view extra = {}) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nConnection: close\r\n" +
           std::string(extra);
}

// An HTTP/1.1 server on 127.0.0.1 with canned answers, one thread per
// connection, one request per connection. Routes:
//   /jpeg            JPEG bytes labelled text/plain
//   /missing         404
//   /bytes/N         N bytes with Content-Length
//   /chunked/N       N bytes, chunked (no length announced)
//   /silent          accepts and never answers
//   /redirect/N      N redirects, then "arrived"
//   /goto?URL        one redirect to URL
//   /headers         the request's head as the body
//   /echo/TEXT       TEXT as the body
class TestServer {
public:
    std::uint16_t port() const { return server_.port(); }
    std::string url(std::string_view path, std::string_view host = "127.0.0.1") const {
        return server_.url(path, host);
    }
    // Lets a test prove that a refused request never reached the server.
    int connections() const { return server_.connections(); }

private:
    bool wait_readable(int fd) const { return server_.wait_readable(fd); }

    // Answers one request, matching some paths whole and others by prefix. A path that matches
    // nothing gets status 500, so a mistyped route shows up as a wrong status instead of a hang.
    // It is const and changes no member, which matters because connections are served on several
    // threads at once.
    void respond(int fd, const std::string& path, const std::string& request_head) const {
        // The rest of the path must begin with a number: "/bytes/1000" gives 1000, while
        // std::stoull throws if no digits follow the prefix.
        const auto number_after = [&path](std::string_view prefix) {
            return static_cast<std::size_t>(std::stoull(path.substr(prefix.size())));
        };
        if (path == "/jpeg") {
            const std::string jpeg = jpeg_bytes();
            send_all(fd, head(200, "Content-Type: text/plain\r\nContent-Length: " +
                                       std::to_string(jpeg.size()) + "\r\n\r\n") +
                             jpeg);
        } else if (path == "/missing") {
            send_all(fd, head(404, "Content-Length: 8\r\n\r\nnot here"));
        } else if (path.starts_with("/bytes/")) {
            const std::size_t size = number_after("/bytes/");
            // A failed send ends the answer early. That is normal here, since clients under test
            // hang up in the middle of a response.
            if (!send_all(fd, head(200, "Content-Length: " + std::to_string(size) + "\r\n\r\n")))
                return;
            send_body(fd, size, false);
        } else if (path.starts_with("/chunked/")) {
            if (!send_all(fd, head(200, "Transfer-Encoding: chunked\r\n\r\n"))) return;
            send_body(fd, number_after("/chunked/"), true);
        } else if (path == "/silent") {
            // Reads and discards what the client sends without answering, so the connection stays
            // open until the client closes it or the wait ends.
            while (wait_readable(fd)) {
                char buffer[256];
                if (recv(fd, buffer, sizeof buffer, 0) <= 0) return;  // client gave up
            }
        } else if (path.starts_with("/redirect/")) {
            // Counts down one hop at a time: /redirect/3 leads to 2, 1 and 0, which is three
            // redirects before the final answer.
            const std::size_t left = number_after("/redirect/");
            if (left == 0) send_all(fd, head(200, "Content-Length: 7\r\n\r\narrived"));
            else redirect(fd, "/redirect/" + std::to_string(left - 1));
        } else if (path.starts_with("/goto?")) {
            // Six is the length of "/goto?". The rest goes into the Location header as it stands,
            // with no decoding.
            redirect(fd, path.substr(6));
        } else if (path == "/headers") {
            send_all(fd, head(200, "Content-Length: " + std::to_string(request_head.size()) +
                                       "\r\n\r\n") +
                             request_head);
        } else if (path.starts_with("/echo/")) {
            const std::string text = path.substr(6);
            send_all(fd, head(200, "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                                       std::to_string(text.size()) + "\r\n\r\n") +
                             text);
        } else {
            send_all(fd, head(500, "Content-Length: 0\r\n\r\n"));
        }
    }

    static void redirect(int fd, const std::string& location) {
        send_all(fd, head(302, "Location: " + location + "\r\nContent-Length: 0\r\n\r\n"));
    }

    // Sends the body from one reused 64 KiB buffer, so a large size needs no large allocation. A
    // size of 11000000 takes 168 pieces, the last of 55488 bytes. It stops as soon as a send
    // fails, which is what happens when the client cuts the transfer off.
    static void send_body(int fd, std::size_t size, bool chunked) {
        const std::string piece(64 * 1024, 'x');
        for (std::size_t left = size; left > 0;) {
            const std::string_view part(piece.data(), std::min(left, piece.size()));
            left -= part.size();
            if (chunked) {
                char length[32];
                // Chunk lengths are hexadecimal in HTTP: a piece of 1000 bytes is announced as
                // 3e8.
                std::snprintf(length, sizeof length, "%zx\r\n", part.size());
                if (!send_all(fd, length)) return;
            }
            if (!send_all(fd, part) || (chunked && !send_all(fd, "\r\n"))) return;
        }
        // The chunk of length zero marks the end of the body. Without it the client could not tell
        // a complete body from a broken connection.
        if (chunked) send_all(fd, "0\r\n\r\n");
    }

    // The handler captures this, so a TestServer has to stay where it was built. It is called on
    // the server's threads, not on the test's.
    test_support::LoopbackHttpServer server_{[this](int fd, const test_support::SeenRequest &request) {
        respond(fd, request.path, request.head);
    }};
};

HttpClientOptions loopback_options() {
    HttpClientOptions options;
    options.refuse_private_addresses = false;
    options.request_timeout = 5s;
    options.resource_timeout = 5s;
    return options;
}

// Gives -1 when there is no error, a value no test expects. An unexpected success then fails the
// comparison instead of dereferencing an empty optional.
HttpErrorCode code_of(const HttpResult& result) {
    return result.error ? result.error->code : static_cast<HttpErrorCode>(-1);
}

class HttpClientTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // server without a port.
    void SetUp() override { ASSERT_NE(server.port(), 0); }
    TestServer server;
};

// ---------------------------------------------------------------------------
// Responses

TEST_F(HttpClientTest, DeliversBinaryBodyStatusAndContentTypeAsSent) {
    const HttpResult result = HttpClient(loopback_options()).fetch({server.url("/jpeg"), {}});
    // The detail is read only if the assertion fails, so the missing error is not touched on
    // success.
    ASSERT_TRUE(result.response) << result.error->detail;
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.response->status, 200);
    // The label is wrong for these bytes on purpose: the header has to be passed on as sent, not
    // replaced by a type guessed from the body.
    EXPECT_EQ(result.response->content_type, "text/plain");
    EXPECT_EQ(result.response->body, jpeg_bytes());
    EXPECT_EQ(result.response->effective_url, server.url("/jpeg"));
}

TEST_F(HttpClientTest, ErrorStatusIsAResponseOutsideTheAcceptedRange) {
    const HttpResult result = HttpClient(loopback_options()).fetch({server.url("/missing"), {}});
    // A 404 is still a completed exchange, so it fills the response and leaves it to ok() to tell
    // failure from success.
    ASSERT_TRUE(result.response);
    EXPECT_EQ(result.response->status, 404);
    EXPECT_FALSE(result.response->ok());
    EXPECT_EQ(result.response->body, "not here");
}

TEST_F(HttpClientTest, MimeTypeDropsParametersAndKeepsCase) {
    platform::HttpResponse response;
    // The value is cut at the semicolon and the spaces around the rest are trimmed, while the
    // capitals in SVG stay. This test makes no request.
    response.content_type = " image/SVG+xml ; charset=utf-8";
    EXPECT_EQ(response.mime_type(), "image/SVG+xml");
    response.content_type = "";
    EXPECT_EQ(response.mime_type(), "");
}

TEST_F(HttpClientTest, SendsRequestHeadersOverridingDefaults) {
    const HttpRequest request{server.url("/headers"),
                              {{"User-Agent", "LumettaQuickLook (Markdown preview)"},
                               {"Accept", "image/avif,image/*,*/*;q=0.8"},
                               {"X-Empty", ""}}};
    const HttpResult result = HttpClient(loopback_options()).fetch(request);
    ASSERT_TRUE(result.response);
    // The /headers route returns the request head as its body, so this is the text the server
    // received.
    const std::string& sent = result.response->body;
    // The leading line break ties the match to the start of a header line, so the text cannot be
    // found inside another header's value.
    EXPECT_NE(sent.find("\r\nUser-Agent: LumettaQuickLook (Markdown preview)\r\n"),
              std::string::npos)
        << sent;
    EXPECT_NE(sent.find("\r\nAccept: image/avif,image/*,*/*;q=0.8\r\n"), std::string::npos);
    EXPECT_EQ(sent.find("Accept: */*"), std::string::npos) << "default Accept not replaced";
    // A header with an empty value must still be sent, not dropped.
    EXPECT_NE(sent.find("\r\nX-Empty:"), std::string::npos);
}

TEST_F(HttpClientTest, RefusesBadRequestsWithoutTouchingTheNetwork) {
    struct Case {
        std::string url;
        std::vector<std::pair<std::string, std::string>> headers;
        HttpErrorCode expected;
    };
    // The first rows have no usable URL, the next ones have a scheme other than HTTP, and the last
    // three have a good URL, so the fault there can only be the header. The line break in
    // "1\\r\\nX-Injected: 2" would otherwise start a second header.
    const std::vector<Case> cases{
        {"//127.0.0.1/x", {}, HttpErrorCode::invalid_url},
        {"not a url", {}, HttpErrorCode::invalid_url},
        {"http://", {}, HttpErrorCode::invalid_url},
        {"", {}, HttpErrorCode::invalid_url},
        {"ftp://127.0.0.1/x", {}, HttpErrorCode::unsupported_scheme},
        {"file:///etc/passwd", {}, HttpErrorCode::unsupported_scheme},
        {"data:image/png;base64,AAAA", {}, HttpErrorCode::unsupported_scheme},
        {server.url("/echo/a"), {{"X-A", "1\r\nX-Injected: 2"}}, HttpErrorCode::invalid_request},
        {server.url("/echo/a"), {{"Bad Name", "1"}}, HttpErrorCode::invalid_request},
        {server.url("/echo/a"), {{"", "1"}}, HttpErrorCode::invalid_request},
    };
    const HttpClient client(loopback_options());
    for (const auto& c : cases) {
        const HttpResult result = client.fetch({c.url, c.headers});
        ASSERT_TRUE(result.error) << c.url;
        EXPECT_EQ(result.error->code, c.expected) << c.url;
        EXPECT_FALSE(result.error->message.empty());
    }
    // The header rows name the live server, so a count of zero shows that the refusal came before
    // a connection was opened.
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(HttpClientTest, SchemeIsCaseInsensitive) {
    // Drops the four letters of "http" and puts capitals in their place, leaving the rest of the
    // URL as it was.
    const std::string url = "HTTP" + server.url("/echo/up").substr(4);
    const HttpResult result = HttpClient(loopback_options()).fetch({url, {}});
    ASSERT_TRUE(result.response);
    EXPECT_EQ(result.response->body, "up");
}

// ---------------------------------------------------------------------------
// Redirects

TEST_F(HttpClientTest, FollowsRedirectsUpToTheLimit) {
    HttpClientOptions options = loopback_options();
    // The limit counts hops and is inclusive: /redirect/3 needs three and arrives, /redirect/4
    // needs four and fails.
    options.max_redirects = 3;
    const HttpClient client(options);

    const HttpResult followed = client.fetch({server.url("/redirect/3"), {}});
    ASSERT_TRUE(followed.response);
    EXPECT_EQ(followed.response->body, "arrived");
    // The URL reported is the one that finally answered, not the one asked for.
    EXPECT_EQ(followed.response->effective_url, server.url("/redirect/0"));

    EXPECT_EQ(code_of(client.fetch({server.url("/redirect/4"), {}})),
              HttpErrorCode::too_many_redirects);
}

TEST_F(HttpClientTest, RedirectToAnotherSchemeIsRefused) {
    const HttpResult result = HttpClient(loopback_options())
                                  .fetch({server.url("/goto?file:///etc/passwd"), {}});
    // The first URL is plain HTTP and is accepted, so this error shows that the scheme is checked
    // again for the redirect's target.
    EXPECT_EQ(code_of(result), HttpErrorCode::unsupported_scheme);
}

// ---------------------------------------------------------------------------
// Private addresses

TEST_F(HttpClientTest, RefusesEveryLoopbackSpellingAtConnectTime) {
    const HttpClient client;  // refusal on, as by default
    const std::string port = ":" + std::to_string(server.port());
    for (const std::string host :
         {"127.0.0.1", "127.1", "0x7f000001", "2130706433", "0177.0.0.1", "localhost",
          "img.localhost", "[::1]", "[::ffff:127.0.0.1]", "0.0.0.0"}) {
        const HttpResult result = client.fetch({"http://" + host + port + "/echo/x", {}});
        ASSERT_TRUE(result.error) << host << " was fetched";
        EXPECT_EQ(result.error->code, HttpErrorCode::refused_private_address)
            << host << ": " << result.error->detail;
        // The message has the wording of an ordinary connection failure; only the code tells the
        // refusal apart.
        EXPECT_NE(result.error->message.find("Could not connect"), std::string::npos);
    }
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(HttpClientTest, AllowHookLetsOneAddressThroughAndRedirectsAreStillChecked) {
    HttpClientOptions options = loopback_options();
    options.refuse_private_addresses = true;
    const std::uint16_t port = server.port();
    options.allow_address = [port](const sockaddr* address) {
        // Must come before the cast: the name localhost may also resolve to ::1, whose address has
        // another layout.
        if (address->sa_family != AF_INET) return false;
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        return ntohl(in->sin_addr.s_addr) == INADDR_LOOPBACK && ntohs(in->sin_port) == port;
    };
    const HttpClient client(options);

    // A name is checked by the address it resolves to.
    const HttpResult named = client.fetch({server.url("/echo/ok", "localhost"), {}});
    ASSERT_TRUE(named.response) << named.error->detail;
    EXPECT_EQ(named.response->body, "ok");

    // One target differs from the allowed address in its last number, the other in its port alone.
    // Port 65535 has no successor, so 1 is used in that case.
    for (const std::string& target :
         {"http://127.0.0.2:" + std::to_string(port) + "/echo/x",
          "http://127.0.0.1:" + std::to_string(port == 65535 ? 1 : port + 1) + "/echo/x"}) {
        // The first hop goes to the allowed address and succeeds, so a refusal here comes from the
        // check on the redirect's target.
        const HttpResult redirected = client.fetch({server.url("/goto?" + target), {}});
        EXPECT_EQ(code_of(redirected), HttpErrorCode::refused_private_address) << target;
    }
}

// ---------------------------------------------------------------------------
// Sizes

TEST_F(HttpClientTest, BodyCapIsInclusiveWithOrWithoutAnnouncedLength) {
    HttpClientOptions options = loopback_options();
    options.max_body_bytes = 1000;
    const HttpClient client(options);
    // The first route announces its length, so it can be judged from the header. The second does
    // not, so the client has to count bytes as they arrive. Both must accept 1000 bytes and refuse
    // 1001.
    for (const std::string route : {"/bytes/", "/chunked/"}) {
        const HttpResult at_cap = client.fetch({server.url(route + "1000"), {}});
        ASSERT_TRUE(at_cap.response) << route;
        EXPECT_EQ(at_cap.response->body.size(), 1000u);
        EXPECT_EQ(code_of(client.fetch({server.url(route + "1001"), {}})),
                  HttpErrorCode::too_large)
            << route;
    }
}

TEST_F(HttpClientTest, ElevenMegabytesAreCutAtTenMebibytes) {
    HttpClientOptions options = loopback_options();
    // This is 10485760 bytes, so a body of 11000000 is over the cap by about half a megabyte and
    // has to be refused as a whole, not returned shortened.
    options.max_body_bytes = 10 * 1024 * 1024;
    const HttpClient client(options);
    for (const std::string route : {"/bytes/11000000", "/chunked/11000000"}) {
        const HttpResult result = client.fetch({server.url(route), {}});
        ASSERT_TRUE(result.error) << route;
        EXPECT_EQ(result.error->code, HttpErrorCode::too_large) << route;
    }
}

// ---------------------------------------------------------------------------
// Time and cancellation

TEST_F(HttpClientTest, SilentServerEndsAsTimeoutByTheDeadlineOrTheRequestTimeout) {
    // Both time-outs are set far beyond the deadline of 300 ms, so only the deadline can end the
    // fetch.
    HttpClientOptions patient = loopback_options();
    patient.request_timeout = 60s;
    patient.resource_timeout = 60s;
    const HttpResult by_deadline =
        HttpClient(patient).fetch({server.url("/silent"), {}}, Clock::now() + 300ms);
    ASSERT_TRUE(by_deadline.error);
    EXPECT_EQ(by_deadline.error->code, HttpErrorCode::timeout);
    EXPECT_NE(by_deadline.error->detail.find("deadline"), std::string::npos);

    HttpClientOptions impatient = loopback_options();
    // Now the request time-out is the shortest limit, well under the deadline of 10 s and the
    // resource limit of 60 s. The code is the same as before, and the detail says which limit was
    // hit.
    impatient.request_timeout = 200ms;
    impatient.resource_timeout = 60s;
    const HttpResult by_request_timeout =
        HttpClient(impatient).fetch({server.url("/silent"), {}}, Clock::now() + 10s);
    ASSERT_TRUE(by_request_timeout.error);
    EXPECT_EQ(by_request_timeout.error->code, HttpErrorCode::timeout);
    EXPECT_NE(by_request_timeout.error->message.find("timed out"), std::string::npos);
    EXPECT_NE(by_request_timeout.error->detail.find("request time-out"), std::string::npos);
}

TEST_F(HttpClientTest, StopTokenCancelsUnfinishedRequests) {
    std::stop_source stop;
    // fetch_all blocks this thread, so the stop has to come from another one. It waits for a
    // connection first, so that the request is cancelled while under way and not before it starts.
    std::thread stopper([&] {
        eventually([&] { return server.connections() >= 1; });
        stop.request_stop();
    });
    const auto results = HttpClient(loopback_options())
                             .fetch_all({{server.url("/silent"), {}}, {server.url("/silent"), {}}},
                                        Clock::now() + 10s, stop.get_token());
    // Joined before the assertions: a failing ASSERT returns at once, and destroying a thread that
    // is still joinable ends the program.
    stopper.join();
    ASSERT_EQ(results.size(), 2u);
    // If the stop were ignored, the limits in loopback_options() would end the requests as
    // timeout, not cancelled.
    for (const auto& result : results) EXPECT_EQ(code_of(result), HttpErrorCode::cancelled);
}

TEST_F(HttpClientTest, ConnectFailureReadsAsCouldNotConnect) {
    // A port that was just free: nothing listens there.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which asks the system to pick a free one when binding. getsockname then
    // reads back which one it chose.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // The socket never listened, and closing it gives the port up, so a connection attempt there
    // should be turned away.
    close(probe);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

    const HttpResult result = HttpClient(loopback_options()).fetch({url, {}});
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, HttpErrorCode::connect_failure);
    EXPECT_NE(result.error->message.find("Could not connect"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Concurrency

TEST_F(HttpClientTest, ConcurrentBatchesKeepRequestOrder) {
    HttpClientOptions options = loopback_options();
    // Far fewer than the 13 requests of a batch, so requests have to queue for a connection, and
    // answers may finish in a different order from the one asked for.
    options.max_connections = 3;
    const HttpClient client(options);

    // Runs on several threads that share one client. Problems are collected as text in a list of
    // the batch's own and are reported after the threads have ended.
    const auto run_batch = [&](int batch, std::vector<std::string>& failures) {
        std::vector<HttpRequest> requests;
        for (int i = 0; i < 12; ++i)
            requests.push_back({server.url("/echo/" + std::to_string(batch) + "-" +
                                           std::to_string(i)),
                                {}});
        // A request that fails without using the network sits among the good ones, to show that it
        // neither shifts nor spoils its neighbours' results.
        requests.insert(requests.begin() + 5, HttpRequest{"ftp://127.0.0.1/", {}});
        const auto results = client.fetch_all(requests, Clock::now() + 10s);
        if (results.size() != requests.size()) {
            failures.push_back("wrong count");
            return;
        }
        for (std::size_t i = 0; i < results.size(); ++i) {
            if (i == 5) {
                if (code_of(results[i]) != HttpErrorCode::unsupported_scheme)
                    failures.push_back("ftp not refused");
                continue;
            }
            // The inserted request moves later ones back by one place: index 4 still holds text 4,
            // while index 6 holds text 5.
            const std::string expected =
                std::to_string(batch) + "-" + std::to_string(i < 5 ? i : i - 1);
            if (!results[i].response || results[i].response->body != expected)
                failures.push_back("batch " + std::to_string(batch) + " index " +
                                   std::to_string(i));
        }
    };

    // Sized before the threads start, so the references handed to them stay valid. Each thread
    // writes to its own element, so no lock is needed.
    std::vector<std::vector<std::string>> failures(4);
    std::vector<std::thread> threads;
    for (int batch = 0; batch < 4; ++batch)
        threads.emplace_back(run_batch, batch, std::ref(failures[static_cast<std::size_t>(batch)]));
    // The lists may be read only once their writers have finished.
    for (auto& thread : threads) thread.join();
    // front() is evaluated only when the check fails, that is, when the list has an entry.
    for (const auto& list : failures) EXPECT_TRUE(list.empty()) << list.front();
}

TEST_F(HttpClientTest, PassedDeadlineAndEmptyBatchReturnAtOnce) {
    const HttpClient client(loopback_options());
    EXPECT_TRUE(client.fetch_all({}, Clock::now() + 1s).empty());
    // The deadline is a second in the past, yet there must still be one result for each request.
    // The valid one reports timeout; for the ftp one the test asks only for an error, whichever it
    // is.
    const auto results = client.fetch_all({{server.url("/echo/a"), {}}, {"ftp://x/", {}}},
                                          Clock::now() - 1s);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(code_of(results[0]), HttpErrorCode::timeout);
    EXPECT_TRUE(results[1].error);
}

// ---------------------------------------------------------------------------
// Address classification

TEST(HttpAddressTest, HostLiteralTable) {
    struct Case {
        std::string_view host;
        bool is_private;
    };
    const Case cases[] = {
        {"192.168.1.20", true},     {"localhost", true},          {"LocalHost.", true},
        {"img.localhost", true},    {"10.1.2.3", true},           {"172.20.0.1", true},
        {"172.16.0.0", true},       {"172.31.255.255", true},     {"127.1", true},
        {"0x7f000001", true},       {"0X7F.1", true},             {"2130706433", true},
        {"0177.0.0.1", true},       {"127.0.0.1.", true},         {"0.0.0.0", true},
        {"0", true},                {"169.254.169.254", true},    {"100.64.0.1", true},
        {"100.127.255.255", true},  {"224.0.0.1", true},          {"255.255.255.255", true},
        {"", true},                 {"[::1]", true},              {"::1", true},
        {"[::]", true},             {"[::ffff:127.0.0.1]", true}, {"[::ffff:7f00:1]", true},
        {"[::ffff:10.0.0.1]", true}, {"[64:ff9b::192.168.0.1]", true},
        {"[2002:c0a8:0101::1]", true}, {"[fe80::1%25eth0]", true}, {"[fc00::1]", true},
        {"[fd12:3456::1]", true},   {"[ff02::1]", true},

        {"172.32.0.1", false},      {"172.15.0.1", false},        {"100.128.0.1", false},
        {"100.63.255.255", false},  {"8.8.8.8", false},           {"93.184.216.34", false},
        {"example.com", false},     {"10.example.com", false},    {"localhost.example", false},
        {"256.0.0.1", false},       {"1.2.3.4.5", false},         {"08.0.0.1", false},
        {"[2606:4700::1]", false},  {"[::ffff:8.8.8.8]", false},  {"[64:ff9b::8.8.8.8]", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::is_private_host_literal(c.host), c.is_private) << c.host;
}

TEST(HttpAddressTest, SocketAddressesOfOtherFamiliesAreRefusedAndLoopbackIsNarrow) {
    // What cannot be judged counts as private: a null pointer here, and a family other than IPv4
    // or IPv6 below.
    EXPECT_TRUE(platform::is_private_address(nullptr));
    sockaddr unix_address{};
    unix_address.sa_family = AF_UNIX;
    EXPECT_TRUE(platform::is_private_address(&unix_address));

    // The result of inet_pton is not checked, so the text has to be a valid address; otherwise the
    // zeroed address would be tested instead.
    const auto v4 = [](const char* text) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, text, &address.sin_addr);
        return address;
    };
    const auto v6 = [](const char* text) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        inet_pton(AF_INET6, text, &address.sin6_addr);
        return address;
    };
    // Takes either address type and passes it on as a plain sockaddr, so the family field set
    // above is what tells the function how to read it.
    const auto loopback = [](const auto& address) {
        return platform::is_loopback_address(reinterpret_cast<const sockaddr*>(&address));
    };
    EXPECT_TRUE(loopback(v4("127.9.9.9")));
    EXPECT_TRUE(loopback(v6("::1")));
    EXPECT_TRUE(loopback(v6("::ffff:127.0.0.1")));
    EXPECT_FALSE(loopback(v4("10.0.0.1")));
    EXPECT_FALSE(loopback(v6("::")));
    EXPECT_FALSE(loopback(v6("fe80::1")));
}

}  // namespace
