#include "pipeline/parser_limits.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/skip_regions.h"

namespace druvo {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// Work allowed beyond what any ordinary document needs: a few dozen steps
// per character of text.
std::size_t budget_for(std::string_view text, std::size_t base) {
    return base + 32 * text.size();
}

bool is_ascii_punctuation(char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
           (c >= '{' && c <= '~');
}

// A backslash before ASCII punctuation: the two are one escaped character.
bool escapes_next(std::string_view text, std::size_t at) {
    return text[at] == '\\' && at + 1 < text.size() && is_ascii_punctuation(text[at + 1]);
}

// The "|" characters of a line; most lines have none, found by one search.
std::size_t count_pipes(std::string_view line) {
    std::size_t pipes = 0;
    for (std::size_t at = line.find('|'); at != npos; at = line.find('|', at + 1)) ++pipes;
    return pipes;
}

// The stretches of text between blank lines, each with its line ends.
template <typename Visit>
void for_each_stretch(std::string_view text, Visit visit) {
    LineReader reader(text);
    Line line;
    std::size_t start = 0;
    while (reader.next(line)) {
        if (!is_blank_line(line.content)) continue;
        if (line.start > start) visit(start, line.start);
        start = line.end();
    }
    if (start < text.size()) visit(start, text.size());
}

// Whether a quote between `before` and `after` may open or close, as
// CommonMark's flanking rules say (non-ASCII counts as a letter).
struct QuoteRole {
    bool opens = false;
    bool closes = false;
};

QuoteRole quote_role(char before, char after) {
    const bool space_before = is_space_or_newline(before);
    const bool space_after = is_space_or_newline(after);
    const bool punct_before = is_ascii_punctuation(before);
    const bool punct_after = is_ascii_punctuation(after);
    const bool left = !space_after && (!punct_after || space_before || punct_before);
    const bool right = !space_before && (!punct_before || space_after || punct_after);
    return {left && !right && before != ']' && before != ')', right};
}

// A line that always starts a paragraph of its own: a bullet item or an ATX
// heading, after up to three spaces.
bool starts_own_paragraph(std::string_view text, std::size_t at) {
    std::size_t i = at;
    while (i < text.size() && i - at < 3 && text[i] == ' ') ++i;
    if (i + 1 >= text.size()) return false;
    if (text[i] == '-' || text[i] == '*' || text[i] == '+') return is_blank(text[i + 1]);
    std::size_t hashes = 0;
    while (i + hashes < text.size() && text[i + hashes] == '#') ++hashes;
    return hashes >= 1 && hashes <= 6 && i + hashes < text.size() &&
           is_space_or_newline(text[i + hashes]);
}

// Whether the line starting at `at` is blank (or the text ends there).
bool blank_line_at(std::string_view text, std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r')) ++at;
    return at >= text.size() || text[at] == '\n';
}

// What the quote matching walks over: each closer costs the delimiters back
// to the last opener of its kind in its paragraph. Text runs without quotes,
// emphasis delimiters, backslashes or line ends are skipped at once, since
// prose is mostly made of them.
std::size_t quote_walk_cost(std::string_view text) {
    static constexpr ByteSet kStops("'\"*_~\\\n");
    std::size_t cost = 0;
    std::size_t delimiters = 0;
    std::size_t opener[2] = {npos, npos};  // for "'" and "\""
    for (std::size_t i = 0; i < text.size(); ++i) {
        while (i < text.size() && !kStops.has(text[i])) ++i;
        if (i >= text.size()) break;
        const char c = text[i];
        if (c == '\n') {
            // A blank line, a bullet item or a heading starts a new paragraph.
            if (blank_line_at(text, i + 1) || starts_own_paragraph(text, i + 1)) {
                delimiters = 0;
                opener[0] = opener[1] = npos;
            }
        } else if (escapes_next(text, i)) {
            ++i;
        } else if (c == '*' || c == '_' || c == '~') {
            ++delimiters;
        } else if (c == '\'' || c == '"') {
            ++delimiters;
            const QuoteRole role = quote_role(i > 0 ? text[i - 1] : '\n',
                                              i + 1 < text.size() ? text[i + 1] : '\n');
            std::size_t &last = opener[c == '"' ? 1 : 0];
            if (role.closes && last != npos) {
                cost += delimiters - last;
            } else if (role.opens) {
                last = delimiters;
            }
        }
    }
    return cost;
}

// What forming links walks over in one stretch: each link costs the image
// openers still open before it. A "]" closes the latest opener, and forms a
// link when "(" or "[" follows (taken as always, which overestimates).
std::size_t image_walk_cost(std::string_view stretch) {
    std::vector<bool> openers;  // true for an image's
    std::size_t images = 0;
    std::size_t cost = 0;
    bool bang = false;
    for (std::size_t i = 0; i < stretch.size(); ++i) {
        const char c = stretch[i];
        if (escapes_next(stretch, i)) {
            ++i;
            bang = false;
            continue;
        }
        if (c == '[') {
            openers.push_back(bang);
            images += bang ? 1 : 0;
        } else if (c == ']' && !openers.empty()) {
            const bool image = openers.back();
            openers.pop_back();
            if (image) {
                --images;
            } else if (i + 1 < stretch.size() && (stretch[i + 1] == '(' || stretch[i + 1] == '[')) {
                cost += images;
            }
        }
        bang = c == '!';
    }
    return cost;
}

}  // namespace

