// The roff manual page writer (output format 10) and the text helpers both
// manual page writers share.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "passes/source/definition_lists.h"
#include "syntax/math_node.h"
#include "base/c_string.h"
#include "base/text_trim.h"
#include "writers/hidden_inline_html.h"
#include "writers/html_block_text.h"
#include "writers/html_references.h"
#include "writers/man_text.h"
#include "writers/node_walk.h"
#include "writers/writers_plugins.h"

namespace druvo {

namespace {

cmark_node_type type_of(cmark_node *node) {
    return node != nullptr ? cmark_node_get_type(node) : CMARK_NODE_NONE;
}

std::string_view literal_of(cmark_node *node) {
    return view_or_empty(cmark_node_get_literal(node));
}

struct PlainText {
    std::string text;
    HiddenInlineHtml hidden;
    bool enter(cmark_node *node) {
        if (hidden.enter(node)) return true;
        switch (type_of(node)) {
            case CMARK_NODE_TEXT: text += hidden.text(node); return false;
            case CMARK_NODE_CODE: text += literal_of(node); return false;
            case CMARK_NODE_SOFTBREAK:
            case CMARK_NODE_LINEBREAK: text += ' '; return false;
            default: return true;
        }
    }
    void leave(cmark_node *) {}
};

}  // namespace

std::string man_plain_text(cmark_node *node) {
    PlainText plain;
    walk_nodes(node, plain);
    return std::move(plain.text);
}

std::string man_name_line(cmark_node *document) {
    for (cmark_node *block = cmark_node_first_child(document); block != nullptr;
         block = cmark_node_next(block)) {
        if (cmark_node_get_type(block) != CMARK_NODE_HEADING ||
            cmark_node_get_heading_level(block) != 1 || man_plain_text(block) != "NAME") {
            continue;
        }
        for (cmark_node *next = cmark_node_next(block); next != nullptr;
             next = cmark_node_next(next)) {
            if (cmark_node_get_type(next) == CMARK_NODE_HEADING) break;
            if (cmark_node_get_type(next) == CMARK_NODE_PARAGRAPH) return man_plain_text(next);
        }
        break;
    }
    return {};
}

namespace {

// The character at `at` and its length; 0 (length 1) for a byte that starts
// no well-formed character.
char32_t decode_utf8(std::string_view text, size_t at, size_t &length) {
    const auto lead = static_cast<unsigned char>(text[at]);
    length = 1;
    size_t need = 0;
    char32_t code = 0;
    if (lead >= 0xC2 && lead < 0xE0) {
        need = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        need = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead < 0xF5) {
        need = 4;
        code = lead & 0x07;
    }
    if (need == 0 || at + need > text.size()) return 0;
    for (size_t k = 1; k < need; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80) return 0;
        code = (code << 6) | (next & 0x3F);
    }
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[need] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    length = need;
    return code;
}

}  // namespace

void append_roff_escaped(std::string &out, std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool line_start = out.empty() || out.back() == '\n';
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else if ((c == '.' || c == '\'') && line_start) {
            out += "\\&";
            out += c;
        } else if (text.substr(i, 3) == "\xE2\x80\x93") {
            out += "\\-\\-";
            i += 2;
        } else if (text.substr(i, 3) == "\xE2\x80\x94") {
            out += "\\[em]";
            i += 2;
        } else if ((static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') || c == 0x7F) {
            // Control bytes are no text a page can show.
        } else if (static_cast<unsigned char>(c) >= 0x80) {
            // groff without preconv reads bytes as Latin-1: characters are
            // written by their code point. A byte that starts no character
            // is dropped.
            size_t length = 0;
            const char32_t code = decode_utf8(text, i, length);
            if (code != 0) {
                char name[16];
                std::snprintf(name, sizeof name, "\\[u%04X]", static_cast<unsigned>(code));
                out += name;
            }
            i += length - 1;
        } else {
            out += c;
        }
    }
}

