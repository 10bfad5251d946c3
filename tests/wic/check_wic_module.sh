#!/usr/bin/env bash
# Checks what a user's machine sees of r42wic.dll, at either width: exactly
# the four COM server exports, imports from system DLLs only, and a module
# that does nothing of its own at load (no TLS directory, no constructors),
# asks for ASLR and DEP, and ships stripped with its debug copy beside it.
set -euo pipefail
objdump=$1
module=$2
debug_copy=$module.debug
# Captured once and searched from here-strings: with pipefail, a large dump
# piped into grep -q could fail on SIGPIPE once grep has seen its match.
dump=$("$objdump" -p "$module")
sections=$("$objdump" -h "$module")
fail=0
bad() { echo "FAIL: $*"; fail=1; }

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

tls=$(echo "$dump" | awk '/Thread Storage Directory/ { print $3 }')
[ -n "$tls" ] && [ $((0x$tls)) = 0 ] || bad "has a TLS directory at $tls"
grep -qE ' \.tls ' <<<"$sections" && bad "has a .tls section"

# DYNAMIC_BASE (0x40) and NX_COMPAT (0x100) at least.
chars=$(echo "$dump" | awk '/^DllCharacteristics/ { print $2 }')
[ $((0x$chars & 0x140)) = $((0x140)) ] || bad "DllCharacteristics $chars lack ASLR or DEP"
grep -q 'Base Relocation Directory' <<<"$dump" || bad "no relocations: ASLR cannot move it"

grep -qE ' \.debug_' <<<"$sections" && bad "ships debug sections"
grep -q ' \.gnu_debuglink ' <<<"$sections" || bad "no .gnu_debuglink"
[ -s "$debug_copy" ] || bad "no debug copy at $debug_copy"

# No constructors: without the C runtime's start-up nothing would run them.
# The linker gathers them between these two symbols, after a -1 and before
# a 0.
if [ -s "$debug_copy" ]; then
    ctors=$("$objdump" -t "$debug_copy" | awk '$NF ~ /^_+CTOR_LIST__$/ { print $(NF-1) }' | head -n 1)
    dtors=$("$objdump" -t "$debug_copy" | awk '$NF ~ /^_+DTOR_LIST__$/ { print $(NF-1) }' | head -n 1)
    if [ -z "$ctors" ] || [ -z "$dtors" ]; then
        bad "no constructor list symbols in the debug copy"
    elif [ $((dtors - ctors)) != $((2 * pointer)) ]; then
        bad "has $(( (dtors - ctors) / pointer - 2 )) constructors"
    fi
fi

if [ $fail = 0 ]; then
    echo "module ok: $(stat -c %s "$module") bytes, $((pointer * 8))-bit; exports $exports"
    echo "imports from: $dlls"
fi
exit $fail
