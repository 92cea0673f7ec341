// Metadata variables: "[%key]" becomes the key's value, optionally passed
// through a chain of transforms ("[%tags:split(,):join( / )]").
#include "passes/source/metadata_variables.h"

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/c_string.h"
#include "base/html_escape.h"
#include "readers/metadata.h"
#include "base/utf8.h"

namespace {

using druvo::escape_html_and_apostrophes;
using druvo::is_c_space;
using druvo::is_valid_utf8;
using druvo::PosixRegex;
using druvo::trim_c_space;

// Inner texts of this length or longer are left as written.
constexpr std::size_t kInnerLimit = 512;

// Bytes a whole call may produce beyond its input, for inserted values and
// transform results together, so that many references to a large value (or
// to a grown one) cannot make the output or the work explode.
std::size_t output_allowance(std::size_t input_length) {
    return input_length * 10 + 16u * 1024u * 1024u;
}

// Searching for a pattern with repetition ("b.*c") costs glibc up to the
// square of the text's length: it tries every start position and may read
// to the end of the text from each. Such searches are charged that square
// against what one call may spend; past it the text is searched no more and
// stays as it is, so a few bytes of document cannot buy minutes of matching.
class RegexWork {
public:
    bool afford(const std::string &pattern, std::size_t text_length) {
        if (pattern.find_first_of("*+{") == std::string::npos) return true;  // linear
        if (text_length > kSide) return false;
        const std::size_t cost = text_length * text_length;
        if (cost > left_) return false;
        left_ -= cost;
        return true;
    }

private:
    static constexpr std::size_t kSide = 32u * 1024u;
    std::size_t left_ = kSide * kSide;
};

struct Step {
    std::string name;
    std::optional<std::string> argument;
};

// Parses "name(arg):name:...". Nothing when a "(" has no ")".
std::optional<std::vector<Step>> parse_chain(std::string_view chain) {
    std::vector<Step> steps;
    std::size_t pos = 0;
    while (pos < chain.size()) {
        const std::size_t stop = chain.find_first_of("(:", pos);
        Step step;
        step.name = std::string(chain.substr(pos, stop == std::string_view::npos ? chain.npos
                                                                                 : stop - pos));
        pos = stop == std::string_view::npos ? chain.size() : stop;
        if (pos < chain.size() && chain[pos] == '(') {
            const std::size_t close = chain.find(')', pos + 1);
            if (close == std::string_view::npos) return std::nullopt;
            step.argument = std::string(chain.substr(pos + 1, close - pos - 1));
            pos = close + 1;
        }
        steps.push_back(std::move(step));
        if (pos < chain.size() && chain[pos] == ':') {
            ++pos;
            continue;
        }
        break;  // anything else ends the chain
    }
    return steps;
}

// ---- Numbers ----------------------------------------------------------------

// A decimal long at the front of `text` (after white space); `end` is where
// reading stopped.
std::optional<long> read_long(const std::string &text, std::size_t from, std::size_t &end) {
    if (from > text.size()) return std::nullopt;
    const char *start = text.c_str() + from;
    char *stop = nullptr;
    errno = 0;
    const long value = std::strtol(start, &stop, 10);
    if (stop == start || errno == ERANGE) return std::nullopt;
    end = from + static_cast<std::size_t>(stop - start);
    return value;
}

// "A[,B]": the two numbers; the second absent when missing or unreadable.
struct NumberPair {
    std::optional<long> first;
    std::optional<long> second;
    std::size_t after_first = 0;  // where the text after the first number begins
};

NumberPair read_number_pair(const std::string &text) {
    NumberPair pair;
    std::size_t end = 0;
    pair.first = read_long(text, 0, end);
    if (!pair.first) return pair;
    pair.after_first = end;
    while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
    if (end < text.size() && text[end] == ',') {
        std::size_t second_end = 0;
        pair.second = read_long(text, end + 1, second_end);
    }
    return pair;
}

// ---- Lists ----------------------------------------------------------------------

using Items = std::vector<std::string>;

// Splits at the matches of an extended regular expression: pieces trimmed,
// empty ones dropped, the whole text when none remains. Empty matches do not
// split. A pattern that does not compile cuts at any of its characters.
Items split_text(const std::string &text, const std::string &pattern, RegexWork &work) {
    Items items;
    const PosixRegex regex(pattern);
    if (!regex.compiled()) {
        std::size_t pos = 0;
        while (pos < text.size()) {
            const std::size_t start = text.find_first_not_of(pattern, pos);
            if (start == std::string::npos) break;
            std::size_t end = text.find_first_of(pattern, start);
            if (end == std::string::npos) end = text.size();
            items.emplace_back(trim_c_space(std::string_view(text).substr(start, end - start)));
            pos = end;
        }
        if (items.empty()) items.push_back(text);
        return items;
    }
    auto add_piece = [&](std::size_t from, std::size_t to) {
        const std::string_view piece = trim_c_space(std::string_view(text).substr(from, to - from));
        if (!piece.empty()) items.emplace_back(piece);
    };
    std::size_t piece_start = 0;
    std::size_t search = work.afford(pattern, text.size()) ? 0 : text.size();
    while (search < text.size()) {
        regmatch_t match{};
        if (!regex.search(text.data() + search, text.size() - search, match,
                          search > 0 ? REG_NOTBOL : 0)) {
            break;
        }
        const std::size_t match_start = search + static_cast<std::size_t>(match.rm_so);
        const std::size_t match_end = search + static_cast<std::size_t>(match.rm_eo);
        if (match_end == match_start) {
            search = match_start + 1;  // an empty match never splits
            continue;
        }
        add_piece(piece_start, match_start);
        piece_start = match_end;
        search = match_end;
    }
    add_piece(piece_start, text.size());
    if (items.empty()) items.push_back(text);
    return items;
}

std::string join_items(const Items &items, std::string_view separator) {
    std::string joined;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) joined += separator;
        joined += items[i];
    }
    return joined;
}

