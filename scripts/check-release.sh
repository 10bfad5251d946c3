#!/usr/bin/env bash
# Checks the release of the last commit (HEAD), as a user would get it:
#  1. scripts/release.sh runs twice, in two fresh clones in different folders,
#     the second later, in another time zone and with another umask; the two
#     dist/SHA256SUMS must be the same; the web viewer is one self-contained
#     file.
#  2. The Debian package: lintian, its file list, no maintainer scripts,
#     Depends computed from the binaries; unpacked (dpkg-deb -x), its
#     r42conv converts the examples to their PNGs, its file type builds into
#     a private MIME database, and with that its GdkPixbuf loader makes
#     thumbnails through a private loaders cache; its Qt 5 and Qt 6 plugins
#     read the examples in a small Qt program of each (tests/release),
#     with QT_PLUGIN_PATH at the unpacked tree. Then installed with apt in a
#     fresh Debian root, GNOME's, XFCE's and KDE's own thumbnail machinery make
#     R42 thumbnails, and the purge leaves that root as it was
#     (scripts/check-desktops.sh).
#  3. The Windows zip: its members, CRLF text, the version resources; its two
#     r42wic.dll are PE files of their width that export the four COM server
#     functions. Unpacked, its r42conv.exe converts the examples under Wine
#     with ifr42.spi beside it, to the same BMP files as the package's
#     r42conv, and its 32-bit r42wic.dll registers and unregisters there.
#  4. The Windows installer: its version, upgrade code, files and binary
#     registry values, read from its tables (scripts/check-msi.sh, run by
#     scripts/test.sh, installs and removes the same package under Wine).
# Changes not committed are not in HEAD, so not checked. Installs what it
# needs first. Leaves nothing behind but on failure (the folder is named).
set -euo pipefail
IFR42_ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$IFR42_ROOT"

bash scripts/install-deps.sh release-check

commit=$(git rev-parse HEAD)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/ifr42-release-check.XXXXXX")
wine_prefix="$tmp/wineprefix"
finish() {
    local status=$?
    if [ -d "$wine_prefix" ]; then
        WINEPREFIX="$wine_prefix" wineserver -k 2>/dev/null || true
    fi
    if [ "$status" = 0 ]; then
        rm -rf "$tmp"
    else
        echo "check-release: FAILED; its files are in $tmp" >&2
    fi
}
trap finish EXIT

fail() { echo "check-release: $*" >&2; exit 1; }

# --- 1. Two builds, the same bytes ------------------------------------------
# run DIR [ENV...]: a clone of HEAD in DIR, then the release command there.
run() {
    local dir=$1
    shift
    # The last commit alone, whether HEAD is a branch or detached.
    git init -q "$dir"
    git -C "$dir" fetch -q "$IFR42_ROOT" HEAD
    git -C "$dir" checkout -q --detach FETCH_HEAD
    [ "$(git -C "$dir" rev-parse HEAD)" = "$commit" ] || fail "the clone in $dir is not at $commit"
    echo "== release.sh in $dir"
    (cd "$dir" && env "$@" bash scripts/release.sh) >"$dir.log" 2>&1 ||
        { tail -n 40 "$dir.log" >&2; fail "release.sh failed in $dir"; }
}
first="$tmp/a/ifr42"
second="$tmp/bb/other/place/ifr42-again"
mkdir -p "$(dirname "$first")" "$(dirname "$second")"
run "$first" TZ=UTC
sleep 2
(umask 077 && run "$second" TZ=Pacific/Kiritimati)
cat "$first/dist/SHA256SUMS"
if ! cmp -s "$first/dist/SHA256SUMS" "$second/dist/SHA256SUMS"; then
    diff "$first/dist/SHA256SUMS" "$second/dist/SHA256SUMS" >&2 || true
    fail "the two builds differ"
