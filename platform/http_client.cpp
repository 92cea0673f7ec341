/*
 * Fetches lists of HTTP and HTTPS URLs in parallel through one libcurl multi handle per call, and
 * classifies addresses and host spellings as private or loopback. fetch_all makes one result slot
 * per request and hands them to a Batch, whose loop checks, configures and starts transfers up to
 * the connection limit, drives them, and writes each outcome under its request's index. The
 * libcurl callbacks reach their Transfer through a raw pointer, so it must stay at one address
 * while its handle is in use. The address check sits in the socket callback, where the resolved
 * address is known. The library must be loaded before any helper calls curl().
 */
#include "platform/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/ascii.h"
#include "platform/curl_library.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// Address classification

bool in_v4_block(std::uint32_t address, std::uint32_t base, int prefix) {
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    return (address & mask) == (base & mask);
}

constexpr std::uint32_t v4(unsigned a, unsigned b, unsigned c, unsigned d) {
    return (std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) |
           std::uint32_t{d};
}

bool is_private_v4(std::uint32_t a) {
    struct Block {
        std::uint32_t base;
        int prefix;
    };
    static constexpr std::array<Block, 12> blocks{{
        {v4(0, 0, 0, 0), 8},        // "this network", unspecified
        {v4(10, 0, 0, 0), 8},       // private
        {v4(100, 64, 0, 0), 10},    // carrier-grade NAT
        {v4(127, 0, 0, 0), 8},      // loopback
        {v4(169, 254, 0, 0), 16},   // link-local (cloud metadata lives here)
        {v4(172, 16, 0, 0), 12},    // private
        {v4(192, 0, 0, 0), 24},     // protocol assignments
        {v4(192, 0, 2, 0), 24},     // documentation
        {v4(192, 168, 0, 0), 16},   // private
        {v4(198, 18, 0, 0), 15},    // benchmarking
        {v4(198, 51, 100, 0), 24},  // documentation
        {v4(203, 0, 113, 0), 24},   // documentation
    }};
    if (a >= v4(224, 0, 0, 0)) return true;  // multicast, reserved, broadcast
    return std::any_of(blocks.begin(), blocks.end(),
                       [a](const Block& b) { return in_v4_block(a, b.base, b.prefix); });
}

std::uint32_t v4_at(const std::uint8_t* bytes) {
    return v4(bytes[0], bytes[1], bytes[2], bytes[3]);
}

bool all_zero(const std::uint8_t* bytes, std::size_t count) {
    return std::all_of(bytes, bytes + count, [](std::uint8_t b) { return b == 0; });
}

// The IPv4 address an IPv6 address carries, for the forms that route to it.
std::optional<std::uint32_t> embedded_v4(const std::uint8_t* b) {
    static constexpr std::uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    static constexpr std::uint8_t translated[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0};
    static constexpr std::uint8_t nat64[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
    if (std::memcmp(b, mapped, 12) == 0 || std::memcmp(b, translated, 12) == 0 ||
        std::memcmp(b, nat64, 12) == 0)
        return v4_at(b + 12);
    // IPv4-compatible (::a.b.c.d); "::" and "::1" are handled by the caller.
    if (all_zero(b, 12)) return v4_at(b + 12);
    // Here the IPv4 address follows the two prefix bytes instead of ending the address:
    // 2002:7f00:1:: holds 7f 00 00 01, which is 127.0.0.1.
    if (b[0] == 0x20 && b[1] == 0x02) return v4_at(b + 2);  // 6to4
    return std::nullopt;
}

bool is_private_v6(const std::uint8_t* b) {
    if (all_zero(b, 15) && (b[15] == 0 || b[15] == 1)) return true;  // ::, ::1
    if (b[0] == 0xff) return true;                                   // multicast
    // The mask 0xc0 keeps the top two bits of the second byte, so this matches fe80 to febf and
    // the next line fec0 to feff.
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;          // link-local
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return true;          // site-local
    // Dropping the lowest bit lets one test match both fc and fd as the first byte.
    if ((b[0] & 0xfe) == 0xfc) return true;                          // unique local
    if (b[0] == 0x01 && all_zero(b + 1, 7)) return true;             // discard-only
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return true;  // docs
    if (const auto inner = embedded_v4(b)) return is_private_v4(*inner);
    return false;
}

bool is_loopback_v6(const std::uint8_t* b) {
    if (all_zero(b, 15) && b[15] == 1) return true;
    const auto inner = embedded_v4(b);
    return inner && in_v4_block(*inner, v4(127, 0, 0, 0), 8);
}

const std::uint8_t* v6_bytes(const sockaddr* address) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    return reinterpret_cast<const std::uint8_t*>(&in6->sin6_addr);
}

