// File includes: `{{file}}`, `![[file]]`, `/file` lines and `<<[file]`,
// `<<(file)`, `<<{file}` lines pull other files into the text before it is
// parsed, recursively; CSV and TSV files become tables.
#include "passes/source/includes.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/c_string.h"
#include "base/file_reading.h"
#include "readers/metadata.h"
#include "passes/source/metadata_variables.h"
#include "base/skip_regions.h"
#include "base/text_edit.h"
#include "writers/writers_plugins.h"

namespace {

using druvo::is_c_space;
using druvo::trim_c_space;

constexpr std::size_t kNameLimit = 1023;
constexpr std::size_t kIncludeFileLimit = 10485760;
constexpr int kMaxDepth = 10;
// What includes may add to a document, all levels together: ten times the
// document, and at least 1 MiB, the room the include pass's output has for a
// short document. A file that includes itself on every line fills whatever
// is allowed with copies of itself, and each megabyte of those costs the
// parser and the renderer a good part of a second.
constexpr std::size_t kIncludeGrowthFactor = 10;
constexpr std::size_t kIncludeGrowthFloor = 1048576;
// Brace patterns may expand to at most this many alternatives.
constexpr std::size_t kMaxBraceAlternatives = 256;
// Directory entries one wildcard may read, all levels and alternatives
// together: a few large folders' worth, so that `*/*.md` over a book's
// chapters works, while a pattern of many wildcard levels stays a fraction
// of a second instead of a walk of the whole tree below the base.
constexpr std::size_t kMaxWildcardEntries = 10000;
// Follows "<<[path]" for an include written as a Quarto shortcode.
constexpr std::string_view kShortcodeMark = "<!--druvo-shortcode-include-->";

enum class Kind { Image, Csv, Tsv, Html, Markdown, Code, Other };

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char &c : out) c = druvo::ascii_lower(c);
    return out;
}

// The extension after the last dot of the last path component; empty when
// there is none.
std::string_view extension_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return {};
    }
    return path.substr(dot + 1);
}

bool has_extension(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    return dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash);
}

Kind kind_of(std::string_view path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return Kind::Other;
    const std::string ext = lowered(path.substr(dot + 1));
    for (const char *image : {"jpg", "jpeg", "png", "gif", "webp", "svg"}) {
        if (ext == image) return Kind::Image;
    }
    if (ext == "csv") return Kind::Csv;
    if (ext == "tsv") return Kind::Tsv;
    if (ext == "html" || ext == "htm") return Kind::Html;
    if (ext == "md" || ext == "markdown" || ext == "mmd") return Kind::Markdown;
    for (const char *code : {"c", "h", "cpp", "py", "js", "java", "swift", "go", "rs", "sh"}) {
        if (ext == code) return Kind::Code;
    }
    return Kind::Other;
}

bool no_base(const char *base) { return druvo::is_empty(base); }

std::string join_path(std::string_view path, const char *base) {
    if ((!path.empty() && path.front() == '/') || no_base(base)) return std::string(path);
    std::string joined(base);
    joined.push_back('/');
    joined.append(path);
    return joined;
}

