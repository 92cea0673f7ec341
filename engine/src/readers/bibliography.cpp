// Bibliography files: BibTeX and CSL YAML read into one entry list, several
// files merged so that the first to define an id keeps it.
#include "readers/bibliography.h"

#include <sys/stat.h>
#include <yaml.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/c_string.h"
#include "base/file_reading.h"
#include "readers/metadata.h"
#include "pipeline/pipeline_support.h"
#include "base/unicode_services.h"

namespace {

using druvo::ascii_iequals;
using druvo::is_c_space;
using druvo::trim_c_space;

constexpr std::uint64_t kBibliographyFileLimit = 10485760;

// One work as read, before it becomes an entry; empty means absent.
struct Work {
    std::string id, type, title, author, year, container_title, publisher, volume, pages;
};

druvo_bibliography_registry *new_registry() {
    return static_cast<druvo_bibliography_registry *>(
        std::calloc(1, sizeof(druvo_bibliography_registry)));
}

// Puts the work at the front of the list; a work that cannot be copied
// whole is dropped.
void prepend(druvo_bibliography_registry &registry, const Work &work) {
    auto *entry =
        static_cast<druvo_bibliography_entry *>(std::calloc(1, sizeof(druvo_bibliography_entry)));
    if (entry == nullptr) return;
    bool complete = true;
    auto set = [&](char *&field, const std::string &value) {
        if (value.empty()) return;
        field = druvo::copy_to_c_string(value);
        if (field == nullptr) complete = false;
    };
    set(entry->id, work.id);
    set(entry->type, work.type);
    set(entry->title, work.title);
    set(entry->author, work.author);
    set(entry->year, work.year);
    set(entry->container_title, work.container_title);
    set(entry->publisher, work.publisher);
    set(entry->volume, work.volume);
    set(entry->pages, work.pages);
    if (!complete) {
        druvo_bibliography_entry_free(entry);
        return;
    }
    entry->next = registry.entries;
    registry.entries = entry;
    ++registry.count;
}

std::string leading_digits(std::string_view text) {
    std::size_t end = 0;
    while (end < text.size() && druvo::is_ascii_digit(text[end])) ++end;
    return std::string(text.substr(0, end));
}

// ---- BibTeX ------------------------------------------------------------------

const char *csl_type_for_bibtex(std::string_view type) {
    struct Mapping {
        std::string_view bibtex;
        const char *csl;
    };
    static constexpr Mapping kTypes[] = {
        {"article", "article-journal"}, {"book", "book"},
        {"inbook", "chapter"},          {"incollection", "chapter"},
        {"inproceedings", "paper-conference"}, {"phdthesis", "thesis"},
        {"mastersthesis", "thesis"},    {"techreport", "report"},
    };
    for (const Mapping &mapping : kTypes) {
        if (mapping.bibtex == type) return mapping.csl;
    }
    return "article";
}

// Stores the value when the field is one an entry keeps.
void store_bibtex_field(Work &work, std::string_view name, std::string value) {
    struct Field {
        std::string_view name;
        std::string Work::*member;
    };
    static const Field kFields[] = {
        {"title", &Work::title},         {"author", &Work::author},
        {"year", &Work::year},           {"journal", &Work::container_title},
        {"publisher", &Work::publisher}, {"volume", &Work::volume},
        {"pages", &Work::pages},
    };
    for (const Field &field : kFields) {
        if (ascii_iequals(field.name, name)) {
            work.*field.member = std::move(value);
            return;
        }
    }
}

// ---- LaTeX in BibTeX values ---------------------------------------------------

// A .bib file's values are LaTeX: they are decoded to the text they typeset
// (accents, special letters, dashes, non-breaking spaces), and protective
// braces go. Commands not known here keep their argument's text.
class LatexDecoder {
public:
    explicit LatexDecoder(std::string_view text) : text_(text) {}

