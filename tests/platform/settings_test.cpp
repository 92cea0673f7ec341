/*
 * Tests a settings store that keeps each key's value in a file of its own inside a suite folder.
 * Handles opened on the same folder share stored values, deferred values and registered defaults
 * within the process, so many tests write through suite_ and read through a fresh handle. The
 * fixture gives every test a new temporary folder, and sets a group container for notifications
 * unless the environment already names one. The later tests add forked children and a separate
 * command line tool to check visibility, locking and observers across processes, with deadlines so
 * that a hung child fails the test instead of stalling it.
 */
#include "platform/settings.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/notifications.h"
#include "temp_folder.h"

extern char **environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::SettingsSuite;
using platform::SettingsValue;

namespace {

// An upper bound, not a delay: the waits below return as soon as what they wait for has happened.
constexpr auto kDeadline = 10s;

using test_support::TempFolder;

// Waits for a child with a deadline; a child still running then is killed.
// Returns its exit status, or -1 when it did not exit normally in time.
int wait_for_child(pid_t pid, std::chrono::seconds limit = kDeadline) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        // WNOHANG makes the call return 0 while the child is still running, so the loop can look
        // at the clock between polls.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // There is no such child to wait for, for example because it was already reaped.
        if (done < 0) return -1;
        // After the kill, a blocking waitpid collects the child so that no zombie stays behind for
        // the rest of the run.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(2ms);
    }
}

// Runs `body` in a forked child that exits with 0 when it returns true. The
// child only calls into the suite and leaves with _exit.
pid_t fork_child(const std::function<bool()> &body) {
    const pid_t pid = ::fork();
    // _exit skips the exit handlers, static destructors and stdio buffers the child inherited, all
    // of which belong to the parent's test run.
    if (pid == 0) ::_exit(body() ? 0 : 1);
    return pid;
}

// Files of the suite folder that hold values (not the lock or temp files).
std::vector<std::string> value_files(const fs::path &folder) {
    std::vector<std::string> names;
    // Directory order is unspecified, so callers rely on the number of names, or on the name when
    // there is just one.
    for (const auto &entry : fs::directory_iterator(folder)) {
        const auto name = entry.path().filename().string();
        if (!name.starts_with(".")) names.push_back(name);
    }
    return names;
}

// Each test gets its own folder and a handle on it. Tests that need a second view of the same data
// open another handle with SettingsSuite::at(folder()).
class SettingsSuiteTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Writes post system notifications: keep them out of the real home.
        static TempFolder container;
        ::setenv("LUMETTA_GROUP_CONTAINER", container.path().c_str(), 0);
    }
    fs::path folder() const { return temp_.path() / "suite"; }

    // Must stay above suite_: members are initialized in the order of their declaration, and
    // suite_ takes its path from temp_.
    TempFolder temp_;
    SettingsSuite suite_ = SettingsSuite::at(temp_.path() / "suite");
};

// ------------------------------------------------------------ values

TEST(SettingsValueJson, KeepsTypesApartAndRejectsWhatItDoesNotWrite) {
    // Equality includes the type, so 1, 1.0 and true are three different values, and text differs
    // from data with the same bytes.
    EXPECT_NE(SettingsValue(1), SettingsValue(1.0));
    EXPECT_NE(SettingsValue(true), SettingsValue(1));
    EXPECT_NE(SettingsValue("ab"), SettingsValue::data("ab"));
    EXPECT_EQ(SettingsValue(SettingsValue::Array{1, "x"}), SettingsValue(SettingsValue::Array{1, "x"}));

    // A plain JSON number would not tell 1.0 from 1, so the type has to survive the trip through
    // text.
    EXPECT_EQ(SettingsValue::from_json(*SettingsValue(1.0).to_json())->type(), SettingsValue::Type::real);
    EXPECT_EQ(SettingsValue::from_json(*SettingsValue(1).to_json())->type(), SettingsValue::Type::integer);

    // A value is an object with exactly one known type name whose content fits that type. The
    // large integer is 2^63, one more than a 64-bit signed integer holds, and the last text lacks
    // its closing brace.
    for (const char *text : {"", "5", "{}", R"({"int":1.5})", R"({"int":9223372036854775808})",
                             R"({"bool":1})", R"({"data":"!!"})", R"({"int":1,"bool":true})",
                             R"({"what":1})", R"({"array":[1]})", R"({"string":"a")"}) {
        EXPECT_FALSE(SettingsValue::from_json(text)) << text;
    }
    // Strings and dictionary keys must be valid UTF-8 to be written; arbitrary bytes have to go in
    // as data.
    EXPECT_FALSE(SettingsValue("\xff\xfe").to_json());
    EXPECT_FALSE(SettingsValue(SettingsValue::Dictionary{{"\xc0\x80", 1}}).to_json());

    SettingsValue deep = 1;
    // Runs kMaxDepth + 1 times, which puts the value one level past the limit. Such a value can be
    // built in memory but gives no JSON.
    for (int i = 0; i <= SettingsValue::kMaxDepth; ++i) deep = SettingsValue::Array{deep};
    EXPECT_FALSE(deep.to_json());
}

