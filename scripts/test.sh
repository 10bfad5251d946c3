#!/usr/bin/env bash
# Builds and runs every test: natively (plain and under the address and
# undefined-behaviour sanitizers) and the Windows module under Wine.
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

# The benchmarks are run by hand (see README); here they must only build.
echo "== bench (build only)"
cmake --preset bench >/dev/null
cmake --build --preset bench

echo "== win32 (under Wine)"
cmake --preset win32 >/dev/null
cmake --build --preset win32
source scripts/wine-env.sh
trap wine_stop EXIT
wine_start
ctest --preset win32
