#!/usr/bin/env bash
# The lookout benchmark. On fractal DEMs from fixed seeds (10 m cells) it times
# whole runs of lookout beside gdal_viewshed, on the same GeoTIFF with the same
# options and in turns: first on all cores, then with both pinned to one core
# (taskset -c 0; lookout on one thread). On all cores the turns also take the
# file-to-file runs: `lookout-ws run DEM.tif OUT.tif` (no workspace; OUT a
# GeoTIFF, as gdal_viewshed's is) and lookout.viewshed_file in Python
# (bench/viewshed_file.py; the call timed, and its process as a whole). It
# reports median times, the fast engine's phases (its LOOKOUT_DEBUG=1 lines),
# peak memory (GNU time's maximum resident set), the share of the cells seen
# and the ratios, and first the targets the project's figures are held to:
# lookout / gdal_viewshed in time on one core and on all cores (4001² and
# 8001², the observer 30 m and 200 m up), lookout-ws run's time and peak
# memory and viewshed_file's time at 4001², and the peak memory of every
# grid. It times the reference engine on the small grids, and checks bit for
# bit that the one-thread result is the all-core one, that the fast result
# is the reference engine's, and that lookout-ws run's file and
# viewshed_file's cells are lookout's map.
#
# Usage: bench/run.sh [--sizes LIST] [--reps N] [--reference-reps N]
#                     [--reference-max SIZE] [--targets SIZE,SIZE] [--quick]
#                     [--build DIR] [--out DIR]
#   --sizes LIST  the grids, separated by commas or spaces: SIZE is a
#                 SIZE x SIZE grid seen to past its farthest cell, SIZE:DIST
#                 the same grid with max_dist DIST metres, SIZEn the grid
#                 with nodata in two corners, as reprojection leaves it, and
#                 @HEIGHT after any of them the observer HEIGHT metres above
#                 the ground instead of 30 (200 sees about 30 % of the cells)
#                 (default: 1001,4001,4001@200,4001n,8001,8001@200,16001:2000)
#   --reps N      timed runs of each program per grid and core setting, after
#                 one untimed run that warms the page cache; the median is
#                 reported (default 3)
#   --reference-reps N
#                 timed runs of the reference engine (default: as --reps)
#   --reference-max SIZE
#                 the largest grid the reference engine runs on; it is
#                 quadratic and takes over an hour at 2001² (default 1001;
#                 0: none)
#   --targets SIZE,SIZE
#                 the two grids the targets name, seen to past their
#                 farthest cell, observer 30 m and 200 m up (default
#                 4001,8001); grids not in --sizes show as not run
#   --quick       a smoke run of under a minute on small grids: as
#                 --sizes 201,201@200,201n,301,301@200,401:500 --reps 1
#                 --reference-max 301 --targets 201,301; options after it
#                 still count
#   --build DIR   build directory to build and take the programs from
#                 (default: build/ at the top of the repository)
#   --out DIR     where the DEMs, workspaces, results and logs go (default
#                 bench/out/; 16001² takes about 2.5 GB); one run at a time
#                 writes into a directory
#
# Every run also measures start-up: the whole run on an 11 x 11 grid.
# Observer at the centre of the centre cell, 30 m above the ground unless
# the grid says otherwise, no earth curvature (gdal_viewshed -oz HEIGHT
# -md DIST -cc 0). The summary, Markdown that bench/RESULTS.md can take as it
# is, with the machine's cores and its load average (uptime) before and
# after, also goes to results.md in the output directory. Exit status: 1
# when a run fails or results differ, 2 on a usage error.
#
# The full run (about 4 minutes on 15 cores, most of it 8001² on one core
# and the Python runs): bench/run.sh --build DIR (a Release build); a smoke
# run: bench/run.sh --quick --build DIR.
set -euo pipefail

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$bench_dir")
out=$bench_dir/out
build=$root/build
reps=3
sizes_text=1001,4001,4001@200,4001n,8001,8001@200,16001:2000
targets_text=4001,8001
# The ordinary observer, and the high one that sees about 30 % of the grid.
obs_elev=30
high_obs_elev=200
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
        --targets) targets_text=${2?--targets needs two sizes}; shift 2 ;;
        --quick)
            sizes_text=201,201@200,201n,301,301@200,401:500 reps=1 reference_max=301
            targets_text=201,301
            shift ;;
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
    [[ $g =~ ^[1-9][0-9]*n?(:[1-9][0-9]*)?(@[1-9][0-9]*)?$ ]] ||
        usage_error "a grid is SIZE, SIZEn or SIZE:DIST, then @HEIGHT if need be, in whole cells and metres, not '$g'"
    [[ $g == "$startup" ]] || grids+=("$g")
