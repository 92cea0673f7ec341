#!/bin/sh
# The dark appearance of the preview page:
#  - lumetta-preview's choice: --appearance over $LUMETTA_APPEARANCE, a bad
#    value a usage error, and with neither and no desktop session to ask, a
#    light page;
#  - a dark page of the welcome example in headless Chromium, which itself
#    reports a light desktop: the page and its highlighted code on dark
#    backgrounds with light text, the root element in the dark colour
#    scheme, and the dark form of the highlighter theme linked.
# Leaves a screenshot of the dark page next to it.
#
# Usage: check_dark_preview_in_chromium.sh LUMETTA_PREVIEW EXAMPLE.md OUTPUT_FOLDER
set -eu

preview=$1
example=$2
out=$3
. "$(dirname "$0")/headless_chromium.sh"
mkdir -p "$out"
status=0
fail() {
    echo "$*" >&2
    status=1
}

# appearance [ENV=VALUE...] -- [ARGUMENT...]: "dark" or "light", as the body
# classes of the page rendered with that environment and those arguments say.
appearance() {
    settings=""
    while [ "$1" != "--" ]; do settings="$settings $1"; shift; done
    shift
    # shellcheck disable=SC2086 # the settings are words on purpose
    classes=$(env -u LUMETTA_APPEARANCE -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR $settings \
        "$preview" "$@" "$example" | sed -n 's/.*<body class="\([^"]*\)".*/\1/p' | head -n 1)
    case " $classes " in
        *" inverted "*) echo dark ;;
        *) echo light ;;
    esac
}
[ "$(appearance --)" = light ] || fail "with nothing chosen and no desktop session the page is not light"
[ "$(appearance LUMETTA_APPEARANCE=dark --)" = dark ] || fail "LUMETTA_APPEARANCE=dark is not dark"
[ "$(appearance LUMETTA_APPEARANCE=dark -- --appearance light)" = light ] ||
    fail "--appearance light does not win over LUMETTA_APPEARANCE=dark"
[ "$(appearance LUMETTA_APPEARANCE=light -- --appearance dark)" = dark ] ||
    fail "--appearance dark does not win over LUMETTA_APPEARANCE=light"
code=0
message=$("$preview" --appearance dim "$example" 2>&1 >/dev/null) || code=$?
[ "$code" = 2 ] || fail "--appearance dim exits with $code, not 2 (a usage error)"
case "$message" in
    *"light or dark"*) ;;
    *) fail "--appearance dim says: $message" ;;
esac

page="$out/dark.html"
probe="$out/dark-probe.html"
"$preview" --appearance dark "$example" -o "$page"
grep -q 'href="[^"]*/github-dark\.min\.css"' "$page" || fail "the dark page does not link github-dark"

# Reports, once the page has settled, how light (0 to 1) the backgrounds and
# the code text are, and the root's colour scheme.
PROBE='setTimeout(function () {
  var lightness = function (colour) {
    var c = (colour.match(/[\d.]+/g) || []).map(Number);
    if (c.length < 3 || (c.length > 3 && c[3] === 0)) { return "none"; }
    return ((0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]) / 255).toFixed(2);
  };
  var block = document.querySelector("pre code.hljs");
  var style = function (element, property) { return element ? lightness(getComputedStyle(element)[property]) : "absent"; };
  document.body.setAttribute("data-probe", [
    "highlighted=" + document.querySelectorAll("pre code.hljs").length,
    "code_background=" + style(block, "backgroundColor"),
    "code_text=" + style(block, "color"),
    "page_background=" + style(document.body, "backgroundColor"),
    "root_scheme=" + getComputedStyle(document.documentElement).colorScheme,
    "browser_prefers_dark=" + window.matchMedia("(prefers-color-scheme: dark)").matches
  ].join(";"));
}, 8000);'
# The page's script nonce, when it carries a policy, so that the probe runs.
nonce=$(sed -n "s/.*script-src 'nonce-\([^']*\)'.*/\1/p" "$page" | head -n 1)
NONCE=$nonce PROBE=$PROBE awk '
    /^<\/body>$/ {
        attribute = ENVIRON["NONCE"] == "" ? "" : " nonce=\"" ENVIRON["NONCE"] "\""
        print "<script" attribute ">" ENVIRON["PROBE"] "</script>"
    }
    { print }' "$page" > "$probe"

dom=$(run_browser --dump-dom "file://$probe")
result=$(printf '%s' "$dom" | sed -n 's/.*data-probe="\([^"]*\)".*/\1/p' | head -n 1)
echo "dark: ${result:-no report}"
run_browser --window-size=1000,1400 --screenshot="$out/dark.png" "file://$page" >/dev/null || true
echo "screenshot: $out/dark.png"
[ -n "$result" ] || { echo "dark: the page did not report back" >&2; exit 1; }

value() {
    printf '%s' "$result" | tr ';' '\n' | sed -n "s/^$1=//p"
}
# below KEY LIMIT / above KEY LIMIT: the lightness is a number on that side.
below() { awk -v v="$(value "$1")" -v l="$2" 'BEGIN { exit !(v ~ /^[0-9.]+$/ && v + 0 < l) }'; }
above() { awk -v v="$(value "$1")" -v l="$2" 'BEGIN { exit !(v ~ /^[0-9.]+$/ && v + 0 > l) }'; }
[ "$(value highlighted)" -ge 1 ] 2>/dev/null || fail "dark: no highlighted code"
below code_background 0.3 || fail "dark: the code background is not dark ($(value code_background))"
above code_text 0.5 || fail "dark: the code text is not light ($(value code_text))"
below page_background 0.3 || fail "dark: the page background is not dark ($(value page_background))"
[ "$(value root_scheme)" = dark ] || fail "dark: the root's colour scheme is '$(value root_scheme)'"
exit $status
