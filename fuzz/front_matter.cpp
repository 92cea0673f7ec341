// Fuzzes front-matter detection and display the way the preview runs them:
// strip leading blank lines, try YAML, then MultiMarkdown, then render the
// block for a display setting.
//
// Input layout: byte 0 picks the display (byte % 3: hide, table, code) and,
// with bit 2, also reads the text as a YAML block's inside; the rest is the
// document.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "preview/front_matter.h"

namespace {

using namespace LTQLFrontMatter;
using LTQLPreferences::FrontMatterDisplay;

bool isSubstringOf(std::string_view part, std::string_view whole) {
    return whole.find(part) != std::string_view::npos;
}

// Every piece of an extraction is cut from the text it came from.
void checkExtraction(const Extraction &extraction, std::string_view text) {
    fuzz::check(text.starts_with(extraction.rawBlock), "the raw block opens the text");
    fuzz::check(text.ends_with(extraction.body), "the body ends the text");
    fuzz::check(extraction.rawBlock.size() + extraction.body.size() <= text.size(),
                "the block and the body do not overlap");
    fuzz::check(extraction.yamlInner.has_value() == (extraction.kind == Kind::yaml),
                "only YAML has an inside");
    if (extraction.yamlInner) {
        fuzz::check(isSubstringOf(*extraction.yamlInner, extraction.rawBlock),
                    "the YAML inside is part of the raw block");
    } else {
        fuzz::check(!extraction.mmdPairs.empty(), "MultiMarkdown front matter has pairs");
    }
}

// The markup the display writes itself; everything from the document in
// between must be escaped.
constexpr std::string_view kOwnTags[] = {
    "<table class=\"lt-front-matter\">", "</table>", "<tbody>", "</tbody>", "<tr>", "</tr>",
    "<th>", "</th>", "<td>", "</td>", "<pre class=\"lt-front-matter\">",
    "<pre class=\"lt-front-matter-nested\">", "</pre>", "<code>", "</code>",
};

void checkEscaped(std::string_view html) {
    for (std::size_t at = 0; at < html.size(); ++at) {
        if (html[at] == '<') {
            bool own = false;
            for (std::string_view tag : kOwnTags) {
                if (html.substr(at).starts_with(tag)) {
                    at += tag.size() - 1;
                    own = true;
                    break;
                }
            }
            fuzz::check(own, "no tag from the document reaches the HTML");
        } else {
            fuzz::check(html[at] != '>' && html[at] != '"', "'>' and '\"' are escaped");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::uint8_t selector = input.byte();
    const std::string_view document = input.rest();

    const StrippedText stripped = stripLeadingBlankLines(document);
    fuzz::check(stripped.text.size() + stripped.removedPrefix.size() <= document.size(),
                "stripping only removes");
    std::optional<Extraction> extraction = extractYAMLFrontMatter(stripped.text);
    if (!extraction) {
        extraction = extractMultiMarkdownFrontMatter(stripped.text, stripped.removedPrefix);
    }
    if (extraction) checkExtraction(*extraction, stripped.text);

    const auto display = static_cast<FrontMatterDisplay>(selector % 3);
    const std::string html = frontMatterHTML(extraction, display);
    if (!extraction || display == FrontMatterDisplay::hide) {
        fuzz::check(html.empty(), "nothing is shown when hidden or absent");
    }
    checkEscaped(html);

    if ((selector & 0x04) != 0) {
        if (std::optional<std::string> table = yamlTableHTML(document)) checkEscaped(*table);
    }
    return 0;
}
