// What the parser will read as code, found before it runs: the text passes
// change only ordinary text, and must see code where the parser does. The
// scanner follows the parser's block rules for containers (block quotes,
// list items, footnote definitions) and for the leaves that hold code
// (fenced code at any indentation inside its container, indented code
// relative to the container's content, raw HTML blocks), so a fence opened
// on a list item's own line ("- ```") is code like any other.
//
// Two forms share one set of rules: BlockScanner, fed line by line, for the
// passes that walk a text's lines; CodeMap, the same answers as offset
// ranges of a whole text, built once per text and shared by the passes'
// quick tests (see share_code_map_of).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace druvo {

// What a line of the source is to the parser.
enum class BlockKind : std::uint8_t {
    text,           // paragraph text, headings, breaks, table rows
    blank,
    fence,          // the opening or closing line of fenced code
    fenced_code,    // a line inside fenced code
    indented_code,  // a line of indented code (or a blank line inside it)
    raw_html,       // an HTML block of raw text: script, pre, style, comment,
                    // processing instruction, declaration, CDATA
    html_block,     // an HTML block opened by a block-level or lone tag
};

// Code the text passes copy unchanged: every kind but text and blank.
inline bool is_code_kind(BlockKind kind) {
    return kind != BlockKind::text && kind != BlockKind::blank;
}
inline bool is_fenced_kind(BlockKind kind) {
    return kind == BlockKind::fence || kind == BlockKind::fenced_code;
}

// Reads lines (without their endings) one after another with the parser's
// block rules. Cheap per line: a look at the container markers and the
// first character of the rest; nothing allocated but the container stack.
class BlockScanner {
public:
    BlockKind feed(std::string_view line);
    // Whether fenced code is open after the last line.
    bool in_fence() const { return leaf_ == Leaf::fenced; }
    // Offset in the last line where its container markers end.
    size_t content_start() const { return content_start_; }
    // Whether the last line, when code, opens its block rather than
    // continuing one opened before it.
    bool opens_block() const { return !continued_; }
    // Where a last line that went on lazily with a paragraph in list items
    // would stand inside them: the content column of the innermost item.
    // npos for any other line, or when a quote or footnote holds the
    // paragraph (no indentation puts a line back inside those).
    size_t lazy_item_column() const;
    // Whether the last line went on lazily with a paragraph.
    bool lazy() const { return lazy_; }
    // Where a list item written on a line that went on lazily with an
    // item's paragraph is moved to nest in that item: its content column,
    // or npos where the line stays the paragraph's text (in a quote, or
    // past items nested deeper than any list an author writes), so that
    // no line grows by more than a few columns.
    size_t lazy_item_target_column() const;

private:
    enum class Leaf : std::uint8_t { none, paragraph, fenced, indented, html };
    struct Container {
        enum Kind : std::uint8_t { quote, item, footnote } kind;
        bool empty = false;     // an item that has no content yet
        std::uint32_t offset = 0;  // columns of an item's content, relative
    };
    // Opens the leaf that starts at the cursor; the line's kind.
    BlockKind open_leaf(std::string_view line, size_t at, size_t indent, bool paragraph_open);

    std::vector<Container> containers_;
    Leaf leaf_ = Leaf::none;
    char fence_char_ = 0;
    std::uint32_t fence_length_ = 0;
    std::uint8_t html_kind_ = 0;  // start condition 1 to 7 of the open HTML block
    size_t content_start_ = 0;
    bool continued_ = false;      // the last line went on with the open leaf
    bool lazy_ = false;           // the last line went on lazily with a paragraph
};

// The code of a whole text as ordered, disjoint offset ranges, each the
// whole lines of one block (line ends included). Built when first asked.
class CodeMap {
public:
    struct Block {
        size_t start;
        size_t end;
        BlockKind kind;  // fence for fenced code, its fence lines included
    };
    using Blocks = std::vector<Block>;

    explicit CodeMap(std::string_view text) : text_(text) {}
    CodeMap(const CodeMap &) = delete;
    CodeMap &operator=(const CodeMap &) = delete;