std::string directory_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool exists(const std::string &path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// A regular file that can be opened for reading, without reading it.
bool readable_regular_file(const std::string &path) {
    return druvo::is_readable_regular_file(path.c_str(), kIncludeFileLimit);
}

// Brace patterns expanded into their alternatives ("{a,b}.md" gives "a.md"
// and "b.md", nested groups too); a brace without its partner stays as
// written. Nothing when there would be more than kMaxBraceAlternatives.
std::optional<std::vector<std::string>> expand_braces(const std::string &pattern) {
    std::size_t open = std::string::npos;
    std::size_t close = std::string::npos;
    std::vector<std::size_t> commas;  // top-level commas of the first group
    int depth = 0;
    for (std::size_t i = 0; i < pattern.size() && close == std::string::npos; ++i) {
        const char c = pattern[i];
        if (c == '\\') {
            ++i;
        } else if (c == '{') {
            if (depth++ == 0) open = i;
        } else if (c == ',' && depth == 1) {
            commas.push_back(i);
        } else if (c == '}' && depth > 0 && --depth == 0) {
            close = i;
        }
    }
    if (close == std::string::npos) return std::vector<std::string>{pattern};
    const std::string head = pattern.substr(0, open);
    const std::string tail = pattern.substr(close + 1);
    commas.push_back(close);
    std::vector<std::string> out;
    std::size_t from = open + 1;
    for (const std::size_t comma : commas) {
        const std::string choice = head + pattern.substr(from, comma - from) + tail;
        from = comma + 1;
        std::optional<std::vector<std::string>> expanded = expand_braces(choice);
        if (!expanded || out.size() + expanded->size() > kMaxBraceAlternatives) return std::nullopt;
        out.insert(out.end(), expanded->begin(), expanded->end());
    }
    return out;
}

bool is_pattern_component(std::string_view component) {
    return component.find_first_of("*?[\\") != std::string_view::npos;
}

// Matches a relative pattern inside one folder and its subfolders, like the
// shell's glob but never above the folder: a ".." component matches nothing
// and "." and ".." entries are never candidates. Every directory opened and
// every entry read is charged to `entries_left`, so a pattern of many
// wildcard levels costs at most that much however big the disk is.
class FolderGlob {
public:
    explicit FolderGlob(std::size_t entry_cap) : entries_left_(entry_cap) {}

    // The matches of `pattern` (relative to `folder`), as relative paths.
    std::vector<std::string> matches(const std::string &folder, std::string_view pattern) {
        std::vector<std::string> components;
        for (std::size_t pos = 0; pos <= pattern.size();) {
            std::size_t slash = pattern.find('/', pos);
            if (slash == std::string_view::npos) slash = pattern.size();
            const std::string_view component = pattern.substr(pos, slash - pos);
            if (component == "..") return {};
            if (!component.empty()) components.emplace_back(component);
            pos = slash + 1;
        }
        std::vector<std::string> found;
        if (!components.empty()) walk(folder, "", components, 0, found);
        std::sort(found.begin(), found.end());
        return found;
    }

private:
    void walk(const std::string &folder, const std::string &relative,
              const std::vector<std::string> &components, std::size_t index,
              std::vector<std::string> &found) {
        const std::string prefix = relative.empty() ? relative : relative + "/";
        if (index == components.size()) {
            if (exists(folder + "/" + relative)) found.push_back(relative);
            return;
        }
        const std::string &component = components[index];
        if (!is_pattern_component(component)) {
            walk(folder, prefix + component, components, index + 1, found);
            return;
        }
        for (const std::string &name : entries_matching(folder + "/" + relative, component)) {
            walk(folder, prefix + name, components, index + 1, found);
        }
    }

    std::vector<std::string> entries_matching(const std::string &directory,
                                              const std::string &component) {
        std::vector<std::string> names;
        if (entries_left_ == 0) return names;
        --entries_left_;
        DIR *listing = ::opendir(directory.c_str());
        if (listing == nullptr) return names;
        while (const dirent *entry = ::readdir(listing)) {
            if (entries_left_ == 0) break;
            --entries_left_;
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            if (::fnmatch(component.c_str(), entry->d_name, FNM_PERIOD) == 0) {
                names.emplace_back(name);
            }
        }
        ::closedir(listing);
        std::sort(names.begin(), names.end());
        return names;
    }

    std::size_t entries_left_;
};

std::optional<std::string> resolve_wildcard(std::string_view path, const char *base) {
    if (path.size() >= 2 && path.substr(path.size() - 2) == ".*") {
        const std::string_view stem = path.substr(0, path.size() - 2);
        if (stem.size() >= 1024) return std::nullopt;
        for (const char *ext : {".html", ".md", ".txt", ".tex"}) {
            std::string candidate = join_path(std::string(stem) + ext, base);
            if (exists(candidate)) return candidate;
        }
        return std::nullopt;
    }
    if (path.find_first_of("*?[{") == std::string_view::npos) return join_path(path, base);
    // Patterns match inside the base folder only: an absolute one would
    // search the whole disk.
    if (path.front() == '/') return std::nullopt;
    std::vector<std::string> alternatives{std::string(path)};
    if (path.find_first_of("{}") != std::string_view::npos) {
        std::optional<std::vector<std::string>> expanded = expand_braces(std::string(path));
        if (!expanded) return std::nullopt;
        alternatives = std::move(*expanded);
    }
    const std::string folder = no_base(base) ? std::string(".") : std::string(base);
    FolderGlob glob(kMaxWildcardEntries);
    for (const std::string &alternative : alternatives) {
        if (alternative.empty() || alternative.front() == '/') continue;
        const std::vector<std::string> found = glob.matches(folder, alternative);
        if (!found.empty()) return join_path(found.front(), base);
    }
    return std::nullopt;
}

std::string decode_percent(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && druvo::is_hex_digit(text[i + 1]) &&
            druvo::is_hex_digit(text[i + 2])) {
            auto hex = [](char c) {
                return druvo::is_ascii_digit(c) ? c - '0' : druvo::ascii_lower(c) - 'a' + 10;
            };
            out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// "{X}" or "{delimiter=X}" (X one character or "\t"): the delimiter.
std::optional<char> delimiter_spec(std::string_view spec) {
    if (spec.size() < 3 || spec.front() != '{' || spec.back() != '}') return std::nullopt;
    std::string_view inner = spec.substr(1, spec.size() - 2);
    if (inner.size() > 9 && druvo::ascii_iequals(inner.substr(0, 9), "delimiter")) {
        std::string_view rest = trim_c_space(inner.substr(9));
        if (rest.empty() || rest.front() != '=') return std::nullopt;
        inner = trim_c_space(rest.substr(1));
    }
    if (inner == "\\t") return '\t';
    if (inner.size() == 1) return inner.front();
    return std::nullopt;
}

// Cuts a delimiter spec off the end of a file name.
std::optional<char> cut_delimiter_spec(std::string &name) {
    if (name.empty() || name.back() != '}') return std::nullopt;
    const std::size_t open = name.rfind('{');
    if (open == std::string::npos) return std::nullopt;
    const std::optional<char> delimiter = delimiter_spec(std::string_view(name).substr(open));
    if (delimiter) name.erase(open);
    return delimiter;
}

// Cuts "#SECTION" off a file name; the section without leading white space.
std::string cut_section(std::string &name) {
    const std::size_t hash = name.find('#');
    if (hash == std::string::npos) return {};
    std::string section = name.substr(hash + 1);
    name.erase(hash);
    std::size_t skip = 0;
    while (skip < section.size() && is_c_space(section[skip])) ++skip;
    return section.substr(skip);
}

// ---- Sections ------------------------------------------------------------------

std::string normalised_heading(std::string_view text) {
    std::string out = druvo::collapse_c_space(text);
    for (char &c : out) c = druvo::ascii_lower(c);
    return out;
}

struct TextLine {
    std::size_t start;
    std::string_view text;  // without the newline
};

std::vector<TextLine> lines_of(std::string_view text) {
    std::vector<TextLine> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back({pos, text.substr(pos, end - pos)});
        pos = end + 1;
    }
    return lines;
}

std::size_t leading_spaces(std::string_view line) {
    std::size_t n = 0;
    while (n < line.size() && line[n] == ' ') ++n;
    return n;
}

// An ATX heading: its level and text.
std::optional<std::pair<int, std::string_view>> atx_heading(std::string_view line) {
    std::size_t pos = leading_spaces(line);
    if (pos > 3) return std::nullopt;
    std::size_t hashes = 0;
    while (pos + hashes < line.size() && line[pos + hashes] == '#') ++hashes;
    if (hashes < 1 || hashes > 6) return std::nullopt;
    pos += hashes;
    if (pos < line.size() && !is_c_space(line[pos])) return std::nullopt;
    std::string_view text = trim_c_space(line.substr(pos));
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == '#') --end;
    if (end == 0) {
        text = {};
    } else if (end < text.size() && is_c_space(text[end - 1])) {
        text = trim_c_space(text.substr(0, end));
    }
    return std::make_pair(static_cast<int>(hashes), text);
}

