#include "passes/source/bracketed_spans.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/c_string.h"
#include "base/pass_result.h"
#include "base/skip_regions.h"
#include "base/text_edit.h"
#include "base/attributes.h"

namespace druvo {

namespace {

// The lower case of a two-byte UTF-8 letter of Latin-1, Greek or Cyrillic
// (the capitals that differ from their small letter by a fixed step), as its
// two bytes; other characters come back unchanged. The parser compares
// labels with Unicode case folding, so "[Über]" names "[über]: /u".
void fold_two_byte_letter(unsigned char &lead, unsigned char &trail) {
    unsigned code = ((lead & 0x1Fu) << 6) | (trail & 0x3Fu);
    if ((code >= 0xC0 && code <= 0xDE && code != 0xD7) || (code >= 0x391 && code <= 0x3A9) ||
        (code >= 0x410 && code <= 0x42F)) {
        code += 0x20;
    } else if (code >= 0x400 && code <= 0x40F) {
        code += 0x50;
    } else {
        return;
    }
    lead = static_cast<unsigned char>(0xC0 | (code >> 6));
    trail = static_cast<unsigned char>(0x80 | (code & 0x3F));
}

// Reads a label the way labels compare: lower case, white space at the ends
// dropped, and each inner run of white space read as one space.
class LabelReader {
public:
    explicit LabelReader(std::string_view text) : text_(trim_c_space(text)) {}

    // The next byte, or '\0' at the end.
    char next() {
        if (pending_ != 0) return static_cast<char>(std::exchange(pending_, 0));
        if (at_ >= text_.size()) return '\0';
        if (is_c_space(text_[at_])) {
            while (is_c_space(text_[at_])) ++at_;  // trimmed: a non-space follows
            return ' ';
        }
        auto lead = static_cast<unsigned char>(text_[at_++]);
        if (lead >= 0xC0 && lead < 0xE0 && at_ < text_.size()) {
            auto trail = static_cast<unsigned char>(text_[at_]);
            if ((trail & 0xC0) == 0x80) {
                ++at_;
                fold_two_byte_letter(lead, trail);
                pending_ = trail;
                return static_cast<char>(lead);
            }
        }
        return ascii_lower(static_cast<char>(lead));
    }
    bool done() const { return pending_ == 0 && at_ >= text_.size(); }

private:
    std::string_view text_;
    size_t at_ = 0;
    unsigned char pending_ = 0;  // the second byte of a folded letter
};

// A label as it compares: what LabelReader reads, stopping once it is
// longer than `limit` (it then matches no label of that length or less).
std::string normalized_label(std::string_view text, size_t limit = std::string::npos) {
    std::string label;
    LabelReader reader(text);
    while (!reader.done() && label.size() <= limit) label += reader.next();
    return label;
}

// A "]{" outside fenced code: the cheap test for whether the text may hold
// a span at all.
bool may_hold_span(std::string_view text) {
    FencedBlocks fences(text);
    for (size_t at = find_rare(text, "]{"); at != std::string_view::npos;
         at = find_rare(text, "]{", at + 1)) {
        if (!fences.contains(at)) return true;
    }
    return false;
}

// Whether the inside of a brace pair is an attribute list, possibly empty:
// items "#id", ".class" (or several run together, "#id.class") and
// "key=value" (the value bare or quoted), after an optional ":". Braces of
// prose ("{closed}", "{0, 1}") hold anything else.
bool is_attribute_list(std::string_view list) {
    constexpr std::string_view kOpenQuote = "\xE2\x80\x9C";
    constexpr std::string_view kCloseQuote = "\xE2\x80\x9D";
    size_t at = 0;
    const size_t n = list.size();
    while (at < n && is_c_space(list[at])) ++at;
    if (at < n && list[at] == ':') ++at;
    while (true) {
        while (at < n && is_c_space(list[at])) ++at;
        if (at >= n) return true;
        const char c = list[at];
        if (c == '#' || c == '.') {
            while (at < n && (list[at] == '#' || list[at] == '.')) {
                const size_t name = ++at;
                while (at < n && !is_c_space(list[at]) && list[at] != '#' && list[at] != '.') {
                    ++at;
                }
                if (at == name) return false;
            }
            continue;
        }
        if (!is_ascii_alpha(c) && c != '_') return false;
        while (at < n && (is_ascii_alnum(list[at]) || std::strchr("-_:.", list[at]) != nullptr)) {
            ++at;
        }
        if (at >= n || list[at] != '=') return false;
        ++at;
        if (at < n && (list[at] == '"' || list[at] == '\'')) {
            const size_t close = list.find(list[at], at + 1);
            if (close == std::string_view::npos) return false;
            at = close + 1;
        } else if (starts_with_at(list, at, kOpenQuote)) {
            const size_t close = find_text(list, kCloseQuote, at + kOpenQuote.size());
            if (close == std::string_view::npos) return false;
            at = close + kCloseQuote.size();
        } else {
            while (at < n && !is_c_space(list[at])) ++at;
        }
        if (at < n && !is_c_space(list[at])) return false;
    }
}

// TeX math, whose brackets and braces are the formula's: "$$...$$",
// "$...$" (opened before a non-blank that is no digit, closed after a
// non-blank and before a non-digit, as prices stay text), "\(...\)" and
// "\[...\]", none of them past its paragraph. Searches are remembered so
// that many unclosed openers cost linear time.
class MathRegions {
public:
    explicit MathRegions(std::string_view text) : text_(text) {}

