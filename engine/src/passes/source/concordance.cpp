// Concordance files: each rule names a pattern and the index term it stands
// for, and every occurrence of the pattern in the source becomes a caret
// index mark, "[match]{^term}", which the index pass then reads.
//
// A rule file holds one rule per line, "pattern" or "pattern<TAB>term";
// blank lines and lines starting with "#" are skipped. Patterns are POSIX
// extended expressions with \d, \s, \w and \b translated; a leading "="
// forces matching with case, a capital in the pattern does too.
//
// Nothing is marked where the source must stay as written: tags, comments
// and autolinks, existing index marks, link destinations, URLs and e-mail
// addresses, reference definitions, code spans and fenced or indented code.
#include <regex.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/c_string.h"
#include "base/file_reading.h"
#include "passes/source/metadata_variables.h"  // is_tame_posix_pattern
#include "base/skip_regions.h"
#include "passes/inline_extensions.h"

namespace druvo {

namespace {

constexpr size_t npos = std::string_view::npos;
constexpr std::uint64_t kMaxConcordanceFile = 10u * 1024u * 1024u;

// A byte range [start, end) of the text.
struct Range {
    size_t start = 0;
    size_t end = 0;
};

// ---- rules ---------------------------------------------------------------------------------

struct Rule {
    std::string pattern;  // already translated to POSIX form
    std::string term;
    bool with_case = false;
};

bool ends_word_before_boundary(char c) {
    return is_ascii_alnum(c) || std::string_view(")*+?]_").find(c) != npos;
}

// \d, \s and \w become bracket expressions; \b becomes an end-of-word
// assertion after a character that ends a word, else a start-of-word one.
// Other escapes, "\\" included, are kept as the pair they are.
std::string translate_escapes(std::string_view pattern) {
    std::string out;
    out.reserve(pattern.size() + 16);
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '\\' || i + 1 >= pattern.size()) {
            out += pattern[i];
            continue;
        }
        const char next = pattern[i + 1];
        switch (next) {
        case 'd': out += "[[:digit:]]"; break;
        case 's': out += "[[:space:]]"; break;
        case 'w': out += "[[:alnum:]_]"; break;
        case 'b':
            out += i > 0 && ends_word_before_boundary(pattern[i - 1]) ? "\\>" : "\\<";
            break;
        default:
            out += '\\';
            out += next;
        }
        ++i;
    }
    return out;
}

std::optional<Rule> parse_rule(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && is_c_space(line.front())) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') return std::nullopt;

    const size_t tab = line.find('\t');
    std::string_view pattern = line.substr(0, tab);
    std::string_view term;
    if (tab != npos) {
        // A run of tabs is one separator; a further tab ends the term.
        const size_t term_start = line.find_first_not_of('\t', tab);
        if (term_start != npos) {
            term = line.substr(term_start);
            term = trim_c_space(term.substr(0, term.find('\t')));
        }
    }

    Rule rule;
    if (pattern.starts_with('=')) {
        pattern.remove_prefix(1);
        rule.with_case = true;
    } else if (pattern.starts_with("\\=")) {
        pattern.remove_prefix(1);
    } else {
        rule.with_case = std::any_of(pattern.begin(), pattern.end(),
                                     [](char c) { return c >= 'A' && c <= 'Z'; });
    }
    if (pattern.empty()) return std::nullopt;
    rule.pattern = translate_escapes(pattern);
    rule.term = term;
    return rule;
}

std::vector<Rule> parse_rules(std::string_view file) {
    std::vector<Rule> rules;
    size_t at = 0;
    while (at < file.size()) {
        size_t end = file.find('\n', at);
        if (end == npos) end = file.size();
        if (auto rule = parse_rule(file.substr(at, end - at))) rules.push_back(std::move(*rule));
        at = end + 1;
    }
    return rules;
}

// A compiled rule pattern. Searches run over the whole text from an offset
// (REG_STARTEND), so word assertions see the byte before the offset and no
// search measures the text again.
class RulePattern {
public:
    RulePattern(const std::string &pattern, bool with_case) {
        compiled_ = is_tame_posix_pattern(pattern) &&
                    regcomp(&regex_, pattern.c_str(),
                            REG_EXTENDED | (with_case ? 0 : REG_ICASE)) == 0;
    }
    ~RulePattern() {
        if (compiled_) regfree(&regex_);
    }
    RulePattern(const RulePattern &) = delete;
    RulePattern &operator=(const RulePattern &) = delete;

