#!/bin/sh
# Renders documents with lumetta-preview and loads the pages in headless
# Chromium, under the policy the page carries:
#  - the welcome example: no script errors and nothing blocked, code
#    highlighted, math and the diagram drawn, the embedded image decoded;
#  - the fences-and-scripts fixture: each fence highlighted by its language
#    (none for plain text or a language the highlighter lacks), a small
#    diagram at its own size, and the document's text shown while its
#    scripts, event handlers, javascript: URLs and local pages in frames do not run;
#  - the fixture with diagrams switched off: the diagram stays code;
#  - the math fixture (next to the fixture): commands from MathJax's
#    extensions drawn with no script loaded for them, and only the broken
#    formulas failing.
# Leaves a screenshot of each page next to it.
#
# Usage: check_preview_in_chromium.sh LUMETTA_PREVIEW LUMETTA_DEFAULTS
#                                     EXAMPLE.md FIXTURE.md OUTPUT_FOLDER
set -eu

preview=$1
defaults=$2
example=$3
fixture=$4
out=$5
. "$(dirname "$0")/headless_chromium.sh"
mkdir -p "$out"


# Runs first, right after the page's policy: records script errors and
# everything the policy blocks.
HEAD_PROBE='window.probeErrors = []; window.probeBlocked = [];
window.addEventListener("error", function (e) { window.probeErrors.push(String(e.message)); });
document.addEventListener("securitypolicyviolation", function (e) { window.probeBlocked.push(e.violatedDirective + " " + (e.blockedURI || "inline")); });'

# Runs last: follows the script link, then reports what the page shows once
# it has settled.
TAIL_PROBE='var link = document.getElementById("script-link");
if (link) { link.click(); }
setTimeout(function () {
  var report = [];
  var add = function (key, value) { report.push(key + "=" + value); };
  var code = function (lang) { return document.querySelector("pre[lang=\"" + lang + "\"] > code"); };
  var highlighting = function (block) {
    if (!block) { return "absent"; }
    if (!block.classList.contains("hljs") && !block.children.length) { return "plain"; }
    var languages = block.className.match(/language-[\w-]+/g) || ["language-unknown"];
    return languages[languages.length - 1].slice("language-".length);
  };
  add("errors", window.probeErrors.length);
  add("blocked", window.probeBlocked.length);
  add("highlighted", document.querySelectorAll("pre code.hljs").length);
  add("math", document.querySelectorAll("mjx-container svg").length);
  var formulas = Array.prototype.slice.call(document.querySelectorAll("mjx-container"));
  add("math_drawn", formulas.filter(function (f) { return f.querySelector(":scope > svg"); }).length);
  add("math_failed", formulas.filter(function (f) { return f.querySelector("[data-mml-node=merror]"); }).length);
  add("math_raw", Array.prototype.filter.call(document.querySelectorAll("span.math"), function (s) { return !s.querySelector("mjx-container"); }).length);
  add("diagrams", document.querySelectorAll(".mermaid svg").length);
  add("images", Array.prototype.filter.call(document.images, function (i) { return i.complete && i.naturalWidth > 0; }).length);
  add("js", highlighting(code("js")));
  add("js_keywords", code("js") ? code("js").querySelectorAll(".hljs-keyword").length : 0);
  add("text", highlighting(code("text")));
  add("haskell", highlighting(code("haskell")));
  add("python", highlighting(code("{.python}")));
  add("unlabelled", highlighting(document.querySelector("pre:not([lang]) > code:not(.mermaid)")));
  var drawing = document.querySelector(".mermaid svg");
  if (drawing) {
    var own = parseFloat(drawing.style.maxWidth);
    var width = drawing.getBoundingClientRect().width;
    var room = document.getElementById("wrapper").getBoundingClientRect().width;
    add("diagram_size", Math.abs(width - own) < 2 && width < room ? "own" : width + "px of " + own + "px in " + room + "px");
  }
  var diagramCode = code("mermaid");
  if (diagramCode) {
    var lines = diagramCode.getBoundingClientRect().height / parseFloat(getComputedStyle(diagramCode).lineHeight);
    add("diagram_code", getComputedStyle(diagramCode).whiteSpace + "," + Math.round(lines) + "lines");
  }
  add("ran", ["data-script-ran", "data-handler-ran", "data-url-ran", "data-link-ran", "data-frame-ran"].filter(function (name) { return document.body.hasAttribute(name); }).join(",") || "none");
  add("prose", document.body.textContent.indexOf("The last paragraph after the scripts.") >= 0 ? "shown" : "missing");
  document.body.setAttribute("data-probe", report.join(";"));
  document.body.setAttribute("data-probe-blocked", window.probeBlocked.join(" | "));
}, 8000);'
export HEAD_PROBE TAIL_PROBE

