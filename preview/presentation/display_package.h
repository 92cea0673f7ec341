// What the preview shows for one rendered file, and what the display cache
// keeps: the page, its table of contents, and the identity and generations
// it was rendered under.
#pragma once

#include "platform/files.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace LTQLPreview {

struct PreviewDisplayPackage {
    // One heading of the page, in document order.
    struct TOCItem {
        int level = 0;
        std::string text;
        std::string id;  // the heading's fragment id
    };

    std::string path;  // symbolic links resolved, standardized
    std::optional<platform::FileIdentity> fileID;
    std::optional<platform::FileTime> contentModificationDate;
    std::string html;
    std::vector<TOCItem> toc;
    std::optional<std::string> readAccessPath;  // the web view's base folder, if any
    // The folders the page may load files from: the resources, and unless
    // the page has no base folder, the document's folder and the folder its
    // images may come from (a granted one, or a bundle's own).
    std::vector<std::filesystem::path> fileFolders;
    // Remote images nobody could fetch: such a page is never cached, so the
    // next preview fetches them again.
    int unresolvedRemoteImageCount = 0;
    std::int64_t accessGeneration = 0;
    std::int64_t renderGeneration = 0;
    std::string imageFolderPath;  // proposed to the folder-grant panel
    bool needsFolderGrant = false;
    std::string folderGrantTitle;
    bool errorPage = false;  // the page says the file could not be previewed
    std::string errorMessage;  // and why
};

// Modification dates match when both are absent, or both are present and
// less than a millisecond apart.
bool modificationDatesMatch(const std::optional<platform::FileTime> &a,
                            const std::optional<platform::FileTime> &b);

// The same file: both identities known and equal, or the paths equal.
bool isSameFile(const std::optional<platform::FileIdentity> &idA,
                const std::optional<std::string> &pathA,
                const std::optional<platform::FileIdentity> &idB, const std::string &pathB);

}  // namespace LTQLPreview
