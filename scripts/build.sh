#!/usr/bin/env bash
# Builds the plug-in, build/win32/ifr42.spi, installing what is missing.
set -euo pipefail
IFR42_ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$IFR42_ROOT"

bash scripts/install-deps.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target ifr42
echo "built $IFR42_ROOT/build/win32/ifr42.spi"