// A setext underline: level 1 for '=', 2 for '-'.
int setext_level(std::string_view line) {
    std::size_t pos = leading_spaces(line);
    if (pos > 3 || pos >= line.size()) return 0;
    const char mark = line[pos];
    if (mark != '=' && mark != '-') return 0;
    bool seen = false;
    for (; pos < line.size(); ++pos) {
        if (line[pos] == mark) {
            seen = true;
        } else if (line[pos] != ' ' && line[pos] != '\r') {
            return 0;
        }
    }
    return seen ? (mark == '=' ? 1 : 2) : 0;
}

bool is_fence_line(std::string_view line, char &mark, std::size_t &run) {
    const std::size_t pos = leading_spaces(line);
    if (pos > 3 || pos >= line.size() || (line[pos] != '`' && line[pos] != '~')) return false;
    mark = line[pos];
    run = 0;
    while (pos + run < line.size() && line[pos + run] == mark) ++run;
    return run >= 3;
}

// The heading named `section` through the line before the next heading of
// the same or a higher level; the whole text when no heading matches.
std::string select_section(std::string_view text, std::string_view section) {
    if (section.empty()) return std::string(text);
    const std::string wanted = normalised_heading(section);
    const std::vector<TextLine> lines = lines_of(text);
    struct Heading {
        std::size_t start;
        int level;
        std::string_view text;
    };
    std::vector<Heading> headings;
    char fence_mark = 0;
    std::size_t fence_run = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i].text;
        char mark = 0;
        std::size_t run = 0;
        if (is_fence_line(line, mark, run)) {
            if (fence_mark == 0) {
                fence_mark = mark;
                fence_run = run;
            } else if (mark == fence_mark && run >= fence_run) {
                fence_mark = 0;
            }
            continue;
        }
        if (fence_mark != 0) continue;
        if (auto atx = atx_heading(line)) {
            headings.push_back({lines[i].start, atx->first, atx->second});
            continue;
        }
        if (i + 1 < lines.size() && !trim_c_space(line).empty()) {
            if (const int level = setext_level(lines[i + 1].text)) {
                headings.push_back({lines[i].start, level, trim_c_space(line)});
                ++i;
            }
        }
    }
    for (std::size_t h = 0; h < headings.size(); ++h) {
        if (normalised_heading(headings[h].text) != wanted) continue;
        std::size_t end = text.size();
        for (std::size_t next = h + 1; next < headings.size(); ++next) {
            if (headings[next].level <= headings[h].level) {
                end = headings[next].start;
                break;
            }
        }
        return std::string(text.substr(headings[h].start, end - headings[h].start));
    }
    return std::string(text);
}

// ---- Options ([2,5], [/START/,/END/], [prefix="> "]) ----------------------------

struct IncludeOptions {
    long first_line = 0;  // 0: no line range
    long last_line = 0;   // 0: to the end
    std::optional<std::string> start_pattern;
    std::optional<std::string> end_pattern;
    std::optional<std::string> prefix;
};

bool read_prefix(std::string_view text, IncludeOptions &options) {
    text = trim_c_space(text);
    if (!text.starts_with("prefix=")) return false;
    text.remove_prefix(7);
    if (text.empty() || text.front() != '"') return false;
    const std::size_t close = text.find('"', 1);
    if (close == std::string_view::npos) return false;
    if (!trim_c_space(text.substr(close + 1)).empty()) return false;
    options.prefix = std::string(text.substr(1, close - 1));
    return true;
}