    // At "$" or "\": the offset past the math starting there, or npos.
    size_t math_end(size_t at) {
        constexpr size_t npos = std::string_view::npos;
        if (text_[at] == '\\') {
            if (starts_with_at(text_, at, "\\(")) return closed_by(paren_, "\\)", at);
            if (starts_with_at(text_, at, "\\[")) return closed_by(bracket_, "\\]", at);
            return npos;
        }
        if (at > 0 && text_[at - 1] == '$') return npos;  // the second of an unclosed "$$"
        if (starts_with_at(text_, at, "$$")) {
            return starts_with_at(text_, at + 2, "$") ? npos : closed_by(display_, "$$", at);
        }
        if (at + 1 >= text_.size() || is_c_space(text_[at + 1]) || is_ascii_digit(text_[at + 1])) {
            return npos;
        }
        size_t close = text_.find('$', at + 1);
        while (close != npos && text_[close - 1] == '\\') close = text_.find('$', close + 1);
        if (close == npos || close >= paragraph_end(at) || is_c_space(text_[close - 1])) {
            return npos;
        }
        if (close + 1 < text_.size() && is_ascii_digit(text_[close + 1])) return npos;
        return close + 1;
    }

private:
    struct Search {
        size_t from = std::string_view::npos;
        size_t found = std::string_view::npos;
    };

    // Past the `closer` after the two-byte opener at `at`, when the
    // paragraph holds one.
    size_t closed_by(Search &search, std::string_view closer, size_t at) {
        constexpr size_t npos = std::string_view::npos;
        const size_t from = at + 2;
        if (search.from == npos || from < search.from || (search.found != npos && from > search.found)) {
            search.from = from;
            search.found = find_text(text_, closer, from);
        }
        if (search.found == npos || search.found >= paragraph_end(at)) return npos;
        return search.found + closer.size();
    }

    // The start of the blank line after `at`'s paragraph, or the text's end.
    size_t paragraph_end(size_t at) {
        if (paragraph_.from != std::string_view::npos && at >= paragraph_.from &&
            at < paragraph_.found) {
            return paragraph_.found;
        }
        size_t end = line_at(text_, at).end();
        while (end < text_.size() && !is_blank_line(line_at(text_, end).content)) {
            end = line_at(text_, end).end();
        }
        paragraph_ = {at, end};
        return end;
    }

