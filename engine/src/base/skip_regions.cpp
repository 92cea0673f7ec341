/*
 * Finds the parts of a Markdown text that are not plain prose: code, math, HTML tags and blocks,
 * autolinks, link destinations and bare URLs. The span and tag finders take an offset and give the
 * one just past the region starting there, or npos. InlineRegions picks a finder by the byte it
 * stands on, while CodeCursor walks forward pairing openers to say whether an offset lies inside
 * code or math. Finders keep results of earlier searches, so the text must not change while they
 * live, and rising offsets save rescanning.
 */
#include "base/skip_regions.h"

#include <algorithm>
#include <iterator>

#include "base/ascii.h"
#include "base/html_elements.h"

namespace druvo {

namespace {

// At a line feed: the next line is blank (or there is none).
bool ends_paragraph(std::string_view text, size_t newline) {
    size_t j = newline + 1;
    while (j < text.size() && (is_blank(text[j]) || text[j] == '\r')) ++j;
    return j >= text.size() || text[j] == '\n';
}

// Offset just past the line holding `at` (its line feed included).
size_t end_of_line(std::string_view text, size_t at) {
    const size_t newline = text.find('\n', at);
    return newline == std::string_view::npos ? text.size() : newline + 1;
}

// Offset where the first blank line after the line starting at `at` starts;
// the text's size when none follows.
size_t next_blank_line(std::string_view text, size_t at) {
    for (size_t line = end_of_line(text, at); line < text.size(); line = end_of_line(text, line)) {
        size_t j = line;
        while (j < text.size() && (is_blank(text[j]) || text[j] == '\r')) ++j;
        if (j >= text.size() || text[j] == '\n') return line;
    }
    return text.size();
}

// The first "</script>", "</pre>" or "</style>" at or after `from`, any
// case; npos when none.
size_t raw_text_close(std::string_view text, size_t from) {
    constexpr size_t npos = std::string_view::npos;
    // Which element opened the block does not matter: "</style>" ends one begun by "<pre>". The
    // name must run straight up to ">", so "</pre >" is passed over.
    for (size_t at = text.find("</", from); at != npos; at = text.find("</", at + 2)) {
        size_t after = at + 2;
        while (after < text.size() && is_ascii_alnum(text[after])) ++after;
        if (after < text.size() && text[after] == '>' &&
            html_element_has(text.substr(at + 2, after - at - 2), kRawTextContent)) {
            return at;
        }
    }
    return npos;
}

bool is_email_autolink_local_char(char c) {
    return is_ascii_alnum(c) ||
           std::string_view(".!#$%&'*+/=?^_`{|}~-").find(c) != std::string_view::npos;
}

}  // namespace

// Splits off the line beginning at the offset, which must not lie past the text's end. All
// trailing carriage returns go with the line feed: "ab\r\ncd" at 0 gives content "ab" and ending
// "\r\n"; the last line may have an empty ending.
Line line_at(std::string_view text, size_t at) {
    const size_t newline = text.find('\n', at);
    const size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
    size_t content_end = end;
    while (content_end > at && (text[content_end - 1] == '\n' || text[content_end - 1] == '\r')) {
        --content_end;
    }
    Line line;
    line.content = text.substr(at, content_end - at);
    line.ending = text.substr(content_end, end - content_end);
    line.start = at;
    return line;
}

bool starts_list_item(std::string_view line) {
    size_t at = leading_blanks(line);
    if (at < line.size() && (line[at] == '-' || line[at] == '*' || line[at] == '+')) {
        ++at;
    } else {
        // At most nine digits are taken, so in "1234567890." the tenth stands where "." or ")" is
        // needed and no item starts.
        const size_t digits = at;
        while (at < line.size() && is_ascii_digit(line[at]) && at - digits < 9) ++at;
        if (at == digits || at >= line.size() || (line[at] != '.' && line[at] != ')')) return false;
        ++at;
    }
    return at == line.size() || is_blank(line[at]);
}

// Called on the "]" of "](", with the outer parenthesis already counted. Parentheses must balance:
// in "](a(b)c)" the depth goes 1, 2, 1, 0 and the result is 8. Nesting past a depth of 32, or a
// line that ends first, gives npos.
size_t LinkDestinations::end(size_t at, size_t line_end) {
    constexpr size_t npos = std::string_view::npos;
    size_t depth = 1;
    size_t i = at + 2;
    for (; i < line_end; ++i) {
        const char c = text_[i];
        if (c == '\\' && is_escape(text_, i)) {
            ++i;
        } else if (c == '(') {
            if (++depth > 32) return npos;
        } else if (c == ')') {
            if (--depth == 0) return i + 1;
        } else if (is_blank(c)) {
            break;
        }
    }
    if (i >= line_end) return npos;
    // Blanks, then ")" or a title, quoted or in parentheses; anything else
    // makes no link, and its text (code spans too) is read as text.
    size_t title = i;
    while (title < line_end && is_blank(text_[title])) ++title;
    if (title >= line_end) return npos;
    if (text_[title] == ')') return title + 1;
    if (text_[title] != '"' && text_[title] != '\'' && text_[title] != '(') return npos;
    // The title runs up to the next ")" on the line.
    const bool known = title_line_end_ == line_end && title_from_ != npos && title_from_ <= i &&
                       (title_close_ == npos || i <= title_close_);
    // A remembered search answers for any later start up to the parenthesis it found, on the same
    // line, so many openers before one distant ")" cost one scan.
    if (!known) {
        const size_t close = text_.substr(0, line_end).find(')', i);
        title_from_ = i;
        title_close_ = close;
        title_line_end_ = line_end;
    }
    // With no ")" left, the region covers the destination alone.
    return title_close_ == npos ? i : title_close_ + 1;
}

bool is_html_block_tag_name(std::string_view name) {
    return html_element_has(name, kStartsHtmlBlock);
}

bool is_lone_html_tag(std::string_view line) {
    const size_t at = leading_blanks(line);
    // The order of the two tests matters: tag_alone_on_line reads the byte after "<" without
    // checking that it exists.
    return starts_html_tag(line, at) && HtmlTagScanner(line).tag_alone_on_line(at, line.size());
}

// Narrower than starts_list_item in needing a blank after the marker and "." after digits, but
// without a limit on digits: "- x" and "12. x" pass, "-" and "12) x" do not.
bool starts_with_list_marker(std::string_view line) {
    const std::string_view rest = line.substr(leading_blanks(line));
    size_t after = 0;
    if (!rest.empty() && (rest[0] == '-' || rest[0] == '*' || rest[0] == '+')) {
        after = 1;
    } else {
        while (after < rest.size() && is_ascii_digit(rest[after])) ++after;
        if (after == 0 || after >= rest.size() || rest[after] != '.') return false;
        ++after;
    }
    return after < rest.size() && is_blank(rest[after]);
}

bool is_indented_code_outside_lists(std::string_view line) {
    return is_indented_code_line(line) && !starts_with_list_marker(line);
}

// End of the code or math region holding the offset, or npos. Everything before classified_ is
// settled and only the last span is remembered, so offsets must be asked in rising order; going
// back before that span would report earlier spans as plain text.
size_t CodeCursor::code_end(size_t at) {
    constexpr size_t npos = std::string_view::npos;
    if (const size_t end = blocks_.block_end(at); end != npos) return end;
    static constexpr ByteSet kOpeners("`$");
    static constexpr ByteSet kOpenersWithBackslash("`$\\");
    const ByteSet &openers = math_.reads_backslash() ? kOpenersWithBackslash : kOpeners;
    // Openers are paired from the left because a span begun earlier can swallow a later opener: in
    // "`a$b` $" the first dollar belongs to the code.
    while (classified_ < at) {
        // The next opener is searched for once: a text without one further
        // on is not read again for every offset asked.
        if (!next_opener_known_ || (next_opener_ != npos && next_opener_ < classified_)) {
            next_opener_ = openers.find(text_, classified_);
            next_opener_known_ = true;
        }
        const size_t next = next_opener_;
        if (next == npos || next >= at) {
            classified_ = at;
            break;
        }
        // Code blocks' backticks and dollars pair with nothing outside them.
        if (const size_t end = blocks_.block_end(next); end != npos) {
            classified_ = end;
            continue;
        }
        const bool tick = text_[next] == '`';
        const size_t end = tick ? spans_.span_end(next) : math_.span_end(next);
        if (end == npos) {
            // An unclosed run of backticks is passed whole, so its tail is not tried as a shorter
            // opener; another kind of opener is passed alone.
            classified_ = next + (tick ? run_length(text_, next, '`') : 1);
        } else {
            last_start_ = next;
            last_end_ = end;
            classified_ = end;
        }
    }
    return at >= last_start_ && at < last_end_ ? last_end_ : npos;
}

bool occurs_outside_code(std::string_view text, std::string_view needle) {
    CodeCursor code(text);
    for (size_t at = find_rare(text, needle); at != std::string_view::npos;
         at = find_rare(text, needle, at + 1)) {
        if (code.code_end(at) == std::string_view::npos) return true;
    }
    return false;
}

// Tab stops are four columns apart: " \t" gives 1 + 3 = 4, "\t " gives 4 + 1 = 5.
size_t indent_width(std::string_view indent) {
    size_t width = 0;
    for (char c : indent) {
        if (c == '\t') {
            width += 4 - width % 4;
        } else if (c == ' ') {
            ++width;
        } else {
            break;
        }
    }
    return width;
}

bool is_blank_line(std::string_view line) {
    for (char c : line) {
        if (!is_space_or_newline(c)) return false;
    }
    return true;
}

// A "|" is required, so a plain "---" is no row; columns are not counted or matched.
bool is_table_delimiter_row(std::string_view line) {
    return line.find('|') != std::string_view::npos && line.find('-') != std::string_view::npos &&
           line.find_first_not_of("|-: \t") == std::string_view::npos;
}

bool is_indented_code_line(std::string_view line) {
    size_t spaces = 0;
    while (spaces < line.size() && spaces < 4 && line[spaces] == ' ') ++spaces;
    if (spaces == 4) return true;
    return spaces < line.size() && line[spaces] == '\t';
}

// A span closes at the next run of exactly as many backticks in the same paragraph. A failed
// search records the last place of each run length in what it read, so later openers there can be
// refused without another scan; this keeps text full of unmatched backticks from being reread for
// each one.
size_t CodeSpanFinder::span_end(size_t at) {
    constexpr size_t npos = std::string_view::npos;
    const size_t length = run_length(text_, at, '`');
    if (length == 0) return npos;
    if (at >= scanned_from_ && at < scanned_until_) {
        // Read already: a closer lies ahead only if a later run has this length.
        const auto last = last_run_.find(length);
        // In "``a`b`" the search from 0 fails and records length 1 at 5: the opener at 3 may go on
        // to scan, and the run at 5 has nothing after it.
        if (last == last_run_.end() || last->second <= at) return npos;
    }
    size_t i = at + length;
    while (i < text_.size()) {
        const char c = text_[i];
        if (c == '`') {
            const size_t run = run_length(text_, i, '`');
            if (run == length) return i + run;
            i += run;
            continue;
        }
        if (c == '\n' && ends_paragraph(text_, i)) break;  // and with it any span
        ++i;
    }
    scanned_from_ = at;
    scanned_until_ = i;
    last_run_.clear();
    for (size_t j = at; j < i;) {
        const size_t run = run_length(text_, j, '`');
        if (run == 0) {
            ++j;
        } else {
            last_run_[run] = j;
            j += run;
        }
    }
    return npos;
}

// A cheap filter that does not prove a tag: "<3" fails, "<a" passes. It assures the callers that a
// byte follows "<".
bool starts_html_tag(std::string_view text, size_t at) {
    if (at + 1 >= text.size() || text[at] != '<') return false;
    const char c = text[at + 1];
    return is_ascii_alpha(c) || c == '/' || c == '!' || c == '?';
}

// A hit at 40 searched from 10 answers every start from 10 to 40, and a miss answers every later
// start. Each Search must keep to one needle, as the needle is not compared.
size_t HtmlTagScanner::find(Search &search, std::string_view needle, size_t from) {
    constexpr size_t npos = std::string_view::npos;
    if (search.from != npos && from >= search.from && (search.found == npos || search.found >= from)) {
        return search.found;
    }
    search.from = from;
    search.found = text_.find(needle, from);
    return search.found;
}

// Gives the line feed that ends the paragraph, or npos when the text stops without one; the caller
// must then use the text's size.
size_t HtmlTagScanner::paragraph_end(size_t from) {
    constexpr size_t npos = std::string_view::npos;
    if (paragraph_.from != npos && from >= paragraph_.from &&
        (paragraph_.found == npos || paragraph_.found >= from)) {
        return paragraph_.found;
    }
    paragraph_.from = from;
    size_t newline = text_.find('\n', from);
    while (newline != npos && !ends_paragraph(text_, newline)) newline = text_.find('\n', newline + 1);
    paragraph_.found = newline;
    return newline;
}

// End of the inline tag starting at the offset, or npos. Except for comments, a tag must close
// within its paragraph.
size_t HtmlTagScanner::tag_end(size_t at) {
    constexpr size_t npos = std::string_view::npos;
    if (!starts_html_tag(text_, at)) return npos;
    auto after = [&](Search &search, std::string_view close, size_t from) {
        const size_t found = find(search, close, from);
        return found == npos ? npos : found + close.size();
    };
    // Returns before the paragraph limit is found, so a comment may cross blank lines.
    if (starts_with_at(text_, at, "<!--")) return after(comment_, "-->", at + 4);
    size_t limit = paragraph_end(at);
    if (limit == npos) limit = text_.size();
    size_t end = npos;
    const char kind = text_[at + 1];
    if (starts_with_at(text_, at, "<![CDATA[")) {
        end = after(cdata_, "]]>", at + 9);
    } else if (kind == '!') {
        end = at + 2 < text_.size() && is_ascii_alpha(text_[at + 2]) ? after(declaration_, ">", at + 2)
                                                                       : npos;
    } else if (kind == '?') {
        end = after(instruction_, "?>", at + 2);
    } else if (kind == '/') {
        size_t i = at + 2;
        if (i >= text_.size() || !is_ascii_alpha(text_[i])) return npos;
        while (i < limit && (is_ascii_alnum(text_[i]) || text_[i] == '-')) ++i;
        while (i < limit && (is_space_or_newline(text_[i]) || text_[i] == '\f')) ++i;
        end = i < limit && text_[i] == '>' ? i + 1 : npos;
    } else {
        end = open_tag_end(at, limit);
    }
    // The remembered searches run over the whole text, so a closer past the paragraph is rejected
    // only now.
    return end != npos && end <= limit ? end : npos;
}

// Reads the name and attributes piece by piece rather than looking for the next ">", since a
// quoted value may hold one, as in title="a>b". The limit is exclusive, and reaching it before the
// closing ">" gives npos.
size_t HtmlTagScanner::open_tag_end(size_t at, size_t limit) {
    constexpr size_t npos = std::string_view::npos;
    auto is_space = [](char c) { return is_space_or_newline(c) || c == '\f'; };
    size_t i = at + 1;
    while (i < limit && (is_ascii_alnum(text_[i]) || text_[i] == '-')) ++i;
    while (true) {
        const size_t space_start = i;
        while (i < limit && is_space(text_[i])) ++i;
        if (i >= limit) return npos;
        if (text_[i] == '>') return i + 1;
        if (text_[i] == '/') return i + 1 < limit && text_[i + 1] == '>' ? i + 2 : npos;
        if (i == space_start) return npos;  // attributes are separated by white space
        const char first = text_[i];
        if (!is_ascii_alpha(first) && first != '_' && first != ':') return npos;
        while (i < limit && (is_ascii_alnum(text_[i]) || text_[i] == '_' || text_[i] == '.' ||
                             text_[i] == ':' || text_[i] == '-')) {
            ++i;
        }
        size_t k = i;
        while (k < limit && is_space(text_[k])) ++k;
        if (k >= limit || text_[k] != '=') continue;  // no value: the spaces come next
        ++k;
        while (k < limit && is_space(text_[k])) ++k;
        if (k >= limit) return npos;
        const char quote = text_[k];
        if (quote == '"' || quote == '\'') {
            Search &search = quote == '"' ? double_quote_ : single_quote_;
            const size_t close = find(search, std::string_view(&text_[k], 1), k + 1);
            if (close == npos || close >= limit) return npos;
            i = close + 1;
        } else {
            const size_t value = k;
            while (k < limit && !is_space(text_[k]) && std::string_view("\"'=<>`").find(text_[k]) ==
                                                          std::string_view::npos) {
                ++k;
            }
            if (k == value) return npos;
            i = k;
        }
    }
}

// End of the HTML block that starts on this line, or npos. The tests go from blocks with a fixed
// closer, through raw text and block-level names, to a lone tag of another name; that last kind
// alone cannot interrupt a paragraph.
size_t HtmlTagScanner::html_block_end(size_t line_start, bool in_paragraph) {
    constexpr size_t npos = std::string_view::npos;
    size_t at = line_start;
    while (at < text_.size() && at - line_start < 3 && text_[at] == ' ') ++at;
    if (!starts_html_tag(text_, at)) return npos;
    // Blocks that end at a closing text, which may lie on the first line.
    auto through = [&](std::string_view close, size_t from) {
        // The rest of the closer's line belongs to the block; without a closer the block takes the
        // rest of the text.
        const size_t found = text_.find(close, from);
        return found == npos ? text_.size() : end_of_line(text_, found);
    };
    if (starts_with_at(text_, at, "<!--")) return through("-->", at + 4);
    if (starts_with_at(text_, at, "<?")) return through("?>", at + 2);
    if (starts_with_at(text_, at, "<![CDATA[")) return through("]]>", at + 9);
    if (text_[at + 1] == '!') {
        return at + 2 < text_.size() && is_ascii_alpha(text_[at + 2]) ? through(">", at + 2) : npos;
    }
    const bool closing = text_[at + 1] == '/';
    const size_t name_start = at + (closing ? 2 : 1);
    size_t name_end = name_start;
    while (name_end < text_.size() && (is_ascii_alnum(text_[name_end]) || text_[name_end] == '-')) {
        ++name_end;
    }
    if (name_end == name_start || !is_ascii_alpha(text_[name_start])) return npos;
    const std::string_view name = text_.substr(name_start, name_end - name_start);
    const char after = name_end < text_.size() ? text_[name_end] : '\n';
    const bool name_ends = is_space_or_newline(after) || after == '>';
    if (!closing && name_ends && html_element_has(name, kRawTextContent)) {
        const size_t close = raw_text_close(text_, name_end);
        return close == npos ? text_.size() : end_of_line(text_, close);
    }
    if (is_html_block_tag_name(name) && (name_ends || starts_with_at(text_, name_end, "/>"))) {
        return next_blank_line(text_, line_start);
    }
    // Raw text names can still reach this point, for instance in a closing tag such as "</pre>",
    // and start no block.
    if (in_paragraph || html_element_has(name, kRawTextContent)) return npos;
    const Line line = line_at(text_, line_start);
    const size_t line_end = line.start + line.content.size();
    return tag_alone_on_line(at, line_end) ? next_blank_line(text_, line_start) : npos;
}

// Whether one complete tag fills the line from the offset to its end, trailing blanks aside: "<b>
// " does, "<b>x" does not.
bool HtmlTagScanner::tag_alone_on_line(size_t at, size_t line_end) {
    constexpr size_t npos = std::string_view::npos;
    size_t end = npos;
    if (text_[at + 1] == '/') {
        size_t i = at + 2;
        while (i < line_end && (is_ascii_alnum(text_[i]) || text_[i] == '-')) ++i;
        while (i < line_end && is_blank(text_[i])) ++i;
        if (i < line_end && text_[i] == '>') end = i + 1;
    } else {
        end = open_tag_end(at, line_end);
    }
    if (end == npos || end > line_end) return false;
    while (end < line_end && (is_blank(text_[end]) || text_[end] == '\f' || text_[end] == '\v')) {
        ++end;
    }
    return end == line_end;
}

// Tries a URI, then an e-mail address; j moves through the first so that i still stands after "<"
// for the second.
size_t angle_autolink_end(std::string_view text, size_t at) {
    constexpr size_t npos = std::string_view::npos;
    if (at + 1 >= text.size() || text[at] != '<') return npos;
    size_t i = at + 1;
    // "<scheme:...>"
    if (is_ascii_alpha(text[i])) {
        size_t j = i + 1;
        while (j < text.size() && j - i < 32 &&
               (is_ascii_alnum(text[j]) || text[j] == '+' || text[j] == '.' || text[j] == '-')) {
            ++j;
        }
        // Schemes have 2 to 32 characters: "<a:b>" fails here and, having no "@", below too.
        if (j - i >= 2 && j < text.size() && text[j] == ':') {
            ++j;
            while (j < text.size() && static_cast<unsigned char>(text[j]) > ' ' && text[j] != '<' &&
                   text[j] != '>' && text[j] != '\x7f') {
                ++j;
            }
            if (j < text.size() && text[j] == '>') return j + 1;
        }
    }
    // "<local@domain>": labels of letters, digits and inner hyphens joined by dots.
    while (i < text.size() && is_email_autolink_local_char(text[i])) ++i;
    if (i == at + 1 || i >= text.size() || text[i] != '@') return npos;
    ++i;
    while (true) {
        const size_t label = i;
        while (i < text.size() && i - label < 63 && (is_ascii_alnum(text[i]) || text[i] == '-')) {
            ++i;
        }
        if (i == label || !is_ascii_alnum(text[label]) || !is_ascii_alnum(text[i - 1])) return npos;
        if (i < text.size() && text[i] == '.') {
            ++i;
            continue;
        }
        return i < text.size() && text[i] == '>' ? i + 1 : npos;
    }
}

// Unlike in tag_end, an unclosed comment runs to the text's end.
size_t html_comment_end(std::string_view text, size_t at) {
    const size_t close = text.find("-->", at + 4);
    return close == std::string_view::npos ? text.size() : close + 3;
}

// Markdown escapes only ASCII punctuation, which the four ranges cover: a backslash before "*" is
// an escape, one before the letter "n" is not.
bool is_escape(std::string_view text, size_t at) {
    if (at + 1 >= text.size() || text[at] != '\\') return false;
    const char c = text[at + 1];
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
           (c >= '{' && c <= '~');
}

}  // namespace druvo

