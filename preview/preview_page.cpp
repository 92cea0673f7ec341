#include "preview/preview_page.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <vector>

#include "platform/appearance.h"
#include "platform/ascii.h"
#include "platform/base64.h"
#include "platform/files.h"
#include "platform/unicode.h"
#include "platform/url.h"
#include "preview/document_guard.h"
#include "preview/ltql_html.h"
#include "preview/ltql_preferences.h"
#include "preview/parsed_html.h"

#ifndef LUMETTA_RESOURCES_DIR
#define LUMETTA_RESOURCES_DIR "resources"
#endif
#ifndef LUMETTA_INSTALLED_RESOURCES_DIR
#define LUMETTA_INSTALLED_RESOURCES_DIR "../share/lumetta-quick-look"
#endif

namespace {

constexpr std::array<LTQLBuiltInStyle, 9> kBuiltInStyles = {{
    {0, "Book", "book", "book"},
    {1, "Technical", "technical", "technical"},
    {2, "Newspaper", "newspaper", "newspaper"},
    {3, "Clean", "clean", "clean"},
    {4, "Sepia", "sepia", "sepia"},
    {5, "Solarized", "solarized", "solarized"},
    {6, "High Contrast", "high-contrast", "contrast"},
    {7, "Typewriter", "typewriter", "typewriter"},
    {8, "Swiss", "swiss", "swiss"},
}};

// Custom style sheets larger than this are not read.
constexpr std::uint64_t kMaxCustomStyleBytes = 10 * 1024 * 1024;

constexpr std::string_view kCustomStyleWarning =
    "Custom style unavailable \u2014 using a built-in theme. Re-import the CSS in Lumetta Quick "
    "Look Settings.";

constexpr std::string_view kFallbackStyle =
    "#wrapper { padding: 20px; font-family: -apple-system, sans-serif; }";

constexpr std::string_view kCriticStyle =
    "\n#wrapper ins.critic { background: #d4fcbc; text-decoration: none; }"
    "\n#wrapper del.critic { background: #fbb6c2; text-decoration: line-through; }"
    "\n#wrapper mark.critic { background: #fff3cd; }"
    "\n#wrapper span.critic.comment { background: #e7e7e7; color: #666; font-style: italic; }"
    "\n#wrapper .ltql-include-marker { display: block; margin: 1em 0; padding: 0.65em 0.85em; "
    "border-left: 4px solid #4a90d9; background: #eef6ff; color: #1a4a7a; "
    "font: 13px/1.4 -apple-system, BlinkMacSystemFont, sans-serif; }"
    "\n.ltql-style-warning { margin: 0; padding: 0.65em 0.9em; background: #fff3cd; "
    "color: #5c4b00; border-bottom: 1px solid #e0c866; "
    "font: 12px/1.4 -apple-system, BlinkMacSystemFont, sans-serif; }"
    "\n@media (prefers-color-scheme: dark) {"
    "\n  #wrapper .ltql-include-marker { border-left-color: #6cb6ff; background: #1e2a3a; "
    "color: #c8e1ff; }"
    "\n  .ltql-style-warning { background: #4a3b10; color: #ffe8a3; "
    "border-bottom-color: #6a5520; }"
    "\n}\n";

constexpr std::string_view kContainmentStyle =
    "\nhtml { overflow-x: clip; }"
    "\nbody { width: 100% !important; max-width: none !important; "
    "box-sizing: border-box !important; margin-left: 0 !important; margin-right: 0 !important; }"
    "\n#wrapper { width: 100% !important; max-width: none !important; "
    "box-sizing: border-box !important; margin-left: 0 !important; margin-right: 0 !important; "
    "overflow-wrap: anywhere; word-break: break-word; }"
    "\nbody #wrapper, body.ltstyle--typewriter #wrapper, body.ltstyle--custom #wrapper { "
    "width: 100% !important; max-width: none !important; margin-left: 0 !important; "
    "margin-right: 0 !important; }"
    // Not a diagram's drawing: Mermaid sizes it itself (width 100%, its
    // natural width as max-width), and this rule would blow it up.
    "\n#wrapper img, #wrapper svg:not(.mermaid > svg), #wrapper video, #wrapper iframe, "
    "#wrapper object, #wrapper embed { max-width: 100% !important; height: auto; }"
    // An image the preview could not embed has no address left: it shows
    // its alt text in the line, not an empty frame of a guessed height,
    // unless its author gave it both sides.
    "\n#wrapper img:not([src]):not([width][height]) { display: inline !important; "
    "width: auto !important; height: auto !important; }"
    // The table's rows stay one table (their anonymous table box), so the
    // header and body share their column widths; the table element around
    // them is as wide as they need up to the page's width and scrolls
    // sideways when their columns need more.
    "\n#wrapper table { display: block !important; width: max-content !important; "
    "max-width: 100% !important; overflow-x: auto !important; "
    "box-sizing: border-box !important; overflow-wrap: normal; word-break: normal; }"
    // A captioned table's figure is as wide as its table, so the caption
    // stands under the table it names.
    "\n#wrapper figure.table-figure { width: fit-content; max-width: 100%; }"
    // Cells wrap only where a line would overflow: no column is narrower
    // than its longest word, of code and link text too.
    "\n#wrapper th, #wrapper td, #wrapper th a, #wrapper td a, #wrapper th code, "
    "#wrapper td code { word-break: normal; overflow-wrap: break-word; }"
    "\n#wrapper th, #wrapper td { hyphens: manual; }"
    "\n#wrapper pre { max-width: 100%; overflow-x: auto; }\n";

// The TeX component has every extension built in, and nothing may load on
// demand: the page's policy refuses any script it does not name, and one
// refused load leaves every formula on the page as TeX. So \require takes
// only the built-in extensions (another is an error in its own formula),
// and the loader refuses whatever else asks it for a script.
constexpr std::string_view kMathJaxConfiguration =
    "window.MathJax = {tex: {inlineMath: [['$', '$'], ['\\\\(', '\\\\)']], "
    "displayMath: [['$$', '$$'], ['\\\\[', '\\\\]']], "
    "require: {defaultAllow: false, allow: {action: true, ams: true, amscd: true, "
    "bbox: true, boldsymbol: true, braket: true, bussproofs: true, cancel: true, "
    "cases: true, centernot: true, color: true, colorv2: true, colortbl: true, "
    "empheq: true, enclose: true, extpfeil: true, gensymb: true, html: true, "
    "mathtools: true, mhchem: true, newcommand: true, noerrors: true, noundefined: true, "
    "physics: true, textcomp: true, textmacros: true, unicode: true, upgreek: true, "
    "verb: true}}}, "
    "loader: {require: function (path) { "
    "throw new Error('nothing is loaded on demand: ' + path); }}, "
    "svg: {fontCache: 'global'}};";

// Turns diagram fences into Mermaid blocks when Mermaid is there to draw
// them (else they stay code), highlights code a few blocks per frame so that
// long documents paint first, then draws the diagrams.
// The fence's language decides the highlighting: highlight.js's name for it
// (so "js" is JavaScript), nothing for plain text, and nothing for a language
// it does not know, since a guess among the languages it does know is wrong;
// only a fence without a language is left to its detection.
// `window.previewScriptsDone` settles once the code is highlighted and the
// diagrams are drawn (or failed), so that a picture of the page can wait
// for them.
constexpr std::string_view kStartupScript = R"(
var previewScriptsFinished;
window.previewScriptsDone = new Promise(function (resolve) { previewScriptsFinished = resolve; });
document.addEventListener('DOMContentLoaded', function () {
  var waits = [];
  if (window.mermaid) {
    ['pre[lang="mermaid"] > code', 'pre > code.language-mermaid', 'pre > code[class*="mermaid"]'].forEach(function (selector) {
      document.querySelectorAll(selector).forEach(function (code) {
        var text = (code.textContent || '').trim();
        if (!text) { return; }
        code.className = 'mermaid';
        code.textContent = text;
        var pre = code.closest('pre');
        if (pre) {
          pre.removeAttribute('lang');
          pre.classList.remove('highlight', 'language-mermaid');
        }
      });
    });
  }
  if (window.hljs) {
    var hljs = window.hljs;
    var plainText = /^(text|plain|plaintext|txt|none)$/;
    var highlighterNames = Object.create(null);
    var highlighterName = function (language) {
      if (!(language in highlighterNames)) {
        var grammar = plainText.test(language) ? null : hljs.getLanguage(language);
        highlighterNames[language] = grammar ? hljs.listLanguages().filter(function (name) {
          return hljs.getLanguage(name) === grammar;
        })[0] || '' : '';
      }
      return highlighterNames[language];
    };
    var fenceLanguage = function (code) {
      var pre = code.parentElement;
      var given = pre && pre.tagName === 'PRE' ? pre.getAttribute('lang') || '' : '';
      if (!given) {
        var named = /(?:^|\s)lang(?:uage)?-(\S+)/.exec(code.className);
        given = named ? named[1] : '';
      }
      // Attribute fences: "{.python}", "{r echo=FALSE}".
      return given.replace(/^\{\s*\.?/, '').split(/[\s,}]/)[0].toLowerCase();
    };
    var blocks = [];
    document.querySelectorAll('#wrapper pre code:not(.mermaid)').forEach(function (code) {
      var language = fenceLanguage(code);
      if (!language) { blocks.push(code); return; }
      var name = highlighterName(language);
      if (!name) { return; }
      code.className = ('language-' + name + ' ' + code.className).trim();
      blocks.push(code);
    });
    var next = 0;
    var highlighted;
    waits.push(new Promise(function (resolve) { highlighted = resolve; }));
    var highlightSome = function () {
      var end = Math.min(next + 12, blocks.length);
      for (; next < end; next++) {
        try { hljs.highlightElement(blocks[next]); } catch (error) { }
      }
      if (next < blocks.length) { window.requestAnimationFrame(highlightSome); } else { highlighted(); }
    };
    // The first blocks at once: a page that draws nothing else may get no
    // animation frame soon (a hidden or headless view); the rest in frames.
    highlightSome();
  }
  if (window.mermaid) {
    try {
      // Labels are the document's text: they may format it, not load
      // anything (the page's policy would refuse it anyway).
      window.mermaid.initialize({
        startOnLoad: false, theme: 'default', securityLevel: 'strict',
        dompurifyConfig: {
          FORBID_TAGS: ['style', 'img', 'image', 'picture', 'source', 'video', 'audio', 'iframe',
                        'object', 'embed', 'link', 'meta', 'base', 'form', 'input'],
          FORBID_ATTR: ['src', 'srcset', 'poster', 'background']
        }
      });
      waits.push(Promise.resolve(window.mermaid.run({ querySelector: '.mermaid' })).catch(function (error) {
        console.error('Mermaid render failed:', error);
      }));
    } catch (error) {
      console.error('Mermaid render failed:', error);
    }
  }
  Promise.all(waits).then(function () { previewScriptsFinished(true); });
});
)";

