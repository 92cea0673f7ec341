#include "preview/remote_images_via_host.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "platform/base64.h"
#include "platform/group_container.h"
#include "platform/notifications.h"
#include "platform/settings.h"
#include "platform/url.h"
#include "platform/uuid.h"
#include "preview/ltql_preferences.h"

namespace LTQLRemoteImageFetch {
namespace {

using Clock = std::chrono::steady_clock;
using platform::SettingsSuite;
using platform::SettingsValue;

// Largest image accepted from the host, like the preview's own fetches.
constexpr std::size_t kMaxHostImageBytes = 10485760;

struct OpenerSlot {
    std::mutex mutex;
    HostURLOpener opener;
};

OpenerSlot &openerSlot() {
    static OpenerSlot *slot = new OpenerSlot;  // never destroyed: used until exit
    return *slot;
}

// A one-shot event another thread (a notification callback, the opener's
// completion) may set after the waiter has gone; shared so it outlives both.
class Event {
public:
    void set(bool value = true) {
        {
            std::lock_guard lock(mutex_);
            set_ = true;
            value_ = value;
        }
        condition_.notify_all();
    }
    // Waits until set or the deadline; true when set. Clears it for the
    // next wait when `consume`.
    bool waitUntil(Clock::time_point deadline, bool consume) {
        std::unique_lock lock(mutex_);
        condition_.wait_until(lock, deadline, [this] { return set_; });
        const bool wasSet = set_;
        if (consume) set_ = false;
        return wasSet;
    }
    bool value() {
        std::lock_guard lock(mutex_);
        return value_;
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool set_ = false;
    bool value_ = false;
};

std::vector<std::string> distinctNonEmpty(const std::vector<std::string> &urls) {
    std::vector<std::string> list;
    std::set<std::string_view> seen;
    for (const std::string &url : urls) {
        if (!url.empty() && seen.insert(url).second) list.push_back(url);
    }
    return list;
}

bool writeJob(SettingsSuite &suite, std::string_view id,
              const std::vector<std::string> &list) {
    SettingsValue::Array urls(list.begin(), list.end());
    bool written = suite.set(remoteImageJobURLsKey(id), SettingsValue(std::move(urls)));
    written = suite.set(remoteImageJobStatusKey(id), SettingsValue(kJobStatusPending)) && written;
    written = suite.remove(remoteImageJobResultKey(id)) && written;
    suite.synchronize();
    return written;
}

bool jobReadsBackAsWritten(const SettingsSuite &suite, std::string_view id) {
    const std::optional<SettingsValue> status = suite.object(remoteImageJobStatusKey(id));
    if (!status || status->as_string() != kJobStatusPending) return false;
    const std::optional<std::vector<std::string>> urls =
        suite.string_array(remoteImageJobURLsKey(id));
    return urls && !urls->empty();
}

// "image/" followed by a subtype of token characters: the MIME type lands
// inside an HTML attribute, so nothing that could end it may pass.
bool isImageMIMEType(std::string_view mime) {
    constexpr std::string_view prefix = "image/";
    if (!mime.starts_with(prefix) || mime.size() == prefix.size() || mime.size() > 127) {
        return false;
    }
    for (const char c : mime.substr(prefix.size())) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!allowed) return false;
    }
    return true;
}

// Base64 of at most kMaxHostImageBytes, without white space.
bool isUsableBase64(std::string_view text) {
    if (text.empty() || text.size() > (kMaxHostImageBytes + 2) / 3 * 4) return false;
    if (text.find_first_of(" \t\r\n\v\f") != std::string_view::npos) return false;
    const std::optional<std::string> bytes = platform::base64_decode(text);
    return bytes && !bytes->empty() && bytes->size() <= kMaxHostImageBytes;
}

// "images" must be an object of objects of strings; anything else is an
// unreadable result.
std::optional<std::map<std::string, std::string>> imagesOfResult(std::string_view json) {
    const nlohmann::json document = nlohmann::json::parse(json, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    const auto images = document.find("images");
    if (images == document.end() || !images->is_object()) return std::nullopt;
    for (const auto &[url, entry] : images->items()) {
        if (!entry.is_object()) return std::nullopt;
        for (const auto &[name, value] : entry.items()) {
            if (!value.is_string()) return std::nullopt;
        }
    }
    std::map<std::string, std::string> dataURLs;
    for (const auto &[url, entry] : images->items()) {
        const auto mime = entry.find("mime");
        const auto base64 = entry.find("base64");
        if (mime == entry.end() || base64 == entry.end()) continue;
        const auto &mimeText = mime->get_ref<const std::string &>();
        const auto &base64Text = base64->get_ref<const std::string &>();
        if (!isImageMIMEType(mimeText) || !isUsableBase64(base64Text)) continue;
        dataURLs[url] = "data:" + mimeText + ";base64," + base64Text;
    }
    return dataURLs;
}

// Whether the opener confirmed the wake within the bound; a later answer
// is ignored.
bool wakeHost(const HostURLOpener &opener, const std::string &wake,
              std::chrono::milliseconds bound) {
    auto confirmation = std::make_shared<Event>();
    try {
        opener(wake, [confirmation](bool opened) { confirmation->set(opened); });
    } catch (...) {
        return false;
    }
    if (!confirmation->waitUntil(Clock::now() + bound, false)) return false;
    return confirmation->value();
}

std::optional<HostImageFetch> awaitAnswer(std::string_view id,
                                          Event &done, Clock::time_point deadline,
                                          std::chrono::milliseconds pollInterval) {
    while (Clock::now() < deadline) {
        if (std::optional<HostImageFetch> answer = readHostJobResult(id)) return answer;
        // Reads always go to the disk, so the host's writes are seen without
        // synchronizing first.
        done.waitUntil(std::min(Clock::now() + pollInterval, deadline), true);
    }
    return readHostJobResult(id);
}

// Writes the job, wakes the host, waits for its answer, removes the job.
HostImageFetch handOff(const std::vector<std::string> &list, const std::string &id,
                       const HostURLOpener &opener, const HostWaitLimits &limits) {
    SettingsSuite suite = LTQLPreferences::sharedSuite();
    // A job that did not read back is removed all the same, so that no
    // half-written job stays in the suite.
    if (!writeJob(suite, id, list) || !jobReadsBackAsWritten(suite, id)) {
        clearHostJob(id);
        return {{}, "host-write-failed"};
    }
    const std::optional<std::string> wake = hostWakeURL(id);
    if (!wake) {
        clearHostJob(id);
        return {{}, "host-bad-wake-url"};
    }

    auto done = std::make_shared<Event>();
    platform::Observation observation = platform::SystemNotificationCenter::shared().observe(
        kRemoteImageJobDoneName, [done] { done->set(); });

    const bool acknowledged = wakeHost(opener, *wake, limits.confirmation);
    const auto deadline = Clock::now() + (acknowledged ? limits.answerAfterConfirmation
                                                       : limits.answerWithoutConfirmation);
    std::optional<HostImageFetch> answer =
        awaitAnswer(id, *done, deadline, limits.pollInterval);
    clearHostJob(id);
    observation.cancel();

    const std::string_view openToken = acknowledged ? "open-ok" : "open-false";
    if (!answer) {
        return {{}, std::string(acknowledged ? "host-timeout; " : "host-open-failed; ") +
                        std::string(openToken)};
    }
    // Only what was asked for: the caller counts the entries as embedded.
    std::erase_if(answer->images, [&list](const auto &entry) {
        return std::find(list.begin(), list.end(), entry.first) == list.end();
    });
    answer->detail += "; " + std::string(openToken);
    return std::move(*answer);
}

}  // namespace

std::string remoteImageJobURLsKey(std::string_view jobID) {
    return std::string(kRemoteImageJobKeyPrefix) + std::string(jobID) + "." +
           std::string(kRemoteImageJobURLsField);
}

std::string remoteImageJobStatusKey(std::string_view jobID) {
    return std::string(kRemoteImageJobKeyPrefix) + std::string(jobID) + "." +
           std::string(kRemoteImageJobStatusField);
}

std::string remoteImageJobResultKey(std::string_view jobID) {
    return std::string(kRemoteImageJobKeyPrefix) + std::string(jobID) + "." +
           std::string(kRemoteImageJobResultField);
}

void setHostURLOpener(HostURLOpener opener) {
    OpenerSlot &slot = openerSlot();
    HostURLOpener previous;
    {
        std::lock_guard lock(slot.mutex);
        previous = std::exchange(slot.opener, std::move(opener));
    }
    // `previous` (and what it holds) is released outside the lock.
}

HostURLOpener hostURLOpener() {
    OpenerSlot &slot = openerSlot();
    std::lock_guard lock(slot.mutex);
    try {
        return slot.opener;
    } catch (...) {
        return {};
    }
}

HostURLOpener hostProgramOpener(platform::HostUrlOpenFunction open) {
    return [open = std::move(open)](const std::string &url, std::function<void(bool)> completion) {
        bool opened = false;
        try {
            opened = open && open(url);
        } catch (...) {
            opened = false;
        }
        if (completion) completion(opened);
    };
}

HostImageFetch requestHostImageFetch(const std::vector<std::string> &urls,
                                     const HostWaitLimits &limits) {
    std::string id;
    try {
        const std::vector<std::string> list = distinctNonEmpty(urls);
        if (list.empty()) return {{}, "host-skip-empty"};
        const HostURLOpener opener = hostURLOpener();
        if (!opener) return {{}, "host-no-opener"};
        if (!platform::group_container()) return {{}, "host-no-group"};
        id = platform::make_uuid();
        return handOff(list, id, opener, limits);
    } catch (...) {
        // Out of memory or no thread to be had: the job goes all the same.
        if (!id.empty()) clearHostJob(id);
        return {{}, "host-open-failed; open-false"};
    }
}

std::optional<std::string> hostWakeURL(std::string_view jobID) {
    if (jobID.empty()) return std::nullopt;
    try {
        platform::Url url;
        if (!url.set_scheme("lumettaquicklook")) return std::nullopt;
        url.set_host("open");
        url.set_query_items({{"action", "fetchImages"}, {"job", std::string(jobID)}});
        return url.text();
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<HostImageFetch> readHostJobResult(std::string_view jobID) try {
    const SettingsSuite suite = LTQLPreferences::sharedSuite();
    const std::optional<SettingsValue> status = suite.object(remoteImageJobStatusKey(jobID));
    const std::optional<std::string> text = status ? status->as_string() : std::nullopt;
    if (!text) return std::nullopt;
    if (*text == kJobStatusFailed) return HostImageFetch{{}, "host-failed-status"};
    if (*text != kJobStatusDone) return std::nullopt;

    const std::optional<std::string> result = suite.data(remoteImageJobResultKey(jobID));
    std::optional<std::map<std::string, std::string>> images =
        result ? imagesOfResult(*result) : std::nullopt;
    if (!images) return HostImageFetch{{}, "host-failed-status"};
    std::string detail = "host-ok embedded=" + std::to_string(images->size());
    return HostImageFetch{std::move(*images), std::move(detail)};
} catch (...) {
    return HostImageFetch{{}, "host-failed-status"};
}

void clearHostJob(std::string_view jobID) try {
    SettingsSuite suite = LTQLPreferences::sharedSuite();
    suite.remove(remoteImageJobURLsKey(jobID));
    suite.remove(remoteImageJobStatusKey(jobID));
    suite.remove(remoteImageJobResultKey(jobID));
    // Fields the host adds for its own book-keeping (its stamp) go too.
    if (!jobID.empty()) {
        const std::string prefix =
            std::string(kRemoteImageJobKeyPrefix) + std::string(jobID) + ".";
        for (const std::string &key : suite.keys()) {
            if (key.starts_with(prefix)) suite.remove(key);
        }
    }
    suite.synchronize();
} catch (...) {
    // Out of memory: nothing more can be done here.
}

}  // namespace LTQLRemoteImageFetch
