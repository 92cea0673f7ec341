// Pandoc's JSON document model read back into a tree, for the AST filters.
//
// A lenient scanner over the JSON text (strings are read by the JSON
// reader's lenient mode, the rest streams into the tree without a value
// tree between): it reads back everything the writer emits to the same
// tree (so a filter that changes nothing changes nothing), and what Pandoc
// itself writes for the same document: elements without "c", Space, Plain,
// Quoted, notes and tables in Pandoc's own shape. What it does not know it
// skips.
// Members of an element may come in any order; when "c" comes before "t"
// its text is kept and read once the type is known. An element without
// "t" or "c", or whose content is malformed, fails its list, and the
// failure reaches the top: the whole reading gives NULL. Text nested more
// than kMaxDepth brackets deep fails the same way, so no input can exhaust
// the call stack (elements recurse, one level per element), and a document
// whose elements all give "c" first fails as soon as it is too deep, not
// after each level has scanned all below it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "syntax/math_node.h"
#include "base/ascii.h"
#include "base/c_string.h"
#include "base/json_reader.h"
#include "html/node_attributes.h"
#include "pipeline/parse_memory.h"
#include "druvo.h"
#include "writers/pandoc_json_names.h"
#include "writers/writers_plugins.h"

extern "C" {
#include <cmark-gfm/node.h>  // the labels of footnotes have no accessor
}

namespace druvo {
namespace {

// Brackets within brackets. Each element holds at least two (its object
// and the list it is in), so elements nest at most 1000 deep: far beyond
// what documents hold, far below what the stack of a worker thread bears.
constexpr int kMaxDepth = 2000;

struct NodeDeleter {
    void operator()(cmark_node *node) const noexcept { cmark_node_free(node); }
};
using OwnedNode = std::unique_ptr<cmark_node, NodeDeleter>;

// A cursor over the text; past `end_` it sees NUL, as at the end of the
// text. It counts the brackets open around it and fails past kMaxDepth.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text), end_(text.size()) {}

    char peek() const { return pos_ < end_ ? text_[pos_] : '\0'; }
    size_t position() const { return pos_; }
    int depth() const { return depth_; }

    void skip_space() {
        while (is_c_space(peek())) ++pos_;
    }

    // Takes `c` after white space.
    bool take(char c) {
        skip_space();
        if (peek() != c) return false;
        if (c == '[' || c == '{') {
            if (depth_ == kMaxDepth) return false;
            ++depth_;
        } else if (c == ']' || c == '}') {
            --depth_;
        }
        ++pos_;
        return true;
    }

    // A string after white space, its escapes read leniently (see
    // json::Escapes): a filter's odd escape costs a character, not the
    // document.
    bool read_string(std::string &out) {
        out.clear();
        skip_space();
        if (peek() != '"') return false;
        const std::optional<size_t> end =
            json::read_string(text_.substr(0, end_), pos_, out, json::Escapes::lenient);
        if (!end) return false;
        pos_ = *end;
        return true;
    }

    // Any value after white space: a string; an array or object (brackets
    // are counted, not matched, and not recursed into); or a bare token
    // (number, true, false, null) ending at white space, ',', ']' or '}'.
    bool skip_value() {
        skip_space();
        const char first = peek();
        if (first == '"') return skip_string();
        if (first == '[' || first == '{') {
            int open = 0;
            do {
                const char c = peek();
                if (c == '\0') return false;
                if (c == '"') {
                    if (!skip_string()) return false;
                    continue;
                }
                if (c == '[' || c == '{') {
                    if (depth_ + open == kMaxDepth) return false;
                    ++open;
                }
                if (c == ']' || c == '}') --open;
                ++pos_;
            } while (open > 0);
            return true;
        }
        const size_t start = pos_;
        for (char c = peek(); c != '\0' && !is_c_space(c) && c != ',' && c != ']' && c != '}';
             c = peek()) {
            ++pos_;
        }
        return pos_ > start;
    }

    // An optional '-' and decimal digits after white space, saturated at the
    // range of int.
    bool read_integer(int &value) {
        skip_space();
        const bool negative = peek() == '-';
        if (negative) ++pos_;
        const size_t start = pos_;
        constexpr std::int64_t kLimit = std::numeric_limits<int>::max();
        std::int64_t magnitude = 0;
        for (char c = peek(); c >= '0' && c <= '9'; c = peek()) {
            magnitude = std::min(magnitude * 10 + (c - '0'), kLimit + 1);
            ++pos_;
        }
        if (pos_ == start) return false;
        magnitude = std::min(magnitude, kLimit);
        value = static_cast<int>(negative ? -magnitude : magnitude);
        return true;
    }

    // Reads the text from `begin` to `end`, met before at `depth`, as if it
    // were all the text; then returns to where it was.
    template <typename Read>
    bool read_within(size_t begin, size_t end, int depth, Read &&read) {
        const size_t saved_pos = pos_;
        const size_t saved_end = end_;
        const int saved_depth = depth_;
        pos_ = begin;
        end_ = end;
        depth_ = depth;
        const bool ok = read();
        pos_ = saved_pos;
        end_ = saved_end;
        depth_ = saved_depth;
        return ok;
    }

private:
    bool skip_string() {
        ++pos_;  // the opening quote
        for (;;) {
            const char c = peek();
            if (c == '\0') return false;
            ++pos_;
            if (c == '"') return true;
            if (c == '\\') {
                if (peek() == '\0') return false;
                ++pos_;
            }
        }
    }

    std::string_view text_;
    size_t pos_ = 0;
    size_t end_;
    int depth_ = 0;
};

enum class Kind { block, inline_ };

// Pandoc's attributes: [id, [classes], [[key, value], ...]].
struct Attr {
    std::string id;
    std::vector<std::string> classes;
    std::vector<std::pair<std::string, std::string>> pairs;

