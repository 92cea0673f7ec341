// Plugins: text changes at two points of a conversion. Manifests in the
// project folders and the per-user folder describe outside commands and
// regular-expression replacements; the host may register callbacks. Each
// conversion builds its own manager and frees it.
//
// Commands are the user's own shell lines and run as `/bin/sh -c COMMAND`
// through the engine's child runner; the plugin's folders reach the child in
// its own environment, never through ours, since conversions may run on
// several threads.
#include <regex.h>

#include <algorithm>
#include <chrono>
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
#include "base/json_text.h"
#include "plugins/plugin_folders.h"
#include "writers/writers_plugins.h"

namespace druvo {
namespace {

// A command without its own timeout_ms gets this long; a hung plugin cannot
// hold the conversion for ever.
constexpr std::chrono::seconds kDefaultCommandTimeout{60};
// A plugin may add to the text, but not without bound.
constexpr std::size_t kMinOutputCap = std::size_t{64} << 20;
// Takes over from the fixed floor once a text passes 8 MiB, since 8 times 8 MiB is exactly the 64
// MiB of kMinOutputCap.
constexpr std::size_t kOutputGrowth = 8;

// One plugin with its handler, which is a command, a compiled pattern or a host callback. The
// PluginList holds it by pointer and it cannot be copied, because regex_t owns memory that a
// second destructor would free again.
struct Plugin {
    std::optional<std::string> id, title, author, description, homepage, repo;
    int phases = 0;
    int priority = 100;
    std::optional<std::string> command;
    // Zero or less selects kDefaultCommandTimeout in run_command.
    int timeout_ms = 0;
    std::optional<std::string> pattern, replacement;
    regex_t regex{};
    // Set only after regcomp succeeds. The destructor relies on it, since regfree must not be
    // given a regex_t that was never compiled, and run_plugin reads it to pick the regex handler.
    bool regex_compiled = false;
    std::optional<std::string> plugin_directory, support_directory;
    druvo_plugin_callback callback = nullptr;

    Plugin() = default;
    Plugin(const Plugin &) = delete;
    Plugin &operator=(const Plugin &) = delete;
    ~Plugin() {
        if (regex_compiled) regfree(&regex);
    }
};

using PluginList = std::vector<std::unique_ptr<Plugin>>;

// Returns 0 for an unknown name, which add_plugin rejects. "block" and "inline" have bits of their
// own, but add_plugin turns them away as well.
int phase_bit(std::string_view name) {
    if (name == "pre_parse") return DRUVO_PLUGIN_PRE_PARSE;
    if (name == "block") return DRUVO_PLUGIN_BLOCK;
    if (name == "inline") return DRUVO_PLUGIN_INLINE;
    if (name == "post_render") return DRUVO_PLUGIN_POST_RENDER;
    return 0;
}

// Tells just two phases apart. That is enough because run_phase returns early for any value other
// than pre-parse and post-render.
const char *phase_name(int phase) {
    return phase == DRUVO_PLUGIN_PRE_PARSE ? "pre_parse" : "post_render";
}

// Each phase list is searched on its own, so the same id may stand once in pre_parse and once in
// post_render.
bool list_contains(const PluginList &list, std::string_view id) {
    return std::any_of(list.begin(), list.end(),
                       [&](const auto &plugin) { return plugin->id.value_or("") == id; });
}

// Ascending priority, then id bytes; after the equal ones already there.
void insert_sorted(PluginList &list, std::unique_ptr<Plugin> plugin) {
    const std::string_view id = plugin->id ? std::string_view(*plugin->id) : std::string_view{};
    // Finds the first plugin that must run after the new one. With (0, "z"), (100, "b"), (100,
    // "d") in the list, a new (100, "c") skips "z" for its lower priority and "b" for its smaller
    // id, and lands before "d".
    auto place = std::find_if(list.begin(), list.end(), [&](const auto &other) {
        if (other->priority != plugin->priority) return other->priority > plugin->priority;
        const std::string_view other_id =
            other->id ? std::string_view(*other->id) : std::string_view{};
        return other_id > id;
    });
    list.insert(place, std::move(plugin));
}

// The fallback serves a missing key only. Text without a leading number reads as 0 and "10ms"
// reads as 10. The clamp to plus or minus 1000000000 comes before the cast, so the value fits an
// int even where long is wider.
int decimal(const druvo_metadata_item *keys, const char *key, int fallback) {
    const char *value = druvo_metadata_get(keys, key);
    if (value == nullptr) return fallback;
    const long number = std::strtol(value, nullptr, 10);
    if (number > 1000000000L) return 1000000000;
    if (number < -1000000000L) return -1000000000;
    return static_cast<int>(number);
}

}  // namespace
}  // namespace druvo

