// Front matter: finding a YAML or MultiMarkdown block at the top of a
// document, and showing it as a table or as code.
#include "preview/front_matter.h"

#include <cstddef>
#include <utility>

#include "platform/regex.h"
#include "platform/unicode.h"
#include "preview/ltql_html.h"

namespace LTQLFrontMatter {

namespace {

using Lines = std::vector<std::string_view>;
using LTQLPreferences::FrontMatterDisplay;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// A single pair on a line this long (in user-perceived characters) is prose.
constexpr std::size_t kLongestSinglePairLine = 100;

// ---- Lines -----------------------------------------------------------------

// Views into `text`, split at every line feed; a final line feed gives a
// final empty line.
Lines splitLines(std::string_view text) {
    Lines lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t feed = text.find('\n', start);
        if (feed == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, feed - start));
        start = feed + 1;
    }
}

// Lines [first, last) joined by line feeds. They are consecutive views into
// one text, so the joined text is the stretch of that text they cover.
std::string joined(const Lines &lines, std::size_t first, std::size_t last) {
    if (first >= last) return {};
    const char *begin = lines[first].data();
    const char *end = lines[last - 1].data() + lines[last - 1].size();
    return std::string(begin, static_cast<std::size_t>(end - begin));
}

std::string joined(const std::vector<std::string> &lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

std::string_view trimmed(std::string_view text) { return platform::trim_whitespace(text); }

bool isBlank(std::string_view line) { return trimmed(line).empty(); }

// Leading spaces count 1 each, tabs 2 each.
std::size_t indentOf(std::string_view line) {
    std::size_t indent = 0;
    for (char c : line) {
        if (c == ' ') {
            indent += 1;
        } else if (c == '\t') {
            indent += 2;
        } else {
            break;
        }
    }
    return indent;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool isASCIIAlphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// ---- MultiMarkdown ---------------------------------------------------------

// Digits (of any script, any numeral), then "." or ")", then a space or tab.
bool isNumberedListItem(std::string_view line) {
    std::size_t offset = 0;
    while (offset < line.size()) {
        const platform::DecodedCodePoint decoded = platform::decode_utf8(line, offset);
        if (!platform::has_numeric_value(decoded.code_point)) break;
        offset += decoded.length;
    }
    if (offset == 0 || offset + 1 >= line.size()) return false;
    const char marker = line[offset];
    const char after = line[offset + 1];
    return (marker == '.' || marker == ')') && (after == ' ' || after == '\t');
}

// Lines that open other Markdown constructs (abbreviations, attribute lists,
// headings, list items, comments, a table-of-contents tag) are never
// metadata, even when they hold a colon.
bool isNonMetadataLine(std::string_view line) {
    for (std::string_view opener : {"*[", "[>", "<!--", "{::", "{:", "#"}) {
        if (line.starts_with(opener)) return true;
    }
    if (contains(line, "{i:")) return true;
    if (line.starts_with("{{TOC")) return true;
    for (std::string_view bullet : {"- ", "+ ", "* "}) {
        if (line.starts_with(bullet)) return true;
    }
    return isNumberedListItem(line);
}

bool isPlainKey(std::string_view key) {
    for (char c : key) {
        const bool ascii = static_cast<unsigned char>(c) < 0x80;
        if (ascii && !isASCIIAlphanumeric(c) && c != ' ' && c != '-' && c != '_') return false;
    }
    return true;
}

// The pair a metadata line holds, or nothing when the line is not metadata.
// Links, images, callouts and web addresses hold colons too, so they are
// refused.
std::optional<Pair> metadataPair(std::string_view line) {
    if (isNonMetadataLine(trimmed(line))) return std::nullopt;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon + 1 >= line.size()) return std::nullopt;
    if (line[colon + 1] != ' ' && line[colon + 1] != '\t') return std::nullopt;
    const std::string_view rawKey = line.substr(0, colon);
    const std::string_view key = trimmed(rawKey);
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (key.empty() || value.empty() || !isPlainKey(key)) return std::nullopt;
    if (contains(rawKey, "<") || contains(line, "[!")) return std::nullopt;
    if (contains(line, "[") && contains(line, "]") && contains(line, "](")) return std::nullopt;
    if (contains(line, "://")) return std::nullopt;
    return Pair{std::string(key), std::string(value)};
}

// ---- YAML ------------------------------------------------------------------

// Drops one pair of matching double or single quotes around the text.
std::string unquoted(std::string_view text) {
    if (text.size() >= 2 && ((text.front() == '"' && text.back() == '"') ||
                             (text.front() == '\'' && text.back() == '\''))) {
        text = text.substr(1, text.size() - 2);
    }
    return std::string(text);
}

// Letters, marks, numbers, "-" and "_" only.
bool isSimpleKey(std::string_view text) {
    const std::string_view key = trimmed(text);
    if (key.empty()) return false;
    for (std::size_t offset = 0; offset < key.size();) {
        const platform::DecodedCodePoint decoded = platform::decode_utf8(key, offset);
        const char32_t c = decoded.code_point;
        if (!platform::is_alphanumeric(c) && c != U'-' && c != U'_') return false;
        offset += decoded.length;
    }
    return true;
}

// The text cut at its first colon into at most two non-empty pieces; leading
// colons are skipped, later ones stay in the second piece.
std::vector<std::string_view> splitOnceAtColon(std::string_view text) {
    const std::size_t start = text.find_first_not_of(':');
    if (start == std::string_view::npos) return {};
    text = text.substr(start);
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return {text};
    const std::string_view rest = text.substr(colon + 1);
    if (rest.empty()) return {text.substr(0, colon)};
    return {text.substr(0, colon), rest};
}

// The items of a flat list at one indent, or nothing when the block holds
// anything else (deeper lines, empty items, mappings).
std::optional<std::vector<std::string>> sequenceItems(const Lines &block, std::size_t blockIndent) {
    std::vector<std::string> items;
    for (std::string_view line : block) {
        if (isBlank(line)) continue;
        // Every item line sits at the block indent, so a deeper line (an item
        // that continues or nests) fails here.
        if (indentOf(line) != blockIndent) return std::nullopt;
        const std::string_view text = trimmed(line);
        if (!text.starts_with("-")) return std::nullopt;
        const std::string_view item = trimmed(text.substr(1));
        if (item.empty()) return std::nullopt;
        if (contains(item, ":") && !item.starts_with("'") && !item.starts_with("\"")) {
            const std::vector<std::string_view> pieces = splitOnceAtColon(item);
            if (pieces.size() == 2 && !contains(pieces[0], " ") && isSimpleKey(pieces[0])) {
                return std::nullopt;
            }
        }
        items.push_back(unquoted(item));
    }
    return items;
}

// The block with its indent taken off each line (blank lines become empty),
// trimmed at both ends.
std::string dedented(const Lines &block, std::size_t blockIndent) {
    std::vector<std::string> lines;
    lines.reserve(block.size());
    for (std::string_view line : block) {
        if (isBlank(line)) {
            lines.emplace_back();
            continue;
        }
        std::size_t removed = 0;
        std::size_t cut = 0;
        while (removed < blockIndent && cut < line.size() &&
               (line[cut] == ' ' || line[cut] == '\t')) {
            removed += line[cut] == '\t' ? 2 : 1;
            ++cut;
        }
        lines.emplace_back(line.substr(cut));
    }
    return std::string(platform::trim_whitespace_and_newlines(joined(lines)));
}

// The value of a key written with nothing after its colon: the indented (or
// blank) lines that follow. `next` moves to the first line after them.
YAMLTopValue blockValue(const Lines &lines, std::size_t &next) {
    std::size_t end = next;
    while (end < lines.size() && (isBlank(lines[end]) || indentOf(lines[end]) > 0)) ++end;
    Lines block(lines.begin() + static_cast<std::ptrdiff_t>(next),
                lines.begin() + static_cast<std::ptrdiff_t>(end));
    next = end;
    while (!block.empty() && isBlank(block.back())) block.pop_back();

    std::optional<std::string_view> firstLine;
    for (std::string_view line : block) {
        if (!isBlank(line)) {
            firstLine = line;
            break;
        }
    }
    if (!firstLine) return YAMLTopValue::scalar("");
    const std::size_t blockIndent = indentOf(*firstLine);
    const std::string_view first = trimmed(*firstLine);
    if (first.starts_with("- ") || first == "-") {
        if (auto items = sequenceItems(block, blockIndent)) {
            return YAMLTopValue::sequence(std::move(*items));
        }
    }
    return YAMLTopValue::nestedBlock(dedented(block, blockIndent));
}

// ---- HTML ------------------------------------------------------------------

std::string tableHTML(std::string_view rows) {
    std::string html = "<table class=\"lt-front-matter\">\n<tbody>\n";
    html += rows;
    html += "\n</tbody>\n</table>";
    return html;
}

std::string rowHTML(std::string_view escapedKey, std::string_view cellHTML) {
    std::string row = "<tr><th>";
    row += escapedKey;
    row += "</th><td>";
    row += cellHTML;
    row += "</td></tr>";
    return row;
}

std::string cellHTML(const YAMLTopValue &value) {
    switch (value.kind) {
        case YAMLTopValue::Case::scalar:
            return LTQLHTML::escape(value.text);
        case YAMLTopValue::Case::sequence: {
            std::string items;
            for (std::size_t i = 0; i < value.items.size(); ++i) {
                if (i > 0) items += ", ";
                items += value.items[i];
            }
            return LTQLHTML::escape(items);
        }
        case YAMLTopValue::Case::nestedBlock:
            return "<pre class=\"lt-front-matter-nested\"><code>" + LTQLHTML::escape(value.text) +
                   "</code></pre>";
    }
    return {};
}

std::string codeHTML(const Extraction &extraction) {
    return "<pre class=\"lt-front-matter\"><code>" + LTQLHTML::escape(extraction.rawBlock) +
           "</code></pre>";
}

}  // namespace