    bool has_class(std::string_view name) const {
        for (const std::string &c : classes) {
            if (c == name) return true;
        }
        return false;
    }
    const std::string *value(std::string_view key) const {
        for (const auto &[k, v] : pairs) {
            if (k == key) return &v;
        }
        return nullptr;
    }
};

// A note read where it is referred to: a placeholder node there, its blocks
// in a holder until the notes are made at the end.
struct PendingNote {
    std::string label;
    OwnedNode holder;
    bool visited = false;
};

// The placeholder of a note: a custom inline whose text no document holds.
constexpr std::string_view kNotePlaceholder = "\x01note:";

class PandocJsonReader {
public:
    explicit PandocJsonReader(std::string_view text) : scan_(text) {}

    cmark_node *read() {
        if (!scan_.take('{')) return nullptr;
        OwnedNode document(new_tree_node(CMARK_NODE_DOCUMENT));
        if (!document) return nullptr;
        std::string key;
        for (;;) {
            scan_.skip_space();
            if (scan_.peek() == '}') break;
            if (!scan_.read_string(key) || !scan_.take(':')) return nullptr;
            if (key == "blocks") {
                if (!read_list(document.get(), Kind::block)) return nullptr;
            } else if (!scan_.skip_value()) {
                return nullptr;
            }
            if (!scan_.take(',')) break;
        }
        if (!notes_.empty() && !make_notes(document.get())) return nullptr;
        return document.release();
    }

private:
    // '[' elements separated by ',' ']', each added to `parent`.
    bool read_list(cmark_node *parent, Kind kind) {
        if (!scan_.take('[')) return false;
        if (scan_.take(']')) return true;
        cmark_node *const before = cmark_node_last_child(parent);
        do {
            if (!read_element(parent, kind)) return false;
        } while (scan_.take(','));
        return scan_.take(']') && (kind == Kind::block || join_text(parent, before));
    }

    // '{' members '}' in any order: "t" names the type, "c" holds the
    // content (Pandoc leaves it out where there is none); what the element
    // makes is added to `parent`.
    bool read_element(cmark_node *parent, Kind kind) {
        if (!scan_.take('{')) return false;
        cmark_node *const before = cmark_node_last_child(parent);
        std::string type;
        std::string key;
        bool has_type = false;
        bool has_content = false;
        bool content_read = false;  // for the present type, in `parent` after `before`
        size_t content_begin = 0;
        size_t content_end = 0;
        int content_depth = 0;
        if (scan_.take('}')) return false;
        do {
            if (!scan_.read_string(key) || !scan_.take(':')) return false;
            if (key == "t") {
                std::string previous = std::move(type);
                if (!scan_.read_string(type)) return false;
                if (has_type && previous != type) content_read = false;
                has_type = true;
            } else if (key == "c") {
                drop_after(parent, before);
                scan_.skip_space();
                content_begin = scan_.position();
                content_depth = scan_.depth();
                // With the type known, read at once: holding the text to
                // read later would scan every level again at each level.
                content_read = has_type && read_content(parent, kind, type);
                if (has_type && !content_read) return false;
                if (!has_type && !scan_.skip_value()) return false;
                content_end = scan_.position();
                has_content = true;
            } else if (!scan_.skip_value()) {
                return false;
            }
        } while (scan_.take(','));
        if (!scan_.take('}') || !has_type) return false;
        if (!has_content) return read_bare(parent, kind, type);
        if (content_read) return true;
        drop_after(parent, before);
        return scan_.read_within(content_begin, content_end, content_depth, [&] {
            return read_content(parent, kind, type);
        });
    }

    // An element without content.
    bool read_bare(cmark_node *parent, Kind kind, const std::string &type) {
        if (kind == Kind::block) {
            return type != "HorizontalRule" || add(parent, CMARK_NODE_THEMATIC_BREAK) != nullptr;
        }
        if (type == "Space") return add_text(parent, " ");
        if (type == "SoftBreak") return add(parent, CMARK_NODE_SOFTBREAK) != nullptr;
        if (type == "LineBreak") return add(parent, CMARK_NODE_LINEBREAK) != nullptr;
        return true;
    }

    // Takes back what an element added to `parent` after `before`.
    static void drop_after(cmark_node *parent, cmark_node *before) {
        cmark_node *node =
            before != nullptr ? cmark_node_next(before) : cmark_node_first_child(parent);
        while (node != nullptr) {
            cmark_node *next = cmark_node_next(node);
            cmark_node_free(node);
            node = next;
        }
    }

    bool read_content(cmark_node *parent, Kind kind, const std::string &type) {
        return kind == Kind::block ? read_block(parent, type) : read_inline(parent, type);
    }

    // A new node of `type` as the last child of `parent`, or nullptr.
    static cmark_node *add(cmark_node *parent, cmark_node_type type) {
        cmark_node *node = new_tree_node(type);
        if (node == nullptr) return nullptr;
        return append(parent, node);
    }

    // Links an inline into a table cell, or before one there: the table
    // extension's check refuses engine nodes and note references in cells,
    // though the parser itself puts them there.
    static void link_last(cmark_node *parent, cmark_node *child) {
        child->parent = parent;
        child->next = nullptr;
        child->prev = parent->last_child;
        if (parent->last_child != nullptr) {
            parent->last_child->next = child;
        } else {
            parent->first_child = child;
        }
        parent->last_child = child;
    }

    static void link_before(cmark_node *sibling, cmark_node *node) {
        node->parent = sibling->parent;
        node->next = sibling;
        node->prev = sibling->prev;
        if (sibling->prev != nullptr) {
            sibling->prev->next = node;
        } else {
            sibling->parent->first_child = node;
        }
        sibling->prev = node;
    }

