/*
 * Supports a document conversion with small, mostly independent steps: putting cut-out Liquid tags
 * back, merging bibliographies, checking paths, inlining style sheets, and printing timings and
 * dumps to standard error. Tag restoration has two routes over one parser: restore_liquid_tags
 * works on finished text, and the tree version gathers each node's string and hands it to that
 * same function. Both take a marker's number as an index into the caller's tag list, so that list
 * must keep its order from cutting to restoring. No state is held between calls; the profiling and
 * debug switches come from the environment.
 */
#include "pipeline/pipeline_support.h"

#include <sys/time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "base/ascii.h"
#include "base/c_string.h"
#include "html/document.h"
#include "base/file_reading.h"
#include "base/html_escape.h"
#include "base/tree_walk.h"

namespace druvo {

namespace {

constexpr std::string_view kLiquidPrefix = "DRUVO_LIQUID_TAG_";
// Left open after the class attribute, so a section tag that carries further attributes still
// matches.
constexpr std::string_view kFootnotesSection = "<section class=\"footnotes\"";
// Style sheets this large are linked, never inlined.
constexpr std::uint64_t kMaxInlinedStylesheet = 10 * 1024 * 1024;
// Longest link line the inliner looks for.
constexpr size_t kMaxLinkLine = 2047;

// Reads a whole non-empty regular file below the size limit; nullopt when it
// cannot.
std::optional<std::string> read_stylesheet(const std::string &path) {
    std::optional<std::string> content = read_regular_file(path.c_str(), kMaxInlinedStylesheet - 1);
    // An empty file counts as unreadable, which lets embed_stylesheets try the base directory next
    // and otherwise keep the link.
    if (content && content->empty()) return std::nullopt;
    return content;
}

}  // namespace

bool is_html_output_format(int output_format) {
    switch (output_format) {
        case DRUVO_FORMAT_PANDOC_JSON_RAW:
        case DRUVO_FORMAT_PANDOC_JSON:
        case DRUVO_FORMAT_MARKDOWN_COMMONMARK:
        case DRUVO_FORMAT_MARKDOWN_GFM:
        case DRUVO_FORMAT_MARKDOWN_MULTIMARKDOWN:
        case DRUVO_FORMAT_MARKDOWN_KRAMDOWN:
        case DRUVO_FORMAT_MARKDOWN_UNIFIED:
        case DRUVO_FORMAT_TERMINAL:
        case DRUVO_FORMAT_TERMINAL_256:
        case DRUVO_FORMAT_MAN_ROFF:
        case DRUVO_FORMAT_MAN_HTML:
        case DRUVO_FORMAT_TOC:
        case DRUVO_FORMAT_RTF: return false;
        // Any value not listed above, even an unknown number, counts as HTML, so a new format with
        // a writer of its own needs a case here.
        default: return true;
    }
}

bool profiling_enabled() {
    const char *value = std::getenv("DRUVO_PROFILE");
    if (value == nullptr) return false;
    // The match is exact and case-sensitive: "TRUE", "0" and an empty value all leave profiling
    // off.
    return std::strcmp(value, "1") == 0 || std::strcmp(value, "yes") == 0 ||
           std::strcmp(value, "true") == 0;
}

double wall_clock_ms() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_usec) / 1000.0;
}

void print_profile_line(const char *label, double milliseconds) {
    if (!profiling_enabled()) return;
    std::fprintf(stderr, "[PROFILE] %-30s: %8.2f ms\n", label, milliseconds);
}

void print_profile_footer() {
    if (!profiling_enabled()) return;
    std::fprintf(stderr, "[PROFILE] %-30s: %8s\n", "---", "---");
}

bool debug_pipeline_enabled() { return std::getenv("DRUVO_DEBUG_PIPELINE") != nullptr; }

void debug_dump(const char *what, std::string_view text, int precision) {
    if (!debug_pipeline_enabled()) return;
    // A negative precision turns into a huge size_t, so the whole text is shown. With precision 3,
    // "hello" prints as "(len=5): hel...".
    const size_t shown = std::min(text.size(), static_cast<size_t>(precision));
    // The explicit length is required because a string_view need not end in a null byte.
    std::fprintf(stderr, "[DRUVO_DEBUG] %s (len=%zu): %.*s%s\n", what, text.size(),
                 static_cast<int>(shown), text.data(), text.size() > shown ? "..." : "");
}

