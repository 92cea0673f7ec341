#include "platform/appearance.h"

#include <cstdlib>
#include <string_view>

#include "platform/settings.h"

namespace platform {

Appearance application_appearance() {
    if (const char *chosen = std::getenv("LUMETTA_APPEARANCE")) {
        const std::string_view value = chosen;
        if (value == "dark") return Appearance::dark;
        if (value == "light") return Appearance::light;
    }
    return SettingsSuite::standard().string("AppleInterfaceStyle") == "Dark" ? Appearance::dark
                                                                             : Appearance::light;
}

}  // namespace platform
