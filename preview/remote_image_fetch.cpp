#include "preview/remote_image_fetch.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/files.h"
#include "platform/ascii.h"
#include "platform/group_container.h"
#include "platform/http_client.h"
#include "platform/image_codec.h"
#include "platform/unicode.h"
#include "platform/url.h"
#include "preview/ltql_preferences.h"

namespace LTQLRemoteImageFetch {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// --- Text helpers ---

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

// The host without the brackets of an IPv6 literal.
std::string_view withoutBrackets(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        return host.substr(1, host.size() - 2);
    }
    return host;
}

// --- Hosts ---

// The rules of the preview's early check: plain prefixes and the 172.16/12
// block written out, as a person would spell them.
bool isPrivateHostByPrefix(const std::string &host) {
    if (host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "0.0.0.0") {
        return true;
    }
    if (host.starts_with("169.254.") || host.starts_with("10.") || host.starts_with("192.168.")) {
        return true;
    }
    if (!host.starts_with("172.")) return false;
    std::vector<std::string_view> pieces;
    std::string_view rest(host);
    while (!rest.empty()) {
        const auto dot = rest.find('.');
        const std::string_view piece = rest.substr(0, dot);
        if (!piece.empty()) pieces.push_back(piece);
        rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
    }
    if (pieces.size() < 2) return false;
    std::string_view second = pieces[1];
    if (second.starts_with('+')) second.remove_prefix(1);
    long value = 0;
    const auto [end, error] = std::from_chars(second.data(), second.data() + second.size(), value);
    if (error != std::errc() || end != second.data() + second.size()) return false;
    return value >= 16 && value <= 31;
}

// Loopback names and literals, let through when loopback fetches are
// allowed (the connect-time check then allows loopback addresses only).
bool isLoopbackHost(std::string_view host) {
    std::string h = platform::ascii_lower(withoutBrackets(host));
    if (!h.empty() && h.back() == '.') h.pop_back();
    if (h == "localhost" || h.ends_with(".localhost")) return true;
    if (h.find(':') != std::string::npos) {
        if (const auto zone = h.find('%'); zone != std::string::npos) h.erase(zone);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        if (inet_pton(AF_INET6, h.c_str(), &address.sin6_addr) != 1) return false;
        return platform::is_loopback_address(reinterpret_cast<const sockaddr *>(&address));
    }
    in_addr parsed{};
    if (h.empty() || inet_aton(h.c_str(), &parsed) == 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr = parsed;
    return platform::is_loopback_address(reinterpret_cast<const sockaddr *>(&address));
}

// --- The last failure text ---

struct FailureText {
    std::mutex mutex;
    std::string text;
};

FailureText &failureText() {
    static FailureText *shared = new FailureText;  // never destroyed: used until exit
    return *shared;
}

void recordFailure(std::string text) {
    FailureText &shared = failureText();
    std::lock_guard lock(shared.mutex);
    shared.text = std::move(text);
}

// --- One batch of fetches ---

struct Attempt {
    std::optional<platform::Url> url;  // none: refused before any request
    std::string extension;
    FetchBox box;
    // The body passed the size cap while it arrived: like a download that
    // came in whole but too large, it is not read a second time.
    bool oversized = false;
};

std::string pathExtension(const platform::Url &url) {
    const std::string path = url.path();
    const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return std::string(name.substr(dot + 1));
}

// Steps before any network access: trim, "//" over https, http(s) only,
// no private host.
std::optional<platform::Url> fetchableURL(std::string_view source, bool allowLoopback) {
    std::string text(trimmed(source));
    if (text.starts_with("//")) text.insert(0, "https:");
    std::optional<platform::Url> url = platform::Url::parse(text);
    if (!url || (url->scheme() != "http" && url->scheme() != "https")) return std::nullopt;
    if (allowLoopback && isLoopbackHost(url->host())) return url;
    if (isPrivateHost(*url)) return std::nullopt;
    return url;
}

platform::HttpClient makeClient(const FetchOptions &options) {
    platform::HttpClientOptions client;
    client.request_timeout = options.requestTimeout;
    client.resource_timeout = options.requestTimeout;
    client.max_body_bytes = kMaxRemoteImageBytes;
    client.max_connections = 16;
    client.refuse_private_addresses = true;
    if (options.allowLoopback) client.allow_address = platform::is_loopback_address;
    client.user_agent = std::string(kRemoteImageUserAgent);
    return platform::HttpClient(std::move(client));
}

void recordFirstRead(Attempt &attempt, const platform::HttpResult &result, bool waitExpired) {
    FetchBox &box = attempt.box;
    if (result.error) {
        if (result.error->code == platform::HttpErrorCode::timeout && waitExpired) {
            // The request was still running when the wait ended.
            box.error = "urlSession-timeout";
        } else {
            box.error = result.error->message;
        }
        attempt.oversized = result.error->code == platform::HttpErrorCode::too_large;
        return;
    }
    const platform::HttpResponse &response = *result.response;
    box.status = response.status;
    if (response.ok()) box.data = response.body;
}

// The second read, like the first, keeps only a successful answer's body:
// an error page is no picture, even at an address ending in ".png".
void recordSecondRead(Attempt &attempt, const platform::HttpResult &result) {
    FetchBox &box = attempt.box;
    if (result.response) {
        box.status = result.response->status;
        if (!result.response->ok()) return;
        box.error.reset();
        box.status = 200;
        box.data = result.response->body;
        return;
    }
    const std::string reason = "dataContents=" + result.error->message;
    box.error = box.error ? *box.error + "; " + reason : reason;
}

bool needsSecondRead(const Attempt &attempt) {
    return attempt.url && !attempt.oversized &&
           (!attempt.box.data || attempt.box.data->empty()) && !classifyFetchError(attempt.box);
}

// Runs `work(i)` for i in [0, count) on a few threads; returns when all are
// done. The work must not throw.
template <class Work>
void forEachInParallel(std::size_t count, Work work) {
    // Decoding holds a whole picture in memory: a few at a time.
    const std::size_t threads = std::min<std::size_t>(count, 4);
    std::atomic<std::size_t> next{0};
    const auto drain = [&] {
        for (std::size_t i = next++; i < count; i = next++) work(i);
    };
    std::vector<std::thread> workers;
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            workers.emplace_back(drain);
        } catch (const std::system_error &) {
            break;  // the calling thread does the rest
        }
    }
    drain();
    for (std::thread &worker : workers) worker.join();
}

