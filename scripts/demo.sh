#!/usr/bin/env bash
# The main job on the bundled DEM: builds Lookout, makes a workspace from
# data/jacksboro_utm16.tif, describes the map, computes the line of sight
# from the summit, exports it as a GeoTIFF and draws it as a PNG.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

lookout_setup lookout lookout-ws

# Sets LOOKOUT_BIN_DIR, where lookout-ws and lookout are.
source "$LOOKOUT_BUILD/tools/lookout-ws/programs.sh"
bin=$LOOKOUT_BIN_DIR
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
echo
echo "== Picture of the line of sight over the terrain's hillshade"
picture="$demo/summit_view.png"
"$bin/lookout-ws" render summit_view "$picture" shade=jacksboro_utm16

# The summary, from the exported file itself: nulls are NaN, the observer's
# own cell holds 180 and every other visible cell its viewing angle.
gdal_translate -q -of XYZ "$out" /vsistdout/ | awk -v out="$out" -v picture="$picture" '
    $3 !~ /nan/ {
        visible++
        if ($3 != 180) {
            if (min == "" || $3 < min) min = $3
            if (max == "" || $3 > max) max = $3
        }
    }
    END {
        printf "\nResult:  %s\nPicture: %s\n", out, picture
        printf "%d of %d cells visible; viewing angles %.2f to %.2f degrees " \
               "(90 is level; the observer'"'"'s cell holds 180)\n", visible, NR, min, max
    }'