// ---- String transforms -----------------------------------------------------------

std::string upper(std::string text) {
    for (char &c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

std::string lower(std::string text) {
    for (char &c : text) c = druvo::ascii_lower(c);
    return text;
}

std::string title_case(std::string text) {
    bool word_start = true;
    for (char &c : text) {
        if (is_c_space(c)) {
            word_start = true;
            continue;
        }
        if (word_start) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            word_start = false;
        } else {
            c = druvo::ascii_lower(c);
        }
    }
    return text;
}

std::optional<std::string> format_date(const std::string &text, const std::string &format) {
    for (const char *pattern : {"%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M", "%Y-%m-%d"}) {
        std::tm date{};
        const char *rest = strptime(text.c_str(), pattern, &date);
        if (rest == nullptr || *rest != '\0') continue;
        timegm(&date);  // fills in the weekday and the day of the year
        char buffer[256];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        // strftime reads no arguments, and the buffer bounds what it writes.
        const std::size_t length = std::strftime(buffer, sizeof buffer, format.c_str(), &date);
#pragma GCC diagnostic pop
        if (length == 0) return std::nullopt;
        return std::string(buffer, length);
    }
    return std::nullopt;
}

std::string slug(const std::string &text) {
    std::string out;
    bool in_run = false;
    for (char c : text) {
        if (druvo::is_ascii_alnum(c)) {
            out.push_back(druvo::ascii_lower(c));
            in_run = false;
        } else if (is_c_space(c) || c == '_') {
            if (!in_run) out.push_back('-');
            in_run = true;
        }
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out;
}

std::string replace_all(const std::string &text, std::string_view old_text,
                        std::string_view new_text) {
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t found = text.find(old_text, pos);
        if (found == std::string::npos) break;
        out.append(text, pos, found - pos);
        out += new_text;
        pos = found + old_text.size();
    }
    out.append(text, pos, std::string::npos);
    return out;
}

// Each match, searched as if the text began where the previous one ended,
// becomes `replacement` literally; empty matches are passed over.
std::string replace_regex(const std::string &text, const std::string &pattern,
                          std::string_view replacement, RegexWork &work) {
    const PosixRegex regex(pattern);
    if (!regex.compiled() || !work.afford(pattern, text.size())) return text;
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        regmatch_t match{};
        if (!regex.search(text.data() + pos, text.size() - pos, match)) break;
        const std::size_t start = pos + static_cast<std::size_t>(match.rm_so);
        const std::size_t end = pos + static_cast<std::size_t>(match.rm_eo);
        if (end == start) {
            out.append(text, pos, start - pos + 1);
            pos = start + 1;
            continue;
        }
        out.append(text, pos, start - pos);
        out += replacement;
        pos = end;
    }
    if (pos < text.size()) out.append(text, pos, std::string::npos);
    return out;
}

