/*
 * Compiles patterns with PCRE2 and uses them to search, replace in and split UTF-8 text. compile()
 * fills a Compiled once, and later calls only read it; a call that searches allocates its own
 * match data, so threads can share one Regex. Repeated searches go through for_each_match, which
 * hands each Match to a callback that collects it, substitutes it or cuts the text there. PCRE2's
 * negative return codes become a MatchStatus in status_for, and report() writes it if the caller
 * passed a pointer. Templates are parsed into pieces first, then expanded against a match.
 */
#include "platform/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <utility>

namespace platform {

namespace {

// Bounds for one search beyond the caller's match limit: how deep the
// backtracking may nest and how much memory the interpreter may take for it.
constexpr std::uint32_t kDepthLimit = 1'000'000;
// PCRE2 takes this limit in kibibytes, so 64 * 1024 allows 64 MiB.
constexpr std::uint32_t kHeapLimitKiB = 64 * 1024;

struct CodeDeleter {
    void operator()(pcre2_code *code) const { pcre2_code_free(code); }
};
struct MatchContextDeleter {
    void operator()(pcre2_match_context *context) const { pcre2_match_context_free(context); }
};
struct CompileContextDeleter {
    void operator()(pcre2_compile_context *context) const {
        pcre2_compile_context_free(context);
    }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data *data) const { pcre2_match_data_free(data); }
};
using MatchDataPtr = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

// Serves for patterns as well as subjects. The result need not end in a NUL, because its users
// pass the length separately.
PCRE2_SPTR subject_pointer(std::string_view text) {
    return reinterpret_cast<PCRE2_SPTR>(text.data());
}

std::string error_message(int code) {
    PCRE2_UCHAR buffer[256];
    int length = pcre2_get_error_message(code, buffer, sizeof buffer);
    // A negative length means that PCRE2 does not know the code or that the message did not fit
    // the buffer; the bare number is reported then.
    if (length < 0) return "error " + std::to_string(code);
    return std::string(reinterpret_cast<const char *>(buffer), static_cast<std::size_t>(length));
}

MatchStatus status_for(int rc) {
    switch (rc) {
    // Finding nothing is a normal end of a search, so it maps to ok; callers tell it from a match
    // by the missing result.
    case PCRE2_ERROR_NOMATCH:
    case PCRE2_ERROR_PARTIAL:
        return MatchStatus::ok;
    case PCRE2_ERROR_MATCHLIMIT:
    case PCRE2_ERROR_DEPTHLIMIT:
    case PCRE2_ERROR_HEAPLIMIT:
    case PCRE2_ERROR_JIT_STACKLIMIT:
        return MatchStatus::limit_exceeded;
    case PCRE2_ERROR_BADOFFSET:
    case PCRE2_ERROR_BADUTFOFFSET:
        return MatchStatus::invalid_subject;
    default:
        // The UTF-8 error codes are negative and count downwards, so ERR1 is the upper end of the
        // range and ERR21 the lower.
        if (rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21)
            return MatchStatus::invalid_subject;
        return MatchStatus::error;
    }
}

void report(MatchStatus *status, MatchStatus value) {
    if (status) *status = value;
}

// Offset of the character after the one at `offset` (the text is valid UTF-8
// by then). A CRLF pair is one line end, so it is stepped over as a whole.
std::size_t next_character(std::string_view text, std::size_t offset) {
    // The caller must ensure offset < text.size(), since this reads the byte at offset at once. In
    // "\r\nx" offset 0 leads to 2, not to the place between CR and LF.
    if (text[offset] == '\r' && offset + 1 < text.size() && text[offset + 1] == '\n')
        return offset + 2;
    ++offset;
    // Continuation bytes have the form 10xxxxxx. For "é" (C3 A9) at offset 0, the step to 1 lands
    // on A9, which is skipped, giving 2.
    while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80)
        ++offset;
    return offset;
}

// A parsed replacement template: literal runs and group references.
struct TemplatePiece {
    std::string literal;
    std::optional<std::size_t> group;  // set for a reference
};

}  // namespace

// What copies of a Regex share. compile() fills it in and then hands it on as const, so nothing
// here may change during a search.
struct Regex::Compiled {
    std::string pattern;
    std::unique_ptr<pcre2_code, CodeDeleter> code;
    // Carries the match, depth and heap limits; run() passes it to PCRE2 each time, or the
    // caller's limit would have no effect.
    std::unique_ptr<pcre2_match_context, MatchContextDeleter> context;
    std::size_t capture_count = 0;

