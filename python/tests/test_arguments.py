"""The arguments that fit the package to its neighbours, against the
programs' maps bit for bit: transforms as rasterio's and affine's Affine,
coordinate systems as osr, pyproj and rasterio give them, nodata, observers
in longitude and latitude, masked results, and files in latitude and
longitude warped as lookout-ws run warps them."""

import os
import re
import subprocess

import numpy as np
import pytest
from osgeo import gdal, osr

import lookout
from conftest import JACKSBORO, LOOKOUT, LOOKOUT_WS, Workspace, same_bits

WEST, NORTH, RES = 500000.0, 4100000.0, 10.0
X, Y = WEST + 70.5 * RES, NORTH - 60.5 * RES
GT = (WEST, RES, 0.0, NORTH, 0.0, -RES)


class Affine:
    """rasterio's and affine's Affine as far as the package sees it: a..f,
    x = a col + b row + c, y = d col + e row + f; with to_gdal or without."""

    def __init__(self, a, b, c, d, e, f, gdal_method=True):
        self.a, self.b, self.c, self.d, self.e, self.f = a, b, c, d, e, f
        if gdal_method:
            self.to_gdal = lambda: (self.c, self.a, self.b, self.f, self.d, self.e)


class WktHolder:
    """A CRS object of another library: only its .to_wkt()."""

    def __init__(self, text):
        self.text = text

    def to_wkt(self):
        return self.text


def utm16():
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(32616)
    return srs


TRANSFORMS = [GT, list(GT), np.array(GT), Affine(RES, 0.0, WEST, 0.0, -RES, NORTH),
              Affine(RES, 0.0, WEST, 0.0, -RES, NORTH, gdal_method=False)]


@pytest.mark.parametrize("transform", TRANSFORMS, ids=lambda t: type(t).__name__)
def test_a_transform_is_a_gdal_tuple_or_an_affine(grid, transform):
    dem, _, _, ws = grid
    ws.run(LOOKOUT, "input=dem", "output=view", "coordinates=%r,%r" % (X, Y), "mode=binary")
    same_bits(ws.read("view"), lookout.viewshed(dem, (X, Y), transform, mode="binary"))


def crs_forms():
    forms = ["EPSG:32616", 32616, utm16(), WktHolder(utm16().ExportToWkt()),
             "+proj=utm +zone=16 +datum=WGS84 +units=m +no_defs"]
    try:
        import pyproj
    except ImportError:
        return forms
    return forms + [pyproj.CRS.from_epsg(32616), {"proj": "utm", "zone": 16, "datum": "WGS84"}]


@pytest.mark.parametrize("crs", crs_forms(), ids=lambda c: type(c).__name__)
def test_a_crs_is_anything_osr_or_pyproj_understands(grid, crs):
    # With curvature, the earth is the ellipsoid of crs, WGS 84 here as in
    # the workspace.
    dem, transform, _, ws = grid
    ws.run(LOOKOUT, "input=dem", "output=view", "coordinates=%r,%r" % (X, Y), "-c")
    same_bits(ws.read("view"), lookout.viewshed(dem, (X, Y), transform, crs=crs, curvature=True))


def int_terrain(dem, dtype, nodata):
    """The terrain as whole numbers of dtype, nodata in its null cells."""
    cells = np.where(np.isnan(dem), nodata, np.round(dem)).astype(dtype)
    cells[5:9, 100:104] = nodata
    return cells


def write_band(path, cells, nodata):
    kind = {np.int16: gdal.GDT_Int16, np.uint16: gdal.GDT_UInt16,
            np.float32: gdal.GDT_Float32}[cells.dtype.type]
    ds = gdal.GetDriverByName("GTiff").Create(str(path), cells.shape[1], cells.shape[0], 1, kind)
    ds.SetGeoTransform(GT)
    ds.SetProjection(utm16().ExportToWkt())
    ds.GetRasterBand(1).SetNoDataValue(nodata)
    ds.GetRasterBand(1).WriteArray(cells)
    ds = None


@pytest.mark.parametrize("dtype,nodata", [(np.int16, -32768), (np.uint16, 65535),
                                          (np.float32, -9999.0)])
