// The per-user plugin folder's management: the remote catalogue, installing
// by catalogue id or git repository, removing, and listing what is installed.
//
// curl and git run from argument lists through the engine's child runner,
// with time and size limits; folders are made, moved and removed with
// std::filesystem. Only a manifest's post_install line, which is the
// plugin's own shell command by design, runs through /bin/sh.
#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/c_string.h"
#include "base/child_process.h"
#include "readers/metadata.h"
#include "plugins/plugin_folders.h"

namespace druvo {
namespace {

namespace fs = std::filesystem;

// We run no catalogue or plugin host of our own: these name placeholders
// under example.org. DRUVO_PLUGIN_CATALOG_URL points the catalogue elsewhere.
constexpr const char *kPluginGitHost = "git.example.org";
constexpr const char *kDefaultCatalogUrl =
    "https://git.example.org/druvo/druvo-plugins/raw/refs/heads/main/druvo-plugins.json";

// Seconds given to curl as its own limit; the child runner's limit is derived from it in fetch.
constexpr int kFetchSeconds = 30;
// 8 << 20 is 8388608 bytes. The same number goes to curl and to the child runner.
constexpr std::size_t kCatalogLimit = std::size_t{8} << 20;
constexpr std::chrono::minutes kCloneTimeout{5};
// A post_install hook that runs longer is stopped; the install still counts.
// DRUVO_POST_INSTALL_TIMEOUT_MS (milliseconds) sets another limit.
constexpr std::chrono::milliseconds kHookTimeout{60'000};

std::chrono::milliseconds hook_time_limit() {
    const char *value = std::getenv("DRUVO_POST_INSTALL_TIMEOUT_MS");
    if (value == nullptr || *value == '\0') return kHookTimeout;
    char *end = nullptr;
    // The whole value must be a positive number: "500" gives 500 ms, while "5s" stops at the 's'
    // and "0" is not positive, so both fall back to the default.
    const long long milliseconds = std::strtoll(value, &end, 10);
    if (*end != '\0' || milliseconds <= 0) return kHookTimeout;
    return std::chrono::milliseconds(milliseconds);
}

// One catalogue or installed plugin while it is still in C++ hands. An unset field means the key
// was absent, which c_copy later turns into a null pointer, unlike an empty string.
struct Entry {
    std::optional<std::string> id, title, description, author, homepage, repo;
};

void write_message(char *buffer, std::size_t size, const char *format, ...) {
    // Callers that want no message pass a null buffer or size 0. A longer message is cut to fit
    // and still ends in a NUL, as vsnprintf does.
    if (buffer == nullptr || size == 0) return;
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, size, format, arguments);
    va_end(arguments);
}

// Returns -1 so that a caller can report and leave in one statement. The message goes through
// "%s", so a percent sign in it is not read as a format.
int fail(char *buffer, std::size_t size, const char *message) {
    write_message(buffer, size, "%s", message);
    return -1;
}

// ---- Fetching and parsing --------------------------------------------------

std::optional<std::string> fetch(std::string_view url) {
    // The address is refused before any process starts, and without a message of its own; the
    // caller sees the same empty result as for a failed transfer.
    if (url.empty() || plugins::has_shell_hazard(url)) return std::nullopt;
    ChildRequest request;
    // -f turns an HTTP error into a failing exit status, so an error page is not parsed as a
    // catalogue. The protocol lists hold for the first request and for redirects, which keeps a
    // redirect from leading to a local file. --url takes the next argument as the address even if
    // it begins with a dash.
    request.argv = {"curl",
                    "-fsSL",
                    "--proto",
                    "=https,http",
                    "--proto-redir",
                    "=https,http",
                    "--max-redirs",
                    "5",
                    "--max-time",
                    std::to_string(kFetchSeconds),
                    "--max-filesize",
                    std::to_string(kCatalogLimit),
                    "--url",
                    std::string(url)};
    // Five seconds more than curl's own limit, 35 against 30, so that curl normally stops by
    // itself and gives its own exit status before the runner has to step in.
    request.timeout = std::chrono::seconds(kFetchSeconds + 5);
    request.max_output = kCatalogLimit;
    request.inherit_errors = true;
    const ChildResult result = run_child_process(request);
    if (result.failed_to_start) {
        std::fputs("Error: failed to run curl. Is it installed?\n", stderr);
        return std::nullopt;
    }
    if (!result.succeeded()) {
        std::fprintf(stderr, "Error: curl exited with status %d while fetching plugin directory.\n",
                     result.exit_status);
        return std::nullopt;
    }
    return result.output;
}

// The raw string value of the first "key" in the object: escapes copied as
// they are, nothing for a value that is not a string on the same line.
std::optional<std::string> extract_string(std::string_view object, std::string_view key) {
    // The quotes belong to the search, so the key id does not match inside "video_id".
    const std::string quoted = "\"" + std::string(key) + "\"";
    std::size_t at = object.find(quoted);
    if (at == std::string_view::npos) return std::nullopt;
    at = object.find(':', at + quoted.size());
    if (at == std::string_view::npos) return std::nullopt;
    ++at;
    while (at < object.size() && (object[at] == ' ' || object[at] == '\t')) ++at;
    if (at >= object.size() || object[at] != '"') return std::nullopt;
    std::string value;
    for (++at; at < object.size(); ++at) {
        const char c = object[at];
        if (c == '"') return value;
        // A backslash takes the next byte along with it, so an escaped quote does not end the
        // value. For the JSON string "a\"b" the result is the four bytes a, \, " and b.
        if (c == '\\' && at + 1 < object.size()) {
            value += c;
            value += object[++at];
            continue;
        }
        value += c;
    }
    // The text ended before the closing quote; a half value is not handed out.
    return std::nullopt;
}

// Why a catalogue could not be read.
struct CatalogError {
    // When set, the other two fields carry nothing and fetch_catalog reports the key instead of an
    // offset.
    bool missing_key = false;
    const char *cut_off = "";  // else what the text lacks where it ends
    std::size_t offset = 0;    // where that begins
};

// The objects of the array under the key; an error when the key is missing
// or the text ends before the array does (a transfer cut short).
std::optional<std::vector<Entry>> parse_catalog(std::string_view text, std::string_view key,
                                                CatalogError *error = nullptr) {
    const std::string quoted = "\"" + std::string(key) + "\"";
    const std::size_t key_at = text.find(quoted);
    if (key_at == std::string_view::npos) {
        if (error != nullptr) *error = {true, "", 0};
        return std::nullopt;
    }
    std::vector<Entry> entries;
    std::size_t at = text.find('[', key_at);
    if (at == std::string_view::npos) {
        // Offsets count from the start of the text and point at the thing left unfinished. In
        // {"plugins":[{"id" the key is at 1, the bracket at 11 and the open object at 12, so this
        // text reports 12; cut right after the bracket it reports 11.
        if (error != nullptr) *error = {false, "the array after the key is missing", key_at};
        return std::nullopt;
    }
    const std::size_t array_at = at;
    ++at;
    while (true) {
        // Commas are skipped like blanks. strchr also finds the terminating NUL of its own list,
        // so a NUL byte in the text needs the separate test to count as something other than a
        // blank.
        while (at < text.size() && std::strchr(" \t\r\n,", text[at]) != nullptr && text[at] != '\0') {
            ++at;
        }
        if (at >= text.size()) {
            if (error != nullptr) *error = {false, "the array is not closed", array_at};
            return std::nullopt;
        }
        // The closing ']' arrives here and ends the loop with the entries gathered so far; an
        // empty array gives an empty list, not an error.
        if (text[at] != '{') break;
        int depth = 0;
        std::size_t end = at;
        // Depth follows nested objects: for {"id":"a","x":{}} it goes 1, 2, 1, 0, and the brace
        // that brings it to 0 ends the entry. Running off the text instead means the object was
        // cut.
        for (; end < text.size(); ++end) {
            if (text[end] == '{') ++depth;
            if (text[end] == '}' && --depth == 0) break;
        }
        if (end >= text.size()) {
            if (error != nullptr) *error = {false, "an object is not closed", at};
            return std::nullopt;
        }
        const std::string_view object = text.substr(at, end + 1 - at);
        Entry entry{extract_string(object, "id"),     extract_string(object, "title"),
                    extract_string(object, "description"), extract_string(object, "author"),
                    extract_string(object, "homepage"), extract_string(object, "repo")};
        // An entry without an id cannot be looked up, and one without a repo cannot be cloned, so
        // either is dropped quietly while the rest of the catalogue stays usable.
        if (entry.id && entry.repo) entries.push_back(std::move(entry));
        at = end + 1;
    }
    return entries;
}

// Joins fetch and parse_catalog and prints why a catalogue could not be read. A failed transfer
// has already been reported or refused by fetch, so nothing is added for it here. The key picks
// the array, and also the noun in the messages.
std::optional<std::vector<Entry>> fetch_catalog(std::string_view url, std::string_view key) {
    const auto text = fetch(url);
    if (!text) return std::nullopt;
    CatalogError error;
    auto entries = parse_catalog(*text, key, &error);
    const char *noun = key == "filters" ? "filter" : "plugin";
    if (entries) return entries;
    if (error.missing_key) {
        std::fprintf(stderr, "Error: %s directory JSON missing \"%s\" key.\n", noun,
                     std::string(key).c_str());
    } else {
        std::fprintf(stderr,
                     "Error: %s directory JSON is cut off: %s, from byte offset %zu (%zu bytes "
                     "read).\n",
                     noun, error.cut_off, error.offset, text->size());
    }
    return entries;
}

// The text without C0 control bytes, DEL and the C1 controls (as UTF-8),
// which a terminal would take as commands.
std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Newlines and tabs go too, which keeps each field on the line it is printed on. An escape
        // sequence loses its first byte and is left as plain text: ESC [31m shows as [31m.
        if (c < 0x20 || c == 0x7F) continue;
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                ++i;
                continue;
            }
        }
        out += static_cast<char>(c);
    }
    return out;
}

