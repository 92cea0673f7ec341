// Escaping of the preview's own texts (titles, notices, markers, error
// messages) for HTML: "&", "<", ">" and the double quote, in that order;
// the apostrophe stays.
#pragma once

#include <string>
#include <string_view>

namespace LTQLHTML {

std::string escape(std::string_view text);

}  // namespace LTQLHTML
