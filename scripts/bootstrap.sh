#!/bin/sh
# Installs the system packages the build and the tests need (Debian 12).
# Idempotent: packages already present are not installed again.
set -eu

PACKAGES="cmake g++ make pkg-config libgtest-dev \
libcmark-gfm-dev libcmark-gfm-extensions-dev libyaml-dev \
libpcre2-dev libicu-dev nlohmann-json3-dev"

missing=""
for package in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done

if [ -z "$missing" ]; then
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi

echo "bootstrap: installing$missing" >&2
$SUDO apt-get update
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