    static cmark_node *append(cmark_node *parent, cmark_node *node) {
        if (cmark_node_append_child(parent, node) == 0) {
            cmark_node_free(node);
            return nullptr;
        }
        return node;
    }

    // A node of `type` holding `text`.
    bool add_literal(cmark_node *parent, cmark_node_type type, const std::string &text) {
        cmark_node *node = add(parent, type);
        return node != nullptr && cmark_node_set_literal(node, text.c_str()) != 0;
    }

    static bool add_text(cmark_node *parent, std::string_view text) {
        cmark_node *node = add(parent, CMARK_NODE_TEXT);
        return node != nullptr && cmark_node_set_literal(node, std::string(text).c_str()) != 0;
    }

    // Joins each run of text nodes after `before` (all, for nullptr) into
    // one: Pandoc gives a word at a time, and passes after this look for
    // their syntax in whole text nodes. Each run is copied once.
    static bool join_text(cmark_node *parent, cmark_node *before) {
        cmark_node *node =
            before != nullptr ? cmark_node_next(before) : cmark_node_first_child(parent);
        std::string joined;
        while (node != nullptr) {
            cmark_node *next = cmark_node_next(node);
            if (cmark_node_get_type(node) != CMARK_NODE_TEXT || next == nullptr ||
                cmark_node_get_type(next) != CMARK_NODE_TEXT) {
                node = next;
                continue;
            }
            joined.assign(view_or_empty(cmark_node_get_literal(node)));
            while (next != nullptr && cmark_node_get_type(next) == CMARK_NODE_TEXT) {
                joined += view_or_empty(cmark_node_get_literal(next));
                cmark_node *after = cmark_node_next(next);
                cmark_node_free(next);
                next = after;
            }
            if (cmark_node_set_literal(node, joined.c_str()) == 0) return false;
            node = next;
        }
        return true;
    }

    static cmark_node *custom_node(cmark_node_type type, const std::string &enter,
                                   const std::string &exit) {
        cmark_node *node = new_tree_node(type);
        if (node == nullptr) return nullptr;
        if (cmark_node_set_on_enter(node, enter.c_str()) == 0 ||
            cmark_node_set_on_exit(node, exit.c_str()) == 0) {
            cmark_node_free(node);
            return nullptr;
        }
        return node;
    }

    // ',' and a string, into text_.
    bool next_string() { return scan_.take(',') && scan_.read_string(text_); }

    bool read_attr(Attr &attr) {
        if (!scan_.take('[') || !scan_.read_string(attr.id) || !scan_.take(',') ||
            !scan_.take('[')) {
            return false;
        }
        std::string value;
        if (!scan_.take(']')) {
            do {
                if (!scan_.read_string(value)) return false;
                attr.classes.push_back(value);
            } while (scan_.take(','));
            if (!scan_.take(']')) return false;
        }
        if (!scan_.take(',') || !scan_.take('[')) return false;
        if (!scan_.take(']')) {
            do {
                std::string key;
                if (!scan_.take('[') || !scan_.read_string(key) || !scan_.take(',') ||
                    !scan_.read_string(value) || !scan_.take(']')) {
                    return false;
                }
                attr.pairs.emplace_back(std::move(key), value);
            } while (scan_.take(','));
            if (!scan_.take(']')) return false;
        }
        return scan_.take(']');
    }

    // The attribute text the writer carried, given back to `node`.
    static bool apply_attributes(cmark_node *node, const Attr &attr) {
        const std::string *attributes = attr.value(kAttributesKey);
        return attributes == nullptr || node == nullptr || set_node_attributes(node, *attributes);
    }

    // Attributes, then a list of `kind` read into `parent` in the element's
    // place: an engine node carried as a Div or Span comes back as that node;
    // attribute text goes back to the one node wrapped; a note's label is
    // taken; any other wrapper leaves its content.
    bool read_wrapper(cmark_node *parent, Kind kind) {
        Attr attr;
        if (!scan_.take('[') || !read_attr(attr) || !scan_.take(',')) return false;
        if (attr.has_class(kCustomClass)) {
            const std::string *enter = attr.value("enter");
            const std::string *exit = attr.value("exit");
            const bool as_inline = kind == Kind::inline_ || attr.value("inline") != nullptr;
            cmark_node *node = custom_node(as_inline ? CMARK_NODE_CUSTOM_INLINE
                                                     : CMARK_NODE_CUSTOM_BLOCK,
                                           enter != nullptr ? *enter : std::string(),
                                           exit != nullptr ? *exit : std::string());
            if (node == nullptr || append(parent, node) == nullptr ||
                !apply_attributes(node, attr)) {
                return false;
            }
            if (as_inline && kind == Kind::block) {
                // An inline the engine put among blocks: its Plain's inlines.
                OwnedNode holder(new_tree_node(CMARK_NODE_CUSTOM_BLOCK));
                if (!holder || !read_list(holder.get(), Kind::block)) return false;
                for (cmark_node *block = cmark_node_first_child(holder.get()); block != nullptr;
                     block = cmark_node_next(block)) {
                    while (cmark_node *child = cmark_node_first_child(block)) {
                        cmark_node_unlink(child);
                        if (append(node, child) == nullptr) return false;
                    }
                }
                return scan_.take(']');
            }
            return read_list(node, kind) && scan_.take(']');
        }
        if (kind == Kind::block && attr.has_class(kFootnoteClass)) {
            if (const std::string *label = attr.value("label")) note_label_ = *label;
        }
        cmark_node *const before = cmark_node_last_child(parent);
        if (!read_list(parent, kind) || !scan_.take(']')) return false;
        if (attr.value(kAttributesKey) == nullptr) return true;
        cmark_node *first =
            before != nullptr ? cmark_node_next(before) : cmark_node_first_child(parent);
        return apply_attributes(first, attr);
    }

