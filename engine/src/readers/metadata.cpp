// Metadata blocks at the start of a document (YAML front matter,
// MultiMarkdown key-value lines, Pandoc title blocks), metadata lists and
// their lookup, merging, files, command text and YAML printing.
#include "readers/metadata.h"

#include <yaml.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/c_string.h"
#include "base/file_reading.h"
#include "options/flavour_gates.h"

namespace druvo {

bool metadata_prepend(druvo_metadata_item **list, std::string_view key, std::string_view value) {
    auto *node = static_cast<druvo_metadata_item *>(std::malloc(sizeof(druvo_metadata_item)));
    if (node == nullptr) return false;
    node->key = copy_to_c_string(key);
    node->value = copy_to_c_string(value);
    if (node->key == nullptr || node->value == nullptr) {
        std::free(node->key);
        std::free(node->value);
        std::free(node);
        return false;
    }
    node->next = *list;
    *list = node;
    return true;
}

}  // namespace druvo

namespace {

using druvo::is_c_space;
using druvo::metadata_prepend;
using druvo::MetadataList;
using druvo::trim_c_space;

// Lines are examined through copies of at most this many bytes.
constexpr std::size_t kLineCopyLimit = 1023;
// Flattened YAML key paths are cut to this length.
constexpr std::size_t kKeyPathLimit = 511;

// One line of a text: [start, end) without its newline; `next` is where the
// following line starts.
struct Line {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t next = 0;
    bool has_newline = false;
};

Line line_at(std::string_view text, std::size_t pos) {
    Line line;
    line.start = pos;
    const std::size_t newline = text.find('\n', pos);
    if (newline == std::string_view::npos) {
        line.end = text.size();
        line.next = text.size();
    } else {
        line.end = newline;
        line.next = newline + 1;
        line.has_newline = true;
    }
    return line;
}

// The examined copy of a line: cut to 1023 bytes, then trimmed.
std::string_view line_copy(std::string_view text, const Line &line) {
    const std::size_t length = std::min(line.end - line.start, kLineCopyLimit);
    return text.substr(line.start, length);
}

std::string_view trimmed_line(std::string_view text, const Line &line) {
    return trim_c_space(line_copy(text, line));
}

bool is_run_of(std::string_view text, char c, std::size_t minimum) {
    if (text.size() < minimum) return false;
    for (char ch : text) {
        if (ch != c) return false;
    }
    return true;
}

// The outcome of reading a block: the list (possibly empty) and the bytes
// the block takes at the front of the text.
struct Extracted {
    MetadataList list;
    std::size_t consumed = 0;
};

// ---- YAML ------------------------------------------------------------------

struct YamlParser {
    yaml_parser_t parser{};
    bool ready = false;
    YamlParser() { ready = yaml_parser_initialize(&parser) != 0; }
    ~YamlParser() {
        if (ready) yaml_parser_delete(&parser);
    }
    YamlParser(const YamlParser &) = delete;
    YamlParser &operator=(const YamlParser &) = delete;
};

struct YamlEvent {
    yaml_event_t event{};
    ~YamlEvent() { yaml_event_delete(&event); }
};

// The first document of a YAML text, read from libyaml's events into nodes
// of our own: aliases become references to the node their anchor names.
// Reading refuses (nothing) what libyaml refuses and also documents nested
// deeper than kYamlDepthLimit or with more than kYamlAnchorLimit anchors or
// aliases: libyaml's own loader looks each alias up among all anchors, and
// its scanner checks every open level for each token, so such documents
// cost time quadratic in their size. Within the limits one pass over the
// events does all the work, with anchors found by hash.
struct YamlTree {
    enum class Type { Scalar, Sequence, Mapping };
    struct Node {
        Type type;
        std::string scalar;
        std::vector<std::size_t> children;  // items; keys and values alternating
    };
    std::vector<Node> nodes;
    std::optional<std::size_t> root;
};

std::optional<YamlTree> read_yaml(std::string_view yaml) {
    YamlParser parser;
    if (!parser.ready) return std::nullopt;
    yaml_parser_set_input_string(&parser.parser,
                                 reinterpret_cast<const unsigned char *>(yaml.data()), yaml.size());
    YamlTree tree;
    std::unordered_map<std::string, std::size_t> anchors;
    std::size_t aliases = 0;
    std::vector<std::size_t> open;  // collections being read, outermost first
    auto attach = [&](std::size_t node) {
        if (open.empty()) {
            tree.root = node;
        } else {
            tree.nodes[open.back()].children.push_back(node);
        }
    };
    // An anchor names its node from the node's start, so a collection may
    // hold an alias of itself; a repeated anchor is an error, as in libyaml.
    auto add_node = [&](YamlTree::Type type, std::string scalar, const yaml_char_t *anchor) {
        const std::size_t index = tree.nodes.size();
        tree.nodes.push_back({type, std::move(scalar), {}});
        if (anchor != nullptr) {
            if (anchors.size() >= druvo::kYamlAnchorLimit) return false;
            if (!anchors.emplace(reinterpret_cast<const char *>(anchor), index).second) return false;
        }
        attach(index);
        return true;
    };
    for (;;) {
        YamlEvent event;
        if (yaml_parser_parse(&parser.parser, &event.event) == 0) return std::nullopt;
        const yaml_event_t &e = event.event;
        switch (e.type) {
            case YAML_STREAM_START_EVENT:
            case YAML_DOCUMENT_START_EVENT: break;
            case YAML_DOCUMENT_END_EVENT:
            case YAML_STREAM_END_EVENT: return tree;
            case YAML_ALIAS_EVENT: {
                if (++aliases > druvo::kYamlAliasLimit) return std::nullopt;
                const auto found =
                    anchors.find(reinterpret_cast<const char *>(e.data.alias.anchor));
                if (found == anchors.end()) return std::nullopt;
                attach(found->second);
                break;
            }
            case YAML_SCALAR_EVENT: {
                std::string text(reinterpret_cast<const char *>(e.data.scalar.value),
                                 e.data.scalar.length);
                if (!add_node(YamlTree::Type::Scalar, std::move(text), e.data.scalar.anchor)) {
                    return std::nullopt;
                }
                break;
            }
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT: {
                if (open.size() >= druvo::kYamlDepthLimit) return std::nullopt;
                const bool sequence = e.type == YAML_SEQUENCE_START_EVENT;
                const yaml_char_t *anchor =
                    sequence ? e.data.sequence_start.anchor : e.data.mapping_start.anchor;
                if (!add_node(sequence ? YamlTree::Type::Sequence : YamlTree::Type::Mapping, {},
                              anchor)) {
                    return std::nullopt;
                }
                open.push_back(tree.nodes.size() - 1);
                break;
            }
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT:
                if (!open.empty()) open.pop_back();
                break;
            default: return std::nullopt;
        }
    }
}

std::string child_path(std::string_view parent, std::string_view key) {
    std::string path;
    if (!parent.empty()) {
        path.assign(parent);
        path.push_back('.');
    }
    path.append(key);
    if (path.size() > kKeyPathLimit) path.resize(kKeyPathLimit);
    return path;
}

// Flattens a mapping root into pairs in document order (each prepended, so
// the list ends up newest first). Walks with an explicit stack and stops at
// the visit and output budgets: aliases may form cycles or fan out without
// bound.
class YamlFlattener {
public:
    explicit YamlFlattener(const YamlTree &tree) : tree_(tree) {}

