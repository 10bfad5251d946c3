#!/usr/bin/env bash
# The Windows installer under Wine, in a fresh 64-bit prefix of its own,
# built from the win32 and win64 builds (scripts/build-msi.sh) at the
# project's version and at a lower one:
#  1. the lower version installs, then this one over it: one product left,
#     of this version, its files in Program Files and Program Files (x86);
#     the lower one is then refused (no downgrade);
#  2. both codecs decode through WIC alone, in the 64-bit and the 32-bit
#     test programs, with the keys as registered read back in each view;
#  3. the installer's registry entries are regsvr32's: what installing adds
#     to the registry (both views) is what regsvr32 of both codecs adds;
#  4. removing it (msiexec /x) leaves the registry as before and no file;
#     regsvr32 /u does too.
# Run by scripts/test.sh after the win32 and win64 builds; takes about a
# minute. Leaves its files in build/msi-check on failure.
set -euo pipefail
IFR42_ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$IFR42_ROOT"

win32=build/win32
win64=build/win64
for file in "$win32/ifr42.spi" "$win32/r42conv.exe" "$win32/r42wic.dll" "$win32/wic_tests.exe" \
        "$win64/r42wic.dll" "$win64/r42wic-setup.dll" "$win64/wic_tests.exe"; do
    [ -f "$file" ] || { echo "check-msi: no $file; build the win32 and win64 presets first" >&2; exit 1; }
done
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$win32/CMakeCache.txt")
lower=0.0.1
if [ "$(printf '%s\n' "$lower" "$version" | sort -V | head -n 1)" != "$lower" ] ||
        [ "$lower" = "$version" ]; then
    echo "check-msi: version $version is not above $lower" >&2
    exit 1
fi

check=build/msi-check
rm -rf "$check"
mkdir -p "$check"
fail() { echo "check-msi: FAILED: $*; its files are in $check" >&2; exit 1; }

echo "== the installer, at $version and at $lower"
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH
commit=$(git rev-parse HEAD)
for v in "$version" "$lower"; do
    sed "s/@VERSION@/$v/g" packaging/windows/README.txt >"$check/README-$v.txt"
    bash scripts/build-msi.sh "$check/ifr42-$v-x64.msi" "$v" "$commit" "$win32" "$win64" \
        "$check/README-$v.txt" LICENSE . 2>"$check/build-msi.log" ||
        { cat "$check/build-msi.log" >&2; fail "build-msi.sh $v"; }
done

source scripts/wine-env.sh
export WINEARCH=win64 WINEPREFIX="$IFR42_ROOT/$check/wineprefix"
trap 'wineserver -k 2>/dev/null || true' EXIT
wine_start

# wine_path FILE: FILE's Windows path.
wine_path() { winepath -w "$1" 2>/dev/null; }
# snapshot NAME: our part of the registry, as sorted "view|key|name=value"
# lines: the classes of both views, the file type's kind and the installed
# products. Two keys are left out as keys (their values still count): the
# empty folders Windows Installer keeps for its products once it has one,
# and Explorer's kind map, which on Windows holds every file type's kind
# and never empties, but is empty in a fresh Wine prefix, so that taking
# our value out of it takes the key too.
snapshot() {
    local view key n=0
    for view in 64 32; do
        for key in 'HKLM\Software\Classes' \
                'HKLM\Software\Microsoft\Windows\CurrentVersion\Explorer\KindMap' \
                'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'; do
            n=$((n + 1))
            if ! wine reg export "$key" "$(wine_path "$check/$1.$n.reg")" /y "/reg:$view" \
                    >/dev/null 2>&1 </dev/null; then
                : >"$check/$1.$n.reg"  # a key that is not there
            fi
            python3 - "$check/$1.$n.reg" "$view" <<'PY'
import sys
path, view = sys.argv[1], sys.argv[2]
data = open(path, "rb").read()
text = data.decode("utf-16") if data[:2] == b"\xff\xfe" else data.decode("utf-8", "replace")
key = None
kept_as_keys = {"HKEY_LOCAL_MACHINE\\Software\\Classes\\Installer" + tail
                for tail in ("", "\\Features", "\\Products", "\\UpgradeCodes")}
kept_as_keys.add("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\KindMap")
for line in text.replace("\\\r\n  ", "").replace("\\\n  ", "").splitlines():
    line = line.strip()
    if line.startswith("[") and line.endswith("]"):
        key = line[1:-1]
        if key not in kept_as_keys:
            print(f"{view}|{key}|")
    elif line and key is not None and "=" in line:
        print(f"{view}|{key}|{line}")
PY
        done
    done | LC_ALL=C sort -u >"$check/$1"
}
# added BEFORE AFTER: the lines AFTER has and BEFORE lacks.
added() { LC_ALL=C comm -13 "$check/$1" "$check/$2"; }
msiexec() { wine msiexec "$@" </dev/null; }
installed_versions() {
    wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s /reg:64 </dev/null |
        tr -d '\r' | awk '/DisplayName.*REG_SZ.*ifr42/ { found = 1; next }
            found && /DisplayVersion/ { print $3; found = 0 }'
}
# told_explorer LOG: whether msiexec's log shows the custom action run and
# succeeding (the log is UTF-16 or ASCII, as msiexec pleases).
told_explorer() {
    python3 - "$1" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
text = data.decode("utf-16") if data[:2] == b"\xff\xfe" else data.decode("latin-1")
sys.exit(0 if any(l.startswith("Action ended") and ": TellExplorer. Return value 1." in l
                  for l in text.splitlines()) else 1)
PY
}
dir64='C:\Program Files\ifr42'
dir32='C:\Program Files (x86)\ifr42'
unix64=$(winepath -u "$dir64")
unix32=$(winepath -u "$dir32")
class='HKLM\Software\Classes\CLSID\{16CA096B-2590-43D2-8537-E570E5F4D283}'

