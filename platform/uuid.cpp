/*
 * Fills sixteen bytes with random data, stamps the version and variant bits over them, then prints
 * them as hex; stamping must come last, since filling would overwrite it.
 */
#include "platform/uuid.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <random>

namespace platform {
namespace {

using Bytes = std::array<std::uint8_t, 16>;

bool fill_from_kernel(Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + done, bytes.size() - done, 0);
        if (got < 0) {
            // A signal can interrupt the call before it delivers anything, so only that error is
            // retried.
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

void fill_from_random_device(Bytes& bytes) {
    // One device per thread: std::random_device is not safe to share.
    thread_local std::random_device device;
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const std::uint32_t word = device();
        // Lowest byte first: 0x11223344 is stored as 44 33 22 11.
        for (std::size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
    }
}

}  // namespace

std::string make_uuid() {
    Bytes bytes{};
    if (!fill_from_kernel(bytes)) fill_from_random_device(bytes);
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    // Keeps six random bits: 0xFF becomes 0xBF, so the fourth group starts with 8, 9, A or B.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant

    constexpr std::string_view kHex = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Gives groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0F];
    }
    return text;
}

}  // namespace platform
