// The desktop's light or dark appearance, as the program's main thread sees
// it: $LUMETTA_APPEARANCE ("dark" or "light") when set, else the standard
// settings suite's "AppleInterfaceStyle" ("Dark" means dark).
#pragma once

namespace platform {

enum class Appearance { light, dark };

Appearance application_appearance();

}  // namespace platform