    std::string_view text_;
    Search display_;
    Search paren_;
    Search bracket_;
    Search paragraph_;
};

// The labels of lines that look like reference definitions: "[label]:" after
// leading blanks.
std::unordered_set<std::string> reference_labels(std::string_view text) {
    std::unordered_set<std::string> labels;
    LineReader lines(text, false);
    Line line;
    while (lines.next(line)) {
        std::string_view content = line.content;
        size_t open = leading_blanks(content);
        if (open >= content.size() || content[open] != '[') continue;
        size_t close = content.find("]:", open + 1);
        if (close == std::string_view::npos || close == open + 1) continue;
        labels.insert(normalized_label(content.substr(open + 1, close - open - 1)));
    }
    return labels;
}

// A line that would open a fenced code block.
bool opens_fence(std::string_view line) {
    FenceTracker fence;
    return fence.in_fence(line);
}

// Finds the "]" that closes each "[". Brackets pair only within one stretch
// of text that a blank line or a fence does not interrupt, and each stretch
// is read once, so that any number of unclosed brackets costs linear time.
// Escaped brackets and brackets in code spans do not count.
class BracketMatcher {
public:
    explicit BracketMatcher(std::string_view text) : text_(text), code_spans_(text), math_(text) {}

    // The offset of the "]" closing the "[" at `open`, or npos.
    size_t closing(size_t open) {
        if (open >= read_until_) read_stretch(open);
        auto found = closing_.find(open);
        return found == closing_.end() ? std::string_view::npos : found->second;
    }

private:
    // The end of the last line from `at` on before a blank line or a fence.
    size_t stretch_end(size_t at) const {
        size_t end = line_at(text_, at).end();
        while (end < text_.size()) {
            Line line = line_at(text_, end);
            if (is_blank_line(line.content) || opens_fence(line.content)) break;
            end = line.end();
        }
        return end;
    }

    void read_stretch(size_t from) {
        closing_.clear();
        read_until_ = stretch_end(from);
        std::vector<size_t> open;
        for (size_t i = from; i < read_until_; ++i) {
            char c = text_[i];
            if (c == '\\' || c == '$') {
                if (const size_t end = math_.math_end(i); end != std::string_view::npos) {
                    i = end - 1;
                } else if (c == '\\' && is_escape(text_, i)) {
                    ++i;
                }
            } else if (c == '`') {
                size_t end = code_spans_.span_end(i);
                i = (end == std::string_view::npos ? i + run_length(text_, i, '`') : end) - 1;
            } else if (c == '[') {
                open.push_back(i);
            } else if (c == ']' && !open.empty()) {
                closing_[open.back()] = i;
                open.pop_back();
            }
        }
    }

    std::string_view text_;
    CodeSpanFinder code_spans_;
    MathRegions math_;
    size_t read_until_ = 0;
    std::unordered_map<size_t, size_t> closing_;
};

class SpanConverter {
public:
    explicit SpanConverter(std::string_view text)
        : text_(text), edit_(text), code_spans_(text), math_(text), brackets_(text),
          labels_(reference_labels(text)) {
        for (const std::string &label : labels_) {
            longest_label_ = std::max(longest_label_, label.size());
        }
    }

