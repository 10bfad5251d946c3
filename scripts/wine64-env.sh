# Sourced by the test script after wine-env.sh: the same quiet Wine, and the
# same wine_start and wine_stop, over a 64-bit prefix of the win64 build's
# own. A 64-bit prefix runs programs of both widths (the 32-bit ones under
# WOW64), so the 32-bit WIC codec is tested here as well.
: "${IFR42_ROOT:=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
source "${IFR42_ROOT}/scripts/wine-env.sh"
export WINEARCH=win64
export WINEPREFIX="${IFR42_ROOT}/build/win64/wineprefix"
