// The host's URLs that are not remote-image jobs, the companion
// application's editions, and handing lists of URLs over.
#include "host/companion_app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/host_url_handler.h"
#include "host/open_urls.h"
#include "host/web_addresses.h"
#include "platform/queues.h"
#include "platform/url.h"
#include "platform/workspace.h"
#include "eventually.h"
#include "scoped_env.h"
#include "temp_folder.h"

namespace {

using platform::RecordingWorkspace;
using Record = platform::RecordingWorkspace::Record;
using Call = platform::RecordingWorkspace::Call;

// The recording workspace notes what would be opened, so no real application starts. Calls made on
// the test's own thread show up in the records at once, without a further drain.
class HostURLs : public ::testing::Test {
protected:
    // The test's thread runs the main queue, as the host's main thread does.
    void SetUp() override { platform::MainQueue::shared().run_until_idle(); }
    platform::ScopedRecordingWorkspace workspace_;
};

// False here means that the windows should stay, not that nothing was opened: the rows that do
// open a URL return it too.
TEST_F(HostURLs, OpenAndGetLumettaOpenTheirURLsAndNeverHide) {
    const std::string companion = "x-lumetta-3://open?file=";
    // A missing action counts as open, and the first of two file items wins. Scheme and host are
    // compared with case, so the mixed-case scheme and the upper-case OPEN open nothing. An empty
    // or valueless file, an unknown action and an image fetch without a job open nothing either.
    const struct {
        std::string url;
        std::vector<std::string> opened;
    } cases[] = {
        // The path decoded, then encoded again as a query value.
        {"lumettaquicklook://open?file=/Users/me/My%20Notes.md",
         {companion + "/Users/me/My%20Notes.md"}},
        {"lumettaquicklook://open?action=open&file=%2Ftmp%2Fa.md", {companion + "/tmp/a.md"}},
        {"lumettaquicklook://open?file=/a.md&file=/b.md", {companion + "/a.md"}},
        {"lumettaquicklook://open", {}},
        {"lumettaquicklook://open?action=open&file=", {}},
        {"lumettaquicklook://open?action=open&file", {}},
        {"LumettaQuickLook://open?file=/a.md", {}},
        {"lumettaquicklook://OPEN?file=/a.md", {}},
        {"lumettaquicklook://open?action=print&file=/a.md", {}},
        {"lumettaquicklook://open?action=fetchImages&file=/a.md", {}},
        {"lumettaquicklook://open?action=getLumetta", {std::string(LTQLHost::kCompanionWebsiteURL)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        // The rows share one workspace, so records of the previous row would otherwise be compared
        // with this one.
        workspace_->clear();
        EXPECT_FALSE(LTQLHost::handleIncomingURL(c.url));
        EXPECT_EQ(workspace_->openedURLs(), c.opened);
        for (const Record &record : workspace_->records()) EXPECT_TRUE(record.activates);
    }
}

TEST_F(HostURLs, TheDocumentPathSurvivesTheRoundTrip) {
    // Each special character catches a different slip: a bare & or # would cut the value short, a
    // + could turn into a space, and the literal %20 would become a space if the path were decoded
    // twice.
    const std::string path = "/tmp/a b&c=d+e#f%20g.md";
    const std::string url =
        "lumettaquicklook://open?" + platform::compose_query({{"file", path}});
    EXPECT_FALSE(LTQLHost::handleIncomingURL(url));
    // Stops the test here if nothing was opened, since the next line indexes the list.
    ASSERT_EQ(workspace_->openedURLs().size(), 1u);
    const std::optional<platform::Url> opened = platform::Url::parse(workspace_->openedURLs()[0]);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->scheme(), "x-lumetta-3");
    EXPECT_EQ(opened->host(), "open");
    EXPECT_EQ(opened->query_items(), (std::vector<platform::QueryItem>{{"file", path}}));
}

TEST_F(HostURLs, OpeningFromAnotherThreadWaitsForTheMainQueue) {
    // The join guarantees that the call has returned, so the empty record list shows deferred work
    // rather than a thread that has not run yet. The false argument comes back as the record's
    // activation flag.
    std::thread([] { LTQLHost::openURLActivating("https://example.org/", false); }).join();
    EXPECT_TRUE(workspace_->records().empty());
    platform::MainQueue::shared().run_until_idle();
    EXPECT_EQ(workspace_->records(),
              (std::vector<Record>{{Call::openURL, "https://example.org/", false}}));
}

TEST_F(HostURLs, EveryURLOfAListIsHandedOver) {
    // An empty list counts as not handled, so a caller that hides its windows on true leaves them
    // alone.
    EXPECT_FALSE(LTQLHost::handleOpenURLs({}));
    EXPECT_TRUE(workspace_->records().empty());

    // The first is refused (after opening the site), the second is a job:
    // both are handled, and the list as a whole is not.
    const std::string job = "lumettaquicklook://open?action=fetchImages&job=LIST";
    int started = 0;
    // Held by shared pointer so that a job ending after a timed-out wait still has a live counter
    // to increment.
    auto finished = std::make_shared<std::atomic<int>>(0);
    LTQLHost::HostURLContext context;
    context.job_started = [&started] { ++started; };
    context.job_finished = [finished](LTQLHost::RemoteImageJobOutcome) { ++*finished; };
    EXPECT_FALSE(LTQLHost::handleOpenURLs({"lumettaquicklook://open?action=getLumetta", job},
                                          context));
    EXPECT_EQ(workspace_->openedURLs().size(), 1u);
    EXPECT_EQ(started, 1);
    // The same job URL twice starts two jobs, so the total goes from 1 to 3; equal entries are not
    // merged.
    EXPECT_TRUE(LTQLHost::handleOpenURLs({job, job}, context));
    EXPECT_EQ(started, 3);
    // The test ends after the jobs, not while they still use the process's
    // services.
    EXPECT_TRUE(test_support::eventually([&] { return *finished == started; },
                                         std::chrono::seconds(30)));
}

TEST(CompanionApp, TheEditionsAreLookedUpInOrderAndAfresh) {
    // The desktop's own lookup: entries in a temporary data folder.
    test_support::TempFolder data("companion-editions");
    test_support::ScopedEnv data_home("XDG_DATA_HOME", data.path().string());
    // Points at a folder that does not exist, so entries installed on the machine running the test
    // cannot be found.
    test_support::ScopedEnv data_dirs("XDG_DATA_DIRS", (data.path() / "none").string());
    const std::filesystem::path applications = data.path() / "applications";
    std::filesystem::create_directories(applications);
    const auto install = [&](std::string_view identifier) {
        const std::filesystem::path entry = applications / (std::string(identifier) + ".desktop");
        // The stream is a temporary and closes at the end of this statement, so the entry is
        // completely written before any lookup.
        std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Lumetta\nExec=true\n";
        return entry;
    };

    EXPECT_FALSE(LTQLHost::isCompanionAppInstalled());
    install("com.corbelworks.lumetta-subscription");
    // The subscription edition was installed first, yet this one is returned: a fixed ranking
    // decides, not the order of installation.
    const std::filesystem::path pro = install("com.corbelworks.lumetta.pro");
    EXPECT_EQ(LTQLHost::companionAppURL(), pro);
    // The plain identifier ranks above both others. Each lookup has to see the folder as it is
    // now; a remembered answer would fail here and again after the removals.
    const std::filesystem::path store = install("com.corbelworks.lumetta");
    EXPECT_EQ(LTQLHost::companionAppURL(), store);
    std::filesystem::remove(store);
    std::filesystem::remove(pro);
    // With the two higher editions gone, the lowest-ranked one is found again.
    EXPECT_EQ(LTQLHost::companionAppURL(),
              applications / "com.corbelworks.lumetta-subscription.desktop");
    EXPECT_TRUE(LTQLHost::isCompanionAppInstalled());
}

}  // namespace
