#!/usr/bin/env bash
# The lookout benchmark. On fractal DEMs from fixed seeds (10 m cells) it times
# whole runs of lookout beside gdal_viewshed, on the same GeoTIFF with the same
# options and in turns: first on all cores, then with both pinned to one core
# (taskset -c 0; lookout on one thread). It reports median times, the fast
# engine's phases (its LOOKOUT_DEBUG=1 lines), peak memory (GNU time's maximum
# resident set) and the ratios; times the reference engine on the small grids;
# and checks bit for bit that the one-thread result is the all-core one and
# that the fast result is the reference engine's.
#
# Usage: bench/run.sh [--sizes LIST] [--reps N] [--reference-reps N]
#                     [--reference-max SIZE] [--build DIR] [--out DIR]
#   --sizes LIST  the grids, separated by commas or spaces: SIZE is a
#                 SIZE x SIZE grid seen to past its farthest cell, SIZE:DIST
#                 the same grid with max_dist DIST metres, SIZEn the grid
#                 with nodata in two corners, as reprojection leaves it
#                 (default: 1001,4001,4001n,8001,16001:2000)
#   --reps N      timed runs of each program per grid and core setting, after
#                 one untimed run that warms the page cache; the median is
#                 reported (default 3)
#   --reference-reps N
#                 timed runs of the reference engine (default: as --reps)
#   --reference-max SIZE
#                 the largest grid the reference engine runs on; it is
#                 quadratic and takes over an hour at 2001² (default 1001;
#                 0: none)
#   --build DIR   build directory to build and take the programs from
#                 (default: build/ at the top of the repository)
#   --out DIR     where the DEMs, workspaces, results and logs go (default
#                 bench/out/; 16001² takes about 2.5 GB); one run at a time
#                 writes into a directory
#
# Every run also measures start-up: the whole run on an 11 x 11 grid.
# Observer at the centre of the centre cell, 30 m above the ground, no earth
# curvature (gdal_viewshed -oz 30 -md DIST -cc 0). The summary, Markdown that
# bench/RESULTS.md can take as it is, also goes to results.md in the output
# directory. Exit status: 1 when a run fails or results differ, 2 on a usage
# error.
set -euo pipefail

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$bench_dir")
out=$bench_dir/out
build=$root/build
reps=3
sizes_text=1001,4001,4001n,8001,16001:2000
# Above this side the quadratic reference engine takes too long to be worth it.
reference_max=1001
# Next to nothing to compute: what is left is start-up.
startup=11

usage() { sed -n '2,/^set -euo/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; }
usage_error() {
    echo "ERROR: $1 (bench/run.sh --help lists the options)" >&2
    exit 2
}
whole() { [[ $2 =~ ^[1-9][0-9]*$ ]] || usage_error "$1 needs a whole number >= 1, not '$2'"; }

while (($#)); do
    case $1 in
        --sizes) sizes_text=${2?--sizes needs a list}; shift 2 ;;
        --reps) reps=${2?--reps needs a number}; shift 2 ;;
        --reference-reps) reference_reps=${2?--reference-reps needs a number}; shift 2 ;;
        --reference-max) reference_max=${2?--reference-max needs a size}; shift 2 ;;
        --build) build=${2?--build needs a directory}; shift 2 ;;
        --out) out=${2?--out needs a directory}; shift 2 ;;
        --help) usage; exit 0 ;;
        -*) usage_error "unknown option $1" ;;
        *) usage_error "give the grids with --sizes, not as '$1'" ;;
    esac
done
reference_reps=${reference_reps:-$reps}
whole --reps "$reps"
whole --reference-reps "$reference_reps"
[[ $reference_max =~ ^[0-9]+$ ]] ||
    usage_error "--reference-max needs a whole number of cells, not '$reference_max'"
