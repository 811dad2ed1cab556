"""lookout.write against the programs' maps: the same cells, grid,
coordinate system, nodata, title, units and categories, in a GeoTIFF as
lookout-ws export writes one or in another format by the file's name; and
what it refuses."""

import re

import numpy as np
import pytest
from osgeo import gdal, osr

import lookout
import lookout.xarray
from conftest import LOOKOUT, LOOKOUT_MANY, LOOKOUT_WS, same_bits
from test_xarray import dataarray

X, Y = 500705, 4099395
POINTS = [{"name": "summit", "x": X, "y": Y}, {"name": "mast", "x": 500905, "y": 4099105,
                                              "obs_elev": 30}]


def described(path):
    """What a file holds and says of it: cells, grid, coordinate system,
    nodata, title and categories, units."""
    ds = gdal.Open(str(path))
    band = ds.GetRasterBand(1)
    items = {k: v for k, v in ds.GetMetadata().items()
             if k == "TITLE" or k.startswith("CATEGORY_")}
    return (band.ReadAsArray(), ds.GetGeoTransform(), ds.GetProjection(),
            band.GetNoDataValue(), items, band.GetUnitType())


def same_files(program, written):
    cells, gt, wkt, nodata, items, units = described(program)
    w_cells, w_gt, w_wkt, w_nodata, w_items, w_units = described(written)
    same_bits(cells, w_cells)
    assert (gt, items, units) == (w_gt, w_items, w_units)
    assert osr.SpatialReference(wkt).IsSame(osr.SpatialReference(w_wkt))
    assert nodata == w_nodata or (np.isnan(nodata) and np.isnan(w_nodata))


# The program's words, the mode; the programs' titles take the eye's height.
VIEWS = [([], "angle"), (["mode=binary", "obs_elev=4.5"], "binary"),
         (["mode=height"], "height"), (["mode=dem", "max_dist=600"], "dem")]


@pytest.mark.parametrize("words,mode", VIEWS)
def test_a_view_is_written_as_lookout_writes_its_map(grid, tmp_path, words, mode):
    dem, transform, _, ws = grid
    ws.run(LOOKOUT, "input=dem", "output=view", "coordinates=%d,%d" % (X, Y), *words)
    options = dict(w.split("=") for w in words)
    cells = lookout.viewshed(dem, (X, Y), transform, **options)
    lookout.write(tmp_path / "view.tif", cells, transform, "EPSG:32616", mode=mode,
                  observer=(X, Y), obs_elev=float(options.get("obs_elev", 1.75)))
    same_files(f"{ws.dir}/base/maps/view.tif", tmp_path / "view.tif")


@pytest.mark.parametrize("mode", ["count", "any", "observers", "index"])
def test_many_observers_are_written_as_lookout_many_writes_its_map(grid, tmp_path, mode):
    dem, transform, _, ws = grid
    points = tmp_path / "points.csv"
    points.write_text("name,x,y,obs_elev\n" + "".join(
        "%s,%r,%r,%s\n" % (p["name"], p["x"], p["y"], p.get("obs_elev", "")) for p in POINTS))
    ws.run(LOOKOUT_MANY, "input=dem", "points=%s" % points, "output=many", "mode=" + mode)
    cells = lookout.cumulative(dem, POINTS, transform, mode=mode)
    lookout.write(tmp_path / "many.tif", cells, transform, "EPSG:32616", mode=mode,
                  observers=POINTS)
    same_files(f"{ws.dir}/base/maps/many.tif", tmp_path / "many.tif")


def test_observers_beyond_31_are_a_band_each_saying_which_observer_is_which_bit(grid, tmp_path):
    dem, transform, _, ws = grid
    points = [{"name": "p%d" % i, "x": 500005.0 + (i * 37 % 131) * 10,
               "y": 4099995.0 - (i * 23 % 121) * 10} for i in range(40)]
    (tmp_path / "40.csv").write_text("name,x,y\n" + "".join(
        "%s,%r,%r\n" % (p["name"], p["x"], p["y"]) for p in points))
    ws.run(LOOKOUT_MANY, "input=dem", "points=%s" % (tmp_path / "40.csv"), "output=many",
           "mode=observers", "max_dist=300")
    cells = lookout.cumulative(dem, points, transform, mode="observers", max_dist=300)
    path = lookout.write(tmp_path / "bands.tif", np.ma.masked_equal(cells, lookout.NULL_CELL),
                         transform, "EPSG:32616", mode="observers", observers=points)
    ds = gdal.Open(path)
    assert ds.RasterCount == 2
    assert not {k for k in ds.GetMetadata() if k == "TITLE" or k.startswith("CATEGORY_")}
    for number, (map_name, first, last) in enumerate([("many", 1, 31), ("many.2", 32, 40)], 1):
        cells, gt, wkt, nodata, items, units = described(f"{ws.dir}/base/maps/{map_name}.tif")
        band = ds.GetRasterBand(number)
        same_bits(cells, band.ReadAsArray())
        title = ("Observers %d to %d of 40 that see each cell, one bit each (band %d of 2)"
                 % (first, last, number))
        assert band.GetDescription() == title
        assert band.GetMetadata() == dict(items, TITLE=title)
        assert items["CATEGORY_LABEL_%d" % (last - first + 1)] == "%d p%d" % (
            1 << (last - first), last - 1)
        assert (ds.GetGeoTransform(), band.GetNoDataValue(), band.GetUnitType()) == (
            gt, nodata, units)
    # lookout-ws import takes a band's title with its cells.
    ws.run(LOOKOUT_WS, "import", path, "name=second", "band=2")
    same_bits(ws.read("second"), ws.read("many.2"))
    assert described(f"{ws.dir}/base/maps/second.tif")[4]["TITLE"] == (
        "Observers 32 to 40 of 40 that see each cell, one bit each (band 2 of 2)")


