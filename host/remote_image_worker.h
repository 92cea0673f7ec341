// The host's half of the remote-image hand-off: the preview writes a job
// (a list of image addresses) into the shared settings suite and wakes the
// host; the host fetches each image, writes the images back as one JSON
// result, marks the job answered and posts a system-wide notification.
//
// Job keys, for a job id <id>:
//   remoteImageJob.<id>.urls       array of strings, written by the preview
//   remoteImageJob.<id>.status     "pending" (preview), "done" or "failed" (host)
//   remoteImageJob.<id>.result     data: {"state":"done","images":{address:
//                                  {"mime":..., "base64":...}}}, written by
//                                  the host before .status becomes "done"
//   remoteImageJob.<id>.hostStamp  integer, seconds since the Unix epoch:
//                                  when the host answered the job or first
//                                  found it unstamped (see the sweep below)
//
// The preview removes a job's keys once it has read the answer. A host that
// answers after the preview gave up writes keys nobody will remove, so the
// host stamps every job it writes and, when it starts, sweeps the jobs whose
// stamp is older than kStaleJobAge.
//
// Addresses: the host reaches every address, loopback and private ones
// included. The preview refuses those itself and hands them over here,
// so that images on the user's own machine or intranet still show; the
// host only fetches what a job lists, over http and https.
//
// Bounds: redirects stay on http and https and are capped by the HTTP
// client; every fetch waits at most fetch_wait and reads at most
// max_image_bytes (a larger transfer is aborted while it arrives); decoding
// refuses pictures above max_decoded_pixels; a job ends by job_time_limit
// (later addresses are skipped) and keeps at most max_result_image_bytes of
// images in its result.
//
// All functions are thread-safe and never throw.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_client.h"
#include "platform/image_codec.h"
#include "platform/notifications.h"
#include "platform/settings.h"
#include "platform/url.h"

namespace LTQLHost {

// The job keys and the done notification are the preview's
// (preview/remote_images_via_host.h); the notification is posted system-wide
// on every way a job ends, also when it was answered before.

// "remoteImageJob." + id + "." + field; the host's own "hostStamp" field
// included.
std::string remoteImageJobKey(std::string_view jobID, std::string_view field);

inline constexpr std::size_t kMaxRemoteImageBytes = 10 * 1024 * 1024;
// Jobs whose stamp is older than this are removed by the sweep: far beyond
// the few seconds the preview waits for an answer.
inline constexpr std::chrono::seconds kStaleJobAge{10 * 60};

struct RemoteImageWorkerOptions {
    std::chrono::milliseconds request_timeout{8'000};
    std::chrono::milliseconds resource_timeout{10'000};
    // The longest one fetch may take, and the direct read that may follow it.
    std::chrono::milliseconds fetch_wait{11'000};
    // Addresses not started by then are skipped; a fetch under way is cut
    // short at it.
    std::chrono::milliseconds job_time_limit{60'000};
    std::size_t max_image_bytes = kMaxRemoteImageBytes;
    std::uint64_t max_decoded_pixels = platform::kMaxDecodedPixels;
    // Images (as fetched or re-encoded) kept in one result, in total; keeps
    // the stored result well inside what the settings suite reads back.
    std::size_t max_result_image_bytes = 32 * 1024 * 1024;
    // Where the done notification is posted; null: the shared centre.
    platform::SystemNotificationCenter *notification_center = nullptr;
};

struct FetchedImage {
    std::string bytes;
    std::string mime;
};

// Trims white space and line ends; "//host/x" becomes "https://host/x";
// otherwise only absolute http and https URLs (scheme in any case).
std::optional<platform::Url> normalizedRemoteImageURL(std::string_view text);

// The image at `url`, or nullopt. Decodable images come back as PNG
// ("image/png"); other bytes keep the server's image MIME type, or are
// "image/svg+xml" when they look like SVG text, else
// "application/octet-stream". A refused status or a failed transfer is
// followed by one plain read of the URL (any status), as a browser's direct
// load would do. Waits on the network for at most twice options.fetch_wait,
// and never past `deadline` when one is given.
std::optional<FetchedImage> fetchImageSynchronously(
    const platform::Url &url, const RemoteImageWorkerOptions &options = {},
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// The first image in `bytes` encoded as PNG; nullopt when it cannot be
// decoded (SVG included) or is larger than max_pixels.
std::optional<std::string> pngDataForImage(std::string_view bytes,
                                           std::uint64_t max_pixels = platform::kMaxDecodedPixels);

enum class RemoteImageJobOutcome {
    alreadyAnswered,  // status "done" or a result was there: nothing written
    failed,           // no usable .urls: status "failed"
    done,             // status "done" (with a result unless it could not be made)
};

// Runs the job `jobID` in the shared suite to its end on the calling thread
// and posts the done notification. Addresses are fetched one after another;
// an address that appears twice is fetched once.
RemoteImageJobOutcome processRemoteImageJob(const std::string &jobID,
                                            const RemoteImageWorkerOptions &options = {});

struct StaleJobSweep {
    std::size_t removed = 0;  // jobs whose keys were removed
    std::size_t stamped = 0;  // jobs found without a stamp and stamped now
};

// Removes every key of each job whose stamp is older than max_age, lies more
// than max_age in the future (the clock was set back) or is not an integer;
// stamps the jobs that have none, so that they age from now on. Keys under
// "remoteImageJob." with fields other than the four above are left alone.
StaleJobSweep sweepStaleRemoteImageJobs(
    platform::SettingsSuite &suite,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now(),
    std::chrono::seconds max_age = kStaleJobAge);

}  // namespace LTQLHost