done
[[ $targets_text =~ ^([1-9][0-9]*),([1-9][0-9]*)$ ]] ||
    usage_error "--targets needs two sizes separated by a comma, not '$targets_text'"
target_sides=("${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}")

# shellcheck source=prepare.sh
source "$bench_dir/prepare.sh"
# Sets LOOKOUT, LOOKOUT_WS and FRACTAL_DEM among others; _lookout is the
# Python package's module, for viewshed_file.
bench_prepare bench/run.sh lookout lookout-ws lookout-fractal-dem _lookout

# The defaults are what is timed, whatever the caller's environment says.
unset LOOKOUT_ENGINE LOOKOUT_THREADS LOOKOUT_MAPSET LOOKOUT_DEBUG GDAL_NUM_THREADS GDAL_CACHEMAX
failed=0
declare -A times peak engine_times phase_times known_phase last_phases verdict broken
declare -A call_times seen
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
    /usr/bin/time -f %M -o "$log.rss" "$@" > "$log.out" 2> "$log.err" || { fail "$key" "$*"; return 1; }
    end=${EPOCHREALTIME/[^0-9]/}
    times[$key]+=" $(awk -v us=$((end - start)) 'BEGIN {printf "%.6f", us / 1e6}')"
    # A program that times a call of its own prints the seconds last.
    if [[ $key == */python ]]; then call_times[$key]+=" $(tail -n 1 "$log.out")"; fi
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

# Set by the grid loop for the functions below: the grid's file id, DEM,
# viewpoint and observer height, and lookout's options but the output map.
id='' dem='' east='' north='' radius='' height=''
lookout_options=()

# turns SETTING: gdal_viewshed and the fast engine in turns on the current
# grid, after one untimed run of each. SETTING all leaves them every core
# and takes lookout-ws run and viewshed_file into the turns; one pins both
# to core 0 and gives lookout one thread (it counts the machine's cores,
# not the ones it may use). lookout's result is exported only when every run
# of it succeeded; lookout-ws run's file and viewshed_file's cells are
# compared with lookout's map.
turns() {
    local setting=$1 pin=() threads=()
    if [[ $setting == one ]]; then
        pin=(taskset -c 0)
        threads=(LOOKOUT_THREADS=1)
    fi
    local gv_cmd=("${pin[@]}" gdal_viewshed -q -ox "$east" -oy "$north" -oz "$height"
                  -md "$radius" -cc 0 "$dem" "$out/gdal_viewshed_$id.tif")
    local lk_cmd=("${pin[@]}" env LOOKOUT_DEBUG=1 "${threads[@]}" "$LOOKOUT"
                  "output=fast_$setting" "${lookout_options[@]}")
    # File to file: no workspace, as a user who has only the DEM runs it.
    local ws_cmd=(env -u LOOKOUT_WORKSPACE "$LOOKOUT_WS" run "$dem" "$out/ws_run_$id.tif"
                  "coordinates=$east,$north" "obs_elev=$height" "max_dist=$radius"
                  --overwrite --quiet)
    local py_cmd=(env "PYTHONPATH=$build/python" /usr/bin/python3 "$bench_dir/viewshed_file.py"
                  --dem "$dem" --x "$east" --y "$north" --obs-elev "$height"
                  --max-dist "$radius")
    local result=$out/fast_${setting}_$id.tif gv_ok=1 lk_ok=1 ws_ok=0 py_ok=0
    untimed "$id/$setting/gdal" "${gv_cmd[@]}" || gv_ok=0
    untimed "$id/$setting/lookout" "${lk_cmd[@]}" || lk_ok=0
    if [[ $setting == all ]]; then
        untimed "$id/all/ws" "${ws_cmd[@]}" && ws_ok=1
        if ((python_file)); then untimed "$id/all/python" "${py_cmd[@]}" && py_ok=1; fi
    fi
    for ((i = 1; i <= reps; i++)); do
        if ((gv_ok)); then timed "$id/$setting/gdal" "${gv_cmd[@]}" || gv_ok=0; fi
        if ((lk_ok)); then timed "$id/$setting/lookout" "${lk_cmd[@]}" || lk_ok=0; fi
        if ((ws_ok)); then timed "$id/all/ws" "${ws_cmd[@]}" || ws_ok=0; fi
        if ((py_ok)); then timed "$id/all/python" "${py_cmd[@]}" || py_ok=0; fi
    done
    ((lk_ok)) || return 0
    export_result "fast_$setting" "$result"
    [[ $setting == all && -f $result ]] || return 0
    if ((ws_ok)); then same "$id/ws" "$out/ws_run_$id.tif" "$result"; fi
    if ((py_ok)); then
        verdict[$id/python]=identical
        untimed "$id/python_check" "${py_cmd[@]}" --expect "$result" || {
            verdict[$id/python]="the cells differ"
            echo "MISMATCH: $id/python: lookout.viewshed_file's cells are not lookout's map" >&2
        }
    fi
    # The share of the cells seen: the result's cells that are not null.
    seen[$id]=$(gdalinfo -stats "$result" 2> /dev/null |
        sed -n 's/^ *STATISTICS_VALID_PERCENT=\([0-9.]*\).*/\1/p' | head -n 1 |
        awk '{printf "%.1f", $1}')
    rm -f "$result.aux.xml"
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
    local grid=${1%@*} side text
    side=${grid%%:*}
    text="${side%n}²"
    [[ $side != *n ]] || text+=", null corners"
    if [[ $grid == *:* ]]; then
        text+=", max_dist ${grid#*:}"
    elif [[ $grid == "$startup" ]]; then
        text+=" (start-up)"
    fi
    [[ $1 != *@* ]] || text+=", observer ${1#*@} m up"
    echo "$text"
}
# grid_id GRID: the grid's name in file names and keys.
grid_id() {
    local id=${1/:/_md}
    echo "${id/@/_oz}"
}
declare -A cores_label=([all]="$nproc" [one]="1 (taskset -c 0)")
declare -A setting_label=([all]="all $nproc cores:" [one]="pinned to core 0:")

