// The library's HTML renderer knows nothing of the attribute strings that tree
// passes keep in node user data, so the document is rendered first and the
// strings are injected afterwards: tree nodes are paired with opening tags by
// element class, by a short text key and by ordinal; images by a mark the
// rendering itself writes into their tags (see ImageMarks).
#include "html/html_renderer.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <deque>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/c_string.h"
#include "base/html_escape.h"
#include "base/pass_result.h"
#include "base/skip_regions.h"
#include "base/tree_walk.h"
#include "html/node_attributes.h"

namespace druvo {

namespace {

// Keys are short so that long texts compare cheaply; both sides cut the same.
constexpr size_t key_limit = 50;
constexpr size_t link_text_limit = 20;

// The element classes that pair tree nodes with opening tags.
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
constexpr size_t element_count = static_cast<size_t>(Element::none);

size_t slot(Element element) { return static_cast<size_t>(element); }

// Block-level tags (and images) take the string right after the tag name;
// inline tags take it before the closing '>'.
bool inserts_after_name(Element element) { return slot(element) <= slot(Element::image); }

struct attribute_entry {
    cmark_node *node;             // not owned
    std::string_view attributes;  // borrowed from the node
    cmark_node_type type;
    Element element;
    int index;  // ordinal within the element class; -1 outside the classes
    std::optional<std::string> key;
    bool used = false;
};


std::string_view cut(std::string_view text, size_t limit) { return text.substr(0, limit); }

// "|text" joins a link key only while the key stays within its limit.
void append_link_text(std::string &key, std::string_view text) {
    const std::string_view part = cut(text, link_text_limit);
    if (key.size() + 1 + part.size() <= key_limit) {
        key += '|';
        key += part;
    }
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

// Tag names select a class only on an exact, case-sensitive match.
Element element_of_tag(std::string_view name) {
    static const std::unordered_map<std::string_view, Element> tags = {
        {"p", Element::paragraph},
        {"h1", Element::heading},
        {"h2", Element::heading},
        {"h3", Element::heading},
        {"h4", Element::heading},
        {"h5", Element::heading},
        {"h6", Element::heading},
        {"table", Element::table},
        {"blockquote", Element::block_quote},
        {"ul", Element::list},
        {"ol", Element::list},
        {"li", Element::item},
        {"pre", Element::code_block},
        {"img", Element::image},
        {"a", Element::link},
        {"strong", Element::strong},
        {"em", Element::emphasis},
        {"code", Element::code},
    };
    const auto found = tags.find(name);
    return found == tags.end() ? Element::none : found->second;
}

const char *text_literal(cmark_node *node) {
    if (node == nullptr || cmark_node_get_type(node) != CMARK_NODE_TEXT) return nullptr;
    return cmark_node_get_literal(node);
}

// A link target as the library's renderer writes it into href (percent
// encoding and escapes included), so that it compares with the rendered tag.
std::string rendered_href(const char *url) {
    cmark_node *link = cmark_node_new(CMARK_NODE_LINK);
    if (link == nullptr) return url;
    cmark_node_set_url(link, url);
    CString html(cmark_render_html(link, CMARK_OPT_UNSAFE, nullptr));
    cmark_node_free(link);
    if (!html) return url;
    std::string_view tag = html.get();
    const size_t start = tag.find("href=\"");
    if (start == std::string_view::npos) return url;
    tag.remove_prefix(start + 6);
    return std::string(tag.substr(0, tag.find('"')));
}

// The text key of a node: the start of a paragraph's or heading's first text,
// or a link's URL with the start of its first non-empty text. Keys are kept in
// their rendered form (escaped) because tags are matched by the rendered text:
// a literal "a & b" is written "a &amp; b".
std::optional<std::string> node_key(cmark_node *node, Element element) {
    if (element == Element::paragraph || element == Element::heading) {
        const char *literal = text_literal(cmark_node_first_child(node));
        // An empty key could never match a tag; keyless entries still match
        // by ordinal.
        if (is_empty(literal)) return std::nullopt;
        return std::string(cut(escape_html(literal), key_limit));
    }
    if (element == Element::link) {
        const char *url = cmark_node_get_url(node);
        if (is_empty(url)) return std::nullopt;
        std::string key(cut(rendered_href(url), key_limit));
        for (cmark_node *child = cmark_node_first_child(node); child != nullptr;
             child = cmark_node_next(child)) {
            const char *literal = text_literal(child);
            if (!is_empty(literal)) {
                append_link_text(key, escape_html(literal));
                break;
            }
        }
        return key;
    }
    return std::nullopt;
}

// Pre-order walk with an explicit stack (documents nest deeply). Every node of
// a class advances that class's counter; a node flagged data-remove keeps its
// subtree out of the list and out of the counts.
void node_attribute_collect(cmark_node *root, std::vector<attribute_entry> &list,
                            std::array<int, element_count> &counters) {
    std::vector<cmark_node *> stack{root};
    while (!stack.empty()) {
        cmark_node *node = stack.back();
        stack.pop_back();
        const cmark_node_type type = cmark_node_get_type(node);
        const Element element = element_of_node(type);
        const int index = element == Element::none ? -1 : counters[slot(element)]++;
        const std::string_view attributes = node_attributes(node);
        if (!attributes.empty()) {
            list.push_back({node, attributes, type, element, index, node_key(node, element)});
            if (contains(attributes, "data-remove")) continue;
        }
        for (cmark_node *child = cmark_node_last_child(node); child != nullptr;
             child = cmark_node_previous(child)) {
            stack.push_back(child);
        }
    }
}

// Whether any node carries an attribute string: most documents have none,
// and then the rendering needs no second look.
bool any_node_has_attributes(cmark_node *root) {
    for (cmark_node *node = root; node != nullptr; node = next_in_walk(node, root, true)) {
        if (!node_attributes(node).empty()) return true;
    }
    return false;
}

// Raw HTML may hold an <img> of the same address as a Markdown image, so
// images are not paired by what their tags say: while the tree is rendered,
// each image with attributes has "#-druvo-image-N" appended to its address
// (N its entry's index), which the renderer escapes as it is and writes as
// the end of the tag's src, where the injector reads it and takes it out.
// A mark no raw HTML and no address of the tree holds is chosen, so no other
// tag can carry one.
class ImageMarks {
public:
    ImageMarks(cmark_node *document, const std::vector<attribute_entry> &entries) {
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].element == Element::image) images_.push_back(i);
        }
        if (images_.empty()) return;
        const std::vector<std::string_view> taken = texts_holding(document, "-druvo-image");
        for (int nonce = 0; prefix_.empty(); ++nonce) {
            std::string prefix = "#-druvo-image" + (nonce > 0 ? std::to_string(nonce) : "") + "-";
            if (std::none_of(taken.begin(), taken.end(),
                             [&](std::string_view text) { return contains(text, prefix); })) {
                prefix_ = std::move(prefix);
            }
        }
        for (size_t index : images_) {
            cmark_node *node = entries[index].node;
            std::string url(view_or_empty(cmark_node_get_url(node)));
            const std::string marked = url + prefix_ + std::to_string(index);
            // Kept before the change, so that a failed one is not undone.
            marked_.push_back({node, std::move(url)});
            if (cmark_node_set_url(node, marked.c_str()) == 0) marked_.pop_back();
        }
    }