YAMLTopValue YAMLTopValue::scalar(std::string text) {
    return {Case::scalar, std::move(text), {}};
}

YAMLTopValue YAMLTopValue::sequence(std::vector<std::string> items) {
    return {Case::sequence, {}, std::move(items)};
}

YAMLTopValue YAMLTopValue::nestedBlock(std::string text) {
    return {Case::nestedBlock, std::move(text), {}};
}

StrippedText stripLeadingBlankLines(std::string_view text) {
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    StrippedText result;
    // Empty lines ("\n" or "\r\n") at the very start, taken one by one. A
    // plain scan: searching the whole text once per line would make a
    // million leading blank lines take hours.
    std::size_t end = 0;
    while (true) {
        if (text.substr(end).starts_with("\n")) {
            end += 1;
        } else if (text.substr(end).starts_with("\r\n")) {
            end += 2;
        } else {
            break;
        }
    }
    result.removedPrefix = std::string(text.substr(0, end));
    result.text = std::string(text.substr(end));
    return result;
}

std::optional<Extraction> extractYAMLFrontMatter(std::string_view text) {
    const Lines lines = splitLines(text);
    const std::string_view opening = trimmed(lines.front());
    if ((opening != "---" && opening != "---\r") || lines.size() < 2) return std::nullopt;

    std::size_t closing = 1;
    while (closing < lines.size()) {
        const std::string_view line = platform::trim_whitespace_and_newlines(lines[closing]);
        if (line == "---" || line == "...") break;
        ++closing;
    }
    if (closing == lines.size()) return std::nullopt;

    std::size_t bodyStart = closing + 1;
    // One blank line after the block only separates it from the body.
    if (bodyStart < lines.size() && isBlank(lines[bodyStart])) ++bodyStart;

    Extraction extraction;
    extraction.kind = Kind::yaml;
    extraction.rawBlock = joined(lines, 0, closing + 1);
    extraction.body = joined(lines, bodyStart, lines.size());
    extraction.yamlInner = joined(lines, 1, closing);
    return extraction;
}

