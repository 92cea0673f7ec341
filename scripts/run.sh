#!/bin/sh
# The main job: installs what the programs need, builds them (no tests),
# then renders examples/welcome.md (or the Markdown file, TextBundle or
# TextPack given) into the finished preview page and prints where it is and
# how to open it.
set -eu
cd "$(dirname "$0")/.."

./scripts/build.sh -DLUMETTA_BUILD_TESTS=OFF
input="${1:-examples/welcome.md}"
name=$(basename "$input")
output="$(pwd)/build/${name%.*}.html"
./build/tools/lumetta-preview "$input" -o "$output"
echo "Rendered $input to $output"
echo "Open it in a browser, for example: xdg-open 'file://$output'"
