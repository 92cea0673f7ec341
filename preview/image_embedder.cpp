#include "preview/image_embedder.h"

#include "preview/local_image_access.h"

#include <algorithm>
#include <array>
#include <memory>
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
#include "preview/parsed_html.h"

namespace LTQLImageEmbedder {
namespace {

namespace fs = std::filesystem;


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

std::map<std::string, std::string> fetchRemote(const RemoteImageFetcher &fetcher,
                                               const std::vector<std::string> &sources) {
    std::map<std::string, std::string> fetched;
    if (!fetcher || sources.empty()) return fetched;
    try {
        fetched = fetcher(sources);
    } catch (...) {
        return {};  // a failed batch leaves every source unresolved
    }
    // Keep only answers to what was asked, and only data URLs.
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

using LTQLParsedHTML::Attribute;
using LTQLParsedHTML::Namespace;
using LTQLParsedHTML::ParsedHTML;
using LTQLParsedHTML::SourceSetCandidate;

// An image's data URL, shared by every tag that names the image; null when
// there is none.
using DataURL = std::shared_ptr<const std::string>;

// Remote sources and their data URLs.
using FetchedImages = std::map<std::string, DataURL, std::less<>>;

// A srcset list being embedded: each candidate keeps its address until its
// data URL is known; the ones that get none are left out.
struct PendingSourceSet {
    Attribute attribute;
    std::vector<SourceSetCandidate> candidates;
    std::vector<DataURL> embedded;  // per candidate
};

// One render's embedding: the files it may read, what it read, and the
// page's budget.
class Embedding {
public:
    Embedding(const fs::path &baseFolder, const std::optional<fs::path> &grantedFolder, bool allowLocal)
        : baseFolder_(baseFolder), grantedFolder_(grantedFolder) {
        // Only folders the document may read from: its own and the granted one.
        if (allowLocal) {
            reader_.emplace(LTQLLocalImageAccess::localImageReader(baseFolder, grantedFolder,
                                                                   kMaxLocalImageBytes));
        }
    }

    bool allowsLocal() const { return reader_.has_value(); }

    // The data URL of a local source, read once per render and taken from
    // the budget at every use; none when it cannot be read or no longer fits.
    DataURL local(std::string_view source) {
        if (!reader_) return nullptr;
        auto cached = localDataURLs_.find(source);
        if (cached == localDataURLs_.end()) {
            DataURL read;
            if (std::optional<std::string> url =
                    readLocalImage(source, baseFolder_, grantedFolder_, *reader_);
                url && url->size() <= budget_) {
                read = std::make_shared<const std::string>(std::move(*url));
            }
            cached = localDataURLs_.emplace(std::string(source), std::move(read)).first;
        }
        if (!cached->second || !takeFromBudget(budget_, cached->second->size())) return nullptr;
        return cached->second;
    }

    // Whether a file the source may name is there at all, readable here or
    // not: a grant can help only such an image.
    bool mayExist(std::string_view source) const {
        for (const fs::path &candidate : resolveImageSource(source, baseFolder_, grantedFolder_)) {
            std::error_code error;
            if (fs::is_regular_file(candidate, error)) return true;
        }
        return false;
    }

    DataURL remote(const FetchedImages &fetched, std::string_view source) {
        const auto found = fetched.find(source);
        if (found == fetched.end() || !takeFromBudget(budget_, found->second->size())) return nullptr;
        return found->second;
    }

private:
    fs::path baseFolder_;
    std::optional<fs::path> grantedFolder_;
    std::optional<platform::ConfinedReader> reader_;
    // A data URL that did not fit when it was read is not kept (the budget
    // only shrinks).
    std::map<std::string, DataURL, std::less<>> localDataURLs_;
    std::size_t budget_ = kMaxEmbeddedBytesPerPage;
};

void addOnce(std::vector<std::string> &list, std::string_view item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.emplace_back(item);
}

}  // namespace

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
    std::optional<ParsedHTML> parsed;
    if (platform::is_valid_utf8(html)) parsed = ParsedHTML::parse(html);
    if (!parsed) {
        // The page's guard shows such HTML as text.
        result.html = std::string(html);
        return result;
    }

    Embedding embedding(baseFolder, grantedFolder, allowLocal);
    std::vector<std::pair<Attribute, std::string>> remoteImages;  // src and its source
    std::vector<PendingSourceSet> sourceSets;
    std::vector<std::string> remoteSources;  // distinct, in order of first use
    bool changed = false;

