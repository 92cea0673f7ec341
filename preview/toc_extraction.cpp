#include "preview/toc_extraction.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <utility>

#include "platform/ascii.h"
#include "platform/regex.h"
#include "platform/unicode.h"

LTQLTOCNode::~LTQLTOCNode() {
    std::vector<Ptr> pending = std::move(children);
    while (!pending.empty()) {
        Ptr node = std::move(pending.back());
        pending.pop_back();
        // A node still held elsewhere keeps its subtree for its holder.
        if (node.use_count() != 1) continue;
        for (Ptr &child : node->children) pending.push_back(std::move(child));
        node->children.clear();
    }
}

namespace LTQLTOC {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// The expressions are compiled once per process; a compiled expression may
// be used from several threads at once.
const platform::CompileResult &headingOpeningExpression() {
    // Only "<hN" and the word boundary after it go through the expression:
    // the rest of a heading is found by the memoised scans below, so that a
    // page full of unclosed headings is not searched to its end once per tag.
    static const platform::CompileResult expression =
        platform::Regex::compile(R"((?i)<h([1-6])\b)");
    return expression;
}

const platform::CompileResult &tagExpression() {
    static const platform::CompileResult expression = platform::Regex::compile("<[^>]+>");
    return expression;
}

const platform::CompileResult &idExpression() {
    platform::RegexOptions options;
    options.case_insensitive = true;
    static const platform::CompileResult expression =
        platform::Regex::compile(R"(\bid\s*=\s*["']([^"']+)["'])", options);
    return expression;
}

// Finds the first "</hN>" (either letter case) at or after a position.
// Headings are looked at in document order, so each level's answer is
// reused until the search passes it: every level's scans cover disjoint
// stretches of the page.
class ClosingTags {
public:
    explicit ClosingTags(std::string_view html) : html_(html) {}

    std::size_t find(int level, std::size_t from) {
        const auto slot = static_cast<std::size_t>(level);
        Memo &memo = memos_.at(slot);
        const bool reusable = memo.known && memo.searchedFrom <= from &&
                              (memo.found == npos || memo.found >= from);
        if (!reusable) memo = Memo{true, from, scan(level, from)};
        return memo.found;
    }

private:
    struct Memo {
        bool known = false;
        std::size_t searchedFrom = 0;
        std::size_t found = npos;
    };

    std::size_t scan(int level, std::size_t from) const {
        const char digit = static_cast<char>('0' + level);
        for (std::size_t at = html_.find("</", from); at != npos; at = html_.find("</", at + 1)) {
            if (at + 4 < html_.size() && (html_[at + 2] | 0x20) == 'h' &&
                html_[at + 3] == digit && html_[at + 4] == '>')
                return at;
        }
        return npos;
    }

    std::string_view html_;
    std::array<Memo, 7> memos_{};
};

void replaceAll(std::string &text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t cursor = 0;
    for (std::size_t at = text.find(from); at != npos; at = text.find(from, cursor)) {
        out.append(text, cursor, at - cursor);
        out += to;
        cursor = at + from.size();
    }
    if (cursor == 0) return;
    out.append(text, cursor);
    text = std::move(out);
}

bool startsWithIgnoringASCIICase(std::string_view text, std::string_view lowerPrefix) {
    if (text.size() < lowerPrefix.size()) return false;
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
        if (platform::ascii_lower(text[i]) != lowerPrefix[i]) return false;
    }
    return true;
}

std::string replaceNonBreakingSpaceEntities(std::string_view text) {
    constexpr std::string_view entity = "&nbsp;";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '&' && startsWithIgnoringASCIICase(text.substr(i), entity)) {
            out += ' ';
            i += entity.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

// The heading's text without markup, entities decoded, trimmed.
std::string headingTitle(std::string_view inner) {
    const platform::CompileResult &tags = tagExpression();
    std::string text = tags ? tags.regex->replace_all(inner, "") : std::string(inner);
    text = decodeHTMLEntities(replaceNonBreakingSpaceEntities(text));
    return std::string(platform::trim_whitespace_and_newlines(text));
}

// The id attribute's value; empty when there is none.
std::string headingID(std::string_view attributes) {
    const platform::CompileResult &id = idExpression();
    if (!id) return {};
    std::optional<platform::Match> match = id.regex->first_match(attributes);
    return match ? std::string(match->group(1)) : std::string();
}

}  // namespace

