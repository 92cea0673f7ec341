// Superscript, subscript and underline from carets and tildes:
//   10^6^, n^2         -> <sup>6</sup>, <sup>2</sup>
//   H~2~O, x~i         -> <sub>2</sub>, <sub>i</sub>
//   a ~word~, ~a b~    -> <u>word</u>, <u>a b</u>
// "~~" is strikethrough and "[^" a footnote reference, both left to the
// parser. What must reach the parser as written is passed over: code, HTML
// tags and autolinks, link destinations, URLs, Liquid tags, "$" math and
// escaped characters. A superscript's or subscript's word also stops where
// such a region begins, so that wrapping it never cuts one in two.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "blocks/block_extensions.h"
#include "core/ascii.h"
#include "core/c_string.h"
#include "core/pass_result.h"
#include "core/skip_regions.h"
#include "core/text_edit.h"

namespace druvo {

namespace {

constexpr size_t npos = std::string_view::npos;

// Punctuation that ends a superscript's or subscript's word.
bool ends_word(char c) { return std::string_view("!,.:;?").find(c) != npos; }

bool is_scheme_char(char c) { return is_ascii_alnum(c) || c == '+' || c == '.' || c == '-'; }

bool all_alnum(std::string_view text) {
    return std::all_of(text.begin(), text.end(), is_ascii_alnum);
}

// "[label]: destination", whose destination is no text to rewrite.
// Footnote definitions ("[^1]: text") hold text.
bool is_reference_definition(std::string_view line) {
    const size_t indent = leading_blanks(line);
    if (indent > 3 || indent >= line.size() || line[indent] != '[') return false;
    if (starts_with_at(line, indent, "[^")) return false;
    const size_t colon = line.find("]:", indent + 1);
    return colon != npos && colon > indent + 1;
}

// The quick test: a caret or a lone tilde outside fenced code.
bool may_hold_sup_sub(std::string_view text) {
    FencedBlocks fences(text);
    for (size_t at = text.find_first_of("^~"); at != npos;) {
        size_t next = at + 1;
        if (text[at] == '~') {
            next = at + run_length(text, at, '~');
            if (next - at > 1) {
                at = text.find_first_of("^~", next);
                continue;
            }
        }
        if (!fences.contains(at)) return true;
        at = text.find_first_of("^~", next);
    }
    return false;
}

// A remembered forward search: queries come in text order, so an answer
// stays good while the query lies between where it started and what it found.
struct Search {
    size_t from = npos;
    size_t found = npos;
    size_t limit = npos;  // where the search stopped looking

    // Whether the answer holds for a search from `at` that stops at `stop`.
    bool holds(size_t at, size_t stop = npos) const {
        if (from == npos || at < from) return false;
        return found != npos ? at <= found : stop == limit;
    }
};

class SupSub {
public:
    explicit SupSub(std::string_view text)
        : text_(text), edit_(text), spans_(text), tags_(text), destinations_(text) {}

    PassResult run() {
        LineReader lines(text_, false);
        FenceTracker fences;
        Line line;
        while (lines.next(line)) {
            if (fences.in_fence(line.content)) continue;
            if (line.start >= resume_ && (is_indented_code_outside_lists(line.content) ||
                                          is_reference_definition(line.content))) {
                continue;
            }
            line_end_ = line.start + line.content.size();
            for (size_t at = next_stop(std::max(line.start, resume_)); at < line_end_;) {
                at = next_stop(step(at));
            }
        }
        return edit_.finish();
    }

private:
    // The first character from `at` on the line that `step` does more with
    // than pass over: a marker or the start of a region that stays whole.
    size_t next_stop(size_t at) const {
        static constexpr std::array<bool, 256> kStops = [] {
            std::array<bool, 256> stops{};
            for (char c : std::string_view("^~\\`<{$]:")) stops[static_cast<unsigned char>(c)] = true;
            return stops;
        }();
        while (at < line_end_ && !kStops[static_cast<unsigned char>(text_[at])]) ++at;
        return at;
    }