// The result points into the environment or at a constant, so callers must not free it, and a
// later change of the environment may invalidate it.
const char *default_catalog_url() {
    const char *custom = std::getenv("DRUVO_PLUGIN_CATALOG_URL");
    return (custom != nullptr && custom[0] != '\0') ? custom : kDefaultCatalogUrl;
}

// ---- C records ---------------------------------------------------------------

char *c_copy(const std::optional<std::string> &text) {
    // An absent field becomes null. A failed copy throws instead, so the list builders can tell
    // the two apart and undo their work in one catch.
    if (!text) return nullptr;
    char *copy = copy_to_c_string(*text);
    if (copy == nullptr) throw std::bad_alloc();
    return copy;
}

// Frees the strings only; the record itself sits inside the catalogue's array. Null fields are
// fine because free ignores them.
void free_info(druvo_plugin_info &info) {
    for (char *text : {info.id, info.title, info.description, info.author, info.homepage, info.repo}) {
        std::free(text);
    }
}

// Copies the entries into one C array that the caller releases with druvo_plugin_catalog_free.
// Null means that memory ran out; no entries gives a real catalogue with count 0 and a null array.
druvo_plugin_catalog *to_catalog(const std::vector<Entry> &entries) {
    auto *catalog = static_cast<druvo_plugin_catalog *>(std::calloc(1, sizeof(druvo_plugin_catalog)));
    if (catalog == nullptr) return nullptr;
    if (entries.empty()) return catalog;
    catalog->plugins =
        static_cast<druvo_plugin_info *>(std::calloc(entries.size(), sizeof(druvo_plugin_info)));
    if (catalog->plugins == nullptr) {
        std::free(catalog);
        return nullptr;
    }
    try {
        for (const Entry &entry : entries) {
            // The count goes up before the strings are copied. If a copy then throws, the cleanup
            // reaches this half-filled record too, and calloc has left its remaining pointers
            // null.
            druvo_plugin_info &info = catalog->plugins[catalog->count++];
            info.id = c_copy(entry.id);
            info.title = c_copy(entry.title);
            info.description = c_copy(entry.description);
            info.author = c_copy(entry.author);
            info.homepage = c_copy(entry.homepage);
            info.repo = c_copy(entry.repo);
        }
    } catch (...) {
        druvo_plugin_catalog_free(catalog);
        return nullptr;
    }
    return catalog;
}