fi
echo "   identical: $(wc -l <"$first/dist/SHA256SUMS") artifacts"
(cd "$first/dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match dist/"

dist="$first/dist"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$first/build/dist-work/win32/CMakeCache.txt")
[ -n "$version" ] || fail "no version"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
deb="$dist/r42-tools_${version}-1_$(dpkg-architecture -qDEB_HOST_ARCH).deb"
zip="$dist/ifr42-${version}-win32.zip"
[ -f "$deb" ] || fail "no $deb"
[ -f "$zip" ] || fail "no $zip"
msi="$dist/ifr42-${version}-x64.msi"
[ -f "$msi" ] || fail "no $msi"
# The web viewer: one file, listed, that loads nothing from anywhere (no
# script, style or module from a URL, no separate .wasm).
page="$dist/r42-viewer.html"
[ -f "$page" ] || fail "no $page"
grep -q ' r42-viewer.html$' "$dist/SHA256SUMS" || fail "r42-viewer.html is not in SHA256SUMS"
if grep -Eiq '<(script|link)[^>]+(src|href)=|\.wasm["'"'"']' "$page"; then
    fail "r42-viewer.html refers to another file"
fi
echo "   r42-viewer.html: $(wc -c <"$page") bytes, self-contained"

# --- 2. The Debian package ----------------------------------------------------
echo "== lintian"
# Errors and warnings fail; the package's overrides say why each is there.
lintian --fail-on error,warning --info --display-info "$deb" || fail "lintian"

echo "== the package's files"
loaders_dir="usr/lib/$multiarch/gdk-pixbuf-2.0/2.10.0/loaders"
expected_files=(
    "usr/bin/r42conv"
    "$loaders_dir/libpixbufloader-r42.so"
    "usr/lib/$multiarch/qt5/plugins/imageformats/libqr42.so"
    "usr/lib/$multiarch/qt6/plugins/imageformats/libqr42.so"
    "usr/share/doc/r42-tools/changelog.Debian.gz"
    "usr/share/doc/r42-tools/changelog.gz"
    "usr/share/doc/r42-tools/copyright"
    "usr/share/lintian/overrides/r42-tools"
    "usr/share/man/man1/r42conv.1.gz"
    "usr/share/mime/packages/r42.xml"
    "usr/share/thumbnailers/r42.thumbnailer"
)
printf '%s\n' "${expected_files[@]}" | sort >"$tmp/expected-files"
dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./||' | sort >"$tmp/files"
diff -u "$tmp/expected-files" "$tmp/files" || fail "the package's file list is not the expected one"
sed 's/^/   /' "$tmp/files"

# Registration is left to the triggers of GdkPixbuf and shared-mime-info.
dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '^$' | sort >"$tmp/control-files"
printf '%s\n' control md5sums | diff -u - "$tmp/control-files" || fail "maintainer scripts in the package"
depends=$(dpkg-deb -f "$deb" Depends)
echo "   Depends: $depends"
for library in libc6 libgdk-pixbuf-2.0-0 libglib2.0-0 libpng16-16 libstdc++6 \
        libqt5core5a libqt5gui5 libqt6core6 libqt6gui6; do
    [[ ", $depends" == *", $library "* ]] || fail "Depends lacks $library"
done
# gdk-pixbuf-thumbnailer, which the thumbnailer entry names.
[ "$(dpkg-deb -f "$deb" Recommends)" = libgdk-pixbuf2.0-bin ] ||
    fail "Recommends is not libgdk-pixbuf2.0-bin"

unpacked="$tmp/unpacked"
dpkg-deb -x "$deb" "$unpacked"

echo "== the package's r42conv"
"$unpacked/usr/bin/r42conv" --version | grep -qx "r42conv $version" || fail "r42conv --version"
mkdir -p "$tmp/png" "$tmp/bmp-native"
"$unpacked/usr/bin/r42conv" -o "$tmp/png" examples/*.r42 </dev/null
"$unpacked/usr/bin/r42conv" --format bmp -o "$tmp/bmp-native" examples/*.r42 </dev/null
for png in examples/*.png; do
    cmp "$png" "$tmp/png/$(basename "$png")" || fail "r42conv: $png differs"
done
echo "   the examples convert to their PNGs: $(ls examples/*.png | wc -l) pictures"

echo "== the package's file type"
mkdir -p "$tmp/share/mime/packages"
cp "$unpacked/usr/share/mime/packages/r42.xml" "$tmp/share/mime/packages/"
# GdkPixbuf picks its loader by the MIME type the database gives a file.
export XDG_DATA_DIRS="$tmp/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
update-mime-database "$tmp/share/mime"
grep -q '^50:image/x-r42:\*\.r42$' "$tmp/share/mime/globs2" || fail "no *.r42 glob in the MIME database"
grep -aq 'image/x-r42' "$tmp/share/mime/magic" || fail "no R42 magic in the MIME database"
echo "   image/x-r42: *.r42 and the signature"

echo "== the package's GdkPixbuf loader"
query_loaders=$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)
system_loaders=$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)
# The system's loaders and the unpacked one, in a cache of our own.
"$query_loaders" "$system_loaders"/*.so "$unpacked/$loaders_dir/libpixbufloader-r42.so" \
    >"$tmp/loaders.cache" 2>/dev/null
grep -q "\"r42\" .* \"R42 picture (ifr42 $version)\" \"MIT\"" "$tmp/loaders.cache" ||
    fail "the loaders cache does not list the R42 loader with its version"
"$query_loaders" "$system_loaders"/*.so >"$tmp/system-loaders.cache" 2>/dev/null
# png_size FILE: the width and height of a PNG file.
png_size() {
    python3 -c 'import struct,sys
d=open(sys.argv[1],"rb").read(24)
assert d[:8]==b"\x89PNG\r\n\x1a\n" and d[12:16]==b"IHDR", "not a PNG"
print("%dx%d" % struct.unpack(">II", d[16:24]))' "$1"
}
cp examples/photo.r42 "$tmp/picture-without-extension"
for picture in examples/photo.r42 examples/comment.r42 "$tmp/picture-without-extension"; do
    rm -f "$tmp/thumb.png"
    if GDK_PIXBUF_MODULE_FILE="$tmp/system-loaders.cache" \
            gdk-pixbuf-thumbnailer -s 32 "$picture" "$tmp/thumb.png" 2>/dev/null; then
        fail "the system's loaders alone read $picture: the check proves nothing"
    fi
    GDK_PIXBUF_MODULE_FILE="$tmp/loaders.cache" \
        gdk-pixbuf-thumbnailer -s 32 "$picture" "$tmp/thumb.png" || fail "no thumbnail of $picture"
    size=$(png_size "$tmp/thumb.png")
    case $size in
        32x*|*x32) echo "   thumbnail of $(basename "$picture"): $size" ;;
        *) fail "thumbnail of $picture is $size, not 32 pixels on its longer side" ;;
    esac
done
printf 'not a picture\n' >"$tmp/notes.r42"
if GDK_PIXBUF_MODULE_FILE="$tmp/loaders.cache" \
        gdk-pixbuf-thumbnailer -s 32 "$tmp/notes.r42" "$tmp/bad.png" 2>/dev/null; then
    fail "a text file named .r42 made a thumbnail"
fi

echo "== the package's Qt image plugins"
# A Qt program of each Qt, built against the system's Qt alone, reads the
# examples by their content with the unpacked plugin, to the same pixels as
# Qt's own PNG reader gives from the examples' PNGs.
cmake -S "$first/tests/release" -B "$tmp/qt-read" -DCMAKE_BUILD_TYPE=Release >"$tmp/qt-read.log" 2>&1 &&
    cmake --build "$tmp/qt-read" -j2 >>"$tmp/qt-read.log" 2>&1 ||
    { tail -n 20 "$tmp/qt-read.log" >&2; fail "the Qt reading programs do not build"; }
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$tmp/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
for qt in 5 6; do
    reader="$tmp/qt-read/qt$qt-read"
    plugins="$unpacked/usr/lib/$multiarch/qt$qt/plugins"
    if env -u QT_PLUGIN_PATH "$reader" examples/photo.r42 2>/dev/null; then
        fail "Qt $qt's own plugins read examples/photo.r42: the check proves nothing"
    fi
    for picture in examples/*.r42 "$tmp/picture-without-extension"; do
        case $picture in
            *.r42) png=${picture%.r42}.png ;;
            *) png=examples/photo.png ;;  # the copy of photo.r42
        esac
        read_line=$(QT_PLUGIN_PATH="$plugins" "$reader" "$picture" "$png") ||
            fail "Qt $qt does not read $picture with the package's plugin"
        echo "   Qt $qt: ${read_line#"$tmp/"}"
    done
    if QT_PLUGIN_PATH="$plugins" "$reader" "$tmp/notes.r42" 2>/dev/null; then
        fail "Qt $qt read a text file named .r42"
    fi
done

# The package as a user installs it, asked by the desktops' own code.
bash "$first/scripts/check-desktops.sh" "$deb" "$tmp/desktops"

# --- 3. The Windows zip -------------------------------------------------------
echo "== the Windows zip"
python3 - "$zip" "$version" <<'PY' || fail "the zip's members"
import re, sys, zipfile
path, version = sys.argv[1], sys.argv[2]
expected = ["ifr42.spi", "r42conv.exe", "wic/64-bit/r42wic.dll", "wic/32-bit/r42wic.dll",
            "README.txt", "LICENSE.txt", "wic/INSTALL-WIC.txt"]
# A version resource's "FileVersion" string: its key, NUL padding to four
# bytes, then the value, all UTF-16.
def u16(text):
    return re.escape(text.encode("utf-16-le"))
file_version = re.compile(u16("FileVersion\0") + b"(?:\0\0)*" + u16(version + "\0"))
with zipfile.ZipFile(path) as z:
    names = z.namelist()
    assert names == expected, f"members {names}, expected {expected}"
    for name in names:
        data = z.read(name)
        if name.endswith(".txt"):
            assert data.count(b"\n") == data.count(b"\r\n") > 0, f"{name}: not CRLF"
        if name.endswith((".spi", ".dll")):
            assert file_version.search(data), f"{name}: its version resource does not say {version}"
    assert version.encode() in z.read("README.txt"), "README.txt does not name the version"
    readme = z.read("README.txt")
    assert b"wic\\INSTALL-WIC.txt" in readme, "README.txt does not point to wic\\INSTALL-WIC.txt"
print("   " + ", ".join(names))
print("   text in CRLF; ifr42.spi and both r42wic.dll say " + version)
PY
windows="$tmp/windows"
python3 -m zipfile -e "$zip" "$windows"

echo "== the zip's r42wic.dll"
# Each a DLL of its width, exporting what regsvr32 and COM call.
for width in 64 32; do
    dll="$windows/wic/$width-bit/r42wic.dll"
    case $width in
        64) format=pei-x86-64 ;;
        32) format=pei-i386 ;;
    esac
    x86_64-w64-mingw32-objdump -p "$dll" >"$tmp/dll-headers" || fail "objdump -p $dll"
    grep -q "file format $format\$" "$tmp/dll-headers" || fail "wic/$width-bit/r42wic.dll is not $format"
    # The header's Characteristics, one flag a line.
    sed -n '/^Characteristics/,/^$/p' "$tmp/dll-headers" | grep -qx '[[:space:]]*DLL' ||
        fail "wic/$width-bit/r42wic.dll is not a DLL"
    # The export table's names, from objdump's "[Ordinal/Name Pointer] Table".
    sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] //p' \
        "$tmp/dll-headers" | sort >"$tmp/dll-exports"
    printf '%s\n' DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer |
        diff -u - "$tmp/dll-exports" || fail "wic/$width-bit/r42wic.dll does not export the four COM functions alone"
    echo "   wic/$width-bit/r42wic.dll: $format DLL, exports $(paste -sd ' ' "$tmp/dll-exports")"
done

echo "== r42conv.exe under Wine, from the unpacked zip"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win32 WINEPREFIX="$wine_prefix"
mkdir -p "$WINEPREFIX"
wineserver -p 2>/dev/null || true
wine wineboot >/dev/null 2>&1 </dev/null || fail "wineboot"
wine "$windows/r42conv.exe" --version | tr -d '\r' | grep -qx "r42conv $version" ||
    fail "r42conv.exe --version"
mkdir -p "$tmp/bmp-windows"
cp examples/*.r42 "$tmp/bmp-windows/"
(cd "$tmp/bmp-windows" && wine "$windows/r42conv.exe" --format bmp photo.r42 flat.r42 tiny.r42 comment.r42 </dev/null) ||
    fail "r42conv.exe failed"
for bmp in "$tmp"/bmp-native/*.bmp; do
    cmp "$bmp" "$tmp/bmp-windows/$(basename "$bmp")" || fail "r42conv.exe: $(basename "$bmp") differs"
done
echo "   the examples convert, the same BMP files as the package's r42conv: $(ls "$tmp"/bmp-native/*.bmp | wc -l) pictures"

echo "== the zip's 32-bit r42wic.dll under Wine: regsvr32 and regsvr32 /u"
# The decoder's class (tools/wic/codec_identity.h) names the DLL it was
# registered from, and is gone again after /u.
inproc='HKLM\Software\Classes\CLSID\{16CA096B-2590-43D2-8537-E570E5F4D283}\InprocServer32'
wic32=$(winepath -w "$windows/wic/32-bit/r42wic.dll")
if wine reg query "$inproc" >/dev/null 2>&1; then
    fail "the decoder is registered before regsvr32: the check proves nothing"
fi
wine regsvr32 /s "$wic32" </dev/null || fail "regsvr32 wic/32-bit/r42wic.dll"
wine reg query "$inproc" /ve </dev/null | tr -d '\r' | grep -qiF "$wic32" ||
    fail "after regsvr32 the decoder's class does not name $wic32"
wine regsvr32 /s /u "$wic32" </dev/null || fail "regsvr32 /u wic/32-bit/r42wic.dll"
if wine reg query "$inproc" >/dev/null 2>&1 </dev/null; then
    fail "the decoder is still registered after regsvr32 /u"
fi
echo "   registered as $wic32, and unregistered"

# --- 4. The Windows installer -------------------------------------------------
echo "== the Windows installer"
# Each table into a file, $tmp/msi-TABLE, before it is searched: grep -q
# stops reading at its first match, and with pipefail the writer it leaves
# behind would fail the check.
msi_table() { msiinfo export "$msi" "$1" | tail -n +4 | tr -d '\r' >"$tmp/msi-$1"; }
for table in Property File Registry CustomAction; do msi_table "$table"; done
grep -qx "ProductVersion	$version" "$tmp/msi-Property" || fail "the MSI's ProductVersion is not $version"
grep -qx 'UpgradeCode	{64A9F4C5-3C90-4E59-A94C-9A91544B872F}' "$tmp/msi-Property" ||
    fail "the MSI's UpgradeCode changed: upgrades would not replace older versions"
# File: id, component, name, size, ...
cut -f 3 "$tmp/msi-File" | sort | paste -sd ' ' >"$tmp/msi-files"
[ "$(cat "$tmp/msi-files")" = "LICENSE.txt README.txt ifr42.spi r42conv.exe r42wic.dll r42wic.dll" ] ||
    fail "the MSI's files are: $(cat "$tmp/msi-files")"
for width in 64 32; do
    grep -q "^reg${width}_[0-9]*	2	.*.Patterns.0	Pattern	#x000D4D6172726F774C616E7465726E	Codec$width\$" \
        "$tmp/msi-Registry" || fail "the MSI's $width-bit pattern is not binary"
done
grep -qx 'TellExplorer	65	setup	TellExplorer	' "$tmp/msi-CustomAction" ||
    fail "the MSI's custom action is not an immediate DLL call"
echo "   $version, its upgrade code, files: $(cat "$tmp/msi-files"), binary patterns"

echo "check-release: all passed"
