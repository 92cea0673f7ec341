// Images alone in their paragraph made into figures with captions, paragraph
// wrappers removed around figures and media, and automatic media from sibling
// files.
#pragma once

#include <string_view>

#include "base/pass_result.h"
#include "druvo.h"

namespace druvo {

// The pipeline's form of the caption and wrapper passes: no result when the
// HTML stays as it is.
PassResult convert_image_captions_pass(std::string_view html, bool captions, bool titles_only);
PassResult strip_figure_paragraph_wrapper_pass(std::string_view html);
PassResult strip_block_paragraph_wrapper_pass(std::string_view html);

}  // namespace druvo