druvo_remote_plugin_list *to_remote_list(const std::vector<Entry> &entries) {
    auto *list =
        static_cast<druvo_remote_plugin_list *>(std::calloc(1, sizeof(druvo_remote_plugin_list)));
    if (list == nullptr) return nullptr;
    // Points at the link that the next node must fill, first the head and then each node's next,
    // so catalogue order is kept without walking the list.
    druvo_remote_plugin_entry **tail = &list->first;
    try {
        for (const Entry &entry : entries) {
            auto *node = static_cast<druvo_remote_plugin_entry *>(
                std::calloc(1, sizeof(druvo_remote_plugin_entry)));
            if (node == nullptr) throw std::bad_alloc();
            *tail = node;
            // The node is linked in before its strings are copied, so a failed copy leaves nothing
            // outside the list that druvo_remote_free_plugins releases.
            tail = &node->next;
            ++list->count;
            node->id = c_copy(entry.id);
            node->title = c_copy(entry.title);
            node->description = c_copy(entry.description);
            node->author = c_copy(entry.author);
            node->homepage = c_copy(entry.homepage);
            node->repo = c_copy(entry.repo);
        }
    } catch (...) {
        druvo_remote_free_plugins(list);
        return nullptr;
    }
    return list;
}

// ---- Installing ----------------------------------------------------------------

bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

// The answer only decides whether install adds ".git"; it does not lift the need for
// allow_untrusted_repo. Each prefix ends in the separator after the host, so a longer host name
// that merely begins with this one does not match.
bool on_plugin_host(std::string_view address) {
    const std::string host = kPluginGitHost;
    for (const std::string &prefix :
         {"https://" + host + "/", "http://" + host + "/", "ssh://git@" + host + "/",
          "git@" + host + ":"}) {
        if (address.starts_with(prefix)) return true;
    }
    return false;
}

// The address's last path component without ".git"; nothing unless it is 1
// to 199 bytes long.
std::optional<std::string> repository_name(std::string_view address) {
    while (!address.empty() && address.back() == '/') address.remove_suffix(1);
    const std::size_t slash = address.find_last_of("/:");
    std::string_view name = slash == std::string_view::npos ? address : address.substr(slash + 1);
    if (name.ends_with(".git")) name.remove_suffix(4);
    if (name.empty() || name.size() > 199) return std::nullopt;
    return std::string(name);
}

bool is_directory(const std::string &path) {
    std::error_code error;
    // The error_code form gives false for a missing or unreadable path instead of throwing. A
    // symbolic link to a folder counts as a folder.
    return fs::is_directory(path, error);
}

bool exists_at_all(const std::string &path) {
    std::error_code error;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // occupying the name.
    return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

// Removes the clone folder when the install leaves, whatever the road.
struct RemoveOnExit {
    // Emptying the path disarms the guard.
    std::string path;
    ~RemoveOnExit() {
        if (path.empty()) return;
        // The error_code form is needed here: a filesystem error thrown out of a destructor would
        // end the process.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

bool git_clone(const std::string &address, const std::string &target) {
    ChildRequest request;
    // After "--" git takes the address as an address even if it starts with a dash.
    request.argv = {"git", "clone", "--quiet", "--", address, target};
    // The list leaves out git's ext transport, which runs a command named in the address. With the
    // prompt off, a repository that asks for a password fails at once instead of waiting for input
    // until the timeout.
    request.environment = {{"GIT_ALLOW_PROTOCOL", "https:http:ssh:git:file"},
                           {"GIT_TERMINAL_PROMPT", "0"}};
    request.timeout = kCloneTimeout;
    request.max_output = 1 << 20;
    return run_child_process(request).succeeded();
}

// Loads the manifest afresh at each call and gives nothing alike for no manifest, an unreadable
// one or a missing key. value_of makes a string of its own, so the result outlives the list it
// came from.
std::optional<std::string> manifest_value(const std::string &folder, const char *key) {
    const auto manifest = plugins::manifest_in(folder);
    if (!manifest) return std::nullopt;
    const MetadataList keys(druvo_load_metadata_from_file(manifest->c_str()));
    if (!keys) return std::nullopt;
    return plugins::value_of(keys.get(), key);
}

// The post_install line of the manifest, run in the plugin's folder. The
// folder reaches the shell as an argument, never inside the command text.
void run_post_install(const std::string &folder, const std::string &id, char *error,
                      std::size_t error_size) {
    const auto command = manifest_value(folder, "post_install");
    if (!command || command->empty()) return;
    ChildRequest request;
    // The word after the script becomes $0, the folder $1 and the hook $2. Quoted, a folder with
    // blanks stays one word, and if cd fails the && keeps the hook from running in some other
    // folder. The hook line itself is read as shell text by the inner sh.
    request.argv = {"/bin/sh", "-c", "cd \"$1\" && exec /bin/sh -c \"$2\"", "sh", folder, *command};
    request.timeout = hook_time_limit();
    request.inherit_errors = true;
    const ChildResult result = run_child_process(request);
    // Tested before the status is built, so that a stopped hook is reported with its time limit
    // and not with an exit status.
    if (result.timed_out) {
        write_message(error, error_size,
                      "post-install hook for '%s' was stopped after %lld ms, the time limit of "
                      "post-install hooks",
                      id.c_str(), static_cast<long long>(request.timeout.count()));
        return;
    }
    // The status as a wait status, as system() gives it.
    int status = 0;
    // A wait status keeps the exit code in the next higher byte and a signal in the low bits. A
    // hook that exits with 2 is reported as 512, a failed start as 127 << 8, which is 32512, and
    // too much output as 9, the form of a process killed by signal 9.
    if (result.failed_to_start) {
        status = 127 << 8;
    } else if (result.output_overflow) {
        status = 9;
    } else {
        status = result.exit_status << 8;
    }
    if (status != 0) {
        write_message(error, error_size, "post-install hook for '%s' exited with status %d",
                      id.c_str(), status);
    }
}

// Turns the argument into a git address, clones into a hidden folder, learns the final id from the
// manifest, and only then renames the clone into place. A failure on the way returns -1 with a
// message. The hook runs last, and its failure leaves a message in the buffer while the result
// stays 0.
int install(std::string_view argument, const druvo_plugin_install_options &options, char *error,
            std::size_t error_size) {
    if (argument.empty()) return fail(error, error_size, "plugin id or repository URL is required");
    const auto global = plugins::global_directory();
    if (!global) return fail(error, error_size, "HOME not set; cannot determine plugin directory");

    std::optional<std::string> address;
    std::string id;
    const std::size_t slash = argument.find('/');
    if (argument.find("://") != std::string_view::npos ||
        argument.find('@') != std::string_view::npos) {
        address = std::string(argument);
        if (on_plugin_host(*address) && !ends_with(*address, ".git")) *address += ".git";
    } else if (slash != std::string_view::npos && slash != 0 && argument.back() != '/') {
        address = "https://" + std::string(kPluginGitHost) + "/" + std::string(argument) + ".git";
    } else {
        // Checked before the catalogue is fetched, so a bad id costs no transfer. An argument with
        // a slash at either end, such as /tmp/x, also lands here and is refused for its slash.
        if (!plugins::is_safe_id(argument) || plugins::has_shell_hazard(argument)) {
            return fail(error, error_size, "plugin not found in directory");
        }
        const auto entries = fetch_catalog(default_catalog_url(), "plugins");
        if (!entries) return fail(error, error_size, "failed to fetch plugin directory");
        const auto found = std::find_if(entries->begin(), entries->end(),
                                        [&](const Entry &entry) { return entry.id == argument; });
        // The address comes from downloaded text, so it passes the same check as one typed by the
        // user.
        if (found == entries->end() || !found->repo || found->repo->empty() ||
            plugins::has_shell_hazard(*found->repo)) {
            return fail(error, error_size, "plugin not found in directory");
        }
        id = std::string(argument);
        address = *found->repo;
    }
    // Only the catalogue branch has filled in the id by now, so an empty one marks an address
    // given directly. Those need the caller's explicit permission, and it is asked for before
    // anything is written to disk.
    const bool from_catalog = !id.empty();
    if (!from_catalog && !options.allow_untrusted_repo) {
        return fail(error, error_size, "untrusted repository install requires allow_untrusted_repo");
    }
    if (!from_catalog && plugins::has_shell_hazard(*address)) {
        return fail(error, error_size, "git clone failed");
    }
    if (!plugins::make_folders(*global, 0755)) {
        return fail(error, error_size, "failed to create plugin directory");
    }

    // The plugin goes in under one name, the one its manifest gives: that
    // name is listed, loaded and uninstalled. Without one, a catalogue
    // plugin keeps its catalogue id and a repository its name.
    if (from_catalog && exists_at_all(*global + "/" + id)) {
        return fail(error, error_size, "plugin already installed; uninstall before reinstalling");
    }
    const auto name = from_catalog ? std::optional<std::string>(id) : repository_name(*address);
    const bool usable_name = name && plugins::is_safe_id(*name);
    // The clone sits beside its final place, so the rename normally stays within one file system.
    // The leading dot hides it from list_folder while the install runs: "tools" is cloned into
    // ".druvo_install_tools".
    const std::string temporary =
        *global + "/" + (usable_name ? ".druvo_install_" + *name : ".druvo_install_temp");
    {
        // A killed install may have left its clone behind.
        std::error_code ignored;
        fs::remove_all(temporary, ignored);
    }
    // Set up before the clone starts, so that a clone that fails halfway is removed as well.
    RemoveOnExit clone{temporary};
    if (!git_clone(*address, temporary)) return fail(error, error_size, "git clone failed");
    auto found_id = manifest_value(temporary, "id");
    // The manifest's id comes first; the catalogue id or repository name stands in only when the
    // manifest gives none. An id that is present but refused by is_safe_id is not replaced, and
    // the install fails.
    if (!found_id && usable_name) found_id = name;
    if (!found_id || !plugins::is_safe_id(*found_id)) {
        return fail(error, error_size, "could not determine plugin id from repository");
    }
    id = *found_id;
    const std::string target = *global + "/" + id;
    // Tested again under the final id, since rename could otherwise replace an empty folder of
    // that name.
    if (exists_at_all(target)) {
        return fail(error, error_size, "plugin already installed; uninstall before reinstalling");
    }
    std::error_code moved;
    fs::rename(temporary, target, moved);
    if (moved) return fail(error, error_size, "failed to move plugin into place");
    // The clone now lives under its final name, so the guard has nothing left to remove.
    clone.path.clear();
    if (options.run_post_install) run_post_install(*global + "/" + id, id, error, error_size);
    return 0;
}

int uninstall(std::string_view id, char *error, std::size_t error_size) {
    if (id.empty()) return fail(error, error_size, "plugin id is required");
    const auto global = plugins::global_directory();
    if (!global) return fail(error, error_size, "HOME not set; cannot determine plugin directory");
    const std::string folder = *global + "/" + std::string(id);
    // The id is checked first, so a name such as "../x" is refused before the disk is looked at.
    if (!plugins::is_safe_id(id) || !is_directory(folder)) {
        return fail(error, error_size, "plugin is not installed");
    }
    std::error_code removed;
    // remove_all does not follow symbolic links, so for a plugin folder that is a link only the
    // link goes and its target stays.
    fs::remove_all(folder, removed);
    if (removed) return fail(error, error_size, "failed to remove plugin directory");
    return 0;
}

// ---- Listing -------------------------------------------------------------------

void list_folder(const std::string &folder, std::vector<Entry> &entries) {
    // A folder that is missing or cannot be opened adds nothing; having no project or global
    // plugin folder is an ordinary case.
    std::error_code error;
    fs::directory_iterator listing(folder, error);
    if (error) return;
    for (const fs::directory_entry &item : listing) {
        const std::string name = item.path().filename().string();
        std::error_code kind_error;
        // Names with a leading dot are skipped, which covers clones still being installed.
        if (name.empty() || name.front() == '.' || !item.is_directory(kind_error)) continue;
        const auto manifest = plugins::manifest_in(folder + "/" + name);
        if (!manifest) continue;
        const MetadataList keys(druvo_load_metadata_from_file(manifest->c_str()));
        if (!keys) continue;
        Entry entry;
        // Without an id in the manifest the folder's name serves, in line with how install names
        // such a plugin.
        entry.id = plugins::value_of(keys.get(), "id").value_or(name);
        // The first plugin with an id wins, so the order in which folders are passed in sets their
        // precedence. This also drops repeats when two of the project folders are the same one.
        if (std::any_of(entries.begin(), entries.end(),
                        [&](const Entry &seen) { return seen.id == entry.id; })) {
            continue;
        }
        entry.title = plugins::value_of(keys.get(), "title");
        entry.description = plugins::value_of(keys.get(), "description");
        entry.author = plugins::value_of(keys.get(), "author");
        entry.homepage = plugins::value_of(keys.get(), "homepage");
        // The repo is left unset, so installed plugins show a null repo in the C catalogue.
        entries.push_back(std::move(entry));
    }
}

}  // namespace
}  // namespace druvo

extern "C" {

int druvo_plugin_global_directory(char *buffer, size_t size) {
    if (buffer == nullptr || size == 0) return -1;
    try {
        const auto global = druvo::plugins::global_directory();
        if (!global) return -1;
        std::snprintf(buffer, size, "%s", global->c_str());
        // Exceptions must not cross into C callers, so the entry points that can throw catch
        // everything and turn it into their failure value.
        return 0;
    } catch (...) {
        return -1;
    }
}

const char *druvo_plugin_catalog_default_url(void) { return druvo::default_catalog_url(); }

// Null covers an empty address, a failed transfer and an unreadable catalogue alike; the reason,
// where there is one to tell, has gone to stderr. The caller frees the result with
// druvo_plugin_catalog_free.
druvo_plugin_catalog *druvo_plugin_catalog_fetch_url(const char *url) {
    if (druvo::is_empty(url)) return nullptr;
    try {
        const auto entries = druvo::fetch_catalog(url, "plugins");
        return entries ? druvo::to_catalog(*entries) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

druvo_plugin_catalog *druvo_plugin_catalog_fetch_default(void) {
    return druvo_plugin_catalog_fetch_url(druvo::default_catalog_url());
}

// Strings first, then the array, then the record, since each is reached through the next.
// to_catalog also calls it on a catalogue that is only partly filled.
void druvo_plugin_catalog_free(druvo_plugin_catalog *catalog) {
    if (catalog == nullptr) return;
    for (size_t i = 0; i < catalog->count; ++i) druvo::free_info(catalog->plugins[i]);
    std::free(catalog->plugins);
    std::free(catalog);
}

druvo_plugin_catalog *druvo_plugins_list_installed(const druvo_plugin_list_options *options) {
    const druvo_plugin_list_options defaults{nullptr, true, true};
    // Null options mean no base directory and both kinds of folder.
    const druvo_plugin_list_options &chosen = options != nullptr ? *options : defaults;
    try {
        std::vector<druvo::Entry> entries;
        // Project folders are read before the global one, so a project's plugin hides a global
        // plugin with the same id.
        if (chosen.include_project_directories) {
            for (const std::string &folder :
                 druvo::plugins::project_plugin_folders(chosen.base_directory)) {
                druvo::list_folder(folder, entries);
            }
        }
        if (chosen.include_global_directory) {
            if (const auto global = druvo::plugins::global_directory()) {
                druvo::list_folder(*global, entries);
            }
        }
        return druvo::to_catalog(entries);
    } catch (...) {
        return nullptr;
    }
}

int druvo_plugin_install(const char *id_or_repository, const druvo_plugin_install_options *options,
                         char *error, size_t error_size) {
    // Cleared first, so that after a result of 0 an empty buffer means there is nothing to report,
    // while text there comes from the post-install hook.
    if (error != nullptr && error_size > 0) error[0] = '\0';
    const druvo_plugin_install_options defaults{false, true};
    try {
        return druvo::install(druvo::view_or_empty(id_or_repository),
                              options != nullptr ? *options : defaults, error, error_size);
    } catch (...) {
        return druvo::fail(error, error_size, "out of memory");
    }
}

int druvo_plugin_uninstall(const char *id, char *error, size_t error_size) {
    // Cleared first, so a message left from an earlier call is not mistaken for this one's.
    if (error != nullptr && error_size > 0) error[0] = '\0';
    try {
        return druvo::uninstall(druvo::view_or_empty(id), error, error_size);
    } catch (...) {
        return druvo::fail(error, error_size, "failed to remove plugin directory");
    }
}

// Reads the same catalogue as druvo_plugin_catalog_fetch_url but hands it out as a linked list,
// which must go to druvo_remote_free_plugins.
druvo_remote_plugin_list *druvo_remote_fetch_directory(const char *url) {
    if (druvo::is_empty(url)) return nullptr;
    try {
        const auto entries = druvo::fetch_catalog(url, "plugins");
        return entries ? druvo::to_remote_list(*entries) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

druvo_remote_plugin_list *druvo_remote_fetch_filters_directory(const char *url) {
    if (druvo::is_empty(url)) return nullptr;
    try {
        // Filters use the same entry form as plugins and differ only in the key of their array, so
        // they share the list type and the functions that search, print and free it.
        const auto entries = druvo::fetch_catalog(url, "filters");
        return entries ? druvo::to_remote_list(*entries) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

// Hands out the text as fetched, without parsing it; null stands for a failed fetch as well as for
// a failed copy. The caller owns the string.
char *druvo_remote_fetch_json(const char *url) {
    if (druvo::is_empty(url)) return nullptr;
    try {
        const auto text = druvo::fetch(url);
        return text ? druvo::copy_to_c_string(*text) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

// The value keeps its JSON escapes as they stand, so a caller that needs the plain text must
// decode it. The copy belongs to the caller.
char *druvo_remote_extract_string(const char *object, const char *key) {
    if (object == nullptr || key == nullptr) return nullptr;
    try {
        const auto value = druvo::extract_string(object, key);
        return value ? druvo::copy_to_c_string(*value) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

// The comparison is exact, including case. The entry still belongs to the list and is valid only
// until the list is freed.
const druvo_remote_plugin_entry *druvo_remote_find_plugin(const druvo_remote_plugin_list *list,
                                                          const char *id) {
    if (list == nullptr || id == nullptr) return nullptr;
    for (const druvo_remote_plugin_entry *entry = list->first; entry != nullptr;
         entry = entry->next) {
        if (entry->id != nullptr && std::strcmp(entry->id, id) == 0) return entry;
    }
    return nullptr;
}

// Borrowed from the entry, so it must not be freed and does not outlive the list.
const char *druvo_remote_plugin_repo(const druvo_remote_plugin_entry *entry) {
    return entry != nullptr ? entry->repo : nullptr;
}

void druvo_remote_free_plugins(druvo_remote_plugin_list *list) {
    if (list == nullptr) return;
    druvo_remote_plugin_entry *entry = list->first;
    while (entry != nullptr) {
        // Read before the node is freed, since the link lives inside it.
        druvo_remote_plugin_entry *next = entry->next;
        for (char *text :
             {entry->id, entry->title, entry->description, entry->author, entry->homepage, entry->repo}) {
            std::free(text);
        }
        std::free(entry);
        entry = next;
    }
    std::free(list);
}

void druvo_remote_print_plugins(const druvo_remote_plugin_list *list) {
    druvo_remote_print_plugins_filtered(list, nullptr, 0, nullptr);
}

void druvo_remote_print_plugins_filtered(const druvo_remote_plugin_list *list,
                                         const char *const *excluded_ids, size_t excluded_count,
                                         const char *noun) {
    // This notice goes to stderr, so output piped from stdout holds entries only. It depends on
    // the list itself: when every entry is excluded, nothing is printed.
    if (list == nullptr || list->first == nullptr) {
        std::fprintf(stderr, "No %s found in remote directory.\n", noun != nullptr ? noun : "plugins");
        return;
    }
    for (const druvo_remote_plugin_entry *entry = list->first; entry != nullptr;
         entry = entry->next) {
        const char *id = entry->id != nullptr ? entry->id : "";
        bool excluded = false;
        for (size_t i = 0; i < excluded_count && excluded_ids != nullptr; ++i) {
            // Exclusion compares the raw id, before control bytes are removed for display, so
            // callers pass ids just as the catalogue has them. Null items in the array are passed
            // over.
            if (excluded_ids[i] != nullptr && std::strcmp(excluded_ids[i], id) == 0) excluded = true;
        }
        if (excluded) continue;
        // Catalogue text is anyone's: it reaches the terminal without the
        // control bytes that would command it.
        using druvo::printable;
        const std::string shown_id = printable(id);
        // The id is padded to 20 and stands in for a missing title. The temporary strings from
        // printable last until the end of the whole call, so their pointers hold while printf
        // reads them.
        std::printf("%-20s - %s", shown_id.c_str(),
                    entry->title != nullptr ? printable(entry->title).c_str() : shown_id.c_str());
        if (entry->author != nullptr) std::printf("  (author: %s)", printable(entry->author).c_str());
        std::printf("\n");
        if (entry->description != nullptr) {
            std::printf("    %s\n", printable(entry->description).c_str());
        }
        // One address per entry: the homepage if there is one, else the repository.
        if (entry->homepage != nullptr) {
            std::printf("    homepage: %s\n", printable(entry->homepage).c_str());
        } else if (entry->repo != nullptr) {
            std::printf("    repo: %s\n", printable(entry->repo).c_str());
        }
    }
}

}  // extern "C"
