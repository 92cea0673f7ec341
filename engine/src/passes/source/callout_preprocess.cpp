// Text passes that rewrite other callout syntaxes into the block-quote form
// (`> [!TYPE] Title`) that the tree pass turns into boxes:
// - admonitions: `!!! type "Title"` with an indented body, `Type: text`
//   starting a paragraph, and `>? type: Title` (collapsed);
// - Quarto callout divs: `::: {.callout-type title="..." collapse=true}`,
//   or `::: callout-type`.
// Fenced code is copied unchanged.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "passes/block_extensions.h"
#include "passes/source/callout_output.h"
#include "passes/tree/callout_types.h"
#include "passes/source/container_prefix.h"
#include "passes/source/verbatim_lines.h"
#include "base/ascii.h"
#include "base/skip_regions.h"
#include "base/text_trim.h"

namespace druvo {

namespace {

std::vector<Line> lines_of(std::string_view text) {
    std::vector<Line> lines;
    LineReader reader(text, false);
    for (Line line; reader.next(line);) lines.push_back(line);
    return lines;
}

// Indented four columns or more: indented code or the continuation of a
// list item, where a callout line written at the margin would not belong.
bool indented_four(std::string_view line) {
    return indent_width(line.substr(0, leading_blanks(line))) >= 4;
}

// The line without its first four columns of indent.
std::string_view without_four_columns(std::string_view line) {
    size_t column = 0;
    size_t at = 0;
    while (at < line.size() && column < 4 && is_blank(line[at])) {
        column = line[at] == '\t' ? column + 4 - column % 4 : column + 1;
        ++at;
    }
    return line.substr(at);
}

// A type word of the table directly followed by ":" at `at`; its length, or 0.
size_t type_word_before_colon(std::string_view text, size_t at) {
    const size_t length = callout_word_length(text, at);
    if (length == 0 || at + length >= text.size() || text[at + length] != ':') return 0;
    return callout_type_group(text.substr(at, length)) != 0 ? length : 0;
}

// YAML front matter: a first line "---" up to a "---" or "..." line. Its
// `note:` or `summary:` keys are metadata, read after this pass.
size_t front_matter_lines(const std::vector<Line> &lines) {
    if (lines.empty() || trim_c_space(lines[0].content) != "---") return 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string_view trimmed = trim_c_space(lines[i].content);
        if (trimmed == "---" || trimmed == "...") return i + 1;
    }
    return 0;
}

// ---- Admonitions ------------------------------------------------------------

// Whether the text may hold an admonition: "!!!", ">?", or a type word
// and ":" starting a line. Each colon looks back over its word and the
// blanks before it only, so the scan stays linear.
bool may_hold_admonitions(std::string_view text) {
    if (find_text(text, "!!!") != std::string_view::npos) return true;
    if (find_text(text, ">?") != std::string_view::npos) return true;
    for (size_t colon = text.find(':'); colon != std::string_view::npos;
         colon = text.find(':', colon + 1)) {
        size_t word = colon;
        while (word > 0 && is_callout_word_char(text[word - 1])) --word;
        if (word == colon) continue;
        size_t line = word;
        while (line > 0 && is_blank(text[line - 1])) --line;
        if (line > 0 && text[line - 1] != '\n' && text[line - 1] != '\r') continue;
        if (callout_type_group(text.substr(word, colon - word)) != 0) return true;
    }
    return false;
}

class Admonitions {
public:
    explicit Admonitions(std::string_view text) : lines_(lines_of(text)), out_(text.size()) {}

