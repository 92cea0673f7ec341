#include "platform/settings.h"

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "platform/ascii.h"
#include "platform/base64.h"
#include "platform/file_descriptor.h"
#include "platform/group_container.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// A damaged or foreign file larger than this reads as absent rather than
// being loaded whole; real values (image results) stay far below it.
constexpr std::size_t kMaxValueFileBytes = std::size_t{256} << 20;
// Longest percent-encoded key kept readable in a file name; longer keys are
// hashed so that the name stays within the file system's limit.
constexpr std::size_t kMaxEncodedKeyLength = 180;
constexpr std::string_view kHeaderMagic = "LSV1 ";
constexpr std::size_t kStampLength = 16;
constexpr std::string_view kLockFileName = ".lock";

// ---------------------------------------------------------------- names

bool is_name_safe(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '_' || c == '-';
}

std::string percent_encode(std::string_view key) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(key.size());
    for (char c : key) {
        if (is_name_safe(c)) {
            out += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Only the canonical encoding decodes, so that one key has one file name.
std::optional<std::string> percent_decode(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '%') {
            out += name[i];
            continue;
        }
        if (i + 2 >= name.size()) return std::nullopt;
        const int high = hex_digit(name[i + 1]);
        const int low = hex_digit(name[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    if (percent_encode(out) != name) return std::nullopt;
    return out;
}

std::uint64_t fnv1a(std::string_view text, std::uint64_t basis) {
    std::uint64_t hash = basis;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string hex64(std::uint64_t value) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = kHex[value & 0x0F];
        value >>= 4;
    }
    return out;
}

std::string hashed(std::string_view text) {
    return hex64(fnv1a(text, 0xcbf29ce484222325ULL)) + hex64(fnv1a(text, 0x84222325cbf29ce4ULL));
}

std::string file_name_for_key(std::string_view key) {
    std::string encoded = percent_encode(key);
    if (encoded.size() <= kMaxEncodedKeyLength) return "k." + encoded;
    return "h." + hashed(key);
}

fs::path value_path(const fs::path &folder, std::string_view key) {
    return folder / file_name_for_key(key);
}

// ---------------------------------------------------------------- files

int open_retrying(const char *path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Up to `limit` bytes from the start of a regular file. With `whole`, a
// larger file gives nullopt instead of a prefix.
std::optional<std::string> read_file(const fs::path &path, std::size_t limit, bool whole) {
    // O_NONBLOCK keeps a FIFO planted in the folder from blocking the open.
    FileDescriptor fd(open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid()) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (whole && size > limit) return std::nullopt;
    std::string content;
    content.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, limit)));
    std::size_t filled = 0;
    while (filled < content.size()) {
        const ssize_t got = ::read(fd.get(), content.data() + filled, content.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    content.resize(filled);
    return content;
}

std::optional<std::string> read_value_file(const fs::path &path) {
    return read_file(path, kMaxValueFileBytes, true);
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// A new stamp for every write: random, so that two processes never make the
// same one.
std::string new_stamp() {
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        static std::atomic<std::uint64_t> counter{0};
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        random = fnv1a(std::to_string(now) + ':' + std::to_string(::getpid()) + ':' +
                           std::to_string(counter.fetch_add(1)),
                       0xcbf29ce484222325ULL);
    }
    return hex64(random);
}

// The checksum of a value's JSON text, as the header carries it.
std::string value_checksum(std::string_view json) {
    return hex64(fnv1a(json, 0xcbf29ce484222325ULL));
}

struct ValueFile {
    std::string stamp;
    std::string key;
    std::string_view json;  // into the content it was parsed from
    bool intact = true;     // the JSON matches the header's checksum
};

// Files written before values carried a checksum have none; they are taken
// as they are.
std::optional<ValueFile> parse_value_file(std::string_view content) {
    const auto end_of_header = content.find('\n');
    if (end_of_header == std::string_view::npos) return std::nullopt;
    std::string_view header = content.substr(0, end_of_header);
    if (!header.starts_with(kHeaderMagic)) return std::nullopt;
    header.remove_prefix(kHeaderMagic.size());
    if (header.size() < kStampLength + 1 || header[kStampLength] != ' ') return std::nullopt;
    std::string_view encoded_key = header.substr(kStampLength + 1);
    std::optional<std::string_view> checksum;
    if (const auto space = encoded_key.find(' '); space != std::string_view::npos) {
        checksum = encoded_key.substr(space + 1);
        encoded_key = encoded_key.substr(0, space);
    }
    auto key = base64_decode(encoded_key);
    if (!key) return std::nullopt;
    const std::string_view json = content.substr(end_of_header + 1);
    return ValueFile{std::string(header.substr(0, kStampLength)), std::move(*key), json,
                     !checksum || *checksum == value_checksum(json)};
}

// The stamp of the value now stored under a file name; "" when there is none.
std::string read_stamp(const fs::path &path) {
    auto prefix = read_file(path, kHeaderMagic.size() + kStampLength, false);
    if (!prefix || !prefix->starts_with(kHeaderMagic) ||
        prefix->size() != kHeaderMagic.size() + kStampLength) {
        return {};
    }
    return prefix->substr(kHeaderMagic.size());
}

// A key's value as stored: none when no file is there; `damaged` when a
// file is there but fails its checks (header, key, checksum, JSON), and
// then it reads as absent too.
struct StoredValue {
    std::optional<SettingsValue> value;
    bool damaged = false;
};

StoredValue read_stored_value(const fs::path &folder, std::string_view key) {
    try {
        const fs::path path = value_path(folder, key);
        const auto content = read_value_file(path);
        if (!content) {
            struct stat info {};
            const bool missing = ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
            return {std::nullopt, !missing};
        }
        const auto file = parse_value_file(*content);
        std::optional<SettingsValue> value;
        if (file && file->intact && file->key == key) value = SettingsValue::from_json(file->json);
        const bool damaged = !value;
        return {std::move(value), damaged};
    } catch (...) {
        return {};  // out of memory: nothing to tell about the file
    }
}

void warn_once_about_damage(const fs::path &folder, std::string_view key);

// The stored value; a damaged one reads as absent, with a warning.
std::optional<SettingsValue> read_stored(const fs::path &folder, std::string_view key) {
    StoredValue stored = read_stored_value(folder, key);
    if (stored.damaged) warn_once_about_damage(folder, key);
    return std::move(stored.value);
}

// Holds flock on the folder's lock file for its lifetime. flock locks belong
// to the open file, so threads of one process exclude each other as well.
class SuiteLock {
public:
    SuiteLock(const fs::path &folder, bool exclusive) {
        const auto path = folder / kLockFileName;
        fd_ = FileDescriptor(open_retrying(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd_.valid() && errno == ENOENT) {
            // The folder was removed under us: make it again.
            std::error_code error;
            fs::create_directories(folder, error);
            fd_ = FileDescriptor(
                open_retrying(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        }
        if (!fd_.valid()) return;
        int result;
        do {
            result = ::flock(fd_.get(), exclusive ? LOCK_EX : LOCK_SH);
        } while (result != 0 && errno == EINTR);
        if (result != 0) fd_.reset();
    }
    bool held() const { return fd_.valid(); }  // closing the file releases the lock

private:
    FileDescriptor fd_;
};

// ------------------------------------------------------------- registry

// An observer's callback runs under its own (recursive) mutex, so that
// cancelling waits for a call in flight on another thread while a callback
// may still cancel itself.
struct Observer {
    explicit Observer(std::function<void(const std::string &)> function)
        : callback(std::move(function)) {}
    void call(const std::string &key) {
        std::lock_guard lock(mutex);
        if (active) callback(key);
    }
    std::recursive_mutex mutex;
    bool active = true;
    std::function<void(const std::string &)> callback;
};

// The observers of one key.
struct Watch {
    std::map<std::uint64_t, std::shared_ptr<Observer>> observers;
    std::string known_stamp;  // the last value this process wrote or reported
};

struct SuiteState {
    std::map<std::string, SettingsValue, std::less<>> defaults;
    std::map<std::string, Watch, std::less<>> watches;
    // Deferred writes not yet on the disk (set_deferred), newest value per key.
    std::map<std::string, SettingsValue, std::less<>> pending;
    Observation system;        // this process's subscription while keys are watched
    bool subscribing = false;  // a subscription is being made outside the lock
};

// The process-wide state the header documents: registered defaults and
// observers, per suite folder. Never destroyed, so that a notification
// arriving while the process exits finds it intact.
struct Registry {
    std::mutex mutex;
    std::map<std::string, SuiteState, std::less<>> suites;
    std::uint64_t next_id = 1;
    std::set<fs::path> warned_damaged;  // value files already warned about
};

Registry &registry() {
    static auto *instance = [] {
        auto *made = new Registry;
        // A forked child must not inherit the lock held by another thread
        // (the notification watcher), or its first write would hang.
        ::pthread_atfork([] { registry().mutex.lock(); }, [] { registry().mutex.unlock(); },
                         [] { registry().mutex.unlock(); });
        return made;
    }();
    return *instance;
}

// Tells the person on standard error, once per file and process, since
// every read goes to the disk again.
void warn_once_about_damage(const fs::path &folder, std::string_view key) {
    try {
        const fs::path path = value_path(folder, key);
        {
            auto &r = registry();
            std::lock_guard lock(r.mutex);
            if (!r.warned_damaged.insert(path).second) return;
        }
        const std::string message = std::string(program_invocation_short_name) +
                                    ": warning: the stored value of " + std::string(key) +
                                    " is damaged and read as its default (" + path.native() +
                                    ")\n";
        // One write, so that it does not interleave with another thread's output.
        [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, message.data(), message.size());
    } catch (...) {
        // The value still reads as its default.
    }
}

void drop_pending(const fs::path &folder, std::string_view key) {
    auto &r = registry();
    std::lock_guard lock(r.mutex);
    const auto suite = r.suites.find(folder.native());
    if (suite == r.suites.end()) return;
    const auto found = suite->second.pending.find(key);
    if (found != suite->second.pending.end()) suite->second.pending.erase(found);
}

Watch *find_watch(Registry &r, std::string_view folder, std::string_view key) {
    const auto suite = r.suites.find(folder);
    if (suite == r.suites.end()) return nullptr;
    const auto watch = suite->second.watches.find(key);
    return watch == suite->second.watches.end() ? nullptr : &watch->second;
}

std::vector<std::shared_ptr<Observer>> observers_of(const Watch &watch) {
    std::vector<std::shared_ptr<Observer>> out;
    out.reserve(watch.observers.size());
    for (const auto &entry : watch.observers) out.push_back(entry.second);
    return out;
}

void call_all(const std::vector<std::shared_ptr<Observer>> &observers, const std::string &key) {
    for (const auto &observer : observers) {
        try {
            observer->call(key);
        } catch (...) {
            // An observer's failure must not stop the others or the writer.
        }
    }
}

// A change notification for the suite: report every watched key whose value
// on disk is not the one this process already knows about (its own writes
// come back this way too).
void on_system_notification(const fs::path &folder) {
    std::vector<std::pair<std::string, std::vector<std::shared_ptr<Observer>>>> changed;
    {
        auto &r = registry();
        std::lock_guard lock(r.mutex);
        const auto suite = r.suites.find(folder.native());
        if (suite == r.suites.end()) return;
        for (auto &[key, watch] : suite->second.watches) {
            std::string stamp = read_stamp(value_path(folder, key));
            if (stamp == watch.known_stamp) continue;
            watch.known_stamp = std::move(stamp);
            changed.emplace_back(key, observers_of(watch));
        }
    }
    for (const auto &[key, targets] : changed) call_all(targets, key);
}

// Renames a written value into place, noting its stamp for the echo check
// under the same lock so that a notification handler never sees the new
// file with the old stamp recorded.
bool commit_value(const fs::path &folder, std::string_view key, const fs::path &temp,
                  const std::string &stamp) {
    auto &r = registry();
    std::lock_guard lock(r.mutex);
    Watch *watch = find_watch(r, folder.native(), key);
    if (::rename(temp.c_str(), value_path(folder, key).c_str()) != 0) return false;
    if (watch) watch->known_stamp = stamp;
    return true;
}

bool unlink_value(const fs::path &folder, std::string_view key) {
    auto &r = registry();
    std::lock_guard lock(r.mutex);
    if (::unlink(value_path(folder, key).c_str()) != 0) return false;
    if (Watch *watch = find_watch(r, folder.native(), key)) watch->known_stamp.clear();
    return true;
}

// A write killed before its rename leaves its temporary file behind. The
// folder's writes remove those older than a minute (a younger one may be a
// write in flight in another process), looking at most once a minute per
// folder.
constexpr auto kStaleTemporaryAge = std::chrono::minutes(1);

void sweep_stale_temporaries(const fs::path &folder) {
    static std::mutex mutex;
    static std::map<std::string, std::chrono::steady_clock::time_point> lastSweep;
    {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex);
        auto [at, first] = lastSweep.try_emplace(folder.native(), now);
        if (!first && now - at->second < kStaleTemporaryAge) return;
        at->second = now;
    }
    std::error_code error;
    const auto cutoff = fs::file_time_type::clock::now() - kStaleTemporaryAge;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (!entry->path().filename().native().starts_with(".tmp-")) continue;
        std::error_code ignored;
        if (entry->is_regular_file(ignored) && entry->last_write_time(ignored) < cutoff) {
            fs::remove(entry->path(), ignored);
        }
    }
}

// Writes the value whole into a temporary file of the folder, syncs it and
// renames it over the key's file. The caller holds the suite lock.
bool write_value(const fs::path &folder, std::string_view key, const SettingsValue &value) {
    const auto json = value.to_json();
    if (!json) return false;
    sweep_stale_temporaries(folder);
    const std::string stamp = new_stamp();
    std::string temp = (folder / ".tmp-XXXXXX").native();
    FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.valid()) return false;
    const std::string header = std::string(kHeaderMagic) + stamp + ' ' + base64_encode(key) +
                               ' ' + value_checksum(*json) + '\n';
    const bool written = write_all(fd.get(), header) && write_all(fd.get(), *json) &&
                         ::fsync(fd.get()) == 0 && fd.close();
    if (!written || !commit_value(folder, key, temp, stamp)) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

void announce_change(const fs::path &folder, const std::string &key, const std::string &name) {
    std::vector<std::shared_ptr<Observer>> targets;
    {
        auto &r = registry();
        std::lock_guard lock(r.mutex);
        if (const Watch *watch = find_watch(r, folder.native(), key)) targets = observers_of(*watch);
    }
    call_all(targets, key);
    try {
        SystemNotificationCenter::shared().post(name);
    } catch (...) {
        // Other processes then see the change at their next read.
    }
}

// ------------------------------------------------------------ coercions

std::string_view trim_ascii(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

std::optional<std::int64_t> parse_integer_text(std::string_view text) {
    text = trim_ascii(text);
    if (text.starts_with('+')) text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> parse_real_text(std::string_view text) {
    text = trim_ascii(text);
    if (text.starts_with('+')) text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

std::int64_t truncate_real(double real) {
    if (std::isnan(real)) return 0;
    // 2^63 is exactly representable; anything at or above it saturates.
    if (real >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (real <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(real);
}

std::string real_text(double real) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, real);
    return std::string(buffer, result.ptr);
}

std::optional<fs::path> config_home() {
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/') return fs::path(xdg);
    const char *home = std::getenv("HOME");
    if (home && *home == '/') return fs::path(home) / ".config";
    struct passwd entry {};
    struct passwd *found = nullptr;
    std::string buffer(16384, '\0');
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir == '/') {
        return fs::path(found->pw_dir) / ".config";
    }
    return std::nullopt;
}

bool is_plain_folder_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// Absolute, with links resolved as far as the folder exists, so that every
// handle (and every process) names one folder with one string.
fs::path normalised(const fs::path &folder) {
    std::error_code error;
    fs::path absolute = fs::absolute(folder, error);
    if (error) absolute = folder;
    fs::path canonical = fs::weakly_canonical(absolute, error);
    if (error) canonical = absolute.lexically_normal();
    // No trailing separator, so that the registry key is stable.
    if (!canonical.has_filename() && canonical.has_parent_path() && canonical != canonical.root_path()) {
        canonical = canonical.parent_path();
    }
    return canonical;
}

}  // namespace

// ------------------------------------------------------------- opening

SettingsSuite::SettingsSuite(fs::path folder) : folder_(std::move(folder)) {}

std::optional<SettingsSuite> SettingsSuite::open(std::string_view suite_name) {
    try {
        if (!is_plain_folder_name(suite_name)) return std::nullopt;
        const auto container = group_container();
        if (!container) return std::nullopt;
        const fs::path folder = *container / "Library" / "Preferences" / fs::path(suite_name);
        // The suite is opened afresh for every read; resolving the path each
        // time would cost a system call per component. The last answer is
        // kept while the path still names the same folder as before.
        struct Opened {
            fs::path folder;
            fs::path normalised;
            struct stat identity{};
        };
        static std::mutex opened_mutex;
        static std::optional<Opened> opened;
        struct stat now{};
        if (::stat(folder.c_str(), &now) == 0 && S_ISDIR(now.st_mode)) {
            std::lock_guard lock(opened_mutex);
            if (opened && opened->folder == folder && opened->identity.st_dev == now.st_dev &&
                opened->identity.st_ino == now.st_ino) {
                return SettingsSuite(opened->normalised);
            }
        }
        std::error_code error;
        fs::create_directories(folder, error);
        if (!fs::is_directory(folder, error)) return std::nullopt;
        SettingsSuite suite(normalised(folder));
        if (::stat(suite.folder_.c_str(), &now) == 0) {
            std::lock_guard lock(opened_mutex);
            opened = Opened{folder, suite.folder_, now};
        }
        return suite;
    } catch (...) {
        return std::nullopt;
    }
}

SettingsSuite SettingsSuite::standard() {
    try {
        fs::path folder;
        if (auto home = config_home()) {
            folder = *home / "lumetta-quick-look" / "preferences";
        } else if (auto temp = private_temp_folder()) {
            folder = *temp / "preferences";
        } else {
            // Nothing can be made below /dev/null: reads find nothing and
            // writes fail, which is all that is left to do.
            folder = "/dev/null/lumetta-quick-look-preferences";
        }
        return at(std::move(folder));
    } catch (...) {
        return SettingsSuite(fs::path("/dev/null/lumetta-quick-look-preferences"));
    }
}

SettingsSuite SettingsSuite::at(fs::path folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    return SettingsSuite(normalised(folder));
}

// ------------------------------------------------------------- reading

std::optional<SettingsValue> SettingsSuite::object(std::string_view key) const {
    auto &r = registry();
    {
        std::lock_guard lock(r.mutex);
        const auto suite = r.suites.find(folder_.native());
        if (suite != r.suites.end()) {
            const auto pending = suite->second.pending.find(key);
            if (pending != suite->second.pending.end()) return pending->second;
        }
    }
    if (auto stored = read_stored(folder_, key)) return stored;
    std::lock_guard lock(r.mutex);
    const auto suite = r.suites.find(folder_.native());
    if (suite == r.suites.end()) return std::nullopt;
    const auto found = suite->second.defaults.find(key);
    if (found == suite->second.defaults.end()) return std::nullopt;
    return found->second;
}

bool SettingsSuite::boolean(std::string_view key) const {
    const auto value = object(key);
    return value && boolean_value(*value);
}

bool SettingsSuite::boolean_value(const SettingsValue &value) {
    if (auto flag = value.as_bool()) return *flag;
    if (auto number = value.as_integer()) return *number != 0;
    if (auto number = value.as_real()) return *number != 0.0;
    if (const auto *text = value.string_ptr()) {
        const auto trimmed = trim_ascii(*text);
        if (ascii_iequals(trimmed, "yes") || ascii_iequals(trimmed, "true")) {
            return true;
        }
        const auto number = parse_integer_text(trimmed);
        return number && *number != 0;
    }
    return false;
}

std::int64_t SettingsSuite::integer(std::string_view key) const {
    const auto value = object(key);
    return value ? integer_value(*value) : 0;
}

std::int64_t SettingsSuite::integer_value(const SettingsValue &value) {
    if (auto number = value.as_integer()) return *number;
    if (auto number = value.as_real()) return truncate_real(*number);
    if (auto flag = value.as_bool()) return *flag ? 1 : 0;
    if (const auto *text = value.string_ptr()) return parse_integer_text(*text).value_or(0);
    return 0;
}

double SettingsSuite::real(std::string_view key) const {
    const auto value = object(key);
    if (!value) return 0;
    if (auto number = value->as_real()) return *number;
    if (auto number = value->as_integer()) return static_cast<double>(*number);
    if (auto flag = value->as_bool()) return *flag ? 1 : 0;
    if (const auto *text = value->string_ptr()) return parse_real_text(*text).value_or(0);
    return 0;
}

std::optional<std::string> SettingsSuite::string(std::string_view key) const {
    const auto value = object(key);
    if (!value) return std::nullopt;
    if (const auto *text = value->string_ptr()) return *text;
    if (auto number = value->as_integer()) return std::to_string(*number);
    if (auto number = value->as_real()) return real_text(*number);
    if (auto flag = value->as_bool()) return std::string(*flag ? "1" : "0");
    return std::nullopt;
}

std::optional<std::string> SettingsSuite::data(std::string_view key) const {
    const auto value = object(key);
    return value ? value->as_data() : std::nullopt;
}

std::optional<SettingsValue::Array> SettingsSuite::array(std::string_view key) const {
    const auto value = object(key);
    return value ? value->as_array() : std::nullopt;
}

std::optional<SettingsValue::Dictionary> SettingsSuite::dictionary(std::string_view key) const {
    const auto value = object(key);
    return value ? value->as_dictionary() : std::nullopt;
}

std::optional<std::vector<std::string>> SettingsSuite::string_array(std::string_view key) const {
    const auto value = object(key);
    const auto *items = value ? value->array_ptr() : nullptr;
    if (!items) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(items->size());
    for (const auto &item : *items) {
        const auto *text = item.string_ptr();
        if (!text) return std::nullopt;
        out.push_back(*text);
    }
    return out;
}

std::vector<std::string> SettingsSuite::keys() const {
    std::set<std::string> found;
    try {
        std::error_code error;
        for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().native();
            if (name.starts_with("k.")) {
                if (auto key = percent_decode(std::string_view(name).substr(2))) found.insert(*key);
            } else if (name.starts_with("h.")) {
                const auto content = read_value_file(it->path());
                const auto file = content ? parse_value_file(*content) : std::nullopt;
                if (file && file_name_for_key(file->key) == name) found.insert(file->key);
            }
        }
    } catch (...) {
        // What was listed so far stands.
    }
    return {found.begin(), found.end()};
}

bool SettingsSuite::damaged(std::string_view key) const {
    return read_stored_value(folder_, key).damaged;
}

// ------------------------------------------------------------- writing

bool SettingsSuite::set(std::string_view key, const SettingsValue &value) {
    try {
        drop_pending(folder_, key);
        {
            SuiteLock lock(folder_, false);
            if (!lock.held() || !write_value(folder_, key, value)) return false;
        }
        announce_change(folder_, std::string(key), change_notification_name());
        return true;
    } catch (...) {
        return false;
    }
}

bool SettingsSuite::remove(std::string_view key) {
    try {
        drop_pending(folder_, key);
        {
            SuiteLock lock(folder_, false);
            if (!lock.held()) return false;
            if (!unlink_value(folder_, key)) return errno == ENOENT;
        }
        announce_change(folder_, std::string(key), change_notification_name());
        return true;
    } catch (...) {
        return false;
    }
}

std::int64_t SettingsSuite::increment(std::string_view key, std::int64_t by) {
    try {
        drop_pending(folder_, key);
        std::int64_t current = 0;
        std::int64_t next = 0;
        {
            SuiteLock lock(folder_, true);
            if (const auto value = object(key)) {
                if (auto number = value->as_integer()) current = *number;
                else if (auto real_number = value->as_real()) current = truncate_real(*real_number);
            }
            if (!lock.held()) return current;
            if (__builtin_add_overflow(current, by, &next)) {
                next = by > 0 ? std::numeric_limits<std::int64_t>::max()
                              : std::numeric_limits<std::int64_t>::min();
            }
            if (!write_value(folder_, key, SettingsValue(next))) return current;
        }
        announce_change(folder_, std::string(key), change_notification_name());
        return next;
    } catch (...) {
        return integer(key);
    }
}

bool SettingsSuite::update(
    std::string_view key,
    const std::function<std::optional<SettingsValue>(std::optional<SettingsValue>)> &transform) {
    try {
        drop_pending(folder_, key);
        {
            SuiteLock lock(folder_, true);
            if (!lock.held()) return false;
            auto current = read_stored(folder_, key);
            const bool existed = current.has_value();
            const auto result = transform(std::move(current));
            if (result) {
                if (!write_value(folder_, key, *result)) return false;
            } else if (!unlink_value(folder_, key)) {
                // Nothing was there (or it was already gone): no change to tell.
                return errno == ENOENT || !existed;
            }
        }
        announce_change(folder_, std::string(key), change_notification_name());
        return true;
    } catch (...) {
        return false;
    }
}

void SettingsSuite::register_defaults(const std::map<std::string, SettingsValue> &defaults) const {
    try {
        auto &r = registry();
        std::lock_guard lock(r.mutex);
        auto &stored = r.suites[folder_.native()].defaults;
        for (const auto &[key, value] : defaults) stored.insert_or_assign(key, value);
    } catch (...) {
        // Out of memory: the readers keep their built-in fallbacks.
    }
}

bool SettingsSuite::set_deferred(std::string_view key, const SettingsValue &value) {
    try {
        auto &r = registry();
        std::lock_guard lock(r.mutex);
        r.suites[folder_.native()].pending.insert_or_assign(std::string(key), value);
        return true;
    } catch (...) {
        return false;
    }
}

bool SettingsSuite::synchronize() const {
    std::map<std::string, SettingsValue, std::less<>> values;
    try {
        auto &r = registry();
        std::lock_guard lock(r.mutex);
        const auto suite = r.suites.find(folder_.native());
        if (suite != r.suites.end()) values.swap(suite->second.pending);
    } catch (...) {
        return false;
    }
    bool written = true;
    for (const auto &[key, value] : values) {
        if (SettingsSuite(folder_).set(key, value)) continue;
        written = false;
        // Kept for the next try, unless a newer value came meanwhile.
        try {
            auto &r = registry();
            std::lock_guard lock(r.mutex);
            r.suites[folder_.native()].pending.try_emplace(key, value);
        } catch (...) {
        }
    }
    if (!written) return false;
    FileDescriptor fd(open_retrying(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return false;
    return ::fsync(fd.get()) == 0;
}

// ----------------------------------------------------------- observing

std::string SettingsSuite::change_notification_name() const {
    return "com.corbelworks.LumettaQuickLook.settings." +
           hex64(fnv1a(folder_.native(), 0xcbf29ce484222325ULL));
}

Observation SettingsSuite::observe(std::vector<std::string> keys,
                                   std::function<void(const std::string &key)> callback) const {
    try {
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        auto observer = std::make_shared<Observer>(std::move(callback));
        auto &r = registry();
        std::uint64_t id = 0;
        bool subscribe = false;
        {
            std::lock_guard lock(r.mutex);
            id = r.next_id++;
            auto &suite = r.suites[folder_.native()];
            for (const auto &key : keys) {
                auto [entry, added] = suite.watches.try_emplace(key);
                if (added) entry->second.known_stamp = read_stamp(value_path(folder_, key));
                entry->second.observers.emplace(id, observer);
            }
            if (!suite.system.active() && !suite.subscribing && !suite.watches.empty()) {
                suite.subscribing = subscribe = true;
            }
        }
        if (subscribe) {
            // The notification centre is called without our lock held: its
            // watcher thread takes our lock when it delivers.
            Observation subscription = SystemNotificationCenter::shared().observe(
                change_notification_name(), [folder = folder_] { on_system_notification(folder); });
            std::lock_guard lock(r.mutex);
            auto &suite = r.suites[folder_.native()];
            suite.subscribing = false;
            // With no key left to watch, the subscription ends once the lock
            // is released.
            if (!suite.watches.empty()) suite.system = std::move(subscription);
        }
        if (subscribe) {
            // A change made by another process while the subscription was
            // being set up was not seen: have the watcher thread look once
            // (never calling back before observe() has returned).
            SystemNotificationCenter::shared().post(change_notification_name());
        }
        return Observation([folder = folder_, keys = std::move(keys), id, observer] {
            {
                std::lock_guard calling(observer->mutex);
                observer->active = false;
            }
            Observation dropped;
            {
                auto &reg = registry();
                std::lock_guard lock(reg.mutex);
                auto &suite = reg.suites[folder.native()];
                for (const auto &key : keys) {
                    const auto entry = suite.watches.find(key);
                    if (entry == suite.watches.end()) continue;
                    entry->second.observers.erase(id);
                    if (entry->second.observers.empty()) suite.watches.erase(entry);
                }
                if (suite.watches.empty() && !suite.subscribing) dropped = std::move(suite.system);
            }
            // `dropped` ends the subscription here, outside the lock.
        });
    } catch (...) {
        return Observation();
    }
}

}  // namespace platform
