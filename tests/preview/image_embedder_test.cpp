/*
 * Checks how image sources in HTML become data URLs: a source is classified, turned into an
 * ordered list of candidate paths, given a MIME type and written back into its tag. The first
 * groups call these steps with literal input. The fixture tests run the whole path through
 * embedImages on a temporary tree with a document folder, a parent that may be granted and a file
 * outside both, comparing the page text and the counters. Remote images come from lambdas in place
 * of a network, and the last test compares the parse handed on with the page text it belongs to.
 */
#include "preview/image_embedder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/base64.h"
#include "platform/bookmarks.h"
#include "preview/document_guard.h"
#include "temp_folder.h"

namespace fs = std::filesystem;
using namespace LTQLImageEmbedder;
using namespace std::string_literals;

namespace {

// A fresh folder, with symbolic links resolved, removed afterwards.
class TempFolder : public test_support::TempFolder {
public:
    TempFolder() : test_support::TempFolder("embedder-test", {.resolve_links = true}) {}
};

// Creates missing parent folders, so the fixture's folders come into being with their first file,
// and replaces a file that is already there. Binary mode keeps the signature bytes and line feeds
// unchanged.
void writeFile(const fs::path &path, const std::string &contents) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    ASSERT_TRUE(out.good()) << path;
}

// The signature has 8 bytes and the filler 13, so the 21 bytes are well past the length that the
// sniffing test expects to be too short.
const std::string kPngBytes = std::string("\x89PNG\r\n\x1A\n", 8) + "fake png body";

// Expected URLs are built with the platform's own encoder, so these comparisons show which bytes
// were read, not that the encoding is right. The fixed "abc" to "YWJj" check covers that
// separately.
std::string pngDataURL(const std::string &bytes) {
    return "data:image/png;base64," + platform::base64_encode(bytes);
}

// tmp/outside/secret.png, and the document folder tmp/A/B inside the folder
// tmp/A that a grant may cover.
class ImageEmbedderFiles : public ::testing::Test {
protected:
    // Each file gets its own lead-in, so the data URL in a result tells which file was read. The
    // lead-in also moves the signature away from the start, which leaves the .png extension to
    // decide the type of those files.
    void SetUp() override {
        writeFile(outside(), "SECRET" + kPngBytes);
        writeFile(doc() / "images/a.png", kPngBytes);
        writeFile(doc() / "my pic.png", "spaced" + kPngBytes);
        writeFile(grant() / "images/up.png", "up" + kPngBytes);
    }
    fs::path grant() const { return tmp_ / "A"; }
    // One level below the grant, so files of the parent are reached by the first step of the
    // upward walk.
    fs::path doc() const { return tmp_ / "A/B"; }
    fs::path outside() const { return tmp_ / "outside/secret.png"; }

    TempFolder tmp_;
};

// Lower-case names, double quotes and single spaces are the form in which a changed page is
// written. Tags made here therefore compare byte for byte whether or not their source was
// replaced.
std::string tag(const std::string &source) { return "<img src=\"" + source + "\" alt=\"x\">"; }

// --- Sources ---