namespace {

bool at_line_start(const std::string &out) { return out.empty() || out.back() == '\n'; }

// The few character references a definition-list block holds.
constexpr CharacterReference kReferences[] = {
    {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};

// A term or definition of a definition-list block as roff: bold and code
// tags as font changes, other tags dropped, the references decoded, the
// rest escaped. A term is one line (it is the tag of ".TP").
void append_roff_from_html(std::string &out, std::string_view html, bool one_line) {
    std::string text;  // the characters, before escaping
    auto flush = [&] {
        append_roff_escaped(out, text);
        text.clear();
    };
    for (size_t i = 0; i < html.size();) {
        const char c = html[i];
        if (c == '<') {
            if (const size_t end = hidden_markup_end(html, i); end != 0) {
                // Blanks on both sides of what is left out show as one.
                const bool blank = text.empty() ? !out.empty() && out.back() == ' '
                                                : text.back() == ' ';
                for (i = end; blank && i < html.size() && html[i] == ' ';) ++i;
                continue;
            }
            const size_t close = html.find('>', i);
            if (close == std::string_view::npos) break;
            std::string_view tag = html.substr(i + 1, close - i - 1);
            const bool closing = tag.starts_with('/');
            if (closing) tag.remove_prefix(1);
            const size_t name_end = tag.find_first_of(" \t\n/");
            const std::string_view name = tag.substr(0, name_end);
            const char *font = nullptr;
            if (name == "strong" || name == "b") font = closing ? "\\f[]" : "\\f[B]";
            if (name == "em" || name == "i") font = closing ? "\\f[]" : "\\f[I]";
            if (name == "code") font = closing ? "\\f[]" : "\\fR";
            if (font != nullptr) {
                flush();
                out += font;
            }
            i = close + 1;
            continue;
        }
        if (c == '&') {
            if (const auto reference = match_reference(html.substr(i), kReferences)) {
                text += reference->character;
                i += reference->length;
                continue;
            }
        }
        if (c == '\n' && one_line) {
            if (!text.empty() && text.back() != ' ') text += ' ';
        } else if (c != '\r') {
            text += c;
        }
        ++i;
    }
    flush();
}

// The content of the first element `name` (opening "<name>" or "<name ")
// at or after `from`, up to its closing tag or the end; `from` is moved
// past it. Nothing when there is no such element.
bool element_content(std::string_view html, std::string_view name, size_t &from,
                     std::string_view &content) {
    const std::string open = "<" + std::string(name);
    for (size_t at = html.find(open, from); at != std::string_view::npos;
         at = html.find(open, at + 1)) {
        const size_t after = at + open.size();
        if (after >= html.size() || (html[after] != '>' && html[after] != ' ' &&
                                     html[after] != '\t' && html[after] != '\n')) {
            continue;
        }
        const size_t start_tag_end = html.find('>', after);
        if (start_tag_end == std::string_view::npos) return false;
        const size_t close = html.find("</" + std::string(name), start_tag_end + 1);
        const size_t end = close == std::string_view::npos ? html.size() : close;
        content = html.substr(start_tag_end + 1, end - start_tag_end - 1);
        from = end;
        return true;
    }
    return false;
}

bool is_definition_list_html(std::string_view html) {
    const std::string_view text =
        html.substr(std::min(html.size(), html.find_first_not_of(" \t\n")));
    return text.starts_with("<dl>") || text.starts_with("<dl ");
}

// The name a NAME section's first paragraph gives ("tool, other - does
// things" gives "tool"); empty without one.
std::string name_section_title(cmark_node *document) {
    const std::string text = man_name_line(document);
    const std::string_view name =
        trim_ascii_whitespace(std::string_view(text).substr(0, text.find(" - ")));
    return std::string(name.substr(0, name.find_first_of(" \t,")));
}

enum Font { kRoman = 0, kBold = 1, kItalic = 2 };

constexpr const char *kFontEscapes[] = {"\\f[R]", "\\f[B]", "\\f[I]", "\\f[BI]"};

class RoffWriter {
public:
    std::string write(cmark_node *document) {
        out_.reserve(512);
        write_head(document);
        walk_nodes(document, *this);
        // man runs tbl for a page whose first line asks for it.
        if (has_table_) out_.insert(0, "'\\\" t\n");
        return std::move(out_);
    }

    bool enter(cmark_node *node) {
        if (hidden_.enter(node)) return true;
        const cmark_node_type type = type_of(node);
        const bool block = (type & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_BLOCK;
        if (block && type != CMARK_NODE_PARAGRAPH && type != CMARK_NODE_CODE_BLOCK) {
            definition_follows_ = false;
        }
        if (type == CMARK_NODE_TABLE) {
            write_table_start(node);
            return true;
        }
        if (type == CMARK_NODE_TABLE_ROW) return true;
        if (type == CMARK_NODE_TABLE_CELL) {
            if (cmark_node_previous(node) != nullptr) out_ += '\t';
            cell_start_ = out_.size();
            return true;
        }
        switch (type) {
            case CMARK_NODE_BLOCK_QUOTE: request(".RS"); return true;
            case CMARK_NODE_LIST:
                // A list inside an item is indented under the item's text.
                if (in_item(node)) request(".RS");
                item_numbers_.push_back(0);
                return true;
            case CMARK_NODE_ITEM: write_item_head(node); return true;
            case CMARK_NODE_FOOTNOTE_DEFINITION:
                if (notes_ == 0) request(".SH NOTES");
                request(".IP \"[" + std::to_string(++notes_) + "]\" 5");
                return true;
            case CMARK_NODE_PARAGRAPH: {
                const bool content = cmark_node_first_child(node) != nullptr;
                if (!in_item(node) && !definition_follows_) {
                    paragraph();
                } else if (definition_follows_ && content) {
                    definition_follows_ = false;
                    if (!at_line_start(out_)) out_ += ' ';
                } else if (in_item(node) && cmark_node_previous(node) != nullptr) {
                    // A further paragraph of an item keeps the item's indent.
                    request(".IP");
                }
                return true;
            }
            case CMARK_NODE_HEADING:
                begin_line();
                out_ += cmark_node_get_heading_level(node) == 1 ? ".SH " : ".SS ";
                heading_start_ = out_.size();
                return true;
            case CMARK_NODE_CODE_BLOCK: write_code_block(node); return false;
            case CMARK_NODE_THEMATIC_BREAK:
                paragraph();
                out_ += "  *  *  *  *  *\n";
                return false;
            case CMARK_NODE_HTML_BLOCK:
                if (is_definition_list_html(literal_of(node))) {
                    write_definition(literal_of(node));
                } else {
                    write_html_text(node);
                }
                return false;
            case CMARK_NODE_CUSTOM_BLOCK:
                if (!is_definition_list(node)) return true;
                // Raw HTML kept, so that hidden elements go with their content.
                for (const std::string &group : definition_list_groups_html(node, true)) {
                    write_definition(group);
                }
                return false;
            case CMARK_NODE_CUSTOM_INLINE:
                if (const std::optional<MathContent> math = math_of(node)) {
                    write_math(node, *math);
                    return false;
                }
                return true;
            case CMARK_NODE_TEXT: append_roff_escaped(out_, hidden_.text(node)); return false;
            case CMARK_NODE_SOFTBREAK: out_ += ' '; return false;
            case CMARK_NODE_LINEBREAK: line_break(); return false;
            case CMARK_NODE_CODE:
                out_ += "\\fR";
                append_roff_escaped(out_, literal_of(node));
                out_ += "\\f[]";
                return false;
            case CMARK_NODE_FOOTNOTE_REFERENCE:
                out_ += '[';
                append_roff_escaped(out_, literal_of(node));
                out_ += ']';
                return false;
            case CMARK_NODE_HTML_INLINE:
                // Other tags show nothing; the text between them is text.
                if (is_line_break_tag(literal_of(node))) line_break();
                return false;
            case CMARK_NODE_EMPH: push_font(kItalic); return true;
            case CMARK_NODE_STRONG: push_font(kBold); return true;
            default: return true;
        }
    }

    void leave(cmark_node *node) {
        if (hidden_.leave(node)) return;
        const cmark_node_type type = type_of(node);
        if (type == CMARK_NODE_TABLE) {
            out_ += ".TE\n";
            table_columns_ = 0;
            return;
        }
        if (type == CMARK_NODE_TABLE_ROW) {
            size_t cells = 0;
            for (cmark_node *cell = cmark_node_first_child(node); cell != nullptr;
                 cell = cmark_node_next(cell)) {
                ++cells;
            }
            for (; cells < table_columns_; ++cells) out_ += '\t';
            out_ += '\n';
            // The header row is ruled off from the body.
            if (cmark_node_previous(node) == nullptr) out_ += "_\n";
            return;
        }
        if (type == CMARK_NODE_TABLE_CELL) {
            finish_cell();
            return;
        }
        switch (type) {
            case CMARK_NODE_BLOCK_QUOTE: request(".RE"); break;
            case CMARK_NODE_LIST:
                item_numbers_.pop_back();
                if (cmark_node_get_list_tight(node) && cmark_node_first_child(node) != nullptr &&
                    cmark_node_next(cmark_node_first_child(node)) != nullptr) {
                    request(".PD");
                }
                if (in_item(node)) request(".RE");
                break;
            case CMARK_NODE_PARAGRAPH: begin_line(); break;
            case CMARK_NODE_HEADING:
                quote_macro_arguments(heading_start_);
                out_ += '\n';
                break;
            case CMARK_NODE_EMPH:
            case CMARK_NODE_STRONG: pop_font(); break;
            case CMARK_NODE_LINK: {
                const std::string_view url = view_or_empty(cmark_node_get_url(node));
                if (!url.empty()) {
                    out_ += " (";
                    append_roff_escaped(out_, url);
                    out_ += ')';
                }
                break;
            }
            default: break;
        }
    }

private:
    // Requests stand on lines of their own, and no blank line comes
    // between them: roff shows every blank input line as a blank line.
    void begin_line() {
        if (!at_line_start(out_)) out_ += '\n';
    }

    void request(std::string_view line) {
        begin_line();
        out_ += line;
        out_ += '\n';
    }

    // A new paragraph, unless a heading just started one.
    void paragraph() {
        begin_line();
        std::string_view last = out_;
        if (!last.empty()) last.remove_suffix(1);  // the line feed that ends it
        last.remove_prefix(last.rfind('\n') + 1);  // npos + 1 is the start
        if (last.starts_with(".SH ") || last.starts_with(".SS ")) return;
        out_ += ".PP\n";
    }

    void line_break() {
        if (in_cell()) {
            out_ += ' ';
        } else {
            request(".br");
        }
    }

    // A heading is the argument of a macro, where a quote would end it.
    void quote_macro_arguments(size_t from) {
        if (out_.find('"', from) == std::string::npos) return;
        std::string line = out_.substr(from);
        out_.resize(from);
        for (const char c : line) {
            if (c == '"') {
                out_ += "\\(dq";
            } else {
                out_ += c;
            }
        }
    }

    // The title is the page's name from its NAME section, else the first
    // level-1 heading; it is a macro argument too.
    void write_head(cmark_node *document) {
        std::string title = name_section_title(document);
        for (cmark_node *block = cmark_node_first_child(document);
             block != nullptr && title.empty(); block = cmark_node_next(block)) {
            if (type_of(block) == CMARK_NODE_HEADING && cmark_node_get_heading_level(block) == 1) {
                title = man_plain_text(block);
                break;
            }
        }
        if (title.empty()) title = "Document";
        out_ += ".TH \"";
        const size_t title_start = out_.size();
        append_roff_escaped(out_, title);
        quote_macro_arguments(title_start);
        out_ += "\" \"1\" \"1 January 1970\" \"\"\n";
    }

    // Items and notes: their first paragraph follows the tag's line.
    static bool in_item(cmark_node *node) {
        const cmark_node_type parent = type_of(cmark_node_parent(node));
        return parent == CMARK_NODE_ITEM || parent == CMARK_NODE_FOOTNOTE_DEFINITION;
    }

    bool in_cell() const { return table_columns_ > 0; }

    // Font changes nest: "\f[]" returns to the font before the last change
    // only, so a change inside another names the font to return to.
    void push_font(int font) {
        const int now = fonts_.empty() ? kRoman : fonts_.back();
        if (!fonts_.empty()) nested_fonts_ = true;
        fonts_.push_back(now | font);
        out_ += kFontEscapes[now | font];
    }

    void pop_font() {
        if (fonts_.empty()) return;
        fonts_.pop_back();
        if (fonts_.empty() && !nested_fonts_) {
            out_ += "\\f[]";
        } else {
            out_ += kFontEscapes[fonts_.empty() ? kRoman : fonts_.back()];
        }
        if (fonts_.empty()) nested_fonts_ = false;
    }

    void write_item_head(cmark_node *item) {
        cmark_node *list = cmark_node_parent(item);
        const bool is_list = type_of(list) == CMARK_NODE_LIST;
        // The items of a tight list follow each other without a blank line;
        // the first keeps the space above the list. The spacing comes back
        // after the list.
        if (is_list && cmark_node_get_list_tight(list) && cmark_node_previous(item) != nullptr) {
            request(".PD 0");
        }
        if (!is_list || cmark_node_get_list_type(list) != CMARK_ORDERED_LIST) {
            request(".IP \\(bu 2");
        } else {
            // Items are numbered from one, whatever the list's start number.
            const long number = ++item_numbers_.back();
            request(".IP \"" + std::to_string(number) + ".\" 4");
        }
        if (is_task_item(item)) {
            out_ += cmark_gfm_extensions_get_tasklist_item_checked(item) ? "[x] " : "[ ] ";
        }
    }

    static bool is_task_item(cmark_node *item) {
        const char *kind = cmark_node_get_type_string(item);
        return kind != nullptr && std::string_view(kind) == "tasklist";
    }

    // Lines in no-fill mode, each escaped; the last line feed ends the last
    // line.
    void write_preformatted(std::string_view text) {
        if (text.ends_with('\n')) text.remove_suffix(1);
        request(".nf");
        out_ += "\\fR\n";
        append_roff_escaped(out_, text);
        out_ += "\n\\f[]\n.fi\n";
    }

    // The start of a block inside an item: the item's first block follows
    // its tag, a later one keeps the item's indent; elsewhere a paragraph.
    void begin_block(cmark_node *node, bool first) {
        if (!in_item(node)) {
            paragraph();
        } else if (!first || cmark_node_previous(node) != nullptr) {
            request(".IP");
        }
    }

    // The text a raw HTML block shows, a paragraph for each of its blocks.
    void write_html_text(cmark_node *node) {
        bool first = true;
        for (const HtmlParagraph &paragraph : html_block_paragraphs(literal_of(node))) {
            begin_block(node, first);
            first = false;
            if (paragraph.preformatted) {
                write_preformatted(paragraph.text);
                continue;
            }
            const std::string_view text = paragraph.text;
            for (size_t at = 0; at <= text.size();) {
                const size_t end = std::min(text.find('\n', at), text.size());
                if (at > 0) request(".br");
                append_roff_escaped(out_, text.substr(at, end - at));
                at = end + 1;
            }
            out_ += '\n';
        }
    }

    void write_code_block(cmark_node *node) {
        std::string_view code = literal_of(node);
        if (definition_follows_) {
            definition_follows_ = false;
            if (!at_line_start(out_)) out_ += ' ';
            append_roff_escaped(out_, code);
            return;
        }
        // Every line is kept, blank ones too; inside an item, at the item's
        // indent.
        begin_block(node, true);
        write_preformatted(code);
    }

    // TeX as written; display math on lines of its own.
    void write_math(cmark_node *node, const MathContent &math) {
        std::string_view tex = math.tex;
        if (math.display) tex = trim_ascii_whitespace(tex);
        const bool own_lines = math.display && !in_cell();
        if (own_lines && cmark_node_previous(node) != nullptr) request(".br");
        for (size_t at = 0; at <= tex.size();) {
            size_t end = tex.find('\n', at);
            if (end == std::string_view::npos) end = tex.size();
            if (at > 0) {
                if (own_lines) {
                    request(".br");
                } else {
                    out_ += ' ';
                }
            }
            append_roff_escaped(out_, tex.substr(at, end - at));
            at = end + 1;
        }
        if (own_lines && cmark_node_next(node) != nullptr) request(".br");
    }

    // A tbl table: tab-separated cells, the header row bold and ruled off,
    // the columns aligned as the delimiter row says.
    void write_table_start(cmark_node *table) {
        has_table_ = true;
        size_t columns = cmark_gfm_extensions_get_table_columns(table);
        for (cmark_node *row = cmark_node_first_child(table); row != nullptr;
             row = cmark_node_next(row)) {
            size_t cells = 0;
            for (cmark_node *cell = cmark_node_first_child(row); cell != nullptr;
                 cell = cmark_node_next(cell)) {
                ++cells;
            }
            columns = std::max(columns, cells);
        }
        table_columns_ = std::max<size_t>(columns, 1);
        const uint8_t *alignments = cmark_gfm_extensions_get_table_alignments(table);
        const size_t aligned = cmark_gfm_extensions_get_table_columns(table);
        std::string header, body;
        for (size_t c = 0; c < table_columns_; ++c) {
            char key = 'l';
            if (alignments != nullptr && c < aligned) {
                if (alignments[c] == 'c') key = 'c';
                if (alignments[c] == 'r') key = 'r';
            }
            if (c > 0) {
                header += ' ';
                body += ' ';
            }
            header += key;
            header += 'b';
            body += key;
        }
        request(".TS");
        out_ += "tab(\t) box;\n" + header + "\n" + body + ".\n";
    }

    // A cell holds no tab (it would end the cell), and one that begins
    // with "_" or "=" is text rather than a rule. A long cell is a text
    // block, which tbl fills to the column's width instead of widening the
    // table past the page.
    void finish_cell() {
        for (size_t i = cell_start_; i < out_.size(); ++i) {
            if (out_[i] == '\t' || out_[i] == '\n') out_[i] = ' ';
        }
        if (cell_start_ >= out_.size()) return;
        const char first = out_[cell_start_];
        const bool block = out_.size() - cell_start_ > kMaxInlineCell;
        if (first == '_' || first == '=' || (block && (first == '.' || first == '\''))) {
            out_.insert(cell_start_, "\\&");
        }
        if (block) {
            out_.insert(cell_start_, "T{\n");
            out_ += "\nT}";
        }
    }

    static constexpr size_t kMaxInlineCell = 40;  // bytes of roff text

    // Only the first term and the first definition after it are written.
    void write_definition(std::string_view html) {
        size_t at = 0;
        std::string_view term;
        if (!element_content(html, "dt", at, term)) return;
        std::string_view definition;
        const bool has_definition = element_content(html, "dd", at, definition);
        request(".TP");
        append_roff_from_html(out_, trim_ascii_whitespace(term), true);
        out_ += '\n';
        if (has_definition) append_roff_from_html(out_, trim_ascii_whitespace(definition), false);
        out_ += '\n';
        definition_follows_ = true;
    }

    std::string out_;
    HiddenInlineHtml hidden_;
    // Set after a definition: the next paragraph or code continues it.
    bool definition_follows_ = false;
    size_t heading_start_ = 0;
    std::vector<long> item_numbers_;  // per open list, the last item's number
    std::vector<int> fonts_;          // the fonts of the open emphasis, innermost last
    bool nested_fonts_ = false;       // a font changed inside another since the outermost
    int notes_ = 0;                   // footnotes written
    bool has_table_ = false;
    size_t table_columns_ = 0;        // inside a table: its columns
    size_t cell_start_ = 0;
};

}  // namespace
}  // namespace druvo

extern "C" {

char *druvo_cmark_to_man_roff(cmark_node *document, const druvo_options *) {
    constexpr std::string_view kStub = ".TH stub 1 \"\" \"\"\n";
    if (document == nullptr) return druvo::copy_to_c_string(kStub);
    try {
        const std::string page = druvo::RoffWriter().write(document);
        return druvo::copy_to_c_string(page.empty() ? kStub : std::string_view(page));
    } catch (const std::bad_alloc &) {
        return druvo::copy_to_c_string(kStub);
    }
}

char *druvo_cmark_to_man_html(cmark_node *document, const druvo_options *options) {
    constexpr std::string_view kStub = "<!DOCTYPE html><html><body><p>stub</p></body></html>";
    if (document == nullptr) return druvo::copy_to_c_string(kStub);
    try {
        const druvo_options defaults = druvo_options_default();
        return druvo::copy_to_c_string(
            druvo::write_man_html(document, options != nullptr ? *options : defaults));
    } catch (const std::bad_alloc &) {
        return druvo::copy_to_c_string(kStub);
    }
}

}  // extern "C"