    std::string run() {
        // Line breaks and runs of white space read as one space, as TeX reads them.
        std::string out = druvo::collapse_c_space(decode());
        if (combining_) out = compose(out);
        return out;
    }

private:
    // The combining mark an accent command puts on its argument, or null.
    static const char *accent_mark(std::string_view command) {
        struct Mark {
            std::string_view command;
            const char *mark;
        };
        static constexpr Mark kAccents[] = {
            {"\"", "\u0308"}, {"'", "\u0301"}, {"`", "\u0300"}, {"^", "\u0302"},
            {"~", "\u0303"},  {"=", "\u0304"}, {".", "\u0307"}, {"u", "\u0306"},
            {"v", "\u030C"},  {"H", "\u030B"}, {"c", "\u0327"}, {"k", "\u0328"},
            {"r", "\u030A"},  {"d", "\u0323"}, {"b", "\u0331"},
        };
        for (const Mark &accent : kAccents) {
            if (accent.command == command) return accent.mark;
        }
        return nullptr;
    }

    // Letters LaTeX names by command.
    static const char *named_letter(std::string_view command) {
        struct Letter {
            std::string_view command;
            const char *text;
        };
        static constexpr Letter kLetters[] = {
            {"i", "\u0131"}, {"j", "\u0237"}, {"ss", "\u00DF"}, {"o", "\u00F8"},
            {"O", "\u00D8"}, {"ae", "\u00E6"}, {"AE", "\u00C6"}, {"oe", "\u0153"},
            {"OE", "\u0152"}, {"aa", "\u00E5"}, {"AA", "\u00C5"}, {"l", "\u0142"},
            {"L", "\u0141"}, {"dh", "\u00F0"}, {"DH", "\u00D0"}, {"th", "\u00FE"},
            {"TH", "\u00DE"}, {"ldots", "\u2026"}, {"dots", "\u2026"},
            {"textendash", "\u2013"}, {"textemdash", "\u2014"},
        };
        for (const Letter &letter : kLetters) {
            if (letter.command == command) return letter.text;
        }
        return nullptr;
    }

    static bool is_letter(char c) { return druvo::is_ascii_alpha(c); }
    static bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

    // An accent waiting for the character it goes on. `depth` is the brace
    // depth of its argument: when that group closes first, it had none.
    struct Accent {
        std::string_view name;
        const char *mark;
        int depth;
    };

