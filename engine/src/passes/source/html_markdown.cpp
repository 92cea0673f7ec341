// Markdown inside HTML: elements carrying markdown="1", "block" or "span".
// A block element's tags are put on lines of their own between blank lines,
// so that the parser reads the tags as HTML blocks and the content between
// them as part of the document. Span elements, elements that follow text on
// their line and elements whose content the parser reads as raw text have
// their content converted here, on its own, with the link and footnote
// definitions it uses taken from the whole document.
#include <cmark-gfm.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "passes/block_extensions.h"
#include "passes/source/container_prefix.h"
#include "base/ascii.h"
#include "base/c_string.h"
#include "html/html_renderer.h"
#include "base/pass_result.h"
#include "base/skip_regions.h"
#include "base/text_edit.h"
#include "passes/inline_extensions.h"

namespace druvo {

namespace {

constexpr size_t npos = std::string_view::npos;
// Elements nested deeper than this are left as they are: each level parses
// its content again.
constexpr size_t max_depth = 16;
constexpr size_t max_name_length = 63;
constexpr size_t max_mode_length = 63;
constexpr int parse_options = CMARK_OPT_UNSAFE | CMARK_OPT_FOOTNOTES;

// Spans of the text that hold no elements of ours: fenced code, code spans
// and HTML comments, in text order.
struct Region {
    size_t start;
    size_t end;
};

std::vector<Region> find_skip_regions(std::string_view text) {
    std::vector<Region> regions;
    auto add = [&](size_t start, size_t end) {
        if (!regions.empty() && regions.back().end == start) {
            regions.back().end = end;
        } else {
            regions.push_back({start, end});
        }
    };
    FenceTracker fences;
    CodeSpanFinder spans(text);
    bool comments_closed = true;  // once "-->" is missing, it is missing for every later "<!--"
    size_t resume = 0;            // end of the last span or comment, which may cross lines
    LineReader reader(text, false);
    Line line;
    while (reader.next(line)) {
        const size_t line_end = line.start + line.content.size();
        size_t i = line.start;
        // Every line goes through the tracker, which follows the blocks.
        const bool fenced = fences.in_fence(line.content);
        if (line.start < resume) {
            if (resume >= line_end) continue;
            i = resume;
        } else if (fenced) {
            add(line.start, line.end());
            continue;
        }
        while (i < line_end) {
            if (is_escape(text, i)) {
                i += 2;
            } else if (text[i] == '`') {
                const size_t end = spans.span_end(i);
                if (end == npos) {
                    i += run_length(text, i, '`');
                    continue;
                }
                add(i, end);
                i = resume = end;
            } else if (comments_closed && starts_with_at(text, i, "<!--")) {
                const size_t close = find_text(text, "-->", i + 4);
                if (close == npos) {
                    comments_closed = false;
                    ++i;
                    continue;
                }
                add(i, close + 3);
                i = resume = close + 3;
            } else {
                ++i;
            }
        }
    }
    return regions;
}

// Walks the regions forward alongside a scan that only moves forward.
class RegionCursor {
public:
    explicit RegionCursor(const std::vector<Region> &regions) : regions_(regions) {}

