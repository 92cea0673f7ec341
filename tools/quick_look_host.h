// lumetta-quick-look as the running host: one per user and shared
// container. The first start claims the host's socket and answers its own
// URLs, those later starts send it, and requests to show its window; a
// later start only hands its URLs over and exits with the host's answer.
#pragma once

#include <string>
#include <vector>

namespace quick_look {

inline constexpr int kExitHandled = 0;
inline constexpr int kExitNotHandled = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitJobTimedOut = 3;

// Hands the URLs to the running host, or becomes it. 0 when every URL was
// handled (and, as the host, once its jobs have ended).
int openURLs(const std::vector<std::string> &urls);

// Shows the settings window: the running host's, or this start's as the
// new host. 2 when no window can be shown.
int showWindow();

}  // namespace quick_look
