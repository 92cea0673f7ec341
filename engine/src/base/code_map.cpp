#include "base/code_map.h"

#include <algorithm>
#include <iterator>

#include "base/ascii.h"
#include "base/skip_regions.h"

namespace druvo {

namespace {

constexpr size_t npos = std::string_view::npos;

// A place in a line counted both in bytes and in columns, tabs advancing to
// the next multiple of four. A tab may be consumed in part (the one blank
// after ">" or a list marker), leaving `column` inside it.
struct Cursor {
    std::string_view line;
    size_t at = 0;
    size_t column = 0;

    // The first byte that is no blank from here, and its column.
    void next_nonblank(size_t &byte, size_t &col) const {
        byte = at;
        col = column;
        while (byte < line.size()) {
            if (line[byte] == ' ') {
                ++col;
            } else if (line[byte] == '\t') {
                col += 4 - col % 4;
            } else {
                break;
            }
            ++byte;
        }
    }
    // Moves over `columns` columns of blanks (or other bytes, one column each).
    void advance_columns(size_t columns) {
        while (columns > 0 && at < line.size()) {
            if (line[at] == '\t') {
                const size_t width = 4 - column % 4;
                if (width > columns) {
                    column += columns;
                    return;
                }
                column += width;
                columns -= width;
            } else {
                ++column;
                --columns;
            }
            ++at;
        }
    }
    void advance_to(size_t byte, size_t col) {
        at = byte;
        column = col;
    }
};

// A thematic break: three or more "*", "-" or "_" (one of them), blanks
// between them allowed, nothing else.
bool is_thematic_break(std::string_view rest) {
    const char c = rest.empty() ? 0 : rest[0];
    if (c != '*' && c != '-' && c != '_') return false;
    size_t count = 0;
    for (char x : rest) {
        if (x == c) {
            ++count;
        } else if (!is_blank(x)) {
            return false;
        }
    }
    return count >= 3;
}

bool is_atx_heading(std::string_view rest) {
    size_t hashes = 0;
    while (hashes < rest.size() && rest[hashes] == '#') ++hashes;
    return hashes >= 1 && hashes <= 6 && (hashes == rest.size() || is_blank(rest[hashes]));
}

// A list marker at the start of `rest`: its width, whether it is ordered and
// whether its number is 1; zero width when there is none.
struct Marker {
    size_t width = 0;
    bool ordered = false;
    bool starts_at_one = false;
};
Marker list_marker(std::string_view rest) {
    Marker marker;
    size_t end = 0;
    if (!rest.empty() && (rest[0] == '-' || rest[0] == '*' || rest[0] == '+')) {
        end = 1;
    } else {
        while (end < rest.size() && end < 9 && is_ascii_digit(rest[end])) ++end;
        if (end == 0 || end >= rest.size() || (rest[end] != '.' && rest[end] != ')')) return marker;
        marker.ordered = true;
        marker.starts_at_one = rest.substr(0, end).find_first_not_of('0') == end - 1 &&
                               rest[end - 1] == '1';
        ++end;
    }
    if (end < rest.size() && !is_blank(rest[end])) return marker;
    marker.width = end;
    return marker;
}

// "[^label]:" opening a footnote definition: the offset past the colon, or 0.
size_t footnote_definition(std::string_view rest) {
    if (!rest.starts_with("[^")) return 0;
    const size_t close = rest.find(']', 2);
    if (close == npos || close == 2 || close + 1 >= rest.size() || rest[close + 1] != ':') return 0;
    for (size_t i = 2; i < close; ++i) {
        if (is_blank(rest[i]) || rest[i] == '[') return 0;
    }
    return close + 2;
}

// Whether `rest` starts with "<" (or "</") and a name from `names`, any case,
// followed by a blank, the line's end, ">" or (with `self_closing`) "/>".
template <class Names>
bool starts_tag_named(std::string_view rest, const Names &names, bool closing, bool self_closing) {
    size_t at = 1;
    if (closing && rest.size() > 1 && rest[1] == '/') at = 2;
    size_t end = at;
    while (end < rest.size() && is_ascii_alnum(rest[end])) ++end;
    if (end == at) return false;
    const std::string_view name = rest.substr(at, end - at);
    bool known = false;
    for (std::string_view candidate : names) known = known || ascii_iequals(name, candidate);
    if (!known) return false;
    if (end == rest.size() || is_blank(rest[end]) || rest[end] == '>') return true;
    return self_closing && rest.substr(end).starts_with("/>");
}

// The parser's raw text elements (it knows no "textarea" among them, which
// is then a tag like any other).
constexpr std::string_view kRawTextNames[] = {"script", "pre", "style"};

bool contains_icase(std::string_view text, std::string_view needle) {
    if (needle.size() > text.size()) return false;
    for (size_t at = text.find('<'); at != npos && at + needle.size() <= text.size();
         at = text.find('<', at + 1)) {
        if (ascii_iequals(text.substr(at, needle.size()), needle)) return true;
    }
    return false;
}

// The HTML block start condition (1 to 7) met at `rest`, or 0. The seventh,
// a lone complete tag, cannot interrupt a paragraph.
std::uint8_t html_start(std::string_view rest, bool paragraph_open) {
    if (rest.size() < 2 || rest[0] != '<') return 0;
    if (starts_tag_named(rest, kRawTextNames, false, false)) return 1;
    if (rest.starts_with("<!--")) return 2;
    if (rest[1] == '?') return 3;
    if (rest[1] == '!' && rest.size() > 2 && is_ascii_alpha(rest[2])) return 4;
    if (rest.starts_with("<![CDATA[")) return 5;
    {
        size_t at = rest[1] == '/' ? 2 : 1;
        size_t end = at;
        while (end < rest.size() && is_ascii_alnum(rest[end])) ++end;
        if (end > at && is_html_block_tag_name(rest.substr(at, end - at)) &&
            (end == rest.size() || is_blank(rest[end]) || rest[end] == '>' ||
             rest.substr(end).starts_with("/>"))) {
            return 6;
        }
    }
    if (paragraph_open || starts_tag_named(rest, kRawTextNames, true, false)) return 0;
    return is_lone_html_tag(rest) ? 7 : 0;
}

// Whether the line holds the end of an HTML block of start condition 1 to 5.
bool ends_html_block(std::string_view line, std::uint8_t kind) {
    switch (kind) {
    case 1:
        return contains_icase(line, "</script>") || contains_icase(line, "</pre>") ||
               contains_icase(line, "</style>");
    case 2:
        return contains(line, "-->");
    case 3:
        return contains(line, "?>");
    case 4:
        return contains(line, ">");
    case 5:
        return contains(line, "]]>");
    default:
        return false;
    }
}

}  // namespace

size_t BlockScanner::lazy_item_column() const {
    if (!lazy_ || containers_.empty()) return std::string_view::npos;
    size_t column = 0;
    for (const Container &container : containers_) {
        if (container.kind != Container::item) return std::string_view::npos;
        column += container.offset;
    }
    return column;
}

size_t BlockScanner::lazy_item_target_column() const {
    constexpr size_t kMaxLazyItemColumn = 64;
    const size_t column = lazy_item_column();
    return column > kMaxLazyItemColumn ? std::string_view::npos : column;
}

BlockKind BlockScanner::feed(std::string_view line) {
    lazy_ = false;
    // Most lines are prose outside any container: a letter at the line's
    // start opens no block, so the line is paragraph text.
    if (containers_.empty() && (leaf_ == Leaf::none || leaf_ == Leaf::paragraph) && !line.empty() &&
        (is_ascii_alpha(line[0]) || static_cast<unsigned char>(line[0]) >= 0x80)) {
        leaf_ = Leaf::paragraph;
        content_start_ = 0;
        continued_ = false;
        return BlockKind::text;
    }
    continued_ = true;
    Cursor cursor{line};
    size_t first = 0;
    size_t first_column = 0;
    // Containers the line continues.
    size_t matched = 0;
    for (; matched < containers_.size(); ++matched) {
        Container &container = containers_[matched];
        cursor.next_nonblank(first, first_column);
        const size_t indent = first_column - cursor.column;
        const bool blank = first >= line.size();
        if (container.kind == Container::quote) {
            if (blank || indent > 3 || line[first] != '>') break;
            cursor.advance_to(first + 1, first_column + 1);
            if (cursor.at < line.size() && is_blank(line[cursor.at])) cursor.advance_columns(1);
        } else if (blank) {
            if (container.empty) break;  // an item opened empty ends at a blank line
        } else {
            const size_t needed = container.kind == Container::item ? container.offset : 4;
            if (indent < needed) break;
            cursor.advance_columns(needed);
        }
    }
    const bool all_matched = matched == containers_.size();
    cursor.next_nonblank(first, first_column);
    bool blank = first >= line.size();
    content_start_ = cursor.at;

    if (all_matched && leaf_ == Leaf::fenced) {
        const size_t indent = first_column - cursor.column;
        if (!blank && indent <= 3 && line[first] == fence_char_) {
            const size_t run = run_length(line, first, fence_char_);
            if (run >= fence_length_ && is_blank_line(line.substr(first + run))) {
                leaf_ = Leaf::none;
                return BlockKind::fence;
            }
        }
        return BlockKind::fenced_code;
    }
    if (all_matched && leaf_ == Leaf::html) {
        if (html_kind_ >= 6) {
            if (blank) {
                leaf_ = Leaf::none;
                return BlockKind::blank;
            }
            return BlockKind::html_block;
        }
        if (ends_html_block(line.substr(cursor.at), html_kind_)) leaf_ = Leaf::none;
        return BlockKind::raw_html;
    }
    if (all_matched && leaf_ == Leaf::indented) {
        if (blank) return BlockKind::indented_code;
        if (first_column - cursor.column >= 4) return BlockKind::indented_code;
        leaf_ = Leaf::none;
    }
    continued_ = false;

    // Fenced code, HTML and indented code end with their container; a
    // paragraph may go on lazily as long as no new block starts.
    const bool maybe_lazy = !all_matched && leaf_ == Leaf::paragraph;
    const bool paragraph_open = all_matched && leaf_ == Leaf::paragraph;
    bool opened = false;
    // New containers.
    while (true) {
        cursor.next_nonblank(first, first_column);
        blank = first >= line.size();
        const size_t indent = first_column - cursor.column;
        if (blank || indent >= 4) break;
        const std::string_view rest = line.substr(first);
        const bool interrupting = paragraph_open && !opened;
        if (rest[0] == '>') {
            containers_.resize(matched);
            containers_.push_back({Container::quote});
            ++matched;
            opened = true;
            cursor.advance_to(first + 1, first_column + 1);
            if (cursor.at < line.size() && is_blank(line[cursor.at])) cursor.advance_columns(1);
            continue;
        }
        if (const size_t label_end = footnote_definition(rest); label_end != 0) {
            containers_.resize(matched);
            containers_.push_back({Container::footnote});
            ++matched;
            opened = true;
            cursor.advance_to(first + label_end, first_column + label_end);
            continue;
        }
        if (is_thematic_break(rest)) break;
        const Marker marker = list_marker(rest);
        if (marker.width == 0) break;
        Cursor after{line, first + marker.width, first_column + marker.width};
        size_t content = 0;
        size_t content_column = 0;
        after.next_nonblank(content, content_column);
        const bool empty = content >= line.size();
        if (interrupting && (empty || (marker.ordered && !marker.starts_at_one))) break;
        const size_t spaces = content_column - after.column;
        const size_t padding = (empty || spaces >= 5) ? 1 : spaces;
        containers_.resize(matched);
        containers_.push_back(
            {Container::item, empty, static_cast<std::uint32_t>(indent + marker.width + padding)});
        ++matched;
        opened = true;
        after.advance_columns(padding);
        cursor = after;
    }
    content_start_ = cursor.at;
    const size_t indent = first_column - cursor.column;

    if (maybe_lazy && !opened && !blank) {
        // A lazy continuation line unless it starts a block of its own.
        const std::string_view rest = line.substr(first);
        const bool starts_block =
            indent < 4 && ((rest[0] == '`' || rest[0] == '~') ? run_length(rest, 0, rest[0]) >= 3
                                                               : false);
        if (!starts_block && (indent >= 4 || (!is_atx_heading(rest) && !is_thematic_break(rest) &&
                                              html_start(rest, true) == 0))) {
            lazy_ = true;
            return BlockKind::text;
        }
    }
    containers_.resize(matched);
    if (!blank) {
        for (Container &container : containers_) container.empty = false;
    }
    return open_leaf(line, first, indent, paragraph_open && !opened);
}

BlockKind BlockScanner::open_leaf(std::string_view line, size_t at, size_t indent,
                                  bool paragraph_open) {
    if (at >= line.size()) {
        leaf_ = Leaf::none;
        return BlockKind::blank;
    }
    if (indent >= 4) {
        if (paragraph_open) return BlockKind::text;
        leaf_ = Leaf::indented;
        return BlockKind::indented_code;
    }
    const std::string_view rest = line.substr(at);
    const char c = rest[0];
    if (c == '`' || c == '~') {
        const size_t run = run_length(rest, 0, c);
        if (run >= 3 && (c == '~' || rest.find('`', run) == npos)) {
            leaf_ = Leaf::fenced;
            fence_char_ = c;
            fence_length_ = static_cast<std::uint32_t>(run);
            return BlockKind::fence;
        }
    }
    if (c == '<') {
        if (const std::uint8_t kind = html_start(rest, paragraph_open); kind != 0) {
            html_kind_ = kind;
            leaf_ = (kind <= 5 && ends_html_block(rest, kind)) ? Leaf::none : Leaf::html;
            // An element that asks for Markdown inside (markdown="1", "block"
            // or "span") holds Markdown, which a pass reads before the parser.
            if (kind >= 6 && contains(rest, "markdown=")) leaf_ = Leaf::none;
            return kind <= 5 ? BlockKind::raw_html : BlockKind::html_block;
        }
    }
    if (is_atx_heading(rest) || is_thematic_break(rest) ||
        (paragraph_open && (c == '=' || c == '-') &&
         is_blank_line(rest.substr(run_length(rest, 0, c))))) {
        leaf_ = Leaf::none;  // a heading or break, or a setext underline ending the paragraph
        return BlockKind::text;
    }
    leaf_ = Leaf::paragraph;
    return BlockKind::text;
}

CodeMap::Blocks CodeMap::find_blocks(std::string_view text) {
    Blocks blocks;
    BlockScanner scanner;
    LineReader lines(text, false);
    Line line;
    while (lines.next(line)) {
        BlockKind kind = scanner.feed(line.content);
        if (!is_code_kind(kind)) continue;
        if (kind == BlockKind::fenced_code) kind = BlockKind::fence;
        if (!blocks.empty() && blocks.back().end == line.start && blocks.back().kind == kind &&
            !scanner.opens_block()) {
            blocks.back().end = line.end();
        } else {
            blocks.push_back({line.start, line.end(), kind});
        }
    }
    return blocks;
}

namespace {

struct SharedCodeMap {
    std::string_view text;
    bool dollar_math = true;
    bool backslash_math = false;
    std::shared_ptr<const CodeMap::Blocks> blocks;  // found when first asked for
};

thread_local SharedCodeMap shared_map;

// The shared map when `part` lies in the shared text, built on first use.
std::shared_ptr<const CodeMap::Blocks> shared_blocks_holding(std::string_view part) {
    SharedCodeMap &shared = shared_map;
    if (shared.text.empty() || part.data() < shared.text.data() ||
        part.data() > shared.text.data() + shared.text.size()) {
        return nullptr;
    }
    if (!shared.blocks) {
        shared.blocks = std::make_shared<const CodeMap::Blocks>(CodeMap::find_blocks(shared.text));
    }
    return shared.blocks;
}

}  // namespace

void share_code_map_of(std::string_view text, bool dollar_math, bool backslash_math) {
    shared_map.text = text;
    shared_map.dollar_math = text.data() == nullptr ? true : dollar_math;
    shared_map.backslash_math = text.data() != nullptr && backslash_math;
    shared_map.blocks.reset();
}

bool reads_dollar_math() { return shared_map.dollar_math; }
bool reads_backslash_math() { return shared_map.backslash_math; }

const CodeMap::Blocks &CodeMap::blocks() {
    if (blocks_ != nullptr) return *blocks_;
    const SharedCodeMap &shared = shared_map;
    if (!text_.empty() && text_.data() == shared.text.data() && text_.size() == shared.text.size()) {
        shared_ = shared_blocks_holding(text_);
        blocks_ = shared_.get();
    } else {
        own_ = find_blocks(text_);
        blocks_ = &own_;
    }
    return *blocks_;
}

const CodeMap::Block *CodeMap::block_at(size_t offset) {
    const Blocks &found = blocks();
    // The first block that starts after the offset. Most callers ask in
    // increasing order: a few steps on from the last answer find it, and a
    // search only where the offset lies further away or before it.
    size_t after = after_;
    if (after > 0 && found[after - 1].start > offset) after = found.size() + 1;
    for (int step = 0; after < found.size() && found[after].start <= offset; ++step) {
        if (step == 4) {
            after = found.size() + 1;
            break;
        }
        ++after;
    }
    if (after > found.size()) {
        after = static_cast<size_t>(
            std::upper_bound(found.begin(), found.end(), offset,
                             [](size_t at, const Block &block) { return at < block.start; }) -
            found.begin());
    }
    after_ = after;
    if (after == 0 || offset >= found[after - 1].end) return nullptr;
    return &found[after - 1];
}

BlockKind LineKinds::feed_any(std::string_view line) {
    if (!decided_) {
        decided_ = true;
        map_ = shared_blocks_holding(line);
        if (map_) text_ = shared_map.text;
    }
    if (!map_ || line.data() < text_.data() || line.data() > text_.data() + text_.size()) {
        return scanner_.feed(line);
    }
    const size_t offset = static_cast<size_t>(line.data() - text_.data());
    const CodeMap::Blocks &blocks = *map_;
    // Lines come in order, so the block to look at only moves on; a line
    // read again (a look ahead) is looked up.
    if (offset < last_offset_) {
        next_ = static_cast<size_t>(
            std::upper_bound(blocks.begin(), blocks.end(), offset,
                             [](size_t at, const CodeMap::Block &block) { return at < block.end; }) -
            blocks.begin());
    }
    last_offset_ = offset;
    while (next_ < blocks.size() && blocks[next_].end <= offset) ++next_;
    next_start_ = next_ < blocks.size() ? blocks[next_].start : std::string_view::npos;
    block_end_ = 0;
    if (next_ < blocks.size()) {
        block_start_ = blocks[next_].start;
        block_end_ = blocks[next_].end;
        block_kind_ = blocks[next_].kind;
    }
    open_ = false;
    if (offset < next_start_) return BlockKind::text;
    const CodeMap::Block &block = blocks[next_];
    if (block.kind == BlockKind::fence) open_ = block.end > line_end(offset + line.size());
    return block.kind;
}

}  // namespace druvo
