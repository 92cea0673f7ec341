// The growable text the callout and Quarto text passes write into. Growing
// is the only way an append can fail (memory runs out); the output then
// remembers the failure, so that a pass writes on and gives up once at the
// end rather than checking every append.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include "base/c_string.h"

namespace druvo {

class CalloutOutput {
public:
    // A pass usually writes a little more than it reads: room for twice the
    // input and some markers is reserved at once.
    explicit CalloutOutput(size_t input_length) noexcept {
        try {
            text_.reserve(2 * input_length + 256);
        } catch (const std::exception &) {
            failed_ = true;
        }
    }

    // Appends `piece`; false when the output could not grow (from then on
    // every append fails).
    bool append(std::string_view piece) noexcept {
        if (failed_) return false;
        try {
            text_.append(piece);
        } catch (const std::exception &) {
            failed_ = true;
        }
        return !failed_;
    }
    CalloutOutput &operator<<(std::string_view piece) noexcept {
        append(piece);
        return *this;
    }

    bool failed() const { return failed_; }
    std::string_view text() const { return text_; }

    // The output as a malloc'd C string; NULL when an append failed.
    char *to_c_string() const noexcept {
        return failed_ ? nullptr : copy_to_c_string(text_);
    }

private:
    std::string text_;
    bool failed_ = false;
};

}  // namespace druvo