    bool compiled() const { return compiled_; }

    // The first match at or after `from`.
    std::optional<Range> search(std::string_view text, size_t from) const {
        regmatch_t match;
        match.rm_so = static_cast<regoff_t>(from);
        match.rm_eo = static_cast<regoff_t>(text.size());
        if (regexec(&regex_, text.data(), 1, &match, REG_STARTEND) != 0) return std::nullopt;
        return Range{static_cast<size_t>(match.rm_so), static_cast<size_t>(match.rm_eo)};
    }

private:
    regex_t regex_{};
    bool compiled_ = false;
};

// ---- protected ranges ----------------------------------------------------------------------

bool is_scheme_char(char c) { return is_ascii_alnum(c) || c == '+' || c == '.' || c == '-'; }
bool is_address_char(char c) {
    return is_ascii_alnum(c) || std::string_view("._+-").find(c) != npos;
}

// "[label]: destination" (not a footnote's "[^label]:"), whose label and
// destination must stay as written for links to find them.
bool is_reference_definition(std::string_view line) {
    const size_t indent = line.find_first_not_of(' ');
    if (indent == npos || indent > 3 || line[indent] != '[') return false;
    if (starts_with_at(line, indent, "[^")) return false;
    const size_t close = line.find("]:", indent + 1);
    return close != npos && close > indent + 1;
}

// Finds the ranges of a text that no rule may mark, sorted and disjoint.
class ProtectedRanges {
public:
    explicit ProtectedRanges(std::string_view text)
        : text_(text), spans_(text), tags_(text), destinations_(text) {}

    std::vector<Range> find() {
        CodeBlockLines code;
        LineReader lines(text_, false);
        Line line;
        while (lines.next(line)) {
            const size_t line_end = line.start + line.content.size();
            if (code.is_code(line.content) || is_reference_definition(line.content)) {
                add(line.start, line_end);
                continue;
            }
            line_end_ = line_end;
            scan_line(std::max(line.start, resume_), line_end);
        }
        return merged();
    }

private:
    void add(size_t start, size_t end) {
        if (start < end) ranges_.push_back({start, end});
    }

    void scan_line(size_t from, size_t line_end) {
        for (size_t i = from; i < line_end;) {
            const size_t end = region_end(i);
            if (end == npos) {
                ++i;
                continue;
            }
            if (end > line_end) resume_ = end;  // a code span or tag over several lines
            i = end;
        }
    }

    // When a protected region starts at `at`: records it and returns the
    // offset past it; npos otherwise.
    size_t region_end(size_t at) {
        size_t end = npos;
        switch (text_[at]) {
        case '\\':
            return is_escape(text_, at) ? at + 2 : npos;
        case '`':
            end = spans_.span_end(at);
            if (end == npos) return at + run_length(text_, at, '`');
            break;
        case '<':
            end = starts_with_at(text_, at, "<!--") ? html_comment_end(text_, at)
                                                    : angle_autolink_end(text_, at);
            if (end == npos) end = tags_.tag_end(at);
            break;
        case '{':
            end = index_mark_end(at);
            if (end != npos && starts_with_at(text_, at, "{^")) at = caret_source_start(at);
            break;
        case ']':
            if (starts_with_at(text_, at, "](")) end = destinations_.end(at, line_end_);
            break;
        case ':':
            end = url_end(at);
            if (end != npos) at = scheme_start(at);
            break;
        case '@':
            // A bare e-mail address, which the parser links.
            if (at > 0 && is_address_char(text_[at - 1]) && at + 1 < text_.size() &&
                is_ascii_alnum(text_[at + 1])) {
                end = at + 1;
                while (end < text_.size() && !is_c_space(text_[end])) ++end;
                while (at > 0 && is_address_char(text_[at - 1])) --at;
            }
            break;
        case 'w':
        case 'W':
            // A bare "www." address, which the parser links.
            if ((at == 0 || !is_ascii_alnum(text_[at - 1])) && text_.size() - at > 4 &&
                ascii_iequals(text_.substr(at, 4), "www.")) {
                end = at + 4;
                while (end < text_.size() && !is_c_space(text_[end])) ++end;
            }
            break;
        default:
            break;
        }
        if (end == npos) return npos;
        add(at, end);
        return end;
    }