// ------------------------------------------------------------ reading and writing

TEST_F(SettingsSuiteTest, ValuesRoundTripWithTheirTypes) {
    // Every byte value once, including NUL and the line break, to show that data comes back
    // unaltered.
    std::string all_bytes;
    for (int i = 0; i < 256; ++i) all_bytes += static_cast<char>(i);
    // The values sit at the edges of their types: both ends of the 64-bit range, the smallest
    // positive double, and infinity, for which JSON has no number.
    const std::vector<std::pair<std::string, SettingsValue>> cases = {
        {"true", true},
        {"false", false},
        {"zero", 0},
        {"negative", -17},
        {"max", std::numeric_limits<std::int64_t>::max()},
        {"min", std::numeric_limits<std::int64_t>::min()},
        {"real", 1.5},
        {"whole real", 2.0},
        {"tiny real", 5e-324},
        {"infinity", std::numeric_limits<double>::infinity()},
        {"empty string", ""},
        {"text", "gfm – ünïcödé ✓\n\"quoted\""},
        {"bytes", SettingsValue::data(all_bytes)},
        {"empty bytes", SettingsValue::data("")},
        {"urls", SettingsValue::Array{"https://a.example/x.png", "https://b.example/y.png"}},
        {"mixed", SettingsValue::Array{1, 2.5, false, SettingsValue::data("\0x"),
                                       SettingsValue::Array{}}},
        {"bookmarks", SettingsValue::Dictionary{{"desktop", SettingsValue::data("\x01\x02")},
                                                {"custom-1", SettingsValue::Dictionary{{"n", 3}}}}},
    };
    // All keys are written before the first is read, so a key that overwrote another's file would
    // show up in the second loop.
    for (const auto &[key, value] : cases) ASSERT_TRUE(suite_.set(key, value)) << key;
    for (const auto &[key, value] : cases) {
        const auto read = SettingsSuite::at(folder()).object(key);
        ASSERT_TRUE(read) << key;
        EXPECT_EQ(*read, value) << key;
        EXPECT_EQ(read->type(), value.type()) << key;
    }
    // NaN is unequal to itself, so it cannot go through the comparison in the table and is tested
    // with isnan.
    const auto nan = SettingsValue::from_json(*SettingsValue(std::nan("")).to_json());
    ASSERT_TRUE(nan && nan->as_real());
    EXPECT_TRUE(std::isnan(*nan->as_real()));
}

TEST_F(SettingsSuiteTest, DeferredValuesAreReadAtOnceAndWrittenOnSynchronize) {
    ASSERT_TRUE(suite_.set("debug.count", 1));
    ASSERT_TRUE(suite_.set_deferred("debug.count", 2));
    ASSERT_TRUE(suite_.set_deferred("debug.width", 640.5));
    ASSERT_TRUE(suite_.set_deferred("debug.width", 700.0));
    // This process reads the newest deferred value; the disk still has the old one.
    EXPECT_EQ(SettingsSuite::at(folder()).integer("debug.count"), 2);
    EXPECT_EQ(SettingsSuite::at(folder()).real("debug.width"), 700.0);
    // keys() lists what is on disk: debug.width has a deferred value but no file yet.
    EXPECT_EQ(suite_.keys(), std::vector<std::string>{"debug.count"});

    ASSERT_TRUE(suite_.synchronize());
    EXPECT_EQ(suite_.keys(), (std::vector<std::string>{"debug.count", "debug.width"}));
    ASSERT_TRUE(suite_.remove("debug.width"));
    EXPECT_FALSE(suite_.object("debug.width"));  // nothing deferred comes back

    // A direct write supersedes a deferred one.
    ASSERT_TRUE(suite_.set_deferred("debug.count", 5));
    // The write has to drop the pending 5, or synchronize() would put it over the 6.
    ASSERT_TRUE(suite_.set("debug.count", 6));
    ASSERT_TRUE(suite_.synchronize());
    EXPECT_EQ(suite_.integer("debug.count"), 6);
}