read -ra listed <<< "${sizes_text//,/ }"
((${#listed[@]})) || usage_error "--sizes needs at least one grid"
grids=("$startup")
for g in "${listed[@]}"; do
    [[ $g =~ ^[1-9][0-9]*n?(:[1-9][0-9]*)?$ ]] ||
        usage_error "a grid is SIZE, SIZEn or SIZE:DIST in whole cells and metres, not '$g'"
    [[ $g == "$startup" ]] || grids+=("$g")
done

# shellcheck source=prepare.sh
source "$bench_dir/prepare.sh"
# Sets LOOKOUT, LOOKOUT_WS and FRACTAL_DEM among others.
bench_prepare bench/run.sh lookout lookout-ws lookout-fractal-dem

# The defaults are what is timed, whatever the caller's environment says.
unset LOOKOUT_ENGINE LOOKOUT_THREADS LOOKOUT_MAPSET LOOKOUT_DEBUG GDAL_NUM_THREADS GDAL_CACHEMAX
failed=0
declare -A times peak engine_times phase_times known_phase last_phases verdict broken
phase_names=()

# median: the median of the numbers on standard input, to three places.
median() {
    sort -g | awk '{v[NR] = $1}
        END {if (NR) printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

# ratio A B: A / B to two places, or "-" when either is missing.
ratio() {
    [[ -n ${1:-} && -n ${2:-} ]] || { echo "-"; return; }
    awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}'
}

# fail KEY WHAT: reports a failed run with its error output; KEY's figures are
# not reported.
fail() {
    echo "FAILED: $1: $2" >&2
    cat "$out/logs/${1//\//_}.err" >&2
    broken[$1]=1
    failed=1
}

# untimed KEY COMMAND...: one run to warm the page cache.
untimed() {
    local key=$1
    shift
    "$@" > /dev/null 2> "$out/logs/${key//\//_}.err" || { fail "$key" "$*"; return 1; }
}

# timed KEY COMMAND...: one run of COMMAND under GNU time, its output dropped;
# adds its wall time, peak resident set and fast engine phases to KEY's.
timed() {
    local key=$1
    shift
    local log=$out/logs/${key//\//_}
    local start end kb
    # The last run's written pages go to disk now, not during this run.
    sync
    start=${EPOCHREALTIME/[^0-9]/}
    /usr/bin/time -f %M -o "$log.rss" "$@" > /dev/null 2> "$log.err" || { fail "$key" "$*"; return 1; }
    end=${EPOCHREALTIME/[^0-9]/}
    times[$key]+=" $(awk -v us=$((end - start)) 'BEGIN {printf "%.6f", us / 1e6}')"
    kb=$(tail -n 1 "$log.rss")
    if ((kb > ${peak[$key]:-0})); then peak[$key]=$kb; fi
    # "fast engine: PHASE in SECONDS s": whatever phases the engine reports.
    # A phase is known by its text with every number as N, so that one of
    # "window of 401 x 401 cells read" is one column on every grid; a phase
    # reported twice counts once with both times.
    local phases name secs text
    phases=$(sed -nE 's/^.*fast engine: (.*) in ([0-9.]+) s( .*)?$/\1\t\2/p' "$log.err" |
        awk -F '\t' '{name = $1; gsub(/[0-9]+(\.[0-9]+)?/, "N", name)}
            !(name in t) {order[++n] = name; text[name] = $1} {t[name] += $2}
            END {for (i = 1; i <= n; i++) printf "%s\t%.6f\t%s\n", order[i], t[order[i]], text[order[i]]}')
    last_phases[$key]=
    [[ -n $phases ]] || return 0
    while IFS=$'\t' read -r name secs text; do
        if [[ -z ${known_phase[$name]:-} ]]; then
            known_phase[$name]=1
            phase_names+=("$name")
        fi
        phase_times[$key|$name]+=" $secs"
        last_phases[$key]+="${last_phases[$key]:+, }$text $(printf '%.3f' "$secs") s"
    done <<< "$phases"
    engine_times[$key]+=" $(cut -f2 <<< "$phases" | awk '{s += $1} END {printf "%.6f", s}')"
}

# figure ARRAY KEY: the median of KEY's runs in ARRAY, or nothing when KEY
# has none or a run of it failed.
figure() {
    local -n runs=$1
    [[ -z ${broken[$2]:-} && -n ${runs[$2]:-} ]] || return 0
    # shellcheck disable=SC2086 # one number a word
    printf '%s\n' ${runs[$2]} | median
}

# megabytes KEY: the largest peak resident set of KEY's runs, in MB.
megabytes() {
    if [[ -z ${broken[$1]:-} && -n ${peak[$1]:-} ]]; then echo $((peak[$1] / 1024)); fi
}

# same KEY A B: whether two exported results are identical, bit for bit.
same() {
    local key=$1 a=$2 b=$3 status=0
    verdict[$key]=$("$FRACTAL_DEM" --compare "$a" "$b") || status=$?
    ((status == 0)) && return 0
    ((status == 1)) || verdict[$key]="not compared: $FRACTAL_DEM --compare failed"
    echo "MISMATCH: $key: ${verdict[$key]}" >&2
    failed=1
}

# export_result MAP FILE: the map out of the workspace as a GeoTIFF.
export_result() {
    "$LOOKOUT_WS" export "$1" "$2" > "$out/logs/export.log" 2>&1 ||
        { cat "$out/logs/export.log" >&2; failed=1; }
}

# Set by the grid loop for the functions below: the grid's file id, DEM and
# viewpoint, and lookout's options but the output map.
id='' dem='' east='' north='' radius=''
lookout_options=()

# turns SETTING: gdal_viewshed and the fast engine in turns on the current
# grid, after one untimed run of each. SETTING all leaves them every core;
# one pins both to core 0 and gives lookout one thread (it counts the
# machine's cores, not the ones it may use). lookout's result is exported
# only when every run of it succeeded.
turns() {
    local setting=$1 pin=() threads=()
    if [[ $setting == one ]]; then
        pin=(taskset -c 0)
        threads=(LOOKOUT_THREADS=1)
    fi
    local gv_cmd=("${pin[@]}" gdal_viewshed -q -ox "$east" -oy "$north" -oz 30 -md "$radius"
                  -cc 0 "$dem" "$out/gdal_viewshed_$id.tif")
    local lk_cmd=("${pin[@]}" env LOOKOUT_DEBUG=1 "${threads[@]}" "$LOOKOUT"
                  "output=fast_$setting" "${lookout_options[@]}")
    local result=$out/fast_${setting}_$id.tif gv_ok=1 lk_ok=1
    untimed "$id/$setting/gdal" "${gv_cmd[@]}" || gv_ok=0
    untimed "$id/$setting/lookout" "${lk_cmd[@]}" || lk_ok=0
    for ((i = 1; i <= reps; i++)); do
        if ((gv_ok)); then timed "$id/$setting/gdal" "${gv_cmd[@]}" || gv_ok=0; fi
        if ((lk_ok)); then timed "$id/$setting/lookout" "${lk_cmd[@]}" || lk_ok=0; fi
    done
    if ((lk_ok)); then export_result "fast_$setting" "$result"; fi
}

# reference: the reference engine on the current grid, its runs timed (the
# page cache is warm from the fast engine's), its result exported when every
# run succeeded.
reference() {
    local result=$out/reference_$id.tif
    for ((i = 1; i <= reference_reps; i++)); do
        timed "$id/reference" env LOOKOUT_ENGINE=reference "$LOOKOUT" output=reference \
            "${lookout_options[@]}" || return 0
    done
    export_result reference "$result"
}

label() {
    local side=${1%%:*} text
    text="${side%n}²"
    [[ $side != *n ]] || text+=", null corners"
    if [[ $1 == *:* ]]; then
        text+=", max_dist ${1#*:}"
    elif [[ $1 == "$startup" ]]; then
        text+=" (start-up)"
    fi
    echo "$text"
}
declare -A cores_label=([all]="$nproc" [one]="1 (taskset -c 0)")
declare -A setting_label=([all]="all $nproc cores:" [one]="pinned to core 0:")

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
echo "lookout benchmark: grids ${grids[*]}; $reps runs each ($reference_reps of the reference engine); $nproc cores; load $load_before"
declare -A made
for g in "${grids[@]}"; do
    side=${g%%:*}
    cells=${side%n}
    id=${g/:/_md}
    dem=$out/dem_$side.tif
    if [[ -z ${made[$side]:-} ]]; then
        echo "== $(label "$side"): generating and importing the DEM"
        nulls=()
        [[ $side != *n ]] || nulls=(--null-corners $((cells / 5)))
        "$FRACTAL_DEM" --rows "$cells" --cols "$cells" --seed "$cells" "${nulls[@]}" "$dem"
        export LOOKOUT_WORKSPACE=$out/ws_$side
        rm -rf "$LOOKOUT_WORKSPACE"
        "$LOOKOUT_WS" init "$LOOKOUT_WORKSPACE" --from "$dem" > "$out/logs/init.log" 2>&1 ||
            { cat "$out/logs/init.log" >&2; exit 1; }
        made[$side]=1
    fi
    export LOOKOUT_WORKSPACE=$out/ws_$side
    read -r east north radius <<< "$("$FRACTAL_DEM" --centre "$dem")"
    [[ $g != *:* ]] || radius=${g#*:}
    lookout_options=("input=dem_$side" "coordinates=$east,$north" obs_elev=30 "max_dist=$radius"
                     --overwrite --quiet)
    echo "== $(label "$g"): observer $east,$north, max_dist $radius"
    # An earlier run's result must not stand in for one that fails or is not
    # made this time.
    rm -f "$out/fast_all_$id.tif" "$out/fast_one_$id.tif" "$out/reference_$id.tif"

    for setting in all one; do
        turns "$setting"
        gv=$(figure times "$id/$setting/gdal")
        lk=$(figure times "$id/$setting/lookout")
        printf '%-18s gdal_viewshed %8s s %6s MB   lookout %8s s %6s MB   ratio %s, %s\n' \
            "${setting_label[$setting]}" "${gv:--}" "$(megabytes "$id/$setting/gdal")" \
            "${lk:--}" "$(megabytes "$id/$setting/lookout")" "$(ratio "$lk" "$gv")" \
            "$(ratio "$(megabytes "$id/$setting/lookout")" "$(megabytes "$id/$setting/gdal")")"
        [[ -z ${last_phases[$id/$setting/lookout]:-} ]] ||
            echo "                   fast engine, last run: ${last_phases[$id/$setting/lookout]}"
    done
    if ((cells <= reference_max)); then
        reference
        ref=$(figure times "$id/reference")
        echo "reference engine:  ${ref:-failed}${ref:+ s}"
    fi

    fast=$out/fast_all_$id.tif
    if [[ -f $out/fast_one_$id.tif && -f $fast ]]; then
        same "$id/one" "$out/fast_one_$id.tif" "$fast"
        echo "one thread against all cores: ${verdict[$id/one]}"
    fi
    if [[ -f $out/reference_$id.tif && -f $fast ]]; then
        same "$id/all" "$fast" "$out/reference_$id.tif"
        echo "fast engine against reference: ${verdict[$id/all]}"
    fi
done

# verdict_text KEY AGAINST: the result column for KEY.
verdict_text() {
    local v=${verdict[$1]:-}
    [[ -n $v ]] || return 0
    if [[ $v == identical ]]; then echo "identical to $2"; else echo "DIFFERS from $2: $v"; fi
}

{
    commit=$(git -C "$root" rev-parse --short HEAD 2> /dev/null || echo "unknown")
    git -C "$root" diff --quiet HEAD 2> /dev/null || commit+=" with local changes"
    build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")
    echo "Measured $(date -u +%Y-%m-%d) on $nproc cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')), commit $commit (${build_type:-no build type}), gdal_viewshed from gdal-bin $(dpkg-query -W -f '${Version}' gdal-bin): median of $reps timed runs after one untimed one, peak resident set of the largest; load $load_before before, $(cut -d' ' -f1-3 /proc/loadavg) after."
    echo
    echo "Whole runs in turns, each ratio lookout's figure over gdal_viewshed's whole run; fast engine: the sum of its phases."
    echo
    echo "| grid | cores | gdal_viewshed s | lookout s | ratio | fast engine s | ratio | gdal_viewshed MB | lookout MB | ratio | result |"
    echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---|"
    for g in "${grids[@]}"; do
        id=${g/:/_md}
        for setting in all one; do
            key=$id/$setting
            gv=$(figure times "$key/gdal")
            lk=$(figure times "$key/lookout")
            en=$(figure engine_times "$key/lookout")
            gv_mb=$(megabytes "$key/gdal")
            lk_mb=$(megabytes "$key/lookout")
            if [[ $setting == all ]]; then result=$(verdict_text "$key" "reference"); else result=$(verdict_text "$key" "all cores"); fi
            echo "| $(label "$g") | ${cores_label[$setting]} | ${gv:-failed} | ${lk:-failed} | $(ratio "$lk" "$gv") | ${en:--} | $(ratio "$en" "$gv") | ${gv_mb:-failed} | ${lk_mb:-failed} | $(ratio "$lk_mb" "$gv_mb") | $result |"
        done
    done

    if ((${#phase_names[@]})); then
        echo
        echo "The fast engine's phases (LOOKOUT_DEBUG=1), median seconds; the rest of the run is lookout's whole run less its engine."
        echo
        printf '| grid | cores |'
        printf ' %s |' "${phase_names[@]}"
        echo " fast engine | rest of the run |"
        printf '|---|---|'
        printf -- '---:|%.0s' "${phase_names[@]}"
        echo "---:|---:|"
        for g in "${grids[@]}"; do
            id=${g/:/_md}
            for setting in all one; do
                key=$id/$setting/lookout
                [[ -n $(figure engine_times "$key") ]] || continue
                printf '| %s | %s |' "$(label "$g")" "${cores_label[$setting]}"
                for name in "${phase_names[@]}"; do
                    printf ' %s |' "$(figure phase_times "$key|$name")"
                done
                en=$(figure engine_times "$key")
                echo " $en | $(awk -v a="$(figure times "$key")" -v b="$en" 'BEGIN {if (a != "") printf "%.3f", a - b}') |"
            done
        done
    fi

    reference_rows=
    for g in "${grids[@]}"; do
        id=${g/:/_md}
        [[ -n ${times[$id/reference]:-} || -n ${broken[$id/reference]:-} ]] || continue
        ref=$(figure times "$id/reference")
        fast=$(figure times "$id/all/lookout")
        reference_rows+="| $(label "$g") | ${ref:-failed} | $(ratio "$ref" "$fast") | $(megabytes "$id/reference") |"$'\n'
    done
    if [[ -n $reference_rows ]]; then
        echo
        echo "The reference engine (one thread, $reference_reps timed runs, median), beside the fast engine's whole run on all cores."
        echo
        echo "| grid | reference s | / fast, $nproc cores | peak MB |"
        echo "|---|---:|---:|---:|"
        printf '%s' "$reference_rows"
    fi
} > "$out/results.md"
echo
cat "$out/results.md"
exit "$failed"
