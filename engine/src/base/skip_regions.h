// What the text passes share: walking the source line by line with its line
// ends, and finding the regions a pass must copy unchanged (fenced and
// indented code, code spans, HTML tags and comments).
//
// Output is always a std::string that grows as needed; a pass never sizes an
// output area from its input.
#pragma once

#include <string.h>  // memmem

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/ascii.h"  // is_blank, is_space_or_newline
#include "base/code_map.h"

namespace druvo {

// One line of the text: its content and its ending ("\n", "\r\n", "\r", or
// empty for a last line without one).
struct Line {
    std::string_view content;
    std::string_view ending;
    size_t start = 0;  // offset of the content in the text

    // Offset just past the ending: where the next line starts.
    size_t end() const { return start + content.size() + ending.size(); }
};

// The line starting at `at`, which only a line feed ends: its content stops
// before the line feed and any CRs in front of it (or before CRs at the end
// of the text), and its ending is the rest through the line feed.
Line line_at(std::string_view text, size_t at);

// Splits a text into lines. With `lone_cr` a CR not followed by LF ends a
// line too; otherwise only LF does (a CR before it still counts as part of
// the ending).
class LineReader {
public:
    explicit LineReader(std::string_view text, bool lone_cr = true)
        : text_(text), lone_cr_(lone_cr) {}
    inline bool next(Line &line);
    // Offset of the next line; the text's size once all lines are read.
    size_t position() const { return position_; }

private:
    std::string_view text_;
    bool lone_cr_;
    size_t position_ = 0;
    // The first CR at or after the current line, found once rather than
    // looked for in every line (most texts have none).
    size_t next_cr_ = 0;
    bool next_cr_known_ = false;
};

// Inline: the text passes call it for every line, several times over.
inline bool LineReader::next(Line &line) {
    if (position_ >= text_.size()) return false;
    const size_t start = position_;
    size_t end = std::min(text_.find('\n', start), text_.size());
    if (lone_cr_) {
        if (!next_cr_known_ || next_cr_ < start) {
            next_cr_ = text_.find('\r', start);
            next_cr_known_ = true;
        }
        if (next_cr_ < end) end = next_cr_;
    }
    size_t after = end;
    if (end < text_.size()) {
        if (text_[end] == '\r') {
            after = end + 1;
            if (after < text_.size() && text_[after] == '\n') ++after;
        } else {
            after = end + 1;
        }
    }
    // Without lone CR handling, a CR right before the LF still belongs to the ending.
    size_t content_end = end;
    if (!lone_cr_ && content_end > start && end < text_.size() && text_[content_end - 1] == '\r') {
        --content_end;
    }
    // The offsets are in range by construction: no substr checks per line.
    line.content = std::string_view(text_.data() + start, content_end - start);
    line.ending = std::string_view(text_.data() + content_end, after - content_end);
    line.start = start;
    position_ = after;
    return true;
}

// Fenced code blocks as the parser finds them, fed line by line (without
// line ends): fences at any indentation inside block quotes and list items,
// opened on an item's own line ("- ```") too, closed only by a fence within
// the same container (see BlockScanner).
class FenceTracker {
public:
    // Feeds the next line; true when it belongs to a fenced block, its
    // opening and closing lines included.
    bool in_fence(std::string_view line) { return is_fenced_kind(lines_.feed(line)); }
    bool open() const { return lines_.in_fence(); }

private:
    LineKinds lines_;
};

// The fenced code blocks of a text as offset ranges: a view of the text's
// code map (see CodeMap), which is built when first asked for, so a quick
// test that finds no candidate at all pays nothing for it.
class FencedBlocks {
public:
    explicit FencedBlocks(std::string_view text) : map_(text) {}
    // Whether the offset lies in a fenced block, its fence lines included.
    bool contains(size_t offset) { return block_end(offset) != std::string_view::npos; }
    // The end of the fenced block holding the offset, or npos outside one.
    size_t block_end(size_t offset) {
        const CodeMap::Block *block = map_.block_at(offset);
        return block != nullptr && block->kind == BlockKind::fence ? block->end
                                                                   : std::string_view::npos;
    }

private:
    CodeMap map_;
};

// The pipeline's name for share_code_map_of (code_map.h).
inline void share_fenced_blocks_of(std::string_view text) { share_code_map_of(text); }

// Which lines of a text are code, fed line by line (without line ends):
// fenced and indented code and raw HTML blocks, as the parser reads them
// (see BlockScanner). Passes that rewrite text use it to leave code as it is.
class CodeBlockLines {
public:
    bool is_code(std::string_view line) { return is_code_kind(lines_.feed(line)); }

private:
    LineKinds lines_;
};

// Spaces and tabs at the start of a line.
inline size_t leading_blanks(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && is_blank(line[i])) ++i;
    return i;
}
// Indent width in columns, a tab advancing to the next multiple of four.
size_t indent_width(std::string_view indent);
bool is_blank_line(std::string_view line);
// A pipe table's delimiter row: only "|", "-", ":" and blanks, with a "|"
// and a "-".
bool is_table_delimiter_row(std::string_view line);

