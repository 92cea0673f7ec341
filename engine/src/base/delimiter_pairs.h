// Inline spans written between pairs of one character, `++text++` and
// `==text==`: what their passes share to find the closing pair on a line
// with code spans, tags, autolinks, link destinations and URLs passed over.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "base/skip_regions.h"

namespace druvo {

class DelimiterPairs {
public:
    DelimiterPairs(std::string_view text, char mark) : text_(text), mark_(mark), regions_(text) {}

    // Two marks at `at`.
    bool is_pair(size_t at) const {
        return at + 1 < text_.size() && text_[at] == mark_ && text_[at + 1] == mark_;
    }

    // Past the text that stays whole starting at `at` (see InlineRegions),
    // or npos when none starts there.
    size_t region_end(size_t at, size_t line_end) {
        if (!InlineRegions::may_start(text_[at])) return std::string_view::npos;
        return regions_.end(at, line_end);
    }

    // The first pair at or after `from` and before `line_end` that `closes`
    // accepts, or npos. Whether a pair closes depends on it alone, so
    // openers asking in text order share the last answer and a line of
    // unclosed openers is read once.
    template <class Closes>
    size_t closer_from(size_t from, size_t line_end, Closes &&closes) {
        constexpr size_t npos = std::string_view::npos;
        if (last_closer_ != npos && from >= last_from_ && from <= last_closer_) return last_closer_;
        if (last_closer_ == npos && from >= last_from_ && from <= last_end_) return npos;
        last_from_ = from;
        last_closer_ = npos;
        last_end_ = line_end;
        for (size_t at = from; at + 1 < line_end;) {
            if (const size_t end = region_end(at, line_end); end != npos) {
                if (end > line_end) break;
                at = end;
            } else if (is_pair(at) && closes(text_, at)) {
                last_closer_ = at;
                break;
            } else {
                ++at;
            }
        }
        return last_closer_;
    }

    // Walks the text's lines outside code blocks (`lone_cr`: whether a lone
    // carriage return ends a line) and, at each pair `opens` accepts, lets
    // `convert(at, line_end)` write the span and return the offset to go on
    // from. Text that stays whole is passed over, also where it runs over
    // several lines.
    template <class Opens, class Convert>
    void for_each_opener(bool lone_cr, Opens &&opens, Convert &&convert) {
        LineReader lines(text_, lone_cr);
        CodeLines code;
        Line line;
        size_t resume = 0;  // past a region that ran over several lines
        while (lines.next(line)) {
            if (code.is_code(line.content) && line.start >= resume) continue;
            const size_t line_end = line.start + line.content.size();
            for (size_t at = std::max(line.start, resume); at < line_end;) {
                if (const size_t end = region_end(at, line_end); end != std::string_view::npos) {
                    at = end;
                    resume = std::max(resume, end);
                } else if (is_pair(at) && opens(text_, at)) {
                    at = convert(at, line_end);
                } else {
                    ++at;
                }
            }
        }
    }

private:
    std::string_view text_;
    char mark_;
    InlineRegions regions_;
    size_t last_from_ = std::string_view::npos;
    size_t last_closer_ = std::string_view::npos;
    size_t last_end_ = 0;
};

}  // namespace druvo
