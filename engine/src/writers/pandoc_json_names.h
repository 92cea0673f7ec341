// Names the Pandoc JSON writer and reader agree on, for what the engine
// carries through Pandoc's model without an element of its own.
#pragma once

#include <string_view>

namespace druvo {

// The pair holding a node's attribute text.
inline constexpr std::string_view kAttributesKey = "druvo-attributes";
// A Div or Span of this class is one of the engine's own nodes, its HTML in
// the pairs "enter" and "exit".
inline constexpr std::string_view kCustomClass = "druvo-custom";
// A Div of this class, alone in a note, gives the note's label.
inline constexpr std::string_view kFootnoteClass = "druvo-footnote";
// The boxes Pandoc puts before the text of task items.
inline constexpr std::string_view kUnchecked = "\xE2\x98\x90";  // U+2610
inline constexpr std::string_view kChecked = "\xE2\x98\x92";    // U+2612

}  // namespace druvo
