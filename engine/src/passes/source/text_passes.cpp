// The pipeline's own passes over the Markdown source. Each copies the text
// into a new string, rewriting only its construct; code is copied unchanged
// (fenced and indented code, code spans), and so are HTML tags where a pass
// would otherwise reach into attribute values. Running out of memory makes a
// pass give up and the pipeline keep the text it had.
#include "passes/source/text_passes.h"

#include <algorithm>
#include <array>
#include <new>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "passes/source/autolink_fixups.h"
#include "passes/source/verbatim_lines.h"
#include "base/skip_regions.h"
#include "base/text_edit.h"

namespace druvo {
namespace {

constexpr size_t npos = std::string_view::npos;

// ---- Autolinks ---------------------------------------------------------------

// Raw HTML elements whose content is not linked: links (no link inside a
// link) and code.
constexpr std::string_view kOpaqueElements[] = {"a", "code", "pre", "script", "style"};

// The name of the start tag at `at` ("<name ..."), lower-cased; empty for
// end tags, comments and declarations.
std::string start_tag_name(std::string_view text, size_t at) {
    std::string name;
    for (size_t i = at + 1; i < text.size() && (is_ascii_alnum(text[i]) || text[i] == '-'); ++i) {
        name.push_back(ascii_lower(text[i]));
    }
    return name;
}

// Offset just past "</name ...>" at or after `from`; the text's size when
// the element is never closed.
size_t element_end(std::string_view text, size_t from, std::string_view name) {
    size_t i = from;
    while ((i = text.find("</", i)) != npos) {
        const size_t name_start = i + 2;
        if (name_start + name.size() <= text.size() &&
            ascii_iequals(text.substr(name_start, name.size()), name)) {
            const size_t after = name_start + name.size();
            if (after >= text.size() || text[after] == '>' || is_space_or_newline(text[after])) {
                const size_t close = text.find('>', after);
                return close == npos ? text.size() : close + 1;
            }
        }
        i = name_start;
    }
    return text.size();
}

// "http://" or "https://" at `at`: its length; 0 otherwise.
size_t web_scheme_length(std::string_view text, size_t at) {
    if (starts_with_at(text, at, "https://")) return 8;
    if (starts_with_at(text, at, "http://")) return 7;
    return 0;
}

bool starts_with_scheme(std::string_view text, size_t at) {
    return web_scheme_length(text, at) != 0 || starts_with_at(text, at, "mailto:");
}

bool is_ascii_punctuation(char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
           (c >= '{' && c <= '~');
}

// An address is written into a link with every ASCII punctuation character
// but "/" escaped, so that the link reads back as exactly the address: no
// emphasis, strikethrough, entity, code span, bracket or smart quote in it.
void append_literally(std::string &out, std::string_view address) {
    for (char c : address) {
        if (c != '/' && is_ascii_punctuation(c)) out += '\\';
        out += c;
    }
}

// A host as GFM accepts it after "://": a letter, digit or non-ASCII
// character first, then those, "-", "_" and dots; no "_" in its last two
// labels (host names have none there).
bool has_gfm_host(std::string_view text, size_t at, size_t limit) {
    auto is_host_char = [](char c) {
        return is_ascii_alnum(c) || static_cast<unsigned char>(c) >= 0x80;
    };
    if (at >= limit || !is_host_char(text[at])) return false;
    size_t underscores_in_last = 0;
    size_t underscores_in_previous = 0;
    for (size_t i = at; i < limit; ++i) {
        const char c = text[i];
        if (c == '_') {
            ++underscores_in_last;
        } else if (c == '.') {
            underscores_in_previous = underscores_in_last;
            underscores_in_last = 0;
        } else if (!is_host_char(c) && c != '-') {
            break;
        }
    }
    return underscores_in_last == 0 && underscores_in_previous == 0;
}

// Where GFM ends an address that runs to `end`: trailing "?", "!", ".",
// ",", ":", "*", "_", "~" and quotes belong to the sentence, and so do a
// ";" (with the entity it closes, as in "&amp;") and a ")" that the
// address does not open.
size_t trim_address_end(std::string_view text, size_t start, size_t end) {
    size_t opening = 0;
    size_t closing = 0;
    for (size_t i = start; i < end; ++i) {
        opening += text[i] == '(' ? 1 : 0;
        closing += text[i] == ')' ? 1 : 0;
    }
    while (end > start) {
        const char c = text[end - 1];
        if (c == ')') {
            if (closing <= opening) break;
            --closing;
            --end;
        } else if (std::string_view("?!.,:*_~'\"").find(c) != npos) {
            --end;
        } else if (c == ';') {
            size_t name = end - 1;
            while (name > start && is_ascii_alpha(text[name - 1])) --name;
            const bool entity = name < end - 1 && name > start && text[name - 1] == '&';
            end = entity ? name - 1 : end - 1;
        } else {
            break;
        }
    }
    return end;
}

// "#" to "######" then a blank or the end, after up to three spaces.
bool is_atx_heading(std::string_view line) {
    const size_t indent = leading_blanks(line);
    const size_t hashes = indent < line.size() ? run_length(line, indent, '#') : 0;
    if (hashes == 0 || hashes > 6) return false;
    return indent + hashes == line.size() || is_blank(line[indent + hashes]);
}

class AutolinkScanner {
public:
    AutolinkScanner(std::string_view text, bool tables)
        : text_(text),
          edit_(text),
          spans_(text),
          tags_(text),
          code_(text),
          math_(text),
          track_tables_(tables && text.find('|') != npos) {}

    // The text with its links written out, or nothing when it has none.
    PassResult run() {
        size_t i = 0;
        while (i < text_.size()) {
            if (i == 0 || text_[i - 1] == '\n') {
                const size_t next = line_start(i);
                if (next != i) {
                    i = floor_ = next;
                    continue;
                }
            }
            const size_t plain = plain_run_end(i);
            if (plain != i) {
                i = plain;
                continue;
            }
            i = floor_ = step(i);
        }
        return edit_.finish();
    }

private:
    // Characters that `step` only passes over come in runs, skipped at once:
    // all but the starts of escapes, code spans, tags, Liquid tags, brackets,
    // addresses ("http://", "mailto:"), "@" (of an e-mail address) and lines.
    size_t plain_run_end(size_t i) const {
        // Characters that may end a run; most text has none of them.
        static constexpr ByteSet kStops("\\`<{[]\n@hm$");
        while (i < text_.size()) {
            const char c = text_[i];
            if (!kStops.has(c)) {
                ++i;
                continue;
            }
            if ((c == 'h' || c == 'm') && !starts_with_scheme(text_, i)) {
                ++i;
                continue;
            }
            break;
        }
        return i;
    }