    PassResult run() {
        CodeBlockLines code;
        size_t at = 0;
        while (at < text_.size()) {
            // Reading may go on in the middle of a line after a code span or
            // a span that ran over a line's end: no code block starts there.
            bool line_start = at == 0 || text_[at - 1] == '\n';
            Line line = line_at(text_, at);
            if (line_start && code.is_code(line.content)) {
                at = line.end();
                continue;
            }
            at = convert_line(line);
        }
        return edit_.finish();
    }

private:
    // Converts the spans that start on the line; where reading goes on: the
    // next line, or a later line's middle when a code span or a span runs
    // over the line's end.
    size_t convert_line(const Line &line) {
        size_t line_end = line.start + line.content.size();
        size_t at = line.start;
        while (at < line_end) {
            char c = text_[at];
            const size_t math_end =
                c == '$' || c == '\\' ? math_.math_end(at) : std::string_view::npos;
            if (math_end != std::string_view::npos) {
                at = math_end;
                if (at > line_end) return at;
            } else if (c == '\\' && is_escape(text_, at)) {
                at += 2;
            } else if (c == '`') {
                size_t end = code_spans_.span_end(at);
                if (end == std::string_view::npos) {
                    at += run_length(text_, at, '`');
                } else {
                    at = end;
                    if (at > line_end) return at;
                }
            } else if (c == '[') {
                size_t end = convert_span(at);
                if (end == std::string_view::npos) {
                    ++at;
                } else {
                    at = end;
                    if (at > line_end) return at;
                }
            } else {
                ++at;
            }
        }
        return line.end();
    }

    // At "[": writes the span and returns the offset after its "}", or npos
    // when no span starts here.
    size_t convert_span(size_t open) {
        size_t close = brackets_.closing(open);
        if (close == std::string_view::npos) return std::string_view::npos;
        size_t brace = close + 1;
        if (brace >= text_.size() || text_[brace] != '{') return std::string_view::npos;
        size_t brace_end = brace_or_line_end(brace + 1);
        if (brace_end == std::string_view::npos || text_[brace_end] != '}') {
            return std::string_view::npos;
        }
        std::string_view list = text_.substr(brace + 1, brace_end - brace - 1);
        if (!is_attribute_list(list)) return std::string_view::npos;
        std::string_view inside = text_.substr(open + 1, close - open - 1);
        if (!labels_.empty() && labels_.contains(normalized_label(inside, longest_label_))) {
            return std::string_view::npos;
        }

        druvo_attributes *attributes = parse_ial_content(list.data(), list.size());
        CString attribute_text(attributes_to_html(attributes));
        druvo_free_attributes(attributes);
        if (attribute_text == nullptr) throw std::bad_alloc();

        std::string span = "<span";
        if (inside.find_first_of("!#*[_`") != std::string_view::npos) span += " markdown=\"span\"";
        if (attribute_text.get()[0] != '\0') {
            span += ' ';
            span += attribute_text.get();
        }
        span += '>';
        span += inside;
        span += "</span>";
        edit_.replace(open, brace_end + 1, span);
        return brace_end + 1;
    }

    std::string_view text_;
    TextEdit edit_;
    CodeSpanFinder code_spans_;
    MathRegions math_;
    BracketMatcher brackets_;
    // The first "}" or line feed at or after `from`. Remembered, so that a
    // line of many "{" without "}" is read once.
    size_t brace_or_line_end(size_t from) {
        if (from < brace_search_from_ || from > brace_found_) {
            brace_search_from_ = from;
            brace_found_ = text_.find_first_of("}\n", from);
        }
        return brace_found_;
    }

    std::unordered_set<std::string> labels_;
    size_t longest_label_ = 0;
    size_t brace_search_from_ = std::string_view::npos;
    size_t brace_found_ = 0;
};

}  // namespace

bool reference_labels_match(std::string_view label, std::string_view text) {
    LabelReader a(label);
    LabelReader b(text);
    while (!a.done() && !b.done()) {
        if (a.next() != b.next()) return false;
    }
    return a.done() && b.done();
}

}  // namespace druvo

extern "C" {

char *druvo_preprocess_bracketed_spans(const char *text) {
    if (text == nullptr) return nullptr;
    std::string_view source(text);
    if (!druvo::may_hold_span(source)) return nullptr;
    druvo::PassResult result = druvo::guarded([&] { return druvo::SpanConverter(source).run(); });
    return result ? druvo::copy_to_c_string(*result) : nullptr;
}

bool reference_label_matches(const char *label, const char *text, size_t length) {
    if (label == nullptr || text == nullptr) return false;
    return druvo::reference_labels_match(label, std::string_view(text, length));
}

}  // extern "C"
