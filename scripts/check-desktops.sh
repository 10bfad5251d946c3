#!/usr/bin/env bash
# Checks the Debian package as a user installs it, with each desktop's own
# thumbnail machinery, in a fresh Debian 12 root made by debootstrap (the
# machine running the check is left alone):
#  - GNOME's thumbnail factory, from libgnome-desktop 3 and 4 (GNOME Files
#    uses 4), XFCE's tumbler service over a session bus (Thunar's) and
#    KDE's file previews (KIO::PreviewJob with kio-extras' plugins, as
#    Dolphin asks them; a small program of ours, tests/release/kde, built
#    there) are installed first; they thumbnail a PNG but no R42 picture;
#  - `apt-get install ./r42-tools_*.deb`, as the README says; both then
#    thumbnail R42 pictures, named .r42 and without extension (found by
#    content), to exactly the pixels of the same pictures as PNG (written
#    by the package's r42conv);
#  - `apt-get purge r42-tools` and `apt-get autoremove --purge`: the root's
#    files are those of before the install, and the desktops thumbnail no
#    R42 picture again.
# Usage: check-desktops.sh DEB WORKDIR   (as root; WORKDIR must not exist:
# it is made and holds the root, about 1 GB, and the logs; the caller
# removes it).
# The root comes from the mirrors this machine's apt uses ($IFR42_DEBIAN_MIRROR
# and $IFR42_DEBIAN_SECURITY_MIRROR when set, deb.debian.org when apt names
# none).
set -euo pipefail
if [ $# != 2 ] || [ ! -f "$1" ]; then
    echo "usage: check-desktops.sh DEB WORKDIR" >&2
    exit 2
fi
IFR42_ROOT=$(cd "$(dirname "$0")/.." && pwd)
deb=$(realpath "$1")
work=$2
# apt_uris: the URIs of this machine's apt sources, one a line (either
# kind of file may be missing).
apt_uris() {
    { sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/*.sources || true; } 2>/dev/null |
        tr ' ' '\n'
    { sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\).*/\2/p' \
        /etc/apt/sources.list /etc/apt/sources.list.d/*.list || true; } 2>/dev/null
}
mirror=${IFR42_DEBIAN_MIRROR:-$(apt_uris | { grep -v security || true; } | sed -n 1p)}
mirror=${mirror:-http://deb.debian.org/debian}
security=${IFR42_DEBIAN_SECURITY_MIRROR:-$(apt_uris | { grep security || true; } | sed -n 1p)}
security=${security:-http://deb.debian.org/debian-security}
root="$work/root"
check_dir=/var/tmp/ifr42-check   # inside the root: the package and the checks

fail() { echo "check-desktops: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || fail "run this as root (debootstrap and a private mount namespace)"
[ ! -e "$work" ] || fail "$work exists: the root must be a fresh one"
mkdir -p "$work"

# in_root COMMAND...: COMMAND in the root, with a clean environment and a
# HOME on a tmpfs that goes when it ends. Not a chroot: GNOME's factory runs
# its thumbnailers in bubblewrap, which cannot make its namespaces inside
# a chroot. A private mount namespace whose root is pivoted into the root
# can, and its mounts vanish with it.
in_root() {
    unshare --mount --propagation private -- /bin/sh -ec '
        root=$1
        shift
        mount --bind "$root" "$root"
        cd "$root"
        mount -t proc proc proc
        mount --rbind /dev dev
        mount -t tmpfs tmpfs tmp
        pivot_root . .oldroot
        cd /
        umount -l /.oldroot
        mkdir -m 700 /tmp/home /tmp/runtime
        exec env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp/home \
            XDG_RUNTIME_DIR=/tmp/runtime LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
    ' sh "$root" "$@"
}
# logged NAME COMMAND...: COMMAND with its output in WORKDIR/NAME.log,
# whose end is shown if it fails.
logged() {
    local name=$1
    shift
    "$@" >"$work/$name.log" 2>&1 || { tail -n 30 "$work/$name.log" >&2; fail "$name failed"; }
}

echo "== a fresh Debian 12 root ($mirror)"
start=$SECONDS
logged debootstrap debootstrap --variant=minbase bookworm "$root" "$mirror"
cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security bookworm-security main
EOF
mkdir -p "$root/.oldroot"
# Up to date, as a user's system: the package's dependencies then upgrade
# nothing that would stay upgraded after the purge.
logged apt-update in_root apt-get update
logged upgrade in_root apt-get upgrade -y
# The desktops' thumbnail machinery, what reads it from Python, and what
# builds the KDE program.
logged desktops in_root apt-get install -y --no-install-recommends \
    python3-gi gir1.2-gnomedesktop-3.0 gir1.2-gnomedesktop-4.0 bubblewrap tumbler dbus-daemon \
    kio-extras libkf5kio-dev extra-cmake-modules cmake make g++
echo "   debootstrap and the desktops: $((SECONDS - start)) s"

mkdir -p "$root$check_dir/pictures"
cp "$deb" "$root$check_dir/"
package="$check_dir/$(basename "$deb")"
# The desktops came without GdkPixbuf's recommends, so without
# gdk-pixbuf-thumbnailer, which GNOME's factory runs: the package's own
# Recommends brings it.
# grep -c, not -q: it reads to the end, so the writer is never cut off
# (with pipefail a writer dying of SIGPIPE would fail the check).
in_root apt-get install -s "$package" | grep -c '^Inst libgdk-pixbuf2.0-bin ' >/dev/null ||
    fail "apt-get install ./$(basename "$deb") would not install libgdk-pixbuf2.0-bin"
echo "   apt-get install ./$(basename "$deb") brings libgdk-pixbuf2.0-bin"
# As on a desktop, where it came with GdkPixbuf: it thumbnails the PNGs
# before the package is installed and stays after it is purged.
logged thumbnailer in_root apt-get install -y --no-install-recommends libgdk-pixbuf2.0-bin
in_root apt-get clean
cp "$IFR42_ROOT/tests/release/desktop_thumbnails.py" "$root$check_dir/"
cp -r "$IFR42_ROOT/tests/release/kde" "$root$check_dir/"
logged kde-preview in_root /bin/sh -ec "cmake -S $check_dir/kde -B $check_dir/kde-build \
    -DCMAKE_BUILD_TYPE=Release; cmake --build $check_dir/kde-build -j2"
pictures=(flat photo)  # one the thumbnail size scales down, one it does not
for picture in "${pictures[@]}"; do
    cp "$IFR42_ROOT/examples/$picture.r42" "$root$check_dir/pictures/"
    cp "$IFR42_ROOT/examples/$picture.r42" "$root$check_dir/pictures/$picture-without-extension"
    cp "$IFR42_ROOT/examples/$picture.png" "$root$check_dir/pictures/$picture.png"
done

# ask EXPECT PNG_DIR [PRELUDE]: every desktop, for every picture, in one
# run in the root after the shell commands PRELUDE. The R42 pictures are in
# the check's folder, their PNGs in PNG_DIR.
ask() {
    local expect=$1 png_dir=$2 script=${3-} picture desktop
    script+="
"
    for picture in "${pictures[@]}"; do
        local args="$png_dir/$picture.png $check_dir/pictures/$picture.r42 $check_dir/pictures/$picture-without-extension"
        for desktop in gnome-3.0 gnome-4.0; do
            script+="python3 $check_dir/desktop_thumbnails.py $desktop $expect $args
"
        done
        # The bus, tumblerd and KIO talk on stderr; shown only when it fails.
        script+="dbus-run-session -- python3 $check_dir/desktop_thumbnails.py tumbler $expect $args 2>/tmp/bus.log ||
    { cat /tmp/bus.log >&2; exit 1; }
QT_QPA_PLATFORM=offscreen timeout 300 dbus-run-session -- $check_dir/kde-build/kde-preview $expect $args 2>/tmp/bus.log ||
    { cat /tmp/bus.log >&2; exit 1; }
"
    done
    in_root /bin/sh -ec "$script"
}

# snapshot FILE: the root's files, links and directories, with the type,
# owner and mode of each and the size of all but directories (which do not
# shrink again), and the contents of the caches the package's triggers
# rewrite.
snapshot() {
    (cd "$root" && find . -xdev \
        \( -path ./proc -o -path ./dev -o -path ./tmp -o -path ./.oldroot -o -path ./var/log \
           -o -path ./var/cache -o -path ./var/lib/apt -o -path ./var/lib/dpkg \
           -o -path ".$check_dir" \) -prune \
        -o -type d -printf '%p %y %u %m\n' -o -printf '%p %y %u %m %s\n' | LC_ALL=C sort
     ls var/lib/dpkg/info | sed 's|^|dpkg info: |'
     sha256sum ./usr/lib/*/gdk-pixbuf-2.0/2.10.0/loaders.cache ./usr/share/mime/mime.cache
    ) >"$1"
}

echo "== the desktops without the package"
ask refused "$check_dir/pictures"
snapshot "$work/before"

echo "== apt-get install ./$(basename "$deb")"
logged install in_root apt-get install -y "$package"
in_root dpkg -L r42-tools | grep -cx /usr/share/thumbnailers/r42.thumbnailer >/dev/null ||
    fail "the installed package has no /usr/share/thumbnailers/r42.thumbnailer"
in_root dpkg -L r42-tools | sed -n 's|^\(/usr/share/thumbnailers/\)|   \1|p'

echo "== the desktops with the package"
# Against the PNGs the package's r42conv writes (the examples' PNGs).
ask made /tmp/png "mkdir /tmp/png
    r42conv -o /tmp/png $check_dir/pictures/*.r42 </dev/null
    for p in /tmp/png/*.png; do cmp \$p $check_dir/pictures/\${p##*/}; done"

echo "== apt-get purge r42-tools, then autoremove --purge"
in_root dpkg -L r42-tools | grep -v '^/\.$' >"$work/package-files"
logged purge in_root apt-get purge -y r42-tools
while read -r file; do
    if [ -f "$root$file" ] || [ -L "$root$file" ]; then
        fail "the purge left $file"
    fi
done <"$work/package-files"
logged autoremove in_root apt-get autoremove --purge -y
in_root apt-get clean
snapshot "$work/after"
diff -u "$work/before" "$work/after" >&2 || fail "the root differs from before the install"
echo "   the root's files are as before the install ($(wc -l <"$work/before") entries)"

echo "== the desktops after the purge"
ask refused "$check_dir/pictures"
echo "check-desktops: all passed in $((SECONDS - start)) s"