    void flatten_mapping(std::size_t mapping, std::string_view path) {
        open_.assign(1, mapping);
        push_mapping_children(mapping, path, 1);
        run();
    }

    druvo_metadata_item *take() { return list_.release(); }

private:
    struct Work {
        std::size_t node;
        std::string path;
        std::size_t depth;  // containers above the node
    };

    const YamlTree::Node &node(std::size_t index) const { return tree_.nodes[index]; }

    void push_mapping_children(std::size_t mapping, std::string_view path, std::size_t depth) {
        const std::vector<std::size_t> &children = node(mapping).children;
        for (std::size_t pair = children.size() / 2; pair > 0;) {
            --pair;
            const YamlTree::Node &key = node(children[2 * pair]);
            if (key.type != YamlTree::Type::Scalar) continue;
            stack_.push_back({children[2 * pair + 1], child_path(path, key.scalar), depth});
        }
    }

    void add(std::string_view key, std::string_view value) {
        output_ += key.size() + value.size();
        if (output_ > druvo::kYamlOutputLimit) {
            stopped_ = true;
            return;
        }
        druvo_metadata_item *head = list_.release();
        metadata_prepend(&head, key, value);
        list_.reset(head);
    }

    void run() {
        while (!stack_.empty() && !stopped_) {
            Work work = std::move(stack_.back());
            stack_.pop_back();
            if (++visits_ > druvo::kYamlNodeVisitLimit) {
                stopped_ = true;
                break;
            }
            const YamlTree::Node &current = node(work.node);
            // The walk is depth first, so the containers still open above
            // this node are the first `depth` of them. An alias back to one
            // of them is followed once; beyond that it would only repeat the
            // same pairs under ever longer paths.
            open_.resize(work.depth);
            if (current.type != YamlTree::Type::Scalar) {
                if (std::count(open_.begin(), open_.end(), work.node) >= 2) continue;
                open_.push_back(work.node);
            }
            switch (current.type) {
                case YamlTree::Type::Scalar: add(work.path, current.scalar); break;
                case YamlTree::Type::Sequence:
                    sequence(current, work.path, work.depth + 1);
                    break;
                case YamlTree::Type::Mapping:
                    push_mapping_children(work.node, work.path, work.depth + 1);
                    break;
            }
        }
    }

