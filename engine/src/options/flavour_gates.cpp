/*
 * Builds the set of behaviour switches for a flavour: flavour_gates picks a builder by mode number
 * and the builder returns a fresh FlavourGates by value, so no state is shared. A builder starts
 * with every gate off, or from another flavour's builder, and names just the gates it turns on.
 */
#include "options/flavour_gates.h"

#include "druvo.h"

namespace druvo {
namespace {

FlavourGates commonmark() {
    FlavourGates gates;
    gates.valid = true;
    gates.plain_image_addresses = true;
    return gates;
}

FlavourGates gfm() {
    FlavourGates gates = commonmark();
    gates.extended_autolinks = true;
    gates.tag_filter = true;
    return gates;
}

FlavourGates multimarkdown() {
    FlavourGates gates;
    gates.valid = true;
    gates.metadata_blocks = true;
    gates.multimarkdown_dashes = true;
    gates.spaced_heading_labels = true;
    gates.citations = true;
    gates.toc_markers = true;
    gates.backslash_math = true;
    return gates;
}

FlavourGates kramdown() {
    FlavourGates gates;
    gates.valid = true;
    gates.metadata_blocks = true;
    gates.attribute_lists = true;
    gates.kramdown_image_sizes = true;
    return gates;
}

FlavourGates unified() {
    FlavourGates gates;
    gates.valid = true;
    gates.metadata_blocks = true;
    gates.attribute_lists = true;
    gates.pandoc_divs = true;
    gates.pandoc_citations = true;
    gates.citations = true;
    gates.extended_autolinks = true;
    gates.nested_list_passes = true;
    return gates;
}

FlavourGates quarto() {
    // Starts from unified, so a gate changed there changes here too.
    FlavourGates gates = unified();
    gates.quarto = true;
    return gates;
}

}  // namespace

FlavourGates flavour_gates(int mode) {
    switch (mode) {
        case DRUVO_MODE_COMMONMARK: return commonmark();
        case DRUVO_MODE_GFM: return gfm();
        case DRUVO_MODE_MULTIMARKDOWN: return multimarkdown();
        case DRUVO_MODE_KRAMDOWN: return kramdown();
        case DRUVO_MODE_UNIFIED: return unified();
        case DRUVO_MODE_QUARTO: return quarto();
        // An unknown number leaves valid false, which tells it apart from commonmark, where few
        // gates are on.
        default: return {};
    }
}

}  // namespace druvo