    // At "{": past an index mark, "{^...}" up to its "}" on the line (or to
    // a "<" or the line's end when unclosed), or "{index...}" up to its "}".
    size_t index_mark_end(size_t at) {
        if (starts_with_at(text_, at, "{^")) {
            if (caret_stop_ == npos || caret_stop_ < at) {
                caret_stop_ = at + 2;
                while (caret_stop_ < line_end_ && text_[caret_stop_] != '}' &&
                       text_[caret_stop_] != '<') {
                    ++caret_stop_;
                }
            }
            return caret_stop_ < line_end_ && text_[caret_stop_] == '}' ? caret_stop_ + 1
                                                                         : caret_stop_;
        }
        constexpr std::string_view kIndex = "index";
        if (at + 1 + kIndex.size() >= text_.size() ||
            !ascii_iequals(text_.substr(at + 1, kIndex.size()), kIndex)) {
            return npos;
        }
        const char after = text_[at + 1 + kIndex.size()];
        if (after != '}' && !is_c_space(after)) return npos;
        if (brace_close_ == npos || brace_close_ < at) {
            brace_close_ = text_.find('}', at);
            if (brace_close_ == npos) brace_close_ = text_.size();
        }
        return brace_close_ < text_.size() ? brace_close_ + 1 : npos;
    }

    // A caret mark also covers the words it indexes: a bracketed text right
    // before it (looked for on the line, at most 200 bytes back), or else
    // the word right before it.
    size_t caret_source_start(size_t at) const {
        if (at == 0) return at;
        if (text_[at - 1] == ']') {
            const size_t limit = at > 200 ? at - 200 : 0;
            int depth = 0;
            for (size_t i = at - 1; i > limit && text_[i - 1] != '\n';) {
                --i;
                if (text_[i] == ']') ++depth;
                if (text_[i] == '[' && --depth < 0) return i;
            }
            return at;
        }
        size_t start = at;
        while (start > 0 && !is_c_space(text_[start - 1]) &&
               !std::ispunct(static_cast<unsigned char>(text_[start - 1]))) {
            --start;
        }
        return start;
    }

    // At ":" of "://" with a scheme before it: past the URL, which runs to
    // white space.
    size_t url_end(size_t colon) const {
        if (!starts_with_at(text_, colon, "://") || scheme_start(colon) == colon) return npos;
        size_t end = colon + 3;
        while (end < text_.size() && !is_c_space(text_[end])) ++end;
        return end;
    }

    // The start of the scheme ending at the colon (the colon itself when
    // there is none): a letter, then letters, digits, "+", "." or "-".
    size_t scheme_start(size_t colon) const {
        size_t start = colon;
        while (start > 0 && colon - start < 32 && is_scheme_char(text_[start - 1])) --start;
        while (start < colon && !is_ascii_alpha(text_[start])) ++start;
        return start;
    }

    std::vector<Range> merged() {
        std::sort(ranges_.begin(), ranges_.end(),
                  [](const Range &a, const Range &b) { return a.start < b.start; });
        std::vector<Range> out;
        for (const Range &r : ranges_) {
            if (!out.empty() && r.start <= out.back().end) {
                out.back().end = std::max(out.back().end, r.end);
            } else {
                out.push_back(r);
            }
        }
        return out;
    }

    std::string_view text_;
    CodeSpanFinder spans_;
    HtmlTagScanner tags_;
    LinkDestinations destinations_;
    std::vector<Range> ranges_;
    size_t line_end_ = 0;
    size_t resume_ = 0;  // past a region that ran over several lines
    // Remembered forward searches, so that many openers cost one scan.
    size_t caret_stop_ = npos;
    size_t brace_close_ = npos;
};

// ---- applying a file -----------------------------------------------------------------------

struct Mark {
    Range range;
    const std::string *term;
};