std::string restore_liquid_tags(std::string_view html, const std::vector<std::string> &tags,
                                bool escape) {
    std::string out;
    out.reserve(html.size());
    // Everything before pos has already been written to out, and each pass moves pos forward. With
    // two tags, "xDRUVO_LIQUID_TAG_1y" copies "x", appends tags[1], and leaves "y" to the final
    // append. Restored tags are not searched again, so a marker inside a tag's own text stays as
    // it is.
    size_t pos = 0;
    while (pos < html.size()) {
        const size_t marker = html.find(kLiquidPrefix, pos);
        if (marker == std::string_view::npos) break;
        out.append(html, pos, marker - pos);
        size_t digits_end = marker + kLiquidPrefix.size();
        while (digits_end < html.size() && is_ascii_digit(html[digits_end])) ++digits_end;
        const size_t digits_start = marker + kLiquidPrefix.size();
        if (digits_end == digits_start) {
            // The prefix alone: copy one character and look again after it.
            out.push_back(html[marker]);
            pos = marker + 1;
            continue;
        }
        // Saturating parse: an index too long to hold is out of range anyway.
        size_t index = 0;
        bool in_range = true;
        // The bound is checked after each digit, so index stops growing once it reaches
        // tags.size() and cannot overflow. With two tags, "12" becomes 1, then 12, and is out of
        // range.
        for (size_t i = digits_start; i < digits_end && in_range; ++i) {
            index = index * 10 + static_cast<size_t>(html[i] - '0');
            if (index >= tags.size()) in_range = false;
        }
        if (in_range) {
            out += escape ? escape_html(tags[index]) : tags[index];
        } else {
            // The whole run of digits belongs to the marker: with two tags, "..._12" is copied
            // unchanged, not read as tag 1 followed by "2".
            out.append(html, marker, digits_end - marker);
        }
        pos = digits_end;
    }
    if (pos < html.size()) out.append(html, pos, std::string_view::npos);
    return out;
}

namespace {

bool holds_marker(const char *text) {
    return text != nullptr && std::string_view(text).find(kLiquidPrefix) != std::string_view::npos;
}

// Restores the markers of one string field of a node (literal, address or
// title) through its setter.
template <typename Set>
void restore_field(cmark_node *node, const char *value, const std::vector<std::string> &tags,
                   Set set) {
    // The setter runs only when a marker is present, so other nodes keep their strings untouched.
    // The restored text is complete before the setter replaces the string that value points into.
    if (holds_marker(value)) set(node, restore_liquid_tags(value, tags).c_str());
}

// Joins the text nodes from `first` on that together hold a marker and
// restores it; the parser cuts text at every "_", so a marker arrives in
// pieces. Text without the marker's first word is left as it is.
void restore_text_run(cmark_node *first, const std::vector<std::string> &tags) {
    constexpr std::string_view kFirstWord = "DRUVO";
    bool candidate = false;
    cmark_node *end = first;
    // The run ends at the first sibling that is not text, such as a line break or emphasis, so a
    // marker is never joined across one.
    for (; end != nullptr && cmark_node_get_type(end) == CMARK_NODE_TEXT; end = cmark_node_next(end)) {
        const char *literal = cmark_node_get_literal(end);
        // The first word has no underscore, so the cuts leave it whole in one node; this cheap
        // test spares ordinary text the joining below.
        if (literal != nullptr && std::string_view(literal).find(kFirstWord) != std::string_view::npos) {
            candidate = true;
        }
    }
    if (!candidate) return;
    std::string joined;
    for (cmark_node *node = first; node != end; node = cmark_node_next(node)) {
        if (const char *literal = cmark_node_get_literal(node)) joined += literal;
    }
    // No full marker, for example "DRUVO" in plain prose: the nodes stay separate and unchanged.
    if (joined.find(kLiquidPrefix) == std::string::npos) return;
    while (cmark_node_next(first) != end) cmark_node_free(cmark_node_next(first));
    // The first node is the one kept because the caller's walk is standing on it; its later
    // siblings in the run have been freed.
    cmark_node_set_literal(first, restore_liquid_tags(joined, tags).c_str());
}

}  // namespace

void restore_liquid_tags_in_tree(cmark_node *root, const std::vector<std::string> &tags) {
    if (root == nullptr || tags.empty()) return;
    for (cmark_node *node = root; node != nullptr;) {
        switch (cmark_node_get_type(node)) {
            case CMARK_NODE_TEXT: {
                // A run is handled at its first node; the walk then goes on
                // after the run, which may have become one node.
                cmark_node *previous = cmark_node_previous(node);
                // Later nodes of a run that was not merged are still visited; this test passes
                // over them so the run is not scanned again from each one.
                if (previous == nullptr || cmark_node_get_type(previous) != CMARK_NODE_TEXT) {
                    restore_text_run(node, tags);
                }
                break;
            }
            case CMARK_NODE_CODE:
            case CMARK_NODE_CODE_BLOCK:
            case CMARK_NODE_HTML_BLOCK:
            case CMARK_NODE_HTML_INLINE:
                restore_field(node, cmark_node_get_literal(node), tags, cmark_node_set_literal);
                break;
            case CMARK_NODE_LINK:
            case CMARK_NODE_IMAGE:
                restore_field(node, cmark_node_get_url(node), tags, cmark_node_set_url);
                restore_field(node, cmark_node_get_title(node), tags, cmark_node_set_title);
                break;
            default: break;
        }
        // The successor is looked up only after the node is handled, since restoring a run may
        // free the siblings that follow.
        node = next_in_walk(node, root, true);
    }
}

