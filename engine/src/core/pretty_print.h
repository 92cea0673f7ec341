// Re-indentation of finished HTML.
#pragma once

extern "C" {

// Block elements on their own lines, indented two spaces per level; inline
// elements and the contents of pre and code unchanged. NULL for NULL.
char *druvo_pretty_print_html(const char *html);

}  // extern "C"
