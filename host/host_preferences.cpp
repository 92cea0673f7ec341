/*
 * Supplies the settings form with its fixed choices and writes the custom-style settings straight
 * into the shared suite, one key per call. The path and the flag are separate keys, so changing
 * one leaves the other as it was.
 */
#include "host/host_preferences.h"

#include <system_error>

namespace LTQLPreferences {

std::optional<FrontMatterDisplay> frontMatterDisplayFromRawValue(std::string_view raw) {
    for (FrontMatterDisplay display :
         {FrontMatterDisplay::hide, FrontMatterDisplay::table, FrontMatterDisplay::code}) {
        if (rawValue(display) == raw) return display;
    }
    return std::nullopt;
}

const std::vector<int> &fontSizePercentChoices() {
    static const std::vector<int> choices = [] {
        std::vector<int> values;
        // Both ends are included, which makes eleven values. They are built on the first call, and
        // later calls return the same list.
        for (int percent = 50; percent <= 150; percent += 10) values.push_back(percent);
        return values;
    }();
    return choices;
}

std::filesystem::path customStylesFolderURL() {
    return sharedSupportFolderURL() / "Custom Styles";
}

void ensureCustomStylesFolder() {
    std::error_code ignored;
    std::filesystem::create_directories(customStylesFolderURL(), ignored);
}

void setCustomStylePath(const std::optional<std::string> &path) {
    platform::SettingsSuite suite = sharedSuite();
    const std::string_view key = rawValue(PreferenceKey::customStylePath);
    if (path) {
        suite.set(key, platform::SettingsValue(*path));
    } else {
        // Removing the key keeps "no style chosen" distinct from any stored text.
        suite.remove(key);
    }
}

void setUseCustomStyle(bool flag) {
    sharedSuite().set(rawValue(PreferenceKey::useCustomStyle), platform::SettingsValue(flag));
}

}  // namespace LTQLPreferences