std::uint32_t v4_value(const sockaddr* address) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    // The socket structure holds network byte order, while v4() and the block tests work in host
    // order.
    return ntohl(in->sin_addr.s_addr);
}

// ---------------------------------------------------------------------------
// Host literals

// One part of an inet_aton address: decimal, 0-led octal or 0x hexadecimal.
std::optional<std::uint64_t> parse_v4_part(std::string_view part) {
    // The prefix picks the base: "0x1f" is 31, "010" is 8 and "10" is 10. A lone "0" is too short
    // for either prefix test and stays decimal.
    unsigned base = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        base = 16;
        part.remove_prefix(2);
        if (part.empty()) return 0;  // inet_aton takes a bare "0x" as zero
    } else if (part.size() >= 2 && part[0] == '0') {
        base = 8;
        part.remove_prefix(1);
    }
    if (part.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : part) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
        // Letters are turned into digits whatever the base, so this is what rejects "1a" in
        // decimal and "09" in octal.
        if (digit >= base) return std::nullopt;
        value = value * base + digit;
        // Checking after each digit keeps the value within 32 bits before the next multiplication,
        // so the 64-bit arithmetic cannot overflow however long the part is.
        if (value > 0xffffffffu) return std::nullopt;
    }
    return value;
}

// "a.b.c.d", "a.b.c" (c 16 bits), "a.b" (b 24 bits) or "a" (32 bits).
std::optional<std::uint32_t> parse_inet_aton(std::string_view text) {
    std::vector<std::uint64_t> parts;
    while (true) {
        const auto dot = text.find('.');
        const auto part = parse_v4_part(text.substr(0, dot));
        // An empty part, as in "1..2" or after a trailing dot, fails to parse, and a fifth part is
        // refused before it is stored.
        if (!part || parts.size() == 4) return std::nullopt;
        parts.push_back(*part);
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    const std::size_t leading = parts.size() - 1;
    for (std::size_t i = 0; i < leading; ++i)
        if (parts[i] > 0xff) return std::nullopt;
    const unsigned last_bits = 32 - 8 * static_cast<unsigned>(leading);
    // A single part was already held to 32 bits by parse_v4_part, so it needs no test here.
    if (last_bits < 32 && parts.back() >> last_bits != 0) return std::nullopt;
    std::uint64_t value = parts.back();
    // The leading parts go into the top octets in turn, with shifts of 24, 16 and 8.
    for (std::size_t i = 0; i < leading; ++i) value |= parts[i] << (24 - 8 * i);
    return static_cast<std::uint32_t>(value);
}

// ---------------------------------------------------------------------------
// libcurl plumbing

// The loaded library; only used once `fetch_all` found it loaded.
const CurlLibrary& curl() { return *curl_library(); }

// This deleter and the ones below go through the loaded library's functions. unique_ptr skips them
// for a null handle, so an empty holder makes no library call.
struct EasyDeleter {
    void operator()(CURL* easy) const { curl().easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl().multi_cleanup(multi); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl().url_cleanup(url); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

std::string_view message_for(HttpErrorCode code) {
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a code added without a text.
    switch (code) {
    case HttpErrorCode::invalid_url: return "bad URL";
    case HttpErrorCode::unsupported_scheme: return "unsupported URL";
    case HttpErrorCode::invalid_request: return "bad URL: a request header cannot be sent";
    case HttpErrorCode::refused_private_address:
        return "Could not connect to the server: its address is on this machine or a private "
               "network.";
    case HttpErrorCode::dns_failure:
        return "A server with the specified hostname could not be found.";
    case HttpErrorCode::not_connected:
        return "The Internet connection appears to be offline (not connected to the internet; "
               "the network is down or unreachable).";
    case HttpErrorCode::connect_failure: return "Could not connect to the server.";
    case HttpErrorCode::connection_lost: return "The network connection was lost.";
    case HttpErrorCode::timeout: return "The request timed out.";
    case HttpErrorCode::too_large: return "The resource exceeds the maximum size allowed.";
    case HttpErrorCode::too_many_redirects: return "too many HTTP redirects";
    case HttpErrorCode::tls_failure:
        return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case HttpErrorCode::cancelled: return "cancelled";
    case HttpErrorCode::other: break;
    }
    return "An unknown error occurred.";
}

HttpResult failure(HttpErrorCode code, std::string detail, std::string_view message = {}) {
    // An empty message picks the standard text for the code. The detail carries the specific
    // cause, and the response is left unset.
    HttpResult result;
    result.error = HttpError{code, std::string(message.empty() ? message_for(code) : message),
                             std::move(detail)};
    return result;
}

bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool valid_header(const std::pair<std::string, std::string>& header) {
    const auto& [name, value] = header;
    // A name limited to token characters can hold no colon, space or line break, so it cannot end
    // early in the "name: value" line that configure builds.
    if (name.empty() || !std::all_of(name.begin(), name.end(), is_token_char)) return false;
    // The explicit length 3 keeps the NUL in the search set. CR or LF would begin another header
    // line, and NUL would cut short the C string given to libcurl.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// The scheme as RFC 3986 spells it, lower-cased; nullopt when there is none.
std::optional<std::string> scheme_of(std::string_view url) {
    const auto colon = url.find(':');
    // "example.com/x" has no colon and so no scheme. "localhost:80" does yield one, "localhost",
    // which check_request then refuses as unsupported.
    if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
    const auto scheme = url.substr(0, colon);
    const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!is_alpha(scheme[0])) return std::nullopt;
    for (char c : scheme)
        if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    return ascii_lower(scheme);
}

// Refuses what never needs the network: bad URLs, other schemes, headers that
// would split the request.
std::optional<HttpResult> check_request(const HttpRequest& request) {
    // Returns nullopt when the request may go ahead, otherwise the finished failure that
    // start_more stores in the result slot.
    const auto scheme = scheme_of(request.url);
    if (!scheme) return failure(HttpErrorCode::invalid_url, "no scheme");
    if (*scheme != "http" && *scheme != "https")
        return failure(HttpErrorCode::unsupported_scheme, "scheme " + *scheme);
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl().url());
    if (!parsed) return failure(HttpErrorCode::other, "out of memory");
    // With no flags set, libcurl parses strictly and does not guess a scheme. The parsed handle
    // serves only this check; configure passes on the original string.
    const CURLUcode code = curl().url_set(parsed.get(), CURLUPART_URL, request.url.c_str(), 0);
    if (code != CURLUE_OK) return failure(HttpErrorCode::invalid_url, curl().url_strerror(code));
    if (!std::all_of(request.headers.begin(), request.headers.end(), valid_header))
        return failure(HttpErrorCode::invalid_request, "header name or value");
    return std::nullopt;
}

// State of one running request. libcurl keeps raw pointers to this object, its header list and its
// error buffer, so Batch holds it behind a unique_ptr and moves only that pointer.
struct Transfer {
    // Position of the request in the caller's list and of its result in the output.
    std::size_t index = 0;
    const HttpClientOptions* options = nullptr;
    EasyHandle easy;
    HeaderList headers;
    std::string body;
    // Zeroed at the start, so finish can take an empty first character to mean that libcurl left
    // no text.
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
    // libcurl reports an abort from on_body as a plain write error; this flag lets classify tell
    // the size limit from other causes.
    bool too_large = false;
    // Set when on_open_socket turns an address down, since libcurl reports that as an ordinary
    // connect failure.
    bool refused_address = false;
    // Time of the last header or body data, or of the start while none has come; expire_idle
    // measures from here.
    Clock::time_point last_activity{};
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    transfer->last_activity = Clock::now();
    // Comparing with the room left avoids a sum that could overflow, and the min keeps the
    // subtraction from wrapping below zero. With a limit of 1000 and 900 bytes held, a chunk of
    // 100 is kept and one of 101 aborts.
    if (bytes > transfer->options->max_body_bytes - std::min(transfer->body.size(),
                                                             transfer->options->max_body_bytes)) {
        transfer->too_large = true;
        return 0;  // aborts the transfer
    }
    transfer->body.append(data, bytes);
    return bytes;
}

std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
    // Headers count as activity too, so a server that is still sending them is not taken for idle.
    static_cast<Transfer*>(user)->last_activity = Clock::now();
    return size * count;
}

curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* transfer = static_cast<Transfer*>(user);
    const HttpClientOptions& options = *transfer->options;
    const sockaddr* peer = &address->addr;
    // allow_address is asked only about private addresses, and an unset one exempts nothing.
    if (options.refuse_private_addresses && is_private_address(peer) &&
        !(options.allow_address && options.allow_address(peer))) {
        transfer->refused_address = true;
        return CURL_SOCKET_BAD;
    }
    // SOCK_CLOEXEC keeps the socket from leaking into programs that this process starts.
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

long clamp_ms(std::chrono::milliseconds duration) {
    // Zero and negative durations become 0, which libcurl reads as no limit for the whole transfer
    // and as its own default for connecting. The upper bound fits a 32-bit long.
    return duration.count() <= 0 ? 0L : static_cast<long>(std::min<std::int64_t>(
                                            duration.count(), 0x7fffffff));
}

bool configure(Transfer& transfer, const HttpRequest& request) {
    CURL* easy = transfer.easy.get();
    const HttpClientOptions& options = *transfer.options;
    curl_slist* list = nullptr;
    for (const auto& [name, value] : request.headers) {
        // "Name;" is libcurl's spelling of a header with an empty value.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        // Append returns the head of the list, or null with the old list untouched; that is why
        // the old list is freed here on failure.
        curl_slist* grown = curl().slist_append(list, line.c_str());
        if (!grown) {
            curl().slist_free_all(list);
            return false;
        }
        list = grown;
    }
    // libcurl does not copy the list, so the Transfer owns it for as long as the handle may use
    // it.
    transfer.headers.reset(list);

    bool ok = true;
    // Remembers a failure while the remaining options are still set; a single rejected option
    // makes configure return false, and the transfer is not started.
    const auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
    set(curl().easy_setopt(easy, CURLOPT_URL, request.url.c_str()));
    set(curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl().easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    set(curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl().easy_setopt(easy, CURLOPT_MAXREDIRS, std::max(0L, options.max_redirects)));
    // An environment proxy would connect on our behalf and defeat the address check.
    set(curl().easy_setopt(easy, CURLOPT_PROXY, ""));
    set(curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
    // Do not wait for a name lookup still running when a transfer is dropped.
    set(curl().easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L));
    set(curl().easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, ""));
    set(curl().easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent.c_str()));
    set(curl().easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers.get()));
    set(curl().easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error_buffer.data()));
    set(curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body));
    set(curl().easy_setopt(easy, CURLOPT_WRITEDATA, &transfer));
    set(curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header));
    set(curl().easy_setopt(easy, CURLOPT_HEADERDATA, &transfer));
    set(curl().easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, on_open_socket));
    set(curl().easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &transfer));
    // Capping before the cast keeps a very large size_t from turning negative in the signed type.
    // This option lets libcurl stop early when the server announces the size; on_body enforces the
    // limit on the bytes that arrive.
    const auto max_size = static_cast<curl_off_t>(
        std::min<std::size_t>(options.max_body_bytes, 0x7fffffffffffffff));
    set(curl().easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, max_size));
    set(curl().easy_setopt(easy, CURLOPT_TIMEOUT_MS, clamp_ms(options.resource_timeout)));
    set(curl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, clamp_ms(options.request_timeout)));
    set(curl().easy_setopt(easy, CURLOPT_PRIVATE, &transfer));
    return ok;
}

