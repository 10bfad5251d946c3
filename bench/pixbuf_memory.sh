#!/usr/bin/env bash
# Peak memory and time of the GdkPixbuf loader for R42 beside GdkPixbuf's
# own PNG loader on the same picture: whole-file loads (pixbuf_load, i.e.
# gdk_pixbuf_new_from_file) and the thumbnailer (gdk-pixbuf-thumbnailer -s
# 256). Both formats go through the same GdkPixbuf, with a loaders cache and
# MIME database of the run's own. Peak memory is the maximum resident set
# size from /usr/bin/time -v; each figure is the median of RUNS runs.
#
#   bench/pixbuf_memory.sh [BUILD_DIR]     (default build/bench)
#
# The build needs the bench preset (cmake --preset bench; cmake --build
# --preset bench). A benchmark to read, not a test: it always exits 0 once
# it has printed its table.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
runs=${RUNS:-3}
module=$build/tools/pixbuf/libpixbufloader-r42.so
for program in "$build/make_bench_picture" "$build/pixbuf_load" "$build/r42conv" "$module"; do
    [[ -e $program ]] || { echo "pixbuf_memory: no $program; build the bench preset" >&2; exit 1; }
done
query_loaders=$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GDK_PIXBUF_MODULE_FILE=$work/loaders.cache
export XDG_DATA_DIRS=$work/share:/usr/share XDG_DATA_HOME=$work/home
"$query_loaders" --update-cache "$module" >/dev/null
mkdir -p "$work/share/mime/packages" "$work/home"
cp "$root/tools/pixbuf/r42.xml" "$work/share/mime/packages/"
update-mime-database "$work/share/mime" >/dev/null

# "peak_kb seconds" of one run, the median of $runs runs.
measure() {
    local i
    for ((i = 0; i < runs; i++)); do
        /usr/bin/time -f '%M %e' -o "$work/time" "$@" >/dev/null 2>"$work/err" || {
            echo "pixbuf_memory: failed: $* ($(cat "$work/err"))" >&2
            exit 1
        }
        cat "$work/time"
    done | sort -n | sed -n "$(((runs + 1) / 2))p"
}

echo "$(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
echo "GdkPixbuf $(pkg-config --modversion gdk-pixbuf-2.0); peak resident MB and seconds, median of $runs runs"
printf '%-22s %9s %9s | %-17s %-17s %5s | %-17s %-17s %5s\n' picture "R42 MB" "PNG MB" \
    "load R42" "load PNG" ratio "thumb R42" "thumb PNG" ratio
for picture in "mixed 4096 2731" "dithered 4096 2731" "flat 4096 4096" "noise 2048 2048"; do
    read -r kind width height <<<"$picture"
    "$build/make_bench_picture" "$kind" "$width" "$height" "$work/$kind.r42"
    "$build/r42conv" -o "$work" "$work/$kind.r42"
    row=()
    for how in load thumb; do
        for format in r42 png; do
            if [[ $how == load ]]; then
                read -r kb seconds < <(measure "$build/pixbuf_load" "$work/$kind.$format")
            else
                read -r kb seconds < <(measure gdk-pixbuf-thumbnailer -s 256 \
                    "$work/$kind.$format" "$work/thumb.png")
            fi
            row+=("$kb" "$seconds")
        done
    done
    mb() { awk -v kb="$1" 'BEGIN { printf "%.1f", kb / 1024 }'; }
    cell() { printf '%6s MB %5s s' "$(mb "$1")" "$2"; }
    ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
    printf '%-22s %9s %9s | %s %s %5s | %s %s %5s\n' "$kind ${width}x$height" \
        "$(mb $(($(stat -c %s "$work/$kind.r42") / 1024)))" \
        "$(mb $(($(stat -c %s "$work/$kind.png") / 1024)))" \
        "$(cell "${row[0]}" "${row[1]}")" "$(cell "${row[2]}" "${row[3]}")" \
        "$(ratio "${row[0]}" "${row[2]}")" \
        "$(cell "${row[4]}" "${row[5]}")" "$(cell "${row[6]}" "${row[7]}")" \
        "$(ratio "${row[4]}" "${row[6]}")"
done
