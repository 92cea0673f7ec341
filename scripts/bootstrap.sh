#!/bin/sh
# Installs what building and running the programs needs (Debian 12): the
# system packages, the page scripts the preview loads and the emoji data the
# engine's table is generated from (npm packages pinned by the lockfiles in
# resources/scripts and engine/emoji).
# With BOOTSTRAP_TESTS=yes it adds what the tests need: GoogleTest, the
# browser and display the page and window tests run in, the programs the
# engine's output is checked with, the CommonMark examples and Pandoc
# (pinned in tests/engine/commonmark and tests/peers).
# Idempotent: packages already present are not installed again, and each
# npm folder is installed only when missing or older than its lockfile.
set -eu
cd "$(dirname "$0")/.."

PACKAGES="cmake g++ make pkg-config git curl patch \
libyaml-dev \
libpcre2-dev libicu-dev nlohmann-json3-dev libgumbo-dev \
libminizip-dev zlib1g-dev libstb-dev libwebp-dev libcurl4-openssl-dev \
libgtk-4-dev libwebkitgtk-6.0-dev libglib2.0-dev libglib2.0-bin python3-pygments shared-mime-info desktop-file-utils"
if [ "${BOOTSTRAP_TESTS:-no}" = yes ]; then
    PACKAGES="$PACKAGES libgtest-dev chromium xvfb xauth python3-pandocfilters \
python3-pyte chafa skylighting groff-base mandoc cmark-gfm bsdutils"
fi
# Callers add their own packages (the benchmark its corpus and the programs
# it compares with, the fuzz targets their compiler) through
# BOOTSTRAP_EXTRA_PACKAGES.
PACKAGES="$PACKAGES ${BOOTSTRAP_EXTRA_PACKAGES:-}"

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi

APT_UPDATED=no
apt_install() {
    echo "bootstrap: installing $*" >&2
    if [ "$APT_UPDATED" = no ]; then
        $SUDO apt-get update
        APT_UPDATED=yes
    fi
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "$@"
}

missing=""
for package in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done
if [ -n "$missing" ]; then
    # shellcheck disable=SC2086
    apt_install $missing
fi

# Node and npm may come from outside Debian (a newer build is often already
# installed): Debian's packages are taken only when npm is missing, so that
# they never replace it.
if ! command -v npm >/dev/null 2>&1; then
    apt_install nodejs npm
fi

# npm ci writes node_modules/.package-lock.json last, so it marks a
# finished install; a lockfile or manifest newer than it means a re-install.
# Only the packages' files are used, so their install scripts never run.
npm_install_pinned() {
    dir=$1
    what=$2
    installed="$dir/node_modules/.package-lock.json"
    if [ ! -f "$installed" ] || [ -n "$(find "$dir/package-lock.json" \
        "$dir/package.json" -newer "$installed" 2>/dev/null)" ]; then
        echo "bootstrap: installing $what (npm ci in $dir)" >&2
        (cd "$dir" && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error)
    fi
}
npm_install_pinned resources/scripts "the page scripts"
npm_install_pinned engine/emoji "the emoji data"
if [ "${BOOTSTRAP_TESTS:-no}" = yes ]; then
    npm_install_pinned tests/engine/commonmark "the CommonMark examples"
    npm_install_pinned tests/peers "Pandoc for the tests"
fi