    ~ImageMarks() {
        for (const Marked &marked : marked_) cmark_node_set_url(marked.node, marked.url.c_str());
    }

    ImageMarks(const ImageMarks &) = delete;
    ImageMarks &operator=(const ImageMarks &) = delete;

    std::string_view prefix() const { return prefix_; }

private:
    struct Marked {
        cmark_node *node;
        std::string url;
    };

    // The raw HTML and addresses under `root` that hold `part`.
    static std::vector<std::string_view> texts_holding(cmark_node *root, std::string_view part) {
        std::vector<std::string_view> found;
        const auto add = [&](const char *text) {
            if (text != nullptr && contains(text, part)) found.emplace_back(text);
        };
        for (cmark_node *node = root; node != nullptr; node = next_in_walk(node, root, true)) {
            switch (cmark_node_get_type(node)) {
                case CMARK_NODE_HTML_BLOCK:
                case CMARK_NODE_HTML_INLINE: add(cmark_node_get_literal(node)); break;
                case CMARK_NODE_CUSTOM_BLOCK:
                case CMARK_NODE_CUSTOM_INLINE:
                    add(cmark_node_get_on_enter(node));
                    add(cmark_node_get_on_exit(node));
                    break;
                case CMARK_NODE_IMAGE:
                case CMARK_NODE_LINK: add(cmark_node_get_url(node)); break;
                default: break;
            }
        }
        return found;
    }

