/*
 * Checks how a wake URL becomes a background image job. The first test feeds URLs to the parser
 * alone and compares the job ID it extracts. The next runs a complete job: it stores the job's
 * image list in the shared settings suite, hands over the URL, then waits for the outcome, the
 * stored status and the posted notification. The job runs on another thread, so JobEnd carries its
 * outcome back under a mutex. The last test feeds the handler URLs that it must refuse.
 */
#include "host/host_url_handler.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/notifications.h"
#include "platform/settings.h"
#include "platform/workspace.h"
#include "preview/ltql_preferences.h"
#include "preview/remote_images_via_host.h"

using namespace std::chrono_literals;
using LTQLHost::RemoteImageJobOutcome;

namespace {

TEST(FetchImagesJobID, AcceptsOnlyTheWakeURLWithAJob) {
    // Exactly as long as a job ID may be. It is accepted as it stands, and the same ID with one
    // more letter is refused, which pins the limit from both sides.
    const std::string long_id(LTQLHost::kMaxJobIDLength, 'A');
    const struct {
        std::string url;
        std::optional<std::string> job;
    } cases[] = {
        {"lumettaquicklook://open?action=fetchImages&job=0F8E2C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B",
         "0F8E2C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B"},
        {"lumettaquicklook://open?job=J&action=fetchImages", "J"},
        {"lumettaquicklook://open/?action=fetchImages&job=J", "J"},
        {"lumettaquicklook://open?action=fetchImages&job=A%20B", "A B"},
        {"lumettaquicklook://open?action=fetchImages&job=first&job=second", "first"},
        {"lumettaquicklook://open?action=fetchImages&job=" + long_id, long_id},
        // Scheme and host exactly as written.
        {"LumettaQuickLook://open?action=fetchImages&job=J", std::nullopt},
        {"lumettaquicklook://Open?action=fetchImages&job=J", std::nullopt},
        {"lumettaquicklook://opener?action=fetchImages&job=J", std::nullopt},
        {"lumettaquicklook://open:80?action=fetchImages&job=J", std::nullopt},
        {"lumettaquicklook://user@open?action=fetchImages&job=J", std::nullopt},
        {"https://open?action=fetchImages&job=J", std::nullopt},
        {"lumettaquicklook:open?action=fetchImages&job=J", std::nullopt},
        // The action.
        {"lumettaquicklook://open", std::nullopt},
        {"lumettaquicklook://open?job=J", std::nullopt},
        {"lumettaquicklook://open?action&job=J", std::nullopt},
        {"lumettaquicklook://open?action=fetchimages&job=J", std::nullopt},
        {"lumettaquicklook://open?action=open&action=fetchImages&job=J", std::nullopt},
        // The job.
        {"lumettaquicklook://open?action=fetchImages", std::nullopt},
        {"lumettaquicklook://open?action=fetchImages&job", std::nullopt},
        {"lumettaquicklook://open?action=fetchImages&job=", std::nullopt},
        {"lumettaquicklook://open?action=fetchImages&job=&job=J", std::nullopt},
        {"lumettaquicklook://open?action=fetchImages&job=A%0AB", std::nullopt},
        {"lumettaquicklook://open?action=fetchImages&job=%FF", std::nullopt},
        {"lumettaquicklook://open?action=fetchImages&job=%zz", std::nullopt},
        {"lumettaquicklook://open?action=fetchImages&job=" + long_id + "A", std::nullopt},
        {"lumettaquicklook://open?action=fetchImages&job=J K", std::nullopt},
    };
    // Item order does not matter, but the first item of a repeated name decides, even when it is
    // empty: job=first&job=second gives first, while job=&job=J gives nothing. The ID is judged
    // after percent decoding, so A%20B becomes "A B", whereas a decoded line feed, a byte that is
    // not UTF-8 or a broken escape gives no job.
    for (const auto &c : cases) {
        EXPECT_EQ(LTQLHost::fetchImagesJobID(c.url), c.job) << c.url;
    }
}

// Waits for the end of the job a handled URL started.
class JobEnd {
public:
    // The callback keeps a pointer to this object, and the context a pointer to the center. Both
    // must therefore outlive the job that the context is given to.
    LTQLHost::HostURLContext context(platform::SystemNotificationCenter &center) {
        LTQLHost::HostURLContext context;
        context.worker.notification_center = &center;
        context.job_finished = [this](RemoteImageJobOutcome outcome) {
            // The outcome is written under the mutex that wait() holds when it tests its
            // condition, so the wake-up cannot slip in between that test and the sleep.
            std::lock_guard lock(mutex_);
            outcome_ = outcome;
            ended_.notify_all();
        };
        return context;
    }
    std::optional<RemoteImageJobOutcome> wait() {
        std::unique_lock lock(mutex_);
        // The predicate covers a job that ended before the wait began, as well as spurious
        // wake-ups. After ten seconds without an end the result stays empty, so a comparison with
        // an expected outcome fails instead of hanging.
        ended_.wait_for(lock, 10s, [this] { return outcome_.has_value(); });
        return outcome_;
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    std::optional<RemoteImageJobOutcome> outcome_;
};

TEST(HandleIncomingURL, StartsTheJobOfAWakeURLInTheBackground) {
    // The process ID keeps test processes that run at the same time out of each other's
    // notification folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("lumetta-url-" + std::to_string(getpid()));
    platform::SystemNotificationCenter center(folder);
    // Atomic because the observer may count on another thread while this one polls.
    std::atomic<int> posted{0};
    // Watching starts before the job does, and the observation is held to the end of the test; a
    // notification posted earlier would otherwise go uncounted.
    const platform::Observation watch =
        center.observe(LTQLRemoteImageFetch::kRemoteImageJobDoneName, [&posted] { ++posted; });
    platform::SettingsSuite suite = LTQLPreferences::sharedSuite();
    // The URL carries only the job ID; the list of images waits in the shared suite under a key
    // made from that ID. An ftp address as the only entry still lets the job end as done.
    suite.set(LTQLHost::remoteImageJobKey("WAKE", "urls"),
              platform::SettingsValue(platform::SettingsValue::Array{
                  platform::SettingsValue("ftp://example.com/a.png")}));

    JobEnd end;
    ASSERT_TRUE(LTQLHost::handleIncomingURL("lumettaquicklook://open?action=fetchImages&job=WAKE",
                                            end.context(center)));
    EXPECT_EQ(end.wait(), RemoteImageJobOutcome::done);
    EXPECT_EQ(suite.string(LTQLHost::remoteImageJobKey("WAKE", "status")), "done");
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The notification can arrive after the job has reported its end, so it is polled for up to
    // five seconds instead of being expected at once.
    while (posted == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    EXPECT_GT(posted, 0);
    std::error_code ignored;
    // The overload with an error code does not throw for file system errors, so a failed cleanup
    // cannot fail the test.
    std::filesystem::remove_all(folder, ignored);
}

TEST(HandleIncomingURL, RefusesEverythingElse) {
    platform::ScopedRecordingWorkspace workspace;
    const std::string_view refused[] = {
        "lumettaquicklook://open?action=fetchImages&job=",
        "lumettaquicklook://open?action=fetchImages",
        "LumettaQuickLook://open?action=fetchImages&job=J",
        "lumettaquicklook://open",
        "lumettaquicklook://open?action=getLumetta",
        "lumettaquicklook://open?action=open&file=%2Ftmp%2Fa.md",
        "lumettaquicklook://open?action=somethingElse&job=J",
        "https://example.com/",
        "",
    };
    // A well-formed URL with another action is refused just like a malformed one, and so is the
    // empty string. The false result is what tells the caller that no job was started.
    for (std::string_view url : refused) {
        EXPECT_FALSE(LTQLHost::handleIncomingURL(url)) << url;
    }
}

}  // namespace
