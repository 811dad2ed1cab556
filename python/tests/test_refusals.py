"""What the package refuses, at each of its front doors, as the module's
programs refuse it: a bad argument is a ValueError that names it, a file
that cannot be read an OSError (FileNotFoundError when there is none), and
neither gets as far as the engine."""

import math
import re

import numpy as np
import pytest
from osgeo import gdal

import lookout
import lookout.dask

WEST, NORTH, RES = 500000.0, 4100000.0, 10.0
X, Y = WEST + 70.5 * RES, NORTH - 60.5 * RES
NAN, INF = float("nan"), float("inf")

# lookout.dask.cumulative refuses before it asks a cluster for anything;
# a call that got that far would fail on this client.
NO_CLUSTER = object()


@pytest.fixture(scope="module")
def files(grid, tmp_path_factory):
    """Raster and point files that cannot be used, by name."""
    directory = tmp_path_factory.mktemp("refused")
    whole = grid[2].read_bytes()
    made = {"dem": grid[2], "missing": directory / "missing.tif",
            "missing points": directory / "missing.csv"}
    made["header only"] = directory / "header_only.tif"
    made["header only"].write_bytes(whole[:200])
    made["cut short"] = directory / "cut_short.tif"
    made["cut short"].write_bytes(whole[:len(whole) // 2])
    made["vrt"] = directory / "lost_source.vrt"
    made["vrt"].write_text(
        '<VRTDataset rasterXSize="131" rasterYSize="121"><GeoTransform>%r, %r, 0, %r, 0, %r'
        '</GeoTransform><VRTRasterBand dataType="Float32" band="1"><SimpleSource>'
        '<SourceFilename>%s</SourceFilename></SimpleSource></VRTRasterBand></VRTDataset>'
        % (WEST, RES, NORTH, -RES, directory / "gone.tif"))
    made["complex"] = directory / "complex.tif"
    ds = gdal.GetDriverByName("GTiff").Create(str(made["complex"]), 131, 121, 1,
                                              gdal.GDT_CFloat32)
    ds.SetGeoTransform((WEST, RES, 0, NORTH, 0, -RES))
    ds.GetRasterBand(1).WriteArray(np.full((121, 131), 300 + 1j, np.complex64))
    ds = None
    made["points"] = directory / "points.csv"
    made["points"].write_text("name,x,y\nmast,%r,%r\n" % (X, Y))
    return made


def named(files, value):
    """A file of the fixture by its name; anything else as it is."""
    return files[value] if isinstance(value, str) and value in files else value


def viewshed(grid, files, observer=(X, Y), transform=None, **keywords):
    return lookout.viewshed(grid[0], observer, transform or grid[1], **keywords)


def viewshed_of_cells(grid, files, observer=(60, 70), **keywords):
    return lookout.viewshed(grid[0], observer, **keywords)


def viewshed_file(grid, files, observer=(X, Y), path="dem", **keywords):
    return lookout.viewshed_file(named(files, path), observer, **keywords)


def cumulative(grid, files, observers=({"name": "mast", "x": X, "y": Y},), **keywords):
    dem, transform, _, _ = grid
    return lookout.cumulative(dem, named(files, observers), transform, **keywords)


def dask_cumulative(grid, files, observers=({"name": "mast", "x": X, "y": Y},), path="dem",
                    **keywords):
    return lookout.dask.cumulative(named(files, path), named(files, observers), NO_CLUSTER,
                                   **keywords)


def read_points(grid, files, path="points", **keywords):
    return lookout.read_points(named(files, path), **keywords)


def radius(value):
    return "The earth radius %s for the curvature is not a positive number" % value


KEYS = "the keys are name, x, y, obs_elev, tgt_elev, max_dist"
MAST_OBS_ELV = ({"name": "mast", "x": X, "y": Y, "obs_elv": 30},)

# The front door, how its call differs from a good one, the exception, the
# message.
REFUSED = [
    # An earth radius that is no positive number, curvature or not.
    (viewshed, {"ellps_a": NAN}, ValueError, radius("nan")),
    (viewshed, {"ellps_a": 0}, ValueError, radius("0")),
    (viewshed, {"ellps_a": -6370997.0, "mode": "binary"}, ValueError, radius("-6.371e+06")),
    (viewshed, {"ellps_a": INF, "curvature": True}, ValueError, radius("inf")),
    (viewshed, {"ellps_a": "round", "curvature": True}, ValueError,
     "ellps_a=round is not a number"),
    (viewshed_file, {"ellps_a": 0}, ValueError, radius("0")),
    (viewshed_file, {"ellps_a": -1, "curvature": True}, ValueError, radius("-1")),
    (cumulative, {"ellps_a": NAN}, ValueError, radius("nan")),
    (cumulative, {"ellps_a": 0, "curvature": True}, ValueError, radius("0")),
    (dask_cumulative, {"ellps_a": -1}, ValueError, radius("-1")),
    (dask_cumulative, {"ellps_a": INF, "curvature": True}, ValueError, radius("inf")),
    # Observers that are not numbers, and keys no observer has.
    (viewshed, {"observer": (NAN, Y)}, ValueError, "The observer's x=nan is not a number"),
    (viewshed, {"observer": (X, -INF)}, ValueError, "The observer's y=-inf is not a number"),
    (viewshed, {"observer": (X, "1e999")}, ValueError, "The observer's y=1e999 is not a number"),
    (viewshed_file, {"observer": (INF, Y)}, ValueError, "The observer's x=inf is not a number"),
    (viewshed_of_cells, {"observer": (60.5, 70)}, ValueError,
     "The observer's row=60.5 is not a whole number"),
    (viewshed_of_cells, {"observer": (60, NAN)}, ValueError,
     "The observer's col=nan is not a whole number"),
    (viewshed, {"observer": 7}, ValueError, "The observer is a pair of numbers"),
    (cumulative, {"observers": MAST_OBS_ELV}, ValueError,
     "Point <mast>: obs_elv is not a key of an observer; " + KEYS),
    (cumulative, {"observers": [{"x": X, "y": Y, 3: 1}]}, ValueError,
     "Point <point 1>: 3 is not a key of an observer; " + KEYS),
    (dask_cumulative, {"observers": MAST_OBS_ELV}, ValueError,
     "Point <mast>: obs_elv is not a key of an observer; " + KEYS),
    (cumulative, {"observers": 5}, ValueError,
     "The observers are a list of dicts with x and y, or the path of a point file"),
    # Other arguments of the wrong kind.
    (viewshed, {"threads": 1.5}, ValueError, "threads must be a positive integer"),
    (viewshed, {"progress": "yes"}, ValueError, "progress=yes is neither a callable nor None"),
    (viewshed, {"transform": ("west", RES, 0, NORTH, 0, -RES)}, ValueError,
     "The geotransform must be six finite numbers"),
    (cumulative, {"mode": 1}, ValueError, "Option <mode>: <1> is not one of count,any,observers"),
    (viewshed_file, {"path": 5}, ValueError, "5 is not the path of a file"),
    # Bands that are not there or hold no elevations.
    (viewshed_file, {"band": 2}, ValueError, "dem.tif has no band 2; its bands are 1 to 1"),
    (viewshed_file, {"band": 0}, ValueError, "dem.tif has no band 0; its bands are 1 to 1"),
    (viewshed_file, {"band": "1"}, ValueError, "dem.tif has no band 1; its bands are 1 to 1"),
    (dask_cumulative, {"band": 3}, ValueError, "dem.tif has no band 3; its bands are 1 to 1"),
    (viewshed_file, {"path": "complex"}, ValueError,
     "complex.tif has complex values (CFloat32), which are no elevations"),
    (dask_cumulative, {"path": "complex"}, ValueError,
     "complex.tif has complex values (CFloat32), which are no elevations"),
    # Files that cannot be read.
    (viewshed_file, {"path": "missing"}, FileNotFoundError, "missing.tif: No such file"),
    (viewshed_file, {"path": "header only"}, OSError, "Cannot read %s: "),
    (viewshed_file, {"path": "cut short"}, OSError, "cut_short.tif, band 1: IReadBlock failed"),
    (viewshed_file, {"path": "vrt"}, OSError, "gone.tif: No such file or directory"),
    (dask_cumulative, {"path": "header only"}, OSError, "Cannot read %s: "),
    (dask_cumulative, {"path": "missing"}, FileNotFoundError, "missing.tif: No such file"),
    (cumulative, {"observers": "missing points"}, FileNotFoundError,
     "Cannot read the points of %s: No such file or directory"),
    (read_points, {"path": "missing points"}, FileNotFoundError,
     "Cannot read the points of %s: No such file or directory"),
    (read_points, {"path": "dem"}, OSError, "Cannot read the points of %s: "),
]


@pytest.mark.parametrize("door,change,exception,message", REFUSED,
                         ids=["%s-%s" % (r[0].__name__, "-".join(map(str, r[1].items())))
                              for r in REFUSED])
def test_what_the_programs_refuse_is_refused_with_its_reason(grid, files, door, change,
                                                             exception, message):
    if "%s" in message:
        message %= files[change.get("observers", change.get("path"))]
    with pytest.raises(exception, match=re.escape(message)):
        door(grid, files, **change)


def test_good_calls_of_the_doors_run(grid, files):
    # The calls the table changes, as they are, are taken.
    assert (viewshed(grid, files, ellps_a=6370997.0, curvature=True) == 180).sum() == 1
    assert viewshed_of_cells(grid, files, observer=(np.int64(60), 70))[60, 70] == 180
    cells, _ = viewshed_file(grid, files, band=np.int32(1))
    assert cells[60, 70] == 180
    assert cumulative(grid, files, observers="points", ellps_a=6378137)[60, 70] == 1
    assert math.isclose(read_points(grid, files)[0]["x"], X)
