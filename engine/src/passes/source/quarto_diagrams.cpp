// Diagram fences: ```mermaid, ```{dot} and ```{graphviz} blocks become <pre>
// elements that the page's diagram scripts draw. The source is escaped: the
// scripts read the element's text, which then is the source word for word
// ("<<interface>>" in a class diagram, "<br>" in a label), and no markup in
// it reaches the page. The <pre> is raw HTML, so this runs only when raw
// HTML is allowed.
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "passes/source/backtick_fences.h"
#include "passes/block_extensions.h"
#include "passes/source/code_fence_append.h"
#include "base/ascii.h"
#include "base/c_string.h"
#include "base/html_escape.h"
#include "base/pass_result.h"
#include "base/skip_regions.h"

namespace druvo {

namespace {

constexpr size_t kMaxDiagramInfo = 31;
constexpr std::string_view kMermaidClass = "class=\"mermaid\"";

// The <pre> class for a fence's info text, or "" when it is no diagram.
std::string_view diagram_class(std::string_view info) {
    if (info.starts_with("{=")) return {};  // a raw block
    if (info.starts_with('{')) info.remove_prefix(1);
    if (info.ends_with('}')) info.remove_suffix(1);
    info = trim_c_space(info);
    if (info.starts_with('.')) info.remove_prefix(1);
    if (info.size() > kMaxDiagramInfo) return {};
    if (ascii_iequals(info, "mermaid")) return "mermaid";
    if (ascii_iequals(info, "dot") || ascii_iequals(info, "graphviz")) return "graphviz";
    return {};
}

std::string_view diagram_class_of_line(std::string_view line) {
    const std::optional<BacktickFenceOpening> fence = backtick_fence_opening(line);
    return fence ? diagram_class(fence->info) : std::string_view{};
}

// The cheap test: some line starts with a backtick fence naming a diagram.
bool may_hold_diagram(std::string_view text) {
    for (size_t at = find_text(text, "```"); at != std::string_view::npos;
         at = find_text(text, "```", at + 3)) {
        size_t line_start = at;
        while (line_start > 0 && is_blank(text[line_start - 1])) --line_start;
        if (line_start > 0 && text[line_start - 1] != '\n') continue;
        if (!diagram_class_of_line(line_at(text, line_start).content).empty()) return true;
    }
    return false;
}

PassResult convert_diagram_fences(std::string_view text) {
    std::string out;
    size_t copied = 0;
    bool changed = false;
    FenceTracker fences;
    BacktickFenceCloser closer(text);
    size_t at = 0;
    while (at < text.size()) {
        const Line line = line_at(text, at);
        const std::optional<BacktickFenceOpening> fence =
            fences.open() ? std::nullopt : backtick_fence_opening(line.content);
        const std::string_view css_class = fence ? diagram_class(fence->info) : std::string_view{};
        const size_t close =
            css_class.empty() ? std::string_view::npos : closer.find(line.end(), fence->ticks);
        if (close == std::string_view::npos) {
            // Not a diagram, or one never closed: left as code.
            fences.in_fence(line.content);
            at = line.end();
            continue;
        }
        if (!changed && !code_fence_reserve(out, text.size())) return std::nullopt;
        changed = true;
        const std::string content = escape_html(text.substr(line.end(), close - line.end()));
        const Line closing = line_at(text, close);
        // The tags keep the fence's indent, so a diagram in a list item stays there.
        const std::string_view final_newline =
            !content.empty() && content.back() != '\n' ? "\n" : "";
        for (std::string_view piece : {text.substr(copied, line.start - copied), fence->indent,
                                       std::string_view("<pre class=\""), css_class,
                                       std::string_view("\">\n"), std::string_view(content),
                                       final_newline,
                                       fence->indent, std::string_view("</pre>\n")}) {
            if (!code_fence_append(out, piece)) return std::nullopt;
        }
        copied = at = closing.end();
    }
    if (!changed || !code_fence_append(out, text.substr(copied))) return std::nullopt;
    return out;
}

}  // namespace

}  // namespace druvo

extern "C" {

char *druvo_preprocess_quarto_diagrams(const char *text, bool unsafe) {
    if (!unsafe || druvo::is_empty(text)) return nullptr;
    const std::string_view view(text);
    if (!druvo::may_hold_diagram(view)) return nullptr;
    druvo::PassResult result = druvo::guarded([&] { return druvo::convert_diagram_fences(view); });
    return result ? druvo::copy_to_c_string(*result) : nullptr;
}

bool druvo_html_has_mermaid_diagram(const char *html) {
    return html != nullptr &&
           druvo::find_text(html, druvo::kMermaidClass) != std::string_view::npos;
}

const char *druvo_mermaid_script_tag(void) {
    return "<script src=\"https://cdn.jsdelivr.net/npm/mermaid@10/dist/mermaid.min.js\"></script>";
}

}  // extern "C"
