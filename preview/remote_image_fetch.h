// Fetches the remote images of one rendered page and turns them into data:
// URLs. All sources of a page are fetched at once; the ones that fail here
// are handed in one batch to the host program (remote_images_via_host.h),
// whose answers are merged in. Every batch leaves a small diagnostics file,
// "ltql-remote-embed.txt", in the user's cache folder and in the group
// container's Library/Caches.
//
// The preview itself never contacts this machine or a private network:
// sources whose host reads as private are refused before any request, and
// the HTTP client refuses private addresses again when it connects (after
// name resolution and on every redirect). With LUMETTA_ALLOW_LOOPBACK_FETCH=1
// in the environment (tests), loopback addresses are let through both checks;
// other private addresses stay refused.
//
// Limits: every wait is bounded (the HTTP request, the wait for it, the
// second "plain" read tried after a failure), a body past 10 MiB is cut off
// while it arrives, and images are decoded only up to the pixel cap of
// platform::png_data_for_image.
//
// Thread-safety: all functions may be called from any thread. The text of
// the last failed fetch is the one piece of process-wide state; it has its
// own lock. No function throws.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "preview/image_embedder.h"
#include "preview/remote_images_via_host.h"

namespace platform {
class Url;
}

namespace LTQLRemoteImageFetch {

// Largest accepted download, and largest PNG made from one; the bound
// itself is accepted.
inline constexpr std::size_t kMaxRemoteImageBytes = 10485760;

inline constexpr std::string_view kRemoteImageUserAgent = "LumettaQuickLook (Markdown preview)";
inline constexpr std::string_view kRemoteImageAccept =
    "image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8";

// What one fetch learnt.
struct FetchBox {
    std::optional<std::string> data;
    // The HTTP status, 200 after a successful second read, -1 without one.
    int status = -1;
    std::optional<std::string> error;
};

// Asks the host for the sources that failed here.
using HostImageFetcher = std::function<HostImageFetch(const std::vector<std::string> &sources)>;

struct FetchOptions {
    // Bounds connecting, each wait for data and the whole transfer.
    std::chrono::milliseconds requestTimeout{5000};
    // How long the first request is waited for; past it the request counts
    // as failed with "urlSession-timeout".
    std::chrono::milliseconds completionWait{6000};
    // Bounds the second read, tried when the first one gave no data for a
    // reason other than missing connectivity.
    std::chrono::milliseconds fallbackWait{6000};
    // Lets loopback hosts and addresses through (never other private ones).
    bool allowLoopback = false;
    // Asked for the sources that failed here; empty: the host is not asked.
    HostImageFetcher host;
    // Whether the batch writes its diagnostics file.
    bool writeLog = true;
    // The data URL bytes the page takes: images past it (in the order of the
    // sources) are not decoded, not asked of the host, and count as failed.
    std::size_t pageBudget = LTQLImageEmbedder::kMaxEmbeddedBytesPerPage;
};

// The options used in production: the limits above, allowLoopback from
// LUMETTA_ALLOW_LOOPBACK_FETCH, the host asked through requestHostImageFetch.
FetchOptions defaultFetchOptions();

// Fetches every source (as written in the HTML; "//" sources over https)
// at once, then asks options.host for the failed ones. Keys of the result
// are the sources as passed in; a source without a usable image has none.
// No sources: an empty map, nothing fetched and no log.
std::map<std::string, std::string> fetchRemoteImagesConcurrently(
    const std::vector<std::string> &sources, const FetchOptions &options);

// One source to one data URL, without the host. A failure (other than a
// refused source) becomes the last failure text.
std::optional<std::string> fetchRemoteImage(std::string_view source, const FetchOptions &options);

// The embedder's fetcher: fetchRemoteImagesConcurrently with these options.
LTQLImageEmbedder::RemoteImageFetcher remoteImageFetcher(
    FetchOptions options = defaultFetchOptions());

// Textual, no name is resolved. True for an empty host; "localhost",
// "127.0.0.1", "::1", "0.0.0.0"; hosts beginning with "169.254.", "10." or
// "192.168."; "172.N..." with N from 16 to 31; and every host that
// platform::is_private_host_literal refuses (other spellings of private
// addresses such as "127.1", "0x7f000001", "[::ffff:10.0.0.1]", names ending
// in ".localhost"). Case-insensitive; brackets of an IPv6 literal optional.
bool isPrivateHost(std::string_view host);
bool isPrivateHost(const platform::Url &url);

// True when the error text looks like missing connectivity ("hostname could
// not be found", "not connected to the internet", "network is down", "could
// not connect", "dns"; any case): then no second read is tried.
bool classifyFetchError(const FetchBox &box);

// SVG (by its first bytes, the "svg" extension, or "<svg" in the first 256
// bytes read as UTF-8) is kept as "image/svg+xml"; any image the decoder can
// read becomes PNG; anything else keeps its sniffed type (else the one of
// its extension) when that is an image type. None otherwise.
std::optional<std::string> imageDataURI(std::string_view data, std::string_view pathExtension);

// The image re-encoded as PNG; none when it cannot be decoded (pixel cap
// included) or the PNG is larger than kMaxRemoteImageBytes.
std::optional<std::string> pngDataForImage(std::string_view data);

// The text of the last failed fetch in this process ("" before the first);
// never reset, so a batch without failures reports an older one.
std::string lastFailureText();

// The diagnostics text of one batch: "at=", "attempted=", "embedded=",
// "failed=", "group=", "groupURL=", up to five "fail=" lines and "detail="
// (when not empty), one per line, ending with a line break.
std::string remoteEmbedLogText(std::size_t attempted, std::size_t embedded,
                               const std::vector<std::string> &failed, std::string_view detail);

// Writes remoteEmbedLogText atomically as "ltql-remote-embed.txt" into the
// user's cache folder and the group container's Library/Caches (created
// when missing). Errors are ignored.
void writeRemoteEmbedLog(std::size_t attempted, std::size_t embedded,
                         const std::vector<std::string> &failed, std::string_view detail);

}  // namespace LTQLRemoteImageFetch