def test_nodata_cells_are_null_as_in_a_map_imported_with_that_nodata(grid, tmp_path, dtype,
                                                                      nodata):
    dem = int_terrain(grid[0], dtype, nodata)
    write_band(tmp_path / "held.tif", dem, nodata)
    ws = Workspace(tmp_path, tmp_path / "held.tif")
    # The observer looks out over the patch of nodata cells north-east.
    at, options = (WEST + 95.5 * RES, NORTH - 20.5 * RES), {"max_dist": 600, "mode": "binary"}
    ws.run(LOOKOUT, "input=held", "output=view", "coordinates=%r,%r" % at, "max_dist=600",
           "mode=binary")
    same_bits(ws.read("view"), lookout.viewshed(dem, at, GT, nodata=nodata, **options))
    # Taken for elevations, the nodata cells are seen or hidden instead.
    unheld = lookout.viewshed(dem, at, GT, **options)
    assert ((unheld != lookout.NULL_CELL) & (ws.read("view") == lookout.NULL_CELL)).sum() >= 16


def lonlat_of(x, y):
    wgs84 = osr.SpatialReference()
    wgs84.ImportFromEPSG(4326)
    wgs84.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    lon, lat, _ = osr.CoordinateTransformation(utm16(), wgs84).TransformPoint(x, y)
    return "%.7f" % lon, "%.7f" % lat


def test_an_observer_in_longitude_and_latitude_is_placed_as_lookout_l_places_it(grid):
    dem, transform, path, ws = grid
    lon, lat = lonlat_of(WEST + 30.2 * RES, NORTH - 90.7 * RES)
    ws.run(LOOKOUT, "input=dem", "output=view", "coordinates=%s,%s" % (lon, lat), "-l",
           "max_dist=500")
    want = ws.read("view")
    same_bits(want, lookout.viewshed(dem, (float(lon), float(lat)), transform, crs="EPSG:32616",
                                     lonlat=True, max_dist=500))
    same_bits(want, lookout.viewshed_file(path, (lon, lat), lonlat=True, max_dist=500).cells)


MODES = [("viewshed", mode) for mode in ("angle", "binary", "height", "dem")] + \
        [("cumulative", mode) for mode in ("count", "any", "observers")] + \
        [("viewshed_file", "angle"), ("viewshed_file", "binary")]


@pytest.mark.parametrize("door,mode", MODES)
def test_masked_results_mask_the_null_cells_of_every_mode(grid, door, mode):
    dem, transform, path, _ = grid
    observers = [{"x": X, "y": Y}, {"x": X + 200, "y": Y - 150}]
    plain, masked = [
        lookout.viewshed(dem, (X, Y), transform, mode=mode, max_dist=400, masked=m)
        if door == "viewshed" else
        lookout.cumulative(dem, observers, transform, mode=mode, max_dist=400, masked=m)
        if door == "cumulative" else
        lookout.viewshed_file(path, (X, Y), mode=mode, max_dist=400, masked=m)[0]
        for m in (False, True)]
    assert isinstance(masked, np.ma.MaskedArray) and not isinstance(plain, np.ma.MaskedArray)
    same_bits(plain, masked.data)
    null = np.isnan(plain) if plain.dtype == np.float32 else plain == lookout.NULL_CELL
    assert np.array_equal(masked.mask, null) and 0 < null.sum() < null.size


@pytest.fixture(scope="module")
def latlong(tmp_path_factory):
    """Jacksboro in latitude and longitude, as floats and as whole numbers
    with a nodata value."""
    directory = tmp_path_factory.mktemp("latlong")
    files = {"float": directory / "ll.tif", "int16": directory / "ll16.tif"}
    gdal.Warp(str(files["float"]), JACKSBORO, dstSRS="EPSG:4326")
    src = gdal.Open(JACKSBORO)
    whole = directory / "utm16.tif"
    dem = src.GetRasterBand(1).ReadAsArray()
    ds = gdal.GetDriverByName("GTiff").Create(str(whole), dem.shape[1], dem.shape[0], 1,
                                              gdal.GDT_Int16)
    ds.SetGeoTransform(src.GetGeoTransform())
    ds.SetProjection(src.GetProjection())
    ds.GetRasterBand(1).SetNoDataValue(-32768)
    ds.GetRasterBand(1).WriteArray(np.where(np.isnan(dem), -32768, np.round(dem)))
    ds = None
    gdal.Warp(str(files["int16"]), str(whole), dstSRS="EPSG:4326")
    return files


