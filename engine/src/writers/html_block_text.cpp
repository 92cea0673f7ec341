/*
 * Turns raw HTML into plain paragraphs in one forward pass. Reader::read() alternates between runs
 * of text, whose bytes go through character() into current_, and markup(), which skips or acts on
 * one piece of markup and returns where reading goes on. Tags that bound a paragraph call
 * end_paragraph(), which trims current_, stores it with its place in a definition list and clears
 * it for the next one. is_hidden_element() is the one test for hidden names, shared by Reader and
 * the inline filter.
 */
#include "writers/html_block_text.h"

#include <utility>

#include "base/ascii.h"
#include "base/html_elements.h"
#include "base/html_escape.h"

namespace druvo {

namespace {

constexpr size_t npos = std::string_view::npos;

bool is_tag_name_char(char c) { return is_ascii_alnum(c) || c == '-' || c == ':'; }

// Where the tag that starts at html[at] == '<' ends (one past its ">"): the
// first ">" outside a quoted attribute value. npos when it never ends (a
// browser then takes the rest of the text into the tag).
size_t tag_end(std::string_view html, size_t from) {
    char quote = 0;
    // A quote opens a value only when the last non-blank character was "=". In <a title="x>y"> the
    // inner ">" is skipped, while in <a b"> the stray quote is part of a name and the ">" ends the
    // tag.
    bool after_equals = false;
    for (size_t i = from; i < html.size(); ++i) {
        const char c = html[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '>') {
            return i + 1;
        } else if ((c == '"' || c == '\'') && after_equals) {
            quote = c;
        }
        if (quote == 0 && c != ' ' && c != '\t' && c != '\n' && c != '\r') after_equals = c == '=';
    }
    return npos;
}

// One past the closing tag of a hidden element whose content starts at
// `from`; its content is not read as markup.
size_t hidden_content_end(std::string_view html, size_t from, std::string_view name) {
    for (size_t at = html.find("</", from); at != npos; at = html.find("</", at + 2)) {
        const std::string_view candidate = html.substr(at + 2, name.size());
        const size_t after = at + 2 + name.size();
        // A longer name is no match, so "</styles>" inside a style element is passed over and the
        // search goes on behind it.
        if (!ascii_iequals(candidate, name) ||
            (after < html.size() && is_tag_name_char(html[after]))) {
            continue;
        }
        const size_t end = tag_end(html, after);
        return end == npos ? html.size() : end;
    }
    return html.size();
}

class Reader {
public:
    // markup() returns a position beyond `lt` on each of its paths, which is what makes this loop
    // end. The result is moved out, so a Reader serves for one call.
    std::vector<HtmlParagraph> read(std::string_view html) {
        size_t at = 0;
        while (at < html.size()) {
            const size_t lt = html.find('<', at);
            text(html.substr(at, lt == npos ? npos : lt - at));
            if (lt == npos) break;
            at = markup(html, lt);
        }
        end_paragraph();
        return std::move(paragraphs_);
    }

private:
    // Reads the markup at html[lt] == '<'; returns where the text goes on.
    size_t markup(std::string_view html, size_t lt) {
        const std::string_view rest = html.substr(lt);
        // Must come before the tag reading below: the content goes to text() as one run, so a "<"
        // inside it starts no tag. The 9 is the length of the opening "<![CDATA[".
        if (rest.starts_with("<![CDATA[")) {
            const size_t end = html.find("]]>", lt + 9);
            text(html.substr(lt + 9, end == npos ? npos : end - lt - 9));
            return end == npos ? html.size() : end + 3;
        }
        // Zero can stand for "not hidden" because a real end lies beyond `lt`.
        if (const size_t end = hidden_markup_end(html, lt); end != 0) return end;
        const bool closing = rest.starts_with("</");
        size_t name_end = lt + (closing ? 2 : 1);
        if (name_end >= html.size() || !is_ascii_alpha(html[name_end])) {
            text("<");  // a "<" that starts no tag is text
            return lt + 1;
        }
        std::string name;
        for (; name_end < html.size() && is_tag_name_char(html[name_end]); ++name_end) {
            name += ascii_lower(html[name_end]);
        }
        const size_t end = tag_end(html, name_end);
        if (end == npos) return html.size();
        if (closing) {
            close_tag(name);
            return end;
        }
        open_tag(name);
        return end;
    }

    void open_tag(std::string_view name) {
        if (name == "dt" || name == "dd" || name == "dl") {
            // The pending text is stored before part_ changes, so in "<dt>a<dd>b" the unclosed "a"
            // is still stored as a term.
            end_paragraph();
            part_ = name == "dt"   ? DefinitionPart::term
                    : name == "dd" ? DefinitionPart::definition
                                   : DefinitionPart::none;
        }
        if (name == "br") {
            line_break();
        } else if (html_element_has(name, kTableCell)) {
            // Cells of a row stay in one paragraph, parted by a single space: "<td>a<td>b" gives
            // "a b".
            if (!current_.empty() && current_.back() != ' ' && current_.back() != '\n') {
                current_ += ' ';
            }
        } else if (html_element_has(name, kOwnParagraph)) {
            end_paragraph();
            if (html_element_has(name, kPreformatted)) {
                // Set after end_paragraph(), which clears skip_newline_.
                ++preformatted_;
                skip_newline_ = true;
            }
        }
    }

