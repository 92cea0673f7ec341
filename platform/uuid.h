#pragma once

// Random identifiers for jobs, temporary folders and grant keys.

#include <string>

namespace platform {

// A new random (version 4, RFC 4122 variant) UUID in its 36-character
// upper-case form, for example "1B4E28BA-2FA1-41D2-883F-0016D3CCA427".
// The bits come from the kernel's random source (getrandom), falling back
// to std::random_device. Thread-safe.
std::string make_uuid();

}  // namespace platform
