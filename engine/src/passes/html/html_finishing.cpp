// Small passes over the rendered HTML: page breaks, widont, code as poetry,
// footnote identifiers, meta tags, e-mail obfuscation, embedded images,
// alphabetic-list styles, empty paragraphs and the title. They scan the
// engine's own HTML for literal lower-case tags; running out of memory makes
// a pass keep the HTML it had.
#include "passes/html/html_finishing.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "base/ascii.h"
#include "base/c_string.h"
#include "base/file_reading.h"
#include "base/html_escape.h"
#include "base/skip_regions.h"
#include "base/text_edit.h"

namespace druvo {
namespace {

// Rewrites rendered HTML by scanning it from left to right. The copying passes share one pattern:
// find the next tag or attribute from i, append the untouched text before it, append its new form,
// move i past it, and append the rest after the loop. The alphabetic-list and empty-paragraph
// passes record edits in a TextEdit instead, in offsets of the original HTML. Two functions
// rewrite nothing: one builds meta tags from the metadata list, the other reads a title out of the
// HTML. Embedding images also reads files, whose paths come from the C function at the end.
constexpr size_t npos = std::string_view::npos;
// Images larger than this stay links; the bound itself is allowed.
constexpr size_t kMaxEmbeddedImage = 10 * 1024 * 1024;

// "<name" followed by white space, "/" or ">" at `at`.
bool tag_starts(std::string_view html, size_t at, std::string_view open) {
    if (!starts_with_at(html, at, open)) return false;
    const size_t after = at + open.size();
    // The end of the text also ends the name, so a cut-off "<hr" counts as a tag and callers must
    // still look for its ">". The check after the name is what keeps "<h1" from matching "<h10>".
    return after >= html.size() || is_space_or_newline(html[after]) || html[after] == '/' ||
           html[after] == '>';
}

// ---- Widont ----------------------------------------------------------------------

// Which spaces of a heading's text (tags left out) become "&nbsp;": all
// from the returned offset on; npos when none.
size_t widont_break_point(std::string_view text) {
    struct Word {
        size_t start;
        size_t end;
    };
    // Words are runs between blanks, held as byte offsets into text; the limits of 10 below
    // therefore count bytes, not characters.
    std::vector<Word> words;
    for (size_t i = 0; i < text.size();) {
        if (is_blank(text[i])) {
            ++i;
            continue;
        }
        const size_t start = i;
        while (i < text.size() && !is_blank(text[i])) ++i;
        words.push_back({start, i});
    }
    const size_t first_space = text.find_first_of(" \t");
    if (first_space == npos) return npos;
    // The words after the first space, joined by single separators.
    size_t after_first = 0;
    size_t counted = 0;
    for (const Word &word : words) {
        // Leaves out the word before the first space. When the text starts with a blank,
        // first_space is 0 and the first word is counted as well.
        if (word.start < first_space) continue;
        after_first += (counted++ > 0 ? 1 : 0) + (word.end - word.start);
    }
    // A short remainder joins the whole heading: in "Our new car" the part after "Our" is 7 bytes,
    // so offset 0 is returned and both spaces are replaced.
    if (after_first <= 10) return 0;
    // A single word gets here only after a leading blank. Leaving now also keeps the subtractions
    // below from dealing with a missing second word.
    if (words.size() < 2) return npos;
    const size_t spaces_between = words.size() - 1;
    const size_t last_length = words.back().end - words.back().start;
    // Two words with a long second one, such as "Hello extraordinary", keep their normal space, so
    // that the line can still break there.
    if (spaces_between == 1 && last_length > 10) return npos;
    // The space before the last word always; then leftwards while the words
    // from there to the end fit into 10 characters.
    size_t first_joined = words.size() - 1;
    size_t length = last_length;
    // For "A short title for the page" the length starts at 4 ("page"), grows to 8 with "the", and
    // would be 12 with "for", so the loop stops. The result is the end of "for", offset 17, and
    // the last two spaces are joined. The first word is never taken in, which keeps first_joined -
    // 1 a valid index.
    while (first_joined > 1) {
        const Word &word = words[first_joined - 1];
        const size_t longer = length + 1 + (word.end - word.start);
        if (longer > 10) break;
        length = longer;
        --first_joined;
    }
    return words[first_joined - 1].end;
}

// The heading content with spaces and tabs outside tags replaced from the
// break point of its text on.
std::string widont_content(std::string_view content) {
    // The break point is an offset in the text without tags, not in content, so the loop below has
    // to count in the same way.
    const size_t break_point = widont_break_point(strip_tags(content));
    if (break_point == npos) return std::string(content);
    std::string out;
    out.reserve(content.size() + 32);
    size_t text_offset = 0;
    bool in_tag = false;
    for (char c : content) {
        if (c == '<') in_tag = true;
        if (in_tag) {
            out.push_back(c);
            if (c == '>') in_tag = false;
            continue;
        }
        if (is_blank(c) && text_offset >= break_point) {
            out += "&nbsp;";
        } else {
            out.push_back(c);
        }
        // Advances only for bytes outside tags; counting tag bytes too would move the break to the
        // left in a heading with inline markup.
        ++text_offset;
    }
    return out;
}

// Copies the HTML and passes the content of h1 to h6 through widont_content. The start tag is
// copied as it stands, attributes included, and the end tag is written again from close_tag.
std::string widont(std::string_view html) {
    std::string out = take_spare_buffer(html.size() + html.size() / 16);
    HtmlTagScanner tags(html);
    // Per level, the last search for its end tag: headings left open do not
    // make the search run again over the same text.
    struct Search {
        // npos here means that no search has been made for this level yet.
        size_t from = npos;
        size_t found = npos;
    };
    Search end_tags[6];
    auto find_end_tag = [&](char level, const std::string &close_tag, size_t from) {
        Search &search = end_tags[level - '1'];
        // A remembered hit serves later starts up to its position, and a remembered miss serves
        // all later starts, since nothing from search.from on matched. Only a start before the
        // remembered one, or past the hit, needs a new search.
        if (search.from == npos || from < search.from || (search.found != npos && search.found < from)) {
            search = Search{from, html.find(close_tag, from)};
        }
        return search.found;
    };
    size_t i = 0;
    while (i < html.size()) {
        const size_t open = html.find("<h", i);
        if (open == npos) break;
        const char level = open + 2 < html.size() ? html[open + 2] : '\0';
        // Turns away "<hr>", "<html>" and the like by the digit, and longer names such as "<h10>"
        // by tag_starts. Only "<h" is then copied, and the scan goes on right behind it.
        if (level < '1' || level > '6' || !tag_starts(html, open, html.substr(open, 3))) {
            out.append(html.substr(i, open + 2 - i));
            i = open + 2;
            continue;
        }
        // tag_end gives the offset just past the ">", which is where the heading's content begins.
        const size_t start_end = tags.tag_end(open);
        const std::string close_tag = std::string("</h") + level + ">";
        const size_t close = start_end == npos ? npos : find_end_tag(level, close_tag, start_end);
        if (close == npos) {
            // Without its end tag the heading is copied as it is.
            const size_t to = start_end == npos ? open + 2 : start_end;
            out.append(html.substr(i, to - i));
            i = to;
            continue;
        }
        out.append(html.substr(i, start_end - i));
        out += widont_content(html.substr(start_end, close - start_end));
        out += close_tag;
        i = close + close_tag.size();
    }
    out.append(html.substr(i));
    return out;
}

// ---- Code as poetry ---------------------------------------------------------------

std::string code_as_poetry(std::string_view html) {
    // Both tags are matched as one string, so a code element counts only when it directly follows
    // a pre tag without attributes. Inline code is left alone.
    constexpr std::string_view open = "<pre><code";
    HtmlTagScanner tags(html);
    std::string out = take_spare_buffer(html.size() + 64);
    size_t i = 0;
    while (i < html.size()) {
        const size_t at = html.find(open, i);
        if (at == npos) break;
        const size_t after = at + open.size();
        // Another character here means a longer tag name than "code"; the match is copied and
        // skipped.
        if (after < html.size() && html[after] != '>' && !is_space_or_newline(html[after])) {
            out.append(html.substr(i, after - i));
            i = after;
            continue;
        }
        // The 5 is the length of "<pre>", so the scanner starts at the "<" of the code tag. The
        // view taken next still covers both tags.
        const size_t end = tags.tag_end(at + 5);
        // With no end to this tag nothing more is changed; i still stands before it, so the final
        // append copies it whole.
        if (end == npos) break;
        const std::string_view tag = html.substr(at, end - at);
        const size_t class_at = tag.find("class=");
        out.append(html.substr(i, at - i));
        if (class_at == npos) {
            // Drops the closing ">", which the appended text brings back after the new attribute.
            out.append(tag.substr(0, tag.size() - 1));
            out += " class=\"poetry\">";
        } else {
            const size_t value_start = class_at + 6;
            const char quote = value_start < tag.size() ? tag[value_start] : '\0';
            const size_t value_end =
                (quote == '"' || quote == '\'') ? tag.find(quote, value_start + 1) : npos;
            // A tag with "language-" from its class on is kept as it is, and so is one whose class
            // value is unquoted or never closed, because there is no closing quote to insert
            // before. Otherwise class="wide" becomes class="wide poetry".
            if (tag.find("language-", class_at) != npos || value_end == npos) {
                out.append(tag);
            } else {
                // The tag keeps one class attribute, with "poetry" added.
                out.append(tag.substr(0, value_end));
                out += " poetry";
                out.append(tag.substr(value_end));
            }
        }
        i = end;
    }
    out.append(html.substr(i));
    return out;
}

// ---- Footnote identifiers ------------------------------------------------------------

std::string footnote_hash(std::string_view source) {
    // Multiplies by 33 and adds each byte; the unsigned type makes overflow wrap in a defined way.
    // Taking bytes as unsigned gives the same hash whether or not char is signed.
    uint64_t hash = 5381;
    for (unsigned char byte : source) hash = hash * 33 + byte;
    char digits[32];
    // Pads to at least eight digits, of which the first eight are kept. An empty source gives
    // 5381, so "00001505"; the source "a" gives 177670, so "0002b606".
    std::snprintf(digits, sizeof digits, "%08" PRIx64, hash);
    return std::string(digits, 8);
}

// Puts the hash behind the prefix of footnote ids and of the links to them. Both sides get the
// same insert, so links still meet their targets: with the source "a", id="fn-1" becomes
// id="fn-0002b606-1" and href="#fn-1" becomes href="#fn-0002b606-1".
std::string hashed_footnotes(std::string_view html, std::string_view source) {
    constexpr std::string_view kPrefixes[] = {"id=\"fn-", "id=\"fnref-", "href=\"#fn-",
                                              "href=\"#fnref-"};
    const std::string insert = footnote_hash(source) + "-";
    std::string out = take_spare_buffer(html.size() + 64);
    size_t i = 0;
    while (i < html.size()) {
        bool matched = false;
        for (std::string_view prefix : kPrefixes) {
            // The first byte is compared before the full prefix because this runs for nearly every
            // byte of the HTML. No prefix is the start of another, so their order does not matter.
            if (html[i] == prefix[0] && starts_with_at(html, i, prefix)) {
                out.append(prefix);
                out += insert;
                i += prefix.size();
                matched = true;
                break;
            }
        }
        if (!matched) out.push_back(html[i++]);
    }
    return out;
}

// ---- Meta tags -------------------------------------------------------------------------

// Keys the document head takes elsewhere, compared without white space and case.
bool is_reserved_meta_key(std::string_view key) {
    // Folding first lets "Base Header Level" and "baseheaderlevel" match the same entry, so new
    // entries in the list must be lower-case and without spaces.
    std::string folded;
    for (char c : key) {
        if (!is_space_or_newline(c) && c != '\f' && c != '\v') folded.push_back(ascii_lower(c));
    }
    for (std::string_view reserved : {"title", "css", "language", "htmlheader", "htmlfooter",
                                      "htmlheaderlevel", "baseheaderlevel", "quoteslanguage"}) {
        if (folded == reserved) return true;
    }
    return false;
}

// Writes one meta tag per usable item, in the reverse order of the linked list. The vector only
// borrows the items, so the list must stay alive during the call. Nothing to write gives nullopt,
// not an empty string.
PassResult meta_tags(const druvo_metadata_item *metadata) {
    std::vector<const druvo_metadata_item *> items;
    for (const druvo_metadata_item *item = metadata; item != nullptr; item = item->next) {
        items.push_back(item);
    }
    std::string out;
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        const druvo_metadata_item *item = *it;
        // An item without a key or value is skipped; this must come before the key is read as a
        // string.
        if (item->key == nullptr || item->value == nullptr) continue;
        if (is_reserved_meta_key(item->key)) continue;
        out += "  <meta name=\"";
        // Key and value both land inside quoted attributes, so a quote in them must be escaped or
        // it would end the attribute early.
        out += escape_html_and_apostrophes(item->key);
        out += "\" content=\"";
        out += escape_html_and_apostrophes(item->value);
        out += "\"/>\n";
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// ---- E-mail obfuscation ------------------------------------------------------------------

// Length of the UTF-8 sequence at `at` and its code point; 0 when invalid.
size_t utf8_sequence(std::string_view text, size_t at, uint32_t &code_point) {
    const auto lead = static_cast<unsigned char>(text[at]);
    size_t length = 0;
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    }
    // Leads below C2 are continuation bytes or could only start overlong two-byte forms, and leads
    // above F4 lie beyond Unicode; both end in 0. The masks keep the payload bits of the lead.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07u;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused before its bytes are read. Callers must
    // use code_point only when the length is not 0, as a failure further on leaves it half built.
    if (at + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0u) != 0x80u) return 0;
        // Each continuation byte adds six bits: for C3 A9 the lead gives 3, and 3 << 6 | 0x29 is
        // 0xE9.
        code_point = (code_point << 6) | (next & 0x3Fu);
    }
    return length;
}

