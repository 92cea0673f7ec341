// Fuzzes the guard that every page body passes through.
//
// Input: the HTML. Besides not crashing, the guarded HTML must hold no
// "<meta", "<base" or "<link" tag start anywhere (in any letter case), also
// after a second run over its own output, and every listed image address
// must be a web address.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/ascii.h"
#include "preview/document_guard.h"

namespace {

bool isTagEnd(std::string_view html, std::size_t at) {
    return at == html.size() || html[at] == ' ' || html[at] == '\t' || html[at] == '\n' ||
           html[at] == '\f' || html[at] == '\r' || html[at] == '/' || html[at] == '>';
}

bool holdsRemovedTag(std::string_view html) {
    for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
        for (std::string_view name : {"meta", "base", "link"}) {
            const std::string_view after = html.substr(at + 1);
            if (after.size() >= name.size() && platform::ascii_iequals(after.substr(0, name.size()), name) &&
                isTagEnd(html, at + 1 + name.size())) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view html(reinterpret_cast<const char *>(data), size);
    const LTQLDocumentGuard::GuardedHTML guarded = LTQLDocumentGuard::guardDocumentHTML(html);
    fuzz::check(!holdsRemovedTag(guarded.html), "no meta, base or link tag is left");
    for (const std::string &address : guarded.remoteImageSources) {
        const std::string lower = platform::ascii_lower(address.substr(0, 8));
        fuzz::check(lower.starts_with("http://") || lower.starts_with("https://"),
                    "listed images are web addresses");
    }
    fuzz::check(!holdsRemovedTag(LTQLDocumentGuard::guardDocumentHTML(guarded.html).html),
                "a second run leaves no meta, base or link tag either");
    return 0;
}
