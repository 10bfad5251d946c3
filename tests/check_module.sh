#!/usr/bin/env bash
# Checks what a viewer and a user's machine see of the built module: its
# name in the export directory, exactly the five undecorated exports, and
# no imports beyond KERNEL32 and the C runtime.
set -euo pipefail
objdump=$1
module=$2
dump=$("$objdump" -p "$module")
fail=0

echo "$dump" | grep -q '^Name .*ifr42\.spi$' || { echo "export directory is not named ifr42.spi"; fail=1; }
echo "$dump" | grep -q 'file format pei-i386' || { echo "not a 32-bit i386 PE module"; fail=1; }

exports=$(echo "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^\s*\[ *[0-9]+\] [A-Za-z_]' | awk '{print $NF}' | sort | tr '\n' ' ')
want="GetPicture GetPictureInfo GetPluginInfo GetPreview IsSupported "
[ "$exports" = "$want" ] || { echo "exports are '$exports', want '$want'"; fail=1; }

imports=$(echo "$dump" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')
for dll in $imports; do
    case "$dll" in
        kernel32.dll|msvcrt.dll) ;;
        *) echo "imports $dll"; fail=1 ;;
    esac
done
echo "$imports" | grep -q kernel32.dll || { echo "does not import kernel32.dll"; fail=1; }

[ $fail = 0 ] && echo "module ok: exports $exports; imports $imports"
exit $fail
