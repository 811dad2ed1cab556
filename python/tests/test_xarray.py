"""lookout.xarray.viewshed against the module's maps, bit for bit: the grid
from the DataArray's coordinates (y either way), its coordinate system and
nodata from its attributes, and the result a DataArray on its coordinates."""

import re

import numpy as np
import pytest
import xarray as xr
from osgeo import gdal, osr

import lookout
import lookout.xarray
from conftest import LOOKOUT, Workspace, same_bits
from test_arguments import int_terrain, lonlat_of, write_band

WEST, NORTH, RES = 500000.0, 4100000.0, 10.0
X, Y = 500705, 4099395


def utm16_wkt():
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(32616)
    return srs.ExportToWkt()


def dataarray(dem, **attrs):
    """The grid as rioxarray opens a GeoTIFF: y and x cell centres, the
    coordinate system on a spatial_ref coordinate."""
    rows, cols = dem.shape
    return xr.DataArray(
        dem, dims=("y", "x"),
        coords={"y": NORTH - (np.arange(rows) + 0.5) * RES,
                "x": WEST + (np.arange(cols) + 0.5) * RES,
                "spatial_ref": xr.DataArray(0, attrs={"crs_wkt": utm16_wkt()})},
        attrs=dict({"units": "m", "source": "generated"}, **attrs))


# Python keywords, the module's words, the observer of both.
CASES = [
    ({}, [], (X, Y)),
    ({"mode": "binary", "max_dist": 400}, ["mode=binary", "max_dist=400"], (X, Y)),
    ({"curvature": True, "obs_elev": 20}, ["-c", "obs_elev=20"], (500205, 4099005)),
    ({"mode": "height", "max_dist": 500}, ["mode=height", "max_dist=500"], (X, Y)),
    ({"lonlat": True, "max_dist": 500}, ["-l", "max_dist=500"], lonlat_of(500302, 4099093)),
]


@pytest.mark.parametrize("north_first", [True, False])
@pytest.mark.parametrize("keywords,words,observer", CASES)
def test_viewshed_of_a_dataarray_is_the_modules_map(grid, keywords, words, observer,
                                                    north_first):
    dem, _, _, ws = grid
    # Typed as Python writes the numbers in the title: 500705, not 500705.0.
    typed = ",".join(lookout.output._number_text(float(v)) for v in observer)
    ws.run(LOOKOUT, "input=dem", "output=view", "coordinates=" + typed, *words)
    elevations = dataarray(dem)
    if not north_first:
        elevations = elevations.isel(y=slice(None, None, -1))
    view = lookout.xarray.viewshed(elevations, *map(float, observer), **keywords)
    want = ws.read("view")
    same_bits(want if north_first else want[::-1], view.values)
    assert view.dims == elevations.dims
    assert all(view[c].equals(elevations[c]) for c in elevations.coords)
    title = gdal.Open(f"{ws.dir}/base/maps/view.tif").GetMetadataItem("TITLE")
    assert view.attrs["long_name"] == title


def test_the_result_keeps_the_attributes_but_those_of_the_elevations_values(grid):
    view = lookout.xarray.viewshed(dataarray(grid[0], _FillValue=-1.0), X, Y, mode="height")
    assert view.attrs["source"] == "generated" and view.attrs["units"] == "m"
    assert np.isnan(view.attrs["_FillValue"]) and view.attrs["lookout_mode"] == "height"
    seen = lookout.xarray.viewshed(dataarray(grid[0]), X, Y, mode="binary")
    assert seen.attrs["_FillValue"] == lookout.NULL_CELL and "units" not in seen.attrs


def test_the_nodata_of_the_dataarray_is_null(grid, tmp_path):
    dem = int_terrain(grid[0], np.int16, -32768)
    write_band(tmp_path / "held.tif", dem, -32768)
    ws = Workspace(tmp_path, tmp_path / "held.tif")
    at = (WEST + 95.5 * RES, NORTH - 20.5 * RES)
    ws.run(LOOKOUT, "input=held", "output=view", "coordinates=%r,%r" % at, "mode=binary")
    view = lookout.xarray.viewshed(dataarray(dem, _FillValue=np.int16(-32768)), *at,
                                   mode="binary")
    same_bits(ws.read("view"), view.values)


def uneven(dem):
    da = dataarray(dem)
    return da.assign_coords(x=da.x.values + np.where(np.arange(da.x.size) == 7, 3.0, 0.0))


BAD = [
    (lambda dem: dem, "lookout.xarray.viewshed takes an xarray.DataArray, not ndarray"),
    (uneven, "The x coordinates of the DataArray are not the centres of two or more evenly"),
    (lambda dem: dataarray(dem).isel(x=slice(None, None, -1)), "The x coordinates"),
    (lambda dem: dataarray(dem).isel(x=slice(0, 1)), "The x coordinates"),
    (lambda dem: dataarray(dem).drop_vars("y"), "The y coordinates"),
    (lambda dem: dataarray(dem).expand_dims(band=[1]),
     "The elevations must be a grid of rows and columns, not an array of 3 dimensions"),
]


@pytest.mark.parametrize("make,message", BAD)
def test_what_places_no_grid_is_refused(grid, make, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        lookout.xarray.viewshed(make(grid[0]), X, Y)
