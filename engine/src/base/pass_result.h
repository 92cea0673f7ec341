// The result of a pass private to the pipeline: new text, or nothing to keep
// the text as it was.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace druvo {

using PassResult = std::optional<std::string>;

// Runs a pass; a pass that fails part way (out of memory) gives nothing, so
// the pipeline keeps the text it had rather than a truncated one.
template <class Pass>
PassResult guarded(Pass &&pass) noexcept {
    try {
        return pass();
    } catch (...) {
        return std::nullopt;
    }
}

// A spare text buffer kept between passes: the text a pass replaced gives
// its memory to the next pass that writes a new text, so a conversion does
// not fault in fresh pages for every change. Per thread.
// take_spare_buffer gives an empty string with room for `size` bytes: the
// spare when it is no more than twice that (a small result must not hold on
// to a whole text's memory), otherwise a new one.
std::string take_spare_buffer(std::size_t size);
void keep_spare_buffer(std::string &&buffer);
// Frees the spare buffer (at the end of a conversion).
void release_spare_buffer();

}  // namespace druvo
