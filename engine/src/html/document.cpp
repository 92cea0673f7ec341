// Standalone documents and the engine's version.
#include "html/document.h"

#include <array>
#include <new>
#include <stdexcept>

#include "base/ascii.h"
#include "base/c_string.h"
#include "base/html_escape.h"
#include "druvo.h"

namespace druvo {

namespace {

// The string and the three numbers are separate constants and have to be changed together. The
// string also appears in the generator line of each document built here.
constexpr char kVersion[] = "1.1.28";
constexpr int kVersionMajor = 1;
constexpr int kVersionMinor = 1;
constexpr int kVersionPatch = 28;

// ---- Character classes (ASCII only; bytes of UTF-8 sequences never match) ----

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
// The extra characters keep names such as "my-element" or "svg:rect" in one piece, so that their
// first part is not compared with the void elements by itself.
bool is_tag_name_char(char c) { return is_ascii_alnum(c) || c == '-' || c == ':' || c == '_'; }

// The position is checked before the subtraction; the sizes are unsigned, and a position past the
// end would otherwise wrap to a huge remainder.
bool starts_with_ignoring_case(std::string_view text, size_t at, std::string_view prefix) {
    return at <= text.size() && text.size() - at >= prefix.size() &&
           ascii_iequals(text.substr(at, prefix.size()), prefix);
}

// Tries each position in turn. The bound is written as a sum, so a needle longer than the text, or
// a start near the end, gives npos without reading outside.
size_t find_ignoring_case(std::string_view text, size_t from, std::string_view needle) {
    for (size_t i = from; i + needle.size() <= text.size(); ++i) {
        if (starts_with_ignoring_case(text, i, needle)) return i;
    }
    return std::string_view::npos;
}

// ---- Escaping ----


// ---- Style blocks ----

struct ClassRule {
    // One line of generated CSS. The fields are written out without escaping, so they must be
    // valid CSS as they stand, and the token must not contain the sequence that ends a CSS
    // comment.
    std::string_view name;  // class name, e.g. "k"
    std::string_view colour;
    bool bold;
    bool italic;
    std::string_view token;  // written as the rule's comment
};

// The rules are written in this order. The array's size is deduced from the list, so a rule can be
// added without changing a count.
constexpr std::array kPygmentsRules = {
    ClassRule{"k", "#d73a49", true, false, "Keyword"},
    ClassRule{"kt", "#d73a49", false, false, "Keyword.Type"},
    ClassRule{"kd", "#d73a49", true, false, "Keyword.Declaration"},
    ClassRule{"kn", "#d73a49", false, false, "Keyword.Namespace"},
    ClassRule{"kp", "#d73a49", false, false, "Keyword.Pseudo"},
    ClassRule{"kr", "#d73a49", true, false, "Keyword.Reserved"},
    ClassRule{"o", "#d73a49", false, false, "Operator"},
    ClassRule{"ow", "#d73a49", false, false, "Operator.Word"},
    ClassRule{"n", "#6f42c1", false, false, "Name"},
    ClassRule{"na", "#6f42c1", false, false, "Name.Attribute"},
    ClassRule{"nc", "#6f42c1", true, false, "Name.Class"},
    ClassRule{"nd", "#6f42c1", true, false, "Name.Decorator"},
    ClassRule{"nf", "#6f42c1", true, false, "Name.Function"},
    ClassRule{"nl", "#6f42c1", false, false, "Name.Label"},
    ClassRule{"no", "#005cc5", false, false, "Name.Constant"},
    ClassRule{"m", "#005cc5", false, false, "Literal.Number"},
    ClassRule{"mb", "#005cc5", false, false, "Literal.Number.Bin"},
    ClassRule{"mf", "#005cc5", false, false, "Literal.Number.Float"},
    ClassRule{"mh", "#005cc5", false, false, "Literal.Number.Hex"},
    ClassRule{"mi", "#005cc5", false, false, "Literal.Number.Integer"},
    ClassRule{"il", "#005cc5", false, false, "Literal.Number.Integer.Long"},
    ClassRule{"mo", "#005cc5", false, false, "Literal.Number.Oct"},
    ClassRule{"s", "#032f62", false, false, "Literal.String"},
    ClassRule{"sb", "#032f62", false, false, "Literal.String.Backtick"},
    ClassRule{"sc", "#032f62", false, false, "Literal.String.Char"},
    ClassRule{"sd", "#032f62", false, false, "Literal.String.Doc"},
    ClassRule{"s2", "#032f62", false, false, "Literal.String.Double"},
    ClassRule{"se", "#032f62", false, false, "Literal.String.Escape"},
    ClassRule{"sh", "#032f62", false, false, "Literal.String.Heredoc"},
    ClassRule{"si", "#032f62", false, false, "Literal.String.Interpol"},
    ClassRule{"sx", "#032f62", false, false, "Literal.String.Other"},
    ClassRule{"sr", "#032f62", false, false, "Literal.String.Regex"},
    ClassRule{"s1", "#032f62", false, false, "Literal.String.Single"},
    ClassRule{"ss", "#032f62", false, false, "Literal.String.Symbol"},
    ClassRule{"c", "#6a737d", false, true, "Comment"},
    ClassRule{"c1", "#6a737d", false, true, "Comment.Single"},
    ClassRule{"cm", "#6a737d", false, true, "Comment.Multiline"},
    ClassRule{"cp", "#6a737d", true, false, "Comment.Preproc"},
    ClassRule{"cs", "#6a737d", true, true, "Comment.Special"},
    ClassRule{"nv", "#e36209", false, false, "Name.Variable"},
    ClassRule{"nt", "#22863a", false, false, "Name.Tag"},
    ClassRule{"ni", "#800080", false, false, "Name.Entity"},
    ClassRule{"ne", "#990000", true, false, "Name.Exception"},
    ClassRule{"nn", "#555", false, false, "Name.Namespace"},
    ClassRule{"p", "#24292e", false, false, "Punctuation"},
    ClassRule{"w", "#e1e4e8", false, false, "Text.Whitespace"},
};

// Some class names, such as "il", "sc" and "ss", are in both tables. They do not clash because
// each table is written under its own scope.
constexpr std::array kSkylightingRules = {
    ClassRule{"kw", "#d73a49", true, false, "Keyword"},
    ClassRule{"er", "#d73a49", true, false, "Error"},
    ClassRule{"cf", "#d73a49", true, false, "ControlFlow"},
    ClassRule{"op", "#d73a49", false, false, "Operator"},
    ClassRule{"im", "#d73a49", false, false, "Import"},
    ClassRule{"dt", "#6f42c1", false, false, "DataType"},
    ClassRule{"fu", "#6f42c1", true, false, "Function"},
    ClassRule{"ex", "#6f42c1", false, false, "Extension"},
    ClassRule{"dv", "#005cc5", false, false, "DecVal"},
    ClassRule{"bn", "#005cc5", false, false, "BaseN"},
    ClassRule{"fl", "#005cc5", false, false, "Float"},
    ClassRule{"at", "#005cc5", false, false, "Attribute"},
    ClassRule{"bu", "#005cc5", false, false, "BuiltIn"},
    ClassRule{"il", "#005cc5", false, false, "Integer"},
    ClassRule{"ch", "#032f62", false, false, "Char"},
    ClassRule{"st", "#032f62", false, false, "String"},
    ClassRule{"re", "#032f62", false, false, "RegionMarker"},
    ClassRule{"ss", "#032f62", false, false, "SpecialString"},
    ClassRule{"sc", "#032f62", false, false, "SpecialChar"},
    ClassRule{"vs", "#032f62", false, false, "VerbatimString"},
    ClassRule{"co", "#6a737d", false, true, "Comment"},
    ClassRule{"do", "#6a737d", false, true, "Documentation"},
    ClassRule{"an", "#6a737d", true, false, "Annotation"},
    ClassRule{"cv", "#6a737d", true, true, "CommentVar"},
    ClassRule{"pp", "#6a737d", false, false, "Preprocessor"},
    ClassRule{"in", "#6a737d", false, false, "Information"},
    ClassRule{"al", "#e36209", true, false, "Alert"},
    ClassRule{"wa", "#e36209", true, false, "Warning"},
    ClassRule{"va", "#e36209", false, false, "Variable"},
    ClassRule{"ot", "#22863a", false, false, "Other"},
};

// The rules parameter is generic because the two tables are arrays of different sizes and so of
// different types. The first Pygments rule under ".highlight" comes out as ".highlight .k { color:
// #d73a49; font-weight: 600; }", followed by its token as a comment.
void append_class_rules(std::string &out, std::string_view scope, const auto &rules) {
    for (const ClassRule &rule : rules) {
        out += "    ";
        out += scope;
        out += " .";
        out += rule.name;
        out += " { color: ";
        out += rule.colour;
        out += ";";
        if (rule.bold) out += " font-weight: 600;";
        if (rule.italic) out += " font-style: italic;";
        out += " } /* ";
        out += rule.token;
        out += " */\n";
    }
}

// The wrapper rule applies only below an element with the class code-highlighted, which
// build_document puts on the body under the same condition that brings it here.
void append_highlighting_style(std::string &out) {
    out +=
        "  <style>\n"
        "    /* GitHub-style syntax highlighting for Pygments and Skylighting */\n"
        "    /* Don't apply background to wrapper when code highlighting is enabled - let default "
        "styles handle it */\n"
        "    .code-highlighted .highlight, .code-highlighted .sourceCode { background: inherit; "
        "border-radius: 6px; padding: 16px; overflow-x: auto; }\n"
        "    .highlight pre, .sourceCode pre { margin: 0; padding: 0; background: transparent; }\n"
        "    .highlight code, .sourceCode code { font-family: 'SFMono-Regular', Consolas, "
        "'Liberation Mono', Menlo, monospace; font-size: 12px; line-height: 1.45; }\n"
        "    /* Pygments classes */\n";
    append_class_rules(out, ".highlight", kPygmentsRules);
    out += "    /* Skylighting classes */\n";
    append_class_rules(out, ".sourceCode", kSkylightingRules);
    // Numbers come from a CSS counter, reset on the inner sourceCode element and raised by each
    // direct child span. They are drawn before the first link in the span, so lines without that
    // link show none.
    out +=
        "    /* Line numbers (Skylighting) */\n"
        "    .sourceCode.numberSource .sourceCode { counter-reset: line; }\n"
        "    .sourceCode.numberSource .sourceCode > span { position: relative; left: -4em; "
        "counter-increment: line; }\n"
        "    .sourceCode.numberSource .sourceCode > span > a:first-child::before { content: "
        "counter(line); position: relative; left: -1em; text-align: right; vertical-align: "
        "baseline; border: none; display: inline-block; min-width: 1em; padding-right: 0.5em; "
        "color: #aaa; }\n"
        "  </style>\n";
}

// Written only when the caller passes no stylesheets, so a linked sheet does not have to override
// these rules.
constexpr std::string_view kDefaultStyle =
    "  <style>\n"
    "    body { font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Helvetica, Arial, "
    "sans-serif; line-height: 1.6; max-width: 800px; margin: 2rem auto; padding: 0 1rem; "
    "color: #333; }\n"
    "    pre { background: #f5f5f5; padding: 1rem; overflow-x: auto; }\n"
    "    code { background: #f0f0f0; padding: 0.2em 0.4em; border-radius: 3px; }\n"
    "    blockquote { border-left: 4px solid #ddd; margin: 0; padding-left: 1rem; color: #666; }\n"
    "    table { border-collapse: collapse; width: 100%; }\n"
    "    th, td { border: 1px solid #ddd; padding: 0.5rem; }\n"
    "    th { background: #f5f5f5; }\n"
    "    tfoot td { background: #e8e8e8; }\n"
    "    figure.table-figure { width: fit-content; margin: 1em 0; }\n"
    "    figure.table-figure table { width: auto; }\n"
    "    figcaption { text-align: center; font-weight: bold; font-size: 0.8em; }\n"
    "    .page-break { page-break-after: always; }\n"
    "    .callout { padding: 1rem; margin: 1rem 0; border-left: 4px solid; }\n"
    "    .callout-note { border-color: #3b82f6; background: #eff6ff; }\n"
    "    .callout-warning { border-color: #f59e0b; background: #fffbeb; }\n"
    "    .callout-tip { border-color: #10b981; background: #f0fdf4; }\n"
    "    .callout-danger { border-color: #ef4444; background: #fef2f2; }\n"
    "    ins { background: #d4fcbc; text-decoration: none; }\n"
    "    del { background: #fbb6c2; text-decoration: line-through; }\n"
    "    mark { background: #fff3cd; }\n"
    "    .smallcaps { font-variant: small-caps; }\n"
    "    .underline { text-decoration: underline; }\n"
    "    span.mark { background: #fff3cd; }\n"
    "    .hidden { display: none; }\n"
    "    .quarto-xref { font-variant: normal; }\n"
    "    .critic.comment { background: #e7e7e7; color: #666; font-style: italic; }\n"
    "    .lthashtag { color: #666; }\n"
    "    .ltstyledtag { display: inline-block; background: #e0e0e0; padding: 3px 9px; "
    "border-radius: 20px; font-size: 0.9em; line-height: 1.4; color: #333; margin: 0 2px; }\n"
    "  </style>\n";

// ---- The document ----

struct DocumentParts {
    // The members borrow the caller's strings, which must stay alive until build_document returns.
    std::string_view html;
    std::string_view title;
    // May be null. The list ends at `count` or at the first null entry, whichever comes first.
    const char *const *stylesheets;
    size_t count;
    bool highlighted;
    // Header and footer may be null. Both are inserted as raw HTML, the header at the end of the
    // head and the footer just before the body closes.
    const char *header;
    const char *footer;
    std::string_view language;
    bool xhtml;
};

// Builds the page from top to bottom in one string. Title, language and stylesheet addresses are
// escaped, while the body, header and footer go in as they are because they are already HTML.
std::string build_document(const DocumentParts &parts) {
    const std::string language = escape_html_keeping_references(parts.language);
    std::string out;
    // The extra room is an estimate for the fixed parts; the string still grows if styles or
    // header need more.
    out.reserve(parts.html.size() + 8192);

    if (parts.xhtml) {
        // An XML declaration is allowed only at the very start of a document, so nothing may be
        // appended before this.
        out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n";
        out += "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"" + language +
               "\" lang=\"" + language + "\">\n";
        out += "<head>\n";
        out += "  <meta http-equiv=\"Content-Type\" content=\"application/xhtml+xml; "
               "charset=UTF-8\" />\n";
    } else {
        out += "<!DOCTYPE html>\n<html lang=\"" + language + "\">\n<head>\n";
        out += "  <meta charset=\"UTF-8\">\n";
    }
    out += "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n";
    out += "  <meta name=\"generator\" content=\"Druvo ";
    out += kVersion;
    out += "\">\n";
    out += "  <title>" + escape_html_keeping_references(parts.title) + "</title>\n";

    // These rules come before the linked or default styles, so with equal specificity the later
    // ones win.
    if (parts.highlighted) append_highlighting_style(out);

    if (parts.stylesheets != nullptr && parts.count > 0) {
        // Checking for null as well as the count lets a null-terminated array be passed with a
        // count larger than its real length.
        for (size_t i = 0; i < parts.count && parts.stylesheets[i] != nullptr; ++i) {
            out += stylesheet_link_line(parts.stylesheets[i]);
        }
    } else {
        out += kDefaultStyle;
    }

    if (parts.header != nullptr) {
        out += "  ";
        out += parts.header;
        out += "\n";
    }
    out += "</head>\n";
    // The class on the body switches on the wrapper rules written by append_highlighting_style.
    out += parts.highlighted ? "<body class=\"code-highlighted\">\n" : "<body>\n";
    out += "\n";

    out += parts.html;
    if (parts.footer != nullptr) {
        out += "\n";
        out += parts.footer;
    }
    out += "\n</body>\n</html>\n";
    return out;
}

// ---- XHTML void tags ----

constexpr std::array<std::string_view, 14> kVoidElements = {
    "area", "base", "br",   "col",   "embed",  "hr",    "img",
    "input", "link", "meta", "param", "source", "track", "wbr",
};

// Ignores ASCII case, so "BR" matches as well. The whole name has to match: "colgroup" is not
// taken for "col".
bool is_void_element(std::string_view name) {
    for (std::string_view element : kVoidElements) {
        if (ascii_iequals(name, element)) return true;
    }
    return false;
}

// The position of the ">" ending a tag whose inside starts at `from`, skipping
// quoted attribute values; npos when there is none.
size_t find_tag_end(std::string_view html, size_t from) {
    // Holds the quote character that is open, or zero outside quotes. Only the same character
    // closes it, so in alt="it's > 1" neither the apostrophe nor the ">" ends anything.
    char quote = '\0';
    for (size_t i = from; i < html.size(); ++i) {
        const char c = html[i];
        if (quote != '\0') {
            if (c == quote) quote = '\0';
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return std::string_view::npos;
}

// Whether a start tag of `element` begins at `lt` ("<script>", "<script ...",
// but not "<scripts>").
bool opens_element(std::string_view html, size_t lt, std::string_view element) {
    // Callers pass the position of a "<"; the name is compared directly after it, so "< script"
    // does not match.
    if (!starts_with_ignoring_case(html, lt + 1, element)) return false;
    const size_t after = lt + 1 + element.size();
    // The end of the text is tested first, which keeps the reads of html[after] inside it. A text
    // that breaks off right after the name still counts as opening the element.
    return after == html.size() || is_blank(html[after]) || html[after] == '>' ||
           html[after] == '/';
}

// The end (exclusive) of a region starting at `lt` that is copied unchanged:
// comments, CDATA sections, script and style elements, declarations and end
// tags. A region whose end is missing runs to the end of the text. nullopt
// when no such region starts at `lt`.
std::optional<size_t> verbatim_region_end(std::string_view html, size_t lt) {
    // Finds the terminator without regard to case and returns the position after it, so the
    // terminator is copied along with the region.
    const auto through = [&](size_t from, std::string_view terminator) {
        const size_t found = find_ignoring_case(html, from, terminator);
        return found == std::string_view::npos ? html.size() : found + terminator.size();
    };
    // Comments and CDATA sections have to be tested before the general "<!" case, which would end
    // them at the first ">" outside quotes. In a comment holding "<br>", the rest would then be
    // rewritten as markup.
    if (html.compare(lt, 4, "<!--") == 0) return through(lt + 4, "-->");
    if (html.compare(lt, 9, "<![CDATA[") == 0) return through(lt + 9, "]]>");
    // The offsets 7 and 6 are the lengths of "<script" and "<style". The search begins inside the
    // start tag, so its attributes belong to the region, and a "<br>" in a script's string is not
    // changed.
    if (opens_element(html, lt, "script")) return through(lt + 7, "</script>");
    if (opens_element(html, lt, "style")) return through(lt + 6, "</style>");
    if (html.compare(lt, 2, "<!") == 0 || html.compare(lt, 2, "</") == 0) {
        // Quotes are respected here too, so a ">" inside a quoted identifier of a doctype does not
        // end the declaration.
        const size_t gt = find_tag_end(html, lt + 2);
        return gt == std::string_view::npos ? html.size() : gt + 1;
    }
    return std::nullopt;
}

// Copies the text from one "<" to the next and changes only the end of void start tags: "a<br>b"
// becomes "a<br />b", while "<br/>" and "<p>" stay as they are. Each turn of the loop either moves
// pos forward or ends it, and everything before pos has already been written out.
std::string self_close_void_tags_or_throw(std::string_view html) {
    std::string out;
    // A rewrite adds two characters. An eighth more than the input, plus a little, usually avoids
    // growing the string again.
    out.reserve(html.size() + html.size() / 8 + 64);
    size_t pos = 0;
    while (pos < html.size()) {
        const size_t lt = html.find('<', pos);
        if (lt == std::string_view::npos) {
            out += html.substr(pos);
            break;
        }
        out += html.substr(pos, lt - pos);

        // This test comes before the name is read, so end tags, comments, scripts and the like
        // never reach the rewriting below.
        if (const auto end = verbatim_region_end(html, lt)) {
            out += html.substr(lt, *end - lt);
            pos = *end;
            continue;
        }

        // Blanks after the "<" are tolerated, so "< br>" is recognised and becomes "< br />" with
        // its blank kept.
        size_t name_start = lt + 1;
        while (name_start < html.size() && is_blank(html[name_start])) ++name_start;
        size_t name_end = name_start;
        while (name_end < html.size() && is_tag_name_char(html[name_end])) ++name_end;
        if (name_end == name_start) {  // a lone "<" in text
            out += '<';
            // Only the "<" is consumed. The blanks skipped above were not written, and the next
            // turn copies them with the text that follows. "x <= y" passes through here unchanged.
            pos = lt + 1;
            continue;
        }

        // Starting after the name keeps the search inside this tag, where a quoted value may hold
        // a ">".
        const size_t gt = find_tag_end(html, name_end);
        if (gt == std::string_view::npos) {  // unterminated tag: nothing more to rewrite
            out += html.substr(lt);
            break;
        }
        const std::string_view tag = html.substr(lt, gt - lt);  // without its ">"
        out += tag;
        // The tag has already been copied whole; the blanks are skipped only to see whether a
        // slash comes last. "<br / >" therefore counts as closed, and "<br >" keeps its blank and
        // becomes "<br  />".
        size_t last = tag.size() - 1;
        while (is_blank(tag[last])) --last;  // stops at the name at the latest
        // The slash test makes the pass repeatable: a second run finds " />" in place and adds
        // nothing.
        const bool rewrite =
            is_void_element(html.substr(name_start, name_end - name_start)) && tag[last] != '/';
        out += rewrite ? " />" : ">";
        pos = gt + 1;
    }
    return out;
}

}  // namespace


// Returns a complete head line with indent and newline. The address is escaped because it stands
// inside a double-quoted attribute.
std::string stylesheet_link_line(std::string_view href) {
    return "  <link rel=\"stylesheet\" href=\"" + escape_html_keeping_references(href) + "\">\n";
}

// Running out of memory, or a size no string can have, becomes an empty optional, which a caller
// can tell apart from the empty string that empty input gives.
std::optional<std::string> self_close_void_tags(std::string_view html) {
    try {
        return self_close_void_tags_or_throw(html);
    } catch (const std::bad_alloc &) {
        return std::nullopt;
    } catch (const std::length_error &) {
        return std::nullopt;
    }
}

}  // namespace druvo

extern "C" {

// Wraps finished HTML in a full page and returns a newly allocated string that the caller has to
// release. Null HTML gives null. A null title becomes "Document" and a null language "en", but
// empty strings are kept, so an empty title stays empty.
char *druvo_wrap_html_document(const char *html, const char *title, const char **stylesheets,
                               size_t count, const char *code_highlighter, const char *header,
                               const char *footer, const char *language, bool xhtml) {
    if (html == nullptr) return nullptr;
    try {
        // Designated initialisers must follow the order in which DocumentParts declares its
        // members, so reordering the struct means reordering this list.
        const druvo::DocumentParts parts{
            .html = html,
            .title = title == nullptr ? "Document" : title,
            .stylesheets = stylesheets,
            .count = count,
            .highlighted = !druvo::is_empty(code_highlighter),
            .header = header,
            .footer = footer,
            .language = language == nullptr ? "en" : language,
            .xhtml = xhtml,
        };
        return druvo::copy_to_c_string(druvo::build_document(parts));
    } catch (...) {
        // No exception may cross into C callers. If the page cannot be built, the caller gets a
        // copy of the HTML without the wrapping.
        return druvo::copy_to_c_string(html);
    }
}

// Points at a constant with static lifetime, so callers must not free it.
const char *druvo_version_string(void) { return druvo::kVersion; }
int druvo_version_major(void) { return druvo::kVersionMajor; }
int druvo_version_minor(void) { return druvo::kVersionMinor; }
int druvo_version_patch(void) { return druvo::kVersionPatch; }

}  // extern "C"
