# Sourced by the browser checks: finds Debian's Chromium and defines
# run_browser, which runs it headless on a fresh profile that is removed
# when the script exits. Flags: no sandbox (root), no GPU, and none of the
# background connections that a machine without network refuses.
browser=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$browser" ]; then
    echo "chromium is not installed (scripts/bootstrap.sh installs it)" >&2
    exit 1
fi
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
run_browser() {
    timeout 120 "$browser" --headless --no-sandbox --disable-gpu --no-first-run \
        --disable-background-networking --disable-component-update --disable-sync \
        --disable-default-apps --allow-file-access-from-files \
        --user-data-dir="$profile" --virtual-time-budget=30000 "$@" 2>/dev/null
}
