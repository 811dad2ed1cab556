#!/usr/bin/env bash
# The Debian package as a user gets it.  cpack makes it from the build; its
# control fields name the libraries the binaries link and what the Python
# package needs; from the tree dpkg-deb unpacks, the programs run (and
# refuse in German too, so their catalogues came along), their man pages
# render and hold what --help says, the docs' pictures are there, a one-shot
# run gives the build's own cells, and Python imports the package from there
# and computes the same cells.
#
#   tests/package_test.sh BUILD_DIR VERSION PYTHON BUILT_LOOKOUT_WS DATA_DIR
set -euo pipefail

build=$1
version=$2
python=$3
built_ws=$4
data=$5
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
export LC_ALL=C.UTF-8
unset LANGUAGE PYTHONPATH

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$work/out/lookout_${version}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || fail "cpack made no $(basename "$deb"): $(ls "$work/out")"

[[ $(dpkg-deb -f "$deb" Package) == lookout ]] || fail "the package is not named lookout"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "the package's version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in "libc6 " "libstdc++6 " "libgdal" "libproj" "libtiff" "libzstd" "libcairo2 " \
              "python3 (>= " "python3-numpy" "python3-gdal"; do
    [[ $depends == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done

dpkg-deb -x "$deb" "$work/root"
usr=$work/root/usr
cd "$work"

for program in lookout lookout-many lookout-ws; do
    "$usr/bin/$program" --help >"$program.help" || fail "$program --help failed"
    english=$("$usr/bin/$program" no-such-argument 2>&1) && fail "$program took no-such-argument"
    german=$(LANGUAGE=de "$usr/bin/$program" no-such-argument 2>&1) || true
    [[ $german != "$english" ]] || fail "$program speaks no German from the package: $german"

    page=$usr/share/man/man1/$program.1.gz
    [[ -f $page ]] || fail "no man page of $program"
    zcat "$page" | groff -man -Tascii -P-cbou -ww >"$program.page" 2>"$program.groff"
    [[ ! -s $program.groff ]] || fail "the man page of $program: $(cat "$program.groff")"
    grep -q "^NAME" "$program.page" || fail "the man page of $program has no NAME"
    # Every flag, parameter and command that --help lists is on the page.
    for word in $(awk '/^ +[^ ]/ { print $1 }' "$program.help" | sort -u); do
        grep -qF -- "$word" "$program.page" || fail "the man page of $program lacks $word"
    done
done
# ... and every command's own usage.
for command in $(awk '/^Commands:$/ { on = 1; next } /^$/ { on = 0 }
                      on && /^  [a-z]/ { print $1 }' lookout-ws.help); do
    usage=$("$usr/bin/lookout-ws" "$command" --help | head -n 1)
    grep -qF -- "${usage#Usage: }" lookout-ws.page ||
        fail "the man page of lookout-ws lacks the command $command"
done

docs=$usr/share/doc/lookout
for page in README.md tutorial.md python.md data/jacksboro_utm16.tif; do
    [[ -f $docs/$page ]] || fail "no $page in $docs"
done
for picture in $(grep -oh '](images/[^)]*)' "$docs"/*.md | sed 's/^](//; s/)$//' | sort -u); do
    [[ -f $docs/$picture ]] || fail "the docs show $picture, which the package lacks"
done

run=("coordinates=743895,4050225" max_dist=1000 --quiet)
"$usr/bin/lookout-ws" run "$data/jacksboro_utm16.tif" packaged.tif "${run[@]}" ||
    fail "the packaged lookout-ws run failed"
"$built_ws" run "$data/jacksboro_utm16.tif" built.tif "${run[@]}" ||
    fail "the built lookout-ws run failed"

packages=("$usr"/lib/python3*/*-packages)
if ((${#packages[@]} != 1)) || [[ ! -f ${packages[0]}/lookout/__init__.py ]]; then
    fail "no Python package lookout under $usr/lib"
fi
PYTHONPATH=${packages[0]} "$python" - "$work" "$version" "$data/jacksboro_utm16.tif" <<'EOF'
import sys

import numpy as np
from osgeo import gdal

import lookout

gdal.UseExceptions()
work, version, dem_path = sys.argv[1:]
for module in (lookout, lookout._lookout):
    assert module.__file__.startswith(work + "/root/"), module.__file__
assert lookout.__version__ == version, lookout.__version__


def cells(path):
    dataset = gdal.Open(path)
    band = dataset.GetRasterBand(1)
    values = band.ReadAsArray()
    return np.where(values == band.GetNoDataValue(), np.nan, values)


packaged, built = cells("packaged.tif"), cells("built.tif")
dem = gdal.Open(dem_path)
computed = lookout.viewshed(dem.GetRasterBand(1).ReadAsArray(), (743895, 4050225),
                            dem.GetGeoTransform(), max_dist=1000)
assert np.isfinite(packaged).sum() > 1, "nothing visible"
assert np.array_equal(packaged, built, equal_nan=True), "the packaged run differs from the build's"
assert np.array_equal(computed, packaged, equal_nan=True), "the packaged Python differs"
EOF
echo "The package $(basename "$deb") installs programs, pages, docs and Python that work."
