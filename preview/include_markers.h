// Text steps applied to a document's Markdown before the engine sees it:
// include syntax becomes a visible marker (the preview never reads another
// file), a bare Mermaid diagram file gets its code fence, and the engine
// flavour is chosen for the file.
//
// Nothing here fails or throws. All functions are safe to call from any
// thread; the flavour choice reads the shared settings afresh on each call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "bindings/druvo_interface.h"

namespace LTQLIncludeMarkers {

// The document with each include replaced by its marker. An include is a
// line of a paragraph (in a list item or quote too) that holds one include
// form and nothing else:
//   "<<" and a path in square brackets, parentheses or braces, then
//        optionally a bracketed group such as a code language: <<(code.py)[py]
//   a path in double braces, optionally followed by a bracketed group:
//        {{notes.md}}, {{ notes.md }}
//   "/" and a path without white space: /images/diagram.png
// Anywhere else the form stays as written, for the engine to show: in code
// (fenced or indented blocks, code spans), in raw HTML (blocks, tags and
// their attributes, and the content of pre, code, script, style and
// textarea elements), in headings and tables, beside other text on its
// line, or written with escapes. Quarto shortcodes ("{{< … >}}",
// "{{% … %}}") are the engine's. The marker keeps its line's list and quote
// markers, so it stays in its list item or quote. Text that is not UTF-8
// comes back unchanged.
std::string replaceIncludeSyntax(std::string_view text);

// "\n\n<p class=\"ltql-include-marker\">Included file: NAME</p>\n\n" where
// NAME is the path and then the bracket group, each trimmed of white space
// and line ends, joined without a separator and escaped for HTML.
std::string includeMarkerHTML(std::string_view path,
                              std::optional<std::string_view> bracketGroup = std::nullopt);

// For a diagram file (extension "mmd" or "mermaid", any case): the trimmed
// text inside a ```mermaid fence, or the text as it came when it already
// starts with a fence. Any other file: the text unchanged.
std::string wrapMermaidSource(std::string_view text, const std::filesystem::path &url);

// The user's flavour, or quarto when Quarto support is on and either file
// (first, else second) has a Quarto extension ("qmd", any case). The file
// road passes its file twice; a TextBundle passes the bundle and its text.
DruvoMode previewModeForURL(const std::filesystem::path &first,
                            const std::filesystem::path &second);

}  // namespace LTQLIncludeMarkers
