#!/bin/sh
# The benchmark in one command: installs what it needs, builds a Release
# build into BUILD_DIR (default: build-bench), prepares the corpus there from
# Debian's packages and runs lumetta-bench, which prints the tables. Extra
# arguments go to lumetta-bench (for example --runs 3, --pathological-only
# for the set of inputs made to be slow, or --targets-only for the engine
# targets alone).
set -eu
cd "$(dirname "$0")/.."

BOOTSTRAP_EXTRA_PACKAGES="cmark-gfm libcmark-gfm-dev libcmark-gfm-extensions-dev libmd4c-dev libmd4c-html0-dev valgrind xvfb xauth" \
    ./scripts/bootstrap.sh

BUILD_DIR="${BUILD_DIR:-build-bench}"
JOBS="${JOBS:-$(nproc)}"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DLUMETTA_BUILD_TESTS=OFF \
    -DLUMETTA_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD_DIR" --parallel "$JOBS" --target lumetta-bench-programs >/dev/null

# The engine targets set each figure beside that of a base revision, built
# once from a worktree of it. f603f4f is the engine before the pass-table
# restructuring. BENCH_BASE=none leaves the base column out.
BENCH_BASE="${BENCH_BASE:-f603f4f}"
case " $* " in
*" --pathological-only "*|*" --help "*|*" -h "*) BENCH_BASE=none ;;
esac
if [ "$BENCH_BASE" != none ]; then
    base_commit="$(git rev-parse --verify "$BENCH_BASE^{commit}")"
    base_source="$BUILD_DIR-base-src"
    base_build="$BUILD_DIR-base"
    if [ -d "$base_source" ] &&
        [ "$(git -C "$base_source" rev-parse HEAD 2>/dev/null)" != "$base_commit" ]; then
        git worktree remove --force "$base_source"
    fi
    if [ ! -d "$base_source" ]; then
        git worktree prune
        git worktree add --quiet --detach "$base_source" "$base_commit"
    fi
    # Its build expects the npm folders, which git does not hold: the main
    # tree's serve. A lockfile the same as the main tree's takes its time, so
    # that the build does not take the install for an outdated one.
    for modules in resources/scripts/node_modules engine/emoji/node_modules \
        tests/*/node_modules tests/*/*/node_modules; do
        folder="${modules%/node_modules}"
        if [ -d "$modules" ] && [ -d "$base_source/$folder" ] &&
            [ ! -e "$base_source/$modules" ]; then
            ln -s "$PWD/$modules" "$base_source/$modules"
        fi
        if cmp -s "$folder/package-lock.json" "$base_source/$folder/package-lock.json"; then
            touch -r "$folder/package-lock.json" "$base_source/$folder/package-lock.json"
        fi
    done
    cmake -S "$base_source" -B "$base_build" -DCMAKE_BUILD_TYPE=Release \
        -DLUMETTA_BUILD_TESTS=OFF -DLUMETTA_BUILD_BENCH=ON >/dev/null
    # Its compiler warnings are old news: shown only when the build fails.
    if ! cmake --build "$base_build" --parallel "$JOBS" --target druvo lumetta-preview \
        >"$base_build/bench-build.log" 2>&1; then
        cat "$base_build/bench-build.log" >&2
        exit 1
    fi
    set -- --base-build "$base_build" "$@"
fi

# The corpus is made here from Debian's documentation packages; nothing of
# it is kept in the repository. The Node.js documentation is unpacked from
# its package file rather than installed: installing it would replace a
# Node.js that did not come from Debian.
corpus="$BUILD_DIR/corpus"
mkdir -p "$corpus"
packages="$BUILD_DIR/corpus-packages"
node_docs="$packages/usr/share/doc/nodejs/api"
if [ ! -d "$node_docs" ]; then
    rm -rf "$packages"
    mkdir -p "$packages"
    (cd "$packages" && apt-get download nodejs-doc >/dev/null)
    dpkg-deb -x "$packages"/nodejs-doc_*.deb "$packages"
