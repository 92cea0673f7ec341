// The parsed tree as an RTF 1 document (output format 13), with a fixed
// font and colour table; the bindings' RTF and attributed-string
// conversions read it too.
//
// Character formatting opened for one block is closed in that block, so
// nothing leaks into the next paragraph.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "passes/source/definition_lists.h"
#include "syntax/math_node.h"
#include "base/c_string.h"
#include "base/file_reading.h"
#include "writers/hidden_inline_html.h"
#include "writers/html_block_text.h"
#include "writers/html_references.h"
#include "writers/node_walk.h"
#include "writers/writers_plugins.h"

namespace druvo {
namespace {

constexpr std::string_view kHeader =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033\n"
    "{\\fonttbl{\\f0\\fswiss\\fcharset0 Helvetica;}{\\f1\\fmodern\\fcharset0 Courier New;}"
    "{\\f2\\froman\\fcharset0 Times New Roman;}}\n"
    "{\\colortbl;\\red0\\green0\\blue0;\\red0\\green0\\blue255;\\red128\\green128\\blue128;"
    "\\red245\\green245\\blue245;\\red0\\green100\\blue0;\\red180\\green0\\blue0;}\n"
    "\\viewkind4\\uc1\\pard\\f0\\fs24\n";
// Closes the three groups that append_link_start leaves open: the field, its \fldrslt and the
// formatted text inside it. Change both together, or the braces of the whole document no longer
// balance.
constexpr std::string_view kLinkEnd = "\\ulnone\\cf0 }}}";
// Indents stop growing at this depth: 8 levels of 360 twips make 2880, so deep nesting does not
// use up the text width.
constexpr int kMaxNesting = 8;
// Bounds the memory a picture takes, too: each byte becomes two hex digits, so a file of this size
// adds 16 MiB to the output, plus a line feed for every 32 bytes.
constexpr std::uint64_t kMaxPictureBytes = 8388608;

cmark_node_type type_of(cmark_node *node) {
    return node != nullptr ? cmark_node_get_type(node) : CMARK_NODE_NONE;
}

std::string_view literal_of(cmark_node *node) {
    return view_or_empty(cmark_node_get_literal(node));
}

void append_unicode_escape(std::string &out, std::uint32_t unit) {
    out += "\\u";
    out += std::to_string(static_cast<std::int16_t>(static_cast<std::uint16_t>(unit)));
    out += '?';
}

// RTF text: UTF-8 decoded (a byte that starts no complete sequence is
// dropped), ASCII copied with "\", "{" and "}" escaped, line feeds as
// "\line ", carriage returns dropped; other characters as "\uN?", those
// above U+FFFF as their two surrogates.
void append_rtf_escaped(std::string &out, std::string_view text) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    const size_t size = text.size();
    for (size_t i = 0; i < size;) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            if (lead == '\\' || lead == '{' || lead == '}') {
                out += '\\';
                out += static_cast<char>(lead);
            } else if (lead == '\n') {
                out += "\\line ";
            } else if (lead == '\t') {
                // The space after a control word belongs to it and is not shown, so text that
                // follows cannot be read as part of the word.
                out += "\\tab ";
            } else if (lead >= 0x20 && lead != 0x7F) {
                out += static_cast<char>(lead);  // other control bytes are no text
            }
            ++i;
            continue;
        }
        // The lead byte gives the sequence length and the first payload bits. The length stays 0
        // for a stray continuation byte or a lead of 0xF8 and up, which makes the sequence
        // incomplete below.
        size_t length = 0;
        std::uint32_t code = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        }
        // The end of the sequence is compared with the size before a continuation byte is read, so
        // a sequence cut off at the end of the text is not read past it.
        bool complete = length != 0 && i + length <= size;
        for (size_t k = 1; complete && k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) complete = false;
            code = (code << 6) | (bytes[i + k] & 0x3F);
        }
        // Only the lead byte is skipped, so the bytes after it are looked at afresh: in E2 41 the
        // E2 is dropped and the "A" is kept.
        if (!complete) {
            ++i;
            continue;
        }
        i += length;
        if (code > 0xFFFF) {
            const std::uint32_t offset = code - 0x10000;
            append_unicode_escape(out, 0xD800 + (offset >> 10));
            append_unicode_escape(out, 0xDC00 + (offset & 0x3FF));
        } else if (code < 0x80) {
            out += static_cast<char>(code);  // an overlong form; kept as its character
        } else {
            append_unicode_escape(out, code);
        }
    }
}

