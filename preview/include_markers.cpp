#include "preview/include_markers.h"

#include <cmark-gfm.h>
#include <druvo.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "platform/ascii.h"
#include "platform/unicode.h"
#include "preview/ltql_html.h"
#include "preview/ltql_preferences.h"

namespace LTQLIncludeMarkers {

namespace {

constexpr std::size_t npos = std::string_view::npos;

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

// ---- The include forms ------------------------------------------------------------------

// Unicode white space, which a slash line's path may not hold and which may
// stand before a bracket group.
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

struct IncludeForm {
    std::string_view path;
    std::optional<std::string_view> bracketGroup;
};

// The end of white space and a bracket group ("[...]" without brackets
// inside) at `at`, or npos.
std::size_t bracketGroupEnd(std::string_view text, std::size_t at) {
    std::size_t length = 0;
    while (at < text.size() && isSpace(codePointAt(text, at, length))) at += length;
    if (at >= text.size() || text[at] != '[') return npos;
    const std::size_t close = text.find_first_of("[]", at + 1);
    if (close == npos || text[close] != ']') return npos;
    return close + 1;
}

bool isCloser(char c) { return c == ']' || c == ')' || c == '}'; }

// The include form that a whole line (without its blanks around) is.
std::optional<IncludeForm> wholeLineInclude(std::string_view line) {
    IncludeForm form;
    std::size_t afterPath = 0;
    if (line.starts_with("<<")) {
        // An opener, then a path up to the first closer of any kind that
        // holds no "<<".
        if (line.size() < 3 || (line[2] != '[' && line[2] != '(' && line[2] != '{'))
            return std::nullopt;
        std::size_t end = 3;
        while (end < line.size() && !isCloser(line[end]) && line.compare(end, 2, "<<") != 0) ++end;
        if (end == line.size() || !isCloser(line[end])) return std::nullopt;
        form.path = line.substr(3, end - 3);
        afterPath = end + 1;
    } else if (line.starts_with("{{")) {
        // Quarto's shortcodes are the engine's to read.
        if (line.starts_with("{{<") || line.starts_with("{{%")) return std::nullopt;
        const std::size_t end = line.find_first_of("{}", 2);
        if (end == npos || line.compare(end, 2, "}}") != 0) return std::nullopt;
        form.path = line.substr(2, end - 2);
        afterPath = end + 2;
    } else if (line.size() > 1 && line.front() == '/') {
        std::size_t length = 0;
        for (std::size_t at = 1; at < line.size(); at += length) {
            if (isSpace(codePointAt(line, at, length))) return std::nullopt;
        }
        form.path = line.substr(1);
        return form;
    } else {
        return std::nullopt;
    }
    if (platform::trim_whitespace_and_newlines(form.path).empty()) return std::nullopt;
    if (afterPath < line.size()) {
        if (bracketGroupEnd(line, afterPath) != line.size()) return std::nullopt;
        form.bracketGroup = line.substr(afterPath);
    }
    return form;
}

std::string markerParagraph(std::string_view path, std::optional<std::string_view> bracketGroup) {
    std::string name(platform::trim_whitespace_and_newlines(path));
    if (bracketGroup) name += platform::trim_whitespace_and_newlines(*bracketGroup);
    return "<p class=\"ltql-include-marker\">Included file: " + LTQLHTML::escape(name) + "</p>";
}

// A marker replaces its line. The comment in front makes it an HTML block
// that ends with its line, so the lines after it keep their meaning (the
// rest of a paragraph, the next item of a tight list) without the blank line
// a paragraph-tag block would need.
constexpr std::string_view kMarkerLineStart = "<!-- include -->";

// ---- Raw HTML ---------------------------------------------------------------------------

bool isAsciiAlphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// What ends a tag's name: white space, "/" or ">".
bool endsTagName(char c) {
    return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The raw HTML elements open at a point of the document whose content the
// browser shows as written or runs: pre and code, and the raw text of
// script, style and textarea, in which no other tag counts. An include form
// inside one is its text.
class RawElements {
public:
    // Reads the tags of one raw HTML block or inline tag, in document order.
    void feed(std::string_view html) {
        for (std::size_t at = html.find('<'); at != npos; at = html.find('<', at + 1)) {
            if (rawText_.empty() && html.compare(at, 4, "<!--") == 0) {
                const std::size_t close = html.find("-->", at + 4);
                if (close == npos) return;
                at = close + 2;
                continue;
            }
            std::size_t name = at + 1;
            const bool closing = name < html.size() && html[name] == '/';
            if (closing) ++name;
            std::size_t end = name;
            while (end < html.size() && isAsciiAlphanumeric(html[end])) ++end;
            if (end == name) continue;
            if (end < html.size() && !endsTagName(html[end])) continue;
            const std::string_view tag = html.substr(name, end - name);
            if (!rawText_.empty()) {
                if (closing && platform::ascii_iequals(tag, rawText_)) rawText_ = {};
                continue;
            }
            for (std::string_view rawText : {"script", "style", "textarea"}) {
                if (!closing && platform::ascii_iequals(tag, rawText)) rawText_ = rawText;
            }
            if (platform::ascii_iequals(tag, "pre")) count(pre_, closing);
            if (platform::ascii_iequals(tag, "code")) count(code_, closing);
        }
    }
    bool inside() const { return !rawText_.empty() || pre_ > 0 || code_ > 0; }

private:
    static void count(std::size_t &open, bool closing) {
        if (!closing) ++open;
        else if (open > 0) --open;
    }
    std::string_view rawText_;  // the element whose end tag is awaited
    std::size_t pre_ = 0;
    std::size_t code_ = 0;
};

// ---- Source lines -----------------------------------------------------------------------

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The lines of a text as the parser numbers them from 1: a line feed, a
// carriage return or both end one. (The parser's columns count a
// byte-order mark as part of the first line.)
class SourceLines {
public:
    explicit SourceLines(std::string_view text) : text_(text) {
        starts_.push_back(0);
        for (std::size_t at = text.find_first_of("\r\n"); at != npos;
             at = text.find_first_of("\r\n", at + 1)) {
            if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ++at;
            starts_.push_back(at + 1);
        }
    }
    // Where line `number`'s content starts and ends (before its line end).
    std::pair<std::size_t, std::size_t> range(std::size_t number) const {
        if (number == 0 || number > starts_.size()) return {text_.size(), text_.size()};
        const std::size_t start = starts_[number - 1];
        std::size_t end = number < starts_.size() ? starts_[number] : text_.size();
        if (end > start && text_[end - 1] == '\n') --end;
        if (end > start && text_[end - 1] == '\r') --end;
        return {start, end};
    }
    std::string_view content(std::size_t number) const {
        const auto [start, end] = range(number);
        return text_.substr(start, end - start);
    }

private:
    std::string_view text_;
    std::vector<std::size_t> starts_;
};

// Quote and list item markers and the blanks around them: what a
// paragraph's first line may hold before its text. (A footnote's or a task
// item's first paragraph holds more, and is left alone.)
bool isContainerPrefix(std::string_view prefix) {
    return prefix.find_first_not_of(" \t>-+*.)0123456789") == npos;
}

// A table's delimiter row ("| --- | :-: |") inside what the parser, which
// reads no tables here, took for a paragraph: the line before it and all
// after it are the table's.
bool isTableDelimiterRow(std::string_view line) {
    const std::size_t start = line.find_first_not_of(" \t>");
    if (start == npos) return false;
    line.remove_prefix(start);
    return line.find_first_not_of("|-: \t") == npos && line.find('-') != npos &&
           line.find_first_of("|:") != npos;
}

std::string_view trimBlanks(std::string_view text) {
    const std::size_t start = text.find_first_not_of(" \t");
    if (start == npos) return {};
    return text.substr(start, text.find_last_not_of(" \t") + 1 - start);
}

// ---- Finding the includes in the parse --------------------------------------------------

struct Replacement {
    std::size_t line;
    std::string content;
};

// One line of a paragraph that the parser read as a single text node.
struct TextLine {
    std::size_t line;
    std::string_view literal;
};

class IncludeFinder {
public:
    explicit IncludeFinder(std::string_view text) : text_(text) {}

    // Walks the parse of the text and gives the lines that become markers,
    // in order.
    std::vector<Replacement> find(cmark_node *document) {
        cmark_iter *iter = cmark_iter_new(document);
        cmark_event_type event;
        while ((event = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
            cmark_node *node = cmark_iter_get_node(iter);
            const cmark_node_type type = cmark_node_get_type(node);
            if (event == CMARK_EVENT_EXIT) {
                if (node == paragraph_) endParagraph();
                continue;
            }
            if (type == CMARK_NODE_PARAGRAPH) {
                paragraph_ = node;
                startLine();
            } else if (paragraph_ != nullptr && cmark_node_parent(node) == paragraph_) {
                if (type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK) {
                    endLine();
                    startLine();
                } else {
                    ++lineNodes_;
                    if (type == CMARK_NODE_TEXT) lineText_ = node;
                }
            }
            if (type == CMARK_NODE_HTML_BLOCK || type == CMARK_NODE_HTML_INLINE) {
                if (const char *literal = cmark_node_get_literal(node)) raw_.feed(literal);
            }
        }
        cmark_iter_free(iter);
        std::sort(found_.begin(), found_.end(),
                  [](const Replacement &a, const Replacement &b) { return a.line < b.line; });
        return std::move(found_);
    }

private:
    void startLine() {
        lineNodes_ = 0;
        lineText_ = nullptr;
        lineInRaw_ = raw_.inside();
    }

    // A line of the paragraph that is one text node outside raw HTML may be
    // an include (the parser's line numbers of text nodes are checked
    // against the source below).
    void endLine() {
        if (lineNodes_ != 1 || lineText_ == nullptr || lineInRaw_) return;
        const int line = cmark_node_get_start_line(lineText_);
        const char *literal = cmark_node_get_literal(lineText_);
        if (line <= 0 || cmark_node_get_end_line(lineText_) != line || literal == nullptr) return;
        textLines_.push_back({static_cast<std::size_t>(line), literal});
    }

    void endParagraph() {
        endLine();
        cmark_node *paragraph = std::exchange(paragraph_, nullptr);
        if (textLines_.empty()) return;
        std::vector<TextLine> textLines = std::move(textLines_);
        textLines_.clear();
        if (!lines_) lines_.emplace(text_);

        const auto firstLine = static_cast<std::size_t>(cmark_node_get_start_line(paragraph));
        const auto lastLine = static_cast<std::size_t>(cmark_node_get_end_line(paragraph));
        const std::string_view first = lines_->content(firstLine);
        const auto column = static_cast<std::size_t>(cmark_node_get_start_column(paragraph));
        if (column == 0 || column - 1 > first.size()) return;
        const std::string_view firstPrefix = first.substr(0, column - 1);
        std::string_view containers = firstPrefix;
        if (firstLine == 1 && containers.starts_with(kByteOrderMark))
            containers.remove_prefix(kByteOrderMark.size());
        if (!isContainerPrefix(containers)) return;
        // Later lines of the paragraph sit in the same containers, behind
        // quote markers and blanks only: the first line's prefix without
        // its list marker.
        std::string laterPrefix(containers);
        std::replace_if(laterPrefix.begin(), laterPrefix.end(),
                        [](char c) { return c != '>' && c != ' ' && c != '\t'; }, ' ');

        std::size_t tableStart = lastLine + 1;
        for (std::size_t line = firstLine + 1; line <= lastLine; ++line) {
            if (isTableDelimiterRow(lines_->content(line))) {
                tableStart = line - 1;
                break;
            }
        }

        for (const TextLine &textLine : textLines) {
            if (textLine.line < firstLine || textLine.line >= tableStart) continue;
            const std::optional<IncludeForm> form = wholeLineInclude(textLine.literal);
            if (!form) continue;
            // The source line is its containers' prefix, then exactly the
            // text the parser read (so no escape or entity in it), then
            // blanks.
            const std::string_view source = lines_->content(textLine.line);
            const bool isFirst = textLine.line == firstLine;
            const std::size_t textStart =
                isFirst ? firstPrefix.size() : source.find_first_not_of(" \t>");
            if (textStart == npos || trimBlanks(source.substr(textStart)) != textLine.literal)
                continue;
            std::string content = isFirst ? std::string(firstPrefix) : laterPrefix;
            content += kMarkerLineStart;
            content += markerParagraph(form->path, form->bracketGroup);
            found_.push_back({textLine.line, std::move(content)});
        }
    }

    std::string_view text_;
    std::optional<SourceLines> lines_;  // made once a paragraph needs them
    RawElements raw_;
    cmark_node *paragraph_ = nullptr;
    std::size_t lineNodes_ = 0;
    cmark_node *lineText_ = nullptr;
    bool lineInRaw_ = false;
    std::vector<TextLine> textLines_;
    std::vector<Replacement> found_;
};

// Whether the text may hold an include at all: "<<" or "{{" anywhere, or a
// "/" that only container markers and blanks precede on its line. Most
// documents are answered without a parse.
bool mayHoldInclude(std::string_view text) {
    if (text.find("<<") != npos || text.find("{{") != npos) return true;
    for (std::size_t at = text.find('/'); at != npos; at = text.find('/', at + 1)) {
        std::size_t before = at;
        while (before > 0 && std::string_view(" \t>-+*.)0123456789").find(text[before - 1]) != npos)
            --before;
        if (before == 0 || text[before - 1] == '\n' || text[before - 1] == '\r') return true;
    }
    return false;
}

// The parser walks back over every image opener ("![") still open each
// time it forms a link, which costs the square of their number. Read as a
// link opener, "[" keeps the parse linear, and the lines keep their lengths
// and their blocks. ("<![", which starts CDATA, stays.) A line that held an
// opener no longer matches the text the parser read and stays as written.
std::string withoutImageOpeners(std::string_view text) {
    std::string copy(text);
    for (std::size_t at = copy.find("!["); at != npos; at = copy.find("![", at + 2)) {
        if (at == 0 || copy[at - 1] != '<') copy[at] = '.';
    }
    return copy;
}

struct ParserDeleter {
    void operator()(cmark_parser *parser) const { cmark_parser_free(parser); }
};
struct NodeDeleter {
    void operator()(cmark_node *node) const { cmark_node_free(node); }
};

std::vector<Replacement> findIncludes(std::string_view text) {
    std::string copy;
    std::string_view parsed = text;
    if (parsed.find("![") != npos) {
        copy = withoutImageOpeners(text);
        parsed = copy;
    }
    // Footnote definitions read as the engine reads them: their text is not
    // a paragraph's line start.
    std::unique_ptr<cmark_parser, ParserDeleter> parser(
        cmark_parser_new(CMARK_OPT_SOURCEPOS | CMARK_OPT_FOOTNOTES));
    if (!parser) return {};
    cmark_parser_feed(parser.get(), parsed.data(), parsed.size());
    std::unique_ptr<cmark_node, NodeDeleter> document(cmark_parser_finish(parser.get()));
    if (!document) return {};
    // A character another parser made special splits a text node: one line
    // of text is one node again.
    cmark_consolidate_text_nodes(document.get());
    return IncludeFinder(text).find(document.get());
}

// cmark-gfm's inline parser reads process-wide tables that the engine's
// conversions change while they run (the characters their syntax extensions
// react to), so a parse here must not overlap one: it runs in the parser
// hook of an engine conversion of an empty line, under the engine's lock.
template <typename Work>
void runUnderEngineLock(Work &work) {
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_COMMONMARK);
    options.enable_plugins = false;
    options.output_format = DRUVO_FORMAT_PANDOC_JSON_RAW;  // nothing runs after the parse
    options.parser_hook = [](cmark_parser *, druvo_options *, int, void *context) {
        (*static_cast<Work *>(context))();
    };
    options.hook_context = &work;
    druvo_free_string(druvo_markdown_to_html("\n", 1, &options));
}

}  // namespace

std::string includeMarkerHTML(std::string_view path, std::optional<std::string_view> bracketGroup) {
    return "\n\n" + markerParagraph(path, bracketGroup) + "\n\n";
}

std::string replaceIncludeSyntax(std::string_view text) {
    if (!mayHoldInclude(text) || !platform::is_valid_utf8(text)) return std::string(text);

    std::vector<Replacement> replacements;
    std::exception_ptr failure;
    auto work = [&] {
        try {
            replacements = findIncludes(text);
        } catch (...) {
            failure = std::current_exception();  // not thrown through the engine
        }
    };
    runUnderEngineLock(work);
    if (failure) std::rethrow_exception(failure);
    if (replacements.empty()) return std::string(text);

    const SourceLines lines(text);
    std::string result;
    result.reserve(text.size() + replacements.size() * 96);
    std::size_t copied = 0;
    std::size_t lastLine = 0;
    for (const Replacement &replacement : replacements) {
        if (replacement.line == lastLine) continue;
        lastLine = replacement.line;
        const auto [start, end] = lines.range(replacement.line);
        result.append(text.substr(copied, start - copied));
        result += replacement.content;
        copied = end;
    }
    result.append(text.substr(copied));
    return result;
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
