// File includes: transclusion syntaxes, wildcards, sections and ranges, and
// CSV or TSV files as tables.
#pragma once

#include <string>
#include <string_view>

#include "base/pass_result.h"
#include "druvo.h"

namespace druvo {

// Whether the include pass can change the text at all: it needs an include
// syntax ("![[", "{{", "<<", or "/" opening a line) or a fence of an even
// number of backticks, which it rewrites. Documents with none skip it.
bool includes_may_change(std::string_view text);

// What an include written as a Quarto shortcode becomes: "<<[path]" and a
// mark after it, with which a missing file leaves a visible notice naming
// it (another "<<[" include of a missing file vanishes), and a path from
// the project's root ("/docs/_x.qmd") is read in the base folder, which
// stands for that root.
std::string shortcode_include(std::string_view path);

// The includes of a document at the top level (depth 0), as
// druvo_process_includes does them; nothing when the text stays as it was.
PassResult include_files(std::string_view text, const char *base_directory,
                         const druvo_metadata_item *metadata, const char *wikilink_extension,
                         druvo_plugin_manager *plugins, const druvo_options *options);

}  // namespace druvo
