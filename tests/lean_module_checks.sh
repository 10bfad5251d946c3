# Sourced by the module checks: what every DLL linked by ifr42_lean_module
# (cmake/lean_module.cmake) must be, whatever it exports. A module that
# does nothing of its own at load: our DllMain as entry point, no TLS
# directory, no constructors; movable (ASLR); shipped stripped, with its
# debug information kept beside it in the build tree.

# read_module OBJDUMP MODULE: the module's headers and sections, captured
# once and searched from here-strings (with pipefail, a large dump piped
# into grep -q could fail on SIGPIPE once grep has seen its match).
read_module() {
    objdump=$1
    module=$2
    debug_copy=$module.debug
    dump=$("$objdump" -p "$module")
    sections=$("$objdump" -h "$module")
    fail=0
}

bad() { echo "FAIL: $*"; fail=1; }

# check_lean_module POINTER_BYTES: the checks every lean module passes, at
# its width (4 or 8).
check_lean_module() {
    local pointer=$1 entry_symbol
    if [ "$pointer" = 4 ]; then
        entry_symbol=_DllMain@12  # __stdcall carries its decoration
    else
        entry_symbol=DllMain
    fi

    # No TLS directory: no callbacks run on thread or process attach.
    local tls
    tls=$(echo "$dump" | awk '/Thread Storage Directory/ { print $3 }')
    [ -n "$tls" ] && [ $((0x$tls)) = 0 ] || bad "has a TLS directory at $tls"
    grep -qE ' \.tls ' <<<"$sections" && bad "has a .tls section"

    grep -q 'Base Relocation Directory' <<<"$dump" || bad "no relocations: ASLR cannot move it"

    # Stripped, with the debug information in a separate file linked by name.
    grep -qE ' \.debug_' <<<"$sections" && bad "ships debug sections"
    local symbols
    symbols=$("$objdump" -t "$module" | grep -c '^\[' || true)
    [ "$symbols" = 0 ] || bad "ships $symbols symbols"
    grep -q ' \.gnu_debuglink ' <<<"$sections" || bad "no .gnu_debuglink"
    [ -s "$debug_copy" ] || bad "no debug copy at $debug_copy"
    [ -s "$debug_copy" ] || return 0

    # The entry point is our DllMain, found by name in the debug copy.
    local entry base text dllmain
    entry=$(echo "$dump" | awk '/^AddressOfEntryPoint/ { print $2 }')
    base=$("$objdump" -p "$debug_copy" | awk '/^ImageBase/ { print $2 }')
    text=$("$objdump" -h "$debug_copy" | awk '$2 == ".text" { print $4 }')
    dllmain=$("$objdump" -t "$debug_copy" | awk -v name="$entry_symbol" '$NF == name { print $(NF-1) }')
    if [ -z "$dllmain" ] || [ -z "$entry" ]; then
        bad "no DllMain symbol or entry point found"
    elif [ $((0x$entry)) != $((0x$text - 0x$base + dllmain)) ]; then
        bad "entry point $entry is not DllMain"
    fi

    # No constructors: the linker gathers them into .text between these two
    # symbols, after a -1 and before a 0. Without the C runtime's start-up
    # nothing would run them, so any entry there is a bug.
    local ctors dtors
    ctors=$("$objdump" -t "$debug_copy" | awk '$NF == "___CTOR_LIST__" { print $(NF-1) }')
    dtors=$("$objdump" -t "$debug_copy" | awk '$NF == "___DTOR_LIST__" { print $(NF-1) }')
    if [ -z "$ctors" ] || [ -z "$dtors" ]; then
        bad "no constructor list symbols in the debug copy"
    elif [ $((dtors - ctors)) != $((2 * pointer)) ]; then
        bad "has $(( (dtors - ctors) / pointer - 2 )) constructors"
    fi
}