std::string substring(const std::string &text, const std::string &argument) {
    const NumberPair numbers = read_number_pair(argument);
    if (!numbers.first) return text;
    const long length = static_cast<long>(text.size());
    long start = *numbers.first;
    if (start < 0) start += length;
    start = std::clamp(start, 0L, length);
    long end = numbers.second.value_or(-1);
    if (end < 0) end += length;
    if (end < 0 || end > length - 1) end = length;
    if (end < start) return {};
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

std::string truncate(const std::string &text, const std::string &argument) {
    const NumberPair numbers = read_number_pair(argument);
    if (!numbers.first || *numbers.first < 0) return text;
    // The suffix is one word of at most 63 bytes after the comma.
    std::string suffix;
    const std::size_t comma = argument.find(',', numbers.after_first);
    if (comma != std::string::npos) {
        std::size_t pos = comma + 1;
        while (pos < argument.size() && is_c_space(argument[pos])) ++pos;
        while (pos < argument.size() && !is_c_space(argument[pos]) && suffix.size() < 63) {
            suffix.push_back(argument[pos++]);
        }
    }
    const auto limit = static_cast<unsigned long>(*numbers.first);
    if (text.size() <= limit) return text;
    std::size_t keep = static_cast<std::size_t>(limit);
    if (keep > suffix.size()) keep -= suffix.size();
    return text.substr(0, keep) + suffix;
}

// The length of the UTF-8 sequence at `at` when it is well formed, else 0.
std::size_t utf8_sequence_at(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || at + length > text.size()) return 0;
    return is_valid_utf8(text.substr(at, length)) ? length : 0;
}

// Markup characters and apostrophes as references, control bytes as "&#N;";
// characters past ASCII stay as written (escaping their bytes one by one
// would show "Café" as "CafÃ©"), and a byte that begins no character
// becomes U+FFFD.
std::string html_escape(const std::string &text) {
    const std::string escaped = escape_html_and_apostrophes(text);
    std::string out;
    out.reserve(escaped.size());
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        const auto byte = static_cast<unsigned char>(escaped[i]);
        if (byte >= 32 && byte <= 126) {
            out.push_back(escaped[i]);
        } else if (byte < 128) {
            out += "&#" + std::to_string(byte) + ";";
        } else if (const std::size_t length = utf8_sequence_at(escaped, i)) {
            out.append(escaped, i, length);
            i += length - 1;
        } else {
            out += "&#65533;";
        }
    }
    return out;
}

std::string url_encode(const std::string &text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        if (druvo::is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(c);
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 15]);
        }
    }
    return out;
}

