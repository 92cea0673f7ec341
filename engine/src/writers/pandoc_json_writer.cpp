// The parsed tree as Pandoc's JSON document model (API 1.23.1), for the
// Pandoc JSON output formats and the AST filters.
//
// Only a fixed subset of Pandoc's elements is written: what has no
// counterpart here (tables, strikethrough, footnotes, extension nodes)
// becomes a Str of the node's literal text. The walk keeps its own stack of
// open elements, so a tree nested however deep (">" a hundred thousand
// times is a valid document) cannot exhaust the call stack.
#include <algorithm>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/c_string.h"
#include "writers/json_text.h"
#include "writers/writers_plugins.h"

namespace druvo {
namespace {

// What the children of an open element are written as.
enum class Context { blocks, items, inlines };

// How an open element is closed after its children.
enum class Closer { list, ordered_list, heading, item, link };

struct OpenElement {
    cmark_node *node;
    cmark_node *next_child;
    Context context;
    Closer closer;
    bool first = true;
};

std::string_view literal_of(cmark_node *node) {
    return view_or_empty(cmark_node_get_literal(node));
}

class PandocJsonWriter {
public:
    std::string write(cmark_node *document) {
        out_.reserve(4096);
        out_ += R"({"pandoc-api-version":[1,23,1],"meta":{},"blocks":[)";
        open(document, Context::blocks, Closer::list);
        while (!open_.empty()) {
            OpenElement &top = open_.back();
            cmark_node *child = top.next_child;
            if (child == nullptr) {
                close(top);
                open_.pop_back();
                continue;
            }
            top.next_child = cmark_node_next(child);
            if (!top.first) out_ += ',';
            top.first = false;
            const Context context = top.context;  // `top` may move when a child opens
            switch (context) {
                case Context::blocks: write_block(child); break;
                case Context::items: write_item(child); break;
                case Context::inlines: write_inline(child); break;
            }
        }
        return std::move(out_);
    }

private:
    void open(cmark_node *node, Context children, Closer closer) {
        open_.push_back({node, cmark_node_first_child(node), children, closer});
    }

    void close(const OpenElement &element) {
        switch (element.closer) {
            case Closer::list: out_ += "]}"; break;
            case Closer::ordered_list:
            case Closer::heading: out_ += "]]}"; break;
            case Closer::item: out_ += ']'; break;
            case Closer::link:
                out_ += "],[";
                append_json_string(out_, view_or_empty(cmark_node_get_url(element.node)));
                out_ += ',';
                append_json_string(out_, view_or_empty(cmark_node_get_title(element.node)));
                out_ += "]]}";
                break;
        }
    }

    void write_str(std::string_view text) {
        out_ += R"({"t":"Str","c":)";
        append_json_string(out_, text);
        out_ += '}';
    }

    // A block with no counterpart: a paragraph of its literal text.
    void write_literal_paragraph(cmark_node *node) {
        out_ += R"({"t":"Para","c":[)";
        write_str(literal_of(node));
        out_ += "]}";
    }

    void write_block(cmark_node *node) {
        switch (cmark_node_get_type(node)) {
            case CMARK_NODE_BLOCK_QUOTE:
                out_ += R"({"t":"BlockQuote","c":[)";
                open(node, Context::blocks, Closer::list);
                break;
            case CMARK_NODE_LIST:
                if (cmark_node_get_list_type(node) == CMARK_ORDERED_LIST) {
                    // Pandoc 1.23 reads the style and delimiter as objects only.
                    out_ += R"({"t":"OrderedList","c":[[)";
                    out_ += std::to_string(std::max(cmark_node_get_list_start(node), 1));
                    out_ += R"(,{"t":"Decimal"},{"t":"Period"}],[)";
                    open(node, Context::items, Closer::ordered_list);
                } else {
                    out_ += R"({"t":"BulletList","c":[)";
                    open(node, Context::items, Closer::list);
                }
                break;
            case CMARK_NODE_CODE_BLOCK: write_code_block(node); break;
            case CMARK_NODE_HTML_BLOCK:
                out_ += R"({"t":"RawBlock","c":["html",)";
                append_json_string(out_, literal_of(node));
                out_ += "]}";
                break;
            case CMARK_NODE_PARAGRAPH:
                out_ += R"({"t":"Para","c":[)";
                open(node, Context::inlines, Closer::list);
                break;
            case CMARK_NODE_HEADING:
                out_ += R"({"t":"Header","c":[)";
                out_ += std::to_string(std::max(cmark_node_get_heading_level(node), 1));
                out_ += R"(,["",[],[]],[)";
                open(node, Context::inlines, Closer::heading);
                break;
            case CMARK_NODE_THEMATIC_BREAK: out_ += R"({"t":"HorizontalRule","c":[]})"; break;
            default: write_literal_paragraph(node); break;
        }
    }

    void write_code_block(cmark_node *node) {
        const std::string_view info = view_or_empty(cmark_node_get_fence_info(node));
        std::string_view code = literal_of(node);
        if (code.ends_with('\n')) code.remove_suffix(1);
        out_ += R"({"t":"CodeBlock","c":[["",[)";
        if (!info.empty()) append_json_string(out_, info);
        out_ += info == "inc" ? R"(],[["inc","yes"]]],)" : "],[]],";
        append_json_string(out_, code);
        out_ += "]}";
    }

    // A list child: an item is the list of its blocks.
    void write_item(cmark_node *node) {
        out_ += '[';
        if (cmark_node_get_type(node) == CMARK_NODE_ITEM) {
            open(node, Context::blocks, Closer::item);
        } else {
            write_literal_paragraph(node);
            out_ += ']';
        }
    }

    void write_inline(cmark_node *node) {
        switch (cmark_node_get_type(node)) {
            case CMARK_NODE_TEXT: write_str(literal_of(node)); break;
            case CMARK_NODE_SOFTBREAK: out_ += R"({"t":"SoftBreak","c":[]})"; break;
            case CMARK_NODE_LINEBREAK: out_ += R"({"t":"LineBreak","c":[]})"; break;
            case CMARK_NODE_CODE:
                out_ += R"({"t":"Code","c":[["",[],[]],)";
                append_json_string(out_, literal_of(node));
                out_ += "]}";
                break;
            case CMARK_NODE_HTML_INLINE:
                out_ += R"({"t":"RawInline","c":["html",)";
                append_json_string(out_, literal_of(node));
                out_ += "]}";
                break;
            case CMARK_NODE_EMPH:
                out_ += R"({"t":"Emph","c":[)";
                open(node, Context::inlines, Closer::list);
                break;
            case CMARK_NODE_STRONG:
                out_ += R"({"t":"Strong","c":[)";
                open(node, Context::inlines, Closer::list);
                break;
            case CMARK_NODE_LINK:
                out_ += R"({"t":"Link","c":[["",[],[]],[)";
                open(node, Context::inlines, Closer::link);
                break;
            case CMARK_NODE_IMAGE:
                out_ += R"({"t":"Image","c":[["",[],[]],[)";
                open(node, Context::inlines, Closer::link);
                break;
            default: write_str(literal_of(node)); break;  // its children are not written
        }
    }

    std::string out_;
    std::vector<OpenElement> open_;
};

}  // namespace
}  // namespace druvo

extern "C" char *druvo_cmark_to_pandoc_json(cmark_node *document) {
    if (document == nullptr || cmark_node_get_type(document) != CMARK_NODE_DOCUMENT) {
        return nullptr;
    }
    try {
        return druvo::copy_to_c_string(druvo::PandocJsonWriter().write(document));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
