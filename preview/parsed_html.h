// A page body's HTML, parsed the way a browser parses it, and written back.
//
// Every preview step that looks at or edits the document's HTML works on
// this parse (an HTML5 tree builder, gumbo), never on the text: what a step
// takes for an image is what a browser loads as one, and text inside
// attribute values, style sheets, comments and raw text is never taken for
// markup. Steps mark their edits (an attribute's new value, an attribute or
// an element left out, an element renamed) and the body is then written
// from the tree:
// - attribute values and text are escaped, "<" and ">" included, so that
//   nothing but the tree's own elements can be read as markup again;
// - raw text (style, xmp, iframe, noembed, noframes) is written as it is
//   only outside svg and math; there, a browser may read it as markup, so
//   its "<" are written "\3c ";
// - comments are left out (a browser shows none).
// The parse is of a whole document whose body holds the HTML, as the page
// does. Not thread-safe per object; independent objects are.
#pragma once

#include <gumbo.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace LTQLParsedHTML {

enum class Namespace { html, svg, mathml };

// How deep the elements of a body may nest. The tree builder's work grows
// with the square of the depth, and a browser stops nesting long before.
inline constexpr std::size_t kMaxNesting = 4096;

struct Attribute {
    const GumboAttribute *raw = nullptr;
    std::string name;        // qualified: "xlink:href", "viewBox", "src"
    std::string_view value;  // decoded; the edited value once edited
};

class ParsedHTML {
public:
    using Element = const GumboNode *;

    // The body parsed; nullopt when its elements may nest deeper than
    // kMaxNesting (judged from the text, before parsing) or its tree would
    // take far more memory than such a text does.
    static std::optional<ParsedHTML> parse(std::string_view html);

    ParsedHTML(ParsedHTML &&) noexcept;
    ParsedHTML &operator=(ParsedHTML &&) noexcept;
    ~ParsedHTML();

    // Every element in document order, template contents included; the
    // elements inside one left out (also by `visit` itself) are not visited.
    void forEachElement(const std::function<void(Element)> &visit) const;

    // The element's name as a browser writes it: lower case for HTML,
    // "foreignObject" and the like for SVG.
    std::string name(Element element) const;
    Namespace elementNamespace(Element element) const;
    // The attributes that are still there, with their current values.
    std::vector<Attribute> attributes(Element element) const;
    std::optional<Attribute> attribute(Element element, std::string_view name) const;

    void setAttribute(const Attribute &attribute, std::string value);
    // A value shared with other attributes (one embedded image named many
    // times) is kept once.
    void setAttribute(const Attribute &attribute, std::shared_ptr<const std::string> value);
    void removeAttribute(const Attribute &attribute);
    void removeElement(Element element);
    void renameElement(Element element, std::string name);

    // The body's content, written from the tree with the edits applied.
    std::string serialize() const;
    // The same, appended to `out`: a large body goes into the page's buffer
    // without a copy of its own.
    void serializeTo(std::string &out) const;

    // Whether the text was conforming HTML: no parse error, and no element
    // the parser had to move, copy or make up to repair it. The tree of
    // such a text reads back from its serialization as it is.
    bool parsedAsWritten() const;

private:
    struct Tree;
    explicit ParsedHTML(std::unique_ptr<Tree> tree);

    std::unique_ptr<Tree> tree_;
    // An attribute's new value; null when it is left out.
    std::unordered_map<const GumboAttribute *, std::shared_ptr<const std::string>> attributeEdits_;
    std::unordered_set<const GumboNode *> removed_;
    std::unordered_map<const GumboNode *, std::string> renamed_;
};

// A conservative reading of how deep the elements of `html` may nest: start
// tags of elements that take content, less end tags. Used only to bound the
// parser's work.
std::size_t estimatedNesting(std::string_view html);

// One image candidate of a srcset list.
struct SourceSetCandidate {
    std::string_view address;
    std::string_view descriptors;  // "2x", "640w", or empty
};

// The candidates of a srcset list, read as a browser reads them.
std::vector<SourceSetCandidate> sourceSetCandidates(std::string_view list);

// The list written back from its candidates.
std::string sourceSetText(const std::vector<SourceSetCandidate> &candidates);

// "&", no-break space, "<", ">" and (in attribute values) '"' escaped.
std::string escapeText(std::string_view text);
std::string escapeAttributeValue(std::string_view value);

}  // namespace LTQLParsedHTML
