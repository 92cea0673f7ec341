// Cross references in Quarto's form (@fig-plot, @tbl-sales, @sec-intro,
// @eq-1) are marked in the HTML so that the page can style them. Only text
// is read: tags, attribute values, comments and the content of code, pre,
// script, style and textarea elements stay as they are, and so do e-mail
// addresses and URLs that hold "@fig-" and the like.
#include <cstddef>
#include <string_view>

#include "passes/block_extensions.h"
#include "base/ascii.h"
#include "base/c_string.h"
#include "base/pass_result.h"
#include "base/skip_regions.h"
#include "base/text_edit.h"

namespace druvo {

namespace {

constexpr std::string_view kPrefixes[] = {"fig-", "sec-", "tbl-", "eq-"};
constexpr std::string_view kVerbatimElements[] = {"code", "pre", "script", "style", "textarea"};

bool is_label_char(char c) { return is_ascii_alnum(c) || c == '-' || c == ':' || c == '_'; }
bool is_trailing_punctuation(char c) {
    return std::string_view(".,;:!?").find(c) != std::string_view::npos;
}

// At "@": the offset just past the reference that starts there, or npos.
size_t reference_end(std::string_view html, size_t at) {
    for (std::string_view prefix : kPrefixes) {
        if (!starts_with_at(html, at + 1, prefix)) continue;
        const size_t label_start = at + 1 + prefix.size();
        size_t end = label_start;
        while (end < html.size() && is_label_char(html[end])) ++end;
        while (end > label_start + 1 && is_trailing_punctuation(html[end - 1])) --end;
        return end > label_start ? end : std::string_view::npos;
    }
    return std::string_view::npos;
}

// A character that makes an "@" after it part of an address
// (bob@fig-example.com, user+tag@sec-host.org) rather than a reference.
bool continues_address(char c) {
    return is_ascii_alnum(c) || static_cast<unsigned char>(c) >= 0x80 ||
           std::string_view("._-+").find(c) != std::string_view::npos;
}

bool ends_word(char c) {
    return is_c_space(c) || std::string_view("\"'()[]").find(c) != std::string_view::npos;
}

// Reads the text between tags once, forwards, as "@"s are met: whether the
// word an "@" stands in is a URL ("https://host/@fig-a", "www.x.org/@eq-1").
class UrlWords {
public:
    explicit UrlWords(std::string_view html) : html_(html) {}

    // Text after a tag starts a new word.
    void restart_at(size_t at) {
        scanned_ = at;
        word_begin_ = at;
        url_ = false;
    }

    bool inside_url(size_t at) {
        for (; scanned_ < at; ++scanned_) {
            const char c = html_[scanned_];
            if (ends_word(c)) {
                word_begin_ = scanned_ + 1;
                url_ = false;
            } else if (c == '/' && scanned_ >= word_begin_ + 2 &&
                       html_.substr(scanned_ - 2, 3) == "://") {
                url_ = true;
            } else if (c == '.' && scanned_ == word_begin_ + 3 &&
                       ascii_iequals(html_.substr(word_begin_, 4), "www.")) {
                url_ = true;
            }
        }
        return url_;
    }

private:
    std::string_view html_;
    size_t scanned_ = 0;
    size_t word_begin_ = 0;
    bool url_ = false;
};

// Whether a reference can be anywhere: an "@" followed by a prefix.
bool may_hold_reference(std::string_view html) {
    for (size_t at = html.find('@'); at != std::string_view::npos; at = html.find('@', at + 1)) {
        if (reference_end(html, at) != std::string_view::npos) return true;
    }
    return false;
}

// At "<" that starts a tag: the offset just past its ">". A quote right
// after "=" opens a value that runs to the same quote, ">" included.
size_t tag_end(std::string_view html, size_t at) {
    char quote = 0;
    bool after_equals = false;
    for (size_t i = at + 1; i < html.size(); ++i) {
        const char c = html[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '>') return i + 1;
        if (after_equals && (c == '"' || c == '\'')) {
            quote = c;
            after_equals = false;
            continue;
        }
        if (c == '=') {
            after_equals = true;
        } else if (!is_c_space(c)) {
            after_equals = false;
        }
    }
    return html.size();
}

// The verbatim element an opening tag at `at` starts, or "".
std::string_view verbatim_element(std::string_view html, size_t at) {
    for (std::string_view name : kVerbatimElements) {
        const size_t after = at + 1 + name.size();
        if (after < html.size() && ascii_iequals(html.substr(at + 1, name.size()), name) &&
            (html[after] == '>' || html[after] == '/' || is_c_space(html[after]))) {
            return name;
        }
    }
    return {};
}

// From `from`, the start of the closing tag "</name" (any case), or the end.
size_t closing_tag(std::string_view html, size_t from, std::string_view name) {
    for (size_t at = find_text(html, "</", from); at != std::string_view::npos;
         at = find_text(html, "</", at + 2)) {
        if (ascii_iequals(html.substr(at + 2, name.size()), name)) return at;
    }
    return html.size();
}

PassResult mark_references(std::string_view html) {
    TextEdit edit(html);
    UrlWords url_words(html);
    size_t at = 0;
    while (at < html.size()) {
        const size_t next = html.find_first_of("<@", at);
        if (next == std::string_view::npos) break;
        if (html[next] == '@') {
            const size_t end = reference_end(html, next);
            const bool in_address = next > 0 && continues_address(html[next - 1]);
            if (end == std::string_view::npos || in_address || url_words.inside_url(next)) {
                at = next + 1;
                continue;
            }
            std::string span = "<span class=\"quarto-xref\">";
            span.append(html.substr(next, end - next)).append("</span>");
            edit.replace(next, end, span);
            at = end;
            continue;
        }
        if (!starts_html_tag(html, next)) {
            at = next + 1;
            continue;
        }
        if (starts_with_at(html, next, "<!--")) {
            at = html_comment_end(html, next);
        } else {
            const std::string_view verbatim = verbatim_element(html, next);
            at = tag_end(html, next);
            if (!verbatim.empty()) at = closing_tag(html, at, verbatim);
        }
        url_words.restart_at(at);
    }
    return edit.finish();
}

}  // namespace

}  // namespace druvo

extern "C" {

char *druvo_postprocess_quarto_xrefs_html(const char *html) {
    if (druvo::is_empty(html)) return nullptr;
    const std::string_view view(html);
    if (!druvo::may_hold_reference(view)) return nullptr;
    druvo::PassResult result = druvo::guarded([&] { return druvo::mark_references(view); });
    return result ? druvo::copy_to_c_string(*result) : nullptr;
}

}  // extern "C"