fi
# Every page of the Node.js API documentation, in byte order (the C locale
# sorts the glob), a blank line between pages.
(
    LC_ALL=C
    export LC_ALL
    first=yes
    for page in "$node_docs"/*.md.gz; do
        [ "$first" = yes ] || echo
        first=no
        gzip -dc "$page"
    done
) >"$corpus/node-api.md"
# The small document: the first 100 KB of that text, cut after a whole line.
head -c 102400 "$corpus/node-api.md" | sed '$d' >"$corpus/doc-100k.md"
# And its first 150 KB, for the engine targets.
head -c 153600 "$corpus/node-api.md" | sed '$d' >"$corpus/doc-150k.md"
gzip -dc /usr/share/doc/cmark-gfm/spec.txt.gz >"$corpus/cmark-spec.md"
gzip -dc "$node_docs/documentation.md.gz" >"$corpus/readme.md"
"$BUILD_DIR/bench/lumetta-bench-features" "$corpus/features.md"

"$BUILD_DIR/bench/lumetta-bench" --build "$BUILD_DIR" --corpus "$corpus" "$@"
case " $* " in
*" --pathological-only "*|*" --targets-only "*|*" --help "*|*" -h "*) ;;
*)
    "$BUILD_DIR/bench/lumetta-bench-layout"
    # The preview window: start to the welcome page's finished load, on a
    # virtual display with software rendering (median of 5 runs).
    echo "7. lumetta-viewer, start to the page's finished load (examples/welcome.md)"
    echo
    times=""
    for run in 1 2 3 4 5; do
        line="$(LUMETTA_GROUP_CONTAINER="$BUILD_DIR/bench-viewer-group" \
            ./tests/window/under_xvfb.sh "$BUILD_DIR/tools/lumetta-viewer" --report-load-time \
            --screenshot "$BUILD_DIR/bench-viewer.png" examples/welcome.md 2>/dev/null |
            grep "page loaded after" || true)"
        times="$times ${line#page loaded after }"
    done
    median="$(printf '%s\n' $times | sed 's/ ms//' | grep -E '^[0-9]+$' | sort -n | sed -n 3p)"
    if [ -n "$median" ]; then
        echo "  ${median} ms (runs:${times})"
    else
        echo "  not measured: the viewer has no window back end or no virtual display"
    fi
    echo
    # The host woken by the preview: a wake URL from the start to the
    # answer, for a job without images (median of 11 runs). A wake never
    # loads the window toolkit.
    echo "8. lumetta-quick-look, a wake URL from start to answer (a job without images)"
    echo
    times=""
    for run in 1 2 3 4 5 6 7 8 9 10 11; do
        start="$(date +%s%N)"
        LUMETTA_GROUP_CONTAINER="$BUILD_DIR/bench-wake-group" "$BUILD_DIR/tools/lumetta-quick-look" \
            "lumettaquicklook://open?action=fetchImages&job=bench-$run" >/dev/null 2>&1 || true
        end="$(date +%s%N)"
        times="$times $(((end - start) / 100000))"
    done
    median="$(printf '%s\n' $times | sort -n | sed -n 6p)"
    echo "  $((median / 10)).$((median % 10)) ms (runs in tenths of a ms:${times})"
    echo
    # The large document in the preview: the headless road (--dump, which
    # lists every sidebar row) against the window on a virtual display, until
    # it is usable (page loaded, sidebar rows shown, a frame painted), and
    # the main-thread time of sidebar clicks, scrolls and window resizes.
    echo "9. lumetta-viewer on the large document (node-api.md)"
    echo
    times=""
    for run in 1 2 3; do
        start="$(date +%s%N)"
        LUMETTA_GROUP_CONTAINER="$BUILD_DIR/bench-viewer-group" "$BUILD_DIR/tools/lumetta-viewer" \
            --dump --page "$BUILD_DIR/bench-dump-page.html" "$corpus/node-api.md" >/dev/null 2>&1 || true
        end="$(date +%s%N)"
        times="$times $(((end - start) / 1000000))"
    done
    dump_ms="$(printf '%s\n' $times | sort -n | sed -n 2p)"
    echo "  --dump          ${dump_ms} ms (median of 3:${times} ms)"
    window="$(./tests/window/under_xvfb.sh "$BUILD_DIR/bench/lumetta-bench-window" \
        "$corpus/node-api.md" 2>/dev/null || true)"
    if [ -n "$window" ]; then
        printf '%s\n' "$window"
        usable_ms="$(printf '%s\n' "$window" | awk '/window usable/ { print $3; exit }')"
        shown_ms="$(printf '%s\n' "$window" | sed -n 's/.*with its sidebar at \([0-9]*\) ms.*/\1/p')"
        if [ -n "$usable_ms" ] && [ -n "$shown_ms" ] && [ "$dump_ms" -gt 0 ]; then
            awk -v u="$usable_ms" -v s="$shown_ms" -v d="$dump_ms" 'BEGIN {
                printf "  usable / --dump: %.2fx (target: at most 1.5x); window shown with its sidebar / --dump: %.2fx\n", u / d, s / d
            }'
        fi
        echo "  (targets: a sidebar click or a window resize under 20 ms of main-thread time)"
    else
        echo "  window not measured: no window back end or no virtual display"
    fi
    echo
    ;;
esac
