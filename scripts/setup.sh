#!/bin/sh
# Installs, when missing, the Debian packages that building and testing qvsh need.
# Safe to run again: it only calls apt-get when a package is not installed yet.
set -e

PKGS="build-essential g++ cmake ninja-build make pkg-config python3 zip \
libgtest-dev libgmock-dev openssl \
liblua5.4-dev lua5.4 libsqlcipher-dev libssl-dev libmbedtls-dev libcurl4-openssl-dev zlib1g-dev \
libuv1-dev lua-luv-dev lua-socket lua-socket-dev lua-cjson-dev lua-filesystem-dev libphysfs-dev \
lua-penlight lua-argparse lua-inspect lua-dkjson lua-unit lua-messagepack lua-ansicolors \
lua-binaryheap lua-coxpcall lua-mediator sqlcipher \
tcpdump mawk"

missing=""
for p in $PKGS; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
        missing="$missing $p"
    fi
done

[ -z "$missing" ] && exit 0

echo "setup: installing:$missing"
SUDO=""
if [ "$(id -u)" != "0" ]; then
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q $missing