    char *run() {
        size_t i = front_matter_lines(lines_);
        for (size_t copied = 0; copied < i; ++copied) copy(lines_[copied]);
        while (i < lines_.size()) {
            const Line &line = lines_[i];
            if (verbatim_.verbatim(line.content) || indented_four(line.content)) {
                copy(line);
                ++i;
                continue;
            }
            const std::string_view rest = trim_spaces_tabs_start(line.content);
            if (collapsed(line, rest)) {
                ++i;
            } else if (size_t next = admonition(i, rest); next != i) {
                i = next;
            } else if (size_t after = word_form(i, rest); after != i) {
                i = after;
            } else {
                copy(line);
                ++i;
            }
        }
        return changed_ ? out_.to_c_string() : nullptr;
    }

private:
    void copy(const Line &line) { out_ << line.content << line.ending; }

    // `>? type: Title` becomes `> [!type]- Title`.
    bool collapsed(const Line &line, std::string_view rest) {
        if (!rest.starts_with(">? ")) return false;
        const size_t length = callout_word_length(rest, 3);
        const size_t colon = 3 + length;
        if (length == 0 || colon >= rest.size() || rest[colon] != ':') return false;
        const std::string_view title = trim_spaces_tabs_start(rest.substr(colon + 1));
        out_ << "> [!" << rest.substr(3, length) << "]-";
        if (!title.empty()) out_ << " " << title;
        out_ << line.ending;
        changed_ = true;
        return true;
    }

    // `!!! type "Title"` and the lines indented under it; returns the index
    // of the next line to handle, or `i` when the line is no admonition.
    size_t admonition(size_t i, std::string_view rest) {
        if (!rest.starts_with("!!! ")) return i;
        const std::string_view head = trim_spaces_tabs_start(rest.substr(4));
        const size_t length = callout_word_length(head, 0);
        if (length == 0) return i;
        out_ << "> [!" << head.substr(0, length) << "]";
        const std::string_view title =
            admonition_title(trim_spaces_tabs_start(head.substr(length)));
        if (!title.empty()) out_ << " " << title;
        out_ << lines_[i].ending;
        changed_ = true;

        size_t next = i + 1;
        for (; next < lines_.size(); ++next) {
            const Line &line = lines_[next];
            if (is_blank_line(line.content)) {
                out_ << ">" << line.ending;
            } else if (indented_four(line.content)) {
                out_ << "> " << without_four_columns(line.content) << line.ending;
            } else {
                // A blank line ends the quote before the text that follows.
                out_ << "\n";
                break;
            }
        }
        return next;
    }

    // A quoted title runs to its matching quote; otherwise the rest of the
    // line is the title.
    static std::string_view admonition_title(std::string_view text) {
        if (!text.empty() && (text.front() == '"' || text.front() == '\'')) {
            const size_t close = text.find(text.front(), 1);
            if (close != std::string_view::npos) return text.substr(1, close - 1);
        }
        return trim_c_space(text);
    }

    // `Type: text` quotes its paragraph: the line and those after it up to
    // the first blank line. Only words of the type table count, so
    // `Remember: milk` and `http://x` stay as they are.
    size_t word_form(size_t i, std::string_view rest) {
        const size_t length = type_word_before_colon(rest, 0);
        if (length == 0) return i;
        out_ << "> [!" << rest.substr(0, length) << "]\n";
        const std::string_view text = trim_spaces_tabs_start(rest.substr(length + 1));
        if (!text.empty()) out_ << "> " << text << lines_[i].ending;
        changed_ = true;
        size_t next = i + 1;
        for (; next < lines_.size(); ++next) {
            const Line &line = lines_[next];
            if (is_blank_line(line.content)) {
                out_ << "\n";
                return next + 1;
            }
            out_ << "> " << line.content << line.ending;
        }
        return next;
    }

