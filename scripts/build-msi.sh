#!/usr/bin/env bash
# Builds the per-machine x64 installer from built files, reproducibly:
#   build-msi.sh OUT.msi VERSION COMMIT WIN32_BUILD WIN64_BUILD README LICENSE SOURCE
# WIN32_BUILD holds ifr42.spi, r42conv.exe and the 32-bit r42wic.dll,
# WIN64_BUILD the 64-bit r42wic.dll and r42wic-setup.dll; README and LICENSE
# are text files (given CRLF line ends here); SOURCE is the source tree whose
# packaging/windows/ifr42.wxs and tools/wic/registry_table.h are used.
# The package's dates are SOURCE_DATE_EPOCH's, its product and package codes
# derived from VERSION and COMMIT, so one commit gives the same bytes.
# scripts/release.sh runs it; scripts/check-release.sh again, with a lower
# VERSION, to build the package that an upgrade replaces.
set -euo pipefail
if [ $# -ne 8 ]; then
    echo "usage: build-msi.sh OUT.msi VERSION COMMIT WIN32_BUILD WIN64_BUILD README LICENSE SOURCE" >&2
    exit 2
fi
out=$(realpath -m "$1") version=$2 commit=$3 win32=$4 win64=$5 readme=$6 license=$7 src=$8
: "${SOURCE_DATE_EPOCH:?build-msi: SOURCE_DATE_EPOCH is not set}"
work=$(mktemp -d "${TMPDIR:-/tmp}/ifr42-msi.XXXXXX")
trap '[ -n "${IFR42_KEEP_MSI_WORK:-}" ] || rm -rf "$work"' EXIT

# The registry part, printed from the table regsvr32's route writes.
c++ -std=c++17 -O1 -Wall -Wextra -Werror -I "$src" -o "$work/msi_registry" \
    "$src/tools/wic/msi_registry.cpp"
"$work/msi_registry" wxs 64 r42wic64 "$version" >"$work/registry64"
"$work/msi_registry" wxs 32 r42wic32 "$version" >"$work/registry32"

# The files, dated by the commit: the cabinet keeps each file's date.
stage="$work/stage"
mkdir -p "$stage/64" "$stage/32"
cp "$win64/r42wic.dll" "$stage/64/"
cp "$win32/r42wic.dll" "$stage/32/"
cp "$win32/ifr42.spi" "$win32/r42conv.exe" "$win64/r42wic-setup.dll" "$stage/"
sed 's/\r*$/\r/' "$readme" >"$stage/README.txt"
sed 's/\r*$/\r/' "$license" >"$stage/LICENSE.txt"
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

# code KIND: a GUID of its own for this version and commit.
code() {
    python3 -c 'import sys, uuid
print(str(uuid.uuid5(uuid.NAMESPACE_URL, "ifr42.invalid/msi/" + "/".join(sys.argv[1:]))).upper())' \
        "$1" "$version" "$commit"
}
sed -e "s|@PRODUCT_CODE@|$(code product)|" -e "s|@STAGE@|stage|g" \
    -e '/@REGISTRY64@/{' -e "r $work/registry64" -e 'd' -e '}' \
    -e '/@REGISTRY32@/{' -e "r $work/registry32" -e 'd' -e '}' \
    "$src/packaging/windows/ifr42.wxs" >"$work/ifr42.wxs"

# wixl and msibuild write "now" into the summary; faketime stops the clock at
# the commit's time (TZ=UTC, as the date is given in UTC).
export TZ=UTC
at=(faketime -f "$(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S')")
rm -f "$out"
# wixl finds the files by paths relative to the .wxs (it misreads absolute
# ones).
(cd "$work" && "${at[@]}" wixl -a x64 -D "Version=$version" -o "$out" ifr42.wxs)
# wixl writes REG_BINARY values as text, so WIC would find no pattern to
# match: they are set again in the "#x" form. And it marks the custom
# action deferred, which cannot run after InstallFinalize: 65 is a DLL
# from the Binary table (1), run at once, its answer ignored (64).
queries=()
while IFS= read -r query; do queries+=("$query"); done < <(
    "$work/msi_registry" sql 64
    "$work/msi_registry" sql 32
    echo "UPDATE \`CustomAction\` SET \`Type\`=65 WHERE \`Action\`='TellExplorer'"
)
for query in "${queries[@]}"; do
    "${at[@]}" msibuild "$out" -q "$query"
done
"${at[@]}" msibuild "$out" -s "ifr42 $version" "ifr42" "x64;1033" "{$(code package)}"
