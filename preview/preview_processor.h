// The preview processor: one Markdown file, TextBundle or TextPack becomes
// the finished preview page with its table of contents and the state of the
// folder-grant button, under the shared settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/resource_bundle.h"
#include "preview/image_embedder.h"
#include "preview/toc_extraction.h"

namespace LTQLPreviewProcessor {

// Engine texts this large or larger are converted without autolinking.
inline constexpr std::size_t kAutolinkThreshold = 600000;
// Documents are read up to this size; a larger file cannot be previewed.
inline constexpr std::uint64_t kMaxDocumentBytes = 64 * 1024 * 1024;
// Why a document whose parse would outgrow the engine's memory is not shown.
inline constexpr const char *kTooComplexToPreview =
    "The document is too large or too complex to preview.";

inline constexpr const char *kGrantFolderAccess = "Grant Folder Access";
inline constexpr const char *kShowLocalImages = "Show Local Images\u2026";

struct PreviewPackage {
    std::string html;                            // the whole page
    std::filesystem::path sourceFileURL;         // the file, or the bundle itself
    std::vector<LTQLTOCNode::Ptr> tocRoots;      // empty for notices
    std::filesystem::path imageFolderURL;        // the folder a grant would cover
    bool needsFolderGrant = false;
    std::string folderGrantTitle;
    bool useNeutralWebBaseURL = false;           // load without the document folder as base
    // Remote images nobody could fetch: the page shows their alt text, and
    // is not kept, so that the next preview tries again.
    int unresolvedRemoteImageCount = 0;
};

// A render either gives a package or fails with a message for people.
struct RenderResult {
    std::optional<PreviewPackage> package;
    std::optional<std::string> error;
    bool ok() const { return package.has_value(); }
};

struct GrantState {
    bool needsFolderGrant = false;
    std::string folderGrantTitle;
    bool operator==(const GrantState &) const = default;
};

// Whether the grant button shows and what it says, from the unresolved and
// local image counts and whether the document is in a protected container
// without a grant, its folder is granted, and it is in cloud storage.
GrantState decideGrantState(int unresolvedLocalImages, int localImages, bool protectedNoGrant,
                            bool folderGranted, bool inCloudStorage);

// The file road. `fetchRemoteImages` embeds remote images; without one they
// stay as they are.
RenderResult renderFilePreview(const std::filesystem::path &url,
                               const platform::ResourceBundle &bundle,
                               const LTQLImageEmbedder::RemoteImageFetcher &fetchRemoteImages = {});

// The file road for a text that comes from elsewhere (standard input): it is
// rendered as the content of a file at `url`, whose folder holds its local
// images. Bounded and checked as a file read is.
RenderResult renderTextPreview(const std::string &text, const std::filesystem::path &url,
                               const platform::ResourceBundle &bundle,
                               const LTQLImageEmbedder::RemoteImageFetcher &fetchRemoteImages = {});

// The TextBundle and TextPack road.
RenderResult renderTextBundlePreview(
    const std::filesystem::path &url, const platform::ResourceBundle &bundle,
    const LTQLImageEmbedder::RemoteImageFetcher &fetchRemoteImages = {});

// The road of one request: a TextBundle or TextPack by its own road, any
// other file by the file road after the last unpacked TextPack is let go.
RenderResult renderPreview(const std::filesystem::path &url, const platform::ResourceBundle &bundle,
                           const LTQLImageEmbedder::RemoteImageFetcher &fetchRemoteImages = {});

// The page for a file that another application's container hides.
PreviewPackage protectedContainerNotice(const std::filesystem::path &url,
                                        const platform::ResourceBundle &bundle);

}  // namespace LTQLPreviewProcessor
