// The host's own members of the shared preferences: the Custom Styles
// folder, the front-matter display choice built from a stored value, the
// font sizes the settings form offers, and the writers of the custom-style
// settings. Neither writer bumps the render generation: the started render
// observer does that after each change of a render-affecting key.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "preview/ltql_preferences.h"

namespace LTQLPreferences {

// The display choice stored as `raw`; none for any other text ("Table" too).
std::optional<FrontMatterDisplay> frontMatterDisplayFromRawValue(std::string_view raw);

// 50, 60, ..., 150: the font-size percentages of the settings form.
const std::vector<int> &fontSizePercentChoices();

// <shared support folder>/Custom Styles.
std::filesystem::path customStylesFolderURL();

// Creates the Custom Styles folder with its parents; an existing folder is
// fine and any error is dropped (the later copy into it then fails).
void ensureCustomStylesFolder();

// Stores `path` under customStylePath; none removes the key.
void setCustomStylePath(const std::optional<std::string> &path);

// Stores `flag` under useCustomStyle.
void setUseCustomStyle(bool flag);

}  // namespace LTQLPreferences
