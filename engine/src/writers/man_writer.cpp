// The roff manual page writer (output format 10) and the text helpers both
// manual page writers share.
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/c_string.h"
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
    bool enter(cmark_node *node) {
        switch (type_of(node)) {
            case CMARK_NODE_TEXT:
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

std::string_view trimmed(std::string_view text) {
    const size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return {};
    const size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(start, end + 1 - start);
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

class RoffWriter {
public:
    std::string write(cmark_node *document) {
        out_.reserve(512);
        write_head(document);
        walk_nodes(document, *this);
        return std::move(out_);
    }

    bool enter(cmark_node *node) {
        const cmark_node_type type = type_of(node);
        const bool block = (type & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_BLOCK;
        if (block && type != CMARK_NODE_PARAGRAPH && type != CMARK_NODE_CODE_BLOCK) {
            definition_follows_ = false;
        }
        switch (type) {
            case CMARK_NODE_BLOCK_QUOTE: out_ += "\n.RS\n"; return true;
            case CMARK_NODE_LIST: item_numbers_.push_back(0); return true;
            case CMARK_NODE_ITEM: write_item_head(node); return true;
            case CMARK_NODE_PARAGRAPH: {
                const bool content = cmark_node_first_child(node) != nullptr;
                if (!in_item(node) && !definition_follows_) {
                    out_ += "\n.PP\n";
                } else if (definition_follows_ && content) {
                    definition_follows_ = false;
                    if (!at_line_start(out_)) out_ += ' ';
                }
                return true;
            }
            case CMARK_NODE_HEADING:
                out_ += cmark_node_get_heading_level(node) == 1 ? "\n.SH " : "\n.SS ";
                heading_start_ = out_.size();
                return true;
            case CMARK_NODE_CODE_BLOCK: write_code_block(node); return false;
            case CMARK_NODE_THEMATIC_BREAK: out_ += "\n.PP\n  *  *  *  *  *\n"; return false;
            case CMARK_NODE_HTML_BLOCK:
                if (is_definition_list_html(literal_of(node))) write_definition(literal_of(node));
                return false;
            case CMARK_NODE_TEXT: append_roff_escaped(out_, literal_of(node)); return false;
            case CMARK_NODE_SOFTBREAK: out_ += ' '; return false;
            case CMARK_NODE_LINEBREAK: out_ += "\n.br\n"; return false;
            case CMARK_NODE_CODE:
                out_ += "\\fR";
                append_roff_escaped(out_, literal_of(node));
                out_ += "\\f[]";
                return false;
            case CMARK_NODE_HTML_INLINE: return false;
            case CMARK_NODE_EMPH: out_ += "\\f[I]"; return true;
            case CMARK_NODE_STRONG: out_ += "\\f[B]"; return true;
            default: return true;
        }
    }

    void leave(cmark_node *node) {
        switch (type_of(node)) {
            case CMARK_NODE_BLOCK_QUOTE: out_ += "\n.RE\n"; break;
            case CMARK_NODE_LIST: item_numbers_.pop_back(); break;
            case CMARK_NODE_PARAGRAPH:
                if (cmark_node_first_child(node) != nullptr) out_ += '\n';
                break;
            case CMARK_NODE_HEADING:
                quote_macro_arguments(heading_start_);
                out_ += '\n';
                break;
            case CMARK_NODE_EMPH:
            case CMARK_NODE_STRONG: out_ += "\\f[]"; break;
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

    // The title is a macro argument too.
    void write_head(cmark_node *document) {
        std::string title;
        for (cmark_node *block = cmark_node_first_child(document); block != nullptr;
             block = cmark_node_next(block)) {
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

    static bool in_item(cmark_node *node) {
        return type_of(cmark_node_parent(node)) == CMARK_NODE_ITEM;
    }

    void write_item_head(cmark_node *item) {
        cmark_node *list = cmark_node_parent(item);
        if (type_of(list) != CMARK_NODE_LIST ||
            cmark_node_get_list_type(list) != CMARK_ORDERED_LIST) {
            out_ += "\n.IP \\(bu 2\n";
            return;
        }
        // Items are numbered from one, whatever the list's start number.
        const long number = ++item_numbers_.back();
        out_ += "\n.IP \"" + std::to_string(number) + ".\" 4\n";
    }

    void write_code_block(cmark_node *node) {
        const std::string_view code = literal_of(node);
        if (in_item(node) || definition_follows_) {
            definition_follows_ = false;
            if (!at_line_start(out_)) out_ += ' ';
            append_roff_escaped(out_, code);
            return;
        }
        out_ += "\n.PP\n.nf\n\\fR\n";
        size_t at = 0;
        while (at < code.size()) {
            const size_t end = code.find('\n', at);
            if (end == std::string_view::npos) {
                append_roff_escaped(out_, code.substr(at));
                break;
            }
            append_roff_escaped(out_, code.substr(at, end - at));
            out_ += '\n';
            at = code.find_first_not_of('\n', end);
            if (at == std::string_view::npos) break;
        }
        out_ += "\n\\f[]\n.fi\n";
    }

    // Only the first term and the first definition after it are written.
    void write_definition(std::string_view html) {
        size_t at = 0;
        std::string_view term;
        if (!element_content(html, "dt", at, term)) return;
        std::string_view definition;
        const bool has_definition = element_content(html, "dd", at, definition);
        out_ += "\n.TP\n";
        append_roff_from_html(out_, trimmed(term), true);
        out_ += '\n';
        if (has_definition) append_roff_from_html(out_, trimmed(definition), false);
        out_ += '\n';
        definition_follows_ = true;
    }

    std::string out_;
    // Set after a definition: the next paragraph or code continues it.
    bool definition_follows_ = false;
    size_t heading_start_ = 0;
    std::vector<long> item_numbers_;  // per open list, the last item's number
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
