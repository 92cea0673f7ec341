// The library's HTML renderer knows nothing of the attribute strings that tree
// passes keep in node user data. So that each string reaches its own node's
// opening tag (and never a tag of the author's raw HTML), the tree is given a
// mark beside every such node for the one rendering: a custom node whose text
// the renderer writes as it stands, right before the node's tag (inline nodes,
// blocks) or right after it (paragraphs, headings, items, whose tag has
// nothing of the tree before it). The rendered text is then read for the
// marks alone; the marks leave the tree again before the function returns.
#include "html/html_renderer.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/c_string.h"
#include "base/html_escape.h"
#include "base/pass_result.h"
#include "base/skip_regions.h"
#include "base/tree_walk.h"
#include "html/node_attributes.h"
#include "pipeline/parse_memory.h"

namespace druvo {

namespace {

// The elements whose opening tag takes a node's attribute string.
enum class Element : int {
    paragraph,
    heading,
    table,
    block_quote,
    list,
    item,
    code_block,
    image,
    link,
    strong,
    emphasis,
    code,
    none,
};

// Block-level tags (and images) take the string right after the tag name;
// inline tags take it before the closing '>'.
bool inserts_after_name(Element element) {
    return static_cast<int>(element) <= static_cast<int>(Element::image);
}

Element element_of_node(cmark_node_type type) {
    switch (type) {
        case CMARK_NODE_PARAGRAPH: return Element::paragraph;
        case CMARK_NODE_HEADING: return Element::heading;
        case CMARK_NODE_BLOCK_QUOTE: return Element::block_quote;
        case CMARK_NODE_LIST: return Element::list;
        case CMARK_NODE_ITEM: return Element::item;
        case CMARK_NODE_CODE_BLOCK: return Element::code_block;
        case CMARK_NODE_IMAGE: return Element::image;
        case CMARK_NODE_LINK: return Element::link;
        case CMARK_NODE_STRONG: return Element::strong;
        case CMARK_NODE_EMPH: return Element::emphasis;
        case CMARK_NODE_CODE: return Element::code;
        default: break;
    }
    // The table type is assigned when the extension registers, so it cannot
    // be a case label.
    if (type == CMARK_NODE_TABLE) return Element::table;
    return Element::none;
}

// Where a node's mark goes, and so where its tag is found from the mark.
enum class Placement {
    first_child,  // an inline mark as first child: the tag ends right before it
    before,       // an inline mark before the node: the tag starts right after it
    block_before, // a block mark before the node: "MARK\n", then the tag
    item,         // a block mark as the item's first child: "<li>\nMARK\n"
};

Placement placement_of(Element element) {
    switch (element) {
        case Element::paragraph:
        case Element::heading: return Placement::first_child;
        case Element::item: return Placement::item;
        case Element::table:
        case Element::block_quote:
        case Element::list:
        case Element::code_block: return Placement::block_before;
        default: return Placement::before;
    }
}

// The tag name a node of the element is rendered with.
bool tag_name_fits(Element element, std::string_view name) {
    switch (element) {
        case Element::paragraph: return name == "p";
        case Element::heading:
            return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
        case Element::table: return name == "table";
        case Element::block_quote: return name == "blockquote";
        case Element::list: return name == "ul" || name == "ol";
        case Element::item: return name == "li";
        case Element::code_block: return name == "pre";
        case Element::image: return name == "img";
        case Element::link: return name == "a";
        case Element::strong: return name == "strong";
        case Element::emphasis: return name == "em";
        case Element::code: return name == "code";
        case Element::none: break;
    }
    return false;
}

struct Entry {
    cmark_node *node;             // not owned
    std::string_view attributes;  // borrowed from the node
    Element element;
    Placement placement;
    // For an item: whether the rendering of its first child starts a new
    // line anyway (any block but a paragraph of a tight list).
    bool item_breaks_line = false;
    // For a table whose mark stays in the HTML for the table pass: the
    // table's place among the tree's tables; -1 otherwise.
    int table_index = -1;
    // A paragraph right beside a table, which may be the table's caption:
    // its mark too stays in the HTML for the table pass.
    bool beside_table = false;
};

bool is_tight_paragraph(cmark_node *node) {
    if (cmark_node_get_type(node) != CMARK_NODE_PARAGRAPH) return false;
    cmark_node *grandparent = cmark_node_parent(cmark_node_parent(node));
    return grandparent != nullptr && cmark_node_get_type(grandparent) == CMARK_NODE_LIST &&
           cmark_node_get_list_tight(grandparent) != 0;
}

// Merge and removal markers are the table pass's to read.
bool left_to_table_pass(std::string_view attributes) {
    return contains(attributes, "data-remove") || contains(attributes, "colspan=") ||
           contains(attributes, "rowspan=");
}

bool is_paragraph(cmark_node *node) {
    return node != nullptr && cmark_node_get_type(node) == CMARK_NODE_PARAGRAPH;
}

Entry beside_table_entry(cmark_node *paragraph) {
    Entry entry{paragraph, std::string_view(), Element::paragraph, Placement::block_before};
    entry.beside_table = true;
    return entry;
}

// The nodes whose attribute strings the rendering carries, in document
// order; a node flagged data-remove keeps its subtree out.
std::vector<Entry> collect_entries(cmark_node *root, bool table_marks) {
    std::vector<Entry> entries;
    int tables = 0;
    for (cmark_node *node = root; node != nullptr;) {
        const std::string_view attributes = node_attributes(node);
        bool enter = true;
        if (table_marks && cmark_node_get_type(node) == CMARK_NODE_TABLE) {
            // Every table, in the order the table pass gathers them.
            Entry entry{node, left_to_table_pass(attributes) ? std::string_view() : attributes,
                        Element::table, Placement::block_before};
            entry.table_index = tables++;
            // The paragraphs beside it, once each (one between two tables
            // is beside both).
            cmark_node *previous = cmark_node_previous(node);
            const bool previous_marked = !entries.empty() && entries.back().node == previous &&
                                         entries.back().beside_table;
            if (is_paragraph(previous) && !previous_marked) {
                entries.push_back(beside_table_entry(previous));
            }
            entries.push_back(entry);
            if (is_paragraph(cmark_node_next(node))) {
                entries.push_back(beside_table_entry(cmark_node_next(node)));
            }
            enter = false;
        } else if (!attributes.empty()) {
            const Element element = element_of_node(cmark_node_get_type(node));
            if (contains(attributes, "data-remove")) enter = false;
            if (element != Element::none && !left_to_table_pass(attributes) &&
                !(element == Element::paragraph && is_tight_paragraph(node))) {
                Entry entry{node, attributes, element, placement_of(element)};
                if (element == Element::item) {
                    cmark_node *first = cmark_node_first_child(node);
                    entry.item_breaks_line = first != nullptr && !is_tight_paragraph(first);
                }
                entries.push_back(entry);
            }
        }
        node = next_in_walk(node, root, enter);
    }
    return entries;
}

// Whether any node carries an attribute string: most documents have none,
// and then the rendering needs no second look.
bool any_node_has_attributes(cmark_node *root) {
    for (cmark_node *node = root; node != nullptr; node = next_in_walk(node, root, true)) {
        if (!node_attributes(node).empty()) return true;
    }
    return false;
}

// Whether any raw HTML, literal or address under `root` holds `part`.
bool tree_holds(cmark_node *root, std::string_view part) {
    const auto holds = [&](const char *text) { return text != nullptr && contains(text, part); };
    for (cmark_node *node = root; node != nullptr; node = next_in_walk(node, root, true)) {
        switch (cmark_node_get_type(node)) {
            case CMARK_NODE_CUSTOM_BLOCK:
            case CMARK_NODE_CUSTOM_INLINE:
                if (holds(cmark_node_get_on_enter(node)) || holds(cmark_node_get_on_exit(node))) {
                    return true;
                }
                break;
            case CMARK_NODE_IMAGE:
            case CMARK_NODE_LINK:
                if (holds(cmark_node_get_url(node)) || holds(cmark_node_get_title(node))) {
                    return true;
                }
                break;
            case CMARK_NODE_CODE_BLOCK:
                if (holds(cmark_node_get_literal(node)) || holds(cmark_node_get_fence_info(node))) {
                    return true;
                }
                break;
            default:
                if (holds(cmark_node_get_literal(node))) return true;
                break;
        }
    }
    return false;
}

// The marks of one rendering: custom nodes whose text is the prefix, the
// entry's index and a closing byte. A prefix that no text of the tree holds
// is chosen, so no other part of the HTML can carry one.
class Marks {
public:
    Marks(cmark_node *document, const std::vector<Entry> &entries)
        : prefix_(prefix_for(document)) {
        last_rendered = {document, prefix_};
        for (size_t index = 0; index < entries.size(); ++index) place(entries[index], index);
    }

