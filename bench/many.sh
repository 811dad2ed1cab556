#!/usr/bin/env bash
# Many observers. On a 4001 x 4001 fractal DEM of 10 m cells (seed 4001),
# with observers on random cells from a fixed seed (the first 100 of the
# 1000 are the 100), 10 m above the ground, max_dist 2000 and no earth
# curvature, it times the cumulative viewshed (how many observers see each
# cell) made four ways:
#   - lookout-many on one thread (LOOKOUT_THREADS=1, taskset -c 0) and on
#     all cores, whole processes on a map already imported into a
#     workspace, with their peak memory (GNU time's maximum resident set);
#   - gdal_viewshed once per observer on the GeoTIFF, one run after the
#     other (-oz 10 -md 2000 -cc 0 -vv 1), and the maps summed into a count
#     grid by lookout-viewshed-sum, timed on its own and added to the runs;
#     and, for comparison, the same runs as many at a time as there are
#     cores (xargs -P), one pass;
#   - GDAL's viewshed for every observer in one process on one core,
#     summed in memory (lookout-viewshed-loop): the same maps as the
#     gdal_viewshed runs, without a process an observer;
#   - lookout.dask.cumulative on local Dask clusters of 1, 2 and 4 worker
#     processes, one thread each (bench/many_dask.py).
# It checks that lookout-many's one-thread map is its all-core map, that
# every Dask result is lookout-many's map and that the in-process sum is
# the gdal_viewshed maps' sum, bit for bit; and reports medians,
# throughput (observers a second), parallel efficiency and the load average
# before each measurement.
#
# Usage: bench/many.sh [--observers LIST] [--reps N] [--workers LIST]
#                      [--build DIR] [--out DIR]
#   --observers LIST  numbers of observers, comma-separated (default 100,1000)
#   --reps N          timed runs of each, after one untimed run of
#                     lookout-many that warms the page cache; the median is
#                     reported (default 3). The gdal_viewshed loop runs N
#                     timed passes up to 100 observers and one above.
#   --workers LIST    Dask cluster sizes, comma-separated (default 1,2,4)
#   --build DIR       build directory (default: build/ at the top)
#   --out DIR         DEM, workspace, maps and results (default
#                     bench/out/many); results.md there is Markdown that
#                     bench/RESULTS.md can take as it is
#
# Exit status: 1 when a run fails or results differ, 2 on a usage error.
set -euo pipefail

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$bench_dir")
build=$root/build
out=$bench_dir/out/many
counts_text=100,1000
workers_text=1,2,4
reps=3
# Above this many observers one pass of the gdal_viewshed loop is enough.
peer_reps_max=100
size=4001
obs_elev=10
max_dist=2000

usage_error() {
    echo "ERROR: $1 (bench/many.sh --help lists the options)" >&2
    exit 2
}
whole_list() {
    [[ $2 =~ ^[1-9][0-9]*(,[1-9][0-9]*)*$ ]] ||
        usage_error "$1 needs whole numbers >= 1, separated by commas, not '$2'"
}

while (($#)); do
    case $1 in
        --observers) counts_text=${2?--observers needs a list}; shift 2 ;;
        --reps) reps=${2?--reps needs a number}; shift 2 ;;
        --workers) workers_text=${2?--workers needs a list}; shift 2 ;;
        --build) build=${2?--build needs a directory}; shift 2 ;;
        --out) out=${2?--out needs a directory}; shift 2 ;;
        -h | --help) sed -n '2,/^set -euo/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;;
        *) usage_error "unknown argument '$1'" ;;
    esac
done
whole_list --observers "$counts_text"
whole_list --reps "$reps"
whole_list --workers "$workers_text"
IFS=, read -ra counts <<< "$counts_text"
largest=$(printf '%s\n' "${counts[@]}" | sort -n | tail -1)

# shellcheck source=prepare.sh
source "$bench_dir/prepare.sh"
# Sets LOOKOUT_MANY, LOOKOUT_WS, FRACTAL_DEM, VIEWSHED_SUM and VIEWSHED_LOOP
# among others.
bench_prepare bench/many.sh lookout-many lookout-ws lookout-fractal-dem lookout-viewshed-sum \
    lookout-viewshed-loop _lookout

unset LOOKOUT_ENGINE LOOKOUT_THREADS LOOKOUT_MAPSET LOOKOUT_DEBUG GDAL_NUM_THREADS GDAL_CACHEMAX
failed=0
declare -A times peak load verdict
IFS=, read -ra sizes <<< "$workers_text"