std::optional<Extraction> extractMultiMarkdownFrontMatter(std::string_view text,
                                                          std::string_view removedPrefix,
                                                          bool wholeBlockOnly) {
    if (!removedPrefix.empty()) return std::nullopt;
    const Lines lines = splitLines(text);
    if (trimmed(lines.front()).starts_with("---")) return std::nullopt;

    std::vector<Pair> pairs;
    std::size_t firstPairLength = 0;
    std::size_t end = lines.size();
    bool blankAfter = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (isBlank(lines[i])) {
            end = i + 1;
            // The empty piece after a last line feed is the text's end.
            blankAfter = i + 1 < lines.size() || !lines[i].empty();
            break;
        }
        if (wholeBlockOnly && !pairs.empty() && indentOf(lines[i]) > 0) {
            pairs.back().value.append(" ").append(trimmed(lines[i]));
            continue;
        }
        std::optional<Pair> pair = metadataPair(lines[i]);
        if (!pair) {
            if (wholeBlockOnly) return std::nullopt;
            end = i;
            // "Title: subtitle" over a line of "=" or "-" is a heading, not a pair.
            const std::string_view underline = trimmed(lines[i]);
            if (!pairs.empty() && !underline.empty() &&
                (underline.find_first_not_of('=') == std::string_view::npos ||
                 underline.find_first_not_of('-') == std::string_view::npos)) {
                pairs.pop_back();
                end = i - 1;
            }
            break;
        }
        if (pairs.empty()) firstPairLength = platform::grapheme_count(lines[i]);
        pairs.push_back(std::move(*pair));
    }
    if (pairs.empty() || (wholeBlockOnly && !blankAfter)) return std::nullopt;
    if (pairs.size() == 1 && firstPairLength > kLongestSinglePairLine) return std::nullopt;

    std::size_t rawEnd = end;
    if (rawEnd > 0 && isBlank(lines[rawEnd - 1])) --rawEnd;

    Extraction extraction;
    extraction.kind = Kind::mmd;
    extraction.rawBlock = joined(lines, 0, rawEnd);
    extraction.body = joined(lines, end, lines.size());
    extraction.mmdPairs = std::move(pairs);
    return extraction;
}

