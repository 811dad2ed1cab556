#!/usr/bin/env bash
# The lookout benchmark: on fractal DEMs from fixed seeds, times whole runs of
# lookout (fast engine on all cores and on one, reference engine) against
# gdal_viewshed on the same GeoTIFF, and checks that the engines' results are
# identical bit for bit.
#
# Usage: bench/run.sh [--reps N] [--reference-reps N] [--reference-max SIZE]
#                     [--build DIR] [--out DIR] [SIZE ...]
#   SIZE        side of the square grid in cells (default: 1001 2001 4001 8001)
#   --reps N    runs of each program per size; the median time is reported
#               (default 3)
#   --reference-reps N
#               runs of the reference engine, which is quadratic and takes
#               most of an hour at 2001² (default: as --reps)
#   --reference-max SIZE
#               the largest size the reference engine runs at (default 2001)
#   --build DIR build directory to build and take the programs from
#               (default: build/ at the top of the repository)
#   --out DIR   where the grids, workspaces, results and logs go (default
#               bench/out/); one run at a time writes into a directory
#
# Observer at the centre of the centre cell, 30 m above the ground, radius
# past the farthest cell, no earth curvature. The summary also goes to
# results.md in the output directory. The exit status
# is 1 when a run fails or the engines disagree.
set -euo pipefail

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$bench_dir")
out=$bench_dir/out
build=$root/build
reps=3
sizes=()
# Above this size the reference engine takes too long to be worth timing.
reference_max=2001

usage() { sed -n '7,20p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; }

while (($#)); do
    case $1 in
        --reps) reps=${2:?--reps needs a number}; shift 2 ;;
        --reference-reps) reference_reps=${2:?--reference-reps needs a number}; shift 2 ;;
        --reference-max) reference_max=${2:?--reference-max needs a size}; shift 2 ;;
        --build) build=${2:?--build needs a directory}; shift 2 ;;
        --out) out=${2:?--out needs a directory}; shift 2 ;;
        --help) usage; exit 0 ;;
        -*) usage >&2; echo "ERROR: unknown option $1" >&2; exit 2 ;;
        *) sizes+=("$1"); shift ;;
    esac