// The lists own their plugins, so deleting the manager runs each destructor and releases the
// compiled patterns. It is declared outside the namespace because the C functions below pass it to
// the host by pointer.
struct druvo_plugin_manager {
    druvo::PluginList pre_parse;
    druvo::PluginList post_render;
};

namespace druvo {
namespace {

// Where a manifest came from, for the plugin's folders and its default id.
struct ManifestSource {
    std::string path;
    std::string entry_name;         // the subfolder's name, or the file's without extension
    std::string plugin_directory;   // for a plugin that is not a bundle entry
    std::string bundle_directory;   // for bundle entries
};

// Builds one plugin from a manifest's keys and files it under its phase. Each early return drops
// the plugin without a message, and the unique_ptr then frees whatever was set up so far, a
// compiled pattern included.
void add_plugin(druvo_plugin_manager &manager, const druvo_metadata_item *keys,
                const ManifestSource &source, bool bundle_entry) {
    auto plugin = std::make_unique<Plugin>();
    using plugins::value_of;
    plugin->id = value_of(keys, "id");
    // Entries of a bundle share one source, so taking its name would give them all the same id.
    // They must bring an id in their keys instead.
    if (!plugin->id && !bundle_entry) plugin->id = source.entry_name;
    // Must come before the support folder is made, because the id becomes a path component there.
    if (!plugin->id || !plugins::is_safe_id(*plugin->id)) return;
    plugin->title = value_of(keys, "title");
    plugin->author = value_of(keys, "author");
    plugin->description = value_of(keys, "description");
    plugin->homepage = value_of(keys, "homepage");
    plugin->repo = value_of(keys, "repo");
    const auto phase = value_of(keys, "phase");
    plugin->phases = phase ? phase_bit(*phase) : 0;
    if (plugin->phases != DRUVO_PLUGIN_PRE_PARSE && plugin->phases != DRUVO_PLUGIN_POST_RENDER) {
        return;
    }
    plugin->command = value_of(keys, "handler.command");
    if (!plugin->command) plugin->command = value_of(keys, "handler_command");
    plugin->priority = decimal(keys, "priority", 100);
    plugin->timeout_ms = decimal(keys, "timeout_ms", 0);
    plugin->pattern = value_of(keys, "pattern");
    plugin->replacement = value_of(keys, "replacement");
    plugin->plugin_directory = bundle_entry ? source.bundle_directory : source.plugin_directory;
    // The support folder is optional: without a root, or when it cannot be made, the plugin still
    // loads and its command runs without DRUVO_SUPPORT_DIR. Mode 0700 keeps the folder to its
    // owner.
    if (const auto root = plugins::support_root()) {
        std::string support = *root + "/" + *plugin->id;
        if (plugins::make_folders(support, 0700)) plugin->support_directory = std::move(support);
    }
    // A command takes precedence, so a pattern beside one is not compiled. A pattern without a
    // replacement is not compiled either; such a plugin is still listed, but run_plugin finds no
    // handler and leaves the text alone.
    if (!plugin->command && plugin->pattern && plugin->replacement) {
        const auto flags = value_of(keys, "flags");
        // Extended syntax without REG_NEWLINE: '^' and '$' anchor to the whole text, not to each
        // line, and '.' also matches a line break.
        int cflags = REG_EXTENDED;
        if (flags && flags->find('i') != std::string::npos) cflags |= REG_ICASE;
        if (regcomp(&plugin->regex, plugin->pattern->c_str(), cflags) != 0) return;
        plugin->regex_compiled = true;
    }
    PluginList &list =
        plugin->phases == DRUVO_PLUGIN_PRE_PARSE ? manager.pre_parse : manager.post_render;
    // The first plugin to claim an id in a phase keeps it, whatever its priority. Load order
    // therefore decides between duplicates, while priority decides the order of running.
    if (list_contains(list, *plugin->id)) return;
    insert_sorted(list, std::move(plugin));
}

// A null result from the bundle extractor means the manifest describes a single plugin. Otherwise
// each entry is merged with the top-level keys and added as a plugin of its own.
void load_manifest(druvo_plugin_manager &manager, const ManifestSource &source) {
    const MetadataList top(druvo_load_metadata_from_file(source.path.c_str()));
    if (!top) return;
    std::size_t count = 0;
    druvo_metadata_item **entries = druvo_extract_plugin_bundle(source.path.c_str(), &count);
    if (entries == nullptr) {
        add_plugin(manager, top.get(), source, false);
        return;
    }
    std::vector<MetadataList> owned;
    try {
        // Reserving first means the emplace_back calls below never have to grow the vector. An
        // allocation failure can then strike only here, while the raw pointers still belong to
        // this function and the handler can free each of them once.
        owned.reserve(count);
    } catch (...) {
        for (std::size_t i = 0; i < count; ++i) druvo_free_metadata(entries[i]);
        std::free(entries);
        throw;
    }
    for (std::size_t i = 0; i < count; ++i) owned.emplace_back(entries[i]);
    std::free(entries);
    for (const MetadataList &entry : owned) {
        if (!entry) continue;
        const MetadataList merged(druvo_merge_metadata(top.get(), entry.get(), nullptr));
        if (merged) add_plugin(manager, merged.get(), source, true);
    }
}

// The strict comparison requires at least one character before the suffix, so a stem cut from the
// name is never empty.
bool has_suffix(std::string_view name, std::string_view suffix) {
    return name.size() > suffix.size() && name.ends_with(suffix);
}

// Accepts a subfolder holding a manifest, or a loose .yml or .yaml file. A folder that cannot be
// opened is passed over, as a project need not have one. Directory order is unspecified, but
// insert_sorted makes the running order of plugins with different ids independent of it.
void scan_folder(druvo_plugin_manager &manager, const std::string &folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return;
    for (const fs::directory_entry &entry : entries) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        const std::string path = folder + "/" + name;
        std::error_code kind_error;
        // Follows symbolic links, so a link to a plugin folder counts as a folder.
        if (entry.is_directory(kind_error)) {
            const auto manifest = plugins::manifest_in(path);
            if (!manifest || !plugins::starts_with_yaml_marker(*manifest)) continue;
            load_manifest(manager, {*manifest, name, path, path});
        } else if (entry.is_regular_file(kind_error)) {
            std::string stem;
            if (has_suffix(name, ".yml")) {
                stem = name.substr(0, name.size() - 4);
            } else if (has_suffix(name, ".yaml")) {
                stem = name.substr(0, name.size() - 5);
            } else {
                continue;
            }
            if (!plugins::starts_with_yaml_marker(path)) continue;
            load_manifest(manager, {path, stem, folder, path});
        }
    }
}

// The specific variable wins when it is not empty: DRUVO_PROFILE_PLUGINS=0 turns profiling off
// even with DRUVO_PROFILE=1, while an empty one falls through to DRUVO_PROFILE.
bool profiling_on() {
    const char *value = std::getenv("DRUVO_PROFILE_PLUGINS");
    if (value == nullptr || value[0] == '\0') value = std::getenv("DRUVO_PROFILE");
    if (value == nullptr) return false;
    const std::string_view text(value);
    return text == "1" || text == "yes" || text == "true";
}

double milliseconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The views borrow from the caller, so the strings behind them must outlive the run_command call.
// Callers fill the struct by position, so the order of the fields matters.
struct CommandRun {
    std::string_view command, phase, plugin_id, text;
    std::vector<std::pair<std::string, std::string>> environment;
    int timeout_ms = 0;
};

// An id as it may be shown: without control bytes.
std::string printable_id(std::string_view id) {
    std::string out;
    for (const char c : id) {
        // The cast keeps the bytes of UTF-8 letters: where char is signed they are negative and
        // would otherwise fail the comparison with 0x20.
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
    }
    return out;
}

// Sends the child one JSON object followed by a newline on its standard input and takes its output
// as the new text. Nothing is returned when the child could not start, ran out of time or wrote
// too much.
std::optional<std::string> run_command(const CommandRun &run) {
    std::string request = "{ \"version\": 1, \"plugin_id\": ";
    append_json_string(request, run.plugin_id);
    request += ", \"phase\": ";
    append_json_string(request, run.phase);
    request += ", \"text\": ";
    append_json_string(request, run.text);
    request += " }\n";
    ChildRequest child;
    child.argv = {"/bin/sh", "-c", std::string(run.command)};
    child.environment = run.environment;
    child.input = request;
    child.timeout = run.timeout_ms > 0 ? std::chrono::milliseconds(run.timeout_ms)
                                       : std::chrono::milliseconds(kDefaultCommandTimeout);
    // A 1 MiB text may yield up to 64 MiB, a 10 MiB text up to 80 MiB.
    child.max_output = std::max(kMinOutputCap, run.text.size() * kOutputGrowth);
    child.inherit_errors = true;
    ChildResult result = run_child_process(child);
    // A stopped plugin leaves the text as it was; the user learns which
    // limit stopped it.
    if (result.timed_out) {
        const std::string id = printable_id(run.plugin_id);
        if (run.timeout_ms > 0) {
            std::fprintf(stderr,
                         "druvo: plugin '%s' (%s) was stopped after %d ms, its timeout_ms\n",
                         id.c_str(), std::string(run.phase).c_str(), run.timeout_ms);
        } else {
            std::fprintf(stderr,
                         "druvo: plugin '%s' (%s) was stopped after %lld ms, the limit for "
                         "plugins without timeout_ms\n",
                         id.c_str(), std::string(run.phase).c_str(),
                         static_cast<long long>(
                             std::chrono::milliseconds(kDefaultCommandTimeout).count()));
        }
        return std::nullopt;
    }
    // The exit status is not consulted: what the plugin printed is its answer.
    if (result.failed_to_start || result.output_overflow) return std::nullopt;
    // Empty output is an answer too: run_phase then goes on with an empty text, unlike the nullopt
    // cases, which keep the old one.
    return std::move(result.output);
}

// Expands $0 to $9, with $0 the whole match. One digit is read, so "$12" is group 1 followed by a
// 2, and a '$' before anything else stays as it is. The offsets count from `subject`, which must
// be the pointer the search was given.
void append_replacement(std::string &out, std::string_view replacement, const char *subject,
                        const regmatch_t *groups) {
    for (std::size_t i = 0; i < replacement.size(); ++i) {
        const char c = replacement[i];
        if (c == '$' && i + 1 < replacement.size() && replacement[i + 1] >= '0' &&
            replacement[i + 1] <= '9') {
            const regmatch_t &group = groups[replacement[i + 1] - '0'];
            // A group that took no part in the match has rm_so -1 and adds nothing, as $2 does
            // when (a)(b)? matches "a".
            if (group.rm_so >= 0 && group.rm_eo >= group.rm_so) {
                out.append(subject + group.rm_so, static_cast<std::size_t>(group.rm_eo - group.rm_so));
            }
            ++i;
            continue;
        }
        out += c;
    }
}

// Every match replaced, left to right; nothing when there was no match.
std::optional<std::string> replace_all(const Plugin &plugin, const std::string &text) {
    std::string out;
    const char *cursor = text.c_str();
    const char *end = cursor + text.size();
    bool matched = false;
    int flags = 0;
    regmatch_t groups[10];
    // Each search starts at the cursor, so the offsets in groups are relative to it. The cursor
    // may equal the end, which lets a pattern that matches nothing, such as "x*", match once more
    // there.
    while (cursor <= end && regexec(&plugin.regex, cursor, 10, groups, flags) == 0) {
        matched = true;
        out.append(cursor, static_cast<std::size_t>(groups[0].rm_so));
        append_replacement(out, *plugin.replacement, cursor, groups);
        // An empty match does not advance the cursor, so one character is copied and stepped over;
        // otherwise the loop would never end. With "x*" and the replacement "-", "ab" becomes
        // "-a-b-".
        if (groups[0].rm_eo == groups[0].rm_so) {
            const char *next = cursor + groups[0].rm_eo;
            if (next >= end) {
                cursor = end;
                break;
            }
            out += *next;
            cursor = next + 1;
        } else {
            cursor += groups[0].rm_eo;
        }
        // Later searches start inside the text: '^' must not match there.
        flags = REG_NOTBOL;
    }
    if (!matched) return std::nullopt;
    out.append(cursor, static_cast<std::size_t>(end - cursor));
    return out;
}

// Tries the handlers in a fixed order: command, pattern, callback. Nothing returned means the text
// stays as it is.
std::optional<std::string> run_plugin(const Plugin &plugin, int phase, const std::string &text,
                                      const druvo_options &options) {
    if (plugin.command) {
        CommandRun run{*plugin.command, phase_name(phase),
                       plugin.id ? std::string_view(*plugin.id) : std::string_view("plugin"),
                       text, {}, plugin.timeout_ms};
        if (plugin.plugin_directory) run.environment.emplace_back("DRUVO_PLUGIN_DIR", *plugin.plugin_directory);
        if (plugin.support_directory) run.environment.emplace_back("DRUVO_SUPPORT_DIR", *plugin.support_directory);
        // Set even without an input file, as an empty string, so the child does not see a value
        // inherited from our own environment.
        run.environment.emplace_back("DRUVO_FILE_PATH",
                                     options.input_file_path ? options.input_file_path : "");
        return run_command(run);
    }
    if (plugin.regex_compiled) return replace_all(plugin, text);
    if (plugin.callback != nullptr) {
        // The callback gets a pointer into the working text, which run_phase may replace right
        // afterwards, so it must not keep it. The string it returns passes to CString, and the
        // caller gets a copy.
        CString result(plugin.callback(text.c_str(), plugin.id ? plugin.id->c_str() : nullptr, phase,
                                       &options));
        if (!result) return std::nullopt;
        return std::string(result.get());
    }
    return std::nullopt;
}

// Runs the plugins of one phase as a chain, each seeing the text the one before it left. A plugin
// that gives nothing is passed over and does not stop the chain.
char *run_phase(const druvo_plugin_manager &manager, int phase, const char *text,
                const druvo_options &options) {
    const PluginList *list = phase == DRUVO_PLUGIN_PRE_PARSE    ? &manager.pre_parse
                             : phase == DRUVO_PLUGIN_POST_RENDER ? &manager.post_render
                                                                  : nullptr;
    if (list == nullptr) return nullptr;
    const bool profile = profiling_on();
    const auto phase_start = std::chrono::steady_clock::now();
    std::string working(text);
    for (const auto &plugin : *list) {
        if ((plugin->phases & phase) == 0) continue;
        const auto start = std::chrono::steady_clock::now();
        if (auto result = run_plugin(*plugin, phase, working, options)) working = std::move(*result);
        if (profile) {
            std::fprintf(stderr, "[PROFILE] plugin %-24s (%s): %8.2f ms\n",
                         plugin->id ? plugin->id->c_str() : "", phase_name(phase),
                         milliseconds_since(start));
        }
    }
    if (profile) {
        std::fprintf(stderr, "[PROFILE] plugins_phase (%s):       %8.2f ms\n", phase_name(phase),
                     milliseconds_since(phase_start));
    }
    // Compares the final text with the first one, so changes that cancel out count as none. Null
    // tells the caller to go on with its own text; otherwise the caller owns the new string and
    // must free it.
    if (working == text) return nullptr;
    return copy_to_c_string(working);
}

}  // namespace
}  // namespace druvo

