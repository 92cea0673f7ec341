// The table of contents beside the preview, taken from the finished HTML
// body: every h1..hN element with an id becomes an entry, nested by level
// into a tree whose nodes the sidebar's outline shows as its items.
//
// Titles in the tree are plain text (markup removed, entities decoded):
// whoever puts one back into HTML or a script must escape it there.
//
// The functions are pure and safe to call from any thread; nothing throws.
// Finding the headings is linear in the size of the page, also for pages
// with unclosed or malformed heading tags.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One heading of the tree. Nodes have identity (the outline view uses them
// as its items), so they are shared, never copied.
class LTQLTOCNode {
public:
    using Ptr = std::shared_ptr<LTQLTOCNode>;

    LTQLTOCNode(std::string nodeTitle, std::string nodeFragmentID, int nodeLevel)
        : title(std::move(nodeTitle)), fragmentID(std::move(nodeFragmentID)), level(nodeLevel) {}
    LTQLTOCNode(const LTQLTOCNode &) = delete;
    LTQLTOCNode &operator=(const LTQLTOCNode &) = delete;
    // Takes the subtree apart without recursing once per level.
    ~LTQLTOCNode();

    const std::string title;       // the heading's text without markup
    const std::string fragmentID;  // its id attribute, as written
    const int level;               // 1 to 6 for headings of a page
    std::vector<Ptr> children;     // nested headings in document order
};

namespace LTQLTOC {

// The deepest heading level the preview's sidebar lists.
inline constexpr int kPreviewMaxLevel = 3;

// The flat form of a heading, from which nodes are made.
struct Entry {
    int level = 0;
    std::string title;
    std::string id;
};

// One heading element as found in the page: views into the HTML it came
// from. `attributes` is the text between "<hN" and the first ">", `inner`
// the text up to the first matching "</hN>" (either letter case).
struct HeadingMatch {
    int level = 0;
    std::string_view attributes;
    std::string_view inner;
};

// Every heading element, in document order, as the expression
// "(?is)<h([1-6])\b([^>]*)>(.*?)</h\1>" finds them from left to right
// without overlap. Text that is not UTF-8 has no headings.
std::vector<HeadingMatch> findHeadings(std::string_view html);

// The roots of the tree of headings of level 1 to maxLevel that have a
// non-empty id and a non-empty title. Invalid UTF-8 is read with each bad
// sequence as U+FFFD.
std::vector<LTQLTOCNode::Ptr> buildTOC(std::string_view html, int maxLevel);

// Nests entries in order: each becomes a child of the nearest earlier entry
// of a smaller level still open, or a root when there is none (so an h3
// right after an h1 is the h1's child, and a leading h2 is a root).
std::vector<LTQLTOCNode::Ptr> nestTOCEntries(const std::vector<Entry> &entries);

// Appends every node of the forest to `into` (not cleared first), depth
// first, each parent before its children.
void flattenTOCNodes(const std::vector<LTQLTOCNode::Ptr> &roots,
                     std::vector<LTQLTOCNode::Ptr> &into);

// Replaces "&amp;", "&lt;", "&gt;", "&quot;", "&#39;" and "&apos;", each over
// the whole text in that order, so "&amp;lt;" ends as "<".
std::string decodeHTMLEntities(std::string_view text);

}  // namespace LTQLTOC
