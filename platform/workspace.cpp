#include "platform/workspace.h"

#include "platform/ascii.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/group_container.h"
#include "platform/unicode.h"
#include "platform/url.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

namespace platform {
namespace {

namespace fs = std::filesystem;

// --- Owning GIO's objects -------------------------------------------------

struct ObjectUnref {
    void operator()(void *object) const {
        if (object != nullptr) g_object_unref(object);
    }
};
template <class T>
using Owned = std::unique_ptr<T, ObjectUnref>;

struct GFree {
    void operator()(void *memory) const { g_free(memory); }
};
using OwnedText = std::unique_ptr<char, GFree>;

// Where a GIO call puts its error; freed at the end of the scope. The
// messages are not used: every failure is a plain false to the caller.
class ErrorSlot {
public:
    ErrorSlot() = default;
    ~ErrorSlot() {
        if (error_ != nullptr) g_error_free(error_);
    }
    ErrorSlot(const ErrorSlot &) = delete;
    ErrorSlot &operator=(const ErrorSlot &) = delete;
    GError **out() {
        if (error_ != nullptr) {
            g_error_free(error_);
            error_ = nullptr;
        }
        return &error_;
    }

private:
    GError *error_ = nullptr;
};

// A GDesktopAppInfo is a GAppInfo (an interface of the same instance); the
// GLib cast macros are C casts, which the project's warnings refuse.
GAppInfo *asAppInfo(GDesktopAppInfo *info) { return reinterpret_cast<GAppInfo *>(info); }

bool isDesktopAppInfo(GAppInfo *info) {
    return g_type_check_instance_is_a(reinterpret_cast<GTypeInstance *>(info),
                                      g_desktop_app_info_get_type()) != FALSE;
}

// --- Launching ------------------------------------------------------------

// Starts `application`, given `uri` when there is one. Never through a
// shell: GIO splits the entry's Exec line itself (g_shell_parse_argv, no
// shell runs) and puts the URI in as one argument.
//
// No zombies: a desktop entry is started with spawn flags that do not ask
// to keep the child (no G_SPAWN_DO_NOT_REAP_CHILD), so g_spawn forks an
// intermediate child that forks the program and exits at once; g_spawn
// reaps the intermediate child before returning (a wait bounded by a fork)
// and the program, orphaned, is adopted by init (or the nearest subreaper).
// GLib 2.74's plain g_app_info_launch_uris does the same (its default flags
// are G_SPAWN_SEARCH_PATH); asking for the flags explicitly keeps it so
// whatever GLib's default becomes. An entry that is DBusActivatable, with
// a session bus, is activated through an asynchronous D-Bus call instead,
// which starts no child of ours. Nothing waits for the program.
bool launch(GAppInfo *application, const char *uri) {
    GList one{const_cast<char *>(uri), nullptr, nullptr};
    GList *uris = uri != nullptr ? &one : nullptr;
    ErrorSlot error;
    gboolean launched = FALSE;
    if (isDesktopAppInfo(application)) {
        launched = g_desktop_app_info_launch_uris_as_manager(
            reinterpret_cast<GDesktopAppInfo *>(application), uris, nullptr, G_SPAWN_SEARCH_PATH,
            nullptr, nullptr, nullptr, nullptr, error.out());
    } else {
        launched = g_app_info_launch_uris(application, uris, nullptr, error.out());
    }
    return launched != FALSE;
}

// --- Names and folders ----------------------------------------------------

bool isPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool holdsNul(const fs::path &path) { return path.native().find('\0') != std::string::npos; }

bool isRegularFile(const fs::path &path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// The folders where desktop entries are looked up, in order.
std::vector<fs::path> applicationFolders() {
    std::vector<fs::path> folders;
    if (std::optional<fs::path> user = userApplicationsFolder()) folders.push_back(*user);
    const char *dirs = std::getenv("XDG_DATA_DIRS");
    const std::string_view list =
        (dirs != nullptr && *dirs != '\0') ? std::string_view(dirs) : "/usr/local/share:/usr/share";
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string_view::npos) end = list.size();
        const fs::path folder(list.substr(start, end - start));
        if (folder.is_absolute()) folders.push_back(folder / "applications");
        start = end + 1;
    }
    return folders;
}

// --- Schemes --------------------------------------------------------------

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isSchemeCharacter(char c) {
    return isAsciiLetter(c) || isAsciiDigit(c) || c == '+' || c == '-' || c == '.';
}

// The scheme of a URL as written (RFC 3986: a letter, then letters,
// digits, "+", "-", "."), lower-cased; nullopt when there is none.
std::optional<std::string> schemeAsWritten(std::string_view url) {
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string_view scheme = url.substr(0, colon);
    if (!isAsciiLetter(scheme.front())) return std::nullopt;
    if (!std::all_of(scheme.begin(), scheme.end(), isSchemeCharacter)) return std::nullopt;
    return ascii_lower(scheme);
}

// --- Desktop entry text ---------------------------------------------------

// A value of type string or localestring: the escapes of the Desktop Entry
// specification for what a key file line cannot hold as it is ("\s" for a
// leading space, which the key file would drop).
std::string escapedValue(std::string_view text) {
    std::string value;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '\\': value += "\\\\"; break;
        case '\n': value += "\\n"; break;
        case '\t': value += "\\t"; break;
        case '\r': value += "\\r"; break;
        case ' ': value += i == 0 ? "\\s" : " "; break;
        default: value += c; break;
        }
    }
    return value;
}

