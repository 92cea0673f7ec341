// Steps of the conversion pipeline that belong to the pipeline itself:
// profiling and debug output, Liquid-tag restoration, and the small HTML and
// metadata steps around the standalone document.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmark_compat.h"
#include "druvo.h"
#include "passes/inline_extensions.h"

namespace druvo {

// Profiling: DRUVO_PROFILE set to "1", "yes" or "true", read at every check.
// Whether the HTML renderer writes this output format (the others are
// written by their own writers from the tree).
bool is_html_output_format(int output_format);

bool profiling_enabled();
// Wall-clock milliseconds (seconds * 1000 + microseconds / 1000).
double wall_clock_ms();
// Prints "[PROFILE] <label padded to 30>: <ms> ms" when profiling is on.
void print_profile_line(const char *label, double milliseconds);
// Prints the closing "[PROFILE] ---" line when profiling is on.
void print_profile_footer();

// Debug dumps: DRUVO_DEBUG_PIPELINE set to anything.
bool debug_pipeline_enabled();
// "[DRUVO_DEBUG] <what> (len=N): <first `precision` bytes>[...]"
void debug_dump(const char *what, std::string_view text, int precision);

// Replaces each "DRUVO_LIQUID_TAG_<n>" whose index is below tags.size() by
// the stored tag, HTML-escaped when `escape` is set (raw HTML is off, and a
// tag must not bring markup in); other text is copied unchanged.
std::string restore_liquid_tags(std::string_view html, const std::vector<std::string> &tags,
                                bool escape = false);

// The same on the parsed tree, for the writers of other formats: the tags
// come back into the text, code, raw HTML, link addresses and titles they
// were cut out of. A marker the parser split over several text nodes (at its
// underscores) is joined back into one node first.
void restore_liquid_tags_in_tree(cmark_node *root, const std::vector<std::string> &tags);

// The division that starts the footnotes on a new page.
extern const char *const kFootnotesPageBreak;
// Inserts kFootnotesPageBreak before the footnotes section, if there is one.
std::optional<std::string> insert_page_break_before_footnotes(std::string_view html);

// A base header level from metadata: 1-6, anything else counts as 1.
int parse_header_level(const char *value);

// Adds the entries of `loaded` to `registry` in front, skipping ids already
// present; takes ownership of `loaded`.
void merge_bibliography(druvo_bibliography_registry &registry,
                        druvo_bibliography_registry *loaded);

// Path of a metadata-named file relative to the document's folder.
std::string join_base_directory(const char *base_directory, std::string_view path);

// Whether `path` names an existing file inside `folder` (or below it), both
// resolved through their links; false for no folder.
bool lies_inside_folder(const std::string &path, const char *folder);

// Replaces the link line of each style sheet that can be read with an inline
// <style> element holding the file's text. Files of 10 MiB or more, and files
// that are not regular, unreadable or empty, keep their link.
std::string embed_stylesheets(std::string html, const std::vector<std::string> &sheets,
                              const char *base_directory);

}  // namespace druvo
