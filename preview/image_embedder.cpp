#include "preview/image_embedder.h"

#include "preview/local_image_access.h"

#include <algorithm>
#include <array>
#include <set>
#include <system_error>
#include <utility>

#include "platform/ascii.h"
#include "platform/base64.h"
#include "platform/bookmarks.h"
#include "platform/content_types.h"
#include "platform/files.h"
#include "platform/unicode.h"
#include "platform/url.h"

namespace LTQLImageEmbedder {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTagPattern = R"(<img\b[^>]*?\bsrc=(["'])([^"']+)\1)";
constexpr std::size_t kSourceGroup = 2;

// How far a lookup climbs above the document's folder.
constexpr int kMaxLevelsWithGrant = 16;
constexpr int kMaxLevelsWithoutGrant = 1;

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// A data: URL that can stand between quotes of an attribute as it is.
bool isPlainDataURL(std::string_view value) {
    if (!startsWith(value, "data:")) return false;
    return std::all_of(value.begin(), value.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("+/=:;,.-").find(c) != std::string_view::npos;
    });
}

fs::path absoluteFolder(const fs::path &folder) {
    std::error_code error;
    fs::path absolute = fs::absolute(folder, error);
    return platform::standardized_path(error ? folder : absolute);
}

// folder + "/" + rel, joined as text so that a rel beginning with "/" stays
// below the folder rather than replacing it.
fs::path joined(const fs::path &folder, std::string_view rel) {
    return platform::standardized_path(folder.string() + "/" + std::string(rel));
}

class CandidateList {
public:
    void add(const fs::path &candidate) {
        if (candidate.empty()) return;
        if (std::find(paths_.begin(), paths_.end(), candidate) != paths_.end()) return;
        paths_.push_back(candidate);
    }
    std::vector<fs::path> take() { return std::move(paths_); }

private:
    std::vector<fs::path> paths_;
};

std::optional<std::string> readLocalImage(std::string_view source, const fs::path &baseFolder,
                                          const std::optional<fs::path> &grantedFolder,
                                          const platform::ConfinedReader &reader) {
    for (const fs::path &candidate : resolveImageSource(source, baseFolder, grantedFolder)) {
        // Access on the candidate for the time of one read.
        platform::ScopedAccess access(candidate);
        platform::ReadResult read = reader.read(candidate);
        if (!read.ok() || read.bytes.empty()) continue;
        std::string extension = candidate.extension().string();
        if (!extension.empty()) extension.erase(0, 1);  // the dot
        return imageDataURL(imageMIMEType(extension, read.bytes), read.bytes);
    }
    return std::nullopt;
}

// Where a remote source stands in the output, to be replaced once the batch
// is fetched.
struct RemoteSlot {
    std::size_t offset;
    std::size_t length;
    std::string source;
};

std::map<std::string, std::string> fetchRemote(const RemoteImageFetcher &fetcher,
                                               const std::vector<std::string> &sources) {
    std::map<std::string, std::string> fetched;
    if (!fetcher || sources.empty()) return fetched;
    try {
        fetched = fetcher(sources);
    } catch (...) {
        return {};  // a failed batch leaves every source unresolved
    }
    // Keep only answers to what was asked, in a form safe inside an attribute.
    const std::set<std::string_view> asked(sources.begin(), sources.end());
    std::erase_if(fetched, [&asked](const auto &entry) {
        return !asked.contains(entry.first) || !isPlainDataURL(entry.second);
    });
    return fetched;
}

// Takes `size` bytes from the page's budget when they fit.
bool takeFromBudget(std::size_t &budget, std::size_t size) {
    if (size > budget) return false;
    budget -= size;
    return true;
}

// Puts the fetched data URLs into the slots while the budget lasts; the
// sources left as written in some slot are added to `left`.
std::string spliceRemote(std::string html, const std::vector<RemoteSlot> &slots,
                         const std::map<std::string, std::string> &dataURIs, std::size_t &budget,
                         std::set<std::string_view> &left) {
    std::string out;
    std::size_t cursor = 0;
    for (const RemoteSlot &slot : slots) {
        const auto found = dataURIs.find(slot.source);
        if (found == dataURIs.end() || !takeFromBudget(budget, found->second.size())) {
            left.insert(slot.source);
            continue;
        }
        out.append(html, cursor, slot.offset - cursor);
        out += found->second;
        cursor = slot.offset + slot.length;
    }
    if (cursor == 0) return html;
    out.append(html, cursor, std::string::npos);
    return out;
}

}  // namespace

