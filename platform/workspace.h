// The desktop's workspace: opening URLs with the application the desktop
// chose for their scheme, finding and starting applications, showing a
// folder in the file manager.
//
// Applications are desktop entries: the application with identifier ID is
// the file "ID.desktop" in the "applications" folder of the XDG data
// folders ($XDG_DATA_HOME, else ~/.local/share; then each folder of
// $XDG_DATA_DIRS, else /usr/local/share:/usr/share), the first found wins.
// The default handlers come from GIO (the mimeapps.list files and the
// MimeType lines of the desktop entries).
//
// Programs reach the workspace through Workspace::shared(), which tests
// replace with a RecordingWorkspace so that nothing real is launched.
// Every function is thread-safe and never throws.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Workspace {
public:
    virtual ~Workspace() = default;

    // Opens the URL with the default handler of its scheme (for file URLs,
    // of the file's type). True when that handler was launched; false when
    // the URL does not parse, no handler is set or the launch failed.
    // `activates` asks that the handler come to the front; a desktop that
    // cannot be asked otherwise brings it to the front anyway.
    virtual bool openURL(std::string_view url, bool activates) = 0;

    // The desktop entry of the application with this identifier, looked up
    // afresh on every call; nullopt when none is installed or the
    // identifier is not one plain file name.
    virtual std::optional<std::filesystem::path> applicationURL(std::string_view bundleID) = 0;

    // Starts the application of a desktop entry. True when it was launched.
    virtual bool openApplication(const std::filesystem::path &application) = 0;

    // Shows a folder in the desktop's file manager. True when it was
    // launched.
    virtual bool revealFolder(const std::filesystem::path &folder) = 0;

    // The workspace programs use: the desktop's, unless replaced.
    static std::shared_ptr<Workspace> shared();
    // Puts `workspace` in place of the shared one (null: the desktop's
    // again) and gives back the one it replaces.
    static std::shared_ptr<Workspace> replaceShared(std::shared_ptr<Workspace> workspace);
};

// The workspace of the desktop, through GIO. URLs go to their handler as
// one argument of the handler's Exec line (never through a shell); a file
// URL must name a local file. GIO cannot start a handler without bringing
// it forward, so `activates` is accepted and the handler comes to the front
// either way. Launched programs are not children of ours for long (GIO's
// spawn forks an intermediate child that it reaps at once), so no zombies
// stay and nothing waits for them.
class DesktopWorkspace final : public Workspace {
public:
    bool openURL(std::string_view url, bool activates) override;
    std::optional<std::filesystem::path> applicationURL(std::string_view bundleID) override;
    bool openApplication(const std::filesystem::path &application) override;
    bool revealFolder(const std::filesystem::path &folder) override;
};

// A workspace for tests: records every call and launches nothing.
class RecordingWorkspace final : public Workspace {
public:
    enum class Call { openURL, openApplication, revealFolder };
    struct Record {
        Call call;
        std::string target;      // the URL, or the path
        bool activates = false;  // openURL only
        bool operator==(const Record &) const = default;
    };

    // openURL is true for a URL whose scheme (as written, lower-cased) is
    // accepted; every URL is recorded either way.
    void acceptScheme(std::string_view scheme);
    // Makes applicationURL(bundleID) answer `application`.
    void installApplication(std::string_view bundleID, std::filesystem::path application);
    void removeApplication(std::string_view bundleID);

    std::vector<Record> records() const;
    // The URLs given to openURL, in order.
    std::vector<std::string> openedURLs() const;
    void clear();

    bool openURL(std::string_view url, bool activates) override;
    std::optional<std::filesystem::path> applicationURL(std::string_view bundleID) override;
    bool openApplication(const std::filesystem::path &application) override;
    bool revealFolder(const std::filesystem::path &folder) override;

private:
    mutable std::mutex mutex_;
    std::set<std::string> accepted_schemes_;
    std::vector<std::pair<std::string, std::filesystem::path>> applications_;
    std::vector<Record> records_;
};

// The folder in which this user's desktop entries go:
// $XDG_DATA_HOME/applications, else ~/.local/share/applications.
std::optional<std::filesystem::path> userApplicationsFolder();

// Makes `program` the handler of URLs of `scheme`: writes the desktop entry
// `desktopFileName` (which ends in ".desktop") with the display name `name`
// and the command line "<program> %u" into userApplicationsFolder()
// (the program quoted by the Exec rules of the Desktop Entry specification
// when it needs it, a "%" in it written "%%" and the program then run
// through /usr/bin/env, as GIO would not find it otherwise; the scheme
// lower-cased in the MimeType line), then sets
// it as the scheme's default handler through GIO (which records it in
// $XDG_CONFIG_HOME/mimeapps.list). The path of the entry written, or
// nullopt when a step failed; refused before anything is written: a file
// name that is not one plain name ending in ".desktop", an empty scheme or
// one with characters outside [A-Za-z0-9+.-], an empty or non-UTF-8 name,
// and a program that is not an absolute path to an executable file or
// whose path is not UTF-8, holds a control character other than tab and
// newline, or holds both "%" and "=" (env would take it for a variable).
//
// GIO reads the data folders (and $XDG_DATA_HOME, $XDG_CONFIG_HOME) once
// per process and then learns of new entries through a folder monitor on
// its own thread. An entry written before GIO's first look is seen at
// once; one written after is seen a moment later, and this function waits
// up to a second for GIO to see it before giving up (nullopt, the entry
// stays written). Changing $XDG_DATA_HOME after GIO's first use is not
// followed by GIO at all.
std::optional<std::filesystem::path> registerURLSchemeHandler(std::string_view desktopFileName,
                                                              std::string_view name,
                                                              const std::filesystem::path &program,
                                                              std::string_view scheme);

// RAII for tests: the recording workspace is the shared one for the life
// of the scope.
class ScopedRecordingWorkspace {
public:
    ScopedRecordingWorkspace()
        : workspace_(std::make_shared<RecordingWorkspace>()),
          previous_(Workspace::replaceShared(workspace_)) {}
    ~ScopedRecordingWorkspace() { Workspace::replaceShared(previous_); }
    ScopedRecordingWorkspace(const ScopedRecordingWorkspace &) = delete;
    ScopedRecordingWorkspace &operator=(const ScopedRecordingWorkspace &) = delete;
    RecordingWorkspace &operator*() const { return *workspace_; }
    RecordingWorkspace *operator->() const { return workspace_.get(); }

private:
    std::shared_ptr<RecordingWorkspace> workspace_;
    std::shared_ptr<Workspace> previous_;
};

}  // namespace platform