TEST_F(SettingsSuiteTest, AnyKeyStringHasItsOwnFile) {
    // The keys are chosen to collide or escape if used as file names. Some hold separators or a
    // NUL, some look like the folder's own hidden files, and %41 would meet A if escapes were
    // mixed up with plain text. The two long keys exceed the usual 255-byte limit for a name and
    // differ in their last character alone. The 120 slashes would pass that limit if each were
    // escaped as three characters.
    const std::vector<std::string> keys = {
        "", "a/b", "../escape", ".lock", ".tmp-x", "k.x", "%41", "A", "a b", "ключ",
        std::string("nul\0inside", 10), std::string(300, 'x'), std::string(300, 'x') + "y",
        std::string(120, '/'),
    };
    for (std::size_t i = 0; i < keys.size(); ++i) ASSERT_TRUE(suite_.set(keys[i], static_cast<int>(i)));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(suite_.object(keys[i]), SettingsValue(static_cast<int>(i))) << i;
    }
    auto expected = keys;
    std::sort(expected.begin(), expected.end());
    // The keys come back sorted and in their original spelling, even those too long to serve as a
    // file name.
    EXPECT_EQ(suite_.keys(), expected);
    // Nothing was written outside the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp_.path()), fs::directory_iterator()), 1);
}

TEST_F(SettingsSuiteTest, TypedReadersCoerceLikeBoolForKey) {
    struct Case {
        const char *name;
        std::optional<SettingsValue> value;
        bool boolean;
        std::int64_t integer;
        std::optional<std::string> string;
    };
    // Reals are cut toward zero for integer() and clamped to its range: -2.9 gives -2 and 1e300
    // the maximum. boolean() looks at the real itself, so 0.25 is true though its integer is 0.
    // Text counts as an integer only when all of it is one, apart from surrounding spaces, so 2.5
    // gives 0. An empty stored string is not the same as an absent one, and data and arrays give
    // no string at all.
    const std::vector<Case> cases = {
        {"absent", std::nullopt, false, 0, std::nullopt},
        {"bool yes", true, true, 1, "1"},
        {"bool no", false, false, 0, "0"},
        {"int zero", 0, false, 0, "0"},
        {"int", 42, true, 42, "42"},
        {"negative int", -1, true, -1, "-1"},
        {"real zero", 0.0, false, 0, "0"},
        {"small real", 0.25, true, 0, "0.25"},
        {"negative real", -2.9, true, -2, "-2.9"},
        {"huge real", 1e300, true, std::numeric_limits<std::int64_t>::max(), "1e+300"},
        {"YES", "YES", true, 0, "YES"},
        {"yes", "yes", true, 0, "yes"},
        {"True", "True", true, 0, "True"},
        {"one", "1", true, 1, "1"},
        {"integer text", " 42 ", true, 42, " 42 "},
        {"zero text", "0", false, 0, "0"},
        {"no", "no", false, 0, "no"},
        {"NO", "NO", false, 0, "NO"},
        {"empty", "", false, 0, ""},
        {"word", "unified", false, 0, "unified"},
        {"decimal text", "2.5", false, 0, "2.5"},
        {"data", SettingsValue::data("1"), false, 0, std::nullopt},
        {"array", SettingsValue::Array{true}, false, 0, std::nullopt},
    };
    for (const auto &c : cases) {
        // The row without a value is left unwritten, which is what makes its key absent.
        if (c.value) {
            ASSERT_TRUE(suite_.set(c.name, *c.value));
        }
    }
    const auto reader = SettingsSuite::at(folder());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reader.boolean(c.name), c.boolean);
        EXPECT_EQ(reader.integer(c.name), c.integer);
        EXPECT_EQ(reader.string(c.name), c.string);
    }
    // real() does parse decimal text, for which integer() gave 0 above.
    EXPECT_DOUBLE_EQ(reader.real("decimal text"), 2.5);
    EXPECT_DOUBLE_EQ(reader.real("int"), 42.0);
}

