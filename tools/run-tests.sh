#!/usr/bin/env bash
# Installs what the build and the tests need (Debian 12, as root), builds the
# updater in build/ and runs every test; cross-builds it for Windows and runs
# the Windows suites under Wine; then builds everything again with
# AddressSanitizer and UndefinedBehaviorSanitizer (clang) in build-san/, runs
# the tests there, and runs each libFuzzer target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-packages.sh cmake make g++ qtbase5-dev qtbase5-dev-tools libssl-dev nginx-light apache2 lighttpd caddy xvfb xdotool \
    x11-utils binutils-mingw-w64-x86-64 python3 fonts-wqy-microhei imagemagick e2fsprogs clang-14 libfuzzer-14-dev \
    g++-mingw-w64-x86-64-posix wine64

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
# The suites wait mostly on bounded time-outs and keep to their own ports,
# folders and settings, so two run at once.
(cd build && ctest -j2 --output-on-failure)

# The Windows build (mingw-w64, toolchain from ../shared/toolchains) and its
# suites under Wine.
UPDATER_JOBS="$jobs" bash tools/windows-build.sh --test

# The same tests under the sanitizers, plus the fuzz targets. The end-to-end
# run and the resource compiler check add nothing there.
cmake -S . -B build-san -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DUPDATER_SANITIZE=ON -DUPDATER_BUILD_FUZZERS=ON -DUPDATER_BUILD_BENCH=OFF
cmake --build build-san -j"$jobs"
(cd build-san && ctest -j2 --output-on-failure -E "e2e_updater|windows_resource_script")
