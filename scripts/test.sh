#!/bin/sh
# Installs what the tests need, builds the programs, the tests and the
# benchmark programs (so that they keep building), and runs every test. With
# --sanitize the build goes to build-sanitize with AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -eu
cd "$(dirname "$0")/.."

export BOOTSTRAP_TESTS=yes
if [ "${1:-}" = "--sanitize" ]; then
    BUILD_DIR=build-sanitize ./scripts/build.sh -DCMAKE_BUILD_TYPE=Debug -DLUMETTA_SANITIZE=ON \
        -DLUMETTA_BUILD_TESTS=ON
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    ctest --test-dir build-sanitize --output-on-failure --parallel "$(nproc)"
else
    ./scripts/build.sh -DLUMETTA_BUILD_TESTS=ON -DLUMETTA_BUILD_BENCH=ON
    ctest --test-dir build --output-on-failure --parallel "$(nproc)"
fi
