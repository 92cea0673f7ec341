// Installing, removing and listing plugins, and the remote catalogue: all
// offline, with catalogues on a loopback server, repositories cloned from
// bare ones in the test's folder, and fakes on PATH that log their argv.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bare_repository.h"
#include "druvo.h"
#include "engine_test_support.h"
#include "loopback_http_server.h"

namespace {

namespace fs = std::filesystem;
using druvo::testing::CapturedStderr;
using druvo::testing::ScopedEnv;
using druvo::testing::TempDir;

// A file that cannot be opened reads as an empty string, because the iterators over a failed
// stream start at its end. Tests rely on this: a git.log that was never written compares equal to
// "".
std::string read_file(const fs::path &path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), {});
}

// An existing file is overwritten. The temporary stream is destroyed at the end of its statement,
// so the text is flushed and the file closed before the caller goes on to run or read it.
void write_file(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A null catalogue and an empty one both give an empty vector, so a test that must tell them apart
// checks the pointer first.
std::vector<std::string> ids(const druvo_plugin_catalog *catalog) {
    std::vector<std::string> out;
    for (size_t i = 0; catalog != nullptr && i < catalog->count; ++i) {
        // Building a std::string from a null pointer is undefined, so an entry without an id gets
        // a visible marker.
        out.push_back(catalog->plugins[i].id ? catalog->plugins[i].id : "<none>");
    }
    return out;
}

// The catalogue served at /catalog.json is whatever the test puts in body_.
class PluginInstall : public ::testing::Test {
protected:
    // Each test works inside its own temporary folder, so a project plugin folder or a stray file
    // made by a relative path lands there. The body runs after all members are initialised, so
    // temp_ already exists.
    PluginInstall() {
        fs::create_directories(temp_ / "work");
        saved_cwd_ = fs::current_path();
        fs::current_path(temp_ / "work");
    }
    // The old working folder comes back before the members, temp_ among them, are destroyed, so
    // the process is not left standing in a folder that is being deleted.
    ~PluginInstall() override { fs::current_path(saved_cwd_); }

    // The per-user plugin folder, which follows from the XDG_CONFIG_HOME that config_home_ sets to
    // temp_/config.
    fs::path global() const { return temp_ / "config/druvo/plugins"; }
    std::string catalog_url() const { return server_.url("/catalog.json"); }

    // A bare repository holding one plugin.yml; its file:// address.
    std::string bare_repository(const std::string &name, const std::string &manifest) {
        return test_support::bare_plugin_repository(temp_.path(), name, manifest);
    }

    // A `git` on PATH that logs its arguments and fails.
    fs::path fake_git() {
        const fs::path bin = temp_ / "bin";
        // Each argument goes on a line of its own, so an argument with a space still counts as
        // one. The script appends, so a test that looks at a single call has to delete git.log
        // beforehand. Exit status 1 makes every clone fail after its arguments are recorded.
        write_file(bin / "git", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + (temp_ / "git.log").string() +
                                    "'\nexit 1\n");
        fs::permissions(bin / "git", fs::perms::owner_all);
        return bin;
    }

    // Returns the engine's own result, 0 or -1, and leaves its text in message_. Some installs
    // return 0 and still leave a message, as when the hook fails, so tests look at both.
    int install(const std::string &what, bool untrusted, bool hook = true) {
        const druvo_plugin_install_options options{untrusted, hook};
        // Clearing the buffer keeps the message of an earlier install from satisfying the check
        // after this one.
        message_[0] = '\0';
        return druvo_plugin_install(what.c_str(), &options, message_, sizeof message_);
    }

    // The order of these members matters. config_home_ needs temp_, and catalog_ needs the address
    // of a server_ that is already constructed. Destruction goes the other way, so server_, whose
    // handler reads body_, is gone before body_ is.
    TempDir temp_;
    ScopedEnv config_home_{"XDG_CONFIG_HOME", (temp_ / "config").string()};
    std::string body_;
    // The handler captures this and reads body_ when a request comes in, so a test can change the
    // catalogue between fetches without restarting the server. It must do so before it starts the
    // fetch.
    test_support::LoopbackHttpServer server_{[this](int fd, const test_support::SeenRequest &seen) {
        if (seen.path == "/catalog.json") {
            test_support::send_all(fd, test_support::http_answer(200, "application/json", body_));
        } else {
            test_support::send_all(fd, test_support::http_answer(404, "text/plain", "no"));
        }
    }};
    // Points the default catalogue at the loopback server, which is how an install by id finds the
    // entries in body_.
    ScopedEnv catalog_{"DRUVO_PLUGIN_CATALOG_URL", catalog_url()};
    char message_[512] = {};
    fs::path saved_cwd_;
};

// Covers how much of a damaged catalogue is still used: an entry that lacks id or repo is dropped
// on its own, while a body that ends early gives no catalogue at all, even if complete entries
// came before the cut.
TEST_F(PluginInstall, CatalogueParsing) {
    struct Case {
        const char *what;
        std::string body;
        // An empty vector expects a catalogue with no entries, which is a success; nullopt expects
        // a null pointer, which is a failure.
        std::optional<std::vector<std::string>> ids;  // nothing: no catalogue
    };
    // In the first case "norepo" and the entry without an id vanish, and b, a, c keep the order of
    // the text instead of being sorted. In the last case the number 3 ends the reading, so "a" is
    // kept, "b" is lost and the fetch still succeeds.
    const Case cases[] = {
        {"three in order, one without repo",
         R"({"plugins": [ {"id": "b", "repo": "r1"}, {"id": "a", "repo": "r2"},
            {"id": "norepo"}, {"repo": "noid"} ,{"id": "c", "repo": "r3"} ]})",
         std::vector<std::string>{"b", "a", "c"}},
        {"empty array", R"({"plugins": []})", std::vector<std::string>{}},
        {"no plugins key", R"({"filters": []})", std::nullopt},
        {"object not closed", R"({"plugins": [{"id": "a", "repo": "r"}, {"id": "b", "re)",
         std::nullopt},
        {"array not closed", R"({"plugins": [{"id": "a", "repo": "r"}, )", std::nullopt},
        {"no array", R"({"plugins": )", std::nullopt},
        {"not an object ends the array", R"({"plugins": [{"id": "a", "repo": "r"}, 3, {"id": "b", "repo": "r"}]})",
         std::vector<std::string>{"a"}},
    };
    for (const Case &c : cases) {
        body_ = c.body;
        // A new capture for each case, so the exact comparisons below see only the output of this
        // fetch.
        CapturedStderr err;
        druvo_plugin_catalog *catalog = druvo_plugin_catalog_fetch_url(catalog_url().c_str());
        if (c.ids) {
            ASSERT_NE(catalog, nullptr) << c.what;
            EXPECT_EQ(ids(catalog), *c.ids) << c.what;
        } else {
            EXPECT_EQ(catalog, nullptr) << c.what;
        }
        // Also reached with a null catalogue in the failing cases, so the free function has to
        // accept null.
        druvo_plugin_catalog_free(catalog);
        if (std::string(c.what) == "no plugins key") {
            EXPECT_EQ(err.text(), "Error: plugin directory JSON missing \"plugins\" key.\n");
        }
        // A catalogue cut off in transfer says so, and where.
        const std::string what = c.what;
        // Offsets count from 0 and name the place where the unclosed part begins. Here the array
        // opens at byte 12, the first object fills bytes 13 to 36, and the second one, which never
        // closes, opens at byte 39 of 54. In the next case the array itself is open, hence 12, and
        // without any array the offset is that of the key's opening quote, 1.
        if (what == "object not closed") {
            EXPECT_EQ(err.text(),
                      "Error: plugin directory JSON is cut off: an object is not closed, from byte "
                      "offset 39 (54 bytes read).\n");
        } else if (what == "array not closed") {
            EXPECT_EQ(err.text(),
                      "Error: plugin directory JSON is cut off: the array is not closed, from byte "
                      "offset 12 (39 bytes read).\n");
        } else if (what == "no array") {
            EXPECT_EQ(err.text(),
                      "Error: plugin directory JSON is cut off: the array after the key is "
                      "missing, from byte offset 1 (12 bytes read).\n");
        }
    }

    // One entry with several odd fields. The title's value stands on the next line and the author
    // is a number, so both come back null, while a tab before the homepage's value does no harm.
    // The braces inside the description must not be taken for the end of the object.
    body_ = "{\"plugins\": [{\"id\": \"x\", \"title\":\n \"later\", \"description\": \"say \\\"hi\\\" {}\","
            " \"author\": 7, \"repo\": \"r\", \"homepage\":\t\"h\"}]}";
    // The default fetch takes its address from DRUVO_PLUGIN_CATALOG_URL, set by the fixture.
    druvo_plugin_catalog *catalog = druvo_plugin_catalog_fetch_default();
    ASSERT_NE(catalog, nullptr);
    ASSERT_EQ(catalog->count, 1u);
    const druvo_plugin_info &info = catalog->plugins[0];
    EXPECT_EQ(info.title, nullptr);
    // Escapes are passed on as written: the backslashes before the quotes are still in the value.
    EXPECT_STREQ(info.description, "say \\\"hi\\\" {}");
    EXPECT_EQ(info.author, nullptr);
    EXPECT_STREQ(info.homepage, "h");
    druvo_plugin_catalog_free(catalog);

    body_ = R"({"filters": [{"id": "f", "repo": "r"}]})";
    // The filters directory has the same entry format under the key "filters", the very key that
    // makes the plugin fetch above fail.
    druvo_remote_plugin_list *filters = druvo_remote_fetch_filters_directory(catalog_url().c_str());
    ASSERT_NE(filters, nullptr);
    EXPECT_STREQ(druvo_remote_plugin_repo(druvo_remote_find_plugin(filters, "f")), "r");
    EXPECT_EQ(druvo_remote_find_plugin(filters, "g"), nullptr);
    druvo_remote_free_plugins(filters);
}

