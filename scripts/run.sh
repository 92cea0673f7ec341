#!/bin/sh
# The main job: builds everything, then renders examples/welcome.md (or the
# Markdown file given) to a standalone HTML page and prints where it is.
set -eu
cd "$(dirname "$0")/.."

./scripts/build.sh
input="${1:-examples/welcome.md}"
output="build/$(basename "${input%.*}").html"
./build/tools/druvo --standalone "$input" > "$output"
echo "Rendered $input to $(pwd)/$output"
