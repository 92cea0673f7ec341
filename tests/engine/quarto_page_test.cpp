// A Quarto page as such sites write them: front matter, executable cells
// with their option lines, callouts in both div forms, keyboard keys,
// attributes in Pandoc's form on headings, links and images, and an include
// of a file the site does not have. Each element is checked on its own.
#include <gtest/gtest.h>

#include <string>

#include "engine_test_support.h"

namespace {

using druvo::testing::convert;

// Converts one page in Quarto mode and searches the result twice: first for the HTML that each
// element must become, then for source syntax that must be gone. Searching for fragments keeps the
// checks independent of the markup around them. The raw string starts directly with `---`, since
// front matter counts only from the very first line. The include resolves against a temporary
// folder in which the test creates no file, which is what brings out the notice.
const char kPage[] = R"(---
title: "The command palette"
format: html
---

## Overview {#sec-overview}

Open the palette with {{< kbd Shift-Ctrl-P >}}, then type to filter.

::: callout-note
The palette lists every command, including those of extensions.
:::

::: {.callout-warning title="Careful"}
Some commands cannot be undone.
:::

```{python}
#| label: fig-prices
#| fig-alt: "Prices over time"
import matplotlib.pyplot as plt
plt.plot([1, 2, 3])
```

![Prices](prices.png){fig-alt="we entered \"Prices\" by hand" width=50%}

## Slide {background-color="black"}

Download the [data](prices.csv){download="prices.csv"}.

{{< include /docs/_footer.qmd >}}
)";

TEST(QuartoPage, EachElementAsTheSiteMeansIt) {
    druvo::testing::TempDir folder;
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_QUARTO);
    // `options` keeps only the pointer from `c_str()`, so this string must stay alive and
    // unchanged until `convert` returns.
    const std::string base = folder.path().string();
    options.base_directory = base.c_str();
    const std::string html = convert(kPage, options);

    // Several fragments stop early on purpose, so what follows them is not pinned. The second
    // heading gives only a key and a value in its braces, so its id `slide` comes from its text,
    // while the first heading's id comes from `#sec-overview`.
    const struct {
        const char *what;
        const char *element;
    } elements[] = {
        {"heading with its own id", "<h2 id=\"sec-overview\">Overview</h2>"},
        {"keys", "<p>Open the palette with <kbd>Shift-Ctrl-P</kbd>, then type to filter.</p>"},
        {"callout of the bare class form",
         "<div class=\"callout callout-note\">\n<div class=\"callout-title\">note</div>\n"
         "<div class=\"callout-content\">\n<blockquote>\n<p>The palette lists every command, "
         "including those of extensions.</p>"},
        {"callout of the brace form, with its title",
         "<div class=\"callout callout-warning\">\n<div class=\"callout-title\">Careful</div>"},
        {"cell as Python code, option lines as written",
         "<pre lang=\"python\"><code>#| label: fig-prices\n#| fig-alt: &quot;Prices over "
         "time&quot;\nimport matplotlib.pyplot as plt\n"},
        {"image with its alternative text decoded",
         "src=\"prices.png\" alt=\"we entered &quot;Prices&quot; by hand\""},
        {"heading with an attribute of pairs only",
         "<h2 background-color=\"black\" id=\"slide\">Slide</h2>"},
        {"link with an attribute of pairs only",
         "<p>Download the <a href=\"prices.csv\" download=\"prices.csv\">data</a>.</p>"},
        {"notice for the missing include",
         "<p><strong>Included file not found:</strong> <code>/docs/_footer.qmd</code></p>"},
    };
    // The whole page is printed with a failure, because a missing fragment alone does not show
    // what was written in its place.
    for (const auto &e : elements) {
        EXPECT_NE(html.find(e.element), std::string::npos) << e.what << "\n" << html;
    }
    // `data-druvo` is the start of the engine's own marks, such as the one on keyboard keys. The
    // last entry is a backslash before an escaped quote, which would appear if `\"` in the image's
    // attribute were copied without being decoded.
    for (const char *leftover : {"{{<", "{%", "{python}", ":::", "{background", "{download",
                                 "data-druvo", "\\&quot;"}) {
        EXPECT_EQ(html.find(leftover), std::string::npos) << leftover << "\n" << html;
    }
}

}  // namespace
