// The bridge to the companion Markdown application "Lumetta": finding it by
// its bundle identifiers, asking it to open a document through its own URL
// scheme ("x-lumetta-3://open?file=<path>"), and opening URLs through the
// workspace on the main queue.
//
// Failures are silent: a companion URL that cannot be formed is dropped,
// and whether the workspace managed to open a URL is not observed.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace LTQLHost {

// The companion application's editions, looked up in this order.
inline constexpr std::array<std::string_view, 3> companionBundleIdentifiers = {
    "com.corbelworks.lumetta",
    "com.corbelworks.lumetta.pro",
    "com.corbelworks.lumetta-subscription",
};

// The first edition the workspace finds, asked afresh on every call.
std::optional<std::filesystem::path> companionAppURL();
bool isCompanionAppInstalled();

// "x-lumetta-3://open?file=<path>", the path encoded as a query value;
// nullopt for an empty path.
std::optional<std::string> companionOpenURL(const std::filesystem::path &file);

// Asks the companion application to open a document: opens its URL,
// activating.
void openInCompanionApp(const std::filesystem::path &file);

// Opens `url` through the shared workspace on the main queue: at once when
// called on the main queue's thread, else queued there and returned from at
// once.
void openURLActivating(std::string_view url, bool activates);

}  // namespace LTQLHost