// Link destinations, skipped by passes that must not rewrite an address.
// The search for a title's closing ")" is remembered, so many "](" on one
// line stay linear.
class LinkDestinations {
public:
    explicit LinkDestinations(std::string_view text) : text_(text) {}
    // At "](": past the destination and any title after it on the line (which
    // ends at `line_end`), or npos when no destination closes there.
    // Parentheses nest 32 deep at most, as in the parser.
    size_t end(size_t at, size_t line_end);

private:
    std::string_view text_;
    size_t title_from_ = std::string_view::npos;
    size_t title_close_ = std::string_view::npos;
    size_t title_line_end_ = std::string_view::npos;
};

// A list item's first line: after blanks, "-", "*" or "+", or one to nine
// digits and "." or ")", then a blank or the end of the line.
bool starts_list_item(std::string_view line);

// After the line's blanks, a list marker ("-", "*", "+", or digits and ".")
// followed by a blank: an indented line that starts so is a nested list
// item, not code.
bool starts_with_list_marker(std::string_view line);

// The same view under the name most text passes use.
using CodeLines = CodeBlockLines;

// A line of indented code that is not an indented list item: what the text
// passes copy as code without tracking the blocks around it.
bool is_indented_code_outside_lists(std::string_view line);

// A line of indented code: four spaces, or up to three spaces and a tab.
bool is_indented_code_line(std::string_view line);

// Code spans: at a run of backticks, the offset just past the matching run
// of the same length (a span never crosses a blank line), or npos when the
// run is not closed and so stays literal text. A search that finds no closer
// remembers where the last run of each length lies up to the paragraph's
// end, so that runs after it are answered without reading on: any number of
// unclosed runs, of any lengths, cost linear time.
class CodeSpanFinder {
public:
    explicit CodeSpanFinder(std::string_view text) : text_(text) {}
    size_t span_end(size_t at);

private:
    std::string_view text_;
    // What the last failed search read: [scanned_from_, scanned_until_), and
    // there the start of the last run of each length.
    size_t scanned_from_ = 0;
    size_t scanned_until_ = 0;
    std::unordered_map<size_t, size_t> last_run_;
};
// Length of the run of `c` starting at `at`.
inline size_t run_length(std::string_view text, size_t at, char c) {
    size_t end = at;
    while (end < text.size() && text[end] == c) ++end;
    return end - at;
}

// HTML tags, comments, declarations and processing instructions, read the
// way raw HTML is read in Markdown: "<name", attributes (a name, optionally
// "=" and an unquoted, single- or double-quoted value) separated by white
// space, an optional "/", then ">"; "</name>"; "<!-- ... -->"; "<!X ... >";
// "<![CDATA[ ... ]]>"; "<? ... ?>". No tag spans a blank line (comments
// aside). Searches that failed are remembered, so that scanning a whole text
// stays linear however many unclosed tags or quotes it holds.
class HtmlTagScanner {
public:
    explicit HtmlTagScanner(std::string_view text) : text_(text) {}
    // At "<": the offset just past what starts there; npos when no tag does.
    size_t tag_end(size_t at);