TEST_F(SettingsSuiteTest, ContainerReadersTakeOnlyTheirType) {
    ASSERT_TRUE(suite_.set("urls", SettingsValue::Array{"a", "b"}));
    ASSERT_TRUE(suite_.set("mixed", SettingsValue::Array{"a", 1}));
    ASSERT_TRUE(suite_.set("result", SettingsValue::data("{}")));
    ASSERT_TRUE(suite_.set("store", SettingsValue::Dictionary{{"k", SettingsValue::data("b")}}));

    EXPECT_EQ(suite_.string_array("urls"), (std::vector<std::string>{"a", "b"}));
    // One element of another type makes the whole array unavailable as strings; array() still
    // returns it.
    EXPECT_FALSE(suite_.string_array("mixed"));
    EXPECT_EQ(suite_.array("mixed")->size(), 2u);
    EXPECT_EQ(suite_.data("result"), "{}");
    EXPECT_FALSE(suite_.data("urls"));
    // Data is not read as text, even when its bytes would be valid text.
    EXPECT_FALSE(suite_.string("result"));
    EXPECT_FALSE(suite_.dictionary("urls"));
    EXPECT_EQ(suite_.dictionary("store")->at("k"), SettingsValue::data("b"));
    EXPECT_FALSE(suite_.array("store"));
}

TEST_F(SettingsSuiteTest, RemoveAndUpdate) {
    ASSERT_TRUE(suite_.set("status", "pending"));
    EXPECT_TRUE(suite_.remove("status"));
    EXPECT_FALSE(suite_.object("status"));
    EXPECT_TRUE(suite_.remove("status"));  // already gone is still gone

    // Starts with a value, so that finding it empty afterwards proves the function ran and was
    // told that nothing is stored.
    std::optional<SettingsValue> seen = SettingsValue("sentinel");
    EXPECT_TRUE(suite_.update("store", [&](std::optional<SettingsValue> current) {
        seen = current;
        return std::optional<SettingsValue>(SettingsValue::Dictionary{{"a", 1}});
    }));
    EXPECT_FALSE(seen);
    EXPECT_TRUE(suite_.update("store", [&](std::optional<SettingsValue> current) {
        seen = current;
        // Returning an empty optional removes the key, while returning a value stores it.
        return std::optional<SettingsValue>();
    }));
    EXPECT_EQ(seen, SettingsValue(SettingsValue::Dictionary{{"a", 1}}));
    EXPECT_FALSE(suite_.object("store"));
    EXPECT_TRUE(value_files(folder()).empty());
}

// Writes killed before their rename leave temporary files: a later write
// removes those older than a minute and leaves a younger one, which may be
// another process's write in flight.
TEST_F(SettingsSuiteTest, WritesSweepStaleTemporaryFiles) {
    fs::create_directories(folder());
    const fs::path stale = folder() / ".tmp-killed";
    const fs::path fresh = folder() / ".tmp-inflight";
    std::ofstream(stale) << "half a value";
    std::ofstream(fresh) << "half a value";
    // The age is the only thing that sets this file apart: the other has the same kind of name and
    // the same content.
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    ASSERT_TRUE(suite_.set("value", 2));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_EQ(suite_.integer("value"), 2);
}