    // Whole lines that are code (see CodeMap), or reference definitions are
    // passed over; a blank line ends any open link text. Returns `at` when
    // the line is text.
    size_t line_start(size_t at) {
        if (const size_t end = code_.block_end(at); end != npos) return passed_over(end);
        // A line starting with none of these is plain text: no need to read
        // it whole.
        const char first = text_[at];
        if (std::string_view(" \t[#\n\r>").find(first) == npos) {
            note_text_line(at, false);
            return at;
        }
        const Line whole = line_at(text_, at);
        const std::string_view line = whole.content;
        if (is_blank_line(line)) {
            bracket_depth_ = 0;
            in_paragraph_ = false;
            in_table_ = false;
            return at;
        }
        if (const size_t end = definition_end(whole); end != npos) return passed_over(end);
        note_text_line(at, is_atx_heading(line));
        return at;
    }

    size_t passed_over(size_t end) {
        in_paragraph_ = false;
        in_table_ = false;
        return end;
    }

    // A line of text: it continues a paragraph (unless a heading), and when
    // tables matter, it may be a table's header, delimiter row or row.
    void note_text_line(size_t at, bool heading) {
        in_paragraph_ = !heading;
        if (!track_tables_) return;
        if (!in_table_) {
            const Line line = line_at(text_, at);
            in_table_ = line.content.find('|') != npos && line.end() < text_.size() &&
                        is_table_delimiter_row(line_at(text_, line.end()).content);
        }
    }

    // A reference definition ("[label]:") is passed over with its
    // destination on the next line when nothing follows the colon, and with
    // a title line after it that starts with a quote or "(". Footnote
    // definitions ("[^note]:") are one line. npos when the line is none.
    size_t definition_end(const Line &line) const {
        const std::string_view content = line.content;
        const size_t indent = leading_blanks(content);
        if (indent >= content.size() || content[indent] != '[') return npos;
        const size_t colon = content.find("]:", indent + 1);
        if (colon == npos) return npos;
        size_t end = line.end();
        if (starts_with_at(content, indent, "[^")) return end;
        auto next_line = [&](size_t from) {
            return from < text_.size() ? line_at(text_, from).content : std::string_view{};
        };
        if (is_blank_line(content.substr(colon + 2))) {
            if (is_blank_line(next_line(end))) return end;
            end = line_at(text_, end).end();
        }
        const std::string_view title = next_line(end);
        const size_t first = leading_blanks(title);
        if (first < title.size() && std::string_view("\"'(").find(title[first]) != npos) {
            end = line_at(text_, end).end();
        }
        return end;
    }

    size_t step(size_t i) {
        const char c = text_[i];
        if (c == '\\') {
            if (const size_t end = math_.span_end(i); end != npos) return end;
            if (is_escape(text_, i)) return i + 2;
        }
        if (c == '`') {
            // A code span is passed over whole; an unclosed run of backticks stays text.
            const size_t end = spans_.span_end(i);
            return end == npos ? i + run_length(text_, i, '`') : end;
        }
        if (c == '<') return angle_bracket(i);
        if (c == '$') {
            const size_t end = math_.span_end(i);
            return end == npos ? i + 1 : end;
        }
        if (c == '{' && starts_with_at(text_, i, "{%")) {
            // Searched again only once the last "%}" found lies behind.
            if (liquid_close_ != npos && liquid_close_ < i + 2) liquid_close_ = text_.find("%}", i + 2);
            return liquid_close_ == npos ? i + 2 : liquid_close_ + 2;
        }
        if (c == '[') {
            ++bracket_depth_;
        } else if (c == ']' && bracket_depth_ > 0) {
            --bracket_depth_;
            if (starts_with_at(text_, i, "](")) return destination(i);
        } else if (bracket_depth_ == 0) {
            if (c == '@') return mail_address(i);
            if (web_scheme_length(text_, i) != 0) return web_address(i);
            if (starts_with_at(text_, i, "mailto:")) return mailto_address(i);
        }
        return i + 1;
    }

    // "](" starts a destination: passed over through its balanced ")".
    size_t destination(size_t i) {
        size_t depth = 0;
        size_t j = i + 1;
        for (; j < text_.size(); ++j) {
            const char c = text_[j];
            if (c == '\\' && is_escape(text_, j)) {
                ++j;
                continue;
            }
            if (c == '(') ++depth;
            if (c == ')' && --depth == 0) {
                ++j;
                break;
            }
            if (c == '\n' && j + 1 < text_.size() && text_[j + 1] == '\n') break;
        }
        return j;
    }

    size_t angle_bracket(size_t i) {
        // "<https://...>" and "<me@example.com>": the parser links them itself.
        if (const size_t end = angle_autolink_end(text_, i); end != npos) return end;
        if (starts_with_at(text_, i, "<!--")) return html_comment_end(text_, i);
        size_t end = tags_.tag_end(i);
        if (end == npos) {
            // No tag (or one never closed), so it hides nothing after it.
            return i + 1;
        }
        const std::string name = start_tag_name(text_, i);
        for (std::string_view opaque : kOpaqueElements) {
            if (name == opaque && text_[end - 1] == '>' && text_[end - 2] != '/') {
                end = element_end(text_, end, opaque);
                break;
            }
        }
        return end;
    }

    // An address runs up to white space, a control character or "<", and in
    // a table row up to the "|" that ends its cell.
    size_t address_run_end(size_t at) const {
        size_t end = at;
        while (end < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[end]);
            if (c <= ' ' || c == 0x7f || c == '<') break;
            if (c == '|' && in_table_) {
                if (text_[end - 1] == '\\') --end;
                break;
            }
            ++end;
        }
        return end;
    }