// Every failure gives a null catalogue. The cases run from an HTTP error through refused addresses
// to a curl that cannot be started.
TEST_F(PluginInstall, FetchFailuresAreReported) {
    CapturedStderr err;
    // The server answers 404 to any path but /catalog.json, and curl reports such an answer as
    // exit status 22 when told to fail on HTTP errors.
    EXPECT_EQ(druvo_plugin_catalog_fetch_url(server_.url("/missing").c_str()), nullptr);
    // curl says why on its own line first.
    EXPECT_TRUE(err.text().ends_with("\nError: curl exited with status 22 while fetching plugin directory.\n"));
    EXPECT_EQ(druvo_plugin_catalog_fetch_url(""), nullptr);
    EXPECT_EQ(druvo_remote_fetch_json("http://127.0.0.1/$(touch x)"), nullptr);
    // PATH now names a folder that does not exist, so curl cannot be found. This has to come after
    // the fetch that needs a real curl.
    ScopedEnv no_path("PATH", (temp_ / "empty").string());
    // A second capture, so the exact comparison below is not mixed with what the earlier failures
    // printed.
    CapturedStderr missing;
    EXPECT_EQ(druvo_plugin_catalog_fetch_url(catalog_url().c_str()), nullptr);
    EXPECT_EQ(missing.text(), "Error: failed to run curl. Is it installed?\n");
}