    std::vector<size_t> images_;
    std::vector<Marked> marked_;
    std::string prefix_;
};

// Finds, for each tag, the first untaken entry in document order that the
// tag's class rules allow, without scanning the whole list per tag.
class EntryFinder {
public:
    explicit EntryFinder(std::vector<attribute_entry> &entries) : entries_(entries) {
        for (size_t i = 0; i < entries.size(); ++i) {
            const attribute_entry &entry = entries[i];
            // Rows, cells, ...; images go by their marks.
            if (entry.element == Element::none || entry.element == Element::image) continue;
            Class &c = classes_[slot(entry.element)];
            if (entry.element == Element::table) {
                c.in_order.push_back(i);
            } else if (entry.key) {
                c.by_key[*entry.key].push_back(i);
            } else {
                c.keyless_by_index.emplace(entry.index, i);
            }
        }
    }

    attribute_entry *take(Element element, int ordinal, std::string_view tag_key) {
        Class &c = classes_[slot(element)];
        std::optional<size_t> found;
        if (element == Element::table) {
            found = front(c.in_order);
        } else {
            const std::optional<size_t> keyed =
                tag_key.empty() ? std::nullopt : front_keyed(c, tag_key);
            const std::optional<size_t> by_ordinal = keyless(c, ordinal);
            if (element == Element::link) {
                found = keyed ? keyed : by_ordinal;
            } else if (keyed && by_ordinal) {
                found = std::min(*keyed, *by_ordinal);  // the earlier in the document
            } else {
                found = keyed ? keyed : by_ordinal;
            }
        }
        if (!found) return nullptr;
        entries_[*found].used = true;
        return &entries_[*found];
    }

private:
    struct Class {
        std::map<std::string, std::deque<size_t>, std::less<>> by_key;
        std::unordered_map<int, size_t> keyless_by_index;
        std::deque<size_t> in_order;
    };

    std::optional<size_t> front(std::deque<size_t> &queue) const {
        while (!queue.empty() && entries_[queue.front()].used) queue.pop_front();
        if (queue.empty()) return std::nullopt;
        return queue.front();
    }

    std::optional<size_t> front_keyed(Class &c, std::string_view key) const {
        const auto found = c.by_key.find(key);
        if (found == c.by_key.end()) return std::nullopt;
        return front(found->second);
    }

    std::optional<size_t> keyless(Class &c, int ordinal) const {
        const auto found = c.keyless_by_index.find(ordinal);
        if (found == c.keyless_by_index.end() || entries_[found->second].used) return std::nullopt;
        return found->second;
    }

    std::vector<attribute_entry> &entries_;
    std::array<Class, element_count> classes_;
};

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

// Copies rendered HTML into a new string, injecting each entry's attribute
// string into the opening tag that takes it.
class Injector {
public:
    Injector(std::string_view html, EntryFinder &finder, std::vector<attribute_entry> &entries,
             std::string_view image_mark, size_t capacity)
        : html_(html), finder_(finder), entries_(entries), image_mark_(image_mark) {
        out_.reserve(capacity);
    }

