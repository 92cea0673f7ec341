// The conversion's passes as one table, in the order they run. The pipeline
// walks it a stage at a time; a pass runs when every option field it names
// is on and its further condition (if any) holds.
#pragma once

#include <array>
#include <span>
#include <string>

#include "druvo.h"
#include "pipeline/conversion_state.h"
#include "base/pass_result.h"

namespace druvo {

enum class Stage {
    source,     // the Markdown text, before parsing
    tree,       // the parsed tree (the text is the source the tree was parsed from)
    html,       // the rendered HTML, with the tree still at hand
    html_only,  // the rendered HTML, the tree and parser released
    document,   // the finished page (standalone or fragment)
};

using OptionFlag = bool druvo_options::*;

struct Pass {
    const char *name;  // its "[PROFILE]" label
    Stage stage;
    // Option fields that must all be on (unused slots are null).
    std::array<OptionFlag, 2> options;
    // A further condition on what earlier passes found, or null.
    bool (*when)(const ConversionState &state, const std::string &text);
    // Gives new text, or nothing to keep the text unchanged (no copy made).
    PassResult (*run)(ConversionState &state, const std::string &text);
};

// Every pass, in pipeline order.
std::span<const Pass> pass_table();

// Whether `pass` runs on `text` now.
bool pass_gate_open(const Pass &pass, const ConversionState &state, const std::string &text);

}  // namespace druvo