std::optional<long> leading_number(std::string_view text, std::size_t &pos) {
    const std::size_t start = pos;
    long value = 0;
    while (pos < text.size() && druvo::is_ascii_digit(text[pos])) {
        if (value < 100000000) value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    if (pos == start) return std::nullopt;
    return value;
}

// Nothing when the bracket is not an option list.
std::optional<IncludeOptions> parse_options(std::string_view bracket) {
    IncludeOptions options;
    std::string_view text = trim_c_space(bracket);
    if (text.starts_with("prefix=")) {
        if (!read_prefix(text, options)) return std::nullopt;
        return options;
    }
    std::size_t pos = 0;
    if (!text.empty() && text.front() == '/') {
        const std::size_t close = text.find('/', 1);
        if (close == std::string_view::npos) return std::nullopt;
        options.start_pattern = std::string(text.substr(1, close - 1));
        pos = close + 1;
        while (pos < text.size() && (text[pos] == ',' || is_c_space(text[pos]))) ++pos;
        if (pos < text.size() && text[pos] == '/') {
            const std::size_t end_close = text.find('/', pos + 1);
            if (end_close == std::string_view::npos) return std::nullopt;
            options.end_pattern = std::string(text.substr(pos + 1, end_close - pos - 1));
            pos = end_close + 1;
        }
    } else if (!text.empty() && druvo::is_ascii_digit(text.front())) {
        const long first = *leading_number(text, pos);
        long last = first;
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
        if (pos < text.size() && text[pos] == ',') {
            ++pos;
            while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
            const std::optional<long> second = leading_number(text, pos);
            last = second && *second >= first ? *second : 0;
        }
        if (first >= 1) {
            options.first_line = first;
            options.last_line = last;
        }
    } else {
        return std::nullopt;
    }
    while (pos < text.size() && is_c_space(text[pos])) ++pos;
    if (pos == text.size()) return options;
    if (text[pos] != ';' || !read_prefix(text.substr(pos + 1), options)) return std::nullopt;
    return options;
}

// What one call may add to its text through includes, shared by every
// nested call: every byte read from an included file counts, and so does
// every byte that options or table conversion add. A file that includes
// itself many times therefore cannot grow the text (or the time spent)
// without bound. Nested results are made of counted bytes and are not
// counted again.
struct Budget {
    explicit Budget(std::size_t text_size)
        : limit(std::max(text_size * kIncludeGrowthFactor, kIncludeGrowthFloor)),
          remaining(limit) {}

    std::size_t limit;
    std::size_t remaining;
    // Once something did not fit, no further include is attempted, and the
    // place where that happened says so once.
    bool cut = false;
    bool cut_shown = false;

    void refuse() {
        remaining = 0;
        cut = true;
    }
    bool take(std::size_t amount) {
        if (amount > remaining) {
            refuse();
            return false;
        }
        remaining -= amount;
        return true;
    }
    // Counts what `after` adds to `before`.
    bool take_growth(std::size_t before, std::size_t after) {
        return after <= before || take(after - before);
    }
};

// The lines the options select, each with the prefix; nothing when the
// result would exceed the budget.
std::optional<std::string> apply_options(std::string_view text, const IncludeOptions &options,
                                         Budget &budget) {
    std::vector<std::string_view> lines;
    for (const TextLine &line : lines_of(text)) lines.push_back(line.text);
    const std::string prefix = options.prefix.value_or(std::string());
    std::string out;
    auto add_line = [&](std::string_view line, bool with_prefix) {
        if (with_prefix) out += prefix;
        out += line;
        out.push_back('\n');
        if (out.size() <= text.size() + budget.remaining) return true;
        budget.refuse();
        return false;
    };

    std::optional<druvo::PosixRegex> start_regex, end_regex;
    if (options.start_pattern) start_regex.emplace(*options.start_pattern);
    if (options.end_pattern) end_regex.emplace(*options.end_pattern);
    const bool start_ok = start_regex && start_regex->compiled();
    const bool end_ok = end_regex && end_regex->compiled();

    if (options.first_line > 0) {
        const auto first = static_cast<std::size_t>(options.first_line);
        const std::size_t last =
            options.last_line > 0 ? static_cast<std::size_t>(options.last_line) : lines.size();
        for (std::size_t n = first; n <= last && n <= lines.size(); ++n) {
            if (!add_line(lines[n - 1], true)) return std::nullopt;
        }
        return out;
    }
    if (start_ok || end_ok) {
        auto matches = [](const druvo::PosixRegex &regex, std::string_view line) {
            regmatch_t match{};
            return regex.search(std::string(line).c_str(), match);
        };
        std::size_t from = 0;
        if (start_ok) {
            while (from < lines.size() && !matches(*start_regex, lines[from])) ++from;
            if (from == lines.size()) return std::string();
        }
        for (std::size_t n = from; n < lines.size(); ++n) {
            if (end_ok && n > from && matches(*end_regex, lines[n])) break;
            if (!add_line(lines[n], true)) return std::nullopt;
        }
        return out;
    }
    if (prefix.empty()) return std::string(text);
    // Only a prefix: before every line that is not empty, newlines as they were.
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        const bool newline = end != std::string_view::npos;
        if (!newline) end = text.size();
        if (end > pos) out += prefix;
        out.append(text, pos, end - pos);
        if (newline) out.push_back('\n');
        if (out.size() > text.size() + budget.remaining) {
            budget.refuse();
            return std::nullopt;
        }
        pos = end + 1;
    }
    return out;
}

// ---- CSV ----------------------------------------------------------------------------

std::vector<std::string_view> split_cells(std::string_view row, char delimiter) {
    std::vector<std::string_view> cells;
    if (row.empty()) return cells;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t next = row.find(delimiter, pos);
        if (next == std::string_view::npos) {
            cells.push_back(row.substr(pos));
            break;
        }
        cells.push_back(row.substr(pos, next - pos));
        pos = next + 1;
    }
    return cells;
}

enum class Align { Plain, Left, Right, Center };

// The second row as alignments, when every cell is one.
std::optional<std::vector<Align>> alignment_row(const std::vector<std::string_view> &cells) {
    std::vector<Align> words, marks;
    bool all_words = true, all_marks = true;
    for (std::string_view cell : cells) {
        const std::string_view trimmed = trim_c_space(cell);
        const std::string word = lowered(trimmed);
        if (all_words && !word.empty() && word.size() <= 15 &&
            (word == "left" || word == "right" || word == "center" || word == "auto")) {
            words.push_back(word == "left"     ? Align::Left
                            : word == "right"  ? Align::Right
                            : word == "center" ? Align::Center
                                               : Align::Plain);
        } else {
            all_words = false;
        }
        const bool only_marks = !trimmed.empty() &&
                                trimmed.find_first_not_of(":-") == std::string_view::npos &&
                                trimmed.find('-') != std::string_view::npos;
        if (all_marks && only_marks) {
            const bool left = trimmed.front() == ':';
            const bool right = trimmed.back() == ':';
            marks.push_back(left && right ? Align::Center
                            : left        ? Align::Left
                            : right       ? Align::Right
                                          : Align::Plain);
        } else {
            all_marks = false;
        }
    }
    if (all_words) return words;
    if (all_marks) return marks;
    return std::nullopt;
}

std::optional<std::string> csv_to_table(std::string_view text, bool tsv, char delimiter) {
    if (delimiter == 0) delimiter = tsv ? '\t' : ',';
    std::vector<std::string_view> rows;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view row = text.substr(pos, end - pos);
        if (!row.empty() && row.back() == '\r') row.remove_suffix(1);  // CRLF files
        rows.push_back(row);
        pos = end + 1;
    }
    if (rows.empty()) return std::nullopt;
    const std::vector<std::string_view> header = split_cells(rows[0], delimiter);
    const std::size_t columns = header.size();
    if (columns == 0) return std::nullopt;

    std::vector<Align> aligns(columns, Align::Plain);
    std::size_t first_data = 1;
    if (rows.size() >= 2) {
        const std::vector<std::string_view> second = split_cells(rows[1], delimiter);
        if (second.size() == columns) {
            if (auto parsed = alignment_row(second)) {
                aligns = *parsed;
                first_data = 2;
            }
        }
    }
    std::string out;
    auto write_row = [&](const std::vector<std::string_view> &cells) {
        out.push_back('|');
        for (std::size_t c = 0; c < columns; ++c) {
            out.push_back(' ');
            if (c < cells.size()) out += cells[c];
            out += " |";
        }
        out.push_back('\n');
    };
    write_row(header);
    out.push_back('|');
    for (Align align : aligns) {
        switch (align) {
            case Align::Left: out += " :--- |"; break;
            case Align::Right: out += " ---: |"; break;
            case Align::Center: out += " :---: |"; break;
            case Align::Plain: out += " --- |"; break;
        }
    }
    out.push_back('\n');
    for (std::size_t r = first_data; r < rows.size(); ++r) {
        write_row(split_cells(rows[r], delimiter));
    }
    return out;
}

