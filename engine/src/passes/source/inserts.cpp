// Inserted text: `++text++` becomes <ins>text</ins>. An attribute list right
// after it (`++text++{#id .class}`) goes into the tag, which then carries
// markdown="span" so that the Markdown-inside-HTML pass converts the text.
// The pluses must hug the text and stand outside words, so `C++11 and
// libstdc++ 6`, `C++ and C++` and `a ++ b ++ c` stay; `{++` is left to
// CriticMarkup. Code, raw HTML, autolinks, link destinations and URLs are
// copied.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "passes/block_extensions.h"
#include "base/c_string.h"
#include "base/delimiter_pairs.h"
#include "base/pass_result.h"
#include "base/skip_regions.h"
#include "base/text_edit.h"
#include "base/attributes.h"

namespace druvo {

namespace {

constexpr size_t npos = std::string_view::npos;

bool opens_insert(std::string_view text, size_t at) {
    if (at > 0 && (text[at - 1] == '{' || text[at - 1] == '+')) return false;
    if (letter_or_digit_before(text, at)) return false;
    if (at + 2 >= text.size()) return false;
    const char next = text[at + 2];
    return !is_space_or_newline(next) && next != '+' && next != '}';
}

bool closes_insert(std::string_view text, size_t at) {
    const char before = text[at - 1];
    if (is_blank(before) || before == '+') return false;
    return !(at + 2 < text.size() && text[at + 2] == '+') && !letter_or_digit_at(text, at + 2);
}

// The attribute text of a `{...}` list starting at `at` and ending on the
// line, and the offset past its "}"; nothing when there is no such list.
struct AttributeList {
    std::string html;
    size_t end = npos;
};

AttributeList attribute_list_at(std::string_view text, size_t at, size_t line_end) {
    while (at < line_end && is_blank(text[at])) ++at;
    if (at >= line_end || text[at] != '{') return {};
    const size_t close = text.substr(0, line_end).find('}', at);
    if (close == npos) return {};
    size_t inside = at + 1;
    if (inside < close && text[inside] == ':') ++inside;
    druvo_attributes *attributes = parse_ial_content(text.data() + inside, close - inside);
    CString html(attributes_to_html(attributes));
    druvo_free_attributes(attributes);
    if (html == nullptr) return {};
    return {html.get(), close + 1};
}

class Inserts {
public:
    explicit Inserts(std::string_view text) : text_(text), edit_(text), pairs_(text, '+') {}

    PassResult run() {
        pairs_.for_each_opener(false, opens_insert,
                               [this](size_t at, size_t line_end) { return convert_insert(at, line_end); });
        return edit_.finish();
    }

private:
    // At an opening "++": writes the insert and returns the offset past it,
    // or the next offset to look at when the insert does not close.
    size_t convert_insert(size_t open, size_t line_end) {
        const size_t close = pairs_.closer_from(open + 2, line_end, closes_insert);
        if (close == npos) return open + 1;
        const std::string_view inserted = text_.substr(open + 2, close - open - 2);
        AttributeList list = attribute_list_at(text_, close + 2, line_end);
        std::string html;
        if (list.end == npos) {
            html = "<ins>";
        } else {
            html = "<ins markdown=\"span\"";
            if (!list.html.empty()) html += " " + list.html;
            html += ">";
        }
        html += inserted;
        html += "</ins>";
        const size_t end = list.end == npos ? close + 2 : list.end;
        edit_.replace(open, end, html);
        return end;
    }

    std::string_view text_;
    TextEdit edit_;
    DelimiterPairs pairs_;
};

}  // namespace

}  // namespace druvo

extern "C" char *druvo_process_inserts(const char *text) {
    if (druvo::is_empty(text)) return nullptr;
    const std::string_view view(text);
    if (!druvo::occurs_outside_code(view, "++")) return nullptr;
    druvo::PassResult result = druvo::guarded([&] { return druvo::Inserts(view).run(); });
    return result ? druvo::copy_to_c_string(*result) : nullptr;
}
