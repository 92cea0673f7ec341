// A small stand-alone Markdown reader of the C interface: headings, fenced
// code blocks and paragraphs, read line by line into the engine's own node
// tree, and an HTML renderer for that tree built on druvo_buffer. The
// cmark-gfm pipeline does not use it.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "druvo.h"

namespace {

// Text goes through in two separate passes that share only the node tree. druvo_parse hands the
// bytes to a Reader, which tries heading, fenced code and paragraph in that order at each position
// and appends the block it gets to the document. druvo_render_html then walks such a tree with an
// explicit stack and collects the output in a Writer. Nodes and their strings come from malloc or
// calloc and belong to the tree, so druvo_node_free is what releases them. Failures travel as null
// results, and a half-built tree or half-written page is released on the way. The UTF-8 helpers at
// the end stand apart from both passes.
constexpr size_t npos = std::string_view::npos;

// Uses malloc because druvo_node_free releases these strings with std::free. The added zero byte
// lets the renderer read them back as C strings.
char *copy_bytes(std::string_view text) {
    auto *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy == nullptr) return nullptr;
    if (!text.empty()) std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

// calloc leaves the links and strings null, which ChildList, view and druvo_node_free all rely on.
druvo_node *new_node(int type) {
    auto *node = static_cast<druvo_node *>(std::calloc(1, sizeof(druvo_node)));
    if (node != nullptr) node->type = type;
    return node;
}

// Appends children in order, keeping the last one at hand.
class ChildList {
public:
    // The parent must have no children yet: the first append overwrites first_child without
    // looking at it.
    explicit ChildList(druvo_node *parent) : parent_(parent) {}
    void append(druvo_node *child) {
        if (last_ == nullptr) {
            parent_->first_child = child;
        } else {
            last_->next = child;
        }
        last_ = child;
    }

private:
    druvo_node *parent_;
    druvo_node *last_ = nullptr;
};

// Reads one text, once. A block method returns nullptr both when its syntax does not match and
// when memory runs out; failed_ tells the two apart, so read() tries the next kind only after a
// plain mismatch.
class Reader {
public:
    Reader(druvo_parser &parser, std::string_view text) : parser_(parser), text_(text) {}

    // The document, or nullptr when memory runs out.
    druvo_node *read() {
        druvo_node *document = new_node(DRUVO_NODE_DOCUMENT);
        if (document == nullptr) return nullptr;
        ChildList children(document);
        while (true) {
            // Blocks must start on a byte that is not a line end. That also ensures that
            // paragraph() takes at least one byte, so the loop comes to an end.
            skip_line_ends();
            if (position_ >= text_.size()) break;
            druvo_node *block = heading();
            if (block == nullptr && !failed_) block = fenced_code();
            if (block == nullptr && !failed_) block = paragraph();
            // paragraph() accepts whatever the other two refuse, so no block at this point means a
            // failed allocation. Freeing the document also frees the blocks already appended to
            // it.
            if (block == nullptr) {
                druvo_node_free(document);
                return nullptr;
            }
            children.append(block);
        }
        return document;
    }

private:
    void skip_line_ends() {
        while (position_ < text_.size() && (text_[position_] == '\r' || text_[position_] == '\n')) {
            advance_to(position_ + 1);
        }
    }

    // Moves on, counting lines and columns on the way.
    void advance_to(size_t to) {
        for (; position_ < to; ++position_) {
            if (text_[position_] == '\n') {
                ++parser_.line;
                parser_.column = 1;
            } else {
                ++parser_.column;
            }
        }
    }

    // Only '\n' ends a line, so with CRLF input the '\r' stays at the end of the line's text and
    // is trimmed later.
    size_t line_end(size_t from) const {
        const size_t newline = text_.find('\n', from);
        return newline == npos ? text_.size() : newline;
    }

    // Past the line end at `end` (the text's size when there is none).
    size_t after_line(size_t end) const { return end < text_.size() ? end + 1 : end; }

    // Takes over the node: on failure it is freed here and the caller has nothing to release. A
    // null node is accepted so that the result of new_node can be passed straight in.
    druvo_node *with_text(druvo_node *node, std::string_view text) {
        if (node == nullptr) {
            failed_ = true;
            return nullptr;
        }
        node->text = copy_bytes(text);
        if (node->text == nullptr) {
            druvo_node_free(node);
            failed_ = true;
            return nullptr;
        }
        return node;
    }