// Runs the program of an entry whose path holds "%". GIO looks for the
// program of an entry before it expands "%%", finds no ".../a%%b" and
// ignores the entry (GLib 2.74); with this first it finds env, and env gets
// the path with "%%" expanded.
constexpr std::string_view kEnvProgram = "/usr/bin/env";

// The program as the start of an Exec value (Desktop Entry specification,
// "The Exec key"): an argument holding a reserved character is put in
// double quotes, with '"', '`', '$' and '\' escaped by a backslash; a "%"
// is written "%%", and the program is then run through env (above); then
// the string escapes of the key file apply (so a backslash of the quoting
// is written "\\"). nullopt for a program an Exec value cannot hold: not
// UTF-8, or with control characters other than tab and newline; and for
// one that must go through env but holds "=", which env would take for a
// variable to set.
std::optional<std::string> execProgram(std::string_view program) {
    if (!platform::is_valid_utf8(program)) return std::nullopt;
    for (const char c : program) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t' && c != '\n') || byte == 0x7f) return std::nullopt;
    }
    const bool throughEnv = program.find('%') != std::string_view::npos;
    if (throughEnv &&
        (program.find('=') != std::string_view::npos || !is_executable_file(fs::path(kEnvProgram)))) {
        return std::nullopt;
    }
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    const bool quoted = program.find_first_of(reserved) != std::string_view::npos;
    std::string argument = quoted ? "\"" : "";
    for (const char c : program) {
        if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) argument += '\\';
        if (c == '%') argument += '%';
        argument += c;
    }
    if (quoted) argument += '"';
    std::string value = throughEnv ? std::string(kEnvProgram) + " " : "";
    for (const char c : argument) {
        switch (c) {
        case '\\': value += "\\\\"; break;
        case '\n': value += "\\n"; break;
        case '\t': value += "\\t"; break;
        default: value += c; break;
        }
    }
    return value;
}

// Whether GIO's entry for a desktop id is the file we wrote (and not an
// entry of the same id further down the data folders, or none).
bool isEntry(GDesktopAppInfo *info, const fs::path &entry) {
    const char *filename = g_desktop_app_info_get_filename(info);
    if (filename == nullptr) return false;
    std::error_code error;
    return fs::equivalent(fs::path(filename), entry, error) && !error;
}

// --- The shared workspace -------------------------------------------------

struct SharedSlot {
    std::mutex mutex;
    std::shared_ptr<Workspace> workspace;
};

SharedSlot &sharedSlot() {
    static SharedSlot slot;
    return slot;
}

}  // namespace

std::shared_ptr<Workspace> Workspace::shared() {
    SharedSlot &slot = sharedSlot();
    const std::lock_guard lock(slot.mutex);
    if (!slot.workspace) slot.workspace = std::make_shared<DesktopWorkspace>();
    return slot.workspace;
}