HttpErrorCode classify(CURLcode code, const Transfer& transfer) {
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL: return HttpErrorCode::unsupported_scheme;
    case CURLE_URL_MALFORMAT: return HttpErrorCode::invalid_url;
    case CURLE_COULDNT_RESOLVE_HOST: return HttpErrorCode::dns_failure;
    case CURLE_COULDNT_CONNECT: {
        // The refusal must be tested first, because a socket refused by the callback looks like
        // any other failed connection in the result code.
        if (transfer.refused_address) return HttpErrorCode::refused_private_address;
        long os_error = 0;
        // os_error stays 0 when libcurl has no system error to report, and the result is then the
        // general connect failure.
        curl().easy_getinfo(transfer.easy.get(), CURLINFO_OS_ERRNO, &os_error);
        if (os_error == ENETUNREACH || os_error == ENETDOWN) return HttpErrorCode::not_connected;
        return HttpErrorCode::connect_failure;
    }
    // Covers the limits libcurl keeps itself, for connecting and for the whole transfer. The idle
    // limit and the call's deadline are reported by Batch.
    case CURLE_OPERATION_TIMEDOUT: return HttpErrorCode::timeout;
    case CURLE_FILESIZE_EXCEEDED: return HttpErrorCode::too_large;
    case CURLE_WRITE_ERROR:
        return transfer.too_large ? HttpErrorCode::too_large : HttpErrorCode::other;
    case CURLE_TOO_MANY_REDIRECTS: return HttpErrorCode::too_many_redirects;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED: return HttpErrorCode::tls_failure;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE: return HttpErrorCode::connection_lost;
    default: return HttpErrorCode::other;
    }
}

