// The settings suite the preview and the host share: one file per key in a
// folder of the group container, so that both processes (and the
// lumetta-defaults tool) see each other's writes at once.
//
// Layout of a suite folder:
//   k.<key, percent-encoded>   one value (h.<hash> when the encoded key is long)
//   .lock                      flock'd for writes (shared by set and remove,
//                              exclusive by increment and update)
//   .tmp-*                     values being written; renamed over their file
// A value file is one header line ("LSV1 <stamp> <key in Base64> <checksum>")
// followed by the value's type-tagged JSON. The stamp is new for every write;
// it tells a change made by another process from the echo of our own writes.
// The checksum (FNV-1a of the JSON, 16 hex digits) finds damage the JSON
// would survive; files written before it was added have none.
//
// Every read goes to the disk, so a handle is cheap and may be opened afresh
// for each read. All operations are thread-safe and never throw. The only
// process-wide state is the registry of registered defaults and observers
// (per suite folder) and of the damaged files already warned about; a forked
// child may go on using the suite.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/notifications.h"
#include "platform/settings_value.h"

namespace platform {

class SettingsSuite {
public:
    // <group container>/Library/Preferences/<suite name>/, created when
    // missing. nullopt when the container cannot be had, the name is not one
    // plain folder name, or the folder cannot be created.
    static std::optional<SettingsSuite> open(std::string_view suite_name);
    // The program's own suite: $XDG_CONFIG_HOME (or ~/.config)/
    // lumetta-quick-look/preferences, for when the shared one cannot be had.
    // Without a home folder it lies in the private temporary folder.
    static SettingsSuite standard();
    // A suite over any folder (created when missing), for tests.
    static SettingsSuite at(std::filesystem::path folder);

    const std::filesystem::path &folder() const { return folder_; }

    // --- Reading (always from the disk) ---

    // The stored value, else the registered default, else nullopt. A damaged
    // or unreadable file (see damaged()) reads as absent, so every reader
    // gets the default; the first such read of a file in a process warns on
    // standard error.
    std::optional<SettingsValue> object(std::string_view key) const;
    // Like boolForKey: a Boolean as is; a number is true when not zero; a
    // string is true when it is "yes", "true" (any case) or an integer text
    // other than zero; anything else (absent included) is false.
    bool boolean(std::string_view key) const;
    // A number (reals truncated toward zero, clamped; Booleans 1 and 0), a
    // string that is an integer text; anything else 0.
    std::int64_t integer(std::string_view key) const;
    // A number, or a string that is a number text; anything else 0.
    double real(std::string_view key) const;
    // What boolean() and integer() make of a value already read.
    static bool boolean_value(const SettingsValue &value);
    static std::int64_t integer_value(const SettingsValue &value);
    // Strings as stored; numbers as their text ("42", "1.5", Booleans "1"
    // and "0"); anything else nullopt.
    std::optional<std::string> string(std::string_view key) const;
    // Only values of these exact types.
    std::optional<std::string> data(std::string_view key) const;
    std::optional<SettingsValue::Array> array(std::string_view key) const;
    std::optional<SettingsValue::Dictionary> dictionary(std::string_view key) const;
    // An array of which every element is a string.
    std::optional<std::vector<std::string>> string_array(std::string_view key) const;
    // The keys stored in the folder (not the registered defaults), sorted.
    // A damaged value may be listed even though reading it gives nullopt.
    std::vector<std::string> keys() const;
    // Whether a file is there for the key but fails its checks (header, key,
    // checksum, JSON) or cannot be read.
    bool damaged(std::string_view key) const;

    // --- Writing ---
    // Each write reaches the disk whole before it becomes visible (temporary
    // file, fsync, rename), then calls this process's observers of the key
    // synchronously and posts a system notification for the other processes.
    // Observers are called after the suite's lock is released, so they may
    // write to the suite themselves.

    // false when the value cannot be written (folder gone, disk full, text
    // that is not UTF-8, nesting deeper than SettingsValue::kMaxDepth).
    bool set(std::string_view key, const SettingsValue &value);
    // true when the key is gone afterwards (also when it was never there);
    // observers are told only when a value was removed.
    bool remove(std::string_view key);

    // Adds `by` to the number under `key` (stored, else registered; a real
    // is truncated; missing or not a number counts as 0; the sum saturates)
    // and stores it as an integer, under the exclusive lock, so that
    // increments from several processes are never lost. Returns the new
    // value; when it cannot be written, the value it started from.
    std::int64_t increment(std::string_view key, std::int64_t by = 1);
    // Replaces the value under `key` with transform(current stored value)
    // under the exclusive lock; a nullopt result removes the key. The
    // transform runs with the lock held: it must not write to this suite.
    // false when the result could not be written.
    bool update(std::string_view key,
                const std::function<std::optional<SettingsValue>(std::optional<SettingsValue>)>
                    &transform);

    // Registers fallbacks for object() and the typed readers. They live in
    // this process only (one registry per suite folder, shared by every
    // handle) and never reach the disk; a later registration of a key
    // replaces the earlier one.
    void register_defaults(const std::map<std::string, SettingsValue> &defaults) const;

    // Keeps the value in this process's memory, where this process's readers
    // see it at once, and writes it at the next synchronize(): for values
    // written very often that no other process waits for (diagnostics), so
    // that they do not cost a file write each. A direct write of the key
    // drops the deferred value. Values still deferred when the process ends
    // are not written.
    bool set_deferred(std::string_view key, const SettingsValue &value);

    // Writes the deferred values, then makes the writes so far durable
    // (fsyncs the folder). Values written directly are visible to readers
    // as soon as a write returns; for them this only adds durability across
    // a power loss.
    bool synchronize() const;

    // Calls `callback` with the key each time one of `keys` changes: changes
    // made in this process at once on the writing thread, changes by other
    // processes on the notification watcher thread (several close together
    // may arrive as one). Once the observation is cancelled or destroyed the
    // callback is not running on another thread and is not called again.
    [[nodiscard]] Observation observe(std::vector<std::string> keys,
                                      std::function<void(const std::string &key)> callback) const;

    // The system notification posted after every write to this suite. One
    // name per suite rather than per key, so that the notification folder
    // does not grow with every key ever written (job keys are made per job);
    // observers compare the values they watch to tell which keys changed.
    std::string change_notification_name() const;

private:
    explicit SettingsSuite(std::filesystem::path folder);

    std::filesystem::path folder_;  // absolute and normalised: names the suite
};

}  // namespace platform