std::shared_ptr<Workspace> Workspace::replaceShared(std::shared_ptr<Workspace> workspace) {
    if (!workspace) workspace = std::make_shared<DesktopWorkspace>();
    SharedSlot &slot = sharedSlot();
    const std::lock_guard lock(slot.mutex);
    // Never used yet: the one in place is the desktop's, made on demand.
    if (!slot.workspace) slot.workspace = std::make_shared<DesktopWorkspace>();
    return std::exchange(slot.workspace, std::move(workspace));
}

// --- DesktopWorkspace -----------------------------------------------------

bool DesktopWorkspace::openURL(std::string_view url, bool activates) {
    // GIO has no way to start a handler without bringing it forward: it is
    // accepted and the handler comes to the front either way.
    static_cast<void>(activates);
    try {
        const std::optional<Url> parsed = Url::parse(url);
        if (!parsed || !parsed->is_absolute()) return false;
        const std::string text = parsed->text();

        if (parsed->scheme() != "file") {
            const Owned<GAppInfo> handler(
                g_app_info_get_default_for_uri_scheme(parsed->scheme().c_str()));
            return handler && launch(handler.get(), text.c_str());
        }

        // A file: the handler of its type (GIO asks the file's scheme
        // first, then the content type). Only local files.
        const std::optional<fs::path> path = parsed->file_path();
        if (!path) return false;
        const Owned<GFile> file(g_file_new_for_path(path->c_str()));
        ErrorSlot error;
        const Owned<GAppInfo> handler(g_file_query_default_handler(file.get(), nullptr, error.out()));
        if (!handler) return false;
        if (g_app_info_supports_uris(handler.get()) != FALSE) {
            return launch(handler.get(), text.c_str());
        }
        // A handler of paths only: GIO turns a plain file URI into the path
        // (one with a query or fragment it could not).
        const OwnedText fileURI(g_file_get_uri(file.get()));
        return fileURI && launch(handler.get(), fileURI.get());
    } catch (...) {
        return false;
    }
}