    // Local images are read in document order as they are met; remote ones
    // wait for the batch.
    parsed->forEachElement([&](ParsedHTML::Element element) {
        if (parsed->elementNamespace(element) != Namespace::html) return;
        const std::string name = parsed->name(element);
        if (name != "img" && name != "source") return;
        if (name == "img") {
            if (const std::optional<Attribute> src = parsed->attribute(element, "src")) {
                const std::string_view source = src->value;
                if (isRemoteImageSource(source)) {
                    remoteImages.emplace_back(*src, source);
                    addOnce(remoteSources, source);
                } else if (isLocalImageSource(source)) {
                    if (DataURL dataURL = embedding.local(source)) {
                        ++result.localImageCount;
                        parsed->setAttribute(*src, std::move(dataURL));
                        changed = true;
                    } else if (embedding.mayExist(source)) {
                        ++result.localImageCount;
                        ++result.unresolvedLocalImageCount;
                    }
                    // A file that is nowhere is no image to show or to ask
                    // a folder for.
                }
            }
        }
        // The density and format variants the image attributes write.
        if (const std::optional<Attribute> srcset = parsed->attribute(element, "srcset")) {
            PendingSourceSet set{*srcset, LTQLParsedHTML::sourceSetCandidates(srcset->value), {}};
            for (const SourceSetCandidate &candidate : set.candidates) {
                DataURL dataURL;
                if (isRemoteImageSource(candidate.address)) {
                    addOnce(remoteSources, candidate.address);
                } else if (isLocalImageSource(candidate.address)) {
                    dataURL = embedding.local(candidate.address);
                } else if (candidate.address.starts_with("data:")) {
                    dataURL = std::make_shared<const std::string>(candidate.address);
                }
                set.embedded.push_back(std::move(dataURL));
            }
            sourceSets.push_back(std::move(set));
        }
    });

    FetchedImages fetched;
    for (auto &[source, dataURL] : fetchRemote(fetchRemoteImages, remoteSources)) {
        fetched.emplace(source, std::make_shared<const std::string>(std::move(dataURL)));
    }
    std::set<std::string> unresolvedRemote;
    for (auto &[src, source] : remoteImages) {
        if (DataURL dataURL = embedding.remote(fetched, source)) {
            parsed->setAttribute(src, std::move(dataURL));
            changed = true;
        } else {
            unresolvedRemote.insert(source);
        }
    }
    result.unresolvedRemoteImageCount = static_cast<int>(unresolvedRemote.size());

    for (PendingSourceSet &set : sourceSets) {
        std::vector<SourceSetCandidate> kept;
        for (std::size_t index = 0; index < set.candidates.size(); ++index) {
            const SourceSetCandidate &candidate = set.candidates[index];
            DataURL &dataURL = set.embedded[index];
            if (!dataURL && isRemoteImageSource(candidate.address)) {
                dataURL = embedding.remote(fetched, candidate.address);
            }
            if (dataURL) kept.push_back({*dataURL, candidate.descriptors});
        }
        const std::string written = LTQLParsedHTML::sourceSetText(kept);
        if (written == set.attribute.value) continue;
        changed = true;
        if (kept.empty()) {
            parsed->removeAttribute(set.attribute);
        } else {
            parsed->setAttribute(set.attribute, written);
        }
    }

    if (!changed) {
        result.html = std::string(html);
        return result;
    }
    result.html = parsed->serialize();
    result.parsed = std::move(parsed);
    return result;
}

std::string applyRemoteImageDataURIs(std::string_view html,
                                     const std::map<std::string, std::string> &dataURIs) {
    std::optional<ParsedHTML> parsed = ParsedHTML::parse(html);
    if (!parsed) return std::string(html);
    bool changed = false;
    parsed->forEachElement([&](ParsedHTML::Element element) {
        if (parsed->elementNamespace(element) != Namespace::html || parsed->name(element) != "img") return;
        const std::optional<Attribute> src = parsed->attribute(element, "src");
        if (!src) return;
        const auto found = dataURIs.find(std::string(src->value));
        if (found == dataURIs.end() || !isPlainDataURL(found->second)) return;
        parsed->setAttribute(*src, found->second);
        changed = true;
    });
    return changed ? parsed->serialize() : std::string(html);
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
