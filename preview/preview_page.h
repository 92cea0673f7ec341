// The one complete HTML page the preview shows: the rendered body inside the
// chosen style (a built-in one or the imported custom sheet), the fixed base,
// CriticMarkup and containment sheets, the body classes (dark appearance
// included), and the highlighter, diagram and math scripts only when the
// document needs them.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/resource_bundle.h"

namespace LTQLParsedHTML {
class ParsedHTML;
}

struct PageFeatures {
    bool needsHighlighting = false;
    bool needsMermaid = false;
    bool needsMath = false;
};

struct LTQLBuiltInStyle {
    int id;
    std::string_view name;          // shown in the settings
    std::string_view resourceName;  // style sheet file name without ".css"
    std::string_view cssClass;      // word in the body classes
};

namespace LTQLStyles {

inline constexpr int kDefaultStyleId = 3;

const std::array<LTQLBuiltInStyle, 9> &builtInStyles();
// The row with this id, else the default row.
const LTQLBuiltInStyle &builtInStyle(std::int64_t id);

}  // namespace LTQLStyles

// The preview's resources: $LUMETTA_RESOURCES when set, else the installed
// folder beside the running program (bin/../share/lumetta-quick-look), else
// the folder the build laid them out in.
platform::ResourceBundle previewResourceBundle();

// The whole page; the title is escaped, the body inserted as the document
// guard leaves it (LTQLDocumentGuard), under a content policy that lets the
// page load only its own scripts and styles, files, and the web images its
// body names.
// `bodyParse`, when given, is the parse `body` was written from (see
// LTQLDocumentGuard::appendGuardedHTML); the guard may edit it.
std::string buildPreviewPage(std::string_view title, std::string_view body,
                             const platform::ResourceBundle &bundle, PageFeatures features,
                             LTQLParsedHTML::ParsedHTML *bodyParse = nullptr);

struct CustomStyleCSS {
    std::string css;
    std::optional<std::string> warning;
};
// The primary sheet: the custom style when it is on and can be read (a
// regular file of at most 10 MiB in UTF-8), else the built-in one with a
// warning when the custom style was asked for.
CustomStyleCSS customStyleCSS(const platform::ResourceBundle &bundle);
std::string selectedBuiltInStyleCSS(const platform::ResourceBundle &bundle);
std::optional<std::filesystem::path> builtInStylePath(std::int64_t id,
                                                      const platform::ResourceBundle &bundle);
std::string baseStyleCSS(const platform::ResourceBundle &bundle);
std::string styleBodyClasses();
// A file URL of the resource at the bundle's root, else in "scripts", else
// in "scripts/themes".
std::optional<std::string> extensionResourceURL(std::string_view name, std::string_view extension,
                                                const platform::ResourceBundle &bundle);
bool isDarkAppearance();

// Whether the rendered body holds a diagram block in any flavour's form: an
// element of class "mermaid" or "language-mermaid", or lang="mermaid". Text
// that only mentions them does not count.
bool containsMermaid(std::string_view html);
// A test on the Markdown source that decides the math script.
bool containsMath(std::string_view source);