    // One pcre2_match call. When the JIT's own stack runs out, the
    // interpreter (bounded by the heap limit instead) gets a second try.
    int run(std::string_view text, std::size_t start, std::uint32_t flags,
            pcre2_match_data *data) const {
        int rc = pcre2_match(code.get(), subject_pointer(text), text.size(), start, flags,
                             data, context.get());
        // The retry repeats the same search with the same start and flags, so callers see one
        // result whichever engine produced it.
        if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
            rc = pcre2_match(code.get(), subject_pointer(text), text.size(), start,
                             flags | PCRE2_NO_JIT, data, context.get());
        return rc;
    }

    // Sized from the pattern, so the offset vector has room for all its groups. Null when memory
    // runs out, which callers must check.
    MatchDataPtr new_match_data() const {
        return MatchDataPtr(pcre2_match_data_create_from_pattern(code.get(), nullptr));
    }

    Match make_match(std::string_view text, pcre2_match_data *data) const {
        Match match;
        const PCRE2_SIZE *ovector = pcre2_get_ovector_pointer(data);
        std::size_t pairs = std::min<std::size_t>(pcre2_get_ovector_count(data),
                                                  capture_count + 1);
        // One entry per group in the pattern, even for groups that took no part, so group numbers
        // stay valid indexes up to capture_count.
        match.groups_.resize(capture_count + 1);
        for (std::size_t i = 0; i < pairs; ++i) {
            PCRE2_SIZE begin = ovector[2 * i];
            PCRE2_SIZE end = ovector[2 * i + 1];
            // A skipped group keeps a nullopt range and empty text. With "(a)|(b)" over "b", group
            // 1 is unset and group 2 is 0 to 1.
            if (begin == PCRE2_UNSET || end < begin || end > text.size()) continue;
            match.groups_[i].range = TextRange{begin, end};
            match.groups_[i].text = std::string(text.substr(begin, end - begin));
        }
        return match;
    }

    // Calls `visit` for every match from left to right; the search that
    // ends the walk decides the status.
    template <typename Visit>
    MatchStatus for_each_match(std::string_view text, Visit &&visit) const {
        // One block serves the whole walk. Each search overwrites it, so make_match copies the
        // result out before the next one starts.
        MatchDataPtr data = new_match_data();
        if (!data) return MatchStatus::error;
        std::size_t offset = 0;
        std::uint32_t retry_flags = 0;  // set after an empty match
        std::uint32_t check_flag = 0;   // the first search validates the text
        for (;;) {
            int rc = run(text, offset, retry_flags | check_flag, data.get());
            // The first search starts at 0 and checks the whole text as UTF-8. Later ones cover
            // the same text, and checking it again for every match would make long texts slow.
            check_flag = PCRE2_NO_UTF_CHECK;
            // Only the retry at this one place has failed, not the search of the remaining text.
            // With "x*" over "ab", the empty match at 0 is followed by a failed retry, a step to 1
            // and a normal search there; the same happens at 1, and the failed retry at 2 ends the
            // walk after three matches.
            if (rc == PCRE2_ERROR_NOMATCH && retry_flags != 0) {
                // No non-empty match where the empty one was: move on.
                if (offset >= text.size()) return MatchStatus::ok;
                offset = next_character(text, offset);
                retry_flags = 0;
                continue;
            }
            // A plain "no match" ends the walk as ok. Any other failure ends it too, including one
            // during a retry, and the matches already visited stay with the caller.
            if (rc < 0) return status_for(rc);
            const PCRE2_SIZE *ovector = pcre2_get_ovector_pointer(data.get());
            // \K in a lookaround can report a start beyond the end. Such a pair is no range, and
            // the size arithmetic in the callbacks would wrap around.
            if (ovector[1] < ovector[0]) return MatchStatus::error;
            visit(make_match(text, data.get()));
            offset = ovector[1];
            // After an empty match the next search accepts only a non-empty match starting exactly
            // here; otherwise it would find the same empty match again and never advance.
            retry_flags = ovector[0] == ovector[1] ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0;
        }
    }

