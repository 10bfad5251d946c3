# Sourced by the build and test scripts: a quiet Wine prefix of the build's
# own, started once outside ctest's pipes so each test costs no start-up.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win32
export WINEPREFIX="${IFR42_ROOT}/build/win32/wineprefix"

wine_start() {
    mkdir -p "$WINEPREFIX"
    wineserver -p
    wine wineboot >/dev/null 2>&1 </dev/null
}

wine_stop() {
    wineserver -k 2>/dev/null || true
}