std::string url_decode(const std::string &text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && druvo::is_hex_digit(text[i + 1]) &&
            druvo::is_hex_digit(text[i + 2])) {
            out.push_back(static_cast<char>(druvo::hex_digit_value(text[i + 1]) * 16 +
                                            druvo::hex_digit_value(text[i + 2])));
            i += 2;
        } else if (text[i] == '+') {
            out.push_back(' ');
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string repeat(const std::string &text, const std::string &argument) {
    std::size_t end = 0;
    const std::optional<long> count = read_long(argument, 0, end);
    if (!count || *count < 1 || text.empty()) return text;
    if (*count > druvo::kMaxRepeatCount ||
        text.size() * static_cast<std::size_t>(*count) > druvo::kMaxTransformResult) {
        return text;
    }
    std::string out;
    out.reserve(text.size() * static_cast<std::size_t>(*count));
    for (long i = 0; i < *count; ++i) out += text;
    return out;
}

// A document's printf format, checked: literal text, "%%" and exactly one
// floating-point conversion with flags, width and precision. Only that
// rebuilt conversion ever reaches snprintf.
struct CheckedFormat {
    std::string before;
    std::string conversion;
    std::string after;
};

std::optional<CheckedFormat> check_format(const std::string &format) {
    CheckedFormat checked;
    bool have_conversion = false;
    for (std::size_t i = 0; i < format.size(); ++i) {
        std::string &literal = have_conversion ? checked.after : checked.before;
        if (format[i] != '%') {
            literal.push_back(format[i]);
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            literal.push_back('%');
            ++i;
            continue;
        }
        if (have_conversion) return std::nullopt;
        std::string spec = "%";
        std::size_t j = i + 1;
        while (j < format.size() &&
               std::string_view("-+ #0").find(format[j]) != std::string_view::npos) {
            spec.push_back(format[j++]);
        }
        auto digits = [&](std::string &into) {
            std::size_t value = 0;
            while (j < format.size() && druvo::is_ascii_digit(format[j])) {
                value = value * 10 + static_cast<std::size_t>(format[j] - '0');
                if (value > 255) return false;
                into.push_back(format[j++]);
            }
            return true;
        };
        if (!digits(spec)) return std::nullopt;
        if (j < format.size() && format[j] == '.') {
            spec.push_back(format[j++]);
            if (!digits(spec)) return std::nullopt;
        }
        if (j < format.size() && format[j] == 'l') ++j;  // no effect on a double
        if (j >= format.size() ||
            std::string_view("fFeEgGaA").find(format[j]) == std::string_view::npos) {
            return std::nullopt;
        }
        spec.push_back(format[j]);
        checked.conversion = spec;
        have_conversion = true;
        i = j;
    }
    if (!have_conversion) return std::nullopt;
    return checked;
}

std::string format_number(const std::string &text, const std::string &format) {
    const std::optional<CheckedFormat> checked = check_format(format);
    if (!checked) return text;
    const std::string_view trimmed = trim_c_space(text);
    if (trimmed.empty()) return text;
    const std::string number(trimmed);
    char *end = nullptr;
    const double value = std::strtod(number.c_str(), &end);
    if (end == number.c_str() || *end != '\0') return text;
    char buffer[256];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The conversion was rebuilt above from checked pieces only.
    const int written = std::snprintf(buffer, sizeof buffer, checked->conversion.c_str(), value);
#pragma GCC diagnostic pop
    if (written < 0 || static_cast<std::size_t>(written) >= sizeof buffer) return text;
    std::string out = checked->before + std::string(buffer, static_cast<std::size_t>(written)) +
                      checked->after;
    if (out.empty() || out.size() >= 256) return text;
    return out;
}

std::string pad(const std::string &text, const std::string &argument) {
    std::size_t end = 0;
    const std::optional<long> width = read_long(argument, 0, end);
    if (!width || *width < 0) return text;
    const auto wanted = static_cast<unsigned long>(*width);
    if (wanted <= text.size() || wanted > druvo::kMaxTransformResult) return text;
    char fill = ' ';
    const std::size_t comma = argument.find(',', end);
    if (comma != std::string::npos && comma + 1 < argument.size()) fill = argument[comma + 1];
    return std::string(wanted - text.size(), fill) + text;
}

// The string transforms; any other name leaves the text unchanged.
std::string apply_string_transform(const Step &step, const std::string &input, RegexWork &work) {
    const std::string &name = step.name;
    const bool has_argument = step.argument.has_value();
    const std::string argument = step.argument.value_or(std::string());
    if (name == "upper") return upper(input);
    if (name == "lower") return lower(input);
    if (name == "trim") return std::string(trim_c_space(input));
    if (name == "title") return title_case(input);
    if (name == "capitalize") {
        std::string out = input;
        if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
        return out;
    }
    if (name == "strftime") {
        if (!has_argument) return input;
        return format_date(input, argument).value_or(input);
    }
    if (name == "slug" || name == "slugify") return slug(input);
    if (name == "replace") {
        const std::size_t comma = argument.find(',');
        if (comma == std::string::npos || comma == 0) return input;
        const std::string old_text = argument.substr(0, comma);
        const std::string new_text = argument.substr(comma + 1);
        if (old_text.starts_with("regex:")) {
            return replace_regex(input, old_text.substr(6), new_text, work);
        }
        return replace_all(input, old_text, new_text);
    }
    if (name == "substring" || name == "substr") return substring(input, argument);
    if (name == "truncate") return truncate(input, argument);
    if (name == "default") return input.empty() ? argument : input;
    if (name == "escape" || name == "html_escape") return html_escape(input);
    if (name == "basename") {
        const std::size_t slash = input.rfind('/');
        return slash == std::string::npos ? input : input.substr(slash + 1);
    }
    if (name == "urlencode") return url_encode(input);
    if (name == "urldecode") return url_decode(input);
    if (name == "prefix") return has_argument ? argument + input : input;
    if (name == "suffix") return has_argument ? input + argument : input;
    if (name == "remove") return argument.empty() ? input : replace_all(input, argument, "");
    if (name == "repeat") return repeat(input, argument);
    if (name == "reverse") return std::string(input.rbegin(), input.rend());
    if (name == "format") return has_argument ? format_number(input, argument) : input;
    if (name == "length") return std::to_string(input.size());
    if (name == "pad") return pad(input, argument);
    if (name == "contains") {
        return !argument.empty() && input.find(argument) != std::string::npos ? "true" : "false";
    }
    return input;
}

// ---- The chain ------------------------------------------------------------------

class Chain {
public:
    Chain(std::string value, RegexWork &work) : text_(std::move(value)), work_(work) {}

    void run(const Step &step) {
        const std::string &name = step.name;
        const std::string argument = step.argument.value_or(std::string());
        if (name == "split") {
            list_ = split_text(text_, argument.empty() ? std::string(" ") : argument, work_);
            text_ = list_->empty() ? std::string() : list_->front();
            active_ = true;
        } else if (name == "first" || name == "last") {
            const Items items = chosen_list();
            std::string item;
            if (!items.empty()) item = name == "first" ? items.front() : items.back();
            // The chosen item is the value from here on.
            list_ = Items{item};
            text_ = item;
            active_ = true;
        } else if (name == "join") {
            list_ = chosen_list();
            const std::string separator = argument.empty() ? std::string(", ") : argument;
            if (list_->size() == 1) {
                text_ = list_->front();
                active_ = true;
            } else if (list_->empty()) {
                text_.clear();
                active_ = true;
            } else {
                text_ = join_items(*list_, separator);
                active_ = false;
            }
        } else if (name == "slice") {
            slice(step);
        } else {
            text_ = apply_string_transform(step, input(), work_);
            active_ = false;
        }
    }

    const std::string &text() const { return text_; }

private:
    // The list that first, last and join work on.
    Items chosen_list() const {
        if (active_ && list_) return *list_;
        return split_text(text_, ",", work_);
    }

    // What a string transform receives.
    std::string input() const {
        if (!active_) return text_;
        if (!list_ || list_->empty()) return {};
        if (list_->size() == 1) return list_->front();
        return join_items(*list_, ", ");
    }

    void slice(const Step &step) {
        const NumberPair numbers = read_number_pair(step.argument.value_or(std::string()));
        if (!numbers.first) return;
        Items items;
        if (active_ && list_) {
            items = *list_;
        } else {
            for (char c : text_) items.emplace_back(1, c);
        }
        active_ = true;
        const long count = static_cast<long>(items.size());
        const long start = std::max(*numbers.first, 0L);
        Items selected;
        if (start < count) {
            long length = numbers.second.value_or(-1);
            if (length < 0 || length > count - start) length = count - start;
            selected.assign(items.begin() + start, items.begin() + start + length);
        }
        text_ = join_items(selected, "");
        list_ = std::move(selected);
    }

    std::string text_;
    std::optional<Items> list_;
    bool active_ = false;
    RegexWork &work_;
};

// The value of one variable, or nothing to leave it as written. `budget` is
// what the call may still produce.
std::optional<std::string> resolve(std::string_view inner, const druvo::MetadataIndex &metadata,
                                   bool transforms, std::size_t &budget, RegexWork &work) {
    std::string key(inner);
    std::optional<std::vector<Step>> chain;
    if (transforms) {
        const std::size_t colon = inner.find(':');
        if (colon != std::string_view::npos) {
            chain = parse_chain(inner.substr(colon + 1));
            if (chain) key = std::string(inner.substr(0, colon));
        }
    }
    const char *value = metadata.find(key);
    if (value == nullptr) return std::nullopt;
    if (!chain || chain->empty()) {
        std::string plain(value);
        if (plain.size() > budget) return std::nullopt;
        budget -= plain.size();
        return plain;
    }
    try {
        Chain running{std::string(value), work};
        for (const Step &step : *chain) {
            running.run(step);
            if (running.text().size() > budget) return std::nullopt;
            budget -= running.text().size();
        }
        return running.text();
    } catch (const std::bad_alloc &) {
        return std::string(value);  // out of memory inside the chain
    }
}

std::string replace_variables(std::string_view text, const druvo_metadata_item *metadata,
                              bool transforms) {
    std::string out = druvo::take_spare_buffer(text.size() + 512);
    std::size_t budget = output_allowance(text.size());
    RegexWork work;
    // Made at the first reference: one lookup each, however many keys.
    std::optional<druvo::MetadataIndex> index;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t open = text.find("[%", pos);
        if (open == std::string_view::npos || open + 2 >= text.size()) break;
        std::size_t depth = 1;
        std::size_t close = open + 2;
        for (; close < text.size(); ++close) {
            if (text[close] == '[') {
                ++depth;
            } else if (text[close] == ']' && --depth == 0) {
                break;
            }
        }
        if (close >= text.size()) break;
        out.append(text, pos, open - pos);
        const std::string_view inner = text.substr(open + 2, close - open - 2);
        std::optional<std::string> value;
        if (inner.size() < kInnerLimit) {
            if (!index) index.emplace(metadata);
            value = resolve(inner, *index, transforms, budget, work);
        }
        if (value) {
            out += *value;
        } else {
            out.append(text, open, close + 1 - open);
        }
        pos = close + 1;
    }
    out.append(text, pos, std::string_view::npos);
    return out;
}

}  // namespace