    bool read_block(cmark_node *parent, const std::string &type) {
        if (type == "Para" || type == "Plain") {
            cmark_node *paragraph = add(parent, CMARK_NODE_PARAGRAPH);
            if (type == "Para" && cmark_node_get_type(parent) == CMARK_NODE_ITEM) ++loose_;
            return paragraph != nullptr && read_list(paragraph, Kind::inline_);
        }
        if (type == "Header") {
            int level = 0;
            Attr attr;
            if (!scan_.take('[') || !scan_.read_integer(level) || !scan_.take(',') ||
                !read_attr(attr) || !scan_.take(',')) {
                return false;
            }
            cmark_node *heading = add(parent, CMARK_NODE_HEADING);
            // The tree knows levels 1 to 6 only: a deeper one is the deepest.
            return heading != nullptr &&
                   cmark_node_set_heading_level(heading, std::clamp(level, 1, 6)) != 0 &&
                   apply_attributes(heading, attr) && read_list(heading, Kind::inline_) &&
                   scan_.take(']');
        }
        if (type == "HorizontalRule") {
            return scan_.skip_value() && add(parent, CMARK_NODE_THEMATIC_BREAK) != nullptr;
        }
        if (type == "RawBlock") {
            return scan_.take('[') && scan_.skip_value() && next_string() && scan_.take(']') &&
                   add_literal(parent, CMARK_NODE_HTML_BLOCK, text_);
        }
        if (type == "CodeBlock") return read_code_block(parent);
        if (type == "BulletList" || type == "OrderedList") return read_list_block(parent, type);
        if (type == "BlockQuote") {
            cmark_node *quote = add(parent, CMARK_NODE_BLOCK_QUOTE);
            return quote != nullptr && read_list(quote, Kind::block);
        }
        if (type == "Div") return read_wrapper(parent, Kind::block);
        if (type == "Table") return read_table(parent);
        if (type == "LineBlock") return read_line_block(parent);
        if (type == "DefinitionList") return read_definition_list(parent);
        if (type == "Figure") {  // [attr, caption, blocks]: the blocks
            return scan_.take('[') && scan_.skip_value() && scan_.take(',') &&
                   scan_.skip_value() && scan_.take(',') && read_list(parent, Kind::block) &&
                   scan_.take(']');
        }
        return scan_.skip_value();  // Null and what is unknown: nothing
    }

    bool read_list_block(cmark_node *parent, const std::string &type) {
        int start = 1;
        const bool ordered = type == "OrderedList";
        std::string delimiter;
        if (ordered) {
            if (!scan_.take('[') || !scan_.take('[') || !scan_.read_integer(start) ||
                !scan_.take(',') || !scan_.skip_value() || !scan_.take(',') ||
                !read_constructor(delimiter) || !scan_.take(']') || !scan_.take(',')) {
                return false;
            }
        }
        cmark_node *list = add(parent, CMARK_NODE_LIST);
        if (list == nullptr) return false;
        cmark_node_set_list_type(list, ordered ? CMARK_ORDERED_LIST : CMARK_BULLET_LIST);
        if (ordered) {
            cmark_node_set_list_delim(
                list, delimiter == "OneParen" ? CMARK_PAREN_DELIM : CMARK_PERIOD_DELIM);
            // The tree has no negative start numbers.
            cmark_node_set_list_start(list, start < 0 ? 1 : start);
        }
        // Tight unless an item holds a Para of its own (Pandoc's Plain).
        const int loose_before = loose_;
        if (!read_items(list)) return false;
        cmark_node_set_list_tight(list, loose_ == loose_before ? 1 : 0);
        loose_ = loose_before;
        return !ordered || scan_.take(']');
    }

    // A constructor written as {"t": name} or as a bare string.
    bool read_constructor(std::string &name) {
        scan_.skip_space();
        if (scan_.peek() == '"') return scan_.read_string(name);
        if (!scan_.take('{')) return false;
        std::string key;
        if (!scan_.take('}')) {
            do {
                if (!scan_.read_string(key) || !scan_.take(':')) return false;
                scan_.skip_space();
                if (key == "t" && scan_.peek() == '"') {
                    if (!scan_.read_string(name)) return false;
                } else if (!scan_.skip_value()) {
                    return false;
                }
            } while (scan_.take(','));
            if (!scan_.take('}')) return false;
        }
        return true;
    }

    // [[id, [classes], attributes], text]: the classes, joined by spaces, are
    // the fence info. The writer dropped the text's final line feed; it is
    // given back, as the parser keeps it.
    bool read_code_block(cmark_node *parent) {
        Attr attr;
        if (!scan_.take('[') || !read_attr(attr) || !next_string() || !scan_.take(']')) {
            return false;
        }
        std::string info;
        for (const std::string &c : attr.classes) {
            if (c.empty()) continue;
            if (!info.empty()) info += ' ';
            info += c;
        }
        if (!text_.empty()) text_ += '\n';
        cmark_node *code = add(parent, CMARK_NODE_CODE_BLOCK);
        return code != nullptr && cmark_node_set_literal(code, text_.c_str()) != 0 &&
               (info.empty() || cmark_node_set_fence_info(code, info.c_str()) != 0) &&
               apply_attributes(code, attr);
    }

    // '[' items ']', each item a block list.
    bool read_items(cmark_node *list) {
        if (!scan_.take('[')) return false;
        if (scan_.take(']')) return true;
        do {
            cmark_node *item = add(list, CMARK_NODE_ITEM);
            if (item == nullptr || !read_list(item, Kind::block) || !make_task_item(item)) {
                return false;
            }
        } while (scan_.take(','));
        return scan_.take(']');
    }