TEST(ImageEmbedderSources, ClassifiesRemoteLocalAndNeither) {
    struct Case {
        std::string source;
        bool remote;
        bool local;
    };
    // The local test is broader than file names: ftp and upper-case "DATA:" pass it and later turn
    // out to name no file. Blanks around a source are ignored, but one inside makes it neither
    // kind, while the escaped "my%20pic.png" is local. Template markers rule a source out wherever
    // they stand in it.
    const Case cases[] = {
        {"https://example.com/a.png", true, false},
        {"HTTPS://EXAMPLE.COM/A.PNG", true, false},
        {"http://example.com/a.png", true, false},
        {"//cdn.example.com/a.png", true, false},
        {" \n\thttps://example.com/a.png", true, false},
        {"ftp://example.com/a.png", false, true},
        {"images/a.png", false, true},
        {"  images/a.png\n", false, true},
        {"/abs/a.png", false, true},
        {"data:image/png;base64,AAAA", false, false},
        {"DATA:image/png;base64,AAAA", false, true},
        {"{{ page.image }}", false, false},
        {"img/{{name}}.png", false, false},
        {"<%= image %>", false, false},
        {"a%>b.png", false, false},
        {"my pic.png", false, false},
        {"my%20pic.png", false, true},
        {"", false, false},
        {" \n ", false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(isRemoteImageSource(c.source), c.remote) << "'" << c.source << "'";
        EXPECT_EQ(isLocalImageSource(c.source), c.local) << "'" << c.source << "'";
    }
}

TEST(ImageEmbedderSources, CandidateFoldersWithAndWithoutGrants) {
    using Paths = std::vector<fs::path>;
    struct Case {
        std::string source;
        std::optional<fs::path> granted;
        // The order matters, because candidates are tried from first to last: the document's
        // folder, then its ancestors, then the granted folder.
        Paths expected;
    };
    // From "/A/B", "../x.png" is joined and normalized to "/A/x.png", then from "/A" to "/x.png".
    // A leading slash does not skip the walk; the absolute path just comes last. A file URL gives
    // its one path without a walk and is unescaped twice: "my%2520pic" becomes "my%20pic", then
    // "my pic". A broken escape such as "%zz" stays literal, while "%00", a host name or a file
    // URL without a slash leaves no candidates.
    const Case cases[] = {
        // One level up without a grant; the walk stops at the grant, whose
        // own candidate is then a duplicate.
        {"images/a.png", std::nullopt, {"/A/B/images/a.png", "/A/images/a.png"}},
        {"images/a.png", fs::path("/A"), {"/A/B/images/a.png", "/A/images/a.png"}},
        {"images/a.png", fs::path("/A/"), {"/A/B/images/a.png", "/A/images/a.png"}},
        // A grant that is not an ancestor: the walk climbs to the root.
        {"a.png", fs::path("/X"), {"/A/B/a.png", "/A/a.png", "/a.png", "/X/a.png"}},
        {"/images/a.png",
         std::nullopt,
         {"/A/B/images/a.png", "/A/images/a.png", "/images/a.png"}},
        {"my%20pic.png", std::nullopt, {"/A/B/my pic.png", "/A/my pic.png"}},
        {"bad%zz.png", std::nullopt, {"/A/B/bad%zz.png", "/A/bad%zz.png"}},
        {"../x.png", std::nullopt, {"/A/x.png", "/x.png"}},
        {"%2F%2Fetc/passwd", std::nullopt, {"/A/B/etc/passwd", "/A/etc/passwd", "/etc/passwd"}},
        {"file:///etc/passwd", fs::path("/A"), {"/etc/passwd"}},
        {"file:///A/B/my%2520pic.png", std::nullopt, {"/A/B/my pic.png"}},
        {"file://server/share/a.png", std::nullopt, {}},
        {"file:a.png", std::nullopt, {}},
        {"a%00.png", std::nullopt, {}},
        {"/", std::nullopt, {"/"}},
    };
    for (const auto &c : cases) {
        // A candidate is a path to try, not leave to read it. "/etc/passwd" is listed here, and
        // the later test on files outside the allowed folders expects its tag to stay as written.
        EXPECT_EQ(resolveImageSource(c.source, "/A/B", c.granted), c.expected)
            << c.source << " granted " << c.granted.value_or("none");
    }
}

TEST(ImageEmbedderSources, WalkClimbsAtMostSixteenLevelsWithAGrant) {
    fs::path deep = "/";
    // Twenty levels, so the limit of sixteen ends the walk before the root does. The grant lies
    // elsewhere and can not stop it earlier.
    for (int i = 0; i < 20; ++i) deep /= "d" + std::to_string(i);
    const auto candidates = resolveImageSource("a.png", deep, fs::path("/elsewhere"));
    // The document's own folder, sixteen ancestors, the granted folder.
    ASSERT_EQ(candidates.size(), 18u);
    // Index 0 is the document's folder with all 20 parts, and each step drops one. Index 16
    // therefore has 20 - 16 = 4 parts left, d0 to d3.
    EXPECT_EQ(candidates[16], fs::path("/d0/d1/d2/d3/a.png"));
    EXPECT_EQ(candidates[17], fs::path("/elsewhere/a.png"));
}

// --- MIME types ---

TEST(ImageEmbedderMIME, ExtensionFirstThenMagicBytes) {
    const std::string png = kPngBytes;
    const std::string text = "just some text, not an image";
    struct Case {
        std::string extension;
        std::string data;
        std::string expected;
    };
    // The plain text has no signature, so a right answer for it can come from the extension alone.
    // An extension that names no image type, such as "bin" or "txt", falls through to the bytes,
    // and when those say nothing either the result is the general octet-stream type.
    const Case cases[] = {
        {"png", text, "image/png"},  // the extension decides first
        {"PNG", text, "image/png"},
        {"jpg", text, "image/jpeg"},
        {"JPEG", text, "image/jpeg"},
        {"gif", text, "image/gif"},
        {"webp", text, "image/webp"},
        {"svg", text, "image/svg+xml"},
        {"bmp", text, "image/bmp"},
        {"", png, "image/png"},
        {"bin", png, "image/png"},
        {"txt", "<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml"},
        {"md", text, "application/octet-stream"},
        {"", text, "application/octet-stream"},
        {"", "\x89PNG", "application/octet-stream"},  // too short to sniff
    };
    for (const auto &c : cases) {
        EXPECT_EQ(imageMIMEType(c.extension, c.data), c.expected) << "'" << c.extension << "'";
    }
}

TEST(ImageEmbedderMIME, SniffsTheDocumentedMagicBytes) {
    // Lengthens the short signatures to at least 15 bytes, so that the minimum length does not
    // decide these cases.
    const std::string pad(12, '\0');
    struct Case {
        std::string data;
        std::optional<std::string> expected;
    };
    // RIFF is a container shared with sound files, so the four letters at offset 8 decide: WEBP is
    // an image, WAVE is not. Those two strings are given their length of 16 because a literal read
    // as a C string would end at the first zero byte. An XML declaration alone is taken for SVG.
    const Case cases[] = {
        {"\x89PNG" + pad, "image/png"},
        {"\xFF\xD8\xFF" + pad, "image/jpeg"},
        {"GIF8" + pad, "image/gif"},
        {std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "image/webp"},
        {std::string("RIFF\0\0\0\0WAVEfmt ", 16), std::nullopt},
        {"<svg" + pad, "image/svg+xml"},
        {"<?xml version='1.0'?>", "image/svg+xml"},
        {"\x89PNG\r\n\x1A\n123", std::nullopt},  // 11 bytes
        {"<html>" + pad, std::nullopt},
    };
    for (const auto &c : cases) EXPECT_EQ(sniffImageMIMEType(c.data), c.expected) << c.data;
    EXPECT_EQ(imageDataURL("image/png", "abc"), "data:image/png;base64,YWJj");
}

// --- Embedding local images ---

TEST_F(ImageEmbedderFiles, EmbedsLocalImagesAndLeavesEverythingElse) {
    const std::string html = "<p>before</p>" + tag("images/a.png") + "<p>" +
                             tag("my%20pic.png") + "</p>" + tag("data:image/png;base64,AAAA") +
                             tag("{{ x }}") + tag("a b.png") + "<p>after</p>";
    const Result r = embedImages(html, doc(), std::nullopt, true);
    EXPECT_EQ(r.html, "<p>before</p>" + tag(pngDataURL(kPngBytes)) + "<p>" +
                          tag(pngDataURL("spaced" + kPngBytes)) + "</p>" +
                          tag("data:image/png;base64,AAAA") + tag("{{ x }}") + tag("a b.png") +
                          "<p>after</p>");
    // Counts the two sources that name files. The inline data URL, the template marker and the
    // name with a bare space are neither embedded nor counted.
    EXPECT_EQ(r.localImageCount, 2);
    EXPECT_EQ(r.unresolvedLocalImageCount, 0);
    EXPECT_EQ(r.unresolvedRemoteImageCount, 0);
    // Access started on a candidate is always stopped again.
    EXPECT_EQ(platform::access_count(doc() / "images/a.png"), 0);
}

TEST_F(ImageEmbedderFiles, HtmlWithoutImageTagsIsUnchanged) {
    for (const std::string html : {"", "<p>no images</p>", "<img alt=x>", "<svg><image src=\"a.png\"/></svg>",
                                   "<imgsrc=\"images/a.png\">", "<p>src=\"images/a.png\"</p>",
                                   "<p title=\"<img src='images/a.png'>\">t</p>",
                                   "<style>p::after { content: '<img src=\"images/a.png\">' }</style>",
                                   "<!-- <img src=\"images/a.png\"> -->"}) {
        // A grant is given and local images are allowed, so a source that stays as it is does so
        // because of the markup alone. The real file images/a.png would embed if one of these were
        // taken for an image tag.
        const Result r = embedImages(html, doc(), grant(), true);
        // Holds for the quoting too: "<img alt=x>" comes back without added quotes, so a page with
        // nothing to embed is returned as given and not written anew.
        EXPECT_EQ(r.html, html);
        EXPECT_EQ(r.localImageCount + r.unresolvedLocalImageCount + r.unresolvedRemoteImageCount, 0)
            << html;
    }
}

TEST_F(ImageEmbedderFiles, AttributeNameAndQuotesInAnyCase) {
    const std::string html = "<IMG SRC=\"images/a.png\"><img Src='images/a.png' alt=\"a\">"
                             "<img\nclass=\"c\"\nsrc=\"images/a.png\">";
    const Result r = embedImages(html, doc(), std::nullopt, true);
    const std::string url = pngDataURL(kPngBytes);
    // Once something is embedded the page is written from its parse, so names become lower case,
    // quotes become double and the line breaks between attributes become single spaces. The order
    // of the attributes is kept.
    EXPECT_EQ(r.html, "<img src=\"" + url + "\"><img src=\"" + url + "\" alt=\"a\">" +
                          "<img class=\"c\" src=\"" + url + "\">");
    EXPECT_EQ(r.localImageCount, 3);
    EXPECT_EQ(r.unresolvedLocalImageCount, 0);
}

TEST_F(ImageEmbedderFiles, ParentFolderIsReadOnlyWithAGrant) {
    const std::string html = tag("images/up.png");
    // The parent's path is a candidate even without a grant, but the file may not be read. It
    // counts as unresolved because it exists and a grant would show it, which the second call
    // confirms.
    const Result withoutGrant = embedImages(html, doc(), std::nullopt, true);
    EXPECT_EQ(withoutGrant.html, html);
    EXPECT_EQ(withoutGrant.unresolvedLocalImageCount, 1);

    const Result withGrant = embedImages(html, doc(), grant(), true);
    EXPECT_EQ(withGrant.html, tag(pngDataURL("up" + kPngBytes)));
    EXPECT_EQ(withGrant.unresolvedLocalImageCount, 0);
}

TEST_F(ImageEmbedderFiles, NothingOutsideTheDocumentAndGrantedFoldersIsRead) {
    // Both links lie inside the document folder and lead out of it, one as the file itself and one
    // as a folder on the way. What counts is where a path ends up, not where it starts.
    fs::create_symlink(outside(), doc() / "link.png");
    fs::create_directory_symlink(outside().parent_path(), doc() / "linked-folder");
    // Opening a pipe for reading normally waits for a writer, so an attempt to read this one would
    // hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((doc() / "fifo.png").c_str(), 0600), 0);
    fs::create_directories(doc() / "folder.png");
    const std::string outsideURL = "file://" + outside().string();
    const std::string sources[] = {
        outside().string(),
        outsideURL,
        "../../outside/secret.png",
        "/../../../../../../" + outside().string(),
        "link.png",
        "linked-folder/secret.png",
        "/proc/self/environ",
        "/etc/passwd",
    };
    // What standard input is depends on how the test runs: never read.
    EXPECT_EQ(embedImages(tag("/dev/stdin"), doc(), grant(), true).html, tag("/dev/stdin"));
    // No image file at all: nothing a grant could show, so not counted.
    const std::string notFiles[] = {"fifo.png", "folder.png", "/dev/zero", "file:///dev/zero"};
    for (const auto &source : sources) {
        // The grant covers tmp/A and not tmp/outside, so the outcome must be the same with and
        // without it.
        for (const auto &granted : {std::optional<fs::path>(), std::optional(grant())}) {
            const std::string html = tag(source);
            const Result r = embedImages(html, doc(), granted, true);
            EXPECT_EQ(r.html, html) << source;
            EXPECT_EQ(r.localImageCount, 1) << source;
            EXPECT_EQ(r.unresolvedLocalImageCount, 1) << source;
        }
    }
    for (const auto &source : notFiles) {
        const std::string html = tag(source);
        const Result r = embedImages(html, doc(), grant(), true);
        EXPECT_EQ(r.html, html) << source;
        // Pipes, folders and devices are left out of both counters, unlike the regular files
        // above, which count as local and unresolved.
        EXPECT_EQ(r.localImageCount, 0) << source;
        EXPECT_EQ(r.unresolvedLocalImageCount, 0) << source;
    }
}

TEST_F(ImageEmbedderFiles, LinksThatStayInsideAllowedFoldersAreFollowed) {
    fs::create_symlink(doc() / "images/a.png", doc() / "alias.png");
    fs::create_symlink(grant() / "images/up.png", doc() / "up-alias.png");
    // The second link leaves the document folder but ends in the granted one, so it needs the
    // grant; the first would do without.
    const Result r = embedImages(tag("alias.png") + tag("up-alias.png"), doc(), grant(), true);
    EXPECT_EQ(r.html, tag(pngDataURL(kPngBytes)) + tag(pngDataURL("up" + kPngBytes)));
    EXPECT_EQ(r.unresolvedLocalImageCount, 0);
}

TEST_F(ImageEmbedderFiles, SizeCapIncludesTheBoundAndFallsBackToTheNextCandidate) {
    const std::string exact(kMaxLocalImageBytes, 'x');
    writeFile(doc() / "exact.bin", exact);
    writeFile(doc() / "over.bin", exact + "x");
    writeFile(doc() / "empty.png", "");
    // Too large here, small one level up: the next candidate is taken.
    writeFile(doc() / "images/big.png", exact + "x");
    writeFile(grant() / "images/big.png", kPngBytes);

    // The grant is what makes the parent's images/big.png readable once the copy next to the
    // document proves too large. The files over.bin and empty.png have no namesake one level up,
    // so nothing takes their place.
    const Result r = embedImages(tag("exact.bin") + tag("over.bin") + tag("empty.png") +
                                     tag("images/big.png"),
                                 doc(), grant(), true);
    EXPECT_EQ(r.html, tag("data:application/octet-stream;base64," + platform::base64_encode(exact)) +
                          tag("over.bin") + tag("empty.png") + tag(pngDataURL(kPngBytes)));
    EXPECT_EQ(r.localImageCount, 4);
    // These are over.bin and empty.png. A skipped candidate does not count by itself:
    // images/big.png is resolved by its second one.
    EXPECT_EQ(r.unresolvedLocalImageCount, 2);
}

TEST_F(ImageEmbedderFiles, LocalImagesNotAllowedAreCountedAndLeftAlone) {
    // The upper-case DATA: source reads as a file name, which names no file.
    const std::string html = tag("images/a.png") + tag("images/a.png") + tag("my%20pic.png") +
                             tag("DATA:image/png;base64,AAAA");
    const Result r = embedImages(html, doc(), grant(), false);
    EXPECT_EQ(r.html, html);
    // Counted per tag and not per file: images/a.png twice and my%20pic.png once. The files are
    // looked up even though embedding is off, which is how the "DATA:" source is known to name
    // none.
    EXPECT_EQ(r.localImageCount, 3);
    EXPECT_EQ(r.unresolvedLocalImageCount, 3);

    // Allowed, the images that are there embed.
    const Result allowed = embedImages(html, doc(), grant(), true);
    EXPECT_EQ(allowed.localImageCount, 3);
    EXPECT_EQ(allowed.unresolvedLocalImageCount, 0);
}

TEST_F(ImageEmbedderFiles, RepeatedLocalSourceIsEmbeddedEverywhere) {
    const std::string html = tag("images/a.png") + "<br>" + tag("images/a.png") + tag("gone.png") +
                             tag("gone.png");
    const Result r = embedImages(html, doc(), std::nullopt, true);
    EXPECT_EQ(r.html, tag(pngDataURL(kPngBytes)) + "<br>" + tag(pngDataURL(kPngBytes)) +
                          tag("gone.png") + tag("gone.png"));
    // A file that is not there asks for no grant.
    EXPECT_EQ(r.localImageCount, 2);
    EXPECT_EQ(r.unresolvedLocalImageCount, 0);
}

// One large image named hundreds of times: the page holds as many copies
// as the cap allows, the rest stay as written and count as unresolved, and a
// smaller image or a remote one later on still takes what is left.
TEST_F(ImageEmbedderFiles, RepeatedSourcesFillThePageOnlyUpToTheCap) {
    // Exactly as large as a single image may be, so each copy passes the limit per file and the
    // limit for the page is what stops the repeats.
    const std::string bigBytes = kPngBytes + std::string(kMaxLocalImageBytes - kPngBytes.size(), '\0');
    writeFile(doc() / "big.png", bigBytes);
    const std::string bigURL = pngDataURL(bigBytes);
    // Whole copies that fit, counted in the length of the data URL and not of the file, since
    // base64 writes four characters for every three bytes.
    const std::size_t fitting = kMaxEmbeddedBytesPerPage / bigURL.size();
    ASSERT_GE(fitting, 1u);
    const std::string remote = "https://example.com/r.png";
    // Fits once into what the big copies leave, not twice.
    const std::size_t left = kMaxEmbeddedBytesPerPage - fitting * bigURL.size() -
                             pngDataURL(kPngBytes).size();
    // The prefix has 22 characters, so with 100 left the URL has 22 + 51 = 73: one copy fits,
    // while two would need 146.
    const std::string remoteURL = "data:image/png;base64," + std::string(left / 2 + 1, 'A');

    std::string html;
    for (int i = 0; i < 300; ++i) html += tag("big.png");
    // The small image comes before the remote ones, as the sum for what is left assumes.
    html += tag("images/a.png") + tag(remote) + tag(remote);
    int calls = 0;
    const Result r = embedImages(html, doc(), std::nullopt, true,
                                 [&](const std::vector<std::string> &sources) {
                                     ++calls;
                                     EXPECT_EQ(sources, std::vector<std::string>{remote});
                                     return std::map<std::string, std::string>{{remote, remoteURL}};
                                 });
    std::string expected;
    // Room is given out in document order, so it is the first copies that are embedded and the
    // later ones that keep their file name.
    for (std::size_t i = 0; i < 300; ++i) expected += tag(i < fitting ? bigURL : "big.png");
    expected += tag(pngDataURL(kPngBytes)) + tag(remoteURL) + tag(remote);
    EXPECT_TRUE(r.html == expected);  // not EXPECT_EQ: a mismatch would print megabytes
    // The growth is held against a fixed 64 MiB, 67,108,864 bytes, while the numbers above follow
    // the constant. Raising the constant therefore does not raise this bound.
    EXPECT_LE(r.html.size(), html.size() + (64u << 20));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(r.localImageCount, 301);
    EXPECT_EQ(r.unresolvedLocalImageCount, static_cast<int>(300 - fitting));
    // One copy of the remote image did get in, yet its source counts as unresolved because the
    // second tag found no room.
    EXPECT_EQ(r.unresolvedRemoteImageCount, 1);
}

TEST_F(ImageEmbedderFiles, LargeDataURLsAlreadyInThePageDoNotStopTheScan) {
    // A page that already carries a big inline image (as the remote pass
    // sees it after local embedding) still has its later tags rewritten.
    const std::string big = "data:image/png;base64," + std::string(12 * 1024 * 1024, 'A');
    // The big source is neither local nor remote, so it stays as it is and the two tags behind it
    // show that the scan went on.
    const std::string html = tag(big) + tag("images/a.png") + tag("https://example.com/r.png");
    const Result r = embedImages(html, doc(), std::nullopt, true,
                                 [](const std::vector<std::string> &sources) {
                                     std::map<std::string, std::string> out;
                                     for (const auto &s : sources) out[s] = "data:image/png;base64,UQ==";
                                     return out;
                                 });
    EXPECT_EQ(r.html, tag(big) + tag(pngDataURL(kPngBytes)) + tag("data:image/png;base64,UQ=="));
    EXPECT_EQ(r.unresolvedLocalImageCount, 0);
    EXPECT_EQ(r.unresolvedRemoteImageCount, 0);
}

// --- Remote sources ---

TEST_F(ImageEmbedderFiles, RemoteSourcesAreFetchedOnceEachAndCountedDistinctly) {
    const std::string html = tag("https://example.com/a.png") + tag("//cdn.example.com/b.png") +
                             tag("https://example.com/a.png") + tag("HTTP://EXAMPLE.COM/C.PNG") +
                             tag("images/a.png");
    int calls = 0;
    std::vector<std::string> asked;
    const Result r = embedImages(html, doc(), std::nullopt, true,
                                 [&](const std::vector<std::string> &sources) {
                                     ++calls;
                                     asked = sources;
                                     return std::map<std::string, std::string>{
                                         {"https://example.com/a.png", "data:image/png;base64,QQ=="}};
                                 });
    EXPECT_EQ(calls, 1);
    // Sorted because the order of the request is not part of what is tested. The sources arrive as
    // written: no scheme is added to "//cdn", and the upper-case address is not lowered.
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"//cdn.example.com/b.png",
                                               "HTTP://EXAMPLE.COM/C.PNG",
                                               "https://example.com/a.png"}));
    EXPECT_EQ(r.html, tag("data:image/png;base64,QQ==") + tag("//cdn.example.com/b.png") +
                          tag("data:image/png;base64,QQ==") + tag("HTTP://EXAMPLE.COM/C.PNG") +
                          tag(pngDataURL(kPngBytes)));
    // Distinct sources, not tags: three were asked for and one was answered. The local counters,
    // in contrast, go by tag.
    EXPECT_EQ(r.unresolvedRemoteImageCount, 2);
    EXPECT_EQ(r.localImageCount, 1);
    EXPECT_EQ(r.unresolvedLocalImageCount, 0);
}