namespace druvo {

namespace {

bool is_scheme_char(char c) { return is_ascii_alnum(c) || c == '+' || c == '.' || c == '-'; }

// Whether a code point past ASCII counts as a letter: symbols, punctuation,
// arrows, dingbats and emoji do not.
bool is_non_ascii_letter(char32_t c) {
    if (c < 0xC0 || c == 0xD7 || c == 0xF7) return false;
    if (c >= 0x2000 && c <= 0x2BFF) return false;  // punctuation, symbols, arrows
    if (c >= 0x3000 && c <= 0x303F) return false;  // CJK punctuation
    if (c >= 0xFE30 && c <= 0xFE4F) return false;
    if (c >= 0xFF00 && c <= 0xFF0F) return false;  // fullwidth punctuation
    if (c >= 0x1F000) return false;                // emoji and other symbols
    return true;
}

// The code point of the UTF-8 sequence at `at`; 0 for malformed bytes.
char32_t code_point_at(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    char32_t c = 0;
    if (lead >= 0xF0 && lead < 0xF8) {
        length = 4;
        c = lead & 0x07;
    } else if (lead >= 0xE0) {
        length = 3;
        c = lead & 0x0F;
    } else if (lead >= 0xC0) {
        length = 2;
        c = lead & 0x1F;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        // Bytes C3 A9: 0x03 shifted by 6 is 0xC0, and 0x29 makes it 0xE9.
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    return c;
}

}  // namespace

// Walks back from the colon over at most 32 scheme characters, then forward to the first letter,
// as a scheme begins with one: in "3https:" the start is the "h". Gives npos when no letter is
// found.
size_t url_scheme_start(std::string_view text, size_t colon) {
    size_t start = colon;
    while (start > 0 && colon - start < 32 && is_scheme_char(text[start - 1])) --start;
    while (start < colon && !is_ascii_alpha(text[start])) ++start;
    return start < colon ? start : std::string_view::npos;
}

size_t bare_url_end(std::string_view text, size_t colon) {
    if (!starts_with_at(text, colon, "://") || url_scheme_start(text, colon) == std::string_view::npos) {
        return std::string_view::npos;
    }
    size_t end = colon + 3;
    while (end < text.size() && !is_c_space(text[end]) && text[end] != '<') ++end;
    return end;
}

bool letter_or_digit_at(std::string_view text, size_t at) {
    if (at >= text.size()) return false;
    const char c = text[at];
    if (static_cast<unsigned char>(c) < 0x80) return is_ascii_alnum(c);
    return is_non_ascii_letter(code_point_at(text, at));
}

// Steps back no further than four bytes, the length of the longest UTF-8 sequence, then asks
// letter_or_digit_at about the character found there.
bool letter_or_digit_before(std::string_view text, size_t at) {
    if (at == 0 || at > text.size()) return false;
    size_t start = at - 1;
    // Back over continuation bytes to the sequence's first byte.
    while (start > 0 && at - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
        --start;
    }
    return letter_or_digit_at(text, start);
}

// Math written with doubled backslashes: "\\(x\\)" at 0 has its closer at 4 and ends at 7. The
// closer must match the opener's bracket and lie in the same paragraph; display and inline closers
// have a remembered search each.
size_t MathSpans::backslash_span_end(size_t at) {
    constexpr size_t npos = std::string_view::npos;
    if (at + 2 >= text_.size() || text_[at + 1] != '\\') return npos;
    const bool display = text_[at + 2] == '[';
    if (!display && text_[at + 2] != '(') return npos;
    const std::string_view close = display ? "\\\\]" : "\\\\)";
    Search &search = display ? backslash_display_ : backslash_inline_;
    if (!search.holds(at + 3)) search = {at + 3, find_text(text_, close, at + 3)};
    if (search.found == npos || search.found >= paragraph_end(at)) return npos;
    return search.found + close.size();
}

// End of the math span opening at the offset, or npos. The dollar rules keep prices such as "$5"
// as text: an inline opener needs something other than white space or a digit after it, and the
// closer no white space before and no digit after.
size_t MathSpans::span_end(size_t at) {
    constexpr size_t npos = std::string_view::npos;
    if (backslash_ && at < text_.size() && text_[at] == '\\') return backslash_span_end(at);
    if (!on_ || at >= text_.size() || text_[at] != '$') return npos;
    if (at > 0 && text_[at - 1] == '$') return npos;  // the second of an unclosed "$$"
    const size_t limit = paragraph_end(at);
    if (starts_with_at(text_, at, "$$")) {
        if (!display_.holds(at + 2)) display_ = {at + 2, find_text(text_, "$$", at + 2)};
        // Nothing between the dollars makes no span: "$$$$" is refused, "$$x$$" ends at 5.
        return display_.found < limit && display_.found > at + 2 ? display_.found + 2 : npos;
    }
    if (at + 1 >= limit || is_space_or_newline(text_[at + 1]) || is_ascii_digit(text_[at + 1])) {
        return npos;
    }
    // The first unescaped dollar after `at`, remembered for the dollars
    // before it, so that "\\$" runs are read once.
    if (!inline_.holds(at + 1)) {
        size_t close = text_.find('$', at + 1);
        while (close != npos && text_[close - 1] == '\\') close = text_.find('$', close + 1);
        inline_ = {at + 1, close};
    }
    const size_t close = inline_.found;
    // The limit is compared first, since a missing closer is npos and the byte before it must not
    // be read.
    if (close >= limit || is_space_or_newline(text_[close - 1])) return npos;
    if (close + 1 < text_.size() && is_ascii_digit(text_[close + 1])) return npos;
    return close + 1;
}

// Gives the text's size when no line feed ends the paragraph, where the tag scanner's namesake
// gives npos, so results can be compared directly.
size_t MathSpans::paragraph_end(size_t at) {
    constexpr size_t npos = std::string_view::npos;
    if (paragraph_.holds(at) && paragraph_.found != npos) return paragraph_.found;
    size_t end = text_.find('\n', at);
    while (end != npos && !ends_paragraph(text_, end)) end = text_.find('\n', end + 1);
    paragraph_ = {at, end == npos ? text_.size() : end};
    return paragraph_.found;
}

// Gives the offset where reading may resume after a region, or npos when the byte starts none. The
// offset asked about must lie inside the text. Only link destinations use line_end.
size_t InlineRegions::end(size_t at, size_t line_end) {
    constexpr size_t npos = std::string_view::npos;
    switch (text_[at]) {
    case '\\': {
        // Math comes first: "\\(" begins with an escaped backslash, and taking that alone would
        // step over the opener.
        if (const size_t end = math_.span_end(at); end != npos) return end;
        return is_escape(text_, at) ? at + 2 : npos;
    }
    case '`': {
        const size_t end = spans_.span_end(at);
        return end != npos ? end : at + run_length(text_, at, '`');
    }
    case '<': {
        const size_t end = angle_autolink_end(text_, at);
        return end != npos ? end : tags_.tag_end(at);
    }
    case ']':
        return starts_with_at(text_, at, "](") ? destinations_.end(at, line_end) : npos;
    case ':':
        return bare_url_end(text_, at);
    case '$':
        return math_.span_end(at);
    default:
        return npos;
    }
}

}  // namespace druvo
