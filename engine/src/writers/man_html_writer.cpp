// The man-style HTML page (output format 11): a page headed by the name and
// description of the NAME section, with a navigation of the sections.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "passes/block_extensions.h"
#include "passes/source/definition_lists.h"
#include "syntax/math_node.h"
#include "base/c_string.h"
#include "base/html_escape.h"
#include "base/tree_walk.h"
#include "writers/hidden_inline_html.h"
#include "writers/html_block_text.h"
#include "writers/man_text.h"
#include "writers/node_walk.h"

namespace druvo {

// En dashes are written as the "--" they stand for in option names.
void append_man_html_escaped(std::string &out, std::string_view text) {
    static constexpr std::string_view kEnDash = "\xE2\x80\x93";
    std::string plain;
    // Enough for the whole result: each replacement writes two bytes for the three of an en dash.
    plain.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const size_t dash = text.find(kEnDash, at);
        plain.append(text.substr(at, dash == std::string_view::npos ? dash : dash - at));
        if (dash == std::string_view::npos) break;
        plain += "--";
        at = dash + kEnDash.size();
    }
    // Escaping comes last and in one go, over text whose dashes are already replaced.
    out += escape_html_and_apostrophes(plain);
}

namespace {

// Limits the navigation alone; headings beyond it are still written to the body.
constexpr size_t kMaxSections = 48;
// Applies to a section's label and to its anchor, in bytes before escaping.
constexpr size_t kMaxLabelBytes = 71;

// Copied into the page's style element as it stands. The class names must match those that
// ManHtmlBody and write_man_html() put on their elements.
constexpr std::string_view kStyleSheet =
    "body { font-family: 'Helvetica Neue', Helvetica, Arial, sans-serif; max-width: 65em; "
    "margin: 1em auto; padding: 0 1em; line-height: 1.4; color: #333; }\n"
    "body.man-standalone { margin: 0; }\n"
    ".man-headline { font-size: 1.75rem; font-weight: bold; margin: 0.5em 0 0.75em; "
    "border-bottom: none; color: #a02172; }\n"
    ".man-nav { position: fixed; left: 0; top: 0; width: 14em; height: 100vh; overflow-y: auto; "
    "padding: 1.25em 1.5em; border-right: 1px solid #e0ddd6; background: #f5f4f0; "
    "font-size: 0.9rem; }\n"
    ".man-nav ul { list-style: none; padding: 0; margin: 0; }\n"
    ".man-nav li { margin: 0.35em 0; }\n"
    ".man-nav a { color: #444; text-decoration: none; display: block; padding: 0.2em 0; }\n"
    ".man-nav a:hover { color: #2376b1; background: rgba(0,0,0,0.03); }\n"
    ".man-main { margin-left: 16em; padding: 1.5em 2em; max-width: 65em; }\n"
    ".man-section { font-weight: bold; margin-top: 1em; margin-bottom: 0.25em; }\n"
    ".man-section h2, .man-section h3, .man-section h4 { font-size: 1em; margin: 0; "
    "color: #3f789b; }\n"
    "p { margin: 0.5em 0; }\n"
    "strong, .man-option { color: #a02172; font-weight: bold; }\n"
    "code, .man-option { font-family: monospace; background: #f5f5f5; padding: 0 0.2em; }\n"
    "pre { background: #f5f5f5; padding: 0.75em; overflow-x: auto; }\n"
    "ul, ol { margin: 0.5em 0; padding-left: 1.5em; }\n"
    "a { color: #2376b1; }\n";

// Accepts null, so callers can ask about the parent or sibling of a node without a check of their
// own.
cmark_node_type type_of(cmark_node *node) {
    return node != nullptr ? cmark_node_get_type(node) : CMARK_NODE_NONE;
}

std::string_view literal_of(cmark_node *node) {
    return view_or_empty(cmark_node_get_literal(node));
}

// At most `limit` bytes, cut before a character rather than inside one.
std::string cut_to(std::string text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t end = limit;
    // UTF-8 continuation bytes have the form 10xxxxxx; while the first byte left out is one, the
    // cut lies inside a character. With a limit of 2, "a" followed by a two-byte letter has such a
    // byte at 2, so the end moves back to 1 and "a" remains. The index is valid because the text
    // is longer than the limit.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

// Runs of white space as one space, trimmed.
std::string squeezed(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (blank) {
            // Testing for an empty result drops leading white space, and testing its last
            // character keeps one space of each run. At most one space can therefore be left at
            // the end, which the line after the loop removes.
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The anchor of a heading: its text up to and with the first text node,
// spaces and tabs as "-", other characters but letters, digits and "-"
// dropped.
std::string slug_of(cmark_node *heading) {
    // Both the heading's id and the navigation link come from this function, so a change here
    // keeps them in step. For a heading of the code "ls" and the text " files", the code adds
    // "ls", the text adds "-files", and the walk stops with "ls-files". A heading without usable
    // characters gives an empty slug, which both callers check for.
    std::string slug;
    cmark_node *node = cmark_node_first_child(heading);
    while (node != nullptr) {
        const cmark_node_type type = type_of(node);
        if (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE) {
            for (const char c : literal_of(node)) {
                if (c == ' ' || c == '\t') {
                    slug += '-';
                } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-') {
                    slug += c;
                }
            }
            if (type == CMARK_NODE_TEXT) break;
        }
        node = next_in_walk(node, heading, true);
    }
    // The slug is pure ASCII, so the cut falls exactly at the limit.
    return cut_to(std::move(slug), kMaxLabelBytes);
}

// One entry of the navigation: `label` is unescaped text, `slug` the id its link points to.
struct Section {
    std::string label;
    std::string slug;
};

// The defaults stay for whatever part the document and the options do not supply.
struct Headline {
    std::string name = "Document";
    std::string description = "manual page";
};

Headline headline_of(cmark_node *document, const druvo_options &options) {
    Headline headline;
    const std::string text = man_name_line(document);
    // The first " - " parts name and description. In "ls - list files" it is at 2, so the name is
    // "ls" and the description starts at 5; a later " - " stays in the description. Without one,
    // the whole line is the name and the default description stands.
    const size_t dash = text.find(" - ");
    if (text.empty()) {
        // No NAME section: the defaults stand.
    } else if (dash == std::string::npos) {
        headline.name = squeezed(text);
    } else {
        headline.name = squeezed(std::string_view(text).substr(0, dash));
        headline.description = squeezed(std::string_view(text).substr(dash + 3));
    }
    const std::string_view title = view_or_empty(options.title);
    // A title replaces the name only when it has both parentheses, as "LS(1)" does; any other
    // title is ignored here. The description is not touched.
    if (title.find('(') != std::string_view::npos && title.find(')') != std::string_view::npos) {
        headline.name = title;
    }
    return headline;
}

bool is_dangerous_address(std::string_view url) {
    std::string scheme;
    // Eleven bytes are the length of "javascript:", the longer of the two schemes, so the rest of
    // a long address need not be copied.
    for (const char c : url.substr(0, 11))
        scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return scheme.starts_with("javascript:") || scheme.starts_with("vbscript:");
}

// Changes bytes in place and keeps the length, so a position found in the result is also valid in
// the source. safe_definition_list() relies on this when it searches a lower-case copy.
std::string lower_ascii(std::string_view text) {
    std::string lower(text);
    for (char &c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return lower;
}

// A definition list written as HTML, with raw HTML off: only the list's own
// tags and text formatting stay, each without attributes; scripts and
// styles go with their content, every other tag and comment goes alone.
std::string safe_definition_list(std::string_view html) {
    // Kept tags are written anew from their name, which is how attributes disappear: <DT
    // class="x">a</DT> comes out as <dt>a</dt>. Names in neither list lose their tags while the
    // text between stays, so <span>y</span> leaves "y". Both lists are in lower case because the
    // name is lowered before the lookup.
    static constexpr std::string_view kKept[] = {"dl", "dt", "dd", "strong", "em", "b",
                                                 "i",  "code", "p", "br"};
    static constexpr std::string_view kDropped[] = {"script", "style", "iframe", "textarea",
                                                    "title", "xmp", "noscript", "template"};
    std::string out;
    for (size_t i = 0; i < html.size();) {
        const char c = html[i];
        if (c != '<') {
            // Other characters, "&" included, are copied as they are: the input is HTML already,
            // and escaping its references again would show them as text.
            out += c == '>' ? std::string_view("&gt;") : std::string_view(&html[i], 1);
            ++i;
            continue;
        }
        if (html.substr(i).starts_with("<!--")) {
            const size_t end = html.find("-->", i + 4);
            i = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        const bool closing = i + 1 < html.size() && html[i + 1] == '/';
        size_t name_end = i + (closing ? 2 : 1);
        while (name_end < html.size() &&
               ((html[name_end] >= 'a' && html[name_end] <= 'z') ||
                (html[name_end] >= 'A' && html[name_end] <= 'Z') ||
                (html[name_end] >= '0' && html[name_end] <= '9'))) {
            ++name_end;
        }
        const std::string name = lower_ascii(html.substr(i + (closing ? 2 : 1),
                                                         name_end - i - (closing ? 2 : 1)));
        if (name.empty()) {
            // No name follows, so this "<" is text. The index moves by one and the next character
            // is read afresh.
            out += "&lt;";
            ++i;
            continue;
        }
        // The tag's end: the first ">" outside a quoted attribute value.
        size_t end = name_end;
        for (char quote = 0; end < html.size(); ++end) {
            if (quote != 0) {
                if (html[end] == quote) quote = 0;
            } else if (html[end] == '"' || html[end] == '\'') {
                quote = html[end];
            } else if (html[end] == '>') {
                break;
            }
        }
        i = end < html.size() ? end + 1 : html.size();
        if (std::find(std::begin(kKept), std::end(kKept), name) != std::end(kKept)) {
            out += closing ? "</" : "<";
            out += name;
            out += '>';
        } else if (!closing &&
                   std::find(std::begin(kDropped), std::end(kDropped), name) != std::end(kDropped)) {
            // `rest` starts at i, so positions in it are added to i. For "<script>x</script>b" it
            // is "x</script>b": the closing tag is found at 1, its ">" at 9, and i moves on by 10
            // to "b".
            const std::string rest = lower_ascii(html.substr(i));
            const size_t close = rest.find("</" + name);
            // Without a closing tag the remainder counts as the element's content, and the output
            // ends here.
            if (close == std::string::npos) break;
            const size_t close_end = rest.find('>', close);
            i += close_end == std::string::npos ? rest.size() : close_end + 1;
        }
    }
    return out;
}

// The visitor that walk_nodes() drives to write the body of the page. It appends to a string owned
// by the caller, which must outlive it. enter() writes opening tags and whole leaves, leave() the
// closing tags; any condition that suppresses an opening tag has to be repeated in leave(), or the
// tags no longer pair up.
class ManHtmlBody {
public:
    ManHtmlBody(std::string &out, bool unsafe) : out_(out), unsafe_(unsafe) {}

    bool enter(cmark_node *node) {
        // Asked before anything else, because the filter follows the open containers and blocks
        // from these calls. A hidden node writes nothing, and true is returned so that its
        // children are visited and judged in turn.
        if (hidden_.enter(node)) return true;
        const cmark_node_type type = type_of(node);
        // The table and strikethrough types are variables that cmark-gfm sets when it registers
        // its extensions, so they cannot be case labels and are compared before the switch.
        if (type == CMARK_NODE_TABLE) {
            out_ += "\n<table>\n";
            return true;
        }
        if (type == CMARK_NODE_TABLE_ROW) {
            out_ += "<tr>";
            return true;
        }
        if (type == CMARK_NODE_TABLE_CELL) {
            write_cell_start(node);
            return true;
        }
        if (type == CMARK_NODE_STRIKETHROUGH) {
            out_ += "<del>";
            return true;
        }
        switch (type) {
            case CMARK_NODE_BLOCK_QUOTE: out_ += "\n<blockquote>\n"; return true;
            case CMARK_NODE_LIST:
                out_ +=
                    cmark_node_get_list_type(node) == CMARK_ORDERED_LIST ? "\n<ol>\n" : "\n<ul>\n";
                return true;
            case CMARK_NODE_ITEM:
                out_ += "<li>";
                // Task items share the type of plain items, so the kind is checked before the
                // checked state is asked for. The box is written as plain text.
                if (is_task_item(node)) {
                    out_ += cmark_gfm_extensions_get_tasklist_item_checked(node) ? "[x] " : "[ ] ";
                }
                return true;
            // Written whole from its literal, so there is nothing left to visit and leave() has no
            // case for it.
            case CMARK_NODE_CODE_BLOCK: write_code_block(node); return false;
            case CMARK_NODE_HTML_BLOCK: {
                const std::string_view html = literal_of(node);
                // A block of white space gives npos here; std::min() turns that into the size, and
                // substr() into an empty view instead of an exception.
                const std::string_view start =
                    html.substr(std::min(html.size(), html.find_first_not_of(" \t\n")));
                // A block that starts with a lower-case "<dl" tag is copied as markup, filtered
                // unless raw HTML is allowed. Any other block is reduced to the text it shows,
                // whatever the option says.
                if (start.starts_with("<dl>") || start.starts_with("<dl ")) {
                    copy_with_dashes(unsafe_ ? std::string(html) : safe_definition_list(html));
                } else {
                    write_html_text(html);
                }
                return false;
            }
            case CMARK_NODE_CUSTOM_BLOCK:
                // Counted before the tag is written, since write_definition_tag() writes nothing
                // at a count of zero and the outermost "<dl>" would be lost. leave() keeps the
                // mirrored order.
                if (is_definition_list(node)) ++definition_lists_;
                write_definition_tag(cmark_node_get_on_enter(node), true);
                return true;
            case CMARK_NODE_PARAGRAPH:
                // The first paragraph of an item follows "<li>" directly, so a simple item has no
                // paragraph tags. leave() makes the same test.
                if (!is_item_lead(node)) out_ += "<p>";
                return true;
            case CMARK_NODE_HEADING: {
                const int level = heading_tag_level(node);
                const std::string slug = slug_of(node);
                out_ += "\n<div class=\"man-section\"><h" + std::to_string(level);
                // Needs no escaping, as slug_of() lets through just letters, digits and "-". An
                // empty slug gives no id, and the navigation leaves such headings out.
                if (!slug.empty()) out_ += " id=\"" + slug + "\"";
                out_ += '>';
                return true;
            }
            case CMARK_NODE_THEMATIC_BREAK: out_ += "\n<hr>\n"; return false;
            // text() also updates the filter's record of trailing white space, so it must be
            // called exactly once for each text node that is shown.
            case CMARK_NODE_TEXT: append_man_html_escaped(out_, hidden_.text(node)); return false;
            case CMARK_NODE_SOFTBREAK: out_ += ' '; return false;
            case CMARK_NODE_LINEBREAK: out_ += "<br>\n"; return false;
            case CMARK_NODE_CODE:
                out_ += "<code>";
                append_man_html_escaped(out_, literal_of(node));
                out_ += "</code>";
                return false;
            case CMARK_NODE_HTML_INLINE:
                // Other tags show nothing; the text between them is text.
                if (is_line_break_tag(literal_of(node))) out_ += "<br>\n";
                return false;
            case CMARK_NODE_CUSTOM_INLINE:
                // Tried first, because math is a custom inline node too. Its TeX is escaped as
                // text, and the finished element the node carries is not copied.
                if (const std::optional<MathContent> math = math_of(node)) {
                    out_ += math->display ? "<span class=\"math display\">"
                                          : "<span class=\"math inline\">";
                    append_man_html_escaped(out_, math->tex);
                    out_ += "</span>";
                    return false;
                }
                write_definition_tag(cmark_node_get_on_enter(node), true);
                return true;
            case CMARK_NODE_FOOTNOTE_REFERENCE:
                out_ += "<sup>[";
                append_man_html_escaped(out_, literal_of(node));
                out_ += "]</sup>";
                return false;
            case CMARK_NODE_FOOTNOTE_DEFINITION:
                // Numbered in the order the definitions are met, starting at 1.
                out_ += "\n<div class=\"man-note\"><sup>[" + std::to_string(++notes_) + "]</sup>\n";
                return true;
            case CMARK_NODE_EMPH: out_ += "<em>"; return true;
            case CMARK_NODE_STRONG: out_ += "<strong>"; return true;
            case CMARK_NODE_LINK:
                // A link whose address is missing or refused shows its text alone. leave() repeats
                // the test, so no "</a>" is left without its start.
                if (has_address(node)) {
                    out_ += "<a href=\"";
                    append_man_html_escaped(out_, view_or_empty(cmark_node_get_url(node)));
                    out_ += "\">";
                }
                return true;
            // Types without a case add no tags, but their children are still visited: an image is
            // shown by its alternative text.
            default: return true;
        }
    }

    void leave(cmark_node *node) {
        // True for a container that was entered while hidden. Its opening tag was not written, so
        // its closing tag must not be either, even when the hidden element has ended since.
        if (hidden_.leave(node)) return;
        const cmark_node_type type = type_of(node);
        if (type == CMARK_NODE_TABLE) {
            out_ += "</table>\n";
            return;
        }
        if (type == CMARK_NODE_TABLE_ROW) {
            out_ += "</tr>\n";
            return;
        }
        if (type == CMARK_NODE_TABLE_CELL) {
            out_ += is_header_row(cmark_node_parent(node)) ? "</th>" : "</td>";
            return;
        }
        if (type == CMARK_NODE_STRIKETHROUGH) {
            out_ += "</del>";
            return;
        }
        switch (type) {
            case CMARK_NODE_CUSTOM_BLOCK:
            case CMARK_NODE_CUSTOM_INLINE:
                // The closing tag goes out while the list still counts as open. With the count
                // lowered first, the outermost "</dl>" would be missing.
                write_definition_tag(cmark_node_get_on_exit(node), false);
                if (is_definition_list(node)) --definition_lists_;
                break;
            case CMARK_NODE_BLOCK_QUOTE: out_ += "</blockquote>\n"; break;
            case CMARK_NODE_LIST:
                out_ +=
                    cmark_node_get_list_type(node) == CMARK_ORDERED_LIST ? "</ol>\n" : "</ul>\n";
                break;
            case CMARK_NODE_ITEM: out_ += "</li>\n"; break;
            // The lead paragraph had no "<p>", so it ends with just a line feed.
            case CMARK_NODE_PARAGRAPH: out_ += is_item_lead(node) ? "\n" : "</p>\n"; break;
            case CMARK_NODE_HEADING:
                out_ += "</h" + std::to_string(heading_tag_level(node)) + "></div>\n";
                break;
            case CMARK_NODE_FOOTNOTE_DEFINITION: out_ += "</div>\n"; break;
            case CMARK_NODE_EMPH: out_ += "</em>"; break;
            case CMARK_NODE_STRONG: out_ += "</strong>"; break;
            case CMARK_NODE_LINK:
                if (has_address(node)) out_ += "</a>";
                break;
            default: break;
        }
    }

private:
    // A definition list is walked as any other blocks, so that its text
    // and raw HTML are written as elsewhere; its own tags are those its
    // nodes carry.
    void write_definition_tag(const char *tag, bool opening) {
        const std::string_view text = view_or_empty(tag);
        // Custom nodes outside a definition list write nothing here; their children are still
        // visited. Inside one, tags other than those compared below are ignored as well.
        if (definition_lists_ == 0) return;
        if (opening ? text == "<dt>" || text == "<dd>" || text == "<dl>" || text.starts_with("<dl ")
                    : text == "</dt>" || text == "</dd>" || text == "</dl>") {
            out_ += text;
            // A line feed follows "<dl>" and each closing tag, but not "<dt>" or "<dd>", whose
            // text comes on the same line.
            out_ += opening && text.starts_with("<dl") ? "\n" : "";
            if (!opening) out_ += '\n';
        }
    }

    static bool has_address(cmark_node *link) {
        const std::string_view url = view_or_empty(cmark_node_get_url(link));
        return !url.empty() && !is_dangerous_address(url);
    }

    static bool is_task_item(cmark_node *item) {
        const char *kind = cmark_node_get_type_string(item);
        // cmark-gfm keeps the item type for these and lets the extension answer the type string,
        // so the string is what tells them from plain items.
        return kind != nullptr && std::string_view(kind) == "tasklist";
    }

    // The text a raw HTML block shows, never its markup: a paragraph for
    // each of its blocks.
    void write_html_text(std::string_view html) {
        for (const HtmlParagraph &paragraph : html_block_paragraphs(html)) {
            // Line feeds already break lines inside a pre element, so this text is written in one
            // piece, without "<br>".
            if (paragraph.preformatted) {
                out_ += "\n<pre>";
                append_man_html_escaped(out_, paragraph.text);
                out_ += "</pre>\n";
                continue;
            }
            out_ += "<p>";
            const std::string_view text = paragraph.text;
            // Each line feed becomes a "<br>" between two pieces. For "a\nb" the first round
            // writes "a" and sets `at` to 2, the second writes the break and "b" and sets it to 4,
            // beyond the size of 3. The "<=" lets an empty last piece through with its break.
            for (size_t at = 0; at <= text.size();) {
                const size_t end = std::min(text.find('\n', at), text.size());
                if (at > 0) out_ += "<br>\n";
                append_man_html_escaped(out_, text.substr(at, end - at));
                at = end + 1;
            }
            out_ += "</p>\n";
        }
    }

    // The header is the row with no sibling before it. Start and end tags of a cell both depend on
    // this, so "<th>" is closed by "</th>".
    static bool is_header_row(cmark_node *row) { return cmark_node_previous(row) == nullptr; }

    // Header cells in the first row; the delimiter row's alignment.
    void write_cell_start(cmark_node *cell) {
        cmark_node *row = cmark_node_parent(cell);
        // The column is the number of siblings before the cell, so the first cell is column 0.
        size_t column = 0;
        for (cmark_node *before = cmark_node_previous(cell); before != nullptr;
             before = cmark_node_previous(before)) {
            ++column;
        }
        cmark_node *table = cmark_node_parent(row);
        const uint8_t *alignments = cmark_gfm_extensions_get_table_alignments(table);
        const char *align = nullptr;
        // The array has one entry for each column of the table, so the index is checked against
        // that count before it is read. A cell beyond it, or one whose column has no alignment,
        // gets no style.
        if (alignments != nullptr && column < cmark_gfm_extensions_get_table_columns(table)) {
            align = alignments[column] == 'c'   ? "center"
                    : alignments[column] == 'r' ? "right"
                    : alignments[column] == 'l' ? "left"
                                                : nullptr;
        }
        out_ += is_header_row(row) ? "<th" : "<td";
        if (align != nullptr) out_ += std::string(" style=\"text-align: ") + align + "\"";
        out_ += '>';
    }

    static bool is_item_lead(cmark_node *paragraph) {
        // The parent's type is tested through type_of(), which also copes with a node that has no
        // parent.
        return type_of(cmark_node_parent(paragraph)) == CMARK_NODE_ITEM &&
               cmark_node_previous(paragraph) == nullptr;
    }

    static int heading_tag_level(cmark_node *heading) {
        const int level = cmark_node_get_heading_level(heading);
        // Shifted by one, since h1 is the page's headline: level 1 gives h2, level 2 gives h3, and
        // all deeper levels share h4. Opening and closing tags both use this number.
        return level <= 2 ? level + 1 : 4;
    }

    // The fence's language goes into the class the highlighting pass reads.
    void write_code_block(cmark_node *node) {
        out_ += "\n<pre><code";
        const std::string_view info = view_or_empty(cmark_node_get_fence_info(node));
        // The language ends at the first blank, tab or brace: "python {.x}" and "python{.x}" both
        // give "python". With none of these the search returns npos and substr() takes the whole
        // string. A fence without a language gets no class at all.
        const std::string_view language = info.substr(0, info.find_first_of(" \t{"));
        if (!language.empty()) {
            out_ += " class=\"language-";
            append_man_html_escaped(out_, language);
            out_ += '"';
        }
        out_ += '>';
        append_man_html_escaped(out_, literal_of(node));
        out_ += "</code></pre>\n";
    }

    void copy_with_dashes(std::string_view html) {
        // Replaces the dashes as append_man_html_escaped() does but escapes nothing, as the text
        // is markup to be kept. An en dash is three bytes in UTF-8, hence the step of 3; the part
        // after the last one is copied before returning.
        for (size_t at = 0;;) {
            const size_t dash = html.find("\xE2\x80\x93", at);
            if (dash == std::string_view::npos) {
                out_ += html.substr(at);
                return;
            }
            out_ += html.substr(at, dash - at);
            out_ += "--";
            at = dash + 3;
        }
    }

    std::string &out_;
    bool unsafe_;
    // Sees each node before this class acts on it, in enter() and in leave() alike.
    HiddenInlineHtml hidden_;
    // Raised on entering and lowered on leaving, so nested lists keep it above zero until the
    // outermost one ends.
    int definition_lists_ = 0;  // open definition lists
    int notes_ = 0;  // footnotes written
};

}  // namespace

std::string write_man_html(cmark_node *document, const druvo_options &options) {
    std::string body;
    ManHtmlBody writer(body, options.unsafe);
    // Fills `body` through the reference the writer holds, so it has to finish before `body` is
    // moved or copied below.
    walk_nodes(document, writer);

    std::string page;
    if (!options.standalone) {
        // Without the standalone option the result is the bare body: no headline, navigation or
        // style sheet.
        page = std::move(body);
    } else {
        const Headline headline = headline_of(document, options);
        std::vector<Section> sections;
        // Looks only at the document's direct children, so a level 1 heading inside a quote or
        // list gets no entry. The loop stops as soon as the limit is reached.
        for (cmark_node *block = cmark_node_first_child(document);
             block != nullptr && sections.size() < kMaxSections; block = cmark_node_next(block)) {
            if (type_of(block) == CMARK_NODE_HEADING && cmark_node_get_heading_level(block) == 1) {
                // The anchor is computed from the same node as the id in the body, so both have
                // the same value.
                sections.push_back({cut_to(man_plain_text(block), kMaxLabelBytes), slug_of(block)});
            }
        }
        // A guess at the size of the frame around the body; a longer frame merely costs another
        // allocation.
        page.reserve(body.size() + 4096);
        page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
        append_man_html_escaped(page, headline.name);
        // An em dash, written directly. The escaping function replaces en dashes alone, so this
        // one would pass through it unchanged too.
        page += " \xE2\x80\x94 ";
        append_man_html_escaped(page, headline.description);
        page += "</title>\n<style>\n";
        page += kStyleSheet;
        page += "</style>\n";
        for (size_t i = 0; i < options.stylesheet_count && options.stylesheets != nullptr; ++i) {
            // A null entry ends the list even when the count promises more.
            if (options.stylesheets[i] == nullptr) break;
            page += "<link rel=\"stylesheet\" href=\"";
            append_man_html_escaped(page, options.stylesheets[i]);
            page += "\">\n";
        }
        page += "</head>\n<body class=\"man-standalone\">\n";
        if (!sections.empty()) {
            page += "<nav class=\"man-nav\"><ul>\n";
            for (const Section &section : sections) {
                // Such a heading was written without an id, so a link would have no target.
                if (section.slug.empty()) continue;
                page += "<li><a href=\"#" + section.slug + "\">";
                append_man_html_escaped(page, section.label);
                page += "</a></li>\n";
            }
            page += "</ul></nav>\n";
        }
        page += "<main class=\"man-main\">\n<h1 class=\"man-headline\">";
        append_man_html_escaped(page, headline.name);
        page += " \xE2\x80\x94 ";
        append_man_html_escaped(page, headline.description);
        page += "</h1>\n";
        // Appended as it stands, since ManHtmlBody has already escaped its text.
        page += body;
        page += "\n</main>\n</body>\n</html>";
    }
    // Runs on the finished result, so it covers the bare body as well as the full page. It needs
    // the language classes that write_code_block() has set.
    if (!is_empty(options.code_highlighter)) {
        CString highlighted(druvo_apply_syntax_highlighting(page.c_str(), options.code_highlighter,
                                                            false, false, false,
                                                            options.code_highlight_theme));
        // When highlighting gives no result, the page stays as it was built. Otherwise the text is
        // copied into `page` before `highlighted` goes out of scope.
        if (highlighted) page = highlighted.get();
    }
    return page;
}

}  // namespace druvo
