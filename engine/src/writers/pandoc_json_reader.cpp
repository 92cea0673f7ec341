// Pandoc's JSON document model read back into a tree, for the AST filters.
//
// A lenient scanner, not a JSON library: it understands the elements the
// writer emits (plus Div, Span, Math and RawInline) and skips the rest.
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
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "core/html_escape.h"
#include "core/parse_memory.h"
#include "writers/writers_plugins.h"

namespace druvo {
namespace {

// Brackets within brackets. Each element holds at least two (its object
// and the list it is in), so elements nest at most 1000 deep: far beyond
// what documents hold, far below what the stack of a worker thread bears.
constexpr int kMaxDepth = 2000;

bool is_space(char c) {  // the C locale's space class
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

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
        while (is_space(peek())) ++pos_;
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

    // A string after white space, its escapes decoded: \b \f \n \r \t as
    // themselves, \u and up to four hexadecimal digits as '?' (no code point
    // is decoded), any other escaped character as itself.
    bool read_string(std::string &out) {
        out.clear();
        if (!take('"')) return false;
        for (;;) {
            const size_t start = pos_;
            while (pos_ < end_ && text_[pos_] != '"' && text_[pos_] != '\\') ++pos_;
            out.append(text_.data() + start, pos_ - start);
            const char c = peek();
            if (c == '\0') return false;
            ++pos_;
            if (c == '"') return true;
            const char escaped = peek();
            if (escaped == '\0') return false;
            ++pos_;
            switch (escaped) {
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u':
                    for (int i = 0; i < 4 && is_hex_digit(peek()); ++i) ++pos_;
                    out += '?';
                    break;
                default: out += escaped; break;
            }
        }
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
        for (char c = peek(); c != '\0' && !is_space(c) && c != ',' && c != ']' && c != '}';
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
        return document.release();
    }

private:
    // '[' elements separated by ',' ']', each added to `parent`.
    bool read_list(cmark_node *parent, Kind kind) {
        if (!scan_.take('[')) return false;
        if (scan_.take(']')) return true;
        do {
            if (!read_element(parent, kind)) return false;
        } while (scan_.take(','));
        return scan_.take(']');
    }

    // '{' members '}' in any order: "t" names the type, "c" holds the
    // content; what the element makes is added to `parent`.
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
        if (!scan_.take('}') || !has_type || !has_content) return false;
        if (content_read) return true;
        drop_after(parent, before);
        return scan_.read_within(content_begin, content_end, content_depth, [&] {
            return read_content(parent, kind, type);
        });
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

    // ',' and a string, into text_.
    bool next_string() { return scan_.take(',') && scan_.read_string(text_); }

    bool read_block(cmark_node *parent, const std::string &type) {
        if (type == "Para") {
            cmark_node *paragraph = add(parent, CMARK_NODE_PARAGRAPH);
            return paragraph != nullptr && read_list(paragraph, Kind::inline_);
        }
        if (type == "Header") {
            int level = 0;
            if (!scan_.take('[') || !scan_.read_integer(level) || !scan_.take(',') ||
                !scan_.skip_value() || !scan_.take(',')) {
                return false;
            }
            cmark_node *heading = add(parent, CMARK_NODE_HEADING);
            // The tree knows levels 1 to 6 only: a deeper one is the deepest.
            return heading != nullptr &&
                   cmark_node_set_heading_level(heading, std::clamp(level, 1, 6)) != 0 &&
                   read_list(heading, Kind::inline_) && scan_.take(']');
        }
        if (type == "HorizontalRule") {
            return scan_.skip_value() && add(parent, CMARK_NODE_THEMATIC_BREAK) != nullptr;
        }
        if (type == "RawBlock") {
            return scan_.take('[') && scan_.skip_value() && next_string() && scan_.take(']') &&
                   add_literal(parent, CMARK_NODE_HTML_BLOCK, text_);
        }
        if (type == "CodeBlock") return read_code_block(parent);
        if (type == "BulletList" || type == "OrderedList") {
            int start = 1;
            const bool ordered = type == "OrderedList";
            if (ordered && (!scan_.take('[') || !scan_.take('[') || !scan_.read_integer(start) ||
                            !scan_.take(',') || !scan_.skip_value() || !scan_.take(',') ||
                            !scan_.skip_value() || !scan_.take(']') || !scan_.take(','))) {
                return false;
            }
            cmark_node *list = add(parent, CMARK_NODE_LIST);
            if (list == nullptr) return false;
            cmark_node_set_list_type(list, ordered ? CMARK_ORDERED_LIST : CMARK_BULLET_LIST);
            if (ordered) {
                cmark_node_set_list_delim(list, CMARK_PERIOD_DELIM);
                // The tree has no negative start numbers.
                cmark_node_set_list_start(list, start < 0 ? 1 : start);
            }
            return read_items(list) && (!ordered || scan_.take(']'));
        }
        if (type == "BlockQuote") {
            cmark_node *quote = add(parent, CMARK_NODE_BLOCK_QUOTE);
            return quote != nullptr && read_list(quote, Kind::block);
        }
        if (type == "Div") {  // its blocks in its place
            return scan_.take('[') && scan_.skip_value() && scan_.take(',') &&
                   read_list(parent, Kind::block) && scan_.take(']');
        }
        return scan_.skip_value() && add(parent, CMARK_NODE_PARAGRAPH) != nullptr;
    }

    // [[id, [class?], attributes], text]: one class at most, kept as the
    // fence info. The writer dropped the text's final line feed; it is
    // given back, as the parser keeps it.
    bool read_code_block(cmark_node *parent) {
        if (!scan_.take('[') || !scan_.take('[') || !scan_.skip_value() || !scan_.take(',') ||
            !scan_.take('[')) {
            return false;
        }
        std::string info;
        if (!scan_.take(']')) {
            if (!scan_.read_string(info) || !scan_.take(']')) return false;
        }
        if (!scan_.take(',') || !scan_.skip_value() || !scan_.take(']') || !next_string() ||
            !scan_.take(']')) {
            return false;
        }
        if (!text_.empty()) text_ += '\n';
        cmark_node *code = add(parent, CMARK_NODE_CODE_BLOCK);
        return code != nullptr && cmark_node_set_literal(code, text_.c_str()) != 0 &&
               (info.empty() || cmark_node_set_fence_info(code, info.c_str()) != 0);
    }

    // '[' items ']', each item a block list.
    bool read_items(cmark_node *list) {
        if (!scan_.take('[')) return false;
        if (scan_.take(']')) return true;
        do {
            cmark_node *item = add(list, CMARK_NODE_ITEM);
            if (item == nullptr || !read_list(item, Kind::block)) return false;
        } while (scan_.take(','));
        return scan_.take(']');
    }

    bool read_inline(cmark_node *parent, const std::string &type) {
        if (type == "Str") {
            return scan_.read_string(text_) && add_literal(parent, CMARK_NODE_TEXT, text_);
        }
        if (type == "SoftBreak") return scan_.skip_value() && add(parent, CMARK_NODE_SOFTBREAK);
        if (type == "LineBreak") return scan_.skip_value() && add(parent, CMARK_NODE_LINEBREAK);
        if (type == "Emph" || type == "Strong") {
            cmark_node *node = add(parent, type == "Emph" ? CMARK_NODE_EMPH : CMARK_NODE_STRONG);
            return node != nullptr && read_list(node, Kind::inline_);
        }
        if (type == "Code") {
            return scan_.take('[') && scan_.skip_value() && next_string() && scan_.take(']') &&
                   add_literal(parent, CMARK_NODE_CODE, text_);
        }
        if (type == "RawInline") {
            return scan_.take('[') && scan_.skip_value() && next_string() && scan_.take(']') &&
                   add_literal(parent, CMARK_NODE_HTML_INLINE, text_);
        }
        if (type == "Span") {  // its inlines in its place
            return scan_.take('[') && scan_.skip_value() && scan_.take(',') &&
                   read_list(parent, Kind::inline_) && scan_.take(']');
        }
        if (type == "Math") return read_math(parent);
        return scan_.skip_value();  // Link, Image, Quoted, Note, ...: nothing
    }

    // [{"t": math type}, text]: the text between dollars, as raw HTML for
    // the math script of the page. It is escaped like any document text
    // that reaches HTML; the browser gives the script the characters back.
    bool read_math(cmark_node *parent) {
        if (!scan_.take('[') || !scan_.take('{')) return false;
        std::string math_type;
        bool has_math_type = false;
        if (!scan_.take('}')) {
            std::string key;
            do {
                if (!scan_.read_string(key) || !scan_.take(':')) return false;
                scan_.skip_space();
                if (!has_math_type && scan_.peek() == '"') {
                    if (!scan_.read_string(math_type)) return false;
                    has_math_type = true;
                } else if (!scan_.skip_value()) {
                    return false;
                }
            } while (scan_.take(','));
            if (!scan_.take('}')) return false;
        }
        if (!next_string() || !scan_.take(']')) return false;
        const char *dollars = math_type == "DisplayMath" ? "$$" : "$";
        std::string html = dollars;
        html += escape_html(text_);
        html += dollars;
        return add_literal(parent, CMARK_NODE_HTML_INLINE, html);
    }

    Scanner scan_;
    std::string text_;  // the last string read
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