TEST_F(PluginInstall, FetchIsBoundedBySize) {
    test_support::LoopbackHttpServer endless([](int fd, const test_support::SeenRequest &) {
        // There is no Content-Length and the array is never closed, so nothing in the answer tells
        // the client when to stop.
        test_support::send_all(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{\"plugins\": [");
        const std::string chunk(1 << 16, ' ');
        // Sends 64 KiB of spaces at a time until sending fails, which happens once the client has
        // hung up. The fetch therefore has to give up by itself; if it did not, this test would
        // hang.
        while (test_support::send_all(fd, chunk)) {
        }
    });
    CapturedStderr err;
    EXPECT_EQ(druvo_plugin_catalog_fetch_url(endless.url("/").c_str()), nullptr);
}

// The extractor works on the raw text of one object. It returns the characters between the quotes
// without decoding them, or null when there is no complete string value for the key.
TEST(PluginCatalogText, ExtractString) {
    struct Case {
        const char *object, *key, *value;
    };
    // In the second case the result has four characters: a, backslash, quote, b. Spaces and tabs
    // around the colon are accepted, a line break is not. In the case with "name", the first "id"
    // is a value and not a key, so the search has to go on to the second.
    const Case cases[] = {
        {R"({"id": "a"})", "id", "a"},
        {R"({"id" :	"a\"b"})", "id", "a\\\"b"},
        {R"({"title":
"x"})", "title", nullptr},
        {R"({"id": 12})", "id", nullptr},
        {R"({"id": "open)", "id", nullptr},
        {R"({"name": "id", "id": "second"})", "id", "second"},
        {R"({"other": "x"})", "id", nullptr},
    };
    for (const Case &c : cases) {
        char *value = druvo_remote_extract_string(c.object, c.key);
        if (c.value == nullptr) {
            EXPECT_EQ(value, nullptr) << c.object;
        } else {
            EXPECT_STREQ(value, c.value) << c.object;
        }
        // Runs for the null results too, so it must accept null.
        druvo_free_string(value);
    }
}

