// The parsed tree as Pandoc's JSON document model (API 1.23.1), for the
// Pandoc JSON output formats and the AST filters.
//
// Whatever the writer emits the reader takes back to the same tree, so a
// filter that changes nothing leaves the page as it was: tables, notes,
// strikethrough, task items and math have Pandoc elements of their own; the
// engine's own nodes travel as a Div or Span of class "druvo-custom" holding
// their HTML, and attribute text that passes left on a node as a wrapper
// with a "druvo-attributes" pair. Text is one Str per text node.
//
// The walk keeps its own stack of open elements, so a tree nested however
// deep (">" a hundred thousand times is a valid document) cannot exhaust the
// call stack.
#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "syntax/math_node.h"
#include "base/c_string.h"
#include "base/html_escape.h"
#include "html/node_attributes.h"
#include "base/json_text.h"
#include "writers/pandoc_json_names.h"
#include "writers/writers_plugins.h"

extern "C" {
#include <cmark-gfm/node.h>  // the labels of footnotes have no accessor
}

namespace druvo {
namespace {

// What the children of an open element are written as.
enum class Context { blocks, items, inlines, rows, cells, definitions };

// How an open element is closed after its children.
enum class Closer {
    list,
    ordered_list,
    heading,
    item,
    link,
    custom,
    table,
    row,
    cell,
    note,
    plain,
    definition_list,
    term,
    plain_definition,
    custom_in_blocks
};

struct OpenElement {
    cmark_node *node;
    cmark_node *next_child;
    Context context;
    Closer closer;
    bool first = true;
    bool wrapped = false;  // inside an attribute wrapper, closed after it
    bool in_body = false;  // a table past its header rows; a definition list's item open
    int index = 0;         // a row's next cell; the definitions of a term
    bool single = false;   // only `next_child` is written, not its siblings
};

std::string_view literal_of(cmark_node *node) {
    return view_or_empty(cmark_node_get_literal(node));
}

std::string_view chunk_of(const cmark_chunk &chunk) {
    return {reinterpret_cast<const char *>(chunk.data), static_cast<size_t>(chunk.len)};
}

// A definition list as the engine builds it, with nothing Pandoc's
// DefinitionList could not hold (attributes go as an engine node).
bool is_plain_definition_list(cmark_node *node) {
    return cmark_node_get_type(node) == CMARK_NODE_CUSTOM_BLOCK &&
           view_or_empty(cmark_node_get_on_enter(node)) == "<dl>" &&
           view_or_empty(cmark_node_get_on_exit(node)) == "</dl>" && node_attributes(node).empty();
}

bool is_tight_item_paragraph(cmark_node *node) {
    cmark_node *item = cmark_node_parent(node);
    if (item == nullptr || cmark_node_get_type(item) != CMARK_NODE_ITEM) return false;
    cmark_node *list = cmark_node_parent(item);
    return list != nullptr && cmark_node_get_list_tight(list) != 0;
}

bool is_task_item(cmark_node *item) {
    if (item == nullptr || cmark_node_get_type(item) != CMARK_NODE_ITEM) return false;
    const char *type = cmark_node_get_type_string(item);
    return type != nullptr && std::string_view(type) == "tasklist";
}

class PandocJsonWriter {
public:
    std::string write(cmark_node *document) {
        out_.reserve(4096);
        collect_notes(document);
        out_ += R"({"pandoc-api-version":[1,23,1],"meta":{},"blocks":[)";
        open(document, Context::blocks, Closer::list);
        while (!open_.empty()) {
            OpenElement &top = open_.back();
            cmark_node *child = top.next_child;
            if (child == nullptr) {
                const OpenElement element = top;
                open_.pop_back();
                close(element);
                continue;
            }
            top.next_child = top.single ? nullptr : cmark_node_next(child);
            // Definitions are written where they are referred to.
            if (cmark_node_get_type(child) == CMARK_NODE_FOOTNOTE_DEFINITION) continue;
            if (top.context == Context::definitions) {
                write_definition_entry(child);
                continue;
            }
            if (top.context == Context::rows) start_row_section(top, child);
            if (!top.first) out_ += ',';
            top.first = false;
            switch (top.context) {  // `top` may move when a child opens
                case Context::blocks: write_block(child); break;
                case Context::items: write_item(child); break;
                case Context::inlines: write_inline(child); break;
                case Context::rows: write_row(child); break;
                case Context::cells: write_cell(child); break;
                case Context::definitions: break;
            }
        }
        return std::move(out_);
    }

private:
    void open(cmark_node *node, Context children, Closer closer, bool wrapped = false) {
        open_.push_back({node, cmark_node_first_child(node), children, closer});
        open_.back().wrapped = wrapped;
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
            case Closer::custom: out_ += "]]}"; break;
            case Closer::table:
                if (!element.in_body) out_ += R"(]],[[["",[],[]],0,[],[)";
                out_ += R"(]]],[["",[],[]],[]]]})";
                break;
            case Closer::row: out_ += "]]"; break;
            case Closer::cell: out_ += element.first ? "]]" : "]}]]"; break;
            case Closer::note: out_ += element.wrapped ? "]]}]}" : "]}"; return;
            case Closer::plain: out_ += "]}"; break;
            case Closer::definition_list: out_ += element.in_body ? "]]]}" : "]}"; break;
            case Closer::term: out_ += "],["; break;
            case Closer::plain_definition: out_ += "]}]"; break;
            case Closer::custom_in_blocks: out_ += "]}]]}"; break;
        }
        if (element.wrapped) out_ += "]]}";
    }

