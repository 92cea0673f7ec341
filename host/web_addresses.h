// The web addresses the host opens. The maker's site and the companion
// application's site are ours to choose and this build has none of its
// own: they are placeholders under example.org, kept here in one place.
#pragma once

#include <string_view>

namespace LTQLHost {

// The companion Markdown application's web site.
inline constexpr std::string_view kCompanionWebsiteURL = "https://lumetta.example.org/";

// The maker's support mailbox and support site (the Help menu).
inline constexpr std::string_view kSupportMailURL = "mailto:support@corbelworks.example.org";
inline constexpr std::string_view kSupportSiteURL = "https://corbelworks.example.org/support";

// The maker's Quick Look troubleshooting page, and the download page of the
// maker's diagnostics tool "Quick Look Wendlow".
inline constexpr std::string_view kTroubleshootingPageURL =
    "https://corbelworks.example.org/ql/troubleshooting";
inline constexpr std::string_view kWendlowDownloadURL = "https://corbelworks.example.org/ql/wendlow";

}  // namespace LTQLHost
