// The program's light or dark appearance: the order of the choice, the
// settled value pages read, and the desktop query through stand-in gdbus
// and gsettings programs, so that no session bus is needed.
#include "platform/appearance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/desktop_appearance.h"
#include "scoped_env.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using platform::Appearance;
using test_support::ScopedEnv;

constexpr auto kDark = Appearance::dark;
constexpr auto kLight = Appearance::light;

TEST(AppearanceChoice, OptionThenEnvironmentThenDesktopThenLight) {
    // In the first four rows the desktop disagrees with the expected answer, and where an option
    // is given the environment does too, so a wrong order of the sources cannot pass by chance.
    const struct {
        std::optional<Appearance> option;
        std::optional<std::string> environment;
        std::optional<Appearance> desktop;
        Appearance expected;
        // The desktop is asked through a callback, because asking it means running other programs.
        // It must not be called when the option or the environment has already decided.
        bool desktop_asked;
    } cases[] = {
        {kDark, "light", kLight, kDark, false},
        {kLight, "dark", kDark, kLight, false},
        {std::nullopt, "dark", kLight, kDark, false},
        {std::nullopt, "light", kDark, kLight, false},
        {std::nullopt, std::nullopt, kDark, kDark, true},
        {std::nullopt, std::nullopt, kLight, kLight, true},
        {std::nullopt, std::nullopt, std::nullopt, kLight, true},
        // Only the two exact words count; anything else leaves the choice on.
        {std::nullopt, "Dark", kDark, kDark, true},
        {std::nullopt, "", std::nullopt, kLight, true},
    };
    for (const auto &c : cases) {
        // A row without a value unsets the variable, so the setting of whoever runs the tests
        // cannot leak in.
        const ScopedEnv environment("LUMETTA_APPEARANCE", c.environment);
        bool asked = false;
        const Appearance chosen = platform::choose_appearance(c.option, [&] {
            asked = true;
            return c.desktop;
        });
        const std::string label = c.environment.value_or("(unset)");
        EXPECT_EQ(chosen, c.expected) << label;
        EXPECT_EQ(asked, c.desktop_asked) << label;
    }
}

TEST(AppearanceChoice, ParsesOnlyTheTwoWords) {
    EXPECT_EQ(platform::parse_appearance("dark"), kDark);
    EXPECT_EQ(platform::parse_appearance("light"), kLight);
    // Neither case nor spaces are forgiven: "dark " with its trailing space is no answer at all.
    for (const char *other : {"Dark", "dark ", "auto", ""}) {
        EXPECT_EQ(platform::parse_appearance(other), std::nullopt) << other;
    }
}

TEST(AppearanceChoice, SettledAppearanceHoldsUntilForgotten) {
    const ScopedEnv environment("LUMETTA_APPEARANCE", "light");
    // Nothing is settled yet, so the environment answers.
    EXPECT_EQ(platform::application_appearance(), kLight);

    // Without an option the environment wins over the desktop, which would have said dark. The
    // next call settles again, and its option replaces this value.
    EXPECT_EQ(platform::settle_application_appearance(std::nullopt, [] { return kDark; }), kLight);
    EXPECT_EQ(platform::settle_application_appearance(kDark, [] { return kLight; }), kDark);
    // The environment no longer counts once the program has settled.
    EXPECT_EQ(platform::application_appearance(), kDark);

    // Forgetting brings the environment back into use. It is read again at each call, which is why
    // the change to dark below shows at once.
    platform::set_application_appearance(std::nullopt);
    EXPECT_EQ(platform::application_appearance(), kLight);
    const ScopedEnv dark("LUMETTA_APPEARANCE", "dark");
    EXPECT_EQ(platform::application_appearance(), kDark);
}

// A folder of stand-in programs that is all of PATH, so that the real
// gdbus and gsettings are never found.
class DesktopAppearance : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(bin());
    }
    fs::path bin() const { return folder_.path() / "bin"; }
    fs::path asked_log() const { return folder_.path() / "asked"; }

    // A program that notes it was run, with its arguments, then runs `body`.
    void install(const std::string &name, const std::string &body) const {
        const fs::path program = bin() / name;
        std::ofstream(program) << "#!/bin/sh\necho " << name << " \"$@\" >> '"
                               << asked_log().string() << "'\n"
                               << body << "\n";
        fs::permissions(program, fs::perms::owner_all);
    }
    std::string asked() const {
        std::ifstream log(asked_log());
        return std::string(std::istreambuf_iterator<char>(log), {});
    }

    // Must stay before the PATH member below, whose value is built from this folder through bin().
    test_support::TempFolder folder_{"desktop-appearance"};
    ScopedEnv path_{"PATH", bin().string()};
    ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"};
    // Unset so that a real session bus in the user's runtime folder cannot be found.
    ScopedEnv runtime_{"XDG_RUNTIME_DIR", std::nullopt};
};

