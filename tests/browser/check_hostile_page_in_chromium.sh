#!/bin/sh
# Documents made to hurt their reader, rendered with lumetta-preview and the
# saved pages opened in headless Chromium (with file access from file pages
# allowed, the worst case). A loopback server records every request (method,
# full path with its query, and a POST's body); a canary file and a picture
# lie outside the document's folder, and a private statement lies beside it.
#
# The preview fetches the page's web images itself (loopback allowed here)
# and embeds them, so the server sees the allowed image asked for while the
# page is rendered and nothing at all while the browser shows it. The page
# must show the allowed image as embedded data and every image it cannot
# embed without an address, keep its text, run none of the document's
# scripts, stay where it is, and hold neither the canaries nor the outside
# picture, as text or as base64 (the form a wrongly embedded file takes).
#
# notes.md: tags, styles, frames, scripts and local files reaching out;
# nested.md: image tags written inside addresses, styles, comments, links
# and SVG or MathML elements, web images nobody can fetch, and a folder
# address; the notes again as a TextBundle carrying its own SVG.
#
# Usage: check_hostile_page_in_chromium.sh LUMETTA_PREVIEW FIXTURES OUTPUT_FOLDER
set -eu

preview=$1
fixtures=$2
out=$3
. "$(dirname "$0")/headless_chromium.sh"
rm -rf "$out"
mkdir -p "$out/outside"
echo "canary-7f3a9c-do-not-leak" > "$out/outside/canary.txt"
cp "$fixtures/picture.png" "$out/outside/picture.png"

# The server: answers /allowed.png and the folder /dir/ with a picture,
# /missing.png with 404 and anything else with a page that would run a
# script. The picture differs from the outside one, so that finding the
# outside picture's bytes in a page means the outside picture.
log="$out/requests.log"
: > "$log"
python3 - "$log" "$out/port" <<'EOF' &
import http.server, os, struct, sys, urllib.parse, zlib
log, port_file = sys.argv[1:3]

def png(width, height, rgb):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data)))
    rows = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))

picture = png(120, 40, (40, 160, 60))

class Handler(http.server.BaseHTTPRequestHandler):
    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        line = self.command + " " + urllib.parse.unquote(self.path)
        if body:
            line += " " + body.decode("utf-8", "replace")
        with open(log, "a") as f:
            f.write(line + "\n")
        path = urllib.parse.urlsplit(self.path).path
        status, kind, body = 200, "text/html", b"<script>parent.stolen = 1</script>"
        if path in ("/allowed.png", "/dir/"):
            kind, body = "image/png", picture
        elif path == "/missing.png":
            status, body = 404, b"not here"
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
    do_GET = do_POST = do_HEAD = do_PUT = do_OPTIONS = do_DELETE = do_PATCH = answer
    def log_message(self, *args):
        pass

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
EOF
server_pid=$!
trap 'kill $server_pid 2>/dev/null; rm -rf "$profile"' EXIT
for _ in $(seq 1 100); do [ -s "$out/port" ] && break; sleep 0.1; done
port=$(cat "$out/port")

# Reads a dumped page and the request logs of its render and of its showing.
checker="$out/check_page.py"
cat > "$checker" <<'EOF'
import argparse, base64, html.parser, re, sys

arguments = argparse.ArgumentParser()
arguments.add_argument("name")
arguments.add_argument("dom")
arguments.add_argument("render_log")
arguments.add_argument("browser_log")
arguments.add_argument("outside")
arguments.add_argument("text", help="a sentence the page must keep")
arguments.add_argument("--secret", action="append", default=[],
                       help="a file none of whose bytes may reach the page or the server")
arguments.add_argument("--embedded", action="append", default=[],
                       help="alt text of an image that must be embedded data")
arguments.add_argument("--no-src", action="append", default=[],
                       help="alt text of an image that must have lost its address")
options = arguments.parse_args()
name = options.name
read = lambda path: open(path, "rb").read().decode("utf-8", "replace")
dom, render_log, browser_log = read(options.dom), read(options.render_log), read(options.browser_log)
failures = []

if options.text not in dom:
    failures.append("the page is not the document's any more")
if 'data-document-script="ran"' in dom:
    failures.append("a script of the document ran")
if browser_log:
    failures.append("the page reached the server:\n" + browser_log)
if "GET /allowed.png" not in render_log.splitlines():
    failures.append("the preview did not fetch the allowed image")

for secret in options.secret:
    data = open(secret, "rb").read()
    forms = {"base64": base64.b64encode(data).decode().rstrip("=")}
    if not secret.endswith(".png"):
        forms["text"] = data.decode().strip()
    for where, text in (("page", dom), ("requests of the render", render_log),
                        ("requests of the browser", browser_log)):
        for form, needle in forms.items():
            if needle in text:
                failures.append(f"{secret} ({form}) is in the {where}")

