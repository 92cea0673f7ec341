// Keeps a document's HTML from steering the page it is shown in.
//
// A previewed document is often downloaded: its HTML must not leave the
// page, redirect the page's addresses, load what the preview refused or
// reach the network. The page's content policy (preview_page) closes the
// network and the scripts; this pass works on the HTML as a browser parses
// it (parsed_html) and removes what a policy cannot stop:
// - meta (refresh, policy or cookie tricks), base (relative addresses sent
//   elsewhere), link (style sheets, prefetches), script, noscript (a parser
//   that runs no scripts reads its content as markup, a browser as text),
//   template and comments, with their content;
// - event-handler, nonce and ping attributes (nothing of the document runs
//   or reports a click);
// - every image address that is not embedded data (local files the image
//   embedder did not embed, web images nobody could fetch): src and srcset
//   of images, srcset of sources, src of image inputs, video posters,
//   background attributes, and the references of SVG elements other than
//   links that do not point into the page. The rest of the element stays
//   (an image's alt text shows instead).
// The body is then written from the tree (parsed_html), and, unless it was
// conforming HTML that kept every element, parsed and guarded again until
// it reads back as written, so that what a browser builds from the page is
// the tree this pass checked.
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace LTQLParsedHTML {
class ParsedHTML;
}

namespace LTQLDocumentGuard {

struct GuardedHTML {
    std::string html;
};

GuardedHTML guardDocumentHTML(std::string_view html);

// The guarded body appended to `out` (the page being built), so that a
// large body is not copied once more. `written`, when given, is the parse
// `html` was serialized from, edits included: when it parsed as written,
// `html` reads back as that tree, which is then guarded (and edited) in
// place of a parse of `html`, the costliest step for a large body.
void appendGuardedHTML(std::string &out, std::string_view html,
                       LTQLParsedHTML::ParsedHTML *written = nullptr);

// Whether `address`, trimmed of HTML white space, is a data: URL.
bool isDataAddress(std::string_view address);

}  // namespace LTQLDocumentGuard