std::optional<fs::path> DesktopWorkspace::applicationURL(std::string_view bundleID) {
    try {
        if (!isPlainFileName(bundleID)) return std::nullopt;
        const std::string name = std::string(bundleID) + ".desktop";
        for (const fs::path &folder : applicationFolders()) {
            fs::path candidate = folder / name;
            if (isRegularFile(candidate)) return candidate;
        }
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

bool DesktopWorkspace::openApplication(const fs::path &application) {
    try {
        // A regular file only: reading a FIFO could block without end.
        if (application.empty() || holdsNul(application) || !isRegularFile(application)) {
            return false;
        }
        const Owned<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(application.c_str()));
        return info && launch(asAppInfo(info.get()), nullptr);
    } catch (...) {
        return false;
    }
}

bool DesktopWorkspace::revealFolder(const fs::path &folder) {
    try {
        if (folder.empty() || holdsNul(folder)) return false;
        std::error_code error;
        if (!fs::is_directory(folder, error)) return false;
        const fs::path absolute = fs::absolute(folder, error);
        if (error) return false;
        const Owned<GFile> file(g_file_new_for_path(absolute.c_str()));
        const OwnedText uri(g_file_get_uri(file.get()));
        if (!uri) return false;
        const Owned<GAppInfo> handler(g_app_info_get_default_for_type("inode/directory", FALSE));
        return handler && launch(handler.get(), uri.get());
    } catch (...) {
        return false;
    }
}

// --- RecordingWorkspace ---------------------------------------------------

void RecordingWorkspace::acceptScheme(std::string_view scheme) {
    const std::lock_guard lock(mutex_);
    accepted_schemes_.insert(ascii_lower(scheme));
}

void RecordingWorkspace::installApplication(std::string_view bundleID, fs::path application) {
    const std::lock_guard lock(mutex_);
    for (auto &[id, path] : applications_) {
        if (id == bundleID) {
            path = std::move(application);
            return;
        }
    }
    applications_.emplace_back(std::string(bundleID), std::move(application));
}

void RecordingWorkspace::removeApplication(std::string_view bundleID) {
    const std::lock_guard lock(mutex_);
    std::erase_if(applications_, [&](const auto &entry) { return entry.first == bundleID; });
}

std::vector<RecordingWorkspace::Record> RecordingWorkspace::records() const {
    const std::lock_guard lock(mutex_);
    return records_;
}

std::vector<std::string> RecordingWorkspace::openedURLs() const {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> urls;
    for (const Record &record : records_) {
        if (record.call == Call::openURL) urls.push_back(record.target);
    }
    return urls;
}

void RecordingWorkspace::clear() {
    const std::lock_guard lock(mutex_);
    records_.clear();
}

bool RecordingWorkspace::openURL(std::string_view url, bool activates) {
    try {
        const std::optional<std::string> scheme = schemeAsWritten(url);
        const std::lock_guard lock(mutex_);
        records_.push_back({Call::openURL, std::string(url), activates});
        return scheme && accepted_schemes_.contains(*scheme);
    } catch (...) {
        return false;
    }
}

std::optional<fs::path> RecordingWorkspace::applicationURL(std::string_view bundleID) {
    try {
        const std::lock_guard lock(mutex_);
        for (const auto &[id, path] : applications_) {
            if (id == bundleID) return path;
        }
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

bool RecordingWorkspace::openApplication(const fs::path &application) {
    try {
        const std::lock_guard lock(mutex_);
        records_.push_back({Call::openApplication, application.string(), false});
        return true;
    } catch (...) {
        return false;
    }
}

bool RecordingWorkspace::revealFolder(const fs::path &folder) {
    try {
        const std::lock_guard lock(mutex_);
        records_.push_back({Call::revealFolder, folder.string(), false});
        return true;
    } catch (...) {
        return false;
    }
}

// --- Registering a scheme handler -----------------------------------------

std::optional<fs::path> userApplicationsFolder() {
    try {
        const std::optional<fs::path> data = user_data_folder();
        if (!data) return std::nullopt;
        return *data / "applications";
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<fs::path> registerURLSchemeHandler(std::string_view desktopFileName,
                                                 std::string_view name, const fs::path &program,
                                                 std::string_view scheme) {
    try {
        constexpr std::string_view suffix = ".desktop";
        if (!isPlainFileName(desktopFileName) || desktopFileName.size() <= suffix.size() ||
            !desktopFileName.ends_with(suffix)) {
            return std::nullopt;
        }
        if (scheme.empty() || !std::all_of(scheme.begin(), scheme.end(), isSchemeCharacter)) {
            return std::nullopt;
        }
        if (name.empty() || name.find('\0') != std::string_view::npos || !platform::is_valid_utf8(name)) {
            return std::nullopt;
        }
        // GIO ignores an entry whose program is not executable: refuse it
        // before writing anything.
        if (!program.is_absolute() || holdsNul(program) || !is_executable_file(program)) {
            return std::nullopt;
        }
        const std::optional<std::string> exec = execProgram(program.native());
        if (!exec) return std::nullopt;
        const std::optional<fs::path> folder = userApplicationsFolder();
        if (!folder) return std::nullopt;

        const std::string contentType = "x-scheme-handler/" + ascii_lower(scheme);
        const std::string text = "[Desktop Entry]\n"
                                 "Type=Application\n"
                                 "Name=" + escapedValue(name) + "\n"
                                 "Exec=" + *exec + " %u\n"
                                 "MimeType=" + contentType + ";\n"
                                 "NoDisplay=true\n"
                                 "Terminal=false\n";
        if (!write_file_atomically(*folder, desktopFileName, text, true)) return std::nullopt;
        const fs::path entry = *folder / fs::path(std::string(desktopFileName));

        // By desktop id, so that GIO records the id in mimeapps.list (an
        // entry loaded from a file name has none, and GIO would save a copy
        // "userapp-*.desktop" to have one). GIO knows the entries of the
        // folders it read first, and learns of new ones through a folder
        // monitor on its worker thread: when it has read the folder before
        // the entry was written, the entry shows up a moment later.
        const std::string desktopID(desktopFileName);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        Owned<GDesktopAppInfo> info;
        for (;;) {
            info.reset(g_desktop_app_info_new(desktopID.c_str()));
            if (info && isEntry(info.get(), entry)) break;
            info.reset();
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ErrorSlot error;
        if (g_app_info_set_as_default_for_type(asAppInfo(info.get()), contentType.c_str(),
                                               error.out()) == FALSE) {
            return std::nullopt;
        }
        return entry;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace platform
