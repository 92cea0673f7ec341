#include "inlines/bracketed_spans.h"

#include "core/ascii.h"

namespace druvo {

namespace {

// Reads a label the way labels compare: lower case, white space at the ends
// dropped, and each inner run of white space read as one space.
class LabelReader {
public:
    explicit LabelReader(std::string_view text) : text_(trim_c_space(text)) {}

    // The next character, or '\0' at the end.
    char next() {
        if (at_ >= text_.size()) return '\0';
        if (is_c_space(text_[at_])) {
            while (is_c_space(text_[at_])) ++at_;  // trimmed: a non-space follows
            return ' ';
        }
        return ascii_lower(text_[at_++]);
    }
    bool done() const { return at_ >= text_.size(); }

private:
    std::string_view text_;
    size_t at_ = 0;
};

}  // namespace

bool reference_labels_match(std::string_view label, std::string_view text) {
    LabelReader a(label);
    LabelReader b(text);
    while (!a.done() && !b.done()) {
        if (a.next() != b.next()) return false;
    }
    return a.done() && b.done();
}

}  // namespace druvo

extern "C" {

bool reference_label_matches(const char *label, const char *text, size_t length) {
    if (label == nullptr || text == nullptr) return false;
    return druvo::reference_labels_match(label, std::string_view(text, length));
}

}  // extern "C"
