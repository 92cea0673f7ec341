#include "preview/document_guard.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <span>

#include "platform/ascii.h"

namespace LTQLDocumentGuard {

namespace {

using platform::ascii_iequals;
using platform::ascii_lower;

constexpr std::size_t npos = std::string_view::npos;

bool isHTMLSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool isASCIIAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Elements whose content a parser reads as text up to their end tag.
constexpr std::array<std::string_view, 9> kRawTextElements = {
    "script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes", "noscript"};

// Elements the page never keeps.
constexpr std::array<std::string_view, 3> kRemovedElements = {"meta", "base", "link"};

template <std::size_t N>
bool isOneOf(std::string_view name, const std::array<std::string_view, N> &names) {
    for (std::string_view candidate : names) {
        if (ascii_iequals(name, candidate)) return true;
    }
    return false;
}

struct Attribute {
    std::size_t begin = 0;   // where its name starts
    std::size_t end = 0;     // past its value (or its name)
    std::string_view name;   // as written
    std::string_view value;  // as written, without quotes
};

struct Tag {
    std::string_view name;  // as written
    std::vector<Attribute> attributes;
    std::size_t end = 0;    // past the ">"; the end of the text when incomplete
    bool complete = false;
};

// Reads the tag whose name starts at `at` as an HTML parser does: the name
// runs to a space, "/" or ">"; attributes are separated by spaces or "/";
// values are quoted with either quote or run to a space or ">". A tag that
// the text ends inside is incomplete.
void readTag(std::string_view html, std::size_t at, Tag &tag) {
    const std::size_t size = html.size();
    std::size_t pos = at;
    while (pos < size && !isHTMLSpace(html[pos]) && html[pos] != '/' && html[pos] != '>') ++pos;
    tag.name = html.substr(at, pos - at);
    tag.attributes.clear();
    tag.complete = false;
    for (;;) {
        while (pos < size && (isHTMLSpace(html[pos]) || html[pos] == '/')) ++pos;
        if (pos >= size) break;
        if (html[pos] == '>') {
            tag.complete = true;
            ++pos;
            break;
        }
        Attribute attribute;
        attribute.begin = pos;
        ++pos;  // the first character belongs to the name, even "="
        while (pos < size && !isHTMLSpace(html[pos]) && html[pos] != '/' && html[pos] != '>' &&
               html[pos] != '=') {
            ++pos;
        }
        attribute.name = html.substr(attribute.begin, pos - attribute.begin);
        std::size_t afterName = pos;
        while (afterName < size && isHTMLSpace(html[afterName])) ++afterName;
        if (afterName < size && html[afterName] == '=') {
            pos = afterName + 1;
            while (pos < size && isHTMLSpace(html[pos])) ++pos;
            if (pos < size && (html[pos] == '"' || html[pos] == '\'')) {
                const std::size_t close = html.find(html[pos], pos + 1);
                if (close == npos) {
                    pos = size;
                    break;
                }
                attribute.value = html.substr(pos + 1, close - pos - 1);
                pos = close + 1;
            } else {
                const std::size_t start = pos;
                while (pos < size && !isHTMLSpace(html[pos]) && html[pos] != '>') ++pos;
                attribute.value = html.substr(start, pos - start);
            }
        }
        attribute.end = pos;
        tag.attributes.push_back(attribute);
    }
    tag.end = pos;
}

std::string_view trimHTMLSpace(std::string_view text) {
    while (!text.empty() && isHTMLSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isHTMLSpace(text.back())) text.remove_suffix(1);
    return text;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

bool isWebAddress(std::string_view value) {
    return startsWithIgnoringCase(value, "http://") || startsWithIgnoringCase(value, "https://");
}

// An address the page may load as an image: embedded data or a web address.
// "&" can hide a scheme behind a character reference, so the test is on the
// text as written: an address written with one is not let through.
bool isAllowedImageAddress(std::string_view value) {
    value = trimHTMLSpace(value);
    return startsWithIgnoringCase(value, "data:") || isWebAddress(value);
}

// Every address of a srcset list (a run of non-spaces; its descriptors
// follow up to the next comma outside parentheses) is allowed.
bool isAllowedSourceSet(std::string_view list) {
    std::size_t pos = 0;
    while (pos < list.size()) {
        while (pos < list.size() && (isHTMLSpace(list[pos]) || list[pos] == ',')) ++pos;
        if (pos >= list.size()) break;
        const std::size_t start = pos;
        while (pos < list.size() && !isHTMLSpace(list[pos])) ++pos;
        std::string_view address = list.substr(start, pos - start);
        const bool endsCandidate = address.ends_with(',');
        while (address.ends_with(',')) address.remove_suffix(1);
        if (!address.empty() && !isAllowedImageAddress(address)) return false;
        if (endsCandidate) continue;
        int depth = 0;
        while (pos < list.size() && (list[pos] != ',' || depth > 0)) {
            if (list[pos] == '(') ++depth;
            if (list[pos] == ')' && depth > 0) --depth;
            ++pos;
        }
    }
    return true;
}

enum class AddressKind { image, imageSet, reference };

// The attributes of a tag that name an image to load, and how each is read.
struct GuardedAttribute {
    std::string_view name;
    AddressKind kind;
};

// Any element may name a background image; these elements name others.
constexpr GuardedAttribute kEveryTag[] = {{"background", AddressKind::image}};
constexpr GuardedAttribute kImage[] = {{"src", AddressKind::image},
                                       {"srcset", AddressKind::imageSet},
                                       {"href", AddressKind::image},
                                       {"xlink:href", AddressKind::image}};
constexpr GuardedAttribute kSource[] = {{"srcset", AddressKind::imageSet}};
constexpr GuardedAttribute kInput[] = {{"src", AddressKind::image}};
constexpr GuardedAttribute kVideo[] = {{"poster", AddressKind::image}};
constexpr GuardedAttribute kReference[] = {{"href", AddressKind::reference},
                                           {"xlink:href", AddressKind::reference}};

std::span<const GuardedAttribute> ownGuardedAttributes(std::string_view tag) {
    if (ascii_iequals(tag, "img") || ascii_iequals(tag, "image")) return kImage;
    if (ascii_iequals(tag, "source")) return kSource;
    if (ascii_iequals(tag, "input")) return kInput;
    if (ascii_iequals(tag, "video")) return kVideo;
    if (ascii_iequals(tag, "feimage") || ascii_iequals(tag, "use")) return kReference;
    return {};
}

bool isAllowed(std::string_view value, AddressKind kind) {
    switch (kind) {
        case AddressKind::image: return isAllowedImageAddress(value);
        case AddressKind::imageSet: return isAllowedSourceSet(value);
        case AddressKind::reference:
            return trimHTMLSpace(value).starts_with('#') || isAllowedImageAddress(value);
    }
    return false;
}

// The character references an address may hold: the five named ones of XML
// and numeric ones. Anything else stays as written (the address then does
// not match what the browser loads, and the policy keeps that image out).
std::string decodeReferences(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        if (text[pos] != '&') {
            decoded += text[pos++];
            continue;
        }
        const std::size_t semicolon = text.find(';', pos);
        const std::string_view name =
            semicolon == npos ? std::string_view() : text.substr(pos + 1, semicolon - pos - 1);
        static constexpr std::array<std::pair<std::string_view, char>, 5> kNamed = {
            {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}}};
        bool done = false;
        for (const auto &[entity, character] : kNamed) {
            if (name == entity) {
                decoded += character;
                done = true;
            }
        }
        if (!done && name.size() > 1 && name.size() <= 8 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            std::uint32_t code = 0;
            bool valid = name.size() > (hex ? 2u : 1u);
            for (char c : name.substr(hex ? 2 : 1)) {
                int digit = -1;
                if (c >= '0' && c <= '9') digit = c - '0';
                else if (hex && ascii_lower(c) >= 'a' && ascii_lower(c) <= 'f') digit = ascii_lower(c) - 'a' + 10;
                if (digit < 0) valid = false;
                else code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
            }
            // Only ASCII: an address with anything else is written escaped.
            if (valid && code > 0x20 && code < 0x7f) {
                decoded += static_cast<char>(code);
                done = true;
            }
        }
        if (done) {
            pos = semicolon + 1;
        } else {
            decoded += text[pos++];
        }
    }
    return decoded;
}

// Notes where the occurrences of one guarded attribute that the tag may not
// keep lie, and the web address of an image tag's source.
void guardAttribute(const Tag &tag, const GuardedAttribute &guarded,
                    std::vector<std::pair<std::size_t, std::size_t>> &cuts,
                    std::vector<std::string> &remoteImages, std::set<std::string> &seenRemote) {
    bool first = true;
    for (const Attribute &attribute : tag.attributes) {
        if (!ascii_iequals(attribute.name, guarded.name)) continue;
        // A parser keeps the first of repeated attributes; the later ones go
        // so that none takes its place once it is removed.
        if (first) {
            first = false;
            if (isAllowed(attribute.value, guarded.kind)) {
                if (guarded.name == "src" && ascii_iequals(tag.name, "img")) {
                    std::string address = decodeReferences(trimHTMLSpace(attribute.value));
                    if (isWebAddress(address) && seenRemote.insert(address).second) {
                        remoteImages.push_back(std::move(address));
                    }
                }
                continue;
            }
        }
        cuts.emplace_back(attribute.begin, attribute.end);
    }
}

// Writes a tag with the attributes it may not keep left out, and notes the
// web address of an image tag.
void writeGuardedTag(std::string_view html, std::size_t start, const Tag &tag, std::string &out,
                     std::vector<std::string> &remoteImages, std::set<std::string> &seenRemote) {
    std::vector<std::pair<std::size_t, std::size_t>> cuts;
    for (const GuardedAttribute &guarded : kEveryTag) {
        guardAttribute(tag, guarded, cuts, remoteImages, seenRemote);
    }
    for (const GuardedAttribute &guarded : ownGuardedAttributes(tag.name)) {
        guardAttribute(tag, guarded, cuts, remoteImages, seenRemote);
    }
    if (cuts.empty()) {
        out.append(html.substr(start, tag.end - start));
        return;
    }
    std::sort(cuts.begin(), cuts.end());
    std::size_t pos = start;
    for (const auto &[begin, end] : cuts) {
        out.append(html.substr(pos, begin - pos));
        pos = end;
    }
    out.append(html.substr(pos, tag.end - pos));
}

// Where a raw-text element's content ends: at its end tag (a "</", its
// name in any case, then a space, "/" or ">"; at the very end of the text
// it is still text); npos when it is not closed.
std::size_t rawTextEnd(std::string_view html, std::size_t from, std::string_view name) {
    for (std::size_t pos = html.find("</", from); pos != npos; pos = html.find("</", pos + 2)) {
        const std::size_t after = pos + 2 + name.size();
        if (after < html.size() && ascii_iequals(html.substr(pos + 2, name.size()), name) &&
            (isHTMLSpace(html[after]) || html[after] == '/' || html[after] == '>')) {
            return pos;
        }
    }
    return npos;
}

// The end of a comment starting at `at` ("<!--"): past "-->" or "--!>", or
// past "<!-->" and "<!--->"; npos when the text ends first.
std::size_t commentEnd(std::string_view html, std::size_t at) {
    const std::string_view rest = html.substr(at + 4);
    if (rest.starts_with(">")) return at + 5;
    if (rest.starts_with("->")) return at + 6;
    const std::size_t close = html.find("--", at + 4);
    for (std::size_t pos = close; pos != npos; pos = html.find("--", pos + 1)) {
        if (html.substr(pos + 2).starts_with(">")) return pos + 3;
        if (html.substr(pos + 2).starts_with("!>")) return pos + 4;
    }
    return npos;
}

// Writes "<" as "&lt;" wherever it would start a meta, base or link tag,
// whatever the text around it: nothing the scanner took for a comment or
// raw text, and nothing joined by a removal, can become one.
std::string escapeRemovedElements(std::string html) {
    std::string escaped;
    std::size_t copied = 0;
    for (std::size_t pos = html.find('<'); pos != npos; pos = html.find('<', pos + 1)) {
        for (std::string_view name : kRemovedElements) {
            const std::size_t after = pos + 1 + name.size();
            if (after <= html.size() && ascii_iequals(std::string_view(html).substr(pos + 1, name.size()), name) &&
                (after == html.size() || isHTMLSpace(html[after]) || html[after] == '/' ||
                 html[after] == '>')) {
                if (escaped.empty()) escaped.reserve(html.size() + 16);
                escaped.append(html, copied, pos - copied);
                escaped += "&lt;";
                copied = pos + 1;
                break;
            }
        }
    }
    if (copied == 0) return html;
    escaped.append(html, copied, npos);
    return escaped;
}

// Leaves a tag out. A "<" written just before it is text, and would start a
// tag with whatever follows the tag: it is written as the text it is.
void leaveOutTag(std::string &out) {
    if (!out.empty() && out.back() == '<') {
        out.pop_back();
        out += "&lt;";
    }
}

}  // namespace

