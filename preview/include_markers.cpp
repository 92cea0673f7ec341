#include "preview/include_markers.h"

#include <set>

#include "platform/regex.h"
#include "platform/unicode.h"
#include "preview/ltql_html.h"
#include "preview/ltql_preferences.h"

namespace LTQLIncludeMarkers {

namespace {

std::string lowercasePathExtension(const std::filesystem::path &url) {
    std::filesystem::path path = url;
    // A folder written with its trailing separator ("Doc.textbundle/") still
    // has the extension of its last component.
    if (!path.has_filename() && path.has_parent_path()) path = path.parent_path();
    std::string extension = path.extension().string();
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    return platform::to_lower(extension);
}

bool hasExtensionIn(const std::filesystem::path &url, const std::set<std::string> &extensions) {
    return extensions.contains(lowercasePathExtension(url));
}

}  // namespace

std::string includeMarkerHTML(std::string_view path, std::optional<std::string_view> bracketGroup) {
    std::string name(platform::trim_whitespace_and_newlines(path));
    if (bracketGroup) name += platform::trim_whitespace_and_newlines(*bracketGroup);
    return "\n\n<p class=\"ltql-include-marker\">Included file: " + LTQLHTML::escape(name) +
           "</p>\n\n";
}

std::string includeMatches(std::string_view text, std::string_view pattern,
                           IncludeMarkerForm form) {
    platform::CompileResult compiled = platform::Regex::compile(pattern);
    if (!compiled) return std::string(text);
    const bool showBracketGroup = form == IncludeMarkerForm::pathAndBracketGroup;
    // Text outside the matches (and after a search that gave up) is copied
    // as it is, so a text without a match comes back unchanged.
    return compiled.regex->replace_all(text, [showBracketGroup](const platform::Match &match) {
        std::optional<std::string_view> bracketGroup;
        if (showBracketGroup && match.matched(2)) bracketGroup = match.group(2);
        return includeMarkerHTML(match.group(1), bracketGroup);
    });
}

std::string replaceIncludeSyntax(std::string_view text) {
    std::string result =
        includeMatches(text, kAngleBracketIncludePattern, IncludeMarkerForm::pathAndBracketGroup);
    result =
        includeMatches(result, kDoubleBraceIncludePattern, IncludeMarkerForm::pathAndBracketGroup);
    return includeMatches(result, kSlashLineIncludePattern, IncludeMarkerForm::pathOnly);
}

std::string wrapMermaidSource(std::string_view text, const std::filesystem::path &url) {
    if (!hasExtensionIn(url, LTQLPreferences::mermaidFileExtensions())) return std::string(text);
    std::string_view trimmed = platform::trim_whitespace_and_newlines(text);
    if (trimmed.starts_with("```")) return std::string(text);
    std::string wrapped = "```mermaid\n";
    wrapped += trimmed;
    wrapped += "\n```";
    return wrapped;
}

DruvoMode previewModeForURL(const std::filesystem::path &first,
                            const std::filesystem::path &second) {
    if (!LTQLPreferences::enableQuartoSupportValue()) return LTQLPreferences::druvoModeValue();
    const std::set<std::string> &quarto = LTQLPreferences::quartoFileExtensions();
    if (hasExtensionIn(first, quarto) || hasExtensionIn(second, quarto)) return DruvoMode::quarto;
    return LTQLPreferences::druvoModeValue();
}

}  // namespace LTQLIncludeMarkers
