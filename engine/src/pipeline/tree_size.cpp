#include "pipeline/tree_size.h"

#include <array>
#include <cstdint>

#include "base/ascii.h"
#include "base/code_map.h"
#include "base/skip_regions.h"

namespace druvo {
namespace {

// Nodes each character may start inside a line of text: two where the
// inline parser may make a node of its own and a text node after it, three
// for an autolink (the link, its text and the text after). "://" and "www."
// are weighed where they begin; a lone ":" or "w" costs nothing. Smart
// punctuation stays inside its text node.
constexpr std::uint8_t kMayStartAutolink = 0xFF;  // ":" or "w": looked at more closely
constexpr std::array<std::uint8_t, 256> kInlineWeights = [] {
    std::array<std::uint8_t, 256> weights{};
    for (const char c : std::string_view("*_`[]<&\\~$|")) {
        weights[static_cast<unsigned char>(c)] = 2;
    }
    weights['@'] = 3;
    weights[':'] = weights['w'] = kMayStartAutolink;
    return weights;
}();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A list marker at `at` (a bullet, or one to nine digits and "." or ")",
// then a blank or the line's end): the offset just after it, or `at` when
// there is none.
std::size_t after_list_marker(std::string_view line, std::size_t at) {
    std::size_t i = at;
    const char c = line[i];
    if (c == '-' || c == '+' || c == '*') {
        ++i;
    } else {
        while (i < line.size() && i - at < 9 && is_digit(line[i])) ++i;
        if (i == at || i >= line.size() || (line[i] != '.' && line[i] != ')')) return at;
        ++i;
    }
    return i >= line.size() || is_blank(line[i]) ? i : at;
}

// The nodes the container markers at the start of a line open: one per
// block quote, two (a list and an item) per list marker. `at` is left on
// the line's content after them.
std::size_t container_nodes(std::string_view line, std::size_t &at) {
    std::size_t nodes = 0;
    for (;;) {
        while (at < line.size() && is_blank(line[at])) ++at;
        if (at >= line.size()) return nodes;
        if (line[at] == '>') {
            ++nodes;
            ++at;
            continue;
        }
        const std::size_t past = after_list_marker(line, at);
        if (past == at) return nodes;
        nodes += 2;
        at = past;
    }
}

std::size_t inline_nodes(std::string_view content) {
    std::size_t nodes = 0;
    for (std::size_t i = 0; i < content.size(); ++i) {
        const std::uint8_t weight = kInlineWeights[static_cast<unsigned char>(content[i])];
        if (weight == 0) continue;  // most characters
        if (weight != kMayStartAutolink) {
            nodes += weight;
        } else if (content.substr(i, 3) == "://" || content.substr(i, 4) == "www.") {
            nodes += 3;
            i += 2;
        }
    }
    return nodes;
}

}  // namespace

std::size_t estimated_tree_nodes(std::string_view text, std::size_t limit) {
    std::size_t nodes = 1;  // the document
    LineReader reader(text);
    LineKinds kinds;
    BlockKind previous = BlockKind::blank;
    Line line;
    while (reader.next(line) && nodes <= limit) {
        std::size_t at = 0;
        nodes += container_nodes(line.content, at);
        // Past the limit, the line's block kind (a look at every container
        // it opens) is not worth asking.
        if (nodes > limit) break;
        const BlockKind kind = kinds.feed(line.content);
        const bool starts_block = kind != previous || kind == BlockKind::fence;
        previous = kind;
        if (is_code_kind(kind)) {
            // A code or HTML block is one node, whatever its lines hold.
            if (starts_block) ++nodes;
            continue;
        }
        if (at >= line.content.size()) continue;  // blank, or markers alone
        nodes += 2 + inline_nodes(line.content.substr(at));
    }
    return nodes;
}

}  // namespace druvo