def run(dem, out, *words):
    done = subprocess.run([LOOKOUT_WS, "run", str(dem), str(out), *words, "--quiet"],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    ds = gdal.Open(str(out))
    return ds.GetRasterBand(1).ReadAsArray(), ds.GetGeoTransform(), ds.GetProjection()


# The file, lookout-ws run's words, viewshed_file's observer and keywords.
LATLONG = [
    ("float", ["coordinates=-84.27457,36.56635", "-l", "max_dist=20000"],
     (-84.27457, 36.56635), {"lonlat": True, "max_dist": 20000}),
    ("float", ["coordinates=-84.3,36.6", "-l", "max_dist=3000", "obs_elev=10", "-c"],
     ("-84.3", "36.6"), {"max_dist": 3000, "obs_elev": 10, "curvature": True}),
    ("int16", ["coordinates=-84.2,36.7", "-l", "max_dist=15000", "mode=binary"],
     (-84.2, 36.7), {"lonlat": True, "max_dist": 15000, "mode": "binary"}),
]


@pytest.mark.parametrize("file,words,observer,keywords", LATLONG)
@pytest.mark.parametrize("grid", ["dem", "workspace"])
def test_a_latlong_file_is_warped_as_lookout_ws_run_warps_it(latlong, tmp_path, file, words,
                                                            observer, keywords, grid):
    # Without lonlat the observer is in the file's own coordinates, the
    # same longitude and latitude here; run puts its result back on the
    # file's grid as viewshed_file does, and grid=workspace keeps both on
    # the UTM grid they compute on.
    cells, transform, wkt = run(latlong[file], tmp_path / "out.tif", *words, "grid=" + grid)
    view = lookout.viewshed_file(latlong[file], observer, grid=grid, **keywords)
    same_bits(cells, view.cells)
    assert view.transform == transform
    assert osr.SpatialReference(view.crs).IsSame(osr.SpatialReference(wkt))
    assert ("UTM zone 16N" in view.crs) == (grid == "workspace")
    seen = view.cells == 1 if file == "int16" else np.isfinite(view.cells)
    assert seen.sum() > 100


def test_viewshed_file_takes_no_other_grid(latlong):
    with pytest.raises(ValueError, match=re.escape("Option <grid>: <utm> is not one of dem,")):
        lookout.viewshed_file(latlong["float"], (-84.3, 36.6), grid="utm", max_dist=1000)


def bad(grid, **change):
    dem, transform, _, _ = grid
    call = dict(dem=dem, observer=(X, Y), transform=transform)
    call.update(change)
    return lambda: lookout.viewshed(**call)


BAD = [
    ({"transform": Affine(RES, 0.5, WEST, 0.0, -RES, NORTH)}, "an Affine's .to_gdal() give it"),
    ({"transform": (RES, 0.0, WEST, 0.0, -RES, NORTH, 0, 0, 1)}, ".to_gdal()"),
    ({"transform": "north up"}, ".to_gdal()"),
    ({"crs": "no such system"}, "crs=no such system is not a coordinate system"),
    ({"crs": os.path.abspath(JACKSBORO)}, "is not a coordinate system"),
    ({"crs": 4326}, "Lat/Long support is not (yet) implemented"),
    ({"nodata": "low"}, "nodata=low is not a number"),
    ({"nodata": True}, "nodata=True is not a number"),
    ({"masked": "yes"}, "masked=yes is neither True nor False"),
    ({"lonlat": 1}, "lonlat=1 is neither True nor False"),
    ({"lonlat": True}, "lonlat=True needs the grid's transform and coordinate system"),
    ({"lonlat": True, "crs": 32616, "transform": None},
     "lonlat=True needs the grid's transform and coordinate system"),
    ({"lonlat": True, "crs": 32616, "observer": (-200, 36)},
     "The observer's longitude=-200 is not a number from -180 to 180"),
    ({"lonlat": True, "crs": 32616, "observer": (-84, 91)},
     "The observer's latitude=91 is not a number from -90 to 90"),
    ({"lonlat": True, "crs": 32616, "observer": (-84,)}, "The observer is a pair of numbers"),
]


@pytest.mark.parametrize("change,message", BAD, ids=[str(b[0]) for b in BAD])
def test_bad_arguments_are_value_errors_that_name_them(grid, change, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        bad(grid, **change)()


def test_a_latlong_file_without_a_crs_is_refused_for_lonlat(tmp_path):
    ds = gdal.GetDriverByName("GTiff").Create(str(tmp_path / "bare.tif"), 20, 20, 1,
                                              gdal.GDT_Float32)
    ds.GetRasterBand(1).Fill(100.0)
    ds = None
    with pytest.raises(ValueError, match="lonlat=True needs the coordinate system of .*bare.tif"):
        lookout.viewshed_file(tmp_path / "bare.tif", (-84.0, 36.0), lonlat=True)