namespace druvo {

namespace {

// The end of the bracket expression opening at `open` (its "]"), or npos.
std::size_t bracket_end(const std::string &pattern, std::size_t open) {
    std::size_t i = open + 1;
    if (i < pattern.size() && pattern[i] == '^') ++i;
    if (i < pattern.size() && pattern[i] == ']') ++i;  // a leading "]" is literal
    while (i < pattern.size() && pattern[i] != ']') {
        if (pattern[i] == '[' && i + 1 < pattern.size() &&
            (pattern[i + 1] == ':' || pattern[i + 1] == '.' || pattern[i + 1] == '=')) {
            const char kind = pattern[i + 1];
            std::size_t close = pattern.find(std::string{kind, ']'}, i + 2);
            if (close == std::string::npos) return std::string::npos;
            i = close + 2;
        } else {
            ++i;
        }
    }
    return i < pattern.size() ? i : std::string::npos;
}

// How many copies of the expression before it a repetition operator at `at`
// makes, and where the operator ends; nothing for a "{" that is no bound.
std::optional<std::pair<std::size_t, std::size_t>> repetition(const std::string &pattern,
                                                              std::size_t at) {
    const char c = pattern[at];
    if (c == '*' || c == '?') return std::pair<std::size_t, std::size_t>{1, at + 1};
    if (c == '+') return std::pair<std::size_t, std::size_t>{2, at + 1};
    if (c != '{') return std::nullopt;
    std::size_t i = at + 1;
    auto number = [&](std::size_t &value) {
        const std::size_t start = i;
        value = 0;
        while (i < pattern.size() && is_ascii_digit(pattern[i]) && value <= kMaxPatternCopies) {
            value = value * 10 + static_cast<std::size_t>(pattern[i] - '0');
            ++i;
        }
        while (i < pattern.size() && is_ascii_digit(pattern[i])) ++i;
        return i > start;
    };
    // glibc reads a missing lower bound as 0 ("{,3}").
    std::size_t low = 0, high = 0;
    number(low);
    bool unbounded = false;
    if (i < pattern.size() && pattern[i] == ',') {
        ++i;
        unbounded = !number(high);
    } else {
        high = low;
    }
    if (i >= pattern.size() || pattern[i] != '}') return std::nullopt;
    const std::size_t copies = unbounded ? low + 1 : std::max(low, high);
    return std::pair<std::size_t, std::size_t>{std::max<std::size_t>(copies, 1), i + 1};
}

// The sanitizers' wrapper of regexec measures the whole string before every
// call, REG_STARTEND or not, which would make sanitized runs quadratic where
// the C library is not: there the C library's own regexec is called.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DRUVO_REGEXEC_IS_WRAPPED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || \
    __has_feature(thread_sanitizer)
#define DRUVO_REGEXEC_IS_WRAPPED 1
#endif
#endif

using Regexec = int (*)(const regex_t *, const char *, std::size_t, regmatch_t *, int);

Regexec library_regexec() {
#ifdef DRUVO_REGEXEC_IS_WRAPPED
    static const Regexec found = [] {
        void *libc = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
        void *symbol = libc != nullptr ? dlsym(libc, "regexec") : nullptr;
        return symbol != nullptr ? reinterpret_cast<Regexec>(symbol) : &regexec;
    }();
    return found;
#else
    return &regexec;
#endif
}

}  // namespace

bool PosixRegex::search(const char *text, std::size_t length, regmatch_t &match,
                        int flags) const {
    if (!compiled_ || length > static_cast<std::size_t>(std::numeric_limits<regoff_t>::max())) {
        return false;
    }
    match.rm_so = 0;
    match.rm_eo = static_cast<regoff_t>(length);
    return library_regexec()(&regex_, text, 1, &match, flags | REG_STARTEND) == 0;
}

bool is_tame_posix_pattern(const std::string &pattern) {
    // Atoms of each open group so far; `last` is the size of the expression
    // a repetition operator would apply to.
    std::vector<std::size_t> groups{0};
    std::size_t last = 0;
    for (std::size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        if (auto repeat = repetition(pattern, i)) {
            groups.back() += last * (repeat->first - 1);
            last *= repeat->first;
            i = repeat->second;
        } else if (c == '(') {
            groups.push_back(0);
            last = 0;
            ++i;
        } else if (c == ')' && groups.size() > 1) {
            last = std::max<std::size_t>(groups.back(), 1);
            groups.pop_back();
            groups.back() += last;
            ++i;
        } else if (c == '|') {
            last = 0;
            ++i;
        } else if (c == '\\' && i + 1 < pattern.size() && pattern[i + 1] >= '1' &&
                   pattern[i + 1] <= '9') {
            return false;  // a back-reference
        } else {
            std::size_t end = i + 1;
            if (c == '\\' && i + 1 < pattern.size()) end = i + 2;
            if (c == '[') {
                const std::size_t close = bracket_end(pattern, i);
                if (close == std::string::npos) return false;  // does not compile anyway
                end = close + 1;
            }
            last = 1;
            groups.back() += 1;
            i = end;
        }
        if (groups.back() > kMaxPatternCopies || last > kMaxPatternCopies) return false;
    }
    return true;
}

PassResult replace_metadata_variables(std::string_view text, const druvo_metadata_item *metadata,
                                      bool transforms) {
    // Every variable starts with "[%": a text without one stays as it is.
    if (metadata == nullptr || text.find("[%") == std::string_view::npos) return std::nullopt;
    return guarded([&]() -> PassResult {
        std::string out = replace_variables(text, metadata, transforms);
        if (out == text) {  // "[%" that names nothing, such as "printf("[%d]")"
            keep_spare_buffer(std::move(out));
            return std::nullopt;
        }
        return out;
    });
}

}  // namespace druvo

extern "C" char *druvo_metadata_replace_variables(const char *text,
                                                  const druvo_metadata_item *metadata,
                                                  const druvo_options *options) {
    if (text == nullptr) return nullptr;
    try {
        if (metadata == nullptr) return druvo::copy_to_c_string(text);
        const bool transforms = options != nullptr && options->metadata_transforms;
        return druvo::copy_to_c_string(replace_variables(text, metadata, transforms));
    } catch (...) {
        return nullptr;
    }
}
