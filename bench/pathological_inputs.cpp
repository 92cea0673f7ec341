#include "pathological_inputs.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "zip/tw_zip_creator.h"

namespace pathological {

namespace {

namespace fs = std::filesystem;

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

std::size_t times(int scale, std::size_t at_1x) { return at_1x * static_cast<std::size_t>(scale); }

fs::path write_markdown(const fs::path &folder, const std::string &text) {
    const fs::path file = folder / "input.md";
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

// 2,000 captioned tables (at 1x) with column and row spans, a footer and
// aligned cells: every table is matched cell by cell in the rendered HTML.
fs::path captioned_tables(int scale, const fs::path &folder) {
    const std::string table =
        "[Costs of the month] {#t .wide}\n\n"
        "| item | q1 | q2 |\n|---|---|---|\n| rent | 10 | << |\n| ^^ | :5: | 6: |\n"
        "| === | === | === |\n| sum | 21 | 6 |\n\n";
    return write_markdown(folder, repeat(table, times(scale, 2000)));
}

// 2,000 definitions (at 1x) with a reference resolved from the document's end.
fs::path definitions(int scale, const fs::path &folder) {
    return write_markdown(folder, repeat("Kiwi\n: A small *fruit*, see [docs][d]\n\n",
                                         times(scale, 2000)) +
                                      "[d]: /docs\n");
}

// 500 elements (at 1x) whose Markdown inside is converted, each with a
// reference defined once at the end of the document.
fs::path markdown_elements(int scale, const fs::path &folder) {
    return write_markdown(folder,
                          repeat("<div markdown=\"1\">\n_x_ and [ref][r]\n</div>\n\n",
                                 times(scale, 500)) +
                              "[r]: /there\n");
}

// 2,000 images (at 1x) with attributes, densities and lists after them,
// half of them sharing one address.
fs::path attributed_images(int scale, const fs::path &folder) {
    return write_markdown(folder, repeat("![a](img/a.png width=10 @2x){.c} ![b](img/a.png)\n"
                                         "Words *here*{: .hl} [in a span]{.s}\n{: #p .x}\n\n",
                                         times(scale, 1000)));
}

// Brackets and braces that never make a span or a list, 200 KB at 1x.
fs::path unmatched_brackets(int scale, const fs::path &folder) {
    return write_markdown(folder, repeat("[a]{ [b {: [", times(scale, 16000)) + "\n");
}

// A header of 2,000 cells over 3,000 rows of one cell each (14 KB at 1x):
// the parser pads every row to the header's width.
fs::path wide_header_table(int scale, const fs::path &folder) {
    const std::size_t columns = times(scale, 2000);
    return write_markdown(folder, repeat("|a", columns) + "|\n" + repeat("|-", columns) + "|\n" +
                                      repeat("a\n", times(scale, 3000)));
}

// A long front-matter value cut at every comma by a regular expression,
// 90 KB at 1x (10x stays under the 1 MiB a metadata block may hold).
std::string long_list_document(int scale, std::string_view transform) {
    return "---\nlist: " + repeat("alpha,", times(scale, 15000)) + "omega\n---\n\n[%list:" +
           std::string(transform) + "]\n";
}

fs::path metadata_split(int scale, const fs::path &folder) {
    return write_markdown(folder, long_list_document(scale, "split(,):join(+)"));
}

fs::path metadata_replace(int scale, const fs::path &folder) {
    return write_markdown(folder, long_list_document(scale, "replace(regex:[a-z]+,x)"));
}

// 10,000 MultiMarkdown metadata keys (at 1x), each referenced once in the
// body: every reference is one lookup, not a walk of the keys.
fs::path metadata_references(int scale, const fs::path &folder) {
    const std::size_t keys = times(scale, 10000);
    std::string text;
    for (std::size_t i = 0; i < keys; ++i) text += "Key" + std::to_string(i) + ": v\n";
    text += "\n";
    for (std::size_t i = 0; i < keys; ++i) text += "[%Key" + std::to_string(i) + "] ";
    return write_markdown(folder, text + "\n");
}

// One line of block quotes and list items nested in turn, 200 KB at 1x: six
// parse nodes every nine bytes, a tree far larger than its text.
fs::path nested_containers(int scale, const fs::path &folder) {
    return write_markdown(folder, repeat("> - > 1. ", times(scale, 22000)) + "x\n");
}

// Lines of emphasis and a link in one paragraph, 220 KB at 1x: the emphasis
// stays on the parser's delimiter stack while every link closes.
fs::path emphasis_and_links(int scale, const fs::path &folder) {
    return write_markdown(folder, repeat("*a* [b](c)\n", times(scale, 20000)));
}

// The same lines as the text of one definition.
fs::path definition_of_emphasis_and_links(int scale, const fs::path &folder) {
    return write_markdown(folder, "Term\n: " + repeat("*a* [b](c)\n", times(scale, 20000)));
}

// Flow sequences nested 10,000 deep at 1x.
fs::path yaml_deep_nesting(int scale, const fs::path &folder) {
    const std::size_t depth = times(scale, 10000);
    return write_markdown(folder, "---\nx: " + repeat("[", depth) + repeat("]", depth) +
                                      "\n---\n\nBody\n");
}

// 5,000 anchors at 1x, each named again by an alias.
fs::path yaml_anchors(int scale, const fs::path &folder) {
    std::string text = "---\n";
    for (std::size_t i = 0; i < times(scale, 5000); ++i) {
        const std::string n = std::to_string(i);
        text += "a" + n + ": &a" + n + " v\nb" + n + ": *a" + n + "\n";
    }
    return write_markdown(folder, text + "---\n\nBody\n");
}

// Bullet and ordered items taking turns, 100 KB at 1x.
fs::path mixed_lists(int scale, const fs::path &folder) {
    return write_markdown(folder, repeat("- a\n1. b\n", times(scale, 12500)));
}

// Image openers whose brackets never close, 300 KB at 1x.
fs::path image_openers(int scale, const fs::path &folder) {
    return write_markdown(folder, repeat("![[]()", times(scale, 50000)) + "\n");
}

// Quotes for smart punctuation to pair, 100 KB at 1x.
fs::path smart_quotes(int scale, const fs::path &folder) {
    return write_markdown(folder, repeat("'\"", times(scale, 50000)) + "\n");
}

// Backtick runs of growing length in one paragraph: none of them closes.
fs::path backtick_runs(int scale, const fs::path &folder) {
    std::string text;
    const std::size_t target = times(scale, 1000000);
    for (std::size_t length = 1; text.size() < target; ++length) {
        text += repeat("`", length % 2000 + 1);
        text += 'a';
    }
    return write_markdown(folder, text + "\n");
}

// One line of pipes, 500 KB at 1x.
fs::path pipes(int scale, const fs::path &folder) {
    return write_markdown(folder, repeat("|", times(scale, 500000)) + "\n");
}

// A file that includes itself ten times on each of its lines (one line,
// 131 bytes, at 1x): every copy brings ten more, down to the depth limit.
fs::path self_include(int scale, const fs::path &folder) {
    return write_markdown(folder, repeat(repeat("{{input.md}} ", 10) + "\n", times(scale, 1)));
}

// Callout-like lines, each with its attribute list, in one paragraph
// (100 KB at 1x): every list goes to that paragraph's class.
fs::path paragraph_of_lists(int scale, const fs::path &folder) {
    return write_markdown(folder, repeat("::: {.callout-note}\nSome text here.\n",
                                         times(scale, 2800)));
}

// Wildcard includes that name the whole file system.
fs::path wildcard_include_3(int, const fs::path &folder) {
    return write_markdown(folder, "{{/*/*/*.zz}}\n");
}

fs::path wildcard_include_7(int, const fs::path &folder) {
    return write_markdown(folder, "{{/*/*/*/*/*/*/*.zz}}\n");
}

// A TextPack whose text names one 512 KiB image 30 times at 1x.
fs::path textpack_images(int scale, const fs::path &folder) {
    std::string image = "\x89PNG\r\n\x1a\n";
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;  // xorshift: incompressible, the same every run
    while (image.size() < 512 * 1024) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        image += static_cast<char>(state & 0xFF);
    }
    const fs::path file = folder / "images.textpack";
    std::unique_ptr<TWZipCreator> zip = TWZipCreator::zipCreatorWithFile(file);
    if (!zip) return file;  // the preview's error names the missing file
    zip->addData(R"({"version":2,"type":"net.daringfireball.markdown"})", "info.json", true);
    zip->addData(repeat("![image](assets/image.png)\n\n", times(scale, 30)), "text.md", true);
    zip->addData(image, "assets/image.png", false);
    zip->commitToFile();
    return file;
}

}  // namespace

const std::vector<Case> &cases() {
    static const std::vector<Case> all = {
        {"wide table header, short rows", Runner::druvo, "gfm", {1, 10}, wide_header_table},
        {"metadata split over a long value", Runner::druvo, "unified", {1, 10}, metadata_split},
        {"metadata regex replace, long value", Runner::druvo, "unified", {1, 10}, metadata_replace},
        {"10,000 metadata keys, each referenced", Runner::druvo, "multimarkdown", {1, 2, 4},
         metadata_references},
        {"one line of \"> - > 1. \" nested", Runner::druvo, "unified", {1, 2, 4},
         nested_containers},
        {"*a* [b](c) lines, one paragraph", Runner::druvo, "gfm", {1, 2, 4}, emphasis_and_links},
        {"*a* [b](c) lines, one paragraph", Runner::druvo, "unified", {1, 2, 4},
         emphasis_and_links},
        {"definition of *a* [b](c) lines", Runner::druvo, "kramdown", {1, 2, 4},
         definition_of_emphasis_and_links},
        {"YAML nested deep", Runner::druvo, "kramdown", {1, 10}, yaml_deep_nesting},
        {"YAML nested deep", Runner::druvo, "unified", {1, 10}, yaml_deep_nesting},
        {"YAML anchors and aliases", Runner::druvo, "kramdown", {1, 10}, yaml_anchors},
        {"YAML anchors and aliases", Runner::druvo, "unified", {1, 10}, yaml_anchors},
        {"- a / 1. b lines", Runner::druvo, "unified", {1, 10}, mixed_lists},
        {"![[]() repeated", Runner::druvo, "gfm", {1, 10}, image_openers},
        {"'\" runs, smart punctuation", Runner::druvo, "unified", {1, 10}, smart_quotes},
        {"backtick runs", Runner::druvo, "gfm", {1, 10}, backtick_runs},
        {"backtick runs", Runner::druvo, "multimarkdown", {1, 10}, backtick_runs},
        {"captioned tables with spans", Runner::druvo, "unified", {1, 10}, captioned_tables},
        {"2,000 definitions", Runner::druvo, "unified", {1, 10}, definitions},
        {"500 markdown=\"1\" elements", Runner::druvo, "unified", {1, 10}, markdown_elements},
        {"images with attributes, lists, spans", Runner::druvo, "unified", {1, 10},
         attributed_images},
        {"unmatched [ and {", Runner::druvo, "unified", {1, 10}, unmatched_brackets},
        {"| repeated", Runner::druvo, "gfm", {1, 10}, pipes},
        {"| repeated", Runner::druvo, "multimarkdown", {1, 10}, pipes},
        {"::: {.callout-note} lines, one paragraph", Runner::druvo, "kramdown", {1, 10},
         paragraph_of_lists},
        {"file including itself 10x a line", Runner::druvo, "unified", {1, 10}, self_include},
        {"{{/*/*/*.zz}} include", Runner::druvo, "multimarkdown", {1}, wildcard_include_3},
        {"{{/*/*/*/*/*/*/*.zz}} include", Runner::druvo, "multimarkdown", {1}, wildcard_include_7},
        {"one image 30 times in a TextPack", Runner::preview, "", {1, 10}, textpack_images},
    };
    return all;
}

}  // namespace pathological