    // HTML blocks, started and ended the way CommonMark does: at the start
    // of a line, when its first character after up to three spaces starts a
    // block, the offset just past the block's last line; npos otherwise.
    // Script, pre and style elements, comments, processing instructions,
    // declarations and CDATA end at the line holding their closing text;
    // block-level tags, and any other tag alone on its line, end before the
    // next blank line. The latter cannot interrupt a paragraph, so
    // `in_paragraph` says whether the line would continue one.
    size_t html_block_end(size_t line_start, bool in_paragraph);

    // Whether the line from `at` to `line_end` is a complete open or
    // closing tag and nothing else but blanks.
    bool tag_alone_on_line(size_t at, size_t line_end);

private:
    struct Search {
        size_t from = std::string_view::npos;
        size_t found = std::string_view::npos;
    };
    size_t find(Search &search, std::string_view needle, size_t from);
    // The first line feed at or after `from` that begins a blank line.
    size_t paragraph_end(size_t from);
    size_t open_tag_end(size_t at, size_t limit);

    std::string_view text_;
    Search comment_;
    Search cdata_;
    Search instruction_;
    Search declaration_;
    Search single_quote_;
    Search double_quote_;
    Search paragraph_;
};

// Whether the line (from its first non-blank) is a complete open or closing
// tag and nothing else but blanks: what starts an HTML block of any name.
bool is_lone_html_tag(std::string_view line);

// Whether a tag name (any case) is one of the parser's block-level names,
// whose tags start an HTML block even inside a paragraph.
bool is_html_block_tag_name(std::string_view name);

// At "<": true when a tag may start here ("<" then a letter, "/", "!" or "?").
bool starts_html_tag(std::string_view text, size_t at);
// At "<!--": the offset just past "-->", or the text's size when unclosed.
size_t html_comment_end(std::string_view text, size_t at);

// Autolinks in angle brackets, which the parser links itself: "<", a scheme
// (a letter, then 1 to 31 letters, digits, "+", "." or "-"), ":", anything
// but white space, control characters, "<" and ">", then ">"; or "<", an
// e-mail address, ">". At "<": the offset just past ">"; npos otherwise.
size_t angle_autolink_end(std::string_view text, size_t at);

// Bare URLs, which the parser links itself: at ":", when a scheme (a
// letter, then letters, digits, "+", "." or "-") comes before it and "//"
// after, the offset past the URL, which runs up to white space or "<" (the
// parser's autolinker reads it when it reaches the colon, so backticks in it
// open no code span); npos otherwise.
size_t bare_url_end(std::string_view text, size_t colon);
// The start of the URL scheme that ends at the colon, or npos.
size_t url_scheme_start(std::string_view text, size_t colon);

// Whether the character at `at` (which must start a UTF-8 sequence), or the
// one ending just before `at`, is a letter or digit: ASCII ones, and the
// letters of other scripts (past U+00BF, but not symbols, punctuation, or
// emoji).
bool letter_or_digit_at(std::string_view text, size_t at);
bool letter_or_digit_before(std::string_view text, size_t at);

// TeX math as the parser's math extension reads it, when the conversion
// reads "$" math (reads_dollar_math): "$$" up to the next "$$"; "$" before
// anything but white space or a digit, up to the next unescaped "$", which
// must follow no white space and precede no digit. Where the flavour reads
// them (reads_backslash_math), also "\\(" up to the next "\\)" and "\\["
// up to the next "\\]". Math never leaves its paragraph. Searches are
// remembered, so any number of unclosed openers cost linear time.
class MathSpans {
public:
    explicit MathSpans(std::string_view text)
        : text_(text), on_(reads_dollar_math()), backslash_(on_ && reads_backslash_math()) {}
    // At "$" (or "\\" when backslash math is read): the offset past the
    // math starting there, or npos.
    size_t span_end(size_t at);
    bool reads_backslash() const { return backslash_; }

private:
    struct Search {
        size_t from = std::string_view::npos;
        size_t found = std::string_view::npos;
        bool holds(size_t at) const {
            return from != std::string_view::npos && at >= from &&
                   (found == std::string_view::npos || at <= found);
        }
    };
    // The line feed that ends the paragraph holding `at`, or the text's end.
    size_t paragraph_end(size_t at);

    size_t backslash_span_end(size_t at);

