// Standalone documents: wrapping an HTML fragment into a complete HTML5 or
// XHTML page, and the XHTML pass that self-closes void elements.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace druvo {

// The exact line the wrapper writes for one style sheet:
// "  <link rel=\"stylesheet\" href=\"" + escaped href + "\">\n".
std::string stylesheet_link_line(std::string_view href);

// Rewrites start tags of void elements as self-closed ("<br>" -> "<br />").
// Comments, CDATA sections and script and style elements are left alone.
// nullopt when memory runs out.
std::optional<std::string> self_close_void_tags(std::string_view html);

}  // namespace druvo
