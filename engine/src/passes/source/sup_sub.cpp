// Superscript, subscript and underline from carets and tildes:
//   10^6^, n^2, 2^16-1 -> <sup>6</sup>, <sup>2</sup>, 2<sup>16</sup>-1
//   H~2~O, x~i         -> <sub>2</sub>, <sub>i</sub>
//   a ~word~, ~a b~    -> <u>word</u>, <u>a b</u>
// A superscript or subscript needs a base (a letter, digit or closing
// bracket before the marker): without one, "^3.2.0", "^C", "~5kb", "~/src"
// and "(~180 ms)" are prose. Only the closed form goes without a base, as
// an underline flanked like emphasis ("~3 minutes; run ~/bin" stays).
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

#include "passes/block_extensions.h"
#include "base/ascii.h"
#include "base/c_string.h"
#include "base/pass_result.h"
#include "base/skip_regions.h"
#include "base/text_edit.h"

namespace druvo {

namespace {

constexpr size_t npos = std::string_view::npos;

// Punctuation that ends a superscript's or subscript's word.
bool ends_word(char c) { return std::string_view("!,.:;?").find(c) != npos; }

bool all_alnum(std::string_view text) {
    return std::all_of(text.begin(), text.end(), is_ascii_alnum);
}

// A letter, digit or closing bracket before `at`: what a superscript or
// subscript attaches to.
bool has_base(std::string_view text, size_t at) {
    if (at == 0) return false;
    const char before = text[at - 1];
    return before == ')' || before == ']' || before == '}' || letter_or_digit_before(text, at);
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
    static constexpr ByteSet kMarks("^~");
    FencedBlocks fences(text);
    for (size_t at = kMarks.find(text); at != npos;) {
        size_t next = at + 1;
        if (text[at] == '~') {
            next = at + run_length(text, at, '~');
            if (next - at > 1) {
                at = kMarks.find(text, next);
                continue;
            }
        }
        if (!fences.contains(at)) return true;
        at = kMarks.find(text, next);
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
        : text_(text), edit_(text), regions_(text) {}

    PassResult run() {
        LineReader lines(text_, false);
        CodeLines code;
        Line line;
        while (lines.next(line)) {
            const bool is_code = code.is_code(line.content);
            if (line.start >= resume_ && (is_code || is_reference_definition(line.content))) {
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
        static constexpr ByteSet kStops("^~\\`<{$]:");
        while (at < line_end_ && !kStops.has(text_[at])) ++at;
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
        // "[^1]" is a footnote reference; "^3.2.0" and "press ^C" have no base.
        if (!has_base(text_, caret)) return from;
        // A caret before a closing bracket is the character itself: "(^)".
        if (from < text_.size() && std::string_view(")]}>").find(text_[from]) != npos) {
            return from;
        }
        size_t end = word_end(from, '^');
        if (end == from || inside_token(end)) return from;
        const bool closed = end < line_end_ && text_[end] == '^';
        // Without a closing caret only letters and digits are raised, or a
        // group in brackets: "2^16-1" is 2 to the 16th, less one.
        if (!closed && text_[from] != '(' && text_[from] != '[') {
            end = letters_and_digits_end(from, end);
            if (end == from) return from;
        }
        return wrap(caret, end, closed, "sup");
    }

    // The end of the letters and digits from `from`, no further than `end`.
    size_t letters_and_digits_end(size_t from, size_t end) const {
        size_t i = from;
        while (i < end && letter_or_digit_at(text_, i)) {
            ++i;
            while (i < end && (static_cast<unsigned char>(text_[i]) & 0xC0) == 0x80) ++i;
        }
        return i;
    }

    size_t tilde(size_t at) {
        const size_t from = at + 1;
        // "~~" (strikethrough), "~>" and a tilde before white space stay.
        if (run_length(text_, at, '~') > 1) return at + run_length(text_, at, '~');
        if (at > 0 && text_[at - 1] == '~') return from;
        if (from >= line_end_ || text_[from] == '>' || is_space_or_newline(text_[from])) {
            return from;
        }
        const bool based = has_base(text_, at);
        if (may_close(from)) {
            const size_t close = based ? closer_from(from, closer_) : closer_from(from, flanked_);
            if (close != npos) {
                const std::string_view inner = text_.substr(from, close - from);
                const bool subscript = at > 0 && is_ascii_alnum(text_[at - 1]) && all_alnum(inner);
                return wrap(at, close, true, subscript ? "sub" : "u");
            }
        }
        if (!based) return from;  // "~5kb", "cd ~/src"
        const size_t end = word_end(from, '~');
        if (end == from || inside_token(end)) return from;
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
    // whole, whichever comes first. A URL's scheme is left out of it, and so
    // is a closing bracket the word did not open: "GF(2^m)", "O(n^2)".
    size_t word_end(size_t from, char marker) {
        size_t i = from;
        size_t depth = 0;
        while (i < line_end_) {
            const char c = text_[i];
            if (is_space_or_newline(c) || c == marker || ends_word(c) || protected_end(i) != npos) {
                break;
            }
            if (c == '(' || c == '[') {
                ++depth;
            } else if (c == ')' || c == ']') {
                if (depth == 0) break;
                --depth;
            }
            ++i;
        }
        if (starts_with_at(text_, i, "://")) {
            const size_t scheme = url_scheme_start(text_, i);
            if (scheme != npos) i = std::max(scheme, from);
        }
        return i;
    }

    // A word that ends at a punctuation mark followed by a letter or digit
    // belongs to a longer token ("1ubuntu1~20.04", "x^2.5"): no marker in it
    // starts a superscript or subscript.
    bool inside_token(size_t end) const {
        return end < line_end_ && ends_word(text_[end]) && letter_or_digit_at(text_, end + 1);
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
    // space, outside regions that stay whole; for an opener without a base
    // (`flanked_`), also one that no letter or digit follows. Openers ask in
    // text order and share the last answer of their kind, so a line of
    // unclosed openers is read once.
    size_t closer_from(size_t from, Search &search) {
        if (search.holds(from, line_end_)) return search.found;
        const bool flanked = &search == &flanked_;
        search = {from, npos, line_end_};
        for (size_t i = from; i < line_end_;) {
            if (text_[i] == '~') {
                const size_t run = run_length(text_, i, '~');
                if (run == 1 && !is_space_or_newline(text_[i - 1]) &&
                    !(flanked && letter_or_digit_at(text_, i + 1))) {
                    search.found = i;
                    break;
                }
                i += run;
                continue;
            }
            const size_t end = protected_end(i);
            i = end == npos ? i + 1 : end;
        }
        return search.found;
    }

    // ---- regions that stay whole ----------------------------------------------------------

    // The offset past the region that starts at `at`, or npos when none does.
    size_t protected_end(size_t at) {
        switch (text_[at]) {
        case '{':
            return starts_with_at(text_, at, "{%") ? liquid_end(at) : npos;
        default:
            return InlineRegions::may_start(text_[at]) ? regions_.end(at, line_end_) : npos;
        }
    }

    size_t liquid_end(size_t at) {
        if (!liquid_.holds(at + 2)) liquid_ = {at + 2, text_.find("%}", at + 2)};
        return liquid_.found == npos ? npos : liquid_.found + 2;
    }

    std::string_view text_;
    TextEdit edit_;
    InlineRegions regions_;
    size_t line_end_ = 0;
    size_t resume_ = 0;  // past a region that ran over several lines
    Search closer_;
    Search flanked_;
    Search liquid_;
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