    // `at` when no region holds it, else the end of the region that does.
    size_t skip(size_t at) {
        while (next_ < regions_.size() && regions_[next_].end <= at) ++next_;
        if (next_ < regions_.size() && regions_[next_].start <= at) return regions_[next_].end;
        return at;
    }
    // Start of the first region after the last offset given to skip.
    size_t next_start() const { return next_ < regions_.size() ? regions_[next_].start : npos; }

private:
    const std::vector<Region> &regions_;
    size_t next_ = 0;
};

// Labels compare without regard to ASCII case, outer white space or the
// length of white-space runs.
std::string normalize_label(std::string_view label) {
    std::string key;
    bool space = false;
    for (const char c : trim_c_space(label)) {
        if (is_c_space(c)) {
            space = true;
            continue;
        }
        if (space) key += ' ';
        space = false;
        key += ascii_lower(c);
    }
    return key;
}

// "[label]:" after blanks at the start of `line`: the label, else nothing.
std::optional<std::string_view> defined_label(std::string_view line) {
    const size_t open = leading_blanks(line);
    if (open >= line.size() || line[open] != '[') return std::nullopt;
    const size_t close = line.find_first_of("[]", open + 1);
    if (close == npos || line[close] != ']' || close + 1 >= line.size() || line[close + 1] != ':') {
        return std::nullopt;
    }
    const std::string_view label = line.substr(open + 1, close - open - 1);
    if (trim_c_space(label).empty()) return std::nullopt;
    return label;
}

bool is_footnote_label(std::string_view label) { return !label.empty() && label.front() == '^'; }

// The document's link and footnote definitions, outside fenced code, by
// normalised label (footnotes without their "^").
class DefinitionIndex {
public:
    explicit DefinitionIndex(std::string_view document) : document_(document) {
        FenceTracker fences;
        LineReader reader(document, false);
        Line line;
        while (reader.next(line)) {
            if (fences.in_fence(line.content)) continue;
            const std::optional<std::string_view> label = defined_label(line.content);
            if (!label) continue;
            if (is_footnote_label(*label)) {
                footnotes_.try_emplace(normalize_label(label->substr(1)), line.start);
            } else {
                links_[normalize_label(*label)].push_back(line.content);
            }
        }
    }

    // Every definition line of a link label.
    const std::vector<std::string_view> *link_lines(const std::string &key) const {
        const auto found = links_.find(key);
        return found == links_.end() ? nullptr : &found->second;
    }

    // The first definition of a footnote: its line and the blank or indented
    // lines after it, without trailing blank lines; empty when none.
    std::string_view footnote(const std::string &key) const {
        const auto found = footnotes_.find(key);
        if (found == footnotes_.end()) return {};
        const size_t start = found->second;
        size_t end = line_at(document_, start).content.size() + start;
        size_t at = line_at(document_, start).end();
        while (at < document_.size()) {
            const Line line = line_at(document_, at);
            if (is_blank_line(line.content)) {
                at = line.end();
                continue;
            }
            if (!line.content.starts_with('\t') && !line.content.starts_with("    ")) break;
            end = line.start + line.content.size();
            at = line.end();
        }
        return document_.substr(start, end - start);
    }

private:
    std::string_view document_;
    std::unordered_map<std::string, std::vector<std::string_view>> links_;
    std::unordered_map<std::string, size_t> footnotes_;
};

// What the conversion of one document shares across its elements.
struct Context {
    std::string_view document;
    const druvo_image_attribute_entry *image_attributes;
    std::optional<DefinitionIndex> index;  // built at the first label an element lacks

    const DefinitionIndex &definitions() {
        if (!index) index.emplace(document);
        return *index;
    }
};

// Labels an element's content uses and defines, each kept once in order of
// first use.
struct LabelUse {
    std::vector<std::string> links;
    std::vector<std::string> footnotes;
    std::unordered_set<std::string> seen;  // "^" marks footnotes
    std::unordered_set<std::string> defined;