    // 1 to 6 "#" and a space; the rest of the line is the text.
    druvo_node *heading() {
        size_t hashes = 0;
        // Counting stops at 7, enough to see that there are too many. For "## Hi" the count is 2,
        // the text starts at offset 3 and the level becomes 2.
        while (position_ + hashes < text_.size() && hashes < 7 && text_[position_ + hashes] == '#') {
            ++hashes;
        }
        // A run of "#" that ends the text or is followed by something other than a space is left
        // to paragraph().
        if (hashes == 0 || hashes > 6 || position_ + hashes >= text_.size() ||
            text_[position_ + hashes] != ' ') {
            return nullptr;
        }
        const size_t start = position_ + hashes + 1;
        const size_t end = line_end(start);
        druvo_node *node = with_text(new_node(DRUVO_NODE_HEADING), text_.substr(start, end - start));
        if (node == nullptr) return nullptr;
        node->level = static_cast<int>(hashes);
        advance_to(after_line(end));
        return node;
    }

    // "```info" up to the next "```"; nothing without a closing fence.
    druvo_node *fenced_code() {
        // With "```c\nx\n```\n" at offset 0, info_end is 4, content 5 and close 7, so the info is
        // "c", the text is "x\n" and reading goes on at 11.
        if (!text_.substr(position_).starts_with("```")) return nullptr;
        const size_t info_end = line_end(position_ + 3);
        const size_t content = after_line(info_end);
        const size_t close = text_.find("```", content);
        // Nothing has been consumed yet, so an unclosed fence can still be read as a paragraph
        // from the same position.
        if (info_end >= text_.size() || close == npos) return nullptr;
        std::string_view info = text_.substr(position_ + 3, info_end - position_ - 3);
        while (!info.empty() && (info.front() == ' ' || info.front() == '\t')) info.remove_prefix(1);
        // The '\r' of a CRLF line end is still part of the info here, hence the extra character
        // compared with the front.
        while (!info.empty() && (info.back() == ' ' || info.back() == '\t' || info.back() == '\r')) {
            info.remove_suffix(1);
        }
        druvo_node *node =
            with_text(new_node(DRUVO_NODE_CODE_BLOCK), text_.substr(content, close - content));
        if (node == nullptr) return nullptr;
        // info stays null when nothing follows the fence; the renderer then writes no class
        // attribute.
        if (!info.empty()) {
            node->info = copy_bytes(info);
            if (node->info == nullptr) {
                druvo_node_free(node);
                failed_ = true;
                return nullptr;
            }
        }
        // Whatever follows the closing fence on its line is skipped.
        advance_to(after_line(line_end(close + 3)));
        return node;
    }

    // Up to the first blank line or the end.
    druvo_node *paragraph() {
        // end is both where the next search starts and, finally, where the text stops. For
        // "a\nb\n\nc" the newline at 1 is followed by "b", so end moves to 2; the newline at 3 is
        // followed by another, so the text is "a\nb" and next is 5.
        size_t end = position_;
        size_t next = text_.size();
        while (true) {
            const size_t newline = text_.find('\n', end);
            if (newline == npos) {
                // The last paragraph keeps its trailing line end; open_node trims it when
                // rendering.
                end = text_.size();
                break;
            }
            size_t k = newline + 1;
            // Lets "\r\n\r\n" count as a blank line too. A line holding spaces does not, and stays
            // inside the paragraph.
            if (k < text_.size() && text_[k] == '\r') ++k;
            if (k < text_.size() && text_[k] == '\n') {
                end = newline;
                next = k + 1;
                break;
            }
            end = newline + 1;
        }
        druvo_node *node = with_text(new_node(DRUVO_NODE_PARAGRAPH), text_.substr(position_, end - position_));
        if (node == nullptr) return nullptr;
        advance_to(next);
        return node;
    }

