#pragma once

// HTTP(S) GET requests over libcurl, made for fetching remote resources of a
// page: many at once, each bounded in time and size, never reaching the local
// machine or a private network unless told to.
//
// - Schemes: only "http" and "https", for the request and for every redirect.
//   A scheme-relative reference ("//host/x") is not a URL here: the caller
//   decides which scheme to put in front.
// - Address check: every address is checked right before its socket is
//   opened, after name resolution and for every redirect hop, so names that
//   resolve to private addresses and numeric spellings of them (127.1,
//   0x7f000001, 2130706433, [::ffff:127.0.0.1]) are all refused. Proxies
//   from the environment are ignored so that the check sees the real peer.
// - Sizes: a body past max_body_bytes aborts the transfer while it is being
//   received (at once when Content-Length announces it); it is never
//   buffered whole.
// - Time: request_timeout bounds connecting and every wait for data,
//   resource_timeout the whole transfer including redirects, and the
//   deadline of a call bounds the call itself.
// - Nothing is kept between calls: no cookies, no cache, no connections.
//
// Every HTTP status is a response (a 404 is not an error); response.ok()
// tells whether it is in 200...399.
//
// Thread-safety: an HttpClient is immutable after construction and may be
// used from any number of threads at once; each call uses its own libcurl
// handles. libcurl is initialised once per process on first use and never
// torn down. No function here throws.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sockaddr;

namespace platform {

struct HttpRequest {
    std::string url;
    // Sent as given, replacing libcurl's own header of the same name (a
    // "User-Agent" here wins over HttpClientOptions::user_agent). Names must
    // be HTTP tokens and values must not hold CR, LF or NUL, or the request
    // fails with invalid_request.
    std::vector<std::pair<std::string, std::string>> headers;
};

struct HttpResponse {
    int status = 0;
    // The final response's Content-Type header as sent, parameters included;
    // empty when there was none.
    std::string content_type;
    std::string body;
    // The URL after redirects.
    std::string effective_url;

    bool ok() const { return status >= 200 && status <= 399; }
    // content_type without parameters and surrounding white space, case
    // kept ("image/PNG; x=y" gives "image/PNG").
    std::string mime_type() const;
};

enum class HttpErrorCode {
    invalid_url,              // not an absolute URL libcurl can parse
    unsupported_scheme,       // not http or https (also a redirect to one)
    invalid_request,          // a header name or value that cannot be sent
    refused_private_address,  // every address tried was refused by the check
    dns_failure,              // the host name did not resolve
    not_connected,            // the network is down or unreachable
    connect_failure,          // no connection (refused, reset while connecting)
    connection_lost,          // the connection broke after it was made
    timeout,                  // a time-out or the call's deadline
    too_large,                // the body is larger than max_body_bytes
    too_many_redirects,
    tls_failure,
    cancelled,                // the call's stop token was triggered
    other,
};

// message mirrors the wording of the usual URL-loading error descriptions so
// that callers can classify failures by their text; it is fixed per code:
//   invalid_url              "bad URL"
//   unsupported_scheme       "unsupported URL"
//   invalid_request          "bad URL: a request header cannot be sent"
//   refused_private_address  "Could not connect to the server: its address
//                             is on this machine or a private network."
//   dns_failure              "A server with the specified hostname could not
//                             be found."
//   not_connected            "The Internet connection appears to be offline
//                             (not connected to the internet; the network is
//                             down or unreachable)."
//   connect_failure          "Could not connect to the server."
//   connection_lost          "The network connection was lost."
//   timeout                  "The request timed out."
//   too_large                "The resource exceeds the maximum size allowed."
//   too_many_redirects       "too many HTTP redirects"
//   tls_failure              "An SSL error has occurred and a secure
//                             connection to the server cannot be made."
//   cancelled                "cancelled"
//   other                    "bad server response" for replies that cannot
//                             be read, else "An unknown error occurred."
// Only dns_failure says "dns"-like things ("hostname could not be found");
// "could not connect" marks the connect failures and the refusal; "timed
// out" only the time-outs. detail holds libcurl's own text (or which limit
// ended the transfer) for logs and is not meant to be matched.
struct HttpError {
    HttpErrorCode code = HttpErrorCode::other;
    std::string message;
    std::string detail;
};

// Exactly one of response and error is set.
struct HttpResult {
    std::optional<HttpResponse> response;
    std::optional<HttpError> error;

