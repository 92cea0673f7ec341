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

// The three include forms are found by plain scans that give what the
// expressions in the header give (the tests hold them to it): a document
// without a "<", "{" or "/" costs one memchr each, and no expression is
// compiled.

// What \s matches in those expressions: PCRE2's Unicode white space.
bool isSpace(char32_t c) {
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x180E: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

char32_t codePointAt(std::string_view text, std::size_t at, std::size_t &length) {
    const platform::DecodedCodePoint decoded = platform::decode_utf8(text, at);
    length = decoded.length;
    return decoded.code_point;
}

// Whether the character before `at` ends a line (the text is valid UTF-8),
// where "^" and "$" see one under PCRE2's "any" newline convention.
bool followsLineEnd(std::string_view text, std::size_t at) {
    std::size_t start = at - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t length = 0;
    return platform::is_newline(codePointAt(text, start, length));
}

struct FoundInclude {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string_view path;
    std::optional<std::string_view> bracketGroup;
};

// The end of "\s*\[[^\[\]]*\]" at `at`, or npos.
std::size_t bracketGroupEnd(std::string_view text, std::size_t at) {
    std::size_t length = 0;
    while (at < text.size() && isSpace(codePointAt(text, at, length))) at += length;
    if (at >= text.size() || text[at] != '[') return std::string_view::npos;
    const std::size_t close = text.find_first_of("[]", at + 1);
    if (close == std::string_view::npos || text[close] != ']') return std::string_view::npos;
    return close + 1;
}

void takeBracketGroup(std::string_view text, FoundInclude &found) {
    const std::size_t end = bracketGroupEnd(text, found.end);
    if (end == std::string_view::npos) return;
    found.bracketGroup = text.substr(found.end, end - found.end);
    found.end = end;
}

bool isCloser(char c) { return c == ']' || c == ')' || c == '}'; }

// "<<", an opener, a path up to the first closer (any of the three) that
// holds neither a closer nor "<<", then an optional bracket group.
std::optional<FoundInclude> findAngleBracketInclude(std::string_view text, std::size_t from) {
    for (std::size_t at = text.find("<<", from); at != std::string_view::npos;
         at = text.find("<<", at + 1)) {
        if (at + 2 >= text.size()) break;
        const char opener = text[at + 2];
        if (opener != '[' && opener != '(' && opener != '{') continue;
        const std::size_t pathBegin = at + 3;
        std::size_t pathEnd = pathBegin;
        while (pathEnd < text.size() && !isCloser(text[pathEnd]) &&
               !(text[pathEnd] == '<' && pathEnd + 1 < text.size() && text[pathEnd + 1] == '<'))
            ++pathEnd;
        if (pathEnd == pathBegin || pathEnd >= text.size() || !isCloser(text[pathEnd])) continue;
        FoundInclude found{at, pathEnd + 1, text.substr(pathBegin, pathEnd - pathBegin), {}};
        takeBracketGroup(text, found);
        return found;
    }
    return std::nullopt;
}

// "{{", a path without braces, "}}", then an optional bracket group.
std::optional<FoundInclude> findDoubleBraceInclude(std::string_view text, std::size_t from) {
    for (std::size_t at = text.find("{{", from); at != std::string_view::npos;
         at = text.find("{{", at + 1)) {
        const std::size_t pathBegin = at + 2;
        const std::size_t pathEnd = text.find_first_of("{}", pathBegin);
        if (pathEnd == std::string_view::npos || pathEnd == pathBegin || text[pathEnd] != '}' ||
            pathEnd + 1 >= text.size() || text[pathEnd + 1] != '}')
            continue;
        FoundInclude found{at, pathEnd + 2, text.substr(pathBegin, pathEnd - pathBegin), {}};
        takeBracketGroup(text, found);
        return found;
    }
    return std::nullopt;
}

// A "/" at a line start, a path without white space, then white space up
// to the end of the text or, as "\s*$" backtracks, up to the last line end
// in that white space (which stays in the text).
std::optional<FoundInclude> findSlashLineInclude(std::string_view text, std::size_t from) {
    for (std::size_t at = text.find('/', from); at != std::string_view::npos;
         at = text.find('/', at + 1)) {
        if (at > 0 && !followsLineEnd(text, at)) continue;
        const std::size_t pathBegin = at + 1;
        std::size_t pathEnd = pathBegin;
        std::size_t length = 0;
        while (pathEnd < text.size() && !isSpace(codePointAt(text, pathEnd, length)))
            pathEnd += length;
        if (pathEnd == pathBegin) continue;
        std::size_t spaceEnd = pathEnd;
        std::optional<std::size_t> lastLineEnd;
        while (spaceEnd < text.size()) {
            const char32_t c = codePointAt(text, spaceEnd, length);
            if (!isSpace(c)) break;
            if (platform::is_newline(c)) lastLineEnd = spaceEnd;
            spaceEnd += length;
        }
        std::size_t end = spaceEnd;
        if (spaceEnd < text.size()) {
            if (!lastLineEnd) continue;
            end = *lastLineEnd;
        }
        return FoundInclude{at, end, text.substr(pathBegin, pathEnd - pathBegin), std::nullopt};
    }
    return std::nullopt;
}

// The text with every include `find` gives replaced by its marker.
template <typename Find>
std::string replaceFound(std::string_view text, Find find) {
    std::optional<FoundInclude> found = find(text, 0);
    if (!found) return std::string(text);
    std::string result;
    result.reserve(text.size() + 64);
    std::size_t copied = 0;
    for (; found; found = find(text, found->end)) {
        result.append(text.substr(copied, found->begin - copied));
        result += includeMarkerHTML(found->path, found->bracketGroup);
        copied = found->end;
    }
    result.append(text.substr(copied));
    return result;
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
    // The expressions never match text that is not UTF-8; markers add only
    // UTF-8, so one check serves all three scans.
    if (!platform::is_valid_utf8(text)) return std::string(text);
    std::string result = replaceFound(text, findAngleBracketInclude);
    result = replaceFound(result, findDoubleBraceInclude);
    return replaceFound(result, findSlashLineInclude);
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