    std::string run() {
        size_t pos = 0;
        while (pos < html_.size()) {
            const size_t lt = html_.find('<', pos);
            if (lt == std::string_view::npos) {
                out_ += html_.substr(pos);
                break;
            }
            out_ += html_.substr(pos, lt - pos);
            pos = markup(lt);
        }
        return std::move(out_);
    }

private:
    // Copies html_[from, to) and returns `to`.
    size_t copy(size_t from, size_t to) {
        out_ += html_.substr(from, to - from);
        return to;
    }

    // Copies from `from` through the first `terminator` found at or after
    // `search` (or the rest of the text).
    size_t copy_through(size_t from, size_t search, std::string_view terminator) {
        const size_t at = html_.find(terminator, search);
        return copy(from, at == std::string_view::npos ? html_.size() : at + terminator.size());
    }

    size_t markup(size_t lt) {
        const std::string_view rest = html_.substr(lt);
        // Comments and declarations hold no elements; closing tags take nothing.
        if (rest.starts_with("<!--")) return copy_through(lt, lt + 4, "-->");
        if (rest.starts_with("<![CDATA[")) return copy_through(lt, lt + 9, "]]>");
        if (rest.starts_with("<!") || rest.starts_with("</") || rest.starts_with("<?")) {
            return copy_through(lt, lt + 2, ">");
        }
        size_t name_end = lt + 1;
        while (name_end < html_.size() && !is_c_space(html_[name_end]) && html_[name_end] != '/' &&
               html_[name_end] != '>') {
            ++name_end;
        }
        const Element element = element_of_tag(html_.substr(lt + 1, name_end - lt - 1));
        if (element == Element::none) return copy(lt, name_end);
        const size_t tag_end = html_.find('>', name_end);
        if (tag_end == std::string_view::npos) return copy(lt, html_.size());
        if (element == Element::image) return image(lt, name_end, tag_end);

        const int ordinal = tag_counts_[slot(element)]++;
        const attribute_entry *entry =
            finder_.take(element, ordinal, tag_key(element, lt, tag_end));
        if (entry == nullptr) return copy(lt, tag_end + 1);
        return apply(*entry, lt, name_end, tag_end);
    }

    // An <img> tag: one with an image's mark takes that image's attributes,
    // without the mark; any other is copied as it is.
    size_t image(size_t lt, size_t name_end, size_t tag_end) {
        const std::string_view tag = html_.substr(lt, tag_end + 1 - lt);
        const size_t src = tag.find(" src=\"");
        const size_t value_end = src == std::string_view::npos ? src : tag.find('"', src + 6);
        if (image_mark_.empty() || value_end == std::string_view::npos) {
            return copy(lt, tag_end + 1);
        }
        const std::string_view value = tag.substr(src + 6, value_end - src - 6);
        const size_t mark = value.rfind(image_mark_);
        if (mark == std::string_view::npos) return copy(lt, tag_end + 1);
        const std::string_view number = value.substr(mark + image_mark_.size());
        size_t index = 0;
        for (char c : number) {
            if (!is_ascii_digit(c) || index > entries_.size()) return copy(lt, tag_end + 1);
            index = index * 10 + static_cast<size_t>(c - '0');
        }
        if (number.empty() || index >= entries_.size() ||
            entries_[index].element != Element::image) {
            return copy(lt, tag_end + 1);
        }
        std::string unmarked(tag.substr(0, src + 6 + mark));
        unmarked += tag.substr(value_end);
        // The tag without its mark stands in for the text while it is written.
        const std::string_view html = html_;
        html_ = unmarked;
        apply(entries_[index], 0, name_end - lt, unmarked.size() - 1);
        html_ = html;
        return tag_end + 1;
    }