    druvo_parser &parser_;
    // Views the caller's bytes. Nodes get copies, so the tree does not depend on this text
    // afterwards.
    std::string_view text_;
    // Changed only through advance_to, which keeps the parser's line and column in step with it.
    size_t position_ = 0;
    bool failed_ = false;
};

// ---- HTML -----------------------------------------------------------------------

// Writes into a druvo_buffer and remembers whether an append was dropped.
class Writer {
public:
    Writer() { druvo_buffer_init(&buffer_, 4096); }
    ~Writer() { druvo_buffer_free(&buffer_); }
    // The destructor frees the buffer, so a copy would free the same memory a second time.
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    void raw(std::string_view text) {
        if (text.empty()) return;
        const size_t before = buffer_.len;
        druvo_buffer_append(&buffer_, text.data(), text.size());
        // A dropped append shows only as a length that did not grow as expected. The flag is never
        // cleared, so one lost piece makes finish() give nullptr instead of HTML with a gap.
        if (buffer_.len != before + text.size()) failed_ = true;
    }

    // Copies unescaped stretches in one piece. For "a<b" it writes "a", then "&lt;", sets start to
    // 2 and writes "b" after the loop.
    void escaped(std::string_view text) {
        size_t start = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            std::string_view entity;
            switch (text[i]) {
                case '"': entity = "&quot;"; break;
                case '&': entity = "&amp;"; break;
                case '<': entity = "&lt;"; break;
                case '>': entity = "&gt;"; break;
                // Continues the for loop, so ordinary characters just lengthen the current
                // stretch.
                default: continue;
            }
            raw(text.substr(start, i - start));
            raw(entity);
            start = i + 1;
        }
        raw(text.substr(start));
    }

    // The destructor still runs druvo_buffer_free after a detach, so the detached buffer must
    // remain fit for that call. On failure it releases what was written.
    char *finish() { return failed_ || buffer_.data == nullptr ? nullptr : druvo_buffer_detach(&buffer_); }

private:
    druvo_buffer buffer_{};
    bool failed_ = false;
};

// A string_view must not be built from a null pointer, and info and title are often null.
std::string_view view(const char *text) { return text == nullptr ? std::string_view{} : text; }

// drop is a set of characters, not a suffix: "a \r\n" with " \r\n" gives "a".
std::string_view trimmed_end(const char *text, std::string_view drop) {
    std::string_view value = view(text);
    while (!value.empty() && drop.find(value.back()) != npos) value.remove_suffix(1);
    return value;
}

// Clamping keeps the result a single digit that makes a valid tag; a level of 0, as calloc leaves
// it, gives '1'.
char heading_digit(int level) {
    if (level < 1) level = 1;
    if (level > 6) level = 6;
    return static_cast<char>('0' + level);
}

// Writes the start tag and the node's own text, which therefore comes before any children. Reader
// puts text directly on headings, paragraphs and code blocks and creates no inline nodes.
void open_node(Writer &out, const druvo_node &node, const druvo_options &options) {
    switch (node.type) {
        case DRUVO_NODE_PARAGRAPH:
            out.raw("<p>");
            out.escaped(trimmed_end(node.text, "\r\n"));
            break;
        case DRUVO_NODE_HEADING: {
            const char tag[] = {'<', 'h', heading_digit(node.level), '>'};
            // The array has no terminating zero, so its size has to be passed along.
            out.raw(std::string_view(tag, sizeof tag));
            out.escaped(trimmed_end(node.text, " \r\n"));
            break;
        }
        case DRUVO_NODE_CODE_BLOCK: {
            out.raw("<pre><code");
            std::string_view info = view(node.info);
            // Only the first word names the language: "c numbered" gives "language-c". Without a
            // space, find returns npos and substr keeps everything.
            info = info.substr(0, info.find(' '));
            if (!info.empty()) {
                out.raw(" class=\"language-");
                out.escaped(info);
                out.raw("\"");
            }
            out.raw(">");
            out.escaped(view(node.text));
            break;
        }
        case DRUVO_NODE_THEMATIC_BREAK: out.raw("<hr />\n"); break;
        case DRUVO_NODE_BLOCK_QUOTE: out.raw("<blockquote>\n"); break;
        case DRUVO_NODE_LIST: out.raw("<ul>\n"); break;
        case DRUVO_NODE_ITEM: out.raw("<li>"); break;
        case DRUVO_NODE_TEXT: out.escaped(view(node.text)); break;
        case DRUVO_NODE_SOFT_BREAK:
            // hard_breaks wins when both options are set.
            if (options.hard_breaks) {
                out.raw("<br />\n");
            } else if (options.no_soft_breaks) {
                out.raw(" ");
            } else {
                out.raw("\n");
            }
            break;
        case DRUVO_NODE_LINE_BREAK: out.raw("<br />\n"); break;
        case DRUVO_NODE_CODE:
            out.raw("<code>");
            out.escaped(view(node.text));
            out.raw("</code>");
            break;
        case DRUVO_NODE_EMPHASIS: out.raw("<em>"); break;
        case DRUVO_NODE_STRONG: out.raw("<strong>"); break;
        case DRUVO_NODE_LINK:
            out.raw("<a href=\"");
            // For links and images info holds the target, not a language as in code blocks.
            out.escaped(view(node.info));
            out.raw("\"");
            if (node.title != nullptr && node.title[0] != '\0') {
                out.raw(" title=\"");
                out.escaped(node.title);
                out.raw("\"");
            }
            out.raw(">");
            break;
        case DRUVO_NODE_IMAGE:
            out.raw("<img src=\"");
            out.escaped(view(node.info));
            out.raw("\" alt=\"");
            out.escaped(view(node.text));
            out.raw("\"");
            if (node.title != nullptr && node.title[0] != '\0') {
                out.raw(" title=\"");
                out.escaped(node.title);
                out.raw("\"");
            }
            out.raw(" />");
            break;
        default: break;
    }
}

