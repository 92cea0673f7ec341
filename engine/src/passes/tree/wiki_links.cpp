// Wiki links ("[[Page]]", "[[Page|Label]]", "[[Page#Section]]") become
// ordinary link nodes of the parsed tree, so that every renderer and writer
// sees them as links. "![[...]]" belongs to file includes and stays text.
#include "passes/tree/wiki_links.h"

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "pipeline/parse_memory.h"
#include "base/tree_walk.h"

namespace druvo {
namespace {

constexpr size_t npos = std::string_view::npos;

struct LinkSettings {
    std::string_view base;
    std::string_view extension;
    int space_mode = 0;
    bool sanitize = false;
};

LinkSettings settings_from(const wiki_link_config *config) {
    LinkSettings settings;
    if (config == nullptr) return settings;
    if (config->base != nullptr) settings.base = config->base;
    if (config->extension != nullptr) settings.extension = config->extension;
    settings.space_mode = config->space_mode;
    settings.sanitize = config->sanitize;
    return settings;
}

void append_space(std::string &out, int space_mode) {
    switch (space_mode) {
        case 1: break;
        case 2: out.push_back('_'); break;
        case 3: out.push_back(' '); break;
        default: out.push_back('-'); break;
    }
}

// What a Latin-1 letter (U+00C0-U+00FF, given by its low byte) folds to;
// empty for the signs that count as separators.
std::string_view fold_latin1(unsigned char low) {
    const unsigned char c = low >= 0xE0 ? static_cast<unsigned char>(low - 0x20) : low;
    if (low == 0xFF) return "y";
    if (c == 0xD7 || c == 0xDE) return {};  // multiplication and division signs, thorn
    if (c == 0xC6) return "ae";
    if (low == 0xDF) return "ss";
    if (c <= 0xC5) return "a";
    if (c == 0xC7) return "c";
    if (c <= 0xCB) return "e";
    if (c <= 0xCF) return "i";
    if (c == 0xD0) return "d";
    if (c == 0xD1) return "n";
    if (c <= 0xD6 || c == 0xD8) return "o";
    if (c <= 0xDC) return "u";
    if (c == 0xDD) return "y";
    return {};
}

// The page name as a slug: accents folded, ASCII lower-cased, quotes and
// combining marks dropped, every other byte a separator written once.
std::string sanitize_page(std::string_view page, int space_mode) {
    char separator = 0;
    switch (space_mode) {
        case 1: separator = 0; break;
        case 2: separator = '_'; break;
        case 3: separator = ' '; break;
        default: separator = '-'; break;
    }
    std::string out;
    bool pending = false;
    auto emit = [&](std::string_view text) {
        if (pending && !out.empty() && separator != 0) out.push_back(separator);
        pending = false;
        out += text;
    };
    for (size_t i = 0; i < page.size();) {
        const auto c = static_cast<unsigned char>(page[i]);
        const auto next = i + 1 < page.size() ? static_cast<unsigned char>(page[i + 1]) : 0u;
        const auto third = i + 2 < page.size() ? static_cast<unsigned char>(page[i + 2]) : 0u;
        if (c == '"' || c == '\'' || c == '`') {
            ++i;
        } else if (c == 0xC2 && next == 0xB4) {  // acute accent
            i += 2;
        } else if ((c == 0xCC && next >= 0x80 && next <= 0xBF) ||
                   (c == 0xCD && next >= 0x80 && next <= 0xAF)) {  // combining marks
            i += 2;
        } else if (c == 0xE2 && next == 0x80 &&
                   (third == 0x98 || third == 0x99 || third == 0x9C || third == 0x9D)) {
            i += 3;  // curly quotes
        } else if (c == 0xC3 && next >= 0x80 && next <= 0xBF) {
            const std::string_view folded = fold_latin1(static_cast<unsigned char>(next + 0x40));
            if (folded.empty()) {
                pending = true;
            } else {
                emit(folded);
            }
            i += 2;
        } else if (is_ascii_alnum(static_cast<char>(c)) || c == '.' || c == '/') {
            const char lower = ascii_lower(static_cast<char>(c));
            emit(std::string_view(&lower, 1));
            ++i;
        } else {
            pending = true;
            ++i;
        }
    }
    return out;
}

std::string link_url(std::string_view page, std::string_view section, const LinkSettings &settings) {
    std::string url(settings.base);
    if (settings.sanitize) {
        url += sanitize_page(page, settings.space_mode);
    } else {
        for (char c : page) {
            if (c == ' ') {
                append_space(url, settings.space_mode);
            } else {
                url.push_back(c);
            }
        }
    }
    if (!settings.extension.empty()) {
        if (settings.extension[0] != '.') url.push_back('.');
        url += settings.extension;
    }
    if (section.data() != nullptr) {
        url.push_back('#');
        url += section;
    }
    return url;
}

cmark_node *text_node(std::string_view literal) {
    cmark_node *node = new_tree_node(CMARK_NODE_TEXT);
    if (node == nullptr) return nullptr;
    if (cmark_node_set_literal(node, std::string(literal).c_str()) == 0) {
        cmark_node_free(node);
        return nullptr;
    }
    return node;
}

// A link node for the content between "[[" and "]]"; nullptr when it
// cannot be made.
cmark_node *wiki_link(std::string_view content, const LinkSettings &settings) {
    const size_t bar = content.find('|');
    const std::string_view target = content.substr(0, bar);
    std::string_view label = bar == npos ? std::string_view{} : content.substr(bar + 1);
    const size_t hash = target.find('#');
    const std::string_view page = target.substr(0, hash);
    const std::string_view section = hash == npos ? std::string_view{} : target.substr(hash + 1);
    // An empty label would make an invisible link.
    if (label.empty()) label = page.empty() ? target : page;

    cmark_node *link = new_tree_node(CMARK_NODE_LINK);
    if (link == nullptr) return nullptr;
    cmark_node *text = text_node(label);
    if (text == nullptr || cmark_node_set_url(link, link_url(page, section, settings).c_str()) == 0 ||
        cmark_node_append_child(link, text) == 0) {
        if (text != nullptr && cmark_node_parent(text) == nullptr) cmark_node_free(text);
        cmark_node_free(link);
        return nullptr;
    }
    return link;
}

// Cuts the literal into text and link nodes inserted before `node`; true
// when at least one piece was made (the caller then removes `node`).
bool split_into_links(cmark_node *node, std::string_view literal, const LinkSettings &settings) {
    bool made = false;
    auto insert = [&](cmark_node *piece) {
        if (piece == nullptr) return false;
        if (cmark_node_insert_before(node, piece) == 0) {
            cmark_node_free(piece);
            return false;
        }
        made = true;
        return true;
    };
    auto insert_text = [&](std::string_view text) {
        if (!text.empty()) insert(text_node(text));
    };
    size_t i = 0;
    while (i < literal.size()) {
        const size_t open = literal.find("[[", i);
        if (open == npos) break;
        const size_t close = literal.find("]]", open + 2);
        if (close == npos) break;
        const std::string_view content = literal.substr(open + 2, close - open - 2);
        const bool include = open > 0 && literal[open - 1] == '!';
        if (include || content.empty()) {
            // Kept as text, together with what precedes it.
            insert_text(literal.substr(i, close + 2 - i));
            i = close + 2;
            continue;
        }
        insert_text(literal.substr(i, open - i));
        if (!insert(wiki_link(content, settings))) {
            insert_text(literal.substr(open, close + 2 - open));
        }
        i = close + 2;
    }
    insert_text(literal.substr(i));
    return made;
}

bool inside_link(cmark_node *node) {
    for (cmark_node *parent = cmark_node_parent(node); parent != nullptr;
         parent = cmark_node_parent(parent)) {
        const cmark_node_type type = cmark_node_get_type(parent);
        if (type == CMARK_NODE_LINK || type == CMARK_NODE_IMAGE) return true;
    }
    return false;
}

// The parser leaves "[" and "]" as text nodes of their own, so a wiki link
// spreads over adjacent text siblings: their literals are taken together.
// With `alone`, only `first` is taken (it is the root of the walk).
void process_text_run(cmark_node *first, bool alone, const LinkSettings &settings) {
    std::vector<cmark_node *> run;
    std::string literal;
    for (cmark_node *node = first; node != nullptr && cmark_node_get_type(node) == CMARK_NODE_TEXT;
         node = alone ? nullptr : cmark_node_next(node)) {
        const char *text = cmark_node_get_literal(node);
        run.push_back(node);
        if (text != nullptr) literal += text;
    }
    if (literal.find("[[") == npos) return;
    if (!split_into_links(first, literal, settings)) return;
    for (cmark_node *node : run) {
        cmark_node_unlink(node);
        cmark_node_free(node);
    }
}

}  // namespace
}  // namespace druvo