    // The text a tag is matched by: the text that follows it, or for links
    // the target and the start of the link text.
    std::string tag_key(Element element, size_t lt, size_t tag_end) {
        if (element == Element::table) return {};  // matched in order
        std::string_view text = html_.substr(tag_end + 1);
        text = text.substr(0, text.find('<'));
        if (element != Element::link) {
            // A paragraph's first text ends at its first line break.
            return std::string(cut(text.substr(0, text.find('\n')), key_limit));
        }

        // The target is read inside this tag only, so that an anchor without
        // one does not borrow the next link's.
        const std::string_view tag = html_.substr(lt, tag_end - lt);
        const size_t href = tag.find("href=\"");
        if (href == std::string_view::npos) return {};
        std::string_view target = tag.substr(href + 6);
        target = target.substr(0, target.find('"'));
        std::string key(cut(target, key_limit));
        if (!text.empty()) append_link_text(key, text);
        return key;
    }

    size_t apply(const attribute_entry &entry, size_t lt, size_t name_end, size_t tag_end) {
        const std::string_view attributes = entry.attributes;
        // Removed caption paragraphs and merged cells are left to the table pass.
        if (contains(attributes, "data-remove") || contains(attributes, "colspan=") ||
            contains(attributes, "rowspan=")) {
            return copy(lt, tag_end + 1);
        }
        if (entry.element == Element::table && contains(attributes, "data-caption")) {
            const std::string kept = table_attributes_without_markers(attributes);
            if (kept.empty()) return copy(lt, tag_end + 1);
            copy(lt, tag_end);
            if (kept.front() != ' ') out_ += ' ';
            out_ += kept;
            out_ += '>';
            return tag_end + 1;
        }
        if (entry.element == Element::image &&
            (contains(attributes, "data-druvo-replace-video") ||
             contains(attributes, "data-druvo-replace-picture"))) {
            return replace_media(attributes, lt, name_end, tag_end);
        }
        if (std::optional<size_t> end = rebuild_overlapping(
                attributes, inserts_after_name(entry.element), lt, name_end, tag_end)) {
            return *end;
        }
        if (inserts_after_name(entry.element)) {
            return insert_after_name(attributes, lt, name_end, tag_end);
        }
        return insert_before_close(attributes, lt, tag_end);
    }

    // A tag that has an attribute the string names too is written anew, so
    // that the element carries it once: the string's value wins (the author
    // wrote it after the element), except that the addresses the renderer
    // checked (src, href) stay, and classes join. Nothing when no name is
    // shared.
    std::optional<size_t> rebuild_overlapping(std::string_view attributes, bool after_name,
                                              size_t lt, size_t name_end, size_t tag_end) {
        const bool self_closing = html_[tag_end - 1] == '/';
        const std::string_view own_text =
            html_.substr(name_end, (self_closing ? tag_end - 1 : tag_end) - name_end);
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
        out_ += html_.substr(lt, name_end - lt);
        for (const std::string &part : after_name ? std::array{added_out, own_out}
                                                  : std::array{own_out, added_out}) {
            if (!part.empty()) out_.append(" ").append(part);
        }
        out_ += self_closing ? " />" : ">";
        return tag_end + 1;
    }

    size_t insert_after_name(std::string_view attributes, size_t lt, size_t name_end,
                             size_t tag_end) {
        size_t next = name_end;
        while (next < tag_end && is_c_space(html_[next])) ++next;
        copy(lt, next);
        if (!is_c_space(out_.back())) out_ += ' ';
        out_ += attributes;
        if (html_[next] != '>' && html_[next] != '/') out_ += ' ';
        return copy(next, tag_end + 1);
    }

    size_t insert_before_close(std::string_view attributes, size_t lt, size_t tag_end) {
        const bool self_closing = html_[tag_end - 1] == '/';
        const size_t insertion = self_closing ? tag_end - 1 : tag_end;
        size_t copy_end = insertion;
        if (self_closing && html_[copy_end - 1] == ' ') --copy_end;
        copy(lt, copy_end);
        out_ += ' ';
        out_ += attributes;
        if (self_closing) out_ += ' ';
        return copy(insertion, tag_end + 1);
    }

