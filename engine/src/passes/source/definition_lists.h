// Definition lists: the text pass marks them for the parser, the tree pass
// builds them from what the parser made of the marked text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmark_compat.h"
#include "base/pass_result.h"
#include "base/attributes.h"

namespace druvo {

// The name the markers of `text` carry: one the text does not hold.
std::string definition_list_token(std::string_view text);

// Marks the definition lists of `text`; `token` gets the markers' name, or
// is left empty when the text holds none.
PassResult mark_definition_lists(std::string_view text, std::string &token);

// Turns the marked blocks of a parsed document into definition lists. With
// `attribute_lists`, a paragraph right after a list that holds only a brace
// list ("{: .terms}") gives the list its attributes.
void build_definition_lists(cmark_node *document, std::string_view token,
                            const druvo_ald *definitions, bool attribute_lists);

// A list the tree pass built, and its HTML (for writers that read lists as
// HTML).
bool is_definition_list(cmark_node *node);
std::string definition_list_html(cmark_node *node, bool unsafe);
// A list's HTML as one "<dt>…</dt><dd>…</dd>" per term, the term's
// definitions joined in its one <dd> (a definition without a term gets an
// empty <dt>), for writers that take a term and a definition at a time.
std::vector<std::string> definition_list_groups_html(cmark_node *list, bool unsafe);

}  // namespace druvo