HttpResult finish(const Transfer& transfer, CURLcode code) {
    // Reads from the easy handle, so it has to run before end() destroys it.
    if (code != CURLE_OK) {
        const HttpErrorCode error = classify(code, transfer);
        // The error buffer usually names the host or the cause; the general text for the code
        // stands in when it is empty.
        std::string detail = transfer.error_buffer[0] != '\0'
                                 ? std::string(transfer.error_buffer.data())
                                 : std::string(curl().easy_strerror(code));
        if (error == HttpErrorCode::refused_private_address)
            detail = "refused by the address check: " + detail;
        // classify maps these codes to other. They keep that code but get a more telling message
        // than the standard one.
        const bool unreadable = code == CURLE_WEIRD_SERVER_REPLY ||
                                code == CURLE_BAD_CONTENT_ENCODING || code == CURLE_HTTP2 ||
                                code == CURLE_HTTP2_STREAM;
        return failure(error, std::move(detail), unreadable ? "bad server response" : "");
    }
    CURL* easy = transfer.easy.get();
    HttpResponse response;
    // A status such as 404 or 500 arrives here as a normal response, since libcurl is not told to
    // fail on it; callers must look at the status themselves.
    long status = 0;
    curl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    // The strings libcurl returns belong to the easy handle and go away with it, so they are
    // copied into the response.
    const char* text = nullptr;
    if (curl().easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &text) == CURLE_OK && text)
        response.content_type = text;
    text = nullptr;
    if (curl().easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &text) == CURLE_OK && text)
        response.effective_url = text;
    response.body = transfer.body;
    HttpResult result;
    result.response = std::move(response);
    return result;
}

