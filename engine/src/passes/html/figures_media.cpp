// Figures and media in the rendered HTML: images flagged for automatic media
// become <video>, <picture> or srcset markup from sibling files next to the
// document; images and pictures with a caption that stand alone in their
// paragraph become figures; and the <p> wrappers Markdown leaves around them
// are removed.
#include "passes/html/figures_media.h"

#include <sys/stat.h>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/ascii.h"
#include "base/c_string.h"
#include "base/html_escape.h"
#include "base/skip_regions.h"
#include "base/text_edit.h"
#include "base/text_trim.h"

namespace druvo {
namespace {

constexpr size_t npos = std::string_view::npos;

bool starts_with_ignoring_case(std::string_view text, size_t at, std::string_view prefix) {
    return at + prefix.size() <= text.size() && ascii_iequals(text.substr(at, prefix.size()), prefix);
}

// "<name" (any case) followed by one of `after`, or by the end of the text.
bool tag_at(std::string_view html, size_t at, std::string_view open, std::string_view after) {
    // Most tags differ right after "<": a cheap test before the whole name.
    if (at + 1 >= html.size() || ascii_lower(html[at + 1]) != open[1]) return false;
    if (!starts_with_ignoring_case(html, at, open)) return false;
    const size_t next = at + open.size();
    return next < html.size() && after.find(html[next]) != npos;
}

// Whether a tag starting with one of `opens` ("<img", any case) occurs in
// the text: passes about such elements copy other documents as they are.
bool has_tag_starting(std::string_view html, std::initializer_list<std::string_view> opens) {
    for (size_t at = html.find('<'); at != npos && at + 1 < html.size(); at = html.find('<', at + 1)) {
        const char first = ascii_lower(html[at + 1]);
        for (std::string_view open : opens) {
            if (first == open[1] && starts_with_ignoring_case(html, at, open)) return true;
        }
    }
    return false;
}

// The value of an attribute in a tag: the first `name=` (any case) at the
// tag start or after white space, quoted with " or '; absent otherwise.
std::optional<std::string_view> attribute_value(std::string_view tag, std::string_view name) {
    for (size_t at = 0; at + name.size() < tag.size(); ++at) {
        if (at > 0 && !is_space_or_newline(tag[at - 1])) continue;
        if (!starts_with_ignoring_case(tag, at, name) || tag[at + name.size()] != '=') continue;
        const size_t value = at + name.size() + 1;
        if (value >= tag.size() || (tag[value] != '"' && tag[value] != '\'')) return std::nullopt;
        const char quote = tag[value];
        for (size_t i = value + 1; i < tag.size(); ++i) {
            if (tag[i] == '\\') {
                ++i;
            } else if (tag[i] == quote) {
                return tag.substr(value + 1, i - value - 1);
            }
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::string value_or_empty(std::string_view tag, std::string_view name) {
    return std::string(attribute_value(tag, name).value_or(std::string_view{}));
}

// A value read from a tag, made safe inside a double-quoted attribute or
// element text; references already in it are kept.
std::string safe_value(std::string_view value) { return escape_html_keeping_references(value); }

// ---- Auto media -------------------------------------------------------------------

// Where a query or fragment begins (the end when there is none).
size_t query_start(std::string_view name) {
    size_t start = name.find('?');
    if (start == npos) start = name.find('#');
    return start == npos ? name.size() : start;
}

// The offset of the extension's dot, or npos.
size_t extension_dot(std::string_view name) {
    const size_t query = query_start(name);
    const size_t dot = name.substr(0, query).rfind('.');
    if (dot == npos || name.substr(dot, query - dot).find('/') != npos) return npos;
    return dot;
}

std::string_view extension_of(std::string_view name) {
    const size_t dot = extension_dot(name);
    if (dot == npos) return {};
    return name.substr(dot + 1, query_start(name) - dot - 1);
}

std::optional<std::string> with_extension(std::string_view name, std::string_view extension) {
    const size_t dot = extension_dot(name);
    if (dot == npos) return std::nullopt;
    std::string result(name.substr(0, dot + 1));
    result += extension;
    result += name.substr(query_start(name));
    return result;
}

// "a.png" -> "a@2x.png", keeping a query or fragment.
std::optional<std::string> with_suffix(std::string_view name, std::string_view suffix) {
    const size_t dot = extension_dot(name);
    if (dot == npos) return std::nullopt;
    std::string result(name.substr(0, dot));
    result += suffix;
    result += name.substr(dot);
    return result;
}

// The video type by extension (first three letters, four for webm).
std::string_view video_type(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == npos) return "video/mp4";
    std::string_view extension = name.substr(dot + 1);
    extension = extension.substr(0, extension.find_first_of("?#"));
    if (extension.size() < 3 || starts_with_ignoring_case(extension, 0, "mp4")) return "video/mp4";
    if (starts_with_ignoring_case(extension, 0, "webm")) return "video/webm";
    if (starts_with_ignoring_case(extension, 0, "ogg") ||
        starts_with_ignoring_case(extension, 0, "ogv")) {
        return "video/ogg";
    }
    if (starts_with_ignoring_case(extension, 0, "mov")) return "video/quicktime";
    return "video/mp4";
}

// Files next to the document, looked up by the names the HTML uses.
class SiblingFiles {
public:
    explicit SiblingFiles(std::string_view base) : base_(base) {}

    // A regular file by that name; absolute names and URLs never resolve.
    bool exists(std::string_view name) const {
        if (name.empty() || name[0] == '/' || name.find("://") != npos) return false;
        const std::string path = base_ + "/" + file_name(name);
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    }

private:
    // The attribute text is escaped HTML and the URL may be percent-encoded;
    // the query or fragment is no part of the file name.
    static std::string file_name(std::string_view name) {
        const std::string unescaped = unescape_html_basic(name.substr(0, query_start(name)));
        std::string decoded;
        for (size_t i = 0; i < unescaped.size(); ++i) {
            if (unescaped[i] == '%' && i + 2 < unescaped.size() && is_hex_digit(unescaped[i + 1]) &&
                is_hex_digit(unescaped[i + 2])) {
                decoded.push_back(static_cast<char>(hex_digit_value(unescaped[i + 1]) * 16 +
                                                    hex_digit_value(unescaped[i + 2])));
                i += 2;
            } else {
                decoded.push_back(unescaped[i]);
            }
        }
        return decoded;
    }

    std::string base_;
};

bool is_video_extension(std::string_view extension) {
    for (std::string_view video : {"mp4", "mov", "ogg", "ogv", "m4v", "webm"}) {
        if (ascii_iequals(extension, video)) return true;
    }
    return false;
}

// The media file an auto image stands for: "name.*" tries the known
// extensions in order; any other name must exist itself.
std::optional<std::string> media_name(std::string_view src, const SiblingFiles &files) {
    if (src.ends_with(".*")) {
        for (std::string_view extension : {"mp4", "webm", "ogg", "ogv", "mov", "m4v", "jpg", "jpeg",
                                           "png", "gif", "webp", "avif"}) {
            std::string candidate(src.substr(0, src.size() - 1));
            candidate += extension;
            if (files.exists(candidate)) return candidate;
        }
        return std::nullopt;
    }
    if (files.exists(src)) return std::string(src);
    return std::nullopt;
}

void append_source(std::string &out, std::string_view src, std::string_view type) {
    out += "<source src=\"";
    out += safe_value(src);
    out += "\" type=\"";
    out += type;
    out += "\">";
}

std::string video_markup(const std::string &media, std::string_view alt, const SiblingFiles &files) {
    struct Sibling {
        std::string_view extension;
        std::string_view type;
    };
    static constexpr Sibling kSiblings[] = {{"webm", "video/webm"},
                                            {"ogg", "video/ogg"},
                                            {"mp4", "video/mp4"},
                                            {"mov", "video/quicktime"},
                                            {"m4v", "video/mp4"}};
    std::string out = "<video";
    if (!alt.empty()) {
        out += " title=\"";
        out += safe_value(alt);
        out += '"';
    }
    out += '>';
    for (const Sibling &sibling : kSiblings) {
        const std::optional<std::string> name = with_extension(media, sibling.extension);
        if (name && files.exists(*name)) append_source(out, *name, sibling.type);
    }
    append_source(out, media, video_type(media));
    out += "</video>";
    return out;
}

// "a.webp 1x, a@2x.webp 2x" from the names that exist.
std::string srcset(const std::optional<std::string> (&names)[3]) {
    static constexpr std::string_view kDensities[] = {" 1x", " 2x", " 3x"};
    std::string list;
    for (size_t k = 0; k < 3; ++k) {
        if (!names[k]) continue;
        if (!list.empty()) list += ", ";
        list += safe_value(*names[k]);
        list += kDensities[k];
    }
    return list;
}

// Nullopt when no variant exists and the tag stays as it is.
std::optional<std::string> image_markup(const std::string &media, std::string_view alt,
                                        std::string_view title, const SiblingFiles &files) {
    auto existing = [&](std::optional<std::string> name) -> std::optional<std::string> {
        if (name && files.exists(*name)) return name;
        return std::nullopt;
    };
    const std::optional<std::string> plain[3] = {media, existing(with_suffix(media, "@2x")),
                                                 existing(with_suffix(media, "@3x"))};
    std::optional<std::string> webp[3];
    std::optional<std::string> avif[3];
    bool any_webp = false;
    bool any_avif = false;
    for (size_t k = 0; k < 3; ++k) {
        const std::string_view scale = k == 0 ? "" : (k == 1 ? "@2x" : "@3x");
        const std::optional<std::string> scaled = k == 0 ? media : with_suffix(media, scale);
        if (!scaled) continue;
        webp[k] = existing(with_extension(*scaled, "webp"));
        avif[k] = existing(with_extension(*scaled, "avif"));
        // The media file itself is no variant of itself.
        if (webp[k] == media) webp[k].reset();
        if (avif[k] == media) avif[k].reset();
        any_webp = any_webp || webp[k].has_value();
        any_avif = any_avif || avif[k].has_value();
    }
    const bool any_density = plain[1].has_value() || plain[2].has_value();
    if (!any_webp && !any_avif && !any_density) return std::nullopt;

    std::string out;
    const bool picture = any_webp || any_avif;
    if (picture) out += "<picture>";
    if (any_avif) out += "<source type=\"image/avif\" srcset=\"" + srcset(avif) + "\">";
    if (any_webp) out += "<source type=\"image/webp\" srcset=\"" + srcset(webp) + "\">";
    out += "<img src=\"";
    out += safe_value(media);
    out += "\" alt=\"";
    out += safe_value(alt);
    out += '"';
    if (!title.empty()) {
        out += " title=\"";
        out += safe_value(title);
        out += '"';
    }
    if (any_density) out += " srcset=\"" + srcset(plain) + "\"";
    out += '>';
    if (picture) out += "</picture>";
    return out;
}

std::string expand_auto_media(std::string_view html, std::string_view base) {
    const SiblingFiles files(base);
    HtmlTagScanner tags(html);
    std::string out;
    out.reserve(html.size() + 256);
    size_t i = 0;
    while (i < html.size()) {
        const size_t at = html.find('<', i);
        if (at == npos) break;
        if (!tag_at(html, at, "<img", " \t\n\r\f/>")) {
            out.append(html.substr(i, at + 1 - i));
            i = at + 1;
            continue;
        }
        const size_t end = tags.tag_end(at);
        if (end == npos) {
            // A tag without an end is text.
            out.append(html.substr(i, at + 1 - i));
            i = at + 1;
            continue;
        }
        out.append(html.substr(i, at - i));
        const std::string_view tag = html.substr(at, end - at);
        i = end;
        std::optional<std::string> replacement;
        if (tag.find("data-druvo-replace-auto=1") != npos) {
            const std::string src = value_or_empty(tag, "src");
            if (const std::optional<std::string> media = media_name(src, files)) {
                const std::string alt = value_or_empty(tag, "alt");
                if (is_video_extension(extension_of(*media))) {
                    replacement = video_markup(*media, alt, files);
                } else {
                    replacement = image_markup(*media, alt, value_or_empty(tag, "title"), files);
                }
            }
        }
        out.append(replacement ? std::string_view(*replacement) : tag);
    }
    out.append(html.substr(i));
    return out;
}

// ---- Image captions ------------------------------------------------------------------

// Whether the text before `at` leaves a <figure> open.
class FigureDepth {
public:
    explicit FigureDepth(std::string_view html) : html_(html) {}
    bool inside(size_t at) {
        for (size_t tag = html_.find('<', scanned_); tag < at; tag = html_.find('<', tag + 1)) {
            if (tag_at(html_, tag, "<figure", "> \t\n\r\f")) {
                ++depth_;
            } else if (tag_at(html_, tag, "</figure", "> \t\n\r\f") && depth_ > 0) {
                --depth_;
            }
        }
        scanned_ = std::max(scanned_, at);
        return depth_ > 0;
    }

private:
    std::string_view html_;
    size_t scanned_ = 0;
    size_t depth_ = 0;
};

struct TagAttribute {
    std::string_view name;
    size_t start = 0;        // offset of the name in the tag
    size_t end = 0;          // just past the value
    size_t value_start = 0;  // offset of the value (without quotes)
    std::string_view value;
    char quote = 0;
    bool has_value = false;
};

// The attributes of a start tag: a name runs to white space, "=", "/" or
// ">"; a value is quoted or runs to white space or ">".
std::vector<TagAttribute> tag_attributes(std::string_view tag) {
    std::vector<TagAttribute> attributes;
    size_t i = 1;
    while (i < tag.size() && !is_space_or_newline(tag[i]) && tag[i] != '>' && tag[i] != '/') ++i;
    while (i < tag.size()) {
        while (i < tag.size() && (is_space_or_newline(tag[i]) || tag[i] == '/')) ++i;
        if (i >= tag.size() || tag[i] == '>') break;
        TagAttribute attribute;
        attribute.start = i;
        while (i < tag.size() && !is_space_or_newline(tag[i]) && tag[i] != '=' && tag[i] != '/' &&
               tag[i] != '>') {
            ++i;
        }
        attribute.name = tag.substr(attribute.start, i - attribute.start);
        if (i < tag.size() && tag[i] == '=') {
            ++i;
            attribute.has_value = true;
            if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
                attribute.quote = tag[i];
                attribute.value_start = i + 1;
                const size_t close = tag.find(attribute.quote, i + 1);
                const size_t value_end = close == npos ? tag.size() : close;
                attribute.value = tag.substr(attribute.value_start, value_end - attribute.value_start);
                i = close == npos ? tag.size() : close + 1;
            } else {
                attribute.value_start = i;
                while (i < tag.size() && !is_space_or_newline(tag[i]) && tag[i] != '>') ++i;
                attribute.value = tag.substr(attribute.value_start, i - attribute.value_start);
            }
        }
        attribute.end = i;
        if (attribute.name.empty()) {
            ++i;
            continue;
        }
        attributes.push_back(attribute);
    }
    return attributes;
}

const TagAttribute *find_attribute(const std::vector<TagAttribute> &attributes,
                                   std::string_view name) {
    for (const TagAttribute &attribute : attributes) {
        if (ascii_iequals(attribute.name, name)) return &attribute;
    }
    return nullptr;
}

// The tag without one attribute and the white space before it.
std::string without_attribute(std::string_view tag, const TagAttribute &attribute) {
    size_t start = attribute.start;
    while (start > 0 && is_space_or_newline(tag[start - 1])) --start;
    std::string out(tag.substr(0, start));
    out += tag.substr(attribute.end);
    return out;
}

// A value written between `quote` characters.
std::string quoted_safe(std::string_view value, char quote) {
    std::string out;
    for (char c : value) {
        if (c == quote || (quote == 0 && c == '"')) {
            out += c == '"' ? "&quot;" : "&#39;";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The tag with the text alternative for readers (fig-alt) as its alt text.
std::string with_figure_alt(std::string_view tag, const std::vector<TagAttribute> &attributes,
                            const TagAttribute &fig_alt) {
    const std::string tag_without = without_attribute(tag, fig_alt);
    // Offsets after fig-alt moved by what was cut out.
    const size_t cut = tag.size() - tag_without.size();
    const TagAttribute *alt = find_attribute(attributes, "alt");
    if (alt != nullptr && alt->has_value) {
        const size_t shift = alt->start > fig_alt.start ? cut : 0;
        const size_t value_start = alt->value_start - shift;
        std::string out = tag_without.substr(0, value_start);
        out += quoted_safe(fig_alt.value, alt->quote);
        out += std::string_view(tag_without).substr(value_start + alt->value.size());
        return out;
    }
    // No alt: one is added before the tag's end, inside a self-closing "/>".
    size_t insert = tag_without.size() - 1;
    while (insert > 0 && is_space_or_newline(tag_without[insert - 1])) --insert;
    if (insert > 0 && tag_without[insert - 1] == '/') --insert;
    while (insert > 0 && is_space_or_newline(tag_without[insert - 1])) --insert;
    std::string out = tag_without.substr(0, insert);
    out += " alt=\"";
    out += quoted_safe(fig_alt.value, '"');
    out += '"';
    out += std::string_view(tag_without).substr(insert);
    return out;
}

size_t skip_space(std::string_view html, size_t at) {
    while (at < html.size() && is_space_or_newline(html[at])) ++at;
    return at;
}

// The stretch [begin, end) a figure goes around: the image or picture, or
// the link holding it.
struct FigureSpan {
    size_t begin;
    size_t end;
};

// Makes figures only of images and pictures that stand alone in their
// paragraph: a figure is a block, and one among text (a row of badges, an
// icon in a sentence) would break the paragraph apart and nest a block in
// <p> or <a>. The <p> left around a figure goes in the block wrapper pass.
class CaptionWriter {
public:
    CaptionWriter(std::string_view html, bool captions, bool titles_only)
        : html_(html), captions_(captions), titles_only_(titles_only), figures_(html), tags_(html),
          edit_(html) {}

    PassResult run() {
        for (size_t at = html_.find('<'); at != npos; at = html_.find('<', at)) {
            if (tag_at(html_, at, "<picture", " \t>")) {
                at = picture(at);
            } else if (tag_at(html_, at, "<img", " \t\n\r/>")) {
                at = image(at);
            } else if (tag_at(html_, at, "<p", "> \t\n\r\f")) {
                at = paragraph_lead(at, false);
            } else if (at == lead_ && link_ == npos && tag_at(html_, at, "<a", "> \t\n\r\f")) {
                at = paragraph_lead(at, true);
            } else {
                if (tag_at(html_, at, "</picture", ">")) in_picture_ = false;
                ++at;
            }
        }
        return edit_.finish();
    }

private:
    // A paragraph's start tag, or a link right at its start: remembers where
    // the paragraph's content (or the link's) begins.
    size_t paragraph_lead(size_t at, bool link) {
        const size_t end = tags_.tag_end(at);
        if (end == npos) {
            if (!link) lead_ = npos;
            return at + 1;
        }
        link_ = link ? at : npos;
        lead_ = skip_space(html_, end);
        return end;
    }

    // When the element [at, end) is all its paragraph holds apart from white
    // space, maybe inside one link: what the figure goes around.
    std::optional<FigureSpan> alone_in_paragraph(size_t at, size_t end) const {
        if (at != lead_) return std::nullopt;
        FigureSpan span{at, end};
        size_t after = skip_space(html_, end);
        if (link_ != npos) {
            if (!starts_with_ignoring_case(html_, after, "</a>")) return std::nullopt;
            span = {link_, after + 4};
            after = skip_space(html_, span.end);
        }
        if (!starts_with_ignoring_case(html_, after, "</p>")) return std::nullopt;
        return span;
    }

    // The figure around `span`, whose element [at, end) is written as
    // `element`.
    void make_figure(FigureSpan span, size_t at, size_t end, std::string_view element,
                     std::string_view caption) {
        std::string figure = "<figure>";
        figure += html_.substr(span.begin, at - span.begin);
        figure += element;
        figure += html_.substr(end, span.end - end);
        figure += "<figcaption>";
        figure += safe_value(caption);
        figure += "</figcaption></figure>";
        edit_.replace(span.begin, span.end, figure);
    }

    size_t picture(size_t at) {
        in_picture_ = true;
        // Remembered: pictures left open do not search the same text again.
        if (picture_close_.from == npos || at < picture_close_.from ||
            (picture_close_.found != npos && picture_close_.found < at)) {
            picture_close_ = Search{at, html_.find("</picture>", at)};
        }
        const size_t close = picture_close_.found;
        if (close == npos) return at + 1;
        const size_t end = close + 10;
        in_picture_ = false;
        const std::optional<FigureSpan> span = alone_in_paragraph(at, end);
        if (!captions_ || !span || figures_.inside(at)) return end;
        std::string caption;
        for (size_t img = html_.find("<img", at); img < close; img = html_.find("<img", img + 4)) {
            const size_t img_end = tags_.tag_end(img);
            if (img_end == npos || img_end > end) break;
            const std::string_view tag = html_.substr(img, img_end - img);
            const std::string title(trim_ascii_whitespace(value_or_empty(tag, "title")));
            const std::string alt(trim_ascii_whitespace(value_or_empty(tag, "alt")));
            caption = !title.empty() ? title : alt;
            break;
        }
        if (!caption.empty()) make_figure(*span, at, end, html_.substr(at, end - at), caption);
        return span->end;
    }

    size_t image(size_t at) {
        const size_t end = tags_.tag_end(at);
        if (end == npos) return at + 1;
        if (in_picture_) return end;
        const std::string_view tag = html_.substr(at, end - at);
        const std::vector<TagAttribute> attributes = tag_attributes(tag);
        auto value = [&](std::string_view name) -> std::string_view {
            const TagAttribute *attribute = find_attribute(attributes, name);
            return attribute != nullptr ? attribute->value : std::string_view{};
        };
        const TagAttribute *fig_alt = find_attribute(attributes, "fig-alt");
        const bool has_fig_alt =
            fig_alt != nullptr && !trim_ascii_whitespace(fig_alt->value).empty();
        const std::string_view caption_value = trim_ascii_whitespace(value("caption"));
        const std::string_view title = trim_ascii_whitespace(value("title"));
        const std::string_view alt = trim_ascii_whitespace(value("alt"));

        std::string_view caption;
        bool from_attribute = false;
        if (!caption_value.empty()) {
            caption = caption_value;
            from_attribute = true;
        } else {
            if (captions_) {
                if (!title.empty()) {
                    caption = title;
                } else if (!titles_only_ && !alt.empty()) {
                    caption = alt;
                }
            }
            // The visible alt text is the caption when readers get fig-alt.
            if (has_fig_alt && !alt.empty()) caption = alt;
        }

        // fig-alt is the text for readers whether a figure is made or not.
        std::string written(has_fig_alt ? with_figure_alt(tag, attributes, *fig_alt) : tag);
        const std::optional<FigureSpan> span =
            caption.empty() ? std::nullopt : alone_in_paragraph(at, end);
        if (!span || figures_.inside(at)) {
            if (has_fig_alt) edit_.replace(at, end, written);
            return end;
        }
        if (from_attribute) {
            const std::vector<TagAttribute> rebuilt = tag_attributes(written);
            if (const TagAttribute *attribute = find_attribute(rebuilt, "caption")) {
                written = without_attribute(written, *attribute);
            }
        }
        make_figure(*span, at, end, written, caption);
        return span->end;
    }

    std::string_view html_;
    bool captions_;
    bool titles_only_;
    struct Search {
        size_t from = npos;
        size_t found = npos;
    };
    FigureDepth figures_;
    HtmlTagScanner tags_;
    TextEdit edit_;
    Search picture_close_;
    bool in_picture_ = false;
    size_t lead_ = npos;  // where the current paragraph's content begins
    size_t link_ = npos;  // the link the content begins with, if any
};

// ---- Paragraph wrappers ---------------------------------------------------------------

// At "<p>" or "<p ...>": the offset just past the start tag, else npos.
size_t paragraph_start_end(std::string_view html, size_t at, HtmlTagScanner &tags) {
    if (!tag_at(html, at, "<p", "> \t\n\r\f")) return npos;
    return tags.tag_end(at);
}

PassResult strip_figure_wrapper(std::string_view html) {
    HtmlTagScanner tags(html);
    TextEdit edit(html);
    size_t depth = 0;
    for (size_t at = html.find('<'); at != npos; at = html.find('<', at + 1)) {
        if (tag_at(html, at, "<figure", "> \t\n\r\f")) {
            ++depth;
            const size_t end = tags.tag_end(at);
            if (end != npos) at = end - 1;
            continue;
        }
        if (tag_at(html, at, "</figure", "> \t\n\r\f")) {
            if (depth > 0) --depth;
            continue;
        }
        const size_t content = depth > 0 ? paragraph_start_end(html, at, tags) : npos;
        if (content == npos) continue;
        size_t k = skip_space(html, content);
        if (starts_with_at(html, k, "&lt;")) k = skip_space(html, k + 4);
        if (!tag_at(html, k, "<img", " \t\n\r\f/>")) continue;
        const size_t img_end = tags.tag_end(k);
        if (img_end == npos) continue;
        const size_t after = skip_space(html, img_end);
        if (starts_with_ignoring_case(html, after, "</p>")) {
            edit.replace(at, after + 4, html.substr(k, img_end - k));
            at = after + 3;
        }
    }
    return edit.finish();
}

struct BlockElement {
    std::string_view open;
    std::string_view close;
};

constexpr BlockElement kBlockElements[] = {
    {"<figure", "</figure"}, {"<video", "</video"}, {"<picture", "</picture"}};

// Where each figure, video and picture element ends (just past its closing
// tag, elements of the same name nesting), found in one pass over the tags.
// Outside these elements only their start tags are read; inside, every tag
// is stepped over whole, so that a quoted "</figure>" ends nothing.
std::unordered_map<size_t, size_t> block_element_ends(std::string_view html, HtmlTagScanner &tags) {
    std::unordered_map<size_t, size_t> ends;
    std::vector<size_t> open[std::size(kBlockElements)];
    size_t unclosed = 0;
    size_t i = 0;
    while ((i = html.find('<', i)) != npos) {
        size_t k = 0;
        bool closing = false;
        for (; k < std::size(kBlockElements); ++k) {
            if (tag_at(html, i, kBlockElements[k].open, "> \t\n\r\f/")) break;
            closing = tag_at(html, i, kBlockElements[k].close, "> \t\n\r\f");
            if (closing) break;
        }
        const bool block = k < std::size(kBlockElements);
        const size_t end = block || unclosed > 0 ? tags.tag_end(i) : npos;
        if (end == npos) {
            ++i;
            continue;
        }
        if (block && !closing && html[end - 2] != '/') {
            open[k].push_back(i);
            ++unclosed;
        } else if (block && closing && !open[k].empty()) {
            ends[open[k].back()] = end;
            open[k].pop_back();
            --unclosed;
        }
        i = end;
    }
    return ends;
}

PassResult strip_block_wrapper(std::string_view html) {
    HtmlTagScanner tags(html);
    HtmlTagScanner paragraph_tags(html);
    const std::unordered_map<size_t, size_t> ends = block_element_ends(html, tags);
    if (ends.empty()) return std::nullopt;
    TextEdit edit(html);
    for (size_t at = html.find('<'); at != npos; at = html.find('<', at + 1)) {
        // A paragraph that holds only a figure, video or picture element.
        const size_t content = paragraph_start_end(html, at, paragraph_tags);
        const size_t block = content == npos ? npos : skip_space(html, content);
        const auto element = block == npos ? ends.end() : ends.find(block);
        if (element == ends.end()) continue;
        const size_t after = skip_space(html, element->second);
        if (starts_with_ignoring_case(html, after, "</p>")) {
            edit.replace(at, after + 4, html.substr(block, element->second - block));
            at = after + 3;
        }
    }
    return edit.finish();
}

// A pass's result for the C interface: the HTML itself when nothing changed.
template <class Pass>
char *c_result(std::string_view html, Pass &&pass) {
    try {
        const PassResult result = pass();
        return copy_to_c_string(result ? std::string_view(*result) : html);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

// The passes below look for images, figures, videos and pictures: a
// document without any is left as it is.

PassResult convert_image_captions_pass(std::string_view html, bool captions, bool titles_only) {
    if (!has_tag_starting(html, {"<img", "<picture"})) return std::nullopt;
    return guarded([&] { return CaptionWriter(html, captions, titles_only).run(); });
}

PassResult strip_figure_paragraph_wrapper_pass(std::string_view html) {
    if (!has_tag_starting(html, {"<figure"})) return std::nullopt;
    return guarded([&] { return strip_figure_wrapper(html); });
}

PassResult strip_block_paragraph_wrapper_pass(std::string_view html) {
    if (!has_tag_starting(html, {"<figure", "<video", "<picture"})) return std::nullopt;
    return guarded([&] { return strip_block_wrapper(html); });
}

}  // namespace druvo

extern "C" {

char *druvo_expand_auto_media(const char *html, const char *base_directory) {
    if (html == nullptr) return nullptr;
    if (druvo::is_empty(base_directory)) return druvo::copy_to_c_string(html);
    return druvo::c_result(html, [&]() -> druvo::PassResult {
        return druvo::expand_auto_media(html, base_directory);
    });
}

char *druvo_convert_image_captions(const char *html, int image_captions, int title_captions_only) {
    if (html == nullptr) return nullptr;
    return druvo::c_result(html, [&] {
        return druvo::CaptionWriter(html, image_captions != 0, title_captions_only != 0).run();
    });
}

char *druvo_strip_figure_paragraph_wrapper(const char *html) {
    if (html == nullptr) return nullptr;
    return druvo::c_result(html, [&] { return druvo::strip_figure_wrapper(html); });
}

char *druvo_strip_block_paragraph_wrapper(const char *html) {
    if (html == nullptr) return nullptr;
    return druvo::c_result(html, [&] { return druvo::strip_block_wrapper(html); });
}

}  // extern "C"