std::optional<std::vector<YAMLEntry>> parseYAMLTopLevel(std::string_view text) {
    const Lines lines = splitLines(text);
    std::vector<YAMLEntry> entries;
    std::size_t i = 0;
    while (i < lines.size()) {
        const std::string_view line = trimmed(lines[i]);
        if (line.empty() || line.starts_with("#")) {
            ++i;
            continue;
        }
        if (indentOf(lines[i]) > 0) return std::nullopt;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        const std::string_view key = trimmed(line.substr(0, colon));
        if (key.empty() || key.starts_with("-")) return std::nullopt;
        const std::string_view value = trimmed(line.substr(colon + 1));
        ++i;
        if (!value.empty()) {
            entries.push_back({std::string(key), YAMLTopValue::scalar(unquoted(value))});
        } else {
            entries.push_back({std::string(key), blockValue(lines, i)});
        }
    }
    return entries;
}

std::string pairsTableHTML(const std::vector<Pair> &pairs) {
    std::string rows;
    for (const Pair &pair : pairs) {
        rows += rowHTML(LTQLHTML::escape(pair.key), LTQLHTML::escape(pair.value));
    }
    return tableHTML(rows);
}

std::optional<std::string> yamlTableHTML(std::string_view inner) {
    const std::string_view text = platform::trim_whitespace_and_newlines(inner);
    if (text.empty()) return pairsTableHTML({});
    const std::optional<std::vector<YAMLEntry>> entries = parseYAMLTopLevel(text);
    if (!entries) return std::nullopt;
    std::string rows;
    for (const YAMLEntry &entry : *entries) {
        rows += rowHTML(LTQLHTML::escape(entry.key), cellHTML(entry.value));
    }
    return tableHTML(rows);
}

std::string frontMatterHTML(const std::optional<Extraction> &extraction,
                            FrontMatterDisplay display) {
    if (!extraction || display == FrontMatterDisplay::hide) return {};
    if (display == FrontMatterDisplay::table) {
        if (extraction->kind == Kind::mmd) return pairsTableHTML(extraction->mmdPairs);
        if (extraction->yamlInner) {
            if (std::optional<std::string> table = yamlTableHTML(*extraction->yamlInner)) {
                return std::move(*table);
            }
        }
    }
    return codeHTML(*extraction);
}

}  // namespace LTQLFrontMatter