    // ---- Attribute text and the engine's own nodes --------------------------------

    // Pandoc's attributes: the id and classes the node's attribute text
    // gives, and the text itself as a pair (which the reader takes back).
    void write_attr(cmark_node *node) {
        const std::string_view attributes = node_attributes(node);
        if (attributes.empty()) {
            out_ += R"(["",[],[]])";
            return;
        }
        out_ += '[';
        append_json_string(out_, attribute_value(attributes, "id"));
        out_ += ",[";
        const std::string classes = attribute_value(attributes, "class");
        bool first = true;
        for (size_t at = 0; at < classes.size();) {
            const size_t end = std::min(classes.find(' ', at), classes.size());
            if (end > at) {
                if (!first) out_ += ',';
                first = false;
                append_json_string(out_, std::string_view(classes).substr(at, end - at));
            }
            at = end + 1;
        }
        out_ += R"(],[[")";
        out_ += kAttributesKey;
        out_ += "\",";
        append_json_string(out_, attributes);
        out_ += "]]]";
    }

    // The value of `name="..."` in attribute text, or nothing.
    static std::string attribute_value(std::string_view attributes, std::string_view name) {
        for (size_t at = attributes.find(name); at != std::string_view::npos;
             at = attributes.find(name, at + 1)) {
            const size_t open = at + name.size();
            if ((at > 0 && attributes[at - 1] != ' ') || attributes.substr(open, 2) != "=\"") {
                continue;
            }
            const size_t close = attributes.find('"', open + 2);
            if (close == std::string_view::npos) return {};
            return unescape_html_basic(attributes.substr(open + 2, close - open - 2));
        }
        return {};
    }

    // Headings, code, links and images carry attribute text in their own
    // attributes; other nodes in a wrapper.
    static bool has_own_attributes(cmark_node_type type) {
        return type == CMARK_NODE_HEADING || type == CMARK_NODE_CODE || type == CMARK_NODE_LINK ||
               type == CMARK_NODE_IMAGE || type == CMARK_NODE_TABLE;
    }

    // Opens a Div or Span carrying the node's attribute text, when it has
    // some; the element it wraps is closed with it.
    bool open_wrapper(cmark_node *node, bool block) {
        if (has_own_attributes(cmark_node_get_type(node)) || node_attributes(node).empty()) {
            return false;
        }
        out_ += block ? R"({"t":"Div","c":[)" : R"({"t":"Span","c":[)";
        write_attr(node);
        out_ += ",[";
        return true;
    }