    bool has_response() const { return response.has_value(); }
};

struct HttpClientOptions {
    // Bounds connecting and each wait for data (first byte, and every gap
    // between received pieces). Zero or less: no bound of its own.
    std::chrono::milliseconds request_timeout{std::chrono::seconds(30)};
    // Bounds the whole transfer, redirects included. Zero or less: none.
    std::chrono::milliseconds resource_timeout{std::chrono::seconds(60)};
    // Largest accepted body; a body of exactly this size is accepted.
    std::size_t max_body_bytes = 10 * 1024 * 1024;
    long max_redirects = 10;
    // Transfers of one call running at once; at least 1.
    std::size_t max_connections = 8;
    // Refuse addresses for which is_private_address holds.
    bool refuse_private_addresses = true;
    // Lets an address through in spite of refuse_private_addresses (for a
    // test server on loopback, for instance); empty lets none through.
    // Called on the calling thread of fetch_all; it must be thread-safe when
    // the client is shared between threads.
    std::function<bool(const sockaddr*)> allow_address;
    std::string user_agent = "LumettaQuickLook";
};

class HttpClient {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit HttpClient(HttpClientOptions options = {});

    const HttpClientOptions& options() const { return options_; }

    // Runs the requests concurrently and gives one result per request, in
    // the order of the requests. Returns by the deadline: requests that have
    // not finished then (or not started) end as timeout. A triggered stop
    // token ends all unfinished requests as cancelled. Malformed requests
    // fail on their own without touching the network.
    std::vector<HttpResult> fetch_all(const std::vector<HttpRequest>& requests,
                                      TimePoint deadline,
                                      std::stop_token stop = {}) const;

    // One request; without a deadline it is now + resource_timeout (or an
    // hour when resource_timeout is not positive).
    HttpResult fetch(const HttpRequest& request,
                     std::optional<TimePoint> deadline = std::nullopt,
                     std::stop_token stop = {}) const;

private:
    HttpClientOptions options_;
};

// True for addresses that are not on the public internet: IPv4 0/8, 10/8,
// 100.64/10, 127/8, 169.254/16, 172.16/12, 192.0.0/24, 192.0.2/24,
// 192.168/16, 198.18/15, 198.51.100/24, 203.0.113/24, 224/4 and above
// (multicast, reserved, broadcast); IPv6 ::, ::1, fe80::/10, fec0::/10,
// fc00::/7, ff00::/8, 100::/64, 2001:db8::/32; and IPv6 forms that carry an
// IPv4 address (::ffff:0:0/96 mapped, ::/96 compatible, 64:ff9b::/96,
// 2002::/16) when that IPv4 address is one of these. Null and families other
// than IPv4 and IPv6 are true as well.
bool is_private_address(const sockaddr* address);

// True for loopback addresses only (127/8, ::1, and IPv4-carrying IPv6 forms
// of 127/8).
bool is_loopback_address(const sockaddr* address);

// For early checks on a URL's host, with no name resolution: true for an
// empty host, "localhost" and names ending in ".localhost" (any case, a
// final dot ignored), and numeric hosts for which is_private_address holds.
// IPv4 is read as inet_aton reads it (one to four parts, each decimal, octal
// with a leading 0 or hexadecimal with 0x: "127.1", "0x7f000001",
// "2130706433", "0177.0.0.1"); IPv6 with or without brackets, a zone
// ("%eth0" or "%25eth0") ignored. Any other name is false: only the connect-
// time check sees where a name leads.
bool is_private_host_literal(std::string_view host);

// True when the environment variable LUMETTA_ALLOW_LOOPBACK_FETCH is "1".
// Callers that honour it set allow_address to is_loopback_address, so that
// tests can serve remote resources from loopback; the client itself never
// reads the environment.
bool loopback_fetch_allowed_by_environment();

}  // namespace platform
