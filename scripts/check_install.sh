#!/bin/bash
# Proves that `cmake --install` gives a working installation that outlives
# the build: installs BUILD_DIR (default build, already built) under a new
# prefix whose path holds a space, moves the build folder away, and then
# runs the installed programs and renders examples/welcome.md with the
# installed lumetta-preview. Fails when a program is missing or cannot load
# its libraries, when the page refers to the build folder, when it links a
# file that does not exist, or when its style sheets or scripts were not
# found. The build folder is put back when the script ends, however it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

BUILD_DIR="$(cd "${BUILD_DIR:-build}" && pwd)"
moved="$BUILD_DIR.moved-by-check-install"
if [ -e "$moved" ]; then
    echo "check_install: $moved exists (left by an interrupted run?); move it back first" >&2
    exit 1
fi
scratch="$(mktemp -d)"
prefix="$scratch/install prefix"

restore() {
    if [ -d "$moved" ] && [ ! -e "$BUILD_DIR" ]; then mv "$moved" "$BUILD_DIR"; fi
    rm -rf "$scratch"
}
trap restore EXIT
trap 'exit 130' INT TERM HUP

failures=0
fail() {
    echo "check_install: $*" >&2
    failures=$((failures + 1))
}

cmake --install "$BUILD_DIR" --prefix "$prefix" >/dev/null

for program in druvo lumetta-preview lumetta-defaults lumetta-quick-look lumetta-viewer; do
    [ -x "$prefix/bin/$program" ] || fail "$program is not installed in $prefix/bin"
done
for path in "$prefix/bin"/*; do
    program="$(basename "$path")"
    # Output is read whole: grep -q ending a pipe early would fail it.
    libraries="$(ldd "$path")" || fail "ldd cannot read $program"
    if grep -q "not found" <<<"$libraries"; then fail "$program needs a library that is not found"; fi
    dynamic="$(readelf -d "$path")" || fail "readelf cannot read $program"
    if grep -qE "RPATH|RUNPATH" <<<"$dynamic"; then fail "$program keeps a library search path"; fi
done
[ -d "$prefix/share/lumetta-quick-look/styles" ] || fail "the style sheets are not installed"
[ -f "$prefix/share/applications/lumetta-viewer.desktop" ] || fail "the viewer's desktop file is not installed"
[ -f "$prefix/share/mime/packages/lumetta-quick-look.xml" ] || fail "the TextBundle and TextPack types are not installed"

mv "$BUILD_DIR" "$moved"

# The installed programs run with settings of their own, from a folder that
# is neither the build nor the source tree.
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" \
       XDG_DATA_HOME="$scratch/home/.local/share" LUMETTA_GROUP_CONTAINER="$scratch/group"
unset LUMETTA_RESOURCES LUMETTA_QUICK_LOOK
mkdir -p "$HOME"
cd "$scratch"

converted="$(printf '# Installed\n' | "$prefix/bin/druvo")" || true
[[ "$converted" == *"<h1"* ]] || fail "the installed druvo does not convert"

viewer_page="$scratch/viewer.html"
if "$prefix/bin/lumetta-viewer" --dump "$root/examples/welcome.md" --page "$viewer_page" >/dev/null; then
    if grep -qF "$BUILD_DIR/" "$viewer_page"; then fail "the viewer's page refers to the build folder"; fi
else
    fail "the installed lumetta-viewer cannot show examples/welcome.md"
fi

page="$scratch/welcome.html"
"$prefix/bin/lumetta-preview" "$root/examples/welcome.md" -o "$page" ||
    fail "the installed lumetta-preview cannot render examples/welcome.md"
if [ -f "$page" ]; then
    if grep -qF "$BUILD_DIR/" "$page"; then fail "the page refers to the build folder $BUILD_DIR"; fi
    if grep -qF '#wrapper { padding: 20px; font-family' "$page"; then
        fail "the page has no built-in style sheet (the installed styles were not found)"
    fi
    # Every file URL the page links must name an existing installed file.
    linked=0
    while IFS= read -r url; do
        encoded="${url#file://}"
        path="$(printf '%b' "${encoded//%/\\x}")"
        case "$path" in
            "$prefix/share/lumetta-quick-look/"*) ;;
            *) fail "the page links a file outside the installation: $url" ;;
        esac
        [ -f "$path" ] || fail "the page links a missing file: $url"
        linked=$((linked + 1))
    done < <(grep -oE '(src|href)="file://[^"]*"' "$page" | sed -E 's/^(src|href)="//; s/"$//')
    # The welcome page has code, math and a diagram: all its scripts load.
    for script in highlight.min.js mathjax-tex-svg.js mermaid.min.js; do
        grep -qE "src=\"file://[^\"]*/${script//./\\.}\"" "$page" || fail "the page does not load $script"
    done
    [ "$linked" -gt 3 ] || fail "the page links $linked files, not its scripts and highlighter theme"
fi

if [ "$failures" -ne 0 ]; then
    echo "check_install: $failures problem(s) with the installation" >&2
    exit 1
fi
echo "check_install: the installation under a new prefix works without the build folder"
