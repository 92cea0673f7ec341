/*
 * Takes a URL of the host's scheme apart and either starts a remote-image job on the global queue
 * or asks for a document or web page to be opened. handleIncomingURL tries the fetch path first
 * and reads the query items again only when that path refused the URL. The calls share no state
 * here: a started job carries its own copies of the id and the context.
 */
#include "host/host_url_handler.h"

#include <algorithm>
#include <filesystem>

#include "host/companion_app.h"
#include "host/web_addresses.h"
#include "platform/queues.h"
#include "platform/unicode.h"

namespace LTQLHost {

namespace {

enum class HostURLAction { fetchImages, open, getLumetta, other };

// The pointer reaches into `items`, so the list must outlive it. With
// "action=open&action=fetchImages" the first item counts and the second is never seen.
const platform::QueryItem *firstItem(const std::vector<platform::QueryItem> &items,
                                     std::string_view name) {
    const auto found =
        std::find_if(items.begin(), items.end(),
                     [name](const platform::QueryItem &item) { return item.name == name; });
    return found == items.end() ? nullptr : &*found;
}

// A missing "action" item, or one without a value, means "open".
HostURLAction actionOf(const std::vector<platform::QueryItem> &items) {
    const platform::QueryItem *action = firstItem(items, "action");
    if (!action || !action->value) return HostURLAction::open;
    if (*action->value == "fetchImages") return HostURLAction::fetchImages;
    if (*action->value == "open") return HostURLAction::open;
    if (*action->value == "getLumetta") return HostURLAction::getLumetta;
    // A value that is present but empty matches no name and ends here; it does not count as a
    // missing one.
    return HostURLAction::other;
}

bool isUsableJobID(std::string_view id) {
    if (id.empty() || id.size() > kMaxJobIDLength || !platform::is_valid_utf8(id)) return false;
    // Bytes from 0x80 up pass, as parts of the UTF-8 checked above. Without the cast they would be
    // negative where char is signed, and so fall below 0x20.
    return std::none_of(id.begin(), id.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// A relative path is taken from the working folder, as a file URL made
// from a path would be.
std::filesystem::path asFileURLPath(const std::string &path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? std::filesystem::path(path) : absolute;
}

}  // namespace

std::optional<std::vector<platform::QueryItem>> hostURLQueryItems(std::string_view url) {
    try {
        // Compared as written: the parser would lower-case both.
        const std::string prefix = std::string(kHostURLScheme) + "://" + std::string(kHostURLHost);
        if (!url.starts_with(prefix)) return std::nullopt;
        const std::string_view after = url.substr(prefix.size());
        if (!after.empty() && after.front() != '/' && after.front() != '?' &&
            after.front() != '#') {
            return std::nullopt;  // a longer host, a port or user information
        }
        const std::optional<platform::Url> parsed = platform::Url::parse(url);
        if (!parsed) return std::nullopt;
        return parsed->query_items();
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> fetchImagesJobID(std::string_view url) {
    const std::optional<std::vector<platform::QueryItem>> items = hostURLQueryItems(url);
    if (!items) return std::nullopt;
    const platform::QueryItem *action = firstItem(*items, "action");
    // An action without a value compares unequal to the text, so it needs no test of its own.
    if (!action || action->value != "fetchImages") return std::nullopt;
    const platform::QueryItem *job = firstItem(*items, "job");
    if (!job || !job->value || !isUsableJobID(*job->value)) return std::nullopt;
    return job->value;
}

bool handleFetchImagesURL(std::string_view url, const HostURLContext &context) {
    try {
        std::optional<std::string> jobID = fetchImagesJobID(url);
        if (!jobID) return false;
        // Called before the job is queued, so that job_started cannot come after job_finished.
        if (context.job_started) context.job_started();
        // The job may run after this call has returned, so it owns the id and a copy of the
        // context and does not touch `url`.
        platform::GlobalQueue::shared().async([jobID = std::move(*jobID), context] {
            const RemoteImageJobOutcome outcome = processRemoteImageJob(jobID, context.worker);
            if (context.job_finished) context.job_finished(outcome);
        });
        return true;
    } catch (...) {
        return false;
    }
}

bool handleIncomingURL(std::string_view url, const HostURLContext &context) {
    // The only path that gives true; each case below returns false.
    if (handleFetchImagesURL(url, context)) return true;
    const std::optional<std::vector<platform::QueryItem>> items = hostURLQueryItems(url);
    if (!items) return false;
    switch (actionOf(*items)) {
        case HostURLAction::fetchImages:
            // Only a URL refused just above gets here.
            return false;
        case HostURLAction::getLumetta:
            openURLActivating(kCompanionWebsiteURL, true);
            return false;
        case HostURLAction::open:
            if (const platform::QueryItem *file = firstItem(*items, "file");
                file && file->value && !file->value->empty()) {
                openInCompanionApp(asFileURLPath(*file->value));
            }
            // Opening a document is no reason for the host to hide.
            return false;
        case HostURLAction::other:
            break;
    }
    return false;
}

}  // namespace LTQLHost