// The matches of one rule that no protected range overlaps, left to right.
// `blocked` is sorted and disjoint.
std::vector<Mark> rule_marks(const Rule &rule, std::string_view text,
                             const std::vector<Range> &blocked) {
    std::vector<Mark> marks;
    const RulePattern pattern(rule.pattern, rule.with_case);
    if (!pattern.compiled()) return marks;
    size_t next_block = 0;
    for (size_t from = 0; from <= text.size();) {
        const std::optional<Range> match = pattern.search(text, from);
        if (!match) break;
        if (match->end == match->start) {
            from = match->start + 1;
            continue;
        }
        from = match->end;
        while (next_block < blocked.size() && blocked[next_block].end <= match->start) {
            ++next_block;
        }
        const bool overlaps =
            next_block < blocked.size() && blocked[next_block].start < match->end;
        if (!overlaps) marks.push_back({*match, &rule.term});
    }
    return marks;
}

// The text with every rule of the file applied, or nothing when no rule
// matched.
std::optional<std::string> apply_rules(const std::vector<Rule> &rules, std::string_view text) {
    if (rules.empty() || text.size() > static_cast<size_t>(std::numeric_limits<regoff_t>::max())) {
        return std::nullopt;
    }
    std::vector<Range> blocked = ProtectedRanges(text).find();
    std::vector<Mark> marks;  // sorted by position
    for (const Rule &rule : rules) {
        std::vector<Mark> found = rule_marks(rule, text, blocked);
        if (found.empty()) continue;
        // Taken matches block the later rules.
        std::vector<Range> now_blocked;
        now_blocked.reserve(blocked.size() + found.size());
        auto by_start = [](const Range &a, const Range &b) { return a.start < b.start; };
        std::vector<Range> found_ranges;
        found_ranges.reserve(found.size());
        for (const Mark &m : found) found_ranges.push_back(m.range);
        std::merge(blocked.begin(), blocked.end(), found_ranges.begin(), found_ranges.end(),
                   std::back_inserter(now_blocked), by_start);
        blocked = std::move(now_blocked);

        std::vector<Mark> now_marks;
        now_marks.reserve(marks.size() + found.size());
        std::merge(marks.begin(), marks.end(), found.begin(), found.end(),
                   std::back_inserter(now_marks),
                   [](const Mark &a, const Mark &b) { return a.range.start < b.range.start; });
        marks = std::move(now_marks);
    }
    if (marks.empty()) return std::nullopt;

    std::string out;
    out.reserve(text.size() + marks.size() * 16);
    size_t copied = 0;
    for (const Mark &m : marks) {
        out.append(text, copied, m.range.start - copied);
        out += '[';
        out.append(text, m.range.start, m.range.end - m.range.start);
        out += "]{^";
        out += *m.term;
        out += '}';
        copied = m.range.end;
    }
    out.append(text, copied);
    return out;
}

// A listed path, relative ones taken from the base directory when set.
std::string resolve_path(const char *path, const char *base_directory) {
    if (path[0] == '/' || is_empty(base_directory)) return path;
    std::string joined = base_directory;
    if (joined.back() != '/') joined += '/';
    return joined + path;
}

}  // namespace

}  // namespace druvo

extern "C" char *druvo_apply_concordance(const char *text, const druvo_options *options) {
    if (text == nullptr || options == nullptr || !options->indices ||
        options->concordance_files == nullptr) {
        return nullptr;
    }
    std::optional<std::string> current;
    for (const char *const *path = options->concordance_files; *path != nullptr; ++path) {
        const std::optional<std::string> file = druvo::read_regular_file(
            druvo::resolve_path(*path, options->base_directory).c_str(),
            druvo::kMaxConcordanceFile);
        if (!file) {
            std::fprintf(stderr, "Warning: could not read concordance file: %s\n", *path);
            continue;
        }
        try {
            const std::string_view input = current ? std::string_view(*current) : text;
            auto marked = druvo::apply_rules(druvo::parse_rules(*file), input);
            if (marked) current = std::move(marked);
        } catch (...) {
            break;  // out of memory: this file's work is dropped, earlier files' stands
        }
    }
    return current ? druvo::copy_to_c_string(*current) : nullptr;
}
