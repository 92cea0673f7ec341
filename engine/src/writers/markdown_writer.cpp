// The parsed tree written back as Markdown text (output formats 3 to 7).
//
// Only flavour 1 (GFM) differs: it keeps table-of-contents markers as
// "{{TOC}}" and leaves "-", "{" and "}" bare. Block structure is written in
// a simple form (one "> " per quoted block, items unindented), so the text
// reads back the same for flat documents.
#include <algorithm>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/c_string.h"
#include "writers/node_walk.h"
#include "writers/writers_plugins.h"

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

// The Markdown escaping of text: the characters that could start or close
// markup get a backslash. "<" is escaped too, so that text that was an
// escaped tag never reads back as raw HTML.
void append_escaped(std::string &out, std::string_view text, bool gfm) {
    for (const char c : text) {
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
            case '<': out += '\\'; break;
            case '-':
            case '{':
            case '}':
                if (!gfm) out += '\\';
                break;
            default: break;
        }
        out += c;
    }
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

class MarkdownWriter {
public:
    explicit MarkdownWriter(bool gfm) : gfm_(gfm) { out_.reserve(256); }

    std::string take() { return std::move(out_); }

    bool enter(cmark_node *node) {
        cmark_node *parent = cmark_node_parent(node);
        const cmark_node_type type = type_of(node);
        if (type_of(parent) == CMARK_NODE_BLOCK_QUOTE) out_ += "> ";
        if (type_of(parent) == CMARK_NODE_LIST) write_item_marker(parent);
        switch (type) {
            case CMARK_NODE_CODE_BLOCK: write_code_block(node); return false;
            case CMARK_NODE_HTML_BLOCK:
                if (gfm_ && literal_of(node).find("<!--TOC") != std::string_view::npos) {
                    out_ += kTocOutput;
                } else {
                    out_ += literal_of(node);
                }
                out_ += "\n\n";
                return false;
            case CMARK_NODE_PARAGRAPH:
                if (gfm_ && is_toc_paragraph(node)) {
                    out_ += kTocOutput;
                    return false;
                }
                return true;
            case CMARK_NODE_LIST:
                next_numbers_.push_back(cmark_node_get_list_start(node));
                return true;
            case CMARK_NODE_HEADING:
                out_.append(
                    static_cast<size_t>(std::clamp(cmark_node_get_heading_level(node), 1, 6)), '#');
                out_ += ' ';
                return true;
            case CMARK_NODE_THEMATIC_BREAK: out_ += "---\n\n"; return false;
            case CMARK_NODE_TEXT: write_text(literal_of(node)); return false;
            case CMARK_NODE_SOFTBREAK:
                out_ += in_quoted_paragraph(node) ? "\n> " : "\n";
                return false;
            case CMARK_NODE_LINEBREAK: out_ += "  \n"; return false;
            case CMARK_NODE_CODE: write_code_span(literal_of(node)); return false;
            case CMARK_NODE_HTML_INLINE: return false;
            case CMARK_NODE_EMPH: out_ += '*'; return true;
            case CMARK_NODE_STRONG: out_ += "**"; return true;
            case CMARK_NODE_LINK:
                if (!inside_link(node)) out_ += '[';
                return true;
            case CMARK_NODE_IMAGE: out_ += "!["; return true;
            default: return true;
        }
    }

    void leave(cmark_node *node) {
        switch (type_of(node)) {
            case CMARK_NODE_PARAGRAPH:
                // In a quote the quote decides how the paragraph ends.
                if (type_of(cmark_node_parent(node)) != CMARK_NODE_BLOCK_QUOTE) out_ += "\n\n";
                break;
            case CMARK_NODE_HEADING: out_ += "\n\n"; break;
            case CMARK_NODE_LIST:
                next_numbers_.pop_back();
                out_ += '\n';
                break;
            case CMARK_NODE_EMPH: out_ += '*'; break;
            case CMARK_NODE_STRONG: out_ += "**"; break;
            case CMARK_NODE_LINK:
                if (!inside_link(node)) write_destination(node);
                break;
            case CMARK_NODE_IMAGE: write_destination(node); break;
            default: break;
        }
        after_block_in(cmark_node_parent(node), node);
    }

private:
    // What a parent writes after one of its child blocks.
    void after_block_in(cmark_node *parent, cmark_node *child) {
        const cmark_node_type parent_type = type_of(parent);
        if (parent_type == CMARK_NODE_DOCUMENT) {
            const cmark_node_type type = type_of(child);
            if (type != CMARK_NODE_LIST && type != CMARK_NODE_ITEM) out_ += '\n';
        } else if (parent_type == CMARK_NODE_BLOCK_QUOTE) {
            const bool more = cmark_node_next(child) != nullptr;
            if (type_of(child) == CMARK_NODE_PARAGRAPH) {
                out_ += more ? "\n" : "\n\n";
            } else if (more) {
                if (!out_.empty() && out_.back() == '\n') out_.pop_back();
                out_ += '\n';
            }
        }
    }