// The text of a resource or file when it is a regular file of at most
// `max_bytes` in UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path &path,
                                          std::uint64_t max_bytes = kMaxCustomStyleBytes) {
    const platform::ConfinedReader reader({"/"}, max_bytes);
    platform::ReadResult result = reader.read(path);
    if (!result.ok() || !platform::is_valid_utf8(result.bytes)) return std::nullopt;
    return std::move(result.bytes);
}

bool custom_style_readable(const std::optional<std::string> &path) {
    return path && platform::ConfinedReader({"/"}, kMaxCustomStyleBytes).is_regular_file_within(*path);
}

// A style sheet goes inside a <style> element: a "</style" in it would end
// the element early and let the rest be read as markup.
std::string inside_style_element(std::string css) {
    for (size_t at = 0; (at = css.find("</", at)) != std::string::npos; at += 3) {
        if (platform::fold_case(css.substr(at + 2, 5)) == "style") css.replace(at, 2, "<\\/");
    }
    return css;
}

// A fresh nonce for each page: 128 bits from the kernel's random source, so
// that a document can not guess it and mark its own scripts with it.
std::string new_script_nonce() {
    std::array<char, 16> bytes{};
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    if (done < bytes.size()) {
        std::random_device device;
        for (char &byte : bytes) byte = static_cast<char>(device());
    }
    return platform::base64_encode(std::string_view(bytes.data(), bytes.size()));
}

