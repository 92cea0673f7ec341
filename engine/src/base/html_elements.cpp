/*
 * Tells whether an HTML element name plays a role, by a binary search in one table fixed at
 * compile time. Each entry joins a lower-case name with an OR of role bits, so a lookup finds the
 * name once and then tests one bit. The search depends on the table's order and on a bound for the
 * length of names; both are asserted at compile time, so an edit that breaks either fails the
 * build.
 */
#include "base/html_elements.h"

#include <algorithm>
#include <iterator>

#include "base/ascii.h"

namespace druvo {

namespace {

struct HtmlElement {
    std::string_view name;
    unsigned roles;
};

constexpr unsigned kBlock = kStartsHtmlBlock;
constexpr unsigned kParagraph = kOwnParagraph;
// Most block-level names are paragraphs in the text writers too.
constexpr unsigned kBlockParagraph = kStartsHtmlBlock | kOwnParagraph;

// Sorted by name, for the binary search; names in lower case.
constexpr HtmlElement kHtmlElements[] = {
    {"address", kBlockParagraph},  {"article", kBlockParagraph},
    {"aside", kBlockParagraph},    {"base", kBlock},
    {"basefont", kBlock},          {"blockquote", kBlockParagraph},
    {"body", kBlockParagraph},     {"caption", kBlockParagraph},
    {"center", kBlockParagraph},   {"col", kBlock},
    {"colgroup", kBlock},          {"dd", kBlockParagraph},
    {"details", kBlockParagraph},  {"dialog", kBlockParagraph},
    {"dir", kBlock},               {"div", kBlockParagraph},
    {"dl", kBlockParagraph},       {"dt", kBlockParagraph},
    {"fieldset", kBlockParagraph}, {"figcaption", kBlockParagraph},
    {"figure", kBlockParagraph},   {"footer", kBlockParagraph},
    {"form", kBlockParagraph},     {"frame", kBlock},
    {"frameset", kBlock},          {"h1", kBlockParagraph},
    {"h2", kBlockParagraph},       {"h3", kBlockParagraph},
    {"h4", kBlockParagraph},       {"h5", kBlockParagraph},
    {"h6", kBlockParagraph},       {"head", kBlock},
    {"header", kBlockParagraph},   {"hgroup", kParagraph},
    {"hr", kBlockParagraph},       {"html", kBlockParagraph},
    {"iframe", kBlock},            {"legend", kBlock},
    {"li", kBlockParagraph},       {"link", kBlock},
    {"main", kBlockParagraph},     {"menu", kBlock},
    {"menuitem", kBlock},          {"nav", kBlockParagraph},
    {"noframes", kBlock},          {"ol", kBlockParagraph},
    {"optgroup", kBlock},          {"option", kBlock},
    {"p", kBlockParagraph},        {"param", kBlock},
    {"pre", kRawTextContent | kOwnParagraph | kPreformatted},
    {"script", kRawTextContent | kHiddenContent},
    {"section", kBlockParagraph},  {"style", kRawTextContent | kHiddenContent},
    {"summary", kBlockParagraph},  {"table", kBlockParagraph},
    {"tbody", kBlockParagraph},    {"td", kBlock | kTableCell},
    {"template", kHiddenContent},  {"tfoot", kBlockParagraph},
    {"th", kBlock | kTableCell},   {"thead", kBlockParagraph},
    {"title", kBlock},             {"tr", kBlockParagraph},
    {"track", kBlock},             {"ul", kBlockParagraph},
};

// Length of "blockquote" and "figcaption". It sizes the stack buffer in html_element_has and lets
// longer names be refused before any copying; a longer entry needs it raised.
constexpr size_t kLongestName = 10;

// An entry out of order could hide itself or others from lower_bound. Equal neighbours pass this
// test, yet only the first of two entries with one name would be found, so the roles of a name
// belong in a single entry.
static_assert(std::is_sorted(std::begin(kHtmlElements), std::end(kHtmlElements),
                             [](const HtmlElement &a, const HtmlElement &b) {
                                 return a.name < b.name;
                             }));
static_assert(std::ranges::all_of(kHtmlElements, [](const HtmlElement &element) {
    return element.name.size() <= kLongestName;
}));

}  // namespace

bool html_element_has(std::string_view name, HtmlElementRole role) {
    // Must come before the copy, as the buffer has room for kLongestName bytes and no more.
    if (name.empty() || name.size() > kLongestName) return false;
    char lower[kLongestName];
    for (size_t i = 0; i < name.size(); ++i) lower[i] = ascii_lower(name[i]);
    const std::string_view key(lower, name.size());
    const auto found = std::lower_bound(
        std::begin(kHtmlElements), std::end(kHtmlElements), key,
        [](const HtmlElement &element, std::string_view k) { return element.name < k; });
    // lower_bound gives the first entry not less than the key, so the name is compared again:
    // "foo" lands on "footer" and is refused.
    return found != std::end(kHtmlElements) && found->name == key && (found->roles & role) != 0;
}

}  // namespace druvo
