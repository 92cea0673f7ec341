// Line blocks: a run of lines that each start with "|" (and hold no other
// "|", which would make them table rows) keeps its line breaks and leading
// spaces, as verse and addresses need. The run becomes raw HTML, so the pass
// runs only when raw HTML is let through.
#include <cstring>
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

// The text of a line-block line: after the "|" and one blank, without
// trailing blanks. False when the line is not one.
bool line_block_text(std::string_view line, std::string_view &text) {
    const size_t bar = leading_blanks(line);
    if (bar >= line.size() || line[bar] != '|') return false;
    if (line.find('|', bar + 1) != npos) return false;
    size_t start = bar + 1;
    if (start < line.size() && is_blank(line[start])) ++start;
    size_t end = line.size();
    while (end > start && is_blank(line[end - 1])) --end;
    text = line.substr(start, end - start);
    return true;
}

// "| ---" or "|:-:" under the first line makes the run a one-column table.
bool is_column_delimiter(std::string_view text) {
    size_t at = 0;
    if (at < text.size() && text[at] == ':') ++at;
    const size_t dashes = at;
    while (at < text.size() && text[at] == '-') ++at;
    if (at == dashes) return false;
    if (at < text.size() && text[at] == ':') ++at;
    return at == text.size();
}

PassResult line_blocks(std::string_view text) {
    TextEdit edit(text);
    LineReader lines(text, false);
    VerbatimLines verbatim;
    Line line;
    std::string block;       // the run being read, as HTML
    size_t block_start = 0;  // where the run starts in the text
    size_t block_end = 0;
    size_t block_lines = 0;
    bool table = false;
    // Text right after the run would be read as part of the raw HTML block:
    // a blank line keeps it Markdown.
    auto finish_block = [&](bool text_follows) {
        if (block.empty()) return;
        block += text_follows ? "</div>\n\n" : "</div>\n";
        if (!table) edit.replace(block_start, block_end, block);
        block.clear();
        block_lines = 0;
        table = false;
    };
    while (lines.next(line)) {
        std::string_view content;
        if (verbatim.verbatim(line.content) || !line_block_text(line.content, content)) {
            finish_block(!is_blank_line(line.content));
            continue;
        }
        if (block.empty()) {
            block_start = line.start;
            block = "<div class=\"line-block\">\n";
        }
        block += "<div class=\"line\">";
        block += content;
        block += "</div>\n";
        block_end = line.end();
        if (++block_lines == 2) table = is_column_delimiter(trim_c_space(content));
    }
    finish_block(false);
    return edit.finish();
}

}  // namespace

}  // namespace druvo

extern "C" char *druvo_preprocess_line_blocks(const char *text, bool unsafe) {
    if (!unsafe || druvo::is_empty(text)) return nullptr;
    if (std::strchr(text, '|') == nullptr) return nullptr;
    const std::string_view view(text);
    druvo::PassResult result = druvo::guarded([&] { return druvo::line_blocks(view); });
    return result ? druvo::copy_to_c_string(*result) : nullptr;
}