    void sequence(const YamlTree::Node &list, const std::string &path, std::size_t depth) {
        const std::vector<std::size_t> &items = list.children;
        if (items.empty()) return;
        const bool all_scalars = std::all_of(items.begin(), items.end(), [&](std::size_t item) {
            return node(item).type == YamlTree::Type::Scalar;
        });
        if (all_scalars) {
            std::string joined;
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (i > 0) joined += ", ";
                joined += node(items[i]).scalar;
                if (joined.size() > druvo::kYamlOutputLimit) {
                    stopped_ = true;
                    return;
                }
            }
            add(path, joined);
            return;
        }
        for (std::size_t index = items.size(); index > 0;) {
            --index;
            stack_.push_back({items[index], child_path(path, std::to_string(index)), depth});
        }
    }

    const YamlTree &tree_;
    std::vector<Work> stack_;
    std::vector<std::size_t> open_;  // containers above the current node
    MetadataList list_;
    std::size_t visits_ = 0;
    std::size_t output_ = 0;
    bool stopped_ = false;
};

// A value read by hand loses one pair of matching quotes.
std::string_view unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') &&
        value.back() == value.front()) {
        return trim_c_space(value.substr(1, value.size() - 2));
    }
    return value;
}

// YAML front matter; `text` starts with "---".
Extracted extract_yaml(std::string_view text) {
    Extracted result;
    const std::size_t first_newline = text.find('\n', 3);
    const std::size_t start = first_newline == std::string_view::npos ? 3 : first_newline + 1;
    // The closing marker may be the line right after the opening one.
    const std::size_t search_from = start - 1;
    std::size_t marker = text.find("\n---", search_from);
    if (marker == std::string_view::npos) marker = text.find("\n...", search_from);
    const std::size_t yaml_end =
        marker == std::string_view::npos ? text.size() : std::max(marker, start);
    const std::size_t block_end = marker == std::string_view::npos ? text.size() : marker + 4;

    std::size_t fixed_end = 0;
    const std::optional<YamlTree> tree = read_yaml(text.substr(start, yaml_end - start));
    if (tree && tree->root && tree->nodes[*tree->root].type == YamlTree::Type::Mapping) {
        fixed_end = block_end;
        YamlFlattener flattener(*tree);
        flattener.flatten_mapping(*tree->root, {});
        result.list.reset(flattener.take());
        if (result.list) {
            result.consumed = block_end;
            return result;
        }
    }

    // Read by hand: `key: value` lines up to a `---` or `...` line.
    druvo_metadata_item *list = nullptr;
    std::size_t pos = first_newline == std::string_view::npos ? text.size() : first_newline + 1;
    bool closed = false;
    while (pos < text.size()) {
        const Line line = line_at(text, pos);
        if (!line.has_newline) break;
        const std::string_view trimmed = trimmed_line(text, line);
        if (trimmed == "---" || trimmed == "...") {
            closed = true;
            result.consumed = line.next;
            break;
        }
        const std::size_t colon = trimmed.find(':');
        if (colon != std::string_view::npos) {
            const std::string_view key = trim_c_space(trimmed.substr(0, colon));
            const std::string_view value = unquote(trim_c_space(trimmed.substr(colon + 1)));
            if (!key.empty()) metadata_prepend(&list, key, value);
        }
        pos = line.next;
    }
    result.list.reset(list);
    if (!closed) result.consumed = fixed_end;
    return result;
}

