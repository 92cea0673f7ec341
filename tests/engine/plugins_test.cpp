// Plugins: manifests from the project, git and per-user folders, in-process
// callbacks, regular-expression and command plugins, and their place in the
// conversion.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "druvo.h"
#include "engine_test_support.h"

namespace {

namespace fs = std::filesystem;
using druvo::testing::CapturedStderr;
using druvo::testing::ScopedEnv;
using druvo::testing::TempDir;

// Takes over the engine's string and frees it. Null becomes "<NULL>", which keeps "no change"
// apart from an empty result, a difference several tests depend on.
std::string take(char *text) {
    if (text == nullptr) return "<NULL>";
    std::string copy = text;
    druvo_free_string(text);
    return copy;
}

// A project folder as the working folder, and a per-user configuration of
// its own; the working folder is put back afterwards.
class Plugins : public ::testing::Test {
protected:
    // The project folder must exist before it can become the working folder. Both option flags are
    // needed for manifests to be read from folders; tests switch them off one by one.
    Plugins() {
        fs::create_directories(project());
        saved_cwd_ = fs::current_path();
        fs::current_path(project());
        options_.enable_plugins = true;
        options_.load_plugin_directories = true;
    }
    ~Plugins() override { fs::current_path(saved_cwd_); }

    fs::path project() const { return temp_ / "project"; }
    fs::path config() const { return temp_ / "config"; }
    fs::path project_plugins() const { return project() / ".druvo/plugins"; }
    fs::path user_plugins() const { return config() / "druvo/plugins"; }