// Steps after the reads: a data URL, or the failure text recorded.
std::optional<std::string> finish(const Attempt &attempt) {
    const FetchBox &box = attempt.box;
    if (box.data && !box.data->empty() && box.data->size() <= kMaxRemoteImageBytes) {
        if (std::optional<std::string> uri = imageDataURI(*box.data, attempt.extension)) return uri;
        const std::optional<std::string> magic = LTQLImageEmbedder::sniffImageMIMEType(*box.data);
        recordFailure("status=" + std::to_string(box.status) + " encode-failed bytes=" +
                      std::to_string(box.data->size()) + " magic=" + magic.value_or("?"));
        return std::nullopt;
    }
    const std::string bytes = box.data ? std::to_string(box.data->size()) : "-1";
    recordFailure("status=" + std::to_string(box.status) + " err=" +
                  box.error.value_or("nil-data") + " bytes=" + bytes);
    return std::nullopt;
}

// Fetches distinct sources: all first reads at once, then all second reads
// at once, then the decoding. Each phase has its own deadline.
// What the reads of a batch gave: per source a data URL, or whether the
// page had no room left for it (and so it was not decoded).
struct FetchedImages {
    std::vector<std::optional<std::string>> uris;
    std::vector<bool> overBudget;
};

// Pictures decoded at once: each is held whole in memory while it is.
constexpr std::size_t kDecodeBatch = 4;

