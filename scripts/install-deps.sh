#!/usr/bin/env bash
# Installs what one command of this repository needs on a fresh Debian 12
# machine, and nothing that is already there. Run as root.
#   install-deps.sh build   compilers for ifr42.spi and r42conv, libpng,
#                           GdkPixbuf for the viewer loader and Qt 5 and Qt 6
#                           for the Qt image plugin
#   install-deps.sh test    the same, and what the tests and the benchmark
#                           build use: Wine, clang, GoogleTest, Google Benchmark,
#                           32-bit libraries for the -m32 fuzz build,
#                           wixl, msitools, faketime for the installer's check,
#                           Emscripten and headless Chromium for the web viewer
#   install-deps.sh release the build set (its Qt 5 and Qt 6 build the Debian
#                           package's Qt plugins), and what scripts/release.sh
#                           uses to package: debhelper, dpkg-dev, python3 (zip),
#                           wixl, msitools and faketime (the MSI), Emscripten
#                           (the web viewer)
#   install-deps.sh release-check
#                           the release set, and what scripts/check-release.sh
#                           checks the packages with: lintian, Wine, git,
#                           debootstrap
set -euo pipefail
profile=${1:-test}
case "$profile" in
    build|test|release|release-check) ;;
    *) echo "usage: install-deps.sh build|test|release|release-check" >&2; exit 2 ;;
esac

need=()
reasons=()
# want PACKAGE REASON CHECK...: PACKAGE is needed unless CHECK succeeds.
want() {
    local package=$1 reason=$2
    shift 2
    if ! "$@" >/dev/null 2>&1; then
        need+=("$package")
        case " ${reasons[*]-} " in *" $reason "*) ;; *) reasons+=("$reason") ;; esac
    fi
}
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

want cmake cmake-and-make command -v cmake
want make cmake-and-make command -v make
want g++ native-compiler command -v g++
want libpng-dev libpng installed libpng-dev
want g++-mingw-w64-i686 mingw-w64 command -v i686-w64-mingw32-g++-posix
# The 64-bit WIC codec.
want g++-mingw-w64-x86-64-posix mingw-w64-64 command -v x86_64-w64-mingw32-g++-posix
# The GdkPixbuf loader, its install step and its tests (query-loaders, the
# thumbnailer, the MIME database).
want pkg-config gdk-pixbuf command -v pkg-config
want libgdk-pixbuf-2.0-dev gdk-pixbuf installed libgdk-pixbuf-2.0-dev
want libgdk-pixbuf2.0-bin gdk-pixbuf command -v gdk-pixbuf-thumbnailer
want shared-mime-info gdk-pixbuf command -v update-mime-database
# The Qt image plugin, built for each Qt: Qt 5 (KDE's on Debian 12) and Qt 6.
want qtbase5-dev qt installed qtbase5-dev
want qt6-base-dev qt installed qt6-base-dev
if [ "$profile" = test ]; then
    want wine wine command -v wine
    want wine32:i386 wine installed wine32:i386
    # The 64-bit prefix the WIC codec's tests run in (both widths).
    want wine64 wine64 installed wine64
    want clang clang command -v clang++
    want libclang-rt-14-dev clang installed libclang-rt-14-dev
    want googletest googletest test -d /usr/src/googletest
    want libgtest-dev googletest installed libgtest-dev
    want libbenchmark-dev benchmark installed libbenchmark-dev
    # The -m32 fuzz build: 32-bit C and C++ libraries and the kernel headers.
    want libc6-dev-i386 fuzz-32 installed libc6-dev-i386
    want lib32stdc++-12-dev fuzz-32 installed lib32stdc++-12-dev
    want linux-libc-dev:i386 fuzz-32 installed linux-libc-dev:i386
    # The Qt image plugin's tests run on Qt's offscreen platform (Qt 5's is
    # in libqt5gui5).
    want libqt5gui5 qt installed libqt5gui5
    want qt6-qpa-plugins qt installed qt6-qpa-plugins
    # The decoder's tests under emulated older processors.
    want qemu-user qemu command -v qemu-x86_64
    # r42-viewer.html: Emscripten (its optimizer finds Debian's acorn), and
    # headless Chromium driven over the DevTools protocol by Python.
    want emscripten web command -v emcc
    want node-acorn web installed node-acorn
    want chromium web command -v chromium
    want python3-websocket web installed python3-websocket
