// Author markers that are not Markdown: page breaks ("<!--BREAK-->",
// "{::pagebreak /}"), autoscroll pauses ("<!--PAUSE:12-->"), the place of the
// generated index ("{index}"), and a line holding only "^", which separates
// two blocks with a paragraph that shows nothing. Code samples keep them as
// written: fenced and indented code, and code spans.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstddef>
#include <string>
#include <string_view>

#include "passes/block_extensions.h"
#include "passes/source/page_break.h"
#include "base/ascii.h"
#include "base/c_string.h"
#include "base/pass_result.h"
#include "base/skip_regions.h"
#include "base/text_edit.h"

namespace druvo {

namespace {

constexpr size_t npos = std::string_view::npos;

constexpr std::string_view kBreak = "<!--BREAK-->";
constexpr std::string_view kPauseOpen = "<!--PAUSE:";
constexpr std::string_view kPauseClose = "-->";
constexpr std::string_view kPagebreak = "{::pagebreak /}";
constexpr std::string_view kIndex = "{index}";
constexpr std::string_view kIndexComment = "<!--INDEX-->";
// A zero-width space between blank lines: a paragraph of its own that shows
// nothing, so the blocks around it stay apart.
constexpr std::string_view kSeparator = "\n\n\xE2\x80\x8B\n\n";

bool is_caret_line(std::string_view line) {
    const size_t caret = leading_blanks(line);
    return caret < line.size() && line[caret] == '^' &&
           leading_blanks(line.substr(caret + 1)) == line.size() - caret - 1;
}

// The '^' at `at` is alone on its line but for blanks.
bool caret_alone_at(std::string_view text, size_t at) {
    size_t before = at;
    while (before > 0 && is_blank(text[before - 1])) --before;
    if (before > 0 && text[before - 1] != '\n') return false;
    size_t after = at + 1;
    while (after < text.size() && (is_blank(text[after]) || text[after] == '\r')) ++after;
    return after == text.size() || text[after] == '\n';
}

// The quick test: some marker outside fenced and indented code.
bool may_hold_markers(std::string_view text) {
    CodeMap code(text);
    auto in_code = [&](size_t at) {
        const CodeMap::Block *block = code.block_at(at);
        return block != nullptr &&
               (block->kind == BlockKind::fence || block->kind == BlockKind::indented_code);
    };
    for (std::string_view marker : {kBreak, kPauseOpen, kPagebreak, kIndex}) {
        for (size_t at = find_text(text, marker); at != npos;
             at = find_text(text, marker, at + marker.size())) {
            if (!in_code(at)) return true;
        }
    }
    for (size_t at = text.find('^'); at != npos; at = text.find('^', at + 1)) {
        if (caret_alone_at(text, at) && !in_code(at)) return true;
    }
    return false;
}

std::string pause_element(std::string_view digits) {
    int seconds = 0;
    if (std::from_chars(digits.data(), digits.data() + digits.size(), seconds).ec ==
        std::errc::result_out_of_range) {
        seconds = INT_MAX;
    }
    return "<div class=\"autoscroll-pause\" data-pause=\"" + std::to_string(seconds) +
           "\"></div>";
}

class SpecialMarkers {
public:
    explicit SpecialMarkers(std::string_view text) : text_(text), edit_(text), spans_(text) {}

    PassResult run() {
        LineReader lines(text_, false);
        // Code hides the markers, and so does an HTML block: the markers
        // that are comments count where they open a block of their own.
        LineKinds kinds;
        Line line;
        size_t resume = 0;  // past a code span that ran over several lines
        while (lines.next(line)) {
            const BlockKind kind = kinds.feed(line.content);
            if (is_fenced_kind(kind) || kind == BlockKind::indented_code) continue;
            if ((kind == BlockKind::raw_html || kind == BlockKind::html_block) &&
                !kinds.opens_block()) {
                continue;
            }
            if (line.start >= resume) {
                if (is_caret_line(line.content)) {
                    edit_.replace(line.start, line.end(), kSeparator);
                    continue;
                }
            }
            const size_t line_end = line.start + line.content.size();
            const std::string_view up_to_line_end = text_.substr(0, line_end);
            for (size_t at = std::max(line.start, resume); at < line_end;) {
                at = up_to_line_end.find_first_of("`<{", at);
                if (at == npos) break;
                if (text_[at] == '`') {
                    const size_t end = spans_.span_end(at);
                    at = end != npos ? end : at + run_length(text_, at, '`');
                    resume = at;
                } else {
                    at = marker_at(at);
                }
            }
        }
        return edit_.finish();
    }

private:
    // Replaces the marker at `at`, if one starts there; the offset to go on from.
    size_t marker_at(size_t at) {
        if (starts_with_at(text_, at, kBreak)) {
            edit_.replace(at, at + kBreak.size(), page_break_element);
            return at + kBreak.size();
        }
        if (starts_with_at(text_, at, kPagebreak)) {
            edit_.replace(at, at + kPagebreak.size(), page_break_element);
            return at + kPagebreak.size();
        }
        if (starts_with_at(text_, at, kIndex)) {
            edit_.replace(at, at + kIndex.size(), kIndexComment);
            return at + kIndex.size();
        }
        if (starts_with_at(text_, at, kPauseOpen)) {
            const size_t digits = at + kPauseOpen.size();
            size_t end = digits;
            while (end < text_.size() && is_ascii_digit(text_[end])) ++end;
            if (starts_with_at(text_, end, kPauseClose)) {
                edit_.replace(at, end + kPauseClose.size(),
                              pause_element(text_.substr(digits, end - digits)));
                return end + kPauseClose.size();
            }
        }
        return at + 1;
    }

    std::string_view text_;
    TextEdit edit_;
    CodeSpanFinder spans_;
};

}  // namespace

}  // namespace druvo

extern "C" char *druvo_process_special_markers(const char *text) {
    if (druvo::is_empty(text)) return nullptr;
    const std::string_view view(text);
    if (!druvo::may_hold_markers(view)) return nullptr;
    druvo::PassResult result = druvo::guarded([&] { return druvo::SpecialMarkers(view).run(); });
    return result ? druvo::copy_to_c_string(*result) : nullptr;
}
