// The parsed tree written back as Markdown text (output formats 3 to 7).
//
// Only flavour 1 (GFM) differs: it keeps table-of-contents markers as
// "{{TOC}}" and leaves "-", "{" and "}" bare where they cannot start a block.
// The text is meant to read back, by cmark-gfm and by the engine, to the
// same document: containers prefix every line they hold ("> ", the item's
// indentation, a note's four spaces), lists keep their tightness, adjacent
// lists change their marker so that they stay apart, tables are pipe
// tables, notes keep their labels, and text escapes whatever either reader
// would take for syntax.
#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/math_node.h"
#include "base/c_string.h"
#include "writers/node_walk.h"
#include "writers/writers_plugins.h"

extern "C" {
#include <cmark-gfm/node.h>  // the labels of footnotes have no accessor
}

namespace druvo {
namespace {

constexpr std::string_view kTocMarker = "{{TOC";
constexpr std::string_view kTocOutput = "{{TOC}}";

std::string_view literal_of(cmark_node *node) {
    return view_or_empty(cmark_node_get_literal(node));
}

cmark_node_type type_of(cmark_node *node) {
    return node != nullptr ? cmark_node_get_type(node) : CMARK_NODE_NONE;
}

bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

size_t longest_backtick_run(std::string_view text) {
    size_t longest = 0;
    size_t run = 0;
    for (const char c : text) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// A paragraph that is only a table-of-contents marker, in flavour 1.
bool is_toc_paragraph(cmark_node *paragraph) {
    cmark_node *child = cmark_node_first_child(paragraph);
    return child != nullptr && cmark_node_next(child) == nullptr &&
           type_of(child) == CMARK_NODE_TEXT && literal_of(child).starts_with(kTocMarker);
}

std::string_view footnote_label(cmark_node *node) {
    // The parser points a reference at its definition (its own literal is
    // then the note's number).
    cmark_node *definition =
        type_of(node) == CMARK_NODE_FOOTNOTE_REFERENCE ? node->parent_footnote_def : node;
    if (definition == nullptr) definition = node;
    return {reinterpret_cast<const char *>(definition->as.literal.data),
            static_cast<size_t>(definition->as.literal.len)};
}

bool is_block(cmark_node *node) {
    return (type_of(node) & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_BLOCK;
}

class MarkdownWriter {
public:
    MarkdownWriter(bool gfm, bool smart) : gfm_(gfm), smart_(smart) { out_.reserve(256); }

    std::string take() { return std::move(out_); }

    bool enter(cmark_node *node) {
        const cmark_node_type type = type_of(node);
        if (type == CMARK_NODE_TABLE_ROW) return enter_row(node);
        if (type == CMARK_NODE_TABLE_CELL) {
            put(" ");
            in_cell_ = true;
            return true;
        }
        if (is_block(node) && type != CMARK_NODE_DOCUMENT) begin_block(node);
        switch (type) {
            case CMARK_NODE_DOCUMENT: return true;
            case CMARK_NODE_BLOCK_QUOTE: open_container("> ", "> "); return true;
            case CMARK_NODE_LIST: list_markers_.push_back(list_marker(node)); return true;
            case CMARK_NODE_ITEM: enter_item(node); return true;
            case CMARK_NODE_FOOTNOTE_DEFINITION:
                open_container("[^" + std::string(footnote_label(node)) + "]: ", "    ");
                return true;
            case CMARK_NODE_CODE_BLOCK: write_code_block(node); return false;
            case CMARK_NODE_HTML_BLOCK:
                if (gfm_ && literal_of(node).find("<!--TOC") != std::string_view::npos) {
                    put(kTocOutput);
                } else {
                    put(literal_of(node));
                }
                end_line();
                return false;
            case CMARK_NODE_PARAGRAPH:
                if (gfm_ && is_toc_paragraph(node)) {
                    put(kTocOutput);
                    end_line();
                    return false;
                }
                return true;
            case CMARK_NODE_HEADING:
                put(std::string(
                    static_cast<size_t>(std::clamp(cmark_node_get_heading_level(node), 1, 6)), '#'));
                put(" ");
                return true;
            case CMARK_NODE_CUSTOM_BLOCK: {
                // A definition list is written as its HTML, as HTML blocks
                // are: Markdown has no syntax for one that both readers know.
                const std::string_view enter = view_or_empty(cmark_node_get_on_enter(node));
                if (enter != "<dl>" && !enter.starts_with("<dl ")) return true;
                const CString html(cmark_render_html_with_mem(
                    node, CMARK_OPT_DEFAULT, nullptr, cmark_get_default_mem_allocator()));
                if (html) put(html.get());
                end_line();
                return false;
            }
            case CMARK_NODE_THEMATIC_BREAK:
                put("***\n");
                return false;
            case CMARK_NODE_TEXT: write_text(literal_of(node)); return false;
            case CMARK_NODE_SOFTBREAK:
                put(in_heading(node) ? " " : "\n");
                return false;
            case CMARK_NODE_LINEBREAK: put(in_heading(node) ? " " : "  \n"); return false;
            case CMARK_NODE_CODE: write_code_span(literal_of(node)); return false;
            case CMARK_NODE_HTML_INLINE: put(literal_of(node)); return false;
            case CMARK_NODE_EMPH: put("*"); return true;
            case CMARK_NODE_STRONG: put("**"); return true;
            case CMARK_NODE_LINK:
                if (!inside_link(node)) put("[");
                return true;
            case CMARK_NODE_IMAGE: put("!["); return true;
            case CMARK_NODE_FOOTNOTE_REFERENCE:
                put("[^");
                put(footnote_label(node));
                put("]");
                return false;
            case CMARK_NODE_CUSTOM_INLINE:
                if (const std::optional<MathContent> math = math_of(node)) {
                    const std::string_view dollars = math->display ? "$$" : "$";
                    put(dollars);
                    put(math->tex);
                    put(dollars);
                    return false;
                }
                return true;
            default:
                if (type == CMARK_NODE_STRIKETHROUGH) put("~~");
                return true;
        }
    }

    void leave(cmark_node *node) {
        const cmark_node_type type = type_of(node);
        switch (type) {
            case CMARK_NODE_PARAGRAPH:
            case CMARK_NODE_HEADING: end_line(); break;
            case CMARK_NODE_BLOCK_QUOTE:
            case CMARK_NODE_FOOTNOTE_DEFINITION:
            case CMARK_NODE_ITEM:
                end_line();
                close_container();
                break;
            case CMARK_NODE_LIST:
                last_list_ = node;
                last_list_marker_ = list_markers_.back();
                list_markers_.pop_back();
                break;
            case CMARK_NODE_EMPH: put("*"); break;
            case CMARK_NODE_STRONG: put("**"); break;
            case CMARK_NODE_LINK:
                if (!inside_link(node)) write_destination(node);
                break;
            case CMARK_NODE_IMAGE: write_destination(node); break;
            default:
                if (type == CMARK_NODE_STRIKETHROUGH) put("~~");
                if (type == CMARK_NODE_TABLE_CELL) {
                    in_cell_ = false;
                    put(" |");
                }
                if (type == CMARK_NODE_TABLE_ROW) leave_row(node);
                break;
        }
    }

private:
    // ---- Lines and containers -------------------------------------------------------

    // Writes `text`, starting each line with the prefixes of the open
    // containers (without trailing blanks on a blank line). In a table cell
    // every pipe gets a backslash, whatever writes it (text, code, math, an
    // address, raw HTML): the table reader splits the row at bare pipes
    // before it reads any inline, and then takes the backslash away again.
    void put(std::string_view text) {
        for (const char c : text) {
            if (line_start_) {
                if (c == '\n') {
                    std::string_view prefix = prefix_;
                    while (!prefix.empty() && prefix.back() == ' ') prefix.remove_suffix(1);
                    out_ += prefix;
                } else {
                    out_ += prefix_;
                }
                line_start_ = false;
            }
            if (c == '|' && in_cell_) out_ += '\\';
            out_ += c;
            if (c == '\n') line_start_ = true;
        }
    }

    void end_line() {
        if (!line_start_) put("\n");
    }

    // `marker` on the container's first line, `continuation` on the others.
    void open_container(std::string_view marker, std::string_view continuation) {
        put(marker);
        prefix_sizes_.push_back(prefix_.size());
        prefix_ += continuation;
    }

    void close_container() {
        prefix_.resize(prefix_sizes_.back());
        prefix_sizes_.pop_back();
    }

    // The blank line (or none, in a tight list) between a block and the one
    // before it.
    void begin_block(cmark_node *node) {
        cmark_node *previous = cmark_node_previous(node);
        if (previous == nullptr) return;  // on the line of its container's marker
        end_line();
        cmark_node *parent = cmark_node_parent(node);
        const cmark_node_type parent_type = type_of(parent);
        if (parent_type == CMARK_NODE_LIST && cmark_node_get_list_tight(parent) != 0) return;
        if (parent_type == CMARK_NODE_ITEM &&
            cmark_node_get_list_tight(cmark_node_parent(parent)) != 0) {
            return;
        }
        put("\n");
    }

    // The bullet or delimiter of a list's items: its own, unless the list
    // before it wrote the same, which would make the two one list.
    char list_marker(cmark_node *list) const {
        const bool ordered = cmark_node_get_list_type(list) == CMARK_ORDERED_LIST;
        const char own = !ordered ? '-' : cmark_node_get_list_delim(list) == CMARK_PAREN_DELIM ? ')' : '.';
        cmark_node *previous = cmark_node_previous(list);
        if (previous == nullptr || previous != last_list_ ||
            cmark_node_get_list_type(previous) != cmark_node_get_list_type(list) ||
            last_list_marker_ != own) {
            return own;
        }
        return own == '-' ? '*' : own == '.' ? ')' : '.';
    }

    void enter_item(cmark_node *item) {
        cmark_node *list = cmark_node_parent(item);
        const char delimiter = list_markers_.back();
        std::string marker;
        if (cmark_node_get_list_type(list) == CMARK_ORDERED_LIST) {
            int number = cmark_node_get_list_start(list);
            for (cmark_node *before = cmark_node_previous(item); before != nullptr;
                 before = cmark_node_previous(before)) {
                ++number;
            }
            marker = std::to_string(number);
        }
        marker += delimiter;
        marker += ' ';
        std::string continuation(marker.size(), ' ');
        const char *kind = cmark_node_get_type_string(item);
        if (kind != nullptr && std::string_view(kind) == "tasklist") {
            marker += cmark_gfm_extensions_get_tasklist_item_checked(item) ? "[x] " : "[ ] ";
        }
        open_container(marker, continuation);
    }

    // ---- Blocks ---------------------------------------------------------------------

    // Fenced with a run longer than any in the code, of tildes when the info
    // holds a backtick; the code's last line feed is the fence's.
    void write_code_block(cmark_node *node) {
        std::string_view code = literal_of(node);
        const std::string_view info = view_or_empty(cmark_node_get_fence_info(node));
        const bool tildes = info.find('`') != std::string_view::npos;
        size_t longest = 0;
        size_t run = 0;
        for (const char c : code) {
            run = c == (tildes ? '~' : '`') ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        const std::string fence(std::max<size_t>(3, longest + 1), tildes ? '~' : '`');
        put(fence);
        put(info);
        put("\n");
        if (!code.empty()) {
            code.remove_suffix(code.ends_with('\n') ? 1 : 0);
            put(code);
            put("\n");
        }
        put(fence);
        put("\n");
    }

    // ---- Tables ---------------------------------------------------------------------

    bool enter_row(cmark_node *) {
        put("|");
        return true;
    }

    void leave_row(cmark_node *row) {
        put("\n");
        if (cmark_node_previous(row) != nullptr) return;
        // The delimiter row under the header, with the columns' alignments.
        cmark_node *table = cmark_node_parent(row);
        const uint16_t columns = cmark_gfm_extensions_get_table_columns(table);
        const uint8_t *alignments = cmark_gfm_extensions_get_table_alignments(table);
        put("|");
        for (uint16_t i = 0; i < columns; ++i) {
            switch (alignments != nullptr ? alignments[i] : 0) {
                case 'l': put(" :-- |"); break;
                case 'c': put(" :-: |"); break;
                case 'r': put(" --: |"); break;
                default: put(" --- |"); break;
            }
        }
        put("\n");
    }

    // ---- Inlines --------------------------------------------------------------------

    // Delimited by one backtick more than the longest run inside; padded
    // when the code begins or ends with a backtick, or with a blank on both
    // sides (which the reader would take off).
    void write_code_span(std::string_view code) {
        const size_t longest = longest_backtick_run(code);
        const std::string delimiter(longest + 1, '`');
        const bool all_blank = code.find_first_not_of(' ') == std::string_view::npos;
        const bool pad = code.starts_with('`') || code.ends_with('`') ||
                         (!all_blank && code.size() >= 2 && code.starts_with(' ') &&
                          code.ends_with(' '));
        put(delimiter);
        if (pad) put(" ");
        put(code);
        if (pad) put(" ");
        put(delimiter);
    }

    void write_text(std::string_view text) {
        if (!gfm_) {
            write_escaped(text);
            return;
        }
        for (;;) {
            const size_t marker = text.find(kTocMarker);
            const size_t close =
                marker == std::string_view::npos ? marker : text.find("}}", marker);
            if (close == std::string_view::npos) break;  // no whole marker: plain text
            write_escaped(text.substr(0, marker));
            put(kTocOutput);
            text.remove_prefix(close + 2);
        }
        write_escaped(text);
    }

    // The characters that could start or close markup get a backslash: those
    // of CommonMark everywhere, those of the extensions (strikethrough,
    // tables, math, highlights, superscripts), "&" before what would read as
    // a character reference, and at the start of a line what would begin a
    // block there (a quote, a list item, a heading underline). A straight
    // double quote left in the text was meant straight (an entity, or no
    // smart punctuation): bare, a reader with smart quotes would curl it;
    // the same holds for apostrophes and double hyphens when this document
    // was read with smart punctuation. In a cell, `put` escapes the pipe.
    void write_escaped(std::string_view text) {
        std::string escaped;
        escaped.reserve(text.size() + 8);
        for (size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            const bool line_start = i == 0 && line_start_;
            bool escape = false;
            switch (c) {
                case '!':
                case '#':
                case '(':
                case ')':
                case '*':
                case '+':
                case '.':
                case '[':
                case '\\':
                case ']':
                case '_':
                case '`':
                case '<':
                case '~':
                case '$':
                case '"':
                case '^':
                case '=': escape = true; break;
                case '-':
                case '{':
                case '}':
                    escape = !gfm_ || (c == '-' && (line_start || (smart_ && i + 1 < text.size() &&
                                                                     text[i + 1] == '-')));
                    break;
                case '>': escape = line_start; break;
                case '|': escape = !in_cell_; break;
                case '\'': escape = smart_; break;
                case '&':
                    escape = i + 1 < text.size() && (is_ascii_alnum(text[i + 1]) || text[i + 1] == '#');
                    break;
                default: break;
            }
            if (escape) escaped += '\\';
            escaped += c;
        }
        put(escaped);
    }

    // "](" address, optional title, ")". An address that would end early
    // (spaces, parentheses, angle brackets) goes between angle brackets.
    void write_destination(cmark_node *node) {
        std::string text = "](";
        const std::string_view url = view_or_empty(cmark_node_get_url(node));
        const bool bracketed = url.find_first_of(" \t\n()<>") != std::string_view::npos;
        if (bracketed) {
            text += '<';
            for (const char c : url) {
                if (c == '<' || c == '>' || c == '\\') text += '\\';
                text += c == '\n' ? ' ' : c;
            }
            text += '>';
        } else {
            text += url;
        }
        const std::string_view title = view_or_empty(cmark_node_get_title(node));
        if (!title.empty()) {
            text += " \"";
            for (const char c : title) {
                if (c == '"' || c == '\\') text += '\\';
                text += c;
            }
            text += '"';
        }
        text += ')';
        put(text);
    }

    static bool in_heading(cmark_node *node) {
        cmark_node *block = cmark_node_parent(node);
        while (block != nullptr && !is_block(block)) block = cmark_node_parent(block);
        return type_of(block) == CMARK_NODE_HEADING;
    }

    // A link inside another link writes only its text.
    static bool inside_link(cmark_node *node) {
        for (cmark_node *up = cmark_node_parent(node); up != nullptr; up = cmark_node_parent(up)) {
            if (type_of(up) == CMARK_NODE_LINK) return true;
            if (is_block(up)) return false;
        }
        return false;
    }

    bool gfm_;
    bool smart_;  // the document was read with smart punctuation
    std::string out_;
    std::string prefix_;               // what each line of the open containers begins with
    std::vector<size_t> prefix_sizes_;  // the prefix before each open container
    bool line_start_ = true;
    bool in_cell_ = false;
    std::vector<char> list_markers_;  // per open list
    cmark_node *last_list_ = nullptr;  // the list closed last, and its marker
    char last_list_marker_ = 0;
};

}  // namespace
}  // namespace druvo

extern "C" char *druvo_cmark_to_markdown(cmark_node *document, const druvo_options *options,
                                         int flavour) {
    if (document == nullptr || cmark_node_get_type(document) != CMARK_NODE_DOCUMENT) {
        return nullptr;
    }
    try {
        druvo::MarkdownWriter writer(std::min(flavour, 4) == 1, options != nullptr && options->smart);
        druvo::walk_nodes(document, writer);
        return druvo::copy_to_c_string(writer.take());
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
