// Highlights: `==text==` becomes <mark>text</mark>, which the parser then
// keeps as inline HTML. The equals signs must hug the text and the pair must
// close on its own line, so `x == y`, `===` and `a==b` in prose mostly stay;
// `{==` is left to CriticMarkup. Fenced code, code spans and indented code
// lines are copied; a deeper-indented list item is not code.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/ascii.h"
#include "core/c_string.h"
#include "core/pass_result.h"
#include "core/skip_regions.h"
#include "core/text_edit.h"
#include "inlines/inline_extensions.h"

namespace druvo {

namespace {

constexpr size_t npos = std::string_view::npos;

bool is_pair(std::string_view text, size_t at) {
    return at + 1 < text.size() && text[at] == '=' && text[at + 1] == '=';
}

bool opens_highlight(std::string_view text, size_t at) {
    if (at > 0) {
        const char before = text[at - 1];
        if (before == '=' || before == '{' || before == '+') return false;
    }
    if (at + 2 >= text.size()) return false;
    const char next = text[at + 2];
    return !is_space_or_newline(next) && next != '=' && next != '}' && next != '+';
}

// Whether the pair at `at` may close a highlight; the caller ensures there
// is content before it.
bool closes_highlight(std::string_view text, size_t at) {
    const char last = text[at - 1];
    if (is_blank(last) || last == '+') return false;
    return !(at + 2 < text.size() && (text[at + 2] == '=' || text[at + 2] == '+'));
}

// A list item line indented like code: "*", "+" or "-" then a blank, or
// digits, "." then a blank, after the indentation.
bool starts_with_list_marker(std::string_view line) {
    size_t at = leading_blanks(line);
    if (at < line.size() && (line[at] == '*' || line[at] == '+' || line[at] == '-')) {
        return at + 1 < line.size() && is_blank(line[at + 1]);
    }
    const size_t digits = at;
    while (at < line.size() && is_ascii_digit(line[at])) ++at;
    return at > digits && at + 1 < line.size() && line[at] == '.' && is_blank(line[at + 1]);
}

bool is_code_line(std::string_view line) {
    return is_indented_code_line(line) && !starts_with_list_marker(line);
}

class Highlights {
public:
    explicit Highlights(std::string_view text) : text_(text), edit_(text), spans_(text) {}

    PassResult run() {
        LineReader lines(text_);
        FenceTracker fences;
        Line line;
        size_t resume = 0;  // past a code span that ran over several lines
        while (lines.next(line)) {
            if (fences.in_fence(line.content)) continue;
            if (line.start >= resume && is_code_line(line.content)) continue;
            const size_t line_end = line.start + line.content.size();
            for (size_t at = std::max(line.start, resume); at < line_end;) {
                if (text_[at] == '`') {
                    at = past_code(at);
                    resume = at;
                } else if (is_pair(text_, at) && opens_highlight(text_, at)) {
                    at = convert(at, line_end);
                } else {
                    ++at;
                }
            }
        }
        return edit_.finish();
    }

private:
    size_t past_code(size_t at) {
        const size_t end = spans_.span_end(at);
        return end != npos ? end : at + run_length(text_, at, '`');
    }

    // At an opening pair: writes the highlight and returns the offset past
    // it, or the offset past the pair when no closing pair follows.
    size_t convert(size_t open, size_t line_end) {
        const size_t close = closer_from(open + 3, line_end);
        if (close == npos) return open + 2;
        std::string html = "<mark>";
        html += text_.substr(open + 2, close - open - 2);
        html += "</mark>";
        edit_.replace(open, close + 2, html);
        return close + 2;
    }

    // The first closing pair starting at or after `from` on the line, code
    // spans passed over. Whether a pair closes depends on it alone, so
    // openers asking in text order share the last answer and a line of
    // unclosed openers is read once.
    size_t closer_from(size_t from, size_t line_end) {
        if (from >= last_from_ && from <= last_closer_ && last_closer_ != npos) return last_closer_;
        if (last_closer_ == npos && from >= last_from_ && from <= last_end_) return npos;
        last_from_ = from;
        last_closer_ = npos;
        last_end_ = line_end;
        for (size_t at = from; at + 1 < line_end;) {
            if (text_[at] == '`') {
                const size_t end = past_code(at);
                if (end > line_end) break;
                at = end;
            } else if (is_pair(text_, at) && closes_highlight(text_, at)) {
                last_closer_ = at;
                break;
            } else {
                ++at;
            }
        }
        return last_closer_;
    }

    std::string_view text_;
    TextEdit edit_;
    CodeSpanFinder spans_;
    size_t last_from_ = npos;
    size_t last_closer_ = npos;
    size_t last_end_ = 0;
};

}  // namespace

}  // namespace druvo

extern "C" char *druvo_process_highlights(const char *text) {
    if (druvo::is_empty(text)) return nullptr;
    const std::string_view view(text);
    if (!druvo::occurs_outside_code(view, "==")) return nullptr;
    druvo::PassResult result = druvo::guarded([&] { return druvo::Highlights(view).run(); });
    return result ? druvo::copy_to_c_string(*result) : nullptr;
}
