"""lookout.viewshed and viewshed_file against the module's maps, bit for
bit, and the input they refuse."""

import re
import threading

import numpy as np
import pytest
from osgeo import gdal

import lookout
from conftest import JACKSBORO, LOOKOUT, Workspace, same_bits, terrain, write_geotiff

WEST, NORTH, RES = 500000.0, 4100000.0, 10.0


def position(row, col):
    return WEST + (col + 0.5) * RES, NORTH - (row + 0.5) * RES


# Python keywords, the module's options, the observer (row, col or x, y).
CASES = [
    ({}, [], position(60, 70)),
    ({"mode": "binary", "max_dist": 400}, ["mode=binary", "max_dist=400"], position(60, 70)),
    ({"obs_elev": 4.3, "tgt_elev": 2.5, "max_dist": 300},
     ["obs_elev=4.3", "tgt_elev=2.5", "max_dist=300"], position(30, 100)),
    ({"curvature": True, "refraction": 0.13, "exact_eye": True, "crs": "EPSG:32616"},
     ["-c", "refraction=0.13", "-e"], position(90, 20)),
    ({"min_dist": 50, "azimuth": (315, 45), "vertical": (85, 95)},
     ["min_dist=50", "azimuth=315,45", "vertical=85,95"], position(60, 70)),
    ({"mode": "binary", "max_dist": 500}, ["mode=binary", "max_dist=500"],
     (WEST + 131 * RES, NORTH - 121 * RES)),
    ({"mode": "height", "max_dist": 700, "obs_elev": 4}, ["mode=height", "max_dist=700",
                                                          "obs_elev=4"],
     (WEST + 91 * RES, NORTH - 77 * RES)),
    ({"mode": "dem", "max_dist": 700, "obs_elev": 4}, ["mode=dem", "max_dist=700", "obs_elev=4"],
     (WEST + 91 * RES, NORTH - 77 * RES)),
]


@pytest.mark.parametrize("keywords,options,observer", CASES)
def test_viewshed_is_the_modules_map(grid, keywords, options, observer):
    dem, transform, _, ws = grid
    ws.run(LOOKOUT, "input=dem", "output=view", "coordinates=%r,%r" % observer, *options)
    same_bits(ws.read("view"), lookout.viewshed(dem, observer, transform=transform, **keywords))


def test_cells_without_a_transform_are_one_unit_wide(tmp_path):
    dem = terrain(40, 50, seed=3)
    write_geotiff(tmp_path / "unit.tif", dem, (0.0, 1.0, 0.0, 40.0, 0.0, -1.0))
    ws = Workspace(tmp_path, tmp_path / "unit.tif")
    ws.run(LOOKOUT, "input=unit", "output=view", "coordinates=20.5,9.5", "max_dist=15",
           "mode=binary")
    same_bits(ws.read("view"), lookout.viewshed(dem, (30, 20), max_dist=15, mode="binary"))


def test_viewshed_file_reads_only_what_the_module_reads(tmp_path):
    ws = Workspace(tmp_path, JACKSBORO)
    ws.run(LOOKOUT, "input=jacksboro_utm16", "output=view", "coordinates=743895,4050225",
           "max_dist=20000", "obs_elev=10", "-c")
    cells, transform = lookout.viewshed_file(JACKSBORO, (743895, 4050225), max_dist=20000,
                                             obs_elev=10, curvature=True)
    same_bits(ws.read("view"), cells)
    assert transform == (730890.0, 90.0, 0.0, 4069260.0, 0.0, -90.0)


@pytest.mark.parametrize("layout", [["TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"],
                                    ["BLOCKYSIZE=3"], ["BLOCKYSIZE=1"]])
def test_viewshed_file_reads_its_window_alike_on_any_threads(tmp_path, layout):
    # A window that starts and ends inside the file's blocks, cut into
    # shares of whole block rows: every share lands where it belongs.
    dem = terrain(150, 170, seed=5)
    path = str(tmp_path / "blocks.tif")
    ds = gdal.GetDriverByName("GTiff").Create(path, 170, 150, 1, gdal.GDT_Int16, layout)
    ds.SetGeoTransform((WEST, RES, 0.0, NORTH, 0.0, -RES))
    band = ds.GetRasterBand(1)
    band.SetNoDataValue(-9999)
    band.WriteArray(np.where(np.isnan(dem), -9999, dem * 3).astype(np.int16))
    ds = band = None
    for observer, max_dist in ((position(77, 91), 333), (position(5, 160), 2000)):
        one = lookout.viewshed_file(path, observer, max_dist=max_dist, threads=1).cells
        for threads in (2, 7):
            same_bits(one, lookout.viewshed_file(path, observer, max_dist=max_dist,
                                                  threads=threads).cells)


# Band types and nodata values: the ones read on the package's own threads
# (float32 holds every value exactly) and the ones read through numpy.
BANDS = [(gdal.GDT_Float32, None), (gdal.GDT_Float32, -9999.0), (gdal.GDT_Float32, float("nan")),
         (gdal.GDT_Int16, -9999), (gdal.GDT_UInt16, 301), (gdal.GDT_Byte, 0),
         (gdal.GDT_Int16, 1e6), (gdal.GDT_Int32, 305), (gdal.GDT_Float64, 7.0)]


