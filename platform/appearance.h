// The light or dark appearance a program shows its pages in.
//
// A program settles it once as it starts: the appearance asked for on its
// command line, else $LUMETTA_APPEARANCE ("light" or "dark"; any other
// value is ignored), else the desktop's colour-scheme preference, else
// light. Pages built afterwards, on any thread, all use that one answer.
// Before a program settles it, $LUMETTA_APPEARANCE or else light holds: only
// settling asks the desktop, since asking starts a helper program.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

namespace platform {

enum class Appearance { light, dark };

// "light" or "dark", exactly; anything else is nullopt.
std::optional<Appearance> parse_appearance(std::string_view text);

// Asks the desktop; nullopt when it has no answer.
using DesktopAppearanceQuery = std::function<std::optional<Appearance>()>;

// The choice above; the desktop is asked only when nothing before it chose.
Appearance choose_appearance(std::optional<Appearance> requested,
                             const DesktopAppearanceQuery &desktop);

// Chooses and keeps the program's appearance; the first form asks the real
// desktop (desktop_appearance.h).
Appearance settle_application_appearance(std::optional<Appearance> requested);
Appearance settle_application_appearance(std::optional<Appearance> requested,
                                         const DesktopAppearanceQuery &desktop);

// Keeps `appearance` as the program's own, or with nullopt forgets it.
void set_application_appearance(std::optional<Appearance> appearance);

// The settled appearance, else $LUMETTA_APPEARANCE, else light.
Appearance application_appearance();

// The settled appearance, else $LUMETTA_APPEARANCE; nullopt when nothing
// chose one, so that the toolkit keeps the desktop's own.
std::optional<Appearance> chosen_application_appearance();

}  // namespace platform
