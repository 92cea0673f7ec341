// Keeps a document's HTML from steering the page it is shown in.
//
// A previewed document is often downloaded: its HTML must not leave the
// page, redirect the page's addresses or load what the preview refused.
// The page's content policy (preview_page) closes the network; this pass
// removes what a policy cannot stop and shows nothing the preview refused:
// - <meta> (refresh, policy or cookie tricks), <base> (relative addresses
//   sent elsewhere) and <link> (style sheets, prefetches, preconnects) are
//   removed. Wherever such a tag would survive the removal (inside text the
//   scanner takes for a comment or raw text, or joined from pieces), its "<"
//   is written "&lt;", so no such element can appear in the page at all;
// - image addresses that are not data: URLs or web addresses (local files
//   the image embedder did not embed: outside the document's folder and the
//   grants, refused, unreadable) are removed, the rest of the tag kept (its
//   alt text shows instead): src and srcset of images, srcset of picture
//   sources, src of image inputs, video posters, href of SVG images, filter
//   images and external uses, and background attributes;
// - a tag cut off by the end of the HTML is dropped, so that it cannot
//   swallow the page's own markup after it.
// It also lists the web addresses that image tags still name, which the
// page's policy allows and nothing else.
//
// Tags are read as an HTML parser reads them in text (attribute quoting,
// "/" between attributes, comments, raw-text elements such as script and
// style). Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace LTQLDocumentGuard {

struct GuardedHTML {
    std::string html;
    // The http: and https: sources of img tags, entity-decoded, each once,
    // in document order.
    std::vector<std::string> remoteImageSources;
};

GuardedHTML guardDocumentHTML(std::string_view html);

}  // namespace LTQLDocumentGuard
