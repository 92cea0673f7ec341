// Regular expressions over UTF-8 text, with the syntax and behaviour the
// preview's text steps expect: Perl-style patterns, Unicode-aware classes,
// and template replacement with $n.
//
// Built on PCRE2 in UTF mode with Unicode properties (PCRE2_UTF | PCRE2_UCP):
// \w, \d, \s, \b and the POSIX classes follow Unicode (\d matches any decimal
// digit, \w any letter, mark, digit or connector punctuation), and "."
// stops at every line end: LF, CR, CRLF, VT, FF, U+0085, U+2028, U+2029.
// "$" and, with multiline, "^" recognise the same line ends. Escapes peculiar
// to other engines (\uhhhh, \N{name}) are not understood: such a pattern
// fails to compile. Case-insensitive matching folds one character to one
// character ("é" matches "É", but "ß" does not match "SS").
//
// Offsets are byte offsets into the UTF-8 text and always fall on character
// boundaries.
//
// Matching never runs away: a search that exceeds the match, depth or heap
// limit stops, counts as finding nothing, and is reported as
// MatchStatus::limit_exceeded. Nothing here throws.
//
// Thread safety: a compiled Regex is immutable; one object (or copies of it,
// which share the compiled pattern) may be used from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct RegexOptions {
    bool case_insensitive = false;
    bool multiline = false;  // "^" and "$" match at every line start and end
    bool dot_all = false;    // "." also matches line ends
    bool extended = false;   // white space and #-comments in the pattern are ignored
    // Work allowed for one search before it gives up (PCRE2's match limit).
    std::uint32_t match_limit = 10'000'000;
};

// How a search ended. Anything but `ok` means the search found nothing; the
// matches found before it (by all_matches and friends) still stand.
enum class MatchStatus {
    ok,               // searched to the end (found or not)
    limit_exceeded,   // the pattern backtracked too much
    invalid_subject,  // text is not UTF-8, or the start is past it or inside a character
    error,            // anything else (e.g. out of memory)
};

// A byte range of the subject.
struct TextRange {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t size() const { return end - begin; }
    friend bool operator==(const TextRange &, const TextRange &) = default;
};

// One match: group 0 is the whole match, groups 1..n the capture groups.
// Owns copies of the matched texts, so it outlives the subject.
class Match {
public:
    struct Group {
        std::optional<TextRange> range;  // nullopt when the group took no part
        std::string text;                // empty when the group took no part
    };

    TextRange range() const { return group_range(0).value_or(TextRange{}); }
    std::string_view text() const { return group(0); }
    // Number of groups including group 0.
    std::size_t group_count() const { return groups_.size(); }
    bool matched(std::size_t group) const {
        return group < groups_.size() && groups_[group].range.has_value();
    }
    // nullopt when the group took no part or does not exist.
    std::optional<TextRange> group_range(std::size_t group) const {
        return group < groups_.size() ? groups_[group].range : std::nullopt;
    }
    // "" when the group took no part or does not exist (named groups: see
    // Regex::group_index).
    std::string_view group(std::size_t group) const {
        return group < groups_.size() ? std::string_view(groups_[group].text)
                                      : std::string_view();
    }

private:
    friend class Regex;
    std::vector<Group> groups_;
};

struct CompileResult;

class Regex {
public:
    static CompileResult compile(std::string_view pattern, RegexOptions options = {});

    const std::string &pattern() const;
    // Number of capture groups, not counting group 0.
    std::size_t capture_count() const;
    // Group number of a named group, nullopt when the name is unknown.
    std::optional<std::size_t> group_index(std::string_view name) const;

    // Whether the pattern matches anywhere in the text.
    bool matches(std::string_view text, MatchStatus *status = nullptr) const;

    // The first match starting at or after `start` (a byte offset on a
    // character boundary; lookbehinds may see text before it).
    std::optional<Match> first_match(std::string_view text, std::size_t start = 0,
                                     MatchStatus *status = nullptr) const;

    // Every non-overlapping match from left to right. After an empty match
    // the next search first tries a non-empty match at the same place, then
    // moves on by one character, so "a*" over "baaac" gives "" at 0, "aaa"
    // at 1, "" at 4 and "" at 5.
    std::vector<Match> all_matches(std::string_view text, MatchStatus *status = nullptr) const;

    // Every match replaced by the expanded template:
    //   $n       group n's text; the first digit is always taken, further
    //            digits only while the number still names a group, so with
    //            one group "$10" is group 1 followed by "0", and with ten
    //            groups it is group 10. A group that took part in nothing or
    //            does not exist gives "".
    //   ${name}  a named group's text ("" when there is no such group).
    //   \c       the character c itself (so "\$" is a dollar, "\\" a
    //            backslash); a backslash at the very end stays.
    //   $ before anything else is itself.
    // Text outside the matches is copied unchanged; when a search fails
    // (see MatchStatus) the rest of the text is copied as it is.
    std::string replace_all(std::string_view text, std::string_view replacement_template,
                            MatchStatus *status = nullptr) const;
    std::string replace_all(std::string_view text,
                            const std::function<std::string(const Match &)> &replacement,
                            MatchStatus *status = nullptr) const;

    // The expanded template for one match (the $n rules above).
    std::string expand(const Match &match, std::string_view replacement_template) const;

    // The pieces between matches, in order, including empty ones; a text
    // without a match is one piece.
    std::vector<std::string> split(std::string_view text, MatchStatus *status = nullptr) const;

private:
    struct Compiled;
    explicit Regex(std::shared_ptr<const Compiled> compiled);
    std::shared_ptr<const Compiled> compiled_;
};

// Either a compiled expression or the reason it did not compile.
struct CompileResult {
    std::optional<Regex> regex;
    std::string error;             // PCRE2's message; empty on success
    std::size_t error_offset = 0;  // byte offset in the pattern
    explicit operator bool() const { return regex.has_value(); }
};

}  // namespace platform
