#!/usr/bin/env bash
# Download benchmark: the updater's downloader against curl, wget and aria2c
# on a local nginx, with the HTTP and disk ceilings. Installs what it needs
# (Debian 12, as root), builds the bench program, runs, prints the tables and
# writes bench-results.json. Options go to run_bench.py (--help).
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-packages.sh cmake make g++ qtbase5-dev qtbase5-dev-tools libssl-dev nginx-light curl wget aria2 \
    valgrind python3 time

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DUPDATER_BUILD_TESTS=OFF > /dev/null
cmake --build build-bench -j"$(nproc)" --target benchdownload benchupdate
exec python3 bench/run_bench.py --bench-program build-bench/bench/benchdownload "$@"