    bool after_bracket(size_t i) const {
        return i > 0 && (text_[i - 1] == '(' || text_[i - 1] == '[');
    }

    size_t web_address(size_t i) {
        // After a letter, "http" ends another scheme's name ("xhttps://").
        if (i > 0 && is_ascii_alpha(text_[i - 1])) return i + 1;
        const size_t raw_end = address_run_end(i);
        if (after_bracket(i)) return raw_end;
        const size_t host = i + web_scheme_length(text_, i);
        if (!has_gfm_host(text_, host, raw_end)) return i + 1;
        // The host's first character is a letter or digit, which no trimming drops.
        const size_t end = trim_address_end(text_, i, raw_end);
        const std::string_view address = text_.substr(i, end - i);
        link(i, end, address, "", address);
        return end;
    }

    // "mailto:" directly followed by an e-mail address.
    size_t mailto_address(size_t i) {
        if (i > 0 && is_ascii_alnum(text_[i - 1])) return i + 1;
        const size_t local = i + 7;
        size_t at = local;
        while (at < text_.size() && is_mail_local_part_char(text_[at])) ++at;
        if (at >= text_.size() || text_[at] != '@') return i + 1;
        const MailAddress address = gfm_mail_address(text_, at, local);
        if (!address.found() || address.start != local) return i + 1;
        if (after_bracket(i)) return address.end;
        const std::string_view written = text_.substr(i, address.end - i);
        link(i, address.end, written, "", written);
        return address.end;
    }

    // At "@": the address around it, unless we refuse it.
    size_t mail_address(size_t at) {
        const MailAddress address = gfm_mail_address(text_, at, floor_);
        if (!address.found()) return at + 1;
        const std::string_view written = text_.substr(address.start, address.end - address.start);
        const char before = address.start > 0 ? text_[address.start - 1] : '\0';
        const char after = address.end < text_.size() ? text_[address.end] : '\0';
        if (refuses_mail_address(before, written, after)) return at + 1;
        link(address.start, address.end, written, "mailto:", written);
        return address.end;
    }

    // [from, to) becomes the link "[text](scheme target)".
    void link(size_t from, size_t to, std::string_view text, std::string_view scheme,
              std::string_view target) {
        std::string written;
        written.reserve(2 * (text.size() + target.size()) + scheme.size() + 4);
        written += '[';
        append_literally(written, text);
        written += "](";
        written += scheme;
        append_literally(written, target);
        written += ')';
        edit_.replace(from, to, written);
    }