// The name includes its "<". The character after it must end the tag name, so "<sub" matches
// "<sub>" and "<sub class=..." but not "<subject>". Text that ends right after the name does not
// match.
bool starts_with_tag(std::string_view text, std::string_view name) {
    if (!text.starts_with(name) || text.size() == name.size()) return false;
    const char after = text[name.size()];
    return after == '>' || after == ' ' || after == '\t' || after == '\n' || after == '/';
}

// The text of an HTML fragment as one piece: its paragraphs and breaks as
// line feeds.
std::string html_text(std::string_view html) {
    std::string text;
    for (const HtmlParagraph &paragraph : html_block_paragraphs(html)) {
        // The line feed separates paragraphs only; append_rtf_escaped later turns it into "\line
        // ", so the whole fragment stays within one RTF paragraph.
        if (!text.empty()) text += '\n';
        text += paragraph.text;
    }
    return text;
}

void append_html_text(std::string &out, std::string_view html) {
    append_rtf_escaped(out, html_text(html));
}

// A field's instruction is a quoted argument inside a group: quotes,
// backslashes and braces are escaped, and bytes outside ASCII are written
// as their URL escapes.
void append_field_address(std::string &out, std::string_view url) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        // Works byte by byte, so a two-byte "é" (C3 A9) becomes "%C3%A9". A "%" already in the
        // address is copied as it is, which leaves existing escapes intact.
        if (byte >= 0x80 || byte < 0x20) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
            continue;
        }
        if (c == '"' || c == '\\' || c == '{' || c == '}') out += '\\';
        out += c;
    }
}

// Leaves three groups open for the link's visible content. Each call needs kLinkEnd after that
// content; leave() writes it for links and images.
void append_link_start(std::string &out, std::string_view url) {
    out += "{\\field{\\*\\fldinst{HYPERLINK \"";
    append_field_address(out, url);
    out += "\"}}{\\fldrslt{\\ul\\cf2 ";
}

// The first two markers leave the quote open, so class="callout tip" matches as well as
// class="callout".
bool is_callout_html(std::string_view html) {
    for (std::string_view marker :
         {"class=\"callout", "class='callout", "callout-", "div class=\"note", "markdown-alert"}) {
        if (html.find(marker) != std::string_view::npos) return true;
    }
    return false;
}

// Whether an image's alt content holds more than blank text and breaks.
bool has_alt_content(cmark_node *image) {
    for (cmark_node *child = cmark_node_first_child(image); child != nullptr;
         child = cmark_node_next(child)) {
        const cmark_node_type type = type_of(child);
        if (type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK) continue;
        // A child that is not text, such as emphasis or code, counts as content without a look at
        // what it holds.
        if (type != CMARK_NODE_TEXT) return true;
        if (literal_of(child).find_first_not_of(" \t\r\n") != std::string_view::npos) return true;
    }
    return false;
}

