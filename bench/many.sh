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
#   - GDAL's viewshed for every observer in one process, summed in memory
#     (lookout-viewshed-loop): the same maps as the gdal_viewshed runs,
#     without a process an observer, on one core (taskset -c 0) and on all
#     cores (--threads, the observers shared out over threads, a dataset
#     over the DEM's cells a thread);
#   - lookout.dask.cumulative on local Dask clusters of 1, 2 and 4 worker
#     processes, one thread each (bench/many_dask.py).
# Then 64 observers over the whole grid (an 8 x 8 lattice of cells,
# max_dist past every cell): lookout-many on one thread and on all cores
# against gdal_viewshed once per observer (then summed), GDAL's viewshed in
# one process on one thread and on all cores, and GDAL's cumulative mode
# (gdal_viewshed -om ACCUM) where gdal-bin has it (3.6 has not). And the
# visibility index: lookout-many grid=SPACING mode=count and mode=index
# (max_dist 1000, SPACING 80: 2601 observers at 4001²) on one thread and
# all cores against the same observers through GDAL's viewshed in one
# process on one thread and all cores, where lookout-many has grid=.
# It checks that lookout-many's one-thread maps are its all-core maps, that
# every Dask result is lookout-many's map, that the in-process sums on one
# thread and on all cores are the gdal_viewshed maps' sum, and that
# grid=SPACING mode=count is the same observers given as points, bit for
# bit; and reports medians, throughput (observers a second), parallel
# efficiency, the load average before each measurement, the machine's
# cores and its load (uptime) before and after, and first the targets the
# project's figures are held to: lookout-many's time over GDAL's
# one-process loop's, 1000 observers, on one thread and on all cores.
#
# Usage: bench/many.sh [--observers LIST] [--reps N] [--workers LIST]
#                      [--size N] [--spacing N] [--quick] [--build DIR]
#                      [--out DIR]
#   --observers LIST  numbers of observers, comma-separated (default 100,1000)
#   --reps N          timed runs of each, after one untimed run of
#                     lookout-many that warms the page cache; the median is
#                     reported (default 3). The gdal_viewshed loop runs N
#                     timed passes up to 100 observers and one above.
#   --workers LIST    Dask cluster sizes, comma-separated (default 1,2,4)
#   --size N          the DEM's side in cells (default 4001)
#   --spacing N       the visibility index's observer spacing in cells
#                     (default 80)
#   --quick           a smoke run of well under a minute: as --size 401
#                     --observers 20,60 --reps 1 --workers 1 --spacing 40;
#                     options after it still count
#   --build DIR       build directory (default: build/ at the top)
#   --out DIR         DEM, workspace, maps and results (default
#                     bench/out/many); results.md there is Markdown that
#                     bench/RESULTS.md can take as it is
#
# Exit status: 1 when a run fails or results differ, 2 on a usage error.
#
# The full run (about 8 minutes on 15 cores; the 64 observers over the whole
# grid on one thread take the most): bench/many.sh --build
# DIR (a Release build); a smoke run: bench/many.sh --quick --build DIR.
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
# The visibility index: observers every spacing-th cell, this far.
spacing=80
index_dist=1000
# Observers over the whole grid: an 8 x 8 lattice.
lattice=8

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
        --size) size=${2?--size needs a number}; shift 2 ;;
        --spacing) spacing=${2?--spacing needs a number}; shift 2 ;;
        --quick) size=401 counts_text=20,60 reps=1 workers_text=1 spacing=40; shift ;;
        --build) build=${2?--build needs a directory}; shift 2 ;;
        --out) out=${2?--out needs a directory}; shift 2 ;;
        -h | --help) sed -n '2,/^set -euo/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;;
        *) usage_error "unknown argument '$1'" ;;
    esac
done
whole_list --observers "$counts_text"
whole_list --reps "$reps"
whole_list --workers "$workers_text"
whole_list --size "$size"
whole_list --spacing "$spacing"
((size >= 2 * lattice)) || usage_error "--size needs at least $((2 * lattice)) cells"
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

# same KEY A B WHAT: whether two maps are identical, bit for bit; the
# verdict in verdict[KEY].
same() {
    local status=0
    verdict[$1]=$("$FRACTAL_DEM" --compare "$2" "$3") || status=$?
    ((status == 0)) && return 0
    ((status == 1)) || verdict[$1]="not compared: $FRACTAL_DEM --compare failed"
    echo "MISMATCH: $1, $4: ${verdict[$1]}" >&2
    failed=1
}

