// Inlines the images a rendered HTML body refers to as data: URLs, so that
// the preview page needs no file or network access of its own.
//
// The body is read as a browser reads it (parsed_html): the images are the
// img elements and their sources the src attributes' values, so text inside
// other attributes, style sheets, comments or raw text is never taken for an
// image. The srcset variants of images and picture sources are embedded the
// same way; a variant that cannot be embedded is left out of its list.
// Local sources are read from the document's folder and the granted folder
// only: every read goes through a platform::ConfinedReader rooted there
// (real path under a root, regular files only, at most kMaxLocalImageBytes),
// so "file:" URLs, absolute paths, ".." and symbolic links cannot pull in a
// file from elsewhere, and a device or FIFO is never opened. Remote sources
// are collected and handed, each distinct source once, to a fetcher
// supplied by the caller.
//
// Each source is read or fetched once per page however often it is named,
// and the data URLs written into one page are capped
// (kMaxEmbeddedBytesPerPage). Sources left unresolved stay as written here;
// the page's guard (document_guard) removes every image address that is not
// embedded data.
//
// All functions are thread-safe and never throw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "preview/parsed_html.h"

namespace LTQLImageEmbedder {

// A local file of exactly this size is embedded; one byte more is not.
inline constexpr std::uint64_t kMaxLocalImageBytes = 10485760;

// The data URL bytes one page may hold, every copy counted: a source named
// a hundred times would otherwise put a hundred copies into the page. Room
// for four images of the largest size, or hundreds of ordinary ones, while
// the page and the web view showing it stay a few hundred MiB at most. Local
// images take their share first, in document order, then remote ones; a tag
// whose data URL no longer fits stays as written and counts as unresolved.
inline constexpr std::size_t kMaxEmbeddedBytesPerPage = 64 << 20;

struct Result {
    std::string html;
    // Local-image tags left unchanged although a file they may name is
    // there (not allowed, not readable, or past the page's cap).
    int unresolvedLocalImageCount = 0;
    // Tags whose source counts as local (every occurrence) and names a file
    // that is there; one naming no file is neither shown nor counted.
    int localImageCount = 0;
    // Distinct remote sources left as written in at least one tag (not
    // fetched, or past the page's cap).
    int unresolvedRemoteImageCount = 0;
    // When images were embedded, the parse `html` was written from, edits
    // included: the page's guard can take it instead of parsing `html`.
    std::optional<LTQLParsedHTML::ParsedHTML> parsed;
};

// Fetches a batch of remote sources (distinct, as written in the HTML) and
// gives source -> data URL for the ones it could embed. A source missing
// from the map stays unresolved.
using RemoteImageFetcher =
    std::function<std::map<std::string, std::string>(const std::vector<std::string> &sources)>;

// Rewrites every image whose source can be embedded. baseFolder is the
// document's folder (a TextBundle's package root); grantedFolder the granted
// folder covering it, if any; allowLocal false leaves local images alone
// without touching a file. Without a fetcher every remote source stays
// unresolved. HTML nesting too deeply to parse is returned unchanged with
// all counts 0.
Result embedImages(std::string_view html, const std::filesystem::path &baseFolder,
                   const std::optional<std::filesystem::path> &grantedFolder, bool allowLocal,
                   const RemoteImageFetcher &fetchRemoteImages = {});

// Trimmed of white space and line ends and lower-cased, the source begins
// with "http://", "https://" or "//".
bool isRemoteImageSource(std::string_view source);

// The trimmed source is not empty, does not begin with "data:" (this test
// is case-sensitive), is not remote, and holds none of "<%", "%>", "{{",
// "}}" and the space.
bool isLocalImageSource(std::string_view source);

// The files tried for a local source, in order (standardized, duplicates
// dropped). The source, percent-decoded when that works, is used as written:
// - "file:" URL: that file only (none when it does not parse or is not a
//   local file URL);
// - otherwise, with rel = the source without a leading "/": base + rel;
//   base's ancestors + rel, climbing one level without a grant and up to 16
//   levels (stopping at the granted folder) with one; granted + rel; and,
//   for a source beginning with "/", the source as an absolute path.
// A source holding NUL has no candidates. Candidates are only names: which
// of them may be read is decided by the confined reader.
std::vector<std::filesystem::path> resolveImageSource(
    std::string_view source, const std::filesystem::path &baseFolder,
    const std::optional<std::filesystem::path> &grantedFolder);

// Puts the data URLs of remote sources (keys are the src values) into every
// image whose source is a key. Values that are not plain data: URLs
// (letters, digits and "+/=:;,.-" only) are ignored.
std::string applyRemoteImageDataURIs(std::string_view html,
                                     const std::map<std::string, std::string> &dataURIs);

// The MIME type of the lower-cased extension when it is an image type, else
// sniffImageMIMEType of the data, else "application/octet-stream".
std::string imageMIMEType(std::string_view pathExtension, std::string_view data);

// By the first bytes (data of fewer than 12 bytes gives none): PNG, JPEG,
// GIF, RIFF/WEBP, "<svg" and "<?xm" (taken as SVG).
std::optional<std::string> sniffImageMIMEType(std::string_view data);

// "data:" + mime + ";base64," + the standard Base64 of the data, unwrapped.
std::string imageDataURL(std::string_view mime, std::string_view data);

}  // namespace LTQLImageEmbedder
