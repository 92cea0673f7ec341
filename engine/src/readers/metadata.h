// Metadata blocks (YAML, MultiMarkdown, Pandoc title blocks), lists of
// key-value pairs, metadata files and command-line metadata (declared in
// druvo.h).
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "cmark_compat.h"
#include "base/ascii.h"
#include "druvo.h"

extern "C" {

// Kept for compatibility: always NULL.
cmark_syntax_extension *create_metadata_extension(void);

}  // extern "C"

namespace druvo {

// A list's keys as druvo_metadata_get looks them up (ASCII case ignored,
// else white space ignored too, the first match winning), indexed once so
// that a document with many references does not walk the list for each.
// Borrows the list's strings: the list must outlive it.
class MetadataIndex {
public:
    explicit MetadataIndex(const druvo_metadata_item *list);
    // The value druvo_metadata_get(list, key) gives.
    const char *find(std::string_view key) const;

private:
    std::unordered_map<std::string, const char *> by_key_;
    std::unordered_map<std::string, const char *> by_normalised_key_;
};

// Metadata files are read up to this size; larger files give nothing.
inline constexpr std::size_t kMetadataFileLimit = 1048576;

// Owns a metadata list.
struct MetadataListDeleter {
    void operator()(druvo_metadata_item *list) const noexcept { druvo_free_metadata(list); }
};
using MetadataList = std::unique_ptr<druvo_metadata_item, MetadataListDeleter>;

// Puts a copy of the pair at the head of *list; false (list unchanged) when
// memory runs out.
bool metadata_prepend(druvo_metadata_item **list, std::string_view key, std::string_view value);

// Flattening of YAML nodes into metadata pairs is bounded so that alias
// cycles and alias fan-out cannot make it run away.
inline constexpr std::size_t kYamlNodeVisitLimit = 10000;
inline constexpr std::size_t kYamlOutputLimit = kMetadataFileLimit;
// YAML front matter nested deeper than this, or with more anchors or more
// aliases than these, is not read as YAML (it is read by hand as YAML that
// does not parse). Front matter nests a few levels and names a handful of
// anchors; an alias the flattening could never reach within its visits
// would only cost time.
inline constexpr std::size_t kYamlDepthLimit = 64;
inline constexpr std::size_t kYamlAnchorLimit = kYamlNodeVisitLimit;
inline constexpr std::size_t kYamlAliasLimit = kYamlNodeVisitLimit;

}  // namespace druvo
