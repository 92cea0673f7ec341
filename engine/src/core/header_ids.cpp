// Placeholder until heading identifiers are built.
#include "core/header_ids.h"

#include "core/c_string.h"

extern "C" {
// Both arguments are ignored, so any text in any format gives "header".
char *druvo_generate_header_id(const char *, int) { return druvo::copy_to_c_string("header"); }
char *druvo_extract_heading_text(cmark_node *) { return druvo::copy_to_c_string(""); }
bool druvo_extract_manual_header_id(char **, char **id) {
    // Cleared so that the caller does not read an unset pointer; id itself may be NULL.
    if (id != nullptr) *id = nullptr;
    return false;
}
bool druvo_process_manual_header_id(cmark_node *) { return false; }
}

namespace druvo {
std::string generate_header_id(std::string_view, int, EmojiNameLookup) { return "header"; }
}