    void close_tag(std::string_view name) {
        if (name == "br") {
            line_break();  // "</br>" is a break too, as browsers read it
        } else if (html_element_has(name, kOwnParagraph)) {
            end_paragraph();
            // The guard keeps a stray "</pre>" from taking the count below zero, where the next
            // "<pre>" would only bring it back to zero and its content would be collapsed.
            if (html_element_has(name, kPreformatted) && preformatted_ > 0) --preformatted_;
            // Cleared after end_paragraph() has stored the text with the old part.
            if (name == "dt" || name == "dd" || name == "dl") part_ = DefinitionPart::none;
        }
    }

    void text(std::string_view raw) {
        for (size_t i = 0; i < raw.size(); ++i) {
            const char c = raw[i];
            if (c == '&') {
                if (const CharacterReference reference = character_reference_at(raw, i)) {
                    // Decoded bytes take the same path as literal ones, so a reference to an
                    // ordinary space collapses with its neighbours, while the two bytes of a
                    // no-break space are kept.
                    for (const char d : reference.utf8) character(d);
                    // One less than the length, because the loop adds the last step.
                    i += reference.length - 1;
                    continue;
                }
            }
            character(c);
        }
    }

    void character(char c) {
        // With carriage returns gone, a CR LF pair in preformatted text is one line feed.
        if (c == '\r') return;
        if (preformatted_ > 0) {
            if (skip_newline_ && c == '\n') {
                skip_newline_ = false;
                return;
            }
            skip_newline_ = false;
            // The first character decides for the whole paragraph whether end_paragraph() trims it
            // as preformatted text.
            if (current_.empty()) current_is_preformatted_ = true;
            current_ += c;
            return;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\f') {
            // The comparison is with what was already gathered, so white space collapses across
            // tags too: "a <b> b" gives "a b". None is kept at the start or after a line break.
            if (!current_.empty() && current_.back() != ' ' && current_.back() != '\n') {
                current_ += ' ';
            }
            return;
        }
        current_ += c;
    }

    void line_break() {
        // A space before the break would show at the end of the line; in preformatted text it is
        // content and stays.
        while (!current_.empty() && current_.back() == ' ' && !current_is_preformatted_) {
            current_.pop_back();
        }
        current_ += '\n';
    }

    void end_paragraph() {
        // A view into current_, so the paragraph must be stored before current_ is cleared.
        // Preformatted text loses its trailing line feeds but keeps its indentation; other text is
        // trimmed on both sides, so a paragraph of nothing but breaks becomes empty and is
        // dropped.
        std::string_view text = current_;
        if (current_is_preformatted_) {
            while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        } else {
            const size_t first = text.find_first_not_of(" \n");
            text = first == npos ? std::string_view{}
                                 : text.substr(first, text.find_last_not_of(" \n") + 1 - first);
        }
        if (!text.empty()) {
            paragraphs_.push_back({std::string(text), current_is_preformatted_, part_});
        }
        current_.clear();
        current_is_preformatted_ = false;
        skip_newline_ = false;
    }

    std::vector<HtmlParagraph> paragraphs_;
    std::string current_;
    bool current_is_preformatted_ = false;
    int preformatted_ = 0;       // open <pre> elements
    DefinitionPart part_ = DefinitionPart::none;
    bool skip_newline_ = false;  // right after <pre>: its first line feed is not text
};

}  // namespace

bool is_hidden_element(std::string_view name) { return html_element_has(name, kHiddenContent); }

size_t hidden_markup_end(std::string_view html, size_t lt) {
    const std::string_view rest = html.substr(lt);
    if (rest.starts_with("<!--")) {
        const size_t end = html.find("-->", lt + 4);
        return end == npos ? html.size() : end + 3;
    }
    // Tested before the "<!" case, which would match it as well.
    if (rest.starts_with("<![CDATA[")) return 0;  // its text is shown
    if (rest.starts_with("<!") || rest.starts_with("<?")) {
        const size_t end = html.find('>', lt);
        return end == npos ? html.size() : end + 1;
    }
    size_t name_end = lt + 1;
    while (name_end < html.size() && is_tag_name_char(html[name_end])) ++name_end;
    const std::string_view name = html.substr(lt + 1, name_end - lt - 1);
    if (name.empty() || !is_ascii_alpha(name[0]) || !is_hidden_element(name)) return 0;
    // The opening tag is finished first, so that a "</style" within one of its quoted attribute
    // values does not count as the end of the content.
    const size_t end = tag_end(html, name_end);
    return end == npos ? html.size() : hidden_content_end(html, end, name);
}

std::vector<HtmlParagraph> html_block_paragraphs(std::string_view html) {
    return Reader().read(html);
}

bool is_line_break_tag(std::string_view html) {
    if (html.size() < 4 || html[0] != '<' || ascii_lower(html[1]) != 'b' ||
        ascii_lower(html[2]) != 'r') {
        return false;
    }
    // The byte after the name has to end it, so "<brx>" is refused.
    const char after = html[3];
    return after == '>' || after == '/' || after == ' ' || after == '\t' || after == '\n' ||
           after == '\r';
}

}  // namespace druvo
