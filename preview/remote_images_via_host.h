// Asks the host program to fetch the remote images the preview could not
// fetch itself. The two processes never call each other: they meet through
// the shared settings suite and one system-wide notification.
//
// The job protocol (both sides use these names):
//   remoteImageJob.<id>.urls    array of strings, the sources as written in
//                               the document; written by the preview
//   remoteImageJob.<id>.status  "pending" (preview), "done" or "failed" (host)
//   remoteImageJob.<id>.result  data, UTF-8 JSON written by the host before
//                               it sets "done":
//                               {"state": "done",
//                                "images": {<url as listed>: {"mime": "image/...",
//                                                             "base64": "..."}}}
//   wake URL                    lumettaquicklook://open?action=fetchImages&job=<id>
//   done notification           com.corbelworks.LumettaQuickLook.remoteImageJobDone
// <id> is a new upper-case UUID per job.
//
// The preview writes the job, wakes the host through the installed host-URL
// opener, and polls the status key (the done notification only cuts a poll
// short, so a lost notification costs one poll interval). Every wait is
// bounded, and the job's keys are removed before requestHostImageFetch
// returns, whatever the outcome.
//
// Thread-safety: every function may be called from any thread. The opener
// slot is the one piece of process-wide state here. No function throws.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_url_opener.h"

namespace LTQLRemoteImageFetch {

inline constexpr std::string_view kRemoteImageJobDoneName =
    "com.corbelworks.LumettaQuickLook.remoteImageJobDone";
inline constexpr std::string_view kRemoteImageJobKeyPrefix = "remoteImageJob.";
inline constexpr std::string_view kRemoteImageJobURLsField = "urls";
inline constexpr std::string_view kRemoteImageJobStatusField = "status";
inline constexpr std::string_view kRemoteImageJobResultField = "result";
inline constexpr std::string_view kJobStatusPending = "pending";
inline constexpr std::string_view kJobStatusDone = "done";
inline constexpr std::string_view kJobStatusFailed = "failed";

// "remoteImageJob." + id + ".urls" / ".status" / ".result".
std::string remoteImageJobURLsKey(std::string_view jobID);
std::string remoteImageJobStatusKey(std::string_view jobID);
std::string remoteImageJobResultKey(std::string_view jobID);

// Opens a URL through the host; `completion` receives true when the host
// was reached (on Linux: its program was started). It may be called on any
// thread, at once or later, at most once; the caller never waits for it
// beyond its own bound.
using HostURLOpener =
    std::function<void(const std::string &url, std::function<void(bool opened)> completion)>;

// The process-wide opener the hand-off uses; the preview controller installs
// it once it has prepared a preview. An empty function uninstalls it.
void setHostURLOpener(HostURLOpener opener);
// The installed opener; empty when none is.
HostURLOpener hostURLOpener();

// An opener that calls `open` (by default: start the host program, see
// platform/host_url_opener.h) and reports its answer to the completion at
// once, on the calling thread. The preview controller installs it, after
// hopping to its main queue.
HostURLOpener hostProgramOpener(
    platform::HostUrlOpenFunction open = platform::host_program_url_opener());

struct HostImageFetch {
    // Source as passed in -> data URL.
    std::map<std::string, std::string> images;
    // Tokens for the remote-embed log: "host-skip-empty", "host-no-opener",
    // "host-no-group", "host-write-failed", "host-bad-wake-url",
    // "host-ok embedded=N; open-ok|open-false",
    // "host-failed-status; open-ok|open-false",
    // "host-timeout; open-ok", "host-open-failed; open-false".
    std::string detail;
};

// The bounds of one hand-off.
struct HostWaitLimits {
    // How long the opener has to confirm the wake.
    std::chrono::milliseconds confirmation{2000};
    // How long the status is polled after a confirmed wake...
    std::chrono::milliseconds answerAfterConfirmation{8000};
    // ...and after a refused or unconfirmed one.
    std::chrono::milliseconds answerWithoutConfirmation{1250};
    // Longest wait between two polls of the status.
    std::chrono::milliseconds pollInterval{250};
};

// Writes a job for the distinct non-empty URLs, wakes the host, waits for its
// answer and removes the job. Blocks the calling thread for at most about
// confirmation + answerAfterConfirmation + pollInterval (10.25 s with the
// default limits). Images whose "mime" does not begin with "image/", whose
// "base64" is not valid Base64 or decodes to more than 10 MiB, or whose URL
// was not asked for are dropped.
HostImageFetch requestHostImageFetch(const std::vector<std::string> &urls,
                                     const HostWaitLimits &limits = {});

// "lumettaquicklook://open?action=fetchImages&job=" + the id, query-encoded;
// none for an empty id.
std::optional<std::string> hostWakeURL(std::string_view jobID);

// The host's answer: none while the status is neither "done" nor "failed".
// "done" with a readable result gives its images and "host-ok embedded=N";
// "failed", or "done" with a missing or unreadable result, gives no images
// and "host-failed-status". The detail carries no "open-..." token.
std::optional<HostImageFetch> readHostJobResult(std::string_view jobID);

// Removes the job's keys from the shared suite: the three above and any
// other "remoteImageJob.<id>." key (the host's own stamp, for one).
void clearHostJob(std::string_view jobID);

}  // namespace LTQLRemoteImageFetch