    void write_item_marker(cmark_node *list) {
        if (cmark_node_get_list_type(list) != CMARK_ORDERED_LIST) {
            out_ += "- ";
            return;
        }
        out_ += std::to_string(next_numbers_.back()++);
        out_ += ". ";
    }

    // The fence is longer than any run of backticks in the code, so the
    // code cannot close it early; the code's last line feed is the fence's.
    void write_code_block(cmark_node *node) {
        std::string_view code = literal_of(node);
        const std::string fence(std::max<size_t>(3, longest_backtick_run(code) + 1), '`');
        out_ += fence;
        out_ += view_or_empty(cmark_node_get_fence_info(node));
        out_ += '\n';
        if (!code.empty()) {
            code.remove_suffix(code.ends_with('\n') ? 1 : 0);
            out_ += code;
            out_ += '\n';
        }
        out_ += fence;
        out_ += "\n\n";
    }

    // Delimited by one backtick more than the longest run inside; padded
    // when the code begins or ends with a backtick.
    void write_code_span(std::string_view code) {
        const size_t longest = longest_backtick_run(code);
        const std::string delimiter(longest + 1, '`');
        const bool pad = longest > 0 && (code.starts_with('`') || code.ends_with('`'));
        out_ += delimiter;
        if (pad) out_ += ' ';
        out_ += code;
        if (pad) out_ += ' ';
        out_ += delimiter;
    }

    void write_text(std::string_view text) {
        if (!gfm_) {
            append_escaped(out_, text, false);
            return;
        }
        for (;;) {
            const size_t marker = text.find(kTocMarker);
            const size_t close =
                marker == std::string_view::npos ? marker : text.find("}}", marker);
            if (close == std::string_view::npos) break;  // no whole marker: plain text
            append_escaped(out_, text.substr(0, marker), true);
            out_ += kTocOutput;
            text.remove_prefix(close + 2);
        }
        append_escaped(out_, text, true);
    }

    // "](" address, optional title, ")". An address that would end early
    // (spaces, parentheses, angle brackets) goes between angle brackets.
    void write_destination(cmark_node *node) {
        out_ += "](";
        const std::string_view url = view_or_empty(cmark_node_get_url(node));
        const bool bracketed = url.find_first_of(" \t\n()<>") != std::string_view::npos;
        if (bracketed) {
            out_ += '<';
            for (const char c : url) {
                if (c == '<' || c == '>' || c == '\\') out_ += '\\';
                out_ += c == '\n' ? ' ' : c;
            }
            out_ += '>';
        } else {
            out_ += url;
        }
        const std::string_view title = view_or_empty(cmark_node_get_title(node));
        if (!title.empty()) {
            out_ += " \"";
            for (const char c : title) {
                if (c == '"' || c == '\\') out_ += '\\';
                out_ += c;
            }
            out_ += '"';
        }
        out_ += ')';
    }

    static bool is_block(cmark_node *node) {
        return (type_of(node) & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_BLOCK;
    }

    // Only the inlines up to the enclosing block are looked at.
    static bool in_quoted_paragraph(cmark_node *node) {
        cmark_node *block = cmark_node_parent(node);
        while (block != nullptr && !is_block(block))
            block = cmark_node_parent(block);
        return type_of(block) == CMARK_NODE_PARAGRAPH &&
               type_of(cmark_node_parent(block)) == CMARK_NODE_BLOCK_QUOTE;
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
    std::string out_;
    std::vector<long> next_numbers_;  // per open list, the next item's number
};

}  // namespace
}  // namespace druvo

extern "C" char *druvo_cmark_to_markdown(cmark_node *document, const druvo_options *, int flavour) {
    if (document == nullptr || cmark_node_get_type(document) != CMARK_NODE_DOCUMENT) {
        return nullptr;
    }
    try {
        druvo::MarkdownWriter writer(std::min(flavour, 4) == 1);
        druvo::walk_nodes(document, writer);
        return druvo::copy_to_c_string(writer.take());
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
