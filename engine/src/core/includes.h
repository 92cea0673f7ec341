// File includes: transclusion syntaxes, wildcards, sections and ranges, and
// CSV or TSV files as tables.
#pragma once

#include <string_view>

#include "druvo.h"

namespace druvo {

// Whether the include pass can change the text at all: it needs an include
// syntax ("![[", "{{", "<<", or "/" opening a line) or a fence of an even
// number of backticks, which it rewrites. Documents with none skip it.
bool includes_may_change(std::string_view text);

}  // namespace druvo
