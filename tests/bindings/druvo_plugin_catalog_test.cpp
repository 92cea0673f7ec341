// The plugin catalogue classes: errors of each call, the catalogue as
// objects and as values, and the throwing manager, offline (a loopback
// catalogue, a bare repository in the test's folder).
#include "bindings/druvo_plugin_catalog.h"

#include <gtest/gtest.h>

#include <druvo.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "bare_repository.h"
#include "loopback_http_server.h"
#include "scoped_env.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;

// The order of the members matters, as they are built from top to bottom: the configuration folder
// lies inside temp_, the server's handler reads body_, and the catalogue address needs the
// server's port. Destruction runs in reverse, so the server goes before the body it answers with.
class PluginCatalog : public ::testing::Test {
protected:
    std::string url(const char *path) const { return server_.url(path); }

    // A bare repository holding one plugin.yml; its file:// address.
    std::string bare_repository(const std::string &name, const std::string &manifest) {
        return test_support::bare_plugin_repository(temp_.path(), name, manifest);
    }

    test_support::TempFolder temp_{"druvo-plugin-catalog"};
    ScopedEnv config_{"XDG_CONFIG_HOME", (temp_ / "config").string()};
    // An empty catalogue by default; a test replaces it before the call that is to fetch it.
    std::string body_ = R"({"plugins": []})";
    // The handler reads body_ at each request and not when the server starts, so a later
    // assignment shows up in the next fetch. Every other path is answered with 404 and no body.
    test_support::LoopbackHttpServer server_{[this](int fd, const test_support::SeenRequest &seen) {
        const bool known = seen.path == "/catalog.json";
        test_support::send_all(fd, test_support::http_answer(known ? 200 : 404, "", known ? body_ : ""));
    }};
    // Points the engine's default catalogue at the loopback server, which keeps look-ups by id off
    // the network. It must stay below server_, since url() asks the server for its address.
    ScopedEnv catalog_{"DRUVO_PLUGIN_CATALOG_URL", url("/catalog.json")};
};

// The code tells which operation failed, 1 for fetching, 2 for installing and 3 for uninstalling;
// the message tells why. "plugin id is required" thus appears under both 2 and 3.
TEST_F(PluginCatalog, EachFailureHasItsCodeAndMessage) {
    using Call = std::function<bool(DruvoPluginError *)>;
    struct Case {
        const char *what;
        // Fetches return an optional and the others a bool, so the rows reduce each to whether it
        // succeeded.
        Call call;
        int code;
        const char *message;
    };
    // The lambda of the failing fetch holds this string by reference, so it must live as long as
    // the table.
    const std::string missing = url("/missing.json");
    const Case cases[] = {
        {"fetch empty URL", [](DruvoPluginError *e) { return DruvoPluginCatalog::fetchAvailablePluginsFromURL("", e).has_value(); },
         1, "URL is required"},
        {"fetch no URL", [](DruvoPluginError *e) { return DruvoPluginCatalog::fetchAvailablePluginsFromURL(std::nullopt, e).has_value(); },
         1, "URL is required"},
        {"fetch failing", [&](DruvoPluginError *e) { return DruvoPluginCatalog::fetchAvailablePluginsFromURL(missing, e).has_value(); },
         1, "failed to fetch plugin directory"},
        {"install empty", [](DruvoPluginError *e) { return DruvoPluginCatalog::installPluginWithId("", e); },
         2, "plugin id is required"},
        {"install none", [](DruvoPluginError *e) { return DruvoPluginCatalog::installPluginFromRepository(std::nullopt, true, e); },
         2, "plugin id is required"},
        {"install owner/name", [](DruvoPluginError *e) { return DruvoPluginCatalog::installPluginWithId("owner/name", e); },
         2, "untrusted repository install requires allow_untrusted_repo"},
        {"install URL", [](DruvoPluginError *e) { return DruvoPluginCatalog::installPluginWithId("https://h/o/p", e); },
         2, "untrusted repository install requires allow_untrusted_repo"},
        {"install user@host", [](DruvoPluginError *e) { return DruvoPluginCatalog::installPluginWithId("git@h:o/p", e); },
         2, "untrusted repository install requires allow_untrusted_repo"},
        {"install unknown id", [](DruvoPluginError *e) { return DruvoPluginCatalog::installPluginWithId("nothere", e); },
         2, "plugin not found in directory"},
        {"uninstall empty", [](DruvoPluginError *e) { return DruvoPluginCatalog::uninstallPluginWithId("", e); },
         3, "plugin id is required"},
        {"uninstall unknown", [](DruvoPluginError *e) { return DruvoPluginCatalog::uninstallPluginWithId("nothere", e); },
         3, "plugin is not installed"},
    };
    for (const Case &c : cases) {
        // A new error for each row, so that nothing left from the row before can satisfy the
        // checks.
        DruvoPluginError error;
        EXPECT_FALSE(c.call(&error)) << c.what;
        EXPECT_EQ(error.domain(), "DruvoPluginErrorDomain") << c.what;
        EXPECT_EQ(error.code(), c.code) << c.what;
        EXPECT_EQ(error.localizedDescription(), c.message) << c.what;
        // Without a place for the error the result is the same.
        EXPECT_FALSE(c.call(nullptr)) << c.what;
    }
    // One row fetches this address, and each row runs twice, with and without a place for the
    // error.
    EXPECT_EQ(server_.requests("/missing.json"), 2);
    // The other two connections are the two runs of "install unknown id". The total also shows
    // that the remaining rows are turned down before the catalogue is asked.
    EXPECT_EQ(server_.connections(), 2 + 2);  // and the two catalogue look-ups
}

