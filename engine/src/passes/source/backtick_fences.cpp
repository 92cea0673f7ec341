/*
 * Reads the line that opens a backtick fence and finds the line that can close it. The closer
 * lists the possible closing lines once, on the first search, and later searches reuse that list,
 * so a text with many fences is not scanned again for each.
 */
#include "passes/source/backtick_fences.h"

#include <algorithm>

#include "base/skip_regions.h"

namespace druvo {

// The indent and info in the result are views into `line` and last only as long as its text.
std::optional<BacktickFenceOpening> backtick_fence_opening(std::string_view line) {
    const size_t indent = leading_blanks(line);
    const size_t ticks = run_length(line, indent, '`');
    if (ticks < 3) return std::nullopt;
    std::string_view info = line.substr(indent + ticks);
    info.remove_prefix(leading_blanks(info));
    while (!info.empty() && is_blank(info.back())) info.remove_suffix(1);
    return BacktickFenceOpening{line.substr(0, indent), ticks, info};
}

void BacktickFenceCloser::list_candidates() {
    listed_ = true;
    for (size_t at = 0; at < text_.size();) {
        const Line line = line_at(text_, at);
        const size_t indent = leading_blanks(line.content);
        const size_t ticks = run_length(line.content, indent, '`');
        if (ticks >= 3 && is_blank_line(line.content.substr(indent + ticks))) {
            candidates_.push_back({line.start, ticks});
        }
        at = line.end();
    }
    // Each slot holds the longest run from there to the end: runs of 3, 5 and 4 give 5, 5 and 4.
    longest_from_.resize(candidates_.size());
    size_t longest = 0;
    for (size_t i = candidates_.size(); i-- > 0;) {
        longest = std::max(longest, candidates_[i].ticks);
        longest_from_[i] = longest;
    }
}

size_t BacktickFenceCloser::find(size_t from, size_t ticks) {
    if (!listed_) list_candidates();
    const auto first = std::lower_bound(
        candidates_.begin(), candidates_.end(), from,
        [](const Candidate &candidate, size_t offset) { return candidate.start < offset; });
    size_t i = static_cast<size_t>(first - candidates_.begin());
    // This check also bounds the loop below, since some later candidate is known to be long
    // enough.
    if (i == candidates_.size() || longest_from_[i] < ticks) return std::string_view::npos;
    // Candidates passed over lie inside the block the caller then consumes.
    while (candidates_[i].ticks < ticks) ++i;
    return candidates_[i].start;
}

}  // namespace druvo