int poll_wait_ms(Clock::time_point now, Clock::time_point until) {
    if (until <= now) return 0;
    // Rounding up matters: with 0.4 ms left, rounding down would give 0 and make the loop spin
    // until the time came.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    // A bound of its own so that a missed wake-up costs at most a second.
    return static_cast<int>(std::min<std::int64_t>(wait.count(), 1000));
}

// One fetch_all call: its multi handle and the transfers running in it.
class Batch {
public:
    // Keeps references only, so the options, requests and results must outlive the batch, and
    // results must already hold one entry per request.
    Batch(const HttpClientOptions& options, const std::vector<HttpRequest>& requests,
          std::vector<HttpResult>& results)
        : options_(options), requests_(requests), results_(results), multi_(curl().multi_init()) {}

    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    ~Batch() {
        // libcurl wants an easy handle removed from its multi handle before cleanup. Normal exits
        // from run leave no slot filled, so this matters when an exception ends the loop.
        for (auto& transfer : running_)
            if (transfer) curl().multi_remove_handle(multi_.get(), transfer->easy.get());
    }

    // Null when libcurl could not create the handle; fetch_all tests for that before registering
    // its wake-up.
    CURLM* multi() const { return multi_.get(); }

    void run(Clock::time_point deadline, const std::stop_token& stop) {
        // No transfer can exist yet, so this gives every request the same failure and makes no
        // multi call on the null handle.
        if (!multi_) {
            fail_unfinished(HttpErrorCode::other, "could not create a transfer group");
            return;
        }
        while (true) {
            start_more();
            int still_running = 0;
            curl().multi_perform(multi_.get(), &still_running);
            // Finished transfers are collected before the stop and time checks, so one that
            // completed in this round keeps its real result.
            collect_finished();
            if (stop.stop_requested()) {
                fail_unfinished(HttpErrorCode::cancelled, "stopped by the caller");
                return;
            }
            const auto now = Clock::now();
            expire_idle(now);
            // Comes after expire_idle, which may have emptied the last slot.
            if (running_count() == 0 && next_ == requests_.size()) return;
            if (now >= deadline) {
                fail_unfinished(HttpErrorCode::timeout, "the call's deadline passed");
                return;
            }
            // Requests are still waiting at this point. Polling with nothing running would only
            // sleep until the time-out, up to a second.
            if (running_count() == 0) continue;  // room freed: start the next ones
            // Returns on socket activity, on a wake-up from the stop callback, or when the nearer
            // of the deadline and the first idle expiry is due.
            curl().multi_poll(multi_.get(), nullptr, 0,
                            poll_wait_ms(now, std::min(deadline, earliest_idle_expiry())),
                            nullptr);
        }
    }

private:
    std::size_t running_count() const {
        return static_cast<std::size_t>(
            std::count_if(running_.begin(), running_.end(), [](const auto& t) { return t != nullptr; }));
    }