// ---- Code listings ---------------------------------------------------------------------

// A fence longer than any backtick run in the listing, so that it cannot be
// closed from inside.
std::string fence_for(std::string_view content) {
    std::size_t longest = 0, run = 0;
    for (char c : content) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return std::string(std::max<std::size_t>(3, longest + 1), '`');
}

std::string code_block(std::string_view language, std::string_view content) {
    const std::string fence = fence_for(content);
    std::string out = "\n" + fence;
    out += language;
    out.push_back('\n');
    out += content;
    out += "\n" + fence + "\n";
    return out;
}

std::string language_for(std::string_view name) {
    const std::string_view ext = extension_of(name);
    const std::string key = lowered(ext);
    if (key == "h" || key == "c") return "c";
    if (key == "cc" || key == "cpp") return "cpp";
    if (key == "rb") return "ruby";
    if (key == "sh") return "bash";
    if (key == "js") return "javascript";
    if (key == "py") return "python";
    return std::string(ext);
}

// ---- The scan ------------------------------------------------------------------------------

struct Context {
    Budget budget;
    const char *wikilink_extension;
    druvo_plugin_manager *plugins;
    const druvo_options *options;
};

std::string process(std::string_view text, const char *base_directory,
                    const druvo_metadata_item *metadata, int depth, Context &context);

// The base directory after the metadata's `transclude base`.
std::optional<std::string> effective_base(const char *base, const druvo_metadata_item *metadata) {
    const char *transclude = druvo_metadata_get(metadata, "transclude base");
    if (transclude == nullptr) {
        if (base == nullptr) return std::nullopt;
        return std::string(base);
    }
    std::string_view value = transclude;
    if (value == "." || value == "./") return no_base(base) ? std::string(".") : std::string(base);
    if (value.starts_with("/")) return std::string(value);
    // "./sub" names the folder sub of the base, like "sub".
    if (value.starts_with("./")) value.remove_prefix(2);
    if (no_base(base)) return std::string(value);
    return std::string(base) + "/" + std::string(value);
}

std::optional<std::string> read_include(const std::string &path, Budget &budget) {
    if (path.empty() || path.size() > kNameLimit || budget.cut) return std::nullopt;
    std::optional<std::string> content = druvo::read_regular_file(path.c_str(), kIncludeFileLimit);
    if (!content || !budget.take(content->size())) return std::nullopt;
    return content;
}

std::string run_pre_parse_plugins(std::string text, Kind kind, Context &context) {
    if ((kind != Kind::Markdown && kind != Kind::Other) || context.plugins == nullptr ||
        context.options == nullptr) {
        return text;
    }
    druvo::CString result(druvo_plugins_run_text_phase(
        context.plugins, DRUVO_PLUGIN_PHASE_PRE_PARSE, text.c_str(), context.options));
    if (result) return std::string(result.get());
    return text;
}

// Included Markdown: its own metadata block is cut off and steers the
// includes inside it; they resolve against the included file's folder.
std::string include_markdown(const std::string &text, const std::string &path, int depth,
                             Context &context) {
    druvo::CString buffer(druvo::copy_to_c_string(text));
    if (!buffer) return {};
    char *cursor = buffer.get();
    druvo::MetadataList own(druvo_extract_metadata(&cursor));
    const std::string folder = directory_of(path);
    return process(own ? std::string_view(cursor) : std::string_view(text), folder.c_str(),
                   own.get(), depth + 1, context);
}

class Scanner {
public:
    Scanner(std::string_view text, std::optional<std::string> base, int depth, Context &context)
        : text_(text), base_(std::move(base)), depth_(depth), context_(context) {}

    // The text with its includes done; nothing when none is.
    druvo::PassResult run(const std::vector<std::pair<std::size_t, std::size_t>> &fences);

private:
    const char *base() const { return base_ ? base_->c_str() : nullptr; }
    bool at_line_start(std::size_t pos) const { return pos == 0 || text_[pos - 1] == '\n'; }
    std::size_t line_end(std::size_t pos) const {
        const std::size_t end = text_.find('\n', pos);
        return end == std::string_view::npos ? text_.size() : end;
    }

    // Each handler returns where the scan goes on, having written the
    // replacement, or nothing to leave the text as it is.
    std::optional<std::size_t> wiki_embed(std::size_t pos);
    std::optional<std::size_t> slash_line(std::size_t pos);
    std::optional<std::size_t> transclusion(std::size_t pos);
    std::optional<std::size_t> marked_include(std::size_t pos);

    std::optional<std::string> kind_content(const std::string &path, const std::string &name,
                                            const std::string &section, char delimiter);
    // What replaces the construct the handler at work has read.
    void emit(std::string_view piece) { replacement_ += piece; }
    // The selected text with the options applied; nothing when that does
    // not fit the budget.
    std::optional<std::string> with_options(std::string selected,
                                            const std::optional<IncludeOptions> &options) {
        if (!options) return selected;
        std::optional<std::string> applied = apply_options(selected, *options, context_.budget);
        if (!applied || !context_.budget.take_growth(selected.size(), applied->size())) {
            return std::nullopt;
        }
        return applied;
    }
    std::optional<std::string> table(std::string_view data, Kind kind, char delimiter) {
        std::string converted =
            csv_to_table(data, kind == Kind::Tsv, delimiter).value_or(std::string());
        if (!context_.budget.take_growth(data.size(), converted.size())) return std::nullopt;
        return converted;
    }
    std::optional<std::string> plugins(std::string text, Kind kind) {
        const std::size_t before = text.size();
        std::string after = run_pre_parse_plugins(std::move(text), kind, context_);
        if (!context_.budget.take_growth(before, after.size())) return std::nullopt;
        return after;
    }
    // An option bracket right at `pos`; `end` is where it stops.
    std::optional<IncludeOptions> options_at(std::size_t pos, std::size_t &end) const;

