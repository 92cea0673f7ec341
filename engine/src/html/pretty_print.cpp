// Re-indentation of finished HTML: one scan that puts block elements on their
// own lines, indented by nesting depth, and copies everything else through.
#include "druvo.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "base/c_string.h"

namespace {

using std::size_t;
using std::string_view;

constexpr std::array<string_view, 37> kBlockTags = {
    "html",   "head",       "body",    "div",     "section", "article", "nav",   "header",
    "footer", "main",       "aside",   "h1",      "h2",      "h3",      "h4",    "h5",
    "h6",     "p",          "blockquote", "pre",  "ul",      "ol",      "li",    "dl",
    "dt",     "dd",         "table",   "thead",   "tbody",   "tfoot",   "tr",    "th",
    "td",     "figure",     "figcaption", "details", "summary",
};

constexpr std::array<string_view, 15> kInlineTags = {
    "a", "strong", "em", "code", "span", "abbr", "mark", "del",
    "ins", "sup", "sub", "small", "i", "b", "u",
};

// Elements whose content is copied byte for byte: pre and code keep their
// layout, and re-indenting the text of script, style or textarea would change
// what they mean (a "<div>" inside a script string must not get a line feed).
constexpr std::array<string_view, 5> kRawTextTags = {"pre", "code", "script", "style", "textarea"};

// Deeper levels are written at this width: indentation that grows with depth
// would make the output quadratic in the input for deeply nested documents.
constexpr int kMaxIndentLevels = 100;

template <size_t N>
bool contains(const std::array<string_view, N> &names, string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Case does not matter here: a `<PRE>` written by hand keeps its content too.
bool is_raw_text_tag(string_view name) {
    return std::any_of(kRawTextTags.begin(), kRawTextTags.end(),
                       [name](string_view raw) { return druvo::ascii_iequals(name, raw); });
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
bool is_space(char c) { return c == '\n' || is_blank(c); }
bool ends_name(char c) { return is_space(c) || c == '/' || c == '>'; }

struct TagStart {
    string_view name;
    bool closing = false;
    size_t name_end = 0;  // index just past the name
};

// The name of the tag whose `<` is at `pos`; nullopt when that `<` is text.
std::optional<TagStart> read_tag_start(string_view html, size_t pos) {
    TagStart tag;
    size_t i = pos + 1;
    if (i < html.size() && html[i] == '/') {
        tag.closing = true;
        ++i;
    }
    const size_t name_begin = i;
    while (i < html.size() && !ends_name(html[i])) ++i;
    if (i == name_begin) return std::nullopt;
    tag.name = html.substr(name_begin, i - name_begin);
    tag.name_end = i;
    return tag;
}

struct Tag {
    string_view text;  // from `<` through `>` (or to the end of the input)
    string_view name;
    bool closing = false;
    bool self_closing = false;
};

class PrettyPrinter {
public:
    explicit PrettyPrinter(string_view html) : html_(html) { out_.reserve(html.size() * 2); }

    std::string run() {
        while (pos_ < html_.size()) {
            if (!raw_name_.empty()) {
                step_raw();
            } else if (auto tag = read_tag_at(pos_)) {
                pos_ += tag->text.size();
                handle_tag(*tag);
            } else {
                handle_text(html_[pos_]);
                ++pos_;
            }
        }
        return std::move(out_);
    }

private:
    // --- reading -----------------------------------------------------------

    std::optional<Tag> read_tag_at(size_t pos) {
        if (html_[pos] != '<') return std::nullopt;
        if (html_.substr(pos, 4) == "<!--") return comment_at(pos);
        auto start = read_tag_start(html_, pos);
        if (!start) return std::nullopt;
        const size_t end = find_tag_end(start->name_end);
        Tag tag;
        tag.text = html_.substr(pos, end == string_view::npos ? string_view::npos : end + 1 - pos);
        tag.name = start->name;
        tag.closing = start->closing;
        tag.self_closing = is_self_closing(tag.text, start->name_end - pos);
        return tag;
    }

    // A comment is one unit, so that markup inside it is never reformatted.
    Tag comment_at(size_t pos) const {
        const size_t close = html_.find("-->", pos + 2);
        Tag tag;
        tag.text = html_.substr(pos, close == string_view::npos ? string_view::npos : close + 3 - pos);
        tag.name = "!--";
        return tag;
    }

    // Self-closing when the first or the last non-blank character after the
    // name is `/`: both `<div/>` and `<div class="x" />` open nothing.
    static bool is_self_closing(string_view text, size_t name_end) {
        string_view rest = text.substr(name_end);
        if (!rest.empty() && rest.back() == '>') rest.remove_suffix(1);
        const size_t first = rest.find_first_not_of(" \t\n\r\f\v");
        const size_t last = rest.find_last_not_of(" \t\n\r\f\v");
        return first != string_view::npos && (rest[first] == '/' || rest[last] == '/');
    }

    // Index of the `>` that ends a tag, passing over `>` inside quoted
    // attribute values; npos when the tag runs to the end of the input.
    size_t find_tag_end(size_t from) {
        bool after_equals = false;
        for (size_t i = from; i < html_.size(); ++i) {
            const char c = html_[i];
            if (c == '>') return i;
            if ((c == '"' || c == '\'') && after_equals) {
                const size_t close = find_quote(c, i + 1);
                // An unclosed quote: fall back to the plain first `>`.
                if (close == string_view::npos) return html_.find('>', i);
                i = close;
                after_equals = false;
            } else if (c == '=') {
                after_equals = true;
            } else if (!is_space(c)) {
                after_equals = false;
            }
        }
        return string_view::npos;
    }

    // Remembers where a quote search found nothing, so that many tags with
    // unclosed quotes cannot make the scan quadratic.
    size_t find_quote(char quote, size_t from) {
        size_t &absent_from = quote == '"' ? no_double_quote_from_ : no_single_quote_from_;
        if (from >= absent_from) return string_view::npos;
        const size_t found = html_.find(quote, from);
        if (found == string_view::npos) absent_from = from;
        return found;
    }

    // --- writing -----------------------------------------------------------

    void write(string_view text) {
        if (text.empty()) return;
        out_.append(text);
        const size_t last_other = text.find_last_not_of('\n');
        trailing_line_feeds_ = last_other == string_view::npos ? trailing_line_feeds_ + text.size()
                                                               : text.size() - 1 - last_other;
    }

    // A line feed outside raw text; never more than one blank line in a row.
    void write_line_feed() {
        if (trailing_line_feeds_ < 2) write("\n");
        line_start_ = true;
    }

    void write_indentation() {
        const int levels = std::min(level_, kMaxIndentLevels);
        out_.append(static_cast<size_t>(levels) * 2, ' ');
        if (levels > 0) trailing_line_feeds_ = 0;
    }

    // --- raw text ----------------------------------------------------------

    void enter_raw(string_view name) {
        raw_name_ = name;
        raw_depth_ = 1;
    }

    // Inside raw text only tags of the element that started it count: nested
    // ones deepen it, and the closing tag that matches the first one ends it.
    void step_raw() {
        if (html_[pos_] == '<') {
            auto start = read_tag_start(html_, pos_);
            if (start && druvo::ascii_iequals(start->name, raw_name_)) {
                auto tag = read_tag_at(pos_);
                pos_ += tag->text.size();
                if (tag->closing && --raw_depth_ == 0) {
                    leave_raw(*tag);
                    return;
                }
                if (!tag->closing && !tag->self_closing) ++raw_depth_;
                write(tag->text);
                line_start_ = false;
                return;
            }
        }
        // Everything up to the next `<` is content.
        size_t next = html_.find('<', pos_ + 1);
        if (next == string_view::npos) next = html_.size();
        const string_view text = html_.substr(pos_, next - pos_);
        pos_ = next;
        write(text);
        const size_t last_line_feed = text.rfind('\n');
        const size_t tail = last_line_feed == string_view::npos ? 0 : last_line_feed + 1;
        if (text.find_first_not_of(" \t\r\f\v", tail) != string_view::npos) {
            line_start_ = false;
        } else if (last_line_feed != string_view::npos) {
            line_start_ = true;
        }
    }

    // The closing tag is copied without a line feed or indentation in front,
    // since those would become part of the preserved content.
    void leave_raw(const Tag &tag) {
        raw_name_ = {};
        write(tag.text);
        line_start_ = false;
        if (contains(kBlockTags, tag.name)) {
            level_ = std::max(0, level_ - 1);
            skip_rest_of_blank_line();
            write_line_feed();
        } else if (contains(kInlineTags, tag.name)) {
            after_inline_open_ = false;
        }
    }

    // --- markup outside raw text -------------------------------------------

    void handle_tag(const Tag &tag) {
        const bool starts_raw =
            !tag.closing && !tag.self_closing && is_raw_text_tag(tag.name);
        if (contains(kBlockTags, tag.name)) {
            handle_block_tag(tag, starts_raw);
        } else if (contains(kInlineTags, tag.name)) {
            if (line_start_) write_indentation();
            write(tag.text);
            line_start_ = false;
            after_inline_open_ = !tag.closing;
        } else {
            // Any other tag sits in the text like a word.
            if (line_start_ && !after_inline_open_) write_indentation();
            write(tag.text);
            line_start_ = false;
        }
        if (starts_raw) enter_raw(tag.name);
    }

    void handle_block_tag(const Tag &tag, bool starts_raw) {
        const bool row = tag.name == "tr";
        if (tag.closing) {
            if (!after_inline_open_ && !line_start_ && !row) write_line_feed();
            level_ = std::max(0, level_ - 1);
        } else if (!line_start_ && !row) {
            write_line_feed();
        }
        if (line_start_) write_indentation();
        write(tag.text);
        if (!tag.closing && !tag.self_closing) ++level_;
        if (starts_raw) {
            // The content starts right after the tag: no line feed may go in.
            line_start_ = false;
            return;
        }
        if (tag.closing && row) skip_space_before_next_row();
        skip_rest_of_blank_line();
        write_line_feed();
    }

    // The line feed written after a block tag takes the place of one that
    // already ends its line in the input; otherwise every block would be
    // followed by a blank line.
    void skip_rest_of_blank_line() {
        size_t next = pos_;
        while (next < html_.size() && is_blank(html_[next])) ++next;
        if (next < html_.size() && html_[next] == '\n') pos_ = next + 1;
    }

    // Rows follow each other on consecutive lines: the space between a row's
    // end and the next row (or the end of the body) is replaced by one line feed.
    void skip_space_before_next_row() {
        size_t next = pos_;
        while (next < html_.size() && is_space(html_[next])) ++next;
        if (next == pos_ || next == html_.size() || html_[next] != '<') return;
        auto start = read_tag_start(html_, next);
        if (!start) return;
        if ((!start->closing && start->name == "tr") || (start->closing && start->name == "tbody")) {
            pos_ = next;
        }
    }

    void handle_text(char c) {
        if (c == '\n') {
            write_line_feed();
            return;
        }
        if (line_start_ && !after_inline_open_) {
            // The indentation replaces the blanks the line started with.
            if (is_blank(c)) return;
            write_indentation();
        }
        write(string_view(&c, 1));
        if (!is_blank(c)) line_start_ = false;
    }

    string_view html_;
    size_t pos_ = 0;
    std::string out_;
    int level_ = 0;
    bool line_start_ = true;
    bool after_inline_open_ = false;
    string_view raw_name_;  // element whose content is being copied; empty outside
    int raw_depth_ = 0;
    size_t trailing_line_feeds_ = 0;
    size_t no_double_quote_from_ = string_view::npos;
    size_t no_single_quote_from_ = string_view::npos;
};

}  // namespace

extern "C" char *druvo_pretty_print_html(const char *html) {
    if (html == nullptr) return nullptr;
    try {
        const std::string pretty = PrettyPrinter(html).run();
        if (char *result = druvo::copy_to_c_string(pretty)) return result;
    } catch (...) {
        // Out of memory: the HTML as it was is still a whole document.
    }
    return druvo::copy_to_c_string(html);
}
