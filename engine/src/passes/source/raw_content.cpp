// Raw content in Pandoc's form: a fence whose info is {=FORMAT} (or =FORMAT),
// and a code span followed by one, as in `<b>`{=html}. HTML content is let
// through as written when raw HTML is allowed; anything else is kept between
// comments that name its format, for later readers of the HTML.
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "passes/source/backtick_fences.h"
#include "passes/block_extensions.h"
#include "passes/source/code_fence_append.h"
#include "base/ascii.h"
#include "base/c_string.h"
#include "base/pass_result.h"
#include "base/skip_regions.h"

namespace druvo {

namespace {

constexpr size_t kMaxFormatLength = 63;

bool is_format_char(char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; }

struct FormatMarker {
    std::string_view format;
    size_t length = 0;  // of the whole marker
};

// "{=FORMAT}" or "=FORMAT" at the start of `text`.
std::optional<FormatMarker> format_marker(std::string_view text) {
    const bool braced = text.starts_with("{=");
    if (!braced && !text.starts_with('=')) return std::nullopt;
    const size_t start = braced ? 2 : 1;
    size_t at = start;
    while (at < text.size() && is_format_char(text[at])) ++at;
    if (at == start || at - start > kMaxFormatLength) return std::nullopt;
    const std::string_view format = text.substr(start, at - start);
    if (braced) {
        if (at >= text.size() || text[at] != '}') return std::nullopt;
        ++at;
    }
    return FormatMarker{format, at};
}

// The cheap test: some "=" has a backtick before it, past an optional "{"
// and blanks. Each "=" looks back only over the blanks right before it.
bool may_hold_raw_marker(std::string_view text) {
    for (size_t eq = text.find('='); eq != std::string_view::npos; eq = text.find('=', eq + 1)) {
        size_t at = eq;
        if (at > 0 && text[at - 1] == '{') --at;
        while (at > 0 && is_blank(text[at - 1])) --at;
        if (at > 0 && text[at - 1] == '`') return true;
    }
    return false;
}

class RawContentPass {
public:
    RawContentPass(std::string_view text, bool unsafe)
        : text_(text), unsafe_(unsafe), closer_(text) {}

    PassResult run() {
        FenceTracker fences;
        size_t prose_start = 0;  // lines outside code not yet searched for inline raw code
        size_t at = 0;
        while (at < text_.size()) {
            const Line line = line_at(text_, at);
            if (!fences.open()) {
                const std::optional<size_t> after = raw_block(line, prose_start);
                if (!after) return std::nullopt;
                if (*after != line.start) {
                    at = prose_start = *after;
                    continue;
                }
            }
            if (fences.in_fence(line.content)) {
                if (!inline_raw_code(prose_start, line.start)) return std::nullopt;
                prose_start = line.end();
            }
            at = line.end();
        }
        if (!inline_raw_code(prose_start, text_.size())) return std::nullopt;
        if (!changed_ || !code_fence_append(out_, text_.substr(copied_))) return std::nullopt;
        return std::move(out_);
    }

private:
    bool passes_as_html(std::string_view format) const {
        return unsafe_ && ascii_iequals(format, "html");
    }

    // Replaces [from, to) of the text by `pieces`; false when memory ran out.
    bool replace(size_t from, size_t to, std::initializer_list<std::string_view> pieces) {
        if (!changed_ && !code_fence_reserve(out_, text_.size())) return false;
        changed_ = true;
        if (!code_fence_append(out_, text_.substr(copied_, from - copied_))) return false;
        for (std::string_view piece : pieces) {
            if (!code_fence_append(out_, piece)) return false;
        }
        copied_ = to;
        return true;
    }

    // At a line outside code: when it opens a closed raw block, writes the
    // block and gives the offset after it; otherwise gives the line's start.
    // Nothing when memory ran out.
    std::optional<size_t> raw_block(const Line &line, size_t prose_start) {
        const std::optional<BacktickFenceOpening> fence = backtick_fence_opening(line.content);
        if (!fence) return line.start;
        const std::optional<FormatMarker> marker = format_marker(fence->info);
        if (!marker || marker->length != fence->info.size()) return line.start;
        const size_t close = closer_.find(line.end(), fence->ticks);
        if (close == std::string_view::npos) return line.start;

        if (!inline_raw_code(prose_start, line.start)) return std::nullopt;
        const Line closing = line_at(text_, close);
        const std::string_view content = text_.substr(line.end(), close - line.end());
        const std::string_view final_newline =
            !content.empty() && content.back() != '\n' ? "\n" : "";
        bool written;
        if (passes_as_html(marker->format)) {
            written = replace(line.start, closing.end(), {content, final_newline});
        } else {
            // The comments keep the fence's indent, so a block in a list item stays there.
            written = replace(line.start, closing.end(),
                              {fence->indent, "<!-- raw format=", marker->format, " -->\n", content,
                               final_newline, fence->indent, "<!-- /raw -->\n"});
        }
        if (!written) return std::nullopt;
        return closing.end();
    }

    // Code spans followed by a format marker in [from, to), text outside
    // fenced code; false when memory ran out.
    bool inline_raw_code(size_t from, size_t to) {
        const std::string_view prose = text_.substr(from, to - from);
        if (prose.find('`') == std::string_view::npos || !may_hold_raw_marker(prose)) return true;
        CodeSpanFinder spans(prose);
        size_t at = 0;
        while ((at = prose.find('`', at)) != std::string_view::npos) {
            size_t backslashes = 0;
            while (backslashes < at && prose[at - 1 - backslashes] == '\\') ++backslashes;
            if (backslashes % 2 == 1) {  // an escaped backtick is text
                ++at;
                continue;
            }
            const size_t ticks = run_length(prose, at, '`');
            const size_t end = spans.span_end(at);
            if (end == std::string_view::npos) {
                at += ticks;
                continue;
            }
            size_t after = end;
            while (after < prose.size() && is_blank(prose[after])) ++after;
            // Inline, only the braced marker: a bare "=30" after a code span
            // is prose ("set `timeout`=30"), which the marker would swallow.
            const std::optional<FormatMarker> marker =
                prose.substr(after).starts_with("{=") ? format_marker(prose.substr(after))
                                                      : std::nullopt;
            if (!marker) {
                at = end;
                continue;
            }
            std::string_view content = prose.substr(at + ticks, end - ticks - (at + ticks));
            // As in any code span, one blank on each side is padding.
            if (content.size() >= 2 && content.front() == ' ' && content.back() == ' ' &&
                content.find_first_not_of(' ') != std::string_view::npos) {
                content = content.substr(1, content.size() - 2);
            }
            const size_t marker_end = after + marker->length;
            const bool written =
                passes_as_html(marker->format)
                    ? replace(from + at, from + marker_end, {content})
                    : replace(from + at, from + marker_end,
                              {"<!-- raw format=", marker->format, " -->", content,
                               "<!-- /raw -->"});
            if (!written) return false;
            at = marker_end;
        }
        return true;
    }

    std::string_view text_;
    bool unsafe_;
    BacktickFenceCloser closer_;
    std::string out_;
    size_t copied_ = 0;
    bool changed_ = false;
};

}  // namespace

}  // namespace druvo

extern "C" {

char *druvo_preprocess_raw_content(const char *text, bool unsafe) {
    if (druvo::is_empty(text)) return nullptr;
    const std::string_view view(text);
    if (!druvo::may_hold_raw_marker(view)) return nullptr;
    druvo::PassResult result =
        druvo::guarded([&] { return druvo::RawContentPass(view, unsafe).run(); });
    return result ? druvo::copy_to_c_string(*result) : nullptr;
}

}  // extern "C"