    std::string_view text_;
    std::optional<std::string> base_;
    int depth_;
    Context &context_;
    druvo::TextEdit edit_{text_};
    std::string replacement_;
};

std::optional<IncludeOptions> Scanner::options_at(std::size_t pos, std::size_t &end) const {
    if (pos >= text_.size() || text_[pos] != '[') return std::nullopt;
    const std::size_t close = text_.find(']', pos + 1);
    if (close == std::string_view::npos || close == pos + 1 || close - pos - 1 > kNameLimit) {
        return std::nullopt;
    }
    const std::string_view inner = text_.substr(pos + 1, close - pos - 1);
    if (inner.find('\n') != std::string_view::npos) return std::nullopt;
    std::optional<IncludeOptions> options = parse_options(inner);
    if (options) end = close + 1;
    return options;
}

// What `![[...]]` and `/file` lines insert for a file by its kind.
std::optional<std::string> Scanner::kind_content(const std::string &path, const std::string &name,
                                                 const std::string &section, char delimiter) {
    const Kind kind = kind_of(path);
    if (kind == Kind::Image) {
        if (!readable_regular_file(path)) return std::nullopt;
        return "![](" + name + ")\n";
    }
    std::optional<std::string> content = read_include(path, context_.budget);
    if (!content) return std::nullopt;
    if (kind == Kind::Csv || kind == Kind::Tsv) return table(*content, kind, delimiter);
    if (kind == Kind::Code) return code_block(extension_of(name), *content);
    return include_markdown(select_section(*content, section), path, depth_, context_);
}

std::optional<std::size_t> Scanner::wiki_embed(std::size_t pos) {
    // Names are at most kNameLimit long: the search for "]]" stops there, so
    // that many unclosed "![[" cannot each read the rest of the text.
    const std::size_t window = std::min(text_.size(), pos + 3 + kNameLimit + 2);
    const std::size_t close = text_.substr(0, window).find("]]", pos + 3);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view raw = text_.substr(pos + 3, close - pos - 3);
    if (raw.empty() || raw.size() > kNameLimit || raw.find('\n') != std::string_view::npos) {
        return std::nullopt;
    }
    raw = raw.substr(0, raw.find('|'));
    std::string name = decode_percent(raw);
    const std::string section = cut_section(name);
    if (name.empty()) return std::nullopt;
    const bool had_extension = has_extension(name);
    std::string completed = name;
    std::string ext = "md";
    if (!had_extension) {
        std::string_view wanted = druvo::view_or_empty(context_.wikilink_extension);
        while (!wanted.empty() && wanted.front() == '.') wanted.remove_prefix(1);
        if (!wanted.empty()) ext = std::string(wanted);
        completed += "." + ext;
    }
    auto resolve = [&](const std::string &candidate) {
        return resolve_wildcard(candidate, base()).value_or(join_path(candidate, base()));
    };
    std::string path = resolve(completed);
    if (!exists(path) && !had_extension && ext != "md") {
        completed = name + ".md";
        path = resolve(completed);
    }
    std::optional<std::string> content = kind_content(path, completed, section, 0);
    if (!content) return std::nullopt;
    emit(*content);
    return close + 2;
}

std::optional<std::size_t> Scanner::slash_line(std::size_t pos) {
    const std::size_t end = line_end(pos);
    std::string_view rest = trim_c_space(text_.substr(pos + 1, end - pos - 1));
    if (rest.empty() || rest.size() > kNameLimit) return std::nullopt;
    std::string name(rest);
    const std::optional<char> delimiter = cut_delimiter_spec(name);
    name = decode_percent(name);
    const std::string section = cut_section(name);
    if (name.empty()) return std::nullopt;
    const std::string path = join_path(name, base());
    if (!exists(path)) return std::nullopt;
    std::optional<std::string> content = kind_content(path, name, section, delimiter.value_or(0));
    if (!content) return std::nullopt;
    emit(*content);
    return end;
}

std::optional<std::size_t> Scanner::transclusion(std::size_t pos) {
    std::size_t depth = 0;
    std::size_t close = pos + 2;
    // A name longer than kNameLimit is refused below, so the scan for the
    // closing "}}" stops there: unclosed "{{" cost at most that much each.
    const std::size_t limit = std::min(text_.size(), pos + 2 + kNameLimit + 1);
    for (; close < limit; ++close) {
        const char c = text_[close];
        if (c == '\n') return std::nullopt;
        if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (depth > 0) {
                --depth;
            } else if (close + 1 < text_.size() && text_[close + 1] == '}') {
                break;
            }
        }
    }
    if (close >= limit) return std::nullopt;
    const std::string_view raw = text_.substr(pos + 2, close - pos - 2);
    if (raw.empty() || raw.size() > kNameLimit) return std::nullopt;
    std::size_t next = close + 2;
    const std::optional<IncludeOptions> options = options_at(next, next);

    std::string name = decode_percent(raw);
    const std::optional<char> delimiter = cut_delimiter_spec(name);
    const std::string section = cut_section(name);
    if (name.empty()) return std::nullopt;
    const std::string path = resolve_wildcard(name, base()).value_or(join_path(name, base()));
    std::optional<std::string> content = read_include(path, context_.budget);
    if (!content) return std::nullopt;
    std::optional<std::string> selected = with_options(select_section(*content, section), options);
    if (!selected) return std::nullopt;
    const Kind kind = kind_of(path);
    if (kind == Kind::Image || kind == Kind::Code) {
        emit(*selected);  // inserted as it is
        return next;
    }
    const bool data = kind == Kind::Csv || kind == Kind::Tsv;
    selected = data ? table(*selected, kind, delimiter.value_or(0))
                    : plugins(std::move(*selected), kind);
    if (!selected) return std::nullopt;
    emit(include_markdown(*selected, path, depth_, context_));
    return next;
}

// Put where the first include that did not fit stood (before it, when the
// construct stays as written): the includes after it are not done either.
std::string limit_notice(std::size_t limit) {
    return "**Includes stopped here: the included text reached its limit of " +
           std::to_string(limit) +
           " bytes (ten times the document, at least 1 MiB), so the includes from here on "
           "are not expanded.**";
}