// The page loads nothing that is not listed, so a document can neither run
// its own scripts nor reach the network or the disk through the page: only
// scripts that carry the page's nonce run (the page's own, never a
// document's scripts, event handlers or javascript: URLs); style sheets and
// fonts come from inside the page or from files (the highlighter's theme is
// a resource file); images are embedded data only (the preview embeds every
// image it may show, the page's own textures included); media are local;
// no frames, plug-ins, forms, base address or connections. No web address
// is listed anywhere. The window also refuses files outside the resources,
// the document's folder and the grants, which a policy cannot name.
std::string content_security_policy_element(std::string_view nonce) {
    return "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
           "script-src 'nonce-" + std::string(nonce) + "'; style-src 'unsafe-inline' file:; "
           "font-src data: file:; img-src data:; media-src data: file:; "
           "frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'\">";
}

std::string inline_script(std::string_view nonce, std::string_view text) {
    return "<script nonce=\"" + std::string(nonce) + "\">" + std::string(text) + "</script>";
}

std::string script_file(std::string_view nonce, std::string_view url, bool async = false) {
    return "<script nonce=\"" + std::string(nonce) + "\" src=\"" + std::string(url) + "\"" +
           (async ? " async" : "") + "></script>";
}

}  // namespace

namespace LTQLStyles {

const std::array<LTQLBuiltInStyle, 9> &builtInStyles() { return kBuiltInStyles; }

const LTQLBuiltInStyle &builtInStyle(std::int64_t id) {
    for (const LTQLBuiltInStyle &style : kBuiltInStyles) {
        if (style.id == id) return style;
    }
    return kBuiltInStyles[kDefaultStyleId];
}

}  // namespace LTQLStyles