// ---- MultiMarkdown -----------------------------------------------------------

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// A line that cannot be a metadata line of a MultiMarkdown block.
bool ends_metadata_block(std::string_view line) {
    if (starts_with(line, "*[") || starts_with(line, "[>") || starts_with(line, "<!--") ||
        starts_with(line, "{:") || starts_with(line, "#") || contains(line, "{i:") ||
        starts_with(line, "{{TOC")) {
        return true;
    }
    if (line.size() >= 2 && (line[0] == '*' || line[0] == '+' || line[0] == '-') &&
        (line[1] == ' ' || line[1] == '\t')) {
        return true;
    }
    std::size_t digits = 0;
    while (digits < line.size() && druvo::is_ascii_digit(line[digits])) ++digits;
    if (digits > 0 && digits + 1 < line.size() && (line[digits] == '.' || line[digits] == ')') &&
        (line[digits + 1] == ' ' || line[digits + 1] == '\t')) {
        return true;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    if (contains(line, "[!")) return true;
    if (contains(line, "[") && contains(line, "]") && contains(line, "](")) return true;
    if (colon >= 7 && (starts_with(line, "http://") || starts_with(line, "https://") ||
                       starts_with(line, "mailto:") || contains(line, "://"))) {
        return true;
    }
    const std::size_t angle = line.find('<');
    if (angle != std::string_view::npos && angle < colon) return true;
    if (colon + 1 >= line.size() || (line[colon + 1] != ' ' && line[colon + 1] != '\t')) {
        return true;
    }
    const std::string_view key = trim_c_space(line.substr(0, colon));
    const std::string_view value = trim_c_space(line.substr(colon + 1));
    if (key.empty() || value.empty()) return true;
    for (char c : key) {
        const auto byte = static_cast<unsigned char>(c);
        if (!druvo::is_ascii_alnum(c) && c != ' ' && c != '-' && c != '_' && byte < 128) {
            return true;
        }
    }
    return false;
}

// A block of `Key: value` lines from the first line on.
Extracted extract_multimarkdown(std::string_view text) {
    Extracted result;
    if (text.find('\n') == std::string_view::npos) return result;
    druvo_metadata_item *list = nullptr;
    std::size_t pairs = 0;
    std::size_t first_line_length = 0;
    std::size_t consumed = text.size();
    constexpr std::size_t npos = std::string_view::npos;
    std::size_t last_pair_start = npos;  // the line of the pair just read
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Line line = line_at(text, pos);
        const std::string_view trimmed = trimmed_line(text, line);
        if (trimmed.empty()) {
            consumed = line.next;
            break;
        }
        // A last line without a newline that is not a pair stays text.
        if (ends_metadata_block(trimmed)) {
            consumed = line.start;
            // "Title: subtitle" over a line of "=" or "-" is a heading, not a pair.
            if (last_pair_start != npos && (is_run_of(trimmed, '=', 1) || is_run_of(trimmed, '-', 1))) {
                druvo_metadata_item *heading = list;
                list = list->next;
                heading->next = nullptr;
                druvo_free_metadata(heading);
                --pairs;
                consumed = last_pair_start;
            }
            break;
        }
        const std::size_t colon = trimmed.find(':');
        last_pair_start = npos;
        if (metadata_prepend(&list, trim_c_space(trimmed.substr(0, colon)),
                             trim_c_space(trimmed.substr(colon + 1)))) {
            if (++pairs == 1) first_line_length = std::min(line.end - line.start, kLineCopyLimit);
            last_pair_start = line.start;
        }
        pos = line.next;
    }
    result.list.reset(list);
    // One long line is prose that happens to hold a colon.
    if (pairs == 0 || (pairs == 1 && first_line_length > 100)) {
        result.list.reset();
        return result;
    }
    result.consumed = consumed;
    return result;
}

