/*
 * Brings style sheets into the Custom Styles folder and points the preview's preferences at them.
 * Import and launch repair both go through copyIntoCustomStyles, which checks the source, copies
 * it to a temporary file and renames that to a free name; selection copies nothing and checks only
 * location and readability. Preferences are written after the file work has succeeded, with the
 * render generation last. The replaceable readability check and copy hook are shared between
 * threads, so one mutex guards them.
 */
#include "host/style_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "host/host_preferences.h"
#include "platform/file_descriptor.h"
#include "platform/files.h"
#include "platform/queues.h"
#include "platform/ui/main_thread.h"
#include "preview/ltql_preferences.h"

namespace LTQLStyleManager {

namespace fs = std::filesystem;

namespace {

// Held just long enough to copy or replace a stored function, never while one runs, so a check or
// hook may itself call a setter without deadlock.
std::mutex &seamMutex() {
    static std::mutex mutex;
    return mutex;
}

ReadabilityCheck &readabilityCheck() {
    static ReadabilityCheck check;
    return check;
}

std::function<void(const fs::path &)> &beforeCopyHook() {
    static std::function<void(const fs::path &)> hook;
    return hook;
}

// Gives up on a copy after this many names in a row were taken between the
// free-name check and the exclusive create.
constexpr int kMaxCopyAttempts = 1000;

// symlink_status does not follow a final link, so a dangling one still counts as present;
// following it would make the name look free.
bool existsAt(const fs::path &path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Links resolved and the result standardised; a path that cannot be resolved
// keeps its standardised absolute form.
fs::path resolvedPath(const fs::path &path) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (ec) resolved = fs::absolute(path, ec);
    // Here ec belongs to whichever call ran last; if absolute() failed too, the path is
    // standardised as given.
    return platform::standardized_path(ec ? path : resolved);
}

// Whether `path` lies strictly inside the Custom Styles folder, with links
// resolved on both sides.
bool isInsideCustomStylesFolder(const fs::path &path) {
    const fs::path chosen = resolvedPath(path);
    const fs::path folder = resolvedPath(LTQLPreferences::customStylesFolderURL());
    return chosen != folder && platform::is_within(chosen, folder);
}

// Call it straight after the failing system call, before anything else can change errno.
std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

// Why a file of this kind and size is not copied in; none when it may be.
std::optional<ImportCustomStyleError> refusal(const struct stat &info) {
    if (!S_ISREG(info.st_mode)) return ImportCustomStyleError::notARegularFile;
    // The limit is inclusive: 10485760 bytes pass and 10485761 are too large.
    if (static_cast<std::uint64_t>(info.st_size) > kMaxCustomStyleBytes) {
        return ImportCustomStyleError::tooLarge;
    }
    return std::nullopt;
}

// Copies `source` into the Custom Styles folder under the first free name,
// never replacing a file: the finished copy is renamed, and when a name is
// taken between the check and the rename, the next free name is tried.
std::variant<fs::path, std::error_code> copyIntoCustomStyles(const fs::path &source) {
    // Looked at before it is opened: opening a FIFO waits for a writer.
    struct stat info {};
    if (::stat(source.c_str(), &info) != 0) return lastError();
    if (const auto refused = refusal(info)) return *refused;
    // O_NONBLOCK keeps the open from waiting if a FIFO has replaced the file since the stat, and
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    const platform::FileDescriptor in(
        ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!in.valid()) return lastError();
    // What was opened may not be what was looked at.
    if (::fstat(in.get(), &info) != 0) return lastError();
    if (const auto refused = refusal(info)) return *refused;

    const fs::path folder = LTQLPreferences::customStylesFolderURL();
    // The temporary file is made in the destination folder, so the later rename stays within one
    // file system and needs no second copy.
    auto copied = platform::copy_to_temporary_file(
        in.get(), folder, uniqueCustomStyleURL(source).filename().string(), kMaxCustomStyleBytes);
    if (auto *error = std::get_if<std::error_code>(&copied)) {
        // The file grew past the limit while it was read.
        if (*error == std::errc::file_too_large) return ImportCustomStyleError::tooLarge;
        return *error;
    }
    const fs::path temporary = std::get<fs::path>(copied);

    std::error_code error = std::make_error_code(std::errc::file_exists);
    for (int attempt = 0; attempt < kMaxCopyAttempts; ++attempt) {
        // Looked up afresh on each pass: if theme.css is taken after the check, the next pass sees
        // it and offers theme-1.css.
        const fs::path destination = uniqueCustomStyleURL(source);
        std::function<void(const fs::path &)> hook;
        {
            std::lock_guard lock(seamMutex());
            hook = beforeCopyHook();
        }
        if (hook) hook(destination);
        error = platform::rename_exclusively(temporary, destination);
        if (!error) return destination;
        // Another name cures only a name clash. Other errors end the loop, and both ways of
        // failing reach the unlink, which removes the temporary copy.
        if (error != std::errc::file_exists) break;
    }
    ::unlink(temporary.c_str());
    return error;
}

class ImportErrorCategory final : public std::error_category {
public:
    const char *name() const noexcept override { return "custom style import"; }
    std::string message(int value) const override {
        switch (static_cast<ImportCustomStyleError>(value)) {
            case ImportCustomStyleError::notARegularFile:
                return "That is not a regular file (a folder, a device or a pipe), so it cannot be "
                       "imported as a stylesheet.";
            case ImportCustomStyleError::tooLarge:
                return "That file is larger than " +
                       std::to_string(kMaxCustomStyleBytes / (1024 * 1024)) +
                       " MiB, more than any stylesheet needs, so it was not imported.";
        }
        return "The stylesheet could not be imported.";
    }
};

}  // namespace

std::string_view description(SelectCustomStyleError error) {
    switch (error) {
        case SelectCustomStyleError::outsideCustomStylesFolder:
            return "Select a CSS file inside the Custom Styles folder, or use Import\u2026 to copy one in.";
        case SelectCustomStyleError::unreadable:
            return "That CSS file could not be read.";
    }
    return {};
}

std::error_code make_error_code(ImportCustomStyleError error) {
    // One shared instance, because std::error_code compares categories by address; a second one
    // would make equal errors differ.
    static const ImportErrorCategory category;
    return {static_cast<int>(error), category};
}

void setReadabilityCheck(ReadabilityCheck check) {
    std::lock_guard lock(seamMutex());
    readabilityCheck() = std::move(check);
}

bool isReadableFile(const fs::path &path) {
    ReadabilityCheck check;
    {
        std::lock_guard lock(seamMutex());
        check = readabilityCheck();
    }
    if (check) return check(path);
    return ::access(path.c_str(), R_OK) == 0;
}

void setBeforeCopyHook(std::function<void(const fs::path &destination)> hook) {
    std::lock_guard lock(seamMutex());
    beforeCopyHook() = std::move(hook);
}

fs::path uniqueCustomStyleURL(const fs::path &source) {
    fs::path name = source.filename();
    // "/styles/theme/" names "theme".
    if (name.empty() && source.has_parent_path()) name = source.parent_path().filename();
    // stem() drops only the last extension, so "a.b.css" gives the base "a.b". A name such as
    // ".css" is all stem and becomes ".css.css".
    const std::string base = name.stem().string();
    std::string extension = name.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    if (extension.empty()) extension = "css";

    const fs::path folder = LTQLPreferences::customStylesFolderURL();
    fs::path candidate = folder / (base + "." + extension);
    // With theme.css and theme-1.css present, the loop ends at theme-2.css. Nothing is reserved,
    // so the caller must still create the file exclusively.
    for (unsigned long n = 1; existsAt(candidate); ++n) {
        candidate = folder / (base + "-" + std::to_string(n) + "." + extension);
    }
    return candidate;
}

ImportCustomStyleResult importCustomStyle(const fs::path &source) {
    // The folder has to exist first, since the temporary file is created in it.
    LTQLPreferences::ensureCustomStylesFolder();
    auto copied = copyIntoCustomStyles(source);
    if (auto *error = std::get_if<std::error_code>(&copied)) return *error;
    const std::string destination = std::get<fs::path>(copied).string();
    // The path is stored before the switch goes on, so a style is not enabled with the old path;
    // the generation follows once both values are in place.
    LTQLPreferences::setCustomStylePath(destination);
    LTQLPreferences::setUseCustomStyle(true);
    LTQLPreferences::bumpPreviewRenderGeneration();
    return destination;
}

void importCustomStyleInBackground(const fs::path &source,
                                   std::function<void(const ImportCustomStyleResult &)> done) {
    // Both values are captured by copy or move, because the caller may have returned before the
    // task runs.
    platform::GlobalQueue::shared().async([source, done = std::move(done)]() mutable {
        ImportCustomStyleResult result = importCustomStyle(source);
        platform::ui::asyncOnMainQueue([result = std::move(result), done = std::move(done)] {
            if (done) done(result);
        });
    });
}

SelectCustomStyleResult selectCustomStyle(const fs::path &path) {
    LTQLPreferences::ensureCustomStylesFolder();
    // Location is tested first, so an unreadable file outside the folder is reported as outside
    // it.
    if (!isInsideCustomStylesFolder(path)) return SelectCustomStyleError::outsideCustomStylesFolder;
    // Storing the resolved path keeps the selection on this file even if the link used to pick it
    // is later redirected.
    const fs::path chosen = resolvedPath(path);
    if (!isReadableFile(chosen)) return SelectCustomStyleError::unreadable;
    LTQLPreferences::setCustomStylePath(chosen.string());
    LTQLPreferences::setUseCustomStyle(true);
    LTQLPreferences::bumpPreviewRenderGeneration();
    return chosen.string();
}

bool resolveCustomStyleAtLaunch() {
    if (!LTQLPreferences::useCustomStyleValue()) return false;
    const std::optional<std::string> stored = LTQLPreferences::expandedCustomStylePath();
    if (!stored || stored->empty()) return false;
    LTQLPreferences::ensureCustomStylesFolder();
    // A path already inside needs no repair, so a successful copy is not repeated at the next
    // launch.
    if (isInsideCustomStylesFolder(*stored)) return false;
    if (!isReadableFile(*stored)) return false;
    auto copied = copyIntoCustomStyles(*stored);
    // A refused or failed copy keeps the old path and the switch, so the next launch tries again.
    if (!std::holds_alternative<fs::path>(copied)) return false;
    LTQLPreferences::setCustomStylePath(std::get<fs::path>(copied).string());
    LTQLPreferences::bumpPreviewRenderGeneration();
    return true;
}

std::optional<std::string> customStyleStatusMessage() {
    if (!LTQLPreferences::useCustomStyleValue()) return std::nullopt;
    const std::optional<std::string> path = LTQLPreferences::expandedCustomStylePath();
    if (!path || path->empty()) {
        return "No custom CSS file selected. Select or import a stylesheet, or turn off Use Custom Style.";
    }
    // Only readability counts here: a readable style outside the folder gives no warning.
    if (!isReadableFile(*path)) {
        return "This CSS path is not readable by the Quick Look preview (it may live in the app "
               "sandbox). Re-import the file so it is copied into the shared folder.";
    }
    return std::nullopt;
}

}  // namespace LTQLStyleManager