    size_t step(size_t at) {
        const char c = text_[at];
        if (c == '^') return superscript(at);
        if (c == '~') return tilde(at);
        const size_t end = protected_end(at);
        if (end == npos) return at + 1;
        resume_ = std::max(resume_, end);
        return end;
    }

    // ---- superscript and subscript ------------------------------------------------------

    size_t superscript(size_t caret) {
        const size_t from = caret + 1;
        if (caret > 0 && text_[caret - 1] == '[') return from;  // a footnote reference
        // A caret before a closing bracket is the character itself: "(^)".
        if (from < text_.size() && std::string_view(")]}>").find(text_[from]) != npos) {
            return from;
        }
        const size_t end = word_end(from, '^');
        if (end == from) return from;
        const bool closed = end < line_end_ && text_[end] == '^';
        return wrap(caret, end, closed, "sup");
    }

    size_t tilde(size_t at) {
        const size_t from = at + 1;
        // "~~" (strikethrough), "~>" and a tilde before white space stay.
        if (run_length(text_, at, '~') > 1) return at + run_length(text_, at, '~');
        if (at > 0 && text_[at - 1] == '~') return from;
        if (from >= line_end_ || text_[from] == '>' || is_space_or_newline(text_[from])) {
            return from;
        }
        if (may_close(from)) {
            const size_t close = closer_from(from);
            if (close != npos) {
                const std::string_view inner = text_.substr(from, close - from);
                const bool subscript = at > 0 && is_ascii_alnum(text_[at - 1]) && all_alnum(inner);
                return wrap(at, close, true, subscript ? "sub" : "u");
            }
        }
        const size_t end = word_end(from, '~');
        if (end == from) return from;
        const bool closed = end < line_end_ && text_[end] == '~';
        return wrap(at, end, closed, "sub");
    }

    // Writes the text between the marker at `open` and `end` in the element
    // `tag`; a closing marker at `end` goes too. The offset to go on from.
    size_t wrap(size_t open, size_t end, bool closed, std::string_view tag) {
        std::string element;
        element.reserve(end - open + 2 * tag.size() + 5);
        element.append("<").append(tag).append(">");
        element.append(text_.substr(open + 1, end - open - 1));
        element.append("</").append(tag).append(">");
        const size_t past = closed ? end + 1 : end;
        edit_.replace(open, past, element);
        return past;
    }

    // The end of the word that starts at `from`: white space, a punctuation
    // mark from the list, `marker`, the line's end or a region that must stay
    // whole, whichever comes first. A URL's scheme is left out of it.
    size_t word_end(size_t from, char marker) {
        size_t i = from;
        while (i < line_end_) {
            const char c = text_[i];
            if (is_space_or_newline(c) || c == marker || ends_word(c) || protected_end(i) != npos) {
                break;
            }
            ++i;
        }
        if (starts_with_at(text_, i, "://")) {
            const size_t scheme = scheme_start(i);
            if (scheme != npos) i = std::max(scheme, from);
        }
        return i;
    }

    // After a tilde: whether white space or a tilde comes before any
    // punctuation mark from the list, so that a closing tilde may follow.
    bool may_close(size_t from) {
        for (size_t i = from; i < line_end_;) {
            const char c = text_[i];
            if (is_space_or_newline(c) || c == '~') return true;
            if (ends_word(c)) return false;
            const size_t end = protected_end(i);
            i = end == npos ? i + 1 : end;
        }
        return false;
    }

    // The first single tilde after `from` on the line that follows no white
    // space, outside regions that stay whole. Openers ask in text order and
    // share the last answer, so a line of unclosed openers is read once.
    size_t closer_from(size_t from) {
        if (closer_.holds(from, line_end_)) return closer_.found;
        closer_ = {from, npos, line_end_};
        for (size_t i = from; i < line_end_;) {
            if (text_[i] == '~') {
                const size_t run = run_length(text_, i, '~');
                if (run == 1 && !is_space_or_newline(text_[i - 1])) {
                    closer_.found = i;
                    break;
                }
                i += run;
                continue;
            }
            const size_t end = protected_end(i);
            i = end == npos ? i + 1 : end;
        }
        return closer_.found;
    }

    // ---- regions that stay whole ----------------------------------------------------------