    std::vector<TemplatePiece> parse_template(std::string_view source) const {
        // Starts with one empty literal, so that pieces.back() is valid from the first character
        // on.
        std::vector<TemplatePiece> pieces(1);
        auto literal = [&pieces]() -> std::string & {
            // Text after a reference needs a new piece; other text joins the current literal run.
            if (pieces.back().group) pieces.emplace_back();
            return pieces.back().literal;
        };
        auto reference = [&pieces](std::size_t group) {
            pieces.push_back(TemplatePiece{{}, group});
        };
        auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
        std::size_t i = 0;
        while (i < source.size()) {
            char c = source[i];
            if (c == '\\' && i + 1 < source.size()) {
                // Both characters are consumed here, so in "\$1" the dollar cannot begin a
                // reference and the result is "$1" as plain text.
                literal() += source[i + 1];
                i += 2;
            } else if (c == '$' && i + 1 < source.size() && is_digit(source[i + 1])) {
                std::size_t group = static_cast<std::size_t>(source[i + 1] - '0');
                i += 2;
                while (i < source.size() && is_digit(source[i])) {
                    std::size_t longer = group * 10 + static_cast<std::size_t>(source[i] - '0');
                    // With 12 groups, "$123" takes 1, then 12, and stops because 123 is too large,
                    // leaving "3" as literal text. Stopping here also keeps the number from
                    // overflowing on a long run of digits.
                    if (longer > capture_count) break;
                    group = longer;
                    ++i;
                }
                reference(group);
            } else if (c == '$' && i + 1 < source.size() && source[i + 1] == '{' &&
                       source.find('}', i + 2) != std::string_view::npos) {
                std::size_t close = source.find('}', i + 2);
                // The braces hold a name, not a number: "${1}" looks for a group named "1", which
                // cannot exist, and expands to "".
                auto index = group_index(source.substr(i + 2, close - i - 2));
                // A Match of this Regex has entries 0 to capture_count, so the number after the
                // last one makes Match::group return an empty view.
                reference(index.value_or(capture_count + 1));  // unknown: expands to ""
                i = close + 1;
            } else {
                // Also reached by a backslash at the end, a "$" with no digit or brace after it,
                // and a "${" that is never closed.
                literal() += c;
                ++i;
            }
        }
        return pieces;
    }

    std::optional<std::size_t> group_index(std::string_view name) const {
        // PCRE2 wants a NUL-terminated name, which a string_view does not promise, hence the copy.
        std::string terminated(name);
        int number = pcre2_substring_number_from_name(
            code.get(), reinterpret_cast<PCRE2_SPTR>(terminated.c_str()));
        // Negative for an unknown name, and also for one that several groups share (possible with
        // (?J)), as no single number fits it.
        if (number < 0) return std::nullopt;
        return static_cast<std::size_t>(number);
    }
};

namespace {

// Appends to out instead of returning a string, so replace_all can build its whole result in one
// buffer.
void append_expansion(const std::vector<TemplatePiece> &pieces, const Match &match,
                      std::string &out) {
    for (const TemplatePiece &piece : pieces) {
        if (piece.group)
            out += match.group(*piece.group);
        else
            out += piece.literal;
    }
}

}  // namespace

Regex::Regex(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}

// On failure the result has no regex, only an error text and, for a bad pattern, the offset where
// PCRE2 stopped.
CompileResult Regex::compile(std::string_view pattern, RegexOptions options) {
    CompileResult result;
    std::unique_ptr<pcre2_compile_context, CompileContextDeleter> compile_context(
        pcre2_compile_context_create(nullptr));
    std::unique_ptr<pcre2_match_context, MatchContextDeleter> match_context(
        pcre2_match_context_create(nullptr));
    if (!compile_context || !match_context) {
        result.error = "out of memory";
        return result;
    }
    // Every line end counts, as in the platform's expressions (a lone CR,
    // CRLF, U+2028 and the rest), for ".", "^" and "$" alike.
    pcre2_set_newline(compile_context.get(), PCRE2_NEWLINE_ANY);

    // \C could stop inside a character and break the character-boundary
    // promise of every offset, so it is refused.
    std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_NEVER_BACKSLASH_C;
    if (options.case_insensitive) flags |= PCRE2_CASELESS;
    if (options.multiline) flags |= PCRE2_MULTILINE;
    if (options.dot_all) flags |= PCRE2_DOTALL;
    if (options.extended) flags |= PCRE2_EXTENDED;

    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    pcre2_code *code = pcre2_compile(subject_pointer(pattern), pattern.size(), flags,
                                     &error_code, &error_offset, compile_context.get());
    if (!code) {
        result.error = error_message(error_code);
        result.error_offset = error_offset;
        return result;
    }
    auto compiled = std::make_shared<Compiled>();
    compiled->pattern = std::string(pattern);
    // The code now belongs to compiled; the raw pointer is only borrowed by the calls below.
    compiled->code.reset(code);
    // Without JIT (not built in, or no executable memory) the interpreter
    // gives the same results, only slower.
    (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);

    // The limits must be set before the move below, which leaves match_context null.
    pcre2_set_match_limit(match_context.get(), options.match_limit);
    pcre2_set_depth_limit(match_context.get(), kDepthLimit);
    pcre2_set_heap_limit(match_context.get(), kHeapLimitKiB);
    compiled->context = std::move(match_context);

    std::uint32_t captures = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
    // make_match and parse_template rely on this count, so it must be in place before the Regex is
    // handed out.
    compiled->capture_count = captures;

    result.regex = Regex(std::move(compiled));
    return result;
}

