// Conversions between the engine's C strings (malloc'd, released with free or
// druvo_free_string) and std::string.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace druvo {

struct FreeDeleter {
    void operator()(void *pointer) const noexcept { std::free(pointer); }
};

// Owns one malloc'd C string.
using CString = std::unique_ptr<char, FreeDeleter>;

// A malloc'd NUL-terminated copy, or nullptr when memory runs out.
inline char *copy_to_c_string(std::string_view text) {
    auto *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy == nullptr) return nullptr;
    if (!text.empty()) std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

inline std::string_view view_or_empty(const char *text) {
    return text == nullptr ? std::string_view{} : std::string_view{text};
}

inline bool is_empty(const char *text) { return text == nullptr || text[0] == '\0'; }

}  // namespace druvo
