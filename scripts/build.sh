#!/bin/sh
# Installs what is missing, then configures and builds into BUILD_DIR
# (default: build). Extra arguments go to CMake's configure step.
set -eu
cd "$(dirname "$0")/.."

./scripts/bootstrap.sh
BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" "$@" >/dev/null
cmake --build "$BUILD_DIR" --parallel "$(nproc)"