    // One pass without recursion: braces nest as deep as a file likes.
    std::string decode() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '{') {
                ++pos_;
                ++depth_;
            } else if (c == '}') {
                ++pos_;
                if (depth_ > 0) --depth_;
                close_empty_accents();
            } else if (c == '\\') {
                command();
            } else if (c == '$') {
                math();
            } else if (c == '~') {
                ++pos_;
                emit("\u00A0");
            } else if (text_.substr(pos_, 3) == "---") {
                pos_ += 3;
                emit("\u2014");
            } else if (text_.substr(pos_, 2) == "--") {
                pos_ += 2;
                emit("\u2013");
            } else if (text_.substr(pos_, 2) == "``") {
                pos_ += 2;
                emit("\u201C");
            } else if (text_.substr(pos_, 2) == "''") {
                pos_ += 2;
                emit("\u201D");
            } else {
                std::size_t next = pos_ + 1;
                while (next < text_.size() && is_continuation(text_[next])) ++next;
                emit(text_.substr(pos_, next - pos_));
                pos_ = next;
            }
        }
        depth_ = -1;
        close_empty_accents();
        return std::move(out_);
    }

    // Appends text; waiting accents go on its first character.
    void emit(std::string_view text) {
        if (accents_.empty() || text.empty()) {
            out_ += text;
            return;
        }
        std::size_t first = 1;
        while (first < text.size() && is_continuation(text[first])) ++first;
        std::string_view base = text.substr(0, first);
        // TeX's dotless letters stand under accents only so that the dot
        // does not collide with the accent: the reader sees an i or a j.
        if (base == "\u0131") base = "i";
        if (base == "\u0237") base = "j";
        out_ += base;
        for (auto accent = accents_.rbegin(); accent != accents_.rend(); ++accent) {
            out_ += accent->mark;
        }
        accents_.clear();
        combining_ = true;
        out_ += text.substr(first);
    }

    // An accent whose braced argument closed empty shows itself, as `\~{}`
    // writes a tilde.
    void close_empty_accents() {
        while (!accents_.empty() && accents_.back().depth > depth_) {
            const std::string_view name = accents_.back().name;
            accents_.pop_back();
            if (name.size() == 1 && !is_letter(name[0])) emit(name);
        }
    }

    // Math is kept as written, dollars and all.
    void math() {
        const std::size_t close = text_.find('$', pos_ + 1);
        const std::size_t end = close == std::string_view::npos ? pos_ + 1 : close + 1;
        emit(text_.substr(pos_, end - pos_));
        pos_ = end;
    }

    void skip_spaces() {
        while (pos_ < text_.size() && is_c_space(text_[pos_])) ++pos_;
    }

    // At a backslash: what the command typesets.
    void command() {
        ++pos_;
        if (pos_ >= text_.size()) return;
        std::size_t name_end = pos_;
        while (name_end < text_.size() && is_letter(text_[name_end])) ++name_end;
        const bool word = name_end > pos_;
        if (!word) {
            name_end = pos_ + 1;
            while (name_end < text_.size() && is_continuation(text_[name_end])) ++name_end;
        }
        const std::string_view name = text_.substr(pos_, name_end - pos_);
        pos_ = name_end;
        if (word) skip_spaces();  // a control word ends at the next non-space
        if (const char *mark = accent_mark(name)) {
            skip_spaces();
            const bool braced = pos_ < text_.size() && text_[pos_] == '{';
            accents_.push_back({name, mark, braced ? depth_ + 1 : depth_});
            return;
        }
        if (const char *letter = named_letter(name)) return emit(letter);
        if (word) return;  // other commands: their arguments follow as text
        const char c = name.front();
        if (std::string_view("&%$#_{}").find(c) != std::string_view::npos) return emit(name);
        if (c == '\\' || c == ' ' || c == ',' || c == ';') return emit(" ");
        // \- \/ and the like typeset nothing
    }

    // One precomposed character where Unicode has one.
    static std::string compose(const std::string &text) {
        return druvo::unicode::normalized(text, druvo::unicode::Form::composed);
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    std::vector<Accent> accents_;
    std::string out_;
    bool combining_ = false;
};

std::string decode_latex(std::string_view text) { return LatexDecoder(text).run(); }

class BibtexReader {
public:
    BibtexReader(std::string_view text, druvo_bibliography_registry &registry)
        : text_(text), registry_(registry) {}

    void run() {
        std::size_t at = 0;
        while ((at = text_.find('@', at)) != std::string_view::npos) at = read_entry(at + 1);
    }

private:
    static bool is_type_character(char c) {
        return !is_c_space(c) && std::string_view("{}()@,=\"#").find(c) == std::string_view::npos;
    }

    // The index of the brace closing the one at `open`, counting nesting;
    // npos when it never closes.
    std::size_t closing_brace(std::size_t open) const {
        int depth = 0;
        for (std::size_t i = open; i < text_.size(); ++i) {
            if (text_[i] == '{') ++depth;
            if (text_[i] == '}' && --depth == 0) return i;
        }
        return std::string_view::npos;
    }

    // The index of the quote closing the one at `open`; a quote inside
    // braces closes nothing.
    std::size_t closing_quote(std::size_t open) const {
        int depth = 0;
        for (std::size_t i = open + 1; i < text_.size(); ++i) {
            const char c = text_[i];
            if (c == '{') ++depth;
            if (c == '}' && depth > 0) --depth;
            if (c == '"' && depth == 0) return i;
        }
        return std::string_view::npos;
    }

    // Just past the group opened at `open`, or the end when it never closes.
    std::size_t after_group(std::size_t open) const {
        const std::size_t close = closing_brace(open);
        return close == std::string_view::npos ? text_.size() : close + 1;
    }