TEST_F(SettingsSuiteTest, IncrementCountsFromZeroAndSaturates) {
    // A missing key counts as 0, so the first increment returns 1.
    EXPECT_EQ(suite_.increment("previewRenderGeneration"), 1);
    EXPECT_EQ(suite_.increment("previewRenderGeneration", 5), 6);
    EXPECT_EQ(suite_.integer("previewRenderGeneration"), 6);
    EXPECT_TRUE(suite_.object("previewRenderGeneration")->is_integer());

    ASSERT_TRUE(suite_.set("text", "41"));
    EXPECT_EQ(suite_.increment("text"), 1);  // a string is not a number
    ASSERT_TRUE(suite_.set("real", 2.7));
    // The stored 2.7 is cut to 2 before 1 is added.
    EXPECT_EQ(suite_.increment("real"), 3);

    ASSERT_TRUE(suite_.set("big", std::numeric_limits<std::int64_t>::max() - 1));
    // One below the maximum plus 10 would overflow, so the result stops at the maximum. The lower
    // end behaves the same: from the minimum, -1 changes nothing.
    EXPECT_EQ(suite_.increment("big", 10), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(suite_.increment("down", std::numeric_limits<std::int64_t>::min()),
              std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(suite_.increment("down", -1), std::numeric_limits<std::int64_t>::min());
}

TEST_F(SettingsSuiteTest, RegisteredDefaultsAreReadButNeverWritten) {
    // Defaults belong to the folder, not to the handle: the second handle below sees them, and no
    // file is created for them.
    suite_.register_defaults({{"druvoMode", "unified"}, {"fontSizePercent", 100}, {"enableMermaid", true}});
    suite_.register_defaults({{"fontSizePercent", 110}});  // replaces only that key

    const auto other_handle = SettingsSuite::at(folder());
    EXPECT_EQ(other_handle.string("druvoMode"), "unified");
    EXPECT_EQ(other_handle.integer("fontSizePercent"), 110);
    EXPECT_TRUE(other_handle.boolean("enableMermaid"));
    EXPECT_TRUE(value_files(folder()).empty());
    EXPECT_TRUE(other_handle.keys().empty());

    ASSERT_TRUE(suite_.set("druvoMode", "gfm"));
    // A stored value hides the default, and removing it brings the default back.
    EXPECT_EQ(other_handle.string("druvoMode"), "gfm");
    ASSERT_TRUE(suite_.remove("druvoMode"));
    EXPECT_EQ(other_handle.string("druvoMode"), "unified");
    EXPECT_EQ(value_files(folder()).size(), 0u);

    TempFolder elsewhere;
    // A suite in a different folder knows nothing of these defaults.
    EXPECT_FALSE(SettingsSuite::at(elsewhere.path()).object("druvoMode"));
}

TEST_F(SettingsSuiteTest, DamagedFilesReadAsAbsent) {
    ASSERT_TRUE(suite_.set("status", "done"));
    ASSERT_EQ(value_files(folder()).size(), 1u);
    // Taken from the directory listing, so the test does not depend on how a key is turned into a
    // file name.
    const fs::path file = folder() / value_files(folder()).front();
    std::string good;
    {
        std::ifstream in(file, std::ios::binary);
        good.assign(std::istreambuf_iterator<char>(in), {});
    }
    suite_.register_defaults({{"status", "registered"}});

    // The first line with its line break; the JSON value follows it.
    const std::string header = good.substr(0, good.find('\n') + 1);
    // Covers files that are empty, foreign, cut in half or of the wrong type. The long runs of
    // brackets would exhaust the stack of a parser that recurses without a limit. The last entry
    // changes the character before the header's line break: a 0 becomes 1 and anything else
    // becomes 0, so it differs whatever it was.
    const std::vector<std::string> damages = {
        "",
        "garbage",
        good.substr(0, good.size() / 2),
        header + R"({"string": 5})",
        header + std::string(100000, '[') ,
        header + std::string(100000, '[') + std::string(100000, ']'),
        "LSV1 0123456789abcdef " + std::string("b3RoZXI=") + "\n" + R"({"string":"other key"})",
        // Valid JSON that is not what was written: the checksum tells.
        header + R"({"string":"dona"})",
        header.substr(0, header.size() - 2) + (header[header.size() - 2] == '0' ? "1\n" : "0\n") +
            R"({"string":"done"})",
    };
    ::testing::internal::CaptureStderr();
    for (const auto &damage : damages) {
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << damage;
        }
        EXPECT_EQ(suite_.string("status"), "registered") << damage.substr(0, 40);
        // The registered text is not one of the words that count as true, so falling back to it
        // gives false.
        EXPECT_FALSE(suite_.boolean("status"));
        EXPECT_TRUE(suite_.damaged("status")) << damage.substr(0, 40);
        // The key stays listed although its value cannot be read.
        EXPECT_EQ(suite_.keys(), std::vector<std::string>{"status"});
    }
    // Warned about once in this process, however often it was read.
    const std::string warnings = ::testing::internal::GetCapturedStderr();
    // Compares everything written to stderr, so a second warning would fail here, although nine
    // damaged contents were each read several times.
    EXPECT_EQ(warnings, std::string(program_invocation_short_name) +
                            ": warning: the stored value of status is damaged and read as its "
                            "default (" + file.string() + ")\n");

    // A value written before values carried a checksum reads as written.
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        // Cutting at the last space drops the final field of the header and keeps the rest, then a
        // new value follows.
        out << header.substr(0, header.rfind(' ')) << "\n" << R"({"string":"older"})";
    }
    EXPECT_EQ(suite_.string("status"), "older");
    EXPECT_FALSE(suite_.damaged("status"));
    // An absent value is not a damaged one.
    EXPECT_FALSE(suite_.damaged("never-written"));

    // A folder or a FIFO in the value's place neither crashes nor blocks.
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_EQ(suite_.string("status"), "registered");
    fs::remove(file);
    // Opening a FIFO for reading normally waits until somebody opens it for writing, and nobody
    // does here.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(suite_.string("status"), "registered");
    fs::remove(file);

    ASSERT_TRUE(suite_.set("status", "done again"));
    EXPECT_EQ(suite_.string("status"), "done again");
}