// The other flavours read a first block as metadata only when it is pairs
// through and through: every line "Key: value" or an indented continuation
// of the value above, and a blank line after the block. Prose that opens
// with "Warning: ..." or "Step 1: ..." keeps all its lines.
Extracted extract_pairs_block(std::string_view text) {
    Extracted result;
    std::vector<std::pair<std::string_view, std::string>> pairs;
    std::size_t first_line_length = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Line line = line_at(text, pos);
        const std::string_view trimmed = trimmed_line(text, line);
        if (trimmed.empty()) {
            // One long line is prose that happens to hold a colon.
            if (pairs.empty() || (pairs.size() == 1 && first_line_length > 100)) return result;
            druvo_metadata_item *list = nullptr;
            for (const auto &[key, value] : pairs) {
                if (!metadata_prepend(&list, key, value)) break;
            }
            result.list.reset(list);
            result.consumed = line.next;
            return result;
        }
        if (!pairs.empty() && is_c_space(text[line.start])) {
            pairs.back().second.append(" ").append(trimmed);
        } else {
            if (ends_metadata_block(trimmed)) return result;
            const std::size_t colon = trimmed.find(':');
            pairs.emplace_back(trim_c_space(trimmed.substr(0, colon)),
                               trim_c_space(trimmed.substr(colon + 1)));
            if (pairs.size() == 1) first_line_length = std::min(line.end - line.start, kLineCopyLimit);
        }
        pos = line.next;
    }
    return result;  // no blank line after the block: text
}

// MultiMarkdown's form opened by a dash line; an empty list means fall back.
Extracted extract_multimarkdown_dashes(std::string_view text) {
    Extracted result;
    const Line first = line_at(text, 0);
    if (!is_run_of(trimmed_line(text, first), '-', 3) || !first.has_newline) return result;
    druvo_metadata_item *list = nullptr;
    std::size_t pos = first.next;
    for (;;) {
        if (pos >= text.size()) break;  // ended before a closing line: fall back
        const Line line = line_at(text, pos);
        const std::string_view trimmed = trimmed_line(text, line);
        if (trimmed.empty() || is_run_of(trimmed, '-', 3) || is_run_of(trimmed, '.', 3)) {
            if (list != nullptr) {
                result.list.reset(list);
                result.consumed = line.next;
            }
            break;
        }
        const std::size_t colon = trimmed.find(':');
        bool pair = colon != std::string_view::npos && colon + 1 < trimmed.size() &&
                    (trimmed[colon + 1] == ' ' || trimmed[colon + 1] == '\t');
        std::string_view key, value;
        if (pair) {
            key = trim_c_space(trimmed.substr(0, colon));
            value = trim_c_space(trimmed.substr(colon + 1));
            pair = !key.empty() && !value.empty();
        }
        if (!pair) {
            if (list != nullptr) {
                result.list.reset(list);
                result.consumed = line.start;
            }
            break;
        }
        metadata_prepend(&list, key, value);
        if (!line.has_newline) break;  // ended before a closing line: fall back
        pos = line.next;
    }
    if (!result.list) druvo_free_metadata(list);
    return result;
}

// ---- Pandoc title block ----------------------------------------------------------

Extracted extract_pandoc_title(std::string_view text) {
    Extracted result;
    static const char *const kKeys[] = {"title", "author", "date"};
    druvo_metadata_item *list = nullptr;
    std::size_t pos = 0;
    std::size_t read = 0;
    while (read < 3 && pos < text.size()) {
        const Line line = line_at(text, pos);
        if (!line.has_newline) break;
        const std::string_view trimmed = trimmed_line(text, line);
        if (trimmed.empty() || trimmed.front() != '%') break;
        const std::string_view value = trim_c_space(trimmed.substr(1));
        if (!value.empty()) metadata_prepend(&list, kKeys[read], value);
        ++read;
        pos = line.next;
    }
    result.list.reset(list);
    if (read > 0) result.consumed = pos;
    return result;
}

// ---- Choice of block -------------------------------------------------------------

// The metadata block a text opens with. `multimarkdown`: MultiMarkdown's
// forms (dash-opened, and pairs up to the first other line); otherwise a
// block of pairs counts only whole. `whole_text`: the text is all metadata
// (a metadata file), read as pairs up to the first other line.
Extracted extract_block(std::string_view text, bool multimarkdown, bool whole_text = false) {
    if (text.empty()) return {};
    if (text.front() == '%') return extract_pandoc_title(text);
    if (starts_with(text, "---")) {
        if (multimarkdown) {
            Extracted dashes = extract_multimarkdown_dashes(text);
            if (dashes.list) return dashes;
            Extracted yaml = extract_yaml(text);
            if (yaml.list) return yaml;
            return extract_multimarkdown(text);
        }
        return extract_yaml(text);
    }
    return multimarkdown || whole_text ? extract_multimarkdown(text) : extract_pairs_block(text);
}