    void start_more() {
        // A limit of 0 is taken as 1; otherwise nothing would ever start and run would loop
        // without progress until the deadline.
        const std::size_t limit = std::max<std::size_t>(1, options_.max_connections);
        while (next_ < requests_.size() && running_count() < limit) {
            const std::size_t index = next_++;
            // A refused request gets its result at once and takes no slot, so the loop goes
            // straight on to the next.
            if (auto refused = check_request(requests_[index])) {
                results_[index] = std::move(*refused);
                continue;
            }
            auto transfer = std::make_unique<Transfer>();
            transfer->index = index;
            transfer->options = &options_;
            transfer->easy.reset(curl().easy_init());
            // Starting the clock here makes the idle limit cover name lookup and connecting as
            // well as waiting for data.
            transfer->last_activity = Clock::now();
            // The steps stop at the first failure. The handle was then not added to the multi
            // handle, so letting the Transfer go out of scope is enough.
            if (!transfer->easy || !configure(*transfer, requests_[index]) ||
                curl().multi_add_handle(multi_.get(), transfer->easy.get()) != CURLM_OK) {
                results_[index] = failure(HttpErrorCode::other, "could not set up the transfer");
                continue;
            }
            place(std::move(transfer));
        }
    }

    void place(std::unique_ptr<Transfer> transfer) {
        // Reusing an empty slot keeps the vector no longer than the connection limit. Growth moves
        // only the pointers, so the addresses held by libcurl stay valid.
        for (auto& slot : running_)
            if (!slot) {
                slot = std::move(transfer);
                return;
            }
        running_.push_back(std::move(transfer));
    }