    // Images marked as video or picture become those elements.
    size_t replace_media(std::string_view attributes, size_t lt, size_t name_end, size_t tag_end) {
        const size_t end = quote_aware_tag_end(html_, lt);
        if (end == std::string_view::npos) return copy(lt, tag_end + 1);
        const auto tag_items = split_attribute_items(html_.substr(name_end, end - name_end));
        const std::string_view src = quoted_value(tag_items, "src").value_or("");
        const std::string_view alt = quoted_value(tag_items, "alt").value_or("");
        if (contains(attributes, "data-druvo-replace-video")) {
            out_ += video_element(src, alt, attributes);
        } else {
            std::string_view title = quoted_value(tag_items, "title").value_or("");
            if (title.empty()) {
                title = quoted_value(split_attribute_items(attributes), "title").value_or("");
            }
            out_ += picture_element(src, alt, title, attributes);
        }
        return end + 1;
    }

    std::string_view html_;
    EntryFinder &finder_;
    std::string out_;
    std::array<int, element_count> tag_counts_{};
    std::vector<attribute_entry> &entries_;
    std::string_view image_mark_;
};

std::string inject_attributes(std::string_view html, std::vector<attribute_entry> &entries,
                              std::string_view image_mark) {
    size_t capacity = html.size() + 1024;
    for (const attribute_entry &entry : entries) capacity += entry.attributes.size();
    EntryFinder finder(entries);
    return Injector(html, finder, entries, image_mark, capacity).run();
}

// The tree's HTML as the C library renders it, in the C library's memory
// (the tree may live in a conversion's own), to be freed with free().
CString render_plain(cmark_node *document, int cmark_options, cmark_llist *extensions) {
    return CString(cmark_render_html_with_mem(document, cmark_options, extensions,
                                              cmark_get_default_mem_allocator()));
}

// The attribute entries of the tree; empty when no node carries any.
std::vector<attribute_entry> attribute_entries(cmark_node *document) {
    std::vector<attribute_entry> entries;
    if (!any_node_has_attributes(document)) return entries;
    std::array<int, element_count> counters{};
    node_attribute_collect(document, entries, counters);
    return entries;
}

// The tree's HTML with the attribute strings of its nodes; nothing when no
// node carries any or the rendering failed. The images' marks last only for
// the rendering.
std::optional<std::string> render_injected(cmark_node *document, int cmark_options,
                                           cmark_llist *extensions) {
    std::vector<attribute_entry> entries = attribute_entries(document);
    if (entries.empty()) return std::nullopt;
    const ImageMarks marks(document, entries);
    const CString rendered = render_plain(document, cmark_options, extensions);
    if (!rendered) return std::nullopt;
    return inject_attributes(rendered.get(), entries, marks.prefix());
}

}  // namespace

char *render_html_with_attributes(cmark_node *document, int cmark_options,
                                  cmark_llist *extensions) {
    if (document == nullptr) return nullptr;
    try {
        if (const std::optional<std::string> html =
                render_injected(document, cmark_options, extensions)) {
            if (char *result = copy_to_c_string(*html)) return result;
        }
    } catch (...) {
        // Out of memory part way: the plain rendering is still a whole document.
    }
    return render_plain(document, cmark_options, extensions).release();
}

std::optional<std::string> render_html_string(cmark_node *document, int cmark_options,
                                              cmark_llist *extensions, bool with_attributes) {
    if (document == nullptr) return std::nullopt;
    if (with_attributes) {
        try {
            if (std::optional<std::string> html =
                    render_injected(document, cmark_options, extensions)) {
                return html;
            }
        } catch (...) {
            // Out of memory part way: the plain rendering is still a whole document.
        }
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
