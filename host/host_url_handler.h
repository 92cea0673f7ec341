// The URLs of the host's own scheme, "lumettaquicklook://open?action=...":
//   action=fetchImages&job=<id>  the preview wakes the host to have the
//                                remote-image job <id> answered (see
//                                remote_image_worker.h)
//   action=open&file=<path>      asks the companion application to open a
//                                document (also without an action item)
//   action=getLumetta            shows the companion application's web site
//
// The scheme and the authority are compared exactly as written:
// "LumettaQuickLook:", "//Open", "//open:80" or "//user@open" are not ours.
// Query items are percent-decoded; the first item of a name counts.
//
// All functions are thread-safe and never throw.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/remote_image_worker.h"
#include "platform/url.h"

namespace LTQLHost {

inline constexpr std::string_view kHostURLScheme = "lumettaquicklook";
inline constexpr std::string_view kHostURLHost = "open";

// A job id longer than this is refused: ids are UUIDs, and the id becomes
// part of settings key names.
inline constexpr std::size_t kMaxJobIDLength = 256;

// The query items of a URL of the host's scheme and host; nullopt for any
// other URL (also one that does not parse). An empty list when it has no
// query.
std::optional<std::vector<platform::QueryItem>> hostURLQueryItems(std::string_view url);

// The job id of a wake URL: the first "action" item must be exactly
// "fetchImages" and the first "job" item must have a value that is not
// empty, is UTF-8 without control characters and at most kMaxJobIDLength
// bytes. The id is taken as written (after percent-decoding).
std::optional<std::string> fetchImagesJobID(std::string_view url);

struct HostURLContext {
    // A notification centre given here must outlive the jobs started.
    RemoteImageWorkerOptions worker;
    // Called on the calling thread when a job was accepted, before it starts.
    std::function<void()> job_started;
    // Called on the worker thread once an accepted job has ended.
    std::function<void(RemoteImageJobOutcome)> job_finished;
};

// Starts the job of a wake URL on the global queue and returns true at once;
// false (and nothing started) for any other URL.
bool handleFetchImagesURL(std::string_view url, const HostURLContext &context = {});

// Every incoming URL goes through here. True when the URL was handled in a
// way after which the host may put its windows away: an accepted
// remote-image job. Everything else gives false, also the "open" and
// "getLumetta" actions after they asked the workspace to open their URL;
// unknown URLs are refused silently.
bool handleIncomingURL(std::string_view url, const HostURLContext &context = {});

}  // namespace LTQLHost