# lookout.viewshed_file is timed where the build has the Python package and
# it has the function.
python_file=0
if PYTHONPATH=$build/python /usr/bin/python3 -c 'import lookout; lookout.viewshed_file' \
        2> /dev/null; then
    python_file=1
else
    echo "NOTE: no lookout.viewshed_file in $build/python: its runs are left out"
fi

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
uptime_before=$(uptime)
echo "lookout benchmark: grids ${grids[*]}; $reps runs each ($reference_reps of the reference engine); $nproc cores; load $load_before"
declare -A made
for g in "${grids[@]}"; do
    grid=${g%@*}
    side=${grid%%:*}
    cells=${side%n}
    id=$(grid_id "$g")
    height=$obs_elev
    [[ $g != *@* ]] || height=${g#*@}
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
    [[ $grid != *:* ]] || radius=${grid#*:}
    lookout_options=("input=dem_$side" "coordinates=$east,$north" "obs_elev=$height"
                     "max_dist=$radius" --overwrite --quiet)
    echo "== $(label "$g"): observer $east,$north, max_dist $radius"
    # An earlier run's result must not stand in for one that fails or is not
    # made this time.
    rm -f "$out/fast_all_$id.tif" "$out/fast_one_$id.tif" "$out/reference_$id.tif" \
        "$out/ws_run_$id.tif"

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
        [[ $setting == all ]] || continue
        ws=$(figure times "$id/all/ws")
        echo "file to file:      lookout-ws run ${ws:--} s $(megabytes "$id/all/ws") MB, ratio $(ratio "$ws" "$gv"), $(ratio "$(megabytes "$id/all/ws")" "$(megabytes "$id/all/gdal")"); seen ${seen[$id]:--} %"
        if ((python_file)); then
            py=$(figure call_times "$id/all/python")
            echo "                   lookout.viewshed_file ${py:--} s, ratio $(ratio "$py" "$gv")"
        fi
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
    [[ -z ${verdict[$id/ws]:-} ]] || echo "lookout-ws run against lookout: ${verdict[$id/ws]}"
    [[ -z ${verdict[$id/python]:-} ]] ||
        echo "lookout.viewshed_file against lookout: ${verdict[$id/python]}"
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

# target_row WHAT GRID KIND KEY: a row of the targets: lookout's figure
# (KIND times, call_times or peak) of KEY on GRID, gdal_viewshed's on the
# same grid and core setting, and the ratio.
target_row() {
    local what=$1 grid=$2 kind=$3 key=$4 id setting lk gv
    id=$(grid_id "$grid")
    setting=${key%%/*}
    if [[ $kind == peak ]]; then
        lk=$(megabytes "$id/$key") gv=$(megabytes "$id/$setting/gdal")
        [[ -z $lk ]] || lk+=" MB"
        [[ -z $gv ]] || gv+=" MB"
    else
        lk=$(figure "$kind" "$id/$key") gv=$(figure times "$id/$setting/gdal")
        [[ -z $lk ]] || lk+=" s"
        [[ -z $gv ]] || gv+=" s"
    fi
    local state=${lk:-not run}
    [[ -z ${broken[$id/$key]:-} ]] || state=failed
    echo "| $what | $(label "$grid") | ${lk:-$state} | ${gv:--} | $(ratio "${lk% *}" "${gv% *}") |"
}

uptime_after=$(uptime)
{
    commit=$(git -C "$root" rev-parse --short HEAD 2> /dev/null || echo "unknown")
    git -C "$root" diff --quiet HEAD 2> /dev/null || commit+=" with local changes"
    build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")
    echo "Measured $(date -u +%Y-%m-%d) on $nproc cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')), commit $commit (${build_type:-no build type}), gdal_viewshed from gdal-bin $(dpkg-query -W -f '${Version}' gdal-bin): median of $reps timed runs after one untimed one, peak resident set of the largest; load $load_before before, $(cut -d' ' -f1-3 /proc/loadavg) after."
    echo
    echo "Uptime before: \`${uptime_before# }\`; after: \`${uptime_after# }\`."
    echo
    echo "The targets: lookout's figure over gdal_viewshed's whole run on the same grid and cores (below 1, lookout takes less). lookout-ws run and viewshed_file run on all cores."
    echo
    echo "| target | grid | lookout | gdal_viewshed | ratio |"
    echo "|---|---|---:|---:|---:|"
    small=${target_sides[0]} large=${target_sides[1]}
    target_row "time, one core (taskset -c 0, one thread)" "$small" times one/lookout
    target_row "time, one core (taskset -c 0, one thread)" "$small@$high_obs_elev" times one/lookout
    for side in "$small" "$large"; do
        target_row "time, all $nproc cores" "$side" times all/lookout
        target_row "time, all $nproc cores" "$side@$high_obs_elev" times all/lookout
    done
    target_row "time, \`lookout-ws run DEM.tif OUT.tif\`" "$small" times all/ws
    target_row "peak memory, \`lookout-ws run DEM.tif OUT.tif\`" "$small" peak all/ws
    target_row "time, \`lookout.viewshed_file\` (the call)" "$small" call_times all/python
    for g in "${grids[@]}"; do
        target_row "peak memory, lookout, all cores" "$g" peak all/lookout
        target_row "peak memory, lookout, one core" "$g" peak one/lookout
        target_row "peak memory, \`lookout-ws run\`" "$g" peak all/ws
    done
    echo
    echo "Whole runs in turns, each ratio lookout's figure over gdal_viewshed's whole run; fast engine: the sum of its phases; seen: the share of the cells lookout's result sees."
    echo
    echo "| grid | cores | gdal_viewshed s | lookout s | ratio | fast engine s | ratio | gdal_viewshed MB | lookout MB | ratio | seen % | result |"
    echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"
    for g in "${grids[@]}"; do
        id=$(grid_id "$g")
        for setting in all one; do
            key=$id/$setting
            gv=$(figure times "$key/gdal")
            lk=$(figure times "$key/lookout")
            en=$(figure engine_times "$key/lookout")
            gv_mb=$(megabytes "$key/gdal")
            lk_mb=$(megabytes "$key/lookout")
            if [[ $setting == all ]]; then result=$(verdict_text "$key" "reference"); else result=$(verdict_text "$key" "all cores"); fi
            share=
            [[ $setting != all ]] || share=${seen[$id]:-}
            echo "| $(label "$g") | ${cores_label[$setting]} | ${gv:-failed} | ${lk:-failed} | $(ratio "$lk" "$gv") | ${en:--} | $(ratio "$en" "$gv") | ${gv_mb:-failed} | ${lk_mb:-failed} | $(ratio "$lk_mb" "$gv_mb") | $share | $result |"
        done
    done

    echo
    echo "File to file on all $nproc cores, in the same turns: \`lookout-ws run DEM.tif OUT.tif\` (no workspace, OUT a GeoTIFF) and \`lookout.viewshed_file\` (the call, and its Python process as a whole), each ratio over gdal_viewshed's whole run (which writes a GeoTIFF); the results against lookout's map."
    echo
    echo "| grid | gdal_viewshed s | lookout-ws run s | ratio | gdal_viewshed MB | lookout-ws run MB | ratio | viewshed_file s | ratio | its process s | its process MB | result |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"
    for g in "${grids[@]}"; do
        id=$(grid_id "$g")
        gv=$(figure times "$id/all/gdal")
        ws=$(figure times "$id/all/ws")
        py=$(figure call_times "$id/all/python")
        gv_mb=$(megabytes "$id/all/gdal")
        ws_mb=$(megabytes "$id/all/ws")
        result="lookout-ws run: ${verdict[$id/ws]:-not compared}"
        ((python_file)) && result+="; viewshed_file: ${verdict[$id/python]:-not compared}"
        echo "| $(label "$g") | ${gv:-failed} | ${ws:-failed} | $(ratio "$ws" "$gv") | ${gv_mb:-failed} | ${ws_mb:-failed} | $(ratio "$ws_mb" "$gv_mb") | ${py:--} | $(ratio "$py" "$gv") | $(figure times "$id/all/python") | $(megabytes "$id/all/python") | $result |"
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
            id=$(grid_id "$g")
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
        id=$(grid_id "$g")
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