std::string normalised_key(std::string_view key) {
    std::string out;
    out.reserve(key.size());
    for (char c : key) {
        if (!is_c_space(c)) out.push_back(druvo::ascii_lower(c));
    }
    return out;
}

// A copy of `list` in the same order.
MetadataList copy_list(const druvo_metadata_item *list) {
    std::vector<const druvo_metadata_item *> nodes;
    for (const druvo_metadata_item *item = list; item != nullptr; item = item->next) {
        if (item->key != nullptr && item->value != nullptr) nodes.push_back(item);
    }
    druvo_metadata_item *copy = nullptr;
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
        metadata_prepend(&copy, (*it)->key, (*it)->value);
    }
    return MetadataList(copy);
}

void write_text(FILE *stream, std::string_view text) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

namespace druvo {

MetadataIndex::MetadataIndex(const druvo_metadata_item *list) {
    for (const druvo_metadata_item *item = list; item != nullptr; item = item->next) {
        if (item->key == nullptr || item->key[0] == '\0') continue;
        std::string lowered(item->key);
        for (char &c : lowered) c = ascii_lower(c);
        by_key_.try_emplace(std::move(lowered), item->value);
        std::string normalised = normalised_key(item->key);
        if (!normalised.empty()) by_normalised_key_.try_emplace(std::move(normalised), item->value);
    }
}

const char *MetadataIndex::find(std::string_view key) const {
    if (key.empty()) return nullptr;
    std::string lowered(key);
    for (char &c : lowered) c = ascii_lower(c);
    if (const auto found = by_key_.find(lowered); found != by_key_.end()) return found->second;
    const std::string wanted = normalised_key(key);
    if (wanted.empty()) return nullptr;
    const auto found = by_normalised_key_.find(wanted);
    return found != by_normalised_key_.end() ? found->second : nullptr;
}

}  // namespace druvo