TEST_F(PluginInstall, InstallByCatalogueIdThenUninstall) {
    const std::string repo = bare_repository("hello", "---\nid: hello\ntitle: Hello\n");
    body_ = R"({"plugins": [{"id": "hello", "title": "Hello", "repo": ")" + repo + R"("}]})";
    // No permission for untrusted repositories is needed here, because the address comes from the
    // catalogue and not from the caller.
    EXPECT_EQ(install("hello", false), 0) << message_;
    EXPECT_EQ(std::string(message_), "");
    EXPECT_TRUE(fs::exists(global() / "hello/plugin.yml"));
    // The second install stops before cloning: the repository is gone.
    fs::remove_all(temp_ / "bare");
    // Had the install tried to clone, the message would be "git clone failed"; the one expected
    // shows that the existing folder was noticed first.
    EXPECT_EQ(install("hello", false), -1);
    EXPECT_STREQ(message_, "plugin already installed; uninstall before reinstalling");

    EXPECT_EQ(druvo_plugin_uninstall("hello", message_, sizeof message_), 0);
    EXPECT_FALSE(fs::exists(global() / "hello"));
    // Uninstalling twice is an error and not a silent success.
    EXPECT_EQ(druvo_plugin_uninstall("hello", message_, sizeof message_), -1);
    EXPECT_STREQ(message_, "plugin is not installed");
}

// The manifest's id names the plugin everywhere: its folder, the listing and
// uninstall, whatever the catalogue calls it.
TEST_F(PluginInstall, ACatalogueIdOtherThanTheManifestsGivesOneName) {
    const std::string repo = bare_repository("good", "---\nid: goodplug\ntitle: Good\n");
    body_ = R"({"plugins": [{"id": "nl", "repo": ")" + repo + R"("}]})";
    // The clone goes into .druvo_install_nl, named after the argument, and ends up in goodplug
    // once the manifest has been read. Neither the temporary folder nor one called nl may remain.
    EXPECT_EQ(install("nl", false), 0) << message_;
    EXPECT_TRUE(fs::exists(global() / "goodplug/plugin.yml"));
    EXPECT_FALSE(fs::exists(global() / "nl"));
    EXPECT_FALSE(fs::exists(global() / ".druvo_install_nl"));
    // The fields are the base directory, whether to read project folders, and whether to read the
    // user's folder.
    const druvo_plugin_list_options user_only{nullptr, false, true};
    druvo_plugin_catalog *catalog = druvo_plugins_list_installed(&user_only);
    EXPECT_EQ(ids(catalog), std::vector<std::string>{"goodplug"});
    druvo_plugin_catalog_free(catalog);
    // There is no folder called nl to collide with, so the clash shows only after the manifest's
    // id is known. The repository must still exist at this point, unlike in the test before.
    EXPECT_EQ(install("nl", false), -1);
    EXPECT_STREQ(message_, "plugin already installed; uninstall before reinstalling");
    EXPECT_EQ(druvo_plugin_uninstall("goodplug", message_, sizeof message_), 0) << message_;
    EXPECT_FALSE(fs::exists(global() / "goodplug"));
}

