// What one conversion carries from pass to pass: the working options, the
// flavour's gates, and what earlier passes found (metadata, attribute
// definitions, citations, the parsed tree). The passes in pass_table.cpp
// read and fill it; pipeline.cpp owns it.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "cmark_compat.h"
#include "druvo.h"
#include "options/flavour_gates.h"
#include "passes/html/toc.h"
#include "passes/inline_extensions.h"
#include "passes/source/text_passes.h"
#include "pipeline/parse_memory.h"

namespace druvo {

// Values the HTML passes take from the document's metadata.
struct MetadataValues {
    std::string css;
    std::string html_header;
    std::string html_footer;
    std::string language;
    std::string meta_tags;
    const char *quotes_language = nullptr;  // points into the metadata
    int header_level = 1;                   // where level-1 headings were shifted to
};

// Which bytes the text at hand holds, each looked for once per text: the
// passes whose syntax starts with one of a few characters share the search.
class TriggerBytes {
public:
    // Called whenever the text changes.
    void forget() { known_.fill(kUnknown); }
    // Whether `text` holds any of `bytes`.
    bool any(std::string_view text, std::string_view bytes) const {
        for (char c : bytes) {
            signed char &known = known_[static_cast<unsigned char>(c)];
            if (known == kUnknown) {
                known = text.find(c) != std::string_view::npos ? 1 : 0;
            }
            if (known == 1) return true;
        }
        return false;
    }

private:
    static constexpr signed char kUnknown = -1;
    mutable std::array<signed char, 256> known_{};
};

struct ConversionState {
    explicit ConversionState(const druvo_options &caller);
    ~ConversionState();
    ConversionState(const ConversionState &) = delete;
    ConversionState &operator=(const ConversionState &) = delete;

    // The progress callback, if the caller gave one.
    void progress(const char *stage) const;
    const char *metadata_value(const char *key) const;
    // Citations are processed: on, and a bibliography or style to use.
    bool citations_on() const;
    // Frees the tree, then the parser, then the syntax extensions made for
    // this conversion, which both still point to.
    void release_tree_and_parser();

    // Declared first, so that it ends last: the parser and the tree live in it.
    ParseMemory memory;
    druvo_options options;
    TriggerBytes triggers;  // of the text the passes are given
    FlavourGates gates;
    double start_ms;
    std::string source;       // the Markdown after the source passes, until the tree passes end
    std::string hash_source;  // the source after plugins, for footnote ids
    druvo_plugin_manager *plugins = nullptr;
    druvo_metadata_item *metadata = nullptr;
    MetadataValues metadata_values;
    druvo_ald *alds = nullptr;
    druvo_abbreviation *abbreviations = nullptr;
    druvo_image_attribute_entry *image_attributes = nullptr;
    druvo_citation_registry citations{};
    druvo_index_registry index{};
    bool index_marks = false;  // the index pass changed the text
    std::vector<std::string> liquid_tags;
    EscapedTocMarkers escaped_toc_markers;
    NestedListFacts list_facts;
    std::string definition_list_token;  // the markers' name; empty: no lists
    std::string scripts;                // scripts for the end of the page
    cmark_parser *parser = nullptr;
    cmark_node *document = nullptr;
    bool tree_from_elsewhere = false;  // an AST filter's, not the parser's
    std::vector<cmark_syntax_extension *> created_extensions;
    int cmark_options = 0;
};

}  // namespace druvo
