// CriticMarkup as a text pass before parsing and as a pass over the text
// nodes of a parsed tree.
#include "passes/source/critic_markup.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "base/c_string.h"
#include "pipeline/parse_memory.h"
#include "base/pass_result.h"
#include "base/skip_regions.h"
#include "base/text_edit.h"
#include "base/tree_walk.h"
#include "passes/inline_extensions.h"

namespace druvo {

namespace {

constexpr size_t npos = std::string_view::npos;
constexpr size_t kMarkerLength = 3;  // "{++" and "++}" alike

// The closing sequence of each kind, indexed by kind.
constexpr std::array<std::string_view, 6> kClosings = {"", "++}", "--}", "~~}", "==}", "<<}"};

// The kind whose opening starts `text` ("{" and a doubled marker), or none.
int kind_of_opening(std::string_view text) {
    if (text.size() < kMarkerLength || text[0] != '{' || text[1] != text[2]) return kCriticNone;
    switch (text[1]) {
        case '+': return kCriticInsertion;
        case '-': return kCriticDeletion;
        case '~': return kCriticSubstitution;
        case '=': return kCriticHighlight;
        case '>': return kCriticComment;
        default: return kCriticNone;
    }
}

bool is_marker(char c) { return c == '+' || c == '-' || c == '~' || c == '=' || c == '>'; }

// Finds closings for openings met in text order. Each kind remembers its
// last search, so a text full of unclosed openings is read once per kind.
class ClosingFinder {
public:
    explicit ClosingFinder(std::string_view text) : text_(text) {}