# export_map MAP FILE: a map out of the workspace as a GeoTIFF.
export_map() {
    rm -f "$2"
    "$LOOKOUT_WS" export "$1" "$2" > "$out/logs/export.log" 2>&1 ||
        { cat "$out/logs/export.log" >&2; failed=1; return 1; }
}

# many_turns KEY WORD...: lookout-many with the words on one thread
# (KEY/one, taskset -c 0) and on all cores (KEY/all) in turns after an
# untimed run; the maps KEY_one and KEY_all exported to $out and compared
# (verdict[KEY]).
many_turns() {
    local key=$1
    shift
    local many=("$LOOKOUT_MANY" "input=$map" "$@" --overwrite --quiet)
    if ! "${many[@]}" output=warm > /dev/null 2> "$out/logs/warm.err"; then
        echo "FAILED: $key: ${many[*]}" >&2
        cat "$out/logs/warm.err" >&2
        failed=1
        return 0
    fi
    for ((i = 1; i <= reps; i++)); do
        timed "$key/one" env LOOKOUT_THREADS=1 taskset -c 0 "${many[@]}" "output=${key}_one" || true
        timed "$key/all" "${many[@]}" "output=${key}_all" || true
    done
    export_map "${key}_all" "$out/${key}_all.tif" &&
        export_map "${key}_one" "$out/${key}_one.tif" &&
        same "$key" "$out/${key}_one.tif" "$out/${key}_all.tif" "one thread against all cores"
    echo "$key: $(figure "$key/one") s on one thread, $(figure "$key/all") s on $nproc"
}