const std::string &Regex::pattern() const { return compiled_->pattern; }

std::size_t Regex::capture_count() const { return compiled_->capture_count; }

std::optional<std::size_t> Regex::group_index(std::string_view name) const {
    return compiled_->group_index(name);
}

// False can also mean that the search failed; only the status tells the two apart.
bool Regex::matches(std::string_view text, MatchStatus *status) const {
    return first_match(text, 0, status).has_value();
}

std::optional<Match> Regex::first_match(std::string_view text, std::size_t start,
                                        MatchStatus *status) const {
    MatchDataPtr data = compiled_->new_match_data();
    if (!data) {
        report(status, MatchStatus::error);
        return std::nullopt;
    }
    // No flags, so every call checks the text as UTF-8 and rejects a start inside a character.
    int rc = compiled_->run(text, start, 0, data.get());
    if (rc < 0) {
        report(status, status_for(rc));
        return std::nullopt;
    }
    report(status, MatchStatus::ok);
    return compiled_->make_match(text, data.get());
}

std::vector<Match> Regex::all_matches(std::string_view text, MatchStatus *status) const {
    std::vector<Match> matches;
    MatchStatus outcome =
        compiled_->for_each_match(text, [&](Match match) { matches.push_back(std::move(match)); });
    report(status, outcome);
    return matches;
}

std::string Regex::replace_all(std::string_view text,
                               const std::function<std::string(const Match &)> &replacement,
                               MatchStatus *status) const {
    std::string out;
    std::size_t cursor = 0;
    MatchStatus outcome = compiled_->for_each_match(text, [&](const Match &match) {
        // cursor is the end of the text already dealt with. Replacing "b" by "X" in "abc" appends
        // "a", then "X", moves cursor to 2, and the tail adds "c".
        TextRange range = match.range();
        out.append(text.substr(cursor, range.begin - cursor));
        // Inserted exactly as returned: "$" and backslash mean nothing here, and the new text is
        // not searched.
        out += replacement(match);
        cursor = range.end;
    });
    // Also runs after a failed search. If the first one fails, cursor is still 0 and the text
    // comes back unchanged.
    out.append(text.substr(cursor));
    report(status, outcome);
    return out;
}

std::string Regex::replace_all(std::string_view text, std::string_view replacement_template,
                               MatchStatus *status) const {
    // Parsed once before the walk, since the pieces are the same for every match.
    std::vector<TemplatePiece> pieces = compiled_->parse_template(replacement_template);
    std::string out;
    std::size_t cursor = 0;
    MatchStatus outcome = compiled_->for_each_match(text, [&](const Match &match) {
        TextRange range = match.range();
        out.append(text.substr(cursor, range.begin - cursor));
        append_expansion(pieces, match, out);
        cursor = range.end;
    });
    out.append(text.substr(cursor));
    report(status, outcome);
    return out;
}

// Group numbers are read against this Regex's capture count, so the match should come from the
// same Regex. The template is parsed anew on each call.
std::string Regex::expand(const Match &match, std::string_view replacement_template) const {
    std::string out;
    append_expansion(compiled_->parse_template(replacement_template), match, out);
    return out;
}

std::vector<std::string> Regex::split(std::string_view text, MatchStatus *status) const {
    std::vector<std::string> pieces;
    std::size_t cursor = 0;
    MatchStatus outcome = compiled_->for_each_match(text, [&](const Match &match) {
        TextRange range = match.range();
        pieces.emplace_back(text.substr(cursor, range.begin - cursor));
        cursor = range.end;
    });
    // Added even when empty, so there is one piece more than there are matches. "," over "a,,b"
    // gives "a", "" and "b"; an empty pattern over "ab" gives "", "a", "b" and "".
    pieces.emplace_back(text.substr(cursor));
    report(status, outcome);
    return pieces;
}

}  // namespace platform