    void write(const fs::path &path, const std::string &text) const {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // A pre_parse regular-expression plugin in its own subfolder.
    void regex_plugin(const fs::path &folder, const std::string &id, const std::string &pattern,
                      const std::string &replacement, std::optional<int> priority = {}) const {
        // Pattern and replacement go between single quotes in the manifest, so backslashes and $
        // need no escaping, but a single quote in either would end the value early.
        std::string manifest = "---\nid: " + id + "\nphase: pre_parse\npattern: '" + pattern +
                               "'\nreplacement: '" + replacement + "'\n";
        // Without a priority the key is left out, so the engine's default applies.
        if (priority) manifest += "priority: " + std::to_string(*priority) + "\n";
        write(folder / id / "plugin.yml", manifest);
    }
    // Loads a new manager on each call, so manifests and options changed between two calls take
    // effect. The three outcomes stay distinct: "<no manager>" when nothing was loaded, "<NULL>"
    // when the text was left alone, and otherwise the new text.
    std::string run(int phase, const std::string &text) {
        druvo_plugin_manager *manager = druvo_plugins_load(&options_);
        if (manager == nullptr) return "<no manager>";
        std::string result = take(druvo_plugins_run_text_phase(manager, phase, text.c_str(), &options_));
        druvo_plugins_free(manager);
        return result;
    }

    // temp_ has to be declared before config_home_, whose initialiser builds its path from it.
    TempDir temp_;
    ScopedEnv config_home_{"XDG_CONFIG_HOME", config().string()};
    // Both variables are cleared so that a profiling setting in the developer's shell cannot add
    // lines to the stderr that some tests compare exactly.
    ScopedEnv profile_{"DRUVO_PROFILE", std::nullopt};
    ScopedEnv profile_plugins_{"DRUVO_PROFILE_PLUGINS", std::nullopt};
    druvo_options options_ = druvo_options_default();
    fs::path saved_cwd_;
};

// Puts a c in front of END, so "END" becomes "cEND". Null means that nothing changed. The
// regular-expression plugins in these tests insert their letters at the same spot, so the letters
// before END record who ran, in order from left to right.
char *callback_c(const char *text, const char *, int, const druvo_options *) {
    std::string out = text;
    const auto at = out.find("END");
    if (at == std::string::npos) return nullptr;
    out.insert(at, "c");
    // The result is a separate heap block including the terminator, since out is gone when the
    // function returns. Ownership passes to the caller.
    char *copy = static_cast<char *>(std::malloc(out.size() + 1));
    std::memcpy(copy, out.c_str(), out.size() + 1);
    return copy;
}

void register_dup(druvo_plugin_manager *manager, const druvo_options *) {
    druvo_plugin_register(manager, "dup", DRUVO_PLUGIN_PRE_PARSE, callback_c);
}

// Three plugins share the id dup, each with its own letter. A single letter in the result shows
// that the others were dropped; if two had been kept, two letters would appear. The callback beats
// the project, and the project beats the user.
TEST_F(Plugins, FirstFolderWithAnIdWins) {
    regex_plugin(user_plugins(), "dup", "END", "uEND");
    EXPECT_EQ(run(1, "END"), "uEND");
    regex_plugin(project_plugins(), "dup", "END", "pEND");
    EXPECT_EQ(run(1, "END"), "pEND");
    options_.plugin_register_callback = register_dup;
    EXPECT_EQ(run(1, "END"), "cEND");
    // Without folder loading only the callback's plugin is there.
    options_.plugin_register_callback = nullptr;
    options_.load_plugin_directories = false;
    // Null is also the answer when plugins are enabled but none was found.
    EXPECT_EQ(druvo_plugins_load(&options_), nullptr);
    // The main switch wins: folder loading is on again, yet nothing is loaded.
    options_.enable_plugins = false;
    options_.load_plugin_directories = true;
    EXPECT_EQ(druvo_plugins_load(&options_), nullptr);
}

TEST_F(Plugins, BaseDirectoryAndGitTopLevelAreProjectFolders) {
    const fs::path base = temp_ / "base";
    regex_plugin(base / ".druvo/plugins", "from-base", "END", "bEND");
    // The option holds a pointer into base, so base has to live for as long as the option is set.
    options_.base_directory = base.c_str();
    EXPECT_EQ(run(1, "END"), "bEND");
    // Cleared so that the plugin from the base directory cannot take part in the second half.
    options_.base_directory = nullptr;

    // Makes the project folder the top level of a git repository.
    ASSERT_EQ(std::system("git init -q . 2>/dev/null"), 0);
    regex_plugin(project_plugins(), "from-top", "END", "tEND");
    fs::create_directories(project() / "sub");
    // The subfolder has no plugin folder of its own, so the plugin can be found only by way of the
    // git top level.
    fs::current_path(project() / "sub");
    EXPECT_EQ(run(1, "END"), "tEND");
}

TEST_F(Plugins, RunInPriorityThenIdOrderWithCallbacksFirst) {
    regex_plugin(project_plugins(), "b", "END", "bEND", 10);
    regex_plugin(project_plugins(), "z", "END", "zEND", 5);
    regex_plugin(project_plugins(), "a", "END", "aEND", 10);
    // Lower priority runs first, and equal priorities go by id. Traced: z with 5 gives "zEND",
    // then a and b, both with 10, give "zaEND" and "zabEND". The files are written in another
    // order to show that it does not count.
    EXPECT_EQ(run(1, "END"), "zabEND");
    options_.plugin_register_callback = [](druvo_plugin_manager *manager, const druvo_options *) {
        druvo_plugin_register(manager, "last-by-id", DRUVO_PLUGIN_PRE_PARSE, callback_c);
    };
    // The callback's plugin runs before all manifests, even though its id sorts after a and b.
    EXPECT_EQ(run(1, "END"), "czabEND");
}

TEST_F(Plugins, ManifestsThatAreNotPluginsAreSkipped) {
    struct Case {
        const char *what;
        const char *path;
        const char *manifest;
    };
    // Each manifest would load but for the one thing named in its first field. As it is alone in
    // the folder, a skipped manifest means no manager at all.
    const Case cases[] = {
        {"no leading ---", "p/plugin.yml", "id: p\nphase: pre_parse\npattern: E\nreplacement: X\n"},
        {"phase inline", "p/plugin.yml", "---\nid: p\nphase: inline\npattern: E\nreplacement: X\n"},
        {"no phase", "p/plugin.yml", "---\nid: p\npattern: E\nreplacement: X\n"},
        {"bad pattern", "p/plugin.yml", "---\nid: p\nphase: pre_parse\npattern: '(E'\nreplacement: X\n"},
        {"dot folder", ".p/plugin.yml", "---\nid: p\nphase: pre_parse\npattern: E\nreplacement: X\n"},
        {"other extension", "p.txt", "---\nid: p\nphase: pre_parse\npattern: E\nreplacement: X\n"},
        {"id naming a parent", "p/plugin.yml", "---\nid: ../up\nphase: pre_parse\npattern: E\nreplacement: X\n"},
        {"bundle entry without id", "b.yml", "---\nphase: pre_parse\nbundle:\n  - pattern: E\n    replacement: X\n"},
    };
    for (const Case &c : cases) {
        // Several cases use the same path and others do not, so the folder is emptied to keep the
        // last manifest from being loaded again.
        fs::remove_all(project_plugins());
        write(project_plugins() / c.path, c.manifest);
        EXPECT_EQ(druvo_plugins_load(&options_), nullptr) << c.what;
    }
    EXPECT_FALSE(fs::exists(config() / "druvo/support/up"));
    // The same manifest well formed loads.
    fs::remove_all(project_plugins());
    // A manifest may also lie directly in the plugin folder, and here it needs no id key.
    write(project_plugins() / "p.yaml", "---\nphase: pre_parse\npattern: E\nreplacement: X\n");
    EXPECT_EQ(run(1, "E"), "X");
}

TEST_F(Plugins, BundleEntriesInheritTheManifestsKeys) {
    write(project_plugins() / "set.yml",
          "---\nphase: pre_parse\nreplacement: '[$0]'\nbundle:\n"
          "  - id: one\n    pattern: 'a+'\n"
          "  - id: two\n    pattern: 'b'\n    replacement: '<$0>'\n    priority: 5\n");
    // Entry one has no replacement and takes '[$0]' from the manifest; entry two brings its own.
    // $0 is the whole match, so "aa" becomes "[aa]" and "b" becomes "<b>". The patterns match
    // different letters, so the result is the same in either order.
    EXPECT_EQ(run(1, "aab"), "[aa]<b>");
}

TEST_F(Plugins, RegularExpressionReplacements) {
    struct Case {
        const char *pattern, *replacement, *flags, *input, *expected;
    };
    // "$x$" names no group and stays as it is, whereas $9 does name one that does not exist and
    // becomes empty, as does a group that took no part in the match. "x*" matches the empty text
    // before each letter and at the end, giving four dashes. "^a" matches once only: the text
    // after a replacement does not count as a new start.
    const Case cases[] = {
        {"([a-z]+)-([a-z]+)", "$2-$1", "", "left-right and up-down", "right-left and down-up"},
        {"cost", "$x$", "", "cost", "$x$"},
        {"(a)|(b)", "[$1$2$9]", "", "ab", "[a][b]"},
        {"x*", "-", "", "abc", "-a-b-c-"},
        {"zzz", "y", "", "abc", "<NULL>"},
        {"HELLO", "bye", "i", "hello Hello", "bye bye"},
        {"^a", "b", "", "aaa", "baa"},
    };
    for (const Case &c : cases) {
        fs::remove_all(project_plugins());
        write(project_plugins() / "r.yml", std::string("---\nphase: pre_parse\npattern: '") +
                                               c.pattern + "'\nreplacement: '" + c.replacement +
                                               "'\nflags: '" + c.flags + "'\n");
        EXPECT_EQ(run(1, c.input), c.expected) << c.pattern;
    }
}

TEST_F(Plugins, OnlyPhasesOneAndEightRun) {
    regex_plugin(project_plugins(), "p", "a", "b");
    // Phase 8 belongs in this list because the plugin is registered for pre_parse alone. The other
    // numbers have no text phase to run.
    for (int phase : {0, 2, 3, 4, 8}) EXPECT_EQ(run(phase, "a"), "<NULL>") << phase;
    EXPECT_EQ(run(1, "a"), "b");
}

TEST(PluginRegister, ListChoiceAndDuplicates) {
    druvo_options options = druvo_options_default();
    options.enable_plugins = true;
    options.load_plugin_directories = false;
    options.plugin_register_callback = [](druvo_plugin_manager *manager, const druvo_options *) {
        // The checks run inside druvo_plugins_load, which calls this function. With both bits set,
        // the plugin is put on the pre_parse list only.
        EXPECT_TRUE(druvo_plugin_register(manager, "both", DRUVO_PLUGIN_PRE_PARSE | DRUVO_PLUGIN_POST_RENDER,
                                          callback_c));
        // An id may appear once on a list. The last call succeeds with the same id because it goes
        // to the post_render list, where "both" is not yet present.
        EXPECT_FALSE(druvo_plugin_register(manager, "both", DRUVO_PLUGIN_PRE_PARSE, callback_c));
        EXPECT_FALSE(druvo_plugin_register(manager, "block", DRUVO_PLUGIN_BLOCK, callback_c));
        EXPECT_FALSE(druvo_plugin_register(manager, nullptr, DRUVO_PLUGIN_PRE_PARSE, callback_c));
        EXPECT_TRUE(druvo_plugin_register(manager, "both", DRUVO_PLUGIN_POST_RENDER, callback_c));
    };
    druvo_plugin_manager *manager = druvo_plugins_load(&options);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(take(druvo_plugins_run_text_phase(manager, 1, "END", &options)), "cEND");
    // Only the plugin registered for 8 alone is on the post_render list.
    EXPECT_EQ(take(druvo_plugins_run_text_phase(manager, 8, "END", &options)), "cEND");
    // Missing text or options give null and no crash.
    EXPECT_EQ(druvo_plugins_run_text_phase(manager, 1, nullptr, &options), nullptr);
    EXPECT_EQ(druvo_plugins_run_text_phase(manager, 1, "END", nullptr), nullptr);
    druvo_plugins_free(manager);
}

// The command gets the request as one line of JSON on its standard input, and whatever it prints
// becomes the text. Here it saves the request to a file and prints its three variables, so both
// sides can be checked.
TEST_F(Plugins, CommandSeesTheRequestAndItsFolders) {
    const fs::path log = temp_ / "request.json";
    write(project_plugins() / "cmd/plugin.yml",
          "---\nid: cmd\nphase: post_render\nhandler:\n  command: 'cat > \"" + log.string() +
              "\"; printf \"%s|%s|%s\" \"$DRUVO_PLUGIN_DIR\" \"$DRUVO_SUPPORT_DIR\" "
              "\"$DRUVO_FILE_PATH\"'\n");
    // Unset in the test itself, so that the check further down can tell whether the engine leaked
    // the variable into its own process.
    ScopedEnv outer("DRUVO_PLUGIN_DIR", std::nullopt);
    options_.input_file_path = "/docs/a \"b\".md";
    const std::string out = run(8, "line \"one\"\n\ttab");
    // The input path arrives with its quotes and space intact, so it is handed over as a value and
    // not pasted into the command line.
    EXPECT_EQ(out, (project_plugins() / "cmd").string() + "|" +
                       (config() / "druvo/support/cmd").string() + "|/docs/a \"b\".md");
    std::ifstream file(log);
    const std::string request((std::istreambuf_iterator<char>(file)), {});
    // Quotes, line breaks and tabs are escaped in the request, and the line ends with a line
    // break.
    EXPECT_EQ(request, "{ \"version\": 1, \"plugin_id\": \"cmd\", \"phase\": \"post_render\", "
                       "\"text\": \"line \\\"one\\\"\\n\\ttab\" }\n");
    EXPECT_EQ(std::getenv("DRUVO_PLUGIN_DIR"), nullptr);
    struct stat info{};
    ASSERT_EQ(stat((config() / "druvo/support/cmd").c_str(), &info), 0);
    // The support folder and its parent are made on demand, open to their owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((config() / "druvo/support").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(Plugins, CommandOutputIsTheTextEvenWhenEmpty) {
    write(project_plugins() / "quiet.yml",
          "---\nphase: pre_parse\nhandler_command: 'cat >/dev/null; exit 3'\n");
    // The exit status of 3 does not matter; the empty output replaces the text. This is "" and not
    // "<NULL>", which would mean no change.
    EXPECT_EQ(run(1, "text"), "");
    // A command killed at its timeout leaves the text unchanged and says
    // which limit stopped it.
    write(project_plugins() / "quiet.yml",
          "---\nphase: pre_parse\ntimeout_ms: 200\nhandler_command: 'printf x; exec sleep 10'\n");
    druvo::testing::CapturedStderr err;
    // The x was printed before the time ran out, but partial output is thrown away.
    EXPECT_EQ(run(1, "text"), "<NULL>");
    EXPECT_EQ(err.text(), "druvo: plugin 'quiet' (pre_parse) was stopped after 200 ms, its timeout_ms\n");
}

TEST(PluginCommand, LargeTextsAndEarlyExits) {
    // 1.5 MiB is far more than a pipe usually holds. cat writes while it is still reading, so an
    // engine that sent the whole request before reading any output would block for ever.
    const std::string big(1536 * 1024, 'x');
    const std::string echoed = take(druvo_run_external_plugin_command("cat", "pre_parse", "a\"b", big.c_str()));
    EXPECT_EQ(echoed, "{ \"version\": 1, \"plugin_id\": \"a\\\"b\", \"phase\": \"pre_parse\", \"text\": \"" +
                          big + "\" }\n");
    // true exits without reading its input, so writing the request fails part of the way. That
    // must neither kill the process nor count as an error: the empty output is the result.
    EXPECT_EQ(take(druvo_run_external_plugin_command("true", "pre_parse", "t", big.c_str())), "");
    EXPECT_EQ(druvo_run_external_plugin_command(nullptr, "pre_parse", "t", "x"), nullptr);

    ScopedEnv unset("DRUVO_PRE_PARSE_PLUGIN", std::nullopt);
    EXPECT_EQ(druvo_run_preparse_plugin_env("x"), nullptr);
    // The sed script prints only the plugin_id of the request, which shows the fixed id that this
    // road uses.
    ScopedEnv set("DRUVO_PRE_PARSE_PLUGIN", "sed -n 's/.*plugin_id\": \"\\([^\"]*\\)\".*/\\1/p'");
    EXPECT_EQ(take(druvo_run_preparse_plugin_env("x")), "env-pre-parse\n");
}

// A plugins variable with a value decides alone: "0" silences a general "1", and "yes" works
// against a general "0". When it is unset or empty, DRUVO_PROFILE decides, where "1" and "true"
// count as on but "on" does not.
TEST_F(Plugins, ProfilingLinesFollowTheVariables) {
    regex_plugin(project_plugins(), "p", "a", "b");
    struct Case {
        std::optional<std::string> profile, plugins;
        bool lines;
    };
    const Case cases[] = {
        {"1", std::nullopt, true}, {"1", "0", false}, {"0", "yes", true},
        {"true", "", true},        {"on", std::nullopt, false},
    };
    for (const Case &c : cases) {
        ScopedEnv profile("DRUVO_PROFILE", c.profile);
        ScopedEnv plugins("DRUVO_PROFILE_PLUGINS", c.plugins);
        CapturedStderr captured;
        run(1, "a");
        const std::string err = captured.text();
        if (c.lines) {
            // The id is padded to 24 columns, one letter and 23 spaces. The times after it vary,
            // so the test looks for the fixed part of the line.
            const std::string line = "[PROFILE] plugin p" + std::string(23, ' ') + " (pre_parse): ";
            EXPECT_NE(err.find(line), std::string::npos) << err;
            EXPECT_NE(err.find("[PROFILE] plugins_phase (pre_parse):       "), std::string::npos);
        } else {
            // With profiling off, not a single byte may reach stderr.
            EXPECT_EQ(err, "");
        }
    }
}

TEST_F(Plugins, ConversionRunsBothPhasesOnTheHtmlRoadOnly) {
    regex_plugin(project_plugins(), "pre", "apple", "pear");
    // Written by hand because regex_plugin makes pre_parse manifests only.
    write(project_plugins() / "post.yml",
          "---\nphase: post_render\npattern: '<p>'\nreplacement: '<p class=\"x\">'\n");
    // The first plugin changes the Markdown before it is parsed, the second the finished HTML:
    // "apple" becomes "pear", then "<p>" gains its class.
    EXPECT_EQ(druvo::testing::convert("apple\n", options_), "<p class=\"x\">pear</p>\n");
    options_.output_format = DRUVO_FORMAT_PANDOC_JSON;
    const std::string json = druvo::testing::convert("apple\n", options_);
    // The pre_parse change is made on the source text, so it shows in the JSON output as well.
    EXPECT_NE(json.find("pear"), std::string::npos);
    EXPECT_EQ(json.find("class"), std::string::npos);
}

}  // namespace