extern "C" {

// Null means there is nothing to run, whether plugins are off, none were found or loading failed.
// The other functions here accept that null. No exception leaves this function, since its callers
// may be C code.
druvo_plugin_manager *druvo_plugins_load(const druvo_options *options) {
    if (options == nullptr || !options->enable_plugins) return nullptr;
    try {
        auto manager = std::make_unique<druvo_plugin_manager>();
        // Host callbacks register first, then the project folders load, then the per-user folder.
        // As the first id in a phase wins, a callback shadows a manifest with the same id, and a
        // project plugin shadows a per-user one. The host must not keep the manager pointer it
        // gets here, because an empty manager is freed below.
        if (options->plugin_register_callback != nullptr) {
            options->plugin_register_callback(manager.get(), options);
        }
        if (options->load_plugin_directories) {
            for (const std::string &folder :
                 druvo::plugins::project_plugin_folders(options->base_directory)) {
                druvo::scan_folder(*manager, folder);
            }
            if (const auto global = druvo::plugins::global_directory()) {
                druvo::scan_folder(*manager, *global);
            }
        }
        if (manager->pre_parse.empty() && manager->post_render.empty()) return nullptr;
        return manager.release();
    } catch (...) {
        return nullptr;
    }
}

// Returns false for a missing manager or id, for phases with neither text phase in them, for an id
// already taken in the chosen list, and when memory runs out.
bool druvo_plugin_register(druvo_plugin_manager *manager, const char *id, int phases,
                           druvo_plugin_callback callback) {
    if (manager == nullptr || id == nullptr) return false;
    try {
        druvo::PluginList *list = (phases & DRUVO_PLUGIN_PRE_PARSE) != 0 ? &manager->pre_parse
                                  : (phases & DRUVO_PLUGIN_POST_RENDER) != 0
                                      ? &manager->post_render
                                      : nullptr;
        if (list == nullptr || druvo::list_contains(*list, id)) return false;
        auto plugin = std::make_unique<druvo::Plugin>();
        plugin->id = id;
        plugin->phases = phases;
        // Runs before manifests with the default priority of 100; a manifest needs a negative
        // priority to be sure of running earlier.
        plugin->priority = 0;
        plugin->callback = callback;
        druvo::insert_sorted(*list, std::move(plugin));
        return true;
    } catch (...) {
        return false;
    }
}

// Null covers a missing argument, a failure and an unchanged text alike, so the caller can keep
// its own text in each case.
char *druvo_plugins_run_text_phase(druvo_plugin_manager *plugins, int phase, const char *text,
                                   const druvo_options *options) {
    if (plugins == nullptr || text == nullptr || options == nullptr) return nullptr;
    try {
        return druvo::run_phase(*plugins, phase, text, *options);
    } catch (...) {
        return nullptr;
    }
}

void druvo_plugins_free(druvo_plugin_manager *plugins) { delete plugins; }

// Runs one command without a manager or plugin folders, under the default time limit. Unlike
// run_phase it returns the output even when it equals the input. Apart from the command, null
// arguments count as empty strings.
char *druvo_run_external_plugin_command(const char *command, const char *phase,
                                        const char *plugin_id, const char *text) {
    if (command == nullptr) return nullptr;
    try {
        const auto output = druvo::run_command({command, druvo::view_or_empty(phase),
                                                druvo::view_or_empty(plugin_id),
                                                druvo::view_or_empty(text), {}, 0});
        return output ? druvo::copy_to_c_string(*output) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

// Takes the command from the environment and runs it under a fixed id. An unset or empty variable
// means there is no such plugin, and null is returned without starting a child.
char *druvo_run_preparse_plugin_env(const char *text) {
    const char *command = std::getenv("DRUVO_PRE_PARSE_PLUGIN");
    if (command == nullptr || command[0] == '\0') return nullptr;
    return druvo_run_external_plugin_command(command, "pre_parse", "env-pre-parse", text);
}

}  // extern "C"