    // Reads a field value from `pos` up to the `,` or `}` that follows it at
    // the entry's level: braced and quoted parts lose their delimiters, parts
    // joined with `#` are concatenated, and the LaTeX is decoded. Nothing when a
    // brace or quote is never closed.
    std::optional<std::string> read_value(std::size_t &pos) const {
        std::string value;
        while (pos < text_.size()) {
            const char c = text_[pos];
            if (c == ',' || c == '}') break;
            if (is_c_space(c) || c == '#') {
                ++pos;
                continue;
            }
            if (c == '{' || c == '"') {
                const std::size_t close = c == '{' ? closing_brace(pos) : closing_quote(pos);
                if (close == std::string_view::npos) return std::nullopt;
                value.append(text_.substr(pos + 1, close - pos - 1));
                pos = close + 1;
                continue;
            }
            std::size_t end = text_.find_first_of(",}#\"{", pos);
            if (end == std::string_view::npos) end = text_.size();
            value += trim_c_space(text_.substr(pos, end - pos));
            pos = end;
        }
        return decode_latex(value);
    }

    // Reads the entry whose type starts at `start`, just after its `@`, and
    // returns where scanning goes on: after the entry's closing brace, so
    // that an `@` inside a field starts nothing.
    std::size_t read_entry(std::size_t start) {
        std::size_t open = start;
        while (open < text_.size() && is_type_character(text_[open])) ++open;
        if (open == start || open >= text_.size() || text_[open] != '{') return start;
        std::string type;
        for (char c : text_.substr(start, open - start)) type.push_back(druvo::ascii_lower(c));
        if (type == "comment" || type == "string" || type == "preamble") return after_group(open);

        std::size_t pos = open + 1;
        while (pos < text_.size() && (is_c_space(text_[pos]) || text_[pos] == ',')) ++pos;
        std::size_t key_end = text_.find_first_of(",}", pos);
        if (key_end == std::string_view::npos) key_end = text_.size();
        const std::string_view key = trim_c_space(text_.substr(pos, key_end - pos));
        if (key.empty()) return after_group(open);

        Work work;
        work.id = key;
        work.type = csl_type_for_bibtex(type);
        pos = key_end;
        while (pos < text_.size()) {
            const char c = text_[pos];
            if (c == '}') {
                ++pos;
                break;
            }
            if (c == ',' || is_c_space(c)) {
                ++pos;
                continue;
            }
            const std::size_t equals = text_.find_first_of("=,}", pos);
            if (equals == std::string_view::npos) {
                pos = text_.size();
                break;
            }
            if (text_[equals] != '=') {  // a word without a value
                pos = equals;
                continue;
            }
            const std::string_view name = trim_c_space(text_.substr(pos, equals - pos));
            pos = equals + 1;
            std::optional<std::string> value = read_value(pos);
            if (!value) {  // unbalanced: the fields end here
                pos = text_.size();
                break;
            }
            store_bibtex_field(work, name, std::move(*value));
        }
        prepend(registry_, work);
        return pos;
    }

    std::string_view text_;
    druvo_bibliography_registry &registry_;
};

// ---- CSL YAML ----------------------------------------------------------------

// The YAML document as a plain tree. Aliases stand as empty scalars (they are
// never followed, so no alias can multiply the work), and a text that stops
// parsing keeps what was read before the fault.
struct YamlNode {
    enum class Type { Scalar, Sequence, Mapping } type;
    std::string scalar;
    std::vector<std::size_t> children;  // items; keys and values alternating
};

