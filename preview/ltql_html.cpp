/*
 * Replaces HTML's special characters in one pass, so the ampersands it inserts are not escaped
 * again.
 */
#include "preview/ltql_html.h"

namespace LTQLHTML {

std::string escape(std::string_view text) {
    std::string out;
    // An eighth of spare room saves regrowth when few characters need escaping.
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c; break;
        }
    }
    return out;
}

}  // namespace LTQLHTML