    const Blocks &blocks();
    // The block holding the offset, or nullptr outside code.
    const Block *block_at(size_t offset);
    // The end of the code block holding the offset, or npos outside one.
    size_t block_end(size_t offset) {
        const Block *block = block_at(offset);
        return block == nullptr ? std::string_view::npos : block->end;
    }
    bool in_code(size_t offset) { return block_at(offset) != nullptr; }
    // The blocks of a text, found with BlockScanner.
    static Blocks find_blocks(std::string_view text);

private:
    std::string_view text_;
    const Blocks *blocks_ = nullptr;  // own_, or the shared blocks of the same text
    std::shared_ptr<const Blocks> shared_;
    Blocks own_;
    size_t after_ = 0;  // block_at's last answer: the first block starting after its offset
};

// The kinds of lines fed one after another, as BlockScanner gives them.
// A line that is part of the text the pipeline shares (see
// share_code_map_of) is answered from that text's code map, which every
// pass then reads instead of scanning the text again; other lines are
// scanned.
class LineKinds {
public:
    // Inline for the common cases, called for every line by many passes: a
    // line of the shared text before the next code block is text, and one
    // further on in the block the last line lay in is of that block's kind.
    BlockKind feed(std::string_view line) {
        if (map_ && line.data() >= text_.data()) {
            const auto offset = static_cast<size_t>(line.data() - text_.data());
            if (offset >= last_offset_ && offset <= text_.size()) {
                if (offset < next_start_) {
                    last_offset_ = offset;
                    open_ = false;
                    return BlockKind::text;
                }
                if (offset < block_end_) {
                    last_offset_ = offset;
                    open_ = block_kind_ == BlockKind::fence &&
                            block_end_ > line_end(offset + line.size());
                    return block_kind_;
                }
            }
        }
        return feed_any(line);
    }
    // Whether fenced code is open after the last line.
    bool in_fence() const { return map_ ? open_ : scanner_.in_fence(); }
    // Whether the last line, when code, opens its block (see BlockScanner).
    bool opens_block() const { return map_ ? last_offset_ == block_start_ : scanner_.opens_block(); }

private:
    BlockKind feed_any(std::string_view line);
    // Past the line ending that starts at `at` in the shared text.
    size_t line_end(size_t at) const {
        while (at < text_.size() && text_[at] == '\r') ++at;
        if (at < text_.size() && text_[at] == '\n') ++at;
        return at;
    }

    BlockScanner scanner_;
    bool decided_ = false;
    std::shared_ptr<const CodeMap::Blocks> map_;  // the shared map, when lines come from its text
    std::string_view text_;                       // that text
    size_t next_ = 0;                             // the first block that may hold later lines
    size_t last_offset_ = 0;                      // of the last line read from the map
    size_t next_start_ = 0;                       // where block next_ starts
    size_t block_start_ = 0;                      // where the block last looked at starts
    size_t block_end_ = 0;                        // and where it ends
    BlockKind block_kind_ = BlockKind::text;      // its kind
    bool open_ = false;
};

// The pipeline hands its passes one text after another: the code map of
// the text at hand is built by the first pass that asks and reused by the
// others until the text changes. Call with each new text (a new text may
// reuse an old one's memory, so the call always forgets), and with an empty
// view when the texts are no longer the pipeline's. `dollar_math` says
// whether the parser reads "$" math, which the passes then leave alone as
// they leave code; outside the pipeline they assume it does.
// `backslash_math` says whether the flavour reads "\\(...\\)" and
// "\\[...\\]" as math too (they reach the page as the typesetter's
// "\(...\)" and "\[...\]"); outside the pipeline it does not.
void share_code_map_of(std::string_view text, bool dollar_math = true,
                       bool backslash_math = false);
// Whether "$" math is read in the conversion at hand.
bool reads_dollar_math();
// Whether "\\(" and "\\[" math is read in the conversion at hand.
bool reads_backslash_math();

}  // namespace druvo