std::vector<YamlNode> read_yaml_nodes(std::string_view text) {
    std::vector<YamlNode> nodes;
    yaml_parser_t parser;
    if (yaml_parser_initialize(&parser) == 0) return nodes;
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char *>(text.data()),
                                 text.size());
    std::vector<std::size_t> open;
    auto add = [&](YamlNode::Type type, std::string scalar) {
        nodes.push_back({type, std::move(scalar), {}});
        if (!open.empty()) nodes[open.back()].children.push_back(nodes.size() - 1);
    };
    bool done = false;
    while (!done) {
        yaml_event_t event;
        if (yaml_parser_parse(&parser, &event) == 0) break;
        switch (event.type) {
            case YAML_SCALAR_EVENT:
                add(YamlNode::Type::Scalar,
                    std::string(reinterpret_cast<const char *>(event.data.scalar.value),
                                event.data.scalar.length));
                break;
            case YAML_ALIAS_EVENT: add(YamlNode::Type::Scalar, {}); break;
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT:
                // Deep nesting makes libyaml's scanner slow and means nothing here.
                if (open.size() >= druvo::kYamlDepthLimit) {
                    done = true;
                    break;
                }
                add(event.type == YAML_SEQUENCE_START_EVENT ? YamlNode::Type::Sequence
                                                            : YamlNode::Type::Mapping,
                    {});
                open.push_back(nodes.size() - 1);
                break;
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT:
                if (!open.empty()) open.pop_back();
                break;
            case YAML_DOCUMENT_END_EVENT:
            case YAML_STREAM_END_EVENT: done = true; break;
            default: break;
        }
        yaml_event_delete(&event);
    }
    yaml_parser_delete(&parser);
    return nodes;
}

class CslReader {
public:
    CslReader(const std::vector<YamlNode> &nodes, druvo_bibliography_registry &registry)
        : nodes_(nodes), registry_(registry) {}

    // The items are the root sequence, or the `references` of a root mapping.
    void run() {
        if (nodes_.empty()) return;
        std::optional<std::size_t> items = 0;
        if (nodes_[0].type == YamlNode::Type::Mapping) items = value_of(0, "references");
        if (!items || nodes_[*items].type != YamlNode::Type::Sequence) return;
        for (std::size_t item : nodes_[*items].children) read_item(item);
    }

private:
    using Type = YamlNode::Type;

    bool is(std::size_t node, Type type) const { return nodes_[node].type == type; }

    // The scalar text of a node; empty for collections.
    std::string_view scalar(std::size_t node) const {
        return is(node, Type::Scalar) ? std::string_view(nodes_[node].scalar) : std::string_view{};
    }

    // Calls `visit(key, value)` for each pair of a mapping, in order.
    template <typename Visit>
    void for_each_pair(std::size_t mapping, Visit visit) const {
        const std::vector<std::size_t> &children = nodes_[mapping].children;
        for (std::size_t i = 0; i + 1 < children.size(); i += 2) {
            visit(scalar(children[i]), children[i + 1]);
        }
    }

    std::optional<std::size_t> value_of(std::size_t mapping, std::string_view key) const {
        std::optional<std::size_t> found;
        for_each_pair(mapping, [&](std::string_view name, std::size_t value) {
            if (!found && name == key) found = value;
        });
        return found;
    }

    // "family, given" of the first name given, from a mapping or a list of
    // them: the entry keeps one author, the one a citation names. A name
    // written whole (an institution) is its `literal`.
    std::string author(std::size_t node) const {
        std::string result;
        std::vector<std::size_t> names;
        if (is(node, Type::Mapping)) names.push_back(node);
        if (is(node, Type::Sequence)) names = nodes_[node].children;
        for (std::size_t name : names) {
            if (!is(name, Type::Mapping)) continue;
            const std::optional<std::size_t> family = value_of(name, "family");
            const std::optional<std::size_t> given = value_of(name, "given");
            const std::optional<std::size_t> literal = value_of(name, "literal");
            const std::string_view f = family ? scalar(*family) : std::string_view{};
            const std::string_view g = given ? scalar(*given) : std::string_view{};
            if (f.empty() && g.empty()) {
                if (literal && !scalar(*literal).empty()) return std::string(scalar(*literal));
                continue;
            }
            result.assign(f);
            if (!f.empty() && !g.empty()) result += ", ";
            result += g;
            return result;
        }
        return result;
    }