// Must stay paired with open_node: a type given a start tag there needs its end tag here. Types
// complete in one step fall to the default.
void close_node(Writer &out, const druvo_node &node) {
    switch (node.type) {
        case DRUVO_NODE_PARAGRAPH: out.raw("</p>\n"); break;
        case DRUVO_NODE_HEADING: {
            const char tag[] = {'<', '/', 'h', heading_digit(node.level), '>', '\n'};
            out.raw(std::string_view(tag, sizeof tag));
            break;
        }
        case DRUVO_NODE_CODE_BLOCK: out.raw("</code></pre>\n"); break;
        case DRUVO_NODE_BLOCK_QUOTE: out.raw("</blockquote>\n"); break;
        case DRUVO_NODE_LIST: out.raw("</ul>\n"); break;
        case DRUVO_NODE_ITEM: out.raw("</li>\n"); break;
        case DRUVO_NODE_EMPHASIS: out.raw("</em>"); break;
        case DRUVO_NODE_STRONG: out.raw("</strong>"); break;
        case DRUVO_NODE_LINK: out.raw("</a>"); break;
        default: break;
    }
}

// Types whose children are rendered inside them.
bool renders_children(int type) {
    // For types not listed, such as code blocks and images, open_node has already written the
    // content from the node's own strings, and children are ignored.
    switch (type) {
        case DRUVO_NODE_DOCUMENT:
        case DRUVO_NODE_PARAGRAPH:
        case DRUVO_NODE_HEADING:
        case DRUVO_NODE_BLOCK_QUOTE:
        case DRUVO_NODE_LIST:
        case DRUVO_NODE_ITEM:
        case DRUVO_NODE_EMPHASIS:
        case DRUVO_NODE_STRONG:
        case DRUVO_NODE_LINK: return true;
        default: return false;
    }
}

// Depth-first walk with its own stack, so nesting depth costs heap memory and not call stack. Each
// node is visited twice, once to open and once to close. The vectors may throw when memory runs
// out; druvo_render_html catches that.
char *render_html(const druvo_node &document, const druvo_options &options) {
    struct Step {
        const druvo_node *node;
        bool closing;
    };
    Writer out;
    std::vector<Step> stack{{&document, false}};
    std::vector<const druvo_node *> children;
    while (!stack.empty()) {
        const Step step = stack.back();
        stack.pop_back();
        if (step.closing) {
            close_node(out, *step.node);
            continue;
        }
        open_node(out, *step.node, options);
        // Pushed before the children so that it is popped after them. A paragraph with children A
        // and B leaves close, B, A on the stack, with A on top.
        stack.push_back({step.node, true});
        if (!renders_children(step.node->type)) continue;
        children.clear();
        // Siblings are linked forwards only, so they are collected first and then pushed in
        // reverse.
        for (const druvo_node *child = step.node->first_child; child != nullptr; child = child->next) {
            children.push_back(child);
        }
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, false});
    }
    return out.finish();
}

}  // namespace