const platform::Regex *imageTagPattern() {
    static const platform::CompileResult compiled =
        platform::Regex::compile(kTagPattern, platform::RegexOptions{.case_insensitive = true});
    return compiled.regex ? &*compiled.regex : nullptr;
}

bool isRemoteImageSource(std::string_view source) {
    const std::string lower = platform::ascii_lower(platform::trim_whitespace_and_newlines(source));
    return startsWith(lower, "http://") || startsWith(lower, "https://") ||
           startsWith(lower, "//");
}

bool isLocalImageSource(std::string_view source) {
    const std::string_view trimmed = platform::trim_whitespace_and_newlines(source);
    if (trimmed.empty() || startsWith(trimmed, "data:") || isRemoteImageSource(trimmed))
        return false;
    for (std::string_view marker : {"<%", "%>", "{{", "}}", " "})
        if (trimmed.find(marker) != std::string_view::npos) return false;
    return true;
}

std::vector<fs::path> resolveImageSource(std::string_view source, const fs::path &baseFolder,
                                         const std::optional<fs::path> &grantedFolder) {
    const std::string s = platform::percent_decode(source).value_or(std::string(source));
    // A NUL would cut the path short where the system reads it.
    if (s.find('\0') != std::string::npos) return {};

    CandidateList candidates;
    if (startsWith(s, "file:")) {
        if (const auto url = platform::Url::parse(s))
            if (const auto path = url->file_path()) candidates.add(platform::standardized_path(*path));
        return candidates.take();
    }

    const std::string_view rel = startsWith(s, "/") ? std::string_view(s).substr(1) : s;
    const fs::path base = absoluteFolder(baseFolder);
    if (!rel.empty()) candidates.add(joined(base, rel));

    const std::optional<fs::path> granted =
        grantedFolder ? std::optional(absoluteFolder(*grantedFolder)) : std::nullopt;
    fs::path folder = base;
    const int levels = granted ? kMaxLevelsWithGrant : kMaxLevelsWithoutGrant;
    for (int level = 0; level < levels; ++level) {
        fs::path parent = folder.parent_path();
        if (parent == folder) break;  // the root
        folder = std::move(parent);
        if (!rel.empty()) candidates.add(joined(folder, rel));
        if (granted && folder == *granted) break;
    }

    if (granted && !rel.empty()) candidates.add(joined(*granted, rel));
    if (startsWith(s, "/")) candidates.add(platform::standardized_path(s));
    return candidates.take();
}

