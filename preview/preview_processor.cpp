#include "preview/preview_processor.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "bindings/druvo_interface.h"
#include "platform/ascii.h"
#include "platform/bookmarks.h"
#include "platform/files.h"
#include "platform/unicode.h"
#include "platform/url.h"
#include "preview/front_matter.h"
#include "preview/include_markers.h"
#include "preview/local_image_access.h"
#include "preview/ltql_html.h"
#include "preview/ltql_preferences.h"
#include "preview/preview_page.h"
#include "preview/text_bundle.h"

namespace LTQLPreviewProcessor {

namespace {

namespace fs = std::filesystem;
using LTQLImageEmbedder::RemoteImageFetcher;
using platform::ScopedAccess;

constexpr std::string_view kEmptyBodyNotice =
    "<div class=\"ltql-style-warning\" role=\"alert\">\n<p>Lumetta Quick Look converted this file "
    "but the HTML body was empty.</p>\n<p>Try another preview style, or open the file in Lumetta "
    "for a full render.</p>\n</div>";

constexpr PageFeatures kAllFeatures{true, true, true};

// Ends the render's local-image access on every exit.
struct TokenGuard {
    LTQLLocalImageAccess::AccessToken token;
    ~TokenGuard() { token.endAccess(); }
};

std::string page_title(const fs::path &url) {
    fs::path name = url;
    if (!name.has_filename()) name = name.parent_path();  // a bundle given as "x.textbundle/"
    return name.stem().string();
}

fs::path parent_folder(const fs::path &url) {
    fs::path path = url;
    if (!path.has_filename()) path = path.parent_path();
    return path.parent_path();
}

// The document as UTF-8 text: a regular file of bounded size inside `root`,
// so a FIFO or a device named like a document is refused at once.
std::optional<std::string> read_text(const fs::path &file, const fs::path &root,
                                     std::string &error) {
    const platform::ConfinedReader reader({root}, kMaxDocumentBytes);
    platform::ReadResult result = reader.read(file);
    if (!result.ok()) {
        error = result.message;
        return std::nullopt;
    }
    if (!platform::is_valid_utf8(result.bytes)) {
        error = "The file \"" + file.filename().string() + "\" is not valid UTF-8 text.";
        return std::nullopt;
    }
    return std::move(result.bytes);
}


// What differs between the file road and the TextBundle road.
struct RoadValues {
    fs::path documentFolder;  // image base, access token, grant lookup
    bool protectedNoGrant = false;
    bool folderGranted = false;
    bool inCloudStorage = false;
    fs::path diagramURL;
    fs::path firstModeURL;
    fs::path secondModeURL;
    fs::path engineSourceURL;
    std::string title;
    fs::path sourceFileURL;
};

RenderResult run_pipeline(const std::string &text, const RoadValues &road,
                          const platform::ResourceBundle &bundle,
                          const RemoteImageFetcher &fetchRemoteImages) {
    // A NUL byte reads as U+FFFD, as CommonMark says: the text after it stays.
    const std::string readable = platform::with_nul_bytes_replaced(text);
    // Include syntax is shown, never followed; diagram files become one diagram.
    const std::string marked = LTQLIncludeMarkers::replaceIncludeSyntax(readable);
    const std::string source = LTQLIncludeMarkers::wrapMermaidSource(marked, road.diagramURL);
    const DruvoMode mode = LTQLIncludeMarkers::previewModeForURL(road.firstModeURL, road.secondModeURL);

    const LTQLFrontMatter::StrippedText stripped = LTQLFrontMatter::stripLeadingBlankLines(source);
    std::optional<LTQLFrontMatter::Extraction> frontMatter =
        LTQLFrontMatter::extractYAMLFrontMatter(stripped.text);
    if (!frontMatter) {
        // Only MultiMarkdown takes a first block that other lines follow.
        frontMatter = LTQLFrontMatter::extractMultiMarkdownFrontMatter(
            stripped.text, stripped.removedPrefix, mode != DruvoMode::multimarkdown);
    }
    // CommonMark and GFM do not read metadata themselves.
    const bool bodyOnly = frontMatter && (mode == DruvoMode::commonmark || mode == DruvoMode::gfm);
    const std::string &engineText = bodyOnly ? frontMatter->body : source;
    // The engine refuses a text whose parse would outgrow its memory, and
    // would give an empty page: the error page says why, before the engine
    // spends time on the text.
    if (!Druvo::withinLimits(engineText)) return {std::nullopt, kTooComplexToPreview};

    // Both conversions keep the engine from opening files the document names
    // (includes, images it would inline): the preview reads only what its
    // confined image embedder reads.
    const bool autolink = engineText.size() < kAutolinkThreshold;
    std::string html;
    bool refused = false;
    if (road.protectedNoGrant) {
        DruvoOptions options;
        if (!autolink) options.enableAutolink = false;
        html = Druvo::convertForPreview(engineText, mode, options, &refused);
    } else {
        html = Druvo::convert(engineText, mode,
                              platform::Url::file_url(fs::absolute(road.engineSourceURL)).text(),
                              autolink, &refused);
    }
    // The engine's text passes may make the text far longer than the one
    // checked above (metadata values repeated by their variables), and the
    // engine then refuses what it would parse: the same error page.
    if (refused) return {std::nullopt, kTooComplexToPreview};

    const std::string frontMatterHTML =
        LTQLFrontMatter::frontMatterHTML(frontMatter, LTQLPreferences::frontMatterDisplayValue());
    if (!frontMatterHTML.empty()) html = frontMatterHTML + "\n" + html;

    const std::optional<fs::path> granted = LTQLLocalImageAccess::grantedFolderFor(road.documentFolder);
    int unresolved = 0;
    int local = 0;
    int unresolvedRemote = 0;
    // The parse the body was written from once images are embedded: the
    // page's guard reuses it rather than parse a body of large data URLs.
    std::optional<LTQLParsedHTML::ParsedHTML> bodyParse;
    if (platform::contains_ignoring_ascii_case(html, "<img")) {
        LTQLImageEmbedder::Result embedded =
            LTQLImageEmbedder::embedImages(html, road.documentFolder, granted,
                                           !road.protectedNoGrant, fetchRemoteImages);
        html = std::move(embedded.html);
        bodyParse = std::move(embedded.parsed);
        unresolved = embedded.unresolvedLocalImageCount;
        local = embedded.localImageCount;
        unresolvedRemote = embedded.unresolvedRemoteImageCount;
    }
    if (platform::trim_whitespace_and_newlines(html).empty()) {
        html = kEmptyBodyNotice;
        bodyParse.reset();
    }

    PreviewPackage package;
    const GrantState grant = decideGrantState(unresolved, local, road.protectedNoGrant,
                                              road.folderGranted, road.inCloudStorage);
    package.needsFolderGrant = grant.needsFolderGrant;
    package.folderGrantTitle = grant.folderGrantTitle;
    package.imageFolderURL = granted.value_or(road.documentFolder);
    package.tocRoots = LTQLTOC::buildTOC(html, LTQLTOC::kPreviewMaxLevel);

    PageFeatures features;
    features.needsHighlighting =
        LTQLPreferences::enableSyntaxHighlightValue() &&
        (source.find("```") != std::string::npos || source.find("~~~") != std::string::npos);
    features.needsMermaid = LTQLPreferences::enableMermaidValue() && containsMermaid(html);
    // Inline math written with single dollars shows only in the engine's
    // output, as a math span.
    features.needsMath = LTQLPreferences::enableMathJaxValue() &&
                         (containsMath(source) || html.find("<span class=\"math ") != std::string::npos);
    package.html = buildPreviewPage(road.title, html, bundle, features,
                                    bodyParse ? &*bodyParse : nullptr);
    package.useNeutralWebBaseURL = road.protectedNoGrant || (road.inCloudStorage && !road.folderGranted);
    package.sourceFileURL = road.sourceFileURL;
    package.unresolvedRemoteImageCount = unresolvedRemote;
    return {std::move(package), std::nullopt};
}

}  // namespace

GrantState decideGrantState(int unresolvedLocalImages, int localImages, bool protectedNoGrant,
                            bool folderGranted, bool inCloudStorage) {
    const std::string grantTitle = kGrantFolderAccess;
    const std::string showTitle = kShowLocalImages;
    const std::string byProtection = protectedNoGrant ? grantTitle : showTitle;
    if (!(unresolvedLocalImages >= 1 || (protectedNoGrant && localImages >= 1))) {
        return {protectedNoGrant, byProtection};
    }
    if (folderGranted) {
        // Every local image of a granted folder unresolved: the grant no
        // longer covers them.
        if (!protectedNoGrant && localImages >= 1 && unresolvedLocalImages == localImages) {
            return {true, grantTitle};
        }
        return {protectedNoGrant, byProtection};
    }
    if (protectedNoGrant || inCloudStorage) return {true, grantTitle};
    return {true, showTitle};
}

namespace {

// The file road, reading the file at `url` or rendering `givenText` as if
// it were that file's content.
RenderResult render_file_road(const fs::path &url, const std::string *givenText,
                              const platform::ResourceBundle &bundle,
                              const RemoteImageFetcher &fetchRemoteImages) {
    RoadValues road;
    road.documentFolder = parent_folder(url);
    road.folderGranted = LTQLLocalImageAccess::hasFolderGrant(road.documentFolder);
    road.protectedNoGrant = LTQLLocalImageAccess::isInProtectedContainer(url) && !road.folderGranted;
    road.inCloudStorage = LTQLLocalImageAccess::isCloudStoragePath(url);
    road.diagramURL = url;
    road.firstModeURL = url;
    road.secondModeURL = url;
    road.engineSourceURL = url;
    road.title = page_title(url);
    road.sourceFileURL = url;

    // Declared in this order, they end in reverse: token, folder, file.
    ScopedAccess fileAccess(url);
    std::optional<ScopedAccess> folderAccess;
    if (!road.protectedNoGrant) folderAccess.emplace(road.documentFolder);
    TokenGuard token{LTQLLocalImageAccess::beginLocalImageAccess(road.documentFolder)};

    if (givenText != nullptr) {
        if (givenText->size() > kMaxDocumentBytes) {
            return {std::nullopt, "The text is too large to preview."};
        }
        if (!platform::is_valid_utf8(*givenText)) {
            return {std::nullopt, "The text is not valid UTF-8."};
        }
        return run_pipeline(*givenText, road, bundle, fetchRemoteImages);
    }
    // A document may lie anywhere the user points at; it must still be a
    // regular file of bounded size.
    std::string error;
    std::optional<std::string> text = read_text(url, "/", error);
    if (!text) {
        if (LTQLLocalImageAccess::isInProtectedContainer(url)) {
            return {protectedContainerNotice(url, bundle), std::nullopt};
        }
        return {std::nullopt, error};
    }
    return run_pipeline(*text, road, bundle, fetchRemoteImages);
}

}  // namespace

RenderResult renderFilePreview(const fs::path &url, const platform::ResourceBundle &bundle,
                               const RemoteImageFetcher &fetchRemoteImages) {
    return render_file_road(url, nullptr, bundle, fetchRemoteImages);
}

RenderResult renderTextPreview(const std::string &text, const fs::path &url,
                               const platform::ResourceBundle &bundle,
                               const RemoteImageFetcher &fetchRemoteImages) {
    return render_file_road(url, &text, bundle, fetchRemoteImages);
}

RenderResult renderTextBundlePreview(const fs::path &url, const platform::ResourceBundle &bundle,
                                     const RemoteImageFetcher &fetchRemoteImages) {
    ScopedAccess bundleAccess(url);
    const ResolveResult resolved = LTQLTextBundle::resolveTextBundle(url);
    if (!resolved.ok()) return {std::nullopt, resolved.error->description()};
    const ResolvedPackage &package = *resolved.package;
    if (package.cleanupDirectoryURL) {
        LTQLTextBundle::registerCleanup(*package.cleanupDirectoryURL);
    } else {
        LTQLTextBundle::cleanupResolvedPackages();
    }
    const std::string title = page_title(url);

    if (!package.isPreviewableAsMarkdown) {
        const std::string body =
            "<div class=\"ltql-style-warning\" role=\"alert\">\n<p><strong>" +
            LTQLHTML::escape(title) + "</strong> is a TextBundle whose content type\n(<code>" +
            LTQLHTML::escape(package.contentTypeUTI.value_or("unknown")) +
            "</code>) is not Markdown, so Lumetta Quick Look\ncannot preview it yet.</p>\n<p>Open "
            "the bundle in an app that supports this type, or export Markdown and preview that "
            "file.</p>\n</div>";
        PreviewPackage notice;
        notice.html = buildPreviewPage(title, body, bundle, kAllFeatures);
        notice.sourceFileURL = url;
        notice.imageFolderURL = package.packageRootURL;
        notice.needsFolderGrant = false;
        notice.folderGrantTitle = kShowLocalImages;
        notice.useNeutralWebBaseURL = true;
        return {std::move(notice), std::nullopt};
    }

    // The text file is read only from inside the package.
    std::string error;
    const fs::path root = platform::real_path(package.packageRootURL).value_or(package.packageRootURL);
    std::optional<std::string> text = read_text(package.markdownURL, root, error);
    if (!text) return {std::nullopt, error};

    RoadValues road;
    road.documentFolder = package.packageRootURL;
    road.folderGranted = LTQLLocalImageAccess::hasFolderGrant(package.packageRootURL) ||
                         LTQLLocalImageAccess::hasFolderGrant(parent_folder(url));
    road.protectedNoGrant = LTQLLocalImageAccess::isInProtectedContainer(url) &&
                            !LTQLLocalImageAccess::hasFolderGrant(parent_folder(url));
    road.inCloudStorage = LTQLLocalImageAccess::isCloudStoragePath(url) ||
                          LTQLLocalImageAccess::isCloudStoragePath(package.packageRootURL);
    road.diagramURL = url;
    road.firstModeURL = url;
    road.secondModeURL = package.markdownURL;
    road.engineSourceURL = package.markdownURL;
    road.title = title;
    road.sourceFileURL = url;
    TokenGuard token{LTQLLocalImageAccess::beginLocalImageAccess(package.packageRootURL)};
    return run_pipeline(*text, road, bundle, fetchRemoteImages);
}

PreviewPackage protectedContainerNotice(const fs::path &url, const platform::ResourceBundle &bundle) {
    const std::string body =
        "<div class=\"ltql-style-warning\" role=\"alert\">\n<p><strong>" +
        LTQLHTML::escape(url.filename().string()) +
        "</strong> is inside another app\u2019s protected container\n(<code>Library/Containers/"
        "\u2026/Data</code>), so Lumetta Quick Look cannot read it yet.</p>\n<p>Click "
        "<strong>Grant Folder Access</strong> and select the folder that contains this file\n(for "
        "NotePlan, choose the <code>Notes</code> folder).</p>\n</div>";
    PreviewPackage notice;
    notice.imageFolderURL = parent_folder(url);
    notice.html = buildPreviewPage(page_title(url), body, bundle, kAllFeatures);
    notice.sourceFileURL = url;
    notice.needsFolderGrant = true;
    notice.folderGrantTitle = kGrantFolderAccess;
    notice.useNeutralWebBaseURL = true;
    return notice;
}

RenderResult renderPreview(const fs::path &url, const platform::ResourceBundle &bundle,
                           const LTQLImageEmbedder::RemoteImageFetcher &fetchRemoteImages) {
    if (LTQLTextBundle::isTextBundleURL(url)) {
        return renderTextBundlePreview(url, bundle, fetchRemoteImages);
    }
    LTQLTextBundle::cleanupResolvedPackages();
    return renderFilePreview(url, bundle, fetchRemoteImages);
}

}  // namespace LTQLPreviewProcessor
