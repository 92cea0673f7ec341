// Quarto shortcodes: `{{< name args >}}` and `{{% name args %}}`. The page
// break and include shortcodes become the engine's own syntax for them; the
// keyboard shortcode becomes a pair of marked tags around the keys, which a
// tree pass turns into a <kbd> element (the keys alone for other writers).
// Any other shortcode is left as written (with a warning when asked), so
// that a document meant for Quarto still shows what it says. Shortcodes in
// code (blocks, spans, math) are samples and stay. "{{{< name >}}}" is the
// escape that shows a shortcode as written: it becomes "{{< name >}}".
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "passes/block_extensions.h"
#include "passes/source/includes.h"
#include "passes/source/page_break.h"
#include "base/ascii.h"
#include "base/c_string.h"
#include "base/pass_result.h"
#include "base/skip_regions.h"
#include "base/text_edit.h"
#include "pipeline/parse_memory.h"

namespace druvo {

namespace {

// The tags the keyboard shortcode leaves around its keys; the attribute
// tells them from the document's own <kbd> tags.
constexpr std::string_view kKeysOpen = "<kbd data-druvo-keys>";
constexpr std::string_view kKeysClose = "</kbd>";

constexpr size_t npos = std::string_view::npos;
constexpr size_t kNameLimit = 127;
constexpr size_t kArgumentsLimit = 1023;
constexpr size_t kPathLimit = 1023;

struct Shortcode {
    std::string_view name;
    std::string_view arguments;  // trimmed
    size_t end = npos;           // past the closing "}}"
};

// The include's path: the first argument, quoted or up to white space,
// without one pair of enclosing quotes.
std::string_view include_path(std::string_view arguments) {
    std::string_view path;
    if (!arguments.empty() && (arguments.front() == '"' || arguments.front() == '\'')) {
        const size_t quote = arguments.find(arguments.front(), 1);
        path = arguments.substr(0, quote == npos ? npos : quote + 1);
    } else {
        size_t end = 0;
        while (end < arguments.size() && !is_c_space(arguments[end])) ++end;
        path = arguments.substr(0, end);
    }
    path = trim_c_space(path.substr(0, kPathLimit));
    if (path.size() >= 2 && (path.front() == '"' || path.front() == '\'') &&
        path.back() == path.front()) {
        path = path.substr(1, path.size() - 2);
    }
    return path;
}

// The keys as Markdown that reads back as exactly their text: punctuation
// that could start emphasis, code, a tag or a link is escaped, and so is a
// repeated "-", "." or "+" (no typographic dash or ellipsis, no insert);
// line breaks become spaces. The plain "Shift-Ctrl-P" stays one text.
std::string escaped_keys(std::string_view keys) {
    constexpr std::string_view plain = "-.,/;?()%+";
    std::string out;
    out.reserve(keys.size() * 2);
    char previous = 0;
    for (char c : keys) {
        if (c == '\n' || c == '\r') c = ' ';
        const bool repeated = c == previous && (c == '-' || c == '.' || c == '+');
        if (is_ascii_punctuation(c) && (plain.find(c) == std::string_view::npos || repeated)) {
            out += '\\';
        }
        out += c;
        previous = c;
    }
    return out;
}

// The next closing ">}}" or "%}}". Shortcodes are read in text order, so
// the last answer serves every start before it: a text full of unclosed
// "{{<" is still read once.
class CloserSearch {
public:
    size_t find(std::string_view text, std::string_view close, size_t from) {
        if (searched_ && from <= found_) return found_;
        searched_ = true;
        found_ = find_text(text, close, from);
        return found_;
    }

private:
    bool searched_ = false;
    size_t found_ = npos;
};

class Shortcodes {
public:
    Shortcodes(std::string_view text, bool verbose, bool unsafe, bool includes)
        : text_(text),
          edit_(text),
          code_(text),
          verbose_(verbose),
          unsafe_(unsafe),
          includes_(includes) {}

    PassResult run() {
        for (size_t at = find_text(text_, "{{"); at != npos; at = find_text(text_, "{{", at)) {
            if (const size_t end = code_.code_end(at); end != npos) {
                at = end;
                continue;
            }
            if (const size_t end = escaped_end(at); end != npos) {
                // The escape's outer braces go; the shortcode stays as written.
                edit_.replace(at, at + 1, "");
                edit_.replace(end - 1, end, "");
                at = end;
                continue;
            }
            const Shortcode shortcode = shortcode_at(at);
            if (shortcode.end == npos) {
                ++at;
                continue;
            }
            replace(at, shortcode);
            at = shortcode.end;
        }
        return edit_.finish();
    }

private:
    // At "{{{<" or "{{{%": past the "}" after the shortcode inside, or npos
    // when this is no escaped shortcode.
    size_t escaped_end(size_t at) {
        if (at + 3 >= text_.size() || text_[at + 2] != '{') return npos;
        if (text_[at + 3] != '<' && text_[at + 3] != '%') return npos;
        const Shortcode inner = shortcode_at(at + 1);
        if (inner.end == npos || inner.end >= text_.size() || text_[inner.end] != '}') return npos;
        return inner.end + 1;
    }