fi
# --- Release: the packages and their checks ------------------------------
if [ "$profile" = release ] || [ "$profile" = release-check ]; then
    # dpkg-buildpackage asks for build-essential besides the package's own
    # build dependencies.
    want build-essential release installed build-essential
    want debhelper release command -v dh
    want dpkg-dev release command -v dpkg-buildpackage
    want python3 release command -v python3
    want git release command -v git
    # r42-viewer.html: Emscripten, whose optimizer finds Debian's acorn.
    want emscripten release-web command -v emcc
    want node-acorn release-web installed node-acorn
fi
# --- The Windows installer: built by the release, checked by the tests ------
if [ "$profile" != build ]; then
    # wixl builds the MSI, msibuild patches its tables, faketime gives both
    # the last commit's date for the dates they write into the package.
    want wixl msi command -v wixl
    want msitools msi command -v msibuild
    want faketime msi command -v faketime
    want python3 msi command -v python3
fi
if [ "$profile" = release-check ]; then
    want lintian release-check command -v lintian
    want wine release-check command -v wine
    want wine32:i386 release-check installed wine32:i386
    # The fresh Debian root the desktops' thumbnailers are asked in.
    want debootstrap desktop-check command -v debootstrap
fi

if [ ${#need[@]} -eq 0 ]; then
    exit 0
fi

if [ "$(id -u)" != 0 ]; then
    echo "install-deps: missing packages (${need[*]}); run this as root" >&2
    exit 1
fi

# One line on what is installed and why.
why=()
for reason in "${reasons[@]}"; do
    case $reason in
        cmake-and-make) why+=("CMake and make to drive the builds") ;;
        native-compiler) why+=("g++ for r42conv and the native tests") ;;
        libpng) why+=("libpng for r42conv's PNG files") ;;
        mingw-w64) why+=("mingw-w64 to cross-build the 32-bit Windows module") ;;
        mingw-w64-64) why+=("64-bit mingw-w64 to cross-build the 64-bit WIC codec") ;;
        gdk-pixbuf) why+=("GdkPixbuf and the MIME database for the Linux viewer loader") ;;
        qt) why+=("Qt 5 and Qt 6 for the Qt image plugin") ;;
        wine) why+=("32-bit Wine (with the i386 architecture) to run the Windows build's tests") ;;
        wine64) why+=("64-bit Wine for the WIC codec's tests") ;;
        clang) why+=("clang with its sanitizer and fuzzer runtimes") ;;
        googletest) why+=("GoogleTest") ;;
        benchmark) why+=("Google Benchmark") ;;
        fuzz-32) why+=("32-bit C and C++ libraries for the -m32 fuzz build") ;;
        web) why+=("Emscripten, Chromium and python3-websocket for the web viewer and its browser tests") ;;
        release) why+=("debhelper, dpkg-dev, python3 and git to build the release packages") ;;
        release-web) why+=("Emscripten to build the web viewer") ;;
        release-check) why+=("lintian and 32-bit Wine to check the release packages") ;;
        msi) why+=("wixl, msitools, faketime and python3 to build the Windows installer") ;;
        desktop-check) why+=("debootstrap for a fresh Debian root to install the package in") ;;
    esac
done
summary=$(printf '%s; ' "${why[@]}")
echo "install-deps: installing ${need[*]} (${summary%; }). This takes a minute or two."

if [[ " ${need[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "install-deps: adding the i386 architecture for 32-bit Wine"
    dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
log=$(mktemp)
trap 'rm -f "$log"' EXIT
echo "install-deps: apt-get update"
if ! apt-get update -q >"$log" 2>&1; then
    tail -n 20 "$log" >&2
    exit 1
fi
# apt's own summary, then a line for every 25 packages set up.
if ! apt-get install -y -q --no-install-recommends "${need[@]}" 2>&1 | tee "$log" | awk '
        /newly installed|^Need to get|^After this operation/ { print "  " $0; fflush() }
        /^Setting up / { if (++n % 25 == 0) { print "  " n " packages set up"; fflush() } }
        END { if (n) print "  " n " packages set up, done" }'; then
    tail -n 20 "$log" >&2
    exit 1
fi
