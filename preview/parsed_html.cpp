/*
 * Turns a body's HTML into a gumbo tree, records edits beside that tree, and writes HTML back from
 * both. parse() limits nesting by scanning the text first, then limits memory while gumbo runs,
 * and returns nothing when either limit is passed. The tree is not changed afterwards: edits go
 * into side maps keyed by node or attribute pointer, which the reading and writing methods
 * consult. Those pointers are valid only while the Tree that owns the text and the parser's memory
 * lives. The srcset and escaping functions at the end work on plain strings and need no tree.
 */
#include "preview/parsed_html.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "platform/ascii.h"

namespace LTQLParsedHTML {

namespace {

using platform::ascii_lower;

bool isASCIIAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Compares exactly, so callers pass lower-case names, as name() gives for HTML elements and
// ascii_lower() gives in estimatedNesting().
template <std::size_t N>
bool isOneOf(std::string_view name, const std::array<std::string_view, N> &names) {
    for (std::string_view candidate : names) {
        if (name == candidate) return true;
    }
    return false;
}

// HTML elements that never have content or an end tag.
constexpr std::array<std::string_view, 18> kVoidElements = {
    "area", "base", "basefont", "bgsound", "br",   "col",    "embed", "frame",  "hr",
    "img",  "input", "keygen",  "link",    "meta", "param", "source", "track", "wbr"};

// HTML elements whose content is text up to their end tag.
constexpr std::array<std::string_view, 7> kRawTextElements = {
    "style", "script", "xmp", "iframe", "noembed", "noframes", "plaintext"};

// Elements a parser closes when the next of their kind (or a sibling kind)
// starts, so that a run of them does not nest.
constexpr std::array<std::string_view, 16> kSelfClosingSiblings = {
    "p",  "li",     "dt",       "dd",  "tr",    "td",    "th",    "option",
    "optgroup", "rt", "rp", "rb", "rtc", "tbody", "thead", "tfoot"};

// The node must be a document, an element or a template. Text nodes keep their data in another
// member of the union, so callers check the type first.
const GumboVector &childrenOf(const GumboNode *node) {
    return node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
}

// Gumbo gives template elements a node type of their own, though their data is in v.element too.
// Testing for GUMBO_NODE_ELEMENT alone would lose templates and everything in them.
bool isElement(const GumboNode *node) {
    return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

// Gumbo keeps the prefix apart from the local name: an xlink attribute "href" becomes
// "xlink:href". The default declaration is already named "xmlns" and gets no prefix, or it would
// come out as "xmlns:xmlns".
std::string qualifiedName(const GumboAttribute &attribute) {
    switch (attribute.attr_namespace) {
        case GUMBO_ATTR_NAMESPACE_XLINK: return "xlink:" + std::string(attribute.name);
        case GUMBO_ATTR_NAMESPACE_XML: return "xml:" + std::string(attribute.name);
        case GUMBO_ATTR_NAMESPACE_XMLNS:
            return std::string_view(attribute.name) == "xmlns" ? "xmlns"
                                                               : "xmlns:" + std::string(attribute.name);
        case GUMBO_ATTR_NAMESPACE_NONE: break;
    }
    return attribute.name;
}

// A name that reads back as the same attribute, whatever surrounds it.
bool isWritableAttributeName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        // Bytes from 0x80 up pass, so UTF-8 names survive. Quotes, spaces, "=", "<", ">" and "/"
        // fail, since each could end the name or the tag early.
        const bool plain = isASCIIAlpha(c) || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                           c == ':' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
        if (!plain) return false;
    }
    return true;
}

// Copies unchanged stretches whole and breaks them only at a replacement. For "a<b" the loop stops
// at 1, appends "a" and "&lt;", and sets copied to 2; the last append then adds "b". The input
// must be decoded text: "&amp;" would become "&amp;amp;".
void appendEscaped(std::string &out, std::string_view text, bool inAttribute) {
    std::size_t copied = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        std::string_view replacement;
        std::size_t length = 1;
        switch (text[at]) {
            case '&': replacement = "&amp;"; break;
            case '<': replacement = "&lt;"; break;
            case '>': replacement = "&gt;"; break;
            case '"':
                if (inAttribute) replacement = "&quot;";
                break;
            // A no-break space is two bytes in UTF-8, C2 A0. C2 also starts other characters, so
            // the second byte is checked before both are replaced.
            case '\xC2':
                if (at + 1 < text.size() && text[at + 1] == '\xA0') {
                    replacement = "&nbsp;";
                    length = 2;
                }
                break;
            default: break;
        }
        if (replacement.empty()) continue;
        out.append(text, copied, at - copied);
        out += replacement;
        copied = at + length;
        // The loop's own increment steps over one byte, so only the rest of a longer match is
        // skipped here.
        at += length - 1;
    }
    out.append(text, copied);
}

