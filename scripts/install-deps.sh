#!/bin/sh
# Installs the Debian packages KORVANTE needs to build and test, when any is
# missing. As root it runs apt-get; otherwise it prints the line to run.
set -e
PACKAGES="build-essential cmake g++ make python3 libgtest-dev libgmock-dev libbenchmark-dev clang clang-format libclang-rt-14-dev direwolf python3-sgp4 pkg-config libmicrohttpd-dev chromium"
[ "$1" = "--runtime" ] && PACKAGES="build-essential cmake g++ make pkg-config libmicrohttpd-dev"
# Notifications to systemd; the manual pages are made with python3 and
# read back with man in the tests.
PACKAGES="$PACKAGES libsystemd-dev"
[ "$1" = "--runtime" ] && PACKAGES="$PACKAGES python3" || PACKAGES="$PACKAGES man-db"

missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" = 0 ]; then
    echo "Installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q $missing
else
    echo "These packages are missing:$missing" >&2
    echo "Install them as root with:" >&2
    echo "    apt-get install -y$missing" >&2
    exit 1
fi
