#!/bin/sh
# Builds and runs every test. With --sanitize the build goes to
# build-sanitize with AddressSanitizer and UndefinedBehaviorSanitizer.
set -eu
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--sanitize" ]; then
    BUILD_DIR=build-sanitize ./scripts/build.sh -DCMAKE_BUILD_TYPE=Debug -DLUMETTA_SANITIZE=ON
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    ctest --test-dir build-sanitize --output-on-failure --parallel "$(nproc)"
else
    ./scripts/build.sh
    ctest --test-dir build --output-on-failure --parallel "$(nproc)"
fi
