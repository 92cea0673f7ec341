/*
 * Answers what type a name, extension, MIME string or file on disk has, and whether one type
 * descends from another. A static table holds the declared types, and hash maps built from it on
 * first use turn a lower-cased key into a row position. An extension missing from the table is
 * encoded into a made-up identifier, which can later be decoded back without storing anything.
 * Lookups by identifier try the table first and that decoding second; the file lookup takes the
 * extension from the path and then lets the kind of entry on disk overrule it.
 */
#include "platform/content_types.h"

#include <system_error>
#include <unordered_map>

#include "platform/ascii.h"

namespace platform {
namespace {

// Order matters where several types claim the same extension or MIME type:
// the first one listed wins the lookup.
const std::vector<ContentType>& table() {
    // Each row gives identifier, extensions, MIME types and direct parents; is_dynamic keeps its
    // default of false. Keys must be written in lower case, because queries are lowered before the
    // search and a capital here would make the row unreachable. Parents are named by identifier,
    // so they may stand before or after their children.
    static const std::vector<ContentType> types = {
        // Roots and the two hierarchies: what a thing is on disk, and what it holds.
        {"public.item", {}, {}, {}},
        {"public.content", {}, {}, {"public.item"}},
        {"public.composite-content", {}, {}, {"public.content"}},
        {"public.data", {}, {"application/octet-stream"}, {"public.item"}},
        {"public.directory", {}, {}, {"public.item"}},
        {"public.folder", {}, {}, {"public.directory"}},
        {"com.apple.package", {}, {}, {"public.directory"}},
        {"public.archive", {}, {}, {"public.data"}},
        {"public.zip-archive", {"zip"}, {"application/zip", "application/x-zip-compressed"}, {"public.archive"}},

        // Text.
        {"public.text", {}, {}, {"public.data", "public.content"}},
        {"public.plain-text", {"txt", "text"}, {"text/plain"}, {"public.text"}},
        {"public.utf8-plain-text", {}, {}, {"public.plain-text"}},
        {"public.html", {"html", "htm"}, {"text/html"}, {"public.text"}},
        {"public.css", {"css"}, {"text/css"}, {"public.text"}},
        {"public.xml", {"xml"}, {"application/xml", "text/xml"}, {"public.text"}},
        {"public.json", {"json"}, {"application/json"}, {"public.text"}},
        {"public.yaml", {"yaml", "yml"}, {"application/yaml", "application/x-yaml", "text/yaml"}, {"public.text"}},
        {"public.comma-separated-values-text", {"csv"}, {"text/csv"}, {"public.text"}},
        {"public.tab-separated-values-text", {"tsv"}, {"text/tab-separated-values"}, {"public.text"}},

        // Markdown: the generic type, the classic one that claims the common
        // extensions, and the dialects that editors declare.
        {"net.daringfireball.markdown",
         {"md", "markdown", "mdown", "mkd", "mkdn", "mdwn", "mdtxt", "mdtext"},
         {"text/markdown", "text/x-markdown"},
         {"public.markdown"}},
        {"public.markdown", {"md", "markdown"}, {"text/markdown"}, {"public.plain-text"}},
        {"net.multimarkdown.text", {"mmd"}, {"text/markdown"}, {"net.daringfireball.markdown"}},
        {"net.ia.markdown", {"md"}, {"text/markdown"}, {"net.daringfireball.markdown"}},
        {"io.typora.markdown", {"md"}, {"text/markdown"}, {"net.daringfireball.markdown"}},
        {"com.unknown.md", {"md"}, {"text/markdown"}, {"net.daringfireball.markdown"}},
        {"org.quarto.qmd", {"qmd"}, {"text/markdown"}, {"net.daringfireball.markdown"}},
        {"org.quarto.qmarkdown", {"qmd"}, {"text/markdown"}, {"net.daringfireball.markdown"}},
        {"org.rstudio.qmd", {"qmd"}, {"text/markdown"}, {"net.daringfireball.markdown"}},

        // TextBundle: a package folder, and the same folder zipped.
        {"org.textbundle.package", {"textbundle"}, {}, {"com.apple.package", "public.composite-content"}},
        {"org.textbundle.compressed", {"textpack"}, {}, {"public.zip-archive", "public.composite-content"}},

        {"com.adobe.pdf", {"pdf"}, {"application/pdf"}, {"public.data", "public.composite-content"}},

        // Images.
        {"public.image", {}, {}, {"public.data", "public.content"}},
        {"public.png", {"png"}, {"image/png"}, {"public.image"}},
        {"public.jpeg", {"jpg", "jpeg", "jpe"}, {"image/jpeg", "image/jpg", "image/pjpeg"}, {"public.image"}},
        {"public.gif", {"gif"}, {"image/gif"}, {"public.image"}},
        {"com.microsoft.bmp", {"bmp", "dib"}, {"image/bmp", "image/x-ms-bmp"}, {"public.image"}},
        {"public.tiff", {"tiff", "tif"}, {"image/tiff"}, {"public.image"}},
        {"org.webmproject.webp", {"webp"}, {"image/webp"}, {"public.image"}},
        {"public.svg-image", {"svg"}, {"image/svg+xml"}, {"public.image", "public.xml"}},
        {"public.heif", {"heif"}, {"image/heif"}, {"public.image"}},
        {"public.heic", {"heic"}, {"image/heic"}, {"public.heif"}},
        {"public.avif", {"avif"}, {"image/avif"}, {"public.image"}},
        {"com.microsoft.ico", {"ico"}, {"image/vnd.microsoft.icon", "image/x-icon"}, {"public.image"}},

        // Video.
        {"public.audiovisual-content", {}, {}, {"public.data", "public.content"}},
        {"public.movie", {}, {}, {"public.audiovisual-content"}},
        {"public.video", {}, {}, {"public.movie"}},
        {"public.mpeg-4", {"mp4", "mpeg4"}, {"video/mp4"}, {"public.movie"}},
        {"com.apple.quicktime-movie", {"mov", "qt"}, {"video/quicktime"}, {"public.movie"}},
        {"org.webmproject.webm", {"webm"}, {"video/webm"}, {"public.movie"}},
    };
    return types;
}

// The values are row positions in table(), which stay valid because the table is const once built.
struct Index {
    std::unordered_map<std::string, std::size_t> by_identifier;
    std::unordered_map<std::string, std::size_t> by_extension;
    std::unordered_map<std::string, std::size_t> by_mime;
};

const Index& index() {
    static const Index built = [] {
        Index result;
        const auto& types = table();
        for (std::size_t i = 0; i < types.size(); ++i) {
            // emplace keeps an existing key, and this is what makes the first row win: "md" stays
            // with net.daringfireball.markdown although public.markdown and several dialects list
            // it later. Assigning with [] would let the last row win instead.
            result.by_identifier.emplace(types[i].identifier, i);
            for (const auto& extension : types[i].extensions) result.by_extension.emplace(extension, i);
            for (const auto& mime : types[i].mime_types) result.by_mime.emplace(mime, i);
        }
        return result;
    }();
    return built;
}

// Returns a pointer into the static table, so it stays valid after the call, or nullptr for an
// identifier without a row, dynamic ones included.
const ContentType* declared(std::string_view identifier) {
    const auto& by_identifier = index().by_identifier;
    const auto found = by_identifier.find(ascii_lower(identifier));
    return found == by_identifier.end() ? nullptr : &table()[found->second];
}

constexpr std::string_view kDynamicExtension = "dyn.ext.";
constexpr std::string_view kDynamicHex = "dyn.hex.";

// Expects lowered input, since a capital counts as not plain. An empty string passes, so callers
// have to reject it themselves.
bool is_plain_extension(std::string_view extension) {
    for (char c : extension)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

// Needs a lowered, non-empty extension, so that "C++" and "c++" share one identifier. "log" gives
// "dyn.ext.log", while "c++" has bytes 63 2b 2b and gives "dyn.hex.632b2b".
ContentType dynamic_type(const std::string& lowered_extension) {
    ContentType type;
    if (is_plain_extension(lowered_extension)) {
        type.identifier = std::string(kDynamicExtension) + lowered_extension;
    } else {
        constexpr std::string_view kHex = "0123456789abcdef";
        type.identifier = std::string(kDynamicHex);
        for (char c : lowered_extension) {
            // Where char is signed, a byte above 0x7F would be negative and the shift below would
            // index outside kHex.
            const auto u = static_cast<unsigned char>(c);
            type.identifier += kHex[u >> 4];
            type.identifier += kHex[u & 0x0F];
        }
    }
    type.extensions = {lowered_extension};
    // The shortcut for dynamic types in conforms() spells out this parent and its own parent,
    // public.item; the two have to change together.
    type.parents = {"public.data"};
    type.is_dynamic = true;
    return type;
}

// Capitals give -1, which is enough because the identifier was lowered before it came here.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The extension a dynamic identifier stands for, when it is one that
// type_for_extension would have made.
std::optional<std::string> dynamic_extension(const std::string& lowered_identifier) {
    std::string extension;
    if (lowered_identifier.starts_with(kDynamicExtension)) {
        extension = lowered_identifier.substr(kDynamicExtension.size());
        // "dyn.ext.c++" is refused: that extension is only ever written in the hex form, so each
        // extension keeps a single identifier.
        if (!is_plain_extension(extension)) return std::nullopt;
    } else if (lowered_identifier.starts_with(kDynamicHex)) {
        const std::string_view hex = std::string_view(lowered_identifier).substr(kDynamicHex.size());
        if (hex.size() % 2 != 0) return std::nullopt;
        for (std::size_t i = 0; i < hex.size(); i += 2) {
            const int high = hex_value(hex[i]);
            const int low = hex_value(hex[i + 1]);
            if (high < 0 || low < 0) return std::nullopt;
            // Two digits make one byte: "2b" is 2 * 16 + 11 = 43, the character "+".
            extension += static_cast<char>(high * 16 + low);
        }
        if (is_plain_extension(extension)) return std::nullopt;  // would be dyn.ext.
    } else {
        return std::nullopt;
    }
    // Asking type_for_extension drops what it would not have encoded: an empty extension, one with
    // "/" or NUL, and one the table declares, such as "dyn.ext.md". The last test drops hex that
    // decodes to capitals: "dyn.hex.412b" is "A+", whose identifier would be "dyn.hex.612b".
    const auto type = type_for_extension(extension);
    if (!type || !type->is_dynamic || ascii_lower(extension) != extension) return std::nullopt;
    return extension;
}

// Walks the parents depth first and stops at the first match; `target` must already be lowered.
// For public.svg-image against public.text, the public.image branch runs out at public.item, then
// public.xml leads to public.text at depth 2.
bool conforms_declared(const ContentType& type, const std::string& target, int depth) {
    if (type.identifier == target) return true;
    if (depth > 32) return false;  // the table has no cycles; this only bounds a mistake
    for (const auto& parent : type.parents) {
        const ContentType* next = declared(parent);
        if (next && conforms_declared(*next, target, depth + 1)) return true;
    }
    return false;
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n";
    const auto first = text.find_first_not_of(kSpace);
    // Blank text has to leave here, as substr would throw when given npos as its start.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<ContentType> type_for_identifier(std::string_view identifier) {
    if (const ContentType* type = declared(identifier)) return *type;
    if (const auto extension = dynamic_extension(ascii_lower(identifier))) return dynamic_type(*extension);
    return std::nullopt;
}

// The extension comes without its dot: ".md" is not a table key and would get a dynamic hex type
// instead of the Markdown one.
std::optional<ContentType> type_for_extension(std::string_view extension) {
    if (extension.empty() || extension.find('/') != std::string_view::npos ||
        extension.find('\0') != std::string_view::npos)
        return std::nullopt;
    const std::string lowered = ascii_lower(extension);
    const auto& by_extension = index().by_extension;
    const auto found = by_extension.find(lowered);
    if (found != by_extension.end()) return table()[found->second];
    return dynamic_type(lowered);
}

std::optional<ContentType> type_for_mime(std::string_view mime) {
    // Without a ";" find gives npos and substr keeps the whole text. Trimming follows the cut, so
    // the space in "text/plain ; charset=utf-8" goes too. Unlike an extension, an unknown MIME
    // type gets no made-up type.
    const std::string lowered = ascii_lower(trim(mime.substr(0, mime.find(';'))));
    const auto& by_mime = index().by_mime;
    const auto found = by_mime.find(lowered);
    if (found == by_mime.end()) return std::nullopt;
    return table()[found->second];
}

std::optional<std::string> preferred_mime_type(std::string_view identifier) {
    // Looking in the table alone is enough, because dynamic types carry no MIME type.
    const ContentType* type = declared(identifier);
    if (!type || type->mime_types.empty()) return std::nullopt;
    return type->mime_types.front();
}

std::optional<std::string> preferred_extension(std::string_view identifier) {
    // Going through type_for_identifier lets dynamic identifiers answer as well: "dyn.hex.632b2b"
    // gives "c++". Abstract types such as public.image list no extension and give nullopt.
    const auto type = type_for_identifier(identifier);
    if (!type || type->extensions.empty()) return std::nullopt;
    return type->extensions.front();
}

bool conforms(std::string_view identifier, std::string_view to) {
    const std::string from = ascii_lower(identifier);
    const std::string target = ascii_lower(to);
    if (from.empty() || target.empty()) return false;
    // Tested before any lookup, so an identifier unknown to the table still conforms to itself; an
    // empty one has already been turned down.
    if (from == target) return true;
    if (const ContentType* type = declared(from)) return conforms_declared(*type, target, 0);
    if (dynamic_extension(from)) return target == "public.data" || target == "public.item";
    return false;
}

std::optional<ContentType> type_for_file(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code overload reports failure without throwing, so a path that cannot be examined
    // ends as nullopt.
    const auto status = std::filesystem::status(path, error);
    if (error) return std::nullopt;
    // "a.textbundle/" names the folder "a.textbundle".
    const std::filesystem::path named = path.has_filename() ? path : path.parent_path();
    std::string extension = named.extension().string();
    // Drops the leading dot that extension() includes. "a." leaves an empty string here, which
    // type_for_extension answers with nullopt, so such a file becomes public.data.
    if (!extension.empty()) extension.erase(0, 1);

    if (std::filesystem::is_directory(status)) {
        // Only package types may name a folder: "notes.textbundle" gets org.textbundle.package,
        // but a folder called "photos.zip" falls through to public.folder, since a zip archive is
        // not a package.
        if (const auto type = type_for_extension(extension);
            type && !type->is_dynamic && conforms(type->identifier, "com.apple.package"))
            return type;
        return type_for_identifier("public.folder");
    }
    if (std::filesystem::is_regular_file(status)) {
        const auto type = type_for_extension(extension);
        // The reverse case: a regular file called "notes.textbundle" cannot be a folder type, so
        // it is plain data. A file with an unlisted extension keeps its dynamic type.
        if (!type || conforms(type->identifier, "public.directory")) return type_for_identifier("public.data");
        return type;
    }
    // Reached by entries such as sockets, pipes and devices.
    return std::nullopt;
}

}  // namespace platform