    // An item whose text begins with Pandoc's box and a space is a task item.
    static bool make_task_item(cmark_node *item) {
        cmark_node *paragraph = cmark_node_first_child(item);
        if (paragraph == nullptr || cmark_node_get_type(paragraph) != CMARK_NODE_PARAGRAPH) {
            return true;
        }
        cmark_node *text = cmark_node_first_child(paragraph);
        if (text == nullptr || cmark_node_get_type(text) != CMARK_NODE_TEXT) return true;
        const std::string_view literal = view_or_empty(cmark_node_get_literal(text));
        const bool checked = literal.starts_with(kChecked);
        if (!checked && !literal.starts_with(kUnchecked)) return true;
        if (literal.size() < kChecked.size() + 1 || literal[kChecked.size()] != ' ') return true;
        cmark_syntax_extension *tasklist = cmark_find_syntax_extension("tasklist");
        if (tasklist == nullptr) return true;
        const std::string rest(literal.substr(kChecked.size() + 1));
        if (rest.empty()) {
            cmark_node_free(text);
        } else if (cmark_node_set_literal(text, rest.c_str()) == 0) {
            return false;
        }
        cmark_node_set_syntax_extension(item, tasklist);
        cmark_gfm_extensions_set_tasklist_item_checked(item, checked);
        return true;
    }

    // [[inlines], ...]: one paragraph, the lines joined by line breaks.
    bool read_line_block(cmark_node *parent) {
        cmark_node *paragraph = add(parent, CMARK_NODE_PARAGRAPH);
        if (paragraph == nullptr || !scan_.take('[')) return false;
        if (scan_.take(']')) return true;
        bool first = true;
        do {
            if (!first && add(paragraph, CMARK_NODE_LINEBREAK) == nullptr) return false;
            first = false;
            if (!read_list(paragraph, Kind::inline_)) return false;
        } while (scan_.take(','));
        return scan_.take(']');
    }

    // [[term, [definition blocks, ...]], ...]: a list of terms and
    // definitions as the engine builds them, a definition of one paragraph
    // written inline.
    bool read_definition_list(cmark_node *parent) {
        cmark_node *list = custom_node(CMARK_NODE_CUSTOM_BLOCK, "<dl>", "</dl>");
        if (list == nullptr || append(parent, list) == nullptr || !scan_.take('[')) return false;
        if (scan_.take(']')) return true;
        do {
            if (!scan_.take('[')) return false;
            cmark_node *term = custom_node(CMARK_NODE_CUSTOM_BLOCK, "", "");
            cmark_node *tags = custom_node(CMARK_NODE_CUSTOM_INLINE, "<dt>", "</dt>");
            if (term == nullptr || append(list, term) == nullptr || tags == nullptr ||
                append(term, tags) == nullptr || !read_list(tags, Kind::inline_) ||
                !scan_.take(',') || !scan_.take('[')) {
                return false;
            }
            if (!scan_.take(']')) {
                do {
                    cmark_node *entry = custom_node(CMARK_NODE_CUSTOM_BLOCK, "<dd>", "</dd>");
                    if (entry == nullptr || append(list, entry) == nullptr ||
                        !read_list(entry, Kind::block) || !inline_definition(entry)) {
                        return false;
                    }
                } while (scan_.take(','));
                if (!scan_.take(']')) return false;
            }
            if (!scan_.take(']')) return false;
        } while (scan_.take(','));
        return scan_.take(']');
    }

    static bool inline_definition(cmark_node *entry) {
        cmark_node *only = cmark_node_first_child(entry);
        if (only != nullptr && (cmark_node_next(only) != nullptr ||
                                cmark_node_get_type(only) != CMARK_NODE_PARAGRAPH)) {
            return true;
        }
        cmark_node *tags = custom_node(CMARK_NODE_CUSTOM_INLINE, "<dd>", "</dd>");
        if (tags == nullptr) return false;
        if (only != nullptr) {
            while (cmark_node *child = cmark_node_first_child(only)) {
                cmark_node_unlink(child);
                if (append(tags, child) == nullptr) {
                    cmark_node_free(tags);
                    return false;
                }
            }
            cmark_node_free(only);
        }
        cmark_node_set_on_enter(entry, "");
        cmark_node_set_on_exit(entry, "");
        return append(entry, tags) != nullptr;
    }

    // ---- Tables -------------------------------------------------------------------

    struct Row {
        Attr attr;
        std::vector<Attr> cell_attrs;
        std::vector<OwnedNode> cells;  // each a holder of the cell's blocks
    };

    bool read_rows(std::vector<Row> &rows) {
        if (!scan_.take('[')) return false;
        if (scan_.take(']')) return true;
        do {
            Row row;
            if (!scan_.take('[') || !read_attr(row.attr) || !scan_.take(',') || !scan_.take('[')) {
                return false;
            }
            if (!scan_.take(']')) {
                do {  // [attr, alignment, row span, column span, blocks]
                    Attr attr;
                    OwnedNode holder(new_tree_node(CMARK_NODE_CUSTOM_BLOCK));
                    if (!holder || !scan_.take('[') || !read_attr(attr) || !scan_.take(',') ||
                        !scan_.skip_value() || !scan_.take(',') || !scan_.skip_value() ||
                        !scan_.take(',') || !scan_.skip_value() || !scan_.take(',') ||
                        !read_list(holder.get(), Kind::block) || !scan_.take(']')) {
                        return false;
                    }
                    row.cell_attrs.push_back(std::move(attr));
                    row.cells.push_back(std::move(holder));
                } while (scan_.take(','));
                if (!scan_.take(']')) return false;
            }
            if (!scan_.take(']')) return false;
            rows.push_back(std::move(row));
        } while (scan_.take(','));
        return scan_.take(']');
    }

