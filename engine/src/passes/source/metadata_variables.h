// Metadata variables ("[%key]", with transform chains) in text or HTML.
#pragma once

#include <regex.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/pass_result.h"
#include "druvo.h"

namespace druvo {

// Caps of the transforms that grow a value: `repeat` counts and the size of
// any grown result. Beyond them the value is left as it was.
inline constexpr long kMaxRepeatCount = 10000;
inline constexpr std::size_t kMaxTransformResult = 1024u * 1024u;

// Patterns come from documents. glibc's compiler copies a repeated
// expression once per repetition ("x+" becomes "xx*", "x{3}" "xxx"), so
// stacked or nested repetition makes the compiled form grow exponentially,
// and back-references make matching exponential. A pattern is compiled only
// when its copied size stays within this many atoms and it has no
// back-reference.
inline constexpr std::size_t kMaxPatternCopies = 2000;
bool is_tame_posix_pattern(const std::string &pattern);

// A compiled POSIX extended regular expression, released with the object;
// patterns that are not tame count as not compiling.
class PosixRegex {
public:
    explicit PosixRegex(const std::string &pattern, int flags = REG_EXTENDED) {
        compiled_ =
            is_tame_posix_pattern(pattern) && regcomp(&regex_, pattern.c_str(), flags) == 0;
    }
    ~PosixRegex() {
        if (compiled_) regfree(&regex_);
    }
    PosixRegex(const PosixRegex &) = delete;
    PosixRegex &operator=(const PosixRegex &) = delete;

    bool compiled() const { return compiled_; }
    // Searches a NUL-terminated text; `match` is relative to `text`.
    bool search(const char *text, regmatch_t &match, int flags = 0) const {
        return compiled_ && regexec(&regex_, text, 1, &match, flags) == 0;
    }
    // Searches the `length` bytes at `text` as a whole text of their own.
    // Bounded by the length, glibc does not measure the rest of the text on
    // every call, which made repeated searches through a long text quadratic.
    bool search(const char *text, std::size_t length, regmatch_t &match, int flags = 0) const;

private:
    regex_t regex_{};
    bool compiled_ = false;
};

// The pipeline's form of druvo_metadata_replace_variables: nothing when the
// text names no variable, so such a text is not copied.
PassResult replace_metadata_variables(std::string_view text, const druvo_metadata_item *metadata,
                                      bool transforms);

}  // namespace druvo
