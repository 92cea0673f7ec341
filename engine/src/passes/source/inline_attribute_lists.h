// Kramdown-style inline attribute lists: `{: .note}` after a block, at the
// end of a heading or paragraph, or right after emphasis, a link, an image
// or a code span. The text pass (druvo_preprocess_ial) and the tree pass
// (druvo_process_ial_in_tree) are declared with the other inline passes;
// these are the pieces they are made of.
#pragma once

#include <string_view>

#include "cmark_compat.h"
#include "base/attributes.h"
#include "base/pass_result.h"

namespace druvo {

// The parser's smart punctuation would turn quotes, "--" and "..." inside
// attribute lists into typographic characters before the tree passes read
// the lists ("{: title='a b' #s--2}" would lose its value and its id): each
// such character of a list outside code gets a backslash, which the parser
// takes out again. With `all_lists` every brace list ("{#", "{.", "{:"),
// otherwise only a "{#...}" that ends its line (a heading's id). Nothing
// when no list needs it.
PassResult protect_attribute_lists_from_smart(std::string_view text, bool all_lists);

// The tree pass (druvo_process_ial_in_tree). With `key_value_lists`, as in
// Quarto, a list in Pandoc's form that opens with a pair
// (`{background-color="black"}`) counts too, at the end of a heading and
// right after an inline element; elsewhere such braces stay text.
// `source`, the text the tree was parsed from, tells a heading's list from
// braces written escaped ("\{#id}").
void apply_attribute_lists_in_tree(cmark_node *document, const druvo_ald *definitions,
                                   bool key_value_lists, std::string_view source = {});

// The same for math written "\\(...\\)" or "\\[...\\]" (where the
// flavour reads it, see reads_backslash_math), which reaches the page's
// typesetter as the author wrote it. Nothing when no math needs it.
PassResult protect_backslash_math_from_smart(std::string_view text);

}  // namespace druvo

extern "C" {

// Reads the brace list that ends `text` (the last "{" followed by "#", "."
// or ":", its "}", then only white space). A first word naming a
// definition brings in the definition's attributes, the rest of the list
// laid over them. Non-zero with a new record in *out_attributes (the caller
// frees it), or zero with NULL.
int parse_ial_with_definitions(const char *text, druvo_attributes **out_attributes,
                               const druvo_ald *definitions);

// Applies the lists found in the text of a paragraph, emphasis, strong
// emphasis or link, and of the emphasis and links inside it, and cuts them
// out of the text. Non-zero when any was applied.
int apply_span_ials(cmark_node *node, const druvo_ald *definitions);

}  // extern "C"
