#!/usr/bin/env bash
# Checks what a viewer and a user's machine see of the built module: its
# name in the export directory, exactly the five undecorated exports, exactly
# the imports the exports call, and a module that does nothing of its own at
# load: our DllMain as entry point, no TLS directory, ASLR and DEP asked for,
# stripped with its debug information kept beside it in the build tree.
set -euo pipefail
source "$(dirname "$0")/lean_module_checks.sh"
read_module "$1" "$2"

grep -q '^Name .*ifr42\.spi$' <<<"$dump" || bad "export directory is not named ifr42.spi"
grep -q 'file format pei-i386' <<<"$dump" || bad "not a 32-bit i386 PE module"

exports=$(echo "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' \
    | grep -E '^\s*\[ *[0-9]+\] [A-Za-z_]' | awk '{print $NF}' | sort | tr '\n' ' ')
want_exports="GetPicture GetPictureInfo GetPluginInfo GetPreview IsSupported "
[ "$exports" = "$want_exports" ] || bad "exports are '$exports', want '$want_exports'"

# Every imported function as dll!name, in a fixed order. The exports make
# these calls and no others; anything new here is something a viewer's
# process would have to provide, so it is a deliberate change of this list.
imports=$(echo "$dump" | awk '
    /^[ \t]*DLL Name: / { dll = tolower($3); next }
    dll != "" && /^[ \t]*[0-9a-f]+[ \t]+[0-9]+[ \t]+[A-Za-z_]/ { print dll "!" $3; next }
    /^[ \t]*$/ { dll = "" }' | sort)
want_imports="kernel32.dll!CloseHandle
kernel32.dll!CreateFileA
kernel32.dll!GetFileSize
kernel32.dll!GetProcessHeap
kernel32.dll!HeapAlloc
kernel32.dll!HeapFree
kernel32.dll!LocalAlloc
kernel32.dll!LocalFree
kernel32.dll!LocalLock
kernel32.dll!LocalUnlock
kernel32.dll!ReadFile
kernel32.dll!_llseek
kernel32.dll!_lread
msvcrt.dll!memcpy
msvcrt.dll!memset
msvcrt.dll!strlen"
if [ "$imports" != "$(echo "$want_imports" | sort)" ]; then
    bad "imports differ from the expected list (< expected, > actual):"
    diff <(echo "$want_imports" | sort) <(echo "$imports") || true
fi

# DllCharacteristics: DYNAMIC_BASE (0x40) and NX_COMPAT (0x100), exactly.
chars=$(echo "$dump" | awk '/^DllCharacteristics/ { print $2 }')
[ "$chars" = "00000140" ] || bad "DllCharacteristics $chars, want 00000140"
check_lean_module 4

size=$(stat -c %s "$module")
if [ $fail = 0 ]; then
    echo "module ok: $size bytes; exports $exports"
    echo "imports:" $imports
fi
exit $fail