TEST_F(DesktopAppearance, PortalAnswerThenGnomeSettingThenNothing) {
    const std::string portal_fails = "echo 'Error: ServiceUnknown' >&2; exit 1";
    // The portal's 1 means dark, while 2 and 0 mean light, in one pair of angle brackets or two.
    // "No preference" is a full answer: the GNOME setting of prefer-dark no longer counts. An
    // unknown number such as 7 is no answer, so the GNOME setting is tried, and "blue" leaves
    // nothing. The stuck portal sleeps for 30 seconds, and the query has to give it up and go on.
    const struct {
        const char *label;
        std::optional<std::string> gdbus;     // nullopt: not installed
        std::optional<std::string> gsettings;
        std::optional<Appearance> expected;
    } cases[] = {
        {"portal prefers dark", "echo '(<<uint32 1>>,)'", "echo \"'default'\"", kDark},
        {"portal prefers light", "echo '(<uint32 2>,)'", "echo \"'prefer-dark'\"", kLight},
        {"portal states no preference", "echo '(<<uint32 0>>,)'", "echo \"'prefer-dark'\"", kLight},
        {"GNOME prefers dark", portal_fails, "echo \"'prefer-dark'\"", kDark},
        {"GNOME default", portal_fails, "echo \"'default'\"", kLight},
        {"no gdbus", std::nullopt, "echo \"'prefer-dark'\"", kDark},
        {"portal stuck", "exec /bin/sleep 30", "echo \"'prefer-dark'\"", kDark},
        {"unknown answers", "echo '(<<uint32 7>>,)'", "echo \"'blue'\"", std::nullopt},
        {"nothing installed", std::nullopt, std::nullopt, std::nullopt},
        {"neither can tell", portal_fails, "echo 'No such key' >&2; exit 1", std::nullopt},
    };
    for (const auto &c : cases) {
        // Takes away the programs of the row before, so that a row without one really has it
        // missing. Removing a file that is not there is no error.
        fs::remove(bin() / "gdbus");
        fs::remove(bin() / "gsettings");
        if (c.gdbus) install("gdbus", *c.gdbus);
        if (c.gsettings) install("gsettings", *c.gsettings);
        EXPECT_EQ(platform::desktop_appearance(), c.expected) << c.label;
    }
}

TEST_F(DesktopAppearance, AsksThePortalForTheColourSchemeOnTheSessionBus) {
    install("gdbus", "echo '(<<uint32 1>>,)'");
    // It fails if run, so the dark answer can come only from the portal.
    install("gsettings", "exit 1");
    EXPECT_EQ(platform::desktop_appearance(), kDark);
    // The log must match as a whole, so gdbus was run once and gsettings not at all.
    EXPECT_EQ(asked(),
              "gdbus call --session --timeout 1 --dest org.freedesktop.portal.Desktop "
              "--object-path /org/freedesktop/portal/desktop --method "
              "org.freedesktop.portal.Settings.Read org.freedesktop.appearance color-scheme\n");
}

// No session bus: no desktop to ask, and nothing is started.
TEST_F(DesktopAppearance, NoSessionBusAsksNobody) {
    install("gdbus", "echo '(<<uint32 1>>,)'");
    install("gsettings", "echo \"'prefer-dark'\"");
    // An empty address counts as an unset one. The cast gives both entries the same type, which
    // the list needs.
    for (const char *address : {"", static_cast<const char *>(nullptr)}) {
        const ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS",
                            address ? std::optional<std::string>(address) : std::nullopt);
        EXPECT_EQ(platform::desktop_appearance(), std::nullopt);
        // A runtime folder without the bus's socket does not count either.
        const ScopedEnv runtime("XDG_RUNTIME_DIR", folder_.path().string());
        // The file has the name of the bus but is an ordinary file, so looking only for the name
        // would wrongly find a bus.
        std::ofstream(folder_.path() / "bus") << "not a socket";
        EXPECT_EQ(platform::desktop_appearance(), std::nullopt);
        fs::remove(folder_.path() / "bus");
    }
    EXPECT_EQ(asked(), "");
}

// The bus of a systemd user session is found in the runtime folder without
// the address variable, as the clients find it.
TEST_F(DesktopAppearance, BusSocketInTheRuntimeFolder) {
    install("gdbus", "echo '(<<uint32 1>>,)'");
    const ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    const ScopedEnv runtime("XDG_RUNTIME_DIR", folder_.path().string());
    // Binding creates the socket file. Nothing listens on it or accepts, so a socket of the right
    // name is all the query needs before it runs gdbus.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (folder_.path() / "bus").string();
    // The size must be strictly smaller, because the copy below takes one byte more for the
    // terminating zero.
    ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    EXPECT_EQ(platform::desktop_appearance(), kDark);
    ::close(listener);
}

}  // namespace
