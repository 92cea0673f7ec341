// Bracketed spans: `[some text]{#id .class key=value}` becomes a span with
// those attributes, unless the bracket is a reference link's label.
#pragma once

#include <stddef.h>

#include <string_view>

extern "C" {

// The text with its spans converted; NULL for NULL text, when nothing
// changed, or when memory runs out. (Declared for the pipeline in
// inline_extensions.h too.)
char *druvo_preprocess_bracketed_spans(const char *text);

// Whether a bracket's text (`text`, `length` bytes) names the reference
// label `label`: case is ignored, any run of white space equals any other,
// and white space at both ends does not count.
bool reference_label_matches(const char *label, const char *text, size_t length);

}  // extern "C"

namespace druvo {

// The same comparison on two views.
bool reference_labels_match(std::string_view label, std::string_view text);

}  // namespace druvo