    // The offset past the region that starts at `at`, or npos when none does.
    size_t protected_end(size_t at) {
        switch (text_[at]) {
        case '\\':
            return is_escape(text_, at) ? at + 2 : npos;
        case '`': {
            // An unclosed run of backticks is text, but no word runs through it.
            const size_t end = spans_.span_end(at);
            return end != npos ? end : at + run_length(text_, at, '`');
        }
        case '<': {
            const size_t end = angle_autolink_end(text_, at);
            return end != npos ? end : tags_.tag_end(at);
        }
        case '{':
            return starts_with_at(text_, at, "{%") ? liquid_end(at) : npos;
        case '$':
            return math_end(at);
        case ']':
            return starts_with_at(text_, at, "](") ? destinations_.end(at, line_end_) : npos;
        case ':':
            return url_end(at);
        default:
            return npos;
        }
    }

    size_t liquid_end(size_t at) {
        if (!liquid_.holds(at + 2)) liquid_ = {at + 2, text_.find("%}", at + 2)};
        return liquid_.found == npos ? npos : liquid_.found + 2;
    }

    // "$$" toggles display math; "$" before anything but white space opens
    // inline math that the next unescaped "$" closes. Math never leaves its
    // paragraph, and without a closing dollar there is none.
    size_t math_end(size_t at) {
        if (at > 0 && text_[at - 1] == '$') return npos;  // the second of an unclosed "$$"
        const size_t limit = paragraph_end(at);
        if (starts_with_at(text_, at, "$$")) {
            if (!display_.holds(at + 2)) display_ = {at + 2, text_.find("$$", at + 2)};
            return display_.found < limit ? display_.found + 2 : npos;
        }
        if (at + 1 >= limit || is_space_or_newline(text_[at + 1])) return npos;
        size_t close = text_.find('$', at + 1);
        while (close < limit && text_[close - 1] == '\\') close = text_.find('$', close + 1);
        return close < limit ? close + 1 : npos;
    }

    // The offset of the line feed that ends the paragraph holding `at`: one
    // before a blank line, or the text's end.
    size_t paragraph_end(size_t at) {
        if (paragraph_.holds(at)) return paragraph_.found;
        size_t end = text_.find('\n', at);
        while (end != npos) {
            size_t next = end + 1;
            while (next < text_.size() && (is_blank(text_[next]) || text_[next] == '\r')) ++next;
            if (next >= text_.size() || text_[next] == '\n') break;
            end = text_.find('\n', next);
        }
        paragraph_ = {at, end == npos ? text_.size() : end};
        return paragraph_.found;
    }

    // At ":": past the URL when a scheme comes before it and "//" after;
    // the URL runs up to white space.
    size_t url_end(size_t colon) const {
        if (!starts_with_at(text_, colon, "://") || scheme_start(colon) == npos) return npos;
        size_t end = colon + 3;
        while (end < text_.size() && !is_c_space(text_[end])) ++end;
        return end;
    }

    // The start of the scheme that ends at the colon: a letter, then
    // letters, digits, "+", "." or "-"; npos when there is none.
    size_t scheme_start(size_t colon) const {
        size_t start = colon;
        while (start > 0 && colon - start < 32 && is_scheme_char(text_[start - 1])) --start;
        while (start < colon && !is_ascii_alpha(text_[start])) ++start;
        return start < colon ? start : npos;
    }

    std::string_view text_;
    TextEdit edit_;
    CodeSpanFinder spans_;
    HtmlTagScanner tags_;
    LinkDestinations destinations_;
    size_t line_end_ = 0;
    size_t resume_ = 0;  // past a region that ran over several lines
    Search closer_;
    Search liquid_;
    Search display_;
    Search paragraph_;
};

}  // namespace

}  // namespace druvo

extern "C" char *druvo_process_sup_sub(const char *text) {
    if (druvo::is_empty(text)) return nullptr;
    const std::string_view view(text);
    if (!druvo::may_hold_sup_sub(view)) return nullptr;
    druvo::PassResult result = druvo::guarded([&] { return druvo::SupSub(view).run(); });
    return result ? druvo::copy_to_c_string(*result) : nullptr;
}