const char *const kFootnotesPageBreak =
    "<div class=\"ltpagebreak manualbreak\" title=\"Page break created before footnotes\" "
    "data-description=\"PAGE (Footnotes)\" style=\"page-break-after:always\">"
    "<span style=\"display:none\">&nbsp;</span></div>";

std::optional<std::string> insert_page_break_before_footnotes(std::string_view html) {
    const size_t section = html.find(kFootnotesSection);
    // Without footnotes there is no copy, and the caller goes on with its own text.
    if (section == std::string_view::npos) return std::nullopt;
    std::string out;
    out.reserve(html.size() + std::strlen(kFootnotesPageBreak));
    out.append(html, 0, section);
    out += kFootnotesPageBreak;
    out.append(html, section, std::string_view::npos);
    return out;
}

int parse_header_level(const char *value) {
    if (value == nullptr) return 1;
    char *end = nullptr;
    const long level = std::strtol(value, &end, 10);
    // Text after the number is ignored, so "3abc" gives 3, while "abc", "0" and "7" give 1. A
    // number too large for long is clamped by strtol and also fails the range test.
    if (end == value || level < 1 || level > 6) return 1;
    return static_cast<int>(level);
}

void merge_bibliography(druvo_bibliography_registry &registry,
                        druvo_bibliography_registry *loaded) {
    if (loaded == nullptr) return;
    std::set<std::string> known;
    for (auto *entry = registry.entries; entry != nullptr; entry = entry->next) {
        if (entry->id != nullptr) known.insert(entry->id);
    }
    druvo_bibliography_entry *entry = loaded->entries;
    while (entry != nullptr) {
        druvo_bibliography_entry *next = entry->next;
        // Inserting into known both tests and records the id, so of two loaded entries with the
        // same id the first wins. Entries without an id are dropped.
        if (entry->id == nullptr || !known.insert(entry->id).second) {
            // Detached first, so that freeing this entry cannot reach the rest of the chain.
            entry->next = nullptr;
            druvo_bibliography_entry_free(entry);
        } else {
            // Prepending one at a time reverses the loaded order: A, B merged into X gives B, A,
            // X.
            entry->next = registry.entries;
            registry.entries = entry;
            ++registry.count;
        }
        entry = next;
    }
    // Each entry has been moved or freed by now, so the list is emptied before its registry is
    // freed; otherwise the entries now in registry could be freed with it.
    loaded->entries = nullptr;
    loaded->count = 0;
    druvo_free_bibliography_registry(loaded);
}

std::string join_base_directory(const char *base_directory, std::string_view path) {
    // An absolute path ignores the base. Otherwise "docs" and "docs/" both turn "a.bib" into
    // "docs/a.bib".
    if (base_directory == nullptr || base_directory[0] == '\0' ||
        (!path.empty() && path.front() == '/')) {
        return std::string(path);
    }
    std::string joined = base_directory;
    if (joined.back() != '/') joined.push_back('/');
    joined += path;
    return joined;
}

bool lies_inside_folder(const std::string &path, const char *folder) {
    if (folder == nullptr || folder[0] == '\0') return false;
    CString real_path(realpath(path.c_str(), nullptr));
    CString real_folder(realpath(folder, nullptr));
    // realpath fails for a path that does not exist, and the answer is then false.
    if (!real_path || !real_folder) return false;
    const std::string_view inside(real_path.get());
    std::string prefix(real_folder.get());
    // The closing slash stops "/a/docs/x" from counting as inside "/a/doc". It also means the
    // folder itself is not inside itself. A root folder already ends in one.
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    return inside.starts_with(prefix);
}

std::string embed_stylesheets(std::string html, const std::vector<std::string> &sheets,
                              const char *base_directory) {
    // Working from the last sheet back means that, where links stand in list order, text already
    // inlined lies after the links still to be found, so the search meets the real link first.
    for (auto sheet = sheets.rbegin(); sheet != sheets.rend(); ++sheet) {
        std::optional<std::string> content = read_stylesheet(*sheet);
        // The path is tried as given first, relative to the working directory, and only then under
        // the base directory.
        if (!content && base_directory != nullptr && base_directory[0] != '\0') {
            content = read_stylesheet(std::string(base_directory) + "/" + *sheet);
        }
        if (!content) continue;
        const std::string link = stylesheet_link_line(*sheet);
        if (link.size() > kMaxLinkLine) continue;
        // The link line must match exactly, and only its first occurrence is replaced; a sheet
        // whose line is not found is left out of the inlining.
        const size_t at = html.find(link);
        if (at == std::string::npos) continue;
        html.replace(at, link.size(), "  <style>\n" + *content + "\n  </style>\n");
    }
    return html;
}

}  // namespace druvo
