#!/usr/bin/env bash
# The main job, on a fresh Debian 12 machine as root: installs what it needs,
# builds the updater against a local nginx that serves a sample release
# (published and signed with updater-publish, the key compiled in), and
# updates a sample installation (with a fake terminal) from version 1.0.0 to
# 2.0.0. With a display you click through it yourself; without one (or with
# --headless) it runs under Xvfb, presses the buttons itself, saves a
# screenshot of every window and prints what changed.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-packages.sh cmake make g++ qtbase5-dev qtbase5-dev-tools libssl-dev nginx-light xvfb xdotool \
    x11-utils python3 fonts-wqy-microhei imagemagick

port=$(python3 -c 'import sys; sys.path.insert(0, "tests/support"); from updatertest import free_port; print(free_port())')
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DUPDATER_SERVER_HOST="127.0.0.1:${port}" \
      -DUPDATER_BUILD_TESTS=OFF -DUPDATER_BUILD_BENCH=OFF > /dev/null
cmake --build build-demo -j"$(nproc)" --target updater-publish

# A signing key of the demo's own; the updater is built with its public half.
rm -f build-demo/demo-release.pem
key=$(build-demo/updater-publish keygen --secret-key build-demo/demo-release.pem 2>/dev/null)
echo "release key: $key"
cmake -S . -B build-demo -DUPDATER_PUBLIC_KEY="$key" > /dev/null
cmake --build build-demo -j"$(nproc)" --target updater
g++ -O2 -o build-demo/zorode.exe tests/helpers/faketerminal.cpp
exec python3 tools/demo.py --binary build-demo/updater --faketerminal build-demo/zorode.exe --port "$port" \
    --publish build-demo/updater-publish --secret-key build-demo/demo-release.pem "$@"
