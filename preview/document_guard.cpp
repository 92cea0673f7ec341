#include "preview/document_guard.h"

#include <array>

#include "platform/ascii.h"
#include "preview/parsed_html.h"

namespace LTQLDocumentGuard {

namespace {

using LTQLParsedHTML::Attribute;
using LTQLParsedHTML::Namespace;
using LTQLParsedHTML::ParsedHTML;
using platform::ascii_iequals;

// A body that reads back the same after this many rounds is accepted.
constexpr int kMaxRounds = 4;

// Elements the page never keeps, in any namespace, with their content.
constexpr std::array<std::string_view, 7> kRemovedElements = {
    "meta", "base", "link", "script", "noscript", "template", "frameset"};

bool isHTMLSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trimHTMLSpace(std::string_view text) {
    while (!text.empty() && isHTMLSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isHTMLSpace(text.back())) text.remove_suffix(1);
    return text;
}

bool isEmbeddedSourceSet(std::string_view list) {
    for (const auto &candidate : LTQLParsedHTML::sourceSetCandidates(list)) {
        if (!isDataAddress(candidate.address)) return false;
    }
    return true;
}

enum class AddressKind { none, image, imageSet, reference };

// How an attribute of an element names something the page would load.
AddressKind addressKind(std::string_view element, Namespace space, std::string_view attribute) {
    if (attribute == "background") return AddressKind::image;
    if (space == Namespace::svg) {
        // An SVG link navigates; every other reference loads, unless it
        // points into the page.
        if ((attribute == "href" || attribute == "xlink:href") && element != "a") {
            return AddressKind::reference;
        }
        return AddressKind::none;
    }
    if (space != Namespace::html) return AddressKind::none;
    if (element == "img") {
        if (attribute == "src") return AddressKind::image;
        if (attribute == "srcset") return AddressKind::imageSet;
    }
    if (element == "source" && attribute == "srcset") return AddressKind::imageSet;
    if (element == "input" && attribute == "src") return AddressKind::image;
    if (element == "video" && attribute == "poster") return AddressKind::image;
    return AddressKind::none;
}

bool mayKeep(const Attribute &attribute, AddressKind kind) {
    switch (kind) {
        case AddressKind::none: return true;
        case AddressKind::image: return isDataAddress(attribute.value);
        case AddressKind::imageSet: return isEmbeddedSourceSet(attribute.value);
        case AddressKind::reference:
            return trimHTMLSpace(attribute.value).starts_with('#') || isDataAddress(attribute.value);
    }
    return false;
}

// Attributes through which a document would run or report something.
bool isActiveAttribute(std::string_view name) {
    return (name.size() > 2 && ascii_iequals(name.substr(0, 2), "on")) || name == "nonce" ||
           name == "ping";
}

struct GuardEdits {
    bool removedElement = false;  // an element left out
    bool editedAny = false;       // any edit at all
};

// Guards the tree; what it changed.
GuardEdits guardTree(ParsedHTML &parsed) {
    GuardEdits edits;
    parsed.forEachElement([&parsed, &edits](ParsedHTML::Element element) {
        const std::string name = platform::ascii_lower(parsed.name(element));
        const Namespace space = parsed.elementNamespace(element);
        for (std::string_view removed : kRemovedElements) {
            if (name == removed) {
                parsed.removeElement(element);
                edits.removedElement = edits.editedAny = true;
                return;
            }
        }
        // Everything after it would be text: the page's own scripts too.
        if (space == Namespace::html && name == "plaintext") {
            parsed.renameElement(element, "pre");
            edits.editedAny = true;
        }
        for (const Attribute &attribute : parsed.attributes(element)) {
            if (isActiveAttribute(attribute.name) ||
                !mayKeep(attribute, addressKind(name, space, attribute.name))) {
                parsed.removeAttribute(attribute);
                edits.editedAny = true;
            }
        }
    });
    return edits;
}

// What the page shows of HTML that cannot be read safely: its text, as
// written, and why.
std::string shownAsText(std::string_view html) {
    return "<div class=\"ltql-style-warning\" role=\"alert\">\n<p>Lumetta Quick Look cannot show "
           "this document's HTML safely (it nests too deeply or builds too large a page), so it "
           "is shown as text.</p>\n</div>\n<pre>" +
           LTQLParsedHTML::escapeText(html) + "</pre>";
}

}  // namespace

bool isDataAddress(std::string_view address) {
    address = trimHTMLSpace(address);
    return address.size() >= 5 && ascii_iequals(address.substr(0, 5), "data:");
}

GuardedHTML guardDocumentHTML(std::string_view html) {
    GuardedHTML guarded;
    appendGuardedHTML(guarded.html, html);
    return guarded;
}

void appendGuardedHTML(std::string &out, std::string_view html, ParsedHTML *written) {
    const std::size_t start = out.size();
    std::string previous;  // the latest round's text once it is no longer `html`
    std::string_view current = html;
    for (int round = 0; round < kMaxRounds; ++round) {
        std::optional<ParsedHTML> parsed;
        ParsedHTML *tree = written;
        if (round > 0 || written == nullptr || !written->parsedAsWritten()) {
            parsed = ParsedHTML::parse(current);
            if (!parsed) break;
            tree = &*parsed;
        }
        const GuardEdits edits = guardTree(*tree);
        if (tree == written && !edits.editedAny) {
            // The tree `html` was written from, unchanged: it writes `html`.
            out += html;
            return;
        }
        const bool removedAny = edits.removedElement;
        tree->serializeTo(out);
        const std::string_view text(out.data() + start, out.size() - start);
        // Conforming HTML that kept all its elements reads back as written:
        // a second parse would find the same tree.
        if (text == current || (!removedAny && tree->parsedAsWritten())) return;
        previous.assign(text);
        current = previous;
        out.resize(start);
    }
    // Written from its parse too, so that it also reads back as itself.
    out.resize(start);
    const std::string text = shownAsText(html);
    if (std::optional<ParsedHTML> parsed = ParsedHTML::parse(text)) {
        parsed->serializeTo(out);
    } else {
        out += text;
    }
}

}  // namespace LTQLDocumentGuard