# check NAME DOCUMENT: renders the document into NAME.html, loads it with the
# probe (whose scripts carry the page's nonce) and leaves the report in
# $result.
check() {
    page="$out/$1.html"
    probe="$out/$1-probe.html"
    "$preview" "$2" -o "$page"
    nonce=$(sed -n "s/.*script-src 'nonce-\([^']*\)'.*/\1/p" "$page" | head -n 1)
    [ -n "$nonce" ] || { echo "$1: the page carries no script nonce" >&2; exit 1; }
    NONCE=$nonce awk '
        { if ($0 ~ /^<\/body>$/) print "<script nonce=\"" ENVIRON["NONCE"] "\">" ENVIRON["TAIL_PROBE"] "</script>"
          print
          if (!seen && $0 ~ /<meta http-equiv="Content-Security-Policy"/) {
              print "<script nonce=\"" ENVIRON["NONCE"] "\">" ENVIRON["HEAD_PROBE"] "</script>"; seen = 1 } }' \
        "$page" > "$probe"
    dom=$(run_browser --dump-dom "file://$probe")
    result=$(printf '%s' "$dom" | sed -n 's/.*data-probe="\([^"]*\)".*/\1/p' | head -n 1)
    blocked=$(printf '%s' "$dom" | sed -n 's/.*data-probe-blocked="\([^"]*\)".*/\1/p' | head -n 1)
    echo "$1: ${result:-no report}"
    [ -z "$blocked" ] || echo "$1 blocked: $blocked"
    run_browser --window-size=1000,2400 --screenshot="$out/$1.png" "file://$page" >/dev/null || true
    echo "screenshot: $out/$1.png"
    [ -n "$result" ] || { echo "$1: the page did not report back" >&2; exit 1; }
}

value() {
    printf '%s' "$result" | tr ';' '\n' | sed -n "s/^$1=//p"
}
status=0
expect() {  # PAGE KEY VALUE
    if [ "$(value "$2")" != "$3" ]; then
        echo "$1: $2 is '$(value "$2")', expected '$3'" >&2
        status=1
    fi
}
expect_some() {  # PAGE KEY
    if [ "$(value "$2")" -lt 1 ] 2>/dev/null; then
        echo "$1: nothing $2 on the page" >&2
        status=1
    fi
}

"$defaults" delete enableMermaid >/dev/null 2>&1 || true

check welcome "$example"
expect welcome errors 0
expect welcome blocked 0
for feature in highlighted math diagrams images; do expect_some welcome "$feature"; done
expect welcome diagram_size own

# The fixture's frame shows a local page with a script, next to the page.
cp "$(dirname "$fixture")/frame_with_script.html" "$out/"
check fences "$fixture"
expect fences errors 0
expect fences ran none
expect fences prose shown
expect_some fences blocked
expect fences js javascript
expect_some fences js_keywords
expect fences text plain
expect fences haskell plain
expect fences python python
[ "$(value unlabelled)" != plain ] || { echo "fences: the unlabelled fence was not highlighted" >&2; status=1; }
expect fences diagram_size own

"$defaults" write enableMermaid -bool false
check fences-without-diagrams "$fixture"
"$defaults" delete enableMermaid
expect fences-without-diagrams errors 0
expect fences-without-diagrams diagrams 0
expect fences-without-diagrams diagram_code pre,2lines
expect fences-without-diagrams js javascript

check math "$(dirname "$fixture")/math_commands.md"
expect math errors 0
expect math blocked 0
expect math math_drawn 10
expect math math_failed 2  # the unknown extension and the missing argument
expect math math_raw 1  # the unbalanced brace: MathJax finds no formula there
exit $status
