// Building a pass's output only when the pass changes something: the text
// is read in order, and each change copies what lies before it once. A pass
// that changes nothing allocates and copies nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "base/pass_result.h"

namespace druvo {

class TextEdit {
public:
    explicit TextEdit(std::string_view text) : text_(text) {}

    // Replaces [from, to) by `with`; changes come in text order.
    void replace(size_t from, size_t to, std::string_view with) {
        if (!changed_) out_ = take_spare_buffer(text_.size() + text_.size() / 16);
        changed_ = true;
        out_.append(text_.substr(copied_, from - copied_));
        out_.append(with);
        copied_ = to;
    }
    void remove(size_t from, size_t to) { replace(from, to, {}); }

    bool changed() const { return changed_; }

    // The edited text, or nothing when no change was made.
    PassResult finish() {
        if (!changed_) return std::nullopt;
        out_.append(text_.substr(copied_));
        return std::move(out_);
    }

private:
    std::string_view text_;
    std::string out_;
    size_t copied_ = 0;
    bool changed_ = false;
};

}  // namespace druvo