// A hook that overruns does not undo the install: the result is 0, the plugin stays in place and
// the message tells what happened.
TEST_F(PluginInstall, HookThatRunsTooLongIsStoppedAndSaysSo) {
    ScopedEnv limit("DRUVO_POST_INSTALL_TIMEOUT_MS", "300");
    const std::string repo = bare_repository("slow", "---\nid: slow\npost_install: sleep 300\n");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(install(repo, true), 0);
    // The hook would sleep for 300 seconds and its limit is 300 ms. A bound of 60 seconds leaves
    // room for a slow machine and still proves that the sleep was cut short.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_STREQ(message_,
                 "post-install hook for 'slow' was stopped after 300 ms, the time limit of "
                 "post-install hooks");
    EXPECT_TRUE(fs::exists(global() / "slow/plugin.yml"));
}

TEST_F(PluginInstall, InstallByRepositoryTwice) {
    // The repository is called tool and its manifest says my-tool, so the temporary folder is
    // .druvo_install_tool while the installed one is my-tool.
    const std::string repo = bare_repository("tool", "---\nid: my-tool\n");
    EXPECT_EQ(install(repo, false), -1);
    EXPECT_STREQ(message_, "untrusted repository install requires allow_untrusted_repo");
    EXPECT_EQ(install(repo, true), 0) << message_;
    EXPECT_TRUE(fs::exists(global() / "my-tool/plugin.yml"));
    // A clone left by a killed install does not stop the next one.
    fs::create_directories(global() / ".druvo_install_tool/junk");
    // git refuses to clone into a folder that is not empty, so the leftover must be cleared first.
    // Reaching "already installed" proves that the clone worked, since the id my-tool is known
    // only from the cloned manifest.
    EXPECT_EQ(install(repo, true), -1);
    EXPECT_STREQ(message_, "plugin already installed; uninstall before reinstalling");
    EXPECT_FALSE(fs::exists(global() / ".druvo_install_tool"));
    EXPECT_EQ(install("file:///nowhere/none.git", true), -1);
    EXPECT_STREQ(message_, "git clone failed");
    // A failed clone leaves no temporary folder behind either.
    EXPECT_FALSE(fs::exists(global() / ".druvo_install_none"));
}

TEST_F(PluginInstall, IdFromRepositoryNameAndPostInstallHook) {
    // Without an id in the manifest, the name of the repository becomes the id.
    const std::string repo = bare_repository(
        "named", "---\ntitle: no id\npost_install: 'pwd > where.txt; exit 1'\n");
    EXPECT_EQ(install(repo, true), 0);
    // The number is the raw wait status, which holds the exit code in its high byte: exit 1 gives
    // 1 * 256 = 256. The install itself still counts as done.
    EXPECT_STREQ(message_, "post-install hook for 'named' exited with status 256");
    // The hook runs in the final folder and not in the temporary clone, so paths it records stay
    // valid.
    EXPECT_EQ(read_file(global() / "named/where.txt"), (global() / "named").string() + "\n");
    // The folder has to go, or the next install would stop at "already installed" and say nothing
    // about the hook switch.
    fs::remove_all(global() / "named");
    EXPECT_EQ(install(repo, true, false), 0);
    EXPECT_STREQ(message_, "");
    EXPECT_FALSE(fs::exists(global() / "named/where.txt"));
}