Result embedImages(std::string_view html, const fs::path &baseFolder,
                   const std::optional<fs::path> &grantedFolder, bool allowLocal,
                   const RemoteImageFetcher &fetchRemoteImages) {
    Result result;
    const platform::Regex *pattern = imageTagPattern();
    std::vector<platform::Match> matches;
    if (pattern != nullptr) matches = pattern->all_matches(html);
    if (matches.empty()) {
        result.html = std::string(html);
        return result;
    }

    // Only folders the document may read from: its own and the granted one.
    std::optional<platform::ConfinedReader> reader;
    if (allowLocal) {
        reader.emplace(LTQLLocalImageAccess::localImageReader(baseFolder, grantedFolder,
                                                              kMaxLocalImageBytes));
    }

    // Each local source is read once; a data URL that did not fit when it
    // was read is not kept (the budget only shrinks).
    std::map<std::string, std::optional<std::string>, std::less<>> localDataURLs;
    std::size_t budget = kMaxEmbeddedBytesPerPage;
    std::vector<RemoteSlot> remoteSlots;
    std::vector<std::string> remoteSources;  // distinct, in order of first use
    std::string &out = result.html;
    out.reserve(html.size());
    std::size_t cursor = 0;

    for (const platform::Match &match : matches) {
        const platform::TextRange tag = match.range();
        const auto sourceRange = match.group_range(kSourceGroup);
        if (tag.begin < cursor || !sourceRange) continue;
        out.append(html.substr(cursor, tag.begin - cursor));
        cursor = tag.end;
        const std::string_view source = match.group(kSourceGroup);
        const std::string_view before = html.substr(tag.begin, sourceRange->begin - tag.begin);
        const std::string_view after = html.substr(sourceRange->end, tag.end - sourceRange->end);

        if (isRemoteImageSource(source)) {
            out.append(before);
            remoteSlots.push_back({out.size(), source.size(), std::string(source)});
            if (std::find(remoteSources.begin(), remoteSources.end(), source) == remoteSources.end())
                remoteSources.emplace_back(source);
            out.append(source);
            out.append(after);
            continue;
        }
        if (!isLocalImageSource(source)) {
            out.append(match.text());
            continue;
        }

        ++result.localImageCount;
        const std::string *dataURL = nullptr;
        if (allowLocal) {
            auto cached = localDataURLs.find(source);
            if (cached == localDataURLs.end()) {
                std::optional<std::string> read =
                    readLocalImage(source, baseFolder, grantedFolder, *reader);
                if (read && read->size() > budget) read.reset();
                cached = localDataURLs.emplace(std::string(source), std::move(read)).first;
            }
            if (cached->second && takeFromBudget(budget, cached->second->size()))
                dataURL = &*cached->second;
        }
        if (dataURL == nullptr) {
            ++result.unresolvedLocalImageCount;
            out.append(match.text());
            continue;
        }
        out.append(before);
        out.append(*dataURL);
        out.append(after);
    }
    out.append(html.substr(cursor));

    if (!remoteSources.empty()) {
        const auto fetched = fetchRemote(fetchRemoteImages, remoteSources);
        std::set<std::string_view> left;
        out = spliceRemote(std::move(out), remoteSlots, fetched, budget, left);
        result.unresolvedRemoteImageCount = static_cast<int>(left.size());
    }
    return result;
}

std::string applyRemoteImageDataURIs(std::string_view html,
                                     const std::map<std::string, std::string> &dataURIs,
                                     const platform::Regex &pattern) {
    std::string out;
    out.reserve(html.size());
    std::size_t cursor = 0;
    for (const platform::Match &match : pattern.all_matches(html)) {
        const platform::TextRange tag = match.range();
        const auto sourceRange = match.group_range(kSourceGroup);
        if (tag.begin < cursor || !sourceRange) continue;
        const auto found = dataURIs.find(std::string(match.group(kSourceGroup)));
        if (found == dataURIs.end() || !isPlainDataURL(found->second)) continue;
        out.append(html.substr(cursor, sourceRange->begin - cursor));
        out.append(found->second);
        cursor = sourceRange->end;
    }
    out.append(html.substr(cursor));
    return out;
}

std::optional<std::string> sniffImageMIMEType(std::string_view data) {
    if (data.size() < 12) return std::nullopt;
    if (startsWith(data, "\x89PNG")) return "image/png";
    if (startsWith(data, "\xFF\xD8\xFF")) return "image/jpeg";
    if (startsWith(data, "GIF8")) return "image/gif";
    if (startsWith(data, "RIFF") && data.substr(8, 4) == "WEBP") return "image/webp";
    if (startsWith(data, "<svg") || startsWith(data, "<?xm")) return "image/svg+xml";
    return std::nullopt;
}

std::string imageMIMEType(std::string_view pathExtension, std::string_view data) {
    if (const auto type = platform::type_for_extension(platform::ascii_lower(pathExtension))) {
        if (platform::conforms(type->identifier, "public.data") && !type->mime_types.empty() &&
            startsWith(type->mime_types.front(), "image/"))
            return type->mime_types.front();
    }
    return sniffImageMIMEType(data).value_or("application/octet-stream");
}

std::string imageDataURL(std::string_view mime, std::string_view data) {
    return "data:" + std::string(mime) + ";base64," + platform::base64_encode(data);
}

}  // namespace LTQLImageEmbedder