FetchedImages fetchAll(const std::vector<std::string> &sources, const FetchOptions &options) {
    std::vector<Attempt> attempts(sources.size());
    std::vector<platform::HttpRequest> requests;
    std::vector<std::size_t> requested;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        attempts[i].url = fetchableURL(sources[i], options.allowLoopback);
        if (!attempts[i].url) continue;
        attempts[i].extension = pathExtension(*attempts[i].url);
        requests.push_back({attempts[i].url->text(),
                            {{"User-Agent", std::string(kRemoteImageUserAgent)},
                             {"Accept", std::string(kRemoteImageAccept)}}});
        requested.push_back(i);
    }

    const platform::HttpClient client = makeClient(options);
    if (!requests.empty()) {
        const auto deadline = Clock::now() + options.completionWait;
        const std::vector<platform::HttpResult> results = client.fetch_all(requests, deadline);
        const bool expired = Clock::now() >= deadline;
        for (std::size_t k = 0; k < requested.size(); ++k) {
            recordFirstRead(attempts[requested[k]], results[k], expired);
        }
    }

    std::vector<platform::HttpRequest> retries;
    std::vector<std::size_t> retried;
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        if (!needsSecondRead(attempts[i])) continue;
        retries.push_back({attempts[i].url->text(), {}});
        retried.push_back(i);
    }
    if (!retries.empty()) {
        const std::vector<platform::HttpResult> results =
            client.fetch_all(retries, Clock::now() + options.fallbackWait);
        for (std::size_t k = 0; k < retried.size(); ++k) {
            recordSecondRead(attempts[retried[k]], results[k]);
        }
    }

    // Decoded in document order, a few at a time, until the page's image
    // budget is spent: an image that would not fit in the page is neither
    // decoded nor kept.
    FetchedImages fetched;
    fetched.uris.resize(sources.size());
    fetched.overBudget.assign(sources.size(), false);
    std::size_t spent = 0;
    std::size_t next = 0;
    while (next < requested.size() && spent < options.pageBudget) {
        const std::size_t count = std::min(kDecodeBatch, requested.size() - next);
        forEachInParallel(count, [&](std::size_t j) {
            std::optional<std::string> &uri = fetched.uris[requested[next + j]];
            try {
                uri = finish(attempts[requested[next + j]]);
            } catch (...) {
                uri.reset();  // out of memory: this image fails
            }
        });
        for (std::size_t j = 0; j < count; ++j) {
            const std::size_t i = requested[next + j];
            std::optional<std::string> &uri = fetched.uris[i];
            if (!uri) continue;
            if (uri->size() > options.pageBudget - spent) {
                uri.reset();
                fetched.overBudget[i] = true;
                continue;
            }
            spent += uri->size();
        }
        next += count;
    }
    for (; next < requested.size(); ++next) fetched.overBudget[requested[next]] = true;
    return fetched;
}

std::string currentDateText() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
    return std::string(text, length);
}

}  // namespace

FetchOptions defaultFetchOptions() {
    FetchOptions options;
    options.allowLoopback = platform::loopback_fetch_allowed_by_environment();
    options.host = [](const std::vector<std::string> &sources) {
        return requestHostImageFetch(sources);
    };
    return options;
}

std::map<std::string, std::string> fetchRemoteImagesConcurrently(
    const std::vector<std::string> &sources, const FetchOptions &options) {
    std::map<std::string, std::string> result;
    if (sources.empty()) return result;
    try {
        std::vector<std::string> distinct;
        std::set<std::string_view> seen;
        for (const std::string &source : sources) {
            if (seen.insert(source).second) distinct.push_back(source);
        }
        FetchedImages fetched = fetchAll(distinct, options);
        std::vector<std::string> failed;
        std::vector<std::string> noRoom;
        std::size_t spent = 0;
        for (std::size_t i = 0; i < distinct.size(); ++i) {
            if (fetched.uris[i]) {
                spent += fetched.uris[i]->size();
                result[distinct[i]] = std::move(*fetched.uris[i]);
            } else if (fetched.overBudget[i]) {
                noRoom.push_back(distinct[i]);
            } else {
                failed.push_back(distinct[i]);
            }
        }

        const std::string localDetail = lastFailureText();
        std::string detail = localDetail;
        // The host is asked only for what may still find room in the page,
        // and its pictures take the room left in the order asked.
        if (!failed.empty() && options.host && spent < options.pageBudget) {
            HostImageFetch host = options.host(failed);
            std::vector<std::string> stillFailed;
            for (const std::string &source : failed) {
                const auto answer = host.images.find(source);
                if (answer == host.images.end()) {
                    stillFailed.push_back(source);
                } else if (answer->second.size() > options.pageBudget - spent) {
                    noRoom.push_back(source);
                } else {
                    spent += answer->second.size();
                    result[source] = std::move(answer->second);
                }
            }
            failed = std::move(stillFailed);
            if (detail.empty()) detail = host.detail;
            else if (!host.detail.empty()) detail += "; " + host.detail;
        }
        if (!noRoom.empty()) {
            const std::string full = "page-image-budget-spent";
            detail = detail.empty() ? full : detail + "; " + full;
            failed.insert(failed.end(), noRoom.begin(), noRoom.end());
        }
        if (options.writeLog) writeRemoteEmbedLog(sources.size(), result.size(), failed, detail);
    } catch (...) {
        // Out of memory or no threads: what was found so far stands.
    }
    return result;
}

std::optional<std::string> fetchRemoteImage(std::string_view source, const FetchOptions &options) {
    try {
        return fetchAll({std::string(source)}, options).uris.front();
    } catch (...) {
        return std::nullopt;
    }
}

