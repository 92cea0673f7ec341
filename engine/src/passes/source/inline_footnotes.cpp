// Footnotes written in place: `^[a note]` (brackets may nest) and
// `[^a label with spaces]` become numbered references `[^fnN]`, and their
// definitions are appended after the text, so that the parser's footnotes
// render them. A bracketed label without white space is an ordinary
// reference and stays. Fenced code and code spans are copied untouched.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "passes/block_extensions.h"
#include "base/ascii.h"
#include "base/c_string.h"
#include "base/pass_result.h"
#include "base/skip_regions.h"
#include "base/text_edit.h"

namespace druvo {

namespace {

constexpr size_t npos = std::string_view::npos;

// The opening brackets of one paragraph outside code spans and escapes,
// each with its matching closing bracket (npos when it has none). Pairing
// them once keeps any number of unclosed notes linear.
struct Brackets {
    std::vector<size_t> opens;
    std::vector<size_t> closes;
};

Brackets pair_brackets(std::string_view text, size_t from, size_t to, CodeSpanFinder &spans) {
    Brackets brackets;
    std::vector<size_t> stack;
    for (size_t i = from; i < to;) {
        const char c = text[i];
        if (is_escape(text, i)) {
            i += 2;
        } else if (c == '`') {
            const size_t end = spans.span_end(i);
            i = end != npos && end <= to ? end : i + run_length(text, i, '`');
        } else {
            if (c == '[') {
                stack.push_back(brackets.opens.size());
                brackets.opens.push_back(i);
                brackets.closes.push_back(npos);
            } else if (c == ']' && !stack.empty()) {
                brackets.closes[stack.back()] = i;
                stack.pop_back();
            }
            ++i;
        }
    }
    return brackets;
}

// A backslash run of odd length before `at` escapes the character there.
bool is_escaped(std::string_view text, size_t at, size_t from) {
    size_t backslashes = 0;
    while (at > from + backslashes && text[at - backslashes - 1] == '\\') ++backslashes;
    return backslashes % 2 == 1;
}

// Labels of "[^...]": each ends at the first "]" on its line. Openers are
// asked about in text order and share what one scan found, so that a line
// of unclosed openers stays linear.
class LabelEnds {
public:
    explicit LabelEnds(std::string_view text) : text_(text) {}

    // At "[^": the offset of the "]" ending a label that holds white space
    // and more than white space; npos otherwise.
    size_t spaced_label_end(size_t open) {
        const size_t from = open + 2;
        if (stop_ == npos || from > stop_) scan(from);
        const bool spaced = last_blank_ != npos && last_blank_ >= from;
        const bool worded = last_word_ != npos && last_word_ >= from;
        return closed_ && spaced && worded ? stop_ : npos;
    }

private:
    void scan(size_t from) {
        last_blank_ = npos;
        last_word_ = npos;
        size_t i = from;
        while (i < text_.size() && text_[i] != ']' && text_[i] != '\n' && text_[i] != '\r') {
            (is_blank(text_[i]) ? last_blank_ : last_word_) = i;
            ++i;
        }
        stop_ = i;
        closed_ = i < text_.size() && text_[i] == ']';
    }

    std::string_view text_;
    size_t stop_ = npos;  // where the last scan stopped
    bool closed_ = false;
    size_t last_blank_ = npos;
    size_t last_word_ = npos;
};

class InlineFootnotes {
public:
    explicit InlineFootnotes(std::string_view text)
        : text_(text), edit_(text), spans_(text), labels_(text) {}

    PassResult run() {
        LineReader lines(text_, false);
        CodeBlockLines code;
        Line line;
        size_t paragraph_start = npos;
        size_t paragraph_end = 0;
        while (lines.next(line)) {
            const bool in_code = code.is_code(line.content);
            if (in_code || is_blank_line(line.content)) {
                if (paragraph_start != npos) convert_paragraph(paragraph_start, paragraph_end);
                paragraph_start = npos;
                continue;
            }
            if (paragraph_start == npos) paragraph_start = line.start;
            paragraph_end = line.end();
        }
        if (paragraph_start != npos) convert_paragraph(paragraph_start, paragraph_end);

        PassResult result = edit_.finish();
        if (!result) return result;
        *result += "\n\n";
        for (size_t n = 0; n < notes_.size(); ++n) {
            *result += reference(n + 1);
            *result += ": ";
            *result += notes_[n];
            *result += '\n';
        }
        return result;
    }

private:
    // The next "^[" or "[^" at or after `from`: paragraphs without one are
    // not read bracket by bracket.
    size_t next_caret(size_t from) {
        if (caret_ != npos && caret_ >= from) return caret_;
        caret_ = npos;
        for (size_t at = text_.find('^', from); at != npos; at = text_.find('^', at + 1)) {
            const bool opens = (at + 1 < text_.size() && text_[at + 1] == '[') ||
                               (at > 0 && text_[at - 1] == '[');
            if (opens) return caret_ = at > 0 && text_[at - 1] == '[' ? at - 1 : at;
        }
        return npos;
    }

    void convert_paragraph(size_t from, size_t to) {
        if (const size_t caret = next_caret(from); caret == npos || caret >= to) return;
        const Brackets brackets = pair_brackets(text_, from, to, spans_);
        size_t consumed = from;
        for (size_t k = 0; k < brackets.opens.size(); ++k) {
            const size_t open = brackets.opens[k];
            if (open < consumed) continue;  // inside a note already taken
            const size_t close = brackets.closes[k];
            if (open > from && text_[open - 1] == '^' && !is_escaped(text_, open - 1, from) &&
                close != npos) {
                take_note(open - 1, close + 1, text_.substr(open + 1, close - open - 1));
                consumed = close + 1;
            } else if (open + 1 < to && text_[open + 1] == '^') {
                const size_t end = labels_.spaced_label_end(open);
                if (end == npos) continue;
                take_note(open, end + 1, text_.substr(open + 2, end - open - 2));
                consumed = end + 1;
            }
        }
    }

    void take_note(size_t from, size_t to, std::string_view note) {
        notes_.push_back(note);
        edit_.replace(from, to, reference(notes_.size()));
    }

    static std::string reference(size_t number) { return "[^fn" + std::to_string(number) + "]"; }

    std::string_view text_;
    TextEdit edit_;
    CodeSpanFinder spans_;
    LabelEnds labels_;
    std::vector<std::string_view> notes_;
    size_t caret_ = npos;  // the last answer of next_caret
};

}  // namespace

}  // namespace druvo

extern "C" char *druvo_process_inline_footnotes(const char *text) {
    if (druvo::is_empty(text)) return nullptr;
    const std::string_view view(text);
    if (!druvo::occurs_outside_code(view, "^[") && !druvo::occurs_outside_code(view, "[^")) {
        return nullptr;
    }
    druvo::PassResult result = druvo::guarded([&] { return druvo::InlineFootnotes(view).run(); });
    return result ? druvo::copy_to_c_string(*result) : nullptr;
}