    void write_custom(cmark_node *node, bool block, bool inline_in_blocks = false) {
        out_ += block ? R"({"t":"Div","c":[["",[")" : R"({"t":"Span","c":[["",[")";
        out_ += kCustomClass;
        out_ += R"("],[["enter",)";
        append_json_string(out_, view_or_empty(cmark_node_get_on_enter(node)));
        out_ += R"(],["exit",)";
        append_json_string(out_, view_or_empty(cmark_node_get_on_exit(node)));
        out_ += "]";
        if (inline_in_blocks) out_ += R"(,["inline","1"])";
        const std::string_view attributes = node_attributes(node);
        if (!attributes.empty()) {
            out_ += R"(,[")";
            out_ += kAttributesKey;
            out_ += "\",";
            append_json_string(out_, attributes);
            out_ += "]";
        }
        out_ += "]],[";
    }

    void write_str(std::string_view text) {
        out_ += R"({"t":"Str","c":)";
        append_json_string(out_, text);
        out_ += '}';
    }

    // ---- Blocks ---------------------------------------------------------------------

    // Opens an element whose only child is `node`, written as `children`.
    void open_single(cmark_node *node, Context children, Closer closer) {
        open_.push_back({node, node, children, closer});
        open_.back().single = true;
    }

    void write_block(cmark_node *node) {
        const cmark_node_type type = cmark_node_get_type(node);
        if (CMARK_NODE_TYPE_INLINE_P(type)) {
            // An inline the engine put among blocks: an engine node stays one
            // (marked inline), anything else is a Plain.
            if (type == CMARK_NODE_CUSTOM_INLINE && !math_of(node)) {
                write_custom(node, true, true);
                out_ += R"({"t":"Plain","c":[)";
                open(node, Context::inlines, Closer::custom_in_blocks);
                return;
            }
            out_ += R"({"t":"Plain","c":[)";
            open_single(node, Context::inlines, Closer::plain);
            return;
        }
        if (is_plain_definition_list(node)) {
            out_ += R"({"t":"DefinitionList","c":[)";
            open(node, Context::definitions, Closer::definition_list);
            return;
        }
        if (type == CMARK_NODE_CUSTOM_BLOCK) {
            write_custom(node, true);
            open(node, Context::blocks, Closer::custom);
            return;
        }
        const bool wrapped = open_wrapper(node, true);
        switch (type) {
            case CMARK_NODE_BLOCK_QUOTE:
                out_ += R"({"t":"BlockQuote","c":[)";
                open(node, Context::blocks, Closer::list, wrapped);
                return;
            case CMARK_NODE_LIST:
                if (cmark_node_get_list_type(node) == CMARK_ORDERED_LIST) {
                    // Pandoc 1.23 reads the style and delimiter as objects only.
                    out_ += R"({"t":"OrderedList","c":[[)";
                    out_ += std::to_string(std::max(cmark_node_get_list_start(node), 0));
                    out_ += cmark_node_get_list_delim(node) == CMARK_PAREN_DELIM
                                ? R"(,{"t":"Decimal"},{"t":"OneParen"}],[)"
                                : R"(,{"t":"Decimal"},{"t":"Period"}],[)";
                    open(node, Context::items, Closer::ordered_list, wrapped);
                } else {
                    out_ += R"({"t":"BulletList","c":[)";
                    open(node, Context::items, Closer::list, wrapped);
                }
                return;
            case CMARK_NODE_CODE_BLOCK: write_code_block(node); break;
            case CMARK_NODE_HTML_BLOCK:
                out_ += R"({"t":"RawBlock","c":["html",)";
                append_json_string(out_, literal_of(node));
                out_ += "]}";
                break;
            case CMARK_NODE_PARAGRAPH: {
                out_ += is_tight_item_paragraph(node) ? R"({"t":"Plain","c":[)"
                                                      : R"({"t":"Para","c":[)";
                open(node, Context::inlines, Closer::list, wrapped);
                cmark_node *item = cmark_node_parent(node);
                if (is_task_item(item) && cmark_node_first_child(item) == node) {
                    out_ += cmark_gfm_extensions_get_tasklist_item_checked(item)
                                ? R"({"t":"Str","c":")" + std::string(kChecked) + R"("},{"t":"Space"})"
                                : R"({"t":"Str","c":")" + std::string(kUnchecked) + R"("},{"t":"Space"})";
                    open_.back().first = false;
                }
                return;
            }
            case CMARK_NODE_HEADING:
                out_ += R"({"t":"Header","c":[)";
                out_ += std::to_string(std::max(cmark_node_get_heading_level(node), 1));
                out_ += ',';
                write_attr(node);
                out_ += ",[";
                open(node, Context::inlines, Closer::heading, wrapped);
                return;
            case CMARK_NODE_THEMATIC_BREAK: out_ += R"({"t":"HorizontalRule","c":[]})"; break;
            default:
                if (type == CMARK_NODE_TABLE) {
                    write_table(node);
                    return;
                }
                // Anything else keeps its text: its children as blocks.
                out_ += R"({"t":"Div","c":[["",[],[]],[)";
                open(node, Context::blocks, Closer::custom, wrapped);
                return;
        }
        if (wrapped) out_ += "]]}";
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
            write_block(node);
            out_ += ']';
        }
    }

    // ---- Definition lists -------------------------------------------------------------

    // A child of a definition list: a term starts an item, definitions join
    // the item before them (one with an empty term when there is none). An
    // entry of one paragraph holds it in tags of its own (an inline node).
    void write_definition_entry(cmark_node *entry) {
        OpenElement &list = open_.back();
        cmark_node *first = cmark_node_first_child(entry);
        std::string_view tag = cmark_node_get_type(entry) == CMARK_NODE_CUSTOM_BLOCK
                                   ? view_or_empty(cmark_node_get_on_enter(entry))
                                   : std::string_view();
        cmark_node *tags = nullptr;
        if (tag.empty() && cmark_node_get_type(entry) == CMARK_NODE_CUSTOM_BLOCK &&
            first != nullptr && cmark_node_get_type(first) == CMARK_NODE_CUSTOM_INLINE) {
            tags = first;
            tag = view_or_empty(cmark_node_get_on_enter(first));
        }
        if (tag == "<dt>") {
            if (list.in_body) out_ += "]]";
            if (!list.first) out_ += ',';
            list.first = false;
            list.in_body = true;
            list.index = 0;
            out_ += "[[";
            if (tags != nullptr) {
                open(tags, Context::inlines, Closer::term);
            } else if (first != nullptr && cmark_node_get_type(first) == CMARK_NODE_PARAGRAPH) {
                open(first, Context::inlines, Closer::term);
            } else {
                out_ += "],[";
            }
            return;
        }
        if (!list.in_body) {
            if (!list.first) out_ += ',';
            list.first = false;
            list.in_body = true;
            list.index = 0;
            out_ += "[[],[";
        }
        if (list.index++ > 0) out_ += ',';
        out_ += '[';
        if (tags != nullptr) {
            out_ += R"({"t":"Plain","c":[)";
            open(tags, Context::inlines, Closer::plain_definition);
        } else if (tag == "<dd>") {
            open(entry, Context::blocks, Closer::item);
        } else {
            open_single(entry, Context::blocks, Closer::item);
        }
    }

    // ---- Tables ---------------------------------------------------------------------

    void write_table(cmark_node *table) {
        out_ += R"({"t":"Table","c":[)";
        write_attr(table);
        out_ += R"(,[null,[]],[)";
        const uint16_t columns = cmark_gfm_extensions_get_table_columns(table);
        const uint8_t *alignments = cmark_gfm_extensions_get_table_alignments(table);
        for (uint16_t i = 0; i < columns; ++i) {
            if (i > 0) out_ += ',';
            out_ += "[{\"t\":\"";
            out_ += alignment_name(alignments != nullptr ? alignments[i] : 0);
            out_ += R"("},{"t":"ColWidthDefault"}])";
        }
        out_ += R"(],[["",[],[]],[)";
        open(table, Context::rows, Closer::table);
    }

    // Header rows go to the table head, the others to its one body.
    void start_row_section(OpenElement &table, cmark_node *row) {
        if (table.in_body || cmark_gfm_extensions_get_table_row_is_header(row) != 0) return;
        out_ += R"(]],[[["",[],[]],0,[],[)";
        table.in_body = true;
        table.first = true;
    }

    void write_row(cmark_node *row) {
        out_ += '[';
        write_attr(row);
        out_ += ",[";
        open(row, Context::cells, Closer::row);
    }

    void write_cell(cmark_node *cell) {
        OpenElement &row = open_.back();
        cmark_node *table = cmark_node_parent(row.node);
        const uint16_t columns = cmark_gfm_extensions_get_table_columns(table);
        const uint8_t *alignments = cmark_gfm_extensions_get_table_alignments(table);
        const int column = row.index++;
        const uint8_t alignment =
            alignments != nullptr && column < columns ? alignments[column] : 0;
        out_ += '[';
        write_attr(cell);
        out_ += ",{\"t\":\"";
        out_ += alignment_name(alignment);
        out_ += R"("},1,1,[)";
        if (cmark_node_first_child(cell) != nullptr) out_ += R"({"t":"Plain","c":[)";
        open(cell, Context::inlines, Closer::cell);
    }

    static std::string_view alignment_name(uint8_t alignment) {
        switch (alignment) {
            case 'l': return "AlignLeft";
            case 'c': return "AlignCenter";
            case 'r': return "AlignRight";
            default: return "AlignDefault";
        }
    }

    // ---- Notes ----------------------------------------------------------------------

    void collect_notes(cmark_node *document) {
        for (cmark_node *node = cmark_node_first_child(document); node != nullptr;
             node = cmark_node_next(node)) {
            if (cmark_node_get_type(node) == CMARK_NODE_FOOTNOTE_DEFINITION) {
                definitions_.emplace(std::string(chunk_of(node->as.literal)), node);
            }
        }
    }

    // A note holds its definition's blocks where it is first referred to;
    // a label the reader would not give it again comes along in a Div.
    void write_note(cmark_node *reference) {
        // The parser points a reference at its definition and numbers it.
        cmark_node *target = reference->parent_footnote_def;
        const std::string label(chunk_of(target != nullptr ? target->as.literal
                                                           : reference->as.literal));
        const auto found = definitions_.find(label);
        const bool first_reference = written_notes_.emplace(label, 0).second;
        if (first_reference) written_notes_[label] = static_cast<int>(written_notes_.size());
        // A later reference names its note, so that it is not a new one.
        const bool named = !first_reference || label != std::to_string(written_notes_[label]);
        out_ += R"({"t":"Note","c":[)";
        if (named) {
            out_ += R"({"t":"Div","c":[["",[")";
            out_ += kFootnoteClass;
            out_ += R"("],[["label",)";
            append_json_string(out_, label);
            out_ += "]]],[";
        }
        cmark_node *definition =
            first_reference && found != definitions_.end() ? found->second : nullptr;
        if (definition == nullptr) {
            out_ += named ? "]]}]}" : "]}";
            return;
        }
        open(definition, Context::blocks, Closer::note, named);
    }

    // ---- Inlines --------------------------------------------------------------------

    void write_inline(cmark_node *node) {
        const cmark_node_type type = cmark_node_get_type(node);
        if (type == CMARK_NODE_CUSTOM_INLINE) {
            if (const std::optional<MathContent> math = math_of(node)) {
                out_ += math->display ? R"({"t":"Math","c":[{"t":"DisplayMath"},)"
                                      : R"({"t":"Math","c":[{"t":"InlineMath"},)";
                append_json_string(out_, math->tex);
                out_ += "]}";
                return;
            }
            write_custom(node, false);
            open(node, Context::inlines, Closer::custom);
            return;
        }
        const bool wrapped = open_wrapper(node, false);
        switch (type) {
            case CMARK_NODE_TEXT: write_str(literal_of(node)); break;
            case CMARK_NODE_SOFTBREAK: out_ += R"({"t":"SoftBreak","c":[]})"; break;
            case CMARK_NODE_LINEBREAK: out_ += R"({"t":"LineBreak","c":[]})"; break;
            case CMARK_NODE_CODE:
                out_ += R"({"t":"Code","c":[)";
                write_attr(node);
                out_ += ',';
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
                open(node, Context::inlines, Closer::list, wrapped);
                return;
            case CMARK_NODE_STRONG:
                out_ += R"({"t":"Strong","c":[)";
                open(node, Context::inlines, Closer::list, wrapped);
                return;
            case CMARK_NODE_LINK:
            case CMARK_NODE_IMAGE:
                out_ += type == CMARK_NODE_LINK ? R"({"t":"Link","c":[)" : R"({"t":"Image","c":[)";
                write_attr(node);
                out_ += ",[";
                open(node, Context::inlines, Closer::link, wrapped);
                return;
            case CMARK_NODE_FOOTNOTE_REFERENCE: write_note(node); break;
            default:
                if (type == CMARK_NODE_STRIKETHROUGH) {
                    out_ += R"({"t":"Strikeout","c":[)";
                    open(node, Context::inlines, Closer::list, wrapped);
                    return;
                }
                // Anything else keeps its text: its children.
                out_ += R"({"t":"Span","c":[["",[],[]],[)";
                open(node, Context::inlines, Closer::custom, wrapped);
                return;
        }
        if (wrapped) out_ += "]]}";
    }

    std::string out_;
    std::vector<OpenElement> open_;
    std::unordered_map<std::string, cmark_node *> definitions_;
    std::unordered_map<std::string, int> written_notes_;  // label: its number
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