TEST_F(SettingsSuiteTest, OpenNamesAFolderInTheGroupContainer) {
    const auto saved = std::getenv("LUMETTA_GROUP_CONTAINER");
    // Copied into a string, because setenv may invalidate the pointer that getenv returned.
    const std::string restore = saved ? saved : "";
    ::setenv("LUMETTA_GROUP_CONTAINER", temp_.path().c_str(), 1);
    // All three suites are opened while the variable points at this test's folder. It is put back
    // before the first assertion, so a failure cannot leave it changed for later tests.
    auto suite = SettingsSuite::open("group.test");
    const auto bad = SettingsSuite::open("../escape");
    const auto empty = SettingsSuite::open("");
    ::setenv("LUMETTA_GROUP_CONTAINER", restore.c_str(), 1);

    ASSERT_TRUE(suite);
    // canonical() throws for a path that does not exist, so open() must have created the folder by
    // now, before anything is written.
    EXPECT_EQ(suite->folder(), fs::canonical(temp_.path() / "Library/Preferences/group.test"));
    EXPECT_FALSE(bad);
    EXPECT_FALSE(empty);
    EXPECT_TRUE(suite->set("k", 1));
    EXPECT_TRUE(suite->synchronize());
    EXPECT_EQ(SettingsSuite::at(temp_.path() / "Library/Preferences/group.test").integer("k"), 1);
}

// ------------------------------------------------------------ observers

struct Recorder {
    // The callback keeps a pointer to the recorder, so the recorder has to outlive the
    // observation. The tests ensure this by declaring it first.
    std::function<void(const std::string &)> callback() {
        return [this](const std::string &key) {
            {
                // Changes may be reported on another thread than the one that reads the list.
                std::lock_guard lock(mutex);
                keys.push_back(key);
            }
            // Signalled after the lock is released, so the woken thread can take the mutex at
            // once.
            changed.notify_all();
        };
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return keys;
    }
    // Counts all reports of the key since the recorder was made, not just those that arrive after
    // the call. Returns false when the deadline passes first.
    bool wait_for(const std::string &key, std::size_t wanted) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kDeadline, [&] {
            return static_cast<std::size_t>(std::count(keys.begin(), keys.end(), key)) >= wanted;
        });
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> keys;
};

TEST_F(SettingsSuiteTest, InProcessObserversAreCalledOncePerChangeAtOnce) {
    Recorder recorder;
    // The key listed twice must still lead to one call per change.
    auto observation = suite_.observe({"a", "b", "a"}, recorder.callback());

    ASSERT_TRUE(suite_.set("a", 1));
    // No waiting here: the callback has run by the time set() returns.
    EXPECT_EQ(recorder.snapshot(), std::vector<std::string>{"a"});
    ASSERT_TRUE(suite_.set("c", 1));  // not observed
    ASSERT_TRUE(SettingsSuite::at(folder()).set("b", "x"));  // any handle on the folder
    suite_.increment("a");
    ASSERT_TRUE(suite_.remove("b"));
    ASSERT_TRUE(suite_.remove("b"));  // nothing removed: no change
    EXPECT_TRUE(suite_.update("a", [](auto) { return std::optional<SettingsValue>(5); }));
    // In order: the first set of a, the write of b through another handle, the increment, the
    // first removal of b, and the update. Writing c and removing b again add nothing.
    EXPECT_EQ(recorder.snapshot(), (std::vector<std::string>{"a", "b", "a", "b", "a"}));

    observation.cancel();
    ASSERT_TRUE(suite_.set("a", 3));
    EXPECT_EQ(recorder.snapshot().size(), 5u);
}

