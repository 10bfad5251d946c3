#!/usr/bin/env bash
# Checks what a user's machine sees of r42wic.dll, at either width: exactly
# the four COM server exports, imports from system DLLs only, and a module
# that does nothing of its own at load (our DllMain as entry point, no TLS
# directory, no constructors), asks for ASLR and DEP, and ships stripped
# with its debug copy beside it.
set -euo pipefail
source "$(dirname "$0")/../lean_module_checks.sh"
read_module "$1" "$2"

grep -q '^Name .*r42wic\.dll$' <<<"$dump" || bad "export directory is not named r42wic.dll"
if grep -q 'file format pei-x86-64' <<<"$dump"; then
    pointer=8
elif grep -q 'file format pei-i386' <<<"$dump"; then
    pointer=4
else
    bad "neither an x86-64 nor an i386 PE module"
    pointer=4
fi

exports=$(echo "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' \
    | grep -E '^\s*\[ *[0-9]+\] [A-Za-z_]' | awk '{print $NF}' | sort | tr '\n' ' ')
want_exports="DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer "
[ "$exports" = "$want_exports" ] || bad "exports are '$exports', want '$want_exports'"

# Only DLLs every Windows has; no C++ runtime, no libgcc, no winpthread.
dlls=$(echo "$dump" | awk '/^[ \t]*DLL Name: / { print tolower($3) }' | sort | tr '\n' ' ')
want_dlls="advapi32.dll kernel32.dll msvcrt.dll ole32.dll "
[ "$dlls" = "$want_dlls" ] || bad "imports from '$dlls', want '$want_dlls'"

# DYNAMIC_BASE (0x40) and NX_COMPAT (0x100) at least.
chars=$(echo "$dump" | awk '/^DllCharacteristics/ { print $2 }')
[ $((0x$chars & 0x140)) = $((0x140)) ] || bad "DllCharacteristics $chars lack ASLR or DEP"
check_lean_module "$pointer"

if [ $fail = 0 ]; then
    echo "module ok: $(stat -c %s "$module") bytes, $((pointer * 8))-bit; exports $exports"
    echo "imports from: $dlls"
fi
exit $fail
