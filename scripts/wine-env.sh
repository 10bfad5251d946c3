# Sourced by the build and test scripts: a quiet Wine prefix of the build's
# own, started once outside ctest's pipes so each test costs no start-up.
# The repository is found from this file when IFR42_ROOT is not set, so the
# prefix never lands outside the build tree.
: "${IFR42_ROOT:=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win32
export WINEPREFIX="${IFR42_ROOT}/build/win32/wineprefix"

wine_start() {
    mkdir -p "$WINEPREFIX"
    # A server already running for this prefix (left from a run by hand)
    # serves as well as a new one.
    wineserver -p 2>/dev/null || true
    if ! wine wineboot >/dev/null 2>&1 </dev/null; then
        echo "wine-env: wineboot failed for $WINEPREFIX" >&2
        return 1
    fi
}

wine_stop() {
    wineserver -k 2>/dev/null || true
}