TEST_F(PluginInstall, ArgumentsAreClassifiedBeforeAnythingRuns) {
    // The fake comes first and the rest of PATH stays, because curl and the tools used by the
    // script are still needed.
    ScopedEnv path("PATH", fake_git().string() + ":" + std::getenv("PATH"));
    body_ = R"({"plugins": []})";
    struct Case {
        const char *argument;
        bool untrusted;
        const char *message;
        // The address and the name of the temporary folder, separated by a bar.
        const char *git_argv;  // what git was asked, or "" for nothing
    };
    const std::string target = global().string();
    // A slash between two names makes the argument a repository, and so does git@; a slash at
    // either end does not, so "/name" is looked up in the catalogue, which is empty. Short names
    // get git.example.org and ".git", an address on that host gets only ".git", and other hosts
    // are left as they are. The last three contain characters a shell would act on: they report a
    // failed clone although git is never started.
    const Case cases[] = {
        {"", true, "plugin id or repository URL is required", ""},
        {"owner/name", false, "untrusted repository install requires allow_untrusted_repo", ""},
        {"git@host:x", false, "untrusted repository install requires allow_untrusted_repo", ""},
        {"owner/name", true, "git clone failed", "https://git.example.org/owner/name.git|.druvo_install_name"},
        {"https://git.example.org/o/p", true, "git clone failed", "https://git.example.org/o/p.git|.druvo_install_p"},
        {"https://other.example.com/o/p", true, "git clone failed", "https://other.example.com/o/p|.druvo_install_p"},
        {"/name", false, "plugin not found in directory", ""},
        {"name/", false, "plugin not found in directory", ""},
        {"../victim", false, "untrusted repository install requires allow_untrusted_repo", ""},
        {"../victim", true, "git clone failed", "https://git.example.org/../victim.git|.druvo_install_victim"},
        {"..", false, "plugin not found in directory", ""},
        {"x$(touch pwned)", true, "plugin not found in directory", ""},
        {"file:///tmp/a$(touch pwned).git", true, "git clone failed", ""},
        {"https://h/`touch pwned`", true, "git clone failed", ""},
        {"https://h/a\"b", true, "git clone failed", ""},
    };
    for (const Case &c : cases) {
        // The log only grows, so the lines of the case before must go.
        fs::remove(temp_ / "git.log");
        EXPECT_EQ(install(c.argument, c.untrusted), -1) << c.argument;
        EXPECT_STREQ(message_, c.message) << c.argument;
        std::string logged = read_file(temp_ / "git.log");
        std::string expected;
        if (c.git_argv[0] != '\0') {
            const std::string argv = c.git_argv;
            const auto bar = argv.find('|');
            expected = "clone\n--quiet\n--\n" + argv.substr(0, bar) + "\n" + target + "/" +
                       argv.substr(bar + 1) + "\n";
        }
        EXPECT_EQ(logged, expected) << c.argument;
    }
    // Had any argument been run by a shell, touch would have made this file in the working folder.
    EXPECT_FALSE(fs::exists(temp_ / "work/pwned"));
    EXPECT_FALSE(fs::exists(temp_ / "victim"));

    // A catalogue entry whose repository would reach a shell is not used.
    body_ = R"j({"plugins": [{"id": "bad", "repo": "x$(touch pwned)"}]})j";
    EXPECT_EQ(install("bad", false), -1);
    EXPECT_STREQ(message_, "plugin not found in directory");
    // The last case of the loop expects no call to git, so no log exists here. A case added after
    // it that does reach git would need the log removed first.
    EXPECT_EQ(read_file(temp_ / "git.log"), "");
}

