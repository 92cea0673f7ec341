// Small traces of what the preview did, for people diagnosing it: stamp
// files (one short text per kind of event, replaced each time) and debug.*
// values in the shared settings. Nothing reads them back, and writing them
// never fails towards the caller.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace LTQLPreview {

// The build of the preview's layout; a stored value that differs marks the
// first run after an update.
inline constexpr int kLayoutEngineBuild = 44;

// The folders a stamp goes into, in order, each that can be determined:
// the user's cache folder, the private temporary folder (this user's own,
// never the shared /tmp), and the group container's Library/Caches.
std::vector<std::filesystem::path> debugStampFolders();

// Writes text + "\n" as `name` into every stamp folder, creating it when
// missing, each through a new temporary file renamed into place. A folder
// that cannot be written is skipped.
void writeDebugStamp(std::string_view name, std::string_view text);

// A date as "2026-12-13 00:27:01 +0000".
std::string dateDescription(std::chrono::system_clock::time_point date);

// The traces of a prepare request for the file named `fileName`: the
// debug.buildMarker, debug.lastFile and debug.prepareAt values (the suite
// then synchronized) and the prepare stamp.
void writePrepareDebugMarkers(std::string_view fileName);
// The stamp of a host view being made.
void writeLoadViewStamp();

}  // namespace LTQLPreview
