// Metadata blocks (YAML, MultiMarkdown, Pandoc title blocks), lists of
// key-value pairs, metadata files and command-line metadata. Lookup and
// release are in druvo.h.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cmark_compat.h"
#include "core/ascii.h"
#include "druvo.h"

extern "C" {

// The metadata block at the start of *text for a flavour; *text is moved
// forward, within the same buffer, past the block. NULL when none.
druvo_metadata_item *druvo_extract_metadata_for_mode(char **text, int mode);
druvo_metadata_item *druvo_extract_metadata(char **text);
// A new list holding the keys of all lists given (NULL-terminated).
druvo_metadata_item *druvo_merge_metadata(druvo_metadata_item *first, ...);
druvo_metadata_item *druvo_load_metadata_from_file(const char *path);
druvo_metadata_item *druvo_parse_command_metadata(const char *text);
void druvo_metadata_fprint_yaml_mapping(FILE *stream, const druvo_metadata_item *list);
void druvo_metadata_fprint_yaml_document(FILE *stream, const druvo_metadata_item *list);
cmark_syntax_extension *create_metadata_extension(void);
void *druvo_get_metadata(void);

}  // extern "C"

namespace druvo {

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

std::string_view trim_c_space(std::string_view text);

// Flattening of YAML nodes into metadata pairs is bounded so that alias
// cycles and alias fan-out cannot make it run away.
inline constexpr std::size_t kYamlNodeVisitLimit = 10000;
inline constexpr std::size_t kYamlOutputLimit = kMetadataFileLimit;

}  // namespace druvo
