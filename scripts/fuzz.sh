#!/bin/sh
# Builds the libFuzzer targets (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time on a scratch
# copy of its seed inputs in fuzz/corpus/<target>.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET]     (default 20)
#
# BUILD_DIR (default build-fuzz) is the build folder; FUZZ_JOBS (default: the
# number of cores) bounds the compile jobs and the targets run at once;
# FUZZ_ARGS adds libFuzzer flags (e.g. "-max_len=16384") to every run.
# Inputs that crash, leak, time out or break a target's checks are kept in
# BUILD_DIR/findings/<target>/; the script then exits non-zero and prints how
# to reproduce each one. The committed seeds are never written to.
set -eu
cd "$(dirname "$0")/.."

SECONDS_PER_TARGET="${1:-20}"
BUILD_DIR="${BUILD_DIR:-build-fuzz}"
JOBS="${FUZZ_JOBS:-$(nproc)}"
TARGETS="markdown_to_html front_matter toc_extraction document_guard zip_reader metadata pandoc_json"

BOOTSTRAP_EXTRA_PACKAGES="clang libclang-rt-14-dev" ./scripts/bootstrap.sh
CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -DLUMETTA_FUZZ=ON -DLUMETTA_BUILD_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" --target fuzz_targets --parallel "$JOBS"

BUILD_DIR="$(cd "$BUILD_DIR" && pwd)"
RUN_DIR="$BUILD_DIR/fuzz-run"
FINDINGS="$BUILD_DIR/findings"
rm -rf "$RUN_DIR" "$FINDINGS"
mkdir -p "$RUN_DIR" "$FINDINGS"

export ASAN_OPTIONS="detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

# One target: a fresh copy of its seeds as the working corpus, and a private
# TMPDIR so that whatever a crashed run leaves behind stays in the build.
run_target() {
    target="$1"
    corpus="$RUN_DIR/$target/corpus"
    mkdir -p "$corpus" "$RUN_DIR/$target/tmp" "$FINDINGS/$target"
    cp -R "fuzz/corpus/$target/." "$corpus/"
    # FUZZ_ARGS is split into words on purpose.
    # shellcheck disable=SC2086
    TMPDIR="$RUN_DIR/$target/tmp" "$BUILD_DIR/fuzz/fuzz_$target" \
        -max_total_time="$SECONDS_PER_TARGET" -timeout=20 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$FINDINGS/$target/" ${FUZZ_ARGS:-} "$corpus" \
        >"$RUN_DIR/$target.log" 2>&1
}

# Runs the targets, at most JOBS at a time; each records its exit status.
pending=""
running=0
for target in $TARGETS; do
    (
        status=0
        run_target "$target" || status=$?
        echo "$status" >"$RUN_DIR/$target.status"
    ) &
    pending="$pending $!"
    running=$((running + 1))
    if [ "$running" -ge "$JOBS" ]; then
        # POSIX sh cannot wait for any one job: wait for the oldest.
        oldest="${pending# }"
        oldest="${oldest%% *}"
        wait "$oldest"
        pending="${pending# }"
        pending="${pending#"$oldest"}"
        running=$((running - 1))
    fi
done
wait

passed=0
failed=0
for target in $TARGETS; do
    log="$RUN_DIR/$target.log"
    status="$(cat "$RUN_DIR/$target.status" 2>/dev/null || echo 1)"
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
    speed="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)"
    findings="$(find "$FINDINGS/$target" -type f | sort)"
    if [ "$status" -eq 0 ] && [ -z "$findings" ]; then
        echo "fuzz: $target: ${runs:-?} runs, ${speed:-?} exec/s, no findings"
        passed=$((passed + 1))
        continue
    fi
    failed=$((failed + 1))
    echo "fuzz: $target: FINDING (exit status $status) after ${runs:-?} runs; log: $log"
    # The sanitizer's report, without libFuzzer's mutation chatter.
    grep -v '^#[0-9]' "$log" | tail -n 60
    for finding in $findings; do
        echo "fuzz: reproduce with: $BUILD_DIR/fuzz/fuzz_$target $finding"
    done
done

rm -rf "$RUN_DIR"/*/tmp
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