bool table_rows_affordable(std::string_view text) {
    // Each line costs the square of its pipes, the cells it may become; and
    // each row of a table makes as many cells as its header, however few
    // it writes. Ordinary tables make no more cells than they have bytes.
    if (text.find('|') == npos) return true;  // no line costs anything, no table starts
    const std::size_t budget = budget_for(text, std::size_t{1} << 26);
    const std::size_t cell_budget = (std::size_t{1} << 16) + 4 * text.size();
    std::size_t cost = 0;
    std::size_t cells = 0;
    std::size_t header_width = 0;  // of the table the line is in; 0 outside tables
    std::size_t previous_pipes = 0;
    bool previous_is_text = false;
    LineReader reader(text);
    Line line;
    while (reader.next(line)) {
        const std::size_t pipes = count_pipes(line.content);
        cost += pipes * pipes;
        if (cost > budget) return false;
        if (is_blank_line(line.content)) {
            header_width = 0;
            previous_is_text = false;
            continue;
        }
        if (header_width != 0) {
            cells += header_width;
            if (cells > cell_budget) return false;
        } else if (previous_is_text && pipes != 0 && is_table_delimiter_row(line.content)) {
            header_width = std::max(previous_pipes, pipes) + 1;
        }
        previous_pipes = pipes;
        previous_is_text = true;
    }
    return true;
}

bool smart_quotes_affordable(std::string_view text) {
    return quote_walk_cost(text) <= budget_for(text, std::size_t{1} << 20);
}

bool escape_costly_image_openers(std::string &text) {
    // A stretch may cost a few dozen steps per character; past that, its
    // image openers become text.
    std::vector<std::pair<std::size_t, std::size_t>> costly;
    if (text.find("![") == npos) return false;
    for_each_stretch(text, [&](std::size_t from, std::size_t to) {
        const std::string_view stretch = std::string_view(text).substr(from, to - from);
        if (image_walk_cost(stretch) > 4096 + 32 * stretch.size()) costly.emplace_back(from, to);
    });
    if (costly.empty()) return false;
    std::string escaped;
    escaped.reserve(text.size() + text.size() / 2);
    std::size_t copied = 0;
    for (const auto &[from, to] : costly) {
        escaped.append(text, copied, from - copied);
        for (std::size_t i = from; i < to; ++i) {
            if (escapes_next(text, i)) {
                escaped.append(text, i, 2);
                ++i;
                continue;
            }
            escaped += text[i];
            if (text[i] == '!' && i + 1 < to && text[i + 1] == '[') escaped += '\\';
        }
        copied = to;
    }
    escaped.append(text, copied);
    text = std::move(escaped);
    return true;
}

}  // namespace druvo
