// Highlights: `==text==` becomes <mark>text</mark>, which the parser then
// keeps as inline HTML. The equals signs must hug the text and the pair must
// close on its own line, so `x == y` and `a==b` in prose mostly stay; a pair
// within a longer run of equals signs (`'==='`) neither opens nor closes,
// and `{==` is left to CriticMarkup. Code, raw HTML, autolinks, link
// destinations and URLs (`?id=YWJj==&sig=ZGVm==`) are copied; a
// deeper-indented list item is not code.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "base/c_string.h"
#include "base/delimiter_pairs.h"
#include "base/pass_result.h"
#include "base/skip_regions.h"
#include "base/text_edit.h"
#include "passes/inline_extensions.h"

namespace druvo {

namespace {

constexpr size_t npos = std::string_view::npos;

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
    if (is_blank(last) || last == '+' || last == '=') return false;
    return !(at + 2 < text.size() && (text[at + 2] == '=' || text[at + 2] == '+'));
}

class Highlights {
public:
    explicit Highlights(std::string_view text) : text_(text), edit_(text), pairs_(text, '=') {}

    PassResult run() {
        pairs_.for_each_opener(true, opens_highlight,
                               [this](size_t at, size_t line_end) { return convert(at, line_end); });
        return edit_.finish();
    }

private:
    // At an opening pair: writes the highlight and returns the offset past
    // it, or the offset past the pair when no closing pair follows.
    size_t convert(size_t open, size_t line_end) {
        const size_t close = pairs_.closer_from(open + 3, line_end, closes_highlight);
        if (close == npos) return open + 2;
        std::string html = "<mark>";
        html += text_.substr(open + 2, close - open - 2);
        html += "</mark>";
        edit_.replace(open, close + 2, html);
        return close + 2;
    }

    std::string_view text_;
    TextEdit edit_;
    DelimiterPairs pairs_;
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
