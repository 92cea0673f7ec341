// Backtick fences as the raw-content and diagram passes read them: an
// opening line whose first non-blank characters are three or more backticks,
// closed by a later line of at least as many backticks and then only blanks
// and tabs.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace druvo {

struct BacktickFenceOpening {
    std::string_view indent;  // the blanks before the backticks
    size_t ticks = 0;
    std::string_view info;    // the rest of the line without surrounding blanks
};

// The opening a line (without its ending) would make, if any.
std::optional<BacktickFenceOpening> backtick_fence_opening(std::string_view line);

// Finds closing lines. The candidates are listed once, with the longest run
// at or after each, so a document of many unclosed fences stays linear.
class BacktickFenceCloser {
public:
    explicit BacktickFenceCloser(std::string_view text) : text_(text) {}
    // The start of the first line at or after `from` that closes a fence of
    // `ticks` backticks; npos when none does.
    size_t find(size_t from, size_t ticks);

private:
    struct Candidate {
        size_t start;
        size_t ticks;
    };
    void list_candidates();

    std::string_view text_;
    bool listed_ = false;
    std::vector<Candidate> candidates_;  // in text order
    std::vector<size_t> longest_from_;   // longest run among candidates_[i..]
};

}  // namespace druvo