// Each character as a hexadecimal reference; references already in the
// text are kept as they are, so that what a reader sees does not change.
void append_encoded(std::string &out, std::string_view text) {
    char reference[16];
    for (size_t i = 0; i < text.size();) {
        // Has to come before the encoding step: otherwise the "&" of "&amp;" would be encoded
        // itself and the reader would see the reference as text.
        if (const size_t length = character_reference_at(text, i).length; length > 0) {
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        uint32_t code_point = 0;
        size_t length = utf8_sequence(text, i, code_point);
        // A byte that starts no valid sequence is copied unchanged, and moving on by one byte lets
        // the scan pick up again at the next character.
        if (length == 0) {
            out.push_back(text[i]);
            ++i;
            continue;
        }
        // "@" becomes "&#x40;". The longest reference has six hexadecimal digits, 10 characters in
        // all, and fits the buffer with its NUL.
        std::snprintf(reference, sizeof reference, "&#x%02" PRIX32 ";", code_point);
        out += reference;
        i += length;
    }
}

// Encodes the address in mailto links and then the link's text, leaving tags inside the text
// alone. The text "a@b" comes out as "&#x61;&#x40;&#x62;". The scheme "mailto:" is part of the
// encoded value too.
std::string obfuscate_emails(std::string_view html) {
    constexpr std::string_view kMailto = "href=\"mailto:";
    HtmlTagScanner tags(html);
    std::string out = take_spare_buffer(html.size() * 2);
    size_t i = 0;
    while (i < html.size()) {
        const size_t at = html.find(kMailto, i);
        if (at == npos) break;
        const size_t value = at + 6;  // "mailto:..." starts after href="
        const size_t quote = html.find('"', value);
        if (quote == npos) break;
        out.append(html.substr(i, at - i));
        out += "href=\"";
        append_encoded(out, html.substr(value, quote - value));
        out += '"';
        i = quote + 1;
        // The rest of the start tag as it is.
        const size_t tag_start = html.rfind('<', at);
        const size_t tag_end = tag_start == npos ? npos : tags.tag_end(tag_start);
        // i must never go back: text up to the quote is already written, and a tag end before i
        // would make the length below wrap around. The scan simply goes on from the quote.
        if (tag_end == npos || tag_end < i) continue;
        out.append(html.substr(i, tag_end - i));
        i = tag_end;
        // The link text too, up to the "</a" that closes it.
        const size_t close = html.find("</a", i);
        // Without a closing tag the text stays readable, and the search for further links goes on
        // from here.
        if (close == npos) continue;
        while (i < close) {
            if (html[i] == '<') {
                size_t end = tags.tag_end(i);
                // A "<" that starts no complete tag is copied alone, so that the loop still moves
                // forward.
                if (end == npos) end = i + 1;
                // Clipping to close keeps the loop from running past the link, so text after it is
                // not encoded.
                if (end > close) end = close;
                out.append(html.substr(i, end - i));
                i = end;
                continue;
            }
            const size_t next_tag = std::min(html.find('<', i), close);
            append_encoded(out, html.substr(i, next_tag - i));
            i = next_tag;
        }
    }
    out.append(html.substr(i));
    return out;
}

// ---- Image embedding -----------------------------------------------------------------------

std::string base64(std::string_view data) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for data shorter than two bytes.
    for (; i + 2 < data.size(); i += 3) {
        // Three bytes form one 24-bit number that is read as four 6-bit indexes. The casts to
        // unsigned char come first, since a negative char would spread its sign over the other
        // bits.
        const uint32_t n = (uint32_t{static_cast<unsigned char>(data[i])} << 16) |
                           (uint32_t{static_cast<unsigned char>(data[i + 1])} << 8) |
                           uint32_t{static_cast<unsigned char>(data[i + 2])};
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(kAlphabet[(n >> 6) & 63]);
        out.push_back(kAlphabet[n & 63]);
    }
    // One or two bytes are left; the missing ones count as zero and are shown by "=". "M" gives
    // "TQ==" and "Ma" gives "TWE=".
    if (i < data.size()) {
        uint32_t n = uint32_t{static_cast<unsigned char>(data[i])} << 16;
        if (i + 1 < data.size()) n |= uint32_t{static_cast<unsigned char>(data[i + 1])} << 8;
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(i + 1 < data.size() ? kAlphabet[(n >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

// The MIME type from the extension after the last "." of the path.
std::string_view image_type(std::string_view path) {
    const size_t dot = path.rfind('.');
    // PNG is the answer for a path without an extension and, at the end, for an unknown one.
    if (dot == npos) return "image/png";
    std::string_view extension = path.substr(dot + 1);
    // Cuts off what may follow the extension in a URL: "logo.svg#mark" leaves "svg".
    extension = extension.substr(0, extension.find_first_of(" #/?"));
    if (ascii_iequals(extension, "jpeg") || ascii_iequals(extension, "jpg") ||
        ascii_iequals(extension, "jpe")) {
        return "image/jpeg";
    }
    if (ascii_iequals(extension, "webp")) return "image/webp";
    if (ascii_iequals(extension, "gif")) return "image/gif";
    if (ascii_iequals(extension, "svg")) return "image/svg+xml";
    if (ascii_iequals(extension, "bmp")) return "image/bmp";
    if (ascii_iequals(extension, "ico")) return "image/x-icon";
    return "image/png";
}

// The whole content of a non-empty regular file of at most the size limit.
std::optional<std::string> read_image_file(const std::string &path) {
    std::optional<std::string> content = read_regular_file(path.c_str(), kMaxEmbeddedImage);
    // An empty file counts as a failed read, so data_url goes on to the decoded path or keeps the
    // link.
    if (content && content->empty()) return std::nullopt;
    return content;
}

// Percent escapes decoded ("my%20pic.png"); nullopt when there are none.
std::optional<std::string> percent_decoded(std::string_view text) {
    if (text.find('%') == npos) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Only "%" with two hexadecimal digits is decoded: "%20" gives 2 * 16 + 0 = 32, a space. A
        // lone "%" as in "100%.png" is kept.
        if (text[i] == '%' && i + 2 < text.size() && is_hex_digit(text[i + 1]) &&
            is_hex_digit(text[i + 2])) {
            out.push_back(
                static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Takes over the C string and frees it through CString. The path passed is never null, so a null
// result means that building it failed; the exception is caught in embed_local_images.
std::string resolve(std::string_view path, const char *base) {
    CString resolved(druvo_resolve_local_image_path(std::string(path).c_str(), base));
    if (!resolved) throw std::bad_alloc();
    return resolved.get();
}

// A data URL for a local image source, or nullopt when it cannot be embedded.
std::optional<std::string> data_url(std::string_view source, const char *base) {
    if (source.starts_with("http://") || source.starts_with("https://") ||
        source.starts_with("data:") || source.starts_with("//") || source.empty()) {
        return std::nullopt;
    }
    // The rendered attribute is escaped HTML and the URL may be percent-encoded.
    const std::string unescaped = unescape_html_basic(source);
    // The path is tried as written before it is decoded, so a file whose name really contains
    // "%20" is found first.
    std::string path = resolve(unescaped, base);
    std::optional<std::string> content = read_image_file(path);
    if (!content) {
        if (const std::optional<std::string> decoded = percent_decoded(unescaped)) {
            // Assigned to path, not to a new variable, because image_type below must see the name
            // of the file that was read.
            path = resolve(*decoded, base);
            content = read_image_file(path);
        }
    }
    if (!content) return std::nullopt;
    std::string url = "data:";
    url += image_type(path);
    url += ";base64,";
    url += base64(*content);
    return url;
}

// The first "src=" with the given quote inside the tag that starts an attribute.
size_t find_source(std::string_view tag, std::string_view needle) {
    size_t at = 0;
    while ((at = tag.find(needle, at)) != npos) {
        // The white space before it makes sure that the match is a whole attribute name;
        // data-src="..." is passed over.
        if (at > 0 && is_space_or_newline(tag[at - 1])) return at;
        ++at;
    }
    return npos;
}

// Replaces the src value of image tags by a data URL where the file can be read. The other
// attributes stay in place, and a tag without a usable source is copied whole.
std::string embed_images(std::string_view html, const char *base) {
    std::string out = take_spare_buffer(html.size());
    size_t i = 0;
    while (i < html.size()) {
        const size_t at = html.find("<img", i);
        if (at == npos) break;
        const size_t end = html.find('>', at);
        if (end == npos) break;
        const std::string_view tag = html.substr(at, end + 1 - at);
        out.append(html.substr(i, at - i));
        // Set before the source is examined, so that both ways out of this iteration continue
        // after the tag.
        i = end + 1;
        char quote = '"';
        size_t src = find_source(tag, "src=\"");
        if (src == npos) {
            quote = '\'';
            src = find_source(tag, "src='");
        }
        // The 5 is the length of src=" in either quote style. These offsets are relative to tag,
        // not to html.
        const size_t value = src == npos ? npos : src + 5;
        const size_t close = value == npos ? npos : tag.find(quote, value);
        std::optional<std::string> url;
        if (close != npos) url = data_url(tag.substr(value, close - value), base);
        if (!url) {
            out.append(tag);
            continue;
        }
        out.append(tag.substr(0, src));
        // Double quotes are used whatever the tag had; the data URL contains no quotes, so it
        // needs no escaping.
        out += "src=\"";
        out += *url;
        out += '"';
        out.append(tag.substr(close + 1));
    }
    out.append(html.substr(i));
    return out;
}

// ---- Alphabetic-list styles -------------------------------------------------------------------

struct AlphaMarker {
    // The exact text to remove. Matching is by literal comparison, so spacing and case must agree.
    std::string_view text;
    std::string_view style;  // empty: only removed
};

// A marker in a paragraph of its own is matched at its "<p>", before the scan reaches the "["
// inside, so the whole paragraph goes and the list gets its style. The bare forms at the end catch
// markers within other text, which are removed without styling anything.
constexpr AlphaMarker kAlphaMarkers[] = {
    {"<!-- druvo-alpha-list-lower -->", "lower-alpha"},
    {"<!-- druvo-alpha-list-upper -->", "upper-alpha"},
    {"<p>[druvo-alpha-list:lower]</p>", "lower-alpha"},
    {"<p>[druvo-alpha-list:upper]</p>", "upper-alpha"},
    {"[druvo-alpha-list:lower]", ""},
    {"[druvo-alpha-list:upper]", ""},
};

// Removes the markers and gives the ordered list directly after one its style, with only white
// space allowed between them. Offsets refer to the original HTML throughout, whatever has been
// edited before.
PassResult alpha_list_styles(std::string_view html) {
    HtmlTagScanner tags(html);
    TextEdit edit(html);
    // Markers start with "<" or "["; the next of each is remembered.
    size_t next_angle = html.find('<');
    size_t next_bracket = html.find('[');
    size_t i = 0;
    while (i < html.size()) {
        // Searches again only when the remembered position has been passed. npos is larger than
        // any offset, so a character that no longer occurs is not searched for again.
        if (next_angle < i) next_angle = html.find('<', i);
        if (next_bracket < i) next_bracket = html.find('[', i);
        i = std::min(next_angle, next_bracket);
        if (i == npos) break;
        const AlphaMarker *marker = nullptr;
        for (const AlphaMarker &candidate : kAlphaMarkers) {
            if (starts_with_at(html, i, candidate.text)) {
                marker = &candidate;
                break;
            }
        }
        if (marker == nullptr) {
            ++i;
            continue;
        }
        edit.remove(i, i + marker->text.size());
        i += marker->text.size();
        if (marker->style.empty()) continue;
        while (i < html.size() && is_space_or_newline(html[i])) ++i;
        // The marker is gone even when no list follows. i stays at what does follow, so a second
        // marker there is still found.
        if (!tag_starts(html, i, "<ol") || starts_with_at(html, i, "<ol/")) continue;
        const size_t end = tags.tag_end(i);
        if (end == npos) continue;
        const std::string_view tag = html.substr(i, end - i);
        // A list with its own style attribute keeps it, as a second one in the same tag would be
        // ignored by browsers.
        if (tag.find("style=") != npos) continue;
        // The insert position is before the ">", or before "/>" if the tag ends so: <ol start="3">
        // becomes <ol start="3" style="list-style-type: lower-alpha">.
        size_t insert = tag.size() - 1;
        if (insert > 0 && tag[insert - 1] == '/') --insert;
        std::string styled(tag.substr(0, insert));
        styled += " style=\"list-style-type: ";
        styled += marker->style;
        styled += '"';
        styled.append(tag.substr(insert));
        edit.replace(i, end, styled);
        i = end;
    }
    return edit.finish();
}

// ---- Empty paragraphs ---------------------------------------------------------------------------

// Only white space and zero-width spaces (as a reference or in UTF-8).
bool is_invisible(std::string_view content) {
    // Empty content passes as invisible, so the caller has to tell it apart. The steps of 7 and 3
    // are the lengths of the two forms in bytes.
    for (size_t i = 0; i < content.size();) {
        if (is_space_or_newline(content[i])) {
            ++i;
        } else if (starts_with_at(content, i, "&#8203;")) {
            i += 7;
        } else if (starts_with_at(content, i, "\xE2\x80\x8B")) {
            i += 3;
        } else {
            return false;
        }
    }
    return true;
}

// Looks at paragraphs without attributes only and removes those with nothing visible, such as
// <p>&#8203;</p>.
PassResult without_empty_paragraphs(std::string_view html) {
    TextEdit edit(html);
    size_t i = 0;
    while (true) {
        const size_t open = html.find("<p>", i);
        if (open == npos) break;
        const size_t content = open + 3;
        const size_t close = html.find("</p>", content);
        // With no end tag after this point no later paragraph can be closed either, so the scan
        // can stop.
        if (close == npos) break;
        const std::string_view inside = html.substr(content, close - content);
        // A paragraph with no content at all, <p></p>, is kept on purpose of this test; only
        // invisible content leads to removal.
        if (!inside.empty() && is_invisible(inside)) edit.remove(open, close + 4);
        i = close + 4;
    }
    return edit.finish();
}

}  // namespace

// Swaps each complete hr tag, with whatever attributes it has, for a fixed page-break block. A tag
// that is never closed ends the scan and is copied with the rest.
PassResult hr_to_page_breaks(std::string_view html) {
    static constexpr std::string_view kPageBreak =
        "<div class=\"ltpagebreak manualbreak\" title=\"Page break created from HR\" "
        "data-description=\"PAGE (HR)\" style=\"page-break-after:always\"><span "
        "style=\"display:none\">&nbsp;</span></div>";
    return guarded([&] {
        std::string out = take_spare_buffer(html.size() + 256);
        size_t i = 0;
        while (i < html.size()) {
            const size_t at = html.find("<hr", i);
            if (at == npos) break;
            if (!tag_starts(html, at, "<hr")) {
                out.append(html.substr(i, at + 3 - i));
                i = at + 3;
                continue;
            }
            const size_t end = html.find('>', at);
            if (end == npos) break;
            out.append(html.substr(i, at - i));
            out += kPageBreak;
            i = end + 1;
        }
        out.append(html.substr(i));
        return out;
    });
}

PassResult apply_widont(std::string_view html) {
    return guarded([&] { return widont(html); });
}

PassResult mark_code_as_poetry(std::string_view html) {
    return guarded([&] { return code_as_poetry(html); });
}

PassResult hash_footnote_ids(std::string_view html, std::string_view source) {
    return guarded([&] { return hashed_footnotes(html, source); });
}

// Running out of memory gives the same nullopt as metadata without usable items, so the caller
// cannot tell the two apart.
PassResult metadata_meta_tags(const druvo_metadata_item *metadata) {
    try {
        return meta_tags(metadata);
    } catch (const std::bad_alloc &) {
        return std::nullopt;
    }
}

PassResult obfuscate_email_links(std::string_view html) {
    return guarded([&] { return obfuscate_emails(html); });
}

PassResult embed_local_images(std::string_view html, const druvo_options &options) {
    try {
        // With embedding turned off the result is still a copy of the HTML, not nullopt.
        if (!options.embed_images) return std::string(html);
        return embed_images(html, options.base_directory);
    } catch (const std::bad_alloc &) {
        // The HTML as it was: a copy, or the pipeline's own text when even
        // that cannot be made.
        return guarded([&] { return std::string(html); });
    }
}

// The two searches spare HTML without markers the full scan. Each entry of kAlphaMarkers contains
// one of these strings; a new marker must do so too, or it would never be reached.
PassResult apply_alpha_list_styles(std::string_view html) {
    if (html.find("[druvo-alpha-list:") == npos && html.find("<!-- druvo-alpha-list-") == npos) {
        return std::nullopt;
    }
    return guarded([&] { return alpha_list_styles(html); });
}

PassResult remove_empty_paragraphs(std::string_view html) {
    return guarded([&] { return without_empty_paragraphs(html); });
}

// Uses the first h1 only: if it is unclosed or has no text but white space, the result is nullopt
// and later headings are not tried. Inline tags are stripped before the ends are trimmed.
std::optional<std::string> title_from_first_h1(std::string_view html) {
    try {
        size_t at = 0;
        while ((at = html.find("<h1", at)) != npos && !tag_starts(html, at, "<h1")) at += 3;
        if (at == npos) return std::nullopt;
        const size_t start_end = html.find('>', at);
        if (start_end == npos) return std::nullopt;
        const size_t close = html.find("</h1>", start_end + 1);
        if (close == npos) return std::nullopt;
        const std::string text = strip_tags(html.substr(start_end + 1, close - start_end - 1));
        const size_t first = text.find_first_not_of(" \t\n\r");
        if (first == npos) return std::nullopt;
        const size_t last = text.find_last_not_of(" \t\n\r");
        return text.substr(first, last + 1 - first);
    } catch (const std::bad_alloc &) {
        return std::nullopt;
    }
}

}  // namespace druvo

// Joins a relative path to the base with a slash: "img/a.png" and "/docs" give "/docs/img/a.png".
// An absolute path, or any path without a base, is copied unchanged. The result is a new string
// that the caller has to release; null means a null path or a failure.
extern "C" char *druvo_resolve_local_image_path(const char *path, const char *base) {
    if (path == nullptr) return nullptr;
    if (path[0] == '/' || druvo::is_empty(base)) return druvo::copy_to_c_string(path);
    try {
        std::string joined = base;
        joined += '/';
        joined += path;
        return druvo::copy_to_c_string(joined);
    } catch (...) {
        // Exceptions of any kind stop here, because callers from C could not handle them.
        return nullptr;
    }
}