// A code span showing `text` as it is: its fence is longer than any run of
// backticks inside, and spaced from a backtick at either end.
std::string code_span(std::string_view text) {
    std::size_t longest = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '`') continue;
        const std::size_t run = druvo::run_length(text, at, '`');
        longest = std::max(longest, run);
        at += run - 1;
    }
    const std::string fence(longest + 1, '`');
    const bool pad = !text.empty() && (text.front() == '`' || text.back() == '`');
    std::string span = fence;
    if (pad) span += ' ';
    span += text;
    if (pad) span += ' ';
    return span + fence;
}

// What stands where an include shortcode named a missing file.
std::string missing_include_notice(std::string_view name) {
    return "**Included file not found:** " + code_span(name);
}

// A path from the project's root ("/docs/_x.qmd"), read in the base folder
// that stands for the root; nothing when it climbs above that root.
std::optional<std::string> project_path(std::string_view name, const char *base) {
    while (name.starts_with('/')) name.remove_prefix(1);
    int depth = 0;
    for (std::size_t at = 0; at <= name.size();) {
        std::size_t end = name.find('/', at);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view segment = name.substr(at, end - at);
        if (segment == "..") {
            if (--depth < 0) return std::nullopt;
        } else if (!segment.empty() && segment != ".") {
            ++depth;
        }
        at = end + 1;
    }
    return join_path(name, base);
}

// "<!--DRUVO_RAW_INCLUDE:path-->": a ">" in the path is written as "%3E" so
// that the path cannot end the comment.
std::string raw_include_marker(std::string_view path) {
    std::string out = "<!--DRUVO_RAW_INCLUDE:";
    for (char c : path) {
        if (c == '>') {
            out += "%3E";
        } else {
            out.push_back(c);
        }
    }
    out += "-->";
    return out;
}

std::optional<std::size_t> Scanner::marked_include(std::size_t pos) {
    const char open = text_[pos + 2];
    const char close_mark = open == '[' ? ']' : open == '(' ? ')' : '}';
    const std::size_t end = line_end(pos);
    // Only this line is searched for the closing mark.
    const std::size_t close = text_.substr(0, end).find(close_mark, pos + 3);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view raw = text_.substr(pos + 3, close - pos - 3);
    if (raw.empty() || raw.size() > kNameLimit) return std::nullopt;

    std::size_t next = close + 1;
    std::size_t after_space = next;
    while (after_space < end && (text_[after_space] == ' ' || text_[after_space] == '\t')) {
        ++after_space;
    }
    std::optional<IncludeOptions> options = options_at(after_space, next);
    std::optional<char> trailing_delimiter;
    if (next < end && text_[next] == '{') {
        const std::size_t spec_close = text_.find('}', next);
        if (spec_close != std::string_view::npos && spec_close < end) {
            trailing_delimiter = delimiter_spec(text_.substr(next, spec_close - next + 1));
            if (trailing_delimiter) next = spec_close + 1;
        }
    }

    const bool shortcode = open == '[' && druvo::starts_with_at(text_, next, kShortcodeMark);
    if (shortcode) next += kShortcodeMark.size();

    std::string name = decode_percent(raw);
    std::optional<char> delimiter;
    if (open == '[') delimiter = cut_delimiter_spec(name);
    if (!delimiter) delimiter = trailing_delimiter;
    const std::string section = cut_section(name);
    const std::string path = shortcode && name.starts_with('/')
                                 ? project_path(name, base()).value_or(std::string())
                                 : join_path(name, base());

    if (open == '{') {
        if (name.empty() || path.size() > kNameLimit || !readable_regular_file(path)) return next;
        emit(raw_include_marker(path));
        return next;
    }
    std::optional<std::string> content =
        name.empty() ? std::nullopt : read_include(path, context_.budget);
    if (!content) {
        // A missing file takes the construct with it; a shortcode's names it.
        if (shortcode && !context_.budget.cut) emit(missing_include_notice(raw));
        return next;
    }
    std::optional<std::string> selected = with_options(select_section(*content, section), options);
    if (!selected) return next;
    if (open == '(') {
        emit(code_block(language_for(name), *selected));
        return next;
    }
    const Kind kind = kind_of(path);
    const bool data = kind == Kind::Csv || kind == Kind::Tsv;
    selected = data ? table(*selected, kind, delimiter.value_or(0))
                    : plugins(std::move(*selected), kind);
    if (!selected) return next;
    emit(include_markdown(*selected, path, depth_, context_));
    return next;
}

// The characters that may start an include ("![[", "{{", "<<", "/" at a
// line start), a code span, or a new line.
constexpr druvo::ByteSet kIncludeStops("`!/{<\n");

druvo::PassResult Scanner::run(const std::vector<std::pair<std::size_t, std::size_t>> &fences) {
    druvo::CodeSpanFinder spans(text_);
    std::size_t fence = 0;
    std::size_t pos = 0;
    while (pos < text_.size()) {
        const bool line_start = at_line_start(pos);
        if (line_start) {
            while (fence < fences.size() && fences[fence].first < pos) ++fence;
            if (fence < fences.size() && fences[fence].first == pos) {
                // Fenced code stays as it is.
                pos = fences[fence].second;
                continue;
            }
        }
        const char c = text_[pos];
        if (!kIncludeStops.has(c)) {
            // Text that can start no include, code span or line is passed at once.
            std::size_t end = pos + 1;
            while (end < text_.size() && !kIncludeStops.has(text_[end])) ++end;
            pos = end;
            continue;
        }
        if (c == '`') {
            // A code span stays as it is; an unclosed run is plain text.
            const std::size_t span_end = spans.span_end(pos);
            pos = span_end != std::string_view::npos ? span_end
                                                     : pos + druvo::run_length(text_, pos, '`');
            continue;
        }
        std::optional<std::size_t> next;
        replacement_.clear();
        {
            const std::string_view rest = text_.substr(pos);
            if (rest.starts_with("![[")) {
                next = wiki_embed(pos);
            } else if (line_start && c == '/') {
                next = slash_line(pos);
            } else if (rest.starts_with("{{")) {
                next = transclusion(pos);
            } else if (line_start && (rest.starts_with("<<[") || rest.starts_with("<<(") ||
                                      rest.starts_with("<<{"))) {
                next = marked_include(pos);
            }
        }
        if (context_.budget.cut && !context_.budget.cut_shown) {
            // This construct's own include did not fit (a nested one that
            // did not fit was shown by its own scan).
            context_.budget.cut_shown = true;
            const std::string notice = limit_notice(context_.budget.limit);
            if (next) {
                replacement_.insert(0, notice);
            } else {
                edit_.replace(pos, pos, notice + " ");
            }
        }
        if (next) edit_.replace(pos, *next, replacement_);
        pos = next ? *next : pos + 1;
    }
    return edit_.finish();
}