done
((${#sizes[@]})) || sizes=(1001 2001 4001 8001)
[[ $reps =~ ^[1-9][0-9]*$ ]] || { echo "ERROR: --reps needs a whole number >= 1" >&2; exit 2; }
reference_reps=${reference_reps:-$reps}
[[ $reference_reps =~ ^[1-9][0-9]*$ ]] ||
    { echo "ERROR: --reference-reps needs a whole number >= 1" >&2; exit 2; }
for n in "${sizes[@]}" "$reference_max"; do
    [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "ERROR: a size is a whole number of cells, not '$n'" >&2; exit 2; }
done
[[ -x /usr/bin/time ]] || { echo "ERROR: /usr/bin/time is missing (apt-get install time)" >&2; exit 2; }
command -v gdal_viewshed > /dev/null || { echo "ERROR: gdal_viewshed is missing (apt-get install gdal-bin)" >&2; exit 2; }

mkdir -p "$out"
out=$(cd "$out" && pwd)
# A second run into the same directory would remove the workspaces from under
# the first one's programs.
exec 9> "$out/.lock"
flock -n 9 || { echo "ERROR: another bench/run.sh is writing into $out; wait for it or give --out" >&2; exit 2; }

# Configured as scripts/setup.sh configures build/, built with at most 8 jobs
# to leave the shared machine some room.
# shellcheck source=../scripts/setup.sh
source "$root/scripts/setup.sh"
LOOKOUT_BUILD=$build
[[ -f $build/CMakeCache.txt ]] || lookout_configure
cmake --build "$build" -j8 --target lookout lookout-ws lookout-fractal-dem
# Sets LOOKOUT, LOOKOUT_WS and FRACTAL_DEM (written by bench/CMakeLists.txt).
# shellcheck source=/dev/null
source "$build/bench/programs.sh"

# The defaults are what is timed, whatever the caller's environment says.
unset LOOKOUT_ENGINE LOOKOUT_THREADS LOOKOUT_MAPSET
cores=$(nproc)
failed=0
declare -A secs mb

# measure KEY RUNS COMMAND...: runs COMMAND RUNS times under GNU time; records
# the median elapsed seconds and the largest peak resident set in MB.
measure() {
    local key=$1 runs=$2; shift 2
    local log=$out/$key.time err=$out/$key.err
    : > "$log"
    for ((i = 1; i <= runs; i++)); do
        if ! /usr/bin/time -f '%e %M' -a -o "$log" "$@" > /dev/null 2> "$err"; then
            echo "FAILED: $key: $*" >&2
            cat "$err" >&2
            failed=1
            return 1
        fi
    done
    secs[$key]=$(cut -d' ' -f1 "$log" | sort -g | awk '{t[NR] = $1}
        END {printf "%.2f", NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2}')
    mb[$key]=$(awk '$2 > m {m = $2} END {printf "%.0f", m / 1024}' "$log")
}

# ratio A B: A / B to two places, or "-" when either is missing.
ratio() {
    [[ -n ${1:-} && -n ${2:-} ]] || { echo "-"; return; }
    awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}'
}

# same KEY A B: records whether two exported results are identical.
declare -A verdict
same() {
    local key=$1 a=$2 b=$3
    if verdict[$key]=$("$FRACTAL_DEM" --compare "$a" "$b"); then
        return 0
    fi
    echo "MISMATCH: $key: ${verdict[$key]}" >&2
    failed=1
}

programs=(gdal_viewshed fast fast1 reference)
declare -A label=([gdal_viewshed]="gdal_viewshed" [fast]="lookout fast, $cores threads"
                  [fast1]="lookout fast, 1 thread" [reference]="lookout reference")
declare -A engine_env=([fast]="" [fast1]="LOOKOUT_THREADS=1" [reference]="LOOKOUT_ENGINE=reference")

echo "lookout benchmark: ${sizes[*]}; $reps runs each ($reference_reps of the reference engine); $cores cores; load $(cut -d' ' -f1-3 /proc/loadavg)"
for n in "${sizes[@]}"; do
    dem=$out/dem_$n.tif
    ws=$out/ws_$n
    "$FRACTAL_DEM" --rows "$n" --cols "$n" --seed "$n" "$dem"
    viewpoint=$("$FRACTAL_DEM" --centre "$dem")
    read -r east north radius <<< "$viewpoint"
    rm -rf "$ws"
    "$LOOKOUT_WS" init "$ws" --from "$dem" > "$out/init.log" 2>&1 ||
        { cat "$out/init.log" >&2; exit 1; }
    export LOOKOUT_WORKSPACE=$ws

    echo
    echo "== $n x $n: observer $east,$north, max_dist $radius =="
    measure "gdal_viewshed_$n" "$reps" gdal_viewshed -q -ox "$east" -oy "$north" -oz 30 -md "$radius" \
        -cc 0 "$dem" "$out/gdal_viewshed_$n.tif" || true
    for p in fast fast1 reference; do
        [[ $p != reference ]] || ((n <= reference_max)) || continue
        runs=$reps
        [[ $p != reference ]] || runs=$reference_reps
        # An earlier run's result must not stand in for a failed one.
        rm -f "$out/${p}_$n.tif"
        # Word splitting of the (empty or one-word) environment is intended.
        # shellcheck disable=SC2086
        if measure "${p}_$n" "$runs" env ${engine_env[$p]} "$LOOKOUT" "input=dem_$n" "output=$p" \
            "coordinates=$east,$north" obs_elev=30 "max_dist=$radius" --overwrite --quiet; then
            "$LOOKOUT_WS" export "$p" "$out/${p}_$n.tif" > "$out/export.log" 2>&1 ||
                { cat "$out/export.log" >&2; exit 1; }
        fi
    done

    fast=$out/fast_$n.tif
    [[ -f $out/fast1_$n.tif && -f $fast ]] && same "fast1=fast_$n" "$out/fast1_$n.tif" "$fast"
    [[ -f $out/reference_$n.tif && -f $fast ]] && same "fast=reference_$n" "$fast" "$out/reference_$n.tif"

    gv=${secs[gdal_viewshed_$n]:-}
    printf '%-28s %10s %9s %16s\n' program "median s" "peak MB" "/ gdal_viewshed"
    for p in "${programs[@]}"; do
        [[ -n ${secs[${p}_$n]:-} ]] || continue
        printf '%-28s %10s %9s %16s\n' "${label[$p]}" "${secs[${p}_$n]}" "${mb[${p}_$n]}" \
            "$(ratio "${secs[${p}_$n]}" "$gv")"
    done
    [[ -n ${secs[reference_$n]:-} ]] &&
        echo "reference / fast: $(ratio "${secs[reference_$n]}" "${secs[fast_$n]:-}")"
    for key in "fast1=fast_$n" "fast=reference_$n"; do
        [[ -n ${verdict[$key]:-} ]] && echo "${key%_*}: ${verdict[$key]}"
    done
done

# The summary as a Markdown table, for bench/RESULTS.md.
{
    echo "Measured $(date -u +%Y-%m-%d) on $cores cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')), $reps runs each ($reference_reps of the reference engine), median; load at the end $(cut -d' ' -f1-3 /proc/loadavg)."
    echo
    echo "| cells | program | median s | peak MB | / gdal_viewshed | engines agree |"
    echo "|---|---|---:|---:|---:|---|"
    for n in "${sizes[@]}"; do
        for p in "${programs[@]}"; do
            [[ -n ${secs[${p}_$n]:-} ]] || continue
            agree=
            case $p in
                fast1) agree=${verdict[fast1=fast_$n]:-} ;;
                reference) agree=${verdict[fast=reference_$n]:-} ;;
            esac
            echo "| $n² | ${label[$p]} | ${secs[${p}_$n]} | ${mb[${p}_$n]} | $(ratio "${secs[${p}_$n]}" "${secs[gdal_viewshed_$n]:-}") | $agree |"
        done
    done
    if [[ -n ${secs[gdal_viewshed_2001]:-} && -n ${secs[gdal_viewshed_8001]:-} ]]; then
        echo
        echo "Growth from 2001² to 8001² (cells × $(ratio $((8001 * 8001)) $((2001 * 2001)))):"
        for p in gdal_viewshed fast fast1; do
            [[ -n ${secs[${p}_2001]:-} && -n ${secs[${p}_8001]:-} ]] &&
                echo "${label[$p]} × $(ratio "${secs[${p}_8001]}" "${secs[${p}_2001]}")"
        done
    fi
} > "$out/results.md"
echo
cat "$out/results.md"
exit "$failed"
