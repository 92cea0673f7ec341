// What the six flavours do beyond their option values: the few behaviours
// that follow a flavour itself rather than an option field. They are read
// here once per conversion, so that no pass compares mode numbers and a new
// flavour is one row of the table in flavour_gates.cpp.
#pragma once

namespace druvo {

struct FlavourGates {
    bool valid = false;                 // the mode is one of the six flavours
    bool metadata_blocks = false;       // metadata and abbreviation blocks are read
    bool multimarkdown_dashes = false;  // a "---" block may hold MultiMarkdown lines
    bool spaced_heading_labels = false; // a heading's "[label]" id may hold spaces
    bool attribute_lists = false;       // Kramdown's ALDs and IALs, bracketed spans
    bool kramdown_image_sizes = false;  // image attributes read as Kramdown writes them
    bool plain_image_addresses = false; // an image address keeps its spaces as written
    bool pandoc_divs = false;           // fenced divs are Pandoc's `:::` blocks
    bool pandoc_citations = false;      // citations in Pandoc's `[@key]` form
    bool citations = false;             // citations are read at all
    bool extended_autolinks = false;    // the parser links bare www. and mail addresses
    bool tag_filter = false;            // GFM's filter of unsafe raw tags
    bool toc_markers = false;           // "{{TOC}}" markers without special markers on
    bool backslash_math = false;        // with math on, "\\(...\\)" and "\\[...\\]" are math too
    bool nested_list_passes = false;    // nested ordered sublists are separated and tightened
    bool quarto = false;                // the Quarto passes run without quarto_extensions
};

// The gates of flavour `mode`; all off for a number that names no flavour.
FlavourGates flavour_gates(int mode);

}  // namespace druvo
