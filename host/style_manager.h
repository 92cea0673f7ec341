// Custom style sheets for the preview. The preview extension is sandboxed
// and may be unable to read a style sheet that lies elsewhere, so the host
// keeps every custom style in the shared Custom Styles folder: it imports a
// chosen CSS file into that folder under a free name, selects a file already
// inside it, repairs at launch a setting that still points outside it, and
// words the warning the settings form shows for an unusable selection.
//
// Copies into the folder are always made exclusively: an existing file is
// never replaced, even one another process creates at the same moment; the
// copy then moves on to the next free name. A copy is written under a
// hidden temporary name and renamed once complete, so that an import
// killed half-way leaves no partial style. Only regular files of at most
// kMaxCustomStyleBytes are copied: a pipe or a device would never end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace LTQLStyleManager {

enum class SelectCustomStyleError {
    outsideCustomStylesFolder,
    unreadable,
};

// The user-facing text for `error`.
std::string_view description(SelectCustomStyleError error);

// The largest file imported as a style: more than any style sheet needs.
inline constexpr std::uint64_t kMaxCustomStyleBytes = 10 * 1024 * 1024;

// Why a file is not copied in; an error code whose message() is the
// user-facing text.
enum class ImportCustomStyleError {
    notARegularFile = 1,
    tooLarge,
};
std::error_code make_error_code(ImportCustomStyleError error);

// The path of the imported copy, or the file system's error from the copy,
// or why the file was refused (ImportCustomStyleError).
using ImportCustomStyleResult = std::variant<std::string, std::error_code>;

// The selected (links resolved, standardised) path, or why it was refused.
using SelectCustomStyleResult = std::variant<std::string, SelectCustomStyleError>;

// Copies `source` into the Custom Styles folder under a free name (see
// uniqueCustomStyleURL). On success stores the copy's path as
// customStylePath, turns useCustomStyle on, bumps the render generation and
// returns the copy's path. On failure returns the error and writes
// nothing. Thread-safe.
ImportCustomStyleResult importCustomStyle(const std::filesystem::path &source);

// importCustomStyle on a background thread, so that a slow disk does not
// hold up the window; `done` gets the result on the main queue.
void importCustomStyleInBackground(const std::filesystem::path &source,
                                   std::function<void(const ImportCustomStyleResult &)> done);

// <Custom Styles>/<base>.<ext>, or the first free <base>-<n>.<ext> for
// n = 1, 2, ...: <base> is the source's file name without its extension and
// <ext> its extension as written ("css" when it has none). Anything at a
// path, a dangling symbolic link too, makes the name taken. Creates nothing.
std::filesystem::path uniqueCustomStyleURL(const std::filesystem::path &source);

// Selects a file already inside the Custom Styles folder (links resolved on
// both sides; the folder itself does not count). On success stores the
// resolved path as customStylePath, turns useCustomStyle on, bumps the
// render generation and returns that path. On failure writes nothing.
SelectCustomStyleResult selectCustomStyle(const std::filesystem::path &path);

// When a custom style is in use and its stored path lies outside the Custom
// Styles folder (links and ".." resolved) but can be read, copies the file
// into the folder, stores the copy's path and bumps the render generation.
// True only then; every failure leaves the settings as they were.
bool resolveCustomStyleAtLaunch();

// The warning for the settings form: none while no custom style is in use
// or the stored style can be read; otherwise the text for a missing or an
// unreadable path.
std::optional<std::string> customStyleStatusMessage();

// Whether the file at a path can be read. The default asks access(R_OK).
using ReadabilityCheck = std::function<bool(const std::filesystem::path &)>;
// Replaces the readability check used above; an empty function restores the
// default.
void setReadabilityCheck(ReadabilityCheck check);
bool isReadableFile(const std::filesystem::path &path);

// Called with each destination just before the finished copy is given
// that name (so a test can take the name in between); an empty function,
// the default, does nothing.
void setBeforeCopyHook(std::function<void(const std::filesystem::path &destination)> hook);

}  // namespace LTQLStyleManager

template <>
struct std::is_error_code_enum<LTQLStyleManager::ImportCustomStyleError> : std::true_type {};