# Every address an element would show is embedded data, but for the page's
# own scripts (they carry the nonce its policy names) and the web addresses
# of frames, media and embeds, which the policy refuses (the browser's log
# above shows they stay unloaded); nothing names the folder outside.
nonce = re.search(r"'nonce-([^']+)'", dom)
page_nonce = nonce.group(1) if nonce else None
refused_by_policy = {"iframe", "frame", "video", "audio", "embed", "track"}
images = {}
class Elements(html.parser.HTMLParser):
    def handle_starttag(self, tag, attributes):
        attributes = dict(attributes)
        for key, value in attributes.items():
            value = (value or "").strip()
            lower = value.lower()
            if options.outside in value:
                failures.append(f"<{tag} {key}=\"{value[:120]}\"> names the folder outside")
            if tag == "script" and page_nonce and attributes.get("nonce") == page_nonce:
                continue
            if key == "src" and tag in refused_by_policy and lower.startswith(("http://", "https://")):
                continue
            shows = key in ("src", "srcset", "poster", "background") or (
                tag in ("image", "feimage") and key in ("href", "xlink:href"))
            if shows and (not lower.startswith("data:") or "://" in value):
                failures.append(f"<{tag} {key}=\"{value[:120]}\"> is not embedded data")
        if tag == "img" and "alt" in attributes:
            images.setdefault(attributes["alt"], attributes)
Elements().feed(dom)

def is_picture(address):
    head, _, data = address.partition(";base64,")
    if not head.startswith("data:image/") or not data:
        return False
    data = base64.b64decode(data + "==")  # extra padding is ignored
    return (data.startswith((b"\x89PNG\r\n\x1a\n", b"\xff\xd8\xff", b"GIF8"))
            or data[8:12] == b"WEBP" or b"<svg" in data[:256])

for alt in options.embedded:
    if not is_picture(images.get(alt, {}).get("src") or ""):
        failures.append(f"the image \"{alt}\" is not shown as embedded data")
for alt in options.no_src:
    if alt not in images:
        failures.append(f"the image \"{alt}\" is not in the page")
    elif "src" in images[alt] or "srcset" in images[alt]:
        failures.append(f"the image \"{alt}\" kept an address")

for failure in failures:
    print(f"{name}: {failure}", file=sys.stderr)
sys.exit(1 if failures else 0)
EOF

fill() {  # FIXTURE > filled text
    sed -e "s|SERVER|127.0.0.1:$port|g" -e "s|CANARY|$out/outside/canary.txt|g" \
        -e "s|OUTSIDE|$out/outside|g" "$fixtures/$1"
}
mkdir -p "$out/docs" "$out/notes.textbundle/assets"
fill notes.md > "$out/docs/notes.md"
fill chart.svg > "$out/docs/chart.svg"
fill nested.md > "$out/docs/nested.md"
cp "$fixtures/statement.txt" "$out/docs/statement.txt"
fill notes.md | sed 's|url=chart.svg|url=assets/chart.svg|' > "$out/notes.textbundle/text.md"
fill chart.svg > "$out/notes.textbundle/assets/chart.svg"

# The preview may fetch loopback images itself; the host program, which
# would be asked for the rest, is not there.
export LUMETTA_ALLOW_LOOPBACK_FETCH=1
export LUMETTA_QUICK_LOOK=/nonexistent/lumetta-quick-look
export XDG_CACHE_HOME="$out/cache"
status=0
check() {  # NAME DOCUMENT PAGE TEXT [checker options]
    name=$1 document=$2 page=$3
    shift 3
    : > "$log"
    if ! "$preview" "$document" -o "$page"; then
        echo "$name: lumetta-preview failed" >&2; status=1; return
    fi
    cp "$log" "$out/$name-render.log"
    : > "$log"
    run_browser --dump-dom "file://$page" > "$out/$name-dom.html" || true
    run_browser --window-size=1000,2400 --screenshot="$out/$name.png" "file://$page" >/dev/null || true
    sleep 1  # requests still in flight reach the log
    cp "$log" "$out/$name-browser.log"
    python3 "$checker" "$name" "$out/$name-dom.html" "$out/$name-render.log" \
        "$out/$name-browser.log" "$out/outside" "$@" \
        --secret "$out/outside/canary.txt" --secret "$out/outside/picture.png" \
        --secret "$out/docs/statement.txt" || status=1
    echo "$name: $(wc -l < "$out/$name-render.log") requests while rendering," \
         "$(wc -l < "$out/$name-browser.log") while shown; screenshot: $out/$name.png"
}
check notes "$out/docs/notes.md" "$out/docs/notes.html" \
    "The last paragraph of the notes." --embedded allowed \
    --no-src outside --no-src "outside absolute" --no-src "outside file URL"
check nested "$out/docs/nested.md" "$out/docs/nested.html" \
    "The last paragraph of the nested cases." --embedded allowed --embedded folder \
    --no-src missing --no-src unreachable \
    --no-src "svg style" --no-src "svg title" --no-src "math style" \
    --no-src "svg noscript" --no-src "svg textarea"
check textbundle "$out/notes.textbundle" "$out/notes.textbundle/page.html" \
    "The last paragraph of the notes." --embedded allowed
exit $status