    ~Marks() {
        for (cmark_node *mark : marks_) cmark_node_free(mark);
    }

    Marks(const Marks &) = delete;
    Marks &operator=(const Marks &) = delete;

    std::string_view prefix() const { return prefix_; }
    static constexpr char end = '\x03';

    // The prefix for `document`: the first that no text of the tree holds.
    // The last rendering's is kept, so that the table pass reading its marks
    // does not search the tree again.
    static std::string prefix_for(cmark_node *document) {
        if (last_rendered.document == document) return last_rendered.prefix;
        for (int nonce = 0;; ++nonce) {
            std::string prefix = "\x02" "druvo-node" + std::to_string(nonce) + "-";
            if (!tree_holds(document, prefix)) return prefix;
        }
    }

    // Called as a rendering starts: the tree may have changed since the last.
    static void forget_last() { last_rendered.document = nullptr; }

private:
    void place(const Entry &entry, size_t index) {
        const bool block = entry.placement == Placement::block_before ||
                           entry.placement == Placement::item;
        const std::string text = prefix_ + std::to_string(index) + end;
        // The tree may live in a conversion's memory or in the library's:
        // a node links only into a tree of its own allocator.
        for (cmark_mem *mem : {ParseMemory::current(), cmark_get_default_mem_allocator()}) {
            cmark_node *mark =
                cmark_node_new_with_mem(block ? CMARK_NODE_CUSTOM_BLOCK : CMARK_NODE_CUSTOM_INLINE,
                                        mem);
            if (mark == nullptr) return;
            if (cmark_node_set_on_enter(mark, text.c_str()) == 0 || !link(entry, mark)) {
                cmark_node_free(mark);
                continue;
            }
            marks_.push_back(mark);
            return;
        }
    }