    // The first scalar under a node, depth first.
    std::optional<std::size_t> first_scalar(std::size_t node) const {
        if (is(node, Type::Scalar)) return node;
        for (std::size_t child : nodes_[node].children) {
            if (std::optional<std::size_t> found = first_scalar(child)) return found;
        }
        return std::nullopt;
    }

    // The year of an `issued` date: the first number of `date-parts` or the
    // digits of `year`, whichever comes first.
    std::optional<std::string> issued_year(std::size_t node) const {
        if (is(node, Type::Sequence)) {
            for (std::size_t child : nodes_[node].children) {
                if (std::optional<std::string> year = issued_year(child)) return year;
            }
        }
        std::optional<std::string> year;
        if (!is(node, Type::Mapping)) return year;
        for_each_pair(node, [&](std::string_view key, std::size_t value) {
            if (year) return;
            if (key == "date-parts") {
                const std::optional<std::size_t> first = first_scalar(value);
                if (first) year = leading_digits(scalar(*first));
            } else if (key == "year") {
                year = leading_digits(scalar(value));
            }
        });
        return year;
    }

    void read_item(std::size_t item) {
        if (!is(item, Type::Mapping)) return;
        Work work;
        for_each_pair(item, [&](std::string_view key, std::size_t value) {
            struct Field {
                std::string_view key;
                std::string Work::*member;
            };
            static const Field kScalarFields[] = {
                {"id", &Work::id},
                {"type", &Work::type},
                {"title", &Work::title},
                {"container-title", &Work::container_title},
                {"publisher", &Work::publisher},
                {"volume", &Work::volume},
                {"page", &Work::pages},
            };
            for (const Field &field : kScalarFields) {
                if (key == field.key) work.*field.member = scalar(value);
            }
            if (key == "author") {
                if (std::string name = author(value); !name.empty()) work.author = std::move(name);
            } else if (key == "issued") {
                if (std::optional<std::string> year = issued_year(value); year && !year->empty()) {
                    work.year = std::move(*year);
                }
            } else if (key == "year") {
                if (std::string year = leading_digits(scalar(value)); !year.empty()) {
                    work.year = std::move(year);
                }
            }
        });
        if (!work.id.empty()) prepend(registry_, work);
    }

    const std::vector<YamlNode> &nodes_;
    druvo_bibliography_registry &registry_;
};

// ---- Files -------------------------------------------------------------------

enum class Kind { BibTeX, CslJson, CslYaml, Unknown };

Kind kind_of(std::string_view path, std::string_view content) {
    const std::size_t dot = path.rfind('.');
    if (dot != std::string_view::npos) {
        const std::string_view extension = path.substr(dot + 1);
        for (std::string_view bibtex : {"bib", "bibtex"}) {
            if (ascii_iequals(extension, bibtex)) return Kind::BibTeX;
        }
        if (ascii_iequals(extension, "json")) return Kind::CslJson;
        for (std::string_view yaml : {"yaml", "yml"}) {
            if (ascii_iequals(extension, yaml)) return Kind::CslYaml;
        }
    }
    const auto holds = [&](std::string_view needle) {
        return content.find(needle) != std::string_view::npos;
    };
    if (holds("@") && holds("{")) return Kind::BibTeX;
    if (holds("[") && holds("\"id\"")) return Kind::CslJson;
    return Kind::Unknown;
}

druvo_bibliography_registry *parse_bibtex(std::string_view text) {
    druvo_bibliography_registry *registry = new_registry();
    if (registry != nullptr) BibtexReader(text, *registry).run();
    return registry;
}

druvo_bibliography_registry *parse_csl_yaml(std::string_view text) {
    druvo_bibliography_registry *registry = new_registry();
    if (registry == nullptr) return nullptr;
    const std::vector<YamlNode> nodes = read_yaml_nodes(text);
    CslReader(nodes, *registry).run();
    return registry;
}