snapshot before
grep -q 'CLSID\\{16CA096B-2590-43D2-8537-E570E5F4D283}' "$check/before" &&
    fail "the decoder is registered in a fresh prefix: the checks prove nothing"

echo "== install $lower, then $version over it"
msi_lower=$(wine_path "$check/ifr42-$lower-x64.msi")
msi=$(wine_path "$check/ifr42-$version-x64.msi")
msiexec /i "$msi_lower" /qn || fail "msiexec /i ifr42-$lower-x64.msi"
[ "$(installed_versions)" = "$lower" ] || fail "after installing $lower: '$(installed_versions)'"
msiexec /i "$msi" /qn /l*v "$(wine_path "$check/install.log")" || fail "msiexec /i ifr42-$version-x64.msi"
[ "$(installed_versions)" = "$version" ] ||
    fail "after the upgrade the installed products are '$(installed_versions)', not $version alone"
# Explorer was told, after the installation finished.
told_explorer "$check/install.log" || fail "the installer did not tell Explorer (see install.log)"
if msiexec /i "$msi_lower" /qn; then
    fail "ifr42-$lower-x64.msi installed over $version"
fi
[ "$(installed_versions)" = "$version" ] || fail "after the refused downgrade: '$(installed_versions)'"
echo "   one product, $version; $lower refused over it"

echo "== the installed files"
for pair in "$unix64/r42wic.dll=$win64/r42wic.dll" "$unix32/r42wic.dll=$win32/r42wic.dll" \
        "$unix64/ifr42.spi=$win32/ifr42.spi" "$unix64/r42conv.exe=$win32/r42conv.exe"; do
    cmp "${pair%%=*}" "${pair#*=}" || fail "${pair%%=*} is not ${pair#*=}"
done
[ "$(ls "$unix64" | tr '\n' ' ')" = "LICENSE.txt README.txt ifr42.spi r42conv.exe r42wic.dll " ] ||
    fail "$dir64 holds: $(ls "$unix64" | tr '\n' ' ')"
[ "$(ls "$unix32" | tr '\n' ' ')" = "r42wic.dll " ] || fail "$dir32 holds: $(ls "$unix32" | tr '\n' ' ')"
grep -q "ifr42 $version" "$unix64/README.txt" || fail "README.txt does not name $version"
echo "   $dir64: $(ls "$unix64" | tr '\n' ' ')"
echo "   $dir32: $(ls "$unix32" | tr '\n' ' ')"

echo "== the keys in each view"
for view in 64 32; do
    case $view in 64) dir=$dir64 ;; 32) dir=$dir32 ;; esac
    wine reg query "$class\\InprocServer32" /ve "/reg:$view" </dev/null | tr -d '\r' |
        grep -qF "REG_SZ    $dir\\r42wic.dll" || fail "the $view-bit view's class does not name $dir\\r42wic.dll"
    wine reg query "$class\\Patterns\\0" /v Pattern "/reg:$view" </dev/null | tr -d '\r' |
        grep -q 'REG_BINARY    000D4D6172726F774C616E7465726E$' ||
        fail "the $view-bit view's pattern is not the signature in binary"
    wine reg query "$class" /v SupportLossless "/reg:$view" </dev/null | tr -d '\r' |
        grep -q 'REG_DWORD    0x1$' || fail "the $view-bit view lacks SupportLossless"
    echo "   $view-bit view: $dir\\r42wic.dll, its pattern, SupportLossless"
