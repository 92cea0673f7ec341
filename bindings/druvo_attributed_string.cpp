/*
 * Turns an HTML or RTF document into plain text in one forward pass, dropping its formatting. The
 * entry point refuses bytes that are not UTF-8, then hands the document to the reader for its
 * type. Each reader walks the input with an index and appends to its own output string, sending
 * decoded character codes through one shared UTF-8 helper and removing trailing line breaks before
 * it returns. Nothing is kept between calls, and malformed markup is passed over or copied as text
 * rather than reported.
 */
#include "bindings/druvo_attributed_string.h"

#include <charconv>
#include <cstdint>

#include "base/utf8.h"
#include "bindings/utf8.h"

namespace {

// A character of the decoded text; NUL, which no text shown to a reader
// holds, becomes U+FFFD as other unusable code points do.
void append_utf8(std::string &out, std::uint32_t code) {
    druvo::append_utf8(out, code == 0 ? U'\uFFFD' : static_cast<char32_t>(code));
}

// Only `text` is folded, and only its ASCII letters, so `prefix` must be given in lower case:
// "</P>" matches "</p", but a prefix of "</P" could never match.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// Decodes the character reference at the start of `text` ("&amp;", "&#38;",
// "&#x26;"); returns the bytes consumed, 0 when it is not one.
size_t decode_reference(std::string_view text, std::string &out) {
    // The caller passes text that starts at the '&', so the name runs from index 1 to the
    // semicolon. The limit on the distance keeps a stray '&' in prose from pairing with a
    // semicolon much further on. Nothing is appended on the paths that return 0, so the caller can
    // emit the '&' itself.
    const size_t semicolon = text.find(';');
    if (semicolon == std::string_view::npos || semicolon > 10) return 0;
    const std::string_view name = text.substr(1, semicolon - 1);
    static constexpr std::pair<std::string_view, std::uint32_t> kNamed[] = {
        {"amp", '&'},     {"lt", '<'},       {"gt", '>'},       {"quot", '"'},
        {"apos", '\''},   {"nbsp", 0xA0},    {"ldquo", 0x201C}, {"rdquo", 0x201D},
        {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"ndash", 0x2013}, {"mdash", 0x2014},
        {"hellip", 0x2026}};
    for (const auto &[entity, code] : kNamed) {
        if (name == entity) {
            append_utf8(out, code);
            return semicolon + 1;
        }
    }
    if (name.size() >= 2 && name[0] == '#') {
        const bool hex = name[1] == 'x' || name[1] == 'X';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        std::uint32_t code = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
        // The number must fill the whole name: "&#12a;" stops early, "&#x;" has no digits and an
        // oversized value reports an error, so all three stay literal text. For "&#x26;" the
        // digits are "26", the code is 38 and 6 bytes are consumed.
        if (error == std::errc() && end == digits.data() + digits.size() && !digits.empty()) {
            append_utf8(out, code);
            return semicolon + 1;
        }
    }
    return 0;
}

// The characters of an HTML document: tags dropped (block ends become line
// breaks), the contents of head, script and style skipped, references decoded.
std::string html_text(std::string_view html) {
    std::string out;
    size_t i = 0;
    while (i < html.size()) {
        const char c = html[i];
        if (c == '<') {
            const std::string_view rest = html.substr(i);
            for (std::string_view skipped : {"head", "script", "style"}) {
                // The byte after the name must end it, so "<header>" is not taken for "<head>".
                // The size test comes first because it guards that index.
                const bool whole_name =
                    rest.size() > skipped.size() + 1 &&
                    std::string_view(" \t\n>/").find(rest[skipped.size() + 1]) !=
                        std::string_view::npos;
                if (whole_name && starts_with_ignoring_case(rest.substr(1), skipped)) {
                    const std::string closing = "</" + std::string(skipped);
                    size_t end = i + 1;
                    while (end < html.size() &&
                           !starts_with_ignoring_case(html.substr(end), closing)) {
                        ++end;
                    }
                    // Stops on the closing tag rather than past it, so the code below consumes it
                    // like any other tag. With no closing tag this is the end of the input, the
                    // search for '>' fails and the loop ends.
                    i = end;
                    break;
                }
            }
            const size_t close = html.find('>', i);
            if (close == std::string_view::npos) break;
            const std::string_view tag = html.substr(i, close - i + 1);
            // These are prefixes, so "</h" covers "</h1" to "</h6". The break is added only after
            // text that does not already end in one: "<p>One</p></div>" gives a single line break.
            for (std::string_view block : {"</p", "</h", "</li", "</div", "</tr", "<br", "</pre",
                                           "</blockquote", "</dt", "</dd", "</table"}) {
                if (starts_with_ignoring_case(tag, block)) {
                    if (!out.empty() && out.back() != '\n') out += '\n';
                    break;
                }
            }
            i = close + 1;
        } else if (c == '&') {
            const size_t used = decode_reference(html.substr(i), out);
            if (used == 0) {
                out += c;
                ++i;
            } else {
                i += used;
            }
        } else if (c == '\n' && (out.empty() || out.back() == '\n')) {
            ++i;  // the source's own line breaks between blocks
        } else {
            // Every byte tested for above is ASCII, so the bytes of a longer UTF-8 character all
            // arrive here and are copied unchanged.
            out += c;
            ++i;
        }
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// The characters of an RTF document: groups of destinations ({\*...},
// font and colour tables, information) skipped, \par and \line as line
// breaks, \tab as a tab, \uN and \'hh decoded, other control words dropped.
std::string rtf_text(std::string_view rtf) {
    std::string out;
    int depth = 0;
    int skip_depth = -1;  // depth of the group being skipped, -1 for none
    size_t i = 0;
    while (i < rtf.size()) {
        const char c = rtf[i];
        if (c == '{') {
            ++depth;
            ++i;
            // Inside a skipped group only the depth is counted. Testing nested groups too would
            // overwrite `skip_depth`, and skipping would end at the inner brace.
            if (skip_depth < 0) {
                const std::string_view rest = rtf.substr(i);
                for (std::string_view destination :
                     {"\\*", "\\fonttbl", "\\colortbl", "\\stylesheet", "\\info", "\\pict"}) {
                    if (rest.starts_with(destination)) skip_depth = depth;
                }
            }
            continue;
        }
        if (c == '}') {
            // Compared before the decrement, because `skip_depth` holds the depth inside the
            // group, as counted after its opening brace.
            if (depth == skip_depth) skip_depth = -1;
            --depth;
            ++i;
            continue;
        }
        const bool skipping = skip_depth >= 0;
        if (c != '\\') {
            if (!skipping && c != '\n' && c != '\r') out += c;
            ++i;
            continue;
        }
        // A control symbol or word.
        if (i + 1 >= rtf.size()) break;
        const char next = rtf[i + 1];
        if (next == '\\' || next == '{' || next == '}') {
            if (!skipping) out += next;
            i += 2;
            continue;
        }
        if (next == '\'') {
            unsigned value = 0;
            // An escape cut off by the end of the input yields nothing; the index then passes the
            // end, which the loop condition tolerates.
            if (i + 4 <= rtf.size()) {
                const auto [end, error] = std::from_chars(rtf.data() + i + 2, rtf.data() + i + 4, value, 16);
                if (error == std::errc() && end == rtf.data() + i + 4 && !skipping) {
                    append_utf8(out, value);  // Windows-1252 agrees with Latin-1 here
                }
            }
            i += 4;
            continue;
        }
        size_t end = i + 1;
        while (end < rtf.size() && ((rtf[end] >= 'a' && rtf[end] <= 'z') || (rtf[end] >= 'A' && rtf[end] <= 'Z'))) ++end;
        const std::string_view word = rtf.substr(i + 1, end - i - 1);
        long argument = 0;
        bool has_argument = false;
        // On overflow the digits are still consumed but the word counts as having no argument. A
        // '-' without digits is not consumed and remains as text.
        if (end < rtf.size() && (rtf[end] == '-' || (rtf[end] >= '0' && rtf[end] <= '9'))) {
            const auto [stop, error] = std::from_chars(rtf.data() + end, rtf.data() + rtf.size(), argument);
            has_argument = error == std::errc();
            end = static_cast<size_t>(stop - rtf.data());
        }
        if (end < rtf.size() && rtf[end] == ' ') ++end;  // the delimiter belongs to the word
        // With no letters after the backslash this is a control symbol, which is two bytes long.
        // The index moves before the skipping test below, so words in skipped groups are consumed
        // without output.
        i = word.empty() ? i + 2 : end;
        if (skipping) continue;
        if (word == "par" || word == "line") {
            out += '\n';
        } else if (word == "tab") {
            out += '\t';
        } else if (word == "u" && has_argument) {
            // The argument is a signed 16-bit number, so code units above 32767 are written
            // negative: -3 becomes 65533, which is U+FFFD.
            std::uint32_t code = static_cast<std::uint32_t>(argument < 0 ? argument + 65536 : argument);
            if (i < rtf.size() && rtf[i] == '?') ++i;  // the fallback character
            // A character above U+FFFF comes as a high and a low surrogate.
            if (code >= 0xD800 && code <= 0xDBFF && rtf.substr(i).starts_with("\\u")) {
                long low = 0;
                const char *digits = rtf.data() + i + 2;
                const auto [stop, error] = std::from_chars(digits, rtf.data() + rtf.size(), low);
                const long unit = low < 0 ? low + 65536 : low;
                // The index moves only once a valid low half is found; otherwise the next word is
                // read on its own. For -10179 and -8704 the halves are 0xD83D and 0xDE00, giving
                // 0x10000 + 0xF400 + 0x200 = 0x1F600.
                if (error == std::errc() && stop != digits && unit >= 0xDC00 && unit <= 0xDFFF) {
                    code = 0x10000 + ((code - 0xD800) << 10) + static_cast<std::uint32_t>(unit - 0xDC00);
                    i = static_cast<size_t>(stop - rtf.data());
                    if (i < rtf.size() && rtf[i] == ' ') ++i;
                    if (i < rtf.size() && rtf[i] == '?') ++i;
                }
            }
            append_utf8(out, code);
        }
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace

// Any type other than html is read as RTF. A document without visible text gives a result holding
// an empty string, whereas nullopt means invalid UTF-8 or an exception, such as failed allocation,
// while reading.
std::optional<DruvoAttributedString> DruvoAttributedString::read(std::string_view document,
                                                                 DruvoDocumentType type) {
    if (!druvo_bindings::is_valid_utf8(document)) return std::nullopt;
    try {
        return DruvoAttributedString{type == DruvoDocumentType::html ? html_text(document)
                                                                      : rtf_text(document)};
    } catch (...) {
        return std::nullopt;
    }
}
