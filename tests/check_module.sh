#!/usr/bin/env bash
# Checks what a viewer and a user's machine see of the built module: its
# name in the export directory, exactly the five undecorated exports, exactly
# the imports the exports call, and a module that does nothing of its own at
# load: our DllMain as entry point, no TLS directory, ASLR and DEP asked for,
# stripped with its debug information kept beside it in the build tree.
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

# No TLS directory: no callbacks run on thread or process attach.
tls=$(echo "$dump" | awk '/Thread Storage Directory/ { print $3 }')
[ "$tls" = "00000000" ] || bad "has a TLS directory at $tls"
grep -qE ' \.tls ' <<<"$sections" && bad "has a .tls section"

# DllCharacteristics: DYNAMIC_BASE (0x40) and NX_COMPAT (0x100), exactly.
chars=$(echo "$dump" | awk '/^DllCharacteristics/ { print $2 }')
[ "$chars" = "00000140" ] || bad "DllCharacteristics $chars, want 00000140"
grep -q 'Base Relocation Directory' <<<"$dump" || bad "no relocations: ASLR cannot move it"

# Stripped, with the debug information in a separate file linked by name.
grep -qE ' \.debug_' <<<"$sections" && bad "ships debug sections"
symbols=$("$objdump" -t "$module" | grep -c '^\[' || true)
[ "$symbols" = 0 ] || bad "ships $symbols symbols"
grep -q ' \.gnu_debuglink ' <<<"$sections" || bad "no .gnu_debuglink"
[ -s "$debug_copy" ] || bad "no debug copy at $debug_copy"

# The entry point is our DllMain, found by name in the debug copy.
if [ -s "$debug_copy" ]; then
    entry=$(echo "$dump" | awk '/^AddressOfEntryPoint/ { print $2 }')
    base=$("$objdump" -p "$debug_copy" | awk '/^ImageBase/ { print $2 }')
    text=$("$objdump" -h "$debug_copy" | awk '$2 == ".text" { print $4 }')
    dllmain=$("$objdump" -t "$debug_copy" | awk '$NF == "_DllMain@12" { print $(NF-1) }')
    if [ -z "$dllmain" ] || [ -z "$entry" ]; then
        bad "no DllMain symbol or entry point found"
    elif [ $((0x$entry)) != $((0x$text - 0x$base + dllmain)) ]; then
        bad "entry point $entry is not DllMain"
    fi
    # No constructors: the linker gathers them into .text between these two
    # symbols, after a -1 and before a 0. Without the C runtime's start-up
    # nothing would run them, so any entry there is a bug.
    ctors=$("$objdump" -t "$debug_copy" | awk '$NF == "___CTOR_LIST__" { print $(NF-1) }')
    dtors=$("$objdump" -t "$debug_copy" | awk '$NF == "___DTOR_LIST__" { print $(NF-1) }')
    if [ -z "$ctors" ] || [ -z "$dtors" ]; then
        bad "no constructor list symbols in the debug copy"
    elif [ $((dtors - ctors)) != 8 ]; then
        bad "has $(( (dtors - ctors) / 4 - 2 )) constructors"
    fi
fi

size=$(stat -c %s "$module")
if [ $fail = 0 ]; then
    echo "module ok: $size bytes; exports $exports"
    echo "imports:" $imports
fi
exit $fail