    static bool link(const Entry &entry, cmark_node *mark) {
        switch (entry.placement) {
            case Placement::first_child:
            case Placement::item: return cmark_node_prepend_child(entry.node, mark) != 0;
            case Placement::before:
            case Placement::block_before: return cmark_node_insert_before(entry.node, mark) != 0;
        }
        return false;
    }

    struct Rendered {
        cmark_node *document = nullptr;
        std::string prefix;
    };
    static thread_local Rendered last_rendered;

    std::string prefix_;
    std::vector<cmark_node *> marks_;
};

thread_local Marks::Rendered Marks::last_rendered;

// One `name[=value]` item of an attribute string or tag.
struct AttributeItem {
    std::string_view name;
    std::string_view text;   // the whole item as written
    std::string_view value;  // between the quotes when `quoted`
    bool quoted = false;     // a quoted value with its closing quote
};

// Splits attribute text into items: a name runs to white space or '=', a
// value is a quoted run ('\' escaping the next character) or runs to white
// space.
std::vector<AttributeItem> split_attribute_items(std::string_view text) {
    std::vector<AttributeItem> items;
    size_t i = 0;
    while (i < text.size()) {
        if (is_c_space(text[i])) {
            ++i;
            continue;
        }
        AttributeItem item;
        const size_t start = i;
        while (i < text.size() && !is_c_space(text[i]) && text[i] != '=') ++i;
        item.name = text.substr(start, i - start);
        if (i < text.size() && text[i] == '=') {
            ++i;
            if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
                const char quote = text[i++];
                const size_t value_start = i;
                while (i < text.size() && text[i] != quote) {
                    i += (text[i] == '\\' && i + 1 < text.size()) ? 2 : 1;
                }
                if (i < text.size()) {
                    item.value = text.substr(value_start, i - value_start);
                    item.quoted = true;
                    ++i;
                }
            } else {
                while (i < text.size() && !is_c_space(text[i])) ++i;
            }
        }
        item.text = text.substr(start, i - start);
        items.push_back(item);
    }
    return items;
}

// The quoted value of the first item with that name (any case); absent when
// missing or not properly quoted.
std::optional<std::string_view> quoted_value(const std::vector<AttributeItem> &items,
                                             std::string_view name) {
    for (const AttributeItem &item : items) {
        if (!ascii_iequals(item.name, name) || item.text.size() == item.name.size()) continue;
        if (!item.quoted) return std::nullopt;
        return item.value;
    }
    return std::nullopt;
}

template <class Keep>
std::string join_items(std::string_view attributes, Keep keep) {
    std::string joined;
    for (const AttributeItem &item : split_attribute_items(attributes)) {
        if (!keep(item.name)) continue;
        if (!joined.empty()) joined += ' ';
        joined += item.text;
    }
    return joined;
}

// A table keeps its own attributes but not the caption and merge markers,
// which the table pass consumes.
std::string table_attributes_without_markers(std::string_view attributes) {
    return join_items(attributes, [](std::string_view name) {
        return name != "data-caption" && name != "data-remove" && name != "colspan" &&
               name != "rowspan";
    });
}

// The first '>' outside quoted runs, '\' escaping inside them.
size_t quote_aware_tag_end(std::string_view html, size_t start) {
    char quote = 0;
    for (size_t i = start; i < html.size(); ++i) {
        const char c = html[i];
        if (quote != 0) {
            if (c == '\\') {
                ++i;
            } else if (c == quote) {
                quote = 0;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return std::string_view::npos;
}

// Where a query or fragment begins (the end when there is none).
size_t query_start(std::string_view src) {
    size_t start = src.find('?');
    if (start == std::string_view::npos) start = src.find('#');
    return start == std::string_view::npos ? src.size() : start;
}

// The source with its extension replaced, keeping any query or fragment.
std::optional<std::string> with_extension(std::string_view src, std::string_view extension) {
    const size_t query = query_start(src);
    const size_t dot = src.rfind('.');
    if (dot == std::string_view::npos || dot >= query) return std::nullopt;
    std::string result(src.substr(0, dot));
    result += '.';
    result += extension;
    result += src.substr(query);
    return result;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

std::string_view video_type(std::string_view src) {
    const size_t dot = src.rfind('.');
    if (dot == std::string_view::npos) return "video/mp4";
    std::string_view extension = src.substr(dot + 1);
    extension = extension.substr(0, extension.find_first_of("?#"));
    if (extension.size() < 3 || starts_with_ignoring_case(extension, "mp4")) return "video/mp4";
    if (starts_with_ignoring_case(extension, "webm")) return "video/webm";
    if (starts_with_ignoring_case(extension, "ogg") ||
        starts_with_ignoring_case(extension, "ogv")) {
        return "video/ogg";
    }
    if (starts_with_ignoring_case(extension, "mov")) return "video/quicktime";
    return "video/mp4";
}

struct VideoVariant {
    std::string_view marker;
    std::string_view extension;
    std::string_view type;
};

constexpr std::array<VideoVariant, 5> video_variants = {{
    {"data-druvo-video-webm", "webm", "video/webm"},
    {"data-druvo-video-ogg", "ogg", "video/ogg"},
    {"data-druvo-video-mp4", "mp4", "video/mp4"},
    {"data-druvo-video-mov", "mov", "video/quicktime"},
    {"data-druvo-video-m4v", "m4v", "video/mp4"},
}};

void append_source(std::string &out, std::string_view src, std::string_view type) {
    out += "<source src=\"";
    out += src;
    out += "\" type=\"";
    out += type;
    out += "\">";
}

// Values are written as they stand in the rendered tag (already escaped).
std::string video_element(std::string_view src, std::string_view alt, std::string_view attributes) {
    std::string out = "<video";
    if (!alt.empty()) {
        out += " title=\"";
        out += alt;
        out += '"';
    }
    out += '>';
    for (const VideoVariant &variant : video_variants) {
        if (!contains(attributes, variant.marker)) continue;
        if (const auto variant_src = with_extension(src, variant.extension)) {
            append_source(out, *variant_src, variant.type);
        }
    }
    append_source(out, src, video_type(src));
    out += "</video>";
    return out;
}

// The value of `marker` (which ends in `="`) up to the next quote.
std::optional<std::string_view> marker_value(std::string_view attributes, std::string_view marker) {
    const size_t at = attributes.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view rest = attributes.substr(at + marker.size());
    return rest.substr(0, rest.find('"'));
}

std::string picture_element(std::string_view src, std::string_view alt, std::string_view title,
                            std::string_view attributes) {
    const auto webp = marker_value(attributes, "data-druvo-picture-webp=\"");
    const auto avif = marker_value(attributes, "data-druvo-picture-avif=\"");
    const std::string others = join_items(attributes, [](std::string_view name) {
        return !ascii_iequals(name, "src") && !ascii_iequals(name, "alt") &&
               !ascii_iequals(name, "title") && !name.starts_with("data-druvo-");
    });
    std::string out = "<picture>";
    if (avif && !avif->empty()) {
        out += "<source type=\"image/avif\" srcset=\"";
        out += *avif;
        out += "\">";
    }
    if (webp && !webp->empty()) {
        out += "<source type=\"image/webp\" srcset=\"";
        out += *webp;
        out += "\">";
    }
    out += "<img src=\"";
    out += src;
    out += "\" alt=\"";
    out += alt;
    out += '"';
    if (!title.empty()) {
        out += " title=\"";
        out += title;
        out += '"';
    }
    if (!others.empty()) {
        out += ' ';
        out += others;
    }
    out += "></picture>";
    return out;
}

// The end of a tag's name, from its '<'.
size_t tag_name_end(std::string_view tag) {
    size_t end = 1;
    while (end < tag.size() && !is_c_space(tag[end]) && tag[end] != '/' && tag[end] != '>') ++end;
    return end;
}

// One opening tag with a node's attribute string in it.
class TagWriter {
public:
    TagWriter(std::string_view tag, const Entry &entry) : tag_(tag), entry_(entry) {}

    std::string write() {
        const std::string_view attributes = entry_.attributes;
        const size_t name_end = tag_name_end(tag_);
        if (entry_.element == Element::table && contains(attributes, "data-caption")) {
            const std::string kept = table_attributes_without_markers(attributes);
            if (kept.empty()) return std::string(tag_);
            std::string out(tag_.substr(0, tag_.size() - 1));
            if (kept.front() != ' ') out += ' ';
            return out + kept + '>';
        }
        if (entry_.element == Element::image &&
            (contains(attributes, "data-druvo-replace-video") ||
             contains(attributes, "data-druvo-replace-picture"))) {
            return replace_media(attributes, name_end);
        }
        if (std::optional<std::string> rebuilt = rebuild_overlapping(attributes, name_end)) {
            return std::move(*rebuilt);
        }
        return inserts_after_name(entry_.element) ? insert_after_name(attributes, name_end)
                                                  : insert_before_close(attributes);
    }

private:
    // A tag that has an attribute the string names too is written anew, so
    // that the element carries it once: the string's value wins (the author
    // wrote it after the element), except that the addresses the renderer
    // checked (src, href) stay, and classes join. Nothing when no name is
    // shared.
    std::optional<std::string> rebuild_overlapping(std::string_view attributes, size_t name_end) {
        const size_t tag_end = tag_.size() - 1;
        const bool self_closing = tag_[tag_end - 1] == '/';
        const bool after_name = inserts_after_name(entry_.element);
        const std::string_view own_text =
            tag_.substr(name_end, (self_closing ? tag_end - 1 : tag_end) - name_end);
        const std::vector<AttributeItem> own = split_attribute_items(own_text);
        if (own.empty()) return std::nullopt;
        std::vector<AttributeItem> added = split_attribute_items(attributes);
        const auto find = [](const std::vector<AttributeItem> &items, std::string_view name) {
            return std::find_if(items.begin(), items.end(), [&](const AttributeItem &item) {
                return ascii_iequals(item.name, name);
            });
        };
        const bool shared = std::any_of(own.begin(), own.end(), [&](const AttributeItem &item) {
            return find(added, item.name) != added.end();
        });
        if (!shared) return std::nullopt;
        std::string own_out;
        for (const AttributeItem &item : own) {
            const auto other = find(added, item.name);
            std::string piece(item.text);
            if (other != added.end()) {
                const bool joins = ascii_iequals(item.name, "class") && item.quoted && other->quoted;
                if (joins) {
                    piece = "class=\"";
                    piece.append(item.value).append(" ").append(other->value) += '"';
                }
                if (joins || ascii_iequals(item.name, "src") || ascii_iequals(item.name, "href")) {
                    added.erase(other);
                } else {
                    continue;
                }
            }
            if (!own_out.empty()) own_out += ' ';
            own_out += piece;
        }
        std::string added_out;
        for (const AttributeItem &item : added) {
            if (!added_out.empty()) added_out += ' ';
            added_out += item.text;
        }
        std::string out(tag_.substr(0, name_end));
        for (const std::string &part : after_name ? std::array{added_out, own_out}
                                                  : std::array{own_out, added_out}) {
            if (!part.empty()) out.append(" ").append(part);
        }
        out += self_closing ? " />" : ">";
        return out;
    }

    std::string insert_after_name(std::string_view attributes, size_t name_end) {
        const size_t tag_end = tag_.size() - 1;
        size_t next = name_end;
        while (next < tag_end && is_c_space(tag_[next])) ++next;
        std::string out(tag_.substr(0, next));
        if (!is_c_space(out.back())) out += ' ';
        out += attributes;
        if (tag_[next] != '>' && tag_[next] != '/') out += ' ';
        out += tag_.substr(next);
        return out;
    }

    std::string insert_before_close(std::string_view attributes) {
        const size_t tag_end = tag_.size() - 1;
        const bool self_closing = tag_[tag_end - 1] == '/';
        const size_t insertion = self_closing ? tag_end - 1 : tag_end;
        size_t copy_end = insertion;
        if (self_closing && tag_[copy_end - 1] == ' ') --copy_end;
        std::string out(tag_.substr(0, copy_end));
        out += ' ';
        out += attributes;
        if (self_closing) out += ' ';
        out += tag_.substr(insertion);
        return out;
    }

    // Images marked as video or picture become those elements.
    std::string replace_media(std::string_view attributes, size_t name_end) {
        const auto tag_items =
            split_attribute_items(tag_.substr(name_end, tag_.size() - 1 - name_end));
        const std::string_view src = quoted_value(tag_items, "src").value_or("");
        const std::string_view alt = quoted_value(tag_items, "alt").value_or("");
        if (contains(attributes, "data-druvo-replace-video")) {
            return video_element(src, alt, attributes);
        }
        std::string_view title = quoted_value(tag_items, "title").value_or("");
        if (title.empty()) {
            title = quoted_value(split_attribute_items(attributes), "title").value_or("");
        }
        return picture_element(src, alt, title, attributes);
    }

    std::string_view tag_;
    const Entry &entry_;
};

// Copies rendered HTML into a new string, taking each mark out and writing
// its node's attribute string into the node's opening tag.
class Injector {
public:
    Injector(std::string_view html, const std::vector<Entry> &entries, std::string_view prefix)
        : html_(html), entries_(entries), prefix_(prefix) {
        size_t capacity = html.size();
        for (const Entry &entry : entries) capacity += entry.attributes.size() + 1;
        out_.reserve(capacity);
    }

    std::string run() {
        size_t pos = 0;
        while (pos < html_.size()) {
            const size_t mark = html_.find(prefix_, pos);
            if (mark == std::string_view::npos) {
                out_ += html_.substr(pos);
                break;
            }
            out_ += html_.substr(pos, mark - pos);
            pos = take_mark(mark);
        }
        return std::move(out_);
    }

private:
    // Reads the mark at `at`; returns where copying resumes.
    size_t take_mark(size_t at) {
        const size_t digits = at + prefix_.size();
        const size_t close = html_.find(Marks::end, digits);
        size_t index = 0;
        for (size_t i = digits; i < close && close != std::string_view::npos; ++i) {
            index = index * 10 + static_cast<size_t>(html_[i] - '0');
        }
        if (close == std::string_view::npos || close == digits || index >= entries_.size()) {
            return digits;  // cannot happen: the prefix is the renderer's alone
        }
        const Entry &entry = entries_[index];
        size_t next = close + 1;
        switch (entry.placement) {
            case Placement::first_child: write_tag_before(entry); break;
            case Placement::item:
                // The mark's own line: the break before it stays only where
                // the item's first child would have started one.
                if (next < html_.size() && html_[next] == '\n') ++next;
                if (!out_.empty() && out_.back() == '\n') {
                    out_.pop_back();
                    write_tag_before(entry);
                    if (entry.item_breaks_line) out_ += '\n';
                }
                break;
            case Placement::block_before:
                if (next < html_.size() && html_[next] == '\n') ++next;
                if (entry.table_index >= 0) {
                    out_.append(prefix_).append("table-").append(std::to_string(entry.table_index));
                    out_ += Marks::end;
                } else if (entry.beside_table) {
                    out_.append(prefix_).append("table-p");
                    out_ += Marks::end;
                }
                next = write_tag_after(entry, next);
                break;
            case Placement::before: next = write_tag_after(entry, next); break;
        }
        return next;
    }

    // The node's tag ends the output so far.
    void write_tag_before(const Entry &entry) {
        if (out_.empty() || out_.back() != '>') return;
        size_t lt = out_.rfind('<');
        if (lt == std::string::npos) return;
        const std::string tag = out_.substr(lt);
        if (!tag_name_fits(entry.element, std::string_view(tag).substr(1, tag_name_end(tag) - 1))) {
            return;
        }
        std::string written = TagWriter(tag, entry).write();
        out_.resize(lt);
        out_ += written;
    }

    // The node's tag starts at `at`; returns the position after it.
    size_t write_tag_after(const Entry &entry, size_t at) {
        if (entry.attributes.empty() || at >= html_.size() || html_[at] != '<') return at;
        const size_t tag_end = quote_aware_tag_end(html_, at);
        if (tag_end == std::string_view::npos) return at;
        const std::string_view tag = html_.substr(at, tag_end + 1 - at);
        if (!tag_name_fits(entry.element, tag.substr(1, tag_name_end(tag) - 1))) return at;
        out_ += TagWriter(tag, entry).write();
        return tag_end + 1;
    }

    std::string_view html_;
    const std::vector<Entry> &entries_;
    std::string_view prefix_;
    std::string out_;
};

// The tree's HTML as the C library renders it, in the C library's memory
// (the tree may live in a conversion's own), to be freed with free().
CString render_plain(cmark_node *document, int cmark_options, cmark_llist *extensions) {
    return CString(cmark_render_html_with_mem(document, cmark_options, extensions,
                                              cmark_get_default_mem_allocator()));
}

// The tree's HTML with the attribute strings of its nodes; nothing when no
// node carries any or the rendering failed. The marks last only for the
// rendering.
std::optional<std::string> render_injected(cmark_node *document, int cmark_options,
                                           cmark_llist *extensions, bool table_marks) {
    Marks::forget_last();
    if (!table_marks && !any_node_has_attributes(document)) return std::nullopt;
    const std::vector<Entry> entries = collect_entries(document, table_marks);
    if (entries.empty()) return std::nullopt;
    CString rendered;
    std::string prefix;
    {
        const Marks marks(document, entries);
        prefix = marks.prefix();
        rendered = render_plain(document, cmark_options, extensions);
    }
    if (!rendered) return std::nullopt;
    return Injector(rendered.get(), entries, prefix).run();
}

}  // namespace

char *render_html_with_attributes(cmark_node *document, int cmark_options,
                                  cmark_llist *extensions) {
    if (document == nullptr) return nullptr;
    try {
        if (const std::optional<std::string> html =
                render_injected(document, cmark_options, extensions, false)) {
            if (char *result = copy_to_c_string(*html)) return result;
        }
    } catch (...) {
        // Out of memory part way: the plain rendering is still a whole document.
    }
    return render_plain(document, cmark_options, extensions).release();
}

std::string table_mark_prefix(cmark_node *document) {
    return Marks::prefix_for(document) + "table-";
}

std::optional<std::string> render_html_string(cmark_node *document, int cmark_options,
                                              cmark_llist *extensions, bool table_marks) {
    if (document == nullptr) return std::nullopt;
    try {
        if (std::optional<std::string> html =
                render_injected(document, cmark_options, extensions, table_marks)) {
            return html;
        }
    } catch (...) {
        // Out of memory part way: the plain rendering is still a whole document.
    }
    const CString rendered = render_plain(document, cmark_options, extensions);
    if (!rendered) return std::nullopt;
    // Room for what the HTML passes add, so that the buffer can take their
    // output in turn once this text is replaced.
    const size_t length = std::strlen(rendered.get());
    std::string html = take_spare_buffer(length + length / 8);
    html.assign(rendered.get(), length);
    return html;
}

}  // namespace druvo

extern "C" char *druvo_render_html_with_attributes(cmark_node *document, int cmark_options) {
    try {
        return druvo::render_html_with_attributes(document, cmark_options, nullptr);
    } catch (...) {
        return nullptr;
    }
}
