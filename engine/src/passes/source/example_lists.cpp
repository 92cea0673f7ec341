// Example lists: items marked `(@)` or `(@label)` are numbered in one
// sequence across the whole document, however many lists they are spread
// over. Labels are accepted but not remembered. Lines in fenced code are
// samples and stay as written.
#include <string>
#include <string_view>

#include "passes/block_extensions.h"
#include "base/ascii.h"
#include "base/c_string.h"
#include "base/pass_result.h"
#include "base/skip_regions.h"
#include "base/text_edit.h"
#include "passes/source/verbatim_lines.h"

namespace druvo {

namespace {

constexpr size_t npos = std::string_view::npos;

bool is_label_char(char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; }

// Past the marker and the blanks after it, or npos when the line (after its
// indent) does not start with an example marker.
size_t past_example_marker(std::string_view line, size_t at) {
    if (!starts_with_at(line, at, "(@")) return npos;
    at += 2;
    while (at < line.size() && is_label_char(line[at])) ++at;
    if (at >= line.size() || line[at] != ')') return npos;
    ++at;
    if (at < line.size() && !is_blank(line[at])) return npos;
    while (at < line.size() && is_blank(line[at])) ++at;
    return at;
}

PassResult number_examples(std::string_view text) {
    TextEdit edit(text);
    LineReader lines(text, false);
    VerbatimLines verbatim;
    Line line;
    int number = 0;
    while (lines.next(line)) {
        if (verbatim.verbatim(line.content)) continue;
        const size_t indent = leading_blanks(line.content);
        const size_t rest = past_example_marker(line.content, indent);
        if (rest == npos) continue;
        const std::string item = std::to_string(++number) + ". ";
        edit.replace(line.start + indent, line.start + rest, item);
    }
    return edit.finish();
}

}  // namespace

}  // namespace druvo

extern "C" char *druvo_preprocess_example_lists(const char *text) {
    if (druvo::is_empty(text)) return nullptr;
    const std::string_view view(text);
    if (druvo::find_text(view, "(@") == std::string_view::npos) return nullptr;
    druvo::PassResult result = druvo::guarded([&] { return druvo::number_examples(view); });
    return result ? druvo::copy_to_c_string(*result) : nullptr;
}