TEST_F(ImageEmbedderFiles, RemoteSourcesWithoutAUsableAnswerStayUnresolved) {
    const std::string html = tag("https://example.com/a.png") + tag("https://example.com/b.png") +
                             tag("https://example.com/a.png");
    struct Case {
        const char *name;
        // An empty one means that there is nobody to ask; the sources are still counted as
        // unresolved.
        RemoteImageFetcher fetcher;
    };
    const Case cases[] = {
        {"no fetcher", {}},
        {"empty answer", [](const auto &) { return std::map<std::string, std::string>{}; }},
        {"throws", [](const auto &) -> std::map<std::string, std::string> {
             // The exception must not leave embedImages: a failed fetch gives the same page and
             // the same count as an empty answer.
             throw std::runtime_error("network");
         }},
        // An answer that would close the attribute, one that is no data URL,
        // and one for a source never asked about are all ignored.
        {"unsafe answers", [](const auto &) {
             return std::map<std::string, std::string>{
                 {"https://example.com/a.png", "data:x\" onerror=\"alert(1)"},
                 {"https://example.com/b.png", "javascript:alert(1)"},
                 {"https://example.com/other.png", "data:image/png;base64,QQ=="}};
         }},
    };
    for (const auto &c : cases) {
        const Result r = embedImages(html, doc(), std::nullopt, true, c.fetcher);
        EXPECT_EQ(r.html, html) << c.name;
        // Two different sources in three tags, whatever the reason for the missing answer.
        EXPECT_EQ(r.unresolvedRemoteImageCount, 2) << c.name;
        EXPECT_EQ(r.localImageCount, 0) << c.name;
    }
}