@pytest.mark.parametrize("kind,nodata", BANDS)
def test_viewshed_file_reads_every_band_type_as_the_module_reads_its_import(tmp_path, kind,
                                                                             nodata):
    # The window starts and ends inside the file's blocks; mode=dem gives
    # back the cells read, the nodata ones null.
    dem = np.nan_to_num(terrain(150, 170, seed=7), nan=0.0)
    cells = np.round((dem - 290.0) * (3.0 if kind == gdal.GDT_Byte else 11.0))
    if nodata is not None and not np.isnan(nodata) and nodata < 1e5:
        cells[40:45, 60:70] = nodata
    path = str(tmp_path / "band.tif")
    ds = gdal.GetDriverByName("GTiff").Create(path, 170, 150, 1, kind,
                                              ["TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"])
    ds.SetGeoTransform((WEST, RES, 0.0, NORTH, 0.0, -RES))
    srs = gdal.osr.SpatialReference()
    srs.ImportFromEPSG(32616)
    ds.SetProjection(srs.ExportToWkt())
    band = ds.GetRasterBand(1)
    if nodata is not None:
        band.SetNoDataValue(nodata)
    band.WriteArray(cells)
    ds = band = None
    ws = Workspace(tmp_path, path)
    observer = position(61, 73)
    ws.run(LOOKOUT, "input=band", "output=view", "coordinates=%r,%r" % observer, "mode=dem",
           "max_dist=555")
    same_bits(ws.read("view"), lookout.viewshed_file(path, observer, mode="dem", max_dist=555,
                                                     threads=5).cells)


def test_the_dem_mode_is_the_ground_plus_the_height_a_target_needs():
    ds = gdal.Open(JACKSBORO)
    dem = ds.GetRasterBand(1).ReadAsArray()
    at = {"observer": (743895, 4050225), "transform": ds.GetGeoTransform(), "max_dist": 20000}
    height = lookout.viewshed(dem, mode="height", **at)
    decided = ~np.isnan(height)
    want = np.full(dem.shape, np.nan, dtype=np.float32)
    want[decided] = (dem[decided].astype(np.float64) + height[decided]).astype(np.float32)
    same_bits(want, lookout.viewshed(dem, mode="dem", **at))
    assert decided.sum() > 50000 and (height[decided] > 0).any()


def test_masked_cells_are_null(grid):
    dem, transform, _, _ = grid
    holed, marked = dem.copy(), dem.copy()
    holed[50:53, 60:64] = np.nan
    marked[50:53, 60:64] = -9999.0
    same_bits(lookout.viewshed(holed, position(60, 70), transform=transform),
              lookout.viewshed(np.ma.masked_equal(marked, -9999.0), position(60, 70),
                               transform=transform))


BAD = [
    ({"observer": position(-5, 10)},
     "Specified observer coordinate is outside current region bounds."),
    ({"observer": position(24 + 1, 21 + 1)}, "Elevation at the observer coordinate is null."),
    ({"max_dist": -1}, "Option <max_dist>: <-1> is outside the range 0-5000000"),
    ({"obs_elev": float("nan")}, "Option <obs_elev>: <nan> is not a number"),
    ({"obs_elev": 3e9}, "obs_elev=3000000000.0 is beyond the +/-2147483647"),
    ({"tgt_elev": "2m"}, "Option <tgt_elev>: <2m> is not a number"),
    ({"refraction": 0.13}, "refraction= only lessens the earth's curvature: give -c with it"),
    ({"mode": "shade"}, "Option <mode>: <shade> is not one of angle,binary,height,dem"),
    ({"exact_eye": "yes"}, "Option <exact_eye>: <yes> is neither 1 nor 0"),
    ({"colour": "red"}, "viewshed() has no option colour; its options are obs_elev, max_dist, "
     "curvature, tgt_elev, refraction, min_dist, azimuth, vertical, mode, exact_eye"),
    ({"mode": "height", "tgt_elev": 2}, "tgt_elev= and mode=height cannot go together"),
    ({"vertical": (95, 85)}, "vertical=95,85: the lower viewing angle comes first"),
    ({"azimuth": (10,)}, "Option <azimuth> needs exactly 2 values (from,to), not 1"),
    ({"azimuth": (10, 400)}, "Option <azimuth>: <400> is outside the range 0-360"),
    ({"transform": (500000.0, 10.0, 0.5, 4100000.0, 0.0, -10.0)},
     "The geotransform must be six finite numbers of a north-up grid"),
    ({"dem": np.zeros((0, 4), np.float32)}, "The grid of 0 x 4 cells holds no cell"),
    ({"dem": np.zeros((3, 4, 2), np.float32)}, "not an array of 3 dimensions"),
    ({"dem": np.array([["a", "b"]])}, "The elevations must be numbers"),
    ({"threads": 0}, "threads must be a positive integer"),
]


@pytest.mark.parametrize("change,message", BAD)
def test_bad_input_is_a_value_error_with_the_modules_message(grid, change, message):
    dem, transform, _, _ = grid
    call = {"dem": dem, "observer": position(60, 70), "transform": transform}
    call.update(change)
    with pytest.raises(ValueError, match=re.escape(message)):
        lookout.viewshed(**call)


def test_the_gil_is_released_while_the_engine_works():
    # While the engine holds no GIL, this thread goes on counting; a
    # held GIL would stop it until the view returns.
    dem = terrain(1201, 1201, seed=5)
    started, finished = threading.Event(), threading.Event()

    def work():
        started.set()
        lookout.viewshed(dem, (600, 600), max_dist=5000, threads=1)
        finished.set()

    counted = 0
    worker = threading.Thread(target=work)
    worker.start()
    started.wait()
    while not finished.is_set():
        counted += 1
    worker.join()
    assert counted > 100000
