#include "platform/desktop_appearance.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/child_process.h"

namespace platform {
namespace {

// Long enough for the portal to start on first use, short enough that a
// stuck desktop service barely delays a page.
constexpr std::chrono::milliseconds kQueryTimeout{1000};

bool has_session_bus() {
    const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') return true;
    // The bus where systemd user sessions put it, which the clients find
    // without the variable.
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    struct stat info{};
    return ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// gdbus prints the reply as a GVariant text, "(<<uint32 1>>,)".
std::optional<Appearance> portal_answer(std::string_view reply) {
    constexpr std::string_view kType = "uint32 ";
    const std::size_t at = reply.find(kType);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view rest = reply.substr(at + kType.size());
    if (rest.empty() || rest.front() < '0' || rest.front() > '9') return std::nullopt;
    if (rest.size() > 1 && rest[1] >= '0' && rest[1] <= '9') return std::nullopt;
    switch (rest.front()) {
    case '1': return Appearance::dark;
    case '0':
    case '2': return Appearance::light;
    default: return std::nullopt;
    }
}

// gsettings prints the string value quoted: 'prefer-dark'.
std::optional<Appearance> gnome_answer(std::string_view value) {
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
    if (value == "'prefer-dark'") return Appearance::dark;
    if (value == "'prefer-light'" || value == "'default'") return Appearance::light;
    return std::nullopt;
}

std::optional<Appearance> ask_portal() {
    const ChildOutcome reply = run_child_process(
        {"gdbus", "call", "--session", "--timeout", "1", "--dest", "org.freedesktop.portal.Desktop",
         "--object-path", "/org/freedesktop/portal/desktop", "--method",
         "org.freedesktop.portal.Settings.Read", "org.freedesktop.appearance", "color-scheme"},
        kQueryTimeout);
    if (!reply.succeeded()) return std::nullopt;
    return portal_answer(reply.output);
}

std::optional<Appearance> ask_gnome() {
    const ChildOutcome reply = run_child_process(
        {"gsettings", "get", "org.gnome.desktop.interface", "color-scheme"}, kQueryTimeout);
    if (!reply.succeeded()) return std::nullopt;
    return gnome_answer(reply.output);
}

}  // namespace

std::optional<Appearance> desktop_appearance() {
    if (!has_session_bus()) return std::nullopt;
    if (auto answer = ask_portal()) return answer;
    return ask_gnome();
}

}  // namespace platform
