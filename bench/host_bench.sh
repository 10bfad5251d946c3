#!/usr/bin/env bash
# R42 against the same picture as an 8-bit palette PNG in the hosts users
# run, with the ratios the hosts are held to:
#   - full-size reads in one process (host_bench): GdkPixbuf at most 0.25
#     and Qt at most 0.15 of PNG's time;
#   - the thumbnailer as a process (gdk-pixbuf-thumbnailer -s 256): at most
#     0.5 of PNG's time, and at most 0.5 of the memory PNG's thumbnailing
#     adds to the process, i.e. of peak RSS less the peak of thumbnailing a
#     1x1 picture of the same format.
# Beside the full-size reads host_bench times a floor: the host's result
# allocated as the host allocates it and written from the indices by a
# plain loop, with no decoding at all. The thumbnailer's floor
# is the same process given R42's finished thumbnail as a PNG: its start-up
# and the writing of that thumbnail, with nothing left to decode or shrink.
# The R42 loader and Qt plugin are the build's own: a loaders cache, MIME
# database and QT_PLUGIN_PATH of the run's own. Thumbnailer figures are
# medians of RUNS runs (default 5) under /usr/bin/time, the formats
# alternating; host_bench takes medians of HOST_RUNS (default 7).
#
#   bench/host_bench.sh [BUILD_DIR]     (default build/bench)
#
# Builds what it needs with the bench preset when BUILD_DIR is the default.
# A benchmark to read, not a test: it exits 0 once it has printed its
# tables, whether or not the goals are met.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
runs=${RUNS:-5}
host_runs=${HOST_RUNS:-7}
if [[ $# -eq 0 ]]; then
    (cd "$root" && { [[ -f build/bench/CMakeCache.txt ]] || cmake --preset bench >/dev/null; } &&
        cmake --build --preset bench --target host_bench pixbufloader-r42 qr42-qt5 >/dev/null)
fi
module=$build/tools/pixbuf/libpixbufloader-r42.so
qt_plugins=$build/qt5
for needed in "$build/host_bench" "$module" "$qt_plugins/imageformats/libqr42.so"; do
    [[ -e $needed ]] || { echo "host_bench: no $needed; build the bench preset" >&2; exit 1; }
done
query_loaders=$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GDK_PIXBUF_MODULE_FILE=$work/loaders.cache
export XDG_DATA_DIRS=$work/share:/usr/share XDG_DATA_HOME=$work/home
export QT_PLUGIN_PATH=$qt_plugins
"$query_loaders" --update-cache "$module" >/dev/null
mkdir -p "$work/share/mime/packages" "$work/home" "$work/pictures"
cp "$root/tools/pixbuf/r42.xml" "$work/share/mime/packages/"
update-mime-database "$work/share/mime" >/dev/null

echo "$(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "GdkPixbuf $(pkg-config --modversion gdk-pixbuf-2.0), Qt $(pkg-config --modversion Qt5Gui)"
"$build/host_bench" --runs "$host_runs" "$work/pictures" | tee "$work/host.txt"

# "peak_kb seconds" of each of $runs thumbnailer runs on R42, PNG and the
# floor (R42's own thumbnail, as $stem.floor), the three taking turns, into
# $work/<format>.runs; then the medians of each column.
thumbnail() {
    local stem=$1 i format start end
    : >"$work/r42.runs"
    : >"$work/png.runs"
    : >"$work/floor.runs"
    gdk-pixbuf-thumbnailer -s 256 "$stem.r42" "$stem.floor"
    for ((i = 0; i < runs; i++)); do
        for format in $(case $((i % 3)) in 0) echo r42 png floor ;; 1) echo png floor r42 ;;
                        *) echo floor r42 png ;; esac); do
            # Peak RSS from /usr/bin/time; the time from the shell's clock
            # in microseconds, as time's own is in hundredths.
            start=$EPOCHREALTIME
            /usr/bin/time -f '%M' -o "$work/time" \
                gdk-pixbuf-thumbnailer -s 256 "$stem.$format" "$work/thumb.png" \
                >/dev/null 2>"$work/err" || {
                echo "host_bench: thumbnailer failed on $stem.$format: $(cat "$work/err")" >&2
                exit 1
            }
            end=$EPOCHREALTIME
            [[ -s $work/thumb.png ]] || { echo "host_bench: no thumbnail of $stem.$format" >&2; exit 1; }
            rm -f "$work/thumb.png"
            echo "$(cat "$work/time") $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')" \
                >>"$work/$format.runs"
        done
    done
}
median() { # column file
    cut -d' ' -f"$1" "$2" | sort -g | awk '{ v[NR] = $1 } END {
        print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

thumbnail "$work/pictures/tiny"
tiny_r42_kb=$(median 1 "$work/r42.runs")
tiny_png_kb=$(median 1 "$work/png.runs")
echo
echo "# gdk-pixbuf-thumbnailer -s 256, median of $runs alternating runs"
echo "# 1x1 picture (the process's own): R42 $tiny_r42_kb kB $(median 2 "$work/r42.runs") s," \
    "PNG $tiny_png_kb kB $(median 2 "$work/png.runs") s"
echo "# floor: the same process thumbnailing R42's finished thumbnail (start-up and writing it)"
printf '%-20s %7s %7s %7s %7s %7s | %8s %8s %7s\n' picture r42_s png_s ratio floor_s fl/png \
    "r42_+kB" "png_+kB" ratio
: >"$work/thumb.txt"
for stem in "$work"/pictures/*-*.r42; do
    stem=${stem%.r42}
    name=$(basename "$stem" | sed 's/-/\//')
    thumbnail "$stem"
    r42_s=$(median 2 "$work/r42.runs")
    png_s=$(median 2 "$work/png.runs")
    floor_s=$(median 2 "$work/floor.runs")
    r42_kb=$(($(median 1 "$work/r42.runs") - tiny_r42_kb))
    png_kb=$(($(median 1 "$work/png.runs") - tiny_png_kb))
    awk -v n="$name" -v a="$r42_s" -v b="$png_s" -v f="$floor_s" -v c="$r42_kb" -v d="$png_kb" 'BEGIN {
        printf "%-20s %7.3f %7.3f %7.3f %7.3f %7.3f | %8d %8d %7.3f\n", n, a, b, a / b, f, f / b,
            c, d, (d > 0 ? c / d : 9.999)
    }' | tee -a "$work/thumb.txt"
done

echo
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "# goals: the worst ratio over the pictures, and how many pictures meet each"
awk -v host="$work/host.txt" -v thumb="$work/thumb.txt" 'BEGIN {
    while ((getline line < host) > 0) {
        if (line ~ /^#/ || line ~ /^host/) continue
        split(line, f, " ")
        key = f[1]; r = f[5] + 0
        goal = (key == "pixbuf") ? 0.25 : 0.15
        n[key]++; if (r <= goal) ok[key]++; if (r > worst[key]) worst[key] = r
        limit[key] = goal
    }
    while ((getline line < thumb) > 0) {
        split(line, f, " ")
        n["thumb_time"]++; r = f[4] + 0; if (r <= 0.5) ok["thumb_time"]++
        if (r > worst["thumb_time"]) worst["thumb_time"] = r
        if (f[6] + 0 > 0.5) floor_over++
        n["thumb_memory"]++; r = f[10] + 0; if (r <= 0.5) ok["thumb_memory"]++
        if (r > worst["thumb_memory"]) worst["thumb_memory"] = r
    }
    limit["thumb_time"] = 0.5; limit["thumb_memory"] = 0.5
    split("pixbuf qt thumb_time thumb_memory", keys, " ")
    label["pixbuf"] = "GdkPixbuf load, time"; label["qt"] = "Qt read, time"
    label["thumb_time"] = "thumbnailer, time"; label["thumb_memory"] = "thumbnailer, added memory"
    for (i = 1; i <= 4; i++) {
        k = keys[i]
        printf "%-26s goal <= %.2f  worst %.3f  met on %d of %d pictures: %s\n", label[k],
            limit[k], worst[k], ok[k] + 0, n[k], (ok[k] + 0 == n[k]) ? "MET" : "MISSED"
    }
    printf "thumbnailer floor above its time goal on %d of %d pictures\n", floor_over + 0,
        n["thumb_time"]
}'
