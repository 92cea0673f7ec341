// The flavours' names: the one list that every reader of a flavour name uses
// (the metadata key "mode", `druvo --mode`, the bindings' modes). Data and a
// lookup only, over the public header, so that the tools and the bindings can
// include it as they include option_fields.def.
#ifndef DRUVO_OPTIONS_FLAVOUR_NAMES_H
#define DRUVO_OPTIONS_FLAVOUR_NAMES_H

#include <array>
#include <optional>
#include <string_view>

#include "druvo.h"

namespace druvo {

struct FlavourName {
    int mode;                // DRUVO_MODE_*
    std::string_view name;   // the canonical name
    std::string_view alias;  // another accepted name, or empty
};

// In mode order: kFlavourNames[mode].mode == mode.
inline constexpr std::array<FlavourName, 6> kFlavourNames = {{
    {DRUVO_MODE_COMMONMARK, "commonmark", {}},
    {DRUVO_MODE_GFM, "gfm", {}},
    {DRUVO_MODE_MULTIMARKDOWN, "multimarkdown", "mmd"},
    {DRUVO_MODE_KRAMDOWN, "kramdown", {}},
    {DRUVO_MODE_UNIFIED, "unified", {}},
    {DRUVO_MODE_QUARTO, "quarto", {}},
}};

constexpr bool flavour_names_in_mode_order() {
    for (std::size_t i = 0; i < kFlavourNames.size(); ++i) {
        if (kFlavourNames[i].mode != static_cast<int>(i)) return false;
    }
    return true;
}
static_assert(flavour_names_in_mode_order());

constexpr bool flavour_name_matches(std::string_view word, std::string_view name) {
    if (name.empty() || word.size() != name.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = word[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != name[i]) return false;
    }
    return true;
}

// The mode of a flavour name or alias, ignoring ASCII case.
constexpr std::optional<int> flavour_named(std::string_view word) {
    for (const FlavourName &flavour : kFlavourNames) {
        if (flavour_name_matches(word, flavour.name) || flavour_name_matches(word, flavour.alias)) {
            return flavour.mode;
        }
    }
    return std::nullopt;
}

}  // namespace druvo

#endif