    std::vector<Line> lines_;
    CalloutOutput out_;
    // Bodies indented under "!!!" are the admonition's, not code.
    VerbatimLines verbatim_{false};
    bool changed_ = false;
};

// ---- Quarto callout divs ------------------------------------------------------

// A fence line of a div: three or more colons after the line's container
// prefix (quote markers, indentation and, with `with_list`, a list marker).
// `rest` is what follows the colons, without blanks.
bool is_div_fence(std::string_view line, std::string_view &rest, bool with_list) {
    const std::string_view text = line.substr(container_prefix(line, with_list).length);
    const size_t colons = run_length(text, 0, ':');
    if (colons < 3) return false;
    rest = trim_spaces_tabs(text.substr(colons));
    return true;
}

// The attribute text between "{" and the last "}" of a div's opening line,
// or its one class word written bare ("::: callout-note", colons after it
// allowed), which `bare` then tells.
bool div_attributes(std::string_view line, std::string_view &attributes, bool &bare) {
    std::string_view rest;
    if (!is_div_fence(line, rest, true)) return false;
    bare = !rest.starts_with('{');
    if (bare) {
        while (!rest.empty() && rest.back() == ':') rest.remove_suffix(1);
        attributes = trim_spaces_tabs(rest);
        return !attributes.empty() &&
               std::none_of(attributes.begin(), attributes.end(), is_c_space);
    }
    const size_t close = rest.rfind('}');
    if (close == 0 || close == std::string_view::npos) return false;
    attributes = rest.substr(1, close - 1);
    return true;
}

// Splits attribute text at blanks, keeping quoted values whole.
std::vector<std::string_view> attribute_tokens(std::string_view text) {
    std::vector<std::string_view> tokens;
    size_t at = 0;
    while (at < text.size()) {
        if (is_blank(text[at])) {
            ++at;
            continue;
        }
        const size_t start = at;
        while (at < text.size() && !is_blank(text[at])) {
            if (text[at] == '"' || text[at] == '\'') {
                const size_t close = text.find(text[at], at + 1);
                at = close == std::string_view::npos ? at + 1 : close + 1;
            } else {
                ++at;
            }
        }
        tokens.push_back(text.substr(start, at - start));
    }
    return tokens;
}

std::string_view unquoted(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

struct QuartoCallout {
    std::string_view type;
    std::string_view title;
    bool collapsible = false;
    bool open = false;
};

bool read_quarto_callout(std::string_view attributes, bool bare, QuartoCallout &callout) {
    if (bare) {
        if (!attributes.starts_with("callout-")) return false;
        callout.type = attributes.substr(8);
        return callout_type_group(callout.type) != 0;
    }
    for (std::string_view token : attribute_tokens(attributes)) {
        if (token.starts_with(".callout-")) {
            callout.type = token.substr(9);
        } else if (token.starts_with("title=")) {
            callout.title = trim_spaces_tabs(unquoted(token.substr(6)));
        } else if (token.starts_with("collapse=")) {
            const std::string_view value = unquoted(token.substr(9));
            if (ascii_iequals(value, "true")) {
                callout.collapsible = true;
                callout.open = false;
            } else if (ascii_iequals(value, "false")) {
                callout.collapsible = true;
                callout.open = true;
            }
        }
    }
    return callout_type_group(callout.type) != 0;
}

class QuartoCallouts {
public:
    explicit QuartoCallouts(std::string_view text) : lines_(lines_of(text)), out_(text.size()) {}

    char *run() {
        for (size_t i = 0; i < lines_.size();) {
            const Line &line = lines_[i];
            std::string_view attributes;
            bool bare = false;
            QuartoCallout callout;
            if (!verbatim_.verbatim(line.content) && div_attributes(line.content, attributes, bare) &&
                read_quarto_callout(attributes, bare, callout)) {
                i = write_callout(i, callout);
                changed_ = true;
            } else {
                out_ << line.content << line.ending;
                ++i;
            }
        }
        return changed_ ? out_.to_c_string() : nullptr;
    }

private:
    // The index of the line closing the div opened at `open` (divs inside
    // it nest; fenced code holds no fences), or the number of lines.
    size_t closing_line(size_t open) {
        size_t depth = 0;
        for (size_t i = open + 1; i < lines_.size(); ++i) {
            std::string_view rest;
            if (verbatim_.verbatim(lines_[i].content) ||
                !is_div_fence(lines_[i].content, rest, true)) {
                continue;
            }
            if (!rest.empty()) {
                ++depth;
            } else if (container_prefix(lines_[i].content, true).list_marker) {
                continue;  // a list item's first line closes nothing
            } else if (depth == 0) {
                return i;
            } else {
                --depth;
            }
        }
        return lines_.size();
    }

    // Quotes the div's lines under a marker line; returns the line after it.
    // The quote goes inside the containers of the opening line (a list
    // item, a quote), whose prefix every written line keeps.
    size_t write_callout(size_t open, QuartoCallout callout) {
        const size_t close = closing_line(open);
        const std::string_view opening = lines_[open].content;
        const ContainerPrefix prefix = container_prefix(opening, true);
        const std::string continuation = prefix.continuation(opening);
        // Without a title, a heading opening the body is the title.
        size_t heading = close;
        if (callout.title.empty()) {
            size_t first = open + 1;
            while (first < close && is_blank_line(body_text(lines_[first].content, continuation))) {
                ++first;
            }
            const std::string_view text =
                first < close ? body_text(lines_[first].content, continuation) : "";
            if (text.starts_with("##")) {
                heading = first;
                callout.title = trim_spaces_tabs(text.substr(run_length(text, 0, '#')));
            }
        }

        out_ << opening.substr(0, prefix.length) << "> [!" << callout.type << "]";
        if (callout.collapsible) out_ << (callout.open ? "+" : "-");
        if (!callout.title.empty()) out_ << " " << callout.title;
        out_ << (lines_[open].ending.empty() ? "\n" : lines_[open].ending);

        bool written = false;
        for (size_t i = open + 1; i < close; ++i) {
            const Line &line = lines_[i];
            if (i == heading) continue;
            const std::string_view text = body_text(line.content, continuation);
            if (is_blank_line(text)) {
                if (written) out_ << continuation << ">" << line.ending;
            } else {
                out_ << continuation << "> " << text << line.ending;
                written = true;
            }
        }
        if (close == lines_.size()) return close;
        // The closing line becomes a blank line, so that text right after
        // the div does not run on into the quote.
        out_ << prefix.blank(opening) << "\n";
        return close + 1;
    }

    // A body line without the container prefix the callout's lines share:
    // the whole prefix when the line starts with it, else its quote markers
    // and as much indentation as the prefix has.
    static std::string_view body_text(std::string_view line, std::string_view continuation) {
        if (line.starts_with(continuation)) return line.substr(continuation.size());
        const ContainerPrefix own = container_prefix(line, false);
        const size_t quotes = container_prefix(continuation, false).quote_end;
        if (own.quote_end != quotes || line.substr(0, quotes) != continuation.substr(0, quotes)) {
            return line;
        }
        size_t at = quotes;
        while (at < line.size() && at < continuation.size() && is_blank(line[at])) ++at;
        return line.substr(at);
    }

    std::vector<Line> lines_;
    CalloutOutput out_;
    VerbatimLines verbatim_;
    bool changed_ = false;
};

bool may_hold_quarto_callouts(std::string_view text) {
    return find_text(text, "callout-") != std::string_view::npos &&
           find_text(text, ":::") != std::string_view::npos;
}

}  // namespace

}  // namespace druvo

extern "C" {

char *druvo_preprocess_py_callouts(const char *text) {
    if (text == nullptr || !druvo::may_hold_admonitions(text)) return nullptr;
    try {
        return druvo::Admonitions(text).run();
    } catch (const std::exception &) {
        return nullptr;
    }
}

char *druvo_preprocess_quarto_callouts(const char *text) {
    if (text == nullptr || !druvo::may_hold_quarto_callouts(text)) return nullptr;
    try {
        return druvo::QuartoCallouts(text).run();
    } catch (const std::exception &) {
        return nullptr;
    }
}

}  // extern "C"