TEST_F(PluginCatalog, ManagerThrowsTheClassesError) {
    DruvoPluginError expected;
    // The expected error comes from the catalogue class itself, so the comparison follows any
    // change of its code or wording.
    DruvoPluginCatalog::installPluginWithId("owner/name", &expected);
    try {
        DruvoPluginManager::install("owner/name");
        // FAIL() returns from the test and by default does not throw, so the handler below cannot
        // swallow it.
        FAIL() << "no error";
    } catch (const DruvoPluginError &error) {
        EXPECT_EQ(error, expected);
    }
    // Passing false for the untrusted-repository argument ends like leaving it out.
    EXPECT_THROW(DruvoPluginManager::install("owner/name", false), DruvoPluginError);
    EXPECT_THROW(DruvoPluginManager::uninstall("nothere"), DruvoPluginError);
    try {
        // An empty address given explicitly is an error. It does not fall back to the default
        // catalogue, which the call without arguments at the end uses.
        DruvoPluginManager::fetchAvailable("");
        FAIL() << "no error";
    } catch (const DruvoPluginError &error) {
        EXPECT_EQ(error.code(), 1);
        EXPECT_EQ(error.localizedDescription(), "URL is required");
    }
    // An empty catalogue is an empty list, not an error.
    EXPECT_TRUE(DruvoPluginManager::fetchAvailable().empty());
}

TEST_F(PluginCatalog, InstallFromRepositoryListAndUninstall) {
    const std::string repo = bare_repository("greet", "---\nid: greet\ntitle: Greeter\nauthor: Ann\n");
    // The second entry has no id and must be skipped without spoiling the first, hence the single
    // result below.
    body_ = R"({"plugins": [{"id": "greet", "title": "Greeter", "repo": ")" + repo +
            R"("}, {"title": "no id", "repo": "r"}]})";
    const auto available = DruvoPluginManager::fetchAvailable();
    ASSERT_EQ(available.size(), 1u);
    // Keys absent from the JSON are nullopt and not empty strings; the repository address is
    // passed on as written.
    EXPECT_EQ(available[0], (Druvo::DruvoPluginInfo{"greet", "Greeter", std::nullopt, std::nullopt,
                                                    std::nullopt, repo}));

    // An address in place of a catalogue id counts as untrusted, so the installation needs the
    // explicit true.
    DruvoPluginManager::install(repo, true);
    EXPECT_TRUE(fs::exists(temp_ / "config/druvo/plugins/greet/plugin.yml"));
    const auto installed = DruvoPluginManager::installed();
    // An installed plugin is described by its manifest and not by the catalogue: the author is now
    // known, while the repository, which the manifest does not name, is gone.
    const Druvo::DruvoPluginInfo greet{"greet", "Greeter", std::nullopt, "Ann", std::nullopt, std::nullopt};
    // Searched for instead of compared as a whole list, so other entries would not break the test.
    EXPECT_NE(std::find(installed.begin(), installed.end(), greet), installed.end());
    DruvoPluginError error;
    // The catalogue does list this id, so the refusal comes from the copy already installed and
    // not from a failed look-up.
    EXPECT_FALSE(DruvoPluginCatalog::installPluginWithId("greet", &error));
    EXPECT_EQ(error.localizedDescription(), "plugin already installed; uninstall before reinstalling");
    DruvoPluginManager::uninstall("greet");
    EXPECT_FALSE(fs::exists(temp_ / "config/druvo/plugins/greet"));
}