LTQLImageEmbedder::RemoteImageFetcher remoteImageFetcher(FetchOptions options) {
    return [options = std::move(options)](const std::vector<std::string> &sources) {
        return fetchRemoteImagesConcurrently(sources, options);
    };
}

bool isPrivateHost(std::string_view host) {
    const std::string h = platform::ascii_lower(withoutBrackets(host));
    if (h.empty()) return true;
    return isPrivateHostByPrefix(h) || platform::is_private_host_literal(h);
}

bool isPrivateHost(const platform::Url &url) { return isPrivateHost(url.host()); }

bool classifyFetchError(const FetchBox &box) {
    const std::string text = platform::ascii_lower(box.error.value_or(""));
    for (const std::string_view marker : {"hostname could not be found",
                                          "not connected to the internet", "network is down",
                                          "could not connect", "dns"}) {
        if (text.find(marker) != std::string::npos) return true;
    }
    return false;
}

std::optional<std::string> imageDataURI(std::string_view data, std::string_view pathExtension) {
    const std::optional<std::string> sniffed = LTQLImageEmbedder::sniffImageMIMEType(data);
    const std::string_view head = data.substr(0, 256);
    if (sniffed == "image/svg+xml" || platform::ascii_lower(pathExtension) == "svg" ||
        (platform::is_valid_utf8(head) && head.find("<svg") != std::string_view::npos)) {
        return LTQLImageEmbedder::imageDataURL("image/svg+xml", data);
    }
    const platform::PngResult png = platform::png_data_for_image(data);
    if (png.ok() && !png.png.empty() && png.png.size() <= kMaxRemoteImageBytes) {
        return LTQLImageEmbedder::imageDataURL("image/png", png.png);
    }
    // A picture past the pixel cap, or one its decoder gave up on, is not
    // handed to the web view's decoder either: it shows its alt text.
    if (png.error == platform::ImageError::too_large || png.error == platform::ImageError::malformed) {
        return std::nullopt;
    }
    const std::string mime = sniffed ? *sniffed
                                     : LTQLImageEmbedder::imageMIMEType(pathExtension, data);
    if (!mime.starts_with("image/")) return std::nullopt;
    return LTQLImageEmbedder::imageDataURL(mime, data);
}

std::optional<std::string> pngDataForImage(std::string_view data) {
    platform::PngResult png = platform::png_data_for_image(data);
    if (!png.ok() || png.png.empty() || png.png.size() > kMaxRemoteImageBytes) {
        return std::nullopt;
    }
    return std::move(png.png);
}

std::string lastFailureText() {
    FailureText &shared = failureText();
    std::lock_guard lock(shared.mutex);
    return shared.text;
}

std::string remoteEmbedLogText(std::size_t attempted, std::size_t embedded,
                               const std::vector<std::string> &failed, std::string_view detail) {
    const std::optional<fs::path> container = platform::group_container();
    std::string failures;
    for (std::size_t i = 0; i < failed.size() && i < 5; ++i) {
        if (i > 0) failures += "\n";
        // One line per source, whatever the source holds.
        std::string source = failed[i];
        std::replace_if(
            source.begin(), source.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
        failures += "fail=" + source;
    }
    const std::string lines[] = {
        "at=" + currentDateText(),
        "attempted=" + std::to_string(attempted),
        "embedded=" + std::to_string(embedded),
        "failed=" + std::to_string(failed.size()),
        "group=" + std::string(LTQLPreferences::applicationGroupIdentifier()),
        "groupURL=" + (container ? container->string() : std::string("nil")),
        failures,
        detail.empty() ? std::string() : "detail=" + std::string(detail),
    };
    std::string text;
    for (const std::string &line : lines) {
        if (line.empty()) continue;
        if (!text.empty()) text += "\n";
        text += line;
    }
    return text + "\n";
}

void writeRemoteEmbedLog(std::size_t attempted, std::size_t embedded,
                         const std::vector<std::string> &failed, std::string_view detail) {
    try {
        const std::string text = remoteEmbedLogText(attempted, embedded, failed, detail);
        for (const std::optional<fs::path> &folder :
             {platform::user_caches_folder(), platform::group_caches_folder()}) {
            if (folder) platform::write_file_atomically(*folder, "ltql-remote-embed.txt", text);
        }
    } catch (...) {
        // Diagnostics only: every error is ignored.
    }
}

}  // namespace LTQLRemoteImageFetch
