#!/usr/bin/env bash
# Many observers: lookout-many against lookout run once per observer (in
# binary mode, one after the other, each on all cores), on a 4001 x 4001
# fractal DEM of 10 m cells (seed 4001) with max_dist 5000 and observers at
# random cells from a fixed seed, 1.75 m above the ground.  Reports the
# whole-process times and lookout-many's peak memory (that the counts are
# the single runs' binary maps summed is what tests/many_observers_test
# checks).
#
# Usage: bench/many.sh [--observers LIST] [--build DIR] [--out DIR]
#   --observers LIST  numbers of observers, comma-separated (default 40,300)
#   --build DIR       build directory (default: build/ at the top)
#   --out DIR         DEM, workspace and results (default bench/out/many)
set -euo pipefail

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$bench_dir")
build=$root/build
out=$bench_dir/out/many
counts=40,300

while (($#)); do
    case $1 in
        --observers) counts=${2?--observers needs a list}; shift 2 ;;
        --build) build=${2?--build needs a directory}; shift 2 ;;
        --out) out=${2?--out needs a directory}; shift 2 ;;
        -h|--help) sed -n '2,/^set -euo/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;;
        *) echo "ERROR: unknown argument '$1' (bench/many.sh --help)" >&2; exit 2 ;;
    esac
done

cmake --build "$build" -j "${LOOKOUT_JOBS:-$(nproc)}" --target lookout lookout-many lookout-ws \
    lookout-fractal-dem >/dev/null
# Sets LOOKOUT, LOOKOUT_MANY, LOOKOUT_WS and FRACTAL_DEM.
source "$build/bench/programs.sh"

mkdir -p "$out"
dem=$out/fractal4001.tif
[[ -f $dem ]] || "$FRACTAL_DEM" --rows 4001 --cols 4001 --seed 4001 "$dem"
export LOOKOUT_WORKSPACE=$out/ws
rm -rf "$LOOKOUT_WORKSPACE"
"$LOOKOUT_WS" init "$LOOKOUT_WORKSPACE" --from "$dem" >/dev/null 2>&1
west=$("$LOOKOUT_WS" region | awk '$1 == "west:" { print $2 }')
north=$("$LOOKOUT_WS" region | awk '$1 == "north:" { print $2 }')

seconds() { local start=$EPOCHREALTIME; "$@"; echo "$EPOCHREALTIME - $start" | bc; }

echo "| observers | lookout-many | lookout once per observer | ratio | lookout-many peak memory |"
echo "|---|---|---|---|---|"
IFS=, read -ra numbers <<< "$counts"
for n in "${numbers[@]}"; do
    points=$out/points$n.csv
    # Cells from a fixed seed, at their centres: windows overlap one
    # another and the grid's edges.
    awk -v n="$n" -v west="$west" -v north="$north" 'BEGIN { srand(n); print "name,x,y";
        for (i = 1; i <= n; i++) printf "p%d,%.1f,%.1f\n", i,
            west + (int(rand() * 4001) + 0.5) * 10, north - (int(rand() * 4001) + 0.5) * 10 }' \
        > "$points"
    many_time=$( { /usr/bin/time -f '%e %M' "$LOOKOUT_MANY" input=fractal4001 points="$points" \
        output=many$n max_dist=5000 --overwrite --quiet; } 2>&1 | tail -1)
    read -r many_s many_kb <<< "$many_time"
    single_s=$(seconds bash -c '
        tail -n +2 "$1" | while IFS=, read -r name x y; do
            "$2" input=fractal4001 output=single coordinates="$x,$y" max_dist=5000 \
                mode=binary --overwrite --quiet
        done' _ "$points" "$LOOKOUT")
    printf '| %d | %.2f s | %.2f s | %.1fx | %.0f MB |\n' "$n" "$many_s" "$single_s" \
        "$(echo "$single_s / $many_s" | bc -l)" "$(echo "$many_kb / 1024" | bc -l)"
done
echo
echo "$(nproc) cores; $(date -u +%Y-%m-%d)"