TEST_F(PluginCatalog, EntriesAsObjectsAndValues) {
    // The C record has plain char pointers, hence the casts. They point at string literals, so
    // nothing may write to or free these fields.
    druvo_plugin_info without_id{nullptr, const_cast<char *>("t"), nullptr, nullptr, nullptr, nullptr};
    // An entry is nothing without its id, so a record lacking one gives no object, just like a
    // null record.
    EXPECT_EQ(DruvoPluginInfo::infoWithCStruct(&without_id), nullptr);
    EXPECT_EQ(DruvoPluginInfo::infoWithCStruct(nullptr), nullptr);
    druvo_plugin_info full{const_cast<char *>("i"), const_cast<char *>("t"), const_cast<char *>("d"),
                           nullptr, const_cast<char *>("h"), const_cast<char *>("r")};
    const auto info = DruvoPluginInfo::infoWithCStruct(&full);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->pluginId, "i");
    EXPECT_EQ(info->pluginDescription, "d");
    EXPECT_EQ(info->author, std::nullopt);

    const Druvo::DruvoPluginInfo a{"i", "t", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    Druvo::DruvoPluginInfo b = a;
    EXPECT_EQ(a, b);
    // Equal values must have equal hashes, or unordered containers would miss them.
    EXPECT_EQ(std::hash<Druvo::DruvoPluginInfo>{}(a), std::hash<Druvo::DruvoPluginInfo>{}(b));
    b.title = std::nullopt;
    // Both values now hold just "i" and "t", so a hash that combined the present texts without
    // their positions would give the same result for them.
    b.description = "t";  // the same text in the next field is another value
    EXPECT_NE(a, b);
    EXPECT_NE(a.hashValue(), b.hashValue());
    b = a;
    // An empty author is not the same as none, in comparison and in the hash alike.
    b.author = "";
    EXPECT_NE(a, b);
    EXPECT_NE(a.hashValue(), b.hashValue());
}

TEST_F(PluginCatalog, FoldersAndTheDefaultCatalogue) {
    // The folder follows XDG_CONFIG_HOME as the fixture set it, which keeps the installations of
    // these tests inside temp_.
    EXPECT_EQ(DruvoPluginManager::globalPluginsDirectory(), (temp_ / "config/druvo/plugins").string());
    EXPECT_EQ(DruvoPluginManager::defaultDirectoryURL(), url("/catalog.json"));
    {
        // With the variable unset the built-in address applies. It is only inspected here, never
        // fetched, and by its parts.
        ScopedEnv no_catalog("DRUVO_PLUGIN_CATALOG_URL", std::nullopt);
        const std::string address = DruvoPluginCatalog::defaultDirectoryURL();
        EXPECT_TRUE(address.starts_with("https://")) << address;
        EXPECT_NE(address.find("/druvo-plugins/"), std::string::npos) << address;
        EXPECT_NE(address.find("/main/"), std::string::npos) << address;
        EXPECT_TRUE(address.ends_with("/druvo-plugins.json")) << address;
    }
    // Both variables have to go, since the configuration folder is by convention looked for under
    // HOME when XDG_CONFIG_HOME is unset. With neither there is no folder to name, and the result
    // is nullopt instead of a relative path.
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(DruvoPluginCatalog::globalPluginsDirectory(), std::nullopt);
    EXPECT_TRUE(DruvoPluginCatalog::installedPluginsWithBaseDirectory("").empty());
}

}  // namespace