    void add(std::string_view label, bool definition) {
        const bool footnote = is_footnote_label(label);
        std::string key = (footnote ? "^" : "") +
                          normalize_label(footnote ? label.substr(1) : label);
        if (key.empty() || key == "^") return;
        if (definition) {
            defined.insert(std::move(key));
        } else if (seen.insert(key).second) {
            (footnote ? footnotes : links).push_back(footnote ? key.substr(1) : key);
        }
    }
    bool is_defined(const std::string &key, bool footnote) const {
        return defined.contains(footnote ? "^" + key : key);
    }
};

// Every bracketed label outside code: references full, collapsed and
// shortcut, footnote references, and definitions at the start of a line.
// A label only used as link text finds no definition and costs nothing.
LabelUse collect_labels(std::string_view text) {
    LabelUse use;
    const std::vector<Region> regions = find_skip_regions(text);
    RegionCursor cursor(regions);
    size_t line_checked = 0;  // line feeds before here are accounted for in first_on_line
    size_t first_on_line = leading_blanks(text);
    size_t at = 0;
    while ((at = text.find('[', at)) != npos) {
        const size_t outside = cursor.skip(at);
        if (outside != at) {
            at = outside;
            continue;
        }
        if (at > 0 && is_escape(text, at - 1)) {
            ++at;
            continue;
        }
        const size_t close = text.find_first_of("[]", at + 1);
        if (close == npos) break;
        if (text[close] == '[' || close > cursor.next_start()) {
            at = close;
            continue;
        }
        const size_t feed = text.substr(line_checked, at - line_checked).rfind('\n');
        if (feed != npos) {
            const size_t line_start = line_checked + feed + 1;
            first_on_line = line_start + leading_blanks(text.substr(line_start));
        }
        line_checked = at;
        const bool at_line_start = at == first_on_line;
        const bool colon = close + 1 < text.size() && text[close + 1] == ':';
        const bool inline_link = close + 1 < text.size() && text[close + 1] == '(';
        if (!inline_link) use.add(text.substr(at + 1, close - at - 1), at_line_start && colon);
        at = close + 1;
    }
    return use;
}

// The content with the definitions it uses but lacks written in front.
std::string with_missing_definitions(std::string_view content, Context &context) {
    const LabelUse use = collect_labels(content);
    std::string links;
    std::string footnotes;
    for (const std::string &key : use.links) {
        if (use.is_defined(key, false)) continue;
        const std::vector<std::string_view> *lines = context.definitions().link_lines(key);
        if (lines == nullptr) continue;
        for (const std::string_view line : *lines) {
            if (!links.empty()) links += '\n';
            links += line;
        }
    }
    for (const std::string &key : use.footnotes) {
        if (use.is_defined(key, true)) continue;
        const std::string_view definition = context.definitions().footnote(key);
        if (definition.empty()) continue;
        if (!footnotes.empty()) footnotes += '\n';
        footnotes += definition;
    }
    if (links.empty() && footnotes.empty()) return std::string(content);
    std::string prepared = std::move(links);
    if (!prepared.empty() && !footnotes.empty()) prepared += '\n';
    prepared += footnotes;
    prepared += "\n\n";
    prepared += content;
    return prepared;
}

struct ParserDeleter {
    void operator()(cmark_parser *parser) const { cmark_parser_free(parser); }
};
struct NodeDeleter {
    void operator()(cmark_node *node) const { cmark_node_free(node); }
};

// Parses without syntax extensions (so no tables), applies the attribute
// tree passes and renders with their attributes; nothing when it fails.
CString render_markdown(std::string_view markdown, const druvo_image_attribute_entry *images) {
    std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(parse_options));
    if (!parser) return nullptr;
    cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
    std::unique_ptr<cmark_node, NodeDeleter> document(cmark_parser_finish(parser.get()));
    if (!document) return nullptr;
    druvo_process_ial_in_tree(document.get(), nullptr);
    if (images != nullptr) {
        // The tree pass takes the list as the pipeline owns it; this pass
        // only lends it.
        druvo_apply_image_attributes(document.get(),
                                     const_cast<druvo_image_attribute_entry *>(images));
    }
    return CString(render_html_with_attributes(document.get(), parse_options, nullptr));
}

// A blank line inside the written element would end the HTML block the
// parser reads it as, so inside <pre> the line feed that ends a blank line
// is written as a character reference, which displays the same.
std::string without_blank_lines_in_pre(std::string_view html) {
    std::string out;
    size_t copied = 0;
    size_t at = 0;
    while ((at = find_text(html, "<pre", at)) != npos) {
        const size_t close = find_text(html, "</pre>", at);
        const size_t end = close == npos ? html.size() : close;
        size_t line_start = html.find('\n', at);
        while (line_start != npos && line_start + 1 < end) {
            const size_t next = html.find('\n', line_start + 1);
            if (next == npos || next >= end) break;
            const std::string_view line = html.substr(line_start + 1, next - line_start - 1);
            if (is_blank_line(line)) {
                out.append(html.substr(copied, next - copied));
                out += "&#10;";
                copied = next + 1;
            }
            line_start = next;
        }
        at = end;
    }
    if (copied == 0) return std::string(html);
    out.append(html.substr(copied));
    return out;
}

// Rendered HTML of a single paragraph without its "<p>" and "</p>\n".
std::string_view without_paragraph(std::string_view html) {
    if (!html.starts_with("<p>") || !html.ends_with("</p>\n")) return html;
    if (html.find("</p>") != html.size() - 5) return html;
    return html.substr(3, html.size() - 8);
}

enum class Mode { none, block, span };

struct OpeningTag {
    std::string_view name;
    size_t end = 0;  // just past ">"
    Mode mode = Mode::none;
    // The markdown attribute with the white space before it.
    size_t attribute_start = 0;
    size_t attribute_end = 0;
};

Mode mode_of(std::string_view value) {
    if (value.size() > max_mode_length) return Mode::none;
    if (value == "1" || value == "block") return Mode::block;
    if (value == "span") return Mode::span;
    return Mode::none;
}

bool is_name_char(char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; }

// At "<": an opening tag the parser would read as HTML, with its markdown
// attribute if it has one.
std::optional<OpeningTag> read_opening_tag(std::string_view text, size_t at,
                                           HtmlTagScanner &tags) {
    if (at + 1 >= text.size() || !is_ascii_alpha(text[at + 1])) return std::nullopt;
    size_t i = at + 1;
    while (i < text.size() && is_name_char(text[i])) ++i;
    if (i - at - 1 > max_name_length) return std::nullopt;
    OpeningTag tag;
    tag.name = text.substr(at + 1, i - at - 1);
    const size_t end = tags.tag_end(at);
    if (end == npos) return std::nullopt;
    tag.end = end;
    if (text[end - 2] == '/') return tag;  // self-closing: no content
    const std::string_view inside = text.substr(0, end - 1);
    if (find_text(inside, "markdown=", i) == npos) return tag;
    // The tag is well formed, so attributes are names with optional values.
    while (i < inside.size()) {
        const size_t space = i;
        while (i < inside.size() && is_c_space(inside[i])) ++i;
        const size_t name_start = i;
        while (i < inside.size() && !is_c_space(inside[i]) && inside[i] != '=') ++i;
        if (i == name_start) {
            ++i;
            continue;
        }
        const bool ours = inside.substr(name_start, i - name_start) == "markdown" &&
                          i < inside.size() && inside[i] == '=';
        size_t k = i;
        while (k < inside.size() && is_c_space(inside[k])) ++k;
        if (k >= inside.size() || inside[k] != '=') continue;
        ++k;
        while (k < inside.size() && is_c_space(inside[k])) ++k;
        size_t value_start = k;
        size_t value_end = k;
        if (k < inside.size() && (inside[k] == '"' || inside[k] == '\'')) {
            value_start = k + 1;
            value_end = std::min(inside.find(inside[k], value_start), inside.size());
            i = std::min(value_end + 1, inside.size());
        } else {
            while (value_end < inside.size() && !is_c_space(inside[value_end])) ++value_end;
            i = value_end;
        }
        if (ours) {
            tag.mode = mode_of(inside.substr(value_start, value_end - value_start));
            tag.attribute_start = space;
            tag.attribute_end = i;
            return tag;
        }
    }
    return tag;
}

// The opening tag at `at` without its markdown attribute.
std::string tag_without_attribute(std::string_view text, size_t at, const OpeningTag &tag) {
    std::string out(text.substr(at, tag.attribute_start - at));
    out += text.substr(tag.attribute_end, tag.end - tag.attribute_end);
    return out;
}

// "<name" or "</name" at `at`, without regard to case, followed by white
// space or ">" (only ">", after optional white space, for a closing tag):
// the offset just past it, or npos.
size_t tag_of_name_end(std::string_view text, size_t at, std::string_view name, bool closing) {
    const size_t name_start = at + (closing ? 2 : 1);
    if (closing && !starts_with_at(text, at, "</")) return npos;
    if (name_start + name.size() > text.size() ||
        !ascii_iequals(text.substr(name_start, name.size()), name)) {
        return npos;
    }
    size_t i = name_start + name.size();
    if (!closing) return i < text.size() && (is_c_space(text[i]) || text[i] == '>') ? i : npos;
    while (i < text.size() && is_c_space(text[i])) ++i;
    return i < text.size() && text[i] == '>' ? i + 1 : npos;
}

// The element's closing tag, counting nested elements of the same name:
// {start, end}, or nothing when it is not closed.
std::optional<Region> find_closing_tag(std::string_view text, size_t from, std::string_view name,
                                       RegionCursor &cursor) {
    size_t depth = 1;
    size_t at = from;
    while ((at = text.find('<', at)) != npos) {
        const size_t outside = cursor.skip(at);
        if (outside != at) {
            at = outside;
            continue;
        }
        if (const size_t end = tag_of_name_end(text, at, name, true); end != npos) {
            if (--depth == 0) return Region{at, end};
            at = end;
        } else if (tag_of_name_end(text, at, name, false) != npos) {
            ++depth;
            at += 1 + name.size();
        } else {
            ++at;
        }
    }
    return std::nullopt;
}

PassResult convert_elements(std::string_view text, Context &context, size_t depth);

// The element written back without its markdown attribute around its
// content converted on its own; nothing when the content cannot be
// converted.
std::optional<std::string> convert_element(std::string_view text, size_t at,
                                           const OpeningTag &tag, std::string_view content,
                                           bool in_line, Context &context, size_t depth) {
    const PassResult nested = convert_elements(content, context, depth + 1);
    const std::string prepared = with_missing_definitions(nested ? *nested : content, context);
    const CString rendered = render_markdown(prepared, context.image_attributes);
    if (!rendered) return std::nullopt;
    std::string_view html = rendered.get();
    if (tag.mode == Mode::span || in_line) html = without_paragraph(html);
    std::string out = tag_without_attribute(text, at, tag);
    out += without_blank_lines_in_pre(html);
    out += "</";
    out += tag.name;
    out += '>';
    return out;
}

// Elements whose content the parser reads as raw text: they cannot hold
// blocks of the document.
bool is_raw_text_name(std::string_view name) {
    return ascii_iequals(name, "pre") || ascii_iequals(name, "script") ||
           ascii_iequals(name, "style") || ascii_iequals(name, "textarea");
}

size_t line_start_of(std::string_view text, size_t at) {
    while (at > 0 && text[at - 1] != '\n' && text[at - 1] != '\r') --at;
    return at;
}

size_t line_end_of(std::string_view text, size_t at) {
    const size_t end = text.find_first_of("\r\n", at);
    return end == npos ? text.size() : end;
}

bool previous_line_is_blank(std::string_view text, size_t line_start) {
    if (line_start == 0) return true;
    size_t end = line_start - 1;
    if (end > 0 && text[end] == '\n' && text[end - 1] == '\r') --end;
    return is_blank_in_container(text.substr(line_start_of(text, end), end - line_start_of(text, end)));
}

struct Edit {
    size_t from;
    size_t to;
    std::string text;
};

// The prefix of a line written after a blank one inside the containers of
// `line`. Indentation that no list marker on the line accounts for may be a
// paragraph's own: more than three columns of it would make the new line
// code, so it is cut to three.
std::string new_line_prefix(std::string_view line, const ContainerPrefix &prefix) {
    std::string continuation = prefix.continuation(line);
    if (prefix.list_marker) return continuation;
    const std::string_view indent = std::string_view(continuation).substr(prefix.quote_end);
    // After a quote marker, its own optional blank comes first.
    const size_t limit = prefix.quote_end > 0 ? 4 : 3;
    if (indent_width(indent) > limit) {
        continuation.resize(prefix.quote_end);
        continuation.append(limit, ' ');
    }
    return continuation;
}

// Puts the tag at [from, to) on a line of its own with a blank line after
// it, inside the containers of its line: text before it on the line goes
// on a line of its own; a tag at the start of a line that follows text gets
// a blank line before it when `blank_before`; text after it on the line
// goes on a new line after the blank one.
struct TagLines {
    explicit TagLines(std::string_view document) : text_(document) {}

