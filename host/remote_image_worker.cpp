/*
 * Answers remote-image jobs stored in the shared settings suite. processRemoteImageJob reads a
 * job's addresses, fetches them one by one through fetchImageSynchronously, stores the images as
 * one JSON value, sets the status and then posts the notification, on failure too. The suite is
 * the only state the steps share, so the order of writes matters: stamp, then result, then status.
 * sweepStaleRemoteImageJobs works on the same keys and relies on the stamp to tell abandoned jobs
 * from current ones. Exceptions are caught inside and become a missing image or a failed job.
 */
#include "host/remote_image_worker.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/base64.h"
#include "platform/http_client.h"
#include "platform/unicode.h"
#include "preview/ltql_preferences.h"
#include "preview/remote_images_via_host.h"

namespace LTQLHost {

namespace {

using platform::SettingsSuite;
using platform::SettingsValue;
using SteadyTime = std::chrono::steady_clock::time_point;

using LTQLRemoteImageFetch::kRemoteImageJobKeyPrefix;

// The host's own field, next to the preview's three.
constexpr std::string_view kStampField = "hostStamp";
// Both splitJobKey and the removal loop of the sweep go through this list, so a field missing here
// would neither be recognised as part of a job nor be removed with it.
constexpr std::array<std::string_view, 4> kJobFields = {
    LTQLRemoteImageFetch::kRemoteImageJobURLsField, LTQLRemoteImageFetch::kRemoteImageJobStatusField,
    LTQLRemoteImageFetch::kRemoteImageJobResultField, kStampField};

constexpr std::string_view kUserAgent = "LumettaQuickLook (Markdown preview)";
constexpr std::string_view kAccept =
    "image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8";
// SVG text is looked for in this much of the start of a body.
constexpr std::size_t kSvgSniffBytes = 256;

// What one fetch delivered, after the status check.
struct Box {
    // Unset when the transfer failed or the status was refused; an empty string means an accepted
    // answer without a body. Both lead to the direct read.
    std::optional<std::string> data;
    std::optional<std::string> mime;
};

// The size limit is given to the client as well, so that an oversized body is cut off during the
// transfer instead of being held in memory first.
platform::HttpClient makeClient(const RemoteImageWorkerOptions &options) {
    platform::HttpClientOptions client;
    client.request_timeout = options.request_timeout;
    client.resource_timeout = options.resource_timeout;
    client.max_body_bytes = options.max_image_bytes;
    client.max_connections = 1;
    // The preview refused these addresses and handed them to us: the
    // user's intranet images.
    client.refuse_private_addresses = false;
    client.user_agent = std::string(kUserAgent);
    return platform::HttpClient(std::move(client));
}

// The wait counts from the moment of the call, so the first fetch and the direct read each get a
// full fetch_wait unless the job's deadline comes sooner. With 11 s per fetch and a 60 s job, a
// fetch started at 55 s ends at 60 s, not 66 s.
SteadyTime waitEnd(const RemoteImageWorkerOptions &options, std::optional<SteadyTime> deadline) {
    const SteadyTime end = std::chrono::steady_clock::now() + options.fetch_wait;
    return deadline ? std::min(end, *deadline) : end;
}

// A refused status leaves the box empty, so that the caller tries the
// direct read; a transfer that failed delivers nothing either.
Box validateImageResponse(platform::HttpResult &&result) {
    Box box;
    if (!result.response || !result.response->ok()) return box;
    box.data = std::move(result.response->body);
    // An empty type is left unset, so the later choice of a MIME type only has to test whether one
    // is present.
    std::string mime = result.response->mime_type();
    if (!mime.empty()) box.mime = std::move(mime);
    return box;
}

// A plain load of the URL, as a direct read would do: any status, no
// headers of our own; only a failed transfer gives nothing.
std::optional<std::string> directRead(const platform::HttpClient &client, const platform::Url &url,
                                      const RemoteImageWorkerOptions &options,
                                      std::optional<SteadyTime> deadline) {
    platform::HttpResult result = client.fetch({url.text(), {}}, waitEnd(options, deadline));
    if (!result.response) return std::nullopt;
    return std::move(result.response->body);
}

bool looksLikeSvg(std::string_view bytes) {
    // A body that opens with the tag is accepted at once. The second test is for text where an XML
    // declaration or a comment comes first, and its UTF-8 check keeps binary data that happens to
    // hold these four bytes from being taken for SVG.
    if (bytes.starts_with("<svg")) return true;
    const std::string_view head = bytes.substr(0, kSvgSniffBytes);
    return platform::is_valid_utf8(head) && head.find("<svg") != std::string_view::npos;
}

std::int64_t unixSeconds(std::chrono::system_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

void stampJob(SettingsSuite &suite, std::string_view jobID) {
    suite.set(remoteImageJobKey(jobID, kStampField),
              SettingsValue(unixSeconds(std::chrono::system_clock::now())));
}

// Compact JSON; nullopt when the text cannot be serialised (an address that
// is not UTF-8, say).
std::optional<std::string> serializeResult(nlohmann::json images) {
    // The strict handler makes dump throw on invalid UTF-8 instead of replacing bytes, since a
    // replaced address would no longer match the one the preview asked for.
    try {
        nlohmann::json result = nlohmann::json::object();
        result["state"] = "done";
        result["images"] = std::move(images);
        return result.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (...) {
        return std::nullopt;
    }
}

nlohmann::json fetchAll(const std::vector<std::string> &addresses,
                        const RemoteImageWorkerOptions &options) {
    nlohmann::json images = nlohmann::json::object();
    const SteadyTime deadline = std::chrono::steady_clock::now() + options.job_time_limit;
    std::size_t kept = 0;
    // The set holds views into `addresses`, which stays unchanged for the whole loop.
    std::set<std::string_view> seen;
    for (const std::string &address : addresses) {
        // A repeated address would only fetch the same image again.
        if (!seen.insert(address).second) continue;
        // Tested before each start only; a fetch already under way gets the same deadline passed
        // down and ends by it.
        if (std::chrono::steady_clock::now() >= deadline) break;
        const std::optional<platform::Url> url = normalizedRemoteImageURL(address);
        if (!url) continue;
        std::optional<FetchedImage> image = fetchImageSynchronously(*url, options, deadline);
        // `kept` never exceeds the limit, so the subtraction cannot wrap around. An image that
        // does not fit is skipped without ending the loop: with 30 of 32 MiB used, a 5 MiB image
        // is left out but a later 1 MiB one still goes in. The sizes are those before base64,
        // which adds about a third.
        if (!image || image->bytes.size() > options.max_result_image_bytes - kept) continue;
        kept += image->bytes.size();
        // The key is the address exactly as the job spelled it, not the normalised URL, so that
        // the preview finds it again: "//host/x" is fetched over https but stored as "//host/x".
        images[address] = {{"mime", std::move(image->mime)},
                           {"base64", platform::base64_encode(image->bytes)}};
    }
    return images;
}

RemoteImageJobOutcome runJob(const std::string &jobID, const RemoteImageWorkerOptions &options) {
    SettingsSuite suite = LTQLPreferences::sharedSuite();
    suite.synchronize();
    const std::string statusKey = LTQLRemoteImageFetch::remoteImageJobStatusKey(jobID);
    const std::string resultKey = LTQLRemoteImageFetch::remoteImageJobResultKey(jobID);
    // A result without "done" also counts as answered, which covers a run that ended between the
    // two writes. A job marked "failed" does not, so calling again for it runs it again.
    if (suite.string(statusKey) == "done" || suite.data(resultKey)) {
        return RemoteImageJobOutcome::alreadyAnswered;
    }
    const std::optional<std::vector<std::string>> addresses =
        suite.string_array(LTQLRemoteImageFetch::remoteImageJobURLsKey(jobID));
    // Stamped before anything else is written, so that no key of ours can
    // outlive the sweep.
    stampJob(suite, jobID);
    // Missing addresses and an empty list are treated alike. The status is still written, so the
    // preview need not wait out its time.
    if (!addresses || addresses->empty()) {
        suite.set(statusKey, SettingsValue("failed"));
        suite.synchronize();
        return RemoteImageJobOutcome::failed;
    }
    // When the JSON cannot be made, the result key stays absent and the job is still marked
    // "done"; a reader has to expect that combination.
    if (std::optional<std::string> json = serializeResult(fetchAll(*addresses, options))) {
        suite.set(resultKey, SettingsValue::data(std::move(*json)));
    }
    // The preview reads the result once it sees "done": the result goes first.
    suite.set(statusKey, SettingsValue("done"));
    suite.synchronize();
    return RemoteImageJobOutcome::done;
}

// Ends the preview's wait early on an unexpected failure (out of memory).
void markFailed(const std::string &jobID) noexcept {
    // The function is noexcept and writing may itself throw, for instance when memory is short, so
    // a second failure is swallowed here instead of ending the process.
    try {
        SettingsSuite suite = LTQLPreferences::sharedSuite();
        suite.set(LTQLRemoteImageFetch::remoteImageJobStatusKey(jobID), SettingsValue("failed"));
        suite.synchronize();
    } catch (...) {
    }
}

void postDone(const RemoteImageWorkerOptions &options) noexcept {
    try {
        platform::SystemNotificationCenter &center =
            options.notification_center ? *options.notification_center
                                        : platform::SystemNotificationCenter::shared();
        // The notification carries only its name, not the job, so a listener has to look at its
        // own job's keys to learn whether the answer is there.
        center.post(LTQLRemoteImageFetch::kRemoteImageJobDoneName);
    } catch (...) {
    }
}

// The job id of a job key, when the key is one of the job's fields.
std::optional<std::pair<std::string, std::string_view>> splitJobKey(std::string_view key) {
    if (!key.starts_with(kRemoteImageJobKeyPrefix)) return std::nullopt;
    const std::string_view rest = key.substr(kRemoteImageJobKeyPrefix.size());
    for (std::string_view field : kJobFields) {
        // Fields are matched from the end, so an id may contain dots: "remoteImageJob.a.b.status"
        // gives "a.b" and "status". The size test demands at least one character of id, which
        // rejects "remoteImageJob..status".
        if (rest.size() > field.size() + 1 && rest.ends_with(field) &&
            rest[rest.size() - field.size() - 1] == '.') {
            // The id is copied, while the field is a view of the constant in kJobFields and so
            // does not depend on `key`.
            return std::pair{std::string(rest.substr(0, rest.size() - field.size() - 1)), field};
        }
    }
    return std::nullopt;
}

}  // namespace

std::string remoteImageJobKey(std::string_view jobID, std::string_view field) {
    std::string key(kRemoteImageJobKeyPrefix);
    key.append(jobID).append(".").append(field);
    return key;
}

std::optional<platform::Url> normalizedRemoteImageURL(std::string_view text) {
    const std::string_view trimmed = platform::trim_whitespace_and_newlines(text);
    // Handled before the general parse because such an address has no scheme of its own and would
    // fail the scheme test below.
    if (trimmed.starts_with("//")) return platform::Url::parse("https:" + std::string(trimmed));
    std::optional<platform::Url> url = platform::Url::parse(trimmed);
    // The parser lower-cases the scheme.
    if (!url || (url->scheme() != "http" && url->scheme() != "https")) return std::nullopt;
    return url;
}

std::optional<std::string> pngDataForImage(std::string_view bytes, std::uint64_t max_pixels) {
    platform::PngResult result = platform::png_data_for_image(bytes, max_pixels);
    if (!result.ok() || result.png.empty()) return std::nullopt;
    return std::move(result.png);
}

std::optional<FetchedImage> fetchImageSynchronously(const platform::Url &url,
                                                    const RemoteImageWorkerOptions &options,
                                                    std::optional<SteadyTime> deadline) {
    try {
        // A client is made for each image and serves both the fetch and the direct read that may
        // follow it.
        const platform::HttpClient client = makeClient(options);
        platform::HttpRequest request{
            url.text(),
            {{"User-Agent", std::string(kUserAgent)}, {"Accept", std::string(kAccept)}}};
        Box box = validateImageResponse(client.fetch(request, waitEnd(options, deadline)));

        std::string bytes;
        if (box.data && !box.data->empty()) {
            bytes = std::move(*box.data);
        } else if (std::optional<std::string> direct = directRead(client, url, options, deadline)) {
            bytes = std::move(*direct);
        } else {
            return std::nullopt;
        }
        // Tested again here for both ways the bytes can arrive; an empty direct read gives no
        // image, not an empty one.
        if (bytes.empty() || bytes.size() > options.max_image_bytes) return std::nullopt;

        // Decoding comes before any look at the server's type, so a real picture is recognised
        // even when it was sent with a wrong one. A PNG can be larger than its source; if it
        // passes the limit, the original bytes are kept and labelled below.
        if (std::optional<std::string> png = pngDataForImage(bytes, options.max_decoded_pixels);
            png && png->size() <= options.max_image_bytes) {
            return FetchedImage{std::move(*png), "image/png"};
        }
        // Only image types are taken over, so a body sent as "text/html" or "text/plain" falls
        // through to the SVG test. After a refused status there is no type here, because the
        // direct read does not report one.
        if (box.mime && box.mime->starts_with("image/")) {
            return FetchedImage{std::move(bytes), std::move(*box.mime)};
        }
        if (looksLikeSvg(bytes)) return FetchedImage{std::move(bytes), "image/svg+xml"};
        return FetchedImage{std::move(bytes), "application/octet-stream"};
    } catch (...) {
        return std::nullopt;
    }
}

RemoteImageJobOutcome processRemoteImageJob(const std::string &jobID,
                                            const RemoteImageWorkerOptions &options) {
    // Starts as failed, so that an exception out of runJob leaves the right value to return.
    RemoteImageJobOutcome outcome = RemoteImageJobOutcome::failed;
    try {
        outcome = runJob(jobID, options);
    } catch (...) {
        markFailed(jobID);
    }
    // Comes after the status has been written on either path, so a listener woken by it can read
    // the final state.
    postDone(options);
    return outcome;
}

StaleJobSweep sweepStaleRemoteImageJobs(SettingsSuite &suite,
                                        std::chrono::system_clock::time_point now,
                                        std::chrono::seconds max_age) {
    // Declared outside the try block, so that a failure midway still returns the counts reached so
    // far.
    StaleJobSweep sweep;
    try {
        // A job has up to four keys; the set reduces them to one entry per id, so each job is
        // judged and counted once. Collecting the ids first also keeps the writes and removals
        // below apart from the walk over the keys.
        std::set<std::string> jobs;
        for (const std::string &key : suite.keys()) {
            if (auto job = splitJobKey(key)) jobs.insert(std::move(job->first));
        }
        const std::int64_t nowSeconds = unixSeconds(now);
        const std::int64_t maxAge = max_age.count();
        for (const std::string &jobID : jobs) {
            const std::string stampKey = remoteImageJobKey(jobID, kStampField);
            const std::optional<SettingsValue> stamp = suite.object(stampKey);
            // An unstamped job may be one the preview has just written, so it is not removed at
            // first sight; it gets a full max_age from now and can go in a later sweep.
            if (!stamp) {
                suite.set(stampKey, SettingsValue(nowSeconds));
                ++sweep.stamped;
                continue;
            }
            const std::optional<std::int64_t> seconds = stamp->as_integer();
            // Both ends are inclusive. With now at 10000 and a max_age of 600, stamps from 9400 to
            // 10600 are kept, while 9399 and 10601 lead to removal.
            if (seconds && *seconds >= nowSeconds - maxAge && *seconds <= nowSeconds + maxAge) {
                continue;
            }
            for (std::string_view field : kJobFields) suite.remove(remoteImageJobKey(jobID, field));
            ++sweep.removed;
        }
    } catch (...) {
    }
    return sweep;
}

}  // namespace LTQLHost
