// The terminal writer: the parsed document as text coloured with ANSI SGR
// sequences. Blocks are walked with an explicit stack and inlines with
// cmark's iterator, so that deeply nested documents cannot exhaust ours.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/skip_regions.h"
#include "base/unicode_services.h"
#include "passes/source/definition_lists.h"
#include "syntax/math_node.h"
#include "base/c_string.h"
#include "base/child_process.h"
#include "html/node_attributes.h"
#include "passes/inline_extensions.h"
#include "writers/hidden_inline_html.h"
#include "writers/html_block_text.h"
#include "writers/terminal_images.h"
#include "writers/terminal_styles.h"
#include "writers/writers_plugins.h"

namespace druvo::terminal {
namespace {

// Renders a cmark document as terminal text with ANSI colours. The exported function checks the
// root and hands it to a one-use Writer, which settles images and theme and then pops block tasks
// off a stack, each appending to one buffer, out_. An iterator walk writes the inlines into the
// same buffer, and a finished stretch is then cut out again to be wrapped or given its quote
// markers. Helpers whose text is needed on its own run while out_ is swapped with a local string,
// so offsets into out_ mean nothing between the two swaps. A mutex-guarded global keeps the size
// of the last output.
constexpr std::string_view kReset = "\x1b[0m";
// The ceiling of open_spans_. A styled span opened beyond it is still coloured, it is just not
// counted.
constexpr size_t kMaxOpenSpans = 16;
// Indentation stops growing here: deeply nested lists would otherwise write
// output that grows with the square of the nesting.
constexpr int kMaxIndentLevels = 64;
// In bytes. Only this much of the first word of a fence's info string is offered as the language.
constexpr size_t kMaxLanguage = 63;
// In bytes, over the arguments joined by blanks. A longer command is not run, and the block is
// written in the built-in form instead.
constexpr size_t kMaxCommandLine = 512;
// In bytes; longer alternative text is cut before it goes to draw_image.
constexpr size_t kMaxAlt = 511;
// Also bounds the parsing: span_value stops reading digits once the number has passed this limit,
// so its int cannot overflow.
constexpr int kMaxColumnSpan = 1000;
// Spans written as attributes could ask for a grid far larger than the
// table; columns beyond this many slots in all are not drawn.
constexpr size_t kMaxGridSlots = size_t{1} << 23;
// Quotes nested deeper than this many markers' worth repeat no more markers.
constexpr size_t kMaxQuotePrefix = 1024;

// Guards last_length, which all calls in the process share. It is held only for the copy of the
// number, not while a document is rendered.
std::mutex last_length_lock;
size_t last_length = 0;

// Accepts a null node, so callers can pass a parent or first child without checking it first.
bool is_type(cmark_node *node, cmark_node_type type) {
    return node != nullptr && cmark_node_get_type(node) == type;
}

// The view points into the node's own text, so it must not outlive the node or a change of its
// literal.
std::string_view literal(cmark_node *node) { return view_or_empty(cmark_node_get_literal(node)); }

// `from` must not be empty, since an empty one is found at every position and the loop would not
// end. The search goes on after the inserted text, so a `to` that contains `from` is not replaced
// again.
void replace_all(std::string &text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Languages are passed to the highlighter only when they are plain names.
bool is_language_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        // Lets names such as "c++", "c#" and "objective-c" through, while a word with a quote,
        // brace or slash makes the whole name unusable.
        if (!is_ascii_alnum(c) && std::string_view("+#._-").find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// The text a piece of raw HTML shows, on one line.
std::string html_line_text(std::string_view html) {
    // Joins the paragraphs with single blanks and then flattens the line feeds inside them, so
    // "a\nb" followed by "c" becomes "a b c".
    std::string text;
    for (const HtmlParagraph &paragraph : html_block_paragraphs(html)) {
        if (!text.empty()) text += ' ';
        text += paragraph.text;
    }
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

enum class Alignment { none, left, centre, right };

Alignment alignment_of(std::string_view attributes) {
    struct Form {
        std::string_view text;
        Alignment alignment;
    };
    // The first form in this order that occurs anywhere in the attributes wins, whatever their own
    // order: text holding both `align="left"` and `text-align:center` is centred.
    static constexpr Form kForms[] = {
        {"text-align: center", Alignment::centre}, {"text-align:center", Alignment::centre},
        {"align=\"center\"", Alignment::centre},   {"text-align: right", Alignment::right},
        {"text-align:right", Alignment::right},    {"align=\"right\"", Alignment::right},
        {"text-align: left", Alignment::left},     {"text-align:left", Alignment::left},
        {"align=\"left\"", Alignment::left}};
    for (const Form &form : kForms) {
        if (contains(attributes, form.text)) return form.alignment;
    }
    return Alignment::none;
}

// `name=N` or `name="N"` in attribute text; 1 when absent or below 2.
int span_value(std::string_view attributes, std::string_view name) {
    size_t at = attributes.find(name);
    // The name must start the text or follow white space, so the match inside `data-colspan=3` is
    // passed over and the search goes on behind it.
    while (at != std::string_view::npos && at > 0 && !is_c_space(attributes[at - 1])) {
        at = attributes.find(name, at + 1);
    }
    if (at == std::string_view::npos) return 1;
    size_t i = at + name.size();
    if (i >= attributes.size() || attributes[i] != '=') return 1;
    ++i;
    if (i < attributes.size() && (attributes[i] == '"' || attributes[i] == '\'')) ++i;
    int value = 0;
    // The test on value comes before each further digit, so it reaches 10009 at most. "99999"
    // stops at 9999 and is then cut to 1000.
    while (i < attributes.size() && is_ascii_digit(attributes[i]) && value <= kMaxColumnSpan) {
        value = value * 10 + (attributes[i++] - '0');
    }
    // Covers a missing number, zero, one and a negative number, whose minus sign ends the loop
    // before the first digit.
    if (value < 2) return 1;
    return value > kMaxColumnSpan ? kMaxColumnSpan : value;
}

// The rule row under a table's body: its cells (those the table pass
// dropped included) that begin with text hold only "=".
bool is_rule_row(cmark_node *row) {
    int rules = 0;
    for (cmark_node *cell = cmark_node_first_child(row); cell != nullptr;
         cell = cmark_node_next(cell)) {
        cmark_node *first = cmark_node_first_child(cell);
        // Empty cells and cells that begin with another kind of node neither confirm nor refute
        // the rule; a row made only of such cells ends with zero rules and is an ordinary row.
        if (!is_type(first, CMARK_NODE_TEXT)) continue;
        const std::string_view text = trim_c_space(literal(first));
        if (text.empty() || text.find_first_not_of('=') != std::string_view::npos) return false;
        ++rules;
    }
    return rules > 0;
}

// The type string tells a task item from a plain one. The list code asks this before it reads the
// checked state.
bool is_task_item(cmark_node *item) {
    const char *kind = cmark_node_get_type_string(item);
    return kind != nullptr && std::string_view(kind) == "tasklist";
}

// One entry of the block stack. A block task uses node and depth, a text task uses text, and both
// carry the quote fields, because by the time an entry is popped the quote that pushed it is no
// longer at hand.
struct Task {
    enum class Kind { block, text } kind;
    cmark_node *node = nullptr;
    int depth = 0;
    std::string text;
    // Inside quotes: the markers of the enclosing quotes, which every line
    // the block writes starts with.
    std::string quote_prefix;
    // Where the innermost enclosing quote began in the output: blank lines
    // after it and before a block of the same quote are the quote's too.
    size_t quote_start = std::string::npos;
};

// Holds the state of one rendering. run moves the buffer out at its end and the footnote count is
// not set back, so every document needs a Writer of its own.
class Writer {
public:
    // `options` may be null, and is kept as a pointer, so it has to outlive the Writer. The debug
    // switches look only at whether the variable exists; an empty value turns them on too.
    Writer(const druvo_options *options, bool use_256)
        : options_(options), use_256_(use_256),
          debug_terminal_(std::getenv("DRUVO_DEBUG_TERMINAL") != nullptr),
          debug_theme_(std::getenv("DRUVO_DEBUG_THEME") != nullptr) {}

    std::string run(cmark_node *document) {
        // Must come first: the debug report prints these settings, and each image drawn later
        // reads them.
        images_ = settle_images(options_, use_256_, debug_terminal_);
        if (debug_terminal_) debug_run_start();
        load_run_theme();
        render_blocks(document);
        return std::move(out_);
    }

private:
    // ---- settings -------------------------------------------------------

    void debug_run_start() const {
        // Reads a bool option through a member pointer, with null options counting as off.
        auto flag = [&](bool druvo_options::*field) {
            return options_ != nullptr && options_->*field ? 1 : 0;
        };
        auto env = [](const char *name) {
            const char *value = std::getenv(name);
            return value != nullptr ? value : "(unset)";
        };
        std::fprintf(stderr,
                     "[DRUVO_DEBUG_TERMINAL] use_256=%d stdout_tty=%d paginate=%d "
                     "paginate_symbols=%d inline_images=%d\n",
                     use_256_ ? 1 : 0, images_.stdout_tty ? 1 : 0, flag(&druvo_options::paginate),
                     flag(&druvo_options::paginate_symbols),
                     flag(&druvo_options::terminal_inline_images));
        std::fprintf(stderr,
                     "[DRUVO_DEBUG_TERMINAL] TERM_PROGRAM=%s iterm=%d kitty=%d wezterm=%d "
                     "chafa_format=%s\n",
                     env("TERM_PROGRAM"), images_.iterm ? 1 : 0, images_.kitty ? 1 : 0,
                     images_.wezterm ? 1 : 0, chafa_format(images_));
        for (const char *tool : {"imgcat", "chafa", "catimg", "viu", "curl"}) {
            if (const auto path = tool_path(tool)) {
                std::fprintf(stderr, "[DRUVO_DEBUG_TERMINAL]   %s: %s\n", tool, path->c_str());
            } else {
                std::fprintf(stderr, "[DRUVO_DEBUG_TERMINAL]   %s: (not on PATH)\n", tool);
            }
        }
        std::fprintf(stderr, "[DRUVO_DEBUG_TERMINAL] selected image tool: %s (width=%d)\n",
                     viewer_name(images_.viewer), images_.width);
        if (options_ != nullptr && !is_empty(options_->code_highlighter)) {
            std::fprintf(stderr, "[DRUVO_DEBUG_TERMINAL] code_highlighter=%s theme=%s\n",
                         options_->code_highlighter,
                         is_empty(options_->code_highlight_theme) ? "(default)"
                                                                  : options_->code_highlight_theme);
        }
    }

    void load_run_theme() {
        const char *name = options_ != nullptr ? options_->terminal_theme : nullptr;
        // A named theme that gives no result falls through to the one called "default". When that
        // gives none either, theme_ stays null and the built-in styles apply.
        if (!is_empty(name)) {
            if (auto path = theme_path(name)) theme_ = load_theme(*path);
        }
        if (!theme_) {
            if (auto path = theme_path("default")) theme_ = load_theme(*path);
        }
        if (debug_theme_) {
            std::fprintf(stderr,
                         "[DRUVO_DEBUG_THEME] theme_name=%s code_span=%s span_classes_count=%zu\n",
                         name != nullptr ? name : "(null)",
                         theme_ && theme_->code_span ? theme_->code_span->c_str() : "(null)",
                         theme_ ? theme_->span_classes.size() : size_t{0});
        }
    }

    // A theme entry when there is one, else the built-in style.
    void style(const std::optional<std::string> Theme::*entry, std::string_view built_in) {
        // Decided entry by entry, so a theme that sets only some styles leaves the others built
        // in.
        if (theme_ && (*theme_).*entry) {
            append_style(out_, *((*theme_).*entry), use_256_);
        } else {
            append_style(out_, built_in, use_256_);
        }
    }
    void style(std::string_view words) { append_style(out_, words, use_256_); }
    void reset() { out_ += kReset; }

    // The span-class style of the node; true when one was written.
    bool span_class_style(cmark_node *node) {
        // Works on the node's attributes and also with a null theme_, which is handed on as it is.
        // No reset is written here; ending the style is up to the caller.
        const std::string *span = span_style(theme_.get(), node_attributes(node));
        if (span == nullptr) return false;
        style(*span);
        return true;
    }

    void indent(int depth) {
        // Two blanks a level, so the cap allows at most 128.
        const int levels = depth < kMaxIndentLevels ? depth : kMaxIndentLevels;
        out_.append(static_cast<size_t>(levels) * 2, ' ');
    }

    std::string quote_marker() const {
        return theme_ && theme_->quote_character ? *theme_->quote_character : std::string(">");
    }

    // Appends to out_ like the other writing helpers. The block-quote branch calls it with out_
    // swapped away to get the marker as a string. The reset at its end keeps the yellow out of the
    // text that follows.
    void write_quote_marker(int depth) {
        indent(depth);
        style("yellow");
        append_clean(out_, quote_marker());
        out_ += ' ';
        reset();
    }

    // ---- blocks -----------------------------------------------------------

    // The children of `parent` at `depth`, inside the quotes `outer` is in.
    static void push_children(std::vector<Task> &stack, cmark_node *parent, int depth,
                              const Task &outer) {
        // Goes from the last child to the first because the stack gives back the newest entry
        // first; the blocks then come off in document order.
        for (cmark_node *child = cmark_node_last_child(parent); child != nullptr;
             child = cmark_node_previous(child)) {
            stack.push_back({Task::Kind::block, child, depth, {}, outer.quote_prefix, outer.quote_start});
        }
    }

    void render_blocks(cmark_node *document) {
        std::vector<Task> stack;
        push_children(stack, document, 0, Task{});
        while (!stack.empty()) {
            // The task is moved out before it is handled, since handling it pushes onto the same
            // vector and could move its storage.
            Task task = std::move(stack.back());
            stack.pop_back();
            switch (task.kind) {
                case Task::Kind::text:
                    // Text that begins with a line feed only closes a list, so it must not get
                    // quote markers. Other text is a list or footnote marker, which may have to
                    // open a new line inside a quote.
                    if (!task.text.starts_with('\n')) begin_line(task);
                    out_ += task.text;
                    break;
                case Task::Kind::block: block(task, stack); break;
            }
        }
    }

    bool at_line_start() const { return out_.empty() || out_.back() == '\n'; }

    // Blank lines the quote holds (after its start, before this block)
    // get its markers.
    void mark_blank_lines(const Task &task) {
        if (task.quote_prefix.empty() || task.quote_start == std::string::npos) return;
        size_t end = out_.size();
        size_t blank = 0;
        // Counts the blank lines at the end of the output without reaching back before the quote's
        // start. For "text\n\n" it finds one: the line feed that ends "text" stays, and the second
        // is written again behind the quote's prefix.
        while (end >= task.quote_start + 2 && out_[end - 1] == '\n' && out_[end - 2] == '\n') {
            --end;
            ++blank;
        }
        if (blank == 0) return;
        out_.resize(end);
        for (size_t i = 0; i < blank; ++i) {
            out_ += task.quote_prefix;
            out_ += '\n';
        }
    }

    // Where a block starts on a line of its own inside quotes: their markers.
    void begin_line(const Task &task) {
        // Does nothing in the middle of a line, as when a paragraph follows its list marker, whose
        // own task has already written the prefix.
        if (task.quote_prefix.empty() || !at_line_start()) return;
        mark_blank_lines(task);
        out_ += task.quote_prefix;
    }

    // Lines of the text written since `start` after its first start with
    // `prefix`, filled to the terminal width when there is one (then under
    // the first line's text).
    void fill(size_t start, const std::string &prefix) {
        // `start` must lie after the prefix and indentation of the first line, since the column
        // reached there decides where later lines begin. With a prefix two columns wide and text
        // starting in column 6, each later line gets the prefix and four blanks.
        if (wrap_width() > 0 && !drew_image_since(start)) {
            const size_t column = line_columns(start);
            const size_t taken = display_columns(prefix);
            wrap_from(start, prefix + std::string(column > taken ? column - taken : 0, ' '));
        } else {
            prefix_lines(start, prefix);
        }
    }

    void prefix_lines(size_t start, const std::string &prefix) {
        // The first line already has its prefix from begin_line, so text without a line feed needs
        // no work.
        if (prefix.empty() || out_.find('\n', start) == std::string::npos) return;
        const std::string text = out_.substr(start);
        out_.resize(start);
        for (const char c : text) {
            out_ += c;
            if (c == '\n') out_ += prefix;
        }
    }

    // `fill` or `prefix_lines` for a block written since `start`, whose
    // closing line feeds stay as they are.
    void finish_block(size_t start, const std::string &prefix, bool wrap) {
        // Splits off the closing line feeds first. Without that, "a\nb\n\n" would get prefixes
        // behind its last two line feeds as well, leaving a marker on the line where the next
        // block starts.
        size_t end = out_.size();
        while (end > start && out_[end - 1] == '\n') --end;
        const std::string tail = out_.substr(end);
        out_.resize(end);
        if (wrap) {
            fill(start, prefix);
        } else {
            prefix_lines(start, prefix);
        }
        out_ += tail;
    }

    // Writes leaf blocks at once and pushes the children of containers, so it does not call
    // itself. Most leaves follow one order: begin_line, indentation, remember the start, write the
    // content, fill from that start, then the closing line feeds.
    void block(const Task &task, std::vector<Task> &stack) {
        cmark_node *node = task.node;
        const int depth = task.depth;
        const cmark_node_type type = cmark_node_get_type(node);
        if (type == CMARK_NODE_PARAGRAPH) {
            // Has to run before `start` is taken, because it may rewrite blank lines at the end of
            // out_ and so shift offsets.
            begin_line(task);
            cmark_node *parent = cmark_node_parent(node);
            const bool quoted = is_type(parent, CMARK_NODE_BLOCK_QUOTE);
            // A quote's paragraph follows its marker without indentation.
            if (!quoted) indent(depth);
            const size_t start = out_.size();
            if (quoted) {
                quote_inlines(node);
            } else {
                render_inlines(node, debug_theme_);
            }
            fill(start, task.quote_prefix);
            if (quoted) {
                // Paragraphs in a quote follow each other line by line; only the quote's last
                // child is closed by a blank line.
                out_ += cmark_node_next(node) == nullptr ? "\n\n" : "\n";
            } else {
                // Inside a list the items stay close together; the blank line comes from the text
                // task pushed for the end of the list.
                out_ += is_type(parent, CMARK_NODE_LIST) || is_type(parent, CMARK_NODE_ITEM)
                            ? "\n"
                            : "\n\n";
            }
        } else if (type == CMARK_NODE_HEADING) {
            int level = cmark_node_get_heading_level(node);
            // Keeps the index into the theme's six headings in range.
            level = level < 1 ? 1 : level > 6 ? 6 : level;
            static constexpr std::string_view kHeadings[] = {
                "b intense_black on_white", "b white on_intense_black", "u b yellow"};
            begin_line(task);
            indent(depth);
            const size_t start = out_.size();
            const std::optional<std::string> *entry = theme_ ? &theme_->heading[level - 1] : nullptr;
            if (entry != nullptr && *entry) {
                style(**entry);
            } else {
                // Levels 4 to 6 share one built-in style, while a theme can set each of the six
                // apart.
                style(level <= 3 ? kHeadings[level - 1] : "b white");
            }
            render_inlines(node, false);
            // Comes before fill, so that the reset is part of the text being wrapped and belongs
            // to the last word.
            reset();
            fill(start, task.quote_prefix);
            out_ += "\n\n";
        } else if (type == CMARK_NODE_THEMATIC_BREAK) {
            begin_line(task);
            indent(depth);
            out_.append(40, '-');
            out_ += "\n\n";
        } else if (type == CMARK_NODE_BLOCK_QUOTE) {
            // Every line inside starts with the enclosing quotes' markers and
            // this one's, in the column of its first line; quotes nested
            // deeper than the cap add no more markers.
            Task inner{Task::Kind::block, nullptr, depth, {}, task.quote_prefix, 0};
            // The size is in bytes and includes the markers' colour sequences, so the number of
            // quotes that still add a marker depends on the marker. Past the cap the inner blocks
            // use the enclosing prefix unchanged.
            if (task.quote_prefix.size() < kMaxQuotePrefix) {
                std::string marker;
                std::swap(marker, out_);
                write_quote_marker(depth);
                std::swap(marker, out_);
                // At a line start the marker is not written here. It goes into the prefix, and
                // begin_line writes it with the first block inside.
                if (at_line_start()) {
                    mark_blank_lines(task);
                } else {
                    // After a list item's marker: the marker goes here.
                    const size_t column = line_columns(out_.size());
                    const size_t taken = display_columns(task.quote_prefix);
                    // Pads the prefix up to the column where the marker is placed, so that later
                    // lines have theirs underneath. If the list marker ends in column 2 and there
                    // is no outer prefix, two blanks are added.
                    inner.quote_prefix.append(column > taken ? column - taken : 0, ' ');
                    out_ += marker;
                }
                inner.quote_prefix += marker;
            }
            // Taken after the marker may have been written, so that blank lines before the quote
            // do not count as its own.
            inner.quote_start = out_.size();
            push_children(stack, node, depth, inner);
        } else if (type == CMARK_NODE_LIST) {
            // Pushed first and therefore popped last: the line feed that closes the list comes
            // after all items and everything nested in them.
            stack.push_back({Task::Kind::text, nullptr, 0, "\n", task.quote_prefix, task.quote_start});
            const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
            int start = cmark_node_get_list_start(node);
            // A list that starts at 0 is numbered from 1, as is one without a usable start.
            if (start < 2) start = 1;
            std::vector<cmark_node *> items;
            for (cmark_node *item = cmark_node_first_child(node); item != nullptr;
                 item = cmark_node_next(item)) {
                items.push_back(item);
            }
            // Goes backwards so that the first item ends up on top. Each item's block is pushed
            // before its marker, which makes the marker come off first.
            for (size_t i = items.size(); i-- > 0;) {
                stack.push_back({Task::Kind::block, items[i], depth + 1, {}, task.quote_prefix,
                                 task.quote_start});
                // The marker is built while out_ is swapped away, since the helpers write only to
                // out_ but the text must wait on the stack until its item's turn.
                std::string marker;
                std::swap(marker, out_);
                indent(depth);
                style(&Theme::list_marker, "b intense_red");
                // The sum is taken in long long, as a large start plus the index could exceed int.
                // A list starting at 3 gives its third item "5. ".
                out_ += ordered ? std::to_string(static_cast<long long>(start) +
                                                 static_cast<long long>(i)) + ". "
                                : std::string("* ");
                reset();
                if (is_task_item(items[i])) {
                    out_ += cmark_gfm_extensions_get_tasklist_item_checked(items[i]) ? "[x] "
                                                                                     : "[ ] ";
                }
                std::swap(marker, out_);
                stack.push_back({Task::Kind::text, nullptr, 0, std::move(marker), task.quote_prefix,
                                 task.quote_start});
            }
        } else if (type == CMARK_NODE_CODE_BLOCK) {
            begin_line(task);
            code_block(node, depth, task.quote_prefix);
        } else if (type == CMARK_NODE_HTML_BLOCK) {
            html_block(literal(node), depth, task);
        } else if (is_definition_list(node)) {
            // Raw HTML kept, so that hidden elements go as in any other HTML.
            html_block(definition_list_html(node, true), depth, task);
        } else if (type == CMARK_NODE_TABLE) {
            begin_line(task);
            const size_t start = out_.size();
            table(node, depth);
            // The table is not filled to the width, which would break its borders; its rows after
            // the first only get the quote markers.
            finish_block(start, task.quote_prefix, false);
        } else if (type == CMARK_NODE_FOOTNOTE_DEFINITION) {
            // Notes come last, numbered in the order of their first reference.
            push_children(stack, node, depth + 1, task);
            std::string marker;
            std::swap(marker, out_);
            indent(depth);
            style(&Theme::link_address, "cyan");
            // Counted as the definitions come off the stack, so the number depends on their order
            // in the tree and not on the label.
            out_ += "[" + std::to_string(++footnotes_) + "]";
            reset();
            out_ += ' ';
            std::swap(marker, out_);
            stack.push_back({Task::Kind::text, nullptr, 0, std::move(marker), task.quote_prefix,
                             task.quote_start});
        } else {
            // Covers list items and other containers: they write nothing themselves, and their
            // children keep the same depth and quote.
            push_children(stack, node, depth, task);
        }
    }

    // A quote's inlines in the quote-text style; soft breaks become
    // blanks when lines are filled to the width.
    void quote_inlines(cmark_node *paragraph) {
        // Done once for the paragraph and not for each child, because raw HTML that hides text can
        // open in one child and close in a later one.
        hidden_.reset();
        for (cmark_node *inline_node = cmark_node_first_child(paragraph); inline_node != nullptr;
             inline_node = cmark_node_next(inline_node)) {
            if (is_type(inline_node, CMARK_NODE_SOFTBREAK)) {
                // An unfilled line feed needs no marker here, as the caller's fill puts the prefix
                // behind it.
                if (!hidden_.enter(inline_node)) out_ += wrap_width() > 0 ? ' ' : '\n';
                continue;
            }
            // Set anew for each child, since the reset after the previous one ended the quote's
            // style.
            style(&Theme::quote_text, use_256_ ? "i 38;5;250" : "i white");
            render_inline_tree(inline_node, nullptr, false);
            reset();
        }
    }

    // ---- wrapping -------------------------------------------------------------

    size_t wrap_width() const {
        // 0 stands for no filling and is the result for null options and for a width of zero or
        // less.
        return options_ != nullptr && options_->terminal_width > 0
                   ? static_cast<size_t>(options_->terminal_width)
                   : 0;
    }

    // The columns the current line takes up to `end`.
    size_t line_columns(size_t end) const {
        // Searches from the character before `end`, so a line feed right there gives an empty line
        // and 0 columns. An `end` of 0 is handled apart, as the subtraction would wrap around.
        const size_t newline = out_.rfind('\n', end == 0 ? 0 : end - 1);
        const size_t start = newline == std::string::npos || end == 0 ? 0 : newline + 1;
        return display_columns(std::string_view(out_).substr(start, end - start));
    }

    // Fills the lines of the text written since `start` up to the terminal
    // width: breaks go at spaces, and in ideographic text between the
    // characters where Unicode's line breaking allows one, never inside a
    // word or an escape sequence; a line feed in the text (a hard break)
    // is kept. Each new
    // line gets `prefix` and then the styles open where it breaks. Text that
    // an image viewer drew is left as it is.
    void wrap_from(size_t start, const std::string &prefix) {
        // Text since `start` is taken out of the buffer and written back word by word. A word is
        // held in `word`, and the blanks before it in `spaces`, until its full width is known;
        // only then is it clear whether it goes on this line or the next.
        const size_t width = wrap_width();
        if (width == 0 || drew_image_since(start)) return;
        const std::string text = out_.substr(start);
        // Measured before the resize and from the start of the line, so a marker or indentation
        // before `start` counts towards the width.
        const size_t first_column = line_columns(start);
        const size_t prefix_columns = display_columns(prefix);
        out_.resize(start);
        std::string active;        // the SGR sequences in effect
        // A new line replays these styles and not `active`, because sequences inside the pending
        // word are part of the word and will be written with it.
        std::string word_active;   // ... where the pending word began
        std::string word, spaces;
        size_t column = first_column;
        // Equal to column as long as nothing is written on the line. flush_word uses it to leave a
        // word that is wider than the whole line where it is, instead of putting an empty line
        // before it.
        size_t line_min = first_column;  // the column of an empty line
        size_t word_columns = 0;
        char32_t previous = 0;  // the word's last character, and whether it is wide
        bool previous_wide = false;
        auto new_line = [&](const std::string &styles) {
            // Styles end before the line feed and start again after the prefix, so a background
            // colour neither runs to the screen's edge nor tints the quote markers.
            if (!styles.empty()) out_ += kReset;
            out_ += '\n';
            out_ += prefix;
            out_ += styles;
            column = line_min = prefix_columns;
        };
        auto flush_word = [&] {
            if (word.empty()) return;
            // With width 20 and column 15, one blank and a four-column word just fit; a
            // five-column word makes 21 and moves down. A word of escape sequences alone has no
            // columns and causes no break.
            if (word_columns > 0 && column > line_min &&
                column + spaces.size() + word_columns > width) {
                new_line(word_active);
            } else {
                out_ += spaces;
                column += spaces.size();
            }
            // Also reached after a break, which is how the blanks at the break disappear instead
            // of leading the new line.
            spaces.clear();
            out_ += word;
            column += word_columns;
            word.clear();
            word_columns = 0;
        };
        for (size_t i = 0; i < text.size();) {
            // Sequences join the pending word without adding to its columns, so a colour that
            // changes inside a word does not open a place to break.
            if (const size_t escape = escape_length(text, i)) {
                if (word.empty()) word_active = active;
                const std::string_view sequence = std::string_view(text).substr(i, escape);
                word += sequence;
                if (sequence == kReset) {
                    // Only the exact reset sequence clears the list. Others are appended in order,
                    // so replaying them gives the same state.
                    active.clear();
                } else if (active.size() < 4096) {
                    active += sequence;
                }
                i += escape;
                continue;
            }
            const char c = text[i];
            if (c == ' ') {
                // Only the first blank of a run finds a word to write; the others are just added
                // to `spaces`. The run is written with the next word, so blanks at the end of the
                // text are dropped.
                flush_word();
                spaces += ' ';
                previous = 0;
                ++i;
                continue;
            }
            if (c == '\n') {
                previous = 0;
                flush_word();
                // Blanks before a hard break are dropped, which has to happen before the new line
                // so that they do not move to it.
                spaces.clear();
                // Uses `active` and not word_active: the word is already written, so its sequences
                // are in effect.
                new_line(active);
                ++i;
                continue;
            }
            size_t length = 0;
            const char32_t code = decode_character(text, i, length);
            // A byte from 0x80 up with length 1 is one that starts no complete character. It takes
            // one column, as in display_columns, and is not looked up as if it were a code point.
            const size_t columns =
                length == 1 && code >= 0x80 ? 1 : static_cast<size_t>(character_columns(code));
            // Only pairs with a wide character (ideographs, kana, Hangul)
            // are looked up, so that other text never loads the tables.
            if (!word.empty() && previous != 0 && (previous_wide || columns == 2) &&
                unicode::may_break_between(previous, code)) {
                flush_word();
            }
            if (word.empty()) word_active = active;
            word.append(text, i, length);
            word_columns += columns;
            previous = code;
            previous_wide = columns == 2;
            i += length;
        }
        flush_word();
    }

    // Compares offsets in out_, so `start` must have been taken in the same buffer the image was
    // drawn into.
    bool drew_image_since(size_t start) const { return drawn_image_at_ != std::string::npos && drawn_image_at_ >= start; }

    // ---- code blocks --------------------------------------------------------

    bool highlighted(std::string_view code, std::string_view info) {
        // Returns false for every case in which the highlighter gives nothing usable, having
        // written nothing, and code_block then falls back to its own form. On success the output
        // ends with a line end and a blank line.
        const char *tool = options_ != nullptr ? options_->code_highlighter : nullptr;
        const std::string_view name = view_or_empty(tool);
        // Past this check options_ cannot be null, since a null one leaves `tool` null and so
        // without a known name.
        if ((name != "pygments" && name != "skylighting") || code.empty()) return false;
        size_t end = 0;
        while (end < info.size() && !is_c_space(info[end])) ++end;
        // For the info string `python title=x` this is "python". A word that is not a plain name
        // counts as no language, and the tool is started without one.
        std::string_view language = info.substr(0, std::min(end, kMaxLanguage));
        if (!is_language_name(language)) language = {};
        const std::string_view theme = view_or_empty(options_->code_highlight_theme);
        std::vector<std::string> argv;
        if (name == "pygments") {
            argv.emplace_back("pygmentize");
            if (language.empty()) {
                // Asks pygmentize to guess the language from the code.
                argv.emplace_back("-g");
            } else {
                argv.insert(argv.end(), {"-l", std::string(language)});
            }
            argv.insert(argv.end(),
                        {"-f", use_256_ ? "terminal256" : "terminal", "-O",
                         "style=" + (theme.empty() ? std::string(use_256_ ? "paraiso-dark" : "pastie")
                                                   : std::string(theme))});
        } else {
            argv.emplace_back("skylighting");
            if (!language.empty()) argv.insert(argv.end(), {"--syntax", std::string(language)});
            argv.emplace_back(use_256_ ? "--color-level=256" : "--color-level=16");
            if (!theme.empty()) argv.insert(argv.end(), {"--style", std::string(theme)});
            argv.insert(argv.end(), {"-f", "ansi"});
        }
        // Joined only for the length limit and the debug line. The child gets the separate
        // arguments, so blanks in a theme name do not split it.
        std::string command_line;
        for (const std::string &argument : argv) {
            if (!command_line.empty()) command_line += ' ';
            command_line += argument;
        }
        if (command_line.size() > kMaxCommandLine) return false;
        if (debug_terminal_) {
            std::fprintf(stderr, "[DRUVO_DEBUG_TERMINAL] highlight: %s\n", command_line.c_str());
        }
        ChildRequest request;
        request.argv = std::move(argv);
        // The code goes in as the child's input and not as an argument, so the command-line limit
        // does not apply to it.
        request.input = code;
        const ChildResult result = run_child_process(request);
        if (!result.succeeded()) return false;
        out_ += result.output;
        // Adds the line end only when the tool left it out, so the blank line below comes out the
        // same in both cases.
        if (result.output.empty() || result.output.back() != '\n') out_ += '\n';
        out_ += '\n';
        return true;
    }

    // Every line of the code starts with the quotes' markers and the
    // block's indentation, as its first does.
    void code_block(cmark_node *node, int depth, const std::string &quote_prefix) {
        const std::string_view code = literal(node);
        const std::string_view info = view_or_empty(cmark_node_get_fence_info(node));
        // What later lines begin with. The first line has its quote prefix from begin_line
        // already, which is why only the blanks of `lead` are written before it.
        std::string lead = quote_prefix;
        lead.append(static_cast<size_t>(std::min(depth, kMaxIndentLevels)) * 2, ' ');
        const size_t start = out_.size();
        if (highlighted(code, info)) {
            if (!lead.empty()) {
                // The highlighter's text, its closing blank line left bare.
                out_.insert(start, lead.substr(quote_prefix.size()));
                out_.resize(out_.size() - 1);
                finish_block(start, lead, false);
                out_ += '\n';
            }
            return;
        }
        indent(depth);
        // Kept as a string because it is written once at the start and again on every line when
        // there is a lead.
        std::string code_style;
        std::swap(code_style, out_);
        style(&Theme::code_block, "white on_black");
        std::swap(code_style, out_);
        out_ += code_style;
        out_ += "```";
        append_clean(out_, info);
        // Marks where the text after the info string begins. Its first character is the line feed,
        // so that one gets the lead as well and the code's first line is indented like the rest.
        const size_t body = out_.size();
        out_ += '\n';
        append_clean(out_, code);
        // The code's own last line feed ends its last line.
        if (!code.ends_with('\n')) out_ += '\n';
        out_ += "```";
        if (!lead.empty()) {
            // The style stops before each line feed, so that the markers
            // keep their own, and starts again after the lead.
            const std::string text = out_.substr(body);
            out_.resize(body);
            for (const char c : text) {
                if (c != '\n') {
                    out_ += c;
                    continue;
                }
                out_ += kReset;
                out_ += '\n';
                out_ += lead;
                out_ += code_style;
            }
        }
        // With an empty lead the style runs on unbroken from the opening fence to here.
        reset();
        out_ += "\n\n";
    }

    // ---- HTML blocks --------------------------------------------------------

    // The block's text filled to the width, its lines inside quotes
    // starting with their markers.
    void html_block(std::string_view html, int depth, const Task &task) {
        begin_line(task);
        const size_t start = out_.size();
        // These are plain substring searches, tried in order: a block with both a bare <dt> and
        // the word "callout" is treated as a definition list.
        if (contains(html, "<dl>") || contains(html, "<dt>") || contains(html, "<dd>")) {
            // Fills each term and definition itself, so it must not go through finish_block, which
            // would wrap and prefix the lines a second time.
            definition_list(html, depth, task.quote_prefix);
            return;
        }
        if (contains(html, "callout")) {
            callout(html, depth);
        } else {
            plain_html(html);
        }
        finish_block(start, task.quote_prefix, true);
    }

    // Terms and definitions each filled on their own, a definition's
    // lines under its first.
    void definition_list(std::string_view html, int depth, const std::string &quote_prefix) {
        for (const HtmlParagraph &paragraph : html_block_paragraphs(html)) {
            if (paragraph.part == DefinitionPart::definition) {
                if (at_line_start()) out_ += quote_prefix;
                // One level deeper than the block. With depth 1 the definition starts behind four
                // blanks.
                out_.append(static_cast<size_t>(std::min(depth, kMaxIndentLevels) + 1) * 2, ' ');
            } else {
                // A term, unlike a definition, is preceded by a line feed, which sets it off from
                // the definition before it.
                out_ += '\n';
                out_ += quote_prefix;
            }
            const size_t start = out_.size();
            std::string text = paragraph.text;
            // fill keeps line feeds as hard breaks, so those from the source have to go first if
            // the paragraph is to be filled as one.
            std::replace(text.begin(), text.end(), '\n', ' ');
            append_clean(out_, text);
            fill(start, quote_prefix);
            out_ += '\n';
        }
        out_ += '\n';
    }

    void callout(std::string_view html, int depth) {
        // Writes up to three pieces: the kind in brackets, the title behind it and the content on
        // a line of its own. Each piece may be missing from the HTML and is then left out.
        std::string_view type;
        for (size_t at = html.find("callout-"); at != std::string_view::npos;
             at = html.find("callout-", at + 1)) {
            // 8 is the length of "callout-". For class="callout callout-note" the word found is
            // "note".
            size_t end = at + 8;
            while (end < html.size() && !is_c_space(html[end]) && html[end] != '"' &&
                   html[end] != '>') {
                ++end;
            }
            const std::string_view word = html.substr(at + 8, end - at - 8);
            // "callout-title" and "callout-content" name parts of the callout and not its kind, so
            // the search goes on behind them.
            if (!word.empty() && word != "title" && word != "content") {
                type = word;
                break;
            }
        }
        if (!type.empty()) {
            indent(depth);
            style("b yellow");
            out_ += '[';
            append_clean(out_, type);
            out_ += ']';
            reset();
        }
        size_t title_start = std::string_view::npos;
        std::string_view title_close;  // the title element's closing tag
        // A <summary> is preferred as the title, and 9 is its length. Otherwise the title starts
        // behind the tag that carries the callout-title class.
        if (const size_t summary = html.find("<summary>"); summary != std::string_view::npos) {
            title_start = summary + 9;
            title_close = "</summary>";
        } else if (const size_t title = html.find("callout-title"); title != std::string_view::npos) {
            const size_t close = html.find('>', title);
            if (close != std::string_view::npos) title_start = close + 1;
            title_close = "</div>";
        }
        if (title_start != std::string_view::npos) {
            // Without a closing tag the title runs to the end of the block.
            const size_t title_end = html.find(title_close, title_start);
            if (!type.empty()) out_ += ' ';
            append_clean(out_, html_line_text(html.substr(
                                   title_start, title_end == std::string_view::npos
                                                    ? std::string_view::npos
                                                    : title_end - title_start)));
            out_ += '\n';
        } else if (!type.empty()) {
            out_ += '\n';
        }
        if (const size_t content = html.find("callout-content"); content != std::string_view::npos) {
            const size_t close = html.find('>', content);
            if (close != std::string_view::npos) {
                size_t end = html.find("</div>", close);
                // A callout built on <details> may close its content with that element; with
                // neither closing tag the rest of the block is taken.
                if (end == std::string_view::npos) end = html.find("</details>", close);
                append_clean(out_, html_line_text(html.substr(
                                       close + 1, end == std::string_view::npos
                                                      ? std::string_view::npos
                                                      : end - close - 1)));
            }
        }
        out_ += "\n\n";
    }

    // The text the block shows, a paragraph for each of its blocks.
    void plain_html(std::string_view html) {
        for (const HtmlParagraph &paragraph : html_block_paragraphs(html)) {
            // The text keeps its line feeds, and finish_block later treats them as hard breaks
            // when it fills the lines.
            append_clean(out_, paragraph.text);
            out_ += "\n\n";
        }
    }

    // ---- tables -------------------------------------------------------------

    struct Slot {
        // Set only in the slot where a cell begins, as are the spans, the width and the rendered
        // text. A null cell means covered or empty.
        cmark_node *cell = nullptr;
        int row_span = 1;
        int column_span = 1;
        size_t width = 0;       // the columns its text takes on the screen
        std::string rendered;  // its text as written
        // True for a cell's top left slot, the one place from which it is measured and written.
        bool origin = false;
        // True for every slot a cell covers, its first one included. Placement skips these slots.
        bool filled = false;
    };

    // A cell's inlines as they will be written, bold in the header row.
    std::string rendered_cell(cmark_node *cell, bool header) {
        std::string text;
        // Lets render_inlines write into the local string while out_ is set aside. The cell is
        // rendered before its place in the output is known, because the column widths depend on
        // all the cells.
        std::swap(text, out_);
        if (header) style("b");
        render_inlines(cell, false);
        if (header) reset();
        std::swap(text, out_);
        // A tab would move the cursor by as much as the terminal likes.
        std::replace(text.begin(), text.end(), '\t', ' ');
        return text;
    }

    void table_line(int depth, const std::vector<size_t> &drawn, std::string_view left,
                    std::string_view middle, std::string_view right, std::string_view end) {
        // Used for the top, the inner and the bottom lines, which differ only in their corner and
        // crossing characters and in the line feeds after them. Crossings are drawn at every
        // column, also where a cell spans several.
        indent(depth);
        style(&Theme::table_border, use_256_ ? "38;5;250" : "white");
        out_ += left;
        for (size_t column = 0; column < drawn.size(); ++column) {
            if (column > 0) out_ += middle;
            for (size_t i = 0; i < drawn[column]; ++i) out_ += "\xE2\x94\x80";
        }
        out_ += right;
        reset();
        out_ += end;
    }

    void border_bar() {
        style(&Theme::table_border, use_256_ ? "38;5;250" : "white");
        out_ += "\xE2\x94\x82";
        reset();
    }

    void table(cmark_node *table_node, int depth) {
        // Returns without output, as for a table with no rows or columns; finish_block then finds
        // nothing to change.
        if (contains(node_attributes(table_node), "data-remove")) return;
        std::vector<cmark_node *> rows;
        size_t columns = 0;
        for (cmark_node *row = cmark_node_first_child(table_node); row != nullptr;
             row = cmark_node_next(row)) {
            if (!is_type(row, CMARK_NODE_TABLE_ROW) || contains(node_attributes(row), "data-remove")) {
                continue;
            }
            rows.push_back(row);
            // Each row's width is the sum of its column spans, and the widest row sets the grid.
            // Spans of 2, 1 and 1 make four columns.
            size_t sum = 0;
            for (cmark_node *cell = cmark_node_first_child(row); cell != nullptr;
                 cell = cmark_node_next(cell)) {
                if (!contains(node_attributes(cell), "data-remove")) {
                    sum += static_cast<size_t>(span_value(node_attributes(cell), "colspan"));
                }
            }
            columns = std::max(columns, sum);
        }
        if (rows.empty() || columns == 0) return;
        // With 100000 rows, 2^23 slots leave 83 columns for each. The lower bound of 1 keeps a
        // table with a huge number of rows from ending up with no columns.
        columns = std::min(columns, std::max<size_t>(kMaxGridSlots / rows.size(), 1));

        std::vector<std::vector<Slot>> grid(rows.size(), std::vector<Slot>(columns));
        for (size_t r = 0; r < rows.size(); ++r) {
            size_t next = 0;
            for (cmark_node *cell = cmark_node_first_child(rows[r]); cell != nullptr;
                 cell = cmark_node_next(cell)) {
                const std::string_view attributes = node_attributes(cell);
                if (contains(attributes, "data-remove")) continue;
                while (next < columns && grid[r][next].filled) ++next;
                // No free slot is left, so this cell and those after it in the row are not drawn.
                // Cells lost to the column limit end here too.
                if (next >= columns) break;
                Slot &origin = grid[r][next];
                origin.cell = cell;
                origin.origin = true;
                origin.row_span = span_value(attributes, "rowspan");
                origin.column_span = span_value(attributes, "colspan");
                // Row 0 counts as the header. Rendering once here and keeping the text means the
                // measured width and the written text cannot differ.
                origin.rendered = rendered_cell(cell, r == 0);
                origin.width = display_columns(origin.rendered);
                // Marks the covered slots, cut to the grid. A cell with rowspan 2 in the first
                // column also fills the slot below, so the next row's first cell goes into the
                // second column.
                for (size_t dr = 0; dr < static_cast<size_t>(origin.row_span) && r + dr < rows.size(); ++dr) {
                    for (size_t dc = 0; dc < static_cast<size_t>(origin.column_span) && next + dc < columns;
                         ++dc) {
                        grid[r + dr][next + dc].filled = true;
                    }
                }
            }
        }

        std::vector<size_t> widths(columns, 0);
        size_t last = 0;
        bool any = false;
        for (const auto &row : grid) {
            for (size_t c = 0; c < columns; ++c) {
                if (row[c].filled) {
                    last = std::max(last, c);
                    any = true;
                }
                if (!row[c].origin) continue;
                const size_t span = static_cast<size_t>(row[c].column_span);
                // Spreads a wide cell over its columns, rounded up: ten columns of text over a
                // span of 3 ask for 4 in each.
                const size_t share = span > 1 ? (row[c].width + span - 1) / span : row[c].width;
                for (size_t k = 0; k < span && c + k < columns; ++k) {
                    widths[c + k] = std::max(widths[c + k], share);
                }
            }
        }
        if (!any) return;
        // Cuts columns to the right of the last one a cell covers. From here on widths.size(), and
        // not `columns`, is the number of columns.
        widths.resize(last + 1);
        std::vector<size_t> drawn(widths.size());
        // The border's length over a column: the text width plus a blank on each side, with a text
        // width of at least 1. table_row has to use the same minimum, or bars and borders would
        // not line up.
        for (size_t c = 0; c < widths.size(); ++c) drawn[c] = widths[c] < 2 ? 3 : widths[c] + 2;

        // A column's alignment: its header cell's, else the delimiter row's.
        std::vector<Alignment> aligned(widths.size(), Alignment::none);
        const uint8_t *delimiters = cmark_gfm_extensions_get_table_alignments(table_node);
        const size_t delimiter_count = cmark_gfm_extensions_get_table_columns(table_node);
        for (size_t c = 0; c < widths.size(); ++c) {
            // Only the first column of a spanning header cell has its origin here; the other
            // columns it covers take the delimiter row's alignment.
            if (grid[0][c].origin) aligned[c] = alignment_of(node_attributes(grid[0][c].cell));
            if (aligned[c] == Alignment::none && delimiters != nullptr && c < delimiter_count) {
                const uint8_t mark = delimiters[c];
                aligned[c] = mark == 'c'   ? Alignment::centre
                             : mark == 'r' ? Alignment::right
                             : mark == 'l' ? Alignment::left
                                           : Alignment::none;
            }
        }

        table_line(depth, drawn, "\xE2\x94\x8C", "\xE2\x94\xAC", "\xE2\x94\x90", "\n");
        for (size_t r = 0; r < rows.size(); ++r) {
            // A row of "=" cells becomes a border line, and its text is not written, though it did
            // count towards the widths.
            if (is_rule_row(rows[r])) {
                table_line(depth, drawn, "\xE2\x94\x9C", "\xE2\x94\xBC", "\xE2\x94\xA4", "\n");
            } else {
                table_row(depth, grid[r], widths, drawn, aligned);
            }
            if (r == 0) table_line(depth, drawn, "\xE2\x94\x9C", "\xE2\x94\xBC", "\xE2\x94\xA4", "\n");
        }
        table_line(depth, drawn, "\xE2\x94\x94", "\xE2\x94\xB4", "\xE2\x94\x98", "\n\n");
    }

    void table_row(int depth, const std::vector<Slot> &row, const std::vector<size_t> &widths,
                   const std::vector<size_t> &drawn, const std::vector<Alignment> &aligned) {
        indent(depth);
        border_bar();
        for (size_t c = 0; c < widths.size();) {
            const Slot &slot = row[c];
            // A slot covered by a cell from a row above, or one no cell reached, is left blank but
            // keeps its bar, so the row stays as wide as the borders.
            if (!slot.origin) {
                out_.append(drawn[c], ' ');
                border_bar();
                ++c;
                continue;
            }
            // Cut to the drawn columns, as the placement was. Since `c` then moves on by this
            // number, a larger one would run past the end of widths.
            const size_t span = std::min(static_cast<size_t>(slot.column_span), widths.size() - c);
            // Each border a cell spans gives it three more columns: the bar and a blank on either
            // side. Widths 4 and 5 under one cell leave 3 + 4 + 5 = 12 columns of text.
            size_t available = 3 * (span - 1);
            for (size_t k = 0; k < span; ++k) available += std::max<size_t>(widths[c + k], 1);
            const size_t rest = available > slot.width ? available - slot.width : 0;
            Alignment alignment = alignment_of(node_attributes(slot.cell));
            // The cell's own alignment comes first, then the column's. If both are none, the text
            // ends up at the left.
            if (alignment == Alignment::none) alignment = aligned[c];
            size_t before = 1;
            size_t after = rest + 1;
            if (alignment == Alignment::right) {
                before = rest + 1;
                after = 1;
            } else if (alignment == Alignment::centre) {
                before = rest / 2 + 1;
                // The odd blank goes to the right: a rest of 5 gives 3 before and 4 after, each
                // with its one blank of padding.
                after = rest - rest / 2 + 1;
            }
            out_.append(before, ' ');
            out_ += slot.rendered;
            out_.append(after, ' ');
            border_bar();
            c += span;
        }
        out_ += '\n';
    }

    // ---- inlines ------------------------------------------------------------

    void render_inlines(cmark_node *container, bool debug) {
        // Hidden elements do not reach from one container into the next, so each starts afresh.
        // Callers that walk children one by one use render_inline_tree directly to keep this state
        // between them.
        hidden_.reset();
        render_inline_tree(container, container, debug);
    }

    // Walks `root`'s tree; `skipped` (the container) writes nothing itself.
    void render_inline_tree(cmark_node *root, cmark_node *skipped, bool debug) {
        cmark_iter *iter = cmark_iter_new(root);
        // Frees the iterator through `owner`, because the writing below can throw when memory runs
        // out.
        if (iter == nullptr) throw std::bad_alloc();
        struct IterFree {
            cmark_iter *iter;
            ~IterFree() { cmark_iter_free(iter); }
        } owner{iter};
        cmark_node *drawn_image = nullptr;
        for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
            cmark_node *node = cmark_iter_get_node(iter);
            if (node == skipped) continue;
            if (event == CMARK_EVENT_ENTER) {
                // Reports only the container's direct children, and does so before the hidden
                // check, so hidden ones are listed as well.
                if (debug && cmark_node_parent(node) == skipped) debug_inline(node);
                if (hidden_.enter(node)) continue;
                if (enter_inline(node)) {
                    // Goes straight to the end of a node that is already drawn whole, so that its
                    // children, an image's alternative text for one, are not written after it.
                    cmark_iter_reset(iter, node, CMARK_EVENT_EXIT);
                    drawn_image = node;
                }
            } else if (!hidden_.leave(node) && node != drawn_image) {
                // Ends the style that enter_inline opened for emphasis, strong text, links and
                // images. Leaf nodes have no exit event in cmark, so those with a style reset it
                // right after their text.
                exit_inline(node);
            }
        }
    }

    void debug_inline(cmark_node *node) {
        std::string text;
        // Goes through append_clean like the document's own text, since this too ends up on a
        // terminal.
        append_clean(text, literal(node));
        std::string attributes;
        append_clean(attributes, node_attributes(node));
        std::fprintf(stderr, "[DRUVO_DEBUG_THEME] inline node type=%d literal='%s' attrs='%s'\n",
                     static_cast<int>(cmark_node_get_type(node)), text.c_str(), attributes.c_str());
    }

    void text(cmark_node *node) {
        const bool styled = span_class_style(node);
        std::string content(hidden_.text(node));
        if (options_ != nullptr && options_->emoji) {
            CString replaced(druvo_replace_emoji_text(content.c_str()));
            // A null result leaves the text as it was.
            if (replaced) content = replaced.get();
        }
        // Must come after the emoji step's replacement of `content`, which would otherwise drop
        // the change, and before the text is appended.
        replace_all(content, "DRUVOLTLT", "<<");
        append_clean(out_, content);
        if (styled) reset();
    }

    void html_inline(std::string_view html) {
        // The sixth character has to end the tag's name, so that a longer name beginning with
        // "span" is not taken for it.
        if (html.starts_with("<span") && html.size() > 5 && (html[5] == '>' || html[5] == ' ')) {
            if (const std::string *span = span_style(theme_.get(), html)) {
                if (open_spans_ < kMaxOpenSpans) ++open_spans_;
                style(*span);
            }
        } else if (html.starts_with("</span")) {
            if (open_spans_ > 0) --open_spans_;
            reset();
        } else if (is_line_break_tag(html)) {
            line_break();
        } else {
            // Other tags show only the text they hold, if there is any.
            append_clean(out_, html_line_text(html));
        }
    }

    // When lines are filled a bare line feed is enough, as wrap_from keeps it and would drop the
    // blanks before it. Otherwise the two blanks are written out.
    void line_break() { out_ += wrap_width() > 0 ? "\n" : "  \n"; }

    // TeX as written; display math on lines of its own.
    void math(cmark_node *node, const MathContent &content) {
        const std::string_view tex =
            content.display ? trim_c_space(content.tex) : std::string_view(content.tex);
        // Opens a new line only when something stands before the formula in its paragraph, so a
        // formula at the start stays on the line its prefix or indentation began.
        if (content.display && !out_.empty() && out_.back() != '\n' &&
            cmark_node_previous(node) != nullptr) {
            out_ += '\n';
        }
        std::string flat;
        flat.reserve(tex.size());
        // Inline formulas lose their line feeds, so they stay in the flow of the line; display
        // formulas keep them. A carriage return becomes a blank in both.
        for (const char c : tex) flat += c == '\r' || (c == '\n' && !content.display) ? ' ' : c;
        append_clean(out_, flat);
        if (content.display && cmark_node_next(node) != nullptr) out_ += '\n';
    }

    // True when the node was drawn whole (an image shown by the viewer, math).
    bool enter_inline(cmark_node *node) {
        const cmark_node_type type = cmark_node_get_type(node);
        if (type == CMARK_NODE_CUSTOM_INLINE) {
            // A custom inline that is not math writes nothing itself, and its children are walked
            // as usual.
            if (const std::optional<MathContent> content = math_of(node)) {
                math(node, *content);
                return true;
            }
        } else if (type == CMARK_NODE_TEXT) {
            text(node);
        } else if (type == CMARK_NODE_SOFTBREAK) {
            // Filled lines take their breaks where the width says.
            out_ += wrap_width() > 0 ? ' ' : '\n';
        } else if (type == CMARK_NODE_LINEBREAK) {
            line_break();
        } else if (type == CMARK_NODE_CODE) {
            // The span's class style takes the place of the code style, while for emphasis and
            // strong text below it is written in addition to "i" or "b".
            if (!span_class_style(node)) style(&Theme::code_span, "b white on_intense_black");
            append_clean(out_, literal(node));
            reset();
        } else if (type == CMARK_NODE_HTML_INLINE) {
            html_inline(literal(node));
        } else if (type == CMARK_NODE_FOOTNOTE_REFERENCE) {
            style(&Theme::link_address, "cyan");
            out_ += '[';
            append_clean(out_, literal(node));
            out_ += ']';
            reset();
        } else if (type == CMARK_NODE_EMPH) {
            span_class_style(node);
            style("i");
        } else if (type == CMARK_NODE_STRONG) {
            span_class_style(node);
            style("b");
        } else if (type == CMARK_NODE_LINK) {
            if (!span_class_style(node)) style(&Theme::link_text, "u b blue");
        } else if (type == CMARK_NODE_IMAGE) {
            // Taken before drawing, so drawn_image_at_ is where the drawing begins and any fill
            // that starts at or before it leaves the text alone.
            const size_t before = out_.size();
            if (draw_image(out_, images_, view_or_empty(cmark_node_get_url(node)),
                           view_or_empty(cmark_node_get_title(node)), alt_text(node), options_,
                           theme_.get())) {
                drawn_image_at_ = before;
                return true;
            }
            // An image that was not drawn is shown like a link: its alternative text comes from
            // the walk over its children, and exit_inline adds the address.
            if (!span_class_style(node)) style(&Theme::link_text, "u b blue");
        }
        return false;
    }

    void exit_inline(cmark_node *node) {
        const cmark_node_type type = cmark_node_get_type(node);
        if (type == CMARK_NODE_EMPH || type == CMARK_NODE_STRONG) {
            reset();
        } else if (type == CMARK_NODE_LINK || type == CMARK_NODE_IMAGE) {
            reset();
            const std::string_view url = view_or_empty(cmark_node_get_url(node));
            // An empty address gets no brackets. The link text's style is reset first, so that its
            // underline does not run into them.
            if (!url.empty()) {
                out_ += ' ';
                style(&Theme::link_address, "cyan");
                out_ += '(';
                append_clean(out_, url);
                out_ += ')';
                reset();
            }
        }
    }

    static std::string alt_text(cmark_node *image) {
        std::string alt(literal(image));
        if (alt.empty()) {
            // Only direct text children count; words inside emphasis or a nested link are left
            // out.
            for (cmark_node *child = cmark_node_first_child(image); child != nullptr;
                 child = cmark_node_next(child)) {
                if (is_type(child, CMARK_NODE_TEXT)) alt += literal(child);
            }
        }
        if (alt.size() > kMaxAlt) alt.resize(kMaxAlt);
        return alt;
    }

    // Borrowed from the caller and possibly null, hence the checks before each use.
    const druvo_options *options_;
    bool use_256_;
    bool debug_terminal_;
    bool debug_theme_;
    ImageSettings images_;
    // Null when no theme could be loaded; the built-in styles then apply.
    std::unique_ptr<Theme> theme_;
    HiddenInlineHtml hidden_;  // raw HTML of the inlines being written
    size_t open_spans_ = 0;  // styles of open spans remembered, at most 16
    // An offset into the buffer in use while drawing; the largest value of size_t stands for no
    // image so far.
    size_t drawn_image_at_ = std::string::npos;
    int footnotes_ = 0;  // notes written  // where a viewer's drawing last began
    // Everything written so far. It is also read back, to find line starts, columns and blank
    // lines, so text must be appended in its final order.
    std::string out_;
};

}  // namespace
}  // namespace druvo::terminal

extern "C" {

char *druvo_cmark_to_terminal(cmark_node *document, const druvo_options *options, bool use_256) {
    // A null node or one that is not a document root gives null, before any environment or theme
    // is read.
    if (document == nullptr || cmark_node_get_type(document) != CMARK_NODE_DOCUMENT) return nullptr;
    try {
        const std::string output = druvo::terminal::Writer(options, use_256).run(document);
        {
            // Stored once rendering is complete, so a call that fails while rendering leaves the
            // earlier length in place.
            std::lock_guard<std::mutex> lock(druvo::terminal::last_length_lock);
            druvo::terminal::last_length = output.size();
        }
        return druvo::copy_to_c_string(output);
    } catch (const std::bad_alloc &) {
        // Exceptions must not pass into C callers, so running out of memory is reported as null,
        // the same as a wrong root.
        return nullptr;
    }
}

size_t druvo_terminal_output_length(void) {
    // Gives the size in bytes from the call that stored it last, in whatever thread, and 0 before
    // the first. With several threads rendering it need not belong to the caller's own text.
    std::lock_guard<std::mutex> lock(druvo::terminal::last_length_lock);
    return druvo::terminal::last_length;
}

}  // extern "C"
