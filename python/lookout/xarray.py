"""lookout.xarray: the line of sight over an xarray.DataArray of elevations,
returned as a DataArray on the same coordinates, as xarray-spatial's
viewshed takes and returns them.  The x and y coordinates (cell centres,
evenly spaced) place the grid; the coordinate system and nodata value come
from rioxarray's .rio when it is installed, else from the attributes that
rioxarray and GDAL write (a spatial_ref coordinate's crs_wkt, _FillValue).
"""

import numpy as np
import xarray

from . import NULL_CELL, _message, _transform
from . import viewshed as _viewshed
from .output import _mode, _title

__all__ = ["viewshed"]

# Attributes of the elevations' values, which are not the result's.
_VALUE_ATTRS = {"_FillValue", "missing_value", "nodata", "fill_value", "units", "long_name",
                "standard_name", "scale_factor", "add_offset", "valid_range", "valid_min",
                "valid_max", "actual_range", "lookout_mode"}


def _centres(dataarray, dim):
    """The coordinates along dim, cell centres evenly spaced (to a thousandth
    of a cell), and the step between them."""
    centres = np.zeros(0)
    # A dimension without coordinates would give its indices.
    if dim in dataarray.coords:
        try:
            centres = np.asarray(dataarray.coords[dim].values, dtype=np.float64)
        except (TypeError, ValueError):
            pass
    n = centres.size
    step = (centres[-1] - centres[0]) / (n - 1) if centres.ndim == 1 and n >= 2 else 0.0
    if not (np.isfinite(step) and step != 0.0 and np.all(
            np.abs(centres - (centres[0] + np.arange(n) * step)) <= 1e-3 * abs(step))):
        raise ValueError(_message("centres", dim))
    return centres, step


def _north_up(dataarray, transform=None):
    """The DataArray's cells with row 0 the northern one, their geotransform
    (transform, or from the x and y coordinates of a 2-D DataArray) and
    whether the rows were turned round, y running south to north."""
    values = np.asarray(dataarray.values)
    if transform is not None or dataarray.ndim != 2:
        return values, transform, False
    ydim, xdim = dataarray.dims
    xs, dx = _centres(dataarray, xdim)
    ys, dy = _centres(dataarray, ydim)
    if dx < 0.0:
        raise ValueError(_message("centres", xdim))
    flipped = dy > 0.0
    if flipped:
        values, ys, dy = values[::-1], ys[::-1], -dy
    return values, (xs[0] - dx / 2.0, dx, 0.0, ys[0] - dy / 2.0, 0.0, dy), flipped


def _rio(dataarray):
    """rioxarray's accessor, when rioxarray is installed and imported."""
    try:
        return dataarray.rio
    except AttributeError:
        return None


def _crs(dataarray):
    """The DataArray's coordinate system, where it tells one: .rio.crs, a
    grid mapping coordinate's crs_wkt or spatial_ref, a crs attribute;
    None otherwise."""
    rio = _rio(dataarray)
    if rio is not None and rio.crs is not None:
        return rio.crs
    for name in (dataarray.attrs.get("grid_mapping"), "spatial_ref", "crs"):
        if isinstance(name, str) and name in dataarray.coords:
            for key in ("crs_wkt", "spatial_ref"):
                if dataarray.coords[name].attrs.get(key):
                    return dataarray.coords[name].attrs[key]
    return dataarray.attrs.get("crs")


def _nodata(dataarray):
    """The DataArray's nodata value: .rio.nodata, else its _FillValue,
    missing_value or nodata attribute; None when it has none."""
    rio = _rio(dataarray)
    if rio is not None:
        return rio.nodata
    for key in ("_FillValue", "missing_value", "nodata"):
        value = dataarray.attrs.get(key)
        if value is not None:
            return value.item() if isinstance(value, np.ndarray) and value.size == 1 else value
    return None


def viewshed(dataarray, x, y, *, transform=None, crs=None, nodata=None, lonlat=False,
             ellps_a=None, threads=None, progress=None, **options):
    """lookout.viewshed() of a 2-D DataArray of elevations (dims y, x in
    that order, whatever their names), the observer at x, y in its
    coordinates (longitude, latitude with lonlat=True), as a DataArray with
    its coordinates, dims and attributes.  Its x and y coordinates are the
    centres of evenly spaced cells (y from north to south or from south to
    north), unless transform is given; crs and nodata are the DataArray's
    own unless given.  The result holds lookout's cells (NaN null, or
    NULL_CELL in int32 modes, its _FillValue), with the attributes of the
    elevations' values (units, _FillValue, ...) replaced by the result's:
    long_name (the title the module gives its map), units and lookout_mode.
    The other arguments and the options are viewshed()'s."""
    if not isinstance(dataarray, xarray.DataArray):
        raise ValueError(_message("dataarray", type(dataarray).__name__))
    values, placed, flipped = _north_up(dataarray, _transform(transform))
    cells = _viewshed(values, (x, y), placed, crs=_crs(dataarray) if crs is None else crs,
                      nodata=_nodata(dataarray) if nodata is None else nodata, lonlat=lonlat,
                      ellps_a=ellps_a, threads=threads, progress=progress, **options)
    if flipped:
        cells = cells[::-1]
    mode = _mode(options.get("mode") or "angle")
    eye = options.get("obs_elev")
    attrs = {k: v for k, v in dataarray.attrs.items() if k not in _VALUE_ATTRS}
    attrs["_FillValue"] = np.float32(np.nan) if cells.dtype == np.float32 else np.int32(NULL_CELL)
    attrs["long_name"] = _title(mode, (x, y), None if eye is None else float(eye), None)
    units = (dataarray.attrs.get("units") or "meters") if mode["units"] is None else mode["units"]
    if units:
        attrs["units"] = units
    attrs["lookout_mode"] = mode["name"]
    return xarray.DataArray(cells, coords=dataarray.coords, dims=dataarray.dims, attrs=attrs,
                            name="viewshed")
