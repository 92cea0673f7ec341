// Syntax highlighting of rendered code blocks by an outside program
// (pygmentize, skylighting or shiki): each block's code goes to the program's
// standard input, and what it prints replaces the block when it succeeds.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "passes/block_extensions.h"
#include "base/ascii.h"
#include "base/c_string.h"
#include "base/child_process.h"
#include "base/text_edit.h"

namespace druvo {
namespace {

enum class Highlighter { pygmentize, skylighting, shiki };

struct Program {
    std::string_view option;  // the code_highlighter value
    const char *name;         // the program looked up on PATH
    Highlighter kind;
};

constexpr Program kPrograms[] = {
    {"pygments", "pygmentize", Highlighter::pygmentize},
    {"skylighting", "skylighting", Highlighter::skylighting},
    {"shiki", "shiki", Highlighter::shiki},
};

const Program *program_for(const char *tool) {
    for (const Program &program : kPrograms) {
        if (program.option == tool) return &program;
    }
    return nullptr;
}

constexpr size_t kMaxLanguageLength = 63;
// How far before a block a parked line-number marker is looked for.
constexpr size_t kLineNumberMarkerWindow = 512;
constexpr std::string_view kLineNumberMarker = "data-linenos=\"true\"";
constexpr std::string_view kBlockEnd = "</code></pre>";

// Languages and themes come from documents and settings: only plain names
// are passed, so none can be read as an option or anything else.
bool is_plain_name(std::string_view name) {
    if (name.empty() || name.front() == '-') return false;
    for (char c : name) {
        if (!is_ascii_alnum(c) && std::string_view("_+.#-").find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

std::vector<std::string> highlighter_arguments(const Program &program, std::string_view language,
                                               bool line_numbers, std::string_view theme,
                                               bool ansi) {
    std::vector<std::string> argv{program.name};
    auto add = [&](std::initializer_list<std::string_view> words) {
        for (std::string_view word : words) argv.emplace_back(word);
    };
    switch (program.kind) {
        case Highlighter::pygmentize: {
            if (language.empty()) {
                add({"-g"});
            } else {
                add({"-l", language});
            }
            add({"-f", "html"});
            std::string options = line_numbers ? "linenos=1" : "";
            if (!theme.empty()) {
                if (!options.empty()) options += ',';
                options += "style=";
                options += theme;
            }
            if (!options.empty()) add({"-O", options});
            break;
        }
        case Highlighter::skylighting:
            if (!language.empty()) add({"--syntax", language});
            if (!theme.empty()) add({"--style", theme});
            add({"-f", "html", "-r"});
            if (line_numbers) add({"-n"});
            break;
        case Highlighter::shiki:
            if (!language.empty()) add({"--lang", language});
            if (!theme.empty()) add({"--theme", theme});
            add({"--format", ansi ? "ansi" : "html"});
            break;
    }
    return argv;
}

bool is_tag_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The value of `name="..."` in a tag, where the name starts an attribute.
std::optional<std::string_view> attribute_value(std::string_view tag, std::string_view name) {
    for (size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
        const size_t value = at + name.size();
        if (at == 0 || !is_tag_blank(tag[at - 1]) || tag.substr(value, 2).size() < 2 ||
            tag[value] != '=' || tag[value + 1] != '"') {
            continue;
        }
        const size_t end = tag.find('"', value + 2);
        if (end == std::string_view::npos) return std::nullopt;
        return tag.substr(value + 2, end - value - 2);
    }
    return std::nullopt;
}

// The block's language: the pre tag's lang attribute, else the word after
// "language-" in the code tag's classes; empty when there is none.
std::string_view language_of(std::string_view pre_tag, std::string_view code_tag) {
    if (auto lang = attribute_value(pre_tag, "lang"); lang && !lang->empty()) return *lang;
    const auto classes = attribute_value(code_tag, "class");
    if (!classes) return {};
    constexpr std::string_view prefix = "language-";
    for (size_t at = classes->find(prefix); at != std::string_view::npos;
         at = classes->find(prefix, at + 1)) {
        if (at > 0 && !is_tag_blank((*classes)[at - 1])) continue;
        std::string_view word = classes->substr(at + prefix.size());
        size_t end = 0;
        while (end < word.size() && !is_tag_blank(word[end])) ++end;
        return word.substr(0, end);
    }
    return {};
}

// The code as the program must read it: the references the HTML renderer
// writes are turned back into their characters, any other "&" stays.
std::string decoded_code(std::string_view code) {
    static constexpr std::pair<std::string_view, char> kReferences[] = {
        {"&lt;", '<'},   {"&gt;", '>'},  {"&amp;", '&'},
        {"&quot;", '"'}, {"&#39;", '\''}, {"&apos;", '\''}};
    std::string out;
    out.reserve(code.size());
    for (size_t i = 0; i < code.size();) {
        bool decoded = false;
        if (code[i] == '&') {
            for (const auto &[reference, character] : kReferences) {
                if (code.substr(i, reference.size()) == reference) {
                    out += character;
                    i += reference.size();
                    decoded = true;
                    break;
                }
            }
        }
        if (!decoded) out += code[i++];
    }
    return out;
}

struct CodeBlock {
    size_t start = 0;  // at "<pre"
    size_t end = 0;    // after "</code></pre>"
    std::string_view pre_tag;
    std::string_view code_tag;
    std::string_view code;
};

// The next `<pre ...>` followed by `<code ...>` and closed by
// "</code></pre>", from `from` on; nothing when no block is left.
std::optional<CodeBlock> next_code_block(std::string_view html, size_t from) {
    for (size_t at = html.find("<pre", from); at != std::string_view::npos;
         at = html.find("<pre", at + 1)) {
        const size_t after_name = at + 4;
        if (after_name >= html.size() ||
            (html[after_name] != '>' && !is_tag_blank(html[after_name]))) {
            continue;
        }
        const size_t pre_close = html.find('>', after_name);
        if (pre_close == std::string_view::npos) return std::nullopt;
        size_t code_at = pre_close + 1;
        while (code_at < html.size() && is_tag_blank(html[code_at])) ++code_at;
        const std::string_view rest = html.substr(code_at);
        if (!rest.starts_with("<code") || rest.size() < 6 ||
            (rest[5] != '>' && !is_tag_blank(rest[5]))) {
            continue;
        }
        const size_t code_close = html.find('>', code_at + 5);
        if (code_close == std::string_view::npos) return std::nullopt;
        const size_t block_end = html.find(kBlockEnd, code_close + 1);
        // No later block can close either.
        if (block_end == std::string_view::npos) return std::nullopt;
        CodeBlock block;
        block.start = at;
        block.end = block_end + kBlockEnd.size();
        block.pre_tag = html.substr(at, pre_close + 1 - at);
        block.code_tag = html.substr(code_at, code_close + 1 - code_at);
        block.code = html.substr(code_close + 1, block_end - code_close - 1);
        return block;
    }
    return std::nullopt;
}

// A parked marker counts in the block's own pre tag, or shortly before it
// but after the previous block, whose marker it would be.
bool marked_for_line_numbers(std::string_view html, const CodeBlock &block, size_t previous_end) {
    size_t from = block.start > kLineNumberMarkerWindow ? block.start - kLineNumberMarkerWindow : 0;
    from = std::max(from, previous_end);
    return block.pre_tag.find(kLineNumberMarker) != std::string_view::npos ||
           html.substr(from, block.start - from).find(kLineNumberMarker) != std::string_view::npos;
}

// Calls `visit` with the offsets of the quoted value of each `name`
// attribute in the tags of `html`.
template <typename Visit>
void for_each_attribute_value(std::string_view html, std::string_view name, Visit visit) {
    for (size_t open = html.find('<'); open != std::string_view::npos;
         open = html.find('<', open + 1)) {
        const size_t close = html.find('>', open);
        if (close == std::string_view::npos) return;
        const std::string_view tag = html.substr(open, close - open);
        for (size_t at = tag.find(name); at != std::string_view::npos;
             at = tag.find(name, at + 1)) {
            const size_t equals = at + name.size();
            if (!is_tag_blank(tag[at - 1]) || equals + 1 >= tag.size() || tag[equals] != '=' ||
                (tag[equals + 1] != '"' && tag[equals + 1] != '\'')) {
                continue;
            }
            const size_t end = tag.find(tag[equals + 1], equals + 2);
            if (end == std::string_view::npos) break;
            visit(open + equals + 2, open + end);
        }
        open = close;
    }
}

// A highlighter numbers the lines of every block alike (id="1" with links
// to "#1"), so that a document with two blocks would hold each id twice and
// every link would lead to the first block. The block's ids, and the links
// within it to them, get the block's own prefix.
std::string with_block_ids(const std::string &output, size_t block_number) {
    if (output.find("id=") == std::string::npos) return output;
    const std::string_view html(output);
    std::unordered_set<std::string_view> ids;
    for_each_attribute_value(html, "id", [&](size_t from, size_t to) {
        ids.insert(html.substr(from, to - from));
    });
    if (ids.empty()) return output;
    const std::string prefix = "cb" + std::to_string(block_number) + "-";
    std::vector<size_t> insertions;  // where the prefix goes
    for_each_attribute_value(html, "id", [&](size_t from, size_t) { insertions.push_back(from); });
    for_each_attribute_value(html, "href", [&](size_t from, size_t to) {
        if (to > from && html[from] == '#' && ids.contains(html.substr(from + 1, to - from - 1))) {
            insertions.push_back(from + 1);
        }
    });
    std::sort(insertions.begin(), insertions.end());
    std::string out;
    out.reserve(output.size() + insertions.size() * prefix.size());
    size_t copied = 0;
    for (size_t at : insertions) {
        out.append(html.substr(copied, at - copied)).append(prefix);
        copied = at;
    }
    out.append(html.substr(copied));
    return out;
}

void warn_missing(const char *tool, const Program *program) {
    if (std::getenv("DRUVO_SUPPRESS_HIGHLIGHT_WARNINGS") != nullptr) return;
    std::fprintf(stderr,
                 "Warning: Syntax highlighting tool '%s' not found in PATH. Code blocks will not "
                 "be highlighted.\n",
                 program != nullptr ? program->name : tool);
}

PassResult highlight_blocks(std::string_view html, const Program &program, bool line_numbers,
                            bool language_only, bool ansi, std::string_view theme) {
    TextEdit edit(html);
    size_t previous_end = 0;
    size_t block_number = 0;
    for (auto block = next_code_block(html, 0); block;
         previous_end = block->end, block = next_code_block(html, block->end)) {
        ++block_number;
        const std::string_view language = language_of(block->pre_tag, block->code_tag);
        if (language.empty() && language_only) continue;
        // A name the program could misread keeps its block as it is.
        if (!language.empty() &&
            (language.size() > kMaxLanguageLength || !is_plain_name(language))) {
            continue;
        }
        ChildRequest request;
        request.argv = highlighter_arguments(
            program, language, line_numbers || marked_for_line_numbers(html, *block, previous_end),
            theme, ansi);
        const std::string code = decoded_code(block->code);
        request.input = code;
        const ChildResult result = run_child_process(request);
        // A program that hangs, floods or cannot start would do so for
        // every block: it is not started again in this conversion.
        if (result.failed_to_start || result.timed_out || result.output_overflow) break;
        if (result.exit_status == 0 && !result.output.empty()) {
            edit.replace(block->start, block->end, with_block_ids(result.output, block_number));
        }
    }
    return edit.finish();
}

}  // namespace
}  // namespace druvo

extern "C" {

bool druvo_syntax_highlighter_available(const char *tool) {
    const druvo::Program *program = tool != nullptr ? druvo::program_for(tool) : nullptr;
    return program != nullptr && druvo::find_program_on_path(program->name).has_value();
}

char *druvo_apply_syntax_highlighting(const char *html, const char *tool, bool line_numbers,
                                      bool language_only, bool ansi, const char *theme) {
    if (html == nullptr || tool == nullptr) return nullptr;
    const druvo::Program *program = druvo::program_for(tool);
    if (!druvo_syntax_highlighter_available(tool)) {
        druvo::warn_missing(tool, program);
        return nullptr;
    }
    const std::string_view theme_name = druvo::view_or_empty(theme);
    if (!theme_name.empty() && !druvo::is_plain_name(theme_name)) return nullptr;
    const std::string_view text(html);
    if (text.find("<pre") == std::string_view::npos) return nullptr;
    druvo::PassResult result = druvo::guarded([&] {
        return druvo::highlight_blocks(text, *program, line_numbers, language_only, ansi,
                                       theme_name);
    });
    return result ? druvo::copy_to_c_string(*result) : nullptr;
}

}  // extern "C"