    // [attr, caption, column specs, head, bodies, foot]. The table is made
    // by the parser's table extension from a pipe table of as many columns,
    // then given the cells' text: a table node carries data only that
    // extension can set up.
    bool read_table(cmark_node *parent) {
        Attr attr;
        if (!scan_.take('[') || !read_attr(attr) || !scan_.take(',')) return false;
        // Caption: [short caption, blocks]; the blocks follow the table.
        OwnedNode caption(new_tree_node(CMARK_NODE_CUSTOM_BLOCK));
        if (!caption || !scan_.take('[') || !scan_.skip_value() || !scan_.take(',') ||
            !read_list(caption.get(), Kind::block) || !scan_.take(']') || !scan_.take(',')) {
            return false;
        }
        std::vector<std::string> alignments;
        if (!scan_.take('[')) return false;
        if (!scan_.take(']')) {
            do {
                std::string alignment;
                if (!scan_.take('[') || !read_constructor(alignment) || !scan_.take(',') ||
                    !scan_.skip_value() || !scan_.take(']')) {
                    return false;
                }
                alignments.push_back(alignment);
            } while (scan_.take(','));
            if (!scan_.take(']')) return false;
        }
        std::vector<Row> head;
        std::vector<Row> body;
        if (!scan_.take(',') || !scan_.take('[') || !scan_.skip_value() || !scan_.take(',') ||
            !read_rows(head) || !scan_.take(']') || !scan_.take(',') || !scan_.take('[')) {
            return false;
        }
        if (!scan_.take(']')) {
            do {  // [attr, row head columns, head rows, rows]
                if (!scan_.take('[') || !scan_.skip_value() || !scan_.take(',') ||
                    !scan_.skip_value() || !scan_.take(',') || !read_rows(body) ||
                    !scan_.take(',') || !read_rows(body) || !scan_.take(']')) {
                    return false;
                }
            } while (scan_.take(','));
            if (!scan_.take(']')) return false;
        }
        if (!scan_.take(',') || !scan_.take('[') || !scan_.skip_value() || !scan_.take(',') ||
            !read_rows(body) || !scan_.take(']') || !scan_.take(']')) {
            return false;
        }
        // A pipe table has one header row: more go to the body, none is empty.
        while (head.size() > 1) {
            body.insert(body.begin(), std::move(head.back()));
            head.pop_back();
        }
        if (head.empty()) head.emplace_back();
        size_t columns = alignments.size();
        for (const Row &row : head) columns = std::max(columns, row.cells.size());
        for (const Row &row : body) columns = std::max(columns, row.cells.size());
        cmark_node *table = columns > 0 ? skeleton_table(columns, alignments, body.size()) : nullptr;
        if (columns == 0) return move_children(caption.get(), parent);
        if (table == nullptr || append(parent, table) == nullptr || !apply_attributes(table, attr)) {
            return false;
        }
        cmark_node *row_node = cmark_node_first_child(table);
        for (std::vector<Row> *rows : {&head, &body}) {
            for (Row &row : *rows) {
                if (row_node == nullptr || !fill_row(row_node, row)) return false;
                row_node = cmark_node_next(row_node);
            }
        }
        return move_children(caption.get(), parent);
    }

    static bool move_children(cmark_node *from, cmark_node *to) {
        while (cmark_node *child = cmark_node_first_child(from)) {
            cmark_node_unlink(child);
            if (append(to, child) == nullptr) return false;
        }
        return true;
    }

    static cmark_node *skeleton_table(size_t columns, const std::vector<std::string> &alignments,
                                      size_t body_rows) {
        druvo_ensure_cmark_extensions();
        cmark_syntax_extension *extension = cmark_find_syntax_extension("table");
        if (extension == nullptr) return nullptr;
        std::string text;
        auto cells = [&] {
            text += '|';
            for (size_t i = 0; i < columns; ++i) text += " x |";
            text += '\n';
        };
        cells();
        text += '|';
        for (size_t i = 0; i < columns; ++i) {
            const std::string_view alignment =
                i < alignments.size() ? std::string_view(alignments[i]) : std::string_view();
            text += alignment == "AlignLeft"     ? ":--|"
                    : alignment == "AlignRight"  ? "--:|"
                    : alignment == "AlignCenter" ? ":-:|"
                                                 : "---|";
        }
        text += '\n';
        for (size_t i = 0; i < body_rows; ++i) cells();
        std::unique_ptr<cmark_parser, ParserDeleter> parser(new_tree_parser(CMARK_OPT_DEFAULT));
        if (!parser || cmark_parser_attach_syntax_extension(parser.get(), extension) == 0) {
            return nullptr;
        }
        cmark_parser_feed(parser.get(), text.data(), text.size());
        OwnedNode document(cmark_parser_finish(parser.get()));
        cmark_node *table = document ? cmark_node_first_child(document.get()) : nullptr;
        if (table == nullptr || cmark_node_get_type(table) != CMARK_NODE_TABLE) return nullptr;
        cmark_node_unlink(table);
        return table;
    }