GuardedHTML guardDocumentHTML(std::string_view html) {
    GuardedHTML guarded;
    std::string &out = guarded.html;
    out.reserve(html.size());
    std::set<std::string> seenRemote;
    Tag tag;
    Tag closing;
    std::size_t pos = 0;
    while (pos < html.size()) {
        const std::size_t lt = html.find('<', pos);
        if (lt == npos) {
            out.append(html.substr(pos));
            break;
        }
        out.append(html.substr(pos, lt - pos));
        const std::string_view rest = html.substr(lt);
        if (rest.starts_with("<!--")) {
            const std::size_t end = commentEnd(html, lt);
            out.append(html.substr(lt, end == npos ? npos : end - lt));
            // An unclosed comment would hide the page after the document.
            if (end == npos) out += "-->";
            pos = end == npos ? html.size() : end;
        } else if (rest.starts_with("<!") || rest.starts_with("<?") ||
                   (rest.starts_with("</") && rest.size() > 2 && !isASCIIAlpha(rest[2]))) {
            const std::size_t end = html.find('>', lt + 2);
            out.append(html.substr(lt, end == npos ? npos : end + 1 - lt));
            if (end == npos) out += ">";
            pos = end == npos ? html.size() : end + 1;
        } else if (rest.size() > 2 && rest[1] == '/' && isASCIIAlpha(rest[2])) {
            readTag(html, lt + 2, tag);
            // A tag the text ends inside would run into the page after it.
            if (tag.complete) {
                out.append(html.substr(lt, tag.end - lt));
            } else {
                leaveOutTag(out);
            }
            pos = tag.end;
        } else if (rest.size() > 1 && isASCIIAlpha(rest[1])) {
            readTag(html, lt + 1, tag);
            pos = tag.end;
            if (!tag.complete || isOneOf(tag.name, kRemovedElements)) {
                leaveOutTag(out);
                continue;
            }
            writeGuardedTag(html, lt, tag, out, guarded.remoteImageSources, seenRemote);
            if (isOneOf(tag.name, kRawTextElements)) {
                std::size_t end = rawTextEnd(html, pos, tag.name);
                // An end tag the text ends inside is left out below: the
                // element is closed here instead.
                if (end != npos) {
                    readTag(html, end + 2, closing);
                    if (!closing.complete) {
                        out.append(html.substr(pos, end - pos));
                        end = npos;
                        pos = html.size();
                    }
                }
                out.append(html.substr(pos, end == npos ? npos : end - pos));
                if (end == npos) {
                    out += "</" + ascii_lower(tag.name) + ">";
                    pos = html.size();
                } else {
                    pos = end;
                }
            }
        } else {
            out += '<';
            pos = lt + 1;
        }
    }
    guarded.html = escapeRemovedElements(std::move(out));
    return guarded;
}

}  // namespace LTQLDocumentGuard