    void collect_finished() {
        int queued = 0;
        // One perform call can finish several transfers, so the queue is read until it is empty.
        while (CURLMsg* message = curl().multi_info_read(multi_.get(), &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            for (auto& slot : running_)
                if (slot && slot->easy.get() == message->easy_handle) {
                    const CURLcode code = message->data.result;
                    // message is invalid once its handle is removed.
                    end(slot, finish(*slot, code));
                    break;
                }
        }
    }

    void end(std::unique_ptr<Transfer>& slot, HttpResult result) {
        // The result was built before this call, so nothing here still needs the handle. The index
        // is read and the handle removed before the reset; the slot itself stays in the vector, so
        // callers may go on iterating.
        results_[slot->index] = std::move(result);
        curl().multi_remove_handle(multi_.get(), slot->easy.get());
        slot.reset();
    }

    // A request time-out of zero or less switches the idle limit off.
    bool has_idle_bound() const { return options_.request_timeout.count() > 0; }

    void expire_idle(Clock::time_point now) {
        if (!has_idle_bound()) return;
        for (auto& slot : running_)
            if (slot && now - slot->last_activity >= options_.request_timeout)
                end(slot, failure(HttpErrorCode::timeout, "no data within the request time-out"));
    }

    Clock::time_point earliest_idle_expiry() const {
        // The maximum stands for no idle expiry; run takes the smaller of this and the deadline,
        // so the deadline then decides.
        auto earliest = Clock::time_point::max();
        if (!has_idle_bound()) return earliest;
        for (const auto& slot : running_)
            if (slot) earliest = std::min(earliest, slot->last_activity + options_.request_timeout);
        return earliest;
    }

    void fail_unfinished(HttpErrorCode code, const std::string& detail) {
        // Touches only requests without a result: those in filled slots and those from next_
        // onward. Results already stored stay as they are.
        for (auto& slot : running_)
            if (slot) end(slot, failure(code, detail));
        for (; next_ < requests_.size(); ++next_) results_[next_] = failure(code, detail);
    }

    const HttpClientOptions& options_;
    const std::vector<HttpRequest>& requests_;
    std::vector<HttpResult>& results_;
    // Declared before running_, so it is destroyed after the easy handles held there.
    MultiHandle multi_;
    std::vector<std::unique_ptr<Transfer>> running_;
    // Requests below this index have been started or already have their result; those from it
    // onward are untouched.
    std::size_t next_ = 0;
};

}  // namespace

std::string HttpResponse::mime_type() const {
    std::string_view type = content_type;
    // "text/html; charset=utf-8" gives "text/html". Without a semicolon the whole value is kept,
    // and a blank one gives an empty string. Letter case is left alone.
    type = type.substr(0, type.find(';'));
    const auto first = type.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = type.find_last_not_of(" \t");
    return std::string(type.substr(first, last - first + 1));
}

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {}