done
wine reg query 'HKLM\Software\Classes\SystemFileAssociations\.r42\ShellEx\{e357fccd-a995-4576-b01f-234630154e96}' \
    /ve /reg:64 </dev/null | tr -d '\r' | grep -c '{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}' >/dev/null ||
    fail "no thumbnail provider under SystemFileAssociations"

echo "== decoding through WIC, with the installed codecs"
# The WIC tests in their "already registered" mode: the other tests, and
# the registration they expect, read against the installed codec.
R42WIC_INSTALLED="$dir64\\r42wic.dll" wine "$win64/wic_tests.exe" \
    --gtest_filter='-Registration.Register:Registration.Unregister:Registration.Gone' </dev/null \
    >"$check/wic64.log" 2>&1 || { tail -n 30 "$check/wic64.log" >&2; fail "64-bit WIC tests"; }
R42WIC_INSTALLED="$dir32\\r42wic.dll" wine "$win32/wic_tests.exe" \
    --gtest_filter='-Registration.Register:Registration.Unregister:Registration.Gone' </dev/null \
    >"$check/wic32.log" 2>&1 || { tail -n 30 "$check/wic32.log" >&2; fail "32-bit WIC tests"; }
echo "   64-bit: $(grep -a '^\[  PASSED  \]' "$check/wic64.log" | tr -d '\r')"
echo "   32-bit: $(grep -a '^\[  PASSED  \]' "$check/wic32.log" | tr -d '\r')"

snapshot installed

echo "== msiexec /x"
msiexec /x "$msi" /qn /l*v "$(wine_path "$check/remove.log")" || fail "msiexec /x"
snapshot removed
if ! cmp -s "$check/before" "$check/removed"; then
    diff "$check/before" "$check/removed" | head -n 20 >&2
    fail "the registry after msiexec /x is not as before"
fi
[ ! -e "$unix64" ] && [ ! -e "$unix32" ] || fail "files left: $(ls "$unix64" "$unix32" 2>&1 | tr '\n' ' ')"
told_explorer "$check/remove.log" || fail "removing did not tell Explorer (see remove.log)"
R42WIC_INSTALLED="$dir64\\r42wic.dll" wine "$win64/wic_tests.exe" --gtest_filter='Registration.Gone' \
    </dev/null >"$check/gone64.log" 2>&1 || { tail -n 20 "$check/gone64.log" >&2; fail "WIC still finds a decoder"; }
echo "   the registry as before, no file, no decoder"

echo "== regsvr32 of both codecs writes what the installer writes"
wine regsvr32 /s "$(wine_path "$win64/r42wic.dll")" </dev/null ||
    fail "regsvr32 (64-bit)"
wine 'C:\windows\syswow64\regsvr32.exe' /s "$(wine_path "$win32/r42wic.dll")" </dev/null ||
    fail "regsvr32 (32-bit)"
snapshot registered
# What each route added, with the codec's own path (which differs: the
# installed one, the build's) and the installer's own bookkeeping set aside.
ours() {
    added before "$1" | grep -v -e '|HKEY_LOCAL_MACHINE\\Software\\Classes\\Installer\\' \
        -e '\\CurrentVersion\\Uninstall' |
        sed 's/^\([0-9]*|[^|]*\\InprocServer32|@=\)".*"$/\1"<the codec>"/'
}
ours installed >"$check/added-by-msi"
ours registered >"$check/added-by-regsvr32"
[ -s "$check/added-by-msi" ] || fail "the installer added nothing: the comparison proves nothing"
if ! cmp -s "$check/added-by-msi" "$check/added-by-regsvr32"; then
    diff "$check/added-by-msi" "$check/added-by-regsvr32" | head -n 20 >&2
    fail "the installer and regsvr32 write different entries"
fi
echo "   the same $(wc -l <"$check/added-by-msi") keys and values in both views"
wine regsvr32 /s /u "$(wine_path "$win64/r42wic.dll")" </dev/null || fail "regsvr32 /u (64-bit)"
wine 'C:\windows\syswow64\regsvr32.exe' /s /u "$(wine_path "$win32/r42wic.dll")" </dev/null ||
    fail "regsvr32 /u (32-bit)"
snapshot unregistered
if ! cmp -s "$check/before" "$check/unregistered"; then
    diff "$check/before" "$check/unregistered" | head -n 20 >&2
    fail "the registry after regsvr32 /u is not as before"
fi
echo "   and regsvr32 /u leaves the registry as before"

wine_stop
trap - EXIT
rm -rf "$check"
echo "check-msi: all passed"
