// Fuzzes the sidebar's table of contents taken from a page's HTML.
//
// Input layout: byte 0 picks the deepest level (1 + byte % 6); the rest is
// the HTML. Besides the tree's own invariants, the heading scan is checked
// against the regular expression it is documented to behave like.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "platform/regex.h"
#include "platform/unicode.h"
#include "preview/toc_extraction.h"

namespace {

// Longer pages are not compared with the expression, whose lazy search is
// quadratic over unclosed headings.
constexpr std::size_t kOracleLimit = 4096;

const platform::CompileResult &headingExpression() {
    static const platform::CompileResult expression =
        platform::Regex::compile(R"((?is)<h([1-6])\b([^>]*)>(.*?)</h\1>)");
    return expression;
}

bool isViewInto(std::string_view part, std::string_view whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

void compareWithExpression(std::string_view html,
                           const std::vector<LTQLTOC::HeadingMatch> &headings) {
    const platform::CompileResult &expression = headingExpression();
    fuzz::check(static_cast<bool>(expression), "the heading expression compiles");
    platform::MatchStatus status = platform::MatchStatus::ok;
    const std::vector<platform::Match> matches = expression.regex->all_matches(html, &status);
    if (status != platform::MatchStatus::ok) return;  // gave up on backtracking
    fuzz::check(matches.size() == headings.size(), "as many headings as the expression finds");
    for (std::size_t i = 0; i < matches.size(); ++i) {
        fuzz::check(headings[i].level == matches[i].group(1).front() - '0', "same level");
        fuzz::check(headings[i].attributes == matches[i].group(2), "same attributes");
        fuzz::check(headings[i].inner == matches[i].group(3), "same inner text");
    }
}

void checkTree(const std::vector<LTQLTOCNode::Ptr> &roots, int maxLevel) {
    std::vector<LTQLTOCNode::Ptr> flat;
    LTQLTOC::flattenTOCNodes(roots, flat);
    for (const LTQLTOCNode::Ptr &node : flat) {
        fuzz::check(node->level >= 1 && node->level <= maxLevel, "levels within the limit");
        fuzz::check(!node->title.empty() && !node->fragmentID.empty(), "title and id given");
        for (const LTQLTOCNode::Ptr &child : node->children) {
            fuzz::check(child->level > node->level, "children are deeper than their parent");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Input input(data, size);
    const int maxLevel = 1 + input.byte() % 6;
    const std::string_view html = input.rest();

    const std::vector<LTQLTOC::HeadingMatch> headings = LTQLTOC::findHeadings(html);
    for (const LTQLTOC::HeadingMatch &heading : headings) {
        fuzz::check(heading.level >= 1 && heading.level <= 6, "heading level in 1-6");
        fuzz::check(isViewInto(heading.attributes, html) && isViewInto(heading.inner, html),
                    "matches point into the page");
    }
    if (!platform::is_valid_utf8(html)) {
        fuzz::check(headings.empty(), "text that is not UTF-8 has no headings");
    } else if (html.size() <= kOracleLimit) {
        compareWithExpression(html, headings);
    }

    checkTree(LTQLTOC::buildTOC(html, maxLevel), maxLevel);

    const std::string decoded = LTQLTOC::decodeHTMLEntities(html);
    fuzz::check(decoded.size() <= html.size(), "decoding never grows the text");
    return 0;
}
