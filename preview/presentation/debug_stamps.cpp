/*
 * Builds short texts about preview events and writes them to the stamp folders, with a few values
 * also going into the shared settings. The two event functions at the end put their text together
 * with dateDescription() and pass it to writeDebugStamp(), which writes it to each folder that
 * could be determined.
 */
#include "preview/presentation/debug_stamps.h"

#include "platform/files.h"
#include "platform/group_container.h"
#include "preview/ltql_preferences.h"

#include <ctime>

namespace LTQLPreview {

std::vector<std::filesystem::path> debugStampFolders() {
    std::vector<std::filesystem::path> folders;
    for (const auto &folder : {platform::user_caches_folder(), platform::private_temp_folder(),
                               platform::group_caches_folder()}) {
        if (folder) {
            folders.push_back(*folder);
        }
    }
    return folders;
}

void writeDebugStamp(std::string_view name, std::string_view text) {
    // Covers building the text and finding the folders too, so even a failed allocation does not
    // reach the caller.
    try {
        std::string content(text);
        content += '\n';
        for (const auto &folder : debugStampFolders()) {
            platform::write_file_atomically(folder, name, content);
        }
    } catch (...) {
        // Diagnostics only.
    }
}

std::string dateDescription(std::chrono::system_clock::time_point date) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm parts{};
    // Converts to UTC, which is why the format can carry a fixed "+0000".
    gmtime_r(&seconds, &parts);
    char text[40];
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts) == 0) {
        return {};
    }
    return text;
}

void writePrepareDebugMarkers(std::string_view fileName) {
    // Read once, so the stored value and the stamp name the same moment. The setting holds seconds
    // since 1970 with their fraction; the stamp shows whole seconds.
    const auto now = std::chrono::system_clock::now();
    platform::SettingsSuite suite = LTQLPreferences::sharedSuite();
    suite.set("debug.buildMarker", kLayoutEngineBuild);
    suite.set("debug.lastFile", std::string(fileName));
    suite.set("debug.prepareAt",
              std::chrono::duration<double>(now.time_since_epoch()).count());
    suite.synchronize();
    writeDebugStamp("ltql-prepare-stamp.txt", "build=" + std::to_string(kLayoutEngineBuild) +
                                                   " file=" + std::string(fileName) +
                                                   " at=" + dateDescription(now));
}

void writeLoadViewStamp() {
    writeDebugStamp("ltql-loadview-stamp.txt",
                    "loadView at " + dateDescription(std::chrono::system_clock::now()) +
                        " build=" + std::to_string(kLayoutEngineBuild));
}

}  // namespace LTQLPreview
