// Strict list spacing: a list item written directly under a paragraph line
// gets a blank line before it, so that it starts a list, as it does in
// Pandoc, even where CommonMark would read it as more of the paragraph.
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

bool ends_marker(std::string_view line, size_t at) { return at == line.size() || is_blank(line[at]); }

// The markers of bullet, numbered, example and roman items.
bool is_list_item(std::string_view line) {
    const size_t at = leading_blanks(line);
    if (at >= line.size()) return false;
    const std::string_view rest = line.substr(at);
    switch (rest.front()) {
        case '-':
        case '*':
        case '+': return ends_marker(rest, 1) && rest.size() > 1;
        default: break;
    }
    if (rest.starts_with("(@")) return true;
    if (rest.starts_with("i)")) return ends_marker(rest, 2);
    if (rest.starts_with("ii)")) return ends_marker(rest, 3);
    size_t digits = 0;
    while (digits < rest.size() && is_ascii_digit(rest[digits])) ++digits;
    return digits > 0 && digits < rest.size() && rest[digits] == '.' && ends_marker(rest, digits + 1);
}

PassResult space_lists(std::string_view text) {
    TextEdit edit(text);
    LineReader lines(text, false);
    VerbatimLines verbatim;
    Line line;
    bool after_text = false;  // the last line was text that is not an item
    while (lines.next(line)) {
        if (verbatim.verbatim(line.content)) {
            after_text = true;
            continue;
        }
        const bool item = is_list_item(line.content);
        if (item && after_text) edit.replace(line.start, line.start, "\n");
        after_text = !item && !is_blank_line(line.content);
    }
    return edit.finish();
}

}  // namespace

}  // namespace druvo

extern "C" char *druvo_preprocess_quarto_strict_lists(const char *text) {
    if (druvo::is_empty(text)) return nullptr;
    const std::string_view view(text);
    druvo::PassResult result = druvo::guarded([&] { return druvo::space_lists(view); });
    return result ? druvo::copy_to_c_string(*result) : nullptr;
}
