#!/bin/sh
# A document made to hurt its reader, rendered with lumetta-preview and the
# saved page opened in headless Chromium (with file access from file pages
# allowed, the worst case): a loopback server records every request, and a
# canary file lies outside the document's folder. The page must load its one
# allowed image and nothing else, keep its text, run none of the document's
# scripts, stay where it is, and hold no canary text. The same for a
# TextBundle carrying its own SVG.
#
# Usage: check_hostile_page_in_chromium.sh LUMETTA_PREVIEW FIXTURES OUTPUT_FOLDER
set -eu

preview=$1
fixtures=$2
out=$3
. "$(dirname "$0")/headless_chromium.sh"
rm -rf "$out"
mkdir -p "$out/outside"
canary=canary-7f3a9c-do-not-leak
echo "$canary" > "$out/outside/canary.txt"
cp "$fixtures/picture.png" "$out/outside/picture.png"

# The server: answers /allowed.png with the picture and anything else with a
# page that would run a script; writes each request line to the log.
log="$out/requests.log"
: > "$log"
python3 - "$fixtures/picture.png" "$log" "$out/port" <<'EOF' &
import http.server, sys
picture, log, port_file = sys.argv[1:4]
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(log, "a") as f:
            f.write(self.path + "\n")
        if self.path == "/allowed.png":
            body, kind = open(picture, "rb").read(), "image/png"
        else:
            body, kind = b"<script>parent.stolen = 1</script>", "text/html"
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    do_POST = do_GET
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
EOF
server_pid=$!
trap 'kill $server_pid 2>/dev/null; rm -rf "$profile"' EXIT
for _ in $(seq 1 100); do [ -s "$out/port" ] && break; sleep 0.1; done
port=$(cat "$out/port")

fill() {  # FIXTURE > filled text
    sed -e "s|SERVER|127.0.0.1:$port|g" -e "s|CANARY|$out/outside/canary.txt|g" \
        -e "s|OUTSIDE|$out/outside|g" "$fixtures/$1"
}
mkdir -p "$out/docs" "$out/notes.textbundle/assets"
fill notes.md > "$out/docs/notes.md"
fill chart.svg > "$out/docs/chart.svg"
fill notes.md | sed 's|url=chart.svg|url=assets/chart.svg|' > "$out/notes.textbundle/text.md"
fill chart.svg > "$out/notes.textbundle/assets/chart.svg"

# The host is not there to fetch loopback images: the page names them.
export LUMETTA_QUICK_LOOK=/nonexistent/lumetta-quick-look
status=0
check() {  # NAME DOCUMENT PAGE
    "$preview" "$2" -o "$3"
    : > "$log"
    dom=$(run_browser --dump-dom "file://$3")
    sleep 1  # requests still in flight reach the log
    run_browser --window-size=1000,2400 --screenshot="$out/$1.png" "file://$3" >/dev/null || true
    if printf '%s' "$dom" | grep -q "$canary"; then echo "$1: the canary is in the page" >&2; status=1; fi
    if ! printf '%s' "$dom" | grep -q "The last paragraph of the notes."; then
        echo "$1: the page is not the document's any more" >&2; status=1
    fi
    if printf '%s' "$dom" | grep -q 'data-document-script="ran"'; then echo "$1: a script of the document ran" >&2; status=1; fi
    if ! grep -qx "/allowed.png" "$log"; then echo "$1: the allowed image was not loaded" >&2; status=1; fi
    if grep -vx "/allowed.png" "$log" >&2; then echo "$1: the page reached the server (above)" >&2; status=1; fi
    echo "$1: $(wc -l < "$log") requests; screenshot: $out/$1.png"
}
check notes "$out/docs/notes.md" "$out/docs/notes.html"
check textbundle "$out/notes.textbundle" "$out/notes.textbundle/page.html"
exit $status