// Raw text below svg or math: a browser that takes its element for a
// foreign one reads the text as markup, so it holds no "<" ("\\3c ", as a
// style sheet writes it, stands in). Either reading then finds only text.
void appendRawTextInForeignContent(std::string &out, std::string_view text) {
    for (char c : text) {
        if (c == '<') {
            out += "\\3c ";
        } else {
            out += c;
        }
    }
}

// The parser's memory, with a budget. A few bytes of HTML can make the tree
// builder open thousands of elements again and again (formatting elements
// reopened in every paragraph); past the budget the parse is abandoned,
// everything it allocated freed at once.
class ParserMemory {
public:
    explicit ParserMemory(std::size_t budget) : budget_(budget) {}
    ParserMemory(const ParserMemory &) = delete;
    ParserMemory &operator=(const ParserMemory &) = delete;
    ~ParserMemory() {
        // Frees whatever is still linked, whether the parse finished or was abandoned halfway.
        while (blocks_ != nullptr) {
            Block *next = blocks_->next;
            std::free(blocks_);
            blocks_ = next;
        }
    }

    // Gumbo takes plain function pointers and passes its userdata as the first argument; these two
    // static functions turn that back into the object.
    static void *allocate(void *memory, std::size_t size) {
        return static_cast<ParserMemory *>(memory)->allocate(size);
    }
    static void release(void *memory, void *pointer) {
        static_cast<ParserMemory *>(memory)->release(pointer);
    }

    // Where allocate() returns to when the budget is spent.
    std::jmp_buf overBudget{};

private:
    // The header sits in front of each piece of memory handed out. Its alignment makes its size a
    // multiple of the strictest alignment, so the memory behind it suits any ordinary type. The
    // double links let release() unhook a block without a search.
    struct alignas(std::max_align_t) Block {
        Block *previous;
        Block *next;
        std::size_t size;
    };

    void *allocate(std::size_t size) {
        // used_ never exceeds budget_, so the subtraction cannot wrap: with a budget of 100 and 90
        // used, a request for 10 passes and one for 11 jumps. The second test catches a size that
        // would wrap once the header is added. Headers do not count towards the budget.
        if (size > budget_ - used_ || sizeof(Block) + size < size) std::longjmp(overBudget, 1);
        auto *block = static_cast<Block *>(std::malloc(sizeof(Block) + size));
        if (block == nullptr) std::longjmp(overBudget, 1);
        block->previous = nullptr;
        block->next = blocks_;
        block->size = size;
        if (blocks_ != nullptr) blocks_->previous = block;
        blocks_ = block;
        used_ += size;
        return block + 1;
    }

    void release(void *pointer) {
        if (pointer == nullptr) return;
        // Steps back from the memory to its header, so the pointer must have come from allocate()
        // of this same object.
        Block *block = static_cast<Block *>(pointer) - 1;
        if (block->previous != nullptr) block->previous->next = block->next;
        if (block->next != nullptr) block->next->previous = block->previous;
        if (blocks_ == block) blocks_ = block->next;
        used_ -= block->size;
        std::free(block);
    }

    Block *blocks_ = nullptr;
    std::size_t used_ = 0;
    std::size_t budget_;
};

// The parser's memory per byte of HTML before a parse is abandoned: an
// ordinary page takes a tenth of it.
constexpr std::size_t kParserBytesPerInputByte = 64;
// The floor, 64 MiB, decides for HTML up to 1 MiB; beyond that the 64 bytes per input byte do, so
// 2 MiB of HTML gets 128 MiB.
constexpr std::size_t kMinParserBudget = std::size_t{64} << 20;