    // The shortcode whose "{{" is at `at`, if one is; `end` stays npos
    // otherwise.
    Shortcode shortcode_at(size_t at) {
        const std::string_view text = text_;
        Shortcode found;
        size_t i = at + 2;
        if (i >= text.size() || (text[i] != '<' && text[i] != '%')) return found;
        const bool angle = text[i] == '<';
        const std::string_view close = angle ? ">}}" : "%}}";
        ++i;
        while (i < text.size() && is_c_space(text[i])) ++i;
        const size_t name_start = i;
        const size_t name_limit = std::min(text.size(), name_start + kNameLimit + 1);
        while (i < name_limit && !is_c_space(text[i]) && text[i] != close.front()) ++i;
        const size_t name_length = i - name_start;
        if (name_length == 0 || name_length > kNameLimit || i == text.size()) return found;
        const size_t arguments_end = (angle ? angle_closer_ : percent_closer_).find(text, close, i);
        if (arguments_end == npos || arguments_end - i > kArgumentsLimit) return found;
        if (text[i] == close.front() && arguments_end != i) return found;
        found.name = text.substr(name_start, name_length);
        found.arguments = trim_c_space(text.substr(i, arguments_end - i));
        found.end = arguments_end + close.size();
        return found;
    }

    void replace(size_t at, const Shortcode &shortcode) {
        const std::string_view name = shortcode.name;
        if (ascii_iequals(name, "pagebreak")) {
            edit_.replace(at, shortcode.end, unsafe_ ? page_break_element : "{::pagebreak /}");
        } else if (ascii_iequals(name, "kbd")) {
            std::string keys(kKeysOpen);
            keys += escaped_keys(shortcode.arguments);
            keys += kKeysClose;
            edit_.replace(at, shortcode.end, keys);
        } else if (ascii_iequals(name, "include")) {
            // Where files are not read, the shortcode stays as written
            // rather than becoming an include nothing will resolve.
            if (!includes_) return;
            const std::string_view path = include_path(shortcode.arguments);
            if (path.empty()) return;
            edit_.replace(at, shortcode.end, shortcode_include(path));
        } else if (verbose_) {
            const std::string shown(name);
            std::fprintf(stderr, "Warning: unknown Quarto shortcode '{{< %s >}}' left unchanged\n",
                         shown.c_str());
        }
    }

    std::string_view text_;
    TextEdit edit_;
    CodeCursor code_;
    CloserSearch angle_closer_;
    CloserSearch percent_closer_;
    bool verbose_;
    bool unsafe_;
    bool includes_;
};

bool is_inline_html(cmark_node *node, std::string_view literal) {
    if (node == nullptr || cmark_node_get_type(node) != CMARK_NODE_HTML_INLINE) return false;
    const char *text = cmark_node_get_literal(node);
    return text != nullptr && literal == text;
}

struct NodeDeleter {
    void operator()(cmark_node *node) const noexcept { cmark_node_free(node); }
};

// The keys between a marked opening tag and the closing tag after it (its
// siblings) move into one element, which writes <kbd> in HTML and is its
// text for every other writer.
void build_keys(cmark_node *open) {
    cmark_node *close = cmark_node_next(open);
    while (close != nullptr && !is_inline_html(close, kKeysClose)) close = cmark_node_next(close);
    if (close == nullptr) return;
    std::unique_ptr<cmark_node, NodeDeleter> element(new_tree_node(CMARK_NODE_CUSTOM_INLINE));
    if (!element || cmark_node_set_on_enter(element.get(), "<kbd>") == 0 ||
        cmark_node_set_on_exit(element.get(), "</kbd>") == 0 ||
        cmark_node_insert_before(open, element.get()) == 0) {
        return;
    }
    cmark_node *keys = element.release();  // now owned by the tree
    for (cmark_node *key = cmark_node_next(open); key != close;) {
        cmark_node *next = cmark_node_next(key);
        cmark_node_append_child(keys, key);
        key = next;
    }
    cmark_node_free(open);
    cmark_node_free(close);
}

}  // namespace

bool may_hold_keyboard_keys(std::string_view source) {
    return find_text(source, kKeysOpen) != std::string_view::npos;
}

void build_keyboard_keys(cmark_node *document) {
    if (document == nullptr) return;
    // Collected first: building an element moves the nodes of the walk.
    std::vector<cmark_node *> opens;
    cmark_iter *iter = cmark_iter_new(document);
    if (iter == nullptr) return;
    for (cmark_event_type event = cmark_iter_next(iter); event != CMARK_EVENT_DONE;
         event = cmark_iter_next(iter)) {
        cmark_node *node = cmark_iter_get_node(iter);
        if (event == CMARK_EVENT_ENTER && is_inline_html(node, kKeysOpen)) opens.push_back(node);
    }
    cmark_iter_free(iter);
    for (cmark_node *open : opens) build_keys(open);
}

}  // namespace druvo

extern "C" char *druvo_preprocess_quarto_shortcodes(const char *text, bool verbose, bool unsafe,
                                                    bool includes) {
    if (druvo::is_empty(text)) return nullptr;
    const std::string_view view(text);
    if (druvo::find_text(view, "{{") == std::string_view::npos) return nullptr;
    druvo::PassResult result =
        druvo::guarded([&] { return druvo::Shortcodes(view, verbose, unsafe, includes).run(); });
    return result ? druvo::copy_to_c_string(*result) : nullptr;
}
