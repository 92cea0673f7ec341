/*
 * Decides between light and dark and keeps the answer in one atomic for the whole program.
 * Settling tries the sources in choose_appearance in order and stores the winner; the two getters
 * read the atomic and fall back to the environment when nothing is stored. They differ only when
 * that has no answer either: one says light, the other nothing.
 */
#include "platform/appearance.h"

#include <atomic>
#include <cstdlib>

#include "platform/desktop_appearance.h"

namespace platform {
namespace {

// Must differ from every Appearance value; the enumerators are 0 and 1.
constexpr int kUnsettled = -1;

// Set as the program starts, read by pages built on any thread.
std::atomic<int> settled_appearance{kUnsettled};

std::optional<Appearance> environment_appearance() {
    const char *chosen = std::getenv("LUMETTA_APPEARANCE");
    return chosen == nullptr ? std::nullopt : parse_appearance(chosen);
}

}  // namespace

std::optional<Appearance> parse_appearance(std::string_view text) {
    if (text == "light") return Appearance::light;
    if (text == "dark") return Appearance::dark;
    return std::nullopt;
}

Appearance choose_appearance(std::optional<Appearance> requested,
                             const DesktopAppearanceQuery &desktop) {
    if (requested) return *requested;
    if (auto chosen = environment_appearance()) return *chosen;
    // An empty query counts as no answer, since calling an empty std::function throws.
    if (desktop) {
        if (auto preferred = desktop()) return *preferred;
    }
    return Appearance::light;
}

Appearance settle_application_appearance(std::optional<Appearance> requested) {
    return settle_application_appearance(requested, desktop_appearance);
}

Appearance settle_application_appearance(std::optional<Appearance> requested,
                                         const DesktopAppearanceQuery &desktop) {
    const Appearance chosen = choose_appearance(requested, desktop);
    set_application_appearance(chosen);
    return chosen;
}

void set_application_appearance(std::optional<Appearance> appearance) {
    settled_appearance.store(appearance ? static_cast<int>(*appearance) : kUnsettled);
}

Appearance application_appearance() {
    // Loaded once, so that the test and the cast see the same value.
    const int settled = settled_appearance.load();
    if (settled != kUnsettled) return static_cast<Appearance>(settled);
    return environment_appearance().value_or(Appearance::light);
}

std::optional<Appearance> chosen_application_appearance() {
    const int settled = settled_appearance.load();
    if (settled != kUnsettled) return static_cast<Appearance>(settled);
    return environment_appearance();
}

}  // namespace platform
