// Corrections to the links the parser's autolink extension makes.
#pragma once

#include <string_view>

#include "cmark_compat.h"

namespace druvo {

// A double-resolution image name such as "logo@2x.png" is not an e-mail
// address: the mailto links the extension made of such names become plain
// text again.
void unlink_image_names_taken_for_addresses(cmark_node *root);

// Whether a source text has "@" followed by digits and "x." anywhere: only
// then can such a link exist, and the tree needs looking at.
bool may_hold_image_name_address(std::string_view text);

// Whether the text after "@" is digits, "x", "." and letters or digits
// to the end ("2x.png").
bool is_image_name_suffix(std::string_view after_at);

}  // namespace druvo