    std::string_view text_;
    bool on_;
    bool backslash_;
    Search display_;
    Search inline_;
    Search paragraph_;
    Search backslash_inline_;   // the next "\\)"
    Search backslash_display_;  // the next "\\]"
};

// The text's code as one walk for passes that look at candidates in text
// order: code blocks (see CodeMap), code spans and math where the
// conversion reads it. Backtick runs and dollars are paired once, up to the
// last offset asked, so a whole walk stays linear.
class CodeCursor {
public:
    explicit CodeCursor(std::string_view text)
        : text_(text), blocks_(text), spans_(text), math_(text) {}
    // For offsets asked in increasing order: npos when `at` lies in ordinary
    // text, else the offset past the code block, code span or math holding it.
    size_t code_end(size_t at);

private:
    std::string_view text_;
    CodeMap blocks_;
    CodeSpanFinder spans_;
    MathSpans math_;
    size_t classified_ = 0;  // the code spans and math before this offset are known
    size_t last_start_ = 0;  // the last of them
    size_t last_end_ = 0;
    // The first "`" or "$" at or after classified_ once found (npos: none
    // left); looked for again only when classified_ has passed it.
    size_t next_opener_ = 0;
    bool next_opener_known_ = false;
};

// Inline text that passes adding markup copy whole, since the parser reads it
// as written: escaped characters, code spans (an unclosed run of backticks
// too, so that nothing runs through it), math, angle autolinks, HTML tags and
// comments, link destinations with their titles, and bare URLs.
class InlineRegions {
public:
    explicit InlineRegions(std::string_view text)
        : text_(text), spans_(text), tags_(text), destinations_(text), math_(text) {}
    // Whether a region may start with the character.
    static bool may_start(char c) {
        return c == '\\' || c == '`' || c == '<' || c == ']' || c == ':' || c == '$';
    }
    // The offset past the region starting at `at` on the line that ends at
    // `line_end`, or npos when none starts there.
    size_t end(size_t at, size_t line_end);

private:
    std::string_view text_;
    CodeSpanFinder spans_;
    HtmlTagScanner tags_;
    LinkDestinations destinations_;
    MathSpans math_;
};

// A backslash followed by ASCII punctuation: an escaped character.
bool is_escape(std::string_view text, size_t at);

// The first `needle` at or after `from`, or npos. For needles of several
// characters whose first one is everywhere ("<table" in markup) this is
// faster than string_view::find, which stops at each "<".
inline size_t find_text(std::string_view text, std::string_view needle, size_t from = 0) {
    if (from > text.size()) return std::string_view::npos;
    if (needle.empty()) return from;
    if (needle.size() == 1) return text.find(needle.front(), from);
    // Also keeps an empty view's null data away from memmem.
    if (text.size() - from < needle.size()) return std::string_view::npos;
    const void *found =
        memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
    return found == nullptr ? std::string_view::npos
                            : static_cast<size_t>(static_cast<const char *>(found) - text.data());
}

// Whether `part` occurs in `text`. The library's search looks for the
// first character and compares from there, which suits the quick tests'
// needles ("[[", "{:") far better than memmem, which reads a two-byte
// needle a byte at a time.
inline bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The same for a needle whose first character is rare in prose ("^[", "++",
// "![", ":::"): looking for that character alone is many times faster than
// a search for the whole needle, which starts over at every byte.
inline size_t find_rare(std::string_view text, std::string_view needle, size_t from = 0) {
    if (needle.empty()) return from <= text.size() ? from : std::string_view::npos;
    for (size_t at = text.find(needle.front(), from); at != std::string_view::npos;
         at = text.find(needle.front(), at + 1)) {
        if (text.substr(at, needle.size()) == needle) return at;
    }
    return std::string_view::npos;
}

// Whether the needle (see find_rare) occurs outside fenced code blocks and
// code spans: the quick test of a pass that leaves code alone and whose
// syntax is often shown in code samples.
bool occurs_outside_code(std::string_view text, std::string_view needle);

// The text begins with `prefix` at `at`.
inline bool starts_with_at(std::string_view text, size_t at, std::string_view prefix) {
    return at <= text.size() && text.substr(at).starts_with(prefix);
}

}  // namespace druvo
