#!/usr/bin/env bash
# Fails unless the loader module defines exactly fill_info and fill_vtable
# in its dynamic symbol table and, unless it is a sanitized build's, needs
# no C++ runtime library: a process that loads it gets nothing but the
# module and what GdkPixbuf itself needs.
set -euo pipefail
nm=$1
objdump=$2
module=$3
exported=$("$nm" -D --defined-only "$module" | awk '{print $3}' | sort | tr '\n' ' ')
if [ "$exported" != "fill_info fill_vtable " ]; then
    echo "exported: $exported" >&2
    exit 1
fi
echo "exported: $exported"
needed=$("$objdump" -p "$module" | awk '$1 == "NEEDED" {print $2}' | sort | tr '\n' ' ')
echo "needed: $needed"
if [[ ${IFR42_SANITIZED:-0} != 1 && $needed =~ (libstdc\+\+|libgcc_s|libc\+\+) ]]; then
    echo "the module needs a C++ runtime library" >&2
    exit 1
fi