@pytest.mark.parametrize("north_first", [True, False])
def test_a_dataarray_brings_its_grid_crs_and_metadata(grid, tmp_path, north_first):
    dem, _, _, ws = grid
    ws.run(LOOKOUT, "input=dem", "output=view", "coordinates=%d,%d" % (X, Y), "mode=binary")
    elevations = dataarray(dem)
    if not north_first:
        elevations = elevations.isel(y=slice(None, None, -1))
    view = lookout.xarray.viewshed(elevations, X, Y, mode="binary")
    lookout.write(tmp_path / "view.tif", view)
    same_files(f"{ws.dir}/base/maps/view.tif", tmp_path / "view.tif")


def test_masked_cells_are_nodata_and_a_geotiff_is_made_as_export_makes_it(grid, tmp_path):
    dem, transform, _, _ = grid
    masked = lookout.viewshed(dem, (X, Y), transform, max_dist=300, masked=True)
    path = lookout.write(tmp_path / "view.tif", np.ma.MaskedArray(masked.filled(0), masked.mask),
                         transform)
    same_bits(masked.filled(np.nan), described(path)[0])
    layout = gdal.Open(path).GetMetadata("IMAGE_STRUCTURE")
    assert (layout["COMPRESSION"], layout["PREDICTOR"]) == ("DEFLATE", "3")
    lookout.write(tmp_path / "zstd.tif", masked, transform, creation_options={"COMPRESS": "ZSTD"})
    assert gdal.Open(str(tmp_path / "zstd.tif")).GetMetadata("IMAGE_STRUCTURE")[
        "COMPRESSION"] == "ZSTD"


@pytest.mark.parametrize("name,format,driver", [("view.img", None, "HFA"),
                                                ("view.asc", None, "AAIGrid"),
                                                ("view.data", "ENVI", "ENVI")])
def test_another_format_by_the_name_or_format(grid, tmp_path, name, format, driver):
    dem, transform, _, _ = grid
    seen = lookout.viewshed(dem, (X, Y), transform, max_dist=300, mode="binary")
    lookout.write(tmp_path / name, seen, transform, "EPSG:32616", mode="binary", format=format)
    ds = gdal.Open(str(tmp_path / name))
    assert ds.GetDriver().ShortName == driver
    same_bits(seen, ds.GetRasterBand(1).ReadAsArray())
    assert ds.GetRasterBand(1).GetNoDataValue() == lookout.NULL_CELL


CELLS = np.zeros((4, 5), np.float32)
BAD = [
    ({"mode": "shade"}, "Option <mode>: <shade> is not one of angle,binary,height,dem,count,"),
    ({"array": CELLS.astype(np.float64)}, "A result holds int32 or float32 cells, not float64"),
    ({"mode": "binary"}, "mode=binary results hold int32 cells, not float32"),
    ({"array": np.zeros((2, 4, 5), np.float32)}, "not an array of 3 dimensions"),
    ({"transform": (0, 1, 0.2, 4, 0, -1)}, "an Affine's .to_gdal() give it"),
    ({"crs": "nowhere"}, "crs=nowhere is not a coordinate system"),
    ({"path": "out.png"}, "The PNG format cannot hold Float32 cells"),
    ({"path": "out.zz9"}, "no raster format that GDAL can write makes .zz9 files"),
    ({"path": "out.vrt"}, "format=VRT holds no cells of its own"),
    ({"format": "NOPE"}, "<NOPE> is not a raster format known to GDAL"),
    ({"creation_options": ["COMPRESS"]}, "The creation option <COMPRESS> is not KEY=VALUE"),
    ({"creation_options": {"COMPRESS": "SQUEEZE"}}, "does not take these creation options"),
    ({"mode": "angle", "observer": (1, 2, 3)}, "The observer is a pair of numbers"),
    ({"mode": "angle", "observer": (1, 2), "obs_elev": "high"}, "obs_elev=high is not a number"),
    ({"array": np.zeros((2, 4, 5), np.int32), "mode": "count"}, "not an array of 3 dimensions"),
    ({"array": np.zeros((2, 4, 5), np.int32), "mode": "observers", "observers": ["a"] * 31},
     "A band holds 31 observers: 31 observers are not 2 bands"),
    ({"array": np.zeros((4, 5), np.int32), "mode": "observers", "observers": ["a"] * 32},
     "A band holds 31 observers: 32 observers are not 1 bands"),
]


@pytest.mark.parametrize("change,message", BAD, ids=[str(b[0]) for b in BAD])
def test_what_cannot_be_written_is_refused(tmp_path, change, message):
    call = {"path": "out.tif", "array": CELLS}
    call.update(change)
    call["path"] = tmp_path / call["path"]
    with pytest.raises(ValueError, match=re.escape(message)):
        lookout.write(**call)
    assert not list(tmp_path.iterdir())


def test_a_file_that_cannot_be_made_is_an_os_error(tmp_path):
    with pytest.raises(OSError, match=re.escape("Cannot write %s" % (tmp_path / "no" / "v.tif"))):
        lookout.write(tmp_path / "no" / "v.tif", CELLS)