// The clone succeeds here, so the refusal comes from the id in the manifest. Nothing may appear
// one level above the plugin folder, and the temporary clone is removed.
TEST_F(PluginInstall, RepositoryIdsThatNameNoFolderAreRefused) {
    const std::string repo = bare_repository("climb", "---\nid: ../victim\n");
    EXPECT_EQ(install(repo, true), -1);
    EXPECT_STREQ(message_, "could not determine plugin id from repository");
    EXPECT_FALSE(fs::exists(global().parent_path() / "victim"));
    EXPECT_FALSE(fs::exists(global() / ".druvo_install_climb"));
}

TEST_F(PluginInstall, UninstallRefusals) {
    // This is where "../victim" leads from the plugin folder. It has to exist, or "not installed"
    // would be true for the wrong reason.
    fs::create_directories(temp_ / "config/druvo/victim");
    // A plain file in the plugin folder is not a plugin and must survive an uninstall by its name.
    write_file(global() / "plain", "not a folder");
    struct Case {
        const char *id;
        const char *message;
    };
    for (const Case &c : {Case{"", "plugin id is required"}, Case{"plain", "plugin is not installed"},
                          Case{"../victim", "plugin is not installed"},
                          Case{"..", "plugin is not installed"}}) {
        EXPECT_EQ(druvo_plugin_uninstall(c.id, message_, sizeof message_), -1) << c.id;
        EXPECT_STREQ(message_, c.message) << c.id;
    }
    EXPECT_TRUE(fs::exists(temp_ / "config/druvo/victim"));
    EXPECT_TRUE(fs::exists(global() / "plain"));
}

TEST_F(PluginInstall, WithoutAHomeThereIsNoPluginFolder) {
    // An empty XDG_CONFIG_HOME counts as unset, so the folder then depends on HOME alone.
    ScopedEnv config("XDG_CONFIG_HOME", "");
    ScopedEnv home("HOME", std::nullopt);
    char buffer[64];
    EXPECT_EQ(druvo_plugin_global_directory(buffer, sizeof buffer), -1);
    EXPECT_EQ(install("x", true), -1);
    EXPECT_STREQ(message_, "HOME not set; cannot determine plugin directory");
    EXPECT_EQ(druvo_plugin_uninstall("x", message_, sizeof message_), -1);
    EXPECT_STREQ(message_, "HOME not set; cannot determine plugin directory");

    // XDG_CONFIG_HOME is still empty, so the path is built from HOME. It takes 35 characters and a
    // terminator, which fits the 64 bytes of the buffer.
    ScopedEnv real_home("HOME", "/home/someone");
    ASSERT_EQ(druvo_plugin_global_directory(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "/home/someone/.config/druvo/plugins");
    EXPECT_EQ(druvo_plugin_global_directory(nullptr, 10), -1);
    EXPECT_EQ(druvo_plugin_global_directory(buffer, 0), -1);
}

// Folders are read in the order working folder, base directory, user. The first plugin with an id
// hides later ones, so "shared" is listed once, with the project's title.
TEST_F(PluginInstall, ListingReadsProjectThenUserFolders) {
    const fs::path base = temp_ / "base";
    write_file(temp_ / "work/.druvo/plugins/first/plugin.yml", "---\nid: shared\ntitle: Project\n");
    // There is no id, so the folder's name, b, is used, and the ending .yaml is accepted as well
    // as .yml.
    write_file(base / ".druvo/plugins/b/plugin.yaml", "---\ntitle: Base\nauthor: A\nrepo: r\n");
    write_file(global() / "g/plugin.yml", "---\nid: shared\ntitle: User\n");
    write_file(global() / "h/plugin.yml", "---\ndescription: D\nhomepage: H\n");
    // Neither this folder, whose name starts with a dot, nor the one below without a manifest may
    // be listed.
    write_file(global() / ".hidden/plugin.yml", "---\nid: hidden\n");
    write_file(global() / "empty/readme", "x");
    const druvo_plugin_list_options options{base.c_str(), true, true};
    druvo_plugin_catalog *catalog = druvo_plugins_list_installed(&options);
    ASSERT_NE(catalog, nullptr);
    std::vector<std::string> listed = ids(catalog);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0], "shared");
    EXPECT_STREQ(catalog->plugins[0].title, "Project");
    EXPECT_EQ(listed[1], "b");
    EXPECT_STREQ(catalog->plugins[1].author, "A");
    // The manifest does have a repo key, but the listing leaves the field null.
    EXPECT_EQ(catalog->plugins[1].repo, nullptr);
    EXPECT_EQ(listed[2], "h");
    EXPECT_STREQ(catalog->plugins[2].homepage, "H");
    druvo_plugin_catalog_free(catalog);

    const druvo_plugin_list_options user_only{nullptr, false, true};
    catalog = druvo_plugins_list_installed(&user_only);
    std::vector<std::string> user = ids(catalog);
    // Entries of one folder are sorted before comparing, so the test does not depend on the order
    // in which they are read. Above, the user folder adds only h, so no order can show there.
    std::sort(user.begin(), user.end());
    // With the project folders left out, the user's own "shared" is no longer hidden.
    EXPECT_EQ(user, (std::vector<std::string>{"h", "shared"}));
    druvo_plugin_catalog_free(catalog);
}