    size_t find(int kind, size_t from) {
        Search &search = searches_[static_cast<size_t>(kind)];
        if (search.valid && from >= search.from && (search.found == npos || from <= search.found)) {
            return search.found;
        }
        search = {true, from, find_text(text_, kClosings[static_cast<size_t>(kind)], from)};
        return search.found;
    }

private:
    struct Search {
        bool valid = false;
        size_t from = 0;
        size_t found = npos;
    };
    std::string_view text_;
    std::array<Search, 6> searches_{};
};

// The construct at `at`, its closing found through `closings`.
CriticMatch match_at(std::string_view text, size_t at, ClosingFinder &closings) {
    if (text.size() - at <= 5) return {};
    const int kind = kind_of_opening(text.substr(at));
    if (kind == kCriticNone) return {};
    const size_t content_start = at + kMarkerLength;
    const size_t close = closings.find(kind, content_start);
    if (close == npos) return {};
    CriticMatch match;
    match.kind = kind;
    match.length = close + kMarkerLength - at;
    match.content = text.substr(content_start, close - content_start);
    if (kind == kCriticSubstitution) {
        const size_t arrow = match.content.find("~>");
        if (arrow != npos) {
            match.old_text = match.content.substr(0, arrow);
            match.content = match.content.substr(arrow + 2);
        }
    }
    return match;
}

std::string wrapped(std::string_view open, std::string_view content, std::string_view close) {
    std::string out;
    out.reserve(open.size() + content.size() + close.size());
    out.append(open).append(content).append(close);
    return out;
}

std::string render_markup(int kind, std::string_view content,
                          std::optional<std::string_view> old_text) {
    switch (kind) {
        case kCriticDeletion: return wrapped("<del class=\"critic\">", content, "</del>");
        case kCriticSubstitution:
            if (old_text && !old_text->empty()) {
                return wrapped("<del class=\"critic break\">", *old_text, "</del>") +
                       wrapped("<ins class=\"critic break\">", content, "</ins>");
            }
            return wrapped("<ins class=\"critic\">", content, "</ins>");
        case kCriticHighlight: return wrapped("<mark class=\"critic\">", content, "</mark>");
        case kCriticComment: return wrapped("<span class=\"critic comment\">", content, "</span>");
        default: return wrapped("<ins class=\"critic\">", content, "</ins>");
    }
}

// The first byte of a possible construct at or after `from`: "{" and a
// marker. A cheap scan that lets documents without CriticMarkup go untouched.
size_t next_candidate(std::string_view text, size_t from) {
    while (from < text.size()) {
        const void *brace = std::memchr(text.data() + from, '{', text.size() - from);
        if (brace == nullptr) return npos;
        const size_t at = static_cast<size_t>(static_cast<const char *>(brace) - text.data());
        if (at + 1 < text.size() && is_marker(text[at + 1])) return at;
        from = at + 1;
    }
    return npos;
}

bool is_known_mode(int mode) {
    return mode == kCriticAccept || mode == kCriticReject || mode == kCriticShowMarkup;
}

// Constructs in code samples are shown as written: fenced and indented code
// and code spans are copied.
PassResult process_text(std::string_view text, int mode) {
    TextEdit edit(text);
    ClosingFinder closings(text);
    CodeSpanFinder spans(text);
    LineReader lines(text, false);
    CodeLines code;
    Line line;
    size_t resume = 0;  // past a construct or code span that ran over several lines
    size_t hit = text.find_first_of("{`");  // the next "{" or backtick from the last search
    while (lines.next(line)) {
        if (code.is_code(line.content) && line.start >= resume) continue;
        const size_t line_end = line.start + line.content.size();
        for (size_t at = std::max(line.start, resume); at < line_end;) {
            if (hit < at) hit = text.find_first_of("{`", at);
            if (hit >= line_end) break;
            at = hit;
            if (text[at] == '`') {
                const size_t end = spans.span_end(at);
                at = end != npos ? end : at + run_length(text, at, '`');
                resume = std::max(resume, at);
                continue;
            }
            const CriticMatch match = match_at(text, at, closings);
            if (match.kind == kCriticNone) {
                ++at;
                continue;
            }
            edit.replace(at, at + match.length,
                         *critic_render(match.kind, match.content, match.old_text, mode));
            at += match.length;
            resume = std::max(resume, at);
        }
    }
    return edit.finish();
}

void collect_text_nodes(cmark_node *root, std::vector<cmark_node *> &nodes) {
    for (cmark_node *node = root; node != nullptr; node = next_in_walk(node, root, true)) {
        if (cmark_node_get_type(node) == CMARK_NODE_TEXT) nodes.push_back(node);
    }
}

// Splits one text node at each construct in its literal: the text before
// stays, the rendering follows as inline HTML, and the rest goes on in a new
// text node. A node whose literal starts with a construct is replaced, unless
// it is the caller's root, which stays with an empty literal.
void process_text_node(cmark_node *node, cmark_node *root, int mode) {
    while (node != nullptr && cmark_node_parent(node) != nullptr) {
        const std::string literal(view_or_empty(cmark_node_get_literal(node)));
        const std::string_view text(literal);
        ClosingFinder closings(text);
        CriticMatch match;
        std::optional<std::string> rendering;
        size_t at = next_candidate(text, 0);
        for (; at != npos; at = next_candidate(text, at + 1)) {
            match = match_at(text, at, closings);
            if (match.kind == kCriticNone) continue;
            try {
                rendering = critic_render(match.kind, match.content, match.old_text, mode);
            } catch (const std::bad_alloc &) {
                rendering.reset();
            }
            if (rendering) break;
        }
        if (at == npos) return;

        cmark_node *html = new_tree_node(CMARK_NODE_HTML_INLINE);
        cmark_node_set_literal(html, rendering->c_str());
        cmark_node_insert_after(node, html);
        cmark_node *rest = nullptr;
        const std::string_view after = text.substr(at + match.length);
        if (!after.empty()) {
            rest = new_tree_node(CMARK_NODE_TEXT);
            cmark_node_set_literal(rest, std::string(after).c_str());
            cmark_node_insert_after(html, rest);
        }
        if (at > 0) {
            cmark_node_set_literal(node, std::string(text.substr(0, at)).c_str());
        } else if (node == root) {
            cmark_node_set_literal(node, "");
        } else {
            cmark_node_unlink(node);
            cmark_node_free(node);
        }
        node = rest;
    }
}

}  // namespace

CriticMatch critic_match(std::string_view text) {
    ClosingFinder closings(text);
    return match_at(text, 0, closings);
}

std::optional<std::string> critic_render(int kind, std::string_view content,
                                         std::optional<std::string_view> old_text, int mode) {
    if (kind == kCriticNone || !is_known_mode(mode)) return std::nullopt;
    if (mode == kCriticShowMarkup) return render_markup(kind, content, old_text);
    const bool accept = mode == kCriticAccept;
    switch (kind) {
        case kCriticInsertion: return accept ? std::string(content) : std::string();
        case kCriticDeletion: return accept ? std::string() : std::string(content);
        case kCriticSubstitution:
            if (accept) return std::string(content);
            return old_text ? std::string(*old_text) : std::string();
        case kCriticHighlight: return std::string(content);
        default: return std::string();  // comments
    }
}

}  // namespace druvo

extern "C" {

char *druvo_process_critic_markup_text(const char *text, int critic_mode) {
    if (druvo::is_empty(text) || !druvo::is_known_mode(critic_mode)) return nullptr;
    const std::string_view view(text);
    if (druvo::next_candidate(view, 0) == druvo::npos) return nullptr;
    druvo::PassResult result =
        druvo::guarded([&] { return druvo::process_text(view, critic_mode); });
    return result ? druvo::copy_to_c_string(*result) : nullptr;
}

void druvo_process_critic_markup_in_tree(cmark_node *node, int critic_mode) {
    if (node == nullptr || !druvo::is_known_mode(critic_mode)) return;
    try {
        std::vector<cmark_node *> text_nodes;
        druvo::collect_text_nodes(node, text_nodes);
        for (cmark_node *text_node : text_nodes) {
            druvo::process_text_node(text_node, node, critic_mode);
        }
    } catch (const std::bad_alloc &) {
        // The tree stays whole; constructs not reached yet stay as text.
    }
}

}  // extern "C"