// Runs the parser; nullptr when it went over its budget. Nothing here may
// need a destructor: the budget returns by longjmp.
GumboOutput *runParser(ParserMemory &memory, GumboOptions &options, const std::string &text) {
    // setjmp returns 0 when first called and 1 when allocate() jumps back. The jump target is
    // valid only while this function is running, so nothing may allocate through this memory after
    // it has returned.
    if (setjmp(memory.overBudget) != 0) return nullptr;
    return gumbo_parse_with_options(&options, text.data(), text.size());
}

}  // namespace

// Held through a pointer and never moved itself: gumbo's nodes point into text, and its options
// point at memory, so both must keep their addresses when the ParsedHTML moves.
struct ParsedHTML::Tree {
    explicit Tree(std::size_t budget) : memory(budget) {}
    std::string text;  // the parser's pieces point into it
    // The tree's nodes live here and go with it: no walk over them to free.
    ParserMemory memory;
    GumboOutput *output = nullptr;
    const GumboNode *body = nullptr;  // none when the HTML replaced the body
};

std::optional<ParsedHTML> ParsedHTML::parse(std::string_view html) {
    // Checked before the text is copied or parsed, so input that nests too deeply costs one scan.
    if (estimatedNesting(html) > kMaxNesting) return std::nullopt;
    const std::size_t budget =
        std::max(kMinParserBudget, html.size() > SIZE_MAX / kParserBytesPerInputByte
                                       ? SIZE_MAX
                                       : html.size() * kParserBytesPerInputByte);
    auto tree = std::make_unique<Tree>(budget);
    // A document whose body holds the HTML, as in the page: a fragment parse
    // keeps some elements inside svg and math that a page's parse moves out.
    tree->text = "<!DOCTYPE html><body>";
    tree->text.append(html);
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &ParserMemory::allocate;
    options.deallocator = &ParserMemory::release;
    options.userdata = &tree->memory;
    options.max_errors = 1;  // whether there was one is all that counts
    tree->output = runParser(tree->memory, options, tree->text);
    // Returning destroys the tree, and with it the half-built nodes the parser left behind.
    if (tree->output == nullptr) return std::nullopt;
    const GumboNode *root = tree->output->root;
    if (root != nullptr && isElement(root)) {
        const GumboVector &children = childrenOf(root);
        // The body is a direct child of the root. When a frameset took its place, body stays null,
        // and then forEachElement() visits nothing and serialize() returns an empty string.
        for (unsigned index = 0; index < children.length; ++index) {
            const auto *child = static_cast<const GumboNode *>(children.data[index]);
            if (isElement(child) && child->v.element.tag == GUMBO_TAG_BODY) tree->body = child;
        }
    }
    return ParsedHTML(std::move(tree));
}

ParsedHTML::ParsedHTML(std::unique_ptr<Tree> tree) : tree_(std::move(tree)) {}
// The destructor and the moves are defined here because unique_ptr needs the complete Tree.
// Element and attribute pointers stay valid across a move, but the object moved from has no tree
// and can only be destroyed or assigned to.
ParsedHTML::ParsedHTML(ParsedHTML &&) noexcept = default;
ParsedHTML &ParsedHTML::operator=(ParsedHTML &&) noexcept = default;
ParsedHTML::~ParsedHTML() = default;

void ParsedHTML::forEachElement(const std::function<void(Element)> &visit) const {
    if (tree_->body == nullptr) return;
    // Depth-first with a stack of its own: documents nest deeply.
    std::vector<const GumboNode *> pending;
    const auto pushChildren = [&pending](const GumboNode *node) {
        const GumboVector &children = childrenOf(node);
        // Pushed last to first, so that the first child is popped first. Its own children then
        // land above its siblings, which gives document order.
        for (unsigned index = children.length; index > 0; --index) {
            const auto *child = static_cast<const GumboNode *>(children.data[index - 1]);
            if (isElement(child)) pending.push_back(child);
        }
    };
    pushChildren(tree_->body);
    while (!pending.empty()) {
        const GumboNode *element = pending.back();
        pending.pop_back();
        // Tested on popping rather than on pushing, because an earlier visit may have removed an
        // element that was already waiting.
        if (removed_.contains(element)) continue;
        visit(element);
        // Tested again because visit may have removed this very element; its descendants are then
        // skipped as well.
        if (!removed_.contains(element)) pushChildren(element);
    }
}