platform::ResourceBundle previewResourceBundle() {
    const char *chosen = std::getenv("LUMETTA_RESOURCES");
    return platform::ResourceBundle(platform::locate_resource_root(
        platform::running_executable_path(), chosen != nullptr ? chosen : "",
        LUMETTA_INSTALLED_RESOURCES_DIR, LUMETTA_RESOURCES_DIR));
}

std::optional<std::filesystem::path> builtInStylePath(std::int64_t id,
                                                      const platform::ResourceBundle &bundle) {
    const LTQLBuiltInStyle &style = LTQLStyles::builtInStyle(id);
    if (auto path = bundle.path_for_resource(style.resourceName, "css", "styles")) return path;
    return bundle.path_for_resource(style.resourceName, "css");
}

std::string selectedBuiltInStyleCSS(const platform::ResourceBundle &bundle) {
    for (std::int64_t id : {LTQLPreferences::previewStyleIndexValue(),
                            std::int64_t{LTQLStyles::kDefaultStyleId}}) {
        if (auto path = builtInStylePath(id, bundle)) {
            if (auto css = read_utf8_file(*path)) return *css;
        }
    }
    return std::string(kFallbackStyle);
}

CustomStyleCSS customStyleCSS(const platform::ResourceBundle &bundle) {
    if (!LTQLPreferences::useCustomStyleValue()) return {selectedBuiltInStyleCSS(bundle), std::nullopt};
    if (const auto path = LTQLPreferences::expandedCustomStylePath()) {
        if (auto css = read_utf8_file(*path)) return {std::move(*css), std::nullopt};
    }
    return {selectedBuiltInStyleCSS(bundle), std::string(kCustomStyleWarning)};
}

std::string baseStyleCSS(const platform::ResourceBundle &bundle) {
    auto path = bundle.path_for_resource("base", "css", "styles");
    if (!path) path = bundle.path_for_resource("base", "css");
    if (!path) return "";
    return read_utf8_file(*path).value_or("");
}

std::string styleBodyClasses() {
    if (LTQLPreferences::useCustomStyleValue() &&
        custom_style_readable(LTQLPreferences::expandedCustomStylePath())) {
        return "normal custom ltstyle--custom";
    }
    const LTQLBuiltInStyle &style =
        LTQLStyles::builtInStyle(LTQLPreferences::previewStyleIndexValue());
    return "normal " + std::string(style.cssClass) + " ltstyle--" + std::string(style.cssClass);
}