    // The cells of `row` into the skeleton's row: the inlines of their
    // blocks, paragraphs apart joined by a space.
    static bool fill_row(cmark_node *row_node, Row &row) {
        if (!apply_attributes(row_node, row.attr)) return false;
        size_t i = 0;
        for (cmark_node *cell = cmark_node_first_child(row_node); cell != nullptr;
             cell = cmark_node_next(cell), ++i) {
            while (cmark_node *child = cmark_node_first_child(cell)) cmark_node_free(child);
            if (i >= row.cells.size()) continue;
            if (!apply_attributes(cell, row.cell_attrs[i])) return false;
            bool first_block = true;
            for (cmark_node *block = cmark_node_first_child(row.cells[i].get()); block != nullptr;
                 block = cmark_node_next(block)) {
                if (!first_block && !add_text(cell, " ")) return false;
                first_block = false;
                while (cmark_node *child = cmark_node_first_child(block)) {
                    cmark_node_unlink(child);
                    if (!CMARK_NODE_TYPE_INLINE_P(cmark_node_get_type(child))) {
                        cmark_node_free(child);
                        continue;
                    }
                    if (cmark_node_append_child(cell, child) == 0) link_last(cell, child);
                }
            }
            if (!join_text(cell, nullptr)) return false;
        }
        return true;
    }

    // ---- Inlines ------------------------------------------------------------------

    bool read_inline(cmark_node *parent, const std::string &type) {
        if (type == "Str") return scan_.read_string(text_) && add_text(parent, text_);
        if (type == "Space") return scan_.skip_value() && add_text(parent, " ");
        if (type == "SoftBreak") return scan_.skip_value() && add(parent, CMARK_NODE_SOFTBREAK);
        if (type == "LineBreak") return scan_.skip_value() && add(parent, CMARK_NODE_LINEBREAK);
        if (type == "Emph" || type == "Strong") {
            cmark_node *node = add(parent, type == "Emph" ? CMARK_NODE_EMPH : CMARK_NODE_STRONG);
            return node != nullptr && read_list(node, Kind::inline_);
        }
        if (type == "Strikeout") {
            cmark_syntax_extension *extension = cmark_find_syntax_extension("strikethrough");
            if (extension == nullptr) return read_list(parent, Kind::inline_);
            cmark_node *node = new_tree_node(CMARK_NODE_STRIKETHROUGH);
            if (node == nullptr) return false;
            cmark_node_set_syntax_extension(node, extension);
            return append(parent, node) != nullptr && read_list(node, Kind::inline_);
        }
        if (type == "Code") {
            Attr attr;
            return scan_.take('[') && read_attr(attr) && next_string() && scan_.take(']') &&
                   add_literal(parent, CMARK_NODE_CODE, text_) &&
                   apply_attributes(cmark_node_last_child(parent), attr);
        }
        if (type == "RawInline") {
            return scan_.take('[') && scan_.skip_value() && next_string() && scan_.take(']') &&
                   add_literal(parent, CMARK_NODE_HTML_INLINE, text_);
        }
        if (type == "Link" || type == "Image") return read_link(parent, type == "Link");
        if (type == "Span") return read_wrapper(parent, Kind::inline_);
        if (type == "Math") return read_math(parent);
        if (type == "Note") return read_note(parent);
        if (type == "Quoted") return read_quoted(parent);
        if (type == "Cite") {  // [citations, inlines]: the inlines
            return scan_.take('[') && scan_.skip_value() && scan_.take(',') &&
                   read_list(parent, Kind::inline_) && scan_.take(']');
        }
        if (type == "Superscript" || type == "Subscript" || type == "Underline") {
            const std::string tag = type == "Superscript" ? "sup" : type == "Subscript" ? "sub" : "u";
            cmark_node *node = custom_node(CMARK_NODE_CUSTOM_INLINE, "<" + tag + ">", "</" + tag + ">");
            return node != nullptr && append(parent, node) != nullptr &&
                   read_list(node, Kind::inline_);
        }
        if (type == "SmallCaps") return read_list(parent, Kind::inline_);
        return scan_.skip_value();  // what is unknown: nothing
    }

    // [attr, inlines, [url, title]].
    bool read_link(cmark_node *parent, bool link) {
        Attr attr;
        if (!scan_.take('[') || !read_attr(attr) || !scan_.take(',')) return false;
        cmark_node *node = add(parent, link ? CMARK_NODE_LINK : CMARK_NODE_IMAGE);
        std::string url;
        if (node == nullptr || !read_list(node, Kind::inline_) || !scan_.take(',') ||
            !scan_.take('[') || !scan_.read_string(url) || !next_string() || !scan_.take(']') ||
            !scan_.take(']')) {
            return false;
        }
        return cmark_node_set_url(node, url.c_str()) != 0 &&
               cmark_node_set_title(node, text_.c_str()) != 0 && apply_attributes(node, attr);
    }

    // [{"t": quote type}, inlines]: the inlines between typographic quotes.
    bool read_quoted(cmark_node *parent) {
        std::string quote;
        if (!scan_.take('[') || !read_constructor(quote) || !scan_.take(',')) return false;
        const bool single = quote == "SingleQuote";
        return add_text(parent, single ? "\xE2\x80\x98" : "\xE2\x80\x9C") &&
               read_list(parent, Kind::inline_) &&
               add_text(parent, single ? "\xE2\x80\x99" : "\xE2\x80\x9D") && scan_.take(']');
    }

    // [{"t": math type}, text]: a math node, as the parser makes for dollars.
    bool read_math(cmark_node *parent) {
        std::string math_type;
        if (!scan_.take('[') || !read_constructor(math_type) || !next_string() ||
            !scan_.take(']')) {
            return false;
        }
        cmark_node *math = make_math_node(math_type == "DisplayMath", text_);
        return math != nullptr && append(parent, math) != nullptr;
    }