bool ParsedHTML::parsedAsWritten() const {
    if (tree_->output->errors.length > 0) return false;
    // Gumbo marks the nodes it made or moved while repairing. Tags that HTML lets an author leave
    // out, such as tbody, are not in this set. Elements already removed are not visited, so their
    // flags do not count.
    constexpr unsigned kRepairs = GUMBO_INSERTION_CONVERTED_FROM_END_TAG | GUMBO_INSERTION_FROM_ISINDEX |
                                  GUMBO_INSERTION_FROM_IMAGE |
                                  GUMBO_INSERTION_RECONSTRUCTED_FORMATTING_ELEMENT |
                                  GUMBO_INSERTION_ADOPTION_AGENCY_CLONED |
                                  GUMBO_INSERTION_ADOPTION_AGENCY_MOVED | GUMBO_INSERTION_FOSTER_PARENTED;
    bool repaired = false;
    forEachElement([&repaired](Element element) {
        if ((element->parse_flags & kRepairs) != 0) repaired = true;
    });
    return !repaired;
}

std::string ParsedHTML::name(Element element) const {
    // A new name wins over the parsed one. serializeTo() asks here too, so it also decides about
    // void and raw text by the new name: a style renamed to div gets its text escaped.
    if (const auto renamed = renamed_.find(element); renamed != renamed_.end()) return renamed->second;
    const GumboElement &data = element->v.element;
    GumboStringPiece written = data.original_tag;
    // Reduces a copy of the tag's source text to the bare name. It is empty for an element the
    // parser supplied itself, whose name then comes from the tag number below.
    gumbo_tag_from_original_text(&written);
    // Returns the mixed-case spelling, "foreignObject" for "foreignobject", or null when SVG has
    // no special spelling for the name.
    if (data.tag_namespace == GUMBO_NAMESPACE_SVG && written.length > 0) {
        if (const char *adjusted = gumbo_normalize_svg_tagname(&written)) return adjusted;
    }
    if (data.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(data.tag);
    // Tags gumbo does not know have no name in its table, so the source spelling is used:
    // "My-Widget" gives "my-widget".
    return ascii_lower(std::string_view(written.data, written.length));
}

Namespace ParsedHTML::elementNamespace(Element element) const {
    switch (element->v.element.tag_namespace) {
        case GUMBO_NAMESPACE_SVG: return Namespace::svg;
        case GUMBO_NAMESPACE_MATHML: return Namespace::mathml;
        case GUMBO_NAMESPACE_HTML: break;
    }
    return Namespace::html;
}

std::vector<Attribute> ParsedHTML::attributes(Element element) const {
    std::vector<Attribute> list;
    const GumboVector &raw = element->v.element.attributes;
    list.reserve(raw.length);
    for (unsigned index = 0; index < raw.length; ++index) {
        const auto *attribute = static_cast<const GumboAttribute *>(raw.data[index]);
        std::string_view value = attribute->value;
        if (const auto edit = attributeEdits_.find(attribute); edit != attributeEdits_.end()) {
            // A null entry marks a removed attribute; having no entry at all means it was never
            // edited.
            if (!edit->second) continue;
            value = *edit->second;
        }
        // The value is a view into the tree or into the edit's string. Replacing that edit later
        // may free the string, so a view should not be kept across setAttribute() or
        // removeAttribute().
        list.push_back({attribute, qualifiedName(*attribute), value});
    }
    return list;
}

// Matches the qualified name exactly, case included. Moving the result out of the temporary list
// is fine, because its value points into the tree or an edit and not into the list.
std::optional<Attribute> ParsedHTML::attribute(Element element, std::string_view name) const {
    for (Attribute &attribute : attributes(element)) {
        if (attribute.name == name) return std::move(attribute);
    }
    return std::nullopt;
}

void ParsedHTML::setAttribute(const Attribute &attribute, std::string value) {
    attributeEdits_[attribute.raw] = std::make_shared<const std::string>(std::move(value));
}

void ParsedHTML::setAttribute(const Attribute &attribute, std::shared_ptr<const std::string> value) {
    // Null means removed in attributeEdits_, so a null value is stored as an empty string and the
    // attribute stays.
    if (!value) value = std::make_shared<const std::string>();
    attributeEdits_[attribute.raw] = std::move(value);
}

// Indexing creates the entry if there was none, and a null entry is the mark for removal. A later
// setAttribute() brings the attribute back.
void ParsedHTML::removeAttribute(const Attribute &attribute) { attributeEdits_[attribute.raw].reset(); }

void ParsedHTML::removeElement(Element element) { removed_.insert(element); }

// The name is written as given into both the start and the end tag, so it must be a valid tag name
// already.
void ParsedHTML::renameElement(Element element, std::string name) {
    renamed_[element] = std::move(name);
}

std::string ParsedHTML::serialize() const {
    std::string out;
    serializeTo(out);
    return out;
}

void ParsedHTML::serializeTo(std::string &out) const {
    if (tree_->body == nullptr) return;
    // Edited values (embedded images) may be far longer than the text.
    std::size_t edited = 0;
    for (const auto &[attribute, value] : attributeEdits_) {
        if (value) edited += value->size();
    }
    // An eighth on top leaves room for escapes; it is an estimate, and the string still grows if
    // they need more.
    out.reserve(out.size() + tree_->text.size() + tree_->text.size() / 8 + edited);
    struct Frame {
        const GumboNode *node;
        unsigned next = 0;
        std::string endTag;     // written once the children are
        bool rawText = false;   // the children are raw text
        bool inForeign = false; // inside svg or math
    };
    std::vector<Frame> stack;
    // The body's frame has an empty end tag and its start tag is not written, so only its content
    // comes out.
    stack.push_back(Frame{tree_->body, 0, {}, false, false});
    while (!stack.empty()) {
        Frame &frame = stack.back();
        const GumboVector &children = childrenOf(frame.node);
        if (frame.next == children.length) {
            out += frame.endTag;
            stack.pop_back();
            continue;
        }
        // The index moves on before a child is opened, so the loop continues with the next sibling
        // when this frame is on top again.
        const auto *child = static_cast<const GumboNode *>(children.data[frame.next++]);
        switch (child->type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
            case GUMBO_NODE_CDATA:
                // Raw text is not decoded by browsers: "&lt;" in a style sheet would stay those
                // four characters, so escaping would change it.
                if (frame.rawText && !frame.inForeign) {
                    out += child->v.text.text;
                } else if (frame.rawText) {
                    appendRawTextInForeignContent(out, child->v.text.text);
                } else {
                    appendEscaped(out, child->v.text.text, false);
                }
                continue;
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE: break;
            default: continue;  // comments
        }
        if (removed_.contains(child)) continue;
        const std::string elementName = name(child);
        const bool html = elementNamespace(child) == Namespace::html;
        out += '<';
        out += elementName;
        for (const Attribute &attribute : attributes(child)) {
            if (!isWritableAttributeName(attribute.name)) continue;
            out += ' ';
            out += attribute.name;
            out += "=\"";
            appendEscaped(out, attribute.value, true);
            out += '"';
        }
        out += '>';
        // A void element gets no end tag, and no frame either, so children it may have in the tree
        // are not written.
        if (html && isOneOf(elementName, kVoidElements)) continue;
        const GumboVector &grandchildren = childrenOf(child);
        // The parser drops a line feed right after these start tags.
        if (html && (elementName == "pre" || elementName == "textarea" || elementName == "listing") &&
            grandchildren.length > 0) {
            const auto *first = static_cast<const GumboNode *>(grandchildren.data[0]);
            if ((first->type == GUMBO_NODE_TEXT || first->type == GUMBO_NODE_WHITESPACE) &&
                first->v.text.text[0] == '\n') {
                // A text that still starts with a line feed had two in the source. "<pre>\n\nx"
                // parses to "\nx"; without the extra one, each round of parsing and writing would
                // lose a line.
                out += '\n';
            }
        }
        Frame next{child, 0, {}, false, false};
        next.endTag = "</" + elementName + ">";
        // Stays set for all descendants, HTML elements inside a foreignObject included. A style
        // there that holds "a<b" is written "a\3c b".
        next.inForeign = frame.inForeign || !html;
        next.rawText = html && isOneOf(elementName, kRawTextElements);
        // Pushing may move the stack's storage, so frame must not be used after this line.
        stack.push_back(std::move(next));
    }
}

// Counts tags without matching their names, and also those in comments and attribute values. For
// "<div><p><b></b></p><i>" the depth goes 1, p ignored, 2, 1, p ignored, 2, and the result is 2.
std::size_t estimatedNesting(std::string_view html) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
        const bool end = at + 1 < html.size() && html[at + 1] == '/';
        const std::size_t nameStart = at + (end ? 2 : 1);
        if (nameStart >= html.size() || !isASCIIAlpha(html[nameStart])) continue;
        std::size_t nameEnd = nameStart;
        // Reads at most 11 characters, more than the longest name in either list, so a name cut
        // short cannot match one by accident.
        while (nameEnd < html.size() && nameEnd - nameStart <= 10 &&
               (isASCIIAlpha(html[nameEnd]) || (html[nameEnd] >= '0' && html[nameEnd] <= '9'))) {
            ++nameEnd;
        }
        const std::string name = ascii_lower(html.substr(nameStart, nameEnd - nameStart));
        if (isOneOf(name, kVoidElements) || isOneOf(name, kSelfClosingSiblings)) continue;
        if (end) {
            // Stops at zero, so that stray end tags cannot make up for start tags that come later.
            if (depth > 0) --depth;
        } else if (++depth > deepest) {
            deepest = depth;
        }
    }
    return deepest;
}