# loops KEY POINTS DIST: GDAL's viewshed in one process for the observers
# of POINTS, on core 0 (KEY/loop) and on all cores (KEY/loop_all) in turns;
# the sums $out/KEY_loop.tif and KEY_loop_all.tif compared (verdict
# KEY/loop_all).
loops() {
    local key=$1 points=$2 dist=$3
    rm -f "$out/${key}_loop.tif" "$out/${key}_loop_all.tif"
    for ((i = 1; i <= reps; i++)); do
        timed "$key/loop" taskset -c 0 "$VIEWSHED_LOOP" "$dem" "$points" "$obs_elev" "$dist" \
            "$out/${key}_loop.tif" || true
        timed "$key/loop_all" "$VIEWSHED_LOOP" --threads "$nproc" "$dem" "$points" "$obs_elev" \
            "$dist" "$out/${key}_loop_all.tif" || true
    done
    [[ ! -f $out/${key}_loop.tif || ! -f $out/${key}_loop_all.tif ]] ||
        same "$key/loop_all" "$out/${key}_loop.tif" "$out/${key}_loop_all.tif" \
            "GDAL's viewshed in one process, one thread against all cores"
    echo "$key: GDAL's viewshed in one process $(figure "$key/loop") s on one thread," \
        "$(figure "$key/loop_all") s on $nproc"
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
uptime_before=$(uptime)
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
    many_turns "$n" "points=$out/points$n.csv" "obs_elev=$obs_elev" "max_dist=$max_dist"
done

echo "== gdal_viewshed once per observer, and the sum"
peer_dir=$out/gdal_viewshed
# peer_loop N: every observer of N's file in turn; peer_parallel N: as many
# at once as there are cores; peer_sum N: their maps summed. Run by bash -c
# under GNU time.
# shellcheck disable=SC2317
peer_loop() {
    tail -n +2 "$out/points$1.csv" | while IFS=, read -r name x y; do
        gdal_viewshed -q -ox "$x" -oy "$y" -oz "$obs_elev" -md "${2:-$max_dist}" -cc 0 -vv 1 \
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
    loops "$n" "$out/points$n.csv" "$max_dist"
    if [[ -f $out/${n}_loop.tif && -f $out/gdal_viewshed_sum$n.tif ]]; then
        same "$n/loop" "$out/${n}_loop.tif" "$out/gdal_viewshed_sum$n.tif" \
            "in one process against gdal_viewshed"
        loop_verdict[$n]=${verdict[$n/loop]}
    fi
done

echo "== lookout.dask.cumulative"
declare -A dask_load
for n in "${counts[@]}"; do
    for w in "${sizes[@]}"; do
        dask_load[$n/$w]=$(load_now)
        if line=$(PYTHONPATH=$build/python /usr/bin/python3 "$bench_dir/many_dask.py" \
                --dem "$dem" --points "$out/points$n.csv" --workers "$w" --reps "$reps" \
                --obs-elev "$obs_elev" --max-dist "$max_dist" --expect "$out/${n}_all.tif" \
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

echo "== $((lattice * lattice)) observers over the whole grid"
# An 8 x 8 lattice of cells, the observers seeing past every cell.
whole_dist=$(awk -v s="$size" 'BEGIN {printf "%d", s * 10 * sqrt(2) + 10}')
awk -v k="$lattice" -v west="$west" -v north="$north" -v size="$size" 'BEGIN {
    print "name,x,y"
    for (i = 0; i < k; i++) for (j = 0; j < k; j++) {
        row = int(size * (2 * i + 1) / (2 * k)); col = int(size * (2 * j + 1) / (2 * k))
        printf "w%d_%d,%.1f,%.1f\n", row, col, west + (col + 0.5) * 10, north - (row + 0.5) * 10
    }}' > "$out/points_whole.csv"
many_turns whole "points=$out/points_whole.csv" "obs_elev=$obs_elev" "max_dist=$whole_dist"
rm -rf "$peer_dir" && mkdir -p "$peer_dir"
timed whole/peer bash -c 'peer_loop "$1" "$2"' _ _whole "$whole_dist" || true
timed whole/sum bash -c 'peer_sum "$1"' _ _whole || true
rm -rf "$peer_dir"
echo "whole: gdal_viewshed once per observer $(figure whole/peer) s, the sum $(figure whole/sum) s"
loops whole "$out/points_whole.csv" "$whole_dist"
if [[ -f $out/whole_loop.tif && -f $out/gdal_viewshed_sum_whole.tif ]]; then
    same whole/loop "$out/whole_loop.tif" "$out/gdal_viewshed_sum_whole.tif" \
        "in one process against gdal_viewshed"
fi
# GDAL's cumulative mode, where this gdal_viewshed has it: its own lattice
# at the same spacing, so its map is not compared.
accum_spacing=$((size / lattice))
"$FRACTAL_DEM" --rows 16 --cols 16 "$out/accum_probe.tif"
if gdal_viewshed -q -om ACCUM -os 8 -ox "$west" -oy "$north" "$out/accum_probe.tif" \
        "$out/accum_probe_out.tif" > /dev/null 2>&1; then
    accum=1
    for ((i = 1; i <= reps; i++)); do
        timed whole/accum taskset -c 0 gdal_viewshed -q -om ACCUM -os "$accum_spacing" \
            -ox "$west" -oy "$north" -oz "$obs_elev" -md "$whole_dist" -cc 0 -vv 1 "$dem" \
            "$out/accum.tif" || true
    done
    echo "whole: gdal_viewshed -om ACCUM -os $accum_spacing on one core $(figure whole/accum) s"
else
    accum=0
    echo "whole: gdal_viewshed -om ACCUM: not in gdal-bin $(dpkg-query -W -f '${Version}' gdal-bin)"
fi

echo "== the visibility index"
# lookout-many's grid=SPACING: rows and columns 0, SPACING, ... from the
# north-west corner; the same observers as points, for GDAL's viewshed and
# for the check that grid= places them there.
index_points=$out/points_index.csv
awk -v s="$spacing" -v west="$west" -v north="$north" -v size="$size" 'BEGIN {
    print "name,x,y"
    for (row = 0; row < size; row += s) for (col = 0; col < size; col += s)
        printf "g%d_%d,%.1f,%.1f\n", row, col, west + (col + 0.5) * 10, north - (row + 0.5) * 10
    }' > "$index_points"
index_observers=$(($(wc -l < "$index_points") - 1))
index=0
if "$LOOKOUT_MANY" --help 2>&1 | grep -q '\[grid='; then
    index=1
    index_words=("grid=$spacing" "obs_elev=$obs_elev" "max_dist=$index_dist")
    many_turns index_count "${index_words[@]}" mode=count
    many_turns index_index "${index_words[@]}" mode=index
    if "$LOOKOUT_MANY" "input=$map" "points=$index_points" "obs_elev=$obs_elev" \
            "max_dist=$index_dist" mode=count output=index_points --overwrite --quiet \
            2> "$out/logs/index_points.err" &&
        export_map index_points "$out/index_points.tif"; then
        same index/placed "$out/index_points.tif" "$out/index_count_all.tif" \
            "grid=$spacing against its observers as points"
    else
        cat "$out/logs/index_points.err" >&2
        failed=1
    fi
else
    echo "index: lookout-many has no grid=: its runs are left out"
fi
loops index "$index_points" "$index_dist"

# times_as A B: A / B as "N.Nx", or "-" when either is missing.
times_as() { if [[ -n $1 && -n $2 ]]; then calc "\"%.2fx\", $1 / $2"; else echo -; fi; }
# plus A B: A + B, or nothing when either is missing.
plus() { [[ -z $1 || -z $2 ]] || calc "\"%.3f\", $1 + $2"; }
runs() { wc -w <<< "${times[$1]:-}"; }
# rate N SECONDS: observers a second.
rate() { [[ -z $2 ]] || calc "\"%.1f\", $1 / $2"; }

{
    commit=$(git -C "$root" rev-parse --short HEAD 2> /dev/null || echo unknown)
    git -C "$root" diff --quiet HEAD 2> /dev/null || commit+=" with local changes"
    echo "Measured $(date -u +%Y-%m-%d) on $nproc cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')), commit $commit, gdal_viewshed from gdal-bin $(dpkg-query -W -f '${Version}' gdal-bin), Dask distributed $(dpkg-query -W -f '${Version}' python3-distributed); a $size x $size DEM. Load is the one-minute load average when the row's first run started; load $load_before before, $(cut -d' ' -f1-3 /proc/loadavg) after."
    echo
    echo "Uptime before: \`${uptime_before# }\`; after: \`$(uptime | sed 's/^ //')\`."
    echo
    echo "The targets: lookout-many's time over GDAL's viewshed in one process on the same observers and cores (below 1, lookout-many takes less), $max_dist m."
    echo
    echo "| target | observers | lookout-many s | GDAL's viewshed in one process s | ratio |"
    echo "|---|---:|---:|---:|---:|"
    for n in "${counts[@]}"; do
        echo "| one thread (taskset -c 0) | $n | $(figure "$n/one") | $(figure "$n/loop") | $(times_as "$(figure "$n/one")" "$(figure "$n/loop")") |"
        echo "| all $nproc cores | $n | $(figure "$n/all") | $(figure "$n/loop_all") | $(times_as "$(figure "$n/all")" "$(figure "$n/loop_all")") |"
    done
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
        echo "| $n | GDAL's viewshed in one process, 1 thread, summed in memory | $loop | $(runs "$n/loop") | $(rate "$n" "$loop") | 1.00 | | $(megabytes "$n/loop") | ${load[$n/loop]:-} |"
        loop_all=$(figure "$n/loop_all")
        [[ -z $loop || -z $loop_all ]] ||
            echo "| $n | GDAL's viewshed in one process, $nproc threads, summed in memory | $loop_all | $(runs "$n/loop_all") | $(rate "$n" "$loop_all") | $(calc "\"%.2f\", $loop / $loop_all") | $(calc "\"%.0f %%\", 100 * $loop / ($nproc * $loop_all)") | $(megabytes "$n/loop_all") | ${load[$n/loop_all]:-} |"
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
    echo "| observers | $nproc cores / gdal_viewshed one by one, summed | $nproc cores / gdal_viewshed $nproc at a time, summed | 1 thread / gdal_viewshed one by one, summed | 1 thread / GDAL's viewshed in one process | $nproc cores / GDAL's viewshed in one process, 1 thread | $nproc cores / GDAL's viewshed in one process, $nproc threads | one-thread map against the all-core map | GDAL's viewshed in one process against gdal_viewshed's maps summed | GDAL's viewshed in one process, 1 thread against $nproc |"
    echo "|---:|---:|---:|---:|---:|---:|---:|---|---|---|"
    for n in "${counts[@]}"; do
        one=$(figure "$n/one") all=$(figure "$n/all") loop=$(figure "$n/loop")
        total=$(plus "$(figure "$n/peer")" "$(figure "$n/sum")")
        par_total=$(plus "$(figure "$n/peer_parallel")" "$(figure "$n/sum")")
        echo "| $n | $(times_as "$total" "$all") | $(times_as "$par_total" "$all") | $(times_as "$total" "$one") | $(times_as "$loop" "$one") | $(times_as "$loop" "$all") | $(times_as "$(figure "$n/loop_all")" "$all") | ${verdict[$n]:-not compared} | ${loop_verdict[$n]:-not compared} | ${verdict[$n/loop_all]:-not compared} |"
    done

    echo
    echo "$((lattice * lattice)) observers over the whole grid (an $lattice x $lattice lattice of cells, max_dist $whole_dist): each row's time, and lookout-many's over it (below 1, lookout-many takes less)."
    echo
    echo "| how | s (median) | runs | peak MB | load | lookout-many, 1 thread / it | lookout-many, $nproc cores / it |"
    echo "|---|---:|---:|---:|---:|---:|---:|"
    w_one=$(figure whole/one) w_all=$(figure whole/all)
    w_peer=$(plus "$(figure whole/peer)" "$(figure whole/sum)")
    whole_row() { echo "| $1 | ${2:--} | $(runs "$3") | $(megabytes "$3") | ${load[$3]:-} | $(times_as "$w_one" "$2") | $(times_as "$w_all" "$2") |"; }
    whole_row "lookout-many, 1 thread (taskset -c 0)" "$w_one" whole/one
    whole_row "lookout-many, $nproc threads" "$w_all" whole/all
    whole_row "gdal_viewshed one by one, then summed" "$w_peer" whole/peer
    whole_row "GDAL's viewshed in one process, 1 thread (taskset -c 0)" "$(figure whole/loop)" whole/loop
    whole_row "GDAL's viewshed in one process, $nproc threads" "$(figure whole/loop_all)" whole/loop_all
    if ((accum)); then
        whole_row "gdal_viewshed -om ACCUM -os $accum_spacing, 1 core (its own lattice)" "$(figure whole/accum)" whole/accum
    else
        echo "| gdal_viewshed -om ACCUM | not in gdal-bin $(dpkg-query -W -f '${Version}' gdal-bin) | | | | | |"
    fi
    echo
    echo "Checks: lookout-many one thread against $nproc cores: ${verdict[whole]:-not compared}; GDAL's viewshed in one process against gdal_viewshed's maps summed: ${verdict[whole/loop]:-not compared}; on 1 thread against $nproc: ${verdict[whole/loop_all]:-not compared}."

    echo
    echo "The visibility index: lookout-many grid=$spacing ($index_observers observers, max_dist $index_dist) against the same observers through GDAL's viewshed in one process (summed as mode=count sums), and lookout-many's time over it (below 1, lookout-many takes less)."
    echo
    echo "| how | s (median) | runs | observers/s | peak MB | load | / GDAL's, 1 thread | / GDAL's, $nproc threads |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|"
    i_loop=$(figure index/loop) i_loop_all=$(figure index/loop_all)
    index_row() { echo "| $1 | ${2:--} | $(runs "$3") | $(rate "$index_observers" "$2") | $(megabytes "$3") | ${load[$3]:-} | $(times_as "$2" "$i_loop") | $(times_as "$2" "$i_loop_all") |"; }
    if ((index)); then
        for m in count index; do
            index_row "lookout-many grid=$spacing mode=$m, 1 thread (taskset -c 0)" "$(figure "index_$m/one")" "index_$m/one"
            index_row "lookout-many grid=$spacing mode=$m, $nproc threads" "$(figure "index_$m/all")" "index_$m/all"
        done
    else
        echo "| lookout-many grid=$spacing | not in this build | | | | | | |"
    fi
    index_row "GDAL's viewshed in one process, 1 thread (taskset -c 0)" "$i_loop" index/loop
    index_row "GDAL's viewshed in one process, $nproc threads" "$i_loop_all" index/loop_all
    echo
    echo "Checks: mode=count one thread against $nproc cores: ${verdict[index_count]:-not compared}; mode=index: ${verdict[index_index]:-not compared}; grid=$spacing against its observers as points=: ${verdict[index/placed]:-not compared}; GDAL's viewshed in one process on 1 thread against $nproc: ${verdict[index/loop_all]:-not compared}."
} > "$out/results.md"
echo
cat "$out/results.md"
exit "$failed"