    // The prefix of new lines in the containers of the last tag placed.
    std::string continuation;

    // `container`, for a closing tag, is the prefix that continues the line
    // of its opening tag.
    Edit place(size_t from, size_t to, std::string_view tag, bool blank_before,
               std::string_view container = {}) {
        locate(from);
        const std::string_view line = text_.substr(line_start_, line_end_ - line_start_);
        const std::string_view blank = prefix_.blank(line);
        continuation = continuation_;
        size_t edit_from = from;
        std::string out;
        if (from == fresh_) {
            // An earlier tag ended its line here.
        } else if (first_text_ < from) {
            out.append("\n").append(blank).append("\n").append(continuation);
        } else if (!container.empty() && indented_less_than(line, prefix_, container)) {
            // A closing tag at the margin of a list item still closes the
            // element inside the item.
            edit_from = line_start_;
            if (!previous_line_is_blank(text_, line_start_)) out.append(blank).append("\n");
            out.append(container);
        } else if (blank_before && !previous_line_is_blank(text_, line_start_)) {
            edit_from = line_start_;
            out.append(blank).append("\n").append(text_.substr(line_start_, from - line_start_));
        }
        out += tag;
        // A tag may run over several lines: what follows it is on its last.
        const size_t line_end = to <= line_end_ ? line_end_ : line_end_of(text_, to);
        size_t after = to;
        while (after < line_end && is_blank(text_[after])) ++after;
        if (after < line_end) {
            out.append("\n").append(blank).append("\n").append(continuation);
            fresh_ = after;
            return {edit_from, after, std::move(out)};
        }
        // The line ends after the tag: its own line end follows the blank
        // line written here, unless the next line is blank already.
        const size_t next = line_end + (starts_with_at(text_, line_end, "\r\n") ? 2 : 1);
        if (next < text_.size() && !is_blank_line(line_at(text_, next).content)) {
            out.append("\n").append(blank);
        }
        return {edit_from, to, std::move(out)};
    }

