#include "core/parser_limits.h"

#include <cstddef>

namespace druvo {
namespace {

// Work allowed beyond what any ordinary document needs: a few dozen steps
// per character of text.
std::size_t budget_for(std::string_view text, std::size_t base) {
    return base + 32 * text.size();
}

}  // namespace

bool liberal_html_tags_affordable(std::string_view text) {
    // From the end backwards: each "<" costs the distance to the next ">".
    const std::size_t budget = budget_for(text, std::size_t{1} << 20);
    std::size_t cost = 0;
    std::size_t next_close = text.size();
    for (std::size_t i = text.size(); i-- > 0;) {
        if (text[i] == '>') {
            next_close = i;
        } else if (text[i] == '<') {
            cost += next_close - i;
            if (cost > budget) return false;
        }
    }
    return true;
}

bool table_rows_affordable(std::string_view text) {
    // Each line costs the square of its pipes, the cells it may become.
    const std::size_t budget = budget_for(text, std::size_t{1} << 26);
    std::size_t cost = 0;
    std::size_t pipes = 0;
    for (const char c : text) {
        if (c == '|') {
            ++pipes;
        } else if (c == '\n') {
            cost += pipes * pipes;
            if (cost > budget) return false;
            pipes = 0;
        }
    }
    return cost + pipes * pipes <= budget;
}

}  // namespace druvo
