#!/usr/bin/env bash
# Installs what building and testing both flavours of the plug-in need on a
# fresh Debian 12 machine. Run as root. Does nothing that is already done.
set -euo pipefail

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v clang++ >/dev/null || need+=(clang)
command -v i686-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-i686)
command -v wine >/dev/null || need+=(wine)
dpkg -s wine32:i386 >/dev/null 2>&1 || need+=(wine32:i386)
[ -d /usr/src/googletest ] || need+=(googletest)
dpkg -s libgtest-dev >/dev/null 2>&1 || need+=(libgtest-dev)
dpkg -s libbenchmark-dev >/dev/null 2>&1 || need+=(libbenchmark-dev)
dpkg -s libpng-dev >/dev/null 2>&1 || need+=(libpng-dev)
command -v valgrind >/dev/null || need+=(valgrind)
dpkg -s libclang-rt-14-dev >/dev/null 2>&1 || need+=(libclang-rt-14-dev)
# The -m32 fuzz build: 32-bit C and C++ libraries and the kernel headers.
dpkg -s libc6-dev-i386 >/dev/null 2>&1 || need+=(libc6-dev-i386)
dpkg -s lib32stdc++-12-dev >/dev/null 2>&1 || need+=(lib32stdc++-12-dev)
dpkg -s linux-libc-dev:i386 >/dev/null 2>&1 || need+=(linux-libc-dev:i386)

if [ ${#need[@]} -eq 0 ]; then
    exit 0
fi

if [ "$(id -u)" != 0 ]; then
    echo "install-deps: missing packages (${need[*]}); run this as root" >&2
    exit 1
fi

dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
