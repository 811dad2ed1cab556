#!/usr/bin/env bash
# The main job on the bundled DEM: builds Lookout, makes a workspace from
# data/jacksboro_utm16.tif, describes the map, computes the line of sight
# from the summit and exports it as a GeoTIFF.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

lookout_setup

bin="$(dirname "$(find "$LOOKOUT_BUILD" -type f -name lookout-ws -perm -u+x | head -n 1)")"
demo="$LOOKOUT_BUILD/demo"
rm -rf -- "$demo"
mkdir -p -- "$demo"
export LOOKOUT_WORKSPACE="$demo/workspace"
unset LOOKOUT_MAPSET

echo
echo "== Workspace from the DEM"
"$bin/lookout-ws" init "$LOOKOUT_WORKSPACE" --from "$LOOKOUT_ROOT/data/jacksboro_utm16.tif"
echo
"$bin/lookout-ws" info jacksboro_utm16

if [[ ! -x "$bin/lookout" ]]; then
    echo
    echo "The lookout module is not built yet: no line of sight to show."
    exit 0
fi

echo
echo "== Line of sight from the summit (easting 743895, northing 4050225)"
"$bin/lookout" input=jacksboro_utm16 output=summit_view coordinates=743895,4050225
out="$demo/summit_view.tif"
"$bin/lookout-ws" export summit_view "$out"
echo
"$bin/lookout-ws" info summit_view

# The summary comes from the tool's own description of the result.
info="$("$bin/lookout-ws" info summit_view)"
rows=$(awk '$1 == "rows:" {print $2}' <<<"$info")
cols=$(awk '$1 == "cols:" {print $2}' <<<"$info")
nulls=$(awk '$1 == "nulls:" {print $2}' <<<"$info")
range=$(awk '$1 == "range:" {print $2, $3, $4}' <<<"$info")
cells=$((rows * cols))
echo
echo "Result: $out"
echo "$((cells - nulls)) of $cells cells visible (the observer's own cell is 180);" \
     "viewing angles $range degrees"