    // A note: its blocks wait in a holder, a placeholder marks its place; the
    // notes are made when the whole document has been read.
    bool read_note(cmark_node *parent) {
        OwnedNode holder(new_tree_node(CMARK_NODE_CUSTOM_BLOCK));
        if (!holder) return false;
        std::string outer_label = std::move(note_label_);
        note_label_.clear();
        const bool ok = read_list(holder.get(), Kind::block);
        std::string label = std::move(note_label_);
        note_label_ = std::move(outer_label);
        if (!ok) return false;
        const std::string placeholder =
            std::string(kNotePlaceholder) + std::to_string(notes_.size());
        cmark_node *node = custom_node(CMARK_NODE_CUSTOM_INLINE, placeholder, "");
        if (node == nullptr || append(parent, node) == nullptr) return false;
        notes_.push_back({std::move(label), std::move(holder), false});
        return true;
    }

    // A label the parser reads back as it was.
    static bool usable_label(std::string_view label) {
        if (label.empty() || label.size() > 100) return false;
        for (const char c : label) {
            if (static_cast<unsigned char>(c) <= ' ' || c == '[' || c == ']' || c == '\\' ||
                c == '^') {
                return false;
            }
        }
        return true;
    }

    // Nesting is bounded: each note is an element of the text read.
    void collect_placeholders(cmark_node *root, std::vector<cmark_node *> &found, int depth) {
        for (cmark_node *node = root; node != nullptr;) {
            if (cmark_node_get_type(node) == CMARK_NODE_CUSTOM_INLINE &&
                view_or_empty(cmark_node_get_on_enter(node)).starts_with(kNotePlaceholder)) {
                found.push_back(node);
                // Each note's own notes once, however often it is referred to.
                const size_t index = note_index(node);
                if (index < notes_.size() && !notes_[index].visited && depth < kMaxDepth) {
                    notes_[index].visited = true;
                    collect_placeholders(notes_[index].holder.get(), found, depth + 1);
                }
            }
            cmark_node *next = cmark_node_first_child(node);
            while (next == nullptr && node != root) {
                next = cmark_node_next(node);
                if (next == nullptr) node = cmark_node_parent(node);
            }
            node = next;
        }
    }

    static size_t note_index(cmark_node *placeholder) {
        return static_cast<size_t>(std::strtoul(
            view_or_empty(cmark_node_get_on_enter(placeholder)).data() + kNotePlaceholder.size(),
            nullptr, 10));
    }

    // The notes as the parser makes them, from a document of the same
    // references and definitions: their numbers, back references and
    // labels are the parser's own. The references take the placeholders'
    // places; the definitions, given the notes' blocks, end the document.
    bool make_notes(cmark_node *document) {
        // In the writer's order: a note's own notes follow it.
        std::vector<cmark_node *> placeholders;
        collect_placeholders(document, placeholders, 0);
        if (placeholders.empty()) return true;
        // Labels: the carried one, or the note's number among the notes.
        std::vector<std::string> labels(notes_.size());
        std::unordered_map<std::string, size_t> first_of;  // label: its note
        std::string references;
        std::string definitions;
        for (cmark_node *placeholder : placeholders) {
            const size_t index = note_index(placeholder);
            if (index >= notes_.size()) return false;
            std::string label = notes_[index].label;
            if (!usable_label(label)) label = std::to_string(first_of.size() + 1);
            while (first_of.contains(label) && notes_[index].label.empty()) label += "-";
            labels[index] = label;
            if (first_of.emplace(label, index).second) {
                definitions += "[^" + label + "]: x\n\n";
            }
            references += "[^" + label + "]";
        }
        const std::string text = references + "\n\n" + definitions;
        std::unique_ptr<cmark_parser, ParserDeleter> parser(new_tree_parser(CMARK_OPT_FOOTNOTES));
        if (!parser) return false;
        cmark_parser_feed(parser.get(), text.data(), text.size());
        OwnedNode skeleton(cmark_parser_finish(parser.get()));
        if (!skeleton) return false;
        cmark_node *paragraph = cmark_node_first_child(skeleton.get());
        if (paragraph == nullptr || cmark_node_get_type(paragraph) != CMARK_NODE_PARAGRAPH) {
            return false;
        }
        cmark_node *reference = cmark_node_first_child(paragraph);
        for (cmark_node *placeholder : placeholders) {
            if (reference == nullptr ||
                cmark_node_get_type(reference) != CMARK_NODE_FOOTNOTE_REFERENCE) {
                return false;
            }
            cmark_node *next = cmark_node_next(reference);
            cmark_node_unlink(reference);
            if (cmark_node_insert_before(placeholder, reference) == 0) {
                link_before(placeholder, reference);
            }
            cmark_node_free(placeholder);
            reference = next;
        }
        while (cmark_node *definition = cmark_node_next(paragraph)) {
            cmark_node_unlink(definition);
            if (append(document, definition) == nullptr) return false;
            if (cmark_node_get_type(definition) != CMARK_NODE_FOOTNOTE_DEFINITION) continue;
            while (cmark_node *child = cmark_node_first_child(definition)) cmark_node_free(child);
            const std::string label(reinterpret_cast<const char *>(definition->as.literal.data),
                                    static_cast<size_t>(definition->as.literal.len));
            const auto found = first_of.find(label);
            if (found == first_of.end()) continue;
            cmark_node *holder = notes_[found->second].holder.get();
            while (cmark_node *block = cmark_node_first_child(holder)) {
                cmark_node_unlink(block);
                if (append(definition, block) == nullptr) return false;
            }
        }
        return true;
    }

    struct ParserDeleter {
        void operator()(cmark_parser *parser) const noexcept { cmark_parser_free(parser); }
    };

    Scanner scan_;
    std::string text_;  // the last string read
    int loose_ = 0;     // Para blocks read right inside items
    std::string note_label_;  // the label a note being read carries
    std::vector<PendingNote> notes_;
};

}  // namespace
}  // namespace druvo

extern "C" cmark_node *druvo_pandoc_json_to_cmark(const char *json) {
    if (json == nullptr) return nullptr;
    try {
        return druvo::PandocJsonReader(json).read();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