    std::string_view text_;
    TextEdit edit_;
    CodeSpanFinder spans_;
    HtmlTagScanner tags_;
    CodeMap code_;
    MathSpans math_;
    const bool track_tables_;
    size_t bracket_depth_ = 0;
    size_t liquid_close_ = 0;  // the next "%}"; npos once there is none
    // Where the last construct passed over ends: an e-mail address's local
    // part starts no earlier.
    size_t floor_ = 0;
    bool in_paragraph_ = false;  // the last line was paragraph text
    bool in_table_ = false;      // the current line belongs to a table
};

// ---- Alphabetic lists -----------------------------------------------------------

struct AlphaItem {
    std::string_view indent;
    char letter = 0;
    std::string_view rest;  // after the letter, the dot and one blank
};

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

bool parse_alpha_item(std::string_view line, AlphaItem &item) {
    const size_t indent = leading_blanks(line);
    if (indent + 1 >= line.size() || !is_ascii_alpha(line[indent]) || line[indent + 1] != '.') {
        return false;
    }
    const size_t after = indent + 2;
    if (after < line.size() && !is_blank(line[after])) return false;
    // A capital and a dot is as often an initial ("B. Russell"): as an item
    // it takes a tab or two spaces after the dot.
    if (is_upper(line[indent]) && !starts_with_at(line, after, "\t") &&
        !(after + 1 < line.size() && is_blank(line[after + 1]))) {
        return false;
    }
    item.indent = line.substr(0, indent);
    item.letter = line[indent];
    item.rest = after < line.size() ? line.substr(after + 1) : std::string_view{};
    return true;
}

// The letter that goes on with a list after `c`; none after "z": the
// browser counts on to "aa", so an "a." there starts a list of its own.
char next_letter(char c) {
    if (c == 'z' || c == 'Z') return 0;
    return static_cast<char>(c + 1);
}

// The number whose alphabetic counter shows the letter ("c" is 3).
unsigned long letter_number(char c) { return static_cast<unsigned long>(ascii_lower(c) - 'a' + 1); }

struct AlphaList {
    size_t indent = 0;
    bool upper = false;
    char expected = 0;
    unsigned long number = 0;
    size_t source_indent = 0;  // the indent its first item was written with
};

// "1." followed by a blank or the end, after the indent.
bool starts_with_one_dot(std::string_view line) {
    const size_t indent = leading_blanks(line);
    if (!starts_with_at(line, indent, "1.")) return false;
    return indent + 2 == line.size() || is_blank(line[indent + 2]);
}

// Whether a line may start with a letter and a dot followed by a blank or
// the line's end: a look at each dot, so that text without one is not
// read line by line.
bool may_hold_alpha_items(std::string_view text) {
    for (size_t dot = text.find('.', 1); dot != npos; dot = text.find('.', dot + 1)) {
        if (!is_ascii_alpha(text[dot - 1])) continue;
        if (dot >= 2 && !is_blank(text[dot - 2]) && text[dot - 2] != '\n' &&
            text[dot - 2] != '\r') {
            continue;
        }
        if (dot + 1 == text.size() || is_blank(text[dot + 1]) || text[dot + 1] == '\n' ||
            text[dot + 1] == '\r') {
            return true;
        }
    }
    return false;
}

PassResult alpha_lists(std::string_view text, NestedListFacts &facts) {
    TextEdit edit(text);
    std::string out;  // an item line as it is written
    // Lists nest by indent: the innermost is the last.
    std::vector<AlphaList> lists;
    size_t blank_lines = 0;
    // The parser's reading of each line: code, and the list items a line
    // goes on lazily with.
    BlockScanner blocks;
    std::string item_blanks;  // the indent written for a lazy item
    LineReader reader(text, false);
    Line line;
    auto write_item = [&](const AlphaItem &item, AlphaList &list) {
        out += item.indent;
        out += std::to_string(list.number);
        out += ". ";
        out += item.rest;
        ++list.number;
        list.expected = next_letter(list.expected);
    };
    // The line before was text that a new list would interrupt.
    bool after_text = false;
    // Like the parser's numbered lists, a list that interrupts a paragraph
    // starts at its first letter: "z. B." in a sentence is no item. Within
    // a lettered list, its items and their nested lists go on as before.
    auto may_start_list = [&](char letter) {
        return !after_text || letter == 'a' || letter == 'A' || !lists.empty();
    };
    while (reader.next(line)) {
        const std::string_view content = line.content;
        const bool was_in_fence = blocks.in_fence();
        const BlockKind kind = blocks.feed(content);
        const bool keep = is_code_kind(kind);
        // Inside code (fenced, indented) nothing is rewritten and the lists
        // wait; a line opening fenced code, or an HTML block, ends them as
        // text does, but is no item either.
        const bool opens_fence = kind == BlockKind::fence && !was_in_fence;
        const bool html = kind == BlockKind::raw_html || kind == BlockKind::html_block;
        if (keep && !opens_fence && !html) {
            after_text = false;
            continue;
        }
        AlphaItem item;
        bool is_item = !keep && parse_alpha_item(content, item) && may_start_list(item.letter);
        after_text = !keep && !is_blank_line(content);
        // A line the parser reads as going on with the paragraph of a list
        // item, indented less than the item's content: as an item, it
        // nests in that item, written at its content column, since less
        // indented its marker would end the outer list or, under a nested
        // item, open indented code. In a quote, or past items nested
        // deeper than any list an author writes, it stays the paragraph's
        // text: no line grows by more than a few columns.
        const bool lazy = !keep && blocks.lazy();
        const size_t source_indent = is_item ? indent_width(item.indent) : 0;
        if (is_item && lazy) {
            const size_t column = blocks.lazy_item_target_column();
            if (column == std::string_view::npos) {
                is_item = false;
            } else {
                item_blanks.assign(column, ' ');
                item.indent = item_blanks;
            }
        } else if (is_item && !lists.empty()) {
            // The next item of a list moved so, written as its first item
            // was, goes on with it where it was moved (after a blank line
            // the parser would end the outer item there).
            const AlphaList &current = lists.back();
            if (current.source_indent != current.indent && current.source_indent == source_indent &&
                current.upper == is_upper(item.letter) && current.expected == item.letter) {
                item_blanks.assign(current.indent, ' ');
                item.indent = item_blanks;
            }
        }
        if (is_item) {
            const size_t indent = indent_width(item.indent);
            const bool upper = is_upper(item.letter);
            if (!lists.empty()) {
                const AlphaList &current = lists.back();
                if (indent > current.indent && upper == current.upper &&
                    item.letter == current.expected) {
                    (blank_lines == 0 ? facts.alpha_nested_without_gap
                                      : facts.alpha_nested_after_gap) = true;
                }
            }
            while (!lists.empty() && lists.back().indent > indent) lists.pop_back();
            out.clear();
            if (!lists.empty() && lists.back().indent == indent && lists.back().upper == upper &&
                lists.back().expected == item.letter) {
                write_item(item, lists.back());
            } else {
                if (!lists.empty() && lists.back().indent == indent) lists.pop_back();
                out += item.indent;
                out += upper ? "<!-- druvo-alpha-list-upper -->" : "<!-- druvo-alpha-list-lower -->";
                out += "\n\n";
                // Numbered from its first letter, the list shows the letters as
                // written; it follows a blank line, so it starts at any number.
                lists.push_back(AlphaList{indent, upper, item.letter, letter_number(item.letter),
                                          source_indent});
                write_item(item, lists.back());
            }
            edit.replace(line.start, line.start + content.size(), out);
            blank_lines = 0;
            continue;
        }
        if (!lists.empty()) {
            if (is_blank_line(content)) {
                if (++blank_lines >= 2) lists.clear();
            } else if (lazy) {
                // Goes on with the paragraph of the last item.
                blank_lines = 0;
            } else {
                const size_t indent = indent_width(content.substr(0, leading_blanks(content)));
                while (!lists.empty() && lists.back().indent >= indent) lists.pop_back();
                if (lists.empty()) {
                    // A numbered list right after the alphabetic one stays separate.
                    if (!keep && blank_lines > 0 && starts_with_one_dot(content)) {
                        edit.replace(line.start, line.start, "\n\n \n\n");
                    }
                }
                blank_lines = 0;
            }
        }
    }
    return edit.finish();
}

// ---- Tables: column spans and captions --------------------------------------------

std::string with_newline(std::string_view text) {
    std::string copy(text);
    if (copy.empty() || (copy.back() != '\n' && copy.back() != '\r')) copy.push_back('\n');
    return copy;
}

// The blanks and quote markers a table row stands behind.
std::string_view container_prefix(std::string_view line) {
    return line.substr(0, std::min(line.find_first_not_of(" \t>"), line.size()));
}

// A delimiter row: pipes, dashes, colons and blanks, with a dash and a
// pipe, in a quote or not.
bool is_delimiter_row(std::string_view line) {
    line.remove_prefix(container_prefix(line).size());
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return is_table_delimiter_row(line);
}

// "||" and longer runs in a table row: each further "|" becomes an empty
// cell holding the merge marker. Escaped pipes and code spans are kept.
std::string merge_marked_row(std::string_view line) {
    std::string out;
    CodeSpanFinder spans(line);
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == '\\' && is_escape(line, i)) {
            out.append(line.substr(i, 2));
            i += 2;
        } else if (c == '`') {
            const size_t end = spans.span_end(i);
            const size_t to = end == npos ? i + run_length(line, i, '`') : end;
            out.append(line.substr(i, to - i));
            i = to;
        } else if (c == '|') {
            const size_t run = run_length(line, i, '|');
            out.push_back('|');
            for (size_t k = 1; k < run; ++k) out += " << |";
            i += run;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

size_t start_of_line(std::string_view text, size_t at) {
    const size_t newline = at == 0 ? npos : text.rfind('\n', at - 1);
    return newline == npos ? 0 : newline + 1;
}

// Merged cells need a "||" in a block of lines with pipes that holds a
// delimiter row: without one the pass has nothing to do. Each block is
// looked at once, however many "||" it holds. Texts with CRs, which may
// end lines on their own, always go through the pass.
bool may_hold_merged_cells(std::string_view text) {
    if (text.find('\r') != npos) return text.find("||") != npos;
    size_t block_end = 0;  // blocks before this offset were looked at
    for (size_t at = text.find("||"); at != npos; at = text.find("||", at + 1)) {
        if (at < block_end) continue;
        size_t start = start_of_line(text, at);
        while (start > 0) {
            const size_t previous = start_of_line(text, start - 1);
            if (text.substr(previous, start - previous).find('|') == npos) break;
            start = previous;
        }
        size_t line = start;
        while (line < text.size()) {
            const Line whole = line_at(text, line);
            if (whole.content.find('|') == npos) break;
            if (is_delimiter_row(whole.content)) return true;
            line = whole.end();
        }
        block_end = line;
    }
    return false;
}

// A header of several rows needs a delimiter row with two lines holding
// pipes right above it.
bool may_hold_header_rows(std::string_view text) {
    if (text.find('\r') != npos) return text.find('|') != npos;
    for (size_t pipe = text.find('|'); pipe != npos;) {
        const size_t start = start_of_line(text, pipe);
        const Line line = line_at(text, start);
        if (start > 0 && is_delimiter_row(line.content)) {
            const size_t header = start_of_line(text, start - 1);
            if (header > 0 && text.substr(header, start - header).find('|') != npos) {
                const size_t above = start_of_line(text, header - 1);
                if (text.substr(above, header - above).find('|') != npos) return true;
            }
        }
        pipe = text.find('|', line.end());
    }
    return false;
}

// The cells of a row: its unescaped pipes, less the outer ones.
size_t row_cell_count(std::string_view line) {
    std::string_view row = line.substr(container_prefix(line).size());
    while (!row.empty() && (is_blank(row.back()) || row.back() == '\r')) row.remove_suffix(1);
    if (row.empty()) return 0;
    size_t pipes = 0;
    bool closing_pipe = false;
    for (size_t i = 0; i < row.size(); ++i) {
        if (row[i] == '\\' && is_escape(row, i)) {
            ++i;
        } else if (row[i] == '|') {
            ++pipes;
            closing_pipe = i > 0 && i + 1 == row.size();
        }
    }
    return pipes + 1 - (row.front() == '|' ? 1 : 0) - (closing_pipe ? 1 : 0);
}

// How many rows above the header row belong to the header too (a
// MultiMarkdown header of several rows, which the parser would read as a
// paragraph): rows that start with a pipe, stand behind the same prefix as
// the header and delimiter rows, and have as many cells as the delimiter
// row. Indented rows outside quotes are left alone: they may be code.
size_t extra_header_rows(const std::vector<std::string> &rows, size_t delimiter) {
    if (delimiter < 2) return 0;
    const std::string_view prefix = container_prefix(rows[delimiter - 1]);
    if (prefix.find('>') == npos && indent_width(prefix) > 3) return 0;
    if (container_prefix(rows[delimiter]) != prefix) return 0;
    const size_t cells = row_cell_count(rows[delimiter]);
    auto belongs = [&](std::string_view row) {
        return container_prefix(row) == prefix && row.size() > prefix.size() &&
               row[prefix.size()] == '|' && !is_delimiter_row(row) && row_cell_count(row) == cells;
    };
    if (!belongs(rows[delimiter - 1])) return 0;
    size_t extra = 0;
    for (size_t k = delimiter - 1; k > 0 && belongs(rows[k - 1]); --k) ++extra;
    return extra;
}

std::string table_colspans(std::string_view input) {
    const std::string text = with_newline(input);
    std::vector<Line> lines;
    std::vector<bool> code;
    {
        LineReader reader(text);
        VerbatimLines verbatim;
        Line line;
        while (reader.next(line)) {
            lines.push_back(line);
            code.push_back(verbatim.verbatim(line.content));
        }
    }
    std::string out = take_spare_buffer(text.size() + text.size() / 8);
    for (size_t i = 0; i < lines.size();) {
        if (code[i] || lines[i].content.find('|') == npos) {
            out += lines[i].content;
            out += lines[i].ending;
            ++i;
            continue;
        }
        // Only rows of real tables (a block of pipe lines with a delimiter
        // row) are rewritten, so that "||" in prose stays as written.
        size_t end = i;
        size_t delimiter = npos;
        while (end < lines.size() && !code[end] && lines[end].content.find('|') != npos) {
            if (delimiter == npos && is_delimiter_row(lines[end].content)) delimiter = end - i;
            ++end;
        }
        std::vector<std::string> rows;
        for (size_t k = i; k < end; ++k) {
            const std::string_view content = lines[k].content;
            rows.emplace_back(delimiter != npos && content.find("||") != npos
                                  ? merge_marked_row(content)
                                  : std::string(content));
        }
        const size_t extra = delimiter == npos ? 0 : extra_header_rows(rows, delimiter);
        // A header of several rows: its first row stays above the delimiter
        // row, the others follow it, and a marker line before the table
        // tells the table pass how many rows after the first are header
        // rows too.
        std::vector<size_t> order;
        const size_t first_header = extra > 0 ? delimiter - 1 - extra : npos;
        for (size_t k = 0; k < rows.size(); ++k) {
            if (extra > 0 && k > first_header && k <= delimiter) {
                if (k == first_header + 1) order.push_back(delimiter);
                if (k == delimiter) continue;
            }
            order.push_back(k);
        }
        for (size_t k : order) {
            if (k == first_header) {
                out += container_prefix(rows[k]);
                out += header_rows_marker;
                out += std::to_string(extra);
                out += "-->";
                out += lines[i + k].ending;
            }
            out += rows[k];
            out += lines[i + k].ending;
        }
        i = end;
    }
    return out;
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (is_blank(text.front()))) text.remove_prefix(1);
    while (!text.empty() && (is_blank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

bool is_table_line(std::string_view line) { return line.find('|') != npos; }

// The caption with its attribute block ("{#id .class}" ending the line).
void write_caption(std::string &out, std::string_view caption_text) {
    std::string_view caption = trim_blanks(caption_text);
    std::string_view attributes;
    if (!caption.empty() && caption.back() == '}') {
        const size_t open = caption.rfind('{');
        if (open != npos && open + 1 < caption.size() &&
            (caption[open + 1] == '#' || caption[open + 1] == '.' || caption[open + 1] == ':')) {
            attributes = caption.substr(open);
            caption = trim_blanks(caption.substr(0, open));
        }
    }
    out += "\n[";
    out += caption;
    out += ']';
    if (!attributes.empty()) {
        out += ' ';
        out += attributes;
    }
    out += '\n';
}

bool starts_with_table_prefix(std::string_view text) {
    return text.starts_with("Table:") || text.starts_with("table:");
}

// ": caption" after at most two spaces.
bool is_colon_caption(std::string_view line) {
    size_t spaces = 0;
    while (spaces < line.size() && spaces < 3 && line[spaces] == ' ') ++spaces;
    if (spaces > 2) return false;
    return spaces + 1 < line.size() && line[spaces] == ':' && is_blank(line[spaces + 1]);
}

bool starts_with_pipe(std::string_view line) {
    const size_t indent = leading_blanks(line);
    return indent < line.size() && line[indent] == '|';
}

// The marker line the column-span pass puts before a table whose header has
// several rows: the table still follows.
bool is_header_rows_marker(std::string_view line) {
    return line.substr(leading_blanks(line)).starts_with(header_rows_marker);
}

// A line that is a caption in brackets and nothing else: "[Caption]",
// optionally followed by an attribute block ("{#id .class}").
bool is_bracket_caption(std::string_view line) {
    const std::string_view text = trim_blanks(line);
    // "[^note]" and "[!NOTE]" are a footnote and an alert marker.
    if (leading_blanks(line) > 3 || text.size() < 2 || text.front() != '[' || text[1] == '^' ||
        text[1] == '!') {
        return false;
    }
    const size_t close = text.find(']');
    if (close == npos) return false;
    const std::string_view rest = trim_blanks(text.substr(close + 1));
    if (rest.empty()) return true;
    return rest.size() >= 3 && rest.front() == '{' && rest.back() == '}' &&
           (rest[1] == '#' || rest[1] == '.' || rest[1] == ':');
}

// The quick test: a "Table:" caption, a ": caption" line, a "[caption]"
// line right under a line with a pipe, or blank lines after a line with a
// pipe other than one empty line (which the pass makes one line feed).
// Lone carriage returns, which end lines too, make it read the text whole.
bool may_hold_table_captions(std::string_view text) {
    if (text.find("Table:") != npos || text.find("table:") != npos) return true;
    if (text.find('\r') != npos) return true;
    for (size_t colon = text.find(':'); colon != npos; colon = text.find(':', colon + 1)) {
        size_t start = colon;
        while (start > 0 && colon - start < 3 && text[start - 1] == ' ') --start;
        const bool line_start = start == 0 || text[start - 1] == '\n';
        if (line_start && colon + 1 < text.size() && is_blank(text[colon + 1])) return true;
    }
    for (size_t pipe = text.find('|'); pipe != npos;) {
        const size_t end = text.find('\n', pipe);
        if (end == npos) break;
        const size_t following = end + 1;
        const size_t first = text.find_first_not_of(' ', following);
        if (first != npos && first - following <= 3 && text[first] == '[') return true;
        size_t past_blanks = following;
        while (past_blanks < text.size()) {
            const size_t line_end = std::min(text.find('\n', past_blanks), text.size());
            if (!is_blank_line(text.substr(past_blanks, line_end - past_blanks))) break;
            past_blanks = std::min(line_end + 1, text.size());
        }
        if (past_blanks > following && text.substr(following, past_blanks - following) != "\n") {
            return true;
        }
        pipe = text.find('|', following);
    }
    return false;
}

PassResult table_captions(std::string_view text) {
    TextEdit edit(text);
    LineReader reader(text);
    // Code and the author's HTML blocks hold no caption.
    CodeLines code_lines;
    Line line;
    // Whether a table line starting with "|" comes next, blank lines aside.
    auto table_follows = [&] {
        LineReader ahead = reader;
        CodeLines ahead_code = code_lines;
        Line next;
        while (ahead.next(next)) {
            if (ahead_code.is_code(next.content)) return false;
            if (is_blank_line(next.content) || is_header_rows_marker(next.content)) continue;
            return starts_with_pipe(next.content);
        }
        return false;
    };
    // Blank lines after a table are held: a caption drops them, anything
    // else finds them made one line feed.
    size_t held_from = npos;
    auto release_held = [&](size_t until) {
        if (held_from == npos) return;
        if (text.substr(held_from, until - held_from) != "\n") edit.replace(held_from, until, "\n");
        held_from = npos;
    };

    bool near_table = false;
    // The lines with pipes so far hold a delimiter row: they are a table.
    bool in_table = false;
    // The line before was a table row (not a caption, not a blank line).
    bool after_row = false;
    // The line before was text: a ": " line under it is its definition.
    bool after_text = false;
    while (reader.next(line)) {
        const std::string_view content = line.content;
        const bool code = code_lines.is_code(content);
        if (!code && is_blank_line(content) && near_table) {
            if (held_from == npos) held_from = line.start;
            in_table = after_row = after_text = false;
            continue;
        }
        bool caption = false;
        bool bracketed = false;
        std::string_view caption_text;
        if (!code) {
            const std::string_view trimmed = content.substr(leading_blanks(content));
            if (starts_with_table_prefix(trimmed)) {
                caption = true;
                caption_text = trimmed.substr(6);
            } else if (is_colon_caption(content) && !after_text && (near_table || table_follows())) {
                caption = true;
                caption_text = trimmed.substr(1);
            } else if (after_row && is_bracket_caption(content)) {
                // Right under the table the parser would read it as one
                // more row: set apart, it is the caption.
                caption = bracketed = true;
            }
        }
        if (caption) {
            std::string written;
            if (bracketed) {
                written = "\n" + std::string(trim_blanks(content)) + "\n";
            } else {
                write_caption(written, caption_text);
            }
            edit.replace(held_from == npos ? line.start : held_from, line.end(), written);
            held_from = npos;
            near_table = true;
            in_table = after_row = after_text = false;
            continue;
        }
        release_held(line.start);
        near_table = !code && is_table_line(content);
        in_table = near_table && (in_table || is_delimiter_row(content));
        after_row = in_table;
        after_text = !code && !near_table && !is_blank_line(content) &&
                     !is_header_rows_marker(content);
    }
    release_held(text.size());
    PassResult result = edit.finish();
    // A text that changed ends with a line feed.
    if (result && !result->empty() && result->back() != '\n' && result->back() != '\r') {
        result->push_back('\n');
    }
    return result;
}

// ---- Hashtags -----------------------------------------------------------------------

bool ends_hashtag(char c) {
    return c == '\0' || c == '\n' || c == '\r' || c == ' ' || c == '\t' || c == '!' ||
           c == ')' || c == ',' || c == '.' || c == ';' || c == ']';
}

std::string hashtags(std::string_view text, bool styled) {
    std::string out = take_spare_buffer(text.size() + text.size() / 4);
    CodeSpanFinder spans(text);
    HtmlTagScanner tags(text);
    CodeMap code(text);
    const std::string_view open =
        styled ? "<span class=\"ltstyledtag\">" : "<span class=\"lthashtag\">";
    size_t i = 0;
    while (i < text.size()) {
        if (i == 0 || text[i - 1] == '\n') {
            if (const size_t end = code.block_end(i); end != npos) {
                out.append(text.substr(i, end - i));
                i = end;
                continue;
            }
        }
        const char c = text[i];
        if (c == '`') {
            const size_t end = spans.span_end(i);
            const size_t to = end == npos ? i + run_length(text, i, '`') : end;
            out.append(text.substr(i, to - i));
            i = to;
            continue;
        }
        if (c == '<') {
            // Attribute values ("color: #fff") are not tags.
            size_t end = starts_with_at(text, i, "<!--") ? html_comment_end(text, i)
                                                         : tags.tag_end(i);
            if (end == npos) end = i + 1;
            out.append(text.substr(i, end - i));
            i = end;
            continue;
        }
        const bool boundary = i == 0 || text[i - 1] == ' ' || text[i - 1] == '\t' ||
                              text[i - 1] == '\n';
        if (c == '#' && boundary && i + 1 < text.size() && is_ascii_alnum(text[i + 1])) {
            size_t end = i + 1;
            while (end < text.size() && !ends_hashtag(text[end])) {
                if (text[end] == '#') {
                    ++end;
                    break;
                }
                ++end;
            }
            out += open;
            out.append(text.substr(i, end - i));
            out += "</span>";
            i = end;
            continue;
        }
        out.push_back(c);
        ++i;
    }
    return out;
}

// ---- Proofreader ----------------------------------------------------------------------

// The next `delimiter` after `from` outside code, or npos; a fenced block
// ends the search.
size_t find_closing(std::string_view text, size_t from, std::string_view delimiter,
                    CodeSpanFinder &spans) {
    size_t i = from;
    while (i < text.size()) {
        if (text[i] == '\n') {
            const size_t next = i + 1;
            const size_t newline = text.find('\n', next);
            std::string_view line = text.substr(next, (newline == npos ? text.size() : newline) - next);
            FenceTracker probe;
            if (probe.in_fence(line)) return npos;
        }
        if (text[i] == '`') {
            const size_t end = spans.span_end(i);
            i = end == npos ? i + run_length(text, i, '`') : end;
            continue;
        }
        if (starts_with_at(text, i, delimiter)) return i;
        ++i;
    }
    return npos;
}

std::string proofreader(std::string_view text) {
    std::string out = take_spare_buffer(text.size() + text.size() / 8);
    CodeSpanFinder spans(text);
    CodeMap code(text);
    size_t i = 0;
    while (i < text.size()) {
        if (i == 0 || text[i - 1] == '\n') {
            if (const size_t end = code.block_end(i); end != npos) {
                out.append(text.substr(i, end - i));
                i = end;
                continue;
            }
        }
        const char c = text[i];
        if (c == '`') {
            const size_t end = spans.span_end(i);
            const size_t to = end == npos ? i + run_length(text, i, '`') : end;
            out.append(text.substr(i, to - i));
            i = to;
            continue;
        }
        if (starts_with_at(text, i, "~~") || starts_with_at(text, i, "==")) {
            const std::string_view delimiter = text.substr(i, 2);
            const size_t close = find_closing(text, i + 2, delimiter, spans);
            if (close != npos) {
                const bool deletion = delimiter == "~~";
                out += deletion ? "{--" : "{==";
                out.append(text.substr(i + 2, close - i - 2));
                out += deletion ? "--}" : "==}";
                i = close + 2;
                continue;
            }
            out.append(delimiter);
            i += 2;
            continue;
        }
        out.push_back(c);
        ++i;
    }
    return out;
}

// ---- Liquid tags ------------------------------------------------------------------------

constexpr std::string_view kLiquidMarker = "DRUVO_LIQUID_TAG_";

// Indices continue after the `first_index` tags stored before. Tags in code
// (blocks, spans, math) are text the reader sees as written, and a tag does
// not run into code.
std::string liquid_tags(std::string_view text, size_t first_index,
                        std::vector<std::string> &tags) {
    std::string out = take_spare_buffer(text.size());
    CodeCursor code(text);
    size_t copied = 0;
    size_t close = 0;  // the next "%}" after the last opening, remembered
    // The next "`", "$" or line feed, remembered too: on a long line of
    // tags, looking for it afresh after each would read the line again.
    size_t special = 0;
    for (size_t open = find_text(text, "{%"); open != npos; open = find_text(text, "{%", open)) {
        if (const size_t end = code.code_end(open); end != npos) {
            open = end;
            continue;
        }
        if (close != npos && close < open + 2) close = find_text(text, "%}", open + 2);
        if (close == npos) break;
        // A tag that would end inside a code span or math, or hold a line
        // of a code block, is none; the search goes on from that code.
        size_t crossed = npos;
        if (special != npos && special < open + 2) special = text.find_first_of("`$\n", open + 2);
        size_t at = special;
        for (; at < close; at = text.find_first_of("`$\n", at + 1)) {
            const bool newline = text[at] == '\n';
            const size_t probe = newline ? at + 1 : at;
            const size_t end = code.code_end(probe);
            if (end == npos) continue;
            if (newline || end > close) {
                crossed = probe;
                break;
            }
            at = end - 1;
        }
        if (crossed != npos) {
            special = 0;
            open = crossed;
            continue;
        }
        special = at;
        out.append(text.substr(copied, open - copied));
        out += kLiquidMarker;
        out += std::to_string(first_index + tags.size());
        tags.emplace_back(text.substr(open, close + 2 - open));
        copied = open = close + 2;
    }
    out.append(text.substr(copied));
    return out;
}

// ---- Nested ordered sub-lists ---------------------------------------------------------------

enum class ItemKind { None, Ordered, Bullet };

// The kind of list item the line starts, its indent width and, for an
// ordered item, whether its number is 1.
ItemKind list_item_kind(std::string_view line, size_t &indent, bool &number_one) {
    const size_t blanks = leading_blanks(line);
    indent = indent_width(line.substr(0, blanks));
    size_t i = blanks;
    auto ends_marker = [&](size_t at) { return at == line.size() || is_blank(line[at]) || line[at] == '\r'; };
    if (i < line.size() && (line[i] == '*' || line[i] == '+' || line[i] == '-')) {
        return ends_marker(i + 1) ? ItemKind::Bullet : ItemKind::None;
    }
    const size_t digits_start = i;
    while (i < line.size() && is_ascii_digit(line[i])) ++i;
    if (i == digits_start || i >= line.size() || line[i] != '.') return ItemKind::None;
    const std::string_view digits = line.substr(digits_start, i - digits_start);
    number_one = digits.find_first_not_of('0') == digits.size() - 1 && digits.back() == '1';
    return ends_marker(i + 1) ? ItemKind::Ordered : ItemKind::None;
}

// A blank line goes before an ordered item nested right under another item.
PassResult nested_ordered_sublists(std::string_view text, NestedListFacts &facts) {
    TextEdit edit(text);
    LineReader reader(text, false);
    VerbatimLines verbatim(false);
    Line line;
    // The last non-blank line: whether it was an item, and its indent.
    bool previous_item = false;
    size_t previous_indent = 0;
    bool blank_since = false;
    while (reader.next(line)) {
        const std::string_view content = line.content;
        if (verbatim.verbatim(content)) {
            previous_item = false;
            blank_since = false;
        } else if (is_blank_line(content)) {
            blank_since = true;
        } else {
            size_t indent = 0;
            bool number_one = false;
            ItemKind kind = list_item_kind(content, indent, number_one);
            if (kind == ItemKind::Ordered && previous_item && indent > previous_indent) {
                if (blank_since) {
                    facts.ordered_nested_after_gap = true;
                } else if (number_one) {
                    const auto at = static_cast<size_t>(content.data() - text.data());
                    edit.replace(at, at, "\n");
                    facts.ordered_gap_inserted = true;
                } else {
                    // Only a list starting at 1 may interrupt the item's
                    // paragraph: "Solaris\n   8." goes on with it.
                    kind = ItemKind::None;
                }
            }
            previous_item = kind != ItemKind::None;
            previous_indent = indent;
            blank_since = false;
        }
    }
    return edit.finish();
}

}  // namespace

PassResult process_autolinks(std::string_view text, bool tables) {
    return guarded([&] { return AutolinkScanner(text, tables).run(); });
}

PassResult process_alpha_lists(std::string_view text, NestedListFacts &facts) {
    if (!may_hold_alpha_items(text)) return std::nullopt;
    return guarded([&] {
        NestedListFacts seen;
        PassResult result = alpha_lists(text, seen);
        facts.alpha_nested_without_gap = facts.alpha_nested_without_gap || seen.alpha_nested_without_gap;
        facts.alpha_nested_after_gap = facts.alpha_nested_after_gap || seen.alpha_nested_after_gap;
        return result;
    });
}

PassResult process_table_colspans(std::string_view text) {
    if (!may_hold_merged_cells(text) && !may_hold_header_rows(text)) return std::nullopt;
    return guarded([&] { return table_colspans(text); });
}

PassResult process_table_captions(std::string_view text) {
    if (!may_hold_table_captions(text)) return std::nullopt;
    return guarded([&] { return table_captions(text); });
}

PassResult process_hashtags(std::string_view text, bool styled) {
    return guarded([&] { return hashtags(text, styled); });
}

PassResult process_proofreader(std::string_view text) {
    return guarded([&] { return proofreader(text); });
}

PassResult protect_liquid_tags(std::string_view text, std::vector<std::string> &tags) {
    if (text.find("{%") == npos) return std::nullopt;
    std::vector<std::string> found;
    PassResult result = guarded([&] { return liquid_tags(text, tags.size(), found); });
    if (!result || found.empty()) return std::nullopt;
    try {
        tags.reserve(tags.size() + found.size());
    } catch (const std::bad_alloc &) {
        return std::nullopt;
    }
    for (std::string &tag : found) tags.push_back(std::move(tag));
    return result;
}

PassResult process_nested_ordered_sublists(std::string_view text, NestedListFacts &facts) {
    return guarded([&] {
        NestedListFacts seen;
        PassResult result = nested_ordered_sublists(text, seen);
        facts.ordered_gap_inserted = facts.ordered_gap_inserted || seen.ordered_gap_inserted;
        facts.ordered_nested_after_gap = facts.ordered_nested_after_gap || seen.ordered_nested_after_gap;
        return result;
    });
}

}  // namespace druvo
