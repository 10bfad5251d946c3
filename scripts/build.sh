#!/usr/bin/env bash
# The first command on a fresh machine: installs what building needs, builds
# the plug-in (build/win32/ifr42.spi), r42conv and the GdkPixbuf loader, and
# converts the example pictures through the plug-in into build/examples/.
set -euo pipefail
IFR42_ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$IFR42_ROOT"

bash scripts/install-deps.sh build

echo "== ifr42.spi and r42conv.exe for 32-bit Windows (mingw-w64)"
# The tests are built by scripts/test.sh; the preset turns them on again.
cmake --preset win32 -DIFR42_TESTS=OFF >/dev/null
cmake --build --preset win32

echo "== r42wic.dll, the WIC codec, for 64-bit Windows (mingw-w64)"
cmake --preset win64 -DIFR42_TESTS=OFF >/dev/null
cmake --build --preset win64

echo "== r42conv and the GdkPixbuf loader for this machine"
cmake --preset release >/dev/null
cmake --build --preset release

echo "== the examples through the plug-in"
rm -rf build/examples
build/release/r42conv -o build/examples examples/*.r42
for png in build/examples/*.png; do
    build/release/r42conv --info "examples/$(basename "$png" .png).r42" | sed 's/^/  /'
done

cat <<DONE

The plug-in for Windows viewers: $IFR42_ROOT/build/win32/ifr42.spi
The WIC codec for Windows:       $IFR42_ROOT/build/win64/r42wic.dll (64-bit)
                                 $IFR42_ROOT/build/win32/r42wic.dll (32-bit)
                                 (README: "Thumbnails and pictures in Windows programs")
The examples as PNG files:       $IFR42_ROOT/build/examples/
The GdkPixbuf loader for Linux:  $IFR42_ROOT/build/release/tools/pixbuf/libpixbufloader-r42.so
                                 (README: "Linux viewers and thumbnails")
The Qt image plugins (Qt 5, 6):  $IFR42_ROOT/build/release/qt5/imageformats/libqr42.so
                                 $IFR42_ROOT/build/release/qt6/imageformats/libqr42.so
Convert more pictures with:      $IFR42_ROOT/build/release/r42conv PICTURE.r42...
DONE
