// The result of a pass private to the pipeline: new text, or nothing to keep
// the text as it was.
#pragma once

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

}  // namespace druvo
