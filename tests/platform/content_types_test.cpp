/*
 * Checks the table that ties file extensions, MIME types and type identifiers together, and the
 * conformance relation between those types. The first tests are pure lookups: an extension or MIME
 * type gives a type, whose identifier then feeds preferred_mime_type, preferred_extension or
 * conforms. Extensions the table does not know get a dynamic type whose identifier carries the
 * extension, so it can be turned back into the same type. The last test uses a fixture with real
 * files and folders, because there the kind of the entry on disk counts as well as its extension.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/content_types.h"
#include "platform/uuid.h"

namespace {

namespace fs = std::filesystem;
using platform::conforms;

std::string id_for_extension(std::string_view extension) {
    const auto type = platform::type_for_extension(extension);
    return type ? type->identifier : "<none>";
}

TEST(ContentTypes, ExtensionsMapToTypes) {
    // Mixed-case entries such as "MarkDown" and "JPG" show that case is ignored. Several
    // extensions may share one type, so the way back from a type has to pick a preferred one.
    const std::pair<const char*, const char*> cases[] = {
        {"md", "net.daringfireball.markdown"}, {"MarkDown", "net.daringfireball.markdown"},
        {"mdown", "net.daringfireball.markdown"}, {"mkd", "net.daringfireball.markdown"},
        {"mmd", "net.multimarkdown.text"},       {"qmd", "org.quarto.qmd"},
        {"txt", "public.plain-text"},            {"html", "public.html"},
        {"css", "public.css"},                   {"json", "public.json"},
        {"png", "public.png"},                   {"JPG", "public.jpeg"},
        {"jpeg", "public.jpeg"},                 {"gif", "public.gif"},
        {"bmp", "com.microsoft.bmp"},            {"tif", "public.tiff"},
        {"webp", "org.webmproject.webp"},        {"svg", "public.svg-image"},
        {"heic", "public.heic"},                 {"ico", "com.microsoft.ico"},
        {"avif", "public.avif"},                 {"mp4", "public.mpeg-4"},
        {"mov", "com.apple.quicktime-movie"},    {"webm", "org.webmproject.webm"},
        {"zip", "public.zip-archive"},           {"textbundle", "org.textbundle.package"},
        {"TextPack", "org.textbundle.compressed"},
    };
    for (const auto& [extension, identifier] : cases) EXPECT_EQ(id_for_extension(extension), identifier) << extension;
}

TEST(ContentTypes, MimeTypesBothWays) {
    // This direction gives one MIME type for each identifier, even where the reverse lookup
    // accepts more: an icon gives image/vnd.microsoft.icon, while image/x-icon is also understood
    // below. Identifiers are matched without regard to case.
    const std::pair<const char*, const char*> preferred[] = {
        {"public.png", "image/png"},       {"public.jpeg", "image/jpeg"},
        {"public.svg-image", "image/svg+xml"}, {"com.microsoft.ico", "image/vnd.microsoft.icon"},
        {"org.webmproject.webp", "image/webp"}, {"net.daringfireball.markdown", "text/markdown"},
        {"PUBLIC.HTML", "text/html"},
    };
    for (const auto& [identifier, mime] : preferred) EXPECT_EQ(platform::preferred_mime_type(identifier), mime);
    // A text bundle is a folder and has no MIME type. The next line checks the same for the
    // dynamic type that an unknown extension gets.
    EXPECT_EQ(platform::preferred_mime_type("org.textbundle.package"), std::nullopt);
    EXPECT_EQ(platform::preferred_mime_type(id_for_extension("xyz")), std::nullopt);

    EXPECT_EQ(platform::type_for_mime("IMAGE/JPEG")->identifier, "public.jpeg");
    EXPECT_EQ(platform::type_for_mime("image/x-icon")->identifier, "com.microsoft.ico");
    // The leading space and the parameter after the semicolon are dropped before the lookup.
    EXPECT_EQ(platform::type_for_mime(" text/plain; charset=utf-8")->identifier, "public.plain-text");
    EXPECT_EQ(platform::type_for_mime("text/markdown")->identifier, "net.daringfireball.markdown");
    EXPECT_EQ(platform::type_for_mime("application/x-nothing"), std::nullopt);
    EXPECT_EQ(platform::type_for_mime(""), std::nullopt);

    // Both "jpg" and "jpeg" lead to this type, and "jpg" is the one given back. The root type
    // public.item belongs to no extension, so it gives none.
    EXPECT_EQ(platform::preferred_extension("public.jpeg"), "jpg");
    EXPECT_EQ(platform::preferred_extension("org.textbundle.compressed"), "textpack");
    EXPECT_EQ(platform::preferred_extension("public.item"), std::nullopt);
}

TEST(ContentTypes, ImageExtensionsGiveImageMimeTypes) {
    // The image embedder trusts an extension's MIME type when it is image/*.
    for (const char* extension : {"png", "jpg", "gif", "bmp", "tiff", "webp", "svg", "heic", "ico", "avif"}) {
        const auto type = platform::type_for_extension(extension);
        ASSERT_TRUE(type) << extension;
        EXPECT_TRUE(conforms(type->identifier, "public.image")) << extension;
        EXPECT_TRUE(conforms(type->identifier, "public.data")) << extension;
        const auto mime = platform::preferred_mime_type(type->identifier);
        ASSERT_TRUE(mime) << extension;
        EXPECT_TRUE(mime->starts_with("image/")) << extension;
    }
    // The counterpart: none of these may pass for an image. Having no MIME type at all also
    // satisfies the check.
    for (const char* extension : {"md", "html", "mp4", "zip", "textpack"}) {
        const auto mime = platform::preferred_mime_type(id_for_extension(extension));
        EXPECT_FALSE(mime && mime->starts_with("image/")) << extension;
    }
}

TEST(ContentTypes, ConformanceIsReflexiveAndTransitive) {
    // Each pair reads "from conforms to". The text bundle must reach both public.directory and
    // public.composite-content. An unknown identifier conforms to itself although no type is
    // declared for it.
    const std::pair<const char*, const char*> holds[] = {
        {"net.multimarkdown.text", "public.text"},
        {"org.quarto.qmd", "public.markdown"},
        {"net.daringfireball.markdown", "public.plain-text"},
        {"public.utf8-plain-text", "public.plain-text"},
        {"public.heic", "public.image"},
        {"public.png", "public.item"},
        {"com.apple.quicktime-movie", "public.movie"},
        {"public.video", "public.audiovisual-content"},
        {"org.textbundle.package", "com.apple.package"},
        {"org.textbundle.package", "public.directory"},
        {"org.textbundle.package", "public.composite-content"},
        {"org.textbundle.compressed", "public.zip-archive"},
        {"org.textbundle.compressed", "public.data"},
        {"PUBLIC.PNG", "Public.Image"},
        {"public.folder", "public.folder"},
        {"com.example.unknown", "com.example.unknown"},
    };
    for (const auto& [from, to] : holds) EXPECT_TRUE(conforms(from, to)) << from << " -> " << to;

    // Conformance runs one way, from the special to the general, so public.text is not plain text.
    // A compressed text bundle is a zip archive and not a package. An unknown identifier does not
    // reach the root, and the empty one does not even conform to itself.
    const std::pair<const char*, const char*> fails[] = {
        {"public.text", "public.plain-text"},
        {"public.markdown", "net.daringfireball.markdown"},
        {"org.textbundle.package", "public.data"},
        {"org.textbundle.compressed", "com.apple.package"},
        {"org.textbundle.compressed", "org.textbundle.package"},
        {"public.folder", "com.apple.package"},
        {"public.png", "public.text"},
        {"public.movie", "public.video"},
        {"com.example.unknown", "public.item"},
        {"", ""},
    };
    for (const auto& [from, to] : fails) EXPECT_FALSE(conforms(from, to)) << from << " -> " << to;
}

TEST(ContentTypes, EveryDeclaredTypeReachesTheRoot) {
    // Catches a misspelt parent, which would silently cut a conformance chain.
    const char* identifiers[] = {
        "public.item", "public.content", "public.composite-content", "public.data", "public.directory",
        "public.folder", "com.apple.package", "public.archive", "public.zip-archive", "public.text",
        "public.plain-text", "public.utf8-plain-text", "public.html", "public.css", "public.xml",
        "public.json", "public.yaml", "public.comma-separated-values-text", "public.tab-separated-values-text",
        "net.daringfireball.markdown", "public.markdown", "net.multimarkdown.text", "net.ia.markdown",
        "io.typora.markdown", "com.unknown.md", "org.quarto.qmd", "org.quarto.qmarkdown", "org.rstudio.qmd",
        "org.textbundle.package", "org.textbundle.compressed", "com.adobe.pdf", "public.image", "public.png",
        "public.jpeg", "public.gif", "com.microsoft.bmp", "public.tiff", "org.webmproject.webp",
        "public.svg-image", "public.heif", "public.heic", "public.avif", "com.microsoft.ico",
        "public.audiovisual-content", "public.movie", "public.video", "public.mpeg-4",
        "com.apple.quicktime-movie", "org.webmproject.webm",
    };
    for (const char* identifier : identifiers) {
        const auto type = platform::type_for_identifier(identifier);
        ASSERT_TRUE(type) << identifier;
        EXPECT_FALSE(type->is_dynamic);
        EXPECT_TRUE(conforms(identifier, "public.item")) << identifier;
        // A type with several parents can reach the root through one of them while another is
        // misspelt. Looking up each parent by itself catches that case too.
        for (const auto& parent : type->parents)
            EXPECT_TRUE(platform::type_for_identifier(parent)) << identifier << " parent " << parent;
    }
}

TEST(ContentTypes, PreviewableMarkdownTypesAreText) {
    for (const char* identifier :
         {"net.daringfireball.markdown", "net.ia.markdown", "net.multimarkdown.text", "public.markdown",
          "io.typora.markdown", "com.unknown.md", "public.plain-text", "public.utf8-plain-text", "org.quarto.qmd",
          "org.rstudio.qmd", "org.quarto.qmarkdown"})
        EXPECT_TRUE(conforms(identifier, "public.plain-text")) << identifier;
}

TEST(ContentTypes, UnknownExtensionsGetDynamicTypes) {
    // The extension is folded to lower case first, so "XyZ" and "xyz" share one dynamic
    // identifier.
    const auto type = platform::type_for_extension("XyZ");
    ASSERT_TRUE(type);
    EXPECT_TRUE(type->is_dynamic);
    EXPECT_EQ(type->identifier, "dyn.ext.xyz");
    EXPECT_EQ(type->extensions, std::vector<std::string>{"xyz"});
    // A dynamic type counts as plain data: it reaches public.data and the root, but makes no claim
    // to be text or content.
    EXPECT_TRUE(conforms(type->identifier, "public.data"));
    EXPECT_TRUE(conforms(type->identifier, "public.item"));
    EXPECT_FALSE(conforms(type->identifier, "public.text"));
    EXPECT_FALSE(conforms(type->identifier, "public.content"));
    // The identifier alone is enough to rebuild the type, and the comparison covers the whole
    // value, not just the name.
    EXPECT_EQ(platform::type_for_identifier(type->identifier), type);
    EXPECT_EQ(platform::preferred_extension(type->identifier), "xyz");

    const auto odd = platform::type_for_extension("a.b c");
    ASSERT_TRUE(odd);
    // An extension with a dot or a space is spelt as the hex of its bytes: a is 61, the dot 2e, b
    // 62, the space 20 and c 63, which gives 612e622063.
    EXPECT_EQ(odd->identifier, "dyn.hex.612e622063");
    EXPECT_EQ(platform::type_for_identifier(odd->identifier), odd);

    // Dynamic identifiers that no extension would produce are unknown.
    for (const char* identifier : {"dyn.ext.png", "dyn.hex.6162", "dyn.hex.6", "dyn.hex.zz", "dyn.ext.", "dyn.ext.a.b"}) {
        EXPECT_EQ(platform::type_for_identifier(identifier), std::nullopt) << identifier;
        EXPECT_FALSE(conforms(identifier, "public.data")) << identifier;
    }
    EXPECT_EQ(platform::type_for_extension(""), std::nullopt);
    // A slash separates path components, so it cannot be part of an extension.
    EXPECT_EQ(platform::type_for_extension("a/b"), std::nullopt);
    EXPECT_EQ(platform::type_for_identifier("com.example.unknown"), std::nullopt);
}

// Gives each test an empty folder of its own and small helpers to fill it. file and folder return
// the full path of what they made, ready to be passed to id_of, which asks for the type of the
// entry as it is on disk.
class ContentTypesOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        // The fresh UUID keeps test runs going on at the same time out of each other's folders.
        root_ = fs::temp_directory_path() / ("content-types-" + platform::make_uuid());
        fs::create_directories(root_);
    }
    void TearDown() override {
        // The overload that takes an error code does not throw for file system errors, so a failed
        // clean-up does not fail the test.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    fs::path file(const std::string& name) {
        const fs::path path = root_ / name;
        // The stream is a temporary, so the file is written and closed by the end of this
        // statement, before a test looks at it.
        std::ofstream(path) << "x";
        return path;
    }
    fs::path folder(const std::string& name) {
        const fs::path path = root_ / name;
        fs::create_directories(path);
        return path;
    }
    static std::string id_of(const fs::path& path) {
        const auto type = platform::type_for_file(path);
        return type ? type->identifier : "<none>";
    }
    fs::path root_;
};

TEST_F(ContentTypesOnDisk, FoldersAndFilesByKindAndExtension) {
    EXPECT_EQ(id_of(folder("Notes.TextBundle")), "org.textbundle.package");
    // This is the folder made on the line above. The trailing slash leaves the path with an empty
    // last component, so the extension has to be taken from the name before it.
    EXPECT_EQ(id_of(root_ / "Notes.TextBundle/"), "org.textbundle.package");
    EXPECT_EQ(id_of(folder("plain")), "public.folder");
    // An extension gives a folder a type of its own only when that type is a package. Markdown is
    // a file type, so this stays an ordinary folder.
    EXPECT_EQ(id_of(folder("looks.md")), "public.folder");
    EXPECT_EQ(id_of(file("doc.textpack")), "org.textbundle.compressed");
    EXPECT_EQ(id_of(file("note.md")), "net.daringfireball.markdown");
    EXPECT_EQ(id_of(file("README")), "public.data");
    // A leading dot marks a hidden file and does not start an extension.
    EXPECT_EQ(id_of(file(".hidden")), "public.data");
    // The reverse of the case above: a regular file cannot be a package whatever its name says, so
    // it falls back to plain data.
    EXPECT_EQ(id_of(file("fake.textbundle")), "public.data");
    EXPECT_EQ(id_of(file("thing.xyz")), "dyn.ext.xyz");
    // The extension is known, but nothing exists at the path, so there is no type.
    EXPECT_EQ(id_of(root_ / "missing.md"), "<none>");

    // The link is followed: what counts is that its target is a folder, not that the entry itself
    // is a link.
    fs::create_symlink(root_ / "Notes.TextBundle", root_ / "link.textbundle");
    EXPECT_EQ(id_of(root_ / "link.textbundle"), "org.textbundle.package");
}

}  // namespace
