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

// "<<" and a path in square brackets, parentheses or braces, optionally
// followed by a bracketed group such as a code language. Neither the path
// nor the group may hold what opens another one ("<<", "{", "["), so a
// search that fails stops at the next opener: a text full of unclosed
// markers is read once, not once per marker.
inline constexpr std::string_view kAngleBracketIncludePattern =
    R"(<<[\[\(\{]((?:[^\]\)\}<]|<(?!<))+)[\]\)\}](\s*\[[^\[\]]*\])?)";
// A path in double braces, optionally followed by a bracketed group.
inline constexpr std::string_view kDoubleBraceIncludePattern =
    R"(\{\{([^{}]+)\}\}(\s*\[[^\[\]]*\])?)";
// A line that is "/" followed by a path without white space.
inline constexpr std::string_view kSlashLineIncludePattern = R"((?m)^/([^\s\t\n\r]+)\s*$)";

// What a marker names: group 1 (the path) alone, or followed by group 2 (the
// bracket group) when it took part.
enum class IncludeMarkerForm { pathOnly, pathAndBracketGroup };

// The text with every match of `pattern` replaced by its marker paragraph.
// A pattern that does not compile, or text with no match (text that is not
// UTF-8 never matches), gives the text unchanged.
std::string includeMatches(std::string_view text, std::string_view pattern,
                           IncludeMarkerForm form);

// The three include forms in their fixed order: angle brackets and double
// braces with their bracket group shown, then slash lines with the path only.
// Gives what includeMatches gives with the three patterns above in turn, by
// plain scans that compile no expression (this runs on every document); a
// path so long that the expression's search gives up still gets its marker.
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