extern "C" {

druvo_parser *druvo_parser_new(const druvo_options *options) {
    auto *parser = static_cast<druvo_parser *>(std::calloc(1, sizeof(druvo_parser)));
    if (parser == nullptr) return nullptr;
    // Keeps the pointer, not a copy, so the options stay the caller's property.
    parser->options = options;
    parser->line = 1;
    parser->column = 1;
    return parser;
}

// Frees the struct alone; the options and text it points to are not its own.
void druvo_parser_free(druvo_parser *parser) { std::free(parser); }

druvo_node *druvo_parse(druvo_parser *parser, const char *text, size_t length) {
    if (parser == nullptr || text == nullptr) return nullptr;
    parser->text = text;
    parser->length = length;
    // Starting the counters afresh lets one parser be used for several texts. A length of 0 gives
    // a document without children.
    parser->line = 1;
    parser->column = 1;
    return Reader(*parser, std::string_view(text, length)).read();
}

// Frees the node and everything below it but not its siblings. A parent or previous sibling that
// still points to the node is not updated.
void druvo_node_free(druvo_node *node) {
    if (node == nullptr) return;
    // Without recursion, so that a deep tree cannot exhaust the call stack:
    // each node's children are put in front of the nodes still to be freed.
    druvo_node *pending = node;
    // Cuts off the following siblings, which would otherwise be taken for nodes still to be freed.
    node->next = nullptr;
    while (pending != nullptr) {
        druvo_node *current = pending;
        pending = current->next;
        if (current->first_child != nullptr) {
            druvo_node *last = current->first_child;
            while (last->next != nullptr) last = last->next;
            // If A has children B and C and D is pending, C is linked to D and the list becomes B,
            // C, D. This reuses the next links, so freeing needs no memory of its own.
            last->next = pending;
            pending = current->first_child;
        }
        std::free(current->text);
        std::free(current->info);
        std::free(current->title);
        std::free(current);
    }
}

char *druvo_render_html(const druvo_node *document, const druvo_options *options) {
    if (document == nullptr || options == nullptr) return nullptr;
    // Exceptions must not reach C callers. The Writer's buffer is released while the stack
    // unwinds.
    try {
        return render_html(*document, *options);
    } catch (...) {
        return nullptr;
    }
}

char *druvo_render_xml(const druvo_node *, const druvo_options *) {
    return copy_bytes("<xml>Not implemented yet</xml>");
}

// Takes an int, so a byte from a signed char has to be converted to unsigned first: a negative
// value fails both ranges.
bool druvo_utf8_is_valid_start(int byte) {
    return (byte >= 0 && byte < 0x80) || (byte >= 0xC0 && byte <= 0xF7);
}

// The lead byte gives the length of the whole sequence; 0 marks a byte that cannot lead one, such
// as the continuation bytes 0x80 to 0xBF.
int druvo_utf8_char_length(int byte) {
    if (byte >= 0 && byte < 0x80) return 1;
    if (byte >= 0xC0 && byte <= 0xDF) return 2;
    if (byte >= 0xE0 && byte <= 0xEF) return 3;
    if (byte >= 0xF0 && byte <= 0xF7) return 4;
    return 0;
}

bool druvo_utf8_validate(const char *data, size_t length) {
    // Tested before the pointer, so a null pointer with length 0 counts as valid.
    if (length == 0) return true;
    if (data == nullptr) return false;
    // Plain char may be signed, and bytes from 0x80 up would then arrive as negative numbers.
    const auto *bytes = reinterpret_cast<const unsigned char *>(data);
    for (size_t i = 0; i < length;) {
        const int sequence = druvo_utf8_char_length(bytes[i]);
        // i is below length here, so the subtraction cannot wrap. It refuses a sequence cut short
        // by the end of the data before the inner loop reads past it.
        if (sequence == 0 || static_cast<size_t>(sequence) > length - i) return false;
        for (int k = 1; k < sequence; ++k) {
            // Continuation bytes have the top bits 10. In C3 A9 the lead C3 gives length 2, and A9
            // masked with C0 is 80, so the pair passes.
            if ((bytes[i + static_cast<size_t>(k)] & 0xC0u) != 0x80u) return false;
        }
        i += static_cast<size_t>(sequence);
    }
    return true;
}

}  // extern "C"
