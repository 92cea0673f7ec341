// UTF-8 validity, as the parser's UTF-8 check judges it.
#pragma once

#include <string>
#include <string_view>

namespace druvo {

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code
// points past U+10FFFF) without NUL bytes: text the parser's UTF-8 check
// would pass through unchanged.
bool is_valid_utf8(std::string_view text);

// Appends the UTF-8 bytes of a code point; a surrogate or a value past
// U+10FFFF is written as U+FFFD.
void append_utf8(std::string &out, char32_t code);

}  // namespace druvo
