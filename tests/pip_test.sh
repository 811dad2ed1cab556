#!/usr/bin/env bash
# The Python package as pip users get it, offline (--no-index: nothing may
# be fetched).  pip installs it from the source tree into a venv that sees
# Debian's numpy and GDAL and into the system's Python (under a root
# directory of the test's own), and python3 -m build makes a wheel that pip
# installs into a directory of its own; each imports outside the source
# tree with the project's version and computes, bit for bit, what the
# build's own package computes.
#
#   tests/pip_test.sh SOURCE_DIR PYTHON VERSION PIP_BUILD_DIR BUILD_PYTHON_DIR DATA_DIR
#
# PIP_BUILD_DIR is where the pip builds compile (LOOKOUT_PIP_BUILD_DIR): it
# is kept, so that a later run only compiles what changed.
set -euo pipefail

source=$1
python=$2
version=$3
export LOOKOUT_PIP_BUILD_DIR=$4
build_python=$5
data=$6
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
unset PYTHONPATH
cd "$work"

# Runs PYTHON, with PYTHONPATH=$2, on the bundled DEM; the package must come
# from under $3; leaves the result in $4.npy.
viewshed() {
    PYTHONPATH=$2 "$1" - "$version" "$3" "$data/jacksboro_utm16.tif" "$4.npy" <<'EOF'
import sys

import numpy as np
from osgeo import gdal

import lookout

gdal.UseExceptions()
version, where, dem_path, out = sys.argv[1:]
for module in (lookout, lookout._lookout):
    assert module.__file__.startswith(where), module.__file__
assert lookout.__version__ == version, lookout.__version__
dem = gdal.Open(dem_path)
seen = lookout.viewshed(dem.GetRasterBand(1).ReadAsArray(), (743895, 4050225),
                        dem.GetGeoTransform(), max_dist=20000)
assert np.isfinite(seen).sum() > 100, "nothing visible"
np.save(out, seen)
EOF
}

"$python" -m venv --system-site-packages venv
venv/bin/python -m pip install --no-build-isolation --no-index "$source" >pip.log 2>&1 ||
    { cat pip.log; fail "pip install failed"; }
viewshed venv/bin/python "" "$work/venv/" venv || fail "the package pip installed in the venv"

# Into the system's Python, as root would, but under a root directory of
# the test's own: Debian's pip puts it in /usr/local, beside Debian's
# packages, when told that it may.
"$python" -m pip install --no-build-isolation --no-index --break-system-packages \
    --root-user-action=ignore --root "$work/system" "$source" >system.log 2>&1 ||
    { cat system.log; fail "pip install into the system failed"; }
site=$("$python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')
viewshed "$python" "$work/system$site" "$work/system$site/" system ||
    fail "the package pip installed into the system"

"$python" -m build --no-isolation --wheel --outdir dist "$source" >build.log 2>&1 ||
    { cat build.log; fail "python3 -m build failed"; }
wheels=(dist/lookout-"$version"-*.whl)
if ((${#wheels[@]} != 1)) || [[ ! -f ${wheels[0]} ]]; then
    fail "not one wheel lookout-$version: $(ls dist)"
fi
"$python" -m pip install --no-index --no-deps --root-user-action=ignore --target wheel-files \
    "${wheels[0]}" >wheel.log 2>&1 || { cat wheel.log; fail "the wheel does not install"; }
viewshed "$python" "$work/wheel-files" "$work/wheel-files/" wheel || fail "the wheel's package"

viewshed "$python" "$build_python" "$build_python/" build || fail "the build's package"
"$python" -c "
import sys, numpy as np
build = np.load('build.npy')
for name in sys.argv[1:]:
    assert np.array_equal(np.load(name + '.npy'), build, equal_nan=True), name + ' differs'
" venv system wheel || fail "a pip-built package computes another result than the build's"
echo "pip install, the wheel ($(du -k "${wheels[0]}" | cut -f1) KiB) and the build agree."
