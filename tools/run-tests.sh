#!/usr/bin/env bash
# Installs what the build and the tests need (Debian 12, as root), builds the
# updater in build/ and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake make g++ qtbase5-dev qtbase5-dev-tools nginx-light xvfb xdotool x11-utils
          binutils-mingw-w64-x86-64 python3 fonts-wqy-microhei imagemagick)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing packages: ${missing[*]} (run as root to install them)" >&2
        exit 1
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
cd build
ctest --output-on-failure