extern "C" {

void druvo_process_wiki_links_in_tree(cmark_node *node, const wiki_link_config *config) {
    if (node == nullptr) return;
    try {
        const druvo::LinkSettings settings = druvo::settings_from(config);
        // The first text node of every run of text siblings, collected first:
        // splitting replaces nodes, which the walk must not see. Text inside
        // links and images is never a wiki link, so the walk does not enter
        // them.
        const cmark_node_type root_type = cmark_node_get_type(node);
        const bool root_in_link = root_type == CMARK_NODE_LINK ||
                                  root_type == CMARK_NODE_IMAGE || druvo::inside_link(node);
        std::vector<cmark_node *> runs;
        for (cmark_node *current = node; current != nullptr;) {
            const cmark_node_type type = cmark_node_get_type(current);
            if (type == CMARK_NODE_TEXT) {
                cmark_node *previous = cmark_node_previous(current);
                if (current == node ||
                    (!root_in_link &&
                     (previous == nullptr || cmark_node_get_type(previous) != CMARK_NODE_TEXT))) {
                    runs.push_back(current);
                }
            }
            const bool enter =
                current == node || (type != CMARK_NODE_LINK && type != CMARK_NODE_IMAGE);
            current = druvo::next_in_walk(current, node, enter);
        }
        for (cmark_node *first : runs) druvo::process_text_run(first, first == node, settings);
    } catch (const std::bad_alloc &) {
        // Out of memory: the rest of the text stays as it is.
    }
}

void wiki_links_set_config(cmark_syntax_extension *extension, void *config) {
    if (extension == nullptr || config == nullptr) return;
    cmark_syntax_extension_set_private(extension, config, nullptr);
}

cmark_syntax_extension *create_wiki_links_extension(void) { return nullptr; }

}  // extern "C"
