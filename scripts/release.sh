#!/usr/bin/env bash
# Writes the release into dist/, from the files git tracks and dated by the
# last commit, so that any machine builds the same bytes from one commit:
#   ifr42-VERSION-win32.zip        the plug-in, r42conv.exe, README.txt, LICENSE.txt,
#                                  and the WIC codec r42wic.dll in wic/ (a 64-bit
#                                  and a 32-bit build) with its INSTALL-WIC.txt
#   ifr42-VERSION-x64.msi          the same for Windows users in one step: a
#                                  per-machine installer that registers both
#                                  codecs (scripts/build-msi.sh)
#   r42-tools_VERSION-1_amd64.deb  r42conv, the GdkPixbuf loader, the Qt 5 and
#                                  Qt 6 image plugins, the MIME type
#   r42-viewer.html                the web viewer: the decoder as WebAssembly
#                                  in one page that works from disk
#   SHA256SUMS                     of the three
# VERSION is the project's (CMakeLists.txt). Installs what it needs first.
# scripts/check-release.sh builds it twice and checks what it wrote.
#
# Adding to the release:
#  - a file for the zip: built by the win32 (or win64) build below, then one
#    line in zip_files (binaries) or zip_texts (text, given CRLF line ends);
#  - a file for the Debian package: an install() rule in CMake (the package
#    installs the whole project) and, when it needs a library to build, its
#    -dev package in debian/control's Build-Depends and in
#    scripts/install-deps.sh;
#  - another artifact: a section that writes it into $dist and adds its
#    name to artifacts, which SHA256SUMS covers.
# Then the expected lists in scripts/check-release.sh.
set -euo pipefail
IFR42_ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$IFR42_ROOT"

bash scripts/install-deps.sh release

# --- One date, one locale, one set of file modes ---------------------------
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH
export TZ=UTC LC_ALL=C.UTF-8
umask 022
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    echo "release: note: tracked files differ from the last commit; they go in as they are" >&2
fi

work=build/dist-work
dist=dist
rm -rf "$work" "$dist"
mkdir -p "$work" "$dist"
# The tracked files only: nothing of build/ or of files lying about.
src="$work/src"
mkdir -p "$src"
git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$src"
# Every file dated by the commit, not by when it was checked out: installed
# files keep their dates into the package.
find "$src" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

artifacts=()

# --- Windows: the module, r42conv.exe and the WIC codec at both widths -----
# No link timestamp in the PE files, and the build directory mapped away
# from the debug information whose checksum each DLL carries.
# windows_build DIR TOOLCHAIN: a Windows build of $src in DIR, without tests.
windows_build() {
    cmake -S "$src" -B "$1" --toolchain "$IFR42_ROOT/$src/cmake/$2" \
        -DCMAKE_BUILD_TYPE=Release -DIFR42_TESTS=OFF -DIFR42_BENCH=OFF \
        "-DCMAKE_C_FLAGS=-ffile-prefix-map=$IFR42_ROOT/$work=." \
        "-DCMAKE_CXX_FLAGS=-ffile-prefix-map=$IFR42_ROOT/$work=." \
        "-DCMAKE_SHARED_LINKER_FLAGS=-Wl,--no-insert-timestamp" \
        >/dev/null
    cmake --build "$1" -j2 >/dev/null
}
echo "== win32: ifr42.spi, r42conv.exe and the 32-bit r42wic.dll"
win32="$work/win32"
windows_build "$win32" mingw-i686.cmake
# The 64-bit build is the codec's alone.
echo "== win64: the 64-bit r42wic.dll"
win64="$work/win64"
windows_build "$win64" mingw-x86_64.cmake
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$win32/CMakeCache.txt")
if [ -z "$version" ]; then
    echo "release: no project version in $win32/CMakeCache.txt" >&2
    exit 1
fi
echo "   version $version"

# The zip's members, in this order. Binaries as they are; text files get
# CRLF line ends. More Windows files: add them to these lists.
sed "s/@VERSION@/$version/g" "$src/packaging/windows/README.txt" >"$work/README.txt"
zip_files=(
    "$win32/ifr42.spi=ifr42.spi"
    "$win32/r42conv.exe=r42conv.exe"
    "$win64/r42wic.dll=wic/64-bit/r42wic.dll"
    "$win32/r42wic.dll=wic/32-bit/r42wic.dll"
)
zip_texts=(
    "$work/README.txt=README.txt"
    "$src/LICENSE=LICENSE.txt"
    "$src/tools/wic/INSTALL-WIC.txt=wic/INSTALL-WIC.txt"
)
zip="ifr42-$version-win32.zip"
python3 scripts/zip-reproducible.py "$dist/$zip" "${zip_files[@]}" --text "${zip_texts[@]}"
artifacts+=("$zip")

# --- Windows: the installer -------------------------------------------------
# From the same two builds and README as the zip; its registry entries are
# the ones regsvr32 writes (tools/wic/registry_table.h).
echo "== msi: the per-machine x64 installer"
msi="ifr42-$version-x64.msi"
bash scripts/build-msi.sh "$dist/$msi" "$version" "$(git rev-parse HEAD)" "$win32" "$win64" \
    "$work/README.txt" "$src/LICENSE" "$src" 2>"$work/msi.log" ||
    { cat "$work/msi.log" >&2; exit 1; }
artifacts+=("$msi")

# --- Debian: r42-tools, built by debhelper ----------------------------------
# debian/changelog is written here, so the package's version is the
# project's and its date the last commit's.
echo "== deb: r42-tools"
deb_tree="$work/deb/ifr42-$version"
mkdir -p "$work/deb"
cp -a "$src" "$deb_tree"
cat >"$deb_tree/debian/changelog" <<CHANGELOG
ifr42 ($version-1) bookworm; urgency=medium

  * Release $version (see /usr/share/doc/r42-tools/changelog.gz).

 -- $(sed -n 's/^Maintainer: //p' "$deb_tree/debian/control")  $(date -u -R -d "@$SOURCE_DATE_EPOCH")
CHANGELOG
(
    cd "$deb_tree"
    DEB_BUILD_OPTIONS="parallel=2 noautodbgsym" \
        dpkg-buildpackage --build=binary --no-sign >../build.log 2>&1
) || { tail -n 40 "$work/deb/build.log" >&2; exit 1; }
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
deb="r42-tools_${version}-1_${arch}.deb"
cp "$work/deb/$deb" "$dist/"
artifacts+=("$deb")

# --- The web viewer: one HTML file, the WebAssembly module inside ----------
# Emscripten's optimizer needs Debian's acorn on Node's search path.
echo "== web: r42-viewer.html"
web="$work/web"
NODE_PATH=/usr/share/nodejs emcmake cmake -S "$src" -B "$web" \
    -DCMAKE_BUILD_TYPE=Release -DIFR42_TESTS=OFF \
    "-DCMAKE_CXX_FLAGS=-ffile-prefix-map=$IFR42_ROOT/$work=." >/dev/null
NODE_PATH=/usr/share/nodejs cmake --build "$web" -j2 >/dev/null
cp "$web/r42-viewer.html" "$dist/"
artifacts+=("r42-viewer.html")

# --- Sums ------------------------------------------------------------------
(cd "$dist" && sha256sum "${artifacts[@]}" >SHA256SUMS)
echo "== $dist/"
(cd "$dist" && cat SHA256SUMS)
