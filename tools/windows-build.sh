#!/usr/bin/env bash
# Cross-builds the updater and its tests for Windows x86-64 with mingw-w64 and
# deploys every executable with the DLLs and plugins it needs into
# build-windows/deploy/, a folder that runs on a clean Windows machine as it is.
#
#   bash tools/windows-build.sh [--test] [--test-only]
#
# --test       then runs the Qt Test suites built for Windows under wine64
# --test-only  runs them without building again
#
# The cross toolchain (Qt 5.15 with TLS through OpenSSL 3.0, and zstd, for
# mingw-w64) comes as an archive beside the project (../shared/toolchains/, or
# UPDATER_TOOLCHAIN_ARCHIVE) and is unpacked once into a cache folder
# (UPDATER_TOOLCHAIN_DIR, by default ${XDG_CACHE_HOME:-$HOME/.cache}/updater-toolchain).
# Needs the Debian packages g++-mingw-w64-x86-64-posix and, for the tests,
# wine64 and nginx-light.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build=1
test=0
for arg in "$@"; do
    case $arg in
    --test) test=1 ;;
    --test-only) test=1; build=0 ;;
    *) echo "usage: $0 [--test] [--test-only]" >&2; exit 2 ;;
    esac
done

shared=$(cd "$root/.." && pwd)/shared/toolchains
archive=${UPDATER_TOOLCHAIN_ARCHIVE:-$shared/mingw-w64-qt5.15.8-openssl3.0-zstd1.5.tar.xz}
toolchain=${UPDATER_TOOLCHAIN_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/updater-toolchain}
builddir=$root/build-windows
deploy=$builddir/deploy
jobs=${UPDATER_JOBS:-2}

unpack_toolchain() {
    local stamp=$toolchain/.unpacked-from
    if [ -f "$archive" ]; then
        local id
        id="$(basename "$archive") $(stat -c '%s %Y' "$archive")"
        if [ "$(cat "$stamp" 2>/dev/null)" != "$id" ]; then
            echo "unpacking $archive into $toolchain"
            rm -rf "$toolchain"
            mkdir -p "$toolchain"
            tar -xf "$archive" -C "$toolchain"
            echo "$id" >"$stamp"
        fi
    elif [ ! -d "$toolchain/qt5" ] || [ ! -d "$toolchain/openssl" ] || [ ! -d "$toolchain/zstd" ]; then
        echo "toolchain archive missing: $archive" >&2
        echo "building the same toolchain from Debian's sources into $toolchain (about 30 minutes on two cores)" >&2
        bash "$shared/build-mingw-toolchain.sh" "$toolchain"
    fi
}

mingw_runtime_dir() {
    dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)"
}

deploy_folder() {
    rm -rf "$deploy"
    mkdir -p "$deploy/platforms" "$deploy/imageformats" "$deploy/styles"
    # Every program the build made, product and tests alike.
    find "$builddir" \( -path "$deploy" -o -path "$builddir/wine" -o -name CMakeFiles \) -prune \
        -o -name '*.exe' -type f -print0 |
        xargs -0 -I{} cp {} "$deploy/"
    local qt=$toolchain/qt5
    cp "$qt"/bin/Qt5{Core,Gui,Widgets,Network,Test}.dll "$deploy/"
    cp "$qt"/plugins/platforms/{qwindows,qoffscreen}.dll "$deploy/platforms/"
    cp "$qt"/plugins/imageformats/qico.dll "$deploy/imageformats/"
    cp "$qt"/plugins/styles/qwindowsvistastyle.dll "$deploy/styles/"
    # Qt5Network.dll links both, plain http or not.
    cp "$toolchain"/openssl/bin/{libcrypto-3-x64,libssl-3-x64}.dll "$deploy/"
    local runtime
    runtime=$(mingw_runtime_dir)
    cp "$runtime"/{libstdc++-6.dll,libgcc_s_seh-1.dll} "$deploy/"
    cp /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll "$deploy/"
    # Nothing to debug on a kiosk: strip what the build left in.
    x86_64-w64-mingw32-strip --strip-unneeded "$deploy"/*.exe "$deploy"/{libstdc++-6,libgcc_s_seh-1,libwinpthread-1}.dll
    echo "deployed $(find "$deploy" -name '*.exe' | wc -l) programs in $deploy ($(du -sh "$deploy" | cut -f1))"
}

if [ $build -eq 1 ]; then
    unpack_toolchain
    cmake -S "$root" -B "$builddir" \
        -DCMAKE_TOOLCHAIN_FILE="$root/tools/mingw-w64-x86_64.cmake" \
        -DCMAKE_PREFIX_PATH="$toolchain/qt5" \
        -DOPENSSL_ROOT_DIR="$toolchain/openssl" \
        -DCMAKE_BUILD_TYPE=Release \
        -DUPDATER_BUILD_BENCH=OFF
    nice -n 5 cmake --build "$builddir" -j"$jobs"
    deploy_folder
fi

if [ $test -eq 1 ]; then
    python3 "$root/tests/wine/run_wine_tests.py" --deploy "$deploy" --work "$builddir/wine"
fi
