#!/usr/bin/env bash
# Builds and runs every test: natively (plain, under the address and
# undefined-behaviour sanitizers, under the thread sanitizer), the fuzz
# harnesses (seed corpora, then a bounded run), the Windows module under
# Wine, the Windows installer under Wine (scripts/check-msi.sh), and the
# release: built twice from the last commit, identical, and its packages
# checked (scripts/check-release.sh).
set -euo pipefail
IFR42_ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$IFR42_ROOT"

bash scripts/install-deps.sh test

for preset in native sanitize; do
    echo "== $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    ctest --preset "$preset"
done

# --- Threads: every test under the thread sanitizer ---------------------
echo "== tsan"
cmake --preset tsan >/dev/null
cmake --build --preset tsan
ctest --preset tsan

# --- Fuzzing: replay the seed corpora, then a bounded run ---------------
# Each harness, 64-bit and -m32, for 60 seconds (see docs/robustness.md).
echo "== fuzz"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
ctest --preset fuzz
bash scripts/fuzz.sh 60

# The benchmarks are run by hand (see docs/performance.md); here they must
# only build.
echo "== bench (build only)"
cmake --preset bench >/dev/null
cmake --build --preset bench

# --- The web viewer: the decoder as WebAssembly, r42-viewer.html opened
# from disk in headless Chromium ------------------------------------------
echo "== web (r42-viewer.html in headless Chromium)"
cmake --preset web >/dev/null
cmake --build --preset web
ctest --preset web

echo "== win32 (under Wine)"
cmake --preset win32 >/dev/null
cmake --build --preset win32
source scripts/wine-env.sh
trap wine_stop EXIT
wine_start
ctest --preset win32

# --- The WIC codec in a 64-bit prefix: the x86-64 codec's tests, then the
# 32-bit codec of the win32 build again, under WOW64 ----------------------
echo "== win64 (under Wine, a 64-bit prefix)"
cmake --preset win64 >/dev/null
cmake --build --preset win64
wine_stop
source scripts/wine64-env.sh
wine_start
ctest --preset win64
echo "== the 32-bit WIC codec under WOW64 (the same 64-bit prefix), beside the 64-bit one"
wic64=$(winepath -w build/win64/r42wic.dll)
wine regsvr32 /s "$wic64"
ctest --test-dir build/win32 -L wic --output-on-failure --timeout 300 --no-tests=error -j 2
# Registering and unregistering the 32-bit codec left the 64-bit one whole.
wine build/win64/wic_tests.exe \
    --gtest_filter=Registration.StillRegistered:WicTest.DecodesFromFileAndMemory
wine regsvr32 /s /u "$wic64"
wine_stop

# --- The Windows installer, built from the two builds above, in a fresh
# 64-bit prefix: install, upgrade, decode through WIC, remove -------------
echo "== the Windows installer (under Wine, a fresh 64-bit prefix)"
bash scripts/check-msi.sh

# --- Release: two builds from clones of HEAD must be identical; the packages
# are checked as a user gets them (lintian, files, loader, Wine).
echo "== release"
bash scripts/check-release.sh
