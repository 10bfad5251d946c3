#!/usr/bin/env bash
# Fails unless the loader module defines exactly fill_info and fill_vtable
# in its dynamic symbol table.
set -euo pipefail
nm=$1
module=$2
exported=$("$nm" -D --defined-only "$module" | awk '{print $3}' | sort | tr '\n' ' ')
if [ "$exported" != "fill_info fill_vtable " ]; then
    echo "exported: $exported" >&2
    exit 1
fi
echo "exported: $exported"