TEST(ImageEmbedderRemote, ApplyPutsDataURLsIntoEveryMatchingTag) {
    const std::string html = "<p>" + tag("https://a/x.png") + "</p><IMG SRC='https://a/x.png'>" +
                             tag("https://a/y.png") + tag("local.png");
    const std::map<std::string, std::string> urls = {
        {"https://a/x.png", "data:image/png;base64,QQ=="},
        {"https://a/y.png", "data:\"><script>"},
    };
    // Sources are matched as written, and a match is replaced in each tag that has it. The URL
    // with a quote in it is refused although it starts with "data:", so the tag for y.png keeps
    // its address.
    EXPECT_EQ(applyRemoteImageDataURIs(html, urls),
              "<p>" + tag("data:image/png;base64,QQ==") +
                  "</p><img src=\"data:image/png;base64,QQ==\">" + tag("https://a/y.png") +
                  tag("local.png"));
    // With no answers the text is returned as it came. The single-quoted upper-case tag keeps its
    // form here, while the call above rewrites it in lower case with double quotes.
    EXPECT_EQ(applyRemoteImageDataURIs(html, {}), html);
}

// --- Malformed markup ---

TEST_F(ImageEmbedderFiles, MalformedTagsAreReadAsABrowserReadsThem) {
    struct Case {
        std::string html;
        int local;       // images with a local source
        int unresolved;  // of which not embedded
    };
    // In "<img src='images/a.png\">" the value opens with one kind of quote and ends with the
    // other, so it is never closed and the text ends inside the tag. In the "a>b" case the quotes
    // keep the ">" from ending the tag, so the source behind it is found. The s suffix keeps the
    // zero byte inside its string.
    const Case cases[] = {
        {"<img", 0, 0},
        {"<img src=", 0, 0},
        {"<img src=\"", 0, 0},
        {"<img src=\"\">", 0, 0},
        // A tag the text ends inside is no element.
        {"<img src=\"images/a.png", 0, 0},
        {"<img src='images/a.png\">", 0, 0},
        {"<img " + std::string(200000, 'a') + " src=\"x", 0, 0},
        // Unquoted values and ">" inside quotes are what a browser reads.
        {"<img src=images/a.png>", 1, 0},
        {"<img alt=\"a>b\" src=\"images/a.png\">", 1, 0},
        // Sources that name no file.
        {"<img src=\"images/a.png\0\">"s, 0, 0},
        {"<img src=\"" + std::string(200000, '%') + "\">", 0, 0},
        // Not UTF-8: left as it is.
        {"<<img <img src=\"\xff\xfe\">", 0, 0},
        {"\xff<img src=\"images/a.png\">", 0, 0},
    };
    for (const auto &c : cases) {
        const Result r = embedImages(c.html, doc(), grant(), true);
        EXPECT_EQ(r.localImageCount, c.local) << c.html.substr(0, 60);
        EXPECT_EQ(r.unresolvedLocalImageCount, c.unresolved) << c.html.substr(0, 60);
        // Pages with an embedded image are written anew, so their text differs from the input; all
        // others must come back byte for byte.
        if (c.local == 0) {
            EXPECT_EQ(r.html, c.html);
        }
    }

    // Random mixtures of the pieces of a tag.
    const std::vector<std::string> pieces = {
        "<img", "<IMG", " ", "src=", "SRC=", "\"", "'", "images/a.png", ">", "/>", "https://x/y",
        "data:", "%20", "{{", "\n", "alt=\"q\"", "<", "\xc3\xa9"};
    // The fixed seed gives the same pages on each run, so a failure can be repeated, and the
    // message prints the page that caused it.
    std::mt19937 random(12345);
    for (int round = 0; round < 2000; ++round) {
        std::string html;
        const int count = static_cast<int>(random() % 12);
        for (int i = 0; i < count; ++i) html += pieces[random() % pieces.size()];
        const Result r = embedImages(html, doc(), grant(), true,
                                     [](const std::vector<std::string> &sources) {
                                         std::map<std::string, std::string> out;
                                         for (const auto &s : sources) out[s] = "data:a;base64,QQ==";
                                         return out;
                                     });
        EXPECT_GE(r.localImageCount, r.unresolvedLocalImageCount) << html;
        // The fetcher answers each source it is given and the pages are far too short to run out
        // of room, so no remote source may stay open however the pieces fall.
        EXPECT_EQ(r.unresolvedRemoteImageCount, 0) << html;
    }
}