// Fence lines of three or more backticks are rewritten with an odd run, so
// that counting backticks toggles code correctly across the fence; records
// where each fence (opening line through closing line) lies in the result.
// Nothing when no fence line changes.
druvo::PassResult normalise_fences(std::string_view text,
                                   std::vector<std::pair<std::size_t, std::size_t>> &fences) {
    druvo::TextEdit edit(text);
    std::size_t growth = 0;  // how much longer the result is up to `pos`
    bool inside = false;
    char mark = 0;
    std::size_t open_run = 0;
    std::size_t written_run = 0;
    std::size_t fence_start = 0;
    std::size_t pos = 0;
    // The fence line's run at `pos` written with `written_run` marks.
    const auto rewrite_run = [&](std::size_t run) {
        if (written_run == run) return;
        edit.replace(pos, pos + run, std::string(written_run, mark));
        growth += written_run - run;
    };
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        const bool newline = end != std::string_view::npos;
        if (!newline) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        std::size_t run = 0;
        const char first = line.empty() ? '\0' : line.front();
        if (first == '`' || first == '~') {
            while (run < line.size() && line[run] == first) ++run;
        }
        if (run >= 3 && !inside) {
            inside = true;
            mark = first;
            open_run = run;
            written_run = (first == '`' && run % 2 == 0) ? run + 1 : run;
            fence_start = pos + growth;
            rewrite_run(run);
        } else if (run >= 3 && inside && first == mark && run == open_run) {
            inside = false;
            rewrite_run(run);
            fences.emplace_back(fence_start, (newline ? end + 1 : end) + growth);
        }
        pos = end + 1;
    }
    if (inside) fences.emplace_back(fence_start, text.size() + growth);
    return edit.finish();
}

// The text with its includes done, or nothing when it stays as it is.
druvo::PassResult process_changes(std::string_view text, const char *base_directory,
                                  const druvo_metadata_item *metadata, int depth,
                                  Context &context) {
    if (depth > kMaxDepth) return std::nullopt;
    std::vector<std::pair<std::size_t, std::size_t>> fences;
    druvo::PassResult normalised = normalise_fences(text, fences);
    Scanner scanner(normalised ? std::string_view(*normalised) : text,
                    effective_base(base_directory, metadata), depth, context);
    druvo::PassResult included = scanner.run(fences);
    return included ? std::move(included) : std::move(normalised);
}

std::string process(std::string_view text, const char *base_directory,
                    const druvo_metadata_item *metadata, int depth, Context &context) {
    druvo::PassResult changed = process_changes(text, base_directory, metadata, depth, context);
    return changed ? std::move(*changed) : std::string(text);
}

}  // namespace

namespace druvo {

PassResult include_files(std::string_view text, const char *base_directory,
                         const druvo_metadata_item *metadata, const char *wikilink_extension,
                         druvo_plugin_manager *plugins, const druvo_options *options) {
    return guarded([&]() -> PassResult {
        Context context{Budget{text.size()}, wikilink_extension, plugins, options};
        return process_changes(text, base_directory, metadata, 0, context);
    });
}

std::string shortcode_include(std::string_view path) {
    std::string include = "<<[";
    include.append(path).append("]").append(kShortcodeMark);
    return include;
}

bool includes_may_change(std::string_view text) {
    constexpr auto npos = std::string_view::npos;
    if (text.find("![[") != npos || text.find("{{") != npos || text.find("<<") != npos) return true;
    for (std::size_t at = 0; at < text.size();) {
        if (text[at] == '/') return true;
        const std::size_t run = text[at] == '`' ? druvo::run_length(text, at, '`') : 0;
        if (run >= 4 && run % 2 == 0) return true;
        const std::size_t newline = text.find('\n', at);
        if (newline == npos) break;
        at = newline + 1;
    }
    return false;
}

}  // namespace druvo

extern "C" {

char *druvo_process_includes(const char *text, const char *base_directory,
                             const druvo_metadata_item *metadata, int depth,
                             const char *wikilink_extension, druvo_plugin_manager *plugins,
                             const druvo_options *options) {
    if (text == nullptr) return nullptr;
    try {
        const std::string_view input(text);
        Context context{Budget{input.size()}, wikilink_extension, plugins, options};
        return druvo::copy_to_c_string(process(input, base_directory, metadata, depth, context));
    } catch (...) {
        return nullptr;
    }
}

char *druvo_csv_to_table_with_delimiter(const char *text, bool tsv, char separator) {
    if (text == nullptr) return nullptr;
    try {
        std::optional<std::string> table = csv_to_table(text, tsv, separator);
        return table ? druvo::copy_to_c_string(*table) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

char *druvo_csv_to_table(const char *text, bool tsv) {
    return druvo_csv_to_table_with_delimiter(text, tsv, 0);
}

char *druvo_resolve_wildcard(const char *path, const char *base_directory) {
    if (path == nullptr) return nullptr;
    try {
        std::optional<std::string> resolved = resolve_wildcard(path, base_directory);
        return resolved ? druvo::copy_to_c_string(*resolved) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

bool druvo_file_exists(const char *path) {
    if (path == nullptr) return false;
    struct stat info {};
    return ::stat(path, &info) == 0;
}

}  // extern "C"