namespace {

std::optional<std::filesystem::path> extension_resource_path(std::string_view name,
                                                             std::string_view extension,
                                                             const platform::ResourceBundle &bundle) {
    for (std::string_view folder : {"", "scripts", "scripts/themes"}) {
        if (auto path = bundle.path_for_resource(name, extension, folder)) return path;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> extensionResourceURL(std::string_view name, std::string_view extension,
                                                const platform::ResourceBundle &bundle) {
    if (auto path = extension_resource_path(name, extension, bundle)) {
        return platform::Url::file_url(std::filesystem::absolute(*path)).text();
    }
    return std::nullopt;
}

// The program settles its appearance as it starts (from its option, the
// environment or the desktop), so pages built on any thread agree.
bool isDarkAppearance() {
    return platform::application_appearance() == platform::Appearance::dark;
}

namespace {

// Stands in for a light theme that has no dark partner.
constexpr std::string_view kDarkDefaultTheme = "github-dark";

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The lightness (0 to 1) of the colour #rgb, #rgba, #rrggbb or #rrggbbaa
// that `text` starts with.
std::optional<double> hex_colour_lightness(std::string_view text) {
    if (text.empty() || text.front() != '#') return std::nullopt;
    std::size_t digits = 1;
    while (digits < text.size() && hex_digit(text[digits]) >= 0) ++digits;
    --digits;
    const bool short_form = digits == 3 || digits == 4;
    if (!short_form && digits != 6 && digits != 8) return std::nullopt;
    double channels[3];
    for (int i = 0; i < 3; ++i) {
        channels[i] = short_form ? hex_digit(text[1 + i]) * 17
                                 : hex_digit(text[1 + 2 * i]) * 16 + hex_digit(text[2 + 2 * i]);
    }
    return (0.2126 * channels[0] + 0.7152 * channels[1] + 0.0722 * channels[2]) / 255.0;
}

// Whether a theme sheet paints code on a light background, judged by the
// first background it declares (the one of .hljs in every highlighter
// theme). A background given as a variable or a name, or none, is not
// taken for light.
bool paints_light_background(const std::filesystem::path &sheet) {
    const std::optional<std::string> css = read_utf8_file(sheet, 1024 * 1024);
    if (!css) return false;
    const std::string_view text = *css;
    for (std::size_t at = 0; (at = text.find("background", at)) != std::string_view::npos;) {
        at += std::string_view("background").size();
        std::string_view rest = text.substr(at);
        if (rest.starts_with("-color")) rest.remove_prefix(std::string_view("-color").size());
        if (!rest.starts_with(':')) continue;
        const std::string_view value = rest.substr(1, rest.find_first_of(";}") - 1);
        const std::size_t hash = value.find('#');
        if (hash == std::string_view::npos) return false;
        return hex_colour_lightness(value.substr(hash)).value_or(0.0) > 0.5;
    }
    return false;
}

// The dark themes that may pair with `theme`, in order: its "light" word
// turned "dark" ("atom-one-light" to "atom-one-dark"), its name with "-dark"
// ("github" to "github-dark"), then the dark default.
std::vector<std::string> dark_partners(std::string_view theme) {
    std::vector<std::string> partners;
    for (std::size_t at = theme.rfind("light"); at != std::string_view::npos;
         at = at == 0 ? std::string_view::npos : theme.rfind("light", at - 1)) {
        const std::size_t end = at + std::string_view("light").size();
        if ((at == 0 || theme[at - 1] == '-') && (end == theme.size() || theme[end] == '-')) {
            partners.push_back(std::string(theme.substr(0, at)) + "dark" +
                               std::string(theme.substr(end)));
            break;
        }
    }
    partners.push_back(std::string(theme) + "-dark");
    partners.emplace_back(kDarkDefaultTheme);
    return partners;
}

// The highlighter theme of the page: the chosen one, except that a dark
// page trades a light theme for a dark partner when one is installed.
std::string page_syntax_theme(bool dark, const platform::ResourceBundle &bundle) {
    std::string theme = LTQLPreferences::syntaxThemeValue();
    if (!dark) return theme;
    const auto sheet = extension_resource_path(theme, "min.css", bundle);
    if (!sheet || !paints_light_background(*sheet)) return theme;
    for (std::string &partner : dark_partners(theme)) {
        if (extension_resource_path(partner, "min.css", bundle)) return std::move(partner);
    }
    return theme;
}

}  // namespace

bool containsMermaid(std::string_view html) {
    // Text and code samples write a double quote as "&quot;": only a tag's
    // attribute reads 'lang="' or 'class="'.
    if (!platform::contains_ignoring_ascii_case(html, "mermaid")) return false;
    for (const std::string_view attribute : {std::string_view("lang=\""), std::string_view("class=\"")}) {
        for (std::size_t at = html.find(attribute); at != std::string_view::npos;
             at = html.find(attribute, at + 1)) {
            // Not the end of another name ("data-lang", "xml:lang").
            if (at > 0 && html[at - 1] != ' ' && html[at - 1] != '\t' && html[at - 1] != '\n') continue;
            const std::size_t start = at + attribute.size();
            const std::size_t end = html.find('"', start);
            if (end == std::string_view::npos) break;
            const std::string_view value = html.substr(start, end - start);
            if (attribute.starts_with("lang")) {
                if (platform::ascii_iequals(value, "mermaid")) return true;
                continue;
            }
            // Class names as the page's selectors compare them: as written.
            for (std::size_t from = 0; from <= value.size();) {
                const std::size_t to = std::min(value.find_first_of(" \t\n", from), value.size());
                const std::string_view name = value.substr(from, to - from);
                if (name == "mermaid" || name == "language-mermaid") return true;
                from = to + 1;
            }
        }
    }
    return false;
}

bool containsMath(std::string_view source) {
    return source.find("$$") != std::string_view::npos ||
           source.find("\\(") != std::string_view::npos ||
           source.find("\\[") != std::string_view::npos;
}

std::string buildPreviewPage(std::string_view title, std::string_view body,
                             const platform::ResourceBundle &bundle, PageFeatures features,
                             LTQLParsedHTML::ParsedHTML *bodyParse) {
    const CustomStyleCSS primary = customStyleCSS(bundle);
    const std::string base = baseStyleCSS(bundle);

    const bool dark = isDarkAppearance();
    const std::string nonce = new_script_nonce();

    std::string head_extras;
    if (features.needsHighlighting) {
        if (auto theme = extensionResourceURL(page_syntax_theme(dark, bundle), "min.css", bundle)) {
            head_extras += "<link rel=\"stylesheet\" href=\"" + *theme + "\">";
        }
    }
    if (features.needsMath) {
        head_extras += inline_script(nonce, kMathJaxConfiguration);
        if (auto mathjax = extensionResourceURL("mathjax-tex-svg", "js", bundle)) {
            head_extras += script_file(nonce, *mathjax, true);
        }
    }

    std::string body_scripts;
    if (features.needsHighlighting) {
        if (auto highlighter = extensionResourceURL("highlight.min", "js", bundle)) {
            body_scripts += script_file(nonce, *highlighter);
        }
    }
    if (features.needsMermaid) {
        if (auto mermaid = extensionResourceURL("mermaid.min", "js", bundle)) {
            body_scripts += script_file(nonce, *mermaid);
        }
    }
    if (features.needsHighlighting || features.needsMermaid) {
        body_scripts += inline_script(nonce, kStartupScript);
    }

    std::string classes = styleBodyClasses() + " critic";
    if (dark) classes += " inverted";

    // One buffer for the whole page: the guard writes the body straight
    // into it (a body written from its parse grows by an eighth at most).
    std::string page;
    page.reserve(body.size() + body.size() / 8 + primary.css.size() + base.size() +
                 kCriticStyle.size() + kContainmentStyle.size() + head_extras.size() +
                 body_scripts.size() + 1024);
    page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n  ";
    page += content_security_policy_element(nonce);
    page += "\n  <meta charset=\"utf-8\">\n"
            "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
            "  <title>";
    page += LTQLHTML::escape(title);
    page += "</title>\n  <style id=\"primaryCSS\">";
    page += inside_style_element(primary.css);
    page += "</style>\n  <style id=\"ltbase\">";
    page += inside_style_element(base);
    page += "</style>\n  <style id=\"ltcriticstyle\">";
    page += kCriticStyle;
    page += "</style>\n  <style id=\"ltcontain\">";
    page += kContainmentStyle;
    page += "</style>\n  \n  ";
    page += head_extras;
    page += "\n</head>\n<body class=\"";
    page += classes;
    page += "\">\n  ";
    if (primary.warning) {
        page += "<div class=\"ltql-style-warning\" role=\"status\">";
        page += LTQLHTML::escape(*primary.warning);
        page += "</div>";
    }
    page += "\n  <div id=\"wrapper\">\n    ";
    LTQLDocumentGuard::appendGuardedHTML(page, body, bodyParse);
    page += "\n  </div>\n  ";
    page += body_scripts;
    page += "\n</body>\n</html>";
    return page;
}