    // Whether text comes before `at` on its line, other than tags put on
    // lines of their own.
    bool follows_text(size_t at) {
        locate(at);
        return first_text_ < at && at != fresh_;
    }

private:
    // Reads the line holding `from` once for all the tags on it, so that a
    // line of many tags stays linear.
    void locate(size_t from) {
        if (located_ && from >= line_start_ && from <= line_end_) return;
        located_ = true;
        line_start_ = line_start_of(text_, from);
        line_end_ = line_end_of(text_, from);
        const std::string_view line = text_.substr(line_start_, line_end_ - line_start_);
        prefix_ = container_prefix(line, true);
        first_text_ = line_start_ + prefix_.length;
        while (first_text_ < line_end_ && is_blank(text_[first_text_])) ++first_text_;
        continuation_ = new_line_prefix(line, prefix_);
    }

    std::string_view text_;
    size_t fresh_ = npos;  // where an earlier tag left a new line
    bool located_ = false;
    size_t line_start_ = 0;
    size_t line_end_ = 0;
    size_t first_text_ = 0;  // the first character after the prefix and blanks
    ContainerPrefix prefix_;
    std::string continuation_;
};

// "</name" then white space and ">" at `at`: the name and the offset past ">".
std::optional<std::pair<std::string_view, size_t>> read_closing_tag(std::string_view text,
                                                                    size_t at) {
    if (!starts_with_at(text, at, "</") || at + 2 >= text.size() || !is_ascii_alpha(text[at + 2])) {
        return std::nullopt;
    }
    size_t i = at + 2;
    while (i < text.size() && is_name_char(text[i])) ++i;
    const std::string_view name = text.substr(at + 2, i - at - 2);
    while (i < text.size() && is_c_space(text[i])) ++i;
    if (i >= text.size() || text[i] != '>') return std::nullopt;
    return std::pair{name, i + 1};
}

// One element of ours: where its rewritten tags stand among the edits.
struct Element {
    size_t start;
    size_t close = npos;     // start of the closing tag, npos while open
    std::string container;   // the prefix continuing the opening tag's line
};

// Open elements of one tag name, innermost last; plain ones of the same
// name opened inside ours count too, so that closing tags pair up.
struct NameStack {
    std::string_view name;
    std::vector<size_t> open;  // index into the elements, or npos for a plain one
};

// Block elements keep their content in the document: each tag of theirs is
// written on a line of its own between blank lines, which end the HTML
// blocks the parser reads them as, so the content in between is parsed with
// the rest. Span elements, and raw-text elements, have their content
// converted on their own.
PassResult convert_elements(std::string_view text, Context &context, size_t depth) {
    if (depth > max_depth || find_text(text, "markdown=") == npos) return std::nullopt;
    const std::vector<Region> regions = find_skip_regions(text);
    RegionCursor cursor(regions);
    HtmlTagScanner tags(text);
    std::vector<Element> elements;
    std::vector<NameStack> stacks;
    std::vector<Edit> edits;
    TagLines lines(text);
    auto stack_of = [&](std::string_view name) -> NameStack * {
        for (NameStack &stack : stacks) {
            if (ascii_iequals(stack.name, name)) return &stack;
        }
        return nullptr;
    };
    size_t unclosed = npos;  // the first element of ours whose end was not found
    size_t at = 0;
    while ((at = text.find('<', at)) != npos) {
        const size_t outside = cursor.skip(at);
        if (outside != at) {
            at = outside;
            continue;
        }
        if (const auto closing = read_closing_tag(text, at)) {
            NameStack *stack = stack_of(closing->first);
            if (stack != nullptr && !stack->open.empty()) {
                const size_t element = stack->open.back();
                stack->open.pop_back();
                if (element != npos) {
                    elements[element].close = at;
                    const std::string_view tag = text.substr(at, closing->second - at);
                    edits.push_back(
                        lines.place(at, closing->second, tag, true, elements[element].container));
                }
            }
            at = closing->second;
            continue;
        }
        const std::optional<OpeningTag> tag = read_opening_tag(text, at, tags);
        if (!tag) {
            ++at;
            continue;
        }
        NameStack *stack = stack_of(tag->name);
        const bool empty = starts_with_at(text, tag->end, "</") &&
                           read_closing_tag(text, tag->end) &&
                           ascii_iequals(read_closing_tag(text, tag->end)->first, tag->name);
        if (tag->mode == Mode::none || empty) {
            const bool self_closing = text[tag->end - 2] == '/';
            if (stack != nullptr && !stack->open.empty() && !self_closing) {
                stack->open.push_back(npos);
            }
            at = tag->end;
            continue;
        }
        // An element that follows text on its line is read inline, as
        // spans: putting its tags on lines of their own would break up the
        // paragraph or table row around it.
        const bool in_line = lines.follows_text(at);
        if (tag->mode == Mode::span || in_line || is_raw_text_name(tag->name)) {
            const std::optional<Region> closing =
                find_closing_tag(text, tag->end, tag->name, cursor);
            if (!closing) {
                unclosed = std::min(unclosed, at);
                break;
            }
            const std::string_view content = text.substr(tag->end, closing->start - tag->end);
            if (auto element = convert_element(text, at, *tag, content, in_line, context, depth)) {
                edits.push_back({at, closing->end, std::move(*element)});
            }
            at = closing->end;
            continue;
        }
        if (stack == nullptr) {
            stacks.push_back({tag->name, {}});
            stack = &stacks.back();
        }
        stack->open.push_back(elements.size());
        // Names the parser does not know as block names start an HTML
        // block only on a line of their own after a blank line.
        edits.push_back(lines.place(at, tag->end, tag_without_attribute(text, at, *tag),
                                    !is_html_block_tag_name(tag->name)));
        elements.push_back({edits.size() - 1, npos, lines.continuation});
        at = tag->end;
    }
    // An element left open leaves the text from its start as it is, and so
    // does one that closes after that start.
    for (const Element &element : elements) {
        if (element.close == npos) unclosed = std::min(unclosed, edits[element.start].from);
    }
    for (auto element = elements.rbegin(); element != elements.rend(); ++element) {
        const size_t from = edits[element->start].from;
        if (from < unclosed && element->close != npos && element->close >= unclosed) {
            unclosed = from;
        }
    }
    TextEdit edit(text);
    for (const Edit &e : edits) {
        if (e.from >= unclosed) break;
        edit.replace(e.from, e.to, e.text);
    }
    return edit.finish();
}

}  // namespace

}  // namespace druvo

extern "C" char *druvo_process_html_markdown(const char *text,
                                             const druvo_image_attribute_entry *image_attributes) {
    if (text == nullptr) return nullptr;
    const std::string_view document(text);
    if (druvo::find_text(document, "markdown=") == std::string_view::npos) return nullptr;
    const druvo::PassResult result = druvo::guarded([&]() -> druvo::PassResult {
        druvo::Context context{document, image_attributes, std::nullopt};
        return druvo::convert_elements(document, context, 0);
    });
    return result ? druvo::copy_to_c_string(*result) : nullptr;
}