// The caller makes sure that at + count lies within the bytes and that count is at most 4. The
// bytes 02 58 give 600.
std::uint32_t big_endian(std::string_view bytes, size_t at, size_t count) {
    std::uint32_t value = 0;
    for (size_t i = 0; i < count; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

struct PixelSize {
    std::uint32_t width = 0, height = 0;
};

// The pixel size a PNG's header or a JPEG's frame marker states.
std::optional<PixelSize> pixel_size(std::string_view bytes) {
    if (bytes.starts_with("\x89PNG")) {
        // The IHDR chunk comes first in a PNG: 8 signature bytes, a 4-byte length, the type at 12,
        // then width at 16 and height at 20. The size test must come before substr and the reads,
        // which need all 24 bytes.
        if (bytes.size() < 24 || bytes.substr(12, 4) != "IHDR") return std::nullopt;
        return PixelSize{big_endian(bytes, 16, 4), big_endian(bytes, 20, 4)};
    }
    // JPEG: segments from the second marker on, up to a start-of-frame one.
    for (size_t at = 2; at + 4 <= bytes.size();) {
        if (static_cast<unsigned char>(bytes[at]) != 0xFF) return std::nullopt;
        const auto marker = static_cast<unsigned char>(bytes[at + 1]);
        // A marker may be preceded by any number of 0xFF fill bytes; stepping one byte on makes
        // the next one the candidate.
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        const std::uint32_t length = big_endian(bytes, at + 2, 2);
        // Start-of-frame markers lie in C0 to CF, but C4, C8 and CC in that range are other
        // segments and hold no size.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 &&
                           marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // After the marker and length come one precision byte, then the height at 5 and the
            // width at 7, height first, so nine bytes are needed.
            if (at + 9 > bytes.size()) return std::nullopt;
            return PixelSize{big_endian(bytes, at + 7, 2), big_endian(bytes, at + 5, 2)};
        }
        if (length < 2) return std::nullopt;
        // The length counts its own two bytes but not the marker's two. A length below 2 is
        // therefore malformed and ends the search above.
        at += 2 + length;
    }
    return std::nullopt;
}

// The picture's size in pixels and its shown size in twips: 15 twips a
// pixel (96 pixels an inch), scaled down to fit the 9000-twip text width
// with its proportions kept; a square inch when the size cannot be read.
std::string picture_size(std::string_view bytes) {
    constexpr std::uint64_t kTwipsPerPixel = 15;
    constexpr std::uint64_t kTextWidth = 9000;
    const std::optional<PixelSize> size = pixel_size(bytes);
    if (!size || size->width == 0 || size->height == 0) {
        return "\\picwgoal1440\\pichgoal1440 ";
    }
    std::uint64_t width = size->width * kTwipsPerPixel;
    std::uint64_t height = size->height * kTwipsPerPixel;
    if (width > kTextWidth) {
        // The minimum of 1 keeps a very flat image from getting height 0: 10000 by 1 pixels would
        // scale to 0.9 twips and be cut to 0.
        height = std::max<std::uint64_t>(height * kTextWidth / width, 1);
        width = kTextWidth;
    }
    // Control word parameters are signed 16-bit numbers in many readers.
    if (height > 32767) {
        width = std::max<std::uint64_t>(width * 32767 / height, 1);
        height = 32767;
    }
    return "\\picw" + std::to_string(std::min<std::uint32_t>(size->width, 32767)) + "\\pich" +
           std::to_string(std::min<std::uint32_t>(size->height, 32767)) + "\\picwgoal" +
           std::to_string(width) + "\\pichgoal" + std::to_string(height) + " ";
}

// An empty address counts as remote so that write_picture does not try to read the base directory
// itself. "//" starts an address that takes its scheme from the page, and would otherwise look
// like an absolute path.
bool is_remote_address(std::string_view url) {
    return url.empty() || url.starts_with("http://") || url.starts_with("https://") ||
           url.starts_with("data:") || url.starts_with("//");
}

// Turns one tree into RTF while walk_nodes visits it: enter() writes what comes before a node's
// children and returns whether they are walked, leave() writes what comes after. What one opens
// the other must close under the same condition, or the braces go out of balance. Footnote
// definitions are only collected during the walk and written afterwards. The writer serves a
// single write(), which moves the output away.
class RtfWriter {
public:
    explicit RtfWriter(const druvo_options *options) : options_(options) {}

    std::string write(cmark_node *document) {
        out_.reserve(1024);
        out_ += kHeader;
        walk_nodes(document, *this);
        // Has to follow the walk, which fills footnotes_, and come before the closing brace.
        write_footnotes();
        out_ += "}\n";
        return std::move(out_);
    }

    bool enter(cmark_node *node) {
        // A node that hidden_ claims writes nothing, but the walk still goes on to its children.
        // leave() asks hidden_ in the same way, so such a node closes nothing either.
        if (hidden_.enter(node)) return true;
        const cmark_node_type type = type_of(node);
        cmark_node *parent = cmark_node_parent(node);
        // A block in an item ends the paragraph open before it: the item's
        // text, or its bare marker before a nested list. Blocks end their
        // own paragraphs, so none is ended twice.
        if (type_of(parent) == CMARK_NODE_ITEM && type != CMARK_NODE_PARAGRAPH) {
            // In "- a" with a nested list, leave_paragraph writes no \par after "a", so it is
            // written here before the nested item's \pard. Without it the nested marker would run
            // on in the line of "a".
            cmark_node *previous = cmark_node_previous(node);
            if (type_of(previous) == CMARK_NODE_PARAGRAPH ||
                (previous == nullptr && type == CMARK_NODE_LIST)) {
                out_ += "\\par\n";
            }
        }
        // The table and strikethrough types are variables in cmark-gfm, set when the extensions
        // are registered, so they cannot be case labels in the switch below.
        if (type == CMARK_NODE_TABLE) {
            write_table_start(node);
            return true;
        }
        if (type == CMARK_NODE_TABLE_ROW) {
            write_row_start();
            return true;
        }
        if (type == CMARK_NODE_TABLE_CELL) {
            out_ += is_first_row(cmark_node_parent(node)) ? "\\pard\\intbl\\b " : "\\pard\\intbl ";
            return true;
        }
        if (type == CMARK_NODE_STRIKETHROUGH) {
            out_ += "{\\strike ";
            return true;
        }
        switch (type) {
            case CMARK_NODE_PARAGRAPH: enter_paragraph(node); return true;
            case CMARK_NODE_HEADING: {
                // Sizes are in half-points: level 1 is 36, or 18 points. The level is clamped
                // because it indexes this array. leave() turns the bold off and restores \fs24.
                static constexpr int kSizes[] = {36, 32, 28, 26, 24, 22};
                const int level = std::clamp(cmark_node_get_heading_level(node), 1, 6);
                out_ += "\\pard\\sb240\\sa120\\b\\f0\\fs" + std::to_string(kSizes[level - 1]) + ' ';
                return true;
            }
            case CMARK_NODE_BLOCK_QUOTE:
                ++quote_depth_;
                // Italics and grey are set outside a group. \pard resets paragraph properties
                // only, so they hold for the paragraphs that follow until leave() turns them off.
                out_ += "\\pard\\li360\\ri360\\i\\cf3 ";
                return true;
            case CMARK_NODE_LIST:
                ++list_depth_;
                // An entry is pushed for bullet lists as well, so leave() can pop without looking
                // at the list type. A start below 1 becomes 1.
                next_numbers_.push_back(std::max(cmark_node_get_list_start(node), 1));
                return true;
            case CMARK_NODE_ITEM:
                // write_item_start uses the number entry its list pushed, so an item outside a
                // list is skipped with its content; leave() tests the parent in the same way
                // before it writes.
                if (type_of(parent) != CMARK_NODE_LIST) return false;
                write_item_start(node, parent);
                return true;
            case CMARK_NODE_CODE_BLOCK: write_code_block(literal_of(node)); return false;
            case CMARK_NODE_THEMATIC_BREAK:
                out_ += "\\pard\\qc\\sb200\\sa200 ";
                for (int i = 0; i < 12; ++i)
                    append_unicode_escape(out_, 0x2500);
                out_ += "\\par\\pard\n";
                return false;
            case CMARK_NODE_HTML_BLOCK: write_html_block(literal_of(node)); return false;
            case CMARK_NODE_CUSTOM_BLOCK:
                if (!is_definition_list(node)) return true;
                // Raw HTML kept, so that hidden elements go with their content.
                write_definition_list(definition_list_html(node, true));
                return false;
            // Kept for write_footnotes, so that a note's text does not appear where it was
            // defined.
            case CMARK_NODE_FOOTNOTE_DEFINITION: footnotes_.push_back(node); return false;
            case CMARK_NODE_TEXT: append_rtf_escaped(out_, hidden_.text(node)); return false;
            case CMARK_NODE_SOFTBREAK: out_ += ' '; return false;
            case CMARK_NODE_LINEBREAK: out_ += "\\line "; return false;
            case CMARK_NODE_CODE:
                out_ += "{\\f1\\fs20 ";
                append_rtf_escaped(out_, literal_of(node));
                out_ += "\\f0\\fs24}";
                return false;
            case CMARK_NODE_EMPH: out_ += "{\\i "; return true;
            case CMARK_NODE_STRONG: out_ += "{\\b "; return true;
            case CMARK_NODE_HTML_INLINE: write_html_inline(literal_of(node)); return false;
            case CMARK_NODE_FOOTNOTE_REFERENCE: write_footnote_reference(node); return false;
            case CMARK_NODE_CUSTOM_INLINE:
                if (const std::optional<MathContent> math = math_of(node)) {
                    write_math(node, *math);
                    return false;
                }
                return true;
            case CMARK_NODE_LINK: {
                const std::string_view url = view_or_empty(cmark_node_get_url(node));
                // A link without an address opens no field and shows only its content. leave()
                // makes the same test before it writes kLinkEnd.
                if (!url.empty()) append_link_start(out_, url);
                return true;
            }
            case CMARK_NODE_IMAGE: return enter_image(node);
            default: return true;
        }
    }

    void leave(cmark_node *node) {
        if (hidden_.leave(node)) return;
        const cmark_node_type type = type_of(node);
        if (type == CMARK_NODE_TABLE) {
            out_ += "\\pard\\f0\\fs24\n";
            return;
        }
        if (type == CMARK_NODE_TABLE_ROW) {
            // Cells the row lacks are written empty.
            for (int cell = cells_in(node); cell < columns_; ++cell)
                out_ += "\\pard\\intbl\\cell\n";
            out_ += "\\row\n";
            return;
        }
        if (type == CMARK_NODE_TABLE_CELL) {
            // Groups opened by inline HTML must end before \cell, or their braces would span two
            // cells.
            close_html_groups();
            out_ += is_first_row(cmark_node_parent(node)) ? "\\b0\\cell\n" : "\\cell\n";
            return;
        }
        if (type == CMARK_NODE_STRIKETHROUGH) {
            out_ += '}';
            return;
        }
        switch (type) {
            case CMARK_NODE_PARAGRAPH: leave_paragraph(node); break;
            case CMARK_NODE_HEADING:
                close_html_groups();
                out_ += "\\b0\\fs24\\par\n";
                break;
            case CMARK_NODE_BLOCK_QUOTE:
                --quote_depth_;
                out_ += "\\i0\\cf0\\pard\n";
                break;
            case CMARK_NODE_LIST:
                --list_depth_;
                next_numbers_.pop_back();
                out_ += "\\pard\\f0\\fs24\n";
                break;
            case CMARK_NODE_ITEM: {
                // A last block other than a paragraph has ended its paragraph.
                const cmark_node_type last = type_of(cmark_node_last_child(node));
                // An item's last paragraph writes no \par of its own, and an empty item has only
                // its marker, so in both cases the line is ended here.
                if (type_of(cmark_node_parent(node)) == CMARK_NODE_LIST &&
                    (last == CMARK_NODE_NONE || last == CMARK_NODE_PARAGRAPH)) {
                    out_ += "\\par\n";
                }
                break;
            }
            case CMARK_NODE_EMPH:
            case CMARK_NODE_STRONG: out_ += '}'; break;
            case CMARK_NODE_LINK:
                if (!view_or_empty(cmark_node_get_url(node)).empty()) out_ += kLinkEnd;
                break;
            case CMARK_NODE_IMAGE:
                // Relies on enter_image having pushed exactly one entry for this image, also when
                // it returned false, so the walk must call leave() in that case too.
                if (image_closers_.back()) out_ += kLinkEnd;
                image_closers_.pop_back();
                break;
            default: break;
        }
    }

private:
    // Depth 1 gives 360 twips, depth 3 gives 1080, and from depth 8 on it stays at 2880.
    int indent() const { return 360 * std::min(list_depth_, kMaxNesting); }

    void enter_paragraph(cmark_node *node) {
        const cmark_node_type parent = type_of(cmark_node_parent(node));
        // The first paragraph goes on behind the marker that write_item_start wrote. A later one
        // first ends the line before it, then starts at the item's indent without the hanging
        // first line, so it lines up with the item's text.
        if (parent == CMARK_NODE_ITEM) {
            if (cmark_node_previous(node) != nullptr) {
                out_ += "\\par\\pard\\li" + std::to_string(indent()) + ' ';
            }
            return;
        }
        if (parent == CMARK_NODE_FOOTNOTE_DEFINITION && cmark_node_previous(node) != nullptr) {
            out_ += "\\line ";  // a note's paragraphs do not run together
        }
        // These parents have already set up the paragraph. Another \pard would drop the quote's
        // indent, the cell's \intbl or the note's hanging indent.
        if (parent == CMARK_NODE_BLOCK_QUOTE || parent == CMARK_NODE_TABLE_CELL ||
            parent == CMARK_NODE_FOOTNOTE_DEFINITION) {
            return;
        }
        if (quote_depth_ == 0) {
            out_ += "\\pard\\sb60\\sa60 ";
        } else {
            out_ += "\\pard\\li" + std::to_string(360 * std::min(quote_depth_, kMaxNesting)) +
                    "\\sb60\\sa60 ";
        }
    }

    void leave_paragraph(cmark_node *node) {
        close_html_groups();
        const cmark_node_type parent = type_of(cmark_node_parent(node));
        // Here the parent ends the line: leave() for an item, \cell for a table cell,
        // write_footnotes for a note. A \par as well would add an empty line.
        if (parent != CMARK_NODE_ITEM && parent != CMARK_NODE_TABLE_CELL &&
            parent != CMARK_NODE_FOOTNOTE_DEFINITION) {
            out_ += "\\par\n";
        }
    }

    void write_item_start(cmark_node *item, cmark_node *list) {
        const int left = indent();
        // The first line starts 360 twips further left than the rest, so the marker hangs in front
        // of the text.
        out_ += "\\pard\\li" + std::to_string(left) + "\\fi-360 ";
        const char *kind = cmark_node_get_type_string(item);
        // A task item has the same node type as other items and is told apart by its type string.
        // The box takes the place of the number or bullet, and the list's count does not advance.
        if (kind != nullptr && std::strcmp(kind, "tasklist") == 0) {
            out_ +=
                cmark_gfm_extensions_get_tasklist_item_checked(item) ? "\\u9745? " : "\\u9744? ";
        } else if (cmark_node_get_list_type(list) == CMARK_ORDERED_LIST) {
            // Writes the current number and stores the next: a list that starts at 3 gives "3. ",
            // then "4. ". Nested lists count in their own entries, so the outer count goes on
            // unharmed.
            out_ += std::to_string(next_numbers_.back()++);
            out_ += ". ";
        } else {
            // The first space ends the control word and the second is shown. The same holds for
            // \nosupersub in the footnotes.
            out_ += "\\bullet  ";
        }
    }

    void write_code_block(std::string_view code) {
        out_ += "\\pard\\li360\\cbpat4\\f1\\fs18 ";
        // Only the last line feed is removed, because the \par after the loop ends that line:
        // "a\nb\n" gives two paragraphs, not a third empty one. Blank lines within the code are
        // kept.
        if (code.ends_with('\n')) code.remove_suffix(1);
        for (size_t at = 0;;) {
            const size_t end = code.find('\n', at);
            append_rtf_escaped(out_,
                               code.substr(at, end == std::string_view::npos ? end : end - at));
            if (end == std::string_view::npos) break;
            out_ += "\\par\n";
            at = end + 1;
        }
        out_ += "\\par\\pard\\f0\\fs24\\cbpat0\n";
    }

    void write_html_block(std::string_view html) {
        // The definition list test comes first, so a list that also contains a callout marker is
        // still written as terms and definitions. A callout becomes one boxed paragraph with line
        // breaks, other HTML a paragraph per block.
        if (html.size() >= 4 && html.starts_with("<dl")) {
            write_definition_list(html);
        } else if (is_callout_html(html)) {
            out_ += "\\pard\\li360\\ri360\\box\\brdrs\\brdrw15\\brdrcf3\\cbpat4\\f0\\fs22\\i ";
            append_html_text(out_, html);
            out_ += "\\i0\\par\\pard\\f0\\fs24\n";
        } else {
            write_html_text(html);
        }
    }

    // A paragraph's start: inside a quote, at the quote's indent.
    std::string paragraph_start() const {
        // The result ends without a space, so callers must add a control word or a space before
        // any text, or its first digits could be taken for part of the indent.
        if (quote_depth_ == 0) return "\\pard";
        return "\\pard\\li" + std::to_string(360 * std::min(quote_depth_, kMaxNesting)) +
               "\\ri360";
    }

    // The text a raw HTML block shows, a paragraph for each of its blocks.
    void write_html_text(std::string_view html) {
        for (const HtmlParagraph &paragraph : html_block_paragraphs(html)) {
            out_ += paragraph_start();
            out_ += paragraph.preformatted ? "\\f1\\fs18 " : " ";
            const std::string_view text = paragraph.text;
            // The condition is <= so that an empty last line still counts: "a\n" gives "a" and a
            // \line. For "a\n\nb" the pieces are "a", "" and "b". An empty text passes once and
            // writes nothing.
            for (size_t at = 0; at <= text.size();) {
                const size_t end = std::min(text.find('\n', at), text.size());
                if (at > 0) out_ += "\\line ";
                append_rtf_escaped(out_, text.substr(at, end - at));
                at = end + 1;
            }
            if (paragraph.preformatted) {
                // The font change is not in a group, so it is undone here, or the text that
                // follows would stay in Courier.
                out_ += "\\par" + paragraph_start() + "\\f0\\fs24\n";
            } else {
                out_ += "\\par\n";
            }
        }
    }

    // Terms and definitions in their order, a paragraph for each of their
    // blocks.
    void write_definition_list(std::string_view html) {
        for (const HtmlParagraph &paragraph : html_block_paragraphs(html)) {
            // Every part other than a definition is written in bold as a term.
            const bool is_term = paragraph.part != DefinitionPart::definition;
            if (is_term) {
                out_ += paragraph_start() + "\\b ";
            } else {
                out_ += "\\pard\\li" +
                        std::to_string(360 * (std::min(quote_depth_, kMaxNesting) + 1)) + ' ';
            }
            append_rtf_escaped(out_, paragraph.text);
            out_ += is_term ? "\\b0\\par\n" : "\\par\n";
        }
        out_ += paragraph_start() + "\\f0\\fs24\n";
    }

    // TeX as written, in italics; display math on lines of its own.
    void write_math(cmark_node *node, const MathContent &math) {
        std::string_view tex = math.tex;
        if (math.display) {
            // Blank space around display math is cut, because its line feeds would come out as
            // empty lines. Math that is all blank gives an empty view, as first is then npos and
            // must not reach substr.
            const size_t first = tex.find_first_not_of(" \t\r\n");
            const size_t last = tex.find_last_not_of(" \t\r\n");
            tex = first == std::string_view::npos ? std::string_view{}
                                                  : tex.substr(first, last + 1 - first);
        }
        // The breaks are written only towards a sibling, so display math alone in its paragraph
        // gets no empty lines around it.
        if (math.display && cmark_node_previous(node) != nullptr) out_ += "\\line ";
        out_ += "{\\i ";
        if (math.display) {
            append_rtf_escaped(out_, tex);
        } else {
            std::string flat(tex);
            // append_rtf_escaped would turn a line feed into \line and break the sentence, so
            // inline math gets spaces instead.
            std::replace(flat.begin(), flat.end(), '\n', ' ');
            append_rtf_escaped(out_, flat);
        }
        out_ += '}';
        if (math.display && cmark_node_next(node) != nullptr) out_ += "\\line ";
    }

    // Superscript, subscript and marks open groups that their closing
    // tags close; groups left open close with the block.
    void write_html_inline(std::string_view html) {
        if (!html.starts_with('<')) {
            append_html_text(out_, html);
            return;
        }
        // Tags that fit none of these cases write nothing; the text between them arrives as nodes
        // of its own.
        if (is_line_break_tag(html)) {
            out_ += "\\line ";
        } else if (starts_with_tag(html, "<sup")) {
            open_html_group("{\\super ");
        } else if (starts_with_tag(html, "<sub")) {
            open_html_group("{\\sub ");
        } else if (html.starts_with("<mark>") ||
                   (!html.starts_with("</") &&
                    (html.find("class=\"highlight\"") != std::string_view::npos ||
                     html.find("class='highlight'") != std::string_view::npos))) {
            open_html_group("{\\highlight4 ");
        } else if (html.starts_with("</sup>") || html.starts_with("</sub>") ||
                   html.starts_with("</mark>")) {
            // Closing tags are not matched by name: each one ends a single open group. With none
            // open the tag is dropped, since its "}" would close a group that something else
            // opened.
            if (open_html_groups_ > 0) {
                --open_html_groups_;
                out_ += '}';
            }
        }
    }

    void open_html_group(std::string_view opening) {
        ++open_html_groups_;
        out_ += opening;
    }

    void close_html_groups() {
        // Called before a paragraph, heading or cell is ended, so an unclosed "<sup>" stops there.
        // Resetting the count makes a closing tag in a later block do nothing.
        out_.append(static_cast<size_t>(open_html_groups_), '}');
        open_html_groups_ = 0;
    }

    void write_footnote_reference(cmark_node *node) {
        ++footnote_references_;
        out_ += "{\\super\\cf2 ";
        const std::string_view label = literal_of(node);
        if (label.empty()) {
            out_ += std::to_string(footnote_references_);
        } else {
            append_rtf_escaped(out_, label);
        }
        out_ += '}';
    }

    // Returns whether the alt content is walked.
    bool enter_image(cmark_node *image) {
        const std::string_view url = view_or_empty(cmark_node_get_url(image));
        if (write_picture(url)) {
            image_closers_.push_back(false);
            return false;
        }
        const std::string_view title = view_or_empty(cmark_node_get_title(image));
        const bool alt = has_alt_content(image);
        if (url.empty()) {
            image_closers_.push_back(false);
            if (!alt) append_rtf_escaped(out_, title);
            return alt;
        }
        append_link_start(out_, url);
        image_closers_.push_back(true);
        if (alt) return true;
        append_rtf_escaped(out_, title.empty() ? std::string_view("image") : title);
        return false;
    }

    // A local PNG or JPEG of 1 byte to 8 MiB, read through the bounded
    // reader (a FIFO or device is never waited on).
    bool write_picture(std::string_view url) {
        if (is_remote_address(url)) return false;
        std::string path;
        const std::string_view base =
            view_or_empty(options_ != nullptr ? options_->base_directory : nullptr);
        // Relative addresses are joined to the base directory: "/docs" and "img/a.png" give
        // "/docs/img/a.png". Without one they are left to the process's working directory.
        if (!base.empty() && !url.starts_with('/')) {
            path.append(base).append("/");
        }
        path.append(url);
        // c_str() would end at an embedded NUL, and the file opened would not be the one the
        // address names.
        if (path.find('\0') != std::string::npos) return false;
        const std::optional<std::string> data = read_regular_file(path.c_str(), kMaxPictureBytes);
        if (!data || data->empty()) return false;
        const std::string_view bytes = *data;
        const char *kind = nullptr;
        // The type comes from the leading bytes and not from the file's extension, and it decides
        // which control word readers decode the data by.
        if (bytes.size() >= 8 && bytes.starts_with("\x89PNG")) kind = "pngblip";
        if (bytes.size() >= 3 && bytes.starts_with("\xFF\xD8\xFF")) kind = "jpegblip";
        if (kind == nullptr) return false;
        static constexpr char kHex[] = "0123456789abcdef";
        // Two digits a byte, a line feed for every 32 bytes, and 64 for the control words and the
        // closing brace, so a large picture is not copied again as the string grows.
        out_.reserve(out_.size() + bytes.size() * 2 + bytes.size() / 32 + 64);
        out_ += "{\\pict\\";
        out_ += kind;
        out_ += picture_size(bytes);
        for (size_t i = 0; i < bytes.size(); ++i) {
            const auto byte = static_cast<unsigned char>(bytes[i]);
            out_ += kHex[byte >> 4];
            out_ += kHex[byte & 0x0F];
            if (i % 32 == 31) out_ += '\n';
        }
        out_ += '}';
        return true;
    }

    static int cells_in(cmark_node *row) {
        int count = 0;
        for (cmark_node *cell = cmark_node_first_child(row); cell != nullptr;
             cell = cmark_node_next(cell)) {
            ++count;
        }
        return count;
    }

    static bool is_first_row(cmark_node *row) { return cmark_node_previous(row) == nullptr; }

    void write_table_start(cmark_node *table) {
        // Falls back to the first row's cells when the table states no column count. At least 1 is
        // kept, as the next line divides by it. Three columns are 3000 twips wide; from 13 columns
        // on the width stays at 720, and the table grows beyond 9000.
        columns_ = cmark_gfm_extensions_get_table_columns(table);
        if (columns_ == 0) {
            cmark_node *first = cmark_node_first_child(table);
            columns_ = first != nullptr ? cells_in(first) : 0;
        }
        columns_ = std::max(columns_, 1);
        cell_width_ = std::max(9000 / columns_, 720);
    }

    void write_row_start() {
        out_ += "\\trowd\\trgaph108\\trleft0";
        for (int column = 1; column <= columns_; ++column) {
            out_ +=
                "\\clbrdrt\\brdrs\\brdrw10\\clbrdrl\\brdrs\\brdrw10\\clbrdrb\\brdrs\\brdrw10"
                "\\clbrdrr\\brdrs\\brdrw10\\cellx";
            // \cellx takes the cell's right edge and not its width, and closes the definition of
            // the borders before it. Three columns of 3000 give 3000, 6000 and 9000.
            out_ += std::to_string(cell_width_ * column);
        }
        out_ += '\n';
    }

    void write_footnotes() {
        if (footnotes_.empty()) return;
        out_ += "\\pard\\sb400\\sa200\\b\\fs28 Footnotes\\b0\\fs24\\par\n";
        int number = 0;
        for (cmark_node *definition : footnotes_) {
            ++number;
            out_ += "\\pard\\li360\\fi-360\\super ";
            const std::string_view label = literal_of(definition);
            if (label.empty()) {
                out_ += std::to_string(number);
            } else {
                append_rtf_escaped(out_, label);
            }
            out_ += "\\nosupersub  ";
            for (cmark_node *block = cmark_node_first_child(definition); block != nullptr;
                 block = cmark_node_next(block)) {
                // The note's blocks are walked, not the definition, which enter() would only
                // collect again. Their paragraphs write no \par under this parent, so the one
                // after the loop ends the note.
                walk_nodes(block, *this);
            }
            out_ += "\\par\n";
        }
    }

    // Borrowed, and may be null; write_picture then uses no base directory.
    const druvo_options *options_;
    std::string out_;
    int list_depth_ = 0;
    int quote_depth_ = 0;
    HiddenInlineHtml hidden_;
    int footnote_references_ = 0;
    // Groups opened by inline HTML and not yet closed; back to 0 at the end of each paragraph,
    // heading and cell.
    int open_html_groups_ = 0;
    // Set by write_table_start for the table being walked and read by its rows, so it has to be
    // set before the first row is entered.
    int columns_ = 1;
    int cell_width_ = 9000;
    // Borrowed nodes in the order they were met; the tree must stay unchanged until write() has
    // returned.
    std::vector<cmark_node *> footnotes_;
    std::vector<long> next_numbers_;   // per open list, the next item's number
    std::vector<bool> image_closers_;  // per open image, whether it ends a field
};

}  // namespace
}  // namespace druvo

// Returns null for a null document. If memory runs out, the partial output has been released by
// the time the handler runs, and the caller gets a small, valid, empty document in its place.
extern "C" char *druvo_cmark_to_rtf(cmark_node *document, const druvo_options *options) {
    if (document == nullptr) return nullptr;
    try {
        return druvo::copy_to_c_string(druvo::RtfWriter(options).write(document));
    } catch (const std::bad_alloc &) {
        return druvo::copy_to_c_string("{\\rtf1\\ansi\\deff0\\pard\\par}\n");
    }
}