// The results are views into list, which must outlive them. "a.png 1x, b.png 2x" gives the
// addresses "a.png" and "b.png" with "1x" and "2x"; empty entries between commas are skipped.
std::vector<SourceSetCandidate> sourceSetCandidates(std::string_view list) {
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
    };
    std::vector<SourceSetCandidate> candidates;
    std::size_t at = 0;
    while (at < list.size()) {
        while (at < list.size() && (isSpace(list[at]) || list[at] == ',')) ++at;
        if (at >= list.size()) break;
        const std::size_t start = at;
        while (at < list.size() && !isSpace(list[at])) ++at;
        // The address runs to the next space, so a comma inside it, as in a data URL, does not
        // split it. A comma at its end closes the candidate: "a.png, b.png" gives two without
        // descriptors.
        std::string_view address = list.substr(start, at - start);
        const bool endsCandidate = address.ends_with(',');
        while (address.ends_with(',')) address.remove_suffix(1);
        std::string_view descriptors;
        if (!endsCandidate) {
            while (at < list.size() && isSpace(list[at])) ++at;
            const std::size_t descriptorStart = at;
            int depth = 0;
            // A comma inside parentheses belongs to the descriptor; an unclosed parenthesis takes
            // in the rest of the list.
            while (at < list.size() && (list[at] != ',' || depth > 0)) {
                if (list[at] == '(') ++depth;
                if (list[at] == ')' && depth > 0) --depth;
                ++at;
            }
            descriptors = list.substr(descriptorStart, at - descriptorStart);
            while (!descriptors.empty() && isSpace(descriptors.back())) descriptors.remove_suffix(1);
        }
        if (!address.empty()) candidates.push_back({address, descriptors});
    }
    return candidates;
}

std::string sourceSetText(const std::vector<SourceSetCandidate> &candidates) {
    std::string text;
    for (const SourceSetCandidate &candidate : candidates) {
        // The comma follows the previous text directly, so a candidate without descriptors ends
        // the way sourceSetCandidates() expects when it reads the list again.
        if (!text.empty()) text += ", ";
        text += candidate.address;
        if (!candidate.descriptors.empty()) {
            text += ' ';
            text += candidate.descriptors;
        }
    }
    return text;
}

std::string escapeText(std::string_view text) {
    std::string out;
    appendEscaped(out, text, false);
    return out;
}

// Meant for a value between double quotes: it also turns '"' into "&quot;", which escapeText()
// leaves alone.
std::string escapeAttributeValue(std::string_view value) {
    std::string out;
    appendEscaped(out, value, true);
    return out;
}

}  // namespace LTQLParsedHTML