TEST_F(SettingsSuiteTest, ObserverMayCancelItselfAndWriteFromItsCallback) {
    int calls = 0;
    // Declared before it is assigned so that the callback can refer to it and cancel it from
    // inside.
    platform::Observation observation;
    observation = suite_.observe({"a"}, [&](const std::string &) {
        ++calls;
        observation.cancel();
        EXPECT_TRUE(suite_.set("a", 99));  // no longer observed: no recursion
    });
    ASSERT_TRUE(suite_.set("a", 1));
    // The inner write happens while the outer set() is still reporting its change. A store that
    // held a lock during the callback would hang here, and one that ignored the cancel would call
    // again.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(suite_.integer("a"), 99);
}

// ------------------------------------------------------------ other processes

TEST_F(SettingsSuiteTest, ValueSetInChildIsReadByParentAtOnce) {
    const std::string bytes(100000, '\x7f');
    // The child opens its own handle. The parent reads through one made before the fork and does
    // not synchronize, so nothing from before the child's write may be served in its place.
    pid_t child = fork_child([&] {
        auto suite = SettingsSuite::at(folder());
        return suite.set("remoteImageJob.1.status", "done") &&
               suite.set("remoteImageJob.1.result", SettingsValue::data(bytes));
    });
    ASSERT_EQ(wait_for_child(child), 0);
    EXPECT_EQ(suite_.string("remoteImageJob.1.status"), "done");
    EXPECT_EQ(suite_.data("remoteImageJob.1.result"), bytes);
}

TEST_F(SettingsSuiteTest, IncrementsFromTwoProcessesAreNeverLost) {
    constexpr int kEach = 200;
    // Forked before the second thread starts, so the child cannot inherit a lock which that thread
    // happens to hold.
    pid_t child = fork_child([&] {
        auto suite = SettingsSuite::at(folder());
        for (int i = 0; i < kEach; ++i) suite.increment("localImageFolderAccessGeneration");
        return true;
    });
    // Opens a new handle for every step, so exclusion has to work between handles of one process
    // as well as between processes.
    std::thread second_thread([&] {
        for (int i = 0; i < kEach; ++i) SettingsSuite::at(folder()).increment("localImageFolderAccessGeneration");
    });
    for (int i = 0; i < kEach; ++i) suite_.increment("localImageFolderAccessGeneration");
    second_thread.join();
    ASSERT_EQ(wait_for_child(child), 0);
    // Three writers with 200 steps each give 600; a read and write that were not one locked step
    // would lose some of them.
    EXPECT_EQ(suite_.integer("localImageFolderAccessGeneration"), 3 * kEach);
}

TEST_F(SettingsSuiteTest, LargeValueNeverReadsTornWhileAnotherProcessRewritesIt) {
    std::string first(2 << 20, '\0');
    std::string second(2 << 20, '\0');
    // The two contents differ at every position: the bytes are equal only if 6i + 1 is a multiple
    // of 256, and it is odd. A mixture of both can therefore equal neither.
    for (std::size_t i = 0; i < first.size(); ++i) {
        first[i] = static_cast<char>(i * 7);
        second[i] = static_cast<char>(i * 13 + 1);
    }
    ASSERT_TRUE(suite_.set("result", SettingsValue::data(first)));

    // The child sends one byte through the pipe before its first write, so the parent's reads
    // overlap with the rewriting.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = fork_child([&] {
        auto suite = SettingsSuite::at(folder());
        ::close(ready[0]);
        bool ok = ::write(ready[1], "x", 1) == 1;
        for (int i = 0; ok && i < 40; ++i) {
            // Even rounds write the second content and odd rounds the first, so round 39 leaves
            // the first in place.
            ok = suite.set("result", SettingsValue::data(i % 2 == 0 ? second : first));
        }
        return ok;
    });
    ::close(ready[1]);
    char byte = 0;
    // The parent has closed its own writing end, so a child that died early gives end of file
    // here, not an endless wait.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);

    // Forty rewrites of 2 MiB take seconds under the sanitizers on a busy
    // machine: the bound only keeps a hung child from hanging the test.
    constexpr auto kRewritesDeadline = 120s;
    int reads = 0;
    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + kRewritesDeadline;
    for (;;) {
        // Reads without pause until the child is done. The value must be there every time, since a
        // rewrite may not leave a moment without one.
        const auto value = suite_.data("result");
        ASSERT_TRUE(value);
        ASSERT_TRUE(*value == first || *value == second) << "torn read after " << reads << " reads";
        ++reads;
        int child_status = 0;
        if (::waitpid(child, &child_status, WNOHANG) == child) {
            status = WIFEXITED(child_status) ? WEXITSTATUS(child_status) : -1;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // Gives the child one more second, then kills and collects it.
            status = wait_for_child(child, 1s);
            break;
        }
    }
    EXPECT_EQ(status, 0);
    // More than one read is needed for the test to say anything about reading during a rewrite.
    EXPECT_GT(reads, 1);
    EXPECT_EQ(suite_.data("result"), first);  // the child's last write
    EXPECT_EQ(value_files(folder()).size(), 1u);  // no temporary file left behind
}

