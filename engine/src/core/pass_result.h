// The result of a pass private to the pipeline: new text, or nothing to keep
// the text as it was.
#pragma once

#include <optional>
#include <string>

namespace druvo {

using PassResult = std::optional<std::string>;

}  // namespace druvo
