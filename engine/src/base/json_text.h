// JSON string escaping shared by the writers and plugins that speak JSON.
#pragma once

#include <string>
#include <string_view>

namespace druvo {

// Appends `text` with JSON string escapes, without the surrounding quotes:
// '"' and '\' escaped, tab, line feed and carriage return as \t \n \r, other
// bytes below 0x20 as \u00XX; every other byte, UTF-8 included, as it is.
void append_json_escaped(std::string &out, std::string_view text);

// The same between double quotes.
void append_json_string(std::string &out, std::string_view text);

}  // namespace druvo