std::vector<HttpResult> HttpClient::fetch_all(const std::vector<HttpRequest>& requests,
                                              TimePoint deadline, std::stop_token stop) const {
    // Sized up front so that results keep the order of the requests whatever order the transfers
    // finish in.
    std::vector<HttpResult> results(requests.size());
    if (requests.empty()) return results;
    std::string unavailable;
    // This has to succeed before Batch is built, because curl() dereferences the library pointer
    // without a test.
    if (curl_library(&unavailable) == nullptr) {
        for (HttpResult& result : results) result = failure(HttpErrorCode::other, unavailable);
        return results;
    }
    // Must be declared before wake. Destruction runs in reverse, and the stop_callback destructor
    // waits for a callback running on another thread, so the wake-up cannot hit a multi handle
    // that is already freed.
    Batch batch(options_, requests, results);
    // Wakes the poll at once when the caller stops the call.
    std::optional<std::stop_callback<std::function<void()>>> wake;
    // If a stop was requested earlier, the callback runs right here, and run then sees the request
    // in its first round. libcurl allows multi_wakeup from another thread.
    if (batch.multi())
        wake.emplace(stop, std::function<void()>([multi = batch.multi()] {
                         curl().multi_wakeup(multi);
                     }));
    batch.run(deadline, stop);
    return results;
}

HttpResult HttpClient::fetch(const HttpRequest& request, std::optional<TimePoint> deadline,
                             std::stop_token stop) const {
    // Without a resource time-out the call still gets a deadline, one hour from now, unless the
    // caller gave one.
    const std::chrono::milliseconds budget = options_.resource_timeout.count() > 0
                                                 ? options_.resource_timeout
                                                 : std::chrono::hours(1);
    auto results = fetch_all({request}, deadline.value_or(Clock::now() + budget), std::move(stop));
    // One request always yields one result, so front() is valid.
    return std::move(results.front());
}

bool is_private_address(const sockaddr* address) {
    // Null and address families other than IPv4 and IPv6 count as private, so on_open_socket
    // refuses what it cannot classify unless allow_address lets it through.
    if (!address) return true;
    if (address->sa_family == AF_INET) return is_private_v4(v4_value(address));
    if (address->sa_family == AF_INET6) return is_private_v6(v6_bytes(address));
    return true;
}

bool is_loopback_address(const sockaddr* address) {
    // The default is the reverse of is_private_address: what cannot be classified is not loopback.
    if (!address) return false;
    if (address->sa_family == AF_INET)
        return in_v4_block(v4_value(address), v4(127, 0, 0, 0), 8);
    if (address->sa_family == AF_INET6) return is_loopback_v6(v6_bytes(address));
    return false;
}

bool is_private_host_literal(std::string_view host) {
    // Judges the spelling only and resolves nothing, so false does not mean that a name leads to a
    // public address.
    std::string h = ascii_lower(host);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    // A trailing dot marks a fully qualified name. Left in place, "localhost." would miss the
    // comparison below and "127.0.0.1." would fail to parse because of its empty last part.
    if (!h.empty() && h.back() == '.') h.pop_back();
    // Reached for "", "." and "[]", which all count as private.
    if (h.empty()) return true;
    constexpr std::string_view local_suffix = ".localhost";
    if (h == "localhost" ||
        (h.size() > local_suffix.size() && h.ends_with(local_suffix)))
        return true;
    if (h.find(':') != std::string::npos) {
        const auto zone = h.find('%');
        // inet_pton does not accept a zone, so "fe80::1%eth0" is cut to "fe80::1" first.
        if (zone != std::string::npos) h.erase(zone);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        if (inet_pton(AF_INET6, h.c_str(), &address.sin6_addr) != 1) return false;
        return is_private_address(reinterpret_cast<const sockaddr*>(&address));
    }
    const auto value = parse_inet_aton(h);
    if (!value) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Back to network byte order, because is_private_address converts it again through v4_value.
    address.sin_addr.s_addr = htonl(*value);
    return is_private_address(reinterpret_cast<const sockaddr*>(&address));
}

bool loopback_fetch_allowed_by_environment() {
    const char* value = std::getenv("LUMETTA_ALLOW_LOOPBACK_FETCH");
    // Only the exact value "1" counts; "true", "01" or an empty value leave loopback fetching off.
    return value && std::string_view(value) == "1";
}

}  // namespace platform
