#!/bin/sh
# Renders the welcome example with lumetta-preview and loads the page in
# headless Chromium: no script errors, code highlighted, math and the diagram
# drawn, the embedded image decoded. Leaves a screenshot next to the page.
#
# Usage: check_preview_in_chromium.sh LUMETTA_PREVIEW EXAMPLE.md OUTPUT_FOLDER
set -eu

preview=$1
example=$2
out=$3
browser=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$browser" ]; then
    echo "chromium is not installed (scripts/bootstrap.sh installs it)" >&2
    exit 1
fi

mkdir -p "$out"
page="$out/welcome.html"
probe="$out/welcome-probe.html"
"$preview" "$example" -o "$page"

# The probe page is the rendered page with two scripts added: one that
# records script errors before anything else runs, and one that reports
# what was drawn once the page has settled.
sed -e 's|<head>|<head><script>window.probeErrors = []; window.addEventListener("error", function (e) { window.probeErrors.push(String(e.message)); });</script>|' \
    -e 's|</body>|<script>setTimeout(function () { var images = Array.prototype.filter.call(document.images, function (i) { return i.complete \&\& i.naturalWidth > 0; }); document.body.setAttribute("data-probe", "errors=" + window.probeErrors.length + ";highlighted=" + document.querySelectorAll("pre code.hljs").length + ";math=" + document.querySelectorAll("mjx-container svg").length + ";diagrams=" + document.querySelectorAll(".mermaid svg").length + ";images=" + images.length); }, 8000);</script></body>|' \
    "$page" > "$probe"

profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
run_browser() {
    timeout 120 "$browser" --headless --no-sandbox --disable-gpu --no-first-run \
        --disable-background-networking --disable-component-update --disable-sync \
        --disable-default-apps --allow-file-access-from-files \
        --user-data-dir="$profile" --virtual-time-budget=30000 "$@" 2>/dev/null
}

dom=$(run_browser --dump-dom "file://$probe")
result=$(printf '%s' "$dom" | sed -n 's/.*data-probe="\([^"]*\)".*/\1/p' | head -n 1)
echo "probe: ${result:-none}"
run_browser --window-size=1000,2400 --screenshot="$out/welcome.png" "file://$page" >/dev/null || true
echo "screenshot: $out/welcome.png"

value() {
    printf '%s' "$result" | tr ';' '\n' | sed -n "s/^$1=//p"
}
status=0
[ -n "$result" ] || { echo "the page did not report back" >&2; exit 1; }
[ "$(value errors)" = 0 ] || { echo "script errors on the page" >&2; status=1; }
for feature in highlighted math diagrams images; do
    if [ "$(value "$feature")" -lt 1 ] 2>/dev/null; then
        echo "nothing $feature on the page" >&2
        status=1
    fi
done
exit $status
