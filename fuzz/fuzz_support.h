// Pieces shared by the fuzz targets: reading option bytes off the front of
// an input, a checked assertion that stops the fuzzer, and a scratch folder
// private to the fuzzing process.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace fuzz {

// The input as a few leading option bytes and the text after them. Bytes
// past the end of a short input read as 0, so every input is usable.
class Input {
public:
    Input(const std::uint8_t *data, std::size_t size)
        : bytes_(reinterpret_cast<const char *>(data), size) {}

    std::uint8_t byte() {
        if (bytes_.empty()) return 0;
        const auto value = static_cast<std::uint8_t>(bytes_.front());
        bytes_.remove_prefix(1);
        return value;
    }

    // Eight option bits per byte, least significant first.
    std::uint64_t bits(int byteCount) {
        std::uint64_t value = 0;
        for (int i = 0; i < byteCount; ++i) value |= std::uint64_t{byte()} << (8 * i);
        return value;
    }

    std::string_view rest() const { return bytes_; }

private:
    std::string_view bytes_;
};

// A broken invariant is a finding: report it and abort so that libFuzzer
// keeps the input.
inline void check(bool holds, const char *what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

// An empty folder made once per process under $TMPDIR (or /tmp) and removed
// at exit. Targets that touch files keep everything inside it.
inline const std::filesystem::path &scratchFolder() {
    struct Folder {
        std::filesystem::path path;
        Folder() {
            const char *base = std::getenv("TMPDIR");
            std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") +
                                  "/lumetta-fuzz-XXXXXX";
            if (::mkdtemp(pattern.data()) == nullptr) {
                std::perror("mkdtemp");
                std::abort();
            }
            path = pattern;
        }
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Folder folder;
    return folder.path;
}

}  // namespace fuzz