# median: the median of the numbers on standard input, to three places.
median() {
    sort -g | awk '{v[NR] = $1}
        END {if (NR) printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}
# calc EXPRESSION: awk arithmetic on the figures, to the places it asks for.
calc() { awk "BEGIN {printf $1}"; }
load_now() { cut -d' ' -f1 /proc/loadavg; }
seconds_since() { calc "\"%.3f\", (${EPOCHREALTIME/[^0-9]/} - $1) / 1e6"; }

# timed KEY COMMAND...: one run under GNU time, its output in the logs;
# adds its wall time and peak resident set to KEY's.
timed() {
    local key=$1 log=$out/logs/${1//\//_}
    shift
    [[ -n ${load[$key]:-} ]] || load[$key]=$(load_now)
    sync
    local start=${EPOCHREALTIME/[^0-9]/}
    if ! /usr/bin/time -f %M -o "$log.rss" "$@" > "$log.out" 2> "$log.err"; then
        echo "FAILED: $key: $*" >&2
        cat "$log.err" >&2
        failed=1
        return 1
    fi
    times[$key]+=" $(seconds_since "$start")"
    local kb
    kb=$(tail -n 1 "$log.rss")
    ((kb <= ${peak[$key]:-0})) || peak[$key]=$kb
}

figure() {
    # shellcheck disable=SC2086 # one number a word
    printf '%s\n' ${times[$1]:-} | median
}
megabytes() { [[ -z ${peak[$1]:-} ]] || echo $((peak[$1] / 1024)); }

echo "== the DEM, the workspace and the observers"
dem=$out/fractal$size.tif
[[ -f $dem ]] || "$FRACTAL_DEM" --rows "$size" --cols "$size" --seed "$size" "$dem"
export LOOKOUT_WORKSPACE=$out/ws
rm -rf "$LOOKOUT_WORKSPACE"
"$LOOKOUT_WS" init "$LOOKOUT_WORKSPACE" --from "$dem" > "$out/logs/init.log" 2>&1 ||
    { cat "$out/logs/init.log" >&2; exit 1; }
map=fractal$size
region=$("$LOOKOUT_WS" region)
west=$(awk '$1 == "west:" {print $2}' <<< "$region")
north=$(awk '$1 == "north:" {print $2}' <<< "$region")
# Park and Miller's generator: exact in any awk's doubles, so every awk
# draws the same cells.
awk -v n="$largest" -v west="$west" -v north="$north" -v size="$size" 'BEGIN {
    x = 1; print "name,x,y"
    for (i = 1; i <= n; i++) {
        x = x * 16807 % 2147483647; col = x % size
        x = x * 16807 % 2147483647; row = x % size
        printf "p%d,%.1f,%.1f\n", i, west + (col + 0.5) * 10, north - (row + 0.5) * 10
    }}' > "$out/points$largest.csv"
for n in "${counts[@]}"; do
    ((n == largest)) || head -n $((n + 1)) "$out/points$largest.csv" > "$out/points$n.csv"
done

echo "== lookout-many"
for n in "${counts[@]}"; do
    many=("$LOOKOUT_MANY" "input=$map" "points=$out/points$n.csv" "obs_elev=$obs_elev"
          "max_dist=$max_dist" --overwrite --quiet)
    "${many[@]}" output=warm > /dev/null 2> "$out/logs/warm.err" ||
        { cat "$out/logs/warm.err" >&2; exit 1; }
    for ((i = 1; i <= reps; i++)); do
        timed "$n/one" env LOOKOUT_THREADS=1 taskset -c 0 "${many[@]}" "output=one$n" || true
        timed "$n/all" "${many[@]}" "output=all$n" || true
    done
    echo "$n observers: $(figure "$n/one") s on one thread, $(figure "$n/all") s on $nproc"
    rm -f "$out/many$n.tif"
    if "$LOOKOUT_WS" export "all$n" "$out/many$n.tif" > "$out/logs/export.log" 2>&1; then
        "$LOOKOUT_WS" export "one$n" "$out/one$n.tif" >> "$out/logs/export.log" 2>&1
        verdict[$n]=$("$FRACTAL_DEM" --compare "$out/one$n.tif" "$out/many$n.tif") || {
            echo "MISMATCH: $n observers, one thread against all cores: ${verdict[$n]}" >&2
            failed=1
        }
    else
        cat "$out/logs/export.log" >&2
        failed=1
    fi
done

echo "== gdal_viewshed once per observer, and the sum"
peer_dir=$out/gdal_viewshed
# peer_loop N: every observer of N's file in turn; peer_parallel N: as many
# at once as there are cores; peer_sum N: their maps summed. Run by bash -c
# under GNU time.
# shellcheck disable=SC2317
peer_loop() {
    tail -n +2 "$out/points$1.csv" | while IFS=, read -r name x y; do
        gdal_viewshed -q -ox "$x" -oy "$y" -oz "$obs_elev" -md "$max_dist" -cc 0 -vv 1 \
            "$dem" "$peer_dir/$name.tif" || exit 1
    done
}
# shellcheck disable=SC2317,SC2016 # the inner sh expands the quoted words
peer_parallel() {
    tail -n +2 "$out/points$1.csv" | tr , ' ' |
        xargs -P "$nproc" -n 3 sh -c 'gdal_viewshed -q -ox "$6" -oy "$7" -oz "$1" -md "$2" \
            -cc 0 -vv 1 "$3" "$4/$5.tif"' _ "$obs_elev" "$max_dist" "$dem" "$peer_dir"
}
# shellcheck disable=SC2317
peer_sum() {
    tail -n +2 "$out/points$1.csv" | cut -d, -f1 | sed "s|.*|$peer_dir/&.tif|" |
        "$VIEWSHED_SUM" "$dem" "$out/gdal_viewshed_sum$1.tif"
}
export -f peer_loop peer_parallel peer_sum
export out obs_elev max_dist dem peer_dir nproc VIEWSHED_SUM
for n in "${counts[@]}"; do
    passes=$((n <= peer_reps_max ? reps : 1))
    for ((i = 1; i <= passes; i++)); do
        rm -rf "$peer_dir" && mkdir -p "$peer_dir"
        timed "$n/peer" bash -c 'peer_loop "$1"' _ "$n" || true
        timed "$n/sum" bash -c 'peer_sum "$1"' _ "$n" || true
    done
    rm -rf "$peer_dir" && mkdir -p "$peer_dir"
    timed "$n/peer_parallel" bash -c 'peer_parallel "$1"' _ "$n" || true
    [[ $(find "$peer_dir" -name '*.tif' | wc -l) == "$n" ]] ||
        { echo "FAILED: $n/peer_parallel: not every map was made" >&2; failed=1; }
    echo "$n observers: $(figure "$n/peer") s for the runs, $(figure "$n/sum") s for the sum" \
        "($passes timed); $(figure "$n/peer_parallel") s for the runs $nproc at a time"
done
rm -rf "$peer_dir"

echo "== GDAL's viewshed in one process"
declare -A loop_verdict
for n in "${counts[@]}"; do
    for ((i = 1; i <= reps; i++)); do
        timed "$n/loop" taskset -c 0 "$VIEWSHED_LOOP" "$dem" "$out/points$n.csv" "$obs_elev" \
            "$max_dist" "$out/viewshed_loop$n.tif" || true
    done
    echo "$n observers: $(figure "$n/loop") s"
    if [[ -f $out/viewshed_loop$n.tif && -f $out/gdal_viewshed_sum$n.tif ]]; then
        loop_verdict[$n]=$("$FRACTAL_DEM" --compare "$out/viewshed_loop$n.tif" \
            "$out/gdal_viewshed_sum$n.tif") || {
            echo "MISMATCH: $n observers, in one process against gdal_viewshed: ${loop_verdict[$n]}" >&2
            failed=1
        }
    fi
done

echo "== lookout.dask.cumulative"
declare -A dask_load
for n in "${counts[@]}"; do
    for w in "${sizes[@]}"; do
        dask_load[$n/$w]=$(load_now)
        if line=$(PYTHONPATH=$build/python /usr/bin/python3 "$bench_dir/many_dask.py" \
                --dem "$dem" --points "$out/points$n.csv" --workers "$w" --reps "$reps" \
                --obs-elev "$obs_elev" --max-dist "$max_dist" --expect "$out/many$n.tif" \
                2> "$out/logs/dask_$n.err"); then
            read -r _ median_s runs <<< "$line"
            times[$n/dask$w]=" $runs"
            echo "$n observers, $w worker$( ((w == 1)) || echo s): $median_s s"
        else
            echo "FAILED: Dask, $n observers, $w workers" >&2
            cat "$out/logs/dask_$n.err" >&2
            failed=1
        fi
    done
done

# plus A B: A + B, or nothing when either is missing.
plus() { [[ -z $1 || -z $2 ]] || calc "\"%.3f\", $1 + $2"; }
runs() { wc -w <<< "${times[$1]:-}"; }
# rate N SECONDS: observers a second.
rate() { [[ -z $2 ]] || calc "\"%.1f\", $1 / $2"; }

{
    commit=$(git -C "$root" rev-parse --short HEAD 2> /dev/null || echo unknown)
    git -C "$root" diff --quiet HEAD 2> /dev/null || commit+=" with local changes"
    echo "Measured $(date -u +%Y-%m-%d) on $nproc cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')), commit $commit, gdal_viewshed from gdal-bin $(dpkg-query -W -f '${Version}' gdal-bin), Dask distributed $(dpkg-query -W -f '${Version}' python3-distributed). Load is the one-minute load average when the row's first run started."
    echo
    echo "| observers | how | s (median) | runs | observers/s | speed-up | parallel efficiency | peak MB | load |"
    echo "|---:|---|---:|---:|---:|---:|---:|---:|---:|"
    for n in "${counts[@]}"; do
        one=$(figure "$n/one")
        all=$(figure "$n/all")
        peer=$(figure "$n/peer")
        sum=$(figure "$n/sum")
        total=$(plus "$peer" "$sum")
        par=$(figure "$n/peer_parallel")
        par_total=$(plus "$par" "$sum")
        echo "| $n | gdal_viewshed one by one, then summed | $total ($peer + $sum) | $(runs "$n/peer") | $(rate "$n" "$total") | | | | ${load[$n/peer]:-} |"
        echo "| $n | gdal_viewshed $nproc at a time, then summed | $par_total ($par + $sum) | 1 | $(rate "$n" "$par_total") | | | | ${load[$n/peer_parallel]:-} |"
        loop=$(figure "$n/loop")
        echo "| $n | GDAL's viewshed in one process, 1 thread, summed in memory | $loop | $(runs "$n/loop") | $(rate "$n" "$loop") | | | $(megabytes "$n/loop") | ${load[$n/loop]:-} |"
        echo "| $n | lookout-many, 1 thread | $one | $(runs "$n/one") | $(rate "$n" "$one") | 1.00 | | $(megabytes "$n/one") | ${load[$n/one]:-} |"
        [[ -z $one || -z $all ]] ||
            echo "| $n | lookout-many, $nproc threads | $all | $(runs "$n/all") | $(rate "$n" "$all") | $(calc "\"%.2f\", $one / $all") | $(calc "\"%.0f %%\", 100 * $one / ($nproc * $all)") | $(megabytes "$n/all") | ${load[$n/all]:-} |"
        d1=$(figure "$n/dask1")
        for w in "${sizes[@]}"; do
            d=$(figure "$n/dask$w")
            [[ -n $d ]] || continue
            speedup='' efficiency=''
            if [[ -n $d1 ]]; then
                speedup=$(calc "\"%.2f\", $d1 / $d")
                efficiency=$(calc "\"%.0f %%\", 100 * $d1 / ($w * $d)")
            fi
            echo "| $n | Dask, $w worker$( ((w == 1)) || echo s) | $d | $(runs "$n/dask$w") | $(rate "$n" "$d") | $speedup | $efficiency | | ${dask_load[$n/$w]} |"
        done
    done
    echo
    echo "lookout-many's speed against the others: their time over lookout-many's (above 1, lookout-many is faster)."
    echo
    echo "| observers | $nproc cores / gdal_viewshed one by one, summed | $nproc cores / gdal_viewshed $nproc at a time, summed | 1 thread / gdal_viewshed one by one, summed | 1 thread / GDAL's viewshed in one process | $nproc cores / GDAL's viewshed in one process | one-thread map against the all-core map | GDAL's viewshed in one process against gdal_viewshed's maps summed |"
    echo "|---:|---:|---:|---:|---:|---:|---|---|"
    # times A B: A / B as "N.Nx", or "-" when either is missing.
    times_as() { if [[ -n $1 && -n $2 ]]; then calc "\"%.2fx\", $1 / $2"; else echo -; fi; }
    for n in "${counts[@]}"; do
        one=$(figure "$n/one") all=$(figure "$n/all") loop=$(figure "$n/loop")
        total=$(plus "$(figure "$n/peer")" "$(figure "$n/sum")")
        par_total=$(plus "$(figure "$n/peer_parallel")" "$(figure "$n/sum")")
        echo "| $n | $(times_as "$total" "$all") | $(times_as "$par_total" "$all") | $(times_as "$total" "$one") | $(times_as "$loop" "$one") | $(times_as "$loop" "$all") | ${verdict[$n]:-not compared} | ${loop_verdict[$n]:-not compared} |"
    done
} > "$out/results.md"
echo
cat "$out/results.md"
exit "$failed"