// Runs the lumetta-defaults tool on a suite of the container with only the
// given environment; returns its exit status.
int run_defaults_tool(const fs::path &container, const fs::path &home, std::vector<std::string> args) {
    args.insert(args.begin(), LUMETTA_DEFAULTS_PATH);
    std::vector<char *> argv;
    // The pointers lead into the strings of args, which must not grow or change from here on.
    for (auto &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::string container_variable = "LUMETTA_GROUP_CONTAINER=" + container.string();
    std::string home_variable = "HOME=" + home.string();
    // This is the tool's whole environment, so nothing set for the test program reaches it beyond
    // these two variables.
    char *envp[] = {container_variable.data(), home_variable.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns an error number itself, and 0 means the child was started.
    if (::posix_spawn(&pid, LUMETTA_DEFAULTS_PATH, nullptr, nullptr, argv.data(), envp) != 0) return -1;
    return wait_for_child(pid);
}

// The other process is the lumetta-defaults tool, so that the writer shares
// nothing with this process but the folders (and the suite is found by name
// there, as the two programs find it).
TEST_F(SettingsSuiteTest, ObserversSeeChangesByOtherProcessesAndNoEchoOfTheirOwn) {
    // The container is derived from the notification folder this process already uses; the tool
    // must use the same one, or its changes would go unnoticed here.
    const fs::path notify_folder = platform::SystemNotificationCenter::shared().folder();
    if (notify_folder.filename() != "Notifications") {
        GTEST_SKIP() << "the shared notification centre is not in a group container";
    }
    const fs::path container = notify_folder.parent_path();
    // This suite lies in a container that other test runs may share, so the process id keeps its
    // name apart.
    const std::string suite_name = "settings-test-" + std::to_string(::getpid());
    auto suite = SettingsSuite::at(container / "Library/Preferences" / suite_name);

    Recorder recorder;
    auto observation = suite.observe({"druvoMode", "fontSizePercent"}, recorder.callback());
    ASSERT_EQ(run_defaults_tool(container, temp_.path(), {"--suite", suite_name, "write", "druvoMode", "gfm"}), 0);
    ASSERT_TRUE(recorder.wait_for("druvoMode", 1));
    EXPECT_EQ(suite.string("druvoMode"), "gfm");

    // This process's own writes come back through the system notification
    // as well; they must not be reported a second time, and neither must a
    // change of a key nobody observes. Another process's
    // write of the same key after them is seen after (or together with)
    // their echoes, so once it has been reported the echoes have been handled.
    ASSERT_TRUE(suite.set("fontSizePercent", 120));
    ASSERT_TRUE(suite.set("druvoMode", "kramdown"));
    ASSERT_EQ(run_defaults_tool(container, temp_.path(), {"--suite", suite_name, "write", "syntaxTheme", "x"}), 0);
    ASSERT_EQ(run_defaults_tool(container, temp_.path(), {"--suite", suite_name, "write", "druvoMode", "quarto"}), 0);
    // The third report of druvoMode is the tool's second write: gfm was the first and this
    // process's own kramdown the second.
    ASSERT_TRUE(recorder.wait_for("druvoMode", 3));
    // An echo of an own write would appear as an extra entry, and syntaxTheme must be missing
    // because it is not observed.
    EXPECT_EQ(recorder.snapshot(),
              (std::vector<std::string>{"druvoMode", "fontSizePercent", "druvoMode", "druvoMode"}));
    EXPECT_EQ(suite.string("druvoMode"), "quarto");

    observation.cancel();
    // The suite lies outside the fixture's temporary folder and is removed by hand. With an error
    // code the removal does not throw, so a failed cleanup does not fail the test.
    std::error_code error;
    fs::remove_all(suite.folder(), error);
}

}  // namespace
