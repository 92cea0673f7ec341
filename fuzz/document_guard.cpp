// Fuzzes the guard that every page body passes through.
//
// Input: the HTML. Besides not crashing, the guarded HTML must read back as
// itself (a second run changes nothing), and its parse must hold no element
// the page never keeps and no image address that is not embedded data.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/ascii.h"
#include "preview/document_guard.h"
#include "preview/parsed_html.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view html(reinterpret_cast<const char *>(data), size);
    const std::string guarded = LTQLDocumentGuard::guardDocumentHTML(html).html;
    fuzz::check(LTQLDocumentGuard::guardDocumentHTML(guarded).html == guarded,
                "the guarded HTML reads back as itself");
    const auto parsed = LTQLParsedHTML::ParsedHTML::parse(guarded);
    fuzz::check(parsed.has_value(), "the guarded HTML parses");
    parsed->forEachElement([&](LTQLParsedHTML::ParsedHTML::Element element) {
        const std::string name = platform::ascii_lower(parsed->name(element));
        for (std::string_view removed : {"meta", "base", "link", "script", "noscript"}) {
            fuzz::check(name != removed, "no element the page never keeps");
        }
        if (name == "img") {
            if (const auto src = parsed->attribute(element, "src")) {
                fuzz::check(LTQLDocumentGuard::isDataAddress(src->value), "images are embedded data");
            }
        }
    });
    return 0;
}
