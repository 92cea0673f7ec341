// Citations: `[@key]`, `[-@key]`, `[@a; @b]`, bare `@key`, MultiMarkdown's
// `[#key]` and standards references such as `[@RFC2119]` become placeholder
// comments before parsing and author-year citations after rendering, with a
// reference list of the cited works.
#pragma once

#include <stddef.h>

#include <optional>
#include <string>
#include <string_view>

#include "passes/inline_extensions.h"

extern "C" {

// One citation as written; every string owned, NULL when absent.
struct druvo_citation {
    char *key;
    char *prefix;   // text between "[" and "@"
    char *locator;  // "p. 33", or the bracket before a `[#key]`
    char *suffix;   // any other text after a comma
    bool suppress_author;  // `[-@key]`: the year only
    bool author_in_text;   // bare `@key`
    int kind;              // DRUVO_CITATION_*
    int position;          // byte offset in the source
    struct druvo_citation *next;
};

enum {
    DRUVO_CITATION_PANDOC = 0,
    DRUVO_CITATION_MULTIMARKDOWN = 1,
    DRUVO_CITATION_STANDARD = 2,
};

// A citation of `key`, every other field empty; NULL when memory runs out.
druvo_citation *druvo_citation_new(const char *key, int kind);
void druvo_citation_free(druvo_citation *citation);

// The reference list of the cited works that have an entry, or NULL.
char *druvo_generate_bibliography(const druvo_citation_registry *registry,
                                  const druvo_options *options);
// The first entry whose id is exactly `key`, or NULL.
druvo_bibliography_entry *druvo_find_bibliography_entry(
    const druvo_bibliography_registry *bibliography, const char *key);
// Citations need no parser extension: always NULL.
cmark_syntax_extension *create_citations_extension(void);

}  // extern "C"

namespace druvo {

struct CitationKey {
    std::string key;
    size_t end = 0;  // offset just past the key (past "}" when braced)
};

// The key starting at `at`: a letter, digit or "_", then key characters,
// ending at its last letter, digit or "_" (so "@ng19." cites "ng19"); or
// key characters in braces, kept whole.
std::optional<CitationKey> read_citation_key(std::string_view text, size_t at);

// Warns on standard error of each cited key that has no bibliography entry
// (such a citation shows its key), once per key, in the order cited.
void warn_citations_without_entry(const druvo_citation_registry &registry);

}  // namespace druvo