TEST(PluginPrinting, EntriesAndTheEmptyList) {
    // The entries are chained by their last field, so the second has to exist before the first.
    // They live on the stack with literals as text, so they must not go to
    // druvo_remote_free_plugins.
    druvo_remote_plugin_entry second{const_cast<char *>("two"), nullptr, nullptr, nullptr, nullptr,
                                     const_cast<char *>("r2"), nullptr};
    druvo_remote_plugin_entry first{const_cast<char *>("one"), const_cast<char *>("One"),
                                    const_cast<char *>("Does one thing"), const_cast<char *>("Ann"),
                                    const_cast<char *>("https://h"), const_cast<char *>("r1"), &second};
    druvo_remote_plugin_list list{&first, 2};
    ::testing::internal::CaptureStdout();
    druvo_remote_print_plugins(&list);
    // The id is padded to 20 columns. A missing title is replaced by the id, and the repo line
    // appears only where there is no homepage.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "one                  - One  (author: Ann)\n    Does one thing\n    homepage: https://h\n"
              "two                  - two\n    repo: r2\n");
    const char *excluded[] = {"one"};
    ::testing::internal::CaptureStdout();
    druvo_remote_print_plugins_filtered(&list, excluded, 1, "filters");
    // The excluded id is left out completely, including its indented lines.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "two                  - two\n    repo: r2\n");

    // Catalogue text reaches the terminal without its control bytes.
    druvo_remote_plugin_entry hostile{const_cast<char *>("h\x1b]0;x\x07"),
                                      const_cast<char *>("T\x1b[2J\x07itle"),
                                      const_cast<char *>("d\r\ne\xC2\x9B" "1m"), nullptr,
                                      nullptr, const_cast<char *>("r\x08"), nullptr};
    druvo_remote_plugin_list hostile_list{&hostile, 1};
    ::testing::internal::CaptureStdout();
    druvo_remote_print_plugins(&hostile_list);
    // Only the control bytes go, so the printable rest of a sequence stays: "]0;x" from the id,
    // "[2J" from the title. C2 9B is one control character in UTF-8 and goes as a whole. The id is
    // padded by its cleaned length: 5 characters and 15 spaces, then the separator.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "h]0;x                - T[2Jitle\n    de1m\n    repo: r\n");

    druvo_remote_plugin_list empty{nullptr, 0};
    CapturedStderr err;
    // The last argument is the noun used in the message, and a null exclusion list is accepted
    // with a count of 0.
    druvo_remote_print_plugins_filtered(&empty, nullptr, 0, "filters");
    druvo_remote_print_plugins(&empty);
    EXPECT_EQ(err.text(), "No filters found in remote directory.\nNo plugins found in remote directory.\n");
}

}  // namespace