// Absolute paths and paths starting with ./ or ../ are taken as given; any
// other path is relative to the base directory.
std::string resolve_path(std::string_view path, const char *base_directory) {
    if (path.starts_with("./") || path.starts_with("../")) return std::string(path);
    return druvo::join_base_directory(base_directory, path);
}

}  // namespace

namespace druvo {

std::vector<std::string> bibliography_names(std::string_view value, const char *base_directory) {
    constexpr std::string_view kSeparator = ", ";
    const std::string_view whole = trim_c_space(value);
    struct stat info {};
    if (whole.find(kSeparator) == std::string_view::npos ||
        (::stat(join_base_directory(base_directory, whole).c_str(), &info) == 0 &&
         S_ISREG(info.st_mode))) {
        if (whole.empty()) return {};
        return {std::string(whole)};
    }
    std::vector<std::string> names;
    for (std::size_t start = 0; start <= whole.size();) {
        std::size_t end = whole.find(kSeparator, start);
        if (end == std::string_view::npos) end = whole.size();
        const std::string_view name = trim_c_space(whole.substr(start, end - start));
        if (!name.empty()) names.emplace_back(name);
        start = end + kSeparator.size();
    }
    return names;
}

void warn_unreadable_bibliography(std::string_view name) {
    std::fprintf(stderr, "Warning: could not read bibliography file: %.*s\n",
                 static_cast<int>(name.size()), name.data());
}

void warn_bibliography_outside_folder(std::string_view name) {
    std::fprintf(stderr, "Warning: bibliography file outside the document's folder: %.*s\n",
                 static_cast<int>(name.size()), name.data());
}

}  // namespace druvo

extern "C" {

druvo_bibliography_registry *druvo_parse_bibtex(const char *text) {
    return text == nullptr ? nullptr : parse_bibtex(text);
}

druvo_bibliography_registry *druvo_parse_csl_yaml(const char *text) {
    return text == nullptr ? nullptr : parse_csl_yaml(text);
}

druvo_bibliography_registry *druvo_parse_csl_json(const char *text) {
    return text == nullptr ? nullptr : new_registry();
}

druvo_bibliography_registry *druvo_load_bibliography_file(const char *path) {
    if (path == nullptr) return nullptr;
    const std::optional<std::string> content =
        druvo::read_regular_file(path, kBibliographyFileLimit);
    if (!content) return nullptr;
    switch (kind_of(path, *content)) {
        case Kind::BibTeX: return parse_bibtex(*content);
        case Kind::CslYaml: return parse_csl_yaml(*content);
        case Kind::CslJson: return new_registry();
        case Kind::Unknown: break;
    }
    return nullptr;
}

druvo_bibliography_registry *druvo_load_bibliography(const char **paths,
                                                     const char *base_directory) {
    if (paths == nullptr) return nullptr;
    druvo_bibliography_registry *registry = new_registry();
    if (registry == nullptr) return nullptr;
    for (const char **path = paths; *path != nullptr; ++path) {
        const std::string resolved = resolve_path(*path, base_directory);
        druvo_bibliography_registry *loaded = druvo_load_bibliography_file(resolved.c_str());
        if (loaded == nullptr) druvo::warn_unreadable_bibliography(*path);
        druvo::merge_bibliography(*registry, loaded);
    }
    return registry;
}

void druvo_bibliography_entry_free(druvo_bibliography_entry *entry) {
    if (entry == nullptr) return;
    for (char *field : {entry->id, entry->type, entry->title, entry->author, entry->year,
                        entry->container_title, entry->publisher, entry->volume, entry->pages}) {
        std::free(field);
    }
    std::free(entry);
}

void druvo_free_bibliography_registry(druvo_bibliography_registry *registry) {
    if (registry == nullptr) return;
    druvo_bibliography_entry *entry = registry->entries;
    while (entry != nullptr) {
        druvo_bibliography_entry *next = entry->next;
        druvo_bibliography_entry_free(entry);
        entry = next;
    }
    std::free(registry);
}

}  // extern "C"