// The page's guard may take the embedder's parse in place of parsing the
// body the embedder wrote: the page must come out as from the text, for
// conforming HTML and for HTML a browser repairs.
TEST_F(ImageEmbedderFiles, GuardingTheEmbeddersParseGivesThePageOfItsText) {
    const auto fetch = [](const std::vector<std::string> &sources) {
        std::map<std::string, std::string> out;
        for (const auto &s : sources) out[s] = "data:a;base64,QQ==";
        return out;
    };
    const auto expectSamePage = [&](const std::string &html) {
        Result r = embedImages(html, doc(), std::nullopt, true, fetch);
        // An unchanged page carries no parse to compare, and this leaves the lambda for that page
        // alone.
        if (r.html == html) return;  // nothing embedded: no parse is handed on
        ASSERT_TRUE(r.parsed.has_value()) << html;
        // The reference way: the written text is parsed again by the guard. The other way below
        // reuses the parse, and both have to agree.
        const std::string fromText = LTQLDocumentGuard::guardDocumentHTML(r.html).html;
        // Text already in the string shows that the guarded page is added behind it and does not
        // replace it.
        std::string page = "<div>";
        LTQLDocumentGuard::appendGuardedHTML(page, r.html, &*r.parsed);
        EXPECT_EQ(page, "<div>" + fromText) << html;
    };
    // Reusing a parse is hardest where the parser moves or closes elements. An image inside a
    // table is placed before it, and plaintext swallows the rest, so writing the page and reading
    // it back could give a different tree.
    for (const std::string &html : {
             "<p>a " + tag("images/a.png") + "</p>",
             "<p onclick=\"x()\">" + tag("images/a.png") + "<script>s()</script></p>",
             "<p>a<!-- c -->b" + tag("images/a.png") + "</p><meta http-equiv=refresh content=0>",
             // Repaired by the parser: misnested, foster-parented, unclosed.
             "<b><i>" + tag("images/a.png") + "</b></i>",
             "<table><tr><td>x</td></tr>" + tag("images/a.png") + "</table>",
             "<p>" + tag("images/a.png") + "<p>two <em>open",
             "<svg><style>a<b</style>" + tag("images/a.png") + "</svg>",
             tag("images/a.png") + "<plaintext>rest <b>x</b>",
             tag("images/a.png") + tag("missing.png") + "<img src=\"https://x/y\" srcset=\"images/a.png 2x, no.png 3x\">",
         }) {
        expectSamePage(html);
    }
    // Random mixtures of images and what the guard removes or a browser repairs.
    const std::vector<std::string> pieces = {
        tag("images/a.png"), tag("missing.png"), tag("https://x/y"), "<p>", "</p>", "<b>", "</b>",
        "<i>", "</i>", "<table>", "<td>", "<svg>", "</svg>", "<script>x</script>", "<!-- c -->",
        "<meta charset=x>", " onclick=y", "text", "<template>t</template>", "&amp;", "<pre>\n"};
    std::mt19937 random(4321);
    for (int round = 0; round < 1500; ++round) {
        std::string html;
        // One to ten pieces, so a page is never empty. Many mixtures leave tags open or close them
        // in the wrong order, which makes the parser repair them.
        const int count = 1 + static_cast<int>(random() % 10);
        for (int i = 0; i < count; ++i) html += pieces[random() % pieces.size()];
        // Mixtures without an image that embeds end at the early return, so they add nothing to
        // the comparison.
        expectSamePage(html);
    }
}

}  // namespace