extern "C" {

druvo_metadata_item *druvo_extract_metadata_for_mode(char **text, int mode) {
    if (text == nullptr || *text == nullptr || (*text)[0] == '\0') return nullptr;
    try {
        Extracted extracted = extract_block(*text, druvo::flavour_gates(mode).multimarkdown_dashes);
        if (extracted.list && extracted.consumed > 0) *text += extracted.consumed;
        return extracted.list.release();
    } catch (...) {
        return nullptr;
    }
}

druvo_metadata_item *druvo_extract_metadata(char **text) {
    return druvo_extract_metadata_for_mode(text, DRUVO_MODE_UNIFIED);
}

druvo_metadata_item *druvo_merge_metadata(druvo_metadata_item *first, ...) {
    try {
        MetadataList merged = copy_list(first);
        va_list lists;
        va_start(lists, first);
        for (;;) {
            const druvo_metadata_item *next = va_arg(lists, const druvo_metadata_item *);
            if (next == nullptr) break;
            for (const druvo_metadata_item *item = next; item != nullptr; item = item->next) {
                if (item->key == nullptr || item->value == nullptr) continue;
                druvo_metadata_item *head = merged.release();
                for (druvo_metadata_item **link = &head; *link != nullptr;
                     link = &(*link)->next) {
                    if (druvo::ascii_iequals((*link)->key, item->key)) {
                        druvo_metadata_item *gone = *link;
                        *link = gone->next;
                        gone->next = nullptr;
                        druvo_free_metadata(gone);
                        break;
                    }
                }
                metadata_prepend(&head, item->key, item->value);
                merged.reset(head);
            }
        }
        va_end(lists);
        return merged.release();
    } catch (...) {
        return nullptr;
    }
}

druvo_metadata_item *druvo_load_metadata_from_file(const char *path) {
    try {
        std::optional<std::string> content =
            druvo::read_regular_file(path, druvo::kMetadataFileLimit);
        if (!content) return nullptr;
        // The file is read as a C string: a NUL byte ends it.
        const std::string_view text(content->c_str());
        return extract_block(text, false, true).list.release();
    } catch (...) {
        return nullptr;
    }
}

druvo_metadata_item *druvo_parse_command_metadata(const char *text) {
    if (text == nullptr) return nullptr;
    try {
        const std::string_view all(text);
        const auto npos = std::string_view::npos;
        druvo_metadata_item *list = nullptr;
        std::size_t pos = 0;
        for (;;) {
            while (pos < all.size() && is_c_space(all[pos])) ++pos;
            if (pos >= all.size()) break;
            const std::size_t equals = all.find('=', pos);
            if (equals == npos) break;
            std::size_t segment_end = all.size();
            bool on_comma = false;
            std::string_view value;
            const bool quoted =
                equals + 1 < all.size() && (all[equals + 1] == '"' || all[equals + 1] == '\'');
            if (quoted) {
                const std::size_t close = all.find(all[equals + 1], equals + 2);
                if (close == npos) {
                    value = all.substr(equals + 2);
                } else {
                    value = all.substr(equals + 2, close - equals - 2);
                    segment_end = close + 1;
                    on_comma = segment_end < all.size() && all[segment_end] == ',';
                }
            } else {
                const std::size_t comma = all.find(',', equals + 1);
                if (comma != npos) {
                    std::size_t after = comma + 1;
                    while (after < all.size() && is_c_space(all[after])) ++after;
                    const std::size_t next_equals = all.find('=', after);
                    const std::size_t next_comma = all.find(',', after);
                    if (after < all.size() &&
                        (druvo::is_ascii_alnum(all[after]) || all[after] == '_') &&
                        next_equals != npos && (next_comma == npos || next_equals < next_comma)) {
                        segment_end = comma;
                        on_comma = true;
                    }
                }
                std::string_view rest = all.substr(equals + 1, segment_end - equals - 1);
                rest = rest.substr(0, rest.find(','));
                value = trim_c_space(rest);
            }
            const std::string_view key = trim_c_space(all.substr(pos, equals - pos));
            metadata_prepend(&list, key, value);
            if (!on_comma) break;
            pos = segment_end + 1;
        }
        return list;
    } catch (...) {
        return nullptr;
    }
}

void druvo_metadata_fprint_yaml_mapping(FILE *stream, const druvo_metadata_item *list) {
    if (stream == nullptr || list == nullptr) return;
    for (const druvo_metadata_item *item = list; item != nullptr; item = item->next) {
        if (item->key == nullptr || item->value == nullptr) continue;
        const std::string_view value = item->value;
        write_text(stream, item->key);
        if (value.find_first_of(":\n\"\\") == std::string_view::npos) {
            write_text(stream, ": ");
            write_text(stream, value);
            write_text(stream, "\n");
            continue;
        }
        write_text(stream, ": \"");
        for (char c : value) {
            if (c == '"' || c == '\\') std::fputc('\\', stream);
            std::fputc(c, stream);
        }
        write_text(stream, "\"\n");
    }
}

void druvo_metadata_fprint_yaml_document(FILE *stream, const druvo_metadata_item *list) {
    if (stream == nullptr) return;
    write_text(stream, "---\n");
    druvo_metadata_fprint_yaml_mapping(stream, list);
    write_text(stream, "---\n");
}

cmark_syntax_extension *create_metadata_extension(void) { return nullptr; }
void *druvo_get_metadata(void) { return nullptr; }

const char *druvo_metadata_get(const druvo_metadata_item *list, const char *key) {
    if (list == nullptr || key == nullptr || key[0] == '\0') return nullptr;
    for (const druvo_metadata_item *item = list; item != nullptr; item = item->next) {
        if (item->key != nullptr && item->key[0] != '\0' && druvo::ascii_iequals(item->key, key)) {
            return item->value;
        }
    }
    try {
        const std::string wanted = normalised_key(key);
        if (wanted.empty()) return nullptr;
        for (const druvo_metadata_item *item = list; item != nullptr; item = item->next) {
            if (item->key != nullptr && item->key[0] != '\0' &&
                normalised_key(item->key) == wanted) {
                return item->value;
            }
        }
    } catch (...) {
    }
    return nullptr;
}

void druvo_free_metadata(druvo_metadata_item *list) {
    while (list != nullptr) {
        druvo_metadata_item *next = list->next;
        std::free(list->key);
        std::free(list->value);
        std::free(list);
        list = next;
    }
}

}  // extern "C"
