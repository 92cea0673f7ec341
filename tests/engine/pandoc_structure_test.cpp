// The block structure of three real-looking documents (a Quarto report, a
// MultiMarkdown document, a Kramdown document), as druvo writes it and as
// Pandoc writes it, both checked against the structure stated next to each
// document (tests/fixtures/structure/*.outline). The outline holds block
// elements only (headings with ids, divs with classes, lists, definition
// lists, tables with their captions, rows and cells, quotes, code); text and
// inline markup are not compared. Where the two programs write the same
// structure differently by design, the outline is normalised below, each rule
// with its reason.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine_test_support.h"
#include "pandoc_peers.h"
#include "run_program.h"

namespace {

const std::filesystem::path kFixtures =
    std::filesystem::path(__FILE__).parent_path() / ".." / "fixtures" / "structure";

std::string read_fixture(const std::string &name) {
    return druvo::testing::read_test_file(kFixtures / name);
}

// ---- Reading the block elements of HTML -------------------------------------------------

struct Element {
    std::string name;
    std::string id;
    std::vector<std::string> classes;
    std::string language;  // of a code block
    int colspan = 1;
    bool has_text = false;
    std::vector<std::unique_ptr<Element>> children;
};
using ElementPtr = std::unique_ptr<Element>;

const std::set<std::string, std::less<>> kBlocks = {
    "h1", "h2", "h3", "h4", "h5", "h6", "p", "ul", "ol", "li", "dl", "dt", "dd", "blockquote",
    "div", "section", "pre", "hr", "figure", "figcaption", "details", "summary", "table",
    "caption", "colgroup", "col", "thead", "tbody", "tfoot", "tr", "th", "td"};
const std::set<std::string, std::less<>> kVoid = {"hr", "col"};

struct Tag {
    std::string name;
    bool closing = false;
    std::vector<std::pair<std::string, std::string>> attributes;
};

// The tag starting at html[at] == '<'; `at` moves past it.
Tag read_tag(std::string_view html, size_t &at) {
    Tag tag;
    ++at;
    if (at < html.size() && html[at] == '/') {
        tag.closing = true;
        ++at;
    }
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (at < html.size() && !is_space(html[at]) && html[at] != '>' && html[at] != '/') {
        tag.name += static_cast<char>(std::tolower(static_cast<unsigned char>(html[at++])));
    }
    while (at < html.size() && html[at] != '>') {
        if (is_space(html[at]) || html[at] == '/') {
            ++at;
            continue;
        }
        std::string name;
        while (at < html.size() && !is_space(html[at]) && html[at] != '=' && html[at] != '>') {
            name += html[at++];
        }
        std::string value;
        if (at < html.size() && html[at] == '=') {
            ++at;
            if (at < html.size() && (html[at] == '"' || html[at] == '\'')) {
                const size_t end = html.find(html[at], at + 1);
                value = html.substr(at + 1, end - at - 1);
                at = end == std::string_view::npos ? html.size() : end + 1;
            } else {
                while (at < html.size() && !is_space(html[at]) && html[at] != '>') {
                    value += html[at++];
                }
            }
        }
        tag.attributes.emplace_back(name, value);
    }
    if (at < html.size()) ++at;
    return tag;
}

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::istringstream in{std::string(text)};
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

ElementPtr read_blocks(std::string_view html) {
    auto root = std::make_unique<Element>();
    root->name = "document";
    std::vector<Element *> open{root.get()};
    size_t at = 0;
    while (at < html.size()) {
        if (html[at] != '<') {
            if (html[at] != ' ' && html[at] != '\n' && html[at] != '\t') {
                open.back()->has_text = true;
            }
            ++at;
            continue;
        }
        if (html.substr(at, 4) == "<!--") {
            const size_t end = html.find("-->", at);
            at = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        const Tag tag = read_tag(html, at);
        if (tag.closing) {
            for (size_t depth = open.size() - 1; depth > 0; --depth) {
                if (open[depth]->name == tag.name) {
                    open.resize(depth);
                    break;
                }
            }
            continue;
        }
        if (tag.name == "code" && open.back()->name == "pre") {
            // The language a renderer puts on the code element.
            for (const auto &[name, value] : tag.attributes) {
                if (name != "class") continue;
                for (const std::string &word : words(value)) {
                    if (word.starts_with("language-") && open.back()->language.empty()) {
                        open.back()->language = word.substr(9);
                    }
                }
            }
            continue;
        }
        if (!kBlocks.contains(tag.name)) continue;
        auto element = std::make_unique<Element>();
        element->name = tag.name;
        for (const auto &[name, value] : tag.attributes) {
            if (name == "id") element->id = value;
            if (name == "class") element->classes = words(value);
            if (name == "lang") element->language = value;
            if (name == "colspan") element->colspan = std::atoi(value.c_str());
        }
        Element *raw = element.get();
        open.back()->children.push_back(std::move(element));
        if (!kVoid.contains(tag.name)) open.push_back(raw);
    }
    return root;
}

// ---- Normalising ------------------------------------------------------------------------

struct Differences {
    bool mmd_ids = false;            // druvo's MultiMarkdown ids against Pandoc's
    bool mmd_column_spans = false;   // Pandoc reads no column spans
    bool classes_from_divs = false;  // Pandoc's attributes on plain blocks
    bool every_id = false;           // ids written for every element, not only headings and divs
};

bool has_class(const Element &element, std::string_view name) {
    for (const std::string &c : element.classes) {
        if (c == name) return true;
    }
    return false;
}

bool is_heading(const Element &element) {
    return element.name.size() == 2 && element.name[0] == 'h' && element.name[1] >= '1' &&
           element.name[1] <= '6';
}

// The callout type class ("callout-note"), or "" for any other element.
std::string callout_type(const Element &element) {
    if (element.name != "div") return {};
    for (const std::string &c : element.classes) {
        if (c.starts_with("callout-") && c != "callout-title" && c != "callout-content" &&
            c != "callout-header" && c != "callout-body") {
            return c;
        }
    }
    return {};
}

void normalise(Element &element, const Differences &differences);

// Replaces the children by their normalised form: some are dropped, some
// give way to their own children.
void normalise_children(Element &parent, const Differences &differences) {
    std::deque<ElementPtr> pending(std::make_move_iterator(parent.children.begin()),
                                   std::make_move_iterator(parent.children.end()));
    parent.children.clear();
    while (!pending.empty()) {
        ElementPtr child = std::move(pending.front());
        pending.pop_front();
        const std::string name = child->name;
        // Column widths and row groups: layout, not structure.
        if (name == "colgroup" || name == "col") continue;
        if (name == "thead" || name == "tbody" || name == "tfoot" ||
            // Pandoc's wrapper around a highlighted code block.
            (name == "div" && has_class(*child, "sourceCode"))) {
            pending.insert(pending.begin(), std::make_move_iterator(child->children.begin()),
                           std::make_move_iterator(child->children.end()));
            continue;
        }
        // Pandoc writes a div that starts with a heading as a section, and
        // gives it the heading's id.
        if (name == "section") {
            child->name = "div";
            child->id.clear();
        }
        // Druvo writes a captioned table as a figure with the caption below
        // the table; Pandoc as a caption element inside it.
        if (name == "figure" && child->children.size() == 2 &&
            child->children[0]->name == "table" && child->children[1]->name == "figcaption") {
            ElementPtr table = std::move(child->children[0]);
            auto caption = std::make_unique<Element>();
            caption->name = "caption";
            table->children.insert(table->children.begin(), std::move(caption));
            child = std::move(table);
        }
        // Pandoc's Markdown gives a paragraph, list, quote or table classes
        // only through a div around it.
        if (differences.classes_from_divs && child->name == "div" && child->id.empty() &&
            !child->classes.empty() && child->children.size() == 1 &&
            std::set<std::string>{"p", "ul", "ol", "blockquote", "table", "dl"}.contains(
                child->children[0]->name)) {
            ElementPtr inner = std::move(child->children[0]);
            inner->classes.insert(inner->classes.end(), child->classes.begin(),
                                  child->classes.end());
            child = std::move(inner);
        }
        // Pandoc's MultiMarkdown reader has no column spans: "||" gives an
        // empty cell where druvo's cell spans two columns.
        if (differences.mmd_column_spans && (child->name == "td" || child->name == "th") &&
            !child->has_text && !parent.children.empty() &&
            parent.children.back()->name == child->name) {
            ++parent.children.back()->colspan;
            continue;
        }
        parent.children.push_back(std::move(child));
    }
}

void normalise(Element &element, const Differences &differences) {
    normalise_children(element, differences);
    const std::string callout = callout_type(element);
    if (!callout.empty()) {
        // Druvo draws a callout as a box: a title, and the body as a quote;
        // Pandoc knows no callouts and keeps the div with its title heading.
        element.classes = {callout};
        std::vector<ElementPtr> body;
        for (ElementPtr &child : element.children) {
            if (has_class(*child, "callout-title")) continue;
            if (has_class(*child, "callout-content")) {
                for (ElementPtr &inner : child->children) body.push_back(std::move(inner));
            } else {
                body.push_back(std::move(child));
            }
        }
        if (body.size() == 1 && body[0]->name == "blockquote") {
            std::vector<ElementPtr> quoted = std::move(body[0]->children);
            body = std::move(quoted);
        }
        if (!body.empty() && is_heading(*body[0])) body.erase(body.begin());
        element.children = std::move(body);
    }
    // Pandoc's code block classes: its wrapper's own, then the language.
    if (element.name == "pre" && element.language.empty()) {
        std::erase_if(element.classes, [](const std::string &c) {
            return c == "sourceCode" || c == "numberSource";
        });
        if (!element.classes.empty()) {
            element.language = element.classes.front();
            element.classes.erase(element.classes.begin());
        }
    }
    // MultiMarkdown ids leave out the dashes Pandoc puts between words.
    if (differences.mmd_ids && is_heading(element)) std::erase(element.id, '-');
    // Tight and loose items differ in a paragraph around a lone block of
    // text: presentation, not structure.
    if ((element.name == "dd" || element.name == "li") && element.children.size() == 1 &&
        element.children[0]->name == "p" && element.children[0]->classes.empty()) {
        element.children.clear();
    }
    for (ElementPtr &child : element.children) normalise(*child, differences);
}

// One line per block element, indented by its depth: the name, "#id" on
// headings and divs (on every element with `every_id`), the language and
// classes after dots, "*N" for a cell spanning N columns.
void write_outline(const Element &element, int depth, std::string &out, bool every_id) {
    for (const ElementPtr &child : element.children) {
        out.append(static_cast<size_t>(depth) * 2, ' ').append(child->name);
        if (!child->id.empty() && (every_id || is_heading(*child) || child->name == "div")) {
            out.append("#").append(child->id);
        }
        if (!child->language.empty()) out.append(".").append(child->language);
        for (const std::string &c : child->classes) out.append(".").append(c);
        if (child->colspan > 1) out.append("*").append(std::to_string(child->colspan));
        out += '\n';
        write_outline(*child, depth + 1, out, every_id);
    }
}

std::string outline(std::string_view html, const Differences &differences = {}) {
    ElementPtr root = read_blocks(html);
    normalise(*root, differences);
    std::string out;
    write_outline(*root, 0, out, differences.every_id);
    return out;
}

// ---- The documents ----------------------------------------------------------------------

struct Document {
    const char *name;          // fixture base name
    int mode;                  // druvo's flavour
    const char *pandoc_from;   // Pandoc's reader
    const char *pandoc_input;  // what Pandoc reads, when not the same file
};

const Document kQuarto = {"quarto_report", DRUVO_MODE_QUARTO, "markdown", nullptr};
const Document kMultiMarkdown = {"multimarkdown", DRUVO_MODE_MULTIMARKDOWN,
                                 "markdown_mmd+table_captions", nullptr};
// Pandoc reads Kramdown's lists in its own attribute syntax.
const Document kKramdown = {"kramdown", DRUVO_MODE_KRAMDOWN, "markdown", "kramdown_pandoc"};

std::string druvo_html(const Document &document) {
    druvo_options options = druvo_options_for_mode(document.mode);
    // Grid tables are an option of their own, off in every flavour.
    options.grid_tables = true;
    return druvo::testing::convert(read_fixture(std::string(document.name) + ".md"), options);
}

// MultiMarkdown's caption under a table ("[Caption]") in the syntax of
// Pandoc's reader, which has no such captions.
std::string with_pandoc_captions(const std::string &markdown) {
    std::istringstream in(markdown);
    std::string out;
    bool after_row = false;
    for (std::string line; std::getline(in, line);) {
        if (after_row && line.size() > 2 && line.front() == '[' && line.back() == ']') {
            out += "\nTable: " + line.substr(1, line.size() - 2) + "\n";
            after_row = false;
            continue;
        }
        after_row = !line.empty() && line.front() == '|';
        out += line + "\n";
    }
    return out;
}

// Pandoc's HTML for the document; empty (with a skip or failure recorded)
// when Pandoc is missing.
std::string pandoc_html(const Document &document) {
    const auto peers = druvo::testing::pandoc_peers();
    if (!peers.pandoc_missing.empty()) {
        if (peers.required) ADD_FAILURE() << peers.pandoc_missing;
        return {};
    }
    std::string input = read_fixture(
        std::string(document.pandoc_input != nullptr ? document.pandoc_input : document.name) +
        ".md");
    if (document.mode == DRUVO_MODE_MULTIMARKDOWN) input = with_pandoc_captions(input);
    const test_support::ToolRun run = test_support::run_program(
        peers.node.c_str(), {peers.pandoc_script, document.pandoc_from, "html"}, input);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    return run.out;
}

std::string stated_outline(const Document &document) {
    return read_fixture(std::string(document.name) + ".outline");
}

void expect_pandoc_outline(const Document &document, const Differences &differences = {}) {
    const std::string html = pandoc_html(document);
    if (html.empty() && !::testing::Test::HasFailure()) GTEST_SKIP() << "Pandoc is not installed";
    EXPECT_EQ(outline(html, differences), stated_outline(document)) << html;
}

TEST(PandocStructure, OutlineReadsBlocksAndTheirAttributes) {
    EXPECT_EQ(outline("<h2 id=\"a\" class=\"x y\">T <em>e</em></h2>\n<p>t<br /></p><hr />"
                      "<div class=\"sourceCode\" id=\"cb1\"><pre class=\"sourceCode sh\"><code "
                      "class=\"sourceCode bash\"><span id=\"cb1-1\">x</span></code></pre></div>"
                      "<pre lang=\"c\"><code>y</code></pre><pre><code class=\"language-go\">z"
                      "</code></pre><!-- <p>not</p> -->"),
              "h2#a.x.y\np\nhr\npre.sh\npre.c\npre.go\n");
    EXPECT_EQ(outline("<figure class=\"table-figure\"><table><thead><tr><th>a</th></tr></thead>"
                      "<tbody><tr><td colspan=\"2\">b</td></tr></tbody></table><figcaption>C"
                      "</figcaption></figure><dl><dt>t</dt><dd><p>d</p></dd></dl>"),
              "table\n  caption\n  tr\n    th\n  tr\n    td*2\ndl\n  dt\n  dd\n");
}

TEST(PandocStructure, QuartoReportAsDruvoWritesIt) {
    EXPECT_EQ(outline(druvo_html(kQuarto)), stated_outline(kQuarto)) << druvo_html(kQuarto);
}

TEST(PandocStructure, QuartoReportAsPandocWritesIt) { expect_pandoc_outline(kQuarto); }

TEST(PandocStructure, MultiMarkdownAsDruvoWritesIt) {
    EXPECT_EQ(outline(druvo_html(kMultiMarkdown)), stated_outline(kMultiMarkdown))
        << druvo_html(kMultiMarkdown);
}

TEST(PandocStructure, MultiMarkdownAsPandocWritesIt) {
    Differences differences;
    differences.mmd_ids = true;
    differences.mmd_column_spans = true;
    expect_pandoc_outline(kMultiMarkdown, differences);
}

TEST(PandocStructure, KramdownAsDruvoWritesIt) {
    EXPECT_EQ(outline(druvo_html(kKramdown)), stated_outline(kKramdown)) << druvo_html(kKramdown);
}

TEST(PandocStructure, KramdownAsPandocWritesIt) {
    Differences differences;
    differences.classes_from_divs = true;
    expect_pandoc_outline(kKramdown, differences);
}

// Documents mixing the author's raw HTML headings, tables and paragraphs with
// Markdown ones that carry ids, classes and captions: each goes to its own
// element and the raw HTML takes none. Kramdown (Debian's ruby-kramdown, not
// among the bootstrap's peers) wrote the same outline for the first when it
// was made; Pandoc is asked here for the second.
const Document kKramdownAttributes = {"attribute_placement_kramdown", DRUVO_MODE_KRAMDOWN,
                                      nullptr, nullptr};
const Document kQuartoAttributes = {"attribute_placement_quarto", DRUVO_MODE_QUARTO, "markdown",
                                    nullptr};

Differences every_id() {
    Differences differences;
    differences.every_id = true;
    return differences;
}

TEST(PandocStructure, AttributesInKramdownAsDruvoWritesIt) {
    EXPECT_EQ(outline(druvo_html(kKramdownAttributes), every_id()),
              stated_outline(kKramdownAttributes))
        << druvo_html(kKramdownAttributes);
}

TEST(PandocStructure, AttributesInQuartoAsDruvoWritesIt) {
    EXPECT_EQ(outline(druvo_html(kQuartoAttributes), every_id()), stated_outline(kQuartoAttributes))
        << druvo_html(kQuartoAttributes);
}

TEST(PandocStructure, AttributesInQuartoAsPandocWritesIt) {
    expect_pandoc_outline(kQuartoAttributes, every_id());
}

// The contents of the Kramdown document link its Markdown headings, never
// the raw ones, under the ids those headings carry.
TEST(PandocStructure, ContentsLinkTheMarkdownHeadings) {
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_KRAMDOWN);
    const std::string html = druvo::testing::convert(
        "{{TOC}}\n\n" + read_fixture("attribute_placement_kramdown.md"), options);
    std::vector<std::string> links;
    for (size_t at = html.find("<a href=\"#"); at != std::string::npos;
         at = html.find("<a href=\"#", at + 1)) {
        const size_t start = at + 10;
        links.push_back(html.substr(start, html.find('"', start) - start));
    }
    EXPECT_EQ(links, (std::vector<std::string>{"guide", "setup", "storage"})) << html;
}

}  // namespace