namespace {

// The length of the UTF-8 sequence a lead byte starts (1 for anything else).
std::size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

bool isASCIIWordCharacter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// findHeadings for text known to be UTF-8.
std::vector<HeadingMatch> findHeadingsInUTF8(std::string_view html) {
    std::vector<HeadingMatch> headings;
    const platform::CompileResult &opening = headingOpeningExpression();
    if (!opening) return headings;

    ClosingTags closingTags(html);
    std::size_t cursor = 0;          // end of the last heading; nothing before it counts
    std::size_t tagEnd = npos;       // the first ">" after the latest opening looked at
    // Openings are found by a plain scan for "<h" and a digit; only a word
    // boundary before a letter beyond ASCII is left to the expression, on
    // the few bytes around it, so a large page is neither copied nor
    // searched again.
    for (std::size_t at = html.find('<'); at != npos; at = html.find('<', at + 1)) {
        if (at + 2 >= html.size() || (html[at + 1] | 0x20) != 'h' || html[at + 2] < '1' ||
            html[at + 2] > '6')
            continue;
        if (at < cursor) continue;
        const std::size_t openingEnd = at + 3;
        if (openingEnd < html.size()) {
            const auto next = static_cast<unsigned char>(html[openingEnd]);
            if (next < 0x80) {
                if (isASCIIWordCharacter(next)) continue;  // no word boundary
            } else {
                const std::size_t windowEnd = std::min(html.size(), openingEnd + sequenceLength(next));
                if (!opening.regex->matches(html.substr(at, windowEnd - at))) continue;
            }
        }
        if (tagEnd == npos || tagEnd < openingEnd) tagEnd = html.find('>', openingEnd);
        // Without a ">" left, no later opening can be completed either.
        if (tagEnd == npos) break;
        const int level = html[at + 2] - '0';
        const std::size_t close = closingTags.find(level, tagEnd + 1);
        if (close == npos) continue;
        headings.push_back(HeadingMatch{level, html.substr(openingEnd, tagEnd - openingEnd),
                                        html.substr(tagEnd + 1, close - tagEnd - 1)});
        cursor = close + 5;  // past "</hN>"
    }
    return headings;
}

}  // namespace

std::vector<HeadingMatch> findHeadings(std::string_view html) {
    if (!platform::is_valid_utf8(html)) return {};
    return findHeadingsInUTF8(html);
}

std::vector<LTQLTOCNode::Ptr> buildTOC(std::string_view html, int maxLevel) {
    std::string repaired;
    if (!platform::is_valid_utf8(html)) {
        repaired = platform::sanitize_utf8(html);
        html = repaired;
    }
    std::vector<Entry> entries;
    for (const HeadingMatch &heading : findHeadingsInUTF8(html)) {
        if (heading.level < 1 || heading.level > maxLevel) continue;
        std::string title = headingTitle(heading.inner);
        if (title.empty()) continue;
        std::string id = headingID(heading.attributes);
        if (id.empty()) continue;
        entries.push_back(Entry{heading.level, std::move(title), std::move(id)});
    }
    return nestTOCEntries(entries);
}

std::vector<LTQLTOCNode::Ptr> nestTOCEntries(const std::vector<Entry> &entries) {
    std::vector<LTQLTOCNode::Ptr> roots;
    std::vector<LTQLTOCNode *> open;  // the current path from a root down
    for (const Entry &entry : entries) {
        auto node = std::make_shared<LTQLTOCNode>(entry.title, entry.id, entry.level);
        while (!open.empty() && open.back()->level >= entry.level) open.pop_back();
        if (open.empty())
            roots.push_back(node);
        else
            open.back()->children.push_back(node);
        open.push_back(node.get());
    }
    return roots;
}

void flattenTOCNodes(const std::vector<LTQLTOCNode::Ptr> &roots,
                     std::vector<LTQLTOCNode::Ptr> &into) {
    // An explicit stack: trees built from arbitrary entries may be deep.
    std::vector<const LTQLTOCNode::Ptr *> pending;
    for (auto it = roots.rbegin(); it != roots.rend(); ++it) pending.push_back(&*it);
    while (!pending.empty()) {
        const LTQLTOCNode::Ptr &node = *pending.back();
        pending.pop_back();
        into.push_back(node);
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
            pending.push_back(&*it);
    }
}

std::string decodeHTMLEntities(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kEntities = {{
        {"&amp;", "&"},
        {"&lt;", "<"},
        {"&gt;", ">"},
        {"&quot;", "\""},
        {"&#39;", "'"},
        {"&apos;", "'"},
    }};
    std::string result(text);
    for (const auto &[entity, character] : kEntities) replaceAll(result, entity, character);
    return result;
}

}  // namespace LTQLTOC
